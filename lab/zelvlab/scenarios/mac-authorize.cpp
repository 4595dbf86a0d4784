// Changes that need administrator rights: Tessarine prepares a dial-up
// network service from a provider template and has the ZelvanourTool program
// of this build add it, through Authorization Services; it also sets the
// D-channel protocol of the ISDN adapter. Refused, nothing changes and no
// tool runs; granted, the machine's network configuration and the ISDN
// extension's settings hold the changes (read back with python3's plistlib),
// and the prepared file is gone.
#include "lab/zelvlab/scenarios/MacDesktop.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/auth/UNetworkService.h"
#include "platform/cf/CFString.h"
#include "platform/macsys/Authorization.h"

namespace {

using lab::mac::Python;
using lab::mac::ReadFile;

// Counts the services with this name and the links to the first of them in the current set, then
// tells whether the first link is in the service order. Anything but one of each shows as a
// changed number, and a missing service prints "0 0 False None None" instead of a traceback.
const char kServiceCheck[] =
    "import plistlib, sys\n"
    "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
    "keys = [k for k, s in p['NetworkServices'].items() if s.get('UserDefinedName') == 'My Zelvanet']\n"
    "cur = p['CurrentSet'].split('/')[-1]\n"
    "net = p['Sets'][cur]['Network']\n"
    "order = net['Global']['IPv4']['ServiceOrder']\n"
    "s = p['NetworkServices'][keys[0]] if keys else {}\n"
    "links = [k for k, l in net['Service'].items() if keys and l.get('__LINK__') == '/NetworkServices/' + keys[0]]\n"
    "print(len(keys), len(links), bool(links) and links[0] in order,\n"
    "      s.get('Interface', {}).get('DeviceName'), s.get('Modem', {}).get('ConnectionScript'))\n";

// Prints each entry as name=value, sorted by name so that the text can be compared as a whole. An
// entry without the setting prints None, which is expected for ZelvanourUserClient.
const char kDChannelCheck[] =
    "import plistlib, sys\n"
    "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
    "print(' '.join('%s=%s' % (k, v.get('DChannelProto')) for k, v in sorted(p['IOKitPersonalities'].items())))\n";

}  // namespace

// Two passes over the same calls, first with the right denied, then with it granted. The denied
// pass has to come first: it is measured against the untouched files and an empty list of tool
// runs, and the count of two runs afterwards relies on that list having been empty.
ZELVLAB_NAMED_SCENARIO(mac_authorize, "mac-authorize",
                       "Mac OS X: changes with administrator rights run ZelvanourTool; refused, nothing changes") {
  lab::TessarineInstall install;
  install.toolExecutable = ZELVANOURTOOL_PATH;
  lab::mac::TessarineDesktop mac(ctx, lab::MacMachineOptions{}, install);
  mac.StartTessarine();
  if (!ctx.Check(mac.MainWindow() != nullptr, "Tessarine's main window opens")) return;
  // The leading slash is dropped because joining an absolute path would discard the disk's root
  // and point at the host's own file.
  std::filesystem::path config = mac.Machine().Disk() / std::string(lab::kMacNetworkConfiguration).substr(1);
  std::filesystem::path kext = mac.Machine().Disk() / "System/Library/Extensions/ZelvanourISDN.kext/Contents/Info.plist";
  // Whole file contents are kept, so even a rewrite that changes a single byte shows after the
  // refusal.
  std::string configBefore = ReadFile(config), kextBefore = ReadFile(kext);
  unsigned char card[64];
  capibundle::StringToP("card/vintorra_usb/SN#004711", card, sizeof card);

  // Refused.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kDeny);
  // Starts as 0, which is noErr, so the check for the denial cannot pass unless DoAuthorize has
  // really returned it.
  OSStatus refused = 0;
  // Runs on the application's thread. The lambda writes to locals by reference and they are read
  // straight after, so Run has to return only when the work is done.
  mac.Thread().Run([&] {
    AuthorizationRef auth = nullptr;
    tessarine::InitAuthorization(&auth);
    refused = tessarine::DoAuthorize(auth);
    // The reference is freed after a denial too; each pass makes and frees its own.
    tessarine::FreeAuthorization(auth);
  });
  ctx.Check(refused == errAuthorizationDenied, "the user refuses: the right is denied (" + std::to_string(refused) + ")");
  ctx.Check(ReadFile(config) == configBefore && ReadFile(kext) == kextBefore, "nothing changed");
  ctx.Check(macsys::PrivilegedToolRuns(mac.Machine()).empty(), "no tool was started");

  // Granted.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  // Here the start value is -1, because success is noErr: a step that is skipped keeps -1 and
  // fails its check.
  OSStatus granted = -1, prepared = -1, added = -1, dchannel = -1;
  std::string file;
  mac.Thread().Run([&] {
    AuthorizationRef auth = nullptr;
    tessarine::InitAuthorization(&auth);
    granted = tessarine::DoAuthorize(auth);
    // Nothing is tried without the right. Adding the service also needs the prepared file, so it
    // depends on PrepareNetworkService, whereas setting the D-channel protocol does not and is
    // tried either way.
    if (granted == noErr) {
      // Three of these strings come back in the check of the configuration: the service's name "My
      // Zelvanet", the device "Zelvanour ISDN 1 MLPPP" and the connection script "Zelvanour Port
      // PPP MP".
      prepared = tessarine::PrepareNetworkService(CFSTR("de.ISDN.provider"), CFSTR("Deutschland"), CFSTR("Zelvanet.xml"),
                                                  CFSTR("My Zelvanet"), CFSTR("Zelvanour ISDN 1 MLPPP"),
                                                  CFSTR("Zelvanour Port PPP MP"), &file);
      if (prepared == noErr) added = tessarine::SetProvider(auth, file);
      dchannel = tessarine::SetDChannel(auth, 3, card);
    }
    tessarine::FreeAuthorization(auth);
  });
  ctx.Check(granted == noErr, "the user grants the administrator right");
  // rfind with position 0 tests the prefix only, since the rest of the folder's name is not fixed
  // here.
  ctx.Check(prepared == noErr && file.rfind("/tmp/Tessarine.", 0) == 0,
            "the network service is prepared in a private temporary folder: " + file);
  // These codes speak for the start of the tool. Whether it did its work is seen from the files
  // below.
  ctx.Check(added == noErr && dchannel == noErr, "ZelvanourTool is started twice");
  auto runs = macsys::PrivilegedToolRuns(mac.Machine());
  // The order follows the calls above, service first and protocol second. The && chain tests the
  // sizes before it indexes into the first run.
  ctx.Check(runs.size() == 2 && runs[0].args.size() == 2 && runs[0].args[0] == "-ns" && runs[1].args[0] == "-db",
            "with \"-ns <file>\" and with \"-db 3\"");
  if (ctx.WantsLog())
    for (const auto& r : runs) ctx.Out() << "-- ZelvanourTool " << r.args[0] << "\n" << r.errorOutput;
  // The path returned is the Mac's own, so it is looked up below the machine's disk, again without
  // its leading slash.
  ctx.Check(!std::filesystem::exists(mac.Machine().Disk() / file.substr(1)), "the prepared file is gone after use");
  std::string service = Python(kServiceCheck, config);
  ctx.Out() << "  plistlib: " << service << "\n";
  // Reads as one service, one link, the link present in the service order, then the device name
  // and the connection script.
  ctx.Check(service == "1 1 True Zelvanour ISDN 1 MLPPP Zelvanour Port PPP MP",
            "the network configuration holds the service, linked into the current set and its service order");
  std::string protocols = Python(kDChannelCheck, kext);
  ctx.Out() << "  plistlib: " << protocols << "\n";
  // One call that names the USB card has to leave both Vintorra entries at 3, while Brisotta has
  // to read 1.
  ctx.Check(protocols == "Brisotta=1 VintorraPCI=3 VintorraUSB=3 ZelvanourUserClient=None",
            "the ISDN extension's basic-rate adapters have D-channel protocol 3");
}
