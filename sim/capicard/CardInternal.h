#pragma once
// Internals of the card's CAPI controller, shared by Card.cpp and Controller.cpp.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/capicard/Card.h"
#include "sim/capicard/CapiCodec.h"
#include "sim/capicard/X75Link.h"

namespace sim::capicard {

std::string Hex(std::uint32_t v, int width = 4);
std::string MessageName(std::uint8_t command, std::uint8_t sub);
// The confirmation that refuses a request, in the layout of its command;
// none for responses and for MANUFACTURER_REQ, which has no standard one.
std::optional<std::vector<std::uint8_t>> Refusal(const capi::Header& h, std::span<const std::uint8_t> msg,
                                                 std::uint16_t infoValue);

// B1 protocol 4: the call's B channel goes to the card's fax modem.
inline constexpr std::uint16_t kB1FaxModem = 4;

// The maker's 1- and 2-channel XVIN (B2 0x81, 0x82): on this firmware one
// B channel with the X.75 link.
inline constexpr std::uint16_t kB2Xvin1 = 0x81;
inline constexpr std::uint16_t kB2Xvin2 = 0x82;
// X.75 multilink (B3 0x85 | reference << 8) and the maker's XVIN bundles
// (B3 0x82 | reference << 8, on B2 0x81/0x82): channels of one line bundled
// under a reference, which the host uses in place of a PLCI (bits 8-15).
// References come from the top of the PLCI space, which ordinary calls
// never take. Both run the same multilink framing on X.75 links.
inline constexpr std::uint16_t kB3Mlp = 0x85;
inline constexpr std::uint16_t kB3Xvin = 0x82;
inline bool IsBundleB3(std::uint16_t b3) { return (b3 & 0xFF) == kB3Mlp || (b3 & 0xFF) == kB3Xvin; }
inline constexpr std::uint8_t kFirstMlpRef = 0xC0;
struct BProtocol {
  std::uint16_t b1 = 0, b2 = 0, b3 = 0;
  bool Link() const { return b2 == 0 || b2 == kB2Xvin1 || b2 == kB2Xvin2; }
};

class Controller;

struct Card::Impl {
  struct App {
    AppParams params;
    std::uint16_t window = 7;
    std::uint16_t maxLen = 2048;
  };

  Impl(isdn::Exchange& ex, CardConfig cfg) : exchange(ex), world(ex.GetWorld()), config(cfg) {}

  isdn::Exchange& exchange;
  emu::World& world;
  CardConfig config;
  HostSink sink;
  ManufacturerHandler manufacturer;
  std::map<std::uint16_t, App> apps;
  std::vector<std::unique_ptr<Controller>> controllers;
  std::deque<std::string> log;
  std::uint64_t generation = 0;
  std::shared_ptr<int> life = std::make_shared<int>(0);
  std::uint16_t nextNumber = 1;
  std::uint64_t nextTag = 1;
  std::uint64_t lostFrames = 0;
  bool silent = false;
  std::uint8_t nextMlpRef = kFirstMlpRef;
  std::vector<std::uint8_t> mlpRefs;  // given to the host
  int dropConfirmations = 0;
  std::uint8_t dropCommand = 0;
  int garbage = 0;
  unsigned garbageSeq = 0;

  void Log(std::string line);

  const App* FindApp(std::uint16_t id) const {
    auto it = apps.find(id);
    return it == apps.end() ? nullptr : &it->second;
  }

  std::uint16_t NextNumber() { return nextNumber++; }

  // Runs fn after the delay unless the card went away or restarted meanwhile.
  void After(emu::Ticks delay, std::function<void()> fn) {
    std::weak_ptr<int> alive = life;
    std::uint64_t gen = generation;
    world.Schedule(delay, [this, alive, gen, fn = std::move(fn)] {
      if (!alive.expired() && gen == generation) fn();
    });
  }

  std::vector<std::uint8_t> Garbage(const std::vector<std::uint8_t>& original);

  void Emit(std::vector<std::uint8_t> msg);
};

// The state of one call (PLCI) and its B3 connection (NCCI).
struct TxBlock {
  std::vector<std::uint8_t> data;
  std::uint16_t handle = 0;
  std::uint16_t number = 0;
  std::uint64_t tag = 0;
  bool mlp = false;       // a frame of a bundle: its confirmation names the bundle
  bool confirm = true;    // false for a frame sent again on another channel
  std::uint16_t seq = 0;  // multilink sequence number
};
struct Ncci {
  enum class State { kConnecting, kIncoming, kActive };
  std::uint32_t id = 0;
  State state = State::kConnecting;
  int tries = 0;
  std::uint64_t timerSerial = 0;
  std::deque<TxBlock> queue;     // waiting for the link window
  std::vector<TxBlock> inFlight;  // on the B channel
  x75::SendState link;  // X.75: V(S) and the frames not acknowledged
  std::uint8_t vr = 0;  // X.75: frames received and taken by the application
  std::deque<std::vector<std::uint8_t>> rx;
  std::size_t rxOffset = 0;
  std::vector<std::uint16_t> outstanding;  // DATA_B3_IND handles awaiting DATA_B3_RESP
  std::uint16_t nextHandle = 0;
};
// A call's fax modem channel (B1 4): the class 1 modem between the host's
// DATA_B3 data and the B channel's A-law audio.
struct FaxChannel;
struct Offer {
  std::uint16_t appl = 0;
  bool answered = false;
};
struct Plci {
  enum class State { kOutgoing, kOffered, kAnswering, kActive, kReleasing, kDisconnected };
  std::uint8_t id = 0;
  std::uint32_t value = 0;
  State state = State::kOutgoing;
  std::uint16_t owner = 0;
  isdn::LegId leg = 0;  // 0 once the network side has ended
  BProtocol bp;
  std::vector<Offer> offers;
  std::uint8_t rejectCause = 0;
  bool alerted = false;
  std::uint16_t nextNcci = 1;
  std::optional<Ncci> ncci;
  bool outgoing = false;
  std::shared_ptr<FaxChannel> fax;
  std::uint16_t mlpRef = 0;          // the bundle of this channel (reference << 8)
  bool mlpDetect = false;            // answered as multilink: the first frame tells the protocol
  bool mlpClosing = false;           // the host ends the channel: no new frames, the sent ones drain
  std::deque<std::uint16_t> mlpSent;  // sequence numbers sent and not acknowledged, oldest first
};

// A multilink bundle: the host's one B3 connection over its channels.
struct MlpBundle {
  std::uint16_t ref = 0;
  std::uint16_t owner = 0;
  std::uint32_t peerKey = 0;  // the far end's bundle, from the channels' first frame
  std::uint16_t txSeq = 0;
  std::map<std::uint16_t, std::vector<std::uint8_t>> unacked;  // by sequence number, header included
  std::uint16_t rxNext = 0;
  std::map<std::uint16_t, std::vector<std::uint8_t>> reorder;
  std::deque<std::vector<std::uint8_t>> rx;  // in order, for the host
  std::vector<std::uint16_t> outstanding;
  std::uint16_t nextHandle = 0;
  int hostQueued = 0;  // DATA_B3_REQ not yet confirmed
  // The last channel's DISCONNECT_B3_IND, held until the host has taken rx.
  std::optional<std::vector<std::uint8_t>> closing;
  std::uint8_t closingPlci = 0;
};

// One controller: the card's CAPI state for the calls of one line.
class Controller final : public isdn::Terminal {
 public:
  Controller(Card::Impl& card, int number, isdn::LineId line)
      : card_(card), number_(number), line_(line), port_(&card.exchange.Attach(line, *this)) {}
  ~Controller() override { card_.exchange.Detach(*port_); }

  isdn::LineId Line() const { return line_; }
  isdn::Port& LinePort() { return *port_; }
  int ActivePlcis() const { return static_cast<int>(plcis_.size()); }

  void Handle(const capi::Header& h, std::span<const std::uint8_t> bytes);
  void ReleaseApp(std::uint16_t appl);
  void Reset();

  // isdn::Terminal
  void OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) override;
  void OnProceeding(isdn::LegId leg, int channel) override;
  void OnAlerting(isdn::LegId leg) override;
  void OnConnect(isdn::LegId leg, const isdn::ConnectIndication& connect) override;
  void OnDisconnect(isdn::LegId leg, const isdn::Clearing& clearing) override;
  void OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) override;
  void OnDataSent(isdn::LegId leg, std::uint64_t tag) override;
  void OnCharge(isdn::LegId leg, std::uint32_t units) override;
  void OnLineState(bool up) override { card_.Log(std::string("line ") + (up ? "up" : "down")); }

 private:
  // ---- helpers ----
  void Send(capi::Writer& w, std::span<const std::uint8_t> data = {}) { card_.Emit(w.Finish(data)); }
  void Conf(const capi::Header& h, std::uint32_t id, std::uint16_t infoValue) {
    capi::Writer w(h.applId, h.command, capi::kConf, h.number);
    w.U32(id).U16(infoValue);
    Send(w);
  }
  void Refuse(const capi::Header& h, std::span<const std::uint8_t> msg, std::uint16_t infoValue);

  Plci* Allocate();
  Plci* FindPlci(std::uint32_t id) {
    auto it = plcis_.find(static_cast<std::uint8_t>(id >> 8));
    if (it == plcis_.end() || it->second.value != (id & 0xFFFF)) return nullptr;
    return &it->second;
  }
  Plci* ByLeg(isdn::LegId leg) {
    auto it = legs_.find(leg);
    return it == legs_.end() ? nullptr : &plcis_.at(it->second);
  }
  Plci* ByNcci(std::uint32_t ncci, std::uint16_t appl) {
    Plci* p = FindPlci(ncci & 0xFFFF);
    if (!p || p->owner != appl || !p->ncci || p->ncci->id != ncci) return nullptr;
    return p;
  }
  void ErasePlci(Plci& p) {
    if (p.leg) legs_.erase(p.leg);
    plcis_.erase(p.id);
  }
  std::uint16_t CheckBProtocol(const BProtocol& bp) const;
  bool Listens(std::uint16_t appl, std::uint16_t cip) const;
  void InfoInd(const Plci& p, std::uint32_t maskBit, std::uint16_t number, std::span<const std::uint8_t> element);
  void DisconnectInd(std::uint16_t appl, const Plci& p, std::uint16_t reason);
  void Decide(Plci& p);
  Ncci& NewNcci(Plci& p, Ncci::State state);
  void DropNcci(Plci& p, std::uint16_t reason, bool inBand);
  void Control(Plci& p, std::uint8_t ctrl);
  void StartLink(Plci& p);
  void Pump(Plci& p);
  void Deliver(Plci& p);
  void B3Active(Plci& p);
  void Acknowledge(Plci& p, std::uint8_t nr, bool* ok);

  // ---- multilink (Multilink.cpp) ----
  std::uint32_t MlpNcci(const MlpBundle& b) const;
  MlpBundle* BundleOf(std::uint32_t id);
  bool MlpManufacturer(const capi::Header& h, std::span<const std::uint8_t> m);
  void MlpConnected(Plci& p);
  bool MlpFirstFrame(Plci& p, std::span<const std::uint8_t> frame);
  void MlpAcked(Plci& p, int count);
  MlpBundle* MlpChannelLost(Plci& p);
  void MlpCloseChannel(Plci& p, int waited);
  bool BundleLive(std::uint16_t ref) const;
  void MlpFlushClosing(Plci& p);
  void MlpDeliver(Plci& p);
  void MlpTake(Plci& p, bool all);
  void MlpPull(MlpBundle& b);
  void MlpSend(MlpBundle& b, TxBlock block);
  void MlpDataReq(const capi::Header& h, MlpBundle& b, std::uint16_t handle, std::span<const std::uint8_t> data);
  void MlpDataResp(MlpBundle& b, std::uint16_t handle);
  std::vector<Plci*> MlpChannels(const MlpBundle& b);
  // The fax modem channel (FaxChannel.cpp).
  void StartFax(Plci& p);
  void FaxTick(std::uint8_t plci, std::weak_ptr<FaxChannel> channel);
  bool FaxData(Plci& p, const capi::Header& h, std::uint16_t handle, std::span<const std::uint8_t> data);
  void FaxAudio(Plci& p, std::span<const std::uint8_t> frame);

  // ---- host messages ----
  void Listen(const capi::Header& h, std::span<const std::uint8_t> m);
  void ConnectReq(const capi::Header& h, std::span<const std::uint8_t> m);
  void ConnectResp(const capi::Header& h, std::span<const std::uint8_t> m);
  void AlertReq(const capi::Header& h, std::span<const std::uint8_t> m);
  void DisconnectReq(const capi::Header& h, std::span<const std::uint8_t> m);
  void DisconnectResp(const capi::Header& h, std::span<const std::uint8_t> m);
  void ConnectB3Req(const capi::Header& h, std::span<const std::uint8_t> m);
  void ConnectB3Resp(const capi::Header& h, std::span<const std::uint8_t> m);
  void DisconnectB3Req(const capi::Header& h, std::span<const std::uint8_t> m);
  void DataB3Req(const capi::Header& h, std::span<const std::uint8_t> m, std::span<const std::uint8_t> data);
  void DataB3Resp(const capi::Header& h, std::span<const std::uint8_t> m);
  void InfoReq(const capi::Header& h, std::span<const std::uint8_t> m);
  void FacilityReq(const capi::Header& h, std::span<const std::uint8_t> m);
  void SelectBProtocolReq(const capi::Header& h, std::span<const std::uint8_t> m);

  Card::Impl& card_;
  int number_;
  isdn::LineId line_;
  isdn::Port* port_;
  struct ListenState {
    std::uint32_t infoMask = 0, cipMask = 0, cipMask2 = 0;
  };
  std::map<std::uint16_t, ListenState> listens_;
  std::map<std::uint8_t, Plci> plcis_;
  std::map<isdn::LegId, std::uint8_t> legs_;
  std::map<std::uint16_t, MlpBundle> bundles_;  // by reference
  std::uint8_t nextPlci_ = 1;
};

}  // namespace sim::capicard
