#include "augmentation/decomposition.hpp"

#include <cmath>

#include "core/interrupt.hpp"
#include "core/memory.hpp"

namespace tidemark {

namespace {

// Kahan summation: the running sum of the moving average stays accurate
// however many windows it slides over.
struct CompensatedSum {
  double s = 0.0;
  double c = 0.0;
  void add(double y) {
    const double y2 = y - c;
    const double t = s + y2;
    c = (t - s) - y2;
    s = t;
  }
};

bool seasonal_mode(std::size_t n, std::optional<uint64_t> period) {
  return period && *period <= n / 2;
}

// x[begin ... end - 1] - f added to the running sum; out of line for the
// same reason as moving_average_block below.
[[gnu::noinline]] CompensatedSum add_shifted(std::span<const double> x, double f,
                                             std::size_t begin, std::size_t end,
                                             CompensatedSum sum) {
  for (std::size_t i = begin; i < end; ++i) sum.add(x[i] - f);
  return sum;
}

// Moving averages k = begin ... end - 1 (the last one at k = n - w), the
// running sum carried in and out.  A function of its own so that the
// interruption points between blocks do not force its values out of
// registers.
template <bool EvenPeriod>
[[gnu::noinline]] CompensatedSum moving_average_block(std::span<const double> x, std::size_t w,
                                                      double f, double d, double* centred,
                                                      std::size_t begin, std::size_t end,
                                                      CompensatedSum sum) {
  const std::size_t last = x.size() - w;
  for (std::size_t k = begin; k < end; ++k) {
    const double h = EvenPeriod ? (x[k + w - 1] - f) * 0.5 + (x[k] - f) * 0.5 : 0.0;
    centred[k] = (sum.s - h) / d + f;
    if (k == last) break;
    sum.add(-(x[k] - f));
    sum.add(x[k + w] - f);
  }
  return sum;
}

// Centred moving averages written straight into the trend, whose ends then
// repeat the first and last averages.
template <bool EvenPeriod>
void moving_average_trend(std::span<const double> x, std::size_t w, std::span<double> trend) {
  const std::size_t n = x.size();
  const double f = x[0];  // values are shifted by the first one before summing
  const double d = static_cast<double>(EvenPeriod ? w - 1 : w);
  const std::size_t r = (w - 1) / 2;
  CompensatedSum sum;
  for (const auto [begin, end] : blocks(w)) sum = add_shifted(x, f, begin, end, sum);
  for (const auto [begin, end] : blocks(n - w + 1)) {
    sum = moving_average_block<EvenPeriod>(x, w, f, d, trend.data() + r, begin, end, sum);
  }
  for (std::size_t t = 0; t < r; ++t) trend[t] = trend[r];
  for (std::size_t t = n - r; t < n; ++t) trend[t] = trend[n - 1 - r];
}

// Phase means of the detrended values, centred so that they sum to zero
// (up to rounding), repeated over the series; the residual is written in
// the same pass.
void seasonal_and_residual(std::span<const double> x, std::span<const double> trend,
                           std::size_t p, std::span<double> seasonal,
                           std::span<double> residual) {
  const std::size_t n = x.size();
  std::vector<double> phase(p, 0.0);
  // One pass in increasing t: each phase still sums its values in order.
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t t = begin, j = begin % p; t < end; ++t) {
      phase[j] += x[t] - trend[t];
      if (++j == p) j = 0;
    }
  }
  double total = -0.0;
  for (const auto [begin, end] : blocks(p)) {
    for (std::size_t j = begin; j < end; ++j) {
      const std::size_t count = (n - j + p - 1) / p;
      phase[j] = phase[j] / static_cast<double>(count);
      total += phase[j];
    }
  }
  const double centre = total / static_cast<double>(p);
  for (const auto [begin, end] : blocks(p)) {
    for (std::size_t j = begin; j < end; ++j) phase[j] = phase[j] - centre;
  }
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t t = begin, j = begin % p; t < end; ++t) {
      seasonal[t] = phase[j];
      residual[t] = (x[t] - trend[t]) - phase[j];
      if (++j == p) j = 0;
    }
  }
}

}  // namespace

Status check_decomposition_input(std::span<const double> values,
                                 std::optional<uint64_t> period) {
  if (values.size() < 3) return param_error("values must contain at least 3 observations");
  if (!all_in_blocks(values.size(), [&](std::size_t i) { return std::isfinite(values[i]); })) {
    return param_error("values must contain only finite observations");
  }
  if (period && *period < 2) return param_error("period must be >= 2 when provided");
  return std::nullopt;
}

std::size_t moving_average_window(std::size_t n, std::optional<uint64_t> period) {
  std::size_t w;
  if (seasonal_mode(n, period)) {
    w = static_cast<std::size_t>(*period) | 1u;
  } else {
    w = (n / 10) | 1u;
    if (w < 5) w = 3;
  }
  if (w > n) w = (n % 2 == 1) ? n : n - 1;
  return w;
}

Result<Decomposition> classical_decomposition(std::span<const double> values,
                                              std::optional<uint64_t> period) {
  if (Status refusal = check_decomposition_input(values, period)) return std::move(*refusal);
  const std::size_t n = values.size();
  const bool seasonal = seasonal_mode(n, period);
  const std::size_t w = moving_average_window(n, period);
  const bool even_period = seasonal && *period % 2 == 0;

  require_memory(3.0 * static_cast<double>(n) * sizeof(double),
                 "the decomposition's three components");
  Decomposition out(n);
  if (even_period) {
    moving_average_trend<true>(values, w, out.trend);
  } else {
    moving_average_trend<false>(values, w, out.trend);
  }
  if (seasonal) {
    seasonal_and_residual(values, out.trend, static_cast<std::size_t>(*period), out.seasonal,
                          out.residual);
  } else {
    // (x - trend) - 0.0 is x - trend, bit for bit.
    for (const auto [begin, end] : blocks(n)) {
      for (std::size_t t = begin; t < end; ++t) out.residual[t] = values[t] - out.trend[t];
    }
  }
  return out;
}

}  // namespace tidemark
