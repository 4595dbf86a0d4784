/*
 * Creates objects on first use and owns them until they are erased or the store is cleared. An
 * unnamed object is found through its slot's atomic pointer, a named one through a map keyed by
 * slot and name; items_ owns both kinds in creation order. Changes happen under the mutex, but
 * removed objects are destroyed outside it.
 */
#include "platform/world/LocalStore.h"

#include <cassert>

namespace emu {

std::size_t NextLocalSlot() {
  static std::atomic<std::size_t> next{0};
  // Relaxed order is enough, since the numbers just have to be unique.
  return next.fetch_add(1, std::memory_order_relaxed);
}

LocalStore::~LocalStore() {
  Clear();
  // Chunks go last because Clear still writes to their slots.
  for (auto& c : chunks_) delete c.load(std::memory_order_relaxed);
}

std::atomic<void*>& LocalStore::SlotLocked(std::size_t slot) {
  if (slot < kDirect) return direct_[slot];
  std::size_t far = slot - kDirect;
  assert((far >> kChunkBits) < kChunks && "more local types than a LocalStore has slots for");
  std::atomic<Chunk*>& c = chunks_[far >> kChunkBits];
  Chunk* chunk = c.load(std::memory_order_relaxed);
  if (!chunk) {
    chunk = new Chunk;
    c.store(chunk, std::memory_order_release);
  }
  return chunk->objects[far & (kChunkSize - 1)];
}

void* LocalStore::Create(std::size_t slot, Maker make) {
  std::lock_guard lock(mutex_);
  std::atomic<void*>& entry = SlotLocked(slot);
  // Checked again under the lock, so two threads racing for the first use get the same object.
  if (void* p = entry.load(std::memory_order_relaxed)) return p;
  Owner object = make();
  void* p = object.get();
  items_.push_back(Item{slot, {}, std::move(object)});
  // The release store publishes the pointer after the object is built and owned by items_.
  entry.store(p, std::memory_order_release);
  return p;
}

void* LocalStore::CreateNamed(std::size_t slot, std::string_view name, Maker make) {
  std::lock_guard lock(mutex_);
  auto it = named_.find(std::pair<std::size_t, std::string_view>(slot, name));
  if (it != named_.end()) return it->second;
  Owner object = make();
  void* p = object.get();
  named_.emplace(std::pair<std::size_t, std::string>(slot, name), p);
  items_.push_back(Item{slot, std::string(name), std::move(object)});
  return p;
}

void* LocalStore::FindNamed(std::size_t slot, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = named_.find(std::pair<std::size_t, std::string_view>(slot, name));
  return it == named_.end() ? nullptr : it->second;
}

void LocalStore::EraseItem(std::size_t slot, std::string_view name) {
  // Declared outside the locked block so that the object's destructor runs after the unlock and
  // may call the store.
  Owner keep;
  {
    std::lock_guard lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->slot != slot || it->name != name) continue;
      keep = std::move(it->object);
      items_.erase(it);
      break;
    }
    if (!keep) return;
    if (name.empty())
      SlotLocked(slot).store(nullptr, std::memory_order_release);
    else
      named_.erase(named_.find(std::pair<std::size_t, std::string_view>(slot, name)));
  }
}

void LocalStore::Clear() {
  // Removes the newest first, one per lock. The list is checked afresh each round, so objects
  // added by a destructor are removed too.
  while (true) {
    Owner victim;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return;
      Item item = std::move(items_.back());
      items_.pop_back();
      if (item.name.empty())
        SlotLocked(item.slot).store(nullptr, std::memory_order_release);
      else
        named_.erase(named_.find(std::pair<std::size_t, std::string_view>(item.slot, item.name)));
      victim = std::move(item.object);
    }
  }
}

}  // namespace emu
