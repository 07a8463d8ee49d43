#include "Tavrin/InertialDamping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/LinearSolvers.h"
#include "Core/PrimitiveArray.h"
#include "Halden/sparseMatrixMapBuilder.h"

namespace Orvane {

namespace {

// A dense block whose columns, times a sign, become rows, and the magnitude
// an entry must exceed to be kept.
struct PrunedBlock {
  const Eigen::MatrixXd* dense;
  double threshold;
  double sign;
};

// Columns per task of prunedTransposes and entries per task of
// frobeniusNorm: fixed, so that neither depends on the thread count.
constexpr int kPruneChunk = 8192;

// The columns of the blocks as the rows of one sparse matrix, one below the
// other, without the entries at or below their block's threshold. Each row
// is counted and filled in chunks of columns, in parallel.
Halden::SparseMatrix prunedTransposes(std::initializer_list<PrunedBlock> blocks, int columns) {
  struct Source {
    const double* column;
    double threshold;
    double sign;
  };
  std::vector<Source> sources;
  for (const PrunedBlock& block : blocks) {
    for (Eigen::Index c = 0; c < block.dense->cols(); ++c) {
      sources.push_back({block.dense->col(c).data(), block.threshold, block.sign});
    }
  }
  const int rows = narrow<int>(sources.size());
  const int chunks = std::max(1, (columns + kPruneChunk - 1) / kPruneChunk);
  const auto kept = [&](int r, int c) {
    return std::fabs(sources[static_cast<std::size_t>(r)].column[c]) > sources[static_cast<std::size_t>(r)].threshold;
  };
  const auto chunkRange = [&](std::size_t task) {
    const int first = static_cast<int>(task % static_cast<std::size_t>(chunks)) * kPruneChunk;
    return std::make_pair(first, std::min(columns, first + kPruneChunk));
  };
  // Task r chunks + k: row r, columns of chunk k.
  const std::size_t tasks = static_cast<std::size_t>(rows) * static_cast<std::size_t>(chunks);
  std::vector<std::int64_t> counts(tasks, 0);
  tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t task) {
    const int r = static_cast<int>(task / static_cast<std::size_t>(chunks));
    const auto [first, last] = chunkRange(task);
    std::int64_t count = 0;
    for (int c = first; c < last; ++c) count += kept(r, c);
    counts[task] = count;
  });
  PrimitiveArray<int> offsets(static_cast<std::size_t>(rows) + 1);
  std::vector<std::int64_t> starts(tasks);
  offsets[0] = 0;
  std::int64_t total = 0;
  for (std::size_t task = 0; task < tasks; ++task) {
    starts[task] = total;
    total += counts[task];
    if ((task + 1) % static_cast<std::size_t>(chunks) == 0) offsets[(task + 1) / static_cast<std::size_t>(chunks)] = narrow<int>(total);
  }
  PrimitiveArray<int> indices(static_cast<std::size_t>(total));
  PrimitiveArray<double> values(static_cast<std::size_t>(total));
  tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t task) {
    const int r = static_cast<int>(task / static_cast<std::size_t>(chunks));
    const auto [first, last] = chunkRange(task);
    std::size_t k = static_cast<std::size_t>(starts[task]);
    for (int c = first; c < last; ++c) {
      if (!kept(r, c)) continue;
      indices[k] = c;
      values[k] = sources[static_cast<std::size_t>(r)].sign * sources[static_cast<std::size_t>(r)].column[c];
      ++k;
    }
  });
  return Halden::SparseMatrix(rows, columns, std::move(offsets), std::move(indices), std::move(values));
}

// Rows first .. of A, a copy made in parallel chunks.
Halden::SparseMatrix lowerRows(const Halden::SparseMatrix& A, int first) {
  const int rows = A.GetNumRows() - first;
  const int* offsets = A.GetRowOffsets().data();
  const int begin = offsets[first];
  const auto count = static_cast<std::size_t>(A.GetNumEntries() - begin);
  PrimitiveArray<int> rowOffsets(static_cast<std::size_t>(rows) + 1);
  for (int r = 0; r <= rows; ++r) rowOffsets[static_cast<std::size_t>(r)] = offsets[first + r] - begin;
  PrimitiveArray<int> indices(count);
  PrimitiveArray<double> values(count);
  const std::size_t chunks = (count + kPruneChunk - 1) / kPruneChunk;
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
    const std::size_t at = chunk * kPruneChunk, size = std::min<std::size_t>(kPruneChunk, count - at);
    std::copy_n(A.GetColumnIndices().data() + begin + at, size, indices.data() + at);
    std::copy_n(A.GetValues().data() + begin + at, size, values.data() + at);
  });
  return Halden::SparseMatrix(rows, A.GetNumColumns(), std::move(rowOffsets), std::move(indices), std::move(values));
}

// ‖A‖_F, summed over fixed chunks in parallel and then in chunk order.
double frobeniusNorm(const Eigen::MatrixXd& A) {
  const Eigen::Index size = A.size();
  const Eigen::Index chunks = (size + kPruneChunk - 1) / kPruneChunk;
  std::vector<double> sums(static_cast<std::size_t>(chunks));
  tbb::parallel_for(Eigen::Index{0}, chunks, [&](Eigen::Index k) {
    const Eigen::Index first = k * kPruneChunk;
    sums[static_cast<std::size_t>(k)] =
        Eigen::Map<const Eigen::VectorXd>(A.data() + first, std::min<Eigen::Index>(kPruneChunk, size - first)).squaredNorm();
  });
  double sum = 0.0;
  for (const double s : sums) sum += s;
  return std::sqrt(sum);
}

// Rows per block of transposeProduct: the blocks, and so the sums, do not
// depend on the thread count.
constexpr Eigen::Index kProductBlockRows = 4096;

// Aᵀ B for tall A and B of equal height: a product per block of rows, in
// parallel, then the block products added in block order.
Eigen::MatrixXd transposeProduct(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B) {
  const Eigen::Index rows = A.rows();
  const Eigen::Index blocks = (rows + kProductBlockRows - 1) / kProductBlockRows;
  std::vector<Eigen::MatrixXd> partial(static_cast<std::size_t>(blocks));
  tbb::parallel_for(Eigen::Index{0}, blocks, [&](Eigen::Index b) {
    const Eigen::Index first = b * kProductBlockRows;
    const Eigen::Index count = std::min(kProductBlockRows, rows - first);
    Eigen::MatrixXd& out = partial[static_cast<std::size_t>(b)];
    out.noalias() = A.middleRows(first, count).transpose() * B.middleRows(first, count);
  });
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(A.cols(), B.cols());
  for (const Eigen::MatrixXd& block : partial) sum += block;
  return sum;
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

  // The basis of P itself is wanted unless M maps a combination of the modes
  // to (nearly) zero, which the SVD of M P reveals. P is factored in place
  // once the SVD is known, so that no copy of it is made.
  ThinSVD svd;
  {
    Eigen::MatrixXd MP(dofs, k);
    MHalden.MultiplyDenseRows(dofs, k, P.data(), MP.data());
    svd = computeSingularValuesAndRightVectors(std::move(MP));
  }
  if (!(svd.s.size() < 2 || svd.s[0] >= svd.s[1])) {
    throwCheckFailure("svd.s.size() < 2 || svd.s[0] >= svd.s[1]", "Singular values not in decreasing sorted order");
  }
  int rank = 0;
  if (svd.s.size() > 0) {
    const double floor = std::max(1e-12, 1e-6 * svd.s[0]);
    rank = static_cast<int>((svd.s.array() >= floor).count());
  }
  P = rank == k ? pivotedQR(std::move(P)) : pivotedQR(P * svd.V.leftCols(rank));
  const int n = narrow<int>(P.cols());

  // C's upper half is -(M P)ᵀ, negated as it is pruned, and R = Pᵀ M P.
  // Negation is exact, so both are what the product negated first gives,
  // but for the sign of an exact zero in R; off its diagonal the system
  // block stores none, and on it Pᵀ M P is positive for kept modes.
  Eigen::MatrixXd MP(dofs, n);
  MHalden.MultiplyDenseRows(dofs, n, P.data(), MP.data());
  const Eigen::MatrixXd R = transposeProduct(P, MP);

  const double entries = static_cast<double>(dofs) * static_cast<double>(n);
  const PrunedBlock basisRows{&P, frobeniusNorm(P) * 1e-15 / entries, 1.0};
  const PrunedBlock massRows{&MP, frobeniusNorm(MP) * 1e-15 / entries, -1.0};
  constraintBlock_ = std::make_unique<Halden::SparseMatrix>(prunedTransposes({massRows, basisRows}, dofs));
  basisTranspose_ = std::make_unique<Halden::SparseMatrix>(lowerRows(*constraintBlock_, n));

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
