#pragma once
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace emu {

// An ordered map in one sorted vector, for the few live entries of a hot
// path (pending IRPs, MDLs, pending kernel objects): a search over a few
// entries and a short move cost less than a tree node per insert, and the
// vector keeps its room.
template <class Key, class Value>
class FlatMap {
 public:
  using value_type = std::pair<Key, Value>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  iterator lower_bound(const Key& key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& item, const Key& k) { return item.first < k; });
  }
  iterator find(const Key& key) {
    auto it = lower_bound(key);
    return it != items_.end() && !(key < it->first) ? it : items_.end();
  }
  const_iterator find(const Key& key) const { return const_cast<FlatMap*>(this)->find(key); }
  std::size_t count(const Key& key) const { return find(key) != end() ? 1 : 0; }

  template <class V>
  std::pair<iterator, bool> emplace(const Key& key, V&& value) {
    auto it = lower_bound(key);
    if (it != items_.end() && !(key < it->first)) return {it, false};
    return {items_.emplace(it, key, std::forward<V>(value)), true};
  }
  Value& operator[](const Key& key) { return emplace(key, Value()).first->second; }

  iterator erase(iterator it) { return items_.erase(it); }
  std::size_t erase(const Key& key) {
    auto it = find(key);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }
  void clear() { items_.clear(); }

 private:
  std::vector<value_type> items_;
};

}  // namespace emu
