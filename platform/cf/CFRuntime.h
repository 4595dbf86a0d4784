#pragma once
// The object model behind every CF type. Other platform modules derive their
// own CF types (SCPreferences, ...) from cf::Object.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/cf/CFBase.h"

namespace cf {

enum BuiltinType : CFTypeID {
  kTypeString = 7,
  kTypeDictionary = 18,
  kTypeArray = 19,
  kTypeData = 20,
  kTypeBoolean = 21,
  kTypeNumber = 22,
  kTypeURL = 29,
  kTypeBundle = 31,
  kTypeDate = 42,
};

class Object {
 public:
  Object(CFTypeID type, bool isMutable) : type_(type), mutable_(isMutable) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual bool Equal(const Object& other) const { return this == &other; }
  virtual CFHashCode Hash() const { return static_cast<CFHashCode>(reinterpret_cast<std::uintptr_t>(this) >> 4); }
  // The text that CFCopyDescription and the "%@" format give.
  virtual std::string Describe() const;

  CFTypeID Type() const { return type_; }
  bool IsMutable() const { return mutable_; }
  // Immortal objects (constant strings, the booleans) ignore retain/release.
  void MakeImmortal() { immortal_ = true; }

  void Retain() const;
  void Release() const;
  CFIndex RetainCount() const;

 private:
  CFTypeID type_;
  bool mutable_;
  bool immortal_ = false;
  mutable std::atomic<long> refs_{1};
};

// A new CF type id for a type of another platform module.
CFTypeID RegisterType(const char* name);
const char* TypeName(CFTypeID type);

// Ends the program with a message: a CF call with an argument that real Core
// Foundation would crash on (wrong type, null, immutable object changed).
[[noreturn]] void Fail(const char* function, const char* what);

inline const Object* ObjectOf(CFTypeRef p) { return static_cast<const Object*>(p); }

// The object as T when it is of T's type; ends the program otherwise.
template <class T>
const T* Cast(CFTypeRef p, const char* function) {
  if (!p) Fail(function, "null argument");
  const Object* o = ObjectOf(p);
  if (o->Type() != T::kTypeID) Fail(function, "argument of the wrong type");
  return static_cast<const T*>(o);
}
// As Cast, and the object must be mutable.
template <class T>
T* CastMutable(CFTypeRef p, const char* function) {
  const T* t = Cast<T>(p, function);
  if (!t->IsMutable()) Fail(function, "immutable object changed");
  return const_cast<T*>(t);
}
// The object as T when it is of T's type, else null.
template <class T>
const T* DynCast(CFTypeRef p) {
  if (!p) return nullptr;
  const Object* o = ObjectOf(p);
  return o->Type() == T::kTypeID ? static_cast<const T*>(o) : nullptr;
}

// Makes a CF reference from an object pointer.
template <class Ref, class T>
Ref ToRef(T* object) {
  return reinterpret_cast<Ref>(static_cast<const Object*>(object));
}

}  // namespace cf
