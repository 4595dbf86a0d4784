#pragma once
// B-channel frames of the exchange written to a pcap file as LAPB frames
// with their direction (from the caller, the DTE, or from the far end), so
// that standard tools decode an X.25 session.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "sim/isdn/Exchange.h"

namespace lab {

class PcapCapture {
 public:
  // Taps every call of the exchange from now on; the file is written as the
  // frames go. Good() is false when the file cannot be written.
  PcapCapture(sim::isdn::Exchange& exchange, const std::filesystem::path& file);
  ~PcapCapture();
  PcapCapture(const PcapCapture&) = delete;
  PcapCapture& operator=(const PcapCapture&) = delete;
  bool Good() const { return out_.good(); }
  std::uint64_t Frames() const { return frames_; }

 private:
  void Write(const sim::isdn::Exchange::FrameSeen& seen);
  sim::isdn::Exchange& exchange_;
  std::ofstream out_;
  std::uint64_t frames_ = 0;
};

}  // namespace lab
