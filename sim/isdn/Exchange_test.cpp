/*
 * Drives the exchange end to end in simulated time. A test adds lines, plugs recording terminals
 * into them, dials through a terminal's port and runs the world forward so the signalling can take
 * place, then compares what both ends were told. A terminal answers an incoming setup by itself
 * according to its answer setting, or the test answers by hand through the port with the leg taken
 * from the recorded setup. Event lists grow until a test clears them, so tests with several calls
 * either clear them between calls or read the newest event of a kind.
 */
#include "sim/isdn/Exchange.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace sim::isdn {
namespace {

using emu::kMillisecond;
using emu::kSecond;

// One flat record serves all callbacks. Only kind, leg, at and machine are common; of the rest
// just the field that belongs to the kind is filled and the others keep their defaults, so check
// kind before reading them.
struct Event {
  enum Kind { kSetup, kProceeding, kAlerting, kConnect, kDisconnect, kData, kSent, kCharge, kLineState };
  Kind kind = kSetup;
  LegId leg = 0;
  emu::Ticks at = 0;
  SetupIndication setup;
  ConnectIndication connect;
  Clearing clearing;
  std::vector<std::uint8_t> data;
  std::uint64_t tag = 0;
  std::uint32_t units = 0;
  bool up = false;
  std::string machine;
};

// A terminal that records what the network tells it and answers as told.
class Recorder : public Terminal {
 public:
  explicit Recorder(emu::World& w) : world_(w) {}
  enum class Answer { kNothing, kProceeding, kAlert, kConnect, kReject };
  Answer answer = Answer::kNothing;
  std::uint8_t rejectCause = cause::kCallRejected;
  // Set by Plug after Attach has returned, because Attach needs the recorder first. Every answer
  // but kNothing goes through this pointer, so it must be set before a setup can arrive.
  Port* port = nullptr;
  std::vector<Event> events;

  // The setup is stored before the answer is given, so anything the answer sets off is listed
  // after it.
  void OnSetup(LegId leg, const SetupIndication& s) override {
    Event e = Make(Event::kSetup, leg);
    e.setup = s;
    events.push_back(e);
    switch (answer) {
      case Answer::kNothing: break;
      case Answer::kProceeding: port->Proceeding(leg); break;
      case Answer::kAlert: port->Alerting(leg); break;
      case Answer::kConnect: port->Connect(leg); break;
      case Answer::kReject: port->Reject(leg, rejectCause); break;
    }
  }
  void OnProceeding(LegId leg, int) override { events.push_back(Make(Event::kProceeding, leg)); }
  void OnAlerting(LegId leg) override { events.push_back(Make(Event::kAlerting, leg)); }
  void OnConnect(LegId leg, const ConnectIndication& c) override {
    Event e = Make(Event::kConnect, leg);
    e.connect = c;
    events.push_back(e);
  }
  void OnDisconnect(LegId leg, const Clearing& c) override {
    Event e = Make(Event::kDisconnect, leg);
    e.clearing = c;
    events.push_back(e);
  }
  void OnData(LegId leg, std::span<const std::uint8_t> f) override {
    Event e = Make(Event::kData, leg);
    e.data.assign(f.begin(), f.end());
    events.push_back(e);
  }
  void OnDataSent(LegId leg, std::uint64_t tag) override {
    Event e = Make(Event::kSent, leg);
    e.tag = tag;
    events.push_back(e);
  }
  void OnCharge(LegId leg, std::uint32_t units) override {
    Event e = Make(Event::kCharge, leg);
    e.units = units;
    events.push_back(e);
  }
  void OnLineState(bool up) override {
    Event e = Make(Event::kLineState, 0);
    e.up = up;
    events.push_back(e);
  }

  // Searches from the back, so it finds the newest event of the kind, or null if there is none.
  // The pointer leads into the events vector and may dangle once another event is added.
  const Event* Last(Event::Kind k) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind == k) return &*it;
    }
    return nullptr;
  }
  int Count(Event::Kind k) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [k](const Event& e) { return e.kind == k; }));
  }

 private:
  // Stamps the event with simulated time and with the machine current during the callback. Outside
  // a machine the name stays empty.
  Event Make(Event::Kind k, LegId leg) {
    Event e;
    e.kind = k;
    e.leg = leg;
    e.at = world_.Now();
    if (auto* m = emu::CurrentMachine()) e.machine = m->Name();
    return e;
  }
  emu::World& world_;
};

class ExchangeTest : public ::testing::Test {
 protected:
  emu::World world;
  Exchange exchange{world};
  // Held by pointer so that a recorder keeps its address while the vector grows: the exchange is
  // given a reference to it in Attach, and tests keep references from Plug.
  std::vector<std::unique_ptr<Recorder>> recorders;

  // The defaults describe a basic-rate line for several terminals without direct dial-in. Tests
  // that need other LineConfig fields, such as the charge interval, fill one themselves.
  LineId AddLine(std::vector<std::string> numbers, Access access = Access::kPointToMultipoint,
                 LineKind kind = LineKind::kBasicRate, int ddi = 0) {
    LineConfig c;
    c.numbers = std::move(numbers);
    c.access = access;
    c.kind = kind;
    c.ddiDigits = ddi;
    return exchange.AddLine(c);
  }
  Recorder& Plug(LineId line) {
    recorders.push_back(std::make_unique<Recorder>(world));
    Recorder& r = *recorders.back();
    r.port = &exchange.Attach(line, r);
    return r;
  }
  // Fills in only the called number and a digital bearer. Tests that need a calling number, a
  // subaddress or another bearer change the result before passing it to Setup.
  static SetupRequest Dial(std::string number) {
    SetupRequest s;
    s.called.digits = std::move(number);
    s.bearer = DigitalBearer();
    return s;
  }
};

TEST_F(ExchangeTest, RoutesByLongestNumberSuffixAndDirectDialIn) {
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001", "5552002"});
  // This number is also a suffix of 5552001 on line b, so a lookup that took the first or the
  // shortest match could ring the wrong terminal.
  LineId d = AddLine({"2001"});
  // With two direct dial-in digits, 555317 is split into the line's number 5553 and the extension
  // 17, and only the extension is delivered.
  LineId c = AddLine({"5553"}, Access::kPointToPoint, LineKind::kPrimaryRate, 2);
  Recorder& caller = Plug(a);
  Recorder& rb = Plug(b);
  Recorder& rc = Plug(c);
  Recorder& rd = Plug(d);
  struct Case {
    std::string dialled;
    Recorder* reached;
    std::string delivered;
  };
  // Leading digits before a matching suffix are ignored, so 0305552002 reaches 5552002. The longer
  // match wins for 5552001, while 4442001 matches only 2001. Dialling the dial-in line's bare
  // number delivers an empty called number. The last two cases reach nobody: one is malformed and
  // the other is no suffix of any line.
  const Case cases[] = {
      {"5552001", &rb, "5552001"},  {"0305552002", &rb, "5552002"}, {"4442001", &rd, "2001"},
      {"555317", &rc, "17"},        {"0305553", &rc, ""},            {"+49", nullptr, ""},
      {"9999", nullptr, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dialled);
    // Counts below are per case, so what earlier cases left must go.
    for (auto& r : recorders) r->events.clear();
    LegId leg = caller.port->Setup(Dial(k.dialled));
    world.RunFor(100 * kMillisecond);
    if (k.reached) {
      ASSERT_EQ(k.reached->Count(Event::kSetup), 1);
      EXPECT_EQ(k.reached->Last(Event::kSetup)->setup.called.digits, k.delivered);
      for (auto& r : recorders) {
        // The caller is left out here and the reached terminal was checked above; the rest must
        // not have been offered the call.
        if (r.get() != k.reached && r.get() != &caller) {
          EXPECT_EQ(r->Count(Event::kSetup), 0);
        }
      }
      // The caller's basic-rate line has two channels and five of the cases get through. Without
      // the release the third call would find no free channel.
      caller.port->Release(leg);
    } else {
      ASSERT_NE(caller.Last(Event::kDisconnect), nullptr);
      std::uint8_t expected = k.dialled == "+49" ? cause::kInvalidNumberFormat : cause::kUnallocatedNumber;
      EXPECT_EQ(caller.Last(Event::kDisconnect)->clearing.cause, expected);
    }
    // Gives the release time to finish, so that the next case starts with free channels and the
    // call list is empty at the end.
    world.RunFor(100 * kMillisecond);
  }
  EXPECT_TRUE(exchange.Calls().empty());
}

TEST_F(ExchangeTest, CallConnectsCarriesDataAt64kbitBothWaysAndReleases) {
  LineId a = AddLine({"5551001", "5551002"});
  LineId b = AddLine({"5552001"});
  Recorder& ra = Plug(a);
  Recorder& rb = Plug(b);
  // Alerting without connecting lets the test look at the ringing state first and answer by hand
  // later.
  rb.answer = Recorder::Answer::kAlert;
  SetupRequest s = Dial("5552001");
  // The second of the caller's own numbers, so the exchange can verify it and does not have to put
  // in the line's first number.
  s.calling = Number{"5551002"};
  s.calledSubaddress = {0x80, 0x50, '4', '2'};
  LegId la = ra.port->Setup(s);
  world.RunFor(50 * kMillisecond);
  ASSERT_EQ(rb.Count(Event::kSetup), 1);
  const Event& setup = *rb.Last(Event::kSetup);
  EXPECT_EQ(setup.setup.calling.number.digits, "5551002");
  EXPECT_EQ(setup.setup.calling.screening, Screening::kUserVerifiedPassed);
  EXPECT_EQ(setup.setup.calledSubaddress, s.calledSubaddress);
  EXPECT_EQ(setup.setup.bearer, DigitalBearer());
  EXPECT_EQ(setup.setup.channel, 1);
  EXPECT_EQ(ra.Count(Event::kProceeding), 1);
  EXPECT_EQ(ra.Count(Event::kAlerting), 1);
  // Copied now because setup refers into rb.events, which may move its elements when the next
  // event is added. Each end of the call has its own leg id, hence the check that the two differ.
  LegId lb = setup.leg;
  EXPECT_NE(lb, la);

  rb.port->Connect(lb);
  world.RunFor(50 * kMillisecond);
  ASSERT_EQ(ra.Count(Event::kConnect), 1);
  EXPECT_EQ(ra.Last(Event::kConnect)->connect.connected.number.digits, "5552001");
  // The answering side is told of the connection as well, not just the caller.
  EXPECT_EQ(rb.Count(Event::kConnect), 1);
  EXPECT_EQ(exchange.FreeChannels(a), 1);
  EXPECT_EQ(exchange.FreeChannels(b), 1);

  // A channel carries 64 kbit/s, which is 8000 octets a second: up takes 1 s and down takes 500
  // ms.
  std::vector<std::uint8_t> up(8000), down(4000);
  // The two directions get different patterns, so swapped or mixed data would not compare equal.
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < down.size(); ++i) down[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  emu::Ticks t0 = world.Now();
  ASSERT_TRUE(ra.port->SendData(la, up, 1));
  ASSERT_TRUE(ra.port->SendData(la, up, 2));  // queued behind the first
  ASSERT_TRUE(rb.port->SendData(lb, down, 3));
  world.RunFor(3 * kSecond);
  ASSERT_EQ(rb.Count(Event::kData), 2);
  EXPECT_EQ(rb.events[rb.events.size() - 1].kind, Event::kData);
  EXPECT_EQ(rb.Last(Event::kData)->data, up);
  // The second frame starts when the first has gone out, so it arrives after 1 s + 1 s = 2 s.
  EXPECT_EQ(rb.Last(Event::kData)->at - t0, 2 * kSecond);
  ASSERT_EQ(ra.Count(Event::kData), 1);
  EXPECT_EQ(ra.Last(Event::kData)->data, down);
  // 4000 octets take half a second even though the other direction is busy throughout, so the
  // directions do not share their rate.
  EXPECT_EQ(ra.Last(Event::kData)->at - t0, 500 * kMillisecond);
  EXPECT_EQ(ra.Last(Event::kSent)->tag, 2u);
  // The sender hears that a frame is sent at the moment the frame arrives, here at 2 s with the
  // tag of the second frame.
  EXPECT_EQ(ra.Last(Event::kSent)->at - t0, 2 * kSecond);
  // Both frames of 8000 octets are counted.
  EXPECT_EQ(exchange.Calls().at(0).bytesToCallee, 16000u);

  rb.port->Release(lb, cause::kNormalClearing);
  world.RunFor(50 * kMillisecond);
  ASSERT_EQ(ra.Count(Event::kDisconnect), 1);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kNormalClearing);
  // The side that releases gets its own disconnect with no cause; the cause it gave goes to the
  // other side.
  EXPECT_EQ(rb.Last(Event::kDisconnect)->clearing.cause, cause::kNone);
  // Once the call is cleared its leg no longer takes data, and SendData says so by its result.
  EXPECT_FALSE(ra.port->SendData(la, up));
  EXPECT_EQ(exchange.FreeChannels(a), 2);
  EXPECT_EQ(exchange.FreeChannels(b), 2);
  // An ended call moves to the history with the cause that ended it.
  ASSERT_EQ(exchange.History().size(), 1u);
  EXPECT_EQ(exchange.History()[0].endCause, cause::kNormalClearing);
}

TEST_F(ExchangeTest, CallerReleaseReachesTheCalleeWithNormalClearing) {
  Recorder& ra = Plug(AddLine({"5551001"}));
  Recorder& rb = Plug(AddLine({"5552001"}));
  rb.answer = Recorder::Answer::kConnect;
  LegId la = ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  ASSERT_EQ(ra.Count(Event::kConnect), 1);
  // Released without naming a cause: the callee must then hear normal clearing.
  ra.port->Release(la);
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(rb.Last(Event::kDisconnect)->clearing.cause, cause::kNormalClearing);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kNone);
  // One disconnect for each side: the caller's own release must not come back to it a second time.
  EXPECT_EQ(ra.Count(Event::kDisconnect), 1);
  EXPECT_EQ(rb.Count(Event::kDisconnect), 1);
}

TEST_F(ExchangeTest, UnansweredCallsEndWithTheirCauseAfterTheirTimer) {
  struct Case {
    const char* name;
    Recorder::Answer answer;
    std::uint8_t expected;
    emu::Ticks after;
  };
  // The time allowed depends on how far the callee got. With no answer at all the caller is
  // cleared after 8 s; a proceeding or alerting callee has 60 s to connect. A reject takes effect
  // at once and passes on the callee's cause.
  const Case cases[] = {
      {"silent", Recorder::Answer::kNothing, cause::kNoUserResponding, 8 * kSecond},
      {"proceeding", Recorder::Answer::kProceeding, cause::kNoAnswer, 60 * kSecond},
      {"alerting", Recorder::Answer::kAlert, cause::kNoAnswer, 60 * kSecond},
      {"reject", Recorder::Answer::kReject, cause::kCallRejected, 0},
  };
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001"});
  Recorder& ra = Plug(a);
  Recorder& rb = Plug(b);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ra.events.clear();
    rb.events.clear();
    rb.answer = k.answer;
    emu::Ticks t0 = world.Now();
    ra.port->Setup(Dial("5552001"));
    // Runs 20 ms past the limit. Together with the lower bound checked below, the clearing must
    // fall between after and after + 20 ms, so 8 s to 8.02 s for the silent callee.
    world.RunFor(k.after + 20 * kMillisecond);
    ASSERT_EQ(ra.Count(Event::kDisconnect), 1);
    const Event& d = *ra.Last(Event::kDisconnect);
    EXPECT_EQ(d.clearing.cause, k.expected);
    EXPECT_GE(d.at - t0, k.after);
    EXPECT_EQ(rb.Count(Event::kDisconnect), 1);
    // The channel set aside for the offered call has to come back, or later cases would find the
    // line full.
    EXPECT_EQ(exchange.FreeChannels(b), 2);
  }
}

TEST_F(ExchangeTest, FullLineIsBusyWithoutOfferingTheCall) {
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001"});
  // Both blocking calls come from a third line, which leaves the channels of line a free. The
  // refusal of ra can then only come from the called side.
  LineId c = AddLine({"5553"}, Access::kPointToPoint, LineKind::kPrimaryRate);
  Recorder& ra = Plug(a);
  Recorder& rb = Plug(b);
  Recorder& rc = Plug(c);
  rb.answer = Recorder::Answer::kConnect;
  rc.port->Setup(Dial("5552001"));
  rc.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(exchange.FreeChannels(b), 0);
  // Drops the two setups that filled the line, so the count below shows whether the third call was
  // offered.
  rb.events.clear();
  ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  ASSERT_EQ(ra.Count(Event::kDisconnect), 1);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kUserBusy);
  EXPECT_EQ(rb.Count(Event::kSetup), 0);
  // The refused call gives the caller's channel back too.
  EXPECT_EQ(exchange.FreeChannels(a), 2);
}

TEST_F(ExchangeTest, PointToMultipointOfferGoesToTheFirstToAnswer) {
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001"});
  Recorder& ra = Plug(a);
  Recorder& t1 = Plug(b);
  Recorder& t2 = Plug(b);

  // one rejects busy, the other answers: the call connects
  t1.answer = Recorder::Answer::kReject;
  t1.rejectCause = cause::kUserBusy;
  t2.answer = Recorder::Answer::kAlert;
  LegId la = ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  // t2 has only alerted so far; it answers on its own leg of the offer. Each terminal on the line
  // gets its own setup and leg.
  t2.port->Connect(t2.Last(Event::kSetup)->leg);
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(ra.Count(Event::kConnect), 1);
  // A terminal that rejected is finished with no cause and does not take part in what follows.
  EXPECT_EQ(t1.Last(Event::kDisconnect)->clearing.cause, cause::kNone);
  ra.port->Release(la);
  world.RunFor(50 * kMillisecond);

  // one alerts, the other answers: the first hears non-selected user clearing
  t1.answer = Recorder::Answer::kAlert;
  t2.answer = Recorder::Answer::kConnect;
  // Without this the disconnect from the first call could be taken for the one checked below.
  t1.events.clear();
  ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(t1.Last(Event::kDisconnect)->clearing.cause, cause::kNonSelectedUserClearing);
  EXPECT_EQ(t1.Count(Event::kConnect), 0);
  // The leg returned by Setup was not kept, so it is taken from the newest proceeding event.
  // DropCall ends the call from the network's side, and both ends hear the same cause.
  exchange.DropCall(ra.Last(Event::kProceeding)->leg, cause::kTemporaryFailure);
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kTemporaryFailure);
  EXPECT_EQ(t2.Last(Event::kDisconnect)->clearing.cause, cause::kTemporaryFailure);

  // both reject: the caller hears user busy over the other cause
  t1.answer = Recorder::Answer::kReject;
  t1.rejectCause = cause::kCallRejected;
  t2.answer = Recorder::Answer::kReject;
  t2.rejectCause = cause::kUserBusy;
  // Removes the temporary failure of the call before, so the cause read below belongs to this
  // call.
  ra.events.clear();
  ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kUserBusy);
}

TEST_F(ExchangeTest, CallingNumberIsScreenedAndPresentedAsTheLineAllows) {
  LineId a = AddLine({"5551001", "5551002"});
  LineConfig open;
  open.numbers = {"5554001"};
  // This line may present any number: what the caller offers is passed on and marked as not
  // screened.
  open.clipNoScreening = true;
  LineId o = exchange.AddLine(open);
  LineId p = AddLine({"5553"}, Access::kPointToPoint, LineKind::kPrimaryRate, 2);
  LineId b = AddLine({"5552001"});
  Recorder& ra = Plug(a);
  Recorder& ro = Plug(o);
  Recorder& rp = Plug(p);
  Recorder& rb = Plug(b);
  struct Case {
    Recorder* from;
    std::optional<std::string> offered;
    Presentation presentation;
    std::string digits;
    Screening screening;
  };
  const Case cases[] = {
      {&ra, "5551002", Presentation::kAllowed, "5551002", Screening::kUserVerifiedPassed},
      {&ra, "0305551002", Presentation::kAllowed, "5551002", Screening::kUserVerifiedPassed},
      {&ra, "9999", Presentation::kAllowed, "5551001", Screening::kNetworkProvided},
      {&ra, std::nullopt, Presentation::kAllowed, "5551001", Screening::kNetworkProvided},
      {&ra, "5551002", Presentation::kRestricted, "", Screening::kUserVerifiedPassed},
      {&ro, "9999", Presentation::kAllowed, "9999", Screening::kUserNotScreened},
      {&rp, "17", Presentation::kAllowed, "555317", Screening::kUserVerifiedPassed},
      {&rp, "1", Presentation::kAllowed, "5553", Screening::kNetworkProvided},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offered.value_or("none"));
    rb.events.clear();
    SetupRequest s = Dial("5552001");
    // Left unset when the case offers nothing, which is not the same as offering an empty number.
    if (k.offered) s.calling = Number{*k.offered};
    s.presentation = k.presentation;
    LegId leg = k.from->port->Setup(s);
    world.RunFor(50 * kMillisecond);
    ASSERT_EQ(rb.Count(Event::kSetup), 1);
    const PartyNumber& got = rb.Last(Event::kSetup)->setup.calling;
    EXPECT_EQ(got.number.digits, k.digits);
    EXPECT_EQ(got.presentation, k.presentation);
    EXPECT_EQ(got.screening, k.screening);
    // The callee never answers, so an unreleased call would hold a channel for 8 s and the third
    // case would find the line busy.
    k.from->port->Release(leg);
    world.RunFor(50 * kMillisecond);
  }
}

TEST_F(ExchangeTest, RefusesMalformedSetupsAndFullCallerLines) {
  Recorder& ra = Plug(AddLine({"5551001"}));
  Recorder& rb = Plug(AddLine({"5552001"}));
  rb.answer = Recorder::Answer::kConnect;
  SetupRequest noBearer = Dial("5552001");
  // An empty bearer counts as a missing element, not as some default service.
  noBearer.bearer.clear();
  SetupRequest oddBearer = Dial("5552001");
  // The low five bits of 0x87 are 0x07, which is none of the transfer capabilities in Q931.h.
  oddBearer.bearer = {0x87, 0x90};
  struct Case {
    SetupRequest request;
    std::uint8_t expected;
  };
  const Case cases[] = {{noBearer, cause::kMandatoryIeMissing},
                        {oddBearer, cause::kBearerNotImplemented},
                        {Dial(""), cause::kInvalidNumberFormat}};
  for (const Case& k : cases) {
    ra.events.clear();
    ra.port->Setup(k.request);
    world.RunFor(50 * kMillisecond);
    ASSERT_EQ(ra.Count(Event::kDisconnect), 1);
    EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, k.expected);
    // Refused before the network accepts the setup, so the caller sees the disconnect alone.
    EXPECT_EQ(ra.Count(Event::kProceeding), 0);
  }
  // Two calls take both channels of the caller's line. The third fails for want of a circuit, a
  // different cause from the user busy that a full called line gives.
  ra.port->Setup(Dial("5552001"));
  ra.port->Setup(Dial("5552001"));
  ra.events.clear();
  ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kNoCircuitAvailable);
  // The refused setup leaves no call behind, so only the two connected ones are listed.
  EXPECT_EQ(exchange.Calls().size(), 2u);
}

TEST_F(ExchangeTest, LineDownEndsItsCallsAndRefusesNewOnes) {
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001"});
  Recorder& ra = Plug(a);
  Recorder& rb = Plug(b);
  rb.answer = Recorder::Answer::kConnect;
  ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  ASSERT_EQ(ra.Count(Event::kConnect), 1);

  exchange.SetLineUp(b, false);
  world.RunFor(50 * kMillisecond);
  // The terminal on the failed line is given a layer 1 failure, since no network message could
  // reach it. The far end still has its line and gets an ordinary cause.
  EXPECT_EQ(rb.Last(Event::kDisconnect)->clearing.failure, Clearing::Failure::kLayer1);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kDestinationOutOfOrder);
  EXPECT_FALSE(rb.Last(Event::kLineState)->up);
  EXPECT_FALSE(rb.port->LineUp());

  ra.events.clear();
  ra.port->Setup(Dial("5552001"));
  // Tried from both sides: calls to the dead line are cleared by cause, calls from it fail
  // locally.
  rb.port->Setup(Dial("5551001"));
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kDestinationOutOfOrder);
  EXPECT_EQ(rb.Last(Event::kDisconnect)->clearing.failure, Clearing::Failure::kLayer1);

  // The terminal stays attached while its line is down, so calls work again without another
  // Attach.
  exchange.SetLineUp(b, true);
  ra.events.clear();
  ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(ra.Count(Event::kConnect), 1);
  EXPECT_TRUE(rb.Last(Event::kLineState)->up);
}

TEST_F(ExchangeTest, TerminalWithAnotherDChannelProtocolCannotSignal) {
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001"});
  Recorder& ra = Plug(a);
  Recorder& rb = Plug(b);
  rb.answer = Recorder::Answer::kConnect;
  // The exchange then neither delivers setups to this terminal nor accepts its own.
  rb.port->SetProtocol(DChannelProtocol::k1tr6);
  ra.port->Setup(Dial("5552001"));
  rb.port->Setup(Dial("5551001"));
  // Longer than the 8 s after which an offer nobody reacts to is cleared.
  world.RunFor(9 * kSecond);
  EXPECT_EQ(rb.Count(Event::kSetup), 0);
  // To the caller a terminal with the wrong protocol looks just like a silent one.
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kNoUserResponding);
  EXPECT_EQ(rb.Last(Event::kDisconnect)->clearing.failure, Clearing::Failure::kLayer3);
}

TEST_F(ExchangeTest, DetachedCalleeEndsTheCallForTheCaller) {
  Recorder& ra = Plug(AddLine({"5551001"}));
  Recorder& rb = Plug(AddLine({"5552001"}));
  rb.answer = Recorder::Answer::kConnect;
  ra.port->Setup(Dial("5552001"));
  world.RunFor(50 * kMillisecond);
  // Anything found in the list afterwards would have been delivered to a terminal that is no
  // longer attached.
  rb.events.clear();
  exchange.Detach(*rb.port);
  world.RunFor(50 * kMillisecond);
  EXPECT_EQ(ra.Last(Event::kDisconnect)->clearing.cause, cause::kDestinationOutOfOrder);
  EXPECT_TRUE(rb.events.empty());
  EXPECT_TRUE(exchange.Calls().empty());
}

TEST_F(ExchangeTest, ChargingUnitsCountFromConnect) {
  LineConfig la;
  la.numbers = {"5551001"};
  la.chargeInterval = 10 * kSecond;
  Recorder& ra = Plug(exchange.AddLine(la));
  Recorder& rb = Plug(AddLine({"5552001"}));
  rb.answer = Recorder::Answer::kConnect;
  LegId leg = ra.port->Setup(Dial("5552001"));
  // Units fall at connect, 10 s and 20 s, so 25 s hold three of them. The units value is a running
  // total and not one per event.
  world.RunFor(25 * kSecond);
  ASSERT_EQ(ra.Count(Event::kCharge), 3);
  EXPECT_EQ(ra.Last(Event::kCharge)->units, 3u);
  // Only the calling side is told of charges.
  EXPECT_EQ(rb.Count(Event::kCharge), 0);
  ra.port->Release(leg);
  // Long enough for three more units if charging went on after the release.
  world.RunFor(30 * kSecond);
  EXPECT_EQ(ra.Count(Event::kCharge), 3);
  EXPECT_EQ(exchange.History().back().chargeUnits, 3u);
}

TEST_F(ExchangeTest, NotificationsRunInTheMachineThatAttachedTheTerminal) {
  // The process id keeps test runs that go on at the same time out of each other's directories.
  auto disk = std::filesystem::temp_directory_path() / ("zelv_isdn_test_" + std::to_string(::getpid()));
  emu::Machine& m1 = world.AddMachine({"ws1", emu::OsKind::kWin2000, disk / "ws1"});
  emu::Machine& m2 = world.AddMachine({"ws2", emu::OsKind::kWin2000, disk / "ws2"});
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001"});
  // Pointers, since the recorders are created inside the scopes below but used after them.
  Recorder* ra;
  Recorder* rb;
  {
    // Attach must run while this machine is current, because that decides where the terminal's
    // callbacks will run.
    emu::ContextScope s(&m1);
    ra = &Plug(a);
  }
  {
    emu::ContextScope s(&m2);
    rb = &Plug(b);
  }
  rb->answer = Recorder::Answer::kConnect;
  {
    emu::ContextScope s(&m1);
    ra->port->Setup(Dial("5552001"));
  }
  // Run outside any scope, so the machine names recorded come from the exchange and not from the
  // test.
  world.RunFor(50 * kMillisecond);
  ASSERT_NE(rb->Last(Event::kSetup), nullptr);
  EXPECT_EQ(rb->Last(Event::kSetup)->machine, "ws2");
  EXPECT_EQ(ra->Last(Event::kConnect)->machine, "ws1");
  std::filesystem::remove_all(disk);
}

TEST_F(ExchangeTest, TwoCallsBetweenTheSameTerminalsCarryDataEachWithItsOwnDelay) {
  LineId a = AddLine({"5551001"});
  LineId b = AddLine({"5552001"});
  Recorder& ra = Plug(a);
  Recorder& rb = Plug(b);
  rb.answer = Recorder::Answer::kConnect;
  LegId first = ra.port->Setup(Dial("5552001"));
  LegId second = ra.port->Setup(Dial("5552001"));
  world.RunFor(100 * kMillisecond);
  ASSERT_EQ(ra.Count(Event::kConnect), 2);
  EXPECT_EQ(exchange.FreeChannels(a), 0);
  // Delays only the data of the first call; the second call between the same two terminals stays
  // as it was.
  ASSERT_TRUE(exchange.SetDataDelay(first, 300 * kMillisecond));
  // 100 octets take 12.5 ms; the delayed call's frames come after the
  // other's but in their own order.
  std::vector<std::uint8_t> f1(100, 1), f2(100, 2), g1(100, 3);
  emu::Ticks t0 = world.Now();
  ASSERT_TRUE(ra.port->SendData(first, f1));
  ASSERT_TRUE(ra.port->SendData(first, f2));
  ASSERT_TRUE(ra.port->SendData(second, g1));
  world.RunFor(1 * kSecond);
  // Each frame is filled with one value, so its first octet tells which frame it was.
  std::vector<std::uint8_t> order;
  std::vector<emu::Ticks> at;
  for (const Event& e : rb.events)
    if (e.kind == Event::kData) {
      order.push_back(e.data[0]);
      at.push_back(e.at - t0);
    }
  EXPECT_EQ(order, (std::vector<std::uint8_t>{3, 1, 2}));
  // g1 arrives after its 12.5 ms alone. f1 needs 12.5 + 300 = 312.5 ms. f2 waits for f1 to go out
  // and so needs 25 + 300 = 325 ms.
  EXPECT_EQ(at, (std::vector<emu::Ticks>{12500 * emu::kMicrosecond, 312500 * emu::kMicrosecond, 325 * kMillisecond}));
  // Taking the delay away never lets a frame overtake one sent before it.
  ASSERT_TRUE(ra.port->SendData(first, f1));
  // f1 is already under way with 300 ms added. f2 would be through after 25 ms without a delay,
  // yet has to wait for f1, so it must be the last data event.
  ASSERT_TRUE(exchange.SetDataDelay(first, 0));
  ASSERT_TRUE(ra.port->SendData(first, f2));
  world.RunFor(1 * kSecond);
  EXPECT_EQ(rb.Last(Event::kData)->data, f2);
  // A leg that does not exist is reported by the result.
  EXPECT_FALSE(exchange.SetDataDelay(9999, 0));
}

}  // namespace
}  // namespace sim::isdn
