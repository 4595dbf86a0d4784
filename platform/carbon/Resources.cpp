/*
 * Keeps a chain of open resource files for each process and answers resource calls from it. A
 * search starts at the current file and goes on to older ones; the first hit is copied into a
 * handle, which later calls get again. Two maps tie handles to resources, so releasing, detaching
 * and closing must change both. The outcome of a search is left in the chain's error for ResError.
 * The fork builders write the same big-endian layouts that the string list and alert readers take
 * apart.
 */
#include "platform/carbon/Resources.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/QuickDraw.h"
#include "platform/world/World.h"

namespace carbon {

namespace {

struct OpenFile {
  SInt16 refNum;
  std::shared_ptr<const ResourceFork> fork;
};

struct LoadedResource {
  SInt16 refNum;
  ResType type;
  ResID id;
};

// The resource chain of one process.
struct ResourceChain {
  std::vector<OpenFile> files;  // newest last
  // 0 stands for no file, as reference numbers start at 1.
  SInt16 current = 0;
  SInt16 nextRefNum = 1;
  // This map and byHandle mirror each other: each loaded resource has one entry in both.
  std::map<std::tuple<SInt16, ResType, ResID>, Handle> loaded;
  std::map<Handle, LoadedResource> byHandle;
  OSErr error = noErr;
  // Detached handles have left the map by now, so they stay with their new owners.
  ~ResourceChain() {
    for (auto& [key, h] : loaded) DisposeHandle(h);
  }
};

// Code that runs outside a process shares one chain kept on the machine.
ResourceChain& Chain() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<ResourceChain>("carbon.resources");
  return emu::ThisMachine().Local<ResourceChain>("carbon.resources");
}

void Put16(std::vector<UInt8>& out, UInt16 v) {
  out.push_back(static_cast<UInt8>(v >> 8));
  out.push_back(static_cast<UInt8>(v));
}

// The length is a single byte, so a string of 300 characters is cut to its first 255.
void PutP(std::vector<UInt8>& out, const std::string& s) {
  std::size_t n = std::min<std::size_t>(s.size(), 255);
  out.push_back(static_cast<UInt8>(n));
  out.insert(out.end(), s.begin(), s.begin() + static_cast<long>(n));
}

// The key holds the file's number, so the same type and id in two files have separate handles.
Handle Load(ResourceChain& c, const OpenFile& f, ResType type, ResID id) {
  const std::vector<UInt8>* data = f.fork->Find(type, id);
  if (!data) return nullptr;
  auto key = std::make_tuple(f.refNum, type, id);
  if (auto it = c.loaded.find(key); it != c.loaded.end()) return it->second;
  Handle h = nullptr;
  // On failure neither map has changed, and a later call can try again.
  if (PtrToHand(data->data(), &h, static_cast<Size>(data->size())) != noErr) return nullptr;
  c.loaded[key] = h;
  c.byHandle[h] = LoadedResource{f.refNum, type, id};
  return h;
}

Handle Search(ResType type, ResID id, bool oneFile) {
  ResourceChain& c = Chain();
  // Set before the search, so that the exits without a result need not set it.
  c.error = resNotFound;
  auto cur = std::find_if(c.files.begin(), c.files.end(), [&](const OpenFile& f) { return f.refNum == c.current; });
  if (cur == c.files.end()) return nullptr;
  // A reverse iterator points one before its base, hence cur + 1. With files 1, 2, 3 and file 2
  // current this visits 2, then 1, and not 3.
  for (auto it = std::make_reverse_iterator(cur + 1); it != c.files.rend(); ++it) {
    if (Handle h = Load(c, *it, type, id)) {
      c.error = noErr;
      return h;
    }
    if (oneFile) break;
  }
  return nullptr;
}

}  // namespace

void ResourceFork::Add(ResType type, ResID id, std::vector<UInt8> data, std::string name) {
  // Replaces the data and the name of a resource that already has this type and id.
  resources_[{type, id}] = Resource{std::move(data), std::move(name)};
}

// {"A", "BC"} becomes 00 02, 01 'A', 02 'B' 'C'.
void ResourceFork::AddStringList(ResID id, const std::vector<std::string>& strings) {
  std::vector<UInt8> data;
  Put16(data, static_cast<UInt16>(strings.size()));
  for (const std::string& s : strings) PutP(data, s);
  Add(FourCC("STR#"), id, std::move(data));
}

void ResourceFork::AddAlert(ResID id, const std::string& text, const std::vector<std::string>& buttons) {
  std::vector<UInt8> alrt;
  for (UInt16 v : {40, 40, 160, 400}) Put16(alrt, v);  // bounds
  Put16(alrt, static_cast<UInt16>(id));                // item list
  Put16(alrt, 0x5555);                                 // stages
  Add(FourCC("ALRT"), id, std::move(alrt));
  std::vector<UInt8> ditl;
  // The text is one item more than the buttons, so the number of buttons is the count minus one:
  // two buttons make three items, stored as 2.
  Put16(ditl, static_cast<UInt16>(buttons.size()));  // item count - 1
  // Each item has 4 zero bytes, an 8-byte rectangle, the kind and the string, padded to an even
  // length. Its text thus starts 14 bytes in, where ReadAlertTemplate looks for it.
  auto item = [&](UInt8 kind, const std::string& s) {
    for (int i = 0; i < 4; ++i) ditl.push_back(0);
    for (int i = 0; i < 4; ++i) Put16(ditl, 0);
    ditl.push_back(kind);
    PutP(ditl, s);
    if (ditl.size() % 2) ditl.push_back(0);
  };
  for (const std::string& b : buttons) item(4, b);  // button
  item(8, text);                                     // static text
  Add(FourCC("DITL"), id, std::move(ditl));
}

void ResourceFork::AddPicture(ResID id, const Rect& frame) {
  std::vector<UInt8> d;
  // The size in bytes: this word and the four of the frame.
  Put16(d, 10);
  for (SInt16 v : {frame.top, frame.left, frame.bottom, frame.right}) Put16(d, static_cast<UInt16>(v));
  Add(FourCC("PICT"), id, std::move(d));
}

// The pointer leads into the fork's own map, so it must not outlive the fork.
const std::vector<UInt8>* ResourceFork::Find(ResType type, ResID id) const {
  auto it = resources_.find({type, id});
  return it == resources_.end() ? nullptr : &it->second.data;
}

// Ids come in ascending order, negative ones first, as the map sorts them.
std::vector<ResID> ResourceFork::IdsOf(ResType type) const {
  std::vector<ResID> ids;
  for (const auto& [key, r] : resources_)
    if (key.first == type) ids.push_back(key.second);
  return ids;
}

std::vector<ResType> ResourceFork::Types() const {
  std::vector<ResType> types;
  // The map sorts by type first, so equal types are neighbours and comparing with the last one is
  // enough.
  for (const auto& [key, r] : resources_)
    if (types.empty() || types.back() != key.first) types.push_back(key.first);
  return types;
}

std::string ResourceFork::NameOf(ResType type, ResID id) const {
  auto it = resources_.find({type, id});
  return it == resources_.end() ? std::string() : it->second.name;
}

SInt16 OpenResourceFork(std::shared_ptr<const ResourceFork> fork) {
  ResourceChain& c = Chain();
  SInt16 ref = c.nextRefNum++;
  c.files.push_back(OpenFile{ref, std::move(fork)});
  c.current = ref;
  c.error = noErr;
  return ref;
}

// Stops at the first string that runs past the data and keeps those before it, so the result can
// be shorter than the stored count.
std::vector<std::string> ParseStringList(const std::vector<UInt8>& data) {
  std::vector<std::string> out;
  if (data.size() < 2) return out;
  std::size_t count = static_cast<std::size_t>(data[0] << 8 | data[1]);
  std::size_t at = 2;
  for (std::size_t i = 0; i < count && at < data.size(); ++i) {
    std::size_t n = data[at];
    if (at + 1 + n > data.size()) break;
    out.emplace_back(reinterpret_cast<const char*>(data.data() + at + 1), n);
    at += 1 + n;
  }
  return out;
}

// Both lookups search the chain, so the 'ALRT' and its 'DITL' may come from different files.
// Bounds, item list id and stages make the 12 bytes required.
bool ReadAlertTemplate(ResID id, AlertTemplate* out) {
  Handle alrt = GetResource(FourCC("ALRT"), id);
  if (!alrt || GetHandleSize(alrt) < 12) return false;
  auto* a = reinterpret_cast<const UInt8*>(*alrt);
  ResID ditlId = static_cast<ResID>(a[8] << 8 | a[9]);
  Handle ditl = GetResource(FourCC("DITL"), ditlId);
  if (!ditl || GetHandleSize(ditl) < 2) return false;
  auto* d = reinterpret_cast<const UInt8*>(*ditl);
  std::size_t size = static_cast<std::size_t>(GetHandleSize(ditl));
  std::size_t items = static_cast<std::size_t>(d[0] << 8 | d[1]) + 1;
  std::size_t at = 2;
  AlertTemplate t;
  for (std::size_t i = 0; i < items; ++i) {
    if (at + 14 > size) return false;
    UInt8 kind = d[at + 12];
    std::size_t n = d[at + 13];
    if (at + 14 + n > size) return false;
    std::string s(reinterpret_cast<const char*>(d + at + 14), n);
    // The top bit marks a disabled item and does not change its kind.
    if ((kind & 0x7F) == 4) t.buttons.push_back(s);
    else if ((kind & 0x7F) == 8) t.text += s;
    at += 14 + n;
    if (at % 2) ++at;
  }
  // The result is written only when every item was whole; with a null out the call just checks the
  // template.
  if (out) *out = std::move(t);
  return true;
}

}  // namespace carbon

using carbon::Chain;

Handle GetResource(ResType type, ResID id) { return carbon::Search(type, id, false); }
Handle Get1Resource(ResType type, ResID id) { return carbon::Search(type, id, true); }

void ReleaseResource(Handle resource) {
  auto& c = Chain();
  auto it = c.byHandle.find(resource);
  if (it == c.byHandle.end()) {
    c.error = resNotFound;
    return;
  }
  // The key is read through the iterator, so this must come before the byHandle entry is erased.
  c.loaded.erase(std::make_tuple(it->second.refNum, it->second.type, it->second.id));
  c.byHandle.erase(it);
  DisposeHandle(resource);
  c.error = noErr;
}

// The memory stays allocated and is now the caller's to dispose of. The next request for the
// resource makes a new handle.
void DetachResource(Handle resource) {
  auto& c = Chain();
  auto it = c.byHandle.find(resource);
  if (it == c.byHandle.end()) {
    c.error = resNotFound;
    return;
  }
  c.loaded.erase(std::make_tuple(it->second.refNum, it->second.type, it->second.id));
  c.byHandle.erase(it);
  c.error = noErr;
}

OSErr ResError() { return Chain().error; }

namespace carbon {
void SetResError(OSErr error) { Chain().error = error; }
}  // namespace carbon
SInt16 CurResFile() { return Chain().current; }

// An unknown number leaves the current file as it was.
void UseResFile(SInt16 refNum) {
  auto& c = Chain();
  bool open = std::any_of(c.files.begin(), c.files.end(), [&](const auto& f) { return f.refNum == refNum; });
  c.error = open ? OSErr{noErr} : OSErr{resFNotFound};
  if (open) c.current = refNum;
}

// Disposes of the file's loaded handles, even those a caller still holds. If it was current, the
// newest file left takes over: with 1, 2, 3 open and 2 current, closing 2 makes 3 current.
void CloseResFile(SInt16 refNum) {
  auto& c = Chain();
  for (auto it = c.loaded.begin(); it != c.loaded.end();) {
    if (std::get<0>(it->first) == refNum) {
      c.byHandle.erase(it->second);
      DisposeHandle(it->second);
      it = c.loaded.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(c.files, [&](const auto& f) { return f.refNum == refNum; });
  if (c.current == refNum) c.current = c.files.empty() ? 0 : c.files.back().refNum;
}

SInt16 Count1Resources(ResType type) {
  auto& c = Chain();
  for (const auto& f : c.files)
    if (f.refNum == c.current) return static_cast<SInt16>(f.fork->IdsOf(type).size());
  return 0;
}

void GetIndString(StringPtr text, ResID strListID, SInt16 index) {
  if (!text) return;
  // Cleared first, so each later return leaves an empty string.
  text[0] = 0;
  Handle h = GetResource(FourCC("STR#"), strListID);
  if (!h || index < 1) return;
  auto* p = reinterpret_cast<const UInt8*>(*h);
  std::vector<UInt8> data(p, p + GetHandleSize(h));
  std::vector<std::string> items = carbon::ParseStringList(data);
  if (static_cast<std::size_t>(index) > items.size()) return;
  const std::string& s = items[static_cast<std::size_t>(index - 1)];
  text[0] = static_cast<UInt8>(s.size());
  // The length came from one byte, so text needs room for at most 256 bytes.
  std::memcpy(text + 1, s.data(), s.size());
}
