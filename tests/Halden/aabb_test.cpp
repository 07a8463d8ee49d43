/*
 * Exercises an axis-aligned box type whose bounds are closed and whose empty state is an inverted
 * box. Boxes are built from points, indexed points, index sets and unions, and the results are
 * compared with each other and with a plain minimum and maximum loop. The queries for overlap,
 * containment and squared distance are then checked on the boundary, one rounding step beyond it
 * and with NaN. Comparisons are exact throughout, because building a box merely selects input
 * coordinates and the distance cases use small integers.
 */
#include "Halden/aabb.h"

#include <cfloat>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/Random.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

AABB box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return AABB(Eigen::Vector3d(x0, y0, z0), Eigen::Vector3d(x1, y1, z1));
}

TEST(AABB, DefaultIsTheUnitBoxAndEmptyHoldsNothing) {
  const AABB unit;
  EXPECT_EQ(unit.min, Eigen::Vector3d(0, 0, 0));
  EXPECT_EQ(unit.max, Eigen::Vector3d(1, 1, 1));
  const AABB empty = AABB::empty();
  // With min above max the empty box is the neutral start for growing: the first point replaces
  // both bounds. The same inversion makes containment and overlap fail without a special case.
  EXPECT_EQ(empty.min, Eigen::Vector3d::Constant(DBL_MAX));
  EXPECT_EQ(empty.max, Eigen::Vector3d::Constant(-DBL_MAX));
  const double origin[3] = {0, 0, 0};
  EXPECT_FALSE(AABB::contains(empty, origin));
  EXPECT_FALSE(AABB::overlaps(empty, unit));
  EXPECT_FALSE(AABB::overlaps(unit, empty));
  // A count of zero or less must give the empty box without touching the null pointer.
  EXPECT_EQ(AABB::fromPoints(0, nullptr).min, empty.min);
  EXPECT_EQ(AABB::fromPoints(-3, nullptr).max, empty.max);
}

TEST(AABB, ConstructionsAgreeOnRandomPoints) {
  auto rng = Orvane::test::seededEngine(5);
  std::uniform_real_distribution<double> uniform(-10.0, 10.0);
  std::vector<double> points(3 * 50);
  for (double& x : points) x = uniform(rng);
  const AABB all = AABB::fromPoints(50, points.data());
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(AABB::contains(all, &points[3 * i]));
  for (int k = 0; k < 3; ++k) {
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (int i = 0; i < 50; ++i) {
      lo = std::min(lo, points[3 * i + k]);
      hi = std::max(hi, points[3 * i + k]);
    }
    EXPECT_EQ(all.min[k], lo);
    EXPECT_EQ(all.max[k], hi);
  }
  // Indexed, set and union forms of the same vertices give the same box.
  const std::vector<int> indices = {7, 3, 3, 49, 0, 7};
  AABB indexed, fromSet, merged;
  AABB::fromIndexedPoints(indexed, 50, points.data(), static_cast<int>(indices.size()), indices.data());
  AABB::fromIndexSet(fromSet, 50, points.data(), std::set<int>(indices.begin(), indices.end()));
  // Splits the same four points into {7} and {3, 49, 0}, so that the union has to combine two
  // partial boxes.
  const AABB first = AABB::fromPoints(1, &points[3 * 7]);
  AABB second = AABB::fromPoints(1, &points[3 * 3]);
  AABB::extend(second, 1, &points[3 * 49]);
  AABB::extend(second, 1, &points[0]);
  AABB::unionOf(merged, {&first, &second});
  for (const AABB* b : {&fromSet, &merged}) {
    EXPECT_EQ(b->min, indexed.min);
    EXPECT_EQ(b->max, indexed.max);
  }
  AABB none;
  // A union of no boxes and an empty index set must overwrite the unit box that the default
  // constructor left in the variable.
  AABB::unionOf(none, {});
  EXPECT_EQ(none.min, AABB::empty().min);
  AABB::fromIndexSet(none, 50, points.data(), {});
  EXPECT_EQ(none.max, AABB::empty().max);
}

TEST(AABB, OnePointGivesADegenerateBoxThatContainsIt) {
  const double p[3] = {1.5, -2, 3};
  const AABB b = AABB::fromPoints(1, p);
  EXPECT_EQ(b.min, b.max);
  EXPECT_TRUE(AABB::contains(b, p));
  EXPECT_TRUE(AABB::overlaps(b, b));
}

TEST(AABB, ExtendKeepsTheOldBoxAndCoversThePoints) {
  AABB unit;
  AABB::extend(unit, 0, nullptr);
  EXPECT_EQ(unit.min, Eigen::Vector3d(0, 0, 0));
  EXPECT_EQ(unit.max, Eigen::Vector3d(1, 1, 1));
  // The points are (0.5, 2, 0.5) and (-1, 0.5, 0.25). The first raises max y from 1 to 2 and the
  // second lowers min x from 0 to -1; the other four bounds stay.
  const double points[6] = {0.5, 2, 0.5, -1, 0.5, 0.25};
  AABB::extend(unit, 2, points);
  EXPECT_EQ(unit.min, Eigen::Vector3d(-1, 0, 0));
  EXPECT_EQ(unit.max, Eigen::Vector3d(1, 2, 1));
}

TEST(AABB, OverlapIsClosedAndSymmetric) {
  const AABB unit;
  struct Case {
    AABB other;
    bool overlaps;
  } cases[] = {
      {box(1, 0, 0, 2, 1, 1), true},          // shares the face x = 1
      {box(1, 1, 1, 2, 2, 2), true},          // shares one corner
      {box(0.25, 0.25, 0.25, 0.5, 0.5, 0.5), true},  // inside
      {box(-1, -1, -1, 2, 2, 2), true},       // around
      {box(std::nextafter(1.0, 2.0), 0, 0, 2, 1, 1), false},  // one ulp apart in x
      {box(0, 0, -2, 1, 1, std::nextafter(0.0, -1.0)), false},  // just below in z
      {box(kNaN, 0, 0, 1, 1, 1), false},
  };
  // NaN makes every ordered comparison false, so the NaN box is reported as apart only if overlap
  // is phrased as conditions that must hold. Both argument orders are tried because the NaN then
  // sits on the other side.
  for (const Case& c : cases) {
    EXPECT_EQ(AABB::overlaps(unit, c.other), c.overlaps) << c.other.min.transpose() << " " << c.other.max.transpose();
    EXPECT_EQ(AABB::overlaps(c.other, unit), c.overlaps);
  }
}

TEST(AABB, ContainsAndSquaredDistance) {
  const AABB unit;
  struct Case {
    double point[3];
    double squaredDistance;
    bool contained;
  } cases[] = {
      {{3, 0, 0}, 4, false},
      {{2, 2, 2}, 3, false},
      {{0.5, 0.5, 0.5}, 0, true},
      {{1, 0, 0.5}, 0, true},  // on the boundary
      {{-2, 0.5, 3}, 8, false},
  };
  for (const Case& c : cases) {
    // Each axis adds the square of its distance outside the box. For (-2, 0.5, 3) that is 2 * 2 +
    // 0 + 2 * 2 = 8, and a point inside or on a face gives 0.
    EXPECT_EQ(AABB::squaredDistance(unit, c.point), c.squaredDistance);
    EXPECT_EQ(AABB::contains(unit, c.point), c.contained);
  }
  const double nanPoint[3] = {0.5, kNaN, 0.5};
  EXPECT_FALSE(AABB::contains(unit, nanPoint));
  // The NaN has to reach the result. A clamp that dropped it would return 0 and make the point
  // look as if it were inside.
  EXPECT_TRUE(std::isnan(AABB::squaredDistance(unit, nanPoint)));
}

}  // namespace
