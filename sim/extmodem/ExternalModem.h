#pragma once
// An external analog modem or a GSM phone on a serial port of a machine.
// Towards the computer it answers AT commands as such devices do (echo,
// OK, ERROR, CONNECT with the speed, NO CARRIER, BUSY, NO ANSWER, NO
// DIALTONE), raises DCD while connected and hangs up when DTR drops (&D2,
// the default; &D0 ignores DTR). Towards the network it places its calls
// through the exchange from a line of its own (the modem an analog call,
// the phone the call of its network's modem gateway) and carries the bytes
// as they are once connected. The phone takes "ATD*99#" as a call to its
// packet-data number.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/nt/Serial.h"
#include "sim/isdn/Exchange.h"

namespace sim::extmodem {

enum class DeviceKind { kAnalogModem, kGsmPhone };

enum class ModemFault {
  kNone,
  kNoCarrier,   // the dial ends in NO CARRIER without a call
  kGarbage,     // every answer is noise without a line end
  kSilent,      // nothing is answered
};

struct ModemConfig {
  DeviceKind kind = DeviceKind::kAnalogModem;
  unsigned connectRate = 0;      // CONNECT <rate>; 0: 33600 for the modem, 9600 for the phone
  std::string packetDataNumber;  // what the phone dials for *99#
};

class ExternalModem : public emu::nt::SerialDevice, public isdn::Terminal {
 public:
  // Plugged into the serial line; its calls go out from the exchange line.
  ExternalModem(emu::nt::SerialLine& serial, isdn::Exchange& exchange, isdn::LineId line, ModemConfig config = {});
  ~ExternalModem() override;

  void SetFault(ModemFault fault) { fault_ = fault; }
  // The far end is gone: the call drops (carrier loss).
  void DropCarrier();
  bool Connected() const { return leg_ != 0 && online_; }
  // The command lines the computer sent, in order.
  const std::vector<std::string>& Commands() const { return commands_; }
  std::uint64_t BytesToLine() const { return toLine_; }
  std::uint64_t BytesFromLine() const { return fromLine_; }

  // SerialDevice
  void OnTransmit(std::span<const std::uint8_t> bytes) override;
  void OnDtr(bool on) override;
  // Terminal
  void OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) override;
  void OnConnect(isdn::LegId leg, const isdn::ConnectIndication& connect) override;
  void OnDisconnect(isdn::LegId leg, const isdn::Clearing& clearing) override;
  void OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) override;

 private:
  void Command(const std::string& line);
  void Answer(const std::string& text);  // CR LF text CR LF, as verbose result codes go
  void Send(const std::string& bytes);
  void Hangup(const char* result);

  emu::nt::SerialLine& serial_;
  isdn::Exchange& exchange_;
  isdn::Port* port_;
  ModemConfig config_;
  ModemFault fault_ = ModemFault::kNone;
  std::string line_;
  bool echo_ = true;
  bool followDtr_ = true;
  isdn::LegId leg_ = 0;
  bool online_ = false;
  std::vector<std::string> commands_;
  std::uint64_t toLine_ = 0, fromLine_ = 0;
};

}  // namespace sim::extmodem
