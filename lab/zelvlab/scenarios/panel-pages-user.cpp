// The configuration window for a user without write rights on a Windows
// 2000 workstation with a Vintorra USB adapter: every page opens and
// shows its values, a change enables neither Apply nor OK, Enter does not
// save, and Cancel closes without a question; the registry is unchanged.
#include "lab/zelvlab/scenarios/PanelWorkstation.h"
#include "windows/zelvisdn/pages/AdapterGeneralDlg.h"

// The test is mostly about what must not happen: the state is recorded first, the user tries a
// change, Enter and Cancel, and afterwards the registry text, the message boxes and the request
// log are compared with an untouched system.
ZELVLAB_NAMED_SCENARIO(panel_pages_user, "panel-pages-user",
                       "A user without write rights visits every page of the configuration window; nothing can be saved") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto line1 = exchange.AddLine({"ws1-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                 sim::isdn::DChannelProtocol::kDss1, {"4711"}});
  emu::Machine& ws1 = lab::panel::BuildPanelWorkstation(world, exchange, line1, "ws1", emu::OsKind::kWin2000, ctx.Disks());
  if (!lab::panel::BootPanelWorkstation(ctx, ws1)) {
    ws1.Shutdown();
    return;
  }
  // Taken after the boot and before the applet, so whatever the drivers write while starting is
  // not counted as a change by the user.
  std::string before = ws1.Registry().ToRegedit4();
  int shots = 0;
  std::size_t visited = 0;
  auto user = lab::panel::RunAppletWindow(ctx, ws1, {"anna", false}, [&](mfc::UiThread& ui, HWND window) {
    ctx.Check(!mfc::Enabled(mfc::Control(window, IDOK)), "OK starts disabled");
    HWND tree = mfc::Control(window, IDC_PAGE_TREE);
    for (const std::string& node : mfc::TreePaths(tree)) {
      ui.SelectTreeItem(tree, node);
      ++visited;
      if (node == "Adapter Settings") {
        auto* w = dynamic_cast<CConfigMainDlg*>(CWnd::FromHandle(window));
        // The click is a real edit on the adapter page, and both buttons are tested at once,
        // before another page is selected.
        ui.Click(w->Page(PAGE_ADAPTER)->m_hWnd, IDC_ADAPTER_SINGLE_CALLERID);
        ctx.Check(!mfc::Enabled(mfc::Control(window, IDC_APPLY)) && !mfc::Enabled(mfc::Control(window, IDOK)),
                  "a change enables neither Apply nor OK");
      }
      lab::panel::ShowWindow(ctx, node, window, shots);
    }
    // The click moves to the tree first, so that Enter is not given to a control on the last page
    // visited.
    ui.Click(tree);
    ui.Key(VK_RETURN);
    ctx.Check(mfc::Visible(window), "Enter does not save and close");
    ui.Click(window, IDCANCEL);
  });
  ctx.Check(user.windows == 1 && user.settled && visited >= 8, "every page was visited and Cancel closed the window");
  bool asked = false;
  // Keeps true once one box has matched, whichever boxes follow.
  for (const auto& b : user.boxes) asked = asked || b.text.find("without saving") != std::string::npos;
  ctx.Check(!asked, "Cancel asked nothing");
  ctx.Check(ws1.Registry().ToRegedit4() == before, "the registry is as it was");
  // The space after the 1 matters: without it the search would also find functions 12 and 14.
  ctx.Check(lab::panel::LogLines(user.activityLog, "IOCTL-Function: 1 ").empty(), "no configuration pass was begun");
  lab::panel::PrintBoxes(ctx, user);
  ws1.Shutdown();
}
