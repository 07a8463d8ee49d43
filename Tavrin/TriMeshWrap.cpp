/*
 * Binds points to triangles as weights in a virtual tet, then replays those weights on moved
 * corners to get positions and velocities. Binding goes through wrapPoint, whether the anchor
 * comes from a closest-point query or from a given embedding, and falls back to the anchor when
 * the tet weights are not finite. Evaluation only needs the stored records and a vertex buffer of
 * the same mesh. The stabilised wrap adds one safe normal per point, which evaluation both reads
 * and replaces, so its result on a collapsed triangle depends on the poses evaluated before.
 */
#include "Tavrin/TriMeshWrap.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/nearestNeighborQuery.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

namespace {

// Calls for different i may run at the same time and in any order, so a body may write only to
// data that belongs to its own i. An exception thrown by a body stops the loop and reaches the
// caller through TBB.
template <typename Body>
void forEachPoint(std::size_t n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(static_cast<int>(i));
  });
}

// n / |n|, or n itself when it is zero.
Eigen::Vector3d unitOrRaw(const Eigen::Vector3d& n) {
  // The comparison also sends a NaN length, and one whose square underflows to zero, to the raw
  // branch, so there is no division by zero here. For example (0, 0, 4) has squared length 16 and
  // becomes (0, 0, 1).
  const double squared = n.squaredNorm();
  return squared > 0.0 ? Eigen::Vector3d(n / std::sqrt(squared)) : n;
}

}  // namespace

namespace {

// Binds q to triangle t with the given anchor weights, or with those of q's
// closest point on the triangle when there are none.
TriWrappedPoint wrapPoint(const TriMeshView& mesh, int triangle, const Eigen::Vector3d& point,
                          const Eigen::Vector3f* anchorWeights) {
  // Must come before the corners are fetched, because the index may come straight from a caller's
  // embedding.
  ORVANE_CHECK(triangle >= 0 && triangle < mesh.numTriangles(),
               "cannot wrap a point onto triangle {} of a mesh of {} triangles", triangle, mesh.numTriangles());
  ORVANE_CHECK(point.allFinite(), "cannot wrap the point ({}, {}, {}): its coordinates are not finite", point[0],
               point[1], point[2]);
  const Eigen::Matrix3d corners = mesh.trianglePositions(triangle);
  // With the point and the corners known to be finite, weights that are not finite further down
  // can only come from the triangle's shape or from overflow, which is what the fallback to the
  // anchor is meant for.
  ORVANE_CHECK(corners.allFinite(), "cannot wrap a point onto triangle {}: its corners are not finite", triangle);
  const Eigen::Vector3d p0 = corners.col(0), p1 = corners.col(1), p2 = corners.col(2);

  TriWrappedPoint wrapped;
  // Given weights are stored as they are, neither normalised nor compared with the closest point.
  wrapped.anchorWeights =
      anchorWeights ? *anchorWeights : projectPointOnTriangle(point, p0, p1, p2).weights.cast<float>();
  // For a zero-area triangle the normal stays zero, the fourth corner falls onto p0 and the tet
  // has no volume. On corners (0,0,0), (1,0,0), (0,1,0) the normal is (0,0,1), and the point
  // (0.25, 0.25, 2) gets the weights (-1.5, 0.25, 0.25, 2), which sum to 1.
  const Eigen::Vector3d normal = unitOrRaw((p1 - p0).cross(p2 - p0));
  wrapped.wrapWeights = pointTetBarycentricWeights(point, p0, p1, p2, p0 + normal).cast<float>();
  wrapped.triVertices = mesh.triangles.col(triangle);
  wrapped.triangle = triangle;
  // A flat virtual tet (zero area), or one so thin that the weights overflow.
  if (!wrapped.wrapWeights.allFinite()) wrapped = flattenToAnchor(wrapped);
  return wrapped;
}

}  // namespace

TriWrappedPoint wrapPointOnTriangle(const TriMeshView& mesh, int triangle, const Eigen::Vector3d& point) {
  return wrapPoint(mesh, triangle, point, nullptr);
}

TriWrappedPoint flattenToAnchor(const TriWrappedPoint& point) {
  TriWrappedPoint flat = point;
  // With w3 at zero the normal no longer contributes, so evaluating the wrap gives the anchor
  // itself whatever the safe normal holds.
  flat.wrapWeights << point.anchorWeights, 0.0f;
  return flat;
}

TriMeshWrap::TriMeshWrap(const TriMeshView& mesh, const TriMeshBVTree& tree, const PositionsRef& points)
    : numTriVerts_(mesh.numVertices()), points_(static_cast<std::size_t>(points.cols())) {
  // An empty point set is accepted even for a mesh without triangles, since no query is then made.
  ORVANE_CHECK(points.cols() == 0 || mesh.numTriangles() > 0, "cannot wrap {} points onto a mesh without triangles",
               points.cols());
  forEachPoint(points_.size(), [&](int i) {
    const Eigen::Vector3d q = points.col(i);
    // Checked here: the tree throws a bare integer for a NaN point.
    ORVANE_CHECK(q.allFinite(), "cannot wrap the point ({}, {}, {}): its coordinates are not finite", q[0], q[1],
                 q[2]);
    // Only the triangle index is taken from the query; wrapPoint computes the anchor weights again
    // from the corners. The slots were allocated by the initialiser, so parallel iterations never
    // resize the vector.
    points_[static_cast<std::size_t>(i)] = wrapPointOnTriangle(mesh, tree.closestPointFromHint(q, 0).triangleIndex, q);
  });
}

TriMeshWrap::TriMeshWrap(const TriMeshView& mesh, const TriMeshEmbedding& anchorEmbedding,
                         const std::vector<Eigen::Vector3d>& pointsWorld)
    : numTriVerts_(mesh.numVertices()) {
  // The loop indexes the embedding and the world points with the same k, so the counts must agree
  // before it starts.
  ORVANE_CHECK(anchorEmbedding.size() == pointsWorld.size(), "size mismatch between anchor points and world points");
  points_.resize(pointsWorld.size());
  forEachPoint(points_.size(), [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    // The corner indices are read from the mesh and not from the embedding. If the tet is
    // degenerate, the point falls back to the given anchor weights, that is, to the embedded
    // point.
    points_[k] = wrapPoint(mesh, anchorEmbedding.triangleIndices()[k], pointsWorld[k], &anchorEmbedding.weights()[k]);
  });
}

// Each triVertices entry must be below numTriVerts: later checks compare only the buffer's column
// count with this number, not the indices.
TriMeshWrap::TriMeshWrap(std::vector<TriWrappedPoint>&& points, int numTriVerts)
    : numTriVerts_(numTriVerts), points_(std::move(points)) {}

void TriMeshWrap::checkMeshPositions(const PositionsRef& meshPositions) const {
  ORVANE_CHECK(meshPositions.cols() == numTriVerts_,
               "mesh vertex buffer doesn't have expected dimensions ({} instead of {})", meshPositions.cols(),
               numTriVerts_);
}

void TriMeshWrap::checkPointPositions(Eigen::Index count) const {
  const int expected = narrow<int>(points_.size());
  ORVANE_CHECK(count == expected, "points vertex buffer doesn't have expected dimensions ({} instead of {})", count,
               expected);
}

Eigen::Vector3d TriMeshWrap::anchorPosition(int i, const PositionsRef& meshPositions) const {
  const TriWrappedPoint& p = points_[static_cast<std::size_t>(i)];
  // Weights are stored as floats and positions as doubles; Eigen does not mix the two in one
  // expression.
  const Eigen::Vector3d a = p.anchorWeights.cast<double>();
  return a[0] * meshPositions.col(p.triVertices[0]) + a[1] * meshPositions.col(p.triVertices[1]) +
         a[2] * meshPositions.col(p.triVertices[2]);
}

void TriMeshWrap::computeAnchorPositions(const PositionsRef& meshPositions, PositionsOut pointPositions,
                                         bool accumulate) const {
  checkMeshPositions(meshPositions);
  checkPointPositions(pointPositions.cols());
  forEachPoint(points_.size(), [&](int i) {
    const Eigen::Vector3d anchor = anchorPosition(i, meshPositions);
    // Accumulating needs columns that already hold meaningful values, for example when several
    // contributions are summed into one buffer.
    if (accumulate) {
      pointPositions.col(i) += anchor;
    } else {
      pointPositions.col(i) = anchor;
    }
  });
}

std::vector<Eigen::Vector3d> TriMeshWrap::computeAnchorPositions(const PositionsRef& meshPositions) const {
  std::vector<Eigen::Vector3d> anchors(points_.size());
  // Must overwrite, not accumulate: Eigen leaves the coefficients of the new vectors unset.
  computeAnchorPositions(meshPositions, pointsView(anchors), false);
  return anchors;
}

// Only the anchors are carried over; the offset along the normal, held in wrapWeights, is dropped.
TriMeshEmbedding TriMeshWrap::anchorEmbedding() const {
  std::vector<Eigen::Vector3f> weights(points_.size());
  std::vector<Eigen::Vector3i> vertices(points_.size());
  std::vector<std::int32_t> triangles(points_.size());
  forEachPoint(points_.size(), [&](int i) {
    const auto k = static_cast<std::size_t>(i);
    weights[k] = points_[k].anchorWeights;
    vertices[k] = points_[k].triVertices;
    triangles[k] = points_[k].triangle;
  });
  return TriMeshEmbedding(std::move(weights), std::move(vertices), std::move(triangles), numTriVerts_);
}

namespace {

// The velocity of wrapped point p on corners x0, x1, x2; `normalValid`: the
// triangle has a trustworthy stable normal.
Eigen::Vector3d wrappedVelocity(const TriWrappedPoint& p, const Eigen::Vector3d& x0, const Eigen::Vector3d& x1,
                                const Eigen::Vector3d& x2, const PositionsRef& vertexVelocities, bool normalValid) {
  const Eigen::Vector3d v0 = vertexVelocities.col(p.triVertices[0]), v1 = vertexVelocities.col(p.triVertices[1]),
                        v2 = vertexVelocities.col(p.triVertices[2]);
  const Eigen::Vector4f& w = p.wrapWeights;
  const double w3 = w[3];
  // The virtual corner p0 + n̂ travels with p0, so its weight w3 is added to w0.
  Eigen::Vector3d v = static_cast<double>(w[0] + w[3]) * v0 + static_cast<double>(w[1]) * v1 +
                      static_cast<double>(w[2]) * v2;
  if (normalValid) {
    // This is the product rule applied to the cross product of the edges, divided by that
    // product's length e. On the corners (0,0,0), (1,0,0), (0,1,0) with v1 = (0,0,1) and the
    // others at rest, the rate is (-1,0,0) and e is 1, so w3 = 2 adds (-2,0,0).
    const double e = (x1 - x0).cross(x2 - x0).norm();
    if (e != 0.0) v += w3 * ((v1 - v0).cross(x2 - x0) + (x1 - x0).cross(v2 - v0)) / e;
  }
  return v;
}

// The position of wrapped point p on corners p0, p1, p2, updating the safe
// normal from the triangle's stable normal when that is valid.
Eigen::Vector3d wrappedPosition(const TriWrappedPoint& p, const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                                const Eigen::Vector3d& p2, const StableNormal& normal, Eigen::Vector3d& safeNormal) {
  // When the normal is not valid, safeNormal keeps its earlier value and is used below. The
  // weights (-1.5, 0.25, 0.25, 2) on a triangle stretched to (0,0,0), (2,0,0), (0,1,0) give (0.5,
  // 0.25, 2): the in-plane part stretches and the height stays 2.
  if (normal.valid) safeNormal = normal.normal;
  const Eigen::Vector4f& w = p.wrapWeights;
  return static_cast<double>(w[0] + w[3]) * p0 + static_cast<double>(w[1]) * p1 + static_cast<double>(w[2]) * p2 +
         static_cast<double>(w[3]) * safeNormal;
}

}  // namespace

Eigen::Vector3d TriMeshWrap::pointVelocity(int i, const PositionsRef& meshPositions,
                                           const PositionsRef& vertexVelocities) const {
  const TriWrappedPoint& p = points_[static_cast<std::size_t>(i)];
  const Eigen::Vector3d x0 = meshPositions.col(p.triVertices[0]), x1 = meshPositions.col(p.triVertices[1]),
                        x2 = meshPositions.col(p.triVertices[2]);
  // Only the validity of the normal matters here; no safe normal is read or changed.
  return wrappedVelocity(p, x0, x1, x2, vertexVelocities, stableTriangleNormal(x0, x1, x2).valid);
}

// A moved-from vector is empty, as the wrap handed in must be left.
StabilizedTriMeshWrap::StabilizedTriMeshWrap(TriMeshWrap&& wrap, const TriMeshView& mesh)
    : TriMeshWrap(std::move(wrap)) {
  safeNormals_.resize(static_cast<std::size_t>(narrow<int>(points_.size())));
  forEachPoint(points_.size(), [&](int i) {
    // Reads this object's points_, because the base initialiser has already taken them out of
    // `wrap`.
    const int t = points_[static_cast<std::size_t>(i)].triangle;
    ORVANE_CHECK(t >= 0 && t < mesh.numTriangles(), "point {} is wrapped to triangle {} of a mesh of {} triangles", i,
                 t, mesh.numTriangles());
    // Gives each point a fallback before the first evaluation. A zero-area triangle stores a zero
    // vector, so the point has no offset until a valid normal replaces it.
    safeNormals_[static_cast<std::size_t>(i)] = unitOrRaw(mesh.triangleCrossProduct(t));
  });
}

StabilizedTriMeshWrap::StabilizedTriMeshWrap(TriMeshWrap&& wrap, std::vector<Eigen::Vector3d>&& safeNormals)
    : TriMeshWrap(std::move(wrap)), safeNormals_(std::move(safeNormals)) {
  // Compares the members, since both arguments have been moved from by now.
  ORVANE_CHECK(safeNormals_.size() == points_.size(), "{} safe normals for {} wrapped points", safeNormals_.size(),
               points_.size());
}

Eigen::Vector3d StabilizedTriMeshWrap::computePosition(int i, Eigen::Vector3d& safeNormal,
                                                       const PositionsRef& meshPositions) const {
  const TriWrappedPoint& p = points_[static_cast<std::size_t>(i)];
  const Eigen::Vector3d p0 = meshPositions.col(p.triVertices[0]), p1 = meshPositions.col(p.triVertices[1]),
                        p2 = meshPositions.col(p.triVertices[2]);
  return wrappedPosition(p, p0, p1, p2, stableTriangleNormal(p0, p1, p2), safeNormal);
}

Eigen::Vector3d StabilizedTriMeshWrap::computePosition(int i, const PositionsRef& meshPositions) {
  // Updates the stored normal of point i, so concurrent calls are fine for different points but
  // not for the same one.
  return computePosition(i, safeNormals_[static_cast<std::size_t>(i)], meshPositions);
}

Eigen::Vector3d StabilizedTriMeshWrap::computePosition(int i, const PositionsRef& meshPositions,
                                                       const PositionsRef& vertexVelocities,
                                                       Eigen::Vector3d& velocity) {
  const auto k = static_cast<std::size_t>(i);
  const TriWrappedPoint& p = points_[k];
  const Eigen::Vector3d p0 = meshPositions.col(p.triVertices[0]), p1 = meshPositions.col(p.triVertices[1]),
                        p2 = meshPositions.col(p.triVertices[2]);
  const StableNormal normal = stableTriangleNormal(p0, p1, p2);
  // Without a valid normal the position uses a held, constant normal, and the velocity accordingly
  // leaves out the normal's rate.
  velocity = wrappedVelocity(p, p0, p1, p2, vertexVelocities, normal.valid);
  return wrappedPosition(p, p0, p1, p2, normal, safeNormals_[k]);
}

void StabilizedTriMeshWrap::computePositions(PositionsOut pointPositions, PositionsOut safeNormals,
                                             const PositionsRef& meshPositions, bool accumulate) const {
  checkMeshPositions(meshPositions);
  const int expected = narrow<int>(points_.size());
  ORVANE_CHECK(safeNormals.cols() == expected, "normal buffer doesn't have expected dimensions ({} instead of {})",
               safeNormals.cols(), expected);
  checkPointPositions(pointPositions.cols());
  forEachPoint(points_.size(), [&](int i) {
    // Works on a copy, since computePosition needs a plain vector to update; the result is then
    // written back to the caller's column.
    Eigen::Vector3d normal = safeNormals.col(i);
    const Eigen::Vector3d position = computePosition(i, normal, meshPositions);
    safeNormals.col(i) = normal;
    // Accumulation applies to the positions only; the safe normals are replaced in either mode.
    if (accumulate) {
      pointPositions.col(i) += position;
    } else {
      pointPositions.col(i) = position;
    }
  });
}

void StabilizedTriMeshWrap::computePositions(PositionsOut pointPositions, const PositionsRef& meshPositions,
                                             bool accumulate) {
  // Hands the member normals to the const overload as its buffer, so they are updated in place for
  // the next pose.
  computePositions(pointPositions, pointsView(safeNormals_), meshPositions, accumulate);
}

std::vector<Eigen::Vector3d> StabilizedTriMeshWrap::computePositions(const PositionsRef& meshPositions) {
  std::vector<Eigen::Vector3d> positions(points_.size());
  // This also advances the stored safe normals, so it is not a pure query.
  computePositions(pointsView(positions), meshPositions, false);
  return positions;
}

}  // namespace Orvane
