// The binding to zelvwan: negotiation, registration, controllers, reset
// indications and unbinding.
#include <gtest/gtest.h>

#include "platform/ndis/NdisProtocol.h"
#include "platform/nt/Kernel.h"
#include "windows/capitrace/Capi.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;


// Boots nothing itself, so the bench must be booted first. The checks are EXPECT rather than
// ASSERT because an ASSERT cannot be used in a function that returns a value. A failed open or
// registration is reported, and the caller still gets a non-null app.
std::unique_ptr<App> RegisteredApp(Bench& bench) {
  auto app = std::make_unique<App>(bench);
  EXPECT_EQ(app->Open(), STATUS_SUCCESS);
  EXPECT_EQ(app->Register(), STATUS_SUCCESS);
  return app;
}

TEST(ZelvCapiBinding, AnAdapterAnsweringTheNegotiationWronglyIsClosedAndNotUsed) {
  emu::World world;
  FakeAdapter wrong;
  wrong.wrongAnswerWord = true;
  Bench bench(world, "pc", {wrong});
  bench.Boot();
  // The list is compared whole: the negotiation is the only request the adapter saw, so no
  // registration followed the wrong answer.
  EXPECT_EQ(bench.Adapter().oids, (std::vector<std::uint32_t>{zelvcapi::OID_PRIVATE_NEGOTIATE}));
  EXPECT_EQ(emu::ndis::ProtocolControlOf(bench.Machine()).openBindings, 0u);
  auto app = RegisteredApp(bench);
  // The refusal comes back as the status of the put itself, not as a confirmation message to fetch
  // later.
  EXPECT_EQ(static_cast<std::uint32_t>(app->Put(ConnectReq(1, 1, "123"))), zelv::CapiInfoStatus(0x2002));
}

TEST(ZelvCapiBinding, AnAdapterWithoutControllersBindsAndAddsNone) {
  emu::World world;
  FakeAdapter none;
  none.controllerCount = 0;
  Bench bench(world, "pc", {none});
  bench.Boot();
  // Having no controllers is not a failure: the binding stays open, unlike after a wrong
  // negotiation answer.
  EXPECT_EQ(emu::ndis::ProtocolControlOf(bench.Machine()).openBindings, 1u);
  EXPECT_TRUE(bench.Adapter().listens.empty());
  // The driver's own state is read inside the machine's context scope.
  emu::ContextScope scope(&bench.Machine());
  EXPECT_EQ(zelvcapi::Globals().TotalControllers, 0);
}

TEST(ZelvCapiBinding, ControllersOutsideTheSixteenAreRefused) {
  emu::World world;
  FakeAdapter far;
  far.firstController = 16;
  far.controllerCount = 2;  // 16 and 17
  Bench bench(world, "pc", {far});
  bench.Boot();
  // The binding is refused as a whole and closed, not kept open with no controllers.
  EXPECT_EQ(emu::ndis::ProtocolControlOf(bench.Machine()).openBindings, 0u);
  emu::ContextScope scope(&bench.Machine());
  EXPECT_EQ(zelvcapi::BindingOf(16), nullptr);
}

TEST(ZelvCapiBinding, ARegistrationAnsweredLateStillBindsTheControllers) {
  emu::World world;
  FakeAdapter late;
  late.pendRegister = true;
  Bench bench(world, "pc", {late});
  // Scheduled before the boot, because the bind waits for this completion while Boot is running.
  // Five seconds falls well inside the wait of 100 seconds that the next test measures.
  bench.Machine().GetWorld().Schedule(5 * emu::kSecond, [&] { bench.CompleteRegister(0); });
  bench.Boot();
  EXPECT_EQ(bench.Adapter().listens, (std::vector<std::uint16_t>{1, 2}));
}

TEST(ZelvCapiBinding, ARegistrationThatNeverCompletesFailsTheBindWithoutLeavingItsRecordBehind) {
  emu::World world;
  FakeAdapter stuck;
  stuck.pendRegister = true;
  Bench bench(world, "pc", {stuck});
  bench.Boot();
  EXPECT_GE(world.Now(), 100 * emu::kSecond);  // the bounded wait
  EXPECT_TRUE(bench.Adapter().listens.empty());
  {
    emu::ContextScope scope(&bench.Machine());
    EXPECT_EQ(zelvcapi::BindingOf(1), nullptr);
  }
  // The late completion finds nothing freed under it and wakes no one.
  bench.CompleteRegister(0);
  // Lets whatever the late completion may have set off run first, so that the refusal below shows
  // controller 1 is still unknown afterwards.
  bench.Run();
  auto app = RegisteredApp(bench);
  EXPECT_EQ(static_cast<std::uint32_t>(app->Put(ConnectReq(1, 1, "123"))), zelv::CapiInfoStatus(0x2002));
}

TEST(ZelvCapiBinding, UnbindingOneAdapterLeavesTheOthersControllersInService) {
  emu::World world;
  FakeAdapter first, second;
  // The first adapter keeps the default controllers 1 and 2, so the second one serves 3 and 4.
  second.firstController = 3;
  Bench bench(world, "pc", {first, second});
  bench.Boot();
  auto app = RegisteredApp(bench);
  bench.HaltAdapter(0);
  // The last request before the adapter goes tells it to drop its calls.
  EXPECT_EQ(bench.Adapter(0).oids.back(), zelvcapi::OID_PRIVATE_DISC_ALL);
  // Controller 1 went with the first adapter, while controller 4 on the second still takes the
  // same request.
  EXPECT_EQ(static_cast<std::uint32_t>(app->Put(ConnectReq(1, 1, "123"))), zelv::CapiInfoStatus(0x2002));
  EXPECT_EQ(app->Put(ConnectReq(4, 1, "123")), STATUS_SUCCESS);
  EXPECT_EQ(bench.Adapter(1).Sent(capi::kConnectReq).size(), 1u);
}

TEST(ZelvCapiBinding, UnbindingWaitsWhileZelvwanDropsTheCalls) {
  emu::World world;
  FakeAdapter dropping;
  // The adapter does not finish dropping its calls at once, so the unbind has to wait before it
  // can close the binding.
  dropping.discAllResult = STATUS_PENDING;
  Bench bench(world, "pc", {dropping});
  bench.Boot();
  emu::Ticks before = world.Now();
  bench.HaltAdapter(0);
  EXPECT_GE(world.Now() - before, 2 * emu::kSecond);
  EXPECT_EQ(emu::ndis::ProtocolControlOf(bench.Machine()).openBindings, 0u);
}

TEST(ZelvCapiBinding, DuringAResetRequestsAreAnsweredBusyAndTheListenIsRenewedAfterIt) {
  emu::World world;
  Bench bench(world, "pc");
  bench.Boot();
  auto app = RegisteredApp(bench);
  // Counts the map entries in use; a DriverNo of 0xFFFF marks a free one.
  auto usedEntries = [&] {
    emu::ContextScope scope(&bench.Machine());
    std::size_t n = 0;
    for (const auto& e : zelvcapi::Ext()->Map) n += e.DriverNo != 0xFFFF;
    return n;
  };
  // Both baselines are taken after boot and registration, so the later comparisons cover only what
  // is put during the reset.
  std::size_t sentBefore = bench.Adapter().sent.size();
  std::size_t entriesBefore = usedEntries();
  bench.IndicateStatus(0, zelvcapi::STATUS_PRIVATE_RESET_START);
  app->Put(ConnectReq(1, 1, "123"));
  app->Put(Simple(capi::kInfo, capi::kReq, 1, 7));
  EXPECT_EQ(bench.Adapter().sent.size(), sentBefore);  // nothing reached the adapter
  auto conf = app->Next(capi::kConnectConf);
  ASSERT_TRUE(conf);
  // Offset 12 is the info word: 8 bytes of message header, then the 4-byte address. As nothing was
  // sent to the adapter, the driver made this confirmation itself.
  EXPECT_EQ(U16(*conf, 12), capi::kInfoBusy);
  EXPECT_EQ(Address(*conf), 1u);
  auto info = app->Next(capi::kInfoConf);
  ASSERT_TRUE(info);
  EXPECT_EQ(U16(*info, 12), capi::kInfoBusy);
  // The confirmation carries the number of its request, which lets the program match the two.
  EXPECT_EQ(Number(*info), 7);
  EXPECT_EQ(usedEntries(), entriesBefore);  // no map entry taken
  bench.IndicateStatus(0, zelvcapi::STATUS_PRIVATE_RESET_END);
  auto listens = bench.Adapter().Sent(capi::kFacilityReq);
  // Two controllers listening twice make four requests; indexes 2 and 3 are the renewed pair.
  EXPECT_EQ(listens.size(), 4u);  // at bind and again after the reset
  EXPECT_EQ(Address(listens[2]), 1u);
  EXPECT_EQ(Address(listens[3]), 2u);
  EXPECT_EQ(app->Put(ConnectReq(1, 1, "123")), STATUS_SUCCESS);
  // Exactly one: the request answered busy was not kept back and sent after the reset.
  EXPECT_EQ(bench.Adapter().Sent(capi::kConnectReq).size(), 1u);
}

}  // namespace
