#pragma once
// The main window's part that looks for network routers: the discovery ping
// and the replies. The discovery itself is not built yet: nothing is sent
// and nothing is heard.
#include "platform/powerplant/PP_Types.h"

namespace tessarine {

class CUDPBroadcaster {
 public:
  virtual ~CUDPBroadcaster() = default;
  // Sends the discovery ping.
  void SendPing() {}
  // The discovery's periodical work while the search is on.
  void DoDiscoveryPeriodical() {}
  // A message for the discovery part; false when it is not one of its own.
  bool ListenToDiscoveryMessage(MessageT message, void* param) { return false; }

 protected:
  virtual void HandleGiveUp() {}
  virtual void HandleNewRouter() {}
};

}  // namespace tessarine
