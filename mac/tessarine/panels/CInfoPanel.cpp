/*
 * Builds a plain-text report for the information pane once, when the panel is set up. The
 * application and system versions come first, then a block per ISDN or router controller or a
 * single DSL block, and last the current date and time. A bundle call that fails just leaves out
 * its part, so the rest of the report still appears.
 */
#include "mac/tessarine/panels/CInfoPanel.h"

#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "mac/tessarine/utils/VersionStrings.h"
#include "platform/carbon/DateTimeUtils.h"
#include "platform/cf/CFString.h"

namespace tessarine {

namespace cb = capibundle;
using cb::PToString;

std::string CInfoPanel::Report(const TTessarData& data) {
  const std::string cr = "\r";
  std::string r = "Tessarine" + cr + std::string(9, '-') + cr;
  Str255 t;
  GetBundleVersion(t);
  r += "     Version : " + PToString(t) + cr + cr;
  GetOSVersion(t);
  r += "  OS Version : " + PToString(t) + cr + cr;
  if (data.deviceKind == kDeviceISDN || data.deviceKind == kDeviceRouter) {
    cb::EBundleType bundle = data.deviceKind == kDeviceRouter ? cb::kRouterBundle : cb::kISDNBundle;
    r += "Adapters:" + cr + std::string(9, '-') + cr;
    for (UInt16 c = 1; c <= data.numControllers; ++c) {
      Str63 name, text;
      // A controller whose name can't be read is left out entirely.
      if (cb::GetControllerName(bundle, c, name) != noErr) continue;
      r += PToString(name) + ":" + cr + "      Driver : ";
      if (cb::GetDriverVersion(bundle, c, text) == noErr) r += PToString(text);
      // Firmware and serial number bring their own leading CR, so a missing one leaves no empty
      // line.
      if (cb::GetFirmwareVersion(bundle, c, text) == noErr) r += cr + "    Firmware : " + PToString(text);
      if (cb::GetSerialNumber(bundle, c, text) == noErr && text[0]) r += cr + "   Serial No : " + PToString(text);
      UInt16 ports = 0;
      if (cb::GetNumberOfPorts(bundle, &ports, c) == noErr) {
        r += cr + "       Ports : ";
        bool first = true;
        for (UInt16 p = 1; p <= ports; ++p) {
          Str31 port, suffix;
          if (cb::GetPortName(bundle, c, p, port, suffix) != noErr) continue;
          // The 15 spaces equal the length of the Ports label, so further names line up under the
          // first.
          if (!first) r += "," + cr + std::string(15, ' ');
          r += PToString(port) + " " + PToString(suffix);
          // Cleared only after a name was read, so a skipped port leaves no stray comma.
          first = false;
        }
      }
      r += cr + cr;
    }
  } else if (data.deviceKind == kDeviceDSL) {
    r += "       Annex : " + PToString(DSLPreferences::Vars().sAnnex) + cr;
    Str63 text;
    // The DSL bundle is asked with controller 0; there is no loop over controllers.
    if (cb::GetDriverVersion(cb::kDSLBundle, 0, text) == noErr) r += "      Driver : " + PToString(text);
    if (cb::GetFirmwareVersion(cb::kDSLBundle, 0, text) == noErr) r += cr + "    Firmware : " + PToString(text);
    r += cr;
  }
  UInt32 now = 0;
  GetDateTime(&now);
  Str255 date, time;
  DateString(now, shortDate, date, nullptr);
  TimeString(now, true, time, nullptr);
  return r + cr + PToString(date) + ", " + PToString(time);
}

void CInfoPanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  LPane* info = FindPaneByID(FourCC("INFO"));
  ThrowIfNil_(info);
  StCFRef<CFStringRef> text(CFStringCreateWithCString(nullptr, Report(*data).c_str(), kCFStringEncodingMacRoman));
  info->SetCFDescriptor(text);
}

}  // namespace tessarine
