/*
 * Wraps position and index arrays in maps without copying them, and computes whole-mesh quantities
 * by running over those maps: bounds, content hash, edge lengths, connected components and vertex
 * areas. TriMeshData owns the vectors that such a view can look at, so it has to outlive its
 * views. The view methods use triangle corners as column numbers without testing them, whereas the
 * gather functions check each index they are given. The normal of a single triangle is computed
 * separately, with tests that reject shapes whose direction would be mostly rounding error.
 */
#include "Core/TriMeshView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "Core/ContentHash.h"
#include "Core/ErrorHandling.h"
#include "Core/UnionFind.h"

namespace Orvane {

namespace {

// data() of an empty vector may be null, and reaching through it for the first coordinate would be
// invalid. A null pointer is fine for a map with no columns.
const double* firstCoordinate(const std::vector<Eigen::Vector3d>& v) {
  return v.empty() ? nullptr : v.data()->data();
}
const int* firstIndex(const std::vector<Eigen::Vector3i>& v) {
  return v.empty() ? nullptr : v.data()->data();
}


}  // namespace

TriMeshView::TriMeshView(const std::vector<Eigen::Vector3d>& p, const std::vector<Eigen::Vector3i>& t)
    : positions(firstCoordinate(p), 3, narrow<int>(p.size())),
      triangles(firstIndex(t), 3, narrow<int>(t.size())) {}

namespace {
// Runs inside the constructor's initialisers, so a negative count is caught before a map is made
// with it.
int checkedCount(int count, const char* what) {
  ORVANE_CHECK(count >= 0, "A triangle mesh view needs a non-negative {} count, got {}", what, count);
  return count;
}
}  // namespace

TriMeshView::TriMeshView(int numVertices, const double* p, int numTriangles, const int* t)
    : positions(p, 3, checkedCount(numVertices, "vertex")),
      triangles(t, 3, checkedCount(numTriangles, "triangle")) {}

// Eigen counts columns in a wider type than int; narrowing here keeps the plain casts in
// numVertices and numTriangles exact.
TriMeshView::TriMeshView(const PositionMap& p, const TriangleMap& t)
    : positions(p.data(), 3, narrow<int>(p.cols())), triangles(t.data(), 3, narrow<int>(t.cols())) {}

TriMeshView::TriMeshView(Span<const Eigen::Vector3d> p, Span<const Eigen::Vector3i> t)
    : positions(p.empty() ? nullptr : p.data()->data(), 3, narrow<int>(p.size())),
      triangles(t.empty() ? nullptr : t.data()->data(), 3, narrow<int>(t.size())) {}

TriMeshView& TriMeshView::operator=(const TriMeshView& other) {
  // Assigning a map would copy the viewed values; rebuild the maps instead.
  new (&positions) PositionMap(other.positions.data(), 3, other.positions.cols());
  new (&triangles) TriangleMap(other.triangles.data(), 3, other.triangles.cols());
  return *this;
}

Eigen::AlignedBox3d TriMeshView::boundingBox() const {
  Eigen::AlignedBox3d box;  // empty
  const int n = numVertices();
  if (n == 0) return box;
  // Starting from vertex 0 rather than from infinities means a NaN there stays, as comparisons
  // with it are false, while a NaN in a later vertex is passed over.
  Eigen::Vector3d lo = positions.col(0), hi = positions.col(0);
  for (int i = 1; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double x = positions(k, i);
      if (x < lo[k]) lo[k] = x;
      if (hi[k] < x) hi[k] = x;
    }
  }
  box.min() = lo;
  box.max() = hi;
  return box;
}

// The start value, the order of the folds and the key functions all shape the result, so changing
// one of them would orphan data stored under earlier hashes.
std::uint64_t TriMeshView::hash() const {
  std::uint64_t h = 0;
  foldCoordinatesIntoHash(h, positions.data(), 3 * static_cast<std::size_t>(positions.cols()));
  const int* t = triangles.data();
  const Eigen::Index indices = 3 * triangles.cols();
  for (Eigen::Index i = 0; i < indices; ++i) foldIntoHash(h, indexHashKey(t[i]));
  return h;
}

double TriMeshView::meanSquaredEdgeLength() const {
  double sum = 0.0;
  const int m = numTriangles();
  for (int t = 0; t < m; ++t) {
    const auto p0 = positions.col(triangles(0, t));
    const auto p1 = positions.col(triangles(1, t));
    const auto p2 = positions.col(triangles(2, t));
    sum += (p0 - p1).squaredNorm() + (p1 - p2).squaredNorm() + (p2 - p0).squaredNorm();
  }
  // 3.0 * m is computed in double and cannot overflow an int. A single right triangle with legs of
  // 1 gives (1 + 2 + 1) / 3.
  return sum / (3.0 * m);
}

MeshComponents TriMeshView::connectedComponents() const {
  const int n = numVertices(), m = numTriangles();
  // Triangles are joined through shared vertices, so two that touch at one corner belong together.
  // A vertex in no triangle remains a component of its own.
  UnionFind sets(static_cast<std::size_t>(n));
  for (int t = 0; t < m; ++t) {
    const int c0 = triangles(0, t), c1 = triangles(1, t), c2 = triangles(2, t);
    sets.unite(c0, c1);
    sets.unite(c1, c2);
    sets.unite(c2, c0);
  }
  MeshComponents result;
  result.vertexComponent.assign(n, -1);
  for (int i = 0; i < n; ++i) {
    const auto r = static_cast<int>(sets.find(i));
    // The root's entry doubles as the number of its whole set and is filled when the first member
    // is reached, possibly before the root itself. With vertex 0 alone and a triangle (1,2,3)
    // whose root is 3, vertex 0 gets 0, then vertex 1 writes 1 into entry 3 and copies it. The
    // ascending scan makes the numbering independent of which vertex is the root.
    if (result.vertexComponent[r] < 0) result.vertexComponent[r] = result.numComponents++;
    result.vertexComponent[i] = result.vertexComponent[r];
  }
  return result;
}

std::vector<float> TriMeshView::vertexAreas() const {
  std::vector<float> areas(numVertices(), 0.0f);
  const int m = numTriangles();
  for (int t = 0; t < m; ++t) {
    const Eigen::Vector3d c = triangleCrossProduct(t);
    const float x = static_cast<float>(c[0]), y = static_cast<float>(c[1]),
                z = static_cast<float>(c[2]);
    // Float addition depends on its order, so rearranging these terms can change the last digit of
    // the areas.
    const float a = std::sqrt(z * z + y * y + x * x);
    for (int k = 0; k < 3; ++k) areas[triangles(k, t)] += a;
  }
  // Each entry has collected doubled areas, and a third of a half is a sixth.
  for (float& a : areas) a *= 0.16666667f;
  return areas;
}

bool TriMeshView::operator==(const TriMeshView& other) const {
  if (positions.cols() != other.positions.cols()) return false;
  const Eigen::Index coordinates = 3 * positions.cols();
  // Coordinates are compared as numbers because a bytewise comparison would tell 0.0 from -0.0.
  for (Eigen::Index i = 0; i < coordinates; ++i)
    if (!(positions.data()[i] == other.positions.data()[i])) return false;
  if (triangles.cols() != other.triangles.cols()) return false;
  const Eigen::Index indices = 3 * triangles.cols();
  // Without triangles the pointers may be null, which memcmp does not allow even for a length of
  // zero.
  return indices == 0 ||
         std::memcmp(triangles.data(), other.triangles.data(), indices * sizeof(int)) == 0;
}

TriMeshData::TriMeshData(std::vector<Eigen::Vector3d>&& p, std::vector<Eigen::Vector3i>&& t)
    : positions(std::move(p)), triangles(std::move(t)) {
  p.clear();
  t.clear();
}

TriMeshData::TriMeshData(
    const Eigen::Ref<const Eigen::Matrix3Xd, 0, Eigen::OuterStride<>>& p,
    const Eigen::Ref<const Eigen::Matrix<int, 3, Eigen::Dynamic>, 0, Eigen::OuterStride<>>& t)
    : positions(columnsToVector(p)), triangles(columnsToVector(t)) {}

void TriMeshData::setMesh(std::vector<Eigen::Vector3d>&& p, std::vector<Eigen::Vector3i>&& t) {
  positions = std::move(p);
  triangles = std::move(t);
  // Swapping with a fresh vector also releases storage, which clear() would keep. The arguments
  // must not be this record's own vectors, since the swap would then empty the new mesh.
  std::vector<Eigen::Vector3d>().swap(p);
  std::vector<Eigen::Vector3i>().swap(t);
}

bool TriMeshData::operator==(const TriMeshData& other) const {
  return positions == other.positions && triangles == other.triangles;
}

StableNormal stableTriangleNormal(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                  const Eigen::Vector3d& p2) {
  const StableNormal invalid{Eigen::Vector3d(1.0, 0.0, 0.0), false};
  // Tested first: min and max below drop a NaN depending on where it stands.
  if (!p0.allFinite() || !p1.allFinite() || !p2.allFinite()) return invalid;
  const Eigen::Vector3d e01 = p1 - p0, e12 = p2 - p1, e20 = p0 - p2;
  const double l01 = e01.squaredNorm(), l12 = e12.squaredNorm(), l20 = e20.squaredNorm();

  // Edges shorter than a few ulps of the coordinates carry no direction.
  const double largest = std::max({p0.cwiseAbs().maxCoeff(), p1.cwiseAbs().maxCoeff(),
                                   p2.cwiseAbs().maxCoeff()});
  // This is 32 times the double epsilon, scaled by the largest coordinate: for coordinates up to
  // 1024 it is 2^-37, about 7.3e-12.
  const double s = std::ldexp(1.0, -47) * largest;
  const double d = std::min(l01, std::min(l12, l20));
  // Comparing squares avoids a root, and equality counts as too short so that three points at the
  // origin, where both sides are 0, are rejected.
  if (s * s >= d) return invalid;
  // A subnormal square has lost digits and an infinite one has overflowed. Passing this test also
  // means that no edge length below is zero.
  if (!std::isnormal(d)) return invalid;

  const Eigen::Vector3d u01 = e01 / std::sqrt(l01), u12 = e12 / std::sqrt(l12),
                        u20 = e20 / std::sqrt(l20);
  // Each corner's cross product points along the normal with the sine of the
  // corner angle as length; summing them lets the well-shaped corners carry a
  // sliver.
  const Eigen::Vector3d c[3] = {u20.cross(u01), u01.cross(u12), u12.cross(u20)};
  // The edges run round the triangle, so one of the two at each corner points into it; the minus
  // sign turns that edge outward and gives the cosine of the inner angle.
  const double cosines[3] = {-u20.dot(u01), -u01.dot(u12), -u12.dot(u20)};
  // A tiny sine occurs near 0 and near 180 degrees, and the cosine tells them apart. For (0,0,0),
  // (1,0,0), (0.5,1e-5,0) the last corner has a squared sine of about 1.6e-9 and a cosine near -1,
  // so the triangle is rejected. With (1,1e-5,0) as third point the tiny angle has a cosine near 1
  // and passes.
  for (int k = 0; k < 3; ++k)
    if (c[k].squaredNorm() <= 3e-8 && cosines[k] <= 0.5) return invalid;

  const Eigen::Vector3d sum = c[0] + c[1] + c[2];
  const double length2 = sum.squaredNorm();
  return {length2 > 0.0 ? Eigen::Vector3d(sum / std::sqrt(length2)) : sum, true};
}

// The output follows the index list, so an index listed twice yields two equal columns.
Eigen::Matrix3Xd gatherPositions(const std::vector<Eigen::Vector3d>& positions,
                                 const std::vector<int>& indices) {
  Eigen::Matrix3Xd out(3, indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const int v = indices[i];
    ORVANE_CHECK(v >= 0 && static_cast<std::size_t>(v) < positions.size(),
                 "Vertex index {} is out of range for {} vertices", v, positions.size());
    out.col(i) = positions[v];
  }
  return out;
}

// Corner numbers are copied as they are and still refer to the original vertex numbering, not to
// the columns of a gatherPositions result.
std::vector<Eigen::Vector3i> gatherTriangles(const std::vector<Eigen::Vector3i>& triangles,
                                             const std::vector<int>& indices) {
  std::vector<Eigen::Vector3i> out;
  out.reserve(indices.size());
  for (const int t : indices) {
    ORVANE_CHECK(t >= 0 && static_cast<std::size_t>(t) < triangles.size(),
                 "Triangle index {} is out of range for {} triangles", t, triangles.size());
    out.push_back(triangles[t]);
  }
  return out;
}

std::vector<Eigen::Vector3d> columnsToVector(
    const Eigen::Ref<const Eigen::Matrix3Xd, 0, Eigen::OuterStride<>>& columns) {
  std::vector<Eigen::Vector3d> out(columns.cols());
  // Copying column by column respects the outer stride: with a stride of 4, column i starts at
  // element 4i and the gaps are left out.
  for (Eigen::Index i = 0; i < columns.cols(); ++i) out[i] = columns.col(i);
  return out;
}

std::vector<Eigen::Vector3i> columnsToVector(
    const Eigen::Ref<const Eigen::Matrix<int, 3, Eigen::Dynamic>, 0, Eigen::OuterStride<>>& columns) {
  std::vector<Eigen::Vector3i> out(columns.cols());
  for (Eigen::Index i = 0; i < columns.cols(); ++i) out[i] = columns.col(i);
  return out;
}

}  // namespace Orvane
