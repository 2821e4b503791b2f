// Python bindings of the element-wise distribution functions.
#include "bindings/submodules.hpp"
#include "call_road/arrays.hpp"
#include "call_road/compute.hpp"
#include "call_road/declaration.hpp"
#include "call_road/generator.hpp"
#include "core/interrupt.hpp"
#include "distributions/distributions.hpp"
#include "math/math.hpp"
#include "bindings/submodules.hpp"

namespace tidemark::py {
namespace {

// Elements between interruption points: a few milliseconds of the slowest
// routine (a gamma quantile takes about a microsecond).
constexpr std::size_t kElementBlock = std::size_t{1} << 12;

// Copies the input and evaluates `apply(in, out)` in place in the copy
// without the lock (every routine reads element i before writing it), so
// a call needs one buffer rather than two.  The routines are element-wise:
// they run over blocks with interruption points between them.
template <class Apply>
PyObject* elementwise(PyObject* input, Apply&& apply) {
  // The result holds one double per input element, so memory is checked from the element count
  // before anything is copied; for example, 1,000,000 elements ask for 8,000,000 bytes.
  const auto* arr = reinterpret_cast<PyArrayObject*>(input);
  if (!check_result_memory(static_cast<std::size_t>(PyArray_SIZE(arr)) * sizeof(double))) {
    return nullptr;
  }
  // This private copy is both the input and the output of the computation, and on success it
  // becomes the returned array. An empty result stops the call at once.
  auto values = copy_to_buffer<double>(input);
  if (!values) return nullptr;
  // The lambda's Status is empty on success, and run_released reports the outcome as a bool. For
  // example, 10,000 elements split at 4,096 form the blocks [0, 4096), [4096, 8192) and [8192,
  // 10000).
  const bool ok = run_released([&]() -> Status {
    const std::span<double> all = values->span();
    for (const auto [begin, end] : blocks(all.size(), kElementBlock)) {
      // The same subspan is passed as a const input view and as the output, so each routine
      // overwrites the block it reads.
      const std::span<double> block = all.subspan(begin, end - begin);
      apply(std::span<const double>(block), block);
    }
    return std::nullopt;
  });
  // The buffer is moved into the new array without another copy. If the released section did not
  // finish, no array is built.
  return ok ? adopt_array(std::move(*values)) : nullptr;
}

// Each table names the Python-visible arguments and the conversion kind of each one, and the
// handlers below look them up by these names through Bound.
constexpr Param kXParams[] = {{"x", Kind::RealArray}};
constexpr Param kPParams[] = {{"p", Kind::RealArray}};
constexpr Param kTParams[] = {{"x", Kind::RealArray}, {"df", Kind::Real}};
constexpr Param kGammaParams[] = {{"u", Kind::RealArray}, {"a", Kind::Real}, {"scale", Kind::Real}};
constexpr Param kExponParams[] = {{"u", Kind::RealArray}, {"scale", Kind::Real}};
constexpr Param kLognormParams[] = {{"u", Kind::RealArray}, {"s", Kind::Real}, {"scale", Kind::Real}};
constexpr Param kUniformParams[] = {{"u", Kind::RealArray}, {"loc", Kind::Real}, {"scale", Kind::Real}};

// Each signature pairs a Python function name with its parameter table. Bound<signature> then
// gives typed, name-checked access to the converted arguments.
constexpr Signature kNormCdf{"norm_cdf", kXParams};
constexpr Signature kNormPpf{"norm_ppf", kPParams};
constexpr Signature kTCdf{"t_cdf", kTParams};
constexpr Signature kGammaPpf{"gamma_ppf", kGammaParams};
constexpr Signature kExponPpf{"expon_ppf", kExponParams};
constexpr Signature kLognormPpf{"lognorm_ppf", kLognormParams};
constexpr Signature kUniformPpf{"uniform_ppf", kUniformParams};

// The two normal-distribution routines take no parameter beyond the array, so their lambdas
// capture nothing.
PyObject* norm_cdf_py(const Bound<kNormCdf>& a) {
  return elementwise(a.object<"x">(), [](auto in, auto out) { norm_cdf(in, out); });
}
PyObject* norm_ppf_py(const Bound<kNormPpf>& a) {
  return elementwise(a.object<"p">(), [](auto in, auto out) { norm_ppf(in, out); });
}
PyObject* t_cdf_py(const Bound<kTCdf>& a) {
  // Scalars are read before the computation and captured by reference. This is sound because
  // elementwise runs the lambda and returns before these locals go out of scope.
  const double df = a.real<"df">();
  return elementwise(a.object<"x">(), [&](auto in, auto out) { t_cdf(in, df, out); });
}
PyObject* gamma_ppf_py(const Bound<kGammaPpf>& a) {
  const double shape = a.real<"a">(), scale = a.real<"scale">();
  return elementwise(a.object<"u">(),
                     [&](auto in, auto out) { gamma_ppf(in, shape, scale, out); });
}
PyObject* expon_ppf_py(const Bound<kExponPpf>& a) {
  const double scale = a.real<"scale">();
  return elementwise(a.object<"u">(), [&](auto in, auto out) { expon_ppf(in, scale, out); });
}
PyObject* lognorm_ppf_py(const Bound<kLognormPpf>& a) {
  const double s = a.real<"s">(), scale = a.real<"scale">();
  return elementwise(a.object<"u">(),
                     [&](auto in, auto out) { lognorm_ppf(in, s, scale, out); });
}
PyObject* uniform_ppf_py(const Bound<kUniformPpf>& a) {
  const double loc = a.real<"loc">(), scale = a.real<"scale">();
  return elementwise(a.object<"u">(),
                     [&](auto in, auto out) { uniform_ppf(in, loc, scale, out); });
}

// The registration table for the distribution functions, which distributions_functions exposes.
constexpr FunctionEntry kFunctions[] = {
    function<kNormCdf, norm_cdf_py>(),       function<kNormPpf, norm_ppf_py>(),
    function<kTCdf, t_cdf_py>(),             function<kGammaPpf, gamma_ppf_py>(),
    function<kExponPpf, expon_ppf_py>(),     function<kLognormPpf, lognorm_ppf_py>(),
    function<kUniformPpf, uniform_ppf_py>(),
};

// Beside the distribution functions, and not in __all__: which C math
// library serves the core.
constexpr Signature kMathBackend{
    "math_backend", {},
    "The C math library that serves exp, log, pow, sin, cos, tan, atan and tanh\n"
    "in every computation of this module: \"llvm-libc <release>\" (the same bits on\n"
    "every machine), or \"system libm (<library>; <why>)\", whose results may differ\n"
    "between machines in the last bit."};

// Returns a new str built from the name the math layer reports, or nullptr if creating the string
// fails.
PyObject* math_backend_py(const Bound<kMathBackend>&) {
  return PyUnicode_FromString(math::backend_name());
}

// A separate table, so the caller registering the distribution functions can treat math_backend
// apart from them.
constexpr FunctionEntry kExtraFunctions[] = {function<kMathBackend, math_backend_py>()};

}  // namespace

// Both accessors return spans over static constexpr arrays, so the spans stay valid for the life
// of the program.
std::span<const FunctionEntry> distributions_functions() { return kFunctions; }
std::span<const FunctionEntry> distributions_extra_functions() { return kExtraFunctions; }

}  // namespace tidemark::py
