/*
 * Checks the pattern-injection routines: distinct index sampling, missingness, anomaly and
 * changepoint injection, the parameter checks, the labelled pattern step and the scale estimate.
 * Most tests seed a RandomStream, run a routine on a small synthetic series, and compare the
 * returned positions and the mutated values. The expected values are either fixed numbers or come
 * from a second stream with the same seed that replays the draws the routine should make.
 * Comparisons are bitwise where the sign of zero or the exact NaN matters. A missing value must
 * carry one exact NaN bit pattern.
 */
#include "pattern_injection/pattern_injection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testing.hpp"

using tidemark::RandomStream;
using tidemark::inject_anomalies;
using tidemark::inject_changepoints;
using tidemark::inject_missingness;

namespace {

// The one bit pattern accepted as a missing value. is_missing compares all 64 bits, so a NaN with
// another sign or payload does not count as missing.
constexpr uint64_t kMissingBits = 0x7FF8000000000000ULL;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A series of -3.0, -2.5, -2.0, … with a constant step of 0.5. The labelled-step and pattern_scale
// tests rely on that step being the series' scale. Element 6 is exactly +0.0.
std::vector<double> ramp(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.5 * static_cast<double>(i) - 3.0;
  return v;
}

// Bit equality, unlike ==, treats equal NaNs as the same and tells -0.0 from +0.0. This lets the
// tests prove that an element was not touched at all.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
  }
  return true;
}

bool is_missing(double x) { return std::bit_cast<uint64_t>(x) == kMissingBits; }

// True when no adjacent pair has a >= b. This rejects duplicates as well as descents, and holds
// for empty or single-element lists.
bool strictly_ascending(const std::vector<int64_t>& p) {
  return std::adjacent_find(p.begin(), p.end(), [](int64_t a, int64_t b) { return a >= b; }) ==
         p.end();
}

// Positions marked missing, and nothing else changed.
bool only_positions_missing(const std::vector<double>& before, const std::vector<double>& after,
                            const std::vector<int64_t>& positions) {
  // Every position must lie in [0, before.size()), and after must be at least that long; neither
  // is checked here.
  std::vector<bool> marked(before.size(), false);
  for (int64_t p : positions) marked[static_cast<std::size_t>(p)] = true;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool ok = marked[i] ? is_missing(after[i])
                              : std::bit_cast<uint64_t>(after[i]) ==
                                    std::bit_cast<uint64_t>(before[i]);
    if (!ok) return false;
  }
  return true;
}

// Defaults the three amount lists to empty. The test at 457 shows that an empty level or trend
// list makes the routine draw those amounts.
std::vector<int64_t> changepoints(std::vector<double>& v, uint64_t seed, int32_t c,
                                  std::vector<double> loc, const std::string& kind,
                                  std::vector<double> level = {}, std::vector<double> trend = {},
                                  std::vector<double> variance = {}) {
  return inject_changepoints(v, seed, c, loc, kind, level, trend, variance);
}

std::vector<int64_t> anomalies(std::vector<double>& v, uint64_t seed,
                               std::vector<std::string> kinds, double fraction,
                               double magnitude, int32_t duration = 0) {
  // The same magnitude goes to all three magnitude arguments, which the call at 560 shows are
  // spike, dip and level shift, in that order.
  return inject_anomalies(v, seed, kinds, fraction, magnitude, magnitude, magnitude, duration);
}

}  // namespace

// ---------------------------------------------------------------- distinct

TEST_CASE("sample_distinct_indices: distinct, in range, clamped count") {
  struct Case { int64_t n, k, expected; };
  // A k above n is clamped to n. A negative k, or an n of zero or below, gives an empty result.
  const Case cases[] = {{10, 3, 3}, {10, 10, 10}, {10, 15, 10}, {1000, 500, 500},
                        {5, -1, 0}, {0, 5, 0},    {-3, 2, 0}};
  for (const Case& c : cases) {
    // A fresh stream per case keeps each case's draws independent of the cases before it.
    RandomStream s(42);
    std::vector<int64_t> p = tidemark::sample_distinct_indices(s, c.n, c.k);
    CHECK_EQ(static_cast<int64_t>(p.size()), c.expected);
    // The result comes in draw order. Sorting it and then requiring a strict ascent is what proves
    // the indices are distinct.
    std::sort(p.begin(), p.end());
    CHECK(strictly_ascending(p));
    CHECK(p.empty() || (p.front() >= 0 && p.back() < c.n));
  }
}

TEST_CASE("sample_distinct_indices: Floyd draw order on inclusive ranges") {
  RandomStream s(2024), ref(2024);
  const std::vector<int64_t> p = tidemark::sample_distinct_indices(s, 50, 20);
  std::vector<int64_t> expected;
  // Replays Floyd's method for n=50, k=20. For j from n-k=30 to 49, t is drawn on [0, j+1), so j
  // itself can be drawn; an already-taken t is replaced by j. Draw order is kept, not sorted.
  for (int64_t j = 30; j < 50; ++j) {
    const int64_t t = ref.sample_int_range(0, static_cast<int32_t>(j + 1));
    const bool seen = std::find(expected.begin(), expected.end(), t) != expected.end();
    expected.push_back(seen ? j : t);
  }
  CHECK(p == expected);
  // Equal next values show the routine consumed exactly one draw per step, no more.
  CHECK_EQ(s.next_u64(), ref.next_u64());
}

// ------------------------------------------------------------- missingness

TEST_CASE("missingness: rate at or above 1 marks everything, whatever the pattern") {
  // A rate of 1.5 marks all seven positions even for an unknown pattern name. The block size and
  // period of 0 are never checked on this path.
  for (const char* pattern : {"nonsense", "block", "seasonal"}) {
    std::vector<double> v = ramp(7);
    // Bad sizes are not reached at this rate.
    const std::vector<int64_t> p = inject_missingness(v, 1, pattern, 1.5, 0, 0);
    CHECK((p == std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6}));
    CHECK(std::all_of(v.begin(), v.end(), is_missing));
  }
}

TEST_CASE("missingness: rate 0 or negative changes nothing") {
  for (const char* pattern : {"random", "block", "seasonal", "other"}) {
    // Zero, negative and negative-infinite rates all return no positions and leave every bit of
    // the series as it was.
    for (const double rate : {0.0, -0.5, -kInf}) {
      std::vector<double> v = ramp(12);
      CHECK(inject_missingness(v, 3, pattern, rate, 0, 0).empty());
      CHECK(same_bits(v, ramp(12)));
    }
  }
}

TEST_CASE("missingness: random n=10 rate 0.35 gives 3 sorted distinct positions") {
  for (uint64_t seed = 0; seed < 20; ++seed) {
    std::vector<double> v = ramp(10);
    // 0.35 × 10 = 3.5 must give 3 positions, so the count is taken downward, not rounded to
    // nearest.
    const std::vector<int64_t> p = inject_missingness(v, seed, "random", 0.35, 1, 1);
    CHECK_EQ(p.size(), std::size_t{3});
    CHECK(strictly_ascending(p));
    CHECK(only_positions_missing(ramp(10), v, p));
  }
}

TEST_CASE("missingness: a block longer than the series covers it from 0") {
  std::vector<double> v = ramp(5);
  // A block size of 8 on 5 elements starts at 0 and covers all of them, whatever the rate.
  CHECK((inject_missingness(v, 9, "block", 0.5, 8, 1) == std::vector<int64_t>{0, 1, 2, 3, 4}));
  CHECK(std::all_of(v.begin(), v.end(), is_missing));
}

TEST_CASE("missingness: overlapping blocks are reported sorted once each") {
  std::vector<double> v = ramp(20);
  // Blocks of 3 may overlap, yet each position appears once and in order. The count must lie
  // between one block (3) and 0.9 × 20 = 18.
  const std::vector<int64_t> p = inject_missingness(v, 5, "block", 0.9, 3, 1);
  CHECK(strictly_ascending(p));
  CHECK(p.size() <= 18 && p.size() >= 3);
  CHECK(only_positions_missing(ramp(20), v, p));
}

TEST_CASE("missingness: seasonal period 1 compares one uniform per element with r") {
  std::vector<double> v = ramp(200);
  // With period 1, each element gets its own uniform draw on [0, 1) and is marked when the draw is
  // below 0.3. ref replays exactly that.
  const std::vector<int64_t> p = inject_missingness(v, 77, "seasonal", 0.3, 1, 1);
  RandomStream ref(77);
  std::vector<int64_t> expected;
  for (int64_t i = 0; i < 200; ++i) {
    if (ref.sample_uniform(0.0, 1.0) < 0.3) expected.push_back(i);
  }
  CHECK(p == expected);
  CHECK(only_positions_missing(ramp(200), v, p));
}

TEST_CASE("missingness: NaN rate per pattern") {
  std::vector<double> v = ramp(20);
  // A NaN rate gives nothing for the random and seasonal patterns, and the series is left
  // bit-identical.
  CHECK(inject_missingness(v, 4, "random", kNaN, 1, 1).empty());
  CHECK(inject_missingness(v, 4, "seasonal", kNaN, 1, 3).empty());
  CHECK(same_bits(v, ramp(20)));

  // One block, its start drawn on [0, n - a + 1).
  const std::vector<int64_t> p = inject_missingness(v, 4, "block", kNaN, 4, 1);
  RandomStream ref(4);
  // n - a + 1 = 20 - 4 + 1 = 17, so the start is 0..16 and the block ends at element 19 at the
  // latest.
  const int64_t start = ref.sample_int_range(0, 17);
  CHECK((p == std::vector<int64_t>{start, start + 1, start + 2, start + 3}));
  CHECK(only_positions_missing(ramp(20), v, p));
}

TEST_CASE("missingness: block size and seasonal period below 1 fail when reached") {
  std::vector<double> v = ramp(10);
  // Both 0.5 and NaN reach the size and period checks, unlike a rate of 1 or more (see the test at
  // 267).
  for (const double rate : {0.5, kNaN}) {
    for (const int32_t bad : {0, -4}) {
      CHECK_FAILS_WITH(inject_missingness(v, 1, "block", rate, bad, 1),
                       "missing_block_size must be > 0 for block pattern");
      CHECK_FAILS_WITH(inject_missingness(v, 1, "seasonal", rate, 1, bad),
                       "missing_seasonal_period must be > 0 for seasonal pattern");
    }
  }
  // Failing calls leave the series untouched.
  CHECK(same_bits(v, ramp(10)));
}

// --------------------------------------------------------------- anomalies

TEST_CASE("anomalies: count from the fraction; none means no draws and no kind check") {
  struct Case { double fraction; std::size_t expected; };
  // Counts from fraction × 10: 0.05 gives 0.5 and so 0 positions; 0.35 gives 3; infinity is
  // clamped to all 10; NaN and negatives give 0. The unknown kind "nothing" still reports
  // positions but changes no value.
  const Case cases[] = {{0.0, 0}, {-0.5, 0}, {kNaN, 0}, {0.05, 0}, {0.35, 3}, {kInf, 10}};
  for (const Case& c : cases) {
    std::vector<double> v = ramp(10);
    const std::vector<int64_t> p = anomalies(v, 6, {"nothing"}, c.fraction, 1.0);
    CHECK_EQ(p.size(), c.expected);
    CHECK(same_bits(v, ramp(10)));
  }
  std::vector<double> v = ramp(10);
  // With a count of zero no kind is drawn, so an empty kind list passes.
  CHECK(anomalies(v, 6, {}, 0.0, 1.0).empty());
}

TEST_CASE("anomalies: an empty kind list fails on the first kind draw") {
  std::vector<double> v = ramp(10);
  // With positions to fill, choosing a kind from an empty list draws on [0, 0), and the stream's
  // range check fails.
  CHECK_FAILS_WITH(anomalies(v, 6, {}, 0.5, 1.0), "invalid integer range: requires low < high");
}

TEST_CASE("anomalies: a dip adds its (negative) magnitude at each position") {
  std::vector<double> v = ramp(20);
  // Only the second magnitude (-3) applies to a dip, and it is added at each chosen position
  // alone. The duration of 4 does not widen a dip. 0.3 × 20 = 6 positions.
  const std::vector<int64_t> p =
      inject_anomalies(v, 8, std::vector<std::string>{"dip"}, 0.3, 100.0, -3.0, 50.0, 4);
  CHECK_EQ(p.size(), std::size_t{6});
  const std::vector<double> before = ramp(20);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool chosen = std::find(p.begin(), p.end(), static_cast<int64_t>(i)) != p.end();
    CHECK_EQ(v[i], chosen ? before[i] - 3.0 : before[i]);
  }
}

TEST_CASE("anomalies: a level shift near the end stops at the last element") {
  uint64_t seed = 0;
  std::vector<double> v;
  // Searches seeds until one places the single anomaly (0.1 × 10 = 1) at position 8. A duration of
  // 5 from there then covers only elements 8 and 9.
  for (;; ++seed) {  // the first seed that picks position n - 2
    v = ramp(10);
    if (anomalies(v, seed, {"level_shift"}, 0.1, 1.0, 5) == std::vector<int64_t>{8}) break;
  }
  const std::vector<double> before = ramp(10);
  for (std::size_t i = 0; i < 10; ++i) CHECK_EQ(v[i], i >= 8 ? before[i] + 1.0 : before[i]);
}

TEST_CASE("anomalies: the longest duration does not wrap past the end") {
  std::vector<double> v(10, 0.0);
  // A fraction of 1.0 picks all 10 positions. A duration of INT32_MAX added to a position must not
  // overflow into a short or empty span.
  anomalies(v, 3, {"level_shift"}, 1.0, 1.0, std::numeric_limits<int32_t>::max());
  // Every position shifts all later elements: element t gets t + 1 shifts.
  for (std::size_t t = 0; t < 10; ++t) CHECK_EQ(v[t], static_cast<double>(t + 1));
}

// ------------------------------------------------------------ changepoints

TEST_CASE("changepoints: given locations keep their order and are clamped") {
  struct Case { std::vector<double> locations; std::vector<int64_t> expected; };
  // Location × 100 is truncated and kept in the given order: 0.8 → 80, 0.2 → 20. Above 1 and +inf
  // clamp to 99; negatives, NaN and -inf clamp to 0. Zero level changes leave the values as they
  // were.
  const Case cases[] = {{{0.8, 0.2}, {80, 20}},
                        {{1.5}, {99}},
                        {{-0.3, kNaN, kInf, -kInf}, {0, 0, 99, 0}}};
  for (const Case& c : cases) {
    std::vector<double> v = ramp(100);
    const auto count = static_cast<int32_t>(c.locations.size());
    CHECK(changepoints(v, 1, count, c.locations, "level", {0.0, 0.0, 0.0, 0.0}) == c.expected);
  }
}

TEST_CASE("changepoints: drawn fractions ascend without locations, follow a given head") {
  std::vector<double> v = ramp(100);
  const std::vector<int64_t> p = changepoints(v, 12, 6, {}, "none");
  CHECK_EQ(p.size(), std::size_t{6});
  CHECK(std::is_sorted(p.begin(), p.end()));
  // Drawn fractions lie on [0.1, 0.9) and are sorted, so the positions lie in [10, 90).
  CHECK(p.front() >= 10 && p.back() < 90);

  // A given head: the tail is drawn in order and not sorted.
  const std::vector<int64_t> q = changepoints(v, 12, 3, {0.95}, "none");
  // The replay draws nothing for the given 0.95. The two drawn tails keep their draw order, since
  // only fully drawn sets are sorted.
  RandomStream ref(12);
  const double f1 = ref.sample_uniform(0.1, 0.9), f2 = ref.sample_uniform(0.1, 0.9);
  CHECK((q == std::vector<int64_t>{95, static_cast<int64_t>(f1 * 100.0),
                                   static_cast<int64_t>(f2 * 100.0)}));
  CHECK(same_bits(v, ramp(100)));
}

TEST_CASE("changepoints: a given level change steps the series from its position") {
  std::vector<double> v = ramp(100);
  // 0.4 × 100 = 40; the level of 5 is added to elements 40 through 99.
  CHECK((changepoints(v, 5, 1, {0.4}, "level", {5.0}) == std::vector<int64_t>{40}));
  const std::vector<double> before = ramp(100);
  for (std::size_t i = 0; i < 100; ++i) CHECK_EQ(v[i], i >= 40 ? before[i] + 5.0 : before[i]);
}

TEST_CASE("changepoints: unknown kinds and non-positive counts leave the series alone") {
  std::vector<double> v = ramp(50);
  v[45] = -0.0;  // adding a zero amount would turn this into +0.0
  const std::vector<double> before = v;
  // Kinds are case-sensitive: "Level" is unknown, yet its position (0.4 × 50 = 20) is still
  // reported.
  CHECK((changepoints(v, 5, 1, {0.4}, "Level", {5.0}) == std::vector<int64_t>{20}));
  CHECK(changepoints(v, 5, 0, {0.4}, "level", {5.0}).empty());
  CHECK(changepoints(v, 5, -3, {0.4}, "level", {5.0}).empty());
  // The -0.0 at 45 surviving bit for bit shows that the unknown kind adds nothing, not even zero.
  CHECK(same_bits(v, before));
}

TEST_CASE("changepoints: an empty series reports every position as 0") {
  std::vector<double> v;
  // Drawn positions on an empty series clamp to 0, and no element is written.
  CHECK((changepoints(v, 2, 3, {}, "mixed") == std::vector<int64_t>{0, 0, 0}));
}

TEST_CASE("changepoints: mixed adds a step and a ramp starting at 0") {
  std::vector<double> v(5, 0.0);
  // The position is 0.2 × 5 = 1. From there the level 1 plus trend 0.5 × (t - 1) gives 1, 1.5, 2,
  // 2.5. A variance of 1.0 leaves the values unscaled.
  changepoints(v, 1, 1, {0.2}, "mixed", {1.0}, {0.5}, {1.0});
  CHECK((v == std::vector<double>{0.0, 1.0, 1.5, 2.0, 2.5}));
}

TEST_CASE("changepoints: amounts drawn list by list after the fractions") {
  std::vector<double> v(50, 0.0);
  const std::vector<int64_t> p = changepoints(v, 31, 2, {}, "mixed", {}, {}, {1.0, 1.0});
  RandomStream ref(31);
  // The draw order is both fractions (then sorted), both levels on [-20, 20), then both trends on
  // [-0.5, 0.5). The given variances of 1.0 draw nothing.
  double f[2] = {ref.sample_uniform(0.1, 0.9), ref.sample_uniform(0.1, 0.9)};
  std::sort(f, f + 2);
  const double l0 = ref.sample_uniform(-20, 20), l1 = ref.sample_uniform(-20, 20);
  const double t0 = ref.sample_uniform(-0.5, 0.5), t1 = ref.sample_uniform(-0.5, 0.5);
  const int64_t p0 = static_cast<int64_t>(f[0] * 50.0), p1 = static_cast<int64_t>(f[1] * 50.0);
  CHECK((p == std::vector<int64_t>{p0, p1}));
  for (int64_t t = 0; t < 50; ++t) {
    double x = 0.0;
    // The additions follow the routine's order, so exact CHECK_EQ on the floating-point sums
    // holds.
    if (t >= p0) x = (x + l0) + static_cast<double>(t - p0) * t0;
    if (t >= p1) x = (x + l1) + static_cast<double>(t - p1) * t1;
    CHECK_EQ(v[static_cast<std::size_t>(t)], x);
  }
}

TEST_CASE("changepoints: variance rescales around a trailing mean of rescaled values") {
  // t=1: mean (1+3)/2 = 2 -> 4; t=2: mean (1+4+5)/3 -> (5 - 10/3) * 2 + 10/3.
  std::vector<double> v{1.0, 3.0, 5.0};
  // Location 0.0 starts the variance change at element 0, which stays 1 since it equals its own
  // mean.
  changepoints(v, 1, 1, {0.0}, "variance", {}, {}, {2.0});
  CHECK((v == std::vector<double>{1.0, 4.0, (5.0 - 10.0 / 3.0) * 2.0 + 10.0 / 3.0}));

  // The window holds 11 points: mean (10 * 0 + 11) / 11 = 1 -> (11 - 1) * 2 + 1.
  std::vector<double> w(14, 0.0);
  w[13] = 11.0;
  changepoints(w, 1, 1, {13.0 / 14.0}, "variance", {}, {}, {2.0});
  CHECK_EQ(w[13], 21.0);
}

TEST_CASE("pattern steps: one seed gives bit-identical results") {
  const std::vector<std::string> kinds{"spike", "dip", "level_shift", "other"};
  std::vector<double> a = ramp(300), b = ramp(300);
  for (std::vector<double>* v : {&a, &b}) {
    changepoints(*v, 101, 4, {}, "mixed");
    inject_anomalies(*v, 202, kinds, 0.1, 4.0, -4.0, 2.0, 7);
    inject_missingness(*v, 303, "seasonal", 0.2, 1, 24);
  }
  CHECK(same_bits(a, b));
  std::vector<double> c = ramp(300);
  changepoints(c, 102, 4, {}, "mixed");
  CHECK(!same_bits(c, ramp(300)));
}

// ---------------------------------------------------------------- refusals

TEST_CASE("refusals of negative counts, only for enabled steps") {
  using tidemark::Status;
  // A Status that tests true holds an error; this maps success to "ok".
  auto message = [](const Status& s) { return s ? s->message : std::string("ok"); };
  CHECK(message(tidemark::check_changepoint_params(-1)) == "num_changepoints must be >= 0");
  CHECK(message(tidemark::check_changepoint_params(0)) == "ok");
  // A negative fraction is reported before the duration. The duration is checked once the fraction
  // is non-negative, and a NaN fraction is not flagged.
  CHECK(message(tidemark::check_anomaly_params(-0.1, -1)) == "anomaly_fraction must be >= 0");
  CHECK(message(tidemark::check_anomaly_params(0.1, -1)) == "level_shift_duration must be >= 0");
  CHECK(message(tidemark::check_anomaly_params(kNaN, 0)) == "ok");

  tidemark::PatternConfig config;
  config.num_changepoints = -2;
  config.anomaly_fraction = -1.0;
  // Bad values in disabled steps are ignored.
  CHECK(message(tidemark::check_pattern_config(config)) == "ok");
  config.anomalies = true;
  CHECK(message(tidemark::check_pattern_config(config)) == "anomaly_fraction must be >= 0");
  config.changepoints = true;
  // With both steps enabled, the changepoint error is the one reported.
  CHECK(message(tidemark::check_pattern_config(config)) == "num_changepoints must be >= 0");
}

// ------------------------------------------------------- labelled pattern step

namespace {

tidemark::PatternConfig every_step() {
  tidemark::PatternConfig c;
  c.changepoints = true;
  c.num_changepoints = 6;
  c.changepoint_type = "mixed";
  c.anomalies = true;
  c.anomaly_types = {"spike", "dip", "level_shift"};
  c.anomaly_fraction = 0.05;
  c.spike_magnitude = 5.0;
  c.dip_magnitude = -5.0;
  c.level_shift_magnitude = 3.0;
  c.level_shift_duration = 9;
  c.missing_data = true;
  c.missing_pattern = "block";
  c.missing_rate = 0.1;
  c.missing_block_size = 4;
  return c;
}

std::vector<double> counts(std::size_t n) {
  std::vector<double> v(n);
  // 7919 mod 5 is 4, so (i × 7919) % 5 is 0 exactly when i is a multiple of 5. Those elements get
  // i % 4; the rest are 0. That makes four in five values zero and every value a whole number
  // 0..3.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>((i * 7919) % 5 == 0 ? i % 4 : 0);
  return v;
}

}  // namespace

TEST_CASE("labelled step: without extensions it is the plain step, bit for bit") {
  const tidemark::PatternConfig c = every_step();
  CHECK(!c.extended());
  std::vector<double> a = ramp(400), b = ramp(400);
  const std::vector<int64_t> cp = inject_changepoints(a, 1, 6, {}, "mixed", {}, {}, {});
  std::vector<int64_t> kinds;
  const std::vector<int64_t> an = inject_anomalies(a, 2, c.anomaly_types, 0.05, 5.0, -5.0, 3.0,
                                                   9, &kinds);
  const std::vector<int64_t> mi = inject_missingness(a, 3, "block", 0.1, 4, 1);
  // Seeds 1, 2 and 3 feed changepoints, anomalies and missingness, run in that order. Without
  // labels or relative magnitudes the result must match the three plain calls exactly.
  const tidemark::LabelledPatterns got = tidemark::apply_labelled_patterns(b, c, 1, 2, 3);
  CHECK(same_bits(a, b));
  CHECK(got.cp == cp && got.anom == an && got.miss == mi && got.anom_kinds == kinds);
  CHECK_EQ(got.scale, 1.0);
  CHECK_EQ(kinds.size(), an.size());
  // Kinds index anomaly_types, so 0..2 here.
  CHECK(std::all_of(kinds.begin(), kinds.end(), [](int64_t k) { return k >= 0 && k <= 2; }));
}

TEST_CASE("labelled step: sorted labels, kinds aligned, amounts in scales") {
  tidemark::PatternConfig c = every_step();
  c.labels = true;
  c.relative_magnitudes = true;
  c.changepoint_type = "level";
  c.changepoint_level_changes = {0.0};
  c.num_changepoints = 1;
  // Relative magnitudes multiply by the scale 0.5: spike 5 → 2.5, dip -5 → -2.5, level shift 3 →
  // 1.5 over 9 elements, cut at the end. The zero level change leaves only the anomalies visible.
  std::vector<double> v = ramp(400);  // steps of 0.5: the scale
  const std::vector<double> clean = v;
  const tidemark::LabelledPatterns got = tidemark::apply_labelled_patterns(v, c, 1, 2, 3);
  CHECK_EQ(got.scale, 0.5);
  CHECK(strictly_ascending(got.anom) && strictly_ascending(got.miss));
  CHECK_EQ(got.anom_kinds.size(), got.anom.size());
  std::vector<double> added(v.size(), 0.0);
  for (std::size_t j = 0; j < got.anom.size(); ++j) {
    const auto p = static_cast<std::size_t>(got.anom[j]);
    const int64_t kind = got.anom_kinds[j];
    const std::size_t end = kind == 2 ? std::min(v.size(), p + 9) : p + 1;
    for (std::size_t t = p; t < end; ++t) added[t] += kind == 0 ? 2.5 : kind == 1 ? -2.5 : 1.5;
  }
  for (std::size_t t = 0; t < v.size(); ++t) {
    // Missing elements are skipped. The tolerance absorbs the rounding of accumulated additions.
    CHECK(is_missing(v[t]) || std::fabs(v[t] - clean[t] - added[t]) < 1e-12);
  }
}

TEST_CASE("labelled step: a count domain stays whole, and undone anomalies go unlabelled") {
  tidemark::PatternConfig c = every_step();
  c.missing_data = false;
  c.labels = true;
  c.relative_magnitudes = true;
  c.anomaly_types = {"dip"};
  c.anomaly_fraction = 0.2;
  // A lower bound of 0 and no upper bound, with values required to stay whole.
  c.domain = {0.0, std::numeric_limits<double>::infinity(), true};
  std::vector<double> v = counts(300);
  const tidemark::LabelledPatterns got = tidemark::apply_labelled_patterns(v, c, 4, 5, 6);
  CHECK(std::all_of(v.begin(), v.end(), [](double x) { return x >= 0.0 && x == std::rint(x); }));
  // 0.2 × 300 = 60 dips are placed, but a dip on a zero cannot lower it and goes unlabelled, so
  // fewer remain.
  CHECK(got.anom.size() < 60);  // most dips land on zeros
  CHECK(strictly_ascending(got.cp) || got.cp.size() < 2);
  // every dip still labelled lowered its value
  std::vector<double> before = counts(300);
  tidemark::PatternConfig cp_only = c;
  cp_only.anomalies = false;
  // Same seeds with anomalies off give the series after changepoints alone, which each labelled
  // dip must undercut.
  tidemark::apply_labelled_patterns(before, cp_only, 4, 5, 6);
  for (const int64_t p : got.anom) CHECK(v[static_cast<std::size_t>(p)] < before[static_cast<std::size_t>(p)]);
}

TEST_CASE("pattern_scale: robust step deviation, zero steps left out, fallbacks") {
  using tidemark::pattern_scale;
  // Empty input and all-zero steps fall back to 1.0; the ramp's equal steps give its step of 0.5.
  CHECK_EQ(pattern_scale(std::vector<double>{}), 1.0);
  CHECK_EQ(pattern_scale(std::vector<double>(9, 4.0)), 1.0);
  CHECK_EQ(pattern_scale(ramp(30)), 0.5);
  // Nonzero steps 4, -4, 4, -4 have median 0 and absolute deviations of 4, scaled by the
  // normal-consistency factor.
  CHECK_EQ(pattern_scale(std::vector<double>{0, 0, 4, 4, 0, 0, 4, 4, 0}), 4.0 * 1.482602218505602);
  CHECK_EQ(pattern_scale(std::vector<double>{kNaN, 1.0, kInf, 2.0}), 1.0);
  // the same value whatever the order of equal-valued work inside the selection
  RandomStream s(9);
  std::vector<double> walk(5001);
  for (std::size_t i = 1; i < walk.size(); ++i) walk[i] = walk[i - 1] + s.standard_normal();
  std::vector<double> steps(walk.size() - 1);
  for (std::size_t i = 1; i < walk.size(); ++i) steps[i - 1] = walk[i] - walk[i - 1];
  std::sort(steps.begin(), steps.end());
  // An even count of 5000 steps: the median is the mean of the two middle values, for both the
  // centre and the absolute deviations.
  const double centre = 0.5 * (steps[steps.size() / 2 - 1] + steps[steps.size() / 2]);
  for (double& d : steps) d = std::fabs(d - centre);
  std::sort(steps.begin(), steps.end());
  const double mad = 0.5 * (steps[steps.size() / 2 - 1] + steps[steps.size() / 2]);
  // Exact equality requires the routine's selection to reach the same two middle values as a full
  // sort.
  CHECK_EQ(pattern_scale(walk), 1.482602218505602 * mad);
}
