// A first-time user on a Mac OS X machine with an ISDN adapter: Tessarine's
// setup assistant takes them from the country through the D-channel
// protocol and the port with a dial-up provider to the summary; with the
// administrator right ZelvanourTool adds the network service and sets the
// protocol (both read back with python3's plistlib). Then the user gives the
// adapter's serial port another B-channel protocol and a number on its
// settings panel; the ISDN bundle receives them with the write-MSN request.
#include "lab/zelvlab/scenarios/MacDesktop.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/assistant/AssistantIDs.h"
#include "mac/tessarine/assistant/CAssistantPanel.h"
#include "mac/tessarine/panels/CISDNConfigPanel.h"
#include "platform/macsys/Authorization.h"
#include "sim/macbundles/MacBundles.h"

namespace {

using lab::mac::Python;

// Finds the service by its user-visible name, takes the current set's key from the last part of
// the CurrentSet path, and looks for the link that ties the service into that set. The first
// number is how many services bear the name, so a duplicate shows as 2. With no such service it
// prints "0 False None | None | None" rather than failing with a traceback.
const char kServiceCheck[] =
    "import plistlib, sys\n"
    "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
    "keys = [k for k, s in p['NetworkServices'].items() if s.get('UserDefinedName') == 'Zelvanour ISDN 1 MLPPP']\n"
    "cur = p['CurrentSet'].split('/')[-1]\n"
    "order = p['Sets'][cur]['Network']['Global']['IPv4']['ServiceOrder']\n"
    "s = p['NetworkServices'][keys[0]] if keys else {}\n"
    "links = [k for k, l in p['Sets'][cur]['Network']['Service'].items() if keys and l.get('__LINK__') == '/NetworkServices/' + keys[0]]\n"
    "print(len(keys), bool(links) and links[0] in order, s.get('Interface', {}).get('DeviceName'),\n"
    "      '|', s.get('Modem', {}).get('ConnectionScript'), '|', s.get('PPP', {}).get('CommRemoteAddress'))\n";

// Prints None when the adapter's entry lacks the setting; a missing adapter entry raises an error
// instead.
const char kDChannelCheck[] =
    "import plistlib, sys\n"
    "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
    "print(p['IOKitPersonalities']['VintorraUSB'].get('DChannelProto'))\n";

}  // namespace

// The assistant part goes page by page with clicks on Next, and the privileged work happens at the
// click on the summary page. Its results are then read from the machine's files, not from the user
// interface. The port panel part uses the same running application, but its result is read from
// the ISDN bundle's state.
ZELVLAB_NAMED_SCENARIO(mac_assistant, "mac-assistant",
                       "Mac OS X: the setup assistant makes a dial-up service; a port panel sets the port's protocol") {
  lab::TessarineInstall install;
  install.toolExecutable = ZELVANOURTOOL_PATH;
  lab::MacMachineOptions options;
  // Starts from 1 so that the 3 read back at the end can only come from a change.
  options.kexts.dChannelProto = 1;
  lab::mac::TessarineDesktop mac(ctx, options, install);
  mac.StartTessarine();
  if (!ctx.Check(mac.MainWindow() != nullptr, "Tessarine's main window opens")) return;
  pp::AppThread& user = mac.Thread();
  user.Click(mac.Pane(tessarine::kAssistantPanelID));
  // Null if another panel is shown, and the check below then ends the scenario before anything is
  // looked up in it.
  auto* assistant = dynamic_cast<tessarine::CAssistantPanel*>(mac.MainWindow()->GetShownPanel());
  if (!ctx.Check(assistant != nullptr, "the setup assistant is shown")) return;
  // Looks the pane up by ID at each use, so no pane pointer is kept from one page to the next.
  auto in = [&](PaneIDT id) { return pp::Find(assistant, id); };
  mac.Show("the assistant's first page: the country");
  ctx.Check(assistant->ShownPage() == tessarine::kCountryPage, "it starts with the country");
  user.Click(in(tessarine::kPaneNext));
  ctx.Check(assistant->ShownPage() == tessarine::kDChannelPage, "one controller: the D-channel protocol comes next");
  // Items are chosen by their visible text. This choice is what has to arrive as "-db 3" at the
  // tool and as 3 in the extension's settings.
  user.SelectItem(in(tessarine::kPaneDChannel), "Euro-ISDN");
  mac.Show("the D-channel protocol");
  user.Click(in(tessarine::kPaneNext));
  // The new service is expected under this port's name: kServiceCheck searches for exactly this
  // text.
  user.SelectItem(in(tessarine::kPanePorts), "Zelvanour ISDN 1 MLPPP");
  user.SelectItem(in(tessarine::kPaneProviders), "Zelvanet.xml");
  mac.Show("the port and the provider");
  user.Click(in(tessarine::kPaneNext));
  ctx.Check(assistant->ShownPage() == tessarine::kConclusionPage, "the summary follows");
  mac.Show("the summary");
  // The answer has to be set before the click, because the click on Next is what asks for the
  // right.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  user.Click(in(tessarine::kPaneNext));
  mac.Show("done");
  // After the last step the assistant has no current page, which the index -1 shows.
  ctx.Check(assistant->CurrentIndex() == -1 && in(tessarine::kPaneSystemPrefs)->IsVisibleSelf(),
            "the status says done and offers the network preferences");
  auto runs = macsys::PrivilegedToolRuns(mac.Machine());
  // The protocol is set first and the service added second. The size is tested before the entries
  // are indexed. For "-ns" the check stops at the option, since the file name that follows is not
  // fixed.
  ctx.Check(runs.size() == 2 && runs[0].args == std::vector<std::string>{"-db", "3"} && runs[1].args.at(0) == "-ns",
            "ZelvanourTool ran with \"-db 3\" and \"-ns <file>\"");
  // The configuration path is absolute, and joining an absolute path with / would replace the
  // disk's root altogether. Dropping the first character keeps the result inside the machine's
  // disk.
  std::string service = Python(kServiceCheck, mac.Machine().Disk() / std::string(lab::kMacNetworkConfiguration).substr(1));
  ctx.Out() << "  plistlib: " << service << "\n";
  ctx.Check(service == "1 True ZelvanourMLPPP | Zelvanour Port PPP MP | 0191 4711",
            "the network configuration holds the new service, in the service order");
  std::string proto =
      Python(kDChannelCheck, mac.Machine().Disk() / "System/Library/Extensions/ZelvanourISDN.kext/Contents/Info.plist");
  ctx.Out() << "  plistlib: DChannelProto " << proto << "\n";
  ctx.Check(proto == "3", "the ISDN extension's USB adapter has D-channel protocol 3");

  // The port's settings panel.
  user.Click(mac.Pane(2500));
  // Kept as a plain view because the panes are found by ID; the cast only confirms the panel's
  // type, and a null panel fails the check as well.
  LView* panel = mac.MainWindow()->GetShownPanel();
  if (!ctx.Check(dynamic_cast<tessarine::CVinPortISDNConfigPanel*>(panel) != nullptr, "the ISDN port settings are shown")) return;
  // The port comes first, as the settings made after it are meant for this one. It is the port
  // that MsnOf(1, 2) asks about below.
  user.SelectItem(pp::Find(panel, tessarine::kPortPopupID), "Zelvanour ISDN 2 COM");
  user.SelectItem(pp::Find(panel, 1), "X.75");
  user.Click(pp::Find(panel, 3));
  user.Click(pp::Find(panel, 4));
  user.Type(pp::Find(panel, 6), "4712");
  mac.Show("the serial port's settings");
  user.Click(pp::Find(panel, tessarine::kPaneApply));
  sim::macbundles::CapiBundleState& bundle = sim::macbundles::IsdnBundle(mac.Machine());
  // Copied out under the bundle's mutex, so the check can read the copy after the lock is
  // released.
  std::optional<sim::macbundles::CapiBundleState::Msn> msn;
  {
    std::lock_guard lock(bundle.Mutex());
    msn = bundle.MsnOf(1, 2);
  }
  // X.75 from the popup arrives as protocol 5, and the number typed in the panel as the MSN. An
  // empty result fails at the first operand.
  ctx.Check(msn && msn->protocol == 5 && msn->msn == "4712" && msn->accept == 2,
            "the ISDN bundle got port 2's protocol 5 and its MSN 4712 for selected calls");
}
