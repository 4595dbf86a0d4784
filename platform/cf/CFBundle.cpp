/*
 * Turns a bundle folder on the Mac disk into one shared object and answers queries about its
 * property list, resources, version and code. CreateForPath looks the folder up in a table
 * belonging to the current process or machine and adds a bundle if there is none; the destructor
 * takes the entry out again. Info.plist is read once, at construction, while the code is looked up
 * on the first load or entry point request. The main bundle is made lazily too, from the path that
 * SetMainBundlePath leaves in the table.
 */
#include "platform/cf/CFBundle.h"

#include <cctype>
#include <cstring>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/cf/CFInternal.h"
#include "platform/cf/CFPropertyList.h"
#include "platform/cf/CFURL.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/world/World.h"

// The extern declarations in the header give these const pointers external linkage; defined
// without them in view, each would be local to this source file.
const CFStringRef kCFBundleInfoDictionaryVersionKey = CFSTR("CFBundleInfoDictionaryVersion");
const CFStringRef kCFBundleExecutableKey = CFSTR("CFBundleExecutable");
const CFStringRef kCFBundleIdentifierKey = CFSTR("CFBundleIdentifier");
const CFStringRef kCFBundleVersionKey = CFSTR("CFBundleVersion");
const CFStringRef kCFBundleNameKey = CFSTR("CFBundleName");

struct __CFBundle;

namespace {

struct BundleTable {
  // Guards the three fields below. It is not recursive, and the bundle destructor takes it too.
  std::mutex mutex;
  std::map<std::string, __CFBundle*> bundles;  // not retained
  // Empty while no main bundle is set, which makes CFBundleGetMainBundle return null.
  std::string mainPath;
  __CFBundle* main = nullptr;  // retained
  ~BundleTable();
};

// The bundle table lives in process-local storage; bundles keep it alive.
struct BundleTableHolder {
  std::shared_ptr<BundleTable> table = std::make_shared<BundleTable>();
  ~BundleTableHolder();
};

// The current process comes first, then the machine when no process is running; with neither there
// is no table, and callers give up. Returning a shared_ptr keeps the table valid even if its
// holder goes away during the call.
std::shared_ptr<BundleTable> Table() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<BundleTableHolder>("CFBundle").table;
  if (emu::Machine* m = emu::CurrentMachine()) return m->Local<BundleTableHolder>("CFBundle").table;
  return nullptr;
}

CFStringRef NewText(const std::string& utf8) {
  std::u16string s;
  cf::FromUtf8(utf8, s);
  return cf::NewString(std::move(s));
}

CFURLRef UrlOf(const std::string& macPath, bool dir) {
  CFStringRef s = NewText(macPath);
  CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, dir);
  CFRelease(s);
  return u;
}

// Gives the caller a dictionary to release. A missing file, unreadable data or a property list
// whose root is not a dictionary ends in an empty dictionary, so later lookups simply find no key.
CFDictionaryRef ReadInfo(const std::string& bundlePath) {
  CFURLRef url = UrlOf(bundlePath + "/Contents/Info.plist", false);
  CFDataRef data = nullptr;
  SInt32 err;
  CFDictionaryRef info = nullptr;
  if (url && CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &err) && data) {
    CFPropertyListRef p = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    if (p && CFGetTypeID(p) == CFDictionaryGetTypeID()) info = static_cast<CFDictionaryRef>(p);
    else if (p) CFRelease(p);
  }
  if (data) CFRelease(data);
  if (url) CFRelease(url);
  return info ? info : CFDictionaryCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace

struct __CFBundle final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeBundle;
  // Members are initialised in declaration order, so path must stay declared before info: ReadInfo
  // uses the stored path, as p has been moved from by then.
  __CFBundle(std::string p, std::shared_ptr<BundleTable> t)
      : Object(kTypeID, false), path(std::move(p)), table(std::move(t)), info(ReadInfo(path)) {}
  ~__CFBundle() override {
    {
      std::lock_guard lock(table->mutex);
      auto it = table->bundles.find(path);
      // Erases the entry only if it still points to this object, so that another bundle registered
      // for the same path would keep its place.
      if (it != table->bundles.end() && it->second == this) table->bundles.erase(it);
    }
    CFRelease(info);
  }
  std::string Describe() const override { return "CFBundle " + path; }

  std::string path;  // Mac path of the bundle folder
  std::shared_ptr<BundleTable> table;
  CFDictionaryRef info;
  // Guards loaded and exports, which change with load and unload; path, table and info stay as the
  // constructor set them.
  std::mutex mutex;
  bool loaded = false;
  std::vector<std::pair<std::string, emu::ProcAddress>> exports;  // of the loaded module
};

BundleTable::~BundleTable() = default;

// The main bundle holds the table; letting go of it here breaks that cycle.
BundleTableHolder::~BundleTableHolder() {
  __CFBundle* main;
  {
    std::lock_guard lock(table->mutex);
    main = table->main;
    table->main = nullptr;
  }
  // Released only after the lock is dropped, because the last release runs the bundle destructor,
  // which locks the same mutex.
  if (main) CFRelease(main);
}

namespace {

__CFBundle* Bun(CFBundleRef b, const char* fn) { return const_cast<__CFBundle*>(cf::Cast<__CFBundle>(b, fn)); }

// A missing key and a value that is not a string both give an empty string. The type check also
// makes the cast below valid.
std::string InfoString(__CFBundle* b, CFStringRef key) {
  CFTypeRef v = CFDictionaryGetValue(b->info, key);
  if (!v || CFGetTypeID(v) != CFStringGetTypeID()) return {};
  return cf::Utf8Of(static_cast<const __CFString*>(v)->chars);
}

CFBundleRef CreateForPath(const std::string& macPath) {
  auto table = Table();
  if (!table) return nullptr;
  std::error_code ec;
  if (!std::filesystem::is_directory(cf::HostPathOf(macPath), ec)) return nullptr;
  // Held from the lookup to the insertion, so two threads asking for the same folder cannot each
  // create a bundle.
  std::lock_guard lock(table->mutex);
  auto it = table->bundles.find(macPath);
  if (it != table->bundles.end()) {
    CFRetain(it->second);
    return it->second;
  }
  // The new object starts with one reference, which goes to the caller; the table entry adds none.
  auto* b = new __CFBundle(macPath, table);
  table->bundles[macPath] = b;
  return b;
}

}  // namespace

namespace cf {

std::string MainBundleIdentifier() {
  CFBundleRef b = CFBundleGetMainBundle();
  return b ? InfoString(b, kCFBundleIdentifierKey) : std::string();
}

// Only records the path; the bundle itself is created by the next CFBundleGetMainBundle. The
// previous main bundle is detached under the lock and released after it, since its destructor may
// need that lock.
void SetMainBundlePath(const std::string& macPath) {
  auto table = Table();
  if (!table) return;
  __CFBundle* old;
  {
    std::lock_guard lock(table->mutex);
    old = table->main;
    table->main = nullptr;
    table->mainPath = macPath.empty() ? std::string() : NormalizeMacPath(macPath);
  }
  if (old) CFRelease(old);
}

// Counts objects, not references: a folder opened twice counts once, and a bundle leaves the count
// when it is destroyed.
std::size_t LiveBundleCount() {
  auto table = Table();
  if (!table) return 0;
  std::lock_guard lock(table->mutex);
  return table->bundles.size();
}

}  // namespace cf

CFTypeID CFBundleGetTypeID() { return cf::kTypeBundle; }

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (!bundleURL) return nullptr;
  UInt8 buf[1024];
  if (!CFURLGetFileSystemRepresentation(bundleURL, true, buf, sizeof buf)) return nullptr;
  return CreateForPath(reinterpret_cast<const char*>(buf));
}

CFBundleRef CFBundleGetMainBundle() {
  auto table = Table();
  if (!table) return nullptr;
  // The path is copied so that the lock can be dropped before CreateForPath, which takes the same
  // mutex.
  std::string path;
  {
    std::lock_guard lock(table->mutex);
    if (table->main) return table->main;
    path = table->mainPath;
  }
  if (path.empty()) return nullptr;
  CFBundleRef b = CreateForPath(path);
  if (!b) return nullptr;
  std::lock_guard lock(table->mutex);
  // Checked again because another thread may have installed the main bundle while the lock was
  // free.
  if (table->main) {
    CFRelease(b);
    return table->main;
  }
  table->main = Bun(b, "CFBundleGetMainBundle");
  // The reference from CreateForPath now belongs to the table, so the caller must not release the
  // result.
  return b;
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) { return UrlOf(Bun(bundle, "CFBundleCopyBundleURL")->path, true); }

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  return UrlOf(Bun(bundle, "CFBundleCopyResourcesDirectoryURL")->path + "/Contents/Resources", true);
}

// Builds the URL from the executable name in the property list without checking that the file
// exists.
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
  __CFBundle* b = Bun(bundle, "CFBundleCopyExecutableURL");
  std::string exe = InfoString(b, kCFBundleExecutableKey);
  if (exe.empty()) return nullptr;
  return UrlOf(b->path + "/Contents/MacOS/" + exe, false);
}

// Name "Alpha", type "xml" and subDir "de.ISDN.provider/Germany" lead to
// Contents/Resources/de.ISDN.provider/Germany/Alpha.xml. A null or empty type adds no dot, and a
// null or empty subDir adds no folder.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef name, CFStringRef type, CFStringRef subDir) {
  __CFBundle* b = Bun(bundle, "CFBundleCopyResourceURL");
  if (!name) return nullptr;
  std::string file = cf::Utf8Of(cf::Cast<__CFString>(name, "CFBundleCopyResourceURL")->chars);
  if (type && CFStringGetLength(type) > 0) {
    file.push_back('.');
    file.append(cf::Utf8Of(cf::Cast<__CFString>(type, "CFBundleCopyResourceURL")->chars));
  }
  std::string macPath = b->path;
  macPath.append("/Contents/Resources");
  if (subDir && CFStringGetLength(subDir) > 0) {
    macPath.push_back('/');
    macPath.append(cf::Utf8Of(cf::Cast<__CFString>(subDir, "CFBundleCopyResourceURL")->chars));
  }
  macPath.push_back('/');
  macPath.append(file);
  std::error_code ec;
  auto host = cf::HostPathOf(macPath);
  if (!std::filesystem::exists(host, ec)) return nullptr;
  return UrlOf(macPath, std::filesystem::is_directory(host, ec));
}

// The dictionary stays owned by the bundle, so a caller that outlives its bundle reference has to
// retain it.
CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) { return Bun(bundle, "CFBundleGetInfoDictionary")->info; }

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
  return CFDictionaryGetValue(Bun(bundle, "CFBundleGetValueForInfoDictionaryKey")->info, key);
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
  CFTypeRef v = CFDictionaryGetValue(Bun(bundle, "CFBundleGetIdentifier")->info, kCFBundleIdentifierKey);
  return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

UInt32 CFBundleGetVersionNumber(CFBundleRef bundle) {
  std::string v = InfoString(Bun(bundle, "CFBundleGetVersionNumber"), kCFBundleVersionKey);
  std::size_t i = 0;
  // Reads at most three digits from position i and fails on no digits or a value above max. Three
  // are enough for 255 and keep the sum from overflowing; a fourth digit stays unread and is
  // rejected by the code that follows.
  auto number = [&](unsigned max, unsigned& out) {
    std::size_t start = i;
    out = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) && i - start < 3) out = out * 10 + (v[i++] - '0');
    return i > start && out <= max;
  };
  unsigned major, minor = 0, bug = 0, build = 0;
  if (!number(99, major)) return 0;
  if (i < v.size() && v[i] == '.') {
    ++i;
    if (!number(9, minor)) return 0;
    if (i < v.size() && v[i] == '.') {
      ++i;
      if (!number(9, bug)) return 0;
    }
  }
  // Without a stage letter the version counts as a release with build 0. A letter must be followed
  // by a build number that ends the text, so "1.0b" gives 0.
  unsigned stage = 0x80;
  if (i < v.size()) {
    char s = v[i++];
    if (s == 'd') stage = 0x20;
    else if (s == 'a') stage = 0x40;
    else if (s == 'b') stage = 0x60;
    else if (s == 'f' || s == 'r') stage = 0x80;
    else return 0;
    if (!number(255, build) || i != v.size()) return 0;
  }
  // Major 10 becomes 0x10, one decimal digit per nibble, so "10.3" packs to 0x10308000. Minor and
  // bug need no conversion, as they are at most 9.
  unsigned majorBcd = (major / 10) << 4 | (major % 10);
  return static_cast<UInt32>(majorBcd << 24 | minor << 20 | bug << 16 | stage << 8 | build);
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
  __CFBundle* b = Bun(bundle, "CFBundleLoadExecutable");
  std::lock_guard lock(b->mutex);
  if (b->loaded) return true;
  emu::Machine* m = cf::CurrentMacMachine();
  if (!m) return false;
  std::string exe = InfoString(b, kCFBundleExecutableKey);
  // A bundle that names no executable skips the file check and depends on the module lookup alone.
  if (!exe.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(cf::HostPathOf(b->path + "/Contents/MacOS/" + exe), ec)) return false;
  }
  // Takes the last path component, such as "ZelvanourISDN.bundle". Without a slash, rfind gives
  // npos, which wraps to 0 when 1 is added, and the whole path is used.
  std::string folder = b->path.substr(b->path.rfind('/') + 1);
  const emu::ModuleImage* image = m->FindModule(folder);
  if (!image) return false;
  // Copied, so lookups work on the bundle's own list until unload clears it.
  b->exports = image->exports;
  b->loaded = true;
  return true;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) {
  __CFBundle* b = Bun(bundle, "CFBundleIsExecutableLoaded");
  std::lock_guard lock(b->mutex);
  return b->loaded;
}

void CFBundleUnloadExecutable(CFBundleRef bundle) {
  __CFBundle* b = Bun(bundle, "CFBundleUnloadExecutable");
  std::lock_guard lock(b->mutex);
  b->loaded = false;
  b->exports.clear();
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
  __CFBundle* b = Bun(bundle, "CFBundleGetFunctionPointerForName");
  if (!functionName) return nullptr;
  // Called before the lock below is taken, because loading locks the same non-recursive mutex.
  if (!CFBundleLoadExecutable(bundle)) return nullptr;
  std::string name = cf::Utf8Of(cf::Cast<__CFString>(functionName, "CFBundleGetFunctionPointerForName")->chars);
  std::lock_guard lock(b->mutex);
  for (auto& [n, p] : b->exports)
    if (n == name) return reinterpret_cast<void*>(p);
  return nullptr;
}
