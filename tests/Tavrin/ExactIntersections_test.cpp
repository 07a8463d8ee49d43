// Oracle: whether the closed tetrahedron (or triangle) and the closed triangle
// share a point, decided by an exact rational linear program; the staged
// tet-triangle test must also agree with its exhaustive form.
#include "Tavrin/ExactIntersections.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "fixtures/Random.h"
#include "fixtures/RationalGeometry.h"

namespace {

using Orvane::test::Configuration;
using Point = std::array<double, 3>;

// Checks closed-set intersection tests between tetrahedra, triangles, boxes, points and segments,
// first on hand-placed contacts and then on seeded random configurations. TetTriangle feeds one
// set of seven points to three forms of the tet-triangle test and to the oracle, so all four judge
// identical coordinates. The fixture initialises the exact predicates before each test body, so a
// new test here should use the same fixture.
class ExactIntersections : public ::testing::Test {
protected:
  void SetUp() override { initExactPredicates(); }
};

struct TetTriangle {
  Point a, b, c, d, p, q, r;

  bool staged() const { return tetIntersectsTriangle(a.data(), b.data(), c.data(), d.data(), p.data(), q.data(), r.data()); }
  bool exhaustive() const {
    return tetIntersectsTriangleExhaustive(a.data(), b.data(), c.data(), d.data(), p.data(), q.data(), r.data());
  }
  bool boxed() const {
    return tetIntersectsTriangleBoxed(a.data(), b.data(), c.data(), d.data(), p.data(), q.data(), r.data());
  }
  bool oracle() const {
    return Orvane::test::hullsIntersect({a.data(), b.data(), c.data(), d.data()}, {p.data(), q.data(), r.data()}, 3);
  }
};

// Corner tetrahedron: a point belongs to it when x, y and z are at least 0 and x + y + z is at
// most 1. The expected values below follow from that rule.
const Point A{0, 0, 0}, B{1, 0, 0}, C{0, 1, 0}, D{0, 0, 1};

TEST_F(ExactIntersections, TetTriangleCases) {
  // Below the tet's base by 2^-60: coordinates whose products underflow are
  // beyond what the exact predicates can decide.
  const double beyond = -0x1p-60;
  // The first six rows touch or cross the tetrahedron, the last three miss it. For example,
  // "crossing the edge lines only" meets the plane z = 0 where x + y is at least 1.2, beyond the
  // slanted edge at x + y = 1.
  struct Case {
    const char* what;
    Point p, q, r;
    bool expected;
  } cases[] = {
      {"a vertex on a face", {0.2, 0.2, 0}, {0.2, 0.2, -1}, {1, 1, -1}, true},
      {"a vertex on an edge", {0.5, 0, 0}, {0.5, -1, -1}, {2, -1, -1}, true},
      {"a vertex on a corner", {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, true},
      {"in the plane of a face, overlapping it", {0.1, 0.1, 0}, {2, 0.1, 0}, {0.1, 2, 0}, true},
      {"in the plane of a face, covering it", {-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}, true},
      {"through the tet, every vertex outside", {-1, 0.2, 0.2}, {3, 0.2, 0.2}, {0.2, 3, -2}, true},
      {"just beyond a face", {0.2, 0.2, beyond}, {0.3, 0.2, beyond}, {0.2, 0.3, beyond}, false},
      {"beside, in the plane of a face", {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, false},
      {"crossing the edge lines only", {0.6, 0.6, -0.1}, {0.6, 0.6, 0.1}, {3, 3, 0}, false},
  };
  for (const Case& test : cases) {
    const TetTriangle config{A, B, C, D, test.p, test.q, test.r};
    EXPECT_EQ(config.staged(), test.expected) << test.what;
    EXPECT_EQ(config.exhaustive(), test.expected) << test.what;
    EXPECT_EQ(config.boxed(), test.expected) << test.what;
    // Checking the oracle against the table as well ties the hand-derived answers to the rational
    // program that the random tests rely on.
    EXPECT_EQ(config.oracle(), test.expected) << test.what;
  }
  // A flat tetrahedron (the unit square) goes to the exhaustive tests.
  const Point square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // The edge from z = -1 to z = 1 pierces the square at its centre (0.5, 0.5, 0). The triangle
  // named above starts at z = 0.5 and so never reaches the plane z = 0.
  const TetTriangle across{square[0], square[1], square[2], square[3], {0.5, 0.5, -1}, {0.5, 0.5, 1}, {2, 2, 1}};
  EXPECT_TRUE(across.staged());
  const TetTriangle above{square[0], square[1], square[2], square[3], {0.5, 0.5, 0.5}, {0.6, 0.5, 1}, {2, 2, 1}};
  EXPECT_FALSE(above.staged());
}

TEST_F(ExactIntersections, TrianglesSharingOnlyAVertexIntersect) {
  // The first triangle has x >= 1. The second reaches x = 1 only at its corner a, so that corner
  // is the whole intersection.
  const Point a{1, 1, 1}, b{2, 1, 1}, c{1, 2, 1}, far1{0, 0, 1.5}, far2{-1, 1, 2};
  EXPECT_TRUE(trianglesIntersect(a.data(), b.data(), c.data(), a.data(), far1.data(), far2.data()));
  // One representable step below 1 in x puts the entire second triangle at x < 1, so the contact
  // is gone; a tolerance in the test would still report it.
  const Point near{std::nextafter(1.0, 0.0), 1, 1};
  EXPECT_FALSE(trianglesIntersect(a.data(), b.data(), c.data(), near.data(), far1.data(), far2.data()));
}

TEST_F(ExactIntersections, BoxesThatTouchOverlap) {
  AABB box;
  tetBox(box, A.data(), B.data(), C.data(), D.data());
  EXPECT_EQ(box.min, Eigen::Vector3d(0, 0, 0));
  EXPECT_EQ(box.max, Eigen::Vector3d(1, 1, 1));
  // Shares just the plane x = 1 with the tet's box, which counts as overlap. The next box starts
  // one representable step further and must not.
  const AABB touching(Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(2, 1, 1));
  EXPECT_TRUE(tetBoxOverlapsBox(A.data(), B.data(), C.data(), D.data(), touching));
  const AABB apart(Eigen::Vector3d(std::nextafter(1.0, 2.0), 0, 0), Eigen::Vector3d(2, 1, 1));
  EXPECT_FALSE(tetBoxOverlapsBox(A.data(), B.data(), C.data(), D.data(), apart));
}

TEST_F(ExactIntersections, PointInTetAndSegmentTriangleFollowTheSimplexTests) {
  // The coordinate sums decide: 0.6 lies within the slanted face, 1.5 beyond it. The corner D
  // checks that the boundary belongs to the tetrahedron.
  const Point inside{0.2, 0.2, 0.2}, outside{0.5, 0.5, 0.5};
  EXPECT_TRUE(pointInTet(inside.data(), A.data(), B.data(), C.data(), D.data()));
  EXPECT_TRUE(pointInTet(D.data(), A.data(), B.data(), C.data(), D.data()));
  EXPECT_FALSE(pointInTet(outside.data(), A.data(), B.data(), C.data(), D.data()));
  // The segment crosses z = 0 at (0.2, 0.2), inside ABC. The one from s1 to D stays at z = 1 and
  // misses it.
  const Point s0{0.2, 0.2, -1}, s1{0.2, 0.2, 1};
  EXPECT_TRUE(segmentIntersectsTriangle(A.data(), B.data(), C.data(), s0.data(), s1.data()));
  EXPECT_FALSE(segmentIntersectsTriangle(A.data(), B.data(), C.data(), s1.data(), D.data()));
}

// Random tets and triangles, from exactly degenerate to generic; a third of the
// triangles share corners with the tetrahedron.
TEST_F(ExactIntersections, StagedExhaustiveAndOracleAgree) {
  auto rng = Orvane::test::seededEngine(41);
  for (const Configuration kind : {Configuration::Grid, Configuration::FarGrid, Configuration::Nudged,
                                   Configuration::Uniform}) {
    int hits = 0, flat = 0;
    for (int trial = 0; trial < 500; ++trial) {
      std::array<Point, 7> p;
      for (Point& x : p) x = Orvane::test::randomPoint<3>(rng, kind);
      // Points 0 to 3 are the tetrahedron, 4 to 6 the triangle, so this makes a triangle corner
      // coincide with a tet corner.
      if (trial % 3 == 0) p[4 + rng() % 3] = p[rng() % 4];
      // Runs after the corner sharing. When both apply, as in trial 15, a triangle corner copied
      // from the old p[3] may no longer be a tet corner, which is why the oracle and not the
      // construction supplies the expected value.
      if (trial % 5 == 0) p[3] = p[rng() % 3];  // a flat tetrahedron
      const TetTriangle config{p[0], p[1], p[2], p[3], p[4], p[5], p[6]};
      const bool expected = config.oracle();
      SCOPED_TRACE(::testing::Message() << name(kind) << " trial " << trial);
      ASSERT_EQ(config.staged(), expected);
      ASSERT_EQ(config.exhaustive(), expected);
      ASSERT_EQ(config.boxed(), expected);
      hits += expected;
      // A repeated corner gives zero volume, so the 100 trials divisible by 5 already satisfy the
      // bound of 50 below.
      flat += orient3d(p[0].data(), p[1].data(), p[2].data(), p[3].data()) == 0;
    }
    EXPECT_GT(hits, 50) << name(kind);
    // The upper bound keeps the sample from being nearly all hits, so the negative answer is
    // exercised too. Changing the trial count means adjusting these bounds.
    EXPECT_LT(hits, 450) << name(kind);
    EXPECT_GT(flat, 50) << name(kind);
  }
}

TEST_F(ExactIntersections, TrianglesIntersectAgreesWithOracle) {
  auto rng = Orvane::test::seededEngine(42);
  for (const Configuration kind : {Configuration::Grid, Configuration::FarGrid, Configuration::Nudged,
                                   Configuration::Uniform}) {
    int hits = 0;
    for (int trial = 0; trial < 500; ++trial) {
      std::array<Point, 6> p;
      for (Point& x : p) x = Orvane::test::randomPoint<3>(rng, kind);
      // Gives the second triangle a corner of the first in 167 of the 500 trials; each of those is
      // a certain hit, which covers the lower bound on hits.
      if (trial % 3 == 0) p[3 + rng() % 3] = p[rng() % 3];
      const bool expected = Orvane::test::hullsIntersect({p[0].data(), p[1].data(), p[2].data()},
                                                         {p[3].data(), p[4].data(), p[5].data()}, 3);
      ASSERT_EQ(trianglesIntersect(p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), p[5].data()),
                expected)
          << name(kind) << " trial " << trial;
      hits += expected;
    }
    EXPECT_GT(hits, 50) << name(kind);
  }
}

}  // namespace
