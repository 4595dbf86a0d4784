// The PCI resource routines shared by the card families, and the product id.
#include "windows/zelvwan/adapters/PciResources.h"

#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {

namespace {

// Claims the address ranges and the interrupt of a PCI card, gives them back, and works out a
// product id from the card's family and settings. AssignPciResources first records what NDIS
// lists, then maps or registers each range, and registers the interrupt last. What is held is
// noted in the caller's PciResource array and PciInterrupt, which ReleasePciResources later reads,
// so both must be kept until then. A failed claim is logged and the ranges taken so far are
// released.
void Event(MiniportAdapter* adapter, ULONG code, const char* text) {
  WriteEvtLogEntryNoAlloc(adapter, code, 0, text, nullptr, 0);
}

ULONG High32(ULONGLONG v) { return static_cast<ULONG>(v >> 32); }
ULONG Low32(ULONGLONG v) { return static_cast<ULONG>(v); }
// Drops the upper half of a 64-bit pointer, so it serves debug output only; the address itself
// stays in VirtualAddress.
ULONG Low32(const void* p) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p)); }

// A null VirtualAddress marks an entry with nothing to give back, and clearing it makes a second
// call do nothing. Type, Start and Length remain. A memory range with Mapped 0 was never mapped,
// so it is only cleared.
void ReleaseRanges(MiniportAdapter* adapter, PciResource* resources) {
  for (int i = 0; i < kPciResourceCount; ++i) {
    PciResource& r = resources[i];
    if (!r.VirtualAddress) continue;
    if (r.Type == kPciResourceMemory && r.Mapped) {
      NdisMUnmapIoSpace(adapter->MiniportAdapterHandle, r.VirtualAddress, r.Length);
    } else if (r.Type == kPciResourcePort) {
      NdisMDeregisterIoPortRange(adapter->MiniportAdapterHandle, Low32(r.Start), r.Length, r.VirtualAddress);
    }
    r.VirtualAddress = nullptr;
    r.Mapped = 0;
  }
}

NDIS_STATUS MapMemory(MiniportAdapter* adapter, int index, PciResource& r) {
  NDIS_PHYSICAL_ADDRESS address = NdisPhysicalAddress(static_cast<LONGLONG>(r.Start));
  // On Windows 2000 the address from NDIS goes to NdisMMapIoSpace as it is; otherwise it is first
  // translated from the card's bus by the HAL.
  if (!Globals().RunningW2K) {
    // Zero asks for memory space. The HAL overwrites it with the space the translated address is
    // in, which is why it is tested again after the call.
    ULONG space = 0;
    PHYSICAL_ADDRESS translated{};
    if (!HalTranslateBusAddress(PCIBus, adapter->BusNumber, address, &space, &translated)) {
      DebugPrint(DBG_ERROR, adapter, nullptr, "HalTranslateBusAddress failed!");
      char text[40];
      // The event names the bus address and length, not the translated address: 0xFEBF0000 with
      // 4096 bytes reads "00000000FEBF0000|4096". At most 28 characters result, so 40 are enough.
      SPrintf(text, "%08X%08X|%d", High32(r.Start), Low32(r.Start), r.Length);
      Event(adapter, EVT_TRANSLATE_FAILED, text);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (space != 0) {
      // A memory range reached through I/O space: kept unmapped and marked,
      // so that no layer takes it for card memory.
      r.VirtualAddress = reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(translated.QuadPart));
      r.Mapped = 0;
      r.InIoSpace = 1;
      DebugPrint(DBG_WARNING, adapter, nullptr, "using unmapped Addr $%08X", Low32(r.VirtualAddress));
      return NDIS_STATUS_SUCCESS;
    }
    address = translated;
  }
  PVOID virt = nullptr;
  NDIS_STATUS s = NdisMMapIoSpace(&virt, adapter->MiniportAdapterHandle, address, r.Length);
  ULONGLONG a = static_cast<ULONGLONG>(address.QuadPart);
  DebugPrint(DBG_INFO, adapter, nullptr,
             "MapIOSpace Res #%d: TranslatedAddr=$%08X%08X Len=%d -->virt Addr=$%08X (Status=$%08X)", index, High32(a),
             Low32(a), r.Length, Low32(virt), s);
  if (s != NDIS_STATUS_SUCCESS) {
    char text[40];
    SPrintf(text, "%08X%08X|%d", High32(r.Start), Low32(r.Start), r.Length);
    Event(adapter,
          s == STATUS_INSUFFICIENT_RESOURCES    ? EVT_MEMORY_CONFLICT
          : s == NDIS_STATUS_RESOURCE_CONFLICT ? EVT_MEMORY_CLAIMED
                                               : EVT_MEMORY_UNMAPPABLE,
          text);
    return s;
  }
  // Set only after success, because ReleaseRanges unmaps whatever has both fields set.
  r.VirtualAddress = virt;
  r.Mapped = 1;
  return NDIS_STATUS_SUCCESS;
}

// Ports need no HAL translation here; NDIS takes the bus-relative port number. Mapped stays 0, and
// ReleaseRanges recognizes a port by its Type.
NDIS_STATUS RegisterPorts(MiniportAdapter* adapter, int index, PciResource& r) {
  PVOID offset = nullptr;
  NDIS_STATUS s = NdisMRegisterIoPortRange(&offset, adapter->MiniportAdapterHandle, Low32(r.Start), r.Length);
  DebugPrint(DBG_INFO, adapter, nullptr,
             "RegisterIoPortRange Res #%d: InitialPort=$%08X Len=%d -->virt Addr=$%08X (Status=$%08X)", index,
             Low32(r.Start), r.Length, Low32(offset), s);
  if (s != NDIS_STATUS_SUCCESS) {
    char text[24];
    SPrintf(text, "%08X|%d", Low32(r.Start), r.Length);
    Event(adapter,
          s == STATUS_INSUFFICIENT_RESOURCES    ? EVT_PORT_CONFLICT
          : s == NDIS_STATUS_RESOURCE_CONFLICT ? EVT_PORT_CLAIMED
                                               : EVT_PORT_UNMAPPABLE,
          text);
    return s;
  }
  r.VirtualAddress = offset;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS CheckForAdapter(MiniportAdapter* adapter, ULONG slot, USHORT vendorId, USHORT* deviceId,
                            USHORT* revisionId, UCHAR configuration[64]) {
  ULONG n = NdisReadPciSlotInformation(adapter->MiniportAdapterHandle, slot, 0, configuration, 64);
  // Each id is taken only when the read got far enough, so a short read logs zeros and not old
  // buffer content. Such a read is refused below in any case, as all 64 bytes are required.
  USHORT ven = n >= 2 ? static_cast<USHORT>(configuration[0] | configuration[1] << 8) : 0;
  USHORT dev = n >= 4 ? static_cast<USHORT>(configuration[2] | configuration[3] << 8) : 0;
  USHORT rev = n >= 9 ? configuration[8] : 0;
  DebugPrint(DBG_INFO, adapter, nullptr, "CheckForAdapter (ret=%d): Slot %d: Ven=$%04X Dev=$%04X Rev=$%04X", n, slot,
             ven, dev, rev);
  if (n != 64 || ven != vendorId || (*deviceId && dev != *deviceId) || (*revisionId && rev != *revisionId))
    return NDIS_STATUS_ADAPTER_NOT_FOUND;
  *deviceId = dev;
  *revisionId = rev;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS AssignPciResources(MiniportAdapter* adapter, ULONG slot, PciResource resources[kPciResourceCount],
                               PciInterrupt* interrupt) {
  // Wipes the record of earlier claims, so the array must hold none when this is called.
  NdisZeroMemory(resources, sizeof(PciResource) * kPciResourceCount);
  // Cleared before the first return, so that ReleasePciResources can be called after any failure
  // here.
  interrupt->Registered = FALSE;
  PNDIS_RESOURCE_LIST list = nullptr;
  NDIS_STATUS s = NdisMPciAssignResources(adapter->MiniportAdapterHandle, slot, &list);
  if (s != NDIS_STATUS_SUCCESS || !list) {
    // Success without a list is turned into a failure, or the caller would take the card as
    // claimed.
    if (s == NDIS_STATUS_SUCCESS) s = NDIS_STATUS_FAILURE;
    DebugPrint(DBG_ERROR, adapter, nullptr, "NdisMPciAssignResources failed Status=$%08X", s);
    char text[12];
    SPrintf(text, "%08X", s);
    Event(adapter, EVT_ASSIGN_FAILED, text);
    return s;
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "NdisMPciAssignResources: Resources=%d", list->Count);
  int ranges = 0;
  bool haveInterrupt = false;
  ULONG vector = 0, level = 0;
  // This pass only records, so the check after it can return without releasing anything.
  for (ULONG i = 0; i < list->Count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = list->PartialDescriptors[i];
    if (d.Type == CmResourceTypePort || d.Type == CmResourceTypeMemory) {
      // Port and Memory have the same layout in the descriptor's union, so Memory serves for both
      // types.
      ULONGLONG start = static_cast<ULONGLONG>(d.u.Memory.Start.QuadPart);
      DebugPrint(DBG_INFO, adapter, nullptr, "Resource #%d:  Type=%s     --> Start=$%08X%08X Len=%d", i,
                 d.Type == CmResourceTypeMemory ? "Memory" : "IO-Port", High32(start), Low32(start),
                 d.u.Memory.Length);
      // Ranges beyond the array's size are logged but not claimed.
      if (ranges < kPciResourceCount) {
        PciResource& r = resources[ranges++];
        r.Type = d.Type == CmResourceTypeMemory ? kPciResourceMemory : kPciResourcePort;
        r.Start = start;
        r.Length = d.u.Memory.Length;
      }
    } else if (d.Type == CmResourceTypeInterrupt) {
      // If several interrupts are listed, the last one is used.
      haveInterrupt = true;
      vector = d.u.Interrupt.Vector;
      level = d.u.Interrupt.Level;
      DebugPrint(DBG_INFO, adapter, nullptr, "Resource #%d:  Type=Interrupt  --> Vector=%d  Level=%d", i, vector,
                 level);
    } else {
      DebugPrint(DBG_WARNING, adapter, nullptr, "Resource #%d:  unknown Type=%d", i, d.Type);
    }
  }
  // A present interrupt resource counts even with vector or level 0.
  if (!haveInterrupt || ranges == 0) {
    Event(adapter, EVT_NO_HW_RESOURCES, nullptr);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The index counts recorded ranges, not list entries. If the interrupt is listed first, the
  // memory range logged as Resource #1 is mapped as Res #0.
  for (int i = 0; i < ranges; ++i) {
    PciResource& r = resources[i];
    s = r.Type == kPciResourceMemory ? MapMemory(adapter, i, r) : RegisterPorts(adapter, i, r);
    if (s != NDIS_STATUS_SUCCESS) {
      // Frees the ranges before this one; the failed entry still has a null VirtualAddress and is
      // skipped.
      ReleaseRanges(adapter, resources);
      return s;
    }
  }
  // Comes after the mapping because the ISR can run as soon as this succeeds. The two TRUE values
  // request the ISR for every interrupt and allow sharing the line, so the ISR must also cope with
  // interrupts of other devices.
  s = NdisMRegisterInterrupt(&interrupt->Interrupt, adapter->MiniportAdapterHandle, vector, level, TRUE, TRUE,
                             NdisInterruptLevelSensitive);
  DebugPrint(DBG_INFO, adapter, nullptr, "Register Interrupt: Status $%08X", s);
  if (s != NDIS_STATUS_SUCCESS) {
    char text[12];
    SPrintf(text, "%d", vector);
    if (s == STATUS_UNSUCCESSFUL)
      Event(adapter, EVT_INTERRUPT_UNMAPPABLE, text);
    else if (s == STATUS_INSUFFICIENT_RESOURCES)
      Event(adapter, EVT_INTERRUPT_CONFLICT, text);
    else if (s == NDIS_STATUS_RESOURCE_CONFLICT)
      Event(adapter, EVT_INTERRUPT_CLAIMED, text);
    ReleaseRanges(adapter, resources);
    return s;
  }
  interrupt->Registered = TRUE;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ReleasePciResources(MiniportAdapter* adapter, PciResource resources[kPciResourceCount],
                                PciInterrupt* interrupt) {
  ReleaseRanges(adapter, resources);
  if (interrupt && interrupt->Registered) {
    NdisMDeregisterInterrupt(&interrupt->Interrupt);
    interrupt->Registered = FALSE;
  }
  return NDIS_STATUS_SUCCESS;
}

// A pure calculation without access to the adapter; 0 means that the family or type has no id.
ULONG AdapterProdIDOf(USHORT family, USHORT type, ULONG protocol, bool ptp, USHORT modems) {
  bool japan = protocol == 11;
  switch (family) {
    case 2:
      // Protocol 11 takes precedence over the point-to-point flag: with both, the id is 8005.
      return japan ? 8005 : ptp ? 8003 : 8001;
    case 6:
      return protocol == 6 ? 3002 : 3001;
    case 7: {
      // Type 3 is settled before the modem count, which therefore has no effect on it.
      if (type == 3) return japan ? 7008 : 7007;
      // Without modems neither protocol nor flag matters: type 2 gives 1002.
      if (modems == 0) return 1000u + type;
      // The base id gets an offset for the modems. Type 1 with the flag and 2 modems gives 2002 +
      // 10 = 2012; type 2 with protocol 11 and 4 modems gives 2003 + 40 = 2043. Other modem counts
      // keep the base id.
      ULONG id = japan ? 2003 : 2001 + (ptp ? 1 : 0);
      if (type == 1 && modems == 2) id += 10;
      if (type == 2) id += modems == 1 ? 20 : modems == 2 ? 30 : modems == 4 ? 40 : 0;
      return id;
    }
    case 8:
      if (type == 1) return japan ? 5007 : 5003;
      if (type == 2) return japan ? 6004 : 6002;
      return 0;
    default:
      return 0;
  }
}

// Only the first controller decides. Without a configuration the protocol counts as 0 and the flag
// as unset.
ULONG GetAdapterProdID(MiniportAdapter* adapter) {
  const ControllerConfig* first = adapter->ControllerConfigs;
  ULONG protocol = first ? first->DChannelProtocol : 0;
  bool ptp = first && (first->Flags & kControllerFlagPtp);
  // The modem count belongs to the USB layer, so it is asked for only with family 7, the one
  // family whose id depends on it.
  USHORT modems = adapter->CardFamily == 7 ? USB_ModemCount(adapter) : 0;
  ULONG id = AdapterProdIDOf(adapter->CardFamily, adapter->CardType, protocol, ptp, modems);
  DebugPrint(DBG_INFO, adapter, nullptr, "Adapter ProdID=%d", id);
  return id;
}

}  // namespace zelvwan
