// ZelvCAPI between its neighbours: zelvwan (on the test card) below, and
// capi2032 above.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/nt/ServiceLoader.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capi2032/testing/CapiTestApp.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/Module.h"
#include "windows/zelvcapi/testing/CapiBench.h"
#include "windows/zelvwan/testing/Rig.h"

namespace {

using namespace zelvcapi::testing;

// Builds a block of full size with its header filled in. The applId field carries the target
// driver here and no CAPI application: 1 is executed by zelvwan, 2 is relayed.
Bytes ConfigBlock(std::uint16_t fctn, std::uint16_t target = zelv::kConfigTargetWan) {
  Bytes b(zelv::kDriverConfigBlockSize);
  zelv::DriverConfigHeader h;
  h.fctn = fctn;
  h.applId = target;
  h.contr = 1;
  h.Encode(b);
  return b;
}

// The result of a configuration function comes back as the status of the control request itself;
// the cast makes it comparable with unsigned literals.
std::uint32_t Config(App& panel, std::uint16_t fctn, std::uint16_t target = zelv::kConfigTargetWan) {
  return static_cast<std::uint32_t>(panel.Control(zelv::IOCTL_PRIVATE_CONFIG, ConfigBlock(fctn, target), nullptr, 0));
}

class WithZelvwan : public ::testing::Test {
 protected:
  // The rig must not boot in its own constructor, because the driver, its service and the CAPI20
  // entry have to be in place before the machine starts.
  static zelvwan::testing::RigOptions Unbooted() {
    zelvwan::testing::RigOptions o;
    o.boot = false;
    return o;
  }
  WithZelvwan() : rig_(Unbooted()) {
    zelvcapi::Install(rig_.machine);
    zelvcapi::WriteCapi20Entry(rig_.machine, 1);
    emu::nt::AddDriverServiceLoader(rig_.machine);
    rig_.Boot();
    // The card sends data back to its sender, which lets a test see its own DATA_B3_REQ return as
    // a DATA_B3_IND.
    rig_.Card().loop = true;
  }
  // Returns a registered application whose listen for speech is confirmed. The reference stays
  // valid when apps_ grows, since the vector holds pointers.
  App& Listener() {
    apps_.push_back(std::make_unique<App>(rig_.machine));
    App& app = *apps_.back();
    EXPECT_EQ(app.Open(), STATUS_SUCCESS);
    EXPECT_EQ(app.Register(), STATUS_SUCCESS);
    app.Put(ListenReq(1, 1u << capi::kCipSpeech));
    EXPECT_TRUE(app.Next(capi::kListenConf));
    return app;
  }

  zelvwan::testing::Rig rig_;
  // Declared after rig_, so the applications are destroyed while their machine still exists.
  std::vector<std::unique_ptr<App>> apps_;
};

TEST_F(WithZelvwan, ACallOfferedByTheCardGoesToTheFirstApplicationThatTakesIt) {
  {
    emu::ContextScope scope(&rig_.machine);
    ASSERT_NE(zelvcapi::BindingOf(1), nullptr);  // negotiated and registered as driver 3
  }
  App& a = Listener();
  App& b = Listener();
  zelvwan::testing::IncomingCall call;
  call.cip = capi::kCipSpeech;
  call.called = "4711";
  ULONG plci = zelvwan::testing::OfferCall(rig_.Adapter(), call);
  rig_.world.RunUntilIdle();
  auto indA = a.Next(capi::kConnectInd);
  auto indB = b.Next(capi::kConnectInd);
  // Both applications get the call, since both listen for its service; who gets the connection is
  // decided by the first acceptance.
  ASSERT_TRUE(indA && indB);
  std::uint32_t global = Address(*indA);
  EXPECT_EQ(global & 0xFF00, plci & 0xFF00);
  a.Put(ConnectResp(global, 0, Number(*indA)));
  ASSERT_TRUE(a.Next(capi::kConnectActiveInd));
  // The second application has not answered yet. HandleConnectResponse tells everyone the call was
  // still offered to as soon as one application has it.
  auto lost = b.Next(capi::kDisconnectInd);
  ASSERT_TRUE(lost);
  EXPECT_EQ(U16(*lost, 12), capi::kReasonAnotherApplication);

  Bytes data(1000);
  // The step of 13 makes neighbouring octets differ, so lost or shifted data would show in the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  // The connection number stands in the high word: with global 0x101 the address is 0x10101.
  std::uint32_t ncci = global | 0x10000;
  ASSERT_EQ(a.Put(DataB3(capi::kReq, ncci, data, 5, 9)), STATUS_SUCCESS);
  auto conf = a.Next(capi::kDataB3Conf);
  ASSERT_TRUE(conf);
  EXPECT_EQ(Number(*conf), 9);
  auto echo = a.Next(capi::kDataB3Ind);
  ASSERT_TRUE(echo);
  // The data of a DATA_B3_IND begin behind its 22 octets of header and parameters.
  EXPECT_EQ(Bytes(echo->begin() + 22, echo->end()), data);

  a.Put(Simple(capi::kDisconnect, capi::kReq, global, 10));
  ASSERT_TRUE(a.Next(capi::kDisconnectConf));
  auto disc = a.Next(capi::kDisconnectInd);
  ASSERT_TRUE(disc);
  a.Put(Simple(capi::kDisconnect, capi::kResp, global, Number(*disc)));
  // The application's DISCONNECT_RESP is what frees the record; until then FindPlci would still
  // find it.
  emu::ContextScope scope(&rig_.machine);
  EXPECT_EQ(zelvcapi::FindPlci(global), nullptr);
}

TEST_F(WithZelvwan, Capi2032ReachesTheControllerThroughTheDevice) {
  rig_.machine.InstallModule(capi2032::Capi2032Module());
  capi2032::testing::CapiTestApp app;
  // An empty optional tells a step that never ran from one that returned 0.
  std::optional<DWORD> registered, listened;
  zelvcapi::RegisterParams params{};
  emu::Process& p = rig_.machine.StartProcess("capiapp.exe");
  {
    emu::ContextScope scope(&rig_.machine, &p);
    rig_.world.StartThread("capiapp", [&] {
      if (!app.Load()) return;
      registered = app.Register();
      // The parameters are copied between Register and Release, because the slot counts as
      // registered just for that time. Slot 0 is passed over, as in the driver's own loops over
      // applications.
      for (const auto& slot : zelvcapi::Ext()->Slots)
        if (slot.Index && (slot.State & zelvcapi::SLOT_REGISTERED)) params = slot.Params;
      if (*registered == 0) listened = app.Listen();
      app.Release();
      app.Unload();
    });
  }
  rig_.world.RunUntilIdle();
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, 0u) << app.Error();
  ASSERT_TRUE(listened);
  EXPECT_EQ(*listened, 0u) << app.Error();
  // What the application registered is what the driver keeps for it.
  EXPECT_EQ(params.MessageBufferSize, 3072);
  EXPECT_EQ(params.MaxBDataBlocks, 7);
  EXPECT_EQ(params.MaxBDataLen, 2048);
}

// Configuration requests through zelvwan, which executes those for driver
// 1 and relays those for driver 2 to a stand-in of zelvcom.
TEST_F(WithZelvwan, ConfigurationRequestsAreExecutedOrRelayedAndTheirResultsComeBack) {
  zelvwan::testing::TestProtocol& com = rig_.AddProtocol(zelvwan::testing::TestProtocolSettings::Com());
  std::vector<Bytes> relayed;
  com.onConfigBlock = [&](zelvwan::testing::TestBinding& b, const std::vector<std::uint8_t>& block) {
    relayed.push_back(block);
    if (capi::GetU16(block.data()) != zelv::CFG_FCTN_ADD_PORT) return;
    // The result is sent 10 ms later, so the control request has to stay pending until it comes.
    rig_.world.Schedule(10 * emu::kMillisecond, [&com, &b] {
      Bytes done(4);
      capi::PutU32(done.data(), 0xC000009A);  // the port could not be created
      com.Set(b, zelv::OID_PRIVATE_CONFIG_COMPLETE, done);
    });
  };
  App panel(rig_.machine, true, "zelvisdn");
  ASSERT_EQ(panel.Open(), STATUS_SUCCESS);
  struct Step {
    std::uint16_t fctn;
    std::uint16_t target;
    std::uint32_t status;
  } steps[] = {
      {zelv::CFG_FCTN_CHECK_LOCK, 1, 0},
      {zelv::CFG_FCTN_START, 1, 0},
      {zelv::CFG_FCTN_START, 1, 0xC0000001},  // a pass is open
      {zelv::CFG_FCTN_STOP, 1, 0},
      {zelv::CFG_FCTN_COMPORT, 2, 0},          // relayed, completed by nobody
      {zelv::CFG_FCTN_ADD_PORT, 2, 0xC000009A},  // relayed, zelvcom's result
      {7777, 1, 0},                            // no meaning in zelvwan
      {zelv::CFG_FCTN_START, 5, 0xC0010015},   // no such target
  };
  // The order of the steps counts: the second START fails because the first has opened a pass, and
  // STOP closes it again.
  for (const auto& s : steps) EXPECT_EQ(Config(panel, s.fctn, s.target), s.status) << s.fctn << "/" << s.target;
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_EQ(capi::GetU32(relayed[1].data() + zelv::DriverConfigHeader::kOffsetLength), 2576u);
  // A function the card layer refuses.
  rig_.Card().vendorResult = 0xC0000001;
  EXPECT_EQ(Config(panel, zelv::CFG_FCTN_DPROT), 0xC0000001u);
}

TEST_F(WithZelvwan, APassLeftOpenByAPanelThatDiedIsStoppedForIt) {
  App died(rig_.machine, true, "zelvisdn"), next(rig_.machine, true, "zelvisdn");
  ASSERT_EQ(died.Open(), STATUS_SUCCESS);
  ASSERT_EQ(next.Open(), STATUS_SUCCESS);
  EXPECT_EQ(Config(died, zelv::CFG_FCTN_START), 0u);
  EXPECT_EQ(Config(next, zelv::CFG_FCTN_START), 0xC0000001u);  // the pass is open
  // Ending the process closes its handle without a STOP. The driver has to send the stop itself,
  // or the second panel could never start a pass.
  rig_.machine.EndProcess(died.Process());
  rig_.world.RunUntilIdle();
  EXPECT_EQ(rig_.Adapter()->ConfigLock, 0u);
  EXPECT_EQ(Config(next, zelv::CFG_FCTN_START), 0u);
  EXPECT_EQ(Config(next, zelv::CFG_FCTN_STOP), 0u);
}

TEST_F(WithZelvwan, ACardResetStaysPendingUntilTheCardIsReadyAgain) {
  App panel(rig_.machine, true, "zelvisdn");
  ASSERT_EQ(panel.Open(), STATUS_SUCCESS);
  auto reset = panel.StartControl(zelv::IOCTL_PRIVATE_CONFIG, ConfigBlock(zelv::CFG_FCTN_RESET_CARD), 0);
  // An empty status means that the request is still pending; it is filled once the hang checks
  // have seen the card through its reset.
  EXPECT_FALSE(reset->status);
  rig_.HangCheck();
  rig_.HangCheck();
  rig_.world.RunUntilIdle();
  ASSERT_TRUE(reset->status);
  EXPECT_EQ(*reset->status, STATUS_SUCCESS);
  // Applications work on as before.
  Listener();
}

}  // namespace
