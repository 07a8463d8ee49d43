/*
 * Integrates products of tet and triangle hat functions over the parts of a triangle surface
 * inside each tet, and adds them to two sparse matrices. assembleSurfaceCoupling finds the
 * candidate (tet, triangle) pairs with two trees, sorts them and integrates each pair in parallel
 * into its own block. The integral comes from massOf, which has clip cut the triangle by the tet's
 * four face planes and sums the polygon as a fan. A serial counting pass then groups the blocks by
 * matrix row, so that a second parallel pass can fill each row from one thread in a fixed order.
 */
#include "Tavrin/SurfaceCoupling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include <Eigen/Geometry>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/matrix3x3.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

namespace {

/// A vertex of a clipped polygon: its position and the triangle's
/// barycentric coordinates there.
struct ClipVertex {
  Eigen::Vector3d x;
  Eigen::Vector3d bary;
};

/// A triangle clipped by four planes has at most 3 + 4 vertices.
struct ClipPolygon {
  std::array<ClipVertex, 8> vertices;
  int count = 0;
};

/// The tet's faces as corner triples; outward for a positively oriented tet.
constexpr int kClipFaces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};

// Cuts by one face plane after another, keeping the side where the signed distance is not
// positive. Barycentric coordinates are interpolated with the same parameter as positions, so the
// result can be integrated without projecting points back.
void clip(const Eigen::Matrix3d& triangle, const Eigen::Matrix<double, 3, 4>& tet, ClipPolygon& polygon) {
  polygon.vertices[0] = {triangle.col(0), Eigen::Vector3d(1, 0, 0)};
  polygon.vertices[1] = {triangle.col(1), Eigen::Vector3d(0, 1, 0)};
  polygon.vertices[2] = {triangle.col(2), Eigen::Vector3d(0, 0, 1)};
  polygon.count = 3;
  ClipPolygon next;
  std::array<double, 8> d{};
  for (const auto& face : kClipFaces) {
    const Eigen::Vector3d q0 = tet.col(face[0]);
    Eigen::Vector3d n = (tet.col(face[1]) - q0).cross(tet.col(face[2]) - q0);
    const double squared = n.squaredNorm();
    // A face with no area keeps n at zero, so every distance is 0 and that plane removes nothing.
    if (squared > 0.0) n /= std::sqrt(squared);
    for (int i = 0; i < polygon.count; ++i) d[static_cast<std::size_t>(i)] = (polygon.vertices[static_cast<std::size_t>(i)].x - q0).dot(n);
    next.count = 0;
    for (int i = 0; i < polygon.count; ++i) {
      const int j = (i + 1) % polygon.count;
      const double di = d[static_cast<std::size_t>(i)], dj = d[static_cast<std::size_t>(j)];
      const ClipVertex& a = polygon.vertices[static_cast<std::size_t>(i)];
      const ClipVertex& b = polygon.vertices[static_cast<std::size_t>(j)];
      // A vertex exactly on the plane counts as inside; if its neighbour is outside, the crossing
      // below repeats the same point, which adds only a fan triangle of zero area.
      if (di <= 0.0) next.vertices[static_cast<std::size_t>(next.count++)] = a;
      if ((di <= 0.0) != (dj <= 0.0)) {
        // The two distances fall on different sides of the test, so di - dj is not zero. With di =
        // -1 and dj = 3, t = -1 / -4 = 0.25, a quarter of the way from a to b.
        const double t = di / (di - dj);
        next.vertices[static_cast<std::size_t>(next.count++)] = {a.x + t * (b.x - a.x), a.bary + t * (b.bary - a.bary)};
      }
    }
    std::swap(polygon, next);
    if (polygon.count == 0) return;
  }
}

Eigen::Matrix3d massOf(const Eigen::Matrix3d& triangle, const Eigen::Matrix<double, 3, 4>& tet) {
  ClipPolygon polygon;
  clip(triangle, tet, polygon);
  Eigen::Matrix3d M = Eigen::Matrix3d::Zero();
  if (polygon.count <= 2) return M;
  // ∫ μa μb over a triangle of unit reference area: 1/12 on the diagonal,
  // 1/24 off it.
  Eigen::Matrix3d R = Eigen::Matrix3d::Constant(1.0 / 24.0);
  R.diagonal().setConstant(1.0 / 12.0);
  Eigen::Matrix3d Q;
  Q.col(0) = polygon.vertices[0].bary;
  for (int j = 1; j + 1 < polygon.count; ++j) {
    Q.col(1) = polygon.vertices[static_cast<std::size_t>(j)].bary;
    Q.col(2) = polygon.vertices[static_cast<std::size_t>(j) + 1].bary;
    Eigen::Matrix3d rows;
    // The third barycentric coordinate follows from the other two, so a column of ones makes this
    // determinant the area ratio. For the uncut triangle Q is the identity and the determinant is
    // 1.
    for (int k = 0; k < 3; ++k) rows.row(k) << Q(0, k), Q(1, k), 1.0;
    // The fan triangle's signed share of the triangle's area.
    M += rows.determinant() * (Q * R * Q.transpose());
  }
  // The normal's length is twice the area, which matches the 1/12 and 1/24 of R: an uncut triangle
  // of area A gets A/6 on the diagonal and A/12 off it.
  return M * triangleNormal(triangle.col(0), triangle.col(1), triangle.col(2)).norm();
}

/// What one (tet, triangle) pair adds: B M Bᵀ (lower triangle, row by row)
/// to T and B M to S, B the tet's barycentric coordinates of the triangle's
/// corners (4 x 3).
struct PairBlocks {
  std::array<double, 10> tt;
  Eigen::Matrix<double, 4, 3> ts;
  bool used = false;
};

// Symmetric in i and j: (2, 1) and (1, 2) both give 2 * 3 / 2 + 1 = 4. The ten slots cover a
// symmetric 4 x 4 block.
constexpr int lowerIndex(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

}  // namespace

Eigen::Matrix3d tetEdgeMatrix(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                              const Eigen::Vector3d& p3) {
  Eigen::Matrix3d E;
  E << p0 - p3, p1 - p3, p2 - p3;
  return E;
}

Eigen::Matrix3d tetEdgeMatrixInverse(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                                     const Eigen::Vector3d& p3) {
  return adjugateInverse3x3(tetEdgeMatrix(p0, p1, p2, p3));
}

Eigen::Vector3d triangleNormal(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  return (b - a).cross(c - a);
}

std::vector<Eigen::Vector3d> clipTriangleByTet(const Eigen::Matrix3d& triangle,
                                               const Eigen::Matrix<double, 3, 4>& tet) {
  ClipPolygon polygon;
  clip(triangle, tet, polygon);
  std::vector<Eigen::Vector3d> result;
  result.reserve(7);
  for (int i = 0; i < polygon.count; ++i) result.push_back(polygon.vertices[static_cast<std::size_t>(i)].bary);
  return result;
}

Eigen::Matrix3d clippedTriangleMass(const Eigen::Matrix3d& triangle, const Eigen::Matrix<double, 3, 4>& tet) {
  return massOf(triangle, tet);
}

void assembleSurfaceCoupling(const VolumetricMesh& tets, const TriMeshView& surface, SparseMatrixMapBuilder& T,
                             SparseMatrixMapBuilder& S) {
  const int N = tets.getNumVertices(), M = surface.numVertices();
  ORVANE_CHECK(T.GetNumRows() == N && T.GetNumColumns() == N && S.GetNumRows() == N && S.GetNumColumns() == M,
               "Coupling matrices of {} x {} and {} x {} do not fit {} tet-mesh and {} surface vertices", T.GetNumRows(),
               T.GetNumColumns(), S.GetNumRows(), S.GetNumColumns(), N, M);
  std::vector<std::pair<int, int>> tetTrianglePairs;
  {
    const std::unique_ptr<TetMeshBVTree> tetTree = makeTetMeshBVTree(tets);
    const TriMeshBVTree triangleTree(surface);
    findTetTrianglePairs(*tetTree, triangleTree, tetTrianglePairs);
  }
  // Sorting puts the pairs of one tet side by side for the grouping below and fixes the summation
  // order, whatever order the tree search returned.
  std::sort(tetTrianglePairs.begin(), tetTrianglePairs.end());
  // The grouping below also relies on this: with no pairs it would still form one group and read a
  // pair that does not exist.
  ORVANE_CHECK(!tetTrianglePairs.empty(),
               "Cannot interpolate from tri-mesh to tet-mesh, because the triangles don't touch the tets");

  // Runs of pairs of one tet: a task loads the tet's corners once.
  std::vector<std::int64_t> groups{0};
  // Pairs (2, 0), (2, 5), (7, 1) give groups {0, 2, 3}: group g runs from groups[g] up to, but not
  // including, groups[g + 1].
  for (std::size_t i = 1; i < tetTrianglePairs.size(); ++i) {
    if (tetTrianglePairs[i].first != tetTrianglePairs[i - 1].first) groups.push_back(static_cast<std::int64_t>(i));
  }
  groups.push_back(static_cast<std::int64_t>(tetTrianglePairs.size()));

  const double* positions = tets.getVertices();
  const auto position = [positions](int v) { return Eigen::Map<const Eigen::Vector3d>(positions + 3 * static_cast<std::size_t>(v)); };
  std::vector<PairBlocks> blocks(tetTrianglePairs.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size() - 1, 1), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t g = range.begin(); g != range.end(); ++g) {
      const auto first = static_cast<std::size_t>(groups[g]), end = static_cast<std::size_t>(groups[g + 1]);
      const int* v = tets.getVertexIndices(tetTrianglePairs[first].first);
      Eigen::Matrix<double, 3, 4> corners;
      for (int k = 0; k < 4; ++k) corners.col(k) = position(v[k]);
      const Eigen::Matrix3d inverse =
          tetEdgeMatrixInverse(corners.col(0), corners.col(1), corners.col(2), corners.col(3));
      for (std::size_t p = first; p < end; ++p) {
        const Eigen::Matrix3d triangle = surface.trianglePositions(tetTrianglePairs[p].second);
        const Eigen::Matrix3d M = massOf(triangle, corners);
        if (!(M.cwiseAbs().array() > 1e-12).any()) continue;
        // Column k holds the tet coordinates of triangle corner k, which may be negative or above
        // 1 for a corner outside the tet. The hat functions are linear, so extending them to the
        // corners is exact, and M alone limits the integral to the inside.
        Eigen::Matrix<double, 4, 3> B;
        for (int k = 0; k < 3; ++k) {
          B.block<3, 1>(0, k) = inverse * (triangle.col(k) - corners.col(3));
          B(3, k) = 1.0 - B(0, k) - B(1, k) - B(2, k);
        }
        PairBlocks& out = blocks[p];
        out.ts = B * M;
        for (int i = 0; i < 4; ++i) {
          for (int j = 0; j <= i; ++j) out.tt[static_cast<std::size_t>(lowerIndex(i, j))] = out.ts.row(i).dot(B.row(j));
        }
        out.used = true;
      }
    }
  });

  // Each row adds what the pairs bring it in pair order, corner by corner:
  // the sums do not depend on how the rows are shared among threads.
  const auto numRows = static_cast<std::size_t>(T.GetNumRows());
  // Counting sort by row: counts go one slot up, so the running sum turns them into start offsets.
  // Counts 2, 0, 3 become {0, 2, 2, 5}, and a row without contributions gets an empty range.
  std::vector<std::int64_t> rowStart(numRows + 1, 0);
  for (std::size_t p = 0; p < blocks.size(); ++p) {
    if (!blocks[p].used) continue;
    const int* v = tets.getVertexIndices(tetTrianglePairs[p].first);
    for (int i = 0; i < 4; ++i) ++rowStart[static_cast<std::size_t>(v[i]) + 1];
  }
  for (std::size_t r = 0; r < numRows; ++r) rowStart[r + 1] += rowStart[r];
  // (pair, corner) of each contribution, grouped by row.
  std::vector<std::pair<std::int64_t, int>> contributions(static_cast<std::size_t>(rowStart[numRows]));
  {
    // Write positions per row, copied so that rowStart stays intact for the reading pass. Visiting
    // the pairs in order leaves every row's contributions in pair order.
    std::vector<std::int64_t> next(rowStart.begin(), rowStart.end() - 1);
    for (std::size_t p = 0; p < blocks.size(); ++p) {
      if (!blocks[p].used) continue;
      const int* v = tets.getVertexIndices(tetTrianglePairs[p].first);
      for (int i = 0; i < 4; ++i) {
        contributions[static_cast<std::size_t>(next[static_cast<std::size_t>(v[i])]++)] = {static_cast<std::int64_t>(p), i};
      }
    }
  }
  // A row belongs to one task, so entries of the same row are never added from two threads, though
  // AddEntry runs concurrently for different rows.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, numRows, 64), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t r = range.begin(); r != range.end(); ++r) {
      const int row = static_cast<int>(r);
      for (std::int64_t c = rowStart[r]; c < rowStart[r + 1]; ++c) {
        const auto [p, i] = contributions[static_cast<std::size_t>(c)];
        const PairBlocks& b = blocks[static_cast<std::size_t>(p)];
        const int* v = tets.getVertexIndices(tetTrianglePairs[static_cast<std::size_t>(p)].first);
        const int triangle = tetTrianglePairs[static_cast<std::size_t>(p)].second;
        // All four columns are written, so T gets both halves of the symmetric block although b.tt
        // stores one.
        for (int j = 0; j < 4; ++j) T.AddEntry(row, v[j], b.tt[static_cast<std::size_t>(lowerIndex(i, j))]);
        for (int k = 0; k < 3; ++k) S.AddEntry(row, surface.triangles(k, triangle), b.ts(i, k));
      }
    }
  });
}

}  // namespace Orvane
