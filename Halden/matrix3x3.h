#pragma once
// Small 3x3 matrix functions shared by the elastic models, the bounding-volume
// trees and the rest-shape code. Matrices are nine doubles, row-major (entry
// (r, c) at 3r + c); the functions keep all work on the stack and are re-entrant.

/// F = U diag(sigma) V^T with U, V orthogonal (two-sided Jacobi SVD).
/// sigma comes in decreasing order of magnitude. With `signFix`, U and V are
/// made rotations (det +1) and the smallest singular value takes the sign of
/// det F instead, so an inverted F gives sigma[2] < 0.
void svd3x3(const double* F, double* U, double* sigma, double* V, bool signFix);

/// Eigenvalues of the symmetric A in decreasing order; when `eigenvectors` is
/// not null, the matching unit eigenvectors as three consecutive triples
/// (entries 0..2 belong to the largest eigenvalue). Only A's symmetry makes the
/// result meaningful. NaN entries give NaN eigenvalues.
void symmetricEigenDecomposition3x3(const double* A, double* eigenvalues, double* eigenvectors);

/// Q diag(exp(lambda)) Q^T for the symmetric A = Q diag(lambda) Q^T; returns result.
double* expSymmetric3x3(double* result, const double* A);

/// Q diag(ln max(lambda, 1e-12)) Q^T for the symmetric A; finite for finite A,
/// also when A is singular or indefinite. Returns result.
double* logSymmetric3x3(double* result, const double* A);

/// The inverse of a 3x3 matrix (any type with (r, c) access and division by a
/// scalar) as its adjugate over the determinant expanded along the first row;
/// no guard against a singular matrix.
template <class Matrix>
Matrix adjugateInverse3x3(const Matrix& m) {
  Matrix adjugate;
  adjugate(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  adjugate(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
  adjugate(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
  adjugate(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
  adjugate(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
  adjugate(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
  adjugate(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
  adjugate(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
  adjugate(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  const double determinant = m(0, 0) * adjugate(0, 0) + m(0, 1) * adjugate(1, 0) + m(0, 2) * adjugate(2, 0);
  return adjugate / determinant;
}
