/*
 * Validates pattern-injection parameters: each check returns a Status carrying a param_error
 * message for the first rule broken, or std::nullopt when all hold.
 */
#include <cmath>

#include "pattern_injection/pattern_injection.hpp"

namespace tidemark {

Status check_changepoint_params(int32_t num_changepoints) {
  // Zero is accepted and means no changepoints are injected.
  if (num_changepoints < 0) return param_error("num_changepoints must be >= 0");
  return std::nullopt;
}

Status check_anomaly_params(double anomaly_fraction, int32_t level_shift_duration) {
  if (anomaly_fraction < 0.0) return param_error("anomaly_fraction must be >= 0");
  if (level_shift_duration < 0) return param_error("level_shift_duration must be >= 0");
  return std::nullopt;
}

namespace {

bool drawable(double low, double high) {
  // Both ends must be finite and low strictly below high, so [1, 1] or an infinite end is refused
  // before any amount is drawn from it.
  return low < high && std::isfinite(low) && std::isfinite(high);
}

}  // namespace

// Disabled steps never run, so their fields are not held against the config.
Status check_pattern_config(const PatternConfig& config) {
  if (config.changepoints) {
    // The per-step check runs first, so a negative count is reported before a bad range.
    if (Status s = check_changepoint_params(config.num_changepoints)) return s;
    const ChangepointRanges& r = config.changepoint_ranges;
    if (!drawable(r.level_low, r.level_high)) {
      return param_error("changepoint_level_range must be [low, high], finite, low < high");
    }
    if (!drawable(r.trend_low, r.trend_high)) {
      return param_error("changepoint_trend_range must be [low, high], finite, low < high");
    }
  }
  if (config.anomalies) {
    if (Status s = check_anomaly_params(config.anomaly_fraction, config.level_shift_duration)) {
      return s;
    }
  }
  return std::nullopt;
}

}  // namespace tidemark
