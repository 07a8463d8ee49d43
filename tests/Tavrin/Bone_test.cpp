// Oracles: positions and boxes written by hand; a refit is seen through the
// collider's vertex areas, which follow the positions only when refitted.
#include "Tavrin/Bone.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Matrix3Xd;
using Eigen::Vector3d;
using Orvane::Bone;
using Orvane::pointsView;

// Each call makes a new mesh, so no two bones in these tests share rest data through the fixture.
std::shared_ptr<Orvane::TriMeshData> tetrahedronMesh() {
  auto mesh = Orvane::test::tetrahedron();
  return std::make_shared<Orvane::TriMeshData>(std::move(mesh.positions), std::move(mesh.triangles));
}

// The view is copied into an owning matrix, so a result kept from before a call still holds the
// old positions after it.
Matrix3Xd positionsOf(const Bone& bone) { return pointsView(bone.vertexPositions()); }

TEST(Bone, StartsAtRestWithDefaultCollider) {
  Bone bone("humerus", tetrahedronMesh());
  EXPECT_EQ(bone.name(), "humerus");
  EXPECT_TRUE(bone.enabled());
  EXPECT_EQ(bone.getUniqueId(), 0u);
  EXPECT_FALSE(bone.colliderDirty());
  // Equality is exact here: the starting pose is the rest positions themselves, with no arithmetic
  // in between.
  EXPECT_EQ(positionsOf(bone), pointsView(bone.restPositions()));
  EXPECT_TRUE(pointsView(bone.vertexVelocities()).isZero(0.0));
  EXPECT_EQ(bone.boundingBox().min, Vector3d(0, 0, 0));
  EXPECT_EQ(bone.boundingBox().max, Vector3d(1, 1, 1));
  const Orvane::CollisionParameters p = bone.getCollisionParameters();
  EXPECT_TRUE(p.collisions && p.contactSliding && p.collisionVolume);
  EXPECT_FALSE(p.hardContact || p.selfCollisions);
  EXPECT_EQ(p.contactStiffness, 1000000.0f);
  EXPECT_EQ(p.collisionPointSpacing, 1e99);
  // Compares addresses, since the collider has to refer back to this very bone and not to a copy
  // of it.
  EXPECT_EQ(&bone.getCollider().bone(), &bone);
  EXPECT_EQ(bone.getCollider().vertexAreas().size(), 4u);
}

// setPositions compares the new values with the stored ones and sets the dirty flag only if they
// differ. The box has to be current straight away, while the flag stays set until
// updateColliderTree.
TEST(Bone, SetPositionsMarksOnlyAChange) {
  Bone bone("b", tetrahedronMesh());
  Matrix3Xd p = positionsOf(bone);
  bone.setPositions(p);
  EXPECT_FALSE(bone.colliderDirty());

  // Row 2, column 3 is the z of the last vertex, so only the top of the box moves, from 1 to 4.
  p(2, 3) = 4.0;
  bone.setPositions(p);
  EXPECT_TRUE(bone.colliderDirty());
  EXPECT_EQ(positionsOf(bone), p);
  EXPECT_EQ(bone.boundingBox().max, Vector3d(1, 1, 4));
  bone.updateColliderTree();
  EXPECT_FALSE(bone.colliderDirty());

  // NaN never equals itself: the same NaN positions count as a change every time.
  p(0, 1) = std::numeric_limits<double>::quiet_NaN();
  // The refit at the end of the first round clears the flag, so in the second round only the
  // repeated NaN positions can have set it again.
  for (int repeat = 0; repeat < 2; ++repeat) {
    bone.setPositions(p);
    EXPECT_TRUE(bone.colliderDirty()) << repeat;
    bone.updateColliderTree();
    EXPECT_FALSE(bone.colliderDirty());
  }
}

// The bone has 4 vertices; one array is too short and the other too long. Velocities start at
// zero, so even a partial write of ones would show.
TEST(Bone, WrongSizedArraysAreRefusedAndChangeNothing) {
  Bone bone("b", tetrahedronMesh());
  const Matrix3Xd before = positionsOf(bone);
  Orvane::test::expectCheckFailure([&] { bone.setPositions(Matrix3Xd::Ones(3, 3)); },
                                   "new positions must have same size as old positions");
  Orvane::test::expectCheckFailure([&] { bone.setVelocities(Matrix3Xd::Ones(3, 5)); },
                                   "new velocities must have same size as old velocities");
  EXPECT_EQ(positionsOf(bone), before);
  EXPECT_TRUE(pointsView(bone.vertexVelocities()).isZero(0.0));
  EXPECT_FALSE(bone.colliderDirty());
}

TEST(Bone, ColliderRefitsOnlyWhileCollisionsAreOn) {
  Bone bone("b", tetrahedronMesh());
  // Copied, because the reference areas have to outlive the refit further down.
  const std::vector<float> restAreas = bone.getCollider().vertexAreas();
  Orvane::CollisionParameters off;
  off.collisions = false;
  bone.setCollisionParameters(off);
  // Doubling every position multiplies each area by 4, which makes stale and refitted areas easy
  // to tell apart.
  bone.setPositions(2.0 * positionsOf(bone));
  EXPECT_EQ(bone.getCollider().vertexAreas(), restAreas);
  // With collisions off even an explicit update is skipped, and the flag stays set so that the
  // refit is still owed.
  bone.updateColliderTree();
  EXPECT_TRUE(bone.colliderDirty());

  // Default parameters have collisions on. Nothing calls updateColliderTree from here on, so the
  // owed refit has to come from switching collisions on or from asking for the collider.
  bone.setCollisionParameters(Orvane::CollisionParameters{});
  const std::vector<float>& areas = bone.getCollider().vertexAreas();
  EXPECT_FALSE(bone.colliderDirty());
  for (std::size_t v = 0; v < areas.size(); ++v) EXPECT_FLOAT_EQ(areas[v], 4 * restAreas[v]) << v;
  // The refitted tree answers at the new positions.
  const auto closest = bone.getCollider().tree().closestPointFromHint(Vector3d(3, 0, 0), 0);
  // The doubled mesh reaches x = 2 on the axis; a tree still at rest would answer (1, 0, 0).
  EXPECT_EQ(closest.point, Vector3d(2, 0, 0));
}

TEST(Bone, SelfCollisionsAreNeverStored) {
  Bone bone("b", tetrahedronMesh());
  Orvane::CollisionParameters p;
  // The other two fields also get values that differ from their defaults, to show that only the
  // self-collision flag is dropped.
  p.selfCollisions = true;
  p.hardContact = true;
  p.contactStiffness = 7.0f;
  bone.setCollisionParameters(p);
  const Orvane::CollisionParameters read = bone.getCollisionParameters();
  EXPECT_FALSE(read.selfCollisions);
  EXPECT_TRUE(read.hardContact);
  EXPECT_EQ(read.contactStiffness, 7.0f);
}

TEST(Bone, SetRestMeshRebuildsOnlyOnChange) {
  auto mesh = tetrahedronMesh();
  Bone bone("b", mesh);
  // Moves the pose away from rest, so that an unwanted reset by the next setRestMesh would be
  // visible.
  bone.setPositions(2.0 * positionsOf(bone));
  bone.updateColliderTree();
  // The address tells a kept tree from a rebuilt one; equal contents would not.
  const Orvane::TriMeshBVTree* tree = &bone.getCollider().tree();

  bone.setRestMesh(mesh->positions, mesh->triangles);
  EXPECT_EQ(&bone.getCollider().tree(), tree);
  EXPECT_FALSE(bone.colliderDirty());
  EXPECT_EQ(positionsOf(bone), 2.0 * pointsView(mesh->positions));

  // Same positions, each triangle's corners rotated: a new adjacency and collider.
  std::vector<Eigen::Vector3i> rotated = mesh->triangles;
  // A cyclic shift such as (0, 1, 2) to (1, 2, 0) keeps the facing of the triangle but changes the
  // stored indices, which is enough to count as a new mesh.
  for (auto& t : rotated) t = Eigen::Vector3i(t[1], t[2], t[0]);
  bone.setRestMesh(mesh->positions, rotated);
  EXPECT_EQ(bone.triangles(), rotated);
  // The adjacency points into the bone's own triangle array, not into the argument, so that array
  // must not be replaced without renewing the adjacency.
  EXPECT_EQ(bone.adjacency().triangles.data(), bone.triangles().data()->data());
  EXPECT_TRUE(bone.adjacency().matches(bone.restMesh().view()));
  EXPECT_TRUE(bone.colliderDirty());
  // A rebuild also puts the pose back to rest, although the rest positions passed in were the
  // same.
  EXPECT_EQ(positionsOf(bone), pointsView(mesh->positions));

  // Another vertex count: positions follow, velocities wait for resetToRest.
  auto tri = Orvane::test::openTriangle();
  bone.setRestMesh(tri.positions, tri.triangles);
  EXPECT_EQ(bone.vertexPositions().size(), 3u);
  // Until resetToRest runs there are 3 positions but 4 velocities, so the two arrays must not be
  // walked with one count.
  EXPECT_EQ(bone.vertexVelocities().size(), 4u);
  EXPECT_EQ(bone.getCollider().vertexAreas().size(), 3u);
  bone.resetToRest();
  EXPECT_EQ(bone.vertexVelocities().size(), 3u);

  // A mesh the adjacency refuses changes nothing.
  auto fin = Orvane::test::fin();
  Orvane::test::expectCheckFailure([&] { bone.setRestMesh(fin.positions, fin.triangles); },
                                   "TriMeshAdjacency only supports manifold geometry");
  // The bone still holds the open triangle from the last accepted call, so the refusal has to come
  // before anything is stored.
  EXPECT_EQ(bone.restPositions(), tri.positions);
  EXPECT_EQ(bone.triangles(), tri.triangles);
}

TEST(Bone, VelocitiesAndReset) {
  Bone bone("b", tetrahedronMesh());
  Matrix3Xd v(3, 4);
  // The values fill row by row, so vertex 0 moves at (0.1, 1/3, -7.7). These have no exact binary
  // form, yet weights of 1, 0, 0 must return them bit for bit.
  v << 0.1, 1, 2, 3, 1.0 / 3.0, 4, 5, 6, -7.7, 8, 9, 10;
  bone.setVelocities(v);
  EXPECT_FALSE(bone.colliderDirty());
  EXPECT_EQ(bone.velocityAtPoint({0, 2, 3}, Vector3d(1, 0, 0)), v.col(0));
  // The weights follow the order of the corners given, not of the vertex indices: x is 0.5 * 3 +
  // 0.25 * 2 + 0.25 * 1 = 2.25.
  EXPECT_EQ(bone.velocityAtPoint({3, 2, 1}, Vector3d(0.5, 0.25, 0.25)),
            Vector3d(0.5 * 3 + 0.25 * 2 + 0.25 * 1, 0.5 * 6 + 0.25 * 5 + 0.25 * 4, 0.5 * 10 + 0.25 * 9 + 0.25 * 8));
  // Shifts the box to a maximum of 2, so the check for 1 after the reset proves that the box was
  // updated too.
  bone.setPositions(positionsOf(bone).array() + 1.0);
  bone.resetToRest();
  EXPECT_EQ(positionsOf(bone), pointsView(bone.restPositions()));
  EXPECT_TRUE(pointsView(bone.vertexVelocities()).isZero(0.0));
  EXPECT_EQ(bone.boundingBox().max, Vector3d(1, 1, 1));
}

TEST(Bone, PoseVersionFollowsEveryPoseChange) {
  // Attachments keep targets computed at an unchanged version.
  const auto rotated = [](std::vector<Eigen::Vector3i> t) {
    for (auto& c : t) c = Eigen::Vector3i(c[1], c[2], c[0]);
    return t;
  };
  // Position and mesh calls count only if the values differ. The velocity calls and the reset
  // count regardless: zeroing velocities that are already zero still moves the version.
  const struct {
    const char* name;
    std::function<void(Bone&)> change;
    bool changes;
  } cases[] = {
      {"same positions", [](Bone& b) { b.setPositions(positionsOf(b)); }, false},
      {"new positions", [](Bone& b) { b.setPositions(positionsOf(b).array() + 1.0); }, true},
      {"velocities", [](Bone& b) { b.setVelocities(Matrix3Xd::Ones(3, 4)); }, true},
      {"zero velocities", [](Bone& b) { b.zeroVelocities(); }, true},
      {"rest", [](Bone& b) { b.resetToRest(); }, true},
      {"same rest mesh", [](Bone& b) { b.setRestMesh(b.restPositions(), b.triangles()); }, false},
      {"new rest mesh", [&](Bone& b) { b.setRestMesh(b.restPositions(), rotated(b.triangles())); }, true},
  };
  for (const auto& c : cases) {
    Bone bone("b", tetrahedronMesh());
    const std::uint64_t before = bone.poseVersion();
    c.change(bone);
    // Only a difference is asked for, so one change may advance the version by more than one step.
    EXPECT_EQ(bone.poseVersion() != before, c.changes) << c.name;
  }
}

TEST(Bone, NeedsARestMesh) {
  Orvane::test::expectCheckFailure([] { Bone("b", nullptr); }, "a bone needs a rest mesh");
}

}  // namespace
