/*
 * Turns numbers and strings into big-endian bytes and back through the virtual GetBytes and
 * PutBytes, and supplies a stream held in memory. The typed readers go through ReadBlock, so a
 * short read throws there, while the typed writers hand their bytes straight to PutBytes. Reading
 * and writing share one marker, so bytes just written can be read back once the marker has been
 * moved back.
 */
#include "platform/powerplant/LStream.h"

#include <algorithm>
#include <cstring>

void LStream::ReadBlock(void* buffer, SInt32 size) {
  if (size < 0 || GetBytes(buffer, size) != size) Throw_(FourCC("eof "));
}

// The text goes through a local buffer, so a read that throws leaves the caller's string as it
// was. A null text still consumes the string, which puts the marker on the next field. The target
// needs room for the length byte and up to 255 characters.
void LStream::ReadPString(StringPtr text) {
  UInt8 n = 0;
  *this >> n;
  unsigned char buf[256];
  buf[0] = n;
  ReadBlock(buf + 1, n);
  if (text) std::memcpy(text, buf, n + 1u);
}

void LStream::WritePString(ConstStringPtr text) {
  UInt8 n = text ? text[0] : 0;
  *this << n;
  if (n) PutBytes(text + 1, n);
}

namespace {
template <class T>
T ReadBig(LStream& s) {
  UInt8 b[sizeof(T)];
  s.ReadBlock(b, sizeof(T));
  std::uint64_t v = 0;
  // The first byte ends up highest: 0x12 then 0x34 gives 0x12, then 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = v << 8 | b[i];
  return static_cast<T>(v);
}
template <class T>
void WriteBig(LStream& s, T value) {
  UInt8 b[sizeof(T)];
  // The shifts work on the unsigned value of the same width: SInt16 -2 becomes 0xFFFE and goes out
  // as FF, FE.
  auto v = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
  for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<UInt8>(v >> (8 * (sizeof(T) - 1 - i)));
  s.PutBytes(b, sizeof(T));
}
}  // namespace

LStream& LStream::operator>>(SInt8& v) { v = ReadBig<SInt8>(*this); return *this; }
LStream& LStream::operator>>(UInt8& v) { v = ReadBig<UInt8>(*this); return *this; }
LStream& LStream::operator>>(bool& v) { v = ReadBig<UInt8>(*this) != 0; return *this; }
LStream& LStream::operator>>(SInt16& v) { v = ReadBig<SInt16>(*this); return *this; }
LStream& LStream::operator>>(UInt16& v) { v = ReadBig<UInt16>(*this); return *this; }
LStream& LStream::operator>>(SInt32& v) { v = ReadBig<SInt32>(*this); return *this; }
LStream& LStream::operator>>(UInt32& v) { v = ReadBig<UInt32>(*this); return *this; }
LStream& LStream::operator>>(Rect& v) { return *this >> v.top >> v.left >> v.bottom >> v.right; }
LStream& LStream::operator>>(RGBColor& v) { return *this >> v.red >> v.green >> v.blue; }
LStream& LStream::operator<<(SInt8 v) { WriteBig(*this, v); return *this; }
LStream& LStream::operator<<(UInt8 v) { WriteBig(*this, v); return *this; }
LStream& LStream::operator<<(SInt16 v) { WriteBig(*this, v); return *this; }
LStream& LStream::operator<<(UInt16 v) { WriteBig(*this, v); return *this; }
LStream& LStream::operator<<(SInt32 v) { WriteBig(*this, v); return *this; }
LStream& LStream::operator<<(UInt32 v) { WriteBig(*this, v); return *this; }

LDataStream::LDataStream(const void* data, SInt32 size) {
  if (data && size > 0) mData.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
}

LDataStream::LDataStream(Handle h) {
  if (h && *h) mData.assign(reinterpret_cast<const UInt8*>(*h), reinterpret_cast<const UInt8*>(*h) + GetHandleSize(h));
}

SInt32 LDataStream::GetBytes(void* buffer, SInt32 size) {
  // SetMarker accepts a place past the end, which makes the difference negative; the clamp turns
  // that into 0 bytes. With length 10 and marker 8, a request for 4 copies 2.
  SInt32 n = std::clamp<SInt32>(GetLength() - mMarker, 0, std::max<SInt32>(size, 0));
  if (n > 0) std::memcpy(buffer, mData.data() + mMarker, static_cast<std::size_t>(n));
  mMarker += n;
  return n;
}

SInt32 LDataStream::PutBytes(const void* buffer, SInt32 size) {
  if (size <= 0) return 0;
  // Bytes under the marker are replaced and the data grows just by what runs over: length 10,
  // marker 8 and size 4 give end 12, two replaced and two added. A marker past the end leaves a
  // gap that resize fills with zeros.
  std::size_t end = static_cast<std::size_t>(mMarker) + static_cast<std::size_t>(size);
  if (end > mData.size()) mData.resize(end);
  std::memcpy(mData.data() + mMarker, buffer, static_cast<std::size_t>(size));
  mMarker += size;
  return size;
}
