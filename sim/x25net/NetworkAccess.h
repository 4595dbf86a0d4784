#pragma once
// The packet network's access on the exchange: it answers digital calls to
// its number, runs X.75 as the far end of the caller's link, and hands the
// packets of each call's I-frames to a packet network of its own (the DCE
// of that access link, with its subscriber behind it).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/capicard/X75Link.h"
#include "sim/isdn/Exchange.h"
#include "sim/x25net/PacketNetwork.h"

namespace sim::x25net {

// One access call, kept after it ends for the report.
struct AccessSession {
  isdn::LegId leg = 0;
  std::string caller;
  bool linkUp = false;
  bool ended = false;
  std::uint64_t framesIn = 0, framesOut = 0;
  std::unique_ptr<PacketNetwork> network;
  // X.75
  x75::SendState link;
  std::uint8_t vr = 0;
  std::deque<Bytes> waiting;  // packets for the DTE beyond the link window
};

class NetworkAccess : public isdn::Terminal {
 public:
  NetworkAccess(isdn::Exchange& exchange, isdn::LineId line, Subscription subscription = {});
  ~NetworkAccess() override;
  NetworkAccess(const NetworkAccess&) = delete;
  NetworkAccess& operator=(const NetworkAccess&) = delete;

  const std::vector<std::unique_ptr<AccessSession>>& Sessions() const { return sessions_; }
  // The packet network of the newest call, or null before the first.
  PacketNetwork* Network() { return sessions_.empty() ? nullptr : sessions_.back()->network.get(); }

  void OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) override;
  void OnConnect(isdn::LegId, const isdn::ConnectIndication&) override {}
  void OnDisconnect(isdn::LegId leg, const isdn::Clearing& clearing) override;
  void OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) override;

 private:
  AccessSession* Live(isdn::LegId leg);
  void Control(AccessSession& s, std::uint8_t control);
  void Pump(AccessSession& s);

  isdn::Exchange& exchange_;
  isdn::Port* port_;
  Subscription subscription_;
  std::vector<std::unique_ptr<AccessSession>> sessions_;
};

}  // namespace sim::x25net
