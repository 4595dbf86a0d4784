// Access control made on the control panel's pages: on a Windows 2000
// workstation with a Vintorra USB adapter an administrator reserves 4712
// for CAPI applications, switches access control on for the controller on
// "Access Control Settings" with every driver accepting calls by default,
// adds ws2's number 4721 as denied for CAPI applications on "Adapter
// specific settings", and saves with OK. After the adapter's restart
// zelvwan has read the rules from the access-control file: ws2's call to
// 4712 is refused and the listening application never sees it, while
// ws3's call goes through.
#include "lab/zelvlab/scenarios/PanelWorkstation.h"
#include "windows/zelvisdn/pages/AccAdapterDlg.h"
#include "windows/zelvisdn/pages/AccMainDlg.h"

namespace {

constexpr const char* kCaller = "4721";  // ws2
constexpr const char* kCapiMsn = "4712";

// The tree node of a caption path ("a/b"), or null.
HTREEITEM Next(HWND tree, UINT code, HTREEITEM item) {
  return reinterpret_cast<HTREEITEM>(
      ::SendMessage(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM FindNode(HWND tree, const std::string& path) {
  HTREEITEM item = Next(tree, TVGN_ROOT, nullptr);
  std::size_t at = 0;
  while (item) {
    std::size_t slash = path.find('/', at);
    std::string caption = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    char text[128] = {};
    TVITEM tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = sizeof text;
    ::SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
    if (caption != text) {
      item = Next(tree, TVGN_NEXT, item);
      continue;
    }
    if (slash == std::string::npos) return item;
    at = slash + 1;
    item = Next(tree, TVGN_CHILD, item);
  }
  return nullptr;
}

// The administrator's hands in the window: the two pages, then OK.
int DenyCaller(CConfigMainDlg& window, CConfigApp& app, bool& pagesShown, bool& saved) {
  app.Model->Controllers.at(0).MsnCapi = {kCapiMsn};  // as the CAPI MSN page leaves it
  HWND tree = ::GetDlgItem(window.m_hWnd, IDC_PAGE_TREE);
  auto show = [&](const char* path, int kind) -> HWND {
    HTREEITEM node = FindNode(tree, path);
    if (node) ::SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node));
    CDialog* page = window.Page(kind);
    return page ? page->m_hWnd : nullptr;
  };
  auto click = [](HWND page, int id) { ::SendMessage(::GetDlgItem(page, id), BM_CLICK, 0, 0); };
  HWND main = show("Access Control Settings", PAGE_ACCESS);
  HWND list = main ? show("Access Control Settings/Adapter specific settings", PAGE_ACCESS_ADAPTER) : nullptr;
  pagesShown = main && list;
  if (!pagesShown) return IDCANCEL;
  show("Access Control Settings", PAGE_ACCESS);
  click(main, IDC_ACC_ENABLE);
  for (int accept : {IDC_ACC_NDIS_ACCEPT, IDC_ACC_COM_ACCEPT, IDC_ACC_CAPI_ACCEPT}) click(main, accept);
  show("Access Control Settings/Adapter specific settings", PAGE_ACCESS_ADAPTER);
  ::SetDlgItemTextA(list, IDC_ACC_MSN, kCaller);
  click(list, IDC_ACC_DENIED);
  click(list, IDC_ACC_CAPI);  // CAPI and NDIS ...
  click(list, IDC_ACC_NDIS);  // ... then CAPI alone
  click(list, IDC_ADD);
  // What OK does: every page into the model, then the save.
  window.TransferAllPages();
  saved = app.Model->SaveParams();
  return IDOK;
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(panel_access, "panel-access",
                       "An access-control entry made on the control panel's pages refuses the next call from that number") {
  constexpr std::size_t kBlocks = 5;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto bri = [&](const char* name, std::vector<std::string> msns) {
    return exchange.AddLine({name, sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                             sim::isdn::DChannelProtocol::kDss1, std::move(msns)});
  };
  auto line1 = bri("ws1-bri", {"4711", kCapiMsn});
  emu::Machine& ws1 = lab::panel::BuildPanelWorkstation(world, exchange, line1, "ws1", emu::OsKind::kWin2000, ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, bri("ws2-bri", {kCaller}), "ws2", ctx.Disks());
  emu::Machine& ws3 = lab::capi::BuildCapiWorkstation(world, exchange, bri("ws3-bri", {"4731"}), "ws3", ctx.Disks());
  auto end = [&] {
    ctx.PrintLogs(ws1);
    for (emu::Machine* m : {&ws1, &ws2, &ws3}) m->Shutdown();
  };
  for (emu::Machine* m : {&ws1, &ws2, &ws3})
    if (!lab::panel::BootPanelWorkstation(ctx, *m)) return end();

  bool pagesShown = false, saved = false;
  auto admin = lab::panel::RunApplet(ctx, ws1, {"administrator", true}, [&](CConfigMainDlg& window, CConfigApp& app) {
    return DenyCaller(window, app, pagesShown, saved);
  });
  ctx.Check(admin.windows == 1 && pagesShown && saved, "the administrator fills both access-control pages and saves");
  std::ifstream file(ws1.DriversDir() / "ZelvAccess.ctl", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  ctx.Check(text.str() == std::string("#VAC\r\nA;1;;123\r\nD;1;") + kCaller + ";3\r\n",
            std::string("the access-control file accepts every call on controller 1 but those of ") + kCaller +
                " for CAPI applications");
  ctx.Out() << "  ZelvAccess.ctl:\n";
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ctx.Out() << "    " << line << "\n";
  }
  lab::panel::PrintBoxes(ctx, admin);

  // The adapter restarts with the machine.
  ws1.Shutdown();
  lab::windows::WriteUsbFirmware(ws1);
  lab::windows::PlugVintorraUsb(ws1, exchange, {line1});
  if (!lab::panel::BootPanelWorkstation(ctx, ws1)) return end();

  auto refused = lab::capi::Call(world, ws1, ws2, kCapiMsn, kBlocks);
  ctx.Check(refused.listen == 0u, "a CAPI application on ws1 listens on 4712");
  ctx.Check(!refused.answered || !refused.answered->connected, "... and never gets ws2's call");
  ctx.Check(refused.dialled && !refused.dialled->connected, "ws2's call is refused");
  ctx.Check(lab::windows::ZelvwanDebugLog(ws1).find("Access Control failed call will be rejected!") != std::string::npos,
            "... by zelvwan's access control");
  if (refused.dialled)
    ctx.Out() << "  ws2's call ended with reason $" << std::hex << refused.dialled->disconnectReason << std::dec
              << "\n";
  auto taken = lab::capi::Call(world, ws1, ws3, kCapiMsn, kBlocks);
  ctx.Check(taken.Ok(kBlocks), std::string("ws3's call to 4712 is taken and carries ") + std::to_string(kBlocks) +
                                   " blocks each way");
  end();
}
