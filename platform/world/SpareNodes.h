#pragma once
#include <cstddef>
#include <utility>
#include <vector>

namespace emu {

// Entries taken out of a node-based container (std::map, std::set), kept
// to be put back under another key: a steady stream of inserts and erases
// then allocates nothing.
template <class Container, std::size_t Depth = 64>
class SpareNodes {
 public:
  using Node = typename Container::node_type;

  // A kept entry, or an empty one when none is kept.
  Node Take() {
    if (nodes_.empty()) return Node();
    Node n = std::move(nodes_.back());
    nodes_.pop_back();
    return n;
  }
  void Keep(Node n) {
    if (n && nodes_.size() < Depth) nodes_.push_back(std::move(n));
  }
  // Erases the key's entry and keeps it; false when there was none.
  template <class Key>
  bool Erase(Container& c, const Key& key) {
    Node n = c.extract(key);
    if (!n) return false;
    Keep(std::move(n));
    return true;
  }
  // Sets key -> value, in a kept entry when the key is new.
  template <class Key, class Value>
  void Put(Container& c, const Key& key, Value&& value) {
    auto it = c.find(key);
    if (it != c.end()) {
      it->second = std::forward<Value>(value);
      return;
    }
    Node n = Take();
    if (!n) {
      c.emplace(key, std::forward<Value>(value));
      return;
    }
    n.key() = key;
    n.mapped() = std::forward<Value>(value);
    c.insert(std::move(n));
  }

 private:
  std::vector<Node> nodes_;
};

}  // namespace emu
