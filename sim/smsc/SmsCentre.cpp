/*
 * Answers each incoming call with a session of its own, takes plain bytes or X.75 frames depending
 * on the call's bearer, and feeds the caller's text to a TAP state machine or a UCP parser.
 * OnSetup creates the session, OnData acknowledges and strips the link framing, and Bytes passes
 * the payload on one byte at a time. Answers leave through Send, which on a digital call queues
 * them for Pump to send within the window. HangUp only marks the session and schedules the
 * release; the session stays in sessions_ until OnDisconnect or the destructor removes it.
 */
#include "sim/smsc/SmsCentre.h"

#include <cstdio>
#include <deque>

#include "sim/capicard/X75Link.h"

namespace sim::smsc {

namespace {

constexpr std::uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kCr = 0x0D, kNak = 0x15, kEsc = 0x1B,
                       kRs = 0x1E;
constexpr std::size_t kMaxBlock = 2048;  // a block longer than this is dropped

// The low five bits of the first bearer byte hold the transfer capability. An empty bearer counts
// as not digital, so such a call is handled as analog.
bool Digital(const isdn::ElementBytes& bearer) {
  return !bearer.empty() && (bearer[0] & 0x1F) == isdn::transfer::kUnrestrictedDigital;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Keeps empty fields: "a//b" gives three fields and an empty string gives one empty field, so the
// result has at least one element.
std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == separator) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

}  // namespace

// State of one call. TAP and UCP share line and inBlock, since a centre speaks one protocol for
// its whole life.
struct SmsCentre::Session {
  isdn::LegId leg = 0;
  bool analog = false;
  bool linkUp = false;  // X.75: after SABM
  x75::SendState link;
  std::uint8_t vr = 0;
  std::deque<std::vector<std::uint8_t>> waiting;  // beyond the window
  enum class Tap { kWaitCr, kWaitLogon, kWaitBlock, kWaitEot, kDone } tap = Tap::kWaitCr;
  std::string line;    // TAP logon line, TAP block, UCP message
  bool inBlock = false;
  // -1 until ETX arrives, 0 at ETX, then counts up to 4: three checksum characters and a CR.
  int afterEtx = -1;   // TAP: characters seen after ETX
  bool ended = false;
};

SmsCentre::SmsCentre(isdn::Exchange& exchange, isdn::LineId line, PagingProtocol protocol)
    : exchange_(exchange), port_(&exchange.Attach(line, *this)), protocol_(protocol) {}

SmsCentre::~SmsCentre() {
  sessions_.clear();
  exchange_.Detach(*port_);
}

// Sends the low 12 bits of the sum as three characters, four bits each, added to '0'. Values above
// 9 run on past the digits: a sum of 0x17B becomes "17;".
std::string SmsCentre::TapChecksum(const std::string& stxToEtx) {
  unsigned sum = 0;
  for (unsigned char c : stxToEtx) sum += c;
  std::string out;
  for (int shift : {8, 4, 0}) out += static_cast<char>('0' + ((sum >> shift) & 0x0F));
  return out;
}

// The sum modulo 256 as two upper-case hex digits; the mask keeps the text within the three-byte
// buffer, NUL included.
std::string SmsCentre::UcpChecksum(const std::string& body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  char out[3];
  std::snprintf(out, sizeof out, "%02X", sum & 0xFF);
  return out;
}

void SmsCentre::OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) {
  auto s = std::make_unique<Session>();
  s->leg = leg;
  s->analog = !Digital(setup.bearer);
  // Stored before Connect is called, because OnConnect and OnData find the session by its leg.
  sessions_[leg] = std::move(s);
  ++calls_;
  port_->Connect(leg);
}

void SmsCentre::OnConnect(isdn::LegId leg, const isdn::ConnectIndication&) {
  auto it = sessions_.find(leg);
  if (it != sessions_.end()) events_.push_back(it->second->analog ? "connected analog" : "connected X.75");
}

void SmsCentre::OnDisconnect(isdn::LegId leg, const isdn::Clearing&) {
  if (sessions_.erase(leg)) events_.push_back("call ended");
}

void SmsCentre::OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) {
  auto it = sessions_.find(leg);
  if (it == sessions_.end()) return;
  Session& s = *it->second;
  if (s.analog) return Bytes(s, frame);
  if (frame.size() < 2 || frame[0] != x75::kAddress) return;
  std::uint8_t control = frame[1];
  auto reply = [&](std::uint8_t c) {
    const std::uint8_t f[2] = {x75::kAddress, c};
    port_->SendData(leg, f);
  };
  if (x75::IsIFrame(control)) {
    if (!s.linkUp) return;
    // The count moves on and the RR goes out before Bytes runs, so an answer produced there
    // already carries the new N(R).
    s.vr = static_cast<std::uint8_t>((s.vr + 1) & 7);
    reply(x75::RrControl(s.vr));
    if (s.link.Acknowledge(x75::Nr(control))) Pump(s);
    return Bytes(s, frame.subspan(2));
  }
  if (x75::IsRr(control)) {
    if (s.linkUp && s.link.Acknowledge(x75::Nr(control))) Pump(s);
    return;
  }
  // Both commands reset the numbering and are answered with UA; only SABM leaves the link up.
  if (control == x75::kSabm || control == x75::kDisc) {
    s.linkUp = control == x75::kSabm;
    s.link = {};
    s.vr = 0;
    reply(x75::kUa);
  }
}

void SmsCentre::Pump(Session& s) {
  while (s.linkUp && !s.waiting.empty() && s.link.unacked < x75::kWindow) {
    std::vector<std::uint8_t> frame{x75::kAddress, x75::IControl(s.link.vs, s.vr)};
    frame.insert(frame.end(), s.waiting.front().begin(), s.waiting.front().end());
    s.waiting.pop_front();
    if (!port_->SendData(s.leg, frame)) return;
    s.link.Next();
  }
}

void SmsCentre::Send(Session& s, const std::string& text) {
  std::vector<std::uint8_t> data(text.begin(), text.end());
  if (s.analog) {
    port_->SendData(s.leg, data);
    return;
  }
  // Goes through the queue even when the window is open, so a new answer can't overtake older
  // ones.
  s.waiting.push_back(std::move(data));
  Pump(s);
}

void SmsCentre::HangUp(Session& s) {
  if (s.ended) return;
  // Set at once, so bytes arriving during the delay are ignored and a second HangUp does nothing.
  s.ended = true;
  isdn::LegId leg = s.leg;
  // After what was sent has left.
  exchange_.GetWorld().Schedule(100 * emu::kMillisecond, [this, leg] {
    // The caller may have cleared within the 100 ms, which erases the session. That is why the
    // callback holds the leg number and looks it up again instead of keeping a Session reference.
    if (sessions_.count(leg)) port_->Release(leg);
  });
}

void SmsCentre::Bytes(Session& s, std::span<const std::uint8_t> data) {
  if (s.ended) return;
  if (fault_ == CentreFault::kHangUpEarly) {
    events_.push_back("hung up early");
    return HangUp(s);
  }
  for (std::uint8_t c : data) {
    // Checked for each byte, because an earlier byte of the same frame may have ended the call.
    if (s.ended) return;
    if (protocol_ == PagingProtocol::kTap) {
      TapByte(s, c);
      continue;
    }
    // STX starts afresh even within an unfinished message; bytes outside STX and ETX are ignored.
    if (c == kStx) {
      s.line.clear();
      s.inBlock = true;
    } else if (c == kEtx && s.inBlock) {
      s.inBlock = false;
      UcpMessage(s, s.line);
    } else if (s.inBlock && s.line.size() < kMaxBlock) {
      s.line += static_cast<char>(c);
    }
  }
}

void SmsCentre::TapByte(Session& s, std::uint8_t c) {
  using Tap = Session::Tap;
  switch (s.tap) {
    case Tap::kWaitCr:
      if (c == kCr) {
        Send(s, "ID=");
        s.tap = Tap::kWaitLogon;
        s.line.clear();
      }
      return;
    case Tap::kWaitLogon:
      if (c != kCr) {
        if (s.line.size() < kMaxBlock) s.line += static_cast<char>(c);
        return;
      }
      // Only the first four characters are compared; anything after them, such as a password, is
      // accepted.
      if (s.line.size() < 4 || s.line.compare(0, 4, "\x1bPG1") != 0) {
        // Not a logon: the prompt again.
        s.line.clear();
        Send(s, "ID=");
        return;
      }
      s.line.clear();
      if (fault_ == CentreFault::kRefuseLogon) {
        events_.push_back("logon refused");
        Send(s, "\r\x15\r\x1b\x04\r");
        s.tap = Tap::kDone;
        return HangUp(s);
      }
      events_.push_back("logon");
      Send(s, "110 1.8\r\x06\r\x1b[p\r");
      s.tap = Tap::kWaitBlock;
      return;
    case Tap::kWaitBlock:
      if (!s.inBlock) {
        if (c == kStx) {
          s.inBlock = true;
          s.afterEtx = -1;
          // The STX is kept in the line because the TAP checksum covers it.
          s.line.assign(1, static_cast<char>(c));
        } else if (c == kEot) {
          s.tap = Tap::kWaitEot;
        }
        return;
      }
      // After this NAK the rest of the oversized block is skipped until another STX or an EOT
      // turns up.
      if (s.line.size() >= kMaxBlock) {
        s.inBlock = false;
        Send(s, "\x15\r");
        return;
      }
      s.line += static_cast<char>(c);
      if (s.afterEtx < 0) {
        if (c == kEtx) s.afterEtx = 0;
        return;
      }
      if (++s.afterEtx < 4) return;
      {
        // STX id CR text CR ETX c c c CR
        s.inBlock = false;
        std::string block = s.line;
        // The line ends with ETX, three checksum characters and one more byte, so ETX is fifth
        // from the end. For STX "7" CR "hi" CR ETX and those four, the size is 11 and etx is 6;
        // the fields are then "7", "hi" and an empty one.
        std::size_t etx = block.size() - 5;
        std::string checksum = block.substr(etx + 1, 3);
        bool good = block.back() == static_cast<char>(kCr) && TapChecksum(block.substr(0, etx + 1)) == checksum;
        std::vector<std::string> fields = Split(block.substr(1, etx - 1), '\r');
        // The state stays kWaitBlock after a NAK or RS, so the caller can send another block on
        // the same call.
        if (!good || fields.size() < 2) {
          events_.push_back("bad block");
          Send(s, "\x15\r");
          return;
        }
        if (fault_ == CentreFault::kRefuseMessage) {
          events_.push_back("message refused");
          Send(s, "\x1e\r");
          return;
        }
        accepted_.push_back({fields[0], fields[1], s.analog});
        events_.push_back("accepted " + fields[0] + " " + fields[1]);
        Send(s, "211 Message accepted\r\x06\r");
      }
      return;
    case Tap::kWaitEot:
      if (c == kCr) {
        Send(s, "\x1b\x04\r");
        s.tap = Tap::kDone;
        HangUp(s);
      }
      return;
    case Tap::kDone:
      return;
  }
}

void SmsCentre::UcpMessage(Session& s, const std::string& body) {
  std::vector<std::string> f = Split(body, '/');
  std::string trn = f.empty() ? "00" : f[0].substr(0, 2);
  auto reply = [&](const std::string& rest) {
    std::string fields = "/R/01/" + rest;
    char length[8];
    // LEN counts the whole message between STX and ETX, itself and the checksum included. For
    // "/R/01/N/02//" that is 2 + 1 + 5 + 12 + 2 = 22, sent as "00022".
    std::snprintf(length, sizeof length, "%05zu", trn.size() + 1 + 5 + fields.size() + 2);
    std::string b = trn + "/" + length + fields;
    Send(s, "\x02" + b + UcpChecksum(b) + "\x03");
  };
  // TRN LEN O 01 AdC OAdC AC MT Msg CS
  bool syntax = f.size() == 10 && f[2] == "O" && f[3] == "01" && f[7] == "3" && f[8].size() % 2 == 0;
  if (syntax) {
    char length[8];
    std::snprintf(length, sizeof length, "%05zu", body.size());
    // The checksum covers everything up to and including the last slash. Ten fields mean at least
    // nine slashes, so size() - 2 can't wrap round.
    syntax = f[1] == length && UcpChecksum(body.substr(0, body.size() - 2)) == f[9];
  }
  std::string text;
  // Two hex digits make one character, 68 giving 'h'. The even length was checked above, so i + 1
  // stays in range; a character that is not hex ends the loop and rejects the message.
  for (std::size_t i = 0; syntax && i < f[8].size(); i += 2) {
    int hi = Hex(f[8][i]), lo = Hex(f[8][i + 1]);
    if (hi < 0 || lo < 0) syntax = false;
    else text += static_cast<char>(hi << 4 | lo);
  }
  if (!syntax) {
    events_.push_back("bad message");
    return reply("N/02//");
  }
  if (fault_ == CentreFault::kRefuseMessage) {
    events_.push_back("message refused");
    return reply("N/04//");
  }
  accepted_.push_back({f[4], text, s.analog});
  events_.push_back("accepted " + f[4] + " " + text);
  reply("A/" + f[4] + ":270112093011/");
}

}  // namespace sim::smsc
