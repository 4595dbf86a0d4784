// Fennowagon routers and a Mac: with router search switched on, Tessarine's
// window pings the LAN every two seconds and finds the two routers there; a
// host that answers from another port is not taken for one. A Fennowagon II
// on the Mac's USB serial line gets a firmware file the user chooses, over
// the serial line. Then a router attached through its driver bundle gets the
// built-in firmware: the router stops answering in the middle, the panel says
// the upload failed and the router still has its old version; the next
// upload goes through.
#include <memory>

#include "lab/zelvlab/scenarios/MacDesktop.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/router/CFNLoaderPanel.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Navigation.h"
#include "platform/carbon/ResourceFile.h"
#include "sim/router/Routers.h"

namespace {

using emu::net::MakeAddress;
namespace tss = tessarine;

std::string Text(LPane* pane) {
  Str255 t = {0};
  if (pane) pane->GetDescriptor(t);
  return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

// A firmware file of type 'FN99' whose second image of kind CDC names the version.
std::string WriteFirmwareFile(const std::string& version) {
  carbon::ResourceFork builtIn = lab::TessarineFirmware();
  carbon::ResourceFork file;
  file.AddStringList(128, {version, version});
  std::vector<UInt8> second = *builtIn.Find(FourCC("FLM_"), 129);
  std::string head = "$" + version + "\r";
  std::copy(head.begin(), head.end(), second.begin());
  file.Add(FourCC("FLM_"), 128, *builtIn.Find(FourCC("FLM_"), 128));
  file.Add(FourCC("FLM_"), 129, second);
  std::string path = "/Users/anna/Documents/Fennowagon " + version + ".fw";
  carbon::WriteResourceFile(path, file);
  carbon::SetFileTypeAndCreator(path, FourCC("FN99"), FourCC("Vin7"));
  return path;
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(mac_router, "mac-router",
                       "Tessarine finds the LAN's routers and updates router firmware over USB serial and the bundle") {
  lab::MacMachineOptions options;
  options.routerBundle = true;
  lab::mac::TessarineDesktop mac(ctx, options);
  auto& net = mac.World().Net();
  net.AddHost({"imac", MakeAddress(192, 168, 1, 20), &mac.Machine()});
  sim::router::LanRouter office(mac.World(), {.name = "fw-office", .address = MakeAddress(192, 168, 1, 1)});
  sim::router::LanRouter lab2(mac.World(), {.name = "fw-lab", .address = MakeAddress(192, 168, 1, 254),
                                            .answerTwice = true});
  net.AddHost({"printer", MakeAddress(192, 168, 1, 9)});
  auto printer = net.BindUdp(MakeAddress(192, 168, 1, 9), 9100);
  sim::macbundles::RouterBundle(mac.Machine()).Unplug();
  auto serial = std::make_unique<sim::router::SerialRouter>(mac.Machine(), sim::router::SerialRouterConfig{.version = "0301"});

  mac.StartTessarine();
  tss::CTessarDialog* window = mac.MainWindow();
  if (!ctx.Check(window != nullptr, "the main window opens")) return;

  // Router search.
  mac.Thread().Run([] { tss::CPreferences::Vars().sQuillomarActive = true; });
  mac.World().RunFor(2 * emu::kSecond + emu::kSecond / 2);
  std::vector<std::uint8_t> fake(116, 0);
  fake[0] = fake[1] = 1;
  printer->SendTo(MakeAddress(192, 168, 1, 20), 64768, fake);
  mac.World().RunFor(emu::kSecond / 10);
  ctx.Check(window->GetRouters() == std::vector<UInt32>{MakeAddress(192, 168, 1, 1), MakeAddress(192, 168, 1, 254)},
            "the ping finds the two routers on the LAN, each once, in ascending order");
  ctx.Check(office.PingsAnswered() >= 1 && lab2.PingsAnswered() >= 2, "both routers answered the management ping");
  mac.World().RunFor(2 * emu::kSecond);
  ctx.Check(office.PingsAnswered() >= 2, "the window pings again two seconds later");
  mac.Thread().Run([] { tss::CPreferences::Vars().sQuillomarActive = false; });

  // The router on the USB serial line.
  mac.Thread().Click(mac.Pane(tss::msg_ButtonRouterSerial));
  ctx.Check(window->GetShownKind() == tss::kDeviceRouterSerial && window->GetShownPanelID() == tss::kPanelFirmwareLoader,
            "the router on the USB serial line shows the firmware loader");
  mac.World().RunFor(2 * emu::kSecond);
  ctx.Check(Text(mac.Pane(tss::kPaneRouterVersion)) == "301 (CDC) ", "the router's version, asked over the serial line");
  mac.Show("firmware loader, serial line");
  std::string file = WriteFirmwareFile("0320");
  carbon::ExpectChooseFile(file);
  carbon::ExpectAlert(1, "0320");
  carbon::ExpectAlert(1, "USB-Modem");
  mac.Thread().Click(mac.Pane(tss::kPaneChooseFile));
  mac.World().RunFor(emu::kSecond);
  ctx.Check(!mac.Pane(tss::kPaneChooseFile)->IsEnabledSelf() && mac.Pane(tss::kPaneLoaderBusy)->IsVisible(),
            "while the file goes to the router, the buttons are disabled and the busy sign shows");
  mac.Show("uploading over the serial line");
  mac.World().RunFor(20 * emu::kSecond);
  ctx.Check(carbon::PendingAlertAnswers() == 0, "the panel asked first and then said the firmware was written");
  ctx.Check(serial->Updated() && serial->Version() == "0320", "the router has the chosen file's firmware");
  ctx.Check(Text(mac.Pane(tss::kPaneRouterVersion)) == "0320", "the panel shows the new version");

  // The serial cable goes; a router on its bundle comes.
  serial.reset();
  mac.World().RunFor(3 * emu::kSecond);
  ctx.Check(!mac.App()->GetTessarData()->routerOnSerial, "the window finds the serial line gone");
  sim::macbundles::RouterBundle(mac.Machine()).PlugIn();
  mac.World().RunFor(3 * emu::kSecond);
  ctx.Check(mac.App()->GetTessarData()->routerLoaded, "the router's bundle answers");
  mac.Thread().Click(mac.Pane(tss::msg_ButtonISDN));
  mac.Thread().Run([] { tss::CPreferences::Vars().sSelectedPanes[tss::kDeviceRouter] = tss::kPanelFirmwareLoader; });
  mac.Thread().Click(mac.Pane(tss::msg_ButtonRouter));
  ctx.Check(window->GetShownPanelID() == tss::kPanelFirmwareLoader, "the router's firmware loader");
  mac.Thread().Click(mac.Pane(tss::kPaneKindDRV));
  std::string before = Text(mac.Pane(tss::kPaneRouterVersion));
  ctx.Check(before == "1.40 (DRV) ", "the router's version through its bundle: " + before);
  auto& bundle = sim::macbundles::RouterBundle(mac.Machine());
  bundle.FailSelector(20, -1);  // the router stops taking the second image
  carbon::ExpectAlert(1, "3.12");
  carbon::ExpectAlert(1, "-215");
  mac.Thread().Click(mac.Pane(tss::kPaneUseBuiltIn));
  mac.World().RunFor(10 * emu::kSecond);
  ctx.Check(carbon::PendingAlertAnswers() == 0, "the upload fails half-way and the panel says so, with error -215");
  mac.Show("upload failed");
  auto routerVersion = [&bundle] {
    std::lock_guard lock(bundle.Mutex());
    return bundle.Spec().controllers.at(0).firmwareVersion;
  };
  ctx.Check(routerVersion() == "1.40", "the router still has its old version");
  bundle.ClearFaults();
  carbon::ExpectAlert(1, "3.12");
  carbon::ExpectAlert(1, "den Treiber geschrieben");
  mac.Thread().Click(mac.Pane(tss::kPaneUseBuiltIn));
  mac.World().RunFor(10 * emu::kSecond);
  ctx.Check(carbon::PendingAlertAnswers() == 0 && Text(mac.Pane(tss::kPaneRouterVersion)) == "3.12",
            "the next upload goes through and the panel shows 3.12");
  ctx.Check(routerVersion() == "3.12", "the router has the new version");
  mac.Show("upload through the bundle done");
}
