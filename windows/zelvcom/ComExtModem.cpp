// The external path of protocol 10: while the port's ISDN line is not
// available a call goes out through an analog modem or a GSM phone on a
// real serial port. The driver opens the real ports, dials with the AT
// strings, watches the answers and the carrier, converts between the
// synchronous PPP frames of the port and asynchronous PPP on the real
// line, and emulates the CAPI messages a controller would send, so that
// call control and the data path run unchanged.
#include <cstdio>
#include <cstring>

#include "platform/nt/IoWorkItem.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

// Emulated CAPI states.
constexpr ULONG MCS_CONNECT_REQ = 2, MCS_DISCONNECT_REQ = 7, MCS_ACTIVE = 8, MCS_B3_REQ = 11, MCS_B3_DISC_REQ = 13,
                MCS_B3_DISC_IND = 14, MCS_B3_ACTIVE = 15;
// The low byte is an ISDN cause with its top bit set: 0x91 is cause 17, user busy, and 0x92 is
// cause 18, no user responding.
constexpr USHORT kReasonBusy = 0x3491, kReasonNoAnswer = 0x3492;
constexpr UCHAR kFlag = 0x7E, kEscape = 0x7D;
constexpr ACCESS_MASK kReadWriteData = 0x0001 | 0x0002;  // reading and writing data

// The port number makes the identifiers unique among ports: COM3 gives PLCI 3 * 256 + 0x40 = 0x340
// and, with 0x10000 added, NCCI 0x10340. They must stay the same for a whole call, since each
// emulated message is addressed by them.
ULONG Plci(const ComDevExt* port) { return static_cast<ULONG>(port->ComNumber) * 256 + 0x40; }
ULONG Ncci(const ComDevExt* port) { return Plci(port) + 0x10000; }
const char* BlockName(const ComDevExt* port, const MCPortBlock* b) { return b == &port->Gsm ? "GSM" : "Modem"; }

// ---- emulated messages ----

void Emulate(ComDevExt* port, USHORT command, USHORT number, ULONG address, std::initializer_list<USHORT> words,
             int emptyStructs) {
  // Without a binding nobody can receive the message, so it is dropped; a state change the caller
  // has already made stands all the same.
  if (!port->Binding) return;
  // The calls here pass at most two words or three empty structures, far below 64 bytes. A new
  // caller with more has to keep within this size.
  UCHAR m[64];
  capi::MessageWriter w(m, sizeof m);
  w.Begin(zelv::kDriverZelvcom, command, number).U32(address);
  for (USHORT v : words) w.U16(v);
  for (int i = 0; i < emptyStructs; ++i) w.EmptyStruct();
  std::size_t n = w.Finish();
  if (n) QueueCapiMessage(port->Binding, m, static_cast<ULONG>(n));
}

// Several events can end the same call: a result line, a failed dial write, the carrier, the guard
// timer or a DISCONNECT_REQ. The first one to get here sets the reason, and later ones return at
// once until the next CONNECT_REQ clears McDisconnected.
void EmulateDisconnectInd(ComDevExt* port, USHORT reason) {
  if (port->McDisconnected) return;  // one per call
  port->McDisconnected = TRUE;
  port->McState = MCS_DISCONNECT_REQ;
  KeCancelTimer(&port->McGuardTimer);
  Emulate(port, capi::kDisconnectInd, 0, Plci(port), {reason}, 0);
}

// Only the B3 connection is reported as gone here. The DISCONNECT_IND follows when the
// DISCONNECT_B3_RESP comes in and finds DialStep at MC_DOWN.
void EmulateDisconnectB3Ind(ComDevExt* port) {
  port->McState = MCS_B3_DISC_IND;
  Emulate(port, capi::kDisconnectB3Ind, 0, Ncci(port), {0}, 1);
}

void EmulateDataInd(ComDevExt* port, const UCHAR* data, ULONG length) {
  if (!port->Binding || !length) return;
  UCHAR m[capi::kDataB3Length + kMcFrameSize];
  // The buffer holds the message header and one frame of kMcFrameSize, so longer data is dropped
  // as a whole rather than cut.
  if (length > kMcFrameSize) return;
  capi::DataB3Fields f;
  f.ncci = Ncci(port);
  f.dataLength = static_cast<USHORT>(length);
  std::size_t n = capi::WriteDataB3WithData(m, sizeof m, zelv::kDriverZelvcom, capi::kInd, 0, f, {data, length});
  if (n) QueueCapiMessage(port->Binding, m, static_cast<ULONG>(n));
}

// The end of the call as the real line saw it: the disconnect the state calls for.
void LineDown(ComDevExt* port, USHORT reason) {
  // The comparison relies on the order of the MC_ steps: a call that is dialling, connected or
  // hanging up becomes MC_DOWN, while an idle port stays idle.
  if (port->DialStep >= MC_DIALLING && port->DialStep <= MC_HANGING_UP) port->DialStep = MC_DOWN;
  // States from 10 up have a B3 connection that must be taken down first: 15 (active) leads to a
  // DISCONNECT_B3_IND. State 14 has already reported that, and state 8 never got that far, so both
  // go straight to the DISCONNECT_IND.
  if (port->McState >= 10 && port->McState != MCS_B3_DISC_IND) EmulateDisconnectB3Ind(port);
  else EmulateDisconnectInd(port, reason);
}

// ---- requests to the real port ----

using Completion = NTSTATUS (*)(PDEVICE_OBJECT, PIRP, PVOID);

// Makes a request whose completion routine owns the IRP: it has to free it and return
// STATUS_MORE_PROCESSING_REQUIRED. The buffer is used in place and must live until then, which is
// why callers pass pool memory or fields of the block and not locals. On nullptr nothing was sent
// and the caller still owns its buffer.
PIRP BuildIrp(MCPortBlock* b, UCHAR major, ULONG code, PVOID buffer, ULONG inLength, ULONG outLength,
              Completion completion, PVOID context) {
  if (!b->Device) return nullptr;
  PIRP irp = IoAllocateIrp(b->Device->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->AssociatedIrp.SystemBuffer = buffer;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->FileObject = b->File;
  if (major == IRP_MJ_READ) {
    stack->Parameters.Read.Length = outLength;
  } else if (major == IRP_MJ_WRITE) {
    stack->Parameters.Write.Length = inLength;
  } else {
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
  }
  // The three TRUE values call the routine on success, error and cancellation alike, so the
  // clean-up in it runs however the request ends.
  IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, TRUE);
  return irp;
}

// Blocks until the real port has answered, so it may run only where waiting is allowed: while
// opening the port or in a work item, not in a completion routine. The I/O manager frees this IRP
// itself, unlike those from BuildIrp.
NTSTATUS MCIoCtlSync(MCPortBlock* b, ULONG code, PVOID input, ULONG inLength, PVOID output, ULONG outLength) {
  ComDevExt* port = b->Owner;
  if (!b->Device) return STATUS_INVALID_DEVICE_STATE;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, b->Device, input, inLength, output, outLength, FALSE, &event, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // IoBuildDeviceIoControlRequest leaves the file object empty, so the one opened with the port is
  // put in by hand.
  IoGetNextIrpStackLocation(irp)->FileObject = b->File;
  NTSTATUS status = IoCallDriver(b->Device, irp);
  // Only a pending request signals the event later and leaves its result in iosb. Otherwise the
  // returned status is already the final one.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  if (NT_SUCCESS(status)) DebugPrint(DBG_INFO, port, "MCIoCtlSync($%X) success", code);
  else DebugPrint(DBG_ERROR, port, "MCIoCtlSync($%X): Failed $%X\n", code, static_cast<ULONG>(status));
  return status;
}

// Declared ahead because the two need each other: Fallback dials, and the completion of a write
// made by MCDial may call Fallback.
void MCDial(MCPortBlock* b, char step);

// The modem could not connect: the GSM phone tries, when there is one.
bool Fallback(ComDevExt* port) {
  // The phone is tried once at most: after the switch ExtDevice is no longer the modem, so a
  // failure of the phone returns false here. The check of McState keeps a call that has already
  // been reported as connected from moving to another device.
  if (port->ExtDevice != &port->Modem || !port->Gsm.Device || port->McState != MCS_CONNECT_REQ) return false;
  DebugPrint(DBG_INFO, port, "MC: modem failed, trying the GSM phone");
  // From here on ReadCompletion ignores what the modem still sends, because it compares its block
  // with ExtDevice. Clearing the line state below keeps the modem's leftover text out of the
  // phone's first answer.
  port->ExtDevice = &port->Gsm;
  port->DialStep = MC_RESETTING;
  port->McLineLength = 0;
  port->McLineSync = FALSE;
  MCChangeDTR(&port->Gsm, true);
  MCDial(&port->Gsm, 'Z');
  return true;
}

// The request and its bytes are one allocation, with Data as the start of a tail of variable
// length. Dial tells an AT command from user data; MessageNumber and DataHandle matter only for
// the latter, where the confirmation has to repeat them.
struct WriteRequest {
  MCPortBlock* Block;
  USHORT MessageNumber;
  USHORT DataHandle;
  BOOLEAN Dial;
  ULONG Length;
  UCHAR Data[1];
};

NTSTATUS WriteCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* w = static_cast<WriteRequest*>(context);
  ComDevExt* port = w->Block->Owner;
  NTSTATUS status = irp->IoStatus.Status;
  if (w->Dial) {
    DebugPrint(DBG_INFO, port, "MCDialCompletionRoutine:  Status=$%X Info = %u", static_cast<ULONG>(status),
               static_cast<ULONG>(irp->IoStatus.Information));
    // A failed command counts only if its device still carries the call. A late failure of the
    // modem must not end a call that has moved on to the phone.
    if (!NT_SUCCESS(status) && port->ExtDevice == w->Block) {
      DebugPrint(DBG_ERROR, port, "MCDialCompletionRoutine: IRP unsuccessful so probably modem disconnected");
      // The phone gets its chance first. If it cannot take over, the step is checked so that a
      // call already marked as down is left alone.
      if (!Fallback(port) && port->DialStep != MC_DOWN) {
        port->DialStep = MC_DOWN;
        EmulateDisconnectInd(port, 0);
      }
    }
  } else {
    DebugPrint(DBG_INFO, port, "MCWriteCompletionRoutine:  Status=$%X Info = %u", static_cast<ULONG>(status),
               static_cast<ULONG>(irp->IoStatus.Information));
    // The confirmation waits for the real port to finish the write instead of following the
    // request at once, so that call control is told about the data at the pace of the line.
    Emulate(port, capi::kDataB3Conf, w->MessageNumber, Ncci(port), {w->DataHandle, 0}, 0);
  }
  ExFreePool(w);
  IoFreeIrp(irp);
  // This status stops the I/O manager from going on with the IRP, which has just been freed.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Takes over the request in either case: without an IRP it is freed here, otherwise by
// WriteCompletion.
bool WriteToPort(MCPortBlock* b, WriteRequest* w, const char* tag) {
  PIRP irp = BuildIrp(b, IRP_MJ_WRITE, 0, w->Data, w->Length, 0, WriteCompletion, w);
  if (!irp) {
    ExFreePool(w);
    return false;
  }
  // The completion may run before this call returns and free both w and irp, so neither may be
  // touched afterwards; the log line uses only b.
  NTSTATUS status = IoCallDriver(b->Device, irp);
  DebugPrint(DBG_INFO, b->Owner, "%s: IoCallDriver returned $%X", tag, static_cast<ULONG>(status));
  return true;
}

WriteRequest* NewWrite(MCPortBlock* b, ULONG size) {
  // Nonpaged memory is needed since completion routines can run at raised IRQL, where a page fault
  // is not allowed.
  auto* w = static_cast<WriteRequest*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(WriteRequest) + size, PoolTag("ZCom")));
  if (!w) return nullptr;
  // Only the fixed part is cleared. The caller fills the tail and sets Length, which decides how
  // many bytes go out.
  std::memset(w, 0, sizeof *w);
  w->Block = b;
  return w;
}

// Sends one command and returns; nothing waits here for the answer. ResultLine sees the OK and
// calls again with the next step, so the dialog runs 'Z', 'I', 'D'. Any other letter, such as the
// 'R' used for hanging up, sends a bare carriage return.
void MCDial(MCPortBlock* b, char step) {
  ComDevExt* port = b->Owner;
  DebugPrint(DBG_INFO, port, "MCDial: state <%c>", step);
  char command[2 * 80 + 4];
  command[0] = 0;
  if (step == 'Z') {
    // With an empty text there is no command and so no OK to wait for, and the next step has to
    // start right away. A phone with only a dial string therefore passes from 'Z' through 'I' to
    // 'D' within one call.
    if (!b->ResetString[0]) {
      port->DialStep = MC_INITIALISING;
      return MCDial(b, 'I');
    }
    std::snprintf(command, sizeof command, "%s\r", b->ResetString);
  } else if (step == 'I') {
    if (!b->InitString[0]) {
      port->DialStep = MC_DIALLING;
      return MCDial(b, 'D');
    }
    std::snprintf(command, sizeof command, "%s\r", b->InitString);
  } else if (step == 'D') {
    // A configured dial string replaces the called number altogether, as in ATD*99#. Without one
    // the number is put behind the prefix, or behind ATD when that is empty: 0800123 becomes
    // ATD0800123.
    if (b->DialString[0]) std::snprintf(command, sizeof command, "%s\r", b->DialString);
    else std::snprintf(command, sizeof command, "%s%s\r", b->DialPrefix[0] ? b->DialPrefix : "ATD", port->McCalledNumber);
  } else {
    std::snprintf(command, sizeof command, "\r");
  }
  ULONG length = static_cast<ULONG>(std::strlen(command));
  WriteRequest* w = NewWrite(b, length);
  if (!w) return;
  w->Dial = TRUE;
  w->Length = length;
  std::memcpy(w->Data, command, length);
  WriteToPort(b, w, "MCDial");
}

// ---- DTR ----

VOID DtrWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* b = static_cast<MCPortBlock*>(context);
  // Cleared before DtrOn is read: a change that comes in while the request below is running then
  // queues the item again instead of being lost.
  b->DtrQueued = FALSE;
  if (!b->Device) return;
  DebugPrint(DBG_INFO, b->Owner, b->DtrOn ? "MCSetDTR:" : "MCClearDTR:");
  MCIoCtlSync(b, b->DtrOn ? IOCTL_SERIAL_SET_DTR : IOCTL_SERIAL_CLR_DTR, nullptr, 0, nullptr, 0);
}

}  // namespace

// Only notes the wanted level and leaves the request to a work item, because this is also reached
// from completion routines, where MCIoCtlSync could not wait. The item reads DtrOn when it runs,
// so a set followed quickly by a clear may end up as one clear.
void MCChangeDTR(MCPortBlock* b, bool on) {
  DebugPrint(DBG_INFO, b->Owner, "MCChangeDTR: %s", on ? "set" : "clear");
  b->DtrOn = on;
  if (b->DtrQueued || !b->DtrItem || !b->Device) return;
  b->DtrQueued = TRUE;
  IoQueueWorkItem(b->DtrItem, DtrWorkItem, DelayedWorkQueue, b);
}

namespace {

// ---- receiving ----

// The application's LCP Configure-Ack acknowledges the peer's request: its
// async control character map is what the peer wants escaped.
void TakeAccm(ComDevExt* port, const UCHAR* frame, ULONG length) {
  // The bytes are address and control, the protocol number 0xC021 of LCP and code 2,
  // Configure-Ack. More than 7 bytes are required because the LCP length is read from offsets 6
  // and 7.
  if (length <= 7 || frame[0] != 0xFF || frame[1] != 0x03 || frame[2] != 0xC0 || frame[3] != 0x21 || frame[4] != 0x02)
    return;
  // The smaller of the two lengths bounds the walk, so a claimed length beyond the frame reads
  // nothing behind it, and padding after the packet is not taken for options.
  ULONG packet = std::min<ULONG>(length - 4, static_cast<ULONG>(frame[6] << 8 | frame[7]));
  const UCHAR* p = frame + 4;
  for (ULONG at = 4; at + 2 <= packet;) {
    UCHAR type = p[at], size = p[at + 1];
    // A size below 2 cannot be right, as type and size alone take two bytes, and a size of 0 would
    // keep the loop on the same spot forever.
    if (size < 2 || at + size > packet) break;  // a malformed option ends the walk
    if (type == 2 && size == 6) {
      // The map is sent with its high byte first: 00 0A 00 00 becomes 0x000A0000, which has bits
      // 17 and 19 set, so that 0x11 and 0x13 are escaped.
      ULONG accm = static_cast<ULONG>(p[at + 2]) << 24 | p[at + 3] << 16 | p[at + 4] << 8 | p[at + 5];
      DebugPrint(DBG_INFO, port, "ACCM negotiated from $%X to $%X", port->SendAccm, accm);
      port->SendAccm = accm;
      return;
    }
    at += size;
  }
}

// Takes bytes as the reads deliver them and hands on whole frames. The partial frame, a pending
// escape and the flags live in the port, so a frame, or even an escape pair, may be split between
// two reads.
void AsyncToSync(ComDevExt* port, const UCHAR* bytes, ULONG count) {
  DebugPrint(DBG_DATA, port, "Async => Sync: >FlagReceived: %s  RxBufferLen: %u", port->McFlagSeen ? "TRUE" : "FALSE",
             count);
  for (ULONG i = 0; i < count; ++i) {
    UCHAR c = bytes[i];
    if (c == kFlag) {
      // One flag both ends a frame and opens the next, so the result of the old frame is saved
      // before the state is reset for the new one.
      USHORT n = port->McFrameLength;
      bool tooLong = port->McFrameTooLong;
      port->McFlagSeen = TRUE;
      port->McEscape = FALSE;
      port->McFrameLength = 0;
      port->McFrameTooLong = FALSE;
      if (tooLong) continue;
      // The two FCS bytes alone are no frame; with n = 4 there are two bytes of content to check
      // and deliver.
      if (n > 3) {
        // The FCS covers the content without its own two bytes and is sent complemented, low byte
        // first, which is why the low half is compared with McFrame[n - 2].
        USHORT fcs = static_cast<USHORT>(~PppFcs(0xFFFF, port->McFrame, n - 2u));
        if ((fcs & 0xFF) == port->McFrame[n - 2] && (fcs >> 8) == port->McFrame[n - 1]) {
          DebugPrint(DBG_INFO, port, "Call MCSendDataB3Ind() BytesReceived=%d", n - 2);
          DumpBytes(DBG_DATA, port, "PPP:", port->McFrame, n - 2u);
          EmulateDataInd(port, port->McFrame, n - 2u);
        } else {
          DebugPrint(DBG_ERROR, port, "Received PPP Frame with incorrect FCS");
        }
      } else if (n) {
        // A length of 0 is not logged: two flags in a row are ordinary fill between frames.
        DebugPrint(DBG_WARNING, port, "Received PPP < 4 Byte");
      }
      continue;
    }
    // Before the first flag there is nothing to belong to a frame, for example the rest of a
    // CONNECT line, and after an overlong frame everything up to the next flag is skipped.
    if (!port->McFlagSeen || port->McFrameTooLong) continue;
    if (c == kEscape) {
      port->McEscape = TRUE;
      continue;
    }
    if (port->McEscape) {
      // Undoes the escaping: 7D 5E on the line is the data byte 0x7E. This comes after the test
      // for the flag, so the restored byte is not taken for the end of a frame.
      c ^= 0x20;
      port->McEscape = FALSE;
    }
    if (port->McFrameLength >= kMcFrameSize) {
      DebugPrint(DBG_ERROR, port, "Received PPP Frame to long");
      port->McFrameTooLong = TRUE;
      port->McFlagSeen = FALSE;
      continue;
    }
    port->McFrame[port->McFrameLength++] = c;
  }
}

// Drives the dialog from the modem's answers, which must be in words. Lines are compared as a
// whole, so an echoed command matches nothing; only CONNECT may be followed by more, such as the
// speed.
void ResultLine(ComDevExt* port, const char* line) {
  auto is = [&](const char* text) { return std::strcmp(line, text) == 0; };
  if (is("OK")) {
    // An OK moves the dialog on only while a reset or init command is open. At any other step it
    // is ignored.
    if (port->DialStep == MC_RESETTING) {
      port->DialStep = MC_INITIALISING;
      MCDial(port->ExtDevice, 'I');
    } else if (port->DialStep == MC_INITIALISING) {
      port->DialStep = MC_DIALLING;
      MCDial(port->ExtDevice, 'D');
    }
  } else if (is("NO ANSWER")) {
    DebugPrint(DBG_INFO, port, "MCReadCompletionRoutine: NO ANSWER detected");
    if (!Fallback(port)) {
      port->DialStep = MC_DOWN;
      EmulateDisconnectInd(port, kReasonNoAnswer);
    }
  } else if (is("BUSY")) {
    DebugPrint(DBG_INFO, port, "MCReadCompletionRoutine: BUSY detected");
    // BUSY ends the call without trying the phone, unlike the other failures: the modem did reach
    // the network.
    port->DialStep = MC_DOWN;
    EmulateDisconnectInd(port, kReasonBusy);
  } else if (is("NO CARRIER") || is("NO DIALTONE")) {
    DebugPrint(DBG_INFO, port, "MCReadCompletionRoutine: %s detected", line);
    if (!Fallback(port)) {
      port->DialStep = MC_DOWN;
      EmulateDisconnectInd(port, 0);
    }
  } else if (std::strncmp(line, "CONNECT", 7) == 0) {
    DebugPrint(DBG_INFO, port, "MCReadCompletionRoutine: CONNECT detected");
    // A CONNECT counts once, in the dialling step. DialStep stays at MC_DIALLING until the
    // CONNECT_B3_REQ arrives, so bytes received in between are still read as text.
    if (port->DialStep == MC_DIALLING && port->McState == MCS_CONNECT_REQ) {
      port->McState = MCS_ACTIVE;
      Emulate(port, capi::kConnectActiveInd, 0, Plci(port), {}, 3);
    }
  }
}

// Both CR and LF end a line and empty lines are skipped, so "\r\nOK\r\n" yields exactly one line,
// OK. Text before the first line end may be the tail of something older; McLineSync keeps it from
// being taken for an answer.
void CollectLines(ComDevExt* port, const UCHAR* bytes, ULONG count) {
  for (ULONG i = 0; i < count; ++i) {
    char c = static_cast<char>(bytes[i]);
    if (c == '\r' || c == '\n') {
      bool whole = port->McLineSync;
      port->McLineSync = TRUE;
      port->McLine[port->McLineLength] = 0;
      USHORT n = port->McLineLength;
      // Reset before ResultLine is called, since that may switch to the phone and start a new
      // dialog with its own line state.
      port->McLineLength = 0;
      if (whole && n) ResultLine(port, port->McLine);
      // Once the call is down, what is left of the buffer no longer belongs to it.
      if (port->DialStep == MC_DOWN || !port->ExtDevice) return;
      continue;
    }
    // A line longer than the text holds is cut; its end still ends it.
    if (port->McLineSync && port->McLineLength < kMcLineSize - 1) port->McLine[port->McLineLength++] = c;
  }
}

VOID ReadWorkItem(PDEVICE_OBJECT, PVOID context);

// Handles what one read brought and arranges the next. Text goes to CollectLines until the B3
// connection is active; after that the bytes are data, converted for the PPP protocols and passed
// on as they are for others.
NTSTATUS ReadCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* b = static_cast<MCPortBlock*>(context);
  ComDevExt* port = b->Owner;
  NTSTATUS status = irp->IoStatus.Status;
  ULONG n = static_cast<ULONG>(std::min<ULONG_PTR>(irp->IoStatus.Information, kMcReadSize));
  // Must be cleared before the next read is queued, because ReadWorkItem does nothing while
  // ReadIrp is set.
  b->ReadIrp = nullptr;
  IoFreeIrp(irp);
  bool cancelled = status == STATUS_CANCELLED;
  DebugPrint(DBG_INFO, port, "MCReadCompletionRoutine:  Status=$%X Info = %u", static_cast<ULONG>(status), n);
  // Both real ports are read all the time, but only the one that carries the call is listened to.
  if (port->ExtDevice == b && !cancelled && NT_SUCCESS(status) && n) {
    DumpBytes(DBG_DATA, port, "READ: ", b->ReadBuffer, n);
    if (port->DialStep == MC_CONNECTED && port->McState == MCS_B3_ACTIVE) {
      if (port->ActiveProtocol == PROT_TONLINE || port->ActiveProtocol == PROT_MCSYNCPPP)
        AsyncToSync(port, b->ReadBuffer, n);
      else
        EmulateDataInd(port, b->ReadBuffer, n);
    } else {
      CollectLines(port, b->ReadBuffer, n);
    }
  }
  if (cancelled) {
    // A cancelled read during a call means the device went away. Closing the port also cancels it,
    // but MCCloseComPort has cleared ExtDevice by then, so no line loss is reported.
    if (port->ExtDevice == b && port->McState > MCS_CONNECT_REQ) {
      DebugPrint(DBG_ERROR, port, "MCReadCompletionRoutine: IRP cancelled so probably modem disconnected");
      LineDown(port, 0);
    }
  } else if (port->Open && b->Device && b->ReadItem) {
    DebugPrint(DBG_INFO, port, "MCReadCompletionRoutine: queue ReadWorkItem");
    // The next read is started from a work item, also after an empty or failed one. Issued here,
    // reads that complete at once would nest deeper with each one.
    IoQueueWorkItem(b->ReadItem, ReadWorkItem, DelayedWorkQueue, b);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID ReadWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* b = static_cast<MCPortBlock*>(context);
  // Only one read may be out per block, since all of them fill the same ReadBuffer.
  if (!b->Device || b->ReadIrp) return;  // closed meanwhile
  DebugPrint(DBG_INFO, b->Owner, "MCRead: %u byte", kMcReadSize);
  PIRP irp = BuildIrp(b, IRP_MJ_READ, 0, b->ReadBuffer, 0, kMcReadSize, ReadCompletion, b);
  if (!irp) {
    DebugPrint(DBG_ERROR, b->Owner, "MCRead: cannot allocate build Irp");
    return;
  }
  // Stored before the call, because the completion may run inside IoCallDriver and clear the
  // field. Stored afterwards, it would point to a freed IRP.
  b->ReadIrp = irp;
  IoCallDriver(b->Device, irp);
}

// ---- the carrier ----

VOID WaitWorkItem(PDEVICE_OBJECT, PVOID context);

NTSTATUS ModemStatusCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* b = static_cast<MCPortBlock*>(context);
  ComDevExt* port = b->Owner;
  // The field is the output buffer of the request and also holds the result, so the bytes are
  // decoded in place.
  b->ModemStatus = irp->IoStatus.Status == STATUS_SUCCESS ? GetU32(reinterpret_cast<UCHAR*>(&b->ModemStatus)) : 0;
  DebugPrint(DBG_INFO, port, "MCGetModemStatusCompletionRoutine:  Status=$%X Info = %u MSR = $%X",
             static_cast<ULONG>(irp->IoStatus.Status), static_cast<ULONG>(irp->IoStatus.Information), b->ModemStatus);
  bool ok = NT_SUCCESS(irp->IoStatus.Status);
  IoFreeIrp(irp);
  if (!ok) return STATUS_MORE_PROCESSING_REQUIRED;
  port->LastModemStatus = b->ModemStatus;
  // While the device is still dialling a missing carrier is normal; it means a lost line only once
  // the state has passed MCS_CONNECT_REQ.
  if (!(b->ModemStatus & SERIAL_MSR_DCD) && port->ExtDevice == b && port->McState > MCS_CONNECT_REQ) {
    DebugPrint(DBG_INFO, port, "MODEM CD dropped");
    LineDown(port, 0);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS WaitCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* b = static_cast<MCPortBlock*>(context);
  ComDevExt* port = b->Owner;
  NTSTATUS status = irp->IoStatus.Status;
  ULONG events = NT_SUCCESS(status) ? GetU32(reinterpret_cast<UCHAR*>(&b->EventBits)) : 0;
  b->WaitIrp = nullptr;
  IoFreeIrp(irp);
  DebugPrint(DBG_INFO, port, "MCWaitOnMaskCompletionRoutine:  Status=$%X Info = %u EventBits = $%X",
             static_cast<ULONG>(status), 4u, events);
  // The chain of waits ends here when the port is closing; in every other case a new wait is
  // queued, as each one reports a single event.
  if (status == STATUS_CANCELLED || !port->Open || !b->Device) return STATUS_MORE_PROCESSING_REQUIRED;
  // The event says only that the carrier changed, not which way, so the modem status is asked for.
  // That has to be a request of its own with a completion, as waiting is not possible here.
  if (events & SERIAL_EV_RLSD) {
    PIRP s = BuildIrp(b, IRP_MJ_DEVICE_CONTROL, IOCTL_SERIAL_GET_MODEMSTATUS, &b->ModemStatus, 0, 4,
                      ModemStatusCompletion, b);
    if (s) IoCallDriver(b->Device, s);
  }
  DebugPrint(DBG_INFO, port, "MCWaitOnMaskCompletionRoutine: queue WaitOnMaskWorktem");
  if (b->WaitItem) IoQueueWorkItem(b->WaitItem, WaitWorkItem, DelayedWorkQueue, b);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID WaitWorkItem(PDEVICE_OBJECT, PVOID context) {
  auto* b = static_cast<MCPortBlock*>(context);
  if (!b->Device || b->WaitIrp) return;
  DebugPrint(DBG_INFO, b->Owner, "MCWaitOnMask");
  PIRP irp = BuildIrp(b, IRP_MJ_DEVICE_CONTROL, IOCTL_SERIAL_WAIT_ON_MASK, &b->EventBits, 0, 4, WaitCompletion, b);
  if (!irp) return;
  // Set before the request goes out for the same reason as ReadIrp: WaitCompletion may clear it
  // before IoCallDriver returns.
  b->WaitIrp = irp;
  IoCallDriver(b->Device, irp);
}

// ---- opening ----

template <class Record>
NTSTATUS SetRecord(MCPortBlock* b, ULONG code, const Record& r, const char* log) {
  DebugPrint(DBG_INFO, b->Owner, "%s", log);
  // The record is encoded into plain bytes of its fixed size, so what the serial driver gets does
  // not depend on how the structure is laid out in memory.
  UCHAR bytes[Record::kSize];
  r.Encode(bytes);
  return MCIoCtlSync(b, code, bytes, sizeof bytes, nullptr, 0);
}

void CloseBlock(ComDevExt* port, MCPortBlock* b) {
  if (!b->Device) return;
  // Requests still out end now; their completions see the port closing.
  PIRP read = b->ReadIrp, wait = b->WaitIrp;
  if (read) IoCancelIrp(read);
  if (wait) IoCancelIrp(wait);
  DebugPrint(DBG_INFO, port, "MCCloseComPort: dereference %s ...", b->ComPort);
  // Both pointers are cleared before the reference is given up, so a work item that runs later
  // finds no device. Device has no reference of its own: IoGetDeviceObjectPointer gives one on the
  // file object, and that keeps the device alive.
  PFILE_OBJECT file = b->File;
  b->File = nullptr;
  b->Device = nullptr;
  DebugPrint(DBG_INFO, port, "MCCloseComPort: closing %s ...", b->ComPort);
  ObDereferenceObject(file);
  DebugPrint(DBG_INFO, port, "MCCloseComPort: ZwClose returned $%X", 0u);
  // Work items still queued find the block closed and do nothing.
}

NTSTATUS OpenBlock(ComDevExt* port, MCPortBlock* b) {
  // Set first, since the helpers used below reach the port, and the log, through Owner.
  b->Owner = port;
  if (!MCPortNameAllowed(b->ComPort)) {
    DebugPrint(DBG_ERROR, port, "MCOpenComPort: >%s< is not a serial port that may be opened", b->ComPort);
    return STATUS_OBJECT_NAME_INVALID;
  }
  char name[32];
  std::snprintf(name, sizeof name, "\\??\\%s", b->ComPort);
  WCHAR wide[32];
  std::size_t n = 0;
  for (; name[n] && n + 1 < 32; ++n) wide[n] = static_cast<WCHAR>(name[n]);
  wide[n] = 0;
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, wide);
  DebugPrint(DBG_INFO, port, "MCOpenComPort: call ZwCreateFile ... >%s< Len: %u MaxLen: %u", name, path.Length,
             path.MaximumLength);
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoGetDeviceObjectPointer(&path, kReadWriteData, &file, &device);
  DebugPrint(DBG_INFO, port, "MCOpenComPort: ZwCreateFile:  Status=$%X", static_cast<ULONG>(status));
  if (!NT_SUCCESS(status)) return status;
  b->File = file;
  b->Device = device;
  // Work items are allocated on the first open and kept when the block is closed, as one may still
  // be queued then. MCFreePort releases them.
  for (PIO_WORKITEM* item : {&b->WaitItem, &b->ReadItem, &b->DtrItem})
    if (!*item) *item = IoAllocateWorkItem(port->DeviceObject);
  if (!b->WaitItem || !b->ReadItem || !b->DtrItem) {
    CloseBlock(port, b);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  SERIAL_TIMEOUTS t;
  // Once a byte has arrived, a gap of 10 ms ends the read, so a short answer such as OK is
  // delivered without waiting for kMcReadSize bytes.
  t.ReadIntervalTimeout = 10;
  t.WriteTotalTimeoutConstant = 5000;
  SetRecord(b, IOCTL_SERIAL_SET_TIMEOUTS, t, "MCInitialize: Set SerialTimeouts");
  SERIAL_QUEUE_SIZE q;
  q.InSize = q.OutSize = 8192;
  SetRecord(b, IOCTL_SERIAL_SET_QUEUE_SIZE, q, "MCInitialize: Set SerialQueueSize");
  SERIAL_BAUD_RATE baud;
  // The speed of the real line is fixed, whatever the application sets on its own port. With 8
  // data bits, no parity and one stop bit a byte takes 10 bits, so 57600 baud carries 5760 bytes a
  // second.
  baud.BaudRate = 57600;
  SetRecord(b, IOCTL_SERIAL_SET_BAUD_RATE, baud, "MCInitialize: Set SerialBaudrate");
  SERIAL_LINE_CONTROL line;
  line.StopBits = STOP_BIT_1;
  line.Parity = NO_PARITY;
  line.WordLength = 8;
  SetRecord(b, IOCTL_SERIAL_SET_LINE_CONTROL, line, "MCInitialize: Set SerialLineControl");
  SERIAL_CHARS chars{};
  chars.XonChar = 0x0B;
  chars.XoffChar = 0x0D;
  SetRecord(b, IOCTL_SERIAL_SET_CHARS, chars, "MCInitialize: Set SerialChars");
  SERIAL_HANDFLOW flow{0x80000009, 0x80000080, 80, 200};
  SetRecord(b, IOCTL_SERIAL_SET_HANDFLOW, flow, "MCInitialize: Set SerialHandflow");
  DebugPrint(DBG_INFO, port, "MCInitialize: Set SerialWaitMask");
  UCHAR mask[4];
  // The mask has to be in place before the first wait is queued below; a carrier change is the
  // only event asked for.
  PutU32(mask, SERIAL_EV_RLSD);
  MCIoCtlSync(b, IOCTL_SERIAL_SET_WAIT_MASK, mask, 4, nullptr, 0);
  DebugPrint(DBG_INFO, port, "MCOpenComPort: queue ReadWorkItem");
  // Reading starts with the port and not with a call, so the answer to the first command finds a
  // read already waiting.
  IoQueueWorkItem(b->ReadItem, ReadWorkItem, DelayedWorkQueue, b);
  DebugPrint(DBG_INFO, port, "MCOpenComPort: queue WaitOnMaskWorkItem");
  IoQueueWorkItem(b->WaitItem, WaitWorkItem, DelayedWorkQueue, b);
  return STATUS_SUCCESS;
}

// ---- writing ----

void MCWrite(MCPortBlock* b, const UCHAR* data, ULONG length, USHORT number, USHORT handle) {
  ComDevExt* port = b->Owner;
  DebugPrint(DBG_INFO, port, "MCWrite: Len: %u", length);
  bool ppp = port->ActiveProtocol == PROT_TONLINE || port->ActiveProtocol == PROT_MCSYNCPPP;
  // Room for the worst case: every data byte escaped (2 * length), both FCS bytes escaped (4) and
  // two flags (2). For 12 bytes that is 30.
  WriteRequest* w = NewWrite(b, 2 * length + 6);
  if (!w) return;
  w->MessageNumber = number;
  w->DataHandle = handle;
  if (!ppp) {
    std::memcpy(w->Data, data, length);
    w->Length = length;
  } else {
    ULONG n = 0;
    auto put = [&](UCHAR c) {
      // Flag and escape are always escaped, control characters only when their bit in the map is
      // set: with bit 17 set, 0x11 goes out as 7D 31. The test for less than 0x20 also keeps the
      // shift within 32 bits.
      if (c == kFlag || c == kEscape || (c < 0x20 && (port->SendAccm & (1u << c)))) {
        w->Data[n++] = kEscape;
        w->Data[n++] = static_cast<UCHAR>(c ^ 0x20);
      } else {
        w->Data[n++] = c;
      }
    };
    w->Data[n++] = kFlag;
    for (ULONG i = 0; i < length; ++i) put(data[i]);
    // Computed over the data before escaping, as the receiver checks it after unescaping. Its own
    // bytes go through put as well, since they may happen to be a flag or control character.
    USHORT fcs = static_cast<USHORT>(~PppFcs(0xFFFF, data, length));
    put(static_cast<UCHAR>(fcs));
    put(static_cast<UCHAR>(fcs >> 8));
    w->Data[n++] = kFlag;
    w->Length = n;
    // The map applies from the next frame on.
    TakeAccm(port, data, length);
  }
  WriteToPort(b, w, "MCWrite");
}

}  // namespace

// Accepts COM and a number in either case and nothing else, so no other device name reaches
// IoGetDeviceObjectPointer. The letters are tested from left to right and the first mismatch
// stops, so a shorter name is not read past its end.
bool MCPortNameAllowed(const char* name) {
  if ((name[0] != 'C' && name[0] != 'c') || (name[1] != 'O' && name[1] != 'o') || (name[2] != 'M' && name[2] != 'm'))
    return false;
  // At least one digit and at most six characters in all, so the highest name is COM999.
  if (!name[3] || std::strlen(name) > 6) return false;
  ULONG number = 0;
  for (const char* p = name + 3; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + static_cast<ULONG>(*p - '0');
  }
  // One of this driver's own ports would open itself.
  return number != 0 && !(number < kPortTableSize && Globals().Ports[number]);
}

NTSTATUS MCOpenComPort(ComDevExt* port) {
  NTSTATUS status = STATUS_SUCCESS;
  // A block without a configured name or already open is left alone, so a repeated call opens
  // nothing twice. With neither configured the result is success.
  for (MCPortBlock* b : {&port->Modem, &port->Gsm})
    if (b->ComPort[0] && !b->Device) status = OpenBlock(port, b);
  return status;
}

// The blocks are closed first, as only then do their work items have nothing left to do; the
// cleared pointers let OpenBlock allocate new ones.
void MCFreePort(ComDevExt* port) {
  MCCloseComPort(port);
  for (MCPortBlock* b : {&port->Modem, &port->Gsm})
    for (PIO_WORKITEM* item : {&b->WaitItem, &b->ReadItem, &b->DtrItem}) {
      if (*item) IoFreeWorkItem(*item);
      *item = nullptr;
    }
}

void MCCloseComPort(ComDevExt* port) {
  // An external call still up ends with the real ports.
  port->ExtDevice = nullptr;
  // The call state is reset before the blocks are closed: the reads cancelled there then find no
  // call and emulate no disconnect.
  port->DialStep = MC_IDLE;
  port->McState = 0;
  KeCancelTimer(&port->McGuardTimer);
  for (MCPortBlock* b : {&port->Modem, &port->Gsm}) CloseBlock(port, b);
}

// Returns true when the message was dealt with here and must not go to the card, false when it
// takes its usual way.
bool MCHandleCapiMsg(ComDevExt* port, ComBinding* binding, const UCHAR* m, ULONG length) {
  if (!port || length < capi::kMinMessageLength) return false;
  USHORT command = GetU16(m + capi::kOffsetCommand);
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  // Without an external call only a CONNECT_REQ can start one; everything else belongs to calls on
  // the card.
  if (port->DialStep == MC_IDLE && command != capi::kConnectReq) return false;
  switch (command) {
    case capi::kConnectReq: {
      if (port->IsdnAvailable || port->ActiveProtocol != PROT_MCSYNCPPP) return false;
      MCPortBlock* b = port->Modem.Device ? &port->Modem : port->Gsm.Device ? &port->Gsm : nullptr;
      if (!b) return false;
      DebugPrint(DBG_INFO, port, "MCHandleCapiMsg: CONNECT_REQ through the %s on %s", BlockName(port, b), b->ComPort);
      bool entered = false;
      KIRQL irql;
      // The entry ties the message number to the port, as for a call through the card. It must
      // exist before the CONNECT_CONF with that number is queued below. Number 0 marks a free
      // entry; with none free the request is declined before any state of the port has changed.
      KeAcquireSpinLock(&binding->PendingLock, &irql);
      for (PendingConnect& e : binding->Pending)
        if (!e.MessageNumber) {
          e = PendingConnect{number, port};
          entered = true;
          break;
        }
      KeReleaseSpinLock(&binding->PendingLock, irql);
      if (!entered) return false;
      // The called party number: a type octet and the digits.
      capi::ParamReader r = capi::ParamReader::OfMessage(m, length);
      ULONG controller;
      USHORT cip;
      capi::StructView called{};
      r.U32(controller);
      r.U16(cip);
      r.Struct(called);
      // The first octet is skipped: a structure of 8 bytes gives the 7 digits 0800123. An empty
      // one, or one with only the type octet, gives an empty number, and a longer one is cut to
      // fit McCalledNumber.
      std::size_t digits = called.present > 1 ? std::min<std::size_t>(called.present - 1, sizeof port->McCalledNumber - 1) : 0;
      std::memcpy(port->McCalledNumber, called.data + (digits ? 1 : 0), digits);
      port->McCalledNumber[digits] = 0;
      port->ExtDevice = b;
      // Until the peer's map is acknowledged, every control character is escaped, as asynchronous
      // PPP requires at the start.
      port->SendAccm = 0xFFFFFFFF;
      port->McFlagSeen = port->McEscape = port->McFrameTooLong = FALSE;
      port->McFrameLength = 0;
      port->McLineLength = 0;
      port->McLineSync = FALSE;
      port->McDisconnected = FALSE;
      // Set before MCDial, which moves the step on by itself when the reset or init text is empty;
      // set afterwards it would undo that.
      port->DialStep = MC_RESETTING;
      MCChangeDTR(b, true);
      MCDial(b, 'Z');
      port->McState = MCS_CONNECT_REQ;
      // Success is confirmed before the modem has answered anything. A dial that fails later is
      // reported by a DISCONNECT_IND.
      Emulate(port, capi::kConnectConf, number, Plci(port), {0}, 0);
      return true;
    }
    case capi::kDisconnectReq:
      port->McState = MCS_DISCONNECT_REQ;
      // Before the data phase a carriage return makes a dialling modem give up, and DTR off then
      // hangs up. From MC_CONNECTED on, the DISCONNECT_B3_REQ has already seen to DTR.
      if (port->DialStep <= MC_DIALLING && port->ExtDevice) {
        port->DialStep = MC_HANGING_UP;
        MCDial(port->ExtDevice, 'R');
        MCChangeDTR(port->ExtDevice, false);
      }
      // Whatever the step: the call ends for call control now.
      Emulate(port, capi::kDisconnectConf, number, Plci(port), {0}, 0);
      EmulateDisconnectInd(port, 0);
      return true;
    case capi::kConnectB3Req:
      // MC_CONNECTED together with MCS_B3_ACTIVE is what ReadCompletion tests, so these lines
      // switch the receiver from text to data. The real line has no B3 connection to negotiate, so
      // confirmation and active indication follow each other at once.
      port->DialStep = MC_CONNECTED;
      port->McState = MCS_B3_REQ;
      Emulate(port, capi::kConnectB3Conf, number, Ncci(port), {0}, 0);
      port->McState = MCS_B3_ACTIVE;
      Emulate(port, capi::kConnectB3ActiveInd, 0, Ncci(port), {}, 1);
      return true;
    case capi::kDisconnectB3Req:
      port->McState = MCS_B3_DISC_REQ;
      Emulate(port, capi::kDisconnectB3Conf, number, Ncci(port), {0}, 0);
      // DTR off asks the modem to hang up, and the answer comes indirectly: the carrier drops,
      // ModemStatusCompletion calls LineDown, and state 13 leads to the DISCONNECT_B3_IND.
      if (port->DialStep != MC_DOWN && port->ExtDevice) {
        port->DialStep = MC_HANGING_UP;
        DebugPrint(DBG_INFO, port, "MCChangeDTR called");
        MCChangeDTR(port->ExtDevice, false);
        // A modem that keeps the carrier after DTR off does not hold the port.
        KeSetTimer(&port->McGuardTimer, RelativeMs(kMcHangUpGuardMs), &port->McGuardDpc);
      }
      return true;
    case capi::kDataB3Req: {
      capi::DataB3Fields f;
      // A message that cannot be read is still consumed, since the card knows nothing of this
      // call.
      if (!capi::ReadDataB3(m, length, f)) return true;
      std::span<const std::uint8_t> data = capi::DataBehindMessage(m, length);
      if (port->ExtDevice && data.size() >= f.dataLength)
        MCWrite(port->ExtDevice, data.data(), f.dataLength, number, f.dataHandle);
      return true;
    }
    case capi::kDisconnectResp:
      // Back to idle: from here on messages for this port go to the card again unless a new
      // CONNECT_REQ is taken.
      port->DialStep = MC_IDLE;
      port->McState = 0;
      KeCancelTimer(&port->McGuardTimer);
      return true;
    case capi::kDisconnectB3Resp:
      // Second half of the end of a call: the line is already down, and with the B3 connection
      // acknowledged as gone the call itself can be reported as ended.
      if (port->DialStep == MC_DOWN) EmulateDisconnectInd(port, 0);
      return true;
    // Answers to emulated indications end here, as no controller waits for them.
    case capi::kConnectActiveResp:
    case capi::kConnectB3ActiveResp:
    case capi::kDataB3Resp:
      return true;
    case capi::kConnectB3Resp:
      port->McState = MCS_B3_REQ;
      return false;
    default:
      return false;
  }
}

VOID MCGuardTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* port = static_cast<ComDevExt*>(context);
  // The timer may fire just as the carrier drops; the step is then no longer MC_HANGING_UP and
  // there is nothing left to end.
  if (port->DialStep != MC_HANGING_UP) return;
  DebugPrint(DBG_WARNING, port, "MC: the carrier stayed after DTR off: call ended");
  LineDown(port, 0);
}

}  // namespace zelvcom
