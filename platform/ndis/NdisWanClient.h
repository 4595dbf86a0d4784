#pragma once
// How NDIS connects a WAN miniport with its one WAN client, NDISWAN: the
// miniport's send-complete and receive indications reach the client, and
// the client's sends reach the miniport's send handler serialised with the
// miniport's other handlers and timers.
#include "platform/ndis/NdisWan.h"

namespace emu {
class Machine;
}

namespace emu::ndis {

struct Miniport;

class WanClient {
 public:
  virtual ~WanClient() = default;
  virtual void SendComplete(Miniport& miniport, PNDIS_WAN_PACKET packet, NDIS_STATUS status) = 0;
  // NDIS_STATUS_SUCCESS when the frame was taken (copied).
  virtual NDIS_STATUS Receive(Miniport& miniport, NDIS_HANDLE linkContext, const UCHAR* frame, ULONG size) = 0;
  virtual void ReceiveComplete(Miniport& miniport, NDIS_HANDLE linkContext) = 0;
};

// The machine's WAN client (null: none; the miniport's WAN calls then go
// nowhere and receive indications fail).
void SetWanClient(Machine& machine, WanClient* client);

// Hands a packet to the WAN miniport's send handler. While NDIS is inside
// one of the miniport's handlers (or earlier sends wait) the packet waits
// and the result is NDIS_STATUS_PENDING; the handler's own answer for it
// then comes through SendComplete (also when the handler took it at once).
NDIS_STATUS WanSendToMiniport(Miniport& miniport, NDIS_HANDLE linkHandle, PNDIS_WAN_PACKET packet);

// Counts of the WAN side, for tests.
struct WanSideControl {
  std::size_t sendsQueued = 0;        // sends that had to wait for the miniport
  std::size_t strayCompletions = 0;   // send completions without a WAN client
};
WanSideControl& WanSideControlOf(Machine& machine);

}  // namespace emu::ndis
