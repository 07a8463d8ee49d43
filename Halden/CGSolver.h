#pragma once
// Conjugate gradients for sparse symmetric positive definite systems A x = b:
// a solver preconditioned by the inverse diagonal or by any linear solver, the
// solver the engine uses (it owns a block-Jacobi preconditioner), and the
// block loop that keeps one recurrence per right-hand side column.
//
// Results are signed iteration counts: the iterations performed when the
// stopping test was met; negative when it was not: −(iterations performed),
// at least −1, when the loop reached its iteration limit, when the residual
// norm turned negative (the matrix or the preconditioner is not positive
// definite) or when it became NaN. Every solve starts from the x passed in.

#include <memory>
#include <vector>

#include "Halden/linearSolver.h"

namespace Orvane {
class ApproximateBlockJacobi;
}

/// Conjugate gradients over a matrix that must outlive the solver. Keeps three
/// work vectors of n doubles, so one solve runs at a time. Several right-hand
/// sides are not supported (the interface's default check failure).
class CGSolver : public LinearSolver {
public:
  /// output = A · input.
  using ProductFunction = void (*)(const void* data, const double* input, double* output);

  /// A square matrix; check failure otherwise.
  explicit CGSolver(const Halden::SparseMatrix* matrix);
  ~CGSolver() override;
  CGSolver(const CGSolver&) = delete;
  CGSolver& operator=(const CGSolver&) = delete;

  /// SolveJacobiPreconditioned with tolerance 1e-6, at most 1000 iterations,
  /// no log lines; a positive count on success.
  int SolveLinearSystem(double* x, const double* rhs) override;
  /// Does nothing: the solves read the matrix's values as they are.
  int FactorMatrix(const Halden::SparseMatrix* matrix) override;

  /// Preconditioned by the inverse of the diagonal, which the first call takes
  /// from the matrix and keeps. Stops when the M⁻¹-norm of the residual falls
  /// to tolerance times its initial value. verbose != 0 logs every iteration
  /// at verbosity 4.
  int SolveJacobiPreconditioned(double* x, const double* rhs, double tolerance, int maxIterations, int verbose);
  /// Preconditioned by the single-vector solve of `preconditioner` (which
  /// applies M⁻¹; its results are ignored).
  int SolvePreconditioned(LinearSolver& preconditioner, double* x, const double* rhs, double tolerance,
                          int maxIterations, int verbose);

  int GetNumRows() const { return n; }

private:
  int n;
  ProductFunction product;
  const void* productData;
  const Halden::SparseMatrix* matrix;
  std::vector<double> r, d, q;
  std::vector<double> inverseDiagonal;  ///< empty until the first Jacobi solve
};

namespace Orvane {

/// Conjugate gradients with an owned block-Jacobi preconditioner: tolerance
/// 1e-6, at most 10000 iterations, no log lines. Results: 0 on convergence,
/// else the negative count. The matrix must outlive the solver; a later change
/// of its values is used by later solves, while the preconditioner keeps the
/// blocks it built.
class PreconditionedCGSolver : public LinearSolver {
public:
  /// The preconditioner must be built over n = the matrix's rows.
  PreconditionedCGSolver(const Halden::SparseMatrix* matrix, std::unique_ptr<ApproximateBlockJacobi> preconditioner);
  ~PreconditionedCGSolver() override;
  PreconditionedCGSolver(const PreconditionedCGSolver&) = delete;
  PreconditionedCGSolver& operator=(const PreconditionedCGSolver&) = delete;

  /// The single loop of CGSolver::SolvePreconditioned.
  int SolveLinearSystem(double* x, const double* rhs) override;
  /// blockConjugateGradient over count columns (n x count, row by row).
  int SolveLinearSystemMultipleRHS(int count, double* x, const double* rhs) override;
  /// Does nothing.
  int FactorMatrix(const Halden::SparseMatrix* matrix) override;

  double GetTolerance() const { return tolerance; }
  int GetMaxIterations() const { return maxIterations; }

private:
  double tolerance = 1e-6;
  int maxIterations = 10000;
  int verbose = 0;
  const Halden::SparseMatrix* matrix;
  std::unique_ptr<ApproximateBlockJacobi> preconditioner;
};

/// Preconditioned conjugate gradients for k >= 1 right-hand sides at once (X
/// and B n x k, row by row): one recurrence per column sharing each matrix
/// product and each preconditioner application. Column j stops when its
/// M⁻¹-norm residual falls to tolerance times the larger of the M⁻¹-norms of
/// B_j and of the initial residual; the loop runs until no column is active.
/// verbose 1 logs iterations ever more sparsely, verbose > 1 every one.
int blockConjugateGradient(const Halden::SparseMatrix& A, LinearSolver& preconditioner, int k, double* X,
                           const double* B, double tolerance, int maxIterations, int verbose);

}  // namespace Orvane
