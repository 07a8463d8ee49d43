#include "Tavrin/InertialDamping.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "Core/ErrorHandling.h"
#include "Core/LinearSolvers.h"
#include "Halden/sparseMatrixMapBuilder.h"

namespace Orvane {

namespace {

// Column i of A as row i of a sparse matrix, keeping only the entries whose
// magnitude is above the threshold; one row per task.
struct PrunedRows {
  std::vector<std::vector<int>> columns;
  std::vector<std::vector<double>> values;
};

PrunedRows pruneColumns(const Eigen::MatrixXd& A, double threshold) {
  const int rows = narrow<int>(A.cols()), length = narrow<int>(A.rows());
  PrunedRows pruned{std::vector<std::vector<int>>(static_cast<std::size_t>(rows)),
                    std::vector<std::vector<double>>(static_cast<std::size_t>(rows))};
  tbb::parallel_for(0, rows, [&](int r) {
    const double* column = A.data() + static_cast<std::ptrdiff_t>(r) * length;
    std::vector<int>& indices = pruned.columns[static_cast<std::size_t>(r)];
    std::vector<double>& values = pruned.values[static_cast<std::size_t>(r)];
    for (int c = 0; c < length; ++c) {
      if (std::fabs(column[c]) > threshold) {
        indices.push_back(c);
        values.push_back(column[c]);
      }
    }
  });
  return pruned;
}

// The rows of the given pruned sets one below the other, `columns` wide.
Halden::SparseMatrix stackRows(std::initializer_list<const PrunedRows*> parts, int columns) {
  std::vector<int> lengths;
  std::vector<const int*> rowColumns;
  std::vector<const double*> rowValues;
  for (const PrunedRows* part : parts) {
    for (std::size_t r = 0; r < part->columns.size(); ++r) {
      lengths.push_back(narrow<int>(part->columns[r].size()));
      rowColumns.push_back(part->columns[r].data());
      rowValues.push_back(part->values[r].data());
    }
  }
  return Halden::SparseMatrix(narrow<int>(lengths.size()), columns, lengths.data(), rowColumns.data(),
                              rowValues.data());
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
  // The basis of P itself is wanted unless M maps a combination of the modes
  // to (nearly) zero, which the SVD reveals: factor both at once.
  Eigen::MatrixXd basis;
  std::exception_ptr basisError;
  ThinSVD svd;
  {
    tbb::task_group group;
    group.run([&] {
      try {
        basis = pivotedQR(P);
      } catch (...) {
        basisError = std::current_exception();
      }
    });
    try {
      svd = computeThinSVD(std::move(MP));
    } catch (...) {
      group.wait();
      throw;
    }
    group.wait();
  }
  if (!(svd.s.size() < 2 || svd.s[0] >= svd.s[1])) {
    throwCheckFailure("svd.s.size() < 2 || svd.s[0] >= svd.s[1]", "Singular values not in decreasing sorted order");
  }
  int rank = 0;
  if (svd.s.size() > 0) {
    const double floor = std::max(1e-12, 1e-6 * svd.s[0]);
    rank = static_cast<int>((svd.s.array() >= floor).count());
  }
  if (rank != k) {
    basis = pivotedQR(P * svd.V.leftCols(rank));
  } else if (basisError) {
    std::rethrow_exception(basisError);
  }
  P = std::move(basis);
  const int n = narrow<int>(P.cols());

  // G = -(M P); R = Pᵀ M P = -(Pᵀ G).
  Eigen::MatrixXd G(dofs, n);
  MHalden.MultiplyDenseRows(dofs, n, P.data(), G.data());
  G = -G;
  const Eigen::MatrixXd R = -(P.transpose() * G);

  const double entries = static_cast<double>(dofs) * static_cast<double>(n);
  const PrunedRows basisRows = pruneColumns(P, P.norm() * 1e-15 / entries);
  const PrunedRows massRows = pruneColumns(G, G.norm() * 1e-15 / entries);
  basisTranspose_ = std::make_unique<Halden::SparseMatrix>(stackRows({&basisRows}, dofs));
  constraintBlock_ = std::make_unique<Halden::SparseMatrix>(stackRows({&massRows, &basisRows}, dofs));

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
