#pragma once
// A machine with zelvwan on one or more adapters run by the test card, for
// the router's tests and benchmarks:
//
//   testing::Rig rig;                       // Windows 2000, one adapter, 2 links on 1 controller
//   auto& capi = rig.AddProtocol(testing::TestProtocolSettings::Capi());
//   testing::OfferCall(rig.Adapter(), {...});
//   rig.world.RunUntilIdle();
#include <memory>
#include <string>
#include <vector>

#include "platform/ndis/NdisLoader.h"
#include "platform/world/World.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/TestCard.h"
#include "windows/zelvwan/testing/TestProtocol.h"

namespace zelvwan::testing {

struct RigOptions {
  emu::OsKind os = emu::OsKind::kWin2000;
  std::vector<AdapterSettings> adapters{AdapterSettings{}};
  std::string accessControlFile;  // written to the drivers folder as ZelvAccess.ctl when not empty
  bool boot = true;
};

class Rig {
 public:
  explicit Rig(RigOptions options = {});
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void Boot();
  emu::ndis::Miniport& Miniport(std::size_t index = 0);
  MiniportAdapter* Adapter(std::size_t index = 0);
  TestCardState& Card() { return CardState(machine); }
  TestProtocol& AddProtocol(TestProtocolSettings settings);
  // The driver's debug log since the last call.
  std::string Log();
  // Query and set as NDIS calls the miniport for itself (no binding), at
  // DISPATCH_LEVEL.
  NDIS_STATUS Query(NDIS_OID oid, std::vector<std::uint8_t>& buffer, ULONG* written = nullptr, ULONG* needed = nullptr,
                    std::size_t adapter = 0);
  NDIS_STATUS Set(NDIS_OID oid, std::vector<std::uint8_t>& buffer, ULONG* read = nullptr, ULONG* needed = nullptr,
                  std::size_t adapter = 0);
  // One hang-check period of NDIS: CheckForHang, and NMPReset when it says
  // so (the reset work item then runs at passive level when the world runs).
  void HangCheck(std::size_t adapter = 0);

  emu::World world;
  emu::Machine& machine;
  std::vector<AdapterKeys> keys;

 private:
  std::unique_ptr<emu::ContextScope> scope_;
};

}  // namespace zelvwan::testing
