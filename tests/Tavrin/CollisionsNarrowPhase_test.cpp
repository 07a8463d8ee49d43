// Oracles: contacts worked by hand for a vertex inside a cube bone and a cube
// inside a cube; a brute-force detection (every sample and vertex against
// every tet and triangle, insideness by the winding number) for random
// scenes; the same scene on 1 and 15 threads.
#include <sys/resource.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>
#include <typeinfo>
#include <utility>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "Halden/nearestNeighborQuery.h"
#include "Halden/triangleOverlap.h"
#include "Tavrin/Collisions.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/CollisionScenes.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;
using Orvane::Bone;
using Orvane::BoneColliderImpl;
using Orvane::ContactsTissueBones;
using Orvane::ContactsTissueTissue;
using Orvane::CreatureContacts;
using Orvane::SoftBody;
using Orvane::TissueColliderImpl;
using Orvane::test::expectCheckFailure;

// The position's vertex index in the list.
int vertexAt(const std::vector<Vector3d>& positions, const Vector3d& p) {
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if ((positions[i] - p).norm() < 1e-12) return static_cast<int>(i);
  }
  return -1;
}

// A unit cube bone [0, 1]^3 moving with velocity (z, 1, 0) at (x, y, z), and
// a unit cube tissue whose corner (0.4, 0.45, 0.9) lies 0.1 below its top face.
struct VertexInBone {
  std::shared_ptr<Bone> bone = Orvane::test::makeBone(Orvane::test::cubeSurface(1), Vector3d::Zero(), "cube");
  std::shared_ptr<Orvane::Tissue> tissue = Orvane::test::cubeTissue(1, 1.0, Vector3d(0.4, 0.45, 0.9));

  VertexInBone() {
    Eigen::Matrix3Xd v(3, static_cast<Eigen::Index>(bone->vertexPositions().size()));
    for (Eigen::Index i = 0; i < v.cols(); ++i) v.col(i) = Vector3d(bone->vertexPositions()[static_cast<std::size_t>(i)].z(), 1, 0);
    bone->setVelocities(v);
  }
  const TissueColliderImpl& tissueCollider() { return tissue->getCollider(); }
  const BoneColliderImpl& boneCollider() { return bone->getCollider(); }
};

TEST(CollisionsNarrowPhase, TissueVertexInsideABone) {
  VertexInBone scene;
  ContactsTissueBones set(scene.tissue.get(), scene.bone.get(), true);
  scene.boneCollider().findCollisions(scene.tissueCollider(), set);
  ASSERT_EQ(set.size(), 1u);
  const auto& a = set.arrays();
  const Orvane::EmbeddedTriMesh& surface = scene.tissue->getCollisionTriMesh();
  const int v = vertexAt(surface.positions(), Vector3d(0.4, 0.45, 0.9));
  ASSERT_GE(v, 0);
  EXPECT_EQ(a.tissuePoints_[0], surface.positions()[static_cast<std::size_t>(v)]);
  EXPECT_EQ(a.tissueVertices_[0], surface.embedding().indices()[static_cast<std::size_t>(v)]);
  EXPECT_EQ(a.tissueWeights_[0], surface.embedding().weights()[static_cast<std::size_t>(v)].cast<double>());
  EXPECT_TRUE(a.bonePoints_[0].isApprox(Vector3d(0.4, 0.45, 1.0), 1e-15));
  EXPECT_TRUE(a.boneVelocities_[0].isApprox(Vector3d(1, 1, 0), 1e-15));
  EXPECT_EQ(a.normals_[0], Vector3d(0, 0, -1));
  EXPECT_EQ(scene.bone->triangles()[static_cast<std::size_t>(a.normalTriangles_[0])],
            Eigen::Vector3i(scene.bone->currentMeshView().triangles.col(a.normalTriangles_[0])));
  EXPECT_EQ(a.areas_[0], scene.tissueCollider().vertexAreas()[static_cast<std::size_t>(v)]);
  EXPECT_EQ(a.stiffnesses_[0], 1e6f);
  EXPECT_TRUE(a.sliding_[0]);
  EXPECT_FALSE(a.hard_[0]);

  // The other way: the bone's corner (1, 1, 1) inside the tissue, at rest
  // 0.1 above the tissue's bottom face, with zero velocity.
  ContactsTissueBones reverse(scene.tissue.get(), scene.bone.get(), false);
  scene.tissueCollider().findCollisions(scene.boneCollider(), reverse);
  ASSERT_EQ(reverse.size(), 1u);
  const auto& r = reverse.arrays();
  const int corner = vertexAt(scene.bone->vertexPositions(), Vector3d(1, 1, 1));
  EXPECT_EQ(r.boneVertices_[0], Vector3i::Constant(corner));
  EXPECT_EQ(r.boneWeights_[0], Vector3d(1, 0, 0));
  EXPECT_EQ(r.bonePoints_[0], Vector3d(1, 1, 1));
  EXPECT_EQ(r.boneVelocities_[0], Vector3d::Zero());
  EXPECT_TRUE(r.tissuePoints_[0].isApprox(Vector3d(1, 1, 0.9), 1e-15));
  EXPECT_TRUE(r.normals_[0].isApprox(Vector3d(0, 0, -1), 1e-15));
  EXPECT_EQ(r.areas_[0], scene.boneCollider().vertexAreas()[static_cast<std::size_t>(corner)]);

  // With samples, every contact of a sample carries its share of area and
  // the bone's velocity at its point.
  Orvane::CollisionParameters fine = scene.tissue->getCollisionParameters();
  fine.collisionPointSpacing = 0.2;
  scene.tissue->setCollisionParameters(fine);
  ContactsTissueBones sampled(scene.tissue.get(), scene.bone.get(), true);
  scene.boneCollider().findCollisions(scene.tissueCollider(), sampled);
  ASSERT_GT(sampled.size(), 1u);
  for (std::size_t i = 0; i < sampled.size(); ++i) {
    const Vector3d& p = sampled.arrays().bonePoints_[i];
    EXPECT_TRUE(sampled.arrays().boneVelocities_[i].isApprox(Vector3d(p.z(), 1, 0), 1e-14)) << i;
    EXPECT_LE(sampled.arrays().areas_[i], a.areas_[0]);
  }
  // Samples first, the vertex last.
  EXPECT_EQ(sampled.arrays().tissuePoints_.back(), a.tissuePoints_[0]);
  EXPECT_EQ(sampled.arrays().areas_.back(), a.areas_[0]);
}

TEST(CollisionsNarrowPhase, ATissueWhollyInsideAnother) {
  // A cube of edge 0.5 inside a cube of edge 2: no triangles cross, every
  // vertex of the small one is found inside the large one.
  const auto big = Orvane::test::cubeTissue(2, 1.0, Vector3d::Zero(), 0, "big");
  const auto small = Orvane::test::cubeTissue(1, 0.5, Vector3d(0.73, 0.61, 0.52), 1, "small");
  const auto [inBig, inSmall] = TissueColliderImpl::findCollisions(big->getCollider(), small->getCollider());
  ASSERT_TRUE(inBig && inSmall);
  EXPECT_EQ(inSmall->size(), 0u);
  ASSERT_EQ(inBig->size(), 8u);
  EXPECT_EQ(inBig->tissue1(), big.get());
  EXPECT_EQ(inBig->tissue2(), small.get());
  const auto& a = inBig->arrays();
  for (std::size_t v = 0; v < 8; ++v) {
    EXPECT_EQ(a.points2_[v], small->getCollisionTriMesh().positions()[v]);
    EXPECT_EQ(a.areas_[v], small->getCollider().vertexAreas()[v]);
    EXPECT_EQ(a.normals_[v].norm(), 1.0);
    // The nearest face of the big cube.
    const Vector3d p = a.points2_[v];
    const double depth = std::min({p.x(), p.y(), p.z(), 2 - p.x(), 2 - p.y(), 2 - p.z()});
    EXPECT_NEAR((a.points1_[v] - p).norm(), depth, 1e-14) << v;
  }
  // The tissue form merges the first set only.
  ContactsTissueTissue merged(big.get(), small.get());
  big->getCollider().findCollisions(small->getCollider(), merged);
  EXPECT_EQ(merged.size(), 8u);
}

// Colliders of other kinds than the engine's.
struct OtherTissueCollider : Orvane::TissueCollider {
  void setCollisionParameters(Orvane::CollisionParameters) override {}
  void rebuild() override {}
  void refit() override {}
  void findCollisions(const Orvane::BoneCollider&, ContactsTissueBones&) const override {}
  void findCollisions(const Orvane::TissueCollider&, ContactsTissueTissue&) const override {}
  std::unique_ptr<ContactsTissueTissue> findSelfCollisions() const override { return nullptr; }
};
struct OtherBoneCollider : Orvane::BoneCollider {
  void setCollisionParameters(Orvane::CollisionParameters) override {}
  void rebuild() override {}
  void refit() override {}
  void findCollisions(const Orvane::TissueCollider&, ContactsTissueBones&) const override {}
};

TEST(CollisionsNarrowPhase, CallsOnTheWrongBodiesAreRefused) {
  VertexInBone scene;
  const auto other = Orvane::test::cubeTissue(1, 1.0, Vector3d::Zero());
  const auto otherBone = Orvane::test::makeBone(Orvane::test::tetrahedron());
  SoftBody* tissue = scene.tissue.get();
  Bone* bone = scene.bone.get();
  ContactsTissueBones fromTissue(tissue, bone, true), fromBone(tissue, bone, false);
  const auto& tc = scene.tissueCollider();
  const auto& bc = scene.boneCollider();
  expectCheckFailure([&] { bc.findCollisions(OtherTissueCollider(), fromTissue); },
                     "BoneColliderImpl can only collide with other TissueColliderImpl");
  expectCheckFailure([&] { bc.findCollisions(tc, fromBone); },
                     "BoneCollider::findCollisions uses the tissue as the source, but isTissueTheSource is false");
  expectCheckFailure([&] { tc.findCollisions(OtherBoneCollider(), fromBone); },
                     "TissueColliderImpl can only work with instances of BoneColliderImpl, not generic BoneCollider");
  ContactsTissueBones otherTissue(other.get(), bone, false), otherBoneSet(tissue, otherBone.get(), false);
  expectCheckFailure([&] { tc.findCollisions(bc, otherTissue); },
                     "TissueColliderImpl vs BoneColliderImpl, 'this' must be the tissue in the contacts");
  expectCheckFailure([&] { tc.findCollisions(bc, otherBoneSet); },
                     "TissueColliderImpl vs BoneColliderImpl, 'other' must be the bone in the contacts");
  expectCheckFailure([&] { tc.findCollisions(bc, fromTissue); },
                     "TissueColliderImpl vs BoneColliderImpl, bone must be the 'source'");
  expectCheckFailure([&] { TissueColliderImpl::findCollisions(tc, tc); },
                     "TissueColliderImpl findCollisions(a,b) called with a==b. Self-collision detection must use "
                     "separate method.");
  ContactsTissueTissue pair(tissue, other.get());
  EXPECT_THROW(tc.findCollisions(OtherTissueCollider(), pair), std::bad_cast);

  Orvane::CollisionParameters off;
  off.collisions = false;
  scene.tissue->setCollisionParameters(off);
  expectCheckFailure([&] { tc.findCollisions(bc, fromBone); }, "findCollisions(bone,tissue) called with disabled object");
  expectCheckFailure([&] { bc.findCollisions(tc, fromTissue); },
                     "findCollisions(tissue,bone) called with bodies that are either disabled or not a collision "
                     "volume");
  Orvane::CollisionParameters noVolume;
  noVolume.collisionVolume = false;
  scene.tissue->setCollisionParameters(noVolume);
  expectCheckFailure([&] { tc.findCollisions(bc, fromBone); },
                     "findCollisions(bone,tissue) called with a tissue that is not a collision volume");
  EXPECT_EQ(fromBone.size() + fromTissue.size(), 0u);
}

TEST(CollisionsNarrowPhase, FailedPointQueriesNameTheBodies) {
  // A bone of vertices without triangles: the tissue vertices inside its box
  // have no surface to be tested against.
  Orvane::test::TriMesh empty = Orvane::test::cubeSurface(1);
  empty.triangles.clear();
  const auto bone = Orvane::test::makeBone(empty, Vector3d::Zero(), "hollow");
  const auto tissue = Orvane::test::cubeTissue(1, 1.0, Vector3d(0.4, 0.45, 0.9), 0, "lump");
  ContactsTissueBones set(tissue.get(), bone.get(), true);
  expectCheckFailure([&] { bone->getCollider().findCollisions(tissue->getCollider(), set); },
                     "collision detection of soft body 'lump' against bone 'hollow': the closest-point query failed "
                     "(error -1) on a point that is not finite or on a surface without triangles");

  // A spacing that asks for too many samples names the body it samples.
  const auto other = Orvane::test::cubeTissue(1, 1.0, Vector3d(0.5, 0.5, 0.5), 1, "other");
  Orvane::CollisionParameters fine;
  fine.collisionPointSpacing = 1e-6;
  other->setCollisionParameters(fine);
  const std::string message = Orvane::test::checkFailureText(
      [&] { TissueColliderImpl::findCollisions(tissue->getCollider(), other->getCollider()); });
  EXPECT_EQ(message.rfind("soft body 'other' against soft body 'lump': collision point spacing 1e-06 would split", 0), 0u)
      << message;
}

// A spacing whose samples' contacts could not fit in the memory the process
// may have is refused before any is made, naming the pair and the spacing.
// The child process gets 2 GiB of address space: 5e-4 on the unit cube asks
// for 4 million samples of a triangle, 2 GiB of contacts each.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(CollisionsNarrowPhaseDeathTest, SpacingBeyondMemoryIsRefusedBeforeSampling) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    // One thread: under the address-space limit a worker's own allocations
    // (its stack, its malloc arena) could fail and end the child first.
    tbb::global_control serial(tbb::global_control::max_allowed_parallelism, 1);
    const rlimit limit{std::uint64_t{2} << 30, std::uint64_t{2} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    VertexInBone scene;
    scene.tissue->setName("lump");
    Orvane::CollisionParameters fine = scene.tissue->getCollisionParameters();
    fine.collisionPointSpacing = 5e-4;
    scene.tissue->setCollisionParameters(fine);
    ContactsTissueBones set(scene.tissue.get(), scene.bone.get(), true);
    try {
      scene.boneCollider().findCollisions(scene.tissueCollider(), set);
      std::fprintf(stderr, "found %zu contacts\n", set.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0),
              "^soft body 'lump' against bone 'cube': collision point spacing 0.0005 would take up to [0-9]+ sample "
              "points on [0-9]+ crossing triangles, more than the [0-9]+ bytes of memory this process can have hold "
              "their contacts");
}
#endif

// What a detection found, one line per listed set, in list order.
std::vector<std::string> setsFound(const CreatureContacts& contacts) {
  std::vector<std::string> lines;
  for (const ContactsTissueTissue* set : contacts.getTissueTissueContacts()) {
    lines.push_back(set->tissue2()->name() + " in " + set->tissue1()->name());
  }
  for (const ContactsTissueBones* set : contacts.getTissueBoneContacts()) {
    lines.push_back(set->isTissueTheSource() ? set->tissue()->name() + " in " + set->bone()->name()
                                             : set->bone()->name() + " in " + set->tissue()->name());
  }
  return lines;
}

std::shared_ptr<Orvane::Cloth> clothAt(const std::string& name, const Vector3d& offset) {
  auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(6, 6, 0.5));
  cloth->setName(name);
  Orvane::CollisionParameters p;
  p.collisionVolume = false;
  cloth->setCollisionParameters(p);
  Orvane::test::translateBody(*cloth, offset);
  return cloth;
}

TEST(CollisionsNarrowPhase, DetectionFollowsTheBodiesFlags) {
  // Tissues t [0, 2]^3 and u overlapping it at a corner, a cloth c through t
  // and b, a cloth d through c, a unit cube bone b through t's side x = 2.
  struct Case {
    std::string name;
    std::function<void(SoftBody& t, SoftBody& u, SoftBody& c, Bone& b)> setUp;
    std::vector<std::string> expected;
  };
  const auto set = [](auto& body, const std::function<void(Orvane::CollisionParameters&)>& change) {
    Orvane::CollisionParameters p = body.getCollisionParameters();
    change(p);
    body.setCollisionParameters(p);
  };
  const std::vector<Case> cases = {
      {"all", [](SoftBody&, SoftBody&, SoftBody&, Bone&) {},
       {"u in t", "t in u", "c in t", "b in t", "t in b", "c in b"}},
      {"t without volume",
       [&](SoftBody& t, SoftBody&, SoftBody&, Bone&) { set(t, [](auto& p) { p.collisionVolume = false; }); },
       {"t in u", "t in b", "c in b"}},
      {"t off", [&](SoftBody& t, SoftBody&, SoftBody&, Bone&) { set(t, [](auto& p) { p.collisions = false; }); },
       {"c in b"}},
      {"b off", [&](SoftBody&, SoftBody&, SoftBody&, Bone& b) { set(b, [](auto& p) { p.collisions = false; }); },
       {"u in t", "t in u", "c in t"}},
      {"t self", [&](SoftBody& t, SoftBody&, SoftBody&, Bone&) { set(t, [](auto& p) { p.selfCollisions = true; }); },
       {"u in t", "t in u", "c in t", "b in t", "t in b", "c in b"}},
  };
  for (const Case& c : cases) {
    auto t = Orvane::test::cubeTissue(2, 1.0, Vector3d::Zero(), 0, "t");
    auto u = Orvane::test::cubeTissue(2, 1.0, Vector3d(1.3, 1.45, 1.6), 1, "u");
    auto cloth = clothAt("c", Vector3d(-0.37, -0.41, 1.17));
    // Upright at x = 2.4, through c and clear of the other bodies.
    auto d = clothAt("d", Vector3d::Zero());
    Orvane::test::deformBody(*d, [](const Vector3d& X) { return Vector3d(2.4, X.x(), X.y() - 1.5); });
    auto b = Orvane::test::makeBone(Orvane::test::cubeSurface(1), Vector3d(1.31, 0.27, 0.35), "b");
    c.setUp(*t, *u, *cloth, *b);
    Orvane::CreatureColliderImpl world;
    world.setBodies({t, u, cloth, d}, {b});
    CreatureContacts contacts;
    world.findContacts(contacts);
    EXPECT_EQ(setsFound(contacts), c.expected) << c.name;
  }

  Orvane::CreatureColliderImpl nobody;
  nobody.setBodies({}, {});
  CreatureContacts contacts;
  nobody.findContacts(contacts);
  EXPECT_TRUE(contacts.empty());
}

TEST(CollisionsNarrowPhase, AFailedPhaseKeepsTheSetsFoundBeforeIt) {
  // The last phase tests t's vertices against a bone without triangles.
  auto t = Orvane::test::cubeTissue(2, 1.0, Vector3d::Zero(), 0, "t");
  auto u = Orvane::test::cubeTissue(2, 1.0, Vector3d(1.3, 1.45, 1.6), 1, "u");
  Orvane::test::TriMesh hollow = Orvane::test::cubeSurface(1);
  hollow.triangles.clear();
  auto b = Orvane::test::makeBone(hollow, Vector3d(1.31, 0.27, 0.35), "b");
  Orvane::CreatureColliderImpl world;
  world.setBodies({t, u}, {b});
  CreatureContacts contacts;
  expectCheckFailure([&] { world.findContacts(contacts); },
                     "collision detection of soft body 't' against bone 'b': the closest-point query failed (error "
                     "-1) on a point that is not finite or on a surface without triangles");
  const std::vector<std::string> found = setsFound(contacts);
  EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 2), (std::vector<std::string>{"u in t", "t in u"}));
}

TEST(CollisionsNarrowPhase, CrossingPairsAreThoseOfTheSerialQueries) {
  // Oracle: the trees' own serial pair queries, sorted.
  const auto a = Orvane::test::cubeTissue(4, 0.25, Vector3d::Zero(), 0, "a");
  const auto b = Orvane::test::cubeTissue(4, 0.25, Vector3d(0.61, 0.33, 0.47), 1, "b");
  const auto bar = Orvane::test::boxTissue(8, 2, 2, 0.5, "bar");
  Orvane::test::deformBody(*bar, [](const Vector3d& X) { return Orvane::test::foldedBar(X, 1.6, 0.5, 0.7, 0.17); });
  std::vector<std::pair<int, int>> expected, self;
  a->getCollider().tree().findOverlappingTrianglePairs(b->getCollider().tree(), expected);
  std::sort(expected.begin(), expected.end());
  bar->getCollider().tree().findSelfOverlappingTrianglePairs(self);
  for (auto& p : self) {
    if (p.first > p.second) std::swap(p.first, p.second);
  }
  std::sort(self.begin(), self.end());
  self.erase(std::unique(self.begin(), self.end()), self.end());
  ASSERT_FALSE(expected.empty() || self.empty());
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    Orvane::test::withThreads(threads, [&] {
      EXPECT_EQ(Orvane::crossingTrianglePairs(a->getCollider().tree(), b->getCollider().tree()), expected);
      const Orvane::TriMeshBVTree& tree = bar->getCollider().tree();
      EXPECT_EQ(Orvane::crossingTrianglePairs(tree, tree), self);
    });
  }
}

TEST(CollisionsNarrowPhase, CrossingPairsOfBothOrdersAreThoseOfTheSerialQueries) {
  // Oracle: each tree's own serial pair query against the other, sorted. A
  // bone sphere through a cube grid, and two cube grids of different sizes.
  const auto cube = Orvane::test::cubeTissue(4, 0.25, Vector3d::Zero(), 0, "cube");
  const auto other = Orvane::test::cubeTissue(3, 0.3, Vector3d(0.61, 0.33, 0.47), 1, "other");
  const auto sphere = Orvane::test::makeBone(Orvane::test::sphereGrid(24, 13, 0.6), Vector3d(0.9, 0.5, 0.45), "sphere");
  const auto serial = [](const Orvane::TriMeshBVTree& first, const Orvane::TriMeshBVTree& second) {
    std::vector<std::pair<int, int>> pairs;
    first.findOverlappingTrianglePairs(second, pairs);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
  };
  const std::pair<const Orvane::TriMeshBVTree*, const Orvane::TriMeshBVTree*> treePairs[] = {
      {&sphere->getCollider().tree(), &cube->getCollider().tree()},
      {&cube->getCollider().tree(), &other->getCollider().tree()}};
  for (const auto& [first, second] : treePairs) {
    const std::vector<std::pair<int, int>> forward = serial(*first, *second), backward = serial(*second, *first);
    ASSERT_GT(forward.size(), 20u);
    for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
      const Orvane::CrossingTrianglePairs both =
          Orvane::test::withThreads(threads, [&] { return Orvane::crossingTrianglePairsBothWays(*first, *second); });
      EXPECT_EQ(both.forward, forward) << threads;
      EXPECT_EQ(both.backward, backward) << threads;
    }
  }
  const Orvane::TriMeshBVTree& tree = cube->getCollider().tree();
  expectCheckFailure([&] { Orvane::crossingTrianglePairsBothWays(tree, tree); },
                     "crossingTrianglePairsBothWays: a tree against itself");
}

TEST(CollisionsNarrowPhase, SelfCollisionsOfAFoldedBar) {
  // A bar 4 x 1 x 1 folded at x = 1.6 around the line z = 0.7: the returning
  // part's lower half lies inside the first part.
  const auto bar = Orvane::test::boxTissue(8, 2, 2, 0.5, "bar");
  Orvane::test::deformBody(*bar, [](const Vector3d& X) { return Orvane::test::foldedBar(X, 1.6, 0.5, 0.7, 0.17); });
  EXPECT_EQ(bar->getCollider().findSelfCollisions(), nullptr);
  Orvane::CollisionParameters p;
  p.selfCollisions = true;
  p.collisionPointSpacing = 0.2;
  bar->setCollisionParameters(p);
  const std::unique_ptr<ContactsTissueTissue> self = bar->getCollider().findSelfCollisions();
  ASSERT_NE(self, nullptr);
  ASSERT_GT(self->size(), 0u);
  const auto& a = self->arrays();
  for (std::size_t i = 0; i < self->size(); ++i) {
    // A point that went back past the fold, found inside the first part.
    EXPECT_LT(a.points2_[i].x(), 1.6 + 1e-12) << i;
    EXPECT_NEAR(a.normals_[i].norm(), 1.0, 1e-14);
  }
  const auto withThreads = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      std::ostringstream out;
      bar->getCollider().findSelfCollisions()->write(out);
      return out.str();
    });
  };
  EXPECT_EQ(withThreads(Orvane::test::kFewThreads), withThreads(Orvane::test::kManyThreads));
}

// ---------------------------------------------------------------------------
// Random scenes against a brute-force detection.

// A contact as both detections can state it: the tested point, its area and
// its distance to the nearest target surface point.
struct Penetration {
  Vector3d point;
  float area;
  double depth;
  bool operator<(const Penetration& o) const {
    return std::tie(point.x(), point.y(), point.z(), area, depth) <
           std::tie(o.point.x(), o.point.y(), o.point.z(), o.area, o.depth);
  }
};

// The nearest distance from p to the mesh's triangles.
double nearestDistance(const Orvane::TriMeshView& mesh, const Vector3d& p) {
  double best = DBL_MAX;
  for (int t = 0; t < mesh.numTriangles(); ++t) {
    const Eigen::Matrix3d c = mesh.trianglePositions(t);
    best = std::min(best, std::sqrt(Orvane::projectPointOnTriangle(p, c.col(0), c.col(1), c.col(2)).squaredDistance));
  }
  return best;
}

// Triangles of `source` that cross a triangle of `other`, one entry per
// crossing pair, ascending.
std::vector<int> crossingTriangles(const Orvane::TriMeshView& source, const Orvane::TriMeshView& other) {
  std::vector<int> found;
  for (int s = 0; s < source.numTriangles(); ++s) {
    const Eigen::Matrix3d a = source.trianglePositions(s);
    for (int t = 0; t < other.numTriangles(); ++t) {
      const Eigen::Matrix3d b = other.trianglePositions(t);
      if (triangleTriangleOverlap(a.col(0).data(), a.col(1).data(), a.col(2).data(), b.col(0).data(),
                                  b.col(1).data(), b.col(2).data())) {
        found.push_back(s);
      }
    }
  }
  return found;
}

// The source's points: samples of the listed triangles (rest view for the
// grid, current view for the place), then every vertex with its area.
std::vector<std::pair<Vector3d, float>> sourcePoints(const Orvane::TriMeshView& rest, const Orvane::TriMeshView& current,
                                                     const std::vector<int>& triangles, double spacing,
                                                     const std::vector<float>& vertexAreas) {
  const Orvane::TriMeshAdjacency adjacency(rest);
  std::vector<std::pair<Vector3d, float>> points;
  Orvane::TriangleSamples samples;
  for (const int k : triangles) {
    Orvane::sampleSurfaceTriangle(rest, adjacency, k, spacing, samples);
    for (std::size_t s = 0; s < samples.weights.size(); ++s) {
      points.emplace_back(current.pointFromBarycentric(k, samples.weights[s]), samples.areas[s]);
    }
  }
  for (int v = 0; v < current.numVertices(); ++v) points.emplace_back(current.positions.col(v), vertexAreas[static_cast<std::size_t>(v)]);
  return points;
}

// Every point in a tet of the target (all weights positive at current
// positions) whose rest image lies inside the rest collision surface. The
// target moves rigidly, so the depth at rest is the depth now.
std::vector<Penetration> insideTissue(const SoftBody& target, const std::vector<std::pair<Vector3d, float>>& points) {
  std::vector<Penetration> found;
  const Orvane::TriMeshView restSurface = target.getCollisionTriMeshSecondView();
  const auto x = target.getTetNodePositions();
  const auto X = target.getTetNodeRestPositions();
  for (const auto& [p, area] : points) {
    for (int e = 0; e < target.numTets(); ++e) {
      const int* v = target.getTetMesh().getVertexIndices(e);
      const Eigen::Vector4d w = Orvane::pointTetBarycentricWeights(p, x.col(v[0]), x.col(v[1]), x.col(v[2]), x.col(v[3]));
      if (!(w.array() > 0.0).all()) continue;
      Vector3d rest = Vector3d::Zero();
      for (int k = 0; k < 4; ++k) rest += w[k] * X.col(v[k]);
      if (Orvane::test::windingNumber(restSurface, rest) < 0.5) continue;
      found.push_back({p, area, nearestDistance(restSurface, rest)});
    }
  }
  return found;
}

std::vector<Penetration> insideBone(const Bone& bone, const std::vector<std::pair<Vector3d, float>>& points) {
  std::vector<Penetration> found;
  const Orvane::TriMeshView surface = bone.currentMeshView();
  for (const auto& [p, area] : points) {
    if (Orvane::test::windingNumber(surface, p) > 0.5) found.push_back({p, area, nearestDistance(surface, p)});
  }
  return found;
}

void expectSamePenetrations(std::vector<Penetration> found, std::vector<Penetration> expected, const std::string& what) {
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(found.size(), expected.size()) << what;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].point, expected[i].point) << what << " " << i;
    EXPECT_EQ(found[i].area, expected[i].area) << what << " " << i;
    EXPECT_NEAR(found[i].depth, expected[i].depth, 1e-12) << what << " " << i;
  }
}

// Two unit-cube tissues and a sphere bone, each turned at random, placed
// around the origin so that they overlap; bone velocity v(x) = (y, -x, 1).
struct RandomScene {
  std::shared_ptr<Orvane::Tissue> a, b;
  std::shared_ptr<Bone> bone;
  std::vector<std::shared_ptr<SoftBody>> softBodies;

  explicit RandomScene(std::uint64_t salt, double spacing = 0.15) {
    auto rng = Orvane::test::seededEngine(salt);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const auto direction = [&] {
      Vector3d d(uniform(rng), uniform(rng), uniform(rng));
      return Vector3d(d.normalized());
    };
    const auto motion = [&](double distance) {
      const Eigen::Matrix3d R = Eigen::AngleAxisd(3.0 * uniform(rng), direction()).toRotationMatrix();
      const Vector3d offset = distance * direction();
      return [R, offset](const Vector3d& X) { return Vector3d(R * (X - Vector3d::Constant(0.5)) + offset); };
    };
    a = Orvane::test::cubeTissue(2, 0.5, Vector3d::Zero(), 0, "a");
    b = Orvane::test::cubeTissue(2, 0.5, Vector3d::Zero(), 1, "b");
    Orvane::test::deformBody(*a, motion(0.0));
    Orvane::test::deformBody(*b, motion(0.75));
    Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(8, 5, 0.4);
    const auto place = motion(0.6);
    for (auto& p : sphere.positions) p = place(p + Vector3d::Constant(0.5));
    bone = Orvane::test::makeBone(sphere, Vector3d::Zero(), "bone");
    Eigen::Matrix3Xd velocities(3, static_cast<Eigen::Index>(bone->vertexPositions().size()));
    for (Eigen::Index i = 0; i < velocities.cols(); ++i) {
      const Vector3d& p = bone->vertexPositions()[static_cast<std::size_t>(i)];
      velocities.col(i) = Vector3d(p.y(), -p.x(), 1.0);
    }
    bone->setVelocities(velocities);
    for (SoftBody* body : {static_cast<SoftBody*>(a.get()), static_cast<SoftBody*>(b.get())}) {
      Orvane::CollisionParameters p;
      p.collisionPointSpacing = spacing;
      body->setCollisionParameters(p);
    }
    softBodies = {a, b};
  }

  CreatureContacts detect() const {
    Orvane::CreatureColliderImpl world;
    world.setBodies(softBodies, {bone});
    CreatureContacts contacts;
    world.findContacts(contacts);
    return contacts;
  }
};

// Checks the contact sets of scene `salt` against a brute-force detection at
// `spacing`; returns the number of sets checked.
int checkAgainstBruteForce(std::uint64_t salt, double spacing) {
  int setsChecked = 0;
  const RandomScene scene(salt, spacing);
  const CreatureContacts contacts = scene.detect();
  const Orvane::TriMeshView boneRest(scene.bone->restPositions(), scene.bone->triangles());
  const Orvane::TriMeshView boneNow = scene.bone->currentMeshView();
  std::map<std::string, std::vector<Penetration>> expected;
  for (const SoftBody* target : {scene.a.get(), scene.b.get()}) {
    const SoftBody* source = target == scene.a.get() ? scene.b.get() : scene.a.get();
    std::vector<int> crossing = crossingTriangles(source->getCollisionTriMeshView(), target->getCollisionTriMeshView());
    crossing.erase(std::unique(crossing.begin(), crossing.end()), crossing.end());
    expected[source->name() + " in " + target->name()] = insideTissue(
        *target, sourcePoints(source->getCollisionTriMeshSecondView(), source->getCollisionTriMeshView(), crossing,
                              spacing, const_cast<SoftBody*>(source)->getCollider().vertexAreas()));
    expected["bone in " + target->name()] = insideTissue(
        *target, sourcePoints(boneRest, boneNow, crossingTriangles(boneNow, target->getCollisionTriMeshView()),
                              spacing, scene.bone->getCollider().vertexAreas()));
    expected[target->name() + " in bone"] = insideBone(
        *scene.bone,
        sourcePoints(target->getCollisionTriMeshSecondView(), target->getCollisionTriMeshView(),
                     crossingTriangles(target->getCollisionTriMeshView(), boneNow), spacing,
                     const_cast<SoftBody*>(target)->getCollider().vertexAreas()));
  }
  const std::vector<std::string> listed = setsFound(contacts);
  for (const auto& [name, penetrations] : expected) {
    EXPECT_EQ(std::count(listed.begin(), listed.end(), name), penetrations.empty() ? 0 : 1) << salt << " " << name;
  }
  for (const ContactsTissueTissue* set : contacts.getTissueTissueContacts()) {
    const auto& c = set->arrays();
    std::vector<Penetration> found;
    const Orvane::TriMeshView surface = set->tissue1()->getCollisionTriMeshView();
    for (std::size_t i = 0; i < set->size(); ++i) {
      found.push_back({c.points2_[i], c.areas_[i], (c.points2_[i] - c.points1_[i]).norm()});
      // The target point lies on its triangle, whose unit normal the contact carries.
      const Eigen::Matrix3d t = surface.trianglePositions(static_cast<int>(c.normalTriangles_[i]));
      EXPECT_NEAR(Orvane::projectPointOnTriangle(c.points1_[i], t.col(0), t.col(1), t.col(2)).squaredDistance, 0.0, 1e-24);
      EXPECT_TRUE(c.normals_[i].isApprox(surface.triangleCrossProduct(static_cast<int>(c.normalTriangles_[i])).normalized(), 1e-12));
      EXPECT_TRUE(Orvane::embeddedPoint(set->tissue1()->getTetNodePositions(), c.vertices1_[i], c.weights1_[i]).isApprox(c.points1_[i], 1e-12));
      EXPECT_TRUE(Orvane::embeddedPoint(set->tissue2()->getTetNodePositions(), c.vertices2_[i], c.weights2_[i]).isApprox(c.points2_[i], 1e-12));
    }
    const std::string name = set->tissue2()->name() + " in " + set->tissue1()->name();
    expectSamePenetrations(found, expected[name], std::to_string(salt) + " " + name);
    ++setsChecked;
  }
  for (const ContactsTissueBones* set : contacts.getTissueBoneContacts()) {
    const auto& c = set->arrays();
    std::vector<Penetration> found;
    for (std::size_t i = 0; i < set->size(); ++i) {
      const Vector3d& source = set->isTissueTheSource() ? c.tissuePoints_[i] : c.bonePoints_[i];
      found.push_back({source, c.areas_[i], (c.tissuePoints_[i] - c.bonePoints_[i]).norm()});
      const Vector3d& bonePoint = c.bonePoints_[i];
      const Vector3d velocity = set->isTissueTheSource() ? Vector3d(bonePoint.y(), -bonePoint.x(), 1.0) : Vector3d::Zero();
      EXPECT_TRUE((c.boneVelocities_[i] - velocity).norm() < 1e-12) << i;
      EXPECT_TRUE(Orvane::embeddedPoint(set->tissue()->getTetNodePositions(), c.tissueVertices_[i], c.tissueWeights_[i]).isApprox(c.tissuePoints_[i], 1e-12));
      // The normal is the bone triangle's, negated, or the tissue triangle's.
      const int t = c.normalTriangles_[i];
      const Vector3d normal = set->isTissueTheSource()
                                  ? Vector3d(-boneNow.triangleCrossProduct(t).normalized())
                                  : Vector3d(set->tissue()->getCollisionTriMeshView().triangleCrossProduct(t).normalized());
      EXPECT_TRUE(c.normals_[i].isApprox(normal, 1e-12)) << i;
    }
    const std::string name = set->isTissueTheSource() ? set->tissue()->name() + " in bone" : "bone in " + set->tissue()->name();
    expectSamePenetrations(found, expected[name], std::to_string(salt) + " " + name);
    ++setsChecked;
  }
  return setsChecked;
}

TEST(CollisionsNarrowPhase, RandomScenesMatchABruteForceDetection) {
  int setsChecked = 0;
  for (std::uint64_t salt = 1; salt <= 6; ++salt) setsChecked += checkAgainstBruteForce(salt, 0.15);
  // The scenes do interpenetrate.
  EXPECT_GT(setsChecked, 12);
}

// No triangle is sampled at a spacing of the longest rest edge or more, so
// the crossing triangles are not looked for; just below it they are.
TEST(CollisionsNarrowPhase, SpacingsAroundTheLongestEdgeMatchABruteForceDetection) {
  const double longest = std::sqrt(Orvane::longestEdgeSquared(RandomScene(1).a->getCollisionTriMeshSecondView()));
  EXPECT_EQ(longest, std::sqrt(0.5));
  for (const double spacing : {longest, std::nextafter(longest, 0.0), 1e99}) {
    int setsChecked = 0;
    for (std::uint64_t salt = 1; salt <= 3; ++salt) setsChecked += checkAgainstBruteForce(salt, spacing);
    EXPECT_GT(setsChecked, 6) << spacing;
  }
}

// The bytes of the set of `source`'s points inside `target`, or "none".
std::string setBytes(const CreatureContacts& contacts, const SoftBody* source, const SoftBody* target) {
  for (const ContactsTissueTissue* set : contacts.getTissueTissueContacts()) {
    if (set->tissue2() != source || set->tissue1() != target) continue;
    std::ostringstream out;
    set->write(out);
    return out.str();
  }
  return "none";
}

TEST(CollisionsNarrowPhase, EachDirectionOfATissuePairSamplesAtItsOwnSpacing) {
  // a's points in b take the smaller spacing, b's (0.15): a NaN or a huge one of
  // a's own leaves them as they are, while b's points in a take the NaN and
  // get no samples.
  RandomScene scene(1);
  const auto detectWithSpacings = [&](double a, double b) {
    for (const auto& [body, spacing] : {std::pair{scene.a.get(), a}, std::pair{scene.b.get(), b}}) {
      Orvane::CollisionParameters p = body->getCollisionParameters();
      p.collisionPointSpacing = spacing;
      body->setCollisionParameters(p);
    }
    return scene.detect();
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CreatureContacts withNaN = detectWithSpacings(nan, 0.15);
  const CreatureContacts withHuge = detectWithSpacings(1e99, 0.15);
  const CreatureContacts verticesOnly = detectWithSpacings(1e99, 1e99);
  const std::string sampled = setBytes(withHuge, scene.a.get(), scene.b.get());
  EXPECT_EQ(setBytes(withNaN, scene.a.get(), scene.b.get()), sampled);
  EXPECT_NE(setBytes(verticesOnly, scene.a.get(), scene.b.get()), sampled);
  EXPECT_EQ(setBytes(withNaN, scene.b.get(), scene.a.get()), setBytes(verticesOnly, scene.b.get(), scene.a.get()));
}

// Every listed set, with its bodies' names, in list order.
std::string contactBytes(const CreatureContacts& contacts) {
  std::ostringstream out;
  for (const ContactsTissueTissue* set : contacts.getTissueTissueContacts()) {
    out << set->tissue2()->name() << " in " << set->tissue1()->name() << "\n";
    set->write(out);
  }
  for (const ContactsTissueBones* set : contacts.getTissueBoneContacts()) {
    out << set->isTissueTheSource() << "\n";
    set->write(out);
  }
  return out.str();
}

TEST(CollisionsNarrowPhase, DetectionDoesNotDependOnTheThreadCount) {
  const RandomScene scene(7);
  const auto bytes = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] { return contactBytes(scene.detect()); });
  };
  const std::string few = bytes(Orvane::test::kFewThreads);
  EXPECT_GT(few.size(), 2000u);
  EXPECT_EQ(few, bytes(Orvane::test::kManyThreads));

  // Self contacts of a folded bar, found in many blocks.
  const auto bar = Orvane::test::boxTissue(16, 4, 4, 0.25, "bar");
  Orvane::test::deformBody(*bar, [](const Vector3d& X) { return Orvane::test::foldedBar(X, 1.6, 0.5, 0.7, 0.17); });
  Orvane::CollisionParameters p;
  p.selfCollisions = true;
  p.collisionPointSpacing = 0.1;
  bar->setCollisionParameters(p);
  const auto selfBytes = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      std::ostringstream out;
      bar->getCollider().findSelfCollisions()->write(out);
      return out.str();
    });
  };
  const std::string self = selfBytes(Orvane::test::kFewThreads);
  EXPECT_GT(self.size(), 20000u);
  EXPECT_EQ(self, selfBytes(Orvane::test::kManyThreads));
}

TEST(CollisionsNarrowPhase, MovedBodiesAreRefittedOnceBeforeThePhases) {
  // u is moved after it was built and pairs with t, w and the bone; the bone
  // is moved and pairs with t and u. Detection on the moved bodies as they
  // are, with many threads, finds what it finds once every body is refitted
  // beforehand, and leaves every collider refitted.
  const auto detect = [](bool refitFirst) {
    auto t = Orvane::test::cubeTissue(2, 1.0, Vector3d::Zero(), 0, "t");
    auto u = Orvane::test::cubeTissue(2, 1.0, Vector3d::Zero(), 1, "u");
    auto w = Orvane::test::cubeTissue(2, 1.0, Vector3d(2.9, 2.95, 3.1), 2, "w");
    auto b = Orvane::test::makeBone(Orvane::test::cubeSurface(1), Vector3d::Zero(), "b");
    std::string bytes;
    for (int round = 0; round < 4; ++round) {
      Orvane::test::translateBody(*u, Vector3d(1.3, 1.45, 1.6 + 0.01 * round));
      Eigen::Matrix3Xd x(3, static_cast<Eigen::Index>(b->restPositions().size()));
      for (Eigen::Index i = 0; i < x.cols(); ++i) {
        x.col(i) = b->restPositions()[static_cast<std::size_t>(i)] + Vector3d(1.2, 1.2, 1.3 + 0.01 * round);
      }
      b->setPositions(x);
      if (refitFirst) {
        u->updateColliderIfDirty();
        b->updateColliderTree();
      }
      Orvane::CreatureColliderImpl world;
      world.setBodies({t, u, w}, {b});
      CreatureContacts contacts;
      Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { world.findContacts(contacts); });
      EXPECT_FALSE(u->isColliderDirty());
      EXPECT_FALSE(u->isTetTreeDirty());
      EXPECT_FALSE(b->colliderDirty());
      const std::vector<std::string> found = setsFound(contacts);
      for (const char* pair : {"u in t", "u in w", "t in b", "b in u", "u in b"}) {
        EXPECT_NE(std::find(found.begin(), found.end(), pair), found.end()) << pair << " in round " << round;
      }
      bytes += contactBytes(contacts);
    }
    return bytes;
  };
  EXPECT_EQ(detect(false), detect(true));
}

TEST(CollisionsNarrowPhase, NaNPositionsMakeNoContacts) {
  // t's corner inside u, a node of its face x = 2 inside the bone, or every
  // node of t is NaN: no exception, the NaN points and their tets and
  // triangles make no contact, the rest of t still collides.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::vector<Vector3d>& nodes : {std::vector<Vector3d>{{2, 2, 2}}, {{2, 1, 1}}, {}}) {
    auto t = Orvane::test::cubeTissue(2, 1.0, Vector3d::Zero(), 0, "t");
    auto u = Orvane::test::cubeTissue(2, 1.0, Vector3d(1.3, 1.45, 1.6), 1, "u");
    auto b = Orvane::test::makeBone(Orvane::test::cubeSurface(1), Vector3d(1.31, 0.27, 0.35), "b");
    Orvane::test::deformBody(*t, [&](const Vector3d& X) {
      const bool hit = nodes.empty() || std::find(nodes.begin(), nodes.end(), X) != nodes.end();
      return hit ? Vector3d(nan, X.y(), X.z()) : X;
    });
    t->updateColliderIfDirty();
    Orvane::CreatureColliderImpl world;
    world.setBodies({t, u}, {b});
    CreatureContacts contacts;
    world.findContacts(contacts);
    EXPECT_EQ(contacts.size() > 0, !nodes.empty()) << nodes.size();
    for (const ContactsTissueTissue* set : contacts.getTissueTissueContacts()) {
      for (std::size_t i = 0; i < set->size(); ++i) {
        EXPECT_TRUE(set->arrays().points1_[i].allFinite() && set->arrays().points2_[i].allFinite());
      }
    }
    for (const ContactsTissueBones* set : contacts.getTissueBoneContacts()) {
      for (std::size_t i = 0; i < set->size(); ++i) {
        EXPECT_TRUE(set->arrays().tissuePoints_[i].allFinite() && set->arrays().bonePoints_[i].allFinite());
      }
    }
  }
}

}  // namespace
