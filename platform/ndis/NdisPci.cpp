// The emulated PCI bus: configuration space, resources, mapping, ports,
// interrupts and the HAL's bus address translation.
#include "platform/ndis/NdisPci.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/ndis/NdisLoader.h"
#include "platform/nt/Ke.h"
#include "platform/world/World.h"

namespace emu::ndis {

namespace {

struct AssignedList {
  std::vector<std::uint8_t> bytes;
};

struct PciBus {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<PciCard>> cards;
  PciControl control;
  // Resource lists handed out, per adapter.
  std::map<const void*, std::vector<std::unique_ptr<AssignedList>>> lists;
};

PciBus& Bus() { return ThisMachine().Local<PciBus>(); }

std::uint32_t BusOf(NDIS_HANDLE handle) {
  Miniport* m = MiniportFromHandle(handle);
  if (!m || !m->instance.key) return 0;
  const registry::Value* v = m->instance.key->FindValue("BusNumber");
  auto n = v ? v->AsDword() : std::nullopt;
  return n ? *n : 0;
}

PciCard* CardAt(NDIS_HANDLE handle, ULONG slot) {
  auto& cards = Bus().cards;
  auto it = cards.find({BusOf(handle), slot});
  return it == cards.end() ? nullptr : it->second.get();
}

// The next queued result of a call kind (success when none is queued).
NDIS_STATUS Next(std::deque<NDIS_STATUS>& queue) {
  if (queue.empty()) return NDIS_STATUS_SUCCESS;
  NDIS_STATUS s = queue.front();
  queue.pop_front();
  return s;
}

// The memory range of any card that holds [address, address + length).
const PciRange* MemoryRange(std::uint64_t address, std::uint32_t length) {
  for (auto& [place, card] : Bus().cards)
    for (const auto& r : card->Config().ranges)
      if (r.memory && address >= r.start && address + length <= r.start + r.length) return &r;
  return nullptr;
}

VOID InterruptDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* interrupt = static_cast<NDIS_MINIPORT_INTERRUPT*>(context);
  Miniport* m = MiniportFromHandle(interrupt->Miniport);
  if (!m || !m->initialized) return;
  if (W_HANDLE_INTERRUPT_HANDLER h = m->driver->characteristics.HandleInterruptHandler) h(m->adapterContext);
}

}  // namespace

PciCard::PciCard(PciCardConfig config) : config_(std::move(config)) {
  config_space_[0] = static_cast<std::uint8_t>(config_.vendorId);
  config_space_[1] = static_cast<std::uint8_t>(config_.vendorId >> 8);
  config_space_[2] = static_cast<std::uint8_t>(config_.deviceId);
  config_space_[3] = static_cast<std::uint8_t>(config_.deviceId >> 8);
  config_space_[8] = config_.revisionId;
  if (config_.interruptVector) config_space_[0x3C] = static_cast<std::uint8_t>(*config_.interruptVector);
}

bool PciCard::Interrupt() {
  NDIS_MINIPORT_INTERRUPT* interrupt = registered;
  if (!interrupt || !interrupt->Miniport) return false;
  Miniport* m = MiniportFromHandle(interrupt->Miniport);
  if (!m || !m->initialized) return false;
  BOOLEAN recognized = FALSE, queue = FALSE;
  if (W_ISR_HANDLER isr = m->driver->characteristics.ISRHandler) {
    nt::IrqlScope irql(DEVICE_LEVEL);
    isr(&recognized, &queue, m->adapterContext);
  }
  if (queue) KeInsertQueueDpc(&interrupt->InterruptDpc, nullptr, nullptr);
  return recognized != FALSE;
}

PciCard& PlugPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot, PciCardConfig config) {
  auto& b = machine.Local<PciBus>();
  auto& card = b.cards[{bus, slot}];
  card = std::make_unique<PciCard>(std::move(config));
  return *card;
}

void UnplugPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot) {
  machine.Local<PciBus>().cards.erase({bus, slot});
}

PciCard* FindPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot) {
  auto& cards = machine.Local<PciBus>().cards;
  auto it = cards.find({bus, slot});
  return it == cards.end() ? nullptr : it->second.get();
}

PciControl& PciControlOf(Machine& machine) { return machine.Local<PciBus>().control; }

}  // namespace emu::ndis

using namespace emu::ndis;

ULONG NdisReadPciSlotInformation(NDIS_HANDLE handle, ULONG slot, ULONG offset, PVOID buffer, ULONG length) {
  PciCard* card = CardAt(handle, slot);
  if (!card || offset >= 256 || !buffer) return 0;
  ULONG n = std::min<ULONG>(length, 256 - offset);
  std::memcpy(buffer, card->ConfigSpace() + offset, n);
  return n;
}

ULONG NdisWritePciSlotInformation(NDIS_HANDLE handle, ULONG slot, ULONG offset, PVOID buffer, ULONG length) {
  PciCard* card = CardAt(handle, slot);
  if (!card || offset >= 256 || !buffer) return 0;
  ULONG n = std::min<ULONG>(length, 256 - offset);
  std::memcpy(card->ConfigSpace() + offset, buffer, n);
  return n;
}

NDIS_STATUS NdisMPciAssignResources(NDIS_HANDLE handle, ULONG slot, PNDIS_RESOURCE_LIST* assigned) {
  *assigned = nullptr;
  NDIS_STATUS s = Next(Bus().control.assignResults);
  if (s != NDIS_STATUS_SUCCESS) return s;
  PciCard* card = CardAt(handle, slot);
  if (!card) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  const auto& c = card->Config();
  ULONG count = static_cast<ULONG>(c.ranges.size()) + (c.interruptVector ? 1 : 0);
  auto list = std::make_unique<AssignedList>();
  std::size_t bytes = offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) +
                      std::max<ULONG>(count, 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  list->bytes.assign(bytes, 0);
  auto* l = reinterpret_cast<CM_PARTIAL_RESOURCE_LIST*>(list->bytes.data());
  l->Version = 1;
  l->Revision = 1;
  l->Count = count;
  ULONG i = 0;
  for (const auto& r : c.ranges) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR& d = l->PartialDescriptors[i++];
    d.Type = r.memory ? CmResourceTypeMemory : CmResourceTypePort;
    d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(r.start);
    d.u.Memory.Length = r.length;
  }
  if (c.interruptVector) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR& d = l->PartialDescriptors[i++];
    d.Type = CmResourceTypeInterrupt;
    d.u.Interrupt.Vector = *c.interruptVector;
    d.u.Interrupt.Level = c.interruptLevel;
    d.u.Interrupt.Affinity = 1;
  }
  *assigned = l;
  Bus().lists[handle].push_back(std::move(list));
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMMapIoSpace(PVOID* virtualAddress, NDIS_HANDLE, NDIS_PHYSICAL_ADDRESS physicalAddress, UINT length) {
  *virtualAddress = nullptr;
  NDIS_STATUS s = Next(Bus().control.mapResults);
  if (s != NDIS_STATUS_SUCCESS) return s;
  auto address = static_cast<std::uint64_t>(physicalAddress.QuadPart);
  const PciRange* r = MemoryRange(address, length);
  if (!r || !r->backing || r->backing->size() < r->length) return NDIS_STATUS_RESOURCE_CONFLICT;
  *virtualAddress = r->backing->data() + (address - r->start);
  ++Bus().control.mappedRanges;
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMUnmapIoSpace(NDIS_HANDLE, PVOID virtualAddress, UINT) {
  if (!virtualAddress || Bus().control.mappedRanges <= 0) {
    emu::nt::KernelAssert("NdisMUnmapIoSpace of a range that is not mapped");
    return;
  }
  --Bus().control.mappedRanges;
}

NDIS_STATUS NdisMRegisterIoPortRange(PVOID* portOffset, NDIS_HANDLE, UINT initialPort, UINT) {
  *portOffset = nullptr;
  NDIS_STATUS s = Next(Bus().control.portResults);
  if (s != NDIS_STATUS_SUCCESS) return s;
  *portOffset = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(initialPort));
  ++Bus().control.registeredPorts;
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMDeregisterIoPortRange(NDIS_HANDLE, UINT, UINT, PVOID) {
  if (Bus().control.registeredPorts <= 0) {
    emu::nt::KernelAssert("NdisMDeregisterIoPortRange of a range that is not registered");
    return;
  }
  --Bus().control.registeredPorts;
}

NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt, NDIS_HANDLE handle, UINT vector, UINT level,
                                   BOOLEAN requestIsr, BOOLEAN shared, NDIS_INTERRUPT_MODE) {
  interrupt->Miniport = nullptr;
  NDIS_STATUS s = Next(Bus().control.interruptResults);
  if (s != NDIS_STATUS_SUCCESS) return s;
  interrupt->Vector = vector;
  interrupt->Level = level;
  interrupt->IsrRequested = requestIsr;
  interrupt->SharedInterrupt = shared;
  KeInitializeDpc(&interrupt->InterruptDpc, InterruptDpc, interrupt);
  interrupt->Miniport = handle;
  for (auto& [place, card] : Bus().cards)
    if (card->Config().interruptVector && *card->Config().interruptVector == vector && place.first == BusOf(handle))
      card->registered = interrupt;
  ++Bus().control.registeredInterrupts;
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt) {
  if (!interrupt || !interrupt->Miniport) {
    emu::nt::KernelAssert("NdisMDeregisterInterrupt of an interrupt that is not registered");
    return;
  }
  KeRemoveQueueDpc(&interrupt->InterruptDpc);
  for (auto& [place, card] : Bus().cards)
    if (card->registered == interrupt) card->registered = nullptr;
  interrupt->Miniport = nullptr;
  --Bus().control.registeredInterrupts;
}

BOOLEAN HalTranslateBusAddress(INTERFACE_TYPE, ULONG, PHYSICAL_ADDRESS busAddress, PULONG addressSpace,
                               PPHYSICAL_ADDRESS translatedAddress) {
  auto& control = Bus().control;
  ++control.translations;
  std::optional<ULONG> result = *addressSpace;
  if (!control.translateResults.empty()) {
    result = control.translateResults.front();
    control.translateResults.pop_front();
  }
  if (!result) return FALSE;
  *addressSpace = *result;
  *translatedAddress = busAddress;
  return TRUE;
}
