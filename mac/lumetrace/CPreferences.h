#pragma once
// Lumetrace's two settings, the document window's place and the interval
// of the bundle search, as resource 'PDoc' 128 (12 bytes) of the preference
// file "Lumetrace Preferences" in the folder "Zelvanour" of the Preferences
// folder (names from STR# 129).
#include <array>
#include <string>

#include "platform/carbon/Files.h"
#include "platform/carbon/QuickDraw.h"
#include "platform/powerplant/LCommander.h"

namespace lumetrace {

struct TMainPrefs {
  static constexpr std::size_t kSize = 12;
  UInt8 version = 1;
  Rect mainWindowPos;  // global; all zero for none
  UInt8 scanForDriverDelay = 1;  // seconds, 0 to 60
  std::array<UInt8, kSize> Encode() const;
  // False (the record unchanged) for data that is not a whole record.
  bool Decode(const UInt8* data, std::size_t size);
};

// The Preferences folder's file: created when asked (with its folder);
// fnfErr for a missing one otherwise.
namespace ZelvanourPrefs {
OSErr GetFileSpec(const std::string& folderName, const std::string& fileName, OSType fileType, OSType creator,
                  bool create, FSSpec* spec);
// Opens the file's resource fork and makes it current; its reference, or -1.
SInt16 UsePrefFile(const std::string& folderName, const std::string& fileName, OSType fileType, OSType creator,
                   SInt8 permission, bool create);
}  // namespace ZelvanourPrefs

class CPreferences {
 public:
  CPreferences();
  ~CPreferences() = default;
  TMainPrefs& GetMainPrefs();
  void LoadMainPrefs();
  bool SaveMainPrefs();
  static TMainPrefs CreateDefaultMainPrefs() { return TMainPrefs{}; }
  // The dialog (PPob 1200) over the commander; true when OK stored a value.
  bool DoPreferencesDialog(LCommander* super);
  bool FileWasMissing() const { return mFileWasMissing; }

 private:
  bool WriteRecord(const TMainPrefs& prefs);
  TMainPrefs mPrefs;
  bool mLoaded = false;
  bool mFileWasMissing = false;
  std::string mFolderName = "Zelvanour";
  std::string mFileName = "Lumetrace Preferences";
};

}  // namespace lumetrace
