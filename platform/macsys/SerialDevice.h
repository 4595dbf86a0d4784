#pragma once
// BSD serial devices of the machine (/dev/cu.* and /dev/tty.*): a device
// that the world attaches (a USB modem) is opened with bsd::open and used
// with bsd::read, write, fcntl, tcgetattr, tcsetattr and close. Reads follow
// the terminal settings of raw mode: with VMIN 0 a read waits at most VTIME
// tenths of a second for the first byte and returns what has arrived (0 when
// nothing did); with VMIN above 0 it waits for a byte. Every wait is on the
// world's clock.
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>

#include "platform/world/Time.h"

namespace emu {
class Machine;
}

namespace macsys {

// The world's side of a serial line: the program's bytes arrive here.
class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  // The bytes of one write; how many of them the device took.
  virtual std::size_t Received(std::span<const std::uint8_t> bytes) = 0;
  virtual void Opened() {}
  // How long the close of the device blocks its caller.
  virtual emu::Ticks Closed() { return 0; }
};

class SerialLine {
 public:
  // Bytes from the device to the program.
  void Deliver(std::span<const std::uint8_t> bytes);
  void Deliver(const std::string& text);
  std::size_t Pending() const { return input_.size(); }

 private:
  friend struct SerialAccess;
  std::deque<std::uint8_t> input_;
  SerialPeer* peer_ = nullptr;
  int opens_ = 0;
  bool attached_ = true;
};

// A serial device at the path with its peer (which must outlive it);
// Detach takes it away, and its open descriptors fail with ENXIO.
std::shared_ptr<SerialLine> AttachSerialDevice(emu::Machine& machine, const std::string& path, SerialPeer* peer);
void DetachSerialDevice(emu::Machine& machine, const std::string& path);

}  // namespace macsys

namespace bsd {

// For descriptors of serial devices; other descriptors go to the host's calls.
ssize_t read(int fd, void* buffer, std::size_t size);
ssize_t write(int fd, const void* buffer, std::size_t size);
int close(int fd);
int fcntl(int fd, int command, int argument = 0);
int tcgetattr(int fd, struct ::termios* settings);
int tcsetattr(int fd, int action, const struct ::termios* settings);

}  // namespace bsd
