/*
 * Adds spikes, dips and level shifts to a series in place. It draws k distinct positions, k being
 * anomaly_fraction times the length, then for each position in draw order draws one kind from the
 * resolved type names and applies that kind's amount. The positions come back in draw order, with
 * the kind codes appended to kinds_out in the same order.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/integer_cast.hpp"
#include "core/interrupt.hpp"
#include "pattern_injection/injection_internal.hpp"
#include "pattern_injection/pattern_injection.hpp"

namespace tidemark {
namespace {

// Unrecognised names become kOther: they are still drawn like any kind and change no value, yet
// their position is returned and their code is -1.
AnomalyKind anomaly_kind(const std::string& name) {
  if (name == "spike") return AnomalyKind::kSpike;
  if (name == "dip") return AnomalyKind::kDip;
  if (name == "level_shift") return AnomalyKind::kLevelShift;
  return AnomalyKind::kOther;
}

struct AnomalyAmounts {
  double spike;
  double dip;
  double level_shift;
  int64_t duration;
};

// Adds `amount` from p up to min(n, p + duration); 64-bit so a huge
// duration cannot wrap, and a negative one touches nothing.
void shift_level(std::span<double> values, int64_t p, int64_t duration, double amount) {
  // For example, with length 10, p 8 and duration 5, end is min(10, 13) = 10, so indices 8 and 9
  // shift; a duration of 0 gives end = p and nothing changes.
  const int64_t end = std::min(injection::length_of(values.size()), p + duration);
  if (end <= p) return;
  for (const auto [begin, stop] : blocks(static_cast<std::size_t>(end - p))) {
    for (std::size_t t = begin; t < stop; ++t) values[static_cast<std::size_t>(p) + t] += amount;
  }
}

void apply_anomaly(std::span<double> values, int64_t p, AnomalyKind kind,
                   const AnomalyAmounts& a) {
  const auto at = static_cast<std::size_t>(p);
  switch (kind) {
    case AnomalyKind::kSpike: values[at] += a.spike; break;
    case AnomalyKind::kDip: values[at] += a.dip; break;
    case AnomalyKind::kLevelShift: shift_level(values, p, a.duration, a.level_shift); break;
    case AnomalyKind::kOther: break;
  }
}

}  // namespace

std::vector<int64_t> inject_anomalies(std::span<double> values, uint64_t seed,
                                      std::span<const std::string> anomaly_types,
                                      double anomaly_fraction, double spike_magnitude,
                                      double dip_magnitude, double level_shift_magnitude,
                                      int32_t level_shift_duration,
                                      std::vector<int64_t>* kinds_out) {
  // For example, a fraction of 0.05 over 200 points gives k = 10; a zero fraction or an empty
  // series returns before any draw.
  const int32_t k = saturating_i32(anomaly_fraction * injection::length_as_i32(values.size()));
  if (k <= 0) return {};
  RandomStream s(seed);
  std::vector<int64_t> positions =
      sample_distinct_indices(s, injection::length_of(values.size()), k);

  // Names resolved once; the kind draw below fails on an empty list.
  std::vector<AnomalyKind> kinds;
  kinds.reserve(anomaly_types.size());
  for (const std::string& name : anomaly_types) kinds.push_back(anomaly_kind(name));
  const auto kind_count = static_cast<int32_t>(
      std::min<std::size_t>(kinds.size(), std::numeric_limits<int32_t>::max()));

  const AnomalyAmounts amounts{spike_magnitude, dip_magnitude, level_shift_magnitude,
                               level_shift_duration};
  InterruptPacer pacer;
  const auto shift_cost = static_cast<uint64_t>(std::max(level_shift_duration, 0));
  for (const int64_t p : positions) {
    pacer.advance(10 + shift_cost);
    // Kind draws come from the same stream after all position draws, one per position, so
    // reordering these steps changes every result for a given seed.
    const int32_t i = s.sample_int_range(0, kind_count);
    apply_anomaly(values, p, kinds[static_cast<std::size_t>(i)], amounts);
    if (kinds_out) kinds_out->push_back(static_cast<int64_t>(kinds[static_cast<std::size_t>(i)]));
  }
  return positions;
}

}  // namespace tidemark
