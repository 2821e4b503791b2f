// The pattern step with the main job's extensions: amounts sized by the
// series' scale, values kept in the generator's domain, and labels a model
// can learn from (sorted positions, the kind of every anomaly).  With no
// extension set it is the plain pattern step, draw for draw and bit for bit.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/interruptible_sort.hpp"
#include "core/memory.hpp"
#include "pattern_injection/pattern_injection.hpp"

namespace tidemark {
namespace {

// 1 / (the normal distribution's 3/4 quantile): the median absolute
// deviation of Gaussian steps times this is their standard deviation.
constexpr double kMadToStd = 1.482602218505602;

// Moves the elements of x[lo, hi) for which `goes_first` holds to its
// front and returns where the others begin.  Branch-free (a swap whatever
// the outcome), since on a series' steps the outcome is a coin toss.
template <class Pred>
std::size_t partition_front(std::span<double> x, std::size_t lo, std::size_t hi,
                            Pred goes_first) {
  std::size_t store = lo;
  for (const auto [begin, end] : blocks(hi - lo)) {
    for (std::size_t i = lo + begin; i < lo + end; ++i) {
      const double v = x[i];
      const bool first = goes_first(v);
      x[i] = x[store];
      x[store] = v;
      store += first ? 1 : 0;
    }
  }
  return store;
}

// The k-th smallest of x (no NaN), leaving every smaller element before
// position k.  A quickselect with branch-free partitions, about twice as
// fast as std::nth_element on random values; a pivot that is the smallest
// value sets its copies aside (count data), and a pathological input falls
// back to nth_element.  The value is unique whichever way it is found.
double kth_smallest(std::span<double> x, std::size_t k) {
  std::size_t lo = 0, hi = x.size();
  for (int round = 0; hi - lo > 24; ++round) {
    if (round == 64) {
      std::nth_element(x.begin() + static_cast<std::ptrdiff_t>(lo),
                       x.begin() + static_cast<std::ptrdiff_t>(k),
                       x.begin() + static_cast<std::ptrdiff_t>(hi));
      return x[k];
    }
    const double a = x[lo], b = x[lo + (hi - lo) / 2], c = x[hi - 1];
    const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
    const std::size_t less = partition_front(x, lo, hi, [&](double v) { return v < pivot; });
    if (k < less) {
      hi = less;
    } else if (less > lo) {
      lo = less;
    } else {  // the pivot is the smallest: set its copies aside
      const std::size_t equal = partition_front(x, lo, hi, [&](double v) { return v == pivot; });
      if (k < equal) return pivot;
      lo = equal;
    }
  }
  std::sort(x.begin() + static_cast<std::ptrdiff_t>(lo),
            x.begin() + static_cast<std::ptrdiff_t>(hi));
  return x[k];
}

// The median of `x` (the mean of the two middle values for an even count);
// reorders x.
double median(std::span<double> x) {
  const std::size_t k = x.size() / 2;
  const double upper = kth_smallest(x, k);
  if (x.size() % 2 == 1) return upper;
  double lower = x[0];  // the largest of the k below
  for (const auto [begin, end] : blocks(k)) {
    for (std::size_t i = begin; i < end; ++i) lower = std::max(lower, x[i]);
  }
  return 0.5 * (lower + upper);
}

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Points an anomaly covers: its position, or a level shift's whole run.
int64_t extent_of(int64_t kind, int64_t p, int64_t n, int32_t duration) {
  if (kind != static_cast<int64_t>(AnomalyKind::kLevelShift)) return 1;
  return std::max<int64_t>(0, std::min<int64_t>(n - p, duration));
}

// Clipping can undo an anomaly (a dip at a count series' zero): such an
// anomaly is not in the data, so it is not reported.
void drop_undone(std::vector<int64_t>& positions, std::vector<int64_t>& kinds,
                 std::span<const double> before, std::span<const double> after,
                 int32_t duration) {
  const auto n = static_cast<int64_t>(after.size());
  std::size_t kept = 0;
  InterruptPacer pacer;
  for (std::size_t j = 0; j < positions.size(); ++j) {
    const int64_t p = positions[j];
    const int64_t end = p + extent_of(kinds[j], p, n, duration);
    pacer.advance(static_cast<uint64_t>(end - p) + 4);
    bool changed = false;
    for (int64_t t = p; t < end && !changed; ++t) {
      const auto i = static_cast<std::size_t>(t);
      changed = !same_bits(before[i], after[i]);
    }
    if (changed) {
      positions[kept] = p;
      kinds[kept] = kinds[j];
      ++kept;
    }
  }
  positions.resize(kept);
  kinds.resize(kept);
}

void sort_unique(std::vector<int64_t>& positions) {
  std::vector<int64_t> scratch;
  stable_sort_interruptible(std::span<int64_t>(positions), std::less<>(), scratch);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// Anomaly positions are distinct, so sorting them orders the kinds too.
void sort_with_kinds(std::vector<int64_t>& positions, std::vector<int64_t>& kinds) {
  using Labelled = std::pair<int64_t, int64_t>;
  require_memory(static_cast<double>(positions.size()) * 4.0 * sizeof(Labelled),
                 "the sorted anomalies");
  std::vector<Labelled> pairs(positions.size()), scratch;
  for (std::size_t j = 0; j < pairs.size(); ++j) pairs[j] = {positions[j], kinds[j]};
  stable_sort_interruptible(std::span<Labelled>(pairs),
                            [](const Labelled& a, const Labelled& b) { return a.first < b.first; },
                            scratch);
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    positions[j] = pairs[j].first;
    kinds[j] = pairs[j].second;
  }
}

}  // namespace

bool PatternConfig::extended() const {
  const ChangepointRanges specified;
  const ChangepointRanges& r = changepoint_ranges;
  const bool ranges = !(r.level_low == specified.level_low &&
                        r.level_high == specified.level_high &&
                        r.trend_low == specified.trend_low &&
                        r.trend_high == specified.trend_high);
  return relative_magnitudes || domain.restricts() || labels || ranges;
}

bool ValueDomain::restricts() const {
  return integer || lower > -std::numeric_limits<double>::infinity() ||
         upper < std::numeric_limits<double>::infinity();
}

void ValueDomain::clip(std::span<double> values) const {
  for (const auto [begin, end] : blocks(values.size())) {
    for (std::size_t i = begin; i < end; ++i) {
      double x = integer ? std::nearbyint(values[i]) : values[i];
      if (x < lower) x = lower;
      if (x > upper) x = upper;
      values[i] = x;
    }
  }
}

double PatternSizing::sized(double amount) const {
  if (!changes()) return amount;
  double a = amount * scale;
  if (whole && a != 0.0 && std::isfinite(a)) {
    const double r = std::nearbyint(a);
    a = r != 0.0 ? r : std::copysign(1.0, a);
  }
  return a;
}

double pattern_scale(std::span<const double> values) {
  if (values.size() < 2) return 1.0;
  const std::size_t n = values.size() - 1;
  require_memory(static_cast<double>(n) * sizeof(double), "the series' steps");
  const std::unique_ptr<double[]> buffer(new double[n]);  // every slot written
  std::size_t m = 0;
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t t = begin + 1; t < end + 1; ++t) {  // kept without a branch
      const double d = values[t] - values[t - 1];
      buffer[m] = d;
      m += (std::isfinite(d) && d != 0.0) ? 1 : 0;
    }
  }
  if (m == 0) return 1.0;
  const std::span<double> steps(buffer.get(), m);
  const double centre = median(steps);
  for (const auto [begin, end] : blocks(m)) {
    for (std::size_t i = begin; i < end; ++i) steps[i] = std::fabs(steps[i] - centre);
  }
  const double scale = kMadToStd * median(steps);
  if (scale > 0.0 && std::isfinite(scale)) return scale;
  // Most steps equal `centre` (all of them, for a ramp): its size is the unit.
  const double size = std::fabs(centre);
  return size > 0.0 && std::isfinite(size) ? size : 1.0;
}

LabelledPatterns apply_labelled_patterns(std::span<double> values, const PatternConfig& c,
                                         uint64_t cp_seed, uint64_t anom_seed,
                                         uint64_t miss_seed) {
  LabelledPatterns out;
  if (c.relative_magnitudes) out.scale = pattern_scale(values);
  const bool clip = c.domain.restricts();
  const PatternSizing sizing{out.scale, clip && c.domain.integer};
  if (c.changepoints) {
    out.cp = inject_changepoints(values, cp_seed, c.num_changepoints, c.changepoint_locations,
                                 c.changepoint_type, c.changepoint_level_changes,
                                 c.changepoint_trend_changes, c.changepoint_variance_changes,
                                 sizing, c.changepoint_ranges);
    if (clip) c.domain.clip(values);
  }
  if (c.anomalies) {
    std::vector<double> before;
    if (clip) {
      require_memory(static_cast<double>(values.size()) * sizeof(double), "a copy of the series");
      before.assign(values.begin(), values.end());
    }
    out.anom = inject_anomalies(values, anom_seed, c.anomaly_types, c.anomaly_fraction,
                                sizing.sized(c.spike_magnitude), sizing.sized(c.dip_magnitude),
                                sizing.sized(c.level_shift_magnitude), c.level_shift_duration,
                                &out.anom_kinds);
    if (clip) {
      c.domain.clip(values);
      drop_undone(out.anom, out.anom_kinds, before, values, c.level_shift_duration);
    }
  }
  if (c.missing_data) {
    out.miss = inject_missingness(values, miss_seed, c.missing_pattern, c.missing_rate,
                                  c.missing_block_size, c.missing_seasonal_period);
  }
  if (c.labels) {
    sort_unique(out.cp);
    sort_with_kinds(out.anom, out.anom_kinds);
  }
  return out;
}

}  // namespace tidemark
