/*
 * Checks batch specs, lays the series of all specs out in one flat index space, generates them on
 * the worker pool and copies them out per spec. prepare refuses bad specs and oversized batches
 * before anything is generated, then builds offsets as prefix sums of the per-spec series counts.
 * run_one maps a flat index back to its spec and series, and run drives it through an ordered
 * parallel loop. Running out of memory anywhere becomes a ParamError.
 */
#include "batch/batch.hpp"

#include "core/memory.hpp"

#include <algorithm>
#include <new>
#include <string>

namespace tidemark {

// Overwrites the series' three position lists with what the steps report; a disabled step leaves
// its list empty.
void apply_patterns(SeriesOutput& series, const PatternConfig& config, uint64_t cp_seed,
                    uint64_t anom_seed, uint64_t miss_seed) {
  PatternPositions p = apply_patterns(series.values, config, cp_seed, anom_seed, miss_seed);
  series.cp_indices = std::move(p.cp);
  series.anom_indices = std::move(p.anom);
  series.miss_indices = std::move(p.miss);
}

PatternPositions apply_patterns(std::span<double> values, const PatternConfig& config,
                                uint64_t cp_seed, uint64_t anom_seed, uint64_t miss_seed) {
  // Each step works in place, so it sees the values the earlier steps produced.
  PatternPositions series;
  if (config.changepoints) {
    series.cp = inject_changepoints(
        values, cp_seed, config.num_changepoints, config.changepoint_locations,
        config.changepoint_type, config.changepoint_level_changes,
        config.changepoint_trend_changes, config.changepoint_variance_changes);
  }
  if (config.anomalies) {
    series.anom = inject_anomalies(
        values, anom_seed, config.anomaly_types, config.anomaly_fraction,
        config.spike_magnitude, config.dip_magnitude, config.level_shift_magnitude,
        config.level_shift_duration);
  }
  if (config.missing_data) {
    series.miss =
        inject_missingness(values, miss_seed, config.missing_pattern, config.missing_rate,
                           config.missing_block_size, config.missing_seasonal_period);
  }
  return series;
}

namespace {

// What a batch reports when memory runs out, wherever it ran out.
constexpr const char* kSeriesOutOfMemory = "could not allocate memory for the series";

// Example: gen_seeds with 2 entries for 3 series gives "gen_seeds length 2 < 3 (n_series)".
Status short_seeds(const char* name, std::size_t have, std::size_t need, const char* unit) {
  return param_error(std::string(name) + " length " + std::to_string(have) + " < " +
                     std::to_string(need) + " (" + unit + ")");
}

// Everything that would make a series unsafe to attempt is refused here,
// before any series of any spec is generated.  A spec without series is
// not checked: there is nothing to attempt.
Status check_spec(const BatchSpec& spec, bool single_group) {
  const std::size_t n_series = spec.lengths.size();
  if (n_series == 0) return std::nullopt;
  // A single group skips this check, because series_count simply truncates to the seeds it has.
  if (!single_group && spec.gen_seeds.size() < n_series) {
    return short_seeds("gen_seeds", spec.gen_seeds.size(), n_series, "n_series");
  }
  // Each series takes three pattern seeds, at 3*i, 3*i+1 and 3*i+2, for the changepoint, anomaly
  // and missingness steps.
  if (spec.pi_seeds.size() < 3 * n_series) {
    return short_seeds("pi_seeds", spec.pi_seeds.size(), 3 * n_series,
                       "n_series \u00d7 3");
  }
  for (std::size_t i = 0; i < n_series; ++i) {
    // Refused because run_one casts the length to std::size_t, which would turn a negative value
    // into a huge size.
    if (spec.lengths[i] < 0) {
      return param_error("lengths[" + std::to_string(i) + "] must be >= 0");
    }
  }
  return check_pattern_config(spec.pattern);
}

// A single group walks lengths, gen_seeds and pi_seeds in lockstep and
// stops at the shortest (a short gen_seeds silently yields fewer series);
// a multi-batch spec has been checked to hold seeds for every length.
std::size_t series_count(const BatchSpec& spec) {
  // Example: 5 lengths, 4 gen seeds and 12 pi seeds give min(5, 4, 4) = 4 series.
  return std::min({spec.lengths.size(), spec.gen_seeds.size(), spec.pi_seeds.size() / 3});
}

// Zero-filled outputs are touched as they are allocated, so on an
// overcommitting system a batch larger than memory would be killed rather
// than see an allocation failure: refuse it up front instead.  Each series
// also costs its result objects, a few hundred bytes.
Status check_memory(std::span<const BatchSpec> specs) {
  constexpr uint64_t kPerSeries = 512;
  uint64_t bytes = 0;
  for (const BatchSpec& spec : specs) {
    for (std::size_t i = 0; i < series_count(spec); ++i) {
      // Example: lengths 1000 and 0 need 1000*8+512 plus 0+512, which is 9024 bytes. The clamp
      // keeps any negative length from becoming a huge unsigned count.
      bytes += static_cast<uint64_t>(std::max<int32_t>(spec.lengths[i], 0)) * sizeof(double) +
               kPerSeries;
    }
  }
  return check_available_memory(bytes, "the batch");
}

}  // namespace

BatchRun::BatchRun(std::span<const BatchSpec> specs, std::vector<std::size_t> offsets)
    : specs_(specs), offsets_(std::move(offsets)), series_(offsets_.back()) {}

std::variant<BatchRun, LoopFailure> BatchRun::prepare(std::span<const BatchSpec> specs,
                                                      bool single_group) {
  // Allocations made while checking and laying out the batch, such as error texts and offsets, are
  // also covered by the catch below.
  try {
    for (const BatchSpec& spec : specs) {
      Status refusal = check_spec(spec, single_group);
      if (refusal) return LoopFailure{std::move(*refusal)};
    }
    if (Status refusal = check_memory(specs)) return LoopFailure{std::move(*refusal)};
    // offsets[j] is spec j's first flat index and the last entry is the total. Example: counts 2,
    // 0 and 3 give 0, 2, 2, 5.
    std::vector<std::size_t> offsets(specs.size() + 1, 0);
    for (std::size_t j = 0; j < specs.size(); ++j) {
      offsets[j + 1] = offsets[j] + series_count(specs[j]);
    }
    return BatchRun(specs, std::move(offsets));
  } catch (const std::bad_alloc&) {  // the series table itself did not fit
    return LoopFailure{ParamError{kSeriesOutOfMemory}};
  }
}

Status BatchRun::run_one(std::size_t flat) {
  // The search starts at the second offset, so empty specs are skipped. Example: with offsets 0,
  // 2, 2, 5 and flat 2, it lands on 5, giving j = 2 and i = 0.
  const auto spec_end = std::upper_bound(offsets_.begin() + 1, offsets_.end(), flat);
  const auto j = static_cast<std::size_t>(spec_end - offsets_.begin() - 1);
  const BatchSpec& spec = specs_[j];
  const std::size_t i = flat - offsets_[j];
  // If generation fails, the function returns before the pattern step and series_[flat] keeps its
  // constructed value.
  PackedSeries series(static_cast<std::size_t>(spec.lengths[i]));
  Status status = generate_series(spec.gen_type, spec.scalar_params, spec.array_params,
                                  spec.gen_seeds[i], series.values());
  if (status) return status;
  const uint64_t* seeds = &spec.pi_seeds[3 * i];
  // Only the extended path records a scale; anomaly kinds are kept only when labels is set.
  if (spec.pattern.extended()) {
    const LabelledPatterns labels =
        apply_labelled_patterns(series.values(), spec.pattern, seeds[0], seeds[1], seeds[2]);
    series.attach_positions(labels.cp, labels.anom, labels.miss,
                            spec.pattern.labels ? labels.anom_kinds : std::vector<int64_t>{});
    series.set_scale(labels.scale);
  } else {
    const PatternPositions positions =
        apply_patterns(series.values(), spec.pattern, seeds[0], seeds[1], seeds[2]);
    series.attach_positions(positions.cp, positions.anom, positions.miss);
  }
  series_[flat] = std::move(series);
  return std::nullopt;
}

std::optional<LoopFailure> BatchRun::run(
    std::size_t n_workers, const std::function<bool(std::size_t, std::size_t)>& deliver) {
  std::optional<LoopFailure> failure = parallel_for_ordered(
      n_workers, size(), [&](std::size_t flat) { return run_one(flat); }, deliver);
  // Out-of-memory is reported with the refusal text when memory was refused up front, and with the
  // fixed message otherwise.
  if (auto* oom = failure ? std::get_if<OutOfMemory>(&*failure) : nullptr) {
    return LoopFailure{ParamError{oom->refusal.empty() ? kSeriesOutOfMemory : oom->refusal}};
  }
  return failure;
}

std::variant<BatchResult, LoopFailure> run_batches(std::span<const BatchSpec> specs,
                                                   std::size_t n_workers,
                                                   bool single_group) {
  auto prepared = BatchRun::prepare(specs, single_group);
  if (auto* refusal = std::get_if<LoopFailure>(&prepared)) return std::move(*refusal);
  BatchRun& batch = std::get<BatchRun>(prepared);
  // The deliver callback takes nothing out, so every series remains in series() for the copy
  // below.
  if (auto failure = batch.run(n_workers, [](std::size_t, std::size_t) { return true; })) {
    return std::move(*failure);
  }
  // Copying can still run out of memory after generation has succeeded.
  try {
    BatchResult results(batch.group_count());
    for (std::size_t j = 0; j < batch.group_count(); ++j) {
      for (std::size_t i = 0; i < batch.group_size(j); ++i) {
        const PackedSeries& packed = batch.series(batch.group_begin(j) + i);
        // Only the values and the three position lists are copied; the anomaly kinds and the scale
        // are dropped.
        auto copy = [](auto span) { return std::vector(span.begin(), span.end()); };
        results[j].push_back(SeriesOutput{copy(packed.values()), copy(packed.cp_indices()),
                                          copy(packed.anom_indices()),
                                          copy(packed.miss_indices())});
      }
    }
    return results;
  } catch (const std::bad_alloc&) {
    return LoopFailure{ParamError{kSeriesOutOfMemory}};
  }
}

}  // namespace tidemark
