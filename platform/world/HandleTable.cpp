/*
 * Hands out rising 32-bit handles for pointers and looks them up by handle and type tag, with a
 * lock around each operation; the table does not own the objects.
 */
#include "platform/world/HandleTable.h"

namespace emu {

std::uint32_t HandleTable::Add(void* object, std::uint32_t typeTag) {
  std::lock_guard lock(mutex_);
  std::uint32_t h;
  do {
    h = next_++;
    // After 0xFFFFFFFF the counter wraps to 0 and restarts here; the loop then passes over handles
    // still in use.
    if (next_ == 0) next_ = 0x00010000;
  } while (h == 0 || entries_.count(h) != 0);
  entries_[h] = Entry{object, typeTag};
  return h;
}

void* HandleTable::Resolve(std::uint32_t handle, std::uint32_t typeTag) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.tag != typeTag) return nullptr;
  return it->second.object;
}

bool HandleTable::Remove(std::uint32_t handle) {
  std::lock_guard lock(mutex_);
  return entries_.erase(handle) != 0;
}

std::size_t HandleTable::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace emu
