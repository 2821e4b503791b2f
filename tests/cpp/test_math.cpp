// The math layer: with llvm-libc the results are the correctly rounded
// values (computed with mpmath at 200 bits) where glibc 2.36's are not, pow
// and atan give llvm-libc's own pinned bits, and tanh follows its formula.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "math/math.hpp"
#include "rng/random_stream.hpp"
#include "testing.hpp"

using namespace tidemark;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Unary {
  const char* name;
  double x, expected;
};

double call(const char* name, double x) {
  const std::string f = name;
  if (f == "exp") return math::exp(x);
  if (f == "expm1") return math::expm1(x);
  if (f == "log") return math::log(x);
  if (f == "sin") return math::sin(x);
  if (f == "cos") return math::cos(x);
  if (f == "tan") return math::tan(x);
  if (f == "atan") return math::atan(x);
  return math::tanh(x);
}

void check_all(const Unary* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double got = call(cases[i].name, cases[i].x);
    if (!same_bits(got, cases[i].expected)) {
      char text[160];
      std::snprintf(text, sizeof text, "%s(%a) = %a, expected %a", cases[i].name, cases[i].x,
                    got, cases[i].expected);
      testing::report(__FILE__, __LINE__, text);
    }
  }
}

}  // namespace

TEST_CASE("math: llvm-libc's functions are correctly rounded where glibc's are not") {
  if (!math::llvm_libc_serves()) return;  // the system libm gives what it gives
  // Inputs where glibc 2.36 (FMA code paths) is off by one unit in the last place.
  static const Unary cases[] = {
      {"exp", -0x1.f2411d82e8b38p+2, 0x1.b40899978bbb7p-12},
      {"exp", 0x1.123ecab3b3988p+3, 0x1.497ffeaee3f34p+12},
      {"expm1", 0x1.362dbca1b69a4p+1, 0x1.490be5916cfcdp+3},
      {"expm1", -0x1.07dea5c9e6812p+0, -0x1.49590c7c1ec4bp-1},
      {"log", 0x1.2193f002784ffp+5, 0x1.cb63c94f2f75bp+1},
      {"log", 0x1.445114426cca8p+0, 0x1.e470b6dcac079p-3},
      {"sin", -0x1.44f18f0b9fc73p+5, -0x1.c470c8f2edfa1p-3},
      {"sin", 0x1.e14f5e78a8d78p+3, 0x1.3cbfd69db8a3bp-1},
      {"cos", 0x1.0ceae9b52c24cp+4, -0x1.d10a561cf2e99p-2},
      {"cos", -0x1.4cf0abf40597ap+4, -0x1.83cd6199a34edp-2},
      {"tan", -0x1.c6d305b2d5994p+3, 0x1.a3ba6b6e5221fp+3},
      {"tan", 0x1.d2bdea76d8ca0p+1, 0x1.1aecd63adaf9bp-1},
      {"atan", 0x1.d63442101b9b0p-3, 0x1.ce31b1a1ad15cp-3},
  };
  check_all(cases, std::size(cases));
}

TEST_CASE("math: llvm-libc's pow and atan are pinned where they are not correctly rounded") {
  if (!math::llvm_libc_serves()) return;
  // Correctly rounded: atan 0x1.c3f608c4d7033p-1, 0x1.eb34cebfb2896p-1; pow as commented.
  static const Unary atans[] = {
      {"atan", -0x1.3767c665ac42cp+0, -0x1.c3f608c4d7034p-1},
      {"atan", 0x1.6d2edc35f5160p+0, 0x1.eb34cebfb2895p-1},
  };
  check_all(atans, std::size(atans));
  CHECK(same_bits(math::pow(0x1.76eef85efeb75p+5, -0x1.0fcb832a223e0p+0),
                  0x1.13b7c50676347p-6));  // correctly rounded ...348p-6
  CHECK(same_bits(math::pow(0x1.55f08ddc8b357p+3, 0x1.806f9ff7152a0p+0),
                  0x1.1891f92f9cd9ap+5));  // correctly rounded ...d99p+5
  CHECK(same_bits(math::pow(0x1.51df414341509p+2, 0x1.dfd11c95bd5e4p+2),
                  0x1.fe73a8a1b540ep+17));  // correctly rounded; glibc's is not
}

TEST_CASE("math: tanh follows its formula on a correctly rounded expm1") {
  if (!math::llvm_libc_serves()) return;
  // Expected: the formula evaluated with mpmath's expm1 rounded to double.
  static const Unary cases[] = {
      {"tanh", 0x1.fffffffffffffp-29, 0x1.fffffffffffffp-29},  // below 2^-28: x itself
      {"tanh", 0x1.0000000000000p-28, 0x1.0000000000000p-28},
      {"tanh", 0x1.4f8b588e368f1p-17, 0x1.4f8b588e06854p-17},
      {"tanh", -0x1.999999999999ap-4, -0x1.983d7795f413ap-4},
      {"tanh", 0x1.7b229b79afaa0p-1, 0x1.4246c57d9061ep-1},    // correctly rounded: ...61fp-1
      {"tanh", -0x1.b4992dd84fc80p-2, -0x1.9bef289266224p-2},  // ... -0x1.9bef289266225p-2
      {"tanh", 0x1.ac467c2ae2518p-1, 0x1.5e2d120a857d3p-1},    // ... 0x1.5e2d120a857d4p-1
      {"tanh", 0x1.ffffde7210be9p-1, 0x1.85ef9d39c12d2p-1},
      {"tanh", 0x1.0000000000000p+0, 0x1.85efab514f394p-1},
      {"tanh", -0x1.8000000000000p+0, -0x1.cf6f9786df577p-1},
      {"tanh", 0x1.4000000000000p+3, 0x1.ffffffdc96f35p-1},
      {"tanh", 0x1.3000000000000p+4, 0x1.fffffffffffffp-1},
      {"tanh", 0x1.5fd70a3d70a3dp+4, 1.0},  // saturated below 22 already
      {"tanh", 22.0, 1.0},
      {"tanh", -700.0, -1.0},
  };
  check_all(cases, std::size(cases));
}

TEST_CASE("math: special values keep their meaning with either backend") {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CHECK(same_bits(math::tanh(-0.0), -0.0));
  CHECK(same_bits(math::tanh(0x1p-1074), 0x1p-1074));
  CHECK_EQ(math::tanh(inf), 1.0);
  CHECK_EQ(math::tanh(-inf), -1.0);
  CHECK(std::isnan(math::tanh(nan)));
  CHECK_EQ(math::exp(-inf), 0.0);
  CHECK_EQ(math::exp(1000.0), inf);
  CHECK_EQ(math::exp(0.0), 1.0);
  CHECK_EQ(math::expm1(-inf), -1.0);
  CHECK_EQ(math::log(0.0), -inf);
  CHECK(std::isnan(math::log(-1.0)));
  CHECK_EQ(math::log(1.0), 0.0);
  CHECK_EQ(math::pow(0.0, -1.0), inf);
  CHECK_EQ(math::pow(-2.0, 3.0), -8.0);
  CHECK_EQ(math::pow(nan, 0.0), 1.0);
  CHECK(std::isnan(math::pow(-2.0, 0.5)));
  CHECK(std::isnan(math::sin(inf)));
  CHECK(same_bits(math::sin(-0.0), -0.0));
  CHECK_EQ(math::cos(0.0), 1.0);
  CHECK(same_bits(math::atan(inf), 0x1.921fb54442d18p+0));
}

TEST_CASE("math: the tanh formula on the system's expm1 is within 4 units of its tanh") {
  for (double x = -3.0; x <= 3.0; x += 0.0625) {
    const double got = math::tanh_by_formula(x, [](double v) { return std::expm1(v); });
    CHECK_NEAR(got, std::tanh(x), 4.0 * std::fabs(std::tanh(x)) * 0x1p-52);
  }
}

TEST_CASE("math: the ziggurat tables were built by the backend in use") {
  // The backend is chosen before the module's other static initialisers
  // run; a table built earlier with the other backend would differ here.
  for (std::size_t i = 1; i < 256; ++i) {
    const double x = kNormalZiggurat.x[i];
    CHECK(same_bits(kNormalZiggurat.f[i], math::exp(-x * x / 2.0)));
    CHECK(same_bits(kExponentialZiggurat.f[i], math::exp(-kExponentialZiggurat.x[i])));
  }
}

TEST_CASE("math: the backend names itself") {
  const std::string name = math::backend_name();
  if (math::llvm_libc_serves()) {
    CHECK(name.rfind("llvm-libc ", 0) == 0);
  } else {
    CHECK(name.rfind("system libm (", 0) == 0 && name.back() == ')');
  }
}
