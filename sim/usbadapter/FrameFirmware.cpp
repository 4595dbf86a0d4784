/*
 * Runs the firmware side of the frame protocol between a CAPI card and a frame sink. Host frames
 * enter through Handle, which calls the card and answers through Send; messages the card produces
 * itself come through its host sink. Nothing is taken before Start has run its delay, and running_
 * and hung_ gate both directions. Delayed work goes through After, which ties it to the current
 * run.
 */
#include "sim/usbadapter/FrameFirmware.h"

#include <cstdio>
#include <cstdlib>

namespace sim::usbadapter {

FrameFirmware::FrameFirmware(isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines,
                             FrameFirmwareConfig config)
    : world_(exchange.GetWorld()), config_(std::move(config)), card_(exchange, lines, config_.card) {
  // Messages the card produces while stopped or hung are dropped, not queued. The trace line goes
  // out before the message it describes; bytes 4 and 5 are the CAPI command and subcommand.
  card_.SetHostSink([this](std::span<const std::uint8_t> m) {
    if (!running_ || hung_) return;
    if (m.size() >= 8) {
      char text[40];
      std::snprintf(text, sizeof text, "CAPI to host %02X%02X", m[4], m[5]);
      Trace(text);
    }
    Send(kRouteCapi, TL_MESSAGE_CONF, 0, m);
  });
}

FrameFirmware::~FrameFirmware() { *alive_ = false; }

void FrameFirmware::SetSink(FrameSink sink) { sink_ = std::move(sink); }

void FrameFirmware::AddLog(const std::string& line) {
  log_.push_back(line);
  if (log_.size() > 256) log_.pop_front();
}

void FrameFirmware::After(emu::Ticks delay, std::function<void()> fn) {
  std::uint64_t e = epoch_;
  std::shared_ptr<bool> a = alive_;
  world_.Schedule(delay, [this, a, e, fn = std::move(fn)] {
    // The shared flag is tested first because it outlives the object, whereas epoch_ is a member
    // and may be read only while the object exists.
    if (*a && e == epoch_) fn();
  });
}

void FrameFirmware::Reset() {
  // Outdates every timer already scheduled, including a pending start and the life loop, so the
  // next Start does not leave two loops running.
  ++epoch_;
  card_.Reset();
  card_.StopAnswering(false);
  running_ = false;
  hung_ = false;
  lifeStopped_ = false;
  traceMask_ = 0;
}

void FrameFirmware::Start(std::uint32_t lifeReference, std::function<void()> onRunning) {
  After(config_.startTime, [this, lifeReference, onRunning = std::move(onRunning)] {
    running_ = true;
    AddLog("firmware running");
    // Runs before the first Send so that the owner can open its sink; VinUsbAdapter drops firmware
    // frames until this callback has set its state to kRunning.
    if (onRunning) onRunning();
    Send(kRouteInit, INIT_LIFE_IND, lifeReference, {});
    Life();
  });
}

void FrameFirmware::Life() {
  After(config_.lifeInterval, [this] {
    if (!running_) return;
    if (!lifeStopped_ && !hung_) Send(kRouteInit, LIFE_IND, 0, {});
    // Rearms even while indications are stopped, so that clearing lifeStopped_ resumes them
    // without a new Start.
    Life();
  });
}

void FrameFirmware::Hang() {
  AddLog("firmware hangs");
  hung_ = true;
  card_.StopAnswering(true);
}

void FrameFirmware::Send(std::uint16_t route, std::uint16_t type, std::uint32_t reference,
                         std::span<const std::uint8_t> payload) {
  if (hung_ || !sink_) return;
  sink_(EncodeFrame(route, type, reference, payload));
}

void FrameFirmware::Trace(const std::string& text) {
  if (!traceMask_ || !running_) return;
  Bytes payload(text.begin(), text.end());
  Send(kRouteTrace, FW_TRACE_IND, 0, payload);
}

bool FrameFirmware::Handle(std::uint16_t type, std::span<const std::uint8_t> p) {
  // A hung firmware reports the frame as taken, so the caller does not log it as unknown.
  if (hung_) return true;
  if (!running_) return false;
  // Payload numbers are little-endian, unlike the frame header: bytes 05 00 read as 5. A number
  // past the end reads as 0.
  auto u16 = [&](std::size_t at) {
    return at + 2 <= p.size() ? static_cast<std::uint16_t>(p[at] | p[at + 1] << 8) : std::uint16_t{0};
  };
  auto reply16 = [&](std::uint16_t replyType, std::uint16_t v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    Send(kRouteCapi, replyType, 0, b);
  };
  switch (type) {
    case TL_REGISTER_REQ: {
      if (p.size() < 10) {
        AddLog("short TL_REGISTER_REQ");
        return true;
      }
      capicard::AppParams a;
      a.messageBufferSize = u16(2);
      a.maxLogicalConnection = u16(4);
      a.maxBDataBlocks = u16(6);
      a.maxBDataLen = u16(8);
      reply16(TL_REGISTER_CONF, card_.Register(u16(0), a));
      return true;
    }
    case TL_RELEASE_REQ:
      reply16(TL_RELEASE_CONF, card_.Release(u16(0)));
      return true;
    case TL_PROFILE_REQ: {
      auto profile = card_.Profile(u16(0));
      Send(kRouteCapi, TL_PROFILE_CONF, 0, profile);
      return true;
    }
    case TL_MESSAGE_REQ:
      if (p.size() >= 8) {
        char text[48];
        std::snprintf(text, sizeof text, "CAPI from host %02X%02X len %u", p[4], p[5], static_cast<unsigned>(p.size()));
        Trace(text);
      }
      card_.PutMessage(p);
      return true;
    case FW_TRACE_REQ: {
      std::string text(p.begin(), p.end());
      if (auto z = text.find('\0'); z != std::string::npos) text.resize(z);
      // "d=1F" sets the mask to 31; text without the "d=" prefix leaves it unchanged.
      if (text.rfind("d=", 0) == 0) traceMask_ = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16));
      AddLog("trace mask " + std::to_string(traceMask_));
      Trace("trace on");
      return true;
    }
    default:
      return false;
  }
}

}  // namespace sim::usbadapter
