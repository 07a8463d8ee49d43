/*
 * Keeps a box's centre and half sides in step with its corners while it is scaled, made cubic,
 * checked or tested against a segment.
 */
#include "Halden/boundingBox.h"

#include <algorithm>

#include "Core/corelog.h"

using Eigen::Vector3d;

BoundingBox::BoundingBox() : BoundingBox(Vector3d::Zero(), Vector3d::Ones()) {}

BoundingBox::BoundingBox(const Vector3d& minCorner, const Vector3d& maxCorner)
    : bmin(minCorner), bmax(maxCorner) {
  updateCenterAndHalfSides();
}

// Reads the stored centre and half sides, so they must be current. A box from 0 to 2 with factor 2
// becomes -1 to 3.
void BoundingBox::expand(double factor) {
  bmin = center - factor * halfSides;
  bmax = center + factor * halfSides;
  updateCenterAndHalfSides();
}

void BoundingBox::makeCubic() {
  // Starts from the corners, so stale centre and half sides do no harm here.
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

