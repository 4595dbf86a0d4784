// The control panel loads the settings of two workstations: Windows 2000
// and Windows NT 4, each with a Vintorra USB adapter. An administrator
// opens the applet; the model finds the adapter in its system's registry
// layout, asks the CAPI library (capi2032 and ZelvCAPI) for the
// controllers, and prints its settings printout.
#include "lab/zelvlab/scenarios/PanelWorkstation.h"

// Both machines live in one world on one exchange but are tested one after the other with the same
// steps. What differs between the systems stands in the stations table: the adapter's registry key
// and the form of the switch type. For each machine the callback copies the model's results out,
// and the checks compare them with the state of the running zelvwan adapter, so the panel's view
// is measured against the driver's.
ZELVLAB_NAMED_SCENARIO(panel_load, "panel-load",
                       "The control panel loads the settings of a Windows 2000 and an NT 4 workstation with USB adapters") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  // The braces are evaluated in order, so w2k is built before nt4, and both exist before the first
  // one boots.
  struct Workstation {
    emu::Machine* machine;
    const char* key;          // the adapter key the model must find
    DWORD switchType;         // the D-channel protocol in the variant's form
  } stations[] = {
      {&lab::panel::BuildPanelWorkstation(world, exchange, l1, "w2k", emu::OsKind::kWin2000, ctx.Disks()), "0000", 0x80},
      {&lab::panel::BuildPanelWorkstation(world, exchange, l2, "nt4", emu::OsKind::kWinNT4, ctx.Disks()), "ZelvanourWAN1",
       4},
  };
  for (const auto& s : stations) {
    emu::Machine& m = *s.machine;
    ctx.Out() << "-- " << m.Name() << " (" << emu::OsKindName(m.Os()) << ")\n";
    // A machine that does not boot is shut down and skipped; the loop still goes on to the next
    // one.
    if (!lab::panel::BootPanelWorkstation(ctx, m)) {
      m.Shutdown();
      continue;
    }
    zelvwan::MiniportAdapter* a = lab::windows::FirstZelvwanAdapter(m);
    std::vector<ControllerSettings> controllers;
    std::string printout;
    int flag = -1;
    auto run = lab::panel::RunApplet(m, {"administrator", true}, [&](CConfigMainDlg&, CConfigApp& app) {
      // Copied by value, so the checks can use the list after the applet has ended.
      controllers = app.Model->Controllers;
      flag = app.Model->ControllerUtil().ManufacturerFlag();
      // The answer to the file dialog is prepared before PrintSettings, which asks for the path
      // while it runs.
      mfc::ExpectFileDialog({true, "C:\\Zelvanour_CPL_Settings.log"});
      app.Model->PrintSettings();
      // The applet writes to a path inside the emulated machine; HostPath turns it into the path
      // on which the host can open the file.
      std::ifstream in(m.HostPath("C:\\Zelvanour_CPL_Settings.log"), std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      printout = all.str();
      // Nothing was edited, so the window is left by Cancel and no save is involved.
      return IDCANCEL;
    });
    ctx.Check(run.opened && run.windows == 1, m.Name() + ": the applet starts and its window would open");
    ctx.Check(flag == CAPI_ZELVANOUR_LOCAL, m.Name() + ": the maker's CAPI on local adapters");
    // Guards everything read from the first controller: unless the counts agree and the list has
    // an entry, e and c are null and the checks that use them fail at their first condition.
    bool listed = controllers.size() == a->CapiControllerCount && !controllers.empty();
    const ControllerEntry* e = listed ? &controllers[0].Controller : nullptr;
    // The adapter ID packs the family into the upper 16 bits and the type into the lower ones:
    // family 7 and type 1 give 7 << 16 | 1 = 0x00070001. The cast to DWORD makes the shift
    // unsigned and 32 bits wide.
    ctx.Check(listed && e->Controller == a->CapiControllerBase + 1u && e->NetcardNumber == a->NetcardNumber &&
                  e->AdapterID == (DWORD{a->CardFamily} << 16 | a->CardType) && e->Name == "Vintorra USB U1  ( 1 )",
              m.Name() + ": the controller list is zelvwan's: controller 1, netcard " + std::to_string(a->NetcardNumber) +
                  ", adapter $00070001");
    const ControllerSettings* c = listed ? &controllers[0] : nullptr;
    ctx.Check(c && c->RegistryKey == s.key, m.Name() + ": the adapter is found at its key " + s.key);
    ctx.Check(c && c->IsdnSwitchType == s.switchType && c->NdisIn.size() == 2 && c->NdisIn[0].MSN == "4711" &&
                  c->NdisIn[1].MSN == "4712" && c->BChannelProtocol == 1,
              m.Name() + ": the settings zelvwan started with: D-channel protocol, incoming MSNs 4711 and 4712, B protocol 1");
    // The search strings include CR LF, so a value with anything after it on its line does not
    // match.
    ctx.Check(printout.find("Values for Controller 1\r\n") != std::string::npos &&
                  printout.find("CAPI-ManuFlag:            Zelvanour Local CAPI\r\n") != std::string::npos,
              m.Name() + ": the settings printout is written");
    auto lock = lab::panel::LogLines(run.activityLog, "IOCTL-Function: 14 returned");
    ctx.Check(lock.size() == 1, m.Name() + ": the drivers were asked once whether the configuration may change");
    // With an unsupported configuration request there is no answer to judge, so the run prints a
    // note and does not fail. Otherwise the log must contain the positive answer.
    if (lab::panel::ConfigRequestsNotSupported(run))
      ctx.Out() << "  ZelvCAPI answers the configuration request \"not supported\" yet: the lock check could not be"
                   " answered (its message box below); the request itself went out\n";
    else
      ctx.Check(!lab::panel::LogLines(run.activityLog, "Config Possible: 1").empty(),
                m.Name() + ": the drivers allow the configuration to change");
    lab::panel::PrintBoxes(ctx, run);
    ctx.Out() << "  settings printout:\n";
    std::istringstream lines(printout);
    for (std::string line; std::getline(lines, line);) {
      // getline splits at LF and leaves the CR; the empty test must come first because back()
      // needs at least one character.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ctx.Out() << "    " << line << "\n";
    }
    ctx.PrintLogs(m);
    m.Shutdown();
  }
}
