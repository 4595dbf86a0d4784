/*
 * Runs the bundled tool with administrator rights and resolves files in the application's
 * Resources folder. A caller creates the authorization with InitAuthorization, gains the right
 * with DoAuthorize, passes the reference to the calls that run the tool, and ends with
 * FreeAuthorization. Those calls build an argument vector and hand it to ExecuteToolAuthorized,
 * which finds the tool through the same Resources helpers that locate provider templates. No state
 * is kept here; the reference belongs to the caller.
 */
#include "mac/tessarine/auth/UAuthorization.h"

#include <cstring>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/prefs/PrefsDomains.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/LaunchServices.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/macsys/BsdFiles.h"
#include "platform/macsys/Folders.h"

namespace tessarine {

namespace {

// Gives an empty string for null and for text that needs more than 1023 bytes, since the buffer
// also holds the terminating zero.
std::string Utf8(CFStringRef s) {
  char buf[1024];
  return s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "";
}

CFURLRef ResourcesURL() {
  CFBundleRef app = CFBundleGetMainBundle();
  return app ? CFBundleCopyResourcesDirectoryURL(app) : nullptr;
}

// Null in base or component gives null, so lookups can chain several calls and test just the last
// result. A non-null result belongs to the caller.
CFURLRef Append(CFURLRef base, CFStringRef component, bool isFolder) {
  return base && component ? CFURLCreateCopyAppendingPathComponent(nullptr, base, component, isFolder) : nullptr;
}

std::string MacPathOf(CFURLRef url) {
  StCFRef<CFStringRef> path(url ? CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle) : nullptr);
  return Utf8(path);
}

}  // namespace

OSStatus InitAuthorization(AuthorizationRef* authorization) {
  return AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, authorization);
}

OSStatus DoAuthorize(AuthorizationRef authorization) {
  AuthorizationItem right{kAuthorizationRightExecute, 0, nullptr, 0};
  AuthorizationRights rights{1, &right};
  // The extend flag adds the granted right to this reference, which ExecuteToolAuthorized then
  // uses; the interaction flag lets the system ask for a password.
  return AuthorizationCopyRights(authorization, &rights, nullptr,
                                 kAuthorizationFlagDefaults | kAuthorizationFlagInteractionAllowed |
                                     kAuthorizationFlagExtendRights,
                                 nullptr);
}

void FreeAuthorization(AuthorizationRef authorization) {
  if (authorization) AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
}

OSStatus ExecuteToolAuthorized(AuthorizationRef authorization, const std::vector<std::string>& args, bool waitForExit) {
  std::string tool;
  if (!GetPathForTool(kToolName, &tool)) return kErrToolMissing;
  struct ::stat st;
  if (bsd::stat(tool.c_str(), &st) != 0) return kErrToolMissing;
  // The system call takes non-const char pointers, so argv points into these copies. They must not
  // change until the call is made, or the pointers would dangle.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::FILE* pipe = nullptr;
  OSStatus err = AuthorizationExecuteWithPrivileges(authorization, tool.c_str(), kAuthorizationFlagDefaults, argv.data(),
                                                    waitForExit ? &pipe : nullptr);
  if (pipe) {
    // The pipe ends when the tool has ended.
    char buf[256];
    // Reading to the end is what makes the call wait, and it keeps the tool from blocking on a
    // full pipe. The returned err is the status of the launch, not the tool's exit code.
    while (std::fread(buf, 1, sizeof buf, pipe) > 0) {
    }
    std::fclose(pipe);
  }
  return err;
}

std::vector<std::string> DChannelArguments(SInt16 dChannel, ConstStr255Param cardName) {
  bool primary = capibundle::PToString(cardName).find("pci_s2m") != std::string::npos;
  // Channel 16 with a card name containing "pci_s2m" gives "-dp", "16"; with another name it gives
  // "-db", "16".
  return {primary ? "-dp" : "-db", std::to_string(dChannel)};
}

std::vector<std::string> ProviderArguments(const std::string& serviceFile) { return {"-ns", serviceFile}; }

std::vector<std::string> CopyPrefsArguments(const std::string& extensionPlist) {
  return {"-p", Utf8(DSLDomain()), "Setup", extensionPlist};
}

OSStatus SetDChannel(AuthorizationRef authorization, SInt16 dChannel, ConstStr255Param cardName) {
  return ExecuteToolAuthorized(authorization, DChannelArguments(dChannel, cardName));
}

OSStatus SetProvider(AuthorizationRef authorization, const std::string& serviceFile) {
  // The wait is required: without it the file could be deleted before the tool has read it.
  OSStatus err = ExecuteToolAuthorized(authorization, ProviderArguments(serviceFile), true);
  // The prepared file may hold a password: it goes with its folder.
  bsd::unlink(serviceFile.c_str());
  std::size_t slash = serviceFile.rfind('/');
  // For "/tmp/Tessarine.ab12cd/x.plist" this removes "/tmp/Tessarine.ab12cd". It has to follow the
  // unlink, because rmdir takes only empty folders. The cleanup also runs when the tool could not
  // be started.
  if (slash != std::string::npos && slash > 0) bsd::rmdir(serviceFile.substr(0, slash).c_str());
  return err;
}

OSStatus CopyPrefsAuthorized(AuthorizationRef authorization, const std::string& extensionPlist) {
  return ExecuteToolAuthorized(authorization, CopyPrefsArguments(extensionPlist));
}

std::string DSLExtensionPlist(char annex) {
  if (annex == 'A') return "/System/Library/Extensions/FennowagonDSL-A.kext/Contents/Info.plist";
  if (annex == 'B') return "/System/Library/Extensions/FennowagonDSL-B.kext/Contents/Info.plist";
  return {};
}

bool GetPathForTool(const char* name, std::string* path) {
  StCFRef<CFStringRef> n(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
  StCFRef<CFURLRef> url(GetURLForResourcesObject(n));
  std::string p = MacPathOf(url);
  // The longest path accepted has 255 bytes. Existence is not tested here; ExecuteToolAuthorized
  // does that with stat.
  if (p.empty() || p.size() >= 256) return false;
  if (path) *path = p;
  return true;
}

CFURLRef GetURLForResourcesObject(CFStringRef name) {
  StCFRef<CFURLRef> resources(ResourcesURL());
  return Append(resources, name, false);
}

bool GetFSRefForResourcesObject(CFStringRef name, FSRef* ref) {
  StCFRef<CFURLRef> url(GetURLForResourcesObject(name));
  return url && CFURLGetFSRef(url, ref);
}

bool GetFSRefForProviderFolder(CFStringRef providerFolder, CFStringRef country, FSRef* ref) {
  StCFRef<CFURLRef> resources(ResourcesURL());
  StCFRef<CFURLRef> folder(Append(resources, providerFolder, true));
  StCFRef<CFURLRef> countryURL(Append(folder, country, true));
  // A missing component leaves countryURL null, and an FSRef can be made only for a folder that
  // exists, so both cases give false.
  return countryURL && CFURLGetFSRef(countryURL, ref);
}

CFURLRef GetURLForProviderFile(CFStringRef providerFolder, CFStringRef country, CFStringRef file) {
  StCFRef<CFURLRef> resources(ResourcesURL());
  StCFRef<CFURLRef> folder(Append(resources, providerFolder, true));
  StCFRef<CFURLRef> countryURL(Append(folder, country, true));
  return Append(countryURL, file, false);
}

OSStatus LaunchNetworkPreferences() {
  FSRef panes;
  OSErr err = FSFindFolder(kSystemDomain, kPreferencePanesFolderType, kDontCreateFolder, &panes);
  if (err != noErr) return err;
  StCFRef<CFURLRef> folder(CFURLCreateFromFSRef(nullptr, &panes));
  StCFRef<CFURLRef> pane(Append(folder, CFSTR("Network.prefPane"), true));
  FSRef ref;
  if (!pane || !CFURLGetFSRef(pane, &ref)) return -4960;
  return LSOpenFSRef(&ref, nullptr);
}

}  // namespace tessarine
