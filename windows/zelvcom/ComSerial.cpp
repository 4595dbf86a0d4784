// The serial requests of a port: open, close, cleanup, read, write, the
// file-information requests and the IOCTL_SERIAL_* device controls; the
// read ring, the write queue, the wait-on-mask events, the emulated modem
// lines, the escape sequence back to command mode and the time-outs.
#include <algorithm>
#include <cstring>

#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

// In a time-out field this value is a marker, not a number of milliseconds: the read and write
// totals leave such a field out, and ReadRequest takes it as an interval to mean "do not wait".
constexpr ULONG kForever = 0xFFFFFFFF;

ComDevExt* PortOfDevice(PDEVICE_OBJECT device) { return static_cast<ComDevExt*>(device->DeviceExtension); }

// The status block has to be filled before IoCompleteRequest, because the IRP may be gone
// afterwards. The status is handed back so that callers can return it without reading the IRP
// again.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// IRPs taken out of the port's hands under its lock, completed once the
// lock is released.
struct DoneList {
  // The list links IRPs through the same ListEntry as the port's WriteQueue, so a queued write
  // must be unlinked there before it is added here. The head points to itself when empty; a
  // DoneList must therefore not be copied.
  LIST_ENTRY head;
  DoneList() { InitializeListHead(&head); }
  void Add(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    InsertTailList(&head, &irp->Tail.Overlay.ListEntry);
  }
  bool Empty() const { return IsListEmpty(&head); }
  // Each IRP is unlinked before it is completed, since its list entry lies inside the IRP and may
  // not be read afterwards.
  void CompleteAll() {
    while (!IsListEmpty(&head)) IoCompleteRequest(CONTAINING_RECORD(RemoveHeadList(&head), IRP, Tail.Overlay.ListEntry), IO_NO_INCREMENT);
  }
  // With the port lock held: released around the completions.
  void CompleteAround(ComDevExt* port) {
    // With nothing to complete the lock is kept throughout. Otherwise other threads and DPCs can
    // change the port in the gap, so callers must read its fields again after this call.
    if (Empty()) return;
    UnlockPort(port);
    CompleteAll();
    LockPort(port);
  }
};

// Writes the event mask and nothing else; the caller still has to report the length of 4 when it
// completes the IRP with success.
void PutEventMask(PIRP irp, ULONG events) {
  if (auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer)) PutU32(buffer, events);
}

// Takes up to want bytes out of the ring; the caller holds the port lock. The bytes may wrap,
// hence two copies: in a ring of 16 with ReadIndex 14 and 5 bytes to take, 2 come from the end and
// 3 from the start, and ReadIndex becomes 3.
ULONG CopyFromRing(ComDevExt* port, PUCHAR out, ULONG want) {
  ULONG n = std::min(want, port->SerialStatus.AmountInInQueue);
  if (!port->Ring || !n) return 0;
  ULONG first = std::min(n, port->RingSize - port->ReadIndex);
  std::memcpy(out, port->Ring + port->ReadIndex, first);
  std::memcpy(out + first, port->Ring, n - first);
  port->ReadIndex = (port->ReadIndex + n) % port->RingSize;
  port->SerialStatus.AmountInInQueue -= n;
  // An emptied ring starts again at 0, so the next bytes lie in one piece.
  if (port->SerialStatus.AmountInInQueue == 0) port->ReadIndex = port->WriteIndex = 0;
  // Called after the count has gone down, so that blocks held back find the new room.
  ReleaseHeldBlocks(port);
  return n;
}

// The I/O manager calls this with the cancel spin lock held. It is released first, at the IRQL
// saved in the IRP, so that the port lock is not taken inside it. Clearing the port's pointer
// under the port lock keeps the timer and the delivery path from picking up an IRP that is
// completed here.
VOID CancelReadOrWait(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ComDevExt* port = PortOfDevice(device);
  LockPort(port);
  if (port->PendingRead == irp) {
    DebugPrint(DBG_INFO, port, "Cancel Read IRP");
    port->PendingRead = nullptr;
    KeCancelTimer(&port->ReadTimer);
  } else if (port->PendingWait == irp) {
    DebugPrint(DBG_INFO, port, "Cancel WaitOnMask IRP");
    port->PendingWait = nullptr;
  } else {
    // Reached when another path, such as Cleanup, cleared the pointer after failing to take the
    // IRP. That path left the completion to this routine, so the IRP is still finished below.
    DebugPrint(DBG_WARNING, port, "Cancel unknown IRP");
  }
  UnlockPort(port);
  Finish(irp, STATUS_CANCELLED, 0);
}

// Compares addresses and does not read the entry itself, so it can be asked about an IRP that has
// left the queue. The walk ends when it is back at the head.
bool InList(LIST_ENTRY* head, LIST_ENTRY* entry) {
  for (LIST_ENTRY* e = head->Flink; e != head; e = e->Flink)
    if (e == entry) return true;
  return false;
}

// Counts afresh what is still to send, which avoids keeping track of partly sent writes: 3000
// bytes left of the current write and a queued one of 100 give 3100. The port lock must be held.
void RecountOutQueue(ComDevExt* port) {
  ULONG amount = port->CurrentWrite ? port->WriteRemaining : 0;
  for (LIST_ENTRY* e = port->WriteQueue.Flink; e != &port->WriteQueue; e = e->Flink)
    amount += WriteLength(CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry));
  port->SerialStatus.AmountInOutQueue = amount;
}

// A write waits in one of two places: the device queue, before ComStartIo has seen it, or the
// port, as CurrentWrite or in WriteQueue. The routine tries the device queue first and looks at
// the port just when the IRP was not there.
VOID CancelWrite(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ComDevExt* port = PortOfDevice(device);
  DebugPrint(DBG_INFO, port, "Cancel Write IRP");
  // Still in the device queue, or in the port's hands.
  bool fromDeviceQueue = KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
  LockPort(port);
  // A write from the device queue has not been added to AmountInOutQueue yet, so the count and the
  // write timer need no correction for it.
  if (!fromDeviceQueue) {
    if (port->CurrentWrite == irp) {
      port->CurrentWrite = nullptr;
      port->WriteData = nullptr;
      port->WriteRemaining = 0;
    } else if (InList(&port->WriteQueue, &irp->Tail.Overlay.ListEntry)) {
      RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    }
    // Must follow the unlinking above: WriteGone arms the timer for the oldest write left and
    // would otherwise pick this one again.
    WriteGone(port, irp);
    RecountOutQueue(port);
  }
  UnlockPort(port);
  Finish(irp, STATUS_CANCELLED, 0);
}

// ---- timers ----

VOID ReadTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* port = static_cast<ComDevExt*>(context);
  DebugPrint(DBG_INFO, port, "Read Timeout expired");
  LockPort(port);
  port->ReadDue.QuadPart = 0;
  PIRP irp = port->PendingRead;
  // When TakeIrp fails, the IRP belongs to its cancel routine; PendingRead is then left as it is,
  // so that the routine can recognise it.
  if (!TakeIrp(irp)) irp = nullptr;
  if (irp) port->PendingRead = nullptr;
  UnlockPort(port);
  // Completed after the lock is released. The length is 0 because a read is pending just while the
  // ring has nothing for it; arriving bytes complete it through CompletePendingRead.
  if (irp) Finish(irp, STATUS_TIMEOUT, 0);
}

VOID WriteTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* port = static_cast<ComDevExt*>(context);
  DebugPrint(DBG_INFO, port, "Write Timeout expired");
  LockPort(port);
  port->WriteDue.QuadPart = 0;
  PIRP irp = port->TimedWrite;
  port->TimedWrite = nullptr;
  ULONG written = 0;
  // The timed write may be partly sent or still waiting, and the two cases are undone differently.
  // If it is neither, it has left the port in the meantime and nothing is completed.
  bool current = irp && irp == port->CurrentWrite;
  bool queued = irp && !current && InList(&port->WriteQueue, &irp->Tail.Overlay.ListEntry);
  if ((current || queued) && TakeIrp(irp)) {
    if (current) {
      // A write that times out half way reports what went out: 7000 bytes with 3000 remaining give
      // 4000.
      written = WriteLength(irp) - port->WriteRemaining;
      port->CurrentWrite = nullptr;
      port->WriteData = nullptr;
      port->WriteRemaining = 0;
    } else {
      RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    }
    RecountOutQueue(port);
  } else {
    irp = nullptr;
  }
  // TimedWrite was cleared above, so this starts the time-out of the write that is now the oldest.
  ArmWriteTimer(port);
  if (irp) StartSending(port);
  UnlockPort(port);
  if (irp) Finish(irp, STATUS_TIMEOUT, Written(irp, written));
}

VOID EscapeGuardDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* port = static_cast<ComDevExt*>(context);
  DebugPrint(DBG_INFO, port, "enter EPD_Routine");
  LockPort(port);
  // Cancelling a timer does not call back a DPC that is already queued. The flag, read under the
  // lock, decides whether the guard still counts; without it, data sent at the last moment could
  // still end data mode.
  bool armed = port->EscapeGuardArmed;
  if (armed) {
    port->EscapeGuardArmed = FALSE;
    LeaveDataMode(port);
  } else {
    DebugPrint(DBG_INFO, port, "EPD_Timer already cancelled!");
  }
  UnlockPort(port);
  // The answer is given after the lock is released.
  if (armed) ATResult(port, AT_OK);
}

// Call with the port lock held. Clearing the flag matters as much as stopping the timer, because
// EscapeGuardDpc may already be on its way.
void CancelEscapeGuard(ComDevExt* port) {
  if (!port->EscapeGuardArmed) return;
  DebugPrint(DBG_INFO, port, "Cancel EPD Timer");
  KeCancelTimer(&port->EscapeTimer);
  port->EscapeGuardArmed = FALSE;
}

void StartEscapeGuard(ComDevExt* port) {
  port->EscapeCount = 0;
  port->EscapeGuardArmed = TRUE;
  // S12 counts in fiftieths of a second: a value of 50 gives 1000 ms. The guard is started after
  // the third escape character, and the next write in data mode cancels it.
  KeSetTimer(&port->EscapeTimer, RelativeMs(static_cast<ULONGLONG>(port->S[12]) * 20), &port->EscapeDpc);
}

// ---- lines ----

void SetLines(ComDevExt* port, UCHAR set, UCHAR clear) {
  // A bit given in both set and clear ends up cleared. The hold reasons depend on the lines and
  // are therefore worked out again after each change.
  port->Lines = static_cast<UCHAR>((port->Lines | set) & ~clear);
  UpdateHoldReasons(port);
}

// ---- open, close, cleanup ----

NTSTATUS Open(ComDevExt* port, PIRP irp) {
  // Returns the status and leaves completing the IRP to ComDispatch. The port is first claimed
  // under the lock, then set up; the buffer is allocated between two locked sections.
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG options = stack->Parameters.Create.Options;
  DebugPrint(DBG_INFO, port, "CREATE Device   Options=$%X", options);
  if (options & FILE_DIRECTORY_FILE) {
    DebugPrint(DBG_ERROR, port, "Try to open device as a directory....");
    return STATUS_NOT_A_DIRECTORY;
  }
  LockPort(port);
  // The order of the tests decides which error the caller sees: a port being deleted says so even
  // when it is unbound or open. Testing and setting Open under one lock lets one of two
  // simultaneous opens win.
  NTSTATUS refused = STATUS_SUCCESS;
  if (port->Deleting) refused = STATUS_DELETE_PENDING;
  else if (!port->Binding) refused = STATUS_OPEN_FAILED;
  else if (port->Open) refused = STATUS_ACCESS_DENIED;
  else port->Open = 1;  // taken: a delete waits for close from here on
  UnlockPort(port);
  if (refused == STATUS_OPEN_FAILED) DebugPrint(DBG_ERROR, port, "COM Port has no binding to an Adapter!");
  if (refused) return refused;

  ResetPort(port);
  auto* ring = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kRingSizeAtOpen, PoolTag("ZCom")));
  if (!ring) {
    DebugPrint(DBG_ERROR, port, "Not enough memory to allocate %u Bytes ReadBuffer", kRingSizeAtOpen);
    // Gives the claim back; otherwise each later open would be refused with access denied.
    port->Open = 0;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  LockPort(port);
  port->Ring = ring;
  port->RingSize = kRingSizeAtOpen;
  // The level is 1/16 plus 3/4 of the ring, or 13/16: a ring of 4096 bytes gives 256 + 3072 =
  // 3328. DeliverToApplication raises SERIAL_EV_RX80FULL from there on.
  port->FlowOffLevel = kRingSizeAtOpen / 16 + 3 * (kRingSizeAtOpen / 4);
  port->ReadIndex = port->WriteIndex = 0;
  port->OutputQueueSize = kRingSizeAtOpen;
  port->Stats = SERIALPERF_STATS{};
  port->SerialStatus = SERIAL_STATUS{};
  port->Chars = SERIAL_CHARS{};
  port->Chars.XonChar = 17;
  port->Chars.XoffChar = 19;
  port->Lines = LINE_CTS | LINE_DSR;
  // Taking the present lines as already reported keeps the first modem status query from showing
  // changes that nobody caused.
  port->LinesReported = port->Lines;
  port->ExtraDelta = 0;
  port->HandFlow = SERIAL_HANDFLOW{0x80000009, 0x40, 2, 100};
  port->WordLength = 8;
  port->Parity = NO_PARITY;
  port->StopBits = STOP_BIT_1;
  port->DataMask = 0xFF;
  // All events are recorded from the start, so one that comes before the application sets a mask
  // can still satisfy its first wait.
  port->WaitMask = SERIAL_EV_ALL;
  port->EventHistory = 0;
  port->MaxDataLen = kMaxDataLen;
  port->SendWindow = 3;
  port->LineState = LS_IDLE;
  port->B3Active = port->DataMode = port->Sending = port->Incoming = FALSE;
  port->EchoAllowed = TRUE;
  port->InputLength = 0;
  port->EscapeCount = 0;
  port->HeldCount = 0;
  UnlockPort(port);
  // Runs after the general defaults, so that settings made for the protocol are not overwritten by
  // them.
  SetProtocolOrX75(port, port->ConfiguredProtocol, true);
  port->Clir = port->Colr = 0;
  ConvertCallingText(port);
  if (!port->Modem.Device && !port->Gsm.Device) MCOpenComPort(port);
  return STATUS_SUCCESS;
}

// Windows sends the close after the cleanup, when the last reference to the file is gone. Cleanup
// has dealt with the requests by then, so the pointers and the queue are reset here without
// completing anything.
void Close(ComDevExt* port) {
  DebugPrint(DBG_INFO, port, "CLOSE Device");
  MCCloseComPort(port);
  LockPort(port);
  // The ring is detached under the lock and freed after it. DeliverToApplication tests port->Ring
  // under the same lock and so drops bytes that arrive after this point.
  PUCHAR ring = port->Ring;
  port->Ring = nullptr;
  port->RingSize = 0;
  port->SerialStatus.AmountInInQueue = 0;
  port->ReadIndex = port->WriteIndex = 0;
  port->Open = 0;
  port->B3Active = port->DataMode = FALSE;
  port->PendingRead = port->PendingWait = nullptr;
  port->CurrentWrite = nullptr;
  port->WriteRemaining = 0;
  InitializeListHead(&port->WriteQueue);
  port->MaxDataLen = kMaxDataLen;
  port->SendWindow = 3;
  port->Unconfirmed = 0;
  port->Sending = FALSE;
  port->EchoAllowed = TRUE;
  port->InputLength = 0;
  port->PppEscape = FALSE;
  port->FrameLength = 0;
  port->FrameTooLong = FALSE;
  UnlockPort(port);
  if (ring) ExFreePool(ring);
}

// Runs when the last handle is closed. Requests still pending would keep the file object alive and
// the close from coming, so read, wait and writes are ended here.
void Cleanup(ComDevExt* port) {
  DebugPrint(DBG_INFO, port, "CLEANUP Device");
  DoneList done;
  LockPort(port);
  KeCancelTimer(&port->RingTimer);
  KeCancelTimer(&port->ReadTimer);
  KeCancelTimer(&port->WriteTimer);
  CancelEscapeGuard(port);
  // A call that is already closing is not hung up a second time.
  if (port->LineState != LS_IDLE && port->LineState != LS_CLOSING) {
    HangUp(port);
    port->LineState = LS_CLOSING;
  }
  // An IRP that cannot be taken is completed by its cancel routine; the port's pointer is cleared
  // in both cases.
  if (TakeIrp(port->PendingRead)) done.Add(port->PendingRead, STATUS_SUCCESS, 0);
  port->PendingRead = nullptr;
  if (TakeIrp(port->PendingWait)) {
    PutEventMask(port->PendingWait, 0);
    done.Add(port->PendingWait, STATUS_CANCELLED, 0);
  }
  port->PendingWait = nullptr;
  UnlockPort(port);
  done.CompleteAll();
  // FlushWrites takes the port lock itself, so it has to come after the unlock.
  FlushWrites(port, STATUS_SUCCESS);
}

// ---- read ----

NTSTATUS ReadRequest(ComDevExt* port, PIRP irp) {
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  DebugPrint(DBG_INFO, port, "READ len=%u  SysBuf=$%X", length, Addr32(buffer));
  // A read of no bytes ends at once and does not disturb a read that is already pending.
  if (length == 0) return Finish(irp, STATUS_SUCCESS, 0);
  LockPort(port);
  // The port has one place for a waiting read; a second read is turned away instead of queued.
  if (port->PendingRead) {
    UnlockPort(port);
    DebugPrint(DBG_ERROR, port, "Read IRP while Read Pending... ");
    return Finish(irp, STATUS_CANCELLED, 0);
  }
  // Bytes at hand are returned at once, even if fewer than asked for: with 3 in the ring, a read
  // of 100 gets 3.
  if (port->SerialStatus.AmountInInQueue) {
    ULONG n = CopyFromRing(port, buffer, length);
    UnlockPort(port);
    DebugPrint(DBG_INFO, port, "Exit ComRead:  returning %u Bytes  Status=$%X", n, 0u);
    return Finish(irp, STATUS_SUCCESS, n);
  }
  const SERIAL_TIMEOUTS& t = port->Timeouts;
  // This combination of time-outs is the Win32 way to ask for a read that returns what is there
  // without waiting.
  if (t.ReadIntervalTimeout == kForever && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
    UnlockPort(port);
    DebugPrint(DBG_INFO, port, "Exit ComRead:  returning %u Bytes  Status=$%X", 0u, 0u);
    return Finish(irp, STATUS_SUCCESS, 0);
  }
  // The limit is the constant plus the multiplier for each byte wanted: 500 and 10 for a read of
  // 100 bytes give 1500 ms. If the total stays 0, no timer is set and the read waits for data
  // without limit.
  ULONGLONG total = 0;
  if (t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kForever) total += t.ReadTotalTimeoutConstant;
  if (t.ReadTotalTimeoutMultiplier != 0 && t.ReadTotalTimeoutMultiplier != kForever)
    total += static_cast<ULONGLONG>(length) * t.ReadTotalTimeoutMultiplier;
  // The IRP may be cancelled before the routine is in place. Getting the routine back means that
  // it will not run, so the IRP is finished here. Getting null means that it is already running
  // and waits for the port lock; the read is then stored as usual and the routine finds it.
  IoSetCancelRoutine(irp, CancelReadOrWait);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    UnlockPort(port);
    return Finish(irp, STATUS_CANCELLED, 0);
  }
  // Has to happen before the lock is released, because a delivery or the timer may complete the
  // IRP right after that.
  IoMarkIrpPending(irp);
  port->PendingRead = irp;
  if (total) {
    DebugPrint(DBG_INFO, port, "Start ReadTimer %ld", static_cast<long>(total));
    port->ReadDue = RelativeMs(total);
    KeSetTimer(&port->ReadTimer, port->ReadDue, &port->ReadDpc);
  }
  UnlockPort(port);
  return STATUS_PENDING;
}

// ---- write ----

void Echo(ComDevExt* port, const UCHAR* data, ULONG length) {
  if (!(port->S[14] & 0x02) || !port->EchoAllowed) return;
  // The echo of a backspace goes one place back, prints a blank over the character and goes back
  // again. The first byte of the write alone is looked at.
  if (data[0] == port->S[5]) {
    const UCHAR erase[3] = {port->S[5], ' ', port->S[5]};
    DeliverToApplication(port, erase, 3, 0);
  } else {
    DeliverToApplication(port, data, length, 0);
  }
}

// An empty input line gives false, since memchr searches no bytes then. CommandModeWrite asks
// before each round of its loop whether a complete line is left.
bool HasTerminator(const ComDevExt* port) {
  return std::memchr(port->InputLine, port->S[3], port->InputLength) != nullptr;
}

// Command mode: the bytes go to the input line and every complete line to
// the interpreter. True when the request was queued for sending (the
// interpreter hands the line to the modem chip).
bool CommandModeWrite(ComDevExt* port, PIRP irp, const UCHAR* data, ULONG length, bool immediate) {
  port->Stats.TransmittedCount += length;
  if (port->S[100] == 1) {  // fax class 1: HDLC frames pass to the chip
    bool found = false;
    // A marker has to lie within one write; the bound i + 1 keeps the pair inside the buffer. With
    // several markers the last one decides DataMode, and the whole write is sent in each case.
    for (ULONG i = 0; i + 1 < length; ++i) {
      if (data[i] == 0xFF && data[i + 1] == 0x13) {
        DebugPrint(DBG_INFO, port, "T30 HDLC frame start found");
        port->DataMode = TRUE;
        found = true;
      }
      if (data[i] == 0x10 && data[i + 1] == 0x03) {
        DebugPrint(DBG_INFO, port, "T30 HDLC frame end found");
        port->DataMode = FALSE;
        found = true;
      }
    }
    if (found) {
      DebugPrint(DBG_INFO, port, "Data will be send to device...");
      return true;
    }
  }
  if (port->ActiveProtocol == PROT_GSM && port->PduMode) {  // the SMS PDU collector's
    HandlePDU(port, data, length);
    return false;
  }
  // Bytes beyond the line's room are dropped; the last place is kept for
  // the terminator, so that an over-long line still ends.
  for (ULONG i = 0; i < length; ++i) {
    // With kLineSize - 1 bytes stored, a further letter is dropped but the terminator still takes
    // the last place.
    bool terminator = data[i] == port->S[3];
    if (port->InputLength < kLineSize - 1 || (terminator && port->InputLength < kLineSize))
      port->InputLine[port->InputLength++] = static_cast<char>(data[i]);
  }
  // The interpreter runs just when this write brought a terminator; until then the bytes wait in
  // the input line for the next write.
  bool terminator = immediate ? data[0] == port->S[3] : std::memchr(data, port->S[3], length) != nullptr;
  while (terminator && HasTerminator(port)) {
    // A complete line sent while a call is being set up breaks off the call, whatever the line
    // says. The line is thrown away and not interpreted.
    if (port->LineState == LS_DIALING || port->LineState == LS_B_CONNECTED) {
      LockPort(port);
      HangUp(port);
      UnlockPort(port);
      port->InputLength = 0;
      break;
    }
    std::memcpy(port->CommandCopy, port->InputLine, port->InputLength);
    port->CommandLength = port->InputLength;
    if (ParseATCommand(port)) {
      DebugPrint(DBG_INFO, port, "Cmd will be interpreted by Modem Chip...");
      if (!immediate) {
        auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
        // The command replaces the application's bytes in the system buffer, so it is limited to
        // the length that buffer was made for.
        ULONG n = std::min<ULONG>(port->CommandLength, length);
        std::memcpy(buffer, port->CommandCopy, n);
        // The shortened length goes into the stack location, so that the queued request covers the
        // command and not the bytes behind it.
        IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length = n;
      }
      return true;
    }
  }
  return false;
}

// Data mode: the escape sequence and the fax terminators are looked for.
void DataModeScan(ComDevExt* port, const UCHAR* data, ULONG length, bool immediate, bool* leaveNow) {
  LockPort(port);
  // Data that follows the escape sequence before the guard time is over shows that the sequence
  // was part of the data, so a running guard is stopped by each write.
  CancelEscapeGuard(port);
  UCHAR escape = port->S[2];
  if (length == 1) {
    // A value of 128 or more in S2 turns the escape sequence off. Single characters are counted
    // over several writes and anything else between them starts the count again: + + x + leaves it
    // at 1.
    if (escape < 128 && data[0] == escape) {
      if (++port->EscapeCount == 3) {
        // An immediate character leaves data mode without the guard time; WriteRequest then gives
        // the OK once the lock is free.
        if (immediate) {
          port->EscapeCount = 0;
          LeaveDataMode(port);
          *leaveNow = true;
        } else {
          DebugPrint(DBG_INFO, port, "+++ Sequenz found. Start EPD Timer");
          StartEscapeGuard(port);
        }
      }
    } else {
      port->EscapeCount = 0;
    }
  } else if (length == 3 && escape < 128 && data[0] == escape && data[1] == escape && data[2] == escape) {
    DebugPrint(DBG_INFO, port, "+++ ($%02X) Sequenz in data found at offset %d. Start EPD Timer", escape, 0);
    StartEscapeGuard(port);
  }
  UnlockPort(port);
  UCHAR fclass = port->S[100];
  if (fclass == 1 || fclass == 2) {
    // DataMode is cleared for the writes that follow. The present block, with its terminator, is
    // still queued by WriteRequest.
    for (ULONG i = 0; i + 1 < length; ++i) {
      bool end = data[i] == 0x10 && data[i + 1] == 0x03;
      bool dc2 = fclass == 2 && port->Incoming && data[i] == 0x12;
      if (end || dc2) {
        if (fclass == 1) DebugPrint(DBG_INFO, port, "T30 HDLC frame end found");
        DebugPrint(DBG_INFO, port, "Write: Setting WriteThru to FALSE!!");
        port->DataMode = FALSE;
        break;
      }
    }
  }
}

// Serves both ordinary writes and the immediate character, whose single byte comes from the input
// buffer of a device control. The request is either consumed here as command text and completed,
// or queued to go out through ComStartIo.
NTSTATUS WriteRequest(ComDevExt* port, PDEVICE_OBJECT device, PIRP irp, bool immediate) {
  auto* data = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG length = immediate ? std::min<ULONG>(stack->Parameters.DeviceIoControl.InputBufferLength, 1)
                           : stack->Parameters.Write.Length;
  DebugPrint(DBG_INFO, port, immediate ? "WRITE  Immediate len=%u  SysBuf=$%X" : "WRITE  len=%u  SysBuf=$%X", length,
             Addr32(data));
  // Unlike a read, an empty write is an error; Echo and the scans below read data[0] without
  // testing the length.
  if (!data || length == 0) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  irp->IoStatus.Information = length;
  DumpBytes(DBG_DATA, port, "Tx:", data, length);
  Echo(port, data, length);
  bool queue = false;
  if (port->DataMode) {
    bool leaveNow = false;
    DataModeScan(port, data, length, immediate, &leaveNow);
    if (leaveNow) ATResult(port, AT_OK);
    queue = true;
  } else {
    queue = CommandModeWrite(port, irp, data, length, immediate);
  }
  if (queue) {
    // Marked before it is queued, since the write may be completed before IoStartPacket returns.
    // After that call the IRP may not be used here.
    IoMarkIrpPending(irp);
    IoStartPacket(device, irp, nullptr, CancelWrite);
    return STATUS_PENDING;
  }
  // The command text has been taken over completely, so the output counts as empty at once.
  RaiseEvents(port, SERIAL_EV_TXEMPTY, false);
  // The immediate character is a device control without output, hence a length of 0.
  return Finish(irp, STATUS_SUCCESS, immediate ? 0 : length);
}

// ---- device controls ----

struct IoctlContext {
  ComDevExt* port;
  PDEVICE_OBJECT device;
  PIRP irp;
  // The system buffer holds the input and takes the output, so a handler has to read its input
  // before it writes a result.
  PUCHAR buffer;
  ULONG inLength;
  ULONG outLength;
  // The number of output bytes; DeviceControl passes it on for successful requests and replaces it
  // by 0 for failed ones.
  ULONG_PTR information;
  bool completed;  // the handler completed the request itself
};

using IoctlHandler = NTSTATUS (*)(IoctlContext& c);

// The handlers rely on the table in kIoctls: DeviceControl has compared the output length with
// kSize before a record is written here.
template <class Record>
NTSTATUS Out(IoctlContext& c, const Record& record) {
  record.Encode({c.buffer, c.outLength});
  c.information = Record::kSize;
  return STATUS_SUCCESS;
}

NTSTATUS OutU32(IoctlContext& c, ULONG value) {
  PutU32(c.buffer, value);
  c.information = 4;
  return STATUS_SUCCESS;
}

NTSTATUS SetBaudRate(IoctlContext& c) {
  c.port->BaudRate = GetU32(c.buffer);
  DebugPrint(DBG_INFO, c.port, "BaudRate=%u", c.port->BaudRate);
  return STATUS_SUCCESS;
}

NTSTATUS SetQueueSize(IoctlContext& c) {
  SERIAL_QUEUE_SIZE q;
  q.Decode({c.buffer, c.inLength});
  ComDevExt* port = c.port;
  port->OutputQueueSize = q.OutSize;
  // The ring grows but does not shrink: a request for the present size or less succeeds and
  // changes nothing about it.
  if (q.InSize <= port->RingSize) return STATUS_SUCCESS;
  // Allocated before the lock is taken. A size above kMaxRingSize is treated like an allocation
  // that failed, and the old ring stays in use.
  auto* ring = q.InSize <= kMaxRingSize
                   ? static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, q.InSize, PoolTag("ZCom")))
                   : nullptr;
  if (!ring) {
    DebugPrint(DBG_ERROR, port, "Not enought Memory for requested In-Queue size!");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  DebugPrint(DBG_INFO, port, "Copy Read-Buffer contents...");
  LockPort(port);
  ULONG held = port->SerialStatus.AmountInInQueue;
  if (port->Ring) {
    // The bytes are laid out from the start of the new ring, whether or not they wrapped in the
    // old one. Since held is at most the old size and the new ring is larger, WriteIndex = held
    // lies inside it.
    ULONG first = std::min(held, port->RingSize - port->ReadIndex);
    std::memcpy(ring, port->Ring + port->ReadIndex, first);
    std::memcpy(ring + first, port->Ring, held - first);
  }
  PUCHAR old = port->Ring;
  port->Ring = ring;
  port->RingSize = q.InSize;
  port->ReadIndex = 0;
  port->WriteIndex = held;
  port->FlowOffLevel = q.InSize / 16 + 3 * (q.InSize / 4);
  UnlockPort(port);
  if (old) ExFreePool(old);
  return STATUS_SUCCESS;
}

NTSTATUS SetLineControl(IoctlContext& c) {
  SERIAL_LINE_CONTROL l;
  l.Decode({c.buffer, c.inLength});
  UCHAR mask;
  // An unknown word length is refused before anything is stored, so the old settings stay
  // complete. The mask has one bit for each data bit: 7 gives 0x7F.
  switch (l.WordLength) {
    case 5: mask = 0x1F; break;
    case 6: mask = 0x3F; break;
    case 7: mask = 0x7F; break;
    case 8: mask = 0xFF; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  ComDevExt* port = c.port;
  port->DataMask = mask;
  port->StopBits = l.StopBits;
  port->Parity = l.Parity;
  port->WordLength = l.WordLength;
  // The S registers show the same settings to the command interpreter. They know one or two stop
  // bits, so one and a half appears as 1.
  port->S[65] = l.WordLength;
  port->S[66] = l.Parity;
  port->S[67] = l.StopBits == STOP_BITS_2 ? 2 : 1;
  return STATUS_SUCCESS;
}

// For requests that have no meaning on an emulated port, such as break; they succeed so that
// applications carry on.
NTSTATUS NoEffect(IoctlContext&) { return STATUS_SUCCESS; }

NTSTATUS ImmediateChar(IoctlContext& c) {
  // WriteRequest completes or queues the IRP itself. The flag keeps DeviceControl from completing
  // it a second time.
  c.completed = true;
  return WriteRequest(c.port, c.device, c.irp, true);
}

NTSTATUS SetTimeouts(IoctlContext& c) {
  SERIAL_TIMEOUTS t;
  t.Decode({c.buffer, c.inLength});
  // All three read values at the maximum is a combination that the serial interface does not
  // allow.
  if (t.ReadIntervalTimeout == kForever && t.ReadTotalTimeoutMultiplier == kForever &&
      t.ReadTotalTimeoutConstant == kForever)
    return STATUS_INVALID_PARAMETER;
  LockPort(c.port);
  // On a GSM port the read constant is replaced by 100000 ms, or 100 seconds, whatever was asked
  // for. GetTimeouts then reports the replaced value.
  if (c.port->ActiveProtocol == PROT_GSM) t.ReadTotalTimeoutConstant = 100000;
  c.port->Timeouts = t;
  UnlockPort(c.port);
  DebugPrint(DBG_INFO, c.port, " Set Timeouts to: RI=%u  RTTM=%u  RTTC=%u  WTTM=%u  WTTC=%u", t.ReadIntervalTimeout,
             t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
             t.WriteTotalTimeoutConstant);
  return STATUS_SUCCESS;
}

NTSTATUS GetTimeouts(IoctlContext& c) { return Out(c, c.port->Timeouts); }

bool DtrHandshake(const ComDevExt* port) { return (port->HandFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE; }

// DTR (with DSR) or RTS (with CTS) on or off; the event when the line changed.
void SwitchLine(ComDevExt* port, UCHAR line, bool on) {
  // The port answers its own outputs like a connected device: DTR carries DSR with it and RTS
  // carries CTS.
  UCHAR both = line == LINE_DTR ? LINE_DTR | LINE_DSR : LINE_RTS | LINE_CTS;
  LockPort(port);
  // The old state is read before the change, so setting a line that is already on raises no event.
  bool was = port->Lines & line;
  SetLines(port, on ? both : 0, on ? 0 : both);
  UnlockPort(port);
  // RaiseEvents is told that the lock is not held, so it has to be called after the unlock.
  if (was != on) RaiseEvents(port, line == LINE_DTR ? SERIAL_EV_DSR : SERIAL_EV_CTS, false);
}

NTSTATUS SetDtr(IoctlContext& c) {
  // While DTR is under handshake control, the application may not switch it by hand.
  if (DtrHandshake(c.port)) return STATUS_INVALID_PARAMETER;
  SwitchLine(c.port, LINE_DTR, true);
  return STATUS_SUCCESS;
}

// DTR drop: fax class 1 leaves data mode, a call is hung up.
NTSTATUS ClrDtr(IoctlContext& c) {
  ComDevExt* port = c.port;
  if (DtrHandshake(port)) return STATUS_INVALID_PARAMETER;
  SwitchLine(port, LINE_DTR, false);
  LockPort(port);
  bool faxOk = false;
  if (port->S[100] == 1) {
    port->DataMode = FALSE;
    faxOk = true;
  } else if (port->LineState == LS_CONNECTED || port->LineState == LS_B_CONNECTED || port->LineState == LS_DIALING) {
    // The guard is stopped before hanging up, so that no OK from the escape sequence follows the
    // end of the call.
    CancelEscapeGuard(port);
    HangUp(port);
  }
  UnlockPort(port);
  if (faxOk) {
    static const UCHAR kOk[8] = {0x10, 0x03, '\r', '\n', 'O', 'K', '\r', '\n'};
    // Delivered outside the lock, because without DELIVER_LOCK_HELD the function takes it itself.
    DeliverToApplication(port, kOk, sizeof kOk, 0);
  }
  return STATUS_SUCCESS;
}

NTSTATUS SetRts(IoctlContext& c) {
  SwitchLine(c.port, LINE_RTS, true);
  return STATUS_SUCCESS;
}

NTSTATUS ClrRts(IoctlContext& c) {
  ULONG rts = c.port->HandFlow.FlowReplace & SERIAL_RTS_MASK;
  if (rts == SERIAL_RTS_HANDSHAKE || rts == SERIAL_TRANSMIT_TOGGLE) return STATUS_INVALID_PARAMETER;
  SwitchLine(c.port, LINE_RTS, false);
  return STATUS_SUCCESS;
}

NTSTATUS GetWaitMask(IoctlContext& c) { return OutU32(c, c.port->WaitMask); }

NTSTATUS SetWaitMask(IoctlContext& c) {
  ComDevExt* port = c.port;
  ULONG mask = GetU32(c.buffer);
  if (mask > SERIAL_EV_ALL) {
    DebugPrint(DBG_ERROR, port, "Unknown Mask $%X", mask);
    return STATUS_INVALID_PARAMETER;
  }
  LockPort(port);
  port->WaitMask = mask;
  // Events that the new mask leaves out are forgotten, so a later wait does not return one the
  // application no longer asks for.
  port->EventHistory &= mask;
  PIRP wait = port->PendingWait;
  // A new mask ends a wait made under the old one: it succeeds with an event mask of 0. If TakeIrp
  // fails, the pointer stays for the cancel routine to find.
  if (TakeIrp(wait)) {
    port->PendingWait = nullptr;
  } else {
    wait = nullptr;
  }
  UnlockPort(port);
  if (wait) {
    DebugPrint(DBG_INFO, port, "returning pending WaitMaskIrp");
    PutEventMask(wait, 0);
    Finish(wait, STATUS_SUCCESS, 4);
  }
  return STATUS_SUCCESS;
}

NTSTATUS WaitOnMask(IoctlContext& c) {
  ComDevExt* port = c.port;
  PIRP irp = c.irp;
  LockPort(port);
  // One wait can be pending. An older one is taken out here and completed with no events after the
  // unlock, and the new one takes its place.
  PIRP old = port->PendingWait;
  if (TakeIrp(old)) {
    port->PendingWait = nullptr;
  } else {
    old = nullptr;
  }
  NTSTATUS status = STATUS_PENDING;
  ULONG events = 0;
  // With no mask set nothing could ever end the wait, so it returns at once with 0. Events
  // recorded earlier are handed over and cleared, which keeps those that came between two waits
  // from being lost.
  if (port->WaitMask == 0) {
    status = STATUS_SUCCESS;
  } else if (port->EventHistory) {
    events = port->EventHistory;
    port->EventHistory = 0;
    status = STATUS_SUCCESS;
  } else {
    // The same guard against an early cancel as in ReadRequest: if the routine cannot be taken
    // back it is already running, and the wait is stored for it to find.
    IoSetCancelRoutine(irp, CancelReadOrWait);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
      status = STATUS_CANCELLED;
    } else {
      IoMarkIrpPending(irp);
      port->PendingWait = irp;
    }
  }
  UnlockPort(port);
  if (old) {
    DebugPrint(DBG_INFO, port, "WaitMask Irp still pending..");
    PutEventMask(old, 0);
    Finish(old, STATUS_SUCCESS, 4);
  }
  // Written for a wait that ends here. The buffer of a pending one may not be touched after the
  // unlock; RaiseEvents fills it in later.
  if (status == STATUS_SUCCESS) {
    if (port->WaitMask == 0) DebugPrint(DBG_INFO, port, "no eventmask specified");
    else DebugPrint(DBG_INFO, port, "returning events $%08X", events);
    PutU32(c.buffer, events);
    c.information = 4;
  }
  return status;
}

NTSTATUS Purge(IoctlContext& c) {
  ComDevExt* port = c.port;
  ULONG bits = GetU32(c.buffer);
  // The four purge bits may be combined, which gives 1 to 15; 0 would ask for nothing.
  if (bits < 1 || bits > 15) return STATUS_INVALID_PARAMETER;
  DoneList done;
  LockPort(port);
  if (bits & SERIAL_PURGE_TXABORT) {
    while (!IsListEmpty(&port->WriteQueue)) {
      PIRP irp = CONTAINING_RECORD(RemoveHeadList(&port->WriteQueue), IRP, Tail.Overlay.ListEntry);
      // The entry points to itself again, so that a cancel routine still on its way finds no link
      // into the queue.
      InitializeListHead(&irp->Tail.Overlay.ListEntry);
      WriteGone(port, irp);
      if (TakeIrp(irp)) done.Add(irp, STATUS_SUCCESS, 0);  // else its cancel routine completes it
    }
    // The write in progress keeps one byte to go.
    if (port->Sending && port->CurrentWrite && port->WriteRemaining > 1) port->WriteRemaining = 1;
    // The queue is empty now, so what remains is the byte or so left of the write in progress.
    RecountOutQueue(port);
  }
  if (bits & SERIAL_PURGE_RXABORT) {
    // The read ends with success and 0 bytes, and its timer is stopped so that it does not fire
    // for a later read.
    if (TakeIrp(port->PendingRead)) {
      KeCancelTimer(&port->ReadTimer);
      done.Add(port->PendingRead, STATUS_SUCCESS, 0);
      port->PendingRead = nullptr;
    }
  }
  if (bits & SERIAL_PURGE_TXCLEAR) {
    port->SerialStatus.AmountInOutQueue = 0;
    port->InputLength = 0;
  }
  if (bits & SERIAL_PURGE_RXCLEAR) {
    port->SerialStatus.AmountInInQueue = 0;
    port->ReadIndex = port->WriteIndex = 0;
    // The ring has been emptied, so blocks held back can move in.
    ReleaseHeldBlocks(port);
  }
  UnlockPort(port);
  // Completed after the unlock, because completing a request can lead straight back into the
  // driver and to the port lock.
  done.CompleteAll();
  return STATUS_SUCCESS;
}

NTSTATUS GetBaudRate(IoctlContext& c) { return Out(c, SERIAL_BAUD_RATE{c.port->BaudRate}); }

NTSTATUS GetLineControl(IoctlContext& c) {
  return Out(c, SERIAL_LINE_CONTROL{c.port->StopBits, c.port->Parity, c.port->WordLength});
}

NTSTATUS GetChars(IoctlContext& c) { return Out(c, c.port->Chars); }

NTSTATUS SetChars(IoctlContext& c) {
  SERIAL_CHARS s;
  s.Decode({c.buffer, c.inLength});
  // Equal XON and XOFF characters could not be told apart. Both 0 is accepted as the exception.
  if (s.XonChar == s.XoffChar && s.XonChar != 0) return STATUS_INVALID_PARAMETER;
  c.port->Chars = s;
  DebugPrint(DBG_INFO, c.port,
             " Set Chars to: EofChar=$%02X  ErrorChar=$%02X  BreakChar=$%02X  EventChar=$%02X  XonChar=$%02X  "
             "XoffChar=$%02X",
             s.EofChar, s.ErrorChar, s.BreakChar, s.EventChar, s.XonChar, s.XoffChar);
  return STATUS_SUCCESS;
}

NTSTATUS GetHandflow(IoctlContext& c) { return Out(c, c.port->HandFlow); }

NTSTATUS SetHandflow(IoctlContext& c) {
  SERIAL_HANDFLOW h;
  h.Decode({c.buffer, c.inLength});
  // Besides undefined bits, both DTR bits at once are refused, since they would select control and
  // handshake together.
  if ((h.ControlHandShake & SERIAL_CONTROL_INVALID) || (h.FlowReplace & SERIAL_FLOW_INVALID) ||
      (h.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_MASK)
    return STATUS_INVALID_PARAMETER;
  LockPort(c.port);
  c.port->HandFlow = h;
  // The new settings may make other lines count, so the reasons are worked out again in the same
  // locked section.
  UpdateHoldReasons(c.port);
  UnlockPort(c.port);
  DebugPrint(DBG_INFO, c.port, " Set Handflow to: ControlHandShake=$%08X  FlowReplace=$%08X  XonLimit=%d  XoffLimit=%d",
             h.ControlHandShake, h.FlowReplace, h.XonLimit, h.XoffLimit);
  return STATUS_SUCCESS;
}

NTSTATUS GetModemStatus(IoctlContext& c) {
  ComDevExt* port = c.port;
  LockPort(port);
  // The high four bits are the lines, the low four tell what changed since the last query. Lines
  // of 0xB0 after a reported 0x30 differ in 0x80, which shifts to 0x08 and gives 0xB8. The mask
  // 0x0B leaves out bit 2, which can come from ExtraDelta alone.
  ULONG status = (((port->Lines ^ port->LinesReported) >> 4) & 0x0B) | (port->Lines & 0xF0) | (port->ExtraDelta & 0x0F);
  // Clearing the changes under the same lock reports each of them once.
  port->ExtraDelta = 0;
  port->LinesReported = port->Lines;
  UnlockPort(port);
  DebugPrint(DBG_INFO, port, "ModemStatus=$%02X", status);
  return OutU32(c, status);
}

NTSTATUS GetCommStatus(IoctlContext& c) {
  ComDevExt* port = c.port;
  LockPort(port);
  // A copy taken under the lock keeps the counts consistent with each other while they are logged
  // and encoded.
  SERIAL_STATUS s = port->SerialStatus;
  UnlockPort(port);
  DebugPrint(DBG_INFO, port, "IN=%u  OUT=%u", s.AmountInInQueue, s.AmountInOutQueue);
  return Out(c, s);
}

NTSTATUS GetProperties(IoctlContext& c) {
  SERIAL_COMMPROP p;
  p.PacketLength = SERIAL_COMMPROP::kSize;
  p.PacketVersion = 2;
  p.ServiceMask = 1;
  p.MaxBaud = 0x10000000;
  p.ProvSubType = 1;
  p.ProvCapabilities = 0x7F;
  p.SettableParams = 0x7F;
  p.SettableBaud = 0x10067FF8;
  p.SettableData = 0x000F;
  p.SettableStopParity = 0x0705;
  // The sizes follow the last successful queue request, while the other values are fixed.
  p.CurrentTxQueue = c.port->OutputQueueSize;
  p.CurrentRxQueue = c.port->RingSize;
  return Out(c, p);
}

NTSTATUS GetDtrRts(IoctlContext& c) { return OutU32(c, c.port->Lines & 3); }
NTSTATUS ConfigSize(IoctlContext& c) { return OutU32(c, 0); }
NTSTATUS GetStats(IoctlContext& c) { return Out(c, c.port->Stats); }

NTSTATUS ClearStats(IoctlContext& c) {
  c.port->Stats = SERIALPERF_STATS{};
  return STATUS_SUCCESS;
}

// One row ties a control code to its handler and to the smallest buffers it can work with.
struct IoctlEntry {
  ULONG Code;
  const char* Name;
  ULONG InSize;
  ULONG OutSize;
  IoctlHandler Handler;
};

// The sizes are what protects the handlers, which read and write the system buffer without
// checking. A handler that uses more bytes needs its size raised here too.
const IoctlEntry kIoctls[] = {
    {IOCTL_SERIAL_SET_BAUD_RATE, "IOCTL_SERIAL_SET_BAUD_RATE", SERIAL_BAUD_RATE::kSize, 0, SetBaudRate},
    {IOCTL_SERIAL_SET_QUEUE_SIZE, "IOCTL_SERIAL_SET_QUEUE_SIZE", SERIAL_QUEUE_SIZE::kSize, 0, SetQueueSize},
    {IOCTL_SERIAL_SET_LINE_CONTROL, "IOCTL_SERIAL_SET_LINE_CONTROL", SERIAL_LINE_CONTROL::kSize, 0, SetLineControl},
    {IOCTL_SERIAL_SET_BREAK_ON, "IOCTL_SERIAL_SET_BREAK_ON", 0, 0, NoEffect},
    {IOCTL_SERIAL_SET_BREAK_OFF, "IOCTL_SERIAL_SET_BREAK_OFF", 0, 0, NoEffect},
    {IOCTL_SERIAL_IMMEDIATE_CHAR, "IOCTL_SERIAL_IMMEDIATE_CHAR", 1, 0, ImmediateChar},
    {IOCTL_SERIAL_SET_TIMEOUTS, "IOCTL_SERIAL_SET_TIMEOUTS", SERIAL_TIMEOUTS::kSize, 0, SetTimeouts},
    {IOCTL_SERIAL_GET_TIMEOUTS, "IOCTL_SERIAL_GET_TIMEOUTS", 0, SERIAL_TIMEOUTS::kSize, GetTimeouts},
    {IOCTL_SERIAL_SET_DTR, "IOCTL_SERIAL_SET_DTR", 0, 0, SetDtr},
    {IOCTL_SERIAL_CLR_DTR, "IOCTL_SERIAL_CLR_DTR", 0, 0, ClrDtr},
    {IOCTL_SERIAL_RESET_DEVICE, "IOCTL_SERIAL_RESET_DEVICE", 0, 0, NoEffect},
    {IOCTL_SERIAL_SET_RTS, "IOCTL_SERIAL_SET_RTS", 0, 0, SetRts},
    {IOCTL_SERIAL_CLR_RTS, "IOCTL_SERIAL_CLR_RTS", 0, 0, ClrRts},
    {IOCTL_SERIAL_SET_XOFF, "IOCTL_SERIAL_SET_XOFF", 0, 0, NoEffect},
    {IOCTL_SERIAL_SET_XON, "IOCTL_SERIAL_SET_XON", 0, 0, NoEffect},
    {IOCTL_SERIAL_GET_WAIT_MASK, "IOCTL_SERIAL_GET_WAIT_MASK", 0, 4, GetWaitMask},
    {IOCTL_SERIAL_SET_WAIT_MASK, "IOCTL_SERIAL_SET_WAIT_MASK", 4, 0, SetWaitMask},
    {IOCTL_SERIAL_WAIT_ON_MASK, "IOCTL_SERIAL_WAIT_ON_MASK", 0, 4, WaitOnMask},
    {IOCTL_SERIAL_PURGE, "IOCTL_SERIAL_PURGE", 4, 0, Purge},
    {IOCTL_SERIAL_GET_BAUD_RATE, "IOCTL_SERIAL_GET_BAUD_RATE", 0, SERIAL_BAUD_RATE::kSize, GetBaudRate},
    {IOCTL_SERIAL_GET_LINE_CONTROL, "IOCTL_SERIAL_GET_LINE_CONTROL", 0, SERIAL_LINE_CONTROL::kSize, GetLineControl},
    {IOCTL_SERIAL_GET_CHARS, "IOCTL_SERIAL_GET_CHARS", 0, SERIAL_CHARS::kSize, GetChars},
    {IOCTL_SERIAL_SET_CHARS, "IOCTL_SERIAL_SET_CHARS", SERIAL_CHARS::kSize, 0, SetChars},
    {IOCTL_SERIAL_GET_HANDFLOW, "IOCTL_SERIAL_GET_HANDFLOW", 0, SERIAL_HANDFLOW::kSize, GetHandflow},
    {IOCTL_SERIAL_SET_HANDFLOW, "IOCTL_SERIAL_SET_HANDFLOW", SERIAL_HANDFLOW::kSize, 0, SetHandflow},
    {IOCTL_SERIAL_GET_MODEMSTATUS, "IOCTL_SERIAL_GET_MODEMSTATUS", 0, 4, GetModemStatus},
    {IOCTL_SERIAL_GET_COMMSTATUS, "IOCTL_SERIAL_GET_COMMSTATUS", 0, SERIAL_STATUS::kSize, GetCommStatus},
    {IOCTL_SERIAL_GET_PROPERTIES, "IOCTL_SERIAL_GET_PROPERTIES", 0, SERIAL_COMMPROP::kSize, GetProperties},
    {IOCTL_SERIAL_GET_DTRRTS, "IOCTL_SERIAL_GET_DTRRTS", 0, 4, GetDtrRts},
    {IOCTL_SERIAL_CONFIG_SIZE, "IOCTL_SERIAL_CONFIG_SIZE", 0, 4, ConfigSize},
    {IOCTL_SERIAL_GET_STATS, "IOCTL_SERIAL_GET_STATS", 0, SERIALPERF_STATS::kSize, GetStats},
    {IOCTL_SERIAL_CLEAR_STATS, "IOCTL_SERIAL_CLEAR_STATS", 0, 0, ClearStats},
};

NTSTATUS DeviceControl(ComDevExt* port, PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const IoctlEntry* entry = nullptr;
  for (const IoctlEntry& e : kIoctls)
    if (e.Code == code) entry = &e;
  if (!entry) {
    DebugPrint(DBG_ERROR, port, "Unknown DevIoControl:$%08X", code);
    return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  }
  DebugPrint(DBG_INFO, port, "%s", entry->Name);
  IoctlContext c{port,
                 device,
                 irp,
                 static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer),
                 stack->Parameters.DeviceIoControl.InputBufferLength,
                 stack->Parameters.DeviceIoControl.OutputBufferLength,
                 0,
                 false};
  // A buffer is demanded just for codes that move data, so requests such as SET_DTR pass with a
  // null buffer.
  if (c.inLength < entry->InSize || c.outLength < entry->OutSize || ((entry->InSize || entry->OutSize) && !c.buffer)) {
    if (code == IOCTL_SERIAL_WAIT_ON_MASK) DebugPrint(DBG_ERROR, port, "Buffersize to small..");
    return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
  }
  NTSTATUS status = entry->Handler(c);
  // A pending or completed IRP may already be gone, so it must not be touched from here on.
  if (status == STATUS_PENDING || c.completed) return status;
  return Finish(irp, status, NT_SUCCESS(status) ? c.information : 0);
}

NTSTATUS QueryInformation(ComDevExt* port, PIRP irp) {
  DebugPrint(DBG_INFO, port, "Enter SerialQueryInformation");
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG length = stack->Parameters.QueryFile.Length;
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  ULONG size;
  switch (stack->Parameters.QueryFile.FileInformationClass) {
    case FileStandardInformation: size = kFileStandardInformationSize; break;
    case FilePositionInformation: size = kFilePositionInformationSize; break;
    default: return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  }
  // A serial port has neither size nor position, so both records are answered with zeros once they
  // fit.
  if (length < size || !buffer) return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
  std::memset(buffer, 0, size);
  return Finish(irp, STATUS_SUCCESS, size);
}

NTSTATUS SetInformation(ComDevExt* port, PIRP irp) {
  DebugPrint(DBG_INFO, port, "Enter SerialSetInformationFile");
  // Setting the end of file or the allocation size is accepted without effect, as a port has
  // neither.
  switch (IoGetCurrentIrpStackLocation(irp)->Parameters.SetFile.FileInformationClass) {
    case FileEndOfFileInformation:
    case FileAllocationInformation: return Finish(irp, STATUS_SUCCESS, 0);
    default: return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  }
}

}  // namespace

// Pairs each timer with its DPC and passes the port as context. This has to run before the first
// KeSetTimer or KeCancelTimer on the port.
void InitPortTimers(ComDevExt* port) {
  KeInitializeTimer(&port->RingTimer);
  KeInitializeDpc(&port->RingDpc, RingTimerDpc, port);
  KeInitializeTimer(&port->ReadTimer);
  KeInitializeDpc(&port->ReadDpc, ReadTimerDpc, port);
  KeInitializeTimer(&port->WriteTimer);
  KeInitializeDpc(&port->WriteDpc, WriteTimerDpc, port);
  KeInitializeTimer(&port->EscapeTimer);
  KeInitializeDpc(&port->EscapeDpc, EscapeGuardDpc, port);
  KeInitializeTimer(&port->PagerTimer);
  KeInitializeDpc(&port->PagerDpc, PagerTimerDpc, port);
  KeInitializeTimer(&port->McGuardTimer);
  KeInitializeDpc(&port->McGuardDpc, MCGuardTimerDpc, port);
}

void CancelPortTimers(ComDevExt* port) {
  // The timers are stopped first, so that none can queue its DPC again while the second loop takes
  // out those already queued.
  for (KTIMER* t :
       {&port->RingTimer, &port->ReadTimer, &port->WriteTimer, &port->EscapeTimer, &port->PagerTimer, &port->McGuardTimer})
    KeCancelTimer(t);
  for (KDPC* d : {&port->RingDpc, &port->ReadDpc, &port->WriteDpc, &port->EscapeDpc, &port->PagerDpc, &port->McGuardDpc})
    KeRemoveQueueDpc(d);
  port->EscapeGuardArmed = FALSE;
}

// Ends data mode without touching the call: the line state stays, and further writes are read as
// commands. The callers in this source hold the port lock.
void LeaveDataMode(ComDevExt* port) {
  port->DataMode = FALSE;
  port->EchoAllowed = TRUE;
}

void UpdateHoldReasons(ComDevExt* port) {
  ULONG handshake = port->HandFlow.ControlHandShake;
  if (!(handshake & SERIAL_OUT_HANDSHAKEMASK)) return;
  // The reasons are built from nothing, so one disappears as soon as its line is back. With CTS
  // handshake and CTS off, for instance, the value is SERIAL_TX_WAITING_FOR_CTS until the line
  // rises.
  ULONG hold = 0;
  if ((handshake & SERIAL_CTS_HANDSHAKE) && !(port->Lines & LINE_CTS)) hold |= SERIAL_TX_WAITING_FOR_CTS;
  if ((handshake & SERIAL_DSR_HANDSHAKE) && !(port->Lines & LINE_DSR))
    hold |= SERIAL_TX_WAITING_FOR_DSR | SERIAL_RX_WAITING_FOR_DSR;
  if ((handshake & SERIAL_DCD_HANDSHAKE) && !(port->Lines & LINE_DCD)) hold |= SERIAL_TX_WAITING_FOR_DCD;
  port->SerialStatus.HoldReasons = hold;
}

// Records the events the application asked for and, if a wait is pending, ends it with all events
// gathered so far. With lockHeld the lock is held again on return, but it may have been released
// in between.
void RaiseEvents(ComDevExt* port, ULONG events, bool lockHeld) {
  if (!lockHeld) LockPort(port);
  port->EventHistory |= events & port->WaitMask;
  DebugPrint(DBG_INFO, port, "WaitOnMask Mask=$%X  (EventMask=$%X)", events, port->WaitMask);
  PIRP wait = nullptr;
  ULONG history = 0;
  // The wait ends just for an event inside the mask and if the IRP can still be taken; otherwise
  // the events stay in the history for the next wait.
  if (port->PendingWait && (events & port->WaitMask) && TakeIrp(port->PendingWait)) {
    wait = port->PendingWait;
    port->PendingWait = nullptr;
    history = port->EventHistory;
    port->EventHistory = 0;
  }
  if (wait) {
    DebugPrint(DBG_INFO, port, "returning events $%08X", history);
    PutEventMask(wait, history);
    DoneList done;
    done.Add(wait, STATUS_SUCCESS, 4);
    DebugPrint(DBG_INFO, port, "WaitOnMask Mask IoCompleteRequest");
    // Waking the waiter may bring its next request at once, so the IRP is not completed under the
    // lock.
    if (lockHeld) done.CompleteAround(port);
    else {
      UnlockPort(port);
      done.CompleteAll();
      return;
    }
  }
  if (!lockHeld) UnlockPort(port);
}

// Call with the port lock held; it is released for a moment if a read is completed. The read gets
// what is in the ring, even if that is less than it wanted.
void CompletePendingRead(ComDevExt* port) {
  PIRP irp = port->PendingRead;
  if (!irp || !port->SerialStatus.AmountInInQueue || !TakeIrp(irp)) return;
  KeCancelTimer(&port->ReadTimer);
  port->PendingRead = nullptr;
  ULONG want = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  ULONG n = CopyFromRing(port, static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer), want);
  DoneList done;
  done.Add(irp, STATUS_SUCCESS, n);
  done.CompleteAround(port);
}

// Puts bytes for the application into the ring and then wakes its wait and its read. Callers that
// already hold the port lock must say so in flags, and must expect it to be released during
// completions.
void DeliverToApplication(ComDevExt* port, const UCHAR* bytes, ULONG count, ULONG flags) {
  if (!(flags & DELIVER_LOCK_HELD)) LockPort(port);
  ULONG before = port->SerialStatus.AmountInInQueue;
  if (port->Ring) {
    for (ULONG i = 0; i < count; ++i) {
      // A full ring takes nothing more: the rest is counted as lost.
      if (port->SerialStatus.AmountInInQueue >= port->RingSize) {
        port->SerialStatus.Errors |= SERIAL_ERROR_QUEUEOVERRUN;
        // With room for 10 bytes and 16 offered, the loop stops at i = 10 and counts 6 as lost.
        port->Stats.BufferOverrunErrorCount += count - i;
        break;
      }
      port->Ring[port->WriteIndex] = bytes[i];
      port->WriteIndex = (port->WriteIndex + 1) % port->RingSize;
      ++port->SerialStatus.AmountInInQueue;
    }
    port->Stats.ReceivedCount += count;
  }
  if (!(flags & DELIVER_SILENT) && port->SerialStatus.AmountInInQueue > 0) {
    // The comparison with the earlier count avoids a receive event when a full ring has taken
    // nothing.
    ULONG events = port->SerialStatus.AmountInInQueue > before ? SERIAL_EV_RXCHAR : 0;
    if (port->SerialStatus.AmountInInQueue >= port->FlowOffLevel) events |= SERIAL_EV_RX80FULL;
    if (events) RaiseEvents(port, events, true);
    // The lock may have been released by RaiseEvents, so the read is looked up again there instead
    // of being remembered here.
    CompletePendingRead(port);
  }
  if (!(flags & DELIVER_LOCK_HELD)) UnlockPort(port);
}

// Ends all writes in the order they were due: the current one, the port's queue and last the
// device queue. It takes the port lock itself and must be called without it.
void FlushWrites(ComDevExt* port, NTSTATUS status) {
  DoneList done;
  LockPort(port);
  KeCancelTimer(&port->WriteTimer);
  // Cleared directly, because WriteGone would arm the timer again for a write that is about to be
  // ended.
  port->TimedWrite = nullptr;
  port->WriteDue.QuadPart = 0;
  if (TakeIrp(port->CurrentWrite)) done.Add(port->CurrentWrite, status, 0);
  port->CurrentWrite = nullptr;
  port->WriteData = nullptr;
  port->WriteRemaining = 0;
  while (!IsListEmpty(&port->WriteQueue)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&port->WriteQueue), IRP, Tail.Overlay.ListEntry);
    if (TakeIrp(irp)) done.Add(irp, status, 0);
    else InitializeListHead(&irp->Tail.Overlay.ListEntry);
  }
  port->SerialStatus.AmountInOutQueue = 0;
  port->Sending = FALSE;
  UnlockPort(port);
  // Requests that have not reached the port yet.
  PKDEVICE_QUEUE_ENTRY entry;
  // These were not yet counted in AmountInOutQueue, as ComStartIo adds the length, so setting the
  // count to 0 above was enough.
  while ((entry = KeRemoveDeviceQueue(&port->DeviceObject->DeviceQueue)) != nullptr) {
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
    if (TakeIrp(irp)) done.Add(irp, status, 0);
  }
  done.CompleteAll();
}

// One timer serves the oldest write; the time of a later one starts when it becomes the oldest.
// Call with the port lock held.
void ArmWriteTimer(ComDevExt* port) {
  if (port->TimedWrite) return;
  PIRP oldest = port->CurrentWrite;
  if (!oldest && !IsListEmpty(&port->WriteQueue))
    oldest = CONTAINING_RECORD(port->WriteQueue.Flink, IRP, Tail.Overlay.ListEntry);
  if (!oldest) return;
  const SERIAL_TIMEOUTS& t = port->Timeouts;
  // The constant plus the multiplier for each byte: 500 and 10 for 100 bytes give 1500 ms. A total
  // of 0 means no time-out.
  ULONGLONG total = 0;
  if (t.WriteTotalTimeoutConstant != kForever) total += t.WriteTotalTimeoutConstant;
  if (t.WriteTotalTimeoutMultiplier != kForever) total += static_cast<ULONGLONG>(WriteLength(oldest)) * t.WriteTotalTimeoutMultiplier;
  if (!total) return;
  port->TimedWrite = oldest;
  port->WriteDue = RelativeMs(total);
  KeSetTimer(&port->WriteTimer, port->WriteDue, &port->WriteDpc);
}

// Call after the write has been taken out of the port, since the timer moves on to the oldest one
// still there. For a write that is not being timed nothing happens.
void WriteGone(ComDevExt* port, PIRP irp) {
  if (!irp || irp != port->TimedWrite) return;
  KeCancelTimer(&port->WriteTimer);
  port->TimedWrite = nullptr;
  port->WriteDue.QuadPart = 0;
  ArmWriteTimer(port);
}

// Hands out blocks until the queue is empty or the window is full. Sending marks the work as under
// way, so a second call returns at once. The port lock must be held.
void StartSending(ComDevExt* port) {
  if (port->Sending) return;
  port->Sending = TRUE;
  // A window of 0 would stop a connected port for good, so at least one block may be outstanding.
  USHORT window = std::max<USHORT>(port->SendWindow, 1);
  while (port->Sending && (port->CurrentWrite || !IsListEmpty(&port->WriteQueue))) {
    bool connected = port->LineState == LS_CONNECTED && port->Binding;
    // With a window of 3 and three blocks unconfirmed the loop stops here. Sending stays TRUE,
    // since writes are left over. Without a connection the window does not apply.
    if (connected && port->Unconfirmed >= window) break;
    SendNextBlock(port);
  }
  if (!port->CurrentWrite && IsListEmpty(&port->WriteQueue)) port->Sending = FALSE;
}

VOID ComStartIo(PDEVICE_OBJECT device, PIRP irp) {
  ComDevExt* port = PortOfDevice(device);
  DebugPrint(DBG_INFO, port, "Enter ComStartIo");
  LockPort(port);
  ULONG length = WriteLength(irp);
  port->SerialStatus.AmountInOutQueue += length;
  // Ordinary writes join the end of the queue. What else arrives here is the immediate character,
  // which goes to the front, ahead of the waiting writes but behind the current one.
  if (IsWrite(irp)) {
    InsertTailList(&port->WriteQueue, &irp->Tail.Overlay.ListEntry);
  } else {
    InsertHeadList(&port->WriteQueue, &irp->Tail.Overlay.ListEntry);
  }
  if (!port->Sending) StartSending(port);
  // Armed after the sending, so that a write which has gone out already does not start a time-out.
  ArmWriteTimer(port);
  UnlockPort(port);
  DebugPrint(DBG_INFO, port, "Exit ComStartIo");
  // The next packet is asked for straight away, as the port keeps its own queue. TRUE says that
  // the packets have a cancel routine.
  IoStartNextPacket(device, TRUE);
}

// Reads have their own entry point; ComDispatch has no case for them and would refuse them.
NTSTATUS ComRead(PDEVICE_OBJECT device, PIRP irp) { return ReadRequest(PortOfDevice(device), irp); }

NTSTATUS ComDispatch(PDEVICE_OBJECT device, PIRP irp) {
  ComDevExt* port = PortOfDevice(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Each request is completed (or left pending) by its handler.
  NTSTATUS status;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      // Open and the two cases below leave the completion to this switch, while the other handlers
      // complete or queue the IRP themselves.
      status = Finish(irp, Open(port, irp), 0);
      break;
    case IRP_MJ_CLOSE:
      Close(port);
      status = Finish(irp, STATUS_SUCCESS, 0);
      break;
    case IRP_MJ_CLEANUP:
      Cleanup(port);
      status = Finish(irp, STATUS_SUCCESS, 0);
      break;
    case IRP_MJ_WRITE:
      status = WriteRequest(port, device, irp, false);
      break;
    case IRP_MJ_DEVICE_CONTROL:
      status = DeviceControl(port, device, irp);
      break;
    case IRP_MJ_QUERY_INFORMATION:
      status = QueryInformation(port, irp);
      break;
    case IRP_MJ_SET_INFORMATION:
      status = SetInformation(port, irp);
      break;
    case IRP_MJ_FLUSH_BUFFERS:
      // Writes go out in order behind the ones queued: nothing to wait for.
      status = Finish(irp, STATUS_SUCCESS, 0);
      break;
    default:
      DebugPrint(DBG_ERROR, port, "Unknown MajorFunction: $%X", stack->MajorFunction);
      status = Finish(irp, STATUS_INVALID_PARAMETER, 0);
      break;
  }
  // Only the status is used from here on, because the IRP may no longer exist.
  if (status != STATUS_PENDING && !NT_SUCCESS(status))
    DebugPrint(DBG_ERROR, port, "Exit ComDispatch  Status=$%X", static_cast<ULONG>(status));
  return status;
}

}  // namespace zelvcom
