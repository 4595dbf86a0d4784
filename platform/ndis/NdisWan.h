#pragma once
// NDIS WAN records and calls of a WAN miniport: its information answer,
// the WAN packet of the send path, the line-up and line-down indications,
// and the miniport's send-complete and receive indications.
//
// NDISWAN is a WAN miniport's only client for WAN traffic. It gives the
// miniport frames with WanSend (the miniport's send handler, first argument
// the miniport's adapter context); a packet answered NDIS_STATUS_PENDING
// stays the miniport's until NdisMWanSendComplete. The records of the
// line-up and line-down indications carry 32-bit handles: the miniport's
// link handle (passed back as the send handler's link handle) and NDISWAN's
// link context (passed to the receive indications), each checked by its
// receiver. NDIS never calls into the miniport from inside one of its
// indications: what NDISWAN does in answer runs afterwards.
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
inline constexpr ULONG PPP_COMPRESS_ADDRESS_CONTROL = 0x00000200;
inline constexpr ULONG PPP_COMPRESS_PROTOCOL_FIELD = 0x00000400;
inline constexpr ULONG PPP_ACCM_SUPPORTED = 0x00000800;
inline constexpr ULONG TAPI_PROVIDER = 0x80000000;

// ---- status values ----
inline constexpr NDIS_STATUS NDIS_STATUS_WAN_LINE_UP = 0x40010008;
inline constexpr NDIS_STATUS NDIS_STATUS_WAN_LINE_DOWN = 0x40010009;

// NDIS_MAC_LINE_UP: LinkSpeed in units of 100 bit/s; SendWindow a u16.
// NDISWAN writes its NdisLinkContext into the record before the
// indication returns.
namespace NDIS_MAC_LINE_UP {
inline constexpr ULONG LinkSpeed = 0, Quality = 4, SendWindow = 8, ConnectionWrapperID = 12, NdisLinkHandle = 16,
                       NdisLinkContext = 20;
inline constexpr ULONG kSize = 24;
}  // namespace NDIS_MAC_LINE_UP
namespace NDIS_MAC_LINE_DOWN {
inline constexpr ULONG NdisLinkContext = 0;
inline constexpr ULONG kSize = 4;
}  // namespace NDIS_MAC_LINE_DOWN

// A 32-bit handle carried as an NDIS_HANDLE, and back.
inline NDIS_HANDLE UlongToHandle(ULONG value) { return reinterpret_cast<NDIS_HANDLE>(static_cast<ULONG_PTR>(value)); }
inline ULONG HandleToUlong(NDIS_HANDLE handle) {
  auto v = reinterpret_cast<ULONG_PTR>(handle);
  return v > 0xFFFFFFFFu ? 0 : static_cast<ULONG>(v);
}

// One frame of NDISWAN for the send handler: CurrentLength bytes at
// CurrentBuffer, with room from StartBuffer to EndBuffer around them.
struct NDIS_WAN_PACKET {
  LIST_ENTRY WanPacketQueue;  // the miniport's while it holds the packet
  PUCHAR CurrentBuffer;
  ULONG CurrentLength;
  PUCHAR StartBuffer;
  PUCHAR EndBuffer;
  PVOID ProtocolReserved1;
  PVOID ProtocolReserved2;
  PVOID ProtocolReserved3;
  PVOID ProtocolReserved4;
  PVOID MacReserved1;
  PVOID MacReserved2;
  PVOID MacReserved3;
  PVOID MacReserved4;
};

// Gives a packet the miniport held back to NDISWAN.
VOID NdisMWanSendComplete(NDIS_HANDLE miniportAdapterHandle, PNDIS_WAN_PACKET packet, NDIS_STATUS status);
// One received frame of the link NDISWAN named with the context; NDISWAN
// copies it before returning. NDIS_STATUS_FAILURE for a context NDISWAN
// does not know (or when no NDISWAN runs).
VOID NdisMWanIndicateReceive(PNDIS_STATUS status, NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE ndisLinkContext,
                             PUCHAR packet, ULONG packetSize);
VOID NdisMWanIndicateReceiveComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE ndisLinkContext);
