// Oracles: pair settings worked by hand.
#include "Tavrin/Collisions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Tavrin/Bone.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Orvane::CollisionParameters;
using Orvane::PairCollisionParameters;

// The other settings keep their defaults, so a pair built from two of these differs from the
// default pair in stiffness alone.
CollisionParameters withStiffness(float stiffness) {
  CollisionParameters p;
  p.contactStiffness = stiffness;
  return p;
}

TEST(Collisions, PairStiffnessIsTheGeometricMeanInSinglePrecision) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float a, b, expected;
  };
  // For 4 and 9 the product is 36 and its root 6. A plain root of the product would be NaN for 2
  // and -inf (the root of -inf) and for -inf and 0 (their product is already NaN). Both rows
  // expect +inf, so an infinite stiffness of either sign has to win over the other side.
  const Case cases[] = {
      {4.0f, 9.0f, 6.0f},
      {1e6f, 1e6f, 1e6f},
      {inf, 1.0f, inf},
      {2.0f, -inf, inf},
      {-inf, 0.0f, inf},
      // The product is formed in float: 3e20 squared overflows to +inf.
      {3e20f, 3e20f, inf},
      {0.1f, 0.3f, std::sqrt(0.1f * 0.3f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PairCollisionParameters(withStiffness(c.a), withStiffness(c.b)).stiffness, c.expected)
        << c.a << " " << c.b;
    // The same value is expected with the sides swapped, and EXPECT_EQ leaves no tolerance for
    // rounding.
    EXPECT_EQ(PairCollisionParameters(withStiffness(c.b), withStiffness(c.a)).stiffness, c.expected);
  }
}

TEST(Collisions, PairFlagsAndSpacing) {
  CollisionParameters a, b;
  a.collisionPointSpacing = 0.1;
  a.collisionVolume = false;
  PairCollisionParameters p(a, b);
  EXPECT_TRUE(p.enabled);
  // The volume flags are not merged: each side keeps its own, so clearing it on a leaves B's at
  // the default true.
  EXPECT_FALSE(p.volumeA);
  EXPECT_TRUE(p.volumeB);
  EXPECT_TRUE(p.sliding);
  EXPECT_FALSE(p.hard);
  // b keeps the default spacing, 1e99, so the smaller value has to come through in either order.
  EXPECT_EQ(p.spacing, 0.1);
  EXPECT_EQ(PairCollisionParameters(b, a).spacing, 0.1);

  // Enabled and sliding need both, hard needs either.
  for (int mask = 0; mask < 8; ++mask) {
    // Every flag not set here stays at its default: y collides and slides, x is not hard. Each
    // merged flag therefore equals the single bit under test. With mask 5, x collides but does not
    // slide and y is hard, so the pair is enabled, not sliding and hard.
    CollisionParameters x, y;
    x.collisions = mask & 1;
    x.contactSliding = mask & 2;
    y.hardContact = mask & 4;
    const PairCollisionParameters q(x, y);
    EXPECT_EQ(q.enabled, x.collisions) << mask;
    EXPECT_EQ(q.sliding, x.contactSliding) << mask;
    EXPECT_EQ(q.hard, y.hardContact) << mask;
    EXPECT_EQ(PairCollisionParameters(y, x).hard, y.hardContact) << mask;
  }
}

TEST(Collisions, CreatureColliderPairsBodiesByTheirBoxes) {
  Orvane::CreatureColliderImpl world;
  // Empty lists must give empty pair lists, not an error, for both broad phases.
  world.setBodies({}, {});
  EXPECT_TRUE(world.softBodyBroadPhase().collidingPairs().empty());
  EXPECT_TRUE(world.boneBroadPhase().collidingPairsWith(world.softBodyBroadPhase()).empty());

  // A cloth sheet over [0, 2] x [0, 1], a tissue cube [0, 1]^3 and another
  // tissue moved away; one bone inside the first cube.
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(2, 1));
  const auto near = Orvane::test::makeTissueBody(Orvane::test::cubeTetMesh(1));
  const auto far = Orvane::test::makeTissueBody(Orvane::test::cubeTetMesh(1));
  auto mesh = Orvane::test::tetrahedron();
  // Halving and adding 0.25 maps the range [0, 1] to [0.25, 0.75] on each axis, which keeps the
  // bone clear of the cube's faces.
  for (auto& p : mesh.positions) p = 0.5 * p + Eigen::Vector3d::Constant(0.25);
  const auto bone = std::make_shared<Orvane::Bone>(
      "b", std::make_shared<Orvane::TriMeshData>(std::move(mesh.positions), std::move(mesh.triangles)));
  Eigen::Matrix3Xd moved = far->getTetNodePositions();
  // A shift of 5 along x takes the cube to [5, 6], beyond the sheet, the first cube and the bone.
  moved.row(0).array() += 5.0;
  far->setState(moved, Eigen::Matrix3Xd::Zero(3, 8));

  world.setBodies({cloth, near, far}, {bone});
  // Pairs hold positions in the lists given to setBodies: cloth 0, near 1, far 2. Here {0, 1} is
  // the cloth and the near cube.
  EXPECT_EQ(world.softBodyBroadPhase().collidingPairs(), (std::vector<std::pair<int, int>>{{0, 1}}));
  // The bone phase is asked, so the bone's index comes first: {0, 1} is bone 0 with soft body 1,
  // the near cube.
  EXPECT_EQ(world.boneBroadPhase().collidingPairsWith(world.softBodyBroadPhase()),
            (std::vector<std::pair<int, int>>{{0, 1}}));
  // Boxes are re-read from the bodies on request.
  far->setState(near->getTetNodePositions(), Eigen::Matrix3Xd::Zero(3, 8));
  world.updateBoundingBoxes();
  // With far lying on near, all three soft bodies overlap: {0, 1}, {0, 2} and {1, 2}.
  EXPECT_EQ(world.softBodyBroadPhase().collidingPairs().size(), 3u);

  // A fresh tissue collider carries the default settings.
  const Orvane::CollisionParameters p = near->getCollisionParameters();
  EXPECT_TRUE(p.collisions && p.contactSliding && p.collisionVolume);
  EXPECT_FALSE(p.hardContact || p.selfCollisions);
  EXPECT_EQ(p.contactStiffness, 1000000.0f);
  EXPECT_EQ(p.collisionPointSpacing, 1e99);
}

}  // namespace
