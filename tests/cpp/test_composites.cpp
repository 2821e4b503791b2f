// Composite generators against plain, step-by-step re-statements of their
// rules: full buffers, dense coefficient lists, fresh searches.  The
// generators use sliding windows, skipped zero runs and hoisted samplers;
// these tests pin that those give the same bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "generators/composite.hpp"
#include "generators/mar/mar.hpp"
#include "generators/tcm/tcm.hpp"
#include "generators/tsi/tsi.hpp"
#include "math/math.hpp"
#include "rng/innovations.hpp"
#include "rng/samplers.hpp"
#include "testing.hpp"

using namespace tidemark;

namespace {

// Used to probe both ends of the 32-bit range in draw_int_inclusive.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Byte comparison, so NaNs match themselves and signed zeros differ. memcmp is skipped for empty
// vectors.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Empty text for an ok status, otherwise the refusal message.
std::string refusal(const Status& status) { return status ? status->message : std::string(); }

using Arrays = std::vector<std::vector<double>>;

// ------------------------------------------------------------- MAR reference

struct RefConfig {
  // One entry per mixture component: w are weights, mu means and sigma scales; phi holds each
  // component's AR coefficients.
  std::vector<double> w, mu, sigma;
  std::vector<std::vector<double>> phi;
};

// Draws a configuration in a fixed order of stream draws: component count, gamma weights
// normalised to sum 1, per component an AR order, coefficients and an optional seasonal factor,
// then all means, then all scales. The generator must consume the same words in the same order.
RefConfig ref_draw_config(const std::vector<double>& s, RandomStream& st) {
  RefConfig cfg;
  // The upper bound of sample_int_range is exclusive, as the draw_int_inclusive test shows, so k
  // lies in 1..s[0].
  const int k = st.sample_int_range(1, static_cast<int32_t>(s[0]) + 1);
  double total = 0.0;
  for (int i = 0; i < k; ++i) {
    // Gamma draws with shape s[3], later divided by their total.
    cfg.w.push_back(sample_gamma(st, s[3], 1.0));
    total = total + cfg.w.back();
  }
  for (double& w : cfg.w) w = w / total;
  const auto period = static_cast<std::size_t>(s[2]);
  for (int c = 0; c < k; ++c) {
    const int p = st.sample_int_range(1, static_cast<int32_t>(s[1]) + 1);
    std::vector<double> phi;
    for (int i = 1; i <= p; ++i) {
      const double r = st.sample_uniform(-0.9, 0.9);
      std::vector<double> next = phi;
      // Each step adds a partial coefficient r and updates earlier terms as phi[j] - r*phi[i-2-j].
      // Worked example: with phi = {a}, the next step gives {a - r*a, r}.
      for (int j = 0; j <= i - 2; ++j) next[j] = phi[j] - r * phi[i - 2 - j];
      next.push_back(r);
      phi = next;
    }
    // Only when a seasonal period is set and a fair coin succeeds does it multiply (1 - sum phi_i
    // B^i) by (1 - R B^period). phi then becomes the negated tail of the product, of length p +
    // period.
    if (period >= 1 && sample_bernoulli(st, 0.5)) {
      const double big_r = st.sample_uniform(-0.9, 0.9);
      std::vector<double> a(phi.size() + 1);
      a[0] = 1.0;
      for (std::size_t i = 0; i < phi.size(); ++i) a[i + 1] = -phi[i];
      std::vector<double> cpoly(phi.size() + period + 1, 0.0);
      for (std::size_t i = 0; i < a.size(); ++i) {
        cpoly[i] = cpoly[i] + a[i];
        // Each a[i] contributes to B^i and, multiplied by -R, to B^(i+period); overlapping terms
        // add up when period <= p.
        cpoly[i + period] = cpoly[i + period] + a[i] * -big_r;
      }
      phi.assign(phi.size() + period, 0.0);
      for (std::size_t j = 0; j < phi.size(); ++j) phi[j] = -cpoly[j + 1];
    }
    cfg.phi.push_back(phi);
  }
  // Means are s[4] times a standard normal, drawn only after all components' coefficients.
  for (int c = 0; c < k; ++c) cfg.mu.push_back(s[4] * st.standard_normal());
  // When the log bounds are equal, no uniform is drawn and every sigma is s[5]. The workspace test
  // relies on no stream word being spent here.
  if (math::log(s[5]) != math::log(s[6])) {
    for (int c = 0; c < k; ++c) {
      cfg.sigma.push_back(math::exp(st.sample_uniform(math::log(s[5]), math::log(s[6]))));
    }
  } else {
    cfg.sigma.assign(static_cast<std::size_t>(k), s[5]);
  }
  return cfg;
}

// Simulates over one full buffer of L + burn_in + n values, where L is the longest component
// order. The first L values are standard-normal warm-up values, and out receives the last n.
void ref_simulate(std::vector<double>& out, const RefConfig& cfg, std::size_t burn_in,
                  const InnovationSpec& innov, RandomStream& st) {
  std::size_t l = 0;
  for (const auto& phi : cfg.phi) l = std::max(l, phi.size());
  const std::size_t n = out.size(), w = burn_in + l, total = n + w;
  std::vector<double> x(total, 0.0);
  for (std::size_t i = 0; i < l; ++i) x[i] = st.standard_normal();
  for (std::size_t t = l; t < total; ++t) {
    // One uniform per step picks the first component whose cumulative weight exceeds it. If
    // rounding or weights summing below 1 leave none, the last component is used.
    const double u = st.uniform01();
    std::size_t k = cfg.w.size() - 1;
    double cum = 0.0;
    for (std::size_t c = 0; c < cfg.w.size(); ++c) {
      cum = cum + cfg.w[c];
      if (cum > u) {
        k = c;
        break;
      }
    }
    const std::vector<double>& phi = cfg.phi[k];
    // Terms are summed in lag order starting from lag 1; the order of the additions matters for
    // bit equality.
    double acc = phi[0] * x[t - 1];
    for (std::size_t j = 1; j < phi.size(); ++j) acc = acc + phi[j] * x[t - 1 - j];
    // The mean is added to the AR sum before the innovation, with that exact grouping; the
    // innovation is scaled by the component's sigma.
    x[t] = (acc + cfg.mu[k]) + draw_innovation(st, innov, cfg.sigma[k]);
  }
  std::copy(x.begin() + static_cast<std::ptrdiff_t>(w), x.end(), out.begin());
}

// Random mode (or fixed mode with `fixed`), literally.
std::vector<double> ref_mar(const std::vector<double>& s, std::size_t n, uint64_t seed,
                            const RefConfig* fixed = nullptr) {
  RandomStream st(seed);
  std::vector<double> out(n);
  const InnovationSpec innov{static_cast<int32_t>(s[10]), s[11]};
  // Up to eight attempts. Each draws a fresh configuration unless one is fixed, simulates, and is
  // accepted only if every value is finite and below 1e8 in magnitude and, for n >= 2, the
  // population sd exceeds 1e-8.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const RefConfig cfg = fixed ? *fixed : ref_draw_config(s, st);
    ref_simulate(out, cfg, static_cast<std::size_t>(s[7]), innov, st);
    double m = 0.0, sd = 1.0;
    if (n >= 2) {
      double sum = 0.0;
      for (double v : out) sum = sum + v;
      m = sum / static_cast<double>(n);
      double sq = 0.0;
      for (double v : out) sq = sq + (v - m) * (v - m);
      // Population standard deviation: divides by n, not n - 1.
      sd = std::sqrt(sq / static_cast<double>(n));
    }
    bool good = true;
    for (double v : out) good = good && std::isfinite(v) && std::fabs(v) < 1e8;
    if (n >= 2 && !(sd > 1e-8)) good = false;
    if (!good) continue;
    // Standardising (s[8] nonzero) applies only for n >= 2.
    if (n >= 2 && s[8] != 0.0) {
      for (double& v : out) v = (v - m) / sd;
    }
    return out;
  }
  // Fixed mode gives up with an empty result after eight rejections. Random mode falls back to n
  // standard normals drawn from where the stream stands.
  if (fixed) return {};
  for (double& v : out) v = st.standard_normal();
  return out;
}

std::vector<double> run_mar(const std::vector<double>& s, std::size_t n, uint64_t seed,
                            const std::vector<std::vector<double>>& arrays = {}) {
  // Prefilled with -7.0, so any slot the generator leaves unwritten shows up as a mismatch; a
  // refusal is reported instead of aborting.
  std::vector<double> out(n, -7.0);
  const Status status = generate_mar(out, s, arrays, seed);
  if (status) testing::report(__FILE__, __LINE__, "unexpected refusal: " + status->message);
  return out;
}

}  // namespace

TEST_CASE("draw_int_inclusive matches sample_int_range and covers the top of the range") {
  // Covers a single value, spans crossing zero, a span ending one below kMax and a span starting
  // at kMin.
  const int32_t bounds[][2] = {{1, 1}, {1, 7}, {-5, 3}, {0, kMax - 1}, {kMin, 5}, {3, 1000000}};
  for (const auto& b : bounds) {
    RandomStream a(11), r(11);
    for (int i = 0; i < 50; ++i) {
      // sample_int_range excludes its upper bound, hence b[1] + 1; no listed b[1] is kMax, so the
      // sum cannot overflow.
      CHECK_EQ(composite::draw_int_inclusive(a, b[0], b[1]), r.sample_int_range(b[0], b[1] + 1));
    }
    // Both streams must end at the same position, so the number of words consumed matches as well
    // as the values.
    CHECK_EQ(a.next_u64(), r.next_u64());
  }
  // A span of exactly 2^31 never rejects: the word's top 31 bits.
  RandomStream a(5), r(5);
  for (int i = 0; i < 50; ++i) {
    // Dropping the low bit of a 32-bit word gives 0..kMax directly.
    CHECK_EQ(composite::draw_int_inclusive(a, 0, kMax), static_cast<int32_t>(r.next_u32() >> 1));
  }
  // The full 32-bit span takes one word as it is.
  for (int i = 0; i < 50; ++i) {
    // Adding the unsigned word to kMin in 64 bits maps 0..2^32-1 onto kMin..kMax.
    CHECK_EQ(composite::draw_int_inclusive(a, kMin, kMax),
             static_cast<int32_t>(static_cast<int64_t>(kMin) + r.next_u32()));
  }
  for (int i = 0; i < 200; ++i) {
    // 1..kMax holds 2^31 - 1 values, one short of a power of two; every draw must stay at or above
    // 1.
    const int32_t v = composite::draw_int_inclusive(a, 1, kMax);
    CHECK(v >= 1);
  }
}

TEST_CASE("MAR random mode equals the step-by-step rules") {
  // K_max, p_max, P, concentration, spread, sigma_min, sigma_max, burn-in,
  // standardise, fixed, innov_dist, innov_param
  const std::vector<std::vector<double>> configs = {
      {3, 4, 0, 1.0, 0.5, 0.1, 1.0, 50, 0, 0, 0, 0.0},
      {4, 3, 12, 0.7, 1.0, 0.2, 2.0, 5000, 1, 0, 1, 5.0},  // burn-in beyond the window
      {2, 5, 3, 2.0, 0.0, 0.5, 0.5, 9000, 0, 0, 2, 0.0},   // factor overlaps the AR part
      {3, 2, 1, 1.5, 0.3, 0.1, 0.3, 0, 1, 0, 3, 0.0},
      {5, 3, 7, 0.3, 0.2, 0.1, 1.0, 4100, 0, 0, 4, 2.0},
      {1, 1, 0, 1.0, 0.0, 1e-3, 1e9, 10, 1, 0, 0, 0.0},  // exploding scales: fallback
  };
  for (const auto& s : configs) {
    // Sizes 0, 1 and 2 sit around the n >= 2 rule for the sd check and for standardising.
    for (std::size_t n : {0u, 1u, 2u, 100u, 4095u, 6000u}) {
      for (uint64_t seed : {1u, 99u, 12345u}) {
        const std::vector<double> want = ref_mar(s, n, seed);
        const std::vector<double> got = run_mar(s, n, seed);
        if (!same_bits(got, want)) {
          testing::report(__FILE__, __LINE__,
                          "mismatch for n=" + std::to_string(n) + " seed=" + std::to_string(seed) +
                              " burn-in=" + std::to_string(s[7]));
        }
      }
    }
  }
}

TEST_CASE("MAR fixed mode equals the step-by-step rules") {
  // Fixed mode reads five arrays: weights, orders, concatenated coefficients, means and sigmas.
  // Orders {2, 1, 3} split the coefficients into {0.4, -0.3}, {0.9} and {0.1, 0.1, 0.1}, as in
  // cfg.
  const std::vector<std::vector<double>> arrays = {
      {0.5, 0.2, 0.2}, {2, 1, 3}, {0.4, -0.3, 0.9, 0.1, 0.1, 0.1}, {0.0, 1.0, -2.0}, {1.0, 0.5, 2.0}};
  // The weights sum to 0.9, so a uniform of 0.9 or more falls through to the last component.
  RefConfig cfg{{0.5, 0.2, 0.2}, {0.0, 1.0, -2.0}, {1.0, 0.5, 2.0},
                {{0.4, -0.3}, {0.9}, {0.1, 0.1, 0.1}}};
  // s[9] = 1 selects fixed mode; burn-in is 4500.
  std::vector<double> s = {1, 1, 0, 1, 0, 1, 1, 4500, 0, 1, 0, 0.0};
  for (std::size_t n : {1u, 300u, 5000u}) {
    CHECK(same_bits(run_mar(s, n, 3, arrays), ref_mar(s, n, 3, &cfg)));
  }
  // The first value of an AR(1) without burn-in: 0.5 times the warm-up value,
  // then (after the component's uniform) one innovation.
  std::vector<double> out(1);
  s[7] = 0;
  // One component of order 1 with phi 0.5, mean 0 and sigma 1, and no burn-in.
  CHECK(!generate_mar(out, s, Arrays{{1.0}, {1.0}, {0.5}, {0.0}, {1.0}}, 21));
  RandomStream st(21);
  const double warm = st.standard_normal();
  (void)st.uniform01();
  const double e = st.standard_normal() + 0.0;
  CHECK_EQ(out[0], (0.5 * warm + 0.0) + e);
}

TEST_CASE("MAR draw_mar_config spends nothing on equal scale bounds") {
  // Equal scale bounds s[5] = s[6] = 0.25 and no seasonal period.
  std::vector<double> s = {3, 2, 0, 1.0, 0.5, 0.25, 0.25, 0, 0, 0, 0, 0.0};
  RandomStream a(8), r(8);
  MarWorkspace ws;
  draw_mar_config(s, a, ws);
  const RefConfig ref = ref_draw_config(s, r);
  // Every drawn component gets sigma 0.25.
  CHECK(same_bits(ws.config.sigmas, std::vector<double>(ref.w.size(), 0.25)));
  // Equal next words show that the generator drew no uniforms for the scales.
  CHECK_EQ(a.next_u64(), r.next_u64());
}

TEST_CASE("MAR seasonal factor multiplies the polynomials") {
  // p = 1 with phi = r, P = 3: (1 - r B)(1 - R B^3) = 1 - r B - R B^3 + r R B^4.
  std::vector<double> s = {1, 1, 3, 1.0, 0.0, 1.0, 1.0, 0, 0, 0, 0, 0.0};
  for (uint64_t seed = 0; seed < 40; ++seed) {
    RandomStream st(seed), ref(seed);
    MarWorkspace ws;
    draw_mar_config(s, st, ws);
    (void)ref.sample_int_range(1, 2);
    (void)sample_gamma(ref, 1.0, 1.0);
    (void)ref.sample_int_range(1, 2);
    // The reference first skips the component count, the one weight and the order, then reads the
    // single partial coefficient.
    const double r = ref.sample_uniform(-0.9, 0.9);
    const std::vector<double>& phi = ws.config.components[0];
    // The coin decides whether the seasonal factor applies; without it phi stays at length 1.
    if (!sample_bernoulli(ref, 0.5)) {
      CHECK_EQ(phi.size(), std::size_t{1});
      continue;
    }
    const double big_r = ref.sample_uniform(-0.9, 0.9);
    // Length p + P = 4, holding r, 0, R and the negated B^4 term.
    CHECK_EQ(phi.size(), std::size_t{4});
    CHECK_EQ(phi[0], r);
    CHECK_EQ(phi[1], 0.0);
    CHECK_EQ(phi[2], big_r);
    // -((-r) * -R) is -(r*R), written in the product's own sign form so rounding matches.
    CHECK_EQ(phi[3], -((-r) * -big_r));
    // zero_begin and zero_end mark the run of exact zero coefficients, here index 1 alone, which
    // the generator can skip.
    CHECK_EQ(ws.config.zero_begin[0], std::size_t{1});
    CHECK_EQ(ws.config.zero_end[0], std::size_t{2});
  }
}

TEST_CASE("MAR refusals come back as values, in the documented order") {
  std::vector<double> out(10);
  std::vector<double> s = {1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 0.0};
  // The scalar count is checked before anything else.
  CHECK(refusal(generate_mar(out, std::vector<double>(11, 1.0), Arrays{}, 1)) ==
        "mar: expected >= 12 scalar params, got 11");
  // s[9] = 1 selects fixed mode, which needs five arrays.
  CHECK(refusal(generate_mar(out, s, Arrays{{1.0}, {1.0}, {0.5}, {0.0}}, 1)) ==
        "mar: expected >= 5 array params in fixed mode, got 4");
  s[0] = 0;  // the range check comes before the array count
  CHECK(refusal(generate_mar(out, s, Arrays{}, 1)) == "mar: invalid configuration");
  // A NaN component count gets the finiteness refusal.
  s[0] = std::nan("");
  CHECK(refusal(generate_mar(out, s, Arrays{}, 1)) == "mar: scalar params must be finite");
}

// ------------------------------------------------------------- TCM

TEST_CASE("spectral radius of small companion matrices") {
  // x and y are scratch buffers the estimator reuses between calls.
  std::vector<double> x, y;
  // For a 1x1 matrix the radius is |a|, so 0.7 and -1.3 give 0.7 and 1.3.
  CHECK_NEAR(estimate_spectral_radius(std::vector<double>{0.7}, 1, 1, x, y), 0.7, 1e-12);
  CHECK_NEAR(estimate_spectral_radius(std::vector<double>{-1.3}, 1, 1, x, y), 1.3, 1e-12);
  // AR(2) 0.5, 0.3: the larger root of z^2 - 0.5 z - 0.3.
  CHECK_NEAR(estimate_spectral_radius(std::vector<double>{0.5, 0.3}, 1, 2, x, y),
             (0.5 + std::sqrt(0.25 + 1.2)) / 2.0, 1e-12);
  // Columns: entry (s * E + j) is A[j][s].  A = [[0, 0.5], [0.5, 0]].
  CHECK_NEAR(estimate_spectral_radius(std::vector<double>{0.0, 0.5, 0.5, 0.0}, 2, 1, x, y), 0.5,
             1e-12);
  // Upper triangular [[0.9, 5], [0, 0.2]]: the radius is the diagonal's largest.
  CHECK_NEAR(estimate_spectral_radius(std::vector<double>{0.9, 0.0, 5.0, 0.2}, 2, 1, x, y), 0.9,
             1e-9);
  // All-zero coefficients must give exactly 0, not just a small value.
  CHECK_EQ(estimate_spectral_radius(std::vector<double>(8, 0.0), 2, 2, x, y), 0.0);
}

namespace {

// One variable, one lag, literally: slots chosen so that p, the magnitude
// and sigma are taken without draws.
std::vector<double> ref_tcm_single(const std::vector<double>& s, const std::vector<double>& kinds,
                                   int32_t noise_code, std::size_t n, uint64_t seed) {
  RandomStream st(seed);
  std::vector<double> out(n);
  // Burn-in is min(n, 200) plus one start value. For n = 150 the buffer holds 150 + 1 + 150 = 301
  // values.
  const std::size_t burn = std::min<std::size_t>(n, 200), total = burn + 1 + n;
  // Six attempts, each spending the same sequence of draws.
  for (int attempt = 0; attempt < 6; ++attempt) {
    (void)st.sample_uniform(0.4, 1.0);  // decay, unused at lag 1
    std::vector<double> w;
    double sum = 0.0;
    // Kind weights are standard exponentials normalised by their sum.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      w.push_back(st.standard_exponential());
      sum = sum + w.back();
    }
    bool linear_pool = false;
    // A pool containing kind 0 anywhere forces the linear kind with coefficient 1, but only after
    // all the draws are spent, so the stream position does not depend on the pool.
    for (double k : kinds) linear_pool = linear_pool || static_cast<int32_t>(k) == 0;
    const double u_k = st.uniform01();
    std::size_t pick = kinds.size() - 1;
    double cum = 0.0;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      cum = cum + w[i] / sum;
      if (cum > u_k) {
        pick = i;
        break;
      }
    }
    int32_t kind = static_cast<int32_t>(kinds[pick]);
    const bool negative = st.uniform01() < 0.5;
    // c is a positive scale used only by kinds 1 and 3.
    const double c = math::exp(st.unit_mantissa() * 2.0794415416798357 - 0.6931471805599453);
    // z is the threshold for kind 4.
    const double z = st.standard_normal();
    (void)st.sample_int_range(0, 1);
    (void)st.sample_int_range(0, 1);
    // Magnitude s[6] with a random sign.
    double coef = 1.0 * (negative ? -s[6] : s[6]);
    if (linear_pool) {
      kind = 0;
      coef = 1.0;
    }
    const double theta = st.sample_uniform(3.0, 10.0);
    // Noise modulation is switched on with probability s[12].
    const bool modulated = s[12] > st.uniform01();
    const double period = st.sample_uniform(50.0, 500.0);
    const double amplitude = st.sample_uniform(0.3, 1.0);
    const double phase = st.sample_uniform(0.0, 6.283185307179586);
    // With probability 0.22 the factor comes from [0.95, 1), otherwise from [0.1, 0.6); the target
    // radius is factor * s[8].
    const double factor =
        st.uniform01() < 0.22 ? st.sample_uniform(0.95, 1.0) : st.sample_uniform(0.1, 0.6);
    const double target = factor * s[8];
    // Only kinds 0 to 2 are rescaled; for the others the estimator sees 0 and coef is left as
    // drawn.
    const bool linear = kind >= 0 && kind <= 2;
    std::vector<double> px, py;  // a 1 x 1 companion matrix
    const double rho = estimate_spectral_radius(std::vector<double>{linear ? coef : 0.0}, 1, 1,
                                                px, py);
    // Example with s[8] = 1 and coef 0.7: a target of 0.5 scales coef down to 0.5. A target of 0.9
    // scales it up to 0.7 * min(0.9/0.7, 4) = 0.9, which stays below s[8] and is kept.
    if (linear && rho > target) {
      coef = coef * (target / rho);
    } else if (linear && rho > 1e-9) {
      coef = coef * std::min(target / rho, 4.0);
      const double rho2 = estimate_spectral_radius(std::vector<double>{coef}, 1, 1, px, py);
      if (rho2 >= s[8]) coef = coef * (target / rho2);
    }
    std::vector<double> noise(total);
    // Innovations use the given noise code with theta as its parameter, scaled by s[10].
    fill_innovations(st, InnovationSpec{noise_code, theta}, s[10], noise);
    if (modulated) {
      for (std::size_t t = 0; t < total; ++t) {
        // A multiplicative envelope exp(amplitude * sin(2*pi*t/period + phase)).
        noise[t] = noise[t] * math::exp(math::sin(6.283185307179586 * static_cast<double>(t) /
                                                      period + phase) * amplitude);
      }
    }
    std::vector<double> x(total);
    // The first value is pure noise, with no lagged term.
    x[0] = noise[0];
    for (std::size_t t = 1; t < total; ++t) {
      const double in = x[t - 1];
      double g = 0.0;
      // Kind 7 matches no branch here, so its edge contributes 0.
      if (kind == 0) g = in;
      if (kind == 1) g = c * math::tanh(in / c);
      if (kind == 2) g = std::max(in, 0.0);
      if (kind == 3) g = (c * math::tanh(in / c)) * math::tanh(in / c);
      if (kind == 4) g = z < in ? 1.0 : 0.0;
      const double acc = noise[t] + coef * g;
      // s[9] * tanh(acc / s[9]) keeps every value strictly inside plus or minus s[9].
      x[t] = s[9] * math::tanh(acc / s[9]);
    }
    // Drops the burn + 1 leading values and keeps the last n.
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(burn + 1), x.end(), out.begin());
    bool good = true;
    for (double v : out) good = good && std::isfinite(v) && std::fabs(v) < 1e8;
    if (good && composite::population_moments(out).sd > 1e-8) return out;
  }
  // Fallback: an AR(1) with coefficient 0.7. For n = 300 it takes 199 warm steps after the first
  // draw, then 300 output steps; n = 1 skips the warm steps.
  double v = st.standard_normal();
  if (n != 1) {
    for (std::size_t i = 1; i < burn; ++i) v = 0.7 * v + st.standard_normal();
  }
  for (double& o : out) {
    v = 0.7 * v + st.standard_normal();
    o = v;
  }
  return out;
}

}  // namespace

TEST_CASE("TCM with one self-linked variable follows the clipped recursion") {
  // s4 >= s5, s6 >= s7 and s10 >= s11 take their lower bounds without draws.
  std::vector<double> s = {1, 1, 1, 1, 0.5, 0.5, 0.7, 0.7, 1.0, 5.0, 1.0, 1.0, 0.0};
  // Single kinds 0 to 4, the unknown kind 7, a mixed pool containing 0 (forced linear) and a mixed
  // pool without 0.
  const std::vector<std::vector<double>> pools = {{0}, {7}, {1}, {2}, {3}, {4}, {1, 0, 3}, {2, 4}};
  for (const auto& kinds : pools) {
    for (double modulation : {0.0, 1.0}) {
      s[12] = modulation;
      for (std::size_t n : {1u, 2u, 150u, 400u}) {
        for (uint64_t seed : {4u, 40u}) {
          std::vector<double> got(n);
          // The second array is the noise type pool; {1.0} matches noise code 1 in the reference.
          generate_tcm(got, s, Arrays{kinds, {1.0}}, seed);
          if (!same_bits(got, ref_tcm_single(s, kinds, 1, n, seed))) {
            testing::report(__FILE__, __LINE__,
                            "mismatch: kind " + std::to_string(kinds[0]) + " n " +
                                std::to_string(n));
          }
        }
      }
    }
  }
  // A clip bound of 0 fails every attempt; the fallback is still the rule's.
  s[9] = 0.0;
  std::vector<double> got(300);
  // With a clip bound of 0 every attempt fails; the noise pool {0} matches code 0 in the
  // reference.
  generate_tcm(got, s, Arrays{{0}, {0}}, 9);
  CHECK(same_bits(got, ref_tcm_single(s, {0}, 0, 300, 9)));
}

TEST_CASE("TCM pool checks run only when there is something to generate") {
  std::vector<double> s(13, 1.0);
  std::vector<double> empty_out;
  generate_tcm(empty_out, s, Arrays{{}, {}}, 1);  // no throw
  std::vector<double> out(3);
  // TCM refusals are checked through CHECK_FAILS_WITH rather than as a returned Status.
  CHECK_FAILS_WITH(generate_tcm(out, s, Arrays{{}, {0}}, 1), "tcm: edge kind pool is empty");
  CHECK_FAILS_WITH(generate_tcm(out, s, Arrays{{0}, {}}, 1), "tcm: noise type pool is empty");
}

// ------------------------------------------------------------- TSI

TEST_CASE("knot interpolation walks forward like a fresh search") {
  RandomStream st(3);
  for (int round = 0; round < 20; ++round) {
    // sample_int_range(0, 6) gives 0..5, so 1 to 6 interior knots.
    const std::size_t c = 1 + static_cast<std::size_t>(st.sample_int_range(0, 6));
    std::vector<double> pos = {0.0}, val;
    // Interior positions lie in [0.1, 0.9) and are sorted between end knots 0 and 1.
    for (std::size_t j = 0; j < c; ++j) pos.push_back(0.1 + 0.8 * st.unit_mantissa());
    std::sort(pos.begin() + 1, pos.end());
    // Every fourth round duplicates a knot, creating a zero-width interval.
    if (round % 4 == 0) pos[2 % pos.size()] = pos[1];  // repeated knots
    pos.push_back(1.0);
    for (std::size_t j = 0; j < pos.size(); ++j) val.push_back(st.sample_uniform(-3.0, 3.0));
    // walk keeps its position as x increases, while fresh restarts at 1 for each x; both must give
    // identical values.
    std::size_t walk = 1;
    for (int i = 0; i < 200; ++i) {
      const double x = static_cast<double>(i) / 199.0;
      std::size_t fresh = 1;
      const double a = interpolate_knots(pos, val, x, walk);
      const double b = interpolate_knots(pos, val, x, fresh);
      CHECK_EQ(a, b);
      // Linear interpolation cannot leave the range of the knot values, [-3, 3].
      CHECK(a >= -3.0 && a <= 3.0);
    }
  }
  const std::vector<double> pos = {0.0, 0.5, 1.0}, val = {1.0, 3.0, -1.0};
  std::size_t k = 1;
  // Halfway between 1 and 3 is 2; at the middle knot the value is 3; halfway between 3 and -1 is
  // 1. k is reused across increasing x.
  CHECK_EQ(interpolate_knots(pos, val, 0.25, k), 2.0);
  CHECK_EQ(interpolate_knots(pos, val, 0.5, k), 3.0);
  CHECK_EQ(interpolate_knots(pos, val, 0.75, k), 1.0);
}

TEST_CASE("TSI pool checks, in order, only for a non-empty series") {
  std::vector<double> s(23, 1.0), empty_out, out(4);
  // An empty output with all pools empty passes without refusal.
  generate_tsi(empty_out, s, Arrays{{}, {}, {}}, 1);
  // The pools are checked in the order trend, seasonal period, irregular; each case fills the
  // earlier pools.
  CHECK_FAILS_WITH(generate_tsi(out, s, Arrays{{}, {}, {}}, 1), "tsi: trend type pool is empty");
  CHECK_FAILS_WITH(generate_tsi(out, s, Arrays{{1}, {}, {}}, 1), "tsi: seasonal period pool is empty");
  CHECK_FAILS_WITH(generate_tsi(out, s, Arrays{{1}, {2}, {}}, 1), "tsi: irregular type pool is empty");
}

TEST_CASE("TSI GARCH keeps alpha + beta at 0.98 when the draws exceed it") {
  // Flat level, no seasonality, noise ratio 1: sigma = 1 and the series is
  // level + GARCH noise.  Re-draw the same words to check the recursion.
  std::vector<double> s = {0, 0, 1, 1, 1, 1, 2.0, 2.0, 0, 0, 1, 1, 0, 0, 1.0, 1.0,
                           0.5, 0.5, 5, 5, 0, 1.0, 1.0};
  for (uint64_t seed = 0; seed < 30; ++seed) {
    std::vector<double> got(64);
    // The generator is given a pool of one value for each of trend, period and irregular type.
    generate_tsi(got, s, Arrays{{9}, {12}, {2}}, seed);
    RandomStream st(seed);
    // The first two draws of the stream are alpha and beta.
    double alpha = st.sample_uniform(0.05, 0.25), beta = st.sample_uniform(0.5, 0.9);
    if (alpha + beta > 0.98) {
      // Scales both so that they sum to 0.98. For example, 0.2 + 0.85 = 1.05 gives f of about
      // 0.933, so roughly 0.187 + 0.793.
      const double f = 0.98 / (alpha + beta);
      alpha = alpha * f;
      beta = beta * f;
      CHECK_NEAR(alpha + beta, 0.98, 1e-15);
    }
    // omega = 1 - alpha - beta makes the unconditional variance omega / (1 - alpha - beta) equal
    // to 1.
    const double omega = (1.0 - alpha - beta) * 1.0;
    double h = 1.0;
    std::vector<double> want(64);
    for (double& v : want) {
      // h starts at 1. Each step draws e with variance h, then updates h from e.
      const double e = st.standard_normal() * std::sqrt(h);
      h = beta * h + (alpha * (e * e) + omega);
      // The level 2.0 plus the noise, times the scale 1.
      v = (2.0 + e) * 1.0;
    }
    CHECK(same_bits(got, want));
  }
}

TEST_CASE("MAR results do not depend on what a reused workspace held") {
  const std::vector<double> random_mode = {4, 3, 12, 0.7, 1.0, 0.2, 2.0, 5000, 1, 0, 0, 0.0};
  const std::vector<double> fixed_mode = {1, 1, 0, 1, 0, 1, 1, 20, 0, 1, 2, 0.0};
  const Arrays fixed_arrays = {{0.5, 0.5}, {3, 1}, {0.2, 0.1, 0.1, 0.5}, {0.0, 1.0}, {1.0, 2.0}};
  // One workspace is reused across seeds that alternate modes and change lengths, so any state
  // left over from an earlier run would change the output.
  MarWorkspace shared;
  for (uint64_t seed = 0; seed < 12; ++seed) {
    // Seeds 1, 4, 7 and 10 use fixed mode.
    const bool fixed = seed % 3 == 1;
    const std::vector<double>& s = fixed ? fixed_mode : random_mode;
    const Arrays& arrays = fixed ? fixed_arrays : Arrays{};
    // Lengths run from 50 up to 50 + 97 * 11 = 1117.
    const std::size_t n = 50 + 97 * seed;
    std::vector<double> reused(n), fresh(n);
    CHECK(!generate_mar(reused, s, arrays, seed, shared));
    CHECK(!generate_mar(fresh, s, arrays, seed));
    CHECK(same_bits(reused, fresh));
  }
}
