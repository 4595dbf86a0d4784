/*
 * Builds one settings record per port by asking the CAPI bundle for its card and port names, and
 * keeps the records in a vector shared by the whole process. Constructing an object empties and
 * refills that vector without reading the preference domain. GetPortPrefs then finds a record by
 * name, loads its settings through CPlistPreferences on first use and puts the result back with
 * ChangePortPrefs. Saving writes only the domain, so a caller that edits settings must also call
 * ChangePortPrefs to keep the cache in step.
 */
#include "mac/tessarine/prefs/CConfigurationPreferences.h"

#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/prefs/CPlistPreferences.h"
#include "platform/world/World.h"

namespace tessarine {

using capibundle::PToString;
using capibundle::StringToP;
using capibundle::TDeviceSetup;

namespace {

// A case-sensitive substring test; an empty part is found in any text.
bool Contains(ConstStringPtr text, ConstStringPtr part) { return PToString(text).find(PToString(part)) != std::string::npos; }
bool Contains(ConstStringPtr text, const char* part) { return PToString(text).find(part) != std::string::npos; }

// The + 1 copies the length byte along with the characters. kindIndex starts at 1, and the
// constructor raises it for later ports of the same kind.
TDeviceSetup Entry(ConstStringPtr card, ConstStringPtr name, ConstStringPtr suffix, UInt16 controller, UInt16 port,
                   UInt32 portId) {
  TDeviceSetup s;
  std::memcpy(s.deviceName, card, card[0] + 1u);
  std::memcpy(s.portName, suffix, suffix[0] + 1u);
  s.controller = controller;
  s.controllerId = controller;
  s.port = port;
  s.portId = portId;
  s.kindIndex = 1;
  std::string display = PToString(name);
  display.push_back(' ');
  display.append(PToString(suffix));
  StringToP(display, s.displayName, sizeof s.displayName);
  return s;
}

}  // namespace

std::vector<TDeviceSetup>& CConfigurationPreferences::PortPrefs() {
  struct Cache {
    std::vector<TDeviceSetup> entries;
  };
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<Cache>("sPortPrefs").entries;
  return emu::ThisMachine().Local<Cache>("sPortPrefs").entries;
}

CConfigurationPreferences::CConfigurationPreferences(capibundle::EBundleType bundle) : mBundle(bundle) {
  auto& cache = PortPrefs();
  cache.clear();
  if (bundle == capibundle::kRouterBundle) {
    Str63 card;
    if (capibundle::GetCardName(bundle, 1, card) != noErr) return;
    Str31 name1, suffix1;
    if (capibundle::GetPortName(bundle, 1, 1, name1, suffix1) == noErr) {
      TDeviceSetup s = Entry(card, name1, suffix1, 1, 1, 1);
      Boolean bump = 0;
      if (capibundle::CanCallBumping(bundle, 1, &bump) == noErr) s.callBumping = bump;
      cache.push_back(s);
    } else {
      // Emptied because the analog entry below uses name1 even when this call failed.
      name1[0] = 0;
    }
    SInt16 generation = 2;
    if (capibundle::GetFennowagonVersion(&generation) != noErr) generation = 2;
    if (generation == 2) {
      // Port number and portId differ here: port 3 gets id 2, port 2 gets id 3.
      const std::pair<UInt16, UInt32> ports[] = {{3, 2}, {2, 3}};
      for (auto [port, portId] : ports) {
        Str31 name, suffix;
        if (capibundle::GetPortName(bundle, 1, port, name, suffix) == noErr) cache.push_back(Entry(card, name, suffix, 1, port, portId));
      }
    } else {
      // The analog port of the first generation; it belongs to the router's
      // card like the others, so that its settings find their device.
      const unsigned char pots[] = "\x04" "POTS";
      cache.push_back(Entry(card, name1, pots, 1, 0, 0));
    }
    return;
  }
  if (bundle != capibundle::kISDNBundle) return;
  UInt16 controllers = 0;
  if (capibundle::GetNumberOfControllers(bundle, &controllers) != noErr) return;
  // c has 16 bits: after 65535 it wraps to 0, and the c != 0 test ends the loop there.
  for (UInt16 c = 1; c <= controllers && c != 0; ++c) {
    Str63 card;
    if (capibundle::GetCardName(bundle, c, card) != noErr) continue;
    UInt16 ports = 0;
    if (capibundle::GetNumberOfPorts(bundle, &ports, c) != noErr) continue;
    for (UInt16 p = 1; p <= ports; ++p) {
      Str31 name = {}, suffix = {};
      // A port whose name can't be read still gets a record, with both names empty.
      if (capibundle::GetPortName(bundle, c, p, name, suffix) != noErr) name[0] = suffix[0] = 0;
      TDeviceSetup s = Entry(card, name, suffix, c, p, p);
      // Numbers the ports of one kind on a card: the last cached match gives its index plus 1.
      // With the suffixes COM1, FAX, COM2 on one card, the COM ports get 1 and 2 and the FAX port
      // gets 1. CPlistPreferences uses this number to pick the stored entry.
      for (const char* kind : {"COM", "MLPPP", "FAX"}) {
        if (!Contains(suffix, kind)) continue;
        for (const TDeviceSetup& other : cache)
          if (Contains(other.portName, kind) && Contains(card, other.deviceName)) s.kindIndex = static_cast<SInt16>(other.kindIndex + 1);
        if (std::string(kind) == "MLPPP") {
          Boolean bump = 0;
          if (capibundle::CanCallBumping(bundle, 1, &bump) == noErr) s.callBumping = bump;
        }
        break;
      }
      cache.push_back(s);
    }
  }
}

bool CConfigurationPreferences::GetPortPrefs(capibundle::EBundleType bundle, const capibundle::TPortIdentifier& port,
                                             TDeviceSetup* setup) {
  if (!setup) return false;
  auto& cache = PortPrefs();
  bool found = false;
  for (const TDeviceSetup& e : cache) {
    if ((Contains(port.deviceName, e.deviceName) && Contains(port.portName, e.portName)) || Contains(e.portName, "POTS")) {
      *setup = e;
      found = true;
      break;
    }
  }
  if (!found && !cache.empty()) *setup = cache.back();
  // Zero marks a record that has not been loaded: for every kind but POTS, loading leaves 20 to
  // 240 here. The write-back spares later calls the reading.
  if (setup->removePersist == 0) {
    LoadPortPrefs(setup, bundle);
    ChangePortPrefs(*setup);
  }
  return found;
}

void CConfigurationPreferences::LoadPortPrefs(TDeviceSetup* setup, capibundle::EBundleType bundle) {
  if (!setup) return;
  CPlistPreferences plist(bundle);
  plist.LoadEntriesFromPlist(setup);
}

bool CConfigurationPreferences::SavePortPrefs(TDeviceSetup* setup, capibundle::EBundleType bundle) {
  if (!setup) return false;
  CPlistPreferences plist(bundle);
  return plist.SaveEntriesToPlist(setup);
}

// Names, numbers and kindIndex stay as they are. The nonzero removePersist also marks the record
// as loaded.
void CConfigurationPreferences::CreateDefaultPortPrefs(TDeviceSetup* s) {
  if (!s) return;
  s->protocol = 1;
  s->channels = 1;
  s->removePersist = 120;
  s->addPersist = 120;
  s->resourceBOD = 1;
  s->addThreshold = 85;
  s->removeThreshold = 40;
  s->acceptAllCalls = 1;
  s->thruPutBOD = 0;
  s->authenticationConversion = 1;
  s->fastRelease = 0;
}

void CConfigurationPreferences::AddPortPrefs(const TDeviceSetup& setup) { PortPrefs().push_back(setup); }

// Replaces the first entry whose two names occur in the record's names; without a match nothing is
// stored.
void CConfigurationPreferences::ChangePortPrefs(const TDeviceSetup& setup) {
  for (TDeviceSetup& e : PortPrefs()) {
    if (Contains(setup.deviceName, e.deviceName) && Contains(setup.portName, e.portName)) {
      e = setup;
      return;
    }
  }
}

}  // namespace tessarine
