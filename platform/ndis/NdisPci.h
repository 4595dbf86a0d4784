#pragma once
// NDIS support for PCI cards: configuration space, resource assignment,
// memory and I/O-port mapping, interrupt registration, and the HAL's bus
// address translation that NT 4 drivers call before mapping.
//
// The emulated PCI bus of a machine holds cards in (bus, slot) places; a
// card has a 256-byte configuration space, up to six ranges (ports or
// memory, memory backed by bytes the card's emulation owns) and one
// interrupt. Tests plug cards in and switch failures on per call.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/world/Machine.h"

// ---- resource lists as NDIS reports them ----
enum CM_RESOURCE_TYPE : UCHAR {
  CmResourceTypeNull = 0,
  CmResourceTypePort = 1,
  CmResourceTypeInterrupt = 2,
  CmResourceTypeMemory = 3,
  CmResourceTypeDma = 4,
  CmResourceTypeDeviceSpecific = 5,
};
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Port;
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      ULONG Level;
      ULONG Vector;
      ULONG_PTR Affinity;
    } Interrupt;
    struct {
      ULONG Data[3];
    } DeviceSpecificData;
  } u;
};
using PCM_PARTIAL_RESOURCE_DESCRIPTOR = CM_PARTIAL_RESOURCE_DESCRIPTOR*;

struct CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];  // Count of them
};
using NDIS_RESOURCE_LIST = CM_PARTIAL_RESOURCE_LIST;
using PNDIS_RESOURCE_LIST = NDIS_RESOURCE_LIST*;

inline constexpr NDIS_STATUS NDIS_STATUS_RESOURCE_CONFLICT = Status(0xC001001E);

// ---- configuration space ----
// Bytes read (written): 0 when the slot is empty, fewer when the range
// runs past the 256 bytes of the space.
ULONG NdisReadPciSlotInformation(NDIS_HANDLE miniportAdapterHandle, ULONG slotNumber, ULONG offset, PVOID buffer,
                                 ULONG length);
ULONG NdisWritePciSlotInformation(NDIS_HANDLE miniportAdapterHandle, ULONG slotNumber, ULONG offset, PVOID buffer,
                                  ULONG length);

// ---- resources ----
// The resources of the card in the slot on the adapter's bus. The list
// belongs to NDIS and lives as long as the machine.
NDIS_STATUS NdisMPciAssignResources(NDIS_HANDLE miniportAdapterHandle, ULONG slotNumber,
                                    PNDIS_RESOURCE_LIST* assignedResources);
// Maps a memory range of a card (the bytes its emulation owns).
NDIS_STATUS NdisMMapIoSpace(PVOID* virtualAddress, NDIS_HANDLE miniportAdapterHandle,
                            NDIS_PHYSICAL_ADDRESS physicalAddress, UINT length);
VOID NdisMUnmapIoSpace(NDIS_HANDLE miniportAdapterHandle, PVOID virtualAddress, UINT length);
// The port offset is the initial port itself (ports are not relocated here).
NDIS_STATUS NdisMRegisterIoPortRange(PVOID* portOffset, NDIS_HANDLE miniportAdapterHandle, UINT initialPort,
                                     UINT numberOfPorts);
VOID NdisMDeregisterIoPortRange(NDIS_HANDLE miniportAdapterHandle, UINT initialPort, UINT numberOfPorts,
                                PVOID portOffset);

// ---- interrupts ----
enum NDIS_INTERRUPT_MODE : UINT { NdisInterruptLevelSensitive = 0, NdisInterruptLatched = 1 };
struct NDIS_MINIPORT_INTERRUPT {
  NDIS_HANDLE Miniport;  // the adapter, null when not registered
  ULONG Vector;
  ULONG Level;
  BOOLEAN IsrRequested;
  BOOLEAN SharedInterrupt;
  KDPC InterruptDpc;  // runs the miniport's HandleInterruptHandler
};
using PNDIS_MINIPORT_INTERRUPT = NDIS_MINIPORT_INTERRUPT*;
// An interrupt of the card then runs the miniport's ISR at DEVICE_LEVEL and,
// when it asks for it, its HandleInterruptHandler in a DPC.
NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt, NDIS_HANDLE miniportAdapterHandle,
                                   UINT interruptVector, UINT interruptLevel, BOOLEAN requestIsr,
                                   BOOLEAN sharedInterrupt, NDIS_INTERRUPT_MODE interruptMode);
// Deregistering an interrupt that is not registered is a kernel assertion.
VOID NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt);
// Runs the routine at the interrupt's level, so that it never runs beside
// the miniport's ISR; its result is the routine's.
using PNDIS_SYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID context);
BOOLEAN NdisMSynchronizeWithInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt, PVOID synchronizeFunction,
                                      PVOID synchronizeContext);

// ---- memory-mapped card registers ----
// Accesses of a mapped card range that the card sees (a doorbell, a
// register the card fills when it is read); plain memory accesses of a
// mapped range are not seen by the card.
VOID NdisReadRegisterUchar(PUCHAR reg, PUCHAR data);
VOID NdisReadRegisterUshort(PUSHORT reg, PUSHORT data);
VOID NdisReadRegisterUlong(PULONG reg, PULONG data);
VOID NdisWriteRegisterUchar(PUCHAR reg, UCHAR data);
VOID NdisWriteRegisterUshort(PUSHORT reg, USHORT data);
VOID NdisWriteRegisterUlong(PULONG reg, ULONG data);

// ---- PC cards ----
// The resources of the adapter's PC card into the caller's buffer;
// NDIS_STATUS_RESOURCES when *bufferSize is too small (it then says how
// much is needed), NDIS_STATUS_ADAPTER_NOT_FOUND without a card.
VOID NdisMQueryAdapterResources(PNDIS_STATUS status, NDIS_HANDLE wrapperConfigurationContext,
                                PNDIS_RESOURCE_LIST resourceList, PUINT bufferSize);
// Bytes of the card's attribute memory read (written); 0 without a card.
ULONG NdisReadPcmciaAttributeMemory(NDIS_HANDLE ndisAdapterHandle, ULONG offset, PVOID buffer, ULONG length);
ULONG NdisWritePcmciaAttributeMemory(NDIS_HANDLE ndisAdapterHandle, ULONG offset, PVOID buffer, ULONG length);

// ---- HAL ----
enum INTERFACE_TYPE : UINT { Internal = 0, Isa = 1, Eisa = 2, PCIBus = 5 };
// addressSpace in: 0 memory, 1 I/O; out: where the translation landed.
BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE interfaceType, ULONG busNumber, PHYSICAL_ADDRESS busAddress,
                               PULONG addressSpace, PPHYSICAL_ADDRESS translatedAddress);

namespace emu::ndis {

struct PciRange {
  bool memory = true;  // else an I/O port range
  std::uint64_t start = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t>* backing = nullptr;  // memory: the card's bytes (length of them)
};

struct PciCardConfig {
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint8_t revisionId = 0;
  std::vector<PciRange> ranges;
  std::optional<std::uint32_t> interruptVector;  // none: no interrupt resource
  std::uint32_t interruptLevel = 0;
  // The card's side of the register routines on its memory ranges:
  // `reading` runs before the driver reads `width` bytes at `offset` of
  // range `range`, `written` after it wrote them.
  std::function<void(std::size_t range, std::uint32_t offset, unsigned width)> reading;
  std::function<void(std::size_t range, std::uint32_t offset, unsigned width)> written;
  // A PC card: no configuration space (reads give nothing), resources
  // through NdisMQueryAdapterResources, attribute memory of this size.
  bool pcCard = false;
  std::uint32_t attributeSize = 0x1000;
  // The card's side of attribute-memory writes (offset, byte written).
  std::function<void(std::uint32_t offset, std::uint8_t value)> attributeWritten;
};

// What the next calls do: each queue entry is used by one call, in order
// (a status of 0 lets that call succeed).
struct PciControl {
  std::deque<NDIS_STATUS> assignResults;
  std::deque<NDIS_STATUS> mapResults;
  std::deque<NDIS_STATUS> portResults;
  std::deque<NDIS_STATUS> interruptResults;
  // HalTranslateBusAddress: the next calls fail (false) or land in I/O space (1).
  std::deque<std::optional<ULONG>> translateResults;
  // Counters of claims held.
  int mappedRanges = 0;
  int registeredPorts = 0;
  int registeredInterrupts = 0;
  int translations = 0;
};

class PciCard {
 public:
  explicit PciCard(PciCardConfig config);
  std::uint8_t* ConfigSpace() { return config_space_; }
  const PciCardConfig& Config() const { return config_; }
  std::vector<std::uint8_t>& AttributeMemory() { return attribute_; }
  // Raises the card's interrupt: the ISRs of the miniports registered on
  // its vector run at once (it is shared), until one recognises it. False
  // when none recognised it.
  bool Interrupt();
  // The card's level-triggered interrupt line: while it is asserted, the
  // ISRs run when it goes up and again after each interrupt DPC, as long as
  // an ISR recognised it the last time (a line nobody claims does not
  // storm: it runs the ISRs again only when it goes up anew).
  void SetInterruptLine(bool asserted);
  bool InterruptLine() const { return line_; }
  std::uint64_t UnclaimedInterrupts() const { return unclaimed_; }
  NDIS_MINIPORT_INTERRUPT* registered = nullptr;

 private:
  friend struct PciCardAccess;
  PciCardConfig config_;
  std::uint8_t config_space_[256] = {};
  std::vector<std::uint8_t> attribute_;
  bool line_ = false;
  bool claimed_ = false;  // the last run of the ISRs recognised the line
  std::uint64_t unclaimed_ = 0;
  std::uint32_t bus_ = 0;
};

// Plugs a card into (bus, slot) of the machine; the machine owns it.
PciCard& PlugPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot, PciCardConfig config);
void UnplugPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot);
PciCard* FindPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot);
PciControl& PciControlOf(Machine& machine);

}  // namespace emu::ndis
