#include "mac/tessarine/app/CUDPBroadcaster.h"

#include <algorithm>

#include "platform/carbon/Events.h"

namespace tessarine {

OSStatus CUDPBroadcaster::GetBroadcastAddress(UInt32* address) {
  // No interface information without the network endpoint layer.
  (void)address;
  return -3211;  // kOTNotFoundErr
}

void CUDPBroadcaster::SendPing() {
  UInt32 address = 0;
  // Without the interface's address there is nothing to ping.
  if (GetBroadcastAddress(&address) != noErr) return;
  mBroadcastAddress = address;
  SendPing(address);
}

void CUDPBroadcaster::SendPing(UInt32 address) {
  mRouters.clear();
  mPinging = true;
  mBroadcastPing = address == mBroadcastAddress;
  mPingTicks = TickCount();
  mIdling = true;
}

void CUDPBroadcaster::StopBroadcaster() {
  mPinging = false;
  mIdling = false;
}

bool CUDPBroadcaster::NewRouterFound(UInt32 address) const {
  return !std::binary_search(mRouters.begin(), mRouters.end(), address);
}

void CUDPBroadcaster::HandleUDPReply(UInt32 address, const QM_MNG_Packet& packet) {
  if (!mPinging || !NewRouterFound(address) || !packet.IsReply()) return;
  mRouters.insert(std::upper_bound(mRouters.begin(), mRouters.end(), address,
                                   [](UInt32 a, UInt32 b) { return CIPComparator::Compare(a, b) < 0; }),
                  address);
  HandleNewRouter(address, &packet);
  if (!mBroadcastPing) StopBroadcaster();  // one answer is enough
}

bool CUDPBroadcaster::ListenToDiscoveryMessage(MessageT message, void* param) {
  switch (message) {
    case msg_UDPData: {
      auto* data = static_cast<const TUDPRemoteData*>(param);
      QM_MNG_Packet packet;
      if (data && data->length <= data->buffer.size() &&
          QM_MNG_Packet::DecodeReply(data->buffer.data(), data->length, &packet))
        HandleUDPReply(data->host, packet);
      return true;
    }
    case msg_UDPThreadDied:
    case msg_UDPAddressInUse: return true;
    default: return false;
  }
}

void CUDPBroadcaster::DoDiscoveryPeriodical() {
  if (mIdling && mPinging && TickCount() - mPingTicks > kPingTimeoutTicks) {
    StopBroadcaster();
    HandleGiveUp();
  }
}

}  // namespace tessarine
