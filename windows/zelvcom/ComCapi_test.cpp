// Call control: what a dial sends, the results of the ways a call ends,
// incoming calls with their port choice, auto-answer and caller display,
// and the indications nobody expects.
#include <gtest/gtest.h>

#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"
#include "windows/zelvwan/testing/TestCard.h"

namespace {

using namespace zelvcom::testing;
using zelvcom::ComDevExt;

// Results arrive framed by CR LF on both sides, so comparing whole strings also catches a missing
// or doubled line.
const std::string kOk = "\r\nOK\r\n";

// Builds a message as the card would send it: the header, the 32-bit address (a PLCI or an NCCI),
// then whatever `params` appends. The writer works in a fixed 512-byte buffer, and Finish gives
// the length that the vector is cut to, so the parameters must fit in that space.
Bytes Message(std::uint16_t command, std::uint32_t address, std::uint16_t number,
              const std::function<void(capi::MessageWriter&)>& params = {}) {
  Bytes m(512);
  capi::MessageWriter w(m.data(), m.size());
  w.Begin(zelv::kDriverZelvcom, command, number).U32(address);
  if (params) params(w);
  m.resize(w.Finish());
  return m;
}

// The structures of a CONNECT_REQ in their order (controller and CIP first).
struct ConnectReq {
  std::uint32_t controller = 0;
  std::uint16_t cip = 0;
  std::vector<Bytes> structs;
};
// Stores each structure without its length byte and stops when no further one can be read. Indices
// follow the CAPI order: 0 called number, 1 calling number, 2 called subaddress, 3 calling
// subaddress, 4 B protocol, 5 BC, 6 LLC, 7 HLC, 8 Additional Info, and 9 the register block.
ConnectReq Parse(const Bytes& m) {
  ConnectReq c;
  capi::ParamReader r = capi::ParamReader::OfMessage(m.data(), m.size());
  r.U32(c.controller);
  r.U16(c.cip);
  capi::StructView v;
  while (r.Struct(v)) c.structs.emplace_back(v.data, v.data + v.present);
  return c;
}

// Fixture with a two-port machine on which COM3 is open and reading before a test starts. Tests
// type commands through com_, play the card through rig_, and look at the port's state directly
// through Port().
class Calls : public ::testing::Test {
 protected:
  Calls() : rig_(TwoPorts("4700~4711")), com_(rig_.machine, "COM3") {
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(com_.Open(), STATUS_SUCCESS);
    com_.KeepReading();
  }
  // Text() hands over what has arrived since it was last called, so the result belongs to this
  // line only if earlier output has been read. Tests call com_.Text() for its side effect to throw
  // old output away.
  std::string At(const std::string& line) {
    com_.Write(line);
    return com_.Text();
  }
  ComDevExt& Port(unsigned n = 3) { return *rig_.Port(n); }
  // Lets a call come in at the card and runs the machine until the driver has dealt with it, so a
  // caller can check the results at once. The returned PLCI is needed to bring the call up or
  // clear it.
  std::uint32_t Offer(const std::string& called = "4711", std::vector<std::uint8_t> additional = {},
                      const std::string& calling = "030123") {
    emu::ContextScope scope(&rig_.machine);
    zelvwan::testing::IncomingCall call;
    call.cip = 2;
    call.called = called;
    call.calling = calling;
    call.additional = std::move(additional);
    std::uint32_t plci = zelvwan::testing::OfferCall(rig_.wan.Adapter(), call);
    rig_.Run();
    return plci;
  }
  // Brings up the B3 connection of an answered call: first the indication that it is wanted, then
  // the one that it is active. The NCCI is the PLCI with connection number 1 in the upper word, so
  // 0x0501 becomes 0x10501.
  void B3Up(std::uint32_t plci) {
    CardSends(rig_, Message(capi::kConnectB3Ind, plci | 0x10000, 0x300, [](auto& w) { w.EmptyStruct(); }));
    CardSends(rig_, Message(capi::kConnectB3ActiveInd, plci | 0x10000, 0x301, [](auto& w) { w.EmptyStruct(); }));
  }
  // Must stay declared before com_, which is constructed from rig_.machine and has to be destroyed
  // first.
  ComRig rig_;
  SerialClient com_;
};

TEST_F(Calls, ADialSendsTheNumberTheOwnNumberTheBProtocolAndTheRegisters) {
  EXPECT_EQ(At("AT#CLIR=1S7=33DT 0-123 45|67\r"), "");
  auto sent = SentToCard(rig_, capi::kConnectReq);
  ASSERT_EQ(sent.size(), 1u);
  ConnectReq c = Parse(sent[0]);
  EXPECT_EQ(c.controller, 1u);
  EXPECT_EQ(c.cip, 2);
  ASSERT_EQ(c.structs.size(), 10u);  // numbers, B protocol, BC, LLC, HLC, Additional Info, registers
  // The number type byte comes first. The T, the hyphen and the blank are gone, and the part after
  // the bar travels separately as the subaddress in structure 2.
  EXPECT_EQ(c.structs[0], (Bytes{0x80, '0', '1', '2', '3', '4', '5'}));
  EXPECT_EQ(c.structs[1], (Bytes{0x00, 0xA0, '4', '7', '1', '1'}));  // restricted by #CLIR
  EXPECT_EQ(c.structs[2], (Bytes{0x80, 0x50, '6', '7'}));
  // B protocol X.75: B2 configuration {A 3, B 1, modulo 8, window 7, XID}.
  Bytes bp = c.structs[4];
  ASSERT_GE(bp.size(), 12u);
  EXPECT_EQ(Bytes(bp.begin(), bp.begin() + 6), (Bytes{0, 0, 0, 0, 0, 0}));
  // Bytes 0 to 5 are the three protocol words. Byte 6 is the length of an empty B1 configuration,
  // so the B2 configuration starts at byte 7 with its own length 5, followed by 3, 1, 8, 7 and the
  // zero length of an empty XID.
  EXPECT_EQ(Bytes(bp.begin() + 7, bp.begin() + 13), (Bytes{5, 3, 1, 8, 7, 0}));
  ASSERT_EQ(c.structs[9].size(), 155u);  // {1, S0 ... S153}
  EXPECT_EQ(c.structs[9][0], 1);
  // The leading 1 shifts the registers by one, so S7 is at index 8. The 154 registers plus that
  // byte make the 155 checked above.
  EXPECT_EQ(c.structs[9][1 + 7], 33);
  EXPECT_EQ(Port().LineState, zelvcom::LS_DIALING);
  // The stored dial string loses just the blanks: the T, the hyphen and the bar with the
  // subaddress stay, unlike in the called number.
  EXPECT_STREQ(Port().LastDialled, "T0-12345|67");
  // Dial digits beyond the called-number structure are cut.
  RemoteHangUp(rig_, Port().Plci);
  com_.Text();
  ForgetSent(rig_);
  EXPECT_EQ(At("ATD" + std::string(60, '1') + "\r"), "");
  c = Parse(SentToCard(rig_, capi::kConnectReq).at(0));
  // The type byte plus 30 digits; the other 30 of the 60 typed are dropped, and the dial still
  // goes out.
  EXPECT_EQ(c.structs[0].size(), 31u);
}

TEST_F(Calls, ADialWithV110PutsTheTemplateOfTheRateIntoBearerAndLowLayer) {
  // Offset 8 of a CAPI profile holds the supported B1 protocols, and bit 2 is V.110. It is ORed in
  // so that the protocols already offered remain.
  capi::PutU32(Port().Profile + 8, capi::GetU32(Port().Profile + 8) | 0x4);  // the card has V.110
  EXPECT_EQ(At("AT%P2\r"), kOk);
  struct Case {
    std::uint32_t rate;
    Bytes bearer;
  } cases[] = {{19200, {0x88, 0x90, 0x21, 0x4B, 0x60, 0xBB}}, {57600, {0x88, 0x90, 0x21, 0x48, 0x40, 0xBB}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rate);
    Bytes rate(4);
    capi::PutU32(rate.data(), k.rate);
    com_.Ioctl(IOCTL_SERIAL_SET_BAUD_RATE, rate);
    ForgetSent(rig_);
    At("ATD4721\r");
    // at(0) throws if no request went out, which fails the test instead of reading past an empty
    // vector. ForgetSent above makes index 0 the request of this round.
    ConnectReq c = Parse(SentToCard(rig_, capi::kConnectReq).at(0));
    EXPECT_EQ(c.structs[5], k.bearer);
    EXPECT_EQ(c.structs[6], k.bearer);
    Bytes bp = c.structs[4];
    // Here the B1 configuration is not empty: byte 6 is its length and the rate is the word at
    // byte 7. 19200 goes in unchanged, while 57600 is above 38400 and gives 9600.
    EXPECT_EQ(capi::GetU16(bp.data() + 7), k.rate > 38400 ? 9600 : k.rate);  // B1 configuration: the rate
    RemoteHangUp(rig_, Port().Plci);
    com_.Text();
  }
}

// How a call ends, and the result the application reads.
TEST_F(Calls, TheEndOfACallGivesItsResultCode) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string result;
  } cases[] = {
      {"busy callee", [this] {
         At("ATD4721\r");
         // The low byte carries the network's cause with its top bit set: 0x91 is cause 17, user
         // busy. The next case sends 0x90, cause 16, normal clearing, which during a dial reads as
         // NO ANSWER.
         CardSends(rig_, Message(capi::kDisconnectInd, Port().Plci, 0x101, [](auto& w) { w.U16(0x3491); }));
       }, "\r\nBUSY\r\n"},
      {"no answer", [this] {
         At("ATD4721\r");
         CardSends(rig_, Message(capi::kDisconnectInd, Port().Plci, 0x101, [](auto& w) { w.U16(0x3490); }));
       }, "\r\nNO ANSWER\r\n"},
      {"remote hang-up", [this] {
         RemoteHangUp(rig_, ConnectCall(rig_, com_));
       }, "\r\nCONNECT 115200\r\n\r\nNO CARRIER\r\n"},
      {"escape and ATH", [this] {
         std::uint32_t plci = ConnectCall(rig_, com_);
         com_.Write("+++");
         // The escape counts only after a silence, so the virtual clock has to move on before ATH
         // is typed; otherwise ATH would be taken as data. The escape and the hang-up give one OK
         // each.
         rig_.world.RunFor(1100 * emu::kMillisecond);
         com_.Write("ATH\r");
         RemoteHangUp(rig_, plci, 0);
       }, "\r\nCONNECT 115200\r\n" + kOk + kOk},
      {"DTR drop", [this] {
         std::uint32_t plci = ConnectCall(rig_, com_);
         com_.Ioctl(IOCTL_SERIAL_CLR_DTR);
         RemoteHangUp(rig_, plci, 0);
       }, "\r\nCONNECT 115200\r\n" + kOk},
      {"carriage return while dialling", [this] {
         At("ATD4721\r");
         // Taken before the abort, so that the indication below names this call whatever the abort
         // does to the field.
         std::uint32_t plci = Port().Plci;
         com_.Write("\r");
         CardSends(rig_, Message(capi::kDisconnectInd, plci, 0x101, [](auto& w) { w.U16(0); }));
       }, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetSent(rig_);
    c.run();
    EXPECT_EQ(com_.Text(), c.result);
    EXPECT_EQ(Port().LineState, zelvcom::LS_IDLE);
    EXPECT_EQ(Port().Lines & zelvcom::LINE_DCD, 0);
    EXPECT_FALSE(Port().DataMode);
  }
}

TEST_F(Calls, ADialAbortedBeforeItsConfirmationIsClearedWhenTheConfirmationComes) {
  {
    emu::ContextScope scope(&rig_.machine);
    // Keeps the card from answering by itself, so the test decides when the confirmation comes.
    // The scope closes before the dial.
    zelvwan::testing::CardOf(rig_.wan.Adapter())->stopped = true;
  }
  At("ATD4721\r");
  auto sent = SentToCard(rig_, capi::kConnectReq);
  ASSERT_EQ(sent.size(), 1u);
  // The message number is at offset 6 of the header. The confirmation must repeat it, since that
  // is how the port can match the answer to its request while it has no PLCI.
  std::uint16_t number = capi::GetU16(sent[0].data() + 6);
  com_.Write("\r");  // the user gives up: no PLCI yet
  EXPECT_EQ(Port().LineState, zelvcom::LS_DISCONNECTING_L);
  EXPECT_TRUE(SentToCard(rig_, capi::kDisconnectReq).empty());
  std::uint32_t plci = 0x0501;
  CardSends(rig_, Message(capi::kConnectConf, plci, number, [](auto& w) { w.U16(0); }));
  // The PLCI is known from here on, so the disconnect put off earlier can be sent.
  ASSERT_EQ(SentToCard(rig_, capi::kDisconnectReq).size(), 1u);
  CardSends(rig_, Message(capi::kConnectActiveInd, plci, 0x102, [](auto& w) { w.EmptyStruct().EmptyStruct().EmptyStruct(); }));
  EXPECT_EQ(Port().LineState, zelvcom::LS_DISCONNECTING_L);  // the call does not come up
  EXPECT_TRUE(SentToCard(rig_, capi::kConnectB3Req).empty());
  CardSends(rig_, Message(capi::kDisconnectInd, plci, 0x103, [](auto& w) { w.U16(0); }));
  EXPECT_EQ(com_.Text(), kOk);
  EXPECT_EQ(Port().LineState, zelvcom::LS_IDLE);
}

TEST_F(Calls, AnIncomingCallRingsAndIsAnsweredWithAta) {
  std::uint32_t plci = Offer();
  EXPECT_EQ(com_.Text(), "\r\nRING\r\n");
  EXPECT_EQ(Port().LineState, zelvcom::LS_RING);
  EXPECT_EQ(SentToCard(rig_, capi::kAlertReq).size(), 1u);
  EXPECT_EQ(At("ATH\r"), kOk);  // ATH leaves a ringing call alone
  EXPECT_EQ(Port().LineState, zelvcom::LS_RING);
  EXPECT_EQ(At("ATA\r"), "");
  auto resp = SentToCard(rig_, capi::kConnectResp);
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(capi::GetU32(resp[0].data() + 8), plci);
  EXPECT_EQ(capi::GetU16(resp[0].data() + 12), 0);  // accepted
  // Accepting the call gives no result yet; CONNECT appears once the B3 connection is up.
  B3Up(plci);
  EXPECT_EQ(com_.Text(), "\r\nCONNECT 115200\r\n");
  EXPECT_TRUE(Port().DataMode);
  EXPECT_TRUE(Port().Incoming);
}

// S0: the ring at which the call is answered (0: never), on the virtual clock.
TEST_F(Calls, AutoAnswerAtTheRingOfS0) {
  struct Case {
    int s0;
    int rings;           // RING results before the answer
    emu::Ticks answered;  // after the call came (-1: not within a minute)
  } cases[] = {{1, 0, 0}, {2, 2, 4 * emu::kSecond}, {3, 3, 8 * emu::kSecond}, {0, 16, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s0);
    At("ATS0=" + std::to_string(c.s0) + "\r");
    ForgetSent(rig_);
    emu::Ticks start = rig_.world.Now();
    std::uint32_t plci = Offer();
    emu::Ticks answeredAt = -1;
    std::string text = com_.Text();
    // Looks for the answer before moving the clock, so an immediate answer measures 0. Times are
    // resolved to whole seconds.
    for (int i = 0; i < 60 && answeredAt < 0; ++i) {
      if (!SentToCard(rig_, capi::kConnectResp).empty()) {
        answeredAt = rig_.world.Now() - start;
      } else {
        rig_.world.RunFor(emu::kSecond);
        text += com_.Text();
      }
    }
    int rings = 0;
    for (std::size_t at = 0; (at = text.find("RING", at)) != std::string::npos; at += 4) ++rings;
    EXPECT_EQ(rings, c.rings);
    EXPECT_EQ(answeredAt, c.answered);
    if (c.s0 == 0) {
      EXPECT_EQ(Port().S[1], 16);  // S1 counts the rings
    }
    emu::ContextScope scope(&rig_.machine);
    // Clears the call whether or not it was answered, as the next round needs an idle port.
    zelvwan::testing::ClearCall(rig_.wan.Adapter(), plci);
    rig_.Run();
    com_.Text();
    ASSERT_EQ(Port().LineState, zelvcom::LS_IDLE);
  }
}

TEST_F(Calls, ACallerWhoHangsUpWhileThePortRingsGivesNoCarrier) {
  std::uint32_t plci = Offer();
  EXPECT_EQ(com_.Text(), "\r\nRING\r\n");
  emu::ContextScope scope(&rig_.machine);
  zelvwan::testing::ClearCall(rig_.wan.Adapter(), plci);
  rig_.Run();
  EXPECT_EQ(com_.Text(), "\r\nNO CARRIER\r\n");
  EXPECT_EQ(Port().LineState, zelvcom::LS_IDLE);
}

TEST_F(Calls, AnIncomingCallGoesToAnotherIdlePortWhoseMsnMatches) {
  // COM3 is busy with a call of its own.
  ASSERT_NE(ConnectCall(rig_, com_), 0u);
  ForgetSent(rig_);
  std::uint32_t plci = Offer();
  auto rejects = SentToCard(rig_, capi::kConnectResp);
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(capi::GetU16(rejects[0].data() + 12), 3);  // COM4 is closed: nobody takes it
  (void)plci;
  SerialClient com4(rig_.machine, "COM4");
  ASSERT_EQ(com4.Open(), STATUS_SUCCESS);
  com4.KeepReading();
  ForgetSent(rig_);
  Offer();
  EXPECT_EQ(com4.Text(), "\r\nRING\r\n");  // "4711" is the second MSN of COM4's list
  EXPECT_EQ(Port(4).LineState, zelvcom::LS_RING);
  // No response at all while COM4 rings: a reject would end the call, and an accept has to wait
  // for the answer.
  EXPECT_TRUE(SentToCard(rig_, capi::kConnectResp).empty());
}

TEST_F(Calls, AWaitingCallIsRejectedAndCallerDisplayShowsTheNumbers) {
  // Additional Info whose B channel information says "no B channel".
  Offer("4711", {2, 0x02, 0x00, 0, 0, 0});
  auto resp = SentToCard(rig_, capi::kConnectResp);
  ASSERT_EQ(resp.size(), 1u);
  EXPECT_EQ(capi::GetU16(resp[0].data() + 12), 4);
  ForgetSent(rig_);
  At("AT#CID=2\r");
  Offer();
  EXPECT_EQ(com_.Text(), "\r\nRING\r\n\r\n030123 4711\r\n");
}

TEST_F(Calls, EveryIndicationIsAnswered) {
  std::uint32_t plci = ConnectCall(rig_, com_);
  ForgetSent(rig_);
  CardSends(rig_, Message(capi::kResetB3Ind, plci | 0x10000, 0x200, [](auto& w) { w.EmptyStruct(); }));
  CardSends(rig_, Message(capi::kFacilityInd, plci, 0x201, [](auto& w) { w.U16(3).EmptyStruct(); }));
  CardSends(rig_, Message(capi::kInfoInd, plci, 0x202, [](auto& w) { w.U16(0x8001).EmptyStruct(); }));
  // The NCCI belongs to no call here. The parameters are data pointer, length, handle 9 and flags;
  // the response must return the handle, or the card could not release that block.
  CardSends(rig_, Message(capi::kDataB3Ind, 0x7F0581, 0x203, [](auto& w) { w.U32(0).U16(0).U16(9).U16(0); }));
  EXPECT_EQ(SentToCard(rig_, capi::kResetB3Resp).size(), 1u);
  auto facility = SentToCard(rig_, capi::kFacilityResp);
  ASSERT_EQ(facility.size(), 1u);
  EXPECT_EQ(capi::GetU16(facility[0].data() + 12), 3);
  EXPECT_EQ(SentToCard(rig_, capi::kInfoResp).size(), 1u);
  auto data = SentToCard(rig_, capi::kDataB3Resp);
  ASSERT_EQ(data.size(), 1u);  // for a connection nobody has
  EXPECT_EQ(capi::GetU16(data[0].data() + 12), 9);
}

TEST_F(Calls, TheBlockSizeOfAModemConnectionIsBounded) {
  // Bit 7 in the B1, B2 and B3 words is the modem protocol of that layer; the three are set before
  // AT%P1 is tried.
  capi::PutU32(Port().Profile + 8, 0x83);
  capi::PutU32(Port().Profile + 12, 0x83);
  capi::PutU32(Port().Profile + 16, 0x81);
  ASSERT_EQ(At("AT%P1\r"), kOk);
  struct Case {
    std::uint16_t block;
    std::uint32_t used;
  } cases[] = {{0, 1}, {512, 512}, {5000, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    At("ATD4721\r");
    std::uint32_t plci = Port().Plci;
    CardSends(rig_, Message(capi::kConnectActiveInd, plci, 0x110, [](auto& w) { w.EmptyStruct().EmptyStruct().EmptyStruct(); }));
    // The modem NCPI holds three words: rate, options and block size. 33600 exceeds a signed
    // 16-bit value, so the rate has to be read as unsigned.
    CardSends(rig_, Message(capi::kConnectB3ActiveInd, plci | 0x10000, 0x111, [&](auto& w) {
      std::uint8_t ncpi[6];
      capi::PutU16(ncpi, 33600);
      capi::PutU16(ncpi + 2, 1);
      capi::PutU16(ncpi + 4, c.block);
      w.Struct(ncpi, sizeof ncpi);
    }));
    EXPECT_EQ(Port().MaxDataLen, c.used);
    EXPECT_EQ(Port().NcpiRate, 33600u);
    RemoteHangUp(rig_, plci);
    com_.Text();
  }
}

}  // namespace
