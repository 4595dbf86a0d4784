// The message flow of applications: the down path with the driver's own
// answers, the message-number map, the checks of what an application
// sends, and the up path with its queue and data window.
#include <gtest/gtest.h>

#include <memory>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

// The low octet holds the controller and the next one the connection on it, so this is connection
// 1 on controller 1. An NCCI keeps the PLCI in its low word and puts its own number above it:
// 0x0101 | 0x10000 is 0x010101.
constexpr std::uint32_t kPlci = 0x0101;
constexpr std::uint32_t kNcci = 0x010101;

std::uint32_t Info(std::uint16_t info) { return zelv::CapiInfoStatus(info); }

// Seven is odd, so the octets run through 256 different values before they repeat, and data that
// is shifted or cut shows in a comparison. Pattern(3, 5) is 5, 12, 19.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

class FlowTest : public ::testing::Test {
 protected:
  FlowTest() : bench_(world_, "pc") { bench_.Boot(); }

  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The App comes back even when opening or registering failed. blocks is the data window and
  // blockLen the largest data block the application takes.
  std::unique_ptr<App> NewApp(std::uint16_t blocks = 7, std::uint16_t blockLen = 2048) {
    auto app = std::make_unique<App>(bench_);
    EXPECT_EQ(app->Open(), STATUS_SUCCESS);
    EXPECT_EQ(app->Register(blocks, blockLen), STATUS_SUCCESS);
    return app;
  }
  FakeAdapter& Wan() { return bench_.Adapter(); }
  // Needs at least one message sent. The reference points into the adapter's list, so a test that
  // sends more before it is done with the message takes a copy.
  const Bytes& LastSent() { return Wan().sent.back(); }

  // An outgoing call of the application up to its B3 connection.
  void Connect(App& app, std::uint32_t plci = kPlci) {
    // A failing ASSERT leaves only this helper; the calling test runs on. The steps must keep this
    // order, as each message refers to the address the one before it set up.
    ASSERT_EQ(app.Put(ConnectReq(1, 2, "5551")), STATUS_SUCCESS);
    // The confirmation is built from the message as it went down, so it carries the driver's
    // number and can be mapped back to the application's.
    bench_.Indicate(0, ConfirmationOf(LastSent(), 0, plci));
    ASSERT_TRUE(app.Next(capi::kConnectConf));
    bench_.Indicate(0, Simple(capi::kConnectActive, capi::kInd, plci, 0x200));
    ASSERT_TRUE(app.Next(capi::kConnectActiveInd));
    ASSERT_EQ(app.Put(Simple(capi::kConnectB3, capi::kReq, plci, 3)), STATUS_SUCCESS);
    bench_.Indicate(0, ConfirmationOf(LastSent(), 0, plci | 0x10000));
    ASSERT_TRUE(app.Next(capi::kConnectB3Conf));
  }

  // Must stay declared before bench_, which is constructed with a reference to it and destroyed
  // first.
  emu::World world_;
  Bench bench_;
};

TEST_F(FlowTest, AnOutgoingCallCarriesDriverNumbersDownAndTheApplicationsNumbersUp) {
  auto app = NewApp();
  Bytes req = ConnectReq(1, 2, "5551");
  // Offset 6 is the message number in the CAPI header, after total length (0), ApplID (2) and
  // command (4).
  capi::PutU16(req.data() + 6, 0x1234);
  ASSERT_EQ(app->Put(req), STATUS_SUCCESS);
  const Bytes sent = LastSent();
  EXPECT_EQ(U16(sent, 2), zelv::kDriverZelvCapi);
  EXPECT_NE(Number(sent), 0x1234);
  bench_.Indicate(0, ConfirmationOf(sent, 0, kPlci));
  auto conf = app->Next(capi::kConnectConf);
  ASSERT_TRUE(conf);
  EXPECT_EQ(Number(*conf), 0x1234);
  EXPECT_EQ(U16(*conf, 2), app->ApplId());
  EXPECT_EQ(Address(*conf), kPlci);

  bench_.Indicate(0, Simple(capi::kConnectActive, capi::kInd, kPlci, 0x200));
  ASSERT_TRUE(app->Next(capi::kConnectActiveInd));
  ASSERT_EQ(app->Put(Simple(capi::kConnectB3, capi::kReq, kPlci, 3)), STATUS_SUCCESS);
  bench_.Indicate(0, ConfirmationOf(LastSent(), 0, kNcci));
  ASSERT_TRUE(app->Next(capi::kConnectB3Conf));

  Bytes out = Pattern(2048, 1);
  ASSERT_EQ(app->Put(DataB3(capi::kReq, kNcci, out, 9, 4)), STATUS_SUCCESS);
  // 22 is the DATA_B3 header: 12 octets up to and including the address, 4 of data pointer, then 2
  // each for data length (16), handle (18) and flags (20). The data follows it directly.
  ASSERT_EQ(LastSent().size(), 22u + out.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), LastSent().begin() + 22));
  Bytes in = Pattern(1500, 3);
  bench_.Indicate(0, DataB3(capi::kInd, kNcci, in, 77, 0x300));
  auto ind = app->Next(capi::kDataB3Ind);
  ASSERT_TRUE(ind);
  ASSERT_EQ(ind->size(), 22u + in.size());
  EXPECT_TRUE(std::equal(in.begin(), in.end(), ind->begin() + 22));
  ASSERT_EQ(app->Put(DataB3Resp(kNcci, 77, 0x300)), STATUS_SUCCESS);
  EXPECT_EQ(Command(LastSent()), capi::kDataB3Resp);

  ASSERT_EQ(app->Put(Simple(capi::kDisconnect, capi::kReq, kPlci, 5)), STATUS_SUCCESS);
  EXPECT_EQ(Command(LastSent()), capi::kDisconnectReq);
  bench_.Indicate(0, WithInfo(capi::kDisconnect, capi::kInd, kPlci, 0x3490, 0x301));
  ASSERT_TRUE(app->Next(capi::kDisconnectInd));
  ASSERT_EQ(app->Put(Simple(capi::kDisconnect, capi::kResp, kPlci, 0x301)), STATUS_SUCCESS);
  EXPECT_EQ(Command(LastSent()), capi::kDisconnectResp);
  emu::ContextScope scope(&bench_.Machine());
  EXPECT_EQ(zelvcapi::FindPlci(kPlci), nullptr);  // the connection is gone
}

TEST_F(FlowTest, MappedNumbersRunUpToFF7FAndContinueAtZero) {
  auto app = NewApp();
  {
    emu::ContextScope scope(&bench_.Machine());
    // The counter holds the number last given out, so the next request gets 0xFF7F and the one
    // after it wraps to 0.
    zelvcapi::Ext()->AppMessageNumber = 0xFF7E;
  }
  std::vector<std::uint16_t> numbers;
  for (int i = 0; i < 3; ++i) {
    app->Put(Simple(capi::kInfo, capi::kReq, 1, static_cast<std::uint16_t>(10 + i)));
    numbers.push_back(Number(LastSent()));
  }
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0xFF7F, 0, 1}));
  // The second of three requests, which the application numbered 10, 11 and 12. Zero must
  // therefore work as a mapped number and not count as "no entry"; the confirmation comes back as
  // 11.
  bench_.Indicate(0, ConfirmationOf(Wan().sent[Wan().sent.size() - 2]));  // driver number 0
  auto conf = app->Next(capi::kInfoConf);
  ASSERT_TRUE(conf);
  EXPECT_EQ(Number(*conf), 11);
}

TEST_F(FlowTest, RequestsTheControllerNeverConfirmsDoNotUseUpTheMap) {
  auto app = NewApp();
  // None of these is ever confirmed. They all carry number 5, so the 0x4321 used below can only
  // come from the last request's own entry.
  for (int i = 0; i < 2048; ++i) app->Put(Simple(capi::kInfo, capi::kReq, 1, 5), false);
  bench_.Run();
  // Lets the unanswered requests grow more than a minute old before the next one needs an entry.
  world_.RunFor(61 * emu::kSecond);
  app->Put(Simple(capi::kInfo, capi::kReq, 1, 0x4321));
  const Bytes last = LastSent();
  EXPECT_NE(Number(last), 0x4321);  // still given a number of the driver
  bench_.Indicate(0, ConfirmationOf(last));
  auto conf = app->Next(capi::kInfoConf);
  ASSERT_TRUE(conf);
  EXPECT_EQ(Number(*conf), 0x4321);
}

TEST_F(FlowTest, MessagesThatLieOrAreNotTheApplicationsAreRefusedWithTheirInfoValue) {
  auto app = NewApp(7, 1024);
  Connect(*app);
  std::size_t before = Wan().sent.size();
  auto with = [](Bytes m, std::size_t offset, std::uint16_t v) {
    capi::PutU16(m.data() + offset, v);
    return m;
  };
  Bytes dataReq = DataB3(capi::kReq, kNcci, Pattern(100, 1), 1);
  // Eight octets between header and data, with the length field set to 30, make a message that is
  // consistent in itself but has the longer header.
  Bytes data30 = dataReq;
  data30.insert(data30.begin() + 22, 8, 0);
  capi::PutU16(data30.data(), 30);
  Bytes oversize = DataB3(capi::kReq, kNcci, Pattern(4001, 1), 1);
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint32_t status;
  } cases[] = {
      {"length field beyond the write", with(Simple(capi::kInfo, capi::kReq, 1), 0, 200), Info(0x1102)},
      {"length field below 12", with(Simple(capi::kInfo, capi::kReq, 1), 0, 8), Info(0x1102)},
      {"octets beyond the message", [] { Bytes m = Simple(capi::kInfo, capi::kReq, 1); m.resize(20); return m; }(),
       Info(0x1102)},
      {"data length beyond the write", with(dataReq, 16, 200), Info(0x1102)},
      {"DATA_B3_REQ not in the 22-octet form", data30, Info(0x1102)},
      {"more data than registered", DataB3(capi::kReq, kNcci, Pattern(1025, 1), 1), Info(0x300C)},
      {"larger than the driver carries", oversize, Info(0x300C)},
      {"a confirmation from an application", Simple(capi::kConnect, capi::kConf, 1), Info(0x1102)},
      {"an unknown command", Simple(0x77, capi::kReq, 1), Info(0x1102)},
      {"another application's ApplID", with(Simple(capi::kInfo, capi::kReq, 1), 2, 9), Info(0x1101)},
      {"a controller nobody has", Simple(capi::kInfo, capi::kReq, 5), Info(0x2002)},
  };
  for (const auto& c : cases) {
    Bytes m = c.bytes;
    // The builders leave the ApplID zero, and it is filled in here because PutRaw is meant to pass
    // the message as it stands. The case with ApplID 9 keeps its foreign value.
    if (U16(m, 2) == 0) capi::PutU16(m.data() + 2, app->ApplId());
    EXPECT_EQ(static_cast<std::uint32_t>(app->PutRaw(m)), c.status) << c.what;
  }
  EXPECT_EQ(Wan().sent.size(), before);
  EXPECT_EQ(app->Put(dataReq), STATUS_SUCCESS);  // nothing else disturbed
  EXPECT_EQ(Wan().sent.size(), before + 1);
}

TEST_F(FlowTest, AnApplicationCannotActOnAnotherApplicationsConnection) {
  auto owner = NewApp();
  auto other = NewApp();
  Connect(*owner);
  std::size_t before = Wan().sent.size();
  // A request is accepted and answered with a confirmation that carries the error. A response has
  // no confirmation, so its error can only show in the status of the write.
  struct Case {
    Bytes message;
    std::uint16_t conf;  // the confirmation the request is answered with, 0 for a response
  } cases[] = {
      {DataB3(capi::kReq, kNcci, Pattern(10, 1), 4), capi::kDataB3Conf},
      {Simple(capi::kConnectB3, capi::kReq, kPlci), capi::kConnectB3Conf},
      {Simple(capi::kDisconnectB3, capi::kReq, kNcci), capi::kDisconnectB3Conf},
      {Simple(capi::kDisconnect, capi::kReq, kPlci), capi::kDisconnectConf},
      {Simple(capi::kInfo, capi::kReq, kPlci), capi::kInfoConf},
      {Simple(capi::kSelectBProtocol, capi::kReq, kPlci), capi::kSelectBProtocolConf},
      {Simple(capi::kResetB3, capi::kReq, kNcci), capi::kResetB3Conf},
      {DataB3Resp(kNcci, 4), 0},
      {Simple(capi::kConnectB3, capi::kResp, kNcci), 0},
      {Simple(capi::kConnectActive, capi::kResp, kPlci), 0},
      {ConnectResp(kPlci, 0), 0},
  };
  for (auto& c : cases) {
    NTSTATUS status = other->Put(c.message);
    if (c.conf) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      auto conf = other->Next(c.conf);
      ASSERT_TRUE(conf) << std::hex << Command(c.message);
      // DATA_B3_CONF has the data handle at offset 12, which moves its info value to 14.
      EXPECT_EQ(U16(*conf, Command(*conf) == capi::kDataB3Conf ? 14 : 12), 0x2002);
    } else if (Command(c.message) != capi::kConnectResp) {
      EXPECT_EQ(static_cast<std::uint32_t>(status), Info(0x2002)) << std::hex << Command(c.message);
    }
  }
  EXPECT_EQ(Wan().sent.size(), before);
  EXPECT_TRUE(owner->Received().empty());
}

TEST_F(FlowTest, TheDataWindowOfAConnectionIsTheOneTheApplicationRegistered) {
  auto app = NewApp(2, 2048);
  Connect(*app);
  for (std::uint16_t h = 1; h <= 3; ++h) bench_.Indicate(0, DataB3(capi::kInd, kNcci, Pattern(10, h), h));
  // With a window of 2 the third block waits in the driver until the application has answered one
  // of the first two.
  ASSERT_EQ(app->Count(capi::kDataB3Ind), 2u);
  std::size_t before = Wan().sent.size();
  app->Put(DataB3Resp(kNcci, 1));
  EXPECT_EQ(Wan().sent.size(), before + 1);  // the answer goes on
  ASSERT_EQ(app->Count(capi::kDataB3Ind), 3u);
  EXPECT_EQ(U16(app->Received().back(), 18), 3);  // in order
}

TEST_F(FlowTest, BlocksLargerThanTheApplicationTakesComeInPiecesWithMoreData) {
  auto app = NewApp(7, 100);
  Connect(*app);
  Bytes data = Pattern(250, 5);
  bench_.Indicate(0, DataB3(capi::kInd, kNcci, data, 42));
  Bytes joined;
  std::size_t before = Wan().sent.size();
  // 250 octets at 100 a piece arrive as 100, 100 and 50, with the more-data flag on the first two.
  // The application answers each with handle 42, but the controller sent one block and must see
  // one response.
  for (int piece = 0; piece < 3; ++piece) {
    auto ind = app->Next(capi::kDataB3Ind);
    ASSERT_TRUE(ind) << piece;
    std::uint16_t length = U16(*ind, 16);
    EXPECT_EQ(length, piece < 2 ? 100 : 50);
    EXPECT_EQ((U16(*ind, 20) & capi::kFlagMoreData) != 0, piece < 2);
    joined.insert(joined.end(), ind->begin() + 22, ind->end());
    app->Put(DataB3Resp(kNcci, 42));
    EXPECT_EQ(Wan().sent.size(), before + (piece == 2 ? 1 : 0));  // only the last answer goes on
  }
  EXPECT_EQ(joined, data);
}

TEST_F(FlowTest, AnApplicationThatNeverReadsCannotFillThePool) {
  auto app = NewApp();
  app->StopReading();
  // Reads already waiting would still take messages out of the queue, so they are cancelled, and
  // the run below lets that finish before the count starts.
  app->File()->CancelRequests();
  bench_.Run();
  // Must leave at least kMaxQueuedMessages messages behind; if that limit is raised past what 300
  // requests produce, the check below fails.
  for (int i = 0; i < 300; ++i) app->Put(ListenReq(1, 0));
  emu::ContextScope scope(&bench_.Machine());
  const zelvcapi::AppSlot* slot = zelvcapi::FindSlot(app->File()->FileObject());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->ApplID, app->ApplId());
  EXPECT_EQ(slot->QueueCount, zelvcapi::kMaxQueuedMessages);
}

TEST_F(FlowTest, SixteenRequestsInFlightAreTheMostOneApplicationHas) {
  // The adapter holds each message until the bench runs, which keeps the requests in flight.
  Wan().pendCapiMessages = true;
  auto app = NewApp();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(app->Put(Simple(capi::kInfo, capi::kReq, 1), false), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<std::uint32_t>(app->Put(Simple(capi::kInfo, capi::kReq, 1), false)), Info(0x1107));
  bench_.Run();  // the completions free the blocks
  EXPECT_EQ(app->Put(Simple(capi::kInfo, capi::kReq, 1)), STATUS_SUCCESS);
  // The 16 held requests and the one after the run; the refused one never went down.
  EXPECT_EQ(Wan().Sent(capi::kInfoReq).size(), 17u);
}

TEST_F(FlowTest, EarlyB3ConnectIsMarkedInTheAdditionalInfo) {
  auto app = NewApp();
  // The mask has to be set before the CONNECT_REQ, which carries no sign of it itself.
  app->Put(ListenReq(1, 0, capi::kInfoMaskEarlyB3Connect));
  Bytes req = ConnectReq(1, 2, "5551");
  app->Put(req);
  const Bytes& sent = LastSent();
  ASSERT_EQ(sent.size(), req.size() + 6);  // the empty Additional Info became a 6-octet one
  Bytes tail(sent.end() - 7, sent.end());
  // Length 6 covers a two-octet structure (3 octets with its length) and three empty ones. This
  // replaces the single zero octet, hence 6 octets more.
  EXPECT_EQ(tail, (Bytes{6, 2, 0x00, 0x02, 0, 0, 0}));
  EXPECT_EQ(U16(sent, 0), sent.size());

  // A long structure (0xFF and a u16 length) before it is skipped whole.
  Bytes m(600);
  capi::MessageWriter lw(m.data(), m.size());
  lw.Begin(0, capi::kConnect, capi::kReq, 2).U32(1).U16(2).CalledNumber(0x80, "1");
  lw.EmptyStruct().EmptyStruct().EmptyStruct();
  // 300 octets do not fit a one-octet length, so this takes 303 with its prefix. Reading 0xFF as a
  // plain length would end inside the B protocol and put the addition in the wrong place.
  lw.Struct(Pattern(300, 1));  // B protocol, long form
  lw.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
  m.resize(lw.Finish());
  app->Put(m);
  const Bytes& sentLong = LastSent();
  ASSERT_EQ(sentLong.size(), m.size() + 6);
  EXPECT_EQ(Bytes(sentLong.end() - 7, sentLong.end()), (Bytes{6, 2, 0x00, 0x02, 0, 0, 0}));
}

TEST_F(FlowTest, AnInfoRequestToControllerZeroGoesToEveryController) {
  auto app = NewApp();
  ASSERT_EQ(app->Put(Simple(capi::kInfo, capi::kReq, 0, 6)), STATUS_SUCCESS);
  auto sent = Wan().Sent(capi::kInfoReq);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Address(sent[0]), 1u);
  EXPECT_EQ(Address(sent[1]), 2u);
  // Each copy has its own driver number, so the confirmations of the two controllers can be told
  // apart.
  EXPECT_NE(Number(sent[0]), Number(sent[1]));
}

}  // namespace
