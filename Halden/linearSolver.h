#pragma once
// The interface of every sparse linear solver: bound to one matrix (or its
// pattern), refactored for new values of that pattern, solving for one or
// several right-hand sides.

namespace Halden {
class SparseMatrix;
}

class LinearSolver {
public:
  virtual ~LinearSolver();

  /// Solves for `count` right-hand sides at once. `rhs` and `x` are n rows of
  /// `count` values each (entry (i, j) at i * count + j). The default raises
  /// the check failure "solving multiple rhs not implemented".
  virtual int SolveLinearSystemMultipleRHS(int count, double* x, const double* rhs);
  /// Solves A x = rhs for one right-hand side of length n; the meaning of the
  /// result is the solver's own.
  virtual int SolveLinearSystem(double* x, const double* rhs) = 0;
  /// Takes new values of the matrix (same size and pattern as the one the
  /// solver was built for) and refactors.
  virtual int FactorMatrix(const Halden::SparseMatrix* matrix) = 0;

protected:
  LinearSolver() = default;
  LinearSolver(const LinearSolver&) = default;
  LinearSolver& operator=(const LinearSolver&) = default;
};
