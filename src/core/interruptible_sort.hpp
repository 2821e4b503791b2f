// A stable sort with interruption points throughout, for sorts whose length
// an argument sets (knot positions, the series of a panel): std::sort and
// std::stable_sort cannot be interrupted, and on 10^8 elements they run for
// seconds.  Runs of kSortRun elements are sorted by std::stable_sort, then
// merged pairwise, taking from the left run on ties; the result is the one
// order std::stable_sort gives.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"

namespace tidemark {

inline constexpr std::size_t kSortRun = std::size_t{1} << 15;

// `scratch` is resized to v.size() when more than one run is needed.
template <class T, class Less>
void stable_sort_interruptible(std::span<T> v, Less less, std::vector<T>& scratch) {
  const std::size_t n = v.size();
  for (std::size_t b = 0; b < n; b += kSortRun) {
    interruption_point();
    std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(b),
                     v.begin() + static_cast<std::ptrdiff_t>(std::min(n, b + kSortRun)), less);
  }
  if (n <= kSortRun) return;
  scratch.resize(n);
  T* from = v.data();
  T* to = scratch.data();
  InterruptPacer pacer;
  for (std::size_t width = kSortRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        pacer.advance(4);
        to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      }
      pacer.advance(hi - k);
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != v.data()) {
    for (const auto [begin, end] : blocks(n)) {
      std::copy(from + begin, from + end, v.data() + begin);
    }
  }
}

}  // namespace tidemark
