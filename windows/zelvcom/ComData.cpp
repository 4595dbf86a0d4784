// Data transfer during a B3 connection: the written bytes as DATA_B3_REQ
// blocks within the send window, the completion of write requests, the
// received blocks into the read ring with flow control towards the line,
// and the conversions of the protocols: asynchronous-to-synchronous PPP,
// the T.70 NL header and the end of fax class 2 reception.
#include <algorithm>
#include <array>
#include <cstring>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

// Moves connection data between an application's serial requests and CAPI data messages. Outward,
// SendNextBlock converts up to one block of the current write for the active protocol and passes
// it to SendBlock; HandleDataB3Conf then frees a place in the window and restarts sending. Inward,
// HandleDataB3Ind converts a block and puts it into the read ring. What does not fit waits in the
// held list, unanswered, until ReleaseHeldBlocks finds room, and the missing answer is what slows
// the line. Frame, escape and window state live in the port, so they survive from one call to the
// next.
constexpr UCHAR kFlag = 0x7E;
constexpr UCHAR kEscape = 0x7D;

// Remainder of each octet, lowest bit first, for the reflected PPP FCS polynomial. For b = 1 the
// first round gives 0x8408, three shifts give 0x1081, the next round gives 0x8C48, and three more
// shifts leave 0x1189.
constexpr std::array<USHORT, 256> MakeFcsTable() {
  std::array<USHORT, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned v = b;
    for (int i = 0; i < 8; ++i) v = v & 1 ? (v >> 1) ^ 0x8408 : v >> 1;
    t[b] = static_cast<USHORT>(v);
  }
  return t;
}
constexpr std::array<USHORT, 256> kFcsTable = MakeFcsTable();

bool Ppp(const ComDevExt* port) { return port->ActiveProtocol == PROT_TONLINE || port->ActiveProtocol == PROT_MCSYNCPPP; }

// The next write becomes the one in progress.
bool TakeNextWrite(ComDevExt* port) {
  // A write that is only partly sent goes on from WriteData before another one is taken.
  if (port->CurrentWrite) return true;
  if (IsListEmpty(&port->WriteQueue)) return false;
  PIRP irp = CONTAINING_RECORD(RemoveHeadList(&port->WriteQueue), IRP, Tail.Overlay.ListEntry);
  // The entry now points at itself, so removing it once more would touch no other entry.
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  port->CurrentWrite = irp;
  port->WriteData = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  port->WriteRemaining = WriteLength(irp);
  return true;
}

// PPP: asynchronous HDLC-like framing in, one frame out (without its FCS).
// Returns the input bytes read; *frame is the length of a closed frame.
ULONG TakePppInput(ComDevExt* port, const UCHAR* in, ULONG count, ULONG limit, UCHAR* out, ULONG* frame) {
  *frame = 0;
  ULONG read = 0;
  // Both limits count input bytes. A call may end inside a frame or between an escape and its
  // octet; the port keeps that state and the next call goes on there.
  while (read < count && read < limit) {
    UCHAR c = in[read++];
    if (c == kFlag) {
      // The state is saved and then cleared at once, because this flag may both close one frame
      // and open the next.
      USHORT n = port->FrameLength;
      bool tooLong = port->FrameTooLong;
      port->FrameLength = 0;
      port->FrameTooLong = FALSE;
      port->PppEscape = FALSE;
      if (tooLong) {
        DebugPrint(DBG_ERROR, port, "PPP Frame too long: dropped");
      } else if (n >= 3) {
        DebugPrint(DBG_INFO, port, "found PPP Frame Len=%d Bytes", n - 2);
        std::memcpy(out, port->Frame, n - 2u);
        *frame = n - 2u;
        return read;
      } else if (n) {
        DebugPrint(DBG_WARNING, port, "PPP Frame is too short!!");
      }
      continue;
    }
    if (c == kEscape) {
      port->PppEscape = TRUE;
      continue;
    }
    // Flags were tested before this step, so 0x7D 0x5E yields 0x7E as data and not as the end of
    // the frame.
    if (port->PppEscape) {
      c ^= 0x20;
      port->PppEscape = FALSE;
    }
    // A frame that does not fit one block (with its FCS) is not sent at all.
    if (port->FrameLength >= port->MaxDataLen + 2 || port->FrameLength >= kFrameSize) {
      // The rest of the frame is swallowed up to the next flag, which reports it and starts
      // afresh.
      port->FrameTooLong = TRUE;
      continue;
    }
    port->Frame[port->FrameLength++] = c;
  }
  return read;
}

// Called with the port locked. The lock is given up around the completion, so callers must read
// the port's fields again afterwards.
void CompleteWrite(ComDevExt* port) {
  PIRP irp = port->CurrentWrite;
  port->CurrentWrite = nullptr;
  port->WriteData = nullptr;
  port->WriteRemaining = 0;
  WriteGone(port, irp);
  if (!TakeIrp(irp)) return;  // its cancel routine has it
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = Written(irp, WriteLength(irp));
  // Completion routines run inside IoCompleteRequest and may come back into the driver, which
  // would then want this lock.
  UnlockPort(port);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  LockPort(port);
}

// Received bytes after the protocol's conversion, as they go into the ring.
struct HeldBlock {
  LIST_ENTRY Link;
  // The connection and handle are kept for the response that is sent once the block has left the
  // list.
  ULONG Ncci;
  USHORT Handle;
  ULONG Size;
  // Bytes of Data already in the ring; a block can be split between ring and list.
  ULONG Offset;
  UCHAR Data[1];
};

// CAPI counts a received block as outstanding until this response, so delaying it is what holds
// the other side back.
void SendDataResp(ComDevExt* port, ULONG ncci, USHORT handle) {
  ComMessage* m = AllocateMessage(kMessageSize);
  if (!m || !port->Binding) {
    ReleaseMessage(m);
    return;
  }
  std::size_t n = capi::WriteDataB3Resp(m->Buffer + 4, kMessageSize - 4, zelv::kDriverZelvcom,
                                        NextMessageNumber(port->Binding), ncci, handle);
  if (!n) {
    ReleaseMessage(m);
    return;
  }
  SendMessage(port, port->Binding, m);
}

// As much as fits into the ring; true when all of it went in.
bool PutIntoRing(ComDevExt* port, const UCHAR* data, ULONG size, ULONG* offset) {
  // Without a ring the bytes are discarded but reported as taken, so the block is answered and
  // nothing is held.
  if (!port->Ring) {
    *offset = size;
    return true;
  }
  ULONG room = port->RingSize - port->SerialStatus.AmountInInQueue;
  // With a ring of 4096 holding 4000 bytes, a block of 2000 puts in 96, leaves the offset at 96
  // and returns false.
  ULONG n = std::min(room, size - *offset);
  for (ULONG i = 0; i < n; ++i) {
    port->Ring[port->WriteIndex] = data[*offset + i];
    port->WriteIndex = (port->WriteIndex + 1) % port->RingSize;
  }
  port->SerialStatus.AmountInInQueue += n;
  port->Stats.ReceivedCount += n;
  *offset += n;
  return *offset == size;
}

LIST_ENTRY* HeldList(ComDevExt* port) { return &port->HeldBlocks; }

// The DATA_B3_REQ header before the length octets of data already behind it.
bool SendBlock(ComDevExt* port, ComMessage* m, ULONG length) {
  capi::DataB3Fields f;
  f.ncci = port->Ncci;
  f.dataLength = static_cast<USHORT>(length);
  f.dataHandle = NextDataHandle(port->Binding);
  capi::WriteDataB3(m->Buffer + 4, kDataB3HeaderLength, zelv::kDriverZelvcom, capi::kReq,
                    NextMessageNumber(port->Binding), f);
  // Counted before the send, so that a confirmation arriving early finds its block in the count; a
  // failed send takes it back.
  ++port->Unconfirmed;
  if (SendMessage(port, port->Binding, m)) return true;
  --port->Unconfirmed;
  return false;
}

}  // namespace

// The running value goes in and comes out, so data may be summed in pieces. The caller starts with
// 0xFFFF and complements the end result.
USHORT PppFcs(USHORT fcs, const UCHAR* data, ULONG length) {
  for (ULONG i = 0; i < length; ++i) fcs = static_cast<USHORT>((fcs >> 8) ^ kFcsTable[(fcs ^ data[i]) & 0xFF]);
  return fcs;
}

// Sends one block past the write queue and its counters, though it still takes a place in the
// window. Longer data is refused, not split.
bool SendDataBlock(ComDevExt* port, const UCHAR* data, ULONG length) {
  if (!port->Binding || !port->Ncci || !length || length > kMaxDataLen) return false;
  ComMessage* m = AllocateMessage(kDataMessageSize);
  if (!m) return false;
  std::memcpy(m->Buffer + 4 + kDataB3HeaderLength, data, length);
  return SendBlock(port, m, length);
}

// Called with the port locked, as CompleteWrite releases and retakes that lock. One call handles
// at most one block of one write.
void SendNextBlock(ComDevExt* port) {
  if (!TakeNextWrite(port)) {
    DebugPrint(DBG_INFO, port, "WriteList empty!!");
    port->SerialStatus.AmountInOutQueue = 0;
    port->Sending = FALSE;
    return;
  }
  bool connected = port->LineState == LS_CONNECTED && port->Binding;
  ULONG read = 0;
  if (!connected) {
    // The whole rest counts as taken, so the write completes with success instead of waiting for a
    // connection. A half-collected PPP frame goes with it.
    read = port->WriteRemaining;  // consumed without being sent
    port->PppEscape = FALSE;
    port->FrameLength = 0;
  } else {
    ComMessage* m = AllocateMessage(kDataMessageSize);
    if (!m) {
      port->Sending = FALSE;  // tried again with the next write or confirmation
      return;
    }
    UCHAR* data = m->Buffer + 4 + kDataB3HeaderLength;
    ULONG length = 0;
    ULONG limit = std::min(port->MaxDataLen, kMaxDataLen);
    if (Ppp(port)) {
      read = TakePppInput(port, port->WriteData, port->WriteRemaining, limit + 2, data, &length);
    } else if (port->ActiveProtocol == PROT_T70NL) {
      // With a limit of 2048, a write of 5000 bytes is read as 2046, 2046 and 908, giving blocks
      // of 2048, 2048 and 910.
      read = std::min(port->WriteRemaining, limit - 2);  // the header counts against the block size
      data[0] = 0x01;
      data[1] = 0x00;
      std::memcpy(data + 2, port->WriteData, read);
      length = read + 2;
    } else {
      read = std::min(port->WriteRemaining, limit);
      std::memcpy(data, port->WriteData, read);
      length = read;
    }
    // For PPP the length is zero while no frame has closed or when one was dropped; the input
    // still counts as read below.
    if (length) {
      SendBlock(port, m, length);
    } else {
      ReleaseMessage(m);
    }
  }
  port->WriteData += read;
  port->WriteRemaining -= read;
  port->SerialStatus.AmountInOutQueue -= std::min(port->SerialStatus.AmountInOutQueue, read);
  port->Stats.TransmittedCount += read;
  // A write completes when its last byte has been taken, without waiting for the confirmation of
  // its blocks.
  if (port->WriteRemaining == 0) CompleteWrite(port);
  // Tested after CompleteWrite, since a new write may have been queued while the lock was free.
  if (port->SerialStatus.AmountInOutQueue == 0) RaiseEvents(port, SERIAL_EV_TXEMPTY, true);
}

void HandleDataB3Conf(ComDevExt* port, const UCHAR* message, ULONG size) {
  USHORT info = size >= 16 ? GetU16(message + capi::kOffsetConfInfo) : 0;
  LockPort(port);
  // A confirmation with an error frees its place too; that block is not repeated.
  if (port->Unconfirmed) --port->Unconfirmed;
  if (info) DebugPrint(DBG_ERROR, port, "DATA_B3_CONF Info ($%04X) != 0: block not sent", info);
  bool more = port->CurrentWrite || !IsListEmpty(&port->WriteQueue);
  if (more) {
    port->Sending = FALSE;
    StartSending(port);
  } else {
    port->Sending = FALSE;
    DebugPrint(DBG_INFO, port, "Stop sending...");
  }
  UnlockPort(port);
}

// Returns the bytes written to out, which must hold twice the length plus six. The DLE state is
// kept in the port, so a DLE ending one block pairs with an ETX starting the next.
ULONG ConvertReceived(ComDevExt* port, const UCHAR* data, ULONG length, UCHAR* out, bool* rxflag) {
  *rxflag = false;
  if (port->ActiveProtocol == PROT_T70NL) {
    if (length < 3) return 0;
    data += 2;
    length -= 2;
  }
  if (port->S[100] == 2 && port->Incoming) {
    for (ULONG i = 0; i < length; ++i) {
      // Toggling makes a doubled DLE cancel itself: 10 10 03 is data, while 10 03 ends the data
      // mode. The bytes are still delivered in both cases.
      if (data[i] == 0x10) {
        port->DlePending = !port->DlePending;
      } else if (data[i] == 0x03 && port->DlePending) {
        DebugPrint(DBG_INFO, port, "<DLE><ETX> found !!");
        port->DataMode = FALSE;
        port->DlePending = FALSE;
      } else {
        port->DlePending = FALSE;
      }
    }
  }
  ULONG n = 0;
  // The order matters: the mask comes first, and a stripped NUL can no longer count as the event
  // character.
  auto emit = [&](UCHAR c) {
    c &= port->DataMask;
    if (c == 0 && (port->HandFlow.FlowReplace & SERIAL_NULL_STRIPPING)) return;
    if (c == port->Chars.EventChar && (port->WaitMask & SERIAL_EV_RXFLAG)) *rxflag = true;
    out[n++] = c;
  };
  if (Ppp(port)) {
    // Every block is a frame, whatever its address field.
    auto escaped = [&](UCHAR c) {
      if (c < 0x20 || c == kFlag || c == kEscape) {
        emit(kEscape);
        emit(static_cast<UCHAR>(c ^ 0x20));
      } else {
        emit(c);
      }
    };
    emit(kFlag);
    for (ULONG i = 0; i < length; ++i) escaped(data[i]);
    // The sum covers the data before escaping, and goes out low octet first. Its octets are
    // escaped like data, since they may equal a flag.
    USHORT fcs = static_cast<USHORT>(~PppFcs(0xFFFF, data, length));
    escaped(static_cast<UCHAR>(fcs));
    escaped(static_cast<UCHAR>(fcs >> 8));
    emit(kFlag);
  } else {
    for (ULONG i = 0; i < length; ++i) emit(data[i]);
  }
  return n;
}

void HandleDataB3Ind(ComDevExt* port, ComBinding* binding, const UCHAR* message, ULONG size) {
  capi::DataB3Fields f;
  if (!capi::ReadDataB3(message, size, f)) return;
  std::span<const std::uint8_t> data = capi::DataBehindMessage(message, size);
  DumpBytes(DBG_DATA, port, "Rx:", data.data(), static_cast<ULONG>(data.size()));
  LockPort(port);
  bool respondNow = true;
  if (port->ActiveProtocol == PROT_GSM) {
    if (SmsReceive(port, data.data(), static_cast<ULONG>(data.size()))) HangUp(port);
  } else if (!port->B3Active) {
    DebugPrint(DBG_WARNING, port, "receiving Data on non-established connection!");
  } else {
    // Escaping at most doubles the data, and the PPP frame adds six octets.
    ULONG room = static_cast<ULONG>(2 * data.size() + 8);
    auto* held = static_cast<HeldBlock*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(HeldBlock) + room, PoolTag("ZCom")));
    if (!held) {
      DebugPrint(DBG_ERROR, port, "no memory for received data: block lost");
    } else {
      bool rxflag = false;
      ULONG before = port->SerialStatus.AmountInInQueue;
      held->Size = ConvertReceived(port, data.data(), static_cast<ULONG>(data.size()), held->Data, &rxflag);
      held->Offset = 0;
      held->Ncci = f.ncci;
      held->Handle = f.dataHandle;
      LIST_ENTRY* list = HeldList(port);
      // Blocks held already go first: the order of the bytes stays.
      if (IsListEmpty(list) && PutIntoRing(port, held->Data, held->Size, &held->Offset)) {
        ExFreePool(held);
      } else {
        InsertTailList(list, &held->Link);
        ++port->HeldCount;
        // The response now waits for ReleaseHeldBlocks, which keeps the card from sending on
        // without end.
        respondNow = false;
      }
      // Nothing new in the ring means no event and no read to complete, as when a block is held
      // whole or converts to nothing.
      if (port->SerialStatus.AmountInInQueue > before) {
        ULONG events = SERIAL_EV_RXCHAR | (rxflag ? SERIAL_EV_RXFLAG : 0);
        if (port->SerialStatus.AmountInInQueue >= port->FlowOffLevel) events |= SERIAL_EV_RX80FULL;
        RaiseEvents(port, events, true);
        CompletePendingRead(port);
      }
    }
  }
  UnlockPort(port);
  if (respondNow) {
    (void)binding;
    SendDataResp(port, f.ncci, f.dataHandle);
  }
}

// Refills the ring after reading has made room, oldest block first. If 2000 bytes are read from a
// full ring with blocks of 2000 held at offsets 96 and 0, the first gives its last 1904 and is
// answered, and the second gives 96 and stays.
void ReleaseHeldBlocks(ComDevExt* port) {
  if (!port->HeldCount) return;
  LIST_ENTRY* list = HeldList(port);
  bool moved = false;
  while (!IsListEmpty(list)) {
    auto* held = CONTAINING_RECORD(list->Flink, HeldBlock, Link);
    ULONG before = held->Offset;
    bool all = PutIntoRing(port, held->Data, held->Size, &held->Offset);
    moved = moved || held->Offset > before;
    if (!all) break;
    RemoveEntryList(&held->Link);
    --port->HeldCount;
    SendDataResp(port, held->Ncci, held->Handle);
    ExFreePool(held);
  }
  if (moved) {
    // Only the history is marked here; no waiting request is completed.
    port->EventHistory |= SERIAL_EV_RXCHAR & port->WaitMask;
  }
}

// Frees the blocks without answering them, so their bytes are lost to the reader.
void DropHeldBlocks(ComDevExt* port) {
  LIST_ENTRY* list = HeldList(port);
  while (!IsListEmpty(list)) ExFreePool(CONTAINING_RECORD(RemoveHeadList(list), HeldBlock, Link));
  port->HeldCount = 0;
}

}  // namespace zelvcom
