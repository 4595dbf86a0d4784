#pragma once
// The main window's part that looks for network routers: it sends the
// management ping, as a broadcast or to one address, and collects the
// addresses of the routers that answer within 60 ticks.
//
// The receiving side hands every datagram over as 'UDPD' with a
// TUDPRemoteData; 'Died' says it has ended. The Open Transport endpoint on
// the world's network is not built yet: a ping goes out to nobody and only
// ends by its time-out.
#include <vector>

#include "mac/tessarine/router/UDPDiscovery.h"
#include "platform/powerplant/PP_Types.h"

namespace tessarine {

constexpr MessageT msg_UDPData = FourCC("UDPD");
constexpr MessageT msg_UDPAddressInUse = FourCC("AIUE");
constexpr MessageT msg_UDPThreadDied = FourCC("Died");
constexpr UInt32 kPingTimeoutTicks = 60;

class CUDPBroadcaster {
 public:
  virtual ~CUDPBroadcaster() = default;
  // Pings the broadcast address of the default interface.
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
  bool NewRouterFound(UInt32 address) const;
  // The broadcast address of the default interface, or an error.
  static OSStatus GetBroadcastAddress(UInt32* address);

 protected:
  virtual void HandleGiveUp() {}
  virtual void HandleNewRouter(UInt32 address, const QM_MNG_Packet* packet) {}
  void HandleUDPReply(UInt32 address, const QM_MNG_Packet& packet);

 private:
  std::vector<UInt32> mRouters;
  UInt32 mBroadcastAddress = 0xFFFFFFFF;
  bool mPinging = false;
  bool mBroadcastPing = false;
  bool mIdling = false;
  UInt32 mPingTicks = 0;
};

}  // namespace tessarine
