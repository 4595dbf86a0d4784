/*
 * Builds a Mac OS X machine on a folder of the host that serves as its disk. The folders and
 * property lists are written first, then the chosen driver bundles and kernel extensions are
 * installed into the machine. Property lists are put together as Core Foundation dictionaries
 * through a small owning wrapper, turned into XML and written as files. The network configuration
 * stores its services once, and the current set refers to them by links, so both sides must use
 * the same keys.
 */
#include "lab/profiles/mac/MacProfile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/MacFileSystem.h"

namespace lab {

namespace {

CFStringRef Str(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

// Owns one mutable dictionary and releases it at the end of its scope; copying is barred because
// two owners would release it twice. The setters return the object so that calls can be chained.
class Dict {
 public:
  Dict() : d_(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)) {}
  ~Dict() { CFRelease(d_); }
  Dict(const Dict&) = delete;
  Dict& operator=(const Dict&) = delete;
  // The dictionary retains both key and value through its type callbacks, so the key made here can
  // be released at once. The caller keeps its own reference to the value and must still release
  // it.
  Dict& Set(const std::string& key, CFTypeRef value) {
    CFStringRef k = Str(key);
    CFDictionarySetValue(d_, k, value);
    CFRelease(k);
    return *this;
  }
  Dict& Set(const std::string& key, const std::string& value) {
    CFStringRef v = Str(value);
    Set(key, v);
    CFRelease(v);
    return *this;
  }
  // Without this overload a string literal would pick the CFTypeRef one, since a pointer converts
  // to const void* before it converts to std::string, and raw characters would be taken for an
  // object.
  Dict& Set(const std::string& key, const char* value) { return Set(key, std::string(value)); }
  Dict& Set(const std::string& key, int value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &value);
    Set(key, n);
    CFRelease(n);
    return *this;
  }
  // The inner dictionary is retained, not copied, so it outlives its wrapper.
  Dict& Set(const std::string& key, const Dict& value) { return Set(key, value.d_); }
  CFMutableDictionaryRef Ref() const { return d_; }

 private:
  CFMutableDictionaryRef d_;
};

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WritePlist(const std::filesystem::path& path, CFPropertyListRef plist) {
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, plist);
  WriteFile(path, std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)),
                              static_cast<std::size_t>(CFDataGetLength(xml))));
  CFRelease(xml);
}

std::filesystem::path NewDiskFolder(const std::string& name) {
  // mkdtemp replaces the six X characters in place, so afterwards the string names the folder that
  // was made.
  std::string tmpl = (std::filesystem::temp_directory_path() / ("zelv-" + name + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a disk folder for " + name);
  return tmpl;
}

void WriteNetworkConfiguration(const std::filesystem::path& disk, const MacMachineOptions& o) {
  Dict services, links;
  CFMutableArrayRef order = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (std::size_t i = 0; i < o.services.size(); ++i) {
    const MacNetworkService& s = o.services[i];
    std::string key = MacServiceKey(i);
    Dict iface, ipv4, service, link;
    // A modem is the hardware but PPP is what runs over it, so "Modem" gets the type "PPP"; other
    // hardware names serve as their own type.
    iface.Set("DeviceName", s.deviceName).Set("Hardware", s.hardware).Set("Type", s.hardware == "Modem" ? "PPP" : s.hardware);
    iface.Set("UserDefinedName", s.userDefinedName);
    ipv4.Set("ConfigMethod", s.hardware == "Ethernet" ? "DHCP" : "PPP");
    service.Set("Interface", iface).Set("IPv4", ipv4).Set("UserDefinedName", s.userDefinedName);
    // The key is written just for inactive services; an active one has no such entry.
    if (s.inactive) service.Set("__INACTIVE__", 1);
    services.Set(key, service);
    // The set holds this path instead of the service itself. For the first service it is
    // /NetworkServices/A1B2C3D4-0000-4000-8000-000000000001.
    link.Set("__LINK__", "/NetworkServices/" + key);
    links.Set(key, link);
    CFStringRef k = Str(key);
    CFArrayAppendValue(order, k);
    CFRelease(k);
  }
  Dict ipv4, global, network, set, sets, hostNames, sysNetwork, sysSystem, system, top;
  ipv4.Set("ServiceOrder", order);
  CFRelease(order);
  global.Set("IPv4", ipv4);
  network.Set("Global", global).Set("Service", links);
  set.Set("Network", network).Set("UserDefinedName", "Automatic");
  std::string setPath = kMacCurrentSet;
  // The set is filed under the last component of the path that CurrentSet names, so following that
  // path from the root leads to it.
  sets.Set(setPath.substr(setPath.rfind('/') + 1), set);
  std::string host;
  // Spaces become hyphens for the host name: "Zelvanour Mac" gives "Zelvanour-Mac".
  for (char c : o.computerName) host += c == ' ' ? '-' : c;
  hostNames.Set("LocalHostName", host);
  sysNetwork.Set("HostNames", hostNames);
  sysSystem.Set("ComputerName", o.computerName).Set("ComputerNameEncoding", 0);
  system.Set("Network", sysNetwork).Set("System", sysSystem);
  top.Set("CurrentSet", setPath).Set("NetworkServices", services).Set("Sets", sets).Set("System", system);
  WritePlist(disk / std::string(kMacNetworkConfiguration).substr(1), top.Ref());
}

}  // namespace

// The number is n + 1 in at least twelve hexadecimal digits, so service 0 ends in 000000000001 and
// service 9 in 00000000000A. The same n yields the same key, which lets callers find a service
// again.
std::string MacServiceKey(std::size_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "A1B2C3D4-0000-4000-8000-%012zX", n + 1);
  return buf;
}

emu::Machine& BuildMacMachine(emu::World& world, const std::string& name, const MacMachineOptions& o) {
  // With no disk given, a new temporary folder is made, and nothing here removes it afterwards.
  std::filesystem::path disk = o.disk.empty() ? NewDiskFolder(name) : o.disk;
  emu::Machine& m = world.AddMachine({name, emu::OsKind::kMacOSX, disk});
  for (const char* folder :
       {"Applications", "Library/Application Support", "Library/Logs", "Library/Preferences/SystemConfiguration",
        "System/Library/CoreServices", "System/Library/Extensions", "System/Library/PreferencePanes/Network.prefPane",
        "Users/Shared", "var/root/Library/Preferences", "tmp", "var/tmp"})
    std::filesystem::create_directories(disk / folder);
  for (const MacUserSpec& u : o.users)
    for (const char* folder : {"Library/Preferences", "Library/Logs", "Library/Application Support", "Desktop"})
      std::filesystem::create_directories(disk / "Users" / u.name / folder);

  Dict version;
  version.Set("ProductName", "Mac OS X").Set("ProductVersion", o.systemVersion).Set("ProductBuildVersion", "7W98");
  WritePlist(disk / "System/Library/CoreServices/SystemVersion.plist", version.Ref());
  // An empty locale leaves the global preferences file out altogether.
  if (!o.locale.empty()) {
    Dict global;
    global.Set("AppleLocale", o.locale);
    WritePlist(disk / "Library/Preferences/.GlobalPreferences.plist", global.Ref());
  }
  WriteNetworkConfiguration(disk, o);

  namespace sb = sim::macbundles;
  if (o.isdnBundle) sb::InstallIsdnBundle(m, o.isdn);
  if (o.routerBundle) sb::InstallRouterBundle(m, o.router);
  if (o.dslBundle) sb::InstallDslBundle(m, o.dsl);
  if (o.kernelExtensions) sb::InstallKernelExtensions(m, o.kexts);
  return m;
}

}  // namespace lab
