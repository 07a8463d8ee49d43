// Oracle: brute force over every triangle with the same closest-point
// function; a hinted query must equal the query from the root; the compact
// layout's descent must give the plain descent's answers bit for bit.
#include "Halden/nearestNeighborQuery.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Halden/triangle.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/MeshGrids.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::GridMesh;
using Orvane::test::LogCapture;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A mesh with its tree and fitted boxes.
struct Indexed {
  // Declaration order is initialization order: the tree reads the mesh and the boxes read the
  // tree, so these three must stay in this sequence. The constructor's initializers use the member
  // mesh because its parameter has been moved from.
  GridMesh mesh;
  BVTree tree;
  BoundingVolumes<AABB> boxes;

  explicit Indexed(GridMesh m, int branchingFactor = 4)
      : mesh(std::move(m)),
        tree(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), branchingFactor, 5),
        boxes(tree) {
    boxes.fit(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree);
  }

  Vector3d vertex(int v) const { return Vector3d(&mesh.positions[3 * v]); }
  Vector3d corner(int t, int k) const { return vertex(mesh.elements[3 * t + k]); }
};

// The hint goes both ways: it holds the start node before a query and the answer's leaf after it.
// A hint of 0 starts at the root.
struct Answer {
  int triangle = -1, feature = -1;
  double w[3] = {0, 0, 0};
  double distance = -1;
  int hint = 0;
};

Answer query(const Indexed& m, const Vector3d& p, int hint = 0, double bound = DBL_MAX) {
  Answer a;
  a.hint = hint;
  NearestNeighborCounters counters;
  nearestTriangleQuery(p.data(), m.mesh.numVertices(), m.mesh.positions.data(), m.mesh.numElements(),
                       m.mesh.elements.data(), m.tree, m.boxes, a.triangle, a.feature, a.w[0], a.w[1], a.w[2],
                       a.distance, a.hint, counters, bound);
  return a;
}

// Builds a fresh layout for each call and sets its boxes before querying. The bit-for-bit tests
// share one layout across calls instead, which lets them switch the register width.
Answer queryLayout(const Indexed& m, const Vector3d& p, int hint = 0, double bound = DBL_MAX) {
  NearestNeighborLayout layout(m.tree);
  layout.setBoxes(m.boxes);
  Answer a;
  a.hint = hint;
  NearestNeighborCounters counters;
  nearestTriangleQuery(p.data(), m.mesh.positions.data(), m.mesh.numElements(), m.mesh.elements.data(), layout,
                       a.triangle, a.feature, a.w[0], a.w[1], a.w[2], a.distance, a.hint, counters, bound);
  return a;
}

double squaredDistanceTo(const Indexed& m, int t, const Vector3d& p) {
  return (closestPointOnTriangle(p, m.corner(t, 0), m.corner(t, 1), m.corner(t, 2)).point - p).squaredNorm();
}

// The leaf whose list holds triangle t.
int leafOf(const BVTree& tree, int t) {
  for (const BVTree::Node& node : tree.nodes) {
    // A negative count marks a leaf holding -count primitives, so a count of -3 scans three
    // entries, while an inner node with a positive count runs the loop zero times.
    for (int k = 0; k < -node.count; ++k)
      if (node.indices[k] == t) return node.index;
  }
  return -1;
}

// Points of every kind a caller meets: random ones around the mesh, mesh
// vertices (shared by six triangles), edge midpoints, face centroids, and
// points pushed off the surface along a face normal.
std::vector<Vector3d> queryPoints(const Indexed& m, std::mt19937_64& rng, double scale) {
  // All offsets grow with scale, so the same mix of cases appears on a mesh shrunk by 1e-8 as on
  // one enlarged by 1e8. The result has 150 + 60 * 5 = 450 points.
  std::uniform_real_distribution<double> around(-1.6 * scale, 1.6 * scale);
  std::uniform_int_distribution<int> pick(0, m.mesh.numElements() - 1);
  std::vector<Vector3d> points;
  for (int i = 0; i < 150; ++i) points.emplace_back(around(rng), around(rng), 0.5 * around(rng));
  for (int i = 0; i < 60; ++i) {
    const int t = pick(rng);
    const Vector3d a = m.corner(t, 0), b = m.corner(t, 1), c = m.corner(t, 2);
    const Vector3d n = (b - a).cross(c - a).normalized();
    points.push_back(a);
    points.push_back(0.5 * (a + b));
    points.push_back((a + b + c) / 3.0);
    points.push_back((a + b + c) / 3.0 + 0.05 * scale * n);
    points.push_back(b - 0.02 * scale * n);
  }
  return points;
}

GridMesh scaled(GridMesh mesh, double scale) {
  for (double& x : mesh.positions) x *= scale;
  return mesh;
}

TEST(NearestTriangleQuery, AgreesWithBruteForceAtEveryScale) {
  auto rng = Orvane::test::seededEngine(102);
  for (const double scale : {1e-8, 1.0, 1e8}) {
    const Indexed m(scaled(Orvane::test::torusGridArrays(24, 12), scale));
    // Costs pruned by a rounded box distance may differ from the brute force
    // in the last bits only.
    const double tolerance = 64 * DBL_EPSILON * scale * scale;
    // The hint chains through the loop: each warm query starts at the leaf that answered the
    // previous point, which may be far from the current one, so the search has to climb out of a
    // wrong leaf.
    int hint = 0;
    for (const Vector3d& p : queryPoints(m, rng, scale)) {
      double best = INFINITY;
      for (int t = 0; t < m.mesh.numElements(); ++t) best = std::min(best, squaredDistanceTo(m, t, p));
      const Answer cold = query(m, p);
      // Distances are squared before the comparison because the brute force keeps squares; that is
      // also why the tolerance carries scale twice, about 1.4e-14 at scale 1 and 1.4e-30 at 1e-8.
      ASSERT_NEAR(cold.distance * cold.distance, best, tolerance) << "scale " << scale;
      // The answer describes its own triangle.
      const ClosestPointOnTriangleResult own =
          closestPointOnTriangle(p, m.corner(cold.triangle, 0), m.corner(cold.triangle, 1), m.corner(cold.triangle, 2));
      ASSERT_EQ(cold.feature, own.feature);
      ASSERT_EQ(Vector3d(cold.w[0], cold.w[1], cold.w[2]), own.weights);
      ASSERT_EQ(cold.distance, std::sqrt((own.point - p).squaredNorm()));
      ASSERT_EQ(cold.hint, leafOf(m.tree, cold.triangle));
      // Handing the previous answer's leaf on finds an equally near triangle.
      const Answer warm = query(m, p, hint);
      // Only the distance is checked here, since another start node may settle a tie on a
      // different triangle.
      ASSERT_NEAR(warm.distance * warm.distance, best, tolerance);
      // The compact layout gives exactly the tree's answers.
      const Answer laidOut = queryLayout(m, p, hint);
      ASSERT_EQ(std::make_tuple(laidOut.triangle, laidOut.feature, laidOut.distance, laidOut.hint),
                std::make_tuple(warm.triangle, warm.feature, warm.distance, warm.hint));
      ASSERT_EQ(Vector3d(laidOut.w[0], laidOut.w[1], laidOut.w[2]), Vector3d(warm.w[0], warm.w[1], warm.w[2]));
      hint = warm.hint;
    }
  }
}

// An answer, or the integer thrown when there is none.
struct Outcome {
  Answer answer;
  int thrown = 0;

  // When both sides threw the same code the answers are not compared. Otherwise all fields must
  // match with ==, so a NaN in an answer would make it unequal even to itself.
  bool operator==(const Outcome& o) const {
    const Answer &a = answer, &b = o.answer;
    return thrown == o.thrown &&
           (thrown != 0 || (std::make_tuple(a.triangle, a.feature, a.w[0], a.w[1], a.w[2], a.distance, a.hint) ==
                            std::make_tuple(b.triangle, b.feature, b.w[0], b.w[1], b.w[2], b.distance, b.hint)));
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  if (o.thrown != 0) return out << "thrown " << o.thrown;
  return out << fmt::format("triangle {} feature {} weights {} {} {} distance {} hint {}", o.answer.triangle,
                            o.answer.feature, o.answer.w[0], o.answer.w[1], o.answer.w[2], o.answer.distance,
                            o.answer.hint);
}

// Runs q and turns a thrown int into data, so a failed search can be compared like an answer.
// Other exception types pass through. After a throw the answer keeps its defaults, since the
// assignment never happened.
template <typename Query>
Outcome outcomeOf(const Query& q) {
  Outcome o;
  try {
    o.answer = q();
  } catch (int code) {
    o.thrown = code;
  }
  return o;
}

// The layout descent (narrow or wide registers) from the given hint.
Outcome layoutOutcome(const Indexed& m, const NearestNeighborLayout& layout, const Vector3d& p, int hint) {
  // The layout is shared and taken as const, while the answer and counters live inside the call,
  // which is what the parallel loop further down relies on.
  return outcomeOf([&] {
    Answer a;
    a.hint = hint;
    NearestNeighborCounters counters;
    nearestTriangleQuery(p.data(), m.mesh.positions.data(), m.mesh.numElements(), m.mesh.elements.data(), layout,
                         a.triangle, a.feature, a.w[0], a.w[1], a.w[2], a.distance, a.hint, counters, DBL_MAX);
    return a;
  });
}

// The layout's descent must take the plain descent's steps: the same answer
// bit for bit, ties between equally near triangles included, from the root and
// from a hint, on either register width and whatever the thread count; and
// its distance must be the brute-force minimum, bit for bit.
TEST(NearestTriangleQuery, LayoutGivesThePlainDescentsAnswersBitForBit) {
  auto rng = Orvane::test::seededEngine(1023);
  const Indexed m(Orvane::test::torusGridArrays(60, 24));
  std::vector<Vector3d> points = queryPoints(m, rng, 1.0);
  // Points on the surface at random weights, and NaN points.
  std::uniform_int_distribution<int> pick(0, m.mesh.numElements() - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 100; ++i) {
    const int t = pick(rng);
    double u = unit(rng), v = unit(rng);
    // Folds the unit square onto the triangle: u = 0.8, v = 0.7 become 0.2 and 0.3, leaving 0.5
    // for the first corner. Without it that weight would be -0.5 and the point would lie outside.
    if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;
    points.push_back((1.0 - u - v) * m.corner(t, 0) + u * m.corner(t, 1) + v * m.corner(t, 2));
  }
  points.emplace_back(kNaN, 0.0, 0.0);
  points.emplace_back(0.0, kNaN, kNaN);
  std::shuffle(points.begin(), points.end(), rng);
  const int n = static_cast<int>(points.size());

  LogCapture capture;  // the NaN points log errors
  // Each point from the root and from the hint of the point before it.
  std::vector<int> hints(static_cast<std::size_t>(n), 0);
  std::vector<Outcome> cold, warm;
  for (int i = 0; i < n; ++i) {
    cold.push_back(outcomeOf([&] { return query(m, points[i]); }));
    // A point without an answer passes no hint on, so the one after it starts at the root. Hints
    // come from the cold runs alone, which fixes them before the parallel runs and makes those
    // independent of order.
    if (i + 1 < n && cold.back().thrown == 0) hints[i + 1] = cold.back().answer.hint;
    warm.push_back(outcomeOf([&] { return query(m, points[i], hints[i]); }));
  }

  int ties = 0;
  for (int i = 0; i < n; ++i) {
    std::vector<int> nearest;
    double best = INFINITY;
    for (int t = 0; t < m.mesh.numElements(); ++t) {
      const double d = squaredDistanceTo(m, t, points[i]);
      // A strictly smaller distance restarts the list and then falls into the equality test, which
      // adds the triangle itself. Distances 4, 1, 1, 9 leave triangles 1 and 2. A NaN distance
      // fails both tests, so a NaN point ends with an empty list.
      if (d < best) nearest.clear(), best = d;
      if (d == best) nearest.push_back(t);
    }
    if (nearest.empty()) {
      ASSERT_EQ(cold[i].thrown, -1) << "point " << points[i].transpose();
      continue;
    }
    ties += nearest.size() > 1;
    for (const Outcome& o : {cold[i], warm[i]}) {
      ASSERT_EQ(o.thrown, 0);
      ASSERT_EQ(o.answer.distance, std::sqrt(best)) << "point " << points[i].transpose();
      ASSERT_THAT(nearest, ::testing::Contains(o.answer.triangle));
    }
  }
  // Guards the test itself: without enough tied points, tie handling would go unchecked. The 60
  // sampled vertices and 60 edge midpoints supply them.
  EXPECT_GT(ties, 50) << "vertices and edges are shared by several triangles";

  NearestNeighborLayout layout(m.tree);
  layout.setBoxes(m.boxes);
  std::vector<bool> widths{false};
  if (NearestNeighborLayout::wideAvailable()) widths.push_back(true);
  for (const bool wide : widths) {
    layout.wide = wide;
    for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
      // Sized up front so that each task writes only its own indices; growing the vectors from
      // several threads would be a data race.
      std::vector<Outcome> laidCold(cold.size()), laidWarm(warm.size());
      Orvane::test::withThreads(threads, [&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, n, 8), [&](const tbb::blocked_range<int>& range) {
          for (int i = range.begin(); i != range.end(); ++i) {
            laidCold[i] = layoutOutcome(m, layout, points[i], 0);
            laidWarm[i] = layoutOutcome(m, layout, points[i], hints[i]);
          }
        });
      });
      // The checks wait until the parallel part is done: a fatal ASSERT returns from the enclosing
      // function, which inside the lambda would be just that one task.
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(laidCold[i], cold[i]) << "wide " << wide << " threads " << threads << " point " << i;
        ASSERT_EQ(laidWarm[i], warm[i]) << "wide " << wide << " threads " << threads << " point " << i;
      }
    }
  }
}

// A flat n x n grid of unit squares at integer coordinates: boxes and
// distances are exact, so children tie in both lower cost and tie-break.
GridMesh flatGrid(int n) {
  GridMesh mesh;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) mesh.positions.insert(mesh.positions.end(), {double(i), double(j), 0.0});
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // Vertices run row by row with n + 1 per row. For n = 16, i = 2, j = 1 this gives v = 19,
      // and the square splits into triangles 19, 20, 37 and 19, 37, 36 along the shared diagonal.
      const int v = j * (n + 1) + i;
      mesh.elements.insert(mesh.elements.end(), {v, v + 1, v + n + 2, v, v + n + 2, v + n + 1});
    }
  }
  return mesh;
}

// Children ordered on tied and on NaN costs: the layout's descent must still
// take the plain descent's steps (same answers bit for bit, same counters).
// Two vertices moved to x = -inf and +inf make the tie-break NaN for every
// box above them.
TEST(NearestTriangleQuery, LayoutOrdersTiedAndNaNCostsAsThePlainDescent) {
  LogCapture capture;  // nothing may be found near infinite corners
  for (const bool spanning : {false, true}) {
    Indexed m(flatGrid(16));
    if (spanning) {
      // With 17 vertices per row, 40 and 41 are neighbours at (6, 2) and (7, 2). Boxes that hold
      // both span from -inf to +inf, and a centre taken from such a box is -inf + inf, which is
      // NaN.
      m.mesh.positions[3 * 40] = -std::numeric_limits<double>::infinity();
      m.mesh.positions[3 * 41] = std::numeric_limits<double>::infinity();
      m.boxes.fit(m.mesh.numVertices(), m.mesh.positions.data(), m.mesh.numElements(), m.mesh.elements.data(),
                  m.tree);
    }
    NearestNeighborLayout layout(m.tree);
    layout.setBoxes(m.boxes);
    std::vector<Vector3d> points;
    // Steps of 0.5 are exact in binary, so both loops end exactly at 17 and give 37 * 37 * 3 =
    // 4107 points, many of them level with grid lines.
    for (const double z : {0.0, 0.5, -3.0})
      for (double y = -1.0; y <= 17.0; y += 0.5)
        for (double x = -1.0; x <= 17.0; x += 0.5) points.emplace_back(x, y, z);
    std::vector<bool> widths{false};
    if (NearestNeighborLayout::wideAvailable()) widths.push_back(true);
    int hint = 0;
    for (const Vector3d& p : points) {
      NearestNeighborCounters plainCounters;
      const Outcome plain = outcomeOf([&] {
        Answer a;
        a.hint = hint;
        nearestTriangleQuery(p.data(), m.mesh.numVertices(), m.mesh.positions.data(), m.mesh.numElements(),
                             m.mesh.elements.data(), m.tree, m.boxes, a.triangle, a.feature, a.w[0], a.w[1],
                             a.w[2], a.distance, a.hint, plainCounters, DBL_MAX);
        return a;
      });
      for (const bool wide : widths) {
        layout.wide = wide;
        NearestNeighborCounters laidCounters;
        const Outcome laid = outcomeOf([&] {
          Answer a;
          a.hint = hint;
          nearestTriangleQuery(p.data(), m.mesh.positions.data(), m.mesh.numElements(), m.mesh.elements.data(),
                               layout, a.triangle, a.feature, a.w[0], a.w[1], a.w[2], a.distance, a.hint,
                               laidCounters, DBL_MAX);
          return a;
        });
        ASSERT_EQ(laid, plain) << "wide " << wide << " point " << p.transpose() << " hint " << hint;
        // Equal counters show that the two descents did the same amount of work; equal answers
        // alone could hide a different order of visits or weaker pruning.
        ASSERT_EQ(std::make_pair(laidCounters.nodesVisited, laidCounters.primitivesTested),
                  std::make_pair(plainCounters.nodesVisited, plainCounters.primitivesTested))
            << "wide " << wide << " point " << p.transpose();
      }
      // The plain run's hint feeds both descents for the next point, and a throw leaves the last
      // good one in place.
      if (plain.thrown == 0) hint = plain.answer.hint;
    }
  }
}

TEST(NearestTriangleQuery, HintAtTheRightLeafGivesTheRootsAnswer) {
  auto rng = Orvane::test::seededEngine(1021);
  const Indexed m(Orvane::test::torusGridArrays(40, 16));
  std::uniform_real_distribution<double> around(-1.5, 1.5);
  int compared = 0;
  for (int i = 0; i < 600; ++i) {
    const Vector3d p(around(rng), around(rng), around(rng));
    const Answer fromRoot = query(m, p);
    // A point nearest to a face interior has one nearest triangle; one nearest
    // to a vertex or an edge has several, and the order of the visit decides.
    if (fromRoot.feature != 6) continue;
    ++compared;
    // Starts at the answer's own leaf, at its parent and at the last node, which may lie far from
    // the answer; the exact checks hold for all three because the nearest triangle is unique here.
    for (const int hint : {fromRoot.hint, m.tree.nodes[fromRoot.hint].parent, m.tree.numNodes() - 1}) {
      const Answer hinted = query(m, p, hint);
      ASSERT_EQ(hinted.triangle, fromRoot.triangle);
      ASSERT_EQ(hinted.distance, fromRoot.distance);
      ASSERT_EQ(hinted.hint, fromRoot.hint);
    }
  }
  EXPECT_GT(compared, 100);
}

TEST(NearestTriangleQuery, PointOnATriangleAndTiesBetweenTriangles) {
  // Triangle 0 above the origin, triangle 1 below it, both in the root leaf.
  const GridMesh pair{{0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, -1, 1, 0, -1, 0, 1, -1}, {0, 1, 2, 3, 4, 5}, 3};
  const Indexed m(pair);
  // The point is exactly 1 from both planes, and 0.2 + 0.2 < 1 keeps it over the inside of both
  // triangles, so the distances tie without rounding.
  const Answer tie = query(m, Vector3d(0.2, 0.2, 0.0));
  EXPECT_EQ(tie.triangle, 1) << "on equal distances the later triangle wins";
  EXPECT_EQ(tie.distance, 1.0);
  EXPECT_EQ(tie.feature, 6);

  const Answer on = query(m, Vector3d(0.25, 0.25, 1.0));
  EXPECT_EQ(on.triangle, 0);
  EXPECT_EQ(on.distance, 0.0);
  EXPECT_EQ(on.feature, 6);
  EXPECT_EQ(on.hint, 0);
  EXPECT_DOUBLE_EQ(on.w[0], 0.5);
}

TEST(NearestTriangleQuery, HintOutsideTheTreeRaisesTheHintMessage) {
  const Indexed m(Orvane::test::torusGridArrays(8, 6));
  const int n = m.tree.numNodes();
  // Valid hints run from 0 to n - 1, so these are one below, the first one past the end, and one
  // further out.
  for (const int hint : {-1, n, n + 7}) {
    EXPECT_EQ(Orvane::test::checkFailureText([&] { query(m, Vector3d::Zero(), hint); }),
              fmt::format("Tree traversal hint is out of bounds. Require: 0 <= {} < {}. This is likely a bug. "
                          "Please report it.",
                          hint, n));
  }
}

TEST(NearestTriangleQuery, TooSmallBoundWarnsAndReturnsTheTrueNearest) {
  const GridMesh one{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, 3};
  const Indexed m(one);
  LogCapture capture;
  // The point sits straight above the triangle at distance 2, so a bound of 0.5 excludes it and
  // forces the fallback to an unbounded search.
  const Answer a = query(m, Vector3d(0.25, 0.25, 2.0), 0, 0.5);
  EXPECT_EQ(a.triangle, 0);
  EXPECT_EQ(a.distance, 2.0);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0].verbosity, corelog::Verbosity_WARNING);
  EXPECT_EQ(capture.messages()[0].message,
            "Congratulations, you have found a bug. Please report it.NearestTriangle found no triangles.\n"
            "Provided distance bound was 0.5.\n"
            "Actual nearest triangle was at distance 2\n"
            "Computation will proceed with this actual result\n");
  // A bound that reaches the triangle logs nothing.
  capture.clear();
  // The bound is inclusive: a triangle at exactly 2.0 is accepted. Clearing first keeps the
  // earlier warning out of this check.
  EXPECT_EQ(query(m, Vector3d(0.25, 0.25, 2.0), 0, 2.0).distance, 2.0);
  EXPECT_TRUE(capture.messages().empty());
}

TEST(NearestTriangleQuery, NothingToFindLogsAnErrorAndThrowsMinusOne) {
  // One vertex and no triangles: building the tree and fitting boxes must cope with an empty
  // element list before the query can fail.
  const Indexed empty(GridMesh{{0, 0, 0}, {}, 3});
  const Indexed m(Orvane::test::torusGridArrays(8, 6));
  struct Case {
    const Indexed* mesh;
    Vector3d point;
  };
  for (const Case& c : {Case{&empty, Vector3d::Zero()}, Case{&m, Vector3d(kNaN, 0, 0)}}) {
    LogCapture capture;
    int thrown = 0;
    try {
      query(*c.mesh, c.point);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(thrown, -1);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].verbosity, corelog::Verbosity_ERROR);
    EXPECT_THAT(capture.messages()[0].message,
                ::testing::EndsWith("Provided distance bound was 1.79769e+308.\n"
                                    "The impossible happened. Nothing was found even with an unbounded search.\n"));
  }
}

TEST(NearestTriangleQuery, TreeAndBoxesOfAnotherMeshAreRejected) {
  const Indexed m(Orvane::test::torusGridArrays(8, 6));
  const Indexed other(Orvane::test::torusGridArrays(10, 6));
  Answer a;
  NearestNeighborCounters counters;
  const double p[3] = {0, 0, 0};
  // The box set is the wrong one here: it was sized for the other tree, and the message names the
  // box count first and the node count second.
  EXPECT_EQ(Orvane::test::checkFailureText([&] {
              nearestTriangleQuery(p, 0, m.mesh.positions.data(), m.mesh.numElements(), m.mesh.elements.data(), m.tree,
                                   other.boxes, a.triangle, a.feature, a.w[0], a.w[1], a.w[2], a.distance, a.hint,
                                   counters, DBL_MAX);
            }),
            fmt::format("NearestTriangle: {} boxes for a tree of {} nodes", other.tree.numNodes(), m.tree.numNodes()));
  // Now tree and boxes agree but the triangles are foreign: a torus grid gives two triangles per
  // cell, 2 * 10 * 6 = 120 against 2 * 8 * 6 = 96.
  EXPECT_EQ(Orvane::test::checkFailureText([&] {
              nearestTriangleQuery(p, 0, other.mesh.positions.data(), other.mesh.numElements(),
                                   other.mesh.elements.data(), m.tree, m.boxes, a.triangle, a.feature, a.w[0], a.w[1],
                                   a.w[2], a.distance, a.hint, counters, DBL_MAX);
            }),
            "NearestTriangle: 120 triangles given for a tree over 96");
}

// With a bound that nothing tightens, the descent must hand every primitive to
// the visitor exactly once, whichever node it starts from.
TEST(NearestNeighborQuery, VisitsEveryPrimitiveOnceFromAnyStartNode) {
  for (const int branching : {2, 4}) {
    const Indexed m(Orvane::test::torusGridArrays(20, 10), branching);
    for (int start = 0; start < m.tree.numNodes(); ++start) {
      std::vector<int> visits(static_cast<std::size_t>(m.mesh.numElements()), 0);
      double bound = INFINITY;
      NearestNeighborCounters counters;
      // Each node reports the same cost and the visitor leaves its bound argument alone, so the
      // bound stays infinite and no subtree is pruned.
      nearestNeighborQuery(
          m.tree, [](int) { return NearestNeighborNodeCost{0.0, INFINITY}; },
          [&](int primitive, int leaf, double&) {
            ++visits[primitive];
            EXPECT_EQ(leaf, leafOf(m.tree, primitive));
          },
          start, bound, counters);
      // Catches both a missed primitive (0) and a repeated one (2), as would happen if climbing
      // from the start node re-entered the subtree already searched.
      ASSERT_THAT(visits, ::testing::Each(1)) << "start " << start;
      EXPECT_EQ(counters.nodesVisited, m.tree.numNodes());
      EXPECT_EQ(counters.primitivesTested, m.mesh.numElements());
    }
  }
}

TEST(ProjectPointOnTriangle, CornerInteriorAndOutside) {
  const Vector3d a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  const Orvane::TriangleProjection corner = Orvane::projectPointOnTriangle(b, a, b, c);
  EXPECT_EQ(corner.closestPoint, b);
  EXPECT_EQ(corner.weights, Vector3d(0, 1, 0));
  EXPECT_EQ(corner.squaredDistance, 0.0);
  const Orvane::TriangleProjection above = Orvane::projectPointOnTriangle(Vector3d(0.5, 0.5, 3), a, b, c);
  EXPECT_EQ(above.closestPoint, Vector3d(0.5, 0.5, 0));
  EXPECT_EQ(above.squaredDistance, 9.0);
  EXPECT_NEAR(above.weights.sum(), 1.0, 1e-15);
  // Nearest to corner a, with squared distance 1 + 4 + 4 = 9.
  const Orvane::TriangleProjection beyond = Orvane::projectPointOnTriangle(Vector3d(-1, -2, 2), a, b, c);
  EXPECT_EQ(beyond.closestPoint, a);
  EXPECT_EQ(beyond.squaredDistance, 9.0);
}

}  // namespace
