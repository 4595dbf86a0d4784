// Short messages on a protocol-9 port: the PDU decoder, the TAP and UCP
// messages, the centre chosen by prefix, and the exchange with a centre
// played by the test card (its answers as DATA_B3_IND).
#include <gtest/gtest.h>

#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"
#include "windows/zelvwan/testing/TestCard.h"

namespace {

using namespace zelvcom::testing;
using zelvcom::ComDevExt;

// One row of the centre table. The first entry whose prefix begins the destination wins, so "0171"
// has to stand before "01", which would match the same numbers.
struct Centre {
  std::string prefix, number;
  // In the tests below 2 leads to a TAP exchange and 3 to a UCP message.
  std::uint32_t protocol;
};

ComRigOptions GsmPort() {
  ComRigOptions o;
  o.ports[0].protocol = 9;
  return o;
}

// The fixture opens COM3 and keeps a read posted, so the port's answers gather until Text() on the
// client takes them. Tests either call the driver's routines directly on the port's extension or
// go through AT+CMGS and play the centre.
class Sms : public ::testing::Test {
 protected:
  Sms() : rig_(GsmPort()), com_(rig_.machine, "COM3") {
    EXPECT_EQ(com_.Open(), STATUS_SUCCESS);
    com_.KeepReading();
    SetCentres({{"0171", "4791", 2}, {"0172", "4792", 3}, {"01", "4790", 2}});
  }
  // The centres as the control panel writes them, read as at driver start.
  void SetCentres(const std::vector<Centre>& centres) {
    {
      std::lock_guard lock(rig_.machine.Registry().Mutex());
      // Clears the old entries first; a shorter list would otherwise leave higher-numbered SMSC
      // keys behind.
      rig_.machine.Registry().Delete("HKLM\\SOFTWARE\\Zelvanour\\SMS");
      for (std::size_t i = 0; i < centres.size(); ++i) {
        // The subkeys count from 1: centres[0] becomes SMSC1.
        auto key = rig_.machine.Registry().Create("HKLM\\SOFTWARE\\Zelvanour\\SMS\\SMSC" + std::to_string(i + 1));
        key->SetString("Prefix", centres[i].prefix);
        key->SetString("SMSC", centres[i].number);
        key->SetDword("Protocol", centres[i].protocol);
      }
    }
    // Driver code called straight from a test needs the rig's machine as its current one.
    emu::ContextScope scope(&rig_.machine);
    zelvcom::ReadSmscTable();
  }
  ComDevExt& Port() { return *rig_.Port(3); }
  // Runs the decoder without any AT command. Its results stay in the port's SmsDestination,
  // SmsText and SmsTextLength, where the tests read them.
  bool Decode(const std::string& pdu) {
    emu::ContextScope scope(&rig_.machine);
    return zelvcom::DecodePdu(&Port(), pdu.data(), static_cast<ULONG>(pdu.size()));
  }
  // Puts a message into the port as the decoder would leave it. Nothing is measured here, so the
  // caller keeps both strings within the port's arrays.
  void SetMessage(const char* destination, const std::string& text) {
    std::strcpy(Port().SmsDestination, destination);
    std::memcpy(Port().SmsText, text.data(), text.size());
    Port().SmsTextLength = static_cast<USHORT>(text.size());
  }
  // Built from the stored length, because SmsText is counted rather than ended by a NUL.
  std::string Text() { return std::string(Port().SmsText, Port().SmsTextLength); }
  // AT+CMGS and the PDU; what the port answered.
  std::string Submit(const std::string& pdu) {
    // The 20 is sent whatever the PDU's real length: 0001000A81... has 18 octets and still goes
    // through.
    com_.Write("AT+CMGS=20\r");
    // 0x1A (Ctrl-Z) ends the PDU and makes the port act on it.
    com_.Write(pdu + "\x1A");
    return com_.Text();
  }
  // The number dialled by the last CONNECT_REQ and its PLCI.
  std::string Dialled(std::uint32_t* plci) {
    auto sent = SentToCard(rig_, capi::kConnectReq);
    // Without a CONNECT_REQ the result is empty and *plci keeps its value, so callers preset it to
    // 0.
    if (sent.empty()) return "";
    capi::ParamReader r = capi::ParamReader::OfMessage(sent.back().data(), sent.back().size());
    std::uint32_t controller;
    std::uint16_t cip;
    capi::StructView called{};
    // The reader goes strictly forward: controller and CIP have to be taken out before the called
    // party number can be reached.
    r.U32(controller);
    r.U16(cip);
    r.Struct(called);
    emu::ContextScope scope(&rig_.machine);
    for (const auto& [id, call] : zelvwan::testing::CardOf(rig_.wan.Adapter())->calls)
      if (call.owner == zelv::kDriverZelvcom) *plci = id;
    // The first octet of the structure describes the type of number and is skipped: "4791" arrives
    // as 5 octets and gives 4 characters.
    return called.present > 1 ? std::string(reinterpret_cast<const char*>(called.data) + 1, called.present - 1) : "";
  }
  // Brings up the physical connection, then the logical one. The NCCI carries its own number in
  // the upper 16 bits above the PLCI, so PLCI 0x101 gives 0x10101.
  void Up(std::uint32_t plci) {
    CardSends(rig_, Simple(capi::kConnectActiveInd, plci, 3));
    CardSends(rig_, Simple(capi::kConnectB3ActiveInd, plci | 0x10000, 1));
  }
  static Bytes Simple(std::uint16_t command, std::uint32_t address, int structs) {
    Bytes m(64);
    capi::MessageWriter w(m.data(), m.size());
    w.Begin(zelv::kDriverZelvcom, command, 0x300).U32(address);
    for (int i = 0; i < structs; ++i) w.EmptyStruct();
    m.resize(w.Finish());
    return m;
  }
  // The data of every DATA_B3_REQ since the last call, as one text.
  std::string Sent() {
    std::string out;
    for (const auto& m : SentToCard(rig_, capi::kDataB3Req)) {
      // The word at 16 is the data length and the word at 0 the message length; the data follow
      // directly behind the message.
      std::size_t n = capi::GetU16(m.data() + 16), at = capi::GetU16(m.data());
      out.append(m.begin() + static_cast<std::ptrdiff_t>(at), m.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    // Empties the whole record, CONNECT_REQ included, so Dialled has to be called before Sent.
    ForgetSent(rig_);
    return out;
  }
  void CentreSays(std::uint32_t plci, const std::string& text) {
    CardSendsData(rig_, plci | 0x10000, Bytes(text.begin(), text.end()));
  }
  bool HungUp() { return !SentToCard(rig_, capi::kDisconnectB3Req).empty(); }
  void CallEnds(std::uint32_t plci) { RemoteHangUp(rig_, plci, 0x3490); }

  // The order matters: com_ is built on rig_'s machine and, being destroyed first, closes the port
  // while that machine still exists.
  ComRig rig_;
  SerialClient com_;
};

// "hello" for 15125551234 (international, relative validity).
const std::string kHello = "0011000B915121551532F40000AA05E8329BFD06";

// The destination's length counts digits, which lie swapped within their octets: 0B with
// 5121551532F4 reads 15125551234, the F being filler. In the "split" case the 6 header octets take
// 48 bits, rounded up to 7 septets, so 5 of the 12 septets are text. In the extension case the
// escape followed by 0x65 comes out as "?".
TEST_F(Sms, PduDecodingTable) {
  struct Case {
    const char* what;
    std::string pdu;
    const char* destination;
    std::string text;
  } cases[] = {
      {"7-bit hello", kHello, "15125551234", "hello"},
      {"eight septets fill seven octets exactly", "0001000481947100000861F1985C369FD1", "4917", "abcdefgh"},
      {"the GSM @ is a character, not NUL", "00010005812143F5000003803000", "12345", std::string("@a@")},
      {"extension characters", "00010005812143F5000007E10D6F53DEF800", "12345", "a[?]"},
      {"with a service centre address", "07911326040000F0010005812143F5000002EF35", "12345", "ok"},
      {"enhanced validity period", "00090005812143F500000000000000000002EF35", "12345", "ok"},
      {"absolute validity period", "00190005812143F500000000000000000002EF35", "12345", "ok"},
      {"user data header skipped", "00410005812143F500000C050003AB0201E670769A0E", "12345", "split"},
      {"UCS2", "00010005812143F500080400480069", "12345", "Hi"},
      {"8-bit", "00010005812143F5000403414243", "12345", "ABC"},
      {"lower-case hex", "00010005812143f5000403414243", "12345", "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops at a failed decode, since the port would still hold the previous case's results.
    ASSERT_TRUE(Decode(c.pdu));
    EXPECT_STREQ(Port().SmsDestination, c.destination);
    EXPECT_EQ(Text(), c.text);
  }
}

// The limits are tested with complete data, so that the limit itself must cause the refusal: 161
// septets need 141 octets and the 282 digits supply them; the 21-digit destination has its 11
// octets. The overlong user data, by contrast, claims 10 septets (9 octets) with 5 octets present.
TEST_F(Sms, MalformedPdusAreRefused) {
  struct Case {
    const char* what;
    std::string pdu;
  } cases[] = {
      {"odd number of digits", kHello + "0"},
      {"not a hexadecimal digit", "0011000B915121551532F40000AA05E8329BFG06"},
      {"user data longer than the PDU", "00010005812143F500000AE8329BFD06"},
      {"161 septets", "00010005812143F50000A1" + std::string(282, '4')},
      {"destination of 21 digits", "000100158121436587092143658709F1000002EF35"},
      {"service centre address of 12 octets", "0C91" + std::string(22, '1') + "0100058121"},
      {"ends inside the destination", "0001000B9151"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Decode(c.pdu));
    // A refused PDU may leave something in the port, but the length has to stay within the text
    // array.
    EXPECT_LE(Port().SmsTextLength, zelvcom::kSmsTextSize);
  }
}

TEST_F(Sms, TapAndUcpMessagesWithTheirChecksums) {
  auto tap = [&](const char* destination, const std::string& text) {
    SetMessage(destination, text);
    unsigned char out[300];
    ULONG n = zelvcom::TapBlock(&Port(), out, sizeof out);
    return std::string(reinterpret_cast<char*>(out), n);
  };
  // The checksum adds the bytes from STX to ETX and writes 12 bits as three digits, each 0x30 plus
  // 4 bits. Here the sum is 410 = 0x19A, hence "19:".
  EXPECT_EQ(tap("1234", "Hi"), "\x02" "1234\rHi\r\x03" "19:\r");
  // Control characters as ".", RS as "~"; the checksum digits run up to "?".
  EXPECT_EQ(tap("491711234567", "A\x01\x1ez"), "\x02" "491711234567\rA.~z\r\x03" "3?8\r");
  SetMessage("0171234", "hello");
  unsigned char out[600];
  ULONG n = zelvcom::UcpMessage(&Port(), out, sizeof out);
  // 00039 counts the characters between STX and ETX, checksum included. The checksum is the low
  // byte of the sum from "01" to the last slash: 1936 = 0x790, hence 90.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "\x02" "01/00039/O/01/0171234///3/68656C6C6F/90\x03");
}

TEST_F(Sms, TapExchangeToAcceptance) {
  // 0171...: the first entry whose prefix begins the number.
  EXPECT_EQ(Submit("0001000A811017325476000005E8329BFD06"), "\r\n> ");
  std::uint32_t plci = 0;
  EXPECT_EQ(Dialled(&plci), "4791");
  Up(plci);
  EXPECT_EQ(Sent(), "\r");
  CentreSays(plci, "ID=");
  EXPECT_EQ(Sent(), "\x1bPG1\r");
  // Logon acceptance and the go-ahead (ESC [p) arrive in one block, and the message block follows
  // once.
  CentreSays(plci, "110 1.8\r\x06\r\x1b[p\r");
  EXPECT_EQ(Sent(), "\x02" "0171234567\rhello\r\x03" "437\r");
  // Sending the block isn't enough to end the call; the port waits for the centre's verdict.
  EXPECT_FALSE(HungUp());
  CentreSays(plci, "211 Message accepted\r\x06\r");
  EXPECT_TRUE(HungUp());
  CallEnds(plci);
  EXPECT_EQ(com_.Text(), "\r\n+CMGS: 00\r\n\r\nOK\r\n");
  EXPECT_FALSE(Port().PduMode);
}

// The code depends on how far the call got: 331 if it ends before the connection is up, 332 once
// it has been up. After either error the port still finishes with OK.
TEST_F(Sms, RefusalsAndEarlyEndsGiveTheirErrors) {
  struct Case {
    const char* what;
    std::vector<std::string> centre;  // the centre's blocks, in turn
    const char* result;
  } cases[] = {
      {"message refused", {"ID=", "\r\x06\r\x1b[p\r", "\x15\r"}, "+CMS ERROR: 332"},
      {"logon refused, the centre disconnects", {"ID=", "\r\x15\r\x1b\x04\r"}, "+CMS ERROR: 332"},
      {"centre hangs up before anything", {}, "+CMS ERROR: 331"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Submit("0001000A811017325476000005E8329BFD06");
    std::uint32_t plci = 0;
    Dialled(&plci);
    // An empty script means that the call ends without ever having been connected.
    if (c.centre.empty()) {
      CallEnds(plci);
    } else {
      Up(plci);
      for (const std::string& b : c.centre) CentreSays(plci, b);
      CallEnds(plci);
    }
    // The prompt isn't expected here because Submit has already taken it.
    EXPECT_EQ(com_.Text(), std::string("\r\n") + c.result + "\r\n\r\nOK\r\n");
    ForgetSent(rig_);
  }
}

TEST_F(Sms, CentreThatNeverAnswersIsHungUpByThePagerTimer) {
  Submit("0001000A811017325476000005E8329BFD06");
  std::uint32_t plci = 0;
  Dialled(&plci);
  Up(plci);
  // Simulated time: still connected after 29 seconds, hung up by 31, so the limit lies between the
  // two.
  rig_.world.RunFor(29 * emu::kSecond);
  EXPECT_FALSE(HungUp());
  rig_.world.RunFor(2 * emu::kSecond);
  EXPECT_TRUE(HungUp());
  CallEnds(plci);
  EXPECT_NE(com_.Text().find("+CMS ERROR: 332"), std::string::npos);
}

TEST_F(Sms, UcpPositiveAndNegativeReplies) {
  for (auto [reply, result] : {std::pair{"\x02" "01/00039/R/01/A/0172001:270112093011/5B\x03", "+CMGS: 00"},
                               std::pair{"\x02" "01/00022/R/01/N/02//01\x03", "+CMS ERROR: 500"}}) {
    SCOPED_TRACE(result);
    // 0172001: the UCP centre (the entry "01" after it is not reached).
    Submit("0001000781102700F1000005E8329BFD06");
    std::uint32_t plci = 0;
    EXPECT_EQ(Dialled(&plci), "4792");
    Up(plci);
    // Unlike TAP, there is no logon: the complete message goes out as soon as the connection is
    // up.
    EXPECT_EQ(Sent(), "\x02" "01/00039/O/01/0172001///3/68656C6C6F/89\x03");
    // Bytes ahead of STX have to be skipped, so the reply is found behind "noise".
    CentreSays(plci, std::string("noise") + reply);
    EXPECT_TRUE(HungUp());
    CallEnds(plci);
    EXPECT_EQ(com_.Text(), std::string("\r\n") + result + "\r\n\r\nOK\r\n");
    ForgetSent(rig_);
  }
}

TEST_F(Sms, WithoutACentreOrWithABadPduTheApplicationHearsAtOnce) {
  // 0899: no prefix matches; the entry after an empty one is never used.
  SetCentres({{"0171", "4791", 2}, {"", "4793", 2}, {"08", "4798", 2}});
  EXPECT_EQ(Submit("00010004818099000005E8329BFD06"), "\r\n> \r\n+CMS ERROR: 330\r\n\r\nOK\r\n");
  EXPECT_TRUE(SentToCard(rig_, capi::kConnectReq).empty());
  // The same unmatched number now gives 304 instead of 330: the PDU is checked before a centre is
  // looked for.
  EXPECT_EQ(Submit("0001000481809900000AE8329BFD06"), "\r\n> \r\n+CMS ERROR: 304\r\n\r\nOK\r\n");
  // More than the PDU text holds: an error, and the port takes commands again.
  com_.Write("AT+CMGS=200\r");
  // No Ctrl-Z follows; the overflow alone must end PDU mode.
  com_.Write(std::string(351, '0'));
  EXPECT_EQ(com_.Text(), "\r\n> \r\n+CMS ERROR: 304\r\n\r\nOK\r\n");
  com_.Write("AT\r");
  EXPECT_EQ(com_.Text(), "\r\nOK\r\n");
}

TEST_F(Sms, EscEndsPduModeSilentlyAndAPduCanComeInPieces) {
  com_.Write("AT+CMGS=20\r");
  com_.Write("0011000B91");
  // ESC drops the digits collected so far, and nothing follows the prompt.
  com_.Write("51\x1b");
  EXPECT_EQ(com_.Text(), "\r\n> ");
  EXPECT_FALSE(Port().PduMode);
  com_.Write("AT+CMGS=20\r");
  // Seven digits split an octet between two writes, so pairs can't be formed per write.
  com_.Write(kHello.substr(0, 7));
  com_.Write(kHello.substr(7) + "\x1A");
  EXPECT_STREQ(Port().SmsDestination, "15125551234");
  EXPECT_EQ(Text(), "hello");
}

TEST_F(Sms, ACentreTableFromTheControlPanelReplacesTheOne) {
  Bytes block(zelv::kDriverConfigBlockSize);
  zelv::CfgSmsEntry e;
  e.protocol = 3;
  std::strcpy(e.prefix, "0160");
  std::strcpy(e.centre, "4795");
  e.Encode({block.data() + zelv::CfgSmsEntry::OffsetOf(0), zelv::CfgSmsEntry::kSize});
  {
    emu::ContextScope scope(&rig_.machine);
    zelvcom::ReplaceSmscTable(block.data());
    // The block replaces the fixture's three entries, and its zero-filled remainder adds none.
    EXPECT_EQ(zelvcom::Globals().SmscCount, 1u);
  }
  Submit("00010004811006000005E8329BFD06");
  std::uint32_t plci = 0;
  // 0160 also begins with the old "01" entry, so 4790 here would mean that the former table was
  // still in use.
  EXPECT_EQ(Dialled(&plci), "4795");
  EXPECT_EQ(Port().SmsKind, zelvcom::SMS_UCP);
}

}  // namespace
