// Oracles: a triangle in the z = 0 plane moved by a known map (in-plane
// stretch and shear, rotation, translation), under which a wrapped point must
// land on the image of its in-plane part plus its distance along the new unit
// normal; brute-force closest triangles; finite differences of positions for
// velocities.
#include "Tavrin/TriMeshWrap.h"

#include <cmath>
#include <limits>
#include <random>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "Halden/nearestNeighborQuery.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3Xd;
using Eigen::Vector3d;
using Orvane::pointsView;
using Orvane::StabilizedTriMeshWrap;
using Orvane::TriMeshWrap;
using Orvane::TriWrappedPoint;

// Weights are floats: positions agree to a few float ulps of the coordinates.
constexpr double kFloatTolerance = 1e-6;

// An affine map: the linear part is applied first, then the translation. Directions such as
// normals must go through the linear part alone.
struct Placement {
  Matrix3d linear;
  Vector3d translation;
  Vector3d apply(const Vector3d& p) const { return linear * p + translation; }
};

// In-plane stretch and shear of z = 0, then a rotation and a translation.
Placement movedPlacement() {
  Matrix3d inPlane;
  // Filled row by row, so x becomes 1.7 x + 0.4 y and y becomes -0.2 x + 0.6 y. The in-plane
  // determinant is 1.02 + 0.08 = 1.1, positive, so the triangle keeps its orientation. The z axis
  // stays a unit vector, so the rotation alone gives the new normal.
  inPlane << 1.7, 0.4, 0, -0.2, 0.6, 0, 0, 0, 1;
  // AngleAxisd expects a unit axis; without normalized() the result would not be a rotation and
  // the normal would change length.
  const Matrix3d rotation = Eigen::AngleAxisd(0.9, Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  return {rotation * inPlane, Vector3d(3, -1, 2)};
}

Matrix3Xd placed(const Placement& placement, const Matrix3Xd& positions) {
  Matrix3Xd out(3, positions.cols());
  for (Eigen::Index i = 0; i < positions.cols(); ++i) out.col(i) = placement.apply(positions.col(i));
  return out;
}

// The triangle has corners (0, 0, 0), (1, 0, 0) and (0, 1, 0). A wrapped point is a weighted sum
// of these three and a fourth vertex, corner 0 plus the unit normal, so it keeps its distance
// however the triangle stretches.
TEST(TriMeshWrap, FollowsTheTriangleAtItsSignedDistance) {
  const auto triangle = Orvane::test::openTriangle();
  const Orvane::TriMeshView mesh = triangle.view();
  const Placement moved = movedPlacement();
  const Matrix3Xd movedPositions = placed(moved, mesh.positions);
  const Vector3d movedNormal = (moved.linear * Vector3d::UnitZ()).normalized();

  struct Case {
    const char* name;
    Vector3d point;
    Vector3d anchor;  // closest point on the triangle
  };
  // The second point exceeds the edge x + y = 1 by 1.5, so half of that comes off each coordinate:
  // (1.5, 1) goes to (0.75, 0.25). The last one has its x clamped to 0 and keeps y = 0.25.
  const Case cases[] = {
      {"interior, in the plane", {0.25, 0.25, 0}, {0.25, 0.25, 0}},
      {"outside, in the plane", {1.5, 1.0, 0}, {0.75, 0.25, 0}},
      {"above", {0.25, 0.5, 0.75}, {0.25, 0.5, 0}},
      {"below and outside", {-0.5, 0.25, -2}, {0, 0.25, 0}},
  };
  for (const Case& c : cases) {
    const TriWrappedPoint p = Orvane::wrapPointOnTriangle(mesh, 0, c.point);
    EXPECT_EQ(p.triangle, 0) << c.name;
    EXPECT_EQ(p.triVertices, Eigen::Vector3i(0, 1, 2)) << c.name;
    // The fourth weight is the signed distance itself, negative below the plane. The point above,
    // (0.25, 0.5, 0.75), gets the weights (-0.5, 0.25, 0.5, 0.75): the first one takes up the
    // distance so that the sum stays 1.
    EXPECT_FLOAT_EQ(p.wrapWeights[3], static_cast<float>(c.point.z())) << c.name;
    EXPECT_NEAR(p.wrapWeights.sum(), 1.0f, 1e-6f) << c.name;
    EXPECT_TRUE(mesh.pointFromBarycentric(0, p.anchorWeights.cast<double>()).isApprox(c.anchor, 1e-7)) << c.name;

    StabilizedTriMeshWrap wrap(TriMeshWrap({p}, 3), mesh);
    EXPECT_TRUE(wrap.computePosition(0, mesh.positions).isApprox(c.point, kFloatTolerance)) << c.name;
    const Vector3d inPlane(c.point.x(), c.point.y(), 0);
    const Vector3d expected = moved.apply(inPlane) + c.point.z() * movedNormal;
    EXPECT_LT((wrap.computePosition(0, movedPositions) - expected).norm(), kFloatTolerance) << c.name;
    EXPECT_LT((wrap.anchorPosition(0, movedPositions) - moved.apply(c.anchor)).norm(), kFloatTolerance) << c.name;
    // The stored normal is the one left by the last computePosition, here on the moved mesh, so
    // this check has to follow that call.
    EXPECT_LT((wrap.safeNormals()[0] - movedNormal).norm(), 1e-12) << c.name;
  }

  // A dyadic point in the plane: w3 is exactly 0 and the anchor weights are the
  // tet weights, so anchor and position coincide on any mesh.
  const TriWrappedPoint flat = Orvane::wrapPointOnTriangle(mesh, 0, Vector3d(0.25, 0.25, 0));
  EXPECT_EQ(flat.wrapWeights, Eigen::Vector4f(0.5f, 0.25f, 0.25f, 0.0f));
  EXPECT_EQ(flat.anchorWeights, Eigen::Vector3f(0.5f, 0.25f, 0.25f));
}

TEST(TriMeshWrap, FlattenedPointEvaluatesToItsAnchor) {
  const auto triangle = Orvane::test::openTriangle();
  const TriWrappedPoint p = Orvane::wrapPointOnTriangle(triangle.view(), 0, Vector3d(2, 2, 1));
  const TriWrappedPoint pinned = Orvane::flattenToAnchor(p);
  // Flattening copies the anchor weights and sets the distance weight to 0. The point (2, 2, 1)
  // thereby loses both its height and its in-plane offset, and the normal no longer affects where
  // it lands.
  EXPECT_EQ(pinned.wrapWeights, Eigen::Vector4f(p.anchorWeights[0], p.anchorWeights[1], p.anchorWeights[2], 0.0f));
  StabilizedTriMeshWrap wrap(TriMeshWrap({pinned}, 3), triangle.view());
  const Matrix3Xd moved = placed(movedPlacement(), triangle.view().positions);
  // The two agree exactly because they blend the same corners with the same weights and the fourth
  // vertex counts for nothing.
  EXPECT_EQ(wrap.computePosition(0, moved), wrap.anchorPosition(0, moved));
}

TEST(TriMeshWrap, ZeroAreaTriangleBindsToTheAnchor) {
  // Corners on a line, and all three on one point.
  const Orvane::test::TriMesh meshes[] = {
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}},
      {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}},
  };
  for (const auto& m : meshes) {
    const TriWrappedPoint p = Orvane::wrapPointOnTriangle(m.view(), 0, Vector3d(0.5, 1, 0.25));
    EXPECT_TRUE(p.wrapWeights.allFinite());
    EXPECT_TRUE(p.anchorWeights.allFinite());
    // A triangle without area has no normal and no in-plane coordinates, and solving for weights
    // would divide by zero. The point is bound as if flattened: on the first mesh (0.5, 1, 0.25)
    // sticks to (0.5, 0, 0) and its offset is dropped.
    EXPECT_EQ(p.wrapWeights, Orvane::flattenToAnchor(p).wrapWeights);
    // The degenerate triangle's raw cross product (zero) is its safe normal.
    StabilizedTriMeshWrap wrap(TriMeshWrap({p}, 3), m.view());
    EXPECT_EQ(wrap.safeNormals()[0], Vector3d::Zero());
    EXPECT_TRUE(wrap.computePosition(0, m.view().positions).allFinite());
  }
}

// computePosition remembers the last usable normal of each point and falls back on it when the
// triangle degenerates, so the outcome depends on the order of the calls below.
TEST(TriMeshWrap, CollapsedTriangleKeepsTheLastValidNormal) {
  const auto triangle = Orvane::test::openTriangle();
  StabilizedTriMeshWrap wrap(TriMeshWrap({Orvane::wrapPointOnTriangle(triangle.view(), 0, Vector3d(0.2, 0.2, 1))}, 3),
                             triangle.view());
  const Placement moved = movedPlacement();
  const Vector3d movedNormal = (moved.linear * Vector3d::UnitZ()).normalized();
  // The result is dropped, but the call is needed: it stores the moved normal. Without it the wrap
  // would still hold the rest normal (0, 0, 1), and the collapsed frames would push the point in
  // that direction.
  wrap.computePosition(0, placed(moved, triangle.view().positions));

  // Collapse the triangle onto a segment: the last valid normal carries the point.
  Matrix3Xd collapsed = placed(moved, triangle.view().positions);
  // Corner 2 moves to the middle of the opposite edge, which leaves a cross product of zero or
  // mere rounding noise. Normalizing that noise would give an arbitrary direction.
  collapsed.col(2) = 0.5 * (collapsed.col(0) + collapsed.col(1));
  // The second frame shows that the fallback does not overwrite the stored normal with the
  // degenerate one.
  for (int frame = 0; frame < 2; ++frame) {
    const Vector3d p = wrap.computePosition(0, collapsed);
    EXPECT_LT((wrap.safeNormals()[0] - movedNormal).norm(), 1e-12) << frame;
    // Measured from corner 0 along the old normal, the height is still 1; the in-plane part is
    // perpendicular to that normal and adds nothing.
    EXPECT_NEAR((p - collapsed.col(0)).dot(movedNormal), 1.0, kFloatTolerance) << frame;
  }
  // Valid again, flipped: the new normal takes over.
  Matrix3Xd flipped = triangle.view().positions;
  // Moving corner 2 from (0, 1, 0) to (0, -1, 0) reverses the winding, so the normal becomes (0,
  // 0, -1). The point at height 1 changes to the other side, z = -1.
  flipped.col(2).y() = -1;
  const Vector3d p = wrap.computePosition(0, flipped);
  EXPECT_EQ(wrap.safeNormals()[0], Vector3d(0, 0, -1));
  EXPECT_NEAR(p.z(), -1.0, kFloatTolerance);
}

TEST(TriMeshWrap, BulkEvaluationChecksItsBuffersFirst) {
  const auto triangle = Orvane::test::openTriangle();
  const Orvane::TriMeshView mesh = triangle.view();
  StabilizedTriMeshWrap wrap(
      TriMeshWrap({Orvane::wrapPointOnTriangle(mesh, 0, Vector3d(0.2, 0.2, 1)),
                   Orvane::wrapPointOnTriangle(mesh, 0, Vector3d(0.7, 0.1, -0.5))},
                  3),
      mesh);
  const Matrix3Xd positions = mesh.positions;
  // A value that no evaluation here produces, so a partial write by a refused call would show up.
  const Matrix3Xd sentinel = Matrix3Xd::Constant(3, 2, 7.0);
  Matrix3Xd out = sentinel, normals = Matrix3Xd::Zero(3, 2);
  using Orvane::test::expectCheckFailure;
  expectCheckFailure([&] { wrap.computePositions(out, positions.leftCols(2), false); },
                     "mesh vertex buffer doesn't have expected dimensions (2 instead of 3)");
  expectCheckFailure([&] { wrap.computeAnchorPositions(Matrix3Xd::Zero(3, 4), out, false); },
                     "mesh vertex buffer doesn't have expected dimensions (4 instead of 3)");
  // Normals are kept per wrapped point and not per triangle: two points on the one triangle need
  // two columns.
  Matrix3Xd wrongNormals = Matrix3Xd::Zero(3, 1);
  expectCheckFailure([&] { wrap.computePositions(out, wrongNormals, positions, false); },
                     "normal buffer doesn't have expected dimensions (1 instead of 2)");
  // Three columns would fit the mesh vertices but not the two points, so this also catches a check
  // against the wrong count.
  Matrix3Xd wrongOut = Matrix3Xd::Constant(3, 3, 7.0);
  expectCheckFailure([&] { wrap.computePositions(wrongOut, positions, false); },
                     "points vertex buffer doesn't have expected dimensions (3 instead of 2)");
  expectCheckFailure([&] { wrap.computeAnchorPositions(positions, wrongOut, false); },
                     "points vertex buffer doesn't have expected dimensions (3 instead of 2)");
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(wrongOut, Matrix3Xd::Constant(3, 3, 7.0));

  // The caller's normal buffer is read and written like the wrap's own.
  wrap.computePositions(out, normals, positions, false);
  EXPECT_EQ(normals, Matrix3Xd(pointsView(wrap.safeNormals())));
  const std::vector<Eigen::Vector3d> expected = wrap.computePositions(positions);
  EXPECT_EQ(out, Matrix3Xd(pointsView(expected)));
  // The last argument adds to the buffer instead of overwriting it. The buffer already holds the
  // positions, so the result is exactly twice them.
  wrap.computePositions(out, positions, true);
  EXPECT_EQ(out, Matrix3Xd(2 * pointsView(expected)));
  Matrix3Xd anchors = sentinel;
  wrap.computeAnchorPositions(positions, anchors, true);
  EXPECT_EQ(anchors, Matrix3Xd(sentinel + pointsView(wrap.computeAnchorPositions(positions))));

  // An empty wrap evaluates to nothing, yet still checks the mesh.
  StabilizedTriMeshWrap empty(TriMeshWrap({}, 3), mesh);
  Matrix3Xd none(3, 0);
  empty.computePositions(none, positions, false);
  expectCheckFailure([&] { empty.computePositions(none, positions.leftCols(1), false); },
                     "mesh vertex buffer doesn't have expected dimensions (1 instead of 3)");
}

// Positions are differentiated numerically along a smooth motion and compared with pointVelocity.
// The two agree only while the triangle's area stays constant; the growing triangle further down
// shows the extra term that appears otherwise.
TEST(TriMeshWrap, VelocitiesAreRatesOfPositions) {
  const auto triangle = Orvane::test::openTriangle();
  const Orvane::TriMeshView mesh = triangle.view();
  StabilizedTriMeshWrap wrap(
      TriMeshWrap({Orvane::wrapPointOnTriangle(mesh, 0, Vector3d(0.3, 0.2, 0.8)),
                   Orvane::wrapPointOnTriangle(mesh, 0, Vector3d(1.2, -0.4, -0.6))},
                  3),
      mesh);
  // A rigid motion plus an area-preserving shear: the normal keeps its length.
  const auto at = [&](double t) {
    Matrix3d shear = Matrix3d::Identity();
    shear(0, 1) = 0.3 * t;
    const Matrix3d rotation = Eigen::AngleAxisd(0.7 * t, Vector3d(0.3, 1, -0.4).normalized()).toRotationMatrix();
    return placed({rotation * shear, Vector3d(0.5 * t, -t, 2 * t * t)}, mesh.positions);
  };
  const double t = 0.4, h = 1e-6;
  // Central differences have an error of order h * h, and rounding adds about 1e-16 / 1e-6 =
  // 1e-10, so the bound of 1e-7 leaves room for both.
  const Matrix3Xd x = at(t), v = (at(t + h) - at(t - h)) / (2 * h);
  for (int i = 0; i < 2; ++i) {
    // computePosition updates the stored normals, so it works on a copy and leaves the wrap as it
    // was bound.
    StabilizedTriMeshWrap copy = wrap;
    const Vector3d rate = (copy.computePosition(i, at(t + h)) - copy.computePosition(i, at(t - h))) / (2 * h);
    EXPECT_LT((wrap.pointVelocity(i, x, v) - rate).norm(), 1e-7) << i;
  }

  // A triangle that grows in its plane: the normal's rate has a component
  // along the normal, which the velocity keeps (w3 (d|n|/dt) / |n| along n̂).
  Matrix3Xd grow = Matrix3Xd::Zero(3, 3);
  // Only corner 1 moves, along x at unit speed, so the cross product (0, 0, 1 + t) grows at rate
  // 1. With w1 = 0.3 and w3 = 0.8 the velocity comes to (0.3, 0, 0.8).
  grow.col(1) = Vector3d(1, 0, 0);
  const double w3 = wrap.points()[0].wrapWeights[3];
  const Vector3d blended = static_cast<double>(wrap.points()[0].wrapWeights[1]) * Vector3d(1, 0, 0);
  EXPECT_LT((wrap.pointVelocity(0, mesh.positions, grow) - (blended + w3 * Vector3d(0, 0, 1))).norm(), 1e-15);

  // No trustworthy normal: the corner velocities blended with (w0 + w3, w1, w2).
  Matrix3Xd collapsed = mesh.positions;
  // Corner 2 falls onto corner 0, so one edge is zero and the normal has neither a direction nor a
  // rate.
  collapsed.col(2) = collapsed.col(0);
  const Matrix3Xd velocities = Matrix3Xd::Random(3, 3);
  const Eigen::Vector4f w = wrap.points()[1].wrapWeights;
  // The fourth vertex then simply moves with corner 0, so its weight goes there and the blend
  // still sums to 1: here 0.2 + 1.2 - 0.4. The weights are added as floats before the cast, and
  // the exact comparison depends on that order.
  const Vector3d expected = static_cast<double>(w[0] + w[3]) * velocities.col(0) +
                            static_cast<double>(w[1]) * velocities.col(1) + static_cast<double>(w[2]) * velocities.col(2);
  EXPECT_EQ(wrap.pointVelocity(1, collapsed, velocities), expected);

  // Position and velocity in one call: the bits of the two calls, safe normals too.
  for (const Matrix3Xd& positions : {x, collapsed}) {
    // Both copies start with the same stored normals. This matters for the collapsed mesh, where
    // the position falls back on them.
    StabilizedTriMeshWrap apart = wrap, together = wrap;
    for (int i = 0; i < 2; ++i) {
      Vector3d velocity;
      EXPECT_EQ(together.computePosition(i, positions, velocities, velocity), apart.computePosition(i, positions));
      EXPECT_EQ(velocity, apart.pointVelocity(i, positions, velocities));
    }
    EXPECT_EQ(together.safeNormals(), apart.safeNormals());
  }
}

// Random points around a sphere are bound through the tree and checked against a search over all
// triangles, then bound again with few threads.
TEST(TriMeshWrap, BindsEachPointToItsClosestTriangle) {
  const auto sphere = Orvane::test::sphereGrid(12, 8);
  const Orvane::TriMeshView mesh = sphere.view();
  const Orvane::TriMeshBVTree tree(mesh);
  auto rng = Orvane::test::seededEngine(8106);
  std::uniform_real_distribution<double> coordinate(-1.6, 1.6);
  Matrix3Xd points(3, 300);
  for (Eigen::Index i = 0; i < points.cols(); ++i) points.col(i) = Vector3d(coordinate(rng), coordinate(rng), coordinate(rng));

  const auto bind = [&] { return TriMeshWrap(mesh, tree, points); };
  const TriMeshWrap wrap = Orvane::test::withThreads(Orvane::test::kManyThreads, bind);
  ASSERT_EQ(wrap.size(), 300u);
  EXPECT_EQ(wrap.numTriVerts(), mesh.numVertices());
  for (Eigen::Index i = 0; i < points.cols(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (int t = 0; t < mesh.numTriangles(); ++t) {
      const Matrix3d c = mesh.trianglePositions(t);
      best = std::min(best, Orvane::projectPointOnTriangle(points.col(i), c.col(0), c.col(1), c.col(2)).squaredDistance);
    }
    // Distances are compared, not triangle indices: a point nearest to a shared edge or corner is
    // equally close to several triangles, and either search may name another one.
    const Vector3d anchor = wrap.anchorPosition(static_cast<int>(i), mesh.positions);
    EXPECT_NEAR((anchor - points.col(i)).squaredNorm(), best, 1e-6) << i;
  }

  // Binding and evaluation do not depend on the thread count.
  const TriMeshWrap serial = Orvane::test::withThreads(Orvane::test::kFewThreads, bind);
  for (std::size_t i = 0; i < wrap.size(); ++i) {
    EXPECT_EQ(serial.points()[i].wrapWeights, wrap.points()[i].wrapWeights);
    EXPECT_EQ(serial.points()[i].anchorWeights, wrap.points()[i].anchorWeights);
    // The triangle must match as well, so a tie between equally close triangles has to be settled
    // the same way for any number of threads.
    EXPECT_EQ(serial.points()[i].triangle, wrap.points()[i].triangle);
  }
  const Matrix3Xd moved = placed(movedPlacement(), mesh.positions);
  const auto evaluate = [&] {
    // Each run evaluates its own copy, so normals stored by one run cannot reach the other.
    StabilizedTriMeshWrap stabilized(TriMeshWrap(wrap), mesh);
    return std::make_pair(stabilized.computePositions(moved), stabilized.computeAnchorPositions(moved));
  };
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, evaluate),
            Orvane::test::withThreads(Orvane::test::kManyThreads, evaluate));
}

TEST(TriMeshWrap, AnchorEmbeddingsRoundTrip) {
  const auto sphere = Orvane::test::sphereGrid(8, 6);
  const Orvane::TriMeshView mesh = sphere.view();
  const Orvane::TriMeshBVTree tree(mesh);
  Matrix3Xd points(3, 3);
  // Read by columns, the points are (0.1, 0.2, 1.4), (2, 0.1, 0.3) and (-0.3, -1.5, 0.2).
  points << 0.1, 2, -0.3, 0.2, 0.1, -1.5, 1.4, 0.3, 0.2;
  const TriMeshWrap wrap(mesh, tree, points);
  const Orvane::TriMeshEmbedding anchors = wrap.anchorEmbedding();
  EXPECT_EQ(anchors.numTriVerts(), mesh.numVertices());
  const Matrix3Xd moved = placed(movedPlacement(), mesh.positions);
  EXPECT_EQ(anchors.embeddedPositions(moved), wrap.computeAnchorPositions(moved));

  // Rebound from the embedding: the anchors stay the embedded points while the
  // tet weights describe the world points.
  const std::vector<Vector3d> world = {Vector3d(0.3, 0.3, 3), Vector3d(0, 0, 0), Vector3d(-1, 1, 1)};
  // The world points have nothing to do with the points first wrapped. Anchor and tet weights are
  // independent here, so an anchor need not be the closest point of its triangle.
  const TriMeshWrap rebound(mesh, anchors, world);
  StabilizedTriMeshWrap stabilized(TriMeshWrap(rebound), mesh);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rebound.points()[static_cast<std::size_t>(i)].anchorWeights, anchors.weights()[static_cast<std::size_t>(i)]);
    EXPECT_EQ(rebound.anchorPosition(i, mesh.positions), wrap.anchorPosition(i, mesh.positions));
    // The bound is wider than elsewhere: a point far from a small triangle gets large weights of
    // mixed sign, and their float rounding grows with them.
    EXPECT_LT((stabilized.computePosition(i, mesh.positions) - world[static_cast<std::size_t>(i)]).norm(), 1e-5) << i;
  }
  Orvane::test::expectCheckFailure([&] { TriMeshWrap(mesh, anchors, {Vector3d::Zero()}); },
                                   "size mismatch between anchor points and world points");
}

TEST(TriMeshWrap, RefusesPointsItCannotPlace) {
  const auto triangle = Orvane::test::openTriangle();
  const Orvane::TriMeshView mesh = triangle.view();
  const Orvane::TriMeshBVTree tree(mesh);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Orvane::test::expectCheckFailure;
  // A single vector serves as a matrix of one column. The NaN must be caught before the tree
  // search, since comparisons with NaN are false and no triangle would come out as the closest.
  expectCheckFailure([&] { TriMeshWrap(mesh, tree, Vector3d(0.1, nan, 0)); },
                     "cannot wrap the point (0.1, nan, 0): its coordinates are not finite");
  expectCheckFailure([&] { Orvane::wrapPointOnTriangle(mesh, 0, Vector3d(0, 0, INFINITY)); },
                     "cannot wrap the point (0, 0, inf): its coordinates are not finite");
  expectCheckFailure([&] { Orvane::wrapPointOnTriangle(mesh, 1, Vector3d::Zero()); },
                     "cannot wrap a point onto triangle 1 of a mesh of 1 triangles");
  Matrix3Xd broken = mesh.positions;
  broken(1, 1) = nan;
  // The view reads the changed copy of the positions and the original triangle list. The point
  // itself is finite, so only the check of the corners can refuse it.
  expectCheckFailure([&] { Orvane::wrapPointOnTriangle(Orvane::TriMeshView(3, broken.data(), 1, mesh.triangles.data()), 0, Vector3d::Zero()); },
                     "cannot wrap a point onto triangle 0: its corners are not finite");

  const std::vector<Eigen::Vector3d> positions = triangle.positions;
  const std::vector<Eigen::Vector3i> noTriangles;
  const Orvane::TriMeshView bare(positions, noTriangles);
  const Orvane::TriMeshBVTree bareTree(bare);
  expectCheckFailure([&] { TriMeshWrap(bare, bareTree, Matrix3Xd::Zero(3, 2)); },
                     "cannot wrap 2 points onto a mesh without triangles");
  // Without points there is nothing to place, so a mesh without triangles is accepted and gives an
  // empty wrap.
  EXPECT_EQ(TriMeshWrap(bare, bareTree, Matrix3Xd(3, 0)).size(), 0u);
  // A default point names triangle 0, which this mesh does not have. The constructor must refuse
  // it before reading corners to compute the first normal.
  expectCheckFailure([&] { StabilizedTriMeshWrap(TriMeshWrap({TriWrappedPoint{}}, 3), bare); },
                     "point 0 is wrapped to triangle 0 of a mesh of 0 triangles");
}

}  // namespace
