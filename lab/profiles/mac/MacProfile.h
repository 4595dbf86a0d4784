#pragma once
// A Mac OS X machine as the lab builds it: the folders of its disk, users,
// system version and region, the network configuration, and the maker's
// driver bundles and kernel extensions.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/world/World.h"
#include "sim/macbundles/MacBundles.h"

namespace lab {

struct MacUserSpec {
  std::string name;
  bool admin = false;
};

// A network service of the configuration, linked into the current set and
// placed in its service order in the order given.
struct MacNetworkService {
  std::string userDefinedName;  // "Built-in Ethernet"
  std::string deviceName;       // "en0"
  std::string hardware;         // "Ethernet", "Modem", "PPP"
  bool inactive = false;
};

struct MacMachineOptions {
  std::filesystem::path disk;  // empty: a new folder below the system's temporary folder
  std::string computerName = "Zelvanour Mac";
  std::string systemVersion = "10.3.9";
  std::string locale = "de_DE";  // AppleLocale; empty for none
  std::vector<MacUserSpec> users = {{"anna", true}};
  std::vector<MacNetworkService> services = {{"Built-in Ethernet", "en0", "Ethernet"},
                                             {"Internal Modem", "modem", "Modem"}};
  bool isdnBundle = true;
  bool routerBundle = false;
  bool dslBundle = false;
  sim::macbundles::CapiBundleSpec isdn = sim::macbundles::DefaultIsdnSpec();
  sim::macbundles::CapiBundleSpec router = sim::macbundles::DefaultRouterSpec();
  sim::macbundles::DslBundleSpec dsl;
  bool kernelExtensions = true;
  sim::macbundles::KextSpec kexts;
};

constexpr const char* kMacNetworkConfiguration = "/Library/Preferences/SystemConfiguration/preferences.plist";
// The current set and the key of the n-th service (from 0) the profile writes.
constexpr const char* kMacCurrentSet = "/Sets/5C3E1A70-0000-4000-8000-000000000001";
std::string MacServiceKey(std::size_t n);

emu::Machine& BuildMacMachine(emu::World& world, const std::string& name, const MacMachineOptions& options = {});

}  // namespace lab
