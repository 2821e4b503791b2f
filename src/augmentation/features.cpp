#include "augmentation/features.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numeric>
#include <string>

#include "augmentation/fft_plan_cache.hpp"
#include "math/math.hpp"
#include "core/interrupt.hpp"
#include "core/interruptible_sort.hpp"
#include "core/memory.hpp"
#include "parallel/worker_pool.hpp"

namespace tidemark {

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plain left-to-right sums from -0.0, so that results are reproducible bit
// for bit; y(i) yields the i-th value of a sequence of m values.
// Sums run in blocks with interruption points between them; the running
// sum is a local of each block and carried over, so the order is the same.
template <class Y>
double mean_of(std::size_t m, const Y& y) {
  double s = -0.0;
  for (const auto [begin, end] : blocks(m)) {
    double acc = s;
    for (std::size_t i = begin; i < end; ++i) acc += y(i);
    s = acc;
  }
  return s / static_cast<double>(m);
}

// Population variance: mean squared deviation from the mean.
template <class Y>
double pvar_of(std::size_t m, const Y& y) {
  const double mu = mean_of(m, y);
  double s = -0.0;
  for (const auto [begin, end] : blocks(m)) {
    double acc = s;
    for (std::size_t i = begin; i < end; ++i) {
      const double e = y(i) - mu;
      acc += e * e;
    }
    s = acc;
  }
  return s / static_cast<double>(m);
}

double pvar(std::span<const double> y) {
  return pvar_of(y.size(), [&](std::size_t i) { return y[i]; });
}

// max(0, v), then min(1, v).  A NaN, which only values whose squares
// overflow produce, stays NaN rather than passing for a confident 0.
double clamp01(double v) { return std::isnan(v) ? v : std::min(1.0, std::max(0.0, v)); }

// Autocorrelations of y as ratios of sums: at lag k, the lagged products
// of deviations from the mean over their sum of squares; 0 for a (nearly)
// constant y, NaN when the lag reaches past the end.
class Autocorrelation {
 public:
  explicit Autocorrelation(std::span<const double> y) : deviations_(y.size()) {
    const double mu = mean_of(y.size(), [&](std::size_t i) { return y[i]; });
    double s = -0.0;
    for (const auto [begin, end] : blocks(y.size())) {
      double acc = s;
      double* dev = deviations_.data();
      for (std::size_t i = begin; i < end; ++i) {
        dev[i] = y[i] - mu;
        acc += dev[i] * dev[i];
      }
      s = acc;
    }
    s_ = s;
  }

  double at(uint64_t k) const {
    const std::size_t m = deviations_.size();
    if (k >= m) return kNaN;
    if (s_ <= kEps) return 0.0;
    const double* e = deviations_.data();
    double c = -0.0;
    for (const auto [begin, end] : blocks(m - static_cast<std::size_t>(k))) {
      double acc = c;
      for (std::size_t t = begin; t < end; ++t) acc += e[t + k] * e[t];
      c = acc;
    }
    return c / s_;
  }

  // Lags 1 ... K at once (K < m): the K sums are independent, so one pass
  // runs them side by side; each still adds its terms in increasing t.
  template <std::size_t K>
  std::array<double, K> first_lags() const {
    const std::size_t m = deviations_.size();
    const double* e = deviations_.data();
    std::array<double, K> c;
    c.fill(-0.0);
    const std::size_t full = m > K ? m - K : 0;  // steps where every lag has a term
    for (const auto [begin, end] : blocks(full, (std::size_t{1} << 16) / K)) {
      std::array<double, K> acc = c;
      for (std::size_t t = begin; t < end; ++t) {
        for (std::size_t k = 0; k < K; ++k) acc[k] += e[t + k + 1] * e[t];
      }
      c = acc;
    }
    std::size_t t = full;
    for (; t + 1 < m; ++t) {
      for (std::size_t k = 0; t + k + 1 < m; ++k) c[k] += e[t + k + 1] * e[t];
    }
    for (double& v : c) v = s_ <= kEps ? 0.0 : v / s_;
    return c;
  }

 private:
  std::vector<double> deviations_;
  double s_;
};

// Normalised Shannon entropy of the periodogram (zero frequency left out).
double spectral_entropy(std::span<const double> x) {
  const std::size_t n = x.size();
  if (n < 4) return 0.0;
  const double mu = mean_of(n, [&](std::size_t i) { return x[i]; });
  std::vector<double> d(n);
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t t = begin; t < end; ++t) d[t] = x[t] - mu;
  }
  if (pvar(d) <= kEps) return 0.0;

  const std::shared_ptr<const RealFftPlan> plan = FftPlanCache::shared().plan(n);
  std::vector<std::complex<double>> spectrum(plan->output_size());
  std::vector<std::complex<double>> scratch(plan->scratch_size());
  plan->forward(d.data(), spectrum.data(), scratch.data());

  const std::size_t half = n / 2;
  std::vector<double> power(half + 1);
  double total = -0.0;
  for (const auto [begin, end] : blocks(half)) {
    double acc = total;
    for (std::size_t k = begin + 1; k <= end; ++k) {
      const double re = spectrum[k].real(), im = spectrum[k].imag();
      power[k] = re * re + im * im;
      acc += power[k];
    }
    total = acc;
  }
  if (total <= kEps) return 0.0;
  InterruptPacer pacer;
  double h = -0.0;
  for (std::size_t k = 1; k <= half; ++k) {
    pacer.advance(30);
    if (power[k] > 0.0) {
      const double q = power[k] / total;
      h = h - math::log(q) * q;
    }
  }
  return clamp01(h / math::log(static_cast<double>(half)));
}

// 1 - pvar(R) / pvar(C + R), clamped to [0, 1]; 0 when C + R is (nearly)
// constant.
double strength(std::span<const double> component, std::span<const double> residual) {
  const std::size_t n = residual.size();
  const double combined =
      pvar_of(n, [&](std::size_t t) { return component[t] + residual[t]; });
  if (combined <= kEps) return 0.0;
  return clamp01(1.0 - pvar(residual) / combined);
}

// Lag-1 autocorrelation with the variance as denominator; differs from
// Autocorrelation::at(1) in its exact-zero test and rounding.
double lag1_autocorrelation(std::span<const double> x) {
  const std::size_t n = x.size();
  const double mu = mean_of(n, [&](std::size_t i) { return x[i]; });
  const double v = pvar(x);
  if (v == 0.0) return 0.0;
  double c = -0.0;
  for (const auto [begin, end] : blocks(n - 1)) {
    double acc = c;
    for (std::size_t t = begin; t < end; ++t) acc += (x[t] - mu) * (x[t + 1] - mu);
    c = acc;
  }
  return c / static_cast<double>(n) / v;
}

// z_i = (x_i / max|x| - mean) / sd; all zeros for a constant series.
std::vector<double> z_normalised(std::span<const double> x) {
  const std::size_t n = x.size();
  std::vector<double> z(n, 0.0);
  double m = 0.0;
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t i = begin; i < end; ++i) m = std::max(m, std::fabs(x[i]));
  }
  if (m == 0.0) return z;
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t i = begin; i < end; ++i) z[i] = x[i] / m;
  }
  const double mu = mean_of(n, [&](std::size_t i) { return z[i]; });
  const double v = pvar(z);
  if (v == 0.0) {
    for (const auto [begin, end] : blocks(n)) {
      std::fill(z.begin() + static_cast<std::ptrdiff_t>(begin),
                z.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
    }
    return z;
  }
  const double sd = std::sqrt(v);
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t i = begin; i < end; ++i) z[i] = (z[i] - mu) / sd;
  }
  return z;
}

// Variance of the leave-one-out variances of the residual.
double spikiness(std::span<const double> residual) {
  const std::size_t n = residual.size();
  const double nd = static_cast<double>(n), nm1 = static_cast<double>(n - 1);
  const double rbar = mean_of(n, [&](std::size_t t) { return residual[t]; });
  double u = -0.0;
  for (const auto [begin, end] : blocks(n)) {
    double acc = u;
    for (std::size_t t = begin; t < end; ++t) {
      acc += (residual[t] - rbar) * (residual[t] - rbar);
    }
    u = acc;
  }
  const double ratio = nd / nm1;
  return pvar_of(n, [&](std::size_t t) {
    const double e = residual[t] - rbar;
    return std::max(0.0, (u - ratio * (e * e)) / nm1);
  });
}

// Variance of the variances of the floor(n/w) whole tiles of w values.
double lumpiness(std::span<const double> z, std::size_t w) {
  const std::size_t tiles = z.size() / w;
  std::vector<double> variances(tiles);
  for (std::size_t j = 0; j < tiles; ++j) variances[j] = pvar(z.subspan(j * w, w));
  return pvar(variances);
}

// Largest changes of the rolling mean and variance between windows w apart.
void level_and_variance_shifts(std::span<const double> z, std::size_t w, double& level,
                               double& variance) {
  const std::size_t n = z.size(), windows = n - w + 1;
  const double wd = static_cast<double>(w);
  std::vector<double> means(windows), vars(windows);
  double s = -0.0, q = -0.0;
  for (const auto [begin, end] : blocks(w)) {
    double sum = s, squares = q;
    for (std::size_t i = begin; i < end; ++i) {
      sum += z[i];
      squares += z[i] * z[i];
    }
    s = sum;
    q = squares;
  }
  for (const auto [begin, end] : blocks(windows)) {
    double sum = s, squares = q;
    double* mean_out = means.data();
    double* var_out = vars.data();
    for (std::size_t i = begin; i < end; ++i) {
      const double m = sum / wd;
      mean_out[i] = m;
      var_out[i] = std::max(0.0, squares / wd - m * m);
      if (i + 1 == windows) break;
      sum = sum + (z[i + w] - z[i]);
      squares = squares + (z[i + w] * z[i + w] - z[i] * z[i]);
    }
    s = sum;
    q = squares;
  }
  double largest_level = 0.0, largest_variance = 0.0;
  for (const auto [begin, end] : blocks(windows - w)) {  // i = 0 ... n - 2w
    for (std::size_t i = begin; i < end; ++i) {
      const double dl = std::fabs(means[i + w] - means[i]);
      const double dv = std::fabs(vars[i + w] - vars[i]);
      if (dl > largest_level) largest_level = dl;  // a NaN difference never compares greater
      if (dv > largest_variance) largest_variance = dv;
    }
  }
  level = largest_level;
  variance = largest_variance;
}

// Puts the k-th smallest value of v at v[k], every value before it no
// greater and every value after it no smaller, as std::nth_element does,
// with interruption points: long ranges are narrowed by three-way
// partitions around a median of three, short ones (or a range that fails to
// shrink) finished by std::nth_element.  The value at v[k] is the same
// whichever way it is found.
void select_nth(std::span<double> v, std::size_t k) {
  constexpr std::size_t kDirect = std::size_t{1} << 16;
  std::size_t lo = 0, hi = v.size();  // v[k] lies in [lo, hi)
  InterruptPacer pacer;
  for (int rounds = 0; hi - lo > kDirect && rounds < 64; ++rounds) {
    const double a = v[lo], b = v[lo + (hi - lo) / 2], c = v[hi - 1];
    const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    // [lo, less) < pivot, [less, i) == pivot, [greater, hi) > pivot.
    std::size_t less = lo, i = lo, greater = hi;
    while (i < greater) {
      pacer.advance(3);
      if (v[i] < pivot) {
        std::swap(v[i++], v[less++]);
      } else if (pivot < v[i]) {
        std::swap(v[i], v[--greater]);
      } else {
        ++i;
      }
    }
    if (k < less) {
      hi = less;
    } else if (k >= greater) {
      lo = greater;
    } else {
      return;  // v[k] equals the pivot
    }
  }
  interruption_point();
  std::nth_element(v.begin() + static_cast<std::ptrdiff_t>(lo),
                   v.begin() + static_cast<std::ptrdiff_t>(k),
                   v.begin() + static_cast<std::ptrdiff_t>(hi));
}

// How often consecutive values fall on different sides of the median.
double crossing_points(std::span<const double> z) {
  const std::size_t n = z.size();
  std::vector<double> sorted(n);
  for (const auto [begin, end] : blocks(n)) {
    std::copy(z.begin() + static_cast<std::ptrdiff_t>(begin),
              z.begin() + static_cast<std::ptrdiff_t>(end),
              sorted.begin() + static_cast<std::ptrdiff_t>(begin));
  }
  select_nth(sorted, n / 2);
  const double upper = sorted[n / 2];
  double median = upper;
  if (n % 2 == 0) {
    double lower = sorted[0];
    for (const auto [begin, end] : blocks(n / 2)) {
      for (std::size_t i = begin; i < end; ++i) lower = std::max(lower, sorted[i]);
    }
    median = (upper + lower) * 0.5;
  }
  std::size_t crossings = 0;
  for (const auto [begin, end] : blocks(n - 1)) {
    std::size_t count = 0;
    for (std::size_t t = begin; t < end; ++t) count += (z[t] <= median) != (z[t + 1] <= median);
    crossings += count;
  }
  return static_cast<double>(crossings);
}

// Largest buffers of a feature computation alive at once, in values of the
// series: the normalised copy, the decomposition's three components, the
// autocorrelation's deviations and, one after another, the spectrum's, the
// differences' and the rolling windows' buffers; plus the transform plan.
double feature_bytes(std::size_t n) {
  return 8.0 * static_cast<double>(n) * sizeof(double) + RealFftPlan::bytes_for(n);
}

bool all_finite(std::span<const double> values) {
  return all_in_blocks(values.size(), [&](std::size_t i) { return std::isfinite(values[i]); });
}

}  // namespace

BasicFeatures basic_features(std::span<const double> x, std::optional<uint64_t> period,
                             const Decomposition& d) {
  const std::size_t n = x.size();
  BasicFeatures f{};
  f.spectral_entropy = spectral_entropy(x);
  f.trend_strength = strength(d.trend, d.residual);
  const bool all_zero = all_in_blocks(n, [&](std::size_t i) { return d.seasonal[i] == 0.0; });
  f.seasonal_strength =
      (!period || *period > n / 2 || all_zero) ? 0.0 : strength(d.seasonal, d.residual);
  f.acf1 = lag1_autocorrelation(x);
  return f;
}

Result<BasicFeatures> features_core(std::span<const double> values,
                                    std::optional<uint64_t> period) {
  if (Status refusal = check_decomposition_input(values, period)) return std::move(*refusal);
  require_memory(feature_bytes(values.size()), "the features of the series");
  Result<Decomposition> d = classical_decomposition(values, period);
  if (!d.ok()) return d.error();
  return basic_features(values, period, d.value());
}

Result<FeatureVector> feature_vector(std::span<const double> values,
                                     std::optional<uint64_t> period,
                                     std::optional<uint64_t> window) {
  const std::size_t n = values.size();
  if (n == 0 || !all_finite(values)) return ParamError{"values must be non-empty and finite"};
  if (period && *period < 2) return ParamError{"period must be >= 2 when provided"};
  if (window && *window < 2) return ParamError{"window_size must be >= 2 when provided"};
  FeatureVector out;
  out.fill(kNaN);
  if (n <= 2) return out;
  require_memory(feature_bytes(n), "the features of the series");

  const std::vector<double> z = z_normalised(values);
  Result<Decomposition> decomposed = classical_decomposition(z, period);
  if (!decomposed.ok()) return decomposed.error();
  const Decomposition& d = decomposed.value();
  const bool period_too_long = period && *period > n / 2;

  const BasicFeatures basic = basic_features(z, period, d);
  out[0] = basic.spectral_entropy;
  out[1] = period_too_long ? kNaN : basic.trend_strength;
  out[2] = period_too_long ? kNaN : basic.seasonal_strength;
  out[3] = basic.acf1;

  const Autocorrelation acf(z);
  if (n >= 11) {
    double sum = -0.0;
    for (double r : acf.first_lags<10>()) sum += r * r;
    out[4] = sum;
  }
  std::vector<double> diff(n - 1);
  for (const auto [begin, end] : blocks(n - 1)) {
    for (std::size_t t = begin; t < end; ++t) diff[t] = z[t + 1] - z[t];
  }
  out[5] = Autocorrelation(diff).at(1);
  out[6] = period ? acf.at(*period) : 0.0;
  if (!period_too_long) out[7] = spikiness(d.residual);

  const uint64_t w = window ? *window : period ? *period : 10;
  if (w <= n / 2) {
    const auto ws = static_cast<std::size_t>(w);
    out[8] = lumpiness(z, ws);
    level_and_variance_shifts(z, ws, out[9], out[10]);
  }
  out[11] = crossing_points(z);
  return out;
}

std::variant<std::vector<double>, LoopFailure> feature_batch(
    std::span<const double> values, std::span<const int64_t> offsets,
    std::optional<uint64_t> period, std::optional<uint64_t> window, std::size_t n_workers) {
  std::string pool_error;
  // The pool is chosen before the offsets are checked, so a pool that cannot
  // be built is the failure reported.  The loop below acquires it again: the
  // same pool, kept alive here, unless another call replaced the cached one.
  const std::shared_ptr<WorkerPool> pool = acquire_pool(n_workers, pool_error);
  if (!pool) return PoolError{std::move(pool_error)};

  bool valid = offsets.size() >= 2 && offsets.front() == 0 &&
               static_cast<uint64_t>(offsets.back()) == values.size();
  for (const auto [begin, end] : blocks(offsets.size())) {
    for (std::size_t i = std::max<std::size_t>(begin, 1); valid && i < end; ++i) {
      valid = offsets[i - 1] < offsets[i];
    }
  }
  if (!valid) return ParamError{"offsets must increase strictly from 0 to len(values)"};

  const std::size_t n_series = offsets.size() - 1;
  // The rows, the processing order and its sort's scratch, before any of it.
  require_memory(static_cast<double>(n_series) *
                     (kFeatureCount * sizeof(double) + 2 * sizeof(std::size_t)),
                 "the feature rows of the panel");
  auto length = [&](std::size_t i) { return offsets[i + 1] - offsets[i]; };
  std::vector<std::size_t> order(n_series);
  for (const auto [begin, end] : blocks(n_series)) {
    std::iota(order.begin() + static_cast<std::ptrdiff_t>(begin),
              order.begin() + static_cast<std::ptrdiff_t>(end), begin);
  }
  std::vector<std::size_t> scratch;
  stable_sort_interruptible(std::span<std::size_t>(order),
                            [&](std::size_t a, std::size_t b) { return length(a) < length(b); },
                            scratch);
  scratch = std::vector<std::size_t>();

  std::vector<double> rows(n_series * kFeatureCount, 0.0);
  auto failure = parallel_for(n_workers, n_series, [&](std::size_t position) -> Status {
    const std::size_t i = order[position];
    const auto series = values.subspan(static_cast<std::size_t>(offsets[i]),
                                       static_cast<std::size_t>(length(i)));
    Result<FeatureVector> f = feature_vector(series, period, window);
    if (!f.ok()) return f.error();
    std::copy(f.value().begin(), f.value().end(), rows.begin() + static_cast<std::ptrdiff_t>(i * kFeatureCount));
    return std::nullopt;
  });
  if (failure) return std::move(*failure);
  return rows;
}

}  // namespace tidemark
