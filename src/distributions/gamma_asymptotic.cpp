#include "distributions/gamma_asymptotic.hpp"

#include <array>
#include <cmath>

#include "math/math.hpp"

namespace tidemark::gamma_asymptotic {

namespace {

// Where the expansion serves.  Its callers need it only for a above about
// 700 and |η| below about 0.2 (where the fixed term budgets run out); the
// Taylor series of the cₖ converge for |η| < 2√π.
constexpr double kMinShape = 100.0;
constexpr double kMaxEta = 0.5;

constexpr int kReversionTerms = 40;  // Taylor terms of λ(η) − 1
constexpr int kOrders = 8;           // c₀ … c₇: a^(−8) ≤ 1e-16 for a ≥ 100
constexpr int kTerms = 26;           // Taylor terms of each cₖ: (0.5/3.54)^26 < 1e-21

using Series = std::array<long double, kReversionTerms + 2>;

// The product of two power series, truncated after degree `degree`.
Series multiply(const Series& p, const Series& q, int degree) {
  Series r{};
  for (int i = 0; i <= degree; ++i) {
    for (int j = 0; i + j <= degree; ++j) r[i + j] += p[i] * q[j];
  }
  return r;
}

// μ(η) = λ − 1 from μ − ln(1 + μ) = η²/2 (series reversion): with μ known
// up to ηⁿ⁻¹, the coefficient of ηⁿ⁺¹ in μ − ln(1 + μ) is mₙ plus terms of
// lower coefficients, and must vanish.
Series reversion() {
  Series m{};
  m[1] = 1.0L;
  for (int n = 2; n <= kReversionTerms; ++n) {
    const int degree = n + 1;
    Series s{};  // Σⱼ (−1)ʲ μʲ⁻² / j, by Horner's rule in μ
    for (int j = degree + 1; j >= 2; --j) {
      s = multiply(s, m, degree);
      s[0] += (j % 2 == 0 ? 1.0L : -1.0L) / j;
    }
    const Series f = multiply(multiply(s, m, degree), m, degree);
    m[n] = -f[n + 1];
  }
  return m;
}

// Coefficients of Stirling's series Γ(z) ~ √(2π/z)·(z/e)^z·Σ gₖ z^(−k), as
// the exponential of ln Γ's series Σ B₂ₖ / (2k(2k − 1)·z^(2k−1)).
std::array<long double, kOrders> stirling_coefficients() {
  constexpr long double kBernoulli[] = {1.0L / 6,  -1.0L / 30,   1.0L / 42,
                                        -1.0L / 30, 5.0L / 66, -691.0L / 2730};
  std::array<long double, kOrders> log_series{}, g{};
  for (int k = 1; 2 * k - 1 < kOrders; ++k) {
    log_series[2 * k - 1] = kBernoulli[k - 1] / (2.0L * k * (2 * k - 1));
  }
  g[0] = 1.0L;
  for (int n = 1; n < kOrders; ++n) {
    long double sum = 0.0L;
    for (int i = 1; i <= n; ++i) sum += i * log_series[i] * g[n - i];
    g[n] = sum / n;
  }
  return g;
}

struct Coefficients {
  double c[kOrders][kTerms];  // c[k][j]: coefficient of ηʲ in cₖ(η)
};

Coefficients derive() {
  const Series m = reversion();
  // 1/μ = (1/η)·B(η) with B = 1 / (μ/η).
  Series b{};
  b[0] = 1.0L;
  for (int n = 1; n < kReversionTerms; ++n) {
    long double sum = 0.0L;
    for (int i = 1; i <= n; ++i) sum += m[i + 1] * b[n - i];
    b[n] = -sum;
  }
  const auto g = stirling_coefficients();
  // c₀ = (B − 1)/η; cₖ = (1/η)·c′ₖ₋₁ + (−1)ᵏgₖ·B/η, whose poles cancel.
  constexpr int kAvailable = kReversionTerms - 1;
  long double c[kOrders][kAvailable]{};
  for (int j = 0; j + 1 < kReversionTerms; ++j) c[0][j] = b[j + 1];
  for (int k = 1; k < kOrders; ++k) {
    const long double sign_g = (k % 2 == 0 ? 1.0L : -1.0L) * g[k];
    for (int j = 0; j + 2 < kAvailable - 2 * (k - 1); ++j) {
      c[k][j] = (j + 2) * c[k - 1][j + 2] + sign_g * b[j + 1];
    }
  }
  Coefficients out{};
  for (int k = 0; k < kOrders; ++k) {
    for (int j = 0; j < kTerms; ++j) out.c[k][j] = static_cast<double>(c[k][j]);
  }
  return out;
}

const Coefficients& coefficients() {
  static const Coefficients table = derive();
  return table;
}

// λ − 1 − ln λ for λ = 1 + u, without the cancellation of the direct form
// near λ = 1: the alternating series Σⱼ₌₂ (−u)ʲ/j for small |u|.
double log_excess(double u) {
  if (std::fabs(u) >= 0.25) return u - math::log(1.0 + u);
  double sum = 0.0, power = u * u;
  for (int j = 2; j < 40; ++j, power *= -u) {
    const double term = power / j;
    sum += term;
    if (std::fabs(term) < 1e-17 * sum) break;
  }
  return sum;
}

// ½·erfc(t), from the incomplete gamma functions of shape ½ (erfc(t) is
// Q(½, t²) for t >= 0): its series below t² = 1.5 and Legendre's continued
// fraction above converge within a few dozen terms.  Written out rather than
// taken from the C library so that every transcendental step goes through
// the math layer.
double half_erfc(double t) {
  constexpr double kLnSqrtPi = 0.5723649429247001;  // ln Γ(½)
  const double y = t * t;
  if (!(y > 0.0)) return std::isnan(t) ? t : 0.5;
  const double front = math::exp(0.5 * math::log(y) - y - kLnSqrtPi);
  double q;
  if (y < 1.5) {  // P(½, y) = front · Σₙ yⁿ / (½ (½ + 1) … (½ + n))
    double term = 2.0, sum = 2.0;
    for (int n = 1; n < 100 && std::fabs(term) > 1e-17 * sum; ++n) {
      term *= y / (0.5 + n);
      sum += term;
    }
    q = 1.0 - front * sum;
  } else {  // Q(½, y) = front / (y + ½ − (½)/(y + 5/2 − …)), by modified Lentz
    double b = y + 0.5, c = 1e300, d = 1.0 / b, h = d;
    for (int i = 1; i < 300; ++i) {
      const double alpha = -i * (i - 0.5);
      b += 2.0;
      d = 1.0 / (alpha * d + b);
      c = b + alpha / c;
      const double delta = c * d;
      h *= delta;
      if (std::fabs(delta - 1.0) < 1e-16) break;
    }
    q = front * h;
  }
  return t > 0.0 ? 0.5 * q : 1.0 - 0.5 * q;
}

struct Expansion {
  double half_erfc_minus;  // ½·erfc(−η√(a/2))
  double half_erfc_plus;   // ½·erfc(η√(a/2))
  double remainder;        // R
};

std::optional<Expansion> expand(double a, double y) {
  if (!(a >= kMinShape) || !std::isfinite(a) || !(y > 0.0) || !std::isfinite(y)) {
    return std::nullopt;
  }
  const double u = (y - a) / a;
  const double h = log_excess(u);  // η²/2
  const double eta = std::copysign(std::sqrt(2.0 * h), u);
  if (!(std::fabs(eta) <= kMaxEta)) return std::nullopt;
  const Coefficients& table = coefficients();
  double sum = 0.0, inverse_power = 1.0;
  for (int k = 0; k < kOrders; ++k, inverse_power /= a) {
    double ck = 0.0;
    for (int j = kTerms - 1; j >= 0; --j) ck = ck * eta + table.c[k][j];
    sum += ck * inverse_power;
  }
  constexpr double kTwoPi = 6.283185307179586;
  const double remainder = math::exp(-a * h) / std::sqrt(kTwoPi * a) * sum;
  const double t = eta * std::sqrt(0.5 * a);
  return Expansion{half_erfc(-t), half_erfc(t), remainder};
}

}  // namespace

std::optional<double> lower(double a, double y) {
  const auto e = expand(a, y);
  if (!e) return std::nullopt;
  return e->half_erfc_minus - e->remainder;
}

std::optional<double> upper(double a, double y) {
  const auto e = expand(a, y);
  if (!e) return std::nullopt;
  return e->half_erfc_plus + e->remainder;
}

}  // namespace tidemark::gamma_asymptotic
