/*
 * Solves symmetric positive definite sparse systems in one go, with or without prescribed
 * unknowns. The plain solve sets up a PardisoSolver, factors, solves and drops the factors again.
 * The constrained solve strips the prescribed rows and columns from a copy of the matrix, passes
 * the smaller system to the plain solve and merges both parts into x.
 */
#include "Halden/SparseSolverUtils.h"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "Core/ErrorHandling.h"
#include "Halden/PardisoSolver.h"
#include "Halden/sparseMatrix.h"

using Halden::SparseMatrix;

namespace {

void checkSquare(const SparseMatrix* A) {
  ORVANE_CHECK(A != nullptr, "No matrix to solve with");
  ORVANE_CHECK(A->GetNumRows() == A->GetNumColumns(), "Cannot solve with a {}x{} matrix: it must be square",
               A->GetNumRows(), A->GetNumColumns());
}

}  // namespace

void factorAndSolve(double* x, const SparseMatrix* A, const double* rhs) {
  checkSquare(A);
  if (A->GetNumRows() == 0) return;
  PardisoSolver::Options options;
  options.matrixType = 2;
  options.ordering = 3;
  // The variable-block format pays off only with enough threads.
  options.vbsrPercentage = std::thread::hardware_concurrency() > 4 ? 90 : 0;
  PardisoSolver solver(A, options);
  int errorCode = solver.FactorMatrix(A);
  ORVANE_CHECK(errorCode == 0, "Linear solver failed to factorize");
  errorCode = solver.SolveLinearSystem(x, rhs);
  ORVANE_CHECK(errorCode == 0, "Linear solver failed to solve");
}

void solveWithFixedDOFs(double* x, const SparseMatrix* A, const double* rhs, int numFixedDOFs,
                        const int* fixedDOFs, const double* fixedValues) {
  checkSquare(A);
  if (numFixedDOFs == 0) {
    factorAndSolve(x, A, rhs);
    return;
  }
  const int n = A->GetNumRows();
  ORVANE_CHECK(x != nullptr && rhs != nullptr, "No right-hand side or no room for the solution given");
  ORVANE_CHECK(numFixedDOFs > 0 && numFixedDOFs <= n, "Cannot fix {} DOFs of a {}x{} system", numFixedDOFs, n, n);
  ORVANE_CHECK(fixedDOFs != nullptr && fixedValues != nullptr, "No list of the {} fixed DOFs or their values",
               numFixedDOFs);
  ORVANE_CHECK(std::is_sorted(fixedDOFs, fixedDOFs + numFixedDOFs), "Fixed DOFs are not sorted");
  for (int j = 0; j < numFixedDOFs; ++j) {
    ORVANE_CHECK(fixedDOFs[j] >= 0 && fixedDOFs[j] < n, "Fixed DOF {} is outside the {}x{} system", fixedDOFs[j],
                 n, n);
    // Comparing with the predecessor finds every repeat because the list is sorted, and is_sorted
    // itself accepts equal neighbours.
    ORVANE_CHECK(j == 0 || fixedDOFs[j] != fixedDOFs[j - 1], "Fixed DOF {} is listed twice", fixedDOFs[j]);
  }

  const std::size_t size = static_cast<std::size_t>(n);
  // x holds only the prescribed values, so that r -= M x moves the known
  // columns to the right-hand side.
  std::vector<double> known(size, 0.0);
  for (int j = 0; j < numFixedDOFs; ++j) known[static_cast<std::size_t>(fixedDOFs[j])] = fixedValues[j];
  std::vector<double> r;
  r.reserve(size - static_cast<std::size_t>(numFixedDOFs));
  for (int i = 0, j = 0; i < n; ++i) {
    if (j < numFixedDOFs && fixedDOFs[j] == i) {
      ++j;
    } else {
      r.push_back(rhs[i]);
    }
  }
  SparseMatrix M(*A, SparseMatrix::CopyDataTag{});
  M.RemoveRows(numFixedDOFs, fixedDOFs);
  // Needs the rows gone, to match the length of r, and the columns still there, to match known.
  // For A = [[4,1],[1,3]], rhs = (1,8) and x[0] = 2, r goes from 8 to 6 and the reduced system 3y
  // = 6 gives x = (2,2).
  M.MultiplyVectorSubtract(known.data(), r.data());
  M.RemoveColumns(numFixedDOFs, fixedDOFs);
  std::vector<double> y(r.size());
  factorAndSolve(y.data(), &M, r.data());

  // x is written only after the solve has succeeded, so an error leaves it as it was.
  std::copy(known.begin(), known.end(), x);
  for (int i = 0, j = 0, free = 0; i < n; ++i) {
    if (j < numFixedDOFs && fixedDOFs[j] == i) {
      ++j;
    } else {
      x[i] = y[static_cast<std::size_t>(free++)];
    }
  }
}
