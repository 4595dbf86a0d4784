/*
 * Holds a property-list file as a tree in memory that callers read and edit by top-level key or by
 * slash path. A session loads the file when created; edits change only its own tree and mark it
 * changed, and a commit writes the tree back. A hash of the file's bytes, kept from the last load
 * or commit, lets the lock call notice that someone else rewrote the file. Locks live in a table
 * of the machine, keyed by file path, so sessions on one file exclude each other. Failures leave a
 * status for the calling thread, which SCError returns.
 */
#include "platform/macsys/SCPreferences.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/CFRuntime.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/macsys/SCSchemaDefinitions.h"
#include "platform/world/World.h"

const CFStringRef kSCPrefCurrentSet = CFSTR("CurrentSet");
const CFStringRef kSCPrefNetworkServices = CFSTR("NetworkServices");
const CFStringRef kSCPrefSets = CFSTR("Sets");
const CFStringRef kSCPrefSystem = CFSTR("System");
const CFStringRef kSCCompNetwork = CFSTR("Network");
const CFStringRef kSCCompService = CFSTR("Service");
const CFStringRef kSCCompGlobal = CFSTR("Global");
const CFStringRef kSCCompSystem = CFSTR("System");
const CFStringRef kSCEntNetIPv4 = CFSTR("IPv4");
const CFStringRef kSCEntNetInterface = CFSTR("Interface");
const CFStringRef kSCPropNetServiceOrder = CFSTR("ServiceOrder");
const CFStringRef kSCPropUserDefinedName = CFSTR("UserDefinedName");
const CFStringRef kSCPropNetInterfaceDeviceName = CFSTR("DeviceName");
const CFStringRef kSCPropSystemComputerName = CFSTR("ComputerName");
const CFStringRef kSCPropSystemComputerNameEncoding = CFSTR("ComputerNameEncoding");
// A dictionary with a string under this key stands for the path in that string; Resolve follows
// it.
const CFStringRef kSCResvLink = CFSTR("__LINK__");
const CFStringRef kSCResvInactive = CFSTR("__INACTIVE__");

namespace {

// Like errno: the last status of the calling thread.
thread_local int tlsStatus = kSCStatusOK;

// Bounds the nesting of links, so that a link leading back to itself ends in an error instead of
// endless recursion.
constexpr int kMaxLinks = 16;
const char kPrefsFolder[] = "/Library/Preferences/SystemConfiguration/";

// Records the status and returns false, so that callers can fail in one statement.
bool Fail(int status) {
  tlsStatus = status;
  return false;
}

// Null and unconvertible strings both become empty, which Resolve then rejects as a path. The
// buffer has room for the longest encoding plus the terminator and is cut to the real length
// afterwards.
std::string Utf8(CFStringRef s) {
  if (!s) return {};
  CFIndex n = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (!CFStringGetCString(s, out.data(), n, kCFStringEncodingUTF8)) return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The caller owns the new string and releases it.
CFStringRef MakeString(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

struct FileImage {
  bool exists = false;
  std::vector<UInt8> bytes;
};

// A file that cannot be read for whatever reason comes back as not existing.
FileImage ReadFile(const std::string& macPath) {
  FileImage img;
  CFStringRef p = MakeString(macPath);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, false);
  CFDataRef data = nullptr;
  SInt32 err = 0;
  if (url && CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &err) && data) {
    img.exists = true;
    img.bytes.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    CFRelease(data);
  }
  if (url) CFRelease(url);
  CFRelease(p);
  return img;
}

// Multiplies and xors byte by byte. Zero is reserved for a missing file, so the lowest bit is
// forced on for one that exists, even an empty one.
std::uint64_t SignatureOf(const FileImage& img) {
  if (!img.exists) return 0;
  std::uint64_t h = 1469598103934665603ull;
  for (UInt8 b : img.bytes) h = (h ^ b) * 1099511628211ull;
  return h | 1;
}

// Maps a file path to the session that holds its lock. The pointers are not owned, so a dying
// session has to remove its own entry. Code that needs both mutexes takes the session's first and
// this one second; keep that order to avoid a deadlock.
struct LockTable {
  std::mutex mutex;
  std::map<std::string, const __SCPreferences*> holders;
};

struct UniqueCounter {
  std::mutex mutex;
  std::uint64_t next = 1;
};

// Drops empty parts, so "/Sets//A/" gives Sets and A, and "/" gives an empty list, meaning the
// root. The first character is skipped as the leading slash, which Resolve has checked.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 1;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

// One open session. The public functions work on a const pointer to it, hence the mutable fields.
// The member functions below do not lock: their callers hold the mutex, except during creation,
// when no one else knows the object yet.
struct __SCPreferences final : cf::Object {
  static inline const CFTypeID kTypeID = cf::RegisterType("SCPreferences");
  __SCPreferences() : Object(kTypeID, false) {}
  ~__SCPreferences() override;

  emu::Machine* machine = nullptr;
  std::string name;
  std::string path;  // Mac path of the file
  mutable std::mutex mutex;
  // Only this root dictionary is edited in place; deeper levels are replaced by new copies.
  mutable CFMutableDictionaryRef top = nullptr;  // values are immutable trees
  // Hash of the file as last loaded or written by this session; 0 if there was no file.
  mutable std::uint64_t signature = 0;
  // Set by edits in memory; a commit without it leaves the file untouched.
  mutable bool changed = false;
  mutable bool locked = false;
  mutable CFDataRef signatureData = nullptr;  // handed out by SCPreferencesGetSignature

  bool Load() const;
  CFTypeRef GetAt(const std::vector<std::string>& comps) const;
  bool Resolve(const std::string& path, bool followLast, std::vector<std::string>& out, int depth = 0) const;
  CFTypeRef Rebuild(CFTypeRef node, const std::vector<std::string>& comps, std::size_t i, CFTypeRef value, int& status) const;
  bool SetAt(const std::vector<std::string>& comps, CFTypeRef value) const;
};

namespace {

LockTable& Locks(emu::Machine& m) { return m.Local<LockTable>("SCPreferences locks"); }

const __SCPreferences* Prefs(SCPreferencesRef p, const char* fn) { return cf::Cast<__SCPreferences>(p, fn); }

}  // namespace

__SCPreferences::~__SCPreferences() {
  // A session released while locked gives the lock back, or others would wait for it forever. The
  // entry is removed only if it is this session's.
  if (locked && machine) {
    auto& t = Locks(*machine);
    std::lock_guard lock(t.mutex);
    auto it = t.holders.find(path);
    if (it != t.holders.end() && it->second == this) t.holders.erase(it);
  }
  if (top) CFRelease(top);
  if (signatureData) CFRelease(signatureData);
}

// Builds the new tree completely before it replaces the old one, so a file that is no property
// list, or whose root is no dictionary, returns false and leaves the session as it was. A missing
// file is a valid, empty tree. Success discards uncommitted edits.
bool __SCPreferences::Load() const {
  FileImage img = ReadFile(path);
  CFMutableDictionaryRef fresh = nullptr;
  if (img.exists) {
    CFDataRef data = CFDataCreate(nullptr, img.bytes.data(), static_cast<CFIndex>(img.bytes.size()));
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    CFRelease(data);
    if (!plist || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
      if (plist) CFRelease(plist);
      return false;
    }
    fresh = CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(plist));
    CFRelease(plist);
  } else {
    fresh = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  }
  if (top) CFRelease(top);
  top = fresh;
  signature = SignatureOf(img);
  changed = false;
  return true;
}

// Walks down from the root without following links; Resolve does that beforehand. The result is
// borrowed from the tree, an empty list gives the root, and a step through something that is not a
// dictionary gives null.
CFTypeRef __SCPreferences::GetAt(const std::vector<std::string>& comps) const {
  CFTypeRef node = top;
  for (const auto& c : comps) {
    if (!node || CFGetTypeID(node) != CFDictionaryGetTypeID()) return nullptr;
    CFStringRef key = MakeString(c);
    node = CFDictionaryGetValue(static_cast<CFDictionaryRef>(node), key);
    CFRelease(key);
  }
  return node;
}

// Turns a path into components with its links replaced. If /Sets/A/S links to /NetworkServices/S,
// then /Sets/A/S/IPv4 becomes NetworkServices, S, IPv4. Missing components are kept as they are,
// so a path still to be created resolves too. With followLast false the last component stays a
// link, for callers that work on the link entry itself.
bool __SCPreferences::Resolve(const std::string& p, bool followLast, std::vector<std::string>& out, int depth) const {
  // Depths 0 to 16 are allowed, so the seventeenth nested link fails.
  if (depth > kMaxLinks) return Fail(kSCStatusMaxLink);
  if (p.empty() || p[0] != '/') return Fail(kSCStatusInvalidArgument);
  std::vector<std::string> comps = Split(p);
  out.clear();
  for (std::size_t i = 0; i < comps.size(); ++i) {
    out.push_back(comps[i]);
    if (i + 1 == comps.size() && !followLast) break;
    CFTypeRef node = GetAt(out);
    if (node && CFGetTypeID(node) == CFDictionaryGetTypeID()) {
      CFTypeRef link = CFDictionaryGetValue(static_cast<CFDictionaryRef>(node), kSCResvLink);
      if (link && CFGetTypeID(link) == CFStringGetTypeID()) {
        std::vector<std::string> target;
        if (!Resolve(Utf8(static_cast<CFStringRef>(link)), true, target, depth + 1)) return false;
        // The target replaces everything gathered so far, and the remaining components are
        // appended to it.
        out = target;
      }
    }
  }
  return true;
}

// Returns a new immutable copy of node in which the value at comps[i] and below is set, or removed
// when value is null. It copies only the dictionaries along the path and shares the other
// children. Dictionaries handed out earlier thus never change under a caller that retained them.
// The caller owns the result; null means failure, with the reason in status.
CFTypeRef __SCPreferences::Rebuild(CFTypeRef node, const std::vector<std::string>& comps, std::size_t i, CFTypeRef value,
                                   int& status) const {
  // An existing value that is not a dictionary is not overwritten to make room for a deeper path.
  if (node && CFGetTypeID(node) != CFDictionaryGetTypeID()) {
    status = kSCStatusFailed;
    return nullptr;
  }
  CFMutableDictionaryRef m =
      node ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(node))
           : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef key = MakeString(comps[i]);
  bool ok = true;
  if (i + 1 == comps.size()) {
    if (value) CFDictionarySetValue(m, key, value);
    else CFDictionaryRemoveValue(m, key);
  } else {
    CFTypeRef child = CFDictionaryGetValue(m, key);
    // A set creates missing levels on the way, while a removal has nothing to remove below one.
    if (!child && !value) {
      status = kSCStatusNoKey;
      ok = false;
    } else {
      CFTypeRef rebuilt = Rebuild(child, comps, i + 1, value, status);
      if (rebuilt) {
        CFDictionarySetValue(m, key, rebuilt);
        CFRelease(rebuilt);
      } else {
        ok = false;
      }
    }
  }
  CFRelease(key);
  if (!ok) {
    CFRelease(m);
    return nullptr;
  }
  CFDictionaryRef frozen = CFDictionaryCreateCopy(nullptr, m);
  CFRelease(m);
  return frozen;
}

// Does for the root what Rebuild does for deeper levels, but in place, because top is mutable. The
// new subtree is finished before it is stored, so a failure leaves the tree unchanged. The root
// itself cannot be replaced: an empty list is an invalid argument.
bool __SCPreferences::SetAt(const std::vector<std::string>& comps, CFTypeRef value) const {
  if (comps.empty()) return Fail(kSCStatusInvalidArgument);
  int status = kSCStatusOK;
  CFStringRef key = MakeString(comps[0]);
  bool ok = true;
  if (comps.size() == 1) {
    if (value) CFDictionarySetValue(top, key, value);
    else if (CFDictionaryContainsKey(top, key)) CFDictionaryRemoveValue(top, key);
    else ok = Fail(kSCStatusNoKey);
  } else {
    CFTypeRef child = CFDictionaryGetValue(top, key);
    if (!child && !value) {
      ok = Fail(kSCStatusNoKey);
    } else {
      // Starts at index 1, since index 0 is the key in the root handled here.
      CFTypeRef rebuilt = Rebuild(child, comps, 1, value, status);
      if (rebuilt) {
        CFDictionarySetValue(top, key, rebuilt);
        CFRelease(rebuilt);
      } else {
        ok = Fail(status);
      }
    }
  }
  CFRelease(key);
  if (ok) {
    changed = true;
    tlsStatus = kSCStatusOK;
  }
  return ok;
}

int SCError() { return tlsStatus; }

const char* SCErrorString(int status) {
  switch (status) {
    case kSCStatusOK: return "Success!";
    case kSCStatusFailed: return "Failed!";
    case kSCStatusInvalidArgument: return "Invalid argument";
    case kSCStatusAccessError: return "Permission denied";
    case kSCStatusNoKey: return "No such key";
    case kSCStatusKeyExists: return "Key already defined";
    case kSCStatusLocked: return "Lock already held";
    case kSCStatusNeedLock: return "Lock required for this operation";
    case kSCStatusNoPrefsSession: return "Preference session not active";
    case kSCStatusPrefsBusy: return "Preferences update currently in progress";
    case kSCStatusNoConfigFile: return "Configuration file not found";
    case kSCStatusNoLink: return "No such link";
    case kSCStatusStale: return "Write attempted on stale version of object";
    case kSCStatusMaxLink: return "Maximum link count exceeded";
    default: return "Unknown error";
  }
}

CFTypeID SCPreferencesGetTypeID() { return __SCPreferences::kTypeID; }

// Without an identifier, or with "preferences.xml", the session uses preferences.plist in the
// system folder. An identifier starting with a slash is taken as a full path, and any other is a
// file name in that folder. The caller owns the returned session; null leaves its reason in
// SCError.
SCPreferencesRef SCPreferencesCreate(CFAllocatorRef, CFStringRef name, CFStringRef prefsID) {
  emu::Machine* m = emu::CurrentMachine();
  if (!m) {
    Fail(kSCStatusNoPrefsSession);
    return nullptr;
  }
  std::string id = prefsID ? Utf8(prefsID) : std::string();
  std::string path;
  if (id.empty() || id == "preferences.xml") path = std::string(kPrefsFolder) + "preferences.plist";
  else if (id[0] == '/') path = cf::NormalizeMacPath(id);
  else path = cf::NormalizeMacPath(kPrefsFolder + id);
  auto* p = new __SCPreferences();
  p->machine = m;
  p->name = Utf8(name);
  p->path = path;
  if (!p->Load()) {
    CFRelease(p);
    Fail(kSCStatusFailed);
    return nullptr;
  }
  tlsStatus = kSCStatusOK;
  return p;
}

// Takes the file's lock for this session, then makes sure the loaded tree still matches the file.
// It is not re-entrant: a second call by the holder fails with kSCStatusLocked.
Boolean SCPreferencesLock(SCPreferencesRef prefs, Boolean wait) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesLock");
  std::lock_guard guard(p->mutex);
  if (p->locked) return Fail(kSCStatusLocked);
  if (!cf::MayWrite(p->path)) return Fail(kSCStatusAccessError);
  auto& t = Locks(*p->machine);
  // Looks and claims under one hold of the table's mutex, so two sessions cannot both find the
  // file free.
  auto taken = [&] {
    std::lock_guard lock(t.mutex);
    auto it = t.holders.find(p->path);
    if (it != t.holders.end()) return false;
    t.holders[p->path] = p;
    return true;
  };
  if (!taken()) {
    if (!wait) return Fail(kSCStatusPrefsBusy);
    emu::World& w = p->machine->GetWorld();
    bool got = false;
    // The got flag stops a further attempt after success, which would find this session's own
    // entry and report failure.
    w.BlockUntil([&] { return got || (got = taken()); });
    if (!got) return Fail(kSCStatusPrefsBusy);
  }
  // The file was changed, created or removed since this session read it. The claim is given back,
  // and the caller has to synchronize before it tries again.
  if (SignatureOf(ReadFile(p->path)) != p->signature) {
    std::lock_guard lock(t.mutex);
    t.holders.erase(p->path);
    return Fail(kSCStatusStale);
  }
  p->locked = true;
  tlsStatus = kSCStatusOK;
  return true;
}

// Leaves uncommitted edits in memory; only the claim on the file ends.
Boolean SCPreferencesUnlock(SCPreferencesRef prefs) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesUnlock");
  std::lock_guard guard(p->mutex);
  if (!p->locked) return Fail(kSCStatusNeedLock);
  auto& t = Locks(*p->machine);
  std::lock_guard lock(t.mutex);
  t.holders.erase(p->path);
  p->locked = false;
  tlsStatus = kSCStatusOK;
  return true;
}

// Writes the tree to the file. The lock is not required, but a session without it is turned away
// while another holds the file.
Boolean SCPreferencesCommitChanges(SCPreferencesRef prefs) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesCommitChanges");
  std::lock_guard guard(p->mutex);
  if (!cf::MayWrite(p->path)) return Fail(kSCStatusAccessError);
  if (!p->locked) {
    auto& t = Locks(*p->machine);
    std::lock_guard lock(t.mutex);
    if (t.holders.count(p->path)) return Fail(kSCStatusPrefsBusy);
  }
  if (!p->changed) {
    tlsStatus = kSCStatusOK;
    return true;
  }
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, p->top);
  if (!xml) return Fail(kSCStatusFailed);
  auto host = cf::HostPathOf(*p->machine, p->path);
  std::error_code ec;
  // An error here is not examined; without the folder the write below fails and reports it.
  std::filesystem::create_directories(host.parent_path(), ec);
  int err = cf::WriteFileAtomically(host, CFDataGetBytePtr(xml), static_cast<std::size_t>(CFDataGetLength(xml)), 0644);
  FileImage img;
  img.exists = true;
  img.bytes.assign(CFDataGetBytePtr(xml), CFDataGetBytePtr(xml) + CFDataGetLength(xml));
  CFRelease(xml);
  if (err) return Fail(kSCStatusFailed);
  // The session now knows the file as it has just written it, so its next lock is not refused as
  // stale.
  p->signature = SignatureOf(img);
  p->changed = false;
  tlsStatus = kSCStatusOK;
  return true;
}

// Only records, for the whole machine, that a configuration was applied and from which file. It
// does not commit, so the caller has to do that first if the file should hold the edits.
Boolean SCPreferencesApplyChanges(SCPreferencesRef prefs) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesApplyChanges");
  std::lock_guard guard(p->mutex);
  if (!cf::MayWrite(p->path)) return Fail(kSCStatusAccessError);
  auto& applied = p->machine->Local<macsys::AppliedNetworkConfiguration>("SCPreferences applied");
  ++applied.count;
  applied.path = p->path;
  tlsStatus = kSCStatusOK;
  return true;
}

void SCPreferencesSynchronize(SCPreferencesRef prefs) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesSynchronize");
  std::lock_guard guard(p->mutex);
  // If the file cannot be parsed, the earlier tree and its edits stay, and no status is set.
  p->Load();
}

// The data belongs to the session and lives until the next call of this function or the end of the
// session, so a caller who needs it longer retains it.
CFDataRef SCPreferencesGetSignature(SCPreferencesRef prefs) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesGetSignature");
  std::lock_guard guard(p->mutex);
  std::uint8_t bytes[8];
  // Most significant byte first: the shifts run 56, 48, down to 0.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(p->signature >> (56 - 8 * i));
  if (p->signatureData) CFRelease(p->signatureData);
  p->signatureData = CFDataCreate(nullptr, bytes, sizeof bytes);
  return p->signatureData;
}

CFArrayRef SCPreferencesCopyKeyList(SCPreferencesRef prefs) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesCopyKeyList");
  std::lock_guard guard(p->mutex);
  CFIndex n = CFDictionaryGetCount(p->top);
  std::vector<const void*> keys(static_cast<std::size_t>(n));
  CFDictionaryGetKeysAndValues(p->top, keys.data(), nullptr);
  // The array retains its keys, so it stays usable after later edits; the caller releases it.
  return CFArrayCreate(nullptr, keys.data(), n, &kCFTypeArrayCallBacks);
}

// The value is borrowed from the tree: an edit of the same key or a reload may free it, so retain
// it to keep it.
CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefs, CFStringRef key) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesGetValue");
  std::lock_guard guard(p->mutex);
  CFTypeRef v = key ? CFDictionaryGetValue(p->top, key) : nullptr;
  tlsStatus = v ? kSCStatusOK : kSCStatusNoKey;
  return v;
}

namespace {
// Common part of add and set; onlyNew makes an existing key an error.
bool SetTop(const __SCPreferences* p, CFStringRef key, CFPropertyListRef value, bool onlyNew) {
  if (!key || !value) return Fail(kSCStatusInvalidArgument);
  // A private immutable copy keeps later changes by the caller out of the tree. The copy fails for
  // values that are no property list.
  CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable);
  if (!copy) return Fail(kSCStatusInvalidArgument);
  std::lock_guard guard(p->mutex);
  if (onlyNew && CFDictionaryContainsKey(p->top, key)) {
    CFRelease(copy);
    return Fail(kSCStatusKeyExists);
  }
  CFDictionarySetValue(p->top, key, copy);
  CFRelease(copy);
  p->changed = true;
  tlsStatus = kSCStatusOK;
  return true;
}
}  // namespace

Boolean SCPreferencesAddValue(SCPreferencesRef prefs, CFStringRef key, CFPropertyListRef value) {
  return SetTop(Prefs(prefs, "SCPreferencesAddValue"), key, value, true);
}

Boolean SCPreferencesSetValue(SCPreferencesRef prefs, CFStringRef key, CFPropertyListRef value) {
  return SetTop(Prefs(prefs, "SCPreferencesSetValue"), key, value, false);
}

Boolean SCPreferencesRemoveValue(SCPreferencesRef prefs, CFStringRef key) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesRemoveValue");
  std::lock_guard guard(p->mutex);
  if (!key || !CFDictionaryContainsKey(p->top, key)) return Fail(kSCStatusNoKey);
  CFDictionaryRemoveValue(p->top, key);
  p->changed = true;
  tlsStatus = kSCStatusOK;
  return true;
}

// Adds an empty dictionary under a fresh identifier below an existing one and returns its path,
// which the caller owns.
CFStringRef SCPreferencesPathCreateUniqueChild(SCPreferencesRef prefs, CFStringRef prefix) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesPathCreateUniqueChild");
  std::lock_guard guard(p->mutex);
  std::string given = Utf8(prefix);
  std::vector<std::string> comps;
  if (!p->Resolve(given, true, comps)) return nullptr;
  // The parent must be there already; this call does not create missing levels.
  CFTypeRef parent = p->GetAt(comps);
  if (!parent || CFGetTypeID(parent) != CFDictionaryGetTypeID()) {
    Fail(kSCStatusNoKey);
    return nullptr;
  }
  auto& counter = p->machine->Local<UniqueCounter>("SCPreferences unique");
  std::string id;
  // The counter is shared by the machine's sessions, so two of them draw different numbers. The
  // loop repeats only if the tree already has a child of that name, for instance one loaded from
  // the file.
  while (true) {
    std::uint64_t n;
    {
      std::lock_guard lock(counter.mutex);
      n = counter.next++;
    }
    std::uint64_t h = 1469598103934665603ull;
    for (char c : p->machine->Name() + "#" + std::to_string(n)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char buf[40];
    // The first three groups are the upper 32, next 16 and lowest 16 bits of a hash of the
    // machine's name and the number; the last two come from the number alone. For n = 1 these are
    // 0001 and 00009E3779B1. With no randomness, the same name and number give the same identifier
    // in every run.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(h >> 32),
                  static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(h & 0xFFFF),
                  static_cast<unsigned>(n & 0xFFFF), static_cast<unsigned long long>(n * 2654435761u & 0xFFFFFFFFFFFFull));
    id = buf;
    auto child = comps;
    child.push_back(id);
    if (!p->GetAt(child)) break;
  }
  auto child = comps;
  child.push_back(id);
  CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  bool ok = p->SetAt(child, empty);
  CFRelease(empty);
  if (!ok) return nullptr;
  // The answer extends the path as the caller gave it, not its resolved form: "/Sets/" gives
  // "/Sets/" plus the identifier, even if Sets is a link.
  std::string result = given;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return MakeString((result == "/" ? "" : result) + "/" + id);
}

// Follows links to the end, so a linked entry yields the dictionary it points to. The result is
// borrowed from the tree.
CFDictionaryRef SCPreferencesPathGetValue(SCPreferencesRef prefs, CFStringRef path) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesPathGetValue");
  std::lock_guard guard(p->mutex);
  std::vector<std::string> comps;
  if (!p->Resolve(Utf8(path), true, comps)) return nullptr;
  CFTypeRef v = p->GetAt(comps);
  if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID()) {
    Fail(kSCStatusNoKey);
    return nullptr;
  }
  tlsStatus = kSCStatusOK;
  return static_cast<CFDictionaryRef>(v);
}

CFStringRef SCPreferencesPathGetLink(SCPreferencesRef prefs, CFStringRef path) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesPathGetLink");
  std::lock_guard guard(p->mutex);
  std::vector<std::string> comps;
  // The last component is not followed, since the link entry itself is wanted; links earlier in
  // the path are.
  if (!p->Resolve(Utf8(path), false, comps)) return nullptr;
  CFTypeRef v = p->GetAt(comps);
  if (!v || CFGetTypeID(v) != CFDictionaryGetTypeID()) {
    Fail(kSCStatusNoKey);
    return nullptr;
  }
  CFTypeRef link = CFDictionaryGetValue(static_cast<CFDictionaryRef>(v), kSCResvLink);
  if (!link || CFGetTypeID(link) != CFStringGetTypeID()) {
    Fail(kSCStatusNoKey);
    return nullptr;
  }
  tlsStatus = kSCStatusOK;
  return static_cast<CFStringRef>(link);
}

// Writes through a link at the end of the path: the target is replaced and the link stays. Missing
// levels on the way are created.
Boolean SCPreferencesPathSetValue(SCPreferencesRef prefs, CFStringRef path, CFDictionaryRef value) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesPathSetValue");
  if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID()) return Fail(kSCStatusInvalidArgument);
  // Copied before the mutex is taken, as the copy needs nothing from the session.
  CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable);
  if (!copy) return Fail(kSCStatusInvalidArgument);
  std::lock_guard guard(p->mutex);
  std::vector<std::string> comps;
  bool ok = p->Resolve(Utf8(path), true, comps) && p->SetAt(comps, copy);
  CFRelease(copy);
  return ok;
}

Boolean SCPreferencesPathSetLink(SCPreferencesRef prefs, CFStringRef path, CFStringRef link) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesPathSetLink");
  if (!link || CFGetTypeID(link) != CFStringGetTypeID()) return Fail(kSCStatusInvalidArgument);
  std::lock_guard guard(p->mutex);
  std::vector<std::string> comps;
  // An existing link here is replaced instead of being followed to its target.
  if (!p->Resolve(Utf8(path), false, comps)) return false;
  const void* keys[] = {kSCResvLink};
  const void* values[] = {link};
  CFDictionaryRef entry = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
  bool ok = p->SetAt(comps, entry);
  CFRelease(entry);
  return ok;
}

// Removes a link entry without touching what it points to.
Boolean SCPreferencesPathRemoveValue(SCPreferencesRef prefs, CFStringRef path) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesPathRemoveValue");
  std::lock_guard guard(p->mutex);
  std::vector<std::string> comps;
  if (!p->Resolve(Utf8(path), false, comps)) return false;
  // Needed because Rebuild silently accepts the removal of a missing last key.
  if (!p->GetAt(comps)) return Fail(kSCStatusNoKey);
  return p->SetAt(comps, nullptr);
}

// Replaces only the name and its encoding in the system dictionary and keeps its other entries; a
// null name removes both.
Boolean SCPreferencesSetComputerName(SCPreferencesRef prefs, CFStringRef name, CFStringEncoding encoding) {
  const __SCPreferences* p = Prefs(prefs, "SCPreferencesSetComputerName");
  CFStringRef path = CFSTR("/System/System");
  CFDictionaryRef old = nullptr;
  {
    // The mutex is held only while the old dictionary is fetched, because
    // SCPreferencesPathSetValue takes it again and it is not recursive. The retain keeps the
    // dictionary alive in between.
    std::lock_guard guard(p->mutex);
    std::vector<std::string> comps;
    if (p->Resolve("/System/System", true, comps)) {
      CFTypeRef v = p->GetAt(comps);
      if (v && CFGetTypeID(v) == CFDictionaryGetTypeID()) old = static_cast<CFDictionaryRef>(CFRetain(v));
    }
  }
  CFMutableDictionaryRef d =
      old ? CFDictionaryCreateMutableCopy(nullptr, 0, old)
          : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (old) CFRelease(old);
  if (name) {
    CFDictionarySetValue(d, kSCPropSystemComputerName, name);
    SInt32 enc = static_cast<SInt32>(encoding);
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &enc);
    CFDictionarySetValue(d, kSCPropSystemComputerNameEncoding, n);
    CFRelease(n);
  } else {
    CFDictionaryRemoveValue(d, kSCPropSystemComputerName);
    CFDictionaryRemoveValue(d, kSCPropSystemComputerNameEncoding);
  }
  Boolean ok = SCPreferencesPathSetValue(prefs, path, d);
  CFRelease(d);
  return ok;
}

namespace macsys {
// Reads the record that SCPreferencesApplyChanges updates; both must use the same type and key to
// reach it.
const AppliedNetworkConfiguration& NetworkConfigurationApplied(emu::Machine& machine) {
  return machine.Local<AppliedNetworkConfiguration>("SCPreferences applied");
}
}  // namespace macsys
