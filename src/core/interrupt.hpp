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

// Calls body(begin, end) for consecutive blocks of `block` indices covering
// [0, n), passing an interruption point before each: for element loops that
// should stay free of a pacer's branch (so that they still vectorise).
template <class Body>
void in_blocks(std::size_t n, Body&& body, std::size_t block = std::size_t{1} << 16) {
  for (std::size_t begin = 0; begin < n; begin += block) {
    interruption_point();
    body(begin, n - begin < block ? n : begin + block);
  }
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
