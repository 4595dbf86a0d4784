/*
 * Runs a buffered serial driver whose lines are driven by simulated devices and by the world's
 * clock. AddSerialPorts creates the line states, and StartSerialPorts then loads the driver, whose
 * entry makes a device object for each state. Requests enter through Dispatch and are completed at
 * once, or parked in the read or wait slot until Receive, a line change, a timer, a cancel or a
 * cleanup ends them. In the other direction, writes and DTR/RTS changes reach the plugged
 * SerialDevice. Both sides share one SerialLineState per port, and a parked IRP belongs to whoever
 * takes its cancel routine away.
 */
#include "platform/nt/Serial.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/Io.h"
#include "platform/nt/Ke.h"
#include "platform/nt/Ntddser.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/world/Machine.h"
#include "platform/world/World.h"

namespace emu::nt {

namespace {
constexpr ULONG kMaxUlong = 0xFFFFFFFF;
constexpr std::size_t kInputQueue = 8192;
}  // namespace

// The state of one port. It must keep its address: line points back to it, the device extension
// holds its pointer, and scheduled callbacks capture it.
struct SerialLineState {
  Machine* machine = nullptr;
  int number = 0;
  SerialLine line{this};
  SerialDevice* device = nullptr;
  PDEVICE_OBJECT deviceObject = nullptr;
  bool open = false;
  bool dtr = false, rts = false;
  bool dcd = false, dsr = false, cts = false, ring = false;
  UCHAR msrDelta = 0;
  ULONG baud = 9600;
  SERIAL_TIMEOUTS timeouts;
  // history holds events that have occurred but have not been reported, and only those that were
  // in waitMask when they occurred.
  ULONG waitMask = 0, history = 0;
  std::deque<std::uint8_t> input;
  std::uint64_t lost = 0;
  PIRP read = nullptr;
  // Bytes already copied into the pending read; 0 while none is pending.
  ULONG readDone = 0;
  World::EventId readTimer = 0;
  PIRP wait = nullptr;
  ULONG writesInFlight = 0;

  // Events outside the mask are forgotten, not saved for a later mask. With waitMask 0x09, events
  // 0x11 leave history 0x01, and a parked wait is completed with 01 00 00 00. The callers raise
  // the IRQL to DISPATCH_LEVEL first.
  void Event(ULONG events) {
    history |= events & waitMask;
    if (wait && history) {
      PIRP irp = wait;
      // IoSetCancelRoutine swaps the routine and returns the old one, so exactly one side gets a
      // non-null result and completes the IRP.
      if (IoSetCancelRoutine(irp, nullptr) == nullptr) return;  // its cancel routine has it
      // The slot and the history are cleared before completion, because completing the IRP may
      // lead to a new wait, which must find the slot free.
      wait = nullptr;
      std::uint8_t out[4];
      PutLe32(out, history);
      std::memcpy(irp->AssociatedIrp.SystemBuffer, out, 4);
      history = 0;
      Complete(irp, STATUS_SUCCESS, 4);
    }
  }
  static void PutLe32(std::uint8_t* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // The status block is filled first, since the IRP must not be touched after IoCompleteRequest.
  // For buffered requests, information is also the number of bytes copied back to the caller.
  static void Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  // Moves waiting bytes into the pending read; completes it when full.
  void FillRead() {
    if (!read) return;
    // The request is not copied anywhere, so its length is read from the IRP again on each call
    // while readDone carries the progress. With a length of 10, 4 bytes leave readDone at 4 and
    // start the timer; 6 more complete the read with 10.
    ULONG length = IoGetCurrentIrpStackLocation(read)->Parameters.Read.Length;
    auto* buffer = static_cast<std::uint8_t*>(read->AssociatedIrp.SystemBuffer);
    while (readDone < length && !input.empty()) {
      buffer[readDone++] = input.front();
      input.pop_front();
    }
    if (readDone == length) return FinishRead(STATUS_SUCCESS);
    // The interval runs only after a first byte, so an untouched read gets no timer.
    if (readDone == 0) return;
    // Wait for the interval without a byte.
    World& world = machine->GetWorld();
    // The old timer is dropped, so the gap is measured from the latest arrival.
    if (readTimer) world.Cancel(readTimer);
    readTimer = world.Schedule(static_cast<Ticks>(timeouts.ReadIntervalTimeout) * kMillisecond, [this] {
      // Cleared first because this event is already running; otherwise FinishRead would cancel it
      // by an id that is used up.
      readTimer = 0;
      ContextScope scope(machine);
      IrqlScope irql(DISPATCH_LEVEL);
      FinishRead(STATUS_SUCCESS);
    });
  }
  void FinishRead(NTSTATUS status) {
    if (readTimer) machine->GetWorld().Cancel(readTimer);
    readTimer = 0;
    PIRP irp = read;
    // If the cancel routine has already been taken, CancelPending owns the IRP and clears the slot
    // itself, so read and readDone stay untouched here.
    if (!irp || IoSetCancelRoutine(irp, nullptr) == nullptr) return;
    read = nullptr;
    ULONG done = readDone;
    readDone = 0;
    Complete(irp, status, done);
  }
  // Setting the level a line already has does nothing. A real change is kept in msrDelta even
  // while the port is closed, but an event is raised only for an open port.
  void SetLine(bool& line, bool on, UCHAR delta, ULONG event) {
    if (line == on) return;
    line = on;
    msrDelta |= delta;
    if (!open) return;
    ContextScope scope(machine);
    IrqlScope irql(DISPATCH_LEVEL);
    Event(event);
  }
  // Combines levels with remembered changes: when DCD has just risen alone the result is 0x80 |
  // 0x08 = 0x88. The changes are not cleared here; GET_MODEMSTATUS does that, so its next answer
  // is 0x80.
  UCHAR Msr() const {
    return static_cast<UCHAR>((dcd ? SERIAL_MSR_DCD : 0) | (ring ? SERIAL_MSR_RI : 0) | (dsr ? SERIAL_MSR_DSR : 0) |
                              (cts ? SERIAL_MSR_CTS : 0) | msrDelta);
  }
};

namespace {

// The ports of one machine, with port n at index n - 1. The unique_ptr keeps each state in place
// when the vector grows.
struct SerialPorts {
  std::vector<std::unique_ptr<SerialLineState>> lines;
};

// The extension holds only a pointer, so the state outlives its device object.
SerialLineState* StateOf(PDEVICE_OBJECT device) { return *static_cast<SerialLineState**>(device->DeviceExtension); }

// Returns the status from its own argument, because the IRP may be gone once it is completed.
NTSTATUS Done(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  SerialLineState::Complete(irp, status, information);
  return status;
}

// Entered with the cancel spin lock held, which has to be released at the IRQL saved in the IRP. A
// cancelled read reports the bytes it had already received, and its timer is stopped so that it
// cannot end a later read.
VOID CancelPending(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  SerialLineState* s = StateOf(device);
  ULONG_PTR information = 0;
  if (s->read == irp) {
    s->read = nullptr;
    information = s->readDone;
    s->readDone = 0;
    if (s->readTimer) s->machine->GetWorld().Cancel(s->readTimer);
    s->readTimer = 0;
  } else if (s->wait == irp) {
    s->wait = nullptr;
  }
  SerialLineState::Complete(irp, STATUS_CANCELLED, information);
}

// The slot is filled before the cancel routine is set, because CancelPending finds the request by
// comparing it with the slots.
NTSTATUS Pend(SerialLineState* s, PIRP irp, PIRP* slot) {
  IoMarkIrpPending(irp);
  *slot = irp;
  IoSetCancelRoutine(irp, CancelPending);
  // A cancel that came before the routine was set has called nothing, so it is handled here. If
  // the routine is already gone, CancelPending completes the IRP. The result stays STATUS_PENDING
  // either way, since the IRP was marked pending.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    *slot = nullptr;
    Done(irp, STATUS_CANCELLED);
  }
  return STATUS_PENDING;
}

// The device hears of changes only, and the flag is set before the call, so a device that asks
// Dtr() from OnDtr sees the new level.
void SetDtr(SerialLineState* s, bool on) {
  if (s->dtr == on) return;
  s->dtr = on;
  if (s->device) s->device->OnDtr(on);
}

void SetRts(SerialLineState* s, bool on) {
  if (s->rts == on) return;
  s->rts = on;
  if (s->device) s->device->OnRts(on);
}

NTSTATUS Read(SerialLineState* s, PIRP irp) {
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  // Tested before the buffer, as a request of length 0 may come without one.
  if (length == 0) return Done(irp, STATUS_SUCCESS);
  if (!buffer) return Done(irp, STATUS_INVALID_PARAMETER);
  if (s->read) return Done(irp, STATUS_DEVICE_BUSY);
  // Waiting bytes are handed over at once, even if they are fewer than asked for: 3 queued bytes
  // answer a read of 10 with 3. The timeout combination for not waiting gives 0 bytes when the
  // queue is empty. A read is therefore parked only while the queue is empty.
  if (!s->input.empty() || (s->timeouts.ReadIntervalTimeout == kMaxUlong &&
                            s->timeouts.ReadTotalTimeoutMultiplier == 0 && s->timeouts.ReadTotalTimeoutConstant == 0)) {
    ULONG n = 0;
    while (n < length && !s->input.empty()) {
      buffer[n++] = s->input.front();
      s->input.pop_front();
    }
    return Done(irp, STATUS_SUCCESS, n);
  }
  s->readDone = 0;
  return Pend(s, irp, &s->read);
}

NTSTATUS Write(SerialLineState* s, PIRP irp) {
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  auto* data = static_cast<const std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  if (length == 0) return Done(irp, STATUS_SUCCESS);
  if (!data) return Done(irp, STATUS_INVALID_PARAMETER);
  std::vector<std::uint8_t> bytes(data, data + length);
  IoMarkIrpPending(irp);
  ++s->writesInFlight;
  // Counts ten bit times per byte, whatever the line settings: 96 bytes at 9600 baud take 0.1
  // second. The max keeps the divisor from being 0.
  Ticks time = static_cast<Ticks>(length) * 10 * kSecond / std::max<ULONG>(s->baud, 1);
  s->machine->GetWorld().Schedule(time, [s, irp, bytes = std::move(bytes)] {
    ContextScope scope(s->machine);
    IrqlScope irql(DISPATCH_LEVEL);
    --s->writesInFlight;
    // The port may have been closed in the meantime; the device then gets nothing, but the IRP
    // must still be completed.
    if (s->device && s->open) s->device->OnTransmit(bytes);
    SerialLineState::Complete(irp, STATUS_SUCCESS, bytes.size());
    // The transmitter counts as empty only when no other write is still under way.
    if (!s->writesInFlight) s->Event(SERIAL_EV_TXEMPTY);
  });
  return STATUS_PENDING;
}

NTSTATUS Control(SerialLineState* s, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  // Without a buffer the span is empty, so the size checks below also cover a null pointer.
  std::span<const std::uint8_t> in(buffer, buffer ? inLength : 0);
  // Input and output share one buffer, so the input must be used before this overwrites it.
  auto putUlong = [&](ULONG v) {
    if (outLength < 4 || !buffer) return Done(irp, STATUS_BUFFER_TOO_SMALL);
    SerialLineState::PutLe32(buffer, v);
    return Done(irp, STATUS_SUCCESS, 4);
  };
  switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE: {
      SERIAL_BAUD_RATE r;
      if (!r.Decode(in) || r.BaudRate == 0) return Done(irp, STATUS_INVALID_PARAMETER);
      s->baud = r.BaudRate;
      return Done(irp, STATUS_SUCCESS);
    }
    case IOCTL_SERIAL_SET_TIMEOUTS: {
      SERIAL_TIMEOUTS t;
      if (!t.Decode(in)) return Done(irp, STATUS_BUFFER_TOO_SMALL);
      s->timeouts = t;
      return Done(irp, STATUS_SUCCESS);
    }
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
    case IOCTL_SERIAL_SET_LINE_CONTROL:
    case IOCTL_SERIAL_SET_CHARS:
    case IOCTL_SERIAL_SET_HANDFLOW: {
      // The required length depends on the code: 8, 3, 6 or 16 octets.
      std::size_t need = code == IOCTL_SERIAL_SET_QUEUE_SIZE     ? SERIAL_QUEUE_SIZE::kSize
                         : code == IOCTL_SERIAL_SET_LINE_CONTROL ? SERIAL_LINE_CONTROL::kSize
                         : code == IOCTL_SERIAL_SET_CHARS        ? SERIAL_CHARS::kSize
                                                                 : SERIAL_HANDFLOW::kSize;
      return Done(irp, in.size() < need ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS);
    }
    case IOCTL_SERIAL_SET_WAIT_MASK: {
      if (in.size() < 4) return Done(irp, STATUS_BUFFER_TOO_SMALL);
      s->waitMask = static_cast<ULONG>(in[0] | in[1] << 8 | in[2] << 16 | static_cast<ULONG>(in[3]) << 24);
      s->history = 0;
      // A new mask ends a parked wait successfully with an event mask of 0, so the waiter wakes up
      // and can tell that nothing it asked for occurred.
      if (s->wait && IoSetCancelRoutine(s->wait, nullptr)) {
        PIRP w = s->wait;
        s->wait = nullptr;
        SerialLineState::PutLe32(static_cast<std::uint8_t*>(w->AssociatedIrp.SystemBuffer), 0);
        SerialLineState::Complete(w, STATUS_SUCCESS, 4);
      }
      return Done(irp, STATUS_SUCCESS);
    }
    case IOCTL_SERIAL_GET_WAIT_MASK:
      return putUlong(s->waitMask);
    case IOCTL_SERIAL_WAIT_ON_MASK:
      // Checked before parking, because Event later writes 4 octets into this buffer without
      // testing it.
      if (outLength < 4 || !buffer) return Done(irp, STATUS_BUFFER_TOO_SMALL);
      // There is one slot for a wait, and with an empty mask no event could ever complete it.
      if (s->wait || !s->waitMask) return Done(irp, STATUS_INVALID_PARAMETER);
      if (s->history) {
        ULONG h = s->history;
        s->history = 0;
        return putUlong(h);
      }
      return Pend(s, irp, &s->wait);
    case IOCTL_SERIAL_GET_MODEMSTATUS: {
      ULONG msr = s->Msr();
      s->msrDelta = 0;
      return putUlong(msr);
    }
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
      SetDtr(s, code == IOCTL_SERIAL_SET_DTR);
      return Done(irp, STATUS_SUCCESS);
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS:
      SetRts(s, code == IOCTL_SERIAL_SET_RTS);
      return Done(irp, STATUS_SUCCESS);
    case IOCTL_SERIAL_PURGE:
      s->input.clear();
      return Done(irp, STATUS_SUCCESS);
    default:
      return Done(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  SerialLineState* s = StateOf(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE:
      // A port has one opener at a time. Opening drops old input, events and line changes, but
      // baud rate and timeouts carry over.
      if (s->open) return Done(irp, STATUS_ACCESS_DENIED);
      s->open = true;
      s->input.clear();
      s->history = s->waitMask = 0;
      s->msrDelta = 0;
      return Done(irp, STATUS_SUCCESS);
    case IRP_MJ_CLEANUP:
      // Cleanup comes when the last handle is closed, while requests may still be parked; they
      // have to be completed before the close can follow. The read keeps its partial count.
      s->FinishRead(STATUS_CANCELLED);
      if (s->wait && IoSetCancelRoutine(s->wait, nullptr)) {
        PIRP w = s->wait;
        s->wait = nullptr;
        SerialLineState::Complete(w, STATUS_CANCELLED, 0);
      }
      return Done(irp, STATUS_SUCCESS);
    case IRP_MJ_CLOSE:
      // Cleared before the lines drop, so a device that answers by changing its own lines raises
      // no event on a closed port.
      s->open = false;
      SetDtr(s, false);
      SetRts(s, false);
      return Done(irp, STATUS_SUCCESS);
    case IRP_MJ_READ:
      return Read(s, irp);
    case IRP_MJ_WRITE:
      return Write(s, irp);
    case IRP_MJ_DEVICE_CONTROL:
      return Control(s, irp);
    default:
      return Done(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS SerialEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // One routine serves all major functions; its default branch refuses those that are not handled.
  for (PDRIVER_DISPATCH& d : driver->MajorFunction) d = Dispatch;
  driver->DriverUnload = [](PDRIVER_OBJECT driverObject) {
    SerialPorts& ports = ThisMachine().Local<SerialPorts>();
    for (auto& s : ports.lines) {
      // The name has room for one digit, which is why AddSerialPorts stops at 9.
      std::u16string link = u"\\??\\COM" + std::u16string(1, static_cast<char16_t>(u'0' + s->number));
      UNICODE_STRING l;
      RtlInitUnicodeString(&l, reinterpret_cast<PCWSTR>(link.c_str()));
      IoDeleteSymbolicLink(&l);
      if (s->deviceObject) IoDeleteDevice(s->deviceObject);
      // The states stay in SerialPorts, so a later load can create devices for them again.
      s->deviceObject = nullptr;
    }
    (void)driverObject;
  };
  SerialPorts& ports = ThisMachine().Local<SerialPorts>();
  for (auto& s : ports.lines) {
    // Device names count from 0 and DOS names from 1: port 1 is \Device\Serial0 and COM1.
    std::u16string name = u"\\Device\\Serial" + std::u16string(1, static_cast<char16_t>(u'0' + s->number - 1));
    std::u16string link = u"\\??\\COM" + std::u16string(1, static_cast<char16_t>(u'0' + s->number));
    UNICODE_STRING n, l;
    RtlInitUnicodeString(&n, reinterpret_cast<PCWSTR>(name.c_str()));
    RtlInitUnicodeString(&l, reinterpret_cast<PCWSTR>(link.c_str()));
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(SerialLineState*), &n, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device);
    if (!NT_SUCCESS(status)) return status;
    // Makes the I/O manager supply the SystemBuffer that Read and Write use.
    device->Flags |= DO_BUFFERED_IO;
    *static_cast<SerialLineState**>(device->DeviceExtension) = s.get();
    s->deviceObject = device;
    IoCreateSymbolicLink(&l, &n);
  }
  return STATUS_SUCCESS;
}

}  // namespace

// A null device unplugs the line, as each callback is preceded by a null check. Plugging does not
// report the present DTR and RTS levels.
void SerialLine::Plug(SerialDevice* device) { state_->device = device; }

void SerialLine::Receive(std::span<const std::uint8_t> bytes) {
  SerialLineState* s = state_;
  // Nothing is stored for a closed port; the whole span counts as lost.
  if (!s->open) {
    s->lost += bytes.size();
    return;
  }
  ContextScope scope(s->machine);
  IrqlScope irql(DISPATCH_LEVEL);
  for (std::uint8_t b : bytes) {
    // When the queue is full the new bytes are dropped, not the old ones: with 8190 queued, 5
    // arriving bytes add 2 and lose 3.
    if (s->input.size() < kInputQueue) s->input.push_back(b);
    else ++s->lost;
  }
  s->Event(SERIAL_EV_RXCHAR);
  s->FillRead();
}

void SerialLine::SetDcd(bool on) { state_->SetLine(state_->dcd, on, SERIAL_MSR_DDCD, SERIAL_EV_RLSD); }
void SerialLine::SetDsr(bool on) { state_->SetLine(state_->dsr, on, SERIAL_MSR_DDSR, SERIAL_EV_DSR); }
void SerialLine::SetCts(bool on) { state_->SetLine(state_->cts, on, SERIAL_MSR_DCTS, SERIAL_EV_CTS); }
// The change bit is set only when ringing stops, but the event is raised on both edges.
void SerialLine::SetRing(bool on) { state_->SetLine(state_->ring, on, on ? 0 : SERIAL_MSR_TERI, SERIAL_EV_RING); }
bool SerialLine::Dtr() const { return state_->dtr; }
bool SerialLine::Rts() const { return state_->rts; }
bool SerialLine::IsOpen() const { return state_->open; }
ULONG SerialLine::BaudRate() const { return state_->baud; }
std::uint64_t SerialLine::BytesLost() const { return state_->lost; }

void AddSerialPorts(Machine& machine, int count) {
  SerialPorts& ports = machine.Local<SerialPorts>();
  // Continues behind the existing ports: with 2 present, a count of 4 adds ports 3 and 4, and a
  // count of 2 adds none.
  for (int i = static_cast<int>(ports.lines.size()) + 1; i <= count && i <= 9; ++i) {
    auto s = std::make_unique<SerialLineState>();
    s->machine = &machine;
    s->number = i;
    ports.lines.push_back(std::move(s));
  }
  machine.AddBootStage(
      "serial ports", [](Machine& m) { StartSerialPorts(m); },
      [](Machine& m) { UnloadDriver(m, "Serial"); });
}

// The ports must have been added before, because SerialEntry creates devices only for those it
// finds.
NTSTATUS StartSerialPorts(Machine& machine) {
  ContextScope scope(&machine);
  return LoadDriver(machine, "Serial", SerialEntry);
}

// Numbers start at 1. The result is null for a number out of range or a machine without ports.
SerialLine* SerialPortOf(Machine& machine, int number) {
  SerialPorts* ports = machine.Locals().Find<SerialPorts>();
  if (!ports || number < 1 || number > static_cast<int>(ports->lines.size())) return nullptr;
  return &ports->lines[static_cast<std::size_t>(number - 1)]->line;
}

}  // namespace emu::nt
