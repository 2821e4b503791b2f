/*
 * Replaces values with kMissingValue in place under one of three patterns: distinct random
 * positions, fixed-size blocks at random starts, or a per-element draw whose probability follows a
 * sine over the seasonal period. A rate at or below 0 marks nothing, and one at or above 1 marks
 * every value without drawing. Otherwise the chosen pattern's positions are stably sorted and
 * de-duplicated before they are returned. An unrecognised pattern name marks nothing and returns
 * no positions.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "core/integer_cast.hpp"
#include "math/math.hpp"
#include "core/interrupt.hpp"
#include "core/interruptible_sort.hpp"
#include "core/memory.hpp"
#include "pattern_injection/injection_internal.hpp"
#include "pattern_injection/pattern_injection.hpp"

namespace tidemark {
namespace {

using injection::kMissingValue;
using injection::length_of;

std::vector<int64_t> mark_everything(std::span<double> values) {
  std::vector<int64_t> positions;
  require_memory(static_cast<double>(values.size()) * sizeof(int64_t), "the missing positions");
  positions.reserve(values.size());
  InterruptPacer pacer;
  for (std::size_t i = 0; i < values.size(); ++i) {
    pacer.advance(2);
    values[i] = kMissingValue;
    positions.push_back(static_cast<int64_t>(i));
  }
  return positions;
}

std::vector<int64_t> mark_random(std::span<double> values, RandomStream& s, double count) {
  // count is the length times the rate, truncated: 200 points at 0.03 give 6 positions, and a
  // count under 1 marks nothing.
  const int32_t k = saturating_i32(count);
  if (k < 1) return {};
  std::vector<int64_t> positions = sample_distinct_indices(s, length_of(values.size()), k);
  for (const auto [begin, end] : blocks(positions.size())) {
    for (std::size_t i = begin; i < end; ++i) {
      values[static_cast<std::size_t>(positions[i])] = kMissingValue;
    }
  }
  return positions;
}

std::vector<int64_t> mark_blocks(std::span<double> values, RandomStream& s, double count,
                                 int32_t block_size) {
  if (block_size < 1) internal_failure("missing_block_size must be > 0 for block pattern");
  const int64_t n = length_of(values.size());
  // For example, with 100 points, count 15 and block size 4 there are 3 blocks, with starts drawn
  // from [0, 97) and each block covering start to start + 4. Blocks may overlap, and a block size
  // above the length gives one start at 0 that covers the whole series.
  const int64_t blocks = std::max<int64_t>(1, saturating_i32(count) / block_size);
  // Clamped to the int32 bound that sample_int_range takes, and to at least 1 so that a draw is
  // always possible.
  const int64_t start_range = std::clamp<int64_t>(n - block_size + 1, 1,
                                                  std::numeric_limits<int32_t>::max());
  // blocks * block_size stays below n unless a single block is forced, which
  // covers at most n elements; so n bounds the positions.
  const int64_t covered = std::min(n, blocks * std::min<int64_t>(block_size, n));
  std::vector<int64_t> positions;
  require_memory(static_cast<double>(covered) * sizeof(int64_t), "the missing positions");
  positions.reserve(static_cast<std::size_t>(covered));
  InterruptPacer pacer;
  for (int64_t b = 0; b < blocks; ++b) {
    pacer.advance(10 + 2 * static_cast<uint64_t>(std::min<int64_t>(block_size, n)));
    const int64_t start = s.sample_int_range(0, static_cast<int32_t>(start_range));
    const int64_t end = std::min(n, start + block_size);
    for (int64_t t = start; t < end; ++t) {
      values[static_cast<std::size_t>(t)] = kMissingValue;
      positions.push_back(t);
    }
  }
  return positions;
}

std::vector<int64_t> mark_seasonal(std::span<double> values, RandomStream& s, double rate,
                                   int32_t period) {
  if (period < 1) internal_failure("missing_seasonal_period must be > 0 for seasonal pattern");
  const double two_pi = 2.0 * std::numbers::pi;
  // sample_uniform(0, 1) with its width hoisted out of the per-element loop.
  const double width = RandomStream::uniform_width(0.0, 1.0);
  const auto p = static_cast<std::size_t>(period);
  std::vector<int64_t> positions;
  require_memory(static_cast<double>(values.size()) * sizeof(int64_t), "the missing positions");
  positions.reserve(values.size());
  InterruptPacer pacer;
  for (std::size_t i = 0; i < values.size(); ++i) {
    pacer.advance(30);
    // One uniform draw is made per element whatever the outcome.
    const double u = RandomStream::clamp_below(s.unit_mantissa() * width + 0.0, 1.0);
    // For example, with period 4, i = 1 gives phase π/2 and a threshold of 2 × rate, while i = 3
    // gives phase 3π/2 and a threshold of about 0, so that slot is effectively never marked.
    const double phase = two_pi * static_cast<double>(i % p) / static_cast<double>(period);
    if (u < (math::sin(phase) + 1.0) * rate) {
      values[i] = kMissingValue;
      positions.push_back(static_cast<int64_t>(i));
    }
  }
  return positions;
}

}  // namespace

std::vector<int64_t> inject_missingness(std::span<double> values, uint64_t seed,
                                        const std::string& pattern, double missing_rate,
                                        int32_t missing_block_size,
                                        int32_t missing_seasonal_period) {
  // A non-positive rate returns before any draw or change.
  if (missing_rate <= 0.0) return {};
  if (missing_rate >= 1.0) return mark_everything(values);
  // From here the rate lies in (0, 1) or is NaN.
  RandomStream s(seed);
  const double count = injection::length_as_i32(values.size()) * missing_rate;
  std::vector<int64_t> positions;
  if (pattern == "random") {
    positions = mark_random(values, s, count);
  } else if (pattern == "block") {
    positions = mark_blocks(values, s, count, missing_block_size);
  } else if (pattern == "seasonal") {
    positions = mark_seasonal(values, s, missing_rate, missing_seasonal_period);
  }
  // Overlapping blocks repeat positions; random ones arrive in draw order.
  std::vector<int64_t> scratch;
  stable_sort_interruptible(std::span<int64_t>(positions), std::less<>(), scratch);
  // Assigning an empty vector releases the sort's buffer before the compaction loop.
  scratch = std::vector<int64_t>();
  // The loop compacts in place, keeping the first of each run of equal positions: [2, 3, 3, 5]
  // becomes [2, 3, 5].
  std::size_t kept = 0;
  InterruptPacer pacer;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    pacer.advance(2);
    if (kept == 0 || positions[i] != positions[kept - 1]) positions[kept++] = positions[i];
  }
  positions.resize(kept);
  return positions;
}

}  // namespace tidemark
