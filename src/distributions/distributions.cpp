#include "distributions/distributions.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


#include "distributions/gamma_asymptotic.hpp"

#include "math/math.hpp"

namespace tidemark {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEps = 1e-14;   // convergence test of the iterations
constexpr double kTiny = 1e-14;  // floor of Lentz denominators

// Lanczos sum for x >= 0.5 (or NaN).
double lanczos_ln_gamma(double x) {
  const double xm = x + -1.0;
  const double t = (7.0 + xm) + 0.5;
  double s = 0.9999999999998099;
  s += 676.5203681218851 / (xm + 1.0);
  s += -1259.1392167224028 / (xm + 2.0);
  s += 771.3234287776531 / (xm + 3.0);
  s += -176.6150291621406 / (xm + 4.0);
  s += 12.507343278686905 / (xm + 5.0);
  s += -0.13857109526572012 / (xm + 6.0);
  s += 9.984369578019572e-6 / (xm + 7.0);
  s += 1.5056327351493116e-7 / (xm + 8.0);
  return math::log(s) + ((math::log(t) * (xm + 0.5) + 0.9189385332046727) - t);
}

double floor_tiny(double v) { return std::fabs(v) < kTiny ? kTiny : v; }

// One modified-Lentz step with coefficient alpha; returns the factor d · c.
double lentz_step(double alpha, double& c, double& d) {
  d = floor_tiny(1.0 + alpha * d);
  c = floor_tiny(1.0 + alpha / c);
  d = 1.0 / d;
  return d * c;
}

// I_x(a, b) for 0 < x < 1 on the side where the continued fraction converges.
double beta_fraction(double x, double a, double b, double ln_beta) {
  const double front = math::exp(math::log(x) * a + math::log(1.0 - x) * b - ln_beta);
  const double a_plus_b = a + b;
  double c = 1.0;
  double d = 1.0 - x * a_plus_b / (a + 1.0);
  d = std::fabs(d) < kTiny ? 1e14 : 1.0 / d;
  double h = d;
  for (int step = 1; step <= 100; ++step) {
    const double m = step;
    const double a_2m = a + 2.0 * m;
    h *= lentz_step((b - m) * m * x / ((a_2m - 1.0) * a_2m), c, d);
    const double delta = lentz_step(-(a + m) * (a_plus_b + m) * x / (a_2m * (a_2m + 1.0)), c, d);
    h *= delta;
    if (std::fabs(delta - 1.0) < kEps) break;
  }
  return (front / a) * h;
}

// Up to four beta_fraction evaluations in lockstep, each lane doing exactly
// the scalar arithmetic: the continued fraction is one long chain of
// divisions, so independent lanes fill the divider's pipeline.  A lane
// stops at its own convergence test, as the scalar loop would.
struct FractionLane {
  double x, a, b;
};

void beta_fractions(const FractionLane* lanes, int count, double ln_beta, double* out) {
  constexpr int kLanes = 4;
  double c[kLanes], d[kLanes], h[kLanes], front[kLanes];
  bool running[kLanes];
  for (int l = 0; l < count; ++l) {
    const FractionLane& p = lanes[l];
    front[l] = math::exp(math::log(p.x) * p.a + math::log(1.0 - p.x) * p.b - ln_beta);
    c[l] = 1.0;
    const double d0 = 1.0 - p.x * (p.a + p.b) / (p.a + 1.0);
    d[l] = std::fabs(d0) < kTiny ? 1e14 : 1.0 / d0;
    h[l] = d[l];
    running[l] = true;
  }
  for (int step = 1; step <= 100; ++step) {
    bool any = false;
    for (int l = 0; l < count; ++l) {
      if (!running[l]) continue;
      const FractionLane& p = lanes[l];
      const double m = step;
      const double a_2m = p.a + 2.0 * m;
      h[l] *= lentz_step((p.b - m) * m * p.x / ((a_2m - 1.0) * a_2m), c[l], d[l]);
      const double delta =
          lentz_step(-(p.a + m) * ((p.a + p.b) + m) * p.x / (a_2m * (a_2m + 1.0)), c[l], d[l]);
      h[l] *= delta;
      running[l] = !(std::fabs(delta - 1.0) < kEps);
      any = any || running[l];
    }
    if (!any) break;
  }
  for (int l = 0; l < count; ++l) out[l] = (front[l] / lanes[l].a) * h[l];
}

// The series and the continued fraction of the regularised incomplete
// gamma functions, each within its budget of 200 terms.  `converged` tells
// whether the stop test was met: near y = a both need about 8·√a terms, so
// for shapes above about 700 they can end far from their limit.
double gamma_series(double a, double y, bool& converged) {
  double term = 1.0 / a;
  double sum = term;
  converged = false;
  for (int n = 1; n <= 200; ++n) {
    term = term * (y / (a + n));
    sum = sum + term;
    if (std::fabs(sum) * 1e-14 > std::fabs(term)) {
      converged = true;
      break;
    }
  }
  return sum;
}

double gamma_fraction(double a, double y, bool& converged) {
  double b = y + 1.0 - a;
  double c = 1e14;
  double d = 1.0 / b;
  double h = d;
  converged = false;
  for (int step = 1; step <= 200; ++step) {
    const double i = step;
    const double alpha = (i - a) * -i;
    b = b + 2.0;
    d = 1.0 / floor_tiny(alpha * d + b);
    c = floor_tiny(alpha / c + b);
    const double delta = c * d;
    h = h * delta;
    if (std::fabs(delta - 1.0) < kEps) {
      converged = true;
      break;
    }
  }
  return h;
}

constexpr int kLanes = 4;  // quantiles whose Newton iterations run in lockstep

// gamma_series for two y of one shape at once, in the two halves of an SSE2
// register.  Each half does exactly the scalar arithmetic (packed IEEE
// operations round as scalar ones do).  A lane that has met its test goes
// on computing beside the other, but its sum is taken at the term where it
// met the test, and a lane that never meets it gives its 200-term sum, as
// the scalar loop would.  The scalar series is bound by the latency of its
// product chain, so two chains in one register cost about what one does.
void gamma_series_pair(double a, const double* y, double* sum, bool* converged) {
#if defined(__SSE2__)
  const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d ys = _mm_loadu_pd(y);
  const __m128d tolerance = _mm_set1_pd(1e-14);
  __m128d term = _mm_set1_pd(1.0 / a);
  __m128d s = term, taken = term;
  __m128d running = _mm_castsi128_pd(_mm_set1_epi64x(-1));
  for (int n = 1; n <= 200; ++n) {
    term = _mm_mul_pd(term, _mm_div_pd(ys, _mm_set1_pd(a + n)));
    s = _mm_add_pd(s, term);
    const __m128d met = _mm_cmpgt_pd(_mm_mul_pd(_mm_and_pd(s, abs_mask), tolerance),
                                     _mm_and_pd(term, abs_mask));
    const __m128d now = _mm_and_pd(met, running);
    taken = _mm_or_pd(_mm_and_pd(now, s), _mm_andnot_pd(now, taken));
    running = _mm_andnot_pd(met, running);
    if (_mm_movemask_pd(running) == 0) break;
  }
  taken = _mm_or_pd(_mm_and_pd(running, s), _mm_andnot_pd(running, taken));
  _mm_storeu_pd(sum, taken);
  const int still_running = _mm_movemask_pd(running);
  converged[0] = (still_running & 1) == 0;
  converged[1] = (still_running & 2) == 0;
#else
  for (int l = 0; l < 2; ++l) sum[l] = gamma_series(a, y[l], converged[l]);
#endif
}

// gamma_fraction for up to four y of one shape at once, each lane doing
// exactly the scalar arithmetic and stopping at its own test.  The fraction
// is two chains of dependent divisions per lane, so a lane alone leaves the
// divider idle most of the time; independent lanes fill it.
#if defined(__SSE2__)
// Lanes in the halves of two SSE2 registers, as gamma_series_pair does: a
// lane's fraction is taken at the step where it met its test.
void gamma_fraction_lanes(double a, const double* y, int count, double* fraction,
                          bool* converged) {
  constexpr int kRegisters = kLanes / 2;
  const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  const __m128d tiny = _mm_set1_pd(kTiny), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
  const auto floor_tiny_pd = [&](__m128d v) {
    const __m128d small = _mm_cmplt_pd(_mm_and_pd(v, abs_mask), tiny);
    return _mm_or_pd(_mm_and_pd(small, tiny), _mm_andnot_pd(small, v));
  };
  // A missing lane repeats lane 0, so it never runs longer than lane 0.
  const int used = (count + 1) / 2;
  double padded[kLanes];
  for (int l = 0; l < kLanes; ++l) padded[l] = y[l < count ? l : 0];
  __m128d b[kRegisters], c[kRegisters], d[kRegisters], h[kRegisters], taken[kRegisters],
      running[kRegisters];
  for (int r = 0; r < used; ++r) {
    b[r] = _mm_sub_pd(_mm_add_pd(_mm_loadu_pd(padded + 2 * r), one), _mm_set1_pd(a));
    c[r] = _mm_set1_pd(1e14);
    d[r] = _mm_div_pd(one, b[r]);
    h[r] = taken[r] = d[r];
    running[r] = _mm_castsi128_pd(_mm_set1_epi64x(-1));
  }
  for (int step = 1; step <= 200; ++step) {
    const double i = step;
    const __m128d alpha = _mm_set1_pd((i - a) * -i);
    int any_running = 0;
    for (int r = 0; r < used; ++r) {
      b[r] = _mm_add_pd(b[r], two);
      d[r] = _mm_div_pd(one, floor_tiny_pd(_mm_add_pd(_mm_mul_pd(alpha, d[r]), b[r])));
      c[r] = floor_tiny_pd(_mm_add_pd(_mm_div_pd(alpha, c[r]), b[r]));
      const __m128d delta = _mm_mul_pd(c[r], d[r]);
      h[r] = _mm_mul_pd(h[r], delta);
      const __m128d met =
          _mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(delta, one), abs_mask), _mm_set1_pd(kEps));
      const __m128d now = _mm_and_pd(met, running[r]);
      taken[r] = _mm_or_pd(_mm_and_pd(now, h[r]), _mm_andnot_pd(now, taken[r]));
      running[r] = _mm_andnot_pd(met, running[r]);
      any_running |= _mm_movemask_pd(running[r]);
    }
    if (!any_running) break;
  }
  double out[kLanes];
  int still_running = 0;
  for (int r = 0; r < used; ++r) {
    taken[r] = _mm_or_pd(_mm_and_pd(running[r], h[r]), _mm_andnot_pd(running[r], taken[r]));
    _mm_storeu_pd(out + 2 * r, taken[r]);
    still_running |= _mm_movemask_pd(running[r]) << (2 * r);
  }
  for (int l = 0; l < count; ++l) {
    fraction[l] = out[l];
    converged[l] = (still_running >> l & 1) == 0;
  }
}
#else
void gamma_fraction_lanes(double a, const double* y, int count, double* fraction,
                          bool* converged) {
  for (int l = 0; l < count; ++l) fraction[l] = gamma_fraction(a, y[l], converged[l]);
}
#endif

// P(a, y) from the outcome of its series (y < a + 1) or its continued
// fraction, front being e^(−y)·y^a / Γ(a).  Where the iteration met its stop
// test the value is exactly the iteration's; where its term budget ran out
// first, the uniform asymptotic expansion takes over (it serves every such
// (a, y)).
double lower_from_series(double a, double y, double front, double sum, bool converged) {
  if (converged) return front * sum;
  return gamma_asymptotic::lower(a, y).value_or(front * sum);
}

double lower_from_fraction(double a, double y, double front, double fraction, bool converged) {
  if (converged) return 1.0 - front * fraction;
  if (const auto q = gamma_asymptotic::upper(a, y)) return 1.0 - *q;
  return 1.0 - front * fraction;
}

double lower_gamma_from_front(double a, double y, double front) {
  bool converged = false;
  if (y < a + 1.0) {
    const double sum = gamma_series(a, y, converged);
    return lower_from_series(a, y, front, sum, converged);
  }
  const double fraction = gamma_fraction(a, y, converged);
  return lower_from_fraction(a, y, front, fraction, converged);
}

// Elements per block of the array loops: small enough for the stack, large
// enough that the vectorised pass dominates.
constexpr std::size_t kBlock = 256;

}  // namespace

double ln_gamma(double x) {
  // 1 − x >= 0.5 here, so the reflection needs no further reflection.
  if (0.5 > x) return math::log(kPi / math::sin(x * kPi)) - lanczos_ln_gamma(1.0 - x);
  return lanczos_ln_gamma(x);
}

IncompleteBeta::IncompleteBeta(double a, double b)
    : a_(a),
      b_(b),
      swap_at_a_((a + 1.0) / (a + b + 2.0)),
      swap_at_b_((b + 1.0) / (b + a + 2.0)),
      ln_beta_((ln_gamma(a) + ln_gamma(b)) - ln_gamma(a + b)) {}

double IncompleteBeta::fraction(double x, bool swapped) const {
  return swapped ? beta_fraction(x, b_, a_, ln_beta_) : beta_fraction(x, a_, b_, ln_beta_);
}

double IncompleteBeta::edge_or_fraction(double x, bool swapped) const {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  return fraction(x, swapped);
}

// The symmetry I_x(a, b) = 1 − I_{1−x}(b, a) moves x to the side where the
// fraction converges.  Rounding can put both x and 1 − x beyond their swap
// points; a second swap then reaches x3 = 1 − (1 − x), and if x3 is beyond
// again the arguments only cycle, so one swap is kept.
double IncompleteBeta::operator()(double x) const {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  if (!(x > swap_at_a_)) return fraction(x, false);
  const double x2 = 1.0 - x;
  if (x2 > 0.0 && x2 < 1.0 && x2 > swap_at_b_) {
    const double x3 = 1.0 - x2;
    const bool cycles = x3 > 0.0 && x3 < 1.0 && x3 > swap_at_a_;
    if (!cycles) return 1.0 - (1.0 - edge_or_fraction(x3, false));
  }
  return 1.0 - edge_or_fraction(x2, true);
}

// The same decision as operator() for one x: either a final value, or a
// continued fraction on (arg, swapped) followed by `flips` applications of
// r -> 1 - r.
IncompleteBeta::Plan IncompleteBeta::plan(double x) const {
  if (x <= 0.0) return {0.0, false, 0, true};
  if (x >= 1.0) return {1.0, false, 0, true};
  if (!(x > swap_at_a_)) return {x, false, 0, false};
  const double x2 = 1.0 - x;
  if (x2 > 0.0 && x2 < 1.0 && x2 > swap_at_b_) {
    const double x3 = 1.0 - x2;
    const bool cycles = x3 > 0.0 && x3 < 1.0 && x3 > swap_at_a_;
    if (!cycles) {
      if (x3 <= 0.0) return {1.0 - (1.0 - 0.0), false, 0, true};
      if (x3 >= 1.0) return {1.0 - (1.0 - 1.0), false, 0, true};
      return {x3, false, 2, false};
    }
  }
  if (x2 <= 0.0) return {1.0 - 0.0, false, 0, true};
  if (x2 >= 1.0) return {1.0 - 1.0, false, 0, true};
  return {x2, true, 1, false};
}

// operator() for up to four x at once, the continued fractions interleaved;
// the results are bit for bit those of operator().
void IncompleteBeta::evaluate(const double* x, int count, double* out) const {
  Plan plans[4];
  FractionLane lanes[4];
  int lane_of[4];
  int n_lanes = 0;
  for (int i = 0; i < count; ++i) {
    plans[i] = plan(x[i]);
    if (plans[i].done) continue;
    lane_of[i] = n_lanes;
    lanes[n_lanes++] = plans[i].swapped ? FractionLane{plans[i].value, b_, a_}
                                        : FractionLane{plans[i].value, a_, b_};
  }
  double fractions[4];
  if (n_lanes > 0) beta_fractions(lanes, n_lanes, ln_beta_, fractions);
  for (int i = 0; i < count; ++i) {
    if (plans[i].done) {
      out[i] = plans[i].value;
      continue;
    }
    double r = fractions[lane_of[i]];
    for (int k = 0; k < plans[i].flips; ++k) r = 1.0 - r;
    out[i] = r;
  }
}

double incomplete_beta(double x, double a, double b) { return IncompleteBeta(a, b)(x); }

StudentTCdf::StudentTCdf(double nu) : nu_(nu), beta_(0.5 * nu, 0.5) {}

double StudentTCdf::operator()(double x) const {
  const double y = nu_ / (x * x + nu_);
  const double g = 1.0 - beta_(y) * 0.5;
  return x < 0.0 ? 1.0 - g : g;
}

// operator() for up to four x, their incomplete betas interleaved.  x and
// out may be the same array: every x is read before any out is written.
void StudentTCdf::evaluate(const double* x, int count, double* out) const {
  double xs[4]{}, y[4]{}, ibeta[4]{};
  for (int i = 0; i < count; ++i) {
    xs[i] = x[i];
    y[i] = nu_ / (xs[i] * xs[i] + nu_);
  }
  beta_.evaluate(y, count, ibeta);
  for (int i = 0; i < count; ++i) {
    const double g = 1.0 - ibeta[i] * 0.5;
    out[i] = xs[i] < 0.0 ? 1.0 - g : g;
  }
}

double student_t_cdf(double x, double nu) { return StudentTCdf(nu)(x); }

namespace {

// lower_gamma_regularized with ln(y) supplied by a caller that has it.
double lower_gamma_with_log(double a, double y, double ln_y, double ln_gamma_a) {
  if (y <= 0.0) return 0.0;
  return lower_gamma_from_front(a, y, math::exp(ln_y * a - y - ln_gamma_a));
}

}  // namespace

double lower_gamma_regularized(double a, double y, double ln_gamma_a) {
  if (y <= 0.0) return 0.0;
  return lower_gamma_from_front(a, y, math::exp(math::log(y) * a - y - ln_gamma_a));
}

GammaQuantile::GammaQuantile(double a, double theta)
    : a_(a),
      theta_(theta),
      ln_gamma_a_(ln_gamma(a)),
      a_minus_1_(a - 1.0),
      a_ln_theta_(a * math::log(theta)),
      wh_offset_(1.0 - 1.0 / (9.0 * a)),
      wh_slope_(std::sqrt(1.0 / (9.0 * a))),
      unit_scale_(theta == 1.0),
      valid_(a > 0.0 && std::isfinite(a) && theta > 0.0),
      beyond_iteration_(valid_ && (a < std::numeric_limits<double>::min() ||
                                   theta == std::numeric_limits<double>::infinity())) {}

// Quantiles the Newton iteration cannot reach: the ends p = 0 and p = 1; a
// shape so small (subnormal) that the whole mass lies nearer to 0 than any
// positive double and ln Γ(a) overflows; an infinite scale.  Invalid
// parameters are left to the iteration, which gives NaN for them.
std::optional<double> GammaQuantile::edge(double p) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!valid_) return std::nullopt;
  if (p == 0.0) return 0.0 * theta_;  // NaN for an infinite scale: 0 · ∞
  if (p == 1.0) return kInf;
  if (!beyond_iteration_ || !(p > 0.0 && p < 1.0)) return std::nullopt;
  if (a_ < std::numeric_limits<double>::min()) return 0.0 * theta_;
  return kInf;
}

// Wilson–Hilferty approximation, kept positive for the Newton iteration.
double GammaQuantile::start(double p) const { return start_from_normal(normal_quantile(p)); }

// The start from z = normal_quantile(p), for callers that have it.
double GammaQuantile::start_from_normal(double z) const {
  const double w = wh_offset_ + wh_slope_ * z;
  const double x = ((a_ * w) * w * w) * theta_;
  return x > 0.0 ? x : 1e-12;
}

// With theta = 1, y = x / theta is x itself, so ln(y) is ln(x) and one
// logarithm per step is shared (same bits, since the values are equal).
double GammaQuantile::operator()(double p) const {
  if (!(p > 0.0 && p < 1.0) || beyond_iteration_) {
    if (const auto value = edge(p)) return *value;
  }
  double x = start(p);
  for (int iteration = 0; iteration < 50; ++iteration) {
    const double y = x / theta_;
    const double ln_x = math::log(x);
    const double cdf = unit_scale_ ? lower_gamma_with_log(a_, y, ln_x, ln_gamma_a_)
                                   : lower_gamma_regularized(a_, y, ln_gamma_a_);
    const double density = math::exp(ln_x * a_minus_1_ - y - a_ln_theta_ - ln_gamma_a_);
    double result = 0.0;
    if (advance(x, p, cdf, density, result)) return result;
  }
  return checked(x, p);
}

// One Newton step from x with P(x/θ) = cdf and the density at x; true when
// the iteration has ended, with its result.
bool GammaQuantile::advance(double& x, double p, double cdf, double density,
                            double& result) const {
  if (density < 1e-300) {
    result = checked(x, p);
    return true;
  }
  const double step = (cdf - p) / density;
  x = x - step;
  if (x <= 0.0) x = 1e-12;
  // A NaN x stays NaN through every further step.
  if (std::fabs(x) * 1e-12 > std::fabs(step) || std::isnan(x)) {
    result = x;
    return true;
  }
  return false;
}

// P(a, y) of every active lane, each exactly as lower_gamma_regularized (or
// lower_gamma_with_log, which shares ln x when the scale is 1) computes it,
// the series and the fractions of the lanes run in lockstep.
void GammaQuantile::lower_lanes(const double* y, const double* ln_x, const bool* active,
                                int count, double* cdf) const {
  double front[kLanes], fraction_y[kLanes];
  int series_lane[kLanes], fraction_lane[kLanes];
  int n_series = 0, n_fraction = 0;
  for (int l = 0; l < count; ++l) {
    if (!active[l]) continue;
    if (y[l] <= 0.0) {
      cdf[l] = 0.0;
      continue;
    }
    const double ln_y = unit_scale_ ? ln_x[l] : math::log(y[l]);
    front[l] = math::exp(ln_y * a_ - y[l] - ln_gamma_a_);
    if (y[l] < a_ + 1.0) {
      series_lane[n_series++] = l;
    } else {
      fraction_lane[n_fraction] = l;
      fraction_y[n_fraction++] = y[l];
    }
  }
  double value[kLanes];
  bool converged[kLanes];
  for (int k = 0; k < n_series; k += 2) {
    if (k + 1 < n_series) {
      const double pair[2] = {y[series_lane[k]], y[series_lane[k + 1]]};
      gamma_series_pair(a_, pair, value + k, converged + k);
    } else {
      value[k] = gamma_series(a_, y[series_lane[k]], converged[k]);
    }
  }
  for (int k = 0; k < n_series; ++k) {
    const int l = series_lane[k];
    cdf[l] = lower_from_series(a_, y[l], front[l], value[k], converged[k]);
  }
  if (n_fraction > 0) {
    gamma_fraction_lanes(a_, fraction_y, n_fraction, value, converged);
    for (int k = 0; k < n_fraction; ++k) {
      const int l = fraction_lane[k];
      cdf[l] = lower_from_fraction(a_, y[l], front[l], value[k], converged[k]);
    }
  }
}

// operator() for up to four p at once, their Newton iterations in lockstep;
// the results are bit for bit those of operator().  p and out may be the
// same array: every p is read before any out is written.
void GammaQuantile::evaluate(const double* p, int count, double* out) const {
  double z[kLanes];
  for (int l = 0; l < count; ++l) z[l] = normal_quantile(p[l]);
  evaluate(p, z, count, out);
}

// evaluate with z[l] = normal_quantile(p[l]) supplied.
void GammaQuantile::evaluate(const double* p_in, const double* z, int count, double* out) const {
  double p[kLanes], x[kLanes], result[kLanes];
  bool active[kLanes];
  int n_active = 0;
  for (int l = 0; l < count; ++l) {
    p[l] = p_in[l];
    active[l] = false;
    if (!(p[l] > 0.0 && p[l] < 1.0) || beyond_iteration_) {
      if (const auto value = edge(p[l])) {
        result[l] = *value;
        continue;
      }
    }
    x[l] = start_from_normal(z[l]);
    active[l] = true;
    ++n_active;
  }
  for (int iteration = 0; iteration < 50 && n_active > 0; ++iteration) {
    // The densities come first so that their exponentials overlap with the
    // series and fractions, which do not need them.
    double y[kLanes], ln_x[kLanes], density[kLanes], cdf[kLanes];
    for (int l = 0; l < count; ++l) {
      if (!active[l]) continue;
      y[l] = x[l] / theta_;
      ln_x[l] = math::log(x[l]);
      density[l] = math::exp(ln_x[l] * a_minus_1_ - y[l] - a_ln_theta_ - ln_gamma_a_);
    }
    lower_lanes(y, ln_x, active, count, cdf);
    for (int l = 0; l < count; ++l) {
      if (active[l] && advance(x[l], p[l], cdf[l], density[l], result[l])) {
        active[l] = false;
        --n_active;
      }
    }
  }
  for (int l = 0; l < count; ++l) {
    if (active[l]) result[l] = checked(x[l], p[l]);
  }
  for (int l = 0; l < count; ++l) out[l] = result[l];
}

// The Newton iteration ended without meeting its own stop test: the density
// underflowed (typically after a first step from a start far in the lower
// tail overshot by orders of magnitude) or the steps ran out.  Its x is kept
// when it does solve P = p; otherwise the quantile is found again by a
// bracketed search.
double GammaQuantile::checked(double x, double p) const {
  if (!(p > 0.0 && p < 1.0) || !(a_ > 0.0) || !(theta_ > 0.0) || !std::isfinite(a_) ||
      !std::isfinite(theta_)) {
    return x;
  }
  const double cdf = lower_gamma_regularized(a_, x / theta_, ln_gamma_a_);
  if (std::fabs(cdf - p) <= 1e-9 * p) return x;
  return bracketed(p) * theta_;
}

// Solves P(a, y) = p for y: first a bracket [lo, hi] by doubling or halving
// from max(1, a), then Newton steps that are replaced by a bisection (in
// the logarithm when the bracket spans orders of magnitude) whenever they
// would leave the bracket.  Every loop is bounded by the range of doubles.
double GammaQuantile::bracketed(double p) const {
  const auto cdf = [&](double y) { return lower_gamma_regularized(a_, y, ln_gamma_a_); };
  double lo = std::max(1.0, a_), hi = lo;
  if (cdf(lo) < p) {
    for (int i = 0; i < 2100 && cdf(hi) < p; ++i) {
      lo = hi;
      hi *= 2.0;
    }
    if (!std::isfinite(hi)) return hi;
  } else {
    for (int i = 0; i < 2100 && lo > 0.0 && cdf(lo) >= p; ++i) {
      hi = lo;
      lo *= 0.5;
    }
  }
  double y = hi;
  for (int iteration = 0; iteration < 400; ++iteration) {
    const double f = math::exp(math::log(y) * a_minus_1_ - y - ln_gamma_a_);
    const double excess = cdf(y) - p;
    if (excess == 0.0) return y;
    (excess > 0.0 ? hi : lo) = y;
    double next = y - excess / f;
    if (!(next > lo && next < hi)) {
      next = lo > 0.0 && hi > 4.0 * lo ? std::sqrt(lo) * std::sqrt(hi) : lo + 0.5 * (hi - lo);
    }
    if (std::fabs(next - y) <= 2e-16 * y || hi - lo <= 2e-16 * hi) return next;
    y = next;
  }
  return on_logarithm(p, lo, hi, y);
}

// Finishes a bracketed search that did not converge: far in the lower tail
// a Newton step on P moves y by about P/f, a small part of the distance to
// the quantile (at a = 1e4 and p = 1e-300, some 3 of 700), so 400 steps
// end far from it.  Newton steps on ln P(y) = ln p take full strides there;
// a step that would leave the bracket is again replaced by a bisection.
double GammaQuantile::on_logarithm(double p, double lo, double hi, double y) const {
  const double ln_p = math::log(p);
  for (int iteration = 0; iteration < 400; ++iteration) {
    const double cdf = lower_gamma_regularized(a_, y, ln_gamma_a_);
    if (cdf == p) return y;
    (cdf > p ? hi : lo) = y;
    double next = std::numeric_limits<double>::quiet_NaN();
    if (cdf > 0.0) {  // d ln P / dy = f / P
      const double f = math::exp(math::log(y) * a_minus_1_ - y - ln_gamma_a_);
      next = y - (math::log(cdf) - ln_p) * (cdf / f);
    }
    if (!(next > lo && next < hi)) {
      next = lo > 0.0 && hi > 4.0 * lo ? std::sqrt(lo) * std::sqrt(hi) : lo + 0.5 * (hi - lo);
    }
    if (std::fabs(next - y) <= 2e-16 * y || hi - lo <= 2e-16 * hi) return next;
    y = next;
  }
  return y;
}

double gamma_quantile(double p, double a, double theta) { return GammaQuantile(a, theta)(p); }

// Blocks of three passes so that everything around exp vectorises: the
// exponent, then exp alone, then the rest of normal_cdf on the stored e.
// The block's inputs are read into a local copy first, so the passes stay
// vectorised when out is the input itself.
void norm_cdf(std::span<const double> x, std::span<double> out) {
  double in[kBlock], e[kBlock];
  for (std::size_t begin = 0; begin < x.size(); begin += kBlock) {
    const std::size_t len = std::min(kBlock, x.size() - begin);
    std::copy_n(x.data() + begin, len, in);
    double* dst = out.data() + begin;
    for (std::size_t j = 0; j < len; ++j) {
      const double z = std::fabs(in[j] * 0.7071067811865475);
      e[j] = -z * z;
    }
    for (std::size_t j = 0; j < len; ++j) e[j] = math::exp(e[j]);
    for (std::size_t j = 0; j < len; ++j) dst[j] = normal_cdf_detail::finish(in[j], e[j]);
  }
}

// Blocks of two passes: the central formula (no library calls) for every
// element vectorises; the few tail elements are then patched.
void norm_ppf(std::span<const double> p, std::span<double> out) {
  double in[kBlock], central[kBlock];
  for (std::size_t begin = 0; begin < p.size(); begin += kBlock) {
    const std::size_t len = std::min(kBlock, p.size() - begin);
    std::copy_n(p.data() + begin, len, in);
    double* dst = out.data() + begin;
    for (std::size_t j = 0; j < len; ++j) central[j] = normal_quantile_detail::central(in[j]);
    for (std::size_t j = 0; j < len; ++j) {
      const double v = in[j];
      dst[j] = normal_quantile_detail::is_central(v) ? central[j] : normal_quantile_detail::tail(v);
    }
  }
}

void t_cdf(std::span<const double> x, double df, std::span<double> out) {
  const StudentTCdf cdf(df);
  for (std::size_t begin = 0; begin < x.size(); begin += 4) {
    const int count = static_cast<int>(std::min<std::size_t>(4, x.size() - begin));
    cdf.evaluate(x.data() + begin, count, out.data() + begin);
  }
}

namespace {

// The positions of a block's values ordered by 1/32-wide bins of p (values
// outside (0, 1) last): a counting sort.
void order_by_probability(const double* p, std::size_t len, std::size_t* order) {
  constexpr int kBins = 32;
  const auto bin = [](double v) { return v > 0.0 && v < 1.0 ? static_cast<int>(v * kBins) : kBins; };
  std::size_t first[kBins + 2] = {};
  for (std::size_t j = 0; j < len; ++j) ++first[bin(p[j]) + 1];
  for (int b = 1; b <= kBins + 1; ++b) first[b] += first[b - 1];
  for (std::size_t j = 0; j < len; ++j) order[first[bin(p[j])]++] = j;
}

}  // namespace

// Quantiles in groups of four whose iterations run in lockstep.  Lanes of
// a group are busy only while all of them are: values of close p take the
// same branch (series or fraction) and about as many steps and terms, so
// each block's values are grouped by p.  A value's result is the same in
// any group.
void gamma_ppf(std::span<const double> u, double a, double scale, std::span<double> out) {
  const GammaQuantile quantile(a, scale);
  double in[kBlock], z[kBlock], group_in[kLanes], group_z[kLanes], group_out[kLanes];
  std::size_t order[kBlock];
  for (std::size_t begin = 0; begin < u.size(); begin += kBlock) {
    const std::size_t len = std::min(kBlock, u.size() - begin);
    std::copy_n(u.data() + begin, len, in);
    norm_ppf(std::span<const double>(in, len), std::span<double>(z, len));  // the starts' z
    order_by_probability(in, len, order);
    for (std::size_t g = 0; g < len; g += kLanes) {
      const int count = static_cast<int>(std::min<std::size_t>(kLanes, len - g));
      for (int l = 0; l < count; ++l) {
        group_in[l] = in[order[g + l]];
        group_z[l] = z[order[g + l]];
      }
      quantile.evaluate(group_in, group_z, count, group_out);
      for (int l = 0; l < count; ++l) out[begin + order[g + l]] = group_out[l];
    }
  }
}

void expon_ppf(std::span<const double> u, double scale, std::span<double> out) {
  const double neg_scale = -scale;
  for (std::size_t i = 0; i < u.size(); ++i) out[i] = math::log(1.0 - u[i]) * neg_scale;
}

void lognorm_ppf(std::span<const double> u, double s, double scale, std::span<double> out) {
  norm_ppf(u, out);
  for (std::size_t i = 0; i < u.size(); ++i) out[i] = math::exp(out[i] * s) * scale;
}

void uniform_ppf(std::span<const double> u, double loc, double scale, std::span<double> out) {
  for (std::size_t i = 0; i < u.size(); ++i) out[i] = u[i] * scale + loc;
}

}  // namespace tidemark
