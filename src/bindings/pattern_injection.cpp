// Python bindings of pattern injection: the caller's array is copied out,
// modified without the lock, and written back in place.
#include <cstring>

#include "call_road/arrays.hpp"
#include "call_road/compute.hpp"
#include "call_road/declaration.hpp"
#include "pattern_injection/pattern_injection.hpp"
#include "bindings/pattern_config_parse.hpp"
#include "bindings/submodules.hpp"

namespace tidemark::py {
namespace {

// Shared by the refusal before the copy and the one at write-back, so both give the same TypeError
// text.
constexpr const char* kReadOnly = "values must be a writeable array (it is read-only)";

// A read-only array is refused before it is copied, so no computation is spent on an array that
// could not be written back. An empty result means the error is already set.
std::optional<std::vector<double>> borrow_values(PyObject* obj) {
  if (!PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject*>(obj))) {
    PyErr_SetString(PyExc_TypeError, kReadOnly);
    return std::nullopt;
  }
  return copy_array<double>(obj);
}

// The lock was released meanwhile, so the array is read again as the copy
// step read it, under its own lock and from one reading: another thread
// may have resized it, changed its dtype (same element count, other width)
// or made it read-only, and a concurrent call on the same array must see
// this call's values whole, never a mixture.
bool write_back(PyObject* obj, const std::vector<double>& values) {
  // The section is held for the whole function, so the fresh reading and the memcpy see the same
  // array state.
  ArraySection section(obj);
  const ArrayReading r = read_array(obj, NPY_DOUBLE, sizeof(double));
  // A changed element kind is handed straight to accept_reading, whose verdict decides the call
  // before the length is compared.
  if (r.fault == ArrayReading::Fault::kind_changed) return accept_reading(r);
  // The element count must still match the copy; for example, a 100-element array shrunk to 99
  // meanwhile is refused instead of being overrun.
  if (r.count != values.size()) {
    raise_value_error("values array changed length during the call");
    return false;
  }
  if (!r.writeable) {
    PyErr_SetString(PyExc_TypeError, kReadOnly);
    return false;
  }
  // Any other fault in the reading is judged by accept_reading only after the length and
  // writeability checks.
  if (!accept_reading(r)) return false;
  // An empty array is skipped, so memcpy is never given a data pointer for zero elements.
  if (!values.empty()) std::memcpy(r.data, values.data(), values.size() * sizeof(double));
  return true;
}

// Runs `inject(std::span<double>) -> positions` on `values`, the borrowed
// copy of `values_obj`, and returns (values_obj, {key: positions}).
template <class Inject>
PyObject* inject_in_place(PyObject* values_obj, std::optional<std::vector<double>>& values,
                          const char* key, Inject&& inject) {
  std::vector<int64_t> positions;
  // The injection works on the private copy without the lock. The positions it returns are kept
  // for the result dict.
  if (!run_released([&]() -> Status {
        positions = inject(std::span<double>(*values));
        return std::nullopt;
      })) {
    return nullptr;
  }
  // The modified copy reaches the caller's array only here. If write-back fails, the computed
  // positions are discarded.
  if (!write_back(values_obj, *values)) return nullptr;
  // The positions become an int64 array, the value stored under key.
  PyObject* indices = adopt_array(std::move(positions));
  if (!indices) return nullptr;
  PyObject* dict = PyDict_New();
  // Py_XDECREF covers the case where PyDict_New itself failed.
  if (!dict || PyDict_SetItemString(dict, key, indices) < 0) {
    Py_XDECREF(dict);
    Py_DECREF(indices);
    return nullptr;
  }
  // The dict now holds its own reference to indices, so the local one is dropped.
  Py_DECREF(indices);
  // "O" adds a reference to the caller's array and "N" hands over the dict's reference, so the
  // tuple returns the very object that was passed in.
  return Py_BuildValue("(ON)", values_obj, dict);
}

// Returns true only when the status carries an error, after raising it as ValueError with its
// message.
bool refuse(const Status& status) {
  if (!status) return false;
  raise_value_error(status->message);
  return true;
}

constexpr Param kAnomalyParams[] = {
    {"values", Kind::RealArray},
    {"seed", Kind::Seed},
    {"anomaly_types", Kind::StringSequence},
    {"anomaly_fraction", Kind::Real},
    {"spike_magnitude", Kind::Real},
    {"dip_magnitude", Kind::Real},
    {"level_shift_magnitude", Kind::Real},
    {"level_shift_duration", Kind::Integer},
};
constexpr Signature kAddAnomalies{"add_anomalies", kAnomalyParams};

PyObject* add_anomalies(const Bound<kAddAnomalies>& a) {
  const double fraction = a.real<"anomaly_fraction">();
  const int32_t shift_duration = a.integer<"level_shift_duration">();
  // The parameters are validated before the array is copied, so bad arguments cost no copy.
  if (refuse(check_anomaly_params(fraction, shift_duration))) return nullptr;
  const auto& types = a.strings<"anomaly_types">();
  auto values = borrow_values(a.object<"values">());
  if (!values) return nullptr;
  // The magnitudes and the seed are read inside the lambda, during the released run, while a stays
  // alive for the whole call.
  return inject_in_place(a.object<"values">(), values, "anomaly_indices", [&](std::span<double> v) {
    return inject_anomalies(v, a.seed<"seed">(), types, fraction, a.real<"spike_magnitude">(),
                            a.real<"dip_magnitude">(), a.real<"level_shift_magnitude">(),
                            shift_duration);
  });
}

constexpr Param kMissingnessParams[] = {
    {"values", Kind::RealArray},       {"seed", Kind::Seed},
    {"pattern", Kind::String},         {"missing_rate", Kind::Real},
    {"missing_block_size", Kind::Integer}, {"missing_seasonal_period", Kind::Integer},
};
constexpr Signature kAddMissingness{"add_missingness", kMissingnessParams};

PyObject* add_missingness(const Bound<kAddMissingness>& a) {
  const std::string& pattern = a.string<"pattern">();
  const int32_t block_size = a.integer<"missing_block_size">();
  const int32_t period = a.integer<"missing_seasonal_period">();
  // These size checks apply only to the named patterns; for example, any other pattern with
  // missing_block_size 0 passes through to inject_missingness.
  if (pattern == "seasonal" && period < 1) {
    raise_value_error("missing_seasonal_period must be > 0 for seasonal pattern");
    return nullptr;
  }
  if (pattern == "block" && block_size < 1) {
    raise_value_error("missing_block_size must be > 0 for block pattern");
    return nullptr;
  }
  auto values = borrow_values(a.object<"values">());
  if (!values) return nullptr;
  return inject_in_place(a.object<"values">(), values, "missing_indices", [&](std::span<double> v) {
    return inject_missingness(v, a.seed<"seed">(), pattern, a.real<"missing_rate">(), block_size,
                              period);
  });
}

constexpr Param kChangepointParams[] = {
    {"values", Kind::RealArray},          {"seed", Kind::Seed},
    {"num_changepoints", Kind::Integer},  {"locations", Kind::RealArray},
    {"changepoint_type", Kind::String},   {"level_changes", Kind::RealArray},
    {"trend_changes", Kind::RealArray},   {"variance_changes", Kind::RealArray},
};
constexpr Signature kAddChangepoints{"add_changepoints", kChangepointParams};

PyObject* add_changepoints(const Bound<kAddChangepoints>& a) {
  const int32_t count = a.integer<"num_changepoints">();
  // The count is checked first, and then each array is copied in turn, returning at the first copy
  // that fails.
  if (refuse(check_changepoint_params(count))) return nullptr;
  auto values = borrow_values(a.object<"values">());
  if (!values) return nullptr;
  auto locations = a.copy<"locations">();
  if (!locations) return nullptr;
  auto levels = a.copy<"level_changes">();
  if (!levels) return nullptr;
  auto trends = a.copy<"trend_changes">();
  if (!trends) return nullptr;
  auto variances = a.copy<"variance_changes">();
  if (!variances) return nullptr;
  const std::string& type = a.string<"changepoint_type">();
  return inject_in_place(
      a.object<"values">(), values, "changepoint_indices", [&](std::span<double> v) {
        return inject_changepoints(v, a.seed<"seed">(), count, *locations, type, *levels,
                                   *trends, *variances);
      });
}

constexpr Param kScaleParams[] = {{"values", Kind::RealArray}};
constexpr Signature kPatternScale{
    "pattern_scale", kScaleParams,
    "The unit of relative pattern magnitudes for a series: 1.4826 times the\n"
    "median absolute deviation of its non-zero finite steps x[t] - x[t-1]\n"
    "(zero steps left out); the steps' common size when that deviation is 0,\n"
    "and 1.0 for a series without a non-zero step."};

PyObject* pattern_scale(const Bound<kPatternScale>& a) {
  // This uses a plain copy rather than borrow_values, since nothing is written back, so read-only
  // arrays are accepted.
  auto values = a.copy<"values">();
  if (!values) return nullptr;
  // The 1.0 is only an initial value; it is always overwritten when the released section
  // completes.
  double scale = 1.0;
  if (!run_released([&]() -> Status {
        scale = tidemark::pattern_scale(*values);
        return std::nullopt;
      })) {
    return nullptr;
  }
  return PyFloat_FromDouble(scale);
}

// The same refusals as the three functions: negative counts, and a block or
// seasonal pattern without its size.
Status check_config(const PatternConfig& c) {
  // The general config checks run first, and their error wins.
  if (Status s = check_pattern_config(c)) return s;
  // The block and seasonal size checks matter only when missing data is enabled; otherwise the
  // missing_pattern values are not examined.
  if (!c.missing_data) return std::nullopt;
  if (c.missing_pattern == "seasonal" && c.missing_seasonal_period < 1) {
    return param_error("missing_seasonal_period must be > 0 for seasonal pattern");
  }
  if (c.missing_pattern == "block" && c.missing_block_size < 1) {
    return param_error("missing_block_size must be > 0 for block pattern");
  }
  return std::nullopt;
}

PyObject* labels_dict(LabelledPatterns&& labels) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  // All five values are created up front, so any of them may be nullptr. The loop below releases
  // each of them whatever happens.
  const std::pair<const char*, PyObject*> items[] = {
      {"cp_indices", adopt_array(std::move(labels.cp))},
      {"anom_indices", adopt_array(std::move(labels.anom))},
      {"miss_indices", adopt_array(std::move(labels.miss))},
      {"anom_kinds", adopt_array(std::move(labels.anom_kinds))},
      {"scale", PyFloat_FromDouble(labels.scale)}};
  bool ok = true;
  for (const auto& [key, value] : items) {
    // Once ok turns false, later insertions are skipped by short-circuiting, but each created
    // value is still released.
    ok = ok && value && PyDict_SetItemString(dict, key, value) == 0;
    Py_XDECREF(value);
  }
  // A partly filled dict is dropped, and nullptr is returned in its place.
  if (!ok) Py_CLEAR(dict);
  return dict;
}

constexpr Param kApplyParams[] = {
    {"values", Kind::RealArray}, {"pi_config", Kind::Dict}, {"cp_seed", Kind::Seed},
    {"anom_seed", Kind::Seed},   {"miss_seed", Kind::Seed},
};
constexpr Signature kApplyPatterns{
    "apply_patterns", kApplyParams,
    "The batch engine's pattern step on one series, in place: changepoints,\n"
    "anomalies and missing values as a pi_config dict describes them (with\n"
    "its \"magnitudes\", \"domain_lower\", \"domain_upper\", \"domain_integer\"\n"
    "and \"labels\" keys), each step seeded by its own seed.\n\n"
    "Returns (values, dict) with \"cp_indices\", \"anom_indices\",\n"
    "\"miss_indices\", \"anom_kinds\" (int64 arrays; kinds aligned with the\n"
    "anomaly positions: 0 spike, 1 dip, 2 level shift, -1 another name) and\n"
    "\"scale\" (float: what the magnitudes were multiplied by)."};

PyObject* apply_patterns(const Bound<kApplyPatterns>& a) {
  // Parsing never fails: unreadable keys keep their defaults, so only check_config can refuse the
  // config.
  const PatternConfig config = parse_pattern_config(a.object<"pi_config">());
  if (refuse(check_config(config))) return nullptr;
  auto values = borrow_values(a.object<"values">());
  if (!values) return nullptr;
  LabelledPatterns labels;
  // Each of the three steps receives its own seed, read during the released run.
  if (!run_released([&]() -> Status {
        labels = apply_labelled_patterns(*values, config, a.seed<"cp_seed">(),
                                         a.seed<"anom_seed">(), a.seed<"miss_seed">());
        return std::nullopt;
      })) {
    return nullptr;
  }
  // The same write-back rules as the single-step functions apply before any label is returned.
  if (!write_back(a.object<"values">(), *values)) return nullptr;
  PyObject* dict = labels_dict(std::move(labels));
  if (!dict) return nullptr;
  // Returns the caller's own array together with the labels dict, whose reference "N" takes over.
  return Py_BuildValue("(ON)", a.object<"values">(), dict);
}

// The registration table for the injection functions. pattern_injection_functions exposes it as a
// span over static storage.
constexpr FunctionEntry kFunctions[] = {
    function<kAddChangepoints, add_changepoints>(),
    function<kAddMissingness, add_missingness>(),
    function<kAddAnomalies, add_anomalies>(),
    function<kPatternScale, pattern_scale>(),
    function<kApplyPatterns, apply_patterns>(),
};

}  // namespace

std::span<const FunctionEntry> pattern_injection_functions() { return kFunctions; }

}  // namespace tidemark::py
