// Fixed vocabulary of the trace formatter.
#include <cstddef>
#include <cstdint>

#include "windows/capitrace/CapiTrace.h"

namespace capitrace {
namespace {

// One code with its text. The code is signed so that -1 can mark the closing row of a protocol
// table; the lookups cast it to unsigned before they compare. The texts are string literals, so
// pointers handed out stay valid for the whole run and nobody frees them.
struct Row {
  std::int32_t code;
  const char* text;
};

// Looks a value up by linear scan, so the rows may leave gaps and the first of two equal codes
// would win. N comes from the array itself, which means that a new row needs no change here.
template <std::size_t N>
const char* Find(const Row (&rows)[N], std::uint32_t value) {
  for (const Row& row : rows) {
    if (static_cast<std::uint32_t>(row.code) == value) return row.text;
  }
  // No row is a normal result. Callers have to put in a text of their own before they pass it to a
  // %s.
  return nullptr;
}

// B-protocol tables end with a row of code -1 holding the "illegal" text.
template <std::size_t N>
const char* FindProtocol(const Row (&rows)[N], std::uint32_t value) {
  // The bound i + 1 < N leaves out the last row, so the closing row is never compared. For kB1
  // with its 11 rows, a value of 12 misses the codes 0 to 9 and gets the text of rows[10]. The
  // result is never null.
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (static_cast<std::uint32_t>(rows[i].code) == value) return rows[i].text;
  }
  return rows[N - 1].text;
}

// Keyed by the command octet of the message header. DecodeParameters picks the parameter layout
// from the same octet, so a command added here still needs a case there to have its parameters
// shown.
constexpr Row kCommands[] = {
    {0x01, "ALERT"},          {0x02, "CONNECT"},
    {0x03, "CONNECT_ACTIVE"}, {0x04, "DISCONNECT"},
    {0x05, "LISTEN"},         {0x08, "INFO"},
    {0x41, "SELECT_B_PROTOCOL"}, {0x80, "FACILITY"},
    {0x82, "CONNECT_B3"},     {0x83, "CONNECT_B3_ACTIVE"},
    {0x84, "DISCONNECT_B3"},  {0x86, "DATA_B3"},
    {0x87, "RESET_B3"},       {0x88, "CONNECT_B3_T90_ACTIVE"},
    {0xFF, "MANUFACTURER"},
};

// Keyed by the second octet of the command word. CONNECT_REQ, stored as 0x02, 0x80, finds CONNECT
// in the table above and REQ here.
constexpr Row kSubcommands[] = {
    {0x80, "REQ"},
    {0x81, "CONF"},
    {0x82, "IND"},
    {0x83, "RESP"},
};

constexpr const char* kUnknown = "UNKNOWN";

// There is no row for 0: the trace handles it before the lookup, because the text for success
// depends on the message. Codes from kReasonNetworkBase up to 0x34FF don't belong here either,
// since CapiInfoText sends them to kCauses and a row in that range would not be reached.
constexpr Row kInfo[] = {
    {0x0001, "NCPI not supported by current protocol, NCPI ignored"},
    {0x0002, "Flags not supported by current protocol, flags ignored"},
    {0x0003, "Alert already sent by another application"},
    {0x1101, "Illegal application number"},
    {0x1102, "Illegal command or subcommand, or message length < 12 octets"},
    {0x1103, "The message could not be accepted because of a queue full condition"},
    {0x1104, "Queue is empty"},
    {0x1105, "Queue overflow. Message was lost"},
    {0x1106, "Unknown notification parameter"},
    {0x1107, "The message could not be accepted because of an internal busy condition"},
    {0x1108, "OS resource error"},
    {0x1109, "CAPI not installed"},
    {0x110A, "Controller does not support external equipment"},
    {0x110B, "Controller supports only external equipment"},
    {0x2001, "Message not supported in current state"},
    {0x2002, "Illegal Controller / PLCI / NCCI"},
    {0x2003, "No PLCI available"},
    {0x2004, "No NCCI available"},
    {0x2005, "No LISTEN-Resources available"},
    {0x2006, "No fax resources available (protocol T.30)"},
    {0x2007, "Illegal message parameter coding"},
    {0x3001, "B1 protocol not supported"},
    {0x3002, "B2 protocol not supported"},
    {0x3003, "B3 protocol not supported"},
    {0x3004, "B1 protocol parameter not supported"},
    {0x3005, "B2 protocol parameter not supported"},
    {0x3006, "B3 protocol parameter not supported"},
    {0x3007, "B protocol combination not supported"},
    {0x3008, "NCPI not supported"},
    {0x3009, "CIP Value unknown"},
    {0x300A, "Flags not supported (reserved bits)"},
    {0x300B, "Facility not supported"},
    {0x300C, "Data length not supported by current protocol"},
    {0x300D, "Reset procedure not supported by current protocol"},
    {0x3301, "Protocol error , Layer 1"},
    {0x3302, "Protocol error , Layer 2"},
    {0x3303, "Protocol error , Layer 3"},
    {0x3304, "Another application got that call"},
    {0x3311, "Connection not successful (remote station is not a G3 fax device)"},
    {0x3312, "Connection not successful (training error)"},
    {0x3313, "Disconnected before transfer (remote station does not support transfer mode)"},
    {0x3314, "Disconnected during transfer (remote abort)"},
    {0x3315, "Disconnected during transfer (remote procedure error)"},
    {0x3316, "Disconnected during transfer (local tx data underflow)"},
    {0x3317, "Disconnected during transfer (local rx data overflow)"},
    {0x3318, "Disconnected during transfer (local abort)"},
    {0x3319, "Illegal parameter coding (e.g. SFF coding error)"},
    {0x3500, "Normal end of connection"},
    {0x3501, "Carrier lost"},
    {0x3502, "Error on negotiation, i.e. no modem with error correction at the other end"},
    {0x3503, "No answer to protocol request"},
    {0x3504, "Remote modem only works in synchronous mode"},
    {0x3505, "Framing fails"},
    {0x3506, "Protocol negotiation fails"},
    {0x3507, "Other modem sends wrong protocol request"},
    {0x3508, "Sync information (data or flags) missing"},
    {0x3509, "Normal end of connection from the other modem"},
    {0x350A, "No answer from other modem"},
    {0x350B, "Protocol error"},
    {0x350C, "Error on compression"},
    {0x350D, "No connect (timeout or a wrong modulation)"},
    {0x350E, "No protocol fall-back allowed"},
    {0x350F, "No modem or fax at requested number"},
    {0x3510, "Handshake error"},
};

// 0x3480 + the Q.850 cause: the causes with a text of their own; every other
// value of the range reads kCauseDefault.
constexpr Row kCauses[] = {
    {0x3480, "Call cleared (no cause)"},
    {0x3481, "Unallocated (unassigned) number"},
    {0x3482, "No route to specified transit network"},
    {0x3483, "No route to destination"},
    {0x3486, "Channel unacceptable"},
    {0x3487, "Call awarded and being delivered in an established channel"},
    {0x3490, "Normal call clearing"},
    {0x3491, "User busy"},
    {0x3492, "No user responding"},
    {0x3493, "No answer from user (user alerted)"},
    {0x3495, "Call rejected"},
    {0x3496, "Number changed"},
    {0x349A, "Non-selected user clearing"},
    {0x349B, "Destination out of order"},
    {0x349C, "Invalid format (address incomplete)"},
    {0x349D, "Facility rejected"},
    {0x349E, "Response to status enquiry"},
    {0x349F, "Normal, unspecified"},
    {0x34A2, "No circuit/channel available"},
    {0x34A6, "Network out of order"},
    {0x34A9, "Temporary failure"},
    {0x34AA, "Switching equipment congestion"},
    {0x34AB, "Access information discarded"},
    {0x34AC, "Requested circuit/channel not available"},
    {0x34AF, "Resource unavailable, unspecified"},
    {0x34B1, "Quality of service not available"},
    {0x34B2, "Requested facility not subscribed"},
    {0x34B9, "Bearer capability not authorized"},
    {0x34BA, "Bearer capability not presently available"},
    {0x34BF, "Service or option not available, unspecified"},
    {0x34C1, "Bearer capability not implemented"},
    {0x34C2, "Channel type not implemented"},
    {0x34C5, "Request facility not implemented"},
    {0x34C6, "Only restricted digital information bearer capability is available"},
    {0x34CF, "Service or option not implemented, unspecified"},
    {0x34D1, "Invalid call reference value"},
    {0x34D2, "Identified channel does not exist"},
    {0x34D3, "A suspended call exists, but this call identity does not"},
    {0x34D4, "Call identity in use"},
    {0x34D5, "No call suspended"},
    {0x34D6, "Call having the requested call identity has been cleared"},
    {0x34D8, "Incompatible destination"},
    {0x34DB, "Invalid transit network selection"},
    {0x34DF, "Invalid message, unspecified"},
    {0x34E0, "Mandatory information element is missing"},
    {0x34E1, "Message type non-existant or not implemented"},
    {0x34E2, "Message not compatible with call state or message type non-existent or not implemented"},
    {0x34E3, "Information element non-existent or not implemented"},
    {0x34E4, "Invalid information element contents"},
    {0x34E5, "Message not compatible with call state"},
    {0x34E6, "Recovery on timer event"},
    {0x34EF, "Protocol error, unspecified"},
    {0x34FF, "Interworking, unspecified"},
};
// The number of the cause isn't part of the text. The trace line adds it: 0x3484 has no row and is
// shown as "Reason: Call cleared, cause ($3484)".
constexpr const char* kCauseDefault = "Call cleared, cause";

// Rows 0 and 2 also serve RejectB3 in the trace, which prints their texts without a null check, so
// both have to stay.
constexpr Row kReject[] = {
    {0, "Accept call"},
    {1, "Ignore call"},
    {2, "Reject call, normal call clearing"},
    {3, "Reject call, user busy"},
    {4, "Reject call, requested circuit/channel not available"},
    {5, "Reject call, facility rejected"},
    {6, "Reject call, channel unacceptable"},
    {7, "Reject call, incompatible destination"},
    {8, "Reject call, destination out of order"},
};

// The codes double as bit numbers: CipMask asks for the text of bits 0 to 28 and skips those
// without a row, such as 10 to 15. A code above 28 would need a wider loop there.
constexpr Row kCip[] = {
    {0, "Any match"},
    {1, "Speech"},
    {2, "Unrestricted digital information"},
    {3, "Restricted digital information"},
    {4, "3.1 kHz audio"},
    {5, "7.0 kHz audio"},
    {6, "Video"},
    {7, "Packet mode"},
    {8, "56 kbit/s rate adaptation"},
    {9, "Unrestricted digital information with tones/announce-ments"},
    {16, "Telephony"},
    {17, "Fax group 2/3"},
    {18, "Fax group 4 class 1"},
    {19, "Teletex service (basic and mixed), fax group 4 class 2"},
    {20, "Teletex service (basic and processable)"},
    {21, "Teletex service (basic)"},
    {22, "Videotex"},
    {23, "Telex"},
    {24, "Message handling systems according X.400"},
    {25, "OSI applications according X.200"},
    {26, "7 kHz Telephony"},
    {27, "Video Telephony F.721, first connection"},
    {28, "Video Telephony F.721, second connection"},
};

// The row with -1 has to stay last, here and in the two tables below, because FindProtocol returns
// whatever text the last row holds. New codes go in front of it.
constexpr Row kB1[] = {
    {0, "64 kbit/s with HDLC framing (default)"},
    {1, "64 kbit/s bit-transparent operation with byte framing from the network"},
    {2, "V.110 asynchronous operation with start/stop byte framing (see Note 1)"},
    {3, "V.110 synchronous operation with HDLC framing. (see Note 2)"},
    {4, "T.30 modem for fax group 3"},
    {5, "64 kbit/s inverted with HDLC framing."},
    {6, "56 kbit/s bit-transparent operation with byte framing from the network"},
    {7, "Modem with full negotiation (B2 Protocol must be 7)"},
    {8, "Modem asynchronous operation with start/stop byte framing"},
    {9, "Modem synchronous operation with HDLC framing"},
    {-1, "Illegal B1 Protocol"},
};

constexpr Row kB2[] = {
    {0, "ISO 7776 (X.75 SLP) (default)"},
    {1, "Transparent"},
    {2, "SDLC"},
    {3, "LAPD in accordance with Q.921 for D channel X.25 (SAPI 16)"},
    {4, "T.30 for fax group 3"},
    {5, "Point-to-Point Protocol (PPP)"},
    {6, "Transparent (ignoring framing errors of B1 protocol)"},
    {7, "Modem with full negotiation (e.g. V.42 bis, MNP 5)"},
    {8, "ISO 7776 (X.75 SLP) modified to support V.42 bis compression"},
    {9, "V.120 asynchronous mode (see Note 1)"},
    {10, "V.120 asynchronous mode with V.42 bis compression (see Note 1, 2)"},
    {11, "V.120 bit-transparent mode (see Note 1)"},
    {12, "LAPD in accordance with Q.921 including free SAPI selection"},
    {0x81, "ZELVANOUR 1 channel XVIN"},
    {0x82, "ZELVANOUR 2 channel P2_2BXVIN"},
    {0x83, "ZELVANOUR 3 channel P2_3BXVIN"},
    {0x84, "ZELVANOUR 4 channel P2_4BXVIN"},
    {-1, "Illegal B2 Protocol"},
};

// Codes must fit one octet, since B3ProtocolText masks the value before it looks here. A larger
// code could not be found.
constexpr Row kB3[] = {
    {0, "Transparent (default)"},
    {1, "T.90NL with compatibility to T.70NL in accordance with T.90 Appendix II."},
    {2, "ISO 8208 (X.25 DTE-DTE)"},
    {3, "X.25 DCE"},
    {4, "T.30 for fax group 3"},
    {5, "T.30 for fax group 3 extended (see Note 1)"},
    {6, "reserved"},
    {7, "Modem (see Note 2)"},
    {0x81, "ZELVANOUR ISO8208/Transparent auto selection"},
    {0x82, "ZELVANOUR 2 channel P2_2BXVIN"},
    {0x85, "ZELVANOUR X.75 MLP"},
    {-1, "Illegal B3 Protocol"},
};

}  // namespace

// Mode 1 names a command, mode 2 a subcommand; another mode leaves text null and ends in kUnknown,
// as does a value without a row. The result is therefore never null and can go straight into a
// format.
const char* CapiCmdName(int mode, std::uint32_t value) {
  const char* text = nullptr;
  if (mode == 1) text = Find(kCommands, value);
  if (mode == 2) text = Find(kSubcommands, value);
  return text ? text : kUnknown;
}

const char* CapiInfoText(std::uint32_t value) {
  // This range is checked before kInfo, and both its ends are included. 0x3490 is cause 0x10, so
  // it reads "Normal call clearing"; 0x3500 lies just outside and is found in kInfo.
  if (value >= capi::kReasonNetworkBase && value <= 0x34FF) {
    const char* text = Find(kCauses, value);
    return text ? text : kCauseDefault;
  }
  // Here the result can be null, for 0 as well as for an unlisted code, while the branch above
  // yields a text for every value.
  return Find(kInfo, value);
}

// Null for a value without a row, such as 10; callers test or replace it.
const char* CapiCipText(std::uint32_t value) { return Find(kCip, value); }
const char* CapiRejectText(std::uint32_t value) { return Find(kReject, value); }
// An unlisted value gives the "Illegal" text rather than null. The full value counts, so 0x0101 is
// illegal although its low octet is a known code.
const char* B1ProtocolText(std::uint32_t value) { return FindProtocol(kB1, value); }
const char* B2ProtocolText(std::uint32_t value) { return FindProtocol(kB2, value); }
// Only the low octet names the protocol; BProtocolLines shows the high one as the MLP reference.
// 0x0302 is looked up as 2 and gives "ISO 8208 (X.25 DTE-DTE)".
const char* B3ProtocolText(std::uint32_t value) { return FindProtocol(kB3, value & 0xFF); }

}  // namespace capitrace
