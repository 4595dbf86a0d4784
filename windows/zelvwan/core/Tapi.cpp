// The NDIS TAPI provider: the OID_TAPI_... requests of NDISTAPI, one line
// device per WAN link with one address and at most one call, and the line
// and call events reported to TAPI.
#include <cstring>

#include "platform/ndis/NdisOid.h"
#include "platform/ndis/NdisProtocol.h"
#include "platform/ndis/NdisTapi.h"
#include "platform/ndis/NdisWan.h"
#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Dialup.h"
#include "windows/zelvwan/core/Handlers.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/core/Wan.h"

namespace zelvwan {

namespace {

using capi::GetU32;
using capi::PutU32;

// The single extension version this provider knows. NegotiateExtVersion tests the requested range
// against it and hands back this value and no other.
inline constexpr ULONG kExtVersion = 0x00020000;
inline constexpr ULONG kTapiProviderTag = 0x5A545350;  // 'ZTSP'
// Octets a complete GetDevConfig answer takes: the VAR_STRING header followed by the DevConfig
// block. It serves both as the needed size and as the size test against the caller's buffer.
inline constexpr ULONG kDevConfigUsed = VAR_STRING::kSize + sizeof(DevConfig);  // 68

// Requests are handled as octets at named offsets, not through overlaid structs. Get and Put are
// the 32-bit access used for them, so a change of layout belongs in the offset constants and not
// in the handlers.
ULONG Get(const UCHAR* b, ULONG offset) { return GetU32(b + offset); }
void Put(PUCHAR b, ULONG offset, ULONG value) { PutU32(b + offset, value); }

// A TAPI structure at `offset` of the request: the total size it claims is
// cut to the buffer the request really has, so nothing is written beyond it.
PUCHAR Structure(PUCHAR buffer, ULONG length, ULONG offset) {
  // The subtraction below would wrap for a buffer shorter than `offset`; the handlers rely on
  // Dispatch having refused short buffers against the table's minimum before they get here.
  PUCHAR s = buffer + offset;
  ULONG room = length - offset;
  // The cut is written back into the request, so later size tests and the caller both see the real
  // room. With length 200, offset 8 and a claimed 500, the total becomes 192; a claim of 100 stays
  // 100.
  if (Get(s, 0) > room) Put(s, 0, room);
  return s;
}

// TAPI numbers the lines from the base it gave in ProviderInitialize, so the table index is the
// distance from that base. With base 5 and 4 lines, device 7 is index 2, while 9 (index 4) and 3
// (below the base) both give null.
WanLink* LinkOfDevice(MiniportAdapter* a, ULONG deviceId) {
  ULONG index = deviceId - a->TapiDeviceIdBase;
  if (deviceId < a->TapiDeviceIdBase || index >= a->WanEndPoints) return nullptr;
  return &a->LinkTable[index];
}

// The inverse of LinkOfDevice: index 2 with base 5 gives device 7. The result changes if TAPI
// initializes the provider again with another base.
ULONG DeviceIdOf(MiniportAdapter* a, const WanLink* link) { return a->TapiDeviceIdBase + link->LinkIndex; }

// The line of a request's hdLine or hdCall (the same handle), logging the
// request; null, with the error text logged, for a handle of no open line.
WanLink* LinkOfRequest(MiniportAdapter* a, const UCHAR* b, ULONG field, const char* request,
                       const char* invalid = "Invalid Call-Handle") {
  // The link may be null from here on, and the request is logged before that is tested, so a
  // refused request leaves its handle in the log as well.
  WanLink* link = LinkFromHandle(a, Get(b, field));
  DebugPrint(DBG_INFO, a, link, "%s handle=$%X", request, Get(b, field));
  if (!link) DebugPrint(DBG_ERROR, a, nullptr, invalid);
  return link;
}
// Used by the call requests. Since a line has one call and MakeCall returns the line's own handle
// as hdCall, this finds the line even when no call exists; handlers that need a call must test
// CallState themselves.
WanLink* CallOf(MiniportAdapter* a, const UCHAR* b, ULONG field, const char* request) {
  return LinkOfRequest(a, b, field, request);
}

// The device class text of a request (ulDeviceClassSize octets at
// ulDeviceClassOffset, up to a NUL); false when it lies outside the buffer.
bool DeviceClass(const UCHAR* b, ULONG length, ULONG sizeField, ULONG offsetField, char* out, ULONG outSize) {
  // Both values come from the caller. Testing the offset first keeps `length - offset` from
  // wrapping, and no sum is formed that could overflow. With length 60, offset 56 and size 8, only
  // 4 octets remain, so the answer is false.
  ULONG size = Get(b, sizeField), offset = Get(b, offsetField);
  out[0] = 0;
  if (offset > length || size > length - offset) return false;
  ULONG n = 0;
  // A text longer than `out` is cut to outSize - 1 characters and still counts as found. The
  // buffers of the callers are longer than the class names they compare with, so a cut text cannot
  // turn into a match.
  while (n < size && n + 1 < outSize && b[offset + n]) {
    out[n] = static_cast<char>(b[offset + n]);
    ++n;
  }
  // `out` ends in a NUL on both ways out, since it was emptied before the range test; callers log
  // it even when the result is false.
  out[n] = 0;
  return true;
}

// The two class names under which the device configuration can be read or written; upper and lower
// case are treated alike.
bool IsNdisOrLineClass(const char* c) { return StrICmp(c, "ndis") == 0 || StrICmp(c, "tapi/line") == 0; }

// One TAPI event: NDIS_STATUS_TAPI_INDICATION and status complete. The
// value NDISTAPI leaves in ulParam2.
ULONG TapiIndicate(MiniportAdapter* a, WanLink* link, ULONG msg, ULONG p1, ULONG p2, ULONG p3) {
  // The event lives on the stack and is read again after the indication, so this works only
  // because NDISTAPI fills in its answer before NdisMIndicateStatus returns.
  UCHAR e[NDIS_TAPI_EVENT::kSize];
  Put(e, NDIS_TAPI_EVENT::htLine, link->htLine);
  // A new call has no TAPI handle yet, and the field may still hold that of the line's previous
  // call, so LINE_NEWCALL goes out with 0. The other events carry the stored handle.
  Put(e, NDIS_TAPI_EVENT::htCall, msg == LINE_NEWCALL ? 0 : link->htCall);
  Put(e, NDIS_TAPI_EVENT::ulMsg, msg);
  Put(e, NDIS_TAPI_EVENT::ulParam1, p1);
  Put(e, NDIS_TAPI_EVENT::ulParam2, p2);
  Put(e, NDIS_TAPI_EVENT::ulParam3, p3);
  NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_TAPI_INDICATION, e, sizeof e);
  // For LINE_NEWCALL this is the htCall TAPI chose, which TapiLineDevStateHandler stores. The
  // other callers ignore the result.
  ULONG back = Get(e, NDIS_TAPI_EVENT::ulParam2);
  NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
  return back;
}

// The text of a party number (with its subaddress) for LINE_CALL_INFO.
ULONG PartyText(MiniportAdapter* a, const UCHAR* number, const UCHAR* subaddress, bool presentation, char* text,
                ULONG size) {
  return StructsToText(a, number, subaddress, presentation ? TRUE : FALSE, text, size);
}

// Turns the presentation bits of a party number into TAPI flags. Octet 0 is the length and octet 2
// holds the bits, so a length below 2 means there are none to read. An octet of 0x80 gives 0
// (address shown), 0xA0 gives 1 (blocked) and 0xC0 gives 2 (unavailable).
ULONG PresentationFlags(const UCHAR* number) {
  if (number[0] < 2) return LINECALLPARTYID_UNAVAIL;
  switch ((number[2] >> 5) & 3) {
    case 0: return LINECALLPARTYID_ADDRESS;
    case 1: return LINECALLPARTYID_BLOCKED;
    default: return LINECALLPARTYID_UNAVAIL;
  }
}

// ---- provider and lines ----
NDIS_STATUS ProviderInitialize(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  namespace R = NDIS_TAPI_PROVIDER_INITIALIZE;
  // LinkOfDevice and DeviceIdOf both count from this base, so the device IDs of later requests
  // make sense only after this has run.
  a->TapiDeviceIdBase = Get(b, R::ulDeviceIDBase);
  // The provider handle is made once and reused if TAPI initializes again without a
  // TapiProviderRelease in between; adding one each time would lose the earlier handle without
  // removing it.
  if (!a->TapiProviderId) a->TapiProviderId = emu::ThisMachine().Handles().Add(a, kTapiProviderTag);
  DebugPrint(DBG_INFO, a, nullptr, "TapiProviderInitialize DeviceIDBase=%d", a->TapiDeviceIdBase);
  Put(b, R::ulNumLineDevs, a->WanEndPoints);
  Put(b, R::ulProviderID, a->TapiProviderId);
  return NDIS_STATUS_SUCCESS;
}

// Ends the use of all lines at once. Unlike Close, the loop itself reports no LINEDEVSTATE_CLOSE;
// it drops the call, takes the link down and releases the line.
NDIS_STATUS ProviderShutdown(MiniportAdapter* a, PUCHAR, ULONG, PULONG) {
  DebugPrint(DBG_INFO, a, nullptr, "TapiProviderShutdown");
  for (ULONG l = 0; l < a->WanEndPoints; ++l) {
    WanLink* link = &a->LinkTable[l];
    // Lines that do not belong to this adapter at the moment are passed over; there is nothing to
    // drop or release on them.
    if (link->Adapter != a) continue;
    // Every call is cleared as its state needs; nobody waits for the end.
    DropCall(a, link);
    // DropCall has to come before this point, since it works from the line's call state and
    // record, which LinkRelease then gives up.
    link->SetPending = FALSE;
    LinkLineDown(link);
    LinkRelease(link);
  }
  return NDIS_STATUS_SUCCESS;
}

// Opens a line for TAPI: the device ID picks the line, LinkAllocate claims it together with TAPI's
// htLine, and the line's handle goes back as hdLine. Later requests name the line by that handle
// and no longer by device ID.
NDIS_STATUS Open(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  namespace R = NDIS_TAPI_OPEN;
  ULONG device = Get(b, R::ulDeviceID);
  DebugPrint(DBG_INFO, a, nullptr, "TapiOpen DeviceID=%d htLine=$%X", device, Get(b, R::htLine));
  WanLink* link = LinkOfDevice(a, device);
  if (!link) {
    DebugPrint(DBG_ERROR, a, nullptr, "Invalid LineID");
    return NDIS_STATUS_TAPI_NODRIVER;
  }
  // A line that cannot be claimed is answered as already allocated, and hdLine in the request
  // stays untouched.
  if (!LinkAllocate(a, Get(b, R::htLine), link->LinkIndex)) {
    DebugPrint(DBG_ERROR, a, link, "Error in LinkAllocate()");
    return NDIS_STATUS_TAPI_ALLOCATED;
  }
  Put(b, R::hdLine, link->Handle);
  // Besides the line event, this puts the call state to idle, which MakeCall demands before it
  // will dial.
  TapiLineDevStateHandler(a, link, LINEDEVSTATE_OPEN);
  DebugPrint(DBG_INFO, a, link, "Exit TapiOpen Line-ret=$%X", link->Handle);
  return NDIS_STATUS_SUCCESS;
}

// Closes an open line. A call still up does not block this, in keeping with the
// LINEDEVCAPFLAGS_CLOSEDROP that GetDevCaps reports.
NDIS_STATUS Close(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  WanLink* link = LinkOfRequest(a, b, NDIS_TAPI_HANDLE_ONLY::hdLine, "TapiClose", "Invalid Link");
  if (!link) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  // A line closes with its call: the call is cleared (the line lends its
  // record until the call's DISCONNECT_IND), nobody waits for that.
  DropCall(a, link);
  link->SetPending = FALSE;
  // The close event must go out before LinkRelease, because the handler indicates to TAPI only
  // while link->Adapter is set and takes htLine from the link.
  TapiLineDevStateHandler(a, link, LINEDEVSTATE_CLOSE);
  LinkRelease(link);
  return NDIS_STATUS_SUCCESS;
}

// Describes a line to TAPI, open or not, as it is found by device ID. The fixed part is filled
// first, then the provider info and the line name are appended as variable parts.
NDIS_STATUS GetDevCaps(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace R = NDIS_TAPI_GET_DEV_CAPS;
  namespace C = LINE_DEV_CAPS;
  ULONG device = Get(b, R::ulDeviceID);
  DebugPrint(DBG_INFO, a, nullptr, "TapiGetDevCaps DeviceID=%d", device);
  WanLink* link = LinkOfDevice(a, device);
  if (!link) {
    DebugPrint(DBG_ERROR, a, nullptr, "  Invalid DeviceID");
    return NDIS_STATUS_TAPI_NODRIVER;
  }
  PUCHAR s = Structure(b, length, R::LineDevCaps);
  // Needed and used size start at the fixed part and must be set before any append, since the
  // variable parts go in at ulUsedSize.
  Put(s, C::ulNeededSize, C::kSize);
  Put(s, C::ulUsedSize, C::kSize);
  // One number serves as permanent line ID and in the line name: with FirstLineNumber 1 and
  // LinkNumber 2, the ID is 3 and the name ends in "-Line3".
  ULONG permanent = a->FirstLineNumber + link->LinkNumber;
  Put(s, C::ulPermanentLineID, permanent);
  Put(s, C::ulStringFormat, STRINGFORMAT_ASCII);
  Put(s, C::ulAddressModes, 3);
  Put(s, C::ulNumAddresses, 1);
  Put(s, C::ulBearerModes, link->BearerModes);
  Put(s, C::ulMaxRate, link->Speed);
  Put(s, C::ulMediaModes, link->MediaModes);
  Put(s, C::ulDevCapFlags, LINEDEVCAPFLAGS_CLOSEDROP);
  Put(s, C::ulMaxNumActiveCalls, 1);
  Put(s, C::ulAnswerMode, 1);
  Put(s, C::ulRingModes, 1);
  Put(s, C::ulLineStates, link->LineStatesSupported);
  TapiAppendVarPart(s, a->MediaAndDeviceNames, a->MediaAndDeviceNamesLength, s + C::ulProviderInfoSize, FALSE);
  char name[40];
  SPrintf(name, "%s-Line%d", a->DeviceName, permanent);
  // The NUL is counted in here, whereas GetAddressCaps appends its address text without one.
  TapiAppendVarPart(s, name, static_cast<ULONG>(std::strlen(name) + 1), s + C::ulLineNameSize, FALSE);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetAddressCaps(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace R = NDIS_TAPI_GET_ADDRESS_CAPS;
  namespace C = LINE_ADDRESS_CAPS;
  DebugPrint(DBG_INFO, a, nullptr, "TapiGetAddressCaps DeviceID=%d AddressID=%d", Get(b, R::ulDeviceID),
             Get(b, R::ulAddressID));
  // Each line has one address, numbered 0, so another ID is refused before the device is even
  // looked up.
  if (Get(b, R::ulAddressID) != 0) {
    DebugPrint(DBG_ERROR, a, nullptr, "  Invalid AddressId");
    return NDIS_STATUS_TAPI_INVALADDRESSID;
  }
  WanLink* link = LinkOfDevice(a, Get(b, R::ulDeviceID));
  if (!link) {
    DebugPrint(DBG_ERROR, a, nullptr, "  Invalid DeviceId");
    return NDIS_STATUS_TAPI_NODRIVER;
  }
  PUCHAR s = Structure(b, length, R::LineAddressCaps);
  Put(s, C::ulNeededSize, C::kSize);
  Put(s, C::ulUsedSize, C::kSize);
  Put(s, C::ulLineDeviceID, Get(b, R::ulDeviceID));
  Put(s, C::ulDevSpecificSize, 0);
  Put(s, C::ulDevSpecificOffset, 0);
  Put(s, C::ulAddressSharing, 1);
  Put(s, C::ulAddressStates, link->AddressStatesSupported);
  Put(s, C::ulCallInfoStates, link->CallInfoStatesSupported);
  for (ULONG f : {C::ulCallerIDFlags, C::ulCalledIDFlags, C::ulConnectedIDFlags, C::ulRedirectionIDFlags,
                  C::ulRedirectingIDFlags})
    Put(s, f, LINECALLPARTYID_BLOCKED | LINECALLPARTYID_ADDRESS | LINECALLPARTYID_UNAVAIL);
  Put(s, C::ulCallStates, link->CallStatesSupported);
  Put(s, C::ulDialToneModes, 0);
  Put(s, C::ulBusyModes, 8);
  Put(s, C::ulSpecialInfo, 0);
  Put(s, C::ulDisconnectModes, 0xFE7);
  Put(s, C::ulMaxNumActiveCalls, 1);
  for (ULONG f : {C::ulMaxNumOnHoldCalls, C::ulMaxNumOnHoldPendingCalls, C::ulMaxNumConference, C::ulMaxNumTransConf})
    Put(s, f, 0);
  Put(s, C::ulAddrCapFlags, 0x20);
  Put(s, C::ulCallFeatures, 0x004000D5);
  // Clears the fixed part from ulRemoveFromConfCaps to its end in one go, so what the caller left
  // in the buffer is not taken for capabilities. A field in that range that needs a value must be
  // set after this line.
  NdisZeroMemory(s + C::ulRemoveFromConfCaps, C::kSize - C::ulRemoveFromConfCaps);
  TapiAppendVarPart(s, link->Address, static_cast<ULONG>(std::strlen(link->Address)), s + C::ulAddressSize, FALSE);
  return NDIS_STATUS_SUCCESS;
}

// Maps an address text to an address ID. The text itself is not compared: with one address per
// line the answer is 0 for each request that passes the tests.
NDIS_STATUS GetAddressId(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  namespace R = NDIS_TAPI_GET_ADDRESS_ID;
  WanLink* link = LinkOfRequest(a, b, R::hdLine, "TapiGetAddressID");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  if (Get(b, R::ulAddressMode) != LINEADDRESSMODE_DIALABLEADDR) {
    DebugPrint(DBG_ERROR, a, link, "Invalid Addressmode!");
    return NDIS_STATUS_FAILURE;
  }
  if (Get(b, R::ulAddressSize) >= 20) {
    DebugPrint(DBG_ERROR, a, link, "Not enough room set aside for this address string");
    return NDIS_STATUS_TAPI_RESOURCEUNAVAIL;
  }
  Put(b, R::ulAddressID, 0);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetAddressStatus(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace R = NDIS_TAPI_GET_ADDRESS_STATUS;
  namespace S = LINE_ADDRESS_STATUS;
  WanLink* link = LinkOfRequest(a, b, R::hdLine, "TapiGetAddressStatus");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  if (Get(b, R::ulAddressID) != 0) {
    DebugPrint(DBG_ERROR, a, link, "Invalid Address-ID");
    return NDIS_STATUS_TAPI_INVALADDRESSID;
  }
  PUCHAR s = Structure(b, length, R::LineAddressStatus);
  // Idle is the only state counted as free. A call that is already disconnected still counts as in
  // use until the call state goes back to idle.
  bool idle = link->CallState == LINECALLSTATE_IDLE;
  Put(s, S::ulNeededSize, S::kSize);
  Put(s, S::ulUsedSize, S::kSize);
  Put(s, S::ulNumInUse, idle ? 0 : 1);
  Put(s, S::ulNumActiveCalls, idle ? 0 : 1);
  Put(s, S::ulAddressFeatures, idle ? 2 : 0);
  Put(s, S::ulNumRingsNoAnswer, 999);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetLineDevStatus(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace R = NDIS_TAPI_GET_LINE_DEV_STATUS;
  namespace S = LINE_DEV_STATUS;
  WanLink* link = LinkOfRequest(a, b, R::hdLine, "TapiGetLineDevStatus");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  PUCHAR s = Structure(b, length, R::LineDevStatus);
  bool idle = link->CallState == LINECALLSTATE_IDLE;
  Put(s, S::ulNeededSize, S::kSize);
  Put(s, S::ulUsedSize, S::kSize);
  Put(s, S::ulNumOpens, link->CallState == LINECALLSTATE_CONNECTED ? 1 : 0);
  Put(s, S::ulOpenMediaModes, link->MediaModes);
  Put(s, S::ulNumActiveCalls, idle ? 0 : 1);
  Put(s, S::ulLineFeatures, idle ? 8 : 0);
  // LineDeviceState holds the state last stored by TapiLineDevStateHandler, so the ring mode falls
  // back to 0 with the next line event and not through a step of its own.
  Put(s, S::ulRingMode, (link->LineDeviceState & LINEDEVSTATE_RINGING) ? 1 : 0);
  Put(s, S::ulSignalLevel, 0xFFFF);
  Put(s, S::ulBatteryLevel, 0xFFFF);
  Put(s, S::ulRoamMode, 2);
  Put(s, S::ulDevStatusFlags, 5);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetExtensionId(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  namespace R = NDIS_TAPI_GET_EXTENSION_ID;
  DebugPrint(DBG_INFO, a, nullptr, "TapiGetExtensionID DeviceID=%d", Get(b, R::ulDeviceID));
  if (!LinkOfDevice(a, Get(b, R::ulDeviceID))) {
    DebugPrint(DBG_ERROR, a, nullptr, "Invalid DeviceID!");
    return NDIS_STATUS_TAPI_NODRIVER;
  }
  // An all-zero extension ID is TAPI's way of saying that the provider has no device-specific
  // extensions.
  NdisZeroMemory(b + R::LineExtensionID, kLineExtensionIdSize);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NegotiateExtVersion(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  namespace R = NDIS_TAPI_NEGOTIATE_EXT_VERSION;
  // The requested range must contain kExtVersion. Low 0x00010000 with high 0x00030000 is accepted;
  // high 0x0001FFFF is too low and is refused. Zero for both is let through with a warning and
  // receives the same version.
  ULONG low = Get(b, R::ulLowVersion), high = Get(b, R::ulHighVersion);
  DebugPrint(DBG_INFO, a, nullptr, "TapiNegotiateExtVersion Low=$%X High=$%X", low, high);
  if (low == 0 && high == 0) {
    DebugPrint(DBG_WARNING, a, nullptr, "LowVersion=0 and HighVersion=0");
  } else if (low > kExtVersion || high < kExtVersion) {
    DebugPrint(DBG_ERROR, a, nullptr, "Incompatible ExtVersion");
    return NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION;
  }
  Put(b, R::ulExtVersion, kExtVersion);
  DebugPrint(DBG_INFO, a, nullptr, "Returning ExtVersion=$%X", kExtVersion);
  return NDIS_STATUS_SUCCESS;
}

// Only the line handle is tested. The selected version is not stored, as a single version can be
// negotiated.
NDIS_STATUS SelectExtVersion(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  if (!LinkOfRequest(a, b, NDIS_TAPI_SELECT_EXT_VERSION::hdLine, "TapiSelectExtVersion", "Invalid Line-Handle"))
    return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  return NDIS_STATUS_SUCCESS;
}

// The two media-detection requests (hdLine and ulMediaModes at the same
// places) store the modes to detect; they answer a bad handle differently.
NDIS_STATUS StoreMediaDetection(MiniportAdapter* a, const UCHAR* b, const char* request, bool lineRequest) {
  namespace R = NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION;
  // One set of offsets reads both records, so the build must stop if their layouts ever drift
  // apart.
  static_assert(R::hdLine == NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION::hdLine &&
                R::ulMediaModes == NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION::ulMediaModes);
  DebugPrint(DBG_INFO, a, nullptr, "%s MediaModes=$%X", request, Get(b, R::ulMediaModes));
  WanLink* link = LinkOfRequest(a, b, R::hdLine, request, lineRequest ? "Invalid Link" : "Invalid Call-Handle");
  if (!link) return lineRequest ? NDIS_STATUS_TAPI_INVALLINEHANDLE : NDIS_STATUS_TAPI_INVALCALLHANDLE;
  // SetMediaMode later accepts a mode only if it shares a bit with this mask.
  link->MediaModesToDetect = Get(b, R::ulMediaModes);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetDefaultMediaDetection(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  return StoreMediaDetection(a, b, "TapiSetDefaultMediaDetection", true);
}

NDIS_STATUS ConditionalMediaDetection(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  return StoreMediaDetection(a, b, "TapiConditionalMediaDetection", false);
}

NDIS_STATUS SetStatusMessages(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  namespace R = NDIS_TAPI_SET_STATUS_MESSAGES;
  ULONG lineStates = Get(b, R::ulLineStates), addressStates = Get(b, R::ulAddressStates);
  DebugPrint(DBG_INFO, a, nullptr, "TapiSetStatusMessages LineStates=$%X AddressStates=$%X", lineStates, addressStates);
  WanLink* link = LinkOfRequest(a, b, R::hdLine, "TapiSetStatusMessages");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  // Both masks are tested before either is stored, so a refused request leaves the previous event
  // selection whole. Asking for one unsupported bit is enough to be refused.
  if (lineStates & ~link->LineStatesSupported) {
    DebugPrint(DBG_ERROR, a, link, "Invalid Line States");
    return NDIS_STATUS_TAPI_INVALLINESTATE;
  }
  if (addressStates & ~link->AddressStatesSupported) {
    DebugPrint(DBG_ERROR, a, link, "Invalid Address States");
    return NDIS_STATUS_TAPI_INVALADDRESSSTATE;
  }
  // These masks are the filter in front of TAPI: TapiLineDevStateHandler still records a state
  // that is not enabled here, but sends no line event for it.
  link->LineStatesEnabled = lineStates;
  link->AddressStatesEnabled = addressStates;
  return NDIS_STATUS_SUCCESS;
}

// The line of a device-configuration request (its device ID and device
// class at the same places in both records), or the request's error.
NDIS_STATUS DevConfigLink(MiniportAdapter* a, const UCHAR* b, ULONG length, const char* request,
                          const char* classError, WanLink** link) {
  namespace R = NDIS_TAPI_GET_DEV_CONFIG;
  // DevConfigLink reads Get and Set requests through the Get offsets, which holds only while these
  // three fields lie at the same places.
  static_assert(R::ulDeviceID == NDIS_TAPI_SET_DEV_CONFIG::ulDeviceID &&
                R::ulDeviceClassSize == NDIS_TAPI_SET_DEV_CONFIG::ulDeviceClassSize &&
                R::ulDeviceClassOffset == NDIS_TAPI_SET_DEV_CONFIG::ulDeviceClassOffset);
  char cls[16];
  bool inside = DeviceClass(b, length, R::ulDeviceClassSize, R::ulDeviceClassOffset, cls, sizeof cls);
  DebugPrint(DBG_INFO, a, nullptr, "%s DeviceID=%d Class=%s", request, Get(b, R::ulDeviceID), cls);
  // The class is judged before the device ID, so a request wrong in both gets the class error.
  // `*link` is not written on this path; the callers start it at null.
  if (!inside || !IsNdisOrLineClass(cls)) {
    DebugPrint(DBG_ERROR, a, nullptr, classError);
    return NDIS_STATUS_TAPI_INVALDEVICECLASS;
  }
  *link = LinkOfDevice(a, Get(b, R::ulDeviceID));
  if (!*link) {
    DebugPrint(DBG_ERROR, a, nullptr, "Invalid DeviceID");
    return NDIS_STATUS_TAPI_NODRIVER;
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetDevConfig(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace R = NDIS_TAPI_GET_DEV_CONFIG;
  WanLink* link = nullptr;
  // The short form works because NDIS_STATUS_SUCCESS is zero: a nonzero status is an error and
  // goes straight back.
  if (NDIS_STATUS s = DevConfigLink(a, b, length, "TapiGetDeviceConfig", "Invalid DeviceClass!", &link)) return s;
  PUCHAR s = Structure(b, length, R::DeviceConfig);
  // The needed size is set before the room is tested, so a caller with a short buffer learns what
  // to allocate. That case answers success with just the header marked as used, and the caller is
  // expected to ask again.
  Put(s, VAR_STRING::ulNeededSize, kDevConfigUsed);
  if (length < R::DeviceConfig + kDevConfigUsed) {
    DebugPrint(DBG_WARNING, a, link, "TotalSize=%d too small! ", Get(s, VAR_STRING::ulTotalSize));
    Put(s, VAR_STRING::ulUsedSize, VAR_STRING::kSize);
    return NDIS_STATUS_SUCCESS;
  }
  Put(s, VAR_STRING::ulUsedSize, kDevConfigUsed);
  Put(s, VAR_STRING::ulStringFormat, STRINGFORMAT_BINARY);
  Put(s, VAR_STRING::ulStringSize, sizeof(DevConfig));
  Put(s, VAR_STRING::ulStringOffset, VAR_STRING::kSize);
  // The block is packed as the String octets followed by a 32-bit Flags. SetDevConfig reads the
  // same layout, so a block read here can be written back unchanged.
  NdisMoveMemory(s + VAR_STRING::kSize, link->DEV_CONFIG.String, sizeof link->DEV_CONFIG.String);
  Put(s, VAR_STRING::kSize + sizeof link->DEV_CONFIG.String, link->DEV_CONFIG.Flags);
  char text[sizeof link->DEV_CONFIG.String + 1];
  StrNCpy(text, link->DEV_CONFIG.String, sizeof link->DEV_CONFIG.String);
  DebugPrint(DBG_INFO, a, link, "DevConfigParams Flags=$%8X   String=>%s<   sizeof(DEV_CONFIG)=%d",
             link->DEV_CONFIG.Flags, text, static_cast<ULONG>(sizeof(DevConfig)));
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetDevConfig(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG needed) {
  namespace R = NDIS_TAPI_SET_DEV_CONFIG;
  WanLink* link = nullptr;
  if (NDIS_STATUS s = DevConfigLink(a, b, length, "TapiSetDevConfig", "Invalid Device Class", &link)) return s;
  // Only a block of exactly this size is taken. The announced size is the caller's word, which is
  // why the buffer length is tested separately below.
  if (Get(b, R::ulDeviceConfigSize) != sizeof(DevConfig)) {
    DebugPrint(DBG_ERROR, a, link, "Invalid value for >DeviceConfigSize<");
    return NDIS_STATUS_TAPI_INVALPARAM;
  }
  // The block it announces must be in the buffer.
  if (length < R::DeviceConfig + sizeof(DevConfig)) {
    *needed = R::DeviceConfig + sizeof(DevConfig);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  NdisMoveMemory(link->DEV_CONFIG.String, b + R::DeviceConfig, sizeof link->DEV_CONFIG.String);
  link->DEV_CONFIG.Flags = Get(b, R::DeviceConfig + sizeof link->DEV_CONFIG.String);
  return NDIS_STATUS_SUCCESS;
}

// ---- calls ----

NDIS_STATUS InvalidCallState(MiniportAdapter* a, WanLink* link) {
  DebugPrint(DBG_ERROR, a, link, "Invalid Callstate ($%X) for this operation", link->CallState);
  return NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
}

// Accepting changes the call state and reports it to TAPI; no CAPI message goes out here. The
// caller's side hears of it only through Answer or a drop.
NDIS_STATUS Accept(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  WanLink* link = CallOf(a, b, NDIS_TAPI_CALL_UUI::hdCall, "TapiAccept");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  if (link->CallState != LINECALLSTATE_OFFERING) return InvalidCallState(a, link);
  TapiCallStateHandler(a, link, LINECALLSTATE_ACCEPTED, 0);
  return NDIS_STATUS_SUCCESS;
}

// Takes an incoming call by sending CONNECT_RESP with the chosen B channel protocol. The call
// state stays at accepted here; it becomes connected through TapiLineDevStateHandler once the
// connection is reported.
NDIS_STATUS Answer(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  WanLink* link = CallOf(a, b, NDIS_TAPI_CALL_UUI::hdCall, "TapiAnswer");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  // An offered call may be answered without a separate accept. It is taken through the accepted
  // state first, so TAPI sees the usual sequence and one test covers both ways in.
  if (link->CallState == LINECALLSTATE_OFFERING) TapiCallStateHandler(a, link, LINECALLSTATE_ACCEPTED, 0);
  // Answered stops a second CONNECT_RESP for the same call, and without a PLCI there is no CAPI
  // connection to respond to.
  if (link->CallState != LINECALLSTATE_ACCEPTED || link->Answered || !link->Plci) return InvalidCallState(a, link);
  link->MlpMode = FALSE;
  NdisAcquireSpinLock(&link->OutstandingPacketsLock);
  // The count of unconfirmed data requests belongs to the previous call. It is guarded by its lock
  // wherever it is reset here and in MakeCall.
  link->OutstandingDataB3Req = 0;
  NdisReleaseSpinLock(&link->OutstandingPacketsLock);
  link->ChargingUnits = 0;
  // The line's asynchronous setting outranks its configured protocol: 0xFFFF selects set 4,
  // another nonzero value set 3, and 0 falls back to BChannelProtocol.
  USHORT set = link->AsyncMode == 0xFFFF ? 4 : link->AsyncMode ? 3 : link->BChannelProtocol;
  PUCHAR m = DialupMessage(a, link, capi::kConnect, capi::kResp);
  CapiPutDword(m, link->Plci);
  // The reject field of CONNECT_RESP: 0 accepts the call. The fields that follow must keep CAPI's
  // order, and the two zero bytes at the end are empty structures, not padding.
  CapiPutWord(m, 0);
  BuildRasBProtocol(a, link, m, set, a->LinesPerController, TRUE);
  CapiPutStruct(m, link->OwnNumber, -1, TRUE);
  CapiPutStruct(m, link->OwnSubaddress, -1, TRUE);
  CapiPutByte(m, 0);
  CapiPutByte(m, 0);
  DialupSend(a, link);
  // Set after the message is handed over and cleared by MakeCall for the next outgoing call.
  link->Answered = TRUE;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Drop(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  WanLink* link = CallOf(a, b, NDIS_TAPI_CALL_UUI::hdCall, "TapiDrop");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  // How a call ends depends on its state, and DropCall decides that; its status is the answer to
  // TAPI.
  return DropCall(a, link);
}

NDIS_STATUS CloseCall(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  WanLink* link = CallOf(a, b, NDIS_TAPI_HANDLE_ONLY::hdCall, "TapiCloseCall");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  // A call that is still up goes when its handle is closed.
  return DropCall(a, link);
}

// The handle is still tested, so TAPI can tell a bad handle from an operation this provider does
// not offer.
NDIS_STATUS SecureCall(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  if (!CallOf(a, b, NDIS_TAPI_HANDLE_ONLY::hdCall, "TapiSecureCall")) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  return NDIS_STATUS_TAPI_OPERATIONUNAVAIL;
}

NDIS_STATUS SetAppSpecific(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  WanLink* link = CallOf(a, b, NDIS_TAPI_SET_APP_SPECIFIC::hdCall, "TapiSetAppSpecific");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  link->AppSpecific = Get(b, NDIS_TAPI_SET_APP_SPECIFIC::ulAppSpecific);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS SetMediaMode(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  WanLink* link = CallOf(a, b, NDIS_TAPI_SET_MEDIA_MODE::hdCall, "TapiSetMediaMode");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  ULONG mode = Get(b, NDIS_TAPI_SET_MEDIA_MODE::ulMediaMode);
  // One shared bit is enough, and then the whole value is stored: with 0x10 to detect, a mode of
  // 0x14 passes and is kept as 0x14. A mode of 0 shares no bit and is refused.
  if (!(mode & link->MediaModesToDetect)) {
    DebugPrint(DBG_ERROR, a, link, "unsupported MediaMode $%X", mode);
    return NDIS_STATUS_TAPI_INVALPARAM;
  }
  // This value goes out as the third parameter of each LINE_CALLSTATE event and is returned by
  // GetCallInfo.
  link->MediaMode = mode;
  return NDIS_STATUS_SUCCESS;
}

// Checks the requested parameters of a connected call and stores none of them; success means only
// that the values are acceptable.
NDIS_STATUS SetCallParams(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  namespace R = NDIS_TAPI_SET_CALL_PARAMS;
  WanLink* link = CallOf(a, b, R::hdCall, "TapiSetCallParams");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  if (link->CallState != LINECALLSTATE_CONNECTED) {
    DebugPrint(DBG_ERROR, a, link, "Invalid CallState $%08X", link->CallState);
    return NDIS_STATUS_TAPI_INVALCALLSTATE;
  }
  ULONG minRate = Get(b, R::ulMinRate), maxRate = Get(b, R::ulMaxRate);
  // All ones is refused for either rate, and the range may not be upside down. Equal rates, such
  // as 64000 for both, are accepted.
  if (minRate == 0xFFFFFFFF || maxRate == 0xFFFFFFFF || maxRate < minRate) {
    DebugPrint(DBG_ERROR, a, link, "unsupported Min/Max Rate Values");
    return NDIS_STATUS_TAPI_INVALPARAM;
  }
  if (!(Get(b, R::ulBearerMode) & link->BearerModes)) {
    DebugPrint(DBG_ERROR, a, link, "unsupported BearerMode");
    return NDIS_STATUS_TAPI_INVALPARAM;
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS GetCallAddressId(MiniportAdapter* a, PUCHAR b, ULONG, PULONG) {
  if (!CallOf(a, b, NDIS_TAPI_GET_CALL_ADDRESS_ID::hdCall, "TapiGetCallAddressID"))
    return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  Put(b, NDIS_TAPI_GET_CALL_ADDRESS_ID::ulAddressID, 0);
  return NDIS_STATUS_SUCCESS;
}

// Reports the state together with what TAPI may do in it. Features are set for offering (accept,
// answer) and connected (drop); in the other states, accepted among them, they stay 0.
NDIS_STATUS GetCallStatus(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace S = LINE_CALL_STATUS;
  WanLink* link = CallOf(a, b, NDIS_TAPI_GET_CALL_STATUS::hdCall, "TapiGetCallStatus");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  PUCHAR s = Structure(b, length, NDIS_TAPI_GET_CALL_STATUS::LineCallStatus);
  // The mode qualifies the state and is 0 unless the switch sets it; for a disconnected call it is
  // the stored reason of the disconnect.
  ULONG features = 0, mode = 0;
  switch (link->CallState) {
    case LINECALLSTATE_OFFERING: features = LINECALLFEATURE_ACCEPT | LINECALLFEATURE_ANSWER; break;
    case LINECALLSTATE_DIALTONE:
    case LINECALLSTATE_BUSY: mode = 1; break;
    case LINECALLSTATE_CONNECTED: features = LINECALLFEATURE_DROP; break;
    case LINECALLSTATE_DISCONNECTED: mode = link->DisconnectMode; break;
    default: break;
  }
  Put(s, S::ulNeededSize, S::kSize);
  Put(s, S::ulUsedSize, S::kSize);
  Put(s, S::ulCallState, link->CallState);
  Put(s, S::ulCallStateMode, mode);
  Put(s, S::ulCallPrivilege, LINECALLPRIVILEGE_OWNER);
  Put(s, S::ulCallFeatures, features);
  return NDIS_STATUS_SUCCESS;
}

// A text of LINE_CALL_INFO at ulUsedSize, when it has two characters or more.
void AppendIdText(MiniportAdapter* a, WanLink* link, PUCHAR s, const char* text, ULONG length, ULONG sizeField,
                  const char* what) {
  if (length < 2) return;
  // The added 1 takes the NUL along. A text that finds no room is left out with a warning, not an
  // error, so the request still succeeds with the rest of the information.
  if (!TapiAppendVarPart(s, text, length + 1, s + sizeField, FALSE))
    DebugPrint(DBG_WARNING, a, link, "LineCallInfo structure to small for %s TotalSize=%d  needed=%d", what,
               Get(s, LINE_CALL_INFO::ulTotalSize), Get(s, LINE_CALL_INFO::ulNeededSize));
}

// Fills the fixed part, then appends the party texts and the charging element one behind the
// other. Each append starts at the ulUsedSize its predecessor left, so none may be moved before
// the sizes are set.
NDIS_STATUS GetCallInfo(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace I = LINE_CALL_INFO;
  WanLink* link = CallOf(a, b, NDIS_TAPI_GET_CALL_INFO::hdCall, "TapiGetCallInfo");
  if (!link) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
  PUCHAR s = Structure(b, length, NDIS_TAPI_GET_CALL_INFO::LineCallInfo);
  Put(s, I::ulNeededSize, I::kSize);
  Put(s, I::ulUsedSize, I::kSize);
  Put(s, I::hLine, link->Handle);
  Put(s, I::ulLineDeviceID, DeviceIdOf(a, link));
  Put(s, I::ulAddressID, 0);
  Put(s, I::ulBearerMode, link->BearerModes);
  Put(s, I::ulRate, link->Speed);
  Put(s, I::ulMediaMode, link->MediaMode);
  Put(s, I::ulAppSpecific, link->AppSpecific);
  Put(s, I::ulCallID, link->Ncci);
  Put(s, I::ulCallParamFlags, 3);
  Put(s, I::ulCallStates, link->CallStatesEnabled);
  Put(s, I::ulOrigin, 1);
  Put(s, I::ulReason, 1);
  Put(s, I::ulNumOwners, 1);
  Put(s, I::ulTrunk, 0xFFFFFFFF);
  // The five parties start as unavailable. The blocks below raise the flags of a party only if its
  // number structure is not empty, octet 0 being the length.
  for (ULONG f : {I::ulCallerIDFlags, I::ulCalledIDFlags, I::ulConnectedIDFlags, I::ulRedirectionIDFlags,
                  I::ulRedirectingIDFlags})
    Put(s, f, LINECALLPARTYID_UNAVAIL);
  char text[72];
  if (link->CallerNumber[0]) {
    Put(s, I::ulCallerIDFlags, PresentationFlags(link->CallerNumber));
    ULONG n = PartyText(a, link->CallerNumber, link->CallerSubaddress, true, text, sizeof text);
    AppendIdText(a, link, s, text, n, I::ulCallerIDSize, "CallerID");
  }
  if (link->CalledNumber[0]) {
    // A called party number has no presentation octet in CAPI, so its flag is fixed and the text
    // is made without looking for one. The caller's and the connected number go through
    // PresentationFlags.
    Put(s, I::ulCalledIDFlags, LINECALLPARTYID_ADDRESS);
    ULONG n = PartyText(a, link->CalledNumber, link->CalledSubaddress, false, text, sizeof text);
    AppendIdText(a, link, s, text, n, I::ulCalledIDSize, "CalledID");
  }
  if (link->ConnectedNumber[0]) {
    Put(s, I::ulConnectedIDFlags, PresentationFlags(link->ConnectedNumber));
    ULONG n = PartyText(a, link->ConnectedNumber, link->ConnectedSubaddress, true, text, sizeof text);
    AppendIdText(a, link, s, text, n, I::ulConnectedIDSize, "ConnectedID");
  }
  if (link->ChargingUnits) {
    DebugPrint(DBG_INFO, a, link, "Add charging Info");
    // The charging element is placed by hand behind the texts, so the sizes are read again here;
    // the appends above may have moved them.
    ULONG used = Get(s, I::ulUsedSize), total = Get(s, I::ulTotalSize);
    UCHAR element[32];
    ULONG n = BuildAocElement(element, sizeof element, 34, link->ChargingUnits,
                              link->CallState == LINECALLSTATE_CONNECTED ? 0 : 1);
    // The needed size grows even when the element does not fit, which tells the caller how much to
    // offer next time.
    Put(s, I::ulNeededSize, Get(s, I::ulNeededSize) + n);
    // `used <= total` comes first so that the subtraction cannot wrap. With used 300, total 310
    // and an element of 20 octets, 10 remain and nothing is copied.
    if (n && used <= total && n <= total - used) {
      NdisMoveMemory(s + used, element, n);
      Put(s, I::ulChargingInfoSize, n);
      Put(s, I::ulChargingInfoOffset, used);
      Put(s, I::ulUsedSize, used + n);
      DebugPrint(DBG_INFO, a, link, "added %d Bytes Charging Info", n);
    }
  }
  return NDIS_STATUS_SUCCESS;
}

// Gives the identifier of a line or call in the terms of a device class: the TAPI device ID for
// "tapi/line", the link context for "ndis". Class and selection are settled first, so the answer
// is built in one place at the end.
NDIS_STATUS GetId(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace R = NDIS_TAPI_GET_ID;
  char cls[20];
  bool inside = DeviceClass(b, length, R::ulDeviceClassSize, R::ulDeviceClassOffset, cls, sizeof cls);
  ULONG select = Get(b, R::ulSelect);
  DebugPrint(DBG_INFO, a, nullptr, "TapiGetID Select=%d DeviceClass=%s", select, cls);
  enum { kLine, kNdis, kVendor } which;
  // A class text that lies outside the buffer is empty, and `inside` keeps it from matching; it
  // ends as an invalid class.
  if (inside && StrICmp(cls, "tapi/line") == 0)
    which = kLine;
  else if (inside && StrICmp(cls, "ndis") == 0)
    which = kNdis;
  else if (inside && StrICmp(cls, "vendor-specific") == 0)
    which = kVendor;
  else {
    DebugPrint(DBG_ERROR, a, nullptr, "Invalid DeviceClass");
    return NDIS_STATUS_TAPI_INVALDEVICECLASS;
  }
  WanLink* link = nullptr;
  switch (select) {
    case LINECALLSELECT_LINE:
      if (!(link = LinkFromHandle(a, Get(b, R::hdLine)))) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
      break;
    case LINECALLSELECT_ADDRESS:
      if (!(link = LinkFromHandle(a, Get(b, R::hdLine)))) return NDIS_STATUS_TAPI_INVALLINEHANDLE;
      // Selecting by address works like selecting by line, with the added demand that the address
      // is 0, the only one.
      if (Get(b, R::ulAddressID) != 0) return NDIS_STATUS_TAPI_INVALADDRESSID;
      break;
    case LINECALLSELECT_CALL:
      if (!(link = LinkFromHandle(a, Get(b, R::hdCall)))) return NDIS_STATUS_TAPI_INVALCALLHANDLE;
      // Not a pure query: asking for the ndis ID of a call also brings the WAN link up, and it
      // does so before LinkContext is read for the answer. Selecting by line or address has no
      // such effect.
      if (which == kNdis) {
        DebugPrint(DBG_INFO, a, link, "Call LinkLineUp");
        LinkLineUp(link);
      }
      break;
    default:
      DebugPrint(DBG_ERROR, a, nullptr, "ulSelect=%d invalid", select);
      return NDIS_STATUS_FAILURE;
  }
  // The vendor-specific class is accepted, but the request's DeviceID structure is left as it
  // came.
  if (which == kVendor) return NDIS_STATUS_SUCCESS;
  PUCHAR s = Structure(b, length, R::DeviceID);
  ULONG total = Get(s, VAR_STRING::ulTotalSize);
  // A line ID takes 4 octets. An ndis ID takes 10: 4 of link context, 4 of "isdn" and 2 zero
  // octets behind them.
  ULONG needed = which == kLine ? VAR_STRING::kSize + 4 : VAR_STRING::kSize + 10;
  Put(s, VAR_STRING::ulNeededSize, needed);
  Put(s, VAR_STRING::ulUsedSize, VAR_STRING::kSize);
  // `total` has already been cut to the real buffer by Structure. Too little room is answered with
  // success and the needed size, as in GetDevConfig.
  if (total < needed) {
    DebugPrint(DBG_WARNING, a, link, which == kLine ? "Select TAPI_DEVICE_ID: buffer to small max=%d needed=%d"
                                                    : "Select NDIS_DEVICECLASS_ID: buffer to small max=%d needed=%d",
               total, needed);
    return NDIS_STATUS_SUCCESS;
  }
  Put(s, VAR_STRING::ulUsedSize, needed);
  Put(s, VAR_STRING::ulStringFormat, STRINGFORMAT_BINARY);
  Put(s, VAR_STRING::ulStringSize, needed - VAR_STRING::kSize);
  Put(s, VAR_STRING::ulStringOffset, VAR_STRING::kSize);
  PUCHAR id = s + VAR_STRING::kSize;
  if (which == kLine) {
    Put(id, 0, DeviceIdOf(a, link));
  } else {
    Put(id, 0, HandleToUlong(link->LinkContext));
    NdisMoveMemory(id + 4, "isdn", 4);
    capi::PutU16(id + 8, 0);
  }
  return NDIS_STATUS_SUCCESS;
}

// ---- dialling ----
// The digits a party number text gives its number and its subaddress.
void CountDigits(const MiniportAdapter* a, const char* text, ULONG* number, ULONG* subaddress) {
  *number = *subaddress = 0;
  // Only the first separator switches to the subaddress; a later one is counted as a subaddress
  // character. Before it, blanks and the letters P and T do not count. With '|' as separator, "T0
  // 123|45" gives 4 and 2.
  bool sub = false;
  for (const char* p = text; *p; ++p) {
    if (!sub && *p == a->SubaddressSeparator) {
      sub = true;
      continue;
    }
    if (sub) {
      ++*subaddress;
    } else if (*p != 'p' && *p != 'P' && *p != 't' && *p != 'T' && *p != ' ') {
      ++*number;
    }
  }
}

// Starts an outgoing call. The request is judged completely before the line is touched, so a
// refused one leaves the line as it was; after that the call is reported as dialing, its record is
// reset and CONNECT_REQ is sent.
NDIS_STATUS MakeCall(MiniportAdapter* a, PUCHAR b, ULONG length, PULONG) {
  namespace R = NDIS_TAPI_MAKE_CALL;
  WanLink* link = LinkFromHandle(a, Get(b, R::hdLine));
  DebugPrint(DBG_INFO, a, link, "TapiMakeCall hdLine=$%X htCall=$%X", Get(b, R::hdLine), Get(b, R::htCall));
  if (!a->CardReady) {
    DebugPrint(DBG_ERROR, a, nullptr, "adapter not yet ready...");
    return NDIS_STATUS_TAPI_RESOURCEUNAVAIL;
  }
  if (a->ResetState != kResetRunning) {
    DebugPrint(DBG_ERROR, a, nullptr, "Reseting adapter...");
    return NDIS_STATUS_TAPI_INUSE;
  }
  if (!link) {
    DebugPrint(DBG_ERROR, a, nullptr, "Invalid Link");
    return NDIS_STATUS_TAPI_INVALLINEHANDLE;
  }
  // The TAPI state alone is not enough: Close sets it to idle while the old call may still wait
  // for its DISCONNECT_IND or for a CONNECT_CONF. Dialling then would mix two CAPI connections in
  // one record.
  if (link->CallState != LINECALLSTATE_IDLE || link->Plci || link->AwaitingConnectConf) {
    DebugPrint(DBG_ERROR, a, link, "Line not Idle");
    return NDIS_STATUS_TAPI_INUSE;
  }
  // The dial string, inside the buffer and cut at a NUL.
  ULONG size = Get(b, R::ulDestAddressSize), offset = Get(b, R::ulDestAddressOffset);
  // A text outside the buffer is treated as empty and ends in the size 0 answer below. As in
  // DeviceClass, the offset is tested first so that the subtraction cannot wrap.
  if (offset > length || size > length - offset) size = 0;
  ULONG n = 0;
  while (n < size && b[offset + n]) ++n;
  DialString dial{};
  ULONG numberDigits = 0, subaddressDigits = 0;
  if (n == 0) {
    DebugPrint(DBG_ERROR, a, link, "Dial String has size 0 !!!");
    return NDIS_STATUS_TAPI_INVALCALLPARAMS;
  }
  // Suffixes of the dial string can override the line's protocol and channel count for this call
  // alone; the link's own settings are only read.
  if (!ParseDialString(reinterpret_cast<const char*>(b + offset), n, link->BChannelProtocol, a->LinesPerController,
                       &dial)) {
    DebugPrint(DBG_ERROR, a, link, "Dial String too long (%d)", n);
    return NDIS_STATUS_TAPI_INVALCALLPARAMS;
  }
  // A number that does not fit the party-number structures is not dialled cut.
  CountDigits(a, dial.Number, &numberDigits, &subaddressDigits);
  // At most 30 number digits and 29 subaddress digits are dialled; a longer number is refused,
  // since a shortened one could reach somebody else.
  if (numberDigits > 30 || subaddressDigits > 29) {
    DebugPrint(DBG_ERROR, a, link, "Dial String >%s< does not fit", dial.Number);
    return NDIS_STATUS_TAPI_INVALCALLPARAMS;
  }
  // TAPI's call handle must be stored before the state change, because the dialing event carries
  // link->htCall.
  link->htCall = Get(b, R::htCall);
  Put(b, R::hdCall, link->Handle);
  TapiCallStateHandler(a, link, LINECALLSTATE_DIALING, 0);
  if (dial.ProtocolSet == 2) DebugPrint(DBG_INFO, a, link, "using X75 MLP (%d Channels)", dial.Channels);
  DebugPrint(DBG_INFO, a, link, "Dialing >%s< len=%d  Prot=%d", dial.Number, static_cast<ULONG>(std::strlen(dial.Number)),
             dial.ProtocolSet);
  NumberToStructs(a, dial.Number, 0x80, 0, link->CalledNumber, link->CalledSubaddress);
  // On an outgoing call this line is the caller, so its own number is kept where GetCallInfo looks
  // for the caller. The connected number is emptied, or the last call's would be shown.
  NdisMoveMemory(link->CallerNumber, link->OwnNumber, sizeof link->CallerNumber);
  NdisMoveMemory(link->CallerSubaddress, link->OwnSubaddress, sizeof link->CallerSubaddress);
  link->ConnectedNumber[0] = link->ConnectedSubaddress[0] = 0;

  PUCHAR m = DialupMessage(a, link, capi::kConnect, capi::kReq);
  // CAPI repeats the message number in CONNECT_CONF, and until then the call has no PLCI, so this
  // number ties the confirmation to the line.
  link->ConnectReqNumber = capi::GetU16(m + capi::kOffsetMessageNumber);
  CapiPutDword(m, link->Controller);
  CapiPutWord(m, 2);
  CapiPutStruct(m, link->CalledNumber, -1, TRUE);
  CapiPutStruct(m, link->OwnNumber, -1, TRUE);
  CapiPutStruct(m, link->CalledSubaddress, -1, TRUE);
  CapiPutStruct(m, link->OwnSubaddress, -1, TRUE);
  BuildRasBProtocol(a, link, m, dial.ProtocolSet, dial.Channels, FALSE);
  // CONNECT_REQ has a fixed field order. A structure that is not used still takes its one length
  // byte of 0; leaving it out would shift the fields behind it.
  CapiPutByte(m, 0);  // BC
  CapiPutByte(m, 0);  // LLC
  CapiPutByte(m, 0);  // HLC
  if (dial.HasBChannelInfo) {
    // Additional info holds the B channel information and three empty structures. For a
    // BChannelInfo of 0x0100 the octets are 06 02 00 01 00 00 00: outer length 6, inner length 2,
    // the word with its low octet first, then the three zeros.
    ULONG info = CapiBeginStruct(m);
    ULONG channel = CapiBeginStruct(m);
    CapiPutWord(m, dial.BChannelInfo);
    CapiEndStruct(m, channel);
    for (int i = 0; i < 3; ++i) CapiPutByte(m, 0);
    CapiEndStruct(m, info);
  } else {
    CapiPutByte(m, 0);
  }
  // From here the record is reset for the new call. This stands before DialupSend so that an early
  // answer from CAPI does not meet values of the previous call, or have its own overwritten.
  link->AwaitingConnectConf = zelv::kDriverDialup;
  link->MlpMode = FALSE;
  link->Plci = link->Ncci = 0;
  link->ReasonB3 = 0;
  NdisAcquireSpinLock(&link->OutstandingPacketsLock);
  link->OutstandingDataB3Req = 0;
  NdisReleaseSpinLock(&link->OutstandingPacketsLock);
  link->ChargingUnits = 0;
  link->DropRequested = FALSE;
  link->Answered = FALSE;
  link->RoutingEntry = 0xFFFF;
  link->AsyncMode = 0;
  link->Accm = 0xFFFFFFFF;
  DialupSend(a, link);
  // Controllers count from 1 above the adapter's base: with base 0, controller 2 uses
  // Controllers[1]. A number below the base wraps to a large value and fails the upper test. The
  // increment is interlocked because lines of one controller share the counter.
  ULONG c = link->Controller - a->CapiControllerBase;
  if (c >= 1 && c <= a->CapiControllerCount)
    NdisInterlockedIncrement(reinterpret_cast<PLONG>(&a->Controllers[c - 1].DialupOutgoing));
  DebugPrint(DBG_INFO, a, link, "Exit TapiMakeCall");
  return NDIS_STATUS_SUCCESS;
}

// ---- the request tables ----
using TapiHandler = NDIS_STATUS (*)(MiniportAdapter*, PUCHAR buffer, ULONG length, PULONG needed);
// One row per request. `minimum` is the shortest buffer let through to the handler, so it must
// cover the fixed fields that handler reads; `fixed` counts only in rows without a handler.
struct TapiOid {
  NDIS_OID oid;
  ULONG minimum;
  TapiHandler handler;  // null: the fixed answer
  NDIS_STATUS fixed;
};

// Requests that TAPI sends as queries, including those that act, such as MakeCall and Open,
// because they return data in the buffer. The search is linear, so the order of the rows is free.
constexpr TapiOid kQueries[] = {
    {OID_TAPI_CONFIG_DIALOG, 25, nullptr, NDIS_STATUS_INVALID_LENGTH},
    {OID_TAPI_DEV_SPECIFIC, 21, nullptr, NDIS_STATUS_INVALID_LENGTH},
    {OID_TAPI_GET_ADDRESS_CAPS, NDIS_TAPI_GET_ADDRESS_CAPS::kSize, GetAddressCaps, 0},
    {OID_TAPI_GET_ADDRESS_ID, NDIS_TAPI_GET_ADDRESS_ID::kSize, GetAddressId, 0},
    {OID_TAPI_GET_ADDRESS_STATUS, NDIS_TAPI_GET_ADDRESS_STATUS::kSize, GetAddressStatus, 0},
    {OID_TAPI_GET_CALL_ADDRESS_ID, NDIS_TAPI_GET_CALL_ADDRESS_ID::kSize, GetCallAddressId, 0},
    {OID_TAPI_GET_CALL_INFO, NDIS_TAPI_GET_CALL_INFO::kSize, GetCallInfo, 0},
    {OID_TAPI_GET_CALL_STATUS, NDIS_TAPI_GET_CALL_STATUS::kSize, GetCallStatus, 0},
    {OID_TAPI_GET_DEV_CAPS, NDIS_TAPI_GET_DEV_CAPS::kSize, GetDevCaps, 0},
    {OID_TAPI_GET_DEV_CONFIG, NDIS_TAPI_GET_DEV_CONFIG::kSize, GetDevConfig, 0},
    {OID_TAPI_GET_EXTENSION_ID, NDIS_TAPI_GET_EXTENSION_ID::kSize, GetExtensionId, 0},
    {OID_TAPI_GET_ID, NDIS_TAPI_GET_ID::kSize, GetId, 0},
    {OID_TAPI_GET_LINE_DEV_STATUS, NDIS_TAPI_GET_LINE_DEV_STATUS::kSize, GetLineDevStatus, 0},
    {OID_TAPI_MAKE_CALL, NDIS_TAPI_MAKE_CALL::kSize, MakeCall, 0},
    {OID_TAPI_NEGOTIATE_EXT_VERSION, NDIS_TAPI_NEGOTIATE_EXT_VERSION::kSize, NegotiateExtVersion, 0},
    {OID_TAPI_OPEN, NDIS_TAPI_OPEN::kSize, Open, 0},
    // The record is 16 octets and the answer fills all of them.
    {OID_TAPI_PROVIDER_INITIALIZE, NDIS_TAPI_PROVIDER_INITIALIZE::kSize, ProviderInitialize, 0},
};

// Requests that arrive as set operations. An OID listed here but sent as a query is answered as
// invalid, since each direction searches its own table.
constexpr TapiOid kSets[] = {
    {OID_TAPI_ACCEPT, NDIS_TAPI_CALL_UUI::kSize, Accept, 0},
    {OID_TAPI_ANSWER, NDIS_TAPI_CALL_UUI::kSize, Answer, 0},
    {OID_TAPI_CLOSE, NDIS_TAPI_HANDLE_ONLY::kSize, Close, 0},
    {OID_TAPI_CLOSE_CALL, NDIS_TAPI_HANDLE_ONLY::kSize, CloseCall, 0},
    {OID_TAPI_CONDITIONAL_MEDIA_DETECTION, NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION::kSize, ConditionalMediaDetection, 0},
    {OID_TAPI_DIAL, 13, nullptr, NDIS_STATUS_INVALID_LENGTH},
    {OID_TAPI_DROP, NDIS_TAPI_CALL_UUI::kSize, Drop, 0},
    {OID_TAPI_PROVIDER_SHUTDOWN, NDIS_TAPI_PROVIDER_SHUTDOWN::kSize, ProviderShutdown, 0},
    {OID_TAPI_SECURE_CALL, NDIS_TAPI_HANDLE_ONLY::kSize, SecureCall, 0},
    {OID_TAPI_SELECT_EXT_VERSION, NDIS_TAPI_SELECT_EXT_VERSION::kSize, SelectExtVersion, 0},
    {OID_TAPI_SEND_USER_USER_INFO, NDIS_TAPI_CALL_UUI::kSize, nullptr, NDIS_STATUS_TAPI_OPERATIONUNAVAIL},
    {OID_TAPI_SET_APP_SPECIFIC, NDIS_TAPI_SET_APP_SPECIFIC::kSize, SetAppSpecific, 0},
    {OID_TAPI_SET_CALL_PARAMS, NDIS_TAPI_SET_CALL_PARAMS::kSize, SetCallParams, 0},
    {OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION::kSize, SetDefaultMediaDetection, 0},
    {OID_TAPI_SET_DEV_CONFIG, NDIS_TAPI_SET_DEV_CONFIG::kSize, SetDevConfig, 0},
    {OID_TAPI_SET_MEDIA_MODE, NDIS_TAPI_SET_MEDIA_MODE::kSize, SetMediaMode, 0},
    {OID_TAPI_SET_STATUS_MESSAGES, NDIS_TAPI_SET_STATUS_MESSAGES::kSize, SetStatusMessages, 0},
};

// The common path of queries and sets: find the row, test the buffer, run the handler or take the
// fixed answer, then settle the two counts. Handlers may therefore read their fixed fields without
// testing the length again.
template <std::size_t N>
NDIS_STATUS Dispatch(const TapiOid (&table)[N], MiniportAdapter* a, NDIS_OID oid, PVOID informationBuffer,
                     ULONG length, PULONG bytesDone, PULONG bytesNeeded) {
  *bytesDone = *bytesNeeded = 0;
  const TapiOid* row = nullptr;
  for (const TapiOid& r : table)
    if (r.oid == oid) row = &r;
  if (!row) return NDIS_STATUS_INVALID_OID;
  // Stops short or absent buffers before a handler sees them and reports the row's minimum as the
  // needed size. A 5-octet OID_TAPI_DIAL, for instance, is told 13.
  if (length < row->minimum || !informationBuffer) {
    *bytesNeeded = row->minimum;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  NDIS_STATUS status;
  if (!row->handler) {
    status = row->fixed;
    // These rows refuse whatever length arrives. The needed size is at least the length given: a
    // 40-octet OID_TAPI_DIAL is answered with 40.
    if (status == NDIS_STATUS_INVALID_LENGTH) *bytesNeeded = length > row->minimum ? length : row->minimum;
  } else {
    status = row->handler(a, static_cast<PUCHAR>(informationBuffer), length, bytesNeeded);
  }
  // The whole buffer counts as done for each status but the two length errors, TAPI errors
  // included. A handler's `needed` survives only with a length error, as SetDevConfig uses it.
  if (status != NDIS_STATUS_INVALID_LENGTH && status != NDIS_STATUS_BUFFER_TOO_SHORT) {
    *bytesDone = length;
    *bytesNeeded = 0;
  }
  return status;
}

}  // namespace

// ---- TAPI events ----
VOID TapiCallStateHandler(MiniportAdapter* adapter, WanLink* link, ULONG callState, ULONG stateParam) {
  // A state of 0 means no change, which lets TapiLineDevStateHandler call this for line events
  // without a call side. Repeating the current state sends no second event.
  if (!callState || callState == link->CallState) return;
  // The state is stored before the tests below, so the request handlers see the true state even
  // when TAPI has not enabled the event or the line has no adapter.
  link->CallState = callState;
  if (!link->Adapter) return;
  if (callState & link->CallStatesEnabled) {
    DebugPrint(DBG_INFO, adapter, link, " Indicate LINE_CALLSTATE (htLine=$%X htCall=$%X)", link->htLine,
               link->htCall);
    TapiIndicate(adapter, link, LINE_CALLSTATE, callState, stateParam, link->MediaMode);
  } else {
    DebugPrint(DBG_INFO, adapter, link, "CallState Event=$%X is not enabled", callState);
  }
}

// Turns one line event into up to three indications: a new call, the line state and the matching
// call state. An event without a call side leaves callState at 0.
VOID TapiLineDevStateHandler(MiniportAdapter* adapter, WanLink* link, ULONG state) {
  ULONG callState = 0, param = 0, ringMode = 0;
  switch (state) {
    case LINEDEVSTATE_RINGING:
      callState = LINECALLSTATE_OFFERING;
      ringMode = 1;
      break;
    case LINEDEVSTATE_CONNECTED: callState = LINECALLSTATE_CONNECTED; break;
    case LINEDEVSTATE_OUTOFSERVICE:
      // A line going out of service takes a live call with it, with unknown reason. An idle line
      // or a call already disconnected gets no further disconnect event.
      if (link->CallState != LINECALLSTATE_IDLE && link->CallState != LINECALLSTATE_DISCONNECTED) {
        callState = LINECALLSTATE_DISCONNECTED;
        param = LINEDISCONNECTMODE_UNKNOWN;
      }
      break;
    case LINEDEVSTATE_OPEN:
    case LINEDEVSTATE_CLOSE: callState = LINECALLSTATE_IDLE; break;
    default: break;
  }
  // The stored state is replaced, not added to: the new event and the two bits of 0x44, so an
  // earlier ringing bit disappears with the next event.
  link->LineDeviceState = state | 0x44;
  if (link->Adapter) {
    if (callState == LINECALLSTATE_OFFERING) {
      DebugPrint(DBG_INFO, adapter, link, " Indicate LINE_NEWCALL  (Line=$%X)", link->htLine);
      // This comes first because TAPI's answer is the htCall that the events after it carry. It
      // does not depend on the enabled masks, as without it TAPI would have no handle for the
      // call.
      link->htCall = TapiIndicate(adapter, link, LINE_NEWCALL, link->Handle, 0, 0);
      DebugPrint(DBG_INFO, adapter, link, "   ---> htCall= $%X", link->htCall);
    }
    if (state & link->LineStatesEnabled) {
      DebugPrint(DBG_INFO, adapter, link, " Indicate LINE_LINEDEVSTATE $%X (Line=$%X Call=$%X)", state, link->htLine,
                 link->htCall);
      TapiIndicate(adapter, link, LINE_LINEDEVSTATE, state, ringMode, 0);
    } else {
      DebugPrint(DBG_WARNING, adapter, link, "LineDevEvent $%X is not enabled", state);
    }
  }
  // Runs last, so the call state follows the line event, and runs without an adapter too, since
  // the state has to be recorded in that case as well.
  TapiCallStateHandler(adapter, link, callState, param);
}

// Tells TAPI which part of the call information changed, not its new value; TAPI fetches that with
// OID_TAPI_GET_CALL_INFO, so the link must hold the new data before this is called.
VOID TapiCallInfoStateHandler(MiniportAdapter* adapter, WanLink* link, ULONG state) {
  if (!link->Adapter) return;
  if (state & link->CallInfoStatesEnabled) {
    DebugPrint(DBG_INFO, adapter, link, " Indicate LINE_CALLINFO (htLine=$%X htCall=$%X)", link->htLine, link->htCall);
    TapiIndicate(adapter, link, LINE_CALLINFO, state, 0, 0);
  } else {
    DebugPrint(DBG_INFO, adapter, link, "CallInfoState Event=$%X is not enabled Mask=$%08X", state,
               link->CallInfoStatesEnabled);
  }
}

// Splits a dial string into the number and the suffix that selects the B channel protocol. FALSE
// means empty, too long for the Number field with its NUL, or nothing left in front of the suffix,
// as for a lone "X".
BOOLEAN ParseDialString(const char* text, ULONG length, USHORT setting, USHORT linesPerController, DialString* out) {
  *out = DialString{};
  if (length == 0 || length >= sizeof out->Number) return FALSE;
  NdisMoveMemory(out->Number, text, length);
  out->Number[length] = 0;
  // Set 2 is reached through an M suffix alone; a line configured for 2 dials with set 0 when the
  // suffix is absent.
  out->ProtocolSet = setting == 2 ? 0 : setting;
  out->Channels = linesPerController;
  // Looks for the last M, from the end back to index 1. "12345M4" gives number "12345", set 2 and
  // 4 channels; "12345M" and "12345M0" take linesPerController. What follows the digits is
  // dropped. With length 1 the loop does not run, so the unsigned index never passes below 0.
  for (ULONG i = length - 1; i >= 1; --i) {
    if (out->Number[i] != 'M' && out->Number[i] != 'm') continue;
    ULONG channels = 0;
    for (ULONG k = i + 1; k < length && out->Number[k] >= '0' && out->Number[k] <= '9'; ++k) {
      channels = channels * 10 + static_cast<ULONG>(out->Number[k] - '0');
      // Limiting inside the loop keeps a long run of digits from overflowing: the next step is at
      // most 655359. "M70000" therefore gives 65535 channels, which still fits the USHORT.
      if (channels > 0xFFFF) channels = 0xFFFF;
    }
    out->Number[i] = 0;
    out->ProtocolSet = 2;
    out->Channels = static_cast<USHORT>(channels ? channels : linesPerController);
    return out->Number[0] ? TRUE : FALSE;
  }
  // Without an M, only the very last character can be a suffix. It is overwritten with a NUL, so
  // it is not dialled.
  char& last = out->Number[length - 1];
  switch (last) {
    case 'I':
    case 'i':
    case 'J':
    case 'j':
    case 'K':
    case 'k':
      out->ProtocolSet = 0;
      out->HasBChannelInfo = TRUE;
      // Setting bit 0x20 makes the letter lower case, so I, J and K give 0x0100, 0x0101 and 0x0102
      // in either case.
      out->BChannelInfo = static_cast<USHORT>(0x0100 + ((last | 0x20) - 'i'));
      last = 0;
      break;
    case 'X':
    case 'x':
      out->ProtocolSet = 1;
      last = 0;
      break;
    default: break;
  }
  return out->Number[0] ? TRUE : FALSE;
}

// Gives back the handle ProviderInitialize made. Clearing the ID makes a second call harmless and
// lets a later initialize create a new handle.
VOID TapiProviderRelease(MiniportAdapter* adapter) {
  if (adapter->TapiProviderId) emu::ThisMachine().Handles().Remove(adapter->TapiProviderId);
  adapter->TapiProviderId = 0;
}

// Entry for TAPI queries; the answer is written into the caller's own buffer, and both counts are
// set by Dispatch on each path.
NDIS_STATUS TapiQueryInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded) {
  DebugPrint(DBG_INFO, adapter, nullptr, "Enter TapiQueryInformation   %s  ($%X)  infbuflen=%d", OidName(oid), oid,
             informationBufferLength);
  NDIS_STATUS s = Dispatch(kQueries, adapter, oid, informationBuffer, informationBufferLength, bytesWritten,
                           bytesNeeded);
  DebugPrint(DBG_INFO, adapter, nullptr, "Exit TapiQueryInformation  Status=$%X", s);
  return s;
}

// Entry for TAPI set requests, the counterpart of TapiQueryInformation with the other table; here
// the done count stands for octets read.
NDIS_STATUS TapiSetInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded) {
  DebugPrint(DBG_INFO, adapter, nullptr, "Enter TapiSetInformation   %s  ($%X) infbuflen=%d", OidName(oid), oid,
             informationBufferLength);
  NDIS_STATUS s = Dispatch(kSets, adapter, oid, informationBuffer, informationBufferLength, bytesRead, bytesNeeded);
  DebugPrint(DBG_INFO, adapter, nullptr, "Exit TapiSetInformation  Status=$%X", s);
  return s;
}

}  // namespace zelvwan
