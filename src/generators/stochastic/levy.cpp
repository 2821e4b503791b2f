// Levy-stable increments by the Chambers-Mallows-Stuck method.
#include <algorithm>
#include <cmath>

#include "core/interrupt.hpp"
#include "generators/stochastic/stochastic_processes.hpp"
#include "math/math.hpp"
#include "rng/random_stream.hpp"

namespace tidemark {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kSqrt2 = 1.4142135623730951;
// An alpha within this distance of 2 or 1 takes the Gaussian or Cauchy branch; alpha =
// 1.99999999995, for example, is drawn as a Gaussian.
constexpr double kAlphaTolerance = 1e-10;
// Floor for the log argument in the alpha = 1 draw, so a zero weight or zero cosine gives a large
// finite term instead of log(0).
constexpr double kLogFloor = 1e-300;

// alpha = 2: N(0, 2), one normal draw.
struct GaussianStable {
  double operator()(RandomStream& s) const { return s.standard_normal() * kSqrt2; }
};

// The angle V ~ U(-pi/2, pi/2) and W ~ Exp(1), drawn in that order.
struct AngleAndWeight {
  double v, w;
};

class CmsDraws {
 public:
  CmsDraws() : width_(RandomStream::uniform_width(-kHalfPi, kHalfPi)) {}
  AngleAndWeight operator()(RandomStream& s) const {
    // The mantissa is scaled by the interval width and shifted by -pi/2, then passed through
    // clamp_below with pi/2 as the limit. The angle is drawn before the weight, which fixes which
    // stream values each one takes.
    const double v = RandomStream::clamp_below(s.unit_mantissa() * width_ + -kHalfPi, kHalfPi);
    const double w = s.standard_exponential();
    return {v, w};
  }

 private:
  double width_;
};

// alpha = 1.
class CauchyStable {
 public:
  explicit CauchyStable(double beta) : beta_(beta) {}
  double operator()(RandomStream& s) const {
    const auto [v, w] = draws_(s);
    const double skewed = v * beta_ + kHalfPi;
    // With skewed = pi/2 + beta v, the result is (2/pi)(skewed tan v - beta log(w cos v (pi/2) /
    // skewed)).
    const double e = (math::cos(v) * (w * kHalfPi)) / skewed;
    return (math::tan(v) * skewed - math::log(std::max(e, kLogFloor)) * beta_) * kTwoOverPi;
  }

 private:
  CmsDraws draws_;
  double beta_;
};

// Every other alpha; the parts that depend only on (alpha, beta) are set up once.
class GeneralStable {
 public:
  GeneralStable(double alpha, double beta) : alpha_(alpha) {
    const double theta = (kPi * alpha) * 0.5;
    const double tan_theta = math::tan(theta);
    b_ = math::atan(tan_theta * beta) / alpha;
    s_ = math::pow(tan_theta * tan_theta * (beta * beta) + 1.0, 1.0 / (2.0 * alpha));
    inv_alpha_ = 1.0 / alpha;
    tail_exponent_ = (1.0 - alpha) / alpha;
  }
  double operator()(RandomStream& s) const {
    const auto [v, w] = draws_(s);
    // With u = alpha (v + b), the draw is s sin(u) / cos(v)^(1/alpha) times (cos(v - u) / w)^((1 -
    // alpha)/alpha).
    const double u = (b_ + v) * alpha_;
    return ((math::sin(u) * s_) / math::pow(math::cos(v), inv_alpha_)) *
           math::pow(math::cos(v - u) / w, tail_exponent_);
  }

 private:
  CmsDraws draws_;
  double alpha_;
  double b_ = 0.0, s_ = 0.0, inv_alpha_ = 0.0, tail_exponent_ = 0.0;
};

template <class Draw>
void fill(const Draw& draw, const LevyParams& p, RandomStream& s, std::span<double> out) {
  InterruptPacer pacer;
  // Each increment is draw times scale plus location. Cumulative mode adds it to a running total
  // that starts at initial_value, so the first output is already one increment past that value.
  if (p.cumulative) {
    double x = p.initial_value;
    for (double& value : out) {
      pacer.advance(100);
      x = x + (draw(s) * p.scale + p.location);
      value = x;
    }
  } else {
    for (double& value : out) {
      pacer.advance(100);
      value = draw(s) * p.scale + p.location;
    }
  }
}

}  // namespace

Status generate_levy_process(const LevyParams& p, uint64_t seed, std::span<double> out) {
  RandomStream stream(seed);
  if (std::fabs(p.alpha - 2.0) < kAlphaTolerance) {
    fill(GaussianStable{}, p, stream, out);
  } else if (std::fabs(p.alpha - 1.0) < kAlphaTolerance) {
    fill(CauchyStable(p.beta_skew), p, stream, out);
  } else {
    fill(GeneralStable(p.alpha, p.beta_skew), p, stream, out);
  }
  return std::nullopt;
}

}  // namespace tidemark
