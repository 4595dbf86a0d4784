// Four-channel bundling ("power speed"): the per-application part and the
// hooks into the message paths. Bundles are not set up yet: the hooks let
// every message pass, and CONNECT_REQs asking for the bundling B2
// protocols reach the controller like any other.
#include <cstring>

#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

void Ch4InitApp(AppSlot* slot) {
  Ch4Appl& a = slot->Ch4;
  KeInitializeSpinLock(&a.Lock);
  InitializeListHead(&a.Bundles);
  a.MessageCounter = kCh4FirstMessageNumber;
  a.CombinedMode = 0;
  std::memset(a.Entries, 0, sizeof a.Entries);
}

void Ch4ReleaseCapiApplication(AppSlot* slot) {
  LogLine(DBG_INFO, "Ch4ReleaseCapiApplication: pCh4Appl $%08X",
          static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(&slot->Ch4)));
}

bool Ch4WriteHook(AppSlot*, UCHAR*, ULONG) { return false; }
bool Ch4ReceiveHook(AppSlot*, UCHAR*, ULONG) { return false; }

}  // namespace zelvcapi
