/*
 * Resamples a series by the moving block bootstrap: a classical decomposition splits it, and each
 * seed yields one draw, its trend plus seasonal level with residual blocks laid over it.
 * moving_block_bootstraps checks the input, reserves memory, decomposes once and builds the level,
 * then calls block_bootstrap once per seed. It passes one shared starts vector that each call
 * resizes and overwrites.
 */
#include "augmentation/bootstrap.hpp"

#include <algorithm>

#include "core/interrupt.hpp"
#include "core/memory.hpp"
#include "rng/random_stream.hpp"

namespace tidemark {

void block_bootstrap(std::span<const double> level, std::span<const double> residual,
                     std::size_t block_size, uint64_t seed, std::vector<std::size_t>& starts,
                     std::span<double> out) {
  const std::size_t n = level.size(), b = block_size;
  // n / b + 2 starts cover the worst case, where the first block loses up to b - 1 values to the
  // offset. With n = 10, b = 3 and offset 2, runs of 1, 3, 3 and 3 use four of the five starts.
  const std::size_t blocks = n / b + 2;
  RandomStream rs(seed);
  // These int32 casts rely on the caller keeping n within the int32 range, which
  // moving_block_bootstraps checks before calling.
  const auto start_bound = static_cast<int32_t>(n - b + 1);
  starts.resize(blocks);
  InterruptPacer pacer;
  for (std::size_t& start : starts) {
    pacer.advance(10);
    start = static_cast<std::size_t>(rs.sample_int_range(0, start_bound));
  }
  const auto offset = static_cast<std::size_t>(rs.sample_int_range(0, static_cast<int32_t>(b)));
  // The pool is never built: output t reads pool position offset + t
  // straight from its block's stretch of the residual.
  std::size_t t = 0, within = offset;
  for (std::size_t block = 0; t < n; ++block, within = 0) {
    const double* src = residual.data() + starts[block] + within;
    // A run ends at its block's end or at the series' end, whichever comes first; only the first
    // block starts partway in.
    const std::size_t run = std::min(b - within, n - t);
    pacer.advance(run);
    for (std::size_t i = 0; i < run; ++i, ++t) out[t] = level[t] + src[i];
  }
}

Result<std::vector<std::vector<double>>> moving_block_bootstraps(
    std::span<const double> values, uint64_t block_size, std::span<const uint64_t> seeds,
    std::optional<uint64_t> period) {
  if (Status refusal = check_decomposition_input(values, period)) return std::move(*refusal);
  const std::size_t n = values.size();
  if (block_size < 2 || block_size > n) {
    return ParamError{"block_size must be in [2, len(values)]"};
  }
  // Checked before the (costly) decomposition of such a series.
  if (n > kMaxBootstrapLength) {
    return ParamError{"values must hold at most 2147483647 observations for the bootstrap"};
  }
  // Every draw, the decomposition, the level and the block starts, before
  // any of them is taken.
  const double nd = static_cast<double>(n);
  require_memory((static_cast<double>(seeds.size()) + 4.0) * nd * sizeof(double) +
                     (nd / static_cast<double>(block_size) + 2.0) * sizeof(std::size_t) +
                     static_cast<double>(seeds.size()) * sizeof(std::vector<double>),
                 "the bootstrap draws");
  Result<Decomposition> d = classical_decomposition(values, period);
  if (!d.ok()) return d.error();
  const auto b = static_cast<std::size_t>(block_size);
  const Decomposition& parts = d.value();
  std::vector<double> level(n);
  for (const auto [begin, end] : blocks(n)) {
    // Trend plus seasonal is what every draw keeps; only the residual is resampled.
    for (std::size_t t = begin; t < end; ++t) level[t] = parts.trend[t] + parts.seasonal[t];
  }
  std::vector<std::vector<double>> draws(seeds.size());
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    interruption_point();
    draws[i].assign(n, 0.0);
    block_bootstrap(level, parts.residual, b, seeds[i], starts, draws[i]);
  }
  return draws;
}

}  // namespace tidemark
