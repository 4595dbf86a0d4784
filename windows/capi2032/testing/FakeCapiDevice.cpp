/*
 * Emulates a CAPI driver with one controller, so that applications under test can call each other
 * without hardware. Opening the device claims a Slot and registering enables it. A written message
 * goes through Write to Handle, which updates the Call joining two slots and answers through
 * Deliver. Deliver queues the message on the receiving slot and completes a pended READ if there
 * is one. State is kept per emulated machine, with the FakeCapiControl through which tests inject
 * failures and read counts. InstallFakeCapiDevice comes first, as it stores the name that Entry
 * gives the device.
 */
#include "windows/capi2032/testing/FakeCapiDevice.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <span>
#include <string_view>

#include "platform/nt/EventLog.h"
#include "platform/nt/Ntddk.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvCapiIoctl.h"

namespace capi2032::testing {

namespace {

using namespace capi;

// Index 0 is never given to an application, so 128 are usable and slot 0 in an End means nobody is
// there.
constexpr int kSlots = 129;
constexpr std::uint8_t kController = 1;

// One open handle of the device, claimed by CREATE and freed by CLOSE. Registration comes and goes
// in between, hence two flags.
struct Slot {
  bool inUse = false;
  PFILE_OBJECT file = nullptr;
  // Chosen at CREATE, so a handle that releases and registers again keeps its ApplID.
  std::uint16_t applId = 0;
  bool registered = false;
  zelv::CapiRegisterParams params;
  std::uint32_t cipMask = 0;
  std::deque<std::vector<std::uint8_t>> queue;
  // READs that found the queue empty. Entries are added and removed under the cancel spin lock,
  // because CancelRead removes them too.
  std::vector<PIRP> reads;
};

// Data held back by the receiver's window; its sender's DATA_B3_CONF goes
// when the data does, as a card confirms a block once it is on its way.
struct Waiting {
  std::vector<std::uint8_t> data;
  std::uint16_t flags = 0;
  // From here on the fields describe the sender, so that SendDataInd can build a confirmation the
  // sender can match to its request.
  int sender = 0;
  std::uint16_t number = 0;
  std::uint32_t ncci = 0;
  std::uint16_t handle = 0;
};

// One application's side of a call. The two sides have different PLCIs and NCCIs, so an address
// from one must be translated before it goes to the other.
struct End {
  int slot = 0;
  std::uint32_t plci = 0;
  std::uint32_t ncci = 0;  // 0 until CONNECT_B3
  int unanswered = 0;      // DATA_B3_IND the application has not answered
  std::deque<Waiting> waiting;
};

// Entries are reused and not erased, because the index in the vector determines both PLCIs.
struct Call {
  bool used = false;
  End ends[2];  // caller, called
  std::uint16_t cip = 0;
};

struct FakeState {
  FakeCapiOptions options;
  FakeCapiControl control;
  PDEVICE_OBJECT device = nullptr;
  // A fixed array, because FsContext of a file object points straight at its Slot and must stay
  // valid.
  Slot slots[kSlots];
  std::vector<Call> calls;
  std::uint16_t messageNumber = 0x100;
  std::uint16_t dataHandle = 0;
};

// Needs a current machine, so functions called from tests open a ContextScope or go to the machine
// directly.
FakeState& State() { return emu::ThisMachine().Local<FakeState>(); }

// The IRP must not be touched after this, since completion may free it.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS InfoStatus(std::uint16_t info) {
  return info ? static_cast<NTSTATUS>(zelv::CapiInfoStatus(info)) : STATUS_SUCCESS;
}

// Gives null for a missing file object, a freed slot or a slot that now belongs to another file,
// so a stale FsContext can't reach another application.
Slot* SlotOf(PFILE_OBJECT file) {
  auto* slot = static_cast<Slot*>(file ? file->FsContext : nullptr);
  return slot && slot->inUse && slot->file == file ? slot : nullptr;
}

int IndexOf(const Slot* slot) { return static_cast<int>(slot - State().slots); }

// ---- READs ----

PIRP TakeRead(Slot& slot) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP found = nullptr;
  for (PIRP irp : slot.reads) {
    // Clearing the cancel routine decides who owns the IRP. A null result means that cancellation
    // has already claimed it: CancelRead will remove and complete it, so it is passed over here.
    if (IoSetCancelRoutine(irp, nullptr)) {
      found = irp;
      break;
    }
  }
  if (found) std::erase(slot.reads, found);
  IoReleaseCancelSpinLock(irql);
  return found;
}

// Entered with the cancel spin lock held. The IRP leaves the list before the lock is released, so
// TakeRead can't find it, and is completed only afterwards, outside the lock.
VOID CancelRead(PDEVICE_OBJECT, PIRP irp) {
  Slot* slot = SlotOf(IoGetCurrentIrpStackLocation(irp)->FileObject);
  if (slot) std::erase(slot->reads, irp);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ++State().control.cancelledReads;
  Complete(irp, STATUS_CANCELLED);
}

// Hands the first queued message to the READ; false when it stays queued.
void FillRead(Slot& slot, PIRP irp) {
  auto& c = State().control;
  // An injected failure uses up the READ but not the message, which stays at the front of the
  // queue.
  if (c.failNextRead != STATUS_SUCCESS) {
    NTSTATUS status = c.failNextRead;
    c.failNextRead = STATUS_SUCCESS;
    Complete(irp, status);
    return;
  }
  const auto& message = slot.queue.front();
  PMDL mdl = irp->MdlAddress;
  ULONG room = mdl ? MmGetMdlByteCount(mdl) : 0;
  if (room < message.size()) {
    Complete(irp, STATUS_BUFFER_TOO_SMALL);
    return;
  }
  std::size_t n = message.size();
  // A cut message is still removed whole: with cutNextRead at 10, a 30-octet message gives 10
  // octets and the other 20 are lost.
  if (c.cutNextRead) {
    n = std::min(n, c.cutNextRead);
    c.cutNextRead = 0;
  }
  std::memcpy(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), message.data(), n);
  slot.queue.pop_front();
  Complete(irp, STATUS_SUCCESS, n);
}

// Drops messages for an application that isn't registered and ones shorter than the 8-octet CAPI
// header. The ApplID is filled in here, which is why the builders below pass 0 for it.
void Deliver(Slot& slot, std::vector<std::uint8_t> message) {
  if (!slot.inUse || !slot.registered || message.size() < 8) return;
  PutU16(message.data() + kOffsetApplId, slot.applId);
  slot.queue.push_back(std::move(message));
  // The message is queued before a READ is tried, so a READ that fails or is too small leaves it
  // for a later one.
  if (PIRP read = TakeRead(slot)) FillRead(slot, read);
}

NTSTATUS Read(Slot& slot, PIRP irp) {
  if (!slot.registered) return Complete(irp, STATUS_ILLEGAL_FUNCTION);
  if (NTSTATUS refused = State().control.refuseNextRead; refused != STATUS_SUCCESS) {
    State().control.refuseNextRead = STATUS_SUCCESS;
    return Complete(irp, refused);
  }
  if (!slot.queue.empty()) {
    FillRead(slot, irp);
    return STATUS_SUCCESS;
  }
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Marking, listing and arming the cancel routine share one hold of the lock. Once it is released
  // another path may complete the IRP, so nothing touches it after that.
  IoMarkIrpPending(irp);
  slot.reads.push_back(irp);
  IoSetCancelRoutine(irp, CancelRead);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

// ---- the controller ----

std::uint16_t NextNumber() { return ++State().messageNumber; }

// The build callback appends the parameters behind the header. The buffer is then cut to the
// length Finish reports, and a length of 0 sends nothing.
template <class Build>
void Send(int slot, std::uint16_t command, std::uint16_t number, Build build) {
  std::vector<std::uint8_t> m(zelv::kMaxDeviceMessage);
  MessageWriter w(m.data(), m.size());
  w.Begin(0, command, number);
  build(w);
  std::size_t n = w.Finish();
  m.resize(n);
  if (n) Deliver(State().slots[slot], std::move(m));
}

void SendInfo(int slot, std::uint16_t command, std::uint16_t number, std::uint32_t address, std::uint16_t info) {
  Send(slot, command, number, [&](MessageWriter& w) { w.U32(address).U16(info); });
}

// A null call means no match, so check it before using end() or peer(). The pointer can go stale
// when a CONNECT_REQ adds to the calls vector.
struct Found {
  Call* call = nullptr;
  int side = 0;
  End& end() const { return call->ends[side]; }
  End& peer() const { return call->ends[1 - side]; }
};

// By PLCI only the low 16 bits count, so an NCCI works too: 0x10101 & 0xFFFF gives 0x0101. By NCCI
// the whole value must match, and an end without a connection is never found. The slot test keeps
// an application from addressing the other side of its call.
Found FindEnd(int slot, std::uint32_t address, bool byNcci) {
  for (auto& call : State().calls) {
    if (!call.used) continue;
    for (int side = 0; side < 2; ++side) {
      End& e = call.ends[side];
      if (e.slot != slot) continue;
      if (byNcci ? (e.ncci && e.ncci == address) : (e.plci == (address & 0xFFFF))) return {&call, side};
    }
  }
  return {};
}

void SendConf(int slot, std::uint16_t number, std::uint32_t ncci, std::uint16_t handle, std::uint16_t info) {
  std::vector<std::uint8_t> conf(kDataB3ConfLength);
  WriteDataB3Conf(conf.data(), conf.size(), 0, number, ncci, handle, info);
  Deliver(State().slots[slot], std::move(conf));
}

// The receiver gets the block under its own NCCI and a new handle; the sender's confirmation
// carries the handle it chose itself. Callers decide whether the window allows this, while the
// block is counted here.
void SendDataInd(End& to, const Waiting& w) {
  std::vector<std::uint8_t> m(zelv::kMaxDeviceMessage);
  DataB3Fields f;
  f.ncci = to.ncci;
  f.dataHandle = ++State().dataHandle;
  f.flags = w.flags;
  std::size_t n = WriteDataB3WithData(m.data(), m.size(), 0, kInd, NextNumber(), f, w.data);
  m.resize(n);
  ++to.unanswered;
  Deliver(State().slots[to.slot], std::move(m));
  SendConf(w.sender, w.number, w.ncci, w.handle, 0);
}

// Ends the call for both sides, skipping an end whose slot is 0. CAPI wants DISCONNECT_B3_IND
// before DISCONNECT_IND, so that goes first where a B3 connection is open. The old contents stay
// in the entry until CONNECT_REQ reuses it.
void Drop(Call& call, std::uint16_t reasonCaller, std::uint16_t reasonCalled) {
  for (int side = 0; side < 2; ++side) {
    End& e = call.ends[side];
    if (!e.slot) continue;
    if (e.ncci)
      Send(e.slot, kDisconnectB3Ind, NextNumber(), [&](MessageWriter& w) { w.U32(e.ncci).U16(0).EmptyStruct(); });
    SendInfo(e.slot, kDisconnectInd, NextNumber(), e.plci, side == 0 ? reasonCaller : reasonCalled);
  }
  call.used = false;
}

// Acts on a message that Write has checked. It returns 0 even for a refused request: the WRITE
// succeeds and the reason travels in the confirmation, under the request's message number.
std::uint16_t Handle(Slot& slot, const std::uint8_t* p, std::size_t n) {
  FakeState& s = State();
  int me = IndexOf(&slot);
  MessageHeader h;
  ReadHeader(p, n, h);
  std::uint32_t address = GetU32(p + kOffsetAddress);
  switch (h.Command()) {
    case kListenReq: {
      // The CIP mask follows the 8-octet header, the controller and the info mask, 4 octets each.
      // A message too short to hold it counts as mask 0, which stops listening.
      std::uint32_t cip = n >= 20 ? GetU32(p + 16) : 0;
      bool known = ControllerOf(address) == kController;
      if (known) slot.cipMask = cip;
      SendInfo(me, kListenConf, h.messageNumber, address, known ? 0 : kInfoIllegalIdentifier);
      return 0;
    }
    case kConnectReq: {
      if (ControllerOf(address) != kController) {
        SendInfo(me, kConnectConf, h.messageNumber, address, kInfoIllegalIdentifier);
        return 0;
      }
      std::uint16_t cip = GetU16(p + 12);
      auto free = std::find_if(s.calls.begin(), s.calls.end(), [](const Call& c) { return !c.used; });
      if (free == s.calls.end()) free = s.calls.insert(s.calls.end(), Call{});
      std::size_t index = static_cast<std::size_t>(free - s.calls.begin());
      *free = Call{};
      free->used = true;
      free->cip = cip;
      free->ends[0].slot = me;
      // Callers get odd numbers and called ends even ones, above the controller in the low byte:
      // call 0 has PLCIs 0x0101 and 0x0201, call 1 has 0x0301 and 0x0401.
      free->ends[0].plci = static_cast<std::uint32_t>(((index * 2 + 1) << 8) | kController);
      // Sent before the search for a callee, so the caller knows its PLCI before a DISCONNECT_IND
      // can name it.
      SendInfo(me, kConnectConf, h.messageNumber, free->ends[0].plci, 0);
      int callee = 0;
      for (int i = 1; i < kSlots && !callee; ++i) {
        const Slot& other = s.slots[i];
        // Bit 0 of the mask accepts any CIP, and the lowest matching slot wins. Leaving out the
        // caller keeps an application from being both ends of a call, which DropCalls relies on.
        if (i != me && other.registered && (other.cipMask & (CipMaskBit(cip) | 1u))) callee = i;
      }
      if (!callee) {
        // The called end still has slot 0, so only the caller is told.
        Drop(*free, kReasonUnallocatedNumber, 0);
        return 0;
      }
      free->ends[1].slot = callee;
      free->ends[1].plci = static_cast<std::uint32_t>(((index * 2 + 2) << 8) | kController);
      std::uint32_t plci = free->ends[1].plci;
      Send(callee, kConnectInd, NextNumber(), [&](MessageWriter& w) {
        w.U32(plci).U16(cip).CalledNumber(0x80, "").CallingNumber(0, 0x80, "");
        for (int i = 0; i < 6; ++i) w.EmptyStruct();  // subaddresses, BC, LLC, HLC, additional info
      });
      return 0;
    }
    case kConnectResp: {
      Found f = FindEnd(me, address, false);
      if (!f.call) return 0;
      std::uint16_t reject = GetU16(p + 12);
      if (reject) {
        Drop(*f.call, kReasonCallRejected, 0);
        return 0;
      }
      for (End* e : {&f.peer(), &f.end()})
        Send(e->slot, kConnectActiveInd, NextNumber(), [&](MessageWriter& w) {
          w.U32(e->plci).EmptyStruct().EmptyStruct().EmptyStruct();
        });
      return 0;
    }
    case kConnectB3Req: {
      Found f = FindEnd(me, address, false);
      if (!f.call) {
        SendInfo(me, kConnectB3Conf, h.messageNumber, address, kInfoIllegalIdentifier);
        return 0;
      }
      // Each NCCI is the end's PLCI with 1 in the upper half, such as 0x10101 for 0x0101. Both are
      // set at once, so Drop reports the B3 connection's end to both sides even before the peer
      // has answered.
      f.end().ncci = f.end().plci | (1u << 16);
      f.peer().ncci = f.peer().plci | (1u << 16);
      SendInfo(me, kConnectB3Conf, h.messageNumber, f.end().ncci, 0);
      std::uint32_t ncci = f.peer().ncci;
      Send(f.peer().slot, kConnectB3Ind, NextNumber(), [&](MessageWriter& w) { w.U32(ncci).EmptyStruct(); });
      return 0;
    }
    case kConnectB3Resp: {
      Found f = FindEnd(me, address, true);
      if (!f.call || GetU16(p + 12) != 0) return 0;
      for (End* e : {&f.peer(), &f.end()})
        Send(e->slot, kConnectB3ActiveInd, NextNumber(), [&](MessageWriter& w) { w.U32(e->ncci).EmptyStruct(); });
      return 0;
    }
    case kDataB3Req: {
      DataB3Fields fields;
      ReadDataB3(p, n, fields);
      Found f = FindEnd(me, address, true);
      if (!f.call) {
        SendConf(me, h.messageNumber, address, fields.dataHandle, kInfoIllegalIdentifier);
        return 0;
      }
      std::span<const std::uint8_t> data = DataBehindMessage(p, n);
      // The limit is the one the sender registered, not the receiver's.
      if (data.size() > slot.params.maxBDataLen) {
        SendConf(me, h.messageNumber, address, fields.dataHandle, kInfoDataLengthNotSupported);
        return 0;
      }
      End& to = f.peer();
      const Slot& receiver = s.slots[to.slot];
      // The receiver's maxBDataBlocks is held between 1 and 7: 0 gives 1, 3 stays 3, 10 gives 7.
      // With a window of 0 no block would go out, so no response could release the waiting ones.
      int window = std::max<int>(1, std::min<int>(7, receiver.params.maxBDataBlocks));
      // The data is copied because a held block can outlive the WRITE that brought it.
      Waiting w{std::vector<std::uint8_t>(data.begin(), data.end()), fields.flags, me, h.messageNumber, address,
                fields.dataHandle};
      // The second test keeps the order: a new block may not overtake waiting ones.
      if (to.unanswered < window && to.waiting.empty())
        SendDataInd(to, w);
      else
        to.waiting.push_back(std::move(w));
      return 0;
    }
    case kDataB3Resp: {
      Found f = FindEnd(me, address, true);
      if (!f.call) return 0;
      End& e = f.end();
      // A response makes room for one block. With a window of 3 and five blocks sent, three go out
      // and two wait; the response takes the count from 3 to 2 and the fourth block brings it back
      // to 3.
      if (e.unanswered > 0) --e.unanswered;
      if (!e.waiting.empty()) {
        Waiting next = std::move(e.waiting.front());
        e.waiting.pop_front();
        SendDataInd(e, next);
      }
      return 0;
    }
    case kDisconnectB3Req: {
      Found f = FindEnd(me, address, true);
      if (!f.call) {
        SendInfo(me, kDisconnectB3Conf, h.messageNumber, address, kInfoIllegalIdentifier);
        return 0;
      }
      SendInfo(me, kDisconnectB3Conf, h.messageNumber, address, 0);
      // Only the B3 connection ends. The PLCIs stay, so another CONNECT_B3_REQ can follow, and it
      // starts with nothing counted against its window.
      for (End* e : {&f.peer(), &f.end()}) {
        std::uint32_t ncci = e->ncci;
        Send(e->slot, kDisconnectB3Ind, NextNumber(), [&](MessageWriter& w) { w.U32(ncci).U16(0).EmptyStruct(); });
        e->ncci = 0;
        e->waiting.clear();
        e->unanswered = 0;
      }
      return 0;
    }
    case kDisconnectReq: {
      Found f = FindEnd(me, address, false);
      if (!f.call) {
        SendInfo(me, kDisconnectConf, h.messageNumber, address, kInfoIllegalIdentifier);
        return 0;
      }
      SendInfo(me, kDisconnectConf, h.messageNumber, address, 0);
      f.end().ncci = f.peer().ncci = 0;  // B3 goes with the call
      // The side that asked sees reason 0, the other one normal clearing.
      if (f.side == 0)
        Drop(*f.call, 0, kReasonNormalClearing);
      else
        Drop(*f.call, kReasonNormalClearing, 0);
      return 0;
    }
    default:
      // Requests without a case of their own are confirmed as successful, so the application isn't
      // left waiting. Other messages need no answer.
      if (h.subcommand == kReq) SendInfo(me, static_cast<std::uint16_t>(CommandWord(h.command, kConf)), h.messageNumber, address, 0);
      return 0;
  }
}

NTSTATUS Write(Slot& slot, PIRP irp, const std::uint8_t* p, std::size_t n) {
  auto& c = State().control;
  // Recorded before the checks, so tests see refused messages too.
  c.written.emplace_back(p, p + n);
  NTSTATUS status;
  if (c.failNextWrite != STATUS_SUCCESS) {
    status = c.failNextWrite;
    c.failNextWrite = STATUS_SUCCESS;
  } else if (!slot.registered) {
    status = STATUS_ILLEGAL_FUNCTION;
  } else if (std::size_t size = zelv::DeviceMessageSize({p, n}); size == 0 || size != n) {
    // The length the message implies must equal the length written. A size of 0 is tested on its
    // own, as it would equal the length of an empty WRITE.
    status = InfoStatus(kInfoOsResource);
  } else if (GetU16(p + kOffsetApplId) != slot.applId) {
    status = InfoStatus(kInfoIllegalApplId);
  } else {
    status = InfoStatus(Handle(slot, p, n));
  }
  c.writeStatus.push_back(static_cast<std::uint32_t>(status));
  // Only the completion is delayed. The message has been handled by now, so its confirmation can
  // be read before the WRITE finishes.
  if (c.writeDelay) {
    IoMarkIrpPending(irp);
    emu::World::Current()->Schedule(c.writeDelay, [irp, status] { Complete(irp, status, 0); });
    return STATUS_PENDING;
  }
  return Complete(irp, status, 0);
}

void DropCalls(int slot) {
  for (auto& call : State().calls) {
    if (!call.used) continue;
    for (int side = 0; side < 2; ++side) {
      if (call.ends[side].slot != slot) continue;
      call.ends[side].slot = 0;  // the leaving application gets nothing more
      Drop(call, kReasonLayer1, kReasonLayer1);
      // An application is never both ends of a call, so the other side needs no look.
      break;
    }
  }
}

// Input and output share the system buffer, so a case must take its input before it writes the
// answer.
NTSTATUS DeviceControl(Slot& slot, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto& p = stack->Parameters.DeviceIoControl;
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  auto& c = State().control;
  ULONG code = p.IoControlCode;
  // For these codes only the access check on the requesting process is modelled, and no output is
  // returned.
  if (zelv::IsAdministratorRequest(code)) {
    if (!SeTokenIsAdmin(PsReferencePrimaryToken(IoGetRequestorProcess(irp))))
      return Complete(irp, STATUS_ACCESS_DENIED);
    return Complete(irp, STATUS_SUCCESS);
  }
  switch (code) {
    case zelv::IOCTL_CAPI_REGISTER: {
      zelv::CapiRegisterParams params;
      if (!params.Decode({buffer, p.InputBufferLength})) return Complete(irp, STATUS_INVALID_PARAMETER);
      if (slot.registered) return Complete(irp, STATUS_ILLEGAL_FUNCTION);
      slot.registered = true;
      slot.params = params;
      ++c.registers;
      c.registrations.push_back({slot.applId, params.messageBufferSize, params.maxLogicalConnection,
                                 params.maxBDataBlocks, params.maxBDataLen});
      // Without room for the ApplID the registration still counts; the caller just gets no octets
      // back.
      if (p.OutputBufferLength < zelv::kApplIdSize) return Complete(irp, STATUS_SUCCESS);
      PutU16(buffer, slot.applId);
      return Complete(irp, STATUS_SUCCESS, zelv::kApplIdSize);
    }
    case zelv::IOCTL_CAPI_RELEASE:
      if (!slot.registered) return Complete(irp, STATUS_ILLEGAL_FUNCTION);
      DropCalls(IndexOf(&slot));
      slot.registered = false;
      slot.cipMask = 0;
      ++c.releases;
      return Complete(irp, STATUS_SUCCESS);
    case zelv::IOCTL_CAPI_GET_MANUFACTURER: {
      if (p.OutputBufferLength < zelv::kManufacturerSize) return Complete(irp, STATUS_BUFFER_TOO_SMALL);
      if (c.emptyManufacturer) return Complete(irp, STATUS_SUCCESS, 0);
      std::memset(buffer, 0, zelv::kManufacturerSize);
      std::memcpy(buffer, "ZELVANOUR AG (fake)", 19);
      return Complete(irp, STATUS_SUCCESS, zelv::kManufacturerSize);
    }
    case zelv::IOCTL_CAPI_GET_PROFILE: {
      if (p.InputBufferLength < zelv::kProfileInputSize || p.OutputBufferLength < zelv::kProfileSize)
        return Complete(irp, STATUS_BUFFER_TOO_SMALL);
      std::uint32_t controller = GetU32(buffer) & 0x7F;
      // Controller 0 passes and gets the same answer as controller 1; 2 and above are refused.
      if (controller > kController) return Complete(irp, InfoStatus(kInfoIllegalIdentifier));
      std::memset(buffer, 0, zelv::kProfileSize);
      PutU16(buffer, 1);     // controllers
      PutU16(buffer + 2, 2);  // B channels
      PutU32(buffer + 4, 0x11);
      PutU32(buffer + 8, 0x3);
      PutU32(buffer + 12, 0x3);
      PutU32(buffer + 16, 0x1);
      return Complete(irp, STATUS_SUCCESS, zelv::kProfileSize);
    }
    case zelv::IOCTL_CAPI_PUT_MESSAGE_VXD:
      // Shares Write with IRP_MJ_WRITE, so its records and injected failures apply here too.
      return Write(slot, irp, buffer, p.InputBufferLength);
    case zelv::IOCTL_CAPI_GET_MESSAGE_VXD:
      return Read(slot, irp);
    case zelv::IOCTL_CAPI_MANUFACTURER:
      return Complete(irp, STATUS_SUCCESS);
  }
  return Complete(irp, STATUS_INVALID_PARAMETER);
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  FakeState& s = State();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  if (stack->MajorFunction == IRP_MJ_CREATE) {
    ++s.control.creates;
    if (NTSTATUS failed = s.control.failNextCreate; failed != STATUS_SUCCESS) {
      s.control.failNextCreate = STATUS_SUCCESS;
      return Complete(irp, failed);
    }
    for (int i = 1; i < kSlots; ++i) {
      Slot& slot = s.slots[i];
      if (slot.inUse) continue;
      // Takes the lowest free ApplID: with 1 and 3 in use the next is 2.
      std::uint16_t id = 1;
      while (std::any_of(std::begin(s.slots), std::end(s.slots), [id](const Slot& o) { return o.inUse && o.applId == id; }))
        ++id;
      slot = Slot{};
      slot.inUse = true;
      slot.file = file;
      slot.applId = id;
      file->FsContext = &slot;
      if (s.control.pendCreates) {
        IoMarkIrpPending(irp);
        emu::World::Current()->Schedule(emu::kMillisecond, [irp] { Complete(irp, STATUS_SUCCESS); });
        return STATUS_PENDING;
      }
      return Complete(irp, STATUS_SUCCESS);
    }
    return Complete(irp, Status(0xC00000CE));
  }
  Slot* slot = SlotOf(file);
  if (!slot) return Complete(irp, STATUS_INVALID_HANDLE);
  switch (stack->MajorFunction) {
    // The last handle is gone, so pended READs must be completed now. They don't count in
    // cancelledReads, which only CancelRead raises. The slot stays taken until CLOSE.
    case IRP_MJ_CLEANUP:
      ++s.control.cleanups;
      while (PIRP read = TakeRead(*slot)) Complete(read, STATUS_CANCELLED);
      DropCalls(IndexOf(slot));
      slot->registered = false;
      slot->queue.clear();
      return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_CLOSE:
      ++s.control.closes;
      *slot = Slot{};
      return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_READ:
      return Read(*slot, irp);
    case IRP_MJ_WRITE: {
      PMDL mdl = irp->MdlAddress;
      // The I/O manager supplies no MDL for a zero-length WRITE.
      if (!mdl) return Complete(irp, STATUS_INVALID_USER_BUFFER);
      return Write(*slot, irp, static_cast<const std::uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority)),
                   MmGetMdlByteCount(mdl));
    }
    case IRP_MJ_DEVICE_CONTROL:
      return DeviceControl(*slot, irp);
  }
  return Complete(irp, STATUS_SUCCESS);
}

VOID Unload(PDRIVER_OBJECT driver) {
  FakeState& s = State();
  std::u16string link = u"\\DosDevices\\" + emu::nt::Widen(s.options.deviceName);
  // UNICODE_STRING lengths are in bytes: \DosDevices\ZelvCAPI has 20 characters, so 40. The
  // structure only points into the string, which must outlive the call.
  UNICODE_STRING l{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2), link.data()};
  IoDeleteSymbolicLink(&l);
  IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  FakeState& s = State();
  std::u16string name = u"\\Device\\" + emu::nt::Widen(s.options.deviceName);
  std::u16string link = u"\\DosDevices\\" + emu::nt::Widen(s.options.deviceName);
  UNICODE_STRING n{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  UNICODE_STRING l{static_cast<USHORT>(link.size() * 2), static_cast<USHORT>(link.size() * 2), link.data()};
  NTSTATUS status = IoCreateDevice(driver, 0, &n, zelv::kCapiDeviceType, 0, FALSE, &s.device);
  if (!NT_SUCCESS(status)) return status;
  // Makes the I/O manager describe READ and WRITE buffers with an MDL, which FillRead and Dispatch
  // depend on.
  s.device->Flags |= DO_DIRECT_IO;
  if (NTSTATUS st = IoCreateSymbolicLink(&l, &n); !NT_SUCCESS(st)) {
    // The unload routine doesn't run after a failed entry, so the device has to be removed here.
    IoDeleteDevice(s.device);
    return st;
  }
  for (UCHAR mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL})
    driver->MajorFunction[mj] = Dispatch;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS InstallFakeCapiDevice(emu::Machine& machine, FakeCapiOptions options) {
  emu::ContextScope scope(&machine);
  if (options.writeCapi20Entry) {
    std::lock_guard lock(machine.Registry().Mutex());
    auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\1");
    key->SetString("Manufacturer", options.manufacturer);
    key->SetString("DeviceName", options.deviceName);
  }
  // Entry reads the device name from State(), so the options must be stored before the driver
  // loads. The move comes after their last use above.
  State().options = std::move(options);
  return emu::nt::LoadDriver(machine, "ZelvCAPI", Entry, "ZelvCAPI.sys");
}

FakeCapiControl& FakeCapiOf(emu::Machine& machine) { return machine.Local<FakeState>().control; }

// True means that the application was found, not that the message was queued, as Deliver still
// drops one under 8 octets. The ApplID inside the message is overwritten.
bool FakeCapiDeliver(emu::Machine& machine, std::uint16_t applId, std::vector<std::uint8_t> message) {
  emu::ContextScope scope(&machine);
  for (auto& slot : State().slots) {
    if (slot.inUse && slot.registered && slot.applId == applId) {
      Deliver(slot, std::move(message));
      return true;
    }
  }
  return false;
}

// An unknown ApplID gives 0, the same as an empty queue.
std::size_t FakeCapiQueued(emu::Machine& machine, std::uint16_t applId) {
  for (auto& slot : machine.Local<FakeState>().slots)
    if (slot.inUse && slot.applId == applId) return slot.queue.size();
  return 0;
}

}  // namespace capi2032::testing
