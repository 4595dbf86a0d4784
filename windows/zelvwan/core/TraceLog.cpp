/*
 * Connects the CAPI trace formatter to the driver's debug print. The entry points test the log
 * mask before any formatting, pack adapter and link into a context on the stack and let the
 * formatter hand its text to Print. The full decode also borrows the adapter's TraceText as its
 * work buffer. The router's trace runs both forms and then dumps the data of one chosen command.
 */
#include "windows/zelvwan/core/TraceLog.h"

#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"
#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {

namespace {

struct SinkContext {
  MiniportAdapter* adapter;
  WanLink* link;
};

void Print(void* context, std::uint32_t level, const char* text) {
  auto* c = static_cast<SinkContext*>(context);
  // The text is an argument and not the format, so a percent sign in it prints as it stands.
  DebugPrint(level, c->adapter, c->link, "%s", text);
}

bool IsDataB3(const UCHAR* message, ULONG available) {
  // The length test must come first, as the command byte lies in the header. Only that byte is
  // compared, so the subcommand does not matter.
  return available >= capi::kHeaderSize && message[capi::kOffsetCommand] == capi::kDataB3;
}

}  // namespace

VOID CapiTraceMsgLine(ULONG level, MiniportAdapter* adapter, WanLink* link, const UCHAR* message, ULONG available,
                      const char* prefix) {
  if (!DebugLevelOn(level, adapter)) return;
  SinkContext c{adapter, link};
  capitrace::CapiTraceMsgLine(level, capitrace::DebugSink{Print, &c}, message, available, prefix);
}

VOID CapiTraceMsg(MiniportAdapter* adapter, WanLink* link, const UCHAR* message, ULONG available, const char* prefix) {
  if (!DebugLevelOn(DBG_CAPI_DECODE, adapter)) return;
  if (IsDataB3(message, available) && !DebugLevelOn(DBG_DATAB3_DECODE, adapter)) return;
  if (!adapter) return;  // the decode needs the adapter's text buffer
  SinkContext c{adapter, link};
  capitrace::CapiLogDecode(DBG_CAPI_DECODE, capitrace::DebugSink{Print, &c}, message, available, prefix,
                           adapter->TraceText, sizeof adapter->TraceText);
}

VOID TraceRouterMessage(MiniportAdapter* adapter, const UCHAR* message, ULONG available, USHORT dataCommand) {
  CapiTraceMsg(adapter, nullptr, message, available, "ZAI: ");
  CapiTraceMsgLine(DBG_CAPI_LINE, adapter, nullptr, message, available, "ZAI: ");
  if (!DebugLevelOn(DBG_DATA_DUMP, adapter) || available < capi::kDataB3Length) return;
  // Here the whole command word counts, subcommand included, so the data is dumped for one
  // direction only.
  if (capi::GetU16(message + capi::kOffsetCommand) != dataCommand) return;
  auto data = capi::DataBehindMessage(message, available);
  if (!data.empty()) HexDumpLines(DBG_DATA_DUMP, adapter, nullptr, "ZAI: ", data.data(), static_cast<ULONG>(data.size()));
}

}  // namespace zelvwan
