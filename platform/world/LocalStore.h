#pragma once
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emu {

// The slot number of a type in every LocalStore, fixed the first time the
// type is asked for.
std::size_t NextLocalSlot();
template <class T>
std::size_t LocalSlotOf() {
  static const std::size_t slot = NextLocalSlot();
  return slot;
}

// Storage that belongs to one machine or one process: the "globals" of a
// driver or a DLL. Each type has one default instance, made on first use
// and reached afterwards through the type's slot (numbered once per type)
// in constant time and without a lock; named instances (shared data
// sections) are found by name under the store's lock. Items go newest
// first when the machine shuts down or the process ends.
//
//   MyGlobals& Globals() { return emu::ThisMachine().Local<MyGlobals>(); }         // a driver
//   DllData& Data() { return emu::CurrentProcess()->Local<DllData>(); }            // a DLL, per process
//   Shared& Section() { return emu::ThisMachine().Local<Shared>("section name"); }  // a shared section
class LocalStore {
 public:
  LocalStore() = default;
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;
  ~LocalStore();

  template <class T>
  T& Get() {
    std::size_t slot = LocalSlotOf<T>();
    if (void* p = Peek(slot)) return *static_cast<T*>(p);
    return *static_cast<T*>(Create(slot, &Make<T>));
  }
  template <class T>
  T& Get(std::string_view name) {
    if (name.empty()) return Get<T>();
    return *static_cast<T*>(CreateNamed(LocalSlotOf<T>(), name, &Make<T>));
  }

  template <class T>
  T* Find() {
    return static_cast<T*>(Peek(LocalSlotOf<T>()));
  }
  template <class T>
  T* Find(std::string_view name) {
    if (name.empty()) return Find<T>();
    return static_cast<T*>(FindNamed(LocalSlotOf<T>(), name));
  }

  template <class T>
  void Erase(std::string_view name = {}) {
    EraseItem(LocalSlotOf<T>(), name);
  }

  // Destroys every item, newest first.
  void Clear();

 private:
  using Owner = std::shared_ptr<void>;
  using Maker = Owner (*)();
  template <class T>
  static Owner Make() {
    return std::make_shared<T>();
  }

  // The first slots are held directly, the others in chunks made on demand.
  static constexpr std::size_t kDirect = 256;
  static constexpr std::size_t kChunkBits = 6;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
  static constexpr std::size_t kChunks = 64;
  struct Chunk {
    std::atomic<void*> objects[kChunkSize] = {};
  };

  void* Peek(std::size_t slot) const {
    if (slot < kDirect) return direct_[slot].load(std::memory_order_acquire);
    std::size_t far = slot - kDirect;
    Chunk* chunk = (far >> kChunkBits) < kChunks ? chunks_[far >> kChunkBits].load(std::memory_order_acquire) : nullptr;
    return chunk ? chunk->objects[far & (kChunkSize - 1)].load(std::memory_order_acquire) : nullptr;
  }
  void* Create(std::size_t slot, Maker make);
  void* CreateNamed(std::size_t slot, std::string_view name, Maker make);
  void* FindNamed(std::size_t slot, std::string_view name);
  void EraseItem(std::size_t slot, std::string_view name);
  std::atomic<void*>& SlotLocked(std::size_t slot);

  struct NamedLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.first != b.first ? a.first < b.first : std::string_view(a.second) < std::string_view(b.second);
    }
  };
  struct Item {
    std::size_t slot;
    std::string name;  // empty: the type's default instance
    Owner object;
  };
  std::mutex mutex_;
  std::atomic<void*> direct_[kDirect] = {};
  std::atomic<Chunk*> chunks_[kChunks] = {};
  std::map<std::pair<std::size_t, std::string>, void*, NamedLess> named_;
  std::vector<Item> items_;  // in the order they were made
};

}  // namespace emu
