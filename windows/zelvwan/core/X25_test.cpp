// X.25 over X.75 through the router: a test protocol in the role of
// ZelvCAPI asks for ISO 8208 on the test card, which offers only X.75; the
// test plays the packet network behind the card's B channel.
#include <gtest/gtest.h>

#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/X25Packet.h"
#include "windows/zelvwan/testing/Rig.h"
#include "windows/zelvwan/testing/RigMessages.h"

namespace zelvwan {
namespace {

// The rig, its protocols and bindings, and CAPI messages as bytes.
using namespace testing;

class X25Routing : public ::testing::Test {
 protected:
  X25Routing() : capi_(rig_.AddProtocol(TestProtocolSettings::Capi())), b_(*capi_.bindings.at(0)) {
    rig_.Card().b3 = true;
  }
  // The X.25 packets the layer put on the X.75 connection since the last call.
  std::vector<Bytes> Packets() {
    std::vector<Bytes> out;
    for (; seen_ < rig_.Card().written.size(); ++seen_) {
      const Bytes& w = rig_.Card().written[seen_];
      Bytes m(w.begin() + 4, w.end());
      if (Cmd(m) != capi::kDataB3Req) continue;
      USHORT len = capi::GetU16(m.data() + capi::kOffsetDataLength);
      out.emplace_back(m.begin() + capi::GetU16(m.data()), m.begin() + capi::GetU16(m.data()) + len);
    }
    return out;
  }
  void FromNetwork(const Bytes& packet) {
    Bytes ind(capi::kDataB3Length + packet.size());
    capi::DataB3Fields f;
    f.ncci = ncci75_;
    f.dataHandle = handle_++;
    capi::WriteDataB3WithData(ind.data(), ind.size(), capi_.Driver(), capi::kInd, 0, f, packet);
    testing::CardIndicate(rig_.Adapter(), ind);
    Run();
  }
  // A moment of virtual time: the X.25 timers (30 s and more) do not run out.
  void Run() { rig_.world.RunFor(emu::kSecond / 10); }
  void Send(const Bytes& m) {
    capi_.Send(b_, m);
    Run();
  }
  Bytes Last(USHORT command) {
    auto all = b_.Messages(command);
    EXPECT_FALSE(all.empty());
    return all.empty() ? Bytes{} : all.back();
  }
  // CONNECT_REQ with ISO 8208 and the default B3 configuration up to the
  // X.75 connection; the layer's first packet is the RESTART REQUEST.
  void Dial() {
    Send(Msg([](capi::MessageWriter& w) {
      w.Begin(0, capi::kConnectReq, 5).U32(1).U16(2).EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
      w.BProtocol(0, 0, 2, {}, {}, {});
      w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
    }));
    plci_ = Addr(Last(capi::kConnectConf));
    ncci75_ = plci_ | 0x10000;
    Send(Msg([&](capi::MessageWriter& w) { w.Begin(0, capi::kConnectB3Req, 6).U32(plci_).EmptyStruct(); }));
  }
  Rig rig_;
  TestProtocol& capi_;
  TestBinding& b_;
  std::size_t seen_ = 0;
  ULONG plci_ = 0, ncci75_ = 0;
  USHORT handle_ = 0;
};

TEST_F(X25Routing, CallDataAndClearOverX75) {
  Dial();
  // The card was asked for X.75 with a transparent B3.
  bool sawConnect = false;
  for (const Bytes& w : rig_.Card().written) {
    Bytes m(w.begin() + 4, w.end());
    if (Cmd(m) != capi::kConnectReq) continue;
    sawConnect = true;
    EXPECT_EQ(capi::GetU16(m.data() + 12 + 2 + 5 + 4), 0) << "B3 protocol";
  }
  EXPECT_TRUE(sawConnect);
  Bytes conf = Last(capi::kConnectB3Conf);
  EXPECT_EQ(capi::GetU16(conf.data() + 6), 6);
  ULONG ncci = Addr(conf);
  EXPECT_EQ(ncci >> 16, 1u);
  EXPECT_EQ(Packets(), (std::vector<Bytes>{{0x10, 0x00, 0xFB, 0x00, 0xF0}}));
  FromNetwork({0x10, 0x00, 0xFF});
  EXPECT_EQ(Packets(), (std::vector<Bytes>{{0x10, 0x01, 0x0B, 0x00, 0x06, 0x42, 0x0B, 0x0B, 0x43, 0x02, 0x02}}));
  FromNetwork({0x10, 0x01, 0x0F});
  EXPECT_EQ(Addr(Last(capi::kConnectB3ActiveInd)), ncci);

  // Application data becomes a DATA packet; the network's RR confirms it.
  Bytes data = {'h', 'e', 'l', 'l', 'o'};
  Bytes req(capi::kDataB3Length + data.size());
  capi::DataB3Fields f;
  f.ncci = ncci;
  f.dataHandle = 9;
  capi::WriteDataB3WithData(req.data(), req.size(), 0, capi::kReq, 8, f, data);
  Send(req);
  auto sent = Packets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0x10, 0x01, 0x00, 'h', 'e', 'l', 'l', 'o'}));
  FromNetwork({0x10, 0x01, 0x21});
  Bytes dconf = Last(capi::kDataB3Conf);
  EXPECT_EQ(capi::GetU16(dconf.data() + 12), 9);
  EXPECT_EQ(capi::GetU16(dconf.data() + 14), 0);

  // Network data goes up with the buffer's handle; the response gives RR.
  FromNetwork({0x10, 0x01, 0x20, 'o', 'k'});
  Bytes ind = Last(capi::kDataB3Ind);
  EXPECT_EQ(Addr(ind), ncci);
  EXPECT_EQ(capi::GetU16(ind.data() + capi::kOffsetDataLength), 2);
  EXPECT_EQ(ind[22], 'o');
  Send(Msg([&](capi::MessageWriter& w) {
    w.Begin(0, capi::kDataB3Resp, 1).U32(ncci).U16(capi::GetU16(ind.data() + capi::kOffsetDataHandle));
  }));
  EXPECT_EQ(Packets(), (std::vector<Bytes>{{0x10, 0x01, 0x21}}));

  // The application clears: confirmed at once, CLEAR REQUEST goes out.
  Send(Msg([&](capi::MessageWriter& w) { w.Begin(0, capi::kDisconnectB3Req, 10).U32(ncci).EmptyStruct(); }));
  EXPECT_EQ(capi::GetU16(Last(capi::kDisconnectB3Conf).data() + 12), 0);
  EXPECT_EQ(Packets(), (std::vector<Bytes>{{0x10, 0x01, 0x13, 0x00, 0x00}}));
  FromNetwork({0x10, 0x01, 0x17});
  EXPECT_EQ(Addr(Last(capi::kDisconnectB3Ind)), ncci);
}

TEST_F(X25Routing, ConnectConfOfAnotherApplicationLeavesTheRecord) {
  Dial();
  X25Struct* x = X25GetFromPLCI(rig_.Adapter(), plci_);
  ASSERT_NE(x, nullptr);
  // A failed CONNECT_CONF of other calls whose number is the record's
  // running number now.
  for (USHORT appl : {capi_.Driver(), USHORT(2)}) {
    USHORT number = x->MessageNumber;
    testing::CardIndicate(rig_.Adapter(), Msg([&](capi::MessageWriter& w) {
      w.Begin(appl, capi::kConnectConf, number).U32(1).U16(0x2003);
    }));
  }
  Run();
  EXPECT_NE(X25GetFromPLCI(rig_.Adapter(), plci_), nullptr);
}

TEST_F(X25Routing, UnknownChannelIsAnsweredWithDiagnosticAndLogged) {
  rig_.Adapter()->LogMask |= 0x400000;
  Dial();
  FromNetwork({0x10, 0x00, 0xFF});
  Packets();
  rig_.Log();
  FromNetwork({0x10, 0x07, 0x01});
  EXPECT_EQ(Packets(), (std::vector<Bytes>{{0x10, 0x00, 0xF1, 0x28}}));
  EXPECT_NE(rig_.Log().find("x25: no call found for ncci=   7, send DIAGNOSTIC 40"), std::string::npos);
}

TEST_F(X25Routing, LostLinkTellsTheApplicationOfItsCall) {
  Dial();
  FromNetwork({0x10, 0x00, 0xFF});
  FromNetwork({0x10, 0x01, 0x0F});
  ULONG ncci = Addr(Last(capi::kConnectB3ActiveInd));
  testing::CardIndicate(rig_.Adapter(), Msg([&](capi::MessageWriter& w) {
    w.Begin(capi_.Driver(), capi::kDisconnectB3Ind, 0).U32(ncci75_).U16(0x3301).EmptyStruct();
  }));
  Run();
  EXPECT_EQ(Addr(Last(capi::kDisconnectB3Ind)), ncci);
}

TEST_F(X25Routing, T20GivesTheX75ConnectionUp) {
  Dial();
  Packets();
  rig_.world.RunFor(31 * emu::kSecond);
  EXPECT_EQ(Packets(), (std::vector<Bytes>{{0x10, 0x00, 0xFB, 0x00, 0xF0}}));
  rig_.world.RunFor(31 * emu::kSecond);
  bool gaveUp = false;
  for (const Bytes& w : rig_.Card().written)
    if (Cmd(Bytes(w.begin() + 4, w.end())) == capi::kDisconnectB3Req) gaveUp = true;
  EXPECT_TRUE(gaveUp);
}

// The automatic mode on an accepted call: X.25 or plain X.75, whichever
// the caller speaks.
class X25AutoMode : public X25Routing {
 protected:
  void Accept() {
    capi_.Listen(b_, 1, 0, 0x1FFF);
    testing::IncomingCall call;
    call.called = "5550";
    call.cip = 2;
    plci_ = testing::OfferCall(rig_.Adapter(), call);
    Run();
    ASSERT_EQ(b_.Messages(capi::kConnectInd).size(), 1u);
    ncci75_ = plci_ | 0x10000;
    Send(Msg([&](capi::MessageWriter& w) {
      w.Begin(0, capi::kConnectResp, 3).U32(plci_).U16(0).BProtocol(0, 0, 129, {}, {}, {});
      w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
    }));
    Packets();
  }
  int Written(USHORT command) {
    int n = 0;
    for (const Bytes& w : rig_.Card().written) n += Cmd(Bytes(w.begin() + 4, w.end())) == command;
    return n;
  }
};

TEST_F(X25AutoMode, RestartOfEitherModuloKeepsX25) {
  for (UCHAR gfi : {0x10, 0x20}) {
    SCOPED_TRACE(gfi);
    Accept();
    FromNetwork({gfi, 0x00, 0xFB, 0x00, 0x00});
    EXPECT_EQ(Packets(), (std::vector<Bytes>{{0x10, 0x00, 0xFF}}));
    EXPECT_TRUE(b_.Messages(capi::kConnectB3Ind).empty());
    Send(Msg([&](capi::MessageWriter& w) { w.Begin(0, capi::kDisconnectReq, 4).U32(plci_).EmptyStruct(); }));
    b_.statuses.clear();
  }
}

TEST_F(X25AutoMode, OtherDataFallsBackAndARefusalAnswersTheHeldData) {
  Accept();
  FromNetwork({0x10, 0x00, 0xFC});
  FromNetwork({0x01, 0x02});
  EXPECT_EQ(Addr(Last(capi::kConnectB3Ind)), ncci75_);
  int answered = Written(capi::kDataB3Resp);
  Send(Msg([&](capi::MessageWriter& w) {
    w.Begin(0, capi::kConnectB3Resp, 9).U32(ncci75_).U16(2).EmptyStruct();
  }));
  EXPECT_EQ(Written(capi::kDataB3Resp), answered + 2);
  EXPECT_EQ(Written(capi::kDisconnectB3Req), 1);
  // Each answer releases the card's block: it names the indication's handle.
  std::vector<USHORT> answers;
  for (const Bytes& w : rig_.Card().written) {
    Bytes m(w.begin() + 4, w.end());
    if (Cmd(m) == capi::kDataB3Resp) answers.push_back(capi::GetU16(m.data() + 12));
  }
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[answers.size() - 2], handle_ - 2);
  EXPECT_EQ(answers.back(), handle_ - 1);
}

TEST_F(X25AutoMode, SilenceFallsBackAfterThreeSeconds) {
  Accept();
  rig_.world.RunFor(2 * emu::kSecond);
  EXPECT_TRUE(b_.Messages(capi::kConnectB3Ind).empty());
  rig_.world.RunFor(2 * emu::kSecond);
  EXPECT_EQ(Addr(Last(capi::kConnectB3Ind)), ncci75_);
}

}  // namespace
}  // namespace zelvwan
