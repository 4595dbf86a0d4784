// The machine's hub driver "usbhub": one physical device object per port,
// serving the internal USB IOCTLs by turning URBs into port transfers.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/nt/Ex.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/usb/UsbPort.h"
#include "platform/usb/Usbdi.h"

namespace emu::usb {

namespace {

// Emulates a USB hub driver that gives each port a device object and turns the requests sent to it
// into transfers on that port. PhysicalDeviceOf creates the device on demand, loading the driver
// the first time, and HubInternalIoctl receives its IRPs. SubmitUrb checks the URB, submits a
// transfer and lets Pend record the IRP, whose completion arrives later through the transfer's
// callback and Complete. Bulk and interrupt requests need pipe handles, which exist only after
// SelectConfiguration. The two USBD_ functions at the end help client drivers read descriptors and
// build that request.
constexpr int kMaxPipes = 16;

// A record's address serves as the pipe handle given to client drivers, so records must not move
// while their device exists.
struct PipeRecord {
  UCHAR endpoint;
  BOOLEAN used;
};

// Lives in the device object's extension memory, where no constructor is run, so it has to stay
// plain data.
struct PdoExtension {
  Port* port;
  PipeRecord pipes[kMaxPipes];
};

// One instance per machine. An IRP stays in transfers from Pend to Complete, and CancelTransfer
// finds the transfer to stop there.
struct HubState {
  bool loaded = false;
  std::map<const Port*, PDEVICE_OBJECT> pdos;
  std::map<const IRP*, Port::TransferId> transfers;  // IRPs with a transfer in flight
};

// Depends on the current machine; code entered from outside a machine's context must set one up
// first, as PhysicalDeviceOf does.
HubState& Hub() { return ThisMachine().Local<HubState>(); }

// The single way out for IRPs in this driver. The map entry and the cancel routine are removed
// before IoCompleteRequest, since the IRP belongs to its owner again afterwards and may be freed
// or reused. It also serves IRPs that were never pended, for which the erase does nothing.
VOID Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  nt::IrqlScope irql(DISPATCH_LEVEL);
  Hub().transfers.erase(irp);
  IoSetCancelRoutine(irp, nullptr);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Gives one outcome in two forms: the USBD status is written into the URB, the matching NTSTATUS
// is returned for the IRP. A stall, for example, becomes USBD_STATUS_STALL_PID and
// STATUS_UNSUCCESSFUL.
NTSTATUS StatusOf(TransferStatus s, PURB urb) {
  USBD_STATUS u = USBD_STATUS_SUCCESS;
  NTSTATUS n = STATUS_SUCCESS;
  switch (s) {
    case TransferStatus::kSuccess: break;
    case TransferStatus::kStall: u = USBD_STATUS_STALL_PID; n = STATUS_UNSUCCESSFUL; break;
    case TransferStatus::kCancelled: u = USBD_STATUS_CANCELED; n = STATUS_CANCELLED; break;
    case TransferStatus::kNotConnected: u = USBD_STATUS_DEVICE_GONE; n = STATUS_DEVICE_NOT_CONNECTED; break;
  }
  if (urb) urb->UrbHeader.Status = u;
  return n;
}

VOID CancelTransfer(PDEVICE_OBJECT device, PIRP irp) {
  // A cancel routine is entered with the cancel spin lock held and must release it at the level
  // saved in the IRP.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto& transfers = Hub().transfers;
  auto it = transfers.find(irp);
  // No entry means the IRP has already been completed or is being completed, so there is nothing
  // left to stop. Otherwise the port is asked to cancel, and the IRP is completed by the
  // transfer's callback, not here.
  if (it == transfers.end()) return;
  Port::TransferId id = it->second;
  static_cast<PdoExtension*>(device->DeviceExtension)->port->Cancel(id);
}

// Marks the IRP pending with its transfer, cancellable.
NTSTATUS Pend(PIRP irp, Port::TransferId id) {
  Hub().transfers[irp] = id;
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelTransfer);
  // The IRP may have been cancelled before the routine was set, in which case nobody has called
  // it. Getting a non-null routine back shows that it's still ours to act, so the transfer is
  // cancelled here; null means the cancel path has taken it already.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    auto* ext = static_cast<PdoExtension*>(IoGetCurrentIrpStackLocation(irp)->DeviceObject->DeviceExtension);
    ext->port->Cancel(id);
  }
  return STATUS_PENDING;
}

// An MDL takes precedence over the plain pointer. The result can be null, which callers check
// against the transfer length.
PUCHAR BufferOf(PMDL mdl, PVOID buffer) {
  return static_cast<PUCHAR>(mdl ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : buffer);
}

// Compares addresses instead of following the handle, so a foreign pointer or an unused slot gives
// null.
PipeRecord* PipeOf(PdoExtension* ext, USBD_PIPE_HANDLE handle) {
  for (auto& p : ext->pipes)
    if (&p == handle && p.used) return &p;
  return nullptr;
}

// For requests refused before a transfer is submitted: the precise reason goes into the URB, while
// the IRP gets STATUS_INVALID_PARAMETER. The URB must not be null.
NTSTATUS FailUrb(PIRP irp, PURB urb, USBD_STATUS status) {
  urb->UrbHeader.Status = status;
  Complete(irp, STATUS_INVALID_PARAMETER);
  return STATUS_INVALID_PARAMETER;
}

// Fills the caller's interface and pipe information from the descriptor right away, then sends
// SET_CONFIGURATION (request 9) to the device. The URB's final status is known only when that
// transfer's callback runs.
NTSTATUS SelectConfiguration(PdoExtension* ext, PIRP irp, PURB urb) {
  auto& r = urb->UrbSelectConfiguration;
  // Handles from the earlier configuration stop working at once, even if the new request is then
  // refused.
  for (auto& p : ext->pipes) p.used = FALSE;
  // A null descriptor asks for the unconfigured state, which is configuration value 0, and opens
  // no pipes.
  if (!r.ConfigurationDescriptor) {
    Port::TransferId id = ext->port->SubmitControl({0x00, 9, 0, 0, 0}, {}, [irp, urb](TransferStatus s, Bytes) {
      Complete(irp, StatusOf(s, urb));
    });
    return Pend(irp, id);
  }
  auto* config = r.ConfigurationDescriptor;
  USHORT total = config->wTotalLength;
  auto* bytes = reinterpret_cast<PUCHAR>(config);
  PUSB_INTERFACE_DESCRIPTOR iface = USBD_ParseConfigurationDescriptorEx(config, config, r.Interface.InterfaceNumber,
                                                                        r.Interface.AlternateSetting, -1, -1, -1);
  if (!iface) return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  USBD_INTERFACE_INFORMATION& info = r.Interface;
  // Counts the pipe entries that fit in the URB the caller allocated. For a length below the fixed
  // part the subtraction wraps to a huge number, which is why the next test checks the length
  // first.
  std::size_t room = (urb->UrbHeader.Length - offsetof(_URB_SELECT_CONFIGURATION, Interface.Pipes)) /
                     sizeof(USBD_PIPE_INFORMATION);
  if (urb->UrbHeader.Length < sizeof(_URB_SELECT_CONFIGURATION) || iface->bNumEndpoints > room ||
      iface->bNumEndpoints > kMaxPipes)
    return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  info.Class = iface->bInterfaceClass;
  info.SubClass = iface->bInterfaceSubClass;
  info.Protocol = iface->bInterfaceProtocol;
  info.InterfaceHandle = ext;
  info.NumberOfPipes = iface->bNumEndpoints;
  // The endpoint descriptors behind the interface, in order.
  std::size_t at = static_cast<std::size_t>(reinterpret_cast<PUCHAR>(iface) - bytes) + iface->bLength;
  ULONG pipe = 0;
  // Walks the descriptors behind the interface and gives the n-th endpoint the n-th pipe slot.
  // Descriptors of other types, such as class-specific ones, are stepped over by their length.
  while (pipe < info.NumberOfPipes && at + 2 <= total) {
    UCHAR length = bytes[at], type = bytes[at + 1];
    // A length below 2 can't cover the descriptor's own header, and 0 would keep the loop in
    // place; a descriptor reaching past the total would be read out of bounds.
    if (length < 2 || at + length > total) break;
    // The next interface descriptor ends this interface, and the endpoints behind it aren't ours.
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7) {
      USBD_PIPE_INFORMATION& p = *UsbdPipe(&info, pipe);
      p.EndpointAddress = bytes[at + 2];
      // The low two bits of the attributes hold the transfer type, so 0x02 is bulk and 0x03
      // interrupt.
      p.PipeType = static_cast<USBD_PIPE_TYPE>(bytes[at + 3] & 3);
      // The size is stored low byte first: the bytes 0x00, 0x02 give 512.
      p.MaximumPacketSize = static_cast<USHORT>(bytes[at + 4] | bytes[at + 5] << 8);
      p.Interval = bytes[at + 6];
      p.PipeHandle = &ext->pipes[pipe];
      ext->pipes[pipe] = PipeRecord{p.EndpointAddress, TRUE};
      ++pipe;
    }
    at += length;
  }
  // The descriptor promised more endpoints than were found, so some of the caller's pipe entries
  // would have no handle.
  if (pipe != info.NumberOfPipes) return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  r.ConfigurationHandle = ext;
  UCHAR value = config->bConfigurationValue;
  Port::TransferId id = ext->port->SubmitControl({0x00, 9, value, 0, 0}, {}, [irp, urb](TransferStatus s, Bytes) {
    Complete(irp, StatusOf(s, urb));
  });
  return Pend(irp, id);
}

// Every path either completes the IRP and returns its final status or pends it. The callbacks use
// irp, urb and the buffer after this function has returned, so the caller must keep them alive
// until completion.
NTSTATUS SubmitUrb(PdoExtension* ext, PIRP irp, PURB urb) {
  if (!urb) {
    Complete(irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  Port& port = *ext->port;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return SelectConfiguration(ext, irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto& r = urb->UrbControlDescriptorRequest;
      PUCHAR buffer = BufferOf(r.TransferBufferMDL, r.TransferBuffer);
      if (!buffer && r.TransferBufferLength) return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
      // The length field of a setup packet has 16 bits, so a larger buffer is requested as 0xFFFF
      // rather than cut to its low bits.
      USHORT length = static_cast<USHORT>(std::min<ULONG>(r.TransferBufferLength, 0xFFFF));
      // A standard GET_DESCRIPTOR request (6), device to host. The value carries the type in its
      // high byte and the index in its low byte: string descriptor 2, of type 3, is 0x0302.
      SetupPacket s{0x80, 6, static_cast<USHORT>(r.DescriptorType << 8 | r.Index), r.LanguageId, length};
      Port::TransferId id = port.SubmitControl(s, {}, [irp, urb, buffer](TransferStatus st, Bytes data) {
        auto& q = urb->UrbControlDescriptorRequest;
        // The copy is limited by the data received and by the caller's buffer, and the URB then
        // reports the bytes copied, or 0 when the transfer failed.
        ULONG n = std::min<ULONG>(static_cast<ULONG>(data.size()), q.TransferBufferLength);
        if (n) std::memcpy(buffer, data.data(), n);
        q.TransferBufferLength = st == TransferStatus::kSuccess ? n : 0;
        Complete(irp, StatusOf(st, urb));
      });
      return Pend(irp, id);
    }
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE: {
      auto& r = urb->UrbControlVendorClassRequest;
      bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      PUCHAR buffer = BufferOf(r.TransferBufferMDL, r.TransferBuffer);
      if (!buffer && r.TransferBufferLength) return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
      // Builds the request type from direction, vendor type 0x40 and recipient: reading from the
      // device gives 0xC0, writing to an interface 0x41.
      UCHAR type = static_cast<UCHAR>((in ? 0x80 : 0) | 0x40 |
                                      (urb->UrbHeader.Function == URB_FUNCTION_VENDOR_INTERFACE ? 1 : 0));
      SetupPacket s{type, r.Request, r.Value, r.Index, static_cast<USHORT>(std::min<ULONG>(r.TransferBufferLength, 0xFFFF))};
      Bytes out;
      // Outgoing data is copied before submission, so the transfer owns its bytes.
      if (!in && r.TransferBufferLength) out.assign(buffer, buffer + r.TransferBufferLength);
      Port::TransferId id = port.SubmitControl(s, std::move(out), [irp, urb, buffer, in](TransferStatus st, Bytes data) {
        auto& q = urb->UrbControlVendorClassRequest;
        if (in) {
          ULONG n = std::min<ULONG>(static_cast<ULONG>(data.size()), q.TransferBufferLength);
          if (n) std::memcpy(buffer, data.data(), n);
          q.TransferBufferLength = n;
        }
        Complete(irp, StatusOf(st, urb));
      });
      return Pend(irp, id);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
      auto& r = urb->UrbBulkOrInterruptTransfer;
      PipeRecord* pipe = PipeOf(ext, r.PipeHandle);
      if (!pipe) return FailUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
      PUCHAR buffer = BufferOf(r.TransferBufferMDL, r.TransferBuffer);
      if (!buffer || !r.TransferBufferLength) return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
      bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      // Bit 7 of an endpoint address marks the IN direction, so endpoint 0x81 accepts only reads
      // and 0x01 only writes.
      if (in != ((pipe->endpoint & 0x80) != 0)) return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
      Port::TransferId id;
      if (in) {
        id = port.SubmitIn(pipe->endpoint, r.TransferBufferLength, [irp, urb, buffer](TransferStatus st, Bytes data) {
          auto& q = urb->UrbBulkOrInterruptTransfer;
          ULONG n = std::min<ULONG>(static_cast<ULONG>(data.size()), q.TransferBufferLength);
          if (n) std::memcpy(buffer, data.data(), n);
          q.TransferBufferLength = st == TransferStatus::kSuccess ? n : 0;
          Complete(irp, StatusOf(st, urb));
        });
      } else {
        id = port.SubmitOut(pipe->endpoint, Bytes(buffer, buffer + r.TransferBufferLength),
                            [irp, urb](TransferStatus st) { Complete(irp, StatusOf(st, urb)); });
      }
      return Pend(irp, id);
    }
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_RESET_PIPE: {
      PipeRecord* pipe = PipeOf(ext, urb->UrbPipeRequest.PipeHandle);
      if (!pipe) return FailUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
      // Both requests finish here without a transfer of their own. IRPs already pending on the
      // endpoint are not completed by this code but through their own callbacks.
      if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE)
        port.AbortEndpoint(pipe->endpoint);
      else
        port.ResetEndpoint(pipe->endpoint);
      urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
      Complete(irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
    }
    default:
      return FailUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
  }
}

NTSTATUS HubInternalIoctl(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<PdoExtension*>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
      return SubmitUrb(ext, irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
    case IOCTL_INTERNAL_USB_RESET_PORT: {
      // Marked pending before the reset starts, because its callback completes the IRP and it must
      // not be touched after that. No cancel routine is set, so a reset can't be cancelled.
      IoMarkIrpPending(irp);
      ext->port->Reset([irp](TransferStatus s) {
        Complete(irp, s == TransferStatus::kSuccess ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED);
      });
      return STATUS_PENDING;
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
      auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
      if (!status) {
        Complete(irp, STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
      }
      *status = ext->port->Status();
      Complete(irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
    }
    default:
      Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

// Relies on IoDeleteDevice unlinking the device from the driver's list, which makes the next one
// the head until none is left.
VOID HubUnload(PDRIVER_OBJECT driver) {
  while (PDEVICE_OBJECT d = driver->DeviceObject) IoDeleteDevice(d);
}

NTSTATUS HubEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = HubInternalIoctl;
  driver->DriverUnload = HubUnload;
  return STATUS_SUCCESS;
}

}  // namespace

// Returns the same device for a port on later calls. The first call for a machine also loads the
// driver, and null is returned if loading or device creation fails; nothing is recorded then, so a
// later call tries again.
PDEVICE_OBJECT PhysicalDeviceOf(Port& port) {
  Machine& machine = port.GetMachine();
  // Must come before Hub(), which looks up its state through the current machine.
  ContextScope scope(&machine);
  HubState& hub = Hub();
  auto it = hub.pdos.find(&port);
  if (it != hub.pdos.end()) return it->second;
  PDRIVER_OBJECT driver = nt::FindDriver(machine, "usbhub");
  if (!driver) {
    if (!NT_SUCCESS(nt::LoadDriver(machine, "usbhub", HubEntry, "usbhub.sys"))) return nullptr;
    driver = nt::FindDriver(machine, "usbhub");
  }
  PDEVICE_OBJECT pdo = nullptr;
  {
    nt::IrqlScope irql(PASSIVE_LEVEL);
    if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(PdoExtension), nullptr, FILE_DEVICE_USB, 0, FALSE, &pdo)))
      return nullptr;
  }
  auto* ext = static_cast<PdoExtension*>(pdo->DeviceExtension);
  // The port has to be in place before the device is marked ready and handed out, since the
  // request handlers use it unchecked.
  ext->port = &port;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  hub.pdos[&port] = pdo;
  return pdo;
}

}  // namespace emu::usb

// Returns the first interface descriptor at or after start that meets the criteria, where -1
// accepts any value. A null start means the beginning; otherwise start must point to a descriptor
// boundary inside config. A descriptor with a bad length ends the search with null, so the walk
// stays within wTotalLength.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR config, PVOID start,
                                                              LONG number, LONG alternate, LONG cls, LONG subClass,
                                                              LONG protocol) {
  if (!config) return nullptr;
  auto* bytes = reinterpret_cast<PUCHAR>(config);
  std::size_t total = config->wTotalLength;
  std::size_t at = start ? static_cast<std::size_t>(static_cast<PUCHAR>(start) - bytes) : 0;
  while (at + 2 <= total) {
    UCHAR length = bytes[at];
    if (length < 2 || at + length > total) return nullptr;
    if (bytes[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(bytes + at);
      if ((number == -1 || d->bInterfaceNumber == number) && (alternate == -1 || d->bAlternateSetting == alternate) &&
          (cls == -1 || d->bInterfaceClass == cls) && (subClass == -1 || d->bInterfaceSubClass == subClass) &&
          (protocol == -1 || d->bInterfaceProtocol == protocol))
        return d;
    }
    at += length;
  }
  return nullptr;
}

// Builds a select request for the first interface in the descriptor. The URB comes from the
// nonpaged pool and is the caller's to free; on failure null is returned and the size is 0.
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR config, PUSHORT size) {
  *size = 0;
  PUSB_INTERFACE_DESCRIPTOR iface = USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1);
  if (!iface) return nullptr;
  ULONG pipes = iface->bNumEndpoints;
  // The structure already contains one pipe entry, so three endpoints add two more and none or one
  // add nothing.
  std::size_t bytes = sizeof(_URB_SELECT_CONFIGURATION) + (pipes > 1 ? pipes - 1 : 0) * sizeof(USBD_PIPE_INFORMATION);
  auto* urb = static_cast<PURB>(ExAllocatePool(NonPagedPool, bytes));
  if (!urb) return nullptr;
  std::memset(static_cast<void*>(urb), 0, bytes);
  auto& r = urb->UrbSelectConfiguration;
  r.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  // SelectConfiguration derives the room for pipes from this length, so it must cover the added
  // entries.
  r.Hdr.Length = static_cast<USHORT>(bytes);
  // Only the pointer is stored, so the descriptor must stay valid until the request has been
  // submitted and processed.
  r.ConfigurationDescriptor = config;
  r.Interface.Length = static_cast<USHORT>(bytes - offsetof(_URB_SELECT_CONFIGURATION, Interface));
  r.Interface.InterfaceNumber = iface->bInterfaceNumber;
  r.Interface.AlternateSetting = iface->bAlternateSetting;
  r.Interface.NumberOfPipes = pipes;
  // SelectConfiguration fills in the other pipe details but leaves this limit alone, so it has to
  // be set here.
  for (ULONG i = 0; i < pipes; ++i) UsbdPipe(&r.Interface, i)->MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
  *size = static_cast<USHORT>(bytes);
  return urb;
}
