#pragma once
// Streams of bytes with a marker: numbers big-endian, strings
// length-prefixed, as window resources hold them.
#include <string>
#include <vector>

#include "platform/carbon/MacMemory.h"
#include "platform/powerplant/PP_Types.h"

class LStream {
 public:
  virtual ~LStream() = default;
  // Copies up to size bytes from the marker on; the count copied.
  virtual SInt32 GetBytes(void* buffer, SInt32 size) = 0;
  virtual SInt32 PutBytes(const void* buffer, SInt32 size) = 0;
  virtual SInt32 GetLength() const = 0;
  SInt32 GetMarker() const { return mMarker; }
  void SetMarker(SInt32 marker) { mMarker = marker < 0 ? 0 : marker; }
  bool AtEnd() const { return mMarker >= GetLength(); }

  // Reads exactly size bytes; reading past the end is an exception.
  void ReadBlock(void* buffer, SInt32 size);
  void WriteBlock(const void* buffer, SInt32 size) { PutBytes(buffer, size); }
  void ReadPString(StringPtr text);  // a length byte and the characters
  void WritePString(ConstStringPtr text);

  LStream& operator>>(SInt8& v);
  LStream& operator>>(UInt8& v);
  LStream& operator>>(bool& v);
  LStream& operator>>(SInt16& v);
  LStream& operator>>(UInt16& v);
  LStream& operator>>(SInt32& v);
  LStream& operator>>(UInt32& v);
  LStream& operator>>(Rect& v);
  LStream& operator>>(RGBColor& v);
  LStream& operator>>(StringPtr text) {
    ReadPString(text);
    return *this;
  }
  LStream& operator<<(SInt8 v);
  LStream& operator<<(UInt8 v);
  LStream& operator<<(SInt16 v);
  LStream& operator<<(UInt16 v);
  LStream& operator<<(SInt32 v);
  LStream& operator<<(UInt32 v);

 protected:
  SInt32 mMarker = 0;
};

// A stream over its own copy of some bytes.
class LDataStream : public LStream {
 public:
  LDataStream() = default;
  LDataStream(const void* data, SInt32 size);
  explicit LDataStream(Handle h);
  SInt32 GetBytes(void* buffer, SInt32 size) override;
  SInt32 PutBytes(const void* buffer, SInt32 size) override;
  SInt32 GetLength() const override { return static_cast<SInt32>(mData.size()); }
  const std::vector<UInt8>& Data() const { return mData; }

 private:
  std::vector<UInt8> mData;
};
