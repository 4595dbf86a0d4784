/*
 * Keeps a registry of services for each machine and lets programs search it. PublishService adds
 * entries and TerminateService removes them with their descendants, both for a named machine,
 * while the IOKit calls work on the current one. A search stores the ids it found under an
 * iterator id, and IOIteratorNext hands them out one by one. Functions that touch the registry
 * take its mutex themselves, so none may call another while holding it.
 */
#include "platform/macsys/IOKitLib.h"

#include <mutex>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "platform/world/World.h"

namespace macsys {
namespace {

struct Service {
  std::string className;
  UInt32 parent = 0;
  std::map<std::string, std::string> properties;
};

// Services and iterators are both plain numbers to callers but are counted from different starting
// values. Neither counter starts at 0, which stands for no object or no parent.
struct Registry {
  std::mutex mutex;
  std::map<UInt32, Service> services;
  UInt32 nextId = 0x1000;
  std::map<UInt32, std::vector<UInt32>> iterators;
  UInt32 nextIterator = 0x100;
};

Registry& RegistryOf(emu::Machine& m) { return m.Local<Registry>("macsys.ioregistry"); }
Registry& Current() { return RegistryOf(emu::ThisMachine()); }

// Gives an empty string for null, for a value that is not a string and for text that does not fit
// the buffer.
std::string Utf8(CFTypeRef v) {
  char buf[512];
  return v && CFGetTypeID(v) == CFStringGetTypeID() &&
                 CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8)
             ? buf
             : "";
}

}  // namespace

UInt32 PublishService(emu::Machine& machine, const std::string& className, UInt32 parent,
                      const std::map<std::string, std::string>& properties) {
  Registry& r = RegistryOf(machine);
  std::lock_guard lock(r.mutex);
  UInt32 id = r.nextId++;
  r.services[id] = Service{className, parent, properties};
  return id;
}

void TerminateService(emu::Machine& machine, UInt32 service) {
  Registry& r = RegistryOf(machine);
  std::lock_guard lock(r.mutex);
  std::vector<UInt32> gone{service};
  // The list grows while it is walked, which reaches children of children: if 0x1001 is below
  // 0x1000 and 0x1002 below 0x1001, ending 0x1000 removes the three. Indexing is needed because
  // push_back can invalidate iterators into the vector.
  for (std::size_t i = 0; i < gone.size(); ++i)
    for (const auto& [id, s] : r.services)
      if (s.parent == gone[i]) gone.push_back(id);
  for (UInt32 id : gone) r.services.erase(id);
}

}  // namespace macsys

using macsys::Current;

CFMutableDictionaryRef IOServiceMatching(const char* className) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef c = CFStringCreateWithCString(nullptr, className ? className : "", kCFStringEncodingUTF8);
  CFDictionarySetValue(d, CFSTR("IOProviderClass"), c);
  // The dictionary retains the string through its value callbacks, so the local reference is given
  // up here.
  CFRelease(c);
  return d;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* iterator) {
  if (!matching || !iterator) return kIOReturnError;
  CFIndex n = CFDictionaryGetCount(matching);
  std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
  CFDictionaryGetKeysAndValues(matching, keys.data(), values.data());
  std::map<std::string, std::string> wanted;
  for (CFIndex i = 0; i < n; ++i) wanted[macsys::Utf8(keys[static_cast<std::size_t>(i)])] = macsys::Utf8(values[static_cast<std::size_t>(i)]);
  // The keys and values were borrowed from the dictionary, so it can be released only after their
  // text has been copied into wanted.
  CFRelease(matching);
  auto& r = Current();
  std::lock_guard lock(r.mutex);
  std::vector<UInt32> found;
  for (const auto& [id, s] : r.services) {
    bool ok = true;
    // All conditions must hold. A property the service lacks fails the match, and an empty
    // dictionary matches every service.
    for (const auto& [k, v] : wanted) {
      if (k == "IOProviderClass") ok = ok && s.className == v;
      else ok = ok && s.properties.count(k) && s.properties.at(k) == v;
    }
    if (ok) found.push_back(id);
  }
  UInt32 it = r.nextIterator++;
  // This is a snapshot: services published later do not appear in it. Finding nothing still
  // succeeds, with an iterator whose first result is IO_OBJECT_NULL.
  r.iterators[it] = found;
  *iterator = it;
  return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
  auto& r = Current();
  std::lock_guard lock(r.mutex);
  auto it = r.iterators.find(iterator);
  if (it == r.iterators.end() || it->second.empty()) return IO_OBJECT_NULL;
  io_object_t next = it->second.front();
  it->second.erase(it->second.begin());
  return next;
}

Boolean IOObjectConformsTo(io_object_t object, const char* className) {
  auto& r = Current();
  std::lock_guard lock(r.mutex);
  auto it = r.services.find(object);
  // Compares the exact class name; no superclasses are considered.
  return it != r.services.end() && className && it->second.className == className;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char*, io_registry_entry_t* parent) {
  auto& r = Current();
  std::lock_guard lock(r.mutex);
  auto it = r.services.find(entry);
  if (it == r.services.end() || !it->second.parent || !parent) return kIOReturnNoDevice;
  *parent = it->second.parent;
  return KERN_SUCCESS;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, UInt32) {
  auto& r = Current();
  std::lock_guard lock(r.mutex);
  auto it = r.services.find(entry);
  if (it == r.services.end()) return nullptr;
  auto p = it->second.properties.find(macsys::Utf8(key));
  if (p == it->second.properties.end()) return nullptr;
  return CFStringCreateWithCString(nullptr, p->second.c_str(), kCFStringEncodingUTF8);
}

kern_return_t IOObjectRelease(io_object_t object) {
  auto& r = Current();
  std::lock_guard lock(r.mutex);
  // Only the iterator table is touched. Services are not counted by reference and stay until
  // TerminateService.
  r.iterators.erase(object);
  return KERN_SUCCESS;
}
