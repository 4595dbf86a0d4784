/*
 * Carries out File Manager calls on the host's file system. An FSSpec holds a folder id and a
 * name; ids come from a table kept per machine, and PathOfFSSpec turns the pair back into a Mac
 * path, which is mapped to a host path for each access. Open files sit in a second table, per
 * process: FSpOpenDF enters them under a new number, the read, write and position calls look that
 * number up, and FSClose removes it. A folder id works once some earlier call has handed it out.
 */
#include "platform/carbon/Files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cf/CFString.h"

#include "platform/carbon/Navigation.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/world/World.h"

namespace {

constexpr SInt16 kBootVolume = -100;

// The two maps mirror each other and entries are not removed, so an id keeps naming the same path
// while the table lives, even if the folder is deleted.
struct DirectoryIds {
  std::mutex mutex;
  std::map<std::string, SInt32> ids;
  std::map<SInt32, std::string> paths;
  SInt32 next = 100;
  // The root has id 2, as on HFS volumes; other folders count up from 100. Callers pass normalized
  // paths, otherwise one folder could get two ids.
  SInt32 IdOf(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = ids.find(path);
    if (it != ids.end()) return it->second;
    SInt32 id = path == "/" ? 2 : next++;
    ids[path] = id;
    paths[id] = path;
    return id;
  }
  // An unknown id gives an empty string, which callers turn into an error code.
  std::string PathOf(SInt32 id) {
    std::lock_guard lock(mutex);
    auto it = paths.find(id);
    return it == paths.end() ? std::string() : it->second;
  }
};

DirectoryIds& Ids() { return emu::ThisMachine().Local<DirectoryIds>("carbon.dirids"); }

// The error_code form makes a failed lookup count as "not there" instead of throwing.
bool Exists(const std::string& macPath) {
  std::error_code ec;
  return std::filesystem::exists(cf::HostPathOf(macPath), ec);
}

// Splits at the last slash: "/Users/anna/a.txt" gives the id of "/Users/anna" and the name
// "a.txt". For "/a.txt" the slash is at 0 and the folder must be "/" rather than empty. The item
// itself need not exist.
void SpecOf(const std::string& macPath, FSSpec* spec) {
  std::string path = cf::NormalizeMacPath(macPath);
  std::size_t slash = path.rfind('/');
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  spec->vRefNum = kBootVolume;
  spec->parID = Ids().IdOf(folder);
  // The name field has room for a length byte and 63 characters.
  std::size_t n = std::min<std::size_t>(name.size(), 63);
  spec->name[0] = static_cast<unsigned char>(n);
  std::memcpy(spec->name + 1, name.data(), n);
}

}  // namespace

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap, FSCatalogInfo*, HFSUniStr255*, FSSpec* fsSpec,
                       FSRef* parentRef) {
  if (!ref) return paramErr;
  // The length is bounded by the array, so a path that fills it without a terminator is not read
  // past its end.
  std::string path(ref->macPath, strnlen(ref->macPath, sizeof ref->macPath));
  if (!Exists(path)) return fnfErr;
  if (fsSpec) SpecOf(path, fsSpec);
  if (parentRef) {
    std::string norm = cf::NormalizeMacPath(path);
    // Keeps at least one character, so the parent of "/tmp" is "/" and not an empty path.
    std::string parent = norm.substr(0, std::max<std::size_t>(norm.rfind('/'), 1));
    std::snprintf(parentRef->macPath, sizeof parentRef->macPath, "%s", parent.c_str());
  }
  return noErr;
}

OSErr FSMakeFSSpec(SInt16, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) {
  if (!spec || !fileName) return paramErr;
  std::string folder = Ids().PathOf(dirID);
  if (folder.empty()) return dirNFErr;
  std::string name(reinterpret_cast<const char*>(fileName + 1), fileName[0]);
  // An empty name means the folder itself. The root adds no slash of its own, which avoids
  // "//name".
  std::string path = name.empty() ? folder : (folder == "/" ? "" : folder) + "/" + name;
  // Filled before the existence check, so a caller who gets fnfErr can pass the spec on to
  // FSpCreate.
  SpecOf(path, spec);
  return Exists(path) ? noErr : fnfErr;
}

// Unlike FSMakeFSSpec this needs an existing item, and leaves ref untouched when there is none.
OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* ref) {
  if (!spec || !ref) return paramErr;
  std::string path = carbon::PathOfFSSpec(*spec);
  if (path.empty() || !Exists(path)) return fnfErr;
  std::snprintf(ref->macPath, sizeof ref->macPath, "%s", path.c_str());
  return noErr;
}

// The names are read once on opening, so files added or deleted during the walk do not shift the
// position.
struct OpaqueFSIterator {
  std::string folder;
  std::vector<std::string> names;
  std::size_t next = 0;
};

OSErr FSOpenIterator(const FSRef* container, FSIteratorFlags, FSIterator* iterator) {
  if (!container || !iterator) return paramErr;
  *iterator = nullptr;
  std::string folder = cf::NormalizeMacPath(std::string(container->macPath, strnlen(container->macPath, sizeof container->macPath)));
  std::error_code ec;
  std::filesystem::path host = cf::HostPathOf(folder);
  if (!std::filesystem::is_directory(host, ec)) return dirNFErr;
  auto* it = new OpaqueFSIterator{folder, {}, 0};
  for (const auto& entry : std::filesystem::directory_iterator(host, ec)) it->names.push_back(entry.path().filename().string());
  // The host lists a folder in no fixed order; sorting makes each walk repeatable.
  std::sort(it->names.begin(), it->names.end());
  *iterator = it;
  return noErr;
}

OSErr FSCloseIterator(FSIterator iterator) {
  if (!iterator) return paramErr;
  delete iterator;
  return noErr;
}

// Hands out up to maximumObjects entries and remembers the place for the next call. The output
// arrays are optional, but those given need room for that many.
OSErr FSGetCatalogInfoBulk(FSIterator iterator, ItemCount maximumObjects, ItemCount* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap, FSCatalogInfo*, FSRef* refs, FSSpec* specs,
                           HFSUniStr255* names) {
  if (!iterator || !actualObjects) return paramErr;
  if (containerChanged) *containerChanged = false;
  ItemCount n = 0;
  while (n < maximumObjects && iterator->next < iterator->names.size()) {
    const std::string& name = iterator->names[iterator->next++];
    std::string path = (iterator->folder == "/" ? "" : iterator->folder) + "/" + name;
    if (refs) std::snprintf(refs[n].macPath, sizeof refs[n].macPath, "%s", path.c_str());
    if (specs) SpecOf(path, &specs[n]);
    if (names) {
      HFSUniStr255& out = names[n];
      // The length stays 0 if no string can be made from the host name; the entry is still
      // counted.
      out.length = 0;
      if (CFStringRef s = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8)) {
        CFIndex len = std::min<CFIndex>(CFStringGetLength(s), 255);
        CFStringGetCharacters(s, CFRangeMake(0, len), out.unicode);
        out.length = static_cast<UInt16>(len);
        CFRelease(s);
      }
    }
    ++n;
  }
  *actualObjects = n;
  // The end is reported when fewer entries than asked for were left. With 5 names, asking for 10
  // gives 5 entries and this code at once, so callers must use actualObjects even then; asking for
  // 5 gives noErr, and the next call returns 0 entries with the code.
  if (iterator->next >= iterator->names.size() && n < maximumObjects) return errFSNoMoreItems;
  return noErr;
}

namespace carbon {
std::string PathOfFSSpec(const FSSpec& spec) {
  std::string folder = Ids().PathOf(spec.parID);
  if (folder.empty()) return {};
  std::string name(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
  return name.empty() ? folder : (folder == "/" ? "" : folder) + "/" + name;
}
}  // namespace carbon

// ---- files and folders ------------------------------------------------------------------

namespace {

struct OpenFile {
  std::FILE* file = nullptr;
  bool canRead = false, canWrite = false;
  bool failWrites = false;
};

// Numbers count up and are not handed out again after a close, so an old one gives rfNumErr
// instead of reaching another file. Files still open are closed with the table.
struct OpenFiles {
  std::map<SInt16, OpenFile> files;
  SInt16 next = 1;
  ~OpenFiles() {
    for (auto& [ref, f] : files)
      if (f.file) std::fclose(f.file);
  }
};

// A reference number has meaning just within the process that opened the file.
OpenFiles& Opened() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<OpenFiles>("carbon.files");
  return emu::ThisMachine().Local<OpenFiles>("carbon.files");
}

// The pointer stays good while other files are opened or closed, as map entries do not move, but
// not after this file's own FSClose.
OpenFile* FileOf(SInt16 ref) {
  auto& m = Opened().files;
  auto it = m.find(ref);
  return it == m.end() ? nullptr : &it->second;
}

OSErr CheckedPath(const FSSpec* spec, std::string* path) {
  if (!spec) return paramErr;
  *path = carbon::PathOfFSSpec(*spec);
  if (path->empty()) return dirNFErr;
  return noErr;
}

bool ParentExists(const std::string& path) {
  std::string norm = cf::NormalizeMacPath(path);
  std::string parent = norm.substr(0, std::max<std::size_t>(norm.rfind('/'), 1));
  std::error_code ec;
  return std::filesystem::is_directory(cf::HostPathOf(parent), ec);
}

// A new item's path: a valid HFS name in an existing folder, nothing there
// yet, and the user may write there.
OSErr CheckedNewItem(const FSSpec* spec, std::string* path) {
  // The first failing check decides the code, so a bad name is reported even if the folder is
  // missing too.
  if (OSErr e = CheckedPath(spec, path)) return e;
  if (spec->name[0] == 0 || spec->name[0] > kHFSMaxNameLength) return bdNamErr;
  if (!ParentExists(*path)) return dirNFErr;
  if (Exists(*path)) return dupFNErr;
  if (!cf::MayWrite(*path)) return afpAccessDenied;
  return noErr;
}

}  // namespace

OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, SInt16) {
  std::string path;
  if (OSErr e = CheckedNewItem(spec, &path)) return e;
  {
    // The inner block closes the new, empty file before its type and creator are set.
    std::ofstream out(cf::HostPathOf(path), std::ios::binary);
    if (!out) return ioErr;
  }
  carbon::SetFileTypeAndCreator(path, fileType, creator);
  return noErr;
}

OSErr FSpDirCreate(const FSSpec* spec, SInt16, SInt32* createdDirID) {
  std::string path;
  if (OSErr e = CheckedNewItem(spec, &path)) return e;
  std::error_code ec;
  if (!std::filesystem::create_directory(cf::HostPathOf(path), ec)) return ioErr;
  // Registers the new folder, so the id can be used in FSMakeFSSpec right away.
  if (createdDirID) *createdDirID = Ids().IdOf(cf::NormalizeMacPath(path));
  return noErr;
}

OSErr FSpDelete(const FSSpec* spec) {
  std::string path;
  if (OSErr e = CheckedPath(spec, &path)) return e;
  if (!Exists(path)) return fnfErr;
  if (!cf::MayWrite(path)) return afpAccessDenied;
  std::error_code ec;
  // False without an error means the item vanished after the check above. A folder that is not
  // empty cannot be removed and gives ioErr.
  if (!std::filesystem::remove(cf::HostPathOf(path), ec)) return ec ? ioErr : fnfErr;
  std::filesystem::path info = cf::HostPathOf(path);
  // Deleting trace.log also takes trace.log.finder-info with it. That file may be missing, so the
  // result is not looked at.
  info += ".finder-info";
  std::filesystem::remove(info, ec);
  return noErr;
}

OSErr FSpGetDirectoryID(const FSSpec* spec, SInt32* dirID, Boolean* isDirectory) {
  std::string path;
  if (OSErr e = CheckedPath(spec, &path)) return e;
  if (!Exists(path)) return fnfErr;
  std::error_code ec;
  bool dir = std::filesystem::is_directory(cf::HostPathOf(path), ec);
  if (isDirectory) *isDirectory = dir;
  // A folder gives its own id, a file the id of the folder it is in.
  if (dirID) *dirID = dir ? Ids().IdOf(cf::NormalizeMacPath(path)) : spec->parID;
  return noErr;
}

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, SInt16* refNum) {
  std::string path;
  if (OSErr e = CheckedPath(spec, &path)) return e;
  if (!refNum) return paramErr;
  *refNum = 0;
  std::error_code ec;
  if (!Exists(path) || std::filesystem::is_directory(cf::HostPathOf(path), ec)) return fnfErr;
  // Any other permission value opens the file for reading alone.
  bool write = permission == fsWrPerm || permission == fsRdWrPerm;
  if (write && !cf::MayWrite(path)) return permErr;
  // "r+b" keeps the contents and does not create a file. It would also allow reading, so
  // write-only access is enforced by canRead below.
  std::FILE* f = std::fopen(cf::HostPathOf(path).c_str(), write ? "r+b" : "rb");
  if (!f) return ioErr;
  OpenFiles& o = Opened();
  SInt16 ref = o.next++;
  o.files[ref] = OpenFile{f, permission != fsWrPerm, write, false};
  *refNum = ref;
  return noErr;
}

OSErr FSClose(SInt16 refNum) {
  OpenFiles& o = Opened();
  auto it = o.files.find(refNum);
  if (it == o.files.end()) return rfNumErr;
  std::fclose(it->second.file);
  o.files.erase(it);
  return noErr;
}

// On return count holds the bytes actually read. Asking for 16 with 5 left delivers those 5 and
// returns eofErr, so the data is valid despite the code.
OSErr FSRead(SInt16 refNum, SInt32* count, void* buffer) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (!count || *count < 0 || (!buffer && *count > 0)) return paramErr;
  if (!f->canRead) return permErr;
  std::size_t want = static_cast<std::size_t>(*count);
  std::size_t got = want ? std::fread(buffer, 1, want, f->file) : 0;
  *count = static_cast<SInt32>(got);
  if (got < want) return std::ferror(f->file) ? ioErr : eofErr;
  return noErr;
}

OSErr FSWrite(SInt16 refNum, SInt32* count, const void* buffer) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (!count || *count < 0 || (!buffer && *count > 0)) return paramErr;
  if (!f->canWrite) return wrPermErr;
  // A simulated disk fault: the file and its position stay as they were, and count reports 0
  // bytes.
  if (f->failWrites) {
    *count = 0;
    return ioErr;
  }
  std::size_t got = *count ? std::fwrite(buffer, 1, static_cast<std::size_t>(*count), f->file) : 0;
  // Flushed on each write, so code that opens the host file by itself sees the data before
  // FSClose.
  std::fflush(f->file);
  // Compared first, because the next line overwrites the requested count with the written one.
  bool shortWrite = got < static_cast<std::size_t>(*count);
  *count = static_cast<SInt32>(got);
  return shortWrite ? ioErr : noErr;
}

OSErr GetEOF(SInt16 refNum, SInt32* length) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (!length) return paramErr;
  // Measuring the size moves the position, so it is saved here and put back; SetFPos relies on
  // that for relative moves.
  long at = std::ftell(f->file);
  std::fseek(f->file, 0, SEEK_END);
  long end = std::ftell(f->file);
  std::fseek(f->file, at, SEEK_SET);
  *length = static_cast<SInt32>(std::min<long>(end, 0x7FFFFFFF));
  return noErr;
}

OSErr SetFPos(SInt16 refNum, SInt16 mode, SInt32 offset) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  SInt32 eof = 0;
  GetEOF(refNum, &eof);
  // Modes other than start and end count from the current position. In an 11 byte file, -5 from
  // the end leads to 6.
  long base = mode == fsFromStart ? 0 : mode == fsFromLEOF ? eof : std::ftell(f->file);
  long to = base + offset;
  // A target before the start leaves the position alone, while one past the end moves it to the
  // end and returns eofErr. The file is not extended.
  if (to < 0) return posErr;
  if (to > eof) {
    std::fseek(f->file, eof, SEEK_SET);
    return eofErr;
  }
  std::fseek(f->file, to, SEEK_SET);
  return noErr;
}

OSErr GetFPos(SInt16 refNum, SInt32* position) {
  OpenFile* f = FileOf(refNum);
  if (!f) return rfNumErr;
  if (!position) return paramErr;
  *position = static_cast<SInt32>(std::ftell(f->file));
  return noErr;
}

namespace carbon {
// Lets tests make writes fail on one open file until this is switched off or the file is closed.
// An unknown number is ignored.
void FailFileWrites(SInt16 refNum, bool fail) {
  if (OpenFile* f = FileOf(refNum)) f->failWrites = fail;
}
}  // namespace carbon
