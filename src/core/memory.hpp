// How much memory this process may still take, for refusing work whose
// buffers cannot fit before any of it is allocated (on an overcommitting
// system the allocation itself would succeed and the process be killed
// later, while touching the pages).
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/param_error.hpp"

namespace tidemark {

// The least of: the system's available memory, the room left under the
// process's cgroup limit and under its address-space limit.  nullopt when
// none of them can be read.
std::optional<uint64_t> available_memory_bytes();

// Requests below this size are not checked: reading the limits costs more
// than such allocations, and they cannot exhaust the machine by themselves.
inline constexpr uint64_t kMemoryCheckThreshold = uint64_t{64} << 20;

// A refusal when `bytes` (of `what`) exceed the available memory.
Status check_available_memory(uint64_t bytes, const char* what);

// Memory a computation was about to take and was refused: a std::bad_alloc,
// so every handler of exhausted memory takes it (MemoryError for a direct
// call, a failed series in a batch), that says what did not fit.
class MemoryRefused : public std::bad_alloc {
 public:
  explicit MemoryRefused(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Throws MemoryRefused unless `bytes` of `what` fit in the available memory.
// The size is a double so that no product of counts can wrap it; a NaN or
// infinite size is refused.
void require_memory(double bytes, const char* what);

// The memory one computation may take for a family of buffers it builds
// piece by piece (many coefficient lists, many rows): the available memory,
// read once the pieces add up to kMemoryCheckThreshold, is drawn down by
// every piece, so that many small pieces are refused as surely as one large
// one, before the piece that would not fit is allocated.
class MemoryBudget {
 public:
  explicit MemoryBudget(const char* what) : what_(what) {}
  // Throws MemoryRefused when `bytes` more would exceed the budget.
  void take(double bytes);

 private:
  const char* what_;
  double taken_ = 0.0;
  std::optional<double> room_;
};

// Makes room for one more element of `v` the way push_back would (doubling
// the capacity), checking the new block against the available memory first,
// so that a list that grows with the computation is refused before it
// exhausts the process rather than after.
template <class T>
void reserve_one_more(std::vector<T>& v, const char* what) {
  if (v.size() < v.capacity()) return;
  const double next = v.capacity() == 0 ? 1.0 : 2.0 * static_cast<double>(v.capacity());
  require_memory(next * sizeof(T), what);
  v.reserve(v.capacity() == 0 ? 1 : 2 * v.capacity());
}

}  // namespace tidemark
