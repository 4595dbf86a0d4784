// The USB client of the layer: synchronous requests, device and
// configuration selection, transfers, the vendor request, stall recovery.
#include <cstring>

#include "windows/zelvwan/adapters/USBW2K_Zai.h"
#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {

namespace {

ULONG Low32(const void* p) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p)); }
// Descriptor fields are little-endian and may be unaligned, so the word is built from single
// bytes: 02 06 gives 0x0602.
USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }

// A synchronous internal device control to the next-lower device.
NTSTATUS CallSync(UsbContext* context, ULONG code, PVOID argument, const char* what) {
  // Event and status block live on this stack frame, so the function must not return while the
  // request is pending; that limits it to callers that may block.
  KEVENT event;
  IO_STATUS_BLOCK iosb{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // TRUE makes it an internal device control. The I/O manager frees this IRP on completion, hence
  // no IoFreeIrp here and no access to irp after IoCallDriver.
  PIRP irp = IoBuildDeviceIoControlRequest(code, context->NextDevice, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // Argument1 carries the URB, or the result pointer of a port status query, and has to be set
  // before the call.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
  NTSTATUS status = IoCallDriver(context->NextDevice, irp);
  if (status == STATUS_PENDING) {
    // No timeout, because the I/O manager still writes to iosb and event at completion. The real
    // result is then in iosb, not in STATUS_PENDING.
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  } else if (!NT_SUCCESS(status) && what) {
    DebugPrint(DBG_ERROR, context->Adapter, nullptr, what, status);
  } else {
    status = iosb.Status;
  }
  return status;
}

template <class T>
T* PoolAlloc(ULONG bytes) {
  PVOID p = nullptr;
  if (NdisAllocateMemoryWithTag(&p, bytes, kZelvPoolTag) != NDIS_STATUS_SUCCESS) return nullptr;
  NdisZeroMemory(p, bytes);
  return static_cast<T*>(p);
}

// Frees only the parts that are set, so it also serves an element whose MDL could not be made. The
// transfer buffer and the follow-up frame are left to USB_ReleaseElement.
void FreeElementParts(QueueElement* e) {
  if (e->Mdl) IoFreeMdl(e->Mdl);
  if (e->Irp) IoFreeIrp(e->Irp);
  if (e->Urb) NdisFreeMemory(e->Urb, e->UrbLength, 0);
  NdisFreeMemory(e, sizeof(QueueElement), 0);
}

// Allocates the IRP, the URB and the element; null on any failure (logged).
QueueElement* NewRequest(UsbContext* context, USHORT pipeIndex, USHORT urbLength) {
  MiniportAdapter* a = context->Adapter;
  // One stack location more than the next device needs. This IRP is the driver's own and goes back
  // with IoFreeIrp, so its completion routine has to return STATUS_MORE_PROCESSING_REQUIRED.
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(context->NextDevice->StackSize + 1), FALSE);
  if (!irp) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: Unable to allocate IRP!");
    return nullptr;
  }
  auto* urb = PoolAlloc<URB>(urbLength);
  if (!urb) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: unable to allocate urb!");
    IoFreeIrp(irp);
    return nullptr;
  }
  auto* e = PoolAlloc<QueueElement>(sizeof(QueueElement));
  if (!e) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: unable to allocate QueueElement!");
    NdisFreeMemory(urb, urbLength, 0);
    IoFreeIrp(irp);
    return nullptr;
  }
  e->PipeIndex = pipeIndex;
  e->Irp = irp;
  e->Urb = urb;
  e->UrbLength = urbLength;
  e->Context = context;
  // The element starts with one reference; whoever drops the last one through USB_ReleaseElement
  // frees it.
  e->References = 1;
  return e;
}

// Sends the element's URB down without waiting. After IoCallDriver the completion routine may
// already have run and freed the element, even if the call reports failure, so neither this
// function nor its callers may touch e again.
NTSTATUS Submit(UsbContext* context, QueueElement* e, PIO_COMPLETION_ROUTINE completion) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(e->Irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = e->Urb;
  IoSetCompletionRoutine(e->Irp, completion, e, TRUE, TRUE, TRUE);
  // Listed before the call, because the completion can run inside IoCallDriver and must find the
  // element already counted.
  USB_AddPending(context, e);
  return IoCallDriver(context->NextDevice, e->Irp);
}

}  // namespace

VOID USB_ReleaseElement(QueueElement* e) {
  UsbContext* context = e->Context;
  NdisAcquireSpinLock(&context->PendingLock);
  // Decremented under the lock so that only one releaser sees zero; the freeing waits until the
  // lock is dropped.
  LONG left = --e->References;
  NdisReleaseSpinLock(&context->PendingLock);
  if (left > 0) return;
  // FreeLength 0 means the buffer belongs to someone else, as with context->ReceiveBuffer and the
  // blocks of a ROM image.
  if (e->FreeLength && e->TransferBuffer) NdisFreeMemory(e->TransferBuffer, e->FreeLength, 0);
  if (e->FollowFrame) NdisFreeMemory(e->FollowFrame, e->FollowLength, 0);
  FreeElementParts(e);
}

// Blocks until the URB is done, so it must not be used from a completion routine; requests from
// there go through Submit.
NTSTATUS USBCl_CallUSBD(UsbContext* context, PURB urb) {
  return CallSync(context, IOCTL_INTERNAL_USB_SUBMIT_URB, urb, "USBCl_CallUSBD: IoCallDriver failed $%08X");
}

NTSTATUS USBCl_ResetPort(UsbContext* context, ULONG ioControlCode) {
  NTSTATUS status = CallSync(context, ioControlCode, nullptr, nullptr);
  DebugPrint(DBG_INFO, context->Adapter, nullptr, "USB: USBCl_ResetPort: IoCallDriver returned $%08X", status);
  DebugPrint(DBG_INFO, context->Adapter, nullptr, "USB: exit USBCl_ResetPort Status=$%08X", status);
  return status;
}

NTSTATUS USBCl_GetPortStatus(UsbContext* context, PULONG portStatus) {
  *portStatus = 0;
  NTSTATUS status = CallSync(context, IOCTL_INTERNAL_USB_GET_PORT_STATUS, portStatus, nullptr);
  DebugPrint(DBG_INFO, context->Adapter, nullptr, "USB: USBCl_GetPortStatus Port status=$%08X", *portStatus);
  return status;
}

// Reads a string descriptor in two steps: four bytes for its length, then the whole. On entry
// *length is the room in bytes, on success the bytes of text copied; destination gets no
// terminator.
NTSTATUS USBCl_GetStringDescriptor(UsbContext* context, UCHAR index, USHORT languageId, PWSTR destination,
                                   PULONG length) {
  MiniportAdapter* a = context->Adapter;
  URB urb{};
  UCHAR head[4] = {};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_STRING_DESCRIPTOR_TYPE, index,
                               languageId, head, nullptr, sizeof head, nullptr);
  NTSTATUS status = USBCl_CallUSBD(context, &urb);
  // The first byte counts only if the request succeeded and delivered at least one byte. A length
  // under 2 cannot even cover the descriptor header.
  UCHAR bLength = NT_SUCCESS(status) && urb.UrbControlDescriptorRequest.TransferBufferLength >= 1 ? head[0] : 0;
  if (bLength < 2) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: Get USB_STRING_DESCRIPTOR(StringID=%d, LangID=%d) failed bLength=%d",
               index, languageId, bLength);
    return STATUS_UNSUCCESSFUL;
  }
  // bLength includes the two header bytes: 18 means 16 bytes of text, 8 UTF-16 characters.
  ULONG text = bLength - 2u;
  if (*length < text) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: String buffer to small %d < %d!", *length, text);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // bLength is a single byte, at most 255, so 256 bytes hold any descriptor.
  UCHAR whole[256] = {};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_STRING_DESCRIPTOR_TYPE, index,
                               languageId, whole, nullptr, bLength, nullptr);
  status = USBCl_CallUSBD(context, &urb);
  if (!NT_SUCCESS(status)) return status;
  ULONG got = urb.UrbControlDescriptorRequest.TransferBufferLength;
  // A short second read shrinks the text: 10 bytes instead of 18 leave 8.
  if (got < bLength) text = got > 2 ? got - 2 : 0;
  std::memcpy(destination, whole + 2, text);
  *length = text;
  return STATUS_SUCCESS;
}

namespace {
// A UTF-16 text of the receive buffer for the log: at most 63 characters.
void LogString(UsbContext* context, const char* format, UCHAR index, USHORT language, const char* failure) {
  if (!index) return;
  WCHAR text[64] = {};
  // Room for 126 bytes keeps the last of the 64 characters for the terminator set below.
  ULONG length = sizeof text - sizeof(WCHAR);
  if (USBCl_GetStringDescriptor(context, index, language, text, &length) != STATUS_SUCCESS) {
    DebugPrint(DBG_WARNING, context->Adapter, nullptr, failure);
    return;
  }
  text[length / sizeof(WCHAR)] = 0;
  DebugPrint(DBG_INFO, context->Adapter, nullptr, format, static_cast<const char16_t*>(text), length);
}
}  // namespace

// Brings the device to its configured state, waiting for each answer. The strings are only for the
// log and may fail; a failed device descriptor, configuration descriptor or selection ends the
// function. On success the context holds the configuration descriptor, the configuration handle
// and a copy of the interface, which USBCl_SendToDevice requires.
NTSTATUS USBCl_ConnectToDevice(UsbContext* context) {
  MiniportAdapter* a = context->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "USB: enter USBCl_ConnectToDevice");
  NTSTATUS status = STATUS_SUCCESS;
  URB urb{};
  // 1. device descriptor
  constexpr ULONG kDeviceBuffer = 2066;
  PUCHAR dev = PoolAlloc<UCHAR>(kDeviceBuffer);
  if (!dev) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, dev,
                               nullptr, kDeviceBuffer, nullptr);
  status = USBCl_CallUSBD(context, &urb);
  // A transfer can succeed and still be short. Fields up to dev[17] are read below, so fewer than
  // 18 bytes are refused.
  if (!NT_SUCCESS(status) || urb.UrbControlDescriptorRequest.TransferBufferLength < sizeof(USB_DEVICE_DESCRIPTOR)) {
    if (NT_SUCCESS(status)) status = STATUS_UNSUCCESSFUL;
    DebugPrint(DBG_ERROR, a, nullptr, "USB: Get USB_DEVICE_DESCRIPTOR_TYPE failed: Status=$%08X", status);
    NdisFreeMemory(dev, kDeviceBuffer, 0);
    return status;
  }
  DebugPrint(DBG_INFO, a, nullptr, "USB: bLength            %d", dev[0]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: bDescriptorType    %d", dev[1]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: bcdUSB             $%04X", Le16(dev + 2));
  DebugPrint(DBG_INFO, a, nullptr, "USB: bDeviceClass       $%02X", dev[4]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: bDeviceSubClass    $%02X", dev[5]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: bDeviceProtocol    $%02X", dev[6]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: bMaxPacketSize0    %d", dev[7]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: idVendor           $%04X", Le16(dev + 8));
  DebugPrint(DBG_INFO, a, nullptr, "USB: idProduct          $%04X", Le16(dev + 10));
  DebugPrint(DBG_INFO, a, nullptr, "USB: bcdDevice          $%04X", Le16(dev + 12));
  DebugPrint(DBG_INFO, a, nullptr, "USB: iManufacturer      %d", dev[14]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: iProduct           %d", dev[15]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: iSerialNumber      %d", dev[16]);
  DebugPrint(DBG_INFO, a, nullptr, "USB: bNumConfigurations $%08X", dev[17]);
  UCHAR manufacturer = dev[14], product = dev[15], serial = dev[16];
  NdisFreeMemory(dev, kDeviceBuffer, 0);

  // 2. languages and strings, read into the receive buffer
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_STRING_DESCRIPTOR_TYPE, 0, 0,
                               context->ReceiveBuffer, nullptr, kUsbTransferSize, nullptr);
  // Kept in s rather than status, so that a device without strings still connects.
  NTSTATUS s = USBCl_CallUSBD(context, &urb);
  if (!NT_SUCCESS(s) || urb.UrbControlDescriptorRequest.TransferBufferLength < 4) {
    DebugPrint(DBG_WARNING, a, nullptr, "USB: unable to get supported Language IDs");
  } else {
    USHORT language = Le16(context->ReceiveBuffer + 2);
    LogString(context, "USB: Manufacturer:  >%S< (len=%d)", manufacturer, language, "USB: unable to get Manufacturer");
    LogString(context, "USB: Product     :  >%S< (len=%d)", product, language, "USB: unable to get Product");
    LogString(context, "USB: SerialNumber:  >%S< (len=%d)", serial, language, "USB: unable to get SerialNumber");
  }

  // 3. configuration descriptor, read again whole when it is longer
  ULONG size = 521;
  PUCHAR config = PoolAlloc<UCHAR>(size);
  if (!config) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                               config, nullptr, size, nullptr);
  status = USBCl_CallUSBD(context, &urb);
  ULONG got = urb.UrbControlDescriptorRequest.TransferBufferLength;
  // Bytes 2 and 3 hold the total length. With 600 the first 521 bytes are not enough, so the
  // buffer is swapped for one of 600 and everything is read again.
  if (NT_SUCCESS(status) && got >= 4 && Le16(config + 2) > size) {
    ULONG total = Le16(config + 2);
    NdisFreeMemory(config, size, 0);
    size = total;
    config = PoolAlloc<UCHAR>(size);
    if (!config) return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                 0, config, nullptr, size, nullptr);
    status = USBCl_CallUSBD(context, &urb);
    got = urb.UrbControlDescriptorRequest.TransferBufferLength;
  }
  // The descriptor's own length must lie inside what was read.
  if (NT_SUCCESS(status) && (got < sizeof(USB_CONFIGURATION_DESCRIPTOR) || Le16(config + 2) > got))
    status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: ConfigureDevice() failed Status=$%08X", status);
    NdisFreeMemory(config, size, 0);
    return status;
  }
  // From here the context owns the buffer; its length is kept because NdisFreeMemory takes it.
  context->ConfigDescriptor = config;
  context->ConfigDescriptorLength = size;

  // 4. select the first interface
  DebugPrint(DBG_INFO, a, nullptr, "USB: SelectInterface for NULL Interface");
  auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config);
  USHORT urbSize = 0;
  // The request is a pool block of its own, which ExFreePool has to give back on each way out
  // below.
  PURB select = USBD_CreateConfigurationRequest(cd, &urbSize);
  if (!select) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: USBD_CreateConfigurationRequest() failed");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The arguments of -1 match any interface, so null means that the descriptor contains none.
  if (!USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1)) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: ParseConfigurationDescriptorEx() failed");
    ExFreePool(select);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // 5. pipes and the selection
  USBD_INTERFACE_INFORMATION& info = select->UrbSelectConfiguration.Interface;
  // Set before the selection, because the bus driver takes the transfer limit and flags from this
  // request.
  for (ULONG i = 0; i < info.NumberOfPipes; ++i) {
    UsbdPipe(&info, i)->MaximumTransferSize = context->MaxTransferSize;
    UsbdPipe(&info, i)->PipeFlags = 0;
  }
  status = USBCl_CallUSBD(context, select);
  if (NT_SUCCESS(status) && info.NumberOfPipes < 3) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) {
    context->ConfigurationHandle = select->UrbSelectConfiguration.ConfigurationHandle;
    context->InterfaceLength = info.Length;
    // info lies inside select, which is freed below. The copy of Length bytes, pipe array
    // included, is what later transfers use.
    context->Interface = PoolAlloc<USBD_INTERFACE_INFORMATION>(info.Length);
    if (!context->Interface) {
      DebugPrint(DBG_ERROR, a, nullptr, "USB: unable to allocate UsbInterface!");
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      std::memcpy(context->Interface, &info, info.Length);
      DebugPrint(DBG_INFO, a, nullptr, "USB: NumberOfPipes      %d", info.NumberOfPipes);
      DebugPrint(DBG_INFO, a, nullptr, "USB: Length             %d", info.Length);
      DebugPrint(DBG_INFO, a, nullptr, "USB: AlternateSetting   %d", info.AlternateSetting);
      DebugPrint(DBG_INFO, a, nullptr, "USB: InterfaceNumber    %d", info.InterfaceNumber);
      DebugPrint(DBG_INFO, a, nullptr, "USB: Class, subclass, protocol %d %d %d", info.Class, info.SubClass,
                 info.Protocol);
      for (ULONG i = 0; i < info.NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& p = *UsbdPipe(&info, i);
        DebugPrint(DBG_INFO, a, nullptr,
                   "USB: Pipe %d: Type=%d  Endpoint=$%02X  MaxPacket=%d  Interval=%d  Handle=$%08X  MaxTransfer=%d", i,
                   p.PipeType, p.EndpointAddress, p.MaximumPacketSize, p.Interval, Low32(p.PipeHandle),
                   p.MaximumTransferSize);
      }
    }
  }
  ExFreePool(select);
  DebugPrint(DBG_INFO, a, nullptr, "USB: exit USBCl_ConnectToDevice Status=$%08X", status);
  return status;
}

// Starts one transfer without waiting for it. *submitted tells who owns the buffer: while FALSE
// the caller still does; once TRUE the completion routine has it, whatever the returned status,
// and with a nonzero freeLength the element frees it.
NTSTATUS USBCl_SendToDevice(UsbContext* context, USHORT pipeIndex, PUCHAR buffer, ULONG length,
                            PIO_COMPLETION_ROUTINE completion, ULONG freeLength, BOOLEAN* submitted) {
  *submitted = FALSE;
  MiniportAdapter* a = context->Adapter;
  if (!buffer || !length || !context->Interface || pipeIndex >= context->Interface->NumberOfPipes) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: illegal Buffer ($%08X) or BufferLength (%d)!", Low32(buffer), length);
    return STATUS_INVALID_PARAMETER;
  }
  QueueElement* e = NewRequest(context, pipeIndex, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
  if (!e) return STATUS_INSUFFICIENT_RESOURCES;
  e->Mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
  if (!e->Mdl) {
    FreeElementParts(e);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Valid only for nonpaged memory, so callers must not pass a pageable or stack buffer.
  MmBuildMdlForNonPagedPool(e->Mdl);
  e->TransferBuffer = buffer;
  e->FreeLength = freeLength;
  // Every pipe index but bulk-out is read from; a short answer is no error.
  ULONG flags = USBD_SHORT_TRANSFER_OK | (pipeIndex == kUsbPipeBulkOut ? 0 : USBD_TRANSFER_DIRECTION_IN);
  UsbBuildInterruptOrBulkTransferRequest(e->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         UsbdPipe(context->Interface, pipeIndex)->PipeHandle, nullptr, e->Mdl, length,
                                         flags, nullptr);
  *submitted = TRUE;
  NTSTATUS status = Submit(context, e, completion);
  if (!NT_SUCCESS(status)) DebugPrint(DBG_ERROR, a, nullptr, "USB: IoCallDriver failed Status=$%08X", status);
  return status;
}

// Sends a vendor request, with frame riding along on the element for the completion routine.
// *submitted FALSE leaves the frame with the caller, TRUE hands it over.
NTSTATUS SendToControlOut(UsbContext* context, USHORT value, PUCHAR frame, ULONG frameLength, BOOLEAN* submitted) {
  *submitted = FALSE;
  QueueElement* e = NewRequest(context, kUsbPipeControl, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  if (!e) return STATUS_INSUFFICIENT_RESOURCES;
  // Request 0x32 with value in wValue and 1 in wIndex, addressed to the interface. The null buffer
  // and length 0 mean there is no data stage.
  UsbBuildVendorRequest(e->Urb, URB_FUNCTION_VENDOR_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        USBD_TRANSFER_DIRECTION_OUT, 0, 0x32, value, 1, nullptr, nullptr, 0, nullptr);
  e->FollowFrame = frame;
  e->FollowLength = frameLength;
  *submitted = TRUE;
  NTSTATUS status = Submit(context, e, USB_ControlIrpCompletion);
  if (!NT_SUCCESS(status))
    DebugPrint(DBG_ERROR, context->Adapter, nullptr, "USB: SendToControlOut: IoCallDriver failed Status=$%08X", status);
  return status;
}

// TRUE means that a pipe reset was started, not that the pipe works again; USB_PipeResetCompletion
// is called when it ends. Completion routines call this, so the reset is submitted and not waited
// for.
BOOLEAN USBCl_CheckPipeStall(UsbContext* context, PURB urb, USHORT pipeIndex) {
  MiniportAdapter* a = context->Adapter;
  USBD_STATUS s = urb->UrbHeader.Status;
  if (s < 0) DebugPrint(DBG_ERROR, a, nullptr, "USB: Urb failed: Status=$%08X", s);
  // Cancelled and vanished transfers share the halted class but halt no pipe.
  if (!USBD_HALTED(s) || s == USBD_STATUS_CANCELED || s == USBD_STATUS_DEVICE_GONE) return FALSE;
  DebugPrint(DBG_ERROR, a, nullptr, "USB: Pipe Stalled!!!");
  if (pipeIndex == kUsbPipeControl || !context->Interface || pipeIndex >= context->Interface->NumberOfPipes ||
      context->Stopping)
    return FALSE;
  // Queued under the control index, for which this function starts no reset, so a failing reset
  // cannot set off another through it.
  QueueElement* e = NewRequest(context, kUsbPipeControl, sizeof(_URB_PIPE_REQUEST));
  if (!e) return FALSE;
  e->Urb->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
  e->Urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  e->Urb->UrbPipeRequest.PipeHandle = UsbdPipe(context->Interface, pipeIndex)->PipeHandle;
  Submit(context, e, USB_PipeResetCompletion);
  return TRUE;
}

// Aborts the pipes one after the other and waits for each, so the caller must be able to block. A
// failure is only logged and the next pipe still gets its turn.
VOID USBCl_AbortPipes(UsbContext* context) {
  if (!context->Interface) return;
  for (ULONG i = 0; i < context->Interface->NumberOfPipes; ++i) {
    // The URB may live on the stack because the call below waits for its end.
    URB urb{};
    urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbPipeRequest.PipeHandle = UsbdPipe(context->Interface, i)->PipeHandle;
    NTSTATUS s = USBCl_CallUSBD(context, &urb);
    DebugPrint(DBG_INFO, context->Adapter, nullptr, "USB: URB_FUNCTION_ABORT_PIPE returned $%08X", s);
  }
}

}  // namespace zelvwan
