/*
 * Turns a triangle mesh into a new mesh of one of its level sets, through a distance field sampled
 * on a cubic grid. A cube is first fitted around the input and widened if the isovalue needs more
 * room; grid spacing, smoothing, band width and triangle bound are all derived from that final
 * cube. The field is then computed over it and handed to an isosurface mesher, whose output is
 * stripped of unused vertices. Failures are logged and reported as a null result.
 */
#include "Tavrin/IsoMesh.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "Core/Logging.h"
#include "Core/corelog.h"
#include "Halden/distanceFieldBase.h"
#include "Halden/distanceFieldCreator.h"
#include "Halden/isosurfaceMesher.h"

using Eigen::Vector3d;

std::string fmt::formatter<Orvane::IsoMeshPoint>::toText(const Orvane::IsoMeshPoint& point) {
  std::ostringstream text;
  // The stream's default precision applies, so coordinates show six significant digits.
  text << '[' << point.p[0] << ' ' << point.p[1] << ' ' << point.p[2] << ']';
  return text.str();
}

namespace Orvane {

namespace {

constexpr int detailLevel = corelog::Verbosity_DETAIL;
constexpr int errorLevel = corelog::Verbosity_ERROR;

/// The cube about the centre of the mesh's tight box with half side `ratio`
/// times its largest half extent.
void cubicBox(const ObjMesh& mesh, double ratio, Vector3d& boxMin, Vector3d& boxMax) {
  Vector3d lower;
  Vector3d upper;
  DistanceFieldBase::tightBox(mesh, lower, upper);
  const Vector3d center = 0.5 * (lower + upper);
  // The full side is ratio times the largest extent: a 2 x 1 x 1 mesh with ratio 1.5 gives half =
  // 1.5 and a cube of side 3.
  const double half = ratio * 0.5 * (upper - lower).maxCoeff();
  boxMin = center - Vector3d::Constant(half);
  boxMax = center + Vector3d::Constant(half);
}

}  // namespace

// One thirtieth of the cube's side, so an extent of 2 with ratio 1.5 gives 0.1.
double isoMeshDefaultSize(const ObjMesh& mesh, double expansionRatio) {
  Vector3d boxMin;
  Vector3d boxMax;
  cubicBox(mesh, expansionRatio, boxMin, boxMax);
  return (boxMax[0] - boxMin[0]) / 30.0;
}

// Negative sigma, bandWidth or triangleSize selects a default, and a negative maxTimeSeconds goes
// to the mesher unchanged. The two limit flags are passed only to the mesher's run, so an early
// null return leaves them unwritten.
std::unique_ptr<ObjMesh> generateIsoMesh(const ObjMesh& mesh, double isovalue, double triangleSize, int resolution,
                                         double bandWidth, double sigma, double angularBound, double expansionRatio,
                                         int numInitialSamples, int precisionMode, int inputIsManifold,
                                         bool produceManifoldMesh, int maxIterations, double maxTimeSeconds,
                                         int* iterationLimitReached, int* timeLimitReached) {
  const auto start = std::chrono::steady_clock::now();
  if (resolution <= 0) {
    corelog::log(errorLevel, __FILE__, __LINE__, "Invalid resolution.");
    return nullptr;
  }
  // A ratio below 1 would make the cube smaller than the mesh's largest extent.
  if (expansionRatio < 1.0) {
    corelog::log(errorLevel, __FILE__, __LINE__, "Invalid expansion ratio: %G.", expansionRatio);
    return nullptr;
  }
  if (numInitialSamples < 4) {
    corelog::log(errorLevel, __FILE__, __LINE__, "Invalid numInitialSamples");
    return nullptr;
  }

  Vector3d boxMin;
  Vector3d boxMax;
  cubicBox(mesh, expansionRatio, boxMin, boxMax);
  double side = boxMax[0] - boxMin[0];
  // The box must hold the mesh's largest extent plus the isovalue on each side, twice over.
  const double needed = 2.0 * (2.0 * isovalue + (side / expansionRatio) / 2.0);
  // needed equals the largest extent plus four isovalues. With extent 1, ratio 1.2 and isovalue
  // 0.1 it is 1.4 against a side of 1.2, so the ratio becomes 1.4. A negative isovalue never
  // enlarges the cube.
  if (needed > side) {
    expansionRatio *= needed / side;
    cubicBox(mesh, expansionRatio, boxMin, boxMax);
    side = boxMax[0] - boxMin[0];
    ORVANE_LOG(detailLevel, "Bounding box enlarged to accommodate the required isovalue. New expansion ratio: {}",
               expansionRatio);
  }

  const double spacing = side / resolution;
  // Written as a negation so that NaN is rejected too: a mesh of zero extent with a positive
  // isovalue scales the ratio to infinity, and infinity times zero makes the side NaN.
  if (!(spacing > 0.0)) {
    corelog::log(errorLevel, __FILE__, __LINE__, "Cannot create isosurface mesh. Input is degenerate.");
    return nullptr;
  }
  // Sigma must be settled first, because the default band depends on it: with isovalue 0 and both
  // defaulted, sigma is 2 and the band 6 grid spacings.
  if (sigma < 0.0) sigma = 2.0 * spacing;
  if (bandWidth < 0.0) bandWidth = 3.0 * std::max(std::fabs(isovalue), sigma);
  if (sigma >= bandWidth) {
    ORVANE_LOG(errorLevel, "Invalid sigma value: {} . Sigma cannot be larger than the band width: {}", sigma, bandWidth);
    return nullptr;
  }

  DistanceFieldCreator creator(mesh, 1.0, true, &boxMin, &boxMax);
  // Equal resolution on all three axes of a cube gives cubic cells.
  const std::unique_ptr<DistanceFieldBase> field =
      creator.compute(resolution, resolution, resolution, bandWidth, true, inputIsManifold == 1 ? 0 : 1, sigma, 1, 15, 10);
  if (!field) {
    corelog::log(errorLevel, __FILE__, __LINE__, "Failed to generate a distance field.");
    return nullptr;
  }

  Vector3d center = 0.5 * (boxMin + boxMax);
  if (triangleSize < 0.0) triangleSize = 2.0;
  // triangleSize is a multiplier, not a length: it scales 3% of the cube's half diagonal. A cube
  // of side 1 with the default 2 gives about 0.052.
  const double radiusBound = (boxMax - boxMin).norm() * 0.5 * 0.03 * triangleSize;

  ORVANE_LOG(detailLevel, "Distance field bounding box: {} {}", IsoMeshPoint{boxMin}, IsoMeshPoint{boxMax});
  ORVANE_LOG(detailLevel, "Box sanity check: {} {}", IsoMeshPoint{field->getBoxMin()}, IsoMeshPoint{field->getBoxMax()});
  ORVANE_LOG(detailLevel, "Expansion ratio: {}", expansionRatio);
  ORVANE_LOG(detailLevel, "Box center: {}", IsoMeshPoint{center});
  ORVANE_LOG(detailLevel, "Distance value at center: {}", field->valueAt(center));
  ORVANE_LOG(detailLevel, "Resolution: {}", resolution);
  ORVANE_LOG(detailLevel, "Grid spacing: {}", spacing);
  ORVANE_LOG(detailLevel, "Isovalue: {}", isovalue);
  ORVANE_LOG(detailLevel, "Band width: {}", bandWidth);
  ORVANE_LOG(detailLevel, "Sigma: {}", sigma);
  ORVANE_LOG(detailLevel, "Angular bound: {} .", angularBound);
  ORVANE_LOG(detailLevel, "Triangle size: {} .", triangleSize);
  ORVANE_LOG(detailLevel, "Radius bound: {} .", radiusBound);

  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Time spent on the field counts against the budget. The clamp keeps an overrun, say 10 allowed
  // and 12 used, at 0 rather than passing a negative value.
  const double remaining = maxTimeSeconds < 0.0 ? maxTimeSeconds : std::max(0.0, maxTimeSeconds - elapsed);

  std::unique_ptr<ObjMesh> output;
  {
    // The mesher gets a raw pointer, so field must outlive it; the inner scope ends the mesher
    // first.
    IsosurfaceMesher isosurfaceMesher(field.get());
    isosurfaceMesher.run(isovalue, angularBound, radiusBound, numInitialSamples, 1e-6, precisionMode, maxIterations,
                         remaining, iterationLimitReached, timeLimitReached);
    output = isosurfaceMesher.getOutput(produceManifoldMesh);
  }
  if (output) {
    output->removeIsolatedVertices();
    ORVANE_LOG(detailLevel, "Isosurface mesher done. Vertices: {} . Triangles: {} .", output->getNumVertices(),
               output->getNumFaces());
  } else {
    corelog::log(errorLevel, __FILE__, __LINE__, "Isomesher failed.");
  }
  return output;
}

}  // namespace Orvane
