// The configuration window on a Windows 2000 workstation with a Vintorra
// USB adapter. An administrator visits every page in tree order: ticks
// "same number for all outgoing calls" on the adapter page, adds the MSNs
// 4711 and 4712, gives 4712 to CAPI applications, comes back to the adapter
// page (which now offers both numbers) and picks 4711, applies and closes.
// The registry has the new values and the drivers got them in the
// configuration pass; after the adapter restarts zelvwan has 4712 as the
// CAPI MSN. Each page is printed (and pictured with --screens).
#include "lab/zelvlab/scenarios/PanelWorkstation.h"
#include "windows/zelvisdn/pages/AdapterGeneralDlg.h"
#include "windows/zelvisdn/pages/CapiMsnDlg.h"
#include "windows/zelvisdn/pages/MsnDlg.h"

namespace {

// The key of the adapter's first instance, 0000, and below it controller 0. The MSN tree counts
// from 1, so the same adapter is Adapter1 there.
constexpr const char* kVendor =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000\\0\\"
    "VendorSpecific";
constexpr const char* kMsnTree = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\MSN";

// Returns the window of a page, or null when the handle is not the configuration window or the
// page does not exist. The caller passes one of the PAGE_ constants.
HWND PageOf(HWND window, int kind) {
  auto* w = dynamic_cast<CConfigMainDlg*>(CWnd::FromHandle(window));
  CDialog* page = w ? w->Page(kind) : nullptr;
  return page ? page->m_hWnd : nullptr;
}

}  // namespace

// The edits are made while the loop walks the tree, so each page is changed at the moment it is
// shown. Their order carries the test: numbers added on the MSN page become choices on the CAPI
// page and, on returning, on the adapter page. After Apply the same values are looked for in the
// registry, in the request log and, after a restart, in the driver.
ZELVLAB_NAMED_SCENARIO(panel_pages, "panel-pages",
                       "An administrator edits the adapter, MSN and CAPI MSN pages of the configuration window and applies") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto line1 = exchange.AddLine({"ws1-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                 sim::isdn::DChannelProtocol::kDss1, {"4711", "4712"}});
  emu::Machine& ws1 = lab::panel::BuildPanelWorkstation(world, exchange, line1, "ws1", emu::OsKind::kWin2000, ctx.Disks());
  if (!lab::panel::BootPanelWorkstation(ctx, ws1)) {
    ws1.Shutdown();
    return;
  }
  int shots = 0;
  std::vector<std::string> visited;
  auto admin = lab::panel::RunAppletWindow(ctx, ws1, {"administrator", true}, [&](mfc::UiThread& ui, HWND window) {
    HWND tree = mfc::Control(window, IDC_PAGE_TREE);
    std::vector<std::string> nodes = mfc::TreePaths(tree);
    for (const std::string& node : nodes) {
      ui.SelectTreeItem(tree, node);
      visited.push_back(node);
      if (node == "Adapter Settings") {
        HWND page = PageOf(window, PAGE_ADAPTER);
        // Here the flag alone is set; the number to go with it is picked after the loop, when the
        // MSN page has supplied the choices.
        ui.Click(page, IDC_ADAPTER_SINGLE_CALLERID);
      } else if (node == "MSN Settings") {
        HWND page = PageOf(window, PAGE_MSN);
        // Entered as 4712, then 4711. The caller-id box is later expected to offer 4711 first, so
        // the check also shows that the numbers are not listed in the order of entry.
        for (const char* msn : {"4712", "4711"}) {
          ui.ReplaceText(page, IDC_MSN_NUMBER, msn);
          ui.Click(page, IDC_ADD);
        }
      } else if (node == "CAPI MSN Settings") {
        HWND page = PageOf(window, PAGE_CAPI_MSN);
        // This depends on the MSN page having been visited earlier in the walk, since 4712 must be
        // in the list to be selected.
        ui.Select(page, IDC_CAPIMSN_ALL, "4712");
        ui.Click(page, IDC_ADD);
      }
      lab::panel::ShowWindow(ctx, node, window, shots);
    }
    // Selecting the node again brings the page back with the numbers added since the first visit.
    ui.SelectTreeItem(tree, "Adapter Settings");
    HWND adapter = PageOf(window, PAGE_ADAPTER);
    ctx.Check(mfc::Items(mfc::Control(adapter, IDC_ADAPTER_CALLERID)) == std::vector<std::string>{"4711", "4712"},
              "back on the adapter page the caller-id box offers the new MSNs 4711 and 4712");
    ui.Select(adapter, IDC_ADAPTER_CALLERID, "4711");
    lab::panel::ShowWindow(ctx, "Adapter Settings again", window, shots);
    ctx.Check(mfc::Enabled(mfc::Control(window, IDC_APPLY)), "Apply is enabled after the changes");
    // Apply saves with the window still open. The next check sees the button disabled again, so
    // the OK that follows has no further change to save.
    ui.Click(window, IDC_APPLY);
    ctx.Check(!mfc::Enabled(mfc::Control(window, IDC_APPLY)), "Apply is disabled again after the save");
    ui.Click(window, IDOK);
  });
  ctx.Check(admin.windows == 1 && admin.settled, "the window closes with OK and the applet returns");
  // The size is tested before the first two entries are read. The two names fix the start of the
  // order.
  ctx.Check(visited.size() >= 8 && visited[0] == "General Informations" && visited[1] == "Adapter Settings",
            "every node of the tree was visited, in tree order (" + std::to_string(visited.size()) + ")");

  auto vendor = ws1.Registry().Open(kVendor);
  // Gives null both for a key that did not open and for a missing value, so every use tests the
  // pointer before it converts the value.
  auto value = [&](const char* name) { return vendor ? vendor->FindValue(name) : nullptr; };
  ctx.Check(value("SingleCallerIDFlag") && value("SingleCallerIDFlag")->AsDword() == 1u && value("SingleCallerIDNr") &&
                value("SingleCallerIDNr")->AsString() == "4711",
            "the controller's VendorSpecific key has SingleCallerIDFlag 1 and SingleCallerIDNr 4711");
  // The CAPI MSN is checked in two places, in this list below the adapter's class key and in the
  // MSN tree, because the save writes both.
  ctx.Check(value("CapiMSNs") && value("CapiMSNs")->AsMultiString() == std::vector<std::string>{"4712"},
            "CapiMSNs holds 4712");
  auto capiList = ws1.Registry().Open(std::string(kMsnTree) + "\\Adapter1\\CAPI");
  const emu::registry::Value* msn1 = capiList ? capiList->FindValue("MSN1") : nullptr;
  ctx.Check(msn1 && msn1->AsString() == "4712", "the MSN tree's CAPI list of Adapter1 holds 4712");
  auto callerIds = lab::panel::LogLines(admin.activityLog, "CFG_FCTN_CALLERID: Contr: 1 , Line: 1, SingleCaller-ID: 4711");
  auto starts = lab::panel::LogLines(admin.activityLog, "IOCTL-Function: 1 ");
  ctx.Check(!callerIds.empty() && !starts.empty(), "the drivers got the caller id 4711 in a configuration pass");
  lab::panel::PrintBoxes(ctx, admin);
  ctx.Out() << "  the saved keys:\n";
  // Two exports are joined, each with its own REGEDIT4 heading; the loop drops the headings, the
  // blank lines and the CR that getline leaves.
  std::istringstream dump(ws1.Registry().ToRegedit4(kVendor) + ws1.Registry().ToRegedit4(kMsnTree));
  for (std::string line; std::getline(dump, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line != "REGEDIT4") ctx.Out() << "    " << line << "\n";
  }

  // The adapter restarts with the machine and reads the values back.
  ws1.Shutdown();
  // The shutdown comes first, then the firmware and the adapter on the same line1, then the boot
  // in which zelvwan reads the saved values.
  lab::windows::WriteUsbFirmware(ws1);
  lab::windows::PlugVintorraUsb(ws1, exchange, {line1});
  if (!lab::panel::BootPanelWorkstation(ctx, ws1)) return;
  zelvwan::MiniportAdapter* a = lab::windows::FirstZelvwanAdapter(ws1);
  // The driver's list is one text buffer; with a single number it equals "4712" exactly, so a
  // further entry would fail the check.
  ctx.Check(a && std::string(a->CapiMsnListBuffer) == "4712", "zelvwan starts with the CAPI MSN 4712");
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
}
