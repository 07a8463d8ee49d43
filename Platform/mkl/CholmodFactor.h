#pragma once
// Supernodal Cholesky factorization (CHOLMOD) of a symmetric positive definite
// matrix given by its upper triangle.

#include <memory>

#include "FactorOutcome.h"

namespace Orvane::mkl {

class CholmodFactor {
public:
  CholmodFactor();
  ~CholmodFactor();
  CholmodFactor(const CholmodFactor&) = delete;
  CholmodFactor& operator=(const CholmodFactor&) = delete;

  /// Symbolic analysis of the n x n pattern: upper triangle in 0-based
  /// compressed rows (n + 1 offsets, columns ascending). The arrays are kept
  /// by pointer and must outlive this object. perm (n entries, perm[k] = row
  /// eliminated k-th) or null for the library's minimum-degree ordering.
  /// Returns 0 or a solver error code.
  int analyse(int n, const int* rowOffsets, const int* columns, const int* perm);

  /// Numerical factorization with values in the pattern's order. A matrix that
  /// is not positive definite gives error -4 and the failed row.
  FactorOutcome factor(const double* values);

  /// x = A^-1 b for nrhs right-hand sides stored one after another. One
  /// right-hand side is solved in parallel, with a result that does not
  /// depend on the thread count.
  int solve(const double* b, double* x, int nrhs);

  /// x ≈ A^-1 b for one right-hand side with a single-precision copy of the
  /// factor (made at the first such solve after each factorization; sums in
  /// double precision), for preconditioning. False, with nothing written,
  /// where no such copy can serve: the solve then has to be solve().
  bool solveSingle(const double* b, double* x, int& error);

  FactorStatistics statistics() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Orvane::mkl
