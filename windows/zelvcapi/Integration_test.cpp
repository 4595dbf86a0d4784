// ZelvCAPI between its neighbours: zelvwan (on the test card) below, and
// capi2032 above.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/nt/ServiceLoader.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capi2032/testing/CapiTestApp.h"
#include "windows/capitrace/Capi.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/Module.h"
#include "windows/zelvcapi/testing/CapiBench.h"
#include "windows/zelvwan/testing/Rig.h"

namespace {

using namespace zelvcapi::testing;

class WithZelvwan : public ::testing::Test {
 protected:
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
    rig_.Card().loop = true;
  }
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
  ASSERT_TRUE(indA && indB);
  std::uint32_t global = Address(*indA);
  EXPECT_EQ(global & 0xFF00, plci & 0xFF00);
  a.Put(ConnectResp(global, 0, Number(*indA)));
  ASSERT_TRUE(a.Next(capi::kConnectActiveInd));
  auto lost = b.Next(capi::kDisconnectInd);
  ASSERT_TRUE(lost);
  EXPECT_EQ(U16(*lost, 12), capi::kReasonAnotherApplication);

  Bytes data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  std::uint32_t ncci = global | 0x10000;
  ASSERT_EQ(a.Put(DataB3(capi::kReq, ncci, data, 5, 9)), STATUS_SUCCESS);
  auto conf = a.Next(capi::kDataB3Conf);
  ASSERT_TRUE(conf);
  EXPECT_EQ(Number(*conf), 9);
  auto echo = a.Next(capi::kDataB3Ind);
  ASSERT_TRUE(echo);
  EXPECT_EQ(Bytes(echo->begin() + 22, echo->end()), data);

  a.Put(Simple(capi::kDisconnect, capi::kReq, global, 10));
  ASSERT_TRUE(a.Next(capi::kDisconnectConf));
  auto disc = a.Next(capi::kDisconnectInd);
  ASSERT_TRUE(disc);
  a.Put(Simple(capi::kDisconnect, capi::kResp, global, Number(*disc)));
  emu::ContextScope scope(&rig_.machine);
  EXPECT_EQ(zelvcapi::FindPlci(global), nullptr);
}

TEST_F(WithZelvwan, Capi2032ReachesTheControllerThroughTheDevice) {
  rig_.machine.InstallModule(capi2032::Capi2032Module());
  capi2032::testing::CapiTestApp app;
  std::optional<DWORD> registered, listened;
  zelvcapi::RegisterParams params{};
  emu::Process& p = rig_.machine.StartProcess("capiapp.exe");
  {
    emu::ContextScope scope(&rig_.machine, &p);
    rig_.world.StartThread("capiapp", [&] {
      if (!app.Load()) return;
      registered = app.Register();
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

}  // namespace
