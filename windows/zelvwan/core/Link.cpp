/*
 * Carries link records from set-up through opening, line up, line down and release. A set Adapter
 * field means the line is open, and a non-null LinkContext means NDIS has the link up; the
 * searches combine these with the call state and the PLCI. LinkInitialize has to run before
 * LinkAllocate, which copies the supported masks and passes on the handle stored there. Release
 * goes through line down and packet completion while Adapter is still set, since both need it. The
 * registry reader at the end works apart from the links.
 */
#include "windows/zelvwan/core/Link.h"

#include "platform/ndis/NdisProtocol.h"
#include "platform/ndis/NdisWan.h"
#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {

namespace {

inline constexpr ULONG kIdle = 0x00000001;  // LINECALLSTATE_IDLE

// Drops a partly received frame and returns to synchronous mode, so bytes of one call are not
// joined to the first frame of the next.
void ClearReceiveState(WanLink* link) {
  link->RxBufferLen = 0;
  link->FlagReceived = FALSE;
  link->EscapePending = FALSE;
  link->AsyncMode = 0;
}

// The spare record sits at index WanEndPoints, so it fails this test although it lies in the same
// array.
bool IsLine(const MiniportAdapter* adapter, const WanLink* link) {
  if (!adapter->LinkTable || link < adapter->LinkTable) return false;
  return static_cast<ULONG>(link - adapter->LinkTable) < adapter->WanEndPoints;
}

}  // namespace

// Inverse of the controller numbering in LinkInitialize, and like it dependent on RunningW2K.
// Nothing is range-checked: localController has to be 1 to CapiControllerCount and line below
// LinesPerController, or the index lands on another controller's link.
ULONG LinkIndexOf(const MiniportAdapter* adapter, USHORT localController, ULONG line) {
  ULONG l = adapter->LinesPerController;
  if (Globals().RunningW2K) return static_cast<ULONG>(adapter->CapiControllerCount - localController) * l + line;
  return static_cast<ULONG>(localController - 1) * l + line;
}

VOID LinkInitialize(MiniportAdapter* adapter, WanLink* link, USHORT index) {
  link->LinkNumber = static_cast<USHORT>(index + 1);
  DebugPrint(DBG_INFO, adapter, link, "Enter LinkInitialize  LinkIndex=%d", index);
  link->LinkIndex = index;
  USHORT l = adapter->LinesPerController ? adapter->LinesPerController : 1;
  // With base 0, two controllers and two lines each, links 0 to 3 get controllers 2, 2, 1, 1 under
  // Windows 2000 and 1, 1, 2, 2 otherwise.
  if (Globals().RunningW2K)
    link->Controller = adapter->CapiControllerBase + adapter->CapiControllerCount - index / l;
  else
    link->Controller = adapter->CapiControllerBase + index / l + 1;
  link->Speed = 64000;
  link->MediaModes = 0x100;
  link->MediaMode = 0x100;
  link->MediaModesToDetect = 0x100;
  link->Quality = 1;
  link->BearerModes = 8;
  link->LineStatesSupported = 0x00040ECF;
  link->AddressStatesSupported = 0x2D;
  link->CallStatesSupported = 0xC357;
  link->CallStatesEnabled = 0xC357;
  link->CallInfoStatesSupported = 0x0101801D;
  link->CallInfoStatesEnabled = 0x0101801D;
  SPrintf(link->Address, "%d %d %d", adapter->NetcardNumber, link->LinkNumber, 0);
  DebugPrint(DBG_INFO, adapter, link, "    LineAddress=<%s>", link->Address);
  link->RoutingEntry = 0xFFFF;
  StrNCpy(link->DEV_CONFIG.String, "Test DevConfig String is not corrupt", sizeof link->DEV_CONFIG.String - 1);
  link->DEV_CONFIG.Flags = kDevConfigMarker;
  link->Accm = 0xFFFFFFFF;
  ClearReceiveState(link);
  NdisInitializeListHead(&link->OutstandingPackets);
  // A link that already has a handle keeps it, so a second set-up does not invalidate one given
  // out before.
  if (!link->Handle) link->Handle = emu::ThisMachine().Handles().Add(link, kLinkHandleTag);
}

VOID LinkTableRelease(MiniportAdapter* adapter) {
  if (!adapter->LinkTable) return;
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l) {
    WanLink* link = &adapter->LinkTable[l];
    if (link->Handle) emu::ThisMachine().Handles().Remove(link->Handle);
    link->Handle = 0;
  }
}

WanLink* LinkAllocate(MiniportAdapter* adapter, ULONG htLine, USHORT index) {
  if (index >= adapter->WanEndPoints) return nullptr;
  WanLink* link = &adapter->LinkTable[index];
  DebugPrint(DBG_INFO, adapter, link, "Enter LinkAllocte LinkIndex=%d  htLine=$%08X  Link->Adapter=$%X", index, htLine,
             link->Adapter ? 1u : 0u);
  // A line closed during a call is taken again only when that call is gone.
  if (link->Adapter || link->Plci || link->AwaitingConnectConf) return nullptr;
  link->Adapter = adapter;
  link->htLine = htLine;
  link->htCall = 0;
  link->SetPending = FALSE;
  // Call and call-info events start with everything supported, line and address events with
  // nothing.
  link->CallStatesEnabled = link->CallStatesSupported;
  link->CallInfoStatesEnabled = link->CallInfoStatesSupported;
  link->MediaModesToDetect = link->MediaModes;
  link->LineDeviceState = 0x44;
  link->LineStatesEnabled = 0;
  link->AddressStatesEnabled = 0;
  link->CallState = kIdle;
  link->MediaMode = 0x100;
  link->DropRequested = FALSE;
  link->Answered = FALSE;
  link->SendWindow = 4;
  const NDIS_WAN_INFO& w = adapter->WanInfo;
  WanLinkInfo& i = link->LinkInfo;
  // The field holds the table handle, not the record's address; LinkFromHandle turns it back into
  // the link.
  i.NdisLinkHandle = UlongToHandle(link->Handle);
  i.MaxSendFrameSize = i.MaxRecvFrameSize = w.MaxFrameSize;
  i.HeaderPadding = w.HeaderPadding;
  i.TailPadding = w.TailPadding;
  i.SendFramingBits = i.RecvFramingBits = w.FramingBits;
  i.SendACCM = i.RecvACCM = w.DesiredACCM;
  link->RoutingEntry = 0xFFFF;
  link->Accm = 0xFFFFFFFF;
  link->Plci = link->Ncci = 0;
  link->AppSpecific = 0;
  ClearReceiveState(link);
  DebugPrint(DBG_INFO, adapter, link, "Exit LinkAllocte   Link=$%X", link->Handle);
  return link;
}

// Without an adapter there is no miniport handle to complete to and the list is only emptied, so
// LinkRelease runs this before it clears Adapter.
VOID LinkCompletePackets(WanLink* link, NDIS_STATUS status) {
  MiniportAdapter* adapter = link->Adapter;
  NDIS_HANDLE miniport = adapter ? adapter->MiniportAdapterHandle : nullptr;
  while (PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&link->OutstandingPackets, &link->OutstandingPacketsLock)) {
    auto* packet = CONTAINING_RECORD(e, NDIS_WAN_PACKET, WanPacketQueue);
    if (miniport) NdisMWanSendComplete(miniport, packet, status);
  }
}

VOID LinkRelease(WanLink* link) {
  if (link->Adapter) {
    LinkLineDown(link);
    LinkCompletePackets(link, NDIS_STATUS_FAILURE);
  }
  link->Accm = 0xFFFFFFFF;
  link->Adapter = nullptr;
  link->htLine = link->htCall = 0;
  link->LinkContext = nullptr;
  link->Connected = FALSE;
  // The send count shares the packet list's lock, so it is not reset in the middle of an update
  // made under that lock.
  NdisAcquireSpinLock(&link->OutstandingPacketsLock);
  link->OutstandingDataB3Req = 0;
  NdisReleaseSpinLock(&link->OutstandingPacketsLock);
  ClearReceiveState(link);
}

VOID LinkLineUp(WanLink* link) {
  MiniportAdapter* adapter = link->Adapter;
  if (!adapter) return;
  DebugPrint(DBG_INFO, adapter, link, "Enter LinkLineUp  Link=$%X  LinkContext=$%X  SendWindow=%d  Speed=%d",
             link->Handle, HandleToUlong(link->LinkContext), link->SendWindow, link->Speed);
  UCHAR up[NDIS_MAC_LINE_UP::kSize] = {};
  // NDIS takes the speed in units of 100 bit/s: 64000 goes out as 640.
  capi::PutU32(up + NDIS_MAC_LINE_UP::LinkSpeed, link->Speed / 100);
  capi::PutU32(up + NDIS_MAC_LINE_UP::Quality, link->Quality);
  capi::PutU16(up + NDIS_MAC_LINE_UP::SendWindow, link->SendWindow);
  capi::PutU32(up + NDIS_MAC_LINE_UP::ConnectionWrapperID, link->htCall);
  capi::PutU32(up + NDIS_MAC_LINE_UP::NdisLinkHandle, link->Handle);
  capi::PutU32(up + NDIS_MAC_LINE_UP::NdisLinkContext, HandleToUlong(link->LinkContext));
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, NDIS_STATUS_WAN_LINE_UP, up, sizeof up);
  // The receiver writes its context into the same buffer during the indication, so it can be read
  // only after that call.
  link->LinkContext = UlongToHandle(capi::GetU32(up + NDIS_MAC_LINE_UP::NdisLinkContext));
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
  DebugPrint(DBG_INFO, adapter, link, "Exit LinkLineUp  LinkContext=$%X", HandleToUlong(link->LinkContext));
}

VOID LinkLineDown(WanLink* link) {
  MiniportAdapter* adapter = link->Adapter;
  DebugPrint(DBG_INFO, adapter, link, "Enter LinkLineDown  Link=$%X", link->Handle);
  // No context means the link never came up or is down already, so a repeated call indicates
  // nothing.
  if (!adapter || !link->LinkContext) return;
  ULONG context = HandleToUlong(link->LinkContext);
  DebugPrint(DBG_INFO, adapter, link, "NDIS_STATUS_WAN_LINE_DOWN: NdisHandle=$%X", context);
  UCHAR down[NDIS_MAC_LINE_DOWN::kSize];
  capi::PutU32(down + NDIS_MAC_LINE_DOWN::NdisLinkContext, context);
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, NDIS_STATUS_WAN_LINE_DOWN, down, sizeof down);
  // The call's numbers and charge stay for TAPI's questions after the call;
  // the next call replaces them.
  link->LinkContext = nullptr;
  link->Connected = FALSE;
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
}

WanLink* GetFreeLink(MiniportAdapter* adapter, ULONG controller) {
  DebugPrint(DBG_INFO, adapter, nullptr, "Enter GetFreeLink for Controller %d", controller);
  WanLink* found = nullptr;
  for (ULONG l = 0; l < adapter->WanEndPoints && !found; ++l) {
    WanLink* link = &adapter->LinkTable[l];
    // A line can have lost its NDIS link and still be clearing its call, so the PLCI is tested as
    // well as the context.
    if (link->Adapter == adapter && !link->LinkContext && link->CallState == kIdle && link->Plci == 0 &&
        link->Controller == controller)
      found = link;
  }
  DebugPrint(DBG_ERROR, adapter, found, "Using Link $%X!", found ? found->Handle : 0u);
  return found;
}

WanLink* LinkFromHandle(MiniportAdapter* adapter, ULONG handle) {
  auto* link = emu::ThisMachine().Handles().Resolve<WanLink>(handle, kLinkHandleTag);
  // The tag does not tell adapters apart: the range test refuses links of another adapter's table,
  // the Adapter test closed lines.
  if (!link || !IsLine(adapter, link) || link->Adapter != adapter) return nullptr;
  return link;
}

WanLink* LinkFromPLCI(MiniportAdapter* adapter, ULONG plciOrNcci) {
  // An NCCI carries its PLCI in the low word: 0x00010101 gives 0x0101.
  ULONG plci = plciOrNcci & 0xFFFF;
  // Links without a connection hold PLCI 0, so a search for 0 would match one of them. Open state
  // is not tested below: a closed line still clearing its call must be found.
  if (!plci || !adapter->LinkTable) return nullptr;
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l)
    if (adapter->LinkTable[l].Plci == plci) return &adapter->LinkTable[l];
  return nullptr;
}

NDIS_STATUS ReadRegistryValue(NDIS_HANDLE configHandle, PCWSTR name, NDIS_PARAMETER_TYPE type, PVOID value,
                              PULONG length) {
  NDIS_STRING keyword;
  NdisInitUnicodeString(&keyword, name);
  NDIS_STATUS status;
  PNDIS_CONFIGURATION_PARAMETER p = nullptr;
  NdisReadConfiguration(&status, &p, configHandle, &keyword, type);
  if (status != NDIS_STATUS_SUCCESS) return status;
  switch (type) {
    case NdisParameterInteger:
    case NdisParameterHexInteger: {
      // Decimal and hexadecimal integers are one kind here; a value stored as either answers a
      // request for the other.
      if (p->ParameterType != NdisParameterInteger && p->ParameterType != NdisParameterHexInteger)
        return NDIS_STATUS_FAILURE;
      *static_cast<PULONG>(value) = p->ParameterData.IntegerData;
      *length = 4;
      DebugPrint(DBG_INFO, nullptr, nullptr, "ReadIntegerValue: %d ($%X)", p->ParameterData.IntegerData,
                 p->ParameterData.IntegerData);
      return NDIS_STATUS_SUCCESS;
    }
    case NdisParameterString:
    case NdisParameterMultiString: {
      if (p->ParameterType != type || *length == 0) return NDIS_STATUS_FAILURE;
      auto* out = static_cast<PCHAR>(value);
      const NDIS_STRING& s = p->ParameterData.StringData;
      ULONG chars = s.Buffer ? s.Length / sizeof(WCHAR) : 0;
      // One byte is kept for the terminator: a 44-byte buffer takes 43 characters.
      ULONG room = *length - 1;
      ULONG n = chars < room ? chars : room;
      for (ULONG i = 0; i < n; ++i) {
        WCHAR c = s.Buffer[i];
        // Characters above 0xFF have no 8-bit form and become a question mark instead of losing
        // their high byte.
        out[i] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
      }
      out[n] = 0;
      bool cut = n < chars;
      // Cut to 512 bytes, a list has zeros at 510 and 511: the shortened text's end and the empty
      // text. The returned count leaves out trailing zeros.
      if (type == NdisParameterMultiString && n > 0) {
        // A cut list ends in an empty text: the last (cut) text loses its end.
        if (cut) out[n - 1] = 0;
        while (n > 0 && out[n - 1] == 0) --n;
      }
      *length = n;
      DebugPrint(DBG_INFO, nullptr, nullptr, "ReadStringParameter >%s< len=%d", out, n);
      return NDIS_STATUS_SUCCESS;
    }
    default:
      DebugPrint(DBG_ERROR, nullptr, nullptr, "Unsupported ParameterType %d", type);
      return NDIS_STATUS_NOT_SUPPORTED;
  }
}

}  // namespace zelvwan
