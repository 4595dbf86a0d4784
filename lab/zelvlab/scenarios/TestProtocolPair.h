#pragma once
// Two workstations on one exchange, booted, their adapters ready and the
// test protocol driver bound on each: the start of the card scenarios.
#include <string>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/world/World.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/TestProtocol.h"

namespace lab {

struct TestProtocolPair {
  zelvwan::MiniportAdapter* a1 = nullptr;
  zelvwan::MiniportAdapter* a2 = nullptr;
  zelvwan::testing::TestProtocol* p1 = nullptr;
  zelvwan::testing::TestProtocol* p2 = nullptr;
};

// False, with a failed check, when a card is not ready within the time or
// the test protocol driver does not bind on both.
inline bool BootTestProtocolPair(ScenarioContext& ctx, emu::World& world, emu::Machine& ws1, emu::Machine& ws2,
                                 emu::Ticks timeout, const std::string& cardsReady, TestProtocolPair& pair) {
  std::string error;
  lab::windows::BootWindowsMachine(ws1, &error);
  lab::windows::BootWindowsMachine(ws2, &error);
  pair.a1 = lab::windows::FirstZelvwanAdapter(ws1);
  pair.a2 = lab::windows::FirstZelvwanAdapter(ws2);
  zelvwan::MiniportAdapter* a1 = pair.a1;
  zelvwan::MiniportAdapter* a2 = pair.a2;
  if (!ctx.Check(a1 && a2 && world.RunUntil([&] { return a1->CardReady && a2->CardReady; }, timeout), cardsReady))
    return false;
  pair.p1 = &zelvwan::testing::TestProtocol::Register(ws1, zelvwan::testing::TestProtocolSettings::Capi());
  pair.p2 = &zelvwan::testing::TestProtocol::Register(ws2, zelvwan::testing::TestProtocolSettings::Capi());
  return ctx.Check(pair.p1->bindings.size() == 1 && pair.p2->bindings.size() == 1,
                   "the test protocol driver binds on both");
}

}  // namespace lab
