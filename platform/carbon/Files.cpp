#include "platform/carbon/Files.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cf/CFString.h"

#include "platform/cf/MacFileSystem.h"
#include "platform/world/World.h"

namespace {

constexpr SInt16 kBootVolume = -100;

struct DirectoryIds {
  std::mutex mutex;
  std::map<std::string, SInt32> ids;
  std::map<SInt32, std::string> paths;
  SInt32 next = 100;
  SInt32 IdOf(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = ids.find(path);
    if (it != ids.end()) return it->second;
    SInt32 id = path == "/" ? 2 : next++;
    ids[path] = id;
    paths[id] = path;
    return id;
  }
  std::string PathOf(SInt32 id) {
    std::lock_guard lock(mutex);
    auto it = paths.find(id);
    return it == paths.end() ? std::string() : it->second;
  }
};

DirectoryIds& Ids() { return emu::ThisMachine().Local<DirectoryIds>("carbon.dirids"); }

bool Exists(const std::string& macPath) {
  std::error_code ec;
  return std::filesystem::exists(cf::HostPathOf(macPath), ec);
}

void SpecOf(const std::string& macPath, FSSpec* spec) {
  std::string path = cf::NormalizeMacPath(macPath);
  std::size_t slash = path.rfind('/');
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  spec->vRefNum = kBootVolume;
  spec->parID = Ids().IdOf(folder);
  std::size_t n = std::min<std::size_t>(name.size(), 63);
  spec->name[0] = static_cast<unsigned char>(n);
  std::memcpy(spec->name + 1, name.data(), n);
}

}  // namespace

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap, FSCatalogInfo*, HFSUniStr255*, FSSpec* fsSpec,
                       FSRef* parentRef) {
  if (!ref) return paramErr;
  std::string path(ref->macPath, strnlen(ref->macPath, sizeof ref->macPath));
  if (!Exists(path)) return fnfErr;
  if (fsSpec) SpecOf(path, fsSpec);
  if (parentRef) {
    std::string norm = cf::NormalizeMacPath(path);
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
  std::string path = name.empty() ? folder : (folder == "/" ? "" : folder) + "/" + name;
  SpecOf(path, spec);
  return Exists(path) ? noErr : fnfErr;
}

OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* ref) {
  if (!spec || !ref) return paramErr;
  std::string path = carbon::PathOfFSSpec(*spec);
  if (path.empty() || !Exists(path)) return fnfErr;
  std::snprintf(ref->macPath, sizeof ref->macPath, "%s", path.c_str());
  return noErr;
}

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
  std::sort(it->names.begin(), it->names.end());
  *iterator = it;
  return noErr;
}

OSErr FSCloseIterator(FSIterator iterator) {
  if (!iterator) return paramErr;
  delete iterator;
  return noErr;
}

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
