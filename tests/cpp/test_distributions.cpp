/*
 * Tests the scalar distribution routines against golden values and checks that the span-based
 * array loops reproduce them bit for bit. Each golden row pins two things. CHECK_EQ against the
 * step-by-step transcription catches any change in the order of floating-point operations, and a
 * tolerance check against the reference bounds the approximation error. probe_values supplies one
 * shared input set, and check_loop_matches runs a loop into a separate buffer and then in place,
 * comparing every element's bit pattern with the scalar routine. The other cases cover zeros,
 * infinities, NaN, out-of-range probabilities, branch boundaries, symmetry and empty spans.
 */
#include "distributions/distributions.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "math/math.hpp"
#include "testing.hpp"

using namespace tidemark;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool near_relative(double value, double reference, double tol) {
  return std::fabs(value - reference) <= tol * std::fabs(reference);
}

// `exact` is the routine's formula evaluated step by step, operation for
// operation, in an independent transcription; `reference` is the true
// function value (SciPy) that the approximation is measured against.
struct Golden1 {
  double x, exact, reference;
};
// param is the second argument. It is nu for student_t_cdf; for lower_gamma_regularized, x holds
// the shape a and param holds y.
struct Golden2 {
  double x, param, exact, reference;
};
// For gamma_quantile, x is p, a the shape and b theta. For incomplete_beta, x, a and b are its
// three arguments in order.
struct Golden3 {
  double x, a, b, exact, reference;
};

// Inputs that cross block boundaries of the array loops: every special
// value, both normal tails and a sweep through the body.
std::vector<double> probe_values() {
  // 0.02425/0.0242 and 0.97575/0.9758 straddle the quantile's central/tail switch on each side.
  // 1e-300 and 0.999999999999 reach deep into the tails, and ±40 and ±infinity saturate the cdfs.
  std::vector<double> v = {0.0,    -0.0,    1.0,     -1.0,   0.5,     0.02425, 0.0242, 0.97575,
                           0.9758, 1e-300,  1e-17,   1.5,    -3.0,    40.0,    -40.0,  kInf,
                           -kInf,  kNaN,    1e-12,   0.999999999999};
  // 700 points from -0.05 to about 1.0484 in steps of 1.1/700, so probabilities slightly outside
  // [0, 1] are probed along with the whole unit interval.
  for (int i = 0; i < 700; ++i) v.push_back(-0.05 + i * (1.1 / 700.0));
  // 300 points from -9.0 to 8.94 in steps of 0.06, for the cdf loops' tails and body.
  for (int i = 0; i < 300; ++i) v.push_back(-9.0 + i * 0.06);
  return v;
}

// Loop takes (input span, output span) and Scalar maps one double to one double. The loop is run
// twice: first into a separate output, compared element-wise with the scalar, then in place with
// input and output aliasing one buffer, compared with the first run.
template <class Loop, class Scalar>
void check_loop_matches(Loop loop, Scalar scalar) {
  const std::vector<double> in = probe_values();
  // Prefilled with 7.0 so that an element the loop never writes shows up as a mismatch instead of
  // passing by a lucky zero.
  std::vector<double> out(in.size(), 7.0);
  loop(std::span<const double>(in), std::span<double>(out));
  int mismatches = 0;
  for (std::size_t i = 0; i < in.size(); ++i) mismatches += !same_bits(out[i], scalar(in[i]));
  CHECK_EQ(mismatches, 0);
  std::vector<double> in_place = in;
  // Aliasing input and output requires the loop never to read an element after it has written it.
  // Any lookahead across elements would change the result here.
  loop(std::span<const double>(in_place), std::span<double>(in_place));
  int in_place_mismatches = 0;
  for (std::size_t i = 0; i < in.size(); ++i) in_place_mismatches += !same_bits(in_place[i], out[i]);
  CHECK_EQ(in_place_mismatches, 0);
}

}  // namespace

TEST_CASE("normal_cdf: special values") {
  // The approximation is not exactly one half at zero, and the 1e-16 tolerance pins that small
  // offset rather than 0.5.
  CHECK_NEAR(normal_cdf(0.0), 0.5000000005, 1e-16);
  CHECK_EQ(normal_cdf(kInf), 1.0);
  CHECK_EQ(normal_cdf(-kInf), 0.0);
  CHECK(std::isnan(normal_cdf(kNaN)));
}

TEST_CASE("normal_cdf: exact formula and accuracy") {
  const Golden1 cases[] = {
      {-3.0, 0.0013499672813147567, 0.0013498980316300933},
      {-0.3, 0.3820886460848238, 0.3820885778110474},
      {0.7, 0.758036416712803, 0.758036347776927},
      {2.5, 0.993790319888562, 0.9937903346742238},
      {6.0, 0.999999999009878, 0.9999999990134123},
  };
  for (const auto& c : cases) {
    CHECK_EQ(normal_cdf(c.x), c.exact);
    // The absolute tolerance of 1.5e-7 bounds the approximation error. For example, at x = −3 the
    // exact formula is off from the reference by about 6.9e-8.
    CHECK_NEAR(normal_cdf(c.x), c.reference, 1.5e-7);
  }
}

TEST_CASE("normal_quantile: special values and region boundaries") {
  CHECK_EQ(normal_quantile(0.5), 0.0);
  // Both endpoints 0 and 1 give NaN rather than ±infinity, as do out-of-range and NaN
  // probabilities.
  for (double p : {0.0, 1.0, -0.1, 1.1, kNaN, -kInf}) CHECK(std::isnan(normal_quantile(p)));
  // 0.02425 still takes the central formula, 0.0242 the lower tail; the
  // other formula would give these values instead.
  CHECK(normal_quantile(0.02425) != -1.972961053530962);
  CHECK(normal_quantile(0.0242) != -1.9738394606519967);
  // The upper central boundary mirrors the lower one bit for bit; the golden rows for 0.97575 and
  // 0.02425 differ only in sign.
  CHECK_EQ(normal_quantile(0.97575), -normal_quantile(0.02425));
}

TEST_CASE("normal_quantile: exact formula and accuracy") {
  const Golden1 cases[] = {
      {1e-300, -37.04709630294563, -37.0470962993612},
      {1e-10, -6.36134089949508, -6.361340902404056},
      {0.0242, -1.9738394654661113, -1.9738394633131995},
      {0.02425, -1.9729610490848712, -1.972961051311885},
      {0.1, -1.2815515641401563, -1.2815515655446004},
      {0.3, -0.5244005132792953, -0.5244005127080409},
      {0.75, 0.6744897502234225, 0.6744897501960817},
      {0.97575, 1.9729610490848712, 1.972961051311885},
      {0.98, 2.053748909003034, 2.0537489106318225},
      {0.999999999999, 7.0344869026843035, 7.0344869100478356},
  };
  for (const auto& c : cases) {
    CHECK_EQ(normal_quantile(c.x), c.exact);
    // A relative tolerance is used because results range from about −37 down to near zero in
    // magnitude.
    CHECK(near_relative(normal_quantile(c.x), c.reference, 1.2e-9));
  }
}

TEST_CASE("ln_gamma: exact formula, accuracy and reflection") {
  const Golden1 cases[] = {
      {0.1, 2.252712651734206, 2.2527126517342055},
      {0.5, 0.5723649429246995, 0.5723649429247004},
      {1.0, -8.881784197001252e-16, 0.0},
      {2.5, 0.28468287047292096, 0.2846828704729196},
      {10.0, 12.801827480081474, 12.801827480081467},
      {171.5, 709.1431630309281, 709.1431630309282},
      {-1.5, 0.8600470153764792, 0.8600470153764812},
  };
  for (const auto& c : cases) {
    CHECK_EQ(ln_gamma(c.x), c.exact);
    // The tolerance is 1e-14 absolute for magnitudes up to 1 and relative above. At x = 1 the
    // formula's −8.88e-16 instead of 0 stays inside this bound.
    CHECK_NEAR(ln_gamma(c.x), c.reference, 1e-14 * std::fmax(1.0, std::fabs(c.reference)));
  }
  // Γ < 0 on (−1, 0): the logarithm of a negative number.
  CHECK(std::isnan(ln_gamma(-0.5)));
  CHECK(std::isnan(ln_gamma(kNaN)));
  // Negative infinity gives NaN rather than a finite or infinite value.
  CHECK(std::isnan(ln_gamma(-kInf)));
}

TEST_CASE("incomplete_beta: exact formula, accuracy and bounds") {
  const Golden3 cases[] = {
      {0.3, 2.0, 3.0, 0.34829999999999883, 0.34829999999999994},
      {0.9, 0.5, 5.0, 0.9999974294103008, 0.9999974294103009},  // swapped side
      {0.5, 10.0, 10.0, 0.49999999999999506, 0.5},
      {0.01, 0.5, 0.5, 0.06376856085851988, 0.06376856085851985},
  };
  for (const auto& c : cases) {
    CHECK_EQ(incomplete_beta(c.x, c.a, c.b), c.exact);
    CHECK_NEAR(incomplete_beta(c.x, c.a, c.b), c.reference, 1e-14);
  }
  // Any x at or below 0 clamps to exactly 0, and any x at or above 1 clamps to 1, infinities
  // included; only NaN propagates, as checked next.
  for (double x : {0.0, -1.0, -kInf}) CHECK_EQ(incomplete_beta(x, 2.0, 3.0), 0.0);
  for (double x : {1.0, 2.0, kInf}) CHECK_EQ(incomplete_beta(x, 2.0, 3.0), 1.0);
  CHECK(std::isnan(incomplete_beta(kNaN, 2.0, 3.0)));
}

TEST_CASE("incomplete_beta: rounding past both swap points") {
  // Here x and 1 − x are both beyond their swap points.  With these inputs
  // the second swap lands below the first point and the value is
  // 1 − (1 − I_{1−(1−x)}(a, b)).
  const Golden3 two_swaps[] = {
      {0.39056349903894044, 1.431937735311164, 2.794803220501228, 0.6256050033111357,
       0.6256050033111369},
      {0.2363296290869648, 4.1597235720640375, 15.673017383854603, 0.6502242001757009,
       0.6502242001756942},
      {0.05686447963797984, 0.07570827785882193, 16.841343011578378, 0.9808984779733746,
       0.9808984779733773},
  };
  for (const auto& c : two_swaps) {
    CHECK_EQ(incomplete_beta(c.x, c.a, c.b), c.exact);
    // The looser 1e-13 here allows for the extra rounding that each double swap through 1 − x
    // introduces.
    CHECK_NEAR(incomplete_beta(c.x, c.a, c.b), c.reference, 1e-13);
  }
  // Here the swaps would cycle forever; one swap is kept.
  const double p = student_t_cdf(1.7037370435636818, 59.67757680656745);
  // isfinite catches a NaN or infinity left by the swap handling, and the near check then pins the
  // value itself.
  CHECK(std::isfinite(p));
  CHECK_NEAR(p, 0.9531836286391246, 1e-13);
}

TEST_CASE("student_t_cdf: exact formula, accuracy and symmetry") {
  const Golden2 cases[] = {
      // x, nu, exact, reference
      {-4.0, 3.0, 0.01400422800507306, 0.014004228005073076},
      {-1.0, 1.0, 0.24999999999999978, 0.25000000000000006},
      {0.5, 2.5, 0.6711510400651428, 0.6711510400651426},
      {1.3, 10.0, 0.8886170913965787, 0.8886170913965777},
      {2.0, 30.0, 0.9726874775185084, 0.9726874775185085},
      {5.0, 100.0, 0.9999987749132933, 0.9999987749132933},
      {0.2, 0.7, 0.5580023307290405, 0.5580023307290405},
  };
  for (const auto& c : cases) {
    CHECK_EQ(student_t_cdf(c.x, c.param), c.exact);
    CHECK_NEAR(student_t_cdf(c.x, c.param), c.reference, 1e-14);
  }
  // nu values span below 1, the value 1, a fractional value and 1e6. For each, x = 0 maps exactly
  // to 0.5 and ±infinity to exactly 1 and 0.
  for (double nu : {0.3, 1.0, 4.5, 1e6}) {
    CHECK_EQ(student_t_cdf(0.0, nu), 0.5);
    CHECK_EQ(student_t_cdf(kInf, nu), 1.0);
    CHECK_EQ(student_t_cdf(-kInf, nu), 0.0);
    CHECK(std::isnan(student_t_cdf(kNaN, nu)));
    for (double x : {0.01, 0.7, 2.0, 9.0}) {
      // Symmetry holds only to 1e-15, not bitwise, since 1 − F(x) adds a rounding step of its own.
      CHECK_NEAR(student_t_cdf(-x, nu), 1.0 - student_t_cdf(x, nu), 1e-15);
    }
  }
}

TEST_CASE("lower_gamma_regularized: series and fraction branches") {
  const Golden2 cases[] = {
      // a, y, exact, reference
      {2.0, 0.5, 0.09020401043104985, 0.09020401043104986},  // series
      {0.5, 0.1, 0.3452791539814233, 0.34527915398142317},   // series
      {2.0, 5.0, 0.9595723180054871, 0.9595723180054873},    // fraction
      {10.0, 12.0, 0.7576078383294857, 0.7576078383294875},  // fraction
  };
  for (const auto& c : cases) {
    // The routine takes ln Γ(a) as its third argument, so the caller computes it once with
    // ln_gamma and passes it in.
    const double lga = ln_gamma(c.x);
    CHECK_EQ(lower_gamma_regularized(c.x, c.param, lga), c.exact);
    CHECK_NEAR(lower_gamma_regularized(c.x, c.param, lga), c.reference, 1e-14);
  }
  // A zero or negative y gives exactly 0 rather than NaN.
  CHECK_EQ(lower_gamma_regularized(3.0, 0.0, ln_gamma(3.0)), 0.0);
  CHECK_EQ(lower_gamma_regularized(3.0, -2.0, ln_gamma(3.0)), 0.0);
}

TEST_CASE("gamma_quantile: exact iteration and accuracy") {
  const Golden3 cases[] = {
      // p, a, theta, exact, reference
      {0.001, 0.5, 1.0, 7.853985746312443e-07, 7.853985746312461e-07},
      {0.05, 2.0, 1.5, 0.5330422660479932, 0.533042266047993},
      {0.5, 2.5, 1.5, 3.2635951433216506, 3.263595143321645},
      {0.9, 5.0, 0.5, 3.9967947930263223, 3.996794793026316},
      {0.999, 1.0, 2.0, 13.815510557964227, 13.815510557964274},
      {0.3, 30.0, 1.0, 26.904563066176365, 26.904563066176394},
      {0.7, 0.1, 3.0, 0.05228332916784591, 0.05228332916784602},
  };
  for (const auto& c : cases) {
    CHECK_EQ(gamma_quantile(c.x, c.a, c.b), c.exact);
    // A relative tolerance is used because the quantiles range from about 7.9e-7 to 26.9.
    CHECK(near_relative(gamma_quantile(c.x, c.a, c.b), c.reference, 1e-14));
  }
  CHECK(std::isnan(gamma_quantile(kNaN, 2.0, 1.0)));
}

TEST_CASE("array loops equal the scalar routines bit for bit") {
  check_loop_matches(norm_cdf, normal_cdf);
  check_loop_matches(norm_ppf, normal_quantile);
  // 59.67757680656745 is the degree count from the swap-cycling incomplete_beta case, so that path
  // is also run through the array loop.
  for (double df : {0.7, 5.5, 59.67757680656745}) {
    check_loop_matches([df](auto in, auto out) { t_cdf(in, df, out); },
                       [df](double x) { return student_t_cdf(x, df); });
  }
  // Shapes on both sides of the point where the iteration runs out of terms,
  // a subnormal one, and scales that take the shared-logarithm path, the
  // general one and the infinite one.
  for (double a : {0.1, 2.5, 30.0, 2e3, 1e7, 1e-310}) {
    for (double theta : {1.0, 1.5, kInf}) {
      check_loop_matches([a, theta](auto in, auto out) { gamma_ppf(in, a, theta, out); },
                         [a, theta](double u) { return gamma_quantile(u, a, theta); });
    }
  }
  // The expected values are written with math::log and math::exp in this exact form. A loop
  // computing them another way would fail the bitwise comparison.
  check_loop_matches([](auto in, auto out) { expon_ppf(in, 2.0, out); },
                     [](double u) { return math::log(1.0 - u) * -2.0; });
  // Lognormal with sigma 0.5 and scale 3: exp(0.5·z)·3, where z is the normal quantile of u.
  check_loop_matches([](auto in, auto out) { lognorm_ppf(in, 0.5, 3.0, out); },
                     [](double u) { return math::exp(normal_quantile(u) * 0.5) * 3.0; });
  // Uniform with loc −1 and width 4: u·4 + (−1), so u = 1 maps to 3.
  check_loop_matches([](auto in, auto out) { uniform_ppf(in, -1.0, 4.0, out); },
                     [](double u) { return u * 4.0 + -1.0; });
}

TEST_CASE("closed-form quantiles: edge values") {
  // The values 2.0 and −0.25 lie outside [0, 1] and show how each closed form treats them.
  const std::vector<double> u = {0.0, 1.0, 0.5, 2.0, -0.25};
  std::vector<double> out(u.size());
  expon_ppf(u, 2.0, out);
  // For u = 0 the result is log(1)·(−2) = 0·(−2) = −0.0. The sign bit is checked because == alone
  // would also accept +0.0.
  CHECK(out[0] == 0.0 && std::signbit(out[0]));
  // For u = 1, log(0) is −infinity, and multiplying by −2 gives +infinity.
  CHECK_EQ(out[1], kInf);
  // For u = 2, log(1 − 2) is the log of a negative number, which gives NaN.
  CHECK(std::isnan(out[3]));
  lognorm_ppf(u, 0.8, 3.5, out);
  // For u = 0.5 the normal quantile is 0, so exp(0)·3.5 is exactly 3.5.
  CHECK_EQ(out[2], 3.5);
  uniform_ppf(u, 10.0, 4.0, out);
  // Uniform is not clamped: with loc 10 and width 4, u = 2 gives 18 and u = −0.25 gives 9.
  const double expected_uniform[] = {10.0, 14.0, 12.0, 18.0, 9.0};
  for (std::size_t i = 0; i < u.size(); ++i) CHECK_EQ(out[i], expected_uniform[i]);
}

TEST_CASE("array loops accept empty spans") {
  const std::span<const double> in;
  const std::span<double> out;
  norm_cdf(in, out);
  norm_ppf(in, out);
  t_cdf(in, 3.0, out);
  gamma_ppf(in, 2.0, 1.0, out);
  expon_ppf(in, 1.0, out);
  lognorm_ppf(in, 1.0, 1.0, out);
  uniform_ppf(in, 0.0, 1.0, out);
  // With both spans empty, each loop must return without touching any element.
  CHECK(out.empty());
}
