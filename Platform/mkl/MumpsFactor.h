#pragma once
// Multifrontal LDL^T or LU factorization (sequential MUMPS) of a symmetric
// indefinite or an unsymmetric matrix, with threshold pivoting.

#include <memory>

#include "FactorOutcome.h"

namespace Orvane::mkl {

class MumpsFactor {
public:
  struct Options {
    bool symmetric = true;  // only the upper triangle is given
    bool matching = false;  // maximum weighted matching (and the scaling it brings)
    bool verbose = false;   // the library prints its own error lines
  };

  MumpsFactor();
  ~MumpsFactor();
  MumpsFactor(const MumpsFactor&) = delete;
  MumpsFactor& operator=(const MumpsFactor&) = delete;

  /// Analysis of the n x n pattern in 0-based compressed rows (the upper
  /// triangle when symmetric). inverse: the position of each row in the
  /// elimination order (n entries), or null for the library's minimum-degree
  /// ordering. values are read only when matching is asked for. Returns 0 or a
  /// solver error code.
  int analyse(const Options& options, int n, const int* rowOffsets, const int* columns,
              const double* values, const int* inverse);

  /// Numerical factorization with values in the pattern's order. Null pivots
  /// (rows that are numerically dependent) are set aside and counted as
  /// perturbed; the inertia counts only the other pivots.
  FactorOutcome factor(const double* values);

  /// Solves in place: x holds nrhs right-hand sides one after another.
  int solve(double* x, int nrhs);

  FactorStatistics statistics() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Orvane::mkl
