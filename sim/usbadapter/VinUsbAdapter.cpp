/*
 * Simulates the adapter as a USB device: descriptors, boot loader, image download, running
 * firmware and injected faults. Started stores the port and boots; from then on Out checks each
 * host frame, confirms it and passes it to Impl::Handle, which picks the handler by state. Frames
 * from the boot loader and from FrameFirmware meet in SendFrame, which queues the bulk data and
 * its interrupt announcement. All state lives in Impl, and raising its epoch in Boot cancels the
 * delayed steps of the previous start.
 */
#include "sim/usbadapter/VinUsbAdapter.h"

#include <cstdlib>
#include <deque>

namespace sim::usbadapter {

using emu::usb::TransferStatus;

namespace {
// An adapter with modems offers their fax channel: B1, B2 and B3 protocol 4.
capicard::CardConfig CardOf(const AdapterConfig& c) {
  capicard::CardConfig card = c.card;
  if (c.modems > 0) {
    card.profile.b1Protocols |= 1u << 4;
    card.profile.b2Protocols |= 1u << 4;
    card.profile.b3Protocols |= 1u << 4;
  }
  return card;
}
}  // namespace

struct VinUsbAdapter::Impl {
  Impl(isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines, AdapterConfig c)
      : world(exchange.GetWorld()), config(std::move(c)),
        firmware(exchange, lines, {config.startTime, config.lifeInterval, CardOf(config)}),
        romVersion(config.romVersion), routerVersion(config.routerVersion) {}

  emu::World& world;
  // Must stay declared before firmware: members are initialised in declaration order, and
  // firmware's initialiser reads this member, not the moved-from parameter.
  AdapterConfig config;
  FrameFirmware firmware;
  emu::usb::Port* port = nullptr;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  AdapterState state = AdapterState::kBoot;
  // Counts boot-loader starts for this struct's own timers; FrameFirmware keeps a separate one for
  // its timers.
  std::uint64_t epoch = 0;
  Bytes image;
  bool loading = false;
  bool haveDeviceId = false;
  std::uint32_t deviceId = 0;
  std::uint32_t announced = 0;
  std::string romVersion;
  std::uint32_t routerVersion;
  int dropConfirmations = 0;
  bool stallOut = false;  // the next host frame stalls the bulk OUT endpoint
  bool stallIn = false;   // the next device frame stalls the bulk IN endpoint
  int garbage = 0;
  int garbageKind = 0;
  Bytes upload;
  std::uint64_t framesReceived = 0, framesSent = 0, protocolErrors = 0, starts = 0;
  // Holds the types as received, before Handle masks the top bit.
  std::vector<std::uint16_t> receivedTypes;
  std::uint32_t configuration = 0;
  std::deque<std::string> log;

  void Log(const std::string& line) {
    log.push_back(line);
    if (log.size() > 256) log.pop_front();
  }

  // Runs fn after delay unless the device restarted or went away meanwhile.
  void After(emu::Ticks delay, std::function<void()> fn) {
    std::uint64_t e = epoch;
    std::shared_ptr<bool> a = alive;
    world.Schedule(delay, [this, a, e, fn = std::move(fn)] {
      if (*a && e == epoch) fn();
    });
  }

  void Queue(std::uint8_t endpoint, Bytes data) {
    // Before the first Started there is no port, and a dead device sends nothing; in both cases
    // the data is discarded.
    if (port && state != AdapterState::kDead) port->QueueIn(endpoint, std::move(data));
  }

  void SendFrame(Bytes frame) {
    if (!port || state == AdapterState::kDead) return;
    // The real frame is lost and not counted in framesSent. garbageKind is not reset between
    // calls, so the rotation through the five kinds goes on where the last AnswerGarbage ended.
    if (garbage > 0) {
      --garbage;
      Garbage(garbageKind++ % 5);
      return;
    }
    ++framesSent;
    // Taken here because the frame may be moved away before the announcement needs its length.
    std::uint32_t length = static_cast<std::uint32_t>(frame.size());
    if (stallIn) {
      stallIn = false;
      Log("bulk IN stalled, frame lost");
      port->Halt(kBulkInEndpoint);
    } else {
      Queue(kBulkInEndpoint, std::move(frame));
    }
    Queue(kInterruptEndpoint, InterruptPacket(kIrqBulkAvailable, length));
  }

  void Send(std::uint16_t route, std::uint16_t type, std::uint32_t reference, std::span<const std::uint8_t> payload) {
    SendFrame(EncodeFrame(route, type, reference, payload));
  }

  void Garbage(int kind) {
    Log("garbage kind " + std::to_string(kind));
    Bytes payload(16, 0x55);
    FrameHeader h;
    h.route = kRouteCapi;
    h.type = TL_MESSAGE_CONF;
    h.size = static_cast<std::uint16_t>(kFrameHeaderSize + payload.size());
    Bytes f;
    switch (kind) {
      // The payload would end at 24 + 4090 = 4114, beyond both the 40-byte frame and the 4096
      // bytes the host reads.
      case 0:  // payload past the frame and the host's buffer
        h.offset = 4000;
        h.end = 4090;
        f = EncodeRawFrame(h, payload);
        break;
      case 1:  // end below offset
        h.offset = 10;
        h.end = 4;
        f = EncodeRawFrame(h, payload);
        break;
      // Apart from its type the frame is well formed: offset 0, end 16, 16 payload bytes.
      case 2:  // unknown type
        h.type = 0x0777;
        h.end = static_cast<std::uint16_t>(payload.size());
        f = EncodeRawFrame(h, payload);
        break;
      // No bulk data is queued behind this announcement of 4097 bytes.
      case 3:  // larger than the host reads: only announced
        Queue(kInterruptEndpoint, InterruptPacket(kIrqBulkAvailable, kHostReadSize + 1));
        return;
      default:  // a confirmation for nothing
        Queue(kInterruptEndpoint, InterruptPacket(kIrqFrameConfirmation));
        return;
    }
    std::uint32_t length = static_cast<std::uint32_t>(f.size());
    Queue(kBulkInEndpoint, std::move(f));
    Queue(kInterruptEndpoint, InterruptPacket(kIrqBulkAvailable, length));
  }

  void Confirm() {
    // Only the interrupt packet is withheld; Out still handles the frame.
    if (dropConfirmations > 0) {
      --dropConfirmations;
      Log("confirmation dropped");
      return;
    }
    Queue(kInterruptEndpoint, InterruptPacket(kIrqFrameConfirmation));
  }

  // The boot loader starts: a self test after bootTime.
  void Boot(std::vector<std::uint8_t> extraDiagnostics) {
    // Must come before the After below, which records the new epoch. A pending self test, flash
    // write, router start or restart from the previous run then does nothing when its timer fires.
    ++epoch;
    ++starts;
    firmware.Reset();
    state = AdapterState::kBoot;
    // Only download state is cleared. The ROM and router versions survive, which is how a restart
    // comes up with a newly written one, and so do the counters and any bulk, garbage or
    // confirmation faults still armed.
    image.clear();
    loading = false;
    haveDeviceId = false;
    announced = 0;
    upload.clear();
    if (port) port->ClearIn();
    After(config.bootTime, [this, extra = std::move(extraDiagnostics)] {
      Bytes p;
      // Two B channels per controller. With one controller, no modems, no diagnostics and ROM
      // "1.2.3" the payload is 02 00 00, the five characters and 00, nine bytes in all.
      p.push_back(static_cast<std::uint8_t>(2 * firmware.Card().ControllerCount()));
      p.push_back(static_cast<std::uint8_t>(config.modems));
      for (auto d : config.diagnostics) p.push_back(d);
      // Codes from a refused download follow the configured ones, and the 0 after them ends the
      // list.
      for (auto d : extra) p.push_back(d);
      p.push_back(0);
      // A router reports an empty ROM text, so its payload ends in two zero bytes after any codes;
      // its version travels in INIT_LIFE_IND instead.
      std::string rom = config.router ? std::string() : romVersion;
      p.insert(p.end(), rom.begin(), rom.end());
      p.push_back(0);
      Log("self test");
      Send(kRouteInit, INIT_SELFTEST_IND, 0, p);
      if (config.router)
        After(config.routerAutoStart, [this] {
          // loading is set by the first INIT_LOAD_DATA_REQ, so a download in progress keeps the
          // flash firmware from starting under it.
          if (state == AdapterState::kBoot && !loading) {
            Log("router starts its flash firmware");
            Start();
          }
        });
    });
  }

  void Start() {
    // The state stays kBoot for the length of startTime. The callback changes it just before the
    // firmware sends INIT_LIFE_IND, which the sink would otherwise drop.
    firmware.Start(config.router ? routerVersion : 0, [this] {
      state = AdapterState::kRunning;
      Log("firmware running");
    });
  }

  void Handle(const FrameHeader& h, std::span<const std::uint8_t> payload) {
    // The top bit is ignored when choosing a handler, so 0x8241 is handled as 0x0241,
    // TL_MESSAGE_REQ.
    std::uint16_t type = h.type & 0x7FFF;
    switch (state) {
      case AdapterState::kBoot:
        return HandleBoot(type, h.reference, payload);
      case AdapterState::kFlashed:
        if (type == INIT_LOAD_RAM_REQ) return Send(kRouteInit, VINUSB_LOAD_ROM_CONF, 0, {});
        if (type == COLDSTART_REQ) return Boot({});
        return Log("ignored in flashed state");
      case AdapterState::kRunning:
        return HandleRunning(type, payload);
      // Out deals with the dead and router-upload states itself, before any frame is decoded.
      default:
        return;
    }
  }

  void HandleBoot(std::uint16_t type, std::uint32_t reference, std::span<const std::uint8_t> payload) {
    if (type == INIT_LOAD_DATA_REQ) {
      loading = true;
      // Only a block of exactly 4 bytes at 0x200 is the device id, and it stays out of the image.
      // A block of another size at that position is image data.
      if (reference == kDeviceIdReference && payload.size() == 4) {
        haveDeviceId = true;
        deviceId = GetBE32(payload, 0);
        return Log("device id " + std::to_string(deviceId));
      }
      // Limits how far a block can make the image grow. The limit applies to the start position,
      // so a block at exactly 1 MiB is still accepted.
      if (reference > 1024 * 1024) return Log("block position out of range");
      // Blocks may come in any order: 8 bytes at position 4 of an empty image make it 12 bytes
      // long with the first four zero. Where blocks overlap, the later one wins.
      if (image.size() < reference + payload.size()) image.resize(reference + payload.size());
      std::copy(payload.begin(), payload.end(), image.begin() + reference);
      return;
    }
    if (type == INIT_START_REQ) {
      // The device id alone decides how the image is read: with it as RAM firmware, without it as
      // a boot ROM.
      if (haveDeviceId) {
        if (config.router || CheckFirmwareImage(image)) return Start();
        Log("firmware image refused");
        return Boot({kDiagBadFirmware});
      }
      auto version = CheckBootRomImage(image);
      // A router refuses even a valid boot ROM image. The early return also guarantees that
      // version holds a value where it is dereferenced below.
      if (config.router || !version) {
        Log("boot ROM image refused");
        return Boot({kDiagBadBootRom});
      }
      // The new version counts only once flashTime has passed; a restart before that cancels the
      // write and keeps the old ROM version.
      After(config.flashTime, [this, v = *version] {
        romVersion = v;
        state = AdapterState::kFlashed;
        Log("boot ROM " + v + " written");
        Send(kRouteInit, INIT_UPDATE_READY_IND, 0, {});
      });
      return;
    }
    Log("ignored in boot state: " + std::to_string(type));
  }

  void HandleRunning(std::uint16_t type, std::span<const std::uint8_t> p) {
    switch (type) {
      case INIT_LOAD_RAM_REQ:
        if (!config.router) return Log("INIT_LOAD_RAM_REQ ignored");
        // From the next bulk transfer on, Out hands raw bytes to RouterUpload and no longer
        // decodes or confirms frames.
        state = AdapterState::kRouterUpload;
        upload.clear();
        return Log("router upload begins");
      case COLDSTART_REQ:
        return Boot({});
      default:
        if (!firmware.Handle(type, p)) Log("ignored while running: " + std::to_string(type));
        return;
    }
  }

  // Reads eight ASCII hex digits, so "00000020" gives 32. Fewer than eight bytes left gives 0.
  static std::uint32_t Hex(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 8 > b.size()) return 0;
    std::string s(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
    return static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
  }

  // Collects the upload and parses it again from the start on each transfer, so it does not matter
  // where the host splits the data. A plain return means that more bytes are needed; a wrong
  // marker ends the upload at once.
  void RouterUpload(std::span<const std::uint8_t> data) {
    upload.insert(upload.end(), data.begin(), data.end());
    // 11 bytes are the "FLM" marker and its eight length digits.
    if (upload.size() < 11) return;
    if (upload[0] != 'F' || upload[1] != 'L' || upload[2] != 'M') return RouterAnswer(false);
    std::size_t flm = Hex(upload, 3);
    // 19 bytes are the "RFW" marker, eight length digits and eight version digits. The first
    // length counts from the start of the upload, so it is also the position of the second part.
    if (upload.size() < flm + 19) return;
    if (upload[flm] != 'R' || upload[flm + 1] != 'F' || upload[flm + 2] != 'W') return RouterAnswer(false);
    std::size_t rfw = Hex(upload, flm + 3);
    // The device id is read from bytes 512 to 515 of the second part, hence the minimum of 516.
    // With lengths 32 and 600 the upload is complete at 632 bytes.
    if (rfw < 516 || upload.size() < flm + rfw) return;
    deviceId = GetBE32(upload, flm + 512);
    routerVersion = Hex(upload, flm + 11);
    RouterAnswer(true);
  }

  void RouterAnswer(bool ok) {
    Log(ok ? "router flash written, version " + std::to_string(routerVersion) : "router image refused");
    // Ends raw mode before the answer is queued, so the next bulk transfer is read as a frame
    // again.
    state = AdapterState::kBoot;
    std::string first = ok ? "FLASH " : "ERROR";
    std::string second = ok ? "OK\r\n" : "\r\n";
    // The answer is plain text placed directly on the pipe: no frame header, no announcement, no
    // count in framesSent and no effect from armed faults.
    port->QueueIn(kBulkInEndpoint, Bytes(first.begin(), first.end()));
    port->QueueIn(kBulkInEndpoint, Bytes(second.begin(), second.end()));
    // The restart follows a refused image too; in that case the router version is unchanged.
    After(config.restartDelay, [this] { Boot({}); });
  }
};

VinUsbAdapter::VinUsbAdapter(isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines, AdapterConfig config)
    : impl_(std::make_unique<Impl>(exchange, lines, std::move(config))) {
  Impl* d = impl_.get();
  impl_->firmware.SetSink([d](Bytes frame) {
    // Lets firmware frames out only while running, so life indications do not mix with a router
    // upload or its answer. Boot-loader frames call Impl::Send and do not pass this filter.
    if (d->state == AdapterState::kRunning) d->SendFrame(std::move(frame));
  });
}

// Pending timers share this flag and may fire after Impl is gone; clearing it makes them return
// before they touch Impl.
VinUsbAdapter::~VinUsbAdapter() { *impl_->alive = false; }

namespace {
Bytes StringDescriptor(const std::string& s) {
  // The length byte counts both header bytes and two bytes per character: "1000436" gives 16. It
  // has room for 126 characters, and the zero high byte suits plain ASCII text only.
  Bytes b{static_cast<std::uint8_t>(2 + 2 * s.size()), emu::usb::kStringDescriptorType};
  for (char c : s) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
  }
  return b;
}
}  // namespace

emu::usb::Bytes VinUsbAdapter::Descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t) {
  const AdapterConfig& c = impl_->config;
  if (type == emu::usb::kDeviceDescriptorType && index == 0) {
    std::uint16_t product = c.router ? kRouterProductId : kAdapterProductId;
    // Multi-byte fields are low byte first. The 1, 2, 3 near the end are the string indexes
    // answered below, and the last 1 is the number of configurations.
    return {18,   1,    0x10, 0x01, 0xFF, 0x00, 0x00, 8,    static_cast<std::uint8_t>(kUsbVendorId),
            static_cast<std::uint8_t>(kUsbVendorId >> 8), static_cast<std::uint8_t>(product),
            static_cast<std::uint8_t>(product >> 8), 0x00, 0x01, 1, 2, 3, 1};
  }
  if (type == emu::usb::kConfigurationDescriptorType && index == 0) {
    // 39 is the total length, 9 + 9 + 3 * 7, and must change along with the descriptors listed
    // here.
    return {9, 2, 39, 0, 1, 1, 0, 0x80, 50,                    // configuration
            9, 4, 0, 0, 3, 0xFF, 0, 0, 0,                       // interface 0
            7, 5, kInterruptEndpoint, 3, 16, 0, 1,              // interrupt IN
            7, 5, kBulkOutEndpoint, 2, 64, 0, 0,                // bulk OUT
            7, 5, kBulkInEndpoint, 2, 64, 0, 0};                // bulk IN
  }
  if (type == emu::usb::kStringDescriptorType) {
    switch (index) {
      case 0: return {4, 3, 0x09, 0x04};
      case 1: return StringDescriptor("Zelvanour");
      case 2: return StringDescriptor(c.router ? "Fennowagon II" : "Vintorra USB");
      case 3: return StringDescriptor(c.serialNumber);
      default: return {};
    }
  }
  return {};
}

emu::usb::TransferStatus VinUsbAdapter::Control(const emu::usb::SetupPacket& setup, std::span<const std::uint8_t>,
                                                emu::usb::Bytes&) {
  // Vendor request to the interface, host to device.
  if (setup.requestType == 0x41 && setup.request == kVendorRequest && setup.index == kVendorIndex) {
    // Kept for the next frame only: Out compares it with the transfer length and clears it.
    impl_->announced = setup.value;
    return TransferStatus::kSuccess;
  }
  return TransferStatus::kStall;
}

emu::usb::TransferStatus VinUsbAdapter::Out(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
  Impl& d = *impl_;
  if (endpoint != kBulkOutEndpoint) return TransferStatus::kStall;
  // A dead device still accepts bulk data, but drops it unconfirmed and uncounted.
  if (d.state == AdapterState::kDead) return TransferStatus::kSuccess;
  if (d.state == AdapterState::kRouterUpload) {
    d.RouterUpload(data);
    return TransferStatus::kSuccess;
  }
  // Tested before the frame is counted or confirmed, and disarmed at once so that one call refuses
  // one frame.
  if (d.stallOut) {
    d.stallOut = false;
    d.Log("bulk OUT stalled, frame refused");
    return TransferStatus::kStall;
  }
  ++d.framesReceived;
  auto h = DecodeHeader(data);
  std::uint32_t announced = d.announced;
  d.announced = 0;
  // An announced length of 0 means no announcement has been seen, and the comparison is then
  // skipped. A mismatch is only counted and logged; the frame is still confirmed, and handled if
  // its header and payload can be read.
  if (!h || h->size != data.size() || (announced && announced != data.size())) {
    ++d.protocolErrors;
    d.Log("bad host frame of " + std::to_string(data.size()) + " bytes");
  }
  // Confirming before handling puts the confirmation ahead of any reply's announcement on the
  // interrupt pipe.
  d.Confirm();
  if (!h) return TransferStatus::kSuccess;
  d.receivedTypes.push_back(h->type);
  auto payload = Payload(data);
  if (!payload) {
    ++d.protocolErrors;
    return TransferStatus::kSuccess;
  }
  d.Handle(*h, *payload);
  return TransferStatus::kSuccess;
}

// Kept for inspection only; Out does not depend on it.
void VinUsbAdapter::ConfigurationSelected(std::uint8_t value) { impl_->configuration = value; }

void VinUsbAdapter::Started(emu::usb::Port& port) {
  // Attach and port reset: a hung or dead firmware starts anew.
  impl_->port = &port;
  impl_->Boot({});
}

void VinUsbAdapter::StopLifeIndications(bool stop) { impl_->firmware.StopLifeIndications(stop); }
// Replaces any count still pending instead of adding to it.
void VinUsbAdapter::DropFrameConfirmations(int count) { impl_->dropConfirmations = count; }
void VinUsbAdapter::StallPipe(std::uint8_t endpoint) {
  Impl& d = *impl_;
  if (endpoint == kBulkOutEndpoint) {
    d.stallOut = true;
  } else if (endpoint == kBulkInEndpoint) {
    d.stallIn = true;
  } else if (endpoint == kInterruptEndpoint && d.port) {
    d.Log("interrupt endpoint stalled");
    d.port->Halt(kInterruptEndpoint);
  }
}
void VinUsbAdapter::AnswerGarbage(int count) { impl_->garbage = count; }
void VinUsbAdapter::SendRawFrame(Bytes frame) {
  std::uint32_t length = static_cast<std::uint32_t>(frame.size());
  // Goes through Queue and not SendFrame, so armed garbage and stall faults stay armed and
  // framesSent does not change. A dead device still sends nothing.
  impl_->Queue(kBulkInEndpoint, std::move(frame));
  impl_->Queue(kInterruptEndpoint, InterruptPacket(kIrqBulkAvailable, length));
}
void VinUsbAdapter::SendRawInterrupt(Bytes packet) { impl_->Queue(kInterruptEndpoint, std::move(packet)); }
// Bypasses the firmware's sink and so is not limited to the running state, but it does pass
// SendFrame and its faults.
void VinUsbAdapter::SendDlDataInd() { impl_->Send(kRouteCapi, DL_DATA_IND, 0, {}); }
void VinUsbAdapter::Die() {
  impl_->Log("firmware dies");
  // Silences the firmware and its card; the kDead state below silences the adapter's own queue and
  // makes Out discard host data.
  impl_->firmware.Hang();
  impl_->state = AdapterState::kDead;
}

AdapterState VinUsbAdapter::State() const { return impl_->state; }
capicard::Card& VinUsbAdapter::Card() { return impl_->firmware.Card(); }
std::uint32_t VinUsbAdapter::DeviceId() const { return impl_->deviceId; }
const std::string& VinUsbAdapter::RomVersion() const { return impl_->romVersion; }
std::uint32_t VinUsbAdapter::RouterVersion() const { return impl_->routerVersion; }
std::uint64_t VinUsbAdapter::FramesReceived() const { return impl_->framesReceived; }
std::uint64_t VinUsbAdapter::FramesSent() const { return impl_->framesSent; }
std::uint64_t VinUsbAdapter::ProtocolErrors() const { return impl_->protocolErrors; }
std::uint64_t VinUsbAdapter::Starts() const { return impl_->starts; }
std::vector<std::uint16_t> VinUsbAdapter::ReceivedTypes() const { return impl_->receivedTypes; }
std::uint32_t VinUsbAdapter::SelectedConfiguration() const { return impl_->configuration; }
std::vector<std::string> VinUsbAdapter::Log() const { return {impl_->log.begin(), impl_->log.end()}; }

}  // namespace sim::usbadapter
