/*
 * Simulates one path of a stochastic-volatility model: Heston when model_type is 0, otherwise a
 * recursion where the price moves by pow(|s|, beta) times a floored volatility that diffuses on
 * its own. generate_stochastic_volatility writes element 0 from the initial state, builds the
 * per-path step constants, and hands off to run_model. run_model picks a writer for prices, log
 * returns or volatility by output_type. simulate then advances price and volatility together,
 * drawing two shocks per step from one stream, and passes each new state to that writer.
 */
#include <cmath>
#include <cstddef>

#include "core/interrupt.hpp"
#include "generators/volatility/volatility.hpp"
#include "math/math.hpp"
#include "rng/random_stream.hpp"

namespace tidemark {
namespace {

// Lower bound on the non-Heston volatility and on |s| before pow, so a state at or below zero
// still steps from a small positive base.
constexpr double kFloor = 1e-10;

// max(v, floor) inside the recursion: a NaN state stays NaN, so a broken
// parameter (|correlation| > 1, say) shows as a NaN path.
double at_least(double v, double floor) { return v < floor ? floor : v; }
// The returned Heston volatility sqrt(max(V, 0)): NaN and -0.0 give +0.0.
double volatility_of(double variance) { return std::sqrt(variance > 0.0 ? variance : 0.0); }

// Constants shared by every step: rho_bar = sqrt(1 - rho²) mixes z2 with z1 so dw2 has correlation
// rho with dw1.
struct Step {
  double sqrt_dt;
  double rho;
  double rho_bar;
};

// One series for a fixed model; `emit(i, s_prev, s, v)` writes element i.
template <bool Heston, class Emit>
void simulate(const StochasticVolatilityParams& p, const Step& k, RandomStream& stream,
              double s, double v, std::size_t n, Emit emit) {
  const InnovationSampler shock(p.innov, 1.0);
  const double mu = p.drift, theta = p.mean_vol, kappa = p.vol_mean_reversion;
  const double xi = p.vol_of_vol, beta = p.beta, dt = p.dt;
  InterruptPacer pacer;
  for (std::size_t i = 1; i < n; ++i) {
    pacer.advance(60);
    const double z1 = shock(stream);
    const double z2 = shock(stream);
    const double dw1 = z1 * k.sqrt_dt;
    // For example rho = 0.6 gives rho_bar = 0.8, so dw2 = (0.8·z2 + 0.6·z1)·sqrt_dt keeps unit
    // variance per sqrt_dt.
    const double dw2 = (z2 * k.rho_bar + k.rho * z1) * k.sqrt_dt;
    double s_next, v_next;
    if constexpr (Heston) {
      // Full truncation: the diffusion sees max(V, 0), the update adds to V.
      const double v_plus = at_least(v, 0.0);
      const double vol = std::sqrt(v_plus);
      s_next = s + ((s * vol) * dw1 + (mu * s) * dt);
      v_next = v + ((vol * xi) * dw2 + ((theta - v_plus) * kappa) * dt);
    } else {
      const double sigma_f = at_least(v, kFloor);
      const double f = at_least(std::fabs(s), kFloor);
      s_next = s + (math::pow(f, beta) * sigma_f) * dw1;
      v_next = v + (sigma_f * xi) * dw2;
    }
    // The writer gets the previous price before the state moves on, which log returns need.
    emit(i, s, s_next, v_next);
    s = s_next;
    v = v_next;
  }
}

// Zero unless both prices are positive; s_prev = 100 and s = 110 give log 1.1 ≈ 0.0953.
double log_return(double s_prev, double s) {
  return (s > 0.0 && s_prev > 0.0) ? math::log(s / s_prev) : 0.0;
}

template <bool Heston>
void run_model(const StochasticVolatilityParams& p, const Step& k, RandomStream& stream,
               double s0, double v0, std::span<double> out) {
  const std::size_t n = out.size();
  double* x = out.data();
  // The switch runs once per path, not per step; any type other than 0 or 1 writes the volatility
  // state.
  switch (p.output_type) {
    case 0:
      simulate<Heston>(p, k, stream, s0, v0, n,
                       [x](std::size_t i, double, double s, double) { x[i] = s; });
      break;
    case 1:
      simulate<Heston>(p, k, stream, s0, v0, n, [x](std::size_t i, double s_prev, double s,
                                                    double) { x[i] = log_return(s_prev, s); });
      break;
    default:
      simulate<Heston>(p, k, stream, s0, v0, n, [x](std::size_t i, double, double, double v) {
        // Heston carries variance, reported as its clamped root; the other model already carries
        // volatility.
        x[i] = Heston ? volatility_of(v) : v;
      });
      break;
  }
}

}  // namespace

Status generate_stochastic_volatility(const StochasticVolatilityParams& p, uint64_t seed,
                                      std::span<double> out) {
  RandomStream stream(seed);
  if (out.empty()) return std::nullopt;
  const bool heston = p.model_type == 0;
  const double s0 = p.initial_price;
  // Type 1 reads initial_vol as a variance, so 0.04 starts at 0.2.
  const double v0 = p.model_type == 1 ? std::sqrt(p.initial_vol) : p.initial_vol;
  switch (p.output_type) {
    case 0: out[0] = s0; break;
    case 1: out[0] = 0.0; break;
    default: out[0] = heston ? volatility_of(v0) : v0; break;
  }
  // The stream is seeded even when nothing is written.
  if (out.size() == 1) return std::nullopt;
  // |rho| > 1 makes rho_bar NaN and with it the whole path.
  const Step k{std::sqrt(p.dt), p.correlation, std::sqrt(1.0 - p.correlation * p.correlation)};
  if (heston) {
    run_model<true>(p, k, stream, s0, v0, out);
  } else {
    run_model<false>(p, k, stream, s0, v0, out);
  }
  return std::nullopt;
}

}  // namespace tidemark
