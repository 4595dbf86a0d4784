/*
 * Plays a serial modem placed between an emulated serial port and an exchange line. Until a call
 * connects, bytes from the host are gathered into AT command lines; after that they pass through
 * as call data. leg_ and online_ hold the state between them: no leg is idle, a leg without
 * online_ is dialling, both together is a connected call. Text and data for the host go through
 * Send and arrive after a short delay, while DCD changes at once.
 */
#include "sim/extmodem/ExternalModem.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace sim::extmodem {

namespace {
constexpr emu::Ticks kAnswerDelay = 2 * emu::kMillisecond;   // the device's own reaction time
constexpr emu::Ticks kNoCarrierTime = 3 * emu::kSecond;      // a dial that finds no modem at the far end
}  // namespace

ExternalModem::ExternalModem(emu::nt::SerialLine& serial, isdn::Exchange& exchange, isdn::LineId line,
                             ModemConfig config)
    : serial_(serial), exchange_(exchange), port_(&exchange.Attach(line, *this)), config_(std::move(config)) {
  // The rate is used for the CONNECT text; it does not pace the data.
  if (!config_.connectRate) config_.connectRate = config_.kind == DeviceKind::kGsmPhone ? 9600 : 33600;
  serial_.Plug(this);
  serial_.SetDsr(true);
  serial_.SetCts(true);
}

ExternalModem::~ExternalModem() { exchange_.Detach(*port_); }

void ExternalModem::Send(const std::string& bytes) {
  if (bytes.empty()) return;
  // The callback holds its own copy of the bytes, since the caller's string is gone when it runs.
  exchange_.GetWorld().Schedule(kAnswerDelay, [this, bytes] {
    serial_.Receive({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  });
}

void ExternalModem::Answer(const std::string& text) {
  if (fault_ == ModemFault::kSilent) return;
  if (fault_ == ModemFault::kGarbage) return Send(std::string(3000, '#') + "\x01\x7F garbage");
  Send("\r\n" + text + "\r\n");
}

void ExternalModem::OnTransmit(std::span<const std::uint8_t> bytes) {
  // Connected, the bytes are not searched for commands: even "+++" goes out as data.
  if (online_) {
    toLine_ += bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += isdn::Port::kMaxFrame)
      port_->SendData(leg_, bytes.subspan(at, std::min(isdn::Port::kMaxFrame, bytes.size() - at)));
    return;
  }
  for (std::uint8_t c : bytes) {
    // Echoed before the command runs, so the line that turns echo off is itself still echoed.
    if (echo_ && fault_ == ModemFault::kNone) Send(std::string(1, static_cast<char>(c)));
    if (c == '\r') {
      std::string line = std::move(line_);
      line_.clear();
      if (!line.empty()) Command(line);
    } else if (c != '\n' && line_.size() < 256) {
      // Beyond 256 characters the rest is dropped, but the line still runs at its carriage return.
      line_ += static_cast<char>(c);
    }
  }
}

void ExternalModem::Command(const std::string& text) {
  commands_.push_back(text);
  std::string line;
  for (char c : text) line += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (line.size() < 2 || line.compare(0, 2, "AT") != 0) return Answer("ERROR");
  // No answer is given here, and a second dial cannot overwrite leg_.
  if (leg_ && !online_) return;  // dialling: the call comes first
  // Leaves i on the first non-digit. No digits count as 0, so "ATE" acts like "ATE0".
  auto number = [&](std::size_t& i) {
    unsigned v = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) v = v * 10 + static_cast<unsigned>(line[i++] - '0');
    return v;
  };
  // Commands on one line run in order: "ATE0DT123" turns echo off, then dials 123. Dialling takes
  // the rest of the line and returns without OK.
  for (std::size_t i = 2; i < line.size();) {
    char c = line[i++];
    switch (c) {
      case 'Z':
        number(i);
        echo_ = true;
        followDtr_ = true;
        break;
      case 'E':
        echo_ = number(i) != 0;
        break;
      case '&': {
        char what = i < line.size() ? line[i++] : 0;
        unsigned v = number(i);
        if (what == 'D') followDtr_ = v != 0;
        if (what == 'F') echo_ = followDtr_ = true;
        break;
      }
      case 'H':
        number(i);
        if (leg_) port_->Release(leg_);
        leg_ = 0;
        online_ = false;
        serial_.SetDcd(false);
        break;
      case 'D': {
        std::string dial = line.substr(i);
        std::string digits;
        // On a phone "ATD*99***1#" calls packetDataNumber; the digit filter below would have made
        // it 991.
        if (config_.kind == DeviceKind::kGsmPhone && dial.find("*99") != std::string::npos) {
          digits = config_.packetDataNumber;
        } else {
          for (char d : dial)
            if (std::isdigit(static_cast<unsigned char>(d))) digits += d;
        }
        if (digits.empty()) return Answer("ERROR");
        if (fault_ == ModemFault::kNoCarrier) {
          // leg_ stays 0 during the wait, so further commands are still carried out.
          exchange_.GetWorld().Schedule(kNoCarrierTime, [this] { Send("\r\nNO CARRIER\r\n"); });
          return;
        }
        if (fault_ == ModemFault::kSilent || fault_ == ModemFault::kGarbage) return Answer("");
        if (!port_->LineUp()) return Answer("NO DIALTONE");
        isdn::SetupRequest r;
        r.called.digits = digits;
        r.bearer = isdn::Audio3k1Bearer();
        // The result comes later from OnConnect or OnDisconnect, which compare their leg with this
        // one.
        leg_ = port_->Setup(r);
        return;
      }
      case '+':
        i = line.size();  // extended commands are taken as they are
        break;
      case 'S':
        number(i);
        // "S0=1" reads 0, skips the sign and reads 1; both values are discarded.
        if (i < line.size() && (line[i] == '=' || line[i] == '?')) ++i;
        number(i);
        break;
      default:
        if (std::isalpha(static_cast<unsigned char>(c))) number(i);
        break;
    }
  }
  Answer("OK");
}

void ExternalModem::OnDtr(bool on) {
  // This also ends a call still being dialled, unless &D0 was given.
  if (on || !followDtr_ || !leg_) return;
  port_->Release(leg_);
  leg_ = 0;
  online_ = false;
  serial_.SetDcd(false);
}

void ExternalModem::DropCarrier() {
  if (leg_) exchange_.DropCall(leg_, isdn::cause::kNormalClearing);
}

void ExternalModem::OnSetup(isdn::LegId leg, const isdn::SetupIndication&) { port_->Reject(leg, isdn::cause::kUserBusy); }

void ExternalModem::OnConnect(isdn::LegId leg, const isdn::ConnectIndication&) {
  if (leg != leg_) return;
  online_ = true;
  serial_.SetDcd(true);
  Answer("CONNECT " + std::to_string(config_.connectRate));
}

void ExternalModem::OnDisconnect(isdn::LegId leg, const isdn::Clearing& clearing) {
  if (leg != leg_) return;
  leg_ = 0;
  // Once connected, the cause no longer matters; it picks the text only for a failed dial.
  if (online_) {
    online_ = false;
    serial_.SetDcd(false);
    return Answer("NO CARRIER");
  }
  switch (clearing.cause) {
    case isdn::cause::kUserBusy: return Answer("BUSY");
    case isdn::cause::kNoAnswer:
    case isdn::cause::kNoUserResponding: return Answer("NO ANSWER");
    default: return Answer("NO CARRIER");
  }
}

void ExternalModem::OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) {
  if (leg != leg_ || !online_) return;
  fromLine_ += frame.size();
  Send(std::string(frame.begin(), frame.end()));
}

}  // namespace sim::extmodem
