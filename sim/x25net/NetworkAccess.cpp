/*
 * Answers digital calls on one ISDN line, runs an X.75 link on each and passes the contents of
 * I-frames to a PacketNetwork made for that call. Packets coming back go into the session's
 * waiting queue, which Pump empties as far as the link state and window allow; a new packet, an
 * acknowledgement and a SABM each set it going. Ended sessions stay in the list, so callbacks find
 * theirs through Live.
 */
#include "sim/x25net/NetworkAccess.h"

namespace sim::x25net {

NetworkAccess::NetworkAccess(isdn::Exchange& exchange, isdn::LineId line, Subscription subscription)
    : exchange_(exchange), port_(&exchange.Attach(line, *this)), subscription_(subscription) {}

// The port holds a reference to this object, so it is detached here; the exchange must therefore
// outlive the access.
NetworkAccess::~NetworkAccess() { exchange_.Detach(*port_); }

AccessSession* NetworkAccess::Live(isdn::LegId leg) {
  for (auto& s : sessions_)
    if (s->leg == leg && !s->ended) return s.get();
  return nullptr;
}

void NetworkAccess::OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) {
  // Digital calls only: the bearer's transfer capability is unrestricted digital information.
  bool digital = !setup.bearer.empty() && (setup.bearer[0] & 0x1F) == 0x08;
  if (!digital) return port_->Reject(leg, isdn::cause::kIncompatibleDestination);
  auto s = std::make_unique<AccessSession>();
  s->leg = leg;
  s->caller = setup.calling.number.digits;
  AccessSession* session = s.get();
  // The sink keeps a plain pointer to the session. It stays valid when sessions_ grows, because
  // the vector holds unique_ptrs and no entry is removed.
  s->network = std::make_unique<PacketNetwork>(
      [this, session](const Bytes& packet) {
        if (session->ended) return;
        session->waiting.push_back(packet);
        Pump(*session);
      },
      subscription_);
  sessions_.push_back(std::move(s));
  port_->Connect(leg);
}

void NetworkAccess::OnDisconnect(isdn::LegId leg, const isdn::Clearing&) {
  if (AccessSession* s = Live(leg)) {
    s->ended = true;
    s->linkUp = false;
    s->waiting.clear();
  }
}

void NetworkAccess::Control(AccessSession& s, std::uint8_t control) {
  const std::uint8_t frame[2] = {x75::kAddress, control};
  port_->SendData(s.leg, frame);
}

void NetworkAccess::Pump(AccessSession& s) {
  while (s.linkUp && !s.waiting.empty() && s.link.unacked < x75::kWindow) {
    Bytes frame{x75::kAddress, x75::IControl(s.link.vs, s.vr)};
    frame.insert(frame.end(), s.waiting.front().begin(), s.waiting.front().end());
    s.waiting.pop_front();
    if (!port_->SendData(s.leg, frame)) return;
    s.link.Next();
    ++s.framesOut;
  }
}

void NetworkAccess::OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) {
  AccessSession* s = Live(leg);
  if (!s || frame.size() < 2) return;
  std::uint8_t control = frame[1];
  if (x75::IsIFrame(control)) {
    if (!s->linkUp) return;
    ++s->framesIn;
    s->vr = static_cast<std::uint8_t>((s->vr + 1) & 7);
    // vr is advanced and acknowledged before the packet is handed on, so answers sent from within
    // Receive already carry the new N(R).
    Control(*s, x75::RrControl(s->vr));
    if (s->link.Acknowledge(x75::Nr(control))) Pump(*s);
    if (frame.size() > 2) s->network->Receive(frame.subspan(2));
    return;
  }
  if (x75::IsRr(control)) {
    if (s->linkUp && s->link.Acknowledge(x75::Nr(control))) Pump(*s);
    return;
  }
  switch (control) {
    case x75::kSabm:
      // Both directions start afresh, but waiting is kept: packets queued before the link came up
      // follow the UA.
      s->link = {};
      s->vr = 0;
      s->linkUp = true;
      Control(*s, x75::kUa);
      Pump(*s);
      return;
    case x75::kDisc:
      s->linkUp = false;
      Control(*s, x75::kUa);
      return;
    default:
      return;
  }
}

}  // namespace sim::x25net
