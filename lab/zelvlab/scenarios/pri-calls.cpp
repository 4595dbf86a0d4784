// Two Windows 2000 workstations with Brisotta primary-rate cards, each on
// a primary-rate line of 30 B channels: the first places 30 calls at once
// to extensions of the second, which takes them all; blocks go out on
// every call and come back echoed, then every call is cleared.
#include "lab/profiles/windows/CapiCall.h"
#include "lab/profiles/windows/PciCards.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "lab/zelvlab/scenarios/TestProtocolPair.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/TestProtocol.h"

// Takes thirty calls through connect, data and clearing in step: each stage is started for all
// calls at once, and the next begins after a wait that ends when every call has reached the state
// or time runs out. The calls of each side share one binding, so messages have to be sorted to the
// right call, and any that fit none are counted as unrouted. Channel use is read while the calls
// are still up. Card counters come from ws2, the side that takes the calls.
ZELVLAB_NAMED_SCENARIO(pri_calls, "pri-calls", "A Brisotta primary-rate card takes 30 calls at once with data on each") {
  namespace sp = sim::pcicards;
  constexpr int kCalls = 30;
  constexpr int kBlocks = 3;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto l1 = lab::windows::AddPrimaryRateLine(exchange, "ws1-pri", "5000");
  auto l2 = lab::windows::AddPrimaryRateLine(exchange, "ws2-pri", "6000");
  sp::FifoCardConfig config;
  config.family = sp::FifoFamily::kBrisotta;
  sp::FifoCard* card2 = nullptr;
  emu::Machine& ws1 = lab::windows::BuildFifoWorkstation(world, exchange, l1, "ws1", ctx.Disks(), config);
  emu::Machine& ws2 =
      lab::windows::BuildFifoWorkstation(world, exchange, l2, "ws2", ctx.Disks(), config, emu::OsKind::kWin2000, &card2);
  auto shutdown = [&] {
    ctx.PrintLogs(ws2);
    ws1.Shutdown();
    ws2.Shutdown();
  };
  lab::TestProtocolPair pair;
  if (!lab::BootTestProtocolPair(ctx, world, ws1, ws2, 10 * emu::kSecond, "both Brisotta cards start", pair)) return shutdown();
  auto& p1 = *pair.p1;
  auto& p2 = *pair.p2;
  lab::windows::CapiCalls callers(p1, *p1.bindings[0], kCalls);
  lab::windows::CapiCalls callees(p2, *p2.bindings[0], kCalls);
  // Has to be set before the first dial, since the callers' counts below rest on blocks sent back
  // by this side.
  for (auto& c : callees.calls) c->echo = true;
  {
    emu::ContextScope scope(&ws1);
    // The extension is padded to two digits so that all numbers have the same length: call 7 dials
    // 600007 and call 12 dials 600012.
    for (int i = 0; i < kCalls; ++i) callers.calls[i]->Dial("6000" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  }
  // Stops at the first call that fails the predicate; an empty set would count as true.
  auto all = [&](lab::windows::CapiCalls& set, auto pred) {
    for (auto& c : set.calls)
      if (!pred(*c)) return false;
    return true;
  };
  bool up = world.RunUntil([&] { return all(callers, [](auto& c) { return c.b3Up; }) &&
                                        all(callees, [](auto& c) { return c.b3Up; }); },
                           60 * emu::kSecond);
  ctx.Check(up, "30 calls from ws1 to ws2 are up with their B3 connections");
  ctx.Check(exchange.Calls().size() == kCalls, "the exchange carries 30 calls at once between the two lines");
  // Thirty calls on a line of 30 B channels must leave none free.
  ctx.Check(exchange.FreeChannels(l2) == 0, "every B channel of ws2's line is in use");
  std::vector<std::uint8_t> block(800);
  // The cast keeps the low byte, so index 20 gives 260 and is stored as 4; the pattern repeats
  // after 256 bytes.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13);
  {
    emu::ContextScope scope(&ws1);
    for (auto& c : callers.calls)
      for (int b = 0; b < kBlocks; ++b) c->Send(block);
  }
  bool echoed = world.RunUntil([&] { return all(callers, [](auto& c) { return c.blocksReceived >= kBlocks; }); },
                               60 * emu::kSecond);
  std::uint64_t bytes = 0;
  for (auto& c : callers.calls) bytes += c->bytesReceived;
  // The wait accepts three or more blocks per call, but the sum must be exact: 30 calls of 3
  // blocks of 800 bytes make 72,000, so an extra block fails too.
  ctx.Check(echoed && bytes == std::uint64_t{kCalls} * kBlocks * block.size(),
            "every block comes back on every call");
  ctx.Check(callers.unrouted == 0 && callees.unrouted == 0, "every message belongs to one of the calls");

  ctx.Check(card2->ProtocolErrors() == 0 && card2->Overruns() == 0, "the card saw no malformed or overwritten frame");
  ctx.Out() << "  " << kCalls << " calls, " << bytes << " bytes echoed, " << card2->FramesFromHost()
            << " frames from ws2's host, " << card2->FramesToHost() << " to it, at " << world.Now() / emu::kMillisecond
            << " ms\n";
  {
    emu::ContextScope scope(&ws1);
    // Only the calling side hangs up; the callees have to learn of the end through the exchange.
    for (auto& c : callers.calls) c->HangUp();
  }
  bool down = world.RunUntil([&] { return all(callers, [](auto& c) { return c.ended; }) &&
                                          all(callees, [](auto& c) { return c.ended; }); },
                             30 * emu::kSecond);
  ctx.Check(down && exchange.Calls().empty(), "every call is cleared on both sides");
  shutdown();
}
