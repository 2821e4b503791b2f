/*
 * Computes an in-place iterative radix-2 discrete Fourier transform of a power-of-two length: a
 * bit-reversal reorder, then butterfly passes over blocks of doubling length, then a 1/n scaling
 * for the inverse. real_fft widens real input to complex and runs the forward transform on it.
 */
#include "fft/fft.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/internal_failure.hpp"
#include "math/math.hpp"
#include "core/interrupt.hpp"

namespace tidemark {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

void fft_in_place(std::span<std::complex<double>> a, bool inverse) {
  const std::size_t n = a.size();
  // Lengths 0, 1 or any non-power of two stop in internal_failure.
  if (n < 2 || !std::has_single_bit(n)) {
    internal_failure("fft: the length must be a power of two >= 2");
  }
  InterruptPacer pacer;
  // Bit-reversal permutation by a reversed counter.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    pacer.advance(4);
    std::size_t bit = n >> 1;
    // Adds one to j counted from the top bit: for n = 8, j = 6 (110) clears 4 and 2, then sets 1,
    // giving 1, the reversal of 4.
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Swapping only when i < j exchanges each pair once.
    if (i < j) std::swap(a[i], a[j]);
  }
  // Products are written out component-wise: std::complex's operator* may
  // take a different road for special values and must not set the bits.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double theta = (inverse ? kTwoPi : -kTwoPi) / static_cast<double>(len);
    const double sin_t = math::sin(theta);
    const double cos_t = math::cos(theta);
    const std::size_t half = len / 2;
    for (std::size_t k = 0; k < n; k += len) {
      pacer.advance(4 * half);
      double wr = 1.0, wi = 0.0;
      for (std::size_t j = 0; j < half; ++j) {
        const std::complex<double> u = a[k + j];
        const std::complex<double> x = a[k + j + half];
        const double tr = wr * x.real() - wi * x.imag();
        const double ti = wr * x.imag() + wi * x.real();
        a[k + j + half] = {u.real() - tr, u.imag() - ti};
        a[k + j] = {u.real() + tr, u.imag() + ti};
        // Rotates the twiddle by theta with a recurrence, so each pass needs one sin and one cos.
        const double next_r = wr * cos_t - wi * sin_t;
        wi = wr * sin_t + wi * cos_t;
        wr = next_r;
      }
    }
  }
  if (inverse) {
    // Scaling only the inverse makes forward then inverse return the input.
    const double scale = 1.0 / static_cast<double>(n);
    for (const auto [begin, end] : blocks(n)) {
      for (std::size_t i = begin; i < end; ++i) a[i] = {a[i].real() * scale, a[i].imag() * scale};
    }
  }
}

std::vector<std::complex<double>> real_fft(std::span<const double> c) {
  std::vector<std::complex<double>> a(c.size());
  for (const auto [begin, end] : blocks(c.size())) {
    for (std::size_t i = begin; i < end; ++i) a[i] = {c[i], 0.0};
  }
  fft_in_place(a, false);
  return a;
}

}  // namespace tidemark
