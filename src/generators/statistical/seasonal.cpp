/*
 * Fills the output with a sine wave of the given amplitude and period, plus a base level, a linear
 * trend in the step index, and one innovation draw per value.
 */
#include <cmath>
#include <cstddef>

#include "core/interrupt.hpp"
#include "generators/statistical/statistical.hpp"
#include "math/math.hpp"

namespace tidemark {

Status generate_seasonal(const SeasonalParams& p, uint64_t seed, std::span<double> out) {
  RandomStream stream(seed);
  // An empty series returns before the sampler is built, so nothing is drawn.
  if (out.empty()) return std::nullopt;
  const InnovationSampler shock(p.innov, p.noise_level);
  // A period of 0 (batch rows only) gives an infinite omega and NaN values.
  const double omega = 6.283185307179586 / static_cast<double>(p.seasonality_period);
  const double amplitude = p.seasonality_amplitude, base = p.base_level, trend = p.trend;
  shock.with_kind([&](auto draw) {
    InterruptPacer pacer;
    for (std::size_t i = 0; i < out.size(); ++i) {
      pacer.advance(30);
      const double e = draw(stream);
      const double step = static_cast<double>(i);
      const double wave = amplitude * math::sin(omega * step);
      // With period 4 at step 1, omega * step is pi/2, so the wave adds the full amplitude.
      out[i] = ((wave + base) + trend * step) + e;
    }
  });
  return std::nullopt;
}

}  // namespace tidemark
