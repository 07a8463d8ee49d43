#pragma once
// How an iterative solve ended.

namespace igl {

enum SolverStatus {
  /// The stopping rule was met.
  SOLVER_STATUS_CONVERGED = 0,
  /// The iteration cap was reached first; the last iterate is returned.
  SOLVER_STATUS_MAX_ITER = 1,
  /// The input was refused or a solve failed; the output is untouched.
  SOLVER_STATUS_ERROR = 2,
};

}  // namespace igl
