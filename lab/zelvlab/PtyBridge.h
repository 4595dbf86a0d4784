#pragma once
// The bridge from an emulated COM port to a pseudo-terminal of this
// machine, so that real terminal programs (chat, minicom) drive the virtual
// modem. The world must be paced by the wall clock; the controller calls
// Step() between slices of it.
//
// Inside the world a bridge program on the machine holds the port open
// while a program holds the pty's slave open, and closes it when the last
// one closes it (the port then hangs up). Bytes keep their order both ways;
// a chunk that consists only of escape characters ("+") is written to the
// port a byte at a time, so that "+++" is recognised however the pty cut
// it. The slave's line settings (speed, data bits, parity, stop bits, RTS/CTS)
// become the port's DCB.
//
// And the other end for calls: a peer program that answers on a port by
// itself and sends back every line it receives, with "<name>: " in front.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/world/World.h"

namespace lab {

class PtyBridge {
 public:
  PtyBridge(emu::Machine& machine, std::string com);
  ~PtyBridge();
  PtyBridge(const PtyBridge&) = delete;
  PtyBridge& operator=(const PtyBridge&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  // Moves what is waiting between the pty and the bridge program.
  void Step();
  // Stops the bridge program (it closes the port).
  void Stop();

  // What went through, for a summary.
  std::uint64_t BytesToPort() const { return toPortCount_; }
  std::uint64_t BytesFromPort() const { return fromPortCount_; }
  int Opens() const { return opens_; }

  struct LineSettings {
    std::uint32_t baud = 115200;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = 0;
    std::uint8_t stopBits = 0;
    bool rtsCts = false;
    bool operator==(const LineSettings&) const = default;
  };

 private:
  void Program();
  void ReadSettings();

  emu::Machine& machine_;
  std::string com_;
  int master_ = -1;
  std::string slavePath_;
  bool slaveOpen_ = false;
  bool stop_ = false;
  bool programDone_ = false;
  std::deque<std::uint8_t> toPort_;
  std::deque<std::uint8_t> fromPort_;
  LineSettings settings_;
  std::uint64_t settingsVersion_ = 0;
  std::uint64_t toPortCount_ = 0;
  std::uint64_t fromPortCount_ = 0;
  int opens_ = 0;
  emu::Process* process_ = nullptr;
};

// The answering end: holds COM<n> of its machine open, answers every call
// by itself (S0=1) and echoes each line it receives as "<name>: <line>".
class EchoPeer {
 public:
  EchoPeer(emu::Machine& machine, std::string com, std::string name);
  ~EchoPeer();
  void Stop() { stop_ = true; }
  int Calls() const { return calls_; }
  int Lines() const { return lines_; }

 private:
  emu::Machine& machine_;
  bool stop_ = false;
  bool done_ = false;
  int calls_ = 0;
  int lines_ = 0;
};

}  // namespace lab
