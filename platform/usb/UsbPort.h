#pragma once
// The emulated USB bus of a machine: devices plug into ports of its root
// hub. A port carries transfers between the host side (the USB stack that
// the drivers reach through URBs) and a `Device` that an emulation
// implements: control transfers on endpoint 0, bulk and interrupt
// transfers on the device's endpoints, and port resets.
//
// Timing: a transfer completes `latency` after both ends are ready (an IN
// transfer needs data the device has queued; an OUT transfer reaches the
// device at its completion). Transfers of one endpoint complete in order;
// transfers of different endpoints completing at the same time complete in
// the order they were submitted. Completions run as world events in the
// context of the port's machine, whoever made the transfer ready.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/world/Machine.h"
#include "platform/world/World.h"

namespace emu::usb {

using Bytes = std::vector<std::uint8_t>;

enum class TransferStatus {
  kSuccess,
  kStall,         // the endpoint halted (the host must reset the pipe)
  kCancelled,     // aborted by the host
  kNotConnected,  // the device is gone or the port is being reset
};

// The 8-byte setup packet of a control transfer.
struct SetupPacket {
  std::uint8_t requestType = 0;  // bit 7: device to host; bits 5-6: 0 standard, 1 class, 2 vendor; bits 0-4: recipient
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

// Descriptor types.
inline constexpr std::uint8_t kDeviceDescriptorType = 1;
inline constexpr std::uint8_t kConfigurationDescriptorType = 2;
inline constexpr std::uint8_t kStringDescriptorType = 3;
inline constexpr std::uint8_t kInterfaceDescriptorType = 4;
inline constexpr std::uint8_t kEndpointDescriptorType = 5;

class Port;

// What an emulated device implements.
class Device {
 public:
  virtual ~Device() = default;
  // The descriptor's bytes; empty when the device has none (the request stalls).
  virtual Bytes Descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t languageId) = 0;
  // A class or vendor control transfer (out: its data stage); kStall refuses it.
  virtual TransferStatus Control(const SetupPacket& setup, std::span<const std::uint8_t> out, Bytes& in) {
    return TransferStatus::kStall;
  }
  // One whole OUT transfer on a bulk or interrupt endpoint.
  virtual TransferStatus Out(std::uint8_t endpoint, std::span<const std::uint8_t> data) = 0;
  virtual void ConfigurationSelected(std::uint8_t configurationValue) {}
  // Plugged in (connected) and after every port reset: the device starts anew.
  virtual void Started(Port& port) = 0;
};

struct PortConfig {
  Ticks latency = 1 * kMillisecond;
  Ticks resetTime = 50 * kMillisecond;  // a port reset takes this long
};

// Port status bits of the hub (the USB stack's values).
inline constexpr std::uint32_t kPortEnabled = 0x1;
inline constexpr std::uint32_t kPortConnected = 0x2;

class Port {
 public:
  Port(Machine& machine, Device& device, PortConfig config = {});
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  Machine& GetMachine() const { return machine_; }
  Device& GetDevice() const { return device_; }

  // ---- device side ----
  // Queues one IN transfer's worth of data on an endpoint (address with bit 7).
  void QueueIn(std::uint8_t endpoint, Bytes data);
  // Drops every IN transfer the device queued (it restarted).
  void ClearIn();
  std::size_t QueuedIn(std::uint8_t endpoint) const;

  // ---- host side ----
  using InDone = std::function<void(TransferStatus status, Bytes data)>;
  using OutDone = std::function<void(TransferStatus status)>;
  using TransferId = std::uint64_t;
  // An IN transfer of at most maxLength bytes; a device transfer that is
  // longer leaves its rest for the next IN transfer.
  TransferId SubmitIn(std::uint8_t endpoint, std::uint32_t maxLength, InDone done);
  TransferId SubmitOut(std::uint8_t endpoint, Bytes data, OutDone done);
  // A control transfer: standard GET_DESCRIPTOR and SET_CONFIGURATION are
  // answered by the port from the device's descriptors; others go to the device.
  TransferId SubmitControl(const SetupPacket& setup, Bytes out, InDone done);
  // Completes the transfer with kCancelled (at once); false when it is done.
  bool Cancel(TransferId id);
  // Cancels every pending transfer of the endpoint.
  void AbortEndpoint(std::uint8_t endpoint);
  // Clears a halted endpoint (a stalled endpoint refuses transfers until then).
  void ResetEndpoint(std::uint8_t endpoint);
  // Port reset: pending transfers end with kNotConnected, the device starts
  // anew when the reset is done; done runs then.
  void Reset(OutDone done);
  std::uint32_t Status() const;
  bool Connected() const { return connected_; }
  // Unplugs the device: pending and later transfers end with kNotConnected.
  void Disconnect();

  // ---- faults and inspection ----
  // The endpoint halts: its pending and next transfers end with kStall.
  void Halt(std::uint8_t endpoint);
  std::uint64_t TransfersDone() const { return transfersDone_; }
  std::size_t PendingTransfers() const { return pending_.size(); }

 private:
  struct Transfer {
    TransferId id;
    std::uint8_t endpoint;
    bool in;
    bool control;
    std::uint32_t maxLength;
    SetupPacket setup;
    Bytes data;
    InDone inDone;
    OutDone outDone;
    World::EventId event = 0;
  };
  void Pump(std::uint8_t endpoint);
  void Finish(TransferId id, TransferStatus status, Bytes data);
  void Complete(Transfer t, TransferStatus status, Bytes data);
  void FailPending();
  void RunControl(Transfer& t);
  World& world_;
  Machine& machine_;
  Device& device_;
  PortConfig config_;
  bool connected_ = true;
  bool resetting_ = false;
  TransferId nextId_ = 1;
  std::map<TransferId, Transfer> pending_;
  std::map<std::uint8_t, std::deque<Bytes>> in_;
  std::map<std::uint8_t, bool> halted_;
  std::map<std::uint8_t, bool> busy_;  // an endpoint with a transfer scheduled to complete
  std::uint64_t transfersDone_ = 0;
  std::shared_ptr<bool> alive_;
};

// The machine's root hub: plugging a device starts it on a new port.
Port& PlugDevice(Machine& machine, Device& device, PortConfig config = {});
void UnplugDevice(Machine& machine, Port& port);
std::vector<Port*> Ports(Machine& machine);

}  // namespace emu::usb
