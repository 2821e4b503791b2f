// Stopping long computations from outside.  Every loop whose trip count an
// argument sets passes interruption points: directly, or through an
// InterruptPacer that counts the loop's work and checks every few
// milliseconds of it.  The thread
// running them may register a check: the call road's runs pending Python
// signal handlers every few dozen milliseconds, a batch worker's asks
// whether its loop has stopped.  A check that asks for a stop makes the
// check point throw Interrupt, which unwinds the computation and frees its
// buffers on the way out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidemark {

struct Interrupt {};  // not a std::exception: only the code that registered a check catches it

class InterruptCheck {
 public:
  virtual bool stop_requested() = 0;

 protected:
  ~InterruptCheck() = default;
};

namespace interrupt_detail {
inline thread_local InterruptCheck* current = nullptr;
}

inline void interruption_point() {
  if (InterruptCheck* check = interrupt_detail::current; check && check->stop_requested()) {
    throw Interrupt{};
  }
}

// The check registered for the current thread, or nullptr.
inline InterruptCheck* current_interrupt_check() { return interrupt_detail::current; }

// Work between two checks of an InterruptPacer, in units of about one
// arithmetic operation or memory access (a call of exp, sin or pow counts
// for about 20): a few milliseconds on current machines, so a stop request
// is seen well within 0.1 s while the check costs nothing measurable.
inline constexpr uint64_t kWorkPerCheck = uint64_t{1} << 22;

// Counts the work of a loop and passes an interruption point whenever
// kWorkPerCheck units have accumulated.  Loops call advance(units) once per
// iteration with that iteration's rough cost; the count lives in the loop's
// own frame, so hot loops pay a subtraction and a branch.
class InterruptPacer {
 public:
  void advance(uint64_t units = 1) {
    if (units < left_) {
      left_ -= units;
      return;
    }
    left_ = kWorkPerCheck;
    interruption_point();
  }

 private:
  uint64_t left_ = kWorkPerCheck;
};

// Consecutive blocks [begin, end) of `block` indices covering [0, n), with
// an interruption point before each block after the first:
//
//   for (const auto [begin, end] : blocks(n)) {
//     for (std::size_t i = begin; i < end; ++i) ...
//   }
//
// for element loops that should stay free of a pacer's branch (so that they
// still vectorise, and their locals stay in registers).  A range of one
// block passes none, so short ranges in a loop cost nothing extra; such
// loops count their work with a pacer of their own.
struct IndexBlock {
  std::size_t begin;
  std::size_t end;
};

class Blocks {
 public:
  Blocks(std::size_t n, std::size_t block) : n_(n), block_(block) {}

  class Iterator {
   public:
    Iterator(std::size_t at, std::size_t n, std::size_t block) : at_(at), n_(n), block_(block) {}
    IndexBlock operator*() const { return {at_, n_ - at_ < block_ ? n_ : at_ + block_}; }
    Iterator& operator++() {
      at_ = n_ - at_ < block_ ? n_ : at_ + block_;
      if (at_ < n_) interruption_point();
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    std::size_t at_, n_, block_;
  };

  Iterator begin() const { return {0, n_, block_}; }
  Iterator end() const { return {n_, n_, block_}; }

 private:
  std::size_t n_, block_;
};

inline Blocks blocks(std::size_t n, std::size_t block = std::size_t{1} << 16) {
  return {n, block};
}

// Elements per block for loops that draw a random variate per element.
inline constexpr std::size_t kDrawBlock = std::size_t{1} << 14;

// Whether pred(i) holds for every i in [0, n), stopping at the first i for
// which it does not; interruption points between blocks as in blocks().
template <class Pred>
bool all_in_blocks(std::size_t n, Pred&& pred, std::size_t block = std::size_t{1} << 16) {
  for (std::size_t begin = 0; begin < n; begin += block) {
    if (n > block) interruption_point();
    const std::size_t end = n - begin < block ? n : begin + block;
    for (std::size_t i = begin; i < end; ++i) {
      if (!pred(i)) return false;
    }
  }
  return true;
}

// Registers `check` for the current thread for the scope's lifetime.
class InterruptScope {
 public:
  explicit InterruptScope(InterruptCheck& check) : previous_(interrupt_detail::current) {
    interrupt_detail::current = &check;
  }
  ~InterruptScope() { interrupt_detail::current = previous_; }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptCheck* previous_;
};

}  // namespace tidemark
