/*
 * Simulates the network side of ISDN calls in virtual time. Setup creates a call and its caller
 * leg, routes the dialled digits to a line, reserves a B channel on each side and offers a leg to
 * each matching port there; the called ports then answer, reject or let a timer run out. State
 * changes at once, while terminals hear of it later through Notify. Delayed work carries ids and
 * looks them up again when it runs, so whatever ended meanwhile is skipped. Finish ends a call: it
 * releases channels and timers and moves the call's record to the history.
 */
#include "sim/isdn/Exchange.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>

namespace sim::isdn {

namespace {

// The size test comes first because the subtraction would otherwise wrap around for a suffix
// longer than the string. An empty suffix would match everything; AddLine keeps empty numbers out.
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// True for an empty string, so callers that need at least one digit test for emptiness themselves.
bool AllDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool KnownTransferCapability(std::uint8_t octet3) {
  // Only the low five bits hold the capability; the extension and coding-standard bits above them
  // are ignored, so 0x88 and 0x08 both read as 0x08.
  switch (octet3 & 0x1F) {
    case transfer::kSpeech:
    case transfer::kUnrestrictedDigital:
    case transfer::kRestrictedDigital:
    case transfer::kAudio3k1:
    case transfer::kUnrestrictedWithTones:
    case transfer::kVideo:
      return true;
    default:
      return false;
  }
}

constexpr std::size_t kHistoryLimit = 256;

}  // namespace

// A caller's leg goes from kCalling straight to kConnected. A called leg starts at kOffered and
// may skip kResponded and kAlerting on its way to kConnected. There is no ended state: an ended
// leg is absent from the legs map.
enum class LegState { kCalling, kOffered, kResponded, kAlerting, kConnected };

struct Exchange::Impl {
  std::function<void(const Exchange::FrameSeen&)> frameTap;
  struct PortRec {
    std::uint32_t id = 0;
    LineId line = 0;
    Terminal* terminal = nullptr;
    emu::Machine* machine = nullptr;
    std::optional<DChannelProtocol> protocol;  // unset: the line's
    std::unique_ptr<Port> port;
  };
  struct LineRec {
    LineConfig config;
    bool up = true;
    std::vector<std::uint32_t> channels;  // call id per B channel, 0 = free
    std::vector<std::uint32_t> ports;
  };
  struct Leg {
    LegId id = 0;
    std::uint32_t call = 0;
    std::uint32_t port = 0;
    bool caller = false;
    LegState state = LegState::kOffered;
  };
  // One direction of a call's B channel. freeAt is the virtual time at which the last accepted
  // frame has left completely; a later frame starts no earlier than that.
  struct Pipe {
    emu::Ticks freeAt = 0;
  };
  struct Call {
    CallInfo info;
    std::vector<LegId> callees;  // offered legs still alive
    // Cause to report if nobody answers; 0 means that no terminal has rejected yet.
    std::uint8_t rejectCause = 0;
    bool responded = false;
    std::string routedNumber;  // full number the call reached
    // Pending events, 0 when none is scheduled. A callback that may end the call zeroes its own id
    // first, so that Finish does not cancel the event that is just running.
    emu::World::EventId responseTimer = 0, noAnswerTimer = 0, chargeTimer = 0;
    Pipe toCallee, toCaller;
  };
  struct Route {
    LineId line = 0;
    std::string delivered;
    std::string full;
  };

  Exchange& ex;
  // Indexed by line id minus one. Lines are never removed, so ids stay valid, but adding one may
  // reallocate the vector and invalidate references into it.
  std::vector<LineRec> lines;
  std::map<std::uint32_t, PortRec> ports;
  std::map<LegId, Leg> legs;
  std::map<std::uint32_t, Call> calls;
  std::deque<CallInfo> history;
  std::uint32_t nextPort = 1, nextLeg = 1, nextCall = 1;
  // Scheduled events hold a weak pointer to this. It expires with the Impl, and an event still
  // queued in the world then returns before it touches the destroyed object.
  std::shared_ptr<int> life = std::make_shared<int>(0);

  explicit Impl(Exchange& e) : ex(e) {}

  emu::World& World() { return ex.world_; }
  const ExchangeConfig& Cfg() const { return ex.config_; }

  LineRec& LineOf(LineId id) {
    if (id == 0 || id > lines.size()) throw std::invalid_argument("unknown line");
    return lines[id - 1];
  }

  // A port without a protocol of its own follows its line and so matches by definition.
  bool ProtocolMatches(const PortRec& p) const {
    return !p.protocol || *p.protocol == lines[p.line - 1].config.protocol;
  }

  // Runs fn on the port's terminal after delay, in the machine context that attached it.
  void Notify(std::uint32_t portId, emu::Ticks delay, std::function<void(Terminal&)> fn) {
    auto it = ports.find(portId);
    if (it == ports.end()) return;
    // The event is scheduled under the context of the attaching machine, not that of whoever
    // caused the notification, which may be the terminal at the other end of the call.
    emu::ContextScope scope(it->second.machine);
    std::weak_ptr<int> alive = life;
    World().Schedule(delay, [this, alive, portId, fn = std::move(fn)] {
      if (alive.expired()) return;
      // The port is looked up again because it may have been detached during the delay. Port ids
      // are not reused, so a late event cannot reach another terminal.
      auto p = ports.find(portId);
      if (p != ports.end()) fn(*p->second.terminal);
    });
  }

  // Notifies a leg only while it is still alive when the notification arrives.
  void NotifyLeg(LegId legId, emu::Ticks delay, std::function<void(Terminal&, LegId)> fn) {
    auto it = legs.find(legId);
    if (it == legs.end()) return;
    Notify(it->second.port, delay, [this, legId, fn = std::move(fn)](Terminal& t) {
      if (legs.count(legId)) fn(t, legId);
    });
  }

  // Ends a leg: its terminal hears the clearing once, and nothing after it.
  void EndLeg(LegId legId, Clearing clearing) {
    auto it = legs.find(legId);
    if (it == legs.end()) return;
    std::uint32_t portId = it->second.port;
    // The leg goes before the disconnect is queued. Anything NotifyLeg still has pending for it,
    // such as data in flight, is then dropped on arrival, which makes OnDisconnect the last thing
    // heard. The disconnect itself must use Notify, as NotifyLeg would no longer find the leg.
    legs.erase(it);
    Notify(portId, Cfg().signalDelay, [legId, clearing](Terminal& t) { t.OnDisconnect(legId, clearing); });
  }

  void DropLegSilently(LegId legId) { legs.erase(legId); }

  void CancelTimer(emu::World::EventId& id) {
    if (id) World().Cancel(id);
    id = 0;
  }

  // Does the bookkeeping for the end of a call and tells nobody: legs still present are erased
  // without an OnDisconnect, so callers end them through EndLeg first. References to the call are
  // invalid afterwards.
  void Finish(std::uint32_t callId, std::uint8_t endCause) {
    auto it = calls.find(callId);
    if (it == calls.end()) return;
    Call& c = it->second;
    CancelTimer(c.responseTimer);
    CancelTimer(c.noAnswerTimer);
    CancelTimer(c.chargeTimer);
    // All lines are searched because a call may hold a channel on two lines, or two on one line
    // when it calls a number of its own line.
    for (auto& line : lines) {
      for (auto& ch : line.channels) {
        if (ch == callId) ch = 0;
      }
    }
    for (LegId l : c.callees) legs.erase(l);
    legs.erase(c.info.callerLeg);
    c.info.state = CallState::kEnded;
    c.info.endCause = endCause;
    history.push_back(c.info);
    if (history.size() > kHistoryLimit) history.pop_front();
    calls.erase(it);
  }

  // The network clears toward the caller and every callee leg still alive.
  void ClearAll(Call& c, Clearing toCaller, Clearing toCallees) {
    // The id is copied out first, and Finish destroys c, so callers must not use the call or its
    // legs after this returns. The cause sent to the caller is also what the history records as
    // endCause.
    std::uint32_t id = c.info.id;
    EndLeg(c.info.callerLeg, toCaller);
    for (LegId l : std::vector<LegId>(c.callees)) EndLeg(l, toCallees);
    Finish(id, toCaller.cause);
  }

  static Clearing Network(std::uint8_t cause) { return Clearing{cause, location::kLocalNetwork, Clearing::Failure::kNone}; }
  static Clearing ByUser(std::uint8_t cause) { return Clearing{cause, location::kUser, Clearing::Failure::kNone}; }
  static Clearing Completion() { return Clearing{}; }
  static Clearing Failed(Clearing::Failure f) { return Clearing{0, location::kUser, f}; }

  // Takes the lowest free channel and returns its number counted from 1; 0 means that all are
  // busy.
  int AllocateChannel(LineRec& line, std::uint32_t callId) {
    for (std::size_t i = 0; i < line.channels.size(); ++i) {
      if (line.channels[i] == 0) {
        line.channels[i] = callId;
        return static_cast<int>(i) + 1;
      }
    }
    return 0;
  }

  // Finds the line whose number matches the longest tail of the dialled digits, so prefixes in
  // front do not matter. The comparison is strict: of two equally long matches the line added
  // first wins.
  std::optional<Route> Resolve(const std::string& dialled) const {
    std::optional<Route> best;
    std::size_t bestLen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const LineConfig& cfg = lines[i].config;
      LineId id = static_cast<LineId>(i + 1);
      if (cfg.access == Access::kPointToMultipoint) {
        for (const std::string& msn : cfg.numbers) {
          if (EndsWith(dialled, msn) && msn.size() > bestLen) {
            best = Route{id, msn, msn};
            bestLen = msn.size();
          }
        }
        continue;
      }
      const std::string& base = cfg.numbers.front();
      std::size_t d = static_cast<std::size_t>(cfg.ddiDigits);
      // With base 5550 and two extension digits, dialling 030555012 splits into head 0305550 and
      // extension 12. The head ends with the base, so the terminal is given 12 and the full number
      // is 555012, a match of length 6.
      if (d > 0 && dialled.size() >= base.size() + d) {
        std::string head = dialled.substr(0, dialled.size() - d);
        std::string ext = dialled.substr(dialled.size() - d);
        if (EndsWith(head, base) && base.size() + d > bestLen) {
          best = Route{id, ext, base + ext};
          bestLen = base.size() + d;
          continue;
        }
      }
      if (EndsWith(dialled, base) && base.size() > bestLen) {
        // The base number was dialled without an extension. On a line with extensions the terminal
        // then gets an empty called number.
        best = Route{id, d > 0 ? std::string() : base, base};
        bestLen = base.size();
      }
    }
    return best;
  }

  // The line's own full number that the digits name, if they name one.
  std::optional<std::string> OwnNumber(const LineConfig& cfg, const std::string& digits) const {
    if (digits.empty() || !AllDigits(digits)) return std::nullopt;
    if (cfg.access == Access::kPointToMultipoint) {
      for (const std::string& msn : cfg.numbers) {
        if (EndsWith(digits, msn)) return msn;
      }
      return std::nullopt;
    }
    const std::string& base = cfg.numbers.front();
    std::size_t d = static_cast<std::size_t>(cfg.ddiDigits);
    if (d == 0) return EndsWith(digits, base) ? std::optional<std::string>(base) : std::nullopt;
    // Exactly as many digits as an extension has are taken as the extension alone: with base 5550
    // and two digits, 12 becomes 555012. Longer input must contain the base in front of the
    // extension.
    if (digits.size() == d) return base + digits;
    if (digits.size() >= base.size() + d && EndsWith(digits.substr(0, digits.size() - d), base)) {
      return base + digits.substr(digits.size() - d);
    }
    return std::nullopt;
  }

  // Decides which number the other party sees. A number that belongs to the line is replaced by
  // its configured form and marked as verified; one that does not is discarded for the fallback,
  // marked as network provided. A line with clipNoScreening passes the offered number on, type and
  // plan included.
  PartyNumber Screen(const LineConfig& cfg, const std::optional<Number>& offered, Presentation presentation,
                     const std::string& fallback) const {
    PartyNumber p;
    p.presentation = presentation;
    p.number.digits = fallback;
    p.screening = Screening::kNetworkProvided;
    if (offered && !offered->digits.empty()) {
      if (cfg.clipNoScreening) {
        p.number = *offered;
        p.screening = Screening::kUserNotScreened;
      } else if (auto own = OwnNumber(cfg, offered->digits)) {
        p.number.digits = *own;
        p.screening = Screening::kUserVerifiedPassed;
      }
    }
    // Restricted numbers lose their digits here but keep the screening and presentation values, so
    // the other side can tell that a number was withheld.
    if (presentation != Presentation::kAllowed) p.number.digits.clear();
    return p;
  }

  // ---- actions ----

  LegId Setup(std::uint32_t portId, const SetupRequest& req) {
    PortRec& port = ports.at(portId);
    LineRec& line = lines[port.line - 1];
    LegId legId = nextLeg++;
    std::uint32_t callId = nextCall++;
    // Leg and call exist before the first check, so a refused set-up still returns a usable leg
    // id, hears its OnDisconnect after the signal delay and appears in the history.
    legs[legId] = Leg{legId, callId, portId, true, LegState::kCalling};
    Call& c = calls[callId];
    c.info.id = callId;
    c.info.callerLeg = legId;
    c.info.callerLine = port.line;
    c.info.called = req.called.digits;

    // Usable only while the caller's is the sole leg, because it ends no callee. It destroys the
    // call, so c must not be touched after it.
    auto fail = [&](Clearing clearing) {
      EndLeg(legId, clearing);
      Finish(callId, clearing.cause);
      return legId;
    };
    if (!line.up) return fail(Failed(Clearing::Failure::kLayer1));
    if (!ProtocolMatches(port)) return fail(Failed(Clearing::Failure::kLayer3));
    if (req.bearer.empty()) return fail(Network(cause::kMandatoryIeMissing));
    if (!KnownTransferCapability(req.bearer[0])) return fail(Network(cause::kBearerNotImplemented));
    if (req.called.digits.empty() || !AllDigits(req.called.digits)) return fail(Network(cause::kInvalidNumberFormat));
    // The caller's channel is taken before the target's. A call between two numbers of one
    // basic-rate line thus needs both of its channels; with one already in use the caller hears
    // busy.
    int callerChannel = AllocateChannel(line, callId);
    if (callerChannel == 0) return fail(Network(cause::kNoCircuitAvailable));
    c.info.callerChannel = callerChannel;
    // Queued before routing. If a check below fails, the leg is gone when this falls due and the
    // caller hears only the disconnect.
    NotifyLeg(legId, Cfg().signalDelay, [callerChannel](Terminal& t, LegId l) { t.OnProceeding(l, callerChannel); });

    auto route = Resolve(req.called.digits);
    if (!route) return fail(Network(cause::kUnallocatedNumber));
    LineRec& target = lines[route->line - 1];
    if (!target.up || target.ports.empty()) return fail(Network(cause::kDestinationOutOfOrder));
    int calleeChannel = AllocateChannel(target, callId);
    if (calleeChannel == 0) return fail(Network(cause::kUserBusy));
    c.info.calleeLine = route->line;
    c.info.calleeChannel = calleeChannel;
    c.routedNumber = route->full;

    std::string fallback = line.config.numbers.front();
    PartyNumber calling = Screen(line.config, req.calling, req.presentation, fallback);
    c.info.calling = calling.number.digits;

    SetupIndication ind;
    ind.called.digits = route->delivered;
    ind.calledSubaddress = req.calledSubaddress;
    ind.calling = calling;
    ind.callingSubaddress = req.callingSubaddress;
    ind.bearer = req.bearer;
    ind.lowLayer = req.lowLayer;
    ind.highLayer = req.highLayer;
    ind.channel = calleeChannel;
    for (std::uint32_t pid : target.ports) {
      // If no port matches, the call stays without callees and the response timer ends it with
      // kNoUserResponding.
      if (!ProtocolMatches(ports.at(pid))) continue;
      LegId callee = nextLeg++;
      legs[callee] = Leg{callee, callId, pid, false, LegState::kOffered};
      c.callees.push_back(callee);
      NotifyLeg(callee, Cfg().signalDelay, [ind](Terminal& t, LegId l) { t.OnSetup(l, ind); });
    }
    c.responseTimer = Timer(callId, Cfg().setupResponseTimeout, [this](Call& call) {
      call.responseTimer = 0;
      if (call.responded) return;
      // When some terminals rejected and the rest stayed silent, the rejection is reported as the
      // user's cause; with no rejection at all the network reports that nobody responded.
      std::uint8_t why = call.rejectCause ? call.rejectCause : cause::kNoUserResponding;
      ClearAll(call, call.rejectCause ? ByUser(why) : Network(why), Network(cause::kRecoveryOnTimerExpiry));
    });
    return legId;
  }

  // Schedules fn for a call, and skips it if the call has ended by then. fn may end the call
  // itself, as the lookup result is not used after it.
  emu::World::EventId Timer(std::uint32_t callId, emu::Ticks delay, std::function<void(Call&)> fn) {
    std::weak_ptr<int> alive = life;
    return World().Schedule(delay, [this, alive, callId, fn = std::move(fn)] {
      if (alive.expired()) return;
      auto it = calls.find(callId);
      if (it != calls.end()) fn(it->second);
    });
  }

  // The port must match too, so a terminal cannot act on a leg of another one. Ended legs yield
  // null, which is why late actions have no effect.
  Leg* FindLeg(LegId id, std::uint32_t portId) {
    auto it = legs.find(id);
    if (it == legs.end() || it->second.port != portId) return nullptr;
    return &it->second;
  }

  Call* CallOf(const Leg& leg) {
    auto it = calls.find(leg.call);
    return it == calls.end() ? nullptr : &it->second;
  }

  // The first sign of life from any callee swaps the short response timer for the no-answer timer.
  // Later responses do not restart it, so by default the caller waits 60 seconds from the first
  // response.
  void MarkResponded(Call& c) {
    if (c.responded) return;
    c.responded = true;
    CancelTimer(c.responseTimer);
    c.noAnswerTimer = Timer(c.info.id, Cfg().noAnswerTimeout, [this](Call& call) {
      call.noAnswerTimer = 0;
      if (call.info.state == CallState::kActive) return;
      ClearAll(call, Network(cause::kNoAnswer), Network(cause::kRecoveryOnTimerExpiry));
    });
  }

  bool Offered(const Leg& leg) const {
    return !leg.caller && (leg.state == LegState::kOffered || leg.state == LegState::kResponded ||
                           leg.state == LegState::kAlerting);
  }

  void Proceeding(std::uint32_t portId, LegId id) {
    Leg* leg = FindLeg(id, portId);
    if (!leg || leg->state != LegState::kOffered) return;
    Call* c = CallOf(*leg);
    if (!c || c->info.state == CallState::kActive) return;
    leg->state = LegState::kResponded;
    MarkResponded(*c);
  }

  void Alerting(std::uint32_t portId, LegId id) {
    Leg* leg = FindLeg(id, portId);
    if (!leg || !Offered(*leg)) return;
    Call* c = CallOf(*leg);
    if (!c || c->info.state == CallState::kActive) return;
    leg->state = LegState::kAlerting;
    MarkResponded(*c);
    // Several terminals may alert for one call; the state change lets only the first of them reach
    // the caller.
    if (c->info.state == CallState::kOffered) {
      c->info.state = CallState::kAlerting;
      NotifyLeg(c->info.callerLeg, Cfg().signalDelay, [](Terminal& t, LegId l) { t.OnAlerting(l); });
    }
  }

  void Connect(std::uint32_t portId, LegId id, const ConnectRequest& req) {
    Leg* leg = FindLeg(id, portId);
    if (!leg || !Offered(*leg)) return;
    Call* c = CallOf(*leg);
    if (!c || c->info.state == CallState::kActive) return;
    // Set at once rather than after the signal delay, so the first terminal to connect wins even
    // if another one answers before hearing that it lost.
    c->info.state = CallState::kActive;
    c->info.answeredLeg = id;
    leg->state = LegState::kConnected;
    // The caller's leg lives exactly as long as its call outside the clearing functions, so at()
    // finds it.
    legs.at(c->info.callerLeg).state = LegState::kConnected;
    CancelTimer(c->responseTimer);
    CancelTimer(c->noAnswerTimer);

    const LineConfig& calleeLine = lines[c->info.calleeLine - 1].config;
    ConnectIndication toCaller;
    // If the answering terminal offers no valid number, the caller sees the number that was
    // reached, for example 555012 for extension 12 behind base 5550.
    toCaller.connected = Screen(calleeLine, req.number, req.presentation, c->routedNumber);
    toCaller.connectedSubaddress = req.subaddress;
    toCaller.lowLayer = req.lowLayer;
    toCaller.channel = c->info.callerChannel;
    NotifyLeg(c->info.callerLeg, Cfg().signalDelay, [toCaller](Terminal& t, LegId l) { t.OnConnect(l, toCaller); });
    ConnectIndication ack;
    ack.channel = c->info.calleeChannel;
    NotifyLeg(id, Cfg().signalDelay, [ack](Terminal& t, LegId l) { t.OnConnect(l, ack); });

    for (LegId other : std::vector<LegId>(c->callees)) {
      if (other != id) EndLeg(other, Network(cause::kNonSelectedUserClearing));
    }
    // From here on the list holds only the answering leg, so later clearing deals with exactly the
    // two connected parties.
    c->callees = {id};

    const LineConfig& callerLine = lines[c->info.callerLine - 1].config;
    if (callerLine.chargeInterval > 0) {
      // With an interval of 10 seconds, a call that lasts 25 seconds costs 3 units: one at
      // connect, one after 10 and one after 20 seconds.
      c->info.chargeUnits = 1;
      NotifyLeg(c->info.callerLeg, Cfg().signalDelay, [](Terminal& t, LegId l) { t.OnCharge(l, 1); });
      StartCharging(*c, callerLine.chargeInterval);
    }
  }

  // Each tick schedules the next one, overwriting chargeTimer, so Finish can stop the chain at any
  // time by cancelling the one pending event.
  void StartCharging(Call& c, emu::Ticks interval) {
    c.chargeTimer = Timer(c.info.id, interval, [this, interval](Call& call) {
      std::uint32_t units = ++call.info.chargeUnits;
      NotifyLeg(call.info.callerLeg, 0, [units](Terminal& t, LegId l) { t.OnCharge(l, units); });
      StartCharging(call, interval);
    });
  }

  // A called leg leaves the offer by rejecting; the caller hears the best
  // cause once every offered leg has gone.
  void Reject(std::uint32_t portId, LegId id, std::uint8_t why) {
    Leg* leg = FindLeg(id, portId);
    if (!leg || !Offered(*leg)) return;
    Call* c = CallOf(*leg);
    if (!c || c->info.state == CallState::kActive) return;
    // Zero must not be stored, because rejectCause uses it for "no rejection yet".
    if (why == 0) why = cause::kCallRejected;
    // The first cause is kept, except that busy overrides any other. kCallRejected followed by
    // kUserBusy gives busy, and so does the reverse order.
    if (c->rejectCause == 0 || why == cause::kUserBusy) c->rejectCause = why;
    // leg points to freed memory after this call; c stays valid until ClearAll.
    EndLeg(id, Completion());
    std::erase(c->callees, id);
    if (c->callees.empty()) ClearAll(*c, ByUser(c->rejectCause), Completion());
  }

  void Release(std::uint32_t portId, LegId id, std::uint8_t why) {
    Leg* leg = FindLeg(id, portId);
    if (!leg) return;
    Call* c = CallOf(*leg);
    if (!c) return;
    if (why == 0) why = cause::kNormalClearing;
    if (leg->caller) {
      // The caller gets the cause-free completion, so endCause becomes 0 here, while the called
      // side hears the cause given.
      ClearAll(*c, Completion(), ByUser(why));
      return;
    }
    if (leg->state != LegState::kConnected) {
      Reject(portId, id, why);
      return;
    }
    EndLeg(id, Completion());
    c->callees.clear();
    ClearAll(*c, ByUser(why), Completion());
  }

  // Sends by queueing: true means that the frame was accepted, not that it will arrive. If the
  // call is cleared first, neither the data nor the OnDataSent confirmation is delivered, though
  // the bytes stay counted.
  bool SendData(std::uint32_t portId, LegId id, std::span<const std::uint8_t> frame, std::uint64_t tag) {
    Leg* leg = FindLeg(id, portId);
    if (!leg || leg->state != LegState::kConnected || frame.empty() || frame.size() > Port::kMaxFrame) return false;
    Call* c = CallOf(*leg);
    if (!c || c->info.state != CallState::kActive) return false;
    Pipe& pipe = leg->caller ? c->toCallee : c->toCaller;
    LegId far = leg->caller ? c->info.answeredLeg : c->info.callerLeg;
    (leg->caller ? c->info.bytesToCallee : c->info.bytesToCaller) += frame.size();
    emu::Ticks now = World().Now();
    // At the default 125 microseconds per byte, a 160-byte frame takes 20 ms. Two such frames sent
    // together at time 0 arrive at 20 and 40 ms, because the second waits for freeAt.
    emu::Ticks start = std::max(now, pipe.freeAt);
    pipe.freeAt = start + static_cast<emu::Ticks>(frame.size()) * Cfg().byteTime;
    emu::Ticks delay = pipe.freeAt - now;
    // The tap runs synchronously and gets the sender's own buffer, so it has to copy whatever it
    // wants to keep.
    if (frameTap) frameTap(Exchange::FrameSeen{c->info.id, leg->caller, pipe.freeAt, frame});
    std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    NotifyLeg(far, delay, [bytes = std::move(bytes)](Terminal& t, LegId l) { t.OnData(l, bytes); });
    NotifyLeg(id, delay, [tag](Terminal& t, LegId l) { t.OnDataSent(l, tag); });
    return true;
  }

  // The legs of the given ports end as failed; the far ends hear cause 27.
  void FailPorts(const std::vector<std::uint32_t>& failed, bool notifyFailed) {
    auto isFailed = [&](std::uint32_t pid) { return std::find(failed.begin(), failed.end(), pid) != failed.end(); };
    std::vector<std::uint32_t> ids;
    // The ids are collected first because Finish and ClearAll erase from calls, which would
    // invalidate the iterator of a running loop.
    for (auto& [id, c] : calls) ids.push_back(id);
    for (std::uint32_t callId : ids) {
      auto it = calls.find(callId);
      if (it == calls.end()) continue;
      Call& c = it->second;
      auto end = [&](LegId l, Clearing farClearing) {
        auto lit = legs.find(l);
        if (lit == legs.end()) return;
        if (isFailed(lit->second.port)) {
          if (notifyFailed) {
            EndLeg(l, Failed(Clearing::Failure::kLayer1));
          } else {
            DropLegSilently(l);
          }
        } else {
          EndLeg(l, farClearing);
        }
      };
      bool callerFailed = isFailed(legs.at(c.info.callerLeg).port);
      bool answeredFailed = c.info.answeredLeg && legs.count(c.info.answeredLeg) &&
                            isFailed(legs.at(c.info.answeredLeg).port);
      // A call cannot go on without its caller or its answering party. Both legs end here, each
      // according to whether its own port failed, and Finish runs directly because the two sides
      // need different clearings.
      if (callerFailed || answeredFailed) {
        end(c.info.callerLeg, Network(cause::kDestinationOutOfOrder));
        for (LegId l : std::vector<LegId>(c.callees)) end(l, Network(cause::kDestinationOutOfOrder));
        // A caller on a failed port has received no cause, hence 0.
        Finish(callId, callerFailed ? 0 : cause::kDestinationOutOfOrder);
        continue;
      }
      // Offered legs on a failed port drop out of the offer.
      for (LegId l : std::vector<LegId>(c.callees)) {
        if (!isFailed(legs.at(l).port)) continue;
        end(l, Clearing{});
        std::erase(c.callees, l);
      }
      // The offer has lost its last leg. An earlier rejection takes precedence over the failure as
      // the cause for the caller.
      if (c.callees.empty() && c.info.state != CallState::kActive) {
        std::uint8_t why = c.rejectCause ? c.rejectCause : cause::kDestinationOutOfOrder;
        ClearAll(c, Network(why), Completion());
      }
    }
  }
};

// ---- Port ----

bool Port::LineUp() const { return exchange_.LineUp(line_); }

// Takes effect for later set-ups and offers; calls already under way are not checked again.
void Port::SetProtocol(DChannelProtocol protocol) { exchange_.impl_->ports.at(id_).protocol = protocol; }

// The methods below pass on the port's own id, which Impl checks against the leg's owner.
LegId Port::Setup(const SetupRequest& request) { return exchange_.impl_->Setup(id_, request); }
void Port::Proceeding(LegId leg) { exchange_.impl_->Proceeding(id_, leg); }
void Port::Alerting(LegId leg) { exchange_.impl_->Alerting(id_, leg); }
void Port::Connect(LegId leg, const ConnectRequest& request) { exchange_.impl_->Connect(id_, leg, request); }
void Port::Reject(LegId leg, std::uint8_t cause) { exchange_.impl_->Reject(id_, leg, cause); }
void Port::Release(LegId leg, std::uint8_t cause) { exchange_.impl_->Release(id_, leg, cause); }
bool Port::SendData(LegId leg, std::span<const std::uint8_t> frame, std::uint64_t tag) {
  return exchange_.impl_->SendData(id_, leg, frame, tag);
}

// ---- Exchange ----

void Exchange::SetFrameTap(std::function<void(const FrameSeen&)> tap) { impl_->frameTap = std::move(tap); }

Exchange::Exchange(emu::World& world, ExchangeConfig config)
    : world_(world), config_(config), impl_(std::make_unique<Impl>(*this)) {}

Exchange::~Exchange() = default;

LineId Exchange::AddLine(LineConfig config) {
  if (config.numbers.empty()) throw std::invalid_argument("a line needs a number");
  for (const auto& n : config.numbers) {
    if (n.empty() || !AllDigits(n)) throw std::invalid_argument("line numbers are digits");
  }
  if (config.access == Access::kPointToPoint && config.numbers.size() != 1) {
    throw std::invalid_argument("a point-to-point line has one base number");
  }
  if (config.kind == LineKind::kPrimaryRate && config.access != Access::kPointToPoint) {
    throw std::invalid_argument("a primary-rate line is point-to-point");
  }
  if (config.ddiDigits < 0 || (config.ddiDigits > 0 && config.access != Access::kPointToPoint)) {
    throw std::invalid_argument("extensions need a point-to-point line");
  }
  // The default is resolved here and stored back, so the configuration returned by Line shows the
  // actual count instead of 0.
  int channels = config.bChannels > 0 ? config.bChannels : (config.kind == LineKind::kBasicRate ? 2 : 30);
  Impl::LineRec rec;
  rec.config = std::move(config);
  rec.config.bChannels = channels;
  rec.channels.assign(static_cast<std::size_t>(channels), 0);
  impl_->lines.push_back(std::move(rec));
  return static_cast<LineId>(impl_->lines.size());
}

// The reference points into the vector of lines, so a later AddLine may invalidate it.
const LineConfig& Exchange::Line(LineId line) const { return impl_->LineOf(line).config; }

int Exchange::ChannelCount(LineId line) const { return impl_->LineOf(line).config.bChannels; }

int Exchange::FreeChannels(LineId line) const {
  const auto& ch = impl_->LineOf(line).channels;
  return static_cast<int>(std::count(ch.begin(), ch.end(), 0u));
}

Port& Exchange::Attach(LineId line, Terminal& terminal) {
  auto& rec = impl_->LineOf(line);
  if (rec.config.access == Access::kPointToPoint && !rec.ports.empty()) {
    throw std::invalid_argument("a point-to-point line takes one terminal");
  }
  std::uint32_t id = impl_->nextPort++;
  Impl::PortRec p;
  p.id = id;
  p.line = line;
  p.terminal = &terminal;
  // Remembered so that all notifications to this terminal run in the context of the machine that
  // attaches it.
  p.machine = emu::CurrentMachine();
  p.port.reset(new Port(*this, id, line));
  // The Port lives on the heap, so the handle stays valid when the record is moved into the map,
  // until Detach.
  Port& handle = *p.port;
  impl_->ports.emplace(id, std::move(p));
  rec.ports.push_back(id);
  return handle;
}

// Destroys the Port, so the reference passed in dangles afterwards; a second Detach must not be
// made with it.
void Exchange::Detach(Port& port) {
  std::uint32_t id = port.id_;
  auto it = impl_->ports.find(id);
  if (it == impl_->ports.end()) return;
  // Calls are failed while the port is still registered. The unplugged terminal's legs vanish
  // silently, and notifications already queued for it find no port later.
  impl_->FailPorts({id}, false);
  std::erase(impl_->lines[it->second.line - 1].ports, id);
  impl_->ports.erase(it);
}

void Exchange::SetLineUp(LineId line, bool up) {
  auto& rec = impl_->LineOf(line);
  // Setting the current state again does nothing, so terminals hear OnLineState only for real
  // changes.
  if (rec.up == up) return;
  rec.up = up;
  // The line is marked down before its calls end. Terminals attached to it get their disconnects
  // queued ahead of the line-state notification.
  if (!up) impl_->FailPorts(rec.ports, true);
  for (std::uint32_t pid : rec.ports) {
    impl_->Notify(pid, config_.signalDelay, [up](Terminal& t) { t.OnLineState(up); });
  }
}

bool Exchange::LineUp(LineId line) const { return impl_->LineOf(line).up; }

// Any living leg identifies the call, including one that is only offered. Returns false when the
// leg has already ended.
bool Exchange::DropCall(LegId leg, std::uint8_t cause) {
  auto it = impl_->legs.find(leg);
  if (it == impl_->legs.end()) return false;
  Impl::Call* c = impl_->CallOf(it->second);
  if (!c) return false;
  impl_->ClearAll(*c, Impl::Network(cause), Impl::Network(cause));
  return true;
}

// Returns copies in ascending call id, which is the order in which the calls were set up.
std::vector<CallInfo> Exchange::Calls() const {
  std::vector<CallInfo> out;
  for (const auto& [id, c] : impl_->calls) out.push_back(c.info);
  return out;
}

std::vector<CallInfo> Exchange::History() const { return {impl_->history.begin(), impl_->history.end()}; }

}  // namespace sim::isdn
