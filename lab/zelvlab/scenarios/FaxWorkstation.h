#pragma once
// What the fax scenarios share: a Windows 2000 workstation whose Vintorra
// USB adapter has two modems (so its controller offers the fax modem
// channel) with the CAPI stack, a fax machine on a line of the exchange,
// the test pages, their SFF document and the checks of what arrived.
#include <filesystem>
#include <string>
#include <vector>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "sim/faxmodem/FaxImage.h"
#include "sim/faxmodem/FaxLine.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/T30Harness.h"

namespace lab::fax {

inline constexpr const char* kFaxNumber = "5550001";

inline sim::isdn::LineId AddFaxLine(sim::isdn::Exchange& exchange) {
  sim::isdn::LineConfig c;
  c.name = "fax-line";
  c.numbers = {kFaxNumber};
  return exchange.AddLine(c);
}

inline emu::Machine& BuildFaxWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                         const std::string& name, const std::filesystem::path& disks) {
  auto profile = lab::windows::Windows2000(name);
  profile.adapter.controllerSettings[0].msns.clear();
  sim::usbadapter::AdapterConfig adapter;
  adapter.modems = 2;
  return lab::capi::InstallCapiStack(
      lab::windows::BuildUsbWorkstation(world, exchange, line, profile, disks, nullptr, adapter));
}

// The world of a fax scenario: the exchange with the workstation's line and
// the fax machine's, the workstation booted (its driver's T.30 log on with --log).
struct FaxWorld {
  explicit FaxWorld(ScenarioContext& ctx)
      : lines(lab::windows::AddWorkstationLines(exchange)),
        faxLine(AddFaxLine(exchange)),
        ws(BuildFaxWorkstation(world, exchange, lines.ws1, "ws1", ctx.Disks())) {
    std::string error;
    booted = ctx.Check(lab::windows::BootWindowsMachine(ws, &error), "ws1 boots " + error);
    if (!booted || !ctx.WantsLog()) return;
    lab::capi::EnableCapiLog(ws, 0x3);
    if (auto* a = lab::windows::FirstZelvwanAdapter(ws)) a->LogMask |= 0x200000;
  }
  emu::World world;
  sim::isdn::Exchange exchange{world};
  lab::windows::WorkstationLines lines;
  sim::isdn::LineId faxLine;
  emu::Machine& ws;
  bool booted = false;
};

// The fax machine's side of a run: it ended without error (it "sends" or
// "receives" the fax), two pages went at the rate, and it shows the
// workstation's station ID; at names the run.
inline void CheckFaxMachine(ScenarioContext& ctx, const sim::faxmodem::FaxLine& machine, const char* does, int rate,
                            const std::string& stationId, const std::string& at) {
  const sim::faxmodem::FaxResult* r = machine.Result();
  ctx.Check(r && r->done && r->completion == 0,
            std::string("the fax machine ") + does + " the fax without error" + at + (r ? ": " + r->completionText : ""));
  ctx.Check(r && r->pages == 2 && r->bitRate == rate,
            "two pages at " + std::to_string(rate) + " bit/s" +
                (r ? " (got " + std::to_string(r->pages) + " at " + std::to_string(r->bitRate) + ")" : ""));
  ctx.Check(r && r->remoteIdent == stationId, "the machine shows the workstation's station ID" + at);
}

// Two pages of the test image, A4 width, standard resolution.
inline std::vector<sim::faxmodem::Bitmap> TestPages() {
  return {sim::faxmodem::MakeTestPage(1728, 400, 11), sim::faxmodem::MakeTestPage(1728, 360, 12)};
}

// The SFF document of the pages: one record per scan line.
inline std::vector<std::uint8_t> SffOf(const std::vector<sim::faxmodem::Bitmap>& pages) {
  std::vector<zelvwan::testing::SffPage> sff;
  for (const auto& b : pages) {
    zelvwan::testing::SffPage p;
    p.width = b.width;
    p.resolution = b.fine ? 1 : 0;
    p.lines = zelvwan::testing::EncodeRows(b.rows, b.width);
    sff.push_back(std::move(p));
  }
  return zelvwan::testing::BuildSff(sff);
}

// The pages of an SFF document, each line decoded by libtiff's codec; the
// one-byte records the return to control leaves at a page's end are not lines.
inline std::vector<sim::faxmodem::Bitmap> DecodeSff(const std::vector<std::uint8_t>& sff, bool* ok) {
  zelvwan::testing::SffDocument doc = zelvwan::testing::ParseSff(sff);
  *ok = doc.headerOk && doc.ended;
  std::vector<sim::faxmodem::Bitmap> pages;
  for (auto& p : doc.pages) {
    while (!p.lines.empty() && p.lines.back().size() == 1 && p.lines.back()[0] == 0) p.lines.pop_back();
    pages.push_back(sim::faxmodem::DecodeG3(zelvwan::testing::LinesToG3(p.lines, p.width), p.width,
                                            static_cast<int>(p.lines.size())));
  }
  return pages;
}

// Lines that differ between what was sent and what arrived (a missing page
// or line counts as all its lines).
inline std::size_t DifferentLines(const std::vector<sim::faxmodem::Bitmap>& sent,
                                  const std::vector<sim::faxmodem::Bitmap>& got) {
  std::size_t bad = 0;
  for (std::size_t p = 0; p < sent.size(); ++p) {
    if (p >= got.size() || got[p].width != sent[p].width) {
      bad += sent[p].rows.size();
      continue;
    }
    for (std::size_t y = 0; y < sent[p].rows.size(); ++y)
      if (y >= got[p].rows.size() || got[p].rows[y] != sent[p].rows[y]) ++bad;
    if (got[p].rows.size() > sent[p].rows.size()) bad += got[p].rows.size() - sent[p].rows.size();
  }
  return bad;
}

// A scratch TIFF file, removed with the object.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const std::string& name) : path(sim::faxmodem::ScratchFile(name)) {}
  ~ScratchFile() { std::filesystem::remove(path); }
};

}  // namespace lab::fax
