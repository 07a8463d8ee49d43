#include "igl/cotmatrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "igl/mesh_checks.h"
#include "igl/tet_incidence.h"

namespace igl {

namespace {

// The local corner pairs of a tet's six edges, in the order of its weights.
constexpr int kEdgeCorners[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Weight of the edge between corners a and b of a tet, within its six.
int edgeSlot(int a, int b) {
  static constexpr int slot[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};
  return slot[a][b];
}

void tetCotmatrix(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& T,
                  Eigen::SparseMatrix<double>& L) {
  const Eigen::Index m = T.rows(), n = V.rows();
  // Six edge weights per tet. With c_i the rows of the inverse edge matrix
  // times its determinant d, the gradient products give
  // l cot(theta) / 6 = -(c_i . c_j) / (6 |d|).
  // A tet's corners and weights share one cache line, the only one that a
  // column reads of each of its tets.
  struct alignas(64) Tet {
    int corners[4];
    double weights[6];
  };
  std::vector<Tet> tets(static_cast<std::size_t>(m));
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, m, 4096), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index t = r.begin(); t != r.end(); ++t) {
      const Eigen::Vector3d p0 = V.row(T(t, 0)).transpose();
      const Eigen::Vector3d d1 = V.row(T(t, 1)).transpose() - p0;
      const Eigen::Vector3d d2 = V.row(T(t, 2)).transpose() - p0;
      const Eigen::Vector3d d3 = V.row(T(t, 3)).transpose() - p0;
      Eigen::Vector3d c[4];
      c[1] = d2.cross(d3);
      c[2] = d3.cross(d1);
      c[3] = d1.cross(d2);
      c[0] = -(c[1] + c[2] + c[3]);
      const double scale = -1.0 / (6.0 * std::abs(d1.dot(c[1])));
      Tet& tet = tets[static_cast<std::size_t>(t)];
      for (int a = 0; a < 4; ++a) tet.corners[a] = T(t, a);
      for (int e = 0; e < 6; ++e) tet.weights[e] = c[kEdgeCorners[e][0]].dot(c[kEdgeCorners[e][1]]) * scale;
    }
  });

  const detail::TetIncidence incidence(T, n);
  // Columns by blocks: each column sums its entries in the order of its
  // tets, so L(i, j) and L(j, i) are the same sum, and the result does not
  // depend on the threads.
  constexpr Eigen::Index kBlockColumns = 512;
  const Eigen::Index numBlocks = (n + kBlockColumns - 1) / kBlockColumns;
  std::vector<std::vector<std::pair<int, double>>> blocks(static_cast<std::size_t>(numBlocks));
  std::vector<Eigen::Index> columnSizes(static_cast<std::size_t>(n));
  struct Scratch {
    std::vector<int> slotOfRow;
    std::vector<int> rows;
    std::vector<double> sums;
    std::vector<std::pair<int, double>> entries;
  };
  tbb::enumerable_thread_specific<Scratch> scratches;
  tbb::parallel_for(Eigen::Index(0), numBlocks, [&](Eigen::Index block) {
    Scratch& s = scratches.local();
    if (s.slotOfRow.empty()) s.slotOfRow.assign(static_cast<std::size_t>(n), -1);
    auto& out = blocks[static_cast<std::size_t>(block)];
    const Eigen::Index end = std::min(n, (block + 1) * kBlockColumns);
    for (Eigen::Index j = block * kBlockColumns; j < end; ++j) {
      s.rows.clear();
      s.sums.clear();
      for (const int* at = incidence.begin(j); at != incidence.end(j); ++at) {
        const Tet& tet = tets[static_cast<std::size_t>(*at / 4)];
        const int a = *at % 4;
        const double* w = tet.weights;
        for (int b = 0; b < 4; ++b) {
          const int row = tet.corners[b];
          if (b == a || row == j) continue;
          int& slot = s.slotOfRow[static_cast<std::size_t>(row)];
          if (slot < 0) {
            slot = static_cast<int>(s.rows.size());
            s.rows.push_back(row);
            s.sums.push_back(0.0);
          }
          s.sums[static_cast<std::size_t>(slot)] += w[edgeSlot(a, b)];
        }
      }
      for (const int row : s.rows) s.slotOfRow[static_cast<std::size_t>(row)] = -1;
      if (incidence.begin(j) == incidence.end(j)) {
        columnSizes[static_cast<std::size_t>(j)] = 0;
        continue;
      }
      // Rows are distinct: sorted by row, the diagonal, minus the sum of the
      // others in that order, goes in its place.
      s.entries.clear();
      for (std::size_t k = 0; k < s.rows.size(); ++k) s.entries.emplace_back(s.rows[k], s.sums[k]);
      std::sort(s.entries.begin(), s.entries.end(),
                [](const std::pair<int, double>& x, const std::pair<int, double>& y) { return x.first < y.first; });
      double offDiagonal = 0.0;
      for (const auto& entry : s.entries) offDiagonal += entry.second;
      bool diagonalDone = false;
      for (const auto& entry : s.entries) {
        if (!diagonalDone && entry.first > j) {
          out.emplace_back(static_cast<int>(j), -offDiagonal);
          diagonalDone = true;
        }
        out.push_back(entry);
      }
      if (!diagonalDone) out.emplace_back(static_cast<int>(j), -offDiagonal);
      columnSizes[static_cast<std::size_t>(j)] = static_cast<Eigen::Index>(s.entries.size()) + 1;
    }
  });
  L = Eigen::SparseMatrix<double>(n, n);
  Eigen::Index nonZeros = 0;
  std::vector<Eigen::Index> blockStart(static_cast<std::size_t>(numBlocks));
  for (Eigen::Index j = 0; j < n; ++j) {
    if (j % kBlockColumns == 0) blockStart[static_cast<std::size_t>(j / kBlockColumns)] = nonZeros;
    L.outerIndexPtr()[j] = static_cast<int>(nonZeros);
    nonZeros += columnSizes[static_cast<std::size_t>(j)];
  }
  if (nonZeros > std::numeric_limits<int>::max()) throw std::length_error("cotmatrix: too many entries");
  L.outerIndexPtr()[n] = static_cast<int>(nonZeros);
  L.resizeNonZeros(nonZeros);
  tbb::parallel_for(Eigen::Index(0), numBlocks, [&](Eigen::Index block) {
    auto& entries = blocks[static_cast<std::size_t>(block)];
    Eigen::Index p = blockStart[static_cast<std::size_t>(block)];
    for (const auto& [row, value] : entries) {
      L.innerIndexPtr()[p] = row;
      L.valuePtr()[p] = value;
      ++p;
    }
    std::vector<std::pair<int, double>>().swap(entries);
  });
}

}  // namespace

void cotmatrix(const Eigen::Ref<const Eigen::MatrixXd>& V, const Eigen::Ref<const Eigen::MatrixXi>& F,
               Eigen::SparseMatrix<double>& L) {
  if (F.cols() == 4) {
    detail::checkTets(V, F, "cotmatrix");
    tetCotmatrix(V, F, L);
    return;
  }
  detail::checkTriangles(V, F, "cotmatrix");
  const Eigen::Index m = F.rows();
  // Half cotangent of the angle at corner k of each triangle: it weighs the
  // edge opposite that corner.
  Eigen::MatrixX3d halfCot(m, 3);
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, m, 1024), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index t = r.begin(); t != r.end(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d p = V.row(F(t, k)).transpose();
        const Eigen::Vector3d u = V.row(F(t, (k + 1) % 3)).transpose() - p;
        const Eigen::Vector3d w = V.row(F(t, (k + 2) % 3)).transpose() - p;
        halfCot(t, k) = 0.5 * u.dot(w) / u.cross(w).norm();
      }
    }
  });

  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(12 * static_cast<std::size_t>(m));
  for (Eigen::Index t = 0; t < m; ++t) {
    for (int k = 0; k < 3; ++k) {
      const int i = F(t, (k + 1) % 3), j = F(t, (k + 2) % 3);
      const double c = halfCot(t, k);
      entries.emplace_back(i, j, c);
      entries.emplace_back(j, i, c);
      entries.emplace_back(i, i, -c);
      entries.emplace_back(j, j, -c);
    }
  }
  L.resize(V.rows(), V.rows());
  // Duplicates are summed in the order listed: the result does not depend on
  // the thread count.
  L.setFromTriplets(entries.begin(), entries.end());
}

}  // namespace igl
