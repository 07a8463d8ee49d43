#include "Tavrin/InertialDamping.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Core/ErrorHandling.h"
#include "Core/LinearSolvers.h"
#include "Core/PrimitiveArray.h"
#include "Halden/sparseMatrixMapBuilder.h"

namespace Orvane {

namespace {

// The transpose of a dense rows x n matrix as a sparse n x rows matrix,
// keeping only the entries whose magnitude is above the threshold.
Halden::SparseMatrix prunedTranspose(const Eigen::MatrixXd& A, double threshold) {
  const int rows = narrow<int>(A.cols()), columns = narrow<int>(A.rows());
  PrimitiveArray<int> offsets(static_cast<std::size_t>(rows) + 1);
  offsets[0] = 0;
  std::size_t count = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) count += std::fabs(A(c, r)) > threshold;
    offsets[static_cast<std::size_t>(r) + 1] = narrow<int>(count);
  }
  PrimitiveArray<int> indices(count);
  PrimitiveArray<double> values(count);
  std::size_t k = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const double v = A(c, r);
      if (!(std::fabs(v) > threshold)) continue;
      indices[k] = c;
      values[k] = v;
      ++k;
    }
  }
  return Halden::SparseMatrix(rows, columns, std::move(offsets), std::move(indices), std::move(values));
}

}  // namespace

InertialDamping::InertialDamping(Eigen::MatrixXd P, const Halden::SparseMatrix& MHalden) {
  if (!(P.rows() == MHalden.GetNumRows())) {
    abortCheckFailure("P.rows() == MHalden.GetNumRows()",
                      formatCheckMessage("Inertia modes must have same number or rows ({}) as mass matrix ({})",
                                         P.rows(), MHalden.GetNumRows()));
  }
  if (!(MHalden.GetNumRows() == MHalden.GetNumColumns())) {
    abortCheckFailure("MHalden.GetNumRows() == MHalden.GetNumColumns()",
                      formatCheckMessage("Mass matrix must be square, but it is {} x {}", MHalden.GetNumRows(),
                                         MHalden.GetNumColumns()));
  }
  const int k = narrow<int>(P.cols());
  const int dofs = MHalden.GetNumRows();

  Eigen::MatrixXd MP(dofs, k);
  MHalden.MultiplyDenseRows(dofs, k, P.data(), MP.data());
  const ThinSVD svd = computeThinSVD(MP);
  if (!(svd.s.size() < 2 || svd.s[0] >= svd.s[1])) {
    throwCheckFailure("svd.s.size() < 2 || svd.s[0] >= svd.s[1]", "Singular values not in decreasing sorted order");
  }
  int rank = 0;
  if (svd.s.size() > 0) {
    const double floor = std::max(1e-12, 1e-6 * svd.s[0]);
    rank = static_cast<int>((svd.s.array() >= floor).count());
  }
  if (rank != k) P = P * svd.V.leftCols(rank);
  P = pivotedQR(std::move(P));
  const int n = narrow<int>(P.cols());

  // G = -(M P); R = Pᵀ M P = -(Pᵀ G).
  Eigen::MatrixXd G(dofs, n);
  MHalden.MultiplyDenseRows(dofs, n, P.data(), G.data());
  G = -G;
  const Eigen::MatrixXd R = -(P.transpose() * G);

  const double entries = static_cast<double>(dofs) * static_cast<double>(n);
  basisTranspose_ = std::make_unique<Halden::SparseMatrix>(prunedTranspose(P, P.norm() * 1e-15 / entries));
  constraintBlock_ = std::make_unique<Halden::SparseMatrix>(prunedTranspose(G, G.norm() * 1e-15 / entries));
  constraintBlock_->AppendRows(*basisTranspose_);

  SparseMatrixMapBuilder builder(2 * n, 2 * n);
  const double threshold = R.norm() * 1e-15 / (static_cast<double>(n) * static_cast<double>(n));
  for (int i = 0; i < n; ++i) {
    builder.AddEntry(i, i, R(i, i));
    for (int j = i + 1; j < n; ++j) {
      if (std::fabs(R(i, j)) > threshold) {
        builder.AddEntry(i, j, R(i, j));
        builder.AddEntry(j, i, R(i, j));
      }
    }
    builder.AddEntry(i, n + i, -1.0);
    builder.AddEntry(n + i, i, -1.0);
    builder.AddEntry(n + i, n + i, 0.0);
  }
  systemBlock_ = std::make_unique<Halden::SparseMatrix>(builder);
  coefficient_ = 1.0;
}

InertialDamping::~InertialDamping() = default;

bool InertialDamping::isActive() const { return !(coefficient_ == 0.0) && constraintBlock_->GetNumRows() / 2 != 0; }

void InertialDamping::setCoefficient(double x) {
  if (x == coefficient_) return;
  coefficient_ = x;
  constraintBlock_->AssignScaledValuesFromRow(*basisTranspose_, basisTranspose_->GetNumRows(), x);
}

}  // namespace Orvane
