#include "math/math.hpp"

#include <cmath>
#include <string>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace tidemark::math {
namespace {

// tanh from expm1, the formula of fdlibm's tanh, with the sign of x:
//   |x| < 2^-28       x                    (tanh x = x (1 - x^2/3 + ...) rounds to x)
//   2^-28 <= |x| < 1  -t / (t + 2),     t = expm1(-2|x|)
//   1 <= |x| < 22     1 - 2 / (t + 2),  t = expm1(2|x|)
//   |x| >= 22         1                    (1 - tanh 22 < 2^-62)
// NaN gives NaN.  Each step is one IEEE operation (no contraction), so a
// correctly rounded expm1 makes the result the same everywhere.  With
// llvm-libc's expm1 it is within 2.3 units in the last place of tanh x
// (measured; glibc's tanh, the same formula on its own expm1, is as close).
template <class Expm1>
double tanh_formula(double x, Expm1 expm1_fn) {
  const double ax = std::fabs(x);
  if (ax < 0x1p-28) return x;  // ±0 and subnormals included
  double r;
  if (ax < 1.0) {
    const double t = expm1_fn(-2.0 * ax);
    r = -t / (t + 2.0);
  } else if (ax < 22.0) {
    const double t = expm1_fn(2.0 * ax);
    r = 1.0 - 2.0 / (t + 2.0);
  } else if (ax == ax) {
    r = 1.0;  // infinities included
  } else {
    return x + x;  // NaN
  }
  return std::copysign(r, x);
}

// "system libm (glibc 2.36; why)".
std::string system_libm(const char* why) {
#if defined(__GLIBC__)
  return std::string("system libm (glibc ") + gnu_get_libc_version() + "; " + why + ")";
#else
  return std::string("system libm (") + why + ")";
#endif
}

#if TIDEMARK_LLVM_LIBC

// The llvm-libc objects use AVX, FMA and BMI instructions (their build
// targeted x86-64-v3): serve them only on a CPU that has all of that level.
bool cpu_runs_llvm_libc() {
  __builtin_cpu_init();  // may run before libgcc's own initialiser
  return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2");
}

// Priority 101 runs before every default-priority initialiser of the module,
// some of which evaluate exp and log (the ziggurat tables).
[[gnu::constructor(101)]] void choose_backend() {
  detail::use_llvm_libc = cpu_runs_llvm_libc();
}

#endif

}  // namespace

#if TIDEMARK_LLVM_LIBC

namespace detail {
bool use_llvm_libc = false;
double tanh_from_expm1(double x) { return tanh_formula(x, tidemark_llvm_libc_expm1); }
}  // namespace detail

bool llvm_libc_serves() { return detail::use_llvm_libc; }

const char* backend_name() {
  static const std::string name =
      detail::use_llvm_libc
          ? std::string("llvm-libc " TIDEMARK_LLVM_LIBC_VERSION)
          : system_libm("this CPU lacks the AVX2, FMA or BMI2 that llvm-libc needs");
  return name.c_str();
}

#else

bool llvm_libc_serves() { return false; }

const char* backend_name() {
  static const std::string name = system_libm("built without llvm-libc");
  return name.c_str();
}

#endif

double tanh_by_formula(double x, double (*expm1_fn)(double)) {
  return tanh_formula(x, expm1_fn);
}

}  // namespace tidemark::math
