/*
 * Sends a management ping over UDP and gathers the routers that answer. A ping starts with an
 * empty list and opens the endpoint and its receiving thread if there is none. Answers come back
 * through the listener, pass the sender check and the decoder, and then enter the sorted list.
 * Stopping only asks the thread to finish; thread and endpoint are let go when it reports its end.
 * The owner has to call DoDiscoveryPeriodical regularly, because nothing else here notices that
 * the time is up.
 */
#include "mac/tessarine/app/CUDPBroadcaster.h"

#include <algorithm>

#include "platform/carbon/Events.h"
#include "platform/macsys/OpenTransport.h"

namespace tessarine {

CUDPBroadcaster::CUDPBroadcaster() = default;

CUDPBroadcaster::~CUDPBroadcaster() {
  if (mThread) {
    // The listener goes first, so a report sent while the thread finishes cannot reach a
    // half-destroyed broadcaster.
    mThread->DetachListener();
    mThread->Complete();
  }
}

OSStatus CUDPBroadcaster::GetBroadcastAddress(UInt32* address) {
  InetInterfaceInfo info;
  OSStatus err = OTInetGetInterfaceInfo(&info, kDefaultInetInterface);
  if (err == noErr && address) *address = BroadcastAddressOf(info.fAddress, info.fNetmask, info.fBroadcastAddr);
  return err;
}

void CUDPBroadcaster::SendPing() {
  UInt32 address = 0;
  // Without the interface's address there is nothing to ping.
  if (GetBroadcastAddress(&address) != noErr) return;
  // Stored before the call, which compares the two addresses to tell a broadcast from a directed
  // ping.
  mBroadcastAddress = address;
  SendPing(address);
}

void CUDPBroadcaster::SendPing(UInt32 address) {
  mRouters.clear();
  if (!mEndpoint) WaitReply();
  InetInterfaceInfo info;
  if (OTInetGetInterfaceInfo(&info, kDefaultInetInterface) == noErr) {
    mLocalAddress = info.fAddress;
    mNetmask = info.fNetmask;
  }
  mPinging = true;
  mBroadcastPing = address == mBroadcastAddress;
  mPingAddress = address;
  mPingTicks = TickCount();
  mIdling = true;
  Broadcast(address, kManagementPort);
}

void CUDPBroadcaster::WaitReply() {
  try {
    mEndpoint = std::make_shared<COpenTptUDPEndpoint>();
    mEndpoint->SetQueueSends(true);
    // Known before it runs: it may end ('Died') before Resume returns.
    auto thread = std::make_shared<CUDPClientThread>(mEndpoint, kManagementPort, &mReceiver, true);
    // The local pointer keeps the thread object alive if 'Died' clears mThread during Resume.
    mThread = thread;
    if (thread->Resume() != noErr) mThread.reset();
  } catch (ExceptionCode) {
    // That ping goes out without a receiver.
  }
}

void CUDPBroadcaster::Broadcast(UInt32 address, UInt16 port) {
  if (!mEndpoint) return;
  QM_MNG_Packet request = QM_MNG_Packet::Request();
  if (mEndpoint->SendPacketData(address, port, request.bytes.data(), kManagementPacketSize) != noErr && mThread)
    mThread->Complete();
}

void CUDPBroadcaster::StopBroadcaster() {
  if (mEndpoint && mThread) mThread->Complete();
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

bool CUDPBroadcaster::FromPingedRouter(const TUDPRemoteData& data) const {
  if (data.port != kManagementPort || data.host == mLocalAddress) return false;
  if (!mBroadcastPing) return data.host == mPingAddress;
  return mNetmask != 0 && (data.host & mNetmask) == (mLocalAddress & mNetmask);
}

bool CUDPBroadcaster::ListenToDiscoveryMessage(MessageT message, void* param) {
  switch (message) {
    case msg_UDPData: {
      auto* data = static_cast<const TUDPRemoteData*>(param);
      QM_MNG_Packet packet;
      if (data && data->length <= data->buffer.size() && FromPingedRouter(*data) &&
          QM_MNG_Packet::DecodeReply(data->buffer.data(), data->length, &packet))
        HandleUDPReply(data->host, packet);
      return true;
    }
    case msg_UDPThreadDied:
      // A late report from an earlier thread must not drop the endpoint of the current one.
      if (mThread && param == mThread.get()) {
        mThread.reset();
        mEndpoint.reset();
      }
      return true;
    case msg_UDPAddressInUse: return true;
    default: return false;
  }
}

void CUDPBroadcaster::DoDiscoveryPeriodical() {
  // The difference is unsigned, so it survives a wrap of the tick count; at exactly 60 ticks the
  // ping still runs.
  if (mIdling && mPinging && TickCount() - mPingTicks > kPingTimeoutTicks) {
    StopBroadcaster();
    HandleGiveUp();
  }
}

}  // namespace tessarine
