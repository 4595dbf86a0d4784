/*
 * Runs one end of a PPP link over a line that the caller reports up or down. PppEngine passes
 * received packets to its Impl, which owns two instances of a shared negotiation automaton, one
 * for LCP and one for IPCP. LCP opening leads to authentication, success there starts IPCP, and
 * IPCP opening lets IP datagrams through. Outgoing packets and state changes leave through the
 * callbacks in PppEvents, while retries and waits are timers on the world's clock. The automatons
 * work on Impl's fields, so what an option hook changes there shapes the next request or the
 * framing.
 */
#include "platform/ppp/Ppp.h"

#include <algorithm>

#include "platform/ppp/Md5.h"
#include "platform/world/ByteOrder.h"
#include "platform/world/World.h"

namespace emu::ppp {

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::kDead: return "Dead";
    case Phase::kEstablish: return "Establish";
    case Phase::kAuthenticate: return "Authenticate";
    case Phase::kNetwork: return "Network";
    case Phase::kTerminate: return "Terminate";
  }
  // Reached for a value outside the enumerators; without a default case a compiler can warn when a
  // new phase has no name.
  return "?";
}

const char* EndingName(Ending e) {
  switch (e) {
    case Ending::kClosed: return "closed";
    case Ending::kPeerTerminated: return "terminated by the peer";
    case Ending::kNegotiationFailed: return "negotiation failed";
    case Ending::kAuthFailed: return "authentication failed";
    case Ending::kPeerSilent: return "the peer stopped answering";
    case Ending::kLowerDown: return "the line went down";
  }
  return "?";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Packet codes of LCP; IPCP uses the first seven. PAP and CHAP number their codes separately, and
// their functions below write those as literals.
enum Code : std::uint8_t {
  kConfReq = 1,
  kConfAck = 2,
  kConfNak = 3,
  kConfRej = 4,
  kTermReq = 5,
  kTermAck = 6,
  kCodeRej = 7,
  kProtoRej = 8,
  kEchoReq = 9,
  kEchoRep = 10,
  kDiscardReq = 11,
};

// LCP options.
enum : std::uint8_t { kOptMru = 1, kOptAccm = 2, kOptAuth = 3, kOptMagic = 5, kOptPfc = 7, kOptAcfc = 8 };
// IPCP options.
enum : std::uint8_t { kOptIpAddress = 3 };
// The algorithm octet that follows the CHAP protocol number in an authentication option.
inline constexpr std::uint8_t kChapMd5 = 5;

// One configuration option without its length octet, which is checked on parsing and derived again
// on encoding.
struct Option {
  std::uint8_t type = 0;
  Bytes data;
  bool operator==(const Option&) const = default;
};
using Options = std::vector<Option>;

// Splits a packet's option list into out. On false, out may hold the options read before the bad
// one, so callers drop the packet.
bool ParseOptions(std::span<const std::uint8_t> b, Options& out) {
  out.clear();
  std::size_t i = 0;
  while (i < b.size()) {
    // The length octet counts the type and itself, so less than 2 is malformed, and a 0 would keep
    // i from advancing. The size test comes first because b[i + 1] must exist before it is read.
    if (b.size() - i < 2 || b[i + 1] < 2 || b[i + 1] > b.size() - i) return false;
    out.push_back({b[i], Bytes(b.begin() + static_cast<long>(i) + 2, b.begin() + static_cast<long>(i) + b[i + 1])});
    i += b[i + 1];
  }
  return true;
}

// The inverse of ParseOptions: type 1 with the two octets of 1500 becomes 1, 4, 0x05, 0xDC.
Bytes EncodeOptions(const Options& options) {
  Bytes out;
  for (const Option& o : options) {
    out.push_back(o.type);
    out.push_back(static_cast<std::uint8_t>(o.data.size() + 2));
    out.insert(out.end(), o.data.begin(), o.data.end());
  }
  return out;
}

// Both helpers give network order, most significant octet first: U16(1500) is 0x05, 0xDC.
Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes U32(std::uint32_t v) {
  Bytes b(4);
  PutBe32(b.data(), v);
  return b;
}

// A timer on the world's clock; stopping (or going away) cancels it.
class Timer {
 public:
  ~Timer() { Stop(); }
  // Replaces a pending run, so one Timer has at most one event scheduled. The event holds a
  // pointer to this Timer, which therefore must stay at its address while it runs. Without a
  // current world nothing is scheduled.
  void Start(Ticks delay, std::function<void()> fn) {
    Stop();
    world_ = World::Current();
    if (!world_) return;
    id_ = world_->Schedule(delay, [this, fn = std::move(fn)] {
      // Cleared before the call because fn may start this timer again, and Start would otherwise
      // cancel an event that is already running.
      id_ = 0;
      fn();
    });
  }
  void Stop() {
    if (world_ && id_) world_->Cancel(id_);
    id_ = 0;
  }
  bool Running() const { return id_ != 0; }

 private:
  World* world_ = nullptr;
  World::EventId id_ = 0;
};

}  // namespace

namespace {

// The option negotiation automaton of RFC 1661, shared by LCP and IPCP.
class Fsm {
 public:
  // In Initial and Starting the lower layer is down; Closed and Stopped are idle with it up.
  // Closing and Stopping wait for a termination to finish. ReqSent, AckRcvd and AckSent tell which
  // side's request has been acknowledged so far, and Opened means both.
  enum class State { kInitial, kStarting, kClosed, kStopped, kClosing, kStopping, kReqSent, kAckRcvd, kAckSent, kOpened };

  Fsm(PppEngine::Impl& owner, std::uint16_t protocol) : owner_(owner), protocol_(protocol) {}
  virtual ~Fsm() = default;

  void Up();
  void Down();
  void Open();
  void Close();
  void Input(std::span<const std::uint8_t> packet);
  bool Opened() const { return state_ == State::kOpened; }
  State Current() const { return state_; }
  void SendPacket(std::uint8_t code, std::uint8_t id, std::span<const std::uint8_t> data);
  // Wraps from 255 to 0. LCP's counter also numbers the authentication and echo packets.
  std::uint8_t NextId() { return ++id_; }

 protected:
  // Asked again for each Configure-Request, so what OnNak and OnReject change shows up in the next
  // one.
  virtual Options OurOptions() = 0;
  // Sorts the peer's options: nak gets the values we would accept, reject gets options returned as
  // they came. Leaving both empty accepts the request; if both are filled, the rejects are sent
  // first.
  virtual void CheckRequest(const Options& request, Options& nak, Options& reject) = 0;
  virtual void PeerAccepted(const Options&) {}  // the request we acked
  virtual void OnAck(const Options&) {}
  virtual void OnNak(const Options& nak) = 0;
  virtual void OnReject(const Options& rejected) = 0;
  // Returns true when the code was dealt with; false makes Input treat it as unknown, or as a
  // plain reject for the two reject codes.
  virtual bool OnOther(std::uint8_t code, std::uint8_t id, std::span<const std::uint8_t> data) { return false; }
  // Called once the state is already Opened, so the hook may send through this layer.
  virtual void LayerUp() = 0;
  // Called while the state is still Opened; the caller changes it afterwards.
  virtual void LayerDown() = 0;
  // Called from Finish after the new state is set, when this layer no longer needs the one below.
  virtual void LayerFinished() = 0;
  // The peer terminated, or the restart counter ran out.
  virtual void OnTerminateRequest() {}
  virtual void OnGiveUp() {}

  PppEngine::Impl& owner_;

 private:
  void Irc(bool terminate);
  void StartTimer();
  void Timeout();
  void Scr();
  void Str();
  void Sta(std::uint8_t id) { SendPacket(kTermAck, id, {}); }
  // Stops the timer and sets the state before the hook, which then sees the final state.
  void Finish(State next) {
    timer_.Stop();
    state_ = next;
    LayerFinished();
  }
  // The states listed here wait for nothing, so their timer is stopped. The others keep it
  // running, which lets callers send a request, and so start the timer, before they enter the
  // state.
  void Enter(State s) {
    state_ = s;
    if (s == State::kOpened || s == State::kClosed || s == State::kStopped || s == State::kInitial ||
        s == State::kStarting)
      timer_.Stop();
  }
  void ReceiveConfigureRequest(std::uint8_t id, std::span<const std::uint8_t> data);
  void ReceiveConfigureAck(std::uint8_t id, std::span<const std::uint8_t> data);
  void ReceiveConfigureNakOrReject(std::uint8_t code, std::uint8_t id, std::span<const std::uint8_t> data);
  // The options of an Ack, Nak or Reject of our request; false when there is nothing to do with it.
  bool ReadReply(std::uint8_t id, std::span<const std::uint8_t> data, Options& options);
  // A new request after the peer's answer did not fit (or the open link was reconfigured).
  void Renegotiate();

  std::uint16_t protocol_;
  State state_ = State::kInitial;
  std::uint8_t id_ = 0;
  // Identifier of our latest Configure-Request. It is kept apart from id_, which echo and other
  // packets advance in the meantime.
  std::uint8_t requestId_ = 0;
  // Transmissions left before Timeout gives up.
  int restart_ = 0;
  // Naks sent since the last acceptable request, compared with maxFailure.
  int failures_ = 0;
  Timer timer_;
};

}  // namespace

// The state behind PppEngine: configuration, callbacks, what LCP and IPCP agreed on, and the
// progress of authentication. Both automatons hold a reference to it, so it has to outlive them
// and stay where it is.
struct PppEngine::Impl {
  Impl(PppConfig c, PppEvents e);

  PppConfig config;
  PppEvents events;
  Phase phase = Phase::kDead;
  PppFraming framing;
  // Why the link ends; the first reason recorded stays.
  std::optional<Ending> ending;
  std::uint64_t malformed = 0;
  std::uint32_t random;

  // LCP state.
  std::uint32_t magic = 0;
  std::uint16_t ourMru = 1500;
  AuthProtocol ask = AuthProtocol::kNone;   // what we ask the peer to authenticate with
  AuthProtocol asked = AuthProtocol::kNone;  // what the peer asks us
  bool ourPfc = false, ourAcfc = false, ourMagic = true, ourAccm = false;
  std::uint32_t peerMagic = 0;
  // Authentication.
  AuthProtocol used = AuthProtocol::kNone;
  std::string peerUser;
  bool authDone = false;
  // Identifier of the last request or challenge we sent, or of the challenge we answered; results
  // with another identifier are ignored.
  std::uint8_t authId = 0;
  int authTries = 0;
  // Kept after sending because checking the Response hashes the same octets again.
  Bytes challenge;
  Timer authTimer;
  // IPCP.
  Ipv4Address local = 0, peer = 0;
  // Keepalive.
  Timer echoTimer;
  int echoMissed = 0;

  std::unique_ptr<Fsm> lcp, ipcp;

  // A xorshift generator: it never reaches zero from a non-zero state, and the same seed repeats
  // the same magic numbers and challenges.
  std::uint32_t Random() {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
  }
  void Send(std::uint16_t protocol, Bytes packet) {
    if (events.send) events.send(protocol, std::move(packet));
  }
  void SetPhase(Phase p) {
    if (phase == p) return;
    phase = p;
    if (events.phase) events.phase(p);
  }
  void End(Ending e) {
    // Later causes are often consequences. After a failed login, for instance, a line that drops
    // during termination must not replace the authentication failure.
    if (!ending) ending = e;
  }
  // Stops the timers and reports Dead before the finished callback, so that callback sees the
  // final phase. Without a recorded reason the ending counts as a failed negotiation.
  void Finished() {
    authTimer.Stop();
    echoTimer.Stop();
    SetPhase(Phase::kDead);
    Ending e = ending.value_or(Ending::kNegotiationFailed);
    if (events.finished) events.finished(e);
  }
  void LcpUp();
  void LcpDown();
  void StartAuthentication();
  void AuthResult(bool ok);
  // Starts the shutdown but does not complete it: Finished follows when LCP gets its Terminate-Ack
  // or runs out of tries.
  void AuthFailed() {
    End(Ending::kAuthFailed);
    lcp->Close();
  }
  // One more try of the authentication's packet; false when they are used up.
  bool AnotherAuthTry() {
    // With maxConfigure at 3, three packets go out and the fourth call fails the authentication.
    if (++authTries <= config.maxConfigure) return true;
    AuthFailed();
    return false;
  }
  void PapInput(std::span<const std::uint8_t> packet);
  void ChapInput(std::span<const std::uint8_t> packet);
  void SendPapRequest();
  void SendChallenge();
  void EchoTick();
};

namespace {

// ---- the automaton ----
void Fsm::SendPacket(std::uint8_t code, std::uint8_t id, std::span<const std::uint8_t> data) {
  // The length field counts the four header octets too, so an empty Terminate-Request has length
  // 4.
  Bytes p(4 + data.size());
  p[0] = code;
  p[1] = id;
  PutBe16(p.data() + 2, static_cast<std::uint16_t>(p.size()));
  std::copy(data.begin(), data.end(), p.begin() + 4);
  owner_.Send(protocol_, std::move(p));
}

// Refills the restart counter, with separate limits for terminating and for configuring.
void Fsm::Irc(bool terminate) { restart_ = terminate ? owner_.config.maxTerminate : owner_.config.maxConfigure; }

void Fsm::StartTimer() {
  timer_.Start(owner_.config.restartTime, [this] { Timeout(); });
}

// Sends a Configure-Request under a new identifier, so answers to an earlier request no longer
// match. It uses up one try and restarts the timer, but leaves the state to the caller.
void Fsm::Scr() {
  requestId_ = NextId();
  Bytes options = EncodeOptions(OurOptions());
  SendPacket(kConfReq, requestId_, options);
  --restart_;
  StartTimer();
}

// Sends a Terminate-Request, counted and timed in the same way as Scr.
void Fsm::Str() {
  SendPacket(kTermReq, NextId(), {});
  --restart_;
  StartTimer();
}

// Repeats the outstanding request while tries remain, then gives up. With maxConfigure at 3, the
// sends leave the counter at 2, 1 and 0, and the third expiry finds 0 and finishes in Stopped.
void Fsm::Timeout() {
  if (restart_ > 0) {  // TO+
    switch (state_) {
      case State::kClosing:
      case State::kStopping: Str(); break;
      case State::kAckRcvd:
        Scr();
        // The new request makes the Ack already received obsolete, so the state falls back.
        state_ = State::kReqSent;
        break;
      case State::kReqSent:
      case State::kAckSent: Scr(); break;
      default: break;
    }
    return;
  }
  switch (state_) {  // TO-
    case State::kClosing: Finish(State::kClosed); break;
    case State::kStopping: Finish(State::kStopped); break;
    case State::kReqSent:
    case State::kAckRcvd:
    case State::kAckSent:
      // The reason has to be recorded before Finish, which for LCP reports the ending at once.
      OnGiveUp();
      Finish(State::kStopped);
      break;
    default: break;
  }
}

// The lower layer is ready. Negotiation begins here if Open came first; otherwise the automaton
// waits in Closed for Open.
void Fsm::Up() {
  if (state_ == State::kInitial) {
    Enter(State::kClosed);
  } else if (state_ == State::kStarting) {
    Irc(false);
    failures_ = 0;
    Scr();
    Enter(State::kReqSent);
  }
}

// The lower layer is gone, so nothing is sent and LayerFinished is not called. Layers that were
// meant to be open go to Starting and resume on the next Up; those closed or closing go to
// Initial.
void Fsm::Down() {
  switch (state_) {
    case State::kClosed:
    case State::kClosing: Enter(State::kInitial); break;
    case State::kStopped:
    case State::kStopping:
    case State::kReqSent:
    case State::kAckRcvd:
    case State::kAckSent: Enter(State::kStarting); break;
    case State::kOpened:
      LayerDown();
      Enter(State::kStarting);
      break;
    default: break;
  }
  timer_.Stop();
}

// Asks for the layer to be opened. During Closing it does not cut the termination short but turns
// it into Stopping.
void Fsm::Open() {
  if (state_ == State::kInitial) {
    Enter(State::kStarting);
  } else if (state_ == State::kClosed) {
    Irc(false);
    failures_ = 0;
    Scr();
    Enter(State::kReqSent);
  } else if (state_ == State::kClosing) {
    Enter(State::kStopping);
  }
}

// Ends the layer in an orderly way. From the negotiating states and Opened it sends a
// Terminate-Request and waits in Closing, so LayerFinished comes later, on the Ack or after the
// last timeout.
void Fsm::Close() {
  switch (state_) {
    case State::kStarting: Finish(State::kInitial); break;
    case State::kStopped: Enter(State::kClosed); break;
    case State::kStopping: Enter(State::kClosing); break;
    case State::kOpened:
      // The layers above are taken down before the Terminate-Request goes out.
      LayerDown();
      [[fallthrough]];
    case State::kReqSent:
    case State::kAckRcvd:
    case State::kAckSent:
      Irc(true);
      Str();
      Enter(State::kClosing);
      break;
    default: break;
  }
}

void Fsm::Input(std::span<const std::uint8_t> p) {
  if (p.size() < 4) {
    ++owner_.malformed;
    return;
  }
  std::size_t length = GetBe16(p.data() + 2);
  if (length < 4 || length > p.size()) {
    ++owner_.malformed;
    return;
  }
  std::uint8_t code = p[0], id = p[1];
  // Octets beyond the stated length are padding and are cut off.
  auto data = p.subspan(4, length - 4);
  // With the lower layer down there is nobody to answer. Malformed packets have been counted by
  // now even in these states.
  if (state_ == State::kInitial || state_ == State::kStarting) return;
  switch (code) {
    case kConfReq: ReceiveConfigureRequest(id, data); break;
    case kConfAck: ReceiveConfigureAck(id, data); break;
    case kConfNak:
    case kConfRej: ReceiveConfigureNakOrReject(code, id, data); break;
    case kTermReq:
      switch (state_) {
        case State::kOpened:
          // Recorded before LayerDown so that the peer's termination is noted as the reason.
          OnTerminateRequest();
          LayerDown();
          // With no tries left, the timer started below leads straight to Finish(kStopped). That
          // leaves the peer one restart period to receive the Ack.
          restart_ = 0;
          Sta(id);
          Enter(State::kStopping);
          StartTimer();
          break;
        case State::kAckRcvd:
        case State::kAckSent:
          Sta(id);
          Enter(State::kReqSent);
          break;
        default: Sta(id); break;
      }
      break;
    case kTermAck:
      switch (state_) {
        case State::kClosing: Finish(State::kClosed); break;
        case State::kStopping: Finish(State::kStopped); break;
        case State::kAckRcvd: Enter(State::kReqSent); break;
        // The peer has ended the layer without our asking, so it is negotiated afresh.
        case State::kOpened: Renegotiate(); break;
        default: break;
      }
      break;
    case kCodeRej:
    case kProtoRej:
      // Lcp handles both codes in its OnOther, so this fallback applies to Ipcp. The timer keeps
      // running in ReqSent and sends the next request.
      if (!OnOther(code, id, data) && state_ == State::kAckRcvd) Enter(State::kReqSent);
      break;
    default:
      if (!OnOther(code, id, data)) {
        // An unknown code: sent back in a Code-Reject.
        SendPacket(kCodeRej, NextId(), p.subspan(0, length));
      }
      break;
  }
}

// Answers the peer's request with an Ack, Nak or Reject, and moves to Opened if our own request
// has already been acknowledged.
void Fsm::ReceiveConfigureRequest(std::uint8_t id, std::span<const std::uint8_t> data) {
  // A closed layer refuses with a Terminate-Ack; one that is closing stays silent, as its own
  // termination is under way.
  if (state_ == State::kClosed) return Sta(id);
  if (state_ == State::kClosing || state_ == State::kStopping) return;
  Options request, nak, reject;
  if (!ParseOptions(data, request)) {
    ++owner_.malformed;
    return;
  }
  CheckRequest(request, nak, reject);
  // The counter advances just for answers that would be Naks, since the reject test comes first.
  // With maxFailure at 5, five Naks go out and the sixth becomes a Reject.
  if (!nak.empty() && reject.empty() && ++failures_ > owner_.config.maxFailure) {
    // A peer that does not converge gets Rejects instead of Naks.
    for (const Option& n : nak)
      for (const Option& r : request)
        if (r.type == n.type) reject.push_back(r);
    nak.clear();
  }
  bool good = nak.empty() && reject.empty();
  // A request on an open link restarts the negotiation, and one in Stopped wakes the layer. Our
  // own request goes out before the answer, and the state changes further down, to AckSent or
  // ReqSent.
  if (state_ == State::kOpened) {
    LayerDown();
    Irc(false);
    Scr();
  } else if (state_ == State::kStopped) {
    Irc(false);
    Scr();
  }
  if (good) {
    failures_ = 0;
    // For LCP this stores the new sending parameters before the Ack is sent, but the framing
    // callback runs later, from LayerUp.
    PeerAccepted(request);
    SendPacket(kConfAck, id, data);
    if (state_ == State::kAckRcvd) {
      Enter(State::kOpened);
      LayerUp();
    } else {
      Enter(State::kAckSent);
    }
  } else {
    Bytes b = EncodeOptions(reject.empty() ? nak : reject);
    SendPacket(reject.empty() ? kConfNak : kConfRej, id, b);
    // In AckRcvd our request stays acknowledged, so the state is kept and just the peer's side is
    // still open.
    if (state_ != State::kAckRcvd) Enter(State::kReqSent);
  }
}

bool Fsm::ReadReply(std::uint8_t id, std::span<const std::uint8_t> data, Options& options) {
  // An answer to an earlier request is ignored, because our options may have changed since.
  if (id != requestId_) return false;
  // An idle layer has no request outstanding and tells the peer so with a Terminate-Ack.
  if (state_ == State::kClosed || state_ == State::kStopped) {
    Sta(id);
    return false;
  }
  if (!ParseOptions(data, options)) {
    ++owner_.malformed;
    return false;
  }
  return true;
}

// Leaves the restart counter as it is, apart from the one try that Scr uses.
void Fsm::Renegotiate() {
  if (state_ == State::kOpened) LayerDown();
  Scr();
  Enter(State::kReqSent);
}

void Fsm::ReceiveConfigureAck(std::uint8_t id, std::span<const std::uint8_t> data) {
  Options acked;
  if (!ReadReply(id, data, acked)) return;
  switch (state_) {
    case State::kReqSent:
      // Our side is settled. The timer starts again with a full counter to bound the wait for the
      // peer's request; if it expires, Timeout sends ours anew.
      OnAck(acked);
      Irc(false);
      Enter(State::kAckRcvd);
      StartTimer();
      break;
    case State::kAckSent:
      OnAck(acked);
      Irc(false);
      // The state is set before LayerUp because the hook starts work that requires Opened.
      Enter(State::kOpened);
      LayerUp();
      break;
    // This request was acknowledged before, so a second Ack is unexpected and both sides start
    // over.
    case State::kAckRcvd:
    case State::kOpened: Renegotiate(); break;
    default: break;
  }
}

void Fsm::ReceiveConfigureNakOrReject(std::uint8_t code, std::uint8_t id, std::span<const std::uint8_t> data) {
  Options options;
  if (!ReadReply(id, data, options)) return;
  if (code == kConfNak)
    OnNak(options);
  else
    OnReject(options);
  // The state is read after the hooks on purpose. When Lcp's OnReject closes the layer, it is now
  // Closing, no case matches and no new request follows.
  switch (state_) {
    case State::kReqSent:
    case State::kAckSent:
      Irc(false);
      Scr();
      break;
    case State::kAckRcvd:
    case State::kOpened: Renegotiate(); break;
    default: break;
  }
}

// Returns the first option of the type, or null. The pointer refers into the vector and is valid
// while that stays unchanged.
const Option* Find(const Options& options, std::uint8_t type) {
  for (const Option& o : options)
    if (o.type == type) return &o;
  return nullptr;
}

// PAP is named by its protocol number alone, two octets; CHAP adds the algorithm octet and takes
// three.
Bytes AuthOption(AuthProtocol a) {
  if (a == AuthProtocol::kPap) return U16(kProtocolPap);
  Bytes b = U16(kProtocolChap);
  b.push_back(kChapMd5);
  return b;
}

// ---- LCP ----
class Lcp final : public Fsm {
 public:
  explicit Lcp(PppEngine::Impl& o) : Fsm(o, kProtocolLcp) {}

 protected:
  Options OurOptions() override {
    auto& e = owner_;
    Options o;
    o.push_back({kOptMru, U16(e.ourMru)});
    if (e.ourAccm) o.push_back({kOptAccm, U32(e.config.accm)});
    if (e.ask != AuthProtocol::kNone) o.push_back({kOptAuth, AuthOption(e.ask)});
    if (e.ourMagic) o.push_back({kOptMagic, U32(e.magic)});
    if (e.ourPfc) o.push_back({kOptPfc, {}});
    if (e.ourAcfc) o.push_back({kOptAcfc, {}});
    return o;
  }
  void CheckRequest(const Options& request, Options& nak, Options& reject) override {
    auto& e = owner_;
    for (const Option& o : request) {
      switch (o.type) {
        case kOptMru:
          if (o.data.size() != 2) reject.push_back(o);
          else if (GetBe16(o.data.data()) < 128) nak.push_back({kOptMru, U16(1500)});
          break;
        case kOptAccm:
          if (o.data.size() != 4) reject.push_back(o);
          break;
        case kOptAuth: {
          // The authenticating side does not authenticate itself to the peer. The size test guards
          // the read of the protocol number below.
          if (e.config.authenticator || o.data.size() < 2) {
            reject.push_back(o);
            break;
          }
          std::uint16_t p = GetBe16(o.data.data());
          bool pap = p == kProtocolPap && o.data.size() == 2 && e.config.allowPap;
          bool chap = p == kProtocolChap && o.data.size() == 3 && o.data[2] == kChapMd5;
          // Any other choice, including PAP when it is not allowed, is answered with CHAP-MD5 as
          // the suggestion.
          if (!pap && !chap) nak.push_back({kOptAuth, AuthOption(AuthProtocol::kChapMd5)});
          break;
        }
        // Receiving our own magic number suggests a looped-back line. The Nak proposes another
        // number, so two ends that merely chose alike can diverge.
        case kOptMagic:
          if (o.data.size() != 4) reject.push_back(o);
          else if (e.ourMagic && GetBe32(o.data.data()) == e.magic) nak.push_back({kOptMagic, U32(e.Random())});
          break;
        case kOptPfc:
        case kOptAcfc:
          if (!o.data.empty()) reject.push_back(o);
          break;
        default: reject.push_back(o); break;
      }
    }
  }
  void PeerAccepted(const Options& request) override {
    auto& e = owner_;
    PppFraming& f = e.framing;
    // An option missing from the request means its default, so values from an earlier negotiation
    // are reset first. The reads below rely on the sizes that CheckRequest has verified.
    f.sendMru = 1500;
    f.sendAccm = 0xFFFFFFFF;
    f.sendPfc = f.sendAcfc = false;
    e.asked = AuthProtocol::kNone;
    for (const Option& o : request) {
      if (o.type == kOptMru) f.sendMru = GetBe16(o.data.data());
      if (o.type == kOptAccm) f.sendAccm = GetBe32(o.data.data());
      if (o.type == kOptAuth)
        e.asked = GetBe16(o.data.data()) == kProtocolPap ? AuthProtocol::kPap : AuthProtocol::kChapMd5;
      if (o.type == kOptMagic) e.peerMagic = GetBe32(o.data.data());
      if (o.type == kOptPfc) f.sendPfc = true;
      if (o.type == kOptAcfc) f.sendAcfc = true;
    }
  }
  void OnAck(const Options& acked) override {
    PppFraming& f = owner_.framing;
    // The MRU is taken from our own setting; the acknowledged list decides the compression flags
    // and whether our character map applies. Without that option the default map, all 32 control
    // characters escaped, stays in force.
    f.recvMru = owner_.ourMru;
    f.recvPfc = Find(acked, kOptPfc) != nullptr;
    f.recvAcfc = Find(acked, kOptAcfc) != nullptr;
    f.recvAccm = Find(acked, kOptAccm) ? owner_.config.accm : 0xFFFFFFFF;
  }
  void OnNak(const Options& nak) override {
    auto& e = owner_;
    for (const Option& o : nak) {
      if (o.type == kOptMru && o.data.size() == 2) {
        std::uint16_t v = GetBe16(o.data.data());
        // Suggestions outside 128 to 1500 are ignored, and the next request repeats the previous
        // value.
        if (v >= 128 && v <= 1500) e.ourMru = v;
      } else if (o.type == kOptMagic) {
        e.magic = e.Random();
      } else if (o.type == kOptAuth && o.data.size() >= 2) {
        // The peer would rather use PAP.
        if (GetBe16(o.data.data()) == kProtocolPap && e.config.allowPap) e.ask = AuthProtocol::kPap;
      } else if (o.type == kOptAccm && o.data.size() == 4) {
        // The peer can add characters to be escaped but not remove ours: 0x0A with 0x01 gives
        // 0x0B.
        e.config.accm |= GetBe32(o.data.data());
      }
    }
  }
  void OnReject(const Options& rejected) override {
    auto& e = owner_;
    for (const Option& o : rejected) {
      switch (o.type) {
        case kOptMru: e.ourMru = 1500; break;
        case kOptAccm: e.ourAccm = false; break;
        case kOptAuth:
          // A peer that refuses to authenticate does not get in.
          e.End(Ending::kAuthFailed);
          Close();
          return;
        case kOptMagic: e.ourMagic = false; break;
        case kOptPfc: e.ourPfc = false; break;
        case kOptAcfc: e.ourAcfc = false; break;
        default: break;
      }
    }
  }
  bool OnOther(std::uint8_t code, std::uint8_t id, std::span<const std::uint8_t> data) override {
    auto& e = owner_;
    switch (code) {
      case kEchoReq:
        if (Opened()) {
          // The magic number is sent as 0 when the peer rejected that option.
          Bytes reply = U32(e.ourMagic ? e.magic : 0);
          // The first four octets are the peer's magic number and give way to ours; the rest is
          // returned unchanged, so 12 octets in give 12 out.
          if (data.size() > 4) reply.insert(reply.end(), data.begin() + 4, data.end());
          SendPacket(kEchoRep, id, reply);
        }
        return true;
      // Any reply shows that the peer is alive and clears the count kept by EchoTick.
      case kEchoRep: e.echoMissed = 0; return true;
      case kDiscardReq: return true;
      case kProtoRej:
        // A peer without IPCP cannot carry this link's traffic.
        if (data.size() >= 2 && GetBe16(data.data()) == kProtocolIpcp) {
          e.End(Ending::kNegotiationFailed);
          Close();
        }
        return true;
      case kCodeRej: return true;
      default: return false;
    }
  }
  void LayerUp() override { owner_.LcpUp(); }
  void LayerDown() override { owner_.LcpDown(); }
  void LayerFinished() override { owner_.Finished(); }
  void OnTerminateRequest() override { owner_.End(Ending::kPeerTerminated); }
  void OnGiveUp() override { owner_.End(Ending::kNegotiationFailed); }
};

// ---- IPCP ----
class Ipcp final : public Fsm {
 public:
  explicit Ipcp(PppEngine::Impl& o) : Fsm(o, kProtocolIpcp) {}

 protected:
  Options OurOptions() override {
    if (!sendAddress_) return {};
    return {{kOptIpAddress, U32(owner_.local)}};
  }
  void CheckRequest(const Options& request, Options& nak, Options& reject) override {
    auto& e = owner_;
    for (const Option& o : request) {
      if (o.type != kOptIpAddress || o.data.size() != 4) {
        reject.push_back(o);
        continue;
      }
      Ipv4Address a = GetBe32(o.data.data());
      if (e.config.authenticator) {
        if (a != e.config.peerAddress) nak.push_back({kOptIpAddress, U32(e.config.peerAddress)});
      } else if (a == 0) {
        reject.push_back(o);  // we have no address to give the peer
      }
    }
  }
  void PeerAccepted(const Options& request) override {
    if (const Option* o = Find(request, kOptIpAddress)) owner_.peer = GetBe32(o->data.data());
  }
  void OnNak(const Options& nak) override {
    if (const Option* o = Find(nak, kOptIpAddress); o && o->data.size() == 4 && !owner_.config.authenticator)
      owner_.local = GetBe32(o->data.data());
  }
  void OnReject(const Options& rejected) override {
    // Later requests then have an empty option list, which is still a valid request.
    if (Find(rejected, kOptIpAddress)) sendAddress_ = false;
  }
  void LayerUp() override {
    auto& e = owner_;
    // A peer that never sent its address is given the configured one.
    if (e.config.authenticator && !e.peer) e.peer = e.config.peerAddress;
    if (e.events.ipUp) e.events.ipUp(e.local, e.peer);
  }
  void LayerDown() override {}
  void LayerFinished() override {}
  // Without IPCP the link is of no use, so LCP is closed as well, which in the end reports the
  // finish.
  void OnGiveUp() override {
    owner_.End(Ending::kNegotiationFailed);
    owner_.lcp->Close();
  }

 private:
  bool sendAddress_ = true;
};

}  // namespace

PppEngine::Impl::Impl(PppConfig c, PppEvents e) : config(std::move(c)), events(std::move(e)) {
  // A zero state would stay zero in Random, so a zero seed is replaced by a constant.
  random = config.magicSeed ? config.magicSeed * 2654435761u : 0x9E3779B9u;
  magic = Random();
  ourMru = config.mru;
  ask = config.authenticator ? config.authProtocol : AuthProtocol::kNone;
  ourPfc = config.protocolCompression;
  ourAcfc = config.addressControlCompression;
  ourAccm = config.requestAccm;
  local = config.localAddress;
  // The automatons come last; they refer to this object, whose settings are complete by now.
  lcp = std::make_unique<Lcp>(*this);
  ipcp = std::make_unique<Ipcp>(*this);
}

void PppEngine::Impl::LcpUp() {
  // The framing is reported before authentication starts, so the packets that follow can use the
  // agreed settings.
  if (events.framing) events.framing(framing);
  echoMissed = 0;
  if (config.echoInterval > 0) echoTimer.Start(config.echoInterval, [this] { EchoTick(); });
  StartAuthentication();
}

void PppEngine::Impl::LcpDown() {
  authTimer.Stop();
  echoTimer.Stop();
  // Down followed by Close brings IPCP to Initial from any state, ready for the Up and Open of the
  // next AuthResult.
  ipcp->Down();
  ipcp->Close();
  if (phase != Phase::kDead) SetPhase(Phase::kTerminate);
}

void PppEngine::Impl::EchoTick() {
  if (!lcp->Opened()) return;
  // With echoFailures at 3, three requests may go unanswered and the fourth tick closes the link.
  if (++echoMissed > config.echoFailures) {
    End(Ending::kPeerSilent);
    lcp->Close();
    return;
  }
  Bytes data = U32(ourMagic ? magic : 0);
  lcp->SendPacket(kEchoReq, lcp->NextId(), data);
  echoTimer.Start(config.echoInterval, [this] { EchoTick(); });
}

void PppEngine::Impl::StartAuthentication() {
  // The authenticating side uses what it asked of the peer, the other side what the peer asked of
  // it.
  AuthProtocol a = config.authenticator ? ask : asked;
  used = a;
  // With no protocol agreed, the Authenticate phase is skipped and the network phase begins
  // directly.
  if (a == AuthProtocol::kNone) return AuthResult(true);
  SetPhase(Phase::kAuthenticate);
  authTries = 0;
  if (config.authenticator) {
    if (a == AuthProtocol::kChapMd5) return SendChallenge();
    // PAP: the peer speaks first; it gets as long as a configuration would take.
    authTimer.Start(config.restartTime * config.maxConfigure, [this] { AuthFailed(); });
    return;
  }
  if (a == AuthProtocol::kPap) return SendPapRequest();
  // For CHAP the peer speaks first. A restartTime of 3 and a maxConfigure of 10 give it 30 ticks
  // to send its Challenge.
  authTimer.Start(config.restartTime * config.maxConfigure, [this] { AuthFailed(); });
}

// Concludes authentication for both roles: failure closes LCP, success enters the network phase
// and starts IPCP.
void PppEngine::Impl::AuthResult(bool ok) {
  authTimer.Stop();
  if (!ok) return AuthFailed();
  authDone = true;
  if (config.authenticator && events.authenticated && used != AuthProtocol::kNone) events.authenticated(peerUser);
  // The phase has to change before IPCP starts, because Input drops IPCP packets in other phases.
  SetPhase(Phase::kNetwork);
  ipcp->Up();
  ipcp->Open();
}

// Sends the credentials and repeats them on each timeout under a new identifier, until a result
// arrives or the tries run out.
void PppEngine::Impl::SendPapRequest() {
  if (!AnotherAuthTry()) return;
  authId = lcp->NextId();
  Bytes p{1, authId, 0, 0};
  // The length is a single octet, so longer names are cut to 255. p.back() on the next line is
  // this octet, read before the insertion extends p.
  p.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(config.user.size(), 255)));
  p.insert(p.end(), config.user.begin(), config.user.begin() + p.back());
  p.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(config.password.size(), 255)));
  p.insert(p.end(), config.password.begin(), config.password.begin() + p.back());
  // Filled in last, when the size is known: user "bob" with password "pw" gives 4 + 1 + 3 + 1 + 2
  // = 11.
  PutBe16(p.data() + 2, static_cast<std::uint16_t>(p.size()));
  Send(kProtocolPap, p);
  authTimer.Start(config.restartTime, [this] { SendPapRequest(); });
}

// Each try has a new identifier and new random octets, so a late Response to an earlier Challenge
// fails the identifier test in ChapInput.
void PppEngine::Impl::SendChallenge() {
  if (!AnotherAuthTry()) return;
  authId = lcp->NextId();
  challenge.resize(16);
  for (auto& b : challenge) b = static_cast<std::uint8_t>(Random());
  Bytes p{1, authId, 0, 0, static_cast<std::uint8_t>(challenge.size())};
  p.insert(p.end(), challenge.begin(), challenge.end());
  p.insert(p.end(), config.name.begin(), config.name.end());
  PutBe16(p.data() + 2, static_cast<std::uint16_t>(p.size()));
  Send(kProtocolChap, p);
  authTimer.Start(config.restartTime, [this] { SendChallenge(); });
}

// The order identifier, secret, challenge is fixed by CHAP; both ends must hash the same sequence
// to get equal values.
Md5Digest ChapValue(std::uint8_t id, const std::string& secret, std::span<const std::uint8_t> challenge) {
  Md5 m;
  m.Update({&id, 1});
  m.Update({reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()});
  m.Update(challenge);
  return m.Final();
}

// A PAP or CHAP packet's code, identifier and data, inside its length.
bool AuthPacket(std::span<const std::uint8_t> p, std::uint8_t& code, std::uint8_t& id,
                std::span<const std::uint8_t>& data) {
  // The size must be checked before the length field is read. The data returned is a view into p,
  // not a copy.
  if (p.size() < 4) return false;
  std::size_t length = GetBe16(p.data() + 2);
  if (length < 4 || length > p.size()) return false;
  code = p[0];
  id = p[1];
  data = p.subspan(4, length - 4);
  return true;
}

// Serves both roles: the authenticating side checks a request, the other side reads the result of
// its own.
void PppEngine::Impl::PapInput(std::span<const std::uint8_t> p) {
  std::uint8_t code, id;
  std::span<const std::uint8_t> d;
  if (!AuthPacket(p, code, id, d)) return void(++malformed);
  if (config.authenticator && code == 1) {
    // {peer-id length, peer-id, password length, password}
    std::size_t idLength = d.empty() ? 0 : d[0];
    // The tests run in order, so the password length is read once it is known to exist. For "bob"
    // and "pw" there are 7 octets: 2 + 3 = 5 fits, d[4] is 2, and 5 + 2 = 7 just fits.
    if (d.empty() || 2 + idLength > d.size() || 2 + idLength + d[1 + idLength] > d.size()) return void(++malformed);
    std::size_t passwordLength = d[1 + idLength];
    std::string user(d.begin() + 1, d.begin() + 1 + static_cast<long>(idLength));
    std::string password(d.begin() + 2 + static_cast<long>(idLength),
                         d.begin() + 2 + static_cast<long>(idLength + passwordLength));
    auto secret = config.passwordOf ? config.passwordOf(user) : std::nullopt;
    bool ok = secret && *secret == password && !authDone;
    std::string message = ok ? "Welcome" : "Login incorrect";
    Bytes reply{static_cast<std::uint8_t>(ok ? 2 : 3), id, 0, 0, static_cast<std::uint8_t>(message.size())};
    reply.insert(reply.end(), message.begin(), message.end());
    PutBe16(reply.data() + 2, static_cast<std::uint16_t>(reply.size()));
    Send(kProtocolPap, reply);
    if (authDone) return;  // a repeated request after success
    peerUser = user;
    AuthResult(ok);
    return;
  }
  // The identifier must be that of the latest request, so results for earlier tries are ignored.
  if (!config.authenticator && (code == 2 || code == 3) && id == authId && !authDone) AuthResult(code == 2);
}

void PppEngine::Impl::ChapInput(std::span<const std::uint8_t> p) {
  std::uint8_t code, id;
  std::span<const std::uint8_t> d;
  if (!AuthPacket(p, code, id, d)) return void(++malformed);
  if (!config.authenticator && code == 1) {
    // The value length octet comes first, so a 16-octet value needs at least 17 octets of data.
    if (d.empty() || d[0] + 1u > d.size()) return void(++malformed);
    auto value = ChapValue(id, config.password, d.subspan(1, d[0]));
    Bytes reply{2, id, 0, 0, static_cast<std::uint8_t>(value.size())};
    reply.insert(reply.end(), value.begin(), value.end());
    reply.insert(reply.end(), config.user.begin(), config.user.end());
    PutBe16(reply.data() + 2, static_cast<std::uint16_t>(reply.size()));
    Send(kProtocolChap, reply);
    // The wait for a Challenge is over, and the stored identifier lets the Success or Failure that
    // follows be matched.
    authTimer.Stop();
    authId = id;
    return;
  }
  if (!config.authenticator && (code == 3 || code == 4) && id == authId && !authDone) return AuthResult(code == 3);
  if (config.authenticator && code == 2 && id == authId) {
    if (d.empty() || d[0] + 1u > d.size()) return void(++malformed);
    // The name has no length of its own; it is whatever follows the value.
    std::string user(d.begin() + 1 + d[0], d.end());
    auto secret = config.passwordOf ? config.passwordOf(user) : std::nullopt;
    bool ok = false;
    // The comparison reads 16 octets, so a value of another length must not get that far.
    if (secret && d[0] == 16) {
      auto expected = ChapValue(id, *secret, challenge);
      ok = std::equal(expected.begin(), expected.end(), d.begin() + 1);
    }
    ok = ok || (authDone && user == peerUser);
    std::string message = ok ? "Welcome" : "Access denied";
    Bytes reply{static_cast<std::uint8_t>(ok ? 3 : 4), id, 0, 0};
    reply.insert(reply.end(), message.begin(), message.end());
    PutBe16(reply.data() + 2, static_cast<std::uint16_t>(reply.size()));
    Send(kProtocolChap, reply);
    // IPCP was started by the first success; running AuthResult again would report the login
    // twice.
    if (authDone) return;
    // Set before AuthResult, which passes it to the authenticated callback.
    peerUser = user;
    AuthResult(ok);
  }
}

PppEngine::PppEngine(PppConfig config, PppEvents events)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(events))) {}

// Defaulted here, where Impl is a complete type, as a unique_ptr needs in order to delete it.
PppEngine::~PppEngine() = default;

void PppEngine::LowerUp() {
  impl_->SetPhase(Phase::kEstablish);
  // Open from Initial leads to Starting, and Up then sends the first Configure-Request. After an
  // earlier LowerDown LCP can already be in Starting, where Open changes nothing.
  impl_->lcp->Open();
  impl_->lcp->Up();
}

// Ends the link without a termination exchange, since the line can carry none. Fsm::Down does not
// call LayerFinished, so Finished is called here.
void PppEngine::LowerDown() {
  Impl& e = *impl_;
  if (e.phase == Phase::kDead) return;
  e.End(Ending::kLowerDown);
  e.lcp->Down();
  e.ipcp->Down();
  e.Finished();
}

void PppEngine::Close() {
  impl_->End(Ending::kClosed);
  // In these states there is no peer to say goodbye to, so the end is reported at once.
  if (impl_->lcp->Current() == Fsm::State::kStarting || impl_->lcp->Current() == Fsm::State::kInitial) {
    impl_->Finished();
    return;
  }
  impl_->lcp->Close();
}

void PppEngine::Input(std::uint16_t protocol, std::span<const std::uint8_t> packet) {
  Impl& e = *impl_;
  if (protocol == kProtocolLcp) return e.lcp->Input(packet);
  if (!e.lcp->Opened()) return;  // nothing but LCP before the link is open
  switch (protocol) {
    case kProtocolPap: return e.PapInput(packet);
    case kProtocolChap: return e.ChapInput(packet);
    case kProtocolIpcp:
      // IPCP packets that arrive before authentication is done are dropped; the peer's restart
      // timer sends its request again.
      if (e.phase == Phase::kNetwork) e.ipcp->Input(packet);
      return;
    case kProtocolIp:
      if (e.ipcp->Opened() && e.events.ip) e.events.ip(packet);
      return;
    default: {
      // An unknown protocol: rejected with its number and the packet.
      Bytes data = U16(protocol);
      data.insert(data.end(), packet.begin(), packet.end());
      // The reject adds four header octets, so with an MRU of 1500 at most 1496 octets of data
      // keep it within what the peer accepts.
      data.resize(std::min<std::size_t>(data.size(), e.framing.sendMru - 4u));
      e.lcp->SendPacket(kProtoRej, e.lcp->NextId(), data);
      return;
    }
  }
}

// Returns false if IPCP is not open or the datagram exceeds the peer's MRU; nothing is fragmented
// here. The octets are copied, so the caller's buffer is needed just for the call.
bool PppEngine::SendIp(std::span<const std::uint8_t> datagram) {
  if (!impl_->ipcp->Opened() || datagram.size() > impl_->framing.sendMru) return false;
  impl_->Send(kProtocolIp, Bytes(datagram.begin(), datagram.end()));
  return true;
}

Phase PppEngine::CurrentPhase() const { return impl_->phase; }
// A reference to the live settings, which change when LCP negotiates again.
const PppFraming& PppEngine::Framing() const { return impl_->framing; }
Ipv4Address PppEngine::LocalAddress() const { return impl_->local; }
Ipv4Address PppEngine::PeerAddress() const { return impl_->peer; }
AuthProtocol PppEngine::Authentication() const { return impl_->used; }
const std::string& PppEngine::PeerUser() const { return impl_->peerUser; }
std::uint64_t PppEngine::Malformed() const { return impl_->malformed; }

}  // namespace emu::ppp
