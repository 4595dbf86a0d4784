#pragma once
#include <cstdint>
#include <mutex>

#include "platform/world/FlatMap.h"
#include "platform/world/SpinLock.h"

namespace emu {

// 32-bit handles for records whose fixed layout has a 32-bit field where the
// original platform kept an address. The receiver resolves a handle with the
// type tag it expects; a stale, unknown or mistyped handle resolves to null.
class HandleTable {
 public:
  std::uint32_t Add(void* object, std::uint32_t typeTag);
  void* Resolve(std::uint32_t handle, std::uint32_t typeTag) const;
  template <class T>
  T* Resolve(std::uint32_t handle, std::uint32_t typeTag) const {
    return static_cast<T*>(Resolve(handle, typeTag));
  }
  bool Remove(std::uint32_t handle);
  std::size_t Size() const;

 private:
  struct Entry {
    void* object;
    std::uint32_t tag;
  };
  mutable SpinLock mutex_;
  FlatMap<std::uint32_t, Entry> entries_;  // few, and new ones go at the end
  std::uint32_t next_ = 0x00010000;
};

}  // namespace emu
