/*
 * Implements ordered arrays and insertion-ordered dictionaries of reference-counted objects behind
 * a C interface. Public calls cast the opaque reference to the internal struct, check their
 * arguments with Fail and then work on the struct's vectors. A container owns one reference to
 * each thing it holds, so what goes in is retained and what leaves is released. A dictionary has
 * two parts that must change together: the entry vector, which gives the order, and the hash
 * index, which points into it by position.
 */
#include <algorithm>

#include "platform/cf/CFInternal.h"

using cf::Fail;

namespace {

const __CFArray* Arr(CFArrayRef a, const char* fn) { return cf::Cast<__CFArray>(a, fn); }
__CFArray* MutArr(CFMutableArrayRef a, const char* fn) { return cf::CastMutable<__CFArray>(a, fn); }
const __CFDictionary* Dict(CFDictionaryRef d, const char* fn) { return cf::Cast<__CFDictionary>(d, fn); }
__CFDictionary* MutDict(CFMutableDictionaryRef d, const char* fn) { return cf::CastMutable<__CFDictionary>(d, fn); }

// Accepts an empty range at the very end: with 3 values, {3, 0} passes, while {2, 2} fails because
// 4 > 3. Callers build iterators from the range, so this check has to come first.
void CheckArrayRange(const __CFArray* a, CFRange r, const char* fn) {
  if (r.location < 0 || r.length < 0 || static_cast<std::size_t>(r.location + r.length) > a->values.size())
    Fail(fn, "range outside the array");
}

// Takes the reference the container will own and returns the same pointer. Null is refused, which
// lets the rest of the array code retain, release and compare members without testing them.
CFTypeRef Retained(CFTypeRef v, const char* fn) {
  if (!v) Fail(fn, "null value");
  CFRetain(v);
  return v;
}

}  // namespace

// ---- CFArray ------------------------------------------------------------------

__CFArray::~__CFArray() {
  for (CFTypeRef v : values) CFRelease(v);
}

// Order counts, and members are compared with CFEqual, not by address. The cast is unchecked, so
// other must already be known to be an array.
bool __CFArray::Equal(const Object& other) const {
  const auto& o = static_cast<const __CFArray&>(other);
  if (values.size() != o.values.size()) return false;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!CFEqual(values[i], o.values[i])) return false;
  return true;
}

std::string __CFArray::Describe() const {
  std::string s = "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ", ";
    s += cf::ObjectOf(values[i])->Describe();
  }
  return s + ")";
}

CFTypeID CFArrayGetTypeID() { return cf::kTypeArray; }

// The allocator and the callbacks are ignored: members are retained, released and compared as CF
// objects. A count of zero gives an empty array without reading values.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks*) {
  auto* a = new __CFArray(false);
  for (CFIndex i = 0; i < numValues; ++i) a->values.push_back(Retained(values[i], "CFArrayCreate"));
  return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef array) {
  const __CFArray* src = Arr(array, "CFArrayCreateCopy");
  // An immutable source cannot change, so its copy is the same object with one more reference.
  // Either way the caller gains one reference to release, but must not expect a distinct pointer.
  if (!src->IsMutable()) {
    CFRetain(array);
    return array;
  }
  auto* a = new __CFArray(false);
  for (CFTypeRef v : src->values) a->values.push_back(Retained(v, "CFArrayCreateCopy"));
  return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) { return new __CFArray(true); }

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef array) {
  const __CFArray* src = Arr(array, "CFArrayCreateMutableCopy");
  auto* a = new __CFArray(true);
  for (CFTypeRef v : src->values) a->values.push_back(Retained(v, "CFArrayCreateMutableCopy"));
  return a;
}

CFIndex CFArrayGetCount(CFArrayRef array) { return static_cast<CFIndex>(Arr(array, "CFArrayGetCount")->values.size()); }

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
  const __CFArray* a = Arr(array, "CFArrayGetValueAtIndex");
  if (idx < 0 || static_cast<std::size_t>(idx) >= a->values.size()) Fail("CFArrayGetValueAtIndex", "index outside the array");
  // Borrowed: no reference is added, so a caller that keeps the value longer than the array does
  // must retain it.
  return a->values[static_cast<std::size_t>(idx)];
}

void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values) {
  const __CFArray* a = Arr(array, "CFArrayGetValues");
  CheckArrayRange(a, range, "CFArrayGetValues");
  std::copy_n(a->values.begin() + range.location, range.length, values);
}

// Returns an index counted from the start of the array, not of the range: in (1, 2, 1) the range
// {1, 2} finds 1 at index 2. A null value matches nothing.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value) {
  const __CFArray* a = Arr(array, "CFArrayGetFirstIndexOfValue");
  CheckArrayRange(a, range, "CFArrayGetFirstIndexOfValue");
  for (CFIndex i = range.location; i < range.location + range.length; ++i)
    if (value && CFEqual(a->values[static_cast<std::size_t>(i)], value)) return i;
  return kCFNotFound;
}

CFIndex CFArrayGetCountOfValue(CFArrayRef array, CFRange range, const void* value) {
  const __CFArray* a = Arr(array, "CFArrayGetCountOfValue");
  CheckArrayRange(a, range, "CFArrayGetCountOfValue");
  CFIndex n = 0;
  for (CFIndex i = range.location; i < range.location + range.length; ++i)
    if (value && CFEqual(a->values[static_cast<std::size_t>(i)], value)) ++n;
  return n;
}

Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value) {
  return CFArrayGetFirstIndexOfValue(array, range, value) != kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef array, CFRange range, CFArrayApplierFunction applier, void* context) {
  const __CFArray* a = Arr(array, "CFArrayApplyFunction");
  CheckArrayRange(a, range, "CFArrayApplyFunction");
  // Works on a retained copy of the range, since the applier may change the array. Values it
  // removes are still alive when their turn comes, and values it adds are not visited.
  std::vector<CFTypeRef> snapshot(a->values.begin() + range.location, a->values.begin() + range.location + range.length);
  for (CFTypeRef v : snapshot) CFRetain(v);
  for (CFTypeRef v : snapshot) applier(v, context);
  for (CFTypeRef v : snapshot) CFRelease(v);
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  MutArr(array, "CFArrayAppendValue")->values.push_back(Retained(value, "CFArrayAppendValue"));
}

void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange range) {
  const __CFArray* o = Arr(other, "CFArrayAppendArray");
  CheckArrayRange(o, range, "CFArrayAppendArray");
  // Copied before the array is changed, because other may be the same array: push_back can
  // reallocate the vector and would leave iterators into it dangling. Appending (1, 2) to itself
  // gives (1, 2, 1, 2).
  std::vector<CFTypeRef> add(o->values.begin() + range.location, o->values.begin() + range.location + range.length);
  __CFArray* a = MutArr(array, "CFArrayAppendArray");
  for (CFTypeRef v : add) a->values.push_back(Retained(v, "CFArrayAppendArray"));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
  __CFArray* a = MutArr(array, "CFArrayInsertValueAtIndex");
  if (idx < 0 || static_cast<std::size_t>(idx) > a->values.size()) Fail("CFArrayInsertValueAtIndex", "index outside the array");
  a->values.insert(a->values.begin() + idx, Retained(value, "CFArrayInsertValueAtIndex"));
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
  __CFArray* a = MutArr(array, "CFArraySetValueAtIndex");
  if (idx < 0 || static_cast<std::size_t>(idx) > a->values.size()) Fail("CFArraySetValueAtIndex", "index outside the array");
  // The new value is retained before the old one is released; if both are the same object, the
  // other order could free it in between.
  CFTypeRef v = Retained(value, "CFArraySetValueAtIndex");
  // Setting one past the last index grows the array by one.
  if (static_cast<std::size_t>(idx) == a->values.size()) {
    a->values.push_back(v);
  } else {
    CFTypeRef old = a->values[static_cast<std::size_t>(idx)];
    a->values[static_cast<std::size_t>(idx)] = v;
    CFRelease(old);
  }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx) {
  __CFArray* a = MutArr(array, "CFArrayRemoveValueAtIndex");
  if (idx < 0 || static_cast<std::size_t>(idx) >= a->values.size()) Fail("CFArrayRemoveValueAtIndex", "index outside the array");
  CFTypeRef old = a->values[static_cast<std::size_t>(idx)];
  a->values.erase(a->values.begin() + idx);
  CFRelease(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
  __CFArray* a = MutArr(array, "CFArrayRemoveAllValues");
  // Swapping empties the array first, so code run by a value's destruction finds it empty instead
  // of full of released pointers.
  std::vector<CFTypeRef> old;
  old.swap(a->values);
  for (CFTypeRef v : old) CFRelease(v);
}

void CFArraySortValues(CFMutableArrayRef array, CFRange range, CFComparatorFunction comparator, void* context) {
  __CFArray* a = MutArr(array, "CFArraySortValues");
  CheckArrayRange(a, range, "CFArraySortValues");
  // Only pointers move, so no reference counts change, and values the comparator calls equal keep
  // their order. The comparator must leave the array alone, since the sort holds iterators into
  // it.
  std::stable_sort(a->values.begin() + range.location, a->values.begin() + range.location + range.length,
                   [&](CFTypeRef x, CFTypeRef y) { return comparator(x, y, context) == kCFCompareLessThan; });
}

// ---- CFDictionary -------------------------------------------------------------

__CFDictionary::~__CFDictionary() { Clear(); }

// Narrows by hash, then confirms with CFEqual, as different keys may share a hash. Hash and
// equality of a key must therefore agree, or a stored key is missed.
long __CFDictionary::Find(CFTypeRef key) const {
  auto [lo, hi] = index.equal_range(CFHash(key));
  for (auto it = lo; it != hi; ++it)
    if (CFEqual(entries[it->second].first, key)) return static_cast<long>(it->second);
  return -1;
}

// Replacing keeps the entry's position and its original key object; only the value changes hands.
// A new key goes to the end, and its index item holds the position just filled: the third entry
// gets 2.
void __CFDictionary::Set(CFTypeRef key, CFTypeRef value) {
  long pos = Find(key);
  CFRetain(value);
  if (pos >= 0) {
    CFTypeRef old = entries[static_cast<std::size_t>(pos)].second;
    entries[static_cast<std::size_t>(pos)].second = value;
    CFRelease(old);
    return;
  }
  CFRetain(key);
  entries.emplace_back(key, value);
  index.emplace(CFHash(key), entries.size() - 1);
}

void __CFDictionary::Remove(CFTypeRef key) {
  long pos = Find(key);
  if (pos < 0) return;
  // The key passed in may be the very object the entry holds, so both releases wait until the
  // vector and the index are finished.
  auto old = entries[static_cast<std::size_t>(pos)];
  entries.erase(entries.begin() + pos);
  // Erasing shifts each later entry down by one, which makes their indexed positions stale: after
  // removing entry 1 of 0, 1, 2, the last one sits at 1. The full rebuild makes a removal linear
  // in the number of entries.
  Reindex();
  CFRelease(old.first);
  CFRelease(old.second);
}

void __CFDictionary::Clear() {
  std::vector<std::pair<CFTypeRef, CFTypeRef>> old;
  old.swap(entries);
  index.clear();
  for (auto& [k, v] : old) {
    CFRelease(k);
    CFRelease(v);
  }
}

void __CFDictionary::Reindex() {
  index.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(CFHash(entries[i].first), i);
}

// Order does not count, unlike for arrays: each key is looked up in the other dictionary. With
// equal sizes and no key twice on either side, checking one way is enough.
bool __CFDictionary::Equal(const Object& other) const {
  const auto& o = static_cast<const __CFDictionary&>(other);
  if (entries.size() != o.entries.size()) return false;
  for (auto& [k, v] : entries) {
    long pos = o.Find(k);
    if (pos < 0 || !CFEqual(v, o.entries[static_cast<std::size_t>(pos)].second)) return false;
  }
  return true;
}

std::string __CFDictionary::Describe() const {
  std::string s = "{";
  for (auto& [k, v] : entries) s += cf::ObjectOf(k)->Describe() + " = " + cf::ObjectOf(v)->Describe() + "; ";
  return s + "}";
}

CFTypeID CFDictionaryGetTypeID() { return cf::kTypeDictionary; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
  auto* d = new __CFDictionary(false);
  for (CFIndex i = 0; i < numValues; ++i) {
    if (!keys[i] || !values[i]) Fail("CFDictionaryCreate", "null key or value");
    // A repeated key overwrites: keys 5, 6, 5 with values 1, 2, 3 give 5 = 3, then 6 = 2.
    d->Set(keys[i], values[i]);
  }
  return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef dict) {
  const __CFDictionary* src = Dict(dict, "CFDictionaryCreateCopy");
  if (!src->IsMutable()) {
    CFRetain(dict);
    return dict;
  }
  auto* d = new __CFDictionary(false);
  for (auto& [k, v] : src->entries) d->Set(k, v);
  return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return new __CFDictionary(true);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dict) {
  const __CFDictionary* src = Dict(dict, "CFDictionaryCreateMutableCopy");
  auto* d = new __CFDictionary(true);
  for (auto& [k, v] : src->entries) d->Set(k, v);
  return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
  return static_cast<CFIndex>(Dict(dict, "CFDictionaryGetCount")->entries.size());
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  const __CFDictionary* d = Dict(dict, "CFDictionaryGetValue");
  // Null stands for absent, which is unambiguous because the public functions that store entries
  // refuse null values. CFDictionaryGetValueIfPresent and CFDictionaryContainsKey depend on that.
  if (!key) return nullptr;
  long pos = d->Find(key);
  return pos < 0 ? nullptr : d->entries[static_cast<std::size_t>(pos)].second;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
  const void* v = CFDictionaryGetValue(dict, key);
  if (!v) return false;
  if (value) *value = v;
  return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) { return CFDictionaryGetValue(dict, key) != nullptr; }

Boolean CFDictionaryContainsValue(CFDictionaryRef dict, const void* value) {
  const __CFDictionary* d = Dict(dict, "CFDictionaryContainsValue");
  for (auto& [k, v] : d->entries)
    if (value && CFEqual(v, value)) return true;
  return false;
}

// Either buffer may be null and is then skipped; a given one needs room for CFDictionaryGetCount
// pointers. The same i in both belongs to one entry, and nothing is retained.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
  const __CFDictionary* d = Dict(dict, "CFDictionaryGetKeysAndValues");
  for (std::size_t i = 0; i < d->entries.size(); ++i) {
    if (keys) keys[i] = d->entries[i].first;
    if (values) values[i] = d->entries[i].second;
  }
}

void CFDictionaryApplyFunction(CFDictionaryRef dict, CFDictionaryApplierFunction applier, void* context) {
  const __CFDictionary* d = Dict(dict, "CFDictionaryApplyFunction");
  std::vector<std::pair<CFTypeRef, CFTypeRef>> snapshot = d->entries;
  for (auto& [k, v] : snapshot) {
    CFRetain(k);
    CFRetain(v);
  }
  for (auto& [k, v] : snapshot) applier(k, v, context);
  for (auto& [k, v] : snapshot) {
    CFRelease(k);
    CFRelease(v);
  }
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  __CFDictionary* d = MutDict(dict, "CFDictionaryAddValue");
  if (!key || !value) Fail("CFDictionaryAddValue", "null key or value");
  // Add, Set and Replace differ only in when they write: Add if the key is absent, Set in either
  // case, Replace if it is present. With 5 = 1 stored, adding 5 = 2 leaves 1.
  if (d->Find(key) < 0) d->Set(key, value);
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  __CFDictionary* d = MutDict(dict, "CFDictionarySetValue");
  if (!key || !value) Fail("CFDictionarySetValue", "null key or value");
  d->Set(key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  __CFDictionary* d = MutDict(dict, "CFDictionaryReplaceValue");
  if (!key || !value) Fail("CFDictionaryReplaceValue", "null key or value");
  if (d->Find(key) >= 0) d->Set(key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
  __CFDictionary* d = MutDict(dict, "CFDictionaryRemoveValue");
  if (key) d->Remove(key);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) { MutDict(dict, "CFDictionaryRemoveAllValues")->Clear(); }
