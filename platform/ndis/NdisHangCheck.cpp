/*
 * Runs a timer for each watched miniport on the world's clock: a firing calls the hang handler,
 * resets the adapter if it reports a hang, and schedules the next firing. The timer, the reset
 * path and the completion call share one record per miniport, whose pending flag holds back checks
 * and further resets. Watching must be enabled before an adapter starts, since starting a watch
 * does nothing otherwise.
 */
#include "platform/ndis/NdisHangCheck.h"

#include <map>

#include "platform/nt/Ke.h"
#include "platform/world/World.h"

namespace emu::ndis {

namespace {

struct Watch {
  HangCheckRecord record;
  // Zero means that no event is scheduled.
  World::EventId event = 0;
};

struct Watches {
  bool enabled = false;
  std::map<const Miniport*, Watch> byMiniport;
};

Watches& WatchesOf() { return ThisMachine().Local<Watches>(); }

void CallReset(Miniport& m, Watch& w) {
  W_RESET_HANDLER reset = m.driver->characteristics.ResetHandler;
  // Without a handler the record stays as it was, so ResetMiniport returns the previous status.
  if (!reset) return;
  BOOLEAN addressing = FALSE;
  ++w.record.resets;
  NDIS_STATUS s;
  {
    nt::IrqlScope irql(DISPATCH_LEVEL);
    s = reset(&addressing, m.adapterContext);
  }
  w.record.lastResetStatus = s;
  // Any answer other than pending ends the reset at once.
  w.record.resetInProgress = s == NDIS_STATUS_PENDING;
}

void Arm(Miniport& m) {
  auto& w = WatchesOf().byMiniport[&m];
  // A miniport that gave no period is checked every 2 seconds.
  UINT seconds = m.checkForHangSeconds ? m.checkForHangSeconds : 2;
  Miniport* mp = &m;
  // The callback captures the miniport and looks its watch up again, because the map entry may
  // have been erased since scheduling.
  w.event = World::Current()->Schedule(static_cast<Ticks>(seconds) * kSecond, [mp] {
    auto& watches = WatchesOf().byMiniport;
    auto it = watches.find(mp);
    if (it == watches.end() || !mp->initialized) return;
    Watch& watch = it->second;
    // This event has already fired, so a StopHangCheck made from a handler must not try to cancel
    // it.
    watch.event = 0;
    W_CHECK_FOR_HANG_HANDLER check = mp->driver->characteristics.CheckForHangHandler;
    // A pending reset skips the check but not the re-arming below, so checks resume at the first
    // firing after completion.
    if (check && !watch.record.resetInProgress) {
      ++watch.record.checks;
      BOOLEAN hung;
      {
        nt::IrqlScope irql(DISPATCH_LEVEL);
        hung = check(mp->adapterContext);
      }
      if (hung) {
        ++watch.record.hangs;
        CallReset(*mp, watch);
      }
    }
    // The handlers may have halted the adapter.
    if (mp->initialized && WatchesOf().byMiniport.count(mp)) Arm(*mp);
  });
}

}  // namespace

void EnableHangCheck(Machine& machine, bool on) { machine.Local<Watches>().enabled = on; }

void StartHangCheck(Miniport& miniport) {
  if (!World::Current() || !WatchesOf().enabled) return;
  // Cancels the timer of an earlier watch, which would otherwise run beside the new one.
  StopHangCheck(miniport);
  WatchesOf().byMiniport[&miniport] = Watch{};
  Arm(miniport);
}

void StopHangCheck(Miniport& miniport) {
  auto& watches = WatchesOf().byMiniport;
  auto it = watches.find(&miniport);
  if (it == watches.end()) return;
  if (it->second.event)
    if (World* w = World::Current()) w->Cancel(it->second.event);
  watches.erase(it);
}

NDIS_STATUS ResetMiniport(Miniport& miniport) {
  if (!miniport.initialized) return NDIS_STATUS_FAILURE;
  // Creates a record when the adapter has none, so a requested reset also works on an unwatched
  // adapter; no timer is started.
  auto& w = WatchesOf().byMiniport[&miniport];
  if (w.record.resetInProgress) return NDIS_STATUS_RESET_IN_PROGRESS;
  CallReset(miniport, w);
  return w.record.lastResetStatus;
}

HangCheckRecord HangCheckOf(Miniport& miniport) {
  auto& watches = WatchesOf().byMiniport;
  auto it = watches.find(&miniport);
  return it == watches.end() ? HangCheckRecord{} : it->second.record;
}

}  // namespace emu::ndis

VOID NdisMResetComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, BOOLEAN) {
  auto* m = emu::ndis::MiniportFromHandle(miniportAdapterHandle);
  if (!m) return;
  auto& watches = emu::ndis::WatchesOf().byMiniport;
  auto it = watches.find(m);
  if (it == watches.end()) return;
  it->second.record.resetInProgress = false;
  it->second.record.lastResetStatus = status;
}
