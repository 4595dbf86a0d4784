/*
 * Shares the controllers of an emulated CAPI card with clients over TCP. Bytes that arrive on a
 * connection wake Service, which cuts them into whole messages and passes them by message id to
 * Control, for naming, log-on and information, or to Capi, for calls on the card. Messages from
 * the card come in through FromCard, wait in the queue of their application and are fetched by the
 * client with a get call. Replies go through Answer and Flush, and either Flush or Close may erase
 * the session, so code that goes on afterwards must look it up again by id. CAPI calls need an
 * admitted user first.
 */
#include "sim/vinshare/VinShareServer.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/world/ByteOrder.h"
#include "platform/world/World.h"
#include "sim/capicard/CapiCodec.h"
#include "sim/vinshare/Protocol.h"

namespace sim::vinshare {

namespace {

// The longest request taken, header included.
constexpr std::size_t kMaxRequest = 8192;
constexpr std::uint32_t kResultIllegalApplId = 0x1101;
constexpr std::uint32_t kResultIllegalCommand = 0x1102;
constexpr std::uint32_t kResultQueueEmpty = 0x1104;
constexpr std::uint32_t kResultIllegalController = 0x2002;
// Per application; once this many messages wait, FromCard drops the newest one.
constexpr std::size_t kQueueLimit = 256;
constexpr std::uint32_t kSharedControllers = 0x02;  // messages kept for an application that does not fetch them

// Compares without regard to case. The sizes are compared first because std::equal would otherwise
// read past a shorter second text, and the casts are needed because tolower is undefined for
// negative values.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads a text with a length byte in front: 3, 'a', 'b', 'c' gives "abc" and needs four bytes. The
// flag is only ever cleared here, so the caller must set it to true beforehand.
std::string Counted(std::span<const std::uint8_t> p, std::size_t at, bool& ok) {
  if (at >= p.size() || at + 1 + p[at] > p.size()) {
    ok = false;
    return {};
  }
  return std::string(reinterpret_cast<const char*>(p.data() + at + 1), p[at]);
}

}  // namespace

VinShareServer::VinShareServer(emu::World& world, isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines,
                               ServerConfig config)
    : world_(world), exchange_(exchange), config_(std::move(config)) {
  auto& net = world_.Net();
  if (config_.ownHost) net.AddHost({config_.hostName, config_.address});
  {
    emu::ContextScope scope(nullptr);
    card_ = std::make_unique<capicard::Card>(exchange_, lines, config_.card);
  }
  card_->SetHostSink([this](std::span<const std::uint8_t> m) { FromCard(m); });
  // When the port is taken the server still exists with its card, but no client can reach it; the
  // log line below tells the two cases apart.
  listening_ = net.Listen(config_.address, config_.port,
                          [this](std::shared_ptr<emu::net::TcpEnd> end) { Accept(std::move(end)); });
  Note(listening_ ? "listening on port " + std::to_string(config_.port)
                  : "port " + std::to_string(config_.port) + " is taken");
}

VinShareServer::~VinShareServer() {
  *alive_ = false;
  // Only when this server got the port; otherwise the listener there belongs to someone else.
  if (listening_) world_.Net().StopListening(config_.address, config_.port);
  for (auto& [id, s] : sessions_) {
    // The observer goes first, so that the abort cannot lead back into Service while the sessions
    // are being walked.
    s.end->SetObserver(nullptr);
    s.end->Abort();
  }
  card_->SetHostSink(nullptr);
}

void VinShareServer::Note(std::string line) {
  // The callback gets the line before it is moved into the log, which keeps the latest 512 lines.
  if (config_.onLog) config_.onLog(line);
  log_.push_back(std::move(line));
  if (log_.size() > 512) log_.pop_front();
}

std::vector<std::string> VinShareServer::Users() const {
  std::vector<std::string> users;
  // A user logged on over two connections is listed twice.
  for (auto& [id, s] : sessions_)
    if (s.admitted) users.push_back(s.user);
  return users;
}

void VinShareServer::Accept(std::shared_ptr<emu::net::TcpEnd> end) {
  // Without an address check set, connections from all addresses are taken.
  if (config_.admits && !config_.admits(end->PeerAddress())) {
    Note("connection from " + emu::net::FormatAddress(end->PeerAddress()) + " refused by the address list");
    ++refused_;
    end->Close();
    return;
  }
  std::uint32_t id = nextSession_++;
  Session& s = sessions_[id];
  s.end = std::move(end);
  Note("connection " + std::to_string(id) + " from " + emu::net::FormatAddress(s.end->PeerAddress()));
  // The observer holds the id and not the session, because the session may be erased before a
  // later event; the weak pointer does the same for the server itself.
  s.end->SetObserver([this, id, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    Service(id);
  });
}

// Reacts to a change on the connection: sends what is pending, then reads and handles each
// complete message.
void VinShareServer::Service(std::uint32_t id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& s = it->second;
  emu::net::TcpEnd& end = *s.end;
  if (end.Failed()) return Close(id, "connection lost", false);
  // The event may mean that there is room to send again. Sending the last bytes of a closing
  // session erases it, hence the check that follows.
  Flush(id);
  if (!sessions_.count(id)) return;
  while (end.Available() && !s.closing) {
    std::size_t old = s.in.size();
    // New bytes go behind an incomplete message kept from the last event.
    s.in.resize(old + end.Available());
    end.Read(std::span(s.in).subspan(old));
    // Whole messages only; a length the protocol cannot have ends the connection.
    while (s.in.size() >= kHeader) {
      std::uint32_t messageId = emu::GetLe32(s.in.data());
      std::uint32_t function = emu::GetLe32(s.in.data() + 4);
      std::uint32_t number = emu::GetLe32(s.in.data() + 8);
      std::uint32_t length = emu::GetLe32(s.in.data() + 12);
      if (length < kHeader || length > kMaxRequest) return Close(id, "bad length " + std::to_string(length), true);
      // An incomplete message stays in the buffer until more bytes arrive.
      if (s.in.size() < length) break;
      // Copied out before the buffer is cut, because the payload span must stay valid while the
      // message is handled.
      std::vector<std::uint8_t> message(s.in.begin(), s.in.begin() + length);
      s.in.erase(s.in.begin(), s.in.begin() + length);
      // False means the session was closed and perhaps erased, so it must not be touched again.
      if (!Handle(id, s, messageId, function, number, std::span(message).subspan(kHeader))) return;
      // The lookup comes before the closing flag, since the reference is dead once the session is
      // gone.
      if (!sessions_.count(id) || s.closing) return;
    }
  }
  // Looked at after the loop, so requests sent just before the client closed are still handled.
  if (end.AtEnd()) Close(id, "client closed", false);
}

// Returns false once the session has been closed, and the caller must then stop using it.
bool VinShareServer::Handle(std::uint32_t id, Session& s, std::uint32_t messageId, std::uint32_t function,
                            std::uint32_t number, std::span<const std::uint8_t> payload) {
  if (messageId == kControl) return Control(id, s, function, number, payload);
  if (messageId == kCapiCall) {
    if (!s.admitted) {
      Close(id, "CAPI call " + std::to_string(function) + " before an admitted user logged on", true);
      return false;
    }
    return Capi(id, s, function, number, payload);
  }
  Close(id, "unknown message id", true);
  return false;
}

// Each answer carries the request's function plus 0x10000, so 3 is answered with 0x10003. A case
// that finds its request malformed breaks out of the switch and ends in the shared close at the
// bottom.
bool VinShareServer::Control(std::uint32_t id, Session& s, std::uint32_t function, std::uint32_t number,
                             std::span<const std::uint8_t> p) {
  bool ok = true;
  switch (function) {
    case 1: {  // name request
      s.client = Counted(p, 0, ok);
      if (!ok) break;
      // Each name request hands out a new id, which the protocol and log-on requests must then
      // repeat.
      s.clientId = nextClientId_++;
      Out o;
      o.U16(s.clientId).U32(config_.address).U16(0).U16(2).U16(config_.port);
      o.U8(static_cast<std::uint8_t>(std::min<std::size_t>(config_.name.size(), 255)));
      o.Text(config_.name.substr(0, 255), false);
      Note("client " + s.client + " is client " + std::to_string(s.clientId));
      Answer(id, kControl, 0x10001, number, o.b);
      return true;
    }
    case 2:  // protocol
      if (p.size() < 8 || emu::GetLe16(p.data()) != s.clientId) break;
      Answer(id, kControl, 0x10002, number, Out().U16(s.clientId).b);
      return true;
    case 3: {  // user log-on
      if (p.size() < 2 || emu::GetLe16(p.data()) != s.clientId) break;
      std::string user = Counted(p, 2, ok);
      if (!ok) break;
      // Guest access admits any name; the user list then plays no part.
      bool admitted = config_.guestAccess || std::any_of(config_.users.begin(), config_.users.end(),
                                                         [&](const std::string& u) { return SameText(u, user); });
      s.user = user;
      s.admitted = admitted;
      Note("user " + user + (admitted ? " logged on" : " has no access"));
      Answer(id, kControl, 0x10003, number, Out().U16(s.clientId).U16(admitted ? 0 : kNoAccess).b);
      if (!admitted) {
        // Counted by hand, because the close below must not be a refusing one: that would erase
        // the session at once and lose an answer still waiting to be sent.
        ++refused_;
        Close(id, "user not admitted", false);
        return false;
      }
      return true;
    }
    case 4:  // the client's last application is gone
      if (p.size() < 2) break;
      Note("user " + s.user + " logged off");
      // The connection stays open, but CAPI calls are refused until a new log-on succeeds.
      s.admitted = false;
      Answer(id, kControl, 0x10004, number, Out().U16(s.clientId).b);
      return true;
    case 5: {  // controller information
      if (p.size() < 2) break;
      if (!s.admitted) {
        Close(id, "controller information before an admitted user logged on", true);
        return false;
      }
      Out o;
      o.U16(s.clientId).U32(static_cast<std::uint32_t>(card_->ControllerCount()));
      // Each controller is a run of zero-terminated texts closed by an empty one. With the numbers
      // 111 and 112 it is the name with " 1" added, then "111", "112" and a lone zero.
      for (int c = 1; c <= card_->ControllerCount(); ++c) {
        o.Text(config_.name + " " + std::to_string(c), true);
        for (const std::string& msn : exchange_.Line(card_->LineOf(c)).numbers) o.Text(msn, true);
        o.U8(0);
      }
      Answer(id, kControl, 0x10005, number, o.b);
      return true;
    }
    case 7:  // detach
      Note("client " + std::to_string(s.clientId) + " detached");
      Answer(id, kControl, 0x10007, number, Out().U16(s.clientId).b);
      // Not a refusal, so the answer above is sent before the connection ends.
      Close(id, "detached", false);
      return false;
    case 8:  // server information
      // Answered without a log-on, so a client can look at the server before it names a user.
      Answer(id, kControl, 0x10008, number, ServerInfo());
      return true;
    default:
      break;
  }
  Close(id, "bad control message " + std::to_string(function), true);
  return false;
}

std::vector<std::uint8_t> VinShareServer::ServerInfo() const {
  // Starts out zeroed, so the bytes not written below go out as 0.
  std::vector<std::uint8_t> info(kInfoSize - kHeader);
  // Offsets count from the start of the message, header included: offset 16 is the first payload
  // byte and 159 the last.
  auto at = [&](std::size_t offset) { return info.data() + offset - kHeader; };
  emu::PutLe16(at(16), config_.serverId);
  emu::PutLe16(at(18), config_.osType);
  emu::PutLe32(at(20), config_.osVersion);
  emu::PutLe16(at(24), 2);  // TCP/IP
  emu::PutLe16(at(26), config_.port);
  emu::PutLe32(at(28), config_.address);
  emu::PutLe16(at(32), 2);
  emu::PutLe16(at(34), config_.serverType);
  emu::PutLe32(at(36), config_.serverVersion);
  emu::PutLe16(at(40), static_cast<std::uint16_t>(card_->ControllerCount()));
  emu::PutLe16(at(42), config_.maxUsers);
  emu::PutLe16(at(44), config_.guestAccess ? 1 : 0);
  // Offset 110 holds the count and the text starts at 111, which leaves 49 bytes up to the end.
  std::size_t n = std::min<std::size_t>(config_.name.size(), 49);
  *at(110) = static_cast<std::uint8_t>(n);
  std::memcpy(at(111), config_.name.data(), n);
  return info;
}

// Finds an application only for the session that registered it, so one client cannot use the id of
// another.
VinShareServer::App* VinShareServer::AppOf(std::uint32_t session, std::uint32_t applId) {
  auto it = apps_.find(static_cast<std::uint16_t>(applId));
  // Ids above 16 bits are turned away because the lookup cuts them: 0x10001 would otherwise find
  // application 1.
  if (applId > 0xFFFF || it == apps_.end() || it->second.session != session) return nullptr;
  return &it->second;
}

bool VinShareServer::Capi(std::uint32_t id, Session& s, std::uint32_t function, std::uint32_t number,
                          std::span<const std::uint8_t> p) {
  // For calls that are malformed or name a foreign application. It ends the whole connection,
  // unlike a CAPI error, which travels back as a result in a normal answer.
  auto refuse = [&](const std::string& why) {
    Close(id, why, true);
    return false;
  };
  std::uint32_t answer = 0x100 + function;
  switch (function) {
    case 1: {  // register
      if (p.size() < 16) return refuse("short register");
      capicard::AppParams params;
      // The wire has 32-bit values and the card takes 16 bits; 70000 becomes 65535 and not 4464.
      auto clamp = [](std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF)); };
      params.messageBufferSize = clamp(emu::GetLe32(p.data()));
      params.maxLogicalConnection = clamp(emu::GetLe32(p.data() + 4));
      params.maxBDataBlocks = clamp(emu::GetLe32(p.data() + 8));
      params.maxBDataLen = clamp(emu::GetLe32(p.data() + 12));
      std::uint16_t applId = 0;
      // Goes on from the last id handed out, skips 0 and ids in use, and wraps from 65535 to 1. If
      // a full round finds nothing, the id stays 0 and the register fails with 0x1001.
      for (int i = 0; i < 0xFFFF && !applId; ++i) {
        std::uint16_t candidate = nextApplId_++;
        if (nextApplId_ == 0) nextApplId_ = 1;
        if (candidate && !apps_.count(candidate)) applId = candidate;
      }
      std::uint32_t result = applId ? card_->Register(applId, params) : 0x1001;
      // Entered only after the card has accepted the application, so a failed register leaves
      // nothing to release.
      if (result == 0) apps_[applId] = App{applId, id, {}, std::nullopt};
      Note("register for " + s.user + ": ApplID " + std::to_string(applId) + " result " + std::to_string(result));
      Out o;
      // The answer repeats the 16 parameter bytes as they came, not the clamped values.
      o.Raw(p.first(16)).U32(result == 0 ? applId : 0).U32(result);
      Answer(id, kCapiCall, answer, number, o.b);
      return true;
    }
    case 2: {  // release
      if (p.size() < 4) return refuse("short release");
      std::uint32_t applId = emu::GetLe32(p.data());
      App* app = AppOf(id, applId);
      if (!app) return refuse("release of an application the client does not have");
      card_->Release(app->applId);
      // A wait still open is answered before the entry goes, as nothing could answer it later.
      if (app->waiting) AnswerWait(*app, kResultIllegalApplId);
      apps_.erase(app->applId);
      Answer(id, kCapiCall, answer, number, Out().U32(applId).U32(0).b);
      return true;
    }
    case 3: {  // put message
      // Eight bytes stand before the CAPI message, and the message itself needs at least 12.
      if (p.size() < 8 + 12) return refuse("short put");
      std::uint32_t applId = emu::GetLe32(p.data());
      App* app = AppOf(id, applId);
      if (!app) return refuse("put for an application the client does not have");
      std::vector<std::uint8_t> message(p.begin() + 8, p.end());
      std::size_t length = emu::GetLe16(message.data());
      bool dataB3 = message[4] == capicard::capi::kDataB3 && message[5] == capicard::capi::kReq;
      // The length word of a DATA_B3_REQ covers only its header, with the data behind it: a length
      // of 30 and 128 data bytes make 158. For other messages the length word is the whole size.
      std::size_t expected = length;
      if (dataB3 && length >= capicard::capi::kDataB3Size) expected += emu::GetLe16(message.data() + 16);
      if (length < 12 || expected != message.size()) return refuse("put with a bad CAPI length");
      // The id inside the message is replaced by the one checked above, so the card sees the
      // message under an application of this session.
      emu::PutLe16(message.data() + 2, app->applId);
      card_->PutMessage(message);
      // The 0 only says that the message was handed on; the card's own reply comes later through
      // FromCard.
      Answer(id, kCapiCall, answer, number, Out().U32(applId).U32(0).b);
      return true;
    }
    case 4: {  // get message
      if (p.size() < 4) return refuse("short get");
      std::uint32_t applId = emu::GetLe32(p.data());
      App* app = AppOf(id, applId);
      if (!app) return refuse("get for an application the client does not have");
      Out o;
      o.U32(applId);
      if (app->queue.empty()) {
        // An empty queue is a normal result, sent without a message, and the connection stays
        // open.
        o.U32(kResultQueueEmpty);
      } else {
        o.U32(0).Raw(app->queue.front());
        app->queue.pop_front();
      }
      Answer(id, kCapiCall, answer, number, o.b);
      return true;
    }
    case 5: {  // wait for signal
      if (p.size() < 2) return refuse("short wait");
      App* app = AppOf(id, emu::GetLe16(p.data()));
      if (!app) return refuse("wait for an application the client does not have");
      // The answer may come much later, so the request number is kept for it. There is one place
      // per application, and a newer wait takes it over.
      app->waiting = number;
      // Messages already queued answer the wait at once; otherwise FromCard does so when the next
      // one arrives.
      if (!app->queue.empty()) AnswerWait(*app, 0);
      return true;
    }
    case 6: {
      std::vector<std::uint8_t> text(64);
      // At most 63 characters, so the 64-byte field keeps a closing zero.
      std::memcpy(text.data(), config_.manufacturer.data(), std::min<std::size_t>(config_.manufacturer.size(), 63));
      Answer(id, kCapiCall, answer, number, Out().Raw(text).U32(0).b);
      return true;
    }
    case 7: {
      Out o;
      for (std::uint32_t v : config_.version) o.U32(v);
      Answer(id, kCapiCall, answer, number, o.U32(0).b);
      return true;
    }
    case 8:
      Answer(id, kCapiCall, answer, number, Out().U32(config_.serial[0]).U32(config_.serial[1]).U32(0).b);
      return true;
    case 9: {  // profile
      if (p.size() < 4) return refuse("short profile");
      std::uint32_t controller = emu::GetLe32(p.data());
      std::array<std::uint8_t, 64> profile{};
      std::uint32_t result = 0;
      // Controller 0 asks for the profile of the whole server. A number above the controller count
      // gets a zeroed profile and an error result.
      if (controller == 0) {
        emu::PutLe16(profile.data(), static_cast<std::uint16_t>(card_->ControllerCount()));
        // The maker's part of the global profile: controllers reached through a sharing server.
        emu::PutLe32(profile.data() + 60, kSharedControllers);
      } else if (controller <= static_cast<std::uint32_t>(card_->ControllerCount())) {
        profile = card_->Profile(static_cast<int>(controller));
      } else {
        result = kResultIllegalController;
      }
      Answer(id, kCapiCall, answer, number, Out().U32(controller).Raw(profile).U32(result).b);
      return true;
    }
    case 10:
      Answer(id, kCapiCall, answer, number, Out().U32(0).b);
      return true;
    default:
      return refuse("unknown CAPI function " + std::to_string(function));
  }
}

void VinShareServer::FromCard(std::span<const std::uint8_t> message) {
  if (message.size() < 8) return;
  std::uint16_t applId = emu::GetLe16(message.data() + 2);
  auto it = apps_.find(applId);
  // A message for an application that has been released is dropped.
  if (it == apps_.end()) return;
  App& app = it->second;
  std::vector<std::uint8_t> m(message.begin(), message.end());
  // The wire form of DATA_B3_IND: the data pointer field gives the data's offset.
  if (m.size() >= capicard::capi::kDataB3Size && m[4] == capicard::capi::kDataB3 && m[5] == capicard::capi::kInd)
    emu::PutLe32(m.data() + 12, capicard::capi::kDataB3Size);
  if (app.queue.size() >= kQueueLimit) {
    Note("queue of ApplID " + std::to_string(applId) + " full, message dropped");
    return;
  }
  app.queue.push_back(std::move(m));
  // Only the signal goes out here; the message stays queued until the client gets it.
  if (app.waiting) AnswerWait(app, 0);
}

// The caller must have checked that a wait is open. It is cleared here, so each wait gets one
// answer.
void VinShareServer::AnswerWait(App& app, std::uint32_t result) {
  std::uint32_t number = *app.waiting;
  app.waiting.reset();
  Answer(app.session, kCapiCall, 0x105, number, Out().U32(app.applId).U32(result).b);
}

void VinShareServer::Answer(std::uint32_t id, std::uint32_t messageId, std::uint32_t function, std::uint32_t number,
                            const std::vector<std::uint8_t>& payload) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  std::vector<std::uint8_t> m(kHeader + payload.size());
  std::uint32_t length = static_cast<std::uint32_t>(m.size());
  // The injected fault changes only the length in the header; the bytes sent keep their real size.
  if (wrongCount_ > 0) {
    --wrongCount_;
    length = wrongLength_;
    Note("fault: answer " + std::to_string(function) + " says length " + std::to_string(length));
  }
  emu::PutLe32(m.data(), messageId);
  emu::PutLe32(m.data() + 4, function);
  emu::PutLe32(m.data() + 8, number);
  emu::PutLe32(m.data() + 12, length);
  std::copy(payload.begin(), payload.end(), m.begin() + kHeader);
  Session& s = it->second;
  // Sent at once only if no delay is set and no earlier delayed answer is still due, as this one
  // would overtake it.
  if (delay_ <= 0 && s.lastSend <= world_.Now()) {
    s.out.insert(s.out.end(), m.begin(), m.end());
    Flush(id);
    return;
  }
  // Slow answers keep their order.
  emu::Ticks at = std::max(world_.Now() + delay_, s.lastSend);
  s.lastSend = at;
  emu::ContextScope scope(nullptr);
  world_.ScheduleAt(at, [this, id, m = std::move(m), alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    // The session may have ended during the delay; the answer is then dropped.
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    it->second.out.insert(it->second.out.end(), m.begin(), m.end());
    Flush(id);
  });
}

// Writes as much as the connection has room for and keeps the rest for the next event. It erases a
// closing session once nothing is left, so references to that session may be dead afterwards.
void VinShareServer::Flush(std::uint32_t id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& s = it->second;
  while (!s.out.empty() && s.end->Room()) {
    std::vector<std::uint8_t> chunk(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min(s.out.size(), s.end->Room())));
    std::size_t n = s.end->Write(chunk);
    s.out.erase(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(n));
    // A write that takes nothing would otherwise repeat this loop without end.
    if (n == 0) break;
  }
  // An empty buffer is not enough: a delayed answer may still be scheduled, and its event calls
  // Flush again to finish the close.
  if (s.closing && s.out.empty() && s.lastSend <= world_.Now()) {
    s.end->SetObserver(nullptr);
    s.end->Close();
    sessions_.erase(it);
  }
}

// Ends a session and releases its applications on the card. A refusal, or a connection already
// broken, erases the session at once; otherwise it is only marked and Flush closes it after the
// last answer.
void VinShareServer::Close(std::uint32_t id, const std::string& why, bool refused) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  Session& s = it->second;
  Note("connection " + std::to_string(id) + " closed: " + why);
  if (refused) ++refused_;
  for (auto a = apps_.begin(); a != apps_.end();) {
    if (a->second.session == id) {
      card_->Release(a->first);
      // Erasing returns the next entry, which keeps the walk valid.
      a = apps_.erase(a);
    } else {
      ++a;
    }
  }
  s.admitted = false;
  if (refused || !s.end->Connected()) {
    s.end->SetObserver(nullptr);
    if (refused) s.end->Close();
    sessions_.erase(it);
    return;
  }
  // What is still to be sent goes first.
  s.closing = true;
  // Erases the session right here if nothing is waiting to be sent.
  Flush(id);
}

void VinShareServer::DropConnections() {
  Note("fault: every connection dropped");
  // The ids are copied first because Close erases entries from the map.
  std::vector<std::uint32_t> ids;
  for (auto& [id, s] : sessions_) ids.push_back(id);
  for (std::uint32_t id : ids) {
    // Aborted before Close, which then finds the connection down and does not wait to send what is
    // left.
    sessions_[id].end->Abort();
    Close(id, "dropped", false);
  }
}

}  // namespace sim::vinshare
