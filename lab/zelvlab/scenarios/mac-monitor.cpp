// A Windows 2000 workstation calls a Mac over ISDN; the Mac's driver
// answers and echoes every block. On the Mac Tessarine shows the ISDN
// monitor: its line graph follows the call's traffic, a channel's
// bandwidth as its scale; after the call the curve falls back. With
// --screens the window (and the graph alone) are saved as pictures.
#include "lab/zelvlab/scenarios/MacCall.h"
#include "mac/tessarine/monitor/CMonitorPanel.h"

// One sampler is read three times, before, during and after a single call, so the order of the
// RunFor calls and StartCall decides what each reading means. Time passes only while the emulated
// world runs. A failed check ends the scenario only where the lines after it would use a missing
// window or panel.
ZELVLAB_NAMED_SCENARIO(mac_monitor, "mac-monitor",
                       "Mac and Windows in an ISDN call: Tessarine's monitor graph follows the traffic") {
  constexpr std::size_t kBlocks = 120;
  lab::mac::MacCall call(ctx);
  lab::mac::TessarineDesktop& mac = call.Desktop();
  if (!call.BootWorkstation()) return;
  mac.StartTessarine();
  if (!ctx.Check(mac.MainWindow() != nullptr, "Tessarine opens its window")) return;
  // The click has to come before GetShownPanel, because the cast yields null when a panel of
  // another class is shown.
  mac.Thread().Click(mac.Pane(3000));
  auto* monitor = dynamic_cast<tessarine::CISDNMonitorPanel*>(mac.MainWindow()->GetShownPanel());
  if (!ctx.Check(monitor != nullptr, "the ISDN monitor panel is shown")) return;
  mac.World().RunFor(5 * emu::kSecond);
  UInt32 tx = 0, rx = 0;
  monitor->Sampler().GetThruput(tessarine::kRateWindow, &tx, &rx);
  ctx.Check(tx == 0 && rx == 0, "before the call the monitor shows no traffic");

  call.StartCall(kBlocks);
  mac.World().RunFor(15 * emu::kSecond);
  monitor->Sampler().GetThruput(tessarine::kRateWindow, &tx, &rx);
  ctx.Out() << "  during the call: " << rx << " bytes/s received, " << tx << " bytes/s sent\n";
  // One B channel carries 64,000 bits a second, and 64,000 / 8 = 8,000 bytes. The bounds leave 200
  // bytes above that for sampling and about 2,000 below it for gaps between blocks.
  ctx.Check(rx > 6000 && rx <= 8200 && tx > 6000 && tx <= 8200,
            "during the call the monitor shows about 8,000 bytes a second each way (one B channel)");
  ctx.Check(monitor->GetFullScaleRate() == 8000, "the graph's scale is one channel, 64 kbit/s");
  auto* graph = pp::FindAs<tessarine::CGraphView>(mac.MainWindow(), tessarine::kPaneGraph);
  ctx.Check(graph && graph->GetPointCount() > 0, "the line graph draws the curve");
  mac.Show("ISDN monitor during the call");
#ifdef ZELVLAB_PICTURES
  // The check on the graph does not return when it fails, so the pointer is tested again here.
  if (graph && !ctx.ScreensDir().empty()) {
    screens::Node node;
    graph->Describe(node);
    std::string error;
    ctx.Check(screens::WritePng(node.width, node.height, node.drawing, ctx.ScreensDir() / "mac-monitor-graph.png", &error),
              "picture mac-monitor-graph.png " + error);
  }
#endif

  // The wait ends as soon as the call has a result, or after 300 emulated seconds without one.
  mac.World().RunUntil([&] { return call.Result().has_value(); }, 300 * emu::kSecond);
  call.CheckCall(kBlocks);
  // Right after the call the rate window can still cover its last blocks. The quiet seconds let it
  // move past them before the rates are read again.
  mac.World().RunFor(10 * emu::kSecond);
  monitor->Sampler().GetThruput(tessarine::kRateWindow, &tx, &rx);
  ctx.Check(tx == 0 && rx == 0, "after the call the rates fall back to zero");
  // The buffer needs as many entries as GetSnapShot is asked for, so the two 225s must change
  // together.
  std::vector<tessarine::TThruputData> minute(225);
  monitor->Sampler().GetSnapShot(0, 225, minute.data());
  std::uint64_t total = 0;
  // Negative values count as 0. Cast unclamped, an rx of -1 would become 2^64 - 1 and spoil the
  // sum.
  for (const auto& p : minute) total += static_cast<std::uint64_t>(std::max(0, p.rx));
  ctx.Out() << "  the last minute holds " << total << " bytes received; the driver counted " << call.Line().BytesReceived()
            << "\n";
  // The driver's count is only an upper limit, so a curve that no longer holds the start of the
  // call still passes.
  ctx.Check(total > 0 && total <= call.Line().BytesReceived(), "the one-minute curve holds the call's traffic");
  mac.Show("ISDN monitor after the call");
  mac.Thread().CloseBox(mac.MainWindow());
}
