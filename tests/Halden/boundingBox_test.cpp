/*
 * Checks how a bounding box is built, scaled, made cubic and validated, and where a segment enters
 * it. The construction cases go through one shared checker, which compares the corners with
 * hand-worked values and recomputes the center and half sides from them. Bad boxes are detected
 * through captured log output. The segment query is compared with an independent slab clipping
 * over random segments, and hand-placed segments then cover inside starts, touching ends and
 * parallel directions.
 */
#include "Halden/boundingBox.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The center and half sides are recomputed from the expected corners, so a box whose corners
// changed without its derived fields following fails here.
void expectBox(const BoundingBox& box, const Vector3d& bmin, const Vector3d& bmax, double tolerance = 1e-15) {
  EXPECT_LE((box.bmin - bmin).norm(), tolerance) << box.bmin.transpose();
  EXPECT_LE((box.bmax - bmax).norm(), tolerance) << box.bmax.transpose();
  EXPECT_LE((box.center - 0.5 * (bmin + bmax)).norm(), tolerance);
  EXPECT_LE((box.halfSides - 0.5 * (bmax - bmin)).norm(), tolerance);
}

TEST(BoundingBox, ConstructionScalingAndCubes) {
  expectBox(BoundingBox(), Vector3d::Zero(), Vector3d::Ones());

  const std::vector<IndexedTriangle> indexed = {
      IndexedTriangle(Vector3d(0, 1, 2), Vector3d(-1, 5, 0), Vector3d(3, 3, 3)),
      IndexedTriangle(Vector3d(0, 0, -4), Vector3d(0, 0, 0), Vector3d(0, 0, 0))};
  // The corners span both triangles: y runs from 0 in the second to 5 in the first, and z from -4
  // to 3.
  expectBox(BoundingBox(indexed), Vector3d(-1, 0, -4), Vector3d(3, 5, 3));
  const std::vector<FramedTriangle> framed = {
      FramedTriangle(Vector3d(0, 1, 2), Vector3d(-1, 5, 0), Vector3d(3, 3, 3))};
  expectBox(BoundingBox(framed), Vector3d(-1, 1, 0), Vector3d(3, 5, 3));

  BoundingBox box(Vector3d(0, 0, 0), Vector3d(2, 4, 6));
  // Scaling is about the center (1, 2, 3): the half side 1 along x becomes 1.05, so x runs from
  // -0.05 to 2.05.
  box.expand(1.05);
  expectBox(box, Vector3d(-0.05, -0.1, -0.15), Vector3d(2.05, 4.1, 6.15), 1e-14);

  BoundingBox cube(Vector3d(0, 0, 0), Vector3d(2, 4, 6));
  // The largest half side, 3 along z, is applied to each axis about the unchanged center, so x
  // becomes 1 - 3 = -2 to 1 + 3 = 4.
  cube.makeCubic();
  expectBox(cube, Vector3d(-2, -1, 0), Vector3d(4, 5, 6));

  BoundingBox moved;
  moved.bmax = Vector3d(3, 3, 3);
  // Writing a corner directly leaves the center and half sides stale until this call.
  moved.updateCenterAndHalfSides();
  expectBox(moved, Vector3d::Zero(), Vector3d(3, 3, 3));
}

TEST(BoundingBox, VerifyReportsInvertedAndUndefinedBoxes) {
  LogCapture capture;
  BoundingBox().verify();
  BoundingBox(Vector3d(1, 1, 1), Vector3d(1, 1, 1)).verify();  // a point is consistent
  EXPECT_THAT(capture.texts(), IsEmpty());

  const BoundingBox empty(std::vector<IndexedTriangle>{});
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(empty.bmin, Vector3d::Constant(largest));
  EXPECT_EQ(empty.bmax, Vector3d::Constant(-largest));
  empty.verify();
  // Comparisons with NaN are false, so a check that looks only for bmin > bmax would let this box
  // through.
  BoundingBox(Vector3d(0, 0, 0), Vector3d(1, std::nan(""), 1)).verify();
  EXPECT_THAT(capture.texts(), ElementsAre("Error: inconsistent bounding box.", "Error: inconsistent bounding box."));
  EXPECT_EQ(capture.messages()[0].verbosity, -3);
}

/// Oracle: the slab method, clipping the parameter interval [0, 1] per axis.
bool slabIntersection(const BoundingBox& box, const Vector3d& s0, const Vector3d& s1, double& entryT) {
  double lo = 0.0, hi = 1.0;
  const Vector3d d = s1 - s0;
  for (int i = 0; i < 3; ++i) {
    // A zero component must not reach the division below, where a start lying on a face would give
    // 0/0. The segment stays at one coordinate on this axis, and the faces count as inside.
    if (d[i] == 0.0) {
      if (s0[i] < box.bmin[i] || s0[i] > box.bmax[i]) return false;
      continue;
    }
    double t0 = (box.bmin[i] - s0[i]) / d[i], t1 = (box.bmax[i] - s0[i]) / d[i];
    // A segment running in the negative direction meets the bmax face first.
    if (t0 > t1) std::swap(t0, t1);
    lo = std::max(lo, t0);
    hi = std::min(hi, t1);
  }
  // Since lo begins at 0, a segment starting inside the box enters at parameter 0, its own start.
  entryT = lo;
  return lo <= hi;
}

TEST(BoundingBox, SegmentTestAgreesWithTheSlabMethod) {
  auto rng = Orvane::test::seededEngine(21);
  std::uniform_real_distribution<double> u(-3, 3);
  const BoundingBox box(Vector3d(-1, -0.5, 0), Vector3d(1, 2, 0.25));
  int hits = 0, compared = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Vector3d s0(u(rng), u(rng), u(rng)), s1(u(rng), u(rng), u(rng));
    double entryT = 0;
    const bool expected = slabIntersection(box, s0, s1, entryT);
    // Skip segments that graze the box: a slightly smaller box must agree.
    BoundingBox smaller(box.bmin + Vector3d::Constant(1e-9), box.bmax - Vector3d::Constant(1e-9));
    double ignored = 0;
    if (slabIntersection(smaller, s0, s1, ignored) != expected) continue;
    ++compared;
    Vector3d entry;
    ASSERT_EQ(box.intersectsSegment(s0, s1, entry), expected) << "trial " << trial;
    if (expected) {
      ++hits;
      ASSERT_LE((entry - (s0 + entryT * (s1 - s0))).norm(), 1e-12) << "trial " << trial;
    }
  }
  // Both outcomes need a fair share of the samples, or the agreement above would prove little.
  EXPECT_GT(hits, 2000);
  EXPECT_GT(compared - hits, 2000);
}

TEST(BoundingBox, SegmentStartingInsideEntersAtItsStart) {
  const BoundingBox box;
  Vector3d entry;
  EXPECT_TRUE(box.intersectsSegment(Vector3d(0.5, 0.5, 0.5), Vector3d(0.6, 0.6, 0.6), entry));
  EXPECT_EQ(entry, Vector3d(0.5, 0.5, 0.5));
  EXPECT_TRUE(box.intersectsSegment(Vector3d(0.5, 0.5, 0.5), Vector3d(9, -9, 9), entry));
  EXPECT_EQ(entry, Vector3d(0.5, 0.5, 0.5));
  EXPECT_TRUE(box.intersectsSegment(Vector3d(-1, 0.5, 0.5), Vector3d(2, 0.5, 0.5), entry));
  EXPECT_EQ(entry, Vector3d(0, 0.5, 0.5));
  EXPECT_TRUE(box.intersectsSegment(Vector3d(-1, 0.5, 0.5), Vector3d(0, 0.5, 0.5), entry));  // touches
  EXPECT_FALSE(box.intersectsSegment(Vector3d(-1, 0.5, 0.5), Vector3d(-0.1, 0.5, 0.5), entry));
  EXPECT_FALSE(box.intersectsSegment(Vector3d(-1, 2, 0.5), Vector3d(2, 2, 0.5), entry));  // parallel above
}

}  // namespace
