// Call control over CAPI: the protocols of a port, dialling, answering
// and hanging up, the routing of zelvwan's messages to their ports
// (CapiMsgHandler), the choice of a port for an incoming call,
// auto-answer, caller display, and the end of a call as a result code.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

// Indexed by ActiveProtocol, so the order of the rows must match the PROT_ constants and the
// numbers AT%P takes. A row holds the CAPI B1, B2 and B3 protocols, the CIP value of an outgoing
// call, the CIP mask for incoming ones and the line rate. In the mask bit n stands for CIP n:
// 0x00000004 is CIP 2 alone, and 0 names no service.
const ProtocolEntry kProtocols[kProtocolCount] = {
    {"X.75", 0, 0, 0, 2, 0x00000004, 64000},
    {"Modem", 7, 7, 7, 4, 0x00030012, 33600},
    {"V.110", 2, 1, 0, 2, 0x80010016, 38400},
    {"V.120", 0, 9, 0, 2, 0x00000004, 64000},
    {"X.25", 0, 0, 2, 2, 0x00000004, 64000},
    {"T-Online", 0, 1, 0, 2, 0x00000004, 64000},
    {"128k", 0, 130, 0, 2, 0x00000004, 128000},
    {"T.70 NL", 0, 0, 1, 2, 0x00000004, 64000},
    {"X.75 MLP", 0, 0, 133, 2, 0x00000004, 64000},
    {"GSM 07.07", 0, 0, 0, 2, 0, 64000},
    {"MC SyncPPP", 0, 1, 0, 2, 0, 64000},
    {"Fax", 4, 4, 4, 4, 0x00030012, 14400},
    {"HDLC transparent", 0, 1, 0, 2, 0x00000004, 64000},
    {"Transparent", 1, 1, 0, 1, 0x00010012, 64000},
};

const char* ProtocolName(ULONG index) { return index < kProtocolCount ? kProtocols[index].Name : "unknown"; }

namespace {

// CAPI reasons 0x34xx carry the network's cause in the low octet: 0x91 without its top bit is 17,
// user busy. HandleDisconnect uses it to tell BUSY from NO ANSWER.
constexpr USHORT kReasonBusy = 0x3491;
constexpr ULONG kRingIntervalMs = 4000;

// Protocol numbers from 32 up have no bit in a 32-bit support mask and give 0. The B2 value 130
// and the B3 value 133 of the table thus fail the mask test in SetProtocol and depend on its
// bundling check.
ULONG Bit(USHORT value) { return value < 32 ? 1u << value : 0; }

// ---- building messages ----

// A new message for the port's binding with the header begun; null when
// the port is unbound or no buffer is left.
struct Builder {
  ComMessage* message = nullptr;
  capi::MessageWriter writer{nullptr, 0};
};

// After a true return the caller owns b.message and has to pass it on to Send or give it to
// ReleaseMessage, as Dial does when the port turns out not to be idle. After false there is
// nothing to release.
bool Begin(Builder& b, ComBinding* binding, USHORT command, USHORT number) {
  if (!binding) return false;
  b.message = AllocateMessage(kMessageSize);
  if (!b.message) return false;
  b.writer = capi::MessageWriter(b.message->Buffer + 4, kMessageSize - 4);
  b.writer.Begin(zelv::kDriverZelvcom, command, number);
  return true;
}

// Ends the ownership that Begin started: a message that does not fit is released here, any other
// goes to SendMessage. The caller must not touch b.message afterwards, whatever the result.
bool Send(Builder& b, ComDevExt* port, ComBinding* binding) {
  if (!b.message) return false;
  if (!b.writer.Finish()) {
    DebugPrint(DBG_ERROR, port, "CAPI message does not fit its buffer: not sent");
    ReleaseMessage(b.message);
    return false;
  }
  return SendMessage(port, binding, b.message);
}

// A message with only its address (and the words given).
bool SendSimple(ComDevExt* port, ComBinding* binding, USHORT command, USHORT number, ULONG address,
                std::initializer_list<USHORT> words = {}, int emptyStructs = 0) {
  Builder b;
  if (!Begin(b, binding, command, number)) return false;
  b.writer.U32(address);
  // Order matters, because CAPI parameters have no tags: address first, then the words, then one
  // empty structure for each parameter left at its default.
  for (USHORT w : words) b.writer.U16(w);
  for (int i = 0; i < emptyStructs; ++i) b.writer.EmptyStruct();
  return Send(b, port, binding);
}

// Sends the S registers along with a call, behind a leading 0x01. Dial and Answer append this
// structure after the last standard CAPI parameter, so it must stay at the end of the message.
void WriteRegisters(capi::MessageWriter& w, const ComDevExt* port) {
  UCHAR s[1 + kSRegisters];
  s[0] = 0x01;
  std::memcpy(s + 1, port->S, kSRegisters);
  w.Struct(s, sizeof s);
}

// No bounds are checked: out needs two octets per word. The eight words for X.25 fill b3[16]
// exactly, and the six for the modem fill b1[12].
void Words(UCHAR* out, std::initializer_list<USHORT> words) {
  for (USHORT w : words) {
    PutU16(out, w);
    out += 2;
  }
}

// Writes the B protocol parameter of a dial or an answer. Each case fills only the configurations
// it needs; a length left at 0 sends an empty structure, which means the CAPI defaults. The length
// must be set together with the buffer, as the buffers are not initialised.
void WriteBProtocol(capi::MessageWriter& w, const ComDevExt* port, bool answering) {
  ULONG protocol = CallProtocol(port);
  const ProtocolEntry& p = kProtocols[protocol];
  UCHAR b1[12], b2[8], b3[16];
  std::size_t n1 = 0, n2 = 0, n3 = 0;
  USHORT stopBits = port->StopBits == STOP_BITS_2 ? 1 : 0;
  switch (protocol) {
    case PROT_X75:
    case PROT_X25:
      // The B2 configuration of CAPI: address A, address B, modulo, window size and an XID
      // structure, here empty. V.120 below has the same layout with modulo 128.
      b2[0] = 3, b2[1] = 1, b2[2] = 8, b2[3] = port->Layer2Window, b2[4] = 0;
      n2 = 5;
      if (protocol == PROT_X25) {
        // Channel ranges as pairs of lowest and highest number: no incoming-only channel, the
        // two-way channel 1 to 1, no outgoing-only channel; then modulo 8 and window 2.
        Words(b3, {0, 0, 1, 1, 0, 0, 8, 2});
        n3 = 16;
      }
      break;
    case PROT_V120:
      b2[0] = 0, b2[1] = 1, b2[2] = 128, b2[3] = port->Layer2Window, b2[4] = 0;
      n2 = 5;
      break;
    case PROT_MODEM: {
      Words(b1, {0, port->WordLength, port->Parity, stopBits, 0, 3});
      n1 = 12;
      // Both bits switch something off: 0x10 compression, 0x08 the V.42 negotiation. With bit 0x02
      // of S41 set and ErrorCorrection 3 the options are 0; with that bit clear and
      // ErrorCorrection 0 they are 0x18.
      USHORT options = static_cast<USHORT>(((port->S[41] & 0x02) ? 0 : 0x10) | (port->ErrorCorrection == 0 ? 0x08 : 0));
      Words(b2, {options});
      n2 = 2;
      break;
    }
    case PROT_V110: {
      ULONG rate = answering ? port->IncomingRate : port->BaudRate;
      // The rate goes out as a 16-bit word, and 115200 would be cut to 49664. Rates above 38400
      // therefore become 9600, which is also the default of V110Bearer.
      if (rate > 38400) rate = 9600;
      Words(b1, {static_cast<USHORT>(rate), port->WordLength, port->Parity, stopBits});
      n1 = 8;
      break;
    }
    case PROT_X75MLP:
      Words(b3, {static_cast<USHORT>(port->AdditionalProtocolInfo)});
      n3 = 2;
      break;
    case PROT_FAX:
      Words(b1, {0, port->S[92], 0, 0});
      n1 = 8;
      break;
    default:
      break;
  }
  w.BProtocol(p.B1, p.B2, p.B3, {b1, n1}, {b2, n2}, {b3, n3});
}

// The V.110 bearer of a dial by the DTE rate.
std::span<const UCHAR> V110Bearer(ULONG rate) {
  // In each table the low five bits of the fourth octet are the user rate code that UserRate
  // decodes: 0x41 is code 1 for 600, 0x48 is code 8 for 9600, 0x4D is code 13 for 38400.
  static const UCHAR k600[] = {0x88, 0x90, 0x21, 0x41, 0x20, 0xBB};
  static const UCHAR k1200[] = {0x88, 0x90, 0x21, 0x42, 0x20, 0xBB};
  static const UCHAR k2400[] = {0x88, 0x90, 0x21, 0x43, 0x20, 0xBB};
  static const UCHAR k4800[] = {0x88, 0x90, 0x21, 0x45, 0x20, 0xBB};
  static const UCHAR k9600[] = {0x88, 0x90, 0x21, 0x48, 0x40, 0xBB};
  static const UCHAR k19200[] = {0x88, 0x90, 0x21, 0x4B, 0x60, 0xBB};
  static const UCHAR k38400[] = {0x88, 0x90, 0x21, 0x4D, 0x00, 0xBB};
  switch (rate) {
    case 600: return k600;
    case 1200: return k1200;
    case 2400: return k2400;
    case 4800: return k4800;
    case 19200: return k19200;
    case 38400: return k38400;
    default: return k9600;
  }
}

// The port may be null when no port was chosen; it serves the debug output and is handed on. The
// five empty structures stand for the B protocol, connected number, connected subaddress, LLC and
// additional info of CONNECT_RESP.
void Reject(ComBinding* binding, ComDevExt* port, ULONG plci, USHORT number, USHORT reject) {
  DebugPrint(DBG_INFO, port, "rejecting call with reject=%d", reject);
  SendSimple(port, binding, capi::kConnectResp, number, plci, {reject}, 5);
}

// ---- number texts ----

// The digits of a number structure (a type octet, with bit 7 clear a
// presentation octet, then the digits), "|" and the subaddress.
void NumberText(const UCHAR* number, const UCHAR* subaddress, bool called, char* out, std::size_t size) {
  std::size_t n = 0;
  if (number && number[0] >= 1) {
    // A called number has no presentation octet, so its digits start at 2. In a calling number,
    // bit 7 clear in the type octet says that a presentation octet follows, and the digits start
    // at 3.
    std::size_t start = called || (number[1] & 0x80) ? 2 : 3;
    for (std::size_t i = start; i <= number[0] && n + 1 < size; ++i) out[n++] = static_cast<char>(number[i]);
  }
  // A subaddress has two octets in front of its text, so only a length above 2 leaves something to
  // show. Without one, the "|" is left out too.
  if (subaddress && subaddress[0] > 2 && n + 1 < size) {
    out[n++] = '|';
    for (std::size_t i = 3; i <= subaddress[0] && n + 1 < size; ++i) out[n++] = static_cast<char>(subaddress[i]);
  }
  out[n] = 0;
}

// A structure of a received message into a 32-octet number field.
void KeepStruct(UCHAR* field, const capi::StructView& v) {
  std::memset(field, 0, kNumberStructSize);
  // A longer structure is cut to 31 octets and the length octet is set to what was kept, so
  // readers that trust field[0] stay inside the field. An absent structure leaves length 0.
  std::size_t n = std::min(v.present, kNumberStructSize - 1);
  field[0] = static_cast<UCHAR>(n);
  if (n) std::memcpy(field + 1, v.data, n);
}

// ---- bearer rate (V.110) ----

ULONG UserRate(UCHAR code) {
  switch (code) {
    case 1: return 600;
    case 2: return 1200;
    case 3: return 2400;
    case 4: return 3600;
    case 5: return 4800;
    case 6: return 7200;
    case 7: return 8000;
    case 8: return 9600;
    case 9: return 14400;
    case 10: return 16000;
    case 11: return 19200;
    case 12: return 32000;
    case 13: return 38400;
    case 14: return 48000;
    case 15: return 56000;
    case 30: return 300;
    default: return 0;
  }
}

// The bearer (15 to 19, or 14 for unknown, 2 for a V.110 data call) and the
// user rate of a BC or LLC.
ULONG BearerRate(const capi::StructView& v, ULONG* rate) {
  *rate = 0;
  const UCHAR* p = v.data;
  std::size_t n = v.present;
  // Octet groups: 3, 4 (4a...), 5 (5a, 5b, 5c, 5d) by the extension bit.
  std::size_t i = 0;
  if (n < 1) return 14;
  // The low five bits are the information transfer capability. 8 is unrestricted data and starts
  // as 15; it becomes 2 only when the V.110 octet is found further down.
  UCHAR capability = p[i] & 0x1F;
  ULONG bearer;
  switch (capability) {
    case 0: bearer = 16; break;
    case 8: bearer = 15; break;
    case 16: bearer = 18; break;
    case 17: bearer = 17; break;
    case 24: bearer = 19; break;
    default: return 14;
  }
  while (i < n && !(p[i] & 0x80)) ++i;
  ++i;
  // After the group of octet 3 this must be circuit mode at 64 kbit/s, 0x10 once the extension bit
  // is masked off. Anything else cannot carry a V.110 rate.
  if (i >= n || (p[i] & 0x7F) != 0x10) return 14;
  while (i < n && !(p[i] & 0x80)) ++i;
  ++i;
  if (i >= n || p[i] != 0x21) return 14;
  if (bearer == 15) bearer = 2;
  // Its low five bits are the rate code: 0x48 gives 8, which UserRate turns into 9600. A code that
  // UserRate does not know gives 0 and ends as unknown.
  ++i;  // octet 5a
  if (i >= n) return 14;
  *rate = UserRate(p[i] & 0x1F);
  if (!*rate) return 14;
  // octet 5c: 8 data bits, 1 stop bit, no parity
  bool found = false;
  for (std::size_t k = i + 1; k < n && k <= i + 3; ++k)
    if (p[k] == 0x3B) found = true;
  if (!found) {
    *rate = 0;
    return 14;
  }
  return bearer;
}

const char* BearerName(ULONG bearer) {
  switch (bearer) {
    case 2: return "V.110";
    case 15: return "Data";
    case 16: return "Voice 3kHz";
    case 17: return "Voice 7kHz";
    case 18: return "Analog";
    case 19: return "Video";
    default: return "unknown";
  }
}

// ---- port choice ----

bool DigitsMatch(const UCHAR* called, const UCHAR* mine) {
  if (called[0] < 2) return true;
  std::size_t a = called[0] - 1, b = mine[0] >= 1 ? mine[0] - 1 : 0;  // digits behind the type octet
  std::size_t n = std::min(a, b);
  for (std::size_t k = 0; k < n; ++k)
    if (called[1 + a - k] != mine[1 + b - k]) return false;
  return true;
}

// Unlike the digits, subaddresses must agree in full: same length and same octets. A call without
// one does not match a port that has one, nor the other way round.
bool SubaddressMatch(const UCHAR* called, const UCHAR* mine) {
  if (called[0] == 0 && mine[0] == 0) return true;
  return called[0] == mine[0] && std::memcmp(called + 1, mine + 1, called[0]) == 0;
}

// Each MSN of the port's list against the called number and subaddress.
bool MsnMatches(const ComDevExt* port, const UCHAR* called, const UCHAR* calledSub) {
  // The entries are separated by '~'. The loop runs at least once, so an empty list is tried as a
  // single empty entry.
  const char* p = port->Msn;
  do {
    const char* end = std::strchr(p, '~');
    std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    char msn[sizeof port->Msn];
    // The size n + 1 makes the copy stop in front of the '~'; the second bound keeps it inside
    // msn.
    CopyText(msn, std::min(n + 1, sizeof msn), p);
    UCHAR number[kNumberStructSize], sub[kNumberStructSize];
    ConvertNumber(port, msn, true, 0, number, sub);
    if (SubaddressMatch(calledSub, sub) && DigitsMatch(called, number)) return true;
    p = end ? end + 1 : nullptr;
  } while (p);
  return false;
}

// Read under the port's lock by ChoosePort, which sets LS_RING before it lets go of that lock.
// Checking and claiming the port must stay one step, or another call could take the same port in
// between.
bool Idle(const ComDevExt* port) { return port->Open == 1 && port->LineState == LS_IDLE && port->Ring; }

ComDevExt* ChoosePort(USHORT first, const UCHAR* called, const UCHAR* calledSub) {
  ComGlobals& g = Globals();
  ComDevExt* choice = nullptr;
  KIRQL irql;
  // Held over the whole search, with the port locks taken inside it. Code that already holds a
  // port lock must not take this one, or the two orders can deadlock.
  KeAcquireSpinLock(&g.PortSelectLock, &irql);
  ComDevExt* firstPort = PortOf(first);
  if (!firstPort) {
    DebugPrint(DBG_ERROR, nullptr, "COMPort %d does not exist!", first);
  } else {
    LockPort(firstPort);
    if (Idle(firstPort)) {
      // The first choice is taken without a look at its MSN list; only the substitutes below are
      // compared with the called number.
      choice = firstPort;
      choice->LineState = LS_RING;
    }
    UnlockPort(firstPort);
    for (USHORT n = 0; !choice && n < kPortTableSize; ++n) {
      ComDevExt* port = g.Ports[n];
      // A substitute must share protocol and controller with the first choice, so the call finds
      // the same service on the same line. When the first port does not exist there is nothing to
      // compare with, and no substitute is tried.
      if (!port || port == firstPort) continue;
      LockPort(port);
      if (Idle(port) && port->ActiveProtocol == firstPort->ActiveProtocol &&
          port->Controller == firstPort->Controller && MsnMatches(port, called, calledSub)) {
        choice = port;
        choice->LineState = LS_RING;
      }
      UnlockPort(port);
    }
  }
  KeReleaseSpinLock(&g.PortSelectLock, irql);
  return choice;
}

// ---- caller display ----

void Civil(LONGLONG days, int* month, int* day) {
  // days since 1601-01-01 to a civil date (proleptic Gregorian)
  LONGLONG z = days + 584389 - 306;  // to days since 0000-03-01
  LONGLONG era = z / 146097;
  LONGLONG doe = z - era * 146097;
  LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  LONGLONG mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

void PartyText(const UCHAR* number, bool called, char* out, std::size_t size) {
  if (number[0] < 2) {
    CopyText(out, size, "O");
  } else if (!called && number[1] >= 0x80 && number[1] <= 0xBF) {
    CopyText(out, size, "O");
  } else if (called || number[1] < 0x40) {
    NumberText(number, nullptr, called, out, size);
  } else {
    CopyText(out, size, "P");
  }
}

// Writes the display lines straight to the application, each one after the S3 and S4 characters,
// and closes the block with one more pair. CidMode 2 gives a single line with both numbers; the
// other modes give date, time and caller, and mode 3 adds the called number.
void CallerDisplay(ComDevExt* port) {
  char line[96];
  const UCHAR crlf[2] = {port->S[3], port->S[4]};
  auto put = [&](const char* text) {
    DeliverToApplication(port, crlf, 2, DELIVER_SILENT);
    DeliverToApplication(port, reinterpret_cast<const UCHAR*>(text), static_cast<ULONG>(std::strlen(text)),
                         DELIVER_SILENT);
  };
  char caller[40], called[40];
  PartyText(port->CallerNumber, false, caller, sizeof caller);
  PartyText(port->CalledNumber, true, called, sizeof called);
  if (port->CidMode == 2) {
    std::snprintf(line, sizeof line, "%s %s", caller, called);
    put(line);
  } else {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // System time counts units of 100 ns from 1601, so 600,000,000 of them make a minute. Dividing
    // by 1440 then gives days, and the remainders give hour and minute.
    LONGLONG minutes = now.QuadPart / 600000000LL;
    int month, day;
    Civil(minutes / 1440, &month, &day);
    std::snprintf(line, sizeof line, "DATE     =   %02d%02d", month, day);
    put(line);
    std::snprintf(line, sizeof line, "TIME     =   %02d%02d", static_cast<int>(minutes / 60 % 24),
                  static_cast<int>(minutes % 60));
    put(line);
    std::snprintf(line, sizeof line, "NMBR     =   %s", caller);
    put(line);
    if (port->CidMode == 3) {
      std::snprintf(line, sizeof line, "CALD     =   %s", called);
      put(line);
    }
  }
  DeliverToApplication(port, crlf, 2, DELIVER_SILENT);
}

// ---- handlers ----

void IncomingCall(ComBinding* binding, const UCHAR* m, ULONG size) {
  // Unpacks CONNECT_IND, picks and claims a port, keeps the call's data there, and then either
  // answers at once or starts ringing. The results of the reader are not checked; the start values
  // make a missing parameter look like an empty one.
  capi::ParamReader r = capi::ParamReader::OfMessage(m, size);
  ULONG address = 0;
  USHORT cip = 0;
  capi::StructView called{}, calling{}, calledSub{}, callingSub{}, bc{}, llc{}, hlc{}, additional{};
  r.U32(address);
  r.U16(cip);
  r.Struct(called);
  r.Struct(calling);
  r.Struct(calledSub);
  r.Struct(callingSub);
  r.Struct(bc);
  r.Struct(llc);
  r.Struct(hlc);
  r.Struct(additional);
  // The upper word is the COM number of the first choice and the lower one the PLCI: 0x00030101
  // means COM3 and PLCI 0x0101. Replies carry only the PLCI.
  USHORT first = static_cast<USHORT>(address >> 16);
  ULONG plci = address & 0xFFFF;
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  // A B channel information whose channel word is 2: a waiting call.
  if (additional.present) {
    capi::ParamReader a = capi::ParamReader::OfStruct(additional);
    capi::StructView channel{};
    USHORT word = 0;
    // More than one octet must be present before the channel word can be read. Reject value 4 then
    // tells the network that the channel is not available.
    if (a.Struct(channel) && channel.present > 1) {
      capi::ParamReader c = capi::ParamReader::OfStruct(channel);
      if (c.U16(word) && word == 2) {
        DebugPrint(DBG_INFO, nullptr, "Call waiting not supported!");
        Reject(binding, nullptr, plci, number, 4);
        return;
      }
    }
  }
  DebugPrint(DBG_INFO, nullptr, "Call present PLCI=$%08X  CIP=%d  --> COM%d", plci, cip, first);
  UCHAR calledNumber[kNumberStructSize], calledSubaddress[kNumberStructSize];
  KeepStruct(calledNumber, called);
  KeepStruct(calledSubaddress, calledSub);
  ComDevExt* port = ChoosePort(first, calledNumber, calledSubaddress);
  if (!port) {
    DebugPrint(DBG_ERROR, nullptr, "No associated/open/idle COM Port found!");
    // Reject value 3 is user busy, so the caller hears a busy line when no port is free.
    Reject(binding, nullptr, plci, number, 3);
    return;
  }
  DebugPrint(DBG_INFO, port, "using COMPort %d (first choice: %d)", port->ComNumber, first);
  // ChoosePort has already set LS_RING, so no second call can claim this port while its fields are
  // filled. The old LLC is cleared first, since Answer sends back whatever stands here.
  std::memset(port->Llc, 0, sizeof port->Llc);
  if (llc.present) {
    if (llc.Whole() && llc.present <= kLlcSize - 1) {
      DebugPrint(DBG_INFO, port, "LLC found len=%u", static_cast<unsigned>(llc.present));
      port->Llc[0] = static_cast<UCHAR>(llc.present);
      std::memcpy(port->Llc + 1, llc.data, llc.present);
    } else {
      DebugPrint(DBG_WARNING, port, "LLC of %u octets not kept", static_cast<unsigned>(llc.present));
    }
  }
  // The DTE rate is the fallback. Only V.110 looks for the caller's rate, first in the BC and then
  // in the LLC, and WriteBProtocol uses the result when it answers.
  port->IncomingRate = port->BaudRate;
  ULONG bearer = 14;
  if (port->ActiveProtocol == PROT_V110) {
    ULONG rate = 0;
    bearer = BearerRate(bc, &rate);
    if (!rate) {
      DebugPrint(DBG_INFO, port, "no Baudrate found in BC, try LLC...");
      bearer = BearerRate(llc, &rate);
    }
    if (rate) port->IncomingRate = rate;
    else DebugPrint(DBG_INFO, port, "no Baudrate found in LLC: use default!");
  }
  DebugPrint(DBG_INFO, port, "using Baudrate %u  Prot=%s", port->IncomingRate, BearerName(bearer));
  KeepStruct(port->CalledNumber, called);
  KeepStruct(port->CallerNumber, calling);

  LockPort(port);
  port->Plci = plci;
  DebugPrint(DBG_INFO, port, "Using PLCI $%04X", plci);
  port->Incoming = TRUE;
  port->Lines |= LINE_RI;
  UCHAR s0 = port->S[0];
  // The ring reported here counts as the first. With S0 = 3 two are left: the timer brings the
  // second ring and leaves 1, then the third, which reaches 0 and answers.
  port->RingsLeft = s0 ? static_cast<USHORT>(s0 - 1) : 0;
  bool answerNow = s0 == 1;
  if (answerNow) {
    port->Lines &= ~LINE_RI;
    // RI went up and down within this one step, so a reader of the modem lines would miss it. The
    // trailing edge is recorded separately.
    port->ExtraDelta |= SERIAL_MSR_TERI;
  } else {
    // S1 counts the rings of this call. The timer is periodic, first due after one interval, and
    // runs until Answer, a disconnect or RingTimerDpc cancels it.
    port->S[1] = 1;
    KeSetTimerEx(&port->RingTimer, RelativeMs(kRingIntervalMs), kRingIntervalMs, &port->RingDpc);
    port->LineState = LS_RING;
  }
  UnlockPort(port);
  RaiseEvents(port, SERIAL_EV_RING, false);
  if (answerNow) {
    Answer(port);
  } else {
    ATResult(port, AT_RING);
    // Tells the network that the port is ringing. An immediate answer needs no alert, as the
    // CONNECT_RESP from Answer follows directly.
    SendSimple(port, binding, capi::kAlertReq, NextMessageNumber(binding), plci, {}, 1);
  }
  if (port->CidMode) CallerDisplay(port);
}

void ConnectActive(ComDevExt* port, ComBinding* binding, const UCHAR* m) {
  LockPort(port);
  SendSimple(port, binding, capi::kConnectActiveResp, GetU16(m + capi::kOffsetMessageNumber), GetU32(m + 8));
  // Only the calling side opens the logical connection. An answered call stands at LS_B_CONNECTED
  // here and waits for the CONNECT_B3_IND of the other side.
  if (port->LineState == LS_DIALING)
    SendSimple(port, binding, capi::kConnectB3Req, NextMessageNumber(binding), port->Plci, {}, 1);
  if (port->ActiveProtocol == PROT_GSM) {
    DebugPrint(DBG_INFO, port, "Starting Pager Timer");
    KeSetTimer(&port->PagerTimer, RelativeMs(30000), &port->PagerDpc);
  }
  // A call the port is clearing stays in that state.
  if (port->LineState != LS_DISCONNECTING_L && port->LineState != LS_CLOSING) port->LineState = LS_B_CONNECTED;
  UnlockPort(port);
}

// The connection is up: takes over the negotiated values, switches the port to LS_CONNECTED and
// reports CONNECT. A call already being cleared is still answered towards CAPI but neither changes
// its state nor reports anything, and an SMS call starts its exchange in place of the report.
void ConnectB3Active(ComDevExt* port, ComBinding* binding, const UCHAR* m, ULONG size) {
  capi::ParamReader r = capi::ParamReader::OfMessage(m, size);
  ULONG ncci = 0;
  capi::StructView ncpi{};
  r.U32(ncci);
  bool hasNcpi = r.Struct(ncpi) && ncpi.present > 0;
  LockPort(port);
  port->MaxDataLen = kMaxDataLen;
  // Four octets hold the rate and the protocol word. The block size behind them is read only if
  // bit 0 of the protocol word is set and both its octets are present.
  if (hasNcpi && port->ActiveProtocol == PROT_MODEM && ncpi.present >= 4) {
    port->NcpiRate = GetU16(ncpi.data);
    port->NcpiProtocol = GetU16(ncpi.data + 2);
    DebugPrint(DBG_INFO, port, "NCPI: rate=%u  protocol=%u", port->NcpiRate, port->NcpiProtocol);
    if ((port->NcpiProtocol & 1) && ncpi.present > 5) {
      ULONG block = GetU16(ncpi.data + 4);
      // The block size must fit the registered maxBDataLen.
      port->MaxDataLen = std::clamp<ULONG>(block, 1, kMaxDataLen);
    }
  } else {
    port->NcpiRate = port->LineRate;
    port->NcpiProtocol = 0;
  }
  DebugPrint(DBG_INFO, port, "using windowsize=%d  Blocksize=%u", port->SendWindow, port->MaxDataLen);
  port->Ncci = ncci;
  port->B3Active = TRUE;
  bool clearing = port->LineState == LS_DISCONNECTING_L || port->LineState == LS_CLOSING;
  if (!clearing) port->LineState = LS_CONNECTED;
  bool report = port->ActiveProtocol != PROT_GSM && !clearing;
  if (report) {
    port->EchoAllowed = FALSE;
    // Only fax class 0 goes over to data. With S100 at 1 or 2 the port stays in command mode,
    // where the fax commands continue.
    if (port->S[100] == 0) port->DataMode = TRUE;
    port->Lines |= LINE_DCD;
    UpdateHoldReasons(port);
  }
  SendSimple(port, binding, capi::kConnectB3ActiveResp, GetU16(m + capi::kOffsetMessageNumber), ncci);
  if (report) StartSending(port);
  if (port->ActiveProtocol == PROT_GSM && !clearing) SmsStartExchange(port);
  UnlockPort(port);
  if (report) {
    RaiseEvents(port, SERIAL_EV_RLSD, false);
    // ATResult is called after the unlock, as are the other result codes in these handlers; keep
    // it behind the lock when adding a step.
    ATResult(port, port->S[100] > 1 ? AT_FCON : AT_CONNECT);
  }
}

void DisconnectB3(ComDevExt* port, ComBinding* binding, const UCHAR* m, ULONG size) {
  USHORT reason = size >= 14 ? GetU16(m + 12) : 0;
  if (reason) DebugPrint(DBG_INFO, port, "DISCONNECT_B3_IND Reason_B3=$%04X", reason);
  LockPort(port);
  port->ReasonB3 = reason;
  SendSimple(port, binding, capi::kDisconnectB3Resp, GetU16(m + capi::kOffsetMessageNumber), GetU32(m + 8));
  port->Ncci = 0;
  port->B3Active = FALSE;
  // The second half of a local hang-up: HangUp asked for the end of B3 only, and the physical
  // connection is released now. If the remote side began, the port waits for its DISCONNECT_IND.
  if (port->LineState == LS_DISCONNECTING_L || port->LineState == LS_CLOSING) {
    SendSimple(port, binding, capi::kDisconnectReq, NextMessageNumber(binding), port->Plci, {}, 1);
  } else {
    DebugPrint(DBG_INFO, port, "Disconnect inititated by remote host");
    port->LineState = LS_DISCONNECTING_R;
  }
  UnlockPort(port);
}

// Ends the call in a fixed order: settle who hung up, let HandleDisconnect clean up and report,
// answer CAPI, and forget the PLCI last.
void Disconnect(ComDevExt* port, ComBinding* binding, const UCHAR* m, ULONG size) {
  USHORT reason = size >= 14 ? GetU16(m + 12) : 0;
  DebugPrint(DBG_INFO, port, "DISC IND Reason: $%04X", reason);
  LockPort(port);
  if (port->LineState == LS_RING) {
    DebugPrint(DBG_INFO, port, "Cancel RingTimer");
    KeCancelTimer(&port->RingTimer);
  }
  // A dial that fails and a local hang-up keep their states, because HandleDisconnect chooses the
  // result code by them. Any other state, a ringing port included, counts as cleared by the remote
  // side and gives NO CARRIER outside class 2.
  if (port->LineState != LS_DIALING && port->LineState != LS_DISCONNECTING_L && port->LineState != LS_CLOSING) {
    DebugPrint(DBG_INFO, port, "Disconnect inititated by remote host");
    port->LineState = LS_DISCONNECTING_R;
  }
  if (port->EscapeGuardArmed) {
    DebugPrint(DBG_INFO, port, "Cancel EPD Timer");
    KeCancelTimer(&port->EscapeTimer);
    port->EscapeGuardArmed = FALSE;
  }
  UnlockPort(port);
  // Called without the lock because HandleDisconnect takes it itself.
  HandleDisconnect(port, reason);
  SendSimple(port, binding, capi::kDisconnectResp, GetU16(m + capi::kOffsetMessageNumber), GetU32(m + 8));
  LockPort(port);
  // PortOfAddress finds a port by its PLCI, so once this is 0 later messages for the old call no
  // longer reach the port.
  port->Plci = 0;
  UnlockPort(port);
}

void Manufacturer(const UCHAR* m, ULONG size, ComDevExt* port) {
  if (size < 18 || GetU32(m + 12) != zelv::kCapiManufacturerId) return;
  UCHAR code = m[17];
  ULONG controller = GetU32(m + 8) & 0x7F;
  if (code == 1 || code == 7) {
    DebugPrint(DBG_INFO, nullptr, code == 1 ? "ISDN available" : "ISDN not available");
    for (ComDevExt* p : Globals().Ports)
      if (p && p->Controller == controller) p->IsdnAvailable = code == 1;
  } else if (code == 124 && size >= 24) {
    // The count of bundled channels sets the window at three blocks per channel: two channels give
    // 6. A count of 0 leaves the window as it was.
    USHORT channels = GetU16(m + 22);
    DebugPrint(DBG_INFO, port, "X75 MLP active Channels=%d", channels);
    if (channels && port) {
      port->SendWindow = static_cast<USHORT>(3 * channels);
      DebugPrint(DBG_INFO, port, "X75 MLP new windowsize=%d", port->SendWindow);
    }
  }
}

// An indication nobody handles still gets its response.
void AnswerIndication(ComBinding* binding, const UCHAR* m, ULONG size) {
  // Confirmations end here: in CAPI only an indication is owed a response.
  if (m[capi::kOffsetSubcommand] != capi::kInd) return;
  USHORT command = static_cast<USHORT>(m[capi::kOffsetCommand] | (capi::kResp << 8));
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  ULONG address = GetU32(m + 8);
  switch (m[capi::kOffsetCommand]) {
    case capi::kDataB3: {
      capi::DataB3Fields f;
      // The response must return the data handle, since that is what releases the data block in
      // CAPI. A message too short to hold one is left unanswered.
      if (capi::ReadDataB3(m, size, f)) SendSimple(nullptr, binding, command, number, address, {f.dataHandle});
      return;
    }
    case capi::kConnectB3:
      SendSimple(nullptr, binding, command, number, address, {2}, 1);  // rejected
      return;
    case capi::kConnect:
      Reject(binding, nullptr, address & 0xFFFF, number, 3);
      return;
    case capi::kFacility:
      // The response repeats the facility selector of the indication, or 0 when the message is too
      // short to carry it.
      SendSimple(nullptr, binding, command, number, address, {size >= 14 ? GetU16(m + 12) : USHORT{0}}, 1);
      return;
    case capi::kManufacturer:
      return;  // answered by nobody: zelvwan's own notices
    default:
      SendSimple(nullptr, binding, command, number, address);
      return;
  }
}

ComDevExt* PortOfAddress(ULONG address) {
  // The PLCI is the low word of an NCCI as well, so both kinds of address find the port: NCCI
  // 0x00010101 leads to PLCI 0x0101.
  ULONG plci = address & 0xFFFF;
  if (!(plci & 0xFF00)) return nullptr;  // a controller, not a PLCI
  for (ComDevExt* p : Globals().Ports)
    if (p && p->Plci && (p->Plci & 0xFFFF) == plci) return p;
  return nullptr;
}

}  // namespace

// Checks the protocol against the controller's CAPI profile and makes it the port's own. A
// protocol the card does not support is refused before any field changes, so AT%P7 on such a card
// answers ERROR and leaves X.75 active.
bool SetProtocol(ComDevExt* port, ULONG index, bool reRegister) {
  if (index >= kProtocolCount) return false;
  // With reRegister false the same index still goes through, so line rate and CIP mask are filled
  // from the table even if the index was already set.
  if (index == port->ActiveProtocol && reRegister) return true;
  const ProtocolEntry& p = kProtocols[index == PROT_GSM ? PROT_X75 : index];
  ULONG b1 = Bit(p.B1), b2 = Bit(p.B2), b3 = Bit(p.B3);
  // The profile holds one support mask for each layer, and a protocol needs its bit in all three.
  ULONG have1 = GetU32(port->Profile + 8), have2 = GetU32(port->Profile + 12), have3 = GetU32(port->Profile + 16);
  DebugPrint(DBG_INFO, port, "requested Protocols: B1=$%08X  B2=$%08X  B3=$%08X    (%d,%d,%d)", b1, b2, b3, p.B1, p.B2,
             p.B3);
  DebugPrint(DBG_INFO, port, "supported Protocols: B1=$%08X  B2=$%08X  B3=$%08X", have1, have2, have3);
  bool supported = (b1 & have1) && (b2 & have2) && (b3 & have3);
  if (!supported) {
    UCHAR bundling = port->Profile[52];
    // These two have a protocol number that no mask can show, so a bit in the bundling octet of
    // the profile decides for them.
    if (!((index == PROT_128K && (bundling & 0x01)) || (index == PROT_X75MLP && (bundling & 0x08)))) {
      DebugPrint(DBG_ERROR, port, "requested Protocol not supported by card!");
      return false;
    }
  }
  DebugPrint(DBG_INFO, port, "Changing Protocol from %s to %s", ProtocolName(port->ActiveProtocol), ProtocolName(index));
  ULONG before = port->ActiveProtocol;
  ULONG oldMask = port->CipMask;
  port->ActiveProtocol = index;
  // SMS mode turns echo on, and leaving it puts the bit back to its value in 136. 136 & 0x02 is 0,
  // so echo is off afterwards.
  if (index == PROT_GSM) port->S[14] |= 0x02;
  else if (before == PROT_GSM) port->S[14] = static_cast<UCHAR>((port->S[14] & ~0x02) | (136 & 0x02));
  port->LineRate = kProtocols[index].LineRate;
  port->CipMask = kProtocols[index].CipMask;
  // The registration is touched only if the mask really differs: going from X.75 to V.120 keeps
  // 0x00000004 and needs no call.
  if (reRegister && port->CipMask != oldMask && port->Binding) {
    NTSTATUS status = ChangeCIPMask(port->Binding, port->ComNumber, port->CipMask);
    if (status != STATUS_SUCCESS) {
      DebugPrint(DBG_ERROR, port, "ChangeCIPMask failed: Status=$%08X", static_cast<ULONG>(status));
      return false;
    }
  }
  return true;
}

void SetProtocolOrX75(ComDevExt* port, ULONG index, bool reRegister) {
  if (SetProtocol(port, index, reRegister)) return;
  DebugPrint(DBG_ERROR, port, "Cannot set Protocol to %s! try to use %s instead", ProtocolName(index),
             ProtocolName(PROT_X75));
  SetProtocol(port, PROT_X75, reRegister);
}

// Builds the whole CONNECT_REQ first and claims the port afterwards. The result tells a refusal,
// with no digits or a port not idle, from a message that could not be built or sent; the outcome
// of a started call arrives later through CapiMsgHandler.
int Dial(ComDevExt* port, const char* text) {
  char digits[kLineSize];
  std::size_t n = 0;
  for (const char* p = text; *p && n + 1 < sizeof digits; ++p)
    if ((*p >= '0' && *p <= '9') || *p == port->SubaddressSeparator) digits[n++] = *p;
  // Everything but digits and the subaddress separator has been dropped, so T, P, blanks or dashes
  // in the dial text do no harm: "T030-4711" dials 0304711.
  digits[n] = 0;
  DebugPrint(DBG_INFO, port, "Dialing %s using Prot %s", digits, ProtocolName(port->ActiveProtocol));
  if (!n || port->ActiveProtocol >= kProtocolCount) return kDialRefused;
  UCHAR called[kNumberStructSize], calledSub[kNumberStructSize];
  ConvertNumber(port, digits, true, 0, called, calledSub);
  // The octet behind the type is the presentation: 0xA0 withholds the number, 0x80 shows it. It is
  // set at each dial, so a changed Clir counts from the next call on.
  if (port->CallingNumber[0] >= 2) port->CallingNumber[2] = port->Clir ? 0xA0 : 0x80;
  ComBinding* binding = port->Binding;
  Builder b;
  if (!Begin(b, binding, capi::kConnectReq, NextMessageNumber(binding))) return kDialFailed;
  const ProtocolEntry& p = kProtocols[CallProtocol(port)];
  capi::MessageWriter& w = b.writer;
  w.U32(port->Controller).U16(p.Cip);
  // These fields are ready CAPI structures with their length in front, hence the extra octet. A
  // length of 0 sends just that octet, an empty structure.
  w.Bytes(called, called[0] + 1u).Bytes(port->CallingNumber, port->CallingNumber[0] + 1u);
  w.Bytes(calledSub, calledSub[0] + 1u).Bytes(port->CallingSubaddress, port->CallingSubaddress[0] + 1u);
  WriteBProtocol(w, port, false);
  // For V.110 the same description serves as BC and as LLC, so the rate still reaches the other
  // side if the network passes on only one of them.
  if (port->ActiveProtocol == PROT_V110) {
    std::span<const UCHAR> bearer = V110Bearer(port->BaudRate);
    w.Struct(bearer).Struct(bearer);
  } else {
    w.EmptyStruct().EmptyStruct();
  }
  w.EmptyStruct().EmptyStruct();
  WriteRegisters(w, port);
  LockPort(port);
  // Test and change happen under one lock, so two dials, or a dial and an incoming call, cannot
  // both take the port. The PLCI is cleared because CONNECT_CONF will bring the new one.
  bool idle = port->LineState == LS_IDLE;
  if (idle) {
    port->LineState = LS_DIALING;
    port->Plci = 0;
    port->Incoming = FALSE;
  }
  UnlockPort(port);
  if (!idle) {
    ReleaseMessage(b.message);
    return kDialRefused;
  }
  if (!Send(b, port, binding)) {
    LockPort(port);
    // Only a state that is still LS_DIALING is taken back; if something else changed it meanwhile,
    // that change stands.
    if (port->LineState == LS_DIALING) port->LineState = LS_IDLE;
    UnlockPort(port);
    return kDialFailed;
  }
  return kDialStarted;
}

// Accepts the waiting call with the port's protocol, connected number and kept LLC, then stops the
// ringing. It takes the port lock itself, so RingTimerDpc and IncomingCall release theirs first.
void Answer(ComDevExt* port) {
  ComBinding* binding = port->Binding;
  if (port->ConnectedNumber[0] >= 2) port->ConnectedNumber[2] = port->Colr ? 0xA0 : 0x80;
  Builder b;
  if (Begin(b, binding, capi::kConnectResp, NextMessageNumber(binding))) {
    capi::MessageWriter& w = b.writer;
    // Reject value 0 accepts the call.
    w.U32(port->Plci).U16(0);
    WriteBProtocol(w, port, true);
    w.Bytes(port->ConnectedNumber, port->ConnectedNumber[0] + 1u);
    w.Bytes(port->ConnectedSubaddress, port->ConnectedSubaddress[0] + 1u);
    w.Bytes(port->Llc, port->Llc[0] + 1u);
    w.EmptyStruct();
    WriteRegisters(w, port);
    Send(b, port, binding);
  }
  LockPort(port);
  KeCancelTimer(&port->RingTimer);
  // The two states allowed here keep a call that is already being cleared from looking connected
  // again.
  if (port->LineState == LS_RING || port->LineState == LS_IDLE) port->LineState = LS_B_CONNECTED;
  UnlockPort(port);
}

// Starts clearing from the top layer that exists: B3 if it is up, otherwise the PLCI. The port
// becomes idle only when DISCONNECT_IND arrives, with DisconnectB3 sending the request for the
// PLCI in between.
void HangUp(ComDevExt* port) {
  ComBinding* binding = port->Binding;
  if (port->LineState == LS_CONNECTED && port->Ncci) {
    SendSimple(port, binding, capi::kDisconnectB3Req, NextMessageNumber(binding), port->Ncci, {}, 1);
  } else if (port->Plci) {
    SendSimple(port, binding, capi::kDisconnectReq, NextMessageNumber(binding), port->Plci, {}, 1);
  }
  // Without a PLCI (before CONNECT_CONF) the disconnect goes with the confirmation.
  KeCancelTimer(&port->RingTimer);
  port->LineState = LS_DISCONNECTING_L;
}

// The common end of a call, also used for a refused CONNECT_REQ or alert. It picks the result code
// from the state before resetting it, clears everything tied to the connection under the lock, and
// reports once the lock is released.
void HandleDisconnect(ComDevExt* port, USHORT reason) {
  DebugPrint(DBG_INFO, port, "HandleDisconnect: LineState=$%X", port->LineState);
  LockPort(port);
  USHORT state = port->LineState;
  KeCancelTimer(&port->RingTimer);
  if (!port->Open) {
    DebugPrint(DBG_INFO, port, "Device already closed");
    port->LineState = LS_IDLE;
    port->PduMode = FALSE;
    UnlockPort(port);
    return;
  }
  // Stands for no result: a call that ends while the port is closing, ringing or idle says nothing
  // to the application.
  ULONG result = 0xFFFFFFFF;
  bool class2 = port->S[100] == 2;
  bool sms = port->ActiveProtocol == PROT_GSM;
  if (sms) state = LS_IDLE;  // the SMS result tells the end of the call
  switch (state) {
    // A dial that ends in this state never reached a connection, so the reason decides: 0x3491 is
    // BUSY, any other value NO ANSWER.
    case LS_DIALING: result = reason == kReasonBusy ? AT_BUSY : AT_NO_ANSWER; break;
    case LS_DISCONNECTING_L: if (!class2) result = AT_OK; break;
    case LS_DISCONNECTING_R: result = class2 ? AT_OK : AT_NO_CARRIER; break;
    case LS_B_CONNECTED: result = port->ActiveProtocol == PROT_FAX ? AT_FHNG1 : AT_NO_CARRIER; break;
    case LS_RING: break;
    case LS_CLOSING: DebugPrint(DBG_INFO, port, "Connection cancelled"); break;
    case LS_IDLE: break;
    default: if (!class2) result = AT_NO_CARRIER; break;
  }
  // The lines drop before the events are raised, so an application woken by the change of DCD
  // already reads the new value.
  port->Lines &= ~(LINE_DCD | LINE_RI);
  UpdateHoldReasons(port);
  port->LineState = LS_IDLE;
  port->B3Active = FALSE;
  port->Incoming = FALSE;
  port->Unconfirmed = 0;
  port->Sending = FALSE;
  port->Ncci = 0;
  DropHeldBlocks(port);
  LeaveDataMode(port);
  StartSending(port);  // writes still queued are consumed
  UnlockPort(port);
  RaiseEvents(port, SERIAL_EV_RLSD, false);
  if (sms) SmsResult(port, SmsOutcome(port));
  else if (result != 0xFFFFFFFF) ATResult(port, result);
}

VOID RingTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* port = static_cast<ComDevExt*>(context);
  DebugPrint(DBG_INFO, port, "Ring Timer expired");
  LockPort(port);
  // Cancelling a timer does not take back a DPC that is already queued, so a last tick can arrive
  // after the call was answered or ended. It must neither count nor ring.
  if (port->LineState != LS_RING) {
    DebugPrint(DBG_WARNING, port, "Ring Timer expired while Linestate != RING");
    KeCancelTimer(&port->RingTimer);
    UnlockPort(port);
    return;
  }
  ++port->S[1];
  // S0 = 0 never answers; S0 = n answers at the n-th ring.
  bool answer = port->S[0] != 0 && --port->RingsLeft == 0;
  if (answer) {
    KeCancelTimer(&port->RingTimer);
    port->Lines &= ~LINE_RI;
    port->ExtraDelta |= SERIAL_MSR_TERI;
  }
  UnlockPort(port);
  // RING goes out before the answer, so the application sees the ring that triggered it ahead of
  // any CONNECT.
  ATResult(port, AT_RING);
  if (answer) Answer(port);
}

// Finds the port by the address and passes the message to its handler. An indication for a call
// without a port is still answered through noPort, while most confirmations are merely logged.
void HandleCapiMessage(ComBinding* binding, const UCHAR* m, ULONG size) {
  // The length in the header must not exceed what was received; the reads below rely on this
  // check.
  if (size < capi::kMinMessageLength || GetU16(m) > size) {
    DebugPrint(DBG_ERROR, nullptr, "CAPI message of %u octets dropped", size);
    return;
  }
  USHORT command = GetU16(m + capi::kOffsetCommand);
  // Tested before the address is read, because this message is not about a call.
  if (command == zelv::kRelayCommandWord) {
    HandleRelayedConfig(binding, m, size);
    return;
  }
  ULONG address = GetU32(m + 8);
  ComDevExt* port = PortOfAddress(address);
  TraceCapiMessage(port, m, size, "C-->D: ", "C-->D");
  USHORT info = size >= 14 ? GetU16(m + 12) : 0;
  auto noPort = [&] {
    DebugPrint(DBG_ERROR, nullptr, "No associated COM Port found!");
    AnswerIndication(binding, m, size);
  };
  switch (command) {
    case capi::kAlertConf:
      if ((info & 0xFF00) && port) {  // 0x00xx: informative, the request was done
        DebugPrint(DBG_ERROR, port, "ALERT CONF Info ($%04X) != 0!!", info);
        HandleDisconnect(port, info);
      }
      return;
    case capi::kConnectConf: {
      // The port does not know its PLCI yet, so a search by address would fail. The message number
      // of the CONNECT_REQ links the confirmation to its port.
      ComDevExt* p = TakePendingConnect(binding, GetU16(m + capi::kOffsetMessageNumber));
      if (!p) {
        DebugPrint(DBG_ERROR, nullptr, "No associated devext found!");
        return;
      }
      if (info) {
        DebugPrint(DBG_ERROR, p, "CONNECT_CONF Info (%d) != 0", info);
        HandleDisconnect(p, info);
        return;
      }
      LockPort(p);
      p->Plci = address & 0xFFFF;
      DebugPrint(DBG_INFO, p, "Using PLCI $%04X", p->Plci);
      // The user gave up while the request was on its way: clear it now.
      if (p->LineState == LS_DISCONNECTING_L || p->LineState == LS_CLOSING)
        SendSimple(p, binding, capi::kDisconnectReq, NextMessageNumber(binding), p->Plci, {}, 1);
      UnlockPort(p);
      return;
    }
    case capi::kDisconnectConf:
      if (info) DebugPrint(DBG_ERROR, port, "DISCONNECT_CONF Info ($%04X) != 0!", info);
      return;
    case capi::kDisconnectB3Conf:
      if (info) DebugPrint(DBG_ERROR, port, "DISCONNECT_B3_CONF Info ($%04X) != 0!", info);
      return;
    case capi::kConnectB3Conf:
      if (!port) return;
      port->Ncci = address;
      DebugPrint(DBG_INFO, port, "Using NCCI $%08X", address);
      if (info) DebugPrint(DBG_ERROR, port, "CONNECT_B3_CONF Info (%d) != 0)", info);
      return;
    case capi::kDataB3Conf:
      if (port) HandleDataB3Conf(port, m, size);
      return;
    case capi::kManufacturerConf:
      return;
    case capi::kConnectInd:
      IncomingCall(binding, m, size);
      return;
    case capi::kConnectActiveInd:
      if (!port) return noPort();
      ConnectActive(port, binding, m);
      return;
    case capi::kDisconnectInd:
      if (!port) return noPort();
      Disconnect(port, binding, m, size);
      return;
    case capi::kInfoInd:
      DebugPrint(DBG_INFO, port, "INFO IND");
      SendSimple(port, binding, capi::kInfoResp, GetU16(m + capi::kOffsetMessageNumber), address);
      return;
    case capi::kConnectB3Ind:
      if (!port) return noPort();
      // Kept from the indication on, so that later steps can name the connection. The word 0 in
      // the response accepts it.
      port->Ncci = address;
      SendSimple(port, binding, capi::kConnectB3Resp, GetU16(m + capi::kOffsetMessageNumber), address, {0}, 1);
      return;
    case capi::kConnectB3ActiveInd:
      if (!port) return noPort();
      ConnectB3Active(port, binding, m, size);
      return;
    case capi::kDisconnectB3Ind:
      if (!port) return noPort();
      DisconnectB3(port, binding, m, size);
      return;
    case capi::kDataB3Ind:
      if (!port) return noPort();
      HandleDataB3Ind(port, binding, m, size);
      return;
    case capi::kManufacturerInd:
      Manufacturer(m, size, port);
      return;
    default:
      DebugPrint(DBG_CAPI | DBG_WARNING, port, "unknown CapiMsg: ApplID:%d  Command:$%02X  Sub:$%02X  MsgNo:%d",
                 GetU16(m + capi::kOffsetApplId), m[capi::kOffsetCommand], m[capi::kOffsetSubcommand],
                 GetU16(m + capi::kOffsetMessageNumber));
      AnswerIndication(binding, m, size);
      return;
  }
}

// Empties the message queue in one run, oldest message first. The lock covers only the queue, so
// handlers run without it and new messages can be queued meanwhile.
VOID CapiMsgHandler(PKDPC, PVOID, PVOID, PVOID) {
  ComGlobals& g = Globals();
  InterlockedExchange(&g.DpcRunning, 1);
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&g.MessageLock, &irql);
    if (IsListEmpty(&g.MessageQueue)) {
      // Cleared while the queue lock is still held, so whoever holds that lock sees an empty queue
      // and a finished handler together and no message is left between the two.
      InterlockedExchange(&g.DpcRunning, 0);
      KeReleaseSpinLock(&g.MessageLock, irql);
      return;
    }
    auto* item = CONTAINING_RECORD(RemoveHeadList(&g.MessageQueue), CapiMsgQueueItem, Link);
    KeReleaseSpinLock(&g.MessageLock, irql);
    // The data belongs to the item, which is freed right afterwards; whatever a handler needs
    // later it must copy, as KeepStruct does.
    HandleCapiMessage(item->Binding, item->Data, item->Size);
    ExFreePool(item);
  }
}

}  // namespace zelvcom
