// Application slots and the message flow: the request blocks, the down
// path WriteMessageToNDIS with the messages the driver answers itself, the
// message-number map, the up path DeliverMessage into a waiting READ or the
// slot's queue, and the application's release, clean-up and close.
#include <cstring>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

namespace {

// The upper half marks a request block as one of this driver's and the lower half carries the slot
// index, so slot 3 writes 0x5A430003. CompleteSlotRequest takes the two halves apart again.
constexpr ULONG kOwnerTagBase = 0x5A430000;  // 'ZC' and the slot index
// The longest wait of QueryController for a pending request: 20 seconds, after which it gives up
// the block to the completion.
constexpr ULONG kQueryWaitMs = 20000;

ULONG SlotIndex(const AppSlot* slot) { return slot->Index; }

// Request blocks ---------------------------------------------------------

int LockWriteEventIdx(AppSlot* slot) {
  // Claims the first free block and gives its index, or -1 when none is free. The caller hands a
  // claimed block back through UnlockWriteEventIdx, or through LeaveToCompletion once NdisRequest
  // has answered pending.
  KIRQL irql;
  KeAcquireSpinLock(&slot->BusyLock, &irql);
  int found = -1;
  for (ULONG i = 0; i < kRequestBlocks; ++i)
    if (slot->BusyFlags[i] == BLOCK_FREE) {
      slot->BusyFlags[i] = BLOCK_BUSY;
      // Pending status and cleared event are set in the same hold of BusyLock as the claim. A
      // leftover result from the block's last use would otherwise look like the completion of the
      // new request.
      slot->RequestStatus[i] = NDIS_STATUS_PENDING;
      KeClearEvent(&slot->CompleteEvents[i]);
      found = static_cast<int>(i);
      break;
    }
  KeReleaseSpinLock(&slot->BusyLock, irql);
  if (found < 0)
    LogLine(DBG_ERROR, "ERROR: All Complete Request Events in use for app (id %d, idx %lu).", slot->ApplID,
            static_cast<unsigned long>(SlotIndex(slot)));
  else
    LogLine(DBG_INFO, "LockWriteEventIdx: %d (Appl ID: %d)", found, slot->ApplID);
  return found;
}

// For a block whose request is over while the sender still holds it. An index outside the table,
// such as the -1 of a failed claim, is logged and changes nothing.
void UnlockWriteEventIdx(AppSlot* slot, int index) {
  if (index < 0 || index >= static_cast<int>(kRequestBlocks)) {
    LogLine(DBG_ERROR, "ERROR: Event idx %d out of bounds!", index);
    return;
  }
  KIRQL irql;
  KeAcquireSpinLock(&slot->BusyLock, &irql);
  slot->BusyFlags[index] = BLOCK_FREE;
  KeReleaseSpinLock(&slot->BusyLock, irql);
  LogLine(DBG_INFO, "UnlockWriteEventIdx: %d (Appl ID: %d)", index, slot->ApplID);
}

// The blocks lie back to back in one allocation, so index 2 starts 2 * kRequestBlockSize octets
// in. CompleteSlotRequest computes the same address to check the buffer it gets back.
PUCHAR BlockOf(AppSlot* slot, int index) { return slot->Blocks + static_cast<std::size_t>(index) * kRequestBlockSize; }

// After NdisRequest answered pending: the completion releases the block,
// unless it has come already.
void LeaveToCompletion(AppSlot* slot, int index) {
  // Completion and sender can arrive here in either order, and BusyLock settles which one frees
  // the block. If RequestStatus has already changed, the completion has run and the block is freed
  // here; otherwise BLOCK_IN_FLIGHT tells CompleteSlotRequest to free it.
  KIRQL irql;
  KeAcquireSpinLock(&slot->BusyLock, &irql);
  bool done = slot->RequestStatus[index] != NDIS_STATUS_PENDING;
  slot->BusyFlags[index] = done ? BLOCK_FREE : BLOCK_IN_FLIGHT;
  KeReleaseSpinLock(&slot->BusyLock, irql);
}

// Message-number map ------------------------------------------------------

int TakeMapEntry(AppSlot* slot, USHORT appNo, USHORT* driverNo) {
  // Remembers which slot and which application number stand behind a driver number. A free entry
  // is preferred, then a stale one; with neither the result is -1 and *driverNo stays unwritten,
  // so the caller must test the result first.
  CapiDeviceExtension* x = Ext();
  ULONG now = emu::nt::UpTimeMilliseconds();
  KIRQL irql;
  KeAcquireSpinLock(&x->MapLock, &irql);
  int found = -1;
  for (ULONG i = 0; i < kMapEntries && found < 0; ++i)
    if (x->Map[i].DriverNo == 0xFFFF && x->Map[i].AppNo == 0xFFFF) found = static_cast<int>(i);
  if (found < 0) {
    // Requests the controller never confirms must not use up the map: the
    // oldest entry past its time is taken again.
    ULONG oldest = 0;
    for (ULONG i = 0; i < kMapEntries; ++i) {
      // Unsigned subtraction keeps the age right when the millisecond counter wraps: now 0x10 and
      // stamp 0xFFFFFFF0 give an age of 0x20, or 32 ms.
      ULONG age = now - x->Map[i].Stamp;
      // The first stale entry is accepted whatever its age, and later ones replace it just when
      // they are older still. Entries below kMapEntryStaleMs are left alone even if the map is
      // full.
      if (age >= kMapEntryStaleMs && (found < 0 || age > oldest)) {
        found = static_cast<int>(i);
        oldest = age;
      }
    }
    if (found >= 0)
      LogLine(DBG_WARNING, "WARNING: msg no %d of app (id %d) never confirmed, map entry %d taken again.",
              x->Map[found].AppNo, x->Map[found].Owner ? x->Map[found].Owner->ApplID : 0, found);
  }
  if (found >= 0) {
    // NextMessageNumber takes MessageNumberLock while MapLock is held, so no path may take the two
    // in the opposite order. The number is at most 0xFF7F and so cannot make the entry look free.
    USHORT number = NextMessageNumber(false);
    x->Map[found] = MapEntry{number, appNo, slot, now};
    *driverNo = number;
  }
  KeReleaseSpinLock(&x->MapLock, irql);
  if (found < 0) LogLine(DBG_WARNING, "WARNING: No free slot for msg no available.");
  return found;
}

// A negative index is accepted because SendToController passes -1 when its message was not a
// request or the map had no room.
void FreeMapEntry(int index) {
  if (index < 0) return;
  CapiDeviceExtension* x = Ext();
  KIRQL irql;
  KeAcquireSpinLock(&x->MapLock, &irql);
  x->Map[index] = MapEntry{0xFFFF, 0xFFFF, nullptr, 0};
  KeReleaseSpinLock(&x->MapLock, irql);
}

// Bounded reads of a message's parameters --------------------------------

USHORT U16At(const UCHAR* m, ULONG size, ULONG offset, USHORT fallback = 0) {
  // The two octets must lie wholly inside the message: offset 12 is read from a message of 14
  // octets, while 13 octets give the fallback.
  return offset + 2 <= size ? Get16(m + offset) : fallback;
}

// SetEarlyB3Flag ------------------------------------------------------------

// Skips the parameters of the pattern from offset 8; the offset of the
// parameter behind them, or size when the message ends first. False when
// a structure runs past the message.
bool SkipParams(const UCHAR* m, ULONG size, const char* pattern, ULONG* offset) {
  // Position 8 is the first octet behind the common message header. The letters B, W, D and H
  // advance by 1, 2, 4 and 8 octets, and S by a structure with its own length: "DW" moves from 8
  // to 12 to 14.
  ULONG pos = 8;
  for (const char* p = pattern; *p; ++p) {
    // A message may end at a parameter boundary, which counts as the remaining parameters being
    // left out. The caller sees this as an offset equal to size.
    if (pos >= size) {
      *offset = size;
      return true;
    }
    switch (*p) {
      case 'B': pos += 1; break;
      case 'W': pos += 2; break;
      case 'D': pos += 4; break;
      case 'H': pos += 8; break;
      case 'S': {
        ULONG length = m[pos];
        ULONG head = 1;
        if (length == capi::kStructEscape) {
          // The long form needs three octets, the escape and a 16-bit length, before that length
          // can be read.
          if (pos + 3 > size) return false;
          length = Get16(m + pos + 1);
          head = 3;
        }
        pos += head + length;
        break;
      }
      default: return false;
    }
    // Ending exactly at size is fine, going beyond it is not. This test also keeps the read of
    // m[pos] in the next round inside the message.
    if (pos > size) return false;
  }
  *offset = pos;
  return true;
}

// Marks the B channel information of the Additional Info for early B3
// connect. The message may grow by 7 octets; room is what the buffer holds.
void SetEarlyB3Flag(UCHAR* m, ULONG* size, ULONG room) {
  bool req = MsgCommand(m) == capi::kConnectReq;
  LogLine(DBG_INFO, "CONNECT_%s for Early B3 Connect => setting B Channel Info", req ? "REQ" : "RESP");
  ULONG pos;
  // The patterns name what comes before the Additional Info: eight structures in a CONNECT_REQ,
  // four in a CONNECT_RESP. A malformed message is left unchanged and is sent as it came.
  if (!SkipParams(m, *size, req ? "DWSSSSSSSS" : "DWSSSS", &pos)) return;
  // A complete Additional Info: length 6, then B channel information of 2 octets holding the
  // little-endian word 0x0200, then three empty structures.
  static const UCHAR kInfo[7] = {6, 2, 0x00, 0x02, 0, 0, 0};
  // Two cases share this path. With 30 octets and an empty Additional Info as the last one, pos is
  // 29 and the message grows to 36; with the parameter missing, pos is 30 and it grows to 37.
  if (pos >= *size || m[pos] == 0) {
    // Empty or missing: the whole Additional Info takes its place.
    ULONG tail = pos < *size ? *size - pos - 1 : 0;
    ULONG grown = pos + 7 + tail;
    if (grown > room || grown > 0xFFFF) return;
    // What follows must move before the seven octets are written, or they would overwrite it.
    // Source and target overlap, hence memmove.
    if (tail) std::memmove(m + pos + 7, m + pos + 1, tail);
    std::memcpy(m + pos, kInfo, 7);
    *size = grown;
    // The length field in the message and the caller's size must change together, because the
    // controller goes by the first and SendControllerRequest by the second.
    Put16(m, static_cast<USHORT>(grown));
    return;
  }
  if (m[pos] == capi::kStructEscape) return;  // a long Additional Info is left as it is
  ULONG addEnd = pos + 1 + m[pos];
  // An Additional Info that claims more octets than the message has is left alone.
  if (addEnd > *size || pos + 1 >= *size) return;
  ULONG bci = pos + 1;
  if (m[bci] == capi::kStructEscape) return;
  // There is already a channel word, so one bit in its high octet is enough and the message keeps
  // its size: 0x0000 becomes 0x0200.
  if (m[bci] >= 2) {
    if (bci + 2 < *size) m[bci + 2] |= 0x02;  // channel word gets 0x0200
    return;
  }
  // A length of 1 cannot hold the channel word, so such a structure is not touched.
  if (m[bci] != 0) return;
  // Empty B channel information: it becomes {2, 0x0200}; the rest moves up.
  ULONG grown = *size + 2;
  // The outer length has to stay a one-octet length after growing by 2: 0xFC becomes 0xFE, the
  // highest value allowed here.
  if (grown > room || m[pos] > 0xFC) return;
  // Everything behind the zero length octet moves up by two. With 40 octets and bci 30, the nine
  // octets from 31 on go to 33 and the message ends at 42.
  std::memmove(m + bci + 3, m + bci + 1, *size - bci - 1);
  m[bci] = 2;
  m[bci + 1] = 0x00;
  m[bci + 2] = 0x02;
  // The B channel information lies inside the Additional Info, so the enclosing length grows by
  // the same two octets.
  m[pos] = static_cast<UCHAR>(m[pos] + 2);
  *size = grown;
  Put16(m, static_cast<USHORT>(grown));
}

// Sending one message to a controller --------------------------------------

NTSTATUS SendControllerRequest(AppSlot* slot, int index, ULONG controller, ULONG size, NDIS_OID oid) {
  // Expects a claimed block with its payload in place and returns what NdisRequest answered, or a
  // CAPI info status if nothing was sent. On NDIS_STATUS_PENDING the block and the NDIS_REQUEST
  // must stay untouched until the completion.
  BindingRecord* b = BindingOf(controller);
  if (!b) {
    LogLine(DBG_ERROR, "ERROR:  Unknown controller no %lu.", static_cast<unsigned long>(controller));
    return CapiInfo(capi::kInfoIllegalIdentifier);
  }
  // The owner and index words start at kRequestOwnerOffset, so a payload that passed this point
  // would be overwritten by them.
  if (size < 1 || size > kRequestOwnerOffset) {
    LogLine(DBG_ERROR, "ERROR: Message size is %lu (> %lu) bytes. Message Request failed.",
            static_cast<unsigned long>(size), static_cast<unsigned long>(kRequestOwnerOffset));
    return CapiInfo(capi::kInfoOsResource);
  }
  PUCHAR block = BlockOf(slot, index);
  // These two words travel with the buffer and are how CompleteSlotRequest finds the slot and the
  // block again.
  Put32(block + kRequestOwnerOffset, kOwnerTagBase | SlotIndex(slot));
  Put32(block + kRequestIndexOffset, static_cast<ULONG>(index));
  // The request structure belongs to the slot and is not on the stack, because a pending request
  // outlives this call.
  NDIS_REQUEST& r = slot->Requests[index];
  std::memset(&r, 0, sizeof r);
  r.RequestType = NdisRequestSetInformation;
  r.DATA.SET_INFORMATION.Oid = oid;
  r.DATA.SET_INFORMATION.InformationBuffer = block;
  // The length given is that of the whole block, not of the payload, so the owner and index words
  // are part of the buffer.
  r.DATA.SET_INFORMATION.InformationBufferLength = kRequestBlockSize;
  r.DATA.SET_INFORMATION.BytesNeeded = kRequestBlockSize;
  if (oid == OID_PRIVATE_CAPI_MESSAGE) {
    // The first four octets are the message kind, so the CAPI message to trace starts behind them.
    TraceDriverSide(block + 4, size - 4, "C-->N: ");
  } else {
    LogLine(DBG_INFO, ">> Write req [%d] CAPI function (IOCtl %08X) to controller %lu.", index, oid,
            static_cast<unsigned long>(controller));
  }
  NDIS_STATUS status;
  NdisRequest(&status, b->BindingHandle, &r);
  if (status == NDIS_STATUS_PENDING) InterlockedIncrement(&b->SlotRequestsInFlight);
  LogLine(DBG_INFO, "status of NdisRequest is #%08X.", static_cast<ULONG>(status));
  return status;
}

// Answers a request with its confirmation and the info value, as the
// controller would.
void ConfirmLocally(AppSlot* slot, const UCHAR* m, ULONG size, USHORT info) {
  // The confirmation keeps the number and address of the request, so the application can match the
  // two. The info value is the sole sign that the controller did not take part.
  USHORT command = MsgCommand(m);
  USHORT number = Get16(m + 6);
  ULONG address = MsgAddress(m);
  switch (command) {
    case capi::kDataB3Req:
      // A DATA_B3_CONF also returns the data handle, which stands at offset 18 of the request; it
      // tells the application which data block the answer is about.
      SendLocalMessage(capi::kDataB3, capi::kConf, slot, 1, slot->ApplID, number, address, info,
                       U16At(m, size, 18));
      break;
    case capi::kFacilityReq:
      // The facility selector at offset 12 is repeated in the answer, and 0xFFFF makes
      // SendLocalMessage append an empty parameter.
      SendLocalMessage(capi::kFacility, capi::kConf, slot, 1, slot->ApplID, number, address, info,
                       U16At(m, size, 12), 0xFFFF);
      break;
    case capi::kManufacturerReq:
      break;  // no info field to answer with
    default:
      SendLocalMessage(m[4], capi::kConf, slot, 1, slot->ApplID, number, address, info);
      break;
  }
}

// One message to one controller (steps a to e).
NTSTATUS SendToController(AppSlot* slot, const UCHAR* message, ULONG size, ULONG controller) {
  LogLine(DBG_INFO, "WriteMessageToNDIS (controller %lu).", static_cast<unsigned long>(controller));
  // The check comes first because controller - 1 later indexes the slot's Listen table. Controller
  // 0 is refused here, so a broadcast must be split up before the call.
  if (controller < 1 || controller > kMaxControllers) {
    LogLine(DBG_ERROR, "ERROR:  Unknown controller no %lu.", static_cast<unsigned long>(controller));
    return CapiInfo(capi::kInfoIllegalIdentifier);
  }
  BindingRecord* b = BindingOf(controller);
  if (!b) return CapiInfo(capi::kInfoIllegalIdentifier);
  USHORT command = MsgCommand(message);
  bool request = MsgSub(message) == capi::kReq;
  // During a reset the WRITE still succeeds, and the refusal travels as a busy confirmation.
  // Messages that are not requests are dropped without an answer.
  if (b->ResetFlag) {
    // The adapter resets: nothing goes to it. Requests are answered busy.
    if (command == capi::kConnectReq) {
      SendLocalMessage(capi::kConnect, capi::kConf, slot, 1, slot->ApplID, Get16(message + 6), MsgAddress(message),
                       capi::kInfoBusy);
    } else if (command == capi::kFacilityReq) {
      SendLocalMessage(capi::kFacility, capi::kConf, slot, 1, slot->ApplID, Get16(message + 6), MsgAddress(message),
                       capi::kInfoBusy, capi::kFacilitySupplementary, 5);
    } else if (request && slot != DriverSlot()) {
      // The driver's own slot is left out: its requests have no application to answer, and
      // DeliverMessage accepts nothing for slot 0.
      ConfirmLocally(slot, message, size, capi::kInfoBusy);
    }
    return STATUS_SUCCESS;
  }
  int index = LockWriteEventIdx(slot);
  if (index < 0) return CapiInfo(capi::kInfoBusy);
  PUCHAR block = BlockOf(slot, index);
  int mapIndex = -1;
  KIRQL irql;
  KeAcquireSpinLock(&slot->SendLock, &irql);
  // The block holds the kind in its first four octets and the message behind it, so octet n of the
  // message is at block + 4 + n.
  Put32(block, kCapiMessageKind);
  ULONG length = std::min<ULONG>(size, kMaxMessageData);
  if (command == capi::kDataB3Req || command == capi::kDataB3Ind) {
    ULONG data = Get16(message + 16);
    if (data > kMaxDataB3) {
      LogLine(DBG_ERROR, "ERROR: Data B3: %lu > %lu - too many data bytes. Only %lu data bytes will be copied.",
              static_cast<unsigned long>(data), static_cast<unsigned long>(kMaxDataB3),
              static_cast<unsigned long>(kMaxDataB3));
      data = kMaxDataB3;
    }
    // The copy ends at the declared data or at the end of the message, whichever comes first. The
    // DataLength field is then rewritten from what was copied, so it cannot promise octets that
    // are not in the block.
    length = std::min<ULONG>(kDataB3Length + data, size);
    std::memcpy(block + 4, message, length);
    Put16(block + 4 + 16, static_cast<USHORT>(length - kDataB3Length));
  } else {
    std::memcpy(block + 4, message, length);
  }
  // Towards the controller the messages carry the driver number 3 and no longer the ApplID. Two
  // applications may use the same message number, so it no longer identifies a request and is
  // mapped below.
  Put16(block + 4 + 2, zelv::kDriverZelvCapi);
  KeReleaseSpinLock(&slot->SendLock, irql);
  if (request) {
    USHORT driverNo;
    // With a full map the message still goes out and keeps the application's own number; mapIndex
    // stays -1 and FreeMapEntry then has nothing to do.
    mapIndex = TakeMapEntry(slot, Get16(message + 6), &driverNo);
    if (mapIndex >= 0) {
      LogLine(DBG_INFO, "CAPI Message (mapping msg no %d -> %d).", Get16(message + 6), driverNo);
      Put16(block + 4 + 6, driverNo);
    }
  }
  if (command == capi::kDisconnectResp) {
    LogLine(DBG_INFO, "Disconnect Response clearing up.");
    // The DISCONNECT_RESP ends the life of the PLCI record. Only the slot recorded as connected,
    // or the driver itself, may free it, so another application cannot take away a connection it
    // does not hold.
    PlciRecord* r = FindPlci(MsgAddress(message));
    if (r && (r->Connected == slot || slot == DriverSlot())) FreePlci(r);
  }
  // The state changes before the message is sent, so a reply that arrives at once already meets
  // the new state.
  UpdateAppState(slot, block + 4, length);
  // The mask is the one the slot stored with its last LISTEN_REQ for this controller. The change
  // is made in the block and may raise length, so the request size must be worked out after it.
  if ((command == capi::kConnectReq || command == capi::kConnectResp) &&
      (slot->Listen[controller - 1].InfoMask & capi::kInfoMaskEarlyB3Connect))
    SetEarlyB3Flag(block + 4, &length, kMaxMessageData);
  NTSTATUS status = SendControllerRequest(slot, index, controller, 4 + length, OID_PRIVATE_CAPI_MESSAGE);
  // Pending counts as success for the writer. The block now belongs to LeaveToCompletion and
  // CompleteSlotRequest, and must not be unlocked here as well.
  if (status == NDIS_STATUS_PENDING) {
    LeaveToCompletion(slot, index);
    return STATUS_SUCCESS;
  }
  UnlockWriteEventIdx(slot, index);
  if (status != NDIS_STATUS_SUCCESS) {
    FreeMapEntry(mapIndex);  // the request never reached the controller
    LogLine(DBG_ERROR, "ERROR: WriteMessageToNDIS () failed with NT status #%08X.", static_cast<ULONG>(status));
    return status;
  }
  LogLine(DBG_INFO, "WriteMessageToNDIS () successful with NT status #%08X.", 0u);
  return STATUS_SUCCESS;
}

// LISTEN_REQ is answered here: the masks are the slot's, per controller.
void HandleListenRequest(AppSlot* slot, const UCHAR* m, ULONG size) {
  LogLine(DBG_INFO, "HandleListenRequest ().");
  ULONG controller = MsgAddress(m) & 0x7F;
  USHORT info = capi::kInfoSuccess;
  // The CIP mask fills octets 16 to 19, so 20 octets are needed. A request for controller 0 or a
  // shorter message changes no mask and is confirmed with the illegal-identifier info.
  if (controller >= 1 && controller <= kMaxControllers && size >= 20) {
    LogLine(DBG_INFO, "Set masks.");
    slot->Listen[controller - 1].InfoMask = Get32(m + 12);
    slot->Listen[controller - 1].CipMask = Get32(m + 16);
  } else {
    info = capi::kInfoIllegalIdentifier;
  }
  SendLocalMessage(capi::kListen, capi::kConf, slot, 1, slot->ApplID, Get16(m + 6), MsgAddress(m), info);
}

// When consumed is true, status is the result of the WRITE. When it is false, the message goes on
// to the controller and WriteMessageToNDIS ignores status.
struct LocalResult {
  bool consumed;
  NTSTATUS status;
};

// What the driver does itself with an application's message.
LocalResult LocalHandling(AppSlot* slot, UCHAR* m, ULONG size) {
  // The cases either decide at once or break to the ownership test behind the switch. The message
  // here is the working copy of WriteMessageToNDIS, so the handlers may change it before it is
  // sent.
  USHORT command = MsgCommand(m);
  ULONG address = MsgAddress(m);
  PlciRecord* held = HeldPlci(slot, address);
  // The second octet of the address tells a connection from a bare controller: 0x00000001 names
  // just controller 1, while 0x00000201 names a connection on it.
  bool addressesConnection = (address & 0xFF00) != 0;
  switch (command) {
    case capi::kDisconnectReq:
    case capi::kDisconnectB3Req:
      // The application does not hold this connection, so it gets its confirmation with an error
      // info and the controller hears nothing of it.
      if (!held) {
        SendLocalMessage(m[4], capi::kConf, slot, 1, slot->ApplID, Get16(m + 6), address,
                         capi::kInfoIllegalIdentifier);
        return {true, STATUS_SUCCESS};
      }
      // The disconnect has already been indicated to the application, so asking the controller for
      // another is pointless and the request ends here.
      if (held->AppState & APP_DISCONNECT_INDICATED) return {true, STATUS_SUCCESS};
      return {false, STATUS_SUCCESS};
    case capi::kListenReq:
      LogLine(DBG_INFO, "Listen Request catched.");
      HandleListenRequest(slot, m, size);
      return {true, STATUS_SUCCESS};
    case capi::kFacilityReq:
      if (addressesConnection && !held) break;  // checked below
      // The handlers called in this form return true when the message is to go on to the
      // controller, hence the negation for consumed.
      return {!HandleFacilityRequest(slot, m, size), STATUS_SUCCESS};
    case capi::kManufacturerReq:
      LogLine(DBG_INFO, "Manufacturer Request catched.");
      // The handler gets to see the request, but unlike the other handlers it cannot stop it: the
      // message goes on in either case.
      HandleManufacturerRequest(slot, m, size);
      return {false, STATUS_SUCCESS};
    case capi::kConnectResp:
      if (held && (held->AppState & APP_DISCONNECT_INDICATED)) return {true, STATUS_SUCCESS};
      return {!HandleConnectResponse(slot, m, size), STATUS_SUCCESS};
    case capi::kDisconnectResp:
      // A response for a held connection has to reach SendToController, which frees the PLCI
      // record. Without one, HandleDisconnectResponse decides whether the message goes on.
      if (held) return {false, STATUS_SUCCESS};
      return {!HandleDisconnectResponse(slot, m, size), STATUS_SUCCESS};
    case capi::kInfoResp:
      LogLine(DBG_INFO, "Info Response catched.");
      return {true, STATUS_SUCCESS};
    case capi::kManufacturerResp:
      LogLine(DBG_INFO, "Manufacturer Response catched.");
      return {true, STATUS_SUCCESS};
    case capi::kFacilityResp:
      if (U16At(m, size, 12) == capi::kFacilitySupplementary) {
        LogLine(DBG_INFO, "Facility Response catched.");
        return {true, STATUS_SUCCESS};
      }
      break;
    case capi::kDataB3Resp:
      // Without a held connection the response falls through to the ownership test, which refuses
      // it.
      if (!held) break;
      return {!HandleDataB3Response(slot, m, size), STATUS_SUCCESS};
    default:
      break;
  }
  // A message for a connection must come from the application that holds
  // it; an application that was offered a call may alert it.
  if (addressesConnection && !held && !(command == capi::kAlertReq && SlotOffered(slot, address))) {
    LogLine(DBG_ERROR, "ERROR: App (id %d) does not hold PLCI #%08X: message $%04X refused.", slot->ApplID, address,
            command);
    // A request has a confirmation that can carry the error, so the WRITE itself succeeds. Other
    // messages have none, so there the WRITE fails with the info value.
    if (MsgSub(m) == capi::kReq) {
      ConfirmLocally(slot, m, size, capi::kInfoIllegalIdentifier);
      return {true, STATUS_SUCCESS};
    }
    return {true, CapiInfo(capi::kInfoIllegalIdentifier)};
  }
  // This compares the whole address, while HeldPlci compares by PlciKey. A message to the PLCI
  // itself is dropped after the disconnect indication; an address that differs from it in other
  // bits goes on.
  if (held && held->Plci == address && (held->AppState & APP_DISCONNECT_INDICATED)) return {true, STATUS_SUCCESS};
  return {false, STATUS_SUCCESS};
}

// Does not compare length with the buffer: callers test ReadRoom first.
void CopyOut(PIRP irp, const UCHAR* data, ULONG length) {
  void* out = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  if (out && length) std::memcpy(out, data, length);
}

ULONG ReadRoom(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length; }

// Takes the first pending READ whose cancel routine could still be
// cleared; one that is being cancelled stays for its cancel routine.
PIRP TakePendingRead(AppSlot* slot) {
  // Must run with PendingReadLock held. The READ it returns belongs to the caller, who has to
  // complete it exactly once.
  while (!IsListEmpty(&slot->PendingReads)) {
    PLIST_ENTRY e = RemoveHeadList(&slot->PendingReads);
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    // Linking the entry to itself marks it as off the list. CancelReadIrp searches the list before
    // removing, so it leaves such an entry alone.
    InitializeListHead(e);
    // A null result means that cancelling has begun and CancelReadIrp will complete the IRP. It
    // must not be touched here any more, and the loop tries the next one.
    if (IoSetCancelRoutine(irp, nullptr)) return irp;
  }
  return nullptr;
}

// The block is unlinked and belongs to the caller until it is put into a list. Null means there
// was no memory; a message beyond kMaxMessageData is cut.
QueueBlock* NewQueueBlock(const UCHAR* message, ULONG size) {
  QueueBlock* q = AllocateQueueBlock();
  if (!q) return nullptr;
  q->Length = std::min(size, kMaxMessageData);
  q->Offset = 0;
  std::memcpy(q->Message, message, q->Length);
  InitializeListHead(&q->Link);
  return q;
}

void FreeQueue(LIST_ENTRY* head) {
  while (!IsListEmpty(head)) FreeQueueBlock(CONTAINING_RECORD(RemoveHeadList(head), QueueBlock, Link));
}

}  // namespace

QueueBlock* AllocateQueueBlock() {
  return static_cast<QueueBlock*>(ExAllocateFromNPagedLookasideList(&Globals().QueueBlocks));
}

void FreeQueueBlock(QueueBlock* block) { ExFreeToNPagedLookasideList(&Globals().QueueBlocks, block); }

// An internal client's GET takes the block itself: its record {message,
// data} is written to the system buffer. DATA_B3_IND blocks stay held until
// the client's DATA_B3_RESP, others until its next GET.
void HandOutToInternalClient(AppSlot* slot, PIRP irp, QueueBlock* block) {
  // Passes pointers into the block instead of copying the message, so the block must leave the
  // queue and stay allocated while the client uses it.
  auto* record = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  PVOID pointers[2] = {block->Message, nullptr};
  if (MsgCommand(block->Message) == capi::kDataB3Ind) {
    pointers[1] = block->Message + kDataB3Length;
    capi::PutU32(block->Message + 12, 0);
    KIRQL irql;
    // DeliverToApplication calls this with PendingReadLock and QueueLock held, so
    // HeldDataB3IndLock is the innermost of the three and neither of the others may be taken under
    // it.
    KeAcquireSpinLock(&slot->HeldDataB3IndLock, &irql);
    InsertTailList(&slot->HeldDataB3Ind, &block->Link);
    KeReleaseSpinLock(&slot->HeldDataB3IndLock, irql);
  } else {
    slot->HeldGet = block;
  }
  if (record) std::memcpy(record, pointers, sizeof pointers);
  irp->IoStatus.Information = record ? sizeof pointers : 0;
}

// -------------------------------------------------------------------------

ULONG MessageTotal(const UCHAR* message, ULONG available) {
  // Unlike DeviceMessageSize this trims and does not refuse. A length field of 14 with 64 octets
  // available gives 14, and one of 30 with 20 available gives 20; fewer than 8 octets, less than a
  // header, give 0.
  if (available < 8) return 0;
  ULONG length = Get16(message);
  USHORT command = MsgCommand(message);
  if ((command == capi::kDataB3Req || command == capi::kDataB3Ind) && length >= kDataB3Length &&
      available >= kDataB3Length)
    length += Get16(message + 16);
  return std::min(length, available);
}

// Puts the slot back to unused but leaves Blocks and the block flags as they are. The lists are
// emptied without freeing their members, so a used slot must go through CleanupApplication first.
void InitSlot(AppSlot* slot, USHORT index) {
  slot->State = 0;
  slot->FileObject = nullptr;
  slot->Reserved = 0;
  slot->ApplID = 0xFFFF;
  slot->Index = index;
  for (auto& c : slot->Connections) c = nullptr;
  std::memset(slot->StatusMessages, 0, sizeof slot->StatusMessages);
  std::memset(slot->Listen, 0, sizeof slot->Listen);
  for (auto& n : slot->NotificationMask) n = 0x80;
  InitializeListHead(&slot->PendingReads);
  InitializeListHead(&slot->Queue);
  InitializeListHead(&slot->HeldDataB3Ind);
  slot->HeldGet = nullptr;
  slot->QueueCount = 0;
  slot->Params = RegisterParams{};
  Ch4InitApp(slot);
}

NTSTATUS AllocateSlotBlocks(AppSlot* slot) {
  if (slot->Blocks) return STATUS_SUCCESS;  // kept from an earlier application of the slot
  slot->Blocks = static_cast<PUCHAR>(
      ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(kRequestBlocks) * kRequestBlockSize, kDefaultPoolTag));
  if (!slot->Blocks) return STATUS_INSUFFICIENT_RESOURCES;
  for (ULONG i = 0; i < kRequestBlocks; ++i) {
    // Flags and events are set up with the first allocation alone. When the blocks are reused, one
    // that is still in flight for the previous application must keep its mark until its completion
    // arrives.
    slot->BusyFlags[i] = BLOCK_FREE;
    KeInitializeEvent(&slot->CompleteEvents[i], NotificationEvent, FALSE);
  }
  return STATUS_SUCCESS;
}

// No request may be pending for the slot, because NDIS still works on a buffer inside this
// allocation until the completion.
void FreeSlotBlocks(AppSlot* slot) {
  if (!slot->Blocks) return;
  ExFreePool(slot->Blocks);
  slot->Blocks = nullptr;
}

// Slot 0 stands for the driver itself: FindSlot starts at 1, and DeliverMessage refuses it.
AppSlot* DriverSlot() { return &Ext()->Slots[0]; }

bool SlotValid(const AppSlot* slot) { return slot && (slot->State & SLOT_IN_USE); }
bool SlotRegistered(const AppSlot* slot) { return slot && (slot->State & SLOT_REGISTERED); }

AppSlot* FindSlot(PFILE_OBJECT fileObject) {
  CapiDeviceExtension* x = Ext();
  if (!x || !fileObject) return nullptr;
  for (USHORT i = 1; i < kSlotCount; ++i)
    if ((x->Slots[i].State & SLOT_IN_USE) && x->Slots[i].FileObject == fileObject) return &x->Slots[i];
  return nullptr;
}

// Gives the slot's own record for a connection address, or null if the address names a bare
// controller or a connection the slot does not hold.
PlciRecord* HeldPlci(const AppSlot* slot, ULONG address) {
  if (!slot || !(address & 0xFF00)) return nullptr;
  for (PlciRecord* r : slot->Connections)
    if (r && PlciKey(r->Plci) == PlciKey(address)) return r;
  return nullptr;
}

// Two separate ranges keep the driver's numbers apart from the mapped ones: 0xFF80 to 0xFFFE for
// the driver, 0 to 0xFF7F for applications. 0xFFFF is not given out, since it marks a free map
// entry.
USHORT NextMessageNumber(bool driverOwn) {
  CapiGlobals& g = Globals();
  CapiDeviceExtension* x = Ext();
  if (!g.MessageNumberLockReady) {
    LogLine(DBG_INFO, "Initialize Msg No spinlock.");
    KeInitializeSpinLock(&g.MessageNumberLock);
    g.MessageNumberLockReady = TRUE;
  }
  KIRQL irql;
  KeAcquireSpinLock(&g.MessageNumberLock, &irql);
  USHORT n;
  if (driverOwn) {
    USHORT c = x->DriverMessageNumber;
    // A counter outside the driver's range, such as an initial 0, enters it at 0xFF80. 0xFFFD
    // gives 0xFFFE, and after that the count starts again at 0xFF80.
    n = (c < 0xFF80 || c >= 0xFFFE) ? 0xFF80 : static_cast<USHORT>(c + 1);
    x->DriverMessageNumber = n;
  } else {
    USHORT c = x->AppMessageNumber;
    n = c >= 0xFF7F ? 0 : static_cast<USHORT>(c + 1);
    x->AppMessageNumber = n;
  }
  KeReleaseSpinLock(&g.MessageNumberLock, irql);
  return n;
}

// The way down for application and driver messages alike; kinds other than kWriteCapiMessage are
// queries and go to QueryController. A null slot stands for the driver's own.
NTSTATUS WriteMessageToNDIS(const UCHAR* message, AppSlot* slot, ULONG kind, ULONG size) {
  if (kind != kWriteCapiMessage) return QueryController(const_cast<UCHAR*>(message), slot, kind, size);
  if (!slot) slot = DriverSlot();
  // The upper bound protects the fixed working copy below, the lower one the header fields that
  // are read from it.
  if (size < capi::kMinMessageLength || size > kMaxMessageData) return CapiInfo(capi::kInfoOsResource);
  // A working copy: the local handling may rewrite parameters.
  UCHAR copy[kMaxMessageData];
  std::memcpy(copy, message, size);
  // The driver's own messages skip the local handling. They may address connections that slot 0
  // does not hold, as the DISCONNECT_REQ sent for a released application does.
  if (slot != DriverSlot()) {
    LocalResult local = LocalHandling(slot, copy, size);
    if (local.consumed) return local.status;
  }
  ULONG controller = MsgAddress(copy) & 0x7F;
  NTSTATUS result = STATUS_SUCCESS;
  // An INFO_REQ to controller 0 goes to the bound controllers one after the other. A failure does
  // not stop the round; the last one becomes the result.
  if (MsgCommand(copy) == capi::kInfoReq && controller == 0) {
    for (ULONG c = 1; c <= kMaxControllers; ++c)
      if (BindingOf(c)) {
        Put32(copy + 8, (MsgAddress(copy) & ~0x7Fu) | c);  // each controller sees itself addressed
        NTSTATUS s = SendToController(slot, copy, size, c);
        if (s != STATUS_SUCCESS) result = s;
      }
  } else {
    result = SendToController(slot, copy, size, controller);
  }
  return result;
}

// Sends one query and waits for the answer, which replaces the contents of buffer. For
// kWriteProfile the first four octets must hold the controller number. It can block, so it must
// not be called at DISPATCH_LEVEL or with a spin lock held.
NTSTATUS QueryController(UCHAR* buffer, AppSlot* slot, ULONG kind, ULONG size) {
  if (!slot) slot = DriverSlot();
  ULONG controller = 1;
  NDIS_OID oid = OID_PRIVATE_GET_MANUFACTURER;
  if (kind == kWriteProfile) {
    controller = Get32(buffer);
    // Controller 0 asks for the global profile, which is fetched through controller 1. That
    // controller must therefore be bound even for this query.
    oid = controller ? OID_PRIVATE_GET_PROFILE : OID_PRIVATE_GET_GLOBAL_PROFILE;
    if (!controller) controller = 1;
  }
  if (controller > kMaxControllers || !BindingOf(controller)) {
    LogLine(DBG_ERROR, "ERROR:  Unknown controller no %lu.", static_cast<unsigned long>(controller));
    return CapiInfo(capi::kInfoIllegalIdentifier);
  }
  if (size > kRequestOwnerOffset) return CapiInfo(capi::kInfoOsResource);
  int index = LockWriteEventIdx(slot);
  if (index < 0) return CapiInfo(capi::kInfoBusy);
  PUCHAR block = BlockOf(slot, index);
  std::memset(block, 0, kRequestOwnerOffset);
  if (kind == kWriteProfile) Put32(block, Get32(buffer));
  LogLine(DBG_INFO, "ClearEvent (Before NDIS) Addr: $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(&slot->CompleteEvents[index])));
  KeClearEvent(&slot->CompleteEvents[index]);
  NDIS_STATUS status = SendControllerRequest(slot, index, controller, std::max<ULONG>(size, 4), oid);
  bool release = true;
  if (status == NDIS_STATUS_PENDING) {
    LARGE_INTEGER wait;
    // A negative timeout is relative and counts in units of 100 ns: 20,000 ms become -200,000,000.
    wait.QuadPart = -static_cast<LONGLONG>(kQueryWaitMs) * 10000;
    KeWaitForSingleObject(&slot->CompleteEvents[index], Executive, KernelMode, FALSE, &wait);
    KIRQL irql;
    KeAcquireSpinLock(&slot->BusyLock, &irql);
    // The stored status decides, not the result of the wait. A completion that slips in between
    // the timeout and this lock is thus still taken as a normal answer.
    status = slot->RequestStatus[index];
    if (status == NDIS_STATUS_PENDING) {
      // The controller may still write to the block, so it cannot be freed yet. The function
      // returns without touching the caller's buffer.
      slot->BusyFlags[index] = BLOCK_IN_FLIGHT;  // the completion releases it
      release = false;
    }
    KeReleaseSpinLock(&slot->BusyLock, irql);
    if (!release) {
      LogLine(DBG_ERROR, "ERROR: Request to controller %lu timed out.", static_cast<unsigned long>(controller));
      return STATUS_UNSUCCESSFUL;
    }
    LogLine(DBG_INFO, "ClearEvent (After NDIS) Addr: $%08X",
            static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(&slot->CompleteEvents[index])));
  }
  // The buffer changes on success alone, and the copy must come before the unlock, after which
  // another request may fill the block.
  if (status == NDIS_STATUS_SUCCESS) std::memcpy(buffer, block, size);
  UnlockWriteEventIdx(slot, index);
  return status;
}

void CompleteSlotRequest(BindingRecord* binding, PNDIS_REQUEST request, NDIS_STATUS status) {
  CapiDeviceExtension* x = Ext();
  auto* block = static_cast<PUCHAR>(request->DATA.SET_INFORMATION.InformationBuffer);
  ULONG owner = Get32(block + kRequestOwnerOffset);
  ULONG index = Get32(block + kRequestIndexOffset);
  ULONG slotIndex = owner & 0xFFFF;
  // Index and slot come out of the buffer, so both are range-checked before use, and the block
  // address they lead to must be the buffer itself. On a mismatch nothing is released or
  // signalled.
  if ((owner & 0xFFFF0000) != kOwnerTagBase || slotIndex >= kSlotCount || index >= kRequestBlocks ||
      x->Slots[slotIndex].Blocks + static_cast<std::size_t>(index) * kRequestBlockSize != block) {
    LogLine(DBG_ERROR, "ERROR: Complete Request: App context field has been overwritten!");
    return;
  }
  AppSlot* slot = &x->Slots[slotIndex];
  LogLine(DBG_INFO, "Request completed: Context of application (id %d, idx %lu), event %lu.", slot->ApplID,
          static_cast<unsigned long>(slotIndex), static_cast<unsigned long>(index));
  if (binding && binding->SlotRequestsInFlight > 0) InterlockedDecrement(&binding->SlotRequestsInFlight);
  KIRQL irql;
  KeAcquireSpinLock(&slot->BusyLock, &irql);
  // BLOCK_IN_FLIGHT means the sender has let go and the block is freed here. Otherwise the sender
  // still holds it, in QueryController or just before LeaveToCompletion, and will free it after
  // reading the status.
  if (slot->BusyFlags[index] == BLOCK_IN_FLIGHT) {
    slot->BusyFlags[index] = BLOCK_FREE;  // nobody waits for it
  } else {
    // The status must be in place before the event is set, because the woken waiter reads it.
    slot->RequestStatus[index] = status;
    KeSetEvent(&slot->CompleteEvents[index], 0, FALSE);
  }
  KeReleaseSpinLock(&slot->BusyLock, irql);
}

// True means the message was taken, by the hook, a waiting READ or the queue; false means it was
// not. The ApplID is written into the caller's buffer.
bool DeliverMessage(AppSlot* slot, UCHAR* message, ULONG size) {
  CapiDeviceExtension* x = Ext();
  if (!slot || slot == &x->Slots[0] || slot->Index >= kSlotCount || !(slot->State & SLOT_IN_USE)) return false;
  size = MessageTotal(message, size);
  if (size < 8) return false;
  Put16(message + 2, slot->ApplID);
  if (Ch4ReceiveHook(slot, message, size)) return true;
  return DeliverToApplication(slot, message, size);
}

bool DeliverToApplication(AppSlot* slot, UCHAR* message, ULONG size) {
  CapiDeviceExtension* x = Ext();
  // The checks of DeliverMessage are repeated because this function can also be called on its own,
  // without passing through it.
  if (!slot || slot == &x->Slots[0] || slot->Index >= kSlotCount || !(slot->State & SLOT_IN_USE)) return false;
  size = MessageTotal(message, size);
  if (size < 8) return false;
  Put16(message + 2, slot->ApplID);
  TraceAppSide(message, size, "C-->A: ");
  KIRQL irql, qirql;
  // PendingReadLock stays held from the search for a READ until the message has its place, and
  // QueueLock is taken inside it. Other paths that need both must keep this order.
  KeAcquireSpinLock(&slot->PendingReadLock, &irql);
  PIRP irp = TakePendingRead(slot);
  if (!irp) {
    bool queued = false;
    if (slot->QueueCount >= kMaxQueuedMessages) {
      LogLine(DBG_ERROR, "ERROR: Message queue of app (id %d) full: message lost.", slot->ApplID);
    } else if (QueueBlock* q = NewQueueBlock(message, size)) {
      KeAcquireSpinLock(&slot->QueueLock, &qirql);
      InsertTailList(&slot->Queue, &q->Link);
      ++slot->QueueCount;
      KeReleaseSpinLock(&slot->QueueLock, qirql);
      LogLine(DBG_INFO, "DeliverMessage (waiting for IRP):");
      queued = true;
    } else if (LogOn(DBG_ERROR, Globals().Contr2Prot[0])) {
      LogLine(DBG_ERROR, "Unsufficient memory to queue message: ");
    }
    KeReleaseSpinLock(&slot->PendingReadLock, irql);
    return queued;
  }
  // A READ is waiting; the oldest message goes first.
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG copied = 0;
  bool delivered = true;
  KeAcquireSpinLock(&slot->QueueLock, &qirql);
  if (major == IRP_MJ_READ) {
    // The new message may go straight into the READ only if nothing older waits; otherwise it
    // would overtake the queue.
    if (IsListEmpty(&slot->Queue)) {
      if (size <= ReadRoom(irp)) {
        CopyOut(irp, message, size);
        copied = size;
      } else {
        status = STATUS_BUFFER_TOO_SMALL;
      }
    } else {
      // The oldest message leaves and its block is filled with the new one, so nothing has to be
      // allocated and QueueCount stays the same. With A and B queued and C arriving, the READ gets
      // A and the queue holds B and C.
      auto* q = CONTAINING_RECORD(slot->Queue.Flink, QueueBlock, Link);
      if (q->Length <= ReadRoom(irp)) {
        RemoveEntryList(&q->Link);
        CopyOut(irp, q->Message, q->Length);
        copied = q->Length;
        q->Length = std::min(size, kMaxMessageData);
        std::memcpy(q->Message, message, q->Length);
        InsertTailList(&slot->Queue, &q->Link);
        LogLine(DBG_INFO, "DeliverMessage (Msg in Queue, waiting for IRP):");
      } else {
        status = STATUS_BUFFER_TOO_SMALL;
      }
    }
  } else {
    // An internal GET: the client gets a block of its own.
    QueueBlock* q = NewQueueBlock(message, size);
    if (!q) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      delivered = false;
    } else {
      // Adding at the tail and then taking the head keeps the order and leaves QueueCount
      // unchanged. With an empty queue the client gets the very block just added.
      InsertTailList(&slot->Queue, &q->Link);
      auto* first = CONTAINING_RECORD(RemoveHeadList(&slot->Queue), QueueBlock, Link);
      HandOutToInternalClient(slot, irp, first);
      // Information is assigned again before the completion, so the size set by the hand-out has
      // to be carried over.
      copied = static_cast<ULONG>(irp->IoStatus.Information);
    }
  }
  KeReleaseSpinLock(&slot->QueueLock, qirql);
  if (status == STATUS_BUFFER_TOO_SMALL) {
    // The READ cannot take the message: it fails, and the message waits.
    if (QueueBlock* q = NewQueueBlock(message, size)) {
      KeAcquireSpinLock(&slot->QueueLock, &qirql);
      InsertTailList(&slot->Queue, &q->Link);
      ++slot->QueueCount;
      KeReleaseSpinLock(&slot->QueueLock, qirql);
    } else {
      delivered = false;
    }
  }
  KeReleaseSpinLock(&slot->PendingReadLock, irql);
  // The IRP is completed after the locks are released, because completion can run other code that
  // comes back into this driver. It must not be used after IoCompleteRequest.
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = copied;
  LogLine(DBG_INFO, "<< IO Complete Ind (dequeued IRP):");
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return delivered;
}

// The block stays with the caller, and so does the completion of the IRP. If the READ is too
// small, nothing is copied and the block can remain queued.
NTSTATUS CompleteReadFromBlock(PIRP irp, const QueueBlock* block) {
  if (block->Length > ReadRoom(irp)) return STATUS_BUFFER_TOO_SMALL;
  CopyOut(irp, block->Message, block->Length);
  irp->IoStatus.Information = block->Length;
  return STATUS_SUCCESS;
}

VOID CancelReadIrp(PDEVICE_OBJECT, PIRP irp) {
  // The I/O manager calls a cancel routine with the cancel spin lock held. It is released first,
  // so that it is not held while PendingReadLock is taken.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  LogLine(DBG_INFO, "Cancel IRP.");
  // Relies on the slot having been stored in DriverContext[0] when the READ was made pending.
  auto* slot = static_cast<AppSlot*>(irp->Tail.Overlay.DriverContext[0]);
  if (slot) {
    KIRQL irql;
    KeAcquireSpinLock(&slot->PendingReadLock, &irql);
    // The READ may already be off the list, unlinked by TakePendingRead when it lost the race for
    // the cancel routine. Searching for the entry avoids removing it twice.
    for (PLIST_ENTRY e = slot->PendingReads.Flink; e != &slot->PendingReads; e = e->Flink)
      if (e == &irp->Tail.Overlay.ListEntry) {
        RemoveEntryList(e);
        InitializeListHead(e);
        break;
      }
    KeReleaseSpinLock(&slot->PendingReadLock, irql);
  } else {
    LogLine(DBG_ERROR, "ERROR: CANCEL: Unknown application.");
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void SendLocalMessage(UCHAR command, UCHAR subcommand, AppSlot* slot, ULONG count, USHORT applId,
                      USHORT messageNumber, ULONG address, USHORT infoOrReason, ULONG value1, ULONG value2) {
  if (!slot) slot = DriverSlot();
  // The longest message built here has 25 octets. The zeros matter: where a length reaches past
  // the fields written, they serve as empty structures.
  UCHAR m[64] = {};
  USHORT word = capi::CommandWord(command, subcommand);
  ULONG length = 8;
  Put32(m + 8, address);
  switch (word) {
    case capi::kDisconnectReq:
      length = 13;
      m[12] = 0;
      break;
    case capi::kListenConf:
      Put32(m + 8, address & 0x7F);
      Put16(m + 12, infoOrReason);
      length = 14;
      break;
    case capi::kFacilityConf:
      Put16(m + 12, infoOrReason);
      Put16(m + 14, static_cast<USHORT>(value1));
      // 0xFFFF in value2 is the sign for no parameter and gives 17 octets. Any other value gives a
      // structure of 3 octets, the word and an empty structure, then five zeros, which makes 25.
      if (value2 == 0xFFFF) {
        m[16] = 0;  // an empty parameter
        length = 17;
      } else {
        m[16] = 3;
        Put16(m + 17, static_cast<USHORT>(value2));
        m[19] = 0;
        length = 25;  // five zero octets follow
      }
      break;
    case capi::kDisconnectInd:
      Put16(m + 12, infoOrReason);
      length = 14;
      break;
    case capi::kConnectResp:
      Put16(m + 12, infoOrReason);
      length = 19;  // five empty structures
      break;
    case capi::kDisconnectResp:
    case capi::kDisconnectB3Resp:
    case capi::kInfoResp:
    case capi::kConnectActiveResp:
    case capi::kConnectB3ActiveResp:
      length = 12;
      break;
    case capi::kManufacturerResp:
      Put32(m + 12, zelv::kCapiManufacturerId);
      length = 17;
      break;
    case capi::kFacilityResp:
      Put16(m + 12, static_cast<USHORT>(value1));
      m[14] = 3;
      Put16(m + 15, static_cast<USHORT>(value2));
      m[17] = 0;
      length = 18;
      break;
    case capi::kDataB3Conf:
      Put16(m + 12, static_cast<USHORT>(value1));
      Put16(m + 14, infoOrReason);
      length = 16;
      break;
    case capi::kDataB3Resp:
      Put16(m + 12, static_cast<USHORT>(value1));
      length = 14;
      break;
    default:
      // A message without a case of its own gets an info field if it is a confirmation. Otherwise
      // it stays the bare 8-octet header without the address, so a new kind of message needs its
      // own case.
      if (subcommand == capi::kConf) {
        Put16(m + 12, infoOrReason);
        length = 14;
      }
      break;
  }
  Put16(m, static_cast<USHORT>(length));
  Put16(m + 2, applId);
  m[4] = command;
  m[5] = subcommand;
  // Requests leave through the driver's slot with a fresh driver number; the messageNumber and
  // slot arguments are not used for them. The same number serves all count repetitions.
  if (subcommand == capi::kReq) {
    messageNumber = NextMessageNumber(true);
    Put16(m + 6, messageNumber);
    for (ULONG c = 0; c < count; ++c) {
      LogLine(DBG_INFO, "Forward request message to NDIS WAN driver (msg no %d, controller %lu).", messageNumber,
              static_cast<unsigned long>(address & 0x7F));
      WriteMessageToNDIS(m, DriverSlot(), kWriteCapiMessage, length);
    }
  } else if (subcommand == capi::kResp) {
    Put16(m + 6, messageNumber);
    LogLine(DBG_INFO, "Forward message to NDIS WAN driver (msg no %d, PLCI #%08X).", messageNumber, address);
    WriteMessageToNDIS(m, DriverSlot(), kWriteCapiMessage, length);
  } else {
    // An indication starts a new exchange and gets a driver number, while a confirmation keeps the
    // number of the request it answers. The state changes only if the message was taken.
    if (subcommand == capi::kInd) messageNumber = NextMessageNumber(true);
    Put16(m + 6, messageNumber);
    if (DeliverMessage(slot, m, length)) UpdateAppState(slot, m, length);
  }
}

void ReleaseApplication(AppSlot* slot) {
  // The registered bits are cleared further down, so a second call ends here.
  if (!SlotRegistered(slot)) return;
  for (ULONG i = 0; i < kConnectionsPerSlot; ++i) {
    PlciRecord* r = slot->Connections[i];
    if (!r) continue;
    // State and PLCI are saved before the application is taken off the record, because the
    // decisions below need the values from before that.
    ULONG st = r->AppState;
    ULONG plci = r->Plci;
    bool connecting = st & (APP_CONNECTING | APP_CONNECTED);
    DisconnectAppFromPlci(slot, r);
    // No call to clear, or a disconnect already under way: at most the missing DISCONNECT_RESP is
    // sent on the application's behalf. A live call gets a DISCONNECT_REQ instead. The null slot
    // makes the driver the sender.
    if (!connecting || (st & APP_DISCONNECTING)) {
      if (st & APP_DISCONNECT_INDICATED)
        SendLocalMessage(capi::kDisconnect, capi::kResp, nullptr, 1, 0, NextMessageNumber(true), plci, 0);
    } else if (!(st & APP_DISCONNECT_INDICATED)) {
      LogLine(DBG_INFO, "Disconnecting Application (id %d, idx %d).", slot->ApplID, slot->Index);
      SendLocalMessage(capi::kDisconnect, capi::kReq, nullptr, 1, 0, 0, plci, 0);
    }
  }
  Ch4ReleaseCapiApplication(slot);
  // A released application is offered no more calls.
  std::memset(slot->Listen, 0, sizeof slot->Listen);
  slot->State &= ~(SLOT_REGISTERED | SLOT_REGISTERED_2 | SLOT_LISTENING);
  ForgetSlotInPlcis(slot);
  LogLine(DBG_INFO, "Application (id %d, idx %d) released.", slot->ApplID, slot->Index);
}

void CleanupApplication(AppSlot* slot) {
  // Cleaning up happens once per use of the slot; CloseApplication can therefore call this again
  // after an earlier clean-up.
  if (!SlotValid(slot) || (slot->State & SLOT_CLEANED_UP)) return;
  if (slot->State & SLOT_CLEANUP_RUNNING) {
    LogLine(DBG_INFO, "Application in cleanup state.");
    return;
  }
  slot->State |= SLOT_CLEANUP_RUNNING;
  // The release comes before the flushing, so messages that it still queues for the application
  // are freed below.
  ReleaseApplication(slot);
  LogLine(DBG_INFO, "Flush Irp queue of app id %d (idx %d).", slot->ApplID, slot->Index);
  KIRQL irql;
  // The READs are collected under the lock and completed after it is released. TakePendingRead
  // leaves out those being cancelled, which CancelReadIrp completes itself.
  LIST_ENTRY flushed;
  InitializeListHead(&flushed);
  KeAcquireSpinLock(&slot->PendingReadLock, &irql);
  while (PIRP irp = TakePendingRead(slot)) InsertTailList(&flushed, &irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&slot->PendingReadLock, irql);
  while (!IsListEmpty(&flushed)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&flushed), IRP, Tail.Overlay.ListEntry);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  KeAcquireSpinLock(&slot->QueueLock, &irql);
  FreeQueue(&slot->Queue);
  slot->QueueCount = 0;
  KeReleaseSpinLock(&slot->QueueLock, irql);
  slot->State &= ~SLOT_LISTENING;
  // The pointers an internal client got from its last GET end here, as do those into the held
  // DATA_B3_IND blocks below.
  if (slot->HeldGet) {
    FreeQueueBlock(slot->HeldGet);
    slot->HeldGet = nullptr;
  }
  KeAcquireSpinLock(&slot->HeldDataB3IndLock, &irql);
  if (!IsListEmpty(&slot->HeldDataB3Ind))
    LogLine(DBG_WARNING, "WARNING: remaining entry in DataB3IndQueue during Application clean up");
  FreeQueue(&slot->HeldDataB3Ind);
  KeReleaseSpinLock(&slot->HeldDataB3IndLock, irql);
  LogLine(DBG_INFO, "Application (idx %d) cleaned up.", slot->Index);
  slot->State = (slot->State | SLOT_CLEANED_UP) & ~SLOT_CLEANUP_RUNNING;
}

void CloseApplication(AppSlot* slot) {
  CapiDeviceExtension* x = Ext();
  LogLine(DBG_INFO, "CloseApplication ApplID: %d state: $%x", slot->ApplID, slot->State);
  // Has no effect if the clean-up has already run; otherwise it is caught up on before the slot is
  // reset.
  CleanupApplication(slot);
  KIRQL irql;
  // Map entries and facility handles point to the slot, which the next application may get. Left
  // in place, they would tie old numbers and handles to the new owner. MapLock guards both tables.
  KeAcquireSpinLock(&x->MapLock, &irql);
  for (ULONG i = 0; i < kMapEntries; ++i)
    if (x->Map[i].Owner == slot && x->Map[i].DriverNo != 0xFFFF) {
      LogLine(DBG_INFO, "CloseApplication ApplID: %d free uni_msg_no: %d orig: %d", slot->ApplID, x->Map[i].DriverNo,
              x->Map[i].AppNo);
      x->Map[i] = MapEntry{0xFFFF, 0xFFFF, nullptr, 0};
    }
  for (ULONG i = 0; i < kFacilityHandles; ++i)
    if (x->Facility[i].Owner == slot) {
      LogLine(DBG_INFO, "CloseApplication ApplID: %d free facility handle: $%lx", slot->ApplID,
              static_cast<unsigned long>(x->Facility[i].Handle));
      x->Facility[i] = FacilityHandle{};
    }
  KeReleaseSpinLock(&x->MapLock, irql);
  // Comes last because the steps above still need the ApplID and the slot's state. The index is
  // kept, and the request blocks stay allocated for the next application.
  InitSlot(slot, slot->Index);
  if (x->OpenApplications) --x->OpenApplications;
}

}  // namespace zelvcapi
