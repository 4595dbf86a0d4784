/*
 * Plays the ISDN card beneath the router: it answers the CAPI messages the router writes and
 * raises calls when a test asks. InstallTestCard registers TestCardInit, which fills the adapter's
 * function table; from then on the router's writes reach Write, which queues its answers at once
 * through ZaiIndicateMessage. OfferCall, AnswerCall and ClearCall play the far end. Settings and
 * recorded calls belong to the machine in TestCardState, while calls, listens and registrations
 * belong to the adapter's TestCardContext, which Halt erases. Both are looked up through the
 * current machine, so the code must run in its context.
 */
#include "windows/zelvwan/testing/TestCard.h"

#include <cstring>

#include "platform/world/World.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Debug.h"

namespace zelvwan::testing {

namespace {

using capi::GetU16;
using capi::GetU32;

struct CardBlock {
  std::uint32_t magic;
};
constexpr std::uint32_t kMagic = 0x43415244;  // 'CARD'

struct CardContexts {
  std::map<MiniportAdapter*, TestCardContext> byAdapter;
};

TestCardState& State() { return CardState(emu::ThisMachine()); }
void Record(const std::string& call) { State().calls.push_back(call); }

TestCardContext& Context(MiniportAdapter* adapter) {
  // Makes an empty context if the adapter has none. CardOf looks one up without making it, for
  // code that may run after Halt.
  return emu::ThisMachine().Local<CardContexts>().byAdapter[adapter];
}

// A message built in place with the writer: the card's answers allocate nothing.
struct Built {
  std::uint8_t bytes[kMsgAreaSize];
  std::size_t size = 0;
};
template <class F>
Built Build(F f) {
  Built out;
  capi::MessageWriter w(out.bytes, sizeof out.bytes);
  f(w);
  out.size = w.Finish();
  return out;
}

bool Indicate(MiniportAdapter* adapter, const std::uint8_t* message, std::size_t length) {
  if (ZaiIndicateMessage(adapter, message, static_cast<ULONG>(length)) == NDIS_STATUS_SUCCESS) return true;
  DebugPrint(DBG_ERROR, adapter, nullptr, "Read queue empty! Increase IntrBufferCnt!");
  return false;
}

void Answer(MiniportAdapter* adapter, const std::uint8_t* message, std::size_t length) {
  // Counts an answer that could not be queued. Indicate alone leaves the count as it is, since
  // CardIndicate hands the failure to its caller.
  if (!Indicate(adapter, message, length)) ++State().dropped;
}
void Answer(MiniportAdapter* adapter, const Built& m) { Answer(adapter, m.bytes, m.size); }

void SimpleConf(MiniportAdapter* a, USHORT appl, USHORT command, USHORT number, ULONG address, USHORT info = 0) {
  Answer(a, Build([&](capi::MessageWriter& w) {
           w.Begin(appl, static_cast<std::uint8_t>(command), capi::kConf, number).U32(address).U16(info);
         }));
}

void DisconnectInd(MiniportAdapter* a, USHORT appl, ULONG plci, USHORT reason, USHORT number = 0) {
  Answer(a, Build([&](capi::MessageWriter& w) {
           w.Begin(appl, capi::kDisconnectInd, number).U32(plci).U16(reason);
         }));
}

NDIS_STATUS Write(MiniportAdapter* a, PUCHAR buffer, ULONG length) {
  TestCardState& st = State();
  ++st.writes;
  if (st.recordWrites) st.written.emplace_back(buffer, buffer + length);
  TestCardContext& card = Context(a);
  // The CAPI message starts 4 bytes into the buffer. A stopped card swallows a write and still
  // returns success, so the router sees no answer rather than an error; the write has already been
  // counted.
  if (card.stopped || length < 4 + capi::kMinMessageLength) return NDIS_STATUS_SUCCESS;
  const UCHAR* m = buffer + 4;
  USHORT appl = GetU16(m + capi::kOffsetApplId);
  USHORT command = GetU16(m + capi::kOffsetCommand);
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  ULONG address = GetU32(m + capi::kOffsetAddress);
  // The low seven bits are the controller and the next byte the call: address 0x0201 is call 2 on
  // controller 1.
  USHORT c = address & 0x7F;
  switch (command) {
    case capi::kListenReq:
      card.listenCip[{appl, c}] = GetU32(m + 16);
      SimpleConf(a, appl, capi::kListen, number, c, st.listenInfo.count(appl) ? st.listenInfo[appl] : 0);
      break;
    case capi::kConnectReq: {
      ULONG plci = c | (static_cast<ULONG>(card.nextPlci++) << 8);
      TestCall& call = card.calls[plci];
      call.plci = plci;
      call.owner = appl;
      // The caller is put in offeredTo as well, because that set decides who is told when the call
      // ends.
      call.offeredTo.insert(appl);
      SimpleConf(a, appl, capi::kConnect, number, plci);
      break;
    }
    case capi::kConnectResp: {
      USHORT reject = GetU16(m + 12);
      // The mask cuts an NCCI down to the PLCI that calls are stored under.
      auto it = card.calls.find(address & 0xFFFF);
      if (it == card.calls.end()) break;
      if (reject == 0) {
        it->second.owner = appl;
        it->second.active = true;
        Answer(a, Build([&](capi::MessageWriter& w) {
                 w.Begin(appl, capi::kConnectActiveInd, 0).U32(it->second.plci).U8(0).U8(0).U8(0);
               }));
        if (st.b3)
          Answer(a, Build([&](capi::MessageWriter& w) {
                   w.Begin(appl, capi::kConnectB3Ind, 0).U32(NcciOf(it->second.plci)).EmptyStruct();
                 }));
      } else if (it->second.offeredTo.erase(appl)) {
        DisconnectInd(a, appl, it->second.plci, 0);
      }
      break;
    }
    case capi::kDisconnectReq: {
      SimpleConf(a, appl, capi::kDisconnect, number, address);
      auto it = card.calls.find(address & 0xFFFF);
      // The confirmation goes first, then the indication, and just to an application still on the
      // call; a second request is confirmed and no more.
      if (it != card.calls.end() && it->second.offeredTo.erase(appl)) DisconnectInd(a, appl, address, 0x3490);
      break;
    }
    case capi::kConnectB3Req:
      if (!st.b3) {
        SimpleConf(a, appl, m[capi::kOffsetCommand], number, address);
        break;
      }
      SimpleConf(a, appl, capi::kConnectB3, number, NcciOf(address));
      Answer(a, Build([&](capi::MessageWriter& w) {
               w.Begin(appl, capi::kConnectB3ActiveInd, 0).U32(NcciOf(address)).EmptyStruct();
             }));
      break;
    case capi::kConnectB3Resp:
      if (st.b3)
        Answer(a, Build([&](capi::MessageWriter& w) {
                 if (GetU16(m + 12) == 0)
                   w.Begin(appl, capi::kConnectB3ActiveInd, 0).U32(address).EmptyStruct();
                 else
                   w.Begin(appl, capi::kDisconnectB3Ind, 0).U32(address).U16(0).EmptyStruct();
               }));
      break;
    case capi::kDisconnectB3Req:
      SimpleConf(a, appl, capi::kDisconnectB3, number, address);
      if (st.b3)
        Answer(a, Build([&](capi::MessageWriter& w) {
                 w.Begin(appl, capi::kDisconnectB3Ind, 0).U32(address).U16(0).EmptyStruct();
               }));
      break;
    case capi::kDataB3Req: {
      USHORT handle = GetU16(m + capi::kOffsetDataHandle);
      if (st.confirmData)
        Answer(a, Build([&](capi::MessageWriter& w) {
                 w.Begin(appl, capi::kDataB3Conf, number).U32(address).U16(handle).U16(0);
               }));
      if (st.loop) {
        ULONG messageLength = GetU16(m);
        USHORT dataLength = GetU16(m + capi::kOffsetDataLength);
        std::size_t n = capi::kDataB3Length + dataLength;
        Built in;
        // Blocks that fit kMsgAreaSize use the buffer on the stack; a longer one, up to a 16-bit
        // data length, needs its own memory.
        std::vector<std::uint8_t> large(n > sizeof in.bytes ? n : 0);
        std::uint8_t* ind = large.empty() ? in.bytes : large.data();
        capi::DataB3Fields f;
        f.ncci = address;
        f.dataHandle = handle;
        auto write = [&] {
          return capi::WriteDataB3WithData(ind, n, appl, capi::kInd, number, f, {m + messageLength, dataLength});
        };
        // A block that does not fit goes as it was left in a zeroed buffer.
        if (write() != n) {
          std::memset(ind, 0, n);
          write();
        }
        Answer(a, ind, n);
      }
      break;
    }
    case capi::kFacilityReq:
      Answer(a, Build([&](capi::MessageWriter& w) {
               w.Begin(appl, capi::kFacilityConf, number).U32(address).U16(0).U16(GetU16(m + 12)).EmptyStruct();
             }));
      break;
    case capi::kManufacturerReq:
      Answer(a, Build([&](capi::MessageWriter& w) {
               w.Begin(appl, capi::kManufacturerConf, number).U32(address).U32(zelv::kCapiManufacturerId).EmptyStruct();
             }));
      break;
    default:
      // Other requests are confirmed with info 0. Responses end an exchange, so they get no
      // answer.
      if (m[capi::kOffsetSubcommand] == capi::kReq) SimpleConf(a, appl, m[capi::kOffsetCommand], number, address);
      break;
  }
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Reset(ULONG type, PBOOLEAN addressingReset, MiniportAdapter* a) {
  Record("reset " + std::to_string(type));
  TestCardContext& card = Context(a);
  // The reset types each move ResetState on: a hang stops the card, the NDIS step marks its layer
  // done, and the passive step starts the card again after restartDelay.
  switch (type) {
    case kResetTypeHang:
      card.stopped = true;
      a->ResetState = kResetCardStopped;
      break;
    case kResetTypeNdis:
      *addressingReset = TRUE;
      a->ResetState = kResetLayerType2Done;
      break;
    case kResetTypePassive:
      a->ResetState = kResetRestarting;
      emu::World::Current()->Schedule(State().restartDelay, [a] {
        // The adapter may be halted during the delay, so the context is looked up afresh and the
        // restart dropped if it has gone. nextPlci is not set back, so the numbering of calls
        // carries on across a restart.
        TestCardContext* card = CardOf(a);
        if (!card) return;
        card->stopped = false;
        card->registered.clear();
        card->listenCip.clear();
        card->calls.clear();
        State().hung = false;
        CardReady(a);
      });
      break;
    default:
      break;
  }
  return NDIS_STATUS_SUCCESS;
}

VOID Halt(MiniportAdapter* a) {
  Record("halt");
  emu::ThisMachine().Local<CardContexts>().byAdapter.erase(a);
  // The size has to be the one TestCardInit allocated. With the context erased, a restart still
  // pending finds no card.
  NdisFreeMemory(a->Zai.ZaiContext, sizeof(CardBlock), 0);
  a->Zai.ZaiContext = nullptr;
}

NDIS_STATUS Capability(MiniportAdapter* a, USHORT c, ULONG op, PVOID buffer) {
  // Controllers count from 1. Operation 1 clears and fills a 64-byte profile; operation 2 writes
  // just the line count at offset 2 and leaves the rest of the buffer alone.
  if (c < 1 || c > a->CapiControllerCount) return NDIS_STATUS_FAILURE;
  auto* p = static_cast<PUCHAR>(buffer);
  if (op == 1) {
    NdisZeroMemory(p, 64);
    capi::PutU16(p, a->CapiControllerCount);
    capi::PutU16(p + 2, a->LinesPerController);
    capi::PutU32(p + 8, 0x3);   // B1: HDLC, transparent
    capi::PutU32(p + 12, 0x3);  // B2: X.75, transparent
    capi::PutU32(p + 16, 0x1);  // B3: transparent
    p[52] = State().profileManufacturer52;
    return NDIS_STATUS_SUCCESS;
  }
  if (op == 2) {
    capi::PutU16(p + 2, a->LinesPerController);
    return NDIS_STATUS_SUCCESS;
  }
  return NDIS_STATUS_FAILURE;
}

BOOLEAN CheckForHang(MiniportAdapter* a) {
  if (!State().hung) return FALSE;
  a->ResetReason = 2;
  return TRUE;
}

NDIS_STATUS Register(MiniportAdapter* a, ULONG size, ULONG connections, ULONG blocks, ULONG blockLength,
                     USHORT driver) {
  // The order in the record differs from the parameters, with the driver first: "register 3 1024 2
  // 7 2048" is driver 3 with size 1024, 2 connections and 7 blocks of 2048.
  Record("register " + std::to_string(driver) + " " + std::to_string(size) + " " + std::to_string(connections) + " " +
         std::to_string(blocks) + " " + std::to_string(blockLength));
  Context(a).registered.insert(driver);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Release(MiniportAdapter* a, USHORT driver) {
  Record("release " + std::to_string(driver));
  TestCardContext& card = Context(a);
  card.registered.erase(driver);
  // The key is {application, controller}, so one application can have several entries. erase gives
  // the next iterator, which keeps the loop valid.
  for (auto it = card.listenCip.begin(); it != card.listenCip.end();)
    it = it->first.first == driver ? card.listenCip.erase(it) : std::next(it);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Debug(MiniportAdapter*, USHORT c, ULONG op, ULONG mask, BufferInfo* ring) {
  Record("debug " + std::to_string(c) + " " + std::to_string(op) + " " + std::to_string(mask) + (ring ? " ring" : ""));
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Vendor(MiniportAdapter* a, USHORT c, ULONG opcode, PVOID, ULONG length) {
  Record("vendor " + std::to_string(c) + " " + std::to_string(opcode) + " " + std::to_string(length));
  if (opcode == kVendorOpDropAllCalls) {
    TestCardContext& card = Context(a);
    // Each application on a call is told before the calls are cleared. kOwnMessageNumber sets
    // these apart from the other DISCONNECT_INDs here, which carry 0.
    for (auto& [plci, call] : card.calls)
      for (USHORT appl : call.offeredTo) DisconnectInd(a, appl, plci, 0x3490, zelv::kOwnMessageNumber);
    card.calls.clear();
  }
  return State().vendorResult;
}

}  // namespace

TestCardState& CardState(emu::Machine& machine) { return machine.Local<TestCardState>(); }

TestCardContext* CardOf(MiniportAdapter* adapter) {
  auto& all = emu::ThisMachine().Local<CardContexts>().byAdapter;
  auto it = all.find(adapter);
  return it == all.end() ? nullptr : &it->second;
}

NDIS_STATUS TestCardInit(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter* adapter, NDIS_HANDLE, NDIS_HANDLE, USHORT, USHORT,
                         USHORT, PUCHAR, USHORT controllerCount) {
  Record("init " + std::to_string(controllerCount));
  PVOID memory;
  // Allocated first, so a failure leaves the adapter's function table as it was.
  if (NdisAllocateMemoryWithTag(&memory, sizeof(CardBlock), PoolTag("TCrd")) != NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  static_cast<CardBlock*>(memory)->magic = kMagic;
  Context(adapter) = TestCardContext{};
  Context(adapter).adapter = adapter;
  ZaiFunctionTable& t = adapter->Zai;
  t.ZaiContext = memory;
  t.ZAI_Init = TestCardInit;
  t.ZAI_Reset = Reset;
  t.ZAI_WriteMsg = Write;
  t.ZAI_Halt = Halt;
  t.ZAI_GetCapability = Capability;
  t.ZAI_CheckForHang = CheckForHang;
  t.ZAI_RegisterApplication = Register;
  t.ZAI_ReleaseApplication = Release;
  t.ZAI_Debug = Debug;
  t.ZAI_VendorSpecOp = Vendor;
  StrNCpy(adapter->CardName, "Vintorra USB Test Card", sizeof adapter->CardName - 1);
  // Comes last, since the router may use the card once it is ready and needs the table filled.
  // With the setting off, the test calls CardReady itself.
  if (State().cardReadyAtInit) CardReady(adapter);
  return NDIS_STATUS_SUCCESS;
}

void InstallTestCard(emu::Machine& machine, USHORT cardFamily) {
  // The table of init functions is reached through the current machine, so the context is entered
  // for the write. Rig calls this before Boot, so the entry is there when the driver sets up its
  // adapters.
  emu::ContextScope scope(&machine);
  ZaiInitFunction()[cardFamily] = TestCardInit;
}

bool CardIndicate(MiniportAdapter* adapter, const std::vector<std::uint8_t>& message) {
  return Indicate(adapter, message.data(), message.size());
}

bool CardReady(MiniportAdapter* adapter) {
  if (ZaiIndicateCardReady(adapter) == NDIS_STATUS_SUCCESS) return true;
  DebugPrint(DBG_ERROR, adapter, nullptr, "Read queue empty! Increase IntrBufferCnt!");
  return false;
}

ULONG OfferCall(MiniportAdapter* adapter, const IncomingCall& in) {
  TestCardContext& card = Context(adapter);
  ULONG plci = in.controller | (static_cast<ULONG>(card.nextPlci++) << 8);
  // Entered before anyone is asked, so the call exists and its PLCI is returned even when no
  // application listens.
  TestCall& call = card.calls[plci];
  call.plci = plci;
  std::vector<USHORT> order = in.offerOrder;
  if (order.empty()) order.assign(card.registered.begin(), card.registered.end());
  for (USHORT appl : order) {
    if (!card.registered.count(appl)) continue;
    auto it = card.listenCip.find({appl, in.controller});
    if (it == card.listenCip.end()) continue;
    // Bit 0 of the listen mask accepts any CIP and bit n accepts CIP n: CIP 16 gives 0x10000, so
    // masks 0x10000 and 0x1 both match. From 32 up the shift would not be defined, and only bit 0
    // counts.
    ULONG bit = in.cip < 32 ? 1u << in.cip : 0;
    if (!(it->second & (bit | 1u))) continue;
    call.offeredTo.insert(appl);
    Answer(adapter, Build([&](capi::MessageWriter& w) {
             w.Begin(appl, capi::kConnectInd, 0).U32(plci).U16(in.cip);
             // CAPI finds these fields by position, so an absent one still goes in as an empty
             // structure.
             w.CalledNumber(0x80, in.called);
             if (in.calling.empty())
               w.EmptyStruct();
             else
               w.CallingNumber(0x00, in.callingPresentation, in.calling);
             if (in.calledSubaddress.empty())
               w.EmptyStruct();
             else
               w.Subaddress(0x80, 0x50, in.calledSubaddress);
             if (in.callingSubaddress.empty())
               w.EmptyStruct();
             else
               w.Subaddress(0x80, 0x50, in.callingSubaddress);
             w.Struct(in.bc.data(), in.bc.size()).Struct(in.llc.data(), in.llc.size()).EmptyStruct();
             w.Struct(in.additional.data(), in.additional.size());
           }));
  }
  return plci;
}

// The far end picks up: owner is the application that placed the call with CONNECT_REQ. An unknown
// PLCI is ignored.
void AnswerCall(MiniportAdapter* adapter, ULONG plci) {
  TestCardContext& card = Context(adapter);
  auto it = card.calls.find(plci & 0xFFFF);
  if (it == card.calls.end()) return;
  it->second.active = true;
  Answer(adapter, Build([&](capi::MessageWriter& w) {
           w.Begin(it->second.owner, capi::kConnectActiveInd, 0).U32(it->second.plci).U8(0).U8(0).U8(0);
         }));
}

void ClearCall(MiniportAdapter* adapter, ULONG plci, USHORT reason) {
  TestCardContext& card = Context(adapter);
  // The whole PLCI must match here. Once the call is removed, a late DISCONNECT_REQ for it gets
  // its confirmation and no indication.
  auto it = card.calls.find(plci);
  if (it == card.calls.end()) return;
  for (USHORT appl : it->second.offeredTo) DisconnectInd(adapter, appl, plci, reason);
  card.calls.erase(it);
}

}  // namespace zelvwan::testing
