#pragma once
// The debug log (lines filtered by a level mask, kept in a ring buffer), the
// trace ring buffers and their debug commands, and the event log.
#include <cstdint>
#include <span>

#include "platform/ndis/Ndis.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvwan/core/Text.h"

namespace zelvwan {

struct MiniportAdapter;
struct WanLink;

// Level bits.
inline constexpr ULONG DBG_ERROR = 0x1;
inline constexpr ULONG DBG_WARNING = 0x2;
inline constexpr ULONG DBG_INFO = 0x8;
inline constexpr ULONG DBG_PPP = 0x20;
inline constexpr ULONG DBG_CAPI_LINE = 0x1000;
inline constexpr ULONG DBG_DATA_DUMP = 0x2000;
inline constexpr ULONG DBG_DATAB3_DECODE = 0x4000;
inline constexpr ULONG DBG_CAPI_DECODE = 0x8000;

// A line, its CR LF and its NUL hold at most this many bytes.
inline constexpr std::size_t kDebugLineSize = 260;
// The largest ring a debug command or LogBufSize may ask for.
inline constexpr ULONG kMaxRingSize = 16u * 1024 * 1024;

// A ring-buffer descriptor: the driver's own and the card firmware's. The
// lock guards every field: lines come from unserialised contexts (layer
// completions on other processors, work items). The ring's memory is
// named by a handle of the machine's handle table (kRingTag) in the
// descriptor's first u32, which the layers' capability query writes over.
inline constexpr std::uint32_t kRingTag = 0x52494E47;  // 'RING'
struct BufferInfo {
  ULONG Buffer;  // the ring's handle, 0 when none is allocated
  ULONG Size;
  ULONG Fill;      // bytes of text held, at most Size
  ULONG WritePos;  // where the next byte goes
  BOOLEAN Wrapped;  // the text has wrapped since the last read-out
  NDIS_SPIN_LOCK Lock;
};

// Whether a line of the level would be written (the adapter's LogMask, or
// the global mask without an adapter).
bool DebugLevelOn(ULONG level, const MiniportAdapter* adapter);
// "NDIS (%c/%c) %08d: " with the adapter number, the link number (each one
// digit, '-' without) and the up-time in ms, the message, CR LF; appended
// to the driver's ring when there is one. Lines at IRQL above
// DISPATCH_LEVEL are dropped (the ring's lock cannot be taken there).
void VDebugPrint(ULONG level, const MiniportAdapter* adapter, const WanLink* link, const char* format,
                 std::span<const FmtArg> args);
template <class... A>
void DebugPrint(ULONG level, const MiniportAdapter* adapter, const WanLink* link, const char* format, const A&... args) {
  if (!DebugLevelOn(level, adapter)) return;
  const FmtArg list[] = {MakeFmtArg(args)..., FmtArg()};
  VDebugPrint(level, adapter, link, format, std::span<const FmtArg>(list, sizeof...(A)));
}

// Lines of 16 bytes: "%-5.5s %04X: %s" with the prefix, the offset, 16 hex
// pairs each followed by a blank, two blanks and the printable column.
void HexDumpLines(ULONG level, const MiniportAdapter* adapter, const WanLink* link, const char* prefix,
                  const void* data, ULONG length);

// ---- rings ----
VOID DebugBufferInit(BufferInfo* ring);  // an empty descriptor with its lock
// The ring's memory, null when the descriptor names none.
PUCHAR DebugBufferMemory(const BufferInfo* ring);
// Allocates the ring (nothing is done when it exists).
NDIS_STATUS DebugBufferAllocate(BufferInfo* ring, ULONG size);
VOID DebugBufferFree(BufferInfo* ring);
VOID DebugBufferWrite(BufferInfo* ring, const char* text, ULONG length);
// Copies the complete lines of the ring into the destination and empties
// the ring; the result is the byte count (0 when no complete line is held).
// When the ring holds more than the capacity nothing is copied, the ring
// keeps its text and *tooSmall is set.
ULONG DebugBufferRead(BufferInfo* ring, PUCHAR destination, ULONG capacity, BOOLEAN* tooSmall = nullptr);

// The debug command of a target 1 or 255 record on the given ring.
NTSTATUS HandleDebugCmd(MiniportAdapter* adapter, zelv::DebugCmdRecord* command, BufferInfo* ring);

// ---- event log ----
// The insertion text is split at '|' into at most 10 strings.
NDIS_STATUS WriteEvtLogEntry(ULONG eventCode, ULONG uniqueValue, const char* text, const void* dump,
                             ULONG dumpSize);
// The same without allocating, the strings built in the adapter's
// EventTextBuffer (under its lock; a text that does not fit is cut).
NDIS_STATUS WriteEvtLogEntryNoAlloc(MiniportAdapter* adapter, ULONG eventCode, ULONG uniqueValue, const char* text,
                                    const void* dump, ULONG dumpSize);

// The event-log message table (English 1033 and German 7).
struct EventMessage {
  ULONG code;
  const char* english;
  const char* german;
};
std::span<const EventMessage> EventMessages();

}  // namespace zelvwan
