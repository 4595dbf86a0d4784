#pragma once
// Fax engines of the emulated world, both on audio (8,000 16-bit linear
// samples a second; A-law on the B channel):
//
// - `FaxModem`: the class 1 fax modem (ITU-T T.31) of a card's fax modem
//   channel. The host talks to it as to a class 1 modem (AT commands, HDLC
//   frames and page data with DLE ETX); what the modem says goes to the
//   host sink. The card's firmware has set it up (echo off, class 1) and
//   dials or answers when the call's B channel is through.
// - `FaxMachine`: a group 3 fax machine (a T.30 terminal) that sends or
//   receives TIFF-F files, for the far end of a fax call.
//
// Both are libspandsp's engines; time advances with the audio.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sim::faxmodem {

inline constexpr int kSampleRate = 8000;
inline constexpr int kBlockSamples = 160;  // 20 ms

// A-law (ITU-T G.711) both ways.
std::uint8_t LinearToAlaw(std::int16_t sample);
std::int16_t AlawToLinear(std::uint8_t alaw);

class FaxModem {
 public:
  using HostSink = std::function<void(std::span<const std::uint8_t>)>;
  explicit FaxModem(HostSink sink);
  ~FaxModem();
  FaxModem(const FaxModem&) = delete;
  FaxModem& operator=(const FaxModem&) = delete;

  // The call is through: the calling side listens for the remote's DIS, the
  // called side answers with its tones and then waits for the host's first
  // frame (its own CONNECT is not passed to the host).
  void Dial();
  void Answer();
  // Host bytes; they wait while the modem holds the host back.
  void FromHost(std::span<const std::uint8_t> data);
  // Host bytes the modem has not taken yet.
  std::size_t Waiting() const { return waiting_.size(); }
  // Bytes taken since the start.
  std::uint64_t Taken() const { return taken_; }

  // One block of audio each way.
  void Transmit(std::int16_t* samples, int count);
  void Receive(const std::int16_t* samples, int count);
  // The received audio requantised in steps of this many (16-bit) units: a
  // line whose noise is as loud as its signal allows and silent in pauses.
  void SetQuantizer(int step);

  struct Impl;

 private:
  void Feed();
  std::unique_ptr<Impl> impl_;
  std::deque<std::uint8_t> waiting_;
  std::uint64_t taken_ = 0;
};

struct FaxResult {
  bool done = false;
  int completion = -1;  // spandsp's T30_ERR_... (0 = OK)
  std::string completionText;
  int pages = 0;
  int bitRate = 0;
  std::string remoteIdent;
};

class FaxMachine {
 public:
  // Sends the TIFF file (transmit) or stores what it receives there.
  enum class Mode { kSend, kReceive };
  FaxMachine(bool callingParty, Mode mode, const std::string& file, const std::string& ident);
  ~FaxMachine();
  FaxMachine(const FaxMachine&) = delete;
  FaxMachine& operator=(const FaxMachine&) = delete;

  // Modems the machine offers (bit 0 V.27ter, 1 V.29, 2 V.17); all by default.
  void SetModems(int mask);
  void Transmit(std::int16_t* samples, int count);
  void Receive(const std::int16_t* samples, int count);
  void SetQuantizer(int step);  // as the modem's
  const FaxResult& Result() const { return result_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  FaxResult result_;
};

}  // namespace sim::faxmodem
