// Python bindings of DTW distance and alignment, the nearest-neighbour
// search and DBA barycentres.
#include "bindings/augmentation/dtw.hpp"

#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "augmentation/dba.hpp"
#include "augmentation/dtw.hpp"
#include "augmentation/dtw_neighbors.hpp"
#include "call_road/arrays.hpp"
#include "call_road/compute.hpp"
#include "call_road/errors.hpp"

namespace tidemark::py {
namespace {

// The ValueError text shared by every binding that takes a band.
constexpr const char* kNegativeBand = "band must be non-negative when provided";

// The band as the core takes it, or false with ValueError for a negative one.
bool core_band(std::optional<int64_t> band, std::optional<uint64_t>& out) {
  // Python passes a signed integer, but the core takes an unsigned width. A negative value is
  // refused here rather than wrapped. For example, -1 raises ValueError, 3 becomes 3, and None
  // leaves `out` empty, which means no band.
  if (band && *band < 0) {
    raise_value_error(kNegativeBand);
    return false;
  }
  if (band) out = static_cast<uint64_t>(*band);
  return true;
}

// Each path step becomes an (i, j) tuple of Python ints, in path order.
PyObject* path_list(const std::vector<PathStep>& path) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(path.size()));
  if (!list) return nullptr;
  for (std::size_t k = 0; k < path.size(); ++k) {
    PyObject* i = PyLong_FromUnsignedLongLong(path[k].i);
    // Creation is chained: a failed int skips the rest, and the Py_XDECREFs below release whatever
    // was made, since the tuple holds references of its own.
    PyObject* j = i ? PyLong_FromUnsignedLongLong(path[k].j) : nullptr;
    PyObject* pair = j ? PyTuple_Pack(2, i, j) : nullptr;
    Py_XDECREF(i);
    Py_XDECREF(j);
    if (!pair) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), pair);
  }
  return list;
}

// Gives one inner list per series. Each holds (index, distance) tuples, with the index as an
// unsigned long long ("K") and the distance as a double ("d").
PyObject* neighbor_lists(const std::vector<std::vector<DtwNeighbor>>& all) {
  PyObject* outer = PyList_New(static_cast<Py_ssize_t>(all.size()));
  if (!outer) return nullptr;
  for (std::size_t s = 0; s < all.size(); ++s) {
    PyObject* inner = PyList_New(static_cast<Py_ssize_t>(all[s].size()));
    if (!inner) {
      Py_DECREF(outer);
      return nullptr;
    }
    // The inner list goes into the outer one before it is filled, so any later failure needs only
    // Py_DECREF(outer) to release every inner list and entry made so far.
    PyList_SET_ITEM(outer, static_cast<Py_ssize_t>(s), inner);
    for (std::size_t k = 0; k < all[s].size(); ++k) {
      PyObject* entry = Py_BuildValue("(Kd)", static_cast<unsigned long long>(all[s][k].index),
                                      all[s][k].distance);
      if (!entry) {
        Py_DECREF(outer);
        return nullptr;
      }
      PyList_SET_ITEM(inner, static_cast<Py_ssize_t>(k), entry);
    }
  }
  return outer;
}

// --- DBA with interruption --------------------------------------------------

// A Python exception taken out of the interpreter's error indicator, to be
// raised again once the computation has unwound.
class PendingException {
 public:
  PendingException() = default;
  // Copying is deleted because the object owns references that its destructor releases.
  PendingException(const PendingException&) = delete;
  PendingException& operator=(const PendingException&) = delete;
  ~PendingException() { clear(); }

  // Takes the current exception (lock held), replacing any earlier one.
  void take_current() {
    // The mutex guards the three fields. Any exception already held is released first, so only the
    // latest one is kept.
    std::lock_guard lock(mutex_);
    clear();
#if PY_VERSION_HEX >= 0x030C0000
    // From Python 3.12 on, the error is one object held in `exc_` and `type_` stays null. Older
    // versions fetch the type, value and traceback separately.
    exc_ = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&type_, &exc_, &tb_);
#endif
  }

  // Restores it as the current exception (lock held); false if none.
  bool restore() {
    std::lock_guard lock(mutex_);
    // Testing both fields covers both layouts: newer versions set only `exc_`, while older ones
    // always set `type_` when something was fetched.
    if (!exc_ && !type_) return false;
#if PY_VERSION_HEX >= 0x030C0000
    // std::exchange hands the references to the interpreter and leaves the fields null, so clear()
    // and the destructor do not release them a second time.
    PyErr_SetRaisedException(std::exchange(exc_, nullptr));
#else
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(exc_, nullptr),
                  std::exchange(tb_, nullptr));
#endif
    return true;
  }

 private:
  void clear() {
    Py_CLEAR(type_);
    Py_CLEAR(exc_);
    Py_CLEAR(tb_);
  }

  std::mutex mutex_;
  PyObject* type_ = nullptr;
  PyObject* exc_ = nullptr;
  PyObject* tb_ = nullptr;
};

// The DBA check as the interruption points of long alignments (and the wait
// for a group's parallel alignments) see it: asked at most every few dozen
// milliseconds, since each asking re-takes the lock.
class DbaSignalCheck final : public InterruptCheck {
 public:
  // Only a reference to the check is kept, so the check must outlive this object. In run_dba it is
  // declared before this object is built.
  explicit DbaSignalCheck(const DbaInterruptCheck& check) : check_(check) {}
  bool stop_requested() override {
    const auto now = std::chrono::steady_clock::now();
    // `last_` starts at construction time, so for the first 30 ms no check is made at all. After
    // that, a call made sooner than 30 ms after the last asking reports "keep going" without
    // taking the lock.
    if (now - last_ < std::chrono::milliseconds(30)) return false;
    last_ = now;
    return check_();
  }

 private:
  const DbaInterruptCheck& check_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Runs dba_core without the lock.  At the core's check points (and at the
// interruption points of its alignments) the calling thread briefly takes
// the lock back so that pending signal handlers run; an exception one of
// them raises (KeyboardInterrupt) aborts the run and is raised in place of
// the core's message.
std::optional<std::vector<std::vector<double>>> run_dba(
    std::span<const double> reference, const std::vector<std::vector<double>>& neighbors,
    std::span<const std::vector<double>> weights, uint64_t n_iterations,
    std::optional<uint64_t> band) {
  // Outcomes are only recorded while the lock is released. They become Python errors after the
  // lock is taken back, since no Python error can be raised without it.
  PendingException pending;
  std::optional<Result<std::vector<std::vector<double>>>> result;
  std::optional<std::string> internal;
  bool out_of_memory = false;

  // `thread` is reassigned each time the lambda releases the lock again, so the final restore
  // below uses the latest saved state.
  PyThreadState* thread = PyEval_SaveThread();
  const DbaInterruptCheck interrupted = [&]() -> bool {
    PyEval_RestoreThread(thread);
    // PyErr_CheckSignals returns -1 when a handler raised. The exception is moved out of the error
    // indicator before the lock is dropped again, and it is raised only after the run unwinds.
    const bool raised = PyErr_CheckSignals() < 0;
    if (raised) pending.take_current();
    thread = PyEval_SaveThread();
    return raised;
  };
  try {
    DbaSignalCheck check(interrupted);
    InterruptScope scope(check);
    // The throttled check serves the alignments' interruption points through the scope, while
    // dba_core gets the unthrottled lambda for its own check points.
    result.emplace(dba_core(reference, neighbors, weights, n_iterations, band, interrupted));
  } catch (const InternalFailure& e) {
    // The message is copied as a string because raising the Python error has to wait until the
    // lock is held again.
    internal = e.what();
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  } catch (const Interrupt&) {
    // The handler's exception is pending.
  }
  // The lock must be held again before any of the errors below are raised.
  PyEval_RestoreThread(thread);

  // Errors take precedence in this order: a handler's exception (for example KeyboardInterrupt)
  // replaces any core message, then an internal failure, then out-of-memory, then the core's own
  // error as a ValueError.
  if (pending.restore()) return std::nullopt;
  if (internal) {
    raise_internal_failure(*internal);
    return std::nullopt;
  }
  if (out_of_memory) {
    PyErr_NoMemory();
    return std::nullopt;
  }
  if (!result->ok()) {
    raise_value_error(result->error().message);
    return std::nullopt;
  }
  return std::move(result->value());
}

}  // namespace

PyObject* dtw_distance(const Bound<kDtwDistance>& a) {
  auto x = a.copy<"a">();
  if (!x) return nullptr;
  auto y = a.copy<"b">();
  if (!y) return nullptr;
  std::optional<uint64_t> band;
  // The band is checked after both copies, so a bad array is reported before a negative band.
  if (!core_band(a.optional_int64<"band">(), band)) return nullptr;
  double distance = 0.0;
  const bool ok = run_released([&]() -> Status {
    Result<double> r = dtw_distance_core(*x, *y, band);
    if (!r.ok()) return r.error();
    distance = r.value();
    return std::nullopt;
  });
  return ok ? PyFloat_FromDouble(distance) : nullptr;
}

PyObject* dtw_alignment(const Bound<kDtwAlignment>& a) {
  auto x = a.copy<"a">();
  if (!x) return nullptr;
  auto y = a.copy<"b">();
  if (!y) return nullptr;
  std::optional<uint64_t> band;
  if (!core_band(a.optional_int64<"band">(), band)) return nullptr;
  DtwAlignment alignment;
  const bool ok = run_released([&]() -> Status {
    Result<DtwAlignment> r = dtw_align(*x, *y, band);
    if (!r.ok()) return r.error();
    alignment = std::move(r.value());
    return std::nullopt;
  });
  if (!ok) return nullptr;
  PyObject* path = path_list(alignment.path);
  // The path and distance are turned into Python objects only after run_released has returned,
  // once the lock is held again.
  if (!path) return nullptr;
  PyObject* distance = PyFloat_FromDouble(alignment.distance);
  if (!distance) {
    Py_DECREF(path);
    return nullptr;
  }
  // The result is a (distance, path) tuple. PyTuple_Pack adds its own references, so both locals
  // are dropped whatever the result.
  PyObject* out = PyTuple_Pack(2, distance, path);
  Py_DECREF(distance);
  Py_DECREF(path);
  return out;
}

PyObject* nearest_dtw_neighbors(const Bound<kNearestDtwNeighbors>& a) {
  auto series = a.copy_all<"series">();
  if (!series) return nullptr;
  std::vector<std::vector<DtwNeighbor>> neighbors;
  const bool ok = run_released([&]() -> Status {
    // The core returns one neighbour list per input series; neighbor_lists turns each list into a
    // list of (index, distance) tuples.
    auto r = dtw_neighbors_core(*series, a.real<"window_fraction">(), a.seed<"n_neighbors">());
    if (!r.ok()) return r.error();
    neighbors = std::move(r.value());
    return std::nullopt;
  });
  return ok ? neighbor_lists(neighbors) : nullptr;
}

PyObject* dba_barycenter(const Bound<kDbaBarycenter>& a) {
  std::optional<uint64_t> band;
  // The band is checked first, so a negative band fails before any array is copied.
  if (!core_band(a.optional_int64<"band">(), band)) return nullptr;
  auto reference = a.copy<"reference">();
  if (!reference) return nullptr;
  auto neighbors = a.copy_all<"neighbors">();
  if (!neighbors) return nullptr;
  auto weights = a.copy<"weights">();
  if (!weights) return nullptr;
  // The single weights vector is viewed as a span of one, so run_dba returns exactly one
  // barycentre, which is read at index 0 below.
  std::vector<double>* one = &*weights;
  auto out = run_dba(*reference, *neighbors, std::span<const std::vector<double>>(one, 1),
                     a.seed<"n_iterations">(), band);
  if (!out) return nullptr;
  return adopt_array(std::move((*out)[0]));
}

PyObject* dba_barycenters(const Bound<kDbaBarycenters>& a) {
  std::optional<uint64_t> band;
  if (!core_band(a.optional_int64<"band">(), band)) return nullptr;
  auto reference = a.copy<"reference">();
  if (!reference) return nullptr;
  auto neighbors = a.copy_all<"neighbors">();
  if (!neighbors) return nullptr;
  // Each weights vector gives one barycentre, so the result list is as long as the weights list.
  auto out = run_dba(*reference, *neighbors, a.real_lists<"weights">(),
                     a.seed<"n_iterations">(), band);
  if (!out) return nullptr;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(out->size()));
  if (!list) return nullptr;
  for (std::size_t c = 0; c < out->size(); ++c) {
    PyObject* arr = adopt_array(std::move((*out)[c]));
    if (!arr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(c), arr);
  }
  return list;
}

}  // namespace tidemark::py
