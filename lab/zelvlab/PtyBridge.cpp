/*
 * Carries bytes between a pseudo-terminal and an emulated COM port through two queues. Step works
 * on the host side, between the pty master and the queues; Program is a thread inside the world
 * and works between the queues and the port. They share the queues, the settings and the open flag
 * without a lock, so Step belongs between slices of the world, never beside a running one.
 * EchoPeer is an independent thread that answers calls on another port. Both threads use their
 * object until they set their done flag, which is why both destructors run the world to let them
 * end.
 */
#include "lab/zelvlab/PtyBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/win32/Win32.h"

namespace lab {

namespace {

constexpr emu::Ticks kIdleWait = 100 * emu::kMillisecond;
constexpr char kEscape = '+';

std::uint32_t BaudOf(speed_t s) {
  switch (s) {
    case B300: return 300;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    // Any speed without a case, such as B0, is taken as 115200.
    default: return 115200;
  }
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

PtyBridge::PtyBridge(emu::Machine& machine, std::string com) : machine_(machine), com_(std::move(com)) {
  // Without O_NONBLOCK the read loop in Step would hang as soon as the pty had nothing more to
  // give.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || !ptsname(master_)) {
    // Ok() tests master_, so it must go back to -1. process_ stays null here, which keeps Stop
    // from waiting for a thread that was never started.
    close(master_);
    master_ = -1;
    return;
  }
  slavePath_ = ptsname(master_);
  // Raw from the start: a terminal program that leaves the line as it finds
  // it must not see its own bytes echoed by the line discipline.
  int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  // On Linux the master reports a hangup only after a slave has been opened and closed. This short
  // open therefore also makes the first Step see a closed line, not an open one.
  if (slave >= 0) {
    MakeRaw(slave);
    close(slave);
  }
  process_ = &machine_.StartProcess("combridge.exe");
  emu::ContextScope scope(&machine_, process_);
  machine_.GetWorld().StartThread("combridge", [this] { Program(); });
}

PtyBridge::~PtyBridge() {
  Stop();
  if (master_ >= 0) close(master_);
}

void PtyBridge::Stop() {
  stop_ = true;
  // The thread can only notice stop_ while the world runs, so it is given up to one emulated
  // second. A second call, as from the destructor after an explicit Stop, returns at once when the
  // program has ended.
  if (!programDone_ && process_) machine_.GetWorld().RunUntil([this] { return programDone_; }, emu::kSecond);
}

void PtyBridge::ReadSettings() {
  // On Linux the master's termios are those of the slave, so this reads what the terminal program
  // has set.
  termios t{};
  if (tcgetattr(master_, &t) != 0) return;
  LineSettings s;
  s.baud = BaudOf(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.byteSize = 5; break;
    case CS6: s.byteSize = 6; break;
    case CS7: s.byteSize = 7; break;
    default: s.byteSize = 8; break;
  }
  // For example CS7 with PARENB and without PARODD or CSTOPB gives 7 data bits, even parity and
  // one stop bit.
  s.parity = !(t.c_cflag & PARENB) ? NOPARITY : (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  s.stopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  s.rtsCts = (t.c_cflag & CRTSCTS) != 0;
  // Step comes here on every call while the slave is open; the version moves only on a real
  // change, so the port is not set up again each time.
  if (!(s == settings_)) {
    settings_ = s;
    ++settingsVersion_;
  }
}

void PtyBridge::Step() {
  if (master_ < 0) return;
  pollfd p{master_, POLLIN, 0};
  // A timeout of 0 only looks and never holds up the world. POLLHUP is reported without being
  // asked for.
  poll(&p, 1, 0);
  bool open = !(p.revents & POLLHUP);
  // Only the change from closed to open counts as an open.
  if (open && !slaveOpen_) {
    ++opens_;
    MakeRaw(master_);
  }
  slaveOpen_ = open;
  if (!open) return;
  ReadSettings();
  std::uint8_t buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    toPort_.insert(toPort_.end(), buffer, buffer + n);
    toPortCount_ += static_cast<std::uint64_t>(n);
  }
  // Bytes leave the queue only by the number actually written. When the pty takes no more, the
  // rest waits in order for the next Step; 5000 bytes go as 4096 and 904 if it takes them all.
  while (!fromPort_.empty()) {
    std::size_t n = std::min(fromPort_.size(), sizeof buffer);
    std::copy(fromPort_.begin(), fromPort_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    ssize_t w = write(master_, buffer, n);
    if (w <= 0) break;
    fromPort_.erase(fromPort_.begin(), fromPort_.begin() + w);
    fromPortCount_ += static_cast<std::uint64_t>(w);
  }
}

void PtyBridge::Program() {
  HANDLE h = INVALID_HANDLE_VALUE;
  // Holds the applied settings version plus one, so 0 means that this handle has had no settings
  // yet, even while settingsVersion_ is still 0.
  std::uint64_t applied = 0;
  while (!stop_) {
    if (!slaveOpen_) {
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);  // the port hangs up with it
        h = INVALID_HANDLE_VALUE;
      }
      // Bytes left from a closed session must not reach the port in the next one.
      toPort_.clear();
      emu::World::Current()->BlockUntil([this] { return slaveOpen_ || stop_; }, kIdleWait);
      continue;
    }
    if (h == INVALID_HANDLE_VALUE) {
      h = CreateFileA(("\\\\.\\" + com_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        // The port could not be opened; try again after half an emulated second. The bytes in
        // toPort_ are kept meanwhile.
        Sleep(500);
        continue;
      }
      // The short wait brings the loop back to new bytes, changed settings and stop_ even when the
      // port is silent.
      COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 10, 0, 0};  // a read waits up to 10 ms for its first byte
      SetCommTimeouts(h, &t);
      applied = 0;
    }
    if (applied != settingsVersion_ + 1) {
      DCB dcb{};
      GetCommState(h, &dcb);
      dcb.BaudRate = settings_.baud;
      dcb.ByteSize = settings_.byteSize;
      dcb.Parity = settings_.parity;
      dcb.StopBits = settings_.stopBits;
      dcb.fDtrControl = DTR_CONTROL_ENABLE;
      dcb.fOutxCtsFlow = settings_.rtsCts;
      dcb.fRtsControl = settings_.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
      SetCommState(h, &dcb);
      applied = settingsVersion_ + 1;
    }
    while (!toPort_.empty()) {
      std::string chunk(toPort_.begin(), toPort_.end());
      // Emptied before the write, so that bytes Step adds while WriteFile is under way stay queued
      // for the next round.
      toPort_.clear();
      DWORD n = 0;
      // "+++" goes out as three writes of one byte, but "a+++" as a single write.
      if (chunk.find_first_not_of(kEscape) == std::string::npos) {
        for (char c : chunk) WriteFile(h, &c, 1, &n, nullptr);
      } else {
        WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr);
      }
    }
    char buffer[4096];
    DWORD n = 0;
    if (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) fromPort_.insert(fromPort_.end(), buffer, buffer + n);
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // Comes last: once it is set, Stop returns and the object may be destroyed.
  programDone_ = true;
}

// ---- the answering end ----

EchoPeer::EchoPeer(emu::Machine& machine, std::string com, std::string name) : machine_(machine) {
  emu::Process& p = machine_.StartProcess("peer.exe");
  emu::ContextScope scope(&machine_, &p);
  // com and name are captured by value because the thread outlives the constructor's arguments.
  machine_.GetWorld().StartThread("peer", [this, com, name] {
    HANDLE h = CreateFileA(("\\\\.\\" + com).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      done_ = true;
      return;
    }
    // A silent port gives the loop back after 100 ms, so stop_ is noticed well within the second
    // the destructor allows.
    COMMTIMEOUTS t{MAXDWORD, MAXDWORD, 100, 0, 0};
    SetCommTimeouts(h, &t);
    EscapeCommFunction(h, SETDTR);
    DWORD n = 0;
    WriteFile(h, "ATS0=1\r", 7, &n, nullptr);
    bool inCall = false;
    std::string line;
    while (!stop_) {
      char buffer[512];
      if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) break;
      for (DWORD i = 0; i < n; ++i) {
        char c = buffer[i];
        // Either character ends a line, so CR LF yields an extra empty line, which matches no
        // branch below. A line cut by the end of a read goes on in the next.
        if (c != '\r' && c != '\n') {
          line += c;
          continue;
        }
        // A prefix test, so "CONNECT 9600" counts as well.
        if (line.rfind("CONNECT", 0) == 0) {
          inCall = true;
          ++calls_;
        } else if (line == "NO CARRIER") {
          // With the name "ws2", "hello" is answered by "ws2: hello". A line of escape characters
          // alone gets no answer.
          inCall = false;
        } else if (inCall && !line.empty() && line.find_first_not_of(kEscape) != std::string::npos) {
          std::string answer = name + ": " + line + "\r\n";
          DWORD written = 0;
          WriteFile(h, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
          ++lines_;
        }
        line.clear();
      }
    }
    CloseHandle(h);
    done_ = true;
  });
}

EchoPeer::~EchoPeer() {
  stop_ = true;
  machine_.GetWorld().RunUntil([this] { return done_; }, emu::kSecond);
}

}  // namespace lab
