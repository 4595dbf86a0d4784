// Reset and hang check with the adapter's reset state machine, interrupt
// forwarding, reconfigure, and the query and set handlers.
#include "windows/zelvwan/core/Handlers.h"

#include "platform/ndis/NdisOid.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/PrivateInterface.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/Wan.h"

namespace zelvwan {

namespace {

using capi::GetU32;
using capi::PutU16;
using capi::PutU32;

// One row of the OID table: the number that goes to NDIS and the text that goes to the debug log.
struct NamedOid {
  NDIS_OID oid;
  const char* name;
};
// The # operator takes the argument as it is spelled, so the log shows the OID's name even where
// the OID is itself a macro.
#define OID_ROW(x) \
  NamedOid { x, #x }
// The supported OIDs in the order OID_GEN_SUPPORTED_LIST answers them.
constexpr NamedOid kSupported[] = {
    OID_ROW(OID_GEN_SUPPORTED_LIST),
    OID_ROW(OID_GEN_HARDWARE_STATUS),
    OID_ROW(OID_GEN_MEDIA_SUPPORTED),
    OID_ROW(OID_GEN_MEDIA_IN_USE),
    OID_ROW(OID_GEN_MAXIMUM_LOOKAHEAD),
    OID_ROW(OID_GEN_MAXIMUM_FRAME_SIZE),
    OID_ROW(OID_GEN_LINK_SPEED),
    OID_ROW(OID_GEN_TRANSMIT_BUFFER_SPACE),
    OID_ROW(OID_GEN_RECEIVE_BUFFER_SPACE),
    OID_ROW(OID_GEN_TRANSMIT_BLOCK_SIZE),
    OID_ROW(OID_GEN_RECEIVE_BLOCK_SIZE),
    OID_ROW(OID_GEN_VENDOR_ID),
    OID_ROW(OID_GEN_VENDOR_DESCRIPTION),
    OID_ROW(OID_GEN_CURRENT_PACKET_FILTER),
    OID_ROW(OID_GEN_CURRENT_LOOKAHEAD),
    OID_ROW(OID_GEN_DRIVER_VERSION),
    OID_ROW(OID_GEN_MAXIMUM_TOTAL_SIZE),
    OID_ROW(OID_GEN_MAC_OPTIONS),
    OID_ROW(OID_GEN_XMIT_OK),
    OID_ROW(OID_WAN_PERMANENT_ADDRESS),
    OID_ROW(OID_WAN_CURRENT_ADDRESS),
    OID_ROW(OID_WAN_QUALITY_OF_SERVICE),
    OID_ROW(OID_WAN_PROTOCOL_TYPE),
    OID_ROW(OID_WAN_MEDIUM_SUBTYPE),
    OID_ROW(OID_WAN_HEADER_FORMAT),
    OID_ROW(OID_WAN_GET_INFO),
    OID_ROW(OID_WAN_SET_LINK_INFO),
    OID_ROW(OID_WAN_GET_LINK_INFO),
    OID_ROW(OID_WAN_LINE_COUNT),
    OID_ROW(OID_WAN_GET_BRIDGE_INFO),
    OID_ROW(OID_WAN_SET_BRIDGE_INFO),
    OID_ROW(OID_WAN_GET_COMP_INFO),
    OID_ROW(OID_WAN_SET_COMP_INFO),
    OID_ROW(OID_TAPI_ACCEPT),
    OID_ROW(OID_TAPI_ANSWER),
    OID_ROW(OID_TAPI_CLOSE),
    OID_ROW(OID_TAPI_CLOSE_CALL),
    OID_ROW(OID_TAPI_CONDITIONAL_MEDIA_DETECTION),
    OID_ROW(OID_TAPI_CONFIG_DIALOG),
    OID_ROW(OID_TAPI_DEV_SPECIFIC),
    OID_ROW(OID_TAPI_DIAL),
    OID_ROW(OID_TAPI_DROP),
    OID_ROW(OID_TAPI_GET_ADDRESS_CAPS),
    OID_ROW(OID_TAPI_GET_ADDRESS_ID),
    OID_ROW(OID_TAPI_GET_ADDRESS_STATUS),
    OID_ROW(OID_TAPI_GET_CALL_ADDRESS_ID),
    OID_ROW(OID_TAPI_GET_CALL_INFO),
    OID_ROW(OID_TAPI_GET_CALL_STATUS),
    OID_ROW(OID_TAPI_GET_DEV_CAPS),
    OID_ROW(OID_TAPI_GET_DEV_CONFIG),
    OID_ROW(OID_TAPI_GET_EXTENSION_ID),
    OID_ROW(OID_TAPI_GET_ID),
    OID_ROW(OID_TAPI_GET_LINE_DEV_STATUS),
    OID_ROW(OID_TAPI_MAKE_CALL),
    OID_ROW(OID_TAPI_NEGOTIATE_EXT_VERSION),
    OID_ROW(OID_TAPI_OPEN),
    OID_ROW(OID_TAPI_PROVIDER_INITIALIZE),
    OID_ROW(OID_TAPI_PROVIDER_SHUTDOWN),
    OID_ROW(OID_TAPI_SECURE_CALL),
    OID_ROW(OID_TAPI_SELECT_EXT_VERSION),
    OID_ROW(OID_TAPI_SEND_USER_USER_INFO),
    OID_ROW(OID_TAPI_SET_APP_SPECIFIC),
    OID_ROW(OID_TAPI_SET_CALL_PARAMS),
    OID_ROW(OID_TAPI_SET_DEFAULT_MEDIA_DETECTION),
    OID_ROW(OID_TAPI_SET_DEV_CONFIG),
    OID_ROW(OID_TAPI_SET_MEDIA_MODE),
    OID_ROW(OID_TAPI_SET_STATUS_MESSAGES),
    OID_ROW(OID_PNP_CAPABILITIES),
    OID_ROW(OID_PNP_SET_POWER),
    OID_ROW(OID_PNP_QUERY_POWER),
    OID_ROW(OID_PNP_ADD_WAKE_UP_PATTERN),
    OID_ROW(OID_PNP_REMOVE_WAKE_UP_PATTERN),
    OID_ROW(OID_PNP_WAKE_UP_PATTERN_LIST),
    OID_ROW(OID_PNP_ENABLE_WAKE_UP),
    NamedOid{0xFF010200, "OID_QUERY_SUPPORTED_ISDN_FEATURES"},
};
// QueryInformation repeats the 75 in the size of its answer buffer and in its copy loop. A new row
// has to change all three places, and the 300 octets (75 * 4) the tests expect.
static_assert(sizeof kSupported / sizeof kSupported[0] == 75);
#undef OID_ROW

// The same number as the last row of kSupported, which writes it out because this constant is
// declared after the table. QueryInformation uses the constant as a case label.
inline constexpr NDIS_OID OID_QUERY_SUPPORTED_ISDN_FEATURES = 0xFF010200;
inline constexpr char kVendorDescription[] = "Zelvanour ISDN";
inline constexpr ULONG kMacOptions = 14;  // the value NDISWAN has always been given

// Ignores the low octet, so 0x07030100 to 0x070301FF all count as TAPI and go to the TAPI
// handlers, whether or not kSupported lists them.
bool IsTapi(NDIS_OID oid) { return (oid & 0xFFFFFF00) == 0x07030100; }
bool IsPrivate(NDIS_OID oid) { return (oid & zelv::kPrivateOidMask) == zelv::kPrivateOidBase; }

// NDIS_WAN_GET_LINK_INFO / NDIS_WAN_SET_LINK_INFO: the handle and ten u32.
void EncodeLinkInfo(PUCHAR p, ULONG handle, const WanLinkInfo& i) {
  // The order of the array is the layout of the record: the index times four is the offset.
  // HeaderPadding at index 3 lands at 12, RecvACCM at index 10 lands at 40. SetLinkInfo reads the
  // same offsets.
  const ULONG values[] = {handle,          i.MaxSendFrameSize,    i.MaxRecvFrameSize,    i.HeaderPadding,
                          i.TailPadding,   i.SendFramingBits,     i.RecvFramingBits,     i.SendCompressionBits,
                          i.RecvCompressionBits, i.SendACCM, i.RecvACCM};
  // The last value fills octets 40 to 43, so p must have room for 44.
  for (int k = 0; k < 11; ++k) PutU32(p + 4 * k, values[k]);
}

// Padding and compression bits are not printed. SetLinkInfo calls this twice, with the values in
// force and with those asked for, and does so before its checks, so a refused request is in the
// log too.
void LogLinkInfo(MiniportAdapter* a, WanLink* link, const char* label, ULONG handle, const WanLinkInfo& i) {
  DebugPrint(DBG_INFO, a, link,
             "%sNdisLinkHandle=%08lX  MaxSendFrameSize=%08lX  MaxRecvFrameSize=%08lX  SendFramingBits=%08lX  "
             "RecvFramingBits=%08lX  SendACCM=%08lX  RecvACCM=%08lX",
             label, handle, i.MaxSendFrameSize, i.MaxRecvFrameSize, i.SendFramingBits, i.RecvFramingBits, i.SendACCM,
             i.RecvACCM);
}

// Works in three steps: decode the whole record, check it, then merge it into the link. Each
// refusal comes before the first store, so a failed set leaves LinkInfo as it was.
NDIS_STATUS SetLinkInfo(MiniportAdapter* a, const UCHAR* buffer, ULONG length, PULONG bytesRead, PULONG bytesNeeded) {
  // The length must match exactly. A longer buffer is refused as well, with the right size in
  // bytesNeeded.
  if (length != kNdisWanLinkInfoSize) {
    *bytesNeeded = kNdisWanLinkInfoSize;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  ULONG handle = GetU32(buffer);
  WanLink* link = LinkFromHandle(a, handle);
  // bytesNeeded stays 0 here, since another buffer size would not help.
  if (!link) return NDIS_STATUS_INVALID_DATA;
  WanLinkInfo wanted{};
  wanted.MaxSendFrameSize = GetU32(buffer + 4);
  wanted.MaxRecvFrameSize = GetU32(buffer + 8);
  wanted.HeaderPadding = GetU32(buffer + 12);
  wanted.TailPadding = GetU32(buffer + 16);
  wanted.SendFramingBits = GetU32(buffer + 20);
  wanted.RecvFramingBits = GetU32(buffer + 24);
  wanted.SendCompressionBits = GetU32(buffer + 28);
  wanted.RecvCompressionBits = GetU32(buffer + 32);
  wanted.SendACCM = GetU32(buffer + 36);
  wanted.RecvACCM = GetU32(buffer + 40);
  LogLinkInfo(a, link, "Current:  ", handle, link->LinkInfo);
  LogLinkInfo(a, link, "Set:      ", handle, wanted);
  ULONG framing = a->WanInfo.FramingBits;
  // Zero means no wish and passes. Any other value needs at least one bit in common with the
  // adapter's FramingBits. With 0x80000100 there, 0x1 gives 0 and is refused, while 0x100 passes.
  for (ULONG bits : {wanted.SendFramingBits, wanted.RecvFramingBits})
    if (bits && !(bits & framing)) {
      DebugPrint(DBG_ERROR, a, link, "Unsupported requested SendFramingBits $%08X", bits);
      return NDIS_STATUS_INVALID_DATA;
    }
  WanLinkInfo& i = link->LinkInfo;
  // For the frame sizes and framing bits zero keeps the present value, so a caller can change one
  // of them and leave the others at 0.
  if (wanted.MaxSendFrameSize) i.MaxSendFrameSize = wanted.MaxSendFrameSize;
  if (wanted.MaxRecvFrameSize) i.MaxRecvFrameSize = wanted.MaxRecvFrameSize;
  if (wanted.SendFramingBits) i.SendFramingBits = wanted.SendFramingBits;
  if (wanted.RecvFramingBits) i.RecvFramingBits = wanted.RecvFramingBits;
  // Unlike the fields above, the compression bits are stored even when they are zero, so a set can
  // clear them.
  i.SendCompressionBits = wanted.SendCompressionBits;
  i.RecvCompressionBits = wanted.RecvCompressionBits;
  // Without PPP_ACCM_SUPPORTED the requested ACCM values are passed over and the set still
  // succeeds. A later query then shows the old ones.
  if (framing & PPP_ACCM_SUPPORTED) {
    i.SendACCM = wanted.SendACCM;
    i.RecvACCM = wanted.RecvACCM;
  }
  *bytesRead = *bytesNeeded = kNdisWanLinkInfoSize;
  return NDIS_STATUS_SUCCESS;
}

// A set that reads `size` octets of a shorter buffer is refused.
bool ShortSet(ULONG length, ULONG size, PULONG bytesNeeded) {
  // Extra octets are allowed, unlike in SetLinkInfo. bytesNeeded is written only on refusal, and
  // the caller chooses the status.
  if (length >= size) return false;
  *bytesNeeded = size;
  return true;
}

}  // namespace

const char* OidName(NDIS_OID oid) {
  // A linear search, good enough for log lines. The result is a string literal, so nobody frees it
  // and it stays valid.
  for (const NamedOid& n : kSupported)
    if (n.oid == oid) return n.name;
  return "OID_UNKNOWN";
}

// Drives ResetState one step per call. A hanging card is stopped in one call, and a later call
// returns TRUE, which makes NDIS call NMPReset. The stop itself returns FALSE, so a reset takes at
// least two hang checks.
BOOLEAN CheckForHang(NDIS_HANDLE context) {
  auto* a = static_cast<MiniportAdapter*>(context);
  if (a->ResetState == kResetCardStopped) {
    DebugPrint(DBG_INFO, a, nullptr, "Manual adapter reset requested by user...");
    // Moving on from kResetCardStopped keeps the next check from asking NDIS again, and leads
    // NMPReset past its kResetRunning branch to the real reset.
    a->ResetState = kResetNdisAsked;
    return TRUE;
  }
  // Only there because ZAI_Reset wants the pointer; the value is not read.
  BOOLEAN addressing;
  // NMPReset set this state when NDIS asked for a reset of a running card. The card is stopped
  // here, and the next check returns TRUE. The reset-start status is not indicated again, because
  // NMPReset has already done so.
  if (a->ResetState == kResetRequested) {
    if (a->Zai.ZAI_Reset) a->Zai.ZAI_Reset(kResetTypeHang, &addressing, a);
    a->ResetState = kResetCardStopped;
    return FALSE;
  }
  // The card is tested only while it runs: a restart or a boot-ROM update
  // that takes long is not a hang.
  if (a->ResetState == kResetRunning && !a->DisableAutoRecovery && a->Zai.ZAI_CheckForHang &&
      a->Zai.ZAI_CheckForHang(a)) {
    DebugPrint(DBG_WARNING, a, nullptr, "adapter hanging, start resetting...");
    // Protocols hear of the reset before the card is stopped.
    IndicatePrivateStatus(a, zelv::STATUS_PRIVATE_RESET_START, nullptr, 0);
    if (a->Zai.ZAI_Reset) a->Zai.ZAI_Reset(kResetTypeHang, &addressing, a);
    a->ResetState = kResetCardStopped;
  }
  return FALSE;
}

// Has three outcomes. A reset under way is reported as such, a reset of a running card is only
// noted for CheckForHang, and in the other states the card is reset now and the rest left to a
// work item. Except in the first case, pending requests are failed beforehand.
NDIS_STATUS NMPReset(PBOOLEAN addressingReset, NDIS_HANDLE context) {
  auto* a = static_cast<MiniportAdapter*>(context);
  DebugPrint(DBG_WARNING, a, nullptr, "enter NMPReset ResetState=%d", a->ResetState);
  *addressingReset = FALSE;
  // Tested before anything is completed or changed, so a repeated request from NDIS cannot disturb
  // the restart that is running.
  if (a->ResetState == kResetLayerType2Done || a->ResetState == kResetRestarting ||
      a->ResetState == kResetBootRomUpdate) {
    DebugPrint(DBG_WARNING, a, nullptr, "reset already in progress!");
    return NDIS_STATUS_RESET_IN_PROGRESS;
  }
  for (ULONG l = 0; l < a->WanEndPoints; ++l) {
    WanLink* link = &a->LinkTable[l];
    // Only links with a parked set need an answer. The flag is cleared before the completion, so a
    // later reset does not complete the same set twice.
    if (!link->SetPending) continue;
    DebugPrint(DBG_WARNING, a, link, "Complete Pending SetInformation...");
    link->SetPending = FALSE;
    NdisMSetInformationComplete(a->MiniportAdapterHandle, NDIS_STATUS_FAILURE);
  }
  // Ends the other requests that still wait, such as a registration parked until the card is
  // ready. This happens even when the reset itself is refused below.
  FailPendingRequests(a, NDIS_STATUS_FAILURE);
  // In kResetRunning no hang check has asked for this reset; NDIS wants it by itself. The card is
  // not touched here: the state becomes kResetRequested, the next CheckForHang stops the card, and
  // the one after it returns TRUE, which leads back here with kResetNdisAsked.
  if (a->ResetState == kResetRunning) {
    DebugPrint(DBG_INFO, a, nullptr, "Reset request by NDIS!");
    // The state stays kResetRunning, so the adapter goes on working as if nothing had been asked.
    if (a->DisableAutoRecovery) {
      DebugPrint(DBG_WARNING, a, nullptr, "NDIS Reset request irgnored by user setting!");
      return NDIS_STATUS_NOT_RESETTABLE;
    }
    a->ResetState = kResetRequested;
    IndicatePrivateStatus(a, zelv::STATUS_PRIVATE_RESET_START, nullptr, 0);
    return NDIS_STATUS_NOT_ACCEPTED;
  }
  // The answer when the card layer has no ZAI_Reset; then no work item is scheduled either.
  NDIS_STATUS status = NDIS_STATUS_NOT_RESETTABLE;
  if (a->Zai.ZAI_Reset) {
    status = a->Zai.ZAI_Reset(kResetTypeNdis, addressingReset, a);
    ChbCleanup(a);
    // The last stage is NMPResetAtPassiveLevel, which cannot run in this call because NDIS calls
    // the reset handler at raised IRQL. The scheduling result is only logged; NDIS gets the status
    // of ZAI_Reset.
    NDIS_STATUS scheduled = NMPScheduleResetWorkItem(a);
    DebugPrint(DBG_INFO, a, nullptr, "NdisScheduleWorkItem returned $%08X", scheduled);
  }
  DebugPrint(DBG_INFO, a, nullptr, "exit NMPReset Status=$%X", status);
  return status;
}

// The last stage of a reset: clears what the driver remembers of the old card session, writes the
// event log entry, and then calls ZAI_Reset with kResetTypePassive.
VOID NMPResetAtPassiveLevel(MiniportAdapter* a) {
  DebugPrint(DBG_INFO, a, nullptr, "enter NMPResetAtPassiveLevel");
  // Sets each controller's count of used B channels back to zero with an atomic store.
  for (USHORT c = 0; c < a->CapiControllerCount; ++c) InterlockedExchange(&a->Controllers[c].BChannelsInUse, 0);
  // Reason 0 is logged as a reset by the user. Reasons 1 and 2 are logged as hardware resets, told
  // apart by the insert "C" or "L". Any other reason leaves no entry.
  if (a->ResetReason == 0) {
    WriteEvtLogEntry(EVT_RESET_BY_USER, 0, nullptr, nullptr, 0);
  } else if (a->ResetReason == 1 || a->ResetReason == 2) {
    WriteEvtLogEntry(EVT_RESET_HARDWARE, 0, a->ResetReason == 1 ? "C" : "L", nullptr, 0);
  }
  // Cleared before ZAI_Reset, so that a ready message arriving during the restart is not
  // overwritten afterwards.
  a->CardReady = FALSE;
  WanCardRestarted(a);
  BOOLEAN addressing;
  if (a->Zai.ZAI_Reset) a->Zai.ZAI_Reset(kResetTypePassive, &addressing, a);
  DebugPrint(DBG_INFO, a, nullptr, "exit NMPResetAtPassiveLevel");
}

VOID DisableInterrupt(NDIS_HANDLE) {}
VOID EnableInterrupt(NDIS_HANDLE) {}

VOID ISR(PBOOLEAN interruptRecognized, PBOOLEAN queueMiniportHandleInterrupt, NDIS_HANDLE context) {
  auto* a = static_cast<MiniportAdapter*>(context);
  // The card layer fills in both answers. Without a ZAI_ISR they must be set here, because NDIS
  // reads them after each call.
  if (a->Zai.ZAI_ISR) {
    a->Zai.ZAI_ISR(interruptRecognized, queueMiniportHandleInterrupt, a);
    return;
  }
  *interruptRecognized = FALSE;
  *queueMiniportHandleInterrupt = FALSE;
}

VOID HandleInterrupt(NDIS_HANDLE context) {
  auto* a = static_cast<MiniportAdapter*>(context);
  a->Zai.ZAI_DPC(a);
  // Counted after the card's work is done, so the count covers finished calls only.
  ++a->DpcCount;
}

NDIS_STATUS NMPReconfigure(PNDIS_STATUS openErrorStatus, NDIS_HANDLE context, NDIS_HANDLE wrapperContext) {
  auto* a = static_cast<MiniportAdapter*>(context);
  DebugPrint(DBG_INFO, a, nullptr, "Enter NMPReconfigure");
  NDIS_STATUS status;
  // When a ZAI_Reconfigure exists, filling openErrorStatus is its job. Otherwise both the open
  // error and the result say that the change is not accepted.
  if (a->Zai.ZAI_Reconfigure) {
    status = a->Zai.ZAI_Reconfigure(openErrorStatus, a, wrapperContext);
  } else {
    *openErrorStatus = NDIS_STATUS_NOT_ACCEPTED;
    status = NDIS_STATUS_NOT_ACCEPTED;
  }
  DebugPrint(DBG_INFO, a, nullptr, "Exit NMPReconfigure Status=$%08X", status);
  return status;
}

// TAPI and private OIDs go to their own handlers, which get the caller's buffer directly. For the
// others the answer is built in a local buffer and copied out at the end if it fits, so a failed
// query leaves the caller's buffer as it was.
NDIS_STATUS QueryInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID informationBuffer, ULONG length,
                             PULONG bytesWritten, PULONG bytesNeeded) {
  auto* a = static_cast<MiniportAdapter*>(context);
  *bytesWritten = *bytesNeeded = 0;
  if (IsTapi(oid)) {
    NDIS_STATUS s = TapiQueryInformation(a, oid, informationBuffer, length, bytesWritten, bytesNeeded);
    DebugPrint(DBG_INFO, a, nullptr, "Exit QueryInformation BytesWritten=%d  BytesNeeded=%d  Status=$%X",
               *bytesWritten, *bytesNeeded, s);
    return s;
  }
  if (IsPrivate(oid)) {
    NDIS_STATUS s = HandlePrivateOid(a, oid, informationBuffer, length, bytesWritten, bytesNeeded);
    DebugPrint(DBG_INFO, a, nullptr, "Exit Internal QueryInformation BytesWritten=%d  BytesNeeded=%d  Status=$%X",
               *bytesWritten, *bytesNeeded, s);
    return s;
  }
  DebugPrint(DBG_INFO, a, nullptr, "Enter QueryInformation %s   ($%X)  infbuflen=%d", OidName(oid), oid, length);
  auto* out = static_cast<PUCHAR>(informationBuffer);
  // Sized for the longest answer, the OID list of 300 octets. A new case with a longer answer must
  // enlarge it.
  UCHAR answer[4 * 75];
  ULONG size = 4;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  auto u32 = [&](ULONG v) {
    PutU32(answer, v);
    size = 4;
  };
  switch (oid) {
    case OID_GEN_SUPPORTED_LIST:
      for (ULONG i = 0; i < 75; ++i) PutU32(answer + 4 * i, kSupported[i].oid);
      size = sizeof answer;
      break;
    case OID_GEN_HARDWARE_STATUS: u32(NdisHardwareStatusReady); break;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
    case OID_QUERY_SUPPORTED_ISDN_FEATURES: u32(NdisMediumWan); break;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
    case OID_GEN_TRANSMIT_BUFFER_SPACE:
    case OID_GEN_RECEIVE_BUFFER_SPACE:
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
    case OID_GEN_CURRENT_LOOKAHEAD:
    case OID_GEN_MAXIMUM_TOTAL_SIZE: u32(1532); break;
    case OID_GEN_MAXIMUM_FRAME_SIZE: u32(1500); break;
    case OID_GEN_LINK_SPEED: u32(640); break;
    case OID_GEN_VENDOR_ID: u32(0xFFFFFF); break;
    case OID_GEN_VENDOR_DESCRIPTION:
      // sizeof counts the closing zero: 14 characters and the terminator make 15 octets.
      NdisMoveMemory(answer, kVendorDescription, sizeof kVendorDescription);
      size = sizeof kVendorDescription;
      break;
    case OID_GEN_CURRENT_PACKET_FILTER: u32(a->PacketFilter); break;
    case OID_GEN_DRIVER_VERSION:
      // Major version in the high octet and minor in the low one, so this is 4.0. Only two octets
      // are written, even if the buffer is larger.
      PutU16(answer, 0x0400);
      size = 2;
      break;
    case OID_GEN_MAC_OPTIONS: u32(kMacOptions); break;
    case OID_WAN_PERMANENT_ADDRESS:
    case OID_WAN_CURRENT_ADDRESS:
      NdisMoveMemory(answer, a->AdapterTag, sizeof a->AdapterTag);
      size = sizeof a->AdapterTag;
      break;
    case OID_WAN_MEDIUM_SUBTYPE: u32(NdisWanMediumIsdn); break;
    case OID_WAN_GET_INFO: {
      const NDIS_WAN_INFO& w = a->WanInfo;
      // Written field by field, so the layout does not depend on how the compiler pads the
      // structure. The 64-bit address fills 24 to 31, FramingBits follows at 32, and the record
      // ends at 40.
      PutU32(answer, w.MaxFrameSize);
      PutU32(answer + 4, w.MaxTransmit);
      PutU32(answer + 8, w.HeaderPadding);
      PutU32(answer + 12, w.TailPadding);
      PutU32(answer + 16, w.Endpoints);
      PutU32(answer + 20, w.MemoryFlags);
      capi::PutU64(answer + 24, static_cast<std::uint64_t>(w.HighestAcceptableAddress.QuadPart));
      PutU32(answer + 32, w.FramingBits);
      PutU32(answer + 36, w.DesiredACCM);
      size = kNdisWanInfoSize;
      break;
    }
    case OID_WAN_GET_LINK_INFO: {
      size = kNdisWanLinkInfoSize;
      // The handle is read from the caller's own buffer, so the length is checked before GetU32.
      // The break leaves the status at success, and the common code at the end turns that into
      // NDIS_STATUS_BUFFER_TOO_SHORT with the needed size.
      if (length < size) break;
      WanLink* link = LinkFromHandle(a, GetU32(out));
      if (!link) {
        status = NDIS_STATUS_INVALID_DATA;
        size = 0;
        break;
      }
      EncodeLinkInfo(answer, GetU32(out), link->LinkInfo);
      break;
    }
    case OID_WAN_LINE_COUNT: u32(a->WanEndPoints); break;
    case OID_WAN_GET_COMP_INFO:
      size = kNdisWanCompInfoSize;
      // The same early way out as for the link information: nothing is read from a short buffer.
      if (length < size) break;
      DebugPrint(DBG_INFO, a, nullptr, "Get Compression Info for Link $%X", GetU32(out));
      // Starts from the caller's record, so the link handle and all octets not changed below come
      // back as they were sent.
      NdisMoveMemory(answer, out, size);
      // Offsets of the two capability blocks, for sending and for receiving, of 52 octets each: 4
      // + 52 = 56 and 56 + 52 = 108. CompType thus lies at 16 and 68, where SetInformation reads
      // it.
      for (ULONG caps : {4u, 56u}) {
        answer[caps + 12] = 0xFF;  // CompType
        PutU16(answer + caps + 14, 0);  // CompLength
      }
      break;
    case OID_PNP_CAPABILITIES:
    case OID_PNP_WAKE_UP_PATTERN_LIST:
    case OID_PNP_ENABLE_WAKE_UP:
      status = NDIS_STATUS_NOT_SUPPORTED;
      size = 0;
      break;
    case OID_PNP_QUERY_POWER: u32(0); break;
    default:
      DebugPrint(DBG_ERROR, a, nullptr, " Invalid SourceBufferLenght!");
      // Also reached by OIDs that kSupported lists but that have no case here, such as
      // OID_GEN_XMIT_OK, and by OIDs that can only be set.
      status = NDIS_STATUS_INVALID_OID;
      size = 0;
      break;
  }
  if (status == NDIS_STATUS_SUCCESS) {
    // The one length check for all cases above. A vendor description asked for with 10 octets
    // gives bytesNeeded 15, bytesWritten 0 and no partial copy.
    if (length < size) {
      *bytesNeeded = size;
      status = NDIS_STATUS_BUFFER_TOO_SHORT;
    } else {
      NdisMoveMemory(out, answer, size);
      *bytesWritten = size;
    }
  }
  DebugPrint(DBG_INFO, a, nullptr, "Exit QueryInformation. ret=$%X", status);
  return status;
}

// Takes the same three ways as QueryInformation. Here the cases read straight from the caller's
// buffer, so each one that uses the content must check the length before its first read.
NDIS_STATUS SetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID informationBuffer, ULONG length, PULONG bytesRead,
                           PULONG bytesNeeded) {
  auto* a = static_cast<MiniportAdapter*>(context);
  *bytesRead = *bytesNeeded = 0;
  if (IsTapi(oid)) {
    NDIS_STATUS s = TapiSetInformation(a, oid, informationBuffer, length, bytesRead, bytesNeeded);
    DebugPrint(DBG_INFO, a, nullptr, "Exit SetInformation Status: $%X", s);
    return s;
  }
  if (IsPrivate(oid)) {
    NDIS_STATUS s = HandlePrivateOid(a, oid, informationBuffer, length, bytesRead, bytesNeeded);
    DebugPrint(DBG_INFO, a, nullptr, "Exit Internal SetInformation BytesRead=%d  BytesNeeded=%d  Status=$%X",
               *bytesRead, *bytesNeeded, s);
    return s;
  }
  DebugPrint(DBG_INFO, a, nullptr, "Enter SetInformation Set: %s   ($%X)  infbuflen=%d", OidName(oid), oid, length);
  auto* in = static_cast<const UCHAR*>(informationBuffer);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  switch (oid) {
    case OID_GEN_CURRENT_PACKET_FILTER:
      if (ShortSet(length, 4, bytesNeeded)) {
        status = NDIS_STATUS_INVALID_LENGTH;
        break;
      }
      a->PacketFilter = GetU32(in);
      DebugPrint(DBG_INFO, a, nullptr, "Set current packet filter to $%X", a->PacketFilter);
      break;
    case OID_PNP_SET_POWER: break;
    // Accepted but not stored: a query goes on answering 1532.
    case OID_GEN_CURRENT_LOOKAHEAD: *bytesRead = *bytesNeeded = 4; break;
    case OID_WAN_PROTOCOL_TYPE:
      if (ShortSet(length, 6, bytesNeeded)) {
        status = NDIS_STATUS_INVALID_LENGTH;
        break;
      }
      NdisMoveMemory(a->WanProtocolType, in, 6);
      DebugPrint(DBG_INFO, a, nullptr, "Set Protocoltype to %02X %02X %02X %02X %02X %02X  (len=%d)", in[0], in[1],
                 in[2], in[3], in[4], in[5], length);
      break;
    case OID_WAN_HEADER_FORMAT:
      if (ShortSet(length, 4, bytesNeeded)) {
        status = NDIS_STATUS_INVALID_LENGTH;
        break;
      }
      a->WanHeaderFormat = GetU32(in);
      DebugPrint(DBG_INFO, a, nullptr, "Set Header Format to %d  Eth=%d", a->WanHeaderFormat, 1);
      break;
    case OID_WAN_SET_LINK_INFO:
      // SetLinkInfo sets both counts itself. Its length error is NDIS_STATUS_BUFFER_TOO_SHORT, not
      // the NDIS_STATUS_INVALID_LENGTH of the other cases.
      status = SetLinkInfo(a, in, length, bytesRead, bytesNeeded);
      break;
    case OID_WAN_SET_COMP_INFO:
      if (ShortSet(length, kNdisWanCompInfoSize, bytesNeeded)) {
        status = NDIS_STATUS_INVALID_LENGTH;
        break;
      }
      DebugPrint(DBG_INFO, a, nullptr, "Set Compression Info for Link $%X", GetU32(in));
      // Octets 16 and 68 are the two CompType fields. The check for the full 108 octets covers
      // both reads. The values are only logged and change no link.
      DebugPrint(DBG_INFO, a, nullptr, "  SendCapabilities.CompType: %d", in[16]);
      DebugPrint(DBG_INFO, a, nullptr, "  RecvCapabilities.CompType: %d", in[68]);
      *bytesRead = *bytesNeeded = kNdisWanCompInfoSize;
      break;
    case OID_PNP_ADD_WAKE_UP_PATTERN:
    case OID_PNP_REMOVE_WAKE_UP_PATTERN:
    case OID_PNP_ENABLE_WAKE_UP: status = NDIS_STATUS_NOT_SUPPORTED; break;
    // An OID that can only be queried ends here as well, even though kSupported lists it, for
    // example OID_GEN_MAXIMUM_FRAME_SIZE.
    default: status = NDIS_STATUS_INVALID_OID; break;
  }
  DebugPrint(DBG_INFO, a, nullptr, "Exit SetInformation  Status=$%X", status);
  return status;
}

}  // namespace zelvwan
