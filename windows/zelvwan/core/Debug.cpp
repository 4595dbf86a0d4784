/*
 * Turns debug messages into prefixed lines kept in a byte ring, executes commands that create,
 * free and read such a ring, and writes event-log records. A message passes the level mask, is
 * formatted on the stack and then copied into the global ring under that ring's lock. A ring has
 * to be initialised before anything else touches it, because the other ring operations that change
 * it take its lock. Printing takes the global ring's lock too, so nothing here prints while it
 * holds a ring lock.
 */
#include "windows/zelvwan/core/Debug.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/world/World.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/core/Link.h"

namespace zelvwan {

namespace {
// Good for printing only: on a 64-bit build the upper half of the address is lost.
std::uint32_t Low32(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// "NDIS (%c/%c) %08d: ", written directly while the up-time has at most eight digits.
std::size_t LinePrefix(char* line, std::size_t size, char adapterDigit, char linkDigit, ULONG upTime) {
  constexpr std::size_t kLength = 21;
  // A ninth digit would push the colon along, so long up-times go through the general formatter.
  // So do buffers of 21 bytes or less, since the template needs 22 with its NUL.
  if (upTime > 99999999 || size <= kLength)
    return SPrintf(line, size, "NDIS (%c/%c) %08d: ", adapterDigit, linkDigit, upTime);
  std::memcpy(line, "NDIS (?/?) 00000000: ", kLength + 1);
  line[6] = adapterDigit;
  line[8] = linkDigit;
  // Digits go in from the right, starting at the last zero of the template: 1234 fills the
  // positions 18 down to 15 and the remaining zeros serve as padding. An up-time of 0 skips the
  // loop and keeps all eight zeros.
  for (int i = 18; upTime; --i, upTime /= 10) line[i] = static_cast<char>('0' + upTime % 10);
  return kLength;
}
}  // namespace

bool DebugLevelOn(ULONG level, const MiniportAdapter* adapter) {
  // An adapter's own mask replaces the global one, the two are not combined. A mask of 0x9 lets
  // errors (0x1) and information (0x8) through and drops warnings (0x2).
  ULONG mask = adapter ? adapter->LogMask : Globals().GlobalLogMask;
  return (mask & level) != 0;
}

void VDebugPrint(ULONG level, const MiniportAdapter* adapter, const WanLink* link, const char* format,
                 std::span<const FmtArg> args) {
  // The DebugPrint template has tested this before building its arguments; the test here serves
  // callers that pass a span directly.
  if (!DebugLevelOn(level, adapter)) return;
  char line[kDebugLineSize];
  // The remainder keeps the field one character wide, so adapter 12 shows as '2'.
  char adapterDigit = adapter ? static_cast<char>('0' + adapter->AdapterNumber % 10) : '-';
  char linkDigit = link ? static_cast<char>('0' + link->LinkNumber % 10) : '-';
  ULONG upTime;
  NdisGetSystemUpTime(&upTime);
  std::size_t n = LinePrefix(line, sizeof line, adapterDigit, linkDigit, upTime);
  // Two bytes are held back so that CR and LF still fit behind a message that fills the rest of
  // the line.
  n += VFormat(line + n, sizeof line - n - 2, format, args);
  line[n++] = '\r';
  line[n++] = '\n';
  line[n] = 0;
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) return;
  // The length leaves out the NUL, so the ring holds plain text whose lines are separated by CR LF
  // alone.
  DebugBufferWrite(&Globals().DebugBuffer, line, static_cast<ULONG>(n));
}

void HexDumpLines(ULONG level, const MiniportAdapter* adapter, const WanLink* link, const char* prefix,
                  const void* data, ULONG length) {
  if (!DebugLevelOn(level, adapter) || !data) return;
  const auto* bytes = static_cast<const UCHAR*>(data);
  // Twenty bytes make two lines, at 0000 and 0010; a length of 0 prints nothing.
  for (ULONG offset = 0; offset < length; offset += 16) {
    // An exact fit of 67 bytes: 16 groups of three, two blanks, 16 characters and the NUL. A wider
    // group or column needs a larger array.
    char text[16 * 3 + 2 + 16 + 1];
    std::size_t n = 0;
    ULONG count = std::min<ULONG>(16, length - offset);
    for (ULONG i = 0; i < 16; ++i) {
      if (i < count) {
        n += SPrintf(text + n, sizeof text - n, "%02X ", bytes[offset + i]);
      } else {
        // Blank groups fill up a short last line so that its printable column stays below the
        // others.
        n += SPrintf(text + n, sizeof text - n, "   ");
      }
    }
    text[n++] = ' ';
    text[n++] = ' ';
    for (ULONG i = 0; i < count; ++i) {
      UCHAR c = bytes[offset + i];
      // Replacing control bytes also keeps a dumped LF out of the ring, where the read-out would
      // take it for the end of a line.
      text[n++] = c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
    }
    text[n] = 0;
    DebugPrint(level, adapter, link, "%-5.5s %04X: %s", prefix ? prefix : "", offset, text);
  }
}

// ---- rings ----

static_assert(offsetof(BufferInfo, Buffer) == 0 && sizeof(BufferInfo::Buffer) == 4);

// The pointer is good only while the ring's lock is held, since DebugBufferFree may otherwise
// remove the handle and release the memory. Write, read and free all call this inside the lock.
PUCHAR DebugBufferMemory(const BufferInfo* ring) {
  return ring->Buffer ? emu::ThisMachine().Handles().Resolve<UCHAR>(ring->Buffer, kRingTag) : nullptr;
}

// The lock comes into being last, so the fields are set without it: call this before the ring is
// shared. A ring that already owns memory would lose its handle here without the memory being
// freed.
VOID DebugBufferInit(BufferInfo* ring) {
  ring->Buffer = 0;
  ring->Size = ring->Fill = ring->WritePos = 0;
  ring->Wrapped = FALSE;
  NdisAllocateSpinLock(&ring->Lock);
}

NDIS_STATUS DebugBufferAllocate(BufferInfo* ring, ULONG size) {
  if (size == 0 || size > kMaxRingSize) return NDIS_STATUS_RESOURCES;
  PVOID memory;
  // Memory is obtained before the lock is taken, so another caller may install a ring in between.
  // The check under the lock settles this: the later caller gives its block back and still reports
  // success, and the ring keeps the size of the first.
  NDIS_STATUS status = NdisAllocateMemoryWithTag(&memory, size, kZelvPoolTag);
  if (status != NDIS_STATUS_SUCCESS) return status;
  NdisAcquireSpinLock(&ring->Lock);
  bool installed = false;
  if (!ring->Buffer) {
    ring->Buffer = emu::ThisMachine().Handles().Add(memory, kRingTag);
    ring->Size = size;
    ring->Fill = ring->WritePos = 0;
    ring->Wrapped = FALSE;
    installed = true;
  }
  NdisReleaseSpinLock(&ring->Lock);
  if (!installed) NdisFreeMemory(memory, size, 0);
  return NDIS_STATUS_SUCCESS;
}

// The handle is resolved before it is removed, and the descriptor is emptied under the lock, so a
// later writer finds no ring and drops its text. A writer already copying holds the lock and
// finishes first, which allows the memory to be freed after the release. A second call finds
// nothing to free.
VOID DebugBufferFree(BufferInfo* ring) {
  NdisAcquireSpinLock(&ring->Lock);
  PUCHAR buffer = DebugBufferMemory(ring);
  ULONG size = ring->Size;
  if (ring->Buffer) emu::ThisMachine().Handles().Remove(ring->Buffer);
  ring->Buffer = 0;
  ring->Size = ring->Fill = ring->WritePos = 0;
  ring->Wrapped = FALSE;
  NdisReleaseSpinLock(&ring->Lock);
  if (buffer) NdisFreeMemory(buffer, size, 0);
}

VOID DebugBufferWrite(BufferInfo* ring, const char* text, ULONG length) {
  if (!text || !length) return;
  NdisAcquireSpinLock(&ring->Lock);
  PUCHAR buffer = DebugBufferMemory(ring);
  if (buffer && ring->Size) {
    // Old text is overwritten: the oldest line at the write position may be torn.
    if (static_cast<ULONGLONG>(ring->Fill) + length > ring->Size) ring->Wrapped = TRUE;
    // Only the tail of such a text can survive: 12 bytes into a ring of 8 keep bytes 4 to 11.
    // Position 0 is then both the oldest byte and the next to be written, as the read-out expects
    // of a full ring.
    if (length >= ring->Size) {
      NdisMoveMemory(buffer, text + (length - ring->Size), ring->Size);
      ring->WritePos = 0;
      ring->Fill = ring->Size;
    } else {
      // With size 10 and write position 8, a text of 5 puts two bytes at the end and three at the
      // start, leaving the write position at 3.
      ULONG room = ring->Size - ring->WritePos;
      if (length > room) {
        NdisMoveMemory(buffer + ring->WritePos, text, room);
        NdisMoveMemory(buffer, text + room, length - room);
        ring->WritePos = length - room;
      } else {
        NdisMoveMemory(buffer + ring->WritePos, text, length);
        ring->WritePos += length;
        // The write position stays below the size; a value equal to it would make the next reader
        // start behind the buffer.
        if (ring->WritePos == ring->Size) ring->WritePos = 0;
      }
      ring->Fill = std::min(ring->Fill + length, ring->Size);
    }
  }
  NdisReleaseSpinLock(&ring->Lock);
}

ULONG DebugBufferRead(BufferInfo* ring, PUCHAR destination, ULONG capacity, BOOLEAN* tooSmall) {
  if (tooSmall) *tooSmall = FALSE;
  NdisAcquireSpinLock(&ring->Lock);
  ULONG result = 0;
  PUCHAR buffer = DebugBufferMemory(ring);
  // The whole fill is compared, before a torn first line is cut off, so a wrapped ring can be
  // refused although its complete lines would have fitted.
  if (buffer && ring->Fill > capacity) {
    if (tooSmall) *tooSmall = TRUE;
  } else if (buffer && ring->Fill) {
    // Until a ring is full its text lies from 0 up to the write position, because initialising,
    // allocating and a successful read all reset both values to 0.
    ULONG n = ring->Fill;
    // In a full ring the oldest byte is at the write position, otherwise at 0.
    ULONG pos = ring->Fill == ring->Size ? ring->WritePos : 0;
    bool complete = true;
    // After a wrap the first line may have lost its beginning, so everything through its line end
    // is skipped. From "ne1\r\nline2\r\n" the first loop drops four bytes and the second the LF,
    // which leaves the seven bytes of "line2\r\n".
    if (ring->Wrapped) {
      auto at = [&](ULONG p) { return buffer[p % ring->Size]; };
      while (n >= 2 && at(pos) != '\n') {
        pos = (pos + 1) % ring->Size;
        --n;
      }
      // Running out of text here yields 0 and leaves the ring as it is, since only the complete
      // branch empties it; the next read sees the same bytes again.
      if (n < 2) complete = false;
      while (complete && n >= 2 && (at(pos) == '\n' || at(pos) == '\r')) {
        pos = (pos + 1) % ring->Size;
        --n;
      }
      if (n < 2) complete = false;
    }
    if (complete) {
      // The text may run past the end of the memory: with size 10, start 8 and 6 bytes, two are
      // copied from the end and four from the start.
      ULONG first = std::min(n, ring->Size - pos);
      NdisMoveMemory(destination, buffer + pos, first);
      if (n > first) NdisMoveMemory(destination + first, buffer, n - first);
      // Emptying under the same lock as the copy means that no line written meanwhile is discarded
      // unread.
      ring->Fill = ring->WritePos = 0;
      ring->Wrapped = FALSE;
      result = n;
    }
  }
  NdisReleaseSpinLock(&ring->Lock);
  return result;
}

// The record's value depends on the operation: a mask, a ring size with 0 meaning free, or the
// capacity of the output buffer. Messages printed here go to the global ring, which may be the
// very ring the command works on.
NTSTATUS HandleDebugCmd(MiniportAdapter* adapter, zelv::DebugCmdRecord* command, BufferInfo* ring) {
  bool firmware = command->target == zelv::kDebugTargetFirmware;
  switch (command->operation) {
    case zelv::kDebugOpSetMask: {
      if (!firmware) {
        // Printed before the change, so the old mask decides whether this line appears.
        DebugPrint(DBG_INFO, adapter, nullptr, "Set LogMask to $%08X", command->value);
        if (adapter) adapter->LogMask = command->value;
        // The global mask follows even when an adapter is given, so lines without an adapter obey
        // the new mask too. Other adapters keep their own.
        Globals().GlobalLogMask = command->value;
        return STATUS_SUCCESS;
      }
      if (!adapter || !adapter->Zai.ZAI_Debug) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "Adapter didn't support firmware tracing!");
        return STATUS_UNSUCCESSFUL;
      }
      // Local controller numbers start at 1: with base 2 and two controllers, 3 and 4 become 1 and
      // 2, while 2 gives 0 and 5 gives 3, both refused. Signed arithmetic keeps numbers below the
      // base negative.
      int local = static_cast<int>(command->controller) - adapter->CapiControllerBase;
      if (local < 1 || local > adapter->CapiControllerCount) {
        DebugPrint(DBG_ERROR, adapter, nullptr, "invalid Capi Controller %d", command->controller);
        return NDIS_STATUS_INVALID_DATA;
      }
      bool on = command->value != 0;
      adapter->Zai.ZAI_Debug(adapter, static_cast<USHORT>(local), on ? 1 : 2, command->value, on ? ring : nullptr);
      return STATUS_SUCCESS;
    }
    case zelv::kDebugOpBuffer: {
      if (command->value) {
        // Read without the lock, this gives the caller a clear answer in the usual case;
        // DebugBufferAllocate decides again under the lock.
        if (ring->Buffer) {
          DebugPrint(DBG_WARNING, adapter, nullptr, "Debugbuffer already allocated!!");
          return NDIS_STATUS_INVALID_DATA;
        }
        DebugPrint(DBG_INFO, adapter, nullptr, "Allocating %d Bytes DebugBuffer", command->value);
        NDIS_STATUS status = DebugBufferAllocate(ring, command->value);
        if (status != NDIS_STATUS_SUCCESS) {
          DebugPrint(DBG_ERROR, adapter, nullptr, "Unable to allocate DebugBuffer Status=$%X", status);
          return status;
        }
        DebugPrint(DBG_INFO, adapter, nullptr, "DebugBuffer allocated at $%X (BufferInfo $%X)", ring->Buffer,
                   Low32(ring));
        return STATUS_SUCCESS;
      }
      if (!ring->Buffer) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "unable to free Debugbuffer: no buffer allocated!!");
        return NDIS_STATUS_INVALID_DATA;
      }
      DebugBufferFree(ring);
      return STATUS_SUCCESS;
    }
    case zelv::kDebugOpRead: {
      // If the ring is the driver's own and this level is on, this line joins the text about to be
      // read and counts against the capacity.
      DebugPrint(DBG_INFO, adapter, nullptr, "Copy %d Bytes from Debugbuffer to $%08X", command->value,
                 command->output);
      auto* out = emu::ThisMachine().Handles().Resolve<zelv::DebugOutputBuffer>(command->output, zelv::kDebugOutputTag);
      // The read copies up to the capacity the command names, so that must not exceed the size
      // recorded with the output buffer itself.
      if (!out || !out->data || command->value > out->size) {
        DebugPrint(DBG_ERROR, adapter, nullptr, "invalid output buffer $%08X", command->output);
        return NDIS_STATUS_INVALID_DATA;
      }
      BOOLEAN tooSmall;
      ULONG n = DebugBufferRead(ring, out->data, command->value, &tooSmall);
      if (tooSmall) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "Buffer too small!!");
        return NDIS_STATUS_BUFFER_TOO_SHORT;
      }
      // Zero bytes is a success as well: no ring is allocated, or no complete line is held. The
      // failing paths leave this field untouched.
      command->bytesDelivered = n;
      return STATUS_SUCCESS;
    }
    default:
      DebugPrint(DBG_WARNING, adapter, nullptr, "unknown Debug Cmd $%X", command->operation);
      return NDIS_STATUS_INVALID_DATA;
  }
}

// ---- event log ----

namespace {
constexpr int kMaxInsertionStrings = 10;

// The pieces of an insertion text: at most 10, the last one keeps the rest.
int SplitPieces(const char* text, const char* (&begin)[kMaxInsertionStrings], ULONG (&length)[kMaxInsertionStrings]) {
  if (!text) return 0;
  int count = 0;
  const char* p = text;
  while (true) {
    begin[count] = p;
    // The tenth piece no longer looks for a bar and so keeps any that follow. "a||b" gives three
    // pieces with an empty one in the middle, an empty text gives one empty piece. Pieces point
    // into the text and carry no NUL of their own.
    const char* bar = count + 1 < kMaxInsertionStrings ? StrChr(p, '|') : nullptr;
    const char* end = bar ? bar : p + std::char_traits<char>::length(p);
    length[count] = static_cast<ULONG>(end - p);
    ++count;
    if (!bar) break;
    p = bar + 1;
  }
  return count;
}
}  // namespace

NDIS_STATUS WriteEvtLogEntry(ULONG eventCode, ULONG uniqueValue, const char* text, const void* dump, ULONG dumpSize) {
  DebugPrint(DBG_INFO, nullptr, nullptr, "WriteEvtLogEntry: string=>%s<  len=%d", text ? text : "",
             text ? static_cast<ULONG>(std::char_traits<char>::length(text)) : 0u);
  const char* begin[kMaxInsertionStrings];
  ULONG length[kMaxInsertionStrings];
  int count = SplitPieces(text, begin, length);
  PWSTR strings[kMaxInsertionStrings] = {};
  ULONG sizes[kMaxInsertionStrings] = {};
  int made = 0;
  // The counter stops at the first failed allocation, so the loop at the end frees exactly the
  // strings that exist. One failure suppresses the whole record; it is not written with fewer
  // strings.
  for (; made < count; ++made) {
    sizes[made] = (length[made] + 1) * sizeof(WCHAR);
    PVOID memory;
    if (NdisAllocateMemoryWithTag(&memory, sizes[made], kZelvPoolTag) != NDIS_STATUS_SUCCESS) break;
    strings[made] = static_cast<PWSTR>(memory);
    // Going through UCHAR keeps characters above 0x7F intact: 0xFC becomes 0x00FC, where a signed
    // char would be extended to 0xFFFC.
    for (ULONG i = 0; i < length[made]; ++i) strings[made][i] = static_cast<UCHAR>(begin[made][i]);
    strings[made][length[made]] = 0;
  }
  NDIS_STATUS status = NDIS_STATUS_RESOURCES;
  if (made < count) {
    DebugPrint(DBG_ERROR, nullptr, nullptr, "Memory Allocation failed!!");
  } else {
    DebugPrint(DBG_INFO, nullptr, nullptr, "WriteEvtLogEntry: %d insertion strings found", count);
    status = NdisWriteEventLogEntry(Globals().DriverObject, static_cast<NDIS_STATUS>(eventCode), uniqueValue,
                                    static_cast<USHORT>(count), strings, dumpSize, const_cast<void*>(dump));
    DebugPrint(DBG_INFO, nullptr, nullptr, "NdisWriteEventLogEntry Status=$%08X", status);
  }
  for (int i = 0; i < made; ++i) NdisFreeMemory(strings[i], sizes[i], 0);
  return status;
}

NDIS_STATUS WriteEvtLogEntryNoAlloc(MiniportAdapter* adapter, ULONG eventCode, ULONG uniqueValue, const char* text,
                                    const void* dump, ULONG dumpSize) {
  DebugPrint(DBG_INFO, adapter, nullptr, "WriteEvtLogEntry: string=>%s<  len=%d", text ? text : "",
             text ? static_cast<ULONG>(std::char_traits<char>::length(text)) : 0u);
  const char* begin[kMaxInsertionStrings];
  ULONG length[kMaxInsertionStrings];
  int count = SplitPieces(text, begin, length);
  PWSTR strings[kMaxInsertionStrings] = {};
  // The strings point into the adapter's shared buffer, so the lock stays held until the event-log
  // call has returned. Unlike the allocating variant, this one needs an adapter.
  NdisAcquireSpinLock(&adapter->EventTextLock);
  ULONG used = 0;
  int made = 0;
  // Once the buffer is full the remaining pieces are dropped, and the record is written with the
  // number of strings made, not the number found.
  for (; made < count && used < kEventTextChars; ++made) {
    // One character is kept for the NUL, and the loop condition keeps the subtraction from going
    // below zero. With a single character left the piece becomes an empty string.
    ULONG n = std::min(length[made], kEventTextChars - used - 1);
    strings[made] = adapter->EventTextBuffer + used;
    for (ULONG i = 0; i < n; ++i) strings[made][i] = static_cast<UCHAR>(begin[made][i]);
    strings[made][n] = 0;
    used += n + 1;
  }
  NDIS_STATUS status = NdisWriteEventLogEntry(Globals().DriverObject, static_cast<NDIS_STATUS>(eventCode),
                                              uniqueValue, static_cast<USHORT>(made), strings, dumpSize,
                                              const_cast<void*>(dump));
  NdisReleaseSpinLock(&adapter->EventTextLock);
  DebugPrint(DBG_INFO, adapter, nullptr, "WriteEvtLogEntry: %d insertion strings found", made);
  DebugPrint(DBG_INFO, adapter, nullptr, "NdisWriteEventLogEntry Status=$%08X", status);
  return status;
}

}  // namespace zelvwan
