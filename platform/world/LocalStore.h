#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace emu {

// Storage that belongs to one machine or one process: the "globals" of a
// driver or a DLL. Each type has one default instance, and named instances
// serve shared data sections.
class LocalStore {
 public:
  template <class T>
  T& Get(const std::string& name = {}) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(std::type_index(typeid(T)), name);
    auto it = items_.find(key);
    if (it == items_.end()) {
      it = items_.emplace(key, Holder{std::shared_ptr<void>(std::make_shared<T>())}).first;
      order_.push_back(key);
    }
    return *static_cast<T*>(it->second.object.get());
  }

  template <class T>
  T* Find(const std::string& name = {}) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::make_pair(std::type_index(typeid(T)), name));
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.object.get());
  }

  template <class T>
  void Erase(const std::string& name = {}) {
    std::shared_ptr<void> keep;
    {
      std::lock_guard lock(mutex_);
      auto key = std::make_pair(std::type_index(typeid(T)), name);
      auto it = items_.find(key);
      if (it == items_.end()) return;
      keep = std::move(it->second.object);
      items_.erase(it);
      std::erase(order_, key);
    }
  }

  // Destroys every item, newest first.
  void Clear();

  ~LocalStore() { Clear(); }

 private:
  using Key = std::pair<std::type_index, std::string>;
  struct Holder {
    std::shared_ptr<void> object;
  };
  std::mutex mutex_;
  std::map<Key, Holder> items_;
  std::vector<Key> order_;
};

inline void LocalStore::Clear() {
  while (true) {
    std::shared_ptr<void> victim;
    {
      std::lock_guard lock(mutex_);
      if (order_.empty()) return;
      auto key = order_.back();
      order_.pop_back();
      auto it = items_.find(key);
      if (it != items_.end()) {
        victim = std::move(it->second.object);
        items_.erase(it);
      }
    }
  }
}

}  // namespace emu
