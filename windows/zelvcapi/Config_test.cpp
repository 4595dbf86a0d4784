// Configuration requests and vendor-specific operations on their way to
// zelvwan (a stand-in adapter that records the blocks and answers them).
#include <gtest/gtest.h>

#include "platform/nt/Kernel.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

// Kept unsigned, like the results that the adapter's callbacks return and the status in the
// decoded header. NTSTATUS is signed, so a result goes through Status() before it is compared with
// one of these.
constexpr std::uint32_t kUnsuccessful = 0xC0000001;
constexpr std::uint32_t kInvalidParameter = 0xC000000D;

// Builds a request block: zero-filled octets with the header encoded at the front. 2576 is the
// shortest block that the driver takes; a larger size stands for data behind the block, such as a
// ROM image. Length and status are not set here.
Bytes Block(std::uint16_t fctn, std::uint16_t target, std::uint16_t controller, std::size_t size = 2576) {
  Bytes b(size);
  zelv::DriverConfigHeader h;
  h.fctn = fctn;
  h.applId = target;
  h.contr = controller;
  h.Encode(b);
  return b;
}

std::uint32_t Status(NTSTATUS s) { return static_cast<std::uint32_t>(s); }

// Boots a machine with the given adapters and opens one handle on it, so that each test starts
// with a running driver. The default adapter serves controllers 1 and 2; a derived fixture passes
// other adapters to move that range.
class ConfigTest : public ::testing::Test {
 protected:
  explicit ConfigTest(std::vector<FakeAdapter> adapters = {FakeAdapter{}})
      : bench_(world_, "pc", std::move(adapters)), panel_(bench_, true, "zelvisdn") {
    bench_.Boot();
    panel_.Open();
  }
  FakeAdapter& Wan() { return bench_.Adapter(); }
  // Waits until the request is complete and returns its final status, even when the adapter first
  // answers pending. Tests that must look at a request while it is still pending use
  // panel_.StartControl instead.
  NTSTATUS Config(const Bytes& block, Bytes* out = nullptr, std::uint32_t outSize = 0, std::uint32_t* info = nullptr) {
    return panel_.Control(zelv::IOCTL_PRIVATE_CONFIG, block, out, outSize, info);
  }
  // The order of these three matters: the bench is built on the world and the handle on the bench,
  // and they are destroyed in the opposite order.
  emu::World world_;
  Bench bench_;
  App panel_;
};

TEST_F(ConfigTest, ABlockGoesToItsControllersBindingWithItsLengthAndTheDriversResult) {
  // Refuses only a START whose octet 16 is nonzero, so one callback serves both the accepted and
  // the refused request below.
  Wan().configResult = [](Bytes& b) {
    return capi::GetU16(b.data()) == zelv::CFG_FCTN_START && b[16] ? kUnsuccessful : 0u;
  };
  EXPECT_EQ(Config(Block(zelv::CFG_FCTN_START, 1, 2)), STATUS_SUCCESS);
  ASSERT_EQ(Wan().configBlocks.size(), 1u);
  zelv::DriverConfigHeader h;
  h.Decode(Wan().configBlocks[0]);
  EXPECT_EQ(h.length, 2576u);
  EXPECT_EQ(h.status, kUnsuccessful);  // preset before sending
  EXPECT_EQ(h.contr, 2);
  // The status zelvwan writes into the block is the request's result.
  Bytes refused = Block(zelv::CFG_FCTN_START, 1, 1);
  refused[16] = 1;
  EXPECT_EQ(Status(Config(refused)), kUnsuccessful);
}

TEST_F(ConfigTest, RequestsForTheCapiDriverItselfBadControllersAndShortBlocksAreRefused) {
  // Each block breaks one rule and is otherwise acceptable, so a refusal points to that rule. 2575
  // is one octet below the smallest size, and 3 is the first controller behind the two of the
  // default adapter.
  struct Case {
    const char* what;
    Bytes block;
  } cases[] = {
      {"target driver 3", Block(zelv::CFG_FCTN_START, 3, 1)},
      {"controller 0", Block(zelv::CFG_FCTN_START, 1, 0)},
      {"controller without binding", Block(zelv::CFG_FCTN_START, 1, 3)},
      {"controller 16", Block(zelv::CFG_FCTN_START, 1, 16)},
      {"block cut short", Block(zelv::CFG_FCTN_START, 1, 1, 2575)},
  };
  for (const auto& c : cases) EXPECT_EQ(Status(Config(c.block)), kInvalidParameter) << c.what;
  // The refusals come from the CAPI driver itself, before anything is sent down.
  EXPECT_TRUE(Wan().configBlocks.empty());
}

class SixteenControllers : public ConfigTest {
 protected:
  // Static because it runs to make the argument of the base constructor, when no object exists
  // yet.
  static FakeAdapter Upper() {
    FakeAdapter a;
    a.firstController = 15;
    return a;
  }
  SixteenControllers() : ConfigTest({Upper()}) {}
};

// With the adapter starting at 15, a missing binding no longer explains the refusal of 16, as it
// could in the test above. The single recorded block is the one for controller 15.
TEST_F(SixteenControllers, ControllerSixteenIsBoundButCannotBeConfigured) {
  EXPECT_EQ(Config(Block(zelv::CFG_FCTN_START, 1, 15)), STATUS_SUCCESS);
  EXPECT_EQ(Status(Config(Block(zelv::CFG_FCTN_START, 1, 16))), kInvalidParameter);
  EXPECT_EQ(Wan().configBlocks.size(), 1u);
}

// comCompletion holds the status that the completion carries; when it is reset, no completion
// comes at all. DEL_PORT returns exactly that status, while ADD_PORT without a completion ends
// with a timeout status.
TEST_F(ConfigTest, PortChangesWaitForZelvcomsCompletionAndTimeOutWithoutIt) {
  Wan().comCompletion = 0x80000011;  // the port is open
  EXPECT_EQ(Status(Config(Block(zelv::CFG_FCTN_DEL_PORT, 2, 1))), 0x80000011u);
  Wan().comCompletion = 0;
  EXPECT_EQ(Config(Block(zelv::CFG_FCTN_PORT_STATE, 2, 1)), STATUS_SUCCESS);
  Wan().comCompletion.reset();
  EXPECT_EQ(Config(Block(zelv::CFG_FCTN_COMPORT, 2, 1)), STATUS_SUCCESS);  // never completed, never waited for
  // The wait is measured on the emulated clock, so the 30 seconds are not spent in real time.
  emu::Ticks before = world_.Now();
  EXPECT_EQ(Status(Config(Block(zelv::CFG_FCTN_ADD_PORT, 2, 1))), 0xC00000B5u);
  EXPECT_GE(world_.Now() - before, 30 * emu::kSecond);
}

TEST_F(ConfigTest, BlocksThatCarryAnswersComeBackToTheSender) {
  Wan().configResult = [](Bytes& b) {
    capi::PutU32(b.data() + 16, 0);
    // Six octets: the five characters and the terminating null on which the string comparison
    // below relies.
    std::memcpy(b.data() + 20, "1.2.3", 6);
    return 0u;
  };
  Bytes out;
  std::uint32_t info = 0;
  ASSERT_EQ(Config(Block(zelv::CFG_FCTN_ROM_VERSION, 1, 1), &out, 2576, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 2576u);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + 20), "1.2.3");
  // Functions without an answer give none.
  ASSERT_EQ(Config(Block(zelv::CFG_FCTN_BPROT, 1, 1), &out, 2576, &info), STATUS_SUCCESS);
  // info still held 2576 from the request before, so the zero shows that it is written anew even
  // when there is no answer.
  EXPECT_EQ(info, 0u);
}

TEST_F(ConfigTest, ADialThatPendsWaitsForTheRoutersCompletionAndReportsItsInfo) {
  // 0x103 is STATUS_PENDING: the adapter has taken the block but has not finished it.
  Wan().configResult = [](Bytes&) { return 0x103u; };
  // Must be scheduled before the request is sent, because Config() returns only after the
  // completion has come.
  world_.Schedule(5 * emu::kSecond, [this] {
    // The callback is started by the world's schedule, so the scope selects the machine in which
    // the NDIS call acts.
    emu::ContextScope scope(&bench_.Machine());
    std::uint8_t done[8] = {};
    // The value at offset 4 of the indication is expected at offset 18 of the returned block. The
    // first four octets stay zero, and the request ends with STATUS_SUCCESS.
    capi::PutU32(done + 4, 0x3301);
    NdisMIndicateStatus(Wan().handle, static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_CONFIG_DONE), done, sizeof done);
  });
  Bytes out;
  std::uint32_t info = 0;
  ASSERT_EQ(Config(Block(zelv::CFG_FCTN_ROUTING_DIAL, 1, 1), &out, 2576, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 2576u);
  EXPECT_EQ(U16(out, 18), 0x3301);
}

// The STOP that ZelvCAPI sends when the handle of a configuration pass is
// closed without it: which blocks reach zelvwan after the first handle goes.
TEST_F(ConfigTest, AHandleClosedWithItsPassOpenHasTheStopSentForIt) {
  // One request of a case: the index of the handle that sends it, its function and controller, and
  // whether the adapter is to refuse it.
  struct Step {
    int handle;
    std::uint16_t fctn;
    std::uint16_t controller;
    bool refused;
  };
  // A pass belongs to the handle whose START succeeded, and only a successful STOP, from whichever
  // handle, ends it. In the last case START 1, STOP 1 and START 2 leave one pass open, so closing
  // handle 0 sends one STOP, for controller 2.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::uint16_t> stopsOnClose;  // controllers of the STOPs sent when handle 0 closes
  } cases[] = {
      {"pass left open", {{0, zelv::CFG_FCTN_START, 2, false}}, {2}},
      {"pass stopped by its handle", {{0, zelv::CFG_FCTN_START, 1, false}, {0, zelv::CFG_FCTN_STOP, 1, false}}, {}},
      {"pass stopped by another handle", {{0, zelv::CFG_FCTN_START, 1, false}, {1, zelv::CFG_FCTN_STOP, 1, false}},
       {}},
      {"its STOP refused", {{0, zelv::CFG_FCTN_START, 1, false}, {0, zelv::CFG_FCTN_STOP, 1, true}}, {1}},
      {"START refused", {{0, zelv::CFG_FCTN_START, 1, true}}, {}},
      {"pass of another handle", {{1, zelv::CFG_FCTN_START, 1, false}}, {}},
      {"pass opened again after its STOP",
       {{0, zelv::CFG_FCTN_START, 1, false}, {0, zelv::CFG_FCTN_STOP, 1, false}, {0, zelv::CFG_FCTN_START, 2, false}},
       {2}},
  };
  for (const auto& c : cases) {
    App first(bench_, true, "zelvisdn"), second(bench_, true, "zelvisdn");
    ASSERT_EQ(first.Open(), STATUS_SUCCESS);
    ASSERT_EQ(second.Open(), STATUS_SUCCESS);
    App* handles[] = {&first, &second};
    for (const Step& s : c.steps) {
      // The flag is copied into the callback, which therefore does not refer to the loop's step.
      Wan().configResult = [refused = s.refused](Bytes&) { return refused ? kUnsuccessful : 0u; };
      handles[s.handle]->Control(zelv::IOCTL_PRIVATE_CONFIG, Block(s.fctn, 1, s.controller), nullptr, 0);
    }
    // Takes away the answer of the last step, so a refusal meant for that step does not also meet
    // the STOP sent on close.
    Wan().configResult = nullptr;
    // Counted after the steps, so only blocks caused by the close are examined, not those of the
    // steps or of earlier cases.
    std::size_t before = Wan().configBlocks.size();
    first.Close();
    std::vector<std::uint16_t> stops;
    for (std::size_t i = before; i < Wan().configBlocks.size(); ++i) {
      zelv::DriverConfigHeader h;
      h.Decode(Wan().configBlocks[i]);
      EXPECT_EQ(h.fctn, zelv::CFG_FCTN_STOP) << c.what;
      EXPECT_EQ(h.applId, zelv::kConfigTargetWan) << c.what;
      stops.push_back(h.contr);
    }
    EXPECT_EQ(stops, c.stopsOnClose) << c.what;
  }
}

// RESET_CARD and UPDATE_ROM: pending until the adapter is ready again.
class ResetTest : public ConfigTest {
 protected:
  // A parked reset completes only after both indications, in this order. With nothing parked they
  // must pass without effect, which the cancel test relies on.
  void ResetEnds() {
    bench_.IndicateStatus(0, zelv::STATUS_PRIVATE_RESET_START);
    bench_.IndicateStatus(0, zelv::STATUS_PRIVATE_RESET_END);
  }
};

TEST_F(ResetTest, AResetStaysPendingUntilTheAdapterIsReadyAgain) {
  // StartControl returns without waiting; the request's status stays empty for as long as it is
  // pending.
  auto reset = panel_.StartControl(zelv::IOCTL_PRIVATE_CONFIG, Block(zelv::CFG_FCTN_RESET_CARD, 1, 1), 2576);
  EXPECT_FALSE(reset->status);
  // A second one is refused while the first waits, and reaches nobody.
  EXPECT_EQ(Status(Config(Block(zelv::CFG_FCTN_UPDATE_ROM, 1, 2))), 0x80000011u);
  EXPECT_EQ(Wan().configBlocks.size(), 1u);
  ResetEnds();
  ASSERT_TRUE(reset->status);
  EXPECT_EQ(*reset->status, STATUS_SUCCESS);
  // A reset returns no data, although the caller offered 2576 octets of room.
  EXPECT_EQ(reset->information, 0u);
  EXPECT_EQ(emu::nt::LiveIrps(bench_.Machine()), 0u);
}

TEST_F(ResetTest, AResetTheAdapterRefusesFailsAtOnce) {
  Wan().configResult = [](Bytes&) { return kUnsuccessful; };  // no valid ROM image
  auto update = panel_.StartControl(zelv::IOCTL_PRIVATE_CONFIG, Block(zelv::CFG_FCTN_UPDATE_ROM, 1, 1, 2576 + 4096), 2576);
  ASSERT_TRUE(update->status);
  EXPECT_EQ(Status(*update->status), kUnsuccessful);
  ASSERT_EQ(Wan().configBlocks.size(), 1u);
  EXPECT_EQ(Wan().configBlocks[0].size(), 2576u + 4096);  // the image went with it
  // Nothing stayed parked: the next reset is taken.
  Wan().configResult = nullptr;
  auto reset = panel_.StartControl(zelv::IOCTL_PRIVATE_CONFIG, Block(zelv::CFG_FCTN_RESET_CARD, 1, 1), 0);
  EXPECT_FALSE(reset->status);
  ResetEnds();
  EXPECT_EQ(reset->status, STATUS_SUCCESS);
}

TEST_F(ResetTest, AWaitingResetCanBeCancelledAndEndsWhenItsAdapterGoes) {
  auto reset = panel_.StartControl(zelv::IOCTL_PRIVATE_CONFIG, Block(zelv::CFG_FCTN_RESET_CARD, 1, 1), 0);
  panel_.File()->CancelRequests();
  // Lets the cancellation run through before the status is read.
  bench_.Run();
  ASSERT_TRUE(reset->status);
  EXPECT_EQ(*reset->status, STATUS_CANCELLED);
  ResetEnds();  // finds nothing parked
  auto again = panel_.StartControl(zelv::IOCTL_PRIVATE_CONFIG, Block(zelv::CFG_FCTN_RESET_CARD, 1, 1), 0);
  EXPECT_FALSE(again->status);
  // The adapter can no longer report ready once it is halted, so the halt itself has to complete
  // the waiting request.
  bench_.HaltAdapter(0);
  ASSERT_TRUE(again->status);
  EXPECT_EQ(Status(*again->status), kUnsuccessful);
  EXPECT_EQ(emu::nt::LiveIrps(bench_.Machine()), 0u);
}

TEST_F(ConfigTest, AVendorOperationGoesWithItsDataAndComesBackWithTheAnswer) {
  zelv::VendorOpRecord r;
  r.controller = 2;
  r.opcode = 7;
  // Four octets of data follow the record, all 0x11. Finding 0xEE in their place afterwards shows
  // that the answer was written over what was sent.
  Bytes in(zelv::VendorOpRecord::kSize + 4, 0x11);
  r.Encode(in);
  Bytes out;
  std::uint32_t info = 0;
  ASSERT_EQ(panel_.Control(zelv::IOCTL_PRIVATE_VENDORSPEC_OP, in, &out, static_cast<std::uint32_t>(in.size()), &info),
            STATUS_SUCCESS);
  EXPECT_EQ(info, in.size());
  EXPECT_EQ(out[zelv::VendorOpRecord::kOffsetData], 0xEE);
  ASSERT_EQ(Wan().vendorOps.size(), 1u);
  EXPECT_EQ(capi::GetU32(Wan().vendorOps[0].data() + 4), 7u);
  Wan().vendorResult = 0xC0010017;  // the layer has no such operation
  EXPECT_EQ(Status(panel_.Control(zelv::IOCTL_PRIVATE_VENDORSPEC_OP, in, &out, 0)), 0xC0010017u);
  r.controller = 0;
  r.Encode(in);
  EXPECT_EQ(Status(panel_.Control(zelv::IOCTL_PRIVATE_VENDORSPEC_OP, in, &out, 0)), kInvalidParameter);
  EXPECT_EQ(Status(panel_.Control(zelv::IOCTL_PRIVATE_VENDORSPEC_OP, Bytes(11), &out, 0)), kInvalidParameter);
  // The successful operation and the one the layer did not know reached the adapter. Controller 0
  // and the 11-octet record were refused before that.
  EXPECT_EQ(Wan().vendorOps.size(), 2u);
}

}  // namespace
