/*
 * Runs the CAPI side of one ISDN line as a state machine between host messages and network events.
 * Handle dispatches host messages to the request and response methods, which validate, confirm and
 * then act on the port; the On... methods take the network's events and turn them into
 * indications. Both sides share the PLCI table, the leg-to-PLCI map and the listen masks. A call
 * moves from offered or outgoing to active, may then carry one B3 connection, and after clearing
 * keeps its PLCI until the owner answers DISCONNECT_IND. Outgoing data passes DataB3Req, Pump and
 * OnDataSent; incoming data passes OnData, Deliver and DataB3Resp.
 */
#include <algorithm>
#include <cstdio>

#include "sim/capicard/CardInternal.h"
#include "sim/capicard/Cip.h"

namespace sim::capicard {

using namespace capi;

// Zero-pads to at least width digits and does not cut longer values: Hex(0x5, 2) gives 05. Eight
// digits hold the largest value, so the buffer suffices for the widths used here.
std::string Hex(std::uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

static const char* CommandName(std::uint8_t command) {
  switch (command) {
    case kAlert: return "ALERT";
    case kConnect: return "CONNECT";
    case kConnectActive: return "CONNECT_ACTIVE";
    case kDisconnect: return "DISCONNECT";
    case kListen: return "LISTEN";
    case kInfo: return "INFO";
    case kSelectBProtocol: return "SELECT_B_PROTOCOL";
    case kFacility: return "FACILITY";
    case kConnectB3: return "CONNECT_B3";
    case kConnectB3Active: return "CONNECT_B3_ACTIVE";
    case kDisconnectB3: return "DISCONNECT_B3";
    case kDataB3: return "DATA_B3";
    case kResetB3: return "RESET_B3";
    case kConnectB3T90Active: return "CONNECT_B3_T90_ACTIVE";
    case kManufacturer: return "MANUFACTURER";
    default: return "?";
  }
}

std::string MessageName(std::uint8_t command, std::uint8_t sub) {
  const char* s = sub == kReq ? "_REQ" : sub == kConf ? "_CONF" : sub == kInd ? "_IND" : sub == kResp ? "_RESP" : "_?";
  return std::string(CommandName(command)) + s;
}

// Builds the negative confirmation for a request without needing a PLCI or NCCI to exist.
// Responses and manufacturer messages yield nothing, so a caller must cope with an empty result.
// The identifier is read at offset 8, right behind the message header.
std::optional<std::vector<std::uint8_t>> Refusal(const Header& h, std::span<const std::uint8_t> msg,
                                                 std::uint16_t infoValue) {
  if (h.subcommand != kReq || h.command == kManufacturer) return std::nullopt;
  std::uint32_t id = GetU32(msg, 8);
  Writer w(h.applId, h.command, kConf, h.number);
  switch (h.command) {
    case kDataB3:
      // The handle sits at 18, behind the identifier, the 4-byte data pointer and the 2-byte
      // length. It is echoed ahead of the info value so that the host can tell which block was
      // refused.
      w.U32(id).U16(GetU16(msg, 18)).U16(infoValue);
      break;
    case kFacility:
      // Here the info value comes before the selector, the reverse of the DATA_B3 order, and an
      // empty parameter structure closes the message.
      w.U32(id).U16(infoValue).U16(GetU16(msg, 12)).Empty();
      break;
    default:
      w.U32(id).U16(infoValue);
      break;
  }
  return w.Finish();
}

namespace {

constexpr std::size_t kBareRxLimit = 16;   // bare frames waiting for room toward the host
// Together these bound link set-up: SABM goes out at 0, 1 and 2 seconds, and the attempt is given
// up at 3 seconds if nothing has settled it.
constexpr emu::Ticks kLinkT1 = 1 * emu::kSecond;
constexpr int kLinkN2 = 3;
using x75::kDisc;
using x75::kDm;
using x75::kSabm;
using x75::kUa;

// Info-mask bits of LISTEN_REQ.
constexpr std::uint32_t kMaskCause = 0x001, kMaskCharge = 0x040, kMaskProgress = 0x010, kMaskChannel = 0x100,
                        kMaskDisconnect = 0x200;

// The B protocol structure: empty means the defaults (HDLC, X.75, transparent).
std::optional<BProtocol> ParseBProtocol(std::span<const std::uint8_t> s) {
  BProtocol bp;
  if (s.empty()) return bp;
  Reader r(s);
  bp.b1 = r.U16();
  bp.b2 = r.U16();
  bp.b3 = r.U16();
  r.Struct();
  r.Struct();
  r.Struct();
  // The global configuration may be absent, so it is read just when bytes remain; the three
  // structures before it are mandatory.
  if (!r.AtEnd()) r.Struct();  // global configuration
  if (!r.Ok()) return std::nullopt;
  return bp;
}

// The last parameters of a message may be left out; they count as empty.
std::span<const std::uint8_t> OptionalStruct(Reader& r) { return r.AtEnd() ? std::span<const std::uint8_t>{} : r.Struct(); }

// Maps the reject value of CONNECT_RESP to a cause for the network. The caller handles 0 (accept)
// and 1 (ignore) itself, so neither arrives here. Values 0x34xx carry the cause in their low seven
// bits: 0x3495 gives 0x15, cause 21. Other values become an unspecified normal cause.
std::uint8_t CauseOfReject(std::uint16_t reject) {
  switch (reject) {
    case 2: return isdn::cause::kNormalClearing;
    case 3: return isdn::cause::kUserBusy;
    case 4: return isdn::cause::kRequestedChannelNotAvailable;
    case 5: return isdn::cause::kFacilityRejected;
    case 6: return isdn::cause::kChannelUnacceptable;
    case 7: return isdn::cause::kIncompatibleDestination;
    case 8: return isdn::cause::kDestinationOutOfOrder;
    default:
      if ((reject & 0xFF00) == 0x3400) return static_cast<std::uint8_t>(reject & 0x7F);
      return isdn::cause::kNormalUnspecified;
  }
}

// A layer failure takes precedence over a network cause. With neither, the reason is 0, which the
// host reads as ordinary clearing.
std::uint16_t ReasonOf(const isdn::Clearing& c) {
  switch (c.failure) {
    case isdn::Clearing::Failure::kLayer1: return info::kLayer1Error;
    case isdn::Clearing::Failure::kLayer2: return info::kLayer2Error;
    case isdn::Clearing::Failure::kLayer3: return info::kLayer3Error;
    case isdn::Clearing::Failure::kNone: break;
  }
  return c.cause ? static_cast<std::uint16_t>(info::kNetworkCause | c.cause) : 0;
}

// Called party number: type/plan octet with its extension bit, then the digits.
std::vector<std::uint8_t> CalledStruct(const isdn::Number& n) {
  std::vector<std::uint8_t> s;
  // Without digits the structure is empty, so a type/plan on its own is not passed on.
  if (n.digits.empty()) return s;
  s.reserve(1 + n.digits.size());
  s.push_back(static_cast<std::uint8_t>(0x80 | n.typePlan));
  for (char c : n.digits) s.push_back(static_cast<std::uint8_t>(c));
  return s;
}

// Calling and connected numbers: type/plan, presentation and screening, digits.
std::vector<std::uint8_t> PartyStruct(const isdn::PartyNumber& p) {
  // Unlike the called number, this keeps its two leading octets even when there are no digits,
  // because the presentation still tells the host something, such as that the number was withheld.
  std::vector<std::uint8_t> s;
  s.reserve(2 + p.number.digits.size());
  // The clear top bit announces that another octet follows before the digits; the next octet has
  // it set. Presentation 1 with screening 3 gives 0xA3.
  s.push_back(static_cast<std::uint8_t>(p.number.typePlan & 0x7F));
  s.push_back(static_cast<std::uint8_t>(0x80 | (static_cast<int>(p.presentation) << 5) | static_cast<int>(p.screening)));
  for (char c : p.number.digits) s.push_back(static_cast<std::uint8_t>(c));
  return s;
}

// Inverse of CalledStruct. An empty structure means no number at all, while a lone type/plan octet
// yields a number without digits.
std::optional<isdn::Number> NumberOfCalled(std::span<const std::uint8_t> s) {
  if (s.empty()) return std::nullopt;
  isdn::Number n;
  n.typePlan = s[0] & 0x7F;
  n.digits.assign(s.begin() + 1, s.end());
  return n;
}

// A calling or connected number from the host; the presentation comes with it.
std::optional<isdn::Number> NumberOfParty(std::span<const std::uint8_t> s, isdn::Presentation& presentation) {
  // Set before the length check so that the caller has a defined presentation even when no number
  // is returned. A structure of one octet counts as no number, since the presentation octet is
  // missing.
  presentation = isdn::Presentation::kAllowed;
  if (s.size() < 2) return std::nullopt;
  presentation = static_cast<isdn::Presentation>((s[1] >> 5) & 0x03);
  isdn::Number n;
  n.typePlan = s[0] & 0x7F;
  n.digits.assign(s.begin() + 2, s.end());
  return n;
}

// Chooses the basic-rate form for up to two channels and the primary-rate form above that. Channel
// 1 of 2 becomes 89; channel 17 of 30 becomes A9 83 91.
std::vector<std::uint8_t> ChannelIdentification(int channel, int channels) {
  if (channels <= 2) return {static_cast<std::uint8_t>(0x88 | (channel & 0x03))};
  return {0xA9, 0x83, static_cast<std::uint8_t>(0x80 | channel)};
}

}  // namespace

// ---- helpers ----

Plci* Controller::Allocate() {
  // Hands out identifiers in rotation rather than reusing the lowest free one, so a number just
  // released is not given to the next call at once. Identifiers run from 1 to kFirstMlpRef - 1,
  // and the loop is long enough to try them all. Null means that they are all taken.
  for (int i = 0; i < kFirstMlpRef; ++i) {
    std::uint8_t id = nextPlci_;
    nextPlci_ = static_cast<std::uint8_t>(nextPlci_ + 1 >= kFirstMlpRef ? 1 : nextPlci_ + 1);
    if (plcis_.count(id)) continue;
    Plci& p = plcis_[id];
    p.id = id;
    // The controller number fills the low byte and the PLCI the next: PLCI 3 on controller 1 is
    // 0x0301.
    p.value = static_cast<std::uint32_t>(id) << 8 | static_cast<std::uint32_t>(number_);
    return &p;
  }
  return nullptr;
}

// Messages for which Refusal builds no confirmation are dropped here without a log line.
void Controller::Refuse(const Header& h, std::span<const std::uint8_t> msg, std::uint16_t infoValue) {
  if (auto conf = Refusal(h, msg, infoValue)) {
    card_.Log(MessageName(h.command, h.subcommand) + " refused with $" + Hex(infoValue));
    card_.Emit(std::move(*conf));
  }
}

// Checks the layers from the bottom up and reports the first one that the card's profile lacks.
// kOk is zero, and callers rely on that by treating a nonzero result as the error to return.
std::uint16_t Controller::CheckBProtocol(const BProtocol& bp) const {
  const ProfileConfig& pr = card_.config.profile;
  // The range test must come first: shifting a 32-bit mask by 32 or more is undefined.
  auto supported = [](std::uint32_t mask, std::uint16_t v) { return v < 32 && (mask >> v & 1) != 0; };
  if (!supported(pr.b1Protocols, bp.b1)) return info::kB1NotSupported;
  // These two B2 values have no profile bit of their own; they are accepted wherever the profile
  // offers B2 protocol 0.
  bool xvin = (bp.b2 == kB2Xvin1 || bp.b2 == kB2Xvin2) && supported(pr.b2Protocols, 0);
  if (!xvin && !supported(pr.b2Protocols, bp.b2)) return info::kB2NotSupported;
  // Bundle protocols are recognised by the low byte of B3, so the high byte may vary, and each is
  // tied to its own B2 choice. They bypass the B3 mask of the profile.
  bool bundle = ((bp.b3 & 0xFF) == kB3Mlp && bp.b2 == 0) || ((bp.b3 & 0xFF) == kB3Xvin && xvin);
  if (!bundle && !supported(pr.b3Protocols, bp.b3)) return info::kB3NotSupported;
  return info::kOk;
}

// Bit 0 of the first mask accepts any call, including one whose CIP is 0. Otherwise CIP 16 is
// looked up as bit 16 of the first mask and CIP 36 as bit 4 of the second. An application missing
// from the card's list does not match even if its masks remain.
bool Controller::Listens(std::uint16_t appl, std::uint16_t cip) const {
  auto it = listens_.find(appl);
  if (it == listens_.end() || !card_.apps.count(appl)) return false;
  const ListenState& l = it->second;
  if (l.cipMask & 1) return true;
  if (cip < 32) return (l.cipMask >> cip & 1) != 0;
  return cip < 64 && (l.cipMask2 >> (cip - 32) & 1) != 0;
}

void Controller::InfoInd(const Plci& p, std::uint32_t maskBit, std::uint16_t number,
                         std::span<const std::uint8_t> element) {
  // Info goes to the owner alone, so nobody hears it while a call is still offered. The owner must
  // also have asked for this kind of event in LISTEN_REQ; an outgoing call without a listen entry
  // gets none.
  auto it = listens_.find(p.owner);
  if (!p.owner || it == listens_.end() || (it->second.infoMask & maskBit) == 0) return;
  Writer w(p.owner, kInfo, kInd, card_.NextNumber());
  w.U32(p.value).U16(number).Struct(element);
  Send(w);
}

// Sends the message and leaves the PLCI as it is. Callers mark the offer answered or change the
// state themselves.
void Controller::DisconnectInd(std::uint16_t appl, const Plci& p, std::uint16_t reason) {
  Writer w(appl, kDisconnect, kInd, card_.NextNumber());
  w.U32(p.value).U16(reason);
  Send(w);
}

// An offered call is settled once every application has answered.
void Controller::Decide(Plci& p) {
  // An accepted call is no longer open to a decision. Past this point the PLCI may be erased, so
  // callers must not use it after Decide returns.
  if (p.owner) return;
  for (const Offer& o : p.offers) {
    if (!o.answered) return;
  }
  if (p.leg) {
    // A zero cause means that each application ignored the call. Then nothing is sent to the
    // network, leaving other devices on the line free to answer.
    if (p.rejectCause) {
      card_.Log("call rejected, cause " + std::to_string(p.rejectCause));
      port_->Reject(p.leg, p.rejectCause);
    } else {
      card_.Log("call ignored by every application");
    }
  }
  ErasePlci(p);
}

// The PLCI value stays in the low 16 bits and a running number goes above it: on PLCI 0x0301,
// running number 1 gives 0x00010301. A connection already present would be overwritten, so callers
// check first that there is none.
Ncci& Controller::NewNcci(Plci& p, Ncci::State state) {
  p.ncci.emplace();
  p.ncci->id = p.value | static_cast<std::uint32_t>(p.nextNcci++) << 16;
  p.ncci->state = state;
  return *p.ncci;
}

// Ends the B3 connection; the owner hears DISCONNECT_B3_IND with the reason.
void Controller::DropNcci(Plci& p, std::uint16_t reason, bool inBand) {
  // Doing nothing without a connection lets the call-clearing paths call this unconditionally.
  if (!p.ncci) return;
  // A bundle's last channel: its end waits for the data still due to the host.
  MlpBundle* last = p.mlpRef ? MlpChannelLost(p) : nullptr;
  // inBand is set when this side ends the connection while the line is up; a peer that ended or
  // refused the link needs no DISC.
  if (inBand && p.bp.Link()) Control(p, kDisc);
  // Written before the reset below, which destroys the identifier that the message needs.
  Writer w(p.owner, kDisconnectB3, kInd, card_.NextNumber());
  w.U32(p.ncci->id).U16(reason).Empty();
  p.ncci.reset();
  p.fax.reset();
  if (last) {
    // The finished message is parked in the bundle instead of being sent, along with the PLCI it
    // belongs to, so that the host does not see the end before the remaining data.
    last->closing = w.Finish();
    last->closingPlci = p.id;
    return;
  }
  Send(w);
}

void Controller::Control(Plci& p, std::uint8_t ctrl) {
  if (!p.leg) return;
  const std::uint8_t frame[2] = {x75::kAddress, ctrl};
  // Tag 0 marks frames that the host is not waiting for; OnDataSent ignores it. Without a leg the
  // frame is simply not sent.
  port_->SendData(p.leg, frame, 0);
}

// Sends SABM and arms a timer that calls this again until the tries run out. The connection must
// exist and be in the connecting state.
void Controller::StartLink(Plci& p) {
  Ncci& n = *p.ncci;
  ++n.tries;
  std::uint64_t serial = ++n.timerSerial;
  Control(p, kSabm);
  // The timer captures identifiers, not references, because the PLCI may be erased before it fires
  // and its number given to another call.
  std::uint8_t plciId = p.id;
  std::uint32_t ncciId = n.id;
  card_.After(kLinkT1, [this, plciId, ncciId, serial] {
    auto it = plcis_.find(plciId);
    if (it == plcis_.end() || !it->second.ncci) return;
    Plci& q = it->second;
    Ncci& m = *q.ncci;
    // The serial tells the latest timer from older ones, and the state check ignores a link that
    // came up meanwhile. Without them a stale timer could tear down a working connection.
    if (m.id != ncciId || m.timerSerial != serial || m.state != Ncci::State::kConnecting) return;
    if (m.tries < kLinkN2) {
      StartLink(q);
    } else {
      card_.Log("X.75 link set-up failed");
      DropNcci(q, info::kLayer2Error, false);
    }
  });
}

void Controller::B3Active(Plci& p) {
  p.ncci->state = Ncci::State::kActive;
  // Makes a set-up timer that is still running stale.
  ++p.ncci->timerSerial;
  Writer w(p.owner, kConnectB3Active, kInd, card_.NextNumber());
  w.U32(p.ncci->id).Empty();
  Send(w);
  // Comes after the indication, so the host knows the connection is active before the fax side
  // starts work.
  if (p.bp.b1 == kB1FaxModem) StartFax(p);
}

void Controller::Acknowledge(Plci& p, std::uint8_t nr, bool* ok) {
  Ncci& n = *p.ncci;
  // The bundle is told how many blocks this acknowledgement released: going from 5 unacknowledged
  // to 2 reports 3.
  int before = n.link.unacked;
  *ok = n.link.Acknowledge(nr);
  if (*ok && p.mlpRef) MlpAcked(p, before - n.link.unacked);
}

void Controller::Pump(Plci& p) {
  if (!p.ncci || p.ncci->state != Ncci::State::kActive) return;
  Ncci& n = *p.ncci;
  // With X.75 at most kWindow frames may be unacknowledged, and the rest wait for OnData to call
  // Pump again. Transparent connections have no such limit, so their queue empties in one pass.
  while (!n.queue.empty() && (!p.bp.Link() || n.link.unacked < x75::kWindow)) {
    TxBlock b = std::move(n.queue.front());
    n.queue.pop_front();
    std::vector<std::uint8_t> frame;
    if (p.bp.Link()) frame = {x75::kAddress, x75::IControl(n.link.vs, n.vr)};
    frame.insert(frame.end(), b.data.begin(), b.data.end());
    // The payload now lives in the frame. What is kept in flight serves the later confirmation:
    // handle, message number and tag.
    b.data.clear();
    b.tag = card_.nextTag++;
    if (!port_->SendData(p.leg, frame, b.tag)) {
      card_.Log("B channel refused a frame");
      continue;
    }
    // Advances the send sequence after the port has accepted the frame, so a refused one uses up
    // no number.
    if (p.bp.Link()) n.link.Next();
    if (b.mlp) p.mlpSent.push_back(b.seq);
    n.inFlight.push_back(std::move(b));
  }
}

// Moves received frames to the host as far as the application's window allows, and is called again
// whenever a frame arrives or the host frees a handle. Bundled channels go their own way, since
// their order spans several calls.
void Controller::Deliver(Plci& p) {
  if (p.mlpRef) return MlpDeliver(p);
  const Card::Impl::App* app = card_.FindApp(p.owner);
  if (!app || !p.ncci || p.ncci->state != Ncci::State::kActive) return;
  Ncci& n = *p.ncci;
  while (!n.rx.empty() && n.outstanding.size() < app->window) {
    const std::vector<std::uint8_t>& f = n.rx.front();
    // A frame longer than the application's block size is split: 300 bytes at a maximum of 128 go
    // up as 128, 128 and 44, each with its own handle. rxOffset remembers the position if the
    // window closes in between.
    std::size_t take = std::min<std::size_t>(f.size() - n.rxOffset, app->maxLen);
    std::uint16_t handle = n.nextHandle++;
    Writer w(p.owner, kDataB3, kInd, card_.NextNumber());
    w.U32(n.id).U32(0).U16(static_cast<std::uint16_t>(take)).U16(handle).U16(0);
    Send(w, std::span<const std::uint8_t>(f).subspan(n.rxOffset, take));
    n.outstanding.push_back(handle);
    n.rxOffset += take;
    if (n.rxOffset == f.size()) {
      n.rx.pop_front();
      n.rxOffset = 0;
      // RR goes out once the whole frame has been handed up, not on arrival. A slow host thereby
      // holds back the sender through the X.75 window. The count runs modulo 8, from 7 back to 0.
      if (p.bp.Link()) {
        n.vr = static_cast<std::uint8_t>((n.vr + 1) & 7);
        Control(p, x75::RrControl(n.vr));
      }
    }
  }
}

// ---- host messages ----

void Controller::Handle(const Header& h, std::span<const std::uint8_t> bytes) {
  // Parameters end at the length stated in the header; what follows is the payload of DATA_B3_REQ.
  // The caller must have made sure that at least h.length bytes are there.
  std::span<const std::uint8_t> m = bytes.first(h.length);
  // Command and subcommand are folded into one value so that a single switch covers both. Cases
  // that just return are responses which need no action.
  switch (static_cast<std::uint16_t>(h.command | h.subcommand << 8)) {
    case kListen | kReq << 8: return Listen(h, m);
    case kConnect | kReq << 8: return ConnectReq(h, m);
    case kConnect | kResp << 8: return ConnectResp(h, m);
    case kAlert | kReq << 8: return AlertReq(h, m);
    case kConnectActive | kResp << 8: return;
    case kDisconnect | kReq << 8: return DisconnectReq(h, m);
    case kDisconnect | kResp << 8: return DisconnectResp(h, m);
    case kConnectB3 | kReq << 8: return ConnectB3Req(h, m);
    case kConnectB3 | kResp << 8: return ConnectB3Resp(h, m);
    case kConnectB3Active | kResp << 8: return;
    case kConnectB3T90Active | kResp << 8: return;
    case kDisconnectB3 | kReq << 8: return DisconnectB3Req(h, m);
    case kDisconnectB3 | kResp << 8: return;
    case kDataB3 | kReq << 8: return DataB3Req(h, m, bytes.subspan(h.length));
    case kDataB3 | kResp << 8: return DataB3Resp(h, m);
    case kInfo | kReq << 8: return InfoReq(h, m);
    case kInfo | kResp << 8: return;
    case kFacility | kReq << 8: return FacilityReq(h, m);
    case kFacility | kResp << 8: return;
    case kSelectBProtocol | kReq << 8: return SelectBProtocolReq(h, m);
    case kResetB3 | kReq << 8: return Conf(h, GetU32(m, 8), info::kResetNotSupported);
    case kResetB3 | kResp << 8: return;
    case kManufacturer | kReq << 8:
    case kManufacturer | kResp << 8:
      // Bundle control arrives as manufacturer messages and gets the first look. What it does not
      // claim goes to the card's hook, if one is set, with the trailing bytes included.
      if (MlpManufacturer(h, m)) return;
      if (card_.manufacturer) card_.manufacturer(number_, bytes);
      return;
    default:
      card_.Log("unknown message " + Hex(h.command, 2) + " " + Hex(h.subcommand, 2) + " dropped");
      Refuse(h, m, info::kIllegalCommand);
      return;
  }
}

void Controller::Listen(const Header& h, std::span<const std::uint8_t> m) {
  Reader r(m, 8);
  std::uint32_t controller = r.U32();
  ListenState l;
  l.infoMask = r.U32();
  l.cipMask = r.U32();
  l.cipMask2 = r.U32();
  OptionalStruct(r);
  OptionalStruct(r);
  // Returning here leaves an earlier listen entry in force.
  if (!r.Ok()) return Conf(h, controller, info::kIllegalParameter);
  // A request with empty masks ends listening, so the entry is removed; otherwise the new masks
  // replace the old ones rather than adding to them.
  if (l.cipMask == 0 && l.cipMask2 == 0 && l.infoMask == 0) {
    listens_.erase(h.applId);
  } else {
    listens_[h.applId] = l;
  }
  card_.Log("LISTEN ApplID " + std::to_string(h.applId) + " CIP mask $" + Hex(l.cipMask, 8));
  Conf(h, controller, info::kOk);
}

// Validates the complete request before a PLCI is taken, so that an error leaves nothing to clean
// up.
void Controller::ConnectReq(const Header& h, std::span<const std::uint8_t> m) {
  Reader r(m, 8);
  std::uint32_t controller = r.U32();
  std::uint16_t cip = r.U16();
  auto called = OptionalStruct(r);
  auto calling = OptionalStruct(r);
  auto calledSub = OptionalStruct(r);
  auto callingSub = OptionalStruct(r);
  auto bprot = OptionalStruct(r);
  auto bc = OptionalStruct(r);
  auto llc = OptionalStruct(r);
  auto hlc = OptionalStruct(r);
  OptionalStruct(r);  // additional information
  if (!r.Ok()) return Conf(h, controller, info::kIllegalParameter);
  auto bp = ParseBProtocol(bprot);
  if (!bp) return Conf(h, controller, info::kIllegalParameter);
  if (std::uint16_t bad = CheckBProtocol(*bp)) return Conf(h, controller, bad);
  isdn::SetupRequest req;
  // CIP 0 brings no profile of its own, so the host must then supply a bearer capability; the
  // check below refuses the call otherwise.
  if (cip != 0) {
    auto service = ServiceOfCip(cip);
    if (!service) return Conf(h, controller, info::kCipUnknown);
    req.bearer = service->bearer;
    req.highLayer = service->highLayer;
  }
  // Explicit elements override those of the CIP one by one: a bearer given by the host can be
  // combined with the high layer from the table.
  if (!bc.empty()) req.bearer.assign(bc.begin(), bc.end());
  if (!hlc.empty()) req.highLayer.assign(hlc.begin(), hlc.end());
  if (req.bearer.empty()) return Conf(h, controller, info::kIllegalParameter);
  if (auto n = NumberOfCalled(called)) req.called = *n;
  req.calling = NumberOfParty(calling, req.presentation);
  req.calledSubaddress.assign(calledSub.begin(), calledSub.end());
  req.callingSubaddress.assign(callingSub.begin(), callingSub.end());
  req.lowLayer.assign(llc.begin(), llc.end());
  Plci* p = Allocate();
  if (!p) return Conf(h, controller, info::kNoPlci);
  p->state = Plci::State::kOutgoing;
  p->outgoing = true;
  p->owner = h.applId;
  p->bp = *bp;
  // Confirmed before Setup, so the host learns the PLCI before the first indication that names it.
  Conf(h, p->value, info::kOk);
  card_.Log("CONNECT to " + req.called.digits + " CIP " + std::to_string(cip));
  p->leg = port_->Setup(req);
  // Network events find the call through this map; without the entry they would be ignored.
  legs_[p->leg] = p->id;
}

// Takes one application's answer to an offered call. The first acceptance wins and makes that
// application the owner; refusals are collected until Decide finds that nobody is left to ask.
void Controller::ConnectResp(const Header& h, std::span<const std::uint8_t> m) {
  Reader r(m, 8);
  std::uint32_t plci = r.U32();
  std::uint16_t reject = r.U16();
  auto bprot = OptionalStruct(r);
  auto connected = OptionalStruct(r);
  auto connectedSub = OptionalStruct(r);
  auto llc = OptionalStruct(r);
  OptionalStruct(r);
  Plci* p = FindPlci(plci);
  Offer* offer = nullptr;
  if (p && p->state == Plci::State::kOffered) {
    for (Offer& o : p->offers) {
      // An application that has already answered finds no offer, so a repeated response changes
      // nothing.
      if (o.appl == h.applId && !o.answered) offer = &o;
    }
  }
  if (!offer) {
    card_.Log("CONNECT_RESP for PLCI $" + Hex(plci) + " not expected, ignored");
    return;
  }
  offer->answered = true;
  if (reject == 0) {
    auto bp = r.Ok() ? ParseBProtocol(bprot) : std::nullopt;
    std::uint16_t bad = bp ? CheckBProtocol(*bp) : info::kIllegalParameter;
    if (bad == info::kOk) {
      p->owner = h.applId;
      p->bp = *bp;
      p->state = Plci::State::kAnswering;
      // The losing applications are told at once and marked answered, so a late response from them
      // is ignored. The owner was marked above and is skipped.
      for (Offer& o : p->offers) {
        if (o.answered) continue;
        o.answered = true;
        DisconnectInd(o.appl, *p, info::kAnotherApplication);
      }
      isdn::ConnectRequest cr;
      cr.number = NumberOfParty(connected, cr.presentation);
      cr.subaddress.assign(connectedSub.begin(), connectedSub.end());
      cr.lowLayer.assign(llc.begin(), llc.end());
      card_.Log("call accepted by ApplID " + std::to_string(h.applId));
      // The PLCI stays in the answering state until the network confirms through OnConnect, which
      // then sends CONNECT_ACTIVE_IND.
      port_->Connect(p->leg, cr);
      return;
    }
    DisconnectInd(h.applId, *p, bad);
    // The first cause recorded is kept, so the network hears the earliest refusal and later ones
    // do not replace it.
    if (!p->rejectCause) p->rejectCause = isdn::cause::kIncompatibleDestination;
  } else {
    DisconnectInd(h.applId, *p, 0);
    // Reject 1 means ignore and leaves the cause untouched; a call that everyone ignores therefore
    // ends without a rejection.
    if (reject != 1 && !p->rejectCause) p->rejectCause = CauseOfReject(reject);
  }
  Decide(*p);
}

void Controller::AlertReq(const Header& h, std::span<const std::uint8_t> m) {
  std::uint32_t plci = GetU32(m, 8);
  Plci* p = FindPlci(plci);
  if (!p) return Conf(h, plci, info::kIllegalIdentifier);
  // While the call is offered, an application that has not answered yet may alert; after
  // acceptance just the owner may.
  bool offered = p->state == Plci::State::kOffered &&
                 std::any_of(p->offers.begin(), p->offers.end(),
                             [&](const Offer& o) { return o.appl == h.applId && !o.answered; });
  bool answering = p->state == Plci::State::kAnswering && p->owner == h.applId;
  if (!offered && !answering) return Conf(h, plci, info::kNotInState);
  // The flag belongs to the call, not to the application: the network is alerted once, and a
  // second application gets this code instead.
  if (p->alerted) return Conf(h, plci, info::kAlertAlreadySent);
  p->alerted = true;
  Conf(h, plci, info::kOk);
  port_->Alerting(p->leg);
}

void Controller::DisconnectReq(const Header& h, std::span<const std::uint8_t> m) {
  std::uint32_t plci = GetU32(m, 8);
  Plci* p = FindPlci(plci);
  if (!p) return Conf(h, plci, info::kIllegalIdentifier);
  // On a call still being offered the request counts as one application's refusal. The others can
  // still accept it, so the leg is not released here.
  if (p->state == Plci::State::kOffered) {
    for (Offer& o : p->offers) {
      if (o.appl != h.applId || o.answered) continue;
      o.answered = true;
      Conf(h, plci, info::kOk);
      DisconnectInd(h.applId, *p, 0);
      if (!p->rejectCause) p->rejectCause = isdn::cause::kNormalClearing;
      // May erase the PLCI, hence the immediate return.
      Decide(*p);
      return;
    }
    return Conf(h, plci, info::kIllegalIdentifier);
  }
  if (p->owner != h.applId) return Conf(h, plci, info::kIllegalIdentifier);
  if (p->state == Plci::State::kReleasing || p->state == Plci::State::kDisconnected) {
    return Conf(h, plci, info::kNotInState);
  }
  Conf(h, plci, info::kOk);
  // The B3 connection goes first, while the leg can still carry the DISC frame and so that its
  // indication precedes that of the call.
  DropNcci(*p, 0, true);
  p->state = Plci::State::kReleasing;
  // DISCONNECT_IND is not sent here; it follows when the network reports the clearing to
  // OnDisconnect.
  port_->Release(p->leg, isdn::cause::kNormalClearing);
}

void Controller::DisconnectResp(const Header& h, std::span<const std::uint8_t> m) {
  Plci* p = FindPlci(GetU32(m, 8));
  // The response frees the PLCI. Until then its number stays taken, so the host cannot mistake a
  // new call for the old one.
  if (p && p->owner == h.applId && p->state == Plci::State::kDisconnected) ErasePlci(*p);
}

void Controller::ConnectB3Req(const Header& h, std::span<const std::uint8_t> m) {
  std::uint32_t plci = GetU32(m, 8);
  Plci* p = FindPlci(plci);
  if (!p || p->owner != h.applId) return Conf(h, plci, info::kIllegalIdentifier);
  // A call carries one B3 connection at a time, so a second request is refused until the first has
  // ended.
  if (p->state != Plci::State::kActive || p->ncci) return Conf(h, plci, info::kNotInState);
  Ncci& n = NewNcci(*p, Ncci::State::kConnecting);
  Conf(h, n.id, info::kOk);
  // With X.75 the connection becomes active when the peer answers SABM. A transparent protocol has
  // no handshake and is active right after the confirmation.
  if (p->bp.Link()) {
    StartLink(*p);
  } else {
    B3Active(*p);
  }
}

void Controller::ConnectB3Resp(const Header& h, std::span<const std::uint8_t> m) {
  std::uint32_t ncci = GetU32(m, 8);
  std::uint16_t reject = GetU16(m, 12);
  Plci* p = ByNcci(ncci, h.applId);
  if (!p || p->ncci->state != Ncci::State::kIncoming) return;
  if (reject == 0) {
    // The peer's SABM has been waiting for this decision: UA accepts the link, DM below refuses
    // it. Transparent connections exchange no frames for either.
    if (p->bp.Link()) Control(*p, kUa);
    B3Active(*p);
    return;
  }
  if (p->bp.Link()) Control(*p, kDm);
  DropNcci(*p, 0, false);
}

void Controller::DisconnectB3Req(const Header& h, std::span<const std::uint8_t> m) {
  std::uint32_t ncci = GetU32(m, 8);
  Plci* p = ByNcci(ncci, h.applId);
  if (!p) return Conf(h, ncci, info::kIllegalIdentifier);
  // An incoming connection has to be settled with CONNECT_B3_RESP before it can be disconnected.
  if (p->ncci->state == Ncci::State::kIncoming) return Conf(h, ncci, info::kNotInState);
  Conf(h, ncci, info::kOk);
  if (p->mlpRef) return MlpCloseChannel(*p, 0);
  DropNcci(*p, 0, true);
}

void Controller::DataB3Req(const Header& h, std::span<const std::uint8_t> m, std::span<const std::uint8_t> data) {
  Reader r(m, 8);
  std::uint32_t ncci = r.U32();
  r.U32();
  std::uint16_t length = r.U16();
  std::uint16_t handle = r.U16();
  r.U16();
  // Used for errors alone. An accepted block is confirmed later, by OnDataSent for ordinary
  // connections, once its frame has left.
  auto conf = [&](std::uint16_t infoValue) {
    Writer w(h.applId, kDataB3, kConf, h.number);
    w.U32(ncci).U16(handle).U16(infoValue);
    Send(w);
  };
  // The stated length may be shorter than the attached data, and the excess is dropped; it may not
  // be longer.
  if (!r.Ok() || data.size() < length) return conf(info::kIllegalParameter);
  // A bundle has an NCCI of its own, so it is looked for before the ordinary connections. Its
  // window counts blocks across its channels.
  if (MlpBundle* b = BundleOf(ncci)) {
    const Card::Impl::App* app = card_.FindApp(h.applId);
    if (b->owner != h.applId || !app) return conf(info::kIllegalIdentifier);
    if (length == 0 || length > app->maxLen) return conf(info::kDataLengthNotSupported);
    if (b->hostQueued >= app->window) return conf(info::kQueueFull);
    if (MlpChannels(*b).empty()) return conf(info::kNotInState);
    return MlpDataReq(h, *b, handle, data.first(length));
  }
  Plci* p = ByNcci(ncci, h.applId);
  if (!p) return conf(info::kIllegalIdentifier);
  if (p->ncci->state != Ncci::State::kActive) return conf(info::kNotInState);
  const Card::Impl::App* app = card_.FindApp(h.applId);
  if (!app) return conf(info::kIllegalApplId);
  if (length == 0 || length > app->maxLen) return conf(info::kDataLengthNotSupported);
  Ncci& n = *p->ncci;
  // Fax data goes through its own converter and queue; a false result means that there is no room
  // and the host gets the refusal.
  if (p->fax) {
    if (!FaxData(*p, h, handle, data.first(length))) conf(info::kQueueFull);
    return;
  }
  // Waiting and sent but unconfirmed blocks both count: with a window of 7, 3 queued and 4 in
  // flight refuse the next one. The host regains room as confirmations arrive.
  if (n.queue.size() + n.inFlight.size() >= app->window) return conf(info::kQueueFull);
  TxBlock b;
  b.data.assign(data.begin(), data.begin() + length);
  b.handle = handle;
  b.number = h.number;
  n.queue.push_back(std::move(b));
  Pump(*p);
}

// Returns a handle to the receive window and immediately uses the room for waiting data. Unknown
// or repeated handles are ignored, so they cannot widen the window.
void Controller::DataB3Resp(const Header& h, std::span<const std::uint8_t> m) {
  if (MlpBundle* b = BundleOf(GetU32(m, 8))) {
    if (b->owner == h.applId) MlpDataResp(*b, GetU16(m, 12));
    return;
  }
  Plci* p = ByNcci(GetU32(m, 8), h.applId);
  if (!p) return;
  auto& out = p->ncci->outstanding;
  auto it = std::find(out.begin(), out.end(), GetU16(m, 12));
  if (it == out.end()) return;
  out.erase(it);
  Deliver(*p);
}

void Controller::InfoReq(const Header& h, std::span<const std::uint8_t> m) {
  std::uint32_t id = GetU32(m, 8);
  // No PLCI bits means that the request addresses the controller itself, as 0x0001 does in
  // contrast to 0x0301. The contents of the request are not examined.
  if ((id & 0xFF00) == 0) return Conf(h, id, info::kOk);
  Plci* p = FindPlci(id);
  bool mine = p && (p->owner == h.applId ||
                    std::any_of(p->offers.begin(), p->offers.end(), [&](const Offer& o) { return o.appl == h.applId; }));
  Conf(h, id, mine ? info::kOk : info::kIllegalIdentifier);
}

void Controller::FacilityReq(const Header& h, std::span<const std::uint8_t> m) {
  Reader r(m, 8);
  std::uint32_t id = r.U32();
  std::uint16_t selector = r.U16();
  auto param = OptionalStruct(r);
  Writer w(h.applId, kFacility, kConf, h.number);
  if (!r.Ok()) {
    w.U32(id).U16(info::kIllegalParameter).U16(selector).Empty();
    return Send(w);
  }
  // Only selector 3 is answered with a result; the other selectors get a confirmation with an
  // empty parameter.
  if (selector != 3) {
    w.U32(id).U16(info::kFacilityNotSupported).U16(selector).Empty();
    return Send(w);
  }
  Reader pr(param);
  std::uint16_t function = pr.U16();
  w.U32(id).U16(info::kOk).U16(selector);
  // The answer is nested: the outer structure holds the function and an inner structure with its
  // result. Each Begin returns the position that End needs, and the inner one must be closed
  // first.
  std::size_t outer = w.Begin();
  w.U16(function);
  std::size_t inner = w.Begin();
  switch (function) {
    case 0:  // get supported services: none beyond the basic call
      w.U16(info::kOk).U32(0);
      break;
    case 1:  // listen
      w.U16(info::kOk);
      break;
    default:
      w.U16(info::kServiceNotSupported);
      break;
  }
  w.End(inner).End(outer);
  Send(w);
}

void Controller::SelectBProtocolReq(const Header& h, std::span<const std::uint8_t> m) {
  Reader r(m, 8);
  std::uint32_t plci = r.U32();
  auto bprot = OptionalStruct(r);
  Plci* p = FindPlci(plci);
  if (!p || p->owner != h.applId) return Conf(h, plci, info::kIllegalIdentifier);
  // The protocol can change just between B3 connections, since a running one depends on it for
  // framing and acknowledgement.
  if (p->state != Plci::State::kActive || p->ncci) return Conf(h, plci, info::kNotInState);
  auto bp = r.Ok() ? ParseBProtocol(bprot) : std::nullopt;
  if (!bp) return Conf(h, plci, info::kIllegalParameter);
  if (std::uint16_t bad = CheckBProtocol(*bp)) return Conf(h, plci, bad);
  // Reached after the checks have passed, so a refused request leaves the previous protocol in
  // place.
  p->bp = *bp;
  Conf(h, plci, info::kOk);
}

// Removes an application's traces when it goes away. No indications are sent to it; its own calls
// are cleared, and its open offers count as ignored.
void Controller::ReleaseApp(std::uint16_t appl) {
  listens_.erase(appl);
  // The identifiers are copied first because ErasePlci and Decide remove entries, which would
  // invalidate an iteration over the table.
  std::vector<std::uint8_t> ids;
  for (auto& [id, p] : plcis_) ids.push_back(id);
  for (std::uint8_t id : ids) {
    auto it = plcis_.find(id);
    if (it == plcis_.end()) continue;
    Plci& p = it->second;
    if (p.owner == appl) {
      if (p.leg) port_->Release(p.leg, isdn::cause::kNormalClearing);
      ErasePlci(p);
      continue;
    }
    bool pending = false;
    for (Offer& o : p.offers) {
      if (o.appl == appl && !o.answered) {
        o.answered = true;
        pending = true;
      }
    }
    if (pending) Decide(p);
  }
}

// Clears the lines and forgets the calls without telling the applications. The legs are released
// before the table is emptied, as they are known from its entries.
void Controller::Reset() {
  for (auto& [id, p] : plcis_) {
    if (p.leg) port_->Release(p.leg, isdn::cause::kTemporaryFailure);
  }
  plcis_.clear();
  legs_.clear();
  listens_.clear();
}

// ---- the network ----

void Controller::OnSetup(isdn::LegId leg, const isdn::SetupIndication& s) {
  // A silent card neither offers the call nor rejects it.
  if (card_.silent) return;
  std::uint16_t cip = CipOfCall(s.bearer, s.highLayer);
  std::vector<std::uint16_t> targets;
  for (auto& [appl, l] : listens_) {
    if (Listens(appl, cip)) targets.push_back(appl);
  }
  card_.Log("incoming call to " + s.called.digits + " from " + s.calling.number.digits + " CIP " +
            std::to_string(cip) + ", " + std::to_string(targets.size()) + " listening");
  // Without a listener the call is left unanswered and no PLCI is used up.
  if (targets.empty()) return;
  Plci* p = Allocate();
  if (!p) {
    // Somebody would have taken the call but there is no PLCI for it, so the network is told busy.
    port_->Reject(leg, isdn::cause::kUserBusy);
    return;
  }
  p->state = Plci::State::kOffered;
  p->leg = leg;
  legs_[leg] = p->id;
  auto called = CalledStruct(s.called);
  auto calling = PartyStruct(s.calling);
  // Each listener receives the same PLCI and its own offer. The owner stays unset until one of
  // them accepts.
  for (std::uint16_t appl : targets) {
    p->offers.push_back(Offer{appl, false});
    Writer w(appl, kConnect, kInd, card_.NextNumber());
    w.U32(p->value).U16(cip).Struct(called).Struct(calling).Struct(s.calledSubaddress).Struct(s.callingSubaddress);
    w.Struct(s.bearer).Struct(s.lowLayer).Struct(s.highLayer).Empty();
    Send(w);
  }
}

void Controller::OnProceeding(isdn::LegId leg, int channel) {
  Plci* p = ByLeg(leg);
  if (!p || p->state != Plci::State::kOutgoing) return;
  // The second argument selects the listen bit and the third is the info number sent to the host.
  // Numbers with the top bit set go out with an empty element in this code.
  InfoInd(*p, kMaskProgress, 0x8002, {});
  InfoInd(*p, kMaskChannel, 0x0018, ChannelIdentification(channel, card_.exchange.ChannelCount(line_)));
}

void Controller::OnAlerting(isdn::LegId leg) {
  Plci* p = ByLeg(leg);
  if (p && p->state == Plci::State::kOutgoing) InfoInd(*p, kMaskProgress, 0x8001, {});
}

// Confirms both directions of a call. For an outgoing call the host opens B3 itself with
// CONNECT_B3_REQ; for an answered one the connection comes from the peer.
void Controller::OnConnect(isdn::LegId leg, const isdn::ConnectIndication& c) {
  Plci* p = ByLeg(leg);
  if (!p) return;
  if (p->state == Plci::State::kOutgoing) {
    p->state = Plci::State::kActive;
    Writer w(p->owner, kConnectActive, kInd, card_.NextNumber());
    w.U32(p->value).Struct(PartyStruct(c.connected)).Struct(c.connectedSubaddress).Struct(c.lowLayer);
    Send(w);
    if (IsBundleB3(p->bp.b3)) MlpConnected(*p);
    return;
  }
  if (p->state != Plci::State::kAnswering) return;
  p->state = Plci::State::kActive;
  // Lets OnData examine the first frame for a bundle before treating it as plain X.75.
  if (IsBundleB3(p->bp.b3)) p->mlpDetect = true;
  Writer w(p->owner, kConnectActive, kInd, card_.NextNumber());
  w.U32(p->value).Empty().Empty().Struct(c.lowLayer);
  Send(w);
  // Transparent protocols have no SABM to wait for, so the incoming B3 connection is announced
  // immediately. With X.75 that happens in OnData.
  if (!p->bp.Link()) {
    NewNcci(*p, Ncci::State::kIncoming);
    Writer b3(p->owner, kConnectB3, kInd, card_.NextNumber());
    b3.U32(p->ncci->id).Empty();
    Send(b3);
  }
}

void Controller::OnDisconnect(isdn::LegId leg, const isdn::Clearing& c) {
  auto it = legs_.find(leg);
  if (it == legs_.end()) return;
  Plci& p = plcis_.at(it->second);
  legs_.erase(it);
  // Cleared early so that the steps below cannot send frames on a leg that no longer exists.
  p.leg = 0;
  std::uint16_t reason = ReasonOf(c);
  card_.Log("call cleared, reason $" + Hex(reason));
  if (p.state == Plci::State::kOffered) {
    // Applications that have already answered had their indication then and must not get a second
    // one.
    for (Offer& o : p.offers) {
      if (o.answered) continue;
      o.answered = true;
      DisconnectInd(o.appl, p, reason);
    }
    ErasePlci(p);
    return;
  }
  if (!p.owner) {
    ErasePlci(p);
    return;
  }
  // Releases an end that a bundle was still holding back. The second call, after DropNcci, does
  // the same for one parked just now, so that B3 indications precede DISCONNECT_IND.
  MlpFlushClosing(p);
  DropNcci(p, c.failure == isdn::Clearing::Failure::kLayer1 ? info::kLayer1Error : 0, false);
  MlpFlushClosing(p);
  if (c.cause) {
    // Both octets carry the extension bit: cause 16 is sent as 0x90.
    const std::uint8_t element[2] = {static_cast<std::uint8_t>(0x80 | c.location),
                                     static_cast<std::uint8_t>(0x80 | c.cause)};
    InfoInd(p, kMaskCause, 0x0008, element);
    InfoInd(p, kMaskDisconnect, 0x8045, {});
  }
  DisconnectInd(p.owner, p, reason);
  // The PLCI is kept, not erased, until DisconnectResp sees the owner's answer.
  p.state = Plci::State::kDisconnected;
}

void Controller::OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) {
  Plci* p = ByLeg(leg);
  if (!p || p->state != Plci::State::kActive || card_.silent) return;
  if (p->fax) return FaxAudio(*p, frame);
  if (!p->bp.Link()) {
    if (!p->ncci || p->ncci->state != Ncci::State::kActive) return;
    // Transparent data cannot be held back at the sender, so when 16 frames are waiting the newest
    // is dropped and counted.
    if (p->ncci->rx.size() >= kBareRxLimit) {
      ++card_.lostFrames;
      return;
    }
    p->ncci->rx.emplace_back(frame.begin(), frame.end());
    return Deliver(*p);
  }
  // A true result means that the bundle code has consumed the frame.
  if (p->mlpDetect && MlpFirstFrame(*p, frame)) return;
  if (frame.size() < 2) return;
  std::uint8_t ctrl = frame[1];
  Ncci* n = p->ncci ? &*p->ncci : nullptr;
  if (x75::IsIFrame(ctrl)) {
    if (!n || n->state != Ncci::State::kActive) return;
    bool acked = false;
    // The acknowledgement is taken before the payload because the peer's receive count can open
    // the send window; Pump then runs ahead of delivery.
    Acknowledge(*p, x75::Nr(ctrl), &acked);
    if (frame.size() > 2) n->rx.emplace_back(frame.begin() + 2, frame.end());
    if (acked) Pump(*p);
    return Deliver(*p);
  }
  if (x75::IsRr(ctrl)) {
    bool acked = false;
    if (n && n->state == Ncci::State::kActive) Acknowledge(*p, x75::Nr(ctrl), &acked);
    if (acked) Pump(*p);
    return;
  }
  switch (ctrl) {
    case kSabm:
      // A first SABM announces the connection to the host, and the answer waits for ConnectB3Resp.
      // A repeat during that wait matches no branch and is ignored.
      if (!n) {
        NewNcci(*p, Ncci::State::kIncoming);
        Writer w(p->owner, kConnectB3, kInd, card_.NextNumber());
        w.U32(p->ncci->id).Empty();
        Send(w);
      } else if (n->state == Ncci::State::kConnecting) {
        Control(*p, kUa);
        B3Active(*p);
      } else if (n->state == Ncci::State::kActive) {
        // The peer is asking again on a link that is already up, for instance because the UA was
        // lost, so it is answered without a second indication to the host.
        Control(*p, kUa);
      }
      return;
    case kUa:
      if (n && n->state == Ncci::State::kConnecting) B3Active(*p);
      return;
    case kDm:
      // The peer refused the link, so there is no point in waiting for the remaining tries.
      if (n && n->state == Ncci::State::kConnecting) DropNcci(*p, info::kLayer2Error, false);
      return;
    case kDisc:
      if (n) DropNcci(*p, 0, false);
      return;
    default:
      return;
  }
}

// Turns the port's report that a frame has left into DATA_B3_CONF. This happens on sending, not on
// the peer's X.75 acknowledgement, and gives the host room for another block.
void Controller::OnDataSent(isdn::LegId leg, std::uint64_t tag) {
  if (tag == 0) return;
  Plci* p = ByLeg(leg);
  if (!p || !p->ncci) return;
  auto& flight = p->ncci->inFlight;
  auto it = std::find_if(flight.begin(), flight.end(), [tag](const TxBlock& b) { return b.tag == tag; });
  if (it == flight.end()) return;
  TxBlock b = std::move(*it);
  flight.erase(it);
  // Some blocks carry no confirmation of their own; they leave the in-flight list and nothing
  // more.
  if (!b.confirm) return;
  MlpBundle* bundle = b.mlp ? BundleOf(p->mlpRef) : nullptr;
  // When the bundle has gone, its NCCI has gone too, so there is nothing left to confirm against.
  if (b.mlp && !bundle) return;
  if (bundle) --bundle->hostQueued;
  Writer w(p->owner, kDataB3, kConf, b.number);
  w.U32(bundle ? MlpNcci(*bundle) : p->ncci->id).U16(b.handle).U16(info::kOk);
  Send(w);
}

void Controller::OnCharge(isdn::LegId leg, std::uint32_t units) {
  Plci* p = ByLeg(leg);
  if (!p) return;
  // The units are sent low byte first: 300 becomes 2C 01 00 00.
  const std::uint8_t element[4] = {static_cast<std::uint8_t>(units), static_cast<std::uint8_t>(units >> 8),
                                   static_cast<std::uint8_t>(units >> 16), static_cast<std::uint8_t>(units >> 24)};
  InfoInd(*p, kMaskCharge, 0x4000, element);
}

}  // namespace sim::capicard
