/*
 * Emulates an ISDN card with one or two controllers, each run by its host through a mailbox of
 * pages, a command ring and an event ring in shared memory. Writes to the window arrive in
 * Written, which runs or stops the card, lowers the interrupt, or schedules the next command.
 * TakeCommand decodes one ring entry and Execute turns it into network calls and data; the
 * network's callbacks come back through LineTerminal and become events by way of Post and
 * FlushEvents. Calls are kept by call reference, and received blocks wait until card pages and the
 * window allow them up. Nothing is executed or posted until Run has accepted an image.
 */
#include "sim/pcicards/VintorraPciCard.h"

#include <array>
#include <deque>
#include <map>
#include <optional>

#include "platform/ndis/NdisPci.h"
#include "sim/capicard/X75Link.h"
#include "sim/pcicards/PciIds.h"

namespace sim::pcicards {

namespace {

// The window is the RAM plus 0x1000 bytes for the registers. RAM data is 16 bits wide in 32-bit
// slots, so the 0x80000 window bytes hold 0x40000 bytes of image.
constexpr std::uint32_t kRam = 0x80000;
constexpr std::uint32_t kWindow = 0x81000;
constexpr std::uint32_t kRegRun = 0x80038;
constexpr std::uint32_t kRegControl = 0x8003C;
constexpr std::uint32_t kModelWord = 0x7FFFC;
constexpr std::uint32_t kMailbox[2] = {0x4C000, 0x48000};
// Offsets within a mailbox. The 30 pages take 512 window bytes each, 0x3C00 in all, so the event
// ring starts right behind them. Each ring has 32 entries of 8 window bytes, 0x100 together.
constexpr std::uint32_t kEventRing = 0x3C00, kCommandRing = 0x3D00, kEventRead = 0x3E00, kEventWrite = 0x3E04,
                        kCommandWrite = 0x3E0C, kFlagWord = 0x3F20, kProtocolWord = 0x3F24;
// Pages 0 to 7 belong to the host and carry command data; 8 to 29 belong to the card and carry
// event data. Each side hands the other's pages back by a message.
constexpr int kHostPages = 8;
constexpr int kPages = 30;
constexpr int kReceiveWindow = 8;      // blocks without READDONE
constexpr std::size_t kMaxWaiting = 64;  // received blocks the card keeps; more are lost
constexpr std::size_t kRecordSize = 248;
constexpr emu::Ticks kLatency = 2 * emu::kMicrosecond;
// The X.75 link of the X.75 protocol bytes as the emulated cards run it:
// {address, control} frames, I frames with control 0, each answered by RR.
using x75::kDisc;
using x75::kSabm;
using x75::kUa;
constexpr emu::Ticks kLinkT1 = 1 * emu::kSecond;
constexpr int kLinkTries = 3;

bool X75(std::uint8_t protocol) {
  return protocol == 3 || protocol == 4 || protocol == 5 || protocol == 35 || protocol == 36 || protocol == 37;
}

bool UsProtocol(std::uint16_t word) { return word == 0x2600 || word == 0x5500 || word == 0x4D00; }

isdn::DChannelProtocol ProtocolOf(std::uint16_t word) {
  switch (word) {
    case 0x4400: return isdn::DChannelProtocol::k1tr6;
    case 0x4600: return isdn::DChannelProtocol::kVn4;
    case 0x5500: return isdn::DChannelProtocol::kNi1;
    case 0x2600: return isdn::DChannelProtocol::k5ess;
    case 0x4D00: return isdn::DChannelProtocol::kDms100;
    case 0x4A00: return isdn::DChannelProtocol::kNtt;
    case 0x4B00: return isdn::DChannelProtocol::kTs013;
    default: return isdn::DChannelProtocol::kDss1;
  }
}

// Bearer capability of an outgoing call by the record's protocol byte.
isdn::ElementBytes BearerOf(std::uint8_t protocol) {
  if (protocol == 0xF0 || protocol == 0xF1 || protocol == 0xF7) return {0x80, 0x90, 0xA3};  // speech
  if (protocol == 0xC1 || protocol == 0xC2) return {0x90, 0x90, 0xA3};                      // 3.1 kHz audio
  return {0x88, 0x90};                                                                       // unrestricted digital
}

// The record's protocol byte of an incoming call by its bearer.
std::uint8_t ProtocolByteOf(const isdn::ElementBytes& bearer) {
  // Does not mirror BearerOf: 3.1 kHz audio is dialled with 0xC1 or 0xC2 but reported as 0xE0. The
  // low five bits decide, so 0x90 gives 0x10 and 0x88 gives 0x08, which falls through to 0x01.
  if (bearer.empty()) return 0x01;
  std::uint8_t itc = bearer[0] & 0x1F;
  if (itc == 0x00) return 0xF0;  // speech
  if (itc == 0x10) return 0xE0;  // 3.1 kHz audio
  return 0x01;
}

}  // namespace

struct VintorraPciCard::Impl {
  struct Call {
    isdn::LegId leg = 0;
    bool incoming = false;
    bool connected = false;
    bool ignored = false;
    bool link = false;    // the call runs an X.75 link
    bool linkUp = false;
    // Both count modulo 8, and vs advances when a frame is built, not when it is sent.
    std::uint8_t vs = 0, vr = 0;   // X.75 sequence numbers of the frames sent and received
    // These frames already carry their address and control bytes, so they must go out in the order
    // they were built.
    std::deque<Bytes> held;        // blocks waiting for the link
    Bytes sending;                 // a block being assembled from host pages
    std::deque<Bytes> received;    // blocks waiting for card pages or the window
    int unanswered = 0;            // blocks sent up without READDONE
  };
  struct Controller {
    Impl* card = nullptr;
    int index = 0;
    isdn::Port* port = nullptr;
    bool active = false;
    bool trace = false;
    std::uint16_t protocolWord = 0, flagWord = 0;
    std::uint16_t commandRead = 0;  // the card's read index of the command ring
    // Names the entry written last, not the next free one; commandRead in the same way names the
    // entry taken last. Equal read and write indexes mean an empty ring.
    std::uint16_t eventWrite = 0;
    std::deque<std::array<std::uint8_t, 4>> events;  // waiting for room in the ring
    // Used as a stack: TakePage removes a page, and a class 12 command from the host puts it back.
    std::vector<int> freePages;
    std::map<std::uint8_t, Call> calls;  // by call reference
    bool scheduled = false;
  };
  // The terminal of each line forwards to its controller.
  struct LineTerminal : isdn::Terminal {
    Impl* impl = nullptr;
    int index = 0;
    void OnSetup(isdn::LegId leg, const isdn::SetupIndication& s) override { impl->OnSetup(index, leg, s); }
    void OnConnect(isdn::LegId leg, const isdn::ConnectIndication&) override { impl->OnConnect(index, leg); }
    void OnDisconnect(isdn::LegId leg, const isdn::Clearing& c) override { impl->OnDisconnect(index, leg, c); }
    void OnData(isdn::LegId leg, std::span<const std::uint8_t> f) override { impl->OnData(index, leg, f); }
    void OnDataSent(isdn::LegId leg, std::uint64_t tag) override { impl->OnDataSent(index, leg, tag); }
  };

  Impl(emu::Machine& m, isdn::Exchange& e, const std::vector<isdn::LineId>& lines, VintorraPciConfig c)
      : machine(m), exchange(e), world(e.GetWorld()), config(std::move(c)) {
    window.assign(kWindow, 0);
    // Needs at least one line; lines beyond the second are not attached.
    count = lines.size() >= 2 ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      controllers[i].card = this;
      controllers[i].index = i;
      terminals[i].impl = this;
      terminals[i].index = i;
      controllers[i].port = &exchange.Attach(lines[static_cast<std::size_t>(i)], terminals[i]);
    }
  }
  ~Impl() {
    *alive = false;
    // Detaches the terminals before the arrays that hold them go away, so the exchange is not left
    // with a terminal of a destroyed card.
    for (int i = 0; i < count; ++i)
      if (controllers[i].port) exchange.Detach(*controllers[i].port);
  }

  emu::Machine& machine;
  isdn::Exchange& exchange;
  emu::World& world;
  VintorraPciConfig config;
  std::vector<std::uint8_t> window;
  int count = 1;
  Controller controllers[2];
  LineTerminal terminals[2];
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::uint64_t epoch = 0;
  VintorraState state = VintorraState::kStopped;
  bool hung = false;
  bool holdPages = false;
  bool modemUp = false;
  std::uint16_t modelCode = 0;
  std::uint64_t starts = 0, protocolErrors = 0, bytesSent = 0, bytesReceived = 0;
  std::deque<std::string> log;
  std::vector<Command> commands;

  void Log(const std::string& line) {
    log.push_back(line);
    if (log.size() > 256) log.pop_front();
  }
  void After(emu::Ticks delay, std::function<void()> fn) {
    std::uint64_t e = epoch;
    std::shared_ptr<bool> a = alive;
    // The copied flag is tested before epoch, which may not be read after the object is gone.
    // Comparing epochs drops work that was scheduled before a stop.
    world.Schedule(delay, [this, a, e, fn = std::move(fn)] {
      if (*a && e == epoch) fn();
    });
  }

  // ---- memory ----
  std::uint16_t Word(std::uint32_t offset) const {
    // Little-endian, and 0 when the word would reach past the window.
    return offset + 1 < window.size() ? static_cast<std::uint16_t>(window[offset] | window[offset + 1] << 8) : 0;
  }
  void SetWord(std::uint32_t offset, std::uint16_t v) {
    if (offset + 1 >= window.size()) return;
    window[offset] = static_cast<std::uint8_t>(v);
    window[offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::uint32_t Mailbox(const Controller& c) const { return kMailbox[c.index]; }
  Bytes ReadPage(const Controller& c, int page, std::size_t length) const {
    Bytes b(length);
    std::uint32_t base = Mailbox(c) + 512u * static_cast<std::uint32_t>(page);
    for (std::size_t i = 0; i < length; ++i) {
      // Two page bytes share a 32-bit slot, low byte first. Byte 5 is the high byte of word 2, at
      // base + 8; a full page of 256 bytes so spans 512 window bytes.
      std::uint16_t w = Word(base + 4 * static_cast<std::uint32_t>(i / 2));
      b[i] = static_cast<std::uint8_t>(i % 2 ? w >> 8 : w);
    }
    return b;
  }
  void WritePage(const Controller& c, int page, std::span<const std::uint8_t> data) {
    std::uint32_t base = Mailbox(c) + 512u * static_cast<std::uint32_t>(page);
    // Data beyond 256 bytes is not written. With an odd length the last word gets a zero high
    // byte, and the rest of the page keeps its old contents.
    for (std::size_t i = 0; i < data.size() && i < 256; i += 2) {
      std::uint16_t w = static_cast<std::uint16_t>(data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0));
      SetWord(base + 4 * static_cast<std::uint32_t>(i / 2), w);
    }
  }

  // ---- interrupt and events ----
  void Raise() {
    if (auto* card = emu::ndis::FindPciCard(machine, config.bus, config.slot)) card->SetInterruptLine(true);
  }
  void Lower() {
    if (auto* card = emu::ndis::FindPciCard(machine, config.bus, config.slot)) card->SetInterruptLine(false);
  }
  void Post(Controller& c, std::uint8_t cls, std::uint8_t cref, std::uint8_t page, std::uint8_t command) {
    // An event raised while the card is stopped or hung is discarded rather than queued for later.
    if (hung || state != VintorraState::kRunning) return;
    c.events.push_back({cls, cref, page, command});
    FlushEvents(c);
  }
  void FlushEvents(Controller& c) {
    bool posted = false;
    std::uint32_t mb = Mailbox(c);
    while (!c.events.empty()) {
      std::uint16_t read = Word(mb + kEventRead);
      // The index steps by 4 and wraps at 0x80: 0x7C + 4 = 0x80, and the mask makes that 0.
      // Stopping when the next index would equal the host's leaves one entry empty, so at most 31
      // events are unread at a time.
      std::uint16_t next = static_cast<std::uint16_t>((c.eventWrite + 4) & 0x7C);
      if (next == read) break;  // the host has not read the ring yet
      auto e = c.events.front();
      c.events.pop_front();
      // The index steps by 4 while an entry takes 8 window bytes, hence the factor 2: index 8 lies
      // at ring + 16. Class and call reference share the first word, page and command the second,
      // 4 bytes further on.
      std::uint32_t slot = mb + kEventRing + 2u * next;
      SetWord(slot, static_cast<std::uint16_t>(e[0] | e[1] << 8));
      SetWord(slot + 4, static_cast<std::uint16_t>(e[2] | e[3] << 8));
      // The index moves after both words are written, so the host does not find a half-filled
      // entry. Events that found no room stay queued until the host writes its read index.
      c.eventWrite = next;
      SetWord(mb + kEventWrite, next);
      posted = true;
    }
    // One interrupt serves the events placed in this pass.
    if (posted) After(kLatency, [this] { Raise(); });
  }
  int TakePage(Controller& c) {
    if (c.freePages.empty()) return -1;
    int p = c.freePages.back();
    c.freePages.pop_back();
    return p;
  }
  void PostWithPage(Controller& c, std::uint8_t cls, std::uint8_t cref, std::uint8_t command,
                    std::span<const std::uint8_t> data) {
    int page = TakePage(c);
    // The event is not kept for later. DeliverReceived counts the free pages beforehand for this
    // reason, so that no piece of a block goes missing.
    if (page < 0) return Log("no card page free, event dropped");
    WritePage(c, page, data);
    // The page now belongs to the host until a class 12 command names it.
    Post(c, cls, cref, static_cast<std::uint8_t>(page), command);
  }
  void Trace(Controller& c, const std::string& text) {
    if (!c.trace) return;
    Bytes t(text.begin(), text.end());
    t.insert(t.begin(), static_cast<std::uint8_t>(t.size()));
    PostWithPage(c, 32, 0, 0, t);
  }

  // ---- registers ----
  void Written(std::uint32_t offset, unsigned) {
    // A write counts when it starts exactly at a register or index; the value is then read back
    // from the window, where the host's bytes already lie.
    if (offset == kRegRun) {
      if (Word(offset) == 0x400) Run();
      return;
    }
    if (offset == kRegControl) {
      std::uint16_t v = Word(offset);
      // Lowers the line without looking for unread events. It goes up again with the next events
      // placed, so the host has to read the ring to its end after acknowledging.
      if (v == 0x800) return Lower();
      if (v == 0x400) return Stop();
      return;
    }
    for (int i = 0; i < count; ++i) {
      Controller& c = controllers[i];
      if (offset == Mailbox(c) + kCommandWrite) return Schedule(c);
      if (offset == Mailbox(c) + kEventRead) {
        // The host has read events, which may make room for those still queued on the card's side.
        After(kLatency, [this, &c] { FlushEvents(c); });
        return;
      }
    }
  }

  void Stop() {
    ++epoch;
    // Calls are dropped before the state changes, and no disconnect events reach the host for
    // them: DropCalls empties the map before it releases the legs.
    for (int i = 0; i < count; ++i) DropCalls(controllers[i]);
    state = VintorraState::kStopped;
    hung = false;
    modemUp = false;
    Lower();
    Log("stopped");
  }

  void Run() {
    if (state == VintorraState::kRunning) return;
    ++starts;
    Bytes image(kRam / 2);
    // Gathers the image from the low half of each 32-bit slot: word k lies at window offset 4k, so
    // image bytes 6 and 7 come from offset 12.
    for (std::uint32_t k = 0; k < image.size() / 2; ++k) {
      std::uint16_t w = Word(4 * k);
      image[2 * k] = static_cast<std::uint8_t>(w);
      image[2 * k + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    auto version = CheckCardImage(ImageFamily::kVintorra, image);
    // Either of the two families' images starts this card; it is refused when neither check
    // accepts it. A refused card can be run again without a stop.
    if (!version) version = CheckCardImage(ImageFamily::kVintorraUs, image);
    if (!version) {
      state = VintorraState::kBadImage;
      return Log("image refused");
    }
    modelCode = Word(kModelWord);
    state = VintorraState::kRunning;
    Log("running image " + *version + ", model " + std::to_string(modelCode));
    for (int i = 0; i < count; ++i) {
      Controller& c = controllers[i];
      c.active = false;
      c.trace = false;
      // Both rings start empty at whatever index the host left. The card adopts the host's command
      // write index and event read index, so entries from an earlier run are not executed or
      // shown.
      c.commandRead = Word(Mailbox(c) + kCommandWrite);
      c.eventWrite = Word(Mailbox(c) + kEventRead);
      SetWord(Mailbox(c) + kEventWrite, c.eventWrite);
      c.events.clear();
      c.freePages.clear();
      // Pushed from 29 down to 8 so that page 8 is on top and goes out first. Rebuilding the stack
      // takes back pages the host still held from the last run.
      for (int p = kPages - 1; p >= kHostPages; --p) c.freePages.push_back(p);
    }
    // The modem bit appears in the flag word modemStart after the run. Controllers activated
    // before that get their flags rewritten here; later ones get the bit at activation.
    After(config.modemStart, [this] {
      modemUp = true;
      for (int i = 0; i < count; ++i)
        if (controllers[i].active) WriteFlags(controllers[i]);
    });
  }

  void WriteFlags(Controller& c) {
    // Works from the flag word that command 0x70 read, not from memory, so bits the card itself
    // wrote earlier do not pile up. With voice and itac set and a protocol outside UsProtocol, the
    // result is 0x4000 | 0x0400 | 0x0800 = 0x4C00, or 0x6C00 once the modem is up.
    std::uint16_t f = c.flagWord & 0x0200;  // the host's point-to-point bit stays
    if (!UsProtocol(c.protocolWord)) f |= 1u << 11;
    if (UsProtocol(c.protocolWord)) f |= 1u << 8;
    if (config.itac) f |= 1u << 10;
    if (config.modem && modemUp) f |= 1u << 13;
    if (config.voice) f |= 1u << 14;
    SetWord(Mailbox(c) + kFlagWord, f);
  }

  // ---- commands ----
  void Schedule(Controller& c) {
    if (c.scheduled || hung || state != VintorraState::kRunning) return;
    c.scheduled = true;
    After(config.commandTime, [this, &c] {
      c.scheduled = false;
      TakeCommand(c);
    });
  }
  // Takes one command per commandTime and schedules itself again until the read index reaches the
  // write index, so a single index write can hand over several commands.
  void TakeCommand(Controller& c) {
    if (hung || state != VintorraState::kRunning) return;
    std::uint32_t mb = Mailbox(c);
    std::uint16_t write = Word(mb + kCommandWrite);
    if (write >= 0x80) {
      ++protocolErrors;
      return Log("command write index out of the ring");
    }
    if (c.commandRead == write) return;
    // The index moves before the entry is read, since it names the entry taken last. After 0x7C
    // the next is 0, at the start of the ring.
    c.commandRead = static_cast<std::uint16_t>((c.commandRead + 4) & 0x7C);
    std::uint32_t slot = mb + kCommandRing + 2u * c.commandRead;
    std::uint16_t w0 = Word(slot), w1 = Word(slot + 4);
    // Bit 7 of the class is masked off, so a class with that bit set runs as the same command
    // without it. Controllers are numbered from 1 in the record.
    Command cmd{c.index + 1, static_cast<std::uint8_t>(w0 & 0x7F), static_cast<std::uint8_t>(w0 >> 8),
                static_cast<std::uint8_t>(w1), static_cast<std::uint8_t>(w1 >> 8)};
    commands.push_back(cmd);
    Execute(c, cmd);
    if (c.commandRead != write) Schedule(c);
  }
  bool HostPage(Controller& c, std::uint8_t page) {
    if (page < kHostPages) return true;
    ++protocolErrors;
    Log("command names no host page");
    return false;
  }
  // Tells the host by a class 8 event that it may fill the page again. Handlers call it once they
  // have copied the page, even when the command then fails, so that the host does not run out of
  // its 8 pages.
  void BufferReturn(Controller& c, std::uint8_t page) {
    if (!holdPages) Post(c, 8, 0, page, 0);
  }

  void Execute(Controller& c, const Command& cmd) {
    switch (cmd.cls) {
      case 8: return ControlCommand(c, cmd);
      // The host has read one block, not one page. A place in that call's window becomes free, and
      // blocks that waited for it can go up.
      case 0: {  // READDONE
        auto it = c.calls.find(cmd.cref);
        if (it != c.calls.end() && it->second.unanswered > 0) --it->second.unanswered;
        return DeliverReceived(c);
      }
      case 12:  // a card page is free again
        if (cmd.page >= kHostPages && cmd.page < kPages) c.freePages.push_back(cmd.page);
        // Tries every call again, since a shortage of pages holds back all calls of the controller
        // and not just the one whose page came back.
        return DeliverReceived(c);
      // The pieces of a block: 16 is the first, 20 a middle one, 24 the last, and 28 a block that
      // fits one page. DeliverReceived uses the same classes towards the host.
      case 16:
      case 20:
      case 24:
      case 28: return WriteData(c, cmd);
      default:
        ++protocolErrors;
        return Log("unknown command class " + std::to_string(cmd.cls));
    }
  }

  void ControlCommand(Controller& c, const Command& cmd) {
    switch (cmd.command) {
      // Has to come before activation: WriteFlags builds its answer from the two words read here
      // and then overwrites the host's flag word in the mailbox.
      case 0x70:
        c.protocolWord = Word(Mailbox(c) + kProtocolWord);
        c.flagWord = Word(Mailbox(c) + kFlagWord);
        c.port->SetProtocol(ProtocolOf(c.protocolWord));
        return;
      case 0x30: {
        c.active = true;
        // The flags are in memory before the events go out, so the host can read them when it is
        // told of the version. The text is preceded by its length, and the line's state follows as
        // a separate event.
        WriteFlags(c);
        Bytes v(config.version.begin(), config.version.end());
        v.insert(v.begin(), static_cast<std::uint8_t>(v.size()));
        PostWithPage(c, 12, 0, 17, v);
        Post(c, 12, 0, 0, c.port->LineUp() ? 1 : 7);
        return;
      }
      case 0x80:
        // The calls end without disconnect events. The controller then takes no incoming or
        // outgoing calls until the next 0x30.
        DropCalls(c);
        c.active = false;
        return;
      case 0x3F:
        c.trace = cmd.page != 0;
        return Trace(c, "trace on");
      case 0x78:
      case 0xE8:
        if (HostPage(c, cmd.page)) BufferReturn(c, cmd.page);
        return;
      case 0xC0: return Dial(c, cmd);
      case 0xC1:
      case 0xC2: return Answer(c, cmd);
      case 0xE0: {
        auto it = c.calls.find(cmd.cref);
        // The call stays in the map, and its reference in use, until OnDisconnect removes it.
        if (it != c.calls.end()) c.port->Release(it->second.leg, isdn::cause::kNormalClearing);
        return;
      }
      case 0xE1: {  // ignore the call
        auto it = c.calls.find(cmd.cref);
        // The call keeps its reference, but its end is not reported to the host.
        if (it != c.calls.end()) it->second.ignored = true;
        return;
      }
      case 0xE2: {
        auto it = c.calls.find(cmd.cref);
        if (it != c.calls.end()) c.port->Reject(it->second.leg, 17);
        return;
      }
      default:
        ++protocolErrors;
        return Log("unknown control command " + std::to_string(cmd.command));
    }
  }

  static std::string Digits(const Bytes& record, std::size_t at) {
    // A length byte followed by the digits, cut at 21. Both users pass a full 248-byte record, so
    // the field at 50 ends by byte 71 and stays inside it.
    std::size_t n = record[at] < 21 ? record[at] : 21;
    return std::string(record.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       record.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
  }

  void Dial(Controller& c, const Command& cmd) {
    if (!HostPage(c, cmd.page)) return;
    // Copies the record before the page goes back, since the host may overwrite it from then on.
    Bytes record = ReadPage(c, cmd.page, kRecordSize);
    BufferReturn(c, cmd.page);
    // An inactive controller or a reference already in use gets the same kind of event as a
    // disconnect, with 34 in the place of the cause. The existing call under that reference is
    // left untouched.
    if (!c.active || c.calls.count(cmd.cref)) {
      ++protocolErrors;
      return Post(c, 12, cmd.cref, 34, 4);
    }
    isdn::SetupRequest s;
    s.called.digits = Digits(record, 50);
    std::string local = Digits(record, 6);
    if (!local.empty()) s.calling = isdn::Number{local, 0x01};
    s.bearer = BearerOf(record[3]);
    Call& call = c.calls[cmd.cref];
    call = Call{};
    call.link = X75(record[3]);
    call.leg = c.port->Setup(s);
    Trace(c, "dial " + s.called.digits);
  }

  void Answer(Controller& c, const Command& cmd) {
    // Stays 0 when the command names no host page. X75(0) is false, so the call is still answered,
    // without a link.
    std::uint8_t protocol = 0;
    if (HostPage(c, cmd.page)) {
      protocol = ReadPage(c, cmd.page, 4)[3];
      BufferReturn(c, cmd.page);
    }
    auto it = c.calls.find(cmd.cref);
    if (it == c.calls.end()) return Log("answer for an unknown call");
    it->second.link = X75(protocol);
    if (cmd.command == 0xC1)
      c.port->Alerting(it->second.leg);
    else
      c.port->Connect(it->second.leg);
  }

  void WriteData(Controller& c, const Command& cmd) {
    if (!HostPage(c, cmd.page)) return;
    // The first and middle pieces fill their page. The last or single piece gives its length in
    // the command byte, where 0 means 256. A block of 600 bytes comes as 16 and 20 with 256 bytes
    // each and 24 with 88.
    std::size_t length = cmd.cls == 16 || cmd.cls == 20 ? 256 : cmd.command ? cmd.command : 256;
    Bytes data = ReadPage(c, cmd.page, length);
    BufferReturn(c, cmd.page);
    auto it = c.calls.find(cmd.cref);
    if (it == c.calls.end() || !it->second.connected) return Log("data for no connected call");
    Call& call = it->second;
    // The start of a new block discards what an unfinished one left behind.
    if (cmd.cls == 16 || cmd.cls == 28) call.sending.clear();
    call.sending.insert(call.sending.end(), data.begin(), data.end());
    if (call.sending.size() > 8192) {
      ++protocolErrors;
      call.sending.clear();
      return Log("block too long");
    }
    if (cmd.cls == 24 || cmd.cls == 28) {
      Bytes frame;
      if (call.link) {
        // The header takes its sequence numbers now, even if the frame has to wait. vs wraps from
        // 7 to 0.
        frame = {x75::kAddress, x75::IControl(call.vs, call.vr)};
        call.vs = static_cast<std::uint8_t>((call.vs + 1) & 7);
      }
      frame.insert(frame.end(), call.sending.begin(), call.sending.end());
      call.sending.clear();
      if (call.link && !call.linkUp) {
        // Until the link is up the frame waits; LinkUp sends it with the same tag, so the host
        // gets its confirmation then.
        call.held.push_back(std::move(frame));
        return;
      }
      bytesSent += frame.size();
      // The call reference travels as the tag and comes back in OnDataSent, which reports the
      // block as sent.
      c.port->SendData(call.leg, frame, cmd.cref);
    }
  }

  // ---- the network ----
  std::optional<std::uint8_t> Cref(Controller& c, isdn::LegId leg) {
    // Calls are stored by reference, but the network names them by leg, so its callbacks search
    // here first. No match means the call was already dropped, and the callback is ignored.
    for (auto& [cref, call] : c.calls)
      if (call.leg == leg) return cref;
    return std::nullopt;
  }
  void OnSetup(int index, isdn::LegId leg, const isdn::SetupIndication& s) {
    Controller& c = controllers[index];
    // Without an active controller the call is neither rejected nor recorded here.
    if (!c.active || state != VintorraState::kRunning || hung) return;
    std::uint8_t cref = 0;
    // Takes the lowest free reference from 1 to 31; 0 means none was found. With 31 calls in the
    // map, the next one is rejected with cause 17.
    for (std::uint8_t r = 1; r < 0x20 && !cref; ++r)
      if (!c.calls.count(r)) cref = r;
    if (!cref) return c.port->Reject(leg, 17);
    Bytes record(kRecordSize, 0);
    // For the called number 12345, byte 5 is the character 5, byte 6 the length 5, and the digits
    // follow from byte 7. The calling number has the same form from byte 50; a longer number is
    // cut at 21 digits.
    record[0] = static_cast<std::uint8_t>(kRecordSize);
    record[2] = s.channel == 0 ? 34 : 0;
    record[3] = ProtocolByteOf(s.bearer);
    record[5] = static_cast<std::uint8_t>(s.called.digits.empty() ? '0' : s.called.digits.back());
    auto put = [&](std::size_t at, const std::string& digits) {
      std::size_t n = digits.size() < 21 ? digits.size() : 21;
      record[at] = static_cast<std::uint8_t>(n);
      for (std::size_t i = 0; i < n; ++i) record[at + 1 + i] = static_cast<std::uint8_t>(digits[i]);
    };
    put(6, s.called.digits);
    put(50, s.calling.number.digits);
    Call& call = c.calls[cref];
    call = Call{};
    call.leg = leg;
    call.incoming = true;
    PostWithPage(c, 12, cref, 24, std::span<const std::uint8_t>(record.data(), 248));
  }
  void OnConnect(int index, isdn::LegId leg) {
    Controller& c = controllers[index];
    auto cref = Cref(c, leg);
    if (!cref) return;
    Call& call = c.calls[*cref];
    call.connected = true;
    Post(c, 12, *cref, 0, 3);
    // The calling side opens the link. For an incoming call the card waits for the peer's SABM,
    // which OnData answers.
    if (call.link && !call.incoming) StartLink(c, *cref, 1);
  }
  void Control(Controller& c, const Call& call, std::uint8_t control) {
    const std::uint8_t frame[2] = {x75::kAddress, control};
    // Tag 0 keeps OnDataSent from reporting the card's own link frames to the host as sent blocks.
    c.port->SendData(call.leg, frame, 0);
  }
  void StartLink(Controller& c, std::uint8_t cref, int attempt) {
    auto it = c.calls.find(cref);
    // Looks the call up afresh at each attempt, because it may have ended or its link come up
    // since the timer was set. SABM goes out at 0, 1 and 2 seconds; after the third the card stays
    // silent and the blocks remain held.
    if (it == c.calls.end() || it->second.linkUp) return;
    Control(c, it->second, kSabm);
    if (attempt < kLinkTries) After(kLinkT1, [this, &c, cref, attempt] { StartLink(c, cref, attempt + 1); });
  }
  void LinkUp(Controller& c, std::uint8_t cref, Call& call) {
    call.linkUp = true;
    // Frames held back go out oldest first, as their sequence numbers demand. A repeated SABM or
    // UA finds nothing held and does no harm.
    while (!call.held.empty()) {
      bytesSent += call.held.front().size();
      c.port->SendData(call.leg, call.held.front(), cref);
      call.held.pop_front();
    }
  }
  void OnDisconnect(int index, isdn::LegId leg, const isdn::Clearing& clearing) {
    Controller& c = controllers[index];
    auto cref = Cref(c, leg);
    if (!cref) return;
    std::uint8_t r = *cref;
    // Read before the erase, which destroys the call.
    bool ignored = c.calls[r].ignored;
    c.calls.erase(r);
    if (!ignored) Post(c, 12, r, clearing.cause, 4);
  }
  void OnData(int index, isdn::LegId leg, std::span<const std::uint8_t> frame) {
    Controller& c = controllers[index];
    auto cref = Cref(c, leg);
    if (!cref) return;
    Call& call = c.calls[*cref];
    if (call.link) {
      if (frame.size() < 2) return;
      std::uint8_t control = frame[1];
      if (control & 1) {
        if (control == kSabm) {
          Control(c, call, kUa);
          LinkUp(c, *cref, call);
        } else if (control == kUa) {
          LinkUp(c, *cref, call);
        } else if (control == kDisc) {
          Control(c, call, kUa);
          call.linkUp = false;
        }
        return;
      }
      call.vr = static_cast<std::uint8_t>((call.vr + 1) & 7);
      Control(c, call, x75::RrControl(call.vr));
      frame = frame.subspan(2);
    }
    bytesReceived += frame.size();
    if (call.received.size() >= kMaxWaiting) return Log("received block lost");
    call.received.emplace_back(frame.begin(), frame.end());
    DeliverReceived(c);
  }
  void OnDataSent(int index, isdn::LegId leg, std::uint64_t tag) {
    Controller& c = controllers[index];
    // A confirmation for a call that has ended since is dropped, so the host does not get one for
    // a reference it may already be using again.
    if (tag && Cref(c, leg)) Post(c, 4, static_cast<std::uint8_t>(tag), 0, 0);
  }
  // Received blocks go up while card pages are free and the window allows.
  void DeliverReceived(Controller& c) {
    for (auto& [cref, call] : c.calls) {
      while (!call.received.empty() && call.unanswered < kReceiveWindow) {
        const Bytes& b = call.received.front();
        std::size_t pages = b.empty() ? 1 : (b.size() + 255) / 256;
        // A block goes up whole or not at all: 600 bytes need 3 free pages. If they are missing,
        // delivery stops for the later calls too, and resumes when the host returns a page or
        // confirms a block.
        if (c.freePages.size() < pages) return;
        for (std::size_t p = 0; p < pages; ++p) {
          std::size_t at = p * 256;
          std::size_t n = b.size() - at < 256 ? b.size() - at : 256;
          // A 600-byte block becomes 16, 20 and 24, with lengths 0, 0 and 88. A block of exactly
          // 256 bytes is a single 28 with length 0, since 256 does not fit the byte.
          std::uint8_t cls = pages == 1 ? 28 : p == 0 ? 16 : p + 1 == pages ? 24 : 20;
          std::uint8_t length = cls == 24 || cls == 28 ? static_cast<std::uint8_t>(n == 256 ? 0 : n) : 0;
          PostWithPage(c, cls, cref, length, std::span<const std::uint8_t>(b.data() + at, n));
        }
        ++call.unanswered;
        call.received.pop_front();
      }
    }
  }
  void DropCalls(Controller& c) {
    // The legs are copied and the map emptied before anything is released. A disconnect callback
    // during the release then finds no call, so it posts no event and does not change a map being
    // walked.
    std::vector<isdn::LegId> legs;
    for (auto& [cref, call] : c.calls) legs.push_back(call.leg);
    c.calls.clear();
    for (auto leg : legs) c.port->Release(leg, isdn::cause::kNormalClearing);
  }
};

VintorraPciCard::VintorraPciCard(emu::Machine& machine, isdn::Exchange& exchange,
                                 const std::vector<isdn::LineId>& lines, VintorraPciConfig config) {
  emu::ContextScope scope(&machine);
  impl_ = std::make_unique<Impl>(machine, exchange, lines, std::move(config));
  Impl* d = impl_.get();
  emu::ndis::PciCardConfig pci;
  pci.vendorId = kPciVendorId;
  pci.deviceId = kDeviceVintorraPci;
  pci.revisionId = d->config.revisionId;
  // The host reads this vector directly. No hook for reads is needed, because the card writes
  // indexes, flags and pages into it as they change.
  pci.ranges = {{true, d->config.memoryBase, kWindow, &d->window}};
  pci.interruptVector = d->config.interruptVector;
  pci.interruptLevel = d->config.interruptVector;
  pci.written = [d](std::size_t, std::uint32_t offset, unsigned width) { d->Written(offset, width); };
  emu::ndis::PlugPciCard(machine, d->config.bus, d->config.slot, std::move(pci));
}

// The work is in the Impl's destructor, which disarms the timers and detaches the lines.
VintorraPciCard::~VintorraPciCard() = default;

void VintorraPciCard::StopAnswering() {
  impl_->hung = true;
  impl_->Log("firmware hangs");
}
// Affects pages returned from now on; those withheld during a hold are not handed back when it
// ends.
void VintorraPciCard::HoldHostPages(bool hold) { impl_->holdPages = hold; }
void VintorraPciCard::InterruptWithNothingPending() {
  emu::ContextScope scope(&impl_->machine);
  Impl* d = impl_.get();
  d->After(kLatency, [d] { d->Raise(); });
}
void VintorraPciCard::SendRawEvent(int controller, std::uint8_t cls, std::uint8_t cref, std::uint8_t page,
                                   std::uint8_t command, const std::vector<std::uint8_t>& pageBytes) {
  emu::ContextScope scope(&impl_->machine);
  auto& c = impl_->controllers[controller == 2 ? 1 : 0];
  // Writes to the given page without taking it from freePages, so a test may name any page. The
  // event itself goes through Post and is lost unless the card is running.
  if (!pageBytes.empty()) impl_->WritePage(c, page, pageBytes);
  impl_->Post(c, cls, cref, page, command);
}

VintorraState VintorraPciCard::State() const { return impl_->state; }
int VintorraPciCard::Controllers() const { return impl_->count; }
std::uint16_t VintorraPciCard::ModelCode() const { return impl_->modelCode; }
std::uint16_t VintorraPciCard::ProtocolWord(int controller) const {
  return impl_->controllers[controller == 2 ? 1 : 0].protocolWord;
}
// Reads the word in the mailbox as the host sees it, while ProtocolWord gives the copy taken by
// the last 0x70 command. In these accessors controller 2 means the second, and any other number
// the first.
std::uint16_t VintorraPciCard::FlagWord(int controller) const {
  const auto& c = impl_->controllers[controller == 2 ? 1 : 0];
  return impl_->Word(impl_->Mailbox(c) + kFlagWord);
}
bool VintorraPciCard::Active(int controller) const { return impl_->controllers[controller == 2 ? 1 : 0].active; }
bool VintorraPciCard::TraceOn(int controller) const { return impl_->controllers[controller == 2 ? 1 : 0].trace; }
int VintorraPciCard::ActiveCalls(int controller) const {
  return static_cast<int>(impl_->controllers[controller == 2 ? 1 : 0].calls.size());
}
std::uint64_t VintorraPciCard::Starts() const { return impl_->starts; }
std::uint64_t VintorraPciCard::ProtocolErrors() const { return impl_->protocolErrors; }
std::uint64_t VintorraPciCard::BytesSent() const { return impl_->bytesSent; }
std::uint64_t VintorraPciCard::BytesReceived() const { return impl_->bytesReceived; }
std::vector<std::string> VintorraPciCard::Log() const { return {impl_->log.begin(), impl_->log.end()}; }
std::vector<VintorraPciCard::Command> VintorraPciCard::Commands() const { return impl_->commands; }

}  // namespace sim::pcicards
