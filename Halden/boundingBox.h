#pragma once
// The axis-aligned box of the polygon-mesh code: both corners with the centre
// and half sides kept beside them.

#include <limits>
#include <type_traits>
#include <vector>

#include <Eigen/Core>

#include "Halden/triangle.h"

/// Axis-aligned box. Invariant after every operation of the class:
/// center = (bmin + bmax) / 2 and halfSides = (bmax - bmin) / 2, recomputed from
/// the corners. A caller that writes a corner directly calls
/// updateCenterAndHalfSides afterwards.
class BoundingBox {
public:
  /// The unit cube, (0,0,0) to (1,1,1).
  BoundingBox();
  BoundingBox(const Eigen::Vector3d& minCorner, const Eigen::Vector3d& maxCorner);

  /// The box of all three vertices of every triangle record (IndexedTriangle or
  /// a record derived from it). An empty list leaves the corners at +max and
  /// -max double, which verify reports.
  template <class Triangle>
  explicit BoundingBox(const std::vector<Triangle>& triangles);

  /// Scales the box about its centre: the half sides are multiplied by `factor`.
  void expand(double factor);
  /// A cube about the centre whose half side is the largest half side.
  void makeCubic();
  void updateCenterAndHalfSides();
  /// Logs an error unless bmax >= bmin on all three axes (a NaN fails). The box
  /// is left unchanged.
  void verify() const;

  /// True when the segment from s0 to s1 meets the box; `entry` then receives
  /// the point where it enters (s0 itself when s0 lies inside).
  bool intersectsSegment(const Eigen::Vector3d& s0, const Eigen::Vector3d& s1,
                         Eigen::Vector3d& entry) const;
  /// The same test for the box with corners `low` and `high`.
  static bool segmentMeetsBox(const Eigen::Vector3d& low, const Eigen::Vector3d& high, const Eigen::Vector3d& s0,
                              const Eigen::Vector3d& s1, Eigen::Vector3d& entry);

  Eigen::Vector3d center;
  Eigen::Vector3d halfSides;
  Eigen::Vector3d bmin;
  Eigen::Vector3d bmax;
};

template <class Triangle>
BoundingBox::BoundingBox(const std::vector<Triangle>& triangles)
    : bmin(Eigen::Vector3d::Constant(std::numeric_limits<double>::max())),
      bmax(Eigen::Vector3d::Constant(-std::numeric_limits<double>::max())) {
  static_assert(std::is_base_of_v<IndexedTriangle, Triangle>,
                "a box is made from triangle records");
  for (const Triangle& triangle : triangles) {
    for (const Eigen::Vector3d* p : {&triangle.p0, &triangle.p1, &triangle.p2}) {
      for (int axis = 0; axis < 3; ++axis) {
        if ((*p)[axis] < bmin[axis]) bmin[axis] = (*p)[axis];
        if ((*p)[axis] > bmax[axis]) bmax[axis] = (*p)[axis];
      }
    }
  }
  updateCenterAndHalfSides();
}

// Inline: the segment queries of the octrees call it once per cell. Plain
// arrays, so that the loops unroll; the arithmetic is that of one axis at a time.
__attribute__((always_inline)) inline bool BoundingBox::segmentMeetsBox(const Eigen::Vector3d& bmin,
                                                                        const Eigen::Vector3d& bmax,
                                                                        const Eigen::Vector3d& s0,
                                                                        const Eigen::Vector3d& s1,
                                                                        Eigen::Vector3d& entry) {
  // The plane through which the segment could enter, per axis.
  bool inside[3];
  double candidate[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    inside[i] = false;
    if (bmin[i] > s0[i]) {
      candidate[i] = bmin[i];
    } else if (s0[i] > bmax[i]) {
      candidate[i] = bmax[i];
    } else {
      inside[i] = true;
    }
  }
  if (inside[0] && inside[1] && inside[2]) {
    entry = s0;
    return true;
  }

  double d[3], T[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = s1[i] - s0[i];
    T[i] = (!inside[i] && d[i] != 0.0) ? (candidate[i] - s0[i]) / d[i] : -1.0;
  }
  int axis = 0;
  if (T[1] > T[axis]) axis = 1;
  if (T[2] > T[axis]) axis = 2;
  const double tEntry = T[axis];
  if (tEntry < 0.0 || tEntry > 1.0) return false;

  for (int j = 0; j < 3; ++j) {
    if (j == axis) {
      entry[j] = candidate[j];
      continue;
    }
    entry[j] = s0[j] + tEntry * d[j];
    if (entry[j] < bmin[j] || entry[j] > bmax[j]) return false;
  }
  return true;
}
