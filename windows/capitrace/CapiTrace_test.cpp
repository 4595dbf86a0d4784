/*
 * Builds CAPI messages, runs them through the trace formatter and compares the result with
 * expected text. Build encodes a message and trims it to its true size; Decode and Summary turn it
 * into text, while L, Head and Value spell the expected lines with the same default prefix and
 * line end that Decode uses. A table of complete decodes feeds one parameterised test. The later
 * tests cover the summary line, short or inconsistent lengths, small text buffers, log pieces,
 * dumps and name tables. Debug lines are caught by a Sink that records level and text in order.
 */
#include "windows/capitrace/CapiTrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "windows/capitrace/CapiMessage.h"

namespace capitrace {
namespace {

using Bytes = std::vector<std::uint8_t>;
using capi::MessageWriter;

// Encodes one message. The command word carries the command in its low octet and the subcommand in
// its high octet. The callback must write the parameters in wire order, because the encoded
// parameters carry no names and the decoder knows them by position.
Bytes Build(std::uint16_t applId, std::uint16_t command, std::uint16_t messageNumber,
            const std::function<void(MessageWriter&)>& params) {
  // Scratch room above the largest message built here: 8 header octets, 4 and 2 fixed octets, a
  // 3-octet length and 1,000 data octets make 1,017.
  Bytes buf(4200);
  MessageWriter w(buf.data(), buf.size());
  w.Begin(applId, command, messageNumber);
  params(w);
  // A zero result counts as a failed build. EXPECT records it without leaving the helper, so the
  // caller then works on an empty message.
  std::size_t n = w.Finish();
  EXPECT_NE(n, 0u);
  // The vector's size is later passed as the octets available, so it has to shrink from the
  // scratch size to the encoded length. Otherwise a test for a message that ends early would offer
  // the decoder 4,200 octets.
  buf.resize(n);
  return buf;
}

// Returns the decode as a string. The defaults for prefix and suffix are the ones L adds, so a
// caller that changes them can't compare with L, Head or Value. The size must be at least 1, since
// the result is read as a terminated string.
std::string Decode(const Bytes& m, std::size_t size = 8192, const char* prefix = "> ", const char* suffix = "\n") {
  std::vector<char> buf(size);
  std::size_t n = CapiDecodeMsg(m.data(), m.size(), buf.data(), buf.size(), prefix, suffix);
  // Ties the returned count to the text: it excludes the NUL, and no NUL may stand inside the
  // counted characters.
  EXPECT_EQ(n, std::strlen(buf.data()));
  return buf.data();
}

// One decode line.
std::string L(const std::string& text) { return "> " + text + "\n"; }
// The two lines that open a decode with a complete header. Length and names are given by hand, not
// taken from the message or from CapiCmdName, so a wrong length or table row shows as a mismatch.
std::string Head(int applId, int length, int number, const char* command, int commandByte, const char* sub,
                 int subByte) {
  char a[128], b[128];
  // The length includes the 8 header octets: a CONNECT_CONF with a 4-octet PLCI and a 2-octet Info
  // gives 8 + 4 + 2 = 14.
  std::snprintf(a, sizeof a, "Appl-ID: %d ; MsgLen: %d ; MsgNo: %d", applId, length, number);
  // Command and subcommand are in upper-case hex without leading zeros, such as $2 and $FF,
  // whereas parameter values such as $300b are in lower case.
  std::snprintf(b, sizeof b, "CAPI Command: %s ($%X) ; Subcommand: %s ($%X)", command, commandByte, sub, subByte);
  return L(a) + L(b);
}
// A Value line of up to 16 bytes given as hex pairs "03 01", with its text column.
std::string Value(const std::string& pairs, const std::string& text, int offset = 0) {
  // n pairs with single blanks between them take 3n - 1 characters, so "03 01 08 07" with 11
  // characters gives 12 / 3 = 4. More than 16 pairs are not allowed: the unsigned 16 - count below
  // would wrap.
  const std::size_t count = (pairs.size() + 1) / 3;
  char at[8];
  std::snprintf(at, sizeof at, "$%03x: ", offset);
  // A dump position is "xx ", so one blank completes the last pair and each missing position adds
  // three. Four pairs give 11 + 1 + 36 = 48 characters, the same width as a full line, and the
  // text column follows after three more blanks.
  return L("\t\tValue: " + std::string(at) + pairs + " " + std::string((16 - count) * 3, ' ') + "   " + text);
}

// Records what goes through a DebugSink. The text is copied into a string at once, because
// WritePieces cuts its buffer in place and restores it, so a kept pointer would later show
// different text.
struct Sink {
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  DebugSink Get() {
    // A lambda without captures converts to the plain function pointer that DebugSink needs; the
    // object travels through context instead. The DebugSink therefore points to this Sink, which
    // must stay alive and in place while it is used.
    return DebugSink{[](void* c, std::uint32_t level, const char* text) {
                       static_cast<Sink*>(c)->lines.emplace_back(level, text);
                     },
                     this};
  }
};

// Runs the summary with the whole message as available octets and checks that it comes out as
// exactly one line at the level passed in.
std::string Summary(const Bytes& m, const char* prefix = "") {
  Sink sink;
  CapiTraceMsgLine(0x1000, sink.Get(), m.data(), m.size(), prefix);
  EXPECT_EQ(sink.lines.size(), 1u);
  // at() throws when no line was written, so the test fails cleanly instead of reading an element
  // that isn't there.
  EXPECT_EQ(sink.lines.at(0).first, 0x1000u);
  return sink.lines.at(0).second;
}

// Contents without a length octet; the encoder puts the length in front, and the decode shows Len
// (4) followed by these octets.
const Bytes kB2Config = {0x03, 0x01, 0x08, 0x07};

// ---- golden decodes of real messages, built with the encoder ----

struct Golden {
  // Also becomes part of the gtest test name, so it must be unique in the table and consist of
  // letters, digits and underscores.
  const char* name;
  Bytes message;
  std::string text;
};

// Gathers the complete decodes, compared character for character, including the varying number of
// blanks after labels such as "PLCI:". It runs while gtest creates the parameter list, outside a
// test body.
std::vector<Golden> GoldenCases() {
  using namespace capi;
  std::vector<Golden> cases;
  cases.push_back({"ConnectReq",
                   Build(1, kConnectReq, 100,
                         [](MessageWriter& w) {
                           // Controller and CIP value come first as fixed fields; from here on
                           // structures follow, and an absent one still needs its length octet of
                           // zero to keep the later ones in position.
                           w.U32(1).U16(kCipTelephony);
                           w.CalledNumber(0x80, "4930123").CallingNumber(0x01, 0x80, "0891234");
                           // The empty called subaddress yields just its heading. The calling one
                           // shows the two leading octets on lines of their own, and its Length
                           // counts just the remaining 2 characters.
                           w.EmptyStruct().Subaddress(0x80, 0x50, "12");
                           w.BProtocol(kB1Hdlc, kB2X75, kB3Transparent, {}, kB2Config);
                           w.Struct(Bytes{0x88, 0x90}).EmptyStruct().Struct(Bytes{0x91, 0x81});
                           // The length is unknown until the contents are written, so CloseStruct
                           // needs the value returned here. The contents are 02 00 00 for the
                           // first inner structure and 00 for each of the three empty ones, which
                           // gives Len (6).
                           std::size_t info = w.OpenStruct();
                           w.Struct(Bytes{0, 0}).EmptyStruct().EmptyStruct().EmptyStruct();
                           w.CloseStruct(info);
                         }),
                   Head(1, 68, 100, "CONNECT", 2, "REQ", 0x80) + L("\tController:  $1") +
                       L("\tCIP-Value:   Telephony ($10)") + L("\tCalled Party Number:") + L("\t\tType: $80") +
                       L("\t\tNumber: 4930123 (Length: 7)") + L("\tCalling Party Number:") + L("\t\tType: $1") +
                       L("\t\tPresentation: $80") + L("\t\tNumber: 0891234 (Length: 7)") +
                       L("\tCalled Party Subaddress:") + L("\tCalling Party Subaddress:") + L("\t\tType: $80") +
                       L("\t\tNSAP: $50") + L("\t\tSubaddress Number: 12 (Length: 2)") + L("\tB Protocol:") +
                       L("\t\tB1: 0 -> 64 kbit/s with HDLC framing (default)") +
                       L("\t\tB2: 0 -> ISO 7776 (X.75 SLP) (default)") + L("\t\tB3: 0 -> Transparent (default)") +
                       L("\t\tB1 Configuration: Len (0) ") + L("\t\tB2 Configuration: Len (4) ") +
                       Value("03 01 08 07", "....") + L("\t\tB3 Configuration: Len (0) ") +
                       L("\tBearer capability (BC): Len (2) ") + Value("88 90", "..") + L("\tLLC: Len (0) ") +
                       L("\tHLC: Len (2) ") + Value("91 81", "..") + L("\tAdditional Info: Len (6) ") +
                       Value("02 00 00 00 00 00", "......")});
  cases.push_back({"ConnectConf", Build(1, kConnectConf, 100, [](MessageWriter& w) { w.U32(0x101).U16(kInfoNoPlci); }),
                   Head(1, 14, 100, "CONNECT", 2, "CONF", 0x81) + L("\tPLCI: $101") +
                       L("\tInfo: No PLCI available ($2003)")});
  cases.push_back({"ConnectInd",
                   Build(2, kConnectInd, 5,
                         [](MessageWriter& w) {
                           // A number without digits isn't an empty structure: its two leading
                           // octets are present, so the decode prints Type, Presentation and a
                           // Number line with nothing before "(Length: 0)".
                           w.U32(0x201).U16(kCipFaxG3).CalledNumber(0x81, "55").CallingNumber(0x21, 0x83, "");
                           w.EmptyStruct().EmptyStruct().Struct(Bytes{0x90, 0x90, 0xA3}).EmptyStruct().EmptyStruct();
                           w.EmptyStruct();
                         }),
                   Head(2, 30, 5, "CONNECT", 2, "IND", 0x82) + L("\tPLCI:  $201") +
                       L("\tCIP-Value:   Fax group 2/3 ($11)") + L("\tCalled Party Number:") + L("\t\tType: $81") +
                       L("\t\tNumber: 55 (Length: 2)") + L("\tCalling Party Number:") + L("\t\tType: $21") +
                       L("\t\tPresentation: $83") + L("\t\tNumber:  (Length: 0)") + L("\tCalled Party Subaddress:") +
                       L("\tCalling Party Subaddress:") + L("\tBearer capability (BC): Len (3) ") +
                       Value("90 90 a3", "...") + L("\tLLC: Len (0) ") + L("\tHLC: Len (0) ") +
                       L("\tAdditional Info: Len (0) ")});
  cases.push_back(
      {"ConnectResp",
       Build(2, kConnectResp, 5,
             [](MessageWriter& w) {
               // The B3 word carries two values. Its low byte 0x85 is shown as 133 and selects the
               // name, while the reference 3 is printed separately as $03.
               w.U32(0x201).U16(kRejectUserBusy).BProtocol(kB1Transparent, kB2Transparent, B3WithMlpReference(kB3X75Mlp, 3));
               w.CallingNumber(0, 0x80, "123").EmptyStruct().EmptyStruct().EmptyStruct();
             }),
       Head(2, 34, 5, "CONNECT", 2, "RESP", 0x83) + L("\tPLCI: $201") + L("\tReject: Reject call, user busy ($3)") +
           L("\tB Protocol:") + L("\t\tB1: 1 -> 64 kbit/s bit-transparent operation with byte framing from the network") +
           L("\t\tB2: 1 -> Transparent") + L("\t\tB3: 133 -> ZELVANOUR X.75 MLP  (MLP Reference=$03)") +
           L("\t\tB1 Configuration: Len (0) ") + L("\t\tB2 Configuration: Len (0) ") +
           L("\t\tB3 Configuration: Len (0) ") + L("\tConnected Number:") + L("\t\tType: $0") +
           L("\t\tPresentation: $80") + L("\t\tNumber: 123 (Length: 3)") + L("\tConnected Subaddress:") +
           L("\tLLC: Len (0) ") + L("\tAdditional Info: Len (0) ")});
  // Value 9 has no row in the reject table and gets the undefined text, with the number kept. The
  // message then stops after an empty B protocol: the decode names the next parameter it expected
  // and ends there.
  cases.push_back({"ConnectRespUndefinedReject",
                   Build(2, kConnectResp, 5, [](MessageWriter& w) { w.U32(0x201).U16(9).EmptyStruct(); }),
                   Head(2, 15, 5, "CONNECT", 2, "RESP", 0x83) + L("\tPLCI: $201") +
                       L("\tReject: Undefined Parameter !!! ($9)") + L("\tB Protocol:") +
                       L("\t!!! Message ends before Connected Number")});
  cases.push_back({"ConnectActiveInd",
                   Build(2, kConnectActiveInd, 6,
                         [](MessageWriter& w) { w.U32(0x201).CallingNumber(0, 0x80, "77").EmptyStruct().EmptyStruct(); }),
                   Head(2, 19, 6, "CONNECT_ACTIVE", 3, "IND", 0x82) + L("\tPLCI: $201") + L("\tConnected Number:") +
                       L("\t\tType: $0") + L("\t\tPresentation: $80") + L("\t\tNumber: 77 (Length: 2)") +
                       L("\tConnected Subaddress:") + L("\tLLC: Len (0) ")});
  cases.push_back({"AlertReq", Build(1, kAlertReq, 3, [](MessageWriter& w) { w.U32(0x101).EmptyStruct(); }),
                   Head(1, 13, 3, "ALERT", 1, "REQ", 0x80) + L("\tPLCI:  $101") + L("\tAdditional Info: Len (0) ")});
  // An Info of zero has no common text: it depends on the command. Compare the zero values here,
  // in LISTEN_CONF, INFO_CONF, DATA_B3_CONF and RESET_B3_CONF.
  cases.push_back({"AlertConfOk", Build(1, kAlertConf, 3, [](MessageWriter& w) { w.U32(0x101).U16(0); }),
                   Head(1, 14, 3, "ALERT", 1, "CONF", 0x81) + L("\tPLCI:  $101") + L("\tInfo: Alert initiated ($0)")});
  // 0x3484 gets the general text for a cleared call, whereas values such as 0x3490 have a text of
  // their own.
  cases.push_back({"DisconnectInd", Build(1, kDisconnectInd, 9, [](MessageWriter& w) { w.U32(0x101).U16(0x3484); }),
                   Head(1, 14, 9, "DISCONNECT", 4, "IND", 0x82) + L("\tPLCI: $101") +
                       L("\tReason: Call cleared, cause ($3484)")});
  // In a DISCONNECT_IND zero means that no cause is available; the same zero as Reason_B3 in a
  // DISCONNECT_B3_IND has a different text.
  cases.push_back({"DisconnectIndNoCause", Build(1, kDisconnectInd, 9, [](MessageWriter& w) { w.U32(0x101).U16(0); }),
                   Head(1, 14, 9, "DISCONNECT", 4, "IND", 0x82) + L("\tPLCI: $101") +
                       L("\tReason: No cause available ($0)")});
  cases.push_back({"DisconnectConfUndefined",
                   Build(1, kDisconnectConf, 9, [](MessageWriter& w) { w.U32(0x101).U16(0x4444); }),
                   Head(1, 14, 9, "DISCONNECT", 4, "CONF", 0x81) + L("\tPLCI: $101") +
                       L("\tInfo: Undefined Parameter !!! ($4444)")});
  cases.push_back({"ListenReq",
                   Build(3, kListenReq, 1,
                         [](MessageWriter& w) {
                           // Bits 0, 2, 11, 12 and 13 add up to $3805. Bits 11 and 13 have no
                           // text: they show in the mask value but get no line.
                           w.U32(1).U32(kInfoMaskCause | kInfoMaskDisplay | (1u << 11) | kInfoMaskSendingComplete |
                                        (1u << 13));
                           // Bits 1, 4, 12, 17, 28 and 30 add up to $50021012. Bits 12 and 30 are
                           // set to show that a bit without a text is passed over without a mark.
                           w.U32(CipMaskBit(kCipSpeech) | CipMaskBit(kCipAudio3k1) | (1u << 12) |
                                 CipMaskBit(kCipFaxG3) | CipMaskBit(kCipVideoTelephonySecond) | (1u << 30));
                           // The two empty structures count towards the length, 8 + 4 * 4 + 2 =
                           // 26, but the expected decode has no line for them.
                           w.U32(0).EmptyStruct().EmptyStruct();
                         }),
                   Head(3, 26, 1, "LISTEN", 5, "REQ", 0x80) + L("\tController: 1") + L("\tInfo Mask = $3805") +
                       L("\t\tBit 0: Cause") + L("\t\tBit 2: Display") + L("\t\tBit 12: Sending Complete") +
                       L("\tCIP Mask = $50021012") + L("\t\tBit  1: Speech") + L("\t\tBit  4: 3.1 kHz audio") +
                       L("\t\tBit 17: Fax group 2/3") + L("\t\tBit 28: Video Telephony F.721, second connection") +
                       L("\tCIP Mask 2= $0")});
  cases.push_back({"ListenConf", Build(3, kListenConf, 1, [](MessageWriter& w) { w.U32(1).U16(0); }),
                   Head(3, 14, 1, "LISTEN", 5, "CONF", 0x81) + L("\tController: 1") +
                       L("\tInfo: Listen is active ($0)")});
  cases.push_back({"InfoReq",
                   Build(1, kInfoReq, 4, [](MessageWriter& w) { w.U32(0x101).CalledNumber(0x80, "9").EmptyStruct(); }),
                   Head(1, 16, 4, "INFO", 8, "REQ", 0x80) + L("\tController/PLCI: $101") +
                       L("\tCalled Party Number:") + L("\t\tType: $80") + L("\t\tNumber: 9 (Length: 1)") +
                       L("\tAdditional Info: Len (0) ")});
  cases.push_back({"InfoConf", Build(1, kInfoConf, 4, [](MessageWriter& w) { w.U32(0x101).U16(0); }),
                   Head(1, 14, 4, "INFO", 8, "CONF", 0x81) + L("\tPLCI: $101") +
                       L("\tInfo: Transmission of information initiated ($0)")});
  // The information number takes three forms, told apart in this and the next cases: a plain
  // element number such as $28, a charge value such as $4000, and a message type with bit 15 set
  // such as $8007.
  cases.push_back({"InfoIndElement",
                   Build(1, kInfoInd, 0, [](MessageWriter& w) { w.U32(0x101).U16(0x0028).Struct("Hi!"); }),
                   Head(1, 18, 0, "INFO", 8, "IND", 0x82) + L("\tController/PLCI: $101") +
                       L("\tInfo number: Info element $28 ($28)") + L("\tInfo Element: Len (3) ") +
                       Value("48 69 21", "Hi!")});
  cases.push_back({"InfoIndCharge", Build(1, kInfoInd, 0, [](MessageWriter& w) { w.U32(0x101).U16(0x4000).EmptyStruct(); }),
                   Head(1, 15, 0, "INFO", 8, "IND", 0x82) + L("\tController/PLCI: $101") +
                       L("\tInfo number: Total charge in charge units ($4000)") + L("\tInfo Element: Len (0) ")});
  cases.push_back({"InfoIndMessage", Build(1, kInfoInd, 0, [](MessageWriter& w) { w.U32(0x101).U16(0x8007).EmptyStruct(); }),
                   Head(1, 15, 0, "INFO", 8, "IND", 0x82) + L("\tController/PLCI: $101") +
                       L("\tInfo number: Message: CONNECT ($8007)") + L("\tInfo Element: Len (0) ")});
  // Bit 15 alone isn't enough for a message name: type 5 has no text here, so the undefined text
  // appears with the full number.
  cases.push_back({"InfoIndOtherMessage",
                   Build(1, kInfoInd, 0, [](MessageWriter& w) { w.U32(0x101).U16(0x8005).EmptyStruct(); }),
                   Head(1, 15, 0, "INFO", 8, "IND", 0x82) + L("\tController/PLCI: $101") +
                       L("\tInfo number: Undefined Parameter !!! ($8005)") + L("\tInfo Element: Len (0) ")});
  // Unknown protocol numbers are named illegal, yet the walk goes on to the configurations. The B
  // protocol takes 23 - 8 - 4 = 11 octets: a length octet, three words, three empty configurations
  // and one more octet that gets no line.
  cases.push_back({"SelectBProtocolReq",
                   Build(1, kSelectBProtocolReq, 8,
                         [](MessageWriter& w) { w.U32(0x101).BProtocol(11, 99, 0x86); }),
                   Head(1, 23, 8, "SELECT_B_PROTOCOL", 0x41, "REQ", 0x80) + L("\tPLCI: $101") + L("\tB Protocol:") +
                       L("\t\tB1: 11 -> Illegal B1 Protocol") + L("\t\tB2: 99 -> Illegal B2 Protocol") +
                       L("\t\tB3: 134 -> Illegal B3 Protocol") + L("\t\tB1 Configuration: Len (0) ") +
                       L("\t\tB2 Configuration: Len (0) ") + L("\t\tB3 Configuration: Len (0) ")});
  cases.push_back({"FacilityReqIllegalSelector",
                   Build(1, kFacilityReq, 2, [](MessageWriter& w) { w.U32(0x10101).U16(7).EmptyStruct(); }),
                   Head(1, 15, 2, "FACILITY", 0x80, "REQ", 0x80) + L("\tController/PLCI/NCCI: $10101") +
                       L("\tFacility Selector: Illegal Facility Selector ($7)") +
                       L("\tFacility Request Parameter: Len (0) ")});
  // The confirmation has Info ahead of the selector, unlike the request and the indication, so a
  // decoder that shared their order would swap the two values.
  cases.push_back({"FacilityConf",
                   Build(1, kFacilityConf, 2,
                         [](MessageWriter& w) { w.U32(0x101).U16(kInfoFacilityNotSupported).U16(kFacilityDtmf).Struct(Bytes{0, 0}); }),
                   Head(1, 19, 2, "FACILITY", 0x80, "CONF", 0x81) + L("\tController/PLCI/NCCI: $101") +
                       L("\tInfo: Facility not supported ($300b)") + L("\tFacility Selector: DTMF ($1)") +
                       L("\tFacility Confirmation Parameter: Len (2) ") + Value("00 00", "..")});
  cases.push_back({"FacilityInd",
                   Build(1, kFacilityInd, 2, [](MessageWriter& w) { w.U32(0x101).U16(kFacilitySupplementary).Struct("x"); }),
                   Head(1, 16, 2, "FACILITY", 0x80, "IND", 0x82) + L("\tController/PLCI/NCCI: $101") +
                       L("\tFacility Selector: Supplementary Services ($3)") +
                       L("\tFacility Indication Parameter: Len (1) ") + Value("78", "x")});
  cases.push_back({"ConnectB3Resp",
                   Build(1, kConnectB3Resp, 11, [](MessageWriter& w) { w.U32(0x10101).U16(5).EmptyStruct(); }),
                   Head(1, 15, 11, "CONNECT_B3", 0x82, "RESP", 0x83) + L("\tNCCI: $10101") +
                       L("\tReject: Reject call, normal call clearing ($5)") + L("\tNCPI: Len (0) ")});
  cases.push_back({"ConnectB3ActiveInd",
                   Build(1, kConnectB3ActiveInd, 12, [](MessageWriter& w) { w.U32(0x10101).EmptyStruct(); }),
                   Head(1, 13, 12, "CONNECT_B3_ACTIVE", 0x83, "IND", 0x82) + L("\tNCCI: $10101") +
                       L("\tNCPI: Len (0) ")});
  // This response carries nothing but the NCCI, so its 12 octets are complete and no mark about a
  // missing parameter may appear.
  cases.push_back({"ConnectB3T90ActiveResp",
                   Build(1, kConnectB3T90ActiveResp, 12, [](MessageWriter& w) { w.U32(0x10101); }),
                   Head(1, 12, 12, "CONNECT_B3_T90_ACTIVE", 0x88, "RESP", 0x83) + L("\tNCCI: $10101")});
  cases.push_back({"DisconnectB3Ind",
                   Build(1, kDisconnectB3Ind, 13,
                         [](MessageWriter& w) { w.U32(0x10101).U16(kReasonFaxTraining).Struct(Bytes{1, 2}); }),
                   Head(1, 17, 13, "DISCONNECT_B3", 0x84, "IND", 0x82) + L("\tNCCI: $10101") +
                       L("\tReason_B3: Connection not successful (training error) ($3312)") + L("\tNCPI: Len (2) ") +
                       Value("01 02", "..")});
  cases.push_back({"DisconnectB3IndZero",
                   Build(1, kDisconnectB3Ind, 13, [](MessageWriter& w) { w.U32(0x10101).U16(0).EmptyStruct(); }),
                   Head(1, 15, 13, "DISCONNECT_B3", 0x84, "IND", 0x82) + L("\tNCCI: $10101") +
                       L("\tReason_B3: Clearing in accordance with protocol ($0)") + L("\tNCPI: Len (0) ")});
  cases.push_back({"DataB3Req64",
                   Build(1, kDataB3Req, 14,
                         [](MessageWriter& w) {
                           // Bits 0, 4 and 15 give $8011. In a request bit 4 is named UI frame,
                           // and bit 15 gets no line because that text belongs to the indication.
                           w.U32(0x10101).U32(0).U16(1500).U16(0x2A).U16(kFlagQualifier | kFlagUiFrame | kFlagFramingError);
                           // The 64-bit pointer adds 8 octets, from 22 to 30. The decode shows
                           // just the 32-bit pointer field, here $0, and has no line for the wide
                           // one.
                           w.U64(0x00007F0012345678ull);
                         }),
                   Head(1, 30, 14, "DATA_B3", 0x86, "REQ", 0x80) + L("\tNCCI: $10101") + L("\tData Pointer: $0") +
                       L("\tData Length: 1500") + L("\tData Handle: $2a") + L("\tFlags: $8011") +
                       L("\t\tBit 0: Qualifier Bit") + L("\t\tBit 4: UI frame")});
  cases.push_back({"DataB3IndFlags",
                   Build(1, kDataB3Ind, 15,
                         [](MessageWriter& w) {
                           // Bits 1, 4 and 15 give $8012. The same bit 4 that a request calls UI
                           // frame is named Break here, and bit 15 has its line.
                           w.U32(0x10101).U32(0x5000).U16(3).U16(7).U16(kFlagMoreData | kFlagBreak | kFlagFramingError);
                         }),
                   Head(1, 22, 15, "DATA_B3", 0x86, "IND", 0x82) + L("\tNCCI: $10101") + L("\tData Pointer: $5000") +
                       L("\tData Length: 3") + L("\tData Handle: $7") + L("\tFlags: $8012") +
                       L("\t\tBit 1: More-Data Bit") + L("\t\tBit 4: Break (B2 protocols 9,10 and 11)") +
                       L("\t\tBit 15: Framing error Bit: Data may be invalid (B2 protocols 6,9 and 11)")});
  cases.push_back({"DataB3Conf", Build(1, kDataB3Conf, 14, [](MessageWriter& w) { w.U32(0x10101).U16(0x2A).U16(0); }),
                   Head(1, 16, 14, "DATA_B3", 0x86, "CONF", 0x81) + L("\tNCCI: $10101") + L("\tData Handle: $2a") +
                       L("\tInfo: Data transmission initiated ($0)")});
  cases.push_back({"DataB3Resp", Build(1, kDataB3Resp, 15, [](MessageWriter& w) { w.U32(0x10101).U16(7); }),
                   Head(1, 14, 15, "DATA_B3", 0x86, "RESP", 0x83) + L("\tNCCI: $10101") + L("\tData Handle: $7")});
  cases.push_back({"ResetB3Conf", Build(1, kResetB3Conf, 16, [](MessageWriter& w) { w.U32(0x10101).U16(0); }),
                   Head(1, 14, 16, "RESET_B3", 0x87, "CONF", 0x81) + L("\tNCCI: $10101") +
                       L("\tInfo: Reset inititiated ($0)")});
  cases.push_back({"ResetB3Ind", Build(1, kResetB3Ind, 16, [](MessageWriter& w) { w.U32(0x10101).EmptyStruct(); }),
                   Head(1, 13, 16, "RESET_B3", 0x87, "IND", 0x82) + L("\tNCCI: $10101") + L("\tNCPI: Len (0) ")});
  cases.push_back({"ManufacturerInd",
                   Build(3, kManufacturerInd, 0,
                         [](MessageWriter& w) {
                           w.U32(1).U32(0x5A454C56);
                           std::size_t data = w.OpenStruct();
                           // Octets 80, 01 01 01 00, 02 00 and 01 00 make Len (9). The dump shows
                           // them in wire order, low octet first.
                           w.U8(0x80).U32(0x10101).U16(2).U16(1);
                           w.CloseStruct(data);
                         }),
                   Head(3, 26, 0, "MANUFACTURER", 0xFF, "IND", 0x82) + L("\tController: 1") +
                       L("\tManu ID: $5a454c56") + L("\tData: Len (9) ") + Value("80 01 01 01 00 02 00 01 00", ".........")});
  // Data is optional in this message: ending after the manufacturer ID is accepted without a mark,
  // unlike the short CONNECT_RESP above.
  cases.push_back({"ManufacturerReqNoData", Build(3, kManufacturerReq, 0, [](MessageWriter& w) { w.U32(2).U32(7); }),
                   Head(3, 16, 0, "MANUFACTURER", 0xFF, "REQ", 0x80) + L("\tController: 2") + L("\tManu ID: $7")});
  // With an unknown command the meaning of the parameters is unknown too, so the decode ends after
  // the two header lines. The next two cases expect the same for an unknown subcommand and for a
  // known pair that has no parameter list.
  cases.push_back({"UnknownCommand", Build(1, CommandWord(0x42, kReq), 1, [](MessageWriter& w) { w.U32(0x101); }),
                   Head(1, 12, 1, "UNKNOWN", 0x42, "REQ", 0x80)});
  cases.push_back({"UnknownSubcommand", Build(1, CommandWord(kConnect, 0x84), 1, [](MessageWriter& w) { w.U32(0x101); }),
                   Head(1, 12, 1, "CONNECT", 2, "UNKNOWN", 0x84)});
  cases.push_back({"SubcommandWithoutParameters", Build(1, kAlert | (kInd << 8), 1, [](MessageWriter& w) { w.U32(0x101); }),
                   Head(1, 12, 1, "ALERT", 1, "IND", 0x82)});
  return cases;
}

// gtest finds this through the argument's namespace, so it must stay beside Golden. Failure
// reports then show the case name instead of the raw bytes of the object.
void PrintTo(const Golden& golden, std::ostream* os) { *os << golden.name; }

class GoldenDecode : public testing::TestWithParam<Golden> {};

TEST_P(GoldenDecode, MatchesTheText) { EXPECT_EQ(Decode(GetParam().message), GetParam().text); }

// The generator names each test after its case, so one message can be selected with a filter such
// as Messages/GoldenDecode.MatchesTheText/AlertReq.
INSTANTIATE_TEST_SUITE_P(Messages, GoldenDecode, testing::ValuesIn(GoldenCases()),
                         [](const testing::TestParamInfo<Golden>& info) { return std::string(info.param.name); });

// ---- one-line summary ----

TEST(CapiTraceMsgLine, FormsOfTheSummary) {
  using namespace capi;
  Bytes buf(64);
  DataB3Fields f;
  f.ncci = 0x10101;
  f.dataHandle = 0x2A;

  struct Case {
    const char* name;
    Bytes message;
    std::string line;
  };
  // Works on a copy of f, so one case can't change the next, and copies the encoded octets out of
  // buf before another call overwrites them.
  auto dataB3 = [&](std::uint8_t sub, std::uint16_t length, bool with64 = false) {
    DataB3Fields g = f;
    g.dataLength = length;
    g.has64 = with64;
    std::size_t n = WriteDataB3(buf.data(), buf.size(), 1, sub, 20, g);
    return Bytes(buf.begin(), buf.begin() + n);
  };
  // DATA_B3 requests and indications have the handle at offset 18, behind pointer and length;
  // confirmations and responses have it at offset 12, right behind the NCCI. DataLen appears just
  // in the first two, and not when it is zero. The label stays "PLCI:" even when the value is an
  // NCCI.
  const std::vector<Case> cases = {
      {"connect", Build(2, kConnectConf, 9, [](MessageWriter& w) { w.U32(0x201).U16(0); }),
       "X: Len: 14 ApplID: 2 Cmd: CONNECT Sub: CONF PLCI:$201 MNo: 9"},
      {"data ind", dataB3(kInd, 1500), "X: Len: 22 ApplID: 1 Cmd: DATA_B3 Sub: IND PLCI:$10101 MNo: 20 Handle:$2A DataLen:1500"},
      {"data ind empty", dataB3(kInd, 0), "X: Len: 22 ApplID: 1 Cmd: DATA_B3 Sub: IND PLCI:$10101 MNo: 20 Handle:$2A"},
      {"data req 64", dataB3(kReq, 4, true), "X: Len: 30 ApplID: 1 Cmd: DATA_B3 Sub: REQ PLCI:$10101 MNo: 20 Handle:$2A DataLen:4"},
      {"data conf", Build(1, kDataB3Conf, 21, [](MessageWriter& w) { w.U32(0x10101).U16(0xBEEF).U16(0); }),
       "X: Len: 16 ApplID: 1 Cmd: DATA_B3 Sub: CONF PLCI:$10101 MNo: 21 Handle:$BEEF"},
      {"data resp", Build(1, kDataB3Resp, 22, [](MessageWriter& w) { w.U32(0x10101).U16(0xBEEF); }),
       "X: Len: 14 ApplID: 1 Cmd: DATA_B3 Sub: RESP PLCI:$10101 MNo: 22 Handle:$BEEF"},
      // A subcommand outside the four has no known place for a handle.
      {"data odd sub", Build(1, CommandWord(kDataB3, 0x84), 23, [](MessageWriter& w) { w.U32(0x10101).U16(1).U16(2).U16(3).U16(4).U16(5); }),
       "X: Len: 22 ApplID: 1 Cmd: DATA_B3 Sub: UNKNOWN PLCI:$10101 MNo: 23"},
      {"unknown", Build(1, 0x0000, 1, [](MessageWriter& w) { w.U32(5); }),
       "X: Len: 12 ApplID: 1 Cmd: UNKNOWN Sub: UNKNOWN PLCI:$5 MNo: 1"},
      {"no plci", Bytes{10, 0, 1, 0, 2, 0x80, 1, 0, 1, 0}, "X: Len: 10 ApplID: 1 Cmd: CONNECT Sub: REQ MNo: 1 !!! Message too short"},
      {"data ind cut", Bytes{18, 0, 1, 0, 0x86, 0x82, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 5, 0},
       "X: Len: 18 ApplID: 1 Cmd: DATA_B3 Sub: IND PLCI:$10101 MNo: 1 !!! Message too short"},
      {"no header", Bytes{20, 0, 1}, "X: !!! Message too short: 3 octets"},
  };
  for (const Case& c : cases) EXPECT_EQ(Summary(c.message, "X: "), c.line) << c.name;
}

TEST(CapiTraceMsgLine, TotalLengthBeyondTheBufferReadsOnlyTheBuffer) {
  // A DATA_B3_IND claiming 22 octets that the caller holds only 19 of.
  Bytes m = {22, 0, 1, 0, 0x86, 0x82, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 5, 0, 9};
  // The handle takes the octets at offsets 18 and 19. With 19 octets held, half of it is missing,
  // so the whole handle and length part gives way to the mark although the length field itself is
  // present.
  EXPECT_EQ(Summary(m), "Len: 22 ApplID: 1 Cmd: DATA_B3 Sub: IND PLCI:$10101 MNo: 1 !!! Message too short");
  // The twentieth octet completes the handle. The flags at offsets 20 and 21 are still missing,
  // but the summary doesn't need them and gives no mark.
  m.push_back(0);
  EXPECT_EQ(Summary(m), "Len: 22 ApplID: 1 Cmd: DATA_B3 Sub: IND PLCI:$10101 MNo: 1 Handle:$9 DataLen:5");
}

// ---- the full decode at the edges ----

TEST(CapiDecodeMsg, DataB3IndWithItsDataBehindTheMessage) {
  using namespace capi;
  Bytes buf(128);
  DataB3Fields f;
  f.ncci = 0x20101;
  f.dataHandle = 3;
  const std::string payload = "PPP frame data: 0123456789";
  // The data length is never set in f; the decode below expects 26, the payload's size, so the
  // writer fills it in. The message's own total length stays 22, with the payload behind it.
  std::size_t n = WriteDataB3WithData(buf.data(), buf.size(), 1, kInd, 40, f,
                                      {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  buf.resize(n);
  // The decode stops at the total length; the data is shown by HexDump.
  EXPECT_EQ(Decode(buf), Head(1, 22, 40, "DATA_B3", 0x86, "IND", 0x82) + L("\tNCCI: $20101") +
                             L("\tData Pointer: $0") + L("\tData Length: 26") + L("\tData Handle: $3") +
                             L("\tFlags: $0"));
  Sink sink;
  // The result refers to octets inside buf, so buf must not be resized or changed until the dump
  // is done.
  auto data = DataBehindMessage(buf.data(), buf.size());
  HexDump(0x2000, sink.Get(), data.data(), data.size(), 16, true);
  // 26 octets at 16 per line give one full line and one of 10. The short line is padded over 6
  // missing positions so that its text column lines up.
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].second,
            "$000: 50 50 50 20 66 72 61 6d 65 20 64 61 74 61 3a 20    PPP frame data: ");
  EXPECT_EQ(sink.lines[1].second,
            "$010: 30 31 32 33 34 35 36 37 38 39                      0123456789");
  EXPECT_EQ(sink.lines[1].first, 0x2000u);
}

TEST(CapiDecodeMsg, StructureOf17OctetsGivesTwoValueLines) {
  // 16 printable octets fill the first line exactly; 0x7F goes to a second line and must appear as
  // a dot in the text column.
  const Bytes ncpi = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 0x7F};
  Bytes m = Build(1, capi::kConnectB3Ind, 1, [&](MessageWriter& w) { w.U32(0x10101).Struct(ncpi); });
  // The expected text is written out in full, without L and Value, so it also checks the layout
  // those helpers assume.
  EXPECT_EQ(Decode(m, 8192, "", "\n"),
            "Appl-ID: 1 ; MsgLen: 30 ; MsgNo: 1\n"
            "CAPI Command: CONNECT_B3 ($82) ; Subcommand: IND ($82)\n"
            "\tNCCI: $10101\n"
            "\tNCPI: Len (17) \n"
            "\t\tValue: $000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50    ABCDEFGHIJKLMNOP\n"
            "\t\tValue: $010: 7f                                                 .\n");
}

TEST(CapiDecodeMsg, LongNumbersStayInTheirField) {
  const std::string digits(40, '7');
  // Two numbers that don't fit the plain case. The second literal is split after \0 because "\034"
  // would be read as a single octal escape, and the explicit size 5 keeps the NUL and the digits
  // behind it in the string.
  Bytes m = Build(1, capi::kConnectInd, 1, [&](MessageWriter& w) {
    w.U32(0x101).U16(1).CalledNumber(0x80, digits).CallingNumber(0, 0, std::string("12\0" "34", 5));
    for (int i = 0; i < 6; ++i) w.EmptyStruct();
  });
  std::string text = Decode(m);
  // The text is limited to the 21 characters of the field, but Length still reports the 40 present
  // in the message, so the reader can see that digits were dropped.
  EXPECT_NE(text.find(L("\t\tNumber: " + std::string(21, '7') + " (Length: 40)")), std::string::npos) << text;
  EXPECT_NE(text.find(L("\t\tNumber: 12 (Length: 5)")), std::string::npos) << "copy stops at a NUL";
  // The walk went on behind the long number.
  EXPECT_NE(text.find(L("\tCalled Party Subaddress:")), std::string::npos);
}

TEST(CapiDecodeMsg, BadLengthsAreDecodedAsFarAsSoundAndMarked) {
  using namespace capi;
  struct Case {
    const char* name;
    Bytes message;
    std::size_t available;  // 0: the whole message
    std::string tail;       // the decode after the two header lines
  };
  // 22 octets: 8 of header, 4 of PLCI, 2 of CIP value, then a length octet of 7 at offset 14, the
  // type and six digits. It ends there on purpose, and two of the cases below damage or shorten
  // it.
  const Bytes connectInd = Build(1, kConnectInd, 1, [](MessageWriter& w) {
    w.U32(0x101).U16(1).CalledNumber(0x80, "123456");
  });
  Bytes overrun = connectInd;
  // Only the length octet changes; the total length stays 22. Length then reads 39, the claimed 40
  // less the type octet, while just the 7 octets that are present are shown and counted.
  overrun[14] = 40;  // the called number now claims 40 octets
  Bytes shortCalling = Build(1, kConnectInd, 1, [](MessageWriter& w) {
    // The calling number holds one octet where two are needed ahead of the digits. The mark covers
    // just this structure; the walk continues behind it and reports the next missing parameter
    // separately.
    w.U32(0x101).U16(1).EmptyStruct().Struct(Bytes{0x01});
  });
  Bytes shortBProtocol = Build(1, kSelectBProtocolReq, 1, [](MessageWriter& w) {
    // Three octets hold the B1 word and half of B2. A half word isn't shown as a value but
    // reported as missing.
    w.U32(0x101).Struct(Bytes{1, 0, 1});
  });
  Bytes badConfig = Build(1, kSelectBProtocolReq, 1, [](MessageWriter& w) {
    // After the three words and an empty B1 configuration, the B2 configuration claims 9 octets
    // with 2 left inside the B protocol. The structure's own end is the limit.
    w.U32(0x101).Struct(Bytes{1, 0, 1, 0, 0, 0, 0, 9, 0xAB, 0});
  });
  // Limits come from three places: the octets held, the message's total length and the enclosing
  // structure; the smallest one counts. A length octet of 0xFF is an escape with the real length
  // in the next two octets, so FF 20 00 means 32, and FF 20 alone isn't a readable length.
  const std::vector<Case> cases = {
      {"fixed parameter missing", Build(1, kConnectConf, 1, [](MessageWriter& w) { w.U32(0x101); }), 0,
       L("\tPLCI: $101") + L("\t!!! Message ends before Info")},
      {"total length below the header", Bytes{4, 0, 1, 0, 2, 0x81, 1, 0, 1, 1, 0, 0, 0, 0}, 0,
       L("\t!!! Message ends before PLCI")},
      {"message longer than the buffer", connectInd, 17,
       L("\tPLCI:  $101") + L("\tCIP-Value:   Speech ($1)") + L("\tCalled Party Number:") + L("\t\tType: $80") +
           L("\t\tNumber: 1 (Length: 6)") + L("\t\t!!! Len (7) runs past the end: 2 octets present")},
      {"structure past the total length", overrun, 0,
       L("\tPLCI:  $101") + L("\tCIP-Value:   Speech ($1)") + L("\tCalled Party Number:") + L("\t\tType: $80") +
           L("\t\tNumber: 123456 (Length: 39)") + L("\t\t!!! Len (40) runs past the end: 7 octets present")},
      {"number without its second octet", shortCalling, 0,
       L("\tPLCI:  $101") + L("\tCIP-Value:   Speech ($1)") + L("\tCalled Party Number:") +
           L("\tCalling Party Number:") + L("\t\tType: $1") + L("\t\t!!! Structure too short: Presentation missing") +
           L("\t!!! Message ends before Called Party Subaddress")},
      {"B protocol shorter than its words", shortBProtocol, 0,
       L("\tPLCI: $101") + L("\tB Protocol:") + L("\t\tB1: 1 -> 64 kbit/s bit-transparent operation with byte framing from the network") +
           L("\t\t!!! Structure too short: B2 missing")},
      {"configuration past its B protocol", badConfig, 0,
       L("\tPLCI: $101") + L("\tB Protocol:") + L("\t\tB1: 1 -> 64 kbit/s bit-transparent operation with byte framing from the network") +
           L("\t\tB2: 1 -> Transparent") + L("\t\tB3: 0 -> Transparent (default)") + L("\t\tB1 Configuration: Len (0) ") +
           L("\t\tB2 Configuration: Len (9) ") + Value("ab 00", "..") +
           L("\t\t!!! Len (9) runs past the end: 2 octets present")},
      {"escape with nothing behind its length", Bytes{15, 0, 1, 0, 0x82, 0x82, 1, 0, 1, 1, 1, 0, 0xFF, 0x20, 0}, 0,
       L("\tNCCI: $10101") + L("\tNCPI: Len (32) ") + L("\t\t!!! Len (32) runs past the end: 0 octets present")},
      {"escape cut after 0xFF", Bytes{14, 0, 1, 0, 0x82, 0x82, 1, 0, 1, 1, 1, 0, 0xFF, 0x20}, 0,
       L("\tNCCI: $10101") + L("\t!!! Message ends before NCPI")},
  };
  for (const Case& c : cases) {
    const std::size_t available = c.available ? c.available : c.message.size();
    // A copy of exactly the available size puts the end of the heap block at the limit, so a
    // memory checker can see a read beyond it.
    Bytes exact(c.message.begin(), c.message.begin() + available);  // nothing readable beyond
    std::string text = Decode(exact);
    // Skips the two header lines, which these cases do not compare. Without the ASSERT below, a
    // missing second line end would make npos + 1 wrap to 0 and compare the whole text.
    std::size_t second = text.find('\n', text.find('\n') + 1);
    ASSERT_NE(second, std::string::npos) << c.name;
    EXPECT_EQ(text.substr(second + 1), c.tail) << c.name;
  }
  // Too few octets for a header give one line in place of the two header lines, so this case can't
  // go through the loop.
  EXPECT_EQ(Decode(Bytes{1, 2, 3}), L("!!! Message too short: 3 octets"));
}

TEST(CapiDecodeMsg, TextBufferBoundsTheDecode) {
  using namespace capi;
  // 200 octets give 13 value lines, enough text for the fixed sizes below to cut it in different
  // places. The check for more than 600 characters keeps 599 a true cut.
  Bytes ncpi(200, 0x41);
  Bytes m = Build(1, kConnectB3Ind, 1, [&](MessageWriter& w) { w.U32(0x10101).Struct(ncpi); });
  const std::string whole = Decode(m);
  const std::string mark = L("!!! Decode cut: text buffer full");
  ASSERT_GT(whole.size(), 600u);

  // The sizes surround the limits. whole.size() is one too small because the NUL needs a place, so
  // it must end in the mark, while whole.size() + 1 must hold the full decode. 1 and 20 are too
  // small even for the mark.
  for (std::size_t size : {std::size_t{1}, std::size_t{20}, std::size_t{100}, std::size_t{300}, std::size_t{599},
                           whole.size(), whole.size() + 1}) {
    // Guard octets behind the buffer catch any write past its size.
    std::vector<char> buf(size + 8, '#');
    // The decoder is told size, not the vector's real length, so the 8 guard octets behind it must
    // keep their '#'.
    std::size_t n = CapiDecodeMsg(m.data(), m.size(), buf.data(), size, "> ", "\n");
    for (std::size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << size;
    std::string text(buf.data());
    EXPECT_EQ(n, text.size());
    // Strictly less, because the NUL must fit into size as well.
    EXPECT_LT(text.size(), size);
    if (size > whole.size()) {
      EXPECT_EQ(text, whole);
    } else if (size > mark.size() + 1) {
      // Whole lines of the decode, then the mark as its last line.
      ASSERT_GE(text.size(), mark.size()) << size;
      EXPECT_EQ(text.substr(text.size() - mark.size()), mark) << size;
      // What stands ahead of the mark must be an unchanged beginning of the full decode: lines may
      // be dropped at the end, but not altered or skipped in between.
      EXPECT_EQ(whole.compare(0, text.size() - mark.size(), text, 0, text.size() - mark.size()), 0) << size;
    }
  }
}

TEST(CapiDecodeMsg, ZelvwanBufferHoldsALongFacilityDecode) {
  // 1,508 characters, a structure of 1,000 octets in the escape form.
  Bytes data(1000, 0x20);
  // 1,000 is too long for a single length octet, so the length takes three. The 63 value lines
  // need about 5,600 characters, far more than the 1,508 of the buffer, so the cut is certain.
  Bytes m = Build(1, capi::kFacilityInd, 1, [&](MessageWriter& w) { w.U32(1).U16(3).Struct(data); });
  char buf[1508];
  std::size_t n = CapiDecodeMsg(m.data(), m.size(), buf, sizeof buf, "NDIS: ", "\f");
  EXPECT_EQ(n, std::strlen(buf));
  std::string text(buf);
  // The heading with the full length must come through even though most of its value lines are
  // cut.
  EXPECT_NE(text.find("NDIS: \tFacility Indication Parameter: Len (1000) \f"), std::string::npos);
  const std::string mark = "NDIS: !!! Decode cut: text buffer full\f";
  ASSERT_GT(text.size(), mark.size());
  EXPECT_EQ(text.substr(text.size() - mark.size()), mark);
}

// ---- logging helpers ----

TEST(CapiDecodeMsg, EveryCipMaskBitWithATextGivesALine) {
  // With all bits of both masks set, the number of lines equals the number of bits that have a
  // text.
  Bytes m = Build(3, capi::kListenReq, 1, [](MessageWriter& w) { w.U32(1).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(0); });
  std::string text = Decode(m);
  std::size_t cipLines = 0, infoLines = 0;
  // Bit lines ahead of "CIP Mask =" belong to the Info mask and the later ones to the CIP mask.
  // Searching on from at + 1 finds the next line without matching the same one again.
  for (std::size_t at = text.find("\t\tBit "); at != std::string::npos; at = text.find("\t\tBit ", at + 1)) {
    (at < text.find("CIP Mask =") ? infoLines : cipLines)++;
  }
  EXPECT_EQ(cipLines, 23u);
  // Bits 0 to 10 and bit 12 make 12.
  EXPECT_EQ(infoLines, 12u) << "bit 11 and the bits above 12 give no line";
  // The text is searched in the whole decode, so this also requires that bit 11 of the CIP mask
  // has no line.
  EXPECT_EQ(text.find("Bit 11"), std::string::npos);
  EXPECT_NE(text.find(L("\t\tBit  9: Unrestricted digital information with tones/announce-ments")), std::string::npos);
}

TEST(CapiLogDecode, WritesEveryLineAsOnePieceOfPlainText) {
  Bytes m = Build(1, capi::kDisconnectInd, 9, [](MessageWriter& w) { w.U32(0x101).U16(0x3490); });
  Sink sink;
  char buf[1508];
  // The prefix contains format directives on purpose. If a piece were used as a format on its way
  // to the sink, they would be interpreted; here they must arrive unchanged.
  CapiLogDecode(0x8000, sink.Get(), m.data(), m.size(), "%s%n: ", buf, sizeof buf);
  // Two header lines, PLCI and Reason. The text ends with a form feed, and the empty piece behind
  // it must not produce a fifth line.
  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_EQ(sink.lines[0].second, "%s%n: Appl-ID: 1 ; MsgLen: 14 ; MsgNo: 9");
  EXPECT_EQ(sink.lines[3].second, "%s%n: \tReason: Normal call clearing ($3490)");
  for (const auto& line : sink.lines) EXPECT_EQ(line.first, 0x8000u);

  // Must be a writable array, since WritePieces cuts it in place. The two adjacent form feeds make
  // an empty piece in the middle, which is written, unlike an empty piece at the end.
  char text[] = "a\fb\f\fc";
  sink.lines.clear();
  WritePieces(1, sink.Get(), text, '\f');
  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_EQ(sink.lines[2].second, "");
  EXPECT_EQ(sink.lines[3].second, "c");
  EXPECT_STREQ(text, "a\fb\f\fc") << "the text is restored";
  sink.lines.clear();
  // With NUL as the separator nothing inside the text matches, so it goes out as one piece with
  // its form feeds still in it.
  WritePieces(1, sink.Get(), text, '\0');
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].second, text);
}

TEST(HexDump, LayoutAndLimits) {
  // Values around the printable range: 0x7E is the last one shown as itself, while 0x00, 0x7F and
  // 0xFF become dots.
  const Bytes data = {0x00, 0x41, 0x7E, 0x7F, 0xFF};
  Sink sink;
  HexDump(0x2000, sink.Get(), data.data(), data.size(), 2, false);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0].second, "$000: 00 41 ");
  // The missing position is filled with three blanks even without a text column, so the lines of a
  // dump have equal width.
  EXPECT_EQ(sink.lines[2].second, "$004: ff    ");

  sink.lines.clear();
  HexDump(0x2000, sink.Get(), data.data(), data.size(), 4, true);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].second, "$000: 00 41 7e 7f    .A~.");
  EXPECT_EQ(sink.lines[1].second, "$004: ff             .");

  sink.lines.clear();
  // No data and zero bytes per line both write nothing at all, not even a message. A value above
  // 16 is reported instead, with one line and no dump.
  HexDump(0x2000, sink.Get(), data.data(), 0, 16, true);
  HexDump(0x2000, sink.Get(), data.data(), data.size(), 0, true);
  EXPECT_TRUE(sink.lines.empty());
  HexDump(0x2000, sink.Get(), data.data(), data.size(), 17, true);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].second, "No HexDump: To many Bytes per Line (17 > 16)");

  // Offsets wrap at 4096.
  Bytes big(4112, 0x30);
  sink.lines.clear();
  HexDump(1, sink.Get(), big.data(), big.size(), 16, false);
  ASSERT_EQ(sink.lines.size(), 257u);
  EXPECT_EQ(sink.lines[255].second.substr(0, 6), "$ff0: ");
  EXPECT_EQ(sink.lines[256].second.substr(0, 6), "$000: ");
}

TEST(CapiTexts, TablesAtTheirEdges) {
  EXPECT_STREQ(CapiCmdName(1, 0x88), "CONNECT_B3_T90_ACTIVE");
  // The command numbers have gaps, and a value in a gap gets the same text as one outside the
  // range. An unknown mode, as with 3 below, does too, so the result can always be printed.
  EXPECT_STREQ(CapiCmdName(1, 0x06), "UNKNOWN");
  EXPECT_STREQ(CapiCmdName(2, 0x83), "RESP");
  EXPECT_STREQ(CapiCmdName(3, 0x80), "UNKNOWN");
  // Both ends of this stretch have texts of their own, while 0x34FE just below the upper end falls
  // back to the general one. Specific rows must therefore win over the general text.
  EXPECT_STREQ(CapiInfoText(0x3480), "Call cleared (no cause)");
  EXPECT_STREQ(CapiInfoText(0x34FE), "Call cleared, cause");
  EXPECT_STREQ(CapiInfoText(0x34FF), "Interworking, unspecified");
  EXPECT_STREQ(CapiInfoText(0x34E1), "Message type non-existant or not implemented");
  EXPECT_STREQ(CapiInfoText(0x3510), "Handshake error");
  // Info, reject and CIP lookups return null where no row exists, so a caller must substitute a
  // text before printing. The protocol lookups below return a printable text even for unknown
  // values.
  EXPECT_EQ(CapiInfoText(0x3511), nullptr);
  EXPECT_EQ(CapiInfoText(0x3400), nullptr);
  EXPECT_EQ(CapiRejectText(9), nullptr);
  EXPECT_EQ(CapiCipText(10), nullptr);
  EXPECT_STREQ(CapiCipText(9), "Unrestricted digital information with tones/announce-ments");
  EXPECT_STREQ(B1ProtocolText(9), "Modem synchronous operation with HDLC framing");
  // The largest 32-bit value checks that the lookup compares the full number and doesn't cut it
  // down to a small one or index a table with it.
  EXPECT_STREQ(B1ProtocolText(0xFFFFFFFF), "Illegal B1 Protocol");
  EXPECT_STREQ(B2ProtocolText(0x84), "ZELVANOUR 4 channel P2_4BXVIN");
  // Only the low byte 0x81 selects the name; the 3 in the high byte must not turn it into an
  // illegal protocol.
  EXPECT_STREQ(B3ProtocolText(0x0381), "ZELVANOUR ISO8208/Transparent auto selection");
  // A reserved number has a text of its own and is kept apart from the illegal ones.
  EXPECT_STREQ(B3ProtocolText(6), "reserved");
}

}  // namespace
}  // namespace capitrace
