// A Mac without an ISDN adapter of its own uses a sharing server on the
// LAN: in Tessarine's sharing panel the user searches the network
// 192.168.1.1 to 192.168.1.10, where a printer runs no server and the
// sharing server answers; the server found fills in the address and port.
// With the user name the server admits, Apply hands the settings to the ISDN
// bundle, whose sharing client logs on; the test shows what the server
// reports. A user name the server does not know is refused, and the panel's
// settings stay stored.
#include <fstream>

#include "lab/zelvlab/scenarios/MacDesktop.h"
#include "mac/tessarine/sharing/CVinShare.h"
#include "platform/carbon/Alerts.h"
#include "platform/powerplant/LControl.h"
#include "sim/isdn/Exchange.h"
#include "sim/vinshare/VinShareServer.h"

namespace {

using emu::net::MakeAddress;
namespace tss = tessarine;

// Reads a pane's text as a Pascal string, with the length in t[0] and the characters from t + 1:
// for "anna" t[0] is 4 and four characters are copied. With a null view or an unknown pane the
// length stays 0 and the result is empty, so callers need no check of their own.
std::string Text(LView* view, PaneIDT id) {
  Str255 t = {0};
  if (LPane* p = view ? pp::Find(view, id) : nullptr) p->GetDescriptor(t);
  return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

}  // namespace

// One pass through the panel, in which each step needs the one before: the search fills in the
// address, Apply uses it to log on as anna, and the refusal at the end is judged against that
// session. The server and exchange are declared after the desktop whose world they use, so they
// are destroyed before it.
ZELVLAB_NAMED_SCENARIO(mac_sharing, "mac-sharing",
                       "A Mac without an adapter finds the sharing server and logs on through the sharing panel") {
  lab::MacMachineOptions options;
  // Without controllers the machine has no ISDN line of its own, which leaves sharing as its only
  // way to one.
  options.isdn.controllers.clear();
  options.isdn.sharingAvailable = true;
  lab::mac::TessarineDesktop mac(ctx, options);
  emu::World& world = mac.World();
  sim::isdn::Exchange exchange(world);
  sim::isdn::LineConfig line;
  line.name = "server line";
  line.numbers = {"4711", "4712"};
  sim::vinshare::ServerConfig config;
  config.address = MakeAddress(192, 168, 1, 2);
  config.port = static_cast<std::uint16_t>(tss::kVinShareDefaultPort);
  config.name = "VINSHARE-LAB";
  config.users = {"anna"};
  sim::vinshare::VinShareServer server(world, exchange, {exchange.AddLine(line)}, config);
  world.Net().AddHost({"imac", MakeAddress(192, 168, 1, 20), &mac.Machine()});
  world.Net().AddHost({"printer", MakeAddress(192, 168, 1, 7)});
  // The file is written before Tessarine starts, so the setting is there from the beginning. The
  // temporary stream is closed at the end of this statement, which puts the text on disk.
  std::ofstream(mac.Machine().Disk() / "Library/Preferences/com.zelvanour.ISDN.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ServerInfo</key><dict>"
         "<key>VSActive</key><true/></dict></dict></plist>";

  mac.StartTessarine();
  tss::CTessarDialog* window = mac.MainWindow();
  if (!ctx.Check(window != nullptr, "the main window opens")) return;
  auto& thread = mac.Thread();
  thread.Click(mac.Pane(tss::msg_ButtonSharing));
  auto* panel = dynamic_cast<tss::CVinShare*>(window->GetShownPanel());
  if (!ctx.Check(panel != nullptr, "the sharing device shows the sharing client panel")) return;
  ctx.Check(Text(panel, tss::kPaneVSAddress) == "0.0.0.0" && Text(panel, tss::kPaneVSPort) == "20010",
            "no server yet: address 0.0.0.0, the protocol's port 20010");
  mac.Show("sharing panel");

  // Sets the field's descriptor on the Mac's thread first and types afterwards. The other way
  // round, the typed text would be overwritten.
  auto retype = [&](LView* view, PaneIDT id, const std::string& text) {
    auto* field = pp::FindAs<LEditText>(view, id);
    thread.Run([field] { field->SetDescriptor(reinterpret_cast<ConstStringPtr>("")); });
    thread.Type(field, text);
  };
  thread.Click(mac.Pane(tss::kPaneVSSearch));
  // Dialogs are reached as the front window, so this has to be asked right after the click that
  // opens one, and again after each OK.
  LWindow* range = pp::FrontWindow();
  ctx.Check(Text(range, tss::kPaneRangeFirstAddress) == "192.168.1.1" &&
                Text(range, tss::kPaneRangeLastAddress) == "192.168.1.254",
            "the search range proposed is the local network");
  // Narrows the search from 254 addresses to ten. Both the server at .2 and the printer at .7 stay
  // inside, while the Mac itself at .20 falls outside.
  retype(range, tss::kPaneRangeLastAddress, "192.168.1.10");
  thread.Click(pp::Find(range, FourCC("OK  ")));
  LWindow* search = pp::FrontWindow();
  world.RunFor(60 * emu::kSecond);
  auto* table = pp::FindAs<tss::CResultTable>(search, tss::kPaneSearchTable);
  TableIndexT rows = 0, cols = 0;
  if (table) table->GetTableSize(rows, cols);
  // Without a table rows stays 0, so the comparison stops before the pointer is used. Cells count
  // from 1, so {1, 1} is the first row.
  ctx.Check(rows == 1 && table->CellText(STableCell{1, 1}) == "VINSHARE-LAB  192.168.1.2:20010",
            "the search lists the sharing server, and nothing for the printer");
  ctx.Check(Text(search, tss::kPanePreviewName) == "VINSHARE-LAB", "the preview shows the server's name");
  mac.Show("search ended");
  // No row is clicked before OK: the only server found is already the one in the preview, and it
  // goes to the panel.
  thread.Click(pp::Find(search, FourCC("OK  ")));
  ctx.Check(Text(panel, tss::kPaneVSAddress) == "192.168.1.2" && Text(panel, tss::kPaneVSPort) == "20010",
            "the server found fills in the address and port");

  thread.Click(mac.Pane(tss::kPaneVSUser));
  retype(panel, tss::kPaneVSUserName, "anna");
  thread.Click(mac.Pane(tss::kPaneVSApply));
  world.RunFor(emu::kSecond);
  auto& bundle = sim::macbundles::IsdnBundle(mac.Machine());
  // The logon is checked at both ends, in the bundle's client and in the server's list of users.
  ctx.Check(bundle.SharingLoggedOn() && server.Users() == std::vector<std::string>{"anna"},
            "Apply: the bundle's sharing client logs on to the server as anna");
  mac.Show("applied");

  thread.Click(mac.Pane(tss::kPaneVSTest));
  LWindow* test = pp::FrontWindow();
  // If no dialog had opened, the front window would still be the main one, which the first
  // comparison rules out.
  ctx.Check(test != window && Text(test, tss::kPanePreviewName) == "VINSHARE-LAB" &&
                Text(test, tss::kPaneTestAddress) == "192.168.1.2",
            "the test shows what the server at the address reports");
  mac.Show("test");
  thread.Click(pp::Find(test, FourCC("OK  ")));

  retype(panel, tss::kPaneVSUserName, "mallory");
  thread.Click(mac.Pane(tss::kPaneVSApply));
  world.RunFor(emu::kSecond);
  // The count must be exactly 1, so anna's logon was not refused and mallory was turned away once.
  // The empty user list shows that anna's session ended as well when the new name was applied.
  ctx.Check(!bundle.SharingLoggedOn() && server.Refused() == 1 && server.Users().empty(),
            "a user the server does not know is refused");
}
