#include "linalg/matrix.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "core/internal_failure.hpp"
#include "core/interrupt.hpp"
#include "core/memory.hpp"

namespace tidemark {

namespace {

// Eigenvalues below this floor (negative ones included) are raised to it
// before the square root, so the repaired covariance stays positive definite.
constexpr double kEigenvalueFloor = 1e-10;

[[noreturn]] void fail(const std::string& message) { throw InternalFailure(message); }

std::string matrix_name(uint64_t rows, uint64_t cols) {
  return "a matrix of " + std::to_string(rows) + " x " + std::to_string(cols) + " entries";
}

}  // namespace

void size_mismatch() { fail("matrix product: operand sizes do not match"); }

uint64_t checked_product(uint64_t a, uint64_t b, const char* what) {
  uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) fail(std::string(what) + ": dimensions overflow");
  return r;
}

Matrix::Matrix(uint64_t rows, uint64_t cols) {
  const uint64_t n = checked_product(rows, cols, "matrix");
  // A matrix beyond the memory left would not fail cleanly under
  // overcommit (the process would be killed while touching its pages), so
  // it is refused up front; large storage comes zero-filled from the kernel.
  const double bytes = static_cast<double>(n) * sizeof(double);
  if (bytes >= static_cast<double>(kMemoryCheckThreshold)) {
    require_memory(bytes, matrix_name(rows, cols).c_str());
  }
  try {
    data_ = Buffer<double>(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    throw MemoryRefused(matrix_name(rows, cols) + " cannot be allocated");
  }
  rows_ = static_cast<std::size_t>(rows);
  cols_ = static_cast<std::size_t>(cols);
}

Matrix::Matrix(const Matrix& other) : Matrix(other.rows_, other.cols_) {
  lower_triangular_ = other.lower_triangular_;
  for (const auto [begin, end] : blocks(data_.size())) {
    std::memcpy(data_.data() + begin, other.data_.data() + begin, (end - begin) * sizeof(double));
  }
}

Matrix& Matrix::operator=(const Matrix& other) {
  if (this != &other) *this = Matrix(other);
  return *this;
}

Matrix matrix_from_flat(std::span<const double> flat, uint64_t rows, uint64_t cols,
                        const char* what) {
  const uint64_t n = checked_product(rows, cols, what);
  if (flat.size() != n) {
    fail(std::string(what) + ": expected " + std::to_string(rows) + " x " +
         std::to_string(cols) + " = " + std::to_string(n) + " entries, got " +
         std::to_string(flat.size()));
  }
  Matrix m(rows, cols);
  // An empty matrix may still claim 2^63 rows (0 columns): nothing to copy.
  if (n == 0) return m;
  InterruptPacer pacer;
  for (std::size_t i = 0; i < m.rows(); ++i) {
    pacer.advance(4 * m.cols());
    const double* row = flat.data() + i * m.cols();
    for (std::size_t j = 0; j < m.cols(); ++j) m(i, j) = row[j];
  }
  return m;
}

// Column by column, so each y_i still sees its terms in increasing column
// order while the inner loop runs over contiguous storage.
void multiply(const Matrix& a, std::span<const double> x, std::span<double> y) {
  if (x.size() != a.cols() || y.size() != a.rows()) size_mismatch();
  const std::size_t rows = a.rows();
  for (std::size_t i = 0; i < rows; ++i) y[i] = 0.0;
  const bool lower = a.lower_triangular();
  InterruptPacer pacer;
  for (std::size_t j = 0; j < a.cols(); ++j) {
    pacer.advance(rows);
    const double* col = a.column(j);
    const double xj = x[j];
    for (std::size_t i = lower ? j : 0; i < rows; ++i) y[i] += col[i] * xj;
  }
}

Matrix multiply(const Matrix& a, const Matrix& b) {
  if (a.cols() != b.rows()) size_mismatch();
  Matrix c(a.rows(), b.cols());
  InterruptPacer pacer;
  for (std::size_t j = 0; j < b.cols(); ++j) {
    double* out = c.column(j);
    for (std::size_t k = 0; k < a.cols(); ++k) {
      pacer.advance(a.rows());
      const double* col = a.column(k);
      const double bkj = b(k, j);
      for (std::size_t i = 0; i < a.rows(); ++i) out[i] += col[i] * bkj;
    }
  }
  return c;
}

namespace {

// Block sizes of the Cholesky attempt: a block of kPanel columns is updated
// by earlier columns kPanel at a time, kRows rows at a time, so the columns
// being read stay in cache.  Each entry still sees its updates in
// increasing column order, which is all that fixes its bits.
constexpr std::size_t kPanel = 32;
constexpr std::size_t kRows = 256;

// Column j (rows from `first`) minus L[j][k] times column k, k = k0 … k1 − 1.
void subtract_columns(Matrix& l, std::size_t j, std::size_t k0, std::size_t k1,
                      std::size_t first, std::size_t end) {
  double* cj = l.column(j);
  std::size_t k = k0;
  // Four columns per pass keep the running entry in a register; the
  // subtractions still happen in increasing k.
  for (; k + 4 <= k1; k += 4) {
    const double* c0 = l.column(k);
    const double* c1 = l.column(k + 1);
    const double* c2 = l.column(k + 2);
    const double* c3 = l.column(k + 3);
    const double l0 = c0[j], l1 = c1[j], l2 = c2[j], l3 = c3[j];
    for (std::size_t i = first; i < end; ++i) {
      double c = cj[i];
      c = c - l0 * c0[i];
      c = c - l1 * c1[i];
      c = c - l2 * c2[i];
      c = c - l3 * c3[i];
      cj[i] = c;
    }
  }
  for (; k < k1; ++k) {
    const double* ck = l.column(k);
    const double ljk = ck[j];
    for (std::size_t i = first; i < end; ++i) cj[i] = cj[i] - ljk * ck[i];
  }
}

}  // namespace

bool cholesky_lower(const Matrix& a, Matrix& l) {
  const std::size_t n = a.rows();
  if (a.cols() != n) fail("covariance factor: the matrix is not square");
  l = Matrix(n, n);
  InterruptPacer pacer;
  for (std::size_t j = 0; j < n; ++j) {
    pacer.advance(n - j);
    const double* src = a.column(j);
    double* dst = l.column(j);
    for (std::size_t i = j; i < n; ++i) dst[i] = src[i];
  }
  for (std::size_t j0 = 0; j0 < n; j0 += kPanel) {
    const std::size_t j1 = std::min(n, j0 + kPanel);
    // Every column before the panel, applied to the panel.
    for (std::size_t r0 = j0; r0 < n; r0 += kRows) {
      const std::size_t r1 = std::min(n, r0 + kRows);
      pacer.advance(2 * j0 * (r1 - r0));  // the block's updates: j0 columns, 32 wide
      for (std::size_t k0 = 0; k0 < j0; k0 += kPanel) {
        const std::size_t k1 = std::min(j0, k0 + kPanel);
        for (std::size_t j = j0; j < j1 && j < r1; ++j) {
          subtract_columns(l, j, k0, k1, std::max(j, r0), r1);
        }
      }
    }
    // Then the panel's own columns, one after another.
    for (std::size_t j = j0; j < j1; ++j) {
      pacer.advance(2 * (j - j0 + 1) * (n - j));
      subtract_columns(l, j, j0, j, j, n);
      double* cj = l.column(j);
      const double d = cj[j];
      if (!(d > 0.0)) return false;
      const double root = std::sqrt(d);
      cj[j] = root;
      for (std::size_t i = j + 1; i < n; ++i) cj[i] = cj[i] / root;
    }
  }
  l.set_lower_triangular(true);
  return true;
}

namespace {

bool lower_triangle_finite(const Matrix& a) {
  InterruptPacer pacer;
  for (std::size_t j = 0; j < a.cols(); ++j) {
    pacer.advance(a.rows());
    const double* col = a.column(j);
    for (std::size_t i = j; i < a.rows(); ++i) {
      if (!std::isfinite(col[i])) return false;
    }
  }
  return true;
}

// V · diag(√max(λ, floor)) from Eigen's symmetric solver (Householder
// tridiagonalisation, then implicit QR with Wilkinson shifts; its iteration
// count is bounded, and running out of it is reported, not looped on).
Matrix eigen_factor(const Matrix& a) {
  const std::size_t n = a.rows();
  Matrix b(n, n);
  if (!lower_triangle_finite(a)) {
    // No eigendecomposition of a non-finite matrix: the factor carries the
    // NaN on to the samples, as every other non-finite parameter does.
    for (const auto [begin, end] : blocks(n * n)) {
      std::fill(b.column(0) + begin, b.column(0) + end, std::numeric_limits<double>::quiet_NaN());
    }
    return b;
  }
  // The solver's own storage: the eigenvectors and a few vectors.
  const double nd = static_cast<double>(n);
  require_memory((nd * nd + 6.0 * nd) * sizeof(double),
                 ("the eigendecomposition of " + matrix_name(n, n)).c_str());
  const auto size = static_cast<Eigen::Index>(n);
  try {
    Eigen::Map<const Eigen::MatrixXd> view(a.column(0), size, size);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(view, Eigen::ComputeEigenvectors);
    if (solver.info() != Eigen::Success) {
      fail("covariance factor: the symmetric eigensolver did not converge");
    }
    const Eigen::VectorXd& lambda = solver.eigenvalues();
    const Eigen::MatrixXd& v = solver.eigenvectors();
    for (std::size_t j = 0; j < n; ++j) {
      const auto jj = static_cast<Eigen::Index>(j);
      const double d = std::sqrt(std::max(lambda(jj), kEigenvalueFloor));
      double* col = b.column(j);
      for (std::size_t i = 0; i < n; ++i) col[i] = v(static_cast<Eigen::Index>(i), jj) * d;
    }
  } catch (const std::bad_alloc&) {
    throw MemoryRefused("the eigendecomposition of " + matrix_name(n, n) +
                        " cannot be allocated");
  }
  return b;
}

// Below this size the solver takes a few milliseconds and runs in place.
constexpr std::size_t kBackgroundEigenSize = 200;

// A large eigendecomposition, owned by the thread that computes it: the
// caller may leave (interrupted) while the thread still works, and the last
// of the two to let go of the job frees its matrices.
struct EigenJob {
  explicit EigenJob(Matrix m) : input(std::move(m)) {}

  void run() noexcept {
    std::optional<Matrix> result;
    std::optional<std::string> failed;
    std::optional<std::string> refused;
    try {
      result.emplace(eigen_factor(input));
    } catch (const InternalFailure& e) {
      failed = e.what();
    } catch (const MemoryRefused& e) {
      refused = e.what();
    } catch (...) {
      refused = "the eigendecomposition cannot be allocated";
    }
    input = Matrix();
    std::lock_guard lock(mutex);
    if (result) factor = std::move(*result);
    failure = std::move(failed);
    refusal = std::move(refused);
    done = true;
    finished.notify_all();
  }

  Matrix input;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Matrix factor;
  std::optional<std::string> failure, refusal;
};

// Runs the solver on a thread of its own, waiting at interruption points
// (Eigen's loops have none of their own): an interrupted caller returns at
// once, while the thread finishes its O(n^3) work in the background.
Matrix eigen_factor_in_background(Matrix a) {
  auto job = std::make_shared<EigenJob>(std::move(a));
  try {
    std::thread([job] { job->run(); }).detach();
  } catch (const std::system_error&) {
    job->run();  // no thread to be had: in place, not interruptible
  }
  std::unique_lock lock(job->mutex);
  while (!job->done) {
    job->finished.wait_for(lock, std::chrono::milliseconds(5));
    if (job->done) break;
    lock.unlock();
    interruption_point();
    lock.lock();
  }
  if (job->failure) fail(*job->failure);
  if (job->refusal) throw MemoryRefused(*job->refusal);
  return std::move(job->factor);
}

Matrix eigen_repair(Matrix&& a) {
  if (a.rows() < kBackgroundEigenSize) return eigen_factor(a);
  return eigen_factor_in_background(std::move(a));
}

}  // namespace

Matrix covariance_factor(const Matrix& a) {
  Matrix l;
  if (cholesky_lower(a, l)) return l;
  l = Matrix();  // free the abandoned attempt before the solver's workspace
  if (a.rows() < kBackgroundEigenSize) return eigen_factor(a);
  return eigen_repair(Matrix(a));
}

Matrix covariance_factor(Matrix&& a) {
  Matrix l;
  if (cholesky_lower(a, l)) return l;
  l = Matrix();
  return eigen_repair(std::move(a));
}

}  // namespace tidemark
