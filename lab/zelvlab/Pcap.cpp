/*
 * Writes each frame the exchange reports as one record of a little-endian pcap stream. The
 * constructor lays down the 24-octet file header before it sets the tap, so no record can come
 * before the header. The tap holds a pointer to this object until the destructor takes it away, so
 * the exchange must outlive the capture.
 */
#include "lab/zelvlab/Pcap.h"

#include <array>

namespace lab {
namespace {

constexpr std::uint32_t kMagic = 0xA1B2C3D4;  // microsecond time stamps
// The SITA link type carries the direction and the protocol of each frame
// before it: flags (bit 0: from the far end), signals, two error octets,
// protocol (1: LAPB).
constexpr std::uint32_t kLinkTypeSita = 196;
constexpr std::uint8_t kSitaProtocolLapb = 0x01;
constexpr std::uint32_t kSnapLength = 65535;

template <std::size_t N>
void PutLe(std::array<std::uint8_t, N>& b, std::size_t at, std::uint32_t v, int octets) {
  for (int i = 0; i < octets; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

PcapCapture::PcapCapture(sim::isdn::Exchange& exchange, const std::filesystem::path& file)
    : exchange_(exchange), out_(file, std::ios::binary | std::ios::trunc) {
  std::array<std::uint8_t, 24> header{};
  PutLe(header, 0, kMagic, 4);
  PutLe(header, 4, 2, 2);  // version 2.4
  PutLe(header, 6, 4, 2);
  // Octets 8 to 15, the time zone and the accuracy, stay zero from the array's initialiser.
  PutLe(header, 16, kSnapLength, 4);
  PutLe(header, 20, kLinkTypeSita, 4);
  out_.write(reinterpret_cast<const char*>(header.data()), header.size());
  exchange_.SetFrameTap([this](const sim::isdn::Exchange::FrameSeen& seen) { Write(seen); });
}

PcapCapture::~PcapCapture() { exchange_.SetFrameTap(nullptr); }

void PcapCapture::Write(const sim::isdn::Exchange::FrameSeen& seen) {
  if (!out_) return;
  std::uint64_t micros = static_cast<std::uint64_t>(seen.at / emu::kMicrosecond);
  // The 5 octets of the SITA header count as captured data: a 10-octet frame gives a length of 15
  // in both length fields.
  std::uint32_t length = static_cast<std::uint32_t>(seen.frame.size() + 5);
  std::array<std::uint8_t, 21> record{};
  // 2500000 microseconds become 2 seconds and 500000 microseconds.
  PutLe(record, 0, static_cast<std::uint32_t>(micros / 1000000), 4);
  PutLe(record, 4, static_cast<std::uint32_t>(micros % 1000000), 4);
  PutLe(record, 8, length, 4);
  PutLe(record, 12, length, 4);
  // The record header ends at octet 15; the SITA header fills 16 to 20, with signals and error
  // octets left zero.
  record[16] = seen.toCallee ? 0 : 1;
  record[20] = kSitaProtocolLapb;
  out_.write(reinterpret_cast<const char*>(record.data()), record.size());
  out_.write(reinterpret_cast<const char*>(seen.frame.data()), static_cast<std::streamsize>(seen.frame.size()));
  ++frames_;
}

}  // namespace lab
