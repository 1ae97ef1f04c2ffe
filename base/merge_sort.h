// The one stable sort of the graphics orderings: a top-down merge sort whose
// result is fixed for any comparator, even one that is not a strict weak
// order, so both builds and the test oracle agree element for element.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace norva::base {

namespace detail {

// Sorts items[0, n) using scratch (at least n elements). The left half has
// n/2 elements; a right element moves ahead only when it sorts strictly
// before the left one.
template <class T, class Before>
void merge_sort_range(std::span<T> items, std::span<T> scratch, Before& before) {
  const std::size_t n = items.size();
  if (n < 2) return;
  const std::size_t half = n / 2;
  merge_sort_range(items.first(half), scratch, before);
  merge_sort_range(items.subspan(half), scratch, before);
  for (std::size_t k = 0; k < n; ++k) scratch[k] = std::move(items[k]);
  std::size_t left = 0, right = half, out = 0;
  while (left < half && right < n) {
    if (before(std::as_const(scratch[right]), std::as_const(scratch[left]))) {
      items[out++] = std::move(scratch[right++]);
    } else {
      items[out++] = std::move(scratch[left++]);
    }
  }
  while (left < half) items[out++] = std::move(scratch[left++]);
  while (right < n) items[out++] = std::move(scratch[right++]);
}

}  // namespace detail

// Sorts in place; `before(a, b)` says whether a sorts strictly before b.
template <class T, class Before>
void stable_merge_sort(std::span<T> items, Before before) {
  if (items.size() < 2) return;
  std::vector<T> scratch(items.size());
  detail::merge_sort_range(items, std::span<T>(scratch), before);
}

template <class T, class Before>
void stable_merge_sort(std::vector<T>& items, Before before) {
  stable_merge_sort(std::span<T>(items), before);
}

}  // namespace norva::base
