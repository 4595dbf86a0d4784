// A Mac OS X machine with a Vintorra USB ISDN adapter and a Fennowagon II
// router on USB starts Tessarine headless. The main window shows a device
// button per device and the panel selectors of the ISDN adapter; the router's
// panels come with its button. The router's USB cable is pulled: at the next
// bundle check the window disables the router's button and panels; plugged
// back in, they come back. Closing the window unloads the bundles and
// remembers the device shown.
#include "lab/zelvlab/scenarios/MacDesktop.h"
#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/prefs/CPreferences.h"

ZELVLAB_NAMED_SCENARIO(mac_start, "mac-start",
                       "Mac OS X with an ISDN adapter and a router: Tessarine starts, follows the router's cable") {
  lab::MacMachineOptions options;
  options.routerBundle = true;
  lab::mac::TessarineDesktop mac(ctx, options);
  mac.StartTessarine();
  tessarine::CTessarDialog* window = mac.MainWindow();
  if (!ctx.Check(window != nullptr, "the main window opens")) return;
  ctx.Check(window->GetDeviceButtonCount() == 2, "two device buttons: the ISDN adapter and the router");
  ctx.Check(window->GetShownKind() == tessarine::kDeviceISDN && window->GetShownPanelID() == 2500,
            "the ISDN adapter is shown with its port settings panel (2500)");
  ctx.Check(window->GetSelectorCount() == 6, "six panel selectors for the ISDN adapter");
  mac.Show("started");

  mac.Thread().Click(mac.Pane(tessarine::msg_ButtonRouter));
  ctx.Check(window->GetShownKind() == tessarine::kDeviceRouter && window->GetSelectorCount() == 7,
            "the router's button shows its seven panel selectors");
  mac.Show("router");

  sim::macbundles::RouterBundle(mac.Machine()).Unplug();
  mac.World().RunFor(3 * emu::kSecond);
  ctx.Check(!mac.App()->GetTessarData()->routerLoaded, "the bundle check finds the router gone");
  ctx.Check(!mac.Pane(tessarine::msg_ButtonRouter)->IsEnabledSelf(), "the router's button is disabled");
  ctx.Check(!mac.Pane(2000)->IsEnabledSelf(), "so are its panel selectors");
  ctx.Check(!capibundle::IsBound(capibundle::kRouterBundle), "the router bundle is unloaded");
  mac.Show("router unplugged");

  sim::macbundles::RouterBundle(mac.Machine()).PlugIn();
  mac.World().RunFor(3 * emu::kSecond);
  ctx.Check(mac.App()->GetTessarData()->routerLoaded, "plugged in again, the router answers");
  ctx.Check(mac.Pane(tessarine::msg_ButtonRouter)->IsEnabledSelf() && mac.Pane(2000)->IsEnabledSelf(),
            "its button and selectors are enabled again");
  ctx.Check(window->GetShownPanelID() == 2000, "and its first panel is shown again");
  mac.Show("router plugged in");

  mac.Thread().CloseBox(window);
  ctx.Check(mac.MainWindow() == nullptr, "the window closes");
  ctx.Check(!capibundle::IsBound(capibundle::kISDNBundle) && !capibundle::IsBound(capibundle::kRouterBundle),
            "the bundles are unloaded");
  ctx.Check(tessarine::CPreferences::Vars().sSelectedBundle == tessarine::kDeviceRouter,
            "the router is remembered as the device shown");
}
