/*
 * Checks that a solver which overrides just the single solve and the factorisation refuses several
 * right-hand sides with a clear message, and that its single solve still works after that refusal.
 */
#include "Halden/linearSolver.h"

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"

namespace {

class SingleOnly : public LinearSolver {
public:
  int SolveLinearSystem(double* x, const double* rhs) override {
    x[0] = rhs[0];
    return 0;
  }
  int FactorMatrix(const Halden::SparseMatrix*) override { return 0; }
};

TEST(LinearSolver, MultipleRightHandSidesAreRefusedByDefault) {
  SingleOnly solver;
  double x[2] = {0, 0};
  const double rhs[2] = {1, 2};
  Orvane::test::expectCheckFailure([&] { solver.SolveLinearSystemMultipleRHS(2, x, rhs); },
                                   "solving multiple rhs not implemented");
  EXPECT_EQ(solver.SolveLinearSystem(x, rhs), 0);
  EXPECT_EQ(x[0], 1.0);
}

}  // namespace
