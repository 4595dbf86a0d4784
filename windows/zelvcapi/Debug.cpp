// The log writer with its masks, the ring buffer that user programs read,
// the event-log writer, the message trace hooks, and the debug requests
// (IOCTL_DBGMODE, IOCTL_DBGBUF, IOCTL_DBGREAD) for ZelvCAPI itself and,
// through the first binding, for zelvwan, zelvcom and the card firmware.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/world/Machine.h"
#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

namespace {

// Room for the whole line: prefix, text, CR, LF and the terminating null.
constexpr std::size_t kLineSize = 260;

// Formats one line and puts it in the ring. It does not look at the masks, so callers must have
// asked LogOn first. The tag shows the binding's first controller, or '-' when there is no
// binding.
void VLog(ULONG level, const BindingRecord* logObject, const char* format, va_list args) {
  char line[kLineSize];
  char tag = logObject ? static_cast<char>('0' + logObject->FirstController) : '-';
  int n = std::snprintf(line, sizeof line, "CAPIDRV (%c) %08u: ", tag, emu::nt::UpTimeMilliseconds());
  if (n < 0) return;
  std::size_t used = static_cast<std::size_t>(n);
  // The text is cut so that the line end always fits.
  int t = std::vsnprintf(line + used, sizeof line - used - 2, format, args);
  if (t < 0) return;
  // vsnprintf returns the length that the full text would have had, so it is limited to what was
  // really stored. With a prefix of 22 octets and a text of 400, 260 - 22 - 3 = 235 octets of text
  // count; CR and LF bring the line to 259, and the null takes the last place.
  used += std::min<std::size_t>(static_cast<std::size_t>(t), sizeof line - used - 3);
  line[used++] = '\r';
  line[used++] = '\n';
  line[used] = 0;
  RingAppend(line, static_cast<ULONG>(used));
}

// Leads the output of the capitrace functions back into Log, with the binding as context. The text
// goes in as an argument, not as the format, so a percent sign in it is harmless.
void SinkPrint(void* context, std::uint32_t level, const char* text) {
  Log(level, static_cast<const BindingRecord*>(context), "%s", text);
}

// The context pointer of a sink is not const, hence the cast; SinkPrint turns it back into a const
// pointer, so the binding is not changed through it.
capitrace::DebugSink SinkOf(const BindingRecord* logObject) {
  return capitrace::DebugSink{SinkPrint, const_cast<BindingRecord*>(logObject)};
}

// Only REQ and IND of DATA_B3 carry user data; CONF and RESP do not count here. The length test
// comes first because the command octets lie at offsets 4 and 5.
bool IsDataB3(const UCHAR* message, ULONG available) {
  return available >= 8 && message[4] == capi::kDataB3 && (message[5] == capi::kReq || message[5] == capi::kInd);
}

void FullDecode(ULONG level, const BindingRecord* logObject, const UCHAR* message, ULONG available,
                const char* prefix) {
  // Data messages are frequent, so their decode needs a mask bit of its own, besides the level
  // that the caller has tested.
  if (IsDataB3(message, available) && !(Globals().LogMask & DBG_DATAB3_DECODE)) return;
  CapiGlobals& g = Globals();
  KIRQL irql;
  // All decodes share the one DecodeText buffer, so the lock is held until its text has been
  // printed. The printing ends in RingAppend, which takes RingLock inside this lock; taking the
  // two in the opposite order elsewhere could deadlock.
  KeAcquireSpinLock(&g.TraceHookLock, &irql);
  capitrace::CapiLogDecode(level, SinkOf(logObject), message, available, prefix, g.DecodeText, sizeof g.DecodeText);
  KeReleaseSpinLock(&g.TraceHookLock, irql);
}

// Dumps the user data that lies behind the message. The word at 0 is the message's length and so
// the offset of the data; the word at 16 is the data's length. With 22 and 2048 in a buffer of
// 1000 octets, 978 are dumped.
void DumpData(ULONG level, const BindingRecord* logObject, const UCHAR* message, ULONG available) {
  if (!IsDataB3(message, available) || available < kDataB3Length) return;
  ULONG length = Get16(message + 16);
  ULONG behind = Get16(message);
  if (behind > available) return;
  length = std::min(length, available - behind);
  HexDumpLog(level, logObject, message + behind, length);
}

}  // namespace

// The mask is tested before anything is formatted, so a line that is switched off costs little.
void Log(ULONG level, const BindingRecord* logObject, const char* format, ...) {
  if (!LogOn(level, logObject)) return;
  va_list args;
  va_start(args, format);
  VLog(level, logObject, format, args);
  va_end(args);
}

// For callers without a binding at hand: the one in the first controller slot supplies the mask
// and the tag, and that slot may be empty.
void LogLineText(ULONG level, const char* format, ...) {
  const BindingRecord* logObject = Globals().Contr2Prot[0];
  if (!LogOn(level, logObject)) return;
  va_list args;
  va_start(args, format);
  VLog(level, logObject, format, args);
  va_end(args);
}

void HexDumpLog(ULONG level, const BindingRecord* logObject, const UCHAR* data, ULONG length) {
  if (!LogOn(level, logObject)) return;
  capitrace::HexDump(level, SinkOf(logObject), data, length, 16, true);
}

// The three outputs are tested separately, so one call can give a summary line, a full decode and
// a data dump, in that order.
void TraceMessage(const UCHAR* message, ULONG available, const char* prefix, ULONG lineLevel, ULONG decodeLevel,
                  ULONG dataLevel, const BindingRecord* logObject) {
  if (LogOn(lineLevel, logObject)) capitrace::CapiTraceMsgLine(lineLevel, SinkOf(logObject), message, available, prefix);
  if (LogOn(decodeLevel, logObject)) FullDecode(decodeLevel, logObject, message, available, prefix);
  if (LogOn(dataLevel, logObject)) DumpData(dataLevel, logObject, message, available);
}

void TraceDriverSide(const UCHAR* message, ULONG available, const char* prefix) {
  const BindingRecord* logObject = Globals().Contr2Prot[0];
  // The one-line summary only while the full decode is off.
  ULONG line = LogOn(DBG_NC_DECODE, logObject) ? 0 : DBG_INFO;
  TraceMessage(message, available, prefix, line, DBG_NC_DECODE, DBG_NC_DATA, logObject);
}

// Unlike on the driver side, the summary line is kept when the decode is on, so both can appear
// for one message.
void TraceAppSide(const UCHAR* message, ULONG available, const char* prefix) {
  TraceMessage(message, available, prefix, DBG_AC_LINE, DBG_AC_DECODE, DBG_AC_DATA, Globals().Contr2Prot[0]);
}

// Splits the text at each '|' into the insertion strings of the event. At most 121 characters are
// used, so even a text without '|' fits one string with its null. "a|b" gives two strings, "a|"
// gives "a" and an empty one, and what follows the tenth string is dropped.
void WriteEvtLogEntry(PDRIVER_OBJECT driver, ULONG code, const char* text) {
  WCHAR strings[10][122];
  PWSTR list[10];
  USHORT count = 0;
  if (text) {
    std::size_t length = std::min<std::size_t>(std::strlen(text), 121);
    LogLine(DBG_INFO, "WriteEvtLogEntry: string=>%s<  len=%d", text, static_cast<int>(length));
    std::size_t pos = 0;
    while (count < 10) {
      std::size_t n = 0;
      while (pos < length && text[pos] != '|') strings[count][n++] = static_cast<unsigned char>(text[pos++]);
      strings[count][n] = 0;
      list[count] = strings[count];
      ++count;
      // Tested after the string is stored, so an empty text still gives one empty string.
      if (pos >= length) break;
      ++pos;  // the '|'
    }
    LogLine(DBG_INFO, "WriteEvtLogEntry: %d insertion strings found", count);
  }
  // Without a driver object the text has still gone to the log, but no event is written.
  if (!driver) return;
  NdisWriteEventLogEntry(driver, static_cast<NDIS_STATUS>(code), 0, count, count ? list : nullptr, 0, nullptr);
}

// ---- ring buffer ----

void RingAppend(const char* text, ULONG length) {
  // Position is the index of the next write and stays below Size; Held counts the unread octets
  // and never exceeds Size. Text that comes while no buffer is allocated is dropped.
  CapiGlobals& g = Globals();
  // A spin lock may not be taken above DISPATCH_LEVEL, so a line logged from there is lost.
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) return;
  KIRQL irql;
  KeAcquireSpinLock(&g.RingLock, &irql);
  RingBuffer& r = g.Ring;
  if (r.Buffer && r.Size && length) {
    // Wrapped once octets are lost (a buffer just filled to its end still
    // reads from its start).
    if (r.Held + length > r.Size) r.Wrapped = TRUE;
    if (length > r.Size) {  // only the newest octets fit
      text += length - r.Size;
      length = r.Size;
    }
    // In a ring of 16 with Position 14, a text of 7 puts 2 octets at the end and 5 at the front,
    // and Position becomes 5.
    ULONG room = r.Size - r.Position;
    if (length > room) {
      std::memcpy(r.Buffer + r.Position, text, room);
      std::memcpy(r.Buffer, text + room, length - room);
      r.Position = length - room;
    } else {
      std::memcpy(r.Buffer + r.Position, text, length);
      r.Position += length;
      if (r.Position == r.Size) r.Position = 0;
    }
    r.Held = std::min(r.Held + length, r.Size);
  }
  KeReleaseSpinLock(&g.RingLock, irql);
}

// Called with the ring lock held.
static ULONG RingReadLocked(RingBuffer& r, PUCHAR destination, ULONG room) {
  ULONG copied = 0;
  if (!r.Wrapped) {
    // Until the ring wraps, the oldest octet is at index 0, because allocation and each read set
    // Position back to 0.
    copied = std::min(r.Held, room);
    std::memcpy(destination, r.Buffer, copied);
  } else {
    // From the oldest octet: past the rest of a cut line, then whole lines.
    ULONG start = r.Position;
    // The oldest octet may lie inside a line, so everything up to the first LF goes. That also
    // drops a line that happens to start exactly there, as the two cases cannot be told apart. If
    // no LF is found, skipped reaches Size and nothing is copied.
    ULONG skipped = 0;
    while (skipped < r.Size && r.Buffer[(start + skipped) % r.Size] != '\n') ++skipped;
    while (skipped < r.Size &&
           (r.Buffer[(start + skipped) % r.Size] == '\n' || r.Buffer[(start + skipped) % r.Size] == '\r'))
      ++skipped;
    ULONG available = r.Size - skipped;
    if (available >= 2) {
      copied = std::min(available, room);
      // The text can run over the end of the buffer, so each index is taken modulo Size.
      for (ULONG i = 0; i < copied; ++i) destination[i] = r.Buffer[(start + skipped + i) % r.Size];
    }
  }
  // The ring is emptied even if the destination was too small; what did not fit is gone. Callers
  // that must not lose text compare Held with their room beforehand.
  r.Held = 0;
  r.Position = 0;
  r.Wrapped = FALSE;
  return copied;
}

// Cuts the text to the room given, whereas the read operation of DebugCommand refuses a room that
// is too small and leaves the ring as it was.
ULONG RingRead(PUCHAR destination, ULONG room) {
  CapiGlobals& g = Globals();
  KIRQL irql;
  KeAcquireSpinLock(&g.RingLock, &irql);
  ULONG n = g.Ring.Buffer ? RingReadLocked(g.Ring, destination, room) : 0;
  KeReleaseSpinLock(&g.RingLock, irql);
  return n;
}

// Carries out the debug operations for this driver. No call to Log may be made with RingLock held,
// because Log ends in RingAppend, which takes that lock, and a spin lock cannot be taken twice.
NTSTATUS DebugCommand(BindingRecord* logObject, USHORT op, ULONG value, PUCHAR output, ULONG room, ULONG* outBytes) {
  CapiGlobals& g = Globals();
  if (outBytes) *outBytes = 0;
  switch (op) {
    case zelv::kDebugOpSetMask:
      // Logged before the change, so the old mask decides whether this line appears.
      Log(DBG_INFO, logObject, "Set LogMask to $%08X", value);
      if (logObject) logObject->LogMask = value;
      g.LogMask = value;
      return STATUS_SUCCESS;
    case zelv::kDebugOpBuffer: {
      KIRQL irql;
      // A nonzero value is the size of a new ring; zero frees the present one.
      if (value) {
        if (g.Ring.Buffer) {
          Log(DBG_ERROR, logObject, "Debugbuffer already allocated!!");
          return STATUS_INVALID_PARAMETER;
        }
        if (value > kMaxRingSize) {
          Log(DBG_ERROR, logObject, "Debugbuffer of %u Bytes too large (at most %u)", value, kMaxRingSize);
          return STATUS_INVALID_PARAMETER;
        }
        Log(DBG_INFO, logObject, "Allocating %u Bytes DebugBuffer", value);
        // Nonpaged because the ring is written under a spin lock at DISPATCH_LEVEL, where a page
        // fault cannot be served.
        auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, value, kDefaultPoolTag));
        if (!buffer) {
          Log(DBG_ERROR, logObject, "Unable to allocate DebugBuffer");
          return STATUS_INSUFFICIENT_RESOURCES;
        }
        KeAcquireSpinLock(&g.RingLock, &irql);
        g.Ring = RingBuffer{buffer, value, 0, 0, FALSE};
        KeReleaseSpinLock(&g.RingLock, irql);
        return STATUS_SUCCESS;
      }
      KeAcquireSpinLock(&g.RingLock, &irql);
      // The ring is detached under the lock and freed after it, so a later append finds no buffer
      // instead of freed memory.
      PUCHAR old = g.Ring.Buffer;
      g.Ring = RingBuffer{};
      KeReleaseSpinLock(&g.RingLock, irql);
      if (!old) {
        Log(DBG_ERROR, logObject, "unable to free Debugbuffer: no buffer allocated!!");
        return STATUS_INVALID_PARAMETER;
      }
      ExFreePool(old);
      return STATUS_SUCCESS;
    }
    case zelv::kDebugOpRead: {
      // While DBG_INFO is on, this line goes into the ring too and becomes part of the text that
      // is read.
      Log(DBG_INFO, logObject, "Copy %u Bytes from Debugbuffer to $%08X", room,
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(output)));
      KIRQL irql;
      KeAcquireSpinLock(&g.RingLock, &irql);
      // Reading without a ring is not an error: it succeeds with zero octets.
      if (!g.Ring.Buffer) {
        KeReleaseSpinLock(&g.RingLock, irql);
        return STATUS_SUCCESS;
      }
      if (room < g.Ring.Held) {
        KeReleaseSpinLock(&g.RingLock, irql);
        Log(DBG_ERROR, logObject, "Buffer too small!!");
        return STATUS_BUFFER_TOO_SMALL;
      }
      ULONG n = RingReadLocked(g.Ring, output, room);
      KeReleaseSpinLock(&g.RingLock, irql);
      if (outBytes) *outBytes = n;
      Log(DBG_INFO, logObject, "%u Bytes copied", n);
      return STATUS_SUCCESS;
    }
    default:
      Log(DBG_ERROR, logObject, "unknown Debug Cmd $%X", op);
      return STATUS_INVALID_PARAMETER;
  }
}

namespace {

// A port that is a controller 1-15 with a binding.
BindingRecord* ControllerBinding(USHORT port) { return port >= 1 && port <= 15 ? BindingOf(port) : nullptr; }

// Sends an operation down through a binding. The record is encoded into bytes, which the receiver
// updates in place, and is decoded again for the number of octets delivered.
NTSTATUS Relay(BindingRecord* binding, USHORT target, USHORT port, USHORT op, ULONG value, PUCHAR output,
               ULONG room, ULONG* outBytes) {
  zelv::DebugCmdRecord record;
  record.target = target;
  record.controller = port;
  record.operation = op;
  record.value = value;
  zelv::DebugOutputBuffer out{output, room};
  emu::HandleTable& handles = emu::ThisMachine().Handles();
  // The record carries a handle in place of a pointer to the output buffer, and 0 when there is no
  // output. The handle refers to a local variable, so it must be removed before this function
  // returns.
  std::uint32_t handle = output ? handles.Add(&out, zelv::kDebugOutputTag) : 0;
  record.output = handle;
  UCHAR bytes[zelv::DebugCmdRecord::kSize];
  record.Encode(bytes);
  NTSTATUS status = SendDebugCmd(binding, bytes);
  if (handle) handles.Remove(handle);
  record.Decode(bytes);
  // The count comes from the other side, so it is limited to the room that was offered.
  if (outBytes) *outBytes = std::min(record.bytesDelivered, room);
  return status;
}

}  // namespace

// Request and answer share the system buffer. The request is therefore decoded into ctl first, and
// only ctl is used after that, since a read overwrites the buffer.
NTSTATUS HandleDebugIoctl(PIRP irp, ULONG code, ULONG inLength, ULONG outLength) {
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  zelv::TraceCtlRecord ctl;
  if (!buffer || !ctl.Decode({buffer, inLength})) return STATUS_INVALID_PARAMETER;
  irp->IoStatus.Information = 0;
  switch (code) {
    case zelv::IOCTL_DBGMODE:
      switch (ctl.driverId) {
        case zelv::kTraceDriverNdis:
        case zelv::kTraceDriverFirmware: {
          // The masks of zelvwan and the firmware go to the binding of the controller named by
          // port; the mask of zelvcom goes through the first binding, whatever the port.
          BindingRecord* b = ControllerBinding(ctl.port);
          if (!b) return STATUS_INVALID_PARAMETER;
          return Relay(b, ctl.driverId, ctl.port, zelv::kDebugOpSetMask, ctl.value, nullptr, 0, nullptr);
        }
        case zelv::kTraceDriverCom: {
          BindingRecord* b = FirstBinding();
          if (!b) {
            LogLine(DBG_ERROR, "no Binding to Zelvwan found!");
            return STATUS_INVALID_PARAMETER;
          }
          return Relay(b, ctl.driverId, ctl.port, zelv::kDebugOpSetMask, ctl.value, nullptr, 0, nullptr);
        }
        case zelv::kTraceDriverCapi: {
          BindingRecord* b = ControllerBinding(ctl.port);
          if (!b) return STATUS_INVALID_PARAMETER;
          // Carried out here without a relay. The port still has to name a bound controller, whose
          // own mask is set along with the global one.
          return DebugCommand(b, zelv::kDebugOpSetMask, ctl.value, nullptr, 0, nullptr);
        }
        default:
          LogLine(DBG_ERROR, "unknown ApplID %d for DBGMODE", ctl.driverId);
          return STATUS_INVALID_PARAMETER;
      }
    case zelv::IOCTL_DBGBUF:
    case zelv::IOCTL_DBGREAD: {
      bool read = code == zelv::IOCTL_DBGREAD;
      USHORT op = read ? zelv::kDebugOpRead : zelv::kDebugOpBuffer;
      // The text goes over the system buffer: never more than the output room.
      ULONG room = read ? std::min(ctl.value, outLength) : 0;
      ULONG outBytes = 0;
      NTSTATUS status;
      switch (ctl.driverId) {
        case zelv::kTraceDriverNdis:
        case zelv::kTraceDriverCom:
        case zelv::kTraceDriverFirmware: {
          BindingRecord* b = FirstBinding();
          if (!b) {
            LogLine(DBG_ERROR, "no Binding to Zelvwan found!");
            return STATUS_INVALID_PARAMETER;
          }
          // DBGBUF passes no output, so Relay makes no handle for it, and the value is then the
          // size of the ring.
          status = Relay(b, ctl.driverId, 1, op, read ? room : ctl.value, read ? buffer : nullptr, room, &outBytes);
          break;
        }
        case zelv::kTraceDriverCapi:
          status = DebugCommand(nullptr, op, read ? room : ctl.value, buffer, room, &outBytes);
          break;
        default:
          LogLine(DBG_ERROR, "unknown ApplID %d for %s", ctl.driverId, read ? "DBGREAD" : "DBGBUF");
          return STATUS_INVALID_PARAMETER;
      }
      // Information tells the I/O manager how many octets to copy back to the caller, so it is set
      // only after a successful read.
      if (read && NT_SUCCESS(status)) irp->IoStatus.Information = outBytes;
      return status;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

}  // namespace zelvcapi
