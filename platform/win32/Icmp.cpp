#include "platform/win32/IcmpApi.h"

#include <cstring>
#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/ObjectsInternal.h"
#include "platform/world/ByteOrder.h"
#include "platform/world/Network.h"
#include "platform/world/World.h"

namespace emu::win32 {

namespace {

class IcmpHandle : public KernelObject {
 public:
  std::uint16_t sequence = 0;
};

}  // namespace

ModuleImage IcmpModule() {
  ModuleImage image;
  image.name = kIcmpModuleName;
  image.exports = {{"IcmpCreateFile", AsProc(IcmpCreateFile)},
                   {"IcmpCloseHandle", AsProc(IcmpCloseHandle)},
                   {"IcmpSendEcho", AsProc(IcmpSendEcho)}};
  return image;
}

}  // namespace emu::win32

using namespace emu::win32;

HANDLE IcmpCreateFile() { return CallingProcessState().Add(std::make_shared<IcmpHandle>()); }

BOOL IcmpCloseHandle(HANDLE h) {
  if (!CallingProcessState().Get<IcmpHandle>(h)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  CallingProcessState().Remove(h);
  return TRUE;
}

DWORD IcmpSendEcho(HANDLE h, IPAddr destination, LPVOID requestData, WORD requestSize, PIP_OPTION_INFORMATION,
                   LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
  auto handle = CallingProcessState().Get<IcmpHandle>(h);
  if (!handle || !replyBuffer || (!requestData && requestSize)) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  if (replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + 8) return Fail(IP_BUF_TOO_SMALL, DWORD{0});
  emu::World* world = emu::World::Current();
  if (!world) return Fail(IP_REQ_TIMED_OUT, DWORD{0});
  auto& net = world->Net();
  auto own = net.AddressOf(CallingMachine());
  if (!own) return Fail(IP_REQ_TIMED_OUT, DWORD{0});
  auto port = net.OpenIcmp(*own);
  std::uint16_t id = static_cast<std::uint16_t>(CallingProcess().Pid());
  std::uint16_t sequence = ++handle->sequence;
  std::vector<std::uint8_t> request(8 + requestSize);
  request[0] = 8;
  emu::PutBe16(request.data() + 4, id);
  emu::PutBe16(request.data() + 6, sequence);
  if (requestSize) std::memcpy(request.data() + 8, requestData, requestSize);
  emu::PutBe16(request.data() + 2, emu::net::InternetChecksum(request));
  emu::net::Address to = __builtin_bswap32(destination);
  emu::Ticks sent = world->Now();
  port->Send(to, request);
  std::optional<emu::net::IcmpPort::Packet> answer;
  auto ours = [&] {
    while (!answer && port->Readable()) {
      auto p = port->Take();
      const auto& ip = p->ip;
      std::size_t header = (ip[0] & 0x0F) * 4u;
      if (ip.size() >= header + 8 && ip[header] == 0 && emu::GetBe16(ip.data() + header + 4) == id &&
          emu::GetBe16(ip.data() + header + 6) == sequence)
        answer = std::move(p);
    }
    return answer.has_value();
  };
  world->BlockUntil(ours, emu::Ticks{timeout} * emu::kMillisecond);
  if (!answer) return Fail(IP_REQ_TIMED_OUT, DWORD{0});
  const auto& ip = answer->ip;
  std::size_t header = (ip[0] & 0x0F) * 4u;
  std::size_t data = ip.size() - header - 8;
  auto* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
  std::memset(reply, 0, sizeof *reply);
  reply->Address = __builtin_bswap32(answer->from);
  reply->Status = IP_SUCCESS;
  reply->RoundTripTime = static_cast<ULONG>((world->Now() - sent) / emu::kMillisecond);
  reply->DataSize = static_cast<USHORT>(std::min<std::size_t>(data, requestSize));
  reply->Data = reply + 1;
  reply->Options.Ttl = ip[8];
  std::memcpy(reply->Data, ip.data() + header + 8, reply->DataSize);
  return 1;
}
