/*
 * Default for solvers without their own multiple right-hand-side solve: calling it fails a check.
 */
#include "Halden/linearSolver.h"

#include "Core/ErrorHandling.h"

LinearSolver::~LinearSolver() = default;

int LinearSolver::SolveLinearSystemMultipleRHS(int /*count*/, double* /*x*/, const double* /*rhs*/) {
  ORVANE_CHECK(false, "solving multiple rhs not implemented");
  return 0;
}
