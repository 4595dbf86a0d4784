// Incoming calls offered to every listening application, the arbitration
// of their answers, and the indications the driver distributes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

// In a CAPI PLCI the low byte holds the controller and the high byte the connection, so 0x0201 is
// connection 2 on controller 1, the controller every Listener listens on.
constexpr std::uint32_t kPlci = 0x0201;
constexpr std::uint32_t kSpeechMask = 1u << capi::kCipSpeech;

class OfferTest : public ::testing::Test {
 protected:
  OfferTest() : bench_(world_, "pc") { bench_.Boot(); }

  // Returns an application that has already consumed its LISTEN_CONF, so the next message a test
  // reads belongs to the call. The applications are held by pointer, which keeps earlier
  // references valid when the vector grows.
  App& Listener(std::uint32_t cipMask = kSpeechMask) {
    apps_.push_back(std::make_unique<App>(bench_));
    App& app = *apps_.back();
    EXPECT_EQ(app.Open(), STATUS_SUCCESS);
    EXPECT_EQ(app.Register(), STATUS_SUCCESS);
    EXPECT_EQ(app.Put(ListenReq(1, cipMask)), STATUS_SUCCESS);
    EXPECT_TRUE(app.Next(capi::kListenConf));
    return app;
  }
  void Call(std::uint16_t cip = capi::kCipSpeech, std::uint32_t plci = kPlci) {
    bench_.Indicate(0, ConnectInd(plci, cip, "4711"));
  }
  // CONNECT_RESP messages that reached the card. An empty result means the driver is still holding
  // the applications' answers back.
  std::vector<Bytes> Responses() { return bench_.Adapter().Sent(capi::kConnectResp); }
  // A call-forwarding interrogation of the application with its handle
  // 0xCAFE, confirmed by the card: the driver's handle that replaced it.
  std::uint32_t InterrogateForwarding(App& app) {
    Bytes req(32);
    capi::MessageWriter w(req.data(), req.size());
    w.Begin(0, capi::kFacility, capi::kReq, 0x55).U32(1).U16(capi::kFacilitySupplementary);
    std::size_t outer = w.OpenStruct();
    w.U16(11);  // call forwarding interrogation
    std::size_t inner = w.OpenStruct();
    w.U32(0xCAFE);  // the application's handle
    w.U16(0);
    w.CloseStruct(inner).CloseStruct(outer);
    req.resize(w.Finish());
    EXPECT_EQ(app.Put(req), STATUS_SUCCESS);
    const Bytes sent = bench_.Adapter().sent.back();
    // The body is built by hand: the selector at 14, the outer struct length 5 at 16 (function
    // word, inner length byte, two bytes), the function at 17 and the inner length 2 at 19. That
    // ends at 16 + 1 + 5 = 22, the total length.
    bench_.Indicate(0, [&] {
      Bytes c = ConfirmationOf(sent);
      c.resize(22);
      capi::PutU16(c.data(), 22);
      capi::PutU16(c.data() + 14, capi::kFacilitySupplementary);
      c[16] = 5;
      capi::PutU16(c.data() + 17, 11);
      c[19] = 2;
      return c;
    }());
    EXPECT_TRUE(app.Next(capi::kFacilityConf));
    // The handle follows the 8-byte header, the controller (4), the selector (2), a length byte,
    // the function (2) and a second length byte: 8 + 4 + 2 + 1 + 2 + 1 = 18.
    return capi::GetU32(sent.data() + 18);
  }
  // The card's answer to an interrogation, carrying a handle.
  static Bytes ForwardingInd(std::uint32_t handle) {
    // Here a word stands in front of the handle, so it sits at 20 and not at 18 as in the request.
    // The outer length 11 is 2 + 1 + 8, and 14 + 1 + 11 gives the 26 octets.
    Bytes ind(26);
    capi::PutU16(ind.data(), 26);
    ind[4] = capi::kFacility;
    ind[5] = capi::kInd;
    capi::PutU32(ind.data() + 8, 1);
    capi::PutU16(ind.data() + 12, capi::kFacilitySupplementary);
    ind[14] = 11;
    capi::PutU16(ind.data() + 15, 11);
    ind[17] = 8;
    capi::PutU32(ind.data() + 20, handle);
    return ind;
  }

  // The order of these members matters: bench_ is constructed from world_, and destruction runs
  // backwards, so the applications go first, then the bench, then the world.
  emu::World world_;
  Bench bench_;
  std::vector<std::unique_ptr<App>> apps_;
};

TEST_F(OfferTest, TheFirstAcceptWinsAndTheOtherApplicationLearnsAnotherOneTookTheCall) {
  App& a = Listener();
  App& b = Listener();
  Call();
  auto indA = a.Next(capi::kConnectInd);
  auto indB = b.Next(capi::kConnectInd);
  ASSERT_TRUE(indA && indB);
  b.Put(ConnectResp(kPlci, 0, Number(*indB)));
  ASSERT_EQ(Responses().size(), 1u);
  // Offset 12 is the first word after the 8-byte header and the PLCI. It is the reject value in a
  // CONNECT_RESP, where 0 accepts, and the reason in a DISCONNECT_IND.
  EXPECT_EQ(U16(Responses()[0], 12), 0);
  EXPECT_EQ(Number(Responses()[0]), 0x100);  // zelvwan's number of the indication
  auto disc = a.Next(capi::kDisconnectInd);
  ASSERT_TRUE(disc);
  EXPECT_EQ(U16(*disc, 12), capi::kReasonAnotherApplication);
  a.Put(ConnectResp(kPlci, 0, Number(*indA)));
  EXPECT_EQ(Responses().size(), 1u);  // the late accept never reaches the controller
  // The winner owns the connection, the loser cannot touch it.
  EXPECT_EQ(b.Put(Simple(capi::kConnectActive, capi::kResp, kPlci, 2)), STATUS_SUCCESS);
  // 0x2002 is the CAPI info value for an illegal controller, PLCI or NCCI. After losing, a is
  // refused just as if the connection did not exist.
  EXPECT_EQ(static_cast<std::uint32_t>(a.Put(Simple(capi::kConnectActive, capi::kResp, kPlci, 2))),
            zelv::CapiInfoStatus(0x2002));
}

TEST_F(OfferTest, WhenEveryoneIgnoresOnlyTheLastAnswerReachesTheController) {
  App& a = Listener();
  App& b = Listener();
  Call();
  // The first ignore must be held back, because b could still accept. It is the second answer that
  // settles the call.
  a.Put(ConnectResp(kPlci, capi::kRejectIgnore));
  EXPECT_TRUE(Responses().empty());
  b.Put(ConnectResp(kPlci, capi::kRejectIgnore));
  ASSERT_EQ(Responses().size(), 1u);
  EXPECT_EQ(U16(Responses()[0], 12), capi::kRejectIgnore);
  for (App* app : {&a, &b}) {
    auto disc = app->Next(capi::kDisconnectInd);
    ASSERT_TRUE(disc);
    // Reason 0 sets this ending apart from a lost call, which carries kReasonAnotherApplication.
    EXPECT_EQ(U16(*disc, 12), 0);
  }
}

TEST_F(OfferTest, CipMasksDecideWhoIsOfferedTheCall) {
  App& speech = Listener(kSpeechMask);
  App& any = Listener(1);  // bit 0: every service
  App& fax = Listener(1u << capi::kCipFaxG3);
  Call();
  auto ind = any.Next(capi::kConnectInd);
  ASSERT_TRUE(ind);
  // The value offered follows the mask bit that matched, not the call alone: the same speech call
  // shows 0 to the listener with bit 0 and kCipSpeech to the one with the speech bit.
  EXPECT_EQ(U16(*ind, 12), 0);  // offered with CIP value 0
  auto exact = speech.Next(capi::kConnectInd);
  ASSERT_TRUE(exact);
  EXPECT_EQ(U16(*exact, 12), capi::kCipSpeech);
  EXPECT_EQ(fax.Count(capi::kConnectInd), 0u);
}

TEST_F(OfferTest, ACallNobodyListensForIsIgnoredByTheDriver) {
  Listener(1u << capi::kCipFaxG3);
  Call();
  ASSERT_EQ(Responses().size(), 1u);
  EXPECT_EQ(U16(Responses()[0], 12), capi::kRejectIgnore);
  // FindPlci is called directly on the driver and not through an application, so it runs in a
  // scope for the bench's machine. The null result shows that no record of the refused call stays
  // behind.
  emu::ContextScope scope(&bench_.Machine());
  EXPECT_EQ(zelvcapi::FindPlci(kPlci), nullptr);
}

TEST_F(OfferTest, AReleasedApplicationIsNotOfferedCallsAndLeavesThoseItWasOffered) {
  App& a = Listener();
  App& b = Listener();
  Call();
  a.Put(ConnectResp(kPlci, 3));  // busy
  EXPECT_TRUE(Responses().empty());
  EXPECT_EQ(b.Release(), STATUS_SUCCESS);  // never answered
  ASSERT_EQ(Responses().size(), 1u);       // nobody is left to answer: the driver does, with a's answer
  EXPECT_EQ(U16(Responses()[0], 12), 3);
  // A new PLCI, connection 3 on controller 1, makes this a separate call. The counts are totals,
  // so a reaches 2 while b stays at the one it got before its release.
  Call(capi::kCipSpeech, 0x0301);
  EXPECT_EQ(a.Count(capi::kConnectInd), 2u);
  EXPECT_EQ(b.Count(capi::kConnectInd), 1u);  // only the first call
}

TEST_F(OfferTest, OnlyAnApplicationTheCallWasOfferedToMayAnswerIt) {
  App& offered = Listener();
  App& bystander = Listener(1u << capi::kCipFaxG3);
  Call();
  // The bystander is registered and names a valid PLCI, but its fax mask kept it out of the offer.
  // Its accept must neither reach the card nor end the call for the application that was offered
  // it.
  bystander.Put(ConnectResp(kPlci, 0));
  EXPECT_TRUE(Responses().empty());
  EXPECT_EQ(offered.Count(capi::kDisconnectInd), 0u);
  offered.Put(ConnectResp(kPlci, 0));
  ASSERT_EQ(Responses().size(), 1u);
}

TEST_F(OfferTest, TheApplicationInTheLastSlotIsTreatedLikeEveryOther) {
  std::vector<std::unique_ptr<App>> fillers;
  // The fillers are opened but not registered; opening is enough to occupy a slot and push the
  // next application to slot 128.
  for (int i = 0; i < 127; ++i) {
    fillers.push_back(std::make_unique<App>(bench_));
    fillers.back()->Open();
  }
  App& first = Listener();  // slot 128
  fillers.clear();          // slots 1-127 are free again
  App& second = Listener();
  Call();
  second.Put(ConnectResp(kPlci, 0));
  auto disc = first.Next(capi::kDisconnectInd);
  ASSERT_TRUE(disc);
  EXPECT_EQ(U16(*disc, 12), capi::kReasonAnotherApplication);
}

TEST_F(OfferTest, AnOfferedCallThatTheNetworkClearsReachesEveryOfferedApplication) {
  App& a = Listener();
  App& b = Listener();
  Call();
  // The network's reason 0x3490 must arrive unchanged at both applications, neither of which has
  // answered the call yet.
  bench_.Indicate(0, WithInfo(capi::kDisconnect, capi::kInd, kPlci, 0x3490, 0x101));
  for (App* app : {&a, &b}) {
    auto disc = app->Next(capi::kDisconnectInd);
    ASSERT_TRUE(disc);
    EXPECT_EQ(U16(*disc, 12), 0x3490);
  }
  // Two applications were told, yet the card gets a single DISCONNECT_RESP for its single
  // indication.
  ASSERT_EQ(bench_.Adapter().Sent(capi::kDisconnectResp).size(), 1u);
  emu::ContextScope scope(&bench_.Machine());
  EXPECT_EQ(zelvcapi::FindPlci(kPlci), nullptr);
}

TEST_F(OfferTest, IndicationsFromTheCardAreCheckedAgainstTheDriversTables) {
  App& app = Listener();
  // Channel counts for a controller beyond the sixteen: nothing is stored.
  Bytes status(26);
  capi::PutU16(status.data(), 26);
  status[4] = capi::kManufacturer;
  status[5] = capi::kInd;
  // 0x7F is controller 127, far outside the table. The 30 at offset 22 is the count that the end
  // of the test looks for in All, and it may appear for controller 1 alone.
  capi::PutU32(status.data() + 8, 0x7F);
  capi::PutU32(status.data() + 12, zelv::kCapiManufacturerId);
  status[16] = 9;
  status[17] = 0x80;
  capi::PutU16(status.data() + 22, 30);
  bench_.Indicate(0, status);
  // The same for controller 1 is stored.
  capi::PutU32(status.data() + 8, 1);
  bench_.Indicate(0, status);
  // A facility indication with a handle index beyond the table is dropped;
  // the application's own handle gets through.
  std::uint32_t handle = InterrogateForwarding(app);
  // The high word names the right application and just the index in the low word is bad, so this
  // drop shows that the index is checked by itself.
  bench_.Indicate(0, ForwardingInd((static_cast<std::uint32_t>(app.ApplId()) << 16) | 0xFFF0));
  EXPECT_EQ(app.Count(capi::kFacilityInd), 0u);
  bench_.Indicate(0, ForwardingInd(handle));
  EXPECT_EQ(app.Count(capi::kFacilityInd), 1u);
  // An info indication without a connection goes to registered applications only.
  App unregistered(bench_);
  unregistered.Open();
  // This one comes before app has sent its LISTEN with 0x40. Of the two equal indications one is
  // expected to arrive, hence the total of 1.
  bench_.Indicate(0, WithInfo(capi::kInfo, capi::kInd, 1, 0x4000));
  app.Put(ListenReq(1, kSpeechMask, 0x40));
  bench_.Indicate(0, WithInfo(capi::kInfo, capi::kInd, 1, 0x4000));
  EXPECT_EQ(app.Count(capi::kInfoInd), 1u);
  emu::ContextScope scope(&bench_.Machine());
  const auto& controllers = zelvcapi::Ext()->Controllers;
  EXPECT_EQ(controllers[0].All, 30);
  // The table counts from 0 and controllers from 1, so a failure prints c + 1, the controller's
  // number.
  for (std::size_t c = 1; c < std::size(controllers); ++c) EXPECT_EQ(controllers[c].All, 0) << c + 1;
}

TEST_F(OfferTest, ASupplementaryServiceAnswerFindsTheApplicationByItsFacilityHandle) {
  App& app = Listener();
  std::uint32_t handle = InterrogateForwarding(app);
  // The driver's handle carries the application's number in its high word, which is how an answer
  // without a connection finds its receiver.
  EXPECT_EQ(handle >> 16, app.ApplId());
  bench_.Indicate(0, ForwardingInd(handle));
  auto got = app.Next(capi::kFacilityInd);
  ASSERT_TRUE(got);
  // The driver has put the application's own handle back in place of its own, so the application
  // does not see the replacement.
  EXPECT_EQ(capi::GetU32(got->data() + 20), 0xCAFEu);
  EXPECT_EQ(bench_.Adapter().Sent(capi::kFacilityResp).size(), 1u);  // answered by the driver
}

}  // namespace
