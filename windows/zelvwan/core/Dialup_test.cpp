// The dial-up client and the TAPI provider end to end: NDISWAN and NDISTAPI
// drive the miniport, the test card plays the controller.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/ndis/NdisOid.h"
#include "platform/ndis/NdisTapi.h"
#include "platform/ndis/Ndiswan.h"
#include "platform/nt/Ke.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/PrivateOid.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Dialup.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/PppFraming.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/testing/Rig.h"

namespace zelvwan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using emu::kSecond;
using emu::ndis::Ndiswan;
using testing::IncomingCall;
using testing::Rig;
using testing::RigOptions;

// Word and Dword take byte offsets from the start of a CAPI message and check no bounds. The
// common header takes 8 bytes and the controller, PLCI or NCCI the 4 after it, so offset 8 is the
// address and offset 12 the first parameter of the command.
USHORT Word(const Bytes& m, std::size_t at) { return capi::GetU16(m.data() + at); }
ULONG Dword(const Bytes& m, std::size_t at) { return capi::GetU32(m.data() + at); }

// A digital call to the dial-up number 4711.
IncomingCall DigitalCall() {
  IncomingCall in;
  in.cip = 2;
  in.called = "4711";
  in.calling = "0301234";
  return in;
}

RigOptions DialupRig(std::uint32_t dropMlpOnCw = 0) {
  // The controller's one number is 4711, so a call must name it to be meant for the dial-up
  // client; the waiting call to 5555 further down is not. dropMlpOnCw stays 0 except in the
  // CallWaiting fixture.
  RigOptions o;
  testing::ControllerSettings c;
  c.msns = {"4711"};
  c.dropMlpOnCw = dropMlpOnCw;
  o.adapters[0].controllerSettings = {c};
  o.adapters[0].logMask = 0x2B;
  return o;
}

// Each test gets a fresh rig with NDISWAN started on it. Requests go in through wan_, the card
// records what the driver writes, and the events of the lines collect in the vectors at the end of
// the class.
class Dialup : public ::testing::Test {
 protected:
  explicit Dialup(RigOptions options = DialupRig()) : rig_(options) {
    rig_.Card().b3 = true;
    emu::ndis::StartNdiswan(rig_.machine);
    // NDISWAN gets a simulated second to start before wan_ is looked up.
    rig_.world.RunFor(kSecond);
    wan_ = Ndiswan::Of(rig_.machine);
  }
  MiniportAdapter* A() { return rig_.Adapter(); }
  WanLink* LinkOf(ULONG device) { return &A()->LinkTable[device]; }

  // Runs a request of the NDISWAN interface to its end.
  NDIS_STATUS Await(const std::function<void(Ndiswan::Done)>& request) {
    // The empty optional tells a request that has not completed from one that completed with any
    // status. After 10 simulated seconds without completion the result is NDIS_STATUS_PENDING, so
    // a comparison with success fails instead of the test hanging.
    std::optional<NDIS_STATUS> status;
    request([&](NDIS_STATUS s) { status = s; });
    rig_.world.RunUntil([&] { return status.has_value(); }, 10 * kSecond);
    return status.value_or(NDIS_STATUS_PENDING);
  }
  void Open(ULONG device) {
    // Lines opened by one test report into the same vectors. Call states carry their call, by
    // which StatesOf and ParamOf tell them apart; infos_ keeps just the kind of information, so it
    // suits tests with one call.
    emu::ndis::TapiEvents e;
    e.newCall = [this](ULONG call) { offered_.push_back(call); };
    e.callState = [this](ULONG call, ULONG state, ULONG param) { states_.push_back({call, state, param}); };
    e.callInfo = [this](ULONG, ULONG info) { infos_.push_back(info); };
    ASSERT_EQ(Await([&](auto done) { wan_->OpenLine(device, e, done); }), NDIS_STATUS_SUCCESS);
  }
  // A request that answers with a status and a value (a call, a link).
  template <class Request>
  ULONG AwaitValue(Request request, NDIS_STATUS expected) {
    // The completion stores the value before it passes the status on, and Await stops waiting on
    // that status. The value stays 0 when the request never completes.
    ULONG value = 0;
    EXPECT_EQ(Await([&](auto done) {
                request([&value, done](NDIS_STATUS s, ULONG v) {
                  value = v;
                  done(s);
                });
              }),
              expected);
    return value;
  }
  ULONG Dial(ULONG device, const std::string& number, NDIS_STATUS expected = NDIS_STATUS_SUCCESS) {
    return AwaitValue([&](auto done) { wan_->MakeCall(device, number, done); }, expected);
  }
  // The PLCI the card gave the last call it set up.
  ULONG LastPlci() { return 1 | static_cast<ULONG>(testing::CardOf(A())->nextPlci - 1) << 8; }
  // An outgoing call on the line, answered and with its B3 connection.
  ULONG Connected(ULONG device, const std::string& number = "4799") {
    ULONG call = Dial(device, number);
    // The card hands out the PLCI while this second runs. Without it LastPlci below would name an
    // earlier call.
    rig_.world.RunFor(kSecond);
    // LastPlci steps the card's counter back by one and places it above controller number 1: with
    // nextPlci at 2 it gives 1 | 1 << 8 = 0x0101. It names the newest call only, so it has to be
    // read before another one is set up.
    testing::AnswerCall(A(), LastPlci());
    rig_.world.RunFor(kSecond);
    // EXPECT and not ASSERT, since an ASSERT can only return from a void function and this one
    // hands back the call.
    EXPECT_EQ(wan_->CallState(call), LINECALLSTATE_CONNECTED);
    return call;
  }
  ULONG OpenLink(ULONG call, std::vector<Bytes>* frames = nullptr) {
    // The vector is captured as a pointer and must live as long as frames can arrive on the link.
    // With null the frames are dropped.
    emu::ndis::WanLinkEvents e;
    e.frame = [frames](std::uint16_t protocol, std::span<const UCHAR> info) {
      if (!frames) return;
      // A frame is kept with its protocol in front, high byte first: 0x0021 becomes 00 21, then
      // the information field.
      Bytes f{static_cast<UCHAR>(protocol >> 8), static_cast<UCHAR>(protocol)};
      f.insert(f.end(), info.begin(), info.end());
      frames->push_back(f);
    };
    return AwaitValue([&](auto done) { wan_->OpenLink(call, e, done); }, NDIS_STATUS_SUCCESS);
  }
  // What the card got of a command (the kind word dropped).
  std::vector<Bytes> Written(USHORT command) {
    // The search covers everything the card recorded since the last written.clear(), in order of
    // writing. A test that counts the messages of a single step therefore clears the record first.
    // The results are copies and survive a later clear.
    std::vector<Bytes> out;
    for (const Bytes& w : rig_.Card().written) {
      Bytes m(w.begin() + 4, w.end());
      if (Word(m, capi::kOffsetCommand) == command) out.push_back(m);
    }
    return out;
  }
  std::vector<ULONG> StatesOf(ULONG call) {
    // The states come in the order they were reported. A caller that takes back() needs a call
    // with at least one state.
    std::vector<ULONG> out;
    for (const auto& s : states_)
      if (s.call == call) out.push_back(s.state);
    return out;
  }
  ULONG ParamOf(ULONG call, ULONG state) {
    for (const auto& s : states_)
      if (s.call == call && s.state == state) return s.param;
    // No LINEDISCONNECTMODE has this value, so a state that was never reported fails the
    // comparison.
    return 0xFFFFFFFF;
  }
  NDIS_STATUS ConfigCmd(USHORT fctn, ULONG* result) {
    Bytes block(zelv::kDriverConfigBlockSize);
    zelv::DriverConfigHeader h;
    h.fctn = fctn;
    h.applId = zelv::kDriverDialup;
    h.contr = 1;
    h.Encode(block);
    // The block is both request and answer: the driver writes its own status into the header. The
    // NDIS status returned says whether the request was carried out, and *result says what the
    // driver answered.
    NDIS_STATUS s = rig_.Set(zelv::OID_PRIVATE_CONFIG_CMD, block);
    *result = Dword(block, zelv::DriverConfigHeader::kOffsetStatus);
    return s;
  }

  struct State {
    ULONG call, state, param;
  };
  Rig rig_;
  Ndiswan* wan_ = nullptr;
  std::vector<ULONG> offered_;
  std::vector<State> states_;
  std::vector<ULONG> infos_;
};

TEST_F(Dialup, AnOutgoingCallCarriesFramesAndEndsWithAPendingDrop) {
  ASSERT_EQ(wan_->Lines().size(), 2u);
  EXPECT_EQ(wan_->Lines()[0].name, "Vintorra USB-Line1");
  Open(0);
  // The bar divides the dial string: 030 goes out as the called number and 77 as its subaddress.
  ULONG call = Connected(0, "030|77");
  auto req = Written(capi::kConnectReq);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(Word(req[0], capi::kOffsetApplId), zelv::kDriverDialup);
  EXPECT_EQ(Word(req[0], 12), 2);  // CIP: unrestricted digital
  // The structures follow each other, each led by its length. Length 4 covers the type octet and
  // three digits, so the next one starts at 14 + 5 = 19; its length 6 covers two octets and 4711,
  // so the subaddress starts at 26.
  EXPECT_EQ(Bytes(req[0].begin() + 14, req[0].begin() + 19), (Bytes{4, 0x80, '0', '3', '0'}));
  EXPECT_EQ(Bytes(req[0].begin() + 19, req[0].begin() + 26), (Bytes{6, 0x00, 0x80, '4', '7', '1', '1'}))
      << "the line's own number";
  EXPECT_EQ(Bytes(req[0].begin() + 26, req[0].begin() + 31), (Bytes{4, 0x80, 0x50, '7', '7'})) << "the subaddress";
  EXPECT_EQ(Written(capi::kConnectB3Req).size(), 1u);
  EXPECT_EQ(StatesOf(call), (std::vector<ULONG>{LINECALLSTATE_DIALING, LINECALLSTATE_CONNECTED}));

  // The card now returns sent data as received data, so a frame from NDISWAN comes back through
  // the receive path.
  rig_.Card().loop = true;
  std::vector<Bytes> frames;
  ULONG link = OpenLink(call, &frames);
  ASSERT_NE(link, 0u);
  // A single channel has window 4 and 64000 bit/s; the bundle tests below expect 8 and, for the
  // speed, 128000.
  EXPECT_EQ(wan_->Link(link)->sendWindow, 4);
  EXPECT_EQ(wan_->Link(link)->speed, 64000u);
  const Bytes ip{0x45, 0, 0, 20, 1, 2, 3, 4};
  ASSERT_TRUE(wan_->SendFrame(link, 0x0021, ip));
  rig_.world.RunFor(kSecond);
  ASSERT_EQ(frames.size(), 1u);
  Bytes expected{0x00, 0x21};
  expected.insert(expected.end(), ip.begin(), ip.end());
  EXPECT_EQ(frames[0], expected);
  auto data = Written(capi::kDataB3Req);
  ASSERT_EQ(data.size(), 1u);
  // Word 0 is the message length without the data: 8 header, 4 NCCI, 4 data pointer, and 2 each
  // for length, handle and flags make 22. The payload is therefore read from offset 22.
  EXPECT_EQ(Word(data[0], 0), 22);
  EXPECT_EQ(Dword(data[0], 8), testing::NcciOf(LastPlci()));
  EXPECT_EQ(Bytes(data[0].begin() + 22, data[0].end()).size(), ip.size() + 4) << "FF 03, the protocol, the frame";

  // The drop pends until the call has ended.
  std::optional<NDIS_STATUS> dropped;
  wan_->Drop(call, [&](NDIS_STATUS s) { dropped = s; });
  EXPECT_FALSE(dropped);
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(dropped, NDIS_STATUS_SUCCESS);
  // A connected call comes down in two steps, first the B3 connection and then the call itself,
  // and each request may be sent just once.
  EXPECT_EQ(Written(capi::kDisconnectB3Req).size(), 1u);
  EXPECT_EQ(Written(capi::kDisconnectReq).size(), 1u);
  EXPECT_EQ(StatesOf(call).back(), LINECALLSTATE_IDLE);
  EXPECT_EQ(ParamOf(call, LINECALLSTATE_DISCONNECTED), LINEDISCONNECTMODE_NORMAL);
  EXPECT_EQ(wan_->Link(link), nullptr) << "the NDIS link went down";
  // The count of outgoing calls must return to 0 with the call. The restart and shutdown tests
  // check it too, because they end calls on other paths.
  EXPECT_EQ(A()->Controllers[0].DialupOutgoing, 0u);
  // IDLE does not release the call. NDISWAN closes it as a separate step, which the tests do
  // before they dial on the same line again.
  EXPECT_EQ(Await([&](auto done) { wan_->CloseCall(call, done); }), NDIS_STATUS_SUCCESS);
}

TEST_F(Dialup, NdiswanFramesAsTheLinkWasToldAndDropsFramesBeyondTheMru) {
  Open(0);
  ULONG call = Connected(0);
  rig_.Card().loop = true;
  std::vector<Bytes> frames;
  ULONG link = OpenLink(call, &frames);
  ULONG compressed = PPP_FRAMING | PPP_COMPRESS_ADDRESS_CONTROL | PPP_COMPRESS_PROTOCOL_FIELD;
  // The same framing bits are given for both directions, and 100 becomes the largest frame the
  // link accepts from the other side.
  ASSERT_EQ(Await([&](auto done) { wan_->SetLinkFraming(link, compressed, compressed, 0, 0, 100, done); }),
            NDIS_STATUS_SUCCESS);
  EXPECT_EQ(LinkOf(0)->LinkInfo.MaxRecvFrameSize, 100u);
  rig_.Card().written.clear();
  // The frames are 60 bytes of IP, an LCP packet and 101 bytes of IP. The limit of 100 applies to
  // receiving, so three are sent and 3 - 1 = 2 come back.
  wan_->SendFrame(link, 0x0021, Bytes(60, 0x45));
  wan_->SendFrame(link, 0xC021, Bytes{9, 1, 0, 8, 0, 0, 0, 0});
  wan_->SendFrame(link, 0x0021, Bytes(101, 0x45));
  rig_.world.RunFor(kSecond);
  auto data = Written(capi::kDataB3Req);
  ASSERT_EQ(data.size(), 3u);
  // Offset 22 is the first payload byte. FF 03 is left out and 0x0021 shrinks to 21, which is
  // possible because its high byte is 0.
  EXPECT_EQ(data[0][22], 0x21) << "address, control and protocol compressed";
  EXPECT_EQ(Bytes(data[1].begin() + 22, data[1].begin() + 26), (Bytes{0xFF, 0x03, 0xC0, 0x21})) << "never for LCP";
  EXPECT_EQ(frames.size(), 2u) << "the looped frame beyond the MRU is dropped";
  EXPECT_EQ(wan_->Link(link)->stats.droppedTooLong, 1u);
}

TEST_F(Dialup, ACardRestartEndsTheCallsItLost) {
  Open(0);
  ULONG call = Connected(0);
  ULONG link = OpenLink(call);
  rig_.Card().hung = true;
  rig_.HangCheck();
  rig_.HangCheck();  // NDIS resets the adapter; the work item restarts the card
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(StatesOf(call).back(), LINECALLSTATE_IDLE);
  // A lost call gets UNAVAIL, where a call dropped on request ends with NORMAL.
  EXPECT_EQ(ParamOf(call, LINECALLSTATE_DISCONNECTED), LINEDISCONNECTMODE_UNAVAIL);
  EXPECT_EQ(wan_->Link(link), nullptr);
  EXPECT_EQ(LinkOf(0)->Plci, 0u);
  EXPECT_EQ(A()->Controllers[0].DialupOutgoing, 0u);
  // The line takes a new call once the card is back.
  ASSERT_EQ(Await([&](auto done) { wan_->CloseCall(call, done); }), NDIS_STATUS_SUCCESS);
  // The restart may need longer than the second above, and the line can dial only once the card is
  // ready.
  rig_.world.RunUntil([&] { return A()->CardReady != 0; }, 10 * kSecond);
  Connected(0);
}

TEST_F(Dialup, CallsToTheDialupNumberAreOfferedOrRefusedWithACause) {
  IncomingCall in = DigitalCall();
  // No line is open: nobody takes the call.
  ULONG plci = testing::OfferCall(A(), in);
  rig_.world.RunFor(kSecond);
  auto refusals = Written(capi::kConnectResp);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(Dword(refusals[0], 8), plci);
  // Offset 12 of CONNECT_RESP is the Reject word. 0 accepts the call, 1 ignores it, 3 reports busy
  // and 4 reports that no channel is available.
  EXPECT_EQ(Word(refusals[0], 12), 3);
  struct Case {
    const char* what;
    USHORT cip;
    Bytes additional;
    USHORT reject;
  } cases[] = {
      {"speech is taken as an analog call", 1, {}, 0},
      // Services the dial-up numbers are not for: the router ignores the call in the client's name.
      {"CIP 0 without V.110", 0, {}, 1},
      {"group 3 fax", 17, {}, 1},
      {"a waiting call", 2, {2, 2, 0, 0, 0, 0}, 4},
  };
  Open(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig_.Card().written.clear();
    in.cip = c.cip;
    // The additional information starts with the B-channel structure. In the waiting case it has
    // length 2 and value 2, meaning neither a B nor a D channel, which marks a call that no
    // channel is free for.
    in.additional = c.additional;
    ULONG p = testing::OfferCall(A(), in);
    rig_.world.RunFor(kSecond);
    if (c.reject) {
      auto r = Written(capi::kConnectResp);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(Word(r[0], 12), c.reject);
    } else {
      EXPECT_TRUE(Written(capi::kConnectResp).empty());
      // offered_ is not emptied between cases, so the count of 1 fits just one accepted case. No
      // CONNECT_RESP has been written yet, because the call waits for an answer from TAPI.
      ASSERT_EQ(offered_.size(), 1u);
      // AsyncMode holds 0xFFFF for this analog call, while a V.110 call has its bit rate there, as
      // in the 9600 test below.
      EXPECT_EQ(LinkOf(0)->AsyncMode, 0xFFFF);
      // The offered call occupies the only open line and has to end before the next case.
      testing::ClearCall(A(), p);
      rig_.world.RunFor(kSecond);
    }
  }
}

TEST_F(Dialup, AnAnsweredCallKeepsTheConfigurationLockedUntilItEnds) {
  Open(0);
  IncomingCall in = DigitalCall();
  testing::OfferCall(A(), in);
  rig_.world.RunFor(kSecond);
  ASSERT_EQ(offered_.size(), 1u);
  ULONG call = offered_[0];
  EXPECT_EQ(StatesOf(call), (std::vector<ULONG>{LINECALLSTATE_OFFERING}));
  ASSERT_EQ(Await([&](auto done) { wan_->Answer(call, done); }), NDIS_STATUS_SUCCESS);
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(StatesOf(call).back(), LINECALLSTATE_CONNECTED);
  auto resp = Written(capi::kConnectResp);
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(Word(resp[0], 12), 0);
  // Length 9 covers three protocol words and three empty configurations, 6 + 3 bytes. The words
  // are B1 = 0, B2 = 1 and B3 = 0.
  EXPECT_EQ(Bytes(resp[0].begin() + 14, resp[0].begin() + 24), (Bytes{9, 0, 0, 1, 0, 0, 0, 0, 0, 0}))
      << "64 kbit/s HDLC, transparent";
  ULONG result = 0;
  // The request itself succeeds while the configuration is locked; the lock shows in the status
  // inside the block.
  EXPECT_EQ(ConfigCmd(zelv::CFG_FCTN_CHECK_LOCK, &result), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(result, static_cast<ULONG>(STATUS_UNSUCCESSFUL));
  EXPECT_EQ(A()->IncomingConnections, 1);
  // The caller hangs up.
  testing::ClearCall(A(), LinkOf(0)->Plci, 0x3490);
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(StatesOf(call).back(), LINECALLSTATE_IDLE);
  EXPECT_EQ(A()->IncomingConnections, 0);
  EXPECT_EQ(ConfigCmd(zelv::CFG_FCTN_CHECK_LOCK, &result), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(A()->CST[0].MaxIncomingLines, 2) << "the routing entry has its line back";
}

TEST_F(Dialup, ADropWhileDialingClearsTheCallOnceItsPlciIsKnown) {
  Open(0);
  // No time is run between this and the drop. A RunFor here would let the link learn its PLCI, and
  // the drop would take the ordinary path.
  ULONG call = Dial(0, "4799");
  // The drop comes before the card's CONNECT_CONF has been seen.
  std::optional<NDIS_STATUS> dropped;
  wan_->Drop(call, [&](NDIS_STATUS s) { dropped = s; });
  rig_.world.RunFor(kSecond);
  auto disc = Written(capi::kDisconnectReq);
  // DISCONNECT_REQ needs the PLCI that only CONNECT_CONF brings, so the drop is kept until then
  // and one request goes out with the right PLCI.
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(Dword(disc[0], 8), LastPlci());
  EXPECT_EQ(dropped, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(StatesOf(call).back(), LINECALLSTATE_IDLE);
  EXPECT_TRUE(Written(capi::kConnectB3Req).empty());
  // The next call of the line is cleared by closing it: no flag stays behind.
  ASSERT_EQ(Await([&](auto done) { wan_->CloseCall(call, done); }), NDIS_STATUS_SUCCESS);
  ULONG next = Connected(0);
  rig_.Card().written.clear();
  EXPECT_EQ(Await([&](auto done) { wan_->CloseCall(next, done); }), NDIS_STATUS_SUCCESS);
  // No time runs between the completion of CloseCall and these checks. It completes only after the
  // whole clearing, including the link's PLCI going back to 0.
  EXPECT_EQ(Written(capi::kDisconnectB3Req).size(), 1u);
  EXPECT_EQ(Written(capi::kDisconnectReq).size(), 1u);
  EXPECT_EQ(LinkOf(0)->Plci, 0u);
}

TEST_F(Dialup, ClosingTheLineDuringACallClearsItAndGivesThePacketsBack) {
  Open(0);
  ULONG call = Connected(0);
  ULONG link = OpenLink(call);
  // Unconfirmed blocks keep their packets on the link, so the three sends below stay counted and
  // queued when the line closes.
  rig_.Card().confirmData = false;
  for (int i = 0; i < 3; ++i) wan_->SendFrame(link, 0x0021, Bytes{0x45, 0, 0, 1});
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(LinkOf(0)->OutstandingDataB3Req, 3);
  ASSERT_EQ(Await([&](auto done) { wan_->CloseLine(0, done); }), NDIS_STATUS_SUCCESS);
  // Closing the line starts the clearing and returns the packets without waiting for
  // confirmations. The rest of the clearing gets its second further down, after which the link is
  // free.
  EXPECT_EQ(Written(capi::kDisconnectB3Req).size(), 1u);
  EXPECT_TRUE(IsListEmpty(&LinkOf(0)->OutstandingPackets));
  EXPECT_EQ(wan_->Link(link), nullptr);
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(LinkOf(0)->Plci, 0u) << "the call of the closed line ended";
  EXPECT_EQ(LinkOf(0)->Adapter, nullptr);
  // Nothing reaches TAPI for the closed line; it opens again.
  EXPECT_EQ(StatesOf(call).back(), LINECALLSTATE_IDLE);
  Open(0);
}

TEST_F(Dialup, ProviderShutdownClearsEveryCallAsItsStateNeeds) {
  Open(0);
  Open(1);
  Connected(0);
  // This call is never answered, so it has a PLCI but no B3 connection, and the two lines need
  // different messages.
  Dial(1, "4798");
  rig_.world.RunFor(kSecond);
  ULONG dialingPlci = LastPlci();
  rig_.Card().written.clear();
  Bytes shutdown(4);
  ASSERT_EQ(rig_.Set(OID_TAPI_PROVIDER_SHUTDOWN, shutdown), NDIS_STATUS_SUCCESS);
  auto b3 = Written(capi::kDisconnectB3Req);
  ASSERT_EQ(b3.size(), 1u);
  // Both lists are read before more time runs. The first line has sent only DISCONNECT_B3_REQ so
  // far and its DISCONNECT_REQ follows later, so the one found here belongs to the dialing line.
  auto disc = Written(capi::kDisconnectReq);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(Dword(disc[0], 8), dialingPlci);
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(LinkOf(0)->Plci, 0u);
  EXPECT_EQ(LinkOf(1)->Plci, 0u);
  EXPECT_EQ(A()->Controllers[0].DialupOutgoing, 0u);
}

TEST_F(Dialup, LosingTheB3ConnectionClearsTheCall) {
  Open(0);
  ULONG call = Connected(0);
  ULONG link = OpenLink(call);
  rig_.Card().written.clear();
  // The buffer is larger than the message; Finish gives the real length and the resize cuts it to
  // that. The other hand-built indications work the same way.
  Bytes ind(64);
  capi::MessageWriter w(ind.data(), ind.size());
  w.Begin(zelv::kDriverDialup, capi::kDisconnectB3Ind, 0).U32(testing::NcciOf(LastPlci())).U16(0x3301).EmptyStruct();
  ind.resize(w.Finish());
  testing::CardIndicate(A(), ind);
  rig_.world.RunFor(kSecond);
  // The network connection is still up after the loss of B3, so the client has to request its end
  // itself.
  EXPECT_EQ(Written(capi::kDisconnectReq).size(), 1u);
  EXPECT_FALSE(wan_->SendFrame(link, 0x0021, Bytes{1})) << "the link is down with the call";
  EXPECT_EQ(StatesOf(call).back(), LINECALLSTATE_IDLE);
}

TEST_F(Dialup, TheChargeAndTheCallerStayForCallInfoAfterTheCall) {
  Open(0);
  IncomingCall in = DigitalCall();
  ULONG plci = testing::OfferCall(A(), in);
  rig_.world.RunFor(kSecond);
  ASSERT_EQ(offered_.size(), 1u);
  Await([&](auto done) { wan_->Answer(offered_[0], done); });
  Bytes info(64);
  capi::MessageWriter w(info.data(), info.size());
  const UCHAR units[] = {7, 0, 0, 0};
  // Information number 0x4000 carries the charge in units, here 7 as a little-endian double word.
  // It is indicated before the call ends, as in a real call.
  w.Begin(zelv::kDriverDialup, capi::kInfoInd, 0).U32(plci).U16(0x4000).Struct(units, 4);
  info.resize(w.Finish());
  testing::CardIndicate(A(), info);
  testing::ClearCall(A(), plci, 0x3491);
  rig_.world.RunFor(kSecond);
  // The low byte 0x91 is cause 17, user busy.
  EXPECT_EQ(ParamOf(offered_[0], LINECALLSTATE_DISCONNECTED), LINEDISCONNECTMODE_BUSY);
  EXPECT_EQ(infos_, (std::vector<ULONG>{LINECALLINFOSTATE_CHARGINGINFO}));
  // The first 8 bytes are the request id and the call handle. The LINE_CALL_INFO after them starts
  // with the space the provider may fill, 296 + 128 = 424 bytes, and its offsets count from its
  // own start.
  Bytes q(8 + 296 + 128);
  capi::PutU32(q.data() + 4, LinkOf(0)->Handle);
  capi::PutU32(q.data() + 8, 296 + 128);
  ASSERT_EQ(rig_.Query(OID_TAPI_GET_CALL_INFO, q), NDIS_STATUS_SUCCESS);
  const UCHAR* ci = q.data() + 8;
  ULONG callerSize = capi::GetU32(ci + LINE_CALL_INFO::ulCallerIDSize);
  ULONG callerOffset = capi::GetU32(ci + LINE_CALL_INFO::ulCallerIDOffset);
  // Seven digits and the terminating zero, on which the string comparison below depends.
  ASSERT_EQ(callerSize, 8u);
  EXPECT_STREQ(reinterpret_cast<const char*>(ci + callerOffset), "0301234");
  ULONG chargeSize = capi::GetU32(ci + LINE_CALL_INFO::ulChargingInfoSize);
  ULONG chargeOffset = capi::GetU32(ci + LINE_CALL_INFO::ulChargingInfoOffset);
  ASSERT_EQ(chargeSize, 24u);
  EXPECT_EQ(ci[chargeOffset + 20], 7) << "the units";
  EXPECT_EQ(ci[chargeOffset + 23], 1) << "the total after the call";
}

TEST_F(Dialup, SendsFollowTheLengthAndWindowRules) {
  Open(0);
  ULONG call = Connected(0);
  ULONG wanLink = OpenLink(call);
  WanLink* link = LinkOf(0);
  // Buffer and descriptor live together on the heap, so their addresses stay the same while the
  // driver holds the packet, even when the vector of pointers grows.
  struct Packet {
    Bytes storage;
    NDIS_WAN_PACKET p{};
  };
  auto make = [](ULONG header, ULONG length) {
    auto k = std::make_unique<Packet>();
    k->storage.assign(header + length, 0x5A);
    k->p.StartBuffer = k->storage.data();
    // The header bytes are free room in front of the data, which the driver needs for what it puts
    // before the frame.
    k->p.CurrentBuffer = k->storage.data() + header;
    k->p.CurrentLength = length;
    k->p.EndBuffer = k->storage.data() + k->storage.size();
    return k;
  };
  auto send = [&](Packet& k) {
    // The sends run at DISPATCH_LEVEL, and the scope restores the old level before simulated time
    // runs again.
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    return WanSend(A(), UlongToHandle(link->Handle), &k.p);
  };
  struct Case {
    // The cases lie on the limits: 1532 bytes are accepted and 1533 refused, an empty packet is
    // refused, and 25 bytes of room in front are one too few.
    ULONG header, length;
    NDIS_STATUS status;
  } cases[] = {{26, 1532, NDIS_STATUS_PENDING},
               {26, 1533, NDIS_STATUS_INVALID_LENGTH},
               {26, 0, NDIS_STATUS_INVALID_LENGTH},
               {25, 100, NDIS_STATUS_INVALID_LENGTH}};
  rig_.Card().confirmData = false;
  // Accepted packets belong to the driver until it completes them, so they are kept here until
  // after the line is closed.
  std::vector<std::unique_ptr<Packet>> held;
  for (const Case& c : cases) {
    held.push_back(make(c.header, c.length));
    EXPECT_EQ(send(*held.back()), c.status) << c.header << " " << c.length;
  }
  EXPECT_EQ(link->OutstandingDataB3Req, 1) << "refused packets are not counted";
  auto unknown = make(26, 10);
  {
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    // No link has the handle one above the valid one, and the packet is refused before it is
    // counted.
    EXPECT_EQ(WanSend(A(), UlongToHandle(link->Handle + 1), &unknown->p), NDIS_STATUS_FAILURE);
  }
  // On a two-channel MLP bundle (window 8) sends complete at once while
  // more than four window slots are free.
  Bytes manu(64);
  auto indicate = [&](UCHAR function, std::initializer_list<USHORT> words) {
    // The structure is the function octet, four zero octets and then the words with the low byte
    // first.
    Bytes s{function, 0, 0, 0, 0};
    for (USHORT v : words) {
      s.push_back(static_cast<UCHAR>(v));
      s.push_back(static_cast<UCHAR>(v >> 8));
    }
    Bytes m(64);
    capi::MessageWriter w(m.data(), m.size());
    w.Begin(zelv::kDriverDialup, capi::kManufacturerInd, 0).U32(LastPlci()).U32(zelv::kCapiManufacturerId).Struct(s);
    m.resize(w.Finish());
    testing::CardIndicate(A(), m);
  };
  indicate(0xB0, {0, 133, 1});
  indicate(0x7C, {2});
  rig_.world.RunFor(kSecond);
  EXPECT_TRUE(link->MlpMode);
  EXPECT_EQ(link->SendWindow, 8);
  ASSERT_NE(wan_->Link(wanLink), nullptr);
  EXPECT_EQ(wan_->Link(wanLink)->sendWindow, 8) << "the bundle's new window reaches NDISWAN";
  std::vector<NDIS_STATUS> got;
  // The packet of 1532 bytes is still unconfirmed, so before these sends 7, 6, 5, 4 and 3 slots
  // are free. The first three complete at once and the last two stay pending.
  for (int i = 0; i < 5; ++i) {
    held.push_back(make(26, 40));
    got.push_back(send(*held.back()));
  }
  EXPECT_EQ(got, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS,
                                           NDIS_STATUS_PENDING, NDIS_STATUS_PENDING}));
  // Closing the line gives every held packet back.
  Await([&](auto done) { wan_->CloseLine(0, done); });
  rig_.world.RunFor(kSecond);
  EXPECT_TRUE(IsListEmpty(&link->OutstandingPackets));
}

TEST_F(Dialup, TheBundleSpeedBeforeTheLineUpWaitsForIt) {
  Open(0);
  ULONG call = Connected(0);
  // Function 0x7C with the word 2 is the same notice of two channels as in the test above, but it
  // arrives before the link is opened.
  Bytes s{0x7C, 0, 0, 0, 0, 2, 0};
  Bytes m(64);
  capi::MessageWriter w(m.data(), m.size());
  w.Begin(zelv::kDriverDialup, capi::kManufacturerInd, 0).U32(LastPlci()).U32(zelv::kCapiManufacturerId).Struct(s);
  m.resize(w.Finish());
  testing::CardIndicate(A(), m);
  rig_.world.RunFor(kSecond);
  EXPECT_EQ(LinkOf(0)->LinkContext, nullptr) << "no line-up before NDISWAN asked for the call's id";
  ULONG link = OpenLink(call);
  // Two channels of 64000 each. The values stored before the line-up must be reported with it, not
  // the 64000 and 4 of a single channel.
  EXPECT_EQ(wan_->Link(link)->speed, 128000u);
  EXPECT_EQ(wan_->Link(link)->sendWindow, 8);
}

TEST_F(Dialup, AnAsynchronousCallIsFramedBothWays) {
  Open(0);
  IncomingCall in;
  in.cip = 2;
  in.called = "4711";
  // Unrestricted digital, V.110 at 9600 bit/s, 8 data bits, 1 stop bit, no parity.
  in.bc = {0x88, 0x90, 0x21, 0x48, 0x00, 0xBB};
  ULONG plci = testing::OfferCall(A(), in);
  rig_.world.RunFor(kSecond);
  ASSERT_EQ(offered_.size(), 1u);
  // The CIP is 2, as for an HDLC call. The mode is taken from the bearer capability.
  EXPECT_EQ(LinkOf(0)->AsyncMode, 9600);
  Await([&](auto done) { wan_->Answer(offered_[0], done); });
  rig_.world.RunFor(kSecond);
  auto resp = Written(capi::kConnectResp);
  ASSERT_EQ(resp.size(), 1u);
  // The B protocol starts at 14 with its length, so B1 is at 15, B2 at 17 and B3 at 19. The B1
  // configuration has its length at 21 and its first word, the rate, at 22.
  EXPECT_EQ(Word(resp[0], 15), 2) << "B1: V.110 asynchronous";
  EXPECT_EQ(Word(resp[0], 22), 9600);
  std::vector<Bytes> frames;
  ULONG link = OpenLink(offered_[0], &frames);
  ASSERT_NE(link, 0u);
  // Two frames, the first split across blocks, the second with a bad FCS.
  const Bytes lcp{0xFF, 0x03, 0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78};
  Bytes framed(64);
  // The map of all ones escapes each control character. The return value is the framed length, to
  // which the buffer is then cut.
  framed.resize(PppAsyncFrame(lcp.data(), static_cast<ULONG>(lcp.size()), 0xFFFFFFFF, framed.data(), 64));
  Bytes bad = framed;
  // The changed octet lies inside the frame and not on a flag, so the frame still ends where it
  // should and fails by its FCS alone.
  bad[6] ^= 1;
  Bytes stream = framed;
  stream.insert(stream.end(), bad.begin(), bad.end());
  // The good frame follows again to show that the receiver recovers: two frames are delivered and
  // one is counted as bad.
  stream.insert(stream.end(), framed.begin(), framed.end());
  USHORT handle = 1;
  // Blocks of 7 bytes ignore the frame borders, so the receiver has to keep its state from one
  // block to the next. The last block may be shorter.
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    std::size_t n = std::min<std::size_t>(7, stream.size() - at);
    Bytes ind(capi::kDataB3Length + n);
    capi::DataB3Fields f;
    f.ncci = testing::NcciOf(plci);
    f.dataHandle = handle++;
    capi::WriteDataB3WithData(ind.data(), ind.size(), zelv::kDriverDialup, capi::kInd, 0, f,
                              {stream.data() + at, n});
    testing::CardIndicate(A(), ind);
  }
  rig_.world.RunFor(kSecond);
  ASSERT_EQ(frames.size(), 2u);
  // Both sides skip what comes before the LCP packet: two protocol bytes in the recorded frame,
  // and FF 03 C0 21 in the source.
  EXPECT_EQ(Bytes(frames[0].begin() + 2, frames[0].end()), Bytes(lcp.begin() + 4, lcp.end()));
  EXPECT_EQ(LinkOf(0)->RxBadFcs, 1u);
  EXPECT_EQ(Written(capi::kDataB3Resp).size(), handle - 1u) << "every block is answered";
  // A Configure-Ack with the map 0 changes the send map from the next frame on.
  rig_.Card().written.clear();
  // Code 2, identifier 1, length 10, then option 2 of length 6 with the map 0. By sending the Ack
  // this side accepts the peer's map; the driver reads it from the outgoing frame, which itself
  // still uses the old map.
  const Bytes ack{0x02, 0x01, 0x00, 0x0A, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00};
  wan_->SendFrame(link, 0xC021, ack);
  wan_->SendFrame(link, 0xC021, Bytes{0x09, 0x02, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04});
  rig_.world.RunFor(kSecond);
  auto data = Written(capi::kDataB3Req);
  ASSERT_EQ(data.size(), 2u);
  auto payload = [](const Bytes& m) { return Bytes(m.begin() + Word(m, 0), m.end()); };
  EXPECT_NE(std::find(payload(data[0]).begin(), payload(data[0]).end(), 0x7D), payload(data[0]).end());
  Bytes second = payload(data[1]);
  EXPECT_EQ(Word(data[1], capi::kOffsetDataLength), second.size());
  // With the map 0 only the flags' own octets and the FCS could need escapes.
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 4), (Bytes{0x7E, 0xFF, 0x03, 0xC0}));
  // Index 5 follows 7E FF 03 C0 21. Under the old map the octet 03 would have taken two places and
  // 09 would have been escaped as well.
  EXPECT_EQ(second[5], 0x09) << "the code octet 0x09 is sent without escape";
}

TEST(DisconnectMode, CausesFromTheNetworkGiveTheirModes) {
  struct Case {
    USHORT reason;
    ULONG mode;
  } cases[] = {{0x3490, LINEDISCONNECTMODE_NORMAL},      {0x349F, LINEDISCONNECTMODE_NORMAL},
               {0x3495, LINEDISCONNECTMODE_REJECT},      {0x3491, LINEDISCONNECTMODE_BUSY},
               {0x34A2, LINEDISCONNECTMODE_BUSY},        {0x3492, LINEDISCONNECTMODE_NOANSWER},
               {0x349C, LINEDISCONNECTMODE_BADADDRESS},  {0x34DB, LINEDISCONNECTMODE_UNREACHABLE},
               {0x34AA, LINEDISCONNECTMODE_CONGESTION},  {0x34FF, LINEDISCONNECTMODE_UNAVAIL},
               {0x3301, LINEDISCONNECTMODE_UNAVAIL},     {0x2001, LINEDISCONNECTMODE_UNAVAIL}};
  // In 0x34xx the low byte is the Q.850 cause with its top bit set, so 0x34A2 is cause 34. A cause
  // without a mode of its own, such as 0x34FF, gives UNAVAIL like the reasons outside this range.
  for (const Case& c : cases) EXPECT_EQ(DisconnectModeOf(c.reason), c.mode) << std::hex << c.reason;
}

class CallWaiting : public Dialup {
 protected:
  // The setting goes in through the constructor, because the rig is built with its options before
  // a test body runs.
  CallWaiting() : Dialup(DialupRig(1)) {}
};

TEST_F(CallWaiting, AWaitingVoiceCallDropsTheLaterDialupCall) {
  auto& capi = rig_.AddProtocol(testing::TestProtocolSettings::Capi());
  Open(0);
  Open(1);
  ULONG first = Connected(0, "4798");
  // Each PLCI is saved right after its call, since LastPlci changes with the next one. Both
  // channels are in use from the second call on.
  ULONG firstPlci = LastPlci();
  rig_.world.RunFor(kSecond);
  ULONG second = Connected(1, "4797");
  ULONG secondPlci = LastPlci();
  rig_.Card().written.clear();
  IncomingCall in;
  in.cip = 1;
  in.called = "5555";
  in.additional = {2, 2, 0, 0, 0, 0};
  ULONG waiting = testing::OfferCall(A(), in);
  rig_.world.RunFor(kSecond);
  auto disc = Written(capi::kDisconnectReq);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(Dword(disc[0], 8), secondPlci);
  // Other responses may be in the record, so the loop picks the one with the waiting PLCI and
  // application 3. The flag stays false when there is none.
  bool refused = false;
  for (const Bytes& r : Written(capi::kConnectResp))
    if (Dword(r, 8) == waiting && Word(r, capi::kOffsetApplId) == 3) refused = Word(r, 12) == 4;
  EXPECT_TRUE(refused) << "the waiting call is answered with Reject 4 in ZelvCAPI's name";
  EXPECT_EQ(StatesOf(second).back(), LINECALLSTATE_IDLE);
  EXPECT_EQ(StatesOf(first).back(), LINECALLSTATE_CONNECTED);
  EXPECT_EQ(LinkOf(0)->Plci, firstPlci);
  // The miniport answers the waiting call itself, and the CAPI protocol above never sees it.
  EXPECT_TRUE(capi.bindings[0]->Messages(capi::kConnectInd).empty());
}

TEST_F(CallWaiting, TheCardsWaitingCallNoticeDropsADialupCallToo) {
  rig_.AddProtocol(testing::TestProtocolSettings::Capi());
  Open(0);
  Open(1);
  ULONG first = Connected(0, "4798");
  rig_.world.RunFor(kSecond);
  ULONG second = Connected(1, "4797");
  ULONG secondPlci = LastPlci();
  rig_.Card().written.clear();
  Bytes s{0xA2, 0, 0, 0, 0};
  Bytes m(64);
  capi::MessageWriter w(m.data(), m.size());
  // The address is controller 1 and names no call. The driver has to choose the one to drop, and
  // it chooses the later one as in the test above.
  w.Begin(zelv::kDriverZelvCapi, capi::kManufacturerInd, 0).U32(1).U32(zelv::kCapiManufacturerId).Struct(s);
  m.resize(w.Finish());
  testing::CardIndicate(A(), m);
  rig_.world.RunFor(kSecond);
  auto disc = Written(capi::kDisconnectReq);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(Dword(disc[0], 8), secondPlci);
  EXPECT_EQ(StatesOf(second).back(), LINECALLSTATE_IDLE);
  EXPECT_EQ(StatesOf(first).back(), LINECALLSTATE_CONNECTED);
}

}  // namespace
}  // namespace zelvwan
