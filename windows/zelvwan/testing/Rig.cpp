/*
 * Sets up an emulated machine with the router on test cards and drives its miniport entry points
 * the way NDIS would. The constructor puts the cards, registry settings and access file in place,
 * enters the machine's context and then boots, so all of it is there when the driver starts.
 * Query, Set and HangCheck reach an adapter through the loaded driver and need a booted machine;
 * with the boot option off, call Boot first.
 */
#include "windows/zelvwan/testing/Rig.h"

#include <fstream>

#include "platform/nt/Ke.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/Module.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace zelvwan::testing {

Rig::Rig(RigOptions options) : machine(AddZelvwanMachine(world, options.os, "rig")) {
  for (unsigned i = 0; i < options.adapters.size(); ++i) {
    InstallTestCard(machine, static_cast<USHORT>(options.adapters[i].cardFamily));
    keys.push_back(WriteAdapterRegistry(machine, i, options.adapters[i]));
  }
  if (!options.accessControlFile.empty()) {
    std::filesystem::create_directories(machine.DriversDir());
    std::ofstream(machine.DriversDir() / "ZelvAccess.ctl", std::ios::binary) << options.accessControlFile;
  }
  // The context stays entered for the rig's whole life. scope_ is the last member, so it is
  // destroyed first, while machine and world still exist.
  scope_ = std::make_unique<emu::ContextScope>(&machine);
  if (options.boot) Boot();
}

Rig::~Rig() = default;

void Rig::Boot() {
  machine.Boot();
  world.RunUntilIdle();
}

emu::ndis::Miniport& Rig::Miniport(std::size_t index) {
  return *emu::ndis::FindMiniportDriver(machine, kServiceName)->miniports.at(index);
}

MiniportAdapter* Rig::Adapter(std::size_t index) {
  return static_cast<MiniportAdapter*>(Miniport(index).adapterContext);
}

TestProtocol& Rig::AddProtocol(TestProtocolSettings settings) {
  TestProtocol& p = TestProtocol::Register(machine, std::move(settings));
  world.RunUntilIdle();
  return p;
}

std::string Rig::Log() { return ReadDebugLog(machine); }

NDIS_STATUS Rig::Query(NDIS_OID oid, std::vector<std::uint8_t>& buffer, ULONG* written, ULONG* needed,
                       std::size_t adapter) {
  // Zero unless the handler writes them, so a caller doesn't read stale counts after a failure.
  ULONG w = 0, n = 0;
  NDIS_STATUS s;
  {
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    s = QueryInformation(Adapter(adapter), oid, buffer.data(), static_cast<ULONG>(buffer.size()), &w, &n);
  }
  if (written) *written = w;
  if (needed) *needed = n;
  return s;
}

NDIS_STATUS Rig::Set(NDIS_OID oid, std::vector<std::uint8_t>& buffer, ULONG* read, ULONG* needed,
                     std::size_t adapter) {
  ULONG r = 0, n = 0;
  NDIS_STATUS s;
  {
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    s = SetInformation(Adapter(adapter), oid, buffer.data(), static_cast<ULONG>(buffer.size()), &r, &n);
  }
  if (read) *read = r;
  if (needed) *needed = n;
  return s;
}

void Rig::HangCheck(std::size_t adapter) {
  MiniportAdapter* a = Adapter(adapter);
  BOOLEAN reset;
  {
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    reset = CheckForHang(a);
  }
  // NMPReset gets its own DISPATCH_LEVEL scope, as the first one has ended; what it reports about
  // addressing is dropped.
  if (reset) {
    BOOLEAN addressing;
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    NMPReset(&addressing, a);
  }
}

}  // namespace zelvwan::testing
