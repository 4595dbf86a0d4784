#include "platform/carbon/Files.h"

#include <cstring>
#include <map>
#include <mutex>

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

namespace carbon {
std::string PathOfFSSpec(const FSSpec& spec) {
  std::string folder = Ids().PathOf(spec.parID);
  if (folder.empty()) return {};
  std::string name(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
  return name.empty() ? folder : (folder == "/" ? "" : folder) + "/" + name;
}
}  // namespace carbon
