/*
 * Describes each TAPI record as a namespace of offsets, so that code on either side of a request
 * reads and writes fields in a plain byte buffer. For a structure embedded in a request the two
 * offsets are added: the call states in an NDIS_TAPI_GET_CALL_INFO record lie at LineCallInfo 8 +
 * ulCallStates 52 = 60. Each kSize includes the embedded structures, so a change to a structure's
 * size must be carried into the requests that hold it. The other constants are the status codes,
 * messages and flags that travel with these records.
 */
#pragma once
// The TAPI side of a WAN miniport: the OID_TAPI_... request records that
// NDISTAPI passes down, the TAPI structures inside them, the TAPI event a
// miniport indicates, and the TAPI constants and status values.
//
// Every record is a sequence of little-endian u32 fields (a BOOLEAN takes
// one octet, packed); the constants below are the byte offsets of the
// fields. Handles (hdLine, hdCall, htLine, htCall) are 32-bit handles of the
// machine's handle table; each side checks the handles it is given. An
// offset field (ulDestAddressOffset, ulDeviceClassOffset, ...) counts from
// the start of the request record. A structure's ulTotalSize is what the
// sender claims; the receiver writes only inside the buffer it was given.
#include "platform/ndis/Ndis.h"

// ---- status values ----
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INDICATION = 0x40010080;
// The top two bits give the severity: 0x4... is informational, 0xC... an error. The error codes
// exceed 0x7FFFFFFF and go through Status(), while the indication above is written plainly. The
// numbering has gaps, so a code cannot be derived from its neighbour.
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION = Status(0xC0012007);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INUSE = Status(0xC0012008);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALADDRESSID = Status(0xC001200A);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALCALLHANDLE = Status(0xC001200D);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALCALLPARAMS = Status(0xC001200E);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALCALLSTATE = Status(0xC001200F);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALDEVICECLASS = Status(0xC0012010);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALLINEHANDLE = Status(0xC0012011);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALLINESTATE = Status(0xC0012012);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_NODRIVER = Status(0xC0012015);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_OPERATIONUNAVAIL = Status(0xC0012016);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_RESOURCEUNAVAIL = Status(0xC0012018);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_ALLOCATED = Status(0xC001201B);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALADDRESSSTATE = Status(0xC001201C);
inline constexpr NDIS_STATUS NDIS_STATUS_TAPI_INVALPARAM = Status(0xC001201D);

// ---- TAPI event (NDIS_STATUS_TAPI_INDICATION) ----
namespace NDIS_TAPI_EVENT {
// Six u32 fields, 6 * 4 = 24 bytes. The ht handles are the ones TAPI gave the miniport, not the
// miniport's own hd handles. What the three parameters mean depends on ulMsg.
inline constexpr ULONG htLine = 0, htCall = 4, ulMsg = 8, ulParam1 = 12, ulParam2 = 16, ulParam3 = 20;
inline constexpr ULONG kSize = 24;
}  // namespace NDIS_TAPI_EVENT

// Event messages.
inline constexpr ULONG LINE_CALLINFO = 1;
// For this message ulParam1 holds a LINECALLSTATE_ value; for LINE_LINEDEVSTATE it holds a
// LINEDEVSTATE_ value.
inline constexpr ULONG LINE_CALLSTATE = 2;
inline constexpr ULONG LINE_LINEDEVSTATE = 8;
inline constexpr ULONG LINE_NEWCALL = 500;

// ---- constants ----
inline constexpr ULONG LINECALLSTATE_IDLE = 0x00000001;
// Each state is a separate bit, so one constant can name a call's current state and several can
// form a mask for a ulCallStates field: idle, offering, connected and disconnected together are
// 0x1 + 0x2 + 0x100 + 0x4000 = 0x4103.
inline constexpr ULONG LINECALLSTATE_OFFERING = 0x00000002;
inline constexpr ULONG LINECALLSTATE_ACCEPTED = 0x00000004;
inline constexpr ULONG LINECALLSTATE_DIALTONE = 0x00000008;
inline constexpr ULONG LINECALLSTATE_DIALING = 0x00000010;
inline constexpr ULONG LINECALLSTATE_RINGBACK = 0x00000020;
inline constexpr ULONG LINECALLSTATE_BUSY = 0x00000040;
inline constexpr ULONG LINECALLSTATE_CONNECTED = 0x00000100;
inline constexpr ULONG LINECALLSTATE_PROCEEDING = 0x00000200;
inline constexpr ULONG LINECALLSTATE_DISCONNECTED = 0x00004000;
inline constexpr ULONG LINECALLSTATE_UNKNOWN = 0x00008000;

// Line states are bits too, but a different set from the call states: 0x4 is connected here and
// accepted there. They fill the ulLineStates fields, where connected and disconnected together
// make 0xC.
inline constexpr ULONG LINEDEVSTATE_OTHER = 0x00000001;
inline constexpr ULONG LINEDEVSTATE_RINGING = 0x00000002;
inline constexpr ULONG LINEDEVSTATE_CONNECTED = 0x00000004;
inline constexpr ULONG LINEDEVSTATE_DISCONNECTED = 0x00000008;
inline constexpr ULONG LINEDEVSTATE_INSERVICE = 0x00000040;
inline constexpr ULONG LINEDEVSTATE_OUTOFSERVICE = 0x00000080;
inline constexpr ULONG LINEDEVSTATE_OPEN = 0x00000200;
inline constexpr ULONG LINEDEVSTATE_CLOSE = 0x00000400;
inline constexpr ULONG LINEDEVSTATE_NUMCALLS = 0x00000800;
inline constexpr ULONG LINEDEVSTATE_REINIT = 0x00040000;

// The reason that goes with LINECALLSTATE_DISCONNECTED. Busy is 0x20 here, while
// LINECALLSTATE_BUSY is 0x40, the value of no answer in this set, so the two must not be mixed.
inline constexpr ULONG LINEDISCONNECTMODE_NORMAL = 0x00000001;
inline constexpr ULONG LINEDISCONNECTMODE_UNKNOWN = 0x00000002;
inline constexpr ULONG LINEDISCONNECTMODE_REJECT = 0x00000004;
inline constexpr ULONG LINEDISCONNECTMODE_BUSY = 0x00000020;
inline constexpr ULONG LINEDISCONNECTMODE_NOANSWER = 0x00000040;
inline constexpr ULONG LINEDISCONNECTMODE_BADADDRESS = 0x00000080;
inline constexpr ULONG LINEDISCONNECTMODE_UNREACHABLE = 0x00000100;
inline constexpr ULONG LINEDISCONNECTMODE_CONGESTION = 0x00000200;
inline constexpr ULONG LINEDISCONNECTMODE_INCOMPATIBLE = 0x00000400;
inline constexpr ULONG LINEDISCONNECTMODE_UNAVAIL = 0x00000800;

inline constexpr ULONG LINECALLINFOSTATE_CHARGINGINFO = 0x01000000;
inline constexpr ULONG LINEMEDIAMODE_DIGITALDATA = 0x00000100;
inline constexpr ULONG LINEBEARERMODE_DATA = 0x00000008;
// Values for ulSelect in NDIS_TAPI_GET_ID; they tell which of hdLine, ulAddressID and hdCall
// identifies the object asked about.
inline constexpr ULONG LINECALLSELECT_LINE = 1;
inline constexpr ULONG LINECALLSELECT_ADDRESS = 2;
inline constexpr ULONG LINECALLSELECT_CALL = 4;
inline constexpr ULONG LINEADDRESSMODE_DIALABLEADDR = 2;
// String formats are plain numbers, not bits, and must be compared as whole values; or-ing them
// would give the number of another format.
inline constexpr ULONG STRINGFORMAT_ASCII = 1;
inline constexpr ULONG STRINGFORMAT_BINARY = 4;
inline constexpr ULONG LINEDEVCAPFLAGS_CLOSEDROP = 0x00000020;
// Bits for the ulCallFeatures fields, naming what may be done with a call: accept, answer and drop
// together are 0x1 + 0x4 + 0x80 = 0x85.
inline constexpr ULONG LINECALLFEATURE_ACCEPT = 0x00000001;
inline constexpr ULONG LINECALLFEATURE_ANSWER = 0x00000004;
inline constexpr ULONG LINECALLFEATURE_DROP = 0x00000080;
inline constexpr ULONG LINECALLPRIVILEGE_OWNER = 0x00000004;
inline constexpr ULONG LINECALLORIGIN_OUTBOUND = 0x00000001;
inline constexpr ULONG LINECALLORIGIN_INBOUND = 0x00000004;
// Bits for the party id flags of LINE_CALL_INFO. They say whether the matching size and offset
// fields describe an address or why there is none.
inline constexpr ULONG LINECALLPARTYID_BLOCKED = 0x00000001;
inline constexpr ULONG LINECALLPARTYID_ADDRESS = 0x00000008;
inline constexpr ULONG LINECALLPARTYID_UNAVAIL = 0x00000040;

// ---- structures ----
namespace VAR_STRING {
// The string's bytes lie behind these 24, found through ulStringOffset and ulStringSize.
// ulNeededSize lets a receiver with too small a buffer learn how much to offer; ulUsedSize tells
// how much was filled.
inline constexpr ULONG ulTotalSize = 0, ulNeededSize = 4, ulUsedSize = 8, ulStringFormat = 12, ulStringSize = 16,
                       ulStringOffset = 20;
inline constexpr ULONG kSize = 24;
}  // namespace VAR_STRING

namespace LINE_DEV_CAPS {
// Named fields are not contiguous: after ulMediaModes at 60 come 48 bytes, 64 to 111, without
// names here. Code that fills the structure has to deal with that gap as well as with the tail.
inline constexpr ULONG ulTotalSize = 0, ulNeededSize = 4, ulUsedSize = 8, ulProviderInfoSize = 12,
                       ulProviderInfoOffset = 16, ulSwitchInfoSize = 20, ulSwitchInfoOffset = 24,
                       ulPermanentLineID = 28, ulLineNameSize = 32, ulLineNameOffset = 36, ulStringFormat = 40,
                       ulAddressModes = 44, ulNumAddresses = 48, ulBearerModes = 52, ulMaxRate = 56,
                       ulMediaModes = 60, ulDevCapFlags = 112, ulMaxNumActiveCalls = 116, ulAnswerMode = 120,
                       ulRingModes = 124, ulLineStates = 128;
// Worked out from the last named field: 128 + 4 + 26 * 4 = 236. The assertion below fails if
// ulLineStates or the size is changed alone.
inline constexpr ULONG kSize = 236;
// 26 more fields follow the line states, the three dial-parameter records among them.
static_assert(ulLineStates + 4 + 26 * 4 == kSize);
}  // namespace LINE_DEV_CAPS

namespace LINE_ADDRESS_CAPS {
// All fields up to ulRemoveFromConfCaps follow one another in steps of 4, so inserting one shifts
// all that come after it.
inline constexpr ULONG ulTotalSize = 0, ulNeededSize = 4, ulUsedSize = 8, ulLineDeviceID = 12, ulAddressSize = 16,
                       ulAddressOffset = 20, ulDevSpecificSize = 24, ulDevSpecificOffset = 28,
                       ulAddressSharing = 32, ulAddressStates = 36, ulCallInfoStates = 40, ulCallerIDFlags = 44,
                       ulCalledIDFlags = 48, ulConnectedIDFlags = 52, ulRedirectionIDFlags = 56,
                       ulRedirectingIDFlags = 60, ulCallStates = 64, ulDialToneModes = 68, ulBusyModes = 72,
                       ulSpecialInfo = 76, ulDisconnectModes = 80, ulMaxNumActiveCalls = 84,
                       ulMaxNumOnHoldCalls = 88, ulMaxNumOnHoldPendingCalls = 92, ulMaxNumConference = 96,
                       ulMaxNumTransConf = 100, ulAddrCapFlags = 104, ulCallFeatures = 108,
                       ulRemoveFromConfCaps = 112;
inline constexpr ULONG kSize = 176;
// The 64 includes ulRemoveFromConfCaps itself: 4 bytes for it and 60 for the 15 unnamed u32 fields
// behind it, 112 + 64 = 176.
static_assert(ulRemoveFromConfCaps + 64 == kSize);
}  // namespace LINE_ADDRESS_CAPS

namespace LINE_ADDRESS_STATUS {
inline constexpr ULONG ulTotalSize = 0, ulNeededSize = 4, ulUsedSize = 8, ulNumInUse = 12, ulNumActiveCalls = 16,
                       ulNumOnHoldCalls = 20, ulNumOnHoldPendCalls = 24, ulAddressFeatures = 28,
                       ulNumRingsNoAnswer = 32;
// The named fields end at 36; the other 28 bytes are part of the fixed size and count when a
// buffer is measured.
inline constexpr ULONG kSize = 64;
}  // namespace LINE_ADDRESS_STATUS

namespace LINE_DEV_STATUS {
inline constexpr ULONG ulTotalSize = 0, ulNeededSize = 4, ulUsedSize = 8, ulNumOpens = 12, ulOpenMediaModes = 16,
                       ulNumActiveCalls = 20, ulNumOnHoldCalls = 24, ulNumOnHoldPendCalls = 28,
                       ulLineFeatures = 32, ulNumCallCompletions = 36, ulRingMode = 40, ulSignalLevel = 44,
                       ulBatteryLevel = 48, ulRoamMode = 52, ulDevStatusFlags = 56;
// Named fields end at 60, leaving 16 bytes up to the full size.
inline constexpr ULONG kSize = 76;
}  // namespace LINE_DEV_STATUS

namespace LINE_CALL_STATUS {
inline constexpr ULONG ulTotalSize = 0, ulNeededSize = 4, ulUsedSize = 8, ulCallState = 12, ulCallStateMode = 16,
                       ulCallPrivilege = 20, ulCallFeatures = 24, ulDevSpecificSize = 28, ulDevSpecificOffset = 32;
// Here the named fields fill the whole structure: ulDevSpecificOffset at 32 plus 4 is 36.
inline constexpr ULONG kSize = 36;
}  // namespace LINE_CALL_STATUS

namespace LINE_CALL_INFO {
// DialParams is an embedded record of kLineDialParamsSize bytes, hence ulOrigin at 64 + 16 = 80.
// The five party ids start 20 bytes apart, at 108, 128, 148, 168 and 188: flags, size and offset,
// then 8 bytes without names here. For the last two only the flags are named.
inline constexpr ULONG ulTotalSize = 0, ulNeededSize = 4, ulUsedSize = 8, hLine = 12, ulLineDeviceID = 16,
                       ulAddressID = 20, ulBearerMode = 24, ulRate = 28, ulMediaMode = 32, ulAppSpecific = 36,
                       ulCallID = 40, ulRelatedCallID = 44, ulCallParamFlags = 48, ulCallStates = 52,
                       ulMonitorDigitModes = 56, ulMonitorMediaModes = 60, DialParams = 64, ulOrigin = 80,
                       ulReason = 84, ulCompletionID = 88, ulNumOwners = 92, ulNumMonitors = 96,
                       ulCountryCode = 100, ulTrunk = 104, ulCallerIDFlags = 108, ulCallerIDSize = 112,
                       ulCallerIDOffset = 116, ulCalledIDFlags = 128, ulCalledIDSize = 132, ulCalledIDOffset = 136,
                       ulConnectedIDFlags = 148, ulConnectedIDSize = 152, ulConnectedIDOffset = 156,
                       ulRedirectionIDFlags = 168, ulRedirectingIDFlags = 188, ulChargingInfoSize = 272,
                       ulChargingInfoOffset = 276;
// 276 + 4 for the charging offset itself + 16 for four more u32 fields = 296.
inline constexpr ULONG kSize = 296;
// Behind the charging information: the terminal modes and the device-specific part.
static_assert(ulChargingInfoOffset + 4 + 16 == kSize);
}  // namespace LINE_CALL_INFO

// The room an extension id takes in NDIS_TAPI_GET_EXTENSION_ID: 8 + 16 = 24.
inline constexpr ULONG kLineExtensionIdSize = 16;
// Call parameters have no offsets of their own here, only a size, which the requests carrying them
// add: 12 + 112 = 124 for conditional media detection and 25 + 112 = 137 for making a call.
inline constexpr ULONG kLineCallParamsSize = 112;
inline constexpr ULONG kLineDialParamsSize = 16;

// ---- request records ----
// ACCEPT, ANSWER, DROP and SEND_USER_USER_INFO.
namespace NDIS_TAPI_CALL_UUI {
// UserUserInfo is of variable length and kSize counts only its first byte, 12 + 1 = 13. The length
// of a real record follows from ulUserUserInfoSize.
inline constexpr ULONG ulRequestID = 0, hdCall = 4, ulUserUserInfoSize = 8, UserUserInfo = 12;
inline constexpr ULONG kSize = 13;
}  // namespace NDIS_TAPI_CALL_UUI
// CLOSE, SECURE_CALL, CLOSE_CALL: the request id and one handle.
namespace NDIS_TAPI_HANDLE_ONLY {
// Both names stand for the same offset; which handle is meant depends on the request.
inline constexpr ULONG ulRequestID = 0, hdLine = 4, hdCall = 4;
inline constexpr ULONG kSize = 8;
}  // namespace NDIS_TAPI_HANDLE_ONLY
namespace NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION {
inline constexpr ULONG ulRequestID = 0, hdLine = 4, ulMediaModes = 8, LineCallParams = 12;
inline constexpr ULONG kSize = 124;
}  // namespace NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION
namespace NDIS_TAPI_GET_ADDRESS_CAPS {
// 16 + 176, the size of LINE_ADDRESS_CAPS, makes 192.
inline constexpr ULONG ulRequestID = 0, ulDeviceID = 4, ulAddressID = 8, ulExtVersion = 12, LineAddressCaps = 16;
inline constexpr ULONG kSize = 192;
}  // namespace NDIS_TAPI_GET_ADDRESS_CAPS
namespace NDIS_TAPI_GET_ADDRESS_ID {
// szAddress starts the address text, of which kSize counts one byte; ulAddressSize gives its
// length.
inline constexpr ULONG ulRequestID = 0, hdLine = 4, ulAddressID = 8, ulAddressMode = 12, ulAddressSize = 16,
                       szAddress = 20;
inline constexpr ULONG kSize = 21;
}  // namespace NDIS_TAPI_GET_ADDRESS_ID
namespace NDIS_TAPI_GET_ADDRESS_STATUS {
inline constexpr ULONG ulRequestID = 0, hdLine = 4, ulAddressID = 8, LineAddressStatus = 12;
inline constexpr ULONG kSize = 76;
}  // namespace NDIS_TAPI_GET_ADDRESS_STATUS
namespace NDIS_TAPI_GET_CALL_ADDRESS_ID {
inline constexpr ULONG ulRequestID = 0, hdCall = 4, ulAddressID = 8;
inline constexpr ULONG kSize = 12;
}  // namespace NDIS_TAPI_GET_CALL_ADDRESS_ID
namespace NDIS_TAPI_GET_CALL_INFO {
// 8 + 296, the size of LINE_CALL_INFO, makes 304.
inline constexpr ULONG ulRequestID = 0, hdCall = 4, LineCallInfo = 8;
inline constexpr ULONG kSize = 304;
}  // namespace NDIS_TAPI_GET_CALL_INFO
namespace NDIS_TAPI_GET_CALL_STATUS {
inline constexpr ULONG ulRequestID = 0, hdCall = 4, LineCallStatus = 8;
inline constexpr ULONG kSize = 44;
}  // namespace NDIS_TAPI_GET_CALL_STATUS
namespace NDIS_TAPI_GET_DEV_CAPS {
// 12 + 236 = 248. The device is named by its id, not a handle, so the request needs no open line.
inline constexpr ULONG ulRequestID = 0, ulDeviceID = 4, ulExtVersion = 8, LineDevCaps = 12;
inline constexpr ULONG kSize = 248;
}  // namespace NDIS_TAPI_GET_DEV_CAPS
namespace NDIS_TAPI_GET_DEV_CONFIG {
// DeviceConfig is a VAR_STRING, so the size is 16 + 24 = 40, and the configuration bytes come on
// top of that.
inline constexpr ULONG ulRequestID = 0, ulDeviceID = 4, ulDeviceClassSize = 8, ulDeviceClassOffset = 12,
                       DeviceConfig = 16;
inline constexpr ULONG kSize = 40;
}  // namespace NDIS_TAPI_GET_DEV_CONFIG
namespace NDIS_TAPI_GET_EXTENSION_ID {
inline constexpr ULONG ulRequestID = 0, ulDeviceID = 4, LineExtensionID = 8;
inline constexpr ULONG kSize = 24;
}  // namespace NDIS_TAPI_GET_EXTENSION_ID
namespace NDIS_TAPI_GET_ID {
// hdCall is at 12 here, not at 4 as in the requests that name only a call. DeviceID is a
// VAR_STRING: 28 + 24 = 52.
inline constexpr ULONG ulRequestID = 0, hdLine = 4, ulAddressID = 8, hdCall = 12, ulSelect = 16,
                       ulDeviceClassSize = 20, ulDeviceClassOffset = 24, DeviceID = 28;
inline constexpr ULONG kSize = 52;
}  // namespace NDIS_TAPI_GET_ID
namespace NDIS_TAPI_GET_LINE_DEV_STATUS {
inline constexpr ULONG ulRequestID = 0, hdLine = 4, LineDevStatus = 8;
inline constexpr ULONG kSize = 84;
}  // namespace NDIS_TAPI_GET_LINE_DEV_STATUS
namespace NDIS_TAPI_MAKE_CALL {
// The one-octet BOOLEAN puts LineCallParams at 25, so its u32 fields are unaligned and have to be
// read bytewise or by memcpy. htCall comes from the caller; hdCall is the miniport's handle for
// the new call, filled in as part of the answer.
inline constexpr ULONG ulRequestID = 0, hdLine = 4, htCall = 8, hdCall = 12, ulDestAddressSize = 16,
                       ulDestAddressOffset = 20, bUseDefaultLineCallParams = 24, LineCallParams = 25;
inline constexpr ULONG kSize = 137;
}  // namespace NDIS_TAPI_MAKE_CALL
namespace NDIS_TAPI_NEGOTIATE_EXT_VERSION {
// The caller offers a range from low to high, and the version chosen comes back in ulExtVersion.
inline constexpr ULONG ulRequestID = 0, ulDeviceID = 4, ulLowVersion = 8, ulHighVersion = 12, ulExtVersion = 16;
inline constexpr ULONG kSize = 20;
}  // namespace NDIS_TAPI_NEGOTIATE_EXT_VERSION
namespace NDIS_TAPI_OPEN {
// Trades handles: htLine comes with the request and hdLine goes back in the answer. Later requests
// on the line carry that hdLine, at offset 4.
inline constexpr ULONG ulRequestID = 0, ulDeviceID = 4, htLine = 8, hdLine = 12;
inline constexpr ULONG kSize = 16;
}  // namespace NDIS_TAPI_OPEN
namespace NDIS_TAPI_PROVIDER_INITIALIZE {
// The miniport's lines are numbered from the base: a base of 3 with 2 lines gives device ids 3 and
// 4.
inline constexpr ULONG ulRequestID = 0, ulDeviceIDBase = 4, ulNumLineDevs = 8, ulProviderID = 12;
inline constexpr ULONG kSize = 16;
}  // namespace NDIS_TAPI_PROVIDER_INITIALIZE
namespace NDIS_TAPI_PROVIDER_SHUTDOWN {
inline constexpr ULONG ulRequestID = 0;
inline constexpr ULONG kSize = 4;
}  // namespace NDIS_TAPI_PROVIDER_SHUTDOWN
namespace NDIS_TAPI_SELECT_EXT_VERSION {
inline constexpr ULONG ulRequestID = 0, hdLine = 4, ulExtVersion = 8;
inline constexpr ULONG kSize = 12;
}  // namespace NDIS_TAPI_SELECT_EXT_VERSION
namespace NDIS_TAPI_SET_APP_SPECIFIC {
inline constexpr ULONG ulRequestID = 0, hdCall = 4, ulAppSpecific = 8;
inline constexpr ULONG kSize = 12;
}  // namespace NDIS_TAPI_SET_APP_SPECIFIC
namespace NDIS_TAPI_SET_CALL_PARAMS {
// As in NDIS_TAPI_MAKE_CALL, a one-octet BOOLEAN leaves what follows unaligned: LineDialParams at
// 21, and 21 + 16 = 37 in all.
inline constexpr ULONG ulRequestID = 0, hdCall = 4, ulBearerMode = 8, ulMinRate = 12, ulMaxRate = 16,
                       bSetLineDialParams = 20, LineDialParams = 21;
inline constexpr ULONG kSize = 37;
}  // namespace NDIS_TAPI_SET_CALL_PARAMS
namespace NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION {
inline constexpr ULONG ulRequestID = 0, hdLine = 4, ulMediaModes = 8;
inline constexpr ULONG kSize = 12;
}  // namespace NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION
namespace NDIS_TAPI_SET_DEV_CONFIG {
// Unlike in the get request, DeviceConfig is raw bytes of ulDeviceConfigSize length, not a
// VAR_STRING; kSize counts the first one, 20 + 1 = 21.
inline constexpr ULONG ulRequestID = 0, ulDeviceID = 4, ulDeviceClassSize = 8, ulDeviceClassOffset = 12,
                       ulDeviceConfigSize = 16, DeviceConfig = 20;
inline constexpr ULONG kSize = 21;
}  // namespace NDIS_TAPI_SET_DEV_CONFIG
namespace NDIS_TAPI_SET_MEDIA_MODE {
inline constexpr ULONG ulRequestID = 0, hdCall = 4, ulMediaMode = 8;
inline constexpr ULONG kSize = 12;
}  // namespace NDIS_TAPI_SET_MEDIA_MODE
namespace NDIS_TAPI_SET_STATUS_MESSAGES {
// ulLineStates is a mask of LINEDEVSTATE_ bits.
inline constexpr ULONG ulRequestID = 0, hdLine = 4, ulLineStates = 8, ulAddressStates = 12;
inline constexpr ULONG kSize = 16;
}  // namespace NDIS_TAPI_SET_STATUS_MESSAGES
