// Two Windows 2000 workstations with Vintorra USB adapters of two lines
// each. A CAPI application on ws2 names its numbers, 4721 on the first
// controller and 4722 on the second, as bundle entries of ZelvCAPI and
// listens; one on ws1 opens a power-speed bundle (B2 131) to it: to 4721
// on one channel, to "4721&4722" on two, a channel of each of ws1's
// controllers to each of ws2's lines. On the two-channel bundle one channel
// is delayed against the other so that blocks arrive out of order; both
// sides send their blocks and check every block received byte for byte
// and in order. zelvwan sets up each of ZelvCAPI's channels as a
// two-channel XVIN bundle, so one channel takes both B channels of a line
// and two channels take four. A ZelvCAPI bundle has at most two channels:
// there is no case of four. The summary shows the throughput in virtual
// time for each channel count.
#include "lab/zelvlab/scenarios/CapiBundle.h"

ZELVLAB_NAMED_SCENARIO(bundle_ch4, "bundle-ch4",
                       "A CAPI application on each workstation opens a power-speed bundle through ZelvCAPI; "
                       "throughput for 1 and 2 channels (2 and 4 B channels)") {
  constexpr std::size_t kBlocks = 200;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::capi::BuildTwoLineCapiWorkstation(world, exchange, l1, "4712", "ws1", ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildTwoLineCapiWorkstation(world, exchange, l2, "4722", "ws2", ctx.Disks());
  if (!lab::capi::BootCapiWorkstations(ctx, ws1, ws2)) return;
  if (ctx.WantsLog()) {
    lab::capi::EnableCapiLog(ws1, 0x3);
    lab::capi::EnableCapiLog(ws2, 0x3);
  }
  // The lag stays below the time the clearing takes, so that nothing in
  // flight is cut off by it.
  constexpr emu::Ticks kLag = 5 * emu::kMillisecond;
  const std::vector<std::string> ws2Numbers{"4721", "4722"};
  // The calls of a transfer to each of ws2's numbers.
  auto callsTo = [](const lab::capi::BundleTransfer& r, const std::string& number) {
    std::size_t n = 0;
    for (const auto& c : r.calls) n += c.called == number;
    return n;
  };
  auto one = lab::capi::RunBundleTransfer(world, exchange, ws1, ws2, "4711", ws2Numbers, 1, kBlocks, kLag);
  ctx.Check(one.ok, "a bundle to one number runs on one channel: 200 blocks each way in order, byte for byte" +
                        (one.ok ? std::string() : ";" + one.error));
  ctx.Check(one.ok && callsTo(one, "4721") == 2, "the one channel takes both B channels of ws2's first line");
  auto two = lab::capi::RunBundleTransfer(world, exchange, ws1, ws2, "4711", ws2Numbers, 2, kBlocks, kLag);
  ctx.Check(two.ok, "a bundle to two numbers runs on two channels, one delayed against the other: 200 blocks each "
                    "way in order, byte for byte" + (two.ok ? std::string() : ";" + two.error));
  ctx.Check(two.ok && callsTo(two, "4721") == 2 && callsTo(two, "4722") == 2,
            "the two channels take four B channels, both of each of ws2's lines");
  if (one.ok && two.ok) {
    // zelvwan runs each ZelvCAPI channel as a two-channel XVIN bundle.
    const emu::Ticks oneB = static_cast<emu::Ticks>(kBlocks * 2048 * 8 / 64000.0 * emu::kSecond);
    ctx.Check(one.time * 10 < oneB * 7, "one bundle channel, two B channels under XVIN, carries the blocks in well "
                                        "under the time of one B channel");
    ctx.Check(two.time * 10 < one.time * 7, "two bundle channels, four B channels, carry the blocks in well under "
                                            "the time of one bundle channel");
    ctx.Check(two.time * 10 < oneB * 7 / 2, "two bundle channels carry the blocks in well under the time of two B "
                                            "channels");
    auto rate = [&](const lab::capi::BundleTransfer& r) {
      return static_cast<long>(kBlocks * 2 * 2048 * 8 / (static_cast<double>(r.time) / emu::kSecond) / 1000);
    };
    ctx.Out() << "  " << kBlocks << " blocks of 2048 bytes each way; virtual time and throughput (both ways):\n"
              << "    1 channel  (2 B channels, XVIN): " << one.time / emu::kMillisecond << " ms, " << rate(one)
              << " kbit/s\n"
              << "    2 channels (4 B channels, XVIN): " << two.time / emu::kMillisecond << " ms, " << rate(two)
              << " kbit/s\n"
              << "    4 channels: none, a ZelvCAPI bundle has at most two channels\n";
  }
  lab::capi::PrintTrace(ctx, "ws1", two.callerTrace);
  lab::capi::PrintTrace(ctx, "ws2", two.calledTrace);
  lab::capi::EndCapiWorkstations(ctx, ws1, ws2);
}
