// Oracle: each fixed attachment's constraints equal adder calls written by
// hand for small bodies (a unit-cube tissue, a 2 x 2 cube tissue, two 2 x 2
// cloth sheets and a 2 x 2 bone sheet in z = 0) with embeddings and wraps
// given by hand; bone and cloth targets are computed by hand from dyadic
// weights, so every number is exact.
#include "Tavrin/Attachment.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/AttachmentConstraints.h"
#include "fixtures/Attachments.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3f;
using Eigen::Vector3i;
using Eigen::Vector4f;
using Eigen::Vector4i;
using namespace Orvane;
using namespace Orvane::test;

// Neither 3.3f nor the local factors 0.1f and 0.7f are exact in binary, so the product depends on
// the precision it is formed in. The tests rely on that to tell a float product from a double one.
constexpr float kStiffness = 3.3f;
// The third point has no stiffness and adds no constraint.
const std::vector<float> kLocal = {0.1f, 0.7f, 0.0f};
// Entry 1 is read back through proxyWeights() in the display test. The expected adder calls don't
// use these weights at all, so they must not show up in the constraints.
const std::vector<float> kWeights = {0.5f, 1.0f, 0.25f};
// All components are dyadic, so adding kMove to the dyadic rest positions and subtracting it again
// loses no bits and targets can be compared with exact equality.
const Vector3d kMove(0.5, -0.25, 1.0), kVelocity(1.0, 2.0, -0.5);

// The multiplication happens in float and only the result is widened, because the attachment is
// expected to do the same. Widening the factors first would give a slightly different stiffness.
double pointStiffness(std::size_t i) { return static_cast<double>(kLocal[i] * kStiffness); }

// One fresh set of bodies for a run. The order of the list given to world fixes the body numbers
// used in the expected adder calls: 0 is tissueA, 1 tissueB, 2 cloth1, 3 cloth2. The bone is not
// in that list, so a bone side enters a constraint as a target position and velocity instead of as
// nodes.
struct Bodies {
  // A mesh of 8 vertices and 6 tets, so tet indices 0 to 5 are valid here.
  std::shared_ptr<Tissue> tissueA = makeTissueBody(cubeTetMesh(1));
  // This mesh has 27 vertices. The difference from tissueA's 8 is what lets an embedding made for
  // the wrong tissue be detected.
  std::shared_ptr<Tissue> tissueB = makeTissueBody(cubeTetMesh(2, 0.5));
  std::shared_ptr<Cloth> cloth1 = makeClothBody(makeClothSheet(2, 2));
  std::shared_ptr<Cloth> cloth2 = makeClothBody(makeClothSheet(2, 2));
  std::shared_ptr<Bone> bone;
  // Must stay declared after the four bodies: members are initialized in declaration order, and
  // this initializer already calls get() on them.
  WorldDofs world{{tissueA.get(), tissueB.get(), cloth1.get(), cloth2.get()}};

  Bodies() {
    const ClothSheet sheet = makeClothSheet(2, 2);
    std::vector<Vector3d> positions(9);
    // Sheet positions are one flat array with three numbers per vertex, so vertex v starts at 3 *
    // v.
    for (std::size_t v = 0; v < 9; ++v) positions[v] = Eigen::Map<const Vector3d>(&sheet.positions[3 * v]);
    bone = makeBone(positions, sheetTriangles(sheet));
  }

  /// The bone moved by kMove with velocity kVelocity everywhere.
  void moveBone() {
    // Starts from the rest positions, not the current ones, so a second call leaves the bone in
    // the same pose instead of moving it further.
    std::vector<Vector3d> moved = bone->restPositions();
    for (Vector3d& x : moved) x += kMove;
    bone->setPositions(pointsView(moved));
    // One column per bone vertex, nine in all for the 2 x 2 sheet.
    bone->setVelocities(Eigen::Matrix3Xd(kVelocity.replicate(1, 9)));
  }
};

// Three points in tissue A, in tets 0, 5 and 2.
TetMeshEmbedding tissueAEmbedding(const Tissue& tissue) {
  const TetMesh& mesh = tissue.getTetMesh();
  // Each row of weights sums to 1. The first point is uneven, the second is a tet's centroid and
  // the third lies exactly on the first vertex of tet 2. The vertex count at the end is what ties
  // the embedding to a mesh of this size.
  return TetMeshEmbedding(
      {Vector4f(0.125f, 0.25f, 0.125f, 0.5f), Vector4f(0.25f, 0.25f, 0.25f, 0.25f), Vector4f(1.0f, 0.0f, 0.0f, 0.0f)},
      {getTetVertices(mesh, 0), getTetVertices(mesh, 5), getTetVertices(mesh, 2)}, {0, 5, 2}, mesh.getNumVertices());
}

TetMeshEmbedding tissueBEmbedding(const Tissue& tissue) {
  const TetMesh& mesh = tissue.getTetMesh();
  // Tet 40 exists only in the larger mesh. The weights differ from those for tissue A, so swapping
  // the two sides of a constraint would change its rows.
  return TetMeshEmbedding(
      {Vector4f(0.5f, 0.0f, 0.25f, 0.25f), Vector4f(0.0f, 0.0f, 0.0f, 1.0f), Vector4f(0.25f, 0.25f, 0.25f, 0.25f)},
      {getTetVertices(mesh, 40), getTetVertices(mesh, 3), getTetVertices(mesh, 7)}, {40, 3, 7}, mesh.getNumVertices());
}

// Three points of a 2 x 2 sheet: on triangles 0 (0, 1, 4), 3 (2, 5, 4) and 6.
TriMeshEmbedding sheetEmbedding() {
  // Weights follow the vertex order of each triple. For the first point, 0.25 * (0, 0) + 0.25 *
  // (1, 0) + 0.5 * (1, 1) gives (0.75, 0.5). The last argument is the sheet's vertex count.
  return TriMeshEmbedding({Vector3f(0.25f, 0.25f, 0.5f), Vector3f(0.5f, 0.5f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f)},
                          {Vector3i(0, 1, 4), Vector3i(2, 5, 4), Vector3i(3, 4, 7)}, {0, 3, 6}, 9);
}

// Builds a wrap record for a point at a signed height along the triangle's normal. If the fourth
// weight applies to a point one unit normal off the first vertex, the sum is the anchor plus
// height * normal, which is why height is taken from the first weight. Anchor (0.25, 0.25, 0.5) at
// height 0.25 gives (0, 0.25, 0.5, 0.25), still summing to 1.
TriWrappedPoint wrapped(int triangle, const Vector3i& vertices, const Vector3f& anchor, float height) {
  TriWrappedPoint p;
  p.triangle = triangle;
  p.triVertices = vertices;
  p.anchorWeights = anchor;
  p.wrapWeights << anchor[0] - height, anchor[1], anchor[2], height;
  return p;
}

// Three points wrapped onto a 2 x 2 sheet: 0.25 above (0.75, 0.5), 0.5 below
// (2, 0.5) and 0.5 above (0.5, 0.25).
StabilizedTriMeshWrap sheetWrap(const TriMeshView& sheet) {
  // The first and third points share triangle 0 with different anchors and heights, and the second
  // has a negative height, so a lost sign or a mix-up between points on one triangle changes the
  // result.
  TriMeshWrap wrap(
      {wrapped(0, {0, 1, 4}, {0.25f, 0.25f, 0.5f}, 0.25f), wrapped(3, {2, 5, 4}, {0.5f, 0.5f, 0.0f}, -0.5f),
       wrapped(0, {0, 1, 4}, {0.5f, 0.25f, 0.25f}, 0.5f)},
      9);
  return StabilizedTriMeshWrap(std::move(wrap), sheet);
}
// Their wrapped points on the sheet moved by kMove.
const Vector3d kBoneTargets[3] = {Vector3d(0.75, 0.5, 0.25) + kMove, Vector3d(2.0, 0.5, -0.5) + kMove,
                                  Vector3d(0.5, 0.25, 0.5) + kMove};

// The embeddings store floats while the adder reads doubles. The returned vector is a temporary
// that lives until the end of the full expression, so calling data() on it inside the adder call's
// argument list is valid, but keeping that pointer longer is not.
std::vector<double> widened(const float* w, int k) { return std::vector<double>(w, w + k); }

// One pairing of body types. The tests call make on fresh bodies, then move, then fill one
// constraint set through the attachment and another through expected, and compare the two.
struct FixedCase {
  std::string name;
  std::function<std::unique_ptr<GenericFixedAttachment>(Bodies&, float stiffness)> make;
  /// Moves what the case moves after the first update.
  std::function<void(Bodies&)> move;
  /// The adder calls the attachment must make after `move`.
  std::function<void(Bodies&, AttachmentConstraints&, bool hard)> expected;
  // Number of display points per side. It is 0 for a side that is given no display embedding, and
  // otherwise one for each of the three points, including the one without stiffness.
  int sourceDisplayCount;
  int targetDisplayCount;
};

std::vector<FixedCase> fixedCases() {
  std::vector<FixedCase> cases;
  cases.push_back({"TetTet",
                   [](Bodies& b, float k) {
                     // The first tissue embedding is the source, the second its display points.
                     // The nullopt stands in the target's display slot, hence the counts 3 and 0.
                     return std::make_unique<AttachmentFixedTetTet>(
                         *b.tissueA, tissueAEmbedding(*b.tissueA), tissueAEmbedding(*b.tissueA), *b.tissueB,
                         tissueBEmbedding(*b.tissueB), std::nullopt, k, kLocal, kWeights);
                   },
                   [](Bodies&) {},
                   [](Bodies& b, AttachmentConstraints& set, bool hard) {
                     const TetMeshEmbedding s = tissueAEmbedding(*b.tissueA), t = tissueBEmbedding(*b.tissueB);
                     // Stops at 2 because the third point's local stiffness is 0.
                     for (std::size_t i = 0; i < 2; ++i) {
                       // The template argument is the number of nodes in the row: four from the
                       // source tet and four from the target tet. The 0 and 1 before the index
                       // lists are the body numbers in world.
                       set.addPositionConstraint<8>(0, s.indices()[i].data(), widened(s.weights()[i].data(), 4).data(),
                                                    1, t.indices()[i].data(), widened(t.weights()[i].data(), 4).data(),
                                                    pointStiffness(i), hard);
                     }
                   },
                   3, 0});
  cases.push_back({"TetTri",
                   [](Bodies& b, float k) {
                     // The cloth is the source even though the tissue has the larger stencil, so
                     // the expected rows list body 2 with three nodes first and body 0 with four
                     // after it, 7 in total.
                     return std::make_unique<AttachmentFixedTetTri>(*b.cloth1, sheetEmbedding(), *b.tissueA,
                                                                    tissueAEmbedding(*b.tissueA),
                                                                    tissueAEmbedding(*b.tissueA), k, kLocal, kWeights);
                   },
                   [](Bodies&) {},
                   [](Bodies& b, AttachmentConstraints& set, bool hard) {
                     const TriMeshEmbedding c = sheetEmbedding();
                     const TetMeshEmbedding t = tissueAEmbedding(*b.tissueA);
                     for (std::size_t i = 0; i < 2; ++i) {
                       set.addPositionConstraint<7>(2, c.indices()[i].data(), widened(c.weights()[i].data(), 3).data(),
                                                    0, t.indices()[i].data(), widened(t.weights()[i].data(), 4).data(),
                                                    pointStiffness(i), hard);
                     }
                   },
                   0, 3});
  cases.push_back({"TriTri",
                   [](Bodies& b, float k) {
                     // The wrap is built on the second cloth before move tilts its triangles, so
                     // the normals it has to follow afterwards differ from those at construction.
                     return std::make_unique<AttachmentFixedTriTri>(*b.cloth1, sheetEmbedding(), *b.cloth2,
                                                                    sheetWrap(b.cloth2->getTriMeshSecondView()), k,
                                                                    kLocal, kWeights);
                   },
                   // Vertex 4 of the second cloth rises by 1: triangle 0 tilts to the
                   // normal (0, -1, 1) / sqrt 2, triangle 3 to (1, 0, 1) / sqrt 2.
                   [](Bodies& b) {
                     Eigen::Matrix3Xd x = pointsView(b.cloth2->getRestPositions());
                     x(2, 4) = 1.0;
                     b.cloth2->setState(x, Eigen::Matrix3Xd::Zero(3, 9));
                   },
                   [](Bodies&, AttachmentConstraints& set, bool hard) {
                     const TriMeshEmbedding c = sheetEmbedding();
                     // Each offset is the point's height times the tilted unit normal: 0.25 on
                     // triangle 0 and -0.5 on triangle 3. With the old normal (0, 0, 1) the first
                     // would be (0, 0, 0.25), so a stale normal is noticed.
                     const Vector3d offsets[2] = {Vector3d(0, -1, 1) * (0.25 / std::sqrt(2.0)),
                                                  Vector3d(1, 0, 1) * (-0.5 / std::sqrt(2.0))};
                     const Vector3i anchorVertices[2] = {Vector3i(0, 1, 4), Vector3i(2, 5, 4)};
                     const double anchorWeights[2][3] = {{0.25, 0.25, 0.5}, {0.5, 0.5, 0.0}};
                     for (std::size_t i = 0; i < 2; ++i) {
                       // Only the anchor's three vertices enter the row on the target side. The
                       // height above the cloth is passed as a constant offset, which keeps the
                       // constraint linear in six nodes.
                       set.addPositionConstraint<6>(2, c.indices()[i].data(), widened(c.weights()[i].data(), 3).data(),
                                                    3, anchorVertices[i].data(), anchorWeights[i], offsets[i],
                                                    pointStiffness(i), hard);
                     }
                   },
                   0, 3});
  cases.push_back({"TetBone",
                   [](Bodies& b, float k) {
                     return std::make_unique<AttachmentFixedTetBone>(*b.tissueA, tissueAEmbedding(*b.tissueA), *b.bone,
                                                                     sheetWrap(b.bone->restMesh().view()), k, kLocal,
                                                                     kWeights);
                   },
                   [](Bodies& b) { b.moveBone(); },
                   [](Bodies& b, AttachmentConstraints& set, bool hard) {
                     const TetMeshEmbedding t = tissueAEmbedding(*b.tissueA);
                     for (std::size_t i = 0; i < 2; ++i) {
                       // Only the tissue's four nodes are unknowns. The target must be the moved
                       // position, together with the bone's velocity.
                       set.addPositionConstraint<4>(0, t.indices()[i].data(), widened(t.weights()[i].data(), 4).data(),
                                                    kBoneTargets[i], kVelocity, pointStiffness(i), hard);
                     }
                   },
                   0, 3});
  cases.push_back({"ClothBone",
                   [](Bodies& b, float k) {
                     return std::make_unique<AttachmentFixedClothBone>(*b.cloth1, sheetEmbedding(), *b.bone,
                                                                       sheetWrap(b.bone->restMesh().view()), k, kLocal,
                                                                       kWeights);
                   },
                   [](Bodies& b) { b.moveBone(); },
                   [](Bodies&, AttachmentConstraints& set, bool hard) {
                     const TriMeshEmbedding c = sheetEmbedding();
                     for (std::size_t i = 0; i < 2; ++i) {
                       set.addPositionConstraint<3>(2, c.indices()[i].data(), widened(c.weights()[i].data(), 3).data(),
                                                    kBoneTargets[i], kVelocity, pointStiffness(i), hard);
                     }
                   },
                   0, 3});
  return cases;
}

TEST(FixedAttachment, RowsMatchHandWrittenAdderCalls) {
  // The single-precision product differs from the double one here.
  ASSERT_NE(pointStiffness(0), static_cast<double>(kLocal[0]) * static_cast<double>(kStiffness));
  // Soft and hard runs each get their own bodies, since move changes them.
  for (const FixedCase& c : fixedCases()) {
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(c.name + (hard ? " hard" : " soft"));
      Bodies bodies;
      std::unique_ptr<GenericFixedAttachment> attachment = c.make(bodies, kStiffness);
      EXPECT_FALSE(attachment->isHard());
      attachment->setIsHard(hard);
      // Updated before the bodies move: apply must still use their new pose.
      attachment->postIntegrationUpdate();
      c.move(bodies);
      AttachmentConstraints actual = bodies.world.makeSet(), expected = bodies.world.makeSet();
      attachment->apply(actual);
      c.expected(bodies, expected, hard);
      actual.FinalizeConstraints();
      expected.FinalizeConstraints();
      // The tolerance is there for the 1 / sqrt 2 normals of the cloth pair, which have no exact
      // binary value and may round differently along another path of computation.
      expectSameConstraints(actual, expected, 4 * std::numeric_limits<double>::epsilon());
      // The point without stiffness still counts as a proxy although it adds no constraint.
      EXPECT_EQ(attachment->numProxies(), 3);
    }
  }
}

TEST(FixedAttachment, InfiniteStiffnessIsHardAndDisplayPointsFollowTheSlots) {
  for (const FixedCase& c : fixedCases()) {
    SCOPED_TRACE(c.name);
    Bodies bodies;
    // The sign of the infinity must not matter.
    for (const float k : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
      EXPECT_TRUE(c.make(bodies, k)->isHard());
    }
    std::unique_ptr<GenericFixedAttachment> attachment = c.make(bodies, kStiffness);
    EXPECT_EQ(attachment->sourceDisplayPoints().cols(), c.sourceDisplayCount);
    EXPECT_EQ(attachment->targetDisplayPoints().cols(), c.targetDisplayCount);
    EXPECT_EQ(attachment->proxyWeights().size(), 3u);
    EXPECT_EQ(attachment->proxyWeights()[1], 1.0f);
  }
  // A target display embedding alone gives target display points only.
  Bodies bodies;
  AttachmentFixedTetTet targetOnly(*bodies.tissueA, tissueAEmbedding(*bodies.tissueA), std::nullopt, *bodies.tissueB,
                                   tissueBEmbedding(*bodies.tissueB), tissueBEmbedding(*bodies.tissueB), kStiffness,
                                   kLocal, kWeights);
  EXPECT_EQ(targetOnly.sourceDisplayPoints().cols(), 0);
  EXPECT_EQ(targetOnly.targetDisplayPoints().cols(), 3);
}

TEST(FixedAttachment, BonePointsAndDisplayPointsFollowTheBone) {
  Bodies bodies;
  AttachmentFixedTetBone attachment(*bodies.tissueA, tissueAEmbedding(*bodies.tissueA), *bodies.bone,
                                    sheetWrap(bodies.bone->restMesh().view()), kStiffness, kLocal, kWeights);
  // The anchors are the wrapped points with their height left out: display points of a bone lie on
  // its surface, while the proxies lie off it.
  const Vector3d anchors[3] = {Vector3d(0.75, 0.5, 0), Vector3d(2, 0.5, 0), Vector3d(0.5, 0.25, 0)};
  for (int i = 0; i < 3; ++i) {
    // The attachment was built with the bone at rest, so kMove is taken back out of the targets.
    // This also checks that construction alone fills them in.
    EXPECT_EQ(Vector3d(attachment.targetProxies().col(i)), kBoneTargets[i] - kMove);
    EXPECT_EQ(Vector3d(attachment.targetDisplayPoints().col(i)), anchors[i]);
  }
  bodies.moveBone();
  attachment.updateVisualization();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Vector3d(attachment.targetProxies().col(i)), kBoneTargets[i]);
    EXPECT_EQ(Vector3d(attachment.targetDisplayPoints().col(i)), anchors[i] + kMove);
    EXPECT_EQ(attachment.targetVelocities()[static_cast<std::size_t>(i)], kVelocity);
  }
  // A change of velocities alone reaches the targets too.
  bodies.bone->zeroVelocities();
  attachment.postIntegrationUpdate();
  for (const Vector3d& v : attachment.targetVelocities()) EXPECT_EQ(v, Vector3d::Zero());
  // Source points: the embedding at the tissue's nodes.
  const std::vector<Vector3d> source =
      tissueAEmbedding(*bodies.tissueA).embeddedPositions(bodies.tissueA->getTetNodePositions());
  // Exact equality holds only if the attachment evaluates the embedding with the same arithmetic
  // as embeddedPositions.
  EXPECT_EQ(Eigen::Matrix3Xd(attachment.sourceProxies()), pointsView(source));
}

TEST(FixedAttachment, RefusesSidesThatDoNotMatch) {
  Bodies bodies;
  // Two entries against the three points of the embeddings and of kWeights.
  const std::vector<float> twoLocal = {1.0f, 1.0f};
  EXPECT_THROW(
      AttachmentFixedTetTri(*bodies.cloth1, sheetEmbedding(), *bodies.tissueA, tissueAEmbedding(*bodies.tissueA),
                            tissueAEmbedding(*bodies.tissueA), kStiffness, twoLocal, kWeights),
      std::runtime_error);
  // An embedding of another tissue: refused, not evaluated on the wrong nodes.
  try {
    AttachmentFixedTetBone(*bodies.tissueA, tissueBEmbedding(*bodies.tissueB), *bodies.bone,
                           sheetWrap(bodies.bone->restMesh().view()), kStiffness, kLocal, kWeights);
    // Reached only when the constructor returns normally. The message check below would otherwise
    // be skipped without a failure.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Attachment embedding refers to a tet mesh of 27 vertices; the tissue has 8.");
  }
}

// 3000 points wrapped at random onto the bone sheet, in tissue A; every
// seventh has no stiffness.
std::pair<std::unique_ptr<AttachmentFixedTetBone>, TetMeshEmbedding> manyBonePoints(Bodies& bodies) {
  constexpr int kPoints = 3000;
  std::vector<TriWrappedPoint> records;
  std::vector<Vector4f> tetWeights;
  std::vector<Vector4i> tetIndices;
  std::vector<std::int32_t> tets;
  std::vector<float> local;
  // The fixed seed makes each call produce the same points, which the comparison between thread
  // counts depends on.
  auto rng = seededEngine(8103);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < kPoints; ++i) {
    const int t = i % 8;
    // Drawing b from what a leaves over keeps all three weights non-negative up to rounding. With
    // a = 0.6 and a draw of 0.5, b is 0.2 and the last weight 0.2.
    const float a = unit(rng), b = (1.0f - a) * unit(rng);
    records.push_back(
        wrapped(t, bodies.bone->triangles()[static_cast<std::size_t>(t)], {a, b, 1.0f - a - b}, unit(rng) - 0.5f));
    const float c = unit(rng), d = (1.0f - c) * unit(rng);
    // The remainder is split evenly over the last two vertices so that the four weights sum to 1:
    // c = 0.5 and d = 0.25 leave 0.125 for each.
    tetWeights.emplace_back(c, d, 0.5f * (1.0f - c - d), 0.5f * (1.0f - c - d));
    tetIndices.push_back(getTetVertices(bodies.tissueA->getTetMesh(), i % 6));
    tets.push_back(i % 6);
    // A zero entry draws no random number, so changing the interval also changes every later
    // point. Of the 3000 points, 429 get zero and 2571 add a constraint.
    local.push_back(i % 7 == 0 ? 0.0f : 0.5f + unit(rng));
  }
  const TetMeshEmbedding embedding(tetWeights, tetIndices, tets, 8);
  return {std::make_unique<AttachmentFixedTetBone>(
              *bodies.tissueA, embedding, *bodies.bone,
              StabilizedTriMeshWrap(TriMeshWrap(std::move(records), 9), bodies.bone->restMesh().view()), kStiffness,
              local, std::vector<float>(kPoints, 1.0f)),
          embedding};
}

// Runs the same step with few and with many threads and requires equal constraints. Within each
// run the result is also held against a serial loop of adder calls, so a mistake common to both
// thread counts is caught as well.
TEST(FixedAttachment, BoneStepDoesNotDependOnThreadCount) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard" : "soft");
    Bodies few, many;
    const auto step = [hard](Bodies& bodies, int threads) {
      return withThreads(threads, [&] {
        auto [attachment, embedding] = manyBonePoints(bodies);
        attachment->setIsHard(hard);
        // The bone moves after construction and no update follows, so apply itself has to refresh
        // the targets.
        bodies.moveBone();
        AttachmentConstraints set = bodies.world.makeSet(), single = bodies.world.makeSet();
        attachment->apply(set);
        // One adder call per point on the targets apply left, every point's
        // up to date (a full update changes none).
        const Eigen::Matrix3Xd targets = attachment->targetProxies();
        const std::vector<Vector3d> velocities = attachment->targetVelocities();
        for (std::size_t i = 0; i < velocities.size(); ++i) {
          const double k = attachment->pointStiffness(i);
          const Eigen::Vector4d w = embedding.weights()[i].cast<double>();
          // Skips the same points that apply must leave out.
          if (k != 0.0) {
            single.addPositionConstraint<4>(0, embedding.indices()[i].data(), w.data(), targets.col(i), velocities[i],
                                            k, hard);
          }
        }
        set.FinalizeConstraints();
        single.FinalizeConstraints();
        expectSameConstraints(set, single);
        attachment->postIntegrationUpdate();
        EXPECT_EQ(Eigen::Matrix3Xd(attachment->targetProxies()), targets);
        EXPECT_EQ(attachment->targetVelocities(), velocities);
        return set;
      });
    };
    // Each run has its own bodies, so nothing the first one moved or cached can reach the second.
    const AttachmentConstraints setFew = step(few, kFewThreads), setMany = step(many, kManyThreads);
    expectSameConstraints(setFew, setMany);
  }
}

}  // namespace
