#include "Halden/verticesQuery.h"

// GCC 12 reports uninitialized reads inside the oracle's rational normalisation
// that do not exist.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <array>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "fixtures/RationalGeometry.h"
#include "fixtures/Random.h"

// Oracle: the predicates' defining formulas in Boost's exact rationals.

namespace {

using Eigen::Vector3d;
using Orvane::test::Configuration;
using Orvane::test::exactValue;
using BigRational = Orvane::test::Rational;
using BigVector = std::array<BigRational, 3>;

BigVector exact(const Vector3d& p) { return {exactValue(p[0]), exactValue(p[1]), exactValue(p[2])}; }
BigVector sub(const BigVector& a, const BigVector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
BigRational dot(const BigVector& a, const BigVector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
BigVector cross(const BigVector& a, const BigVector& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
int sign(const BigRational& x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

int oracleOrientation(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  const BigVector A = exact(a);
  return sign(dot(cross(sub(exact(b), A), sub(exact(c), A)), sub(exact(p), A)));
}

int oracleInSphere(const Vector3d& p, const std::array<Vector3d, 4>& q) {
  BigRational m[4][4];
  const BigVector P = exact(p);
  for (int k = 0; k < 4; ++k) {
    const BigVector Q = exact(q[k]), d = sub(Q, P);
    for (int j = 0; j < 3; ++j) m[k][j] = d[j];
    m[k][3] = dot({Q[0] + P[0], Q[1] + P[1], Q[2] + P[2]}, d);
  }
  BigRational det = 0;
  std::array<int, 4> perm{0, 1, 2, 3};
  do {
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) inversions += perm[i] > perm[j];
    const BigRational term = m[0][perm[0]] * m[1][perm[1]] * m[2][perm[2]] * m[3][perm[3]];
    det += inversions % 2 ? -term : term;
  } while (std::next_permutation(perm.begin(), perm.end()));
  return sign(det);
}

/// Sign of |p - M|^2 - R^2 for the circumcircle of (a, b, c) in its plane.
/// 2 for collinear corners (no circle).
int oracleInTriangleSphere(const Vector3d& p, const Vector3d& a, const Vector3d& b, const Vector3d& c) {
  const BigVector A = exact(a), B = exact(b), C = exact(c), P = exact(p);
  const BigVector u = sub(B, A), v = sub(C, A), n = cross(u, v);
  const BigRational nn = dot(n, n);
  if (nn == 0) return 2;
  // M = A + (|u|^2 (v x n) + |v|^2 (n x u)) / (2 |n|^2)
  const BigVector s = cross(v, n), t = cross(n, u);
  BigVector M;
  for (int j = 0; j < 3; ++j) M[j] = A[j] + (dot(u, u) * s[j] + dot(v, v) * t[j]) / (2 * nn);
  const BigVector pm = sub(P, M), am = sub(A, M);
  return sign(dot(pm, pm) - dot(am, am));
}

std::vector<std::unique_ptr<VerticesQuery>> allQueries(const std::vector<Vector3d>& points) {
  std::vector<std::unique_ptr<VerticesQuery>> out;
  const int n = static_cast<int>(points.size());
  out.push_back(std::make_unique<VerticesQuery>(n, points.data()));
  out.push_back(std::make_unique<VerticesQueryFiltered>(n, points.data(), 1e-9));
  out.push_back(std::make_unique<VerticesQueryRational>(n, points.data()));
  return out;
}

const std::vector<Vector3d> unitTet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(VerticesQuery, UnitTetrahedronInAllThreeClasses) {
  for (const auto& query : allQueries(unitTet)) {
    SCOPED_TRACE(query->getType());
    EXPECT_EQ(query->orientation(3, 0, 1, 2), 1);
    EXPECT_EQ(query->orientation(3, 0, 2, 1), -1);
    EXPECT_EQ(query->orientation(Vector3d(0.2, 0.3, -1e-3), 0, 1, 2), -1);
    EXPECT_EQ(query->inSphere(Vector3d(0.5, 0.5, 0.5), 0, 1, 2, 3), -1);
    EXPECT_EQ(query->inSphere(Vector3d(5, 5, 5), 0, 1, 2, 3), 1);
    EXPECT_EQ(query->inSphere(Vector3d(1, 1, 1), 0, 1, 2, 3), 0);
    EXPECT_EQ(query->inSphere(Vector3d(0.5, 0.5, 0.5), 0, 2, 1, 3), 1);  // negatively oriented
    EXPECT_EQ(query->inTetrahedron(Vector3d(0.1, 0.1, 0.1), 0, 1, 2, 3), -1);
    EXPECT_EQ(query->inTetrahedron(Vector3d(0.1, 0.1, 0.0), 0, 1, 2, 3), 0);
    EXPECT_EQ(query->inTetrahedron(Vector3d(0.5, 0.5, 0.5), 0, 1, 2, 3), 1);
    EXPECT_EQ(query->inTriangleSphere(Vector3d(0.5, 0.5, 0.1), 0, 1, 2), -1);
    EXPECT_EQ(query->inTriangleSphere(Vector3d(1, 1, 0), 0, 1, 2), 0);
    EXPECT_EQ(query->inTriangleSphere(Vector3d(0.5, 0.5, 0.8), 0, 1, 2), 1);
  }
}

TEST(VerticesQuery, FilteredFallsBackOnlyWhenItsBoundFails) {
  // Coordinates that differences round: only the exact fallback finds the plane.
  const std::vector<Vector3d> points{{0.1, 0.2, 0.3}, {0.7, 0.1, 0.5}, {0.3, 0.9, 0.2}, {0.4, 0.4, 2.0}};
  VerticesQueryFiltered filtered(4, points.data(), 1e-9);
  EXPECT_EQ(filtered.orientation(3, 0, 1, 2), oracleOrientation(points[3], points[0], points[1], points[2]));
  EXPECT_EQ(filtered.inSphere(Vector3d(0.3, 0.3, 0.3), 0, 1, 2, 3),
            oracleInSphere({0.3, 0.3, 0.3}, {points[0], points[1], points[2], points[3]}));
  EXPECT_EQ(filtered.numExactAnswers(), 0);
  // A vertex lies on its own face's plane: 0, through the exact query.
  EXPECT_EQ(filtered.orientation(1, 0, 1, 2), 0);
  EXPECT_EQ(filtered.numExactAnswers(), 1);
  // Near-coplanar: the nearest double to a point of the plane.
  const Vector3d onPlane = 0.25 * points[0] + 0.5 * points[1] + 0.25 * points[2];
  EXPECT_EQ(filtered.orientation(onPlane, 0, 1, 2), oracleOrientation(onPlane, points[0], points[1], points[2]));
  EXPECT_EQ(filtered.numExactAnswers(), 2);
  EXPECT_EQ(filtered.getType(), 3);
  EXPECT_EQ(filtered.exactQuery().getType(), 2);
}

TEST(VerticesQuery, ExactQueryAtTheEdgesOfTheDoubleRange) {
  // A subnormal coordinate among ordinary ones is decided without the rationals.
  const std::vector<Vector3d> mixed{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.25, 4e-320}};
  VerticesQueryRational exact(4, mixed.data());
  EXPECT_EQ(exact.orientation(3, 0, 1, 2), 1);
  EXPECT_EQ(exact.orientation(3, 0, 2, 1), -1);
  EXPECT_EQ(exact.inSphere(Vector3d(0.2, 0.2, 0.1), 0, 1, 2, 3), oracleInSphere({0.2, 0.2, 0.1}, {mixed[0], mixed[1], mixed[2], mixed[3]}));
  // Tiny coordinates throughout: the plane products need more than 2048 bits.
  const std::vector<Vector3d> tiny{{0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}, {0, 0, 1e-200}};
  VerticesQueryRational tinyQuery(4, tiny.data());
  EXPECT_THROW(tinyQuery.orientation(3, 0, 1, 2), IntegerException);
}

TEST(VerticesQuery, ExactInSphereAtTheWidestSpansOfFixedWidthIntegers) {
  // Box corners (all on one sphere) whose coordinates span up to 61 bits
  // between their highest and lowest set bits, decided in fixed width, and
  // 62 bits, past it. On the sphere the answer is exactly 0; one unit off it
  // the huge terms cancel down to a small determinant whose sign is the
  // oracle's.
  auto rng = Orvane::test::seededEngine(4242);
  std::uniform_int_distribution<std::int64_t> mantissa(std::int64_t{1} << 51, (std::int64_t{1} << 53) - 1);
  std::uniform_int_distribution<int> small(1, 1 << 20);
  for (int trial = 0; trial < 200; ++trial) {
    const int bits = trial % 2 == 0 ? 61 : 62;
    SCOPED_TRACE(bits);
    const double s = std::ldexp(static_cast<double>(mantissa(rng) | 1), bits - 53);
    const double t = small(rng) | 1, u = small(rng), c = small(rng);
    std::vector<Vector3d> corners;
    for (const double x : {-s, s}) {
      for (const double y : {c - t, c + t}) {
        for (const double z : {-u, u}) corners.emplace_back(x, y, z);
      }
    }
    VerticesQueryRational exact(static_cast<int>(corners.size()), corners.data());
    const std::array<Vector3d, 4> q{corners[0], corners[3], corners[5], corners[6]};
    for (const int corner : {1, 2, 4, 7}) ASSERT_EQ(exact.inSphere(corner, 0, 3, 5, 6), 0);
    for (const Vector3d& off : {Vector3d(s, c + t + 1, u), Vector3d(s, c + t - 1, u), Vector3d(-s, c - t, -u - 1)}) {
      const int expected = oracleInSphere(off, q);
      ASSERT_NE(expected, 0);
      ASSERT_EQ(exact.inSphere(off, 0, 3, 5, 6), expected);
      ASSERT_EQ(exact.inSphere(off, 3, 0, 5, 6), -expected);
    }
  }
}

TEST(VerticesQuery, ExactInSphereOfPointsRoundedOntoASphere) {
  // Unit vectors rounded to doubles lie on the sphere up to their last bits,
  // so the in-sphere determinant of five of them is tiny and its sign is
  // set by those bits; their coordinates span about 53 to 62 bits between
  // highest and lowest set bit. A few coordinates are made small to widen
  // the span, and the sets are scaled and moved (exactly, by powers of two).
  auto rng = Orvane::test::seededEngine(4243);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> pick(0, 11), shrink(0, 9);
  struct Case {
    double scale;
    Vector3d offset;
  };
  const Case cases[] = {{1.0, Vector3d::Zero()}, {0x1p-40, Vector3d::Zero()}, {0x1p40, Vector3d::Zero()},
                        {1.0, Vector3d(0.5, -0.25, 0.0)}, {0x1p-20, Vector3d(0x1p-21, 0.0, -0x1p-22)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    std::vector<Vector3d> points;
    for (int i = 0; i < 12; ++i) {
      Vector3d p(normal(rng), normal(rng), normal(rng));
      p.normalize();
      if (shrink(rng) == 0) p[i % 3] = std::ldexp(p[i % 3], -6);  // off the sphere, a shorter span
      points.push_back(c.scale * p + c.offset);
    }
    VerticesQueryRational exactQuery(static_cast<int>(points.size()), points.data());
    int zero = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const int p = pick(rng), a = pick(rng), b = pick(rng), d = pick(rng), e = pick(rng);
      if (a == b || a == d || a == e || b == d || b == e || d == e) continue;
      const int expected = oracleInSphere(points[p], {points[a], points[b], points[d], points[e]});
      zero += expected == 0;
      ASSERT_EQ(exactQuery.inSphere(p, a, b, d, e), expected) << p << " " << a << " " << b << " " << d << " " << e;
      ASSERT_EQ(exactQuery.inSphere(points[p], b, a, d, e), -expected);
    }
    EXPECT_LT(zero, 300);
  }
}

TEST(VerticesQuery, SignsAgreeWithTheOracleOnRandomAndDegenerateSets) {
  initExactPredicates();
  auto rng = Orvane::test::seededEngine(1091);
  for (const Configuration kind : {Configuration::Grid, Configuration::FarGrid, Configuration::Nudged,
                                   Configuration::Uniform}) {
    SCOPED_TRACE(Orvane::test::name(kind));
    std::vector<Vector3d> points;
    for (int i = 0; i < 16; ++i) {
      const auto p = Orvane::test::randomPoint(rng, kind);
      points.emplace_back(p[0], p[1], p[2]);
    }
    auto queries = allQueries(points);
    // Doubles are exact on the small grid only.
    const std::size_t first = kind == Configuration::Grid ? 0 : 1;
    std::uniform_int_distribution<int> index(0, 15);
    for (int trial = 0; trial < 150; ++trial) {
      const int p = index(rng), a = index(rng), b = index(rng), c = index(rng), d = index(rng);
      if (a == b || a == c || b == c || d == a || d == b || d == c) continue;
      const auto rp = Orvane::test::randomPoint(rng, kind);
      const Vector3d q(rp[0], rp[1], rp[2]);
      const int orientation = oracleOrientation(points[p], points[a], points[b], points[c]);
      const int insphere = oracleInSphere(points[p], {points[a], points[b], points[c], points[d]});
      const int inSphereAt = oracleInSphere(q, {points[a], points[b], points[c], points[d]});
      const int triangleSphere = oracleInTriangleSphere(q, points[a], points[b], points[c]);
      // The core predicate: positive when the point lies opposite the right-hand normal.
      const double core = orient3d(points[a].data(), points[b].data(), points[c].data(), points[p].data());
      ASSERT_EQ(orientation, core > 0 ? -1 : (core < 0 ? 1 : 0));
      for (std::size_t k = 0; k < queries.size(); ++k) {
        VerticesQuery& query = *queries[k];
        SCOPED_TRACE(query.getType());
        // Rotating a face keeps the sign, exchanging two vertices flips it, in every class.
        const int rotated = query.orientation(p, b, c, a);
        ASSERT_EQ(query.orientation(p, a, b, c), rotated);
        ASSERT_EQ(query.orientation(p, c, a, b), rotated);
        ASSERT_EQ(query.orientation(p, b, a, c), -rotated);
        ASSERT_EQ(query.inSphere(p, a, b, c, d), -query.inSphere(p, b, a, c, d));
        if (k < first) continue;
        ASSERT_EQ(rotated, orientation) << p << " " << a << " " << b << " " << c;
        ASSERT_EQ(query.orientation(points[p], a, b, c), orientation);
        ASSERT_EQ(query.inSphere(p, a, b, c, d), insphere);
        ASSERT_EQ(query.inSphere(q, a, b, c, d), inSphereAt);
        // The floating circumcentre divides, so it is exact on no configuration;
        // the filter's tolerance is relative to the triangle and does not cover
        // the rounding of coordinates far from the origin.
        const bool filterHolds = query.getType() == 2 || (query.getType() == 3 && kind != Configuration::FarGrid);
        if (triangleSphere != 2 && filterHolds) {
          ASSERT_EQ(query.inTriangleSphere(q, a, b, c), triangleSphere);
        }
      }
    }
  }
}

TEST(VerticesQuery, ComputeInformationFindsTheDimension) {
  struct Case {
    const char* name;
    std::vector<Vector3d> points;
    double epsilon;
    int dimension;
  };
  const Case cases[] = {
      {"one point, repeated", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1 + 1e-12}}, 1e-9, 0},
      {"near a line", {{0, 0, 0}, {1, 1e-11, 0}, {2, 0, 1e-11}, {3, 0, 0}}, 1e-9, 1},
      {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 1e-9, 2},
      {"tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1e-9, 3},
      {"mirrored tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, 1e-9, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerticesQuery query(static_cast<int>(c.points.size()), c.points.data());
    PointSetInformation info;
    query.computeInformation(c.epsilon, info);
    EXPECT_EQ(info.dimension, c.dimension);
    if (c.dimension < 3) continue;
    const auto& e = info.extreme;
    const auto& p = c.points;
    const double det = (p[e[1]] - p[e[0]]).cross(p[e[2]] - p[e[0]]).dot(p[e[3]] - p[e[0]]);
    EXPECT_NE(det, 0.0);
    EXPECT_EQ(info.positiveOrientation, det > 0);
    EXPECT_EQ(info.maxRange, 1.0);
  }
}

TEST(VerticesQuery, ClassifySegmentThroughTriangle) {
  // Triangle 0-1-2 in z = 0, normal +z; the segment runs from 3 (above, on the
  // normal's side) to 4 (below).
  struct Case {
    Vector3d above, below;
    int expected;
  };
  const Case cases[] = {
      {{0.2, 0.2, 1}, {0.2, 0.2, -1}, 8},
      {{-0.5, 0.2, 1}, {-0.5, 0.2, -1}, 1},  // outside edge (2, 0), opposite vertex 1
      {{0.2, -0.5, 1}, {0.2, -0.5, -1}, 2},  // outside edge (0, 1)
      {{0.8, 0.8, 1}, {0.8, 0.8, -1}, 0},    // outside edge (1, 2)
      {{0.5, 0.5, 1}, {0.5, 0.5, -1}, 4},    // through edge (1, 2)
      {{0.0, 0.5, 1}, {0.0, 0.5, -1}, 5},    // through edge (2, 0)
      {{0.2, 0.2, 1}, {-0.2, -0.2, -1}, 6},  // through vertex 0: edges (2, 0) and (0, 1), the last wins
  };
  for (const Case& c : cases) {
    std::vector<Vector3d> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.above, c.below};
    for (const auto& query : allQueries(points)) {
      EXPECT_EQ(query->classifySegmentThroughTriangle({0, 1, 2}, 3, 4), c.expected)
          << query->getType() << " " << c.above.transpose();
    }
  }
}

}  // namespace
