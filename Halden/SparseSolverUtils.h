#pragma once
// One-shot direct solves of symmetric positive definite sparse systems.

namespace Halden {
class SparseMatrix;
}

/// Solves A x = rhs once (A n x n symmetric positive definite, x and rhs n
/// values). Does nothing for an empty A. Raises "Linear solver failed to
/// factorize" or "Linear solver failed to solve"; a failed analysis throws the
/// solver's error code as an int.
void factorAndSolve(double* x, const Halden::SparseMatrix* A, const double* rhs);

/// Solves A x = rhs with x prescribed at the fixed DOFs: x[fixedDOFs[j]] =
/// fixedValues[j], and the other rows of A x = rhs hold. fixedDOFs must be
/// strictly ascending within 0..n-1 ("Fixed DOFs are not sorted" for a list
/// that descends). Nothing is written to x when the input is refused.
void solveWithFixedDOFs(double* x, const Halden::SparseMatrix* A, const double* rhs, int numFixedDOFs,
                        const int* fixedDOFs, const double* fixedValues);
