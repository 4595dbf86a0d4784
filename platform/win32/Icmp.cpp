/*
 * Provides the ICMP library's module image and carries echo requests over the simulated LAN. An
 * echo is built as a raw ICMP message, sent from the calling machine's address, and awaited by
 * blocking in the world's time. The outcome goes into the caller's reply record, on failure as
 * well as success.
 */
#include "platform/win32/IcmpApi.h"

#include <cstring>
#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/ObjectsInternal.h"
#include "platform/world/ByteOrder.h"
#include "platform/world/Network.h"
#include "platform/world/World.h"

namespace emu::win32 {

ModuleImage IcmpModule() {
  ModuleImage image;
  image.name = kIcmpModuleName;
  image.exports = {{"IcmpCreateFile", AsProc(IcmpCreateFile)},
                   {"IcmpCloseHandle", AsProc(IcmpCloseHandle)},
                   {"IcmpSendEcho", AsProc(IcmpSendEcho)}};
  return image;
}

// Without a world or a LAN address of its own, the machine has nothing on the LAN, not even
// loopback.
bool OnLan(std::uint32_t address) {
  World* world = World::Current();
  if (!world) return false;
  auto& net = world->Net();
  auto own = net.AddressOf(CallingMachine());
  return own && ((address >> 24) == 127 || address == *own || net.HasHost(address));
}

DWORD LanEcho(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t to, LPVOID requestData,
              WORD requestSize, LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
  World* world = World::Current();
  auto& net = world->Net();
  auto own = net.AddressOf(CallingMachine());
  auto* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
  std::memset(reply, 0, sizeof *reply);
  reply->Address = __builtin_bswap32(to);
  if (!own) {
    reply->Status = IP_DEST_HOST_UNREACHABLE;
    return Fail(IP_DEST_HOST_UNREACHABLE, DWORD{0});
  }
  auto port = net.OpenIcmp(*own);
  std::vector<std::uint8_t> request(8 + requestSize);
  request[0] = 8;
  PutBe16(request.data() + 4, identifier);
  PutBe16(request.data() + 6, sequence);
  if (requestSize) std::memcpy(request.data() + 8, requestData, requestSize);
  // Computed last, over the finished message while its checksum field is still zero.
  PutBe16(request.data() + 2, net::InternetChecksum(request));
  Ticks sent = world->Now();
  port->Send(to, request);
  std::optional<net::IcmpPort::Packet> answer;
  // Drains waiting packets and drops those that aren't an echo reply with our identifier and
  // sequence.
  auto ours = [&] {
    while (!answer && port->Readable()) {
      auto p = port->Take();
      const auto& ip = p->ip;
      // The low four bits count 32-bit words, so 5 means a 20-byte IP header.
      std::size_t header = (ip[0] & 0x0F) * 4u;
      if (ip.size() >= header + 8 && ip[header] == 0 && GetBe16(ip.data() + header + 4) == identifier &&
          GetBe16(ip.data() + header + 6) == sequence)
        answer = std::move(p);
    }
    return answer.has_value();
  };
  world->BlockUntil(ours, Ticks{timeout} * kMillisecond);
  if (!answer) {
    reply->Status = IP_REQ_TIMED_OUT;
    return Fail(IP_REQ_TIMED_OUT, DWORD{0});
  }
  const auto& ip = answer->ip;
  std::size_t header = (ip[0] & 0x0F) * 4u;
  // Cuts the echoed data to the room after the record; replySize must be at least the record's
  // size.
  std::size_t data = std::min<std::size_t>(ip.size() - header - 8, replySize - sizeof(ICMP_ECHO_REPLY));
  reply->Address = __builtin_bswap32(answer->from);
  reply->Status = IP_SUCCESS;
  reply->RoundTripTime = static_cast<ULONG>((world->Now() - sent) / kMillisecond);
  reply->DataSize = static_cast<USHORT>(data);
  reply->Data = reply + 1;
  reply->Options.Ttl = ip[8];
  if (data) std::memcpy(reply->Data, ip.data() + header + 8, data);
  return 1;
}

}  // namespace emu::win32
