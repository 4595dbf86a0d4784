// The control panel saves on a Windows 2000 workstation with a Vintorra USB
// adapter. Another user's save is refused and changes nothing; then an
// administrator reserves the MSN 4712 for CAPI applications and changes
// the D-channel protocol, and saves: the registry has the new values in
// the Windows 2000 layout and the drivers got the configuration pass
// (start ... stop). After the adapter restarts, zelvwan has read them back
// and a call from another workstation to 4712 is taken by a CAPI
// application.
#include "lab/zelvlab/scenarios/PanelWorkstation.h"
#include "platform/ndis/NdisLoader.h"

namespace {

// The adapter's instance key. IsdnSwitchType is read directly here, while CapiMSNs lies deeper,
// below \0\VendorSpecific, as it belongs to controller 0.
constexpr const char* kInstance =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
constexpr const char* kMsnTree = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\MSN";

// What the administrator changes in the configuration window.
int ChangeAndSave(CConfigApp& app, bool& saved) {
  // Both users go through this same edit, so the difference in outcome comes from their rights
  // alone. at(0) throws when the model found no controller. The result of the save goes out
  // through saved, and the window is left with IDOK even if the save was refused.
  ControllerSettings& c = app.Model->Controllers.at(0);
  c.MsnCapi = {"4712"};
  c.IsdnSwitchType = 0x40;  // France (EDSS-1)
  saved = app.Model->SaveParams();
  return IDOK;
}

// Prints a registry export without the REGEDIT4 headings and blank lines. The text may hold
// several exports one after another, as dump() below produces.
void PrintDump(lab::ScenarioContext& ctx, const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == "REGEDIT4") continue;
    ctx.Out() << "    " << line << "\n";
  }
}

}  // namespace

// The same change is tried twice, first without rights and then with them. The first try is
// measured by what stays the same, the second by the registry and by the order of the requests to
// the drivers. The restart then tests the values in use: the driver must start with the new
// protocol and keep away from 4712, which leaves that number to a CAPI application for the final
// call.
ZELVLAB_NAMED_SCENARIO(panel_save, "panel-save",
                       "The control panel saves an MSN and the D-channel protocol; a call to the new CAPI MSN is taken") {
  constexpr std::size_t kBlocks = 10;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  // The line carries both numbers from the start, so the exchange can deliver a call to 4712; who
  // takes it on ws1 is decided by the saved settings.
  auto line1 = exchange.AddLine({"ws1-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                 sim::isdn::DChannelProtocol::kDss1, {"4711", "4712"}});
  auto line2 = exchange.AddLine({"ws2-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                 sim::isdn::DChannelProtocol::kDss1, {"4721"}});
  emu::Machine& ws1 = lab::panel::BuildPanelWorkstation(world, exchange, line1, "ws1", emu::OsKind::kWin2000, ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, line2, "ws2", ctx.Disks());
  if (!lab::panel::BootPanelWorkstation(ctx, ws1) || !lab::panel::BootPanelWorkstation(ctx, ws2)) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  // Exports both trees anew on each call, so the text printed later shows the state after the
  // administrator's save.
  auto dump = [&] { return ws1.Registry().ToRegedit4(kInstance) + ws1.Registry().ToRegedit4(kMsnTree); };

  // Another user.
  std::string before = ws1.Registry().ToRegedit4();
  // Starts as true, so the refusal check passes only if SaveParams really ran and returned false.
  bool saved = true;
  auto user = lab::panel::RunApplet(ws1, {"user", false}, [&](CConfigMainDlg&, CConfigApp& app) {
    return ChangeAndSave(app, saved);
  });
  ctx.Check(user.windows == 1 && !saved, "another user's save is refused");
  ctx.Check(ws1.Registry().ToRegedit4() == before, "... and the registry is as it was");
  // The final space limits the match to function 1; function 12 would otherwise be counted too.
  ctx.Check(lab::panel::LogLines(user.activityLog, "IOCTL-Function: 1 ").empty(),
            "... and no configuration pass was begun");
  lab::panel::PrintBoxes(ctx, user);

  // The administrator.
  auto admin = lab::panel::RunApplet(ws1, {"administrator", true}, [&](CConfigMainDlg&, CConfigApp& app) {
    return ChangeAndSave(app, saved);
  });
  ctx.Check(admin.windows == 1 && saved, "the administrator's save goes through");
  // Opened after the save; a key that is absent gives a null value below, and its check fails.
  auto instance = ws1.Registry().Open(kInstance);
  auto vendor = ws1.Registry().Open(std::string(kInstance) + "\\0\\VendorSpecific");
  auto capiList = ws1.Registry().Open(std::string(kMsnTree) + "\\Adapter1\\CAPI");
  const emu::registry::Value* switchType = instance ? instance->FindValue("IsdnSwitchType") : nullptr;
  const emu::registry::Value* capiMsns = vendor ? vendor->FindValue("CapiMSNs") : nullptr;
  ctx.Check(switchType && switchType->AsDword() == 0x40u, "IsdnSwitchType is the bit 0x40 of the adapter's instance");
  ctx.Check(capiMsns && capiMsns->AsMultiString() == std::vector<std::string>{"4712"},
            "CapiMSNs of controller 0 holds 4712");
  const emu::registry::Value* msn1 = capiList ? capiList->FindValue("MSN1") : nullptr;
  ctx.Check(msn1 && msn1->AsString() == "4712", "the MSN tree's CAPI list of Adapter1 holds 4712");
  auto starts = lab::panel::LogLines(admin.activityLog, "IOCTL-Function: 1 ");
  auto stops = lab::panel::LogLines(admin.activityLog, "IOCTL-Function: 2 ");
  // The prefix without a number collects the requests in the order of the log, which the position
  // checks below rely on.
  auto all = lab::panel::LogLines(admin.activityLog, "IOCTL-Function: ");
  // After the pass, the access-control mode of the controller (access control is off).
  auto acModes = lab::panel::LogLines(admin.activityLog, "IOCTL-Function: 12 ");
  // One request comes before the start, so the start is all[1]; the stop is last but one and the
  // access-control mode is last. The size test keeps these positions valid and distinct: with the
  // minimum of 4 they are 1, 2 and 3. Comparing whole lines ties each position to the single
  // start, stop and mode found above.
  ctx.Check(starts.size() == 1 && stops.size() == 1 && acModes.size() == 1 && all.size() >= 4 && all[1] == starts[0] &&
                all[all.size() - 2] == stops[0] && all.back() == acModes[0],
            "the drivers got one start before the adapter's requests and one stop after them, then the access-control mode");
  // An unsupported request still proves that the panel sent it, so this case prints a note. When
  // the drivers do answer, both the start and the stop must have returned 1.
  if (lab::panel::ConfigRequestsNotSupported(admin))
    ctx.Out() << "  ZelvCAPI answers the configuration requests \"not supported\" yet: they went out and are logged;"
                 " the running driver takes the new values at its restart\n";
  else
    ctx.Check(starts[0].find("returned: 1") != std::string::npos && stops[0].find("returned: 1") != std::string::npos,
              "the drivers accepted the configuration pass");
  ctx.Out() << "  requests to the drivers:\n";
  for (const auto& r : all) ctx.Out() << "    " << r << "\n";
  ctx.Out() << "  the saved keys:\n";
  PrintDump(ctx, dump());
  lab::panel::PrintBoxes(ctx, admin);

  // The adapter restarts with the machine.
  ws1.Shutdown();
  // The running driver may not have taken the new values, so the checks below need this full
  // restart, with the firmware written and the adapter plugged in before the boot.
  lab::windows::WriteUsbFirmware(ws1);
  lab::windows::PlugVintorraUsb(ws1, exchange, {line1});
  if (!lab::panel::BootPanelWorkstation(ctx, ws1)) {
    ws2.Shutdown();
    return;
  }
  zelvwan::MiniportAdapter* a = lab::windows::FirstZelvwanAdapter(ws1);
  std::string wanLog = lab::windows::ZelvwanDebugLog(ws1);
  // The registry stores the protocol as a bit and the driver holds its number: 0x40 = 1 << 6,
  // which gives 6.
  ctx.Check(a->ControllerConfigs[0].DChannelProtocol == 6, "zelvwan starts with D-channel protocol 6 (France)");
  // The log line shows the other half of the reservation: 4712 is kept out of the driver's own
  // MSNs, so that it does not compete with the application for the call.
  ctx.Check(wanLog.find("MSN >4712< not added for Controller 1 (reserved for CAPI)") != std::string::npos,
            "zelvwan leaves 4712 to CAPI applications");

  // ws1 is the called side and ws2 the caller. Both the listen result and the transfer of 10
  // blocks each way are checked, so a call that connects but loses data fails.
  auto call = lab::capi::Call(world, ws1, ws2, "4712", kBlocks);
  ctx.Check(call.listen == 0u, "a CAPI application on ws1 listens");
  ctx.Check(call.Ok(kBlocks),
            std::string("ws2's call to 4712 is taken by it and carries ") + std::to_string(kBlocks) + " blocks each way");
  if (call.answered) lab::capi::PrintTrace(ctx, "ws1 called.exe", call.calledTrace);
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
  ws2.Shutdown();
}
