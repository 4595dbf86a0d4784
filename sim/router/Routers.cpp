/*
 * Simulates two routers on the emulated world's clock: one answers management datagrams over UDP,
 * the other sits on a serial line and takes text commands and a firmware download. Both react when
 * data arrives and schedule their replies, so the host sees them only after a delay. The serial
 * one is a state machine: a download command leads through two images and a flashing period back
 * to command mode, where the version reported may have changed.
 */
#include "sim/router/Routers.h"

#include <algorithm>
#include <cstring>

#include "platform/world/Machine.h"
#include "platform/world/World.h"
#include "sim/macbundles/MacBundles.h"

namespace sim::router {

LanRouter::LanRouter(emu::World& world, LanRouterConfig config) : world_(world), config_(std::move(config)) {
  auto& net = world_.Net();
  net.AddHost({config_.name, config_.address});
  port_ = net.BindUdp(config_.address, kManagementPort);
  port_->SetObserver([this] { Pump(); });
}

LanRouter::~LanRouter() { port_->SetObserver(nullptr); }

// The buffer starts zeroed and each string is cut to 31 bytes, so the name at 2 to 32 and the
// version at 34 to 64 both keep a zero byte after them.
std::vector<std::uint8_t> LanRouter::Reply() const {
  std::vector<std::uint8_t> r(kManagementPacketSize, 0);
  r[0] = 1;
  r[1] = 1;
  std::memcpy(r.data() + 2, config_.name.data(), std::min<std::size_t>(config_.name.size(), 31));
  std::memcpy(r.data() + 34, config_.firmwareVersion.data(), std::min<std::size_t>(config_.firmwareVersion.size(), 31));
  return r;
}

void LanRouter::Pump() {
  while (auto d = port_->Take()) {
    // Byte 1 is 0 in a request and 1 in a reply, so a reply arriving here is never answered.
    if (d->data.size() != kManagementPacketSize || d->data[0] != 1 || d->data[1] != 0) continue;
    int times = config_.answerTwice ? 2 : 1;
    for (int i = 0; i < times; ++i) {
      world_.Schedule(config_.answerDelay, [this, to = d->from, port = d->fromPort] {
        if (port_->SendTo(to, port, Reply())) ++answered_;
      });
    }
  }
}

SerialRouter::SerialRouter(emu::Machine& machine, SerialRouterConfig config)
    : machine_(machine), config_(std::move(config)) {
  macbundles::AttachRouterSerial(machine_, config_.calloutDevice);
  line_ = macsys::AttachSerialDevice(machine_, config_.calloutDevice, this);
}

SerialRouter::~SerialRouter() {
  *alive_ = false;
  macsys::DetachSerialDevice(machine_, config_.calloutDevice);
  macbundles::DetachRouterSerial(machine_);
}

// The shared alive flag is captured by value, so an answer still pending when the router is
// destroyed is dropped.
void SerialRouter::Answer(const std::string& text, emu::Ticks delay) {
  machine_.GetWorld().Schedule(delay, [alive = alive_, line = line_, text] {
    if (*alive) line->Deliver(text);
  });
}

void SerialRouter::Command(const std::string& line) {
  if (line == "ATI3") {
    Answer("\r\n$" + config_.version + "\r\nOK\r\n", 20 * emu::kMillisecond);
  } else if (line == "AT**") {
    // With downloadRequestsIgnored at 2, the first two requests get ERROR and the third starts the
    // download.
    if (downloadRefusals_ < config_.downloadRequestsIgnored) {
      ++downloadRefusals_;
      Answer("\r\nERROR\r\n", 20 * emu::kMillisecond);
      return;
    }
    images_ = {};
    state_ = State::kFirstImage;
    Answer("\r\nDownload Init\r\n", 50 * emu::kMillisecond);
  } else if (line.rfind("AT", 0) == 0) {
    Answer("\r\nOK\r\n", 20 * emu::kMillisecond);
  }
}

std::size_t SerialRouter::Received(std::span<const std::uint8_t> bytes) {
  // A takesAtMost of 0 means no limit; with 10, a 64-byte write returns 10. A silent router still
  // consumes its input.
  std::size_t taken = config_.takesAtMost ? std::min(bytes.size(), config_.takesAtMost) : bytes.size();
  if (config_.silent || state_ == State::kGone) return taken;
  auto data = bytes.first(taken);
  switch (state_) {
    case State::kCommand:
      for (std::uint8_t c : data) {
        if (c == '\r' || c == '\n') {
          // In a CR LF pair the LF finds an empty command and does nothing.
          if (!command_.empty()) Command(command_);
          command_.clear();
        } else if (command_.size() < 256) {
          command_ += static_cast<char>(c);
        }
      }
      break;
    case State::kFirstImage:
      // The bytes taken in one call form the whole image; the next call supplies the second.
      images_[0].assign(data.begin(), data.end());
      state_ = config_.stopsAfterFirstImage ? State::kGone : State::kSecondImage;
      if (state_ == State::kSecondImage) Answer("Image 1 received\r\n", 100 * emu::kMillisecond);
      break;
    case State::kSecondImage: {
      images_[1].assign(data.begin(), data.end());
      state_ = State::kFlashing;
      for (int i = 1; i <= config_.progressLines; ++i)
        Answer("Flashing sector " + std::to_string(i) + " of " + std::to_string(config_.progressLines) + "\r\n",
               i * 250 * emu::kMillisecond);
      // Ends one step after the last progress line: with 4 lines, those come at 250 to 1000 ms and
      // this at 1250 ms.
      machine_.GetWorld().Schedule((config_.progressLines + 1) * 250 * emu::kMillisecond, [this, alive = alive_] {
        if (!*alive) return;
        std::string v = macbundles::FirmwareVersionIn(images_[1]);
        if (!v.empty()) config_.version = v;
        updated_ = true;
        state_ = State::kCommand;
        line_->Deliver("Device successfully updated\r\n");
      });
      break;
    }
    case State::kFlashing:
    case State::kGone: break;
  }
  return taken;
}

}  // namespace sim::router
