/*
 * Carries frames between a host driver and an emulated frame firmware through ring FIFOs in
 * simulated card memory, for three memory and register layouts. Host writes arrive in Written,
 * which reduces them to a card address and value; Register turns those into start, stop,
 * acknowledge, doorbell or a moved read index. Start checks the image, and Running builds the
 * FIFOs and control block before frames flow. Firmware frames pass from Post through waiting and
 * Flush to the receive FIFO and the interrupt; host frames pass from the doorbell through TakeOne
 * and Handle to the firmware. Delayed steps use After, which drops work scheduled before a stop.
 */
#include "sim/pcicards/FifoCard.h"

#include <cstdio>
#include <deque>

#include "platform/ndis/NdisPci.h"
#include "sim/pcicards/PciIds.h"

namespace sim::pcicards {

namespace {

using usbadapter::FrameHeader;

// 0x1040 is 4160 bytes, so a frame of kMaxFrame (4144 bytes) fits its area. The 88 areas of the
// receive pool and the two free pools run from 0x10000 up to 0x69600, below the FIFOs at 0x7E000;
// larger pools must still end below them.
constexpr std::uint32_t kFrameStride = 0x1040;  // a frame area of the OXV3 and BrindelSL pools
constexpr std::uint32_t kPoolBase = 0x10000;
constexpr int kReceivePool = 48;
constexpr int kFreePool[2] = {16, 24};
constexpr int kFreeFifoEntries = 32;
constexpr std::uint32_t kMaxFrame = 24 + 4120;
constexpr std::size_t kMaxWaiting = 512;  // frames the card keeps for want of room; more are lost
constexpr emu::Ticks kLatency = 2 * emu::kMicrosecond;  // from a register access to the card's reaction
constexpr std::uint32_t kDeadMarker = 0xDEADDEAD;

// The distance between the FIFOs limits fifoEntries: a FIFO takes 8 + 4 x entries bytes, 264 for
// 64 entries. Here the receive FIFO has 0x300 bytes before the send FIFO begins; the two layouts
// below leave 0x200, room for at most 126 entries.
const FifoLayout kBrisotta{0x200000, 0x2000F0, 0x200100, 0x200400, {0, 0}, 0x210000, 0x20000, 0x230000, 0x20000,
                           0x400000, 0x300000};
const FifoLayout kOxv3{0x7DF80, 0x7DFF0, 0x7E000, 0x7E200, {0x7E400, 0x7E600}, 0, 0, 0, 0, 0x100000, 0x7E000};
const FifoLayout kBrindelSl{0x7FF80, 0x7FFF0, 0x7E000, 0x7E200, {0x7E400, 0x7E600}, 0, 0, 0, 0, 0x10, 0x80000};

// Registers, by family (card addresses).
struct Registers {
  std::uint32_t status;   // interrupt pending, doorbell, start
  std::uint32_t control;  // acknowledge, stop
  std::uint8_t pendingBit;
  std::uint16_t doorbell, start, ack, stop;
};
const Registers kBrisottaRegs{0x380000, 0x380004, 0x04, 0x20, 0x03, 0x04, 0x03};
const Registers kOxv3Regs{0x7F400, 0x7F402, 0x04, 0x2020, 0x303, 0x404, 0x303};
// Start and stop are 0 because this family has no such register values; Register skips a zero, and
// the attribute write set up in the constructor starts and stops the card instead.
const Registers kBrindelSlRegs{0xC0401, 0xC0403, 0x04, 0x20, 0, 0x04, 0};
constexpr std::uint32_t kBrindelSlRam = 0xC1000;
constexpr std::uint32_t kCor = 0x200;

}  // namespace

const FifoLayout& LayoutOf(FifoFamily f) {
  return f == FifoFamily::kBrisotta ? kBrisotta : f == FifoFamily::kOxv3 ? kOxv3 : kBrindelSl;
}

struct FifoCard::Impl {
  Impl(emu::Machine& m, isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines, FifoCardConfig c)
      : machine(m), world(exchange.GetWorld()), config(std::move(c)), layout(LayoutOf(config.family)),
        regs(config.family == FifoFamily::kBrisotta ? kBrisottaRegs
             : config.family == FifoFamily::kOxv3   ? kOxv3Regs
                                                    : kBrindelSlRegs),
        firmware(exchange, lines, config.firmware) {
    window.assign(layout.windowSize, 0);
    if (config.family == FifoFamily::kBrindelSl) ram.assign(kBrindelSlRam, 0);
  }

  emu::Machine& machine;
  emu::World& world;
  // Must stay declared before layout, regs and firmware: members are initialized in declaration
  // order, and those three read config because the constructor's argument has already been moved
  // from.
  FifoCardConfig config;
  const FifoLayout& layout;
  const Registers& regs;
  usbadapter::FrameFirmware firmware;
  std::vector<std::uint8_t> window;
  std::vector<std::uint8_t> ram;  // BrindelSL: the card's memory behind the window
  std::uint32_t indirect = 0;     // BrindelSL: the address register
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::uint64_t epoch = 0;  // a stop ends what the last run scheduled
  FifoCardState state = FifoCardState::kStopped;
  bool hung = false;
  bool holding = false;
  bool takeScheduled = false;
  bool flushScheduled = false;
  std::uint8_t status = 0;  // the interrupt-pending register's own bits
  std::uint32_t deviceId = 0;
  std::uint64_t starts = 0, fromHost = 0, toHost = 0, protocolErrors = 0, overruns = 0;
  std::vector<std::uint16_t> receivedTypes;
  std::deque<std::string> log;
  // receive FIFO (card to host)
  std::deque<Bytes> waiting;
  struct InUse {
    std::uint32_t address;  // card address of the frame
    std::uint32_t size;
  };
  std::deque<InUse> received;  // frames in the receive FIFO, oldest first
  std::uint16_t rxRead = 0, rxWrite = 0;
  std::uint32_t rxBump = 0;  // Brisotta: next place in receive_buffer
  std::vector<std::uint32_t> rxPool;
  // send FIFO (host to card)
  std::uint16_t txRead = 0;
  std::uint16_t freeWrite[2] = {0, 0};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // pending entries and a sum of their headers

  void Log(const std::string& line) {
    log.push_back(line);
    if (log.size() > 256) log.pop_front();
  }

  // Runs fn later unless the card was destroyed or stopped in between. The alive flag is tested
  // first, through its own shared pointer, because epoch lies in this object and may no longer be
  // read once the object is gone.
  void After(emu::Ticks delay, std::function<void()> fn) {
    std::uint64_t e = epoch;
    std::shared_ptr<bool> a = alive;
    world.Schedule(delay, [this, a, e, fn = std::move(fn)] {
      if (*a && e == epoch) fn();
    });
  }

  // ---- card memory by card address ----
  std::uint8_t Read8(std::uint32_t a) const {
    switch (config.family) {
      case FifoFamily::kBrisotta: return a < window.size() ? window[a] : 0;
      case FifoFamily::kOxv3: {
        // A word's high byte has the even card address but lies second in its slot, since the host
        // reads the slot little-endian. Card address 0x200 maps to host offset 0x401 and 0x201 to
        // 0x400; 0x202 starts the next slot at 0x405.
        std::size_t h = 2 * static_cast<std::size_t>(a & ~1u) + ((a & 1) ? 0 : 1);
        return h < window.size() ? window[h] : 0;
      }
      default: return a < ram.size() ? ram[a] : 0;
    }
  }
  void Write8(std::uint32_t a, std::uint8_t v) {
    switch (config.family) {
      case FifoFamily::kBrisotta:
        if (a < window.size()) window[a] = v;
        return;
      case FifoFamily::kOxv3: {
        std::size_t h = 2 * static_cast<std::size_t>(a & ~1u) + ((a & 1) ? 0 : 1);
        if (h < window.size()) window[h] = v;
        return;
      }
      default:
        if (a < ram.size()) ram[a] = v;
    }
  }
  std::uint16_t Read16(std::uint32_t a) const { return static_cast<std::uint16_t>(Read8(a) << 8 | Read8(a + 1)); }
  std::uint32_t Read32(std::uint32_t a) const { return static_cast<std::uint32_t>(Read16(a)) << 16 | Read16(a + 2); }
  void Write16(std::uint32_t a, std::uint16_t v) {
    Write8(a, static_cast<std::uint8_t>(v >> 8));
    Write8(a + 1, static_cast<std::uint8_t>(v));
  }
  void Write32(std::uint32_t a, std::uint32_t v) {
    Write16(a, static_cast<std::uint16_t>(v >> 16));
    Write16(a + 2, static_cast<std::uint16_t>(v));
  }
  std::uint32_t Top() const {
    return config.family == FifoFamily::kBrisotta ? layout.windowSize : config.family == FifoFamily::kOxv3 ? 0x80000 : 0x80000;
  }

  // ---- the interrupt ----
  void ShowStatus() {
    if (config.family == FifoFamily::kOxv3)
      Write16(regs.status, status);
    else
      Write8(regs.status, status);
  }
  // The line stays up until Acknowledge, so raising it again for further frames changes nothing
  // for a host that has not yet answered.
  void SetPending() {
    status |= regs.pendingBit;
    ShowStatus();
    if (auto* card = emu::ndis::FindPciCard(machine, config.bus, config.slot)) card->SetInterruptLine(true);
  }
  void Acknowledge() {
    status &= static_cast<std::uint8_t>(~regs.pendingBit);
    ShowStatus();
    if (auto* card = emu::ndis::FindPciCard(machine, config.bus, config.slot)) card->SetInterruptLine(false);
  }

  // ---- start and stop ----
  ImageFamily Image() const {
    switch (config.family) {
      case FifoFamily::kBrisotta: return config.cardType == 770 ? ImageFamily::kBrisottaVx : ImageFamily::kBrisotta;
      case FifoFamily::kOxv3: return ImageFamily::kOxv3;
      default: return config.cardType == 1 ? ImageFamily::kBrindelSl : ImageFamily::kOrvalithM;
    }
  }

  // Returns the card to its state before a start but leaves card memory, the counters and the log,
  // so a loaded image can be started again and a test can still read what happened.
  void Stop(const char* why) {
    ++epoch;
    firmware.Reset();
    state = FifoCardState::kStopped;
    hung = false;
    holding = false;
    // The epoch change above drops the timers that would have cleared these flags. Left true, they
    // would keep ScheduleTake and ScheduleFlush from scheduling anything in the next run.
    takeScheduled = flushScheduled = false;
    waiting.clear();
    received.clear();
    seen.clear();
    Acknowledge();
    Log(std::string("stopped (") + why + ")");
  }

  // A second start while starting or running is ignored. After a refused image the card may be
  // started again directly, without a stop in between.
  void Start() {
    if (state == FifoCardState::kStarting || state == FifoCardState::kRunning) return;
    ++starts;
    // The check sees card memory from 0 up to clearedBelow, read through Read8 so that the image
    // comes out in card byte order whatever the window's layout is.
    Bytes image(layout.clearedBelow);
    for (std::uint32_t a = 0; a < image.size(); ++a) image[a] = Read8(a);
    auto version = CheckCardImage(Image(), image);
    if (!version) {
      state = FifoCardState::kBadImage;
      Log("image refused");
      return;
    }
    deviceId = Read32(static_cast<std::uint32_t>(kDeviceIdPlace));
    state = FifoCardState::kStarting;
    Log("image " + *version + ", device id " + std::to_string(deviceId));
    firmware.Start(0, [this] { Running(); });
  }

  void InitFifo(std::uint32_t fifo, int entries) {
    Write16(fifo, 0);
    Write16(fifo + 2, 0);
    Write16(fifo + 4, 0);
    Write16(fifo + 6, static_cast<std::uint16_t>(entries));
    for (int i = 0; i < entries; ++i) Write32(fifo + 8 + 4 * static_cast<std::uint32_t>(i), 0);
  }

  // Begins a run with empty FIFOs. The host control block is written last, so a host that waits
  // for its addresses finds the FIFOs and free frames already in place.
  void Running() {
    state = FifoCardState::kRunning;
    rxRead = rxWrite = txRead = 0;
    rxBump = 0;
    InitFifo(layout.receiveFifo, config.fifoEntries);
    InitFifo(layout.sendFifo, config.fifoEntries);
    // A marker left by Die survives a stop; clearing it here keeps the host from taking the new
    // run for dead.
    Write32(layout.deadMagic, 0);
    if (config.family == FifoFamily::kBrisotta) {
      std::uint32_t v[7] = {layout.receiveFifo, layout.sendFifo,       layout.receiveBuffer, layout.receiveBufferSize,
                            layout.sendBuffer,  layout.sendBufferSize, layout.deadMagic};
      for (int i = 0; i < 7; ++i) Write32(layout.hcb + 4 * static_cast<std::uint32_t>(i), v[i]);
    } else {
      // One address runs on through the three pools: the card's 48 receive frames start at
      // 0x10000, the first free pool at 0x40C00 and the second at 0x51000. ReturnFrame computes
      // the same borders from the same constants, so the order of the pools must match there.
      std::uint32_t address = kPoolBase;
      rxPool.clear();
      for (int i = 0; i < kReceivePool; ++i, address += kFrameStride) rxPool.push_back(address);
      for (int f = 0; f < 2; ++f) {
        InitFifo(layout.freeFifo[f], kFreeFifoEntries);
        for (int i = 0; i < kFreePool[f]; ++i, address += kFrameStride)
          Write32(layout.freeFifo[f] + 8 + 4 * static_cast<std::uint32_t>(i), address);
        // The write index equals the number of frames put in, 16 or 24 of 32 entries. With fewer
        // frames than entries, ReturnFrame needs no test for a full FIFO as long as each frame
        // comes back once.
        freeWrite[f] = static_cast<std::uint16_t>(kFreePool[f]);
        Write16(layout.freeFifo[f] + 2, freeWrite[f]);
      }
      std::uint32_t v[5] = {layout.receiveFifo, layout.sendFifo, layout.freeFifo[0], layout.freeFifo[1], layout.deadMagic};
      for (int i = 0; i < 5; ++i) Write32(layout.hcb + 4 * static_cast<std::uint32_t>(i), v[i]);
    }
    Log("hcb written");
  }

  // ---- card to host ----
  void Post(Bytes frame) {
    // Frames the firmware hands over before the FIFOs exist or after a stop are discarded, not
    // kept for the next run.
    if (state != FifoCardState::kRunning) return;
    if (waiting.size() >= kMaxWaiting) return Log("frame lost: the host does not read");
    waiting.push_back(std::move(frame));
    ScheduleFlush();
  }
  void ScheduleFlush() {
    // Frames posted within one latency share a flush, and so a single interrupt.
    if (flushScheduled) return;
    flushScheduled = true;
    After(kLatency, [this] {
      flushScheduled = false;
      Flush();
    });
  }
  // A place for a frame of `size` bytes, or false while none is free.
  bool Place(std::uint32_t size, std::uint32_t* address, std::uint32_t* entry) {
    // The pool families write the frame's card address as the FIFO entry. The Brisotta has no
    // receive pool and writes an offset into receive_buffer, which is why address and entry are
    // returned separately.
    if (config.family != FifoFamily::kBrisotta) {
      if (rxPool.empty()) return false;
      *address = *entry = rxPool.back();
      rxPool.pop_back();
      return true;
    }
    // Brisotta frames are laid one behind the other, rounded up to 4 bytes: 25 bytes take 28. A
    // frame that would cross the buffer's end goes to offset 0 instead, so it is never split.
    std::uint32_t rounded = (size + 3) & ~3u;
    std::uint32_t at = rxBump + rounded > layout.receiveBufferSize ? 0 : rxBump;
    // The place must not touch a frame still in the receive FIFO. On an overlap rxBump stays as it
    // was, and the same place is tried again once the host has moved on.
    for (const InUse& u : received) {
      std::uint32_t start = u.address - layout.receiveBuffer;
      if (at < start + u.size && start < at + rounded) return false;
    }
    rxBump = at + rounded;
    *entry = at;
    *address = layout.receiveBuffer + at;
    return true;
  }
  void Flush() {
    if (state != FifoCardState::kRunning) return;
    bool posted = false;
    auto n = static_cast<std::uint16_t>(config.fifoEntries);
    while (!waiting.empty()) {
      rxRead = Read16(layout.receiveFifo);
      if (rxRead >= n) {
        Log("host read index out of the FIFO");
        break;
      }
      // One entry stays empty so that a full FIFO differs from an empty one, where both indexes
      // are equal: 64 entries carry at most 63 frames.
      if ((rxWrite + 1) % n == rxRead) break;
      const Bytes& f = waiting.front();
      std::uint32_t address = 0, entry = 0;
      auto size = static_cast<std::uint32_t>(f.size());
      if (!Place(size, &address, &entry)) break;
      // The frame's bytes go in first, then the entry, then the write index. The host takes the
      // index as leave to read, so moving it earlier would show a frame that is not there yet.
      for (std::uint32_t i = 0; i < size; ++i) Write8(address + i, f[i]);
      Write32(layout.receiveFifo + 8 + 4u * rxWrite, entry);
      rxWrite = static_cast<std::uint16_t>((rxWrite + 1) % n);
      Write16(layout.receiveFifo + 2, rxWrite);
      received.push_back({address, (size + 3) & ~3u});
      waiting.pop_front();
      ++toHost;
      posted = true;
    }
    // One interrupt covers the whole batch; a flush that placed nothing leaves the line alone.
    if (posted) SetPending();
  }
  // The host moved its read index: the frames it passed are free again.
  void Consumed() {
    if (state != FifoCardState::kRunning) return;
    auto n = static_cast<std::uint16_t>(config.fifoEntries);
    std::uint16_t now = Read16(layout.receiveFifo);
    if (now >= n) return;
    // Counts across the wrap: with 64 entries, an old index of 62 and a new one of 1 give (1 + 64
    // - 62) % 64 = 3 frames passed. An index out of range is ignored above and frees nothing.
    std::size_t passed = static_cast<std::size_t>((now + n - rxRead) % n);
    rxRead = now;
    for (std::size_t i = 0; i < passed && !received.empty(); ++i) {
      if (config.family != FifoFamily::kBrisotta) rxPool.push_back(received.front().address);
      received.pop_front();
    }
    // Flush stops when the FIFO or the frame memory is full and sets no timer of its own, so the
    // frames left waiting depend on this call.
    if (!waiting.empty()) ScheduleFlush();
  }

  // ---- host to card ----
  void Doorbell() {
    // The receive side is looked at first, so room the host made there is used even when the send
    // FIFO turns out to be empty.
    Consumed();
    ScheduleTake();
  }
  void ScheduleTake() {
    // A doorbell while a take is due adds nothing: TakeOne goes by the write index it finds then,
    // and schedules itself again while entries remain.
    if (takeScheduled || state != FifoCardState::kRunning) return;
    takeScheduled = true;
    After(config.frameTime, [this] {
      takeScheduled = false;
      TakeOne();
    });
  }
  std::uint32_t HeaderSum(std::uint32_t address) const {
    std::uint32_t sum = 0;
    // An order-dependent sum, wrapping at 32 bits, so swapped header bytes usually show too. It
    // covers the 24 header bytes; a change in the payload alone goes unnoticed.
    for (std::uint32_t i = 0; i < 24; ++i) sum = sum * 31 + Read8(address + i);
    return sum;
  }
  std::uint32_t FrameAddress(std::uint32_t entry) const {
    return config.family == FifoFamily::kBrisotta ? layout.sendBuffer + entry : entry;
  }
  // The entries between the card's read index and the host's write index,
  // each with a sum of its frame's header.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Pending(std::uint16_t write) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> p;
    auto n = static_cast<std::uint16_t>(config.fifoEntries);
    for (std::uint16_t i = txRead; i != write; i = static_cast<std::uint16_t>((i + 1) % n)) {
      std::uint32_t e = Read32(layout.sendFifo + 8 + 4u * i);
      p.emplace_back(e, HeaderSum(FrameAddress(e)));
    }
    return p;
  }
  void TakeOne() {
    if (state != FifoCardState::kRunning || hung || holding) return;
    auto n = static_cast<std::uint16_t>(config.fifoEntries);
    std::uint16_t write = Read16(layout.sendFifo + 2);
    // The chain of takes ends here; the next doorbell starts it again.
    if (write >= n) {
      ++protocolErrors;
      return Log("host write index out of the FIFO");
    }
    auto pending = Pending(write);
    // What the card saw waiting must still be there: a host that wrote past
    // the card's read index, or over a frame not yet taken, overran it.
    bool overrun = pending.size() < seen.size();
    // The host may add entries behind those seen last time but must leave these as they were. If
    // two were waiting, the first two pending now must have the same entry values and header sums.
    // An overrun is counted and logged, and the take goes on with what lies there now.
    for (std::size_t i = 0; !overrun && i < seen.size(); ++i) overrun = pending[i] != seen[i];
    if (overrun) {
      ++overruns;
      Log("host overwrote frames the card had not taken");
    }
    if (pending.empty()) {
      seen.clear();
      return;
    }
    std::uint32_t entry = pending.front().first;
    std::uint32_t address = FrameAddress(entry);
    // The payload is copied out before the frame goes back to the free FIFO, where the host may
    // take it for its next frame. The read index moves even after a malformed frame, so a bad one
    // does not block those behind it.
    Handle(address);
    if (config.family != FifoFamily::kBrisotta) ReturnFrame(address);
    txRead = static_cast<std::uint16_t>((txRead + 1) % n);
    Write16(layout.sendFifo, txRead);
    // Remembers what is still waiting, from the advanced read index up to the write index read at
    // the start, for the comparison in the next take.
    seen = Pending(write);
    if (!seen.empty()) ScheduleTake();
  }
  void ReturnFrame(std::uint32_t address) {
    // The first free pool starts at 0x40C00, the second at 0x51000, and they end at 0x69600. Only
    // an address at the start of an area in that range goes back; the remainder test turns away
    // one that points inside an area.
    std::uint32_t pool1 = kPoolBase + kFrameStride * (kReceivePool + kFreePool[0]);
    std::uint32_t end = pool1 + kFrameStride * kFreePool[1];
    if (address < kPoolBase + kFrameStride * kReceivePool || address >= end ||
        (address - kPoolBase) % kFrameStride) {
      ++protocolErrors;
      return Log("host frame outside the free frames");
    }
    int f = address >= pool1 ? 1 : 0;
    std::uint32_t fifo = layout.freeFifo[f];
    Write32(fifo + 8 + 4u * freeWrite[f], address);
    freeWrite[f] = static_cast<std::uint16_t>((freeWrite[f] + 1) % kFreeFifoEntries);
    Write16(fifo + 2, freeWrite[f]);
  }
  void Handle(std::uint32_t address) {
    ++fromHost;
    if (address + 24 > Top()) {
      ++protocolErrors;
      return Log("host frame outside card memory");
    }
    FrameHeader h;
    h.route = Read16(address + 4);
    h.type = Read16(address + 6);
    h.size = Read16(address + 12);
    h.offset = Read16(address + 16);
    h.end = Read16(address + 18);
    // Offset and end count from behind the 24-byte header. Size 40 with offset 4 and end 16 is
    // accepted, since 24 + 16 = 40, and gives 12 payload bytes from address + 28; an end of 17 is
    // refused.
    if (h.size < 24 || h.size > kMaxFrame || h.end < h.offset || 24u + h.end > h.size || address + h.size > Top()) {
      ++protocolErrors;
      return Log("malformed host frame");
    }
    receivedTypes.push_back(h.type);
    Bytes payload(h.end - h.offset);
    for (std::size_t i = 0; i < payload.size(); ++i)
      payload[i] = Read8(address + 24 + h.offset + static_cast<std::uint32_t>(i));
    // The type's top bit is removed for the firmware, while receivedTypes above keeps the type as
    // the host wrote it.
    if (!firmware.Handle(static_cast<std::uint16_t>(h.type & 0x7FFF), payload)) {
      char text[40];
      std::snprintf(text, sizeof text, "host frame type %04X ignored", h.type);
      Log(text);
    }
  }

  // ---- register accesses ----
  void Register(std::uint32_t address, std::uint16_t value) {
    if (address == regs.status) {
      // The host's write has just replaced the register's contents in card memory. Putting the
      // card's own bits back first lets the host still read the pending bit after ringing the
      // doorbell.
      ShowStatus();
      if (regs.start && value == regs.start) return Start();
      if (value & regs.doorbell) return Doorbell();
    } else if (address == regs.control) {
      if (config.family == FifoFamily::kOxv3) Write16(regs.control, 0); else Write8(regs.control, 0);
      // The line goes down even if frames are still unread, and goes up again when a later flush
      // places more. The host therefore has to empty the FIFO after acknowledging, not count on a
      // second interrupt for the same frames.
      if (value == regs.ack) return Acknowledge();
      if (regs.stop && (value == regs.stop || (config.family == FifoFamily::kBrisotta && value == 8)))
        return Stop("stop register");
    } else if (address == layout.receiveFifo || address == layout.receiveFifo + 1) {
      Consumed();
    }
  }
  void Written(std::uint32_t offset, unsigned width) {
    switch (config.family) {
      case FifoFamily::kBrisotta:
        if (offset == regs.status || offset == regs.control) return Register(offset, window[offset]);
        // The read index is two bytes that the host may write singly or as part of a wider access,
        // so any write that overlaps 0x200100 or 0x200101 counts.
        if (offset <= layout.receiveFifo + 1 && offset + width > layout.receiveFifo) return Consumed();
        return;
      case FifoFamily::kOxv3: {
        std::uint32_t a = offset / 2;
        // The upper half of a 32-bit slot carries no card data. An offset of 0xFE800 is in the
        // lower half and gives card address 0x7F400, the status register.
        if (offset % 4 >= 2) return;
        if (a == regs.status || a == regs.control || a == layout.receiveFifo)
          return Register(a, static_cast<std::uint16_t>(window[offset] | window[offset + 1] << 8));
        return;
      }
      default:
        if (offset < 4) {
          indirect = static_cast<std::uint32_t>(window[0] | window[1] << 8 | window[2] << 16 | window[3] << 24);
          return;
        }
        // A word access is forced to an even card address. Status and control have the odd
        // addresses 0xC0401 and 0xC0403, so the host reaches them through the byte access below.
        if (offset == 4 && width >= 2) {
          std::uint32_t a = indirect & ~1u;
          Write16(a, static_cast<std::uint16_t>(window[4] | window[5] << 8));
          return Register(a, Read16(a));
        }
        if (offset == 4 || offset == 5) {
          Write8(indirect, window[offset]);
          return Register(indirect, Read8(indirect));
        }
    }
  }
  void Reading(std::uint32_t offset, unsigned width) {
    if (config.family != FifoFamily::kBrindelSl || offset < 4) return;
    // Fetches the card's byte or word into the window for the coming read, since the window holds
    // no live copy of ram. The status byte is renewed from the card's own bits first.
    if (indirect == regs.status) Write8(indirect, status);
    if (offset == 4 && width >= 2) {
      std::uint16_t v = Read16(indirect & ~1u);
      window[4] = static_cast<std::uint8_t>(v);
      window[5] = static_cast<std::uint8_t>(v >> 8);
    } else if (offset == 4 || offset == 5) {
      window[offset] = Read8(indirect);
    }
  }
};

FifoCard::FifoCard(emu::Machine& machine, isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines,
                   FifoCardConfig config) {
  emu::ContextScope scope(&machine);
  impl_ = std::make_unique<Impl>(machine, exchange, lines, std::move(config));
  Impl* d = impl_.get();
  d->firmware.SetSink([d](Bytes frame) { d->Post(std::move(frame)); });
  emu::ndis::PciCardConfig pci;
  pci.vendorId = kPciVendorId;
  switch (d->config.family) {
    case FifoFamily::kBrisotta: pci.deviceId = kDeviceBrisotta; break;
    case FifoFamily::kOxv3: pci.deviceId = d->config.cardType == 273 ? kDeviceOxv3 : kDeviceOxv3Orvalith; break;
    default: pci.pcCard = true;
  }
  // The revision id has 8 bits, so a larger card type is cut to its low byte: 770 (0x302) reports
  // 0x02 and 273 (0x111) reports 0x11. Image and the device id above use the full value.
  pci.revisionId = static_cast<std::uint8_t>(d->config.cardType);
  // The range points at the Impl's own window, so host accesses land in the memory that Read8,
  // Written and Reading work on.
  pci.ranges = {{true, d->config.memoryBase, d->layout.windowSize, &d->window}};
  pci.interruptVector = d->config.interruptVector;
  pci.interruptLevel = d->config.interruptVector;
  pci.written = [d](std::size_t, std::uint32_t offset, unsigned width) { d->Written(offset, width); };
  pci.reading = [d](std::size_t, std::uint32_t offset, unsigned width) { d->Reading(offset, width); };
  if (pci.pcCard)
    pci.attributeWritten = [d](std::uint32_t offset, std::uint8_t value) {
      // 0x41 does nothing while the card runs, so a restart needs 0xC1 before it. Other values are
      // ignored.
      if (offset != kCor) return;
      if (value == 0xC1) d->Stop("configuration option register");
      if (value == 0x41) d->Start();
    };
  emu::ndis::PlugPciCard(machine, d->config.bus, d->config.slot, std::move(pci));
}

// Timers already scheduled hold their own copy of the flag and find it false when they fire.
FifoCard::~FifoCard() { *impl_->alive = false; }

ImageFamily FifoCard::Image() const { return impl_->Image(); }
void FifoCard::StopAnswering() {
  emu::ContextScope scope(&impl_->machine);
  impl_->hung = true;
  impl_->firmware.Hang();
}
void FifoCard::Die() {
  // Stop leaves the marker in place; the next Running writes 0 over it.
  impl_->Write32(impl_->layout.deadMagic, kDeadMarker);
  StopAnswering();
}
void FifoCard::InterruptWithNothingPending() {
  emu::ContextScope scope(&impl_->machine);
  Impl* d = impl_.get();
  d->After(kLatency, [d] { d->SetPending(); });
}

void FifoCard::SendRawFrame(const Bytes& frame) {
  emu::ContextScope scope(&impl_->machine);
  impl_->Post(frame);
}
// Writes straight at the write index, past waiting and Place, so FramesToHost does not count it
// and nothing is copied into card memory.
void FifoCard::SendRawEntry(std::uint32_t entry) {
  emu::ContextScope scope(&impl_->machine);
  Impl* d = impl_.get();
  auto n = static_cast<std::uint16_t>(d->config.fifoEntries);
  d->Write32(d->layout.receiveFifo + 8 + 4u * d->rxWrite, entry);
  d->rxWrite = static_cast<std::uint16_t>((d->rxWrite + 1) % n);
  d->Write16(d->layout.receiveFifo + 2, d->rxWrite);
  d->received.push_back({0, 0});
  d->After(kLatency, [d] { d->SetPending(); });
}
void FifoCard::PokeFifo(std::uint32_t fifo, std::uint32_t field, std::uint16_t value) {
  emu::ContextScope scope(&impl_->machine);
  impl_->Write16(fifo + field, value);
  // The card's own write index is not changed, so the next flush that places a frame writes its
  // own value over this one.
  if (fifo == impl_->layout.receiveFifo && field == 2) {
    Impl* d = impl_.get();
    d->After(kLatency, [d] { d->SetPending(); });
  }
}
void FifoCard::HoldHostFrames(bool hold) {
  emu::ContextScope scope(&impl_->machine);
  impl_->holding = hold;
  // Doorbells rung during the hold were used up by takes that returned at once, so the release has
  // to start the chain again.
  if (!hold) impl_->ScheduleTake();
}

FifoCardState FifoCard::State() const { return impl_->state; }
usbadapter::FrameFirmware& FifoCard::Firmware() { return impl_->firmware; }
capicard::Card& FifoCard::Card() { return impl_->firmware.Card(); }
std::uint32_t FifoCard::DeviceId() const { return impl_->deviceId; }
std::uint64_t FifoCard::Starts() const { return impl_->starts; }
std::uint64_t FifoCard::FramesFromHost() const { return impl_->fromHost; }
std::uint64_t FifoCard::FramesToHost() const { return impl_->toHost; }
std::uint64_t FifoCard::ProtocolErrors() const { return impl_->protocolErrors; }
std::uint64_t FifoCard::Overruns() const { return impl_->overruns; }
std::size_t FifoCard::Waiting() const { return impl_->waiting.size(); }
std::vector<std::uint16_t> FifoCard::ReceivedTypes() const { return impl_->receivedTypes; }
std::vector<std::string> FifoCard::Log() const { return {impl_->log.begin(), impl_->log.end()}; }
// Reads card memory past the window's layout, has no effect on the registers, and gives 0 beyond
// the memory's end.
std::uint8_t FifoCard::Peek8(std::uint32_t address) const { return impl_->Read8(address); }
std::uint32_t FifoCard::Peek32(std::uint32_t address) const { return impl_->Read32(address); }

}  // namespace sim::pcicards
