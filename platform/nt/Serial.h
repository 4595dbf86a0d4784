#pragma once
// The machine's own serial ports (COM1 ...): the UART with its serial
// driver ("Serial", devices "\Device\Serial<n-1>", links "\??\COM<n>"), and
// the plug a device on the cable (an external modem, a phone) uses.
//
// The driver takes one open at a time (buffered I/O) and answers reads
// (a read with bytes waiting returns them; otherwise it waits for the first
// byte and returns when ReadIntervalTimeout passes without another or its
// buffer is full; MAXULONG/0/0 returns at once), writes (the bytes leave at
// the baud rate, ten bits each), the settings controls, the wait on mask
// (SERIAL_EV_RXCHAR, _CTS, _DSR, _RLSD, _RING, _TXEMPTY), the modem status
// and the DTR and RTS lines. Closing the port drops DTR and RTS.
#include <cstdint>
#include <span>

#include "platform/nt/NtDef.h"

namespace emu {
class Machine;
}

namespace emu::nt {

// What is plugged into a serial port. Calls come in the machine's context.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  virtual void OnTransmit(std::span<const std::uint8_t> bytes) = 0;  // the host sent these
  virtual void OnDtr(bool on) {}
  virtual void OnRts(bool on) {}
};

struct SerialLineState;

// One port as the device on the cable sees it.
class SerialLine {
 public:
  void Plug(SerialDevice* device);  // null unplugs
  // Bytes from the device to the host (beyond the input queue they are lost).
  void Receive(std::span<const std::uint8_t> bytes);
  void SetDcd(bool on);
  void SetDsr(bool on);
  void SetCts(bool on);
  void SetRing(bool on);
  bool Dtr() const;
  bool Rts() const;
  bool IsOpen() const;
  ULONG BaudRate() const;
  std::uint64_t BytesLost() const;

 private:
  friend struct SerialLineState;
  friend void AddSerialPorts(Machine& machine, int count);
  explicit SerialLine(SerialLineState* state) : state_(state) {}
  SerialLineState* state_;
};

// Gives the machine count serial ports (COM1 to COM<count>); a boot stage
// loads their driver, which the shut-down unloads.
void AddSerialPorts(Machine& machine, int count);
// Loads the driver of the ports now (a machine that has booted already).
NTSTATUS StartSerialPorts(Machine& machine);
// COM<number> of the machine, null when it has none.
SerialLine* SerialPortOf(Machine& machine, int number);

}  // namespace emu::nt
