#pragma once
// Holds one Core Foundation reference and releases it at the end of its scope.
#include "platform/cf/CFBase.h"

namespace tessarine {

template <class T>
class StCFRef {
 public:
  StCFRef() = default;
  explicit StCFRef(T ref) : ref_(ref) {}  // takes over a Create or Copy reference
  ~StCFRef() { Reset(); }
  StCFRef(const StCFRef&) = delete;
  StCFRef& operator=(const StCFRef&) = delete;
  StCFRef(StCFRef&& o) noexcept : ref_(o.ref_) { o.ref_ = nullptr; }
  StCFRef& operator=(StCFRef&& o) noexcept {
    if (this != &o) {
      Reset(o.ref_);
      o.ref_ = nullptr;
    }
    return *this;
  }
  void Reset(T ref = nullptr) {
    if (ref_) CFRelease(ref_);
    ref_ = ref;
  }
  T Get() const { return ref_; }
  operator T() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  T ref_ = nullptr;
};

}  // namespace tessarine
