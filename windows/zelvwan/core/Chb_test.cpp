// Channel bundling through the router: a test protocol in the role of
// ZelvCAPI opens X.75 multilink bundles on the test card, whose profile
// offers bundling; the test plays the card's firmware for the MLP
// references, the protocol detection and the bundle's data.
#include <gtest/gtest.h>

#include <algorithm>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Chb.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/testing/Rig.h"

namespace zelvwan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Rig;
using testing::RigOptions;
using testing::TestBinding;
using testing::TestProtocol;
using testing::TestProtocolSettings;

// The caller's function writes into a zeroed buffer of kMsgAreaSize octets, and the result is then
// cut to the length that Finish returns, so a test sees just the octets of the message.
template <class F>
Bytes Msg(F f) {
  Bytes out(kMsgAreaSize);
  capi::MessageWriter w(out.data(), out.size());
  f(w);
  out.resize(w.Finish());
  return out;
}
// These readers take octet offsets from the start of the message and check no bounds; a test has
// to know that the message reaches that far. With the 8-octet header, offset 6 is the message
// number and 12 is the first field behind the address.
USHORT Cmd(const Bytes& m) { return capi::GetU16(m.data() + capi::kOffsetCommand); }
ULONG Addr(const Bytes& m) { return capi::GetU32(m.data() + capi::kOffsetAddress); }
USHORT Word(const Bytes& m, std::size_t at) { return capi::GetU16(m.data() + at); }

// The maker's MANUFACTURER message with the function's contents.
Bytes Manu(USHORT appl, USHORT command, USHORT number, ULONG address, const Bytes& contents) {
  // The layout that the fixed offsets in the tests rest on: address at 8, manufacturer id at 12,
  // the length octet of the contents at 16 and the function octet at 17.
  return Msg([&](capi::MessageWriter& w) {
    w.Begin(appl, command, number).U32(address).U32(zelv::kCapiManufacturerId).Struct(contents);
  });
}
// Low octet first: Fn(0x7B, 0xC001, {1}) gives 7B 01 C0 00 00 01 00. Inside a Manu message the
// PLCI therefore stands at 18, the first word at 22 and the second at 24.
Bytes Fn(UCHAR function, ULONG plci, std::initializer_list<USHORT> words) {
  Bytes b{function};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<UCHAR>(plci >> (8 * i)));
  for (USHORT w : words) {
    b.push_back(static_cast<UCHAR>(w));
    b.push_back(static_cast<UCHAR>(w >> 8));
  }
  return b;
}

constexpr USHORT kAppl = zelv::kDriverZelvCapi;
// The low octet of a reference is zero, so the controller number can be ORed in: controller 1 and
// kRef1 give 0xC001, the address under which the application knows the bundle.
constexpr USHORT kRef1 = 0xC000, kRef2 = 0xC100;

// With boot off, the fixture can still change the test card's profile before it starts the rig
// itself.
RigOptions Options(std::uint32_t wanEndPoints) {
  RigOptions o;
  o.boot = false;
  o.adapters[0].wanEndPoints = wanEndPoints;
  o.adapters[0].logMask = 0x80100F;
  return o;
}

class Bundling : public ::testing::Test {
 protected:
  // The order matters: card settings first, then Boot, then the protocol, since b_ is a plain
  // pointer into the bindings that capi_ owns. The closing Run lets the first exchange with the
  // card finish before a test body starts.
  explicit Bundling(std::uint32_t wanEndPoints = 4) : rig_(Options(wanEndPoints)) {
    rig_.Card().profileManufacturer52 = 0x0C;
    rig_.Card().b3 = true;
    rig_.Boot();
    capi_ = &rig_.AddProtocol(TestProtocolSettings::Capi());
    b_ = capi_->bindings.at(0).get();
    Run();
  }
  MiniportAdapter* A() { return rig_.Adapter(); }
  // A tenth of a simulated second for each step. Whatever waits longer, such as the detection
  // timeout, needs a RunFor of its own.
  void Run() { rig_.world.RunFor(emu::kSecond / 10); }
  void FromCard(const Bytes& m) {
    testing::CardIndicate(A(), m);
    Run();
  }
  void Send(const Bytes& m) {
    capi_->Send(*b_, m);
    Run();
  }
  // One MANUFACTURER_CONF per reference with a Run after each, so the driver can react to one
  // before the next arrives. The reference is the second word, behind a zero.
  void GiveRefs(std::initializer_list<USHORT> refs) {
    for (USHORT r : refs) FromCard(Manu(kAppl, capi::kManufacturerConf, 0x4711, 1, Fn(0x91, 0, {0, r})));
  }
  // Reading does not use the messages up: a later call returns the earlier ones again, which is
  // why tests look at back() or at the total count.
  std::vector<Bytes> ToApp(USHORT command) { return b_->Messages(command); }
  // The maker's MANUFACTURER_IND of a function that the application got.
  std::vector<Bytes> AppManu(UCHAR function) {
    std::vector<Bytes> out;
    for (auto& m : ToApp(capi::kManufacturerInd))
      if (m.size() > 17 && capi::GetU32(m.data() + 12) == zelv::kCapiManufacturerId && m[17] == function) out.push_back(m);
    return out;
  }
  // What went to the card for ZelvCAPI since the last call, of a command (0 all).
  std::vector<Bytes> ToCard(USHORT command) {
    // seen_ moves past everything written, including messages that the filter then leaves out.
    // Asking for one command thus discards the others, and ToCard(0) with its result ignored
    // serves to forget earlier traffic. The four octets in front of each written message are cut
    // off so that the CAPI offsets apply.
    std::vector<Bytes> out;
    for (; seen_ < rig_.Card().written.size(); ++seen_) {
      const Bytes& w = rig_.Card().written[seen_];
      out.emplace_back(w.begin() + 4, w.end());
    }
    std::vector<Bytes> r;
    for (auto& m : out)
      if (Word(m, capi::kOffsetApplId) == kAppl && (!command || Cmd(m) == command)) r.push_back(m);
    return r;
  }
  // Answers every outgoing call of the card that is not yet active.
  int AnswerAll() {
    // A call is marked active before it is answered, so the next round passes over it. Run comes
    // after the loop; the channel that the bundle dials in reply waits for the next AnswerAll, and
    // the return value shows how many were pending.
    int n = 0;
    for (auto& [plci, call] : testing::CardOf(A())->calls)
      if (!call.active && call.owner == kAppl) {
        call.active = true;
        testing::AnswerCall(A(), plci);
        ++n;
      }
    Run();
    return n;
  }
  // A CONNECT_REQ to controller 1 with 0x85 as B3 protocol; the wanted channel count is the low
  // octet of the two-octet B3 configuration. The number comes back in the CONNECT_CONF.
  void Dial(USHORT channels, USHORT number = 5) {
    Send(Msg([&](capi::MessageWriter& w) {
      w.Begin(kAppl, capi::kConnectReq, number).U32(1).U16(2).CalledNumber(0x80, "5551").EmptyStruct().EmptyStruct().EmptyStruct();
      UCHAR cfg[2] = {static_cast<UCHAR>(channels), 0};
      w.BProtocol(0, 0, 0x85, {}, {}, cfg);
      w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
    }));
  }
  Rig rig_;
  TestProtocol* capi_ = nullptr;
  TestBinding* b_ = nullptr;
  std::size_t seen_ = 0;
};

// The first request goes out during the fixture's setup. Every reference that arrives brings
// another one until four are held: one after kRef1, then two for the next three references, as the
// fourth fills the table.
TEST_F(Bundling, ReferencesAreAskedForAtListenAndTheTableFills) {
  auto asks = ToCard(capi::kManufacturerReq);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0][17], 0x90);
  GiveRefs({kRef1});
  EXPECT_EQ(ToCard(capi::kManufacturerReq).size(), 1u);  // the next one
  GiveRefs({kRef2, 0xC200, 0xC300});
  EXPECT_EQ(ToCard(capi::kManufacturerReq).size(), 2u);  // full at WanEndPoints 4
}

// Five channels are asked for with four end points, so the bundle has to stop at four.
TEST_F(Bundling, OutgoingMlpDialsChannelsOneAfterTheOtherUpToWanEndPoints) {
  GiveRefs({kRef1});
  Dial(5);
  auto reqs = ToCard(capi::kConnectReq);
  ASSERT_EQ(reqs.size(), 1u) << rig_.Log();
  // The bundle's B protocol carries the reference in the B3 word.
  const UCHAR* bp = capi::GetU16(reqs[0].data()) >= 30 ? reqs[0].data() + 8 + 4 + 2 + 6 + 1 + 1 + 1 : nullptr;
  // bp is the length octet of the B protocol: 8 header, 4 controller, 2 CIP, 6 for the called
  // number (length, type, four digits) and three empty structures make offset 23. The B3 word lies
  // 5 further on and reads 0xC085 for kRef1.
  ASSERT_TRUE(bp);
  EXPECT_EQ(capi::GetU16(bp + 5), 0x85 | kRef1);
  auto conf = ToApp(capi::kConnectConf);
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_EQ(Addr(conf[0]), 1u | kRef1);
  EXPECT_EQ(Word(conf[0], 6), 5);

  // A channel is dialled when the one before it is answered, so rounds 1 to 3 each show one new
  // CONNECT_REQ and round 4 shows none. The first request was already taken from ToCard above.
  for (int channel = 1; channel <= 4; ++channel) {
    EXPECT_EQ(AnswerAll(), 1) << channel;
    EXPECT_EQ(ToCard(capi::kConnectReq).size(), channel < 4 ? 1u : 0u) << channel;
  }
  // Four calls on the card are still one connection to the application: one confirmation and one
  // active indication, with growth reported through function 124 and its count at offset 22.
  EXPECT_EQ(ToApp(capi::kConnectConf).size(), 1u);
  EXPECT_EQ(ToApp(capi::kConnectActiveInd).size(), 1u);
  std::vector<USHORT> counts;
  for (auto& m : AppManu(124)) counts.push_back(Word(m, 22));
  EXPECT_EQ(counts, (std::vector<USHORT>{1, 2, 3, 4}));

  Send(Msg([](capi::MessageWriter& w) { w.Begin(kAppl, capi::kConnectB3Req, 6).U32(1 | kRef1).EmptyStruct(); }));
  EXPECT_EQ(Addr(ToApp(capi::kConnectB3Conf).at(0)), 1u | kRef1);
  EXPECT_EQ(ToApp(capi::kConnectB3ActiveInd).size(), 1u);
}

// Without GiveRefs no reference is at hand, so the driver answers the request itself and nothing
// is dialled.
TEST_F(Bundling, AnEmptyReferenceTableRefusesTheBundle) {
  Dial(2);
  auto conf = ToApp(capi::kConnectConf);
  ASSERT_EQ(conf.size(), 1u);
  EXPECT_EQ(Word(conf[0], 12), 0x2003);
  EXPECT_TRUE(ToCard(capi::kConnectReq).empty());
}

TEST_F(Bundling, ConnectConfOfAnotherDriverWithTheSameNumberIsNotAbsorbed) {
  GiveRefs({kRef1});
  Dial(2, 77);
  // Forgets the bundle's first CONNECT_REQ, so the count at the end covers the second channel
  // alone.
  ToCard(0);
  // The card confirms driver 1's own CONNECT_REQ that used number 77 too.
  FromCard(Msg([](capi::MessageWriter& w) { w.Begin(zelv::kDriverDialup, capi::kConnectConf, 77).U32(0x0701).U16(0); }));
  // Had the message number alone been compared, PLCI 0x0701 would have been taken for the bundle's
  // channel. The application id has to match as well.
  for (auto& [plci, call] : testing::CardOf(A())->calls) EXPECT_NE(plci, 0x0701u);
  // The bundle still has its one channel being set up and nothing more.
  EXPECT_EQ(AnswerAll(), 1);
  EXPECT_EQ(ToCard(capi::kConnectReq).size(), 1u);
}

class BundleUp : public Bundling {
 protected:
  // Two rounds are needed because the second channel is dialled after the first is up. The tests
  // start with both channels active and B3 not yet connected by the application.
  BundleUp() {
    GiveRefs({kRef1});
    Dial(2);
    AnswerAll();
    AnswerAll();
  }
  // The card's NCCI is 0x1C001 for kRef1, with the bundle's address in the low word. The
  // application has to see 0xC001 instead, which the data test checks.
  Bytes DataInd(USHORT handle, UCHAR fill) {
    Bytes data(8, fill);
    Bytes ind(capi::kDataB3Length + data.size());
    capi::DataB3Fields f;
    f.ncci = 0x10001 | kRef1;
    f.dataHandle = handle;
    capi::WriteDataB3WithData(ind.data(), ind.size(), kAppl, capi::kInd, 0, f, data);
    return ind;
  }
  // A copy in the order of the card's call table, so a loop over it can clear calls. The removal
  // test relies on the last one being the highest.
  std::vector<ULONG> ChannelPlcis() {
    std::vector<ULONG> out;
    for (auto& [plci, call] : testing::CardOf(A())->calls) out.push_back(plci);
    return out;
  }
};

TEST_F(BundleUp, DataBeforeB3ActiveIsHeldAndDeliveredInOrderAfterIt) {
  FromCard(DataInd(1, 0xA1));
  FromCard(DataInd(2, 0xA2));
  EXPECT_TRUE(ToApp(capi::kDataB3Ind).empty());
  Send(Msg([](capi::MessageWriter& w) { w.Begin(kAppl, capi::kConnectB3Req, 6).U32(1 | kRef1).EmptyStruct(); }));
  // All commands together, since the order between the active indication and the two held blocks
  // cannot be seen from lists filtered by command.
  auto all = b_->Messages();
  std::vector<USHORT> order;
  for (auto& m : all)
    if (Cmd(m) == capi::kConnectB3ActiveInd || Cmd(m) == capi::kDataB3Ind) order.push_back(Cmd(m));
  EXPECT_EQ(order, (std::vector<USHORT>{capi::kConnectB3ActiveInd, capi::kDataB3Ind, capi::kDataB3Ind}));
  auto data = ToApp(capi::kDataB3Ind);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(Addr(data[0]), 1u | kRef1);
  EXPECT_EQ(Word(data[0], capi::kOffsetDataHandle), 1);
  EXPECT_EQ(Word(data[1], capi::kOffsetDataHandle), 2);

  // The application's blocks go to the card under the reference.
  ToCard(0);
  Bytes req(capi::kDataB3Length + 4);
  capi::DataB3Fields f;
  f.ncci = 1 | kRef1;
  f.dataHandle = 9;
  capi::WriteDataB3WithData(req.data(), req.size(), kAppl, capi::kReq, 7, f, Bytes{1, 2, 3, 4});
  Send(req);
  auto sent = ToCard(capi::kDataB3Req);
  // One block from the application makes one request under the bundle's address, not one per
  // channel. The mask leaves out the upper word, which the card's side may use differently.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Addr(sent[0]) & 0xFFFF, 1u | kRef1);
  auto confs = ToApp(capi::kDataB3Conf);
  ASSERT_EQ(confs.size(), 1u);
  EXPECT_EQ(Addr(confs[0]), 1u | kRef1);
}

TEST_F(BundleUp, ChargingIsSummedAndNeverShrinksWhenAChannelEnds) {
  auto plcis = ChannelPlcis();
  ASSERT_EQ(plcis.size(), 2u);
  // A report carries the running total of its channel, not an increment. After 3 and 4 the sum is
  // 7; channel 1 ends and its 4 stay counted; the next report replaces the 3 by 5, so 9 is due.
  // The value lies at offset 15, behind header, PLCI, info number and length octet.
  auto charge = [&](ULONG plci, ULONG units) {
    FromCard(Msg([&](capi::MessageWriter& w) {
      UCHAR e[4] = {static_cast<UCHAR>(units), 0, 0, 0};
      w.Begin(kAppl, capi::kInfoInd, 40).U32(plci).U16(0x4000).Struct(e, 4);
    }));
  };
  charge(plcis[0], 3);
  charge(plcis[1], 4);
  auto infos = ToApp(capi::kInfoInd);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(capi::GetU32(infos[1].data() + 15), 7u);
  // The test sends no INFO_RESP, so both answers come from the driver.
  EXPECT_EQ(ToCard(capi::kInfoResp).size(), 2u);
  testing::ClearCall(A(), plcis[1]);
  Run();
  charge(plcis[0], 5);
  EXPECT_EQ(capi::GetU32(ToApp(capi::kInfoInd).back().data() + 15), 9u);
}

TEST_F(BundleUp, AddAndRemoveAnswerAsTheCountsAllow) {
  // The rows share one bundle and their order counts. The refusals leave its two channels alone,
  // removing one leaves one, and the last row can then add one again. Three more in the fourth row
  // would make five.
  struct Case {
    UCHAR function;
    ULONG plci;
    USHORT channels;
    USHORT info;
  } cases[] = {
      {0x7B, 1 | kRef1, 2, 0xF001},  // all channels: that is DISCONNECT_REQ
      {0x7B, 0x0901, 1, 0xF001},     // no bundle
      {0x7A, 0x0901, 1, 0xF001},
      {0x7A, 1 | kRef1, 3, 0xF001},  // beyond the controller's channels
      {0x7B, 1 | kRef1, 1, 0},
      {0x7A, 1 | kRef1, 1, 0},
  };
  USHORT number = 100;
  for (const Case& c : cases) {
    Send(Manu(kAppl, capi::kManufacturerReq, number, 1, Fn(c.function, c.plci, {c.channels})));
    auto confs = ToApp(capi::kManufacturerConf);
    ASSERT_FALSE(confs.empty());
    const Bytes& conf = confs.back();
    EXPECT_EQ(Word(conf, 6), number);
    EXPECT_EQ(conf[17], c.function);
    EXPECT_EQ(Word(conf, 22), c.info) << std::hex << int(c.function) << " " << c.plci;
    ++number;
  }
}

TEST_F(BundleUp, RemovingAChannelDropsTheHighestAndTheBundleGoesOn) {
  // Setup traffic is dropped first, so the one DISCONNECT_B3_REQ found below belongs to the
  // removal.
  ToCard(0);
  Send(Manu(kAppl, capi::kManufacturerReq, 100, 1, Fn(0x7B, 1 | kRef1, {1})));
  auto drops = ToCard(capi::kDisconnectB3Req);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(Addr(drops[0]) & 0xFFFF, ChannelPlcis().back());
  Run();
  // The card ends the channel's B3 and the channel; the application keeps its connection.
  EXPECT_TRUE(ToApp(capi::kDisconnectB3Ind).empty());
  EXPECT_TRUE(ToApp(capi::kDisconnectInd).empty());
  auto counts = AppManu(124);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(Word(counts.back(), 22), 1);
}

// The application's side is played in protocol order: confirmation, one DISCONNECT_B3_IND for the
// whole bundle, its response, one DISCONNECT_IND, its response. After that last response the
// bundle has to be gone from the count.
TEST_F(BundleUp, DisconnectReqClearsEveryChannelAndEndsWithDisconnectInd) {
  Send(Msg([](capi::MessageWriter& w) { w.Begin(kAppl, capi::kDisconnectReq, 50).U32(1 | kRef1).EmptyStruct(); }));
  EXPECT_EQ(Word(ToApp(capi::kDisconnectConf).at(0), 12), 0);
  for (int i = 0; i < 4; ++i) Run();
  // Each channel's B3 and call end (the test card clears a call after DISCONNECT_REQ).
  for (ULONG plci : ChannelPlcis()) testing::ClearCall(A(), plci);
  Run();
  auto b3 = ToApp(capi::kDisconnectB3Ind);
  ASSERT_EQ(b3.size(), 1u);
  Send(Msg([](capi::MessageWriter& w) { w.Begin(kAppl, capi::kDisconnectB3Resp, 51).U32(1 | kRef1); }));
  auto ind = ToApp(capi::kDisconnectInd);
  ASSERT_EQ(ind.size(), 1u);
  Send(Msg([](capi::MessageWriter& w) { w.Begin(kAppl, capi::kDisconnectResp, 52).U32(1 | kRef1); }));
  EXPECT_EQ(A()->Chb->Count, 0u);
  // The reference is free again.
  Dial(1, 9);
  EXPECT_EQ(Word(ToApp(capi::kConnectConf).back(), 12), 0);
}

// Besides the count, the test checks that the bundle still works: a block that arrives after the
// LISTEN_CONF is held and delivered once B3 is connected.
TEST_F(BundleUp, ListenConfOfZelvCapiKeepsTheBundles) {
  ULONG before = A()->Chb->Count;
  FromCard(Msg([](capi::MessageWriter& w) { w.Begin(kAppl, capi::kListenConf, 3).U32(1).U16(0); }));
  EXPECT_EQ(A()->Chb->Count, before);
  FromCard(DataInd(1, 0x11));
  Send(Msg([](capi::MessageWriter& w) { w.Begin(kAppl, capi::kConnectB3Req, 6).U32(1 | kRef1).EmptyStruct(); }));
  EXPECT_EQ(ToApp(capi::kDataB3Ind).size(), 1u);
}

// ---- incoming ----

class Incoming : public Bundling {
 protected:
  // Two references, so a bundle can be formed from an incoming call while another reference stays
  // in reserve.
  Incoming() { GiveRefs({kRef1, kRef2}); }
  ULONG Offer(const std::string& calling) {
    testing::IncomingCall call;
    call.cip = 2;
    call.called = "5552";
    call.calling = calling;
    ULONG plci = testing::OfferCall(A(), call);
    Run();
    return plci;
  }
  // The application takes the first call as an X.75 multilink bundle of 2.
  void Accept(ULONG plci) {
    // The zero behind the PLCI accepts the call. The B protocol carries plain 0x85 without a
    // reference, and the configuration asks for two channels.
    Send(Msg([&](capi::MessageWriter& w) {
      UCHAR cfg[2] = {2, 0};
      w.Begin(kAppl, capi::kConnectResp, 9).U32(plci).U16(0);
      w.BProtocol(0, 0, 0x85, {}, {}, cfg);
      w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
    }));
  }
  // Plays the card's report for one channel: B3 protocol at offset 24 and reference at 26, behind
  // a zero word at 22.
  void Detected(ULONG plci, USHORT b3, USHORT ref) {
    FromCard(Manu(kAppl, capi::kManufacturerInd, 30, 1, Fn(0xB0, plci, {0, b3, ref})));
  }
};

TEST_F(Incoming, TheSecondCallWithTheSameNumbersJoinsAndOthersDoNot) {
  struct Case {
    const char* calling;
    bool joins;
  } cases[] = {
      {"4711", true},   // same caller
      {"4712", false},  // another caller: a call of its own
      {"", false},      // a withheld number never joins
  };
  ULONG first = Offer("4711");
  ASSERT_EQ(ToApp(capi::kConnectInd).size(), 1u);
  Accept(first);
  auto resp = ToCard(capi::kConnectResp);
  ASSERT_EQ(resp.size(), 1u) << rig_.Log();
  // CONNECT_INDs the application should have by now. A joining call is answered by the driver
  // itself and leaves the number as it is; any other raises it by one.
  std::size_t offered = 1;
  for (const Case& c : cases) {
    ToCard(0);
    ULONG plci = Offer(c.calling);
    auto answers = ToCard(capi::kConnectResp);
    if (c.joins) {
      ASSERT_EQ(answers.size(), 1u) << c.calling;
      EXPECT_EQ(Addr(answers[0]), plci);
      EXPECT_EQ(Word(answers[0], 12), 0);
    } else {
      EXPECT_TRUE(answers.empty()) << c.calling;
      ++offered;
    }
    EXPECT_EQ(ToApp(capi::kConnectInd).size(), offered) << c.calling;
  }
}

TEST_F(Incoming, DetectionGivesTheApplicationOneConnection) {
  ULONG first = Offer("4711");
  Accept(first);
  ULONG second = Offer("4711");
  EXPECT_TRUE(ToApp(capi::kConnectActiveInd).empty());  // waiting for the protocol
  Detected(first, 0x85, kRef1);
  Detected(second, 0x85, kRef1);
  // Taken in one go and counted afterwards, because a ToCard call for one command would throw the
  // other away.
  auto sent = ToCard(0);
  auto count = [&](USHORT command) { return std::count_if(sent.begin(), sent.end(), [&](const Bytes& m) { return Cmd(m) == command; }); };
  EXPECT_EQ(count(capi::kManufacturerResp), 2);
  EXPECT_EQ(count(capi::kConnectActiveResp), 2);
  EXPECT_EQ(ToApp(capi::kConnectActiveInd).size(), 1u);
  auto ind = AppManu(0xB0);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(Word(ind[0], 24), 0x85);
}

TEST_F(Incoming, NoProtocolReportAbortsTheChannelAfterTheTimeout) {
  ULONG first = Offer("4711");
  Accept(first);
  ToCard(0);
  // The extra second puts the clock clearly past the timeout. No Detected call was made, so the
  // driver has to give the channel up by itself.
  rig_.world.RunFor(kChbDetectTimeoutMs * emu::kMillisecond + emu::kSecond);
  auto disc = ToCard(capi::kDisconnectReq);
  ASSERT_EQ(disc.size(), 1u) << rig_.Log();
  EXPECT_EQ(Addr(disc[0]), first);
}

TEST_F(Incoming, AnUnknownChannelReportIsRejected) {
  ToCard(0);
  // PLCI 0x0E01 was not offered before, so it belongs to no bundle. The answer comes first, with 1
  // in its word at offset 22, and then the channel is cleared.
  Detected(0x0E01, 0x85, kRef1);
  auto sent = ToCard(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Cmd(sent[0]), capi::kManufacturerResp);
  EXPECT_EQ(Word(sent[0], 22), 1);
  EXPECT_EQ(Cmd(sent[1]), capi::kDisconnectReq);
  EXPECT_EQ(Addr(sent[1]), 0x0E01u);
}

}  // namespace
}  // namespace zelvwan
