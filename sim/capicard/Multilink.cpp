// The firmware's channel bundles (X.75 multilink and XVIN): references for the host (MANUFACTURER
// 0x90/0x91), the first frame of a channel that names the caller's bundle
// and the answering side's protocol report (MANUFACTURER_IND 0xB0), and the
// bundle's data spread over its channels' X.75 links and put back in order.
//
// On the line each multilink channel starts with the bundle frame {0xFF,
// 0xB0, B2, B3, bundle key (u32, big-endian)}; every information frame then
// carries a two-octet multilink header {0x80 | sequence bits 8-11, sequence
// bits 0-7} in front of the block. A frame that a lost channel had not got
// acknowledged goes again on another channel; the receiver drops what it
// already has.
#include <algorithm>

#include "sim/capicard/CardInternal.h"

namespace sim::capicard {

using namespace capi;

namespace {

constexpr std::uint8_t kFnRefReq = 0x90, kFnRefConf = 0x91, kFnDetected = 0xB0;
constexpr std::uint16_t kSeqMask = 0x0FFF;
constexpr std::uint16_t kRxWindow = 64;   // frames ahead of the next expected one that are taken
constexpr std::size_t kRxHeld = 32;       // in-order frames waiting for the host before the links stop
constexpr std::size_t kBundleFrame = 8;

std::uint16_t Distance(std::uint16_t from, std::uint16_t to) { return static_cast<std::uint16_t>((to - from) & kSeqMask); }

}  // namespace

std::uint32_t Controller::MlpNcci(const MlpBundle& b) const {
  return static_cast<std::uint32_t>(number_) | b.ref | 1u << 16;
}

MlpBundle* Controller::BundleOf(std::uint32_t id) {
  std::uint16_t ref = static_cast<std::uint16_t>(id & 0xFF00);
  if ((ref >> 8) < kFirstMlpRef) return nullptr;
  auto it = bundles_.find(ref);
  return it == bundles_.end() ? nullptr : &it->second;
}

std::vector<Plci*> Controller::MlpChannels(const MlpBundle& b) {
  std::vector<Plci*> out;
  for (auto& [id, p] : plcis_)
    if (p.mlpRef == b.ref && !p.mlpClosing && p.ncci && p.ncci->state == Ncci::State::kActive) out.push_back(&p);
  return out;
}

bool Controller::MlpManufacturer(const Header& h, std::span<const std::uint8_t> m) {
  if (h.length < 18 || GetU32(m, 12) != card_.config.manufacturerId || m[16] < 1 || 17u + m[16] > m.size())
    return false;
  std::uint8_t function = m[17];
  if (h.subcommand == kReq && function == kFnRefReq) {
    std::uint16_t info = 0, value = 0;
    for (int i = kFirstMlpRef; i <= 0xFF && !value; ++i) {
      std::uint8_t r = card_.nextMlpRef;
      card_.nextMlpRef = static_cast<std::uint8_t>(r == 0xFF ? kFirstMlpRef : r + 1);
      if (std::find(card_.mlpRefs.begin(), card_.mlpRefs.end(), r) == card_.mlpRefs.end()) {
        card_.mlpRefs.push_back(r);
        value = static_cast<std::uint16_t>(r << 8);
      }
    }
    if (!value) info = info::kNoPlci;
    card_.Log("MLP reference $" + Hex(value));
    Writer w(h.applId, kManufacturer, kConf, h.number);
    w.U32(GetU32(m, 8)).U32(card_.config.manufacturerId);
    std::size_t s = w.Begin();
    w.U8(kFnRefConf).U32(0).U16(info).U16(value);
    w.End(s);
    Send(w);
    return true;
  }
  if (h.subcommand == kResp && function == kFnDetected) return true;
  return false;
}

// An outgoing channel is connected: it joins the bundle of its reference
// and names it to the far end.
void Controller::MlpConnected(Plci& p) {
  std::uint16_t ref = static_cast<std::uint16_t>(p.bp.b3 & 0xFF00);
  if ((ref >> 8) < kFirstMlpRef) return;
  if (!BundleLive(ref)) bundles_[ref] = MlpBundle{};
  MlpBundle& b = bundles_[ref];
  b.ref = ref;
  b.owner = p.owner;
  b.peerKey = static_cast<std::uint32_t>(line_) << 16 | ref;
  p.mlpRef = ref;
  std::uint32_t key = b.peerKey;
  const std::uint8_t frame[kBundleFrame] = {0xFF, kFnDetected, static_cast<std::uint8_t>(p.bp.b2),
                                            static_cast<std::uint8_t>(p.bp.b3),
                                            static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
                                            static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
  port_->SendData(p.leg, frame, 0);
  card_.Log("multilink channel " + Hex(p.value) + " joins bundle $" + Hex(ref));
}

// The first frame on a channel answered as multilink: the bundle frame, or
// anything else from a far end that speaks plain X.75. True when taken.
bool Controller::MlpFirstFrame(Plci& p, std::span<const std::uint8_t> frame) {
  p.mlpDetect = false;
  std::uint16_t b2 = 0, b3 = 0, ref = 0;
  bool bundle = frame.size() == kBundleFrame && frame[0] == 0xFF && frame[1] == kFnDetected && IsBundleB3(frame[3]);
  if (bundle) {
    b2 = frame[2];
    b3 = frame[3];
    std::uint32_t key = static_cast<std::uint32_t>(frame[4]) << 24 | frame[5] << 16 | frame[6] << 8 | frame[7];
    for (auto& [r, b] : bundles_)
      if (b.peerKey == key && b.owner == p.owner && BundleLive(r)) ref = r;
    if (!ref) {
      // A new bundle takes the reference the host answered with, unless
      // that one already carries another.
      std::uint16_t offered = static_cast<std::uint16_t>(p.bp.b3 & 0xFF00);
      if ((offered >> 8) >= kFirstMlpRef && !BundleLive(offered)) ref = offered;
      for (int i = kFirstMlpRef; i <= 0xFF && !ref; ++i) {
        std::uint8_t r = static_cast<std::uint8_t>(i);
        if (std::find(card_.mlpRefs.begin(), card_.mlpRefs.end(), r) == card_.mlpRefs.end() &&
            !BundleLive(static_cast<std::uint16_t>(r << 8))) {
          card_.mlpRefs.push_back(r);
          ref = static_cast<std::uint16_t>(r << 8);
        }
      }
      if (ref) {
        bundles_[ref] = MlpBundle{};
        MlpBundle& b = bundles_[ref];
        b.ref = ref;
        b.owner = p.owner;
        b.peerKey = key;
      }
    }
    p.mlpRef = ref;
  } else {
    p.bp.b3 = 0;
  }
  card_.Log("channel " + Hex(p.value) + " protocol B3 " + std::to_string(b3) + " bundle $" + Hex(ref));
  Writer w(p.owner, kManufacturer, kInd, card_.NextNumber());
  w.U32(static_cast<std::uint32_t>(number_)).U32(card_.config.manufacturerId);
  std::size_t s = w.Begin();
  w.U8(kFnDetected).U32(p.value).U16(b2).U16(b3).U16(ref);
  w.End(s);
  Send(w);
  return bundle;
}

void Controller::MlpAcked(Plci& p, int count) {
  MlpBundle* b = BundleOf(p.mlpRef);
  for (; count > 0 && !p.mlpSent.empty(); --count) {
    if (b) b->unacked.erase(p.mlpSent.front());
    p.mlpSent.pop_front();
  }
}

// The channel's B3 connection ends: what it had not got acknowledged goes
// on the bundle's other channels; the host's blocks among it are confirmed.
MlpBundle* Controller::MlpChannelLost(Plci& p) {
  MlpTake(p, true);
  MlpBundle* b = BundleOf(p.mlpRef);
  p.mlpRef = 0;
  std::deque<std::uint16_t> again = std::move(p.mlpSent);
  p.mlpSent.clear();
  if (!b) return nullptr;
  Ncci& n = *p.ncci;
  std::vector<TxBlock> waiting(n.inFlight.begin(), n.inFlight.end());
  waiting.insert(waiting.end(), n.queue.begin(), n.queue.end());
  n.inFlight.clear();
  n.queue.clear();
  for (TxBlock& t : waiting) {
    if (!t.mlp) continue;
    if (std::find(again.begin(), again.end(), t.seq) == again.end()) again.push_back(t.seq);
    if (t.confirm) {
      --b->hostQueued;
      Writer w(b->owner, kDataB3, kConf, t.number);
      w.U32(MlpNcci(*b)).U16(t.handle).U16(info::kOk);
      Send(w);
    }
  }
  card_.Log("multilink channel " + Hex(p.value) + " lost, " + std::to_string(again.size()) + " frames again");
  if (!BundleLive(b->ref)) {
    // The bundle's last channel: what it received in order still goes to
    // the host ahead of the end of its B3 connection.
    if (!b->rx.empty() || !b->outstanding.empty()) return b;
    bundles_.erase(b->ref);
    return nullptr;
  }
  std::sort(again.begin(), again.end(),
            [&](std::uint16_t x, std::uint16_t y) { return Distance(b->rxNext, x) < Distance(b->rxNext, y); });
  for (std::uint16_t seq : again) {
    auto it = b->unacked.find(seq);
    if (it == b->unacked.end()) continue;
    TxBlock t;
    t.data = it->second;
    t.mlp = true;
    t.confirm = false;
    t.seq = seq;
    MlpSend(*b, std::move(t));
  }
  return nullptr;
}

// The host ends a channel of a bundle: its link is released once the far
// end has acknowledged what it sent (or after the link's T1 at the most),
// so that clearing the call cannot cut off frames still on the way.
void Controller::MlpCloseChannel(Plci& p, int waited) {
  p.mlpClosing = true;
  constexpr emu::Ticks kPoll = 10 * emu::kMillisecond;
  Ncci& n = *p.ncci;
  bool drained = n.link.unacked == 0 && n.queue.empty() && n.inFlight.empty();
  if (drained || waited * kPoll >= 1 * emu::kSecond) return DropNcci(p, 0, true);
  std::uint8_t plciId = p.id;
  std::uint32_t ncciId = n.id;
  card_.After(kPoll, [this, plciId, ncciId, waited] {
    auto it = plcis_.find(plciId);
    if (it == plcis_.end() || !it->second.ncci || it->second.ncci->id != ncciId) return;
    MlpCloseChannel(it->second, waited + 1);
  });
}

bool Controller::BundleLive(std::uint16_t ref) const {
  return std::any_of(plcis_.begin(), plcis_.end(), [&](const auto& e) { return e.second.mlpRef == ref; });
}

// The network ends a channel whose bundle still holds data for the host:
// the data goes now, ahead of the end of the B3 connection.
void Controller::MlpFlushClosing(Plci& p) {
  for (auto it = bundles_.begin(); it != bundles_.end(); ++it) {
    MlpBundle& b = it->second;
    if (!b.closing || b.closingPlci != p.id) continue;
    for (; !b.rx.empty(); b.rx.pop_front()) {
      Writer w(b.owner, kDataB3, kInd, card_.NextNumber());
      w.U32(MlpNcci(b)).U32(0).U16(static_cast<std::uint16_t>(b.rx.front().size())).U16(b.nextHandle++).U16(0);
      Send(w, b.rx.front());
    }
    card_.Emit(std::move(*b.closing));
    bundles_.erase(it);
    return;
  }
}

// To the channel with the least waiting; a bundle without a channel keeps
// the frame until one comes.
void Controller::MlpSend(MlpBundle& b, TxBlock block) {
  std::vector<Plci*> channels = MlpChannels(b);
  if (channels.empty()) return;
  auto load = [](Plci* p) { return p->ncci->queue.size() + p->ncci->inFlight.size() + p->ncci->link.unacked; };
  Plci* best = *std::min_element(channels.begin(), channels.end(), [&](Plci* x, Plci* y) { return load(x) < load(y); });
  best->ncci->queue.push_back(std::move(block));
  Pump(*best);
}

void Controller::MlpDataReq(const Header& h, MlpBundle& b, std::uint16_t handle, std::span<const std::uint8_t> data) {
  std::uint16_t seq = b.txSeq;
  b.txSeq = static_cast<std::uint16_t>((b.txSeq + 1) & kSeqMask);
  TxBlock t;
  t.data.reserve(2 + data.size());
  t.data.push_back(static_cast<std::uint8_t>(0x80 | seq >> 8));
  t.data.push_back(static_cast<std::uint8_t>(seq));
  t.data.insert(t.data.end(), data.begin(), data.end());
  t.handle = handle;
  t.number = h.number;
  t.mlp = true;
  t.seq = seq;
  b.unacked[seq] = t.data;
  ++b.hostQueued;
  MlpSend(b, std::move(t));
}

// A multilink channel's received frames go into the bundle's order.
void Controller::MlpDeliver(Plci& p) { MlpTake(p, false); }

// all: the channel ends, every frame it received counts.
void Controller::MlpTake(Plci& p, bool all) {
  MlpBundle* b = BundleOf(p.mlpRef);
  if (!b || !p.ncci) return;
  Ncci& n = *p.ncci;
  while (!n.rx.empty() && (all || b->rx.size() < kRxHeld)) {
    const std::vector<std::uint8_t>& f = n.rx.front();
    if (f.size() >= 2 && (f[0] & 0xF0) == 0x80) {
      std::uint16_t seq = static_cast<std::uint16_t>((f[0] & 0x0F) << 8 | f[1]);
      std::uint16_t ahead = Distance(b->rxNext, seq);
      if (ahead >= kRxWindow && ahead < kSeqMask / 2) break;  // too far ahead: the link waits
      if (ahead < kRxWindow && !b->reorder.count(seq)) b->reorder.emplace(seq, std::vector<std::uint8_t>(f.begin() + 2, f.end()));
    }
    n.rx.pop_front();
    n.rxOffset = 0;
    n.vr = static_cast<std::uint8_t>((n.vr + 1) & 7);
    if (!all) Control(p, x75::RrControl(n.vr));
  }
  for (auto it = b->reorder.find(b->rxNext); it != b->reorder.end(); it = b->reorder.find(b->rxNext)) {
    b->rx.push_back(std::move(it->second));
    b->reorder.erase(it);
    b->rxNext = static_cast<std::uint16_t>((b->rxNext + 1) & kSeqMask);
  }
  MlpPull(*b);
}

void Controller::MlpPull(MlpBundle& b) {
  const Card::Impl::App* app = card_.FindApp(b.owner);
  if (!app) return;
  while (!b.rx.empty() && b.outstanding.size() < app->window) {
    std::vector<std::uint8_t> f = std::move(b.rx.front());
    b.rx.pop_front();
    std::uint16_t handle = b.nextHandle++;
    Writer w(b.owner, kDataB3, kInd, card_.NextNumber());
    w.U32(MlpNcci(b)).U32(0).U16(static_cast<std::uint16_t>(f.size())).U16(handle).U16(0);
    Send(w, f);
    b.outstanding.push_back(handle);
  }
  if (b.closing && b.rx.empty() && b.outstanding.empty()) {
    card_.Emit(std::move(*b.closing));
    b.closing.reset();
  }
}

void Controller::MlpDataResp(MlpBundle& b, std::uint16_t handle) {
  auto it = std::find(b.outstanding.begin(), b.outstanding.end(), handle);
  if (it == b.outstanding.end()) return;
  b.outstanding.erase(it);
  MlpPull(b);
  for (Plci* p : MlpChannels(b)) MlpDeliver(*p);
}

}  // namespace sim::capicard
