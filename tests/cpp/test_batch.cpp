/*
 * Tests the batch runner and the parallel machinery under it: the cached worker pool,
 * parallel_for, parallel_for_ordered, generator dispatch by type code, pattern injection and
 * run_batches. Helpers build BatchSpecs with varied lengths (some zero) and per-series seeds.
 * standalone() recomputes one series by calling generate_series and apply_patterns directly, so
 * batch output can be compared against it bit for bit. Failures come back as LoopFailure or Status
 * values, and message_of turns them into text so each test can check the exact message.
 */
#include "batch/batch.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "parallel/parallel.hpp"
#include "parallel/worker_pool.hpp"
#include "core/internal_failure.hpp"
#include "generators/statistical/statistical.hpp"
#include "testing.hpp"

using namespace tidemark;

// Copies both sides into strings once, so each expression is evaluated a single time, and reports
// both texts on a mismatch without stopping the test; the do/while(0) lets the macro stand as one
// statement after an if.
#define CHECK_TEXT(got, want)                                                        \
  do {                                                                               \
    const std::string tm_got = (got), tm_want = (want);                              \
    if (tm_got != tm_want)                                                           \
      testing::report(__FILE__, __LINE__, "got \"" + tm_got + "\", want \"" + tm_want + "\""); \
  } while (0)

namespace {

// Quiet NaN used as a flag slot in an ETS scalar row, where the batch mapping must treat NaN as
// set.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// OutOfMemory is handled first because it has no text. For the other alternatives, the
// requires-expression selects those with a message member; any alternative without one gives an
// empty string.
std::string message_of(const LoopFailure& f) {
  if (std::holds_alternative<OutOfMemory>(f)) return "<out of memory>";
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (requires { e.message; }) return e.message;
        return {};
      },
      f);
}

// An empty Status means success and is shown as "<ok>", so success can be compared as text like a
// failure.
std::string message_of(const Status& s) { return s ? s->message : std::string("<ok>"); }

// The failure of a batch run, or "<ok>" when it produced results.
std::string failure_of(const std::variant<BatchResult, LoopFailure>& r) {
  const auto* f = std::get_if<LoopFailure>(&r);
  return f ? message_of(*f) : std::string("<ok>");
}

// Compares raw bytes instead of using ==, so a NaN matches itself and 0.0 differs from -0.0.
// memcmp is skipped for empty vectors, whose data pointers may be null.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Two series match only if their values agree bit for bit and all three index lists are equal.
bool same_series(const SeriesOutput& a, const SeriesOutput& b) {
  return same_bits(a.values, b.values) && a.cp_indices == b.cp_indices &&
         a.anom_indices == b.anom_indices && a.miss_indices == b.miss_indices;
}

// Turns on all three pattern steps with nonzero amounts, so every batch series goes through
// changepoints, anomalies and block missingness.
PatternConfig all_patterns_on() {
  PatternConfig c;
  c.changepoints = true;
  c.num_changepoints = 2;
  c.changepoint_type = "mixed";
  c.anomalies = true;
  c.anomaly_types = {"spike", "dip", "level_shift"};
  c.anomaly_fraction = 0.05;
  c.spike_magnitude = 4.0;
  c.dip_magnitude = -4.0;
  c.level_shift_magnitude = 2.0;
  c.level_shift_duration = 5;
  c.missing_data = true;
  c.missing_pattern = "block";
  c.missing_rate = 0.1;
  c.missing_block_size = 3;
  return c;
}

// Lays out pi_seeds as three consecutive seeds per series, the layout standalone() reads back.
BatchSpec make_spec(GenType type, std::vector<double> scalars, std::size_t n_series,
                    uint64_t seed_base) {
  BatchSpec s;
  s.gen_type = type;
  s.scalar_params = std::move(scalars);
  for (std::size_t i = 0; i < n_series; ++i) {
    // Length is 0 whenever i % 7 == 3, otherwise 20 + 13 * (i % 11). For example, i = 0 gives 20,
    // i = 4 gives 72, and i = 3 and i = 10 both give 0, so every batch of four or more series
    // contains empty series.
    s.lengths.push_back(static_cast<int32_t>(i % 7 == 3 ? 0 : 20 + 13 * (i % 11)));
    s.gen_seeds.push_back(seed_base + i);
    // Series i gets seed_base*10 + 3i, +1 and +2. With seed_base 1000 and i = 2 that is 10006,
    // 10007 and 10008.
    for (uint64_t k = 0; k < 3; ++k) s.pi_seeds.push_back(seed_base * 10 + 3 * i + k);
  }
  s.pattern = all_patterns_on();
  return s;
}

// One spec of type 0 (random walk, per the dispatch messages) and one of type 1 (seasonal), with
// distinct seed bases, so the two specs' generator seeds differ while n_each stays below 1000.
std::vector<BatchSpec> walk_and_seasonal(std::size_t n_each) {
  std::vector<BatchSpec> specs;
  // Five scalars for type 0 and seven for type 1, exactly the minimum counts the dispatcher
  // accepts.
  specs.push_back(make_spec(0, {0.1, 1.5, 10.0, 0, 0.0}, n_each, 1000));
  specs.push_back(make_spec(1, {12, 3.0, 0.05, 0.5, 100.0, 2, 0.0}, n_each, 2000));
  return specs;
}

// The series a batch must produce at (spec, i), computed on its own.
SeriesOutput standalone(const BatchSpec& s, std::size_t i) {
  SeriesOutput out;
  // The buffer is sized first; generate_series fills it in place and must return an empty Status.
  out.values.assign(static_cast<std::size_t>(s.lengths[i]), 0.0);
  CHECK(!generate_series(s.gen_type, s.scalar_params, s.array_params, s.gen_seeds[i],
                         out.values));
  // Series i reads the three pattern seeds starting at 3*i, matching the layout make_spec writes.
  apply_patterns(out, s.pattern, s.pi_seeds[3 * i], s.pi_seeds[3 * i + 1],
                 s.pi_seeds[3 * i + 2]);
  return out;
}

}  // namespace

TEST_CASE("pool cache reuses one size and rebuilds on a different one") {
  std::string error;
  auto three = acquire_pool(3, error);
  CHECK(three != nullptr);
  CHECK_EQ(three->size(), std::size_t{3});
  // Asking again for the cached size returns the very same pool.
  CHECK(acquire_pool(3, error) == three);
  auto two = acquire_pool(2, error);
  CHECK(two != nullptr && two != three);
  CHECK_EQ(two->size(), std::size_t{2});
  // Going back to 3 after 2 builds a new pool, so the cache keeps only the most recent size.
  auto three_again = acquire_pool(3, error);
  CHECK(three_again != nullptr && three_again != three && three_again != two);
  // The replaced pool still runs loops for whoever holds it.
  std::atomic<int> ran{0};
  three->run(100, [&](std::size_t) { ran.fetch_add(1); });
  CHECK_EQ(ran.load(), 100);
}

TEST_CASE("default pool is shared and sized to the processors") {
  std::string error;
  // Size 0 asks for the default pool.
  auto a = acquire_pool(0, error);
  CHECK(a != nullptr);
  CHECK(a == acquire_pool(0, error));
  CHECK(a->size() >= 1);
}

TEST_CASE("n_workers above the cap is refused with the pool text") {
  std::string error;
  CHECK(acquire_pool(5000, error) == nullptr);
  CHECK_TEXT(error, "n_workers 5000 exceeds the limit of 1024");
  // parallel_for takes the worker count first and the item count second. 1025 is one past the cap,
  // and the refusal comes back as a PoolError value rather than through an error string.
  auto f = parallel_for(1025, 1, [](std::size_t) { return Status{}; });
  CHECK(f && std::holds_alternative<PoolError>(*f));
  CHECK_TEXT(message_of(*f), "n_workers 1025 exceeds the limit of 1024");
  // A refused size leaves the cached pool in place.
  auto cached = acquire_pool(2, error);
  CHECK(acquire_pool(5000, error) == nullptr);
  // The cached size-2 pool is still the one returned after the refused request.
  CHECK(acquire_pool(2, error) == cached);
}

TEST_CASE("concurrent runs on one pool each complete every item once") {
  WorkerPool pool(3);
  constexpr std::size_t kCallers = 6, kItems = 5000;
  // Each caller has its own counter row, so a lost or repeated item in any of its five runs shows
  // up as a count other than 5.
  std::vector<std::vector<std::atomic<int>>> hits(kCallers);
  for (auto& h : hits) h = std::vector<std::atomic<int>>(kItems);
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    // c is captured by value because the loop variable keeps changing while the threads run.
    callers.emplace_back([&, c] {
      for (int round = 0; round < 5; ++round) {
        pool.run(kItems, [&](std::size_t i) { hits[c][i].fetch_add(1); });
      }
    });
  }
  for (auto& t : callers) t.join();
  for (auto& h : hits) {
    for (auto& x : h) CHECK_EQ(x.load(), 5);
  }
}

TEST_CASE("a loop started inside an item of the same pool completes") {
  // With one worker busy in the outer item, the inner loop can only make
  // progress if the waiting worker takes part in it.
  WorkerPool pool(1);
  std::atomic<int> inner{0};
  // Three outer items each run ten inner items, so the total must be 30.
  pool.run(3, [&](std::size_t) {
    pool.run(10, [&](std::size_t) { inner.fetch_add(1); });
  });
  CHECK_EQ(inner.load(), 30);
}

TEST_CASE("parallel_for keeps the first failure and stops the loop") {
  // One worker claims items in order, so the items after the failing one
  // are exactly the ones skipped.
  std::atomic<int> ran{0};
  // One worker and 1000 items. Item 5 fails first; item 6 would fail too if it ever ran.
  auto f = parallel_for(1, 1000, [&](std::size_t i) -> Status {
    ran.fetch_add(1);
    if (i == 5) return param_error("first");
    if (i == 6) return param_error("second");
    return std::nullopt;
  });
  CHECK(f && std::holds_alternative<ParamError>(*f));
  CHECK_TEXT(message_of(*f), "first");
  // Items 0 through 5 ran, six in all, so the loop stopped claiming items right after the first
  // failure.
  CHECK_EQ(ran.load(), 6);

  // internal_failure is called, not returned. Its effect must leave the item and still be turned
  // by parallel_for into an InternalError carrying the text.
  auto internal = parallel_for(4, 100, [](std::size_t i) -> Status {
    if (i == 42) internal_failure("sampler refused");
    return std::nullopt;
  });
  CHECK(internal && std::holds_alternative<InternalError>(*internal));
  CHECK_TEXT(message_of(*internal), "sampler refused");

  // A bad_alloc thrown inside an item must come back as OutOfMemory rather than escaping the loop.
  auto oom = parallel_for(2, 10, [](std::size_t i) -> Status {
    if (i == 3) throw std::bad_alloc();
    return std::nullopt;
  });
  CHECK(oom && std::holds_alternative<OutOfMemory>(*oom));
}

TEST_CASE("parallel_for runs every item once, and nothing for n == 0") {
  // Plain ints are enough because, when the loop works, each index is written by exactly one item.
  std::vector<int> hits(10000, 0);
  CHECK(!parallel_for(8, hits.size(), [&](std::size_t i) {
    ++hits[i];
    return Status{};
  }));
  bool all_once = true;
  for (int h : hits) all_once = all_once && h == 1;
  CHECK(all_once);
  bool called = false;
  // No pool is needed, so not even an impossible size is reported.
  CHECK(!parallel_for(5000, 0, [&](std::size_t) {
    called = true;
    return Status{};
  }));
  CHECK(!called);
}

TEST_CASE("generate_series count and type messages") {
  std::vector<double> out(4);
  const std::vector<double> many(20, 0.5);
  const std::vector<std::vector<double>> one_array(1);
  // Slices a 20-value scalar list and a one-array list, so only the counts passed to the
  // dispatcher vary between cases.
  auto run = [&](GenType t, std::size_t n_scalars, std::size_t n_arrays) {
    return message_of(generate_series(t, std::span(many).first(n_scalars),
                                      std::span(one_array).first(n_arrays), 1, out));
  };
  // Codes above the known range and negative codes give the same message form.
  CHECK_TEXT(run(17, 20, 1), "unknown generator type: 17");
  CHECK_TEXT(run(-1, 20, 1), "unknown generator type: -1");
  CHECK_TEXT(run(0, 4, 0), "random_walk: expected >= 5 scalar params, got 4");
  CHECK_TEXT(run(1, 6, 0), "seasonal: expected >= 7 scalar params, got 6");
  CHECK_TEXT(run(3, 13, 1), "ets: expected >= 14 scalar params, got 13");
  CHECK_TEXT(run(3, 14, 0), "ets: expected >= 1 array params, got 0");
  CHECK_TEXT(run(4, 3, 1), "inar: expected >= 4 scalar params, got 3");
  CHECK_TEXT(run(4, 4, 0), "inar: expected >= 1 array params, got 0");
  // Scalars are checked first.
  CHECK_TEXT(run(2, 8, 0), "sarima: expected >= 9 scalar params, got 8");
  const std::vector<std::vector<double>> two_arrays(2);
  // Nine scalars satisfy sarima's scalar minimum, so the array count is what gets refused here.
  CHECK_TEXT(message_of(generate_series(2, std::span(many).first(9),
                                      std::span(two_arrays).first(1), 1, out)),
           "sarima: expected >= 2 array params, got 1");
}

TEST_CASE("batch rows map their slots onto the generators") {
  constexpr uint64_t kSeed = 99;
  // batch feeds a flat slot row through generate_series, while direct calls the typed generator
  // with a params struct. Both use kSeed and a 60-value buffer, so equal bits prove the slot
  // mapping.
  auto batch = [&](GenType t, std::vector<double> s, std::vector<std::vector<double>> a) {
    std::vector<double> out(60, 0.0);
    CHECK(!generate_series(t, s, a, kSeed, out));
    return out;
  };
  auto direct = [](auto generator, const auto& params) {
    std::vector<double> out(60, 0.0);
    CHECK(!generator(params, kSeed, out));
    return out;
  };

  RandomWalkParams rw{0.25, 1.5, -3.0, {1, 5.0}};
  // Shows the mapping: 1.9 in slot 3 becomes innovation code 1, so integer slots are truncated,
  // and the sixth value, 777.0, lies beyond the five slots read.
  CHECK(same_bits(batch(0, {0.25, 1.5, -3.0, 1.9, 5.0, 777.0}, {}),
                  direct(generate_random_walk, rw)));

  SeasonalParams se{12, 3.0, 0.02, 0.4, 50.0, {4, 2.0}};
  // The period slot 12.9 becomes 12, and the last two slots form the innovation spec {4, 2.0}.
  CHECK(same_bits(batch(1, {12.9, 3.0, 0.02, 0.4, 50.0, 4.0, 2.0}, {}),
                  direct(generate_seasonal, se)));

  const std::vector<double> ar{0.5, -0.2}, ma{0.3};
  SarimaParams sa;
  sa.ar = ar;
  sa.ma = ma;
  sa.d = 1;
  sa.seasonal_d = 1;
  sa.seasonal_period = 12;
  sa.mean = 7.0;
  sa.drift = 0.1;
  sa.noise_std = 0.8;
  sa.burn_in = 5;
  sa.innov = {2, 0.0};
  // Slots in order: d, seasonal_d, period (12.7 truncates to 12), mean, drift, noise_std, burn-in,
  // innovation code and parameter. The two arrays supply ar and then ma.
  CHECK(same_bits(batch(2, {1, 1, 12.7, 7.0, 0.1, 0.8, 5, 2, 0.0}, {ar, ma}),
                  direct(generate_sarima, sa)));

  const std::vector<double> init{1.1, 0.9, 1.0, 1.05};
  // The single array supplies seasonal_init; slots run error, trend and seasonal types, period,
  // level, trend_init, alpha, beta, gamma, phi, damped flag, noise_std, innovation.
  EtsParams et;
  et.error_type = 0;
  et.trend_type = 1;
  et.seasonal_type = 2;
  et.seasonal_period = 4;
  et.level = 10.0;
  et.trend_init = 0.5;
  et.seasonal_init = init;
  et.alpha = 0.3;
  et.beta = 0.1;
  et.gamma = 0.2;
  et.phi = 0.5;
  et.damped = true;
  et.noise_std = 0.2;
  et.innov = {3, 0.0};
  // Slot 10 is NaN: a NaN flag counts as set.
  CHECK(same_bits(batch(3, {0, 1, 2, 4, 10.0, 0.5, 0.3, 0.1, 0.2, 0.5, kNaN, 0.2, 3, 0.0},
                        {init}),
                  direct(generate_ets, et)));

  const std::vector<double> alpha{0.3, 0.2};
  InarParams in;
  in.p = 2;
  in.alpha = alpha;
  in.innov_type = 1;
  in.innov_mean = 3.0;
  in.innov_dispersion = 2.0;
  // p comes from 2.5 truncated to 2, followed by innovation type, mean and dispersion; the one
  // array gives alpha.
  CHECK(same_bits(batch(4, {2.5, 1, 3.0, 2.0}, {alpha}), direct(generate_inar, in)));
}

TEST_CASE("apply_patterns runs only the enabled steps, each on its own seed") {
  std::vector<double> base(50);
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<double>(i);
  SeriesOutput none{base, {}, {}, {}};
  // A default PatternConfig enables no step, so values and all index lists must stay untouched.
  apply_patterns(none, PatternConfig{}, 1, 2, 3);
  CHECK(same_bits(none.values, base));
  CHECK(none.cp_indices.empty() && none.anom_indices.empty() && none.miss_indices.empty());

  const PatternConfig c = all_patterns_on();
  SeriesOutput all{base, {}, {}, {}};
  apply_patterns(all, c, 11, 22, 33);
  // The three injectors run in the order changepoints, anomalies, missingness, each on the
  // previous one's output and with its own seed (11, 22, 33). The test expects apply_patterns to
  // chain them exactly this way.
  std::vector<double> manual = base;
  auto cp = inject_changepoints(manual, 11, c.num_changepoints, {}, c.changepoint_type, {},
                                {}, {});
  auto an = inject_anomalies(manual, 22, c.anomaly_types, c.anomaly_fraction,
                             c.spike_magnitude, c.dip_magnitude, c.level_shift_magnitude,
                             c.level_shift_duration);
  auto mi = inject_missingness(manual, 33, c.missing_pattern, c.missing_rate,
                               c.missing_block_size, c.missing_seasonal_period);
  CHECK(same_bits(all.values, manual));
  CHECK(all.cp_indices == cp && all.anom_indices == an && all.miss_indices == mi);
  // Guards against a trivial pass in which every step did nothing.
  CHECK(!all.cp_indices.empty() && !all.anom_indices.empty() && !all.miss_indices.empty());
}

TEST_CASE("multi-batch output is independent of n_workers and in series order") {
  const auto specs = walk_and_seasonal(40);
  // The one-worker run is the reference. It is first matched against standalone series, then runs
  // with the default pool (0), 2 and 8 workers must equal it exactly, so each series depends only
  // on its own seeds and lands at its own index.
  auto reference = run_batches(specs, 1, false);
  const auto* ref = std::get_if<BatchResult>(&reference);
  CHECK(ref != nullptr);
  if (!ref) return;
  CHECK_EQ(ref->size(), std::size_t{2});
  for (std::size_t j = 0; j < specs.size(); ++j) {
    CHECK_EQ((*ref)[j].size(), std::size_t{40});
    for (std::size_t i = 0; i < (*ref)[j].size(); ++i) {
      CHECK(same_series((*ref)[j][i], standalone(specs[j], i)));
    }
  }
  for (std::size_t n_workers : {0, 2, 8}) {
    auto other = run_batches(specs, n_workers, false);
    const auto* got = std::get_if<BatchResult>(&other);
    CHECK(got != nullptr && got->size() == ref->size());
    if (!got) continue;
    for (std::size_t j = 0; j < ref->size(); ++j) {
      for (std::size_t i = 0; i < (*ref)[j].size(); ++i) {
        CHECK(same_series((*got)[j][i], (*ref)[j][i]));
      }
    }
  }
}

TEST_CASE("a zero-length series is empty and its changepoints sit at 0") {
  // One series whose length is then forced to 0.
  BatchSpec s = make_spec(0, {0.1, 1.0, 0.0, 0, 0.0}, 1, 5);
  s.lengths = {0};
  auto r = run_batches(std::span(&s, 1), 2, true);
  const auto* got = std::get_if<BatchResult>(&r);
  CHECK(got != nullptr);
  if (!got) return;
  const SeriesOutput& out = (*got)[0][0];
  CHECK(out.values.empty());
  // Two changepoints requested on an empty series both land at index 0, so empty series still go
  // through pattern injection.
  CHECK(out.cp_indices == std::vector<int64_t>({0, 0}));
  CHECK(out.anom_indices.empty() && out.miss_indices.empty());
}

TEST_CASE("batches refuse malformed specs before generating") {
  auto specs = walk_and_seasonal(2);
  // The index in the message is the position within the offending spec, not across the whole
  // batch.
  specs[1].lengths[1] = -4;
  CHECK_TEXT(failure_of(run_batches(specs, 2, false)), "lengths[1] must be >= 0");

  specs = walk_and_seasonal(2);
  // Two lengths need two generator seeds; one is removed.
  specs[1].gen_seeds.pop_back();
  CHECK_TEXT(failure_of(run_batches(specs, 2, false)),
           "gen_seeds length 1 < 2 (n_series)");

  specs = walk_and_seasonal(2);
  specs[0].pi_seeds.pop_back();
  // Two series need 3 * 2 = 6 pattern seeds; removing one leaves 5. The same refusal appears
  // whether the third argument is false or true.
  CHECK_TEXT(failure_of(run_batches(specs, 2, false)),
           "pi_seeds length 5 < 6 (n_series \xc3\x97 3)");
  CHECK_TEXT(failure_of(run_batches(std::span(specs).first(1), 2, true)),
           "pi_seeds length 5 < 6 (n_series \xc3\x97 3)");

  specs = walk_and_seasonal(2);
  specs[1].pattern.num_changepoints = -1;
  // run_batches must relay check_pattern_config's own text; the next check makes sure that text is
  // not empty, which would make the match trivial.
  CHECK_TEXT(failure_of(run_batches(specs, 2, false)),
           message_of(check_pattern_config(specs[1].pattern)));
  CHECK(!message_of(check_pattern_config(specs[1].pattern)).empty());
}

TEST_CASE("single group yields as many series as it has generator seeds") {
  auto specs = walk_and_seasonal(5);
  // lengths and pi_seeds still describe five series, but only three generator seeds remain.
  specs[0].gen_seeds.resize(3);
  auto r = run_batches(std::span(specs).first(1), 0, true);
  const auto* got = std::get_if<BatchResult>(&r);
  CHECK(got != nullptr && (*got)[0].size() == 3);
  // Index 2 is the last series kept, and it must equal its standalone computation.
  if (got) CHECK(same_series((*got)[0][2], standalone(specs[0], 2)));
}

TEST_CASE("series failures end the batch with the series' error") {
  auto specs = walk_and_seasonal(3);
  specs[1].gen_type = 17;
  // The bad type is in the second spec, yet its series error still ends the whole batch.
  CHECK_TEXT(failure_of(run_batches(specs, 2, false)), "unknown generator type: 17");

  specs = walk_and_seasonal(3);
  specs[0].scalar_params = {0.0, 1.0, 0.0, 1, 2.0};  // Student t with df 2
  auto r = run_batches(specs, 2, false);
  const auto* f = std::get_if<LoopFailure>(&r);
  // This failure arises inside sampling, so it is an InternalError. rfind(..., 0) == 0 tests that
  // the message starts with the sampler's text.
  CHECK(f && std::holds_alternative<InternalError>(*f));
  if (f) {
    CHECK(message_of(*f).rfind("Student's t df must be > 2", 0) == 0);
  }
}

TEST_CASE("batches without series return empty results and need no pool") {
  std::vector<BatchSpec> none;
  // 5000 workers would be refused, so success here shows that no pool is requested for empty
  // input.
  auto r = run_batches(none, 5000, false);
  CHECK(std::holds_alternative<BatchResult>(r) && std::get<BatchResult>(r).empty());

  // Nothing is checked for a spec without series: not the type, not the seeds.
  BatchSpec empty;
  empty.gen_type = 23;
  empty.pattern.changepoints = true;
  empty.pattern.num_changepoints = -3;
  std::vector<BatchSpec> specs = {empty, empty};
  auto two = run_batches(specs, 5000, false);
  const auto* got = std::get_if<BatchResult>(&two);
  // Each empty spec still gets its own, empty, entry in the result.
  CHECK(got != nullptr && got->size() == 2 && (*got)[0].empty() && (*got)[1].empty());
}

TEST_CASE("parallel_for_ordered delivers every item once, in order, while it runs") {
  for (std::size_t workers : {1u, 3u}) {
    std::vector<int> produced(5000, 0);
    std::size_t next = 0;
    bool in_order = true;
    int rounds = 0;
    // Each item writes i + 1. deliver receives half-open ranges that must start where the previous
    // one ended, and every value in a range must already be written, so only finished items are
    // delivered.
    auto f = parallel_for_ordered(workers, produced.size(), [&](std::size_t i) -> Status {
      produced[i] = static_cast<int>(i) + 1;
      return std::nullopt;
    }, [&](std::size_t begin, std::size_t end) {
      ++rounds;
      in_order = in_order && begin == next && end >= begin;
      for (std::size_t i = begin; i < end; ++i) in_order = in_order && produced[i] == int(i) + 1;
      next = end;
      return true;
    });
    CHECK(!f);
    CHECK(in_order);
    // After the loop, the delivered ranges must have covered all 5000 items.
    CHECK_EQ(next, produced.size());
    CHECK(rounds >= 1);
  }
}

TEST_CASE("parallel_for_ordered stops when deliver says so, and an item failure wins") {
  std::atomic<int> ran{0};
  // The sleep keeps a single worker busy, so the loop is still running when deliver first returns
  // false (once end reaches 10).
  auto stopped = parallel_for_ordered(1, 100000, [&](std::size_t) -> Status {
    ran.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    return std::nullopt;
  }, [](std::size_t, std::size_t end) { return end < 10; });
  // A stop requested by deliver comes back as Interrupted, well before all items have run.
  CHECK(stopped && std::holds_alternative<Interrupted>(*stopped));
  CHECK(ran.load() < 100000);

  bool delivered_after_failure = false;
  // Item 3 fails and deliver always asks to stop. The result must still be the item's ParamError,
  // and no delivered range may reach past item 3.
  auto failed = parallel_for_ordered(1, 1000, [](std::size_t i) -> Status {
    return i == 3 ? param_error("bad item") : std::nullopt;
  }, [&](std::size_t, std::size_t end) {
    delivered_after_failure = delivered_after_failure || end > 3;
    return false;
  });
  CHECK(failed && std::holds_alternative<ParamError>(*failed));
  CHECK(!delivered_after_failure);
}
