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

// Owns the bytes of one resource list given to a driver. The list is held through a pointer, so
// its address survives growth of the vector around it.
struct AssignedList {
  std::vector<std::uint8_t> bytes;
};

// Pairs the driver's interrupt block, which is not owned here, with the bus it was registered for,
// so that equal vectors on different buses stay apart.
struct RegisteredInterrupt {
  NDIS_MINIPORT_INTERRUPT* interrupt;
  std::uint32_t bus;
};

struct PciBus {
  // Keyed by bus and slot. The cards are held by pointer, so references to a card stay valid while
  // others are plugged or removed.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<PciCard>> cards;
  PciControl control;
  // Resource lists handed out, per adapter.
  std::map<const void*, std::vector<std::unique_ptr<AssignedList>>> lists;
  // Registered interrupts in the order they were registered (a vector may be shared).
  std::vector<RegisteredInterrupt> interrupts;
  // Where the last register access landed.
  struct {
    // Lets RangeOf try the previous card and range first. Plugging or unplugging a card clears it,
    // since it could point at a destroyed card.
    PciCard* card = nullptr;
    std::size_t range = 0;
  } last;
};

PciBus& Bus() { return ThisMachine().Local<PciBus>(); }

// The bus number comes from "BusNumber" in the adapter's configuration key. An unknown handle, a
// missing key or value, or one that is no number gives bus 0.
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
  // The whole request must fit in one range. With a start of 0xE0000000 and a length of 0x1000,
  // 0x800 bytes at 0xE0000800 fit exactly and 0x801 do not.
  for (auto& [place, card] : Bus().cards)
    for (const auto& r : card->Config().ranges)
      if (r.memory && address >= r.start && address + length <= r.start + r.length) return &r;
  return nullptr;
}

// Runs the ISRs registered on the vector of the bus, in the order they
// were registered, until one recognises the interrupt; each that asks for
// it gets its DPC queued.
bool Deliver(std::uint32_t bus, std::uint32_t vector) {
  // The matching interrupts are copied before any ISR runs, because an ISR may register or
  // deregister interrupts and so change the bus's list.
  std::vector<NDIS_MINIPORT_INTERRUPT*> chain;
  for (const auto& r : Bus().interrupts)
    if (r.bus == bus && r.interrupt->Vector == vector) chain.push_back(r.interrupt);
  for (NDIS_MINIPORT_INTERRUPT* interrupt : chain) {
    // Deregistering clears this field, so an interrupt removed by an earlier ISR in the chain is
    // passed over.
    if (!interrupt->Miniport) continue;
    Miniport* m = MiniportFromHandle(interrupt->Miniport);
    if (!m || !m->initialized) continue;
    BOOLEAN recognized = FALSE, queue = FALSE;
    if (W_ISR_HANDLER isr = m->driver->characteristics.ISRHandler) {
      // The raised level ends with this block, before the DPC is queued.
      nt::IrqlScope irql(DEVICE_LEVEL);
      isr(&recognized, &queue, m->adapterContext);
    }
    // Queueing does not depend on recognition: an ISR that asks for its DPC gets it even when the
    // search goes on to the next one.
    if (queue) KeInsertQueueDpc(&interrupt->InterruptDpc, nullptr, nullptr);
    if (recognized) return true;
  }
  return false;
}

}  // namespace

// What the bus keeps of a card beside its configuration.
struct PciCardAccess {
  static void Place(PciCard& card, std::uint32_t bus) { card.bus_ = bus; }
  // Keeps whether an ISR claimed the interrupt, which decides if AfterDpc may run the ISRs again,
  // and counts the interrupts that none claimed. A card without a vector does nothing.
  static void Run(PciCard& card) {
    if (!card.config_.interruptVector) return;
    card.claimed_ = Deliver(card.bus_, *card.config_.interruptVector);
    if (!card.claimed_) ++card.unclaimed_;
  }
  // After an interrupt DPC: a line still asserted and claimed runs the ISRs again.
  static void AfterDpc(std::uint32_t bus, std::uint32_t vector) {
    // SetInterruptLine runs the ISRs only on a rising edge, so a line that is still high after the
    // DPC would otherwise go unnoticed. A line that no ISR claimed is left alone, as nothing would
    // lower it.
    for (auto& [place, card] : Bus().cards)
      if (place.first == bus && card->config_.interruptVector && *card->config_.interruptVector == vector &&
          card->line_ && card->claimed_)
        Run(*card);
  }
};

namespace {

// The context is the interrupt block passed to KeInitializeDpc. The adapter may have been halted
// between queueing and running, hence the check that it is still initialised.
VOID InterruptDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* interrupt = static_cast<NDIS_MINIPORT_INTERRUPT*>(context);
  Miniport* m = MiniportFromHandle(interrupt->Miniport);
  if (!m || !m->initialized) return;
  if (W_HANDLE_INTERRUPT_HANDLER h = m->driver->characteristics.HandleInterruptHandler) h(m->adapterContext);
  // The search comes after the handler, so an interrupt the handler has deregistered is not found
  // and its ISRs do not run again. The break must follow AfterDpc, because the ISRs may change the
  // list being walked.
  for (const auto& r : Bus().interrupts)
    if (r.interrupt == interrupt) {
      PciCardAccess::AfterDpc(r.bus, interrupt->Vector);
      break;
    }
}

// Where a register access lands: the card, its memory range and the offset in it.
struct RegisterPlace {
  PciCard* card = nullptr;
  std::size_t range = 0;
  std::uint32_t offset = 0;
};

// Turns a host address into a card, a range and an offset; the whole access has to lie inside the
// range. In a range of 0x100 bytes, a 4-byte access at offset 0xFC fits and one at 0xFE does not.
bool RangeOf(const void* p, unsigned width, RegisterPlace* place) {
  auto* b = static_cast<const std::uint8_t*>(p);
  auto inside = [&](PciCard* card, std::size_t index) {
    const PciRange& r = card->Config().ranges[index];
    if (!r.memory || !r.backing) return false;
    const std::uint8_t* base = r.backing->data();
    if (b < base || b + width > base + r.length) return false;
    *place = {card, index, static_cast<std::uint32_t>(b - base)};
    return true;
  };
  PciBus& bus = Bus();
  // The remembered place is checked against the address again, so a wrong guess just leads to the
  // full search.
  if (bus.last.card && inside(bus.last.card, bus.last.range)) return true;
  for (auto& [where, card] : bus.cards)
    for (std::size_t i = 0; i < card->Config().ranges.size(); ++i)
      if (inside(card.get(), i)) {
        bus.last.card = place->card;
        bus.last.range = place->range;
        return true;
      }
  return false;
}

// An address outside the cards' ranges raises a kernel assert and reads as 0.
template <class T>
void ReadRegister(const T* reg, T* data) {
  RegisterPlace place;
  if (!RangeOf(reg, sizeof(T), &place)) {
    emu::nt::KernelAssert("register read outside a mapped card range");
    *data = 0;
    return;
  }
  // Runs before the copy, so the card's callback can still update the backing bytes that the
  // driver is about to receive.
  if (place.card->Config().reading) place.card->Config().reading(place.range, place.offset, sizeof(T));
  std::memcpy(data, reg, sizeof(T));
}

template <class T>
void WriteRegister(T* reg, T data) {
  RegisterPlace place;
  if (!RangeOf(reg, sizeof(T), &place)) {
    emu::nt::KernelAssert("register write outside a mapped card range");
    return;
  }
  std::memcpy(reg, &data, sizeof(T));
  // Runs after the copy, so the callback finds the new value in the backing bytes.
  if (place.card->Config().written) place.card->Config().written(place.range, place.offset, sizeof(T));
}

// Takes no slot: the PC card with the lowest slot number on the adapter's bus is used, as the map
// is ordered by bus and slot.
PciCard* PcCardOf(NDIS_HANDLE handle) {
  std::uint32_t bus = BusOf(handle);
  for (auto& [place, card] : Bus().cards)
    if (place.first == bus && card->Config().pcCard) return card.get();
  return nullptr;
}

}  // namespace

// Fills in the PCI header fields that drivers look up: the ids at offsets 0 and 2, the revision at
// 8 and the interrupt line at 0x3C. The ids are stored low byte first, so a vendor id of 0x1234
// becomes 34 12.
PciCard::PciCard(PciCardConfig config) : config_(std::move(config)) {
  config_space_[0] = static_cast<std::uint8_t>(config_.vendorId);
  config_space_[1] = static_cast<std::uint8_t>(config_.vendorId >> 8);
  config_space_[2] = static_cast<std::uint8_t>(config_.deviceId);
  config_space_[3] = static_cast<std::uint8_t>(config_.deviceId >> 8);
  config_space_[8] = config_.revisionId;
  // The field is one byte wide, so just the low 8 bits of the vector show here; delivery uses the
  // full value.
  if (config_.interruptVector) config_space_[0x3C] = static_cast<std::uint8_t>(*config_.interruptVector);
  if (config_.pcCard) attribute_.assign(config_.attributeSize, 0);
}

// Delivers a single interrupt without touching the line state. The result tells whether an ISR
// recognised it, and is false while no interrupt is registered for the card.
bool PciCard::Interrupt() {
  if (!registered || !registered->Miniport || !config_.interruptVector) return false;
  return Deliver(bus_, *config_.interruptVector);
}

void PciCard::SetInterruptLine(bool asserted) {
  // Asserting a line that is already high, or lowering it, just stores the level. The level is
  // stored before the ISRs run, so an ISR that lowers the line is not overwritten afterwards.
  bool rising = asserted && !line_;
  line_ = asserted;
  if (rising) PciCardAccess::Run(*this);
}

PciCard& PlugPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot, PciCardConfig config) {
  auto& b = machine.Local<PciBus>();
  auto& card = b.cards[{bus, slot}];
  // The assignment below destroys a card that was already in this slot, so the remembered place
  // must not outlive it.
  b.last = {};
  card = std::make_unique<PciCard>(std::move(config));
  // Interrupts are matched by bus and vector, so the card has to know its bus before it raises
  // one.
  PciCardAccess::Place(*card, bus);
  return *card;
}

void UnplugPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot) {
  auto& b = machine.Local<PciBus>();
  b.last = {};
  b.cards.erase({bus, slot});
}

// Searches the machine it is given, which need not be the current one; an empty slot gives null.
PciCard* FindPciCard(Machine& machine, std::uint32_t bus, std::uint32_t slot) {
  auto& cards = machine.Local<PciBus>().cards;
  auto it = cards.find({bus, slot});
  return it == cards.end() ? nullptr : it->second.get();
}

PciControl& PciControlOf(Machine& machine) { return machine.Local<PciBus>().control; }

}  // namespace emu::ndis

using namespace emu::ndis;

// Returns the number of bytes copied, cut off at the end of the 256-byte space: 16 bytes from
// offset 250 give 6. A missing card, a PC card, an offset past the end or a null buffer gives 0.
ULONG NdisReadPciSlotInformation(NDIS_HANDLE handle, ULONG slot, ULONG offset, PVOID buffer, ULONG length) {
  PciCard* card = CardAt(handle, slot);
  if (!card || card->Config().pcCard || offset >= 256 || !buffer) return 0;
  ULONG n = std::min<ULONG>(length, 256 - offset);
  std::memcpy(buffer, card->ConfigSpace() + offset, n);
  return n;
}

ULONG NdisWritePciSlotInformation(NDIS_HANDLE handle, ULONG slot, ULONG offset, PVOID buffer, ULONG length) {
  PciCard* card = CardAt(handle, slot);
  if (!card || offset >= 256 || !buffer) return 0;
  // Just the bytes below offset 256 are written, and their number is the result.
  ULONG n = std::min<ULONG>(length, 256 - offset);
  std::memcpy(card->ConfigSpace() + offset, buffer, n);
  return n;
}

NDIS_STATUS NdisMPciAssignResources(NDIS_HANDLE handle, ULONG slot, PNDIS_RESOURCE_LIST* assigned) {
  *assigned = nullptr;
  // A queued result is taken before the card is looked up, so a scripted failure is used up even
  // when the slot is empty.
  NDIS_STATUS s = Next(Bus().control.assignResults);
  if (s != NDIS_STATUS_SUCCESS) return s;
  PciCard* card = CardAt(handle, slot);
  if (!card) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  const auto& c = card->Config();
  ULONG count = static_cast<ULONG>(c.ranges.size()) + (c.interruptVector ? 1 : 0);
  auto list = std::make_unique<AssignedList>();
  // The list type ends in an array declared with one descriptor, so the size is counted from that
  // array's offset. Two ranges and an interrupt need 3 descriptors; with none, room for one is
  // kept so that the buffer covers the declared type.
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
    // Port and memory descriptors share the same start and length layout, so one assignment serves
    // both kinds.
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
  // The bus keeps the list alive after the return. A repeated call adds another list, so pointers
  // from earlier calls stay valid.
  Bus().lists[handle].push_back(std::move(list));
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMMapIoSpace(PVOID* virtualAddress, NDIS_HANDLE, NDIS_PHYSICAL_ADDRESS physicalAddress, UINT length) {
  *virtualAddress = nullptr;
  NDIS_STATUS s = Next(Bus().control.mapResults);
  if (s != NDIS_STATUS_SUCCESS) return s;
  auto address = static_cast<std::uint64_t>(physicalAddress.QuadPart);
  const PciRange* r = MemoryRange(address, length);
  // The backing must cover the whole range, because the returned pointer leads straight into it
  // and RangeOf accepts offsets up to the range's length. Mapping 0xF0000040 in a range that
  // starts at 0xF0000000 gives the backing address plus 0x40.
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
  // The memory belongs to the card, so unmapping frees nothing and just lowers the count.
  --Bus().control.mappedRanges;
}

// The port number itself, cast to a pointer, serves as the port offset, so there is nothing to
// allocate or release.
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
  // A non-null Miniport marks the block as registered for the deliver, deregister and synchronize
  // paths. It stays null when a queued failure is returned.
  interrupt->Miniport = nullptr;
  NDIS_STATUS s = Next(Bus().control.interruptResults);
  if (s != NDIS_STATUS_SUCCESS) return s;
  interrupt->Vector = vector;
  interrupt->Level = level;
  interrupt->IsrRequested = requestIsr;
  interrupt->SharedInterrupt = shared;
  // The block is the DPC's context, so the driver must keep it in place until it is deregistered.
  KeInitializeDpc(&interrupt->InterruptDpc, InterruptDpc, interrupt);
  interrupt->Miniport = handle;
  std::uint32_t bus = BusOf(handle);
  // The card's pointer lets PciCard::Interrupt see that a driver is listening. Delivery itself
  // goes through the bus's list, which also holds the other interrupts on a shared vector.
  for (auto& [place, card] : Bus().cards)
    if (card->Config().interruptVector && *card->Config().interruptVector == vector && place.first == bus)
      card->registered = interrupt;
  Bus().interrupts.push_back({interrupt, bus});
  ++Bus().control.registeredInterrupts;
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt) {
  if (!interrupt || !interrupt->Miniport) {
    emu::nt::KernelAssert("NdisMDeregisterInterrupt of an interrupt that is not registered");
    return;
  }
  // A DPC still in the queue would run with this block as its context, so it is removed before the
  // block is given back to the driver.
  KeRemoveQueueDpc(&interrupt->InterruptDpc);
  for (auto& [place, card] : Bus().cards)
    if (card->registered == interrupt) card->registered = nullptr;
  std::erase_if(Bus().interrupts, [interrupt](const RegisteredInterrupt& r) { return r.interrupt == interrupt; });
  interrupt->Miniport = nullptr;
  --Bus().control.registeredInterrupts;
}

// Bus addresses translate to themselves. A queued result replaces the address space, or makes the
// call fail when it is an empty optional, in which case both outputs stay untouched. Failed calls
// are counted too.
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

BOOLEAN NdisMSynchronizeWithInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt, PVOID synchronizeFunction, PVOID context) {
  if (!interrupt || !interrupt->Miniport || !synchronizeFunction) {
    emu::nt::KernelAssert("NdisMSynchronizeWithInterrupt without a registered interrupt");
    return FALSE;
  }
  // This is the level at which Deliver runs the ISRs, and it holds until the driver's function has
  // returned.
  emu::nt::IrqlScope irql(DEVICE_LEVEL);
  return reinterpret_cast<PNDIS_SYNCHRONIZE_ROUTINE>(synchronizeFunction)(context);
}

VOID NdisReadRegisterUchar(PUCHAR reg, PUCHAR data) { ReadRegister(reg, data); }
VOID NdisReadRegisterUshort(PUSHORT reg, PUSHORT data) { ReadRegister(reg, data); }
VOID NdisReadRegisterUlong(PULONG reg, PULONG data) { ReadRegister(reg, data); }
VOID NdisWriteRegisterUchar(PUCHAR reg, UCHAR data) { WriteRegister(reg, data); }
VOID NdisWriteRegisterUshort(PUSHORT reg, USHORT data) { WriteRegister(reg, data); }
VOID NdisWriteRegisterUlong(PULONG reg, ULONG data) { WriteRegister(reg, data); }

// Describes a PC card's resources in the caller's buffer. A null or too small buffer gets the
// needed size and NDIS_STATUS_RESOURCES, so a driver can ask first and call again with enough
// room.
VOID NdisMQueryAdapterResources(PNDIS_STATUS status, NDIS_HANDLE wrapperConfigurationContext,
                                PNDIS_RESOURCE_LIST resourceList, PUINT bufferSize) {
  PciCard* card = PcCardOf(wrapperConfigurationContext);
  if (!card) {
    *status = NDIS_STATUS_ADAPTER_NOT_FOUND;
    return;
  }
  const auto& c = card->Config();
  ULONG count = static_cast<ULONG>(c.ranges.size()) + (c.interruptVector ? 1 : 0);
  UINT needed = static_cast<UINT>(offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) +
                                  std::max<ULONG>(count, 1) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR));
  if (!resourceList || *bufferSize < needed) {
    *bufferSize = needed;
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  // Clears the part that will be used, so descriptor fields not set below read as zero.
  std::memset(resourceList, 0, needed);
  resourceList->Version = 1;
  resourceList->Revision = 1;
  resourceList->Count = count;
  ULONG i = 0;
  for (const auto& r : c.ranges) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR& d = resourceList->PartialDescriptors[i++];
    d.Type = r.memory ? CmResourceTypeMemory : CmResourceTypePort;
    d.u.Memory.Start.QuadPart = static_cast<LONGLONG>(r.start);
    d.u.Memory.Length = r.length;
  }
  if (c.interruptVector) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR& d = resourceList->PartialDescriptors[i++];
    d.Type = CmResourceTypeInterrupt;
    d.u.Interrupt.Vector = *c.interruptVector;
    d.u.Interrupt.Level = c.interruptLevel;
    d.u.Interrupt.Affinity = 1;
  }
  *status = NDIS_STATUS_SUCCESS;
}

ULONG NdisReadPcmciaAttributeMemory(NDIS_HANDLE handle, ULONG offset, PVOID buffer, ULONG length) {
  PciCard* card = PcCardOf(handle);
  if (!card || !buffer) return 0;
  auto& a = card->AttributeMemory();
  if (offset >= a.size()) return 0;
  // Cuts the request off at the end of the memory: with 0x100 bytes, 0x20 from offset 0xF0 give
  // 0x10.
  ULONG n = std::min<ULONG>(length, static_cast<ULONG>(a.size() - offset));
  std::memcpy(buffer, a.data() + offset, n);
  return n;
}

ULONG NdisWritePcmciaAttributeMemory(NDIS_HANDLE handle, ULONG offset, PVOID buffer, ULONG length) {
  PciCard* card = PcCardOf(handle);
  if (!card || !buffer) return 0;
  auto& a = card->AttributeMemory();
  if (offset >= a.size()) return 0;
  ULONG n = std::min<ULONG>(length, static_cast<ULONG>(a.size() - offset));
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // Goes byte by byte in rising order, so the callback for one byte finds it and the earlier ones
  // stored, and the later ones still unchanged.
  for (ULONG i = 0; i < n; ++i) {
    a[offset + i] = in[i];
    if (card->Config().attributeWritten) card->Config().attributeWritten(offset + i, in[i]);
  }
  return n;
}
