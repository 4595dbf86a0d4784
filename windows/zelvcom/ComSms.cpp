// Short messages on a protocol-9 port: the SMS-centre table, the PDU of
// AT+CMGS (SMS-SUBMIT as hexadecimal text ended by Ctrl-Z), the call to the
// centre that serves the destination, the paging protocols TAP and UCP
// with the pager state machine, the pager timer and the final result.
#include <cstdio>
#include <cstring>

#include "platform/nt/ZwRegistry.h"
#include "windows/include/DriverConfig.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

// Carries one message from hexadecimal PDU text to the final result line. HandlePDU gathers the
// text over several writes, DecodePdu turns it into SmsDestination and SmsText, and MakeCallToSMSC
// picks a centre by number prefix and dials. On the open connection SmsStartExchange sends the
// opening bytes, and SmsReceive feeds the replies to TapByte or UcpByte, which advance PagerState
// and return true when the call should end. SmsOutcome then maps the last PagerState to an error
// code for SmsResult to print. Progress is kept in the port's ComDevExt; the centre table is
// shared through Globals and guarded by SmscLock, which ReadSmscTable must initialise first.
constexpr UCHAR kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kLf = 0x0A, kCr = 0x0D, kNak = 0x15,
                kCtrlZ = 0x1A, kEsc = 0x1B, kRs = 0x1E;

// Pager states.
enum : ULONG {
  // Must stay zero: TapByte uses this value as "no transition", and SmsOutcome reads it as an
  // exchange that never began.
  PG_NONE = 0,
  TAP_WaitingForID_I = 1,
  TAP_WaitingForID_D,
  TAP_WaitingForID_Equal,
  TAP_WaitingForCRbeforeACK,
  TAP_WaitingForACK,
  TAP_WaitingForCRafterACK,
  TAP_WaitingForCRafterNAK,
  TAP_WaitingForEOTafterESC,
  TAP_WaitingForCRafterEOT,
  TAP_WaitingForESCafterACK,
  TAP_WaitingForSqareBracket,
  TAP_WaitingForP,
  TAP_WaitingForCRafterP,
  TAP_WaitingForACKafterMsg,
  TAP_WaitingForCRafterACKMsg,
  TAP_WaitingForCRafterNAKMsg,
  TAP_WaitingForCRafterRSMsg,
  TAP_WaitingForEOTafterESCMsg,
  TAP_WaitingForCRafterEOTMsg,
  TAP_EndedRefused,
  TAP_EndedAccepted,
  UCP_WaitingForReplySTX,
  UCP_WaitingForReplyETX,
  UCP_Positive,
  UCP_Negative,
};

// Indexed directly by PagerState, so the order must match the enum above. A state added there
// needs its name at the same position here, or the log shows the wrong names from that point on.
const char* const kStateNames[] = {
    "Idle",
    "TAP_WaitingForID_I",
    "TAP_WaitingForID_D",
    "TAP_WaitingForID_Equal",
    "TAP_WaitingForCRbeforeACK",
    "TAP_WaitingForACK",
    "TAP_WaitingForCRafterACK",
    "TAP_WaitingForCRafterNAK",
    "TAP_WaitingForEOTafterESC",
    "TAP_WaitingForCRafterEOT",
    "TAP_WaitingForESCafterACK",
    "TAP_WaitingForSqareBracket",
    "TAP_WaitingForP",
    "TAP_WaitingForCRafterP",
    "TAP_WaitingForACKafterMsg",
    "TAP_WaitingForCRafterACKMsg",
    "TAP_WaitingForCRafterNAKMsg",
    "TAP_WaitingForCRafterRSMsg",
    "TAP_WaitingForEOTafterESCMsg",
    "TAP_WaitingForCRafterEOTMsg",
    "TAP_EndedRefused",
    "TAP_EndedAccepted",
    "UCP_WaitingForReplySTX",
    "UCP_WaitingForReplyETX",
    "UCP_Positive",
    "UCP_Negative",
};

// ---- the GSM default alphabet as Latin-1 ('?' where it has none) ----
constexpr UCHAR kGsmToLatin1[128] = {
    0x40, 0xA3, 0x24, 0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, 0x0A, 0xD8, 0xF8, 0x0D, 0xC5, 0xE5,  //
    '?',  0x5F, '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  0x1B, 0xC6, 0xE6, 0xDF, 0xC9,  //
    0x20, 0x21, 0x22, 0x23, 0xA4, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,  //
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,  //
    0xA1, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,  //
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xC4, 0xD6, 0xD1, 0xDC, 0xA7,  //
    0xBF, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,  //
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xE4, 0xF6, 0xF1, 0xFC, 0xE0,  //
};

// A character of the extension table (after 0x1B); others show their base character.
UCHAR GsmExtension(UCHAR c) {
  switch (c) {
    // The keys are septets of the GSM alphabet, not Latin-1 codes: the pair 0x1B 0x3C yields '[',
    // while 0x3C without the escape is '<'.
    case 0x0A: return 0x0C;
    case 0x14: return '^';
    case 0x28: return '{';
    case 0x29: return '}';
    case 0x2F: return '\\';
    case 0x3C: return '[';
    case 0x3D: return '~';
    case 0x3E: return ']';
    case 0x40: return '|';
    case 0x65: return '?';  // the euro sign
    default: return kGsmToLatin1[c & 0x7F];
  }
}

// Returns -1 for a character that is no hexadecimal digit. The caller has to test for it before
// shifting and combining the two halves of an octet.
int HexValue(UCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Nibble 15 is the filler that pads an odd number of digits. It returns 0, which SemiOctets takes
// as "copy nothing".
char SemiOctetDigit(UCHAR nibble) {
  static const char kDigits[] = "0123456789*#abc";
  return nibble < 15 ? kDigits[nibble] : 0;
}

// The octets of the PDU, read with bounds.
struct PduReader {
  const UCHAR* Octets;
  ULONG Count;
  // Never exceeds Count: Next and Skip both check before they advance. Left and the test in Skip
  // subtract without a further check because of this.
  ULONG At = 0;
  // Once false it stays false, so a caller can read several fields in a row and test once at the
  // end. The zeros that Next returns past the end mean nothing until that test has passed.
  bool Ok = true;
  UCHAR Next() {
    if (At >= Count) {
      Ok = false;
      return 0;
    }
    return Octets[At++];
  }
  bool Skip(ULONG n) {
    // Compares against the remaining count rather than testing At + n, which could wrap for a
    // large n. On failure At does not move, but Ok records the error.
    if (n > Count - At) return Ok = false;
    At += n;
    return true;
  }
  ULONG Left() const { return Count - At; }
};

// Semi-octet digits, swapped per octet, the filler F not copied; false when
// the octets are not there or the digits do not fit out (size with the end).
bool SemiOctets(PduReader& r, ULONG digits, char* out, std::size_t size) {
  ULONG octets = (digits + 1) / 2;
  // Both limits are checked before the first octet is read, so a refusal leaves out untouched. The
  // extra one in digits + 1 is the terminating zero.
  if (octets > r.Left() || digits + 1 > size) return r.Ok = false;
  std::size_t n = 0;
  for (ULONG i = 0; i < octets; ++i) {
    UCHAR o = r.Next();
    // The low nibble holds the earlier digit. With digits = 5 the octets 0x21 0x43 0xF5 give
    // "12345"; the loop stops before the F.
    for (UCHAR nibble : {static_cast<UCHAR>(o & 0x0F), static_cast<UCHAR>(o >> 4)}) {
      if (n >= digits) break;
      if (char c = SemiOctetDigit(nibble)) out[n++] = c;
    }
  }
  out[n] = 0;
  return true;
}

// The state changes made by the two protocol machines and by SmsStartExchange go through here, so
// the log shows the exchange step by step. A value beyond the name table is stored as well and
// logged as "?".
void SetState(ComDevExt* port, ULONG state) {
  port->PagerState = state;
  DebugPrint(DBG_INFO, port, "-- %s --", state < sizeof kStateNames / sizeof *kStateNames ? kStateNames[state] : "?");
}

// A failed send is only logged. The callers move on to their next state regardless, so the
// exchange then waits for an answer that may not come, until the call is ended.
void SendText(ComDevExt* port, const char* tag, const UCHAR* data, ULONG length) {
  DumpBytes(DBG_INFO, port, tag, data, length);
  if (!SendDataBlock(port, data, length)) DebugPrint(DBG_ERROR, port, "%s not sent", tag);
}

void SendCr(ComDevExt* port) {
  const UCHAR cr[] = {kCr};
  SendText(port, "PagerTAPSendCR:", cr, sizeof cr);
}

void SendPg1(ComDevExt* port) {
  const UCHAR pg1[] = {kEsc, 'P', 'G', '1', kCr};
  SendText(port, "PagerTAPSendPG1:", pg1, sizeof pg1);
}

void SendEotCr(ComDevExt* port) {
  const UCHAR eot[] = {kEot, kCr};
  SendText(port, "PagerTAPSendEOTCR:", eot, sizeof eot);
}

// CR and LF count alike. When a centre sends both, the first one advances the state and the second
// falls into a state that ignores it: after ACK CR LF, the LF arrives in TAP_WaitingForESCafterACK
// and changes nothing.
bool LineEnd(UCHAR c) { return c == kCr || c == kLf; }

// The TAP state machine; true when the call is to be hung up. *stop: the
// rest of the block is ignored.
bool TapByte(ComDevExt* port, UCHAR c, bool* stop) {
  ULONG s = port->PagerState;
  switch (s) {
    case TAP_WaitingForID_I:
      // Bytes ahead of the prompt, such as a greeting, are passed over here. The three ID states
      // together look for "ID=", and a mismatch restarts the search with the following byte.
      if (c == 'I') SetState(port, TAP_WaitingForID_D);
      break;
    case TAP_WaitingForID_D:
      SetState(port, c == 'D' ? TAP_WaitingForID_Equal : TAP_WaitingForID_I);
      break;
    case TAP_WaitingForID_Equal:
      if (c == '=') {
        // The rest of the block is dropped after the logon is sent. Otherwise a line end that
        // directly follows "ID=" would be taken for the one expected before the centre's ACK.
        SendPg1(port);
        SetState(port, TAP_WaitingForCRbeforeACK);
        *stop = true;
      } else {
        SetState(port, TAP_WaitingForID_I);
      }
      break;
    case TAP_WaitingForCRbeforeACK:
      if (LineEnd(c)) SetState(port, TAP_WaitingForACK);
      break;
    case TAP_WaitingForACK:
      if (c == kAck) SetState(port, TAP_WaitingForCRafterACK);
      else if (LineEnd(c)) SetState(port, TAP_WaitingForACK);
      else if (c == kNak) SetState(port, TAP_WaitingForCRafterNAK);
      else if (c == kEsc) SetState(port, TAP_WaitingForEOTafterESC);
      else SetState(port, TAP_WaitingForID_I);
      break;
    case TAP_WaitingForCRafterACK:
      SetState(port, LineEnd(c) ? TAP_WaitingForESCafterACK : TAP_WaitingForACK);
      break;
    case TAP_WaitingForCRafterNAK:
      if (LineEnd(c)) {
        // The logon was rejected: a fresh CR asks for the prompt again, and the dialogue restarts
        // from "ID=". There is no retry count here.
        SendCr(port);
        SetState(port, TAP_WaitingForID_I);
      } else {
        SetState(port, TAP_WaitingForACK);
      }
      break;
    case TAP_WaitingForEOTafterESC:
      SetState(port, c == kEot ? TAP_WaitingForCRafterEOT : TAP_WaitingForACK);
      break;
    case TAP_WaitingForCRafterEOT:
      SetState(port, LineEnd(c) ? TAP_EndedRefused : TAP_WaitingForACK);
      break;
    case TAP_WaitingForESCafterACK:
      // ESC '[' 'p' and a line end are the centre's go-ahead for the message. A wrong byte inside
      // that sequence returns to this state, without a new logon.
      if (c == kEsc) SetState(port, TAP_WaitingForSqareBracket);
      break;
    case TAP_WaitingForSqareBracket:
      SetState(port, c == '[' ? TAP_WaitingForP : TAP_WaitingForESCafterACK);
      break;
    case TAP_WaitingForP:
      SetState(port, c == 'p' ? TAP_WaitingForCRafterP : TAP_WaitingForESCafterACK);
      break;
    case TAP_WaitingForCRafterP:
      if (LineEnd(c)) {
        // TapBlock adds eight bytes of framing to the number and text: STX, two CRs, ETX, three
        // checksum characters and a closing CR. The 16 spare bytes cover them.
        UCHAR block[kSmsNumberSize + kSmsTextSize + 16];
        ULONG n = TapBlock(port, block, sizeof block);
        SendText(port, "PagerTAPSendMsg:", block, n);
        SetState(port, TAP_WaitingForACKafterMsg);
      } else {
        SetState(port, TAP_WaitingForESCafterACK);
      }
      break;
    case TAP_WaitingForACKafterMsg: {
      // The first byte of the answer already decides the outcome, so the call is given up without
      // waiting for the line end. This is why SmsOutcome counts TAP_WaitingForCRafterACKMsg as
      // success. A byte that is no answer yields PG_NONE and leaves the state as it is.
      ULONG next = c == kAck ? TAP_WaitingForCRafterACKMsg
                   : c == kNak ? TAP_WaitingForCRafterNAKMsg
                   : c == kRs  ? TAP_WaitingForCRafterRSMsg
                   : c == kEsc ? TAP_WaitingForEOTafterESCMsg
                               : ULONG{PG_NONE};
      if (next) {
        SetState(port, next);
        *stop = true;
        return true;
      }
      break;
    }
    case TAP_WaitingForCRafterACKMsg:
      // Reached only if another block arrives before the line is down, because the ACK ended the
      // processing of its own block. The same holds for the refusal states below.
      if (LineEnd(c)) {
        SendEotCr(port);
        SetState(port, TAP_EndedAccepted);
      } else {
        SetState(port, TAP_WaitingForACKafterMsg);
      }
      break;
    case TAP_WaitingForCRafterNAKMsg:
    case TAP_WaitingForCRafterRSMsg:
    case TAP_WaitingForCRafterEOTMsg:
      if (LineEnd(c)) {
        SendEotCr(port);
        SetState(port, TAP_EndedRefused);
      } else {
        SetState(port, TAP_WaitingForACKafterMsg);
      }
      break;
    case TAP_WaitingForEOTafterESCMsg:
      SetState(port, c == kEot ? TAP_WaitingForCRafterEOTMsg : TAP_WaitingForACKafterMsg);
      break;
    default:
      break;
  }
  return false;
}

// Searches by length because the collected UCP reply has no terminating zero. Writing the bound as
// i + n <= length also makes a needle longer than the text simply fail, with no subtraction that
// could wrap.
bool Contains(const char* text, USHORT length, const char* needle) {
  std::size_t n = std::strlen(needle);
  for (std::size_t i = 0; i + n <= length; ++i)
    if (std::memcmp(text + i, needle, n) == 0) return true;
  return false;
}

// Collects the reply between STX and ETX and judges it when ETX arrives. Bytes before the STX are
// ignored, and so are bytes that come after a verdict, since the state is then neither of the two
// waiting ones.
bool UcpByte(ComDevExt* port, UCHAR c, bool* stop) {
  if (port->PagerState != UCP_WaitingForReplySTX && port->PagerState != UCP_WaitingForReplyETX) return false;
  if (c == kStx) {
    // A new STX discards what was collected so far, so a reply that starts over is judged from its
    // latest beginning.
    port->UcpReplyLength = 0;
    SetState(port, UCP_WaitingForReplyETX);
  } else if (port->PagerState == UCP_WaitingForReplyETX) {
    if (c == kEtx) {
      const char* r = port->UcpReply;
      USHORT n = port->UcpReplyLength;
      DebugPrint(DBG_INFO, port, "UCP: <%.*s<", static_cast<int>(n), r);
      bool positive = Contains(r, n, "/R/01/A/");
      // Only the positive marker leads to success. A reply with neither marker is logged as a
      // warning and still ends as UCP_Negative.
      if (!positive && !Contains(r, n, "/R/01/N/") && !Contains(r, n, "/O/01/N/"))
        DebugPrint(DBG_WARNING, port, "UCP: reply neither positive nor negative");
      SetState(port, positive ? UCP_Positive : UCP_Negative);
      *stop = true;
      return true;
    }
    // Characters beyond the limit are dropped while the wait for ETX goes on, so an overlong reply
    // is judged by its beginning.
    if (port->UcpReplyLength < kSmsTextSize - 1) port->UcpReply[port->UcpReplyLength++] = static_cast<char>(c);
  }
  return false;
}

// Acquiring the spin lock raises the processor to DISPATCH_LEVEL, so the code between lock and
// unlock must be short and must not wait. The callers therefore build or use their entries outside
// it and only copy or search inside. The saved irql has to go back to UnlockTable.
void LockTable(KIRQL* irql) { KeAcquireSpinLock(&Globals().SmscLock, irql); }
void UnlockTable(KIRQL irql) { KeReleaseSpinLock(&Globals().SmscLock, irql); }

void LogEntry(const SmscTableEntry& e) {
  DebugPrint(DBG_INFO, nullptr, "Prefix: >%s< SMSC: >%s< Protocol: %u", e.Prefix, e.Number, e.Protocol);
}

// Leaves PDU mode with an error for a PDU that cannot be taken.
void RefusePdu(ComDevExt* port, const char* why) {
  DebugPrint(DBG_ERROR, port, "HandlePDU: %s", why);
  port->PduLength = 0;
  SmsResult(port, SMS_ERR_BAD_PDU);
}

}  // namespace

// ---- TAP and UCP messages ----

ULONG TapBlock(const ComDevExt* port, UCHAR* out, ULONG size) {
  ULONG n = 0;
  auto put = [&](UCHAR c) {
    // Bytes that do not fit are dropped silently, so the caller must supply a buffer large enough
    // for number, text and framing; otherwise the block is cut short.
    if (n < size) out[n++] = c;
  };
  put(kStx);
  for (const char* d = port->SmsDestination; *d; ++d) put(static_cast<UCHAR>(*d));
  put(kCr);
  for (USHORT i = 0; i < port->SmsTextLength && i < kSmsTextSize; ++i) {
    UCHAR c = static_cast<UCHAR>(port->SmsText[i]);
    // Control characters frame the block and must not occur inside the text. RS becomes '~' and
    // the others become '.', which includes line feeds from the decoded message.
    if (c == kRs) {
      c = '~';
    } else if (c < 0x20) {
      DebugPrint(DBG_INFO, port, "Unprintable character: $%x", c);
      c = '.';
    }
    put(c);
  }
  put(kCr);
  put(kEtx);
  // The checksum runs from STX through ETX, so it has to be formed before its own characters are
  // added. Its low 12 bits are sent as three characters, each '0' plus four bits, not as
  // hexadecimal: a sum of 0x2BF gives "2;?".
  ULONG sum = 0;
  for (ULONG i = 0; i < n; ++i) sum += out[i];
  put(static_cast<UCHAR>('0' + ((sum >> 8) & 0x0F)));
  put(static_cast<UCHAR>('0' + ((sum >> 4) & 0x0F)));
  put(static_cast<UCHAR>('0' + (sum & 0x0F)));
  put(kCr);
  return n;
}

// Builds the complete operation including STX and ETX and returns its size, or 0 if it does not
// fit out. The text travels as two hexadecimal characters per byte, so control characters need no
// replacement as they do in TapBlock.
ULONG UcpMessage(const ComDevExt* port, UCHAR* out, ULONG size) {
  static const char kHex[] = "0123456789ABCDEF";
  char body[kSmsNumberSize + 2 * kSmsTextSize + 32];
  std::size_t destination = std::strlen(port->SmsDestination);
  std::size_t text = std::min<std::size_t>(port->SmsTextLength, kSmsTextSize);
  // The 22 fixed characters are "01/", five length digits, "/O/01/", "///3/", the last '/' and two
  // checksum digits. An 11-digit number with 5 characters of text gives 22 + 11 + 10 = 43, sent as
  // "00043". A change to the format string below must change this count too.
  ULONG length = static_cast<ULONG>(22 + destination + 2 * text);  // between STX and ETX
  int n = std::snprintf(body, sizeof body, "01/%05u/O/01/%s///3/", length, port->SmsDestination);
  for (std::size_t i = 0; i < text; ++i) {
    UCHAR c = static_cast<UCHAR>(port->SmsText[i]);
    body[n++] = kHex[c >> 4];
    body[n++] = kHex[c & 0x0F];
  }
  body[n++] = '/';
  // Adds up the characters from the leading "01" through the last '/', without STX, and sends the
  // low eight bits as two hexadecimal digits.
  ULONG sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<UCHAR>(body[i]);
  body[n++] = kHex[(sum >> 4) & 0x0F];
  body[n++] = kHex[sum & 0x0F];
  if (static_cast<ULONG>(n) + 2 > size) return 0;
  out[0] = kStx;
  std::memcpy(out + 1, body, n);
  out[n + 1] = kEtx;
  return static_cast<ULONG>(n) + 2;
}

// ---- the table ----

void ReadSmscTable() {
  ComGlobals& g = Globals();
  // Must happen before anything else takes the lock, so this function has to run ahead of
  // ReplaceSmscTable and MakeCallToSMSC, and not again while they may be active.
  KeInitializeSpinLock(&g.SmscLock);
  SmscTableEntry table[kSmscEntries] = {};
  ULONG count = 0;
  for (ULONG i = 1; i <= kSmscEntries; ++i) {
    char path[96];
    std::snprintf(path, sizeof path, "\\REGISTRY\\MACHINE\\SOFTWARE\\Zelvanour\\SMS\\SMSC%u", i);
    std::u16string wide(path, path + std::strlen(path));
    DebugPrint(DBG_INFO, nullptr, "Using subkey %s", path);
    SmscTableEntry& e = table[count];
    // The first subkey that cannot be read ends the list: with SMSC1, SMSC2 and SMSC4 present, two
    // entries are used. The numbering must therefore have no gaps.
    if (!NT_SUCCESS(QuerySmscEntry(wide.c_str(), &e))) break;
    LogEntry(e);
    if (!e.Prefix[0]) break;  // an empty prefix would end the table anyway
    ++count;
  }
  KIRQL irql;
  LockTable(&irql);
  // The local table is published in one step under the lock, so a search sees either the old or
  // the new contents, never a mixture. Unused entries are copied too and clear what was there.
  std::memcpy(g.Smsc, table, sizeof table);
  g.SmscCount = count;
  UnlockTable(irql);
}

// Exchanges the whole table for the entries of a configuration block; nothing is merged. The first
// empty prefix ends the list, so a block that begins with one leaves the table empty and later
// messages find no centre.
void ReplaceSmscTable(const UCHAR* block) {
  ComGlobals& g = Globals();
  SmscTableEntry table[kSmscEntries] = {};
  ULONG count = 0;
  // The loop limit belongs to the configuration format and the array size to the driver:
  // kMaxEntries must not be larger than kSmscEntries.
  for (; count < zelv::CfgSmsEntry::kMaxEntries; ++count) {
    zelv::CfgSmsEntry entry;
    entry.Decode({block + zelv::CfgSmsEntry::OffsetOf(count), zelv::CfgSmsEntry::kSize});
    if (!entry.prefix[0]) break;
    SmscTableEntry& e = table[count];
    CopyText(e.Prefix, sizeof e.Prefix, entry.prefix);
    CopyText(e.Number, sizeof e.Number, entry.centre);
    e.Protocol = entry.protocol;
    LogEntry(e);
  }
  KIRQL irql;
  LockTable(&irql);
  std::memcpy(g.Smsc, table, sizeof table);
  g.SmscCount = count;
  UnlockTable(irql);
}

// ---- the PDU ----

bool DecodePdu(ComDevExt* port, const char* text, ULONG length) {
  // The caller guarantees length <= kPduSize, which is what keeps the octets array below large
  // enough. An empty text passes this test and is refused later, when the reader finds no octets.
  if (length % 2) {
    DebugPrint(DBG_ERROR, port, "HandlePDU: odd number of hexadecimal characters");
    return false;
  }
  UCHAR octets[kPduSize / 2];
  ULONG count = length / 2;
  for (ULONG i = 0; i < count; ++i) {
    int hi = HexValue(static_cast<UCHAR>(text[2 * i])), lo = HexValue(static_cast<UCHAR>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) {
      DebugPrint(DBG_ERROR, port, "HandlePDU: no hexadecimal digit at %u", 2 * i + (hi < 0 ? 0 : 1));
      return false;
    }
    octets[i] = static_cast<UCHAR>(hi << 4 | lo);
  }
  PduReader r{octets, count};
  // a. service centre address (only logged)
  UCHAR smscLength = r.Next();
  DebugPrint(DBG_INFO, port, "HandlePDU: Length of SMSC: %d", smscLength);
  if (smscLength) {
    UCHAR toa = r.Next();
    DebugPrint(DBG_INFO, port, "HandlePDU: TOA of SMSC Address: $%x", toa);
    char smsc[24];
    // The length counts octets including the type of address, hence the minus one. The limit of 11
    // allows 20 digits, which fit smsc with its end.
    if (smscLength > 11 || !SemiOctets(r, 2u * (smscLength - 1), smsc, sizeof smsc)) {
      DebugPrint(DBG_ERROR, port, "HandlePDU: SMSC address of %u octets does not fit", smscLength);
      return false;
    }
    DebugPrint(DBG_INFO, port, "HandlePDU: SMSC Address: >%s<", smsc);
  }
  // b. first octet, reference, destination
  UCHAR flags = r.Next();
  DebugPrint(DBG_INFO, port, "HandlePDU: Message Flags: $%x", flags);
  UCHAR reference = r.Next();
  DebugPrint(DBG_INFO, port, "HandlePDU: Message Reference Number: $%x", reference);
  UCHAR digits = r.Next();
  DebugPrint(DBG_INFO, port, "HandlePDU: Length of Destination Address: %d", digits);
  // Only logged. No '+' is added for an international number, so SmsDestination holds bare digits,
  // and the prefixes in the centre table are compared with those.
  UCHAR toa = r.Next();
  DebugPrint(DBG_INFO, port, "HandlePDU: TOA of Destination Address: $%x", toa);
  if (!r.Ok) return false;
  // An address holds at most 20 digits.
  if (digits == 0 || digits > 20 || !SemiOctets(r, digits, port->SmsDestination, sizeof port->SmsDestination)) {
    DebugPrint(DBG_ERROR, port, "HandlePDU: destination of %u digits refused", digits);
    return false;
  }
  DebugPrint(DBG_INFO, port, "HandlePDU: Destination Address: >%s<", port->SmsDestination);
  // c. protocol identifier, coding scheme
  UCHAR pid = r.Next();
  UCHAR dcs = r.Next();
  DebugPrint(DBG_INFO, port, "HandlePDU: Protocol Identifier: $%x", pid);
  DebugPrint(DBG_INFO, port, "HandlePDU: Data Coding Scheme: $%x", dcs);
  // d. validity period: none, relative (one octet), enhanced or absolute (seven)
  ULONG vpf = (flags >> 3) & 0x03;
  // With flags 0x11 the two format bits are 2, so one octet is skipped. Formats 1 and 3 both take
  // seven.
  ULONG validity = vpf == 0 ? 0 : vpf == 2 ? 1 : 7;
  DebugPrint(DBG_INFO, port, "HandlePDU: Length of Validity Period: %u", validity);
  // The result needs no test here: a failed skip clears r.Ok, which is checked after the next
  // read.
  r.Skip(validity);
  // e. user data
  UCHAR udl = r.Next();
  if (!r.Ok) return false;
  // The alphabet: the general coding groups and the message-waiting groups.
  enum { k7Bit, k8Bit, kUcs2 } alphabet = k7Bit;
  if ((dcs & 0xC0) == 0x00 || (dcs & 0xC0) == 0x40) {
    // Bits 2 and 3 select the alphabet, so 0x04 means 8-bit data and 0x08 UCS-2. Coding groups not
    // handled in this chain keep the 7-bit default.
    ULONG a = (dcs >> 2) & 0x03;
    alphabet = a == 1 ? k8Bit : a == 2 ? kUcs2 : k7Bit;
  } else if ((dcs & 0xF0) == 0xF0) {
    alphabet = (dcs & 0x04) ? k8Bit : k7Bit;
  } else if ((dcs & 0xF0) == 0xE0) {
    alphabet = kUcs2;
  }
  bool header = flags & 0x40;
  ULONG left = r.Left();
  DebugPrint(DBG_INFO, port, "HandlePDU: Length of User Data: %d (%u)", udl, left);
  // The length field counts septets for 7-bit text and octets otherwise. 160 septets need (1120 +
  // 7) / 8 = 140 octets, the same maximum as for the other alphabets.
  ULONG octetsNeeded = alphabet == k7Bit ? (udl * 7u + 7) / 8 : udl;
  ULONG maxUnits = alphabet == k7Bit ? 160 : 140;
  if (udl > maxUnits || octetsNeeded > left) {
    DebugPrint(DBG_ERROR, port, "HandlePDU: user data of %u does not fit the %u octets left", udl, left);
    return false;
  }
  const UCHAR* ud = octets + r.At;
  ULONG headerOctets = 0;
  if (header && udl) {
    // The first octet gives the header length without itself. It may be read because a non-zero
    // udl has already been shown to have its octets present.
    headerOctets = ud[0] + 1u;
    if (headerOctets > octetsNeeded) {
      DebugPrint(DBG_ERROR, port, "HandlePDU: user data header of %u octets too long", headerOctets);
      return false;
    }
  }
  // f. the text
  USHORT n = 0;
  auto put = [&](UCHAR c) {
    if (n < kSmsTextSize) port->SmsText[n++] = static_cast<char>(c);
  };
  if (alphabet == k7Bit) {
    // Text after a header starts on a septet boundary. A header of 6 octets is 48 bits, so (48 +
    // 6) / 7 = 7 septets are skipped and the text begins at bit 49, after one fill bit.
    ULONG skip = (headerOctets * 8 + 6) / 7;  // the header and its fill bits, in septets
    bool escape = false;
    for (ULONG i = skip; i < udl; ++i) {
      ULONG bit = i * 7;
      ULONG at = bit / 8, shift = bit % 8;
      ULONG v = ud[at] >> shift;
      // With a shift of 0 or 1 the septet lies wholly in one octet. Reading the next one then
      // could go past the data at the very end. Example: for octets 0xE8 0x32, septet 1 has shift
      // 7 and is 1 | 0x32 << 1 = 0x65, 'e'.
      if (shift > 1) v |= static_cast<ULONG>(ud[at + 1]) << (8 - shift);
      UCHAR septet = static_cast<UCHAR>(v & 0x7F);
      if (escape) {
        put(GsmExtension(septet));
        escape = false;
      } else if (septet == 0x1B) {
        // The escape itself produces no character; it makes the next septet go through
        // GsmExtension. An escape at the very end of the text is dropped.
        escape = true;
      } else {
        put(kGsmToLatin1[septet]);
      }
    }
  } else if (alphabet == k8Bit) {
    for (ULONG i = headerOctets; i < udl; ++i) put(ud[i]);
  } else {
    // Takes big-endian pairs and ignores a single octet left at the end. Units above 0xFF become
    // '?', so a surrogate pair shows as two of them.
    for (ULONG i = headerOctets; i + 1 < udl; i += 2) {
      USHORT u = static_cast<USHORT>(ud[i] << 8 | ud[i + 1]);
      put(u < 0x100 ? static_cast<UCHAR>(u) : '?');
    }
  }
  port->SmsTextLength = n;
  DebugPrint(DBG_INFO, port, "User Text: >%.*s<", static_cast<int>(n), port->SmsText);
  return true;
}

// Called once per write while the PDU is being entered, and may receive it in pieces of any size.
// Ctrl-Z or ESC ends the entry; bytes after either in the same write are ignored. When dialling
// succeeds nothing is reported here and PduMode stays set: the result comes from SmsResult.
void HandlePDU(ComDevExt* port, const UCHAR* bytes, ULONG count) {
  DebugPrint(DBG_INFO, port, "HandlePDU: buf: $%x len: %d c: %u", Addr32(bytes), port->PduLength, count);
  ULONG end = 0;
  while (end < count && bytes[end] != kEsc && bytes[end] != kCtrlZ) ++end;
  if (port->PduLength + end > kPduSize) {
    // A phone answers a PDU longer than its buffer with an error.
    port->PduLength = 0;
    RefusePdu(port, "PDU too long");
    return;
  }
  std::memcpy(port->Pdu + port->PduLength, bytes, end);
  port->PduLength = static_cast<USHORT>(port->PduLength + end);
  DebugPrint(DBG_INFO, port, "HandlePDU: c: %d", port->PduLength);
  if (end == count) return;  // the rest comes with the next write
  if (bytes[end] == kEsc) {
    DebugPrint(DBG_INFO, port, "PDU: aborted with ESC!");
    port->PduMode = FALSE;
    port->PduLength = 0;
    return;
  }
  // Ctrl-Z: the PDU is complete. The line ends an application writes
  // before it are not part of the hexadecimal text.
  ULONG length = port->PduLength;
  while (length && (port->Pdu[length - 1] == '\r' || port->Pdu[length - 1] == '\n')) --length;
  // Resets the collector while the characters stay in port->Pdu; decoding uses the local length.
  // The old number and text are cleared as well, so a refused PDU does not leave the previous
  // message behind.
  port->PduLength = 0;
  port->SmsTextLength = 0;
  port->SmsDestination[0] = 0;
  if (!DecodePdu(port, port->Pdu, length)) return RefusePdu(port, "PDU refused");
  // A preset only: MakeCallToSMSC replaces it with the kind belonging to the centre it finds.
  port->SmsKind = SMS_TAP;
  if (port->LineState != LS_IDLE || port->B3Active) {
    // Not a second call on top of one in progress: the application hears why.
    DebugPrint(DBG_ERROR, port, "HandlePDU: connection exists already");
    SmsResult(port, SMS_ERR_NO_SERVICE);
    return;
  }
  if (!MakeCallToSMSC(port, port->SmsDestination)) {
    DebugPrint(DBG_ERROR, port, "MakeCallToSMSC failed");
    SmsResult(port, SMS_ERR_NO_CENTRE);
  }
}

// ---- the call ----

ULONG CallProtocol(const ComDevExt* port) {
  ULONG p = port->ActiveProtocol;
  // On a GSM port the bearer depends on the message, so the choice stored by MakeCallToSMSC is
  // used. Other protocols stand for themselves, and an unknown number falls back to X.75.
  if (p == PROT_GSM) return port->SmsCallProtocol == PROT_MODEM ? PROT_MODEM : PROT_X75;
  return p < kProtocolCount ? p : PROT_X75;
}

// Returns false both when no prefix matches and when dialling does not start. SmsKind and
// SmsCallProtocol are set before Dial, as CallProtocol depends on the latter.
bool MakeCallToSMSC(ComDevExt* port, const char* destination) {
  ComGlobals& g = Globals();
  SmscTableEntry found{};
  ULONG index = 0;
  KIRQL irql;
  LockTable(&irql);
  // The first match wins, not the longest. With "49" ahead of "4917", a number starting 4917 takes
  // the "49" entry, so longer prefixes must come first. An empty prefix ends the search because
  // comparing zero characters would match any number.
  for (ULONG i = 0; i < g.SmscCount && i < kSmscEntries && g.Smsc[i].Prefix[0]; ++i) {
    const SmscTableEntry& e = g.Smsc[i];
    if (std::strncmp(destination, e.Prefix, std::strlen(e.Prefix)) == 0) {
      // Copied under the lock, since ReplaceSmscTable may overwrite the table as soon as the lock
      // is released and the number is still needed for dialling.
      found = e;
      index = i + 1;
      break;
    }
  }
  UnlockTable(irql);
  if (!index) {
    DebugPrint(DBG_ERROR, port, "SMSC for Number >%s< not found", destination);
    return false;
  }
  DebugPrint(DBG_INFO, port, "Entry %u SMSC >%s< Protocol: %u for Number >%s< found", index, found.Number,
             found.Protocol, destination);
  switch (found.Protocol) {
    case SMSC_UCP_X75: port->SmsKind = SMS_UCP, port->SmsCallProtocol = PROT_X75; break;
    case SMSC_TAP_MODEM: port->SmsKind = SMS_TAP, port->SmsCallProtocol = PROT_MODEM; break;
    case SMSC_UCP_MODEM: port->SmsKind = SMS_UCP, port->SmsCallProtocol = PROT_MODEM; break;
    default: port->SmsKind = SMS_TAP, port->SmsCallProtocol = PROT_X75; break;
  }
  // Cleared before dialling, so a call that ends before the exchange starts is reported by
  // SmsOutcome as SMS_ERR_NO_SERVICE and not by the state of the previous message.
  port->PagerState = PG_NONE;
  port->UcpReplyLength = 0;
  return Dial(port, found.Number) == kDialStarted;
}

// ---- the exchange ----

void SmsStartExchange(ComDevExt* port) {
  // UCP sends the whole message at once and waits for a single reply. TAP sends just a CR to
  // prompt for "ID="; its message follows after logon and go-ahead.
  if (port->SmsKind == SMS_UCP) {
    UCHAR message[kSmsNumberSize + 2 * kSmsTextSize + 32];
    ULONG n = UcpMessage(port, message, sizeof message);
    DebugPrint(DBG_INFO, port, "UCP: >%.*s<", static_cast<int>(n), reinterpret_cast<const char*>(message));
    SendText(port, "PagerUCPSendMsg:", message, n);
    SetState(port, UCP_WaitingForReplySTX);
  } else {
    SendCr(port);
    SetState(port, TAP_WaitingForID_I);
  }
}

// Returns true when the caller should hang up. A request raised by one byte is kept through the
// rest of the block, and *stop discards the bytes behind a decisive one.
bool SmsReceive(ComDevExt* port, const UCHAR* data, ULONG length) {
  bool stop = false, hangUp = false;
  for (ULONG i = 0; i < length && !stop; ++i)
    hangUp = (port->SmsKind == SMS_UCP ? UcpByte(port, data[i], &stop) : TapByte(port, data[i], &stop)) || hangUp;
  return hangUp;
}

// Meant for the end of the call, when PagerState shows how far the exchange came. States not
// listed, including a UCP reply still outstanding, count as refused.
ULONG SmsOutcome(const ComDevExt* port) {
  switch (port->PagerState) {
    case TAP_WaitingForCRafterACKMsg:
    case TAP_EndedAccepted:
    case UCP_Positive: return SMS_OK;
    case UCP_Negative: return SMS_ERR_NEGATIVE;
    case PG_NONE: return SMS_ERR_NO_SERVICE;
    default: return SMS_ERR_REFUSED;
  }
}

// Ends the command for early failures in HandlePDU as well as for a finished exchange. It
// therefore cancels the timer, which is harmless if none is running, and leaves PDU mode before it
// prints, so that later input is no longer taken as PDU text.
void SmsResult(ComDevExt* port, ULONG error) {
  char text[32];
  if (error == SMS_OK) std::snprintf(text, sizeof text, "+CMGS: 00");
  else std::snprintf(text, sizeof text, "+CMS ERROR: %u", error);
  DebugPrint(DBG_INFO, port, "PagerDisconnected: >%s<", text);
  KeCancelTimer(&port->PagerTimer);
  port->PduMode = FALSE;
  port->PduLength = 0;
  PrintText(port, text);
  ATResult(port, AT_OK);
}

VOID PagerTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* port = static_cast<ComDevExt*>(context);
  DebugPrint(DBG_INFO, port, "Pager Timer expired");
  LockPort(port);
  // Cancelling a timer does not recall a DPC that is already queued, so this can run after the
  // call has ended. The line state is therefore checked under the port lock, and a line already
  // idle or going down is left alone.
  if (port->LineState == LS_IDLE || port->LineState == LS_DISCONNECTING_L)
    DebugPrint(DBG_WARNING, port, "Pager Timer expired while Linestate == IDLE or DISCONNECTING_L");
  else
    HangUp(port);
  UnlockPort(port);
}

}  // namespace zelvcom
