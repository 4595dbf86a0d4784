/*
 * Lays out the records and codes with which a client driver talks to its USB device. A client
 * turns the configuration descriptor into a select-configuration URB with
 * USBD_CreateConfigurationRequest and takes the pipe handles out of the interface blocks once that
 * URB has completed; transfer, abort and reset URBs then name a pipe by its handle. A URB is a
 * union: the function code in its shared header tells the receiver which member to read. The
 * inline builders fill a URB that the caller owns and send nothing.
 */
#pragma once
// The USB driver interface as a client driver uses it: descriptors, URBs,
// the internal IOCTLs of the USB stack, and the request builders of
// usbd.sys. Requests go with IRP_MJ_INTERNAL_DEVICE_CONTROL to the device
// object below the client (the device's physical device object, served by
// the machine's hub driver).
#include <cstddef>
#include <cstdint>

#include "platform/nt/DevIoCtl.h"
#include "platform/nt/Io.h"

// ---- descriptors (little-endian wire records, packed as the stack returns them) ----
#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Covers this record and all the interface and endpoint descriptors behind it, so it bounds any
  // walk through the block.
  USHORT wTotalLength;
  UCHAR bNumInterfaces;
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};
struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Bit 7 is the direction (set for IN) and the low four bits are the number: 0x81 is IN endpoint
  // 1.
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};
struct USB_STRING_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Declared with one element but runs on to bLength, without a terminating zero. The text has
  // (bLength - 2) / 2 characters: a bLength of 10 means four.
  WCHAR bString[1];
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
// Packing matters for the odd sizes: with normal alignment the USHORT member would pad this record
// to 10 bytes and the endpoint record to 8.
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
using PUSB_STRING_DESCRIPTOR = USB_STRING_DESCRIPTOR*;

inline constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
inline constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 3;
inline constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;

// ---- internal IOCTLs of the USB stack ----
inline constexpr ULONG FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;
inline constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS);
// CTL_CODE puts the device type at bit 16, the function at bit 2 and the method in the low two
// bits. With type 0x22 and METHOD_NEITHER (3), function 4 gives 0x220000 + 0x10 + 3 = 0x220013.
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003);
static_assert(IOCTL_INTERNAL_USB_RESET_PORT == 0x220007);
static_assert(IOCTL_INTERNAL_USB_GET_PORT_STATUS == 0x220013);
inline constexpr ULONG USBD_PORT_ENABLED = 0x1;
inline constexpr ULONG USBD_PORT_CONNECTED = 0x2;

// ---- status of a URB ----
using USBD_STATUS = LONG;
inline constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
inline constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
inline constexpr USBD_STATUS USBD_STATUS_STALL_PID = Status(0xC0000004);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = Status(0x80000200);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = Status(0x80000300);
inline constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = Status(0x80000600);
inline constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = Status(0xC0007000);
inline constexpr USBD_STATUS USBD_STATUS_CANCELED = Status(0xC0010000);
// The top two bits carry the severity, and the cast to unsigned keeps the shift from copying the
// sign bit down. USBD_STATUS_PENDING gives 1 and USBD_STATUS_INVALID_PARAMETER gives 2, so both
// are neither a success nor halted: a completed URB has failed when USBD_SUCCESS is false, not
// only when USBD_HALTED is true.
constexpr bool USBD_SUCCESS(USBD_STATUS s) { return (static_cast<ULONG>(s) >> 30) == 0; }
constexpr bool USBD_HALTED(USBD_STATUS s) { return (static_cast<ULONG>(s) >> 30) == 3; }
inline constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = Status(0xC000009D);

// ---- URBs ----
inline constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
inline constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
inline constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
inline constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
inline constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
inline constexpr USHORT URB_FUNCTION_VENDOR_INTERFACE = 0x0018;
inline constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;

// OUT is the absence of the IN bit, so a direction test has to look at USBD_TRANSFER_DIRECTION_IN.
// A read that may end early passes 1 | 2 = 3.
inline constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
inline constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
inline constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
inline constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;
enum USBD_PIPE_TYPE : UINT { UsbdPipeTypeControl = 0, UsbdPipeTypeIsochronous = 1, UsbdPipeTypeBulk = 2,
                             UsbdPipeTypeInterrupt = 3 };

// Starts every member of the URB union, which is why UrbHeader can be read before the function is
// known. The builders write Length and Function alone; Status and the other two fields keep what
// the caller's memory held.
struct _URB_HEADER {
  USHORT Length;
  USHORT Function;
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;
  ULONG UsbdFlags;
};

struct USBD_PIPE_INFORMATION {
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

// Of variable length: one pipe is declared and NumberOfPipes may be larger. With 8-byte pointers a
// block with one pipe takes 48 bytes and each further pipe 24, so three pipes make a Length of 96.
// The next interface's block starts Length bytes behind this one, so a wrong Length misplaces all
// that follow.
struct USBD_INTERFACE_INFORMATION {
  USHORT Length;  // with all its pipes
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;
// Pipe n of an interface information block (Pipes runs past its declared one).
inline PUSBD_PIPE_INFORMATION UsbdPipe(PUSBD_INTERFACE_INFORMATION info, ULONG n) { return &info->Pipes[0] + n; }

// Outgrows sizeof(URB) as soon as there is a second pipe or interface, so its true size is the
// header's Length, and copying it by sizeof would cut it off.
struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  USBD_INTERFACE_INFORMATION Interface;  // the first interface; more follow
};

struct _URB_PIPE_REQUEST {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG Reserved;
};

// Has the same layout as _URB_CONTROL_VENDOR_OR_CLASS_REQUEST, with Index and DescriptorType lying
// over Value, and LanguageId over Index. On a little-endian machine type 3 with index 2 reads as
// Value 0x0302, the form in which GET_DESCRIPTOR carries them in its setup packet. Moving a field
// here breaks that match.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PVOID UrbLink;
  USHORT Reserved1;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: the buffer; out: bytes transferred
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PVOID UrbLink;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG TransferFlags;
  ULONG TransferBufferLength;
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  PVOID UrbLink;
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

// As large as its largest member, but a request's Length is that of its own member: with 8-byte
// pointers a bulk transfer has 64 bytes where sizeof(URB) is 88.
union URB {
  _URB_HEADER UrbHeader;
  _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
  _URB_PIPE_REQUEST UrbPipeRequest;
  _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
  _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
};
using PURB = URB*;

// ---- request builders ----
inline VOID UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, PVOID transferBuffer, PMDL transferBufferMdl,
                                         ULONG transferBufferLength, PURB link) {
  urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  urb->UrbHeader.Length = length;
  auto& r = urb->UrbControlDescriptorRequest;
  r.TransferBufferLength = transferBufferLength;
  r.TransferBufferMDL = transferBufferMdl;
  r.TransferBuffer = transferBuffer;
  r.DescriptorType = descriptorType;
  r.Index = index;
  r.LanguageId = languageId;
  r.UrbLink = link;
}

inline VOID UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipeHandle,
                                                   PVOID transferBuffer, PMDL transferBufferMdl,
                                                   ULONG transferBufferLength, ULONG transferFlags, PURB link) {
  urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb->UrbHeader.Length = length;
  auto& r = urb->UrbBulkOrInterruptTransfer;
  r.PipeHandle = pipeHandle;
  r.TransferBufferLength = transferBufferLength;
  r.TransferBufferMDL = transferBufferMdl;
  r.TransferBuffer = transferBuffer;
  r.TransferFlags = transferFlags;
  r.UrbLink = link;
}

inline VOID UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags,
                                  UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                                  PVOID transferBuffer, PMDL transferBufferMdl, ULONG transferBufferLength,
                                  PURB link) {
  // The caller chooses the recipient through the function, URB_FUNCTION_VENDOR_DEVICE or
  // URB_FUNCTION_VENDOR_INTERFACE, so this builder takes it as a parameter where the other two fix
  // it.
  urb->UrbHeader.Function = function;
  urb->UrbHeader.Length = length;
  auto& r = urb->UrbControlVendorClassRequest;
  r.TransferFlags = transferFlags;
  r.RequestTypeReservedBits = reservedBits;
  r.Request = request;
  r.Value = value;
  r.Index = index;
  r.TransferBuffer = transferBuffer;
  r.TransferBufferMDL = transferBufferMdl;
  r.TransferBufferLength = transferBufferLength;
  r.UrbLink = link;
}

// The first interface descriptor at or behind startPosition inside the
// configuration descriptor (wTotalLength bytes) that matches every
// criterion that is not -1; null when none does.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);
// A select-configuration URB (non-paged pool, freed with ExFreePool) for
// the configuration's first interface, its pipes filled from the endpoint
// descriptors; *size is the URB's length. Null when the descriptor holds
// no interface or the pool refuses.
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, PUSHORT size);

namespace emu::usb {
class Port;
// The physical device object of a port (created with the machine's hub
// driver "usbhub" when first asked for); null outside the port's machine.
PDEVICE_OBJECT PhysicalDeviceOf(Port& port);
}  // namespace emu::usb
