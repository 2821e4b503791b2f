// Interruption points, the pacer that spaces them, the interruptible sort,
// and the memory budget: the machinery long and large calls rely on.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/interruptible_sort.hpp"
#include "core/memory.hpp"
#include "testing.hpp"

using namespace tidemark;

namespace {

// Counts how often it is asked; asks for a stop from the `stop_at`-th time on.
class CountingCheck final : public InterruptCheck {
 public:
  explicit CountingCheck(int stop_at) : stop_at_(stop_at) {}
  // The counter is incremented before the comparison, so the stop_at_-th call is the first to
  // return true. With stop_at_ 3, calls one and two return false.
  bool stop_requested() override { return ++asked >= stop_at_; }
  int asked = 0;

 private:
  int stop_at_;
};

}  // namespace

TEST_CASE("a pacer checks once per kWorkPerCheck units of work") {
  // 1 << 30 is never reached in these tests, so the check only counts calls.
  CountingCheck check(1 << 30);
  InterruptScope scope(check);
  InterruptPacer pacer;
  // 10·kWorkPerCheck single units of work give exactly 10 checks.
  for (uint64_t i = 0; i < 10 * kWorkPerCheck; ++i) pacer.advance();
  CHECK_EQ(check.asked, 10);
  pacer.advance(100 * kWorkPerCheck);  // one huge step still checks once
  CHECK_EQ(check.asked, 11);
}

TEST_CASE("a stop request unwinds at the next interruption point") {
  CountingCheck check(3);
  InterruptScope scope(check);
  InterruptPacer pacer;
  uint64_t done = 0;
  bool interrupted = false;
  try {
    for (;;) {
      // Each advance adds half of kWorkPerCheck, so a check falls on every second advance. The
      // advance that throws never reaches ++done.
      pacer.advance(kWorkPerCheck / 2);
      ++done;
    }
  } catch (const Interrupt&) {
    interrupted = true;
  }
  CHECK(interrupted);
  CHECK_EQ(done, 5u);  // checks after 2, 4 and 6 steps; the third stops
}

TEST_CASE("without a registered check interruption points do nothing") {
  // No InterruptScope is active here; the scopes of the earlier cases have ended with their
  // blocks.
  CHECK(current_interrupt_check() == nullptr);
  InterruptPacer pacer;
  for (int i = 0; i < 3; ++i) pacer.advance(kWorkPerCheck);
  std::size_t covered = 0, next = 0;
  // The ranges must be contiguous and half-open, starting at 0 with no gaps, and must add up to
  // the full count.
  for (const auto [begin, end] : blocks(200'000, 4096)) {
    CHECK_EQ(begin, next);
    covered += end - begin;
    next = end;
  }
  CHECK_EQ(covered, 200'000u);
}

TEST_CASE("blocks pass an interruption point between blocks only") {
  CountingCheck check(1 << 30);
  InterruptScope scope(check);
  for (const auto [begin, end] : blocks(4096, 4096)) CHECK_EQ(end - begin, 4096u);
  CHECK_EQ(check.asked, 0);  // one block: none
  int count = 0;
  for (const auto [begin, end] : blocks(10'000, 4096)) {
    (void)begin;
    (void)end;
    ++count;
  }
  // 10,000 in blocks of 4096 gives 4096, 4096 and 1808. The two gaps between the three blocks give
  // two checks.
  CHECK_EQ(count, 3);
  CHECK_EQ(check.asked, 2);
  // blocks(0) yields no range, so the failing CHECK inside is never reached.
  for (const auto [begin, end] : blocks(0)) CHECK(begin != end);  // never runs
}

TEST_CASE("the interruptible sort is std::stable_sort, stopped or not") {
  std::mt19937_64 rng(7);
  for (std::size_t n : {0u, 1u, 1000u, 100'000u, 200'001u}) {
    // Keys with many ties, carried with their original position.
    std::vector<std::pair<int, std::size_t>> v(n);
    // Keys modulo 97 give many ties, and the original index carried in .second lets v == expected
    // detect any loss of stability.
    for (std::size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % 97), i};
    auto expected = v;
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(expected.begin(), expected.end(), by_key);
    std::vector<std::pair<int, std::size_t>> scratch;
    stable_sort_interruptible(std::span(v), by_key, scratch);
    CHECK(v == expected);
  }
  std::vector<double> big(1 << 20);
  for (double& x : big) x = static_cast<double>(rng() % 1000);
  // Stopping at the second check works because a sort of 2^20 doubles does enough work to reach
  // two checks.
  CountingCheck check(2);
  InterruptScope scope(check);
  std::vector<double> scratch;
  bool interrupted = false;
  try {
    stable_sort_interruptible(std::span(big), std::less<>(), scratch);
  } catch (const Interrupt&) {
    interrupted = true;
  }
  CHECK(interrupted);
}

TEST_CASE("memory beyond any address space is refused with what asked for it") {
  bool refused = false;
  try {
    require_memory(1e30, "the thing");
  } catch (const MemoryRefused& e) {
    // The message must start with the caller's label and the requested size, formatted as 1e+30.
    refused = std::string(e.what()).rfind("the thing needs 1e+30 bytes of memory", 0) == 0;
  }
  CHECK(refused);
  require_memory(1024.0, "a small thing");  // below the threshold: not even looked up
  MemoryBudget budget("the pieces");
  bool pieces_refused = false;
  try {
    // The budget accumulates 2^40 bytes per take and must refuse before a million takes.
    for (int i = 0; i < 1'000'000; ++i) budget.take(0x1.0p40);  // a TiB at a time
  } catch (const MemoryRefused& e) {
    pieces_refused = std::string(e.what()).rfind("the pieces needs", 0) == 0;
  }
  CHECK(pieces_refused);
  std::vector<int> grown;
  for (int i = 0; i < 1000; ++i) {
    // Called before every push_back, so capacity is checked against the budget before the vector
    // grows.
    reserve_one_more(grown, "the list");
    grown.push_back(i);
  }
  CHECK_EQ(grown.size(), 1000u);
}
