/*
 * Edits the Mac's network preferences through SystemConfiguration sessions: it renames the
 * computer and adds, removes or deactivates network services. An option's function opens its own
 * session with InitSysConfig, changes values in it by path and ends it with FreeSysConfig, which
 * commits, or with a bare CFRelease, which drops the changes. A service lives under
 * /NetworkServices, a set refers to it by a link under its Network/Service, and the link's key,
 * not the service's, stands in the set's ServiceOrder, so adding and removing have to treat all
 * three places. The Loop functions are dictionary callbacks that receive the session and the paths
 * in work through a context struct.
 */
#include "mac/zelvanourtool/SysConfig.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/macsys/BsdFiles.h"

namespace zelvanourtool {

namespace {

// 1 << 20 is 1,048,576 bytes; a file of exactly that size is still read.
constexpr std::size_t kMaxServiceFile = 1 << 20;

// Tries the system encoding first, the one command-line names are converted with, then UTF-8 for
// characters it cannot express. Null gives an empty string, and so does a text that does not fit
// the buffer with its terminator in either encoding.
std::string Text(CFStringRef s) {
  if (!s) return {};
  char buf[2048];
  if (CFStringGetCString(s, buf, sizeof buf, CFStringGetSystemEncoding())) return buf;
  if (CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return buf;
  return {};
}

// The attribute makes the compiler check the arguments against the format, as it does for printf.
CFStringRef Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The caller owns the string and has to release it. The formatted text is cut at 2047 bytes and
// read as UTF-8.
CFStringRef Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[2048];
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return CFStringCreateWithCString(kCFAllocatorDefault, buf, kCFStringEncodingUTF8);
}

// Command-line text comes as bytes in the system encoding, so it is not read as UTF-8: in Mac
// Roman the single byte 0x9A is U+00F6. The caller releases the result, which is null when the
// bytes cannot be converted.
CFStringRef SystemString(const char* text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, CFStringGetSystemEncoding());
}

// The path of the set in use, such as "/Sets/S1", or null when the entry is absent or no string.
// It is borrowed from the session: callers do not release it, and one that needs it beyond a
// change to the session takes a copy.
CFStringRef CurrentSet(SCPreferencesRef prefs) {
  CFPropertyListRef v = SCPreferencesGetValue(prefs, kSCPrefCurrentSet);
  return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

// A property list may hold a value of another type under a known key, so the type is checked
// before the cast. A null d gives null, which lets lookups be nested without a test between them.
// The result belongs to d.
CFStringRef StringIn(CFDictionaryRef d, CFStringRef key) {
  CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
  return v && CFGetTypeID(v) == CFStringGetTypeID() ? static_cast<CFStringRef>(v) : nullptr;
}

CFDictionaryRef DictIn(CFDictionaryRef d, CFStringRef key) {
  CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
  return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}

CFArrayRef ArrayIn(CFDictionaryRef d, CFStringRef key) {
  CFTypeRef v = d ? CFDictionaryGetValue(d, key) : nullptr;
  return v && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

// A dictionary of the session kept alive while the caller walks it: the
// session's own copy may be replaced by the changes made during the walk.
CFDictionaryRef Snapshot(CFDictionaryRef d) { return d ? CFDictionaryCreateCopy(kCFAllocatorDefault, d) : nullptr; }

// Called after a step has failed. SCError may still read 0 then, and a 0 passed on would be taken
// for success by the callers, so it becomes -1.
long Failure() {
  int status = SCError();
  return status ? status : -1;
}

}  // namespace

// On failure *prefs is null and there is nothing to release; on 0 the caller owns the session and
// has to end it on every path.
int InitSysConfig(std::FILE* err, SCPreferencesRef* prefs) {
  *prefs = SCPreferencesCreate(kCFAllocatorDefault, CFSTR("ZelvanourTool"), CFSTR("preferences.xml"));
  if (*prefs) return 0;
  std::fprintf(err, "Failed to access SystemConfiguration\n");
  // Kept from being 0, since the callers take 0 to mean that they have a session.
  return SCError() ? SCError() : kSCStatusFailed;
}

// The session is released on success and on failure, so prefs must not be used after this call.
int FreeSysConfig(std::FILE* err, SCPreferencesRef prefs) {
  int result = 0;
  // Commit stores the session's changes and apply makes the system take up what is stored, so the
  // order matters and a failed commit skips the apply. When the apply alone fails, the stored
  // changes stay.
  if (!SCPreferencesCommitChanges(prefs)) {
    std::fprintf(err, "Failed to commit changes\n");
    result = SCError();
  } else if (!SCPreferencesApplyChanges(prefs)) {
    std::fprintf(err, "Failed to apply changes\n");
    result = SCError();
  }
  CFRelease(prefs);
  return result;
}

// ---- computer name --------------------------------------------------------------

bool SetComputerName(SCPreferencesRef prefs, const char* name) {
  CFStringRef s = SystemString(name);
  if (!s) return false;
  // The encoding passed along is the one the name has just been read with.
  Boolean ok = SCPreferencesSetComputerName(prefs, s, CFStringGetSystemEncoding());
  CFRelease(s);
  return ok;
}

// When the name cannot be set, the session is released without a commit, so the stored preferences
// stay as they were.
long ChangeComputerName(std::FILE* err, const char* name) {
  SCPreferencesRef prefs;
  if (int status = InitSysConfig(err, &prefs)) return status;
  if (!SetComputerName(prefs, name)) {
    // The error is fetched before the release, while it still belongs to the failed call.
    long status = Failure();
    CFRelease(prefs);
    return status;
  }
  return FreeSysConfig(err, prefs);
}

// ---- adding a service ---------------------------------------------------------------

CFDictionaryRef ReadNetworkService(std::FILE* err, const char* file, long* error) {
  *error = -1;
  // Only a plain file of the invoking user (or root) that nobody else may
  // change is trusted; descriptor checks, so that the file read is the file
  // checked.
  int fd = bsd::open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  // O_NOFOLLOW makes the open fail on a symbolic link, which counts as an access violation here
  // and not as a missing file. O_NONBLOCK keeps a pipe from holding up the open until a writer
  // comes; the regular-file test below then turns it away.
  if (fd < 0) {
    *error = errno == ENOENT || errno == ENOTDIR ? kCFURLResourceNotFoundError : kCFURLResourceAccessViolationError;
    std::fprintf(err, "Error on reading NetworkService: %ld\n", *error);
    return nullptr;
  }
  struct ::stat st;
  // fstat comes first, so st is read only once it is filled. Both write bits must be clear: mode
  // 0644 passes, while 0666 & 0022 leaves 0022 and fails.
  bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == bsd::getuid() || st.st_uid == 0) &&
                 (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<std::size_t>(st.st_size) <= kMaxServiceFile;
  std::vector<UInt8> bytes;
  if (trusted) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // read may deliver less than was asked for, so it is repeated until the size seen by fstat is
    // reached. End of file or an error stops it early; the buffer is then cut to what arrived and
    // the parser decides on it.
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  // Leaves before the removal below, so a refused file stays where it is.
  if (!trusted) {
    *error = kCFURLResourceAccessViolationError;
    std::fprintf(err, "Error on reading NetworkService: %ld\n", *error);
    return nullptr;
  }
  // A prepared file may hold the account's password: it does not stay behind
  // in the temporary folder.
  if (cf::IsTemporaryPath(file)) bsd::unlink(file);

  // From here on a file in the temporary folder is already gone: after a parse error it has to be
  // prepared anew.
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
  CFStringRef message = nullptr;
  CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, &message);
  CFRelease(data);
  // *error still holds the -1 from the start here, and so it does when the list has no service
  // "0".
  if (!list) {
    std::fprintf(err, "Error on creating PropertyList: %s\n", Text(message).c_str());
    if (message) CFRelease(message);
    return nullptr;
  }
  if (message) CFRelease(message);
  CFDictionaryRef service = nullptr;
  if (CFGetTypeID(list) == CFDictionaryGetTypeID()) {
    CFDictionaryRef services = DictIn(static_cast<CFDictionaryRef>(list), kSCPrefNetworkServices);
    // The entry belongs to list, which is released next, so the caller gets a copy that it must
    // release.
    if (CFDictionaryRef zero = DictIn(services, CFSTR("0"))) service = CFDictionaryCreateCopy(kCFAllocatorDefault, zero);
  }
  CFRelease(list);
  if (!service) std::fprintf(err, "Error on reading NetworkService: no service \"0\" in the file\n");
  else *error = 0;
  return service;
}

// Answers whether the service should be added, by comparing it with the first one of the current
// set. The way there is order[0], a link key, then the link of that key, then the /NetworkServices
// path it names. A break anywhere on this way answers true, so a damaged or empty order does not
// keep a service from being added. A same service further down the order is not noticed.
bool RecentEntryChanged(std::FILE* err, SCPreferencesRef prefs, CFDictionaryRef service) {
  std::fprintf(err, "- RecentEntryChanged Step (1)\n");
  CFStringRef set = CurrentSet(prefs);
  CFStringRef key = nullptr;
  if (!set) {
    std::fprintf(err, "\tFailed to get current set\n");
  } else {
    CFStringRef ipv4Path = Format("%s/Network/Global/IPv4", Text(set).c_str());
    CFDictionaryRef ipv4 = SCPreferencesPathGetValue(prefs, ipv4Path);
    CFRelease(ipv4Path);
    // A set without a Global/IPv4 entry leaves key null, as an empty order does, and both are
    // reported below.
    if (ipv4) {
      CFArrayRef order = ArrayIn(ipv4, kSCPropNetServiceOrder);
      if (!order) std::fprintf(err, "\tFailed to get service order array\n");
      else if (CFArrayGetCount(order) > 0 && CFGetTypeID(CFArrayGetValueAtIndex(order, 0)) == CFStringGetTypeID())
        key = static_cast<CFStringRef>(CFArrayGetValueAtIndex(order, 0));
    }
  }
  if (!key) {
    std::fprintf(err, "\tFailed to get service order\n");
    return true;
  }
  std::fprintf(err, "\tService order: '%s'\n", Text(key).c_str());
  std::fprintf(err, "- RecentEntryChanged Step (2)\n");
  std::string linksPath = Text(set) + "/Network/Service";
  CFStringRef linksRef = Format("%s", linksPath.c_str());
  CFDictionaryRef links = SCPreferencesPathGetValue(prefs, linksRef);
  CFRelease(linksRef);
  if (!links) {
    std::fprintf(err, "\tFailed to get service link list: '%s'\n", linksPath.c_str());
    return true;
  }
  // Read through the parent, an entry shows the link itself, as {"__LINK__":
  // "/NetworkServices/A"}, so the target path can be taken from it.
  CFStringRef link = StringIn(DictIn(links, key), kSCResvLink);
  if (!link) return true;
  CFDictionaryRef first = SCPreferencesPathGetValue(prefs, link);
  if (!first) {
    std::fprintf(err, "\tFailed to get first service: '%s'\n", Text(link).c_str());
    return true;
  }
  std::fprintf(err, "\tCompare with: '%s'\n", Text(link).c_str());
  std::fprintf(err, "- RecentEntryChanged Step (3)\n");
  // CFEqual compares the dictionaries in depth, so one changed setting, such as another device,
  // makes them differ.
  if (CFEqual(first, service)) {
    std::fprintf(err, "- Entries are equal!\n");
    return false;
  }
  std::fprintf(err, "- Entries are not equal!\n");
  CFStringRef a = StringIn(first, kSCPropUserDefinedName), b = StringIn(service, kSCPropUserDefinedName);
  if (!a || !b) return true;
  // An equal name counts as unchanged even when the settings differ; such a service gets in by
  // force alone. A missing name on either side has already answered true.
  if (CFEqual(a, b)) {
    std::fprintf(err, "- User define names are still equal!\n");
    return false;
  }
  std::fprintf(err, "- User define names are not equal!\n");
  return true;
}

// Works in three steps: store the service, link it into the current set, put the link's key first
// in the service order. A step runs only while failure is 0, but its heading is printed all the
// same. Nothing is committed here; the caller does that, or drops the session on a result other
// than 0.
long AddNetworkService(std::FILE* err, SCPreferencesRef prefs, CFDictionaryRef service) {
  long failure = 0;
  std::fprintf(err, "- AddNetworkService Step (1)\n");
  CFStringRef servicePath = SCPreferencesPathCreateUniqueChild(prefs, CFSTR("/NetworkServices"));
  if (!servicePath) {
    std::fprintf(err, "\tFailed to create unique child for: '%s'\n", "/NetworkServices");
    failure = Failure();
  } else if (!SCPreferencesPathSetValue(prefs, servicePath, service)) {
    std::fprintf(err, "\tFailed to add child to: '%s'\n", Text(servicePath).c_str());
    failure = Failure();
  } else {
    std::fprintf(err, "\tChild added: '%s'\n", Text(servicePath).c_str());
  }

  std::fprintf(err, "- AddNetworkService Step (2)\n");
  CFStringRef set = CurrentSet(prefs);
  CFStringRef linkPath = nullptr;
  if (!failure) {
    // No SystemConfiguration call has failed in this case, so there is no error to fetch and -1
    // stands for it.
    if (!set) {
      failure = -1;
    } else {
      std::string prefix = Text(set) + "/Network/Service";
      CFStringRef prefixRef = Format("%s", prefix.c_str());
      linkPath = SCPreferencesPathCreateUniqueChild(prefs, prefixRef);
      CFRelease(prefixRef);
      if (!linkPath) {
        std::fprintf(err, "\tFailed to create unique child for: '%s'\n", prefix.c_str());
        failure = Failure();
      } else if (!SCPreferencesPathSetLink(prefs, linkPath, servicePath)) {
        std::fprintf(err, "\tFailed to add link: '%s'\n", Text(linkPath).c_str());
        failure = Failure();
      } else {
        std::fprintf(err, "\tLink added: '%s'\n", Text(linkPath).c_str());
      }
    }
  }

  std::fprintf(err, "- AddNetworkService Step (3)\n");
  if (!failure) {
    std::string link = Text(linkPath);
    // The service order holds bare link keys: "/Sets/S1/Network/Service/LA" gives "LA".
    std::string key = link.substr(link.rfind('/') + 1);
    std::string ipv4Path = Text(set) + "/Network/Global/IPv4";
    CFStringRef ipv4Ref = Format("%s", ipv4Path.c_str());
    CFDictionaryRef ipv4 = SCPreferencesPathGetValue(prefs, ipv4Ref);
    // ArrayIn accepts the null of a missing IPv4 entry, so the lookup may stand before the test.
    CFArrayRef order = ArrayIn(ipv4, kSCPropNetServiceOrder);
    if (!ipv4) {
      std::fprintf(err, "\tFailed to get service order path: '%s'\n", ipv4Path.c_str());
      failure = Failure();
    } else if (!order) {
      std::fprintf(err, "\tFailed to get service order array\n");
      failure = -1;
    } else {
      // The session's values are not to be changed in place: copies are edited and the whole
      // dictionary is put back, which keeps its other keys. Capacity 0 sets no limit.
      CFMutableDictionaryRef newIPv4 = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, ipv4);
      CFMutableArrayRef newOrder = CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, order);
      CFStringRef keyRef = Format("%s", key.c_str());
      // Index 0 moves the others back: [LA, LC] becomes [new, LA, LC]. It is also the place where
      // RecentEntryChanged looks on the next run.
      CFArrayInsertValueAtIndex(newOrder, 0, keyRef);
      CFDictionarySetValue(newIPv4, kSCPropNetServiceOrder, newOrder);
      if (!SCPreferencesPathSetValue(prefs, ipv4Ref, newIPv4)) {
        std::fprintf(err, "\tFailed to get service order path: '%s'\n", ipv4Path.c_str());
        failure = Failure();
      } else {
        std::fprintf(err, "\tService order inserted: '%s'\n", key.c_str());
      }
      CFRelease(keyRef);
      CFRelease(newOrder);
      CFRelease(newIPv4);
    }
    CFRelease(ipv4Ref);
  }
  // CFRelease does not take null, and either path may be missing after a failed step.
  if (linkPath) CFRelease(linkPath);
  if (servicePath) CFRelease(servicePath);
  return failure;
}

// With force the comparison is skipped altogether. When nothing is added, the session is still
// committed and applied, though unchanged.
long SetNetworkService(std::FILE* err, const char* file, bool force) {
  SCPreferencesRef prefs;
  if (int status = InitSysConfig(err, &prefs)) return status;
  long readError = 0;
  // A file that cannot be read (or is not trusted) is printed and adds nothing.
  if (CFDictionaryRef service = ReadNetworkService(err, file, &readError)) {
    long result = 0;
    if (force || RecentEntryChanged(err, prefs, service)) result = AddNetworkService(err, prefs, service);
    CFRelease(service);
    if (result) {
      // A half-added service (a service that no set links to, a link missing
      // from the service order) is not committed.
      CFRelease(prefs);
      return result;
    }
  }
  return FreeSysConfig(err, prefs);
}

// ---- removing services -------------------------------------------------------------

void LoopLinks(const void* key, const void* value, void* context) {
  // Runs once for each link of the set that LoopSets has put into the context, and drops the link
  // and its order entries if it leads to the service being removed.
  auto* c = static_cast<RemoveContextData*>(context);
  CFStringRef link = StringIn(value && CFGetTypeID(value) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(value)
                                                                                      : nullptr,
                              kSCResvLink);
  // The match is on the full target path, such as "/NetworkServices/B", so a link to another
  // service of the same name is left for that service's own turn.
  if (!link || !CFEqual(link, c->networkService)) return;
  std::string linkKey = Text(static_cast<CFStringRef>(key));
  std::string linkPath = Text(c->serviceLink) + "/" + linkKey;
  std::fprintf(c->err, "\tLink '%s' to network service '%s' found\n", linkPath.c_str(), Text(c->networkService).c_str());
  std::fprintf(c->err, "\tRemove link '%s'\n", linkPath.c_str());
  std::fprintf(c->err, "- RemoveNetworkService Step (3)\n");
  std::string ipv4Path = Text(c->currentSet) + "/Network/Global/IPv4";
  std::fprintf(c->err, "\tRemove entry '%s' in service order array '%s'\n", linkKey.c_str(), ipv4Path.c_str());
  CFStringRef ipv4Ref = Format("%s", ipv4Path.c_str());
  CFDictionaryRef ipv4 = SCPreferencesPathGetValue(c->sessionRef, ipv4Ref);
  CFArrayRef order = ArrayIn(ipv4, kSCPropNetServiceOrder);
  if (order) {
    CFMutableDictionaryRef newIPv4 = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, ipv4);
    CFMutableArrayRef newOrder = CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, order);
    // A key may stand in the order more than once, so the search starts again after each removal:
    // for LA in [LA, LC, LB, LA] it finds index 0, then index 2 in [LC, LB, LA].
    while (true) {
      CFIndex i = CFArrayGetFirstIndexOfValue(newOrder, CFRangeMake(0, CFArrayGetCount(newOrder)), key);
      if (i == kCFNotFound) break;
      std::fprintf(c->err, "\tEntry '%s' found at index '%ld'\n", linkKey.c_str(), static_cast<long>(i));
      CFArrayRemoveValueAtIndex(newOrder, i);
    }
    CFDictionarySetValue(newIPv4, kSCPropNetServiceOrder, newOrder);
    // Put back even if the key was not in the order; the array is then the same as before.
    SCPreferencesPathSetValue(c->sessionRef, ipv4Ref, newIPv4);
    CFRelease(newOrder);
    CFRelease(newIPv4);
  }
  CFRelease(ipv4Ref);
  CFStringRef linkRef = Format("%s", linkPath.c_str());
  // The path names the link in the set, so the link goes and the service stays for
  // DeleteNetworkService to remove.
  SCPreferencesPathRemoveValue(c->sessionRef, linkRef);
  CFRelease(linkRef);
}

// Runs once for each set: key S1 gives "/Sets/S1" and its links under "/Sets/S1/Network/Service".
// A set without that entry is skipped.
void LoopSets(const void* key, const void* value, void* context) {
  auto* c = static_cast<RemoveContextData*>(context);
  std::string setPath = "/Sets/" + Text(static_cast<CFStringRef>(key));
  std::string servicesPath = setPath + "/Network/Service";
  CFStringRef servicesRef = Format("%s", servicesPath.c_str());
  // LoopLinks removes links from the session while this dictionary is walked, hence the copy.
  CFDictionaryRef links = Snapshot(SCPreferencesPathGetValue(c->sessionRef, servicesRef));
  if (links) {
    std::fprintf(c->err, "\tCheck service links for set: '%s'\n", servicesPath.c_str());
    CFStringRef setRef = Format("%s", setPath.c_str());
    // The old values are put back after the walk, so the context does not keep pointers to the
    // strings released below.
    CFStringRef savedSet = c->currentSet, savedLink = c->serviceLink;
    c->currentSet = setRef;
    c->serviceLink = servicesRef;
    CFDictionaryApplyFunction(links, LoopLinks, c);
    c->currentSet = savedSet;
    c->serviceLink = savedLink;
    CFRelease(setRef);
    CFRelease(links);
  }
  CFRelease(servicesRef);
}

// Needs networkService set in the context. References in the sets are cleared first and the
// service goes last, so the session holds no link to a missing service in between. Without a Sets
// dictionary just the service is removed.
void DeleteNetworkService(RemoveContextData* c) {
  CFPropertyListRef sets = SCPreferencesGetValue(c->sessionRef, kSCPrefSets);
  if (sets && CFGetTypeID(sets) == CFDictionaryGetTypeID()) {
    std::fprintf(c->err, "- RemoveNetworkService Step (2)\n");
    CFDictionaryRef snapshot = Snapshot(static_cast<CFDictionaryRef>(sets));
    CFDictionaryApplyFunction(snapshot, LoopSets, c);
    CFRelease(snapshot);
  }
  SCPreferencesPathRemoveValue(c->sessionRef, c->networkService);
}

void LoopNetworkServices(const void* key, const void* value, void* context) {
  auto* c = static_cast<RemoveContextData*>(context);
  CFDictionaryRef service = value && CFGetTypeID(value) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(value) : nullptr;
  CFStringRef name = StringIn(service, kSCPropUserDefinedName);
  // The comparison is exact, so "alpha isdn" is not "Alpha ISDN". The walk does not stop at a
  // match: all services of the name are removed.
  if (!name || !CFEqual(name, c->serviceName)) return;
  CFStringRef path = Format("/NetworkServices/%s", Text(static_cast<CFStringRef>(key)).c_str());
  std::fprintf(c->err, "\tNetwork service '%s' found\n", Text(name).c_str());
  std::fprintf(c->err, "\tRemove entry '%s'\n", Text(path).c_str());
  // Valid during this call only, as the path is released right after it.
  c->networkService = path;
  DeleteNetworkService(c);
  c->networkService = nullptr;
  CFRelease(path);
}

// 0 does not tell that something was removed: a name that no service bears is no error. -1 means
// that the preferences have no dictionary of services or that the name could not be converted.
long RemoveNetworkService(std::FILE* err, const char* name) {
  SCPreferencesRef prefs;
  if (int status = InitSysConfig(err, &prefs)) return status;
  std::fprintf(err, "- RemoveNetworkService Step (1)\n");
  CFPropertyListRef services = SCPreferencesGetValue(prefs, kSCPrefNetworkServices);
  if (!services || CFGetTypeID(services) != CFDictionaryGetTypeID()) {
    CFRelease(prefs);
    return -1;
  }
  CFStringRef serviceName = SystemString(name);
  if (!serviceName) {
    CFRelease(prefs);
    return -1;
  }
  // The three null paths are filled in on the way down, by LoopNetworkServices and LoopSets.
  RemoveContextData context{err, prefs, serviceName, nullptr, nullptr, nullptr};
  // The services are visited in a copy: removing them changes the session's.
  CFDictionaryRef snapshot = Snapshot(static_cast<CFDictionaryRef>(services));
  CFDictionaryApplyFunction(snapshot, LoopNetworkServices, &context);
  CFRelease(snapshot);
  CFRelease(serviceName);
  FreeSysConfig(err, prefs);
  return 0;
}

// ---- deactivating Ethernet services ---------------------------------------------------

void DeactivateEthernetService(DisableContextData* c, CFStringRef linkPath, CFDictionaryRef service) {
  // The device name sits one level down, in the service's interface dictionary; a service without
  // one is left alone.
  CFStringRef device = StringIn(DictIn(service, kSCEntNetInterface), kSCPropNetInterfaceDeviceName);
  if (!device || !CFEqual(device, c->bsdName)) return;
  CFMutableDictionaryRef inactive = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, service);
  SInt32 one = 1;
  CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &one);
  // Stored as the number 1 and not as a boolean, since LoopServiceLinks reads the flag back as a
  // number and compares it with 1.
  CFDictionarySetValue(inactive, kSCResvInactive, n);
  CFRelease(n);
  // Stored at the link's path: the session follows the link to the service.
  if (SCPreferencesPathSetValue(c->sessionRef, linkPath, inactive))
    std::fprintf(c->err, "- Deactive service %s with device name %s\n", Text(linkPath).c_str(), Text(device).c_str());
  else
    std::fprintf(c->err, "Failed to deactivate network service %s\n", Text(linkPath).c_str());
  CFRelease(inactive);
}

void LoopServiceLinks(const void* key, const void* value, void* context) {
  auto* c = static_cast<DisableContextData*>(context);
  CFStringRef linkPath = Format("%s/Network/Service/%s", Text(c->currentSet).c_str(), Text(static_cast<CFStringRef>(key)).c_str());
  // Asked for with the link's path, the session follows the link and returns the service, not the
  // link entry.
  CFDictionaryRef service = SCPreferencesPathGetValue(c->sessionRef, linkPath);
  if (service) {
    // A missing flag, or one that is no number, leaves 0 and so counts as active.
    SInt32 inactive = 0;
    CFTypeRef flag = CFDictionaryGetValue(service, kSCResvInactive);
    if (flag && CFGetTypeID(flag) == CFNumberGetTypeID()) CFNumberGetValue(static_cast<CFNumberRef>(flag), kCFNumberSInt32Type, &inactive);
    CFStringRef name = StringIn(service, kSCPropUserDefinedName);
    // The whole name has to be equal; a part of it does not exempt a service.
    bool excepted = c->usrName && name && CFEqual(name, c->usrName);
    if (inactive != 1 && !excepted) {
      std::fprintf(c->err, "- Active service found: %s\n", Text(linkPath).c_str());
      // The session's dictionary is replaced while the service is deactivated, so a copy is held
      // until that is done.
      CFDictionaryRef kept = Snapshot(service);
      DeactivateEthernetService(c, linkPath, kept);
      CFRelease(kept);
    }
  }
  CFRelease(linkPath);
}

// Touches the services linked from the current set and no others. -1 means that there is no
// current set.
long DisableEthernetService(std::FILE* err, const char* bsd, const char* exceptName) {
  SCPreferencesRef prefs;
  if (int status = InitSysConfig(err, &prefs)) return status;
  std::fprintf(err, "- DisableEthernetService\n");
  CFStringRef set = CurrentSet(prefs);
  if (!set) {
    CFRelease(prefs);
    return -1;
  }
  CFStringRef bsdName = SystemString(bsd);
  CFStringRef usrName = exceptName ? SystemString(exceptName) : nullptr;
  // The callbacks need the path while they change the session that owns the original string.
  CFStringRef setCopy = CFStringCreateCopy(kCFAllocatorDefault, set);
  DisableContextData context{err, prefs, bsdName, usrName, setCopy};
  CFStringRef linksPath = Format("%s/Network/Service", Text(set).c_str());
  CFDictionaryRef links = Snapshot(SCPreferencesPathGetValue(prefs, linksPath));
  // A set without service links has nothing to deactivate and still ends with 0.
  if (links && bsdName) {
    CFDictionaryApplyFunction(links, LoopServiceLinks, &context);
  }
  if (links) CFRelease(links);
  CFRelease(linksPath);
  CFRelease(setCopy);
  if (usrName) CFRelease(usrName);
  if (bsdName) CFRelease(bsdName);
  FreeSysConfig(err, prefs);
  return 0;
}

}  // namespace zelvanourtool
