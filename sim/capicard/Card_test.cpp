/*
 * Drives simulated ISDN cards through their CAPI messages and checks what comes back, in most
 * tests with two cards joined by one exchange. A request goes from a Host into its card, over the
 * exchange to the other card and up through that card's sink into the other Host's list, which the
 * test then searches. Time is virtual: answers arrive while the world runs, so a test runs it
 * between sending a request and looking for the result. The caller learns its identifiers from
 * confirmations and the called side from indications, and later requests have to carry them. The
 * data and multilink fixtures add bulk transfer and channel bundling to the same pair of cards.
 */
#include "sim/capicard/Card.h"

#include <gtest/gtest.h>

#include "sim/capicard/CapiCodec.h"

namespace sim::capicard {
namespace {

using namespace capi;
using emu::kMillisecond;
using emu::kSecond;
using Bytes = std::vector<std::uint8_t>;

// One message from the card with its parsed header and the virtual time it came up, which the
// timing checks compare. Parameters are read by byte offset from the start of the message, so the
// first one after the 8 byte header is at 8 and the first after the identifier at 12.
struct Msg {
  Header h;
  Bytes bytes;
  emu::Ticks at = 0;
  std::uint32_t Id() const { return GetU32(bytes, 8); }
  std::uint16_t Word(std::size_t at) const { return GetU16(bytes, at); }
  bool Is(std::uint8_t command, std::uint8_t sub) const { return h.command == command && h.subcommand == sub; }
  // B3 data lies behind the part that the header's length counts, so for a data indication bytes
  // is longer than h.length; for other messages this is normally empty.
  Bytes Data() const { return Bytes(bytes.begin() + h.length, bytes.end()); }
  // The n-th structure behind the fixed fields that end at offset.
  Bytes StructAt(std::size_t offset, int n) const {
    // The reader is cut at h.length so that B3 data behind the message can't be taken for a
    // structure. Structures have variable length, so the n before the wanted one must be read to
    // find where it starts.
    Reader r(std::span<const std::uint8_t>(bytes).first(h.length), offset);
    for (int i = 0; i < n; ++i) r.Struct();
    auto s = r.Struct();
    return Bytes(s.begin(), s.end());
  }
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Puts the one byte in front of the digits that the called party number structure begins with:
// Called("17") gives 81 31 37. The length byte is added later by Writer::Struct.
Bytes Called(const std::string& digits) {
  Bytes b{0x81};
  b.insert(b.end(), digits.begin(), digits.end());
  return b;
}
// Three little-endian protocol words followed by three empty configuration structures, 9 bytes in
// all. BProt(0, 1, 0) gives 00 00 01 00 00 00 00 00 00. Only the low byte of each argument is
// kept, so values must stay below 256.
Bytes BProt(std::uint16_t b1, std::uint16_t b2, std::uint16_t b3) {
  return {static_cast<std::uint8_t>(b1), 0, static_cast<std::uint8_t>(b2), 0, static_cast<std::uint8_t>(b3), 0, 0, 0, 0};
}

// A CAPI application on the host side of one card: it sends requests and
// records what comes up, answering the indications that only need a
// response, and DATA_B3_IND too while autoData is set.
class Host {
 public:
  // The sink holds this, so a Host must stay at its address for as long as its card can deliver
  // messages.
  Host(emu::World& w, Card& c) : world_(w), card_(c) {
    card_.SetHostSink([this](std::span<const std::uint8_t> m) { Receive(m); });
  }
  std::vector<Msg> got;
  // Messages that Receive could not parse or that are too short for an identifier. They are kept
  // apart so that got holds only entries whose Id can be read.
  std::vector<Bytes> malformed;
  bool autoData = true;

  void Put(const Bytes& m) { card_.PutMessage(m); }
  std::uint16_t Next() { return number_++; }

  // Bit n of cipMask asks for calls with CIP n and bit 0 for calls with any CIP. A later call
  // replaces the mask, and 0 ends the offers.
  void Listen(std::uint16_t appl, std::uint32_t controller, std::uint32_t cipMask, std::uint32_t infoMask = 0) {
    Writer w(appl, kListen, kReq, Next());
    Put(w.U32(controller).U32(infoMask).U32(cipMask).U32(0).Empty().Empty().Finish());
  }
  void Connect(std::uint16_t appl, std::uint32_t controller, std::uint16_t cip, const std::string& number,
               const Bytes& bprot = {}, const Bytes& calling = {}) {
    Writer w(appl, kConnect, kReq, Next());
    // Order matters, as the structures have no tags: called number, calling number, two
    // subaddresses, B protocol. The four empty ones after it are the bearer, the two compatibility
    // elements and the additional info. An empty bprot selects the CAPI defaults, which include
    // X.75.
    w.U32(controller).U16(cip).Struct(Called(number)).Struct(calling).Empty().Empty().Struct(bprot);
    Put(w.Empty().Empty().Empty().Empty().Finish());
  }
  // Here reject 0 takes the call and 1 ignores it, leaving it to other listeners; the other values
  // refuse it, such as 3 for busy and 7 for incompatible.
  void ConnectResp(std::uint16_t appl, std::uint32_t plci, std::uint16_t reject, const Bytes& bprot = {}) {
    Writer w(appl, kConnect, kResp, Next());
    Put(w.U32(plci).U16(reject).Struct(bprot).Empty().Empty().Empty().Empty().Finish());
  }
  // ALERT, CONNECT_B3, DISCONNECT_B3 and DISCONNECT requests: the identifier and one empty structure.
  void Request(std::uint16_t appl, std::uint8_t command, std::uint32_t id) {
    Writer w(appl, command, kReq, Next());
    Put(w.U32(id).Empty().Finish());
  }
  void ConnectB3Resp(std::uint16_t appl, std::uint32_t ncci, std::uint16_t reject) {
    Writer w(appl, kConnectB3, kResp, Next());
    Put(w.U32(ncci).U16(reject).Empty().Finish());
  }
  void Data(std::uint16_t appl, std::uint32_t ncci, const Bytes& data, std::uint16_t handle) {
    Writer w(appl, kDataB3, kReq, Next());
    // The zero after the NCCI stands in the data pointer field; the block itself travels behind
    // the message through Finish(data). The handle comes back in the confirmation and is how a
    // test tells blocks apart.
    Put(w.U32(ncci).U32(0).U16(static_cast<std::uint16_t>(data.size())).U16(handle).U16(0).Finish(data));
  }
  // The handle must be the one from the indication being answered, since the response gives that
  // block's place in the receive window back.
  void DataResp(std::uint16_t appl, std::uint32_t ncci, std::uint16_t handle) {
    Writer w(appl, kDataB3, kResp, Next());
    Put(w.U32(ncci).U16(handle).Finish());
  }

  // Searches from the newest message backwards; appl 0 matches any application. The pointer leads
  // into got, so it holds only until the next message is recorded or got is cleared.
  const Msg* Last(std::uint8_t command, std::uint8_t sub, std::uint16_t appl = 0) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      if (it->Is(command, sub) && (appl == 0 || it->h.applId == appl)) return &*it;
    }
    return nullptr;
  }
  int Count(std::uint8_t command, std::uint8_t sub, std::uint16_t appl = 0) const {
    int n = 0;
    for (const Msg& m : got) n += m.Is(command, sub) && (appl == 0 || m.h.applId == appl);
    return n;
  }
  // Oldest first. The pointers have the same short life as the one from Last, so identifiers
  // needed for longer should be copied out.
  std::vector<const Msg*> All(std::uint8_t command, std::uint8_t sub) const {
    std::vector<const Msg*> out;
    for (const Msg& m : got) {
      if (m.Is(command, sub)) out.push_back(&m);
    }
    return out;
  }

 private:
  // Runs inside the card's delivery, so the responses below enter PutMessage from within the sink.
  // A response repeats the number of its indication, while requests take theirs from Next.
  void Receive(std::span<const std::uint8_t> m) {
    Msg msg;
    // 12 bytes are the header and the 32 bit identifier that the code below reads without a
    // further check.
    if (!ParseHeader(m, msg.h) || msg.h.length < 12) {
      malformed.emplace_back(m.begin(), m.end());
      return;
    }
    msg.bytes.assign(m.begin(), m.end());
    msg.at = world_.Now();
    // Recorded before it is answered, so that anything the answer brings up stands behind it in
    // got.
    got.push_back(msg);
    std::uint16_t appl = msg.h.applId;
    std::uint32_t id = msg.Id();
    if (msg.h.subcommand != kInd) return;
    // CONNECT_IND and CONNECT_B3_IND fall through to default on purpose: whether to accept them is
    // the decision under test, so the test answers them itself.
    switch (msg.h.command) {
      case kConnectActive:
      case kConnectB3Active:
      case kDisconnect:
      case kInfo: {
        Writer w(appl, msg.h.command, kResp, msg.h.number);
        Put(w.U32(id).Finish());
        break;
      }
      case kDisconnectB3: {
        Writer w(appl, kDisconnectB3, kResp, msg.h.number);
        Put(w.U32(id).Finish());
        break;
      }
      case kDataB3:
        // In DATA_B3_IND the length is at 16 and the handle at 18. With autoData off the block
        // stays unanswered and goes on filling the receive window.
        if (autoData) DataResp(appl, id, msg.Word(18));
        break;
      default:
        break;
    }
  }
  emu::World& world_;
  Card& card_;
  std::uint16_t number_ = 1;
};

// Identifiers of one call as seen from both ends. Those that Establish did not get to stay 0.
struct Call {
  std::uint32_t plciA = 0, ncciA = 0, plciB = 0, ncciB = 0;
};

// Two cards on two lines of one exchange, each with a Host. Members are built in the order they
// are declared and each needs earlier ones: AddLine uses exchange, the cards need their lines and
// the hosts their cards. Moving one up would use an object that isn't built yet.
class CardTest : public ::testing::Test {
 protected:
  emu::World world;
  isdn::Exchange exchange{world};
  isdn::LineId lineA = AddLine({"5551001", "5551002"});
  isdn::LineId lineB = AddLine({"5552001", "5552002"});
  Card cardA{exchange, {lineA}};
  Card cardB{exchange, {lineB}};
  Host a{world, cardA};
  Host b{world, cardB};

  void SetUp() override {
    // Registration has to come first: messages from an application the card doesn't know are
    // confirmed with kIllegalApplId and do nothing else here.
    ASSERT_EQ(cardA.Register(1, {}), 0);
    ASSERT_EQ(cardB.Register(1, {}), 0);
  }
  isdn::LineId AddLine(std::vector<std::string> numbers) {
    isdn::LineConfig c;
    c.numbers = std::move(numbers);
    return exchange.AddLine(c);
  }
  // 50 virtual milliseconds are enough for signalling to cross and be answered, yet far below the
  // timers of several seconds, so a plain Run does not set those off.
  void Run(emu::Ticks t = 50 * kMillisecond) { world.RunFor(t); }

  // A calls B's second MSN; B accepts; the B3 connection comes up.
  Call Establish(std::uint16_t b2 = 0) {
    Call c;
    // Bit 2 matches the CIP 2 that A dials with below. The run after it lets the listen take
    // effect before the call arrives.
    b.Listen(1, 1, 1u << 2);
    Run();
    a.Connect(1, 1, 2, "5552002", BProt(0, b2, 0));
    Run();
    const Msg* conf = a.Last(kConnect, kConf);
    const Msg* ind = b.Last(kConnect, kInd);
    EXPECT_TRUE(conf && ind);
    // EXPECT does not leave the function and ASSERT can't be used in one that returns a value, so
    // the missing pointers are caught here before they are followed.
    if (!conf || !ind) return c;
    c.plciA = conf->Id();
    c.plciB = ind->Id();
    // The called side names its own B protocol when it accepts, so b2 must be given on both sides
    // or the two ends would run different layer 2 protocols.
    b.ConnectResp(1, c.plciB, 0, BProt(0, b2, 0));
    Run();
    // The counts run over all of got, so a test that calls Establish a second time has to clear
    // both lists first.
    EXPECT_EQ(a.Count(kConnectActive, kInd), 1);
    EXPECT_EQ(b.Count(kConnectActive, kInd), 1);
    a.Request(1, kConnectB3, c.plciA);
    Run();
    const Msg* b3 = b.Last(kConnectB3, kInd);
    EXPECT_TRUE(b3);
    if (!b3) return c;
    c.ncciB = b3->Id();
    // The NCCI is assigned by the card, so A knows it only from the confirmation, while B gets its
    // own from the indication.
    c.ncciA = a.Last(kConnectB3, kConf)->Id();
    b.ConnectB3Resp(1, c.ncciB, 0);
    Run();
    EXPECT_EQ(a.Count(kConnectB3Active, kInd), 1);
    EXPECT_EQ(b.Count(kConnectB3Active, kInd), 1);
    return c;
  }
};

TEST_F(CardTest, CallIsOfferedByMsnAndCipAndConnectsWithItsB3Connection) {
  ASSERT_EQ(cardB.Register(2, {}), 0);
  b.Listen(2, 1, 1u << 1);  // speech only: not offered a data call
  Run();
  Call c = Establish();
  EXPECT_EQ(b.Count(kConnect, kInd, 2), 0);
  EXPECT_EQ(b.Last(kListen, kConf, 2)->Word(12), info::kOk);

  const Msg& conf = *a.Last(kConnect, kConf);
  EXPECT_EQ(conf.Word(12), info::kOk);
  // The low 7 bits of a PLCI are the controller number. The cards here have one line each, so it
  // is 1.
  EXPECT_EQ(c.plciA & 0x7F, 1u);
  const Msg& ind = *b.Last(kConnect, kInd);
  EXPECT_EQ(ind.h.length, ind.bytes.size());
  EXPECT_EQ(ind.Word(12), 2);  // CIP
  EXPECT_EQ(ind.StructAt(14, 0), Called("5552002"));
  Bytes calling{0x01, 0x83};  // network provided: A offered no number
  Bytes callingDigits = Text("5551001");
  calling.insert(calling.end(), callingDigits.begin(), callingDigits.end());
  EXPECT_EQ(ind.StructAt(14, 1), calling);
  // Index 4 follows the two numbers and the two subaddresses in the indication.
  EXPECT_EQ(ind.StructAt(14, 4), (Bytes{0x88, 0x90}));  // BC
  EXPECT_EQ(c.plciB & 0x7F, 1u);

  const Msg& active = *a.Last(kConnectActive, kInd);
  Bytes connected = active.StructAt(12, 0);
  ASSERT_GE(connected.size(), 2u);
  EXPECT_EQ(Bytes(connected.begin() + 2, connected.end()), Text("5552002"));
  // An NCCI carries its PLCI in the low 16 bits and a non-zero connection number above it.
  EXPECT_EQ(c.ncciA & 0xFFFF, c.plciA);
  EXPECT_EQ(c.ncciB & 0xFFFF, c.plciB);
  EXPECT_NE(c.ncciA >> 16, 0u);
  EXPECT_EQ(cardA.ActiveCalls(1), 1);
  EXPECT_EQ(exchange.Calls().size(), 1u);
}

// Runs its tests once for each B2 protocol, 0 for X.75 and 1 for transparent frames.
class CardDataTest : public CardTest, public ::testing::WithParamInterface<std::uint16_t> {
 protected:
  // Sends the blocks, keeping at most the window outstanding, and returns when all are confirmed.
  void SendAll(Host& h, std::uint32_t ncci, const std::vector<Bytes>& blocks, std::size_t window) {
    std::size_t sent = 0;
    // Counts relative to base_, so confirmations from earlier transfers don't pass for new ones.
    // The lambda reads base_ when it is called, so setting it on the next line is early enough.
    auto confirmed = [&] { return static_cast<std::size_t>(h.Count(kDataB3, kConf)) - base_; };
    base_ = static_cast<std::size_t>(h.Count(kDataB3, kConf));
    while (confirmed() < blocks.size()) {
      // With a window of 7, blocks 0 to 6 go out at once and each confirmation makes room for one
      // more. Going beyond the window would get blocks refused instead of queued.
      while (sent < blocks.size() && sent - confirmed() < window) {
        h.Data(1, ncci, blocks[sent], static_cast<std::uint16_t>(sent));
        ++sent;
      }
      std::size_t before = confirmed();
      // The limit is virtual time. It turns a transfer that stalls into a failure; ASSERT leaves
      // only SendAll, not the calling test.
      ASSERT_TRUE(world.RunUntil([&] { return confirmed() > before; }, 10 * kSecond));
    }
  }
  static Bytes Received(const Host& h) {
    Bytes all;
    for (const Msg* m : h.All(kDataB3, kInd)) {
      Bytes d = m->Data();
      // The length field is checked against the bytes really attached, which the joined result
      // alone would not show.
      EXPECT_EQ(m->Word(16), d.size());
      all.insert(all.end(), d.begin(), d.end());
    }
    return all;
  }
  static std::vector<Bytes> Blocks(int count, std::size_t size, int seed) {
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i) {
      Bytes b(size);
      // Blocks differ from one another, so a lost, doubled or swapped block breaks the comparison.
      // With seed 1, block 0 starts 1, 8, 15 and block 1 starts 32, 39, 46, modulo 256.
      for (std::size_t j = 0; j < size; ++j) b[j] = static_cast<std::uint8_t>(seed + i * 31 + j * 7);
      out.push_back(b);
    }
    return out;
  }
  static Bytes Join(const std::vector<Bytes>& blocks) {
    Bytes all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
  std::size_t base_ = 0;
};

TEST_P(CardDataTest, DataCrossesBothWaysByteExactAt64kbit) {
  std::uint16_t b2 = GetParam();
  Call c = Establish(b2);
  // X.75 puts an address and a control byte in front of each block, and these take line time too.
  std::size_t header = b2 == 0 ? 2 : 0;

  // one way alone: confirmations and indications paced by the line
  auto up = Blocks(12, 1000, 1);
  emu::Ticks t0 = world.Now();
  SendAll(a, c.ncciA, up, 7);
  Run();
  EXPECT_EQ(Received(b), Join(up));
  auto inds = b.All(kDataB3, kInd);
  ASSERT_EQ(inds.size(), up.size());
  // One byte takes 125 microseconds at 64 kbit/s. A 1000 byte block thus needs 125.25 ms with the
  // X.75 header and 125 ms without, and twelve need 1.503 s or 1.5 s.
  emu::Ticks perBlock = static_cast<emu::Ticks>(1000 + header) * 125 * emu::kMicrosecond;
  EXPECT_EQ(inds.back()->at - t0, 12 * perBlock);
  auto confs = a.All(kDataB3, kConf);
  // A block is confirmed when it has left on the line, not when it is queued, which is what paces
  // the sender.
  EXPECT_EQ(confs[0]->at - t0, perBlock);
  EXPECT_EQ(confs[6]->at - t0, 7 * perBlock);
  for (std::size_t i = 0; i < confs.size(); ++i) {
    EXPECT_EQ(confs[i]->Word(12), i);  // data handle
    EXPECT_EQ(confs[i]->Word(14), info::kOk);
  }

  // both ways at once
  auto more = Blocks(9, 700, 5);
  auto down = Blocks(15, 333, 9);
  // Sent outside SendAll, so it has to be confirmed before A's SendAll takes its base count. Its
  // 700 bytes need about 88 ms, while B's 15 blocks of 333 bytes take over 600 ms.
  a.Data(1, c.ncciA, more[0], 100);  // keeps A busy while B sends
  SendAll(b, c.ncciB, down, 7);
  SendAll(a, c.ncciA, std::vector<Bytes>(more.begin() + 1, more.end()), 7);
  Run(kSecond);
  Bytes expectUp = Join(up);
  Bytes m = Join(more);
  expectUp.insert(expectUp.end(), m.begin(), m.end());
  EXPECT_EQ(Received(b), expectUp);
  EXPECT_EQ(Received(a), Join(down));
  EXPECT_EQ(cardA.LostFrames() + cardB.LostFrames(), 0u);
}

TEST_P(CardDataTest, DataB3ReqInTheSixtyFourBitFormIsTaken) {
  Call c = Establish(GetParam());
  Bytes data = Text("sixty-four");
  Writer w(1, kDataB3, kReq, 77);
  // The eight extra bytes lengthen the message part, so the data starts later. A card that assumed
  // the short form would take the pointer for the start of the data.
  w.U32(c.ncciA).U32(0).U16(static_cast<std::uint16_t>(data.size())).U16(5).U16(0).U64(0x1122334455667788);
  a.Put(w.Finish(data));
  Run();
  ASSERT_EQ(b.Count(kDataB3, kInd), 1);
  EXPECT_EQ(b.Last(kDataB3, kInd)->Data(), data);
  EXPECT_EQ(b.Last(kDataB3, kInd)->h.length, kDataB3Size);
  EXPECT_EQ(a.Last(kDataB3, kConf)->h.number, 77);
}

INSTANTIATE_TEST_SUITE_P(B2, CardDataTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "X75" : "Transparent"; });

TEST_F(CardTest, DisconnectFromEitherSideGivesEachItsReason) {
  for (bool callerHangsUp : {true, false}) {
    SCOPED_TRACE(callerHangsUp ? "caller" : "callee");
    a.got.clear();
    b.got.clear();
    Call c = Establish();
    Host& local = callerHangsUp ? a : b;
    Host& remote = callerHangsUp ? b : a;
    local.Request(1, kDisconnect, callerHangsUp ? c.plciA : c.plciB);
    Run();
    EXPECT_EQ(local.Last(kDisconnect, kConf)->Word(12), info::kOk);
    EXPECT_EQ(local.Last(kDisconnectB3, kInd)->Word(12), 0);
    // The side that hangs up sees reason 0. The other side sees the network's cause: 0x34 in the
    // high byte and, in the low one, cause 16 with its top bit set, which makes 0x3490.
    EXPECT_EQ(local.Last(kDisconnect, kInd)->Word(12), 0);
    EXPECT_EQ(remote.Last(kDisconnectB3, kInd)->Word(12), 0);
    EXPECT_EQ(remote.Last(kDisconnect, kInd)->Word(12), info::kNetworkCause | isdn::cause::kNormalClearing);
    EXPECT_EQ(remote.Count(kDisconnect, kInd), 1);
    EXPECT_EQ(cardA.ActiveCalls(1), 0);
    EXPECT_EQ(cardB.ActiveCalls(1), 0);
  }
  // B3 first, then the call: the far side sees the B3 release in band
  a.got.clear();
  b.got.clear();
  Call c = Establish();
  a.Request(1, kDisconnectB3, c.ncciA);
  Run();
  EXPECT_EQ(a.Last(kDisconnectB3, kConf)->Word(12), info::kOk);
  EXPECT_EQ(b.Count(kDisconnectB3, kInd), 1);
  EXPECT_EQ(b.Count(kDisconnect, kInd), 0);
  a.Request(1, kDisconnect, c.plciA);
  Run();
  // Still one: the B3 connection was already reported as ended, so clearing the call must not
  // report it again.
  EXPECT_EQ(a.Count(kDisconnectB3, kInd), 1);
  EXPECT_EQ(b.Last(kDisconnect, kInd)->Word(12), 0x3490);
}

TEST_F(CardTest, X75LinkRefusedOrUnansweredEndsTheB3Connection) {
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "unanswered");
    a.got.clear();
    b.got.clear();
    b.Listen(1, 1, 1u << 2);
    Run();
    // No B protocol is given on either side, so the link runs on the default, X.75.
    a.Connect(1, 1, 2, "5552001");
    Run();
    b.ConnectResp(1, b.Last(kConnect, kInd)->Id(), 0);
    Run();
    emu::Ticks t0 = world.Now();
    a.Request(1, kConnectB3, a.Last(kConnect, kConf)->Id());
    Run();
    ASSERT_EQ(b.Count(kConnectB3, kInd), 1);
    if (refuse) b.ConnectB3Resp(1, b.Last(kConnectB3, kInd)->Id(), 2);
    // Longer than the 3 seconds after which an unanswered link is given up.
    Run(4 * kSecond);
    ASSERT_EQ(a.Count(kDisconnectB3, kInd), 1);
    EXPECT_EQ(a.Last(kDisconnectB3, kInd)->Word(12), info::kLayer2Error);
    EXPECT_EQ(a.Count(kConnectB3Active, kInd), 0);
    if (refuse) {
      EXPECT_LT(a.Last(kDisconnectB3, kInd)->at - t0, 100 * kMillisecond);
      EXPECT_EQ(b.Last(kDisconnectB3, kInd)->Word(12), 0);
    } else {
      // Exact, because virtual time has no jitter: the link timer starts with the request made at
      // t0.
      EXPECT_EQ(a.Last(kDisconnectB3, kInd)->at - t0, 3 * kSecond);
      EXPECT_EQ(b.Count(kConnectB3, kInd), 1);  // the repeated link requests are the same connection
    }
    // The test doesn't count on the failed link to end the call; it hangs up itself so that the
    // next round starts with free lines.
    a.Request(1, kDisconnect, a.Last(kConnect, kConf)->Id());
    Run();
    EXPECT_EQ(cardA.ActiveCalls(1), 0);
    EXPECT_EQ(cardB.ActiveCalls(1), 0);
  }
}

TEST_F(CardTest, UnsuccessfulCallsReachTheCallerWithTheNetworkCause) {
  enum class Callee { kRejectBusy, kRejectIncompatible, kAlertOnly, kNotListening };
  struct Case {
    const char* name;
    Callee callee;
    // 0x3400 plus the network cause with its top bit set: busy is cause 17, or 0x91, and
    // incompatible destination is 88, or 0xD8.
    std::uint16_t reason;
    emu::Ticks wait;
  };
  const Case cases[] = {
      {"busy", Callee::kRejectBusy, 0x3491, 0},
      {"incompatible", Callee::kRejectIncompatible, 0x34D8, 0},
      {"no answer", Callee::kAlertOnly, 0x3493, 60 * kSecond},
      {"nobody listens", Callee::kNotListening, 0x3492, 8 * kSecond},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    a.got.clear();
    b.got.clear();
    // The hosts keep their state between rounds, so the last case has to take back the earlier
    // listen with an empty mask.
    b.Listen(1, 1, k.callee == Callee::kNotListening ? 0 : 1u << 2);
    Run();
    a.Connect(1, 1, 2, "5552001");
    Run();
    if (k.callee != Callee::kNotListening) {
      const Msg* ind = b.Last(kConnect, kInd);
      ASSERT_TRUE(ind);
      if (k.callee == Callee::kAlertOnly) {
        b.Request(1, kAlert, ind->Id());
      } else {
        b.ConnectResp(1, ind->Id(), k.callee == Callee::kRejectBusy ? 3 : 7);
      }
    } else {
      EXPECT_EQ(b.Count(kConnect, kInd), 0);
    }
    // The wait spans the network's timer for that case; the 50 ms on top let the clearing reach
    // both hosts.
    Run(k.wait + 50 * kMillisecond);
    ASSERT_EQ(a.Count(kDisconnect, kInd), 1);
    EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), k.reason);
    if (k.callee == Callee::kAlertOnly) {
      EXPECT_EQ(b.Last(kAlert, kConf)->Word(12), info::kOk);
      EXPECT_EQ(b.Last(kDisconnect, kInd)->Word(12), 0x34E6);  // recovery on timer expiry
    } else if (k.callee != Callee::kNotListening) {
      EXPECT_EQ(b.Last(kDisconnect, kInd)->Word(12), 0);  // its own rejection
    }
    EXPECT_EQ(cardA.ActiveCalls(1), 0);
    EXPECT_EQ(cardB.ActiveCalls(1), 0);
  }
}

TEST_F(CardTest, FullLineAnswersBusyFromTheNetwork) {
  b.Listen(1, 1, 1u << 2);
  Run();
  isdn::LineId lineC = AddLine({"5553001"});
  Card cardC{exchange, {lineC}};
  Host c{world, cardC};
  ASSERT_EQ(cardC.Register(1, {}), 0);
  // Two calls from C occupy both channels of B's line, so that A's call is the third.
  for (int i = 0; i < 2; ++i) {
    c.Connect(1, 1, 2, "5552001");
    Run();
    b.ConnectResp(1, b.Last(kConnect, kInd)->Id(), 0);
    Run();
  }
  EXPECT_EQ(c.Count(kConnectActive, kInd), 2);
  a.Connect(1, 1, 2, "5552001");
  Run();
  // The confirmation only says that the request was taken. The failure follows as DISCONNECT_IND,
  // and B never sees the call: its count stays at 2.
  EXPECT_EQ(a.Last(kConnect, kConf)->Word(12), info::kOk);
  EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), 0x3491);
  EXPECT_EQ(b.Count(kConnect, kInd), 2);
}

TEST_F(CardTest, ListenMasksSelectWhichApplicationsAreOffered) {
  struct Case {
    std::uint32_t mask;
    std::uint16_t cip;
    bool offered;
  };
  // Apart from bit 0 a mask matches its own CIP alone: bit 1 gets CIP 1 but not CIP 16, even
  // though a mask may name both kinds of call.
  const Case cases[] = {
      {1u << 1, 1, true},   {1u << 16, 16, true}, {1u << 1, 16, false}, {1u << 2, 1, false},
      {1u << 0, 17, true},  {0, 2, false},        {1u << 17, 17, true}, {(1u << 4) | (1u << 16), 4, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << k.mask << " cip " << k.cip);
    a.got.clear();
    b.got.clear();
    b.Listen(1, 1, k.mask);
    Run();
    a.Connect(1, 1, k.cip, "5552001");
    Run();
    ASSERT_EQ(b.Count(kConnect, kInd), k.offered ? 1 : 0);
    if (k.offered) {
      EXPECT_EQ(b.Last(kConnect, kInd)->Word(12), k.cip);
      b.ConnectResp(1, b.Last(kConnect, kInd)->Id(), 2);
    } else {
      // A call nobody was offered would ring on until the network gives up, so the caller ends it
      // to free the line for the next case.
      a.Request(1, kDisconnect, a.Last(kConnect, kConf)->Id());
    }
    Run();
    EXPECT_EQ(a.Count(kDisconnect, kInd), 1);
  }
}

TEST_F(CardTest, SeveralListenersOfferedTheFirstAcceptWins) {
  ASSERT_EQ(cardB.Register(2, {}), 0);
  b.Listen(1, 1, 1u << 2);
  b.Listen(2, 1, 1u << 0);
  Run();

  // 2 accepts first: 1 is told another application got the call
  a.Connect(1, 1, 2, "5552001");
  Run();
  ASSERT_EQ(b.Count(kConnect, kInd), 2);
  std::uint32_t plci = b.Last(kConnect, kInd, 1)->Id();
  // Both applications are offered the call under the same PLCI, so it's the application number in
  // the response that tells them apart.
  EXPECT_EQ(b.Last(kConnect, kInd, 2)->Id(), plci);
  b.ConnectResp(2, plci, 0);
  b.ConnectResp(1, plci, 0);  // too late
  Run();
  EXPECT_EQ(b.Last(kDisconnect, kInd, 1)->Word(12), info::kAnotherApplication);
  EXPECT_EQ(b.Count(kConnectActive, kInd, 2), 1);
  EXPECT_EQ(b.Count(kConnectActive, kInd, 1), 0);
  EXPECT_EQ(a.Count(kConnectActive, kInd), 1);
  a.Request(1, kDisconnect, a.Last(kConnect, kConf)->Id());
  Run();

  // both ignore: each hears DISCONNECT_IND 0, the caller hears nobody answer
  b.got.clear();
  a.got.clear();
  a.Connect(1, 1, 2, "5552001");
  Run();
  plci = b.Last(kConnect, kInd, 1)->Id();
  b.ConnectResp(1, plci, 1);
  b.ConnectResp(2, plci, 1);
  // Longer than the 8 seconds after which the network gives up on a call nobody has answered.
  Run(9 * kSecond);
  EXPECT_EQ(b.Last(kDisconnect, kInd, 1)->Word(12), 0);
  EXPECT_EQ(b.Last(kDisconnect, kInd, 2)->Word(12), 0);
  EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), 0x3492);

  // one ignores, the other rejects busy: busy goes to the network
  a.got.clear();
  a.Connect(1, 1, 2, "5552001");
  Run();
  // b.got still holds the earlier calls; Last finds the newest indication and with it the current
  // PLCI.
  plci = b.Last(kConnect, kInd, 1)->Id();
  b.ConnectResp(1, plci, 1);
  b.ConnectResp(2, plci, 3);
  Run();
  // It arrives within one short run, so a real rejection doesn't have to wait for the timeout that
  // an ignored call runs into.
  EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), 0x3491);
  EXPECT_EQ(cardB.ActiveCalls(1), 0);
}

TEST_F(CardTest, ReceiveWindowHoldsIndicationsUntilResponded) {
  for (std::uint16_t b2 : {0, 1}) {
    SCOPED_TRACE(b2);
    // A new world for each protocol, so the message counts and LostFrames start from zero.
    emu::World w;
    isdn::Exchange ex{w};
    isdn::LineConfig la, lb;
    la.numbers = {"1"};
    lb.numbers = {"2"};
    isdn::LineId l1 = ex.AddLine(la), l2 = ex.AddLine(lb);
    Card ca{ex, {l1}}, cb{ex, {l2}};
    Host ha{w, ca}, hb{w, cb};
    ASSERT_EQ(ca.Register(1, {}), 0);
    // The receiver takes at most 3 unanswered blocks of up to 512 bytes each; the sender keeps the
    // defaults.
    ASSERT_EQ(cb.Register(1, AppParams{1024, 1, 3, 512}), 0);
    hb.autoData = false;
    hb.Listen(1, 1, 1);
    w.RunFor(kSecond);
    ha.Connect(1, 1, 2, "2", BProt(0, b2, 0));
    w.RunFor(kSecond);
    hb.ConnectResp(1, hb.Last(kConnect, kInd)->Id(), 0, BProt(0, b2, 0));
    w.RunFor(kSecond);
    // An X.75 link has to be asked for, so B is told of the B3 connection only after A's request.
    // Transparent frames have no link to set up: B's indication comes with the call, and B can
    // answer before A asks.
    if (b2 == 0) {
      ha.Request(1, kConnectB3, ha.Last(kConnect, kConf)->Id());
      w.RunFor(kSecond);
    }
    std::uint32_t ncciB = hb.Last(kConnectB3, kInd)->Id();
    hb.ConnectB3Resp(1, ncciB, 0);
    if (b2 == 1) {
      ha.Request(1, kConnectB3, ha.Last(kConnect, kConf)->Id());
    }
    w.RunFor(kSecond);
    std::uint32_t ncciA = ha.Last(kConnectB3, kConf)->Id();

    // send window: the eighth block without a confirmation is refused
    for (int i = 0; i < 8; ++i) ha.Data(1, ncciA, Bytes(100, static_cast<std::uint8_t>(i)), static_cast<std::uint16_t>(i));
    // Shorter than the 12.5 ms that one 100 byte block takes on the line, so the only confirmation
    // so far is the refusal of the eighth block, whose handle is 7.
    w.RunFor(10 * kMillisecond);
    ASSERT_EQ(ha.Count(kDataB3, kConf), 1);
    EXPECT_EQ(ha.Last(kDataB3, kConf)->Word(14), info::kQueueFull);
    EXPECT_EQ(ha.Last(kDataB3, kConf)->Word(12), 7);
    w.RunFor(kSecond);
    EXPECT_EQ(ha.Count(kDataB3, kConf), 8);
    EXPECT_EQ(hb.Count(kDataB3, kInd), 3);  // the receiver's window

    // a steady sender: X.75 holds it back, bare frames beyond the card's room are lost
    auto accepted = [&] {
      int n = 0;
      for (const Msg* m : ha.All(kDataB3, kConf)) n += m->Word(14) == info::kOk;
      return n;
    };
    for (int i = 0; i < 30; ++i) {
      // One block each 100 ms is far below the line rate, so only the receiver's window can hold
      // the sender back.
      ha.Data(1, ncciA, Bytes(100, 0xA0), static_cast<std::uint16_t>(100 + i));
      w.RunFor(100 * kMillisecond);
    }
    EXPECT_EQ(hb.Count(kDataB3, kInd), 3);
    if (b2 == 0) {
      EXPECT_EQ(accepted(), 10);  // 3 acknowledged and 7 in the link window
      EXPECT_EQ(cb.LostFrames(), 0u);
    } else {
      // 7 blocks from the first batch and all 30 of these. 3 went up to the host, the card has
      // room for 16, and the remaining 18 are lost.
      EXPECT_EQ(accepted(), 37);
      EXPECT_EQ(cb.LostFrames(), 37u - 3 - 16);
    }

    // one response lets exactly one more indication up
    hb.DataResp(1, ncciB, hb.Last(kDataB3, kInd)->Word(18));
    w.RunFor(10 * kMillisecond);
    EXPECT_EQ(hb.Count(kDataB3, kInd), 4);
    // From here on new blocks are answered as they come. The loop answers those already up, which
    // a changed flag alone would leave unanswered.
    hb.autoData = true;
    for (const Msg* m : hb.All(kDataB3, kInd)) hb.DataResp(1, ncciB, m->Word(18));
    w.RunFor(5 * kSecond);
    // accepted() is taken again here, since X.75 confirms more blocks once the receiver reads on.
    // What was confirmed and not counted as lost has to arrive.
    EXPECT_EQ(static_cast<std::uint64_t>(hb.Count(kDataB3, kInd)), accepted() - cb.LostFrames());

    // a block above the sender's maxBDataLen is refused; received blocks are cut at the receiver's
    ha.Data(1, ncciA, Bytes(2049, 1), 999);
    // Within the sender's limit but above the receiver's 512, so it comes up in three parts of
    // 512, 512 and 276 bytes.
    ha.Data(1, ncciA, Bytes(1300, 2), 998);
    w.RunFor(kSecond);
    for (const Msg* m : ha.All(kDataB3, kConf)) {
      if (m->Word(12) == 999) {
        EXPECT_EQ(m->Word(14), info::kDataLengthNotSupported);
      } else if (m->Word(12) == 998) {
        EXPECT_EQ(m->Word(14), info::kOk);
      }
    }
    auto inds = hb.All(kDataB3, kInd);
    ASSERT_GE(inds.size(), 3u);
    EXPECT_EQ(inds[inds.size() - 3]->Word(16), 512);
    EXPECT_EQ(inds[inds.size() - 2]->Word(16), 512);
    EXPECT_EQ(inds.back()->Word(16), 1300 - 1024);
  }
}

TEST_F(CardTest, LineFailureAndDroppedCallsGiveTheirReasons) {
  Call c = Establish();
  exchange.SetLineUp(lineA, false);
  Run();
  // The host on the failed line gets a local layer 1 reason for both the B3 connection and the
  // call, while the far host gets a network cause.
  EXPECT_EQ(a.Last(kDisconnectB3, kInd)->Word(12), info::kLayer1Error);
  EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), info::kLayer1Error);
  EXPECT_EQ(b.Last(kDisconnect, kInd)->Word(12), 0x349B);  // destination out of order
  a.got.clear();
  a.Connect(1, 1, 2, "5552002");
  Run();
  // Even on a dead line the request is confirmed as taken and then fails through DISCONNECT_IND.
  EXPECT_EQ(a.Last(kConnect, kConf)->Word(12), info::kOk);
  EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), info::kLayer1Error);
  exchange.SetLineUp(lineA, true);

  a.got.clear();
  b.got.clear();
  c = Establish();
  // Index 0 is the call just set up, as the earlier ones have ended. Dropping it at the caller's
  // leg clears both ends with the same cause.
  exchange.DropCall(exchange.Calls().at(0).callerLeg, isdn::cause::kTemporaryFailure);
  Run();
  EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), 0x34A9);
  EXPECT_EQ(b.Last(kDisconnect, kInd)->Word(12), 0x34A9);
  EXPECT_EQ(cardA.ActiveCalls(1), 0);
}

TEST_F(CardTest, InfoIndicationsFollowTheInfoMask) {
  isdn::LineConfig charged;
  charged.numbers = {"5554001"};
  charged.chargeInterval = 10 * kSecond;
  isdn::LineId lineC = exchange.AddLine(charged);
  Card cardC{exchange, {lineC}};
  Host c{world, cardC};
  ASSERT_EQ(cardC.Register(1, {}), 0);
  ASSERT_EQ(cardC.Register(2, {}), 0);
  c.Listen(1, 1, 0, 0x351);  // cause, progress, charging, channel, disconnect
  b.Listen(1, 1, 1u << 2);
  Run();
  c.Connect(1, 1, 2, "5552001");
  // Application 2 has sent no listen and so has no info mask. Its call runs alongside to show that
  // info goes only to the application that asked.
  c.Connect(2, 1, 2, "5552002");
  Run();
  for (const Msg* m : b.All(kConnect, kInd)) b.Request(1, kAlert, m->Id());
  Run();
  for (const Msg* m : b.All(kConnect, kInd)) b.ConnectResp(1, m->Id(), 0);
  Run(15 * kSecond);
  // Ends the first call, which is application 1's: B's indications are in the order the calls were
  // made.
  b.Request(1, kDisconnect, b.All(kConnect, kInd)[0]->Id());
  Run();
  std::vector<std::uint16_t> numbers;
  for (const Msg* m : c.All(kInfo, kInd)) {
    EXPECT_EQ(m->h.applId, 1);
    numbers.push_back(m->Word(12));
  }
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0x8002, 0x0018, 0x8001, 0x4000, 0x4000, 0x0008, 0x8045}));
  auto infos = c.All(kInfo, kInd);
  EXPECT_EQ(infos[0]->StructAt(14, 0).size(), 0u);
  EXPECT_EQ(infos[1]->StructAt(14, 0), (Bytes{0x89}));
  // The second charging message is expected to carry 2, the units so far rather than those added
  // since the last message.
  EXPECT_EQ(GetU32(infos[4]->StructAt(14, 0), 0), 2u);
  EXPECT_EQ(infos[5]->StructAt(14, 0), (Bytes{0x80, 0x90}));
  EXPECT_EQ(c.Count(kInfo, kInd, 2), 0);
}

TEST_F(CardTest, FaultsSilenceDropAndGarble) {
  cardB.StopAnswering();
  EXPECT_FALSE(cardB.Answering());
  b.Listen(1, 1, 1);
  Run();
  EXPECT_EQ(b.Count(kListen, kConf), 0);
  cardB.StopAnswering(false);
  b.Listen(1, 1, 1);
  Run();
  // One, not two: the listen sent during the silence was lost and is not answered afterwards.
  EXPECT_EQ(b.Count(kListen, kConf), 1);
  cardB.StopAnswering();
  a.Connect(1, 1, 2, "5552001");
  Run(9 * kSecond);
  EXPECT_EQ(b.Count(kConnect, kInd), 0);
  // To the caller a silent card looks like a line where nobody responds, the same cause as with no
  // listener.
  EXPECT_EQ(a.Last(kDisconnect, kInd)->Word(12), 0x3492);
  cardB.StopAnswering(false);

  cardB.DropConfirmations(1, kListen);
  b.Listen(1, 1, 1);
  b.Listen(1, 1, 1);
  Run();
  // One confirmation was there before and two listens were sent, but one of their confirmations
  // was dropped.
  EXPECT_EQ(b.Count(kListen, kConf), 2);

  for (int i = 0; i < 4; ++i) {
    cardB.AnswerGarbage();
    b.Listen(1, 1, 1);
    Run();
  }
  // Each AnswerGarbage spoils one answer. Three of the four fail the header check in Receive; the
  // other parses but names an unknown command, so it ends up in got.
  EXPECT_EQ(b.malformed.size(), 3u);
  ASSERT_FALSE(b.got.empty());
  EXPECT_EQ(b.got.back().h.command, 0x77);  // a command that does not exist
  b.Listen(1, 1, 1);
  Run();
  EXPECT_TRUE(b.Last(kListen, kConf) == &b.got.back());
}

TEST_F(CardTest, RequestsTheCardCannotTakeAreConfirmedWithTheirInfo) {
  Writer shortConnect(1, kConnect, kReq, 50);
  shortConnect.U32(1).U16(2).U8(40);  // a structure running past the message
  Writer facilityDtmf(1, kFacility, kReq, 51);
  facilityDtmf.U32(1).U16(1).Empty();
  Writer unknown(1, 0x77, kReq, 52);
  unknown.U32(1);
  // Application 9 is not registered, but its confirmation still reaches the host, since the sink
  // belongs to the card and not to an application.
  Writer listenStranger(9, kListen, kReq, 53);
  listenStranger.U32(1).U32(0).U32(1).U32(0).Empty().Empty();
  Writer listenController3(1, kListen, kReq, 54);
  listenController3.U32(3).U32(0).U32(1).U32(0).Empty().Empty();
  Writer dataUnknown(1, kDataB3, kReq, 55);
  // A well-formed NCCI, connection 1 on PLCI 0x0101, that names no connection on this card. 77 is
  // the data handle.
  dataUnknown.U32(0x10101).U32(0).U16(1).U16(77).U16(0);
  Writer disconnectUnknown(1, kDisconnect, kReq, 56);
  disconnectUnknown.U32(0x4201).Empty();
  struct Case {
    const char* name;
    Bytes message;
    std::uint16_t info;
  };
  std::vector<Case> cases = {
      {"connect short", shortConnect.Finish(), info::kIllegalParameter},
      {"facility dtmf", facilityDtmf.Finish(), info::kFacilityNotSupported},
      {"unknown command", unknown.Finish(), info::kIllegalCommand},
      {"unregistered", listenStranger.Finish(), info::kIllegalApplId},
      {"no controller 3", listenController3.Finish(), info::kIllegalIdentifier},
      {"data unknown ncci", dataUnknown.Finish(Bytes{1}), info::kIllegalIdentifier},
      {"disconnect unknown plci", disconnectUnknown.Finish(), info::kIllegalIdentifier},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    a.got.clear();
    a.Put(k.message);
    Run();
    // Exactly one answer: a refused request must bring up nothing besides its confirmation. The
    // check also guards the access to got[0].
    ASSERT_EQ(a.got.size(), 1u);
    const Msg& m = a.got[0];
    EXPECT_EQ(m.h.subcommand, kConf);
    EXPECT_EQ(m.h.number, GetU16(k.message, 6));
    // DATA_B3_CONF has the handle at 12, which moves its info to 14; the other confirmations have
    // the info right behind the identifier.
    std::size_t at = m.h.command == kDataB3 ? 14 : 12;
    EXPECT_EQ(m.Word(at), k.info);
  }
  struct ConnectCase {
    std::uint16_t cip;
    Bytes bprot;
    std::uint16_t info;
  };
  const ConnectCase connects[] = {
      {12, {}, info::kCipUnknown},
      {2, BProt(5, 0, 0), info::kB1NotSupported},
      {2, BProt(0, 4, 0), info::kB2NotSupported},
      {2, BProt(0, 0, 4), info::kB3NotSupported},
      {0, {}, info::kIllegalParameter},  // no predefined profile and no bearer
  };
  for (const ConnectCase& k : connects) {
    a.got.clear();
    a.Connect(1, 1, k.cip, "5552001", k.bprot);
    Run();
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].Word(12), k.info);
  }
  // The refusals happened inside the card and no call got as far as the exchange.
  EXPECT_TRUE(exchange.Calls().empty());

  // supplementary services: listen and the list are answered, the rest is not offered
  for (std::uint16_t function : {0, 1, 2}) {
    a.got.clear();
    Writer w(1, kFacility, kReq, 60);
    // A function word, then a structure of 4 bytes with its length in front.
    Bytes param{static_cast<std::uint8_t>(function), 0, 4, 0xCF, 0, 0, 0};
    a.Put(w.U32(1).U16(3).Struct(param).Finish());
    Run();
    ASSERT_EQ(a.got.size(), 1u);
    const Msg& m = a.got[0];
    // The outer info is kOk even for the function that is refused. The refusal is in the inner
    // structure: function word at 0, a length byte at 2 and the result at 3.
    EXPECT_EQ(m.Word(12), info::kOk);
    Bytes conf = m.StructAt(16, 0);
    ASSERT_GE(conf.size(), 5u);
    EXPECT_EQ(GetU16(conf, 0), function);
    EXPECT_EQ(GetU16(conf, 3), function == 2 ? info::kServiceNotSupported : info::kOk);
  }
}

TEST_F(CardTest, ResetAndReleaseEndCallsForTheFarSide) {
  Establish();
  b.got.clear();
  cardA.Release(1);
  Run();
  EXPECT_EQ(b.Last(kDisconnect, kInd)->Word(12), 0x3490);
  EXPECT_EQ(cardA.ActiveCalls(1), 0);
  // Release also took the registration away, and Establish needs one.
  ASSERT_EQ(cardA.Register(1, {}), 0);

  a.got.clear();
  b.got.clear();
  Establish();
  b.got.clear();
  std::size_t before = a.got.size();
  a.Listen(1, 1, 1);  // its confirmation is still on its way
  cardA.Reset();
  Run();
  // Reset throws away the confirmation that was under way. The far side sees a temporary failure,
  // where Release gave it a normal clearing.
  EXPECT_EQ(a.got.size(), before);
  EXPECT_EQ(b.Last(kDisconnect, kInd)->Word(12), 0x34A9);
  a.Listen(1, 1, 1);
  Run();
  EXPECT_EQ(a.Last(kListen, kConf)->Word(12), info::kIllegalApplId);
}

TEST_F(CardTest, ControllersAreNumberedByLineAndReportTheirProfile) {
  isdn::LineConfig pri;
  pri.numbers = {"5559"};
  pri.kind = isdn::LineKind::kPrimaryRate;
  pri.access = isdn::Access::kPointToPoint;
  pri.ddiDigits = 2;
  isdn::LineId linePri = exchange.AddLine(pri);
  isdn::LineId lineBri = AddLine({"5558001"});
  CardConfig config;
  config.profile.b1Protocols = 0x1F;
  config.profile.manufacturer[8] = 0x04;
  Card two{exchange, {lineBri, linePri}, config};
  Host h{world, two};
  ASSERT_EQ(two.Register(1, {}), 0);
  EXPECT_EQ(two.ControllerCount(), 2);
  auto p1 = two.Profile(1);
  auto p2 = two.Profile(2);
  EXPECT_EQ(GetU16(p1, 0), 2);
  EXPECT_EQ(GetU16(p1, 2), 2);
  EXPECT_EQ(GetU16(p2, 2), 30);
  EXPECT_EQ(GetU32(p2, 4), 0x11u);
  EXPECT_EQ(GetU32(p2, 8), 0x1Fu);
  EXPECT_EQ(GetU32(p2, 12), 0x3u);
  EXPECT_EQ(GetU32(p2, 16), 0x1u);
  // The manufacturer area starts at byte 44 of the profile, so its byte 8 is byte 52 here.
  EXPECT_EQ(p2[52], 0x04);
  // A controller number the card doesn't have gives a profile of zeros.
  EXPECT_EQ(two.Profile(3), (std::array<std::uint8_t, 64>{}));

  h.Listen(1, 2, 1);
  Run();
  a.Connect(1, 1, 1, "555917");
  Run();
  const Msg* ind = h.Last(kConnect, kInd);
  ASSERT_TRUE(ind);
  EXPECT_EQ(ind->Id() & 0x7F, 2u);
  // With two extension digits on base number 5559, dialling 555917 offers only 17 to the host.
  EXPECT_EQ(ind->StructAt(14, 0), Called("17"));
  h.ConnectResp(1, ind->Id(), 0);
  Run();
  EXPECT_EQ(h.Last(kConnectActive, kInd)->Id() & 0x7F, 2u);
  EXPECT_EQ(two.ActiveCalls(2), 1);
  EXPECT_EQ(two.ActiveCalls(1), 0);
}

}  // namespace
}  // namespace sim::capicard

namespace sim::capicard {
namespace {

// Two channels of an X.75 multilink bundle, one lagging behind the other
// and one dropped by the network halfway: the blocks reach the far host
// once each and in order.
class MultilinkTest : public CardTest {
 protected:
  // The bundle rides in the B3 protocol word: 0x85 in the low byte and the high byte of the
  // reference above it. A reference of 0xC000 gives 0xC085; the low byte of ref is not sent.
  Bytes Mlp(std::uint16_t ref) { return {0, 0, 0, 0, static_cast<std::uint8_t>(0x85), static_cast<std::uint8_t>(ref >> 8), 0, 0, 0}; }
  // Asks the card for a bundle reference and returns 0 if it gives none, which the caller's range
  // check then catches. The reply structure starts at 16 with its length byte, so its code is at
  // 17, the result at 22 and the reference at 24.
  std::uint16_t AskRef(Host& h) {
    Writer w(1, kManufacturer, kReq, h.Next());
    w.U32(1).U32(0);
    std::size_t s = w.Begin();
    w.U8(0x90).U32(1).U16(0);
    h.Put(w.End(s).Finish());
    Run();
    const Msg* conf = h.Last(kManufacturer, kConf);
    return conf && conf->bytes[17] == 0x91 && conf->Word(22) == 0 ? conf->Word(24) : 0;
  }
};

TEST_F(MultilinkTest, BlocksArriveOnceAndInOrderOverDelayedAndLostChannels) {
  std::uint16_t refA = AskRef(a), refB = AskRef(b);
  ASSERT_GE(refA >> 8, 0xC0);
  ASSERT_GE(refB >> 8, 0xC0);
  b.Listen(1, 1, 1u << 2);
  Run();
  // Two calls with the same reference, so both channels join one bundle.
  for (int i = 0; i < 2; ++i) a.Connect(1, 1, 2, "5552002", Mlp(refA));
  Run();
  auto inds = b.All(kConnect, kInd);
  ASSERT_EQ(inds.size(), 2u);
  std::vector<std::uint32_t> plcisB{inds[0]->Id(), inds[1]->Id()};
  for (std::uint32_t p : plcisB) b.ConnectResp(1, p, 0, Mlp(refB));
  Run();
  // The answering side hears each channel's bundle from the first frame.
  auto reports = b.All(kManufacturer, kInd);
  ASSERT_EQ(reports.size(), 2u);
  for (const Msg* r : reports) {
    EXPECT_EQ(r->bytes[17], 0xB0);
    EXPECT_EQ(r->Word(24), 0x85);
    EXPECT_EQ(r->Word(26), refB);
  }
  for (const Msg* c : a.All(kConnect, kConf)) a.Request(1, kConnectB3, c->Id());
  Run();
  for (const Msg* ind : b.All(kConnectB3, kInd)) b.ConnectB3Resp(1, ind->Id(), 0);
  Run();
  ASSERT_EQ(a.Count(kConnectB3Active, kInd), 2);
  // A 200 byte block takes about 25 ms on a channel, so with 40 ms of extra delay later blocks on
  // the other channel overtake it and the receiver has to put them back in order.
  ASSERT_TRUE(exchange.SetDataDelay(exchange.Calls()[0].callerLeg, 40 * kMillisecond));

  constexpr int kBlocks = 40;
  int sent = 0;
  // 4000 rounds of 5 ms are 20 virtual seconds, a bound that lets a stuck bundle fail at the size
  // check below rather than loop forever.
  for (int round = 0; round < 4000 && b.Count(kDataB3, kInd) < kBlocks; ++round) {
    int confirmed = a.Count(kDataB3, kConf);
    while (sent < kBlocks && sent - confirmed < 7) {
      // Data is addressed to the bundle, controller 1 combined with the reference, and not to one
      // channel's NCCI; the card spreads the blocks over the channels. The fill byte is the
      // block's index, which the check at the end relies on.
      a.Data(1, 1u | refA, Bytes(200, static_cast<std::uint8_t>(sent)), static_cast<std::uint16_t>(sent));
      ++sent;
    }
    // sent can stay at 20 for several rounds; the test for two calls makes the drop happen once
    // and keeps index 1 valid.
    if (sent == kBlocks / 2 && exchange.Calls().size() == 2) exchange.DropCall(exchange.Calls()[1].callerLeg);
    Run(5 * kMillisecond);
  }
  auto data = b.All(kDataB3, kInd);
  ASSERT_EQ(data.size(), static_cast<std::size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(data[i]->Id() & 0xFFFF, 1u | refB);
    EXPECT_EQ(data[i]->Data(), Bytes(200, static_cast<std::uint8_t>(i))) << i;
  }
  for (const Msg* c : a.All(kDataB3, kConf)) EXPECT_EQ(c->Word(14), info::kOk);
  // One confirmation for each block, so blocks caught on the dropped channel are neither confirmed
  // twice nor left without an answer.
  EXPECT_EQ(a.Count(kDataB3, kConf), kBlocks);
}

}  // namespace
}  // namespace sim::capicard
