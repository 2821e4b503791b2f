// Python bindings of the feature set: basic features, the twelve-feature
// vector and its panel batch.
#include <new>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "augmentation/features.hpp"
#include "bindings/augmentation/entries.hpp"
#include "call_road/arrays.hpp"
#include "call_road/compute.hpp"
#include "call_road/errors.hpp"
#include "call_road/parallel_call.hpp"

namespace tidemark::py {
namespace {

// Each value becomes a Python float. If one fails, releasing the list frees those already stored.
PyObject* float_list(std::span<const double> values) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (!f) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), f);
  }
  return list;
}

constexpr Param kComputeFeaturesParams[] = {
    {"values", Kind::RealArray},
    {"period", Kind::OptionalSeed, "None"},
};
constexpr Signature kComputeFeatures{"compute_features", kComputeFeaturesParams};

PyObject* compute_features(const Bound<kComputeFeatures>& a) {
  auto values = a.copy<"values">();
  if (!values) return nullptr;
  // The structure is value-initialised so that its fields start at zero; it is overwritten only
  // when the core succeeds.
  BasicFeatures f{};
  const bool ok = run_released([&]() -> Status {
    Result<BasicFeatures> r = features_core(*values, a.optional_seed<"period">());
    if (!r.ok()) return r.error();
    f = r.value();
    return std::nullopt;
  });
  if (!ok) return nullptr;
  // Returns a 4-tuple in a fixed order: spectral entropy, trend strength, seasonal strength, lag-1
  // autocorrelation.
  return Py_BuildValue("(dddd)", f.spectral_entropy, f.trend_strength, f.seasonal_strength,
                       f.acf1);
}

constexpr Param kComputeFeatureSetParams[] = {
    {"values", Kind::RealArray},
    {"period", Kind::OptionalSeed, "None"},
    {"window_size", Kind::OptionalSeed, "None"},
};
constexpr Signature kComputeFeatureSet{"compute_feature_set", kComputeFeatureSetParams};

PyObject* compute_feature_set(const Bound<kComputeFeatureSet>& a) {
  auto values = a.copy<"values">();
  if (!values) return nullptr;
  FeatureVector f{};
  const bool ok = run_released([&]() -> Status {
    Result<FeatureVector> r =
        feature_vector(*values, a.optional_seed<"period">(), a.optional_seed<"window_size">());
    if (!r.ok()) return r.error();
    f = r.value();
    return std::nullopt;
  });
  if (!ok) return nullptr;
  // The feature vector is passed as a span of doubles and returned as a plain list of floats, in
  // the core's order.
  return float_list(f);
}

constexpr Param kComputeFeatureSetBatchParams[] = {
    {"values", Kind::RealArray},
    {"offsets", Kind::Int64Array},
    {"period", Kind::OptionalSeed, "None"},
    {"window_size", Kind::OptionalSeed, "None"},
    {"n_workers", Kind::Size, "0"},
};
constexpr Signature kComputeFeatureSetBatch{
    "compute_feature_set_batch", kComputeFeatureSetBatchParams,
    "Native feature rows for a flat panel in one call; returns n_series * 12 values."};

PyObject* compute_feature_set_batch(const Bound<kComputeFeatureSetBatch>& a) {
  auto values = a.copy<"values">();
  if (!values) return nullptr;
  auto offsets = a.copy<"offsets">();
  if (!offsets) return nullptr;
  // Negative offsets are refused while the lock is still held, before any work starts; for
  // example, offsets [0, -4] raise ValueError.
  for (int64_t o : *offsets) {
    if (o < 0) {
      raise_value_error("offsets must be non-negative");
      return nullptr;
    }
  }
  // Holds either the flat rows or the failure the parallel loop reported. The failure is raised
  // only after the lock is back.
  std::variant<std::vector<double>, LoopFailure> outcome;
  // A result or an ordering that does not fit is a MemoryError; Ctrl-C
  // stops the workers at their interruption points.
  if (!run_released([&]() -> Status {
        outcome = feature_batch(*values, *offsets, a.optional_seed<"period">(),
                                a.optional_seed<"window_size">(), a.size<"n_workers">());
        return std::nullopt;
      })) {
    return nullptr;
  }
  if (const auto* failure = std::get_if<LoopFailure>(&outcome)) {
    raise_loop_failure(*failure);
    return nullptr;
  }
  // On success the rows come back as one flat array of n_series * 12 values, handed over by moving
  // the vector.
  return adopt_array(std::move(std::get<std::vector<double>>(outcome)));
}

}  // namespace

constexpr FunctionEntry kComputeFeaturesEntry = function<kComputeFeatures, compute_features>();
constexpr FunctionEntry kComputeFeatureSetEntry =
    function<kComputeFeatureSet, compute_feature_set>();
constexpr FunctionEntry kComputeFeatureSetBatchEntry =
    function<kComputeFeatureSetBatch, compute_feature_set_batch>();

}  // namespace tidemark::py
