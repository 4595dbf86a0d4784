/*
 * Turns IPv4 datagrams and ICMP echo messages into octets and back, and answers pings for a host.
 * The Build functions write a checksum last, over finished octets, and the Parse functions return
 * nothing as soon as a check fails. EchoReplyFor chains them: datagram, echo, changed echo, new
 * datagram.
 */
#include "platform/ppp/Ip.h"

#include <cstdio>

#include "platform/world/ByteOrder.h"

namespace emu::ppp {

std::string FormatAddress(Ipv4Address a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return text;
}

std::optional<Ipv4Address> ParseAddress(const std::string& text) {
  unsigned b[4];
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return std::nullopt;
  for (unsigned v : b)
    if (v > 255) return std::nullopt;
  return b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

std::uint16_t InternetChecksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += GetBe16(data.data() + i);
  // An odd last octet counts as the high half of a word padded with zero, so a lone 0x12 adds
  // 0x1200.
  if (data.size() & 1) sum += static_cast<std::uint32_t>(data.back()) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildIpv4(const Ipv4Datagram& d) {
  std::vector<std::uint8_t> out(20 + d.payload.size());
  out[0] = 0x45;
  PutBe16(out.data() + 2, static_cast<std::uint16_t>(out.size()));
  PutBe16(out.data() + 4, d.identification);
  out[8] = d.ttl;
  out[9] = d.protocol;
  PutBe32(out.data() + 12, d.source);
  PutBe32(out.data() + 16, d.destination);
  // The checksum field is still zero here, as the sum requires, and the other header fields must
  // already be set.
  PutBe16(out.data() + 10, InternetChecksum({out.data(), 20}));
  std::copy(d.payload.begin(), d.payload.end(), out.begin() + 20);
  return out;
}

std::optional<Ipv4Datagram> ParseIpv4(std::span<const std::uint8_t> b) {
  if (b.size() < 20 || (b[0] >> 4) != 4) return std::nullopt;
  std::size_t header = static_cast<std::size_t>(b[0] & 0x0F) * 4;
  std::size_t total = GetBe16(b.data() + 2);
  if (header < 20 || total < header || total > b.size()) return std::nullopt;
  // Summing a header together with its own correct checksum gives 0xFFFF, whose complement is 0.
  if (InternetChecksum(b.subspan(0, header)) != 0) return std::nullopt;
  // The mask covers the more-fragments bit and the offset but leaves out don't-fragment, so 0x4000
  // passes.
  if ((GetBe16(b.data() + 6) & 0x3FFF) != 0) return std::nullopt;  // a fragment
  Ipv4Datagram d;
  d.identification = GetBe16(b.data() + 4);
  d.ttl = b[8];
  d.protocol = b[9];
  d.source = GetBe32(b.data() + 12);
  d.destination = GetBe32(b.data() + 16);
  // Cutting at the total length drops padding that follows the datagram.
  d.payload.assign(b.begin() + static_cast<long>(header), b.begin() + static_cast<long>(total));
  return d;
}

std::vector<std::uint8_t> BuildIcmpEcho(const IcmpEcho& e) {
  std::vector<std::uint8_t> out(8 + e.data.size());
  out[0] = e.reply ? 0 : 8;
  PutBe16(out.data() + 4, e.identifier);
  PutBe16(out.data() + 6, e.sequence);
  std::copy(e.data.begin(), e.data.end(), out.begin() + 8);
  PutBe16(out.data() + 2, InternetChecksum(out));
  return out;
}

std::optional<IcmpEcho> ParseIcmpEcho(std::span<const std::uint8_t> b) {
  if (b.size() < 8 || (b[0] != 0 && b[0] != 8) || b[1] != 0 || InternetChecksum(b) != 0) return std::nullopt;
  IcmpEcho e;
  e.reply = b[0] == 0;
  e.identifier = GetBe16(b.data() + 4);
  e.sequence = GetBe16(b.data() + 6);
  e.data.assign(b.begin() + 8, b.end());
  return e;
}

std::optional<std::vector<std::uint8_t>> EchoReplyFor(std::span<const std::uint8_t> datagram, Ipv4Address host) {
  auto d = ParseIpv4(datagram);
  if (!d || d->protocol != kIpProtocolIcmp || d->destination != host) return std::nullopt;
  auto echo = ParseIcmpEcho(d->payload);
  // Replies are not answered, or two hosts could echo each other without end.
  if (!echo || echo->reply) return std::nullopt;
  echo->reply = true;
  Ipv4Datagram reply;
  reply.source = host;
  reply.destination = d->source;
  reply.protocol = kIpProtocolIcmp;
  reply.identification = d->identification;
  reply.payload = BuildIcmpEcho(*echo);
  return BuildIpv4(reply);
}

}  // namespace emu::ppp
