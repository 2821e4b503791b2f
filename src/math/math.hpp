// The C math library of the core: every exp, expm1, log, pow, sin, cos, tan,
// atan and tanh the core evaluates goes through these functions, so that one
// backend serves the whole process and the same arguments give the same bits
// on every machine that runs it.
//
// Backends:
// - LLVM's C library (llvm-libc), linked into the module privately when it
//   was installed at build time: correctly rounded exp, expm1, log, sin, cos
//   and tan; pow (within 0.52 units in the last place) and atan (within 0.96)
//   without any run-time choice of code path.  Its
//   objects use AVX, FMA and BMI instructions, so it serves only where the
//   CPU has them (checked once while the module loads).  tanh is computed
//   from its expm1 by the fixed formula in math.cpp.
// - Otherwise the system's libm (glibc picks its code paths by CPU features,
//   so its results may differ between machines in the last bit).
//
// sqrt, fabs, floor, fmax, nextafter and the like are exact everywhere and
// are called directly.
#pragma once

#include <cmath>

#if TIDEMARK_LLVM_LIBC
// The archive members, renamed while configuring the build and not exported
// from the module.
extern "C" {
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_exp(double);
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_expm1(double);
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_log(double);
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_pow(double, double);
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_sin(double);
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_cos(double);
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_tan(double);
[[gnu::visibility("hidden")]] double tidemark_llvm_libc_atan(double);
}
#endif

namespace tidemark::math {

#if TIDEMARK_LLVM_LIBC

namespace detail {
// Set once while the module loads, before any other static initialiser of
// the module runs; read-only afterwards.
[[gnu::visibility("hidden")]] extern bool use_llvm_libc;
[[gnu::visibility("hidden")]] double tanh_from_expm1(double x);
}  // namespace detail

inline double exp(double x) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_exp(x) : std::exp(x);
}
inline double expm1(double x) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_expm1(x) : std::expm1(x);
}
inline double log(double x) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_log(x) : std::log(x);
}
inline double pow(double x, double y) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_pow(x, y) : std::pow(x, y);
}
inline double sin(double x) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_sin(x) : std::sin(x);
}
inline double cos(double x) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_cos(x) : std::cos(x);
}
inline double tan(double x) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_tan(x) : std::tan(x);
}
inline double atan(double x) {
  return detail::use_llvm_libc ? tidemark_llvm_libc_atan(x) : std::atan(x);
}
inline double tanh(double x) {
  return detail::use_llvm_libc ? detail::tanh_from_expm1(x) : std::tanh(x);
}

#else

inline double exp(double x) { return std::exp(x); }
inline double expm1(double x) { return std::expm1(x); }
inline double log(double x) { return std::log(x); }
inline double pow(double x, double y) { return std::pow(x, y); }
inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline double tan(double x) { return std::tan(x); }
inline double atan(double x) { return std::atan(x); }
inline double tanh(double x) { return std::tanh(x); }

#endif

// tanh(x) by the formula this layer uses with llvm-libc, for any expm1:
// exposed so that tests can check it with another expm1.
double tanh_by_formula(double x, double (*expm1_fn)(double));

// The backend in use: "llvm-libc 22.1.8", or "system libm (glibc 2.36; built
// without llvm-libc)" and the like.
const char* backend_name();

// True when llvm-libc serves (built with it, and this CPU runs it).
bool llvm_libc_serves();

}  // namespace tidemark::math
