// Changepoints, anomalies and missing values injected into a series in
// place; each function seeds its own RandomStream and returns the positions
// it touched.  Shared by the Python functions and the batch engine.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/param_error.hpp"
#include "rng/random_stream.hpp"

namespace tidemark {

// The values a series may take: within [lower, upper], whole numbers when
// `integer`.  The default admits everything and changes nothing.
struct ValueDomain {
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  bool integer = false;

  bool restricts() const;
  // Rounds (integer domains, half to even) and clips every value into the
  // domain; NaN stays NaN.
  void clip(std::span<double> values) const;
};

// How amounts are sized for one series: multiplied by `scale` and, with
// `whole`, rounded to whole numbers of at least 1 in size.  The default
// leaves every amount as given.
struct PatternSizing {
  double scale = 1.0;
  bool whole = false;

  bool changes() const { return !(scale == 1.0) || whole; }
  double sized(double amount) const;
};

// The ranges changepoint amounts are drawn from when not given (before
// sizing); the defaults are the specified ones.
struct ChangepointRanges {
  double level_low = -20.0, level_high = 20.0;
  double trend_low = -0.5, trend_high = 0.5;
};

// The parsed pi_config dictionary of a batch group; fields as the keys.
struct PatternConfig {
  bool changepoints = false;
  int32_t num_changepoints = 0;
  std::string changepoint_type = "level";
  std::vector<double> changepoint_locations;
  std::vector<double> changepoint_level_changes;
  std::vector<double> changepoint_trend_changes;
  std::vector<double> changepoint_variance_changes;

  bool anomalies = false;
  std::vector<std::string> anomaly_types;
  double anomaly_fraction = 0.0;
  double spike_magnitude = 0.0;
  double dip_magnitude = 0.0;
  double level_shift_magnitude = 0.0;
  int32_t level_shift_duration = 0;

  bool missing_data = false;
  std::string missing_pattern = "random";
  double missing_rate = 0.0;
  int32_t missing_block_size = 1;
  int32_t missing_seasonal_period = 1;

  // Beside the nineteen keys above, each off unless its key is given:
  // "magnitudes" = "relative" sizes every amount by the series' scale
  // (pattern_scale of the clean series); "domain_lower", "domain_upper" and
  // "domain_integer" keep changed values in the generator's domain; "labels"
  // asks for sorted, de-duplicated positions with the anomalies' kinds and
  // the scale (see apply_labelled_patterns); the two ranges replace the
  // ranges drawn changepoint amounts come from.
  bool relative_magnitudes = false;
  ValueDomain domain;
  bool labels = false;
  // "changepoint_level_range", "changepoint_trend_range": [low, high].
  ChangepointRanges changepoint_ranges;

  bool extended() const;
};

// Refusals for counts that have no meaning (negative); the messages name the
// parameter.  Checked by the Python functions and, for enabled steps, when a
// batch config is parsed.
Status check_changepoint_params(int32_t num_changepoints);
Status check_anomaly_params(double anomaly_fraction, int32_t level_shift_duration);
Status check_pattern_config(const PatternConfig& config);

// k distinct positions below n in draw order (Floyd's algorithm).
std::vector<int64_t> sample_distinct_indices(RandomStream& s, int64_t n, int64_t k);

std::vector<int64_t> inject_changepoints(std::span<double> values, uint64_t seed,
                                         int32_t num_changepoints,
                                         std::span<const double> locations,
                                         const std::string& changepoint_type,
                                         std::span<const double> level_changes,
                                         std::span<const double> trend_changes,
                                         std::span<const double> variance_changes,
                                         const PatternSizing& sizing = {},
                                         const ChangepointRanges& ranges = {});

// The kind of each anomaly, in the order of the positions (with `kinds`).
enum class AnomalyKind : int64_t { kSpike = 0, kDip = 1, kLevelShift = 2, kOther = -1 };

std::vector<int64_t> inject_anomalies(std::span<double> values, uint64_t seed,
                                      std::span<const std::string> anomaly_types,
                                      double anomaly_fraction, double spike_magnitude,
                                      double dip_magnitude, double level_shift_magnitude,
                                      int32_t level_shift_duration,
                                      std::vector<int64_t>* kinds = nullptr);

// Throws InternalFailure for a seasonal period or block size below 1 when
// the pattern reaches them (the Python function refuses these beforehand).
std::vector<int64_t> inject_missingness(std::span<double> values, uint64_t seed,
                                        const std::string& pattern, double missing_rate,
                                        int32_t missing_block_size,
                                        int32_t missing_seasonal_period);

// The unit of relative magnitudes: 1.4826 times the median absolute
// deviation of the series' non-zero finite steps x[t] - x[t-1] (a robust
// standard deviation of a step).  Zero steps are left out, so a count or
// intermittent series is measured by the size of its moves rather than by
// how rarely it moves.  Equal non-zero steps give their absolute size; a
// series without a non-zero step gives 1.
double pattern_scale(std::span<const double> values);

// What the pattern step of a series reports in labelled mode: changepoint
// positions sorted and de-duplicated, anomaly positions sorted with their
// kinds (AnomalyKind codes) aligned, missing positions, and the scale the
// amounts were multiplied by.
struct LabelledPatterns {
  std::vector<int64_t> cp, anom, anom_kinds, miss;
  double scale = 1.0;
};

// The pattern step with the extensions of `config`: draws, positions and
// values equal apply_patterns' when no extension is set.  With a
// restricting domain the series is clipped into it after the changepoint
// and the anomaly steps, and an anomaly that changed no value once clipped
// (a dip at the domain's floor) is not reported.
LabelledPatterns apply_labelled_patterns(std::span<double> values, const PatternConfig& config,
                                         uint64_t cp_seed, uint64_t anom_seed,
                                         uint64_t miss_seed);

}  // namespace tidemark
