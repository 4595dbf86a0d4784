// Two Windows 2000 workstations with Vintorra USB adapters, ws1's with two
// lines. A CAPI application on ws2 names its number as a bundle entry of
// ZelvCAPI and listens; one on ws1 opens a power-speed bundle (B2 131) to
// it: with one called number on one channel, with "4721&4721" on a channel
// of each of ws1's controllers. On the bundle one channel is delayed
// against the other so that blocks arrive out of order; both sides send
// their blocks and check every block received byte for byte and in order.
// zelvwan sets up each of ZelvCAPI's channels as a two-channel XVIN bundle.
// The summary shows the throughput in virtual time for each channel count.
#include "lab/zelvlab/scenarios/CapiBundle.h"

ZELVLAB_NAMED_SCENARIO(bundle_ch4, "bundle-ch4",
                       "A CAPI application on each workstation opens a power-speed bundle through ZelvCAPI; "
                       "throughput for 1 and 2 channels") {
  constexpr std::size_t kBlocks = 200;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::capi::BuildTwoLineCapiWorkstation(world, exchange, l1, "4712", "ws1", ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  if (!lab::capi::BootCapiWorkstations(ctx, ws1, ws2)) return;
  if (ctx.WantsLog()) {
    lab::capi::EnableCapiLog(ws1, 0x3);
    lab::capi::EnableCapiLog(ws2, 0x3);
  }
  // The lag stays below the time the clearing takes, so that nothing in
  // flight is cut off by it.
  constexpr emu::Ticks kLag = 5 * emu::kMillisecond;
  auto one = lab::capi::RunBundleTransfer(world, exchange, ws1, ws2, "4711", "4721", 1, kBlocks, kLag);
  ctx.Check(one.ok, "a bundle to one number runs on one channel: 200 blocks each way in order, byte for byte" +
                        (one.ok ? std::string() : ";" + one.error));
  auto two = lab::capi::RunBundleTransfer(world, exchange, ws1, ws2, "4711", "4721", 2, kBlocks, kLag);
  ctx.Check(two.ok, "a bundle to two numbers runs on two channels, one delayed against the other: 200 blocks each "
                    "way in order, byte for byte" + (two.ok ? std::string() : ";" + two.error));
  if (one.ok && two.ok) {
    // zelvwan runs each ZelvCAPI channel as a two-channel XVIN bundle; ws2's
    // one line has two B channels, which the one-channel case fills already.
    const emu::Ticks oneB = static_cast<emu::Ticks>(kBlocks * 2048 * 8 / 64000.0 * emu::kSecond);
    ctx.Check(one.time * 10 < oneB * 7, "one bundle channel, two B channels under XVIN, carries the blocks in well "
                                        "under the time of one B channel");
    auto rate = [&](const lab::capi::BundleTransfer& r) {
      return static_cast<long>(kBlocks * 2 * 2048 * 8 / (static_cast<double>(r.time) / emu::kSecond) / 1000);
    };
    ctx.Out() << "  " << kBlocks << " blocks of 2048 bytes each way; virtual time and throughput (both ways):\n"
              << "    1 channel  (2 B channels, XVIN): " << one.time / emu::kMillisecond << " ms, " << rate(one)
              << " kbit/s\n"
              << "    2 channels (4 B channels, XVIN): " << two.time / emu::kMillisecond << " ms, " << rate(two)
              << " kbit/s\n";
  }
  lab::capi::PrintTrace(ctx, "ws1", two.callerTrace);
  lab::capi::PrintTrace(ctx, "ws2", two.calledTrace);
  lab::capi::EndCapiWorkstations(ctx, ws1, ws2);
}
