/*
 * Plays the network side of an X.25 packet layer for the calls of one access link. Receive takes a
 * packet from the DTE, finds its call by channel number and changes that call's counters and
 * queues; replies leave through Out, which builds the header, logs the packet and gives it to the
 * sink. Subscriber data is cut up by Send, waits in pending, and is numbered and sent by Pump as
 * the window allows, then stays in unacked until Acknowledge drops it. The log is more than a
 * record: Data reads it to decide whether an RR is still needed.
 */
#include "sim/x25net/PacketNetwork.h"

#include <algorithm>
#include <cstdio>

namespace sim::x25net {
namespace {

// Type octets serve both directions: 0x0B is the DTE's call request and also the incoming call
// that Offer sends. All of them are odd, since a clear lowest bit marks DATA.
constexpr std::uint8_t kCallRequest = 0x0B, kCallConnected = 0x0F, kClear = 0x13, kClearConf = 0x17,
                       kReset = 0x1B, kResetConf = 0x1F, kInterrupt = 0x23, kInterruptConf = 0x27,
                       kRestart = 0xFB, kRestartConf = 0xFF, kDiagnostic = 0xF1;

// ISO 8208 diagnostics of a reset for a DATA or flow packet.
constexpr std::uint8_t kDiagInvalidPs = 0x01, kDiagInvalidPr = 0x02, kDiagPacketTooLong = 0x27;
constexpr std::uint8_t kCauseLocalProcedureError = 0x05, kCauseAccessBarred = 0x0B,
                       kCauseReverseChargingRefused = 0x19;

}  // namespace

PacketNetwork::PacketNetwork(Sink toDte, Subscription subscription) : toDte_(std::move(toDte)), sub_(subscription) {}

std::string PacketNetwork::Name(std::span<const std::uint8_t> p) {
  if (p.size() < 3) return "SHORT";
  std::uint8_t t = p[2];
  if (!(t & 1)) return "DATA";
  // RR, RNR and REJ carry P(R) in the upper three bits, so only the lower five name them: 0x61 is
  // an RR with P(R) 3. The types below use the whole octet.
  switch (t & 0x1F) {
    case 0x01: return "RR";
    case 0x05: return "RNR";
    case 0x09: return "REJ";
    default: break;
  }
  switch (t) {
    case kCallRequest: return "CALL";
    case kCallConnected: return "CONNECTED";
    case kClear: return "CLEAR";
    case kClearConf: return "CLEAR-CONF";
    case kReset: return "RESET";
    case kResetConf: return "RESET-CONF";
    case kInterrupt: return "INTERRUPT";
    case kInterruptConf: return "INTERRUPT-CONF";
    case kRestart: return "RESTART";
    case kRestartConf: return "RESTART-CONF";
    case kDiagnostic: return "DIAGNOSTIC";
    default: return "UNKNOWN";
  }
}

// The name must be followed by the end of the entry or a space: "RESET" does not count
// "RESET-CONF", but "DATA" counts entries with ps and pr behind it.
int PacketNetwork::Count(const std::string& name, char direction) const {
  std::string key = std::string(1, direction) + " " + name;
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
    return l.compare(0, key.size(), key) == 0 && (l.size() == key.size() || l[key.size()] == ' ');
  }));
}

Call* PacketNetwork::Find(std::uint16_t lcn) {
  auto it = calls_.find(lcn);
  return it == calls_.end() ? nullptr : &it->second;
}

// The body starts with the type octet and must not be empty. Channel 0x123 with the Q bit 0x80
// gives the header octets 0x91 0x23: 0x10 for modulo 8, the Q bit and the upper four channel bits,
// then the lower eight.
void PacketNetwork::Out(std::uint16_t lcn, Bytes body, std::uint8_t gfiBits) {
  Bytes p = {static_cast<std::uint8_t>(0x10 | gfiBits | ((lcn >> 8) & 0x0F)), static_cast<std::uint8_t>(lcn)};
  p.insert(p.end(), body.begin(), body.end());
  char extra[32] = "";
  if (!(p[2] & 1)) std::snprintf(extra, sizeof(extra), " ps=%d pr=%d", (p[2] >> 1) & 7, p[2] >> 5);
  log_.push_back("> " + Name(p) + extra);
  toDte_(p);
}

void PacketNetwork::Restart(std::uint8_t cause) {
  calls_.clear();
  Out(0, {kRestart, cause, 0x00});
}

// The call stays in the map, barred from sending by the clearing flag, until the DTE's CLEAR or
// CLEAR CONFIRMATION removes it.
void PacketNetwork::Clear(std::uint16_t lcn, std::uint8_t cause, std::uint8_t diagnostic) {
  Call* c = Find(lcn);
  if (!c) return;
  c->clearing = true;
  Out(lcn, {kClear, cause, diagnostic});
}

// Data in flight or queued is dropped with the counters. What Send adds afterwards waits in
// pending until the DTE's RESET CONFIRMATION lifts the resetting flag.
void PacketNetwork::Reset(std::uint16_t lcn, std::uint8_t cause) {
  Call* c = Find(lcn);
  if (!c) return;
  c->resetting = true;
  c->vs = c->vr = c->va = 0;
  c->pending.clear();
  c->unacked.clear();
  c->partial.clear();
  Out(lcn, {kReset, cause, 0x00});
}

void PacketNetwork::Interrupt(std::uint16_t lcn, std::uint8_t data) {
  if (Find(lcn)) Out(lcn, {kInterrupt, data});
}

void PacketNetwork::Offer(std::uint16_t lcn, const Bytes& facilities) {
  Call& c = calls_[lcn];
  // Any earlier call on this channel is replaced, along with its counters and queues.
  c = Call{};
  c.lcn = lcn;
  Bytes body = {kCallRequest, 0x00, static_cast<std::uint8_t>(facilities.size())};
  body.insert(body.end(), facilities.begin(), facilities.end());
  Out(lcn, body);
}

void PacketNetwork::Send(std::uint16_t lcn, const Bytes& data, bool qualifier) {
  Call* c = Find(lcn);
  if (!c) return;
  // With a packet size of 128, 300 octets become 128 and 128 with the M bit and 44 without. The
  // second half of the condition lets empty data through once, as one empty packet.
  for (std::size_t at = 0; at < data.size() || (data.empty() && at == 0);) {
    std::size_t n = std::min<std::size_t>(c->packetSize, data.size() - at);
    Bytes seg(1, 0);
    bool more = at + n < data.size();
    seg[0] = static_cast<std::uint8_t>((more ? 0x10 : 0) | (qualifier ? 0x80 : 0));  // M and the Q bit, held here
    seg.insert(seg.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
    c->pending.push_back(seg);
    at += n;
    if (data.empty()) break;
  }
  Pump(*c);
}

void PacketNetwork::Pump(Call& c) {
  // The difference modulo 8 is the number of unacknowledged packets, also across the wrap: vs 1
  // and va 7 give 2, which fills a window of 2.
  while (!c.pending.empty() && !c.peerBusy && !c.resetting && !c.clearing &&
         (faults.ignoreWindow || static_cast<std::uint8_t>((c.vs - c.va + 8) % 8) < c.window)) {
    Bytes seg = std::move(c.pending.front());
    c.pending.pop_front();
    std::uint8_t flags = seg[0];
    // P(S) and P(R) are put in only now, so a packet sent again after a REJ carries the current
    // P(R). M already sits at its place in the type octet; Q goes to the header through Out.
    Bytes body = {static_cast<std::uint8_t>((c.vr << 5) | (flags & 0x10) | (c.vs << 1))};
    body.insert(body.end(), seg.begin() + 1, seg.end());
    // Stored before the loss fault below, so a lost packet still uses up its number and a REJ can
    // bring it back.
    c.unacked.emplace_back(c.vs, seg);
    c.vs = static_cast<std::uint8_t>((c.vs + 1) % 8);
    if (faults.loseDataPackets > 0) {
      --faults.loseDataPackets;
      log_.push_back("> DATA lost");
      continue;
    }
    Out(c.lcn, body, flags & 0x80);
  }
}

// Callers first check that pr lies between va and vs. With va 6 and pr 1, packets 6, 7 and 0 are
// dropped.
void PacketNetwork::Acknowledge(Call& c, std::uint8_t pr) {
  while (c.va != pr && !c.unacked.empty()) {
    c.unacked.pop_front();
    c.va = static_cast<std::uint8_t>((c.va + 1) % 8);
  }
  c.va = pr;
}

void PacketNetwork::ResetCall(Call& c, std::uint8_t cause, std::uint8_t diagnostic) {
  c.resetting = true;
  c.vs = c.vr = c.va = 0;
  c.unacked.clear();
  c.pending.clear();
  c.partial.clear();
  Out(c.lcn, {kReset, cause, diagnostic});
}

void PacketNetwork::CallRequest(std::uint16_t lcn, std::span<const std::uint8_t> p) {
  Call call;
  call.lcn = lcn;
  // The values for a request without these facilities: 2^7 = 128 octets and a window of 2.
  std::uint8_t sizeCode = 7, window = 2;
  bool reverse = false;
  int cug = -1;
  std::uint8_t throughput = 0;
  if (p.size() >= 4) {
    // The address length octet holds two digit counts, and digits are packed two to an octet,
    // rounded up: 7 and 5 digits take 6 octets, so the facility length is at index 10.
    std::size_t pos = 4 + ((p[3] >> 4) + (p[3] & 0x0F) + 1u) / 2;
    if (pos < p.size()) {
      std::size_t end = std::min<std::size_t>(p.size(), pos + 1 + p[pos]);
      for (++pos; pos + 1 < end;) {
        std::uint8_t code = p[pos];
        // The top two bits of a facility code give its parameter length: one, two or three octets,
        // or a length octet of its own. This lets unknown facilities be stepped over.
        std::size_t params = code < 0x40 ? 1 : code < 0x80 ? 2 : code < 0xC0 ? 3 : 1u + p[pos + 1];
        if (pos + 1 + params > end) break;
        if (code == 0x42) sizeCode = std::min(p[pos + 1], p[pos + 2]);
        if (code == 0x43) window = std::min(p[pos + 1], p[pos + 2]);
        if (code == 0x01) reverse = p[pos + 1] & 0x01;
        if (code == 0x03) cug = p[pos + 1];
        if (code == 0x02) throughput = p[pos + 1];
        pos += 1 + params;
      }
    }
  }
  if (reverse && !sub_.reverseChargingAccepted) {
    Out(lcn, {kClear, kCauseReverseChargingRefused, 0x00});
    return;
  }
  if (cug >= 0 && cug != sub_.closedUserGroup) {
    Out(lcn, {kClear, kCauseAccessBarred, 0x00});
    return;
  }
  // clamp needs subscription limits of at least 4 and 1. Code 4 stands for 16 octets, code 11 for
  // 2,048.
  sizeCode = std::clamp<std::uint8_t>(sizeCode, 4, sub_.maxPacketSizeCode);
  window = std::clamp<std::uint8_t>(window, 1, sub_.maxWindow);
  call.packetSize = static_cast<std::uint16_t>(1u << sizeCode);
  call.window = window;
  calls_[lcn] = call;
  Bytes body = {kCallConnected, 0x00};
  Bytes f = {0x42, sizeCode, sizeCode, 0x43, window, window};
  if (throughput) {
    std::uint8_t t = std::min(throughput, sub_.throughputClass);
    f.insert(f.end(), {0x02, t});
  }
  body.push_back(static_cast<std::uint8_t>(f.size()));
  body.insert(body.end(), f.begin(), f.end());
  Out(lcn, body);
}

void PacketNetwork::Data(Call& c, std::span<const std::uint8_t> p) {
  std::uint8_t ps = (p[2] >> 1) & 7, pr = p[2] >> 5;
  bool more = p[2] & 0x10;
  // P(R) may only acknowledge what was sent. With va 6 and vs 1 three packets are out: P(R) 0 lies
  // at distance 2 and passes, P(R) 2 at distance 4 resets the call.
  if (static_cast<std::uint8_t>((pr - c.va + 8) % 8) > static_cast<std::uint8_t>((c.vs - c.va + 8) % 8))
    return ResetCall(c, kCauseLocalProcedureError, kDiagInvalidPr);
  if (ps != c.vr) return ResetCall(c, kCauseLocalProcedureError, kDiagInvalidPs);
  if (p.size() - 3 > c.packetSize) return ResetCall(c, kCauseLocalProcedureError, kDiagPacketTooLong);
  Acknowledge(c, pr);
  c.vr = static_cast<std::uint8_t>((c.vr + 1) % 8);
  c.partial.insert(c.partial.end(), p.begin() + 3, p.end());
  c.received.insert(c.received.end(), p.begin() + 3, p.end());
  // Taken before the echo, so that DATA sent by Send or by Pump below is found. A closed window or
  // a busy DTE leaves none, and the RR goes out.
  std::size_t sentBefore = log_.size();
  if (!more) {
    Bytes message = std::move(c.partial);
    c.partial.clear();
    c.messages.push_back(message);
    if (sub_.echo) Send(c.lcn, message, p[0] & 0x80);
  }
  Pump(c);
  // A DATA packet sent since carries the acknowledgement; else an RR.
  bool acknowledged = false;
  for (std::size_t i = sentBefore; i < log_.size(); ++i)
    if (log_[i].compare(0, 6, "> DATA") == 0) acknowledged = true;
  if (!acknowledged) Out(c.lcn, {static_cast<std::uint8_t>((c.vr << 5) | 0x01)});
}

void PacketNetwork::Receive(std::span<const std::uint8_t> p) {
  if (p.size() < 3) return;
  std::uint16_t lcn = static_cast<std::uint16_t>(((p[0] & 0x0F) << 8) | p[1]);
  std::uint8_t t = p[2];
  char extra[32] = "";
  if (!(t & 1)) std::snprintf(extra, sizeof(extra), " ps=%d pr=%d", (t >> 1) & 7, t >> 5);
  log_.push_back("< " + Name(p) + extra);
  if (lcn == 0) {
    if (t == kRestart) {
      calls_.clear();
      restarted = true;
      Out(0, {kRestartConf});
    } else if (t == kDiagnostic) {
      ++diagnostics;
      lastDiagnostic = p.size() > 3 ? p[3] : 0;
    }
    return;
  }
  // Comes before the lookup, as a new call has no entry yet.
  if (t == kCallRequest) return CallRequest(lcn, p);
  Call* c = Find(lcn);
  if (!c) return;
  if (!(t & 1)) return Data(*c, p);
  switch (t & 0x1F) {
    case 0x01:
    case 0x05:
    case 0x09: {
      std::uint8_t pr = t >> 5;
      if (static_cast<std::uint8_t>((pr - c->va + 8) % 8) > static_cast<std::uint8_t>((c->vs - c->va + 8) % 8))
        return ResetCall(*c, kCauseLocalProcedureError, kDiagInvalidPr);
      Acknowledge(*c, pr);
      c->peerBusy = (t & 0x1F) == 0x05;
      if ((t & 0x1F) == 0x09) {
        // Everything from P(R) on goes again.
        for (auto it = c->unacked.rbegin(); it != c->unacked.rend(); ++it) c->pending.push_front(it->second);
        c->unacked.clear();
        c->vs = pr;
      }
      Pump(*c);
      return;
    }
    default:
      break;
  }
  switch (t) {
    case kCallConnected:  // the DTE accepted an offered call
      c->packetSize = 128;
      return;
    case kClear:
      Out(lcn, {kClearConf});
      calls_.erase(lcn);
      return;
    case kClearConf:
      calls_.erase(lcn);
      return;
    case kReset:
      c->vs = c->vr = c->va = 0;
      c->unacked.clear();
      c->pending.clear();
      c->partial.clear();
      Out(lcn, {kResetConf});
      return;
    case kResetConf:
      c->resetting = false;
      Pump(*c);
      return;
    case kInterrupt:
      ++interruptsFromDte;
      Out(lcn, {kInterruptConf});
      return;
    case kInterruptConf:
      return;
    default:
      return;
  }
}

}  // namespace sim::x25net
