#pragma once
// Chooses and runs the distance field computation of a triangle mesh: an
// unsigned or signed narrow band, or the signed field of the mesh taken as a
// polygon soup, on request or when the mesh is rejected as non-manifold.

#include <memory>
#include <string>

#include <Eigen/Core>

#include "Halden/distanceFieldBase.h"
#include "Halden/objMesh.h"

class DistanceFieldCreator {
public:
  /// Keeps a reference to the mesh. The box is explicit when both corners
  /// are given; otherwise it is derived from the mesh (enlarged by
  /// `expansionRatio`, a cube when `cubicBox` is set) and remembered here.
  DistanceFieldCreator(const ObjMesh& mesh, double expansionRatio = 1.5, bool cubicBox = true,
                       const Eigen::Vector3d* boxMin = nullptr, const Eigen::Vector3d* boxMax = nullptr);
  virtual ~DistanceFieldCreator();

  /// A new field (a DistanceFieldNarrowBand), or null after an error line.
  /// `polygonSoupMode`: 0 narrow band only; 1 the polygon soup directly
  /// (signed fields); any other value the narrow band, falling back to the
  /// polygon soup when the mesh is not a closed oriented manifold. `sigma`,
  /// `soupFlag` (shift the soup's zero level back to the mesh) and the
  /// precomputed unsigned field file serve the polygon soup only. An
  /// explicit box that is empty or inverted on an axis gives null.
  std::unique_ptr<DistanceFieldBase> compute(int resolutionX, int resolutionY, int resolutionZ, double bandWidth,
                                             bool signedField, int polygonSoupMode, double sigma, int soupFlag = 1,
                                             int maxTrianglesPerCell = 15, int maxDepth = 10,
                                             const std::string& precomputedPath = std::string());

  bool getAutomaticBox() const { return automaticBox; }
  const Eigen::Vector3d& getBoxMin() const { return boxMin; }
  const Eigen::Vector3d& getBoxMax() const { return boxMax; }

private:
  /// The field's box; false after "Invalid bounding box." for a bad explicit one.
  bool setupBoundingBox(DistanceFieldBase& field, int resolutionX, int resolutionY, int resolutionZ);
  std::unique_ptr<DistanceFieldBase> polygonSoup(int resolutionX, int resolutionY, int resolutionZ,
                                                 double bandWidth, double sigma, int soupFlag,
                                                 int maxTrianglesPerCell, int maxDepth,
                                                 const std::string& precomputedPath, bool explicitBox) const;

  const ObjMesh& mesh;
  double expansionRatio;
  bool cubicBox;
  bool automaticBox;
  Eigen::Vector3d boxMin;
  Eigen::Vector3d boxMax;
};
