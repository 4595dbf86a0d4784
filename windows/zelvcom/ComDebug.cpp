// Debug output: the debug-print function with its masks and prefix, dumps
// of data and CAPI messages, the debug ring that the trace program reads
// through ZelvCAPI and zelvwan, the debug command, and the event log.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/world/Machine.h"
#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

// Formats debug lines into a ring buffer that a command sets up, reads and frees, and writes
// entries to the system event log. Text passes DebugOn, is built on the stack by DebugPrint and is
// copied by RingWrite under RingLock; dumps and CAPI traces end in the same DebugPrint.
// DebugCommand shares that lock, so it must not print while holding it. The ring, the global mask
// and the driver object are kept once per machine, and until a ring is allocated debug lines are
// discarded.
ComGlobals& Globals() { return emu::ThisMachine().Local<ComGlobals>(); }

namespace {

constexpr std::size_t kTextSize = 256;  // characters of a line before its CR LF

// Copies in at most two parts and overwrites the oldest text when full. In a ring of 100 with the
// index at 90, a line of 25 puts 10 bytes at the end and 15 at the start, leaving the index at 15
// and the fill at 100.
void RingWrite(const char* line, ULONG length) {
  ComGlobals& g = Globals();
  KIRQL irql;
  KeAcquireSpinLock(&g.RingLock, &irql);
  DebugRing& r = g.Ring;
  if (r.Buffer && r.Size && length) {
    if (length > r.Size) {  // a ring smaller than the line keeps its end
      line += length - r.Size;
      length = r.Size;
    }
    ULONG room = r.Size - r.WriteIndex;
    if (length >= room) {
      std::memcpy(r.Buffer + r.WriteIndex, line, room);
      std::memcpy(r.Buffer, line + room, length - room);
      r.WriteIndex = length - room;
      r.Wrapped = TRUE;
    } else {
      std::memcpy(r.Buffer + r.WriteIndex, line, length);
      r.WriteIndex += length;
    }
    r.Fill = std::min(r.Fill + length, r.Size);
  }
  KeReleaseSpinLock(&g.RingLock, irql);
}

// The held text in order, whole lines only when the ring has wrapped; the
// ring is emptied. The ring lock is held.
ULONG RingReadLocked(DebugRing& r, PUCHAR out) {
  // NUL bytes become blanks, so the text copied out has no early end.
  for (ULONG i = 0; i < r.Size; ++i)
    if (!r.Buffer[i]) r.Buffer[i] = ' ';
  ULONG copied = 0;
  if (!r.Wrapped) {
    copied = r.Fill;
    std::memcpy(out, r.Buffer, copied);
  } else {
    // After a wrap the oldest byte lies at WriteIndex, often in the middle of an overwritten line,
    // so copying starts behind the first LF. A ring of 8 holding "ab CR LF cd CR LF" skips 4 bytes
    // and yields the last 4.
    ULONG skip = 0;
    auto at = [&](ULONG i) { return r.Buffer[(r.WriteIndex + i) % r.Size]; };
    while (skip < r.Size && at(skip) != '\n') ++skip;
    if (skip < r.Size) ++skip;  // the LF
    while (skip < r.Size && (at(skip) == '\r' || at(skip) == '\n')) ++skip;
    ULONG remaining = r.Fill > skip ? r.Fill - skip : 0;
    // Fewer than two bytes cannot hold even the CR LF of a line.
    if (remaining >= 2) {
      for (ULONG i = 0; i < remaining; ++i) out[i] = at(skip + i);
      copied = remaining;
    }
  }
  r.Fill = 0;
  r.WriteIndex = 0;
  r.Wrapped = FALSE;
  return copied;
}

// The text goes through "%s", so a percent sign in it is not taken as a format.
void SinkPrint(void* context, std::uint32_t level, const char* text) {
  DebugPrint(level, static_cast<const ComDevExt*>(context), "%s", text);
}

}  // namespace

// One common bit is enough. Without a port the global mask decides.
bool DebugOn(ULONG level, const ComDevExt* port) {
  ULONG mask = port ? port->LogMask : Globals().GlobalLogMask;
  return (level & mask) != 0;
}

void DebugPrint(ULONG level, const ComDevExt* port, const char* format, ...) {
  if (!DebugOn(level, port)) return;
  // This look at the ring takes no lock and merely saves the formatting; RingWrite tests again
  // under the lock. Above DISPATCH_LEVEL a spin lock may not be taken.
  if (!Globals().Ring.Buffer || KeGetCurrentIrql() > DISPATCH_LEVEL) return;
  // Room for the text, CR, LF and the terminator that vsnprintf adds.
  char line[kTextSize + 3];
  int n = port ? std::snprintf(line, sizeof line, "Com (#%d/%d) %08u: ", port->ComNumber,
                               static_cast<int>(port->ActiveProtocol), emu::nt::UpTimeMilliseconds())
               : std::snprintf(line, sizeof line, "Com (#?/?) %08u: ", emu::nt::UpTimeMilliseconds());
  if (n < 0) return;
  // snprintf returns the length the whole text would have had, so a cut prefix must be limited
  // here.
  std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(n), kTextSize);
  va_list args;
  va_start(args, format);
  int t = std::vsnprintf(line + used, kTextSize + 1 - used, format, args);
  va_end(args);
  // With a prefix of 30 and a text of 300, 226 characters are stored and the sum of 330 is cut to
  // 256. The CR then replaces the terminator.
  if (t > 0) used = std::min<std::size_t>(used + static_cast<std::size_t>(t), kTextSize);
  line[used++] = '\r';
  line[used++] = '\n';
  RingWrite(line, static_cast<ULONG>(used));
}

void DumpBytes(ULONG level, const ComDevExt* port, const char* tag, const UCHAR* bytes, ULONG count) {
  // Tested before the loop as well, so a disabled level costs no formatting.
  if (!DebugOn(level, port) || !bytes) return;
  for (ULONG offset = 0; offset < count; offset += 16) {
    // Sixteen bytes take 48 columns of hex, two blanks follow, and the characters fill columns 50
    // to 65. A short last row keeps its blanks, so the columns still line up.
    char text[67];
    std::memset(text, ' ', 66);
    text[66] = 0;
    ULONG n = std::min<ULONG>(16, count - offset);
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (ULONG i = 0; i < n; ++i) {
      UCHAR c = bytes[offset + i];
      text[3 * i] = kHex[c >> 4];
      text[3 * i + 1] = kHex[c & 15];
      text[50 + i] = c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
    }
    DebugPrint(level, port, "%-5.5s %04X: %s", tag, static_cast<unsigned>(offset), text);
  }
}

void TraceCapiMessage(const ComDevExt* port, const UCHAR* message, ULONG available, const char* prefix,
                      const char* tag) {
  // The decoded line and the hex dump depend on separate mask bits, so a message may appear in
  // both forms, in one or in neither.
  if (DebugOn(DBG_CAPI | DBG_INFO, port))
    capitrace::CapiTraceMsgLine(DBG_CAPI | DBG_INFO, capitrace::DebugSink{SinkPrint, const_cast<ComDevExt*>(port)},
                                message, available, prefix);
  if (DebugOn(DBG_CAPI_HEX, port))
    DumpBytes(DBG_CAPI_HEX, port, tag, message, static_cast<ULONG>(capi::MessageExtent(message, available)));
}

NTSTATUS DebugCommand(ComDevExt* port, USHORT portNumber, zelv::DebugCmdRecord& record) {
  ComGlobals& g = Globals();
  DebugPrint(DBG_INFO, port, "COMdbg @$%08X", record.output);
  // Cleared first, so the paths that fail or find no ring report no bytes.
  record.bytesDelivered = 0;
  switch (record.operation) {
    case zelv::kDebugOpSetMask:
      DebugPrint(DBG_INFO, port, "Set LogMask to $%08X", record.value);
      if (!port) {
        DebugPrint(DBG_ERROR, nullptr, "unknown COM Port %d", portNumber);
        return STATUS_INVALID_PARAMETER;
      }
      port->LogMask = record.value;
      // The mask of one port becomes the global one too, which also governs lines printed without
      // a port.
      g.GlobalLogMask = record.value;
      return STATUS_SUCCESS;
    case zelv::kDebugOpBuffer: {
      KIRQL irql;
      // A value other than zero is the size to allocate; zero frees the ring. An existing ring is
      // refused, not replaced.
      if (record.value) {
        if (g.Ring.Buffer) {
          DebugPrint(DBG_ERROR, port, "Debugbuffer already allocated!!");
          return STATUS_INVALID_PARAMETER;
        }
        DebugPrint(DBG_INFO, port, "Allocating %u Bytes DebugBuffer", record.value);
        auto* buffer = record.value <= kMaxDebugRing
                           ? static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, record.value, PoolTag("ZCom")))
                           : nullptr;
        if (!buffer) {
          DebugPrint(DBG_ERROR, port, "Unable to allocate DebugBuffer");
          return STATUS_SUCCESS;
        }
        // The allocation is done before the lock is taken, which then covers just the exchange of
        // the ring.
        KeAcquireSpinLock(&g.RingLock, &irql);
        g.Ring = DebugRing{buffer, record.value, 0, 0, FALSE};
        KeReleaseSpinLock(&g.RingLock, irql);
        return STATUS_SUCCESS;
      }
      KeAcquireSpinLock(&g.RingLock, &irql);
      // The pointer is taken out under the lock and freed after it, so no RingWrite can still be
      // copying into the memory.
      PUCHAR old = g.Ring.Buffer;
      g.Ring = DebugRing{};
      KeReleaseSpinLock(&g.RingLock, irql);
      if (!old) {
        DebugPrint(DBG_ERROR, port, "unable to free Debugbuffer: no buffer allocated!!");
        return STATUS_INVALID_PARAMETER;
      }
      ExFreePool(old);
      return STATUS_SUCCESS;
    }
    case zelv::kDebugOpRead: {
      auto* out = emu::ThisMachine().Handles().Resolve<zelv::DebugOutputBuffer>(record.output, zelv::kDebugOutputTag);
      ULONG room = out && out->data ? std::min<ULONG>(record.value, out->size) : 0;
      // Printed before the lock is taken, because DebugPrint takes the same lock. With the level
      // on, this line is itself part of the text read.
      DebugPrint(DBG_INFO, port, "Copy %u Bytes from Debugbuffer to $%08X", room, record.output);
      KIRQL irql;
      KeAcquireSpinLock(&g.RingLock, &irql);
      if (!g.Ring.Buffer) {
        KeReleaseSpinLock(&g.RingLock, irql);
        return STATUS_SUCCESS;
      }
      // The fill is the most that can be copied, so the room is checked against it. On refusal the
      // text stays in the ring for another try.
      if (room < g.Ring.Fill) {
        KeReleaseSpinLock(&g.RingLock, irql);
        DebugPrint(DBG_ERROR, port, "Buffer too small!!");
        return STATUS_BUFFER_TOO_SMALL;
      }
      record.bytesDelivered = RingReadLocked(g.Ring, out->data);
      KeReleaseSpinLock(&g.RingLock, irql);
      return STATUS_SUCCESS;
    }
    default:
      DebugPrint(DBG_ERROR, port, "unknown Debug Cmd $%X", record.operation);
      return STATUS_INVALID_PARAMETER;
  }
}

// Splits the text at '|' into at most eight strings for the entry; further parts are dropped.
// "a||b" gives three strings with an empty one in the middle, and a null text gives none.
void WriteEvtLogEntry(ULONG code, const char* text) {
  WCHAR strings[8][122];
  PWSTR list[8];
  USHORT count = 0;
  for (const char* p = text; p && count < 8;) {
    std::size_t n = 0;
    // A string keeps 121 characters and its terminator. The rest of a longer part is skipped
    // below, so the next string starts behind its own separator.
    while (*p && *p != '|' && n + 1 < sizeof strings[0] / sizeof(WCHAR))
      strings[count][n++] = static_cast<unsigned char>(*p++);
    strings[count][n] = 0;
    list[count] = strings[count];
    ++count;
    while (*p && *p != '|') ++p;
    if (!*p) break;
    ++p;
  }
  PDRIVER_OBJECT driver = Globals().Driver;
  if (driver) NdisWriteEventLogEntry(driver, static_cast<NDIS_STATUS>(code), 0, count, count ? list : nullptr, 0, nullptr);
}

}  // namespace zelvcom
