// Advice of charge for the TAPI provider: the Q.932 facility element with
// the charging units, and the appending of variable parts to TAPI records.
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {

ULONG BuildAocElement(PUCHAR buffer, ULONG bufferSize, UCHAR operation, ULONG units, UCHAR typeOfCharging) {
  // A BER INTEGER is signed: a value whose top bit would be set gets one
  // more (leading zero) octet, so that a receiver reads it as positive.
  ULONG k = 1;
  while (k < 4 && (units >> (8 * k - 1)) != 0) ++k;
  if (k == 4 && (units >> 31) != 0) k = 5;
  ULONG total = k + 23;
  if (!buffer || bufferSize < total) {
    DebugPrint(DBG_ERROR, nullptr, nullptr, "AOC IE buf to small!");
    return 0;
  }
  UCHAR* p = buffer;
  const UCHAR head[] = {0x1C,
                        static_cast<UCHAR>(k + 21),
                        0x91,
                        0xA1,
                        static_cast<UCHAR>(k + 18),
                        0x02,
                        0x02,
                        0x47,
                        0x11,
                        0x02,
                        0x01,
                        operation,
                        0x30,
                        static_cast<UCHAR>(k + 9),
                        0xA1,
                        static_cast<UCHAR>(k + 4),
                        0x30,
                        static_cast<UCHAR>(k + 2),
                        0x02,
                        static_cast<UCHAR>(k)};
  NdisMoveMemory(p, head, sizeof head);
  p += sizeof head;
  for (ULONG i = 0; i < k; ++i) {
    ULONG shift = 8 * (k - 1 - i);
    *p++ = shift >= 32 ? 0 : static_cast<UCHAR>(units >> shift);
  }
  *p++ = 0x82;
  *p++ = 0x01;
  *p++ = typeOfCharging;
  HexDumpLines(DBG_INFO, nullptr, nullptr, "AOC", buffer, total);
  return total;
}

BOOLEAN TapiAppendVarPart(PUCHAR structure, const void* source, ULONG length, PUCHAR pair, BOOLEAN append) {
  if (length <= 1 && !append) return TRUE;
  ULONG total = capi::GetU32(structure);
  ULONG needed = capi::GetU32(structure + 4) + length;
  ULONG used = capi::GetU32(structure + 8);
  capi::PutU32(structure + 4, needed);
  if (needed > total || used > total || length > total - used) return FALSE;
  if (length) NdisMoveMemory(structure + used, source, length);
  if (append) {
    capi::PutU32(pair, capi::GetU32(pair) + length);
  } else {
    capi::PutU32(pair, length);
    capi::PutU32(pair + 4, used);
  }
  capi::PutU32(structure + 8, used + length);
  return TRUE;
}

}  // namespace zelvwan
