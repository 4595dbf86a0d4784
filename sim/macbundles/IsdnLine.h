#pragma once
// The Mac ISDN adapter on a line of the exchange: the bundle's controller 1
// is a CAPI controller (sim/capicard) plugged into the line. The driver
// answers every call itself, echoes what arrives on the B channel, counts
// the bytes of each channel for the port status (selector 15) and writes a
// protocol trace line for each CAPI message while the trace is on.
#include <memory>

#include "sim/isdn/Exchange.h"

namespace emu {
class Machine;
}

namespace sim::macbundles {

class IsdnBundleLine {
 public:
  virtual ~IsdnBundleLine() = default;
  virtual int ActiveCalls() const = 0;
  virtual std::uint64_t BytesReceived() const = 0;
  virtual std::uint64_t BytesSent() const = 0;
};

// The machine's ISDN bundle must be installed; the line must outlive the
// attachment (keep it after the exchange).
std::unique_ptr<IsdnBundleLine> AttachIsdnBundleLine(emu::Machine& mac, isdn::Exchange& exchange, isdn::LineId line);

}  // namespace sim::macbundles
