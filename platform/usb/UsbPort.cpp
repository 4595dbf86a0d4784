/*
 * Moves transfers between host callbacks and an emulated device, using world events for the delay.
 * A submitted transfer waits in pending_ until Pump finds its endpoint free and schedules its end;
 * the event then runs Finish, which lets the device act, and Complete, which calls the host back,
 * before Pump takes the next one. Cancelling, resetting and unplugging skip the event and go
 * straight to Complete. Transfers leave pending_ before any callback runs, so callbacks may submit
 * or cancel others.
 */
#include "platform/usb/UsbPort.h"

#include <algorithm>

namespace emu::usb {

Port::Port(Machine& machine, Device& device, PortConfig config)
    : world_(machine.GetWorld()), machine_(machine), device_(device), config_(config),
      alive_(std::make_shared<bool>(true)) {}

// Pending transfers are dropped without calling their callbacks. A reset's event is not tracked in
// pending_, so the shared flag is what stops it from touching a destroyed port.
Port::~Port() {
  *alive_ = false;
  for (auto& [id, t] : pending_)
    if (t.event) world_.Cancel(t.event);
}

// Each entry stands for one device transfer, and an empty one still completes a read, with zero
// bytes. Pump wakes a read already waiting for data.
void Port::QueueIn(std::uint8_t endpoint, Bytes data) {
  in_[endpoint].push_back(std::move(data));
  Pump(endpoint);
}

void Port::ClearIn() { in_.clear(); }

std::size_t Port::QueuedIn(std::uint8_t endpoint) const {
  auto it = in_.find(endpoint);
  return it == in_.end() ? 0 : it->second.size();
}

Port::TransferId Port::SubmitIn(std::uint8_t endpoint, std::uint32_t maxLength, InDone done) {
  TransferId id = nextId_++;
  Transfer t{id, endpoint, true, false, maxLength, {}, {}, std::move(done), {}, 0};
  pending_.emplace(id, std::move(t));
  Pump(endpoint);
  return id;
}

Port::TransferId Port::SubmitOut(std::uint8_t endpoint, Bytes data, OutDone done) {
  TransferId id = nextId_++;
  Transfer t{id, endpoint, false, false, 0, {}, std::move(data), {}, std::move(done), 0};
  pending_.emplace(id, std::move(t));
  Pump(endpoint);
  return id;
}

// The callback is an InDone in both directions, so a host-to-device request also ends through
// inDone, in the last branch of Complete.
Port::TransferId Port::SubmitControl(const SetupPacket& setup, Bytes out, InDone done) {
  TransferId id = nextId_++;
  Transfer t{id, 0, (setup.requestType & 0x80) != 0, true, setup.length, setup, std::move(out), std::move(done), {}, 0};
  pending_.emplace(id, std::move(t));
  Pump(0);
  return id;
}

void Port::Pump(std::uint8_t endpoint) {
  if (busy_[endpoint]) return;
  // Ids only grow and the map is sorted by them, so this finds the endpoint's oldest transfer that
  // has no event yet.
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const auto& p) { return p.second.endpoint == endpoint && !p.second.event; });
  if (it == pending_.end()) return;
  Transfer& t = it->second;
  TransferId id = t.id;
  std::shared_ptr<bool> alive = alive_;
  auto schedule = [&](TransferStatus status, Bytes data) {
    busy_[endpoint] = true;
    // For a control transfer, data already holds the host's data stage, which RunControl still
    // needs.
    if (t.in && !t.control) t.data = std::move(data);
    ContextScope host(&machine_);
    t.event = world_.Schedule(config_.latency, [this, alive, id, status]() {
      // This check must precede any member access, since the port may be gone. The transfer is
      // then looked up by id rather than through a kept reference.
      if (!*alive) return;
      auto p = pending_.find(id);
      if (p == pending_.end()) return;
      std::uint8_t ep = p->second.endpoint;
      // The endpoint is freed before Finish so that a transfer submitted from the callback can be
      // scheduled.
      busy_[ep] = false;
      p->second.event = 0;
      Finish(id, status, {});
      Pump(ep);
    });
  };
  if (!connected_ || resetting_) return schedule(TransferStatus::kNotConnected, {});
  if (halted_[endpoint] && !t.control) return schedule(TransferStatus::kStall, {});
  if (t.control) return schedule(TransferStatus::kSuccess, {});  // run at completion
  if (!t.in) return schedule(TransferStatus::kSuccess, {});      // delivered at completion
  auto q = in_.find(endpoint);
  // The endpoint is not marked busy here, so the Pump call in QueueIn can pick this transfer up
  // again.
  if (q == in_.end() || q->second.empty()) return;  // waits for data
  Bytes& head = q->second.front();
  Bytes data;
  if (head.size() <= t.maxLength) {
    data = std::move(head);
    q->second.pop_front();
  } else {
    // With 6 bytes queued and a maxLength of 4, this read takes 4 and the other 2 stay at the
    // front for the next read.
    data.assign(head.begin(), head.begin() + t.maxLength);
    head.erase(head.begin(), head.begin() + t.maxLength);
  }
  schedule(TransferStatus::kSuccess, std::move(data));
}

// Results go back through the transfer itself: the reply replaces data, and the status is stored
// as a number in maxLength, where Finish reads it. Replies are cut to the setup packet's length. A
// value of 0x0100 asks for descriptor type 1, index 0.
void Port::RunControl(Transfer& t) {
  const SetupPacket& s = t.setup;
  Bytes in;
  TransferStatus status = TransferStatus::kSuccess;
  if (s.requestType == 0x80 && s.request == 6) {
    in = device_.Descriptor(static_cast<std::uint8_t>(s.value >> 8), static_cast<std::uint8_t>(s.value), s.index);
    if (in.empty()) status = TransferStatus::kStall;
    if (in.size() > s.length) in.resize(s.length);
  } else if (s.requestType == 0x00 && s.request == 9) {
    device_.ConfigurationSelected(static_cast<std::uint8_t>(s.value));
  } else {
    status = device_.Control(s, t.data, in);
    if (in.size() > s.length) in.resize(s.length);
  }
  t.data = std::move(in);
  t.maxLength = static_cast<std::uint32_t>(status);
}

void Port::Finish(TransferId id, TransferStatus status, Bytes data) {
  auto p = pending_.find(id);
  if (p == pending_.end()) return;
  Transfer t = std::move(p->second);
  pending_.erase(p);
  if (t.in && !t.control) data = std::move(t.data);
  if (status == TransferStatus::kSuccess && connected_ && !resetting_) {
    if (t.control) {
      RunControl(t);
      status = static_cast<TransferStatus>(t.maxLength);
      data = std::move(t.data);
    } else if (!t.in) {
      status = device_.Out(t.endpoint, t.data);
      // A stall from the device sticks: later transfers on this endpoint stall without reaching it
      // until ResetEndpoint or a port reset.
      if (status == TransferStatus::kStall) halted_[t.endpoint] = true;
    }
  }
  Complete(std::move(t), status, std::move(data));
}

void Port::Complete(Transfer t, TransferStatus status, Bytes data) {
  ContextScope host(&machine_);
  ++transfersDone_;
  if (t.in && t.inDone) {
    t.inDone(status, std::move(data));
  } else if (!t.in && t.outDone) {
    t.outDone(status);
  } else if (t.inDone) {
    t.inDone(status, std::move(data));
  }
}

bool Port::Cancel(TransferId id) {
  auto p = pending_.find(id);
  if (p == pending_.end()) return false;
  Transfer& t = p->second;
  std::uint8_t ep = t.endpoint;
  if (t.event) {
    // Without this the event would still be queued, and the endpoint would stay busy and block its
    // later transfers.
    world_.Cancel(t.event);
    busy_[ep] = false;
    // IN data taken for this transfer goes back to the device's queue.
    if (t.in && !t.control && !t.data.empty()) in_[ep].push_front(std::move(t.data));
  }
  Transfer copy = std::move(t);
  pending_.erase(p);
  Complete(std::move(copy), TransferStatus::kCancelled, {});
  Pump(ep);
  return true;
}

void Port::AbortEndpoint(std::uint8_t endpoint) {
  // Ids are collected first because Cancel erases from pending_ and runs callbacks. Transfers
  // those callbacks submit are not in the list and survive.
  std::vector<TransferId> ids;
  for (auto& [id, t] : pending_)
    if (t.endpoint == endpoint) ids.push_back(id);
  for (TransferId id : ids) Cancel(id);
}

void Port::ResetEndpoint(std::uint8_t endpoint) {
  halted_[endpoint] = false;
  Pump(endpoint);
}

void Port::Halt(std::uint8_t endpoint) {
  halted_[endpoint] = true;
  // Ends a read that was waiting for data. A transfer already scheduled keeps the status chosen
  // for it.
  Pump(endpoint);
}

// Ends every transfer in flight as not connected.
void Port::FailPending() {
  std::vector<TransferId> ids;
  for (auto& [id, t] : pending_) ids.push_back(id);
  for (TransferId id : ids) {
    auto p = pending_.find(id);
    // A callback from an earlier round may have cancelled this one.
    if (p == pending_.end()) continue;
    if (p->second.event) world_.Cancel(p->second.event);
    Transfer t = std::move(p->second);
    pending_.erase(p);
    Complete(std::move(t), TransferStatus::kNotConnected, {});
  }
  busy_.clear();
}

void Port::Reset(OutDone done) {
  // Set before FailPending, so that a transfer submitted from one of its callbacks cannot reach
  // the device during the reset.
  resetting_ = true;
  FailPending();
  halted_.clear();
  ClearIn();
  std::shared_ptr<bool> alive = alive_;
  ContextScope host(&machine_);
  world_.Schedule(config_.resetTime, [this, alive, done = std::move(done)] {
    if (!*alive) return;
    // Cleared before Started, so that data the device queues there can already serve transfers.
    resetting_ = false;
    if (connected_) device_.Started(*this);
    if (done) done(connected_ ? TransferStatus::kSuccess : TransferStatus::kNotConnected);
  });
}

std::uint32_t Port::Status() const {
  // Gives 3 when connected, 2 during a reset and 0 once unplugged.
  return connected_ ? (kPortConnected | (resetting_ ? 0 : kPortEnabled)) : 0;
}

void Port::Disconnect() {
  // Nothing sets this back to true; plugging in again takes a new port.
  connected_ = false;
  FailPending();
}

namespace {
// Owns the ports through pointers, so references to them stay valid as the vector grows.
struct RootHub {
  std::vector<std::unique_ptr<Port>> ports;
};
}  // namespace

Port& PlugDevice(Machine& machine, Device& device, PortConfig config) {
  auto& hub = machine.Local<RootHub>();
  hub.ports.push_back(std::make_unique<Port>(machine, device, config));
  Port& port = *hub.ports.back();
  device.Started(port);
  return port;
}

void UnplugDevice(Machine& machine, Port& port) {
  auto& hub = machine.Local<RootHub>();
  // Callbacks must run while the port still exists; the next statement destroys it and leaves the
  // caller's reference dangling.
  port.Disconnect();
  std::erase_if(hub.ports, [&](const auto& p) { return p.get() == &port; });
}

std::vector<Port*> Ports(Machine& machine) {
  std::vector<Port*> v;
  for (auto& p : machine.Local<RootHub>().ports) v.push_back(p.get());
  return v;
}

}  // namespace emu::usb
