// Python bindings of the classical decomposition and the moving block
// bootstrap.
#include <optional>
#include <utility>
#include <vector>

#include "augmentation/bootstrap.hpp"
#include "augmentation/decomposition.hpp"
#include "bindings/augmentation/entries.hpp"
#include "call_road/arrays.hpp"
#include "call_road/compute.hpp"

namespace tidemark::py {
namespace {

// Two arguments: the values, copied as a real array, and an optional period that defaults to None
// and reaches the core as an empty optional.
constexpr Param kClassicalDecomposeParams[] = {
    {"values", Kind::RealArray},
    {"period", Kind::OptionalSeed, "None"},
};
constexpr Signature kClassicalDecompose{"classical_decompose", kClassicalDecomposeParams};

PyObject* classical_decompose(const Bound<kClassicalDecompose>& a) {
  // The values are copied into C++ storage while the lock is still held, because the computation
  // below runs without it; an empty result ends the call with the conversion's error.
  auto values = a.copy<"values">();
  if (!values) return nullptr;
  std::optional<Decomposition> d;
  // The lambda runs without the lock. Returning the core's error makes `ok` false, and returning
  // nullopt signals success, after which `d` holds the decomposition.
  const bool ok = run_released([&]() -> Status {
    Result<Decomposition> r = classical_decomposition(*values, a.optional_seed<"period">());
    if (!r.ok()) return r.error();
    d = std::move(r.value());
    return std::nullopt;
  });
  if (!ok) return nullptr;
  // The three arrays are views of the one block that holds the components.
  PyObject* owner = block_owner(std::move(d->storage));
  if (!owner) return nullptr;
  PyObject* trend = view_array(d->trend, owner);
  // Each array is made only if the one before it succeeded, so one failure leaves every later
  // pointer null and the tuple null, with the failing call's error still set.
  PyObject* seasonal = trend ? view_array(d->seasonal, owner) : nullptr;
  PyObject* residual = seasonal ? view_array(d->residual, owner) : nullptr;
  PyObject* tuple = residual ? PyTuple_Pack(3, trend, seasonal, residual) : nullptr;
  // PyTuple_Pack takes its own references, so the local ones are dropped on success and on failure
  // alike; past this point the owner lives on only through what the views took from it.
  Py_DECREF(owner);
  Py_XDECREF(trend);
  Py_XDECREF(seasonal);
  Py_XDECREF(residual);
  return tuple;
}

// Draws for every seed, without the lock; nullopt with a Python error set.
std::optional<std::vector<std::vector<double>>> bootstraps(PyObject* values_array,
                                                           uint64_t block_size,
                                                           std::span<const uint64_t> seeds,
                                                           std::optional<uint64_t> period) {
  // The copy is made while the lock is held; the draws themselves are made after it is released.
  auto values = copy_array<double>(values_array);
  if (!values) return std::nullopt;
  std::vector<std::vector<double>> draws;
  // The core gives one draw per seed, in seed order, and the callers rely on this: the single-seed
  // call reads element 0.
  const bool ok = run_released([&]() -> Status {
    auto r = moving_block_bootstraps(*values, block_size, seeds, period);
    if (!r.ok()) return r.error();
    draws = std::move(r.value());
    return std::nullopt;
  });
  if (!ok) return std::nullopt;
  return draws;
}

constexpr Param kMovingBlockBootstrapParams[] = {
    {"values", Kind::RealArray},
    {"block_size", Kind::Seed},
    {"seed", Kind::Seed},
    {"period", Kind::OptionalSeed, "None"},
};
constexpr Signature kMovingBlockBootstrap{"moving_block_bootstrap", kMovingBlockBootstrapParams};

PyObject* moving_block_bootstrap(const Bound<kMovingBlockBootstrap>& a) {
  // The seed is kept in a local so that a one-element span can point at it; the span is used only
  // during the call below.
  const uint64_t seed = a.seed<"seed">();
  auto draws = bootstraps(a.object<"values">(), a.seed<"block_size">(), {&seed, 1},
                          a.optional_seed<"period">());
  if (!draws) return nullptr;
  // With exactly one seed there is exactly one draw, so index 0 always exists here.
  return adopt_array(std::move((*draws)[0]));
}

constexpr Param kMovingBlockBootstrapManyParams[] = {
    {"values", Kind::RealArray},
    {"block_size", Kind::Seed},
    {"seeds", Kind::SeedSequence},
    {"period", Kind::OptionalSeed, "None"},
};
constexpr Signature kMovingBlockBootstrapMany{"moving_block_bootstrap_many",
                                              kMovingBlockBootstrapManyParams};

PyObject* moving_block_bootstrap_many(const Bound<kMovingBlockBootstrapMany>& a) {
  auto draws = bootstraps(a.object<"values">(), a.seed<"block_size">(), a.seeds<"seeds">(),
                          a.optional_seed<"period">());
  if (!draws) return nullptr;
  // Slots are filled one at a time. PyList_SET_ITEM steals each array's reference, so on failure a
  // single Py_DECREF of the list frees the arrays already stored and skips the empty slots.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(draws->size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < draws->size(); ++i) {
    PyObject* array = adopt_array(std::move((*draws)[i]));
    if (!array) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), array);
  }
  return list;
}

}  // namespace

// Each entry pairs a signature with its function. The parameters are parsed into a Bound before
// the function runs.
constexpr FunctionEntry kClassicalDecomposeEntry =
    function<kClassicalDecompose, classical_decompose>();
constexpr FunctionEntry kMovingBlockBootstrapEntry =
    function<kMovingBlockBootstrap, moving_block_bootstrap>();
constexpr FunctionEntry kMovingBlockBootstrapManyEntry =
    function<kMovingBlockBootstrapMany, moving_block_bootstrap_many>();

}  // namespace tidemark::py
