#pragma once
// A group 3 fax machine on a line of the exchange: it answers a call (or
// makes one) as a 3.1 kHz audio call, and its T.30 terminal talks over the
// B channel's A-law audio, 20 ms a frame. When the fax is over it clears
// the call.
#include <memory>
#include <optional>
#include <string>

#include "sim/faxmodem/FaxModem.h"
#include "sim/isdn/Exchange.h"

namespace sim::faxmodem {

class FaxLine final : public isdn::Terminal {
 public:
  struct Config {
    FaxMachine::Mode mode = FaxMachine::Mode::kReceive;
    std::string file;                   // TIFF-F to send, or where to store
    std::string ident = "+49 30 5550001";
    int modems = 7;                     // bit 0 V.27ter, 1 V.29, 2 V.17
    int quantStep = 0;                  // a poor line: the audio it hears requantised (FaxMachine)
  };
  FaxLine(isdn::Exchange& exchange, isdn::LineId line, Config config);
  ~FaxLine() override;

  // Calls the number (the machine is the calling party).
  void Call(const std::string& number);
  bool CallEnded() const { return ended_; }
  const FaxResult* Result() const { return machine_ ? &machine_->Result() : nullptr; }
  int Calls() const { return calls_; }

  void OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) override;
  void OnConnect(isdn::LegId leg, const isdn::ConnectIndication& connect) override;
  void OnDisconnect(isdn::LegId leg, const isdn::Clearing& clearing) override;
  void OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) override;

 private:
  void Start(bool calling);
  void Tick(std::uint64_t serial);
  isdn::Exchange& exchange_;
  isdn::Port* port_;
  Config config_;
  std::unique_ptr<FaxMachine> machine_;
  isdn::LegId leg_ = 0;
  bool calling_ = false;
  bool ended_ = false;
  int calls_ = 0;
  std::uint64_t serial_ = 0;
  int doneFrames_ = 0;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace sim::faxmodem
