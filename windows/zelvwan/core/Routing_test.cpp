// The message router end to end: zelvwan on the test card, with test
// protocol drivers in the roles of ZelvCAPI (driver 3) and zelvcom (driver 2).
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/nt/EventLog.h"
#include "platform/nt/Kernel.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/testing/Rig.h"
#include "windows/zelvwan/testing/RigMessages.h"

namespace zelvwan {
namespace {

using emu::kSecond;
using testing::Addr;
using testing::Bytes;
using testing::Cmd;
using testing::IncomingCall;
using testing::Msg;
using testing::MsnSetting;
using testing::Rig;
using testing::RigOptions;
using testing::TestBinding;
using testing::TestProtocol;
using testing::TestProtocolSettings;

USHORT Word(const Bytes& m, std::size_t at) { return capi::GetU16(m.data() + at); }
ULONG Dword(const Bytes& m, std::size_t at) { return capi::GetU32(m.data() + at); }

// What the card got from a driver with a command (the kind word dropped).
std::vector<Bytes> Written(Rig& rig, USHORT command, int appl = -1) {
  std::vector<Bytes> out;
  for (const Bytes& w : rig.Card().written) {
    Bytes m(w.begin() + 4, w.end());
    if (Cmd(m) == command && (appl < 0 || Word(m, capi::kOffsetApplId) == appl)) out.push_back(m);
  }
  return out;
}

Bytes ConnectResp(ULONG plci, USHORT reject, const Bytes& bprot = {}) {
  return Msg([&](capi::MessageWriter& w) {
    w.Begin(0, capi::kConnectResp, 1).U32(plci).U16(reject).Struct(bprot.data(), bprot.size()).EmptyStruct();
    w.EmptyStruct().EmptyStruct().EmptyStruct();
  });
}

Bytes ConnectReq(ULONG controller, std::string_view calling = "") {
  return Msg([&](capi::MessageWriter& w) {
    w.Begin(0, capi::kConnectReq, 7).U32(controller).U16(1).CalledNumber(0x80, "5550");
    if (calling.empty())
      w.EmptyStruct();
    else
      w.CallingNumber(0x01, 0x80, calling);
    w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
  });
}

Bytes Block(USHORT fctn, USHORT target, USHORT contr) {
  Bytes b(zelv::kDriverConfigBlockSize);
  zelv::DriverConfigHeader h;
  h.fctn = fctn;
  h.applId = target;
  h.contr = contr;
  h.status = 0xC0000001;
  h.Encode(b);
  return b;
}


TEST(Routing, ARegistrationBeforeCardReadyPendsUntilTheCardIsReady) {
  RigOptions options;
  options.boot = false;
  Rig rig(options);
  rig.Card().cardReadyAtInit = false;
  rig.Boot();
  rig.world.Schedule(2 * kSecond, [&rig] { testing::CardReady(rig.Adapter()); });
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  TestBinding& b = *capi.bindings.at(0);
  EXPECT_EQ(b.bindStatus, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(b.registrationPended);
  EXPECT_EQ(rig.world.Now(), 2 * kSecond);
  EXPECT_EQ(b.firstController, 1);
  EXPECT_EQ(b.controllerCount, 1);
  EXPECT_EQ(rig.Card().calls, (std::vector<std::string>{"init 1", "register 1 3072 2 7 3070", "register 3 2048 1 7 4000"}));
  // The dial-up client's first LISTEN, ZelvCAPI's with its own masks.
  auto listens = Written(rig, capi::kListenReq);
  ASSERT_EQ(listens.size(), 2u);
  EXPECT_EQ(Word(listens[0], 2), 1);
  EXPECT_EQ(Dword(listens[0], 12), 0xFFu);
  EXPECT_EQ(Dword(listens[0], 16), 0xFFFFu);
  EXPECT_EQ(Dword(listens[0], 20), 0u);
  EXPECT_EQ(Word(listens[1], 2), 3);
  EXPECT_EQ(Dword(listens[1], 12), 0x5FFu);
  EXPECT_EQ(Dword(listens[1], 16), 0xFFFFFFFFu);
  EXPECT_EQ(b.listenInfo, (std::vector<USHORT>{0}));
  // The supplementary-service listen went down too and its confirmation up.
  EXPECT_EQ(b.Messages(capi::kFacilityConf).size(), 1u);
}

TEST(Routing, AWrongNegotiationAnswerClosesTheBinding) {
  Rig rig;
  TestProtocolSettings s = TestProtocolSettings::Capi();
  s.negotiateRequest = 0x12345678;
  TestProtocol& p = rig.AddProtocol(s);
  EXPECT_EQ(p.bindings.at(0)->negotiateAnswer, 0u);
  EXPECT_EQ(p.bindings[0]->bindStatus, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(p.bindings[0]->handle, nullptr);
  EXPECT_EQ(std::count(rig.Card().calls.begin(), rig.Card().calls.end(), "register 3 2048 1 7 4000"), 0);
}

TEST(Routing, ASecondAdapterNumbersItsControllersFromItsBase) {
  RigOptions options;
  options.adapters.assign(2, testing::AdapterSettings{});
  for (unsigned i = 0; i < 2; ++i) {
    options.adapters[i].netcardNumber = i + 1;
    options.adapters[i].controllers = 2;
    options.adapters[i].wanEndPoints = 4;
  }
  Rig rig(options);
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  ASSERT_EQ(capi.bindings.size(), 2u);
  TestBinding& second = *capi.bindings[1];
  EXPECT_EQ(second.firstController, 3);
  EXPECT_EQ(second.controllerCount, 2);
  EXPECT_EQ(Word(second.profiles[0], 0), 4);  // controllers of all adapters
  // A call on the second adapter's local controller 2 reaches ZelvCAPI as controller 4.
  IncomingCall call;
  call.controller = 2;
  call.called = "123";
  testing::OfferCall(rig.Adapter(1), call);
  rig.world.RunUntilIdle();
  auto ind = second.Messages(capi::kConnectInd);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(Addr(ind[0]) & 0x7F, 4u);
  // Controller 1 is not the second adapter's.
  Bytes profile(64);
  capi::PutU32(profile.data(), 1);
  EXPECT_EQ(capi.Set(second, zelv::OID_PRIVATE_GET_PROFILE, profile), NDIS_STATUS_INVALID_DATA);
}

// zelvcom owns two MSNs; ZelvCAPI takes what nobody owns.
class IncomingCalls : public ::testing::Test {
 protected:
  IncomingCalls()
      : com_(rig_.AddProtocol(TestProtocolSettings::Com({MsnSetting{1, "5551|7", 4, 0x2}, MsnSetting{1, "99", 6, 0x10}}))),
        capi_(rig_.AddProtocol(TestProtocolSettings::Capi())) {}

  ULONG Offer(std::string called, USHORT cip, std::string sub = "") {
    IncomingCall call;
    call.called = std::move(called);
    call.cip = cip;
    call.calledSubaddress = std::move(sub);
    call.calling = "0301234";
    ULONG plci = testing::OfferCall(rig_.Adapter(), call);
    rig_.world.RunUntilIdle();
    return plci;
  }
  TestBinding& Com() { return *com_.bindings.at(0); }
  TestBinding& Capi() { return *capi_.bindings.at(0); }

  Rig rig_;
  TestProtocol& com_;
  TestProtocol& capi_;
};

TEST_F(IncomingCalls, EachCallGoesToTheOneDriverOfItsMsnAndCip) {
  struct Case {
    const char* called;
    const char* sub;
    USHORT cip;
    USHORT driver;
    USHORT port;
  };
  const Case cases[] = {
      {"5551", "7", 1, 2, 4},      // speech to zelvcom's MSN with its subaddress
      {"0305551", "7", 1, 2, 4},   // the MSN matches the end of the called number
      {"5551", "8", 1, 3, 0},      // another subaddress
      {"5551", "7", 2, 3, 0},      // a service zelvcom does not take
      {"99", "", 4, 2, 6},         // the second MSN with its CIP
      {"777", "", 1, 3, 0},        // nobody's number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.called) + "|" + c.sub + " cip " + std::to_string(c.cip));
    std::size_t comBefore = Com().Messages(capi::kConnectInd).size();
    std::size_t capiBefore = Capi().Messages(capi::kConnectInd).size();
    std::size_t lostBefore = (c.driver == 2 ? Capi() : Com()).Messages(capi::kDisconnectInd).size();
    ULONG plci = Offer(c.called, c.cip, c.sub);
    TestBinding& winner = c.driver == 2 ? Com() : Capi();
    TestBinding& loser = c.driver == 2 ? Capi() : Com();
    auto got = winner.Messages(capi::kConnectInd);
    ASSERT_EQ(got.size(), (c.driver == 2 ? comBefore : capiBefore) + 1);
    EXPECT_EQ(Addr(got.back()), (plci & 0xFFFF) | (static_cast<ULONG>(c.port) << 16));
    EXPECT_EQ(loser.Messages(capi::kConnectInd).size(), c.driver == 2 ? capiBefore : comBefore);
    // The loser's copy was ignored in its name and its DISCONNECT_IND answered.
    auto resp = Written(rig_, capi::kConnectResp, c.driver == 2 ? 3 : 2);
    ASSERT_FALSE(resp.empty());
    EXPECT_EQ(Addr(resp.back()), plci);
    EXPECT_EQ(Word(resp.back(), 12), 1);
    auto discResp = Written(rig_, capi::kDisconnectResp, c.driver == 2 ? 3 : 2);
    ASSERT_FALSE(discResp.empty());
    EXPECT_EQ(Addr(discResp.back()), plci);
    EXPECT_EQ(loser.Messages(capi::kDisconnectInd).size(), lostBefore);
    testing::ClearCall(rig_.Adapter(), plci);
    rig_.world.RunUntilIdle();
  }
  // Every accepted call told ZelvCAPI the channels in use, and none stays counted.
  auto notices = Capi().Messages(capi::kManufacturerInd);
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(Word(notices.back(), 16 + 1 + 1 + 4 + 2), 0);
  EXPECT_EQ(rig_.Adapter()->Controllers[0].BChannelsInUse, 0);
}

TEST_F(IncomingCalls, ReleasingADriverForgetsItsMsnsAndOnlyItsOwnBindingMayDoIt) {
  Bytes release{2, 0};
  EXPECT_EQ(capi_.Set(Capi(), zelv::OID_PRIVATE_RELEASE_DRIVER, release), NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(rig_.Adapter()->CstCount, 2);
  EXPECT_EQ(com_.Set(Com(), zelv::OID_PRIVATE_RELEASE_DRIVER, release), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(rig_.Adapter()->CstCount, 0);
  EXPECT_EQ(rig_.Card().calls.back(), "release 2");
  Offer("5551", 1, "7");
  EXPECT_EQ(Capi().Messages(capi::kConnectInd).size(), 1u);
  EXPECT_EQ(com_.Set(Com(), zelv::OID_PRIVATE_RELEASE_DRIVER, release), NDIS_STATUS_INVALID_DATA);
}

TEST(Routing, AccessControlDecidesWhichCallersReachTheDriver) {
  RigOptions options;
  options.adapters[0].controllerSettings.resize(1);
  options.adapters[0].controllerSettings[0].accessControl = 1;
  options.adapters[0].controllerSettings[0].accessControlLog = 2;
  options.accessControlFile =
      "#VAC\r\n"
      "D;1;;3\r\n"            // default: deny CAPI applications
      "A;1;0301234;3\r\n"     // one caller allowed
      "A;1;0309999|12;3\r\n"  // allowed without subaddress or with 12
      "A;1;<>;3\r\n"          // callers without a number
      "D;1;03012??;3\r\n"     // the rest of the block denied (after the allowed one)
      "A;1;0301299;3\r\n";    // too late: the earlier pattern of the same length decides
  Rig rig(options);
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  struct Case {
    const char* calling;
    const char* sub;
    bool accepted;
  };
  const Case cases[] = {{"0301234", "", true},   {"0301299", "", false}, {"0309999", "12", true},
                        {"0309999", "", true},   {"0309999", "13", false}, {"", "", true},
                        {"0401234", "", false}};
  std::size_t delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.calling) + "|" + c.sub);
    IncomingCall call;
    call.called = "5550";
    call.calling = c.calling;
    call.callingSubaddress = c.sub;
    ULONG plci = testing::OfferCall(rig.Adapter(), call);
    rig.world.RunUntilIdle();
    delivered += c.accepted;
    EXPECT_EQ(capi.bindings[0]->Messages(capi::kConnectInd).size(), delivered);
    if (!c.accepted) {
      auto resp = Written(rig, capi::kConnectResp, 3);
      ASSERT_FALSE(resp.empty());
      EXPECT_EQ(Addr(resp.back()), plci);
      EXPECT_EQ(Word(resp.back(), 12), 3);  // user busy
    }
  }
  auto& log = emu::nt::EventLogOf(rig.machine);
  EXPECT_EQ(log.Count(0xC007001D), 3u);
  EXPECT_EQ(log.WithCode(0xC007001D)[0]->String(0), "0301299");
  EXPECT_EQ(log.Count(0x40070022), 1u);
}

TEST(Routing, ConfigurationBlocksForDriver1AreExecutedAndThoseForDriver2Relayed) {
  Rig rig;
  TestProtocol& com = rig.AddProtocol(TestProtocolSettings::Com({MsnSetting{1, "42", 3, 0x2}}));
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  TestBinding& b = *capi.bindings[0];
  MiniportAdapter* a = rig.Adapter();
  ASSERT_EQ(a->CstCount, 1);
  // A pass: the table is emptied and rebuilt, calls go to driver 3 meanwhile.
  Bytes start = Block(zelv::CFG_FCTN_START, 1, 1);
  EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, start), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Dword(start, 4), 0u);
  EXPECT_EQ(a->CstCount, 0);
  Bytes again = Block(zelv::CFG_FCTN_START, 1, 1);
  capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, again);
  EXPECT_EQ(Dword(again, 4), static_cast<ULONG>(STATUS_UNSUCCESSFUL));
  Bytes msn = Block(zelv::CFG_FCTN_MSN_IN, 1, 1);
  std::fill(msn.begin() + 16, msn.begin() + 272, '7');  // a text without its NUL
  capi::PutU16(msn.data() + 272, 2);
  capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, msn);
  EXPECT_EQ(Dword(msn, 4), 0u);
  ASSERT_EQ(a->CstCount, 1);
  EXPECT_EQ(a->CST[0].Number[0], 31);  // cut to the structure's room
  EXPECT_EQ(a->CST[0].MaxIncomingLines, 2);
  EXPECT_EQ(a->CST[0].Driver, 1);
  // However long the open pass has run, a second one never empties its table.
  rig.world.RunFor(61 * kSecond);
  again = Block(zelv::CFG_FCTN_START, 1, 1);
  capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, again);
  EXPECT_EQ(Dword(again, 4), static_cast<ULONG>(STATUS_UNSUCCESSFUL));
  EXPECT_EQ(a->CstCount, 1);
  Bytes stop = Block(zelv::CFG_FCTN_STOP, 1, 1);
  capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, stop);
  EXPECT_EQ(Dword(stop, 4), 0u);
  EXPECT_EQ(a->ConfigLock, 0u);
  capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, stop);
  EXPECT_EQ(Dword(stop, 4), static_cast<ULONG>(STATUS_UNSUCCESSFUL));  // no pass open
  // A block for zelvcom goes up to it unchanged behind the relay header.
  Bytes port = Block(zelv::CFG_FCTN_COMPORT, 2, 1);
  for (std::size_t i = 16; i < port.size(); ++i) port[i] = static_cast<std::uint8_t>(i);
  Bytes sent = port;
  EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, port), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Dword(port, 4), 0u);
  auto relays = com.bindings[0]->Messages(zelv::kRelayCommandWord);
  ASSERT_EQ(relays.size(), 1u);
  ASSERT_EQ(relays[0].size(), zelv::kRelayRecordSize - 4);
  EXPECT_EQ(Word(relays[0], 2), 2);
  EXPECT_EQ(Word(relays[0], 6), zelv::kOwnMessageNumber);
  EXPECT_TRUE(std::equal(sent.begin() + 4 + 4, sent.end(), relays[0].begin() + 8 + 8));
  // zelvcom's completion reaches every binding.
  Bytes done(4);
  capi::PutU32(done.data(), 0x1234);
  com.Set(*com.bindings[0], zelv::OID_PRIVATE_CONFIG_COMPLETE, done);
  ASSERT_EQ(b.Count(zelv::STATUS_PRIVATE_CONFIG_DONE), 1u);
  EXPECT_EQ(b.statuses.back().payload, (Bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0}));
  // Another target is refused.
  Bytes other = Block(zelv::CFG_FCTN_START, 3, 1);
  EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_CONFIG_CMD, other), NDIS_STATUS_INVALID_DATA);
}

// A reset requested by RESET_CARD, run through the hang checks of NDIS.
class ResetWindow : public ::testing::Test {
 protected:
  ResetWindow() : com_(rig_.AddProtocol(TestProtocolSettings::Com())), capi_(rig_.AddProtocol(TestProtocolSettings::Capi())) {}
  TestBinding& Capi() { return *capi_.bindings.at(0); }
  NTSTATUS ResetCard() {
    Bytes reset = Block(zelv::CFG_FCTN_RESET_CARD, 1, 1);
    capi_.Set(Capi(), zelv::OID_PRIVATE_CONFIG_CMD, reset);
    return static_cast<NTSTATUS>(Dword(reset, 4));
  }
  Rig rig_;
  TestProtocol& com_;
  TestProtocol& capi_;
};

TEST_F(ResetWindow, OnlyListenReachesTheCardAndTheEndRegistersEveryDriverAgain) {
  EXPECT_EQ(ResetCard(), STATUS_SUCCESS);
  EXPECT_TRUE(Capi().resetRunning);
  EXPECT_TRUE(com_.bindings[0]->resetRunning);
  EXPECT_EQ(ResetCard(), STATUS_SUCCESS);  // the running reset answers it
  EXPECT_EQ(rig_.Adapter()->ResetState, kResetRequested);
  // CONNECT_REQ is refused in the sender's name, other requests are dropped.
  capi_.Send(Capi(), ConnectReq(1));
  Bytes data = Msg([](capi::MessageWriter& w) { w.Begin(0, capi::kDataB3Req, 9).U32(0x10101).U32(0).U16(0).U16(1).U16(0); });
  capi_.Send(Capi(), data);
  rig_.world.RunUntilIdle();
  auto conf = Capi().Messages(capi::kConnectConf);
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_EQ(Addr(conf[0]), 1u);
  EXPECT_EQ(Word(conf[0], 12), capi::kInfoBusy);
  EXPECT_EQ(Word(conf[0], 6), 7);
  EXPECT_TRUE(Written(rig_, capi::kConnectReq).empty());
  EXPECT_TRUE(Written(rig_, capi::kDataB3Req).empty());
  // Two hang checks stop the card and have NDIS reset it; the work item
  // restarts it; card ready ends the reset.
  rig_.HangCheck();
  EXPECT_EQ(rig_.Adapter()->ResetState, kResetCardStopped);
  rig_.Card().restartDelay = 2 * kSecond;
  // A LISTEN that reaches the stopped card waits until NDIS resets the
  // adapter, which fails it.
  rig_.world.Schedule(1 * kSecond, [this] { rig_.HangCheck(); });
  zelv::ListenReqRecord r;
  r.driver = 3;
  r.controller = 1;
  r.infoMask = 0x1;
  r.cipMask = 0x1;
  Bytes listen(20);
  r.Encode(listen);
  EXPECT_EQ(capi_.Set(Capi(), zelv::OID_PRIVATE_LISTEN, listen), NDIS_STATUS_FAILURE);
  rig_.world.RunFor(100 * emu::kMillisecond);
  EXPECT_EQ(rig_.Adapter()->ResetState, kResetRestarting);
  EXPECT_FALSE(rig_.Adapter()->CardReady);
  // One sent while the card restarts is answered by the replay at the end,
  // not by another driver's LISTEN_CONF (zelvcom's comes first, with its own Info).
  rig_.Card().listenInfo[2] = capi::kInfoCipUnknown;
  EXPECT_EQ(capi_.Listen(Capi(), 1, 0x7, 0x2), 0);
  EXPECT_EQ(rig_.world.Now(), 3 * kSecond);  // the restart began with the work item at 1 s
  EXPECT_EQ(rig_.Adapter()->ResetState, kResetRunning);
  EXPECT_FALSE(Capi().resetRunning);
  EXPECT_EQ(Capi().Count(zelv::STATUS_PRIVATE_RESET_END), 1u);
  std::vector<std::string> expected{"reset 1", "reset 2", "reset 3", "register 1 3072 2 7 3070",
                                    "register 2 2048 1 7 2048", "register 3 2048 1 7 4000"};
  auto& calls = rig_.Card().calls;
  EXPECT_TRUE(std::search(calls.begin(), calls.end(), expected.begin(), expected.end()) != calls.end());
  // The replay uses every driver's stored masks, the new ones of driver 3.
  auto listens = Written(rig_, capi::kListenReq);
  ASSERT_GE(listens.size(), 3u);
  auto last3 = std::vector<Bytes>(listens.end() - 3, listens.end());
  EXPECT_EQ(Word(last3[0], 2), 1);
  EXPECT_EQ(Dword(last3[0], 12), 0x1FFu);
  EXPECT_EQ(Word(last3[1], 2), 2);
  EXPECT_EQ(Dword(last3[1], 16), 1u);
  EXPECT_EQ(Word(last3[2], 2), 3);
  EXPECT_EQ(Dword(last3[2], 12), 0x7u);
  EXPECT_EQ(Dword(last3[2], 16), 0x2u);
  EXPECT_EQ(emu::nt::EventLogOf(rig_.machine).Count(0x80070025), 1u);
  // Calls work again.
  capi_.Send(Capi(), ConnectReq(1));
  rig_.world.RunUntilIdle();
  EXPECT_EQ(Word(Capi().Messages(capi::kConnectConf).back(), 12), 0);
}

TEST_F(ResetWindow, ResetCardDuringABootRomUpdateIsRefused) {
  rig_.Adapter()->ResetState = kResetBootRomUpdate;
  EXPECT_EQ(ResetCard(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig_.Adapter()->ResetState, kResetBootRomUpdate);
  rig_.Adapter()->ResetState = kResetRunning;
}

TEST(Routing, RequestsInAnotherDriversNameOrForForeignControllersAreRefused) {
  Rig rig;
  TestProtocol& com = rig.AddProtocol(TestProtocolSettings::Com());
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  TestBinding& b = *capi.bindings[0];
  // A message with zelvcom's number from ZelvCAPI's binding.
  Bytes asCom = ConnectReq(1);
  capi::PutU16(asCom.data() + 2, 2);
  EXPECT_EQ(capi.Send(b, asCom, true), NDIS_STATUS_INVALID_DATA);
  capi::PutU16(asCom.data() + 2, 9);
  EXPECT_EQ(capi.Send(b, asCom, true), NDIS_STATUS_INVALID_DATA);
  EXPECT_TRUE(Written(rig, capi::kConnectReq).empty());
  // Registering as the dial-up client or beyond the tables.
  for (USHORT driver : {1, 8, 0xFFFF}) {
    zelv::RegisterDriverRecord r;
    r.driver = driver;
    Bytes v(32);
    r.Encode(v);
    EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_REGISTER_DRIVER, v), NDIS_STATUS_INVALID_DATA) << driver;
  }
  Bytes release{1, 0};
  EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_RELEASE_DRIVER, release), NDIS_STATUS_INVALID_DATA);
  EXPECT_TRUE(rig.Adapter()->Appl[1].Registered);
  // LISTEN and the profiles for a controller that is not the adapter's.
  EXPECT_EQ(capi.Listen(b, 0, 1, 1), capi::kInfoIllegalIdentifier);
  EXPECT_EQ(capi.Listen(b, 2, 1, 1), capi::kInfoIllegalIdentifier);
  Bytes profile(64);
  capi::PutU32(profile.data(), 0x80000001);
  EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_GET_PROFILE, profile), NDIS_STATUS_INVALID_DATA);
  Bytes ext(512);
  capi::PutU16(ext.data(), 5);
  EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_EXT_PROFILE, ext), NDIS_STATUS_INVALID_DATA);
  // A CAPI message for controller 0 is answered with Info 0x2002 in the
  // sender's name and never reaches the card.
  EXPECT_EQ(capi.Send(b, ConnectReq(0)), NDIS_STATUS_SUCCESS);
  rig.world.RunUntilIdle();
  auto conf = b.Messages(capi::kConnectConf);
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_EQ(Addr(conf[0]), 0u);
  EXPECT_EQ(Word(conf[0], 12), capi::kInfoIllegalIdentifier);
  EXPECT_TRUE(Written(rig, capi::kConnectReq).empty());
  (void)com;
}

TEST(Routing, ThePutMessageOidChecksLengthsAndNeverWritesBeyondTheMessage) {
  Rig rig;
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  TestBinding& b = *capi.bindings[0];
  struct Case {
    ULONG bufferSize;
    USHORT messageLength;
    USHORT dataLength;
    NDIS_STATUS status;
    ULONG needed;
  };
  // A message taken reports the whole record as read.
  const Case cases[] = {
      {15, 12, 0, NDIS_STATUS_INVALID_LENGTH, 16},     // no room for the header and address
      {100, 7, 0, NDIS_STATUS_INVALID_LENGTH, 16},     // a length below the header
      {30, 40, 0, NDIS_STATUS_INVALID_LENGTH, 44},     // longer than the buffer
      {4200, 22, 4099, NDIS_STATUS_INVALID_LENGTH, 4125},  // data beyond the message area
      {4034, 22, 300, NDIS_STATUS_SUCCESS, 4122},
  };
  for (const Case& c : cases) {
    Bytes buffer(c.bufferSize, 0xEE);
    capi::PutU32(buffer.data(), 0x100);
    Bytes data = Msg([](capi::MessageWriter& w) { w.Begin(3, capi::kDataB3Req, 9).U32(0x10101).U32(0).U16(0).U16(1).U16(0); });
    std::copy(data.begin(), data.begin() + std::min<std::size_t>(data.size(), c.bufferSize - 4), buffer.begin() + 4);
    capi::PutU16(buffer.data() + 4, c.messageLength);
    if (c.bufferSize >= 22) capi::PutU16(buffer.data() + 4 + 16, c.dataLength);
    ULONG read = 0;
    EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_CAPI_MESSAGE, buffer, &read), c.status) << c.bufferSize;
    if (c.status == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(read, c.needed);
    }
  }
  // A modem CONNECT_RESP gets the default settings in zelvwan's own buffer:
  // the card sees them, the sender's buffer stays as it was.
  IncomingCall call;
  call.called = "5";
  ULONG plci = testing::OfferCall(rig.Adapter(), call);
  rig.world.RunUntilIdle();
  Bytes modem{8, 0, 8, 0, 8, 0, 0, 0, 0};
  Bytes resp = ConnectResp(plci, 0, modem);
  Bytes buffer(zelv::kCapiBufferZelvCapi, 0xEE);
  capi::PutU32(buffer.data(), 0x100);
  capi::PutU16(resp.data() + 2, 3);
  std::copy(resp.begin(), resp.end(), buffer.begin() + 4);
  Bytes before = buffer;
  EXPECT_EQ(capi.Set(b, zelv::OID_PRIVATE_CAPI_MESSAGE, buffer), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(buffer, before);
  auto written = Written(rig, capi::kConnectResp, 3);
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(written[0].size(), resp.size() + 156);
  EXPECT_EQ(Word(written[0], 0), resp.size() + 156);
  EXPECT_EQ(written[0][resp.size()], 155);
  EXPECT_EQ(written[0][resp.size() + 1], 1);
  EXPECT_TRUE(std::equal(kDefaultModemSettings, kDefaultModemSettings + kModemSettingsSize,
                         written[0].begin() + resp.size() + 2));
  // One that already carries modem settings goes as it is.
  Bytes own = Msg([&](capi::MessageWriter& w) {
    w.Begin(3, capi::kConnectResp, 2).U32(plci).U16(0).Struct(modem.data(), modem.size());
    w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
    const std::uint8_t settings[3] = {1, 0xAA, 0xBB};
    w.Struct(settings, sizeof settings);
  });
  capi.Send(b, own);
  written = Written(rig, capi::kConnectResp, 3);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].size(), own.size());
}

TEST(Routing, UsSwitchTypesCarryTheSpidOfEveryCall) {
  RigOptions options;
  auto& a = options.adapters[0];
  a.isdnSwitchType = 0x002;  // protocol 22
  a.controllerSettings.resize(1);
  a.controllerSettings[0].msnSpids = {{"5551", "0155510000"}, {"5552", "0155520000"}};
  Rig rig(options);
  ASSERT_TRUE(rig.Adapter()->UsSwitchType);
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  TestProtocol& com = rig.AddProtocol(TestProtocolSettings::Com());
  TestBinding& b = *capi.bindings[0];
  // A calling number of the table takes its SPID; an unknown one takes the
  // first entry's number and SPID, however long the request.
  capi.Send(b, ConnectReq(1, "5552"));
  Bytes longReq = ConnectReq(1, "4444");
  {
    // A long additional information structure: the rebuilt request keeps it whole.
    Bytes big(3900, 0x33);
    longReq = Msg([&](capi::MessageWriter& w) {
      w.Begin(3, capi::kConnectReq, 8).U32(1).U16(1).CalledNumber(0x80, "5550").CallingNumber(0x01, 0x80, "4444");
      w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().Struct(big.data(), big.size());
    });
  }
  capi.Send(b, longReq);
  auto reqs = Written(rig, capi::kConnectReq, 3);
  ASSERT_EQ(reqs.size(), 2u);
  auto spidOf = [](const Bytes& m) {
    EXPECT_EQ(m[m.size() - 4], 3);
    EXPECT_EQ(m[m.size() - 3], 2);
    return Word(m, m.size() - 2);
  };
  EXPECT_EQ(spidOf(reqs[0]), 2);
  EXPECT_EQ(spidOf(reqs[1]), 1);
  const UCHAR* number;
  const UCHAR* sub;
  FindCallingParty(reqs[1].data(), static_cast<ULONG>(reqs[1].size()), &number, &sub);
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(number) + 3, number[0] - 2), "5551");
  EXPECT_EQ(number[1], 0x01);  // the request's own type octet
  EXPECT_EQ(reqs[1].size(), longReq.size() + 4);
  // An incoming call: the card offers it to ZelvCAPI before the dial-up
  // client. The map entry counts both copies; the dial-up client's refused
  // copy ends, the answer of ZelvCAPI still carries the call's SPID.
  IncomingCall call;
  call.called = "5552";
  call.offerOrder = {3, 2, 1};
  ULONG plci = testing::OfferCall(rig.Adapter(), call);
  rig.world.RunUntilIdle();
  ASSERT_EQ(b.Messages(capi::kConnectInd).size(), 1u);
  Bytes resp = ConnectResp(0, 0);
  capi::PutU32(resp.data() + 8, Addr(b.Messages(capi::kConnectInd)[0]));
  capi.Send(b, resp);
  auto answers = Written(rig, capi::kConnectResp, 3);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Addr(answers[0]), plci);
  EXPECT_EQ(spidOf(answers[0]), 2);
  (void)com;
}

TEST(Routing, ThePumpDeliversInOrderAndDropsWhatFindsNoBuffer) {
  RigOptions options;
  options.adapters[0].intrBufferCnt = 8;
  Rig rig(options);
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  std::size_t before = capi.bindings[0]->Messages().size();
  for (USHORT i = 0; i < 20; ++i) {
    Bytes ind = Msg([&](capi::MessageWriter& w) { w.Begin(3, capi::kInfoInd, i).U32(1).U16(0).EmptyStruct(); });
    testing::CardIndicate(rig.Adapter(), ind);
  }
  rig.world.RunUntilIdle();
  // Not registered, or not one of the adapter's controllers: dropped.
  testing::CardIndicate(rig.Adapter(), Msg([](capi::MessageWriter& w) { w.Begin(9, capi::kInfoInd, 1).U32(1).U16(0).EmptyStruct(); }));
  testing::CardIndicate(rig.Adapter(), Msg([](capi::MessageWriter& w) { w.Begin(3, capi::kInfoInd, 1).U32(5).U16(0).EmptyStruct(); }));
  rig.world.RunUntilIdle();
  auto got = capi.bindings[0]->Messages();
  ASSERT_EQ(got.size() - before, 8u);
  for (USHORT i = 0; i < 8; ++i) EXPECT_EQ(Word(got[before + i], 6), i);
  std::string log = rig.Log();
  EXPECT_NE(log.find("Read queue empty! Increase IntrBufferCnt!"), std::string::npos);
  EXPECT_NE(log.find("unknown/unregistered ApplID 9"), std::string::npos);
  EXPECT_NE(log.find("Capi Message for unknown Controller 5, dropped"), std::string::npos);
}

TEST(Routing, TheBChannelCountNeverDropsBelowZero) {
  Rig rig;
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  IncomingCall call;
  call.called = "1";
  ULONG plci = testing::OfferCall(rig.Adapter(), call);
  rig.world.RunUntilIdle();
  EXPECT_EQ(rig.Adapter()->Controllers[0].BChannelsInUse, 1);
  // The call is suspended, then CAPI clears its PLCI.
  const std::uint8_t suspended[5] = {4, 0, 2, 0, 0};
  testing::CardIndicate(rig.Adapter(), Msg([&](capi::MessageWriter& w) {
                          w.Begin(3, capi::kFacilityConf, 3).U32(plci).U16(0).U16(3).Struct(suspended, sizeof suspended);
                        }));
  testing::ClearCall(rig.Adapter(), plci);
  rig.world.RunUntilIdle();
  EXPECT_EQ(rig.Adapter()->Controllers[0].BChannelsInUse, 0);
  auto notice = capi.bindings[0]->Messages(capi::kManufacturerInd).back();
  EXPECT_EQ(notice[16], 9);
  EXPECT_EQ(notice[17], 0x80);
  EXPECT_EQ(Dword(notice, 18), plci);
  EXPECT_EQ(Word(notice, 22), 2);  // links per controller
  EXPECT_EQ(Word(notice, 24), 0);
}

TEST(Routing, AV110CallIsRoutedByItsOwnCipBit) {
  Rig rig;
  TestProtocol& com = rig.AddProtocol(TestProtocolSettings::Com({MsnSetting{1, "", 2, 0x80000000}}));
  TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
  IncomingCall call;
  call.cip = 2;
  call.called = "5";
  // Unrestricted digital, circuit mode 64 kbit/s, V.110 at user rate 8,
  // asynchronous, 8 data bits, 1 stop bit, no parity.
  call.bc = {0x88, 0x90, 0x21, 0x48, 0x00, 0xBB};
  testing::OfferCall(rig.Adapter(), call);
  call.bc = {0x88, 0x90};  // plain 64 kbit/s data
  testing::OfferCall(rig.Adapter(), call);
  rig.world.RunUntilIdle();
  EXPECT_EQ(com.bindings[0]->Messages(capi::kConnectInd).size(), 1u);
  EXPECT_EQ(capi.bindings[0]->Messages(capi::kConnectInd).size(), 1u);
  EXPECT_NE(rig.Log().find("V.110 call with Bitrate 9600"), std::string::npos);
}

// Call waiting needs one dial-up counter at the links per controller; the
// call dropped is the later of the adapter's first two active links.
TEST(Routing, AWaitingVoiceCallDropsTheLaterOfTheAdaptersFirstTwoDialupCalls) {
  struct Case {
    LONG incoming, outgoing;
    bool waiting;
  };
  const Case cases[] = {{0, 2, true}, {2, 0, true}, {1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.incoming) + " in, " + std::to_string(c.outgoing) + " out");
    RigOptions options;
    options.adapters[0].controllers = 2;
    options.adapters[0].wanEndPoints = 4;
    options.adapters[0].controllerSettings.resize(2);
    options.adapters[0].controllerSettings[0].dropMlpOnCw = 1;
    Rig rig(options);
    TestProtocol& capi = rig.AddProtocol(TestProtocolSettings::Capi());
    MiniportAdapter* a = rig.Adapter();
    a->Controllers[0].DialupIncoming = c.incoming;
    a->Controllers[0].DialupOutgoing = c.outgoing;
    a->Controllers[0].BChannelsInUse = 2;
    // Active: a link of controller 2, connected last of all, then both of
    // controller 1.
    const ULONG times[] = {0, 900, 100, 50};
    for (ULONG l = 0; l < a->WanEndPoints; ++l) {
      WanLink& link = a->LinkTable[l];
      link.Plci = times[l] ? (link.Controller | (0x100u * (l + 1))) : 0;
      link.ConnectTime = times[l];
    }
    ASSERT_EQ(a->LinkTable[1].Controller, 2u);
    ASSERT_EQ(a->LinkTable[2].Controller, 1u);
    IncomingCall call;
    call.called = "1";
    call.cip = 1;
    call.additional = {2, 2, 0, 0, 0, 0, 0};  // B channel information: no channel; four empty structures
    ULONG plci = testing::OfferCall(rig.Adapter(), call);
    rig.world.RunUntilIdle();
    auto drop = Written(rig, capi::kDisconnectReq, 1);
    if (!c.waiting) {
      EXPECT_TRUE(drop.empty());
      EXPECT_EQ(capi.bindings[0]->Messages(capi::kConnectInd).size(), 1u);
      continue;
    }
    ASSERT_EQ(drop.size(), 1u);
    EXPECT_EQ(Addr(drop[0]), a->LinkTable[1].Plci);
    auto resp = Written(rig, capi::kConnectResp, 3);
    ASSERT_EQ(resp.size(), 1u);
    EXPECT_EQ(Addr(resp[0]), plci);
    EXPECT_EQ(Word(resp[0], 12), 4);
    EXPECT_TRUE(capi.bindings[0]->Messages(capi::kConnectInd).empty());
  }
}

}  // namespace
}  // namespace zelvwan
