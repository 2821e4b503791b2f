/*
 * Builds a synthetic series as (trend + seasonality + irregular noise) times a drawn scale, using
 * the parameter ranges in s and three pools of codes and periods. Each attempt refills the shared
 * Workspace in a fixed order: trend, summed seasonal components, their additive or multiplicative
 * blend into the structural part, then noise sized by that part's spread. All draws come from one
 * seeded stream in that order. An attempt is retried when its noise cannot be drawn, its values
 * are not finite and bounded, or, for two or more values, its spread is too small. After
 * kTsiAttempts failures the output is plain standard normal draws.
 */
#include "generators/tsi/tsi.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "core/integer_cast.hpp"
#include "core/internal_failure.hpp"
#include "core/interrupt.hpp"
#include "core/interruptible_sort.hpp"
#include "core/memory.hpp"
#include "generators/composite.hpp"
#include "math/math.hpp"
#include "rng/innovations.hpp"
#include "rng/random_stream.hpp"

namespace tidemark {
namespace {

constexpr double kTwoPi = 6.283185307179586;

using composite::draw_log_range;
using composite::draw_range;

// Reused by every attempt: the four length-n parts, plus knot positions, knot values and sort
// scratch for the piecewise-linear trend.
struct Workspace {
  std::vector<double> trend, seasonal, structural, noise;
  std::vector<double> positions, knot_values, sort_scratch;
};

void fill_blocks(std::span<double> v, double value) {
  for (const auto [begin, end] : blocks(v.size())) {
    std::fill(v.begin() + static_cast<std::ptrdiff_t>(begin),
              v.begin() + static_cast<std::ptrdiff_t>(end), value);
  }
}


// An entry of a pool: no draw for a single entry.  Pools beyond the signed
// 32-bit range are drawn over their first 2^31 - 1 entries.
double pool_entry(RandomStream& s, const std::vector<double>& pool) {
  if (pool.size() == 1) return pool[0];
  const auto bound = static_cast<int32_t>(
      std::min<std::size_t>(pool.size(), static_cast<std::size_t>(std::numeric_limits<int32_t>::max())));
  return pool[static_cast<std::size_t>(s.sample_int_range(0, bound))];
}

double logistic(double y) { return 1.0 / (1.0 + math::exp(-y)); }

// The drawn code picks the shape, and a is its amplitude. Codes 1 to 3 run from 0 at the first
// value to about a at the last, code 5 saturates towards a, and any other code leaves only the
// level.
void draw_trend(std::span<const double> s, const std::vector<double>& pool, RandomStream& stream,
                double denominator, Workspace& ws) {
  const int32_t code = saturating_i32(pool_entry(stream, pool));
  const double level = draw_range(stream, s[6], s[7]);
  const double a = draw_range(stream, s[0], s[1]);
  std::vector<double>& trend = ws.trend;
  const std::size_t n = trend.size();
  auto x_at = [denominator](std::size_t i) { return static_cast<double>(i) / denominator; };
  InterruptPacer pacer;
  switch (code) {
    case 1:
      for (const auto [begin, end] : blocks(n)) {
        for (std::size_t i = begin; i < end; ++i) trend[i] = x_at(i) * a;
      }
      break;
    case 2: {
      double r = draw_range(stream, s[2], s[3]);
      if (stream.uniform01() < 0.5) r = -r;
      // Dividing by exp(r) - 1 pins the curve to a at x = 1. For example, r = ln 2 gives end = 1,
      // so at x = 0.5 the trend is (sqrt 2 - 1) a, about 0.414 a.
      const double end = math::exp(r) - 1.0;
      for (std::size_t i = 0; i < n; ++i) {
        pacer.advance(30);
        trend[i] = (math::exp(r * x_at(i)) - 1.0) * a / end;
      }
      break;
    }
    case 3: {
      const double k = stream.sample_uniform(5.0, 15.0);
      const double m = stream.sample_uniform(0.25, 0.75);
      // start and span rescale the logistic of steepness k and midpoint m so that it begins at 0.
      // For k = 10 and m = 0.5, start is about 0.0067 and span about 0.9866.
      const double start = logistic(-k * m);
      const double span = logistic(k * (1.0 - m)) - start + 1e-12;
      for (std::size_t i = 0; i < n; ++i) {
        pacer.advance(30);
        trend[i] = (logistic(k * (x_at(i) - m)) - start) * a / span;
      }
      break;
    }
    case 4: {
      int32_t knots = saturating_i32(s[4]);
      const int32_t knots_hi = saturating_i32(s[5]);
      if (knots < knots_hi) knots = composite::draw_int_inclusive(stream, knots, knots_hi);
      const auto c = static_cast<std::size_t>(std::max<int32_t>(1, knots));
      // Positions and values of c + 2 knots, and the sort's scratch.
      require_memory((3.0 * static_cast<double>(c) + 4.0) * sizeof(double),
                     "tsi: the knots of the piecewise-linear trend");
      ws.positions.resize(c + 2);
      ws.knot_values.resize(c + 2);
      // Knot 0 is fixed at 0, the c interior knots lie between 0.1 and 0.9, and knot c + 1 is
      // fixed at 1, so every x in [0, 1] falls inside a segment.
      ws.positions[0] = 0.0;
      for (std::size_t j = 1; j <= c; ++j) {
        pacer.advance(8);
        ws.positions[j] = 0.1 + 0.8 * stream.unit_mantissa();
      }
      // Any correct sort gives the same bits: equal positions are equal doubles.
      stable_sort_interruptible(std::span<double>(ws.positions).subspan(1, c), std::less<>(),
                                ws.sort_scratch);
      ws.positions[c + 1] = 1.0;
      // A zero amplitude draws nothing here and sets every knot to -0.0, so later components of
      // the attempt take different stream values than they would after c + 2 draws.
      if (a != 0.0) {
        const double bound = std::fabs(a);
        for (double& v : ws.knot_values) {
          pacer.advance(8);
          v = stream.sample_uniform(-bound, bound);
        }
      } else {
        fill_blocks(ws.knot_values, -0.0);
      }
      // x only increases and the positions are sorted, so the search position k carries over from
      // one value to the next, and the pacer is charged for the knots it passes.
      std::size_t k = 1;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t before = k;
        trend[i] = interpolate_knots(ws.positions, ws.knot_values, x_at(i), k);
        pacer.advance(8 + (k - before));
      }
      break;
    }
    case 5: {
      const double tau = stream.sample_uniform(0.15, 0.5);
      for (std::size_t i = 0; i < n; ++i) {
        pacer.advance(30);
        trend[i] = (1.0 - math::exp(-x_at(i) / tau)) * a;
      }
      break;
    }
    default:
      fill_blocks(trend, 0.0);
      break;
  }
  // The level is added after every shape, including the flat default.
  for (const auto [begin, end] : blocks(n)) {
    for (std::size_t i = begin; i < end; ++i) trend[i] = trend[i] + level;
  }
}

// Sums count sine components into the seasonal buffer, with no component when count is zero or
// below. A harmonic component adds second and third harmonics at 0.4 and 0.2 of the amplitude.
// Modulation scales a component by 1 + y sin(...), with a period between 0.3 and 1.5 times the
// series length.
void draw_seasonality(std::span<const double> s, const std::vector<double>& pool,
                      RandomStream& stream, Workspace& ws) {
  std::vector<double>& seasonal = ws.seasonal;
  fill_blocks(seasonal, 0.0);
  int32_t count = saturating_i32(s[8]);
  const int32_t count_hi = saturating_i32(s[9]);
  if (count < count_hi) count = composite::draw_int_inclusive(stream, count, count_hi);
  const std::size_t n = seasonal.size();
  const double length = static_cast<double>(n);
  InterruptPacer pacer;
  for (int32_t c = 0; c < count; ++c) {
    pacer.advance(40);
    const double period = pool_entry(stream, pool);
    const double amplitude = draw_log_range(stream, s[10], s[11]);
    const double phase = kTwoPi * stream.unit_mantissa();
    // Both uniforms are drawn for every component, whatever s[12] and s[13] are; w, y and psi are
    // drawn only when the component is modulated.
    const double u_h = stream.uniform01();
    const double u_m = stream.uniform01();
    const bool modulated = s[12] > u_m;
    double w = 0.0, y = 0.0, psi = 0.0;
    if (modulated) {
      w = 0.3 + 1.2 * stream.unit_mantissa();
      y = 0.3 + 0.5 * stream.unit_mantissa();
      psi = kTwoPi * stream.unit_mantissa();
    }
    const bool harmonic = u_h < s[13];
    const uint64_t cost = (harmonic ? 60 : 20) + (modulated ? 20 : 0);
    for (std::size_t i = 0; i < n; ++i) {
      pacer.advance(cost);
      const double theta = kTwoPi * static_cast<double>(i) / period + phase;
      double value = harmonic ? amplitude * (math::sin(theta) + 0.4 * math::sin(2.0 * theta) +
                                             0.2 * math::sin(3.0 * theta))
                              : amplitude * math::sin(theta);
      if (modulated) {
        value = value * (1.0 + y * math::sin(kTwoPi * static_cast<double>(i) / (w * length) + psi));
      }
      seasonal[i] = seasonal[i] + value;
    }
  }
}

// Returns the population standard deviation of the structural part.
double combine(std::span<const double> s, RandomStream& stream, Workspace& ws) {
  const std::vector<double>& trend = ws.trend;
  const std::vector<double>& seasonal = ws.seasonal;
  std::vector<double>& structural = ws.structural;
  const std::size_t n = trend.size();
  const bool flat = all_in_blocks(n, [&](std::size_t i) { return seasonal[i] == 0.0; });
  // Chooses the multiplicative blend with probability s[20], but only when some seasonal value is
  // non-zero.
  if (!flat && s[20] > stream.uniform01()) {
    double lo = trend[0], trend_peak = std::fabs(trend[0]), seasonal_peak = std::fabs(seasonal[0]);
    for (const auto [begin, end] : blocks(n)) {
      // Index 0 seeded the extrema, so the scan starts at 1.
      for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) {
        lo = std::min(lo, trend[i]);
        trend_peak = std::max(trend_peak, std::fabs(trend[i]));
        seasonal_peak = std::max(seasonal_peak, std::fabs(seasonal[i]));
      }
    }
    // Lifts the trend so that its minimum becomes positive. A trend from -3 to 2 has peak 3, so
    // shift = 0.4 + 3 = 3.4 and the lowest value becomes 0.4.
    const double shift = lo <= 0.0 ? 0.1 * (trend_peak + 1.0) - lo : 0.0;
    // Keeps the seasonal factor within [0.2, 1.8]. For a seasonal peak of 2, divisor = 2.5.
    const double divisor = std::max(1.25 * seasonal_peak, 1.0);
    for (const auto [begin, end] : blocks(n)) {
      for (std::size_t i = begin; i < end; ++i) {
        structural[i] = (1.0 + seasonal[i] / divisor) * (trend[i] + shift);
      }
    }
  } else {
    for (const auto [begin, end] : blocks(n)) {
      for (std::size_t i = begin; i < end; ++i) structural[i] = trend[i] + seasonal[i];
    }
  }
  return n == 1 ? 0.0 : composite::population_moments(structural).sd;
}

// Fills the noise buffer; false when the drawn scale cannot drive the noise
// (a non-finite Gaussian or AR(1) scale, a NaN Laplace scale): the attempt
// is abandoned where its first shock would have been drawn.
bool draw_irregular(std::span<const double> s, const std::vector<double>& pool, double sd,
                    RandomStream& stream, Workspace& ws) {
  std::vector<double>& noise = ws.noise;
  const double ratio = draw_log_range(stream, s[14], s[15]);
  const int32_t code = saturating_i32(pool_entry(stream, pool));
  // A structural spread below 1e-9 falls back to a base of 1, so a flat structure still gets noise
  // of size ratio.
  const double sigma = (sd < 1e-9 ? 1.0 : sd) * ratio;
  // A zero or negative scale gives zero noise with no draws. A NaN scale fails this test and
  // reaches the switch.
  if (sigma <= 0.0) {
    fill_blocks(noise, 0.0);
    return true;
  }
  const std::size_t n = noise.size();
  switch (code) {
    case 1: {
      // phi is drawn before the scale is checked, so an abandoned attempt has still consumed it.
      const double phi = draw_range(stream, s[16], s[17]);
      if (!std::isfinite(sigma)) return false;
      // For |phi| < 1 the innovation scale sigma sqrt(1 - phi^2) keeps each value's standard
      // deviation at sigma, matching the first value. For |phi| >= 1 the clamp to 0 leaves a pure
      // phi recursion.
      const double innovation_scale = sigma * std::sqrt(std::max(1.0 - phi * phi, 0.0));
      noise[0] = sigma * stream.standard_normal();
      InterruptPacer pacer;
      for (std::size_t i = 1; i < n; ++i) {
        pacer.advance(8);
        noise[i] = phi * noise[i - 1] + innovation_scale * stream.standard_normal();
      }
      return true;
    }
    case 2: {
      double alpha = stream.sample_uniform(0.05, 0.25);
      double beta = stream.sample_uniform(0.5, 0.9);
      // Shrinks alpha and beta in proportion so that their sum is at most 0.98. For example, 0.2 +
      // 0.9 = 1.1 gives shrink 0.891, alpha 0.178 and beta 0.802.
      if (alpha + beta > 0.98) {
        const double shrink = 0.98 / (alpha + beta);
        alpha = alpha * shrink;
        beta = beta * shrink;
      }
      const double variance = sigma * sigma;
      // omega = (1 - alpha - beta) sigma^2 makes sigma^2 the fixed point of the variance
      // recursion, and h starts there.
      const double omega = (1.0 - alpha - beta) * variance;
      double h = variance;
      InterruptPacer pacer;
      for (double& e : noise) {
        pacer.advance(12);
        e = stream.standard_normal() * std::sqrt(h);
        // h is updated after the shock, so each shock uses the variance carried from the previous
        // step.
        h = beta * h + (alpha * (e * e) + omega);
      }
      return true;
    }
    case 3: {
      const double dof = draw_range(stream, s[18], s[19]);
      fill_innovations(stream, InnovationSpec{1, dof}, sigma, noise);
      return true;
    }
    case 4: {
      if (std::isnan(sigma)) return false;
      fill_innovations(stream, InnovationSpec{2, 0.0}, sigma, noise);
      return true;
    }
    default: {
      if (!std::isfinite(sigma)) return false;
      InterruptPacer pacer;
      for (double& e : noise) {
        pacer.advance(8);
        e = sigma * stream.standard_normal();
      }
      return true;
    }
  }
}

}  // namespace

// Requires sorted positions, at least two of them, and k >= 1. It advances k to the first position
// not below x, or to the last one, then interpolates linearly between knots k - 1 and k. Positions
// 0, 0.3, 1 with values 0, 3, 1 at x = 0.5 give k = 2 and 3 - 2 * 0.2 / 0.7, about 2.43. Equal
// neighbouring positions return the left value.
double interpolate_knots(std::span<const double> positions, std::span<const double> knot_values,
                         double x, std::size_t& k) {
  const std::size_t last = positions.size() - 1;
  while (k < last && !(x <= positions[k])) ++k;
  const double p0 = positions[k - 1], p1 = positions[k];
  if (!(p0 < p1)) return knot_values[k - 1];
  const double v0 = knot_values[k - 1], v1 = knot_values[k];
  return v0 + (v1 - v0) * ((x - p0) / (p1 - p0));
}

void generate_tsi(std::span<double> values, std::span<const double> s,
                  std::span<const std::vector<double>> arrays, uint64_t seed) {
  const std::size_t n = values.size();
  if (n == 0) return;
  const std::vector<double>& trend_pool = arrays[0];
  const std::vector<double>& period_pool = arrays[1];
  const std::vector<double>& irregular_pool = arrays[2];
  if (trend_pool.empty()) internal_failure("tsi: trend type pool is empty");
  if (period_pool.empty()) internal_failure("tsi: seasonal period pool is empty");
  if (irregular_pool.empty()) internal_failure("tsi: irregular type pool is empty");

  RandomStream stream(seed);
  require_memory(4.0 * static_cast<double>(n) * sizeof(double), "tsi: the work buffers");
  Workspace ws;
  ws.trend.resize(n);
  ws.seasonal.resize(n);
  ws.structural.resize(n);
  ws.noise.resize(n);
  // With n = 1 the single x is 0 / 1 = 0.
  const double denominator = n >= 2 ? static_cast<double>(n - 1) : 1.0;
  for (int a = 1; a <= kTsiAttempts; ++a) {
    draw_trend(s, trend_pool, stream, denominator, ws);
    draw_seasonality(s, period_pool, stream, ws);
    const double sd = combine(s, stream, ws);
    // An abandoned attempt skips the scale draw, so the next attempt starts at a different point
    // in the stream.
    if (!draw_irregular(s, irregular_pool, sd, stream, ws)) continue;
    const double scale = draw_log_range(stream, s[21], s[22]);
    for (const auto [begin, end] : blocks(n)) {
      for (std::size_t i = begin; i < end; ++i) {
        values[i] = (ws.structural[i] + ws.noise[i]) * scale;
      }
    }
    if (!composite::finite_and_bounded(values)) continue;
    // A single value has no spread to check, so it is accepted once it is finite and bounded.
    if (n < 2 || composite::population_moments(values).sd > composite::kMinSpread) return;
  }
  InterruptPacer pacer;
  for (double& v : values) {
    pacer.advance(8);
    v = stream.standard_normal();
  }
}

}  // namespace tidemark
