/*
 * Packs the settings into a fixed 12-byte record, unpacks it with checks, and keeps it as one
 * resource in a file under the user's Preferences folder. The constructor tries to leave a record
 * in that file; the first GetMainPrefs then loads it over the defaults, so a missing or refused
 * record leaves the defaults standing. Callers edit the returned reference in memory, and
 * SaveMainPrefs carries the edits to disk. Opening the file changes the current resource file, so
 * the methods that open it put the earlier one back.
 */
#include "mac/lumetrace/CPreferences.h"

#include <cctype>
#include <fstream>

#include "mac/capibundle/PascalStrings.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/ResourceFile.h"
#include "platform/carbon/Resources.h"
#include "platform/macsys/Folders.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LWindow.h"

namespace lumetrace {

namespace cb = capibundle;

namespace {
constexpr ResType kPrefsType = FourCC("PDoc");
constexpr ResID kPrefsID = 128;
constexpr OSType kPrefFileType = FourCC("pref");
constexpr OSType kPrefCreator = FourCC("PDoc");
constexpr ResIDT kPrefsDialog = 1200;
constexpr PaneIDT kDelayField = 4;

// Stores the high byte first, whatever the host's byte order. A window left of the main screen has
// negative coordinates: -10 becomes 0xFFF6, is stored as FF F6, and the cast in Get16 turns it
// back into -10.
void Put16(UInt8* p, SInt16 v) {
  p[0] = static_cast<UInt8>(static_cast<UInt16>(v) >> 8);
  p[1] = static_cast<UInt8>(v);
}
SInt16 Get16(const UInt8* p) { return static_cast<SInt16>(p[0] << 8 | p[1]); }
}  // namespace

// Bytes 1 and 11 are never assigned and stay zero from the initializer. Decode reads the same
// offsets, so the two must change together.
std::array<UInt8, TMainPrefs::kSize> TMainPrefs::Encode() const {
  std::array<UInt8, kSize> b{};
  b[0] = version;
  Put16(&b[2], mainWindowPos.top);
  Put16(&b[4], mainWindowPos.left);
  Put16(&b[6], mainWindowPos.bottom);
  Put16(&b[8], mainWindowPos.right);
  b[10] = scanForDriverDelay;
  return b;
}

bool TMainPrefs::Decode(const UInt8* d, std::size_t size) {
  // The size is tested before byte 10 is read, and both tests come before the first store, so a
  // refusal cannot leave a half-changed record.
  if (!d || size != kSize || d[10] > 60) return false;
  version = d[0];
  mainWindowPos = Rect{Get16(d + 2), Get16(d + 4), Get16(d + 6), Get16(d + 8)};
  scanForDriverDelay = d[10];
  return true;
}

namespace ZelvanourPrefs {

OSErr GetFileSpec(const std::string& folderName, const std::string& fileName, OSType fileType, OSType creator,
                  bool create, FSSpec* spec) {
  FSRef prefs;
  if (OSErr e = FSFindFolder(kUserDomain, kPreferencesFolderType, create, &prefs)) return e;
  UInt8 path[1024];
  if (FSRefMakePath(&prefs, path, sizeof path) != noErr) return fnfErr;
  std::string folder = reinterpret_cast<const char*>(path);
  if (!folderName.empty()) {
    folder += "/" + folderName;
    FSRef ref;
    // An FSRef can be made only for something that exists, so this call doubles as the test for
    // the folder.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr) != noErr) {
      if (!create) return fnfErr;
      FSSpec parent;
      FSPathMakeRef(path, &prefs, nullptr);
      FSGetCatalogInfo(&prefs, kFSCatInfoNone, nullptr, nullptr, &parent, nullptr);
      SInt32 dirID = 0;
      Boolean isDir = false;
      // The FSSpec of the Preferences folder names it within its parent; a child needs the
      // folder's own directory ID, which this call supplies.
      FSpGetDirectoryID(&parent, &dirID, &isDir);
      Str255 name;
      cb::StringToP(folderName, name, 255);
      FSSpec sub;
      // The result is not tested: for a folder that does not exist yet it is a not-found error,
      // while the spec is still filled in for FSpDirCreate.
      FSMakeFSSpec(parent.vRefNum, dirID, name, &sub);
      if (OSErr e = FSpDirCreate(&sub, 0, nullptr)) return e;
    }
  }
  std::string file = folder + "/" + fileName;
  FSRef ref;
  bool exists = FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &ref, nullptr) == noErr;
  if (!exists && !create) return fnfErr;
  if (!exists) {
    // A new file gets an empty but valid resource fork, so that it can be opened as a resource
    // file. Its FSRef can be made only after this write.
    carbon::ResourceFork empty;
    if (!carbon::WriteResourceFile(file, empty)) return ioErr;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &ref, nullptr) != noErr) return ioErr;
  }
  (void)fileType;
  (void)creator;
  return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, spec, nullptr);
}

SInt16 UsePrefFile(const std::string& folderName, const std::string& fileName, OSType fileType, OSType creator,
                   SInt8 permission, bool create) {
  FSSpec spec;
  if (GetFileSpec(folderName, fileName, fileType, creator, create, &spec) != noErr) return -1;
  return FSpOpenResFile(&spec, permission);
}

}  // namespace ZelvanourPrefs

CPreferences::CPreferences() {
  Str255 t;
  GetIndString(t, 129, 1);
  if (t[0]) mFolderName = cb::PToString(t);
  GetIndString(t, 129, 2);
  if (t[0]) mFileName = cb::PToString(t);
  FSSpec spec;
  // Asked without creating, and before UsePrefFile below creates the file; in the other order the
  // flag would lose its meaning.
  mFileWasMissing = ZelvanourPrefs::GetFileSpec(mFolderName, mFileName, kPrefFileType, kPrefCreator, false, &spec) != noErr;
  SInt16 saved = CurResFile();
  SInt16 ref = ZelvanourPrefs::UsePrefFile(mFolderName, mFileName, kPrefFileType, kPrefCreator, fsRdWrPerm, true);
  // Get1Resource searches the current file alone, so a resource of the same type and ID elsewhere
  // in the chain is not mistaken for the stored record.
  bool has = ref != -1 && Get1Resource(kPrefsType, kPrefsID) != nullptr;
  if (ref != -1) CloseResFile(ref);
  UseResFile(saved);
  if (!has) WriteRecord(CreateDefaultMainPrefs());
}

TMainPrefs& CPreferences::GetMainPrefs() {
  if (!mLoaded) LoadMainPrefs();
  return mPrefs;
}

void CPreferences::LoadMainPrefs() {
  // Set before reading, so a file that cannot be opened is not tried again at each GetMainPrefs;
  // the defaults then stay in use.
  mLoaded = true;
  mPrefs = CreateDefaultMainPrefs();
  SInt16 saved = CurResFile();
  SInt16 ref = ZelvanourPrefs::UsePrefFile(mFolderName, mFileName, kPrefFileType, kPrefCreator, fsRdPerm, false);
  if (ref == -1) return;
  // A record of the wrong size is no record: the defaults hold.
  if (Handle h = Get1Resource(kPrefsType, kPrefsID))
    mPrefs.Decode(reinterpret_cast<const UInt8*>(*h), static_cast<std::size_t>(GetHandleSize(h)));
  CloseResFile(ref);
  UseResFile(saved);
}

bool CPreferences::WriteRecord(const TMainPrefs& prefs) {
  FSSpec spec;
  if (ZelvanourPrefs::GetFileSpec(mFolderName, mFileName, kPrefFileType, kPrefCreator, true, &spec) != noErr) return false;
  std::string path = carbon::PathOfFSSpec(spec);
  std::ifstream in(carbon::ResourceForkHostPath(path), std::ios::binary);
  std::vector<UInt8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  carbon::ResourceFork fork;
  // The resources already in the file are carried over, since the whole fork is written anew. If
  // the old bytes do not decode, the new fork holds this record alone.
  if (auto old = carbon::DecodeResourceFork(bytes)) fork = *old;
  auto record = prefs.Encode();
  fork.Add(kPrefsType, kPrefsID, std::vector<UInt8>(record.begin(), record.end()));
  return carbon::WriteResourceFile(path, fork);
}

bool CPreferences::SaveMainPrefs() { return WriteRecord(GetMainPrefs()); }

bool CPreferences::DoPreferencesDialog(LCommander* super) {
  StDialogHandler dialog(kPrefsDialog, super);
  auto* field = dialog.GetDialog() ? dynamic_cast<LEditText*>(dialog.GetDialog()->FindPaneByID(kDelayField)) : nullptr;
  if (!field) return false;
  field->SetValue(GetMainPrefs().scanForDriverDelay);
  for (;;) {
    MessageT m = dialog.DoDialog();
    if (m == msg_Cancel) return false;
    if (m != msg_OK) continue;
    std::string text = field->GetText();
    // Only digits: other text is no number.
    bool digits = !text.empty() && text.size() <= 3;
    for (char c : text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // At most three digits reach stoi, so it can neither throw nor overflow. "060" gives 60 and is
    // taken; "61" and "abc" (-1) fail the range test, and the dialog stays open with the text
    // selected.
    int value = digits ? std::stoi(text) : -1;
    if (value >= 0 && value <= 60) {
      // Changes only the copy in memory. The document reads it at each search, so a new interval
      // counts at once, and it is written with the next SaveMainPrefs.
      GetMainPrefs().scanForDriverDelay = static_cast<UInt8>(value);
      return true;
    }
    field->SelectAll();
    SysBeep(1);
  }
}

}  // namespace lumetrace
