/*
 * Checks DelaunayMesher from its first build through point insertion to local editing of the
 * tetrahedra, which it calls balls. A virtual vertex -1 closes the hull, so a finished structure
 * has a neighbour across each face; removing balls leaves open faces until a ball or a boundary
 * closes them. Most tests change the mesh and then ask structureProblem for an empty answer,
 * checkDelaunay for the sphere criterion, or finiteTets for a set to compare with another build.
 * Vertex indices name tetrahedra across builds, while ball ids show whether a ball was replaced
 * within one mesher. The editing tests also pin down the integer result codes.
 */
#include "Halden/delaunayMesher.h"

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Halden/triangle.h"
#include "fixtures/DelaunayChecks.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"

// White-box access for the test of a failing internal check.
struct DelaunayMesherInternals {
  /// Replaces the mesher's query, keeping the old one for delegation.
  static std::unique_ptr<VerticesQuery> swapQuery(DelaunayMesher& m, std::unique_ptr<VerticesQuery> q) {
    // Ownership goes both ways. Passing null takes the query out and leaves the mesher without one
    // until the next swap.
    std::swap(m.query, q);
    return q;
  }
  static DelaunayMesher::BallSet& removedBalls(DelaunayMesher& m) {
    // Balls kept from the last insertion are freed first, so a test can fill the set with a
    // conflict region of its own.
    m.freeRemovedBalls();
    return m.removedBalls;
  }
  // Keeps the positions, the vertex-to-ball table and the query in step, as they share one index.
  // The null entry says that no ball holds the vertex yet, since nothing is inserted here.
  static int appendVertex(DelaunayMesher& m, const Eigen::Vector3d& p) {
    m.vertices.push_back(p);
    m.vertexBalls.push_back(nullptr);
    m.query->addVertex(p);
    return static_cast<int>(m.vertices.size()) - 1;
  }
  static void setMarkBase(DelaunayMesher& m, std::uint32_t base) { m.markBase = base; }
};

namespace {

using Eigen::Vector3d;
using Orvane::test::countFinite;
using Orvane::test::finiteTets;
using Orvane::test::LogCapture;
using Orvane::test::structureProblem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::vector<Vector3d> randomPoints(int n, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Vector3d> points(static_cast<std::size_t>(n));
  for (auto& p : points) p = Vector3d(uniform(rng), uniform(rng), uniform(rng));
  return points;
}

// x runs fastest, so the index is i + n * j + n * n * k; for n = 3 the point (1, 2, 0) has index
// 7. Neighbouring points share many spheres, which makes ties common.
std::vector<Vector3d> gridPoints(int n) {
  std::vector<Vector3d> points;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) points.emplace_back(i, j, k);
  return points;
}

const std::vector<Vector3d> unitTet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(DelaunayMesher, FourPointsMakeOneFiniteAndFourVirtualBalls) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(unitTet, 1e-9, 3));
  // One tetrahedron plus one virtual ball on each of its four hull faces.
  EXPECT_EQ(mesher.getBalls().size(), 5u);
  EXPECT_EQ(countFinite(mesher), 1);
  EXPECT_EQ(structureProblem(mesher), "");
  const auto* finite = *std::find_if(mesher.getBalls().begin(), mesher.getBalls().end(),
                                     [](const auto* b) { return !b->isVirtual(); });
  EXPECT_EQ(finite->v[0], 0);  // the smallest index leads
  EXPECT_TRUE(finite->center.isApprox(Vector3d(0.5, 0.5, 0.5)));
  // The virtual vertex -1 is the smallest index and so leads in slot 0. Neighbour k lies across
  // the face opposite vertex k, hence neighbour 0 of a virtual ball is the finite ball behind the
  // hull face.
  for (const auto* b : mesher.getBalls()) {
    if (b->isVirtual()) {
      EXPECT_EQ(b->neighbour[0], finite);
    }
  }
  // The caller owns the returned mesh. Its tets must have a positive determinant.
  std::unique_ptr<TetMesh> tets(mesher.createTetMesh());
  EXPECT_EQ(tets->getNumVertices(), 4);
  ASSERT_EQ(tets->getNumElements(), 1);
  EXPECT_GT(tets->elementDeterminant(0), 0.0);
  EXPECT_TRUE(mesher.checkDelaunay());
}

TEST(DelaunayMesher, RefusedInputsAndTheirMessages) {
  // The last two fields are the return value of build and the number of vertices left afterwards.
  // The two need not go together: coplanar input fails but keeps its four vertices, while the
  // other refusals leave none.
  struct Case {
    const char* name;
    std::vector<Vector3d> points;
    double epsilon;
    std::vector<std::string> messages;
    bool built;
    int vertices;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Vector3d> twice = unitTet, fourTimes = unitTet;
  twice.push_back(unitTet[2]);
  // Three copies of vertex 1 and one negative zero copy of vertex 0 make four duplicates. Negative
  // zero equals zero but has other bits, so duplicates must be found by value.
  for (int i = 0; i < 3; ++i) fourTimes.push_back(unitTet[1]);
  fourTimes.push_back(Vector3d(-0.0, 0.0, 0.0));  // equals (0, 0, 0) exactly
  const Case cases[] = {
      {"one duplicate", twice, 1e-9, {"Remove 1 duplicate vertex in DelaunayMesher."}, true, 4},
      {"four duplicates", fourTimes, 1e-9, {"Remove 4 duplicate vertices in DelaunayMesher."}, true, 4},
      {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 1e-9,
       {"Delaunay input dimension is not 3 but 2"}, false, 4},
      {"three unique", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 1e-9,
       {"Remove 1 duplicate vertex in DelaunayMesher.", "Unique vertices < 4. Cannot generate Delaunay."}, false, 0},
      {"negative epsilon", unitTet, -1.0, {}, false, 0},
      {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-9, {}, false, 0},
      {"not finite", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, nan, 1}}, 1e-9,
       {"DelaunayMesher: input point 3 is not finite: [0 nan 1]"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    DelaunayMesher mesher;
    EXPECT_EQ(mesher.build(c.points, c.epsilon, 3), c.built);
    std::vector<std::string> texts;
    // Lines that start with "Using" announce the precision in use and are dropped here; the build
    // after the loop checks that message on its own.
    for (const auto& m : log.messages()) {
      if (m.message.rfind("Using", 0) != 0) texts.push_back(m.message);
    }
    EXPECT_EQ(texts, c.messages);
    EXPECT_EQ(static_cast<int>(mesher.getVertices().size()), c.vertices);
    EXPECT_EQ(structureProblem(mesher), "");
  }
  LogCapture log;
  DelaunayMesher mesher;
  mesher.build(unitTet, 1e-9, 3);
  const auto messages = log.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].message, "Using filtered precision with epsilon 1e-09");
  EXPECT_EQ(messages[0].verbosity, corelog::Verbosity_DETAIL);
}

TEST(DelaunayMesher, RandomPointsGiveTheSameDelaunayTetrahedraInEveryMode) {
  const auto points = randomPoints(10000, 1071);
  std::set<std::array<int, 4>> reference;
  // Mode 3 runs first and sets the reference for the others. Sets of index quadruples are compared
  // because the order in which balls are stored may differ between modes.
  for (int mode : {3, 1, 2}) {
    SCOPED_TRACE(mode);
    DelaunayMesher mesher;
    ASSERT_TRUE(mesher.build(points, 1e-9, mode));
    EXPECT_EQ(structureProblem(mesher), "");
    EXPECT_TRUE(mesher.checkDelaunay());
    const auto tets = finiteTets(mesher);
    if (reference.empty()) reference = tets;
    EXPECT_EQ(tets.size(), reference.size());
    EXPECT_TRUE(tets == reference);
  }
}

TEST(DelaunayMesher, CospherialGridsDependOnlyOnTheIndices) {
  for (int n : {2, 4}) {
    SCOPED_TRACE(n);
    const auto points = gridPoints(n);  // n = 2: the cube's corners, all on one sphere
    std::set<std::array<int, 4>> reference;
    for (int mode : {2, 3}) {
      DelaunayMesher mesher;
      ASSERT_TRUE(mesher.build(points, 1e-9, mode));
      EXPECT_EQ(structureProblem(mesher), "") << mode;
      EXPECT_TRUE(mesher.checkDelaunay()) << mode;
      if (reference.empty()) reference = finiteTets(mesher);
      EXPECT_TRUE(finiteTets(mesher) == reference) << mode;
    }
    // The same points moved and scaled keep the same tetrahedra: nothing but
    // the indices breaks the ties.
    std::vector<Vector3d> moved;
    // Small integers times 8 plus an integer shift are exact in double, so points on one sphere
    // stay exactly on one sphere and the ties remain ties.
    for (const auto& p : points) moved.push_back(8.0 * p + Vector3d(-3, 5, 1));
    DelaunayMesher mesher;
    ASSERT_TRUE(mesher.build(moved, 1e-9, 3));
    EXPECT_TRUE(finiteTets(mesher) == reference);
  }
}

TEST(DelaunayMesher, ScalingThePointsKeepsTheTetrahedra) {
  const auto points = randomPoints(500, 1077);
  std::set<std::array<int, 4>> reference;
  // Orientation determinants grow with the cube of the scale and in-sphere determinants with its
  // fifth power. At 1e-8 an orientation is about 1e-24, far below the epsilon of 1e-9, so an
  // epsilon used as an absolute bound would take every tet for flat.
  for (const double scale : {1.0, 1e-8, 1e8}) {
    std::vector<Vector3d> scaled;
    for (const auto& p : points) scaled.push_back(scale * p);  // powers of ten round: not an exact scaling
    for (int mode : {2, 3}) {
      DelaunayMesher mesher;
      ASSERT_TRUE(mesher.build(scaled, 1e-9, mode));
      EXPECT_EQ(structureProblem(mesher), "") << scale << " " << mode;
      if (reference.empty()) reference = finiteTets(mesher);
      EXPECT_TRUE(finiteTets(mesher) == reference) << scale << " " << mode;
    }
  }
}

TEST(DelaunayMesher, BuildAgreesWithAnExhaustiveExactCheck) {
  // Oracle: every vertex against every finite ball with the exact in-sphere test.
  const auto points = randomPoints(200, 1072);
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(points, 1e-9, 1));
  // The query has its own view of the input points. Its indices match the mesher's as long as
  // build drops no duplicate.
  VerticesQueryRational exact(static_cast<int>(points.size()), points.data());
  for (const auto* b : mesher.getBalls()) {
    if (b->isVirtual()) continue;
    for (int i = 0; i < 200; ++i) {
      // A negative result would mean strictly inside. Zero must be allowed, as the ball's own four
      // vertices lie on its sphere.
      ASSERT_GE(exact.inSphere(i, b->v[0], b->v[1], b->v[2], b->v[3]), 0) << i;
    }
  }
}

TEST(DelaunayMesher, AddPointTracksVoronoiEdgesOfRemovedAndNewFaces) {
  const auto points = randomPoints(60, 1073);
  DelaunayMesher mesher;
  // Switched on before build, so that build itself records the duals checked next.
  mesher.setTrackVoronoiEdges(true);
  ASSERT_TRUE(mesher.build(points, 1e-9, 3));
  // After a build every face has its dual.
  std::set<DelaunayMesher::FaceKey> faces;
  for (const auto* b : mesher.getBalls()) {
    for (int k = 0; k < 4; ++k) {
      // Keys are sorted, so a face with the virtual vertex starts with -1; such a face has no
      // dual. The set counts a face shared by two balls once.
      if (b->faceKey(k)[0] != -1) faces.insert(b->faceKey(k));
    }
  }
  EXPECT_EQ(mesher.getNewFaceEdges().size(), faces.size());
  EXPECT_THAT(mesher.getRemovedFaceEdges(), IsEmpty());

  // Not a computed mean: the points fill the cube around the origin, so the origin lies well
  // inside the hull, which is all the direction test below needs.
  const Vector3d centroid = Vector3d::Zero();
  for (const Vector3d& p : {Vector3d(0.1, 0.2, -0.05), Vector3d(3, 0.5, 0.2)}) {  // inside, then outside the hull
    ASSERT_TRUE(mesher.addPoint(p));
    EXPECT_EQ(structureProblem(mesher), "");
    EXPECT_TRUE(mesher.checkDelaunay());
    EXPECT_FALSE(mesher.getNewFaceEdges().empty());
    EXPECT_FALSE(mesher.getRemovedFaceEdges().empty());
    // A face between two new balls is written twice and the later ball stays. Either one will do,
    // because the checks below accept both orders of the ends.
    std::map<DelaunayMesher::FaceKey, const DelaunayMesher::Ball*> newFaces;
    for (const auto* b : mesher.getNewBalls()) {
      for (int k = 0; k < 4; ++k) newFaces[b->faceKey(k)] = b;
    }
    for (const auto& [key, edge] : mesher.getNewFaceEdges()) {
      EXPECT_TRUE(key[0] >= 0 && key[0] < key[1] && key[1] < key[2]);
      ASSERT_EQ(newFaces.count(key), 1u);
      const auto* b = newFaces[key];
      // The index of a face is that of the vertex opposite it, and the same index leads to the
      // neighbour across it.
      const auto* n = b->neighbour[b->findFace(key)];
      const auto& x = mesher.getVertices();
      if (!b->isVirtual() && !n->isVirtual()) {
        EXPECT_EQ(edge.isSegment, 1);
        // Between finite balls the dual joins the two circumcentres, in either direction.
        EXPECT_TRUE((edge.origin == b->center && edge.end == n->center) ||
                    (edge.origin == n->center && edge.end == b->center));
      } else {
        // A hull face: a ray away from the hull.
        EXPECT_EQ(edge.isSegment, 0);
        const Vector3d faceCenter = (x[key[0]] + x[key[1]] + x[key[2]]) / 3.0;
        EXPECT_GT(edge.direction.dot(faceCenter - centroid), 0.0);
        EXPECT_NEAR(edge.direction.norm(), 1.0, 1e-12);
        // The ray starts at the centre of the finite ball, the only one of the pair with a real
        // circumsphere.
        EXPECT_EQ(edge.origin, b->isVirtual() ? n->center : b->center);
      }
    }
    std::set<DelaunayMesher::FaceKey> removedFaces;
    // Removed balls are kept after the insertion, so their faces can still be read here.
    for (const auto* b : mesher.getRemovedBalls()) {
      for (int k = 0; k < 4; ++k) removedFaces.insert(b->faceKey(k));
    }
    for (const auto& [key, edge] : mesher.getRemovedFaceEdges()) {
      EXPECT_GE(key[0], 0);
      EXPECT_EQ(removedFaces.count(key), 1u);
    }
  }
}

TEST(DelaunayMesher, InsertionsAcrossTheWrapOfTheMarkCounterKeepTheirResult) {
  // Oracle: the same insertions with a fresh counter.
  const auto points = randomPoints(400, 1078);
  const std::vector<Vector3d> head(points.begin(), points.begin() + 100);
  DelaunayMesher fresh, wrapping;
  ASSERT_TRUE(fresh.build(head, 1e-9, 3));
  ASSERT_TRUE(wrapping.build(head, 1e-9, 3));
  // Starts the counter nine below the largest 32-bit value, so that the 300 insertions run across
  // the wrap to zero. A mark left on a ball from before the wrap must not pass for a current one.
  DelaunayMesherInternals::setMarkBase(wrapping, UINT32_MAX - 9);
  for (std::size_t i = 100; i < points.size(); ++i) {
    ASSERT_TRUE(fresh.addPoint(points[i]));
    ASSERT_TRUE(wrapping.addPoint(points[i])) << i;
  }
  EXPECT_EQ(structureProblem(wrapping), "");
  EXPECT_TRUE(finiteTets(wrapping) == finiteTets(fresh));
}

TEST(DelaunayMesher, AddPointRefusesDuplicatesAndNonFinitePositions) {
  DelaunayMesher mesher;
  EXPECT_FALSE(mesher.addPoint(Vector3d(0, 0, 0)));  // no build yet
  ASSERT_TRUE(mesher.build(randomPoints(30, 1074), 1e-9, 2));
  const auto before = finiteTets(mesher);
  // A copy rather than a reference, so the argument does not point into the mesher's own vertex
  // array.
  const auto existing = mesher.getVertices()[7];
  EXPECT_FALSE(mesher.addPoint(existing));
  LogCapture log;
  EXPECT_FALSE(mesher.addPoint(Vector3d(0.1, std::numeric_limits<double>::infinity(), 0.0)));
  EXPECT_THAT(log.texts(), Contains(HasSubstr("DelaunayMesher: the added point is not finite: [0.1 inf 0]")));
  // Neither refusal may leave its position behind in the vertex list; the next accepted point
  // brings the count to 31.
  EXPECT_EQ(mesher.getVertices().size(), 30u);
  EXPECT_TRUE(finiteTets(mesher) == before);
  EXPECT_TRUE(mesher.addPoint(Vector3d(0.01, 0.02, 0.03)));
  EXPECT_EQ(mesher.getVertices().size(), 31u);
  EXPECT_EQ(structureProblem(mesher), "");
}

TEST(DelaunayMesher, AFailedInternalCheckLeavesTheStructureUntouched) {
  // A conflict region of two balls that share only an edge: the faces through
  // the new vertex around that edge cannot pair up.
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(randomPoints(40, 1075), 1e-9, 3));
  const auto& x = mesher.getVertices();
  const DelaunayMesher::Ball* first = nullptr;
  const DelaunayMesher::Ball* second = nullptr;
  for (const auto* b : mesher.getBalls()) {
    if (b->isVirtual()) continue;
    for (const auto* c : mesher.getBalls()) {
      if (c->isVirtual() || c == b) continue;
      int shared = 0;
      // A position below zero means that the ball lacks the vertex, so this counts the common
      // vertices; exactly two make a shared edge.
      for (int w : c->v) shared += b->position(w) >= 0;
      bool adjacent = false;
      for (const auto* n : b->neighbour) adjacent |= n == c;
      if (shared == 2 && !adjacent) {
        first = b;
        second = c;
        break;
      }
    }
    if (first != nullptr) break;
  }
  ASSERT_NE(first, nullptr);
  const auto before = finiteTets(mesher);
  const std::size_t count = mesher.getBalls().size();
  // The conflict region is filled in by hand below, so the new vertex does not get its region from
  // a search around its position.
  const int a = DelaunayMesherInternals::appendVertex(mesher, 0.5 * (first->center + x[0]) + Vector3d(1e-3, 0, 0));
  auto& removed = DelaunayMesherInternals::removedBalls(mesher);
  // The set holds mutable pointers, while the search above went through const ones.
  removed.insert(const_cast<DelaunayMesher::Ball*>(first));
  removed.insert(const_cast<DelaunayMesher::Ball*>(second));
  LogCapture log;
  EXPECT_FALSE(mesher.insertVertex(a));
  EXPECT_THAT(log.texts(), Contains("Neighbor structure error"));
  EXPECT_TRUE(mesher.getRemovedBalls().empty());  // the region balls stay live, not to be freed
  // The count and the tetrahedra must both be as before: no region ball dropped and no half-built
  // ball left behind.
  EXPECT_EQ(mesher.getBalls().size(), count);
  EXPECT_TRUE(finiteTets(mesher) == before);
  EXPECT_EQ(structureProblem(mesher), "");
  // The structure goes on working.
  EXPECT_TRUE(mesher.addPoint(Vector3d(0.05, -0.1, 0.2)));
  EXPECT_EQ(structureProblem(mesher), "");
}

TEST(DelaunayMesher, ClearEmptiesAndAllowsARebuild) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(randomPoints(50, 1076), 1e-9, 2));
  mesher.clear();
  EXPECT_TRUE(mesher.getBalls().empty());
  EXPECT_TRUE(mesher.getVertices().empty());
  EXPECT_EQ(mesher.getQuery(), nullptr);
  // The build used mode 2, so this shows that clear also resets the mode.
  EXPECT_EQ(mesher.getPrecisionMode(), 1);
  ASSERT_TRUE(mesher.build(unitTet, 1e-9, 1));
  EXPECT_EQ(mesher.getBalls().size(), 5u);
  EXPECT_GE(mesher.getBalls().first()->id, 5);  // ids are never reused
}

// ------------------------------------------------------------------ editing

/// Two tetrahedra on the face 0-1-2 with apexes 3 above and 4 below: the
/// Delaunay tetrahedralisation, since each apex lies outside the other's sphere.
const std::vector<Vector3d> twoTets{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5, 0.5, 2}, {0.5, 0.5, -2}};

// Linear search for the first ball that holds all the given vertices, or null. Three vertices of
// an inner face fit two balls, so callers that need a certain ball name all four.
DelaunayMesher::Ball* ballWith(const DelaunayMesher& mesher, std::initializer_list<int> vertices) {
  for (auto* b : mesher.getBalls()) {
    bool all = true;
    for (int w : vertices) all &= b->position(w) >= 0;
    if (all) return b;
  }
  return nullptr;
}

// Snapshot of the links by id, with -1 for an open face. Since ids are not reused, equal maps mean
// that the very same balls are still linked in the same way; an address could be taken again by a
// new ball.
std::map<std::int64_t, std::array<std::int64_t, 4>> neighbourIds(const DelaunayMesher& mesher) {
  std::map<std::int64_t, std::array<std::int64_t, 4>> out;
  for (const auto* b : mesher.getBalls()) {
    auto& ids = out[b->id];
    for (int k = 0; k < 4; ++k) ids[k] = b->neighbour[k] != nullptr ? b->neighbour[k]->id : -1;
  }
  return out;
}

TEST(DelaunayMesherEditing, RemovingAndAddingABallRestoresItsLinks) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(randomPoints(30, 1081), 1e-9, 3));
  auto* ball = ballWith(mesher, {mesher.getBalls().first()->v[1]});
  for (auto* b : mesher.getBalls()) {
    if (!b->isVirtual()) {
      ball = b;
      break;
    }
  }
  // The vertices and the neighbour ids are saved first, as the ball must not be read once it has
  // been removed.
  const auto w = ball->v;
  std::array<std::int64_t, 4> around;
  for (int k = 0; k < 4; ++k) around[k] = ball->neighbour[k]->id;
  mesher.removeBall(ball);
  EXPECT_EQ(mesher.getOpenFaces().size(), 4u);
  // Each vertex remembers one ball around it. After a removal that entry must be null or point to
  // a live ball, never to the removed one.
  EXPECT_EQ(mesher.getVertexBalls()[w[0]] == nullptr || mesher.getBalls().contains(mesher.getVertexBalls()[w[0]]), true);
  auto* again = mesher.addBall(w);
  EXPECT_TRUE(mesher.getOpenFaces().empty());
  // The vertices were given in their old order, so slot k faces the same neighbour as before.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(again->neighbour[k]->id, around[k]);
  EXPECT_EQ(structureProblem(mesher), "");
  mesher.removeBall(again);
  EXPECT_EQ(mesher.getOpenFaces().size(), 4u);
  // With false as second argument the check accepts the faces that are open now.
  EXPECT_EQ(structureProblem(mesher, false), "");
}

TEST(DelaunayMesherEditing, Flip23ThenFlip32RestoresTheTwoBalls) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(twoTets, 1e-9, 3));
  ASSERT_EQ(countFinite(mesher), 2);
  EXPECT_TRUE(mesher.checkDelaunay());
  const auto before = finiteTets(mesher);
  auto* a = ballWith(mesher, {0, 1, 2, 4});
  auto* b = ballWith(mesher, {0, 1, 2, 3});
  // The face is taken in the vertex order that the ball above it gives, and that ball is then
  // passed to the flip after the one across.
  const auto face = b->rotatedFace(b->findFace({0, 1, 2}));
  DelaunayMesher::Ball* picked = nullptr;
  // 8 means that the flip was done. The two balls on face 0-1-2 become three around the edge 3-4,
  // and one of the new balls is handed back through the pointer.
  EXPECT_EQ(mesher.flip23(face, a, b, 1, &picked, -1), 8);
  EXPECT_EQ(countFinite(mesher), 3);
  ASSERT_NE(picked, nullptr);
  EXPECT_TRUE(mesher.getBalls().contains(picked));
  EXPECT_EQ(structureProblem(mesher), "");
  // Three balls around the new edge 3-4, which the Delaunay criterion rejects.
  DelaunayMesher::EdgeRing ring;
  EXPECT_EQ(mesher.traceSegment(3, 4) & 0xFF, 5);
  // Returns the number of balls around the edge. The ring it fills is what the 3-2 flip takes
  // below.
  EXPECT_EQ(mesher.collectEdgeRing({3, 4}, ring), 3);
  {
    LogCapture log;
    // Each apex was outside the other's sphere before the flip, so the flipped tets break the
    // criterion and the check has to log which vertex lies in which ball.
    EXPECT_FALSE(mesher.checkDelaunay());
    const auto texts = log.texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Checking delaunay ");
    EXPECT_THAT(texts[1], HasSubstr(" is inside ball: "));
  }
  EXPECT_EQ(mesher.flip32({3, 4}, ring), 8);
  EXPECT_TRUE(finiteTets(mesher) == before);
  EXPECT_EQ(structureProblem(mesher), "");
  EXPECT_TRUE(mesher.checkDelaunay());
}

TEST(DelaunayMesherEditing, EnforceAndRemoveEdgeResults) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(twoTets, 1e-9, 3));
  // A segment from a vertex to itself has a code of its own. Negative results are errors.
  EXPECT_EQ(mesher.traceSegment(3, 3), -6);
  // The low byte holds the kind of meeting: 5 when the segment is an edge of the mesh, 0 when it
  // leaves through a face, 2 when it passes through another edge.
  EXPECT_EQ(mesher.traceSegment(0, 3) & 0xFF, 5);
  EXPECT_EQ(mesher.traceSegment(3, 4) & 0xFF, 0);  // through the face opposite 3
  // With 0 as second argument the removal stops at once with -9, although the edge exists.
  EXPECT_EQ(mesher.removeEdge({0, 3}, 0), -9);
  EXPECT_EQ(mesher.removeEdge({3, 4}, 5), -1);  // absent
  // The missing edge 3-4 appears by one 2-3 flip.
  EXPECT_EQ(mesher.enforceEdge({3, 4}, 2), 0);
  EXPECT_EQ(mesher.traceSegment(3, 4) & 0xFF, 5);
  EXPECT_EQ(countFinite(mesher), 3);
  // Confirmed edges are stored with the smaller index first, whichever way round the caller gives
  // them; below, {1, 0} is found as {0, 1} and {4, 3} as {3, 4}.
  EXPECT_EQ(mesher.getConfirmedEdges().count({3, 4}), 1u);
  // An edge that exists is confirmed at once, and a confirmed edge is never removed.
  EXPECT_EQ(mesher.enforceEdge({1, 0}, 2), 0);
  EXPECT_EQ(mesher.getConfirmedEdges().count({0, 1}), 1u);
  EXPECT_EQ(mesher.removeEdge({0, 1}, 5), -8);
  EXPECT_EQ(mesher.removeEdge({4, 3}, 5), -8);
  EXPECT_EQ(structureProblem(mesher), "");
}

TEST(DelaunayMesherEditing, AWalkWithoutAStartBallFails) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(twoTets, 1e-9, 3));
  // Loops over a copy of the list, because removeBall changes the set being walked.
  for (auto* b : mesher.getBalls().toVector()) {
    if (b->position(3) >= 0) mesher.removeBall(b);
  }
  // Virtual balls at vertex 3 were removed as well, so no ball is left from which a walk could
  // start.
  ASSERT_EQ(mesher.getVertexBalls()[3], nullptr);
  LogCapture log;
  EXPECT_EQ(mesher.traceSegment(3, 4), -1);
  EXPECT_THAT(log.texts(), Contains("Null pointer"));
  // The missing start gets a code from each caller: -1 from the trace, -2 from enforcing, 200 from
  // splitting. None of them changes the mesh.
  EXPECT_EQ(mesher.enforceEdge({3, 4}, 3), -2);
  EXPECT_EQ(mesher.splitEdge({3, 4}), 200);
  EXPECT_EQ(structureProblem(mesher, false), "");
}

/// Answers as the real query, except that vertex `p` lies beyond one face
/// (given in the exact argument order of the call to fake).
class OneFaceBeyond : public VerticesQuery {
public:
  OneFaceBeyond(std::unique_ptr<VerticesQuery> real, int p, DelaunayMesher::FaceKey face)
      : VerticesQuery(0, nullptr), real_(std::move(real)), p_(p), face_(face) {}
  int orientation(int p, int a, int b, int c) override {
    // The order must match as well as the vertices, so the same face asked for in another order
    // still gets the real answer.
    if (p == p_ && DelaunayMesher::FaceKey{a, b, c} == face_) return 1;
    return real_->orientation(p, a, b, c);
  }
  int orientation(const Vector3d& p, int a, int b, int c) override { return real_->orientation(p, a, b, c); }
  std::unique_ptr<VerticesQuery> real_;

private:
  int p_;
  DelaunayMesher::FaceKey face_;
};

TEST(DelaunayMesherEditing, AFlipAnswerOfFaceThreeEndsEnforcementUntouched) {
  // Inconsistent answers (floating point near degeneracy) can put the apex of
  // one ball beyond face 3 of the other; no triangle edge is to blame then.
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(twoTets, 1e-9, 3));
  auto* across = ballWith(mesher, {0, 1, 2, 4});
  auto* start = ballWith(mesher, {0, 1, 2, 3});
  // Face 3 must be one of the outer faces of the ball; if it were the shared face, the faked
  // answer would not describe an apex beyond another face.
  ASSERT_NE(across->findFace({0, 1, 2}), 3);
  // The faked call is the convexity test of the flip, not one of the segment's.
  const auto faked = across->rotatedFace(3);
  const auto shared = start->rotatedFace(start->position(3));
  // The trace from 3 to 4 tests each edge of the shared face together with the target 4. None of
  // these triples may equal the faked one, or the trace would go wrong before the flip is reached.
  for (int k = 0; k < 3; ++k) {
    ASSERT_NE((DelaunayMesher::FaceKey{shared[(k + 1) % 3], shared[(k + 2) % 3], 4}), faked);
  }
  const auto before = neighbourIds(mesher);
  // Done in two steps since the wrapper has to own the real query: the first swap takes it out,
  // the second puts the wrapper in. The mesher must not be used in between.
  auto real = DelaunayMesherInternals::swapQuery(mesher, nullptr);
  DelaunayMesherInternals::swapQuery(mesher, std::make_unique<OneFaceBeyond>(std::move(real), 3, faked));
  const auto face = start->rotatedFace(start->position(3));
  // The result is the number of the face that the apex lies beyond, not a count. Null is allowed
  // when the caller wants no new ball back.
  EXPECT_EQ(mesher.flip23(face, across, start, -1, nullptr, -1), 3);
  EXPECT_EQ(mesher.enforceEdge({3, 4}, 4), -2);
  EXPECT_EQ(neighbourIds(mesher), before);
  EXPECT_EQ(structureProblem(mesher), "");
}

TEST(DelaunayMesherEditing, FlipsAroundTheVirtualVertexAreRefused) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(twoTets, 1e-9, 3));
  // Hull edge 0-3: one finite ball and two hull balls around it.
  DelaunayMesher::EdgeRing ring;
  ASSERT_EQ(mesher.collectEdgeRing({0, 3}, ring), 3);
  // The ring's apexes are 1, 2 and the virtual vertex. A 3-2 flip would build both new balls on
  // the triangle of these three, which has no real position.
  bool virtualApex = false;
  for (const auto& e : ring) virtualApex |= e.apex == -1;
  ASSERT_TRUE(virtualApex);
  const auto before = neighbourIds(mesher);
  EXPECT_EQ(mesher.flip32({0, 3}, ring), -1);
  LogCapture log;
  EXPECT_EQ(mesher.removeEdge({0, 3}, 3), -1);
  EXPECT_THAT(log.texts(), Contains("FLIP32 fail"));
  EXPECT_EQ(neighbourIds(mesher), before);
  // The failed removal must give back its holds on the ring's balls, or their use counts would
  // stay above zero.
  for (const auto& e : ring) EXPECT_EQ(mesher.ballUseCount(e.id), 0);
}

TEST(DelaunayMesherEditing, SplitEdgeInsertsAVertexInTheCrossedEdge) {
  // On a grid some segments between vertices pass exactly through an edge.
  const auto points = gridPoints(3);
  int splits = 0;
  for (int u = 0; u < 27 && splits < 3; ++u) {
    for (int v = u + 1; v < 27 && splits < 3; ++v) {
      // Built afresh for each pair, because a split changes the mesh for the pairs that follow.
      DelaunayMesher mesher;
      ASSERT_TRUE(mesher.build(points, 1e-9, 3));
      // The sign is tested too: masking a negative error code can give any low byte, for example
      // -254 & 0xFF is 2.
      if ((mesher.traceSegment(u, v) & 0xFF) != 2 || mesher.traceSegment(u, v) < 0) continue;
      const std::size_t balls = mesher.getBalls().size();
      const int result = mesher.splitEdge({u, v});
      if (result == 200) continue;  // the balls between touch the hull
      // 100 reports a split. The new vertex is number 28 and so has index 27.
      ASSERT_EQ(result, 100) << u << " " << v;
      ++splits;
      EXPECT_EQ(mesher.getVertices().size(), 28u);
      EXPECT_GT(mesher.getBalls().size(), balls);
      EXPECT_EQ(structureProblem(mesher), "") << u << " " << v;
      EXPECT_NE(mesher.getVertexBalls()[27], nullptr);
      // The split vertex lies on the way from u to v, so the first half of the segment can now be
      // enforced as an edge.
      EXPECT_EQ(mesher.enforceEdge({u, 27}, 4), 0);
    }
  }
  EXPECT_EQ(splits, 3);
}

TEST(DelaunayMesherEditing, ClosingTheBoundaryKeepsInsertionsInside) {
  DelaunayMesher mesher;
  ASSERT_TRUE(mesher.build(randomPoints(80, 1082), 1e-9, 3));
  // Taking away the virtual balls opens each hull face, which leaves the finite balls with a bare
  // surface.
  for (auto* b : mesher.getBalls().toVector()) {
    if (b->isVirtual()) mesher.removeBall(b);
  }
  const std::size_t open = mesher.getOpenFaces().size();
  // Copied before closing, because closeBoundary empties the map; it gives the inner ball behind
  // each face for the checks below.
  std::map<DelaunayMesher::FaceKey, const DelaunayMesher::Ball*> inside(mesher.getOpenFaces().begin(),
                                                                           mesher.getOpenFaces().end());
  EXPECT_EQ(mesher.closeBoundary(), 0);
  EXPECT_TRUE(mesher.getOpenFaces().empty());
  EXPECT_EQ(structureProblem(mesher), "");
  const ObjMesh* boundary = mesher.getBoundaryMesh();
  ASSERT_NE(boundary, nullptr);
  ASSERT_EQ(static_cast<std::size_t>(boundary->getNumFaces()), open);
  const auto& x = mesher.getVertices();
  for (const auto& face : boundary->groups[0].faces) {
    DelaunayMesher::FaceKey key{face.vertices[0].positionIndex, face.vertices[1].positionIndex,
                                face.vertices[2].positionIndex};
    // The normal is taken while the key still has the triangle's winding; sorting on the next line
    // loses it but is needed to look up the ball.
    const Vector3d n = (x[key[1]] - x[key[0]]).cross(x[key[2]] - x[key[0]]);
    std::sort(key.begin(), key.end());
    const auto* ball = inside.at(key);
    const int apex = ball->v[ball->findFace(key)];
    EXPECT_LT(n.dot(x[apex] - x[key[0]]), 0.0);  // facing away from the ball
  }
  double volume = 0.0;
  for (const auto* b : mesher.getBalls()) {
    if (!b->isVirtual()) volume += TetMesh::getTetVolume(x[b->v[0]], x[b->v[1]], x[b->v[2]], x[b->v[3]]);
  }
  // The volume inside a closed surface with outward triangles equals the sum of its tets, so a
  // hole or a reversed triangle would show up here.
  EXPECT_NEAR(boundary->computeVolume(), volume, 1e-12 * volume);
  // Before the boundary was closed a point outside would have extended the hull; now it is
  // refused, while a point inside is still inserted.
  EXPECT_FALSE(mesher.addPoint(Vector3d(5, 5, 5)));
  EXPECT_TRUE(mesher.addPoint(Vector3d(0.01, -0.02, 0.03)));
  EXPECT_EQ(structureProblem(mesher), "");
}

// Oracle: every boundary triangle against every segment. The boundary has
// cavities (balls removed inside), so many segments cross it; the answers are
// also the same on one thread and on all, as the boundary octree is built in
// parallel.
TEST(DelaunayMesherEditing, VisibilityThroughTheBoundaryAgreesWithEveryTriangle) {
  // Builds, hollows out and queries one mesh under a thread limit, then returns the answers in
  // trial order. The two counters are outputs and start from zero on each call.
  const auto answers = [](int threads, int& blocked, int& compared) {
    // The limit holds as long as this object lives, so it covers the whole lambda.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    DelaunayMesher mesher;
    EXPECT_TRUE(mesher.build(randomPoints(400, 1083), 1e-9, 3));
    int n = 0;
    for (auto* b : mesher.getBalls().toVector()) {
      // The counter moves only for finite balls, because the left side decides first for virtual
      // ones. Finite balls 0, 10, 20 and so on are removed.
      if (b->isVirtual() || n++ % 10 == 0) mesher.removeBall(b);
    }
    EXPECT_EQ(mesher.closeBoundary(), 0);
    const ObjMesh* boundary = mesher.getBoundaryMesh();
    EXPECT_NE(boundary, nullptr);
    const auto& x = mesher.getVertices();
    std::vector<IndexedTriangle> triangles;
    for (const auto& f : boundary->groups[0].faces) {
      triangles.emplace_back(x[f.vertices[0].positionIndex], x[f.vertices[1].positionIndex],
                             x[f.vertices[2].positionIndex]);
    }
    auto rng = Orvane::test::seededEngine(1084);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<bool> seen;
    blocked = compared = 0;
    const auto balls = mesher.getBalls().toVector();
    for (int trial = 0; trial < 300; ++trial) {
      // The large stride spreads the trials over the list instead of taking neighbouring entries.
      const DelaunayMesher::Ball* ball = balls[static_cast<std::size_t>(trial * 7919) % balls.size()];
      if (ball->isVirtual()) continue;
      // Half the positions in the ball itself, half anywhere.
      Vector3d p(uniform(rng), uniform(rng), uniform(rng));
      if (trial % 2 == 0) {
        // Each weight is at most a third, so the first one, 1 - a - b - c, is never negative and
        // the point stays in the ball. For (0.6, -0.3, 0.9) the weights are 0.4, 0.2, 0.1 and 0.3.
        const Vector3d w = p.cwiseAbs();
        const double a = w[0] / 3, b = w[1] / 3, c = w[2] / 3;
        p = (1 - a - b - c) * x[ball->v[0]] + a * x[ball->v[1]] + b * x[ball->v[2]] + c * x[ball->v[3]];
      }
      bool clear = true;
      for (int w : ball->v) {
        // The segment stops just short of the vertex. Boundary triangles can meet in that vertex,
        // and reaching it would count them as blocking.
        const Vector3d end = x[w] + 1e-10 * (p - x[w]);
        for (const auto& t : triangles) {
          Vector3d point;
          if (t.intersectSegment(p, end, point) == 1) clear = false;
        }
      }
      const bool visible = mesher.ballVerticesVisible(*ball, p);
      EXPECT_EQ(visible, clear) << "trial " << trial;
      seen.push_back(visible);
      blocked += !clear;
      ++compared;
    }
    return seen;
  };
  int blocked = 0, compared = 0;
  const auto one = answers(1, blocked, compared);
  // Both outcomes must be frequent, otherwise a function that gives one fixed answer would nearly
  // pass.
  EXPECT_GT(blocked, 30);
  EXPECT_GT(compared - blocked, 30);
  // Compares the full list of answers, so a single trial that depends on the number of threads
  // fails the test.
  EXPECT_EQ(answers(16, blocked, compared), one);
}

TEST(DelaunayMesherEditing, TetTriangleTestIgnoresTouching) {
  const Vector3d p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0), p3(0, 0, 1);
  struct Case {
    const char* name;
    Vector3d t0, t1, t2;
    bool expected;
  };
  // The true cases need different tests: a corner in the tet (0.1 * 3 is below 1), a triangle edge
  // that runs through it with no corner inside, and a triangle so wide that only the tet's own
  // edges pierce it. Contact without overlap counts as false, also across a gap of 1e-11.
  const Case cases[] = {
      {"corner inside", {0.1, 0.1, 0.1}, {5, 5, 5}, {6, 5, 5}, true},
      {"cuts through", {0.2, 0.2, -1}, {0.2, 0.2, 2}, {0.3, -1, 0.5}, true},
      {"on a face", {0.1, 0.1, 0}, {0.5, 0.1, 0}, {0.1, 0.5, 0}, false},
      {"touching a face from outside", {0.1, 0.1, -1e-11}, {0.5, 0.1, -1e-11}, {0.1, 0.5, -1e-11}, false},
      {"sharing an edge", {0, 0, 0}, {1, 0, 0}, {0.5, -1, 0}, false},
      {"far away", {3, 3, 3}, {4, 3, 3}, {3, 4, 3}, false},
      {"a tet edge through the triangle", {0.5, -1, -1}, {0.5, 2, -1}, {0.5, 0.5, 2}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DelaunayMesher::tetIntersectsTriangle(p0, p1, p2, p3, c.t0, c.t1, c.t2), c.expected) << c.name;
  }
}

}  // namespace
