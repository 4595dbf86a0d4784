#pragma once
// The miniport handlers other than initialisation, halt and send (declared
// with the entry points in Miniport.h), and the names of the OIDs.
#include "platform/ndis/Ndis.h"

namespace zelvwan {

// The name of a supported OID for the debug log, "OID_UNKNOWN" otherwise.
const char* OidName(NDIS_OID oid);

// The event codes of a reset at run time.
inline constexpr ULONG EVT_RESET_BY_USER = 0x80070025;
inline constexpr ULONG EVT_RESET_HARDWARE = 0xC0070026;

}  // namespace zelvwan
