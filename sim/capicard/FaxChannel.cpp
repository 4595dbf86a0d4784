// The fax modem channel of a call with B1 protocol 4: the host's DATA_B3
// data goes to the card's class 1 fax modem, whose answers come back as
// DATA_B3_IND; its audio crosses the B channel as 8,000 A-law samples a
// second, one frame of 20 ms at a time. A DATA_B3_REQ is confirmed once
// the modem has taken its bytes (it holds the host back while its
// transmit buffer is full).
#include <deque>

#include "sim/capicard/CardInternal.h"
#include "sim/faxmodem/FaxModem.h"

namespace sim::capicard {

using namespace capi;

struct FaxChannel {
  std::unique_ptr<faxmodem::FaxModem> modem;
  struct Pending {
    std::uint64_t mark;
    std::uint16_t handle, number, appl;
  };
  std::deque<Pending> confs;
  std::uint64_t fed = 0;
};

namespace {
constexpr emu::Ticks kFrameTime = 20 * emu::kMillisecond;
}

void Controller::StartFax(Plci& p) {
  auto channel = std::make_shared<FaxChannel>();
  std::uint8_t id = p.id;
  channel->modem = std::make_unique<faxmodem::FaxModem>([this, id](std::span<const std::uint8_t> data) {
    auto it = plcis_.find(id);
    if (it == plcis_.end() || !it->second.ncci) return;
    it->second.ncci->rx.emplace_back(data.begin(), data.end());
    Deliver(it->second);
  });
  p.fax = channel;
  card_.Log("fax modem channel for PLCI " + Hex(p.value));
  if (p.outgoing) channel->modem->Dial();
  else channel->modem->Answer();
  std::weak_ptr<FaxChannel> weak = channel;
  card_.After(kFrameTime, [this, id, weak] { FaxTick(id, weak); });
}

bool Controller::FaxData(Plci& p, const Header& h, std::uint16_t handle, std::span<const std::uint8_t> data) {
  FaxChannel& f = *p.fax;
  const Card::Impl::App* app = card_.FindApp(h.applId);
  if (app && f.confs.size() >= app->window) return false;
  f.modem->FromHost(data);
  f.fed += data.size();
  f.confs.push_back({f.fed, handle, h.number, h.applId});
  return true;
}

void Controller::FaxAudio(Plci& p, std::span<const std::uint8_t> frame) {
  std::int16_t samples[isdn::Port::kMaxFrame];
  std::size_t n = std::min(frame.size(), std::size(samples));
  for (std::size_t i = 0; i < n; ++i) samples[i] = faxmodem::AlawToLinear(frame[i]);
  p.fax->modem->Receive(samples, static_cast<int>(n));
}

void Controller::FaxTick(std::uint8_t id, std::weak_ptr<FaxChannel> weak) {
  std::shared_ptr<FaxChannel> channel = weak.lock();
  auto it = plcis_.find(id);
  if (!channel || it == plcis_.end() || it->second.fax != channel || !it->second.ncci) return;
  Plci& p = it->second;
  std::int16_t samples[faxmodem::kBlockSamples];
  channel->modem->Transmit(samples, faxmodem::kBlockSamples);
  std::vector<std::uint8_t> frame(faxmodem::kBlockSamples);
  for (int i = 0; i < faxmodem::kBlockSamples; ++i) frame[static_cast<std::size_t>(i)] = faxmodem::LinearToAlaw(samples[i]);
  if (p.leg) port_->SendData(p.leg, frame);
  while (!channel->confs.empty() && channel->modem->Taken() >= channel->confs.front().mark) {
    FaxChannel::Pending c = channel->confs.front();
    channel->confs.pop_front();
    Writer w(c.appl, kDataB3, kConf, c.number);
    w.U32(p.ncci->id).U16(c.handle).U16(info::kOk);
    Send(w);
  }
  card_.After(kFrameTime, [this, id, weak] { FaxTick(id, weak); });
}

}  // namespace sim::capicard
