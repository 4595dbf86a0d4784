// The router setup assistant Corlenta on a Mac OS X machine with a
// Fennowagon II: it removes its own login item, loads the router bundle,
// and walks the user through the country, the router's port with a provider
// and the summary; with the administrator right ZelvanourTool adds the
// router's dial-up service (read back with python3's plistlib).
#include "lab/zelvlab/scenarios/MacDesktop.h"
#include "mac/corlenta/CAssistantDialog.h"
#include "mac/corlenta/CorlentaData.h"
#include "platform/macsys/Authorization.h"

namespace {

const char kServiceCheck[] =
    "import plistlib, sys\n"
    "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
    "s = [s for s in p['NetworkServices'].values() if s.get('UserDefinedName') == 'Fennowagon 1 MLPPP']\n"
    "s = s[0] if s else {}\n"
    "print(len(s) > 0, s.get('Interface', {}).get('DeviceName'), '|', s.get('Modem', {}).get('ConnectionScript'))\n";

}  // namespace

ZELVLAB_SCENARIO(corlenta, "Mac OS X: Corlenta sets up the router's dial-up service through its bundle") {
  lab::TessarineInstall install;
  install.toolExecutable = ZELVANOURTOOL_PATH;
  lab::MacMachineOptions options;
  options.isdnBundle = false;
  options.routerBundle = true;
  lab::mac::TessarineDesktop mac(ctx, options, install, lab::mac::MacProgram::kCorlenta);
  mac.StartCorlenta();
  auto* app = dynamic_cast<corlenta::CAppearanceApp*>(LApplication::GetApplication());
  corlenta::CAssistantDialog* window = app ? app->GetWindow() : nullptr;
  if (!ctx.Check(window != nullptr, "Corlenta's window opens")) return;
  pp::AppThread& user = mac.Thread();
  auto in = [&](PaneIDT id) { return pp::Find(window, id); };
  mac.Show("the country");
  ctx.Check(window->ShownPage() == corlenta::kCountryPage, "it starts with the country");
  user.Click(in(corlenta::kPaneNext));
  user.SelectItem(in(corlenta::kPanePorts), "Fennowagon 1 MLPPP");
  user.SelectItem(in(corlenta::kPaneProviders), "Zelvanet.xml");
  mac.Show("the router's port and the provider");
  user.Click(in(corlenta::kPaneNext));
  mac.Show("the summary");
  ctx.Check(window->ShownPage() == corlenta::kConclusionPage, "the summary follows");
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  user.Click(in(corlenta::kPaneNext));
  mac.Show("done");
  ctx.Check(window->CurrentIndex() == -1, "the status is shown");
  auto runs = macsys::PrivilegedToolRuns(mac.Machine());
  ctx.Check(runs.size() == 1 && runs[0].args.at(0) == "-ns", "ZelvanourTool ran once with \"-ns <file>\"");
  std::string service =
      lab::mac::Python(kServiceCheck, mac.Machine().Disk() / std::string(lab::kMacNetworkConfiguration).substr(1));
  ctx.Out() << "  plistlib: " << service << "\n";
  ctx.Check(service == "True FennowagonMLPPP | Zelvanour Fennowagon PPP MP",
            "the network configuration holds the router's service with its connection script");
  user.Click(in(corlenta::kPaneNext));
  ctx.Check(user.Finished(), "Next on the status quits Corlenta");
}
