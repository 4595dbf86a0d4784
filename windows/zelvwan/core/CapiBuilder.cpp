/*
 * Builds CAPI messages in place and walks or compares their structures. The length word at the
 * front of the message is the only write position: CapiPutHeader sets it, and each later put
 * appends there through Reserve and moves it on, so the header must come first. A put that would
 * pass kBuiltMessageLimit is dropped without a report to the caller. PppFcs16 stands apart and
 * computes the PPP checksum.
 */
#include "windows/zelvwan/core/CapiBuilder.h"

#include "windows/capitrace/CapiMessage.h"

namespace zelvwan {

namespace {

ULONG Length(const UCHAR* message) { return capi::GetU16(message); }
void SetLength(PUCHAR message, ULONG length) { capi::PutU16(message, static_cast<USHORT>(length)); }

// Room for count more octets behind the message.
PUCHAR Reserve(PUCHAR message, ULONG count) {
  ULONG length = Length(message);
  // Refuses before the length changes, so a put without room leaves the message as it was.
  if (length + count > kBuiltMessageLimit) return nullptr;
  SetLength(message, length + count);
  return message + length;
}

}  // namespace

VOID CapiPutHeader(PUCHAR message, USHORT applId, UCHAR command, UCHAR subcommand, USHORT messageNumber) {
  capi::MessageHeader h{static_cast<std::uint16_t>(capi::kHeaderSize), applId, command, subcommand, messageNumber};
  capi::WriteHeader(message, capi::kHeaderSize, h);
}

// Counts the length octets too: 300 octets of contents give 303. 0 means no readable length;
// whether the contents fit before end is left to the caller, as CapiSkipParams does.
ULONG CapiStructSize(const UCHAR* p, const UCHAR* end) {
  if (!p || p >= end) return 0;
  if (p[0] != capi::kStructEscape) return 1u + p[0];
  if (end - p < 3) return 0;
  return 3u + capi::GetU16(p + 1);
}

// With withLength, a negative length means the source is already a coded structure and is copied
// by its own length. Zero length appends nothing, not even an empty structure.
VOID CapiPutStruct(PUCHAR message, const UCHAR* source, LONG length, BOOLEAN withLength) {
  if (!source || length == 0) return;
  if (!withLength) {
    if (length < 0) return;
    if (PUCHAR p = Reserve(message, static_cast<ULONG>(length))) NdisMoveMemory(p, source, static_cast<ULONG>(length));
    return;
  }
  if (length < 0) {
    ULONG whole = source[0] == capi::kStructEscape ? 3u + capi::GetU16(source + 1) : 1u + source[0];
    if (PUCHAR p = Reserve(message, whole)) NdisMoveMemory(p, source, whole);
    return;
  }
  ULONG n = static_cast<ULONG>(length);
  if (n < 255) {
    if (PUCHAR p = Reserve(message, n + 1)) {
      p[0] = static_cast<UCHAR>(n);
      NdisMoveMemory(p + 1, source, n);
    }
    return;
  }
  if (n > 0xFFFF) return;
  if (PUCHAR p = Reserve(message, n + 3)) {
    p[0] = capi::kStructEscape;
    capi::PutU16(p + 1, static_cast<USHORT>(n));
    NdisMoveMemory(p + 3, source, n);
  }
}

VOID CapiPutByte(PUCHAR message, UCHAR value) {
  if (PUCHAR p = Reserve(message, 1)) *p = value;
}
VOID CapiPutWord(PUCHAR message, USHORT value) {
  if (PUCHAR p = Reserve(message, 2)) capi::PutU16(p, value);
}
VOID CapiPutDword(PUCHAR message, ULONG value) {
  if (PUCHAR p = Reserve(message, 4)) capi::PutU32(p, value);
}

ULONG CapiBeginStruct(PUCHAR message) {
  ULONG position = Length(message);
  CapiPutByte(message, 0);
  return position;
}

// Fills in the length octet CapiBeginStruct left open. From 255 octets on, the contents move up by
// two to make room for the three-octet form. If that first octet found no room, position equals
// the length and nothing happens.
VOID CapiEndStruct(PUCHAR message, ULONG position) {
  ULONG length = Length(message);
  if (position >= length) return;
  ULONG contents = length - position - 1;
  if (contents < 255) {
    message[position] = static_cast<UCHAR>(contents);
    return;
  }
  if (!Reserve(message, 2)) {
    // No room for the escape: the structure is taken back.
    SetLength(message, position);
    return;
  }
  NdisMoveMemory(message + position + 3, message + position + 1, contents);
  message[position] = capi::kStructEscape;
  capi::PutU16(message + position + 1, static_cast<USHORT>(contents));
}

const UCHAR* CapiSkipParams(const UCHAR* parameter, const char* format, const UCHAR* end) {
  const UCHAR* p = parameter;
  for (const char* f = format; f && *f; ++f) {
    ULONG size;
    switch (*f) {
      case 'B': size = 1; break;
      case 'W': size = 2; break;
      case 'D': size = 4; break;
      case 'H': size = 8; break;
      case 'S': size = CapiStructSize(p, end); if (!size) return nullptr; break;
      default: return nullptr;
    }
    if (p > end || static_cast<ULONG>(end - p) < size) return nullptr;
    p += size;
  }
  return p;
}

// Not symmetric: a null or empty a matches whatever b is. The first contents octet is not
// compared, nor the second with skipTwo.
BOOLEAN CapiStructEqual(const UCHAR* a, const UCHAR* b, BOOLEAN skipTwo) {
  if (!a || a[0] == 0) return TRUE;
  if (!b || a[0] != b[0]) return FALSE;
  ULONG skip = skipTwo ? 2 : 1;
  for (ULONG i = 1 + skip; i <= a[0]; ++i)
    if (a[i] != b[i]) return FALSE;
  return TRUE;
}

// Continues from the fcs passed in, so data may come in pieces; the start value and the final
// complement are up to the caller.
USHORT PppFcs16(USHORT fcs, const UCHAR* data, ULONG length) {
  // The table of RFC 1662, built once from its polynomial.
  static const auto table = [] {
    struct T {
      USHORT v[256];
    } t{};
    for (unsigned b = 0; b < 256; ++b) {
      unsigned v = b;
      for (int i = 0; i < 8; ++i) v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
      t.v[b] = static_cast<USHORT>(v);
    }
    return t;
  }();
  for (ULONG i = 0; i < length; ++i) fcs = static_cast<USHORT>((fcs >> 8) ^ table.v[(fcs ^ data[i]) & 0xFF]);
  return fcs;
}

}  // namespace zelvwan
