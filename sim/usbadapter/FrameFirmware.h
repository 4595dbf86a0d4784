#pragma once
// The CAPI firmware that the Vintorra USB adapter and the FIFO cards (the
// Brisotta, OXV3 and BrindelSL cards) run: one model of the frame protocol's
// running side behind two host interfaces. The host interface hands it the
// host's frames and carries the frames it sends; the boot loader, the
// download and the transport (USB pipes, FIFOs in card memory) are the host
// interface's own.
//
// Started, it sends INIT_LIFE_IND after startTime and LIFE_IND every
// lifeInterval; it takes TL_REGISTER_REQ, TL_RELEASE_REQ, TL_PROFILE_REQ and
// TL_MESSAGE_REQ for a sim::capicard::Card on its lines, whose messages go
// up as TL_MESSAGE_CONF, and FW_TRACE_REQ "d=<hex mask>" (trace lines as
// FW_TRACE_IND while the mask is not 0).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/capicard/Card.h"
#include "sim/isdn/Exchange.h"
#include "sim/usbadapter/Frame.h"

namespace sim::usbadapter {

struct FrameFirmwareConfig {
  emu::Ticks startTime = 200 * emu::kMillisecond;  // start to INIT_LIFE_IND
  emu::Ticks lifeInterval = 10 * emu::kSecond;
  capicard::CardConfig card;
};

class FrameFirmware {
 public:
  using FrameSink = std::function<void(Bytes frame)>;

  FrameFirmware(isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines, FrameFirmwareConfig config);
  ~FrameFirmware();
  FrameFirmware(const FrameFirmware&) = delete;
  FrameFirmware& operator=(const FrameFirmware&) = delete;

  // Where the frames to the host go.
  void SetSink(FrameSink sink);
  // The firmware stops: calls and applications are gone, nothing is sent
  // until the next Start (timers of the last run do not fire).
  void Reset();
  // Runs after startTime: onRunning, INIT_LIFE_IND with the reference, then
  // the life indications.
  void Start(std::uint32_t lifeReference = 0, std::function<void()> onRunning = {});
  bool Running() const { return running_; }
  // A host frame; false for a type the firmware does not take (the host
  // interface's own, or an unknown one).
  bool Handle(std::uint16_t type, std::span<const std::uint8_t> payload);
  // A frame to the host through the sink.
  void Send(std::uint16_t route, std::uint16_t type, std::uint32_t reference, std::span<const std::uint8_t> payload);
  // A trace line while the trace is on.
  void Trace(const std::string& text);

  // ---- faults (Reset ends them) ----
  void StopLifeIndications(bool stop = true) { lifeStopped_ = stop; }
  // The firmware hangs: no frame is taken or sent until Reset.
  void Hang();

  capicard::Card& Card() { return card_; }
  std::uint32_t TraceMask() const { return traceMask_; }
  std::vector<std::string> Log() const { return {log_.begin(), log_.end()}; }
  void AddLog(const std::string& line);

 private:
  void After(emu::Ticks delay, std::function<void()> fn);
  void Life();

  emu::World& world_;
  FrameFirmwareConfig config_;
  capicard::Card card_;
  FrameSink sink_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::uint64_t epoch_ = 0;
  bool running_ = false;
  bool hung_ = false;
  bool lifeStopped_ = false;
  std::uint32_t traceMask_ = 0;
  std::deque<std::string> log_;
};

}  // namespace sim::usbadapter
