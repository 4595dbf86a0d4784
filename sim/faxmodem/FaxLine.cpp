/*
 * Puts a fax machine on an exchange line, one call at a time. Once a call connects, in either
 * direction, a new machine is created and a timer sends a frame of its audio every 20 ms, while
 * arriving frames are decoded and fed to it as they come. The machine outlives the call, so its
 * result can still be read.
 */
#include "sim/faxmodem/FaxLine.h"

namespace sim::faxmodem {

namespace {
constexpr emu::Ticks kFrameTime = 20 * emu::kMillisecond;
const isdn::ElementBytes kAudioBearer{0x90, 0x90, 0xA3};  // 3.1 kHz audio, A-law
}  // namespace

FaxLine::FaxLine(isdn::Exchange& exchange, isdn::LineId line, Config config)
    : exchange_(exchange), port_(&exchange.Attach(line, *this)), config_(std::move(config)) {}

FaxLine::~FaxLine() { exchange_.Detach(*port_); }

void FaxLine::Call(const std::string& number) {
  isdn::SetupRequest r;
  r.called.digits = number;
  r.bearer = kAudioBearer;
  calling_ = true;
  ended_ = false;
  leg_ = port_->Setup(r);
}

void FaxLine::OnSetup(isdn::LegId leg, const isdn::SetupIndication&) {
  // leg_ is also set while an own call is being placed, so that too makes the line busy.
  if (leg_) {
    port_->Reject(leg, isdn::cause::kUserBusy);
    return;
  }
  leg_ = leg;
  calling_ = false;
  ended_ = false;
  port_->Alerting(leg);
  port_->Connect(leg);
}

void FaxLine::OnConnect(isdn::LegId leg, const isdn::ConnectIndication&) {
  if (leg == leg_) Start(calling_);
}

void FaxLine::Start(bool calling) {
  ++calls_;
  machine_ = std::make_unique<FaxMachine>(calling, config_.mode, config_.file, config_.ident);
  machine_->SetModems(config_.modems);
  machine_->SetQuantizer(config_.quantStep);
  doneFrames_ = 0;
  // The number ties this chain of ticks to its call: a disconnect or a new start changes it, and a
  // tick left over then returns. The weak pointer guards against the world running the callback
  // after this object is gone.
  std::uint64_t serial = ++serial_;
  std::weak_ptr<int> alive = life_;
  exchange_.GetWorld().Schedule(kFrameTime, [this, alive, serial] {
    if (!alive.expired()) Tick(serial);
  });
}

void FaxLine::Tick(std::uint64_t serial) {
  if (serial != serial_ || !leg_ || !machine_) return;
  std::int16_t samples[kBlockSamples];
  machine_->Transmit(samples, kBlockSamples);
  std::vector<std::uint8_t> frame(kBlockSamples);
  for (int i = 0; i < kBlockSamples; ++i) frame[static_cast<std::size_t>(i)] = LinearToAlaw(samples[i]);
  port_->SendData(leg_, frame);
  // The machine hangs up a little after its fax is over.
  if (machine_->Result().done && ++doneFrames_ > 25) {
    // Reached on the 26th frame sent with the fax done, about half a second, so the last signals
    // still get out.
    port_->Release(leg_);
    return;
  }
  std::weak_ptr<int> alive = life_;
  exchange_.GetWorld().Schedule(kFrameTime, [this, alive, serial] {
    if (!alive.expired()) Tick(serial);
  });
}

void FaxLine::OnDisconnect(isdn::LegId leg, const isdn::Clearing&) {
  if (leg != leg_) return;
  leg_ = 0;
  ended_ = true;
  ++serial_;
}

void FaxLine::OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) {
  if (leg != leg_ || !machine_) return;
  std::int16_t samples[isdn::Port::kMaxFrame];
  std::size_t n = std::min(frame.size(), std::size(samples));
  for (std::size_t i = 0; i < n; ++i) samples[i] = AlawToLinear(frame[i]);
  machine_->Receive(samples, static_cast<int>(n));
}

}  // namespace sim::faxmodem
