/*
 * Stores a file's type and creator in a companion host file and plays the choose-file dialog from
 * a queue of prepared answers. Specifications are turned into Mac paths, and those into host
 * paths, before the disk is touched. The queue belongs to the machine and is used oldest first, so
 * answers must be queued before the dialog runs and in the order the dialogs appear.
 */
#include "platform/carbon/Navigation.h"

#include <deque>
#include <filesystem>
#include <fstream>

#include "platform/carbon/Failures.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/world/World.h"

namespace {

struct TNavState {
  std::deque<std::string> answers;
};
TNavState& State() { return emu::ThisMachine().Local<TNavState>("carbon.navigation"); }

std::filesystem::path InfoPath(const std::string& macPath) {
  std::filesystem::path host = cf::HostPathOf(macPath);
  // An unmapped path must stay empty; with the suffix added it would look like a real file name.
  if (host.empty()) return host;
  // Appends to the name itself rather than adding a path component, so "a.txt" gives
  // "a.txt.finder-info".
  host += ".finder-info";
  return host;
}

std::string FourCCText(OSType t) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(t >> shift & 0xFF);
  return s;
}

// Succeeds whenever the data file exists. A missing companion file, or one shorter than 8 bytes,
// leaves type and creator 0.
bool ReadInfo(const std::string& macPath, FInfo* info) {
  std::filesystem::path data = cf::HostPathOf(macPath);
  std::error_code ec;
  if (data.empty() || !std::filesystem::is_regular_file(data, ec)) return false;
  *info = FInfo{};
  std::ifstream in(InfoPath(macPath), std::ios::binary);
  unsigned char b[8];
  if (in.read(reinterpret_cast<char*>(b), sizeof b)) {
    info->fdType = static_cast<OSType>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    info->fdCreator = static_cast<OSType>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
  }
  return true;
}

}  // namespace

namespace carbon {

void ExpectChooseFile(std::string macPath) { State().answers.push_back(std::move(macPath)); }
std::size_t PendingChooseFileAnswers() { return State().answers.size(); }

bool SetFileTypeAndCreator(const std::string& macPath, OSType type, OSType creator) {
  std::filesystem::path data = cf::HostPathOf(macPath);
  std::error_code ec;
  if (data.empty() || !std::filesystem::is_regular_file(data, ec) || !cf::MayWrite(macPath)) return false;
  // Type then creator, high byte first, which is the order ReadInfo puts them back together in.
  unsigned char b[8] = {static_cast<unsigned char>(type >> 24),    static_cast<unsigned char>(type >> 16),
                        static_cast<unsigned char>(type >> 8),     static_cast<unsigned char>(type),
                        static_cast<unsigned char>(creator >> 24), static_cast<unsigned char>(creator >> 16),
                        static_cast<unsigned char>(creator >> 8),  static_cast<unsigned char>(creator)};
  std::ofstream out(InfoPath(macPath), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b), sizeof b);
  return static_cast<bool>(out);
}

}  // namespace carbon

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info) {
  if (!spec || !info) return paramErr;
  return ReadInfo(carbon::PathOfFSSpec(*spec), info) ? OSErr{noErr} : OSErr{fnfErr};
}

OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* info) {
  if (!spec || !info) return paramErr;
  // Every failure comes back as fnfErr, including a file that may not be written. fdFlags is not
  // stored.
  return carbon::SetFileTypeAndCreator(carbon::PathOfFSSpec(*spec), info->fdType, info->fdCreator) ? OSErr{noErr}
                                                                                                  : OSErr{fnfErr};
}

OSErr NavChooseFile(const OSType* types, UInt16 typeCount, FSSpec* chosen) {
  if (!chosen) return paramErr;
  TNavState& s = State();
  if (s.answers.empty()) {
    carbon::ReportFailure("a choose-file dialog nobody expected");
    return userCanceledErr;
  }
  std::string path = std::move(s.answers.front());
  // The answer is used up before it is checked, so a rejected one does not turn up again in the
  // next dialog.
  s.answers.pop_front();
  // An empty answer is a planned cancel, so no failure is reported.
  if (path.empty()) return userCanceledErr;
  FInfo info;
  if (!ReadInfo(path, &info)) {
    carbon::ReportFailure("the choose-file dialog offers no file " + path);
    return userCanceledErr;
  }
  // A count of 0 accepts every file. A null list with a count above 0 accepts none.
  bool offered = typeCount == 0;
  for (UInt16 i = 0; i < typeCount && types; ++i) offered |= info.fdType == types[i];
  if (!offered) {
    carbon::ReportFailure("the choose-file dialog does not offer " + path + " of type '" + FourCCText(info.fdType) + "'");
    return userCanceledErr;
  }
  FSRef ref{};
  // A path as long as the buffer is refused too, because copy adds no terminator and the zeroed
  // last byte has to remain as one.
  if (path.size() >= sizeof ref.macPath) return paramErr;
  path.copy(ref.macPath, path.size());
  return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, chosen, nullptr);
}
