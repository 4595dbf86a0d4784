// The AT command interpreter: the S-registers, the basic, "&", "%", "#"
// and "+" commands, the identification texts and the result codes.
#include <cstdio>
#include <cstring>

#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

// One entry of the sparse factory table; registers without an entry start at 0.
struct FactoryValue {
  UCHAR Register;
  UCHAR Value;
};
// S3, S4 and S5 are the line end, line feed and backspace that the parser and the output use. S14
// = 136 is 0x88, whose bit 0x08 selects results in words. S22 = 117 is 0x75, whose 0x70 bits hold
// 7, the value X4 stores. S27 = 9 is what &Q5 stores.
constexpr FactoryValue kFactory[] = {
    {2, 43},   {3, 13},   {4, 10},   {5, 8},    {6, 2},    {7, 50},   {8, 2},    {9, 6},   {10, 14},
    {11, 95},  {12, 50},  {14, 136}, {21, 4},   {22, 117}, {23, 183}, {25, 5},   {26, 1},  {27, 9},
    {31, 2},   {32, 17},  {33, 19},  {36, 7},   {38, 20},  {39, 3},   {40, 105}, {41, 131}, {46, 132},
    {48, 7},   {65, 8},   {67, 1},   {68, 1},   {70, 6},   {82, 128}, {91, 10},  {92, 10}, {99, 45},
    {103, 5},  {105, 2},  {111, 5},  {113, 2},  {119, 5},  {121, 2},  {151, 30},
};

// Answer to +FDCC=? and +FDIS=?, one bracket for each of the eight positions.
constexpr const char* kFaxRanges = "(0-1),(0-5),(0-3),(0-2),(0-2),(0-2),(0),(0-7)";
constexpr const char* kIdFormat = "(20)(32-127)";

// What a command tells the loop in ParseATCommand: go on with the line, end it with ERROR, or end
// it with the parser's final result, which is not printed when it is still AT_OK.
enum class Step { kNext, kError, kStop };

// Cursor over one command line that ParseATCommand has already stripped of blanks and put in upper
// case outside quotes. The text must end with 0, which stops every scan.
struct Parser {
  ComDevExt* port;
  const char* text;  // the commands after "AT"
  std::size_t pos;
  ULONG final;  // the result when the line runs to its end
  bool chip;    // the line goes to the modem chip

  // At the end this returns the terminating 0, so callers need no length check for the current
  // character.
  char Peek(std::size_t ahead = 0) const { return text[pos + ahead]; }
  // Moves on only after a match, so alternatives can be tried one after another. It must not be
  // asked for 0, which would match the terminator and step past it.
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++pos;
    return true;
  }
  // The comparison stops at the terminator, so a text longer than the rest of the line fails
  // without reading beyond it.
  bool Eat(const char* s) {
    std::size_t n = std::strlen(s);
    if (std::strncmp(text + pos, s, n) != 0) return false;
    pos += n;
    return true;
  }
  bool HasDigit() const { return Peek() >= '0' && Peek() <= '9'; }
  // A decimal argument; missing counts as 0.
  ULONG Number() {
    // Once the value has reached 100000 further digits are skipped but still consumed, so it
    // cannot overflow and no digit is left to be taken for a command: "1234567" gives 123456.
    ULONG v = 0;
    while (HasDigit()) {
      if (v < 100000) v = v * 10 + static_cast<ULONG>(Peek() - '0');
      ++pos;
    }
    return v;
  }
};

void Put(ComDevExt* port, const char* text, ULONG flags) {
  DeliverToApplication(port, reinterpret_cast<const UCHAR*>(text), static_cast<ULONG>(std::strlen(text)), flags);
}

// Reads S3 and S4 at the time of the call, so a change by ATS3= already shows in the result of the
// same line.
void PutLineEnd(ComDevExt* port, ULONG flags) {
  const UCHAR end[2] = {port->S[3], port->S[4]};
  DeliverToApplication(port, end, 2, flags);
}

// Masks the value as well as the register, so bits outside the mask keep their state whatever is
// passed.
void SetBits(UCHAR& reg, UCHAR mask, UCHAR value) { reg = static_cast<UCHAR>((reg & ~mask) | (value & mask)); }

bool Bound(const ComDevExt* port) { return port->Binding != nullptr; }
bool InCall(const ComDevExt* port) { return port->B3Active; }

// Reset of Z and &F: registers, protocol, presentation, window, numbers.
Step Reset(Parser& p) {
  // The registers are loaded before the protocol is set. Later fields are reset even if
  // SetProtocol fails; the failure only turns the answer into ERROR.
  ComDevExt* port = p.port;
  LoadFactoryRegisters(port);
  bool ok = SetProtocol(port, port->ConfiguredProtocol, true);
  port->Clir = port->Colr = 0;
  port->SendWindow = 3;
  ConvertCallingText(port);
  return ok ? Step::kNext : Step::kError;
}

// A command that only the modem chip understands: during a connection the
// line goes to the chip, else it is an error.
Step HandToChip(Parser& p, bool dataMode = false) {
  // The stop ends local parsing and leaves the final result at AT_OK, so nothing is printed here;
  // ParseATCommand then returns true to its caller because of the chip flag.
  if (!InCall(p.port)) return Step::kError;
  p.chip = true;
  if (dataMode) p.port->DataMode = TRUE;
  return Step::kStop;
}

Step Identification(Parser& p, ULONG n) {
  ComDevExt* port = p.port;
  switch (n) {
    case 0:
      // PrintNumber begins with a line end of its own, so ATI0 shows an extra empty line before
      // the rate. ATI without a number lands here too.
      PutLineEnd(port, DELIVER_SILENT);
      PrintNumber(port, port->LineRate, 0);
      return Step::kNext;
    case 1: PrintText(port, "255"); return Step::kNext;
    case 2: PrintText(port, "OK"); return Step::kNext;
    case 3: PrintText(port, port->ExtProfile.ATI3); return Step::kNext;
    case 4: PrintText(port, port->ExtProfile.ATI4); return Step::kNext;
    case 5: PrintText(port, "022"); return Step::kNext;
    case 6: PrintText(port, port->ExtProfile.ATI6); return Step::kNext;
    case 7: PrintText(port, "042"); return Step::kNext;
    case 8: PrintText(port, kVersionText); return Step::kNext;
    default: return Step::kError;
  }
}

Step DialCommand(Parser& p) {
  ComDevExt* port = p.port;
  // A missing or resetting adapter is answered with NO DIALTONE, while a line that is merely not
  // idle gives ERROR. The binding has to be tested first because the next check reads through it.
  if (!Bound(port)) {
    DebugPrint(DBG_ERROR | DBG_AT, port, "Adapter not available....");
    p.final = AT_NO_DIALTONE;
    return Step::kStop;
  }
  if (port->Binding->ResetFlag) {
    DebugPrint(DBG_ERROR | DBG_AT, port, "Adapter reset in progress....");
    p.final = AT_NO_DIALTONE;
    return Step::kStop;
  }
  if (port->LineState != LS_IDLE) return Step::kError;
  const char* rest = p.text + p.pos;
  DebugPrint(DBG_AT | DBG_INFO, port, "Dialing: %s", rest);
  // Escape and DLE state left by an earlier connection must not carry over into the new one.
  port->EscapeCount = 0;
  port->DlePending = port->FfSeen = FALSE;
  char number[kLineSize];
  // The L counts only directly after D, and anything behind it is ignored. Without a remembered
  // number there is nothing to redial, hence ERROR.
  if (rest[0] == 'L') {
    if (!port->LastDialled[0]) return Step::kError;
    CopyText(number, sizeof number, port->LastDialled);
  } else {
    CopyText(number, sizeof number, rest);
    CopyText(port->LastDialled, sizeof port->LastDialled, rest);  // at most 49 characters
  }
  // The rest of the line is the dial string, so no further command can follow D on the same line.
  p.pos += std::strlen(rest);
  // A started call ends the line without a result from the parser, since the final result is still
  // AT_OK.
  switch (Dial(port, number)) {
    case kDialStarted: return Step::kStop;
    case kDialFailed: p.final = AT_NO_DIALTONE; return Step::kStop;
    default: return Step::kError;
  }
}

// S, ?, =: the S-registers.
Step Register(Parser& p, char c) {
  // S7=30 selects register 7 and stores 30, S7? selects and prints it, and S7 alone only selects
  // it. A later bare ? or = works on the selected register, which is kept in the port between
  // lines.
  ComDevExt* port = p.port;
  if (c == 'S' && p.HasDigit()) {
    ULONG n = p.Number();
    // Checked before the selection changes, so CurrentS stays a valid index for the accesses
    // below.
    if (n >= kSRegisters) return Step::kError;
    port->CurrentS = static_cast<USHORT>(n);
  } else if (c == 'S') {
    // S without digits: the current register stays selected.
  }
  if (c == '?' || (c == 'S' && p.Eat('?'))) {
    // Width 3 pads with zeros, so the factory value of S7 prints as "050".
    PrintNumber(port, port->S[port->CurrentS], 3);
    return Step::kNext;
  }
  if (c == '=' || (c == 'S' && p.Eat('='))) {
    // The register holds one byte: 300 is stored as 44.
    port->S[port->CurrentS] = static_cast<UCHAR>(p.Number());
    return Step::kNext;
  }
  return Step::kNext;
}

Step Basic(Parser& p, char c) {
  ComDevExt* port = p.port;
  UCHAR* s = port->S;
  // Reads the number and checks it against the command's maximum. A missing number is 0, so ATE
  // means ATE0.
  auto arg = [&](ULONG max, ULONG& n) {
    n = p.Number();
    return n <= max;
  };
  ULONG n = 0;
  switch (c) {
    case 'A':
      // Only a ringing line can be answered.
      if (p.Peek() == '/' || port->LineState != LS_RING) return Step::kError;
      // The ring timer, the RI line and the trailing-edge flag change together under the port
      // lock. Answer is called after the lock is released, unlike HangUp below, which runs with it
      // held.
      LockPort(port);
      KeCancelTimer(&port->RingTimer);
      port->Lines &= ~LINE_RI;
      port->ExtraDelta |= SERIAL_MSR_TERI;
      UnlockPort(port);
      Answer(port);
      return Step::kStop;
    case 'B':
      if (!arg(1, n)) return Step::kError;
      // Basic commands with a stored setting keep it as a bit field: the number is shifted to the
      // mask's lowest bit, so B1 writes 0x40 and B0 clears it.
      SetBits(s[27], 0x40, static_cast<UCHAR>(n << 6));
      return Step::kNext;
    case 'C':
      // C1 is accepted without effect; C0, and C without a number, give ERROR.
      return arg(1, n) && n == 1 ? Step::kNext : Step::kError;
    case 'D':
      return DialCommand(p);
    case 'E':
      if (!arg(1, n)) return Step::kError;
      SetBits(s[14], 0x02, static_cast<UCHAR>(n << 1));
      return Step::kNext;
    case 'H':
      if (!arg(1, n)) return Step::kError;
      // Hanging up ends the line without a result from the parser. In other states H changes
      // nothing and parsing goes on, and H1 acts like H0.
      if (port->LineState == LS_CONNECTED || port->LineState == LS_B_CONNECTED) {
        LockPort(port);
        HangUp(port);
        UnlockPort(port);
        return Step::kStop;
      }
      return Step::kNext;
    case 'I':
      n = p.Number();
      return Identification(p, n);
    case 'L':
      if (!arg(3, n)) return Step::kError;
      SetBits(s[22], 0x03, static_cast<UCHAR>(n));
      return Step::kNext;
    case 'M':
      if (!arg(3, n)) return Step::kError;
      SetBits(s[22], 0x0C, static_cast<UCHAR>(n << 2));
      return Step::kNext;
    case 'N':
      if (!arg(1, n)) return Step::kError;
      SetBits(s[31], 0x02, static_cast<UCHAR>(n << 1));
      return Step::kNext;
    case 'O':
      // Needs an active connection, because it puts the port back into data mode; commands after O
      // on the line still run.
      if (!arg(1, n) || !InCall(port)) return Step::kError;
      port->DataMode = TRUE;
      port->EchoAllowed = FALSE;
      return Step::kNext;
    case 'P':
      s[14] |= 0x20;
      return Step::kNext;
    case 'Q':
      if (!arg(1, n)) return Step::kError;
      SetBits(s[14], 0x04, static_cast<UCHAR>(n << 2));
      return Step::kNext;
    case 'S':
    case '?':
    case '=':
      return Register(p, c);
    case 'T':
      s[14] &= static_cast<UCHAR>(~0x20);
      return Step::kNext;
    case 'V':
      if (!arg(1, n)) return Step::kError;
      SetBits(s[14], 0x08, static_cast<UCHAR>(n << 3));
      return Step::kNext;
    case 'W':
      if (!arg(2, n)) return Step::kError;
      SetBits(s[31], 0x0C, static_cast<UCHAR>(n << 2));
      return Step::kNext;
    case 'X': {
      // Register field for X0 to X4. X0 leaves the field 0, which makes ATResult print a plain
      // CONNECT; the others are nonzero and add the rate. X4 gives 7, so the 0x70 bits are all
      // set.
      static const UCHAR kX[] = {0, 4, 5, 6, 7};
      if (!arg(4, n)) return Step::kError;
      SetBits(s[22], 0x70, static_cast<UCHAR>(kX[n] << 4));
      return Step::kNext;
    }
    case 'Z':
      return Reset(p);
    case ' ':
      return Step::kNext;
    case '\\':
      if (p.Eat('N')) {
        n = p.Number();
        // Only \N0, \N3 and \N4 are known. \N3 also puts S36 and S48 back to their factory value
        // 7, and \N4 clears S48.
        if (n == 0) port->ErrorCorrection = 0;
        else if (n == 3) port->ErrorCorrection = 3, s[36] = 7, s[48] = 7;
        else if (n == 4) port->ErrorCorrection = 4, s[48] = 0;
        else return Step::kError;
        return Step::kNext;
      }
      // Checked for range but not stored.
      if (p.Eat('Q')) return arg(6, n) ? Step::kNext : Step::kError;
      return Step::kError;
    default:
      return Step::kError;
  }
}

Step Ampersand(Parser& p) {
  ComDevExt* port = p.port;
  UCHAR* s = port->S;
  char c = p.Peek();
  // Stops a lone & at the end of the line before the position would move past the terminator.
  if (!c) return Step::kError;
  ++p.pos;
  // The number is read once for all letters, so each case only checks its range before it changes
  // anything.
  ULONG n = p.Number();
  auto upTo = [&](ULONG max) { return n <= max; };
  switch (c) {
    case 'C': if (!upTo(1)) return Step::kError; port->AmpC = n; return Step::kNext;
    case 'D': if (!upTo(3)) return Step::kError; port->AmpD = 0; return Step::kNext;
    case 'F': if (!upTo(1)) return Step::kError; return Reset(p);
    case 'G': if (!upTo(2)) return Step::kError; SetBits(s[23], 0xC0, static_cast<UCHAR>(n << 6)); return Step::kNext;
    case 'J': if (!upTo(1)) return Step::kError; SetBits(s[21], 0x02, static_cast<UCHAR>(n << 1)); return Step::kNext;
    case 'K': return upTo(6) ? Step::kNext : Step::kError;
    case 'L': if (!upTo(1)) return Step::kError; SetBits(s[27], 0x04, static_cast<UCHAR>(n << 2)); return Step::kNext;
    // The mask covers bits 0, 1 and 3 while n is at most 3, so &M also clears bit 3, which &Q4 to
    // &Q6 set.
    case 'M': if (!upTo(3)) return Step::kError; SetBits(s[27], 0x0B, static_cast<UCHAR>(n)); return Step::kNext;
    case 'P': if (!upTo(3)) return Step::kError; SetBits(s[28], 0x18, static_cast<UCHAR>(n << 3)); return Step::kNext;
    case 'Q':
      if (!upTo(6)) return Step::kError;
      // Bit 2 of the number moves to bit 3 and the low two bits stay: &Q5 gives 8 | 1 = 9, &Q6
      // gives 8 | 2 = 10.
      SetBits(s[27], 0x0B, static_cast<UCHAR>(((n & 4) << 1) | (n % 4)));
      return Step::kNext;
    // Stored inverted: &R0 sets AmpR to 1 and &R1 sets it to 0.
    case 'R': if (!upTo(1)) return Step::kError; port->AmpR = 1 - n; return Step::kNext;
    case 'S': if (!upTo(1)) return Step::kError; port->AmpS = n; return Step::kNext;
    case 'W':
      if (!upTo(1)) return Step::kError;
      DebugPrint(DBG_AT | DBG_INFO, port, "Configurations not yet implemented!");
      return Step::kNext;
    default: return Step::kError;
  }
}

Step Percent(Parser& p) {
  ComDevExt* port = p.port;
  if (p.Eat('C')) {
    ULONG n = p.Number();
    // Only 0 and 2 are valid; 2 sets the same bit in S46 and S41, and 0 clears the fields in both.
    if (n != 0 && n != 2) return Step::kError;
    SetBits(port->S[46], 0x02, static_cast<UCHAR>(n));
    SetBits(port->S[41], 0x03, static_cast<UCHAR>(n));
    return Step::kNext;
  }
  if (p.Eat('P')) {
    // The double question mark must be tried first, since the single one would match its first
    // character. It prints the protocol's name, the single one its number.
    if (p.Eat("??")) {
      PrintText(port, ProtocolName(port->ActiveProtocol));
      return Step::kNext;
    }
    if (p.Eat('?')) {
      PrintNumber(port, port->ActiveProtocol, 0);
      return Step::kNext;
    }
    ULONG n = p.Number();
    // The extra value is optional, and it is stored before SetProtocol runs, even if the protocol
    // is then refused.
    if (p.Eat(',')) {
      port->AdditionalProtocolInfo = p.Number();
      DebugPrint(DBG_AT | DBG_INFO, port, "Additional Protocol Info found: %u", port->AdditionalProtocolInfo);
    }
    // The range check comes first, so SetProtocol is not called with a number outside the protocol
    // list.
    return n < kProtocolCount && SetProtocol(port, n, true) ? Step::kNext : Step::kError;
  }
  if (p.Eat('W')) {
    port->SendWindow = static_cast<USHORT>(p.Number());
    DebugPrint(DBG_AT | DBG_INFO, port, "setting Windowsize=%d", port->SendWindow);
    return Step::kNext;
  }
  return Step::kError;
}

// A text argument up to ";" or the end (not consumed), at most max characters.
void TextArgument(Parser& p, char* out, std::size_t max) {
  // The buffer needs max + 1 bytes for the terminator. Characters beyond max are skipped but
  // consumed, so the cursor still ends at the semicolon or the end.
  std::size_t n = 0;
  while (p.Peek() && p.Peek() != ';') {
    if (n < max) out[n++] = p.Peek();
    ++p.pos;
  }
  out[n] = 0;
}

// #CID, #CLIR, #COLR: "?", "=?" and "=n".
Step HashValue(Parser& p, USHORT& value, ULONG max, const char* list) {
  // "=?" has to be tried before "=", which would otherwise take the query for an assignment of 0.
  if (p.Eat("=?")) {
    PrintText(p.port, list);
    return Step::kNext;
  }
  if (p.Eat('?')) {
    PrintNumber(p.port, value, 0);
    return Step::kNext;
  }
  if (!p.Eat('=')) return Step::kError;
  ULONG n = p.Number();
  // The caller's value stays as it was when the number is too large.
  if (n > max) return Step::kError;
  value = static_cast<USHORT>(n);
  return Step::kNext;
}

Step HashNumber(Parser& p, UCHAR* number, UCHAR* subaddress) {
  ComDevExt* port = p.port;
  if (p.Eat("=?")) {
    PrintText(port, kIdFormat);
    return Step::kNext;
  }
  if (p.Eat('?')) {
    char text[80];
    std::size_t n = 0;
    // Byte 0 counts the bytes that follow it and the digits start at index 3, so a length of 5
    // yields the three digits at 3, 4 and 5. The bound on n keeps one byte free for the
    // terminator.
    if (number[0] >= 2)
      for (std::size_t i = 3; i <= number[0] && n + 1 < sizeof text; ++i) text[n++] = static_cast<char>(number[i]);
    // The separator appears only when the subaddress has digits of its own.
    if (subaddress[0] > 2 && n + 1 < sizeof text) {
      text[n++] = port->SubaddressSeparator;
      for (std::size_t i = 3; i <= subaddress[0] && n + 1 < sizeof text; ++i) text[n++] = static_cast<char>(subaddress[i]);
    }
    text[n] = 0;
    PrintText(port, text);
    return Step::kNext;
  }
  if (!p.Eat('=')) return Step::kError;
  char text[65];
  TextArgument(p, text, 64);
  // A new number keeps the presentation byte of the old one; 0x80 is used when the old entry is
  // too short to hold one.
  UCHAR presentation = number[0] >= 2 ? number[2] : 0x80;
  ConvertNumber(port, text, false, presentation, number, subaddress);
  return Step::kNext;
}

Step Hash(Parser& p) {
  ComDevExt* port = p.port;
  if (p.Eat("CID")) return HashValue(p, port->CidMode, 3, "0,1,2");
  if (p.Eat("CLIR")) {
    // HashValue works on a USHORT while this field is a byte, so a copy is passed. After a query
    // or an error the copy is unchanged and writing it back has no effect.
    USHORT v = port->Clir;
    Step s = HashValue(p, v, 1, "0,1");
    port->Clir = static_cast<UCHAR>(v);
    return s;
  }
  if (p.Eat("COLR")) {
    USHORT v = port->Colr;
    Step s = HashValue(p, v, 1, "0,1");
    port->Colr = static_cast<UCHAR>(v);
    return s;
  }
  if (p.Eat("CLIP")) return HashNumber(p, port->CallingNumber, port->CallingSubaddress);
  if (p.Eat("COLP")) return HashNumber(p, port->ConnectedNumber, port->ConnectedSubaddress);
  return Step::kError;
}

// "?" prints the register, "=n" stores n up to max.
Step FaxRegister(Parser& p, UCHAR reg, ULONG max) {
  // The callers' maxima do not exceed 255, so an accepted value fits the byte register.
  if (p.Eat('?')) {
    PrintNumber(p.port, p.port->S[reg], 0);
    return Step::kNext;
  }
  if (!p.Eat('=')) return Step::kError;
  ULONG n = p.Number();
  if (n > max) return Step::kError;
  p.port->S[reg] = static_cast<UCHAR>(n);
  return Step::kNext;
}

// +FDCC and +FDIS: up to eight one-digit values by position.
Step FaxParameters(Parser& p, bool dcc) {
  ComDevExt* port = p.port;
  if (p.Eat("=?")) {
    PrintText(port, kFaxRanges);
    return Step::kNext;
  }
  if (!p.Eat('=')) return Step::kError;
  // Values left out count as 0, so the old ones are cleared first. +FDCC writes both register
  // groups, from S102 and from S110, while +FDIS writes only the second.
  for (int i = 0; i < 7; ++i) {
    port->S[110 + i] = 0;
    if (dcc) port->S[102 + i] = 0;
  }
  // Values go by position and empty ones are passed over: +FDCC=1,5,,2 stores 1, 5, 0, 2 from S110
  // and the same from S102.
  for (int i = 0; i < 8; ++i) {
    if (p.HasDigit()) {
      UCHAR v = static_cast<UCHAR>(p.Peek() - '0');
      ++p.pos;
      // A second digit would make a two-digit value, which no position takes. Registers already
      // written keep their new values.
      if (p.HasDigit()) return Step::kError;
      port->S[110 + i] = v;
      if (dcc) port->S[102 + i] = v;
    }
    if (!p.Eat(',')) break;
  }
  return p.Peek() == 0 || p.Peek() == ';' ? Step::kNext : Step::kError;
}

Step FaxClass(Parser& p) {
  ComDevExt* port = p.port;
  USHORT highest = port->ExtProfile.highestSupportedFaxClass;
  if (p.Eat("=?")) {
    PrintText(port, highest == 1 ? "0,1" : highest == 2 ? "0,1,2" : "0");
    return Step::kNext;
  }
  if (p.Eat('?')) {
    PrintNumber(port, port->S[100], 0);
    return Step::kNext;
  }
  if (!p.Eat('=')) return Step::kError;
  ULONG n = p.Number();
  // The adapter's highest class limits the choice, and 2 is the limit even if the profile names
  // more.
  if (n > highest || n > 2) return Step::kError;
  // S100 steers other commands: +FAE goes to the chip in class 1, and ATResult adds the rate to
  // CONNECT only in class 0.
  port->S[100] = static_cast<UCHAR>(n);
  return SetProtocol(port, n == 0 ? PROT_MODEM : PROT_FAX, true) ? Step::kNext : Step::kError;
}

Step Plus(Parser& p) {
  ComDevExt* port = p.port;
  // The name is the run of capital letters, at most 15, so +FCLASS=1 leaves the cursor on the "="
  // for the handler.
  char name[16];
  std::size_t n = 0;
  while (p.Peek() >= 'A' && p.Peek() <= 'Z' && n + 1 < sizeof name) name[n++] = p.text[p.pos++];
  name[n] = 0;
  auto is = [&](const char* s) { return std::strcmp(name, s) == 0; };
  // Tested before the dispatch, so every command beginning with F is refused on an adapter without
  // analog devices.
  if (name[0] == 'F' && port->ExtProfile.analogDevices == 0) {
    DebugPrint(DBG_AT | DBG_ERROR, port, "No analog devices available!");
    return Step::kError;
  }
  const zelv::ExtProfileRecord& x = port->ExtProfile;
  // A query is answered locally from the profile's text; anything else needs the chip. The callers
  // drop an optional "=" first, so "=?" and "?" both count as queries.
  auto printOrChip = [&](const char* text, bool dataMode) {
    if (p.Eat('?')) {
      PrintText(port, text);
      return Step::kNext;
    }
    return HandToChip(p, dataMode);
  };
  Step step;
  if (is("FCLASS")) step = FaxClass(p);
  else if (is("FAE")) {
    // In class 1 the chip handles the command itself; in class 2 the value is kept in S101, and
    // class 0 gives ERROR.
    if (port->S[100] == 1) return HandToChip(p);
    if (port->S[100] != 2 || !p.Eat('=')) return Step::kError;
    ULONG v = p.Number();
    if (v > 1) return Step::kError;
    port->S[101] = static_cast<UCHAR>(v);
    step = Step::kNext;
  } else if (is("FMFR") || is("FMDL")) {
    if (!p.Eat('?')) return Step::kError;
    PrintText(port, is("FMFR") ? x.FMFR : x.FMDL);
    step = Step::kNext;
  } else if (is("FREV")) {
    if (!p.Eat('?')) return Step::kError;
    PrintText(port, kVersionText);
    step = Step::kNext;
  } else if (is("FAA")) {
    if (!p.Eat('=')) return Step::kError;
    ULONG v = p.Number();
    if (v > 1) return Step::kError;
    // Shares S101 with +FAE but uses the next bit, so +FAA=1 stores 2 and replaces what +FAE had
    // set.
    port->S[101] = static_cast<UCHAR>(2 * v);
    step = Step::kNext;
  } else if (is("FBOR")) {
    if (!p.Eat('=')) return Step::kError;
    ULONG v = p.Number();
    if (v > 3) return Step::kError;
    port->S[153] = static_cast<UCHAR>(v);
    step = Step::kNext;
  } else if (is("FDCC") || is("FDIS")) {
    step = FaxParameters(p, is("FDCC"));
  } else if (is("FDT") || is("FDR")) {
    return HandToChip(p, true);
  } else if (is("FTM")) {
    p.Eat('=');
    return printOrChip(x.FTM, true);
  } else if (is("FRM") || is("FTH") || is("FRH")) {
    p.Eat('=');
    return printOrChip(is("FRM") ? x.FRM : is("FTH") ? x.FTH : x.FRH, false);
  } else if (is("FTS") || is("FRS")) {
    return HandToChip(p);
  } else if (is("FDCS")) {
    if (!p.Eat('?')) return Step::kError;
    char text[64];
    // Prints S118 to S125 in order; with the factory registers that is "0,5,0,2,0,0,0,0".
    const UCHAR* s = port->S + 118;
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d", s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
    PrintText(port, text);
    step = Step::kNext;
  } else if (is("FLID")) {
    if (p.Eat("=?")) {
      PrintText(port, kIdFormat);
      step = Step::kNext;
    } else {
      if (!p.Eat('=') || !p.Eat('"')) return Step::kError;
      while (p.Peek() == ' ') ++p.pos;
      // The identification fills S127 to S146, padded with blanks to 20 characters, and S126 holds
      // its true length. Filling first leaves the padding behind a short text: "49 30" gives
      // length 5 and 15 blanks.
      std::memset(port->S + 127, ' ', 20);
      UCHAR count = 0;
      while (p.Peek() && p.Peek() != '"') {
        // Characters after the twentieth are dropped, but the scan still runs to the closing
        // quote.
        if (count < 20) port->S[127 + count++] = static_cast<UCHAR>(p.Peek());
        ++p.pos;
      }
      p.Eat('"');
      port->S[126] = count;
      port->S[147] = ' ';
      step = Step::kNext;
    }
  } else if (is("FCR")) step = FaxRegister(p, 148, 1);
  else if (is("FPTS")) step = FaxRegister(p, 149, 5);
  else if (is("FCQ")) step = FaxRegister(p, 150, 0);
  else if (is("FPHCTO")) step = FaxRegister(p, 151, 255);
  else if (is("FAXERR")) step = FaxRegister(p, 152, 255);
  else if (is("FK")) {
    // Outside a connection the command reports +FHNG: 2 itself, and the line's own result follows
    // when the line ends.
    if (InCall(port)) return HandToChip(p);
    ATResult(port, AT_FHNG2);
    step = Step::kNext;
  } else if (is("CNMI")) {
    if (!p.Eat('=')) return Step::kError;
    // Up to seven values are read and ignored; the check below only makes sure that nothing else
    // follows them.
    for (int i = 0; i < 7; ++i) {
      p.Number();
      if (!p.Eat(',')) break;
    }
    if (p.Peek() && p.Peek() != ';') return Step::kError;
    step = Step::kNext;
  } else if (is("CMGS")) {
    if (!p.Eat('=')) return Step::kError;
    // The announced length is read past but not used. The prompt goes out, the PDU buffer starts
    // empty, and the line ends without a result code.
    p.Number();
    PutLineEnd(port, DELIVER_SILENT);
    Put(port, "> ", 0);
    port->PduMode = TRUE;
    port->PduLength = 0;
    return Step::kStop;
  } else if (is("CMGF")) {
    if (p.Eat("=?")) {
      PrintText(port, "+CMGF:0");
    } else {
      if (!p.Eat('=')) return Step::kError;
      p.Number();
    }
    step = Step::kNext;
  } else {
    // Names not known here are left to the chip during a connection and are an error otherwise.
    return HandToChip(p);
  }
  // The semicolon separates a + command from the next one and is consumed here, because the main
  // loop would take it for an unknown command.
  if (step == Step::kNext) p.Eat(';');
  return step;
}

}  // namespace

void LoadFactoryRegisters(ComDevExt* port) {
  // Cleared first, so registers missing from the table do not keep values from an earlier setup.
  std::memset(port->S, 0, sizeof port->S);
  for (const FactoryValue& f : kFactory) port->S[f.Register] = f.Value;
}

void ATResult(ComDevExt* port, ULONG code) {
  const char* text;
  // Used for results in digits; the fax results and the default case all share the number of
  // ERROR, 4.
  ULONG number = code;
  switch (code) {
    case AT_OK: text = "OK"; break;
    case AT_CONNECT: text = "CONNECT"; break;
    case AT_RING: text = "RING"; break;
    case AT_NO_CARRIER: text = "NO CARRIER"; break;
    case AT_NO_DIALTONE: text = "NO DIALTONE"; break;
    case AT_BUSY: text = "BUSY"; break;
    case AT_NO_ANSWER: text = "NO ANSWER"; break;
    case AT_FCON: text = "+FCON"; number = 4; break;
    case AT_FCFR: text = "+FCFR"; number = 4; break;
    case AT_FHNG0: text = "+FHNG: 0"; number = 4; break;
    case AT_FHNG1: text = "+FHNG: 1"; number = 4; break;
    case AT_FHNG2: text = "+FHNG: 2"; number = 4; break;
    default: text = "ERROR"; number = 4; break;
  }
  char line[48];
  // The rate is added only if X1 to X4 set the field in S22 and the port is in class 0. With a
  // BaudRate of 115200 the text becomes "CONNECT 115200".
  if (code == AT_CONNECT && (port->S[22] & 0x70) && port->S[100] == 0) {
    std::snprintf(line, sizeof line, "CONNECT %u", port->BaudRate);
    text = line;
  }
  DebugPrint(DBG_AT | DBG_INFO, port, "ATResult: >%s<, (%u)", text, code);
  // V1 frames the words with line ends on both sides; V0 sends the number followed by S3 alone.
  // Only the last piece goes without DELIVER_SILENT.
  if (port->S[14] & 0x08) {
    PutLineEnd(port, DELIVER_SILENT);
    Put(port, text, DELIVER_SILENT);
    PutLineEnd(port, 0);
  } else {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", number);
    Put(port, digits, DELIVER_SILENT);
    const UCHAR end = port->S[3];
    DeliverToApplication(port, &end, 1, 0);
  }
}

void PrintNumber(ComDevExt* port, ULONG value, int width) {
  char digits[16];
  // Both formats take a width and a value, so one argument list serves them: 50 with width 3 gives
  // "050", with width 0 just "50".
  std::snprintf(digits, sizeof digits, width ? "%0*u" : "%*u", width, value);
  PutLineEnd(port, DELIVER_SILENT);
  Put(port, digits, DELIVER_SILENT);
  PutLineEnd(port, DELIVER_SILENT);
}

// Even the last piece is silent here, unlike in ATResult, whose result code closes the line when
// the parser prints a text.
void PrintText(ComDevExt* port, const char* text) {
  PutLineEnd(port, DELIVER_SILENT);
  Put(port, text, DELIVER_SILENT);
  PutLineEnd(port, DELIVER_SILENT);
}

// Takes one line from the input and runs it. True means that the line is meant for the modem chip;
// false covers an incomplete line as well as one dealt with here.
bool ParseATCommand(ComDevExt* port) {
  // The first line of the input: up to the terminator, with backspaces
  // applied and control characters dropped.
  char kept[kLineSize + 1];
  // The buffer holds kLineSize characters and the terminator, so InputLength must not exceed
  // kLineSize.
  std::size_t n = 0, i = 0;
  bool complete = false;
  for (; i < port->InputLength; ++i) {
    UCHAR c = static_cast<UCHAR>(port->InputLine[i]);
    // S3 and S5 are compared before the filter, since carriage return and backspace are control
    // characters it would drop. A backspace at the start of the line has no effect.
    if (c == port->S[3]) {
      complete = true;
      ++i;
      break;
    }
    if (c == port->S[5]) {
      if (n) --n;
    } else if (c >= 31 && c <= 127) {
      kept[n++] = static_cast<char>(c);
    }
  }
  // The input stays untouched, so the line can be completed by later characters.
  if (!complete) return false;
  kept[n] = 0;
  // Whatever follows the terminator moves to the front for the next call; the ranges can overlap,
  // hence memmove. This happens before parsing, so every later return leaves the line consumed.
  std::memmove(port->InputLine, port->InputLine + i, port->InputLength - i);
  port->InputLength = static_cast<USHORT>(port->InputLength - i);

  // Characters before the prefix are skipped, and it must be all upper or all lower case: "At" is
  // not recognised.
  const char* at = std::strstr(kept, "AT");
  if (!at) at = std::strstr(kept, "at");
  if (!at) {
    DebugPrint(DBG_AT | DBG_WARNING, port, "String >%s< is no AT-Command!", kept);
    return false;
  }
  at += 2;
  if (!*at) {
    // During a class 1 connection an empty AT belongs to the chip, so no OK is printed here.
    if (InCall(port) && port->S[100] == 1) return true;
    ATResult(port, AT_OK);
    return false;
  }
  char text[kLineSize + 1];
  std::size_t t = 0;
  bool quoted = false;
  // Blanks go and letters become capitals only outside quotes, so +FLID keeps its text: +flid="Ab
  // c" becomes +FLID="Ab c".
  for (const char* c = at; *c; ++c) {
    if (*c == '"') quoted = !quoted;
    if (!quoted && *c == ' ') continue;
    text[t++] = !quoted && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 32) : *c;
  }
  text[t] = 0;
  DebugPrint(DBG_AT | DBG_INFO, port, "Parsing String >%s<", text);

  Parser p{port, text, 0, AT_OK, false};
  // Commands run from left to right and take effect at once. In ATE1X9 the echo bit stays set
  // although X9 then ends the line with ERROR.
  while (p.Peek()) {
    std::size_t start = p.pos;
    char c = p.text[p.pos++];
    Step step;
    switch (c) {
      case '&': step = Ampersand(p); break;
      case '%': step = Percent(p); break;
      case '#': step = Hash(p); break;
      case '+': step = Plus(p); break;
      default: step = Basic(p, c); break;
    }
    if (step == Step::kError) {
      DebugPrint(DBG_AT | DBG_ERROR, port, "Command failing: >%s<", text + start);
      ATResult(port, AT_ERROR);
      return false;
    }
    if (step == Step::kStop) {
      // AT_OK here means that the command left no result to print, not that OK is due.
      if (p.final != AT_OK) ATResult(port, p.final);
      return p.chip;
    }
  }
  // The whole line gets a single result, however many commands it held.
  ATResult(port, p.final);
  return false;
}

}  // namespace zelvcom
