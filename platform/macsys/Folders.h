#pragma once
// The Folder Manager's standard folders and File Manager path conversions on
// the machine's Mac file system.
#include "platform/cf/CFURL.h"
#include "platform/cf/MacTypes.h"

enum : SInt16 {
  kOnSystemDisk = -32768,
  kSystemDomain = -32766,
  kLocalDomain = -32765,
  kNetworkDomain = -32764,
  kUserDomain = -32763,
};

constexpr OSType kApplicationSupportFolderType = FourCC("asup");
constexpr OSType kPreferencesFolderType = FourCC("pref");
constexpr OSType kTemporaryFolderType = FourCC("temp");
constexpr OSType kDomainLibraryFolderType = FourCC("dlib");
constexpr OSType kLogsFolderType = FourCC("logs");
constexpr OSType kPreferencePanesFolderType = FourCC("ppan");
constexpr OSType kApplicationsFolderType = FourCC("apps");
constexpr OSType kExtensionFolderType = FourCC("extn");
constexpr OSType kCurrentUserFolderType = FourCC("cusr");

enum : Boolean { kDontCreateFolder = false, kCreateFolder = true };

// The folder of that type in the domain: fnfErr when it does not exist (and
// is not to be created, or the domain has no such folder), afpAccessDenied
// when the user may not create it.
OSErr FSFindFolder(SInt16 vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);
// The item's POSIX path, NUL-terminated.
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
// fnfErr when nothing is at the path.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
