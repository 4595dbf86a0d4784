// The control panel's device operations on a running Windows 2000
// workstation with a Vintorra USB adapter. An administrator resets the
// card (the request returns when it is ready again), updates its boot ROM
// (1.2.3) with a newer image (1.2.4), adds
// a virtual COM port to zelvcom's tree, and switches access control on with
// an entry that refuses the number 4721 for every driver. After the adapter
// restarts, zelvwan has read ZelvAccess.ctl and refuses the next call from
// 4721.
#include "lab/zelvlab/scenarios/PanelWorkstation.h"
#include "platform/ndis/NdisHangCheck.h"

namespace {

// Root of zelvcom's virtual ports. The scenario appends \Adapter1\Port1 to it after the applet has
// ended, to read the new port's name back from the registry itself and not from the model.
constexpr const char* kComTree = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZelvCOM\\Parameters";

// Builds a 2048-byte image that is zero except for ten characters at offset 1024, where each
// character of the version stands twice: 11..22..44. The applet's log is later expected to show
// this as >1.2.4<, so a change of the offset or of the doubling here also changes what the
// "BootROM Image" check finds.
std::vector<std::uint8_t> UsbBootRomImage() {
  std::vector<std::uint8_t> image(2048, 0);
  const char version[] = {'1', '1', '.', '.', '2', '2', '.', '.', '4', '4'};
  std::copy(std::begin(version), std::end(version), image.begin() + 1024);
  return image;
}

}  // namespace

// The device operations share one applet run: the callback works on the model and hands its
// results out through captured locals, and the checks follow once the applet has returned. They
// compare the activity log, the registry and ZelvAccess.ctl. The second half restarts ws1 and lets
// ws2 call it, which shows the saved entry at work in the driver and not just on disk.
ZELVLAB_NAMED_SCENARIO(panel_devices, "panel-devices",
                       "The control panel resets the card, updates its boot ROM, adds a COM port and writes an access-control entry "
                       "that refuses a caller") {
  using capi2032::testing::CapiTestApp;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto line1 = exchange.AddLine({"ws1-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                 sim::isdn::DChannelProtocol::kDss1, {"4711"}});
  // ws2's line carries 4721, the number the access-control entry refuses, so its call to 4711
  // arrives with that caller.
  auto line2 = exchange.AddLine({"ws2-bri", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                 sim::isdn::DChannelProtocol::kDss1, {"4721"}});
  emu::Machine& ws1 = lab::panel::BuildPanelWorkstation(world, exchange, line1, "ws1", emu::OsKind::kWin2000, ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, line2, "ws2", ctx.Disks());
  // NDIS's hang checks run the reset the control panel asks for.
  emu::ndis::EnableHangCheck(ws1);
  // If ws1 does not boot, the || skips ws2's boot; both machines are shut down on either failure.
  if (!lab::panel::BootPanelWorkstation(ctx, ws1) || !lab::panel::BootPanelWorkstation(ctx, ws2)) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  {
    auto image = UsbBootRomImage();
    // The image must be on disk before UpdateBootRom runs. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, and the binary mode keeps the bytes
    // unchanged.
    std::ofstream(ws1.DriversDir() / "VinUSBbr.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

  bool saved = false, added = false;
  emu::Ticks resetStart = 0, resetTime = 0;
  DWORD portKey = 0;
  auto admin = lab::panel::RunApplet(ws1, {"administrator", true}, [&](CConfigMainDlg&, CConfigApp& app) {
    DataBrowser& model = *app.Model;
    int controller = static_cast<int>(model.Controllers.at(0).Controller.Controller);
    // Both readings come from the emulated clock, so resetTime is the time the reset takes in the
    // simulated world, not the run time of the test.
    resetStart = ws1.GetWorld().Now();
    model.ResetController(controller);
    resetTime = ws1.GetWorld().Now() - resetStart;
    model.UpdateBootRom(controller);
    ComPortEntry port;
    port.COMPort = "COM7";
    port.MSN = "4711";
    port.CallerID = "4711";
    port.Enable = 1;
    // portKey is an output: the check below expects 1 in it, which matches the Port1 key read back
    // later.
    added = model.AddCOMPort(static_cast<DWORD>(controller), port, portKey);
    // The model's own list gets the port just when zelvcom's tree took it, and before SaveParams,
    // so the model that is saved agrees with the tree.
    if (added) model.Controllers[0].ComPorts.push_back(port);
    ControllerSettings& c = model.Controllers[0];
    c.AccessControl = 1;
    c.AccessControlLog = 2;
    // The defaults admit callers for NDIS, COM and CAPI, and the single entry takes 4721 out
    // again. In the expected file the defaults become "A;1;;123" with an empty number and the
    // entry becomes "D;1;4721;123"; the mask 1 | 2 | 4 = 7 appears there as the digits 123.
    c.DefaultAllowNdis = c.DefaultAllowCom = c.DefaultAllowCapi = 1;
    AclEntry refuse;
    refuse.Allow = 0;
    refuse.Number = "4721";
    refuse.Drivers = 1 | 2 | 4;
    c.AclList = {refuse};
    saved = model.SaveParams();
    return IDOK;
  });
  ctx.Check(admin.windows == 1 && saved, "the administrator's save goes through");
  zelvwan::MiniportAdapter* adapter = lab::windows::FirstZelvwanAdapter(ws1);
  // An empty result from LogLines means that no error line was logged. The adapter pointer is
  // tested before CardReady is read, and the limit is 120 emulated seconds.
  ctx.Check(lab::panel::LogLines(admin.activityLog, "CFG_FCTN_RESET_CARD returned error").empty() &&
                resetTime < emu::kSecond * 120 && adapter && adapter->CardReady,
            "the reset returns when the card is ready again");
  ctx.Out() << "  the reset took " << resetTime / emu::kSecond << " s\n";
  auto rom = lab::panel::LogLines(admin.activityLog, "CFG_FCTN_ROM_VERSION");
  auto image = lab::panel::LogLines(admin.activityLog, "BootROM Image");
  // The size must be exactly 1, which also guards rom[0]: a request that was never logged or was
  // logged twice fails the check.
  ctx.Check(rom.size() == 1 && rom[0].find("Locked=0  ROM Version=>1.2.3<") != std::string::npos,
            "the card's boot ROM reports version 1.2.3 and may be updated");
  ctx.Check(image.size() == 1 && image[0].find(">1.2.4<") != std::string::npos &&
                lab::panel::LogLines(admin.activityLog, "CFG_FCTN_UPDATE_ROM returned error").empty(),
            "the image 1.2.4 is checked and sent, and the driver completed the update");
  for (const auto& l : rom) ctx.Out() << "    " << l << "\n";
  for (const auto& l : image) ctx.Out() << "    " << l << "\n";
  ctx.Check(added && portKey == 1, "COM7 is added to zelvcom's tree as Adapter1\\Port1");
  auto portKeyOpen = ws1.Registry().Open(std::string(kComTree) + "\\Adapter1\\Port1");
  // A missing key or value leaves comName null, and the check then fails without touching it.
  const emu::registry::Value* comName = portKeyOpen ? portKeyOpen->FindValue("COMPort") : nullptr;
  ctx.Check(comName && comName->AsString() == "COM7", "... with its name, read back after the save");
  // Binary mode keeps the CR LF pairs, which the comparison below includes. If the file is
  // missing, aclText stays empty and the check fails.
  std::ifstream acl(ws1.DriversDir() / "ZelvAccess.ctl", std::ios::binary);
  std::stringstream aclText;
  aclText << acl.rdbuf();
  ctx.Check(aclText.str() == "#VAC\r\nA;1;;123\r\nD;1;4721;123\r\n", "ZelvAccess.ctl holds the default and the entry");
  ctx.Out() << "  ZelvAccess.ctl:\n";
  std::istringstream lines(aclText.str());
  for (std::string l; std::getline(lines, l);) ctx.Out() << "    " << l << "\n";
  lab::panel::PrintBoxes(ctx, admin);

  // The adapter restarts with the machine and reads the file.
  ws1.Shutdown();
  // The firmware is written and the adapter plugged in again, on the same line1, before ws1 boots
  // a second time.
  lab::windows::WriteUsbFirmware(ws1);
  lab::windows::PlugVintorraUsb(ws1, exchange, {line1});
  if (!lab::panel::BootPanelWorkstation(ctx, ws1)) {
    ws2.Shutdown();
    return;
  }
  lab::capi::Application caller(ws2, "caller.exe");
  // Stays empty until Call returns. If Register fails, it is never set, RunUntil gives up after
  // 120 emulated seconds, and the check on dialled fails.
  std::optional<CapiTestApp::Result> dialled;
  caller.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    dialled = app.Call("4711", 1);
    app.Release();
  });
  world.RunUntil([&] { return dialled.has_value(); }, 120 * emu::kSecond);
  caller.Finish();
  // The refusal is checked from both ends: here in the driver's log on ws1, then in the result the
  // caller on ws2 got.
  std::string wanLog = lab::windows::ZelvwanDebugLog(ws1);
  ctx.Check(wanLog.find("Access Control failed call will be rejected!") != std::string::npos,
            "zelvwan refuses the call from 4721 by the access-control entry");
  ctx.Check(dialled && !dialled->b3Connected, "ws2's call to 4711 does not connect");
  // std::dec puts the stream back, because std::hex would otherwise stay in force for later
  // numbers.
  if (dialled) ctx.Out() << "  the caller's call ended with reason 0x" << std::hex << dialled->disconnectReason << std::dec << "\n";
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
  ws2.Shutdown();
}
