#pragma once
// The PCI resource routines the card families share: finding the card in
// its slot, claiming and mapping its ranges and interrupt, giving them
// back, and the product id the firmware of several families is told.
#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisPci.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

inline constexpr int kPciResourceCount = 6;
inline constexpr UCHAR kPciResourcePort = 1;
inline constexpr UCHAR kPciResourceMemory = 3;

// One port or memory range of the card, in the order NDIS lists them.
struct PciResource {
  UCHAR Type;                 // kPciResourcePort or kPciResourceMemory, 0 = unused entry
  ULONGLONG Start;            // bus address as NDIS reported it
  PVOID VirtualAddress;       // mapped address, port offset, or the untranslated address; null = nothing claimed
  ULONG Length;
  UCHAR Mapped;               // 1: mapped with NdisMMapIoSpace (only those are unmapped)
  UCHAR InIoSpace;            // 1: a memory range whose NT 4 translation landed in I/O space (not usable as memory)
};

// The interrupt a layer owns, with whether it is registered, so that a
// release after a failed or partial claim never deregisters it blindly.
struct PciInterrupt {
  NDIS_MINIPORT_INTERRUPT Interrupt;
  BOOLEAN Registered;
};

// Events of the routines.
inline constexpr ULONG EVT_NO_HW_RESOURCES = 0xC007000F;
inline constexpr ULONG EVT_MEMORY_CLAIMED = 0xC0070009;
inline constexpr ULONG EVT_MEMORY_CONFLICT = 0xC007000A;
inline constexpr ULONG EVT_MEMORY_UNMAPPABLE = 0xC007000B;
inline constexpr ULONG EVT_PORT_CLAIMED = 0xC007000C;
inline constexpr ULONG EVT_PORT_CONFLICT = 0xC007000D;
inline constexpr ULONG EVT_PORT_UNMAPPABLE = 0xC007000E;
inline constexpr ULONG EVT_INTERRUPT_CLAIMED = 0xC0070010;
inline constexpr ULONG EVT_INTERRUPT_CONFLICT = 0xC0070011;
inline constexpr ULONG EVT_INTERRUPT_UNMAPPABLE = 0xC0070012;
inline constexpr ULONG EVT_ASSIGN_FAILED = 0xC0070023;
inline constexpr ULONG EVT_TRANSLATE_FAILED = 0xC0070024;

// 0 when the slot's card has the vendor id, the device id (unless 0 is
// expected) and the revision id (unless 0 is expected); the slot's device
// and revision ids are written back. NDIS_STATUS_ADAPTER_NOT_FOUND otherwise.
NDIS_STATUS CheckForAdapter(MiniportAdapter* adapter, ULONG slot, USHORT vendorId, USHORT* deviceId,
                            USHORT* revisionId, UCHAR configuration[64]);
// Claims every range and the interrupt; on failure nothing stays claimed.
NDIS_STATUS AssignPciResources(MiniportAdapter* adapter, ULONG slot, PciResource resources[kPciResourceCount],
                               PciInterrupt* interrupt);
// Gives back what is claimed (safe after any failure and twice). Returns 0.
NDIS_STATUS ReleasePciResources(MiniportAdapter* adapter, PciResource resources[kPciResourceCount],
                                PciInterrupt* interrupt);
// The product id the family's firmware is told (0 when it has none).
ULONG GetAdapterProdID(MiniportAdapter* adapter);

}  // namespace zelvwan

namespace zelvwan {
// The table behind GetAdapterProdID: family, type, the D-channel protocol
// code of the first controller, its PTP flag and (family 7) the modems the
// device reported.
ULONG AdapterProdIDOf(USHORT cardFamily, USHORT cardType, ULONG dChannelProtocol, bool ptp, USHORT modems);
// The modems the USB device reported in its self test (USB layer).
USHORT USB_ModemCount(MiniportAdapter* adapter);
}  // namespace zelvwan
