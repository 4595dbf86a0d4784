#pragma once
// A card layer for tests, reached through the ZaiFunctionTable like a real
// one: it records every call, answers the profile, and lets the test hand
// messages and the card-ready message up the way a layer does.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/world/Machine.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan::testing {

struct TestLayerState {
  std::vector<std::string> calls;  // "init 3 7 1 2" (slot family type controllers), "halt", "write", ...
  NDIS_STATUS initResult = NDIS_STATUS_SUCCESS;  // what the entry returns (it undoes its claims first)
  bool cardReadyAtInit = false;                  // queue the card-ready message from the entry
  std::vector<MiniportAdapter*> adapters;        // adapters the layer runs, in start order
  std::vector<std::vector<std::uint8_t>> written;  // buffers of ZAI_WriteMsg, from the kind word on
  std::uint32_t cardTrace = 0;                   // "CardTrace" read from the vendor key at entry
  std::size_t dropped = 0;                       // messages dropped for want of a buffer
};
TestLayerState& LayerState(emu::Machine& machine);

// The entry point; the layer's private state is a pool block.
NDIS_STATUS TestZaiInit(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE wrapperConfigurationContext,
                        MiniportAdapter* adapter, NDIS_HANDLE configHandle, NDIS_HANDLE vendorConfigHandle,
                        USHORT slotNumber, USHORT cardFamily, USHORT cardType, PUCHAR scratch,
                        USHORT controllerCount);

// Puts the test layer into the machine's ZaiInitFunction table for a family.
void InstallTestLayer(emu::Machine& machine, USHORT cardFamily = 7);

// The up path as a layer uses it: false when the message was dropped (no
// free buffer: the shortage line is logged; too long: "message too long").
bool LayerIndicate(MiniportAdapter* adapter, const std::vector<std::uint8_t>& message);
bool LayerCardReady(MiniportAdapter* adapter);

}  // namespace zelvwan::testing
