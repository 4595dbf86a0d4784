#pragma once
// NDISWAN and NDISTAPI: the kernel side of the Windows RAS and TAPI stack.
// It binds to every WAN miniport as its WAN client, asks it for its WAN
// information, starts it as a TAPI provider and learns its line devices.
// Above it, TAPI clients (RAS) open lines, make, answer and drop calls; a
// connected call's NDIS link (brought up by the miniport when NDISWAN asks
// for the call's "ndis" id) carries PPP frames: NDISWAN adds and removes
// the address, control and protocol fields (compressed as the link's
// framing bits say) and hands the frames to the miniport's send handler
// within the send window the line-up gave.
//
// Every event for the clients is delivered after the miniport's indication
// has returned (in a world event of the machine), so a client may make
// requests from its event handlers; NDISWAN itself never calls into the
// miniport from inside one of its indications.
//
// TAPI's handles in the miniport's records are NDISTAPI's 32-bit handles
// (htLine, htCall), NDISWAN's link context is one too; each is checked when
// the miniport gives it back. A call is named by its htCall, a link by its
// link context.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ndis/NdisWan.h"

namespace emu {
class Machine;
}

namespace emu::ndis {

inline constexpr std::uint16_t kPppLcp = 0xC021;

struct WanLineDevice {
  ULONG deviceId = 0;  // TAPI's device ID
  std::string name;    // the line name of the device caps
  std::string provider;  // the provider information texts, joined with blanks
  ULONG permanentLineId = 0;
  ULONG maxRate = 0;
};

// What a line's opener hears. Call states and line-device states are the
// LINECALLSTATE_ and LINEDEVSTATE_ values.
struct TapiEvents {
  std::function<void(ULONG call)> newCall;  // an offered call
  std::function<void(ULONG call, ULONG state, ULONG param)> callState;
  std::function<void(ULONG state)> lineState;
  std::function<void(ULONG call, ULONG infoState)> callInfo;
};

// What a link's owner hears: each PPP frame (protocol and information
// field), and the link going down.
struct WanLinkEvents {
  std::function<void(std::uint16_t protocol, std::span<const UCHAR> information)> frame;
  std::function<void()> down;
};

struct WanLinkStats {
  std::uint64_t framesSent = 0, framesReceived = 0;
  std::uint64_t bytesSent = 0, bytesReceived = 0;
  std::uint64_t droppedTooLong = 0;  // received frames longer than the MRU
  std::uint64_t droppedMalformed = 0;
  std::uint64_t sendFailures = 0;  // frames the miniport refused or failed
};

struct WanLinkState {
  bool up = false;
  ULONG speed = 0;  // bit/s
  USHORT sendWindow = 0;
  ULONG call = 0;   // htCall of the line-up's connection wrapper id
  ULONG sendFramingBits = 0, recvFramingBits = 0;
  ULONG mru = 1500;
  WanLinkStats stats;
};

class Ndiswan {
 public:
  using Done = std::function<void(NDIS_STATUS)>;

  // The machine's NDISWAN, or null when it does not run.
  static Ndiswan* Of(Machine& machine);
  virtual ~Ndiswan() = default;

  // The line devices of the providers that are ready.
  virtual std::vector<WanLineDevice> Lines() const = 0;

  // ---- TAPI ----
  virtual void OpenLine(ULONG deviceId, TapiEvents events, Done done) = 0;
  virtual void CloseLine(ULONG deviceId, Done done) = 0;
  // done gets the miniport's status and the new call.
  virtual void MakeCall(ULONG deviceId, const std::string& number, std::function<void(NDIS_STATUS, ULONG call)> done) = 0;
  virtual void Answer(ULONG call, Done done) = 0;
  virtual void Drop(ULONG call, Done done) = 0;
  virtual void CloseCall(ULONG call, Done done) = 0;
  virtual ULONG CallState(ULONG call) const = 0;  // 0 for an unknown call

  // ---- links ----
  // Asks the miniport for the call's "ndis" id, which brings its link up;
  // done gets the link (0 when it failed).
  virtual void OpenLink(ULONG call, WanLinkEvents events, std::function<void(NDIS_STATUS, ULONG link)> done) = 0;
  // Queues a PPP frame; false when the link is not up or the information
  // field is longer than the miniport's frame size.
  virtual bool SendFrame(ULONG link, std::uint16_t protocol, std::span<const UCHAR> information) = 0;
  // The framing the PPP engine negotiated (PPP_COMPRESS_..., the ACCMs)
  // and the MRU frames are checked against; told to the miniport with
  // OID_WAN_SET_LINK_INFO.
  virtual void SetLinkFraming(ULONG link, ULONG sendFramingBits, ULONG recvFramingBits, ULONG sendAccm,
                              ULONG recvAccm, ULONG mru, Done done) = 0;
  virtual const WanLinkState* Link(ULONG link) const = 0;
};

// A boot stage that starts NDISWAN (it binds to the WAN miniports that
// initialise before or after it) and stops it at shut-down.
void AddNdiswanService(Machine& machine);
// Starts NDISWAN now; false when it runs already or cannot register.
bool StartNdiswan(Machine& machine);
void StopNdiswan(Machine& machine);

}  // namespace emu::ndis
