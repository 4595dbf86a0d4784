// Incoming messages: the DPC HandlePLCI that routes every message zelvwan
// sends up, the PLCI table, the offering of incoming calls to every
// listening application and the arbitration of their answers, the
// indications the driver answers itself, the facility handles, the
// per-connection state of each application, and the DATA_B3_IND window of
// a connection towards its application.
#include <cstring>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

namespace {

const char* YesNo(bool b) { return b ? "TRUE" : "FALSE"; }

// Reads a field if it lies wholly inside the message and gives the fallback otherwise. Callers
// choose the fallback for the branch a short message should take: Info is read with fallback 1
// where a missing value must not pass for success.
ULONG U32At(const UCHAR* m, ULONG size, ULONG offset, ULONG fallback = 0) {
  return offset + 4 <= size ? Get32(m + offset) : fallback;
}
USHORT U16At(const UCHAR* m, ULONG size, ULONG offset, USHORT fallback = 0) {
  return offset + 2 <= size ? Get16(m + offset) : fallback;
}
UCHAR U8At(const UCHAR* m, ULONG size, ULONG offset, UCHAR fallback = 0) { return offset < size ? m[offset] : fallback; }

AppSlot* SlotAt(ULONG index) { return index < kSlotCount ? &Ext()->Slots[index] : nullptr; }

// Accepts null, so the result of a lookup can be tested without a check of its own.
bool InUse(const AppSlot* slot) { return slot && (slot->State & SLOT_IN_USE); }

// The owner of the map entry with the driver's message number.
AppSlot* MapOwner(USHORT number, int* entry = nullptr) {
  CapiDeviceExtension* x = Ext();
  KIRQL irql;
  KeAcquireSpinLock(&x->MapLock, &irql);
  AppSlot* owner = nullptr;
  // AppNo 0xFFFF marks a free entry, so the driver's number counts only together with a used
  // AppNo.
  for (ULONG i = 0; i < kMapEntries; ++i)
    if (x->Map[i].DriverNo == number && x->Map[i].AppNo != 0xFFFF) {
      owner = x->Map[i].Owner;
      if (entry) *entry = static_cast<int>(i);
      break;
    }
  KeReleaseSpinLock(&x->MapLock, irql);
  return owner;
}

// Puts the application's own number back into a confirmation and frees
// the entry; false when no entry has the number.
bool UnmapConfirmation(UCHAR* m) {
  // The number at octet 6 is the driver's on the way up. If an entry maps the application's 9 to
  // the driver's 37, a confirmation with 37 leaves here with 9. Whoever still needs the owner has
  // to look it up before this call.
  CapiDeviceExtension* x = Ext();
  USHORT number = Get16(m + 6);
  KIRQL irql;
  KeAcquireSpinLock(&x->MapLock, &irql);
  bool found = false;
  for (ULONG i = 0; i < kMapEntries; ++i)
    if (x->Map[i].DriverNo == number && x->Map[i].AppNo != 0xFFFF) {
      Put16(m + 6, x->Map[i].AppNo);
      x->Map[i] = MapEntry{0xFFFF, 0xFFFF, nullptr, 0};
      found = true;
      break;
    }
  KeReleaseSpinLock(&x->MapLock, irql);
  return found;
}

// Answers a DISCONNECT_IND in the driver's own name, for a call that no application will answer.
void DriverDisconnectResp(const UCHAR* m) {
  SendLocalMessage(capi::kDisconnect, capi::kResp, nullptr, 1, Get16(m + 2), Get16(m + 6), MsgAddress(m), 0);
}

// ---- the DATA_B3_IND window of a connection ----

USHORT WindowOf(const AppSlot* slot) {
  // A registered window of 0 counts as 1: with 0, PumpHeld would never hand anything out.
  USHORT n = slot->Params.MaxBDataBlocks;
  return n ? n : 1;
}
ULONG BlockLenOf(const AppSlot* slot) {
  // A block size of 0 or one above the limit becomes kMaxDataB3. Zero must not get through,
  // because pieces of no length would never finish a block.
  ULONG n = slot->Params.MaxBDataLen;
  return n && n < kMaxDataB3 ? n : kMaxDataB3;
}

// Hands the next piece of a held block to the application: at most the
// block size it registered, with More Data set on every piece but the last.
// True when the block is given out whole.
bool DeliverPiece(AppSlot* slot, PlciRecord* r, QueueBlock* q, bool counted) {
  // The length the message states is capped by the octets really held, so the copy below does not
  // read past the stored block.
  ULONG dataLength = std::min<ULONG>(Get16(q->Message + 16), q->Length - kDataB3Length);
  // Offset says how much has been given out already. With 2048 octets held and a registered block
  // size of 800, the pieces are 800, 800 and 448, the first two with More Data, and the third call
  // returns true.
  ULONG remaining = dataLength - std::min(q->Offset, dataLength);
  ULONG piece = std::min(remaining, BlockLenOf(slot));
  UCHAR m[kMaxMessageData];
  std::memcpy(m, q->Message, kDataB3Length);
  Put16(m + 16, static_cast<USHORT>(piece));
  if (piece < remaining) Put16(m + 20, static_cast<USHORT>(Get16(m + 20) | capi::kFlagMoreData));
  // Each piece is a full DATA_B3_IND: the header is copied anew, with its own length at octet 16
  // and the block's handle at 18 unchanged.
  std::memcpy(m + kDataB3Length, q->Message + kDataB3Length + q->Offset, piece);
  q->Offset += piece;
  bool whole = q->Offset >= dataLength;
  // A counted piece takes one place in the window. SplitActive and SplitHandle let
  // HandleDataB3Response recognise the answer that calls for the next piece. A flush passes false,
  // since it does not wait for answers.
  if (counted) {
    ++r->IndOutstanding;
    r->SplitActive = !whole;
    r->SplitHandle = Get16(m + 18);
  }
  if (!DeliverMessage(slot, m, kDataB3Length + piece))
    SendLocalMessage(capi::kDataB3, capi::kResp, nullptr, 1, 0, Get16(m + 6), MsgAddress(m), 0, Get16(m + 18));
  return whole;
}

// Gives held blocks to the application while its window allows.
void PumpHeld(AppSlot* slot, PlciRecord* r) {
  // Both callers hold r->Lock. With a window of 2 and three blocks held, two go out and the third
  // waits for an answer. A block given out in part stops the loop and stays at the head of the
  // list; its next piece is sent by HandleDataB3Response.
  while (!IsListEmpty(&r->IndHeld) && r->IndOutstanding < WindowOf(slot) && !r->SplitActive) {
    auto* q = CONTAINING_RECORD(r->IndHeld.Flink, QueueBlock, Link);
    if (DeliverPiece(slot, r, q, true)) {
      RemoveEntryList(&q->Link);
      --r->IndHeldCount;
      FreeQueueBlock(q);
    }
  }
}

// Before a disconnect reaches the application it gets the data held back.
void FlushHeldToApplication(PlciRecord* r) {
  AppSlot* slot = r->Connected;
  // Neither the window nor outstanding answers hold anything back here: the disconnect follows
  // directly, and data after it would come too late. Without a connected application the blocks
  // are just freed.
  while (!IsListEmpty(&r->IndHeld)) {
    auto* q = CONTAINING_RECORD(RemoveHeadList(&r->IndHeld), QueueBlock, Link);
    if (slot)
      while (!DeliverPiece(slot, r, q, false)) {
      }
    FreeQueueBlock(q);
  }
  r->IndHeldCount = 0;
  r->SplitActive = FALSE;
}

// Throws held data away and resets the window. Nothing is sent to the controller or to the
// application for the blocks lost.
void DropHeld(PlciRecord* r) {
  while (!IsListEmpty(&r->IndHeld)) FreeQueueBlock(CONTAINING_RECORD(RemoveHeadList(&r->IndHeld), QueueBlock, Link));
  r->IndHeldCount = 0;
  r->IndOutstanding = 0;
  r->SplitActive = FALSE;
}

void DeliverDataB3Ind(AppSlot* slot, PlciRecord* r, UCHAR* m, ULONG size) {
  KIRQL irql;
  KeAcquireSpinLock(&r->Lock, &irql);
  QueueBlock* q = AllocateQueueBlock();
  // Whether no block is free or the connection already holds its maximum, the data are lost. The
  // controller still gets its DATA_B3_RESP, without which it would keep waiting for this block.
  if (!q || r->IndHeldCount >= kMaxHeldDataB3Ind) {
    KeReleaseSpinLock(&r->Lock, irql);
    if (q) FreeQueueBlock(q);
    LogLine(DBG_ERROR, "ERROR: DATA_B3_IND for app (id %d) lost: nothing more can be held.", slot->ApplID);
    SendLocalMessage(capi::kDataB3, capi::kResp, nullptr, 1, 0, Get16(m + 6), MsgAddress(m), 0, U16At(m, size, 18));
    return;
  }
  q->Length = std::min(size, kMaxMessageData);
  q->Offset = 0;
  std::memcpy(q->Message, m, q->Length);
  // A new block joins the tail even when the window is open, and PumpHeld then takes from the
  // head; this keeps the data in order behind blocks that wait already.
  InsertTailList(&r->IndHeld, &q->Link);
  ++r->IndHeldCount;
  PumpHeld(slot, r);
  KeReleaseSpinLock(&r->Lock, irql);
}

// ---- facility handles ----

int AllocateFacilityHandle(AppSlot* slot, ULONG handle, USHORT number) {
  // Finds a free entry, one without Owner, under the lock that also guards the message map. The
  // index returned becomes the low half of the handle the controller sees; -1 means the table is
  // full. The message number is kept so that a failed confirmation can find the entry again.
  CapiDeviceExtension* x = Ext();
  KIRQL irql;
  KeAcquireSpinLock(&x->MapLock, &irql);
  int found = -1;
  for (ULONG i = 0; i < kFacilityHandles; ++i)
    if (!x->Facility[i].Owner) {
      x->Facility[i] = FacilityHandle{slot, handle, number};
      found = static_cast<int>(i);
      break;
    }
  KeReleaseSpinLock(&x->MapLock, irql);
  return found;
}

// These supplementary-service functions carry a facility handle, which the driver replaces by one
// of its own on the way down and puts back on the way up.
bool IsHandleFunction(USHORT function) { return (function >= 9 && function <= 12) || (function >= 15 && function <= 18); }

// Tests the application's mask for a notification: 0x8009, for example, needs bit 0x4. Functions
// below 0x8000 are no notifications and pass whatever the mask is; those above 0x8013 have no bit
// and never pass.
bool NotificationPasses(ULONG mask, USHORT function) {
  if (function < 0x8000) return true;
  if (function <= 0x8001) return mask & 0x1;
  if (function <= 0x8003) return mask & 0x2;
  if (function <= 0x8008) return mask & 0x10;
  if (function <= 0x800A) return mask & 0x4;
  if (function <= 0x800C) return mask & 0x8;
  if (function <= 0x8013) return mask & 0x80;
  return false;
}

// ---- routing ----

AppSlot* DetermineAppContext(const UCHAR* m, ULONG size) {
  USHORT command = MsgCommand(m);
  AppSlot* slot = nullptr;
  switch (command) {
    case capi::kAlertConf:
    case capi::kConnectConf:
    case capi::kInfoConf:
    case capi::kFacilityConf:
    case capi::kManufacturerConf:
      // These confirmations are found by message number, since the address need not have a record
      // yet: a CONNECT_CONF brings a new PLCI.
      slot = MapOwner(Get16(m + 6));
      if (!slot) LogLine(DBG_ERROR, "ERROR: Application context found, but no app pointer.");
      break;
    case capi::kManufacturerInd: {
      UCHAR function = U8At(m, size, 17);
      // For these three functions no PLCI is looked up; for the others it is read at octet 18 and
      // not from the address field.
      if (function == 1 || function == 7 || function == 42) break;
      if (PlciRecord* r = FindPlci(U32At(m, size, 18))) slot = r->Connected;
      break;
    }
    default:
      if (PlciRecord* r = FindPlci(MsgAddress(m))) slot = r->Connected;
      // A confirmation finds its application by its number.
      if (!slot && MsgSub(m) == capi::kConf) slot = MapOwner(Get16(m + 6));
      break;
  }
  if (slot && InUse(slot))
    LogLine(DBG_INFO, " Determine app context: idx %d, appl id %d,  msg no %d.", slot->Index, slot->ApplID,
            Get16(m + 6));
  else
    LogLine(DBG_INFO, " Determine app context: No application found, msg no %d.", Get16(m + 6));
  // A slot that has been given up meanwhile counts as no application.
  return slot && InUse(slot) ? slot : nullptr;
}

void OfferTo(AppSlot* slot, PlciRecord* r, UCHAR* m, ULONG size, bool bit0) {
  // The offer is recorded before the message goes out, because the answer may come from inside
  // DeliverMessage, and HandleConnectResponse accepts it only from a slot marked in Offered.
  r->Flags |= PLCI_CONNECT_INDICATED;
  r->Offered[slot->Index] = 1;
  ++r->NoConindSessions;
  UpdateAppState(slot, m, size);
  USHORT cip = U16At(m, size, 12);
  // An application reached through mask bit 0 is shown CIP value 0. The buffer is shared by all
  // the applications offered this call, so the real value is put back after the delivery.
  if (bit0 && size >= 14) Put16(m + 12, 0);
  bool delivered = DeliverMessage(slot, m, size);
  if (bit0 && size >= 14) Put16(m + 12, cip);
  if (!delivered) {  // an application that cannot be told cannot answer
    r->Offered[slot->Index] = 0;
    --r->NoConindSessions;
    return;
  }
  LogLine(DBG_INFO, "App [%d] connect indicated", slot->Index);
}

void HandleConnectIndication(UCHAR* m, ULONG size) {
  ULONG address = MsgAddress(m);
  // The low seven bits of an address are the controller; 0xFF00 holds the PLCI.
  ULONG controller = address & 0x7F;
  PlciRecord* r = nullptr;
  if (controller >= 1 && controller <= kMaxControllers && BindingOf(controller)) r = AllocatePlci(address);
  if (!r) {
    if (controller >= 1 && controller <= kMaxControllers && BindingOf(controller))
      LogLine(DBG_ERROR, "ERROR: Allocation of PLCI failed.");
    // Without a record the answers could not be arbitrated, so the driver ignores the call for
    // everyone.
    SendLocalMessage(capi::kConnect, capi::kResp, nullptr, 1, Get16(m + 2), Get16(m + 6), address, capi::kRejectIgnore);
    return;
  }
  USHORT cip = U16At(m, size, 12);
  ULONG offered = 0;
  // A call for an application's bundle entry goes to that application alone.
  for (USHORT i = 1; i < kSlotCount; ++i) {
    AppSlot* slot = SlotAt(i);
    if (!SlotRegistered(slot)) continue;
    // Each CIP value has its bit in the mask: a call with CIP 16 needs bit 16, or bit 0, which
    // stands for any service. This first pass looks for a slot with a matching bundle entry and
    // ends at the first that takes the call.
    ULONG mask = slot->Listen[controller - 1].CipMask;
    if (!(mask & (1u << (cip % 32))) && !(mask & 1u)) continue;
    if (!Ch4EntryMatches(slot, m, size)) continue;
    LogLine(DBG_INFO, "HandleConnectIndication: Connect Ind for Channel 4");
    OfferTo(slot, r, m, size, false);
    // The bundling may have answered already (the call is then the slot's).
    if (r->Offered[slot->Index] || r->Connected == slot) {
      LogLine(DBG_INFO, "Ch4-App [%d] connect indicated.", slot->Index);
      return;
    }
  }
  // The second pass offers the call to every registered application whose mask fits; the bit of
  // the exact service is preferred to bit 0, which would hide the CIP value.
  for (USHORT i = 1; i < kSlotCount; ++i) {
    AppSlot* slot = SlotAt(i);
    // Only registered applications are offered calls.
    if (!SlotRegistered(slot)) continue;
    ULONG mask = slot->Listen[controller - 1].CipMask;
    const char* how = nullptr;
    bool bit0 = false;
    if (mask & (1u << (cip % 32))) {
      how = "Accepted";
    } else if (mask & 1u) {
      how = "Bit 0 Accepted";
      bit0 = true;
    }
    if (!how) continue;
    LogLine(DBG_INFO, "App (id %d, idx %d) Connect Ind %s.", slot->ApplID, slot->Index, how);
    OfferTo(slot, r, m, size, bit0);
    // OfferTo takes the mark back when the delivery fails, so the count covers those who can still
    // answer.
    if (r->Offered[slot->Index]) ++offered;
  }
  LogLine(DBG_INFO, "%lu apps connect indicated.", static_cast<unsigned long>(offered));
  // Nobody will answer, so the driver does so, and the record must go back at once.
  if (!offered) {
    SendLocalMessage(capi::kConnect, capi::kResp, nullptr, 1, Get16(m + 2), Get16(m + 6), address, capi::kRejectIgnore);
    FreePlci(r);
  }
}

// CONNECT_CONF: the application that asked gets the new PLCI.
bool HandleConnectConfirmation(UCHAR* m, ULONG size, AppSlot** slotOut) {
  LogLine(DBG_INFO, "Handle Connect Confirmation.");
  // The map entry is only read here; HandlePLCI frees it later through UnmapConfirmation.
  AppSlot* slot = MapOwner(Get16(m + 6));
  if (!InUse(slot)) {
    LogLine(DBG_ERROR, "ERROR: Unknown Application.");
    return false;
  }
  *slotOut = slot;
  // A refused or truncated confirmation brings no connection. It is still delivered, so that the
  // application learns of the refusal.
  if (U16At(m, size, 12, 1) != 0) return true;
  PlciRecord* r = AllocatePlci(MsgAddress(m));
  if (!r) {
    // The application must not wait for ever: it is told, and the call goes.
    LogLine(DBG_ERROR, "ERROR: No free PLCI slot available.");
    // The connection is cleared at the controller, and the success in the message is overwritten
    // in place, so the application reads kInfoNoPlci.
    SendLocalMessage(capi::kDisconnect, capi::kReq, nullptr, 1, 0, 0, MsgAddress(m), 0);
    Put16(m + 12, capi::kInfoNoPlci);
    return true;
  }
  ConnectAppToPlci(slot, r);
  return true;
}

// Returns true with *slotOut set when the confirmation is for an application, false when it ends
// here. Layout: Info at octet 12, selector at 14, function at 17, the supplementary service's own
// result at 20.
bool HandleFacilityConfirmation(UCHAR* m, ULONG size, AppSlot** slotOut) {
  LogLine(DBG_INFO, "Handle Facility Confirmation.");
  USHORT selector = U16At(m, size, 14);
  USHORT function = U16At(m, size, 17);
  // The supplementary-service listen is the driver's own (applications' are answered here).
  if (selector == capi::kFacilitySupplementary && function == 1) return false;
  int entry = -1;
  AppSlot* slot = MapOwner(Get16(m + 6), &entry);
  if (!InUse(slot)) {
    LogLine(DBG_ERROR, "ERROR: Unknown Application.");
    return false;
  }
  if (slot == DriverSlot()) return false;  // the driver's own listen
  *slotOut = slot;
  if (selector != capi::kFacilitySupplementary) return true;
  USHORT info = U16At(m, size, 12, 1);
  USHORT ssInfo = U16At(m, size, 20, 1);
  // Function 5 creates a connection as CONNECT_REQ does: on success the new PLCI needs a record
  // tied to the application. Both results must be 0 for that.
  if (function == 5) {
    if (info == 0 && ssInfo == 0) {
      PlciRecord* r = AllocatePlci(MsgAddress(m));
      if (!r) {
        LogLine(DBG_ERROR, "ERROR: No free PLCI slot available.");
        return false;
      }
      ConnectAppToPlci(slot, r);
    }
    return true;
  }
  // After a success the handle entry stays, because the later indication refers to it;
  // HandleFacilityIndication redeems it then. After a failure no indication will come, and the
  // entry is freed below.
  if (IsHandleFunction(function) && info == 0 && ssInfo == 0) return true;
  // The request's facility handle is not needed any more.
  CapiDeviceExtension* x = Ext();
  // Facility entries remember the application's message number, while the message still carries
  // the driver's; the map entry translates between them.
  USHORT appNo = entry >= 0 ? x->Map[entry].AppNo : 0xFFFF;
  KIRQL irql;
  KeAcquireSpinLock(&x->MapLock, &irql);
  bool freed = false;
  for (ULONG i = 0; i < kFacilityHandles; ++i)
    if (x->Facility[i].Owner == slot && x->Facility[i].MessageNumber == appNo) {
      x->Facility[i] = FacilityHandle{};
      freed = true;
      break;
    }
  KeReleaseSpinLock(&x->MapLock, irql);
  if (!freed && IsHandleFunction(function))
    LogLine(DBG_WARNING, "WARNING: FacilityHandle not found to remove (ApplID: %d, MsgNo: %d)", slot->ApplID, appNo);
  return true;
}

bool InfoMaskPasses(ULONG mask, USHORT number) {
  // The two highest bits of the info number choose the group, the low octet the bit within it.
  // Number 0x0070 needs mask bit 0x80; 0x001E passes with either of 0x10 and 0x200. A number
  // without an assigned bit keeps 0 and passes to nobody.
  ULONG bits = 0;
  switch (number & 0xC000) {
    case 0x4000:
      bits = 0x40;
      break;
    case 0x8000: {
      UCHAR type = static_cast<UCHAR>(number);
      if (type == 0x01 || type == 0x02 || type == 0x03 || type == 0x0D) bits = 0x10;
      if (type == 0x45) bits = 0x200;
      break;
    }
    case 0:
      switch (number & 0xFF) {
        case 0x08: bits = 0x1; break;
        case 0x18: bits = 0x100; break;
        case 0x1C: bits = 0x20; break;
        case 0x1E: bits = 0x210; break;
        case 0x28: bits = 0x4; break;
        case 0x29: bits = 0x2; break;
        case 0x70: bits = 0x80; break;
        case 0x74:
        case 0x76: bits = 0x400; break;
        case 0x7E: bits = 0x8; break;
        default: break;
      }
      break;
    default:
      break;
  }
  return (mask & bits) != 0;
}

void HandleInfoIndication(UCHAR* m, ULONG size, PlciRecord* r) {
  // The driver answers the controller once and first, however many applications get a copy or none
  // at all.
  SendLocalMessage(capi::kInfo, capi::kResp, nullptr, 1, Get16(m + 2), Get16(m + 6), MsgAddress(m), 0);
  ULONG controller = MsgAddress(m) & 0x7F;
  if (controller < 1 || controller > kMaxControllers) {
    LogLine(DBG_ERROR, "ERROR: Info Indication: PLCI/Controller number $%08X invalid.", MsgAddress(m));
    return;
  }
  USHORT number = U16At(m, size, 12);
  auto give = [&](AppSlot* slot) {
    if (!InUse(slot) || !InfoMaskPasses(slot->Listen[controller - 1].InfoMask, number)) return;
    LogLine(DBG_INFO, "Info Indication with PLCI $%08X will be sent to app (id %d, idx %d).", MsgAddress(m),
            slot->ApplID, slot->Index);
    DeliverMessage(slot, m, size);
  };
  // The receivers depend on how far the call has come: the connected application alone, else those
  // the call is offered to, and without a record all registered ones. give then applies each
  // slot's info mask for the controller.
  if (r && r->Connected) {
    give(r->Connected);
  } else if (r) {
    for (USHORT i = 1; i < kSlotCount; ++i)
      if (r->Offered[i]) give(SlotAt(i));
  } else {
    for (USHORT i = 1; i < kSlotCount; ++i)
      if (SlotRegistered(SlotAt(i))) give(SlotAt(i));
  }
}

// True when the indication is to be delivered the ordinary way.
bool HandleFacilityIndication(UCHAR* m, ULONG size, PlciRecord* r) {
  // In an indication the selector is at octet 12, the parameter length at 14 and the function at
  // 15; a FACILITY_CONF has Info in front and so other offsets. Other selectors and short
  // parameters take the ordinary route.
  USHORT selector = U16At(m, size, 12);
  UCHAR paramLength = U8At(m, size, 14);
  if (selector != capi::kFacilitySupplementary || paramLength < 2 || size < 17) return true;
  USHORT function = Get16(m + 15);
  ULONG controller = MsgAddress(m) & 0x7F;
  // The supplementary-service listen is the driver's own, so it is sent anew for this controller
  // and no application hears of it.
  if (function == 1) {
    if (controller >= 1 && controller <= kMaxControllers) SendSupplementaryListen(static_cast<USHORT>(controller));
    return false;
  }
  SendLocalMessage(capi::kFacility, capi::kResp, nullptr, 1, Get16(m + 2), Get16(m + 6), MsgAddress(m), 0,
                   capi::kFacilitySupplementary, function);
  auto give = [&](AppSlot* slot) {
    if (!InUse(slot) || controller < 1 || controller > kMaxControllers) return;
    if (!NotificationPasses(slot->NotificationMask[controller - 1], function)) return;
    LogLine(DBG_INFO, "Facility Indication with PLCI $%08X will be sent to app (id %d, idx %d).", MsgAddress(m),
            slot->ApplID, slot->Index);
    DeliverMessage(slot, m, size);
  };
  if (r && r->Connected) {
    give(r->Connected);
    return false;
  }
  if (!r && IsHandleFunction(function) && size >= 24) {
    // The handle is the one HandleFacilityRequest made up: 0x00030005 stands for entry 5 and
    // ApplID 3. It is split again here to find the owner.
    ULONG handle = Get32(m + 20);
    ULONG index = handle & 0xFFFF;
    CapiDeviceExtension* x = Ext();
    AppSlot* owner = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&x->MapLock, &irql);
    // The index comes from the controller: it must name an entry of this
    // table that belongs to the application the handle's high half names.
    if (index < kFacilityHandles && x->Facility[index].Owner &&
        x->Facility[index].Owner->ApplID == static_cast<USHORT>(handle >> 16)) {
      owner = x->Facility[index].Owner;
      // The application's original handle goes back into the message, and the entry is freed: a
      // handle serves for one indication.
      Put32(m + 20, x->Facility[index].Handle);
      x->Facility[index] = FacilityHandle{};
    }
    KeReleaseSpinLock(&x->MapLock, irql);
    if (!owner) {
      LogLine(DBG_ERROR, "ERROR: FacilityHandle not found for original handle $%lx", static_cast<unsigned long>(handle));
      return false;
    }
    // Called after the lock is released; give still checks that the slot is in use.
    give(owner);
    return false;
  }
  if (controller < 1 || controller > kMaxControllers) {
    LogLine(DBG_ERROR, "ERROR: Facility Indication: PLCI/Controller number $%08X invalid.", MsgAddress(m));
    return false;
  }
  for (USHORT i = 1; i < kSlotCount; ++i)
    if (SlotRegistered(SlotAt(i))) give(SlotAt(i));
  return false;
}

// Hands manufacturer messages to the applications that asked for status messages on this
// controller: with a record to the connected one alone, without one to all registered slots that
// asked.
void HandleManufacturerIndication(UCHAR* m, ULONG size, PlciRecord* r) {
  UCHAR function = U8At(m, size, 17);
  ULONG controller = MsgAddress(m) & 0x7F;
  LogLine(DBG_INFO, "HandleManufacturerIndication: pPlci: $%08X Contr: $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(r)), controller);
  // The driver answers for the applications, except for functions 0x80 and 0xB0, which get no
  // response.
  if (function != 0x80 && function != 0xB0)
    SendLocalMessage(capi::kManufacturer, capi::kResp, nullptr, 1, Get16(m + 2), Get16(m + 6), MsgAddress(m), 0);
  if (controller < 1 || controller > kMaxControllers) return;
  if (r) {
    AppSlot* slot = r->Connected;
    if (InUse(slot) && slot->StatusMessages[controller - 1]) {
      LogLine(DBG_INFO, "Manufacturer Indication with PLCI $%08X will be sent to app (id %d, idx %d).", MsgAddress(m),
              slot->ApplID, slot->Index);
      DeliverMessage(slot, m, size);
    }
    return;
  }
  for (USHORT i = 1; i < kSlotCount; ++i) {
    AppSlot* slot = SlotAt(i);
    if (!SlotRegistered(slot) || !slot->StatusMessages[controller - 1]) continue;
    LogLine(DBG_INFO, "Manufacturer Indication with Controller $%08X (without PLCI) will be sent to app (id %d, idx %d).",
            controller, slot->ApplID, slot->Index);
    DeliverMessage(slot, m, size);
  }
}

// Settles the end of a call. With *deliver true the connected application gets the indication and
// is to answer it; otherwise the driver answers the controller itself.
void HandleDisconnectIndication(UCHAR* m, ULONG size, PlciRecord* r, bool* deliver, AppSlot** slotOut) {
  *deliver = false;
  if (!r) {
    LogLine(DBG_ERROR, "ERROR: Disconnect Indication: Unknown PLCI.");
    DriverDisconnectResp(m);
    return;
  }
  AppSlot* slot = r->Connected;
  if (SlotRegistered(slot)) {
    LogLine(DBG_INFO, "pPlci->app_state = $%08X, eConnectMask = $%08X, & = $%08X.", r->AppState, APP_CONNECT_MASK,
            r->AppState & APP_CONNECT_MASK);
    // The indication is passed on only while the application's state still shows a connection.
    if (r->AppState & APP_CONNECT_MASK) {
      // Data held back for the window must reach the application before the indication that ends
      // the call.
      FlushHeldToApplication(r);
      *deliver = true;
      *slotOut = slot;
      return;
    }
  } else {
    USHORT reason = U16At(m, size, 12);
    // Nobody has the call, but several applications may have been offered it. Each gets a
    // DISCONNECT_IND of its own with the controller's reason, and the arbitration counters start
    // again from zero.
    for (USHORT i = 1; i < kSlotCount; ++i) {
      if (!r->Offered[i]) continue;
      r->Offered[i] = 0;
      SendLocalMessage(capi::kDisconnect, capi::kInd, SlotAt(i), 1, SlotAt(i)->ApplID, 0, r->Plci, reason);
    }
    r->Flags &= ~PLCI_CONNECT_INDICATED;
    r->NoConindSessions = r->NoAnsweredSessions = r->NoIgnoreSessions = r->NoRejectSessions = 0;
  }
  DriverDisconnectResp(m);
}

// Decides whether the message goes to an application, and to which.
bool RoutePlciMessage(UCHAR* m, ULONG size, PlciRecord** recordOut, AppSlot** slotOut) {
  // False means that the message is finished here. True with *slotOut still null leaves the search
  // for the application to DetermineAppContext.
  USHORT command = MsgCommand(m);
  PlciRecord* r = FindPlci(MsgAddress(m));
  *recordOut = r;
  *slotOut = nullptr;
  switch (command) {
    case capi::kConnectInd:
      HandleConnectIndication(m, size);
      return false;
    case capi::kConnectConf:
      return HandleConnectConfirmation(m, size, slotOut);
    case capi::kDisconnectConf:
      if (!r) {
        LogLine(DBG_ERROR, "ERROR: Disconnect confirmation: Unknown PLCI.");
        return false;
      }
      if (InUse(r->Connected) && (r->AppState & APP_CONNECTED)) {
        *slotOut = r->Connected;
        return true;
      }
      return false;
    case capi::kFacilityConf:
      return HandleFacilityConfirmation(m, size, slotOut);
    case capi::kDisconnectInd: {
      bool deliver;
      HandleDisconnectIndication(m, size, r, &deliver, slotOut);
      return deliver;
    }
    case capi::kInfoInd:
      HandleInfoIndication(m, size, r);
      return false;
    case capi::kFacilityInd:
      // True here means another selector; such an indication goes to the connected application
      // through the common part below.
      if (!HandleFacilityIndication(m, size, r)) return false;
      break;
    case capi::kDisconnectB3Ind:
      if (!r) {
        LogLine(DBG_ERROR, "ERROR: Disconnect B3 Indication: Unknown PLCI.");
        return false;
      }
      // Held data go first, as before a DISCONNECT_IND. If no application has the connection, the
      // driver answers, so that the controller is not left waiting.
      if (SlotRegistered(r->Connected) && r->Connected != DriverSlot() && (r->AppState & APP_CONNECTED)) {
        FlushHeldToApplication(r);
        *slotOut = r->Connected;
        return true;
      }
      SendLocalMessage(capi::kDisconnectB3, capi::kResp, nullptr, 1, Get16(m + 2), Get16(m + 6), MsgAddress(m), 0);
      return false;
    case capi::kManufacturerInd: {
      UCHAR function = U8At(m, size, 17);
      UCHAR specific = U8At(m, size, 16);
      ULONG controller = MsgAddress(m) & 0x7F;
      if (specific > 4 && function == 0x80) {
        // The controller field comes from the card: only controllers 1-16 have a record.
        if (controller >= 1 && controller <= kMaxControllers && size >= 26) {
          InterlockedExchange(&Ext()->Controllers[controller - 1].All, Get16(m + 22));
          InterlockedExchange(&Ext()->Controllers[controller - 1].Used, Get16(m + 24));
        }
        HandleManufacturerIndication(m, size, nullptr);
      } else if (function == 1 || function == 7 || function == 42) {
        HandleManufacturerIndication(m, size, r);
      } else {
        HandleManufacturerIndication(m, size, FindPlci(U32At(m, size, 18)));
      }
      return false;
    }
    default:
      break;
  }
  if (r) {
    if (InUse(r->Connected)) {
      *slotOut = r->Connected;
      return true;
    }
    // A record without an application can still get the confirmation of an earlier request; the
    // message number then leads to the sender.
    if (MsgSub(m) == capi::kConf) {
      *slotOut = MapOwner(Get16(m + 6));
      return *slotOut != nullptr;
    }
    LogLine(DBG_ERROR, "ERROR: Handle PLCI #%08X (idx %d): No application connected.", MsgAddress(m), r->Index);
    if (command == capi::kDataB3Ind)  // the controller waits for the answer
      SendLocalMessage(capi::kDataB3, capi::kResp, nullptr, 1, 0, Get16(m + 6), MsgAddress(m), 0, U16At(m, size, 18));
    return false;
  }
  *slotOut = DetermineAppContext(m, size);
  return true;
}

}  // namespace

// ---- the DPC ----

VOID HandlePLCI(PKDPC, PVOID, PVOID, PVOID) {
  CapiGlobals& g = Globals();
  InterlockedExchange(&g.DpcRunning, 1);
  // The lock lets one DPC at a time empty the queue, so messages are routed in the order
  // TakeIncoming gives them. The loop runs until the queue is empty.
  KeAcquireSpinLockAtDpcLevel(&g.DpcLock);
  UCHAR* data;
  ULONG size;
  void* block;
  while (TakeIncoming(&data, &size, &block)) {
    // The message starts four octets into its block, which is why size - 4 is the bound from here
    // on.
    UCHAR* m = data + 4;
    ULONG length = Get16(m);
    // The length field comes from the card: it must lie inside the block.
    if (length < 8 || length > size - 4) {
      LogLine(DBG_ERROR, "ERROR: Incoming message length %lu does not fit its %lu octets.",
              static_cast<unsigned long>(length), static_cast<unsigned long>(size - 4));
      FreeIncoming(block);
      continue;
    }
    // The data of a DATA_B3_IND stand behind the octets its length field counts. Routing and
    // delivery therefore use this total and not length.
    ULONG total = MessageTotal(m, size - 4);
    TraceDriverSide(m, total, "N-->C: ");
    LogLine(DBG_INFO, "Enter HandlePLCI");
    PlciRecord* r = nullptr;
    AppSlot* slot = nullptr;
    bool deliver = RoutePlciMessage(m, total, &r, &slot);
    LogLine(DBG_INFO, "HandlePLCI left (%d)", deliver ? 1 : 0);
    bool confirmation = MsgSub(m) == capi::kConf;
    if (deliver) {
      if (!slot) slot = DetermineAppContext(m, total);
      if (!slot) {
        LogLine(DBG_ERROR, "ERROR: Msg no. %d: Unknown application.", Get16(m + 6));
      } else if (!InUse(slot)) {
        LogLine(DBG_ERROR, "ERROR: Unknown application for incoming message.");
      } else if (!SlotRegistered(slot) && slot != DriverSlot()) {
        LogLine(DBG_ERROR, "ERROR: Application (id %d, idx %d) not CAPI registered.", slot->ApplID, slot->Index);
      } else {
        LogLine(DBG_INFO, "App (id %d, idx %d).", slot->ApplID, slot->Index);
        // The state is brought up to date before the delivery, so an answer the application gives
        // at once already meets it.
        UpdateAppState(slot, m, total);
        if (confirmation) {
          USHORT driverNo = Get16(m + 6);
          if (!UnmapConfirmation(m))
            LogLine(DBG_ERROR, "ERROR: Message no %d unknown.", driverNo);
          else
            LogLine(DBG_INFO, "CAPI message (mapping appl id %d -> %d).", driverNo, Get16(m + 6));
          // The entry is freed, and the number in the message is now the application's. A second
          // UnmapConfirmation below would take it for a driver's number and could free another
          // request's entry.
          confirmation = false;
        }
        // Confirmations of the driver's own requests end here: their entry is freed and nothing is
        // queued.
        if (slot != DriverSlot()) {
          // A bundle's channel has the bundle's window instead of its own.
          PlciRecord* held = MsgCommand(m) == capi::kDataB3Ind && !Ch4OwnsChannel(slot, MsgAddress(m))
                                 ? HeldPlci(slot, MsgAddress(m))
                                 : nullptr;
          // DATA_B3_IND of a connection the slot holds go through the window; other messages are
          // queued directly. If a data indication cannot be queued, the driver answers it for the
          // application.
          if (held)
            DeliverDataB3Ind(slot, held, m, total);
          else if (!DeliverMessage(slot, m, total) && MsgCommand(m) == capi::kDataB3Ind)
            SendLocalMessage(capi::kDataB3, capi::kResp, nullptr, 1, 0, Get16(m + 6), MsgAddress(m), 0,
                             U16At(m, total, 18));
        }
      }
    }
    // A confirmation that reached nobody still frees its map entry.
    if (confirmation) UnmapConfirmation(m);
    FreeIncoming(block);
  }
  LogLine(DBG_INFO, "leave DPC");
  KeReleaseSpinLockFromDpcLevel(&g.DpcLock);
  InterlockedExchange(&g.DpcRunning, 0);
}

// ---- PLCI records ----

void InitPlciRecord(PlciRecord* r, USHORT index) {
  // Brings a record to its free state, both at start-up and from FreePlci. IndHeld must be empty
  // by then, because resetting the list head would lose the blocks still linked to it.
  KeInitializeSpinLock(&r->Lock);
  r->Flags = 0;
  r->AppState = 0;
  r->Plci = 0;
  r->Connected = nullptr;
  r->ConnectIndex = 0xFFFF;
  r->Index = index;
  std::memset(r->Offered, 0, sizeof r->Offered);
  r->NoConindSessions = r->NoIgnoreSessions = r->NoRejectSessions = r->NoAnsweredSessions = 0;
  r->LastReject = 0;
  r->IndOutstanding = r->IndHeldCount = 0;
  InitializeListHead(&r->IndHeld);
  r->SplitHandle = 0;
  r->SplitActive = FALSE;
}

PlciRecord* FindPlci(ULONG plci) {
  // An address without PLCI bits names a controller, and a controller has no record. Such messages
  // are told apart by this null.
  if (!(plci & 0xFF00)) return nullptr;
  CapiDeviceExtension* x = Ext();
  for (PlciRecord& r : x->Plci)
    if ((r.Flags & PLCI_IN_USE) && PlciKey(r.Plci) == PlciKey(plci)) return &r;
  return nullptr;
}

// Takes the first free record, or returns null when all are in use. The flag and the key are set
// under the lock, so two callers cannot get the same record.
PlciRecord* AllocatePlci(ULONG plci) {
  CapiDeviceExtension* x = Ext();
  KIRQL irql;
  KeAcquireSpinLock(&x->PlciAllocLock, &irql);
  PlciRecord* found = nullptr;
  for (PlciRecord& r : x->Plci)
    if (!(r.Flags & PLCI_IN_USE)) {
      found = &r;
      r.Flags = PLCI_IN_USE;
      r.Plci = PlciKey(plci);
      break;
    }
  KeReleaseSpinLock(&x->PlciAllocLock, irql);
  if (found) LogLine(DBG_INFO, " PLCI slot %d for PLCI #%08X allocated.", found->Index, found->Plci);
  return found;
}

// The order matters: first the application's link is cut, then held blocks are freed, and only
// then is the record wiped. Wiped first, it would leave the slot's Connections pointing to a free
// record and the held blocks lost.
void FreePlci(PlciRecord* r) {
  CapiDeviceExtension* x = Ext();
  if (r->Connected) DisconnectAppFromPlci(r->Connected, r);
  DropHeld(r);
  KIRQL irql;
  KeAcquireSpinLock(&x->PlciAllocLock, &irql);
  LogLine(DBG_INFO, "Free PLCI slot %d.", r->Index);
  InitPlciRecord(r, r->Index);
  KeReleaseSpinLock(&x->PlciAllocLock, irql);
}

// Links both sides: the slot's table points to the record, and the record keeps the slot and its
// place in the table. With the table full nothing is linked, and just the log tells of it.
void ConnectAppToPlci(AppSlot* slot, PlciRecord* r) {
  for (ULONG i = 0; i < kConnectionsPerSlot; ++i)
    if (!slot->Connections[i]) {
      slot->Connections[i] = r;
      r->Connected = slot;
      r->ConnectIndex = static_cast<USHORT>(i);
      LogLine(DBG_INFO, "Connect application (id %d, idx %d) to PLCI #%08X (idx %d) - connect idx %lu.", slot->ApplID,
              slot->Index, r->Plci, r->Index, static_cast<unsigned long>(i));
      return;
    }
  LogLine(DBG_ERROR,
          "ERROR: No free PLCI slot in application available. Can't connect app (id %d, idx %d) to PLCI #%08X.",
          slot->ApplID, slot->Index, r->Plci);
}

void DisconnectAppFromPlci(AppSlot* slot, PlciRecord* r) {
  LogLine(DBG_INFO, "Disconnect application (id %d) from PLCI #%08X.", slot->ApplID, r->Plci);
  // ConnectIndex is checked against the table before use, since 0xFFFF means not connected. The
  // sweep after it removes any further reference to the record.
  if (r->ConnectIndex < kConnectionsPerSlot && slot->Connections[r->ConnectIndex] == r)
    slot->Connections[r->ConnectIndex] = nullptr;
  for (auto& c : slot->Connections)
    if (c == r) c = nullptr;
  r->Connected = nullptr;
  r->ConnectIndex = 0xFFFF;
  // Clears the connection bits of the state, so that a later DISCONNECT_IND is not taken for this
  // application's.
  r->AppState &= ~APP_CONNECT_MASK;
  DropHeld(r);
}

// True while the slot may still answer the call: the record is in its offering phase and the slot
// is marked in it.
bool SlotOffered(const AppSlot* slot, ULONG address) {
  PlciRecord* r = FindPlci(address);
  return slot && r && (r->Flags & PLCI_CONNECT_INDICATED) && r->Offered[slot->Index];
}

// Takes a slot that goes away out of every call it was offered, so that no call waits for its
// answer.
void ForgetSlotInPlcis(AppSlot* slot) {
  CapiDeviceExtension* x = Ext();
  for (PlciRecord& r : x->Plci) {
    if (!(r.Flags & PLCI_IN_USE) || !r.Offered[slot->Index]) continue;
    KIRQL irql;
    KeAcquireSpinLock(&r.Lock, &irql);
    r.Offered[slot->Index] = 0;
    // If three applications were offered the call and two have refused, the count falls from 3 to
    // 2 and equals the answers given. The controller then gets the last refusal. If nobody has
    // answered and nobody is left, it gets kRejectIgnore.
    if (r.NoConindSessions) --r.NoConindSessions;
    // Everyone left has answered and nobody took the call: the controller
    // gets the answer the applications' answers were waiting for.
    bool answer = (r.Flags & PLCI_CONNECT_INDICATED) && !r.Connected &&
                  (r.NoConindSessions == 0 || r.NoConindSessions == r.NoAnsweredSessions);
    // PLCI and reject value are copied under the lock, because the answer is sent after it is
    // released. HandleConnectResponse takes the same lock, and a spin lock cannot be taken twice
    // by its holder.
    ULONG plci = r.Plci;
    USHORT reject = r.NoAnsweredSessions && r.LastReject ? r.LastReject : capi::kRejectIgnore;
    if (answer) {
      r.Flags &= ~PLCI_CONNECT_INDICATED;
      r.NoConindSessions = r.NoAnsweredSessions = r.NoIgnoreSessions = r.NoRejectSessions = 0;
    }
    KeReleaseSpinLock(&r.Lock, irql);
    if (answer) {
      LogLine(DBG_INFO, "Application (id %d, idx %d) deleted from Connect Indication list of PLCI #%08X.", slot->ApplID,
              slot->Index, plci);
      SendLocalMessage(capi::kConnect, capi::kResp, nullptr, 1, 0, 0, plci, reject);
    }
  }
}

// ---- down-path handlers ----

bool HandleConnectResponse(AppSlot* a, UCHAR* m, ULONG size) {
  // Decides what one application's answer means for the call. The return value tells whether this
  // message itself goes to the controller; the DISCONNECT_IND to those who do not get the call are
  // sent from here.
  if (!InUse(a)) {
    LogLine(DBG_ERROR, "ERROR: Connect Response from invalid application.");
    return false;
  }
  PlciRecord* r = FindPlci(MsgAddress(m));
  if (!r) {
    LogLine(DBG_ERROR, "ERROR: PLCI $%08X invalid.", MsgAddress(m));
    return false;
  }
  USHORT reject = U16At(m, size, 12);
  bool driver = a == DriverSlot();
  KIRQL irql;
  KeAcquireSpinLock(&r->Lock, &irql);
  bool offered = r->Offered[a->Index] != 0;
  bool correct = !driver && offered;
  LogLine(DBG_INFO, "Is app (idx %d) correct application? %s.", a->Index, YesNo(correct));
  if (!correct && !driver) {
    // An application the call was not offered to changes nothing.
    KeReleaseSpinLock(&r->Lock, irql);
    LogLine(DBG_ERROR, "ERROR: Application has not been indicated for connection.");
    return false;
  }
  bool getsCall = false;
  if (correct) {
    ++r->NoAnsweredSessions;
    // The first answer with reject 0 wins; a later acceptance finds r->Connected set and loses.
    getsCall = !r->Connected && reject == 0;
  }
  LogLine(DBG_INFO, " bo_app_gets_call = %s (reject = $%04X).", YesNo(getsCall), reject);
  bool connectedToOther = r->Connected && r->Connected != a;
  bool connected = getsCall || r->Connected;
  LogLine(DBG_INFO, " is_plci_connected = %s.", YesNo(connected));
  // A call offered to one application is settled by its answer; otherwise as many must have
  // answered as were offered it.
  bool allResponded = r->NoConindSessions == 1 || r->NoConindSessions == r->NoAnsweredSessions;
  LogLine(DBG_INFO, " is_all_responded = %s (no_conind_sessions %d, no_reject_sessions %d, no_ignore_sessions %d).",
          YesNo(allResponded), r->NoConindSessions, r->NoRejectSessions, r->NoIgnoreSessions);
  // Only an application the call was offered to may answer it.
  bool passOn = driver || (correct && (r->NoConindSessions == 1 || getsCall || (allResponded && !connected)));
  LogLine(DBG_INFO, " bo_pass_on = %s.", YesNo(passOn));
  // Example with two applications: the first refuses, so one of two has answered; its message is
  // held back and it gets a DISCONNECT_IND. When the second refuses, all have answered, nobody has
  // the call, and this second message goes to the controller.
  bool disconnectApp = !driver && offered &&
                       (reject != 0 || connectedToOther || (!getsCall && r->NoConindSessions >= 2 && allResponded));
  LogLine(DBG_INFO, " bo_disconnect_app = %s.", YesNo(disconnectApp));
  USHORT reason = connected ? capi::kReasonAnotherApplication : capi::kReasonNoCause;
  if (correct) {
    if (getsCall)
      ConnectAppToPlci(a, r);
    else if (reject == capi::kRejectIgnore)
      ++r->NoIgnoreSessions;
    else
      ++r->NoRejectSessions;
    // Kept for ForgetSlotInPlcis, which may have to answer in place of an application that goes
    // away. A late acceptance counts as kRejectIgnore.
    if (!getsCall) r->LastReject = reject ? reject : capi::kRejectIgnore;
  }
  UCHAR others[kOfferedSetSize] = {};
  bool othersGo = connected || allResponded;
  if (disconnectApp) r->Offered[a->Index] = 0;
  // The offers are copied and cleared under the lock and the messages sent after it, so nobody is
  // told twice and no message is sent with the lock held.
  if (othersGo) std::memcpy(others, r->Offered, sizeof others);
  if (allResponded) {
    r->Flags &= ~PLCI_CONNECT_INDICATED;
    r->NoConindSessions = r->NoAnsweredSessions = r->NoIgnoreSessions = r->NoRejectSessions = 0;
  }
  if (othersGo) std::memset(r->Offered, 0, sizeof r->Offered);
  KeReleaseSpinLock(&r->Lock, irql);
  if (disconnectApp) {
    LogLine(DBG_INFO, "Send Disconnect Indication to app (id %d, idx %d).", a->ApplID, a->Index);
    SendLocalMessage(capi::kDisconnect, capi::kInd, a, 1, a->ApplID, 0, r->Plci, reason);
  }
  // For an application this cannot hold, since an acceptance always leaves the call connected. It
  // concerns the driver's own answer, which must not accept a call nobody has.
  if (passOn && allResponded && !connected && reject == 0 && size >= 14) Put16(m + 12, capi::kRejectIgnore);
  if (othersGo) {
    for (USHORT i = 1; i < kSlotCount; ++i) {
      // The answering application is left out; whether it gets a DISCONNECT_IND was decided above.
      if (!others[i] || i == a->Index) continue;
      AppSlot* slot = SlotAt(i);
      LogLine(DBG_INFO, "Disconnect Indication sent to app (id %d, idx %d).", slot->ApplID, slot->Index);
      SendLocalMessage(capi::kDisconnect, capi::kInd, slot, 1, slot->ApplID, 0, r->Plci, reason);
    }
  }
  return passOn;
}

// Returns true when the response belongs to the controller. That is so for the driver and for the
// connected application, and both free the record.
bool HandleDisconnectResponse(AppSlot* slot, const UCHAR* m, ULONG) {
  PlciRecord* r = FindPlci(MsgAddress(m));
  if (!r) {
    LogLine(DBG_INFO, "HandleDisconnectResponse: PLCI not found");
    return false;
  }
  if (slot == DriverSlot()) {
    LogLine(DBG_INFO, "App is driver.");
    FreePlci(r);
    return true;
  }
  if (r->Connected == slot) {
    LogLine(DBG_INFO, "App is connected to this PLCI.");
    FreePlci(r);
    return true;
  }
  LogLine(DBG_INFO, "App is not connected to this PLCI. (%d remaining sessions)", r->NoConindSessions);
  if (!(r->Flags & PLCI_CONNECT_INDICATED)) {
    LogLine(DBG_WARNING, "WARNING: Disconnect Response from app (id %d), but PLCI state is not ConnectIndicated.",
            slot->ApplID);
    return false;
  }
  // An application told of the end through HandleConnectResponse is no longer marked; its response
  // ends here.
  if (!r->Offered[slot->Index]) return false;
  LogLine(DBG_INFO, "Disconnect Connect indicated app (idx %d, id %d) from PLCI #%08X.", slot->Index, slot->ApplID,
          r->Plci);
  r->Offered[slot->Index] = 0;
  LogLine(DBG_INFO, "Application (id %d, idx %d) deleted from Connect Indication list of PLCI #%08X.", slot->ApplID,
          slot->Index, r->Plci);
  if (r->NoConindSessions) --r->NoConindSessions;
  // The slot leaves both counters, so that the comparison of offers and answers still holds for
  // those who remain.
  if (r->NoAnsweredSessions) --r->NoAnsweredSessions;
  bool anyOffered = false;
  for (USHORT i = 1; i < kSlotCount; ++i) anyOffered = anyOffered || r->Offered[i];
  // The last one to leave frees the record, unless an application has the call.
  if (!anyOffered && !r->Connected) FreePlci(r);
  // The controller must not see this response: its sender did not have the connection.
  return false;
}

bool HandleFacilityRequest(AppSlot* slot, UCHAR* m, ULONG size) {
  LogLine(DBG_INFO, "HandleFacilityRequest ().");
  USHORT selector = U16At(m, size, 12);
  if (selector != capi::kFacilitySupplementary || size < 17) return true;
  UCHAR paramLength = m[14];
  USHORT function = Get16(m + 15);
  // The listen for notifications is answered here and does not reach the controller. The inner
  // structure at octet 17 must hold at least the four octets of the mask at 18, which ends at 22.
  if (function == 1 && paramLength > 6 && U8At(m, size, 17) > 3 && size >= 22) {
    ULONG controller = MsgAddress(m) & 0x7F;
    USHORT info = capi::kInfoSuccess;
    if (controller >= 1 && controller <= kMaxControllers) {
      slot->NotificationMask[controller - 1] = Get32(m + 18);
      LogLine(DBG_INFO, "Set notification_masks. $%lx", static_cast<unsigned long>(Get32(m + 18)));
    } else {
      info = capi::kInfoIllegalIdentifier;
    }
    UCHAR conf[32];
    // The confirmation has the nested form of a real one: Info, selector, then a structure with
    // function 1 and an inner structure with its result 0. OpenStruct and CloseStruct have to
    // pair, inner before outer.
    capi::MessageWriter w(conf, sizeof conf);
    w.Begin(slot->ApplID, capi::kFacility, capi::kConf, Get16(m + 6)).U32(MsgAddress(m)).U16(info);
    w.U16(capi::kFacilitySupplementary);
    std::size_t outer = w.OpenStruct();
    w.U16(1);
    std::size_t inner = w.OpenStruct();
    w.U16(0);
    w.CloseStruct(inner).CloseStruct(outer);
    std::size_t n = w.Finish();
    if (n) DeliverMessage(slot, conf, static_cast<ULONG>(n));
    return false;
  }
  if (IsHandleFunction(function) && size >= 22) {
    // The controller gets a handle of the driver's instead of the application's, since two
    // applications may choose the same value. Entry 5 of ApplID 3 gives 0x00030005. With no entry
    // free the request goes on with handle 0.
    int index = AllocateFacilityHandle(slot, Get32(m + 18), Get16(m + 6));
    ULONG handle = 0;
    if (index < 0)
      LogLine(DBG_ERROR, "ERROR: No free FacilityHandle available for ApplID: %d", slot->ApplID);
    else
      handle = (static_cast<ULONG>(slot->ApplID) << 16) | static_cast<ULONG>(index);
    Put32(m + 18, handle);
  }
  return true;
}

void HandleManufacturerRequest(AppSlot* slot, const UCHAR* m, ULONG size) {
  // Anything but a request with the expected manufacturer identifier and a parameter that is not
  // empty is ignored here. The function is octet 17, so 18 octets are the least.
  if (size < 18 || Get32(m + 12) != zelv::kCapiManufacturerId || m[16] == 0) return;
  ULONG controller = MsgAddress(m) & 0x7F;
  if (controller < 1 || controller > kMaxControllers) return;
  UCHAR function = m[17];
  if (function == 3) {
    LogLine(DBG_INFO, "Turning Status MSG on for Controller $%08X", controller);
    slot->StatusMessages[controller - 1] = 1;
    // The application gets the current counts at once and need not wait for the next report from
    // the card. The message is built by hand in the form of the card's own.
    UCHAR ind[26] = {};
    Put16(ind, sizeof ind);
    Put16(ind + 2, slot->ApplID);
    ind[4] = capi::kManufacturer;
    ind[5] = capi::kInd;
    Put16(ind + 6, NextMessageNumber(true));
    Put32(ind + 8, controller);
    Put32(ind + 12, zelv::kCapiManufacturerId);
    // 9 is the length of the parameter from octet 17 to 25: one of function, four of controller
    // and two for each count.
    ind[16] = 9;
    ind[17] = 0x80;
    Put32(ind + 18, controller);
    Put16(ind + 22, static_cast<USHORT>(Ext()->Controllers[controller - 1].All));
    Put16(ind + 24, static_cast<USHORT>(Ext()->Controllers[controller - 1].Used));
    DeliverMessage(slot, ind, sizeof ind);
  } else if (function == 4) {
    LogLine(DBG_INFO, "Turning Status MSG off for Controller $%08X", controller);
    slot->StatusMessages[controller - 1] = 0;
  }
}

// Takes the application's answer into the window. The result says whether the controller is to see
// it; without a held record of this slot it passes unchanged.
bool HandleDataB3Response(AppSlot* slot, const UCHAR* m, ULONG size) {
  PlciRecord* r = HeldPlci(slot, MsgAddress(m));
  if (!r) return true;
  USHORT handle = U16At(m, size, 12);
  KIRQL irql;
  KeAcquireSpinLock(&r->Lock, &irql);
  // Each answer frees one place, whether it was for a whole block or a piece.
  if (r->IndOutstanding) --r->IndOutstanding;
  bool forward = true;
  // The handle is compared because an answer to an earlier block may come while this one is being
  // split. Of three pieces the first two answers end here; the third finds SplitActive cleared and
  // goes to the controller, which thus gets one answer for its one block.
  if (r->SplitActive && handle == r->SplitHandle && !IsListEmpty(&r->IndHeld)) {
    // The answer to a piece: the next piece follows, the controller waits
    // for the answer to the last one.
    forward = false;
    r->SplitActive = FALSE;
    auto* q = CONTAINING_RECORD(r->IndHeld.Flink, QueueBlock, Link);
    if (DeliverPiece(slot, r, q, true)) {
      RemoveEntryList(&q->Link);
      --r->IndHeldCount;
      FreeQueueBlock(q);
    }
  }
  // The place just freed may let the next held block out.
  PumpHeld(slot, r);
  KeReleaseSpinLock(&r->Lock, irql);
  return forward;
}

// Follows the messages in both directions and keeps the connection's state as the application
// should see it. Messages without a record held by this slot change nothing, except LISTEN_CONF,
// which concerns the slot itself.
void UpdateAppState(AppSlot* slot, const UCHAR* m, ULONG size) {
  if (!slot) return;
  USHORT command = MsgCommand(m);
  if (command == capi::kListenConf) {
    ULONG controller = MsgAddress(m) & 0x7F;
    // A missing Info counts as a refusal; the listening state then stays as it was.
    if (U16At(m, size, 12, 1) != 0) return;
    bool listening = controller >= 1 && controller <= kMaxControllers && slot->Listen[controller - 1].CipMask;
    if (listening) {
      slot->State |= SLOT_LISTENING;
      LogLine(DBG_INFO, "Set app state Listening (#%08X ... #%08X).", SLOT_LISTENING, slot->State);
    } else {
      slot->State &= ~SLOT_LISTENING;
      LogLine(DBG_INFO, "Set app state Not Listening (#%08X ... #%08X).", SLOT_LISTENING, slot->State);
    }
    return;
  }
  PlciRecord* r = HeldPlci(slot, MsgAddress(m));
  if (!r) return;
  ULONG& st = r->AppState;
  const char* name = nullptr;
  ULONG bit = 0;
  auto set = [&](ULONG add, ULONG remove, const char* what) {
    // Bits are removed first and added after, so a bit named in both, such as APP_DISCONNECTING_B3
    // below, ends up set.
    st = (st & ~remove) | add;
    name = what;
    bit = add ? add : remove;
  };
  // A confirmation has Info in front of the selector, which moves the selector from 12 to 14 and
  // the function from 15 to 17.
  USHORT selector = U16At(m, size, command == capi::kFacilityConf ? 14 : 12);
  USHORT function = U16At(m, size, command == capi::kFacilityConf ? 17 : 15);
  switch (command) {
    case capi::kConnectReq:
    case capi::kConnectInd:
      set(APP_CONNECTING, 0, "Connecting");
      break;
    case capi::kDisconnectReq:
      set(APP_DISCONNECTING, APP_CONNECTING | APP_DISCONNECTING_B3, "Disconnecting");
      break;
    case capi::kFacilityReq:
      // Function 5 sets up a connection by way of the supplementary services, so its request,
      // confirmation and indication change the state as the CONNECT messages do.
      if (selector == capi::kFacilitySupplementary && function == 5) set(APP_CONNECTING, 0, "Connecting");
      break;
    case capi::kConnectB3Req:
    case capi::kConnectB3Ind:
      set(APP_CONNECTING_B3 | APP_CONNECTED, 0, "Connecting B3");
      break;
    case capi::kDisconnectB3Req:
    case capi::kDisconnectB3Ind:
      set(APP_DISCONNECTING_B3, APP_CONNECTING | APP_DISCONNECTING_B3, "Disconnecting B3");
      break;
    case capi::kConnectConf:
      // A failed or truncated confirmation clears all connection bits, so that no later disconnect
      // is delivered for this attempt.
      if (U16At(m, size, 12, 1) != 0)
        set(0, APP_CONNECT_MASK, "Not ConnectMask");
      else
        set(APP_CONNECTING | APP_CONNECTED, 0, "Connected");
      break;
    case capi::kFacilityConf:
      if (selector == capi::kFacilitySupplementary && function == 5) {
        if (U16At(m, size, 12, 1) != 0)
          set(0, APP_CONNECT_MASK, "Not ConnectMask");
        else
          set(APP_CONNECTING | APP_CONNECTED, 0, "Connected");
      }
      break;
    case capi::kConnectActiveInd:
      set(APP_CONNECTED, APP_CONNECTING, "Connected");
      break;
    case capi::kDisconnectInd:
      set(APP_DISCONNECT_INDICATED, 0x80000 | 0x100000 | 0x200000 | 0x400000 | 0x800000 | 0x1000000 | 0x2000000,
          "Disconnect Indicated");
      break;
    case capi::kFacilityInd:
      if (selector == capi::kFacilitySupplementary && function == 5) set(APP_CONNECTED, APP_CONNECTING, "Connected");
      break;
    case capi::kConnectB3ActiveInd:
      set(APP_CONNECTED_B3, APP_CONNECTING_B3, "Connected B3");
      break;
    case capi::kConnectResp:
      // Reject 0 is the acceptance; with any other value the application gives up the connection
      // it was about to get.
      if (U16At(m, size, 12) != 0)
        set(0, APP_CONNECTING, "Not Connecting");
      else
        set(APP_CONNECTING | APP_CONNECTED, 0, "Connected");
      break;
    case capi::kDisconnectResp:
      set(0, APP_CONNECT_MASK, "Not ConnectMask");
      break;
    default:
      break;
  }
  if (name) LogLine(DBG_INFO, "Set app state %s (#%08X ... #%08X).", name, bit, st);
}

}  // namespace zelvcapi
