/*
 * Checks the random-variate samplers against reference streams seeded alike, comparing values with
 * CHECK_EQ and stream positions with consumed_exactly. Each test builds a RandomStream for the
 * sampler under test and a second one for the expected values, then compares the next raw word of
 * each. Equal words mean both streams used the same number of words. There are four groups of
 * tests: word-for-word tests of draw order and degenerate parameters, refusal tests that must
 * leave the stream untouched, statistical tests of moments and pmfs over 200000 draws, and FNV-1a
 * hashes that pin whole output sequences.
 */
#include "math/math.hpp"
#include "rng/samplers.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "testing.hpp"

using tidemark::RandomStream;
using namespace tidemark;

namespace {

// Shared seed, so that every statistical check below sees one fixed sample and fails or passes the
// same way on each run.
constexpr uint64_t kSeed = 20240611;

// True when `s` has consumed exactly `words` words since it was seeded with `seed`.
bool consumed_exactly(RandomStream& s, uint64_t seed, int words) {
  // Skips `words` words on a fresh stream with the same seed, then compares the next word of each.
  // Example: a Poisson count of 3 below lambda 12 should leave `s` at word 4, so ref skips 4 and
  // both next words must match.
  RandomStream ref(seed);
  for (int i = 0; i < words; ++i) ref.next_u64();
  return s.next_u64() == ref.next_u64();
}

// Population moments: the variance divides by n, not n - 1, which makes no difference at the n
// used here.
struct Moments {
  double mean, variance;
};

template <class Draw>
Moments sample_moments(Draw draw, uint64_t seed, int n) {
  RandomStream s(seed);
  double sum = 0.0, sq = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = draw(s);
    sum += x;
    sq += x * x;
  }
  const double mean = sum / n;
  // One-pass variance E[x²] − mean². The tests compare it only within a 5 % tolerance, so loss of
  // precision from cancellation does not matter here.
  return {mean, sq / n - mean * mean};
}

// Sample mean within 5 standard errors, variance within 5 %.
template <class Draw>
void check_moments(const char* name, Draw draw, double mean, double variance) {
  const int n = 200000;
  const Moments m = sample_moments(draw, kSeed, n);
  // The mean must lie within 5·sqrt(variance/n). Example: normal(2, 3) has variance 9 and n =
  // 200000, so the mean may stray by 5·0.00671 ≈ 0.0335 and the variance by 0.45.
  const bool ok = std::fabs(m.mean - mean) <= 5.0 * std::sqrt(variance / n) &&
                  std::fabs(m.variance - variance) <= 0.05 * variance;
  if (!ok) {
    testing::report(__FILE__, __LINE__,
                    std::string(name) + ": mean " + std::to_string(m.mean) + " variance " +
                        std::to_string(m.variance));
  }
}

// Every count whose expected frequency is at least 100 lies within 5
// standard errors of it.
template <class Draw, class Pmf>
void check_pmf(const char* name, Draw draw, Pmf pmf, int lo, int hi) {
  const int n = 200000;
  // One counter for each value in [lo, hi]; draws outside that range are dropped and never
  // checked.
  std::vector<int> counts(static_cast<std::size_t>(hi - lo + 1), 0);
  RandomStream s(kSeed);
  for (int i = 0; i < n; ++i) {
    const int32_t x = draw(s);
    if (x >= lo && x <= hi) ++counts[static_cast<std::size_t>(x - lo)];
  }
  for (int k = lo; k <= hi; ++k) {
    const double expected = n * pmf(k);
    // Thin tail bins are skipped because their counts are too noisy for a 5-sigma test to mean
    // much.
    if (expected < 100.0) continue;
    const double seen = counts[static_cast<std::size_t>(k - lo)];
    // A bin count is treated as roughly Poisson, so its standard deviation is sqrt(expected).
    // Example: an expected 10000 allows counts from 9500 to 10500.
    if (std::fabs(seen - expected) > 5.0 * std::sqrt(expected)) {
      testing::report(__FILE__, __LINE__,
                      std::string(name) + ": count of " + std::to_string(k) + " is " +
                          std::to_string(seen) + ", expected " + std::to_string(expected));
    }
  }
}

double poisson_pmf(double lambda, int k) {
  // Works in logs as k·log λ − λ − log k! so that λ^k and k! do not overflow for large k. Example:
  // λ = 12, k = 0 gives exp(−12).
  return std::exp(k * std::log(lambda) - lambda - std::lgamma(k + 1.0));
}

double binomial_pmf(int n, double p, int k) {
  // Log of the binomial coefficient through lgamma plus k·log p + (n−k)·log(1−p), with log1p
  // keeping (1−p) accurate when p is tiny.
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                  k * std::log(p) + (n - k) * std::log1p(-p));
}

// One refusal to check: a label for the report, the call that must fail, and the exact message it
// must fail with.
struct FailureCase {
  const char* call;
  void (*run)(RandomStream&);
  const char* message;
};

}  // namespace

// Each case gets a fresh stream. After the failure, consumed_exactly(…, 0) requires that no word
// was drawn, so parameter checks come before any draw. The cases show which boundaries are
// rejected: exponential(−0.0) is refused even though it equals zero, and poisson(1e20) is refused
// although it is finite. negbin with r = 0 fails with the gamma message, so r reaches the gamma
// check as its shape. The GammaSampler and PoissonSampler constructors also refuse without a
// stream.
TEST_CASE("samplers refuse bad parameters before drawing") {
  const char* normal_msg = "invalid normal params: std must be finite and >= 0";
  const char* lognormal_msg = "invalid lognormal params: std must be finite and >= 0";
  const char* exponential_msg = "invalid exponential param: lambda must be > 0 and finite";
  const char* bernoulli_msg = "invalid bernoulli param: p must be in [0, 1]";
  const char* geometric_msg = "invalid geometric param: p must be in (0, 1]";
  const char* gamma_msg = "invalid gamma params: shape and scale must be > 0 and finite";
  const char* poisson_msg = "invalid poisson param: lambda must be finite";
  const char* binomial_msg = "invalid binomial params: n >= 0 and p in [0, 1]";
  const char* negbin_msg = "invalid negative binomial params: r > 0 and p in (0, 1)";
  const FailureCase cases[] = {
      {"normal(0, NaN)", [](RandomStream& s) { sample_normal(s, 0, NAN); }, normal_msg},
      {"normal(0, inf)", [](RandomStream& s) { sample_normal(s, 0, INFINITY); }, normal_msg},
      {"lognormal(0, -inf)", [](RandomStream& s) { sample_lognormal(s, 0, -INFINITY); },
       lognormal_msg},
      {"exponential(NaN)", [](RandomStream& s) { sample_exponential(s, NAN); }, exponential_msg},
      {"exponential(-0)", [](RandomStream& s) { sample_exponential(s, -0.0); }, exponential_msg},
      {"exponential(-1)", [](RandomStream& s) { sample_exponential(s, -1.0); }, exponential_msg},
      {"bernoulli(1.5)", [](RandomStream& s) { sample_bernoulli(s, 1.5); }, bernoulli_msg},
      {"bernoulli(-0.1)", [](RandomStream& s) { sample_bernoulli(s, -0.1); }, bernoulli_msg},
      {"bernoulli(NaN)", [](RandomStream& s) { sample_bernoulli(s, NAN); }, bernoulli_msg},
      {"geometric(0)", [](RandomStream& s) { sample_geometric(s, 0.0); }, geometric_msg},
      {"geometric(1.5)", [](RandomStream& s) { sample_geometric(s, 1.5); }, geometric_msg},
      {"geometric(NaN)", [](RandomStream& s) { sample_geometric(s, NAN); }, geometric_msg},
      {"gamma(0, 1)", [](RandomStream& s) { sample_gamma(s, 0.0, 1.0); }, gamma_msg},
      {"gamma(1, -2)", [](RandomStream& s) { sample_gamma(s, 1.0, -2.0); }, gamma_msg},
      {"gamma(NaN, 1)", [](RandomStream& s) { sample_gamma(s, NAN, 1.0); }, gamma_msg},
      {"gamma(1, NaN)", [](RandomStream& s) { sample_gamma(s, 1.0, NAN); }, gamma_msg},
      {"GammaSampler(-1, 1)", [](RandomStream&) { GammaSampler(-1.0, 1.0); }, gamma_msg},
      {"poisson(NaN)", [](RandomStream& s) { sample_poisson(s, NAN); }, poisson_msg},
      {"poisson(inf)", [](RandomStream& s) { sample_poisson(s, INFINITY); }, poisson_msg},
      {"poisson(1e20)", [](RandomStream& s) { sample_poisson(s, 1e20); }, poisson_msg},
      {"PoissonSampler(NaN)", [](RandomStream&) { PoissonSampler{NAN}; }, poisson_msg},
      {"binomial(5, NaN)", [](RandomStream& s) { sample_binomial(s, 5, NAN); }, binomial_msg},
      {"negbin(3, 1)", [](RandomStream& s) { sample_negative_binomial(s, 3, 1.0); }, negbin_msg},
      {"negbin(3, 1.5)", [](RandomStream& s) { sample_negative_binomial(s, 3, 1.5); }, negbin_msg},
      {"negbin(3, -0.5)", [](RandomStream& s) { sample_negative_binomial(s, 3, -0.5); },
       negbin_msg},
      {"negbin(3, NaN)", [](RandomStream& s) { sample_negative_binomial(s, 3, NAN); }, negbin_msg},
      {"negbin(0, 0.5)", [](RandomStream& s) { sample_negative_binomial(s, 0, 0.5); }, gamma_msg},
  };
  for (const FailureCase& c : cases) {
    RandomStream s(kSeed);
    CHECK_FAILS_WITH(c.run(s), c.message);
    if (!consumed_exactly(s, kSeed, 0)) testing::report(__FILE__, __LINE__, c.call);
  }
}

// Here the failure comes after a draw: the stream must have advanced by exactly one standard
// exponential, the gamma step's draw, and by no Poisson draw after it.
TEST_CASE("negative binomial with an infinite mixing value fails after the gamma draw") {
  // p = 0 gives scale +inf: the exponential form returns +inf.
  RandomStream s(kSeed), ref(kSeed);
  CHECK_FAILS_WITH(sample_negative_binomial(s, 3, 0.0),
                   "negative binomial: gamma sample produced invalid lambda");
  ref.standard_exponential();
  CHECK_EQ(s.next_u64(), ref.next_u64());
}

// Degenerate parameters return a fixed value and draw nothing. Poisson with λ ≤ 0 gives 0 and
// bernoulli(1) gives 1. Binomial with n ≤ 0 gives 0 even when p is NaN, p > 1 gives n, and p = 0
// gives 0. geometric(1e-17) gives UINT64_MAX, which the lambda turns into 1 through the
// comparison.
TEST_CASE("samplers that return without drawing") {
  struct Case {
    const char* call;
    int64_t (*run)(RandomStream&);
    int64_t expected;
  };
  const Case cases[] = {
      {"poisson(0)", [](RandomStream& s) -> int64_t { return sample_poisson(s, 0.0); }, 0},
      {"poisson(-3)", [](RandomStream& s) -> int64_t { return sample_poisson(s, -3.0); }, 0},
      {"poisson(-inf)", [](RandomStream& s) -> int64_t { return sample_poisson(s, -INFINITY); }, 0},
      {"bernoulli(1)", [](RandomStream& s) -> int64_t { return sample_bernoulli(s, 1.0); }, 1},
      {"binomial(0, .5)",
       [](RandomStream& s) -> int64_t { return sample_binomial(s, 0, 0.5); }, 0},
      {"binomial(-4, .5)",
       [](RandomStream& s) -> int64_t { return sample_binomial(s, -4, 0.5); }, 0},
      {"binomial(0, NaN)",
       [](RandomStream& s) -> int64_t { return sample_binomial(s, 0, NAN); }, 0},
      {"binomial(5, 1.2)",
       [](RandomStream& s) -> int64_t { return sample_binomial(s, 5, 1.2); }, 5},
      {"binomial(5, 0)",
       [](RandomStream& s) -> int64_t { return sample_binomial(s, 5, 0.0); }, 0},
      {"geometric(1e-17)",
       [](RandomStream& s) -> int64_t { return sample_geometric(s, 1e-17) == UINT64_MAX; }, 1},
  };
  for (const Case& c : cases) {
    RandomStream s(kSeed);
    const int64_t got = c.run(s);
    if (got != c.expected || !consumed_exactly(s, kSeed, 0)) {
      testing::report(__FILE__, __LINE__, c.call);
    }
  }
}

// Results must match with CHECK_EQ, so each expected expression has to use the same arithmetic the
// sampler does. A std of −2.0 is accepted here and simply scales the normal. exponential(4) is an
// exponential times 0.25.
TEST_CASE("continuous samplers follow their primitives word for word") {
  RandomStream s(kSeed), ref(kSeed);
  for (int i = 0; i < 1000; ++i) {
    CHECK_EQ(sample_normal(s, 1.5, -2.0), ref.standard_normal() * -2.0 + 1.5);
    CHECK_EQ(sample_lognormal(s, 0.1, 0.4), math::exp(ref.standard_normal() * 0.4 + 0.1));
    CHECK_EQ(sample_exponential(s, 4.0), ref.standard_exponential() * 0.25);
    // shape 1: exactly one exponential with mean 1 / (1 / scale).
    CHECK_EQ(sample_gamma(s, 1.0, 2.0), ref.standard_exponential() * 2.0);
  }
  // After 1000 rounds of four samplers, the streams must still be at the same word.
  CHECK_EQ(s.next_u64(), ref.next_u64());
  // Edge values at infinite or zero rate. Only the returned values are checked here; word use is
  // not checked after this point.
  CHECK_EQ(sample_exponential(s, 0.0), INFINITY);
  CHECK_EQ(sample_exponential(s, INFINITY), 0.0);
  CHECK_EQ(sample_gamma(s, INFINITY, 1.0), INFINITY);
  CHECK_EQ(sample_gamma(s, 2.0, INFINITY), INFINITY);
}

// The reference rebuilds the sampler's loop step by step. First u0, then for each attempt a normal
// z, rejection when v ≤ 0, one uniform, a squeeze test and a log test. For shape 0.5: d = 1.5 −
// 1/3 ≈ 1.1667 and c = 1/sqrt(10.5) ≈ 0.3086.
TEST_CASE("small-shape gamma draws its power uniform first") {
  // Marsaglia-Tsang boost: Gamma(a) = Gamma(a + 1) * U^(1/a), U drawn before the loop.
  RandomStream s(kSeed), ref(kSeed);
  const double shape = 0.5, d = (shape + 1.0) + -0.3333333333333333;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (int i = 0; i < 200; ++i) {
    const double u0 = ref.uniform_open01();
    double v;
    for (;;) {
      const double z = ref.standard_normal();
      v = c * z + 1.0;
      if (v <= 0.0) continue;
      v = v * v * v;
      const double u = ref.uniform_open01();
      if (u < (z * z * -0.0331) * (z * z) + 1.0) break;
      if (math::log(u) < (math::log(v) + (1.0 - v)) * d + z * z * 0.5) break;
    }
    // Result = d·v·u0^(1/shape)·scale, grouped exactly this way because the comparison is bit for
    // bit.
    CHECK_EQ(sample_gamma(s, shape, 3.0), (d * (v * math::pow(u0, 1.0 / shape))) * 3.0);
  }
  CHECK_EQ(s.next_u64(), ref.next_u64());
}

// Bernoulli(0.3) uses one raw word and compares it with 0.3·2^64. Unlike bernoulli(1),
// bernoulli(0) still takes a word, and geometric(1) returns 0 after taking one word.
TEST_CASE("bernoulli and geometric word use") {
  RandomStream s(kSeed), ref(kSeed);
  for (int i = 0; i < 1000; ++i) {
    CHECK_EQ(sample_bernoulli(s, 0.3), ref.next_u64() < static_cast<uint64_t>(0.3 * 0x1.0p64));
    CHECK_EQ(sample_bernoulli(s, 0.0), false);
    ref.next_u64();
    CHECK_EQ(sample_geometric(s, 1.0), uint64_t{0});
    ref.next_u64();
  }
  CHECK_EQ(s.next_u64(), ref.next_u64());
}

// Each of 1000 seeds is run at λ just below 12, where consumed_exactly(k + 1) must hold, and at λ
// = 12. At 12, when floor(12 + sqrt(12)·z) is at least floor(10.8516) = 10, the count is that
// floor and the streams must be level after one normal. Over 500 of the seeds must take this path.
TEST_CASE("poisson switches from multiplication to PD at 12") {
  // Below 12 a count of k uses k + 1 uniforms; from 12 on PD returns most
  // counts from its first normal, one word.
  int one_word = 0;
  for (uint64_t seed = 1; seed <= 1000; ++seed) {
    RandomStream s(seed);
    const int32_t k = sample_poisson(s, 11.999);
    CHECK(consumed_exactly(s, seed, k + 1));

    RandomStream p(seed), ref(seed);
    const int32_t pd = sample_poisson(p, 12.0);
    const double g = 12.0 + std::sqrt(12.0) * ref.standard_normal();
    if (std::floor(g) >= std::floor(12.0 - 1.1484)) {
      CHECK_EQ(pd, static_cast<int32_t>(std::floor(g)));
      CHECK_EQ(p.next_u64(), ref.next_u64());
      ++one_word;
    }
  }
  CHECK(one_word > 500);
}

// A λ just below the refusal limit gives a count far above the int32 range, which must saturate
// rather than wrap.
TEST_CASE("poisson saturates the count at the largest lambda") {
  RandomStream s(kSeed);
  CHECK_EQ(sample_poisson(s, 1.844e19), std::numeric_limits<int32_t>::max());
}

// The cached forms must match the plain calls in both values and words across gamma shapes below,
// at and above 1, infinite shape, and λ negative, below and at 12, and large.
TEST_CASE("cached samplers draw what the plain samplers draw") {
  const double gamma_params[][2] = {{0.3, 2.0}, {1.0, 0.5}, {7.5, 1.0}, {INFINITY, 1.0}};
  for (const auto& gp : gamma_params) {
    RandomStream s(kSeed), ref(kSeed);
    const GammaSampler g(gp[0], gp[1]);
    for (int i = 0; i < 500; ++i) CHECK_EQ(g(s), sample_gamma(ref, gp[0], gp[1]));
    CHECK_EQ(s.next_u64(), ref.next_u64());
  }
  for (double lambda : {-1.0, 0.5, 11.999, 12.0, 80.0, 3e6}) {
    RandomStream s(kSeed), ref(kSeed);
    const PoissonSampler p(lambda);
    for (int i = 0; i < 500; ++i) CHECK_EQ(p(s), sample_poisson(ref, lambda));
    CHECK_EQ(s.next_u64(), ref.next_u64());
  }
}

// For p > 0.5 the result is n minus a draw at 1 − p, and the draw uses the same words. n = 10 and
// n = 1000 cover both branches named in the comment.
TEST_CASE("binomial above one half returns n minus the flipped draw") {
  for (int n : {10, 1000}) {  // inversion and BTPE
    RandomStream s(kSeed), ref(kSeed);
    for (int i = 0; i < 1000; ++i) {
      CHECK_EQ(sample_binomial(s, n, 0.7), n - sample_binomial(ref, n, 0.3));
    }
    CHECK_EQ(s.next_u64(), ref.next_u64());
  }
}

// With q = 1e-17, 1 − q rounds to 1.0 and n·q ≈ 2.1e-8. Each draw must be 0 and use exactly one
// uniform, at or below exp(−2.1e-8).
TEST_CASE("binomial with 1 - q == 1 draws the Poisson multiplication count") {
  const int32_t n = std::numeric_limits<int32_t>::max();
  const double q = 1e-17;
  RandomStream s(kSeed), ref(kSeed);
  for (int i = 0; i < 100; ++i) {
    CHECK_EQ(sample_binomial(s, n, q), 0);
    CHECK(ref.uniform01() <= math::exp(-(n * q)));  // a count of 0 takes one uniform
  }
  CHECK_EQ(s.next_u64(), ref.next_u64());
}

// Gamma scale (1−p)/p gives 3 for p = 0.25, written as 1/(1/3) to match the sampler bit for bit.
// Shape 1 is one exponential, as shown above, and the Poisson then draws from the same stream.
TEST_CASE("negative binomial mixes a gamma into a Poisson") {
  RandomStream s(kSeed), ref(kSeed);
  for (int i = 0; i < 1000; ++i) {
    const double lambda = ref.standard_exponential() * (1.0 / (1.0 / 3.0));  // r = 1, p = 0.25
    CHECK_EQ(sample_negative_binomial(s, 1.0, 0.25), sample_poisson(ref, lambda));
  }
  CHECK_EQ(s.next_u64(), ref.next_u64());
}

// One moment test: a label, the exact mean and variance, and a draw function returning a double.
struct MomentCase {
  const char* name;
  double mean, variance;
  double (*draw)(RandomStream&);
};

// Gamma(shape, scale) has mean shape·scale and variance shape·scale². Example: gamma(3.5, 0.5)
// gives 1.75 and 0.875. Lognormal(0, 0.5) has mean e^0.125 and variance (e^0.25 − 1)·e^0.25.
TEST_CASE("continuous sampler moments") {
  const MomentCase cases[] = {
      {"normal(2, 3)", 2.0, 9.0, [](RandomStream& s) { return sample_normal(s, 2.0, 3.0); }},
      {"lognormal(0, 0.5)", std::exp(0.125), (std::exp(0.25) - 1.0) * std::exp(0.25),
       [](RandomStream& s) { return sample_lognormal(s, 0.0, 0.5); }},
      {"exponential(2)", 0.5, 0.25, [](RandomStream& s) { return sample_exponential(s, 2.0); }},
      {"gamma(0.5, 2)", 1.0, 2.0, [](RandomStream& s) { return sample_gamma(s, 0.5, 2.0); }},
      {"gamma(0.05, 1)", 0.05, 0.05, [](RandomStream& s) { return sample_gamma(s, 0.05, 1.0); }},
      {"gamma(3.5, 0.5)", 1.75, 0.875, [](RandomStream& s) { return sample_gamma(s, 3.5, 0.5); }},
      {"gamma(400, 1)", 400.0, 400.0, [](RandomStream& s) { return sample_gamma(s, 400.0, 1.0); }},
  };
  for (const MomentCase& c : cases) check_moments(c.name, c.draw, c.mean, c.variance);
}

// Geometric counts failures before the first success, with mean (1−p)/p and variance (1−p)/p².
// Example: p = 0.8 gives 0.25 and 0.3125. The negative binomial has mean r(1−p)/p and variance
// r(1−p)/p². Example: (3, 0.4) gives 4.5 and 11.25.
TEST_CASE("discrete sampler moments") {
  const MomentCase cases[] = {
      {"bernoulli(0.3)", 0.3, 0.21,
       [](RandomStream& s) { return double(sample_bernoulli(s, 0.3)); }},
      {"geometric(0.8) by search", 0.25, 0.3125,
       [](RandomStream& s) { return double(sample_geometric(s, 0.8)); }},
      {"geometric(0.1) by blocks", 9.0, 90.0,
       [](RandomStream& s) { return double(sample_geometric(s, 0.1)); }},
      {"geometric(1e-6) by blocks", 999999.0, 999999.0 / 1e-6,
       [](RandomStream& s) { return double(sample_geometric(s, 1e-6)); }},
      {"negbin(3, 0.4)", 4.5, 11.25,
       [](RandomStream& s) { return double(sample_negative_binomial(s, 3, 0.4)); }},
      {"negbin(1, 0.5)", 1.0, 2.0,
       [](RandomStream& s) { return double(sample_negative_binomial(s, 1, 0.5)); }},
      {"negbin(50, 0.2)", 200.0, 1000.0,
       [](RandomStream& s) { return double(sample_negative_binomial(s, 50, 0.2)); }},
  };
  for (const MomentCase& c : cases) check_moments(c.name, c.draw, c.mean, c.variance);
  // The λ values cover the algorithm below 12, the switch point, PD, and a large mean. A Poisson
  // has mean = variance = λ.
  for (double lambda : {3.0, 11.999, 12.0, 50.0, 1e4}) {
    const auto poisson = [lambda](RandomStream& s) { return double(sample_poisson(s, lambda)); };
    check_moments("poisson", poisson, lambda, lambda);
  }
  struct Binomial {
    int n;
    double p;
  };
  // inversion, flipped inversion, BTPE, flipped BTPE, large n
  for (Binomial b : {Binomial{40, 0.1}, Binomial{40, 0.9}, Binomial{100, 0.5},
                     Binomial{1000, 0.3}, Binomial{1000, 0.7}, Binomial{2000000, 0.01}}) {
    // Binomial mean n·p and variance n·p·(1−p). Example: (1000, 0.3) gives 300 and 210.
    const auto binomial = [b](RandomStream& s) { return double(sample_binomial(s, b.n, b.p)); };
    check_moments("binomial", binomial, b.n * b.p, b.n * b.p * (1.0 - b.p));
  }
}

// The moments alone could hide shape errors, so each count in range is also checked against its
// exact pmf. The ranges cover the bulk of each distribution.
TEST_CASE("PD and BTPE reproduce their pmfs") {
  check_pmf("poisson(12)", [](RandomStream& s) { return sample_poisson(s, 12.0); },
            [](int k) { return poisson_pmf(12.0, k); }, 0, 40);
  check_pmf("poisson(50)", [](RandomStream& s) { return sample_poisson(s, 50.0); },
            [](int k) { return poisson_pmf(50.0, k); }, 10, 100);
  check_pmf("binomial(1000, 0.3)", [](RandomStream& s) { return sample_binomial(s, 1000, 0.3); },
            [](int k) { return binomial_pmf(1000, 0.3, k); }, 200, 400);
  check_pmf("binomial(30, 0.4)", [](RandomStream& s) { return sample_binomial(s, 30, 0.4); },
            [](int k) { return binomial_pmf(30, 0.4, k); }, 0, 30);
  check_pmf("binomial(40, 0.1)", [](RandomStream& s) { return sample_binomial(s, 40, 0.1); },
            [](int k) { return binomial_pmf(40, 0.1, k); }, 0, 40);
}

// Skipped unless math::llvm_libc_serves() is true. Each case hashes 2000 draws from kSeed, and a
// mismatch reports the new hash so that it can be compared.
TEST_CASE("sampler sequences are pinned") {
  // FNV-1a over the bit patterns of 2000 draws from one seed: any change to
  // a draw order, threshold or grouping shows up here.  The values are
  // llvm-libc's (exp, log, pow); a system libm may round some differently.
  if (!math::llvm_libc_serves()) return;
  struct Case {
    const char* name;
    uint64_t hash;
    double (*draw)(RandomStream&);
  };
  const Case cases[] = {
      {"normal", 8347412882772870198ULL,
       [](RandomStream& s) { return sample_normal(s, 1.0, 2.0); }},
      {"lognormal", 673137895343227098ULL,
       [](RandomStream& s) { return sample_lognormal(s, 0.5, 0.7); }},
      {"exponential", 15637036641735731762ULL,
       [](RandomStream& s) { return sample_exponential(s, 3.0); }},
      {"bernoulli", 474244075490172773ULL,
       [](RandomStream& s) { return double(sample_bernoulli(s, 0.37)); }},
      {"geometric search", 8688809795813957477ULL,
       [](RandomStream& s) { return double(sample_geometric(s, 0.75)); }},
      {"geometric blocks", 171739839386672997ULL,
       [](RandomStream& s) { return double(sample_geometric(s, 0.003)); }},
      {"gamma small", 3004064690155210262ULL,
       [](RandomStream& s) { return sample_gamma(s, 0.4, 1.5); }},
      {"gamma large", 13879687550496498983ULL,
       [](RandomStream& s) { return sample_gamma(s, 4.2, 0.8); }},
      {"poisson multiplication", 7171659671343521637ULL,
       [](RandomStream& s) { return double(sample_poisson(s, 7.5)); }},
      {"poisson pd", 810606672659406693ULL,
       [](RandomStream& s) { return double(sample_poisson(s, 13.0)); }},
      {"poisson pd large", 3145720880427753317ULL,
       [](RandomStream& s) { return double(sample_poisson(s, 4321.5)); }},
      {"binomial inversion", 15580443125597658981ULL,
       [](RandomStream& s) { return double(sample_binomial(s, 30, 0.8)); }},
      {"binomial btpe", 14221130094317723493ULL,
       [](RandomStream& s) { return double(sample_binomial(s, 500, 0.2)); }},
      {"binomial btpe wide", 15998253283544981349ULL,
       [](RandomStream& s) { return double(sample_binomial(s, 100000, 0.6)); }},
      {"negative binomial", 16700361689185181541ULL,
       [](RandomStream& s) { return double(sample_negative_binomial(s, 4, 0.1)); }},
  };
  for (const Case& c : cases) {
    RandomStream s(kSeed);
    uint64_t hash = 14695981039346656037ULL;
    for (int i = 0; i < 2000; ++i) {
      const double x = c.draw(s);
      uint64_t bits;
      // memcpy gives the exact bit pattern of the double, so −0.0, +0.0 and each NaN payload hash
      // differently.
      std::memcpy(&bits, &x, sizeof bits);
      hash = (hash ^ bits) * 1099511628211ULL;
    }
    if (hash != c.hash) {
      testing::report(__FILE__, __LINE__, std::string(c.name) + " " + std::to_string(hash));
    }
  }
}
