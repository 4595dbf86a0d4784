/*
 * Forms the boundary between a card's host side and its per-line controllers. A host message is
 * parsed and checked in PutMessage, then goes to the controller its address names or is answered
 * with a refusal. What the card sends goes through Emit, which applies the injected faults and
 * hands the bytes to the sink after the firmware delay. Applications, fault counters and the log
 * sit in the shared Impl, so an application must be registered before its requests get past
 * PutMessage.
 */
#include "sim/capicard/Card.h"

#include <algorithm>
#include <stdexcept>

#include "sim/capicard/CardInternal.h"

namespace sim::capicard {

using namespace capi;

namespace {
constexpr std::size_t kLogLimit = 512;
constexpr std::uint16_t kMaxWindow = 8;
}  // namespace

void Card::Impl::Log(std::string line) {
  log.push_back(std::move(line));
  if (log.size() > kLogLimit) log.pop_front();
}

std::vector<std::uint8_t> Card::Impl::Garbage(const std::vector<std::uint8_t>& original) {
  // The four shapes take turns, and the counter runs on between AnswerGarbage calls, so a new
  // fault continues with the next shape.
  switch (garbageSeq++ % 4) {
    case 0: {  // a length beyond the bytes
      // The length field reads 0x0FFF = 4095, but only 12 bytes are there.
      std::vector<std::uint8_t> g(12, 0);
      g[0] = 0xFF;
      g[1] = 0x0F;
      return g;
    }
    case 1:  // shorter than a header
      return std::vector<std::uint8_t>(5, 0xEE);
    case 2: {  // a command that does not exist
      // Keeps the original's ApplID, so only the command and subcommand are wrong.
      Writer w(original.size() >= 4 ? GetU16(original, 2) : 1, 0x77, 0x99, 0);
      return w.U32(1).Finish();
    }
    default: {  // the original with a length below the header
      std::vector<std::uint8_t> g = original;
      if (g.size() >= 2) PutU16(g, 0, 4);
      return g;
    }
  }
}

void Card::Impl::Emit(std::vector<std::uint8_t> msg) {
  if (silent) return;
  if (msg.size() >= kHeaderSize) {
    // Byte 4 is the command and byte 5 the subcommand. Only a matching confirmation uses up the
    // count; one dropped here returns early and so leaves the garbage count alone.
    if (msg[5] == kConf && dropConfirmations > 0 && (dropCommand == 0 || dropCommand == msg[4])) {
      --dropConfirmations;
      Log("fault: dropped " + MessageName(msg[4], msg[5]));
      return;
    }
    Log("to host " + MessageName(msg[4], msg[5]) + " ApplID " + std::to_string(GetU16(msg, 2)) + " id $" +
        Hex(GetU32(msg, 8), 8));
  }
  if (garbage > 0) {
    --garbage;
    msg = Garbage(msg);
    Log("fault: garbage to host");
  }
  // Checked after the garbage step, so the size of the replacement counts. A DATA_B3_IND with
  // kMaxIndData = 4098 data bytes makes exactly 4120 and still passes.
  if (msg.size() > kMaxToHost) {
    Log("message to host too long, dropped");
    return;
  }
  After(config.firmwareDelay, [this, msg = std::move(msg)] {
    // Tested again because the firmware may have been stopped, or the sink cleared, during the
    // delay.
    if (!silent && sink) sink(msg);
  });
}

// ---- Card ----

Card::Card(isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines, CardConfig config)
    : impl_(std::make_unique<Impl>(exchange, config)) {
  // The controller number has 7 bits in a message and 0 is not a valid one, which leaves 1 to 127.
  if (lines.empty() || lines.size() > 127) throw std::invalid_argument("a card has 1 ... 127 controllers");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    impl_->controllers.push_back(std::make_unique<Controller>(*impl_, static_cast<int>(i + 1), lines[i]));
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the public header only
// declares it.
Card::~Card() = default;

void Card::SetHostSink(HostSink sink) { impl_->sink = std::move(sink); }
int Card::ControllerCount() const { return static_cast<int>(impl_->controllers.size()); }
const CardConfig& Card::Config() const { return impl_->config; }

isdn::LineId Card::LineOf(int controller) const {
  if (controller < 1 || controller > ControllerCount()) return 0;
  return impl_->controllers[static_cast<std::size_t>(controller - 1)]->Line();
}

std::uint16_t Card::Register(std::uint16_t applId, const AppParams& params) {
  if (applId == 0) return info::kIllegalApplId;
  if (params.maxBDataLen < 128) return info::kLogicalBlockTooSmall;
  Impl::App app;
  app.params = params;
  // A request for 0 blocks becomes a window of 1, and one for 20 becomes 8.
  app.window = std::clamp<std::uint16_t>(params.maxBDataBlocks, 1, kMaxWindow);
  // Capped so that data and the 22-byte message fit kMaxToHost together: 8192 becomes 4098.
  app.maxLen = static_cast<std::uint16_t>(std::min<std::size_t>(params.maxBDataLen, kMaxIndData));
  impl_->apps[applId] = app;
  impl_->Log("REGISTER ApplID " + std::to_string(applId) + " window " + std::to_string(app.window) + " maxLen " +
             std::to_string(app.maxLen));
  return info::kOk;
}

std::uint16_t Card::Release(std::uint16_t applId) {
  if (!impl_->apps.count(applId)) return info::kIllegalApplId;
  // The controllers let go of the application's calls while its entry is still in apps; erasing
  // comes last.
  for (auto& c : impl_->controllers) c->ReleaseApp(applId);
  impl_->apps.erase(applId);
  impl_->Log("RELEASE ApplID " + std::to_string(applId));
  return info::kOk;
}

void Card::PutMessage(std::span<const std::uint8_t> message) {
  Impl& im = *impl_;
  if (im.silent) return;
  Header h;
  if (!ParseHeader(message, h)) {
    im.Log("malformed message from host dropped");
    return;
  }
  im.Log("from host " + MessageName(h.command, h.subcommand) + " ApplID " + std::to_string(h.applId));
  if (h.subcommand != kReq && h.subcommand != kResp) {
    im.Log("not a request or response, dropped");
    return;
  }
  // Refusal yields nothing for a response or a MANUFACTURER_REQ, so these are dropped without an
  // answer. ParseHeader has ensured that h.length lies within the bytes, which first() requires;
  // data behind the message is cut off.
  auto refuse = [&](std::uint16_t infoValue) {
    if (auto conf = Refusal(h, message.first(h.length), infoValue)) im.Emit(std::move(*conf));
  };
  // The 8-byte header plus the 4-byte controller, PLCI or NCCI field; byte 8 is read below.
  if (h.length < 12) return refuse(info::kIllegalCommand);
  if (!im.apps.count(h.applId)) return refuse(info::kIllegalApplId);
  // The low 7 bits hold the controller, so 0x81 addresses controller 1 just as 0x01 does.
  int number = message[8] & 0x7F;
  if (number < 1 || number > ControllerCount()) return refuse(info::kIllegalIdentifier);
  im.controllers[static_cast<std::size_t>(number - 1)]->Handle(h, message);
}

std::array<std::uint8_t, 64> Card::Profile(int controller) const {
  std::array<std::uint8_t, 64> p{};
  if (controller < 1 || controller > ControllerCount()) return p;
  const ProfileConfig& c = impl_->config.profile;
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  // Fields are little-endian at fixed offsets; bytes not written here stay zero.
  put16(0, static_cast<std::uint16_t>(ControllerCount()));
  put16(2, static_cast<std::uint16_t>(impl_->exchange.ChannelCount(LineOf(controller))));
  put32(4, c.globalOptions);
  put32(8, c.b1Protocols);
  put32(12, c.b2Protocols);
  put32(16, c.b3Protocols);
  std::copy(c.manufacturer.begin(), c.manufacturer.end(), p.begin() + 44);
  return p;
}

void Card::Reset() {
  // Raised first, so that callbacks queued through After before the restart find another
  // generation and do nothing. Fault settings, sink and manufacturer handler are kept.
  ++impl_->generation;
  for (auto& c : impl_->controllers) c->Reset();
  impl_->apps.clear();
  impl_->Log("firmware restart");
}

void Card::SetDChannelProtocol(int controller, isdn::DChannelProtocol protocol) {
  if (controller < 1 || controller > ControllerCount()) return;
  impl_->controllers[static_cast<std::size_t>(controller - 1)]->LinePort().SetProtocol(protocol);
}

void Card::SetManufacturerHandler(ManufacturerHandler handler) { impl_->manufacturer = std::move(handler); }
void Card::SendToHost(std::vector<std::uint8_t> message) { impl_->Emit(std::move(message)); }

void Card::StopAnswering(bool on) {
  // Messages already waiting out their delay are lost too if they fall due while this is set.
  impl_->silent = on;
  impl_->Log(on ? "fault: firmware stops answering" : "firmware answers again");
}
bool Card::Answering() const { return !impl_->silent; }
void Card::DropConfirmations(int count, std::uint8_t command) {
  // Replaces what is left of an earlier count instead of adding to it.
  impl_->dropConfirmations = count;
  impl_->dropCommand = command;
}
void Card::AnswerGarbage(int count) { impl_->garbage = count; }

std::vector<std::string> Card::Log() const { return {impl_->log.begin(), impl_->log.end()}; }

int Card::ActiveCalls(int controller) const {
  if (controller < 1 || controller > ControllerCount()) return 0;
  return impl_->controllers[static_cast<std::size_t>(controller - 1)]->ActivePlcis();
}

std::uint64_t Card::LostFrames() const { return impl_->lostFrames; }

}  // namespace sim::capicard

