// The WAN side of NDIS: a WAN miniport's send-complete and receive
// indications to its WAN client, and the client's sends to the miniport.
#include <deque>
#include <map>

#include "platform/ndis/NdisState.h"
#include "platform/ndis/NdisProtocol.h"
#include "platform/ndis/NdisWanClient.h"
#include "platform/nt/Ke.h"
#include "platform/world/World.h"

namespace emu::ndis {

namespace {

struct WaitingSend {
  NDIS_HANDLE linkHandle;
  PNDIS_WAN_PACKET packet;
};

// Kept per machine; a miniport's queue and flag come into being, empty and false, when first
// looked up.
struct WanSide {
  WanClient* client = nullptr;
  std::map<Miniport*, std::deque<WaitingSend>> waiting;
  std::map<Miniport*, bool> drainScheduled;
  WanSideControl control;
};

WanSide& Side() { return ThisMachine().Local<WanSide>(); }

// Compares the handle with known miniports without dereferencing it, so a stale or foreign one
// gives null.
Miniport* WanMiniport(NDIS_HANDLE handle) {
  for (auto& d : State().drivers)
    for (auto& m : d->miniports)
      if (m.get() == handle && m->initialized && d->IsWan()) return m.get();
  return nullptr;
}

NDIS_STATUS CallSendHandler(Miniport& m, NDIS_HANDLE linkHandle, PNDIS_WAN_PACKET packet) {
  // While this scope lives, InsideMiniport reports the miniport as busy, and sends made from
  // within the handler are queued.
  MiniportCallScope scope(&m);
  nt::IrqlScope irql(DISPATCH_LEVEL);
  return m.driver->characteristics.WanSendHandler(m.adapterContext, linkHandle, packet);
}

void ScheduleDrain(Miniport* m);

void Drain(Miniport* m) {
  WanSide& side = Side();
  // Cleared before the loop; otherwise the ScheduleDrain below would see a drain pending and the
  // queue would stall.
  side.drainScheduled[m] = false;
  auto& q = side.waiting[m];
  while (!q.empty()) {
    if (!m->initialized) {
      // A miniport that is no longer initialized gets no more calls; its waiting packets go back
      // as failures.
      WaitingSend s = q.front();
      q.pop_front();
      if (side.client) side.client->SendComplete(*m, s.packet, NDIS_STATUS_FAILURE);
      continue;
    }
    if (InsideMiniport(m)) {
      ScheduleDrain(m);
      return;
    }
    WaitingSend s = q.front();
    // Removed before the call, as the handler may cause new sends that are appended to this same
    // queue.
    q.pop_front();
    NDIS_STATUS status = CallSendHandler(*m, s.linkHandle, s.packet);
    // The sender was already told NDIS_STATUS_PENDING, so an immediate answer must reach it as a
    // completion.
    if (status != NDIS_STATUS_PENDING && side.client) side.client->SendComplete(*m, s.packet, status);
  }
}

void ScheduleDrain(Miniport* m) {
  WanSide& side = Side();
  World* w = World::Current();
  // One drain empties the whole queue, so a second is not scheduled.
  if (side.drainScheduled[m] || !w) return;
  side.drainScheduled[m] = true;
  Machine* machine = &ThisMachine();
  w->Schedule(0, [machine, m] {
    // The event runs later, when another machine may be current, and Side() depends on the current
    // one.
    ContextScope scope(machine);
    Drain(m);
  });
}

}  // namespace

void SetWanClient(Machine& machine, WanClient* client) {
  ContextScope scope(&machine);
  Side().client = client;
}

WanSideControl& WanSideControlOf(Machine& machine) {
  ContextScope scope(&machine);
  return Side().control;
}

NDIS_STATUS WanSendToMiniport(Miniport& miniport, NDIS_HANDLE linkHandle, PNDIS_WAN_PACKET packet) {
  if (!miniport.initialized || !miniport.driver->IsWan()) return NDIS_STATUS_FAILURE;
  WanSide& side = Side();
  auto& q = side.waiting[&miniport];
  // A non-empty queue forces waiting even when the miniport is idle, which keeps packets in order.
  if (q.empty() && !InsideMiniport(&miniport)) return CallSendHandler(miniport, linkHandle, packet);
  q.push_back({linkHandle, packet});
  ++side.control.sendsQueued;
  ScheduleDrain(&miniport);
  return NDIS_STATUS_PENDING;
}

}  // namespace emu::ndis

using namespace emu::ndis;

VOID NdisMWanSendComplete(NDIS_HANDLE miniportAdapterHandle, PNDIS_WAN_PACKET packet, NDIS_STATUS status) {
  WanSide& side = Side();
  Miniport* m = WanMiniport(miniportAdapterHandle);
  if (!m || !side.client) {
    ++side.control.strayCompletions;
    return;
  }
  side.client->SendComplete(*m, packet, status);
}

VOID NdisMWanIndicateReceive(PNDIS_STATUS status, NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE ndisLinkContext,
                             PUCHAR packet, ULONG packetSize) {
  WanSide& side = Side();
  Miniport* m = WanMiniport(miniportAdapterHandle);
  // An empty frame may have a null pointer; a null pointer with a size may not.
  if (!m || !side.client || (!packet && packetSize)) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  // The client runs at DISPATCH_LEVEL until the scope ends.
  emu::nt::IrqlScope irql(DISPATCH_LEVEL);
  *status = side.client->Receive(*m, ndisLinkContext, packet, packetSize);
}

VOID NdisMWanIndicateReceiveComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE ndisLinkContext) {
  WanSide& side = Side();
  Miniport* m = WanMiniport(miniportAdapterHandle);
  if (!m || !side.client) return;
  emu::nt::IrqlScope irql(DISPATCH_LEVEL);
  side.client->ReceiveComplete(*m, ndisLinkContext);
}
