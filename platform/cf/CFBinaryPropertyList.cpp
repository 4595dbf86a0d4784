// Binary property lists ("bplist00"), the format Mac OS X keeps preference
// files in:
//   "bplist00"  objects  offset table  trailer (32 bytes)
// Every object starts with a marker byte: the high four bits give the type,
// the low four a size or count (15: the count follows as an integer object).
//   0x08 false, 0x09 true
//   0x1n integer of 2^n bytes (1, 2, 4 bytes unsigned; 8 and 16 signed)
//   0x22 / 0x23 real of 4 / 8 bytes, 0x33 date (8-byte real, seconds since 2001)
//   0x4n data, 0x5n ASCII string, 0x6n UTF-16 string (n units)
//   0xAn array of n object references, 0xDn dictionary (n key, then n value references)
// The offset table holds each object's offset (offset-size bytes); the
// trailer holds, from its byte 6: offset size, reference size, then as 64-bit
// numbers the object count, the top object and the offset table's offset.
// Every number is big-endian.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/cf/CFInternal.h"
#include "platform/cf/CFPropertyList.h"

namespace cf {

namespace {

constexpr char kMagic[] = "bplist00";
// Leaves out the terminating zero that the kMagic array also holds.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// False, true and date are whole marker bytes; the others are the high bits, to which a size or
// count is added.
enum Marker : UInt8 {
  kFalse = 0x08,
  kTrue = 0x09,
  kInt = 0x10,
  kReal = 0x20,
  kDate = 0x33,
  kData = 0x40,
  kAscii = 0x50,
  kUnicode = 0x60,
  kArray = 0xA0,
  kDict = 0xD0,
};

// Takes up to 8 bytes, and the caller has checked that they exist: 01 02 gives 0x0102.
std::uint64_t ReadBE(const UInt8* p, unsigned size) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i) v = v << 8 | p[i];
  return v;
}

// Writes the low size bytes of v, the highest first: 0x1234 in two bytes gives 12 34.
void PutBE(std::vector<UInt8>& out, std::uint64_t v, unsigned size) {
  for (unsigned i = size; i-- > 0;) out.push_back(static_cast<UInt8>(v >> (8 * i)));
}

double DoubleOf(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

std::uint64_t BitsOf(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The bytes needed for numbers up to value: 1, 2, 4 or 8.
unsigned SizeFor(std::uint64_t value) {
  // 255 still fits one byte, 256 needs two.
  if (value < 1ull << 8) return 1;
  if (value < 1ull << 16) return 2;
  if (value < 1ull << 32) return 4;
  return 8;
}

// ---- reading ------------------------------------------------------------------

class Reader {
 public:
  Reader(const UInt8* bytes, std::size_t size, CFOptionFlags mutability)
      : d_(bytes), n_(size), mutableContainers_(mutability != kCFPropertyListImmutable),
        mutableLeaves_(mutability == kCFPropertyListMutableContainersAndLeaves) {}
  // Each cached object holds a reference of its own; those handed to the caller are not touched.
  ~Reader() {
    for (CFTypeRef o : cache_)
      if (o) CFRelease(o);
  }

  // The trailer must be accepted first, since it sets the limits that Object relies on. The caller
  // owns the result, and error is written only on failure.
  CFTypeRef Read(std::string& error) {
    CFTypeRef top = Trailer() ? Object(top_, 0) : nullptr;
    if (!top) error = error_.empty() ? "malformed binary property list" : error_;
    return top;
  }

 private:
  // Keeps the first message, as the callers further out fail only in consequence.
  CFTypeRef Fail(const std::string& what) {
    if (error_.empty()) error_ = what + " in a binary property list";
    return nullptr;
  }

  bool Trailer() {
    // The least possible file is 42 bytes: header, one marker byte, a one-byte offset table and
    // the trailer.
    if (n_ < kHeaderSize + 2 + kTrailerSize || std::memcmp(d_, kMagic, kHeaderSize) != 0)
      return Fail("no header or trailer"), false;
    const UInt8* t = d_ + n_ - kTrailerSize;
    offsetSize_ = t[6];
    refSize_ = t[7];
    count_ = ReadBE(t + 8, 8);
    top_ = ReadBE(t + 16, 8);
    tableOffset_ = ReadBE(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return Fail("bad offset or reference size"), false;
    std::size_t tableRoom = n_ - kTrailerSize;
    // The count is compared by division because a huge one could overflow a product. With 50 bytes
    // before the trailer, a table at 40 and 2-byte offsets, at most 5 objects are accepted.
    if (count_ == 0 || top_ >= count_ || tableOffset_ <= kHeaderSize || tableOffset_ > tableRoom ||
        count_ > (tableRoom - tableOffset_) / offsetSize_)
      return Fail("bad object count or offset table"), false;
    // Comes after the checks, so the file's size limits what is allocated here.
    cache_.assign(count_, nullptr);
    busy_.assign(count_, false);
    // What a list may cost to build, so that objects referred to many times
    // cannot make a small file expand without bound.
    budget_ = 32 * static_cast<std::uint64_t>(n_) + 65536;
    return true;
  }

  // Every reference followed costs 1, and a leaf copied for mutability also costs its bytes. A
  // 100-byte file may spend less than 32 * 100 + 65536 = 68736.
  bool Spend(std::uint64_t cost) {
    if (cost >= budget_) return Fail("too many objects referred to"), false;
    budget_ -= cost;
    return true;
  }

  // Checks that n bytes from p lie in the object area.
  bool Room(std::uint64_t p, std::uint64_t n) { return p <= tableOffset_ && n <= tableOffset_ - p; }

  // The count of the object at p (its marker's low bits, or the integer
  // object after it); p moves to the object's contents.
  bool Count(std::uint64_t& p, std::uint64_t& count) {
    // For 5F 10 14 the low bits are 15, so the integer object 10 14 gives the count 20, and p ends
    // three bytes after the marker.
    count = d_[p] & 0x0F;
    ++p;
    if (count != 0x0F) return true;
    if (!Room(p, 1) || (d_[p] & 0xF0) != kInt || (d_[p] & 0x0F) > 3) return Fail("bad count"), false;
    unsigned size = 1u << (d_[p] & 0x0F);
    if (!Room(p + 1, size)) return Fail("truncated count"), false;
    count = ReadBE(d_ + p + 1, size);
    p += 1 + size;
    // Integers of 8 bytes are signed, so a set top bit would be a negative count.
    if (size == 8 && count >> 63) return Fail("bad count"), false;
    return true;
  }

  // ref must be below count_: Trailer checks it for the top object and Collection for the others.
  // The result is a reference the caller must release.
  CFTypeRef Object(std::uint64_t ref, int depth) {
    if (depth > kMaxPropertyListDepth) return Fail("objects nested too deeply");
    // Paid before the cache is looked at, so that repeated references to one object cost too.
    if (!Spend(1)) return nullptr;
    if (CFTypeRef cached = cache_[ref]) return CFRetain(cached);
    // A collection enters the cache only when it is complete. Meeting it earlier means that it is
    // inside itself, and reading on would not end.
    if (busy_[ref]) return Fail("an object that contains itself");
    std::uint64_t p = ReadBE(d_ + tableOffset_ + ref * offsetSize_, offsetSize_);
    // The marker can be read after this; its contents still need their own Room check.
    if (p < kHeaderSize || p >= tableOffset_) return Fail("object offset outside the objects");
    UInt8 marker = d_[p];
    UInt8 info = marker & 0x0F;
    CFTypeRef result = nullptr;
    bool shareable = true;
    switch (marker & 0xF0) {
      case 0x00:
        if (marker == kFalse) result = kCFBooleanFalse;
        else if (marker == kTrue) result = kCFBooleanTrue;
        else return Fail("unsupported object type");
        break;
      case kInt:
        result = Integer(p, info);
        break;
      case kReal:
        // The low bits are the exponent of the size: 2 for 4 bytes, 3 for 8.
        if ((info != 2 && info != 3) || !Room(p + 1, 1u << info)) return Fail("bad real");
        if (info == 2) {
          std::uint32_t bits = static_cast<std::uint32_t>(ReadBE(d_ + p + 1, 4));
          float f;
          std::memcpy(&f, &bits, sizeof f);
          result = CFNumberCreate(nullptr, kCFNumberFloat32Type, &f);
        } else {
          double v = DoubleOf(ReadBE(d_ + p + 1, 8));
          result = CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
        }
        break;
      case 0x30:
        if (marker != kDate || !Room(p + 1, 8)) return Fail("bad date");
        result = CFDateCreate(nullptr, DoubleOf(ReadBE(d_ + p + 1, 8)));
        break;
      case kData:
      case kAscii:
      case kUnicode: {
        std::uint64_t count;
        if (!Count(p, count)) return nullptr;
        bool unicode = (marker & 0xF0) == kUnicode;
        // Each unit takes two bytes, so more than half the object area cannot fit.
        if (unicode && count > tableOffset_ / 2) return Fail("truncated string");
        std::uint64_t size = unicode ? 2 * count : count;
        if (!Room(p, size)) return Fail((marker & 0xF0) == kData ? "truncated data" : "truncated string");
        const UInt8* b = d_ + p;
        // A mutable leaf is built anew for each reference, as a change through one place would
        // otherwise show in the others.
        shareable = !mutableLeaves_;
        // The cache does not help here, so many references to one long string would each copy it;
        // the budget limits that.
        if (!shareable && !Spend(size)) return nullptr;
        if ((marker & 0xF0) == kData) {
          result = new __CFData(std::vector<UInt8>(b, b + size), mutableLeaves_);
          break;
        }
        std::u16string s;
        s.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
          if (unicode) {
            s.push_back(static_cast<char16_t>(b[2 * i] << 8 | b[2 * i + 1]));
          } else {
            if (b[i] >= 0x80) return Fail("ASCII string with a byte above 127");
            s.push_back(b[i]);
          }
        }
        // Flatten refuses these strings as well, so what is read here can be written again.
        if (FindLoneSurrogate(s) != std::u16string::npos) return Fail("string with a lone surrogate");
        result = NewString(std::move(s), mutableLeaves_);
        break;
      }
      case kArray:
      case kDict:
        busy_[ref] = true;
        result = Collection(p, (marker & 0xF0) == kDict, depth);
        // Cleared on failure too. From here on, another reference to the object is sharing and not
        // a loop.
        busy_[ref] = false;
        // Whether a collection is shared depends on the containers alone, even if its leaves are
        // mutable.
        shareable = !mutableContainers_;
        break;
      default:
        return Fail("unsupported object type");
    }
    // The cache takes a second reference, besides the one returned.
    if (result && shareable) cache_[ref] = CFRetain(result);
    return result;
  }

  // p is still at the marker, so the number starts one byte later; info 4 means 16 bytes.
  CFTypeRef Integer(std::uint64_t p, unsigned info) {
    if (info > 4) return Fail("bad integer");
    unsigned size = 1u << info;
    if (!Room(p + 1, size)) return Fail("truncated integer");
    const UInt8* b = d_ + p + 1;
    std::int64_t v;
    if (size == 16) {
      // Only what 64 bits hold: the upper half must be the sign of the lower.
      std::uint64_t high = ReadBE(b, 8), low = ReadBE(b + 8, 8);
      bool negative = low >> 63;
      // An upper half of 0 with a lower half of 0x8000000000000000 would be 2^63, which a signed
      // 64-bit number cannot hold.
      if (high != (negative ? ~0ull : 0ull)) return Fail("integer out of range");
      v = static_cast<std::int64_t>(low);
    } else {
      v = static_cast<std::int64_t>(ReadBE(b, size));  // 1, 2, 4 bytes unsigned, 8 signed
    }
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
  }

  CFTypeRef Collection(std::uint64_t p, bool dict, int depth) {
    std::uint64_t count;
    if (!Count(p, count)) return nullptr;
    std::uint64_t refs = dict ? 2 * count : count;
    // The test of count comes first and keeps the product small, so refs * refSize_ cannot
    // overflow.
    if (count > tableOffset_ || !Room(p, refs * refSize_)) return Fail("truncated collection");
    // Reads reference i and refuses one beyond the object table, so Object can use it as an index.
    auto ref = [&](std::uint64_t i, std::uint64_t& out) {
      out = ReadBE(d_ + p + i * refSize_, refSize_);
      if (out < count_) return true;
      Fail("object reference out of range");
      return false;
    };
    if (!dict) {
      auto* a = new __CFArray(mutableContainers_);
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t r;
        CFTypeRef v = ref(i, r) ? Object(r, depth + 1) : nullptr;
        if (!v) {
          // Gives up the unfinished array together with the values it already took.
          CFRelease(a);
          return nullptr;
        }
        // The reference from Object passes to the array, so it is not released here.
        a->values.push_back(v);
      }
      return a;
    }
    auto* d = new __CFDictionary(mutableContainers_);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t kr, vr;
      CFTypeRef k = ref(i, kr) ? Object(kr, depth + 1) : nullptr;
      // Fail returns null, so k is empty afterwards and the value is not read.
      if (k && ObjectOf(k)->Type() != kTypeString) {
        CFRelease(k);
        k = Fail("dictionary key that is not a string");
      }
      // The values follow all the keys: with two pairs the references are k0 k1 v0 v1, and pair 1
      // has its value at 2 + 1 = 3.
      CFTypeRef v = k && ref(count + i, vr) ? Object(vr, depth + 1) : nullptr;
      if (!v) {
        // The key can be whole although its value failed.
        if (k) CFRelease(k);
        CFRelease(d);
        return nullptr;
      }
      d->Set(k, v);
      // These drop the references from Object, so the dictionary must hold its own after Set.
      CFRelease(k);
      CFRelease(v);
    }
    return d;
  }

  // The bytes are not copied and must outlive the reader.
  const UInt8* d_;
  std::size_t n_;
  bool mutableContainers_, mutableLeaves_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, top_ = 0, tableOffset_ = 0, budget_ = 0;
  std::vector<CFTypeRef> cache_;  // objects that may be shared, retained
  std::vector<bool> busy_;        // collections being read
  std::string error_;
};

// ---- writing ------------------------------------------------------------------

// Objects are numbered depth first, a collection before its contents and a
// dictionary's keys (sorted) before its values. Equal strings, numbers,
// dates and data are written once, and so is a collection met twice.
class Writer {
 public:
  // Works in two passes, because the width of a reference depends on how many objects there are. A
  // list that cannot be written fails in the first pass, before out is touched.
  bool Write(CFTypeRef list, std::vector<UInt8>& out, std::string& error) {
    std::size_t top;
    if (!Flatten(list, 0, top)) {
      error = error_;
      return false;
    }
    refSize_ = SizeFor(objects_.size());
    // Offsets count from here, so the list may be appended to bytes already in out.
    std::size_t base = out.size();
    out.insert(out.end(), kMagic, kMagic + kHeaderSize);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size() - base);
      Encode(i, out);
    }
    std::uint64_t tableOffset = out.size() - base;
    // The table lies after all the objects, so a width that holds its offset holds theirs too.
    unsigned offsetSize = SizeFor(tableOffset);
    for (std::uint64_t o : offsets) PutBE(out, o, offsetSize);
    // The unused start of the trailer: 6 bytes, the two sizes and three 8-byte numbers make 32.
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<UInt8>(offsetSize));
    out.push_back(static_cast<UInt8>(refSize_));
    PutBE(out, objects_.size(), 8);
    PutBE(out, top, 8);
    PutBE(out, tableOffset, 8);
    return true;
  }

 private:
  struct Entry {
    CFTypeRef object;
    std::vector<std::size_t> refs;  // array elements; dictionary keys, then values
  };

  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
  }

  // The key under which equal scalars share one object.
  static std::string ScalarKey(const Object* o) {
    // The type comes first, so that a string and data with the same bytes stay apart.
    std::string key(1, static_cast<char>(o->Type()));
    auto add = [&](const void* p, std::size_t n) { key.append(static_cast<const char*>(p), n); };
    switch (o->Type()) {
      case kTypeString: {
        auto& s = static_cast<const __CFString*>(o)->chars;
        add(s.data(), s.size() * sizeof(char16_t));
        break;
      }
      case kTypeNumber: {
        auto* n = static_cast<const __CFNumber*>(o);
        // Keeps the integer 1, the float 1 and the double 1 apart, since each is encoded
        // differently.
        key += n->isFloat ? (n->type == kCFNumberFloat32Type ? 'f' : 'd') : 'i';
        if (n->isFloat) add(&n->d, sizeof n->d);
        else add(&n->i, sizeof n->i);
        break;
      }
      case kTypeDate:
        add(&static_cast<const __CFDate*>(o)->at, sizeof(CFAbsoluteTime));
        break;
      case kTypeData: {
        auto& b = static_cast<const __CFData*>(o)->bytes;
        add(b.data(), b.size());
        break;
      }
      case kTypeBoolean:
        key += static_cast<const __CFBoolean*>(o)->value ? '1' : '0';
        break;
      default:
        break;
    }
    return key;
  }

  // Sets index to the number of v, adding v and all it contains where they are new. {"a": 1, "b":
  // 1} gives the dictionary 0, the keys 1 and 2 and the shared value 3, so its references are 1 2
  // 3 3.
  bool Flatten(CFTypeRef v, int depth, std::size_t& index) {
    if (depth > kMaxPropertyListDepth) return Fail("property list nested too deeply");
    const Object* o = ObjectOf(v);
    switch (o->Type()) {
      case kTypeString:
        if (FindLoneSurrogate(static_cast<const __CFString*>(o)->chars) != std::u16string::npos)
          return Fail("string with a lone surrogate");
        [[fallthrough]];
      case kTypeNumber:
      case kTypeDate:
      case kTypeData:
      case kTypeBoolean: {
        // For a known key emplace adds nothing and returns the first entry, whose number is
        // reused.
        auto [it, added] = scalars_.emplace(ScalarKey(o), objects_.size());
        if (added) objects_.push_back({v, {}});
        index = it->second;
        return true;
      }
      case kTypeArray:
      case kTypeDictionary:
        break;
      default:
        return Fail(std::string("a ") + TypeName(o->Type()) + " is no property-list type");
    }
    // Collections are matched by address, not by content: two equal arrays are written twice.
    if (auto it = collections_.find(v); it != collections_.end()) {
      // Still open means that v was reached from within itself.
      if (open_.count(v)) return Fail("a collection that contains itself");
      index = it->second;
      return true;
    }
    index = objects_.size();
    // Registered before the children are visited, so that a reference back to v is noticed.
    collections_.emplace(v, index);
    objects_.push_back({v, {}});
    open_.insert(v);
    std::vector<CFTypeRef> children;
    if (o->Type() == kTypeArray) {
      children = static_cast<const __CFArray*>(o)->values;
    } else {
      // A copy, so that sorting leaves the dictionary itself as it was.
      auto entries = static_cast<const __CFDictionary*>(o)->entries;
      for (auto& [k, val] : entries)
        if (ObjectOf(k)->Type() != kTypeString) return Fail("dictionary key that is not a string");
      // Sorts by UTF-16 units, which makes the output independent of the order the entries are
      // stored in.
      std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) {
        return static_cast<const __CFString*>(x.first)->chars < static_cast<const __CFString*>(y.first)->chars;
      });
      for (auto& e : entries) children.push_back(e.first);
      for (auto& e : entries) children.push_back(e.second);
    }
    std::vector<std::size_t> refs;
    refs.reserve(children.size());
    for (CFTypeRef c : children) {
      std::size_t ci;
      if (!Flatten(c, depth + 1, ci)) return false;
      refs.push_back(ci);
    }
    // Found again by its number, as adding the children may have moved the vector's elements.
    objects_[index].refs = std::move(refs);
    // From now on, meeting v again is sharing and allowed.
    open_.erase(v);
    return true;
  }

  static void PutInt(std::vector<UInt8>& out, std::int64_t v) {
    // A negative number needs all 8 bytes because shorter ones are read as unsigned: -1 in one
    // byte would come back as 255. 200 is written as 10 C8.
    unsigned size = v < 0 ? 8 : SizeFor(static_cast<std::uint64_t>(v));
    out.push_back(static_cast<UInt8>(kInt | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
    PutBE(out, static_cast<std::uint64_t>(v), size);
  }

  static void PutMarker(std::vector<UInt8>& out, UInt8 type, std::size_t count) {
    // 14 still fits the marker. 15 announces a separate count, so 15 itself is written that way
    // too, as 0F 10 0F after the type bits are added to the first byte.
    if (count < 15) {
      out.push_back(static_cast<UInt8>(type | count));
    } else {
      out.push_back(static_cast<UInt8>(type | 0x0F));
      PutInt(out, static_cast<std::int64_t>(count));
    }
  }

  // Must be called in the order of the numbers, since Write notes each object's offset just
  // before. References use refSize_, which has to be set by then.
  void Encode(std::size_t i, std::vector<UInt8>& out) const {
    const Object* o = ObjectOf(objects_[i].object);
    switch (o->Type()) {
      case kTypeBoolean:
        out.push_back(static_cast<const __CFBoolean*>(o)->value ? kTrue : kFalse);
        break;
      case kTypeNumber: {
        auto* n = static_cast<const __CFNumber*>(o);
        if (!n->isFloat) {
          PutInt(out, n->i);
        } else if (n->type == kCFNumberFloat32Type) {
          // The value is held as a double, so it is narrowed to the four bytes of its declared
          // type.
          float f = static_cast<float>(n->d);
          std::uint32_t bits;
          std::memcpy(&bits, &f, sizeof bits);
          out.push_back(kReal | 2);
          PutBE(out, bits, 4);
        } else {
          out.push_back(kReal | 3);
          PutBE(out, BitsOf(n->d), 8);
        }
        break;
      }
      case kTypeDate:
        out.push_back(kDate);
        PutBE(out, BitsOf(static_cast<const __CFDate*>(o)->at), 8);
        break;
      case kTypeData: {
        auto& b = static_cast<const __CFData*>(o)->bytes;
        PutMarker(out, kData, b.size());
        out.insert(out.end(), b.begin(), b.end());
        break;
      }
      case kTypeString: {
        auto& s = static_cast<const __CFString*>(o)->chars;
        // A single character above 127 makes the whole string two bytes a unit. An empty string
        // counts as ASCII.
        bool ascii = std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
        PutMarker(out, ascii ? kAscii : kUnicode, s.size());
        for (char16_t c : s) PutBE(out, c, ascii ? 1 : 2);
        break;
      }
      case kTypeArray:
      case kTypeDictionary: {
        bool dict = o->Type() == kTypeDictionary;
        const auto& refs = objects_[i].refs;
        // A dictionary's count is its number of pairs, half of its references.
        PutMarker(out, dict ? kDict : kArray, dict ? refs.size() / 2 : refs.size());
        for (std::size_t r : refs) PutBE(out, r, refSize_);
        break;
      }
      default:
        break;
    }
  }

  // An object's position is its number in the file.
  std::vector<Entry> objects_;
  std::map<std::string, std::size_t> scalars_;
  std::map<CFTypeRef, std::size_t> collections_;
  std::set<CFTypeRef> open_;  // collections being flattened
  unsigned refSize_ = 1;
  std::string error_;
};

}  // namespace

// Index of the first surrogate without its partner. D83D DE00 is a pair and is skipped as one;
// D83D followed by 'a' gives the index of D83D.
std::size_t FindLoneSurrogate(const std::u16string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return i;
  }
  return std::u16string::npos;
}

// Looks at the name without the version, so another version is taken for a binary list here and
// then refused by the reader.
bool IsBinaryPropertyList(const UInt8* bytes, std::size_t size) {
  return size >= 6 && std::memcmp(bytes, "bplist", 6) == 0;
}

CFTypeRef ReadBinaryPropertyList(const UInt8* bytes, std::size_t size, CFOptionFlags mutability, std::string& error) {
  // The reader is destroyed at the end of this statement and releases its cache; the result keeps
  // its own reference.
  return Reader(bytes, size, mutability).Read(error);
}

bool WriteBinaryPropertyList(CFTypeRef list, std::vector<UInt8>& out, std::string& error) {
  // A new writer for each list, because its object numbers must start at 0.
  return Writer().Write(list, out, error);
}

}  // namespace cf
