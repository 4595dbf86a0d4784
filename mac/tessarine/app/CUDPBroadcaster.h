#pragma once
// The main window's part that looks for network routers: it sends the
// management ping on UDP port 64768, as a broadcast or to one address, and
// collects the addresses of the routers that answer within 60 ticks. A
// cooperative thread receives the answers on the endpoint and hands each
// one over as 'UDPD'; 'Died' says it has ended, and the endpoint goes.
//
// Any host can send a datagram that looks like an answer, so an answer
// counts only when it comes from the management port of a host of the local
// subnet and, after a ping to one address, from that address.
#include <memory>
#include <vector>

#include "mac/tessarine/router/UDPDiscovery.h"
#include "mac/tessarine/router/UDPEndpoint.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/PP_Types.h"

namespace tessarine {

constexpr UInt32 kPingTimeoutTicks = 60;

class CUDPBroadcaster {
 public:
  CUDPBroadcaster();
  virtual ~CUDPBroadcaster();
  CUDPBroadcaster(const CUDPBroadcaster&) = delete;
  CUDPBroadcaster& operator=(const CUDPBroadcaster&) = delete;

  // Pings the broadcast address of the default interface; nothing when the
  // interface cannot be asked.
  void SendPing();
  // Pings one address (or the broadcast address); the list starts empty.
  void SendPing(UInt32 address);
  // The discovery's periodical work while the search is on: a ping whose
  // time is up ends.
  void DoDiscoveryPeriodical();
  // A message for the discovery part; false when it is not one of its own.
  bool ListenToDiscoveryMessage(MessageT message, void* param);
  void StopBroadcaster();

  const std::vector<UInt32>& GetRouters() const { return mRouters; }  // ascending
  bool IsPinging() const { return mPinging; }
  bool IsReceiving() const { return mThread != nullptr; }
  bool NewRouterFound(UInt32 address) const;
  // The broadcast address of the default interface, or an error.
  static OSStatus GetBroadcastAddress(UInt32* address);

 protected:
  virtual void HandleGiveUp() {}
  virtual void HandleNewRouter(UInt32 address, const QM_MNG_Packet* packet) {}
  void HandleUDPReply(UInt32 address, const QM_MNG_Packet& packet);

 private:
  // The thread's reports reach the broadcaster through this listener.
  class TReceiver : public LListener {
   public:
    explicit TReceiver(CUDPBroadcaster& owner) : mOwner(owner) {}
    void ListenToMessage(MessageT message, void* param) override { mOwner.ListenToDiscoveryMessage(message, param); }

   private:
    CUDPBroadcaster& mOwner;
  };
  void WaitReply();
  void Broadcast(UInt32 address, UInt16 port);
  bool FromPingedRouter(const TUDPRemoteData& data) const;

  TReceiver mReceiver{*this};
  std::shared_ptr<COpenTptUDPEndpoint> mEndpoint;
  std::shared_ptr<CUDPClientThread> mThread;  // forgotten at 'Died'
  std::vector<UInt32> mRouters;
  UInt32 mBroadcastAddress = 0xFFFFFFFF;
  UInt32 mPingAddress = 0;
  UInt32 mLocalAddress = 0;
  UInt32 mNetmask = 0;
  bool mPinging = false;
  bool mBroadcastPing = false;
  bool mIdling = false;
  UInt32 mPingTicks = 0;
};

}  // namespace tessarine
