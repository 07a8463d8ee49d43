/*
 * Exercises several linked libraries with tiny inputs whose answers are known. Each result is kept
 * until one final condition, so the exit code is 0 only when every value tested there matches.
 */
#include <Core/Compression.h>
#include <Core/ExactPredicates.h>
#include <Core/LinearSolvers.h>
#include <Core/Logging.h>
#include <mkl.h>
#include <igl/cotmatrix.h>
#include <Halden/sparseMatrix.h>
#include <boost/serialization/vector.hpp>
#include <persistence/Blob.h>

int main() {
  Orvane::initializeCore();
  std::vector<char> packed, unpacked;
  Orvane::compressBytes("abc", 3, packed);
  Orvane::decompressBytes(packed.data(), packed.size(), unpacked);
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, -1};
  // [0 1; 1 0] x = (2, 3) through the sparse direct solver: x = (3, 2).
  void* pt[64] = {};
  int iparm[64] = {};
  // The matrix is given as its upper triangle by rows with 1-based indices; PARDISO needs the
  // diagonal entries of a symmetric matrix stored even when zero.
  const int one = 1, type = -2, n = 2, quiet = 0, ia[3] = {1, 3, 4}, ja[3] = {1, 2, 2};
  const double values[3] = {0, 1, 0};
  double rhs[2] = {2, 3}, x[2] = {0, 0};
  int failures = 0;
  // Analysis, factorization, solve and release share pt, which must be all zero before the first
  // phase.
  for (int phase : {11, 22, 33, -1}) {
    int error = 0;
    pardiso(pt, &one, &one, &type, &phase, &n, values, ia, ja, nullptr, &one, iparm, &quiet, rhs, x, &error);
    failures += error != 0;
  }
  const Halden::SparseMatrix identity(1.0, 3);
  const double v[3] = {1, 2, 3};
  double y[3] = {0, 0, 0};
  identity.MultiplyVector(v, y);
  std::vector<char> blob;
  std::vector<int> stored{5, -3}, loaded;
  Orvane::saveBlob(stored, blob);
  Orvane::loadBlob(blob, loaded);
  Eigen::MatrixXd V(3, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Eigen::MatrixXi F(1, 3);
  F << 0, 1, 2;
  Eigen::SparseMatrix<double> L;
  igl::cotmatrix(V, F, L);
  // The 10 blob bytes are 3 of header and 7 for {5, -3}. nonZeros counts stored entries, including
  // the zero weight opposite the right angle.
  const bool ok = L.nonZeros() == 9 && unpacked.size() == 3 && blob.size() == 10 && loaded == stored && orient3d(a, b, c, d) > 0 && failures == 0 && x[0] == 3 &&
                  x[1] == 2 && Orvane::pivotedQR(Eigen::MatrixXd::Identity(3, 2)).cols() == 2 &&
                  y[2] == 3.0;
  return ok ? 0 : 1;
}
