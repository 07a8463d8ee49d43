/*
 * Turns one request into a field by trying computations in a fixed order and returning null once
 * none applies. A signed request with mode 1 goes straight to the polygon soup; otherwise a narrow
 * band gets its box first and is then filled, unsigned or signed. If the signed band fails and the
 * mode allows it, the soup runs on the box already worked out for the band. That box is kept in
 * boxMin and boxMax, which link the two attempts.
 */
#include "Halden/distanceFieldCreator.h"

#include <cstdio>

#include "Core/corelog.h"
#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/signedDistanceFieldFromPolygonSoup.h"

using Eigen::Vector3d;

namespace {
constexpr int detail = corelog::Verbosity_DETAIL;
constexpr int error = corelog::Verbosity_ERROR;

void flushStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
}
}  // namespace

// Both corners are copied, so the pointers need not outlive the call, but the mesh is held by
// reference and must outlive this object. With just one corner given, it is ignored and the box is
// automatic.
DistanceFieldCreator::DistanceFieldCreator(const ObjMesh& inputMesh, double ratio, bool cubic,
                                           const Vector3d* minCorner, const Vector3d* maxCorner)
    : mesh(inputMesh),
      expansionRatio(ratio),
      cubicBox(cubic),
      automaticBox(minCorner == nullptr || maxCorner == nullptr),
      boxMin(Vector3d::Zero()),
      boxMax(Vector3d::Ones()) {
  if (!automaticBox) {
    boxMin = *minCorner;
    boxMax = *maxCorner;
  }
}

DistanceFieldCreator::~DistanceFieldCreator() = default;

bool DistanceFieldCreator::setupBoundingBox(DistanceFieldBase& field, int resX, int resY, int resZ) {
  if (!field.setUpBox(mesh, resX, resY, resZ, automaticBox, expansionRatio, cubicBox, boxMin, boxMax)) return false;
  // Copying the derived box back lets the fallback reuse it. automaticBox stays true, so a later
  // compute derives the box again for its own resolution.
  if (automaticBox) {
    boxMin = field.getBoxMin();
    boxMax = field.getBoxMax();
  }
  return true;
}

// explicitBox is separate from automaticBox because the fallback passes the stored corners even
// when they were derived. Without it the soup gets null corners.
std::unique_ptr<DistanceFieldBase> DistanceFieldCreator::polygonSoup(int resX, int resY, int resZ, double bandWidth,
                                                                     double sigma, int soupFlag,
                                                                     int maxTrianglesPerCell, int maxDepth,
                                                                     const std::string& precomputedPath,
                                                                     bool explicitBox) const {
  const SignedDistanceFieldFromPolygonSoup soup(mesh, expansionRatio, cubicBox ? 1 : 0,
                                                explicitBox ? &boxMin : nullptr, explicitBox ? &boxMax : nullptr);
  return soup.compute(resX, resY, resZ, bandWidth, sigma, soupFlag != 0, maxTrianglesPerCell, maxDepth,
                      precomputedPath);
}

std::unique_ptr<DistanceFieldBase> DistanceFieldCreator::compute(int resX, int resY, int resZ, double bandWidth,
                                                                 bool signedField, int polygonSoupMode,
                                                                 double sigma, int soupFlag,
                                                                 int maxTrianglesPerCell, int maxDepth,
                                                                 const std::string& precomputedPath) {
  // Mode 1 matters for signed fields alone; an unsigned request with mode 1 continues to the
  // narrow band. On this path boxMin and boxMax are not updated.
  if (signedField && polygonSoupMode == 1) {
    corelog::log(detail, __FILE__, __LINE__, "********* Computing signed distance field (%d x %d x %d) *************",
                 resX, resY, resZ);
    flushStandardStreams();
    return polygonSoup(resX, resY, resZ, bandWidth, sigma, soupFlag, maxTrianglesPerCell, maxDepth,
                       precomputedPath, !automaticBox);
  }

  auto field = std::make_unique<DistanceFieldNarrowBand>();
  if (!setupBoundingBox(*field, resX, resY, resZ)) return nullptr;

  if (!signedField) {
    corelog::log(detail, __FILE__, __LINE__,
                 "********* Computing unsigned distance field (%d x %d x %d) *************", resX, resY, resZ);
    flushStandardStreams();
    if (field->computeUnsignedBand(mesh, resX, resY, resZ, bandWidth, maxTrianglesPerCell, maxDepth) == 0) {
      return field;
    }
    corelog::log(error, __FILE__, __LINE__, "Error computing unsigned distance field.");
    return nullptr;
  }

  corelog::log(detail, __FILE__, __LINE__, "********* Computing signed distance field (%d x %d x %d) *************",
               resX, resY, resZ);
  flushStandardStreams();
  if (field->computeSignedBand(mesh, resX, resY, resZ, bandWidth, maxTrianglesPerCell, maxDepth) == 0) return field;
  // Releases the failed band before the soup computation starts, so the two fields are not held in
  // memory together.
  field.reset();
  if (polygonSoupMode == 0) {
    corelog::log(error, __FILE__, __LINE__, "Error computing signed distance field. Non-manifold geometry. ");
    return nullptr;
  }
  corelog::log(detail, __FILE__, __LINE__,
               "Non-manifold geometry. Switching to polygon-soup signed distance field computation.");
  // Equality is refused too: sigma 0.1 with bandWidth 0.1 gives null. This check guards the
  // fallback; the direct soup path above returns before reaching it.
  if (sigma >= bandWidth) {
    corelog::log(error, __FILE__, __LINE__, "Error: sigma is not smaller than the bandwidth...");
    return nullptr;
  }
  // The corners hold the box computed above when it was automatic.
  return polygonSoup(resX, resY, resZ, bandWidth, sigma, soupFlag, maxTrianglesPerCell, maxDepth, precomputedPath,
                     true);
}
