/*
 * Turns raw CAPI messages into readable trace text, either as a single summary line or as a full
 * decode, parameter by parameter. In the full decode the header picks a parameter layout, and a
 * Walk reads the parameters in message order and writes lines into a TraceText over the caller's
 * buffer. Input that ends too early leaves a "!!!" line and stops the walk; a full text buffer
 * ends in a cut mark. CapiLogDecode ends the lines with form feeds and splits them there again for
 * the DebugSink. The public parameter decoders share their line functions with the walk.
 */
#include "windows/capitrace/CapiTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "windows/capitrace/CapiMessage.h"

namespace capitrace {

using capi::MessageHeader;
using capi::ParamReader;
using capi::StructView;

namespace {

constexpr char kCutMark[] = "!!! Decode cut: text buffer full";

constexpr const char* kInfoMaskBits[] = {
    "Cause",          "Date/time",    "Display",
    "User-user information", "Call progression", "Facility",
    "Charging",       "Called party number", "Channel information",
    "Early B3 connect", "Redirecting/redirection information", "reserved",
    "Sending Complete",
};

constexpr const char* kFacilitySelectors[] = {"Handset support", "DTMF", "V.42 bis", "Supplementary Services"};

// Indexed by bit number. Bits 0 to 3 apply to requests and indications alike; the entry for bit 4
// is for requests, and indications use kBreakFlag instead.
constexpr const char* kDataB3FlagsReq[] = {"Qualifier Bit", "More-Data Bit", "Delivery confirmation Bit",
                                           "Expedited Data", "UI frame"};
constexpr const char* kBreakFlag = "Break (B2 protocols 9,10 and 11)";
constexpr const char* kFramingErrorFlag = "Framing error Bit: Data may be invalid (B2 protocols 6,9 and 11)";

// Passing null to a %s is undefined, and the lookups for info, CIP and reject values return null
// for an unlisted code.
const char* OrUndefined(const char* text) { return text ? text : kUndefinedParameter; }

int Int(std::size_t value) { return static_cast<int>(value); }

// ---- lines shared by the walk and the public decoders ----

void ShortMark(TraceText& out, const char* what) { out.Line("\t\t!!! Structure too short: %s missing", what); }

void OverrunMark(TraceText& out, const StructView& view) {
  out.Line("\t\t!!! Len (%d) runs past the end: %d octets present", Int(view.length), Int(view.present));
}

// Digits of a number or subaddress: up to count octets or a NUL, into the
// 22-character field.
void NumberLine(TraceText& out, const char* format, ParamReader& in, std::size_t count) {
  // One place stays free for the closing NUL. The room is tested before U8 runs, so a full field
  // ends the loop without another read. The count shown is the length the structure claims, which
  // can be more than the digits printed.
  char field[kNumberFieldSize];
  std::size_t n = 0;
  std::uint8_t c = 0;
  while (n < count && n + 1 < sizeof field && in.U8(c) && c != 0) field[n++] = static_cast<char>(c);
  field[n] = 0;
  out.Line(format, field, Int(count));
}

using StructLines = void (*)(const StructView&, TraceText&);

// The octets 04 81 31 32 33 give type $81 and "Number: 123 (Length: 3)", as the type octet is
// taken off the length. An empty structure prints nothing. A failed read of the type means that
// the structure was cut, which the caller reports.
void CalledNumberLines(const StructView& view, TraceText& out) {
  if (view.length == 0) return;
  ParamReader in = ParamReader::OfStruct(view);
  std::uint8_t type = 0;
  if (!in.U8(type)) return;
  out.Line("\t\tType: $%x", type);
  NumberLine(out, "\t\tNumber: %s (Length: %d)", in, view.length - 1);
}

// Calling and connected numbers, and subaddresses: type, one more octet, digits.
void TwoOctetNumberLines(const StructView& view, TraceText& out, const char* second, const char* secondFormat,
                         const char* numberFormat) {
  if (view.length == 0) return;
  ParamReader in = ParamReader::OfStruct(view);
  std::uint8_t type = 0;
  std::uint8_t octet = 0;
  if (!in.U8(type)) return;
  out.Line("\t\tType: $%x", type);
  if (!in.U8(octet)) {
    // A structure that is whole but too short is marked here. For a cut one the caller adds the
    // overrun mark, and two marks for one cause would mislead.
    if (view.Whole()) ShortMark(out, second);
    return;
  }
  out.Line(secondFormat, octet);
  NumberLine(out, numberFormat, in, view.length - 2);
}

void CallingNumberLines(const StructView& view, TraceText& out) {
  TwoOctetNumberLines(view, out, "Presentation", "\t\tPresentation: $%x", "\t\tNumber: %s (Length: %d)");
}

void SubaddressLines(const StructView& view, TraceText& out) {
  TwoOctetNumberLines(view, out, "NSAP", "\t\tNSAP: $%x", "\t\tSubaddress Number: %s (Length: %d)");
}

// Reads three u16 protocol numbers and then three configuration structures, and stops at the first
// that is missing. The flag whole decides who reports it: this function if the structure is simply
// short, the caller if the structure itself was cut. An empty structure prints nothing.
void BProtocolLines(const StructView& view, TraceText& out) {
  if (view.length == 0) return;
  ParamReader in = ParamReader::OfStruct(view);
  const bool whole = view.Whole();
  std::uint16_t b1 = 0, b2 = 0, b3 = 0;
  if (!in.U16(b1)) {
    if (whole) ShortMark(out, "B1");
    return;
  }
  out.Line("\t\tB1: %d -> %s", b1, B1ProtocolText(b1));
  if (!in.U16(b2)) {
    if (whole) ShortMark(out, "B2");
    return;
  }
  out.Line("\t\tB2: %d -> %s", b2, B2ProtocolText(b2));
  if (!in.U16(b3)) {
    if (whole) ShortMark(out, "B3");
    return;
  }
  // The high octet carries the MLP reference, so 0x0302 shows as protocol 2 with reference $03.
  if (b3 > 255) {
    out.Line("\t\tB3: %d -> %s  (MLP Reference=$%02X)", b3 & 0xFF, B3ProtocolText(b3), b3 >> 8);
  } else {
    out.Line("\t\tB3: %d -> %s", b3, B3ProtocolText(b3));
  }
  for (const char* name : {"B1 Configuration", "B2 Configuration", "B3 Configuration"}) {
    StructView config;
    if (!in.Struct(config)) {
      if (whole) ShortMark(out, name);
      return;
    }
    out.Line("\t\t%s: Len (%d) ", name, Int(config.length));
    if (config.present) ValueDump(config.data, config.present, out);
    // An inner structure can claim more than the outer one holds. Where the next one starts is
    // then unknown, so the loop ends here.
    if (!config.Whole()) {
      if (whole) OverrunMark(out, config);
      return;
    }
  }
}

// Entry for the public decoders, which get a structure starting at its length octet. Returns how
// many octets were taken, length octets included, so that a caller can step to the next structure.
// If not even the length can be read, it counts all remaining octets as taken.
std::size_t DecodeStruct(const std::uint8_t* structure, std::size_t available, TraceText& out, StructLines lines) {
  ParamReader r(structure, available);
  StructView view;
  if (!r.Struct(view)) {
    out.Line("\t\t!!! Structure missing: %d octets", Int(r.Remaining()));
    return r.Remaining();
  }
  lines(view, out);
  if (!view.Whole()) OverrunMark(out, view);
  return r.Offset();
}

// ---- the parameter walk of the full decode ----

class Walk {
 public:
  // Each step reads the next parameter, so the order of the calls is the order in the message. The
  // TraceText is held by reference and has to outlive the walk.
  Walk(ParamReader reader, TraceText& out) : r_(reader), out_(out) {}

  // A u32 shown with format; what names it when the message ends before it.
  bool Dword(const char* format, const char* what, std::uint32_t* value = nullptr) {
    std::uint32_t v = 0;
    if (!ok_) return false;
    if (!r_.U32(v)) return Missing(what);
    out_.Line(format, v);
    if (value) *value = v;
    return true;
  }
  bool Word(const char* what, std::uint16_t& value) {
    if (!ok_) return false;
    if (!r_.U16(value)) return Missing(what);
    return true;
  }
  void WordLine(const char* format, const char* what) {
    std::uint16_t v = 0;
    if (Word(what, v)) out_.Line(format, v);
  }

  void Plci() { Dword("\tPLCI: $%x", "PLCI"); }
  void WidePlci() { Dword("\tPLCI:  $%x", "PLCI"); }
  void Ncci() { Dword("\tNCCI: $%x", "NCCI"); }

  // Zero means success, and its text differs by message, so it comes from the caller. Another
  // value goes through CapiInfoText: 0x2002 gives "Info: Illegal Controller / PLCI / NCCI
  // ($2002)".
  void Info(const char* successText) {
    std::uint16_t v = 0;
    if (Word("Info", v)) out_.Line("\tInfo: %s ($%x)", v == 0 ? successText : OrUndefined(CapiInfoText(v)), v);
  }
  void Reason(const char* label, const char* zeroText) {
    std::uint16_t v = 0;
    if (Word(label, v)) out_.Line("\t%s: %s ($%x)", label, v == 0 ? zeroText : OrUndefined(CapiInfoText(v)), v);
  }
  void Cip() {
    std::uint16_t v = 0;
    if (Word("CIP-Value", v)) out_.Line("\tCIP-Value:   %s ($%x)", OrUndefined(CapiCipText(v)), v);
  }
  void Reject() {
    std::uint16_t v = 0;
    if (Word("Reject", v)) out_.Line("\tReject: %s ($%x)", OrUndefined(CapiRejectText(v)), v);
  }
  // Each nonzero value gets the text of row 2, so 3 reads "Reject call, normal call clearing
  // ($3)". The number still shows what was sent.
  void RejectB3() {
    std::uint16_t v = 0;
    if (Word("Reject", v)) out_.Line("\tReject: %s ($%x)", CapiRejectText(v == 0 ? 0 : 2), v);
  }
  void FacilitySelector() {
    std::uint16_t v = 0;
    if (!Word("Facility Selector", v)) return;
    out_.Line("\tFacility Selector: %s ($%x)", v < 4 ? kFacilitySelectors[v] : "Illegal Facility Selector", v);
  }
  void InfoNumber() {
    std::uint16_t v = 0;
    if (!Word("Info number", v)) return;
    const unsigned low = v & 0xFF;
    // Declared out here because text may point into it until the final Line. "Info element $" and
    // two digits take 16 characters and a NUL, so 24 are enough.
    char element[24];
    const char* text = kUndefinedParameter;
    // The charge bit is tested before the message bit and wins if both are set. A message type
    // other than the two known ones keeps kUndefinedParameter.
    if (v & capi::kInfoNumberCharge) {
      text = low ? "Total charge in natioanl currency" : "Total charge in charge units";
    } else if (v & capi::kInfoNumberMessage) {
      if (low == capi::kMessageTypeCallProceeding) text = "Message: CALL PROCEEDING";
      if (low == capi::kMessageTypeConnect) text = "Message: CONNECT";
    } else {
      std::snprintf(element, sizeof element, "Info element $%02x", low);
      text = element;
    }
    out_.Line("\tInfo number: %s ($%x)", text, v);
  }
  void InfoMask() {
    std::uint32_t v = 0;
    if (!Dword("\tInfo Mask = $%x", "Info Mask", &v)) return;
    // Bits above 12 have no entry in kInfoMaskBits and show only in the hex value. A mask of 0x41
    // lists bit 0 "Cause" and bit 6 "Charging".
    for (int bit = 0; bit <= 12; ++bit) {
      if (bit != 11 && (v & (1u << bit))) out_.Line("\t\tBit %d: %s", bit, kInfoMaskBits[bit]);
    }
  }
  void CipMask() {
    std::uint32_t v = 0;
    if (!Dword("\tCIP Mask = $%x", "CIP Mask", &v)) return;
    // Bit n stands for CIP value n, so the texts come from the CIP table: 0x00010002 lists 1
    // "Speech" and 16 "Telephony".
    for (int bit = 0; bit <= 28; ++bit) {
      const char* text = CapiCipText(static_cast<std::uint32_t>(bit));
      if (text && (v & (1u << bit))) out_.Line("\t\tBit %2d: %s", bit, text);
    }
  }
  void Flags(bool indication) {
    std::uint16_t v = 0;
    if (!Word("Flags", v)) return;
    out_.Line("\tFlags: $%x", v);
    for (int bit = 0; bit <= 15; ++bit) {
      if (!(v & (1u << bit))) continue;
      const char* text = nullptr;
      // Bits 4 and 15 depend on the direction. An indication with $8002 lists bit 1, More-Data,
      // and bit 15, framing error; in a request bit 15 gets no line.
      if (bit < 4 || (bit == 4 && !indication)) text = kDataB3FlagsReq[bit];
      if (bit == 4 && indication) text = kBreakFlag;
      if (bit == 15 && indication) text = kFramingErrorFlag;
      if (text) out_.Line("\t\tBit %d: %s", bit, text);
    }
  }

  // A structure shown as its length and a value dump.
  void Struct(const char* name) {
    StructView view;
    if (!ok_) return;
    if (!r_.Struct(view)) {
      Missing(name);
      return;
    }
    out_.Line("\t%s: Len (%d) ", name, Int(view.length));
    if (view.present) ValueDump(view.data, view.present, out_);
    if (!view.Whole()) Overrun(view);
  }
  // A structure shown with its decoder's sub-lines.
  void Decoded(const char* name, StructLines lines) {
    StructView view;
    if (!ok_) return;
    if (!r_.Struct(view)) {
      Missing(name);
      return;
    }
    out_.Line("\t%s:", name);
    lines(view, out_);
    if (!view.Whole()) Overrun(view);
  }
  void CalledNumber(const char* name) { Decoded(name, CalledNumberLines); }
  void CallingNumber(const char* name) { Decoded(name, CallingNumberLines); }
  void Subaddress(const char* name) { Decoded(name, SubaddressLines); }
  void BProtocol() { Decoded("B Protocol", BProtocolLines); }

  // Also true after a failure, so an optional parameter isn't tried on a walk that has stopped.
  bool AtEnd() const { return !ok_ || r_.AtEnd(); }

 private:
  // Prints the mark once: with ok_ false the later steps return before they reach this. The
  // constant false lets callers report and return in one statement.
  bool Missing(const char* what) {
    out_.Line("\t!!! Message ends before %s", what);
    ok_ = false;
    return false;
  }
  void Overrun(const StructView& view) {
    OverrunMark(out_, view);
    ok_ = false;  // where the next parameter starts is not known
  }

  ParamReader r_;
  TraceText& out_;
  // Goes false at the first missing or cut parameter and is never set back. From then on the steps
  // neither read nor print, which is why DecodeParameters can list them without checks.
  bool ok_ = true;
};

// Calls the steps for each command in the order of its parameters on the wire; moving, adding or
// dropping one shifts all that follow. An unknown command, or a subcommand outside the four,
// prints no parameters.
void DecodeParameters(const MessageHeader& h, Walk& w) {
  using namespace capi;
  const std::uint8_t sub = h.subcommand;
  const bool req = sub == kReq, conf = sub == kConf, ind = sub == kInd, resp = sub == kResp;
  switch (h.command) {
    case kAlert:
      if (req) {
        w.WidePlci();
        w.Struct("Additional Info");
      } else if (conf) {
        w.WidePlci();
        w.Info("Alert initiated");
      }
      break;
    case kConnect:
      // Request and indication share this layout except at two places: the first u32 is a
      // controller or a PLCI, and just the request carries a B protocol.
      if (req || ind) {
        if (req) {
          w.Dword("\tController:  $%x", "Controller");
        } else {
          w.WidePlci();
        }
        w.Cip();
        w.CalledNumber("Called Party Number");
        w.CallingNumber("Calling Party Number");
        w.Subaddress("Called Party Subaddress");
        w.Subaddress("Calling Party Subaddress");
        if (req) w.BProtocol();
        w.Struct("Bearer capability (BC)");
        w.Struct("LLC");
        w.Struct("HLC");
        w.Struct("Additional Info");
      } else if (conf) {
        w.Plci();
        w.Info("Connect initiated");
      } else if (resp) {
        w.Plci();
        w.Reject();
        w.BProtocol();
        w.CallingNumber("Connected Number");
        w.Subaddress("Connected Subaddress");
        w.Struct("LLC");
        w.Struct("Additional Info");
      }
      break;
    case kConnectActive:
      if (ind) {
        w.Plci();
        w.CallingNumber("Connected Number");
        w.Subaddress("Connected Subaddress");
        w.Struct("LLC");
      } else if (resp) {
        w.Plci();
      }
      break;
    case kDisconnect:
      if (req) {
        w.Plci();
        w.Struct("Additional Info");
      } else if (conf) {
        w.Plci();
        w.Info("Disconnect initiated");
      } else if (ind) {
        w.Plci();
        w.Reason("Reason", "No cause available");
      } else if (resp) {
        w.Plci();
      }
      break;
    case kListen:
      if (req) {
        w.Dword("\tController: %d", "Controller");
        w.InfoMask();
        w.CipMask();
        w.Dword("\tCIP Mask 2= $%x", "CIP Mask 2");
      } else if (conf) {
        w.Dword("\tController: %d", "Controller");
        w.Info("Listen is active");
      }
      break;
    case kInfo:
      if (req) {
        w.Dword("\tController/PLCI: $%x", "Controller/PLCI");
        w.CalledNumber("Called Party Number");
        w.Struct("Additional Info");
      } else if (conf) {
        w.Plci();
        w.Info("Transmission of information initiated");
      } else if (ind) {
        w.Dword("\tController/PLCI: $%x", "Controller/PLCI");
        w.InfoNumber();
        w.Struct("Info Element");
      } else if (resp) {
        w.Dword("\tController/PLCI: $%x", "Controller/PLCI");
      }
      break;
    case kSelectBProtocol:
      if (req) {
        w.Plci();
        w.BProtocol();
      } else if (conf) {
        w.Plci();
        w.Info("Protocol change successful");
      }
      break;
    case kFacility:
      if (req || conf || ind || resp) {
        w.Dword("\tController/PLCI/NCCI: $%x", "Controller/PLCI/NCCI");
        if (conf) w.Info("Request accepted");
        w.FacilitySelector();
        w.Struct(req    ? "Facility Request Parameter"
                 : conf ? "Facility Confirmation Parameter"
                 : ind  ? "Facility Indication Parameter"
                        : "Facility Response Parameter");
      }
      break;
    case kConnectB3:
      if (req) {
        w.Plci();
        w.Struct("NCPI");
      } else if (conf) {
        w.Ncci();
        w.Info("Connect initiated");
      } else if (ind) {
        w.Ncci();
        w.Struct("NCPI");
      } else if (resp) {
        w.Ncci();
        w.RejectB3();
        w.Struct("NCPI");
      }
      break;
    case kConnectB3Active:
    case kConnectB3T90Active:
      if (ind) {
        w.Ncci();
        w.Struct("NCPI");
      } else if (resp) {
        w.Ncci();
      }
      break;
    case kDisconnectB3:
      if (req) {
        w.Ncci();
        w.Struct("NCPI");
      } else if (conf) {
        w.Ncci();
        w.Info("Disconnect initiated");
      } else if (ind) {
        w.Ncci();
        w.Reason("Reason_B3", "Clearing in accordance with protocol");
        w.Struct("NCPI");
      } else if (resp) {
        w.Ncci();
      }
      break;
    case kDataB3:
      if (req || ind) {
        w.Ncci();
        w.Dword("\tData Pointer: $%x", "Data Pointer");
        w.WordLine("\tData Length: %d", "Data Length");
        w.WordLine("\tData Handle: $%x", "Data Handle");
        w.Flags(ind);
      } else if (conf) {
        w.Ncci();
        w.WordLine("\tData Handle: $%x", "Data Handle");
        w.Info("Data transmission initiated");
      } else if (resp) {
        w.Ncci();
        w.WordLine("\tData Handle: $%x", "Data Handle");
      }
      break;
    case kResetB3:
      if (req || ind) {
        w.Ncci();
        w.Struct("NCPI");
      } else if (conf) {
        w.Ncci();
        w.Info("Reset inititiated");
      } else if (resp) {
        w.Ncci();
      }
      break;
    case kManufacturer:
      if (req || conf || ind || resp) {
        w.Dword("\tController: %d", "Controller");
        w.Dword("\tManu ID: $%x", "Manu ID");
        // The data is optional here: a message that ends after the Manu ID must not get the "ends
        // before" mark.
        if (!w.AtEnd()) w.Struct("Data");
      }
      break;
    default:
      break;
  }
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// ---- TraceText ----

TraceText::TraceText(char* buffer, std::size_t size, const char* prefix, const char* suffix)
    : buf_(buffer && size ? buffer : nullptr),
      size_(buf_ ? size : 0),
      prefix_(prefix ? prefix : ""),
      suffix_(suffix ? suffix : ""),
      prefixLength_(std::strlen(prefix_)),
      suffixLength_(std::strlen(suffix_)),
      markLength_(prefixLength_ + sizeof kCutMark - 1 + suffixLength_) {
  // Makes the buffer a valid empty string even if no line follows. Without a buffer, or with size
  // 0, buf_ is null and Line does nothing.
  if (buf_) buf_[0] = 0;
}

bool TraceText::Append(const char* text, std::size_t length) {
  // Needs length + 1 octets for the closing NUL. With size 10 and 4 used, 5 characters fit and 6
  // don't.
  if (size_ - used_ <= length) return false;
  std::memcpy(buf_ + used_, text, length);
  used_ += length;
  buf_[used_] = 0;
  return true;
}

void TraceText::EndWithCutMark() {
  cut_ = true;
  for (const char* piece : {prefix_, kCutMark, suffix_}) {
    std::size_t length = std::strlen(piece);
    std::size_t room = size_ - 1 - used_;
    if (length > room) length = room;
    std::memcpy(buf_ + used_, piece, length);
    used_ += length;
  }
  buf_[used_] = 0;
}

void TraceText::Line(const char* format, ...) {
  if (!buf_ || cut_) return;
  if (hasTentative_) {
    // The last line left no room for the mark; it gives way to it.
    used_ = tentative_;
    buf_[used_] = 0;
    EndWithCutMark();
    return;
  }
  const std::size_t start = used_;
  bool fits = Append(prefix_, prefixLength_);
  if (fits) {
    std::size_t room = size_ - used_;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf_ + used_, room, format, args);
    va_end(args);
    // vsnprintf returns the length it would have needed, so n equal to room already means that the
    // last character was lost to the NUL.
    fits = n >= 0 && static_cast<std::size_t>(n) < room;
    if (fits) used_ += static_cast<std::size_t>(n);
  }
  fits = fits && Append(suffix_, suffixLength_);
  if (!fits) {
    used_ = start;
    buf_[used_] = 0;
    EndWithCutMark();
    return;
  }
  // Keeps room for the mark behind each line. A line that eats into that room is kept for now,
  // because it may be the last; the next Line replaces it with the mark. Without prefix and suffix
  // the mark takes 32 characters: in a buffer of 100, a line that ends at 70 leaves 29 and becomes
  // tentative.
  if (size_ - 1 - used_ < markLength_) {
    hasTentative_ = true;
    tentative_ = start;
  }
}

// ---- summary ----

std::size_t FormatMsgLine(char* buffer, std::size_t size, const std::uint8_t* message, std::size_t available,
                          const char* prefix) {
  if (!buffer || size == 0) return 0;
  if (!prefix) prefix = "";
  MessageHeader h;
  int n = 0;
  if (!capi::ReadHeader(message, available, h)) {
    n = std::snprintf(buffer, size, "%s!!! Message too short: %d octets", prefix, Int(message ? available : 0));
  } else {
    // The smaller of the message's own length and the octets at hand, so a false length can't lead
    // the reads below past the buffer.
    const std::size_t extent = capi::MessageExtent(message, available);
    const char* cmd = CapiCmdName(1, h.command);
    const char* sub = CapiCmdName(2, h.subcommand);
    if (extent < capi::kMinMessageLength) {
      n = std::snprintf(buffer, size, "%sLen: %d ApplID: %d Cmd: %s Sub: %s MNo: %d !!! Message too short", prefix,
                        h.length, h.applId, cmd, sub, h.messageNumber);
    } else {
      // The first u32 is labelled PLCI for every command, also where the full decode reads a
      // controller or an NCCI in this place.
      const std::uint32_t plci = capi::GetU32(message + capi::kOffsetAddress);
      // Where the Data Handle (and the Data Length) of a DATA_B3 message
      // lie; a subcommand outside the four has none to show.
      std::size_t handleAt = 0;
      bool withLength = false;
      if (h.command == capi::kDataB3) {
        if (h.subcommand == capi::kReq || h.subcommand == capi::kInd) {
          handleAt = capi::kOffsetDataHandle;
          withLength = true;
        } else if (h.subcommand == capi::kConf || h.subcommand == capi::kResp) {
          handleAt = capi::kOffsetConfDataHandle;
        }
      }
      if (handleAt == 0) {
        n = std::snprintf(buffer, size, "%sLen: %d ApplID: %d Cmd: %s Sub: %s PLCI:$%X MNo: %d", prefix, h.length,
                          h.applId, cmd, sub, plci, h.messageNumber);
      } else if (extent < handleAt + 2) {
        n = std::snprintf(buffer, size, "%sLen: %d ApplID: %d Cmd: %s Sub: %s PLCI:$%X MNo: %d !!! Message too short",
                          prefix, h.length, h.applId, cmd, sub, plci, h.messageNumber);
      } else {
        const unsigned handle = capi::GetU16(message + handleAt);
        // The length lies in front of the handle, so the test above covers this read as well. A
        // length of zero is left out of the line.
        const unsigned dataLength = withLength ? capi::GetU16(message + capi::kOffsetDataLength) : 0;
        if (dataLength != 0) {
          n = std::snprintf(buffer, size, "%sLen: %d ApplID: %d Cmd: %s Sub: %s PLCI:$%X MNo: %d Handle:$%X DataLen:%d",
                            prefix, h.length, h.applId, cmd, sub, plci, h.messageNumber, handle, dataLength);
        } else {
          n = std::snprintf(buffer, size, "%sLen: %d ApplID: %d Cmd: %s Sub: %s PLCI:$%X MNo: %d Handle:$%X", prefix,
                            h.length, h.applId, cmd, sub, plci, h.messageNumber, handle);
        }
      }
    }
  }
  if (n < 0) {
    buffer[0] = 0;
    return 0;
  }
  // snprintf returns the length it wanted. With size 10 and a text of 25 the result is 9, the
  // characters really stored.
  return static_cast<std::size_t>(n) < size ? static_cast<std::size_t>(n) : size - 1;
}

void CapiTraceMsgLine(std::uint32_t level, const DebugSink& sink, const std::uint8_t* message,
                      std::size_t available, const char* prefix) {
  char line[kSummaryLineSize];
  FormatMsgLine(line, sizeof line, message, available, prefix);
  sink.Print(level, line);
}

// ---- full decode ----

void CapiDecodeMsg(const std::uint8_t* message, std::size_t available, TraceText& out) {
  MessageHeader h;
  if (!capi::ReadHeader(message, available, h)) {
    out.Line("!!! Message too short: %d octets", Int(message ? available : 0));
    return;
  }
  out.Line("Appl-ID: %d ; MsgLen: %d ; MsgNo: %d", h.applId, h.length, h.messageNumber);
  out.Line("CAPI Command: %s ($%X) ; Subcommand: %s ($%X)", CapiCmdName(1, h.command), h.command,
           CapiCmdName(2, h.subcommand), h.subcommand);
  // OfMessage ends the reader at the message's own length, so B3 data lying behind the message
  // isn't decoded as parameters.
  Walk walk(ParamReader::OfMessage(message, available), out);
  DecodeParameters(h, walk);
}

std::size_t CapiDecodeMsg(const std::uint8_t* message, std::size_t available, char* buffer, std::size_t size,
                          const char* prefix, const char* suffix) {
  TraceText out(buffer, size, prefix, suffix);
  CapiDecodeMsg(message, available, out);
  return out.Length();
}

// Cuts text in place: each separator becomes a NUL for the call to Print and is put back
// afterwards, so the buffer has to be writable.
void WritePieces(std::uint32_t level, const DebugSink& sink, char* text, char separator) {
  if (!text) return;
  // strchr would find the closing NUL when asked for 0, and the loop would run on behind the text,
  // so this case is handled apart.
  if (separator == 0) {
    if (*text) sink.Print(level, text);
    return;
  }
  char* piece = text;
  while (*piece) {
    char* end = std::strchr(piece, separator);
    // The last piece may lack a separator, for instance if the cut mark was clipped. A separator
    // at the very end makes no empty piece.
    if (!end) {
      sink.Print(level, piece);
      return;
    }
    *end = 0;
    sink.Print(level, piece);
    *end = separator;
    piece = end + 1;
  }
}

void CapiLogDecode(std::uint32_t level, const DebugSink& sink, const std::uint8_t* message, std::size_t available,
                   const char* prefix, char* buffer, std::size_t size) {
  // The suffix here and the separator below have to be the same character, as it is what divides
  // the lines.
  if (CapiDecodeMsg(message, available, buffer, size, prefix, "\f") == 0) return;
  WritePieces(level, sink, buffer, '\f');
}

// ---- parameter decoders ----

std::size_t DecodeCalledNumber(const std::uint8_t* structure, std::size_t available, TraceText& out) {
  return DecodeStruct(structure, available, out, CalledNumberLines);
}

std::size_t DecodeCallingNumber(const std::uint8_t* structure, std::size_t available, TraceText& out) {
  return DecodeStruct(structure, available, out, CallingNumberLines);
}

std::size_t DecodeSubaddress(const std::uint8_t* structure, std::size_t available, TraceText& out) {
  return DecodeStruct(structure, available, out, SubaddressLines);
}

std::size_t DecodeBProtocol(const std::uint8_t* structure, std::size_t available, TraceText& out) {
  return DecodeStruct(structure, available, out, BProtocolLines);
}

// ---- dumps ----

std::size_t FormatDumpLine(char* buffer, std::size_t size, const std::uint8_t* data, std::size_t count,
                           std::size_t offset, int positions, bool textColumn) {
  if (!buffer || size == 0) return 0;
  if (positions < 1) positions = 1;
  // The local line array has a fixed size, and kDumpLineSize has to keep up with this maximum.
  // With 16 positions a line takes 6 + 16 * 3 + 3 + 16 = 73 characters.
  if (positions > kMaxDumpBytesPerLine) positions = kMaxDumpBytesPerLine;
  const std::size_t slots = static_cast<std::size_t>(positions);
  if (!data || count > slots) count = data ? slots : 0;
  char line[kDumpLineSize];
  std::size_t n = 0;
  // The offset has three digits and starts over after 4096 octets: 0x1010 prints as $010.
  const unsigned at = static_cast<unsigned>(offset & 0xFFF);
  line[n++] = '$';
  line[n++] = kHex[(at >> 8) & 0xF];
  line[n++] = kHex[(at >> 4) & 0xF];
  line[n++] = kHex[at & 0xF];
  line[n++] = ':';
  line[n++] = ' ';
  for (std::size_t i = 0; i < slots; ++i) {
    if (i < count) {
      line[n++] = kHex[data[i] >> 4];
      line[n++] = kHex[data[i] & 0xF];
    } else {
      // Blanks stand in for missing octets so that the text column of a short last line stays
      // aligned.
      line[n++] = ' ';
      line[n++] = ' ';
    }
    line[n++] = ' ';
  }
  if (textColumn) {
    line[n++] = ' ';
    line[n++] = ' ';
    line[n++] = ' ';
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t c = data[i];
      line[n++] = c < 0x20 || c > 0x7E ? '.' : static_cast<char>(c);
    }
  }
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, line, n);
  buffer[n] = 0;
  return n;
}

std::size_t ValueDump(const std::uint8_t* data, std::size_t length, TraceText& out) {
  const std::size_t before = out.Length();
  char line[kDumpLineSize];
  for (std::size_t offset = 0; data && offset < length && !out.Cut(); offset += kMaxDumpBytesPerLine) {
    std::size_t count = length - offset;
    if (count > kMaxDumpBytesPerLine) count = kMaxDumpBytesPerLine;
    FormatDumpLine(line, sizeof line, data + offset, count, offset, kMaxDumpBytesPerLine, true);
    out.Line("\t\tValue: %s", line);
  }
  // The text can get shorter during the dump, when the cut mark replaces a longer tentative line.
  // The test keeps the unsigned difference from wrapping.
  return out.Length() > before ? out.Length() - before : 0;
}

std::size_t ValueDump(const std::uint8_t* data, std::size_t length, char* buffer, std::size_t size,
                      const char* prefix, const char* suffix) {
  TraceText out(buffer, size, prefix, suffix);
  return ValueDump(data, length, out);
}

void HexDump(std::uint32_t level, const DebugSink& sink, const std::uint8_t* data, std::size_t count,
             int bytesPerLine, bool textColumn) {
  if (count == 0 || !data) return;
  // Too wide is reported instead of clamped as in FormatDumpLine, while a width below 1 is ignored
  // without a word. The 16 in the text is fixed and has to follow kMaxDumpBytesPerLine.
  if (bytesPerLine > kMaxDumpBytesPerLine) {
    char line[64];
    std::snprintf(line, sizeof line, "No HexDump: To many Bytes per Line (%d > 16)", bytesPerLine);
    sink.Print(level, line);
    return;
  }
  if (bytesPerLine < 1) return;
  const std::size_t perLine = static_cast<std::size_t>(bytesPerLine);
  char line[kDumpLineSize];
  // 20 octets at 8 per line give $000, $008 and $010, the last with 4 octets.
  for (std::size_t offset = 0; offset < count; offset += perLine) {
    std::size_t n = count - offset;
    if (n > perLine) n = perLine;
    FormatDumpLine(line, sizeof line, data + offset, n, offset, bytesPerLine, textColumn);
    sink.Print(level, line);
  }
}

}  // namespace capitrace
