// A Windows 2000 workstation with a Vintorra USB adapter sends a two-page
// SFF document, made from a test image, through capi2032 with the CAPI T.30
// protocols to a group 3 fax machine on a line of the exchange (libspandsp's
// T.30 terminal), which stores it as TIFF-F; every received line is compared
// with the image. Once at 14,400 bit/s, once with the application's maximum
// rate of 9,600 bit/s, once on a line too poor for 14,400 and 12,000 bit/s,
// where the fax machine answers the training with FTT and the driver falls
// back to 9,600.
#include "lab/zelvlab/scenarios/FaxWorkstation.h"
#include "windows/capitrace/CapiMessage.h"

ZELVLAB_NAMED_SCENARIO(fax_send, "fax-send",
                       "A workstation faxes two SFF pages to a fax machine at 14,400 and 9,600 bit/s, and on a poor line") {
  using capi2032::testing::CapiTestApp;
  lab::fax::FaxWorld w(ctx);
  if (!w.booted) return;
  emu::World& world = w.world;
  emu::Machine& ws = w.ws;
  auto pages = lab::fax::TestPages();
  auto sff = lab::fax::SffOf(pages);
  struct Run {
    USHORT maxRate;  // the application's MaxBitRate
    int quantStep;   // 0: a clean line; else too poor for 14,400 and 12,000
    USHORT rate;     // the rate the pages go at
  };
  for (Run run : {Run{14400, 0, 14400}, Run{9600, 0, 9600}, Run{14400, 1024, 9600}}) {
    USHORT rate = run.rate;
    lab::fax::ScratchFile tif("fax-send-" + std::to_string(rate) + "-" + std::to_string(run.quantStep) + ".tif");
    sim::faxmodem::FaxLine::Config lineConfig;
    lineConfig.mode = sim::faxmodem::FaxMachine::Mode::kReceive;
    lineConfig.file = tif.path;
    lineConfig.quantStep = run.quantStep;
    sim::faxmodem::FaxLine machine(w.exchange, w.faxLine, lineConfig);
    CapiTestApp::Options o;
    o.fax = true;
    o.cip = 4;
    o.faxDocument = sff;
    o.stationId = "+49 30 4711";
    o.faxBitRate = run.maxRate;
    lab::capi::Application app(ws, "faxsend.exe", o);
    std::optional<CapiTestApp::Result> result;
    emu::Ticks start = world.Now();
    app.Start([&](CapiTestApp& a) {
      if (a.Register() != 0) return;
      result = a.Call(lab::fax::kFaxNumber, 0);
      a.Release();
    });
    world.RunUntil([&] { return result.has_value() && machine.CallEnded(); }, 600 * emu::kSecond);
    emu::Ticks end = world.Now();
    app.Finish();
    std::string at = " (" + std::to_string(rate) + " bit/s" + (run.quantStep ? ", poor line: training falls back" : "") + ")";
    ctx.Check(result.has_value(), "the fax application finishes" + at);
    lab::fax::CheckFaxMachine(ctx, machine, "receives", rate, o.stationId, at);
    auto got = sim::faxmodem::ReadTiff(tif.path);
    std::size_t bad = lab::fax::DifferentLines(pages, got);
    ctx.Check(got.size() == 2 && bad == 0,
              "every line of the TIFF-F file is the image's line" + at + " (" + std::to_string(bad) + " differ)");
    if (result) {
      ctx.Check(result->error.empty(), "no CAPI error" + at + " " + result->error);
      ctx.Check(result->disconnectB3Reason == 0, "DISCONNECT_B3_IND reason 0" + at);
      ctx.Check(result->disconnectB3Ncpi.size() >= 8 && capi::GetU16(result->disconnectB3Ncpi.data()) == rate &&
                    capi::GetU16(result->disconnectB3Ncpi.data() + 6) == 2,
                "the fax NCPI tells the rate and two pages" + at);
      ctx.Out() << "  " << pages[0].rows.size() + pages[1].rows.size() << " lines in " << sff.size()
                << " bytes of SFF sent at " << rate << " bit/s in " << (end - start) / emu::kMillisecond
                << " ms of line time\n";
    }
    lab::capi::PrintTrace(ctx, "ws1" + at, app.App().Trace());
  }
  lab::capi::EndCapiWorkstations(ctx, ws);
}
