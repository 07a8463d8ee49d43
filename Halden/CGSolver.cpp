#include "Halden/CGSolver.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/corelog.h"
#include "Halden/ApproximateBlockJacobi.h"
#include "Halden/sparseMatrix.h"

namespace {

/// Iterations between recomputations of the residual from scratch, which
/// stop the recursively updated residual from drifting away from b − A x.
constexpr int kResidualRefresh = 30;

double dot(const double* a, const double* b, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

/// body(begin, end) over [0, count) in chunks on TBB's threads. For the
/// element-wise vector updates: each entry is computed by the same operations
/// however the range is cut, so results do not depend on the thread count.
/// (Dot products stay serial, summed in index order.)
template <typename Body>
void inChunks(std::size_t count, const Body& body) {
  constexpr std::size_t grain = std::size_t{1} << 14;
  if (count <= grain) {
    body(std::size_t{0}, count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                    [&](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); });
}

/// r = b − r over count entries.
void subtractFrom(const double* b, double* r, std::size_t count) {
  inChunks(count, [=](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) r[i] = b[i] - r[i];
  });
}

void warnNegativeResidual(double rho) {
  corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__,
               "Warning: residualNorm2=%G is negative. Input matrix might not be SPD. Solution could be incorrect.",
               rho);
}

/// The result of a finished loop. A negative residual norm cannot be a small
/// one: the matrix or the preconditioner is not positive definite, so the
/// loop failed, whatever the stopping test says; NaN fails every test.
int signedCount(bool metTest, bool negative, int iterations) {
  if (metTest && !negative) return iterations;
  return -std::max(1, iterations);
}

/// The single-vector loop. precondition(r, z) writes z = M⁻¹ r and returns the
/// M⁻¹-norm r · M⁻¹ r.
template <typename Multiply, typename Precondition>
int conjugateGradient(int n, const Multiply& multiply, const Precondition& precondition, double* x, const double* b,
                      double* r, double* d, double* q, double tolerance, int maxIterations, int verbose,
                      bool newlineInProgress) {
  const std::size_t size = static_cast<std::size_t>(n);
  multiply(x, r);
  subtractFrom(b, r, size);
  double rho = precondition(r, d);
  const double rho0 = rho;
  const double threshold = tolerance * tolerance * rho0;
  int iteration = 1;
  while (rho > threshold && iteration <= maxIterations) {
    if (verbose != 0) {
      if (newlineInProgress) {
        corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__,
                     "CG iteration %d: current M^{-1}-L2 error vs initial error=%G\n", iteration, std::sqrt(rho / rho0));
      } else {
        corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__,
                     "CG iteration %d: current M^{-1}-L2 error vs initial error=%G", iteration, std::sqrt(rho / rho0));
      }
    }
    multiply(d, q);
    const double alpha = rho / dot(d, q, n);
    const bool refresh = iteration % kResidualRefresh == 0;
    inChunks(size, [=](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) x[i] += alpha * d[i];
      if (!refresh) {
        for (std::size_t i = begin; i < end; ++i) r[i] -= alpha * q[i];
      }
    });
    if (refresh) {
      multiply(x, r);
      subtractFrom(b, r, size);
    }
    const double rhoNew = precondition(r, q);  // q is free here: it takes z
    const double beta = rhoNew / rho;
    inChunks(size, [=](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) d[i] = q[i] + beta * d[i];
    });
    rho = rhoNew;
    ++iteration;
  }
  if (rho < 0) warnNegativeResidual(rho);
  return signedCount(rho <= threshold, rho < 0, iteration - 1);
}

}  // namespace

// ---- CGSolver ----

CGSolver::CGSolver(const Halden::SparseMatrix* matrix) : matrix(matrix) {
  ORVANE_CHECK(matrix != nullptr, "Conjugate gradients need a matrix");
  ORVANE_CHECK(matrix->GetNumRows() == matrix->GetNumColumns(), "Conjugate gradients need a square matrix, not {}x{}",
               matrix->GetNumRows(), matrix->GetNumColumns());
  n = matrix->GetNumRows();
  product = [](const void* data, const double* input, double* output) {
    static_cast<const Halden::SparseMatrix*>(data)->MultiplyVector(input, output);
  };
  productData = matrix;
  r.resize(static_cast<std::size_t>(n));
  d.resize(static_cast<std::size_t>(n));
  q.resize(static_cast<std::size_t>(n));
}

CGSolver::~CGSolver() = default;

int CGSolver::SolveLinearSystem(double* x, const double* rhs) {
  return SolveJacobiPreconditioned(x, rhs, 1e-6, 1000, 0);
}

int CGSolver::FactorMatrix(const Halden::SparseMatrix*) { return 0; }

int CGSolver::SolveJacobiPreconditioned(double* x, const double* rhs, double tolerance, int maxIterations,
                                        int verbose) {
  if (inverseDiagonal.empty() && n > 0) {
    // Taken once: a later change of the diagonal is not seen. A zero diagonal
    // entry gives an infinite weight.
    inverseDiagonal.resize(static_cast<std::size_t>(n));
    matrix->GetDiagonal(inverseDiagonal.data());
    for (double& w : inverseDiagonal) w = 1.0 / w;
  }
  const double* w = inverseDiagonal.data();
  const auto multiply = [this](const double* input, double* output) { product(productData, input, output); };
  const auto jacobi = [this, w](const double* residual, double* z) {
    double rho = 0.0;
    for (int i = 0; i < n; ++i) {
      z[i] = w[i] * residual[i];
      rho += residual[i] * residual[i] * w[i];
    }
    return rho;
  };
  return conjugateGradient(n, multiply, jacobi, x, rhs, r.data(), d.data(), q.data(), tolerance, maxIterations,
                           verbose, false);
}

int CGSolver::SolvePreconditioned(LinearSolver& preconditioner, double* x, const double* rhs, double tolerance,
                                  int maxIterations, int verbose) {
  const auto multiply = [this](const double* input, double* output) { product(productData, input, output); };
  const auto apply = [this, &preconditioner](const double* residual, double* z) {
    preconditioner.SolveLinearSystem(z, residual);
    return dot(z, residual, n);
  };
  return conjugateGradient(n, multiply, apply, x, rhs, r.data(), d.data(), q.data(), tolerance, maxIterations,
                           verbose, true);
}

namespace Orvane {

// ---- PreconditionedCGSolver ----

PreconditionedCGSolver::PreconditionedCGSolver(const Halden::SparseMatrix* matrix,
                                               std::unique_ptr<ApproximateBlockJacobi> preconditioner)
    : matrix(matrix), preconditioner(std::move(preconditioner)) {
  ORVANE_CHECK(matrix != nullptr, "Conjugate gradients need a matrix");
  ORVANE_CHECK(this->preconditioner != nullptr, "Conjugate gradients need a preconditioner");
  ORVANE_CHECK(matrix->GetNumRows() == matrix->GetNumColumns(), "Conjugate gradients need a square matrix, not {}x{}",
               matrix->GetNumRows(), matrix->GetNumColumns());
  ORVANE_CHECK(this->preconditioner->GetNumRows() == matrix->GetNumRows(),
               "The preconditioner has {} rows, the matrix {}", this->preconditioner->GetNumRows(),
               matrix->GetNumRows());
}

PreconditionedCGSolver::~PreconditionedCGSolver() = default;

int PreconditionedCGSolver::SolveLinearSystem(double* x, const double* rhs) {
  CGSolver solver(matrix);
  const int result = solver.SolvePreconditioned(*preconditioner, x, rhs, tolerance, maxIterations, verbose);
  return result >= 0 ? 0 : result;
}

int PreconditionedCGSolver::SolveLinearSystemMultipleRHS(int count, double* x, const double* rhs) {
  const int result = blockConjugateGradient(*matrix, *preconditioner, count, x, rhs, tolerance, maxIterations, verbose);
  return result >= 0 ? 0 : result;
}

int PreconditionedCGSolver::FactorMatrix(const Halden::SparseMatrix*) { return 0; }

// ---- Block loop ----

namespace {

/// out[j] = Σ_i a(i, j) · b(i, j) over n rows of k columns, in row order.
void columnDots(const double* a, const double* b, int n, int k, double* out) {
  std::fill(out, out + k, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* ra = a + static_cast<std::size_t>(i) * k;
    const double* rb = b + static_cast<std::size_t>(i) * k;
    for (int j = 0; j < k; ++j) out[j] += ra[j] * rb[j];
  }
}

/// a(i, j) += b(i, j) · s[j] over n rows of k columns.
void addScaledColumns(double* a, const double* b, const double* s, int n, int k) {
  inChunks(static_cast<std::size_t>(n), [=](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (int j = 0; j < k; ++j) a[i * k + j] += b[i * k + j] * s[j];
    }
  });
}

/// a(i, j) = a(i, j) · s[j] + b(i, j) over n rows of k columns.
void scaleColumnsAdd(double* a, const double* s, const double* b, int n, int k) {
  inChunks(static_cast<std::size_t>(n), [=](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      for (int j = 0; j < k; ++j) a[i * k + j] = a[i * k + j] * s[j] + b[i * k + j];
    }
  });
}

/// The largest ρ_j / ρ0_j, over the columns whose initial norm is not zero.
double worstRatio(const std::vector<double>& rho, const std::vector<double>& rho0) {
  double worst = 0.0;
  for (std::size_t j = 0; j < rho.size(); ++j) {
    if (rho0[j] != 0.0) worst = std::max(worst, rho[j] / rho0[j]);
  }
  return worst;
}

}  // namespace

int blockConjugateGradient(const Halden::SparseMatrix& A, LinearSolver& preconditioner, int k, double* X,
                           const double* B, double tolerance, int maxIterations, int verbose) {
  ORVANE_CHECK(k >= 1, "Number of right-hand sides {} must be positive", k);
  ORVANE_CHECK(A.GetNumRows() == A.GetNumColumns(), "Conjugate gradients need a square matrix, not {}x{}",
               A.GetNumRows(), A.GetNumColumns());
  const int n = A.GetNumRows();
  const std::size_t size = static_cast<std::size_t>(n) * static_cast<std::size_t>(k);
  const std::size_t columns = static_cast<std::size_t>(k);
  std::vector<double> R(size), D(size), Q(size);
  std::vector<double> beta(columns), rho(columns), rho0(columns), rhoOld(columns), threshold(columns);
  std::vector<double> alpha(columns), gamma(columns), delta(columns);
  std::vector<char> active(columns);

  // The M⁻¹-norm of each right-hand side (Z in D's storage).
  preconditioner.SolveLinearSystemMultipleRHS(k, D.data(), B);
  columnDots(B, D.data(), n, k, beta.data());
  A.MultiplyVectors(k, X, R.data());
  subtractFrom(B, R.data(), size);
  preconditioner.SolveLinearSystemMultipleRHS(k, D.data(), R.data());
  columnDots(R.data(), D.data(), n, k, rho.data());
  rho0 = rho;
  const double epsilon2 = tolerance * tolerance;
  bool anyActive = false;
  for (std::size_t j = 0; j < columns; ++j) {
    threshold[j] = epsilon2 * std::max(beta[j], rho0[j]);
    active[j] = rho[j] > threshold[j];
    anyActive = anyActive || active[j];
  }

  int iteration = 1;
  int countdown = 1;
  while (anyActive && iteration <= maxIterations) {
    bool logLine = verbose > 1;
    if (verbose == 1) logLine = --countdown <= 0;
    if (logLine) {
      corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__,
                   "CG iteration %d: current M^{-1}-L2 error vs initial error=%G", iteration,
                   std::sqrt(worstRatio(rho, rho0)));
      countdown = iteration / 3;
    }
    A.MultiplyVectors(k, D.data(), Q.data());
    columnDots(D.data(), Q.data(), n, k, delta.data());
    for (std::size_t j = 0; j < columns; ++j) alpha[j] = active[j] ? rho[j] / delta[j] : 0.0;
    addScaledColumns(X, D.data(), alpha.data(), n, k);
    if (iteration % kResidualRefresh == 0) {
      A.MultiplyVectors(k, X, R.data());
      subtractFrom(B, R.data(), size);
    } else {
      // R − Q α as R + Q (−α): the same values, the negation being exact.
      for (std::size_t j = 0; j < columns; ++j) alpha[j] = -alpha[j];
      addScaledColumns(R.data(), Q.data(), alpha.data(), n, k);
    }
    rhoOld = rho;
    preconditioner.SolveLinearSystemMultipleRHS(k, Q.data(), R.data());  // Z in Q's storage
    columnDots(Q.data(), R.data(), n, k, rho.data());
    for (std::size_t j = 0; j < columns; ++j) gamma[j] = active[j] ? rho[j] / rhoOld[j] : 0.0;
    scaleColumnsAdd(D.data(), gamma.data(), Q.data(), n, k);
    // A column that met its test can become active again when a recomputed
    // residual exceeds its threshold.
    anyActive = false;
    for (std::size_t j = 0; j < columns; ++j) {
      active[j] = rho[j] > threshold[j];
      anyActive = anyActive || active[j];
    }
    ++iteration;
  }

  const double smallest = *std::min_element(rho.begin(), rho.end());
  const bool negative = smallest < 0;
  if (negative) warnNegativeResidual(smallest);
  const bool anyNaN = std::any_of(rho.begin(), rho.end(), [](double v) { return std::isnan(v); });
  const int result = signedCount(!anyActive && !anyNaN, negative, iteration - 1);
  if (result >= 0 && verbose > 0) {
    corelog::log(corelog::Verbosity_DETAIL, __FILE__, __LINE__,
                 "CG converged at iteration %d with relative M^{-1}-L2 error=%G", iteration - 1,
                 std::sqrt(worstRatio(rho, rho0)));
  }
  return result;
}

}  // namespace Orvane
