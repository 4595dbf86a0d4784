/*
 * Builds counted strings over existing text and converts between UTF-16 and 8-bit strings. The
 * Init functions only point at the source, which must outlive the string; the conversions write
 * into the caller's buffer or a pool block, which the Free functions give back. Lengths are USHORT
 * byte counts without the terminator, so long sources are cut to fit.
 */
#include "platform/nt/NtDef.h"

#include <algorithm>

#include "platform/nt/Ex.h"

SIZE_T WideLength(PCWSTR text) {
  if (!text) return 0;
  SIZE_T n = 0;
  while (text[n]) ++n;
  return n;
}

VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  // At 0x7FFE characters Length is 65532 and MaximumLength 65534, both within a USHORT.
  SIZE_T n = std::min<SIZE_T>(WideLength(source), 0x7FFE);
  destination->Buffer = const_cast<PWSTR>(source);
  destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  destination->MaximumLength = source ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
}

VOID RtlInitAnsiString(PANSI_STRING destination, PCSTR source) {
  SIZE_T n = 0;
  if (source)
    while (source[n] && n < 0xFFFE) ++n;
  destination->Buffer = const_cast<PCHAR>(source);
  destination->Length = static_cast<USHORT>(n);
  destination->MaximumLength = source ? static_cast<USHORT>(n + 1) : 0;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
  SIZE_T chars = source->Buffer ? source->Length / sizeof(WCHAR) : 0;
  if (allocate) {
    auto* buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, PoolTag("Strg")));
    // Returns before the destination is touched, so a failed allocation leaves it as it was.
    if (!buffer) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>(chars + 1);
  }
  if (!destination->Buffer || destination->MaximumLength == 0) return STATUS_BUFFER_TOO_SMALL;
  // One byte is held back for the terminator: a maximum of 7 leaves room for 6 characters.
  SIZE_T room = destination->MaximumLength - 1u;
  SIZE_T n = std::min(chars, room);
  for (SIZE_T i = 0; i < n; ++i) {
    WCHAR c = source->Buffer[i];
    destination->Buffer[i] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
  }
  destination->Buffer[n] = 0;
  destination->Length = static_cast<USHORT>(n);
  return n < chars ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, const ANSI_STRING* source, BOOLEAN allocate) {
  SIZE_T chars = source->Buffer ? source->Length : 0;
  if (allocate) {
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (chars + 1) * sizeof(WCHAR), PoolTag("Strg")));
    if (!buffer) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>((chars + 1) * sizeof(WCHAR));
  }
  if (!destination->Buffer || destination->MaximumLength < sizeof(WCHAR)) return STATUS_BUFFER_TOO_SMALL;
  SIZE_T room = destination->MaximumLength / sizeof(WCHAR) - 1;
  SIZE_T n = std::min(chars, room);
  // Through UCHAR, so that a negative char is not sign-extended: byte 0xE9 becomes 0x00E9, not
  // 0xFFE9.
  for (SIZE_T i = 0; i < n; ++i) destination->Buffer[i] = static_cast<UCHAR>(source->Buffer[i]);
  destination->Buffer[n] = 0;
  destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  return n < chars ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

// Only for strings whose buffer is a pool block; one set by RtlInitAnsiString points at the
// caller's text. The cleared buffer makes a second call do nothing.
VOID RtlFreeAnsiString(PANSI_STRING string) {
  if (string->Buffer) ExFreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING string) {
  if (string->Buffer) ExFreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}
