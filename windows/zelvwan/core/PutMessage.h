#pragma once
// The put path: every CAPI message that goes to a card passes
// NMP_PutMessage. Also the B-protocol structure of dial-up calls.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// Hook levels: which software B3 protocols still see a message.
inline constexpr ULONG kHookRouter = 0;   // made by the router, T.30 and the LISTEN OID
inline constexpr ULONG kHookCard = 1;     // up path: from the card
inline constexpr ULONG kHookDialup = 2;   // dial-up client, TAPI provider, X.25 re-sends
inline constexpr ULONG kHookPrivate = 3;  // the private put-message OID
inline constexpr ULONG kHookNotice = 4;   // up path: the pump's own notices

// The default modem settings appended to a modem CONNECT_RESP that has
// none: the structure's contents behind the tag octet 1.
inline constexpr ULONG kModemSettingsSize = 154;
extern const UCHAR kDefaultModemSettings[kModemSettingsSize];

// buffer = {u32 kind, CAPI message, DATA_B3_REQ data}; the message carries
// the global controller. driver is the sender's number. The buffer is
// never written beyond the message; it is left as it was given. Returns 0.
ULONG NMP_PutMessage(MiniportAdapter* adapter, WanLink* link, USHORT driver, PUCHAR buffer, ULONG hookLevel);

// Appends the B-protocol structure of a dial-up call for the link's
// B-protocol value (0 … 4).
VOID BuildRasBProtocol(MiniportAdapter* adapter, WanLink* link, PUCHAR message, USHORT value, USHORT mlpReference,
                       BOOLEAN mlpFlag);

// The CONF a refused request gets, delivered to the sender through the
// pump: Info for the requests that have one, nothing for responses.
VOID RefuseRequest(MiniportAdapter* adapter, USHORT driver, const UCHAR* message, USHORT info);

}  // namespace zelvwan
