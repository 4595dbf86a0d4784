/*
 * Turns a domain and folder type into a Mac path and carries such paths in FSRefs, which here hold
 * the path text itself. FSFindFolder builds the path, checks or creates the folder on the host
 * disk and fills the reference. FSPathMakeRef does the same for a given path that must exist, and
 * FSRefMakePath copies the text out again.
 */
#include "platform/macsys/Folders.h"

#include <cstring>
#include <string>
#include <system_error>

#include "platform/cf/MacFileSystem.h"

namespace {

// An empty result means that the domain or type is unknown. Some types ignore the domain once it
// is accepted: temporary items are in /tmp for each of them.
std::string FolderPath(SInt16 domain, OSType type) {
  std::string base;
  switch (domain) {
    case kOnSystemDisk:
    case kLocalDomain: base = "/Library"; break;
    case kSystemDomain: base = "/System/Library"; break;
    case kNetworkDomain: base = "/Network/Library"; break;
    case kUserDomain: base = cf::CurrentMacUser().home + "/Library"; break;
    default: return {};
  }
  switch (type) {
    case kApplicationSupportFolderType: return base + "/Application Support";
    case kPreferencesFolderType: return base + "/Preferences";
    case kDomainLibraryFolderType: return base;
    case kLogsFolderType: return base + "/Logs";
    case kPreferencePanesFolderType: return base + "/PreferencePanes";
    case kExtensionFolderType: return domain == kLocalDomain ? "/Library/Extensions" : "/System/Library/Extensions";
    case kTemporaryFolderType: return "/tmp";
    case kApplicationsFolderType:
      return domain == kUserDomain ? cf::CurrentMacUser().home + "/Applications" : "/Applications";
    case kCurrentUserFolderType: return cf::CurrentMacUser().home;
    default: return {};
  }
}

bool Fill(const std::string& macPath, FSRef* ref) {
  // Equal length is refused too, because one byte must remain for the terminator.
  if (macPath.size() >= sizeof ref->macPath) return false;
  std::memset(ref->macPath, 0, sizeof ref->macPath);
  std::memcpy(ref->macPath, macPath.data(), macPath.size());
  return true;
}

}  // namespace

OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
  if (!foundRef) return paramErr;
  std::string path = FolderPath(vRefNum, folderType);
  auto host = cf::HostPathOf(path);
  if (path.empty() || host.empty()) return fnfErr;
  std::error_code ec;
  if (!std::filesystem::is_directory(host, ec)) {
    if (!createFolder) return fnfErr;
    // The right is asked for only when something must be created, so an existing folder is found
    // by users who may not write there.
    if (!cf::MayWrite(path)) return afpAccessDenied;
    std::filesystem::create_directories(host, ec);
    if (ec) return ioErr;
  }
  return Fill(path, foundRef) ? noErr : paramErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  if (!ref || !path) return paramErr;
  std::size_t n = strnlen(ref->macPath, sizeof ref->macPath);
  // A length equal to the array size means no terminator was found within the field.
  if (n == 0 || n == sizeof ref->macPath) return paramErr;
  // The terminator counts: "/tmp" needs a maxPathSize of at least 5.
  if (n + 1 > maxPathSize) return paramErr;
  std::memcpy(path, ref->macPath, n + 1);
  return noErr;
}

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  if (!path || !ref) return paramErr;
  std::string p = cf::NormalizeMacPath(reinterpret_cast<const char*>(path));
  auto host = cf::HostPathOf(p);
  std::error_code ec;
  if (host.empty() || !std::filesystem::exists(host, ec)) return fnfErr;
  if (isDirectory) *isDirectory = std::filesystem::is_directory(host, ec);
  return Fill(p, ref) ? noErr : paramErr;
}
