#pragma once
// CFBundle: a bundle folder on the machine's disk ("<name>.bundle/Contents/
// Info.plist", "Contents/MacOS/<executable>", "Contents/Resources"). Its code
// is the module the machine has installed under the bundle folder's name
// (emu::Machine::FindModule), whose exports are the bundle's entry points.
// Bundles are unique per process and folder: creating a bundle for a folder
// that already has one hands out that one, retained.
#include <string>

#include "platform/cf/CFBase.h"

extern const CFStringRef kCFBundleInfoDictionaryVersionKey;
extern const CFStringRef kCFBundleExecutableKey;
extern const CFStringRef kCFBundleIdentifierKey;
extern const CFStringRef kCFBundleVersionKey;
extern const CFStringRef kCFBundleNameKey;

CFTypeID CFBundleGetTypeID();
// Null when the folder does not exist.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// The application bundle of the current process (cf::SetMainBundlePath), or
// null.
CFBundleRef CFBundleGetMainBundle();
CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
// Resources/<name>.<type> or Resources/<subDir>/<name>.<type>; null when it
// does not exist.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// CFBundleVersion packed as major (BCD byte), minor and bug-fix nibbles,
// stage (0x20 d, 0x40 a, 0x60 b, 0x80 release) and build byte; 0 when the
// text is not of that form.
UInt32 CFBundleGetVersionNumber(CFBundleRef bundle);

// False when the machine has no module for the bundle, or the bundle names
// an executable that is not in Contents/MacOS.
Boolean CFBundleLoadExecutable(CFBundleRef bundle);
Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle);
// Marks the code unloaded; entry points looked up before stay callable (the
// emulation never unmaps code).
void CFBundleUnloadExecutable(CFBundleRef bundle);
// Loads the code when needed; null when the bundle has no such entry point.
void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName);

namespace cf {
// Sets the current process's application bundle (a Mac path), as the loader
// does when it starts a program from its bundle. Empty clears it.
void SetMainBundlePath(const std::string& macPath);
// Bundle objects alive in the current process.
std::size_t LiveBundleCount();
}  // namespace cf
