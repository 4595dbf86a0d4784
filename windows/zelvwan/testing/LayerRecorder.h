#pragma once
// For the tests of an adapter layer on its own: a pump that records what
// the layer queued for the core (CAPI messages and card-ready events) in
// place of the core's, and CAPI messages as bytes.
#include <cstdint>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/world/Machine.h"

namespace zelvwan::testing {

using Bytes = std::vector<std::uint8_t>;

struct Upward {
  std::vector<Bytes> messages;  // DATA_B3_IND with its data
  int cardReady = 0;
  bool hold = false;  // the pump leaves the messages queued
};
// The machine's record (in the machine's context).
Upward& Up();
// A timer routine for the adapter's PumpTimer: takes IntrMsgQueue empty.
VOID RecordingPump(PVOID, PVOID adapter, PVOID, PVOID);

// {length, appl, command, sub, number, ident} and the rest.
Bytes CapiMessage(USHORT appl, UCHAR command, UCHAR sub, USHORT number, ULONG ident, const Bytes& rest = {});

}  // namespace zelvwan::testing
