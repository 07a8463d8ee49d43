#pragma once
// What a numerical factorization reports back, in the solver's own terms.

namespace Orvane::mkl {

struct FactorOutcome {
  int error = 0;            // 0, or the solver's negative error code
  int perturbedPivots = 0;  // pivots set aside or modified to finish the factorization
  int positivePivots = 0;   // inertia of a symmetric matrix
  int negativePivots = 0;
  int failedRow = -1;       // 0-based row of the pivot that stopped a Cholesky factorization
};

/// Size and cost of a factor: stored entries and floating-point operations.
struct FactorStatistics {
  double entries = 0;
  double flops = 0;
};

}  // namespace Orvane::mkl
