#pragma once
// NDIS's watch over an initialised miniport: every CheckForHang period it
// calls the miniport's CheckForHangHandler at DISPATCH_LEVEL, and when that
// reports a hang it calls the ResetHandler. A reset the miniport answers
// with NDIS_STATUS_PENDING lasts until NdisMResetComplete; no hang check
// runs meanwhile.
#include <cstdint>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisLoader.h"

VOID NdisMResetComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, BOOLEAN addressingReset);

namespace emu::ndis {

struct HangCheckRecord {
  std::uint64_t checks = 0;      // CheckForHangHandler calls
  std::uint64_t hangs = 0;       // of them reported a hang
  std::uint64_t resets = 0;      // ResetHandler calls
  NDIS_STATUS lastResetStatus = NDIS_STATUS_SUCCESS;
  bool resetInProgress = false;  // a reset answered pending, not yet completed
};

// Adapters initialised from now on are watched (or not).
void EnableHangCheck(Machine& machine, bool on = true);

// Called by the loader when an adapter has been initialised or is halted.
void StartHangCheck(Miniport& miniport);
void StopHangCheck(Miniport& miniport);
// A reset as a protocol's NdisReset asks for it (the ResetHandler runs now);
// NDIS_STATUS_RESET_IN_PROGRESS while one is pending.
NDIS_STATUS ResetMiniport(Miniport& miniport);
// The record of an adapter (zeros for one never watched).
HangCheckRecord HangCheckOf(Miniport& miniport);

}  // namespace emu::ndis
