#pragma once
// A merge sort for comparators written by programs (list-view sorting
// callbacks). It asks cmp(a, b) only for two distinct elements and reads
// nothing outside the range whatever cmp answers: an inconsistent comparator
// (one that calls two elements "less" both ways) gives some order of the same
// elements, never a crash. With a consistent comparator it is stable.
#include <cstddef>
#include <utility>
#include <vector>

namespace mfc {

// cmp(a, b) < 0 or == 0 keeps a before b; > 0 puts b first.
template <class T, class Compare>
void MergeSort(std::vector<T>& items, Compare cmp) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(items.size());
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = lo + width < n ? lo + width : n;
      std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (cmp((*from)[i], (*from)[j]) <= 0) (*to)[k++] = std::move((*from)[i++]);
        else (*to)[k++] = std::move((*from)[j++]);
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

}  // namespace mfc
