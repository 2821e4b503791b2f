/*
 * Draws a stationary Gaussian process at unit-spaced points, with its covariance given by a kernel
 * of the lag plus a noise variance added to lag 0, then shifts it by the mean. Every kernel except
 * the periodic one goes through the circulant embedding, fed with lags up to half the embedding
 * size. The periodic kernel instead builds the dense n x n Toeplitz covariance and multiplies its
 * factor by standard normals.
 */
#include <cmath>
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

constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSqrt5 = 2.23606797749979;
constexpr double kPi = 3.141592653589793;

enum class Kernel { SquaredExponential, Exponential, Matern32, Matern52, Periodic };

Kernel kernel_of(int32_t id) {
  switch (id) {
    case 1: return Kernel::Exponential;
    case 2: return Kernel::Matern32;
    case 3: return Kernel::Matern52;
    case 4: return Kernel::Periodic;
    // 0 and any unknown id fall back to the squared exponential.
    default: return Kernel::SquaredExponential;  // 0 and every unlisted id
  }
}

// k(d) for lags 0 … count − 1, noise_variance added at lag 0.
std::vector<double> kernel_values(const GaussianProcessParams& p, Kernel kernel,
                                  std::size_t count) {
  const double a2 = p.amplitude * p.amplitude;
  const double ell = p.length_scale;
  require_memory(static_cast<double>(count) * sizeof(double), "the kernel values");
  std::vector<double> k(count);
  InterruptPacer pacer;
  for (std::size_t i = 0; i < count; ++i) {
    pacer.advance(40);
    const auto d = static_cast<double>(i);
    switch (kernel) {
      case Kernel::SquaredExponential: {
        const double q = d / ell;
        // a²·exp(−d²/(2ℓ²)).
        k[i] = a2 * math::exp((q * -0.5) * q);
        break;
      }
      case Kernel::Exponential:
        k[i] = a2 * math::exp((-d) / ell);
        break;
      case Kernel::Matern32: {
        // Matérn 3/2: a²(1 + r)e^(−r) with r = √3·d/ℓ.
        const double r = (d * kSqrt3) / ell;
        k[i] = math::exp(-r) * ((r + 1.0) * a2);
        break;
      }
      case Kernel::Matern52: {
        const double r = (d * kSqrt5) / ell;
        // Matérn 5/2 adds the r²/3 term to the same form with r = √5·d/ℓ.
        k[i] = math::exp(-r) * ((r * r / 3.0 + (r + 1.0)) * a2);
        break;
      }
      case Kernel::Periodic: {
        // At d equal to the period s is zero up to rounding, so k equals a²: points one period
        // apart are fully correlated.
        const double s = math::sin((d * kPi) / p.period) / ell;
        k[i] = a2 * math::exp(s * (s * -2.0));
        break;
      }
    }
  }
  // The noise adds only to the variance, so it appears on the covariance diagonal and nowhere
  // else.
  if (count > 0) k[0] = k[0] + p.noise_variance;
  return k;
}

void add_mean(std::span<double> out, double mean) {
  for (const auto [begin, end] : blocks(out.size())) {
    for (std::size_t i = begin; i < end; ++i) out[i] = out[i] + mean;
  }
}

}  // namespace

Status generate_gaussian_process(const GaussianProcessParams& p, uint64_t seed,
                                 std::span<double> out) {
  RandomStream stream(seed);
  const Kernel kernel = kernel_of(p.kernel_id);
  const std::size_t n = out.size();
  if (kernel != Kernel::Periodic) {
    const std::vector<double> c = kernel_values(p, kernel, circulant_size(n) / 2 + 1);
    circulant_sample(c, stream, out);
    add_mean(out, p.mean);
    return std::nullopt;
  }
  // The periodic kernel's embedding is not positive semi-definite in
  // general, so it takes the dense factor of the n x n covariance.
  // The covariance and its factor live side by side.
  const double nd = static_cast<double>(n);
  // Checked before the kernel values are built, so a long series is refused before any work.
  require_memory(2.0 * nd * nd * sizeof(double), "the dense covariance and its factor");
  const std::vector<double> k = kernel_values(p, kernel, n);
  Matrix cov(n, n);
  InterruptPacer pacer;
  for (std::size_t j = 0; j < n; ++j) {
    pacer.advance(n);
    double* col = cov.column(j);
    for (std::size_t i = 0; i < n; ++i) col[i] = k[i >= j ? i - j : j - i];
  }
  const Matrix b = covariance_factor(std::move(cov));
  std::vector<double> z(n);
  for (double& zi : z) {
    pacer.advance(8);
    zi = stream.standard_normal();
  }
  // out = B·z has the covariance B·Bᵀ, which is the covariance built above.
  multiply(b, z, out);
  add_mean(out, p.mean);
  return std::nullopt;
}

}  // namespace tidemark
