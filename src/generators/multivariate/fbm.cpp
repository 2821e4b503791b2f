/*
 * Draws n values of fractional Gaussian noise with the given Hurst exponent and scale, then
 * optionally sums them into a path. Each method starts from the same autocovariance, differing in
 * how it turns it into correlated draws. Method 1 conditions each increment on all earlier ones in
 * O(n) memory. Method 2 uses the circulant embedding, which needs lags up to half the embedding
 * size. Any other method code factors the dense n x n covariance.
 */
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/memory.hpp"
#include "generators/multivariate/circulant.hpp"
#include "generators/multivariate/multivariate.hpp"
#include "linalg/matrix.hpp"
#include "math/math.hpp"
#include "rng/random_stream.hpp"

namespace tidemark {

namespace {

// Autocovariance of fractional Gaussian noise at lags 0 … count − 1.  The
// powers |j|^(2H) are shared by neighbouring lags, so each is computed once.
std::vector<double> fgn_autocovariance(double hurst, double sigma, std::size_t count) {
  const double two_h = 2.0 * hurst;
  const double half_var = 0.5 * sigma * sigma;
  require_memory(2.0 * (static_cast<double>(count) + 1.0) * sizeof(double),
                 "fbm: the autocovariances");
  // count + 1 powers, since lag count − 1 reads power[count].
  std::vector<double> power(count + 1);
  InterruptPacer pacer;
  for (std::size_t j = 0; j <= count; ++j) {
    pacer.advance(40);
    power[j] = math::pow(static_cast<double>(j), two_h);
  }
  std::vector<double> g(count);
  for (std::size_t k = 0; k < count; ++k) {
    pacer.advance(4);
    // With H = 0.5 every power[j] is j, so g[0] = (1 + 1 − 0)·σ²/2 = σ² and g[1] = (0 + 2 −
    // 2)·σ²/2 = 0: the increments are uncorrelated, as white noise should be.
    const double below = power[k == 0 ? 1 : k - 1];  // |k − 1|
    g[k] = (below + (power[k + 1] - 2.0 * power[k])) * half_var;
  }
  return g;
}

// Durbin–Levinson: each increment given all earlier ones.  O(n) memory.
void hosking(const std::vector<double>& gamma, RandomStream& stream, std::span<double> g) {
  const std::size_t n = g.size();
  if (n == 0) return;  // nothing to draw
  require_memory(2.0 * static_cast<double>(n) * sizeof(double), "fbm: Hosking's coefficients");
  std::vector<double> phi(n), next(n);
  // The first increment has no past, so its variance is the full lag-0 covariance.
  g[0] = std::sqrt(gamma[0]) * stream.standard_normal();
  double v = gamma[0];
  InterruptPacer pacer;
  for (std::size_t j = 1; j < n; ++j) {
    pacer.advance(5 * j + 10);  // three passes over the j earlier terms
    if (j == 1) {
      next[1] = gamma[1] / v;
    } else {
      double s = 0.0;
      for (std::size_t i = 1; i < j; ++i) s += phi[i] * gamma[j - i];
      // next[j] is the new last coefficient (the partial autocorrelation at lag j); the loop below
      // updates the earlier ones from the previous set, indices starting at 1.
      next[j] = (gamma[j] - s) / v;
      for (std::size_t k = 1; k < j; ++k) next[k] = phi[k] - next[j] * phi[j - k];
    }
    double mu = -0.0;
    for (std::size_t k = 1; k <= j; ++k) mu += next[k] * g[j - k];
    // v shrinks to the one-step prediction variance of the next increment.
    v = v * (1.0 - next[j] * next[j]);
    // Rounding can push v a little below zero; it is clamped so the square root stays real.
    g[j] = std::sqrt(std::max(v, 0.0)) * stream.standard_normal() + mu;
    // After the swap phi holds the coefficients for lag j, which the next step builds on; the old
    // set in next is fully overwritten before it is read.
    std::swap(phi, next);
  }
}

void dense(const std::vector<double>& gamma, RandomStream& stream, std::span<double> g) {
  const std::size_t n = g.size();
  // The covariance and its factor live side by side.
  const double nd = static_cast<double>(n);
  require_memory(2.0 * nd * nd * sizeof(double), "the dense covariance and its factor");
  Matrix cov(n, n);
  InterruptPacer pacer;
  for (std::size_t j = 0; j < n; ++j) {
    pacer.advance(n);
    double* col = cov.column(j);
    // Entry (i, j) depends only on |i − j|, giving a symmetric Toeplitz matrix.
    for (std::size_t i = 0; i < n; ++i) col[i] = gamma[i >= j ? i - j : j - i];
  }
  const Matrix b = covariance_factor(std::move(cov));
  std::vector<double> z(n);
  for (double& zi : z) {
    pacer.advance(8);
    zi = stream.standard_normal();
  }
  multiply(b, z, g);
}

}  // namespace

Status generate_fbm(const FbmParams& p, uint64_t seed, std::span<double> out) {
  RandomStream stream(seed);
  const std::size_t n = out.size();
  switch (p.method) {
    case 1:
      hosking(fgn_autocovariance(p.hurst, p.sigma, n), stream, out);
      break;
    case 2:
      // For n = 5 the embedding has size 16, so lags 0 … 8 are computed.
      circulant_sample(fgn_autocovariance(p.hurst, p.sigma, circulant_size(n) / 2 + 1), stream,
                       out);
      break;
    default:
      dense(fgn_autocovariance(p.hurst, p.sigma, n), stream, out);
      break;
  }
  // Running sums start from initial_value: the first output is initial_value plus the first
  // increment.
  if (p.cumulative) {
    double x = p.initial_value;
    InterruptPacer pacer;
    for (double& value : out) {
      pacer.advance(2);
      x = x + value;
      value = x;
    }
  }
  return std::nullopt;
}

}  // namespace tidemark
