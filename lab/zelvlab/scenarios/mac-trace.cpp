// A Windows 2000 workstation calls a Mac over ISDN. On the Mac Tessarine's
// trace panel shows the live trace of the ISDN adapter's driver: the call's
// CAPI messages and its data lines. With data lines filtered out the view
// keeps the CAPI messages only, while the log file in the user's Logs
// folder holds every line; opened in the log viewer, find locates the
// caller's number in it.
#include <fstream>
#include <sstream>

#include "lab/zelvlab/scenarios/MacCall.h"
#include "mac/tessarine/trace/CFind.h"
#include "mac/tessarine/trace/CLoader.h"
#include "mac/tessarine/trace/CTracePanel.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/macsys/Folders.h"

namespace {
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
}  // namespace

ZELVLAB_NAMED_SCENARIO(mac_trace, "mac-trace",
                       "Mac and Windows in an ISDN call: Tessarine's live trace, its filter, the log and find") {
  constexpr std::size_t kBlocks = 20;
  lab::mac::MacCall call(ctx);
  lab::mac::TessarineDesktop& mac = call.Desktop();
  if (!call.BootWorkstation()) return;
  mac.StartTessarine();
  if (!ctx.Check(mac.MainWindow() != nullptr, "Tessarine opens its window")) return;
  mac.Thread().Click(mac.Pane(6000));
  auto* panel = dynamic_cast<tessarine::CTracePanel*>(mac.MainWindow()->GetShownPanel());
  if (!ctx.Check(panel && panel->GetTracer(), "the trace panel shows and switches the driver's trace on")) return;
  ctx.Check(sim::macbundles::IsdnBundle(mac.Machine()).TraceOn(), "the bundle's trace is on");
  std::string logName = panel->GetTracer()->LogName();
  ctx.Check(logName == "Zelvanour.log", "the log file is Zelvanour.log");

  call.StartCall(kBlocks);
  mac.World().RunUntil([&] { return call.Result().has_value(); }, 120 * emu::kSecond);
  call.CheckCall(kBlocks);
  mac.World().RunFor(3 * emu::kSecond);
  std::string view = panel->GetTraceView()->GetText();
  ctx.Check(view.find("CONNECT_IND") != std::string::npos && view.find("calling 4711") != std::string::npos,
            "the view shows the call coming in from 4711");
  int dataLines = Count(view, " DATA ");
  ctx.Check(dataLines >= static_cast<int>(2 * kBlocks), "the view shows the data lines of every block (" +
                                                            std::to_string(dataLines) + ")");
  ctx.Check(view.find("DISCONNECT_IND") != std::string::npos, "and the call's end");
  mac.Show("trace of the call");

  // Class popup item 4: data lines off. The view is read again from the log.
  mac.Thread().SelectItem(mac.Pane(tessarine::kPaneClassPopup), 4);
  mac.World().RunFor(3 * emu::kSecond);
  view = panel->GetTraceView()->GetText();
  ctx.Check(Count(view, " DATA ") == 0 && view.find("CONNECT_IND") != std::string::npos,
            "with data lines filtered out the view keeps only the CAPI messages");
  mac.Show("trace without data lines");

  std::string logPath = "/Users/anna/Library/Logs/Zelvanour/" + logName;
  std::ifstream in(cf::HostPathOf(mac.Machine(), logPath), std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  ctx.Check(Count(log.str(), " DATA ") == dataLines && Count(log.str(), "CONNECT_IND") >= 1,
            "the log file holds every line, the data lines too");
  ctx.Check(log.str().find('\n') == std::string::npos && log.str().find("\r-----  Zelvanour log started  -------\r") == 0,
            "the log's lines end with CR and it begins with its banner");

  // The log in the viewer; find the caller's number.
  FSRef ref;
  FSSpec spec;
  bool found = FSPathMakeRef(reinterpret_cast<const UInt8*>(logPath.c_str()), &ref, nullptr) == noErr &&
               FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr;
  if (!ctx.Check(found, "the log file is there")) return;
  mac.Thread().Run([&] { mac.App()->OpenDocument(&spec); });
  mac.World().RunFor(emu::kSecond);
  tessarine::CLoader* viewer = tessarine::CLoader::FindLoaderFor(spec);
  if (!ctx.Check(viewer != nullptr, "the log viewer opens the log")) return;
  mac.Thread().Run([] { tessarine::CFind::SetFindText("4711"); });
  mac.Thread().ChooseCommand(tessarine::cmd_FindNext);
  SInt32 a = 0, b = 0;
  viewer->GetTextView()->GetSelection(&a, &b);
  std::string selected = viewer->GetTextView()->GetText().substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
  ctx.Check(selected == "4711", "find selects the caller's number 4711 in the log");
  mac.Show("log viewer with the number found");
  mac.Thread().CloseBox(viewer->GetWindow());
  mac.Thread().CloseBox(mac.MainWindow());
}
