#include "Halden/triangle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <Eigen/Dense>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Halden/boundingBox.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::LogCapture;
using ::testing::ElementsAre;

const double nan = std::numeric_limits<double>::quiet_NaN();

/// Brute force: the point of the closed triangle nearest to p, taken over the
/// three closed edges and, when p projects inside, the plane. The feature is
/// the one whose relative interior holds that point.
struct BruteForceClosest {
  Vector3d point;
  double distance;
  int feature;
};

BruteForceClosest bruteForceClosest(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  const Vector3d v[3] = {a, b, c};
  BruteForceClosest best{a, std::numeric_limits<double>::infinity(), 0};
  for (int e = 0; e < 3; ++e) {
    const Vector3d& s = v[e];
    const Vector3d& t = v[(e + 1) % 3];
    const double length2 = (t - s).squaredNorm();
    const double u = length2 > 0 ? std::clamp((p - s).dot(t - s) / length2, 0.0, 1.0) : 0.0;
    const Vector3d q = s + u * (t - s);
    const double d = (p - q).norm();
    if (d < best.distance) {
      const int feature = u == 0.0 ? e : (u == 1.0 ? (e + 1) % 3 : 3 + e);
      best = {q, d, feature};
    }
  }
  // The plane, when the projection falls strictly inside.
  const Vector3d n = (b - a).cross(c - a);
  if (n.squaredNorm() > 0) {
    const Vector3d q = p - n * (n.dot(p - a) / n.squaredNorm());
    const double wa = n.dot((b - q).cross(c - q)) / n.squaredNorm();
    const double wb = n.dot((c - q).cross(a - q)) / n.squaredNorm();
    const double wc = 1.0 - wa - wb;
    const double inside = std::min({wa, wb, wc});
    if (inside > 0 && (p - q).norm() <= best.distance) best = {q, (p - q).norm(), 6};
  }
  return best;
}

/// The brute-force feature when it stays the same for p moved by `step` along
/// each axis both ways, else -1 (p lies near the border of two regions).
int stableFeature(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c, double step) {
  const int feature = bruteForceClosest(p, a, b, c).feature;
  for (int axis = 0; axis < 3; ++axis) {
    for (double sign : {-1.0, 1.0}) {
      if (bruteForceClosest(p + sign * step * Vector3d::Unit(axis), a, b, c).feature != feature) return -1;
    }
  }
  return feature;
}

/// Distance from p to the closed feature `code` of the triangle.
double featureDistance(const Vector3d& p, const Vector3d v[3], int code) {
  if (code < 3) return (p - v[code]).norm();
  if (code < 6) {
    const Vector3d& s = v[code - 3];
    const Vector3d& t = v[(code - 2) % 3];
    const double u = std::clamp((p - s).dot(t - s) / (t - s).squaredNorm(), 0.0, 1.0);
    return (p - (s + u * (t - s))).norm();
  }
  const Vector3d n = (v[1] - v[0]).cross(v[2] - v[0]).normalized();
  return std::abs(n.dot(p - v[0]));
}

Vector3d randomPoint(std::mt19937_64& rng, double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  return Vector3d(u(rng), u(rng), u(rng));
}

// Oracle: brute force over the closed features.
TEST(ClosestPointOnTriangle, AgreesWithBruteForceOnRandomAndSliverTriangles) {
  auto rng = Orvane::test::seededEngine(11);
  int codesCompared = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const double scale = trial % 3 == 0 ? 1e-8 : (trial % 3 == 1 ? 1.0 : 1e8);
    Vector3d v[3] = {randomPoint(rng, scale), randomPoint(rng, scale), randomPoint(rng, scale)};
    if (trial % 4 == 3) v[2] = 0.5 * (v[0] + v[1]) + 1e-7 * randomPoint(rng, scale);  // sliver
    const Vector3d p = trial % 5 == 0 ? v[0] + 0.3 * (v[1] - v[0]) + 0.2 * (v[2] - v[0]) + 1e-3 * randomPoint(rng, scale)
                                      : randomPoint(rng, 2 * scale);
    const auto result = closestPointOnTriangle(p, v[0], v[1], v[2]);
    const auto oracle = bruteForceClosest(p, v[0], v[1], v[2]);
    // A query exactly on a vertex gets that vertex, whatever the triangle.
    const int corner = trial % 3;
    const auto onVertex = closestPointOnTriangle(v[corner], v[0], v[1], v[2]);
    ASSERT_EQ(onVertex.feature, corner) << "trial " << trial;
    ASSERT_EQ(onVertex.point, v[corner]);
    const double tolerance = 1e-9 * scale;
    ASSERT_NEAR((result.point - p).norm(), oracle.distance, tolerance) << "trial " << trial;
    ASSERT_NEAR(featureDistance(p, v, result.feature), oracle.distance, tolerance) << "trial " << trial;
    const Vector3d fromWeights = result.weights[0] * v[0] + result.weights[1] * v[1] + result.weights[2] * v[2];
    ASSERT_LE((fromWeights - result.point).norm(), tolerance);
    ASSERT_NEAR(result.weights.sum(), 1.0, 1e-9);
    const int stable = stableFeature(p, v[0], v[1], v[2], 1e-6 * scale);
    if (stable >= 0) {
      ++codesCompared;
      ASSERT_EQ(result.feature, stable) << "trial " << trial;
    }
  }
  EXPECT_GT(codesCompared, 2000);
}

TEST(ClosestPointOnTriangle, VerticesEdgesAndRegionBorders) {
  const Vector3d a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  const struct {
    Vector3d p;
    int feature;
    Vector3d point;
    Vector3d weights;
  } cases[] = {
      {a, 0, a, {1, 0, 0}},
      {b, 1, b, {0, 1, 0}},
      {c, 2, c, {0, 0, 1}},
      {{0, -1, 0}, 0, a, {1, 0, 0}},          // on the outer normal plane of edge 0-1 through a
      {{1, -1, 0}, 1, b, {0, 1, 0}},          // ... through b
      {{-1, 1, 0}, 2, c, {0, 0, 1}},          // on the normal plane of edge 2-0 through c
      {{0.25, 0, 0}, 3, {0.25, 0, 0}, {0.75, 0.25, 0}},
      {{0.5, 0.5, 2}, 4, {0.5, 0.5, 0}, {0, 0.5, 0.5}},
      {{-3, 0.75, 0}, 5, {0, 0.75, 0}, {0.25, 0, 0.75}},
      {{0.25, 0.25, -5}, 6, {0.25, 0.25, 0}, {0.5, 0.25, 0.25}},
  };
  for (const auto& c2 : cases) {
    const auto result = closestPointOnTriangle(c2.p, a, b, c);
    EXPECT_EQ(result.feature, c2.feature) << c2.p.transpose();
    EXPECT_LE((result.point - c2.point).norm(), 1e-15) << c2.p.transpose();
    EXPECT_LE((result.weights - c2.weights).norm(), 1e-15) << c2.p.transpose();
  }
  // All three corners in one point: the first vertex.
  EXPECT_EQ(closestPointOnTriangle(Vector3d(1, 2, 3), a, a, a).feature, 0);
}

// Oracle: with two corners in one point the triangle is the segment between
// the two distinct points, whose closest point is a clamped projection. The
// coincident edge once divided 0 by 0 and gave a NaN point.
TEST(ClosestPointOnTriangle, TwoCoincidentCornersGiveTheClosestPointOfTheSegment) {
  const Vector3d u(-3, 0, 0.5), v(0, 1, 0);
  const Vector3d corners[3][3] = {{v, v, u}, {u, v, v}, {v, u, v}};
  for (const Vector3d& p : {Vector3d(-0.25, 0, 0), Vector3d(-1.5, 3, -2), Vector3d(-10, 0, 0), Vector3d(4, 4, 4)}) {
    const double t = std::clamp((p - u).dot(v - u) / (v - u).squaredNorm(), 0.0, 1.0);
    const Vector3d expected = u + t * (v - u);
    for (const auto& tri : corners) {
      const auto result = closestPointOnTriangle(p, tri[0], tri[1], tri[2]);
      ASSERT_TRUE(result.point.allFinite() && result.weights.allFinite()) << p.transpose();
      EXPECT_LE((result.point - expected).norm(), 1e-14) << p.transpose();
      EXPECT_NEAR(result.weights.sum(), 1.0, 1e-15);
      EXPECT_LE((result.weights[0] * tri[0] + result.weights[1] * tri[1] + result.weights[2] * tri[2] - result.point)
                    .norm(),
                1e-14);
    }
  }
}

// Oracle: closestPointOnTriangle, itself checked against brute force above.
TEST(FramedTriangle, SquaredDistanceAgreesWithTheClosestPoint) {
  auto rng = Orvane::test::seededEngine(12);
  LogCapture capture;  // the frames of the slivers may warn
  int codesCompared = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const double scale = trial % 3 == 0 ? 1e-6 : (trial % 3 == 1 ? 1.0 : 1e6);
    Vector3d v[3] = {randomPoint(rng, scale), randomPoint(rng, scale), randomPoint(rng, scale)};
    if (trial % 7 == 6) v[2] = 0.3 * v[0] + 0.7 * v[1] + 1e-4 * randomPoint(rng, scale);  // obtuse sliver
    const FramedTriangle triangle(v[0], v[1], v[2]);
    // Random points, and points on a vertex, on an edge or in the face, some
    // lifted off the plane along the normal.
    Vector3d p = randomPoint(rng, 2 * scale);
    const int k = trial % 3;
    const Vector3d lift = (trial % 2) * scale * 0.1 * (v[1] - v[0]).cross(v[2] - v[0]).normalized();
    if (trial % 11 == 1) p = v[k] + lift;
    if (trial % 11 == 2) p = v[k] + 0.37 * (v[(k + 1) % 3] - v[k]) + lift;
    if (trial % 11 == 3) p = 0.2 * v[0] + 0.3 * v[1] + 0.5 * v[2] + lift;
    int feature = -1;
    const double squared = triangle.squaredDistanceToPoint(p, feature);
    const auto oracle = bruteForceClosest(p, v[0], v[1], v[2]);
    ASSERT_NEAR(squared, oracle.distance * oracle.distance, 1e-9 * scale * scale) << "trial " << trial;
    ASSERT_NEAR(featureDistance(p, v, feature), oracle.distance, 1e-7 * scale) << "trial " << trial;
    const int stable = stableFeature(p, v[0], v[1], v[2], 1e-6 * scale);
    if (stable >= 0) {
      ++codesCompared;
      ASSERT_EQ(feature, stable) << "trial " << trial;
    }
  }
  EXPECT_GT(codesCompared, 3000);
}

TEST(FramedTriangle, FrameMapsTheLongestEdgeOntoTheXAxis) {
  const struct {
    Vector3d p0, p1, p2;
    std::array<int, 6> permutation;
  } cases[] = {
      {{0, 0, 0}, {4, 0, 0}, {1, 2, 0}, {0, 1, 2, 3, 4, 5}},
      {{1, 2, 1}, {0, 0, 1}, {4, 0, 1}, {1, 2, 0, 4, 5, 3}},
      // All three squared edge lengths are 2: the last edge, p2-p0, wins.
      {{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {2, 0, 1, 5, 3, 4}},
  };
  for (const auto& c : cases) {
    const FramedTriangle t(c.p0, c.p1, c.p2);
    EXPECT_EQ(t.featurePermutation, c.permutation);
    const Vector3d corners[3] = {c.p0, c.p1, c.p2};
    const Vector3d& q0 = corners[c.permutation[0]];
    const Vector3d& q1 = corners[c.permutation[1]];
    const Vector3d& q2 = corners[c.permutation[2]];
    const auto local = [&t](const Vector3d& p) {
      return Vector3d(t.e1.dot(p) + t.t[0], t.e2.dot(p) + t.t[1], t.n.dot(p) + t.t[2]);
    };
    EXPECT_LE(local(q0).norm(), 1e-14);
    EXPECT_LE((local(q1) - Vector3d(t.sidea, 0, 0)).norm(), 1e-14);
    const Vector3d l2 = local(q2);
    EXPECT_NEAR(l2[2], 0.0, 1e-14);
    EXPECT_GE(l2[1], 0.0);
    EXPECT_GE(l2[0], 0.0);
    EXPECT_LE(l2[0], t.sidea);
    EXPECT_DOUBLE_EQ(t.sidea, (q1 - q0).norm());
    EXPECT_DOUBLE_EQ(t.sideb, (q2 - q1).norm());
    EXPECT_DOUBLE_EQ(t.sidec, (q0 - q2).norm());
    EXPECT_NEAR(t.area, 0.5 * (c.p1 - c.p0).cross(c.p2 - c.p0).norm(), 1e-14);
    EXPECT_NEAR(t.e1.dot(t.e2), 0.0, 1e-15);
    EXPECT_NEAR(t.n.dot(t.e1), 0.0, 1e-15);
    EXPECT_EQ(t.triangleIndex, 0);
    EXPECT_THAT(t.vertexIndices, ElementsAre(0, 0, 0));
  }

  // Longest edge p1-p2: codes stay in the triangle's own numbering.
  const FramedTriangle t(Vector3d(1, 2, 1), Vector3d(0, 0, 1), Vector3d(4, 0, 1));
  int feature = -1;
  EXPECT_NEAR(t.squaredDistanceToPoint(Vector3d(-1, -1, 1), feature), 2.0, 1e-14);
  EXPECT_EQ(feature, 1);
  EXPECT_NEAR(t.squaredDistanceToPoint(Vector3d(1, 1, 1) + 2.0 * t.n, feature), 4.0, 1e-14);
  EXPECT_EQ(feature, 6);
}

TEST(FramedTriangle, DegenerateTrianglesWarnAndGiveNaN) {
  LogCapture capture;
  const FramedTriangle point(Vector3d(1, 1, 1), Vector3d(1, 1, 1), Vector3d(1, 1, 1));
  EXPECT_THAT(capture.texts(), ElementsAre("Warning: distance parameter a=0 is zero. Degenerate triangle?"));
  EXPECT_EQ(capture.messages()[0].verbosity, -2);
  int feature = -1;
  EXPECT_TRUE(std::isnan(point.squaredDistanceToPoint(Vector3d::Zero(), feature)));

  capture.clear();
  const FramedTriangle line(Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(3, 0, 0));
  EXPECT_TRUE(std::isnan(line.n[0]));
  EXPECT_TRUE(std::isnan(line.squaredDistanceToPoint(Vector3d(0, 1, 0), feature)));

  capture.clear();
  const FramedTriangle undefined(Vector3d(nan, 0, 0), Vector3d(0, nan, 0), Vector3d(0, 0, 0));
  EXPECT_THAT(capture.texts(), ElementsAre("Warning: an internal index is negative."));
  EXPECT_THAT(undefined.featurePermutation, ElementsAre(0, 1, 2, 3, 4, 5));
}

TEST(PseudoNormalTriangle, StoresNormalsAndFeaturePoints) {
  std::array<Vector3d, 7> normals;
  for (int k = 0; k < 7; ++k) normals[k] = Vector3d(k, -k, 2 * k);
  const Vector3d p0(0, 0, 0), p1(3, 0, 0), p2(0, 3, 3);
  const PseudoNormalTriangle t(p0, p1, p2, normals);
  EXPECT_EQ(t.pseudoNormals, normals);
  EXPECT_THAT(t.featurePoints, ElementsAre(p0, p1, p2, Vector3d(1.5, 0, 0), Vector3d(1.5, 1.5, 1.5),
                                           Vector3d(0, 1.5, 1.5), (p0 + p1 + p2) * 0.3333333333333333));
  int feature = -1;
  EXPECT_NEAR(t.squaredDistanceToPoint(Vector3d(5, 0, 0), feature), 4.0, 1e-14);
  EXPECT_EQ(feature, 1);

  // The frame is set up twice, so a degenerate triangle warns twice.
  LogCapture capture;
  const PseudoNormalTriangle degenerate(p0, p0, p0, normals);
  EXPECT_EQ(capture.texts().size(), 2u);
}

// Oracle: the plane-parameter solve of s0 + r d = p0 + s u + t v by LU.
TEST(IndexedTriangle, SegmentIntersectionAgreesWithALinearSolve) {
  auto rng = Orvane::test::seededEngine(13);
  int hits = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    const IndexedTriangle t(randomPoint(rng, 1), randomPoint(rng, 1), randomPoint(rng, 1));
    const Vector3d s0 = randomPoint(rng, 2), s1 = randomPoint(rng, 2);
    Eigen::Matrix3d m;
    m << s1 - s0, -(t.p1 - t.p0), -(t.p2 - t.p0);
    const Vector3d x = m.partialPivLu().solve(t.p0 - s0);  // (r, s, t)
    const double border = std::min({x[0], 1 - x[0], x[1], x[2], 1 - x[1] - x[2]});
    if (std::abs(border) < 1e-9) continue;
    Vector3d point;
    const int result = t.intersectSegment(s0, s1, point);
    ASSERT_EQ(result, border > 0 ? 1 : 0) << "trial " << trial;
    if (result == 1) {
      ++hits;
      ASSERT_LE((point - (s0 + x[0] * (s1 - s0))).norm(), 1e-9);
    }
  }
  EXPECT_GT(hits, 100);
}

TEST(IndexedTriangle, SegmentIntersectionSpecialCases) {
  const IndexedTriangle t(Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0));
  const struct {
    Vector3d s0, s1;
    int result;
  } cases[] = {
      {{0.2, 0.2, 1}, {0.2, 0.2, -1}, 1},
      {{0.2, 0.2, 1}, {0.2, 0.2, 0}, 1},    // ends exactly on the plane, inside
      {{0.2, 0.2, 1}, {0.2, 0.2, 0.5}, 0},  // stops short
      {{0.9, 0.9, 1}, {0.9, 0.9, -1}, 0},   // passes beside
      {{-1, 0.2, 0}, {2, 0.2, 0}, 2},       // in the plane, across the triangle
      {{5, 5, 0}, {6, 5, 0}, 2},            // in the plane, away from it
      {{0, 0, 1}, {1, 0, 1}, 0},            // parallel above
  };
  for (const auto& c : cases) {
    Vector3d point(9, 9, 9);
    EXPECT_EQ(t.intersectSegment(c.s0, c.s1, point), c.result) << c.s0.transpose();
    if (c.result == 1) {
      EXPECT_LE((point - Vector3d(0.2, 0.2, 0)).norm(), 1e-15);
    }
  }
  Vector3d point;
  EXPECT_EQ(IndexedTriangle(Vector3d(0, 0, 0), Vector3d(1, 1, 1), Vector3d(2, 2, 2))
                .intersectSegment(Vector3d(0, 1, 0), Vector3d(1, 0, 0), point),
            -1);
}

/// Oracle: clip the triangle by the six closed slabs of the box; they overlap
/// when something is left.
bool clippedOverlap(const Vector3d& center, const Vector3d& half, const std::vector<Vector3d>& triangle) {
  std::vector<Vector3d> polygon = triangle;
  for (int axis = 0; axis < 3 && !polygon.empty(); ++axis) {
    for (double side : {-1.0, 1.0}) {
      const double limit = side * (center[axis] + side * half[axis]);
      std::vector<Vector3d> kept;
      for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vector3d& a = polygon[i];
        const Vector3d& b = polygon[(i + 1) % polygon.size()];
        const double da = side * a[axis] - limit, db = side * b[axis] - limit;
        if (da <= 0) kept.push_back(a);
        if ((da < 0 && db > 0) || (da > 0 && db < 0)) kept.push_back(a + (b - a) * (da / (da - db)));
      }
      polygon = kept;
    }
  }
  return !polygon.empty();
}

TEST(TriangleBox, SeparatingAxisTestAgreesWithClipping) {
  auto rng = Orvane::test::seededEngine(14);
  int overlaps = 0, compared = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Vector3d center = randomPoint(rng, 1);
    const Vector3d half = randomPoint(rng, 0.5).cwiseAbs() + Vector3d::Constant(0.01);
    const std::vector<Vector3d> tri = {randomPoint(rng, 1.5), randomPoint(rng, 1.5), randomPoint(rng, 1.5)};
    // Skip near-touching cases: the answer must not change when the box
    // grows or shrinks a little.
    const bool grown = clippedOverlap(center, half * (1 + 1e-9), tri);
    const bool shrunk = clippedOverlap(center, half * (1 - 1e-9), tri);
    if (grown != shrunk) continue;
    ++compared;
    const bool sat = triangleBoxSeparatingAxisTest(center, half, tri[0], tri[1], tri[2]);
    ASSERT_EQ(sat, grown) << "trial " << trial;
    overlaps += sat;
  }
  EXPECT_GT(overlaps, 2000);
  EXPECT_GT(compared - overlaps, 2000);
}

// Oracle: scaling a problem by a power of two changes no comparison, so the
// answer at any scale is the one at unit scale (once products of three
// coordinates overflowed near 2^341 and every box met every triangle).
TEST(TriangleBox, SeparatingAxisTestIsTheSameAtEveryScale) {
  auto rng = Orvane::test::seededEngine(15);
  int overlaps = 0;
  for (int trial = 0; trial < 5000; ++trial) {
    const Vector3d center = randomPoint(rng, 1);
    const Vector3d half = randomPoint(rng, 0.5).cwiseAbs() + Vector3d::Constant(0.01);
    const Vector3d p[3] = {randomPoint(rng, 1.5), randomPoint(rng, 1.5), randomPoint(rng, 1.5)};
    const bool unit = triangleBoxSeparatingAxisTest(center, half, p[0], p[1], p[2]);
    overlaps += unit;
    for (const int exponent : {-1000, -520, -300, 300, 512, 1000}) {
      const auto s = [exponent](const Vector3d& v) {
        return Vector3d(v.unaryExpr([exponent](double x) { return std::ldexp(x, exponent); }));
      };
      ASSERT_EQ(triangleBoxSeparatingAxisTest(s(center), s(half), s(p[0]), s(p[1]), s(p[2])), unit)
          << "trial " << trial << " scale 2^" << exponent;
    }
  }
  EXPECT_GT(overlaps, 500);
  EXPECT_LT(overlaps, 4500);
}

TEST(TriangleBox, TouchingCountsAsOverlap) {
  const BoundingBox box(Vector3d(0, 0, 0), Vector3d(1, 1, 1));
  const struct {
    Vector3d p0, p1, p2;
    bool overlap;
  } cases[] = {
      {{1, 1, 1}, {2, 1, 2}, {2, 2, 1}, true},       // one corner on the box corner
      {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, true},       // lying on the top face
      {{2, -1, 0.5}, {2, 2, 0.5}, {1, 0.5, 0.5}, true},  // an edge point on the side face
      {{0, 0, 1.001}, {1, 0, 1.001}, {0, 1, 1.001}, false},
      {{2, -1, 0.5}, {2, 2, 0.5}, {-1, -1, 0.5}, true},  // no corner inside, yet they overlap
      {{2.05, 0, 0.5}, {0, 2.05, 0.5}, {1.025, 1.025, 5}, false},  // only its plane separates them
      {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, true},  // a point inside
      {{3, 3, 3}, {3, 3, 3}, {4, 4, 4}, false},                   // a segment outside
      {{-1, -1, 0.5}, {3, -1, 0.5}, {-1, 3, 0.5}, true},         // cuts through the middle
  };
  for (const auto& c : cases) {
    IndexedTriangle t(c.p0, c.p1, c.p2);
    EXPECT_EQ(triangleBoxOverlap(t, box), c.overlap) << c.p0.transpose() << " | " << c.p2.transpose();
    const FramedTriangle framed(c.p0, c.p1, c.p2);
    EXPECT_EQ(triangleBoxOverlap(framed, box), c.overlap);
  }
}

// A triangle whose first corner lies in the closed box overlaps it, also with
// that corner on the box's surface to the last bit and the other corners far
// away. (The plane test is taken at the first corner: with another corner on
// the surface, a plane that nearly supports the box may round either way.)
TEST(TriangleBox, TheFirstCornerInTheBoxAlwaysOverlaps) {
  auto rng = Orvane::test::seededEngine(16);
  for (int trial = 0; trial < 20000; ++trial) {
    // Sides in 1/1024 steps, so that the faces centre +- half are exact.
    const auto grid = [](const Vector3d& v) { return Vector3d((v * 1024).array().round() / 1024); };
    const Vector3d center = grid(randomPoint(rng, 1));
    const Vector3d half = grid(randomPoint(rng, 0.5).cwiseAbs()) + Vector3d::Constant(1.0 / 64);
    Vector3d corner = center;
    for (int axis = 0; axis < 3; ++axis) {
      // On the low or high face, or one step inside it.
      const int side = (trial >> axis) & 3;
      const double face = side & 1 ? center[axis] + half[axis] : center[axis] - half[axis];
      corner[axis] = side & 2 ? std::nextafter(face, center[axis]) : face;
      if ((trial >> (6 + axis)) % 5 == 0) corner[axis] = center[axis] + randomPoint(rng, 1)[0] * half[axis];
    }
    Vector3d p[3] = {randomPoint(rng, 40), randomPoint(rng, 40), randomPoint(rng, 40)};
    p[0] = corner;
    ASSERT_TRUE(triangleBoxSeparatingAxisTest(center, half, p[0], p[1], p[2])) << "trial " << trial;
  }
}

// Oracle: the checked test, on inputs within the range the unchecked one is
// for, from magnitudes near 2^-290 to near 2^290, touching corners included.
TEST(TriangleBox, TheUncheckedTestAgreesWithTheCheckedOneInItsRange) {
  auto rng = Orvane::test::seededEngine(17);
  int overlaps = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const int exponent = (trial % 5 - 2) * 145;
    const auto s = [exponent](const Vector3d& v) {
      return Vector3d(v.unaryExpr([exponent](double x) { return std::ldexp(x, exponent); }));
    };
    const Vector3d center = randomPoint(rng, 1);
    const Vector3d half = randomPoint(rng, 0.5).cwiseAbs() + Vector3d::Constant(0.01);
    Vector3d p[3] = {randomPoint(rng, 1.5), randomPoint(rng, 1.5), randomPoint(rng, 1.5)};
    if (trial % 3 == 0) p[trial % 2] = center + half;  // a corner on the box's corner
    const BoundingBox box(s(center - half), s(center + half));
    const IndexedTriangle t(s(p[0]), s(p[1]), s(p[2]));
    const bool checked = triangleBoxOverlap(t, box);
    ASSERT_EQ(triangleBoxOverlapUnscaled(t, box), checked) << "trial " << trial;
    overlaps += checked;
  }
  EXPECT_GT(overlaps, 2000);
  EXPECT_LT(overlaps, 18000);
}

TEST(WriteIndexQuadruple, AppendsFourIndicesToAMessage) {
  LogCapture capture;
  {
    corelog::StreamLogger message(corelog::Verbosity_INFO, __FILE__, __LINE__);
    writeIndexQuadruple(message << "ball ", 3, -1, 20, 7) << " done";
  }
  EXPECT_THAT(capture.texts(), ElementsAre("ball (3,-1,20,7) done"));
}

}  // namespace
