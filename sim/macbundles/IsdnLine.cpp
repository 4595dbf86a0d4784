/*
 * Acts as the driver between an emulated CAPI card and the state of the Mac's ISDN bundle. The
 * constructor registers with the card and listens for calls; from then on FromCard drives
 * everything, answering each indication, sending received data back and booking states and byte
 * counts in controller 1 of the bundle. Messages to the card and from it are also written as trace
 * lines, which a program reads through the bundle's entry point. Bundle state is touched only
 * under the bundle's lock.
 */
#include "sim/macbundles/IsdnLine.h"

#include <map>
#include <string>

#include "sim/capicard/CapiCodec.h"
#include "sim/capicard/Card.h"
#include "sim/macbundles/MacBundles.h"

namespace sim::macbundles {

namespace {

using namespace capicard::capi;
constexpr std::uint16_t kApplId = 1;

// Writes at most the given number of bytes, so a trace line shows just the start of a long block:
// 01 AB becomes "01 AB".
std::string Hex(std::span<const std::uint8_t> bytes, std::size_t most) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
    if (i) s += ' ';
    s += d[bytes[i] >> 4];
    s += d[bytes[i] & 15];
  }
  return s;
}

std::string Name(std::uint8_t command, std::uint8_t sub) {
  const char* c = command == kConnect ? "CONNECT" : command == kConnectActive ? "CONNECT_ACTIVE"
                  : command == kDisconnect ? "DISCONNECT" : command == kListen ? "LISTEN"
                  : command == kInfo ? "INFO" : command == kConnectB3 ? "CONNECT_B3"
                  : command == kConnectB3Active ? "CONNECT_B3_ACTIVE" : command == kDisconnectB3 ? "DISCONNECT_B3"
                  : command == kDataB3 ? "DATA_B3" : "MESSAGE";
  const char* s = sub == kReq ? "_REQ" : sub == kConf ? "_CONF" : sub == kInd ? "_IND" : "_RESP";
  return std::string(c) + s;
}

class Line : public IsdnBundleLine {
 public:
  Line(emu::Machine& mac, isdn::Exchange& exchange, isdn::LineId line)
      : mac_(mac), bundle_(IsdnBundle(mac)), card_(exchange, {line}) {
    // Copies the message and queues it as a world event instead of handling it inside the card's
    // call, so FromCard can put messages to the card without re-entering it.
    card_.SetHostSink([this](std::span<const std::uint8_t> m) {
      std::vector<std::uint8_t> copy(m.begin(), m.end());
      mac_.GetWorld().Schedule(0, [this, copy = std::move(copy)] { FromCard(copy); });
    });
    capicard::AppParams params;
    params.maxBDataBlocks = 7;
    params.maxBDataLen = 2048;
    card_.Register(kApplId, params);
    // CAPI reports incoming calls only to an application that listens, so without this LISTEN_REQ
    // on controller 1 no call would ever reach FromCard.
    Put(Writer(kApplId, kListen, kReq, ++number_).U32(1).U32(0x3FF).U32(0x1FFF03FF).U32(0).Empty().Empty().Finish());
  }
  ~Line() override { card_.SetHostSink(nullptr); }
  int ActiveCalls() const override { return static_cast<int>(plcis_.size()); }
  std::uint64_t BytesReceived() const override { return received_; }
  std::uint64_t BytesSent() const override { return sent_; }

 private:
  void Put(const std::vector<std::uint8_t>& m) {
    Header h;
    // Data blocks are left out here because FromCard traces them itself, with their length and
    // first bytes.
    if (ParseHeader(m, h) && h.command != kDataB3) Trace("CAPI", "", Name(h.command, h.subcommand) + " id $" + IdText(m));
    card_.PutMessage(m);
  }
  static std::string IdText(std::span<const std::uint8_t> m) {
    char b[16];
    // The id (controller, PLCI or NCCI) follows the 8-byte CAPI header; a message too short to
    // hold one shows as 00000000.
    std::snprintf(b, sizeof b, "%08X", m.size() >= 12 ? GetU32(m, 8) : 0u);
    return b;
  }
  // Does nothing while the trace is off, so lines from that time are not delivered later.
  void Trace(const char* tag, const char* mark, const std::string& text) {
    std::lock_guard l(bundle_.Mutex());
    if (!bundle_.TraceOn()) return;
    traceLines_.push_back(TraceLine(static_cast<std::int64_t>(mac_.GetWorld().Now()), 1, tag, mark, false, text));
    Flush();
  }
  // With the bundle's lock held.
  void Flush() {
    // The Locked variant is needed because Trace already holds the mutex, and taking it a second
    // time would deadlock.
    for (const std::string& t : traceLines_) bundle_.PushTraceLineLocked(0, t);
    traceLines_.clear();
  }
  // The channel entry of a call: the first free one.
  int ChannelOf(std::uint32_t plci) {
    // An NCCI carries its PLCI in the low 16 bits, so call and data messages find the same entry:
    // 0x00010101 and 0x0101 both look up 0x0101.
    auto it = plcis_.find(plci & 0xFFFF);
    if (it != plcis_.end()) return it->second;
    for (int i = 0; i < 8; ++i) {
      bool used = false;
      for (auto& [p, c] : plcis_) used = used || c == i;
      if (!used) return plcis_[plci & 0xFFFF] = i;
    }
    return 7;
  }
  void SetState(std::uint32_t plci, std::uint8_t state) {
    int c = ChannelOf(plci);
    std::lock_guard l(bundle_.Mutex());
    if (!bundle_.Spec().controllers.empty()) bundle_.Spec().controllers[0].channels[static_cast<std::size_t>(c)].state = state;
  }
  void Count(std::uint32_t plci, std::uint32_t tx, std::uint32_t rx) {
    int c = ChannelOf(plci);
    std::lock_guard l(bundle_.Mutex());
    if (bundle_.Spec().controllers.empty()) return;
    SerialChannel& ch = bundle_.Spec().controllers[0].channels[static_cast<std::size_t>(c)];
    ch.tx += tx;
    ch.rx += rx;
  }

  void FromCard(const std::vector<std::uint8_t>& m) {
    Header h;
    if (!ParseHeader(m, h)) return;
    std::uint32_t id = m.size() >= 12 ? GetU32(m, 8) : 0;
    if (h.command == kDataB3 && h.subcommand == kInd) {
      std::uint16_t length = GetU16(m, 16), handle = GetU16(m, 18);
      // The data follows the message proper, whose size is the header's length field. Both this
      // offset and the stated data length are cut to what really arrived, so a wrong length cannot
      // read past the buffer.
      std::span<const std::uint8_t> data(m.data() + std::min<std::size_t>(h.length, m.size()),
                                         m.size() - std::min<std::size_t>(h.length, m.size()));
      data = data.first(std::min<std::size_t>(length, data.size()));
      received_ += data.size();
      Count(id, 0, static_cast<std::uint32_t>(data.size()));
      Trace("DATA", "", "DATA_B3_IND id $" + IdText(m) + " len " + std::to_string(data.size()) + ": " + Hex(data, 16));
      // Gives the block back to the card under its own handle. CAPI lets only a limited number of
      // blocks wait for this, here the 7 registered above.
      card_.PutMessage(Writer(kApplId, kDataB3, kResp, h.number).U32(id).U16(handle).Finish());
      // The driver's echo: the same bytes back.
      Writer w(kApplId, kDataB3, kReq, ++number_);
      w.U32(id).U32(0).U16(static_cast<std::uint16_t>(data.size())).U16(++handle_).U16(0);
      std::vector<std::uint8_t> req = w.Finish(data);
      Trace("DATA", "", "DATA_B3_REQ id $" + IdText(req) + " len " + std::to_string(data.size()) + ": " + Hex(data, 16));
      card_.PutMessage(req);
      // The bytes count as sent only when the confirmation with this handle arrives. That
      // confirmation passes through the event queue, so the entry is in place before it is looked
      // up.
      pendingLength_[handle_] = static_cast<std::uint32_t>(data.size());
      return;
    }
    std::string mark = "";
    std::size_t infoAt = h.command == kDataB3 ? 14 : 12;  // DATA_B3_CONF has its handle first
    // Marks a confirmation whose info word is not zero, which in CAPI means an error or a warning.
    if (h.subcommand == kConf && m.size() >= infoAt + 2 && GetU16(m, infoAt) != 0) mark = "**";
    std::string what = Name(h.command, h.subcommand) + " id $" + IdText(m);
    if (h.command == kConnect && h.subcommand == kInd) {
      Reader r(m, 12);
      r.U16();  // CIP
      auto called = r.Struct();
      auto calling = r.Struct();
      // Skips the number's leading type and presentation bytes, two for the calling and one for
      // the called party: 00 80 34 37 31 31 gives "4711".
      auto digits = [](std::span<const std::uint8_t> number, std::size_t skip) {
        std::string d;
        for (std::size_t i = skip; i < number.size(); ++i) d += static_cast<char>(number[i]);
        return d;
      };
      if (r.Ok()) what += " calling " + digits(calling, 2) + " called " + digits(called, 1);
    }
    Trace("CAPI", mark.c_str(), what);
    if (h.subcommand == kConf) {
      if (h.command == kDataB3 && m.size() >= 14) {
        std::uint16_t handle = GetU16(m, 12);
        auto it = pendingLength_.find(handle);
        if (it != pendingLength_.end()) {
          sent_ += it->second;
          Count(id, it->second, 0);
          pendingLength_.erase(it);
        }
      }
      return;
    }
    if (h.subcommand != kInd) return;
    switch (h.command) {
      case kConnect:
        SetState(id, 2);
        // Reject value 0 accepts the call, and the empty structures leave the B channel protocols
        // at the CAPI defaults.
        Put(Writer(kApplId, kConnect, kResp, h.number).U32(id).U16(0).Empty().Empty().Empty().Empty().Empty().Finish());
        break;
      case kConnectActive:
        SetState(id, 4);
        Put(Writer(kApplId, kConnectActive, kResp, h.number).U32(id).Finish());
        break;
      case kConnectB3: Put(Writer(kApplId, kConnectB3, kResp, h.number).U32(id).U16(0).Empty().Finish()); break;
      case kConnectB3Active: Put(Writer(kApplId, kConnectB3Active, kResp, h.number).U32(id).Finish()); break;
      case kDisconnectB3: Put(Writer(kApplId, kDisconnectB3, kResp, h.number).U32(id).Finish()); break;
      case kDisconnect:
        // The state is set while the PLCI still has its entry; after the erase, ChannelOf would
        // enter the call again and ActiveCalls would keep counting it.
        SetState(id, 0);
        plcis_.erase(id & 0xFFFF);
        Put(Writer(kApplId, kDisconnect, kResp, h.number).U32(id).Finish());
        break;
      case kInfo: Put(Writer(kApplId, kInfo, kResp, h.number).U32(id).Finish()); break;
      default: break;
    }
  }

  emu::Machine& mac_;
  CapiBundleState& bundle_;
  capicard::Card card_;
  std::uint16_t number_ = 0;
  std::uint16_t handle_ = 0;
  std::map<std::uint32_t, int> plcis_;  // PLCI (low 16 bits of the id) -> channel entry
  // Data handle to byte count, for the echoed blocks the card has not confirmed yet.
  std::map<std::uint16_t, std::uint32_t> pendingLength_;
  std::vector<std::string> traceLines_;
  std::uint64_t received_ = 0, sent_ = 0;
};

}  // namespace

std::unique_ptr<IsdnBundleLine> AttachIsdnBundleLine(emu::Machine& mac, isdn::Exchange& exchange, isdn::LineId line) {
  emu::ContextScope scope(&mac, nullptr);
  return std::make_unique<Line>(mac, exchange, line);
}

}  // namespace sim::macbundles
