/*
 * Implements the reference counting, type names and generic calls that every CF object shares. The
 * C functions reject a null argument through cf::Fail, turn the reference into an Object and pass
 * the work to its methods, several of them virtual. An object starts with one reference and
 * deletes itself when the last is released. Type names sit in one registry behind a mutex, so
 * types can be registered from several threads.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/cf/CFInternal.h"

namespace cf {

namespace {
struct TypeRegistry {
  std::mutex mutex;
  std::vector<std::pair<CFTypeID, std::string>> names{
      {kTypeString, "CFString"}, {kTypeDictionary, "CFDictionary"}, {kTypeArray, "CFArray"},
      {kTypeData, "CFData"},     {kTypeBoolean, "CFBoolean"},       {kTypeNumber, "CFNumber"},
      {kTypeURL, "CFURL"},       {kTypeBundle, "CFBundle"},         {kTypeDate, "CFDate"}};
  // New ids start above the largest built-in one, 42, so the two groups can't collide.
  CFTypeID next = 100;
};
TypeRegistry& Registry() {
  static TypeRegistry registry;  // type names only; the same for every machine
  return registry;
}
}  // namespace

std::string Object::Describe() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "<%s %p>", TypeName(type_), static_cast<const void*>(this));
  return buf;
}

void Object::Retain() const {
  // Relaxed order is enough here, since the caller already holds a reference that keeps the object
  // alive.
  if (!immortal_) refs_.fetch_add(1, std::memory_order_relaxed);
}

void Object::Release() const {
  if (immortal_) return;
  // fetch_sub gives the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes other threads' earlier writes visible to the thread that runs the
  // destructor.
  long before = refs_.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 0) Fail("CFRelease", "object released too often");
  if (before == 1) delete this;
}

CFIndex Object::RetainCount() const { return immortal_ ? 0x7FFFFFFF : refs_.load(); }

CFTypeID RegisterType(const char* name) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  CFTypeID id = r.next++;
  r.names.emplace_back(id, name);
  return id;
}

const char* TypeName(CFTypeID type) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  for (auto& [id, name] : r.names)
    if (id == type) return name.c_str();
  return "CFType";
}

void Fail(const char* function, const char* what) {
  std::fprintf(stderr, "Core Foundation: %s: %s\n", function, what);
  std::abort();
}

}  // namespace cf

const CFArrayCallBacks kCFTypeArrayCallBacks{0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};

CFTypeRef CFRetain(CFTypeRef p) {
  if (!p) cf::Fail("CFRetain", "null argument");
  cf::ObjectOf(p)->Retain();
  return p;
}

void CFRelease(CFTypeRef p) {
  if (!p) cf::Fail("CFRelease", "null argument");
  cf::ObjectOf(p)->Release();
}

CFIndex CFGetRetainCount(CFTypeRef p) {
  if (!p) cf::Fail("CFGetRetainCount", "null argument");
  return cf::ObjectOf(p)->RetainCount();
}

CFTypeID CFGetTypeID(CFTypeRef p) {
  if (!p) cf::Fail("CFGetTypeID", "null argument");
  return cf::ObjectOf(p)->Type();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (!a || !b) cf::Fail("CFEqual", "null argument");
  if (a == b) return true;
  const cf::Object* x = cf::ObjectOf(a);
  const cf::Object* y = cf::ObjectOf(b);
  // This test must come before Equal, because overrides such as the string one downcast their
  // argument without a check.
  if (x->Type() != y->Type()) return false;
  return x->Equal(*y);
}

CFHashCode CFHash(CFTypeRef p) {
  if (!p) cf::Fail("CFHash", "null argument");
  return cf::ObjectOf(p)->Hash();
}

CFStringRef CFCopyDescription(CFTypeRef p) {
  if (!p) cf::Fail("CFCopyDescription", "null argument");
  std::u16string s;
  cf::FromUtf8(cf::ObjectOf(p)->Describe(), s);
  return cf::NewString(std::move(s));
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type) {
  std::u16string s;
  cf::FromUtf8(cf::TypeName(type), s);
  return cf::NewString(std::move(s));
}
