// Oracles: a brute-force search over the active triangles for the closest
// point (where each tracked point must end up), geometry written by hand
// (flat sheets, a two-triangle fan with known normals), hand-written adder
// calls for the tangent constraints, and round trips (local normals, the
// state's bytes).
#include "Tavrin/AttachmentSliding.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/nearestNeighborQuery.h"
#include "fixtures/Attachments.h"
#include "fixtures/Random.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3f;
using Eigen::Vector3i;
using namespace Orvane;
using namespace Orvane::test;
using State = GenericSlidingAttachment::DynamicState;

/// A triangle mesh with its adjacency, kept in place for attachments to view.
struct Target {
  std::vector<Vector3d> positions;
  std::vector<Vector3i> triangles;
  // Must stay the last member: its initializer calls view(), which reads the two vectors above,
  // and members are initialized in declaration order.
  TriMeshAdjacency adjacency;
  Target(std::vector<Vector3d> p, std::vector<Vector3i> t)
      : positions(std::move(p)), triangles(std::move(t)), adjacency(view()) {}
  // Built anew on each call over the vectors held here. Tests move the target by writing to
  // positions, and an attachment made from an earlier view sees the new coordinates at its next
  // update.
  TriMeshView view() const { return TriMeshView(positions, triangles); }
  int numTriangles() const { return static_cast<int>(triangles.size()); }
};

// Makes a square sheet of cells by cells squares with two triangles each, so 2 cells give 8
// triangles and 3 cells give 18. It is returned by pointer so that the address of the adjacency
// stays fixed while attachments use it.
std::unique_ptr<Target> sheetTarget(int cells, double h = 1.0, double wave = 0.0) {
  const ClothSheet sheet = makeClothSheet(cells, cells, h, wave);
  std::vector<Vector3d> positions(static_cast<std::size_t>(sheet.numParticles));
  // The sheet stores its coordinates flat, three per particle, so vertex v starts at 3 * v.
  for (std::size_t v = 0; v < positions.size(); ++v) positions[v] = Eigen::Map<const Vector3d>(&sheet.positions[3 * v]);
  return std::make_unique<Target>(std::move(positions), sheetTriangles(sheet));
}

struct Closest {
  // Stays -1 when no triangle is active or no distance compares as smaller, as with NaN
  // coordinates.
  int triangle = -1;
  double squaredDistance = std::numeric_limits<double>::infinity();
  double runnerUp = std::numeric_limits<double>::infinity();  ///< the next triangle's squared distance
  Vector3d point;
  Vector3d weights;
};

// Every active triangle tried.
Closest bruteForce(const TriMeshView& mesh, const std::function<bool(int)>& active, const Vector3d& p) {
  // Keeps the two smallest squared distances in one pass. Distances 4, 1, 2 give best 4 with
  // runner-up infinity, then 1 with 4, then 1 with 2.
  Closest best;
  for (int t = 0; t < mesh.numTriangles(); ++t) {
    if (!active(t)) continue;
    const Eigen::Matrix3d x = mesh.trianglePositions(t);
    const TriangleProjection q = projectPointOnTriangle(p, x.col(0), x.col(1), x.col(2));
    // The strict comparison leaves the lower triangle number in place on a tie. The equal distance
    // then goes into runnerUp, which is how callers recognise that the closest triangle is not
    // unique.
    if (q.squaredDistance < best.squaredDistance) {
      // The old best becomes the runner-up, and this has to happen before best is overwritten.
      best.runnerUp = best.squaredDistance;
      best = Closest{t, q.squaredDistance, best.runnerUp, q.closestPoint, q.weights};
    } else {
      best.runnerUp = std::min(best.runnerUp, q.squaredDistance);
    }
  }
  return best;
}

// Catches std::runtime_error only, so an exception of another kind escapes and fails the test. A
// call that throws nothing yields "no error", which equals none of the expected messages.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(SlidingAttachment, ConstructionMessages) {
  // The two sheets have 8 and 18 triangles, so the adjacency of one cannot fit the other.
  const std::unique_ptr<Target> sheet = sheetTarget(2), other = sheetTarget(3);
  const std::vector<Vector3d> points = {{0.5, 0.5, 1.0}, {1.5, 0.25, -1.0}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::unique_ptr<Target> nanSheet = sheetTarget(2);
  const Target empty({}, {});
  // With every height NaN, each distance to the target is NaN as well and no triangle ever
  // compares as nearest. The source points are finite, so the message must blame the target.
  for (Vector3d& x : nanSheet->positions) x[2] = nan;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;
  };
  // Each row breaks one condition and leaves the checks before it satisfied. The sheet has
  // triangles 0 to 7, so index 8 is the first one past its end, and in the row with a NaN source
  // point the first point is good so that the message has to name point 1.
  const Case cases[] = {
      {"allowed index past the mesh",
       [&] {
         PointsOnMesh(points, sheet->view(), sheet->adjacency, {0, 8});
       },
       "Mismatch mesh dimensions in sliding attachment"},
      {"negative allowed index",
       [&] {
         PointsOnMesh(points, sheet->view(), sheet->adjacency, {-1, 3});
       },
       "Mismatch mesh dimensions in sliding attachment"},
      {"adjacency of another mesh", [&] { PointsOnMesh(points, sheet->view(), other->adjacency, {0}); },
       "Sliding attachment's adjacency data is inconsistent with triangle mesh."},
      {"stiffness per point",
       [&] { PointsOnMesh(points, sheet->view(), sheet->adjacency, {0}, std::vector<float>{1.0f}); },
       "Sliding attachment has mismatched stiffness and location array lengths."},
      {"no active triangle", [&] { PointsOnMesh(points, sheet->view(), sheet->adjacency, {}); },
       "Target of sliding attachment must have some active (painted non-zero) triangles."},
      // Points would otherwise keep triangle 0 of a mesh that has none.
      {"target without vertices", [&] { PointsOnMesh(points, empty.view(), empty.adjacency, {}); },
       "Target of sliding attachment must have some active (painted non-zero) triangles."},
      {"source point not a number",
       [&] {
         PointsOnMesh({points[0], {nan, 0.0, 1.0}}, sheet->view(), sheet->adjacency, {0, 1});
       },
       "PointsOnMesh (id 0): source point 1 at (nan, 0, 1) is not finite and cannot be placed on the target."},
      {"target not a number",
       [&] {
         PointsOnMesh(points, nanSheet->view(), nanSheet->adjacency, {0, 1});
       },
       "PointsOnMesh (id 0): no active target triangle is nearest to source point 0: the target is not finite."},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(c.make), c.message) << c.name;
  // Without points nothing needs a triangle.
  EXPECT_EQ(PointsOnMesh({}, sheet->view(), sheet->adjacency, {}).numProxies(), 0);
}

TEST(SlidingAttachment, SideOfTheSurfaceSetsTheOffsetSignAndNormal) {
  const std::unique_ptr<Target> sheet = sheetTarget(2);
  // On the surface (on an edge, where the closest point is exact, and inside
  // a triangle, where it carries rounding), above it, behind it.
  PointsOnMesh a({{0.5, 0.0, 0.0}, {0.3, 0.6, 0.0}, {1.25, 0.5, 0.25}, {0.7, 1.2, -0.5}}, sheet->view(),
                 sheet->adjacency, allTriangles(8));
  // Magnitude is the distance to the surface and the sign tells the side: 0.25 above the sheet
  // gives 0.25, 0.5 below it gives -0.5.
  const std::vector<float>& offsets = a.signedOffsets();
  EXPECT_EQ(offsets[0], 0.0f);
  // -0.0 equals 0.0 in the comparison above, so the sign bit is checked apart: a point exactly on
  // the surface must count as in front.
  EXPECT_FALSE(std::signbit(offsets[0]));
  EXPECT_LT(std::abs(offsets[1]), 1e-15f);
  EXPECT_EQ(offsets[2], 0.25f);
  EXPECT_EQ(offsets[3], -0.5f);
  const State& s = a.dynamicState();
  // The constraint normal faces the point; on the surface it is the triangle's.
  EXPECT_EQ(s.constraintNormals_[0], Vector3f(0, 0, 1));
  // The closest point carries rounding here, so the tiny remainder may fall on either side and
  // only the axis of the normal is certain.
  EXPECT_EQ(s.constraintNormals_[1].cwiseAbs(), Vector3f(0, 0, 1));
  EXPECT_EQ(s.constraintNormals_[2], Vector3f(0, 0, 1));
  EXPECT_EQ(s.constraintNormals_[3], Vector3f(0, 0, -1));
  // The proxy is the foot of the point on the sheet: same x and y, with z = 0.
  EXPECT_EQ(s.targetProxiesWorld_[3], Vector3d(0.7, 1.2, 0.0));
  // The point stays behind: its normal stays flipped after it moves.
  a.points[3] = Vector3d(0.8, 1.1, -0.25);
  a.postIntegrationUpdate();
  EXPECT_EQ(a.dynamicState().constraintNormals_[3], Vector3f(0, 0, -1));
  // The offset still reads -0.5 although the point is now only 0.25 below the sheet. An update
  // finds a new target point but keeps the distance and side set at construction.
  EXPECT_EQ(a.signedOffsets()[3], -0.5f);
}

// Two triangles that meet at the origin only: A in z = 0 with normal +z, B
// with normal (1, 0, -1) / sqrt 2. From p = (1, 0, -3) the closest point on
// both is the origin, with projections -3 on A's normal and 2.83 on B's.
std::unique_ptr<Target> fan() {
  // The triangles share vertex 0 but no edge, so a search that steps across edges alone could not
  // get from A to B.
  return std::make_unique<Target>(std::vector<Vector3d>{{0, 0, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, 1, 1}, {1, -1, 1}},
                                  std::vector<Vector3i>{{0, 1, 2}, {0, 3, 4}});
}

TEST(SlidingAttachment, NormalTriangleAtAVertexFollowsThePolicy) {
  const std::unique_ptr<Target> target = fan();
  // This start lies 1 above the inside of A, at (-0.5, 0, 0), so the attachment begins on A with a
  // positive side.
  PointsOnMesh a({{-0.5, 0.0, 1.0}}, target->view(), target->adjacency, {0, 1});
  EXPECT_EQ(a.dynamicState().targetTriangles_[0], 0);
  EXPECT_EQ(a.signedOffsets()[0], 1.0f);

  // After an integration: the normal that faces the point most, B's.
  a.points[0] = Vector3d(1, 0, -3);
  // The closest point is the shared vertex for both triangles, so distance cannot decide between
  // them. With the side positive, B wins with 2.83 against -3.
  a.postIntegrationUpdate();
  const Vector3f away = (Vector3d(1, 0, -3) / std::sqrt(10.0)).cast<float>();
  EXPECT_EQ(a.dynamicState().targetTriangles_[0], 1);
  // Vertex 0 is the first corner of either triangle, hence the full weight on the first entry.
  EXPECT_EQ(a.dynamicState().targetWeights_[0], Vector3f(1, 0, 0));
  // The normal runs from the target point to the source point, (1, 0, -3) / sqrt 10, and is not
  // the normal of B. The triangle choice settles the side, while the direction comes from the two
  // points.
  EXPECT_TRUE(a.dynamicState().constraintNormals_[0].isApprox(away, 1e-6f));
  EXPECT_EQ(a.signedOffsets()[0], 1.0f);

  // Projected afresh: the largest projection of either sign, A's, which
  // puts the point behind the surface.
  a.resetToRest();
  // By magnitude 3 beats 2.83, so A is taken now, and its negative projection makes the side
  // negative. The stored distance is the full length sqrt(1 + 9), not the projection of 3.
  EXPECT_EQ(a.dynamicState().targetTriangles_[0], 0);
  EXPECT_EQ(a.signedOffsets()[0], -static_cast<float>(std::sqrt(10.0)));
  // Behind A, the next update keeps A and faces the point.
  a.postIntegrationUpdate();
  // With the side negative the projections count the other way round, 3 for A and -2.83 for B, so
  // the same rule that chose B earlier now stays on A.
  EXPECT_EQ(a.dynamicState().targetTriangles_[0], 0);
  EXPECT_TRUE(a.dynamicState().constraintNormals_[0].isApprox(away, 1e-6f));
}

TEST(SlidingAttachment, InactiveTrianglesAreNeverVisited) {
  // A sheet whose triangles with x < 2 are painted; the unpainted part is
  // raised so that it is nearer to the points above it.
  std::unique_ptr<Target> sheet = sheetTarget(4);
  // Only vertices with x above 2 are lifted. Those on x = 2 belong to painted triangles too and
  // stay at z = 0, so the painted part remains flat.
  for (Vector3d& x : sheet->positions) {
    if (x[0] > 2.0) x[2] = 0.8;
  }
  std::vector<int> painted;
  for (int t = 0; t < sheet->numTriangles(); ++t) {
    if (sheet->view().triangleCentroid(t)[0] < 2.0) painted.push_back(t);
  }
  const auto active = [&](int t) { return std::find(painted.begin(), painted.end(), t) != painted.end(); };
  PointsOnMesh a({{1.5, 1.5, 1.0}}, sheet->view(), sheet->adjacency, painted);
  // The first two points lie over the unpainted part. For (3.5, 2.5, 1) the raised sheet is only
  // 0.2 away, but the answer must be the painted border at (2, 2.5, 0), at squared distance 2.25 +
  // 1 = 3.25. The third point lies over the painted part again, so the walk has to come back from
  // the border.
  for (const Vector3d& p : {Vector3d(2.5, 1.5, 1.0), Vector3d(3.5, 2.5, 1.0), Vector3d(1.2, 3.1, 0.5)}) {
    a.points[0] = p;
    a.postIntegrationUpdate();
    const Closest expected = bruteForce(sheet->view(), active, p);
    EXPECT_TRUE(active(a.dynamicState().targetTriangles_[0]));
    // Squared distances are compared because a point on the border or on an edge can belong to
    // several triangles.
    EXPECT_NEAR((a.dynamicState().targetProxiesWorld_[0] - p).squaredNorm(), expected.squaredDistance, 1e-12);
  }
}

TEST(SlidingAttachment, WalkEndsWhereBruteForceDoesOnAMovingTarget) {
  auto rng = seededEngine(8104);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A wavy sheet painted where x < 8, and points near it.
  std::unique_ptr<Target> sheet = sheetTarget(12, 1.0, 0.1);
  // Each step places the target from these positions and not from the previous step, so the motion
  // is known exactly and rounding does not build up.
  const std::vector<Vector3d> rest = sheet->positions;
  std::vector<int> painted;
  std::vector<bool> isPainted;
  for (int t = 0; t < sheet->numTriangles(); ++t) {
    isPainted.push_back(sheet->view().triangleCentroid(t)[0] < 8.0);
    if (isPainted.back()) painted.push_back(t);
  }
  const auto active = [&](int t) { return isPainted[static_cast<std::size_t>(t)]; };
  std::vector<Vector3d> points;
  // The points cover the whole 12 by 12 sheet while only x < 8 is painted. About a third of them
  // therefore have their closest point on the border of the painted part.
  for (int i = 0; i < 150; ++i) points.emplace_back(12 * unit(rng), 12 * unit(rng), 0.5 * unit(rng) - 0.25);
  PointsOnMesh a(points, sheet->view(), sheet->adjacency, painted);

  int checked = 0;
  for (int step = 1; step <= 20; ++step) {
    // The target turns and slides a little, its wave changes; points jitter.
    const double angle = 0.01 * step, wave = 0.05 * std::sin(0.3 * step);
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(angle, Vector3d(0.2, 0.1, 1.0).normalized()).toRotationMatrix();
    for (std::size_t v = 0; v < rest.size(); ++v) {
      Vector3d x = rest[v];
      x[2] += wave * std::sin(0.8 * x[0] + 0.5 * x[1]);
      // Turns about the middle of the sheet and then shifts. One step adds 0.01 radians, which
      // moves a corner 8.5 from the middle by about 0.085. That is small against cells of size 1,
      // so the triangle from the last step is a good place to start.
      sheet->positions[v] = turn * (x - Vector3d(6, 6, 0)) + Vector3d(6, 6, 0) + Vector3d(0.02, -0.03, 0.01) * step;
    }
    // Moves each coordinate by at most 0.025 per step, and the moves add up over the steps.
    for (Vector3d& p : a.points) p += 0.05 * Vector3d(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5);
    a.postIntegrationUpdate();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Vector3d& p = a.points[i];
      // The search starts afresh at every step and knows nothing of the previous triangle, so a
      // walk that stops too early shows up as a larger distance.
      const Closest expected = bruteForce(sheet->view(), active, p);
      const int t = a.dynamicState().targetTriangles_[i];
      ASSERT_TRUE(active(t));
      EXPECT_NEAR((a.dynamicState().targetProxiesWorld_[i] - p).squaredNorm(), expected.squaredDistance, 1e-12)
          << "step " << step << " point " << i;
      // The same triangle unless another one is as near (a shared edge or corner).
      if (expected.runnerUp > expected.squaredDistance + 1e-9) {
        // The triangle number is compared only where the runner-up is clearly farther. On a shared
        // edge both distances agree and either triangle is correct.
        EXPECT_EQ(t, expected.triangle) << "step " << step << " point " << i;
        ++checked;
      }
    }
  }
  // The loops make 20 * 150 = 3000 comparisons. Without this floor the check on triangle numbers
  // could pass by having been skipped nearly everywhere.
  EXPECT_GT(checked, 1000);
}

TEST(SlidingAttachment, TargetMovedInItsPlaneKeepsEveryDistance) {
  auto rng = seededEngine(81041);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::unique_ptr<Target> sheet = sheetTarget(8);
  const std::vector<Vector3d> rest = sheet->positions;
  std::vector<Vector3d> points;
  // The points stay over the sheet throughout. At the last step the middle has moved to (5, 4.5),
  // and the farthest corner of the range, (2, 2), is about 3.9 from it, less than half the side of
  // the sheet, which is 4. The closest point is then always straight above or below.
  for (int i = 0; i < 60; ++i) points.emplace_back(2 + 4 * unit(rng), 2 + 4 * unit(rng), unit(rng) - 0.5);
  PointsOnMesh a(points, sheet->view(), sheet->adjacency, allTriangles(sheet->numTriangles()));
  const std::vector<float> offsets = a.signedOffsets();
  for (int step = 1; step <= 10; ++step) {
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.05 * step, Vector3d::UnitZ()).toRotationMatrix();
    for (std::size_t v = 0; v < rest.size(); ++v) {
      sheet->positions[v] = turn * (rest[v] - Vector3d(4, 4, 0)) + Vector3d(4, 4, 0) + Vector3d(0.1, 0.05, 0) * step;
    }
    a.postIntegrationUpdate();
    // Nothing reads this empty set. The constraints are applied so that the state checked next is
    // the one that apply leaves behind.
    AttachmentConstraints none(0, nullptr, nullptr);
    a.apply(none);
    const State& s = a.dynamicState();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Vector3d d = points[i] - s.targetProxiesWorld_[i];
      EXPECT_NEAR(d.norm(), std::abs(offsets[i]), 1e-7) << i;
      // The normal faces the point on either side, so its product with the vector to the point is
      // the plain distance, even where the stored offset is negative.
      EXPECT_NEAR(s.constraintNormals_[i].cast<double>().dot(d), std::abs(offsets[i]), 1e-6) << i;
      EXPECT_NEAR(std::abs(s.constraintNormals_[i][2]), 1.0f, 1e-6f);
    }
    // Compared exactly, because updates and apply must leave the offsets untouched and not merely
    // close.
    EXPECT_EQ(a.signedOffsets(), offsets);
  }
}

TEST(SlidingAttachment, LocalNormalsRoundTripAndTurnWithTheTriangle) {
  auto rng = seededEngine(81042);
  std::normal_distribution<double> gauss;
  const auto random = [&] { return Vector3d(gauss(rng), gauss(rng), gauss(rng)); };
  // Edge lengths from about 1e-3 to 1e3 make sure that the local form does not depend on the size
  // of the triangle. At the small end cross products of edges are near 1e-6, where a fixed
  // threshold could go wrong.
  for (const double scale : {1e-3, 1.0, 1e3}) {
    for (int trial = 0; trial < 50; ++trial) {
      Target t({scale * random(), scale * random(), scale * random()}, {{0, 1, 2}});
      // Any unit direction, not the normal of the triangle: a constraint normal at an edge or
      // corner generally leans away from it.
      const Vector3f n = random().normalized().cast<float>();
      const Vector3f local = localFromNormal(t.view(), 0, n);
      EXPECT_TRUE(normalFromLocal(t.view(), 0, local).isApprox(n, 2e-5f)) << scale;
      // Turned and moved, the triangle turns the normal with it.
      const Eigen::Matrix3d turn =
          Eigen::Quaterniond(Eigen::Vector4d(gauss(rng), gauss(rng), gauss(rng), gauss(rng)).normalized())
              .toRotationMatrix();
      const Vector3d shift = scale * random();
      for (Vector3d& x : t.positions) x = turn * x + shift;
      // Uses the local normal taken before the move. Stored that way, it follows the triangle
      // through a rotation without being computed again, and the shift has no effect on it.
      EXPECT_TRUE(normalFromLocal(t.view(), 0, local).isApprox((turn.cast<float>() * n), 2e-5f)) << scale;
    }
  }
}

// --- the eight classes ---

constexpr float kStiffness = 3.3f;
// The weight of the single source point. With kStiffness it gives 0.5 * 3.3 = 1.65 for the soft
// rows.
const std::vector<float> kLocal = {0.5f};
const Vector3d kBoneVelocity(0.5, -1.0, 2.0);

ClothSheet liftedSheet(double z) {
  ClothSheet sheet = makeClothSheet(2, 2, 0.5);
  // Starts at 2 and steps by 3, so only the z coordinates are set. The 2 by 2 cells of size 0.5
  // cover [0, 1]² with 9 vertices and 8 triangles.
  for (std::size_t v = 2; v < sheet.positions.size(); v += 3) sheet.positions[v] = z;
  return sheet;
}

// Unit cube tissue, half-size cube tissue, a cloth above the cube (z = 1.25),
// a cloth below (z = -1) and a bone below (z = -0.5), all over [0, 1]².
struct SlidingBodies {
  std::shared_ptr<Tissue> tissue = makeTissueBody(cubeTetMesh(1));
  std::shared_ptr<Tissue> small = makeTissueBody(cubeTetMesh(1, 0.5));
  std::shared_ptr<Cloth> cloth = makeClothBody(liftedSheet(1.25));
  std::shared_ptr<Cloth> lowCloth = makeClothBody(liftedSheet(-1.0));
  std::shared_ptr<Bone> bone;
  // Declared after the bodies because it takes their pointers on construction. The order of the
  // list fixes the body numbers used in the hand-written rows: tissue 0, small 1, cloth 2,
  // lowCloth 3. The bone is not in it and enters the rows as a position and a velocity.
  WorldDofs world{{tissue.get(), small.get(), cloth.get(), lowCloth.get()}};

  SlidingBodies() {
    const ClothSheet sheet = liftedSheet(-0.5);
    std::vector<Vector3d> positions(9);
    for (std::size_t v = 0; v < 9; ++v) positions[v] = Eigen::Map<const Vector3d>(&sheet.positions[3 * v]);
    bone = makeBone(positions, sheetTriangles(sheet), 77);
    // All nine vertices move alike, so the velocity at any point of the bone is kBoneVelocity
    // whatever the weights.
    bone->setVelocities(Eigen::Matrix3Xd(kBoneVelocity.replicate(1, 9)));
    // Distinct ids, together with 77 for the bone, let IdsComeFromTheBodies tell a swapped source
    // and target apart.
    tissue->setUniqueId(11);
    small->setUniqueId(12);
    cloth->setUniqueId(13);
    lowCloth->setUniqueId(14);
  }
};

// The source point of the sheet sources: (0.375, 0.25) on triangle 0 of a sheet.
TriMeshEmbedding sheetPoint() { return TriMeshEmbedding({Vector3f(0.25f, 0.25f, 0.5f)}, {Vector3i(0, 1, 4)}, {0}, 9); }
// The source point of the tissue source: (0.375, 0.25, 0.45) in the small cube.
const Vector3d kTissuePoint(0.375, 0.25, 0.45);
TetMeshEmbedding smallPoint(const Tissue& small) {
  return TetMeshEmbedding(small.getTetMesh(), pointsView(std::vector<Vector3d>{kTissuePoint}));
}

/// What the hand-written rows need of the single point: its target
/// triangle's vertices and weights, the target point, the unit normal from
/// the target point to the source point and the distance, each rounded as
/// the attachment stores it.
struct Held {
  Vector3i vertices;
  Vector3d weights;
  Vector3d target;
  Vector3d normal;
  // The plain distance, never negative. The side is kept apart in signedOffset, because the normal
  // already points towards the source.
  double h;
  float signedOffset;
};

Held held(const TriMeshView& target, const Vector3d& p, const std::vector<int>& triangles) {
  const Closest c = bruteForce(
      target, [&](int t) { return std::find(triangles.begin(), triangles.end(), t) != triangles.end(); }, p);
  Held out;
  out.vertices = target.triangles.col(c.triangle);
  // Passes through float, as the attachment stores its weights. With the full double weights the
  // expected rows would differ by that rounding.
  out.weights = c.weights.cast<float>().cast<double>();
  // Rebuilt from the rounded weights, while the normal and the distance below use the exact
  // closest point.
  out.target = target.pointFromBarycentric(c.triangle, out.weights);
  out.normal = (p - c.point).normalized().cast<float>().cast<double>();
  out.h = static_cast<float>((p - c.point).norm());
  // The cross product gives the front of the triangle. A source point on the other side makes the
  // product negative and so the offset.
  out.signedOffset = static_cast<float>(target.triangleCrossProduct(c.triangle).dot(p - c.point) < 0 ? -out.h : out.h);
  return out;
}

// The target point embedded in the target tissue's rest tets.
TetMeshEmbedding restEmbedding(const Tissue& tissue, const Held& hold) {
  // Expresses the surface point through the four nodes of the tet that holds it, since a tissue
  // target has its unknowns on the tet nodes and not on the surface triangles.
  return TetMeshEmbedding(tissue.getTetMesh(), tissue.getEmbeddingTetTree(),
                          pointsView(std::vector<Vector3d>{hold.target}));
}

// Returns a vector because the adder reads doubles through a pointer. Used as w4(e).data() within
// a call, the temporary lives until that call has returned.
std::vector<double> w4(const TetMeshEmbedding& e) {
  return std::vector<double>(e.weights()[0].data(), e.weights()[0].data() + 4);
}
std::vector<double> w3(const TriMeshEmbedding& e) {
  return std::vector<double>(e.weights()[0].data(), e.weights()[0].data() + 3);
}

// Describes one of the eight classes. The attachment under test comes from make; held derives the
// geometry from source and target by brute force, and expected writes the matching row from it.
// The last field is the offset worked out by hand, as a check that does not pass through held.
struct SlidingCase {
  std::string name;
  std::function<std::unique_ptr<GenericSlidingAttachment>(SlidingBodies&)> make;
  /// The source point and the target mesh (for `held`).
  std::function<Vector3d(SlidingBodies&)> source;
  std::function<TriMeshView(SlidingBodies&)> target;
  std::function<void(SlidingBodies&, const Held&, AttachmentConstraints&, bool hard)> expected;
  float signedOffset;
};

std::vector<SlidingCase> slidingCases() {
  // The product is formed in float and widened afterwards, so it carries the float rounding of a
  // stiffness computed in single precision.
  const double k = static_cast<double>(kLocal[0] * kStiffness);
  const Vector3d sheetSource(0.375, 0.25, 0.0);
  const auto cube = [](SlidingBodies& b) { return b.tissue->getTriMeshView(); };
  const auto all = [](const TriMeshView& mesh) { return allTriangles(mesh.numTriangles()); };
  std::vector<SlidingCase> cases;
  // The bone at z = -0.5 lies 1.75 below the cloth at z = 1.25, whose front faces up, hence -1.75.
  cases.push_back({"BoneOnCloth",
                   [all](SlidingBodies& b) {
                     return std::make_unique<AttachmentSlidingBoneOnCloth>(
                         *b.bone, std::vector<Vector3d>{Vector3d(0.375, 0.25, -0.5)}, sheetPoint(), *b.cloth,
                         all(b.cloth->getTriMeshView()), kStiffness, kLocal, std::vector<float>{1.0f});
                   },
                   [](SlidingBodies&) { return Vector3d(0.375, 0.25, -0.5); },
                   [](SlidingBodies& b) { return b.cloth->getTriMeshView(); },
                   [k](SlidingBodies&, const Held& s, AttachmentConstraints& set, bool hard) {
                     // A bone has no unknowns, so the row acts on the three cloth vertices alone.
                     // Their goal is the source point moved back along the normal: the normal is
                     // (0, 0, -1), so z = -0.5 + 1.75 = 1.25, the height at which the cloth
                     // already lies.
                     set.addTangentConstraint<3>(2, s.vertices.data(), s.weights.data(),
                                                 Vector3d(0.375, 0.25, -0.5) - s.h * s.normal, kBoneVelocity, s.normal,
                                                 k, hard);
                   },
                   -1.75f});
  // The bottom of the cube at z = 0 is nearest and faces down towards the bone, so the offset is
  // positive: 0.5.
  cases.push_back(
      {"BoneOnTissue",
       [all](SlidingBodies& b) {
         return std::make_unique<AttachmentSlidingBoneOnTissue>(
             *b.bone, std::vector<Vector3d>{Vector3d(0.375, 0.25, -0.5)}, sheetPoint(), *b.tissue,
             b.tissue->getTriMesh(), all(b.tissue->getTriMeshView()), kStiffness, kLocal, std::vector<float>{1.0f});
       },
       [](SlidingBodies&) { return Vector3d(0.375, 0.25, -0.5); }, cube,
       [k](SlidingBodies& b, const Held& s, AttachmentConstraints& set, bool hard) {
         // The target point lies on the surface, yet the row needs tet nodes, hence four entries
         // on body 0 where a cloth target has three.
         const TetMeshEmbedding e = restEmbedding(*b.tissue, s);
         set.addTangentConstraint<4>(0, e.indices()[0].data(), w4(e).data(),
                                     Vector3d(0.375, 0.25, -0.5) - s.h * s.normal, kBoneVelocity, s.normal, k, hard);
       },
       0.5f});
  cases.push_back({"ClothOnBone",
                   [all](SlidingBodies& b) {
                     return std::make_unique<AttachmentSlidingClothOnBone>(
                         *b.cloth, std::vector<Vector3d>{Vector3d(0.375, 0.25, 1.25)}, sheetPoint(), *b.bone,
                         all(b.bone->currentMeshView()), kStiffness, kLocal, std::vector<float>{1.0f});
                   },
                   [](SlidingBodies&) { return Vector3d(0.375, 0.25, 1.25); },
                   [](SlidingBodies& b) { return b.bone->currentMeshView(); },
                   [k](SlidingBodies&, const Held& s, AttachmentConstraints& set, bool hard) {
                     // Now the bone is the target and the cloth moves, so the offset is added: the
                     // target at z = -0.5 plus 1.75 along +z gives 1.25, where the cloth point is.
                     set.addTangentConstraint<3>(2, sheetPoint().indices()[0].data(), w3(sheetPoint()).data(),
                                                 s.target + s.h * s.normal, kBoneVelocity, s.normal, k, hard);
                   },
                   1.75f});
  cases.push_back({"ClothOnCloth",
                   [all](SlidingBodies& b) {
                     return std::make_unique<AttachmentSlidingClothOnCloth>(
                         *b.cloth, std::vector<Vector3d>{Vector3d(0.375, 0.25, 1.25)}, sheetPoint(), *b.lowCloth,
                         all(b.lowCloth->getTriMeshView()), kStiffness, kLocal, std::vector<float>{1.0f});
                   },
                   [](SlidingBodies&) { return Vector3d(0.375, 0.25, 1.25); },
                   [](SlidingBodies& b) { return b.lowCloth->getTriMeshView(); },
                   [k](SlidingBodies&, const Held& s, AttachmentConstraints& set, bool hard) {
                     // The 3 after the first weights is the body number of lowCloth, not a count.
                     // The row measures second point minus first along the normal. The source
                     // comes first here, so the value is -1 - 1.25 = -2.25, which is -h.
                     set.addTangentConstraint<6>(2, sheetPoint().indices()[0].data(), w3(sheetPoint()).data(), 3,
                                                 s.vertices.data(), s.weights.data(), s.normal, -s.h, k, hard);
                   },
                   2.25f});
  cases.push_back({"ClothOnTissue",
                   [all](SlidingBodies& b) {
                     return std::make_unique<AttachmentSlidingClothOnTissue>(
                         *b.cloth, std::vector<Vector3d>{Vector3d(0.375, 0.25, 1.25)}, sheetPoint(), *b.tissue,
                         b.tissue->getTriMesh(), all(b.tissue->getTriMeshView()), kStiffness, kLocal,
                         std::vector<float>{1.0f});
                   },
                   [](SlidingBodies&) { return Vector3d(0.375, 0.25, 1.25); }, cube,
                   [k](SlidingBodies& b, const Held& s, AttachmentConstraints& set, bool hard) {
                     // The top of the cube is nearest to the cloth, 0.25 below it, so the embedded
                     // point is (0.375, 0.25, 1).
                     const TetMeshEmbedding e = restEmbedding(*b.tissue, s);
                     // Seven entries are a triangle followed by a tet. The triangle belongs to the
                     // source this time, so the distance enters with a minus sign, as it does
                     // between two cloths.
                     set.addTangentConstraint<7>(2, sheetPoint().indices()[0].data(), w3(sheetPoint()).data(), 0,
                                                 e.indices()[0].data(), w4(e).data(), s.normal, -s.h, k, hard);
                   },
                   0.25f});
  cases.push_back({"TissueOnBone",
                   [all](SlidingBodies& b) {
                     return std::make_unique<AttachmentSlidingTissueOnBone>(
                         *b.small, std::vector<Vector3d>{kTissuePoint}, smallPoint(*b.small), *b.bone,
                         all(b.bone->currentMeshView()), kStiffness, kLocal, std::vector<float>{1.0f});
                   },
                   [](SlidingBodies&) { return kTissuePoint; },
                   [](SlidingBodies& b) { return b.bone->currentMeshView(); },
                   [k](SlidingBodies& b, const Held& s, AttachmentConstraints& set, bool hard) {
                     const TetMeshEmbedding e = smallPoint(*b.small);
                     // Goal of the tissue point: the bone at z = -0.5 plus 0.95 along +z is 0.45,
                     // the height of kTissuePoint.
                     set.addTangentConstraint<4>(1, e.indices()[0].data(), w4(e).data(), s.target + s.h * s.normal,
                                                 kBoneVelocity, s.normal, k, hard);
                   },
                   0.95f});
  cases.push_back({"TissueOnCloth",
                   [all](SlidingBodies& b) {
                     return std::make_unique<AttachmentSlidingTissueOnCloth>(
                         *b.small, std::vector<Vector3d>{kTissuePoint}, smallPoint(*b.small), *b.cloth,
                         all(b.cloth->getTriMeshView()), kStiffness, kLocal, std::vector<float>{1.0f});
                   },
                   [](SlidingBodies&) { return kTissuePoint; },
                   [](SlidingBodies& b) { return b.cloth->getTriMeshView(); },
                   [k](SlidingBodies& b, const Held& s, AttachmentConstraints& set, bool hard) {
                     const TetMeshEmbedding e = smallPoint(*b.small);
                     // The triangle still comes first, but here it is the target, so second minus
                     // first is source minus target and the distance is positive. In numbers, 0.45
                     // - 1.25 = -0.8 along z, times a normal of (0, 0, -1), gives 0.8.
                     set.addTangentConstraint<7>(2, s.vertices.data(), s.weights.data(), 1, e.indices()[0].data(),
                                                 w4(e).data(), s.normal, s.h, k, hard);
                   },
                   -0.8f});
  // The source point lies inside the unit cube, and its nearest face is y = 0 at distance 0.25.
  // Being behind that face makes the offset -0.25.
  cases.push_back({"TissueOnTissue",
                   [all](SlidingBodies& b) {
                     return std::make_unique<AttachmentSlidingTissueOnTissue>(
                         *b.small, std::vector<Vector3d>{kTissuePoint}, smallPoint(*b.small), *b.tissue,
                         b.tissue->getTriMesh(), all(b.tissue->getTriMeshView()), kStiffness, kLocal,
                         std::vector<float>{1.0f});
                   },
                   [](SlidingBodies&) { return kTissuePoint; }, cube,
                   [k](SlidingBodies& b, const Held& s, AttachmentConstraints& set, bool hard) {
                     const TetMeshEmbedding target = restEmbedding(*b.tissue, s), source = smallPoint(*b.small);
                     // The target tissue is the first body and the source the second, so the
                     // distance keeps its positive sign even though the point is inside.
                     set.addTangentConstraint<8>(0, target.indices()[0].data(), w4(target).data(), 1,
                                                 source.indices()[0].data(), w4(source).data(), s.normal, s.h, k, hard);
                   },
                   -0.25f});
  return cases;
}

TEST(SlidingAttachment, TangentRowsMatchHandWrittenOnes) {
  for (const SlidingCase& c : slidingCases()) {
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(c.name + (hard ? " hard" : " soft"));
      // New bodies for every run, so that nothing a previous attachment did can carry over.
      SlidingBodies bodies;
      std::unique_ptr<GenericSlidingAttachment> attachment = c.make(bodies);
      // Has to precede apply, which writes the rows either hard or soft.
      attachment->setIsHard(hard);
      const TriMeshView target = c.target(bodies);
      const Held s = held(target, c.source(bodies), allTriangles(target.numTriangles()));
      EXPECT_FLOAT_EQ(attachment->signedOffsets()[0], c.signedOffset);
      // Checks the sign bit against the side found from the cross product, independently of the
      // number written by hand.
      EXPECT_EQ(std::signbit(attachment->signedOffsets()[0]), std::signbit(s.signedOffset));
      AttachmentConstraints actual = bodies.world.makeSet(), expected = bodies.world.makeSet();
      attachment->apply(actual);
      c.expected(bodies, s, expected, hard);
      // Both sets are finalized before they are compared, and both come from the same world, so
      // their body numbers mean the same.
      actual.FinalizeConstraints();
      expected.FinalizeConstraints();
      expectSameConstraints(actual, expected, 1e-6);
    }
  }
}

TEST(SlidingAttachment, IdsComeFromTheBodies) {
  SlidingBodies bodies;
  const std::vector<SlidingCase> cases = slidingCases();
  // Pairs of source and target id, read by position: row i belongs to case i of slidingCases.
  // Adding or moving a case there needs the same change here, since the loop runs over the cases.
  const std::pair<std::uint64_t, std::uint64_t> ids[] = {{77, 13}, {77, 11}, {13, 77}, {13, 14},
                                                         {13, 11}, {12, 77}, {12, 13}, {12, 11}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::unique_ptr<GenericSlidingAttachment> a = cases[i].make(bodies);
    EXPECT_EQ(a->sourceId(), ids[i].first) << cases[i].name;
    EXPECT_EQ(a->targetId(), ids[i].second) << cases[i].name;
    // The attachment has an id of its own, which is 0 when none was given. The error message below
    // prints the same 0.
    EXPECT_EQ(a->getUniqueId(), 0u);
  }
  // A NaN source point names the attachment.
  EXPECT_EQ(messageOf([&] {
              AttachmentSlidingClothOnBone(*bodies.cloth, {Vector3d(0, std::nan(""), 0)}, sheetPoint(), *bodies.bone,
                                           allTriangles(8), kStiffness, kLocal, {1.0f});
            }),
            "AttachmentSlidingClothOnBone (id 0): source point 0 at (0, nan, 0) is not finite and cannot be placed on "
            "the target.");
}

// --- the state ---

State sampleState() {
  const std::unique_ptr<Target> sheet = sheetTarget(3, 1.0, 0.2);
  PointsOnMesh a({{0.5, 0.5, 0.3}, {2.2, 1.4, -0.2}, {1.1, 2.9, 0.05}}, sheet->view(), sheet->adjacency,
                 allTriangles(18));
  // The sheet and the attachment end with this function. The state is returned by value, so it
  // outlives them.
  return a.dynamicState();
}

std::string bytesOf(const State& state) {
  std::ostringstream out;
  state.write(out);
  return out.str();
}

TEST(SlidingAttachmentState, BytesRoundTripBitForBit) {
  State state = sampleState();
  // NaN does not equal itself, so a comparison by value could not confirm this entry. The test
  // therefore compares bytes.
  state.localNormals_[1][2] = std::numeric_limits<float>::quiet_NaN();
  // For three points this comes to 48 + 264 = 312 bytes.
  const std::string bytes = bytesOf(state);
  // Six counts and per point 24 + 24 + 12 + 4 + 12 + 12 bytes.
  ASSERT_EQ(bytes.size(), 6 * 8 + 3 * 88u);
  // The first eight bytes hold the length of the first array, the source points.
  std::int64_t count = 0;
  std::memcpy(&count, bytes.data(), 8);
  EXPECT_EQ(count, 3);
  std::istringstream in(bytes);
  State read;
  // Four entries against the three in the stream: reading must replace old contents and shrink the
  // array.
  read.targetTriangles_ = {5, 6, 7, 8};
  read.read(in);
  EXPECT_EQ(bytesOf(read), bytes);
  EXPECT_EQ(read.targetTriangles_, state.targetTriangles_);
  // Reading must stop exactly at the end of the state, having used every byte.
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

TEST(SlidingAttachmentState, DamagedBytesAreRefusedAndChangeNothing) {
  const std::string bytes = bytesOf(sampleState());
  const State before = sampleState();
  // Tries every shorter length, so the cut falls inside counts, inside entries and exactly between
  // two arrays.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    std::istringstream in(bytes.substr(0, cut));
    State s = before;
    EXPECT_THROW(s.read(in), std::runtime_error) << cut;
    // A failed read may not leave some arrays new and others old, so the target has to remain as
    // it was until everything has been read.
    EXPECT_TRUE(s == before) << cut;
  }
  // A negative count, and a count far beyond the bytes.
  std::string negative = bytes;
  // The large count is 2^60. At 24 bytes per point its size in bytes does not even fit in 64 bits,
  // so memory cannot be set aside from the count alone.
  const std::int64_t minusOne = -1, huge = std::int64_t{1} << 60;
  std::memcpy(&negative[0], &minusOne, 8);
  State s = before;
  std::istringstream in1(negative);
  EXPECT_EQ(messageOf([&] { s.read(in1); }),
            "Sliding attachment state has a negative length (-1) for the source points.");
  std::string longer = bytes;
  std::memcpy(&longer[0], &huge, 8);
  std::istringstream in2(longer);
  // After the count 304 bytes remain, which hold 12 whole points of 24 bytes. The message reports
  // those 12 as present.
  EXPECT_EQ(messageOf([&] { s.read(in2); }),
            "Sliding attachment state is cut short in the source points (12 of 1152921504606846976 entries).");
  EXPECT_TRUE(s == before);
}

TEST(SlidingAttachmentState, RestoreChecksBeforeReplacing) {
  const std::unique_ptr<Target> sheet = sheetTarget(3, 1.0, 0.2);
  PointsOnMesh a({{0.5, 0.5, 0.3}, {2.2, 1.4, -0.2}, {1.1, 2.9, 0.05}}, sheet->view(), sheet->adjacency,
                 allTriangles(18));
  const State cached = a.dynamicState();
  // A copy of the targets as they were before the points move, to compare with at the end.
  const std::vector<Vector3d> cachedTargets = cached.targetProxiesWorld_;
  struct Case {
    std::string name;
    std::function<void(State&)> damage;
    std::string message;
  };
  // Each row damages a fresh copy in one way. Shrinking with resize(2) keeps the arrays equal in
  // length, so that row gets past the first check and fails on the point count. The sheet has
  // triangles 0 to 17, which makes 18 the first number past the end.
  const Case cases[] = {
      {"unequal lengths", [](State& s) { s.localNormals_.pop_back(); },
       "Cached sliding attachment state has arrays of unequal lengths (3, 3, 3, 3, 2, 3)."},
      {"other point count", [](State& s) { s.resize(2); },
       "Cached sliding attachment state has 2 points; the attachment has 3."},
      {"negative triangle", [](State& s) { s.targetTriangles_[1] = -1; },
       "Cached sliding attachment state names target triangle -1 of a mesh of 18 triangles."},
      {"triangle past the mesh", [](State& s) { s.targetTriangles_[2] = 18; },
       "Cached sliding attachment state names target triangle 18 of a mesh of 18 triangles."},
  };
  // Move the points on: the restored state must bring back the cached one.
  for (Vector3d& p : a.points) p += Vector3d(0.6, 0.3, 0.1);
  a.postIntegrationUpdate();
  const State moved = a.dynamicState();
  // If the motion had changed nothing, the checks on a refused and on a successful restore would
  // pass without proving anything.
  ASSERT_FALSE(moved == cached);
  for (const Case& c : cases) {
    State damaged = cached;
    c.damage(damaged);
    EXPECT_EQ(messageOf([&] { a.restoreDynamicState(damaged); }), c.message) << c.name;
    // A refused state leaves the attachment exactly where the last update put it.
    EXPECT_TRUE(a.dynamicState() == moved) << c.name;
  }
  a.restoreDynamicState(cached);
  AttachmentConstraints none(0, nullptr, nullptr);
  a.apply(none);
  // The cached triangles and weights give the cached target points.
  EXPECT_EQ(a.dynamicState().targetTriangles_, cached.targetTriangles_);
  for (std::size_t i = 0; i < 3; ++i) {
    // Tolerances are needed since the target is formed again from float weights, and the normal
    // from its local form on the triangle.
    EXPECT_TRUE(a.dynamicState().targetProxiesWorld_[i].isApprox(cachedTargets[i], 1e-6));
    EXPECT_TRUE(a.dynamicState().constraintNormals_[i].isApprox(cached.constraintNormals_[i], 1e-5f));
  }
}

TEST(SlidingAttachment, ResultsDoNotDependOnThreadCount) {
  const auto run = [](int threads) {
    return withThreads(threads, [] {
      // The generator is seeded inside the run, so both thread counts receive the same points and
      // the same motion.
      auto rng = seededEngine(81043);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      std::unique_ptr<Target> sheet = sheetTarget(30, 1.0, 0.1);
      std::vector<Vector3d> points;
      for (int i = 0; i < 4000; ++i) points.emplace_back(30 * unit(rng), 30 * unit(rng), unit(rng) - 0.5);
      PointsOnMesh a(points, sheet->view(), sheet->adjacency, allTriangles(sheet->numTriangles()));
      for (int step = 0; step < 3; ++step) {
        // The slide carries the sheet past the points, so the walk has triangles to cross and does
        // not merely confirm the old ones.
        for (Vector3d& x : sheet->positions) x += Vector3d(0.1, 0.05, 0.02 * std::sin(x[0]));
        a.postIntegrationUpdate();
        AttachmentConstraints none(0, nullptr, nullptr);
        a.apply(none);
      }
      // Bytes are stricter than comparison by value, since they also tell 0.0 from -0.0.
      return std::make_pair(bytesOf(a.dynamicState()), a.signedOffsets());
    });
  };
  const auto few = run(kFewThreads), many = run(kManyThreads);
  // Compared inside EXPECT_TRUE, a mismatch does not print the two strings of 48 + 4000 * 88 =
  // 352048 bytes each.
  EXPECT_TRUE(few.first == many.first);
  EXPECT_EQ(few.second, many.second);
}

}  // namespace
