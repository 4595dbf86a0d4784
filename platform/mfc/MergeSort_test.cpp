#include "platform/mfc/MergeSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Whatever a comparator answers, the sort ends, reads nothing outside the
// range and keeps exactly the elements it was given.
TEST(MergeSortTest, SurvivesComparatorsThatContradictThemselves) {
  std::mt19937 rng(7);
  for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 16u, 33u, 200u}) {
    std::vector<int> items(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = static_cast<int>(i);
    std::vector<int> sorted = items;
    mfc::MergeSort(sorted, [&](int, int) { return static_cast<int>(rng() % 3) - 1; });
    std::vector<int> check = sorted;
    std::sort(check.begin(), check.end());
    EXPECT_EQ(check, items) << n;
    mfc::MergeSort(sorted, [](int, int) { return -1; });  // "less" both ways
    mfc::MergeSort(sorted, [](int, int) { return 1; });   // "greater" both ways
    check = sorted;
    std::sort(check.begin(), check.end());
    EXPECT_EQ(check, items) << n;
  }
}

TEST(MergeSortTest, StableForAConsistentComparator) {
  std::vector<std::pair<int, char>> items = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {0, 'e'}, {2, 'f'}};
  mfc::MergeSort(items, [](const auto& x, const auto& y) { return x.first < y.first ? -1 : x.first > y.first ? 1 : 0; });
  std::string order;
  for (const auto& [k, c] : items) order += c;
  EXPECT_EQ(order, "ebdacf");
}

}  // namespace
