// Oracle: whether the two simplices' convex hulls share a point, decided by an
// exact rational linear program; when a test reports an intersection its
// weights must give one common point.
#include "Core/SimplexIntersection.h"

#include <algorithm>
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
using Point3 = std::array<double, 3>;
using Point2 = std::array<double, 2>;

// Runs initExactPredicates() before each test body, so no intersection function is called here
// without it.
class SimplexIntersection : public ::testing::Test {
protected:
  void SetUp() override { initExactPredicates(); }
};

// Returns the largest absolute coordinate, but at least 1, so a tolerance multiplied by it is
// relative for large coordinates and absolute for small ones: points within [0, 1] give 1, a
// coordinate of -300 gives 300.
template <std::size_t D>
double scaleOf(const std::vector<std::array<double, D>>& points) {
  double scale = 1.0;
  for (const auto& p : points)
    for (const double x : p) scale = std::max(scale, std::abs(x));
  return scale;
}

// With a reported intersection: each simplex's weights are non-negative, sum
// to 1 and put the same point in both.
template <std::size_t D>
void expectCommonPoint(const std::vector<std::array<double, D>>& points, const double* alpha, int k,
                       double tolerance) {
  const int n = static_cast<int>(points.size());
  double sums[2] = {0, 0};
  std::array<double, D> place[2] = {};
  for (int i = 0; i < n; ++i) {
    // The first k points form one simplex and the rest the other; k = 2 with five points means a
    // segment against a triangle.
    const int side = i < k ? 0 : 1;
    EXPECT_GE(alpha[i], -tolerance) << "weight " << i;
    sums[side] += alpha[i];
    for (std::size_t c = 0; c < D; ++c) place[side][c] += alpha[i] * points[i][c];
  }
  // The sums are held to a fixed 1e-12 whatever the caller passes; the tolerance argument applies
  // to the signs and to the common point.
  EXPECT_NEAR(sums[0], 1.0, 1e-12);
  EXPECT_NEAR(sums[1], 1.0, 1e-12);
  const double scale = scaleOf(points);
  for (std::size_t c = 0; c < D; ++c) EXPECT_NEAR(place[0][c], place[1][c], tolerance * scale) << "axis " << c;
}

// Splits the points at index k in the same way as the functions under test. The lists hold
// pointers into points, so nothing is rounded or copied on the way to the rational check.
template <std::size_t D>
bool oracle(const std::vector<std::array<double, D>>& points, int k) {
  std::vector<const double*> first, second;
  for (int i = 0; i < static_cast<int>(points.size()); ++i) (i < k ? first : second).push_back(points[i].data());
  return Orvane::test::hullsIntersect(first, second, static_cast<int>(D));
}

// Needs five points and room for five weights. With k from 1 to 4 the pairs are point and
// tetrahedron, segment and triangle, triangle and segment, tetrahedron and point; alpha[i] belongs
// to p[i] in each of them.
int test3d(int k, const std::vector<Point3>& p, double* alpha) {
  return simplexIntersection3d(k, p[0].data(), p[1].data(), p[2].data(), p[3].data(), p[4].data(), &alpha[0],
                               &alpha[1], &alpha[2], &alpha[3], &alpha[4]);
}

// The planar counterpart needs four points and four weights, and k runs from 1 to 3.
int test2d(int k, const std::vector<Point2>& p, double* alpha) {
  return simplexIntersection2d(k, p[0].data(), p[1].data(), p[2].data(), p[3].data(), &alpha[0], &alpha[1],
                               &alpha[2], &alpha[3]);
}

TEST_F(SimplexIntersection, InvalidCasesReturnMinusOneAndWriteNothing) {
  const double p[3] = {0, 0, 0};
  double alpha[5] = {7, 7, 7, 7, 7};
  // Five points can be split into two non-empty simplices only for k from 1 to 4, so 0 and 5 are
  // the nearest invalid values on either side.
  for (const int k : {0, 5, -1}) {
    EXPECT_EQ(simplexIntersection3d(k, p, p, p, p, p, &alpha[0], &alpha[1], &alpha[2], &alpha[3], &alpha[4]), -1);
  }
  for (const int k : {0, 4}) {
    EXPECT_EQ(simplexIntersection2d(k, p, p, p, p, &alpha[0], &alpha[1], &alpha[2], &alpha[3]), -1);
  }
  // The projected variant rejects k = 3, although the plain planar test accepts it in the oracle
  // comparison below.
  EXPECT_EQ(projectedSimplexIntersection2d(3, p, p, p, p, &alpha[0], &alpha[1], &alpha[2], &alpha[3]), -1);
  // The weights were preset to 7, so a single stray write would show here.
  EXPECT_TRUE(std::all_of(alpha, alpha + 5, [](double a) { return a == 7; }));
}

TEST_F(SimplexIntersection, PointAndTetrahedronCases) {
  // Off the origin so that one unit in the last place stays a normal number.
  const Point3 a{0, 0, 1}, b{1, 0, 1}, c{0, 1, 1}, d{0, 0, 2};
  // The tetrahedron is x, y, z - 1 >= 0 with x + y + (z - 1) <= 1. The point (0.25, 0.25, 1.5)
  // gives 0.25 + 0.25 + 0.5 = 1 and lies on the slanted face; raising z by one ulp takes the sum
  // past 1, and the answer must turn to 0.
  struct Case {
    const char* what;
    Point3 x;
    int expected;
  } cases[] = {
      {"interior", {0.1, 0.2, 1.3}, 1},
      {"on a face", {0.25, 0.25, 1}, 1},
      {"on the slanted face", {0.25, 0.25, 1.5}, 1},
      {"on an edge", {0.5, 0, 1}, 1},
      {"on a vertex", {0, 0, 2}, 1},
      {"one ulp below a face", {0.25, 0.25, std::nextafter(1.0, 0.0)}, 0},
      {"one ulp beyond the slanted face", {0.25, 0.25, std::nextafter(1.5, 2.0)}, 0},
      {"far away", {3, 3, 3}, 0},
  };
  for (const Case& test : cases) {
    const std::vector<Point3> points = {test.x, a, b, c, d};
    double alpha[5];
    // The weights start uninitialised and are read only after a result of 1, so a wrong result has
    // to stop the test here.
    ASSERT_EQ(test3d(1, points, alpha), test.expected) << test.what;
    if (test.expected) expectCommonPoint(points, alpha, 1, 1e-15);
    // The same question with the tetrahedron first.
    const std::vector<Point3> reversed = {d, c, b, a, test.x};
    ASSERT_EQ(test3d(4, reversed, alpha), test.expected) << test.what;
    if (test.expected) expectCommonPoint(reversed, alpha, 4, 1e-15);
  }
}

TEST_F(SimplexIntersection, SegmentAndTriangleCases) {
  const Point3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
  double alpha[5];
  // Crossing the interior: both sums nonzero and every weight positive.
  std::vector<Point3> points = {Point3{0.5, 0.5, -1}, Point3{0.5, 0.5, 1}, a, b, c};
  // The segment meets the plane at (0.5, 0.5, 0), half way along; in the triangle that point is
  // 0.5 a + 0.25 b + 0.25 c, so no weight is zero.
  ASSERT_EQ(test3d(2, points, alpha), 1);
  EXPECT_TRUE(std::all_of(alpha, alpha + 5, [](double w) { return w > 0; }));
  expectCommonPoint(points, alpha, 2, 1e-15);
  // Ending on the triangle: the far endpoint has weight 0.
  points = {Point3{0.5, 0.5, 0}, Point3{0.5, 0.5, 1}, a, b, c};
  ASSERT_EQ(test3d(2, points, alpha), 1);
  EXPECT_EQ(alpha[1], 0.0);
  expectCommonPoint(points, alpha, 2, 1e-15);
  // In the triangle's plane, crossing it: decided by the projected tests.
  points = {Point3{-1, 0.5, 0}, Point3{3, 0.5, 0}, a, b, c};
  ASSERT_EQ(test3d(2, points, alpha), 1);
  expectCommonPoint(points, alpha, 2, 1e-15);
  // In the plane but beside the triangle, and parallel above it.
  points = {Point3{3, 3, 0}, Point3{4, 1, 0}, a, b, c};
  // The triangle ends at x + y = 2, while this segment runs from a sum of 6 to a sum of 5.
  EXPECT_EQ(test3d(2, points, alpha), 0);
  points = {Point3{0.1, 0.1, 1}, Point3{1, 0.5, 1}, a, b, c};
  EXPECT_EQ(test3d(2, points, alpha), 0);
}

TEST_F(SimplexIntersection, FlatTetrahedronHoldsExactlyItsPlanarHull) {
  // Four points on z = 0: the hull is the square [0, 1]^2.
  const Point3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0};
  double alpha[5];
  // All five points are coplanar, so no volume can decide these cases. The first point is where
  // the diagonals a-c and b-d cross, the second lies on the side x = 1, and the third is close to
  // the corner c.
  for (const Point3& x : {Point3{0.5, 0.5, 0}, Point3{1, 0.3, 0}, Point3{0.9, 0.95, 0}}) {
    const std::vector<Point3> points = {x, a, b, c, d};
    ASSERT_EQ(test3d(1, points, alpha), 1) << x[0] << " " << x[1];
    expectCommonPoint(points, alpha, 1, 1e-15);
  }
  // A height of 1e-300 already leaves the plane, so the answer must be 0 without any tolerance.
  for (const Point3& x : {Point3{0.5, 0.5, 1e-300}, Point3{1.5, 0.5, 0}}) {
    EXPECT_EQ(test3d(1, {x, a, b, c, d}, alpha), 0) << x[0] << " " << x[2];
  }
}

TEST_F(SimplexIntersection, CollinearSegments) {
  double alpha[4];
  const Point2 a{0, 0}, b{2, 2}, c{1, 1}, d{3, 3}, e{2.5, 2.5};
  // Along the diagonal the segments cover 0 to 2 and 1 to 3, so they overlap between 1 and 2; the
  // next pair covers 0 to 1 and 2.5 to 3 and leaves a gap.
  EXPECT_EQ(test2d(2, {a, b, c, d}, alpha), 1);
  expectCommonPoint<2>({a, b, c, d}, alpha, 2, 1e-15);
  EXPECT_EQ(test2d(2, {a, c, e, d}, alpha), 0);
  // Two identical zero-length segments meet with weights one half each.
  ASSERT_EQ(test2d(2, {c, c, c, c}, alpha), 1);
  // For the first segment only the sum is fixed; the second one's weights are pinned one by one.
  EXPECT_EQ(alpha[0] + alpha[1], 1.0);
  EXPECT_EQ(alpha[2], 0.5);
  EXPECT_EQ(alpha[3], 0.5);
  double w[3];
  // The 1-D test takes planar points that lie on one line; here the segment has shrunk to the
  // query point.
  EXPECT_EQ(simplexIntersection1d(1, c.data(), c.data(), c.data(), &w[0], &w[1], &w[2]), 1);
  EXPECT_EQ(w[1], 0.5);
  EXPECT_EQ(w[2], 0.5);
  EXPECT_EQ(simplexIntersection1d(1, e.data(), a.data(), b.data(), &w[0], &w[1], &w[2]), 0);
}

TEST_F(SimplexIntersection, NaNNeverIntersects) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double alpha[5];
  const std::vector<Point3> points = {Point3{nan, 0, 0}, Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 1}};
  // The split is valid for each k, so the answer must be 0 and not the -1 kept for invalid cases.
  for (const int k : {1, 2, 3, 4}) EXPECT_EQ(test3d(k, points, alpha), 0) << "k " << k;
  EXPECT_EQ(test2d(1, {Point2{nan, 0}, Point2{0, 0}, Point2{1, 0}, Point2{0, 1}}, alpha), 0);
}

// Every case of every test against the oracle, on configurations from exactly
// degenerate to generic.
TEST_F(SimplexIntersection, AgreesWithExactOracle) {
  auto rng = Orvane::test::seededEngine(31);
  for (const Configuration kind : {Configuration::Grid, Configuration::FarGrid, Configuration::Nudged,
                                   Configuration::Uniform}) {
    // For nudged points only the yes-or-no answer is compared with the oracle; the weights are
    // left unchecked.
    const bool exactWeights = kind != Configuration::Nudged;
    int hits3d = 0, hits2d = 0;
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<Point3> p3;
      std::vector<Point2> p2;
      for (int i = 0; i < 5; ++i) p3.push_back(Orvane::test::randomPoint<3>(rng, kind));
      for (int i = 0; i < 4; ++i) p2.push_back(Orvane::test::randomPoint<2>(rng, kind));
      // Shared points make touching configurations common.
      if (trial % 3 == 0) p3[rng() % 5] = p3[rng() % 5];
      // The two indices may be equal, in which case the points stay as they were drawn.
      if (trial % 3 == 0) p2[rng() % 4] = p2[rng() % 4];
      SCOPED_TRACE(::testing::Message() << name(kind) << " trial " << trial);
      for (int k = 1; k <= 4; ++k) {
        double alpha[5];
        const int result = test3d(k, p3, alpha);
        ASSERT_EQ(result, oracle(p3, k) ? 1 : 0) << "3-D, k " << k;
        if (result == 1 && exactWeights) expectCommonPoint(p3, alpha, k, 1e-9);
        // The assertion above has limited the result to 0 or 1, so adding it counts the
        // intersections.
        hits3d += result;
      }
      for (int k = 1; k <= 3; ++k) {
        double alpha[4];
        const int result = test2d(k, p2, alpha);
        ASSERT_EQ(result, oracle(p2, k) ? 1 : 0) << "2-D, k " << k;
        if (result == 1 && exactWeights) expectCommonPoint(p2, alpha, k, 1e-9);
        hits2d += result;
      }
    }
    // Guards against a comparison that agrees only on misses: of 1600 spatial and 1200 planar
    // answers for each kind, more than 100 must be hits.
    EXPECT_GT(hits3d, 100) << name(kind);
    EXPECT_GT(hits2d, 100) << name(kind);
  }
}

TEST_F(SimplexIntersection, CollinearPointAndSegmentAgreeWithOracle) {
  auto rng = Orvane::test::seededEngine(32);
  std::uniform_int_distribution<int> step(-3, 3);
  for (int trial = 0; trial < 500; ++trial) {
    // Three points on one lattice line through the origin point.
    const Point2 origin = Orvane::test::randomPoint<2>(rng, Configuration::Grid);
    // Both steps are 0 in about one trial of 49; then the three points coincide and the segment
    // has zero length.
    const Point2 direction{double(step(rng)), double(step(rng))};
    std::vector<Point2> p;
    for (int i = 0; i < 3; ++i) {
      // Equal values of t put the point on an endpoint or collapse the segment, so touching cases
      // turn up often.
      const double t = step(rng);
      p.push_back(Point2{origin[0] + t * direction[0], origin[1] + t * direction[1]});
    }
    double w[3];
    const int result = simplexIntersection1d(1, p[0].data(), p[1].data(), p[2].data(), &w[0], &w[1], &w[2]);
    ASSERT_EQ(result, oracle(p, 1) ? 1 : 0) << "trial " << trial;
    if (result) expectCommonPoint(p, w, 1, 1e-15);
  }
}

}  // namespace
