// Oracles: a one-at-a-time loop for the range subtraction; edge lengths of a
// 3-4-5 triangle; deformation gradients from their definition F Dm = Ds.
// The base's behaviour is shown on a cloth, the smaller of the two bodies.
#include "Tavrin/SoftBody.h"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/SoftBodies.h"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3Xd;
using Eigen::Vector3d;

// Both marks must be down before the body is touched, otherwise a mark left from construction
// could not be told from one raised by setState.
TEST(SoftBody, SetStateWorksOnlyWhenSomethingChanged) {
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(3, 2));
  cloth->updateColliderIfDirty();
  EXPECT_FALSE(cloth->isColliderDirty());
  EXPECT_FALSE(cloth->isTetTreeDirty());
  const int n = cloth->numSimVerts();
  const Matrix3Xd P = cloth->getTriMeshPositions();
  const Matrix3Xd V = Matrix3Xd::Zero(3, n);
  // Kept to compare after the move: the gradients must be rewritten in the same storage, so a
  // pointer taken earlier stays good across setState.
  const auto* gradients = cloth->getDeformationGradients().data();
  cloth->resetToRest();
  cloth->setState(P, V);
  EXPECT_FALSE(cloth->isColliderDirty());
  EXPECT_FALSE(cloth->isTetTreeDirty());

  // One coordinate: surface, box, gradients and both marks.
  Matrix3Xd moved = P;
  moved(2, 5) = 0.75;
  cloth->setState(moved, V);
  EXPECT_TRUE(cloth->isColliderDirty());
  EXPECT_TRUE(cloth->isTetTreeDirty());
  EXPECT_EQ(cloth->getTriMeshPositions().col(5), Vector3d(moved.col(5)));
  // The comparison is exact because the coordinate is copied, not computed; vertex 5 now stands
  // highest in z.
  EXPECT_EQ(cloth->getBoundingBox().max.z(), 0.75);
  EXPECT_EQ(cloth->getDeformationGradients().data(), gradients);
  const auto rest = cloth->getTetNodeRestPositions();
  const auto now = cloth->getTetNodePositions();
  int changed = 0;
  for (int t = 0; t < cloth->numTets(); ++t) {
    // Edges are taken from the tet's fourth vertex, at rest in Dm and now in Ds. Checking F Dm
    // against Ds avoids inverting Dm here.
    const Eigen::Vector4i v = Orvane::getTetVertices(cloth->getTetMesh(), t);
    Matrix3d Dm, Ds;
    for (int k = 0; k < 3; ++k) {
      Dm.col(k) = rest.col(v[k]) - rest.col(v[3]);
      Ds.col(k) = now.col(v[k]) - now.col(v[3]);
    }
    const Matrix3d& F = cloth->getDeformationGradients()[static_cast<std::size_t>(t)];
    EXPECT_LT((F * Dm - Ds).norm(), 1e-14) << t;
    changed += !F.isIdentity(0.0);
  }
  EXPECT_GT(changed, 0);

  // The tree follows only when asked.
  cloth->updateTetPositionTree();
  EXPECT_FALSE(cloth->isTetTreeDirty());
  EXPECT_TRUE(cloth->isColliderDirty());
}

TEST(SoftBody, ColliderRefitsOnlyWhileCollisionsAreOn) {
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(2, 2));
  const std::vector<float> restAreas = cloth->getCollider().vertexAreas();
  Orvane::CollisionParameters off;
  // selfCollisions alone must not cause a refit: it is stored as given, but has no effect on the
  // collider while collisions is off.
  off.collisions = false;
  off.selfCollisions = true;
  cloth->setCollisionParameters(off);
  EXPECT_TRUE(cloth->getCollisionParameters().selfCollisions);
  const Matrix3Xd P = cloth->getTriMeshPositions();
  cloth->setState(2.0 * P, Matrix3Xd::Zero(3, P.cols()));
  EXPECT_EQ(cloth->getCollider().vertexAreas(), restAreas);
  EXPECT_TRUE(cloth->isColliderDirty());
  EXPECT_TRUE(cloth->isTetTreeDirty());

  // Default parameters turn collisions on, and the setter itself catches up with the state set
  // meanwhile, lowering both marks.
  cloth->setCollisionParameters(Orvane::CollisionParameters{});
  const std::vector<float> areas = cloth->getCollider().vertexAreas();
  EXPECT_FALSE(cloth->isColliderDirty());
  EXPECT_FALSE(cloth->isTetTreeDirty());
  // Doubled positions double each edge, so areas grow by 2 * 2 = 4.
  for (std::size_t v = 0; v < areas.size(); ++v) EXPECT_FLOAT_EQ(areas[v], 4 * restAreas[v]) << v;
  // The rest tree stays at rest.
  EXPECT_EQ(cloth->getCollider().restTree().view.positions, cloth->getTriMeshSecondView().positions);
}

// Row 3 * point + axis, column 4 * axis + (1, x, y, z). Row 1 is the first point's y: c4 + 2 c5 +
// 3 c6 + 5 c7 for coefficients c.
TEST(SoftBody, InertiaModesAreTheAffineMotionsAxisByAxis) {
  Eigen::MatrixXd expected(6, 12);
  expected << 1, 2, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0, 0, 0, 0, 1, 2, 3, 5, 0, 0, 0, 0,          //
      0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 5,          //
      1, -7, 11, 13, 0, 0, 0, 0, 0, 0, 0, 0,       //
      0, 0, 0, 0, 1, -7, 11, 13, 0, 0, 0, 0,       //
      0, 0, 0, 0, 0, 0, 0, 0, 1, -7, 11, 13;
  EXPECT_EQ(Orvane::affineInertiaModes({Vector3d(2, 3, 5), Vector3d(-7, 11, 13)}), expected);
}

TEST(SoftBody, ObjectIndexMustNotBeNegative) {
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(1, 1));
  Orvane::test::expectCheckFailure([&] { cloth->setHaldenObjectIndex(-3); }, "object index must be non-negative");
  // The refused call must leave the index as it was.
  EXPECT_EQ(cloth->haldenObjectIndex(), 0);
  cloth->setHaldenObjectIndex(4);
  EXPECT_EQ(cloth->haldenObjectIndex(), 4);
}

TEST(SoftBody, SubtractInPlaceRangeMatchesAPlainLoop) {
  for (std::size_t begin = 0; begin < 3; ++begin) {
    // Lengths 0 to 20 from three starts, the empty range included. Whole vectors are compared, so
    // a write outside [begin, end) shows too.
    for (std::size_t end = begin; end < begin + 21; ++end) {
      std::vector<double> a(32), b(32);
      std::iota(a.begin(), a.end(), 1.0);
      std::iota(b.begin(), b.end(), 0.5);
      std::vector<double> expected = a;
      for (std::size_t i = begin; i < end; ++i) expected[i] -= b[i];
      Orvane::subtractInPlaceRange(a.data(), b.data(), begin, end);
      EXPECT_EQ(a, expected) << begin << " " << end;

      // Overlapping source one entry ahead of and behind the destination.
      for (int shift : {1, -1}) {
        // Two spare entries, so that dst - 1 and dst + 1 stay inside the buffer.
        std::vector<double> c(34), reference;
        std::iota(c.begin(), c.end(), 2.0);
        reference = c;
        double* dst = c.data() + 1;
        const double* src = dst + shift;
        // Ascending order decides the result when the source lies behind: from 2, 3, 4 the second
        // entry becomes 3 - 2 = 1 and the third 4 - 1 = 3. Loading several entries before storing
        // would give 4 - 3 = 1.
        for (std::size_t i = begin; i < end; ++i) reference[1 + i] -= reference[static_cast<std::size_t>(1 + shift) + i];
        Orvane::subtractInPlaceRange(dst, src, begin, end);
        EXPECT_EQ(c, reference) << begin << " " << end << " shift " << shift;
      }
    }
  }
}

TEST(SoftBody, TriangleSquaredEdgeLengthsAreOppositeTheCorners) {
  Eigen::Matrix3d corners;
  corners.col(0) = Eigen::Vector3d(0, 0, 1);
  corners.col(1) = Eigen::Vector3d(3, 0, 1);
  corners.col(2) = Eigen::Vector3d(0, 4, 1);
  // Corner 0 faces the edge from (3, 0) to (0, 4), 9 + 16 = 25; corners 1 and 2 face the legs, 16
  // and 9. The shared z = 1 cancels.
  EXPECT_EQ(Orvane::triangleSquaredEdgeLengths(corners), Eigen::Vector3d(25, 16, 9));
}

}  // namespace
