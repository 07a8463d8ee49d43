/*
 * Places the box of a regular grid and derives the spacing that maps coordinates to cells. The box
 * comes either from a mesh's vertices or from two given corners. Size, spacing and inverse spacing
 * depend on both box and resolution, so setGridParameters must run after either changes: the
 * explicit path runs it itself, while the automatic path leaves it to the caller.
 */
#include "Halden/distanceFieldBase.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Core/corelog.h"
#include "Halden/objMesh.h"

using Eigen::Vector3d;

DistanceFieldBase::DistanceFieldBase()
    : resolutionX(1),
      resolutionY(1),
      resolutionZ(1),
      boxMin(Vector3d::Zero()),
      boxMax(Vector3d::Ones()),
      automaticBox(true),
      expansionRatio(1.5),
      cubicBox(true),
      boxComputed(false) {
  setGridParameters();
}

DistanceFieldBase::~DistanceFieldBase() = default;

void DistanceFieldBase::setAutomaticBoundingBox(const ObjMesh& mesh, int resX, int resY, int resZ) {
  Vector3d tightMin;
  Vector3d tightMax;
  tightBox(mesh, tightMin, tightMax);
  corelog::StreamLogger(corelog::Verbosity_DETAIL, __FILE__, __LINE__)
      << "Tight bounding box:" << tightMin << "  " << tightMax;

  // Cubic cells: the widest cell size over the three axes, on every axis.
  const Vector3d extent = tightMax - tightMin;
  // With extent (4, 1, 1) and resolution (4, 2, 2) the cell is 1 and half is (2, 1, 1); the cube
  // makes it (2, 2, 2), and a ratio of 1.5 gives (3, 3, 3), a box 6 wide.
  const double cell = std::max({extent[0] / resX, extent[1] / resY, extent[2] / resZ});
  const Vector3d center = 0.5 * (tightMin + tightMax);
  Vector3d half = 0.5 * cell * Vector3d(resX, resY, resZ);
  if (cubicBox) half = Vector3d::Constant(half.maxCoeff());
  half *= expansionRatio;
  boxMin = center - half;
  boxMax = center + half;
  boxComputed = true;
}

void DistanceFieldBase::tightBox(const ObjMesh& mesh, Vector3d& minCorner, Vector3d& maxCorner) {
  // The corners start inverted so that the first vertex replaces both; without vertices they stay
  // inverted.
  minCorner = Vector3d::Constant(DBL_MAX);
  maxCorner = Vector3d::Constant(-DBL_MAX);
  for (const Vector3d& p : mesh.vertexPositions) {
    for (int axis = 0; axis < 3; ++axis) {
      // Strict comparisons: a NaN coordinate changes nothing.
      if (p[axis] < minCorner[axis]) minCorner[axis] = p[axis];
      if (p[axis] > maxCorner[axis]) maxCorner[axis] = p[axis];
    }
  }
}

void DistanceFieldBase::setGridParameters() {
  boxSize = boxMax - boxMin;
  gridSpacing = boxSize.cwiseQuotient(Vector3d(resolutionX, resolutionY, resolutionZ));
  invGridSpacing = gridSpacing.cwiseInverse();
}

void DistanceFieldBase::setBoundingBox(const Vector3d& minCorner, const Vector3d& maxCorner) {
  automaticBox = false;
  boxMin = minCorner;
  boxMax = maxCorner;
  setGridParameters();
}

bool DistanceFieldBase::setUpBox(const ObjMesh& mesh, int resX, int resY, int resZ, bool automatic, double ratio,
                                 bool cubic, const Vector3d& minCorner, const Vector3d& maxCorner) {
  if (automatic) {
    cubicBox = cubic;
    expansionRatio = ratio;
    automaticBox = true;
    setAutomaticBoundingBox(mesh, resX, resY, resZ);
    return true;
  }
  // Negating the all-less test also refuses NaN corners, since a comparison with NaN is false.
  if (!(minCorner.array() < maxCorner.array()).all()) {
    corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "Invalid bounding box.");
    return false;
  }
  setBoundingBox(minCorner, maxCorner);
  return true;
}

std::int64_t DistanceFieldBase::numGridPoints() const {
  // Widening the first factor keeps the product in 64 bits: 2047 cells per axis give 2^33 points.
  return std::int64_t{resolutionX + 1} * (resolutionY + 1) * (resolutionZ + 1);
}

int DistanceFieldBase::cellIndex(double coordinate, int axis) const {
  constexpr double limit = 1 << 30;
  const double t = (coordinate - boxMin[axis]) * invGridSpacing[axis];
  // NaN fails both comparisons below and would otherwise reach the cast.
  if (std::isnan(t)) return -(1 << 30);
  if (t >= limit) return 1 << 30;
  if (t <= -limit) return -(1 << 30);
  return static_cast<int>(t);  // truncation toward zero
}
