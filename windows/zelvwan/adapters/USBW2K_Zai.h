#pragma once
// The adapter layer of CardFamily 7: the Vintorra USB adapter and the USB
// side of the Fennowagon II router (CardType 3). Frames over one USB
// interface (interrupt IN, bulk OUT, bulk IN), the firmware download, the
// boot-ROM update and the router image upload.
#include "platform/ndis/Ndis.h"
#include "platform/nt/Io.h"
#include "platform/nt/IoWorkItem.h"
#include "platform/usb/Usbdi.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// ---- frames ----
inline constexpr ULONG kUsbFrameHeaderSize = 24;
inline constexpr ULONG kUsbTransferSize = 4096;
inline constexpr ULONG kUsbMaxPayload = kUsbTransferSize - kUsbFrameHeaderSize;
inline constexpr ULONG kUsbDownloadBlock = 4000;
inline constexpr USHORT kUsbRouteCapi = 0x5000;
inline constexpr USHORT kUsbRouteInit = 0x0300;
inline constexpr USHORT kUsbRouteTrace = 0x0001;

enum : USHORT {
  DL_DATA_IND = 0x0102,
  TL_MESSAGE_CONF = 0x0201,
  TL_MESSAGE_REQ = 0x0241,
  TL_REGISTER_REQ = 0x0242,
  TL_RELEASE_REQ = 0x0243,
  TL_PROFILE_REQ = 0x0244,
  TL_REGISTER_CONF = 0x0262,
  TL_RELEASE_CONF = 0x0263,
  TL_PROFILE_CONF = 0x0264,
  INIT_LIFE_IND = 0x0308,
  LIFE_IND = 0x0309,
  INIT_SELFTEST_IND = 0x0310,
  INIT_UPDATE_READY_IND = 0x0311,
  INIT_LOAD_DATA_REQ = 0x0341,
  INIT_LOAD_RAM_REQ = 0x0342,
  INIT_START_REQ = 0x0343,
  COLDSTART_REQ = 0x0345,
  VINUSB_LOAD_ROM_CONF = 0x0362,
  FW_TRACE_IND = 0x7F81,
  FW_TRACE_REQ = 0x7FC1,
};

// The 24-byte header, big-endian on the wire.
struct UsbFrameHeader {
  USHORT Route;
  USHORT Type;
  ULONG Reference;
  USHORT Size;
  USHORT Offset;
  USHORT End;
};
VOID UsbEncodeFrameHeader(PUCHAR frame, USHORT route, USHORT type, ULONG reference, ULONG payloadLength);
VOID UsbDecodeFrameHeader(const UCHAR* frame, UsbFrameHeader* header);

// Operation modes and next-load values.
inline constexpr ULONG kUsbModeNormal = 0;
inline constexpr ULONG kUsbModeRamFirmware = 1;
inline constexpr ULONG kUsbModeDeviceId = 2;
inline constexpr ULONG kUsbModeBootRom = 3;
inline constexpr ULONG kUsbModeRouterUpload = 4;
inline constexpr ULONG kUsbLoadRamFirmware = 1;
inline constexpr ULONG kUsbLoadBootRom = 3;

// Pipe indices of a QueueElement.
inline constexpr USHORT kUsbPipeInterrupt = 0;
inline constexpr USHORT kUsbPipeBulkOut = 1;
inline constexpr USHORT kUsbPipeBulkIn = 2;
inline constexpr USHORT kUsbPipeControl = 3;

inline constexpr int kUsbChannels = 4;
inline constexpr int kUsbPortResetAttempts = 3;
inline constexpr int kUsbProfiles = 2;

// Events of the layer.
inline constexpr ULONG EVT_FIRMWARE_NOT_LOADED = 0xC0070013;
inline constexpr ULONG EVT_CARD_FOUND = 0x40070016;
inline constexpr ULONG EVT_HARDWARE_FAILURE = 0xC0070027;

struct UsbContext;

struct UsbChannel {
  ULONG Plci;  // 0 = free
  ULONG Users;
  UCHAR Flags[kMaxDrivers];  // per driver number: 1 = it has the call
};

// One request handed to the USB stack, in the pending list from submission
// until its completion routine is done with it.
struct QueueElement {
  LIST_ENTRY Link;
  USHORT PipeIndex;
  PIRP Irp;
  PURB Urb;
  USHORT UrbLength;
  PMDL Mdl;
  PUCHAR TransferBuffer;
  ULONG FreeLength;  // bytes of a transfer buffer the completion frees (0 = none)
  UsbContext* Context;
  // A frame that leaves on the bulk OUT pipe once this vendor request is done.
  PUCHAR FollowFrame;
  ULONG FollowLength;
  LONG References;  // the completion, and a canceller while it works
};

struct FrameQueueElement {
  LIST_ENTRY Link;
  PUCHAR Frame;
  ULONG Length;
};

struct UsbContext {
  MiniportAdapter* Adapter;
  PDEVICE_OBJECT PhysicalDevice;
  PDEVICE_OBJECT FunctionalDevice;
  PDEVICE_OBJECT NextDevice;
  // firmware file (none for the router)
  NDIS_HANDLE FirmwareFile;
  PUCHAR FirmwareData;
  ULONG FirmwareLength;
  ULONG OperationMode;
  ULONG NextLoad;
  ULONG FwPosition;
  ULONG FwRemaining;
  BOOLEAN FwBlockSent;  // the download sent its first block
  BOOLEAN FirmwareLoaded;
  // ROM version: a text of at most 5 characters (adapter) or a number (router)
  CHAR RomVersionText[6];
  ULONG RomVersionNumber;
  ULONG RouterImageVersion;
  // boot-ROM or router image of an update
  PUCHAR RomImage;
  ULONG RomImageSize;
  ULONG RomPosition;
  ULONG RomRemaining;
  PUCHAR FlmData;
  ULONG FlmLength;
  PUCHAR RomFwData;
  ULONG RomFwLength;
  ULONG FlmSent;
  ULONG RomFwSent;
  // work item
  PIO_WORKITEM WorkItem;
  ULONG WorkItemCommand;
  BOOLEAN WorkItemQueued;
  KEVENT WorkItemIdle;
  USHORT CurrentController;
  UCHAR Profiles[kUsbProfiles][64];
  ULONG MaxTransferSize;
  USHORT ChannelCount;
  USHORT ModemCount;
  UsbChannel* Channels;
  NDIS_SPIN_LOCK ChannelLock;  // the table changes in receive completions on any processor
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  PUCHAR ConfigDescriptor;
  ULONG ConfigDescriptorLength;
  PUSBD_INTERFACE_INFORMATION Interface;
  ULONG InterfaceLength;
  BufferInfo* TraceTarget;
  ULONG CardTrace;
  const char* ProductName;
  // frame queue
  LIST_ENTRY FrameQueue;
  NDIS_SPIN_LOCK FrameQueueLock;
  USHORT FrameCount;  // the frame in flight and those waiting
  // pending requests
  LIST_ENTRY PendingList;
  NDIS_SPIN_LOCK PendingLock;
  USHORT PendingCount;
  KEVENT NonePending;
  BOOLEAN Stopping;  // clean-up runs: completions start nothing new
  NDIS_MINIPORT_TIMER StepTimer;
  LONGLONG LastLifeInd;  // system time; 0 = hang check off
  UCHAR IrqBuffer[12];
  UCHAR ReceiveBuffer[kUsbTransferSize];
};

// ---- the operation table ----
NDIS_STATUS USB_Reset(ULONG resetType, PBOOLEAN addressingReset, MiniportAdapter* adapter);
NDIS_STATUS USB_Write(MiniportAdapter* adapter, PUCHAR buffer, ULONG bufferLength);
VOID USB_Halt(MiniportAdapter* adapter);
NDIS_STATUS USB_Capability(MiniportAdapter* adapter, USHORT controller, ULONG op, PVOID buffer);
BOOLEAN USB_CheckForHang(MiniportAdapter* adapter);
NDIS_STATUS USB_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG dataLength);
NDIS_STATUS USB_RegisterApplication(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                                    ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver);
NDIS_STATUS USB_ReleaseApplication(MiniportAdapter* adapter, USHORT driver);
NDIS_STATUS USB_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring);

// ---- USB client ----
NTSTATUS USBCl_CallUSBD(UsbContext* context, PURB urb);
NTSTATUS USBCl_ResetPort(UsbContext* context, ULONG ioControlCode);
NTSTATUS USBCl_GetPortStatus(UsbContext* context, PULONG portStatus);
NTSTATUS USBCl_GetStringDescriptor(UsbContext* context, UCHAR index, USHORT languageId, PWSTR destination,
                                   PULONG length);
NTSTATUS USBCl_ConnectToDevice(UsbContext* context);
// One transfer on a pipe. *submitted says whether the request reached the
// stack (then its completion routine runs, also on failure); otherwise
// nothing was taken and the caller still owns the buffer.
NTSTATUS USBCl_SendToDevice(UsbContext* context, USHORT pipeIndex, PUCHAR buffer, ULONG length,
                            PIO_COMPLETION_ROUTINE completion, ULONG freeLength, BOOLEAN* submitted);
// The vendor request announcing a frame; the frame follows on the bulk OUT
// pipe when the request is done (the device never sees a frame before its
// announcement). The frame is the request's from here on.
NTSTATUS SendToControlOut(UsbContext* context, USHORT value, PUCHAR frame, ULONG frameLength, BOOLEAN* submitted);
// Run by every completion, failed ones included: a transfer that ended with
// its pipe halted (a stall, not a cancel or a device gone) resets the pipe;
// TRUE when the reset was sent. The interrupt read goes again once its
// pipe is reset.
BOOLEAN USBCl_CheckPipeStall(UsbContext* context, PURB urb, USHORT pipeIndex);
VOID USBCl_AbortPipes(UsbContext* context);

// ---- frames, requests and the receive path ----
NTSTATUS USB_SendFrame(UsbContext* context, USHORT route, USHORT type, ULONG reference, const UCHAR* payload,
                       ULONG payloadLength);
NTSTATUS USB_PostInterruptRead(UsbContext* context);
VOID USB_AddPending(UsbContext* context, QueueElement* element);
// Removes the element from the pending list and drops the completion's reference.
VOID USB_RemovePending(UsbContext* context, QueueElement* element);
VOID USB_ReleaseElement(QueueElement* element);
VOID USB_FrameDone(UsbContext* context);
VOID USB_FlushFrames(UsbContext* context);
VOID USB_Cleanup(UsbContext* context);
VOID USB_ClearChannels(UsbContext* context);
// The part every write completion shares: the error line, the stall check
// and the element off the pending list. True when the IRP succeeded.
bool USB_TransferEnded(UsbContext* context, PIRP irp, QueueElement* element);
NTSTATUS USB_WriteIrpCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
NTSTATUS USB_ControlIrpCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
NTSTATUS USB_PipeResetCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
NTSTATUS USB_IrqIrpCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
NTSTATUS USB_ReadIrpCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context);
VOID USB_QueueWorkItem(UsbContext* context, ULONG command);

// ---- start-up, download, profiles (USBW2K_Load) ----
VOID USB_SelfTest(UsbContext* context, const UCHAR* payload, ULONG length);
VOID USB_DownloadFW(UsbContext* context);
VOID USB_DownloadBootROM(UsbContext* context);
VOID USB_DownloadFLM(UsbContext* context);
VOID USB_InitLifeInd(UsbContext* context, ULONG reference, ULONG length);
VOID USB_ProfileConf(UsbContext* context, const UCHAR* payload, ULONG length);
VOID USB_UpdateReadyInd(UsbContext* context);
VOID USB_LoadRomConf(UsbContext* context);
VOID USB_StartAfterConfirmation(UsbContext* context);
NDIS_STATUS USB_PassiveRestart(UsbContext* context);
NDIS_STATUS USB_UpdateRom(UsbContext* context, PUCHAR block, ULONG length);
NDIS_STATUS USB_RomVersion(UsbContext* context, PUCHAR block, ULONG length);
BOOLEAN USB_CheckRomImage(const UCHAR* image, ULONG size);
// Splits a router image into its FLM and ROM-firmware parts; FALSE when the
// ROM-firmware part has no room for the device id.
BOOLEAN USB_SplitRouterImage(UsbContext* context);
NDIS_STATUS USB_OpenFirmware(UsbContext* context);
VOID USB_CloseFirmware(UsbContext* context);
VOID USB_LifeReqTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);

UsbContext* UsbContextOf(MiniportAdapter* adapter);
// Whether the channel table holds a call.
BOOLEAN USB_AnyCallUp(UsbContext* context);

}  // namespace zelvwan
