/*
 * Preference calls work on a cache kept with the current process, with one Domain per file path.
 * PreferencesFilePath turns the application, user and host names into that path, and Load reads
 * the file on first use; later reads and changes touch only the cached dictionary.
 * CFPreferencesSetValue also notes which keys it changed. CFPreferencesSynchronize reads the file
 * afresh, applies just those keys, writes the result and makes it the new cache. The App functions
 * are searches and shorthands built on these calls. Load takes no lock itself, so its caller must
 * hold the cache's mutex.
 */
#include "platform/cf/CFPreferences.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "platform/cf/CFInternal.h"
#include "platform/cf/CFPropertyList.h"
#include "platform/cf/CFURL.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/world/World.h"

// Is compares these names by content, so a caller's own string with the same text selects the same
// domain.
const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");

// Set by CFBundle: the current application's identifier (empty without a
// main bundle).
namespace cf {
std::string MainBundleIdentifier();
}

namespace {

// One file's settings as this process sees them: what was read from disk with the unsaved changes
// laid over it. The domain owns one reference to values.
struct Domain {
  CFMutableDictionaryRef values = nullptr;  // null until read
  // Keys set or removed since the last successful write. Only the names are kept: a name listed
  // here but absent from values stands for a removal.
  std::set<std::u16string> changed;
  ~Domain() {
    if (values) CFRelease(values);
  }
};

struct PrefsCache {
  std::mutex mutex;
  // Keyed by Mac path, so the current application constant and the same identifier spelled out
  // share one Domain.
  std::map<std::string, std::unique_ptr<Domain>> domains;
};

// Without a current process the cache belongs to the machine. With neither there is no cache, and
// the callers return null or false or do nothing.
PrefsCache* Cache() {
  if (emu::Process* p = emu::CurrentProcess()) return &p->Local<PrefsCache>("CFPreferences");
  if (emu::Machine* m = emu::CurrentMachine()) return &m->Local<PrefsCache>("CFPreferences");
  return nullptr;
}

std::string Text(CFStringRef s) { return cf::Utf8Of(cf::Cast<__CFString>(s, "CFPreferences")->chars); }

bool Is(CFStringRef s, CFStringRef constant) { return CFEqual(s, constant); }

// The current application is named by its bundle identifier, or by the process name when there is
// no main bundle.
std::string ApplicationName(CFStringRef app) {
  if (Is(app, kCFPreferencesAnyApplication)) return ".GlobalPreferences";
  if (Is(app, kCFPreferencesCurrentApplication)) {
    std::string id = cf::MainBundleIdentifier();
    if (!id.empty()) return id;
    emu::Process* p = emu::CurrentProcess();
    return p ? p->Name() : "unknown";
  }
  return Text(app);
}

// The file's dictionary into *values (a new empty one when there is no
// file); false, with an empty dictionary, when the file is there but cannot
// be read or holds no dictionary.
bool ReadDomainFile(const std::string& macPath, CFMutableDictionaryRef* values) {
  *values = nullptr;
  // Becomes true for a dictionary and for a missing file, the two cases in which
  // CFPreferencesSynchronize may write.
  bool readable = false;
  CFStringRef path = CFStringCreateWithCString(nullptr, macPath.c_str(), kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
  CFDataRef data = nullptr;
  SInt32 err = 0;
  if (url && CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &err) && data) {
    // Immutable is enough here: the copy below makes the top level mutable, and nested values are
    // replaced whole rather than edited.
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
      *values = CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(plist));
      readable = true;
    }
    if (plist) CFRelease(plist);
  } else {
    // A missing file counts as an empty domain that may be created; other read errors do not.
    readable = url && err == kCFURLResourceNotFoundError;
  }
  if (data) CFRelease(data);
  if (url) CFRelease(url);
  CFRelease(path);
  if (!*values) *values = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  return readable;
}

// Whether the file was readable is not remembered. An unreadable file looks empty here, and
// CFPreferencesSynchronize reads it again to find out.
Domain& Load(PrefsCache& cache, const std::string& macPath) {
  auto& slot = cache.domains[macPath];
  if (!slot) slot = std::make_unique<Domain>();
  if (!slot->values) ReadDomainFile(macPath, &slot->values);
  return *slot;
}

}  // namespace

namespace cf {

std::string HostIdentifier(const emu::Machine& machine) {
  std::uint64_t h = 1469598103934665603ull;
  // The cast keeps bytes above 127 from being sign-extended, so the result does not depend on
  // whether char is signed.
  for (char c : machine.Name()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char buf[16];
  // The mask leaves 48 bits, which is 12 hex digits; with the leading zeros and the final null
  // they fit in the buffer.
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(h & 0xFFFFFFFFFFFFull));
  return buf;
}

std::string PreferencesFilePath(CFStringRef app, CFStringRef user, CFStringRef host) {
  std::string name = ApplicationName(app);
  bool currentHost = Is(host, kCFPreferencesCurrentHost);
  if (Is(user, kCFPreferencesAnyUser)) {
    if (currentHost) return "/Library/Preferences/" + name + ".plist";
    return "/Network/Library/Preferences/" + name + ".plist";
  }
  // A user given by name gets the home folder looked up for that name, so another user's domain
  // can be addressed too.
  std::string home = Is(user, kCFPreferencesCurrentUser) ? CurrentMacUser().home : HomeFolderOf(Text(user));
  if (currentHost) {
    emu::Machine* m = CurrentMacMachine();
    return home + "/Library/Preferences/ByHost/" + name + "." + (m ? HostIdentifier(*m) : std::string("000000000000")) +
           ".plist";
  }
  return home + "/Library/Preferences/" + name + ".plist";
}

}  // namespace cf

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef app, CFStringRef user, CFStringRef host) {
  if (!key || !app || !user || !host) cf::Fail("CFPreferencesCopyValue", "null argument");
  PrefsCache* cache = Cache();
  if (!cache) return nullptr;
  std::lock_guard lock(cache->mutex);
  Domain& d = Load(*cache, cf::PreferencesFilePath(app, user, host));
  CFTypeRef v = CFDictionaryGetValue(d.values, key);
  // Retained before the lock is released, since another thread could then replace the value and
  // drop the dictionary's reference. The caller releases it.
  if (v) CFRetain(v);
  return v;
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef app, CFStringRef user, CFStringRef host) {
  if (!key || !app || !user || !host) cf::Fail("CFPreferencesSetValue", "null argument");
  PrefsCache* cache = Cache();
  if (!cache) return;
  // The deep copy keeps later changes to the caller's object out of the cache. A null value asks
  // for removal, so only a null copy of a real value is an error.
  CFPropertyListRef copy = value ? CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable) : nullptr;
  if (value && !copy) cf::Fail("CFPreferencesSetValue", "value is not a property list");
  std::lock_guard lock(cache->mutex);
  Domain& d = Load(*cache, cf::PreferencesFilePath(app, user, host));
  if (copy) {
    CFDictionarySetValue(d.values, key, copy);
    CFRelease(copy);
  } else {
    CFDictionaryRemoveValue(d.values, key);
  }
  d.changed.insert(cf::Cast<__CFString>(key, "CFPreferencesSetValue")->chars);
}

Boolean CFPreferencesSynchronize(CFStringRef app, CFStringRef user, CFStringRef host) {
  if (!app || !user || !host) cf::Fail("CFPreferencesSynchronize", "null argument");
  PrefsCache* cache = Cache();
  if (!cache) return false;
  std::lock_guard lock(cache->mutex);
  std::string macPath = cf::PreferencesFilePath(app, user, host);
  Domain& d = Load(*cache, macPath);
  CFMutableDictionaryRef current;
  // The file is read again even when the domain is cached, so that changes written by other
  // processes since then are kept.
  bool readable = ReadDomainFile(macPath, &current);
  if (!d.changed.empty()) {
    // A file that could not be read is never replaced: it may hold settings
    // this process cannot see.
    if (!readable) {
      CFRelease(current);
      return false;
    }
    // Only this process's changes are laid over the fresh contents. If the file now holds A=1 and
    // B=2 and only A was changed here, to 3, the result is A=3 and B=2.
    for (const auto& k : d.changed) {
      CFStringRef key = cf::NewString(k);
      CFTypeRef v = CFDictionaryGetValue(d.values, key);
      if (v) CFDictionarySetValue(current, key, v);
      else CFDictionaryRemoveValue(current, key);
      CFRelease(key);
    }
    // The right to write is checked before any folder is created, so a refused write leaves the
    // disk as it was.
    bool ok = cf::MayWrite(macPath);
    if (ok) {
      std::error_code ec;
      auto host = cf::HostPathOf(macPath);
      // An error here is not examined; without the folder the write below fails and is reported.
      std::filesystem::create_directories(host.parent_path(), ec);
      CFDataRef file = cf::CreatePropertyListData(current, kCFPropertyListBinaryFormat_v1_0);
      bool anyUser = Is(user, kCFPreferencesAnyUser);
      // Settings for any user are readable by everyone, a single user's only by the owner.
      ok = file && cf::WriteFileAtomically(host, CFDataGetBytePtr(file), static_cast<std::size_t>(CFDataGetLength(file)),
                                           anyUser ? 0644 : 0600) == 0;
      if (file) CFRelease(file);
    }
    // Both the cached values and the changed set stay, so a later call tries the same changes
    // again.
    if (!ok) {
      CFRelease(current);
      return false;
    }
    d.changed.clear();
  }
  // The domain takes over the reference to the dictionary just read and merged, so current is not
  // released on this path.
  CFRelease(d.values);
  d.values = current;
  return true;
}

CFArrayRef CFPreferencesCopyKeyList(CFStringRef app, CFStringRef user, CFStringRef host) {
  PrefsCache* cache = Cache();
  if (!cache) return nullptr;
  std::lock_guard lock(cache->mutex);
  Domain& d = Load(*cache, cf::PreferencesFilePath(app, user, host));
  CFIndex n = CFDictionaryGetCount(d.values);
  // An empty or missing domain gives null, not an empty array, so callers must test the result
  // before counting or releasing it.
  if (n == 0) return nullptr;
  std::vector<const void*> keys(static_cast<std::size_t>(n));
  CFDictionaryGetKeysAndValues(d.values, keys.data(), nullptr);
  return CFArrayCreate(nullptr, keys.data(), n, &kCFTypeArrayCallBacks);
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef app) {
  const CFStringRef users[] = {kCFPreferencesCurrentUser, kCFPreferencesAnyUser};
  const CFStringRef apps[] = {app, kCFPreferencesAnyApplication};
  const CFStringRef hosts[] = {kCFPreferencesCurrentHost, kCFPreferencesAnyHost};
  // The user varies slowest and the host fastest, so the user's global domain is tried before the
  // machine's application domain. Each lookup takes the lock on its own.
  for (CFStringRef u : users)
    for (CFStringRef a : apps)
      for (CFStringRef h : hosts)
        if (CFPropertyListRef v = CFPreferencesCopyValue(key, a, u, h)) return v;
  return nullptr;
}

Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef app, Boolean* valid) {
  if (valid) *valid = false;
  CFPropertyListRef v = CFPreferencesCopyAppValue(key, app);
  if (!v) return false;
  Boolean result = false;
  bool ok = true;
  if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
    result = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
  } else if (CFGetTypeID(v) == CFNumberGetTypeID()) {
    long n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberLongType, &n);
    result = n != 0;
  } else if (CFGetTypeID(v) == CFStringGetTypeID()) {
    std::string s = Text(static_cast<CFStringRef>(v));
    // The match is exact: "Yes" or "1" as a string leaves ok false, and the function returns
    // false.
    if (s == "YES" || s == "yes" || s == "true") result = true;
    else if (!(s == "NO" || s == "no" || s == "false")) ok = false;
  } else {
    ok = false;
  }
  CFRelease(v);
  if (valid) *valid = ok;
  return ok && result;
}

CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef app, Boolean* valid) {
  if (valid) *valid = false;
  CFPropertyListRef v = CFPreferencesCopyAppValue(key, app);
  if (!v) return 0;
  CFIndex result = 0;
  bool ok = false;
  if (CFGetTypeID(v) == CFNumberGetTypeID()) {
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberCFIndexType, &result);
    ok = true;
  } else if (CFGetTypeID(v) == CFStringGetTypeID()) {
    result = CFStringGetIntValue(static_cast<CFStringRef>(v));
    ok = true;
  }
  CFRelease(v);
  if (valid) *valid = ok;
  return result;
}

// Writes to the same domain that CFPreferencesAppSynchronize saves; changes made in other domains
// need their own CFPreferencesSynchronize call.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef app) {
  CFPreferencesSetValue(key, value, app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}

Boolean CFPreferencesAppSynchronize(CFStringRef app) {
  return CFPreferencesSynchronize(app, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
}
