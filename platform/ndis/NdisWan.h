#pragma once
// NDIS WAN records of a WAN miniport.
#include "platform/ndis/Ndis.h"

// The answer of OID_WAN_GET_INFO.
struct NDIS_WAN_INFO {
  ULONG MaxFrameSize;
  ULONG MaxTransmit;
  ULONG HeaderPadding;
  ULONG TailPadding;
  ULONG Endpoints;
  UINT MemoryFlags;
  NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress;
  ULONG FramingBits;
  ULONG DesiredACCM;
};
static_assert(sizeof(NDIS_WAN_INFO) == 40);

// Framing bits.
inline constexpr ULONG RAS_FRAMING = 0x00000001;
inline constexpr ULONG PPP_FRAMING = 0x00000100;
inline constexpr ULONG PPP_ACCM_SUPPORTED = 0x00000800;
inline constexpr ULONG TAPI_PROVIDER = 0x80000000;
