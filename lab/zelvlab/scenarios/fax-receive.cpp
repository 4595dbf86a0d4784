// A group 3 fax machine on a line of the exchange (libspandsp's T.30
// terminal) sends a two-page TIFF-F document to a Windows 2000 workstation
// with a Vintorra USB adapter, where a CAPI application answers through
// capi2032 with the CAPI T.30 protocols and writes the SFF it receives; the
// lab decodes that SFF with libtiff's codec and compares every line. Once
// with a V.17 machine (14,400 bit/s), once with a V.29 machine (9,600).
#include "lab/zelvlab/scenarios/FaxWorkstation.h"
#include "windows/capitrace/CapiMessage.h"

ZELVLAB_NAMED_SCENARIO(fax_receive, "fax-receive",
                       "A fax machine sends two TIFF-F pages to a workstation, which writes SFF, at 14,400 and 9,600 bit/s") {
  using capi2032::testing::CapiTestApp;
  lab::fax::FaxWorld w(ctx);
  if (!w.booted) return;
  emu::World& world = w.world;
  emu::Machine& ws = w.ws;
  auto pages = lab::fax::TestPages();
  lab::fax::ScratchFile tif("fax-receive.tif");
  sim::faxmodem::WriteTiffF(tif.path, pages);
  struct Run {
    int modems, rate;
  };
  for (Run run : {Run{7, 14400}, Run{3, 9600}}) {
    std::string at = " (" + std::to_string(run.rate) + " bit/s)";
    sim::faxmodem::FaxLine::Config lineConfig;
    lineConfig.mode = sim::faxmodem::FaxMachine::Mode::kSend;
    lineConfig.file = tif.path;
    lineConfig.modems = run.modems;
    sim::faxmodem::FaxLine machine(w.exchange, w.faxLine, lineConfig);
    CapiTestApp::Options o;
    o.fax = true;
    o.cipMask = (1u << 4) | (1u << 17);  // 3.1 kHz audio, group 3 fax
    o.stationId = "+49 30 4711";
    lab::capi::Application app(ws, "faxrecv.exe", o);
    std::optional<DWORD> listen;
    std::optional<CapiTestApp::Result> result;
    app.Start([&](CapiTestApp& a) {
      if (a.Register() != 0) return;
      listen = a.Listen();
      result = a.Answer(0);
      a.Release();
    });
    world.RunUntil([&] { return listen.has_value(); }, 10 * emu::kSecond);
    emu::Ticks start = world.Now();
    machine.Call("4711");
    world.RunUntil([&] { return result.has_value() && machine.CallEnded(); }, 600 * emu::kSecond);
    emu::Ticks end = world.Now();
    app.Finish();
    ctx.Check(listen == 0u, "the fax application listens" + at);
    ctx.Check(result.has_value(), "the fax application takes the call and finishes" + at);
    lab::fax::CheckFaxMachine(ctx, machine, "sends", run.rate, o.stationId, at);
    if (result) {
      bool ok = false;
      auto got = lab::fax::DecodeSff(result->faxData, &ok);
      std::size_t bad = lab::fax::DifferentLines(pages, got);
      ctx.Check(ok && got.size() == 2, "the application's SFF has its header, two pages and the document end" + at);
      ctx.Check(bad == 0, "every decoded SFF line is the image's line" + at + " (" + std::to_string(bad) + " differ)");
      ctx.Check(result->error.empty(), "no CAPI error" + at + " " + result->error);
      ctx.Check(result->disconnectB3Reason == 0, "DISCONNECT_B3_IND reason 0" + at);
      ctx.Check(result->disconnectB3Ncpi.size() >= 9 && capi::GetU16(result->disconnectB3Ncpi.data()) == run.rate &&
                    capi::GetU16(result->disconnectB3Ncpi.data() + 6) == 2 &&
                    std::string(result->disconnectB3Ncpi.begin() + 9, result->disconnectB3Ncpi.end()) == lineConfig.ident,
                "the fax NCPI tells the rate, two pages and the machine's ID" + at);
      ctx.Out() << "  " << result->faxData.size() << " bytes of SFF received at " << run.rate << " bit/s in "
                << (end - start) / emu::kMillisecond << " ms of line time\n";
    }
    lab::capi::PrintTrace(ctx, "ws1 at " + std::to_string(run.rate), app.App().Trace());
  }
  lab::capi::EndCapiWorkstations(ctx, ws);
}
