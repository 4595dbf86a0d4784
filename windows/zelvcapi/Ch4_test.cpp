// Four-channel bundles: set-up of both directions, the in-band header and
// the pairing of incoming channels, the data spread over both channels and
// put back in order, the window towards the application, the time-outs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/Ch4.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

// Bit 2 of the CIP mask stands for CIP value 2, the value that the CONNECT messages built below
// carry, so the application's listen matches the incoming calls.
constexpr std::uint32_t kDigitalMask = 1u << 2;

// The request goes to controller 1. The called string may hold both numbers in one: "123+4&5"
// makes the driver dial 1234 and 1235, while a string without "&" gives one channel.
Bytes BundleConnectReq(const std::string& called, std::uint16_t b2 = 131) {
  return BuildMessage([&](capi::MessageWriter& w) {
    w.Begin(0, capi::kConnectReq, 7).U32(1).U16(2);
    w.CalledNumber(0x80, called).CallingNumber(0x00, 0x80, "").EmptyStruct().EmptyStruct();
    w.BProtocol(0, b2, 0);
    w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
  });
}

// Built as the line side would send it, so the application field holds the driver's own id.
// CONNECT_IND needs eight structures after the CIP value: the two numbers and six empty ones.
Bytes IncomingCall(std::uint32_t plci, const std::string& called, const std::string& calling, std::uint16_t number) {
  return BuildMessage([&](capi::MessageWriter& w) {
    w.Begin(zelv::kDriverZelvCapi, capi::kConnectInd, number).U32(plci).U16(2);
    w.CalledNumber(0x80, called).CallingNumber(0x00, 0x80, calling).EmptyStruct().EmptyStruct();
    w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
  });
}

// MANUFACTURER_REQ function 5: entries {controller, max, MSN, caller id}.
struct Entry {
  std::uint8_t controller;
  std::string msn, callerId;
};
// Entry {1, "55", "99"} gives the 15 octets 5 0 0 0 0, 1 0 0 0, 2 '5' '5', 2 '9' '9'. Both lengths
// are single octets. An override other than -1 changes the stated MSN length only; the digits that
// follow stay as they are.
Bytes EntriesReq(const std::vector<Entry>& entries, int msnLengthOverride = -1) {
  Bytes data{5, 0, 0, 0, 0};  // function, then four octets before the entries
  for (const Entry& e : entries) {
    data.push_back(e.controller);
    data.push_back(0);
    data.push_back(0);
    data.push_back(0);
    data.push_back(static_cast<std::uint8_t>(msnLengthOverride >= 0 ? msnLengthOverride : e.msn.size()));
    data.insert(data.end(), e.msn.begin(), e.msn.end());
    data.push_back(static_cast<std::uint8_t>(e.callerId.size()));
    data.insert(data.end(), e.callerId.begin(), e.callerId.end());
  }
  return BuildMessage([&](capi::MessageWriter& w) {
    w.Begin(0, capi::kManufacturerReq, 3).U32(1).U32(zelv::kCapiManufacturerId).Struct(data.data(), data.size());
  });
}

Bytes Header(std::uint16_t id, std::uint16_t marker) {
  Bytes h(zelvcapi::kCh4HeaderSize);
  zelvcapi::Ch4BuildHeader(h.data(), id, marker);
  return h;
}

// The parentheses matter: they give 20 octets of the value tag, where braces would give a block of
// two octets. Tests recognise a block by its first octet, found at offset 22 of the DATA_B3_IND.
Bytes Block(std::uint8_t tag) { return Bytes(20, tag); }

// The tests play both neighbours of the driver: the application through app_, and the controllers
// through Indicate and Wan().sent. Nothing answers a channel's request by itself, so each
// confirmation and indication has to be given in the order the driver needs.
class Ch4Test : public ::testing::Test {
 protected:
  // The channel counts are reported before the application registers and listens, and LISTEN_CONF
  // is read here so that a test starts with it gone. The checks are EXPECT because gtest's ASSERT
  // macros cannot be used in a constructor.
  Ch4Test() : bench_(world_, "pc") {
    bench_.Boot();
    for (std::uint32_t c = 1; c <= 2; ++c) Usage(c, 1, 0);  // a channel on each
    app_ = std::make_unique<App>(bench_);
    EXPECT_EQ(app_->Open(), STATUS_SUCCESS);
    EXPECT_EQ(app_->Register(), STATUS_SUCCESS);
    Put(ListenReq(1, kDigitalMask));
    app_->Next(capi::kListenConf);
  }
  FakeAdapter& Wan() { return bench_.Adapter(); }
  // The bundles' timer keeps the world busy: each step runs a little only.
  static constexpr emu::Ticks kStep = 20 * emu::kMillisecond;
  // The step gives the driver time to react, so an answer can be read straight afterwards. It also
  // moves the simulated clock by 20 ms, which counts towards the time-outs.
  void Put(const Bytes& m) {
    app_->Put(m, false);
    world_.RunFor(kStep);
  }
  void Indicate(const Bytes& m) { bench_.Indicate(0, m, kStep); }
  // The nine octets hold the channel total at offset 5 and the number in use at offset 7. Usage(1,
  // 1, 0) therefore reports one channel, free, on controller 1.
  void Usage(std::uint32_t controller, std::uint16_t all, std::uint16_t used) {
    Indicate(BuildMessage([&](capi::MessageWriter& w) {
      w.Begin(zelv::kDriverZelvCapi, capi::kManufacturerInd, 0).U32(controller).U32(zelv::kCapiManufacturerId);
      std::uint8_t s[9] = {0x80, 0, 0, 0, 0};
      capi::PutU16(s + 5, all);
      capi::PutU16(s + 7, used);
      w.Struct(s, sizeof s);
    }));
  }
  // The controller answers a request of a channel.
  void Confirm(const Bytes& request, std::uint32_t address, std::uint16_t info = 0) {
    // The address is the one being assigned, not the request's: a CONNECT_REQ names a controller
    // and its confirmation brings the PLCI, as a CONNECT_B3_REQ names a PLCI and gets an NCCI
    // back.
    Indicate(ConfirmationOf(request, info, address));
  }
  void Ind(std::uint8_t command, std::uint32_t address) {
    Bytes m = Simple(command, capi::kInd, address, 0x300);
    // Octets 2 and 3 are the application id in the CAPI header. They must name the driver, as
    // these messages answer connections it opened itself.
    capi::PutU16(m.data() + 2, zelv::kDriverZelvCapi);
    // CONNECT_B3_IND ends with an NCPI structure. The extra zero octet is an empty one, and the
    // total length at the start has to be written again to include it.
    if (command == capi::kConnectB3) {
      m.push_back(0);
      capi::PutU16(m.data(), static_cast<std::uint16_t>(m.size()));
    }
    Indicate(m);
  }
  // The handle is the channel's own; the driver must return it in the DATA_B3_RESP on the same
  // NCCI.
  void Data(std::uint32_t ncci, const Bytes& data, std::uint16_t handle) {
    Bytes m = DataB3(capi::kInd, ncci, data, handle, 0x400);
    capi::PutU16(m.data() + 2, zelv::kDriverZelvCapi);
    Indicate(m);
  }
  // The messages of the command sent since the last look at them.
  std::vector<Bytes> Sent(std::uint16_t command) {
    std::vector<Bytes> out;
    // A reference into the map, so the assignment at the end moves the mark for this command only.
    // A call whose result is dropped is a way to skip what was sent so far, and reading one
    // command hides nothing of another.
    std::size_t& from = seen_[command];
    for (std::size_t i = from; i < Wan().sent.size(); ++i)
      if (Command(Wan().sent[i]) == command) out.push_back(Wan().sent[i]);
    from = Wan().sent.size();
    return out;
  }

  // An outgoing bundle up to both channels' B3 connections; the channels'
  // NCCIs. The virtual PLCI is in vplci_.
  void DialBoth() {
    Put(BundleConnectReq("123+4&5"));
    // The confirmation comes before either channel's request has been answered: the driver gives
    // out the virtual PLCI on its own.
    auto conf = app_->Next(capi::kConnectConf);
    ASSERT_TRUE(conf);
    ASSERT_EQ(U16(*conf, 12), 0);
    vplci_ = Address(*conf);
    auto reqs = Sent(capi::kConnectReq);
    ASSERT_EQ(reqs.size(), 2u);
    // The order fixes the roles used throughout: the first request sent is channel 0 and gets
    // kPlci0, the second is channel 1 and gets kPlci1.
    Confirm(reqs[0], kPlci0);
    Confirm(reqs[1], kPlci1);
    // Each CONNECT_ACTIVE_IND makes the driver ask for that channel's B3 connection without
    // waiting for the application.
    for (std::uint32_t plci : {kPlci0, kPlci1}) Ind(capi::kConnectActive, plci);
    auto b3 = Sent(capi::kConnectB3Req);
    ASSERT_EQ(b3.size(), 2u);
    Confirm(b3[0], kNcci0);
    Confirm(b3[1], kNcci1);
    Ind(capi::kConnectB3Active, kNcci0);
    EXPECT_FALSE(app_->Next(capi::kConnectActiveInd)) << "both channels first";
    Ind(capi::kConnectB3Active, kNcci1);
    ASSERT_TRUE(app_->Next(capi::kConnectActiveInd));
    // The application's own B3 request is only confirmed here. CONNECT_B3_ACTIVE_IND follows
    // later, once the peer's headers, plain data or the time-out has settled how many channels the
    // bundle has.
    Put(Simple(capi::kConnectB3, capi::kReq, vplci_));
    ASSERT_TRUE(app_->Next(capi::kConnectB3Conf));
  }
  // Both peer headers arrive: the data phase begins.
  void PowerSpeed() {
    DialBoth();
    // Taking the two header blocks out of view here also means that a later look at DATA_B3_REQ
    // finds only the application's blocks.
    auto headers = Sent(capi::kDataB3Req);
    ASSERT_EQ(headers.size(), 2u);
    // The first 22 octets are the fixed part of a DATA_B3_REQ; the header data behind them is cut
    // off before the confirmation is made from it.
    for (auto& h : headers) Confirm(Bytes(h.begin(), h.begin() + 22), Address(h));
    EXPECT_FALSE(app_->Next(capi::kDataB3Conf)) << "the headers' confirmations stay with the driver";
    // Both headers need the same id, and each channel its own marker; otherwise a channel is
    // dropped.
    Data(kNcci0, Header(0x4242, zelvcapi::kCh4Marker0), 0x4100);
    Data(kNcci1, Header(0x4242, zelvcapi::kCh4Marker1), 0x4200);
    ASSERT_TRUE(app_->Next(capi::kConnectB3ActiveInd));
    // The NCCI is the PLCI with connection number 1 in the upper half, so a virtual PLCI 0x6001
    // gives 0x16001.
    vncci_ = vplci_ | 0x10000;
  }

  // The low octet of a PLCI is its controller, so channel 0 lies on controller 1 and channel 1 on
  // controller 2, matching the one free channel reported for each.
  static constexpr std::uint32_t kPlci0 = 0x0101, kPlci1 = 0x0202;
  static constexpr std::uint32_t kNcci0 = 0x10101, kNcci1 = 0x10202;
  // The order of the members counts: world_ must exist before bench_ is built on it, and app_ goes
  // first when the fixture is destroyed.
  emu::World world_;
  Bench bench_;
  std::unique_ptr<App> app_;
  std::uint32_t vplci_ = 0, vncci_ = 0;
  // For each command, the index in Wan().sent from which the next Sent call starts; a command not
  // yet looked at starts at 0.
  std::map<std::uint16_t, std::size_t> seen_;
};

// Text before "+" is put in front of both numbers, so "0301+77&78" becomes 030177 and 030178. A
// "-" comes out as "|", and nothing after "&" counts as a single number.
TEST(Ch4Numbers, TheCalledNumberIsSplitIntoTheTwoChannelsNumbers) {
  struct Case {
    const char* in;
    bool two;
    const char* n1;
    const char* n2;
  } cases[] = {
      {"0301+77&78", true, "030177", "030178"},
      {"4711&4712", true, "4711", "4712"},
      {"12-3&45-6", true, "12|3", "45|6"},
      {"4711", false, "4711", ""},
      {"4711&", false, "4711", ""},
  };
  for (const Case& c : cases) {
    // The buffers start uninitialised, so the split has to terminate both, the second as an empty
    // string, even when it returns false.
    char n1[zelvcapi::kCh4TextRoom], n2[zelvcapi::kCh4TextRoom];
    EXPECT_EQ(zelvcapi::Ch4SplitCalledNumber(c.in, n1, n2), c.two) << c.in;
    EXPECT_STREQ(n1, c.n1) << c.in;
    EXPECT_STREQ(n2, c.n2) << c.in;
  }
}

TEST(Ch4Header, OnlyTheExactHeaderIsRecognised) {
  Bytes h = Header(0x1234, zelvcapi::kCh4Marker1);
  std::uint16_t id = 0, marker = 0;
  ASSERT_TRUE(zelvcapi::Ch4ParseHeader(h.data(), static_cast<ULONG>(h.size()), &id, &marker));
  EXPECT_EQ(id, 0x1234);
  EXPECT_EQ(marker, zelvcapi::kCh4Marker1);
  Bytes longer = h;
  longer.push_back(0);
  Bytes bent = h;
  // One changed bit, or one octet more, must make the block ordinary data; otherwise user data
  // could be taken for a header.
  bent[10] ^= 1;
  EXPECT_FALSE(zelvcapi::Ch4ParseHeader(longer.data(), static_cast<ULONG>(longer.size()), &id, &marker));
  EXPECT_FALSE(zelvcapi::Ch4ParseHeader(bent.data(), static_cast<ULONG>(bent.size()), &id, &marker));
  EXPECT_STREQ(zelvcapi::Ch4Pattern(false, false), "AB");
  EXPECT_STREQ(zelvcapi::Ch4Pattern(false, true), "ABA");
  EXPECT_STREQ(zelvcapi::Ch4Pattern(true, false), "BAB");
}

TEST_F(Ch4Test, AnOutgoingBundleDialsBothNumbersAndShowsOneConnection) {
  DialBoth();
  std::vector<std::string> called;
  for (const Bytes& m : Wan().sent)
    if (Command(m) == capi::kConnectReq) {
      EXPECT_EQ(U16(m, 12), 2);
      // The called number structure has its length at 14, the number type at 15 and the digits
      // from 16. For "1234" the length is 5, and taking off the type octet leaves 4 digits.
      called.emplace_back(reinterpret_cast<const char*>(m.data() + 16), m[14] - 1);
    }
  EXPECT_EQ(called, (std::vector<std::string>{"1234", "1235"}));
  // The upper octet runs from 0x60 to 0x7F, which leaves 32 virtual PLCIs per controller.
  EXPECT_GE(vplci_ & 0xFF00, 0x6000u);
  EXPECT_LE(vplci_ & 0xFF00, 0x7F00u);
  // The headers go on both channels with their markers and handles.
  auto headers = Sent(capi::kDataB3Req);
  ASSERT_EQ(headers.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(Address(headers[k]), k ? kNcci1 : kNcci0);
    EXPECT_EQ(U16(headers[k], 18), k ? 0x4200 : 0x4100);
    std::uint16_t id, marker;
    ASSERT_TRUE(zelvcapi::Ch4ParseHeader(headers[k].data() + 22, U16(headers[k], 16), &id, &marker));
    EXPECT_EQ(marker, k ? zelvcapi::kCh4Marker1 : zelvcapi::kCh4Marker0);
  }
}

TEST_F(Ch4Test, ASingleNumberSetsUpOneChannel) {
  Put(BundleConnectReq("4711", 132));
  ASSERT_TRUE(app_->Next(capi::kConnectConf));
  EXPECT_EQ(Sent(capi::kConnectReq).size(), 1u);
}

TEST_F(Ch4Test, ThirtyThreeBundlesOnOneControllerRunOutOfVirtualPlcis) {
  // The bundles are never ended, so each keeps its virtual PLCI. The 32 values from 0x60 to 0x7F
  // are then used up and the next request must fail.
  for (int i = 0; i < 32; ++i) {
    Put(BundleConnectReq("1&2"));
    auto conf = app_->Next(capi::kConnectConf);
    ASSERT_TRUE(conf);
    ASSERT_EQ(U16(*conf, 12), 0) << i;
  }
  Put(BundleConnectReq("1&2"));
  auto conf = app_->Next(capi::kConnectConf);
  ASSERT_TRUE(conf);
  // 0x2003 is CAPI's info value for no PLCI available.
  EXPECT_EQ(U16(*conf, 12), 0x2003);
}

TEST_F(Ch4Test, DataIsSpreadOverBothChannelsAndPutBackInOrder) {
  PowerSpeed();
  for (std::uint16_t h = 1; h <= 4; ++h) Put(DataB3(capi::kReq, vncci_, Block(static_cast<std::uint8_t>(h)), h));
  auto sent = Sent(capi::kDataB3Req);
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Blocks alternate, starting with channel 0: handles 1 and 3 go there, 2 and 4 to channel 1.
    EXPECT_EQ(Address(sent[i]), i % 2 ? kNcci1 : kNcci0) << i;
    EXPECT_EQ(U16(sent[i], 18), i + 1) << "the application's handle stays";
  }
  // The channel 1 block arrives before channel 0's: the order is restored.
  struct Arrival {
    std::uint32_t ncci;
    std::uint8_t tag;
  } arrivals[] = {{kNcci1, 2}, {kNcci1, 4}, {kNcci0, 1}, {kNcci0, 3}, {kNcci0, 5}, {kNcci1, 6}};
  std::uint16_t handle = 0x70;
  // Blocks 2 and 4 wait, as channel 0 has the first turn. Block 1 releases 1 and 2, block 3
  // releases 3 and 4, and 5 and 6 then arrive in turn.
  for (const Arrival& a : arrivals) Data(a.ncci, Block(a.tag), handle++);
  std::vector<int> order;
  std::vector<Bytes> inds;
  while (auto ind = app_->Next(capi::kDataB3Ind)) {
    EXPECT_EQ(Address(*ind), vncci_);
    order.push_back((*ind)[22]);
    inds.push_back(*ind);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // Each answer goes to the channel the block came on, with its handle.
  Sent(capi::kDataB3Resp);
  // The second indication is block 2, which arrived first and so had handle 0x70 on channel 1. The
  // application answers with the handle it was shown, and the driver must turn that back into
  // 0x70.
  Put(DataB3Resp(vncci_, U16(inds[1], 18)));
  auto resp = Sent(capi::kDataB3Resp);
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(Address(resp[0]), kNcci1);
  EXPECT_EQ(U16(resp[0], 12), 0x70);
}

TEST_F(Ch4Test, TheEighthBlockWaitsForAnAnswer) {
  PowerSpeed();
  // Blocks 0 to 7 arrive in perfect order, so only the window holds anything back: seven go up,
  // and block 7 follows once one has been answered.
  for (std::uint8_t i = 0; i < 8; ++i) Data(i % 2 ? kNcci1 : kNcci0, Block(i), static_cast<std::uint16_t>(0x50 + i));
  std::vector<Bytes> inds;
  while (auto ind = app_->Next(capi::kDataB3Ind)) inds.push_back(*ind);
  ASSERT_EQ(inds.size(), 7u);
  Put(DataB3Resp(vncci_, U16(inds[0], 18)));
  auto eighth = app_->Next(capi::kDataB3Ind);
  ASSERT_TRUE(eighth);
  EXPECT_EQ((*eighth)[22], 7);
}

TEST_F(Ch4Test, APeerWithoutHeadersLeavesOneChannelAfterThreeSeconds) {
  DialBoth();
  // The looks at about 2 and 4 seconds lie on either side of the three-second limit, so the few 20
  // ms steps of DialBoth do not matter.
  world_.RunFor(2 * emu::kSecond);
  EXPECT_FALSE(app_->Next(capi::kConnectB3ActiveInd));
  world_.RunFor(2 * emu::kSecond);
  EXPECT_TRUE(app_->Next(capi::kConnectB3ActiveInd));
  EXPECT_EQ(Sent(capi::kDisconnectB3Req).size(), 1u);
  // The bundle goes on with one channel.
  Sent(capi::kDataB3Req);
  // The two headers sent during the set-up were skipped just above; without that they would be
  // counted with this block.
  Put(DataB3(capi::kReq, vplci_ | 0x10000, Block(9), 1));
  EXPECT_EQ(Sent(capi::kDataB3Req).size(), 1u);
}

TEST_F(Ch4Test, AHeaderWithAForeignIdLeavesTheBundleOnOneChannel) {
  DialBoth();
  Data(kNcci0, Header(0x1111, zelvcapi::kCh4Marker0), 0x4100);
  // The first header sets the bundle's id, here 0x1111. The marker of the second is right for its
  // channel, so the id alone is the reason for dropping it.
  Data(kNcci1, Header(0x2222, zelvcapi::kCh4Marker1), 0x4200);
  EXPECT_TRUE(app_->Next(capi::kConnectB3ActiveInd));
  auto disc = Sent(capi::kDisconnectB3Req);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(Address(disc[0]), kNcci1) << "the channel with the foreign id goes";
}

TEST_F(Ch4Test, APeerThatDoesNotBundleLeavesOneChannelAndItsDataArrives) {
  DialBoth();
  Data(kNcci0, Block(7), 0x31);  // plain data, no header
  auto active = app_->Next(capi::kConnectB3ActiveInd);
  ASSERT_TRUE(active);
  auto ind = app_->Next(capi::kDataB3Ind);
  ASSERT_TRUE(ind) << "the block comes after CONNECT_B3_ACTIVE_IND";
  EXPECT_EQ((*ind)[22], 7);
  auto disc = Sent(capi::kDisconnectB3Req);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(Address(disc[0]), kNcci0) << "the channel that carried the data goes";
  // The application has not answered anything yet, so this response comes from the driver itself.
  auto resp = Sent(capi::kDataB3Resp);
  ASSERT_EQ(resp.size(), 1u) << "its block is answered on its own channel";
  EXPECT_EQ(Address(resp[0]), kNcci0);
}

TEST_F(Ch4Test, DataBeforeTheSecondHeaderKeepsItsPlace) {
  DialBoth();
  Data(kNcci0, Header(0x4242, zelvcapi::kCh4Marker0), 0x4100);
  // This block has to be held until the connection is shown as active, and must still count as
  // channel 0's first turn so that block 2 follows it.
  Data(kNcci0, Block(1), 0x21);  // the peer sends already
  Data(kNcci1, Header(0x4242, zelvcapi::kCh4Marker1), 0x4200);
  ASSERT_TRUE(app_->Next(capi::kConnectB3ActiveInd));
  Data(kNcci1, Block(2), 0x22);
  std::vector<int> order;
  while (auto ind = app_->Next(capi::kDataB3Ind)) order.push_back((*ind)[22]);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(Ch4Test, ABundleGoesOnWhenOneChannelsB3ConnectionEnds) {
  PowerSpeed();
  Data(kNcci1, Block(2), 0x22);  // waits for channel 0's block
  // DISCONNECT_B3_IND is 15 octets: 12 up to the address, two for the reason and one for an empty
  // NCPI. Growing the message fills these with zeros, and the length field is set to match.
  Bytes disc = Simple(capi::kDisconnectB3, capi::kInd, kNcci0, 0x600);
  disc.resize(15);
  capi::PutU16(disc.data(), 15);
  capi::PutU16(disc.data() + 2, zelv::kDriverZelvCapi);
  Indicate(disc);
  // The application must not hear of the loss while the other channel still carries the
  // connection.
  EXPECT_FALSE(app_->Next(capi::kDisconnectB3Ind));
  Data(kNcci1, Block(4), 0x23);
  std::vector<int> order;
  while (auto ind = app_->Next(capi::kDataB3Ind)) order.push_back((*ind)[22]);
  EXPECT_EQ(order, (std::vector<int>{2, 4})) << "channel 0's turns are passed over";
  Sent(capi::kDataB3Req);
  for (std::uint16_t h = 1; h <= 3; ++h) Put(DataB3(capi::kReq, vncci_, Block(9), h));
  for (const Bytes& m : Sent(capi::kDataB3Req)) EXPECT_EQ(Address(m), kNcci1);
}

TEST_F(Ch4Test, ChargesOfBothChannelsAddUpAndDoNotShrinkWhenAChannelEnds) {
  PowerSpeed();
  Put(ListenReq(1, kDigitalMask, 0x40));  // charge information wanted
  Put(ListenReq(2, kDigitalMask, 0x40));
  auto charge = [&](std::uint32_t plci, std::uint32_t units) {
    Indicate(BuildMessage([&](capi::MessageWriter& w) {
      std::uint8_t e[4];
      capi::PutU32(e, units);
      w.Begin(zelv::kDriverZelvCapi, capi::kInfoInd, 0x700).U32(plci).U16(0x4000).Struct(e, 4);
    }));
    auto ind = app_->Next(capi::kInfoInd);
    // In an INFO_IND the element's length is at 14 and its four-octet value at 15. The all-ones
    // result marks a missing indication, so it cannot pass for one of the expected sums.
    return ind ? capi::GetU32(ind->data() + 15) : 0xFFFFFFFFu;
  };
  EXPECT_EQ(charge(kPlci0, 3), 3u);
  EXPECT_EQ(charge(kPlci1, 4), 7u);
  // A channel reports its running total, so the new value replaces its old one: 5 + 4 = 9, not 3 +
  // 4 + 5 = 12.
  EXPECT_EQ(charge(kPlci0, 5), 9u);
}

TEST_F(Ch4Test, TheApplicationsClearingClearsBothChannels) {
  PowerSpeed();
  Put(Simple(capi::kDisconnect, capi::kReq, vplci_));
  EXPECT_TRUE(app_->Next(capi::kDisconnectConf));
  // Clearing goes by layers: the B3 connections first, then the calls once those have ended, and
  // the application's DISCONNECT_IND only after both calls are gone.
  EXPECT_EQ(Sent(capi::kDisconnectB3Req).size(), 2u);
  for (std::uint32_t n : {kNcci0, kNcci1}) {
    Bytes m = Simple(capi::kDisconnectB3, capi::kInd, n, 0x600);
    m.resize(15);
    capi::PutU16(m.data(), 15);
    capi::PutU16(m.data() + 2, zelv::kDriverZelvCapi);
    Indicate(m);
  }
  EXPECT_EQ(Sent(capi::kDisconnectReq).size(), 2u);
  for (std::uint32_t p : {kPlci0, kPlci1}) {
    Bytes m = WithInfo(capi::kDisconnect, capi::kInd, p, 0x3490, 0x601);
    capi::PutU16(m.data() + 2, zelv::kDriverZelvCapi);
    Indicate(m);
  }
  auto ind = app_->Next(capi::kDisconnectInd);
  ASSERT_TRUE(ind);
  EXPECT_EQ(Address(*ind), vplci_);
  EXPECT_FALSE(app_->Next(capi::kDisconnectInd)) << "one indication for the bundle";
}

// ---- incoming ----

class Ch4IncomingTest : public Ch4Test {
 protected:
  Ch4IncomingTest() {
    // The entry's MSN "55" is the end of the number "4455" that Channel calls, which is why the
    // driver takes these calls for a bundle.
    Put(EntriesReq({{1, "55", "99"}}));
    EXPECT_TRUE(app_->Next(capi::kManufacturerConf));
  }
  // A channel offered, answered by the driver, up to its B3 connection.
  void Channel(std::uint32_t plci, const std::string& calling) {
    Indicate(IncomingCall(plci, "4455", calling, static_cast<std::uint16_t>(plci)));
    Ind(capi::kConnectActive, plci);
    Ind(capi::kConnectB3, plci | 0x10000);
    Ind(capi::kConnectB3Active, plci | 0x10000);
  }
};

TEST_F(Ch4IncomingTest, TwoCallsWithOneIdAndOneCallerBecomeOneConnection) {
  Channel(0x0301, "777");
  Channel(0x0401, "777");
  auto resp = Sent(capi::kConnectResp);
  ASSERT_EQ(resp.size(), 2u) << "the driver answers the channels itself";
  EXPECT_EQ(U16(resp[0], 12), 0);
  EXPECT_FALSE(app_->Next(capi::kConnectInd));
  // The application sees nothing until both headers are in: only equal ids with different markers
  // prove that the two calls belong together.
  Data(0x10301, Header(0x0707, zelvcapi::kCh4Marker0), 0x10);
  Data(0x10401, Header(0x0707, zelvcapi::kCh4Marker1), 0x11);
  auto ind = app_->Next(capi::kConnectInd);
  ASSERT_TRUE(ind);
  // The indication carries the first virtual PLCI of the range, not the PLCI of either call.
  EXPECT_EQ(Address(*ind) & 0xFF00, 0x6000u);
  EXPECT_FALSE(app_->Next(capi::kConnectInd));
  EXPECT_EQ(Sent(capi::kDataB3Resp).size(), 2u) << "the headers are answered by the driver";
}

TEST_F(Ch4IncomingTest, ACallerWithAnotherNumberIsNotPairedIntoTheBundle) {
  Channel(0x0301, "777");
  Channel(0x0401, "666");  // knows the id, not the caller's number
  Data(0x10301, Header(0x0707, zelvcapi::kCh4Marker0), 0x10);
  Data(0x10401, Header(0x0707, zelvcapi::kCh4Marker1), 0x11);
  EXPECT_FALSE(app_->Next(capi::kConnectInd));
  // Long enough for the driver to give up waiting for a partner; the two calls, which it has
  // already accepted, are then offered separately.
  world_.RunFor(9 * emu::kSecond);
  // Each call is shown on its own.
  EXPECT_EQ(app_->Count(capi::kConnectInd), 2u);
}

TEST_F(Ch4IncomingTest, AChannelJoiningAHalfThatIsTakenIsTurnedAway) {
  Channel(0x0301, "777");
  Channel(0x0401, "777");
  Data(0x10301, Header(0x0707, zelvcapi::kCh4Marker0), 0x10);
  // Id and caller fit, but marker 0 is already held by the first call. The newcomer is dropped and
  // the first call goes on waiting for its other half.
  Data(0x10401, Header(0x0707, zelvcapi::kCh4Marker0), 0x11);
  EXPECT_FALSE(app_->Next(capi::kConnectInd));
  auto disc = Sent(capi::kDisconnectB3Req);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(Address(disc[0]), 0x10401u);
}

TEST_F(Ch4IncomingTest, OversizedOrTruncatedEntriesStopTheTable) {
  // An MSN length beyond the field, and one beyond the message: no entry is
  // taken from them and nothing is written past the table.
  Put(EntriesReq({{1, std::string(120, '5'), "99"}}));
  EXPECT_TRUE(app_->Next(capi::kManufacturerConf));
  // The called number would match the entry set in the constructor. That the call is now offered
  // under its own PLCI, with no answer by the driver, shows that the new request replaced the old
  // table.
  Indicate(IncomingCall(0x0501, "4455", "777", 1));
  auto ind = app_->Next(capi::kConnectInd);
  ASSERT_TRUE(ind) << "offered as an ordinary call";
  EXPECT_EQ(Address(*ind), 0x0501u);
  EXPECT_TRUE(Sent(capi::kConnectResp).empty());
  // The length says 70, yet only five octets follow it in the message.
  Put(EntriesReq({{1, "55", "99"}}, 70));
  EXPECT_TRUE(app_->Next(capi::kManufacturerConf));
}

}  // namespace
