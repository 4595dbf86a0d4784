#pragma once
// The ISDN exchange of the emulated world.
//
// An `Exchange` owns lines: basic-rate (2 B channels) or primary-rate (30),
// each with its numbers, its D-channel protocol and its access (point-to-
// multipoint with MSNs, or point-to-point with a base number and direct-dial-
// in extensions). Terminals (the emulated cards, test doubles) plug into a
// line with `Attach`, implement `Terminal` to hear from the network, and act
// through the `Port` they get back. The interface knows nothing of CAPI.
//
// Timing: every notification to a terminal arrives `signalDelay` after the
// action that caused it; B-channel data travels at 64 kbit/s of virtual time
// (one byte per 125 us), frame by frame, each direction of a call on its own.
// Notifications run in the machine context that attached the terminal.
//
// Life of a call as a terminal sees it, by leg (one party's view of one call):
//   caller: Setup -> OnProceeding -> [OnAlerting] -> OnConnect -> ... -> OnDisconnect
//   callee: OnSetup -> [Proceeding/Alerting] -> Connect -> OnConnect -> ... -> OnDisconnect
// Every leg ends with exactly one OnDisconnect; after a terminal's own
// Release or Reject it carries cause 0 (the network's completion).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/world/Time.h"
#include "platform/world/World.h"
#include "sim/isdn/Q931.h"

namespace sim::isdn {

using LineId = std::uint32_t;  // 1 ... from AddLine
using LegId = std::uint32_t;   // one party's view of one call; never 0, never reused

enum class LineKind { kBasicRate, kPrimaryRate };
enum class Access { kPointToMultipoint, kPointToPoint };

// Layer-3 protocol of a D channel; a terminal whose protocol differs from its
// line's cannot signal: its set-ups fail with a layer-3 error and it is never
// offered a call.
enum class DChannelProtocol { kDss1, k1tr6, kVn4, kNi1, k5ess, kDms100, kNtt, kTs013, kQsig };

enum class Presentation : std::uint8_t { kAllowed = 0, kRestricted = 1, kNotAvailable = 2 };
enum class Screening : std::uint8_t {
  kUserNotScreened = 0,
  kUserVerifiedPassed = 1,
  kUserVerifiedFailed = 2,
  kNetworkProvided = 3,
};

struct LineConfig {
  std::string name;
  LineKind kind = LineKind::kBasicRate;
  Access access = Access::kPointToMultipoint;
  DChannelProtocol protocol = DChannelProtocol::kDss1;
  // Point-to-multipoint: the MSNs, the first is the default number.
  // Point-to-point: one base number.
  std::vector<std::string> numbers;
  int ddiDigits = 0;  // point-to-point: digits of the extension behind the base number
  int bChannels = 0;  // 0: 2 on basic rate, 30 on primary rate
  bool clipNoScreening = false;  // calling numbers pass unchecked ("user provided, not screened")
  // Advice of charge for calls made from this line: one unit at connect and
  // one more per interval (0 = none); a periodic event while the call lasts.
  emu::Ticks chargeInterval = 0;
};

struct ExchangeConfig {
  emu::Ticks signalDelay = 5 * emu::kMillisecond;
  emu::Ticks setupResponseTimeout = 8 * emu::kSecond;  // T303 twice: nobody responded
  emu::Ticks noAnswerTimeout = 60 * emu::kSecond;      // responded or alerted, never answered
  emu::Ticks byteTime = 125 * emu::kMicrosecond;       // 64 kbit/s
};

// A party number: digits (IA5) and octet 3 of the element without its
// extension bit (type of number << 4 | numbering plan).
struct Number {
  std::string digits;
  std::uint8_t typePlan = 0x01;  // unknown type, ISDN/telephony plan
};

struct PartyNumber {
  Number number;
  Presentation presentation = Presentation::kAllowed;
  Screening screening = Screening::kNetworkProvided;
};

// Subaddresses, bearer capability, low- and high-layer compatibility are
// carried as information-element contents (octet 3 on), unchanged.
using ElementBytes = std::vector<std::uint8_t>;

struct SetupRequest {
  Number called;
  ElementBytes calledSubaddress;
  std::optional<Number> calling;  // the number the terminal offers as its own
  Presentation presentation = Presentation::kAllowed;
  ElementBytes callingSubaddress;
  ElementBytes bearer;  // mandatory
  ElementBytes lowLayer;
  ElementBytes highLayer;
};

struct SetupIndication {
  Number called;  // the MSN, or the extension on a point-to-point line
  ElementBytes calledSubaddress;
  PartyNumber calling;  // digits empty when restricted or not available
  ElementBytes callingSubaddress;
  ElementBytes bearer;
  ElementBytes lowLayer;
  ElementBytes highLayer;
  int channel = 0;  // B channel reserved on this line, 1 ...
};

struct ConnectRequest {
  std::optional<Number> number;  // the connected number the terminal offers
  Presentation presentation = Presentation::kAllowed;
  ElementBytes subaddress;
  ElementBytes lowLayer;
};

struct ConnectIndication {
  PartyNumber connected;  // to the caller: who answered; to the callee: empty
  ElementBytes connectedSubaddress;
  ElementBytes lowLayer;
  int channel = 0;
};

struct Clearing {
  enum class Failure { kNone, kLayer1, kLayer2, kLayer3 };
  std::uint8_t cause = cause::kNone;  // Q.850; 0 = none (completion of one's own release)
  std::uint8_t location = location::kUser;
  Failure failure = Failure::kNone;  // the terminal's own line or D channel failed
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void OnSetup(LegId leg, const SetupIndication& setup) = 0;
  virtual void OnProceeding(LegId leg, int channel) {}
  virtual void OnAlerting(LegId leg) {}
  virtual void OnConnect(LegId leg, const ConnectIndication& connect) = 0;
  virtual void OnDisconnect(LegId leg, const Clearing& clearing) = 0;
  // One frame as the far end sent it.
  virtual void OnData(LegId leg, std::span<const std::uint8_t> frame) = 0;
  // The last bit of a frame this terminal sent has left on the B channel.
  virtual void OnDataSent(LegId leg, std::uint64_t tag) {}
  virtual void OnCharge(LegId leg, std::uint32_t units) {}
  virtual void OnLineState(bool up) {}
};

class Exchange;

// A terminal's plug on a line. Actions on a leg that has ended are ignored.
class Port {
 public:
  LineId Line() const { return line_; }
  bool LineUp() const;
  void SetProtocol(DChannelProtocol protocol);

  // Places a call; the result is the caller's leg.
  LegId Setup(const SetupRequest& request);
  // Answers of a called terminal.
  void Proceeding(LegId leg);
  void Alerting(LegId leg);
  void Connect(LegId leg, const ConnectRequest& request = {});
  void Reject(LegId leg, std::uint8_t cause);
  // Clears a call in any state (before connect on a called leg: a rejection).
  void Release(LegId leg, std::uint8_t cause = cause::kNormalClearing);
  // Sends one frame on the call's B channel; false when the call is not
  // connected or the frame is empty or longer than kMaxFrame.
  static constexpr std::size_t kMaxFrame = 8192;
  bool SendData(LegId leg, std::span<const std::uint8_t> frame, std::uint64_t tag = 0);

 private:
  friend class Exchange;
  Port(Exchange& exchange, std::uint32_t id, LineId line) : exchange_(exchange), id_(id), line_(line) {}
  Exchange& exchange_;
  std::uint32_t id_;
  LineId line_;
};

enum class CallState { kOffered, kAlerting, kActive, kEnded };

struct CallInfo {
  std::uint32_t id = 0;
  CallState state = CallState::kOffered;
  LegId callerLeg = 0;
  LegId answeredLeg = 0;
  LineId callerLine = 0;
  LineId calleeLine = 0;  // 0 when the call was never routed
  int callerChannel = 0;
  int calleeChannel = 0;
  std::string called;   // digits as dialled
  std::string calling;  // the calling number as delivered
  std::uint64_t bytesToCallee = 0;
  std::uint64_t bytesToCaller = 0;
  std::uint32_t chargeUnits = 0;
  std::uint8_t endCause = 0;  // cause the caller got, once ended
};

class Exchange {
 public:
  explicit Exchange(emu::World& world, ExchangeConfig config = {});
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  emu::World& GetWorld() const { return world_; }
  const ExchangeConfig& Config() const { return config_; }

  // Throws std::invalid_argument for an inconsistent line (no number, a
  // point-to-point line with several, a point-to-multipoint primary-rate line).
  LineId AddLine(LineConfig config);
  const LineConfig& Line(LineId line) const;
  int ChannelCount(LineId line) const;
  int FreeChannels(LineId line) const;

  // The terminal must outlive its attachment. Throws std::invalid_argument for
  // an unknown line or a second terminal on a point-to-point line.
  Port& Attach(LineId line, Terminal& terminal);
  // Unplugs: the terminal's calls end for the far ends (cause 27), the
  // terminal hears nothing more. The port is gone afterwards.
  void Detach(Port& port);

  // ---- faults ----
  // A line going down ends its calls: layer-1 failure on the line's side,
  // cause 27 for the far ends; set-ups to it fail with cause 27.
  void SetLineUp(LineId line, bool up);
  bool LineUp(LineId line) const;
  // Clears the call of any of its legs from the network, every leg hears the cause.
  bool DropCall(LegId leg, std::uint8_t cause = cause::kTemporaryFailure);

  // ---- inspection ----
  // Every B-channel frame of every call, when it is sent: `at` is when it
  // reaches the far end.
  struct FrameSeen {
    std::uint32_t call = 0;
    bool toCallee = false;
    emu::Ticks at = 0;
    std::span<const std::uint8_t> frame;
  };
  void SetFrameTap(std::function<void(const FrameSeen&)> tap);
  std::vector<CallInfo> Calls() const;    // calls not ended
  std::vector<CallInfo> History() const;  // ended calls, oldest first (the last 256)

 private:
  friend class Port;
  struct Impl;
  emu::World& world_;
  ExchangeConfig config_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::isdn
