/*
 * Emulates serial devices per machine and lets the bsd calls work on them, passing descriptors it
 * does not know to the host. OpenSerialDevice ties a new descriptor to the line attached at a
 * path, and descriptors for the same line share its input queue. Incoming bytes enter that queue
 * through Deliver and leave it through read; outgoing bytes go from write straight to the peer.
 * Detaching marks the line, so descriptors still open on it fail with ENXIO.
 */
#include "platform/macsys/SerialDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/world/Machine.h"
#include "platform/world/World.h"

namespace macsys {

namespace {

// Descriptors of serial devices lie far above the host's own.
constexpr int kFirstSerialFd = 0x40000000;

// Flags and settings belong to one descriptor, the line to all that opened it. The shared pointer
// keeps the line alive after a detach.
struct TOpenDevice {
  std::shared_ptr<SerialLine> line;
  int flags = 0;
  struct ::termios settings {};
};

// Descriptor numbers only count up, so a closed one does not come to name another device.
struct TSerialState {
  std::map<std::string, std::shared_ptr<SerialLine>> devices;
  std::map<int, TOpenDevice> open;
  int nextFd = kFirstSerialFd;
};

TSerialState& State() { return emu::ThisMachine().Local<TSerialState>("macsys.serial"); }

// The pointer is valid until close erases the entry; opening other devices does not move it.
TOpenDevice* Find(int fd) {
  if (fd < kFirstSerialFd || !emu::World::Current()) return nullptr;
  auto& open = State().open;
  auto it = open.find(fd);
  return it == open.end() ? nullptr : &it->second;
}

// Of these settings read uses just VMIN and VTIME; 1 and 0 make it wait without limit for a first
// byte.
struct ::termios DefaultSettings() {
  struct ::termios t {};
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

}  // namespace

struct SerialAccess {
  static std::deque<std::uint8_t>& Input(SerialLine& l) { return l.input_; }
  static SerialPeer*& Peer(SerialLine& l) { return l.peer_; }
  static int& Opens(SerialLine& l) { return l.opens_; }
  static bool& Attached(SerialLine& l) { return l.attached_; }
};

// Bytes arriving while no descriptor is open, or after a detach, are dropped.
void SerialLine::Deliver(std::span<const std::uint8_t> bytes) {
  if (attached_ && opens_ > 0) input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void SerialLine::Deliver(const std::string& text) {
  Deliver(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The peer is kept as a plain pointer and must stay valid while the line holds it; detaching
// clears it.
std::shared_ptr<SerialLine> AttachSerialDevice(emu::Machine& machine, const std::string& path, SerialPeer* peer) {
  auto line = std::make_shared<SerialLine>();
  SerialAccess::Peer(*line) = peer;
  machine.Local<TSerialState>("macsys.serial").devices[path] = line;
  return line;
}

void DetachSerialDevice(emu::Machine& machine, const std::string& path) {
  auto& devices = machine.Local<TSerialState>("macsys.serial").devices;
  auto it = devices.find(path);
  if (it == devices.end()) return;
  // The line is marked before it leaves the map because open descriptors still share it, and a
  // waiting read wakes on this flag.
  SerialAccess::Attached(*it->second) = false;
  SerialAccess::Peer(*it->second) = nullptr;
  devices.erase(it);
}

// The descriptor of a serial device at the path, -1 with errno, or -2 when
// the path is not a serial device.
int OpenSerialDevice(const char* path, int flags) {
  if (!path || !emu::World::Current()) return -2;
  TSerialState& s = State();
  auto it = s.devices.find(path);
  if (it == s.devices.end()) return -2;
  if ((flags & O_ACCMODE) == O_WRONLY) {
    errno = EINVAL;
    return -1;
  }
  int fd = s.nextFd++;
  s.open[fd] = TOpenDevice{it->second, flags, DefaultSettings()};
  // Only the first open discards input left from earlier use; a second descriptor must not empty
  // the queue under the first.
  if (SerialAccess::Opens(*it->second)++ == 0) SerialAccess::Input(*it->second).clear();
  // Called last, so that a peer answering at once from Opened finds the line open and its bytes
  // are kept.
  if (SerialPeer* peer = SerialAccess::Peer(*it->second)) peer->Opened();
  return fd;
}

}  // namespace macsys

namespace bsd {

using macsys::SerialAccess;

ssize_t read(int fd, void* buffer, std::size_t size) {
  macsys::TOpenDevice* d = macsys::Find(fd);
  if (!d) return ::read(fd, buffer, size);
  if (!buffer && size) {
    errno = EFAULT;
    return -1;
  }
  // A copy of the pointer, because the descriptor may be closed while this call blocks, which
  // would destroy the entry behind d.
  auto line = d->line;
  auto& input = SerialAccess::Input(*line);
  if (!SerialAccess::Attached(*line)) {
    errno = ENXIO;
    return -1;
  }
  if (size == 0) return 0;
  if (input.empty()) {
    if (d->flags & O_NONBLOCK) {
      errno = EAGAIN;
      return -1;
    }
    cc_t vmin = d->settings.c_cc[VMIN], vtime = d->settings.c_cc[VTIME];
    // VTIME counts tenths of a second: with VMIN 0, a VTIME of 5 waits at most 500 ms, and 0 skips
    // the wait so that the read returns 0.
    emu::Ticks limit = vmin == 0 ? emu::Ticks{vtime} * 100 * emu::kMillisecond : emu::kForever;
    if (limit > 0)
      emu::World::Current()->BlockUntil(
          [line] { return !SerialAccess::Input(*line).empty() || !SerialAccess::Attached(*line); }, limit);
    if (!SerialAccess::Attached(*line)) {
      errno = ENXIO;
      return -1;
    }
  }
  // May be a short read: 4 queued bytes satisfy a request for 10, and an expired wait gives 0.
  std::size_t n = std::min(size, input.size());
  std::copy_n(input.begin(), n, static_cast<std::uint8_t*>(buffer));
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<ssize_t>(n);
}

ssize_t write(int fd, const void* buffer, std::size_t size) {
  macsys::TOpenDevice* d = macsys::Find(fd);
  if (!d) return ::write(fd, buffer, size);
  if (!buffer && size) {
    errno = EFAULT;
    return -1;
  }
  macsys::SerialPeer* peer = SerialAccess::Peer(*d->line);
  if (!SerialAccess::Attached(*d->line) || !peer) {
    errno = ENXIO;
    return -1;
  }
  std::size_t taken = peer->Received(std::span(static_cast<const std::uint8_t*>(buffer), size));
  // Fewer bytes taken is a partial write; a peer reporting 12 of 10 is capped at 10.
  return static_cast<ssize_t>(std::min(taken, size));
}

int close(int fd) {
  macsys::TOpenDevice* d = macsys::Find(fd);
  if (!d) return ::close(fd);
  // Copied before the erase, which destroys the entry d points to.
  auto line = d->line;
  macsys::State().open.erase(fd);
  --SerialAccess::Opens(*line);
  macsys::SerialPeer* peer = SerialAccess::Peer(*line);
  emu::Ticks blocks = peer ? peer->Closed() : 0;
  // The condition is never true, so the close lasts the full time the peer asked for.
  if (blocks > 0) emu::World::Current()->BlockUntil([] { return false; }, blocks);
  return 0;
}

int fcntl(int fd, int command, int argument) {
  macsys::TOpenDevice* d = macsys::Find(fd);
  if (!d) return ::fcntl(fd, command, argument);
  switch (command) {
    case F_GETFL: return d->flags;
    // The access mode stays as opened: passing 0 to an O_RDWR descriptor clears O_NONBLOCK but
    // leaves O_RDWR.
    case F_SETFL: d->flags = (d->flags & O_ACCMODE) | (argument & ~O_ACCMODE); return 0;
    default: errno = EINVAL; return -1;
  }
}

int tcgetattr(int fd, struct ::termios* settings) {
  macsys::TOpenDevice* d = macsys::Find(fd);
  if (!d) return ::tcgetattr(fd, settings);
  if (!settings) {
    errno = EFAULT;
    return -1;
  }
  *settings = d->settings;
  return 0;
}

int tcsetattr(int fd, int action, const struct ::termios* settings) {
  macsys::TOpenDevice* d = macsys::Find(fd);
  if (!d) return ::tcsetattr(fd, action, settings);
  if (!settings || (action != TCSANOW && action != TCSADRAIN && action != TCSAFLUSH)) {
    errno = EINVAL;
    return -1;
  }
  d->settings = *settings;
  // Empties the queue for every descriptor on the line. TCSADRAIN needs no extra step, as write
  // leaves nothing queued here.
  if (action == TCSAFLUSH) SerialAccess::Input(*d->line).clear();
  return 0;
}

}  // namespace bsd
