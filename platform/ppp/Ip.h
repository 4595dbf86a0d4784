#pragma once
// IPv4 datagrams and ICMP echo as the dial-up hosts exchange them: building
// and reading the 20-octet header (no options are sent; received options
// are skipped), the Internet checksum, echo request and reply.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace emu::ppp {

using Ipv4Address = std::uint32_t;  // host order: 10.0.0.1 is 0x0A000001
std::string FormatAddress(Ipv4Address address);
std::optional<Ipv4Address> ParseAddress(const std::string& text);

inline constexpr std::uint8_t kIpProtocolIcmp = 1;

std::uint16_t InternetChecksum(std::span<const std::uint8_t> data);

struct Ipv4Datagram {
  Ipv4Address source = 0, destination = 0;
  std::uint8_t protocol = 0;
  std::uint8_t ttl = 64;
  std::uint16_t identification = 0;
  std::vector<std::uint8_t> payload;
};
std::vector<std::uint8_t> BuildIpv4(const Ipv4Datagram& d);
// Nothing for a datagram that is not IPv4, shorter than its lengths, a
// fragment, or with a wrong header checksum.
std::optional<Ipv4Datagram> ParseIpv4(std::span<const std::uint8_t> bytes);

struct IcmpEcho {
  bool reply = false;
  std::uint16_t identifier = 0, sequence = 0;
  std::vector<std::uint8_t> data;
};
std::vector<std::uint8_t> BuildIcmpEcho(const IcmpEcho& e);
// Nothing for another ICMP type, a short message or a wrong checksum.
std::optional<IcmpEcho> ParseIcmpEcho(std::span<const std::uint8_t> bytes);

// The echo reply a host with the address sends for a datagram: nothing
// when it is no echo request to that address.
std::optional<std::vector<std::uint8_t>> EchoReplyFor(std::span<const std::uint8_t> datagram, Ipv4Address host);

}  // namespace emu::ppp
