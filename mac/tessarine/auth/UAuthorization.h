#pragma once
// The administrator right, the privileged tool and its argument vectors,
// and the files in the application's Resources folder.
#include <string>
#include <vector>

#include "platform/cf/CFURL.h"
#include "platform/macsys/Authorization.h"

namespace tessarine {

constexpr const char* kToolName = "ZelvanourTool";
constexpr OSStatus kErrToolMissing = -60031;

OSStatus InitAuthorization(AuthorizationRef* authorization);
// Asks for the administrator right, with user interaction; 0 when granted.
OSStatus DoAuthorize(AuthorizationRef authorization);
void FreeAuthorization(AuthorizationRef authorization);

// Starts Resources/ZelvanourTool with administrator rights and the
// arguments (argument 0 is added); kErrToolMissing when it is not there.
// With waitForExit the call returns once the tool has ended.
OSStatus ExecuteToolAuthorized(AuthorizationRef authorization, const std::vector<std::string>& args,
                               bool waitForExit = false);

// The argument vectors of the tool.
std::vector<std::string> DChannelArguments(SInt16 dChannel, ConstStr255Param cardName);
std::vector<std::string> ProviderArguments(const std::string& serviceFile);
std::vector<std::string> CopyPrefsArguments(const std::string& extensionPlist);

// "-dp" for the primary-rate adapter (card name with "pci_s2m"), else "-db".
OSStatus SetDChannel(AuthorizationRef authorization, SInt16 dChannel, ConstStr255Param cardName);
// Adds the network service of the prepared file; the file and its private
// folder are removed once the tool has run.
OSStatus SetProvider(AuthorizationRef authorization, const std::string& serviceFile);
// Copies the DSL Setup into the DSL kernel extension's property list.
OSStatus CopyPrefsAuthorized(AuthorizationRef authorization, const std::string& extensionPlist);
// The DSL kernel extension's property list for annex 'A' or 'B'; empty otherwise.
std::string DSLExtensionPlist(char annex);

// ---- Resources --------------------------------------------------------------------
// The path of Resources/name, at most 256 bytes; false when it cannot be made.
bool GetPathForTool(const char* name, std::string* path);
CFURLRef GetURLForResourcesObject(CFStringRef name);  // the caller releases it
bool GetFSRefForResourcesObject(CFStringRef name, FSRef* ref);
bool GetFSRefForProviderFolder(CFStringRef providerFolder, CFStringRef country, FSRef* ref);
CFURLRef GetURLForProviderFile(CFStringRef providerFolder, CFStringRef country, CFStringRef file);
// Opens "Network.prefPane" of the system's preference panes with Launch Services.
OSStatus LaunchNetworkPreferences();

}  // namespace tessarine
