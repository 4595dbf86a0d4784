// The control panel and the sharing service on a LAN. On ws1, a Windows 2000
// workstation with a Vintorra USB adapter and the sharing service VinShare
// (its card on a line of its own), an administrator sets the server's
// address and port on the "VinShare Server" page, admits the LAN on the
// "IP Security" page, applies, starts the service from the page and sees
// its start in the "Protocol" page; a change applied while it runs makes it
// read its parameters again. On ws2, a workstation without an
// adapter and with no server configured, the applet's search scans the LAN,
// finds ws1 and takes it; the "VinShare Client" page shows it. A CAPI
// application on ws2 then calls ws3 through the service on ws1. Last, the
// administrator stops the service from its page.
#include "lab/zelvlab/scenarios/PanelWorkstation.h"
#include "lab/zelvlab/scenarios/SharingLan.h"
#include "sim/vinshare/VinShareService.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/PageIds.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/VinShareClientDlg.h"
#include "windows/zelvisdn/pages/VinShareSearchDlg.h"
#include "windows/zelvisdn/pages/VinShareServerGeneralDlg.h"
#include "windows/zelvisdn/pages/VinShareServerLogDlg.h"
#include "windows/zelvisdn/pages/VinShareServerSecurityDlg.h"

namespace {

constexpr emu::net::Address kClientAddress = emu::net::MakeAddress(192, 168, 1, 10);

// The applet run from the control panel for the hands of the scenario: its
// windows stay open until the user closes them.
class PanelSession {
 public:
  // Opens the panel on a thread of its own, because DoubleClick does not return while the applet's
  // windows are open. Settle brings the constructor back once that thread has come to rest, so the
  // scenario can work on the open window. scope_ needs process_ to be set already, and the order
  // of the member declarations ensures that.
  PanelSession(emu::Machine& m, emu::UserAccount user)
      : machine_(m), process_(m.StartProcess("control.exe", user)), scope_(&m, &process_) {
    mfc::SetFailureHook([](const std::string&) {});  // message boxes take their first button
    ui_ = std::make_unique<mfc::UiThread>("control.exe");
    ui_->Post([this] {
      if (panel_.Open(zelvisdn::kModuleName)) panel_.DoubleClick(0);
      panel_.Close();
      // Reached when the applet has returned and the panel is closed, which is what Done()
      // reports.
      done_ = true;
    });
    ui_->Settle();
  }
  // The thread must go first. Its posted function uses panel_ and done_, which are declared after
  // ui_ and would otherwise be destroyed before it. After that the hook can be removed and the
  // process ended.
  ~PanelSession() {
    ui_.reset();
    mfc::SetFailureHook(nullptr);
    machine_.EndProcess(process_);
  }
  mfc::UiThread& Ui() { return *ui_; }
  bool Done() const { return done_; }
  // Looks the window up on each call, so the answer is null before it opens and after it closes.
  HWND Window() const { return mfc::FindDialogByTemplate(IDD_CONFIG_MAIN); }
  // Selects the node and returns its page.
  HWND Show(std::string_view path, int templateId) {
    // The path names nested nodes with a slash, as in "VinShare Server/Protocol". The page is then
    // found by its dialog template, and callers compare the result with null before they rely on
    // it.
    ui_->SelectTreeItem(mfc::Control(Window(), IDC_PAGE_TREE), path);
    return mfc::FindDialogByTemplate(templateId);
  }
  // Runs the emulated world for t, which gives the service and the page's status display time to
  // act.
  void Wait(emu::Ticks t) { machine_.GetWorld().RunFor(t); }
  std::vector<mfc::MessageBoxRecord> Boxes() const { return mfc::MessageBoxes(); }

 private:
  emu::Machine& machine_;
  emu::Process& process_;
  emu::ContextScope scope_;
  std::unique_ptr<mfc::UiThread> ui_;
  emu::win32::ControlPanel panel_;
  bool done_ = false;
};

// Reads a DWORD and holds the registry's mutex until the value has been taken, because v points to
// data in the registry. A missing key, a missing value or another type gives 0xFFFFFFFF, which
// differs from the addresses, ports and flags expected here, so such a check fails.
DWORD DwordAt(emu::Machine& m, const std::string& key, const char* name) {
  std::lock_guard lock(m.Registry().Mutex());
  auto k = m.Registry().Open(key);
  const emu::registry::Value* v = k ? k->FindValue(name) : nullptr;
  return v ? v->AsDword().value_or(0xFFFFFFFF) : 0xFFFFFFFF;
}

// Collects one column from top to bottom; an empty list gives an empty vector.
std::vector<std::string> Column(HWND list, int column) {
  std::vector<std::string> cells;
  for (int r = 0; r < mfc::RowCount(list); ++r) cells.push_back(mfc::Cell(list, r, column));
  return cells;
}

// Compares whole cells, so "service started" does not match a longer text that contains it.
bool Has(const std::vector<std::string>& texts, const std::string& what) {
  return std::find(texts.begin(), texts.end(), what) != texts.end();
}

}  // namespace

// Three applet sessions surround one CAPI call, and the state passes between them through the
// machines: the first session leaves the service running on ws1, the second stores its address on
// ws2, the call uses both, and the third stops the service. Each session lives in a block of its
// own, so its process and hook are gone before the next one starts.
ZELVLAB_NAMED_SCENARIO(panel_sharing, "panel-sharing",
                       "An administrator configures and starts the sharing service from its pages; another "
                       "workstation's search finds and takes it, and a CAPI call goes through it") {
  using capi2032::testing::CapiTestApp;
  constexpr std::size_t kBlocks = 20;
  constexpr const char* kParameters = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Parameters";
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto ws1Line = exchange.AddLine({"ws1-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                   sim::isdn::DChannelProtocol::kDss1, {"4711"}});
  // The service's card has its own line with 4712, so the call from ws2 goes out here and leaves
  // ws1's adapter on 4711 alone.
  auto shareLine = exchange.AddLine({"ws1-share", sim::isdn::LineKind::kBasicRate,
                                     sim::isdn::Access::kPointToMultipoint, sim::isdn::DChannelProtocol::kDss1,
                                     {"4712"}});
  auto ws3Line = exchange.AddLine({"ws3-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                   sim::isdn::DChannelProtocol::kDss1, {"4721"}});
  emu::Machine& ws1 = lab::panel::BuildPanelWorkstation(world, exchange, ws1Line, "ws1", emu::OsKind::kWin2000,
                                                        ctx.Disks());
  world.Net().AddHost({"ws1", lab::sharing::kServerAddress, &ws1});
  // The service admits the user of ws2's applications and its administrator.
  sim::vinshare::ServerConfig base = lab::sharing::ServerConfig();
  base.users.push_back("administrator");
  sim::vinshare::InstallVinShareService(ws1, exchange, {shareLine}, base);
  // Saved before the boot, so the registry file already contains what the installation of the
  // service added.
  ws1.Registry().SaveFile(ws1.RegistryFile());
  emu::Machine& ws2 = lab::sharing::BuildSharingWorkstation(world, "ws2", kClientAddress, ctx.Disks(), 0);
  // ws2 is built as a sharing workstation, so the panel module and the window system are added to
  // it by hand before it boots.
  ws2.InstallModule(zelvisdn::ZelvIsdnModule());
  emu::win32::InstallWindows(ws2);
  emu::Machine& ws3 = lab::capi::BuildCapiWorkstation(world, exchange, ws3Line, "ws3", ctx.Disks());
  std::string error;
  bool up = lab::panel::BootPanelWorkstation(ctx, ws1) && lab::panel::BootPanelWorkstation(ctx, ws3) &&
            ctx.Check(lab::windows::BootWindowsMachine(ws2, &error), "ws2 boots " + error);
  if (!up) {
    ws1.Shutdown();
    ws2.Shutdown();
    ws3.Shutdown();
    return;
  }

  // ---- ws1: the administrator configures and starts the service ----
  {
    PanelSession admin(ws1, {"administrator", true});
    bool open = ctx.Check(admin.Window() != nullptr, "ws1: the configuration window opens");
    HWND server = open ? admin.Show("VinShare Server", IDD_VINSHARE_SERVER) : nullptr;
    if (ctx.Check(server != nullptr, "ws1: the \"VinShare Server\" page is shown")) {
      auto& ui = admin.Ui();
      // Gives the page time to ask for the service's state before its text is compared.
      admin.Wait(2 * emu::kSecond);
      ctx.Check(mfc::Text(mfc::Control(server, IDC_VSSERVER_STATUS)) == "The service has not been started." &&
                    mfc::Text(mfc::Control(server, IDC_VSSERVER_START)) == "Start",
                "ws1: the page says the service has not been started and offers Start");
      ui.SetAddress(mfc::Control(server, IDC_VSSERVER_ADDRESS), lab::sharing::Dotted(lab::sharing::kServerAddress));
      ui.ReplaceText(server, IDC_VSSERVER_PORT, "1886");
      HWND security = admin.Show("VinShare Server/IP Security", IDD_VINSHARE_SECURITY);
      ui.SetAddress(mfc::Control(security, IDC_VSSEC_ADDRESS), "192.168.1.0");
      ui.SetAddress(mfc::Control(security, IDC_VSSEC_NETMASK), "255.255.255.0");
      ui.ReplaceText(security, IDC_VSSEC_COMMENT, "LAN");
      // Allow takes over the address, the mask and the comment, so these must be filled in first;
      // the list then has one row.
      ui.Click(security, IDC_VSSEC_ALLOW);
      ctx.Check(mfc::RowCount(mfc::Control(security, IDC_PAGE_LIST)) == 1,
                "ws1: the address list admits 192.168.1.0/255.255.255.0");
      // Apply has to come before Start: the service reads its address and port from the registry
      // when it starts.
      ui.Click(admin.Window(), IDC_APPLY);
      ctx.Check(DwordAt(ws1, kParameters, "ServerIPAddress") == lab::sharing::kServerAddress &&
                    DwordAt(ws1, kParameters, "ServerIPPort") == 1886,
                "ws1: Apply writes ServerIPAddress 192.168.1.2 and ServerIPPort 1886 into the service's Parameters");
      // The page is selected again and its handle fetched anew, because the security page has been
      // in front since.
      server = admin.Show("VinShare Server", IDD_VINSHARE_SERVER);
      ui.Click(server, IDC_VSSERVER_START);
      admin.Wait(5 * emu::kSecond);
      // Null when no server runs on ws1, so it is tested before the address and port. The page's
      // text and the server object are checked separately, which shows that the display agrees
      // with the service.
      sim::vinshare::VinShareServer* running = sim::vinshare::RunningVinShareServer(ws1);
      ctx.Check(mfc::Text(mfc::Control(server, IDC_VSSERVER_STATUS)) == "Running" &&
                    mfc::Text(mfc::Control(server, IDC_VSSERVER_START)) == "Stop",
                "ws1: after Start the page shows the service running and offers Stop");
      ctx.Check(running && running->Listening() && running->Config().address == lab::sharing::kServerAddress &&
                    running->Config().port == 1886,
                "ws1: the service manager started VinShare, which serves on 192.168.1.2 port 1886");
      // A saved change reaches the running service (control code 129).
      ui.Click(server, IDC_VSSERVER_FORWARD);
      // The count of 2 is made up of the reading at the start and the one this Apply causes. The
      // earlier Apply came before the service ran and adds nothing.
      ui.Click(admin.Window(), IDC_APPLY);
      ctx.Check(DwordAt(ws1, kParameters, "ForwardIncommingCalls") == 1 &&
                    sim::vinshare::VinShareParameterReads(ws1) == 2,
                "ws1: Apply with the service running makes it read its parameters again");
      HWND log = admin.Show("VinShare Server/Protocol", IDD_VINSHARE_LOG);
      // The event texts are in column 2, counted from 0.
      auto logged = Column(mfc::Control(log, IDC_PAGE_LIST), 2);
      ctx.Check(Has(logged, "service started") && Has(logged, "parameters read again"),
                "ws1: the \"Protocol\" page shows the service's start and its second reading");
      ui.Click(admin.Window(), IDOK);
    }
    // Stands outside the page check, so the end of the applet is tested even when a page did not
    // appear. Closing with OK is what lets DoubleClick return and sets the flag.
    ctx.Check(admin.Done(), "ws1: the applet ends with OK");
  }

  // ---- ws2: the search finds the server and the client takes it ----
  {
    PanelSession user(ws2, {"administrator", true});
    // On ws2 the search dialog comes up first; the configuration window follows when a server has
    // been accepted with OK.
    HWND search = mfc::FindDialogByTemplate(IDD_VINSHARE_SEARCH);
    if (ctx.Check(search != nullptr, "ws2: with no server configured the applet opens the server search")) {
      auto& ui = user.Ui();
      ui.SetAddress(mfc::Control(search, IDC_VSSEARCH_FROM), "192.168.1.1");
      ui.SetAddress(mfc::Control(search, IDC_VSSEARCH_TO), "192.168.1.20");
      ui.Click(search, IDC_VSSEARCH_SCAN);
      // The whole list is compared, so a second server or a different port count would fail. The
      // range holds ws2's own address as well, which must not appear.
      auto found = mfc::Items(mfc::Control(search, IDC_VSSEARCH_SERVERS));
      ctx.Check(found == std::vector<std::string>{"192.168.1.2 [ws1], Ports: 1"},
                "ws2: the scan of 192.168.1.1 to 192.168.1.20 finds ws1 on port 1886");
      std::string info = mfc::Text(mfc::Control(search, IDC_VSSEARCH_INFO));
      // Comparing with 0 asks for the text at the very beginning; further information may follow
      // it.
      ctx.Check(info.find("Server-Name: VINSHARE-LAB\r\nServer-Type: VinShare-Server") == 0,
                "ws2: its information names VINSHARE-LAB, a VinShare server");
      ui.Click(search, IDOK);
      // Show needs the main window, so it is called only if accepting the server has opened one.
      HWND client = user.Window() ? user.Show("VinShare Client", IDD_VINSHARE_CLIENT) : nullptr;
      if (ctx.Check(client != nullptr, "ws2: the configuration window shows the \"VinShare Client\" page")) {
        ctx.Check(mfc::Address(mfc::Control(client, IDC_VSCLIENT_ADDRESS)) == "192.168.1.2" &&
                      mfc::Text(mfc::Control(client, IDC_VSCLIENT_PORT)) == "1886",
                  "ws2: the client page shows the server 192.168.1.2, port 1886");
        ui.Click(user.Window(), IDOK);
      }
    }
    ctx.Check(user.Done(), "ws2: the applet ends");
  }
  const std::string clientKey = "HKLM\\Software\\Zelvanour\\VinShare Client\\1.0\\Server";
  // Read from the registry after the session has ended, so this tests what was stored and not what
  // the page displayed.
  ctx.Check(DwordAt(ws2, clientKey, "IPAddress") == lab::sharing::kServerAddress &&
                DwordAt(ws2, clientKey, "Port") == 1886 &&
                DwordAt(ws2, "HKLM\\SOFTWARE\\Zelvanour", "LastConnectionMode") == CONNECTION_SHARING_TYPE1,
            "ws2: the client settings name the server and the connection mode is 3");

  // ---- a CAPI call from ws2 through the service on ws1 ----
  CapiTestApp::Options callerOptions, calledOptions;
  // The seeds mirror each other: the caller's seed 0 is the called side's peerSeed, and the called
  // side's seed 1 is the caller's. Each end can therefore work out the bytes it should receive.
  callerOptions.seed = 0;
  callerOptions.peerSeed = 1;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  lab::capi::Application callerApp(ws2, "capiapp.exe", callerOptions), calledApp(ws3, "capiapp.exe", calledOptions);
  std::optional<DWORD> calledListen, registered;
  std::optional<CapiTestApp::Result> call, answer;
  // The called side starts first and publishes the result of Listen, so the scenario can hold the
  // call back until ws3 is listening.
  calledApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    calledListen = app.Listen();
    answer = app.Answer(kBlocks);
    app.Release();
  });
  // Without this wait the call could reach ws3 before anyone listens there.
  world.RunUntil([&] { return calledListen.has_value(); }, 10 * emu::kSecond);
  std::size_t usersSeen = 0;
  callerApp.Start([&](CapiTestApp& app) {
    registered = app.Register();
    if (*registered != 0) return;
    // Counted after Register and before Release, while the application is still known to the
    // service. The value stays 0 if registration fails or no service runs.
    if (auto* s = sim::vinshare::RunningVinShareServer(ws1)) usersSeen = s->Users().size();
    call = app.Call("4721", kBlocks);
    app.Release();
  });
  // Waits for both ends, as each must have its own result. If either stays empty, the limit of 600
  // emulated seconds ends the wait and the check below fails.
  world.RunUntil([&] { return call && answer; }, 600 * emu::kSecond);
  callerApp.Finish();
  calledApp.Finish();
  // An empty optional is not equal to 0, so an application that never came to register fails here
  // as well.
  ctx.Check(registered == 0u && usersSeen == 1, "ws2's application registers at the service on ws1");
  ctx.Check(call && answer && call->Ok(kBlocks) && answer->Ok(kBlocks),
            "ws2 calls 4721 on ws3 through ws1's service: 20 blocks each way, byte for byte");

  // ---- ws1: the administrator stops the service ----
  {
    // The service went on running after the first session closed, so this new session finds it
    // active.
    PanelSession admin(ws1, {"administrator", true});
    HWND server = admin.Window() ? admin.Show("VinShare Server", IDD_VINSHARE_SERVER) : nullptr;
    if (ctx.Check(server != nullptr, "ws1: the \"VinShare Server\" page is shown again")) {
      admin.Wait(2 * emu::kSecond);
      // The same button starts and stops the service: its text is now Stop, and after the click it
      // must read Start again.
      admin.Ui().Click(server, IDC_VSSERVER_START);
      admin.Wait(5 * emu::kSecond);
      ctx.Check(mfc::Text(mfc::Control(server, IDC_VSSERVER_START)) == "Start" &&
                    !sim::vinshare::RunningVinShareServer(ws1),
                "ws1: Stop on the page stops the service");
      // No setting was edited in this session, so Cancel is enough to close the window.
      admin.Ui().Click(admin.Window(), IDCANCEL);
    }
  }
  // Printed on request, and taken from the disk before ws1 is shut down.
  if (ctx.WantsLog()) {
    std::ifstream in(ws1.SystemDir() / "Zelvanour.log", std::ios::binary);
    ctx.Out() << "-- ws1 activity log\n";
    for (std::string line; std::getline(in, line);) ctx.Out() << "   " << line << "\n";
  }
  ws1.Shutdown();
  ws2.Shutdown();
  ws3.Shutdown();
}
