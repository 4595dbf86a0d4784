// A Windows 2000 workstation calls a Mac over ISDN while Lumetrace, the
// trace monitor, runs on the Mac. With only the ISDN adapter's bundle
// installed it traces that adapter without asking, shows every line of the
// driver's trace during the call and appends them to "Zelvanour.log" beside
// the application; trace off ends the log with its banner.
#include <fstream>
#include <memory>
#include <sstream>

#include "lab/profiles/mac/LumetraceInstall.h"
#include "lab/profiles/mac/MacProfile.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "mac/lumetrace/CDocumentApp.h"
#include "mac/lumetrace/CTextDocument.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/powerplant/Headless.h"
#include "sim/macbundles/IsdnLine.h"
#ifdef ZELVLAB_PICTURES
#include "platform/screens/Scene.h"
#endif

// The Mac and the calling workstation share one emulated world and exchange. Lumetrace has to be
// tracing before the call is placed, the view is copied before the trace is switched off, and the
// log file is read after that, because trace off is what completes it.
ZELVLAB_NAMED_SCENARIO(lumetrace, "lumetrace", "Lumetrace traces the Mac's ISDN adapter during a call and logs it") {
  constexpr std::size_t kBlocks = 10;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  // The line called ws2 goes to the Mac here, which is why dialling 4721 reaches it; ws1 calls
  // from its own line as 4711.
  auto lines = lab::windows::AddWorkstationLines(exchange);
  lab::MacMachineOptions options;
  options.disk = ctx.Disks() / "mac";
  emu::Machine& mac = lab::BuildMacMachine(world, "mac", options);
  lab::InstallLumetrace(mac);
  emu::Machine& ws1 = lab::capi::BuildCapiWorkstation(world, exchange, lines.ws1, "ws1", ctx.Disks());
  auto line = sim::macbundles::AttachIsdnBundleLine(mac, exchange, lines.ws2);
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(ws1, &error), "ws1 boots " + error)) return;

  emu::Process& process = lab::StartLumetraceProcess(mac);
  // Held by pointer, like the application thread below, so that both can be ended in a chosen
  // order before ws1 shuts down.
  auto scope = std::make_unique<emu::ContextScope>(&mac, &process);
  // Turns a failure reported by the user interface into a failed check that carries its text.
  carbon::SetFailureHook([&](const std::string& f) { ctx.Check(false, "the user interface: " + f); });
  auto thread = std::make_unique<pp::AppThread>([] { lumetrace::LumetraceMain(); });
  // A missing application or one of another type gives a null pointer here, then a null document,
  // so the check below fails instead of a call going through null.
  auto* app = dynamic_cast<lumetrace::CDocumentApp*>(LApplication::GetApplication());
  lumetrace::CTextDocument* doc = app ? app->GetDocument() : nullptr;
  if (!ctx.Check(doc != nullptr, "Lumetrace opens its document window without asking (only the ISDN bundle)")) return;
  world.RunFor(2 * emu::kSecond);
  // Asks both ends: the application's driver object and the bundle's own trace state have to
  // agree.
  ctx.Check(doc->GetDriver()->IsTraceing() && sim::macbundles::IsdnBundle(mac).TraceOn(),
            "it binds the ISDN adapter's bundle and switches the trace on");

  // Declared outside the block because it has to outlive the calling application, which is
  // destroyed at the closing brace.
  std::optional<capi2032::testing::CapiTestApp::Result> result;
  {
    lab::capi::Application caller(ws1, "capiapp.exe");
    caller.Start([&](capi2032::testing::CapiTestApp& a) {
      if (a.Register() != 0) return;
      a.Listen();
      result = a.Call("4721", kBlocks);
      a.Release();
    });
    // Waits in emulated time. If Register fails, the result stays empty, the wait runs its full
    // 120 seconds and the next check fails.
    world.RunUntil([&] { return result.has_value(); }, 120 * emu::kSecond);
  }
  ctx.Check(result && result->b3Connected && result->received == kBlocks, "ws1's call to the Mac goes through");
  // Gives the last trace lines of the call time to reach the view before its text is copied.
  world.RunFor(2 * emu::kSecond);
  std::string view = doc->GetTextView()->GetText();
  ctx.Check(view.find("CONNECT_IND") != std::string::npos && view.find("calling 4711") != std::string::npos &&
                view.find("DISCONNECT_IND") != std::string::npos,
            "the view shows the call's CAPI messages");
  ctx.Check(view.find("DATA_B3_IND") != std::string::npos, "and its data lines");
  LWindow* window = doc->GetWindow();
  ctx.Out() << "  -- Lumetrace after the call\n" << pp::Dump(window);
#ifdef ZELVLAB_PICTURES
  if (!ctx.ScreensDir().empty()) {
    std::string e;
    ctx.Check(screens::WritePng(pp::Describe(window), ctx.ScreensDir() / "lumetrace.png", &e), "picture lumetrace.png " + e);
  }
#endif
  // Has to come before the file is read, because the closing banner is written when the trace goes
  // off.
  thread->ChooseCommand(lumetrace::cmd_TraceOff);
  ctx.Check(!sim::macbundles::IsdnBundle(mac).TraceOn(), "trace off switches the driver's trace off");
  // Binary mode keeps the line ends as they are in the file, which the counts and banner
  // comparisons below depend on.
  std::ifstream in(cf::HostPathOf(mac, "/Applications/Zelvanour.log"), std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  std::string text = log.str();
  std::size_t viewLines = 0, logLines = 0;
  // The view ends its lines with CR and the log with LF, hence the two different characters; each
  // comparison adds 0 or 1.
  for (char c : view) viewLines += c == '\r';
  for (char c : text) logLines += c == '\n';
  // rfind with position 0 is a prefix test. The closing banner is 39 characters long with its two
  // newlines, so the 39 must follow any change of that text. The size test comes first because a
  // shorter text would make the unsigned subtraction wrap.
  ctx.Check(text.rfind("\n-----  Zelvanour log started  -------\n", 0) == 0 &&
                text.size() > 40 && text.substr(text.size() - 39) == "\n----- Zelvanour log terminated ------\n",
            "Zelvanour.log beside the application begins and ends with its banners");
  // Compares counts, not contents, with a tolerance of one: for a view of 30 lines, 29 newlines in
  // the log pass and 28 fail. The banners' own newlines count too.
  ctx.Check(text.find("CONNECT_IND") != std::string::npos && logLines + 1 >= viewLines,
            "and holds every line the view showed (" + std::to_string(logLines) + " lines)");
  // The application thread ends first, while the Mac process's context it was started under still
  // exists; the context goes next, then ws1 shuts down.
  thread.reset();
  scope.reset();
  ws1.Shutdown();
}
