/*
 * Exercises binding, requests, status indications and unbinding by setting a scripted WAN miniport
 * against a recording protocol on one emulated machine. Both sides keep their state in
 * machine-local storage and log calls as text, which the tests compare with expected strings.
 * Booting starts the miniport; registration or adapter start then leads to PrBind, which opens the
 * adapter. Requests go from Set through NDIS to MpRequest, and those that pended come back through
 * PrRequestComplete. Pr() is the newest protocol state, so NewProto has to come before each
 * further RegisterProto.
 */
#include "platform/ndis/NdisProtocol.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/Kernel.h"
#include "platform/world/World.h"

namespace {

using emu::kMillisecond;
using emu::kSecond;

// ---- a WAN miniport that can hold a set request and can request from its timer ----
struct MpState {
  NDIS_HANDLE wrapper = nullptr;
  NDIS_HANDLE handle = nullptr;
  // Also holds "query" entries and a bare "halt"; OIDs are logged in decimal, so 0x11 appears as
  // 17.
  std::vector<std::string> calls;  // "set <oid> <open id> <irql>"
  // One-shot: the request that pends because of it also clears it, so requests queued behind that
  // one are answered at once.
  bool pendNext = false;
  NDIS_MINIPORT_TIMER timer{};
  // The timer routine calls this without a check, so set it before arming the timer; an empty
  // std::function would throw.
  std::function<void()> inTimer;
};
MpState& Mp() { return emu::ThisMachine().Local<MpState>(); }

NDIS_STATUS MpInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                         NDIS_HANDLE) {
  // This index refers to NDIS's media array. The index a protocol gets from NdisOpenAdapter refers
  // to the protocol's own array, so the two can differ.
  UINT i = 0;
  while (i < count && media[i] != NdisMediumWan) ++i;
  *selected = i;
  // Kept so that the tests can play the miniport's part and complete requests or indicate status
  // from outside its handlers.
  Mp().handle = handle;
  NdisMSetAttributesEx(handle, &Mp(), 0, 0, NdisInterfacePci);
  NdisMInitializeTimer(&Mp().timer, handle, [](PVOID, PVOID, PVOID, PVOID) { Mp().inTimer(); }, nullptr);
  return NDIS_STATUS_SUCCESS;
}
VOID MpHalt(NDIS_HANDLE) { Mp().calls.push_back("halt"); }
// Shared by query and set. It reports the whole length as done before choosing the outcome, so a
// request that pends and later fails still shows 8 bytes. The pend check comes first, so even
// 0xBAD would pend while pendNext is set.
NDIS_STATUS MpRequest(const char* kind, NDIS_OID oid, PULONG done, ULONG length) {
  Mp().calls.push_back(std::string(kind) + " " + std::to_string(oid) + " " +
                       std::to_string(NdisMGetRequestOpenId(Mp().handle)) + " " + std::to_string(KeGetCurrentIrql()));
  *done = length;
  if (Mp().pendNext) {
    Mp().pendNext = false;
    return NDIS_STATUS_PENDING;
  }
  return oid == 0xBAD ? NDIS_STATUS_INVALID_OID : NDIS_STATUS_SUCCESS;
}
NDIS_STATUS MpQuery(NDIS_HANDLE, NDIS_OID oid, PVOID, ULONG length, PULONG written, PULONG) {
  return MpRequest("query", oid, written, length);
}
NDIS_STATUS MpSet(NDIS_HANDLE, NDIS_OID oid, PVOID, ULONG length, PULONG read, PULONG) {
  return MpRequest("set", oid, read, length);
}
NDIS_STATUS MpReset(PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
NDIS_STATUS MpSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_SUCCESS; }

NTSTATUS MpEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  NdisInitializeWrapper(&Mp().wrapper, driver, path, nullptr);
  NDIS40_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.Reserved = NDIS_USE_WAN_WRAPPER;
  c.InitializeHandler = MpInitialize;
  c.HaltHandler = MpHalt;
  c.QueryInformationHandler = MpQuery;
  c.SetInformationHandler = MpSet;
  c.ResetHandler = MpReset;
  c.WanSendHandler = MpSend;
  return NdisMRegisterMiniport(Mp().wrapper, &c, sizeof c);
}

// ---- a protocol that records what NDIS tells it ----
struct ProtoState;
// One record per bind attempt, including failed ones. Its address is the binding context given to
// NDIS, so it must not move while the binding is open.
struct ProtoBinding {
  ProtoState* owner = nullptr;
  NDIS_HANDLE handle = nullptr;
  std::string device;
  std::vector<std::string> events;
};
struct ProtoState {
  NDIS_HANDLE protocol = nullptr;
  // Held by pointer so that growth of the vector leaves the binding contexts where they are.
  std::vector<std::unique_ptr<ProtoBinding>> bindings;
  std::vector<NDIS_MEDIUM> media{NdisMediumWan};
  bool pendUnbind = false;
  NDIS_HANDLE pendingUnbind = nullptr;
  ProtoBinding* pendingUnbindBinding = nullptr;
};
// One state per registered protocol; the newest is the one being bound.
struct ProtoStates {
  // A deque, because adding at the end keeps references to earlier states valid;
  // ProtoBinding::owner and references held by the tests rely on that.
  std::deque<ProtoState> all;
};
// Creates the first state on demand, so a test with a single protocol needs no NewProto. PrBind
// files bindings here whichever protocol is being bound, so an adapter starting after several
// registrations would put them all under the newest state.
ProtoState& Pr() {
  auto& s = emu::ThisMachine().Local<ProtoStates>().all;
  if (s.empty()) s.emplace_back();
  return s.back();
}
ProtoState& NewProto() { return emu::ThisMachine().Local<ProtoStates>().all.emplace_back(); }

// Length counts bytes, hence the division: "\Device\0000" has Length 24 and gives 12 characters.
// The narrowing cast suits ASCII names only.
std::string Text(const NDIS_STRING* s) {
  std::string out;
  for (USHORT i = 0; i < s->Length / 2; ++i) out += static_cast<char>(s->Buffer[i]);
  return out;
}

// Can run inside NdisRegisterProtocol, so NDIS must have stored the protocol handle in
// Pr().protocol before calling it. The result of the open becomes the result of the bind.
VOID PrBind(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING device, PVOID, PVOID) {
  auto b = std::make_unique<ProtoBinding>();
  b->owner = &Pr();
  b->device = Text(device);
  NDIS_STATUS open;
  // A marker no valid index here can equal; if it is still 99 afterwards, the failed open left the
  // index alone.
  UINT medium = 99;
  NdisOpenAdapter(status, &open, &b->handle, &medium, Pr().media.data(), static_cast<UINT>(Pr().media.size()),
                  Pr().protocol, b.get(), device, 0, nullptr);
  b->events.push_back("bind " + std::to_string(*status) + " medium " + std::to_string(medium));
  // Stored even when the open failed, so a test can read the recorded status. Moving the
  // unique_ptr does not change the address passed as context.
  Pr().bindings.push_back(std::move(b));
}
// Finds its protocol through the binding's owner, since the one being unbound need not be the
// newest. When pending, the binding stays open and the saved context must later go to
// NdisCompleteUnbindAdapter.
VOID PrUnbind(PNDIS_STATUS status, NDIS_HANDLE context, NDIS_HANDLE unbindContext) {
  auto* b = static_cast<ProtoBinding*>(context);
  b->events.push_back("unbind");
  if (b->owner->pendUnbind) {
    b->owner->pendingUnbind = unbindContext;
    b->owner->pendingUnbindBinding = b;
    *status = NDIS_STATUS_PENDING;
    return;
  }
  NdisCloseAdapter(status, b->handle);
}
// Opens and closes finish at once, so these two have nothing to do, yet registration rejects
// characteristics without them.
VOID PrOpenComplete(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID PrCloseComplete(NDIS_HANDLE, NDIS_STATUS) {}
// Reads the set half of the union, which fits because the tests send set requests only.
VOID PrRequestComplete(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status) {
  static_cast<ProtoBinding*>(context)->events.push_back(
      "complete " + std::to_string(request->DATA.SET_INFORMATION.Oid) + " " + std::to_string(status) + " " +
      std::to_string(request->DATA.SET_INFORMATION.BytesRead) + " irql " + std::to_string(KeGetCurrentIrql()));
}
// The buffer is taken by size, as it need not end in a zero.
VOID PrStatus(NDIS_HANDLE context, NDIS_STATUS status, PVOID buffer, UINT size) {
  static_cast<ProtoBinding*>(context)->events.push_back(
      "status " + std::to_string(status) + " " + std::string(static_cast<const char*>(buffer), size));
}
VOID PrStatusComplete(NDIS_HANDLE context) { static_cast<ProtoBinding*>(context)->events.push_back("status done"); }

// The name also selects the service key whose Linkage\Bind limits the adapters offered. The handle
// lands in the newest state.
NDIS_STATUS RegisterProto(const char16_t* name = u"TestProt") {
  NDIS40_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  NdisInitUnicodeString(&c.Name, name);
  c.OpenAdapterCompleteHandler = PrOpenComplete;
  c.CloseAdapterCompleteHandler = PrCloseComplete;
  c.RequestCompleteHandler = PrRequestComplete;
  c.StatusHandler = PrStatus;
  c.StatusCompleteHandler = PrStatusComplete;
  c.BindAdapterHandler = PrBind;
  c.UnbindAdapterHandler = PrUnbind;
  NDIS_STATUS s;
  NdisRegisterProtocol(&s, &Pr().protocol, &c, sizeof c);
  return s;
}

class NdisProtocolTest : public ::testing::Test {
 protected:
  NdisProtocolTest() {
    // The process id keeps parallel test processes apart, and the removal clears what an earlier
    // test in this process left on the disk.
    auto disk = std::filesystem::temp_directory_path() / ("zelv_ndisprot_" + std::to_string(::getpid()));
    std::filesystem::remove_all(disk);
    machine_ = &world_.AddMachine({"pc", emu::OsKind::kWin2000, disk});
    machine_->InstallModule({"mp.sys", {{"DriverEntry", emu::AsProc(MpEntry)}}, {}});
    emu::ndis::CreateAdapterInstance(*machine_, "mp", 0);
    emu::ndis::AddMiniportLoader(*machine_, "mp", "mp.sys");
    scope_ = std::make_unique<emu::ContextScope>(machine_);
  }

  // NDIS keeps using r until the request completes, so the caller must keep it alive and not reuse
  // it while it is pending.
  NDIS_STATUS Set(ProtoBinding& b, NDIS_REQUEST& r, NDIS_OID oid) {
    r = {};
    r.RequestType = NdisRequestSetInformation;
    r.DATA.SET_INFORMATION.Oid = oid;
    r.DATA.SET_INFORMATION.InformationBuffer = buffer_;
    r.DATA.SET_INFORMATION.InformationBufferLength = sizeof buffer_;
    NDIS_STATUS s;
    NdisRequest(&s, b.handle, &r);
    return s;
  }
  emu::ndis::Miniport& Adapter() { return *emu::ndis::FindMiniportDriver(*machine_, "mp")->miniports[0]; }

  // Members are destroyed in reverse order: the assert handler goes before the vector it writes
  // to, and the scope before the world that owns its machine.
  emu::World world_;
  emu::Machine* machine_;
  std::unique_ptr<emu::ContextScope> scope_;
  UCHAR buffer_[8] = {};
  std::vector<std::string> asserts_;
  emu::nt::ScopedAssertHandler handler_{[this](const std::string& w) { asserts_.push_back(w); }};
};

TEST_F(NdisProtocolTest, ProtocolsAreBoundToRunningAdaptersAndToAdaptersThatStartLater) {
  // Registered before the adapter runs: bound when it starts.
  ASSERT_EQ(RegisterProto(), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(Pr().bindings.empty());
  ASSERT_FALSE(machine_->Boot());
  ASSERT_EQ(Pr().bindings.size(), 1u);
  EXPECT_EQ(Pr().bindings[0]->device, "\\Device\\0000");
  EXPECT_EQ(Pr().bindings[0]->events, (std::vector<std::string>{"bind 0 medium 0"}));
  // A second protocol registered now is bound at once; one whose Linkage
  // names another adapter is not.
  NewProto().media = {NdisMedium802_3, NdisMediumWan};
  ASSERT_EQ(RegisterProto(u"Second"), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Pr().bindings.size(), 1u);
  // The WAN medium is the second entry of this protocol's array, hence index 1.
  EXPECT_EQ(Pr().bindings[0]->events, (std::vector<std::string>{"bind 0 medium 1"}));
  // Written before registration, because that is when the running adapter, \Device\0000, is
  // matched against the list.
  machine_->Registry()
      .Create(std::string(emu::ndis::kServicesKey) + "\\Picky\\Linkage")
      ->SetMultiString("Bind", {"\\Device\\0001"});
  NewProto();
  ASSERT_EQ(RegisterProto(u"Picky"), NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(Pr().bindings.empty());
  // A protocol without the WAN medium cannot open the adapter.
  NewProto().media = {NdisMedium802_3};
  ASSERT_EQ(RegisterProto(u"Lan"), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Pr().bindings.size(), 1u);
  EXPECT_EQ(Pr().bindings[0]->events[0], "bind " + std::to_string(NDIS_STATUS_UNSUPPORTED_MEDIA) + " medium 99");
  // The first protocol and "Second" hold the two; "Picky" was never offered the adapter and the
  // open by "Lan" failed.
  EXPECT_EQ(emu::ndis::ProtocolControlOf(*machine_).openBindings, 2u);
}

TEST_F(NdisProtocolTest, RequestsReachTheMiniportOneAtATimeAndPendingOnesComplete) {
  ASSERT_FALSE(machine_->Boot());
  ASSERT_EQ(RegisterProto(), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Pr().bindings.size(), 1u);
  ProtoBinding& b = *Pr().bindings[0];
  NDIS_REQUEST r1, r2, r3;
  // Answered at once: no completion call.
  EXPECT_EQ(Set(b, r1, 0x10), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r1.DATA.SET_INFORMATION.BytesRead, 8u);
  EXPECT_EQ(Set(b, r1, 0xBAD), NDIS_STATUS_INVALID_OID);
  // Held by the miniport: the next two wait in NDIS.
  Mp().pendNext = true;
  EXPECT_EQ(Set(b, r1, 0x11), NDIS_STATUS_PENDING);
  EXPECT_EQ(Set(b, r2, 0x12), NDIS_STATUS_PENDING);
  EXPECT_EQ(Set(b, r3, 0x13), NDIS_STATUS_PENDING);
  // Gives the queued requests a chance to run, so the check below proves they are held back while
  // 0x11 is outstanding.
  world_.RunUntilIdle();
  ULONG open = 1;
  // 0x10, 0xBAD and 0x11 in decimal, each with open id 1 and IRQL 2, which is DISPATCH_LEVEL.
  EXPECT_EQ(Mp().calls, (std::vector<std::string>{"set 16 1 2", "set 2989 1 2", "set 17 1 2"}));
  {
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    NdisMSetInformationComplete(Mp().handle, NDIS_STATUS_FAILURE);
  }
  // Checked before the world runs again, so the completion handler was called from within
  // NdisMSetInformationComplete.
  EXPECT_EQ(b.events.back(), "complete 17 " + std::to_string(NDIS_STATUS_FAILURE) + " 8 irql 2");
  world_.RunUntilIdle();
  ASSERT_EQ(Mp().calls.size(), 5u);
  EXPECT_EQ(Mp().calls[4], "set 19 " + std::to_string(open) + " 2");
  // The miniport answered 0x13 at once, but its caller had already been told PENDING, so the
  // result still arrives through the completion handler.
  EXPECT_EQ(b.events.back(), "complete 19 0 8 irql 2");
  // Outside a request the miniport sees no binding; a completion with
  // nothing held is only counted.
  EXPECT_EQ(NdisMGetRequestOpenId(Mp().handle), 0u);
  NdisMSetInformationComplete(Mp().handle, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(emu::ndis::ProtocolControlOf(*machine_).strayCompletions, 1u);
  EXPECT_TRUE(asserts_.empty());
}

TEST_F(NdisProtocolTest, ARequestMadeWhileTheMiniportRunsItsTimerWaitsForTheRoutineToEnd) {
  ASSERT_FALSE(machine_->Boot());
  ASSERT_EQ(RegisterProto(), NDIS_STATUS_SUCCESS);
  ProtoBinding& b = *Pr().bindings[0];
  NDIS_REQUEST r;
  // Starts as 0, the success value, so a timer that never fired would fail the PENDING check.
  NDIS_STATUS inside = 0;
  std::size_t callsInside = 0;
  Mp().inTimer = [&] {
    inside = Set(b, r, 0x20);
    callsInside = Mp().calls.size();
  };
  NdisMSetTimer(&Mp().timer, 5);
  world_.RunUntilIdle();
  EXPECT_EQ(inside, NDIS_STATUS_PENDING);
  // Shows that the miniport was not re-entered from its own timer routine.
  EXPECT_EQ(callsInside, 0u);
  EXPECT_EQ(Mp().calls, (std::vector<std::string>{"set 32 1 2"}));
  EXPECT_EQ(b.events.back(), "complete 32 0 8 irql 2");
}

TEST_F(NdisProtocolTest, StatusGoesToEveryBindingAndHaltUnbindsFirst) {
  ASSERT_FALSE(machine_->Boot());
  ASSERT_EQ(RegisterProto(), NDIS_STATUS_SUCCESS);
  ProtoState& first = Pr();
  NewProto();
  ASSERT_EQ(RegisterProto(u"Other"), NDIS_STATUS_SUCCESS);
  ProtoBinding& second = *Pr().bindings[0];
  char text[] = "hi";
  NdisMIndicateStatus(Mp().handle, 0x00F00F47, text, 2);
  NdisMIndicateStatusComplete(Mp().handle);
  // 15732551 is 0x00F00F47 in decimal: the status code passes through unchanged.
  std::vector<std::string> seen{"bind 0 medium 0", "status 15732551 hi", "status done"};
  EXPECT_EQ(first.bindings[0]->events, seen);
  EXPECT_EQ(second.events, seen);
  // The second protocol's unbind pends until it completes it.
  Pr().pendUnbind = true;
  ProtoState* other = &Pr();
  // Scheduled before the halt because HaltMiniport does not return until the unbind completes. The
  // pending fields are read when the callback fires, as PrUnbind fills them only during the halt.
  world_.Schedule(3 * kSecond, [other] {
    NDIS_STATUS s;
    NdisCloseAdapter(&s, other->pendingUnbindBinding->handle);
    NdisCompleteUnbindAdapter(other->pendingUnbind, s);
  });
  emu::ndis::HaltMiniport(Adapter());
  EXPECT_EQ(first.bindings[0]->events.back(), "unbind");
  EXPECT_EQ(second.events.back(), "unbind");
  // The clock has reached the scheduled close, so the halt really waited for the pending unbind.
  EXPECT_EQ(world_.Now(), 3 * kSecond);
  EXPECT_EQ(Mp().calls.back(), "halt");
  EXPECT_EQ(emu::ndis::ProtocolControlOf(*machine_).openBindings, 0u);
  // Calls on the closed binding are refused.
  NDIS_REQUEST r;
  EXPECT_EQ(Set(second, r, 1), NDIS_STATUS_CLOSING);
}

}  // namespace
