// The USB adapter layer: start, the operation table, frames and their
// queue, the receive path, the channel table, hang check, reset and halt.
#include "windows/zelvwan/adapters/USBW2K_Zai.h"

#include <cstring>

#include "platform/ndis/NdisDevice.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/LayerCommon.h"
#include "windows/zelvwan/adapters/PciResources.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"

namespace zelvwan {

namespace {

// The casts cut a pointer to its low 32 bits, so on a 64-bit build the value is fit for a log line
// and not for use as an address.
ULONG Low32(const void* p) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p)); }
// The helpers from here to Be16 work byte by byte, so p may have any alignment and the host's byte
// order does not matter. CAPI messages use the little-endian ones, frame headers and interrupt
// packets the big-endian ones. Bytes 34 12 give 0x1234 here and 0x3412 from Be16.
USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
ULONG Le32(const UCHAR* p) { return static_cast<ULONG>(Le16(p)) | static_cast<ULONG>(Le16(p + 2)) << 16; }
void PutLe16(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v);
  p[1] = static_cast<UCHAR>(v >> 8);
}
void PutLe32(UCHAR* p, ULONG v) {
  PutLe16(p, static_cast<USHORT>(v));
  PutLe16(p + 2, static_cast<USHORT>(v >> 16));
}
void PutBe16(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v >> 8);
  p[1] = static_cast<UCHAR>(v);
}
USHORT Be16(const UCHAR* p) { return static_cast<USHORT>(p[0] << 8 | p[1]); }

// CAPI keeps the command at byte 4 and the subcommand at byte 5. Read as one little-endian word,
// command 0x86 with subcommand 0x80 becomes 0x8086, so one compare covers both bytes.
constexpr USHORT kCmdDataB3Req = 0x8086;
constexpr USHORT kCmdManufacturerInd = 0x82FF;
constexpr USHORT kCmdManufacturerResp = 0x83FF;

using layer::PoolAlloc;

// The result is a small view: it points at the context's own channels and lock, so changes made
// through it land in the context. It is built anew for each use and must not outlive the context.
layer::ChannelTable Table(UsbContext* c) { return {c->Adapter, "USB: ", c->Channels, c->ChannelCount, &c->ChannelLock}; }
bool DeliverUp(UsbContext* c, const UCHAR* message, ULONG length) { return layer::DeliverUp(c->Adapter, "USB: ", message, length); }
void ConfirmLocally(UsbContext* c, const UCHAR* msg, ULONG length, USHORT info) {
  layer::ConfirmLocally(c->Adapter, "USB: ", msg, length, info);
}

}  // namespace

// The family number is what makes the cast valid, since ZaiContext is an untyped pointer that
// other card families can use as well. Callers have to handle null, which also comes back after
// USB_Halt has cleared ZaiContext.
UsbContext* UsbContextOf(MiniportAdapter* adapter) {
  return adapter && adapter->CardFamily == 7 ? static_cast<UsbContext*>(adapter->Zai.ZaiContext) : nullptr;
}

USHORT USB_ModemCount(MiniportAdapter* adapter) {
  UsbContext* c = UsbContextOf(adapter);
  return c ? c->ModemCount : 0;
}

// Clearing the header first leaves bytes 0 to 3 and the offset at 16 as zero, so the payload
// starts right behind the header. For 10 payload bytes the end field at 18 is 10 and the size
// field at 12 is 10 plus the header size. Both are 16 bits wide, so the caller must bound
// payloadLength, as USB_SendFrame does.
VOID UsbEncodeFrameHeader(PUCHAR f, USHORT route, USHORT type, ULONG reference, ULONG payloadLength) {
  NdisZeroMemory(f, kUsbFrameHeaderSize);
  PutBe16(f + 4, route);
  PutBe16(f + 6, type);
  PutBe16(f + 8, static_cast<USHORT>(reference >> 16));
  PutBe16(f + 10, static_cast<USHORT>(reference));
  PutBe16(f + 12, static_cast<USHORT>(payloadLength + kUsbFrameHeaderSize));
  PutBe16(f + 18, static_cast<USHORT>(payloadLength));
}

// Nothing is checked here: f must hold a whole header, and Offset and End are still unverified
// values from the device. USB_ReadIrpCompletion tests both before it uses them.
VOID UsbDecodeFrameHeader(const UCHAR* f, UsbFrameHeader* h) {
  h->Route = Be16(f + 4);
  h->Type = Be16(f + 6);
  h->Reference = static_cast<ULONG>(Be16(f + 8)) << 16 | Be16(f + 10);
  h->Size = Be16(f + 12);
  h->Offset = Be16(f + 16);
  h->End = Be16(f + 18);
}

// ---- pending requests ----

VOID USB_AddPending(UsbContext* context, QueueElement* e) {
  NdisAcquireSpinLock(&context->PendingLock);
  InsertTailList(&context->PendingList, &e->Link);
  ++context->PendingCount;
  KeClearEvent(&context->NonePending);
  NdisReleaseSpinLock(&context->PendingLock);
}

VOID USB_RemovePending(UsbContext* context, QueueElement* e) {
  NdisAcquireSpinLock(&context->PendingLock);
  // A null Flink marks an element that is not on the list. Clearing the links after removal makes
  // a second call for the same element harmless to the list and keeps it from lowering the count
  // twice.
  if (e->Link.Flink) {
    RemoveEntryList(&e->Link);
    e->Link.Flink = e->Link.Blink = nullptr;
    if (context->PendingCount > 0) --context->PendingCount;
  }
  // Setting the event before the lock is dropped keeps a USB_AddPending on another processor from
  // clearing it in between, which would leave it signalled with a request outstanding.
  if (context->PendingCount == 0) KeSetEvent(&context->NonePending, 0, FALSE);
  NdisReleaseSpinLock(&context->PendingLock);
}

// ---- frames ----

namespace {

// Announces and sends one built frame; the frame belongs to the request
// from here on. FALSE when it could not even be handed to the stack (it is
// freed then).
bool StartFrame(UsbContext* context, PUCHAR frame, ULONG length) {
  BOOLEAN submitted;
  SendToControlOut(context, static_cast<USHORT>(length), frame, length, &submitted);
  if (submitted) return true;
  NdisFreeMemory(frame, length, 0);
  return false;
}

}  // namespace

// FrameCount covers the frame in flight plus the queued ones. With one in flight and two queued it
// is 3; a confirmation lowers it to 2, and the frame taken from the queue becomes the one in
// flight with one still waiting. The function is called for a confirmation from the device and
// also for a frame that failed on its way, since no confirmation follows then.
VOID USB_FrameDone(UsbContext* context) {
  MiniportAdapter* a = context->Adapter;
  while (true) {
    NdisAcquireSpinLock(&context->FrameQueueLock);
    if (context->FrameCount == 0) {
      NdisReleaseSpinLock(&context->FrameQueueLock);
      DebugPrint(DBG_WARNING, a, nullptr, "USB: frame confirmation without a frame in flight, ignored");
      return;
    }
    --context->FrameCount;
    // While stopping, the queue is left alone for USB_FlushFrames and the count keeps its value.
    // Otherwise this point means that nothing is left to send, and a count of 0 lets the next
    // USB_SendFrame start its frame directly.
    if (context->FrameCount == 0 || IsListEmpty(&context->FrameQueue) || context->Stopping) {
      context->FrameCount = context->Stopping ? context->FrameCount : 0;
      NdisReleaseSpinLock(&context->FrameQueueLock);
      DebugPrint(DBG_INFO, a, nullptr, "USB: No pending Frames");
      return;
    }
    DebugPrint(DBG_INFO, a, nullptr, "USB: %d Frame(s) pending. dequeue & send frame", context->FrameCount);
    auto* q = CONTAINING_RECORD(RemoveHeadList(&context->FrameQueue), FrameQueueElement, Link);
    // The lock is released before the frame is started, because a transfer may complete at once
    // and its completion can come back into this function and take the same lock.
    NdisReleaseSpinLock(&context->FrameQueueLock);
    PUCHAR frame = q->Frame;
    ULONG length = q->Length;
    NdisFreeMemory(q, sizeof(FrameQueueElement), 0);
    if (StartFrame(context, frame, length)) return;
    // Not sent: it counts as done, the next one may go.
  }
}

// The payload is copied behind a fresh header, so the caller may reuse its buffer, even one on the
// stack, as soon as this returns. Success means that the frame was started or queued, not that the
// device has received it. One frame is in flight at a time; the next one waits for USB_FrameDone.
NTSTATUS USB_SendFrame(UsbContext* context, USHORT route, USHORT type, ULONG reference, const UCHAR* payload,
                       ULONG payloadLength) {
  MiniportAdapter* a = context->Adapter;
  if (payloadLength > kUsbMaxPayload) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: frame payload of %d bytes too long", payloadLength);
    return STATUS_INVALID_PARAMETER;
  }
  ULONG length = payloadLength + kUsbFrameHeaderSize;
  PUCHAR frame = PoolAlloc<UCHAR>(length);
  if (!frame) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: unable to allocate Frame Buffer");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UsbEncodeFrameHeader(frame, route, type, reference, payloadLength);
  if (payloadLength) NdisMoveMemory(frame + kUsbFrameHeaderSize, payload, payloadLength);
  NdisAcquireSpinLock(&context->FrameQueueLock);
  // Count and Stopping are tested in the same locked section that claims the slot, so two senders
  // cannot both see 0 and start a frame each.
  if (context->FrameCount == 0 && !context->Stopping) {
    context->FrameCount = 1;
    NdisReleaseSpinLock(&context->FrameQueueLock);
    if (StartFrame(context, frame, length)) return STATUS_SUCCESS;
    // StartFrame has already freed the frame. The slot claimed above must still be given back, and
    // frames queued by others in the meantime have to be started, which USB_FrameDone does.
    USB_FrameDone(context);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NdisReleaseSpinLock(&context->FrameQueueLock);
  auto* q = PoolAlloc<FrameQueueElement>(sizeof(FrameQueueElement));
  if (!q) {
    DebugPrint(DBG_ERROR, a, nullptr, "USB: unable to allocate Frame Queue Element!");
    NdisFreeMemory(frame, length, 0);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  q->Frame = frame;
  q->Length = length;
  NdisAcquireSpinLock(&context->FrameQueueLock);
  ++context->FrameCount;
  InsertTailList(&context->FrameQueue, &q->Link);
  NdisReleaseSpinLock(&context->FrameQueueLock);
  return STATUS_SUCCESS;
}

// The frames are moved to a local list under the lock and freed after it, which keeps the locked
// section short. It covers the waiting frames; one already handed to the stack belongs to its
// request. Setting the count to 0 also forgets that frame, so a late confirmation for it is logged
// and ignored.
VOID USB_FlushFrames(UsbContext* context) {
  NdisAcquireSpinLock(&context->FrameQueueLock);
  LIST_ENTRY waiting;
  InitializeListHead(&waiting);
  while (!IsListEmpty(&context->FrameQueue)) InsertTailList(&waiting, RemoveHeadList(&context->FrameQueue));
  context->FrameCount = 0;
  NdisReleaseSpinLock(&context->FrameQueueLock);
  while (!IsListEmpty(&waiting)) {
    auto* q = CONTAINING_RECORD(RemoveHeadList(&waiting), FrameQueueElement, Link);
    NdisFreeMemory(q->Frame, q->Length, 0);
    NdisFreeMemory(q, sizeof(FrameQueueElement), 0);
  }
}

// ---- completions ----

bool USB_TransferEnded(UsbContext* context, PIRP irp, QueueElement* e) {
  bool ok = NT_SUCCESS(irp->IoStatus.Status);
  if (!ok) DebugPrint(DBG_ERROR, context->Adapter, nullptr, "USB: Irp failed: Status=$%08X", irp->IoStatus.Status);
  USBCl_CheckPipeStall(context, e->Urb, e->PipeIndex);
  USB_RemovePending(context, e);
  return ok;
}

// A successful write does not end the frame: the slot stays taken until the device confirms it
// through an interrupt packet of kind 1. The pipe index and the context are read into locals
// because the element may be gone after its release. The returned status tells the I/O manager to
// stop processing the IRP, which the driver manages itself.
NTSTATUS USB_WriteIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
  auto* e = static_cast<QueueElement*>(ctx);
  UsbContext* context = e->Context;
  bool ok = USB_TransferEnded(context, irp, e);
  bool frame = e->PipeIndex == kUsbPipeBulkOut;
  USB_ReleaseElement(e);
  // A frame that did not leave will never be confirmed.
  if (frame && !ok) USB_FrameDone(context);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Second half of StartFrame. The frame to follow is taken out of the element before the release,
// so from there on this function owns it until the bulk request accepts it. If the announcement
// failed, the context is stopping or the bulk request was not submitted, the frame is freed here
// and its slot given back, so the queue does not stall.
NTSTATUS USB_ControlIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
  auto* e = static_cast<QueueElement*>(ctx);
  UsbContext* context = e->Context;
  bool ok = USB_TransferEnded(context, irp, e);
  PUCHAR frame = e->FollowFrame;
  ULONG length = e->FollowLength;
  e->FollowFrame = nullptr;
  USB_ReleaseElement(e);
  if (!frame) return STATUS_MORE_PROCESSING_REQUIRED;
  if (ok && !context->Stopping) {
    BOOLEAN submitted;
    USBCl_SendToDevice(context, kUsbPipeBulkOut, frame, length, USB_WriteIrpCompletion, length, &submitted);
    if (submitted) return STATUS_MORE_PROCESSING_REQUIRED;
  }
  NdisFreeMemory(frame, length, 0);
  USB_FrameDone(context);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS USB_PipeResetCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
  auto* e = static_cast<QueueElement*>(ctx);
  UsbContext* context = e->Context;
  bool ok = USB_TransferEnded(context, irp, e);
  // The URB holds the handle of the pipe that was reset. Comparing it with the interrupt pipe's
  // handle has to happen before the element and its URB are released.
  bool interrupt = context->Interface && e->Urb->UrbPipeRequest.PipeHandle ==
                                             UsbdPipe(context->Interface, kUsbPipeInterrupt)->PipeHandle;
  USB_ReleaseElement(e);
  // The interrupt read that stalled is not posted again by its completion.
  if (ok && interrupt && !context->Stopping && context->OperationMode != kUsbModeRouterUpload)
    USB_PostInterruptRead(context);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Each interrupt read fills the same IrqBuffer, so one may be outstanding at a time. The
// completions keep to this by passing on a single turn: an interrupt read is followed either by
// another one or by a bulk read, whose completion posts the next interrupt read.
NTSTATUS USB_PostInterruptRead(UsbContext* context) {
  BOOLEAN submitted;
  return USBCl_SendToDevice(context, kUsbPipeInterrupt, context->IrqBuffer, sizeof context->IrqBuffer,
                            USB_IrqIrpCompletion, 0, &submitted);
}

NTSTATUS USB_IrqIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
  auto* e = static_cast<QueueElement*>(ctx);
  UsbContext* context = e->Context;
  MiniportAdapter* a = context->Adapter;
  bool cancelled = irp->Cancel != FALSE;
  USB_RemovePending(context, e);
  bool bulkStarted = false, bulkFailed = false;
  bool failed = !NT_SUCCESS(irp->IoStatus.Status);
  if (failed) DebugPrint(DBG_ERROR, a, nullptr, "USB: IrqIrp failed: Status=$%08X", irp->IoStatus.Status);
  USBCl_CheckPipeStall(context, e->Urb, e->PipeIndex);
  if (failed) {
    // Treating a failure like a cancel keeps this completion from posting the read again, which on
    // a broken pipe would fail over and over. After a stall, USB_PipeResetCompletion restarts the
    // reading.
    cancelled = true;
  } else {
    ULONG got = e->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    const UCHAR* p = context->IrqBuffer;
    // The kind is in byte 7, so a packet shorter than 8 bytes gets 0xFF and ends in the unknown
    // branch instead of being judged by old buffer contents.
    UCHAR kind = got >= 8 ? p[7] : 0xFF;
    if (kind == 0) {
      // The first four bytes are a big-endian length: 00 00 02 10 gives 528. The value serves as a
      // check; the bulk read below still asks for the full kUsbTransferSize and takes the real
      // length from its own URB.
      ULONG length = static_cast<ULONG>(Be16(p)) << 16 | Be16(p + 2);
      DebugPrint(DBG_INFO, a, nullptr, "USB: available bulk packet=%d", length);
      if (length == 0) {
        DebugPrint(DBG_WARNING, a, nullptr, "USB: ignore 0 Byte packet!!!");
      } else if (length > kUsbTransferSize) {
        DebugPrint(DBG_WARNING, a, nullptr, "USB: ignore > 4096 Byte packet!!!");
        HexDumpLines(DBG_WARNING, a, nullptr, "USB:", p, sizeof context->IrqBuffer);
      } else if (!context->Stopping) {
        BOOLEAN submitted;
        USBCl_SendToDevice(context, kUsbPipeBulkIn, context->ReceiveBuffer, kUsbTransferSize, USB_ReadIrpCompletion, 0,
                           &submitted);
        if (submitted) {
          bulkStarted = true;
        } else {
          DebugPrint(DBG_ERROR, a, nullptr, "USB: USBCl_SendToDevice failed!");
          bulkFailed = true;
        }
      }
    } else if (kind == 1) {
      DebugPrint(DBG_INFO, a, nullptr, "USB: Frame receive confirmation");
      switch (context->OperationMode) {
        case kUsbModeNormal:
          USB_FrameDone(context);
          break;
        case kUsbModeRamFirmware:
        case kUsbModeDeviceId:
        case kUsbModeBootRom:
        case kUsbModeRouterUpload:
          // Every confirmation ends the frame in flight, in every mode.
          USB_FrameDone(context);
          // The order matters: USB_FrameDone has given the slot back, so a frame sent by the next
          // loading step can start at once.
          USB_StartAfterConfirmation(context);
          break;
        default:
          DebugPrint(DBG_ERROR, a, nullptr, "USB: unknown Operation Mode!");
      }
    } else {
      DebugPrint(DBG_WARNING, a, nullptr, "unknown Interrupt Irp!");
    }
  }
  USB_ReleaseElement(e);
  // When a bulk read is under way, its completion posts the next interrupt read, and posting one
  // here as well would put two reads on IrqBuffer. An ignored packet or a bulk read that could not
  // be submitted has no such follower, so the reading must go on from here.
  if (!bulkStarted && !cancelled && context->OperationMode != kUsbModeRouterUpload && !context->Stopping) {
    if (bulkFailed) DebugPrint(DBG_ERROR, a, nullptr, "USB: unable to send ReadIrp! send new IrqIrp");
    USB_PostInterruptRead(context);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---- channel table ----

VOID USB_ClearChannels(UsbContext* context) {
  NdisAcquireSpinLock(&context->ChannelLock);
  NdisZeroMemory(context->Channels, sizeof(UsbChannel) * context->ChannelCount);
  NdisReleaseSpinLock(&context->ChannelLock);
}

// ---- receive ----

NTSTATUS USB_ReadIrpCompletion(PDEVICE_OBJECT, PIRP irp, PVOID ctx) {
  auto* e = static_cast<QueueElement*>(ctx);
  UsbContext* c = e->Context;
  MiniportAdapter* a = c->Adapter;
  bool cancelled = irp->Cancel != FALSE;
  bool failed = !NT_SUCCESS(irp->IoStatus.Status);
  if (failed) DebugPrint(DBG_ERROR, a, nullptr, "USB: Irp failed: Status=$%08X", irp->IoStatus.Status);
  USBCl_CheckPipeStall(c, e->Urb, e->PipeIndex);
  if (!failed) {
    ULONG got = e->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    // Bounds the count by the size asked for, so that the checks below cannot accept data beyond
    // the receive buffer.
    if (got > kUsbTransferSize) got = kUsbTransferSize;
    const UCHAR* f = c->ReceiveBuffer;
    UsbFrameHeader h{};
    if (got < kUsbFrameHeaderSize) {
      DebugPrint(DBG_ERROR, a, nullptr, "USB: short frame of %d bytes dropped", got);
    } else {
      UsbDecodeFrameHeader(f, &h);
      // The top bit of the type does not take part in the choice: 0x8001 and 0x0001 reach the same
      // case. The log of an unknown frame prints the full value.
      USHORT type = h.Type & 0x7FFF;
      // Offset and End count from the end of the header. Offset 4 and End 16 mean 12 payload bytes
      // starting 4 behind the header. The first test keeps the length from wrapping when End is
      // below Offset, the second keeps the payload within what was received.
      if (h.End < h.Offset || kUsbFrameHeaderSize + h.End > got) {
        DebugPrint(DBG_ERROR, a, nullptr, "USB: bad frame dropped: type $%04X offset %d end %d in %d bytes", type,
                   h.Offset, h.End, got);
      } else {
        const UCHAR* payload = f + kUsbFrameHeaderSize + h.Offset;
        ULONG length = static_cast<ULONG>(h.End - h.Offset);
        switch (type) {
          case TL_MESSAGE_CONF: {
            DebugPrint(DBG_INFO, a, nullptr, "USB: TL_MESSAGE_CONF");
            // The message needs 12 bytes to hold its header and the controller field, must fit the
            // stack copy below, and must not claim in its own length word more than the frame
            // carries.
            if (length < 12 || length > kMsgAreaSize || Le16(payload) > length) {
              DebugPrint(DBG_ERROR, a, nullptr, "USB: bad CAPI message (%d bytes) dropped", length);
              break;
            }
            layer::ChannelTable table = Table(c);
            // The channel table is updated from the payload as the card sent it, before the
            // controller number in the copy is changed.
            layer::UpdateChannels(&table, payload, length);
            UCHAR message[kMsgAreaSize];
            NdisMoveMemory(message, payload, length);
            // The card counts its controllers on its own, while the system numbers them across
            // adapters. With a CapiControllerBase of 2, controller 1 of the card goes up as 3. The
            // field is the four bytes at 18, hence the minimum of 22. USB_Write does the reverse
            // for manufacturer responses.
            if (Le16(message + 4) == kCmdManufacturerInd && Le16(message) >= 22 &&
                Le32(message + 12) == zelv::kCapiManufacturerId)
              PutLe32(message + 18, Le32(message + 18) + a->CapiControllerBase);
            DeliverUp(c, message, length);
            break;
          }
          case DL_DATA_IND: {
            DebugPrint(DBG_INFO, a, nullptr, "USB: DL_DATA_IND");
            // The frame's payload is not passed on. A 22-byte manufacturer indication is built in
            // its place; bytes 4 and 5 read as the word 0x82FF, and the message number and the
            // last four bytes stay zero.
            UCHAR m[22] = {};
            PutLe16(m, 22);
            PutLe16(m + 2, zelv::kDriverDialup);
            m[4] = 0xFF;
            m[5] = 0x82;
            PutLe32(m + 8, 1);
            PutLe32(m + 12, zelv::kCapiManufacturerId);
            m[16] = 5;
            m[17] = 0xA2;
            DeliverUp(c, m, sizeof m);
            break;
          }
          case TL_REGISTER_CONF:
            DebugPrint(DBG_INFO, a, nullptr, "USB: TL_REGISTER_CONF");
            break;
          case TL_RELEASE_CONF:
            DebugPrint(DBG_INFO, a, nullptr, "USB: TL_RELEASE_CONF");
            break;
          case LIFE_IND: {
            LARGE_INTEGER now;
            KeQuerySystemTime(&now);
            // System time counts in units of 100 ns. USB_CheckForHang measures the silence from
            // this value, and the first indication is what arms that check, as 0 stands for not
            // watched.
            c->LastLifeInd = now.QuadPart;
            break;
          }
          case FW_TRACE_IND: {
            // The text is copied out and terminated there, never in the receive buffer.
            CHAR text[layer::kFirmwareTraceText + 1];
            layer::FirmwareTrace(c->TraceTarget, payload, length, text);
            if (c->CardTrace) DebugPrint(0x200, a, nullptr, "USB FWTrace: %s", text);
            break;
          }
          case TL_PROFILE_CONF:
            USB_ProfileConf(c, payload, length);
            break;
          case INIT_LIFE_IND:
            USB_InitLifeInd(c, h.Reference, length);
            break;
          case INIT_SELFTEST_IND:
            USB_SelfTest(c, payload, length);
            break;
          case INIT_UPDATE_READY_IND:
            USB_UpdateReadyInd(c);
            break;
          case VINUSB_LOAD_ROM_CONF:
            USB_LoadRomConf(c);
            break;
          default:
            DebugPrint(DBG_WARNING, a, nullptr, "USB: Unknown Frame:");
            DebugPrint(DBG_WARNING, a, nullptr, "USB:    type:   $%04X", h.Type);
            DebugPrint(DBG_WARNING, a, nullptr, "USB:    size:   $%04X", h.Size);
            DebugPrint(DBG_WARNING, a, nullptr, "USB:    offset: $%04X", h.Offset);
            DebugPrint(DBG_WARNING, a, nullptr, "USB:    end:    $%04X", h.End);
        }
      }
    }
  }
  // The request stays on the pending list until its frame has been worked through, so the wait in
  // USB_Cleanup also covers the handling above. The new interrupt read comes last, because it can
  // lead to another bulk read into the same ReceiveBuffer.
  USB_RemovePending(c, e);
  USB_ReleaseElement(e);
  if (!cancelled && !c->Stopping) {
    DebugPrint(DBG_INFO, a, nullptr, "USB: ReadIrpCompletion: send new IrqIrp");
    USB_PostInterruptRead(c);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---- the operation table ----

namespace {

// No interrupt is claimed and no DPC asked for, since events from the device arrive as IRP
// completions. The entry exists to fill the operation table.
VOID USB_ISR(PBOOLEAN recognized, PBOOLEAN queue, MiniportAdapter*) {
  *recognized = FALSE;
  *queue = FALSE;
}

VOID USB_DPC(MiniportAdapter* adapter) { DebugPrint(DBG_WARNING, adapter, nullptr, "USB: USB_DPC called ???"); }

NDIS_STATUS USB_Reconfig(PNDIS_STATUS openErrorStatus, MiniportAdapter* adapter, NDIS_HANDLE) {
  DebugPrint(DBG_INFO, adapter, nullptr, "Enter USB_Reconfig");
  *openErrorStatus = NDIS_STATUS_SUCCESS;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

// The CAPI message starts 4 bytes into the buffer and needs at least its 8-byte header. The call
// returns success even when nothing was sent: a message that does not fit a frame or cannot be
// sent is answered with a local confirmation carrying an info value, while a malformed one is
// logged and dropped.
NDIS_STATUS USB_Write(MiniportAdapter* adapter, PUCHAR buffer, ULONG bufferLength) {
  UsbContext* c = UsbContextOf(adapter);
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: Enter USB_Write");
  if (!c || !buffer || bufferLength < 4 + 8) return NDIS_STATUS_SUCCESS;
  const UCHAR* m = buffer + 4;
  ULONG available = bufferLength - 4;
  ULONG msgLength = Le16(m);
  ULONG dataLength = 0;
  if (msgLength < 8 || msgLength > available) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "USB: bad CAPI message length %d", msgLength);
    return NDIS_STATUS_SUCCESS;
  }
  // A data request has its data directly behind the message, with the data length at byte 16. A
  // 22-byte message with 128 data bytes makes a total of 150. The length is a 16-bit value, so the
  // sum cannot overflow before it is checked below.
  if (Le16(m + 4) == kCmdDataB3Req && msgLength >= 18) dataLength = Le16(m + 16);
  ULONG total = msgLength + dataLength;
  if (total > available || total > kUsbMaxPayload) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "USB: CAPI message of %d bytes does not fit a frame", total);
    ConfirmLocally(c, m, msgLength, 0x300C);
    return NDIS_STATUS_SUCCESS;
  }
  UCHAR payload[kUsbMaxPayload];
  // Working on a copy leaves the caller's buffer as it was when the controller number is changed,
  // and ConfirmLocally still gets the original message.
  NdisMoveMemory(payload, m, total);
  if (Le16(payload + 4) == kCmdManufacturerResp && msgLength >= 22 && Le32(payload + 12) == zelv::kCapiManufacturerId)
    PutLe32(payload + 18, Le32(payload + 18) - adapter->CapiControllerBase);
  NTSTATUS s = USB_SendFrame(c, kUsbRouteCapi, TL_MESSAGE_REQ, 0, payload, total);
  if (!NT_SUCCESS(s)) ConfirmLocally(c, m, msgLength, 0x1108);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS USB_RegisterApplication(MiniportAdapter* adapter, ULONG messageBufferSize, ULONG maxLogicalConnection,
                                    ULONG maxBDataBlocks, ULONG maxBDataLen, USHORT driver) {
  DebugPrint(DBG_INFO, adapter, nullptr,
             "USB: RegisterApplication ApplID=%d MsgBufSize=%d  MaxLogCon=%d  maxDataBlocks=%d  maxDataLen=%d", driver,
             messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen);
  UsbContext* c = UsbContextOf(adapter);
  if (!c) return NDIS_STATUS_SUCCESS;
  UCHAR p[10];
  PutLe16(p, driver);
  PutLe16(p + 2, static_cast<USHORT>(messageBufferSize));
  // This field takes the number of WAN end points of the adapter; the maxLogicalConnection
  // argument is logged and not sent. The record is five little-endian words, so each value is cut
  // to its low 16 bits.
  PutLe16(p + 4, static_cast<USHORT>(adapter->WanEndPoints));
  PutLe16(p + 6, static_cast<USHORT>(maxBDataBlocks));
  PutLe16(p + 8, static_cast<USHORT>(maxBDataLen));
  USB_SendFrame(c, kUsbRouteCapi, TL_REGISTER_REQ, 0, p, sizeof p);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS USB_ReleaseApplication(MiniportAdapter* adapter, USHORT driver) {
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: Enter USB_ReleaseApplication");
  UsbContext* c = UsbContextOf(adapter);
  if (!c) return NDIS_STATUS_SUCCESS;
  UCHAR p[2];
  PutLe16(p, driver);
  USB_SendFrame(c, kUsbRouteCapi, TL_RELEASE_REQ, 0, p, sizeof p);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS USB_Debug(MiniportAdapter* adapter, USHORT controller, ULONG op, ULONG mask, BufferInfo* ring) {
  UsbContext* c = UsbContextOf(adapter);
  if (!c) return NDIS_STATUS_SUCCESS;
  CHAR text[16];
  switch (op) {
    case 1: {
      DebugPrint(DBG_INFO, adapter, nullptr, "USB: Activating Firmware Trace for Controller %d  Mask = $%08X",
                 controller, mask);
      // The target is set before the request goes out, so that the first trace frame already finds
      // it. A mask of 0x1F gives the text d=0000001F, ten characters that are sent with their
      // terminator.
      c->TraceTarget = ring;
      std::size_t n = SPrintf(text, "d=%08X", mask);
      USB_SendFrame(c, kUsbRouteTrace, FW_TRACE_REQ, 0, reinterpret_cast<UCHAR*>(text), static_cast<ULONG>(n + 1));
      break;
    }
    case 2:
      DebugPrint(DBG_INFO, adapter, nullptr, "USB: Deactivating Firmware Trace for Controller %d", controller);
      // Four bytes are the three characters and the terminator. The target is cleared after the
      // request has been passed on.
      USB_SendFrame(c, kUsbRouteTrace, FW_TRACE_REQ, 0, reinterpret_cast<const UCHAR*>("d=0"), 4);
      c->TraceTarget = nullptr;
      break;
    case 3:
      DebugPrint(DBG_INFO, adapter, nullptr, "USB: Getting Debug Capabilities for Controller %d", controller);
      // The caller's descriptor takes the capabilities in its first u32,
      // the whole of its ring handle.
      if (ring) *reinterpret_cast<PULONG>(ring) = 3;
      break;
    default:
      break;
  }
  return NDIS_STATUS_SUCCESS;
}

// STATUS_PENDING means that calls are being dropped. A configuration block begins with a 16-bit
// function number, hence the minimum of 2 bytes; the handler gets the whole block including that
// number and has to check the rest of the length itself.
NDIS_STATUS USB_VendorSpec(MiniportAdapter* adapter, USHORT controller, ULONG opcode, PVOID data, ULONG dataLength) {
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: USB_VendorSpec Contr=%d  Opcode=$%08X", controller, opcode);
  UsbContext* c = UsbContextOf(adapter);
  if (!c) return STATUS_UNSUCCESSFUL;
  if (opcode == kVendorOpDropAllCalls) {
    layer::ChannelTable table = Table(c);
    return layer::DropAllCalls(&table, 0x34A6, true) ? STATUS_PENDING : STATUS_UNSUCCESSFUL;
  }
  if (opcode == kVendorOpConfigBlock) {
    auto* block = static_cast<PUCHAR>(data);
    if (!block || dataLength < 2) return STATUS_UNSUCCESSFUL;
    USHORT function = Le16(block);
    if (function == 19) return USB_RomVersion(c, block, dataLength);
    if (function == 20) return USB_UpdateRom(c, block, dataLength);
    DebugPrint(DBG_WARNING, adapter, nullptr, "USB: unknown ConfigFunction %d", function);
    return STATUS_UNSUCCESSFUL;
  }
  DebugPrint(DBG_WARNING, adapter, nullptr, "USB: unknown vendor specific Opcode %d", opcode);
  return STATUS_UNSUCCESSFUL;
}

BOOLEAN USB_AnyCallUp(UsbContext* c) {
  layer::ChannelTable table = Table(c);
  return layer::AnyCallUp(&table);
}

// The three types differ in depth: hang drops the calls, the NDIS type just records its state for
// the reset sequence, and passive restarts the device. The passive one is reached through
// USB_WorkItem, which runs in a system thread where waiting is allowed.
NDIS_STATUS USB_Reset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* adapter) {
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: Enter USB_Reset Type=%d", type);
  UsbContext* c = UsbContextOf(adapter);
  switch (type) {
    case kResetTypeHang:
      if (c) {
        layer::ChannelTable table = Table(c);
        layer::DropAllCalls(&table, 0x3301, false);
      }
      return NDIS_STATUS_SUCCESS;
    case kResetTypeNdis:
      if (addressingReset) *addressingReset = TRUE;
      adapter->ResetState = kResetLayerType2Done;
      return NDIS_STATUS_SUCCESS;
    case kResetTypePassive:
      return c ? USB_PassiveRestart(c) : STATUS_UNSUCCESSFUL;
    default:
      DebugPrint(DBG_WARNING, adapter, nullptr, "USB: unknown ResetType %d", type);
      return STATUS_PENDING;
  }
}

BOOLEAN USB_CheckForHang(MiniportAdapter* adapter) {
  UsbContext* c = UsbContextOf(adapter);
  if (!c || c->LastLifeInd == 0) return FALSE;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // The local copy keeps the test and the log lines on one value even if an indication arrives
  // meanwhile. Both times are in 100 ns units: with an AutoRecoveryTimeOut of 600000000 the card
  // counts as hung after more than 60 seconds of silence.
  LONGLONG last = c->LastLifeInd;
  if (now.QuadPart - last <= adapter->AutoRecoveryTimeOut) return FALSE;
  DebugPrint(DBG_ERROR, adapter, nullptr, "USB: Life Indication missing, assuming card R.I.P");
  DebugPrint(DBG_ERROR, adapter, nullptr, "USB: LastLifeInd=$%08X%08X", static_cast<ULONG>(last >> 32),
             static_cast<ULONG>(last));
  DebugPrint(DBG_ERROR, adapter, nullptr, "USB: CurTime    =$%08X%08X", static_cast<ULONG>(now.QuadPart >> 32),
             static_cast<ULONG>(now.QuadPart));
  DebugPrint(DBG_ERROR, adapter, nullptr, "USB: HangTimeout=$%08X%08X",
             static_cast<ULONG>(adapter->AutoRecoveryTimeOut >> 32), static_cast<ULONG>(adapter->AutoRecoveryTimeOut));
  // Disarms the check, so one silence is reported once. The next life indication arms it again.
  c->LastLifeInd = 0;
  adapter->ResetReason = 2;
  return TRUE;
}

// Must run where waiting is allowed, as it sleeps and waits on an event. Stopping is set first,
// because the completions test it before they post new reads or send follow-up frames; otherwise
// cancelled requests could be replaced by new ones while this function waits.
VOID USB_Cleanup(UsbContext* c) {
  MiniportAdapter* a = c->Adapter;
  DebugPrint(DBG_INFO, a, nullptr, "Enter USB_Cleanup");
  c->Stopping = TRUE;
  BOOLEAN cancelled;
  NdisMCancelTimer(&c->StepTimer, &cancelled);
  // Not cancelled means that the timer was not set or that its routine has already been started.
  // The pause of 1000 microseconds gives such a routine time to finish.
  if (!cancelled) {
    DebugPrint(DBG_INFO, a, nullptr, "USB: Life request Timer fired!");
    NdisMSleep(1000);
  }
  // The requests are cancelled outside the lock: a cancel may complete at once.
  constexpr int kMax = 64;
  QueueElement* held[kMax];
  int n = 0;
  NdisAcquireSpinLock(&c->PendingLock);
  if (c->PendingCount) DebugPrint(DBG_INFO, a, nullptr, "USB: %d Pending Irps", c->PendingCount);
  for (PLIST_ENTRY l = c->PendingList.Flink; l != &c->PendingList && n < kMax; l = l->Flink) {
    auto* e = CONTAINING_RECORD(l, QueueElement, Link);
    // The extra reference keeps the element and its IRP alive once the lock is dropped, even if
    // the request completes before IoCancelIrp reaches it. USB_ReleaseElement below gives it back.
    ++e->References;
    held[n++] = e;
  }
  NdisReleaseSpinLock(&c->PendingLock);
  for (int i = 0; i < n; ++i) {
    DebugPrint(DBG_INFO, a, nullptr, "Cancel Irp $%08X", Low32(held[i]->Irp));
    IoCancelIrp(held[i]->Irp);
    USB_ReleaseElement(held[i]);
  }
  if (n) {
    DebugPrint(DBG_INFO, a, nullptr, "Waiting for Completion Event...");
    LARGE_INTEGER timeout;
    // A negative value is a relative time in 100 ns units: 30000 ms times 10000 is 30 seconds. The
    // result of the wait is not looked at; USB_Halt and ZAI_InitUSB test PendingCount afterwards.
    timeout.QuadPart = -30000LL * 10000;
    KeWaitForSingleObject(&c->NonePending, Executive, KernelMode, FALSE, &timeout);
    DebugPrint(DBG_INFO, a, nullptr, "... done");
  }
  USBCl_AbortPipes(c);
}

namespace {

// Runs in a system worker thread at passive level, where the restart may wait and a file may be
// closed. The context is looked up from the adapter.
VOID USB_WorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  UsbContext* c = UsbContextOf(adapter);
  ULONG command = c->WorkItemCommand;
  if (command == 1) {
    for (USHORT i = 0; i < adapter->CapiControllerCount; ++i) adapter->Controllers[i].BChannelsInUse = 0;
    BOOLEAN addressing;
    USB_Reset(kResetTypePassive, &addressing, adapter);
  } else if (command == 2) {
    DebugPrint(DBG_INFO, adapter, nullptr, "USB: close firmware file handle");
    USB_CloseFirmware(c);
  }
  c->WorkItemQueued = FALSE;
  // Comes last because USB_Halt waits for this event and may then free the context, so c must not
  // be touched after it.
  KeSetEvent(&c->WorkItemIdle, 0, FALSE);
}

}  // namespace

// There is one work item per context and it must not be queued again while it is still waiting to
// run, so a second request can only change the command.
VOID USB_QueueWorkItem(UsbContext* c, ULONG command) {
  // A restart (1) also closes the file; a close (2) never replaces a restart.
  if (c->WorkItemQueued) {
    if (command == 1) c->WorkItemCommand = 1;
    return;
  }
  c->WorkItemCommand = command;
  c->WorkItemQueued = TRUE;
  // Has to come before the queueing: the item may run at once, and clearing the event after it was
  // set would leave USB_Halt waiting without end.
  KeClearEvent(&c->WorkItemIdle);
  IoQueueWorkItem(c->WorkItem, USB_WorkItem, DelayedWorkQueue, c->Adapter);
}

// The results are copied into the context whatever the status is, and the caller has to test the
// status before using them.
NDIS_STATUS USB_OpenFirmware(UsbContext* c) {
  layer::FirmwareFile file;
  NDIS_STATUS s = layer::OpenFirmwareFile(c->Adapter, "USB: ", "VinUSBFW.bin", &file);
  c->FirmwareFile = file.Handle;
  c->FirmwareData = file.Data;
  c->FirmwareLength = file.Length;
  return s;
}

VOID USB_CloseFirmware(UsbContext* c) {
  layer::FirmwareFile file{c->FirmwareFile, c->FirmwareData, c->FirmwareLength};
  layer::CloseFirmwareFile(&file);
  // The file can be closed by work item command 2 and again when the context is freed. Clearing
  // the handle and the data pointer keeps the second call from handing in the same ones.
  c->FirmwareFile = nullptr;
  c->FirmwareData = nullptr;
}

namespace {

// The pointers are tested one by one, so this also serves a context whose setup stopped halfway.
// No request may be pending and no work item queued. The counts and lengths stored beside the
// pointers must still match the allocations.
void FreeContext(UsbContext* c) {
  if (c->WorkItem) IoFreeWorkItem(c->WorkItem);
  if (c->Channels) NdisFreeMemory(c->Channels, sizeof(UsbChannel) * c->ChannelCount, 0);
  if (c->ConfigDescriptor) NdisFreeMemory(c->ConfigDescriptor, c->ConfigDescriptorLength, 0);
  if (c->Interface) NdisFreeMemory(c->Interface, c->InterfaceLength, 0);
  if (c->RomImage) NdisFreeMemory(c->RomImage, c->RomImageSize, 0);
  USB_CloseFirmware(c);
  NdisFreeMemory(c, sizeof(UsbContext), 0);
}

}  // namespace

// The order is fixed: stop the traffic, let a queued work item finish, stop again if that item
// restarted the device, then free the waiting frames. The context goes last, and just when no
// request can still complete into it.
VOID USB_Halt(MiniportAdapter* adapter) {
  UsbContext* c = UsbContextOf(adapter);
  if (!c) return;
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: Enter USB_Halt");
  USB_Cleanup(c);
  if (c->WorkItemQueued) KeWaitForSingleObject(&c->WorkItemIdle, Executive, KernelMode, FALSE, nullptr);
  // A restart that ran meanwhile started the device again.
  if (!c->Stopping) USB_Cleanup(c);
  USB_FlushFrames(c);
  if (c->PendingCount) {
    // Requests that never came back keep their memory: the stack still owns it.
    DebugPrint(DBG_ERROR, adapter, nullptr, "USB: %d requests still pending at halt", c->PendingCount);
    adapter->Zai.ZaiContext = nullptr;
    return;
  }
  FreeContext(c);
  adapter->Zai.ZaiContext = nullptr;
}

NDIS_STATUS ZAI_InitUSB(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE, MiniportAdapter* adapter,
                        NDIS_HANDLE configHandle, NDIS_HANDLE, USHORT, USHORT, USHORT cardType, PUCHAR,
                        USHORT controllers) {
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: $Revision: 1.42 $");
  if (controllers < 1 || controllers > kUsbProfiles) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "USB: %d controllers configured, the adapter has at most %d", controllers,
               kUsbProfiles);
    return STATUS_UNSUCCESSFUL;
  }
  bool router = cardType == 3;
  auto* c = PoolAlloc<UsbContext>(sizeof(UsbContext));
  if (!c) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "USB: Allocation of device info space failed.");
    WriteEvtLogEntryNoAlloc(adapter, EVT_NO_MEMORY, 0, nullptr, nullptr, 0);
    return STATUS_UNSUCCESSFUL;
  }
  c->Adapter = adapter;
  c->ProductName = router ? "Fennowagon II" : "Vintorra USB";
  if (!router && USB_OpenFirmware(c) != NDIS_STATUS_SUCCESS) {
    // A plain free is enough here, as the context owns nothing else yet.
    NdisFreeMemory(c, sizeof(UsbContext), 0);
    return STATUS_UNSUCCESSFUL;
  }
  WriteEvtLogEntryNoAlloc(adapter, EVT_CARD_FOUND, 0, c->ProductName, nullptr, 0);
  // Set before the allocation, because FreeContext computes the size of the channel table from it.
  c->ChannelCount = kUsbChannels;
  c->Channels = PoolAlloc<UsbChannel>(sizeof(UsbChannel) * kUsbChannels);
  if (!c->Channels) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "USB: Allocation channel specific structures failed.");
    WriteEvtLogEntryNoAlloc(adapter, EVT_NO_MEMORY, 0, nullptr, nullptr, 0);
    FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  ZaiFunctionTable& t = adapter->Zai;
  t.ZAI_ISR = USB_ISR;
  t.ZAI_DPC = USB_DPC;
  t.ZAI_Init = ZAI_InitUSB;
  t.ZAI_Reset = USB_Reset;
  t.ZAI_WriteMsg = USB_Write;
  t.ZAI_Halt = USB_Halt;
  t.ZAI_GetCapability = USB_Capability;
  t.ZAI_CheckForHang = USB_CheckForHang;
  t.ZAI_Reconfigure = USB_Reconfig;
  t.ZAI_RegisterApplication = USB_RegisterApplication;
  t.ZAI_ReleaseApplication = USB_ReleaseApplication;
  t.ZAI_Debug = USB_Debug;
  t.ZAI_VendorSpecOp = USB_VendorSpec;
  c->MaxTransferSize = kUsbTransferSize;
  // The router works in normal mode from the start and opens no firmware file. The other card
  // begins in the mode for loading firmware into RAM, with the read position at 0 and the whole
  // file still to go.
  c->OperationMode = router ? kUsbModeNormal : kUsbModeRamFirmware;
  c->NextLoad = kUsbLoadRamFirmware;
  c->FwPosition = 0;
  c->FwRemaining = c->FirmwareLength;
  ULONG trace = 0, length = 4;
  // "CardTrace" of the adapter key.
  if (ReadRegistryValue(configHandle, u"CardTrace", NdisParameterInteger, &trace, &length) == NDIS_STATUS_SUCCESS)
    c->CardTrace = trace;
  NdisMGetDeviceProperty(miniportAdapterHandle, &c->PhysicalDevice, &c->FunctionalDevice, &c->NextDevice, nullptr,
                         nullptr);
  DebugPrint(DBG_INFO, adapter, nullptr, "PhysDev=$%08X  FuncDev=$%08X  NextDev=$%08X", Low32(c->PhysicalDevice),
             Low32(c->FunctionalDevice), Low32(c->NextDevice));
  NdisAllocateSpinLock(&c->FrameQueueLock);
  NdisAllocateSpinLock(&c->PendingLock);
  NdisAllocateSpinLock(&c->ChannelLock);
  InitializeListHead(&c->FrameQueue);
  InitializeListHead(&c->PendingList);
  // Both events start signalled, since nothing is pending or queued yet; a cleanup before the
  // first request would otherwise wait for nothing. Locks, lists and events have to be ready
  // before the first request is sent, as its completion uses them.
  KeInitializeEvent(&c->NonePending, NotificationEvent, TRUE);
  KeInitializeEvent(&c->WorkItemIdle, NotificationEvent, TRUE);
  NdisMInitializeTimer(&c->StepTimer, miniportAdapterHandle, USB_LifeReqTimer, adapter);
  // Has to be set before the device is connected: code that starts from the adapter finds the
  // context through UsbContextOf and would get null until then.
  t.ZaiContext = c;
  if (!c->NextDevice || !c->FunctionalDevice) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "USB: no USB device for the adapter");
    t.ZaiContext = nullptr;
    FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  c->WorkItem = IoAllocateWorkItem(c->FunctionalDevice);
  NTSTATUS status = c->WorkItem ? USBCl_ConnectToDevice(c) : STATUS_INSUFFICIENT_RESOURCES;
  // The first interrupt read opens the receive path and comes last, after the pipes are
  // configured. From here on the completions keep the reading going by themselves.
  if (NT_SUCCESS(status)) status = USB_PostInterruptRead(c);
  if (!NT_SUCCESS(status)) {
    c->Stopping = TRUE;
    USB_Cleanup(c);
    t.ZaiContext = nullptr;
    // With requests still out, the context is kept, because their completions will use it. The
    // adapter's pointer is cleared in both cases, so UsbContextOf no longer hands it out.
    if (c->PendingCount == 0) FreeContext(c);
    return STATUS_UNSUCCESSFUL;
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "USB: Start LifeReq Timer Interval: %d ms", 20000);
  return NDIS_STATUS_SUCCESS;
}

}  // namespace zelvwan
