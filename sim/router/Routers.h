#pragma once
// Fennowagon routers as the Mac meets them: routers on the LAN that answer
// the management ping, and the Fennowagon II on its USB serial line (a CDC
// modem) that takes new firmware with AT-style commands.
//
// Management ping, UDP port 64768: a 116-byte datagram 1, 0, zeros is
// answered to its sender with 1, 1 and 114 bytes of the router's data (its
// name and firmware version as C strings at offsets 2 and 34).
//
// Serial line: "ATI3\r" answers "$<version>\r\nOK\r\n"; "AT**\r" answers
// "Download Init\r\n", after which the next write is the first image and the
// one after it the second image. The router then reports its progress line
// by line every 250 ms, more than a screenful of lines, and ends with "Device
// successfully updated\r\n"; from then on it has the version the second image
// names (macbundles::FirmwareVersionIn), if it names one. A firmware
// image is any byte string: the router checks nothing else.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/macsys/SerialDevice.h"
#include "platform/world/Network.h"

namespace emu {
class World;
class Machine;
}  // namespace emu

namespace sim::router {

inline constexpr std::uint16_t kManagementPort = 64768;
inline constexpr std::size_t kManagementPacketSize = 116;

struct LanRouterConfig {
  std::string name = "fennowagon";
  emu::net::Address address = 0;
  std::string firmwareVersion = "2.10";
  emu::Ticks answerDelay = 5 * emu::kMillisecond;
  bool answerTwice = false;  // every ping is answered twice
};

class LanRouter {
 public:
  // Adds the router's host to the world's network.
  LanRouter(emu::World& world, LanRouterConfig config);
  ~LanRouter();
  LanRouter(const LanRouter&) = delete;
  LanRouter& operator=(const LanRouter&) = delete;
  LanRouterConfig& Config() { return config_; }
  int PingsAnswered() const { return answered_; }
  // The reply the router sends: 1, 1, then its data.
  std::vector<std::uint8_t> Reply() const;

 private:
  void Pump();
  emu::World& world_;
  LanRouterConfig config_;
  std::shared_ptr<emu::net::UdpPort> port_;
  int answered_ = 0;
};

struct SerialRouterConfig {
  std::string calloutDevice = "/dev/cu.usbmodem1a21";
  std::string version = "0312";
  int downloadRequestsIgnored = 0;  // "AT**" requests answered with "ERROR" first
  bool silent = false;              // answers nothing at all
  bool stopsAfterFirstImage = false;  // goes silent in the middle of the upload
  std::size_t takesAtMost = 0;      // bytes a write takes (0: all), for short writes
  int progressLines = 24;
  emu::Ticks closeDelay = 0;        // a close of the device blocks this long
};

class SerialRouter : public macsys::SerialPeer {
 public:
  // Attaches the router to the machine: its USB device and serial client in
  // the I/O registry and the serial device at the callout path.
  SerialRouter(emu::Machine& machine, SerialRouterConfig config = {});
  ~SerialRouter() override;
  SerialRouter(const SerialRouter&) = delete;
  SerialRouter& operator=(const SerialRouter&) = delete;
  SerialRouterConfig& Config() { return config_; }
  const std::string& Version() const { return config_.version; }
  const std::vector<std::uint8_t>& Image(int n) const { return images_[n == 2 ? 1 : 0]; }
  bool Updated() const { return updated_; }
  int Opens() const { return opens_; }

  std::size_t Received(std::span<const std::uint8_t> bytes) override;
  void Opened() override { ++opens_; }
  emu::Ticks Closed() override { return config_.closeDelay; }

 private:
  void Answer(const std::string& text, emu::Ticks delay);
  void Command(const std::string& line);
  enum class State { kCommand, kFirstImage, kSecondImage, kFlashing, kGone };
  emu::Machine& machine_;
  SerialRouterConfig config_;
  std::shared_ptr<macsys::SerialLine> line_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  State state_ = State::kCommand;
  std::string command_;
  std::array<std::vector<std::uint8_t>, 2> images_;
  bool updated_ = false;
  int downloadRefusals_ = 0;
  int opens_ = 0;
};

}  // namespace sim::router
