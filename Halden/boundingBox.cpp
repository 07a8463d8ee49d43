#include "Halden/boundingBox.h"

#include <algorithm>

#include "Core/corelog.h"

using Eigen::Vector3d;

BoundingBox::BoundingBox() : BoundingBox(Vector3d::Zero(), Vector3d::Ones()) {}

BoundingBox::BoundingBox(const Vector3d& minCorner, const Vector3d& maxCorner)
    : bmin(minCorner), bmax(maxCorner) {
  updateCenterAndHalfSides();
}

void BoundingBox::expand(double factor) {
  bmin = center - factor * halfSides;
  bmax = center + factor * halfSides;
  updateCenterAndHalfSides();
}

void BoundingBox::makeCubic() {
  const Vector3d c = 0.5 * (bmin + bmax);
  const Vector3d h = 0.5 * (bmax - bmin);
  const double side = std::max({h[0], h[1], h[2]});
  bmin = c - Vector3d::Constant(side);
  bmax = c + Vector3d::Constant(side);
  updateCenterAndHalfSides();
}

void BoundingBox::updateCenterAndHalfSides() {
  center = 0.5 * (bmin + bmax);
  halfSides = 0.5 * (bmax - bmin);
}

void BoundingBox::verify() const {
  // Written as a negation so that a NaN corner fails.
  if (!(bmax[0] >= bmin[0] && bmax[1] >= bmin[1] && bmax[2] >= bmin[2])) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Error: inconsistent bounding box.");
  }
}

bool BoundingBox::intersectsSegment(const Vector3d& s0, const Vector3d& s1, Vector3d& entry) const {
  return segmentMeetsBox(bmin, bmax, s0, s1, entry);
}

bool BoundingBox::segmentMeetsBox(const Vector3d& bmin, const Vector3d& bmax, const Vector3d& s0, const Vector3d& s1,
                                  Vector3d& entry) {
  // The plane through which the segment could enter, per axis.
  bool inside[3];
  Vector3d candidate = Vector3d::Zero();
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

  const Vector3d d = s1 - s0;
  double T[3];
  for (int i = 0; i < 3; ++i) {
    T[i] = (!inside[i] && d[i] != 0.0) ? (candidate[i] - s0[i]) / d[i] : -1.0;
  }
  int axis = 0;
  for (int i = 1; i < 3; ++i) {
    if (T[i] > T[axis]) axis = i;
  }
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
