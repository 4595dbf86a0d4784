#pragma once
// A Windows machine for zelvwan's tests: a temporary disk, zelvwan
// installed with its NDIS loader, and readers for its logs.
//
//   emu::World world;
//   emu::Machine& m = testing::AddZelvwanMachine(world, emu::OsKind::kWin2000, "pc");
//   testing::WriteAdapterRegistry(m, 0, {});   // one USB adapter (family 7)
//   testing::InstallTestLayer(m, 7);           // the test layer for family 7
//   m.Boot();                                  // DriverEntry, NMPInitialize per adapter
//   auto* adapter = testing::LayerState(m).adapters[0];
#include <filesystem>
#include <string>

#include "platform/world/World.h"

namespace zelvwan::testing {

std::filesystem::path TestDisk(const std::string& name);  // fresh, under the system temp folder
emu::Machine& AddZelvwanMachine(emu::World& world, emu::OsKind os, const std::string& name);
// The complete lines of the driver's ring (the ring is emptied).
std::string ReadDebugLog(emu::Machine& machine);

}  // namespace zelvwan::testing
