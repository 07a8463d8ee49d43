#include "Halden/ApproximateBlockJacobi.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <Eigen/Eigenvalues>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrix.h"

namespace Orvane {

using BlockMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

struct ApproximateBlockJacobi::Block {
  std::vector<int> dofs;  ///< global rows, ascending; position = local index
  Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::NaturalOrdering<int>> incompleteCholesky;
  BlockMatrix lowerRows;        ///< the factor's L by rows, for the forward sweep
  BlockMatrix matrix;           ///< the inner couplings, for Gauss-Seidel
  std::vector<double> diagonal; ///< of `matrix`, 0 where it has no entry
  std::vector<double> scratch;  ///< the local right-hand sides, solved in place
};

struct ApproximateBlockJacobi::PointRecord {
  float x, y, z;
  float projection;
  int index;
};

struct ApproximateBlockJacobi::State {
  int n = 0;
  std::vector<std::unique_ptr<Block>> blocks;
  int subsolve = 0;
};

/// What construction needs besides the blocks.
struct ApproximateBlockJacobi::Builder {
  const Halden::SparseMatrix& A;
  int limit;
  std::vector<PointRecord> records;
  std::vector<int> blockOf;  ///< block of each DOF
  std::vector<int> localOf;  ///< local index of each DOF within its block
  State& state;

  void buildBlocks(std::size_t first, std::size_t count) {
    if (count <= static_cast<std::size_t>(limit)) {
      addBlock(first, count);
      return;
    }
    const std::size_t middle = splitAlongPrincipalAxis(first, count);
    buildBlocks(first, middle - first);
    buildBlocks(middle, first + count - middle);
  }

  /// Orders the range so that the first ⌈count/2⌉ records project onto the
  /// principal axis no further than the rest; returns where the second part
  /// starts. Single precision throughout.
  std::size_t splitAlongPrincipalAxis(std::size_t first, std::size_t count) {
    PointRecord* begin = records.data() + first;
    PointRecord* end = begin + count;
    float sx = 0, sy = 0, sz = 0;
    for (PointRecord* p = begin; p != end; ++p) {
      sx += p->x;
      sy += p->y;
      sz += p->z;
    }
    const float inverse = 1.0f / static_cast<float>(count);
    sx *= inverse;
    sy *= inverse;
    sz *= inverse;
    Eigen::Matrix3f scatter = Eigen::Matrix3f::Zero();
    for (PointRecord* p = begin; p != end; ++p) {
      p->x -= sx;
      p->y -= sy;
      p->z -= sz;
      const Eigen::Vector3f v(p->x, p->y, p->z);
      scatter += v * v.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> eigen(scatter, Eigen::ComputeEigenvectors);
    Eigen::Vector3f axis = eigen.eigenvectors().col(2);
    if (!axis.allFinite()) axis = Eigen::Vector3f::UnitX();
    for (PointRecord* p = begin; p != end; ++p) {
      p->projection = p->x * axis[0] + p->y * axis[1] + p->z * axis[2];
      // A selection needs a strict weak order: overflowing coordinates must
      // not leave a NaN behind.
      if (std::isnan(p->projection)) p->projection = 0.0f;
    }
    PointRecord* middle = begin + (count + 1) / 2;
    std::nth_element(begin, middle, end,
                     [](const PointRecord& a, const PointRecord& b) { return a.projection < b.projection; });
    return static_cast<std::size_t>(middle - records.data());
  }

  void addBlock(std::size_t first, std::size_t count) {
    const int index = static_cast<int>(state.blocks.size());
    auto block = std::make_unique<Block>();
    block->dofs.resize(count);
    for (std::size_t i = 0; i < count; ++i) block->dofs[i] = records[first + i].index;
    std::sort(block->dofs.begin(), block->dofs.end());
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t dof = static_cast<std::size_t>(block->dofs[i]);
      localOf[dof] = static_cast<int>(i);
      blockOf[dof] = index;
    }
    state.blocks.push_back(std::move(block));
  }

  void factorBlock(int b) {
    Block& block = *state.blocks[static_cast<std::size_t>(b)];
    const int m = narrow<int>(block.dofs.size());
    const auto& offsets = A.GetRowOffsets();
    const auto& columns = A.GetColumnIndices();
    const auto& values = A.GetValues();
    std::size_t capacity = 0;
    for (int g : block.dofs) {
      capacity += static_cast<std::size_t>(offsets[static_cast<std::size_t>(g) + 1] - offsets[static_cast<std::size_t>(g)]);
    }
    // Room for one added diagonal entry per row.
    capacity += static_cast<std::size_t>(m);
    std::vector<int> starts(static_cast<std::size_t>(m) + 1, 0);
    std::vector<int> local(capacity);
    std::vector<double> entries(capacity);
    // Where each local column last got an entry, and in which row: a column
    // that a row repeats is summed into one entry, as the matrix means it.
    std::vector<int> lastRow(static_cast<std::size_t>(m), -1);
    std::vector<int> at(static_cast<std::size_t>(m));
    int count = 0;
    for (int i = 0; i < m; ++i) {
      const int g = block.dofs[static_cast<std::size_t>(i)];
      for (int p = offsets[static_cast<std::size_t>(g)]; p < offsets[static_cast<std::size_t>(g) + 1]; ++p) {
        const std::size_t c = static_cast<std::size_t>(columns[static_cast<std::size_t>(p)]);
        if (blockOf[c] != b) continue;
        const std::size_t lc = static_cast<std::size_t>(localOf[c]);
        const double value = values[static_cast<std::size_t>(p)];
        if (lastRow[lc] == i) {
          entries[static_cast<std::size_t>(at[lc])] += value;
          continue;
        }
        lastRow[lc] = i;
        at[lc] = count;
        local[static_cast<std::size_t>(count)] = static_cast<int>(lc);
        entries[static_cast<std::size_t>(count)] = value;
        ++count;
      }
      // The factorization takes the first entry of each column of its lower
      // triangle as the diagonal: a row without one gets a stored zero.
      if (lastRow[static_cast<std::size_t>(i)] != i) {
        local[static_cast<std::size_t>(count)] = i;
        entries[static_cast<std::size_t>(count)] = 0.0;
        ++count;
      }
      starts[static_cast<std::size_t>(i) + 1] = count;
    }
    const Eigen::Map<const BlockMatrix> extracted(m, m, count, starts.data(), local.data(), entries.data());
    switch (state.subsolve) {
      case IncompleteCholesky:
        // A failed factorization only makes a poorer preconditioner.
        block.incompleteCholesky.compute(extracted);
        block.lowerRows = block.incompleteCholesky.matrixL();
        break;
      case SymmetricGaussSeidel:
        block.matrix = extracted;
        block.diagonal.assign(static_cast<std::size_t>(m), 0.0);
        for (int i = 0; i < m; ++i) {
          for (int p = starts[static_cast<std::size_t>(i)]; p < starts[static_cast<std::size_t>(i) + 1]; ++p) {
            if (local[static_cast<std::size_t>(p)] == i) block.diagonal[static_cast<std::size_t>(i)] = entries[static_cast<std::size_t>(p)];
          }
        }
        break;
      default:
        ORVANE_CHECK(false, "Unknown subsolve parameter");
    }
  }
};

int ApproximateBlockJacobi::blockSizeLimit(int n, int hardwareThreads) {
  return std::max(10000, n / std::max(1, hardwareThreads));
}

ApproximateBlockJacobi::ApproximateBlockJacobi(const Halden::SparseMatrix* A, Span<const double> points,
                                               int subsolve, int hardwareThreads)
    : state(std::make_unique<State>()) {
  ORVANE_CHECK(A != nullptr, "Block-Jacobi preconditioner needs a matrix");
  const int n = A->GetNumRows();
  ORVANE_CHECK(A->GetNumColumns() == n, "Block-Jacobi preconditioner needs a square matrix, not {}x{}", n,
               A->GetNumColumns());
  ORVANE_CHECK(points.size() / 3 >= static_cast<std::size_t>(n),
               "Block-Jacobi preconditioner needs {} points, {} are given", n, points.size() / 3);
  ORVANE_CHECK(subsolve == IncompleteCholesky || subsolve == SymmetricGaussSeidel, "Unknown subsolve parameter");
  ORVANE_CHECK(hardwareThreads >= 0, "Hardware thread count {} is negative", hardwareThreads);
  const int threads =
      hardwareThreads > 0 ? hardwareThreads : narrow<int>(std::max(1u, std::thread::hardware_concurrency()));
  state->n = n;
  state->subsolve = subsolve;

  Builder builder{*A, blockSizeLimit(n, threads), {}, {}, {}, *state};
  builder.records.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double* p = points.data() + 3 * static_cast<std::size_t>(i);
    ORVANE_CHECK(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]),
                 "Block-Jacobi point {} is not finite", i);
    builder.records[static_cast<std::size_t>(i)] = {static_cast<float>(p[0]), static_cast<float>(p[1]),
                                                    static_cast<float>(p[2]), 0.0f, i};
  }
  builder.blockOf.resize(static_cast<std::size_t>(n));
  builder.localOf.resize(static_cast<std::size_t>(n));
  if (n > 0) builder.buildBlocks(0, static_cast<std::size_t>(n));
  tbb::parallel_for(0, static_cast<int>(state->blocks.size()), [&](int b) { builder.factorBlock(b); });
}

ApproximateBlockJacobi::~ApproximateBlockJacobi() = default;

int ApproximateBlockJacobi::GetNumRows() const { return state->n; }
int ApproximateBlockJacobi::GetSubsolve() const { return state->subsolve; }
int ApproximateBlockJacobi::GetNumBlocks() const { return static_cast<int>(state->blocks.size()); }

const std::vector<int>& ApproximateBlockJacobi::GetBlockDofs(int block) const {
  ORVANE_CHECK(block >= 0 && block < GetNumBlocks(), "Block {} is outside 0..{}", block, GetNumBlocks() - 1);
  return state->blocks[static_cast<std::size_t>(block)]->dofs;
}

int ApproximateBlockJacobi::FactorMatrix(const Halden::SparseMatrix*) {
  ORVANE_CHECK(false, "unsupported method called");
  return 0;
}

namespace {

/// One row of a triangular substitution over width values per row (y row by
/// row): x_i ← (x_i − Σ_p v_p · x_(j_p)) / d over the entries p in
/// [begin, end) whose index j_p passes `use`, d being the entry whose index is
/// i (0 when there is none). Fixed widths keep x_i in registers (the rows of
/// y may alias for all the compiler knows) and unroll over the values.
template <int Width, typename Use>
void substituteRow(double* y, int width, int i, const int* index, const double* value, int begin, int end,
                   const Use& use) {
  double* xi = y + static_cast<std::size_t>(i) * width;
  double diagonal = 0.0;
  if constexpr (Width > 0) {
    using Values = Eigen::Matrix<double, Width, 1>;
    Values sum = Eigen::Map<const Values>(xi);
    for (int p = begin; p < end; ++p) {
      const int j = index[p];
      if (j == i) diagonal = value[p];
      if (!use(j)) continue;
      sum -= value[p] * Eigen::Map<const Values>(y + static_cast<std::size_t>(j) * Width);
    }
    Eigen::Map<Values> out(xi);
    out = sum / diagonal;
  } else {
    for (int p = begin; p < end; ++p) {
      const int j = index[p];
      if (j == i) diagonal = value[p];
      if (!use(j)) continue;
      const double* xj = y + static_cast<std::size_t>(j) * width;
      for (int c = 0; c < width; ++c) xi[c] -= xj[c] * value[p];
    }
    for (int c = 0; c < width; ++c) xi[c] /= diagonal;
  }
}

/// y_i ← s_i y_i over m rows of width values.
void scaleRows(double* y, int width, int m, const double* s) {
  for (int i = 0; i < m; ++i) {
    double* row = y + static_cast<std::size_t>(i) * width;
    for (int c = 0; c < width; ++c) row[c] *= s[i];
  }
}

/// y = S L⁻ᵀ L⁻¹ S y in place, for the incomplete factor L Lᵀ of S A S
/// (natural ordering: no permutation), with L also kept by rows. The same
/// operations in the same order as the factor's own solve, but both sweeps
/// gather along rows (of L, then of Lᵀ) and walk the factor once for all
/// columns.
template <int Width>
void incompleteCholeskySolve(const ApproximateBlockJacobi::Block& block, int k, double* y) {
  const int width = Width > 0 ? Width : k;
  const double* S = block.incompleteCholesky.scalingS().data();
  const BlockMatrix& rows = block.lowerRows;
  const auto& columns = block.incompleteCholesky.matrixL();
  const int m = static_cast<int>(rows.rows());
  scaleRows(y, width, m, S);
  const int* rowStarts = rows.outerIndexPtr();
  for (int i = 0; i < m; ++i) {
    substituteRow<Width>(y, width, i, rows.innerIndexPtr(), rows.valuePtr(), rowStarts[i], rowStarts[i + 1],
                         [i](int j) { return j < i; });
  }
  const int* columnStarts = columns.outerIndexPtr();
  const int* columnCounts = columns.innerNonZeroPtr();  // null when compressed
  for (int j = m - 1; j >= 0; --j) {
    const int end = columnCounts ? columnStarts[j] + columnCounts[j] : columnStarts[j + 1];
    substituteRow<Width>(y, width, j, columns.innerIndexPtr(), columns.valuePtr(), columnStarts[j], end,
                         [j](int i) { return i > j; });
  }
  scaleRows(y, width, m, S);
}

/// y = (D + U)⁻¹ D (L + D)⁻¹ y in place for B = L + D + U with diagonal d.
/// Entries are classified by column, so the order of a row's stored columns
/// does not matter; a missing diagonal divides by zero.
template <int Width>
void symmetricGaussSeidel(const BlockMatrix& B, const double* d, int k, double* y) {
  const int width = Width > 0 ? Width : k;
  const int m = static_cast<int>(B.rows());
  const int* starts = B.outerIndexPtr();
  for (int i = 0; i < m; ++i) {
    substituteRow<Width>(y, width, i, B.innerIndexPtr(), B.valuePtr(), starts[i], starts[i + 1],
                         [i](int j) { return j < i; });
  }
  scaleRows(y, width, m, d);
  for (int i = m - 1; i >= 0; --i) {
    substituteRow<Width>(y, width, i, B.innerIndexPtr(), B.valuePtr(), starts[i], starts[i + 1],
                         [i](int j) { return j > i; });
  }
}

}  // namespace

template <int Width>
void ApproximateBlockJacobi::solveBlock(Block& block, int k, double* x, const double* rhs) const {
  const int width = Width > 0 ? Width : k;
  const std::size_t m = block.dofs.size();
  // The right-hand sides are gathered straight into the local solution,
  // which the subsolve overwrites in place.
  block.scratch.resize(m * static_cast<std::size_t>(width));
  double* solution = block.scratch.data();
  for (std::size_t i = 0; i < m; ++i) {
    const double* source = rhs + static_cast<std::size_t>(block.dofs[i]) * width;
    for (int c = 0; c < width; ++c) solution[i * width + c] = source[c];
  }
  if (state->subsolve == IncompleteCholesky) {
    incompleteCholeskySolve<Width>(block, width, solution);
  } else {
    symmetricGaussSeidel<Width>(block.matrix, block.diagonal.data(), width, solution);
  }
  for (std::size_t i = 0; i < m; ++i) {
    double* target = x + static_cast<std::size_t>(block.dofs[i]) * width;
    for (int c = 0; c < width; ++c) target[c] = solution[i * width + c];
  }
}

template <int Width>
void ApproximateBlockJacobi::apply(int k, double* x, const double* rhs) {
  tbb::parallel_for(0, GetNumBlocks(), [&](int b) {
    solveBlock<Width>(*state->blocks[static_cast<std::size_t>(b)], k, x, rhs);
  });
}

int ApproximateBlockJacobi::SolveLinearSystem(double* x, const double* rhs) {
  apply<1>(1, x, rhs);
  return 0;
}

int ApproximateBlockJacobi::SolveLinearSystemMultipleRHS(int k, double* x, const double* rhs) {
  ORVANE_CHECK(k >= 1, "Number of right-hand sides {} must be positive", k);
  switch (k) {
    case 1: apply<1>(k, x, rhs); break;
    case 2: apply<2>(k, x, rhs); break;
    case 3: apply<3>(k, x, rhs); break;
    case 4: apply<4>(k, x, rhs); break;
    default: apply<0>(k, x, rhs); break;
  }
  return 0;
}

}  // namespace Orvane
