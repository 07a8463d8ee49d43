#pragma once
// A signed narrow-band field for a triangle mesh that is no clean closed
// surface (open, non-manifold or self-intersecting): the isosurface at
// distance sigma of its unsigned field is a closed offset surface around it;
// the components of that surface enclosed by another component are dropped,
// the inside of the rest is recomputed as signed distances to it, and the
// values are shifted back by sigma on request.

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "Halden/distanceFieldNarrowBand.h"
#include "Halden/objMesh.h"
#include "Halden/triangle.h"

class SignedDistanceFieldFromPolygonSoup {
public:
  /// Keeps a reference to the mesh. The box is explicit only when both
  /// corners are given; otherwise it is derived from the mesh (enlarged by
  /// `expansionRatio`, a cube when `cubicBox` is non-zero).
  SignedDistanceFieldFromPolygonSoup(const ObjMesh& mesh, double expansionRatio = 1.5, int cubicBox = 1,
                                     const Eigen::Vector3d* boxMin = nullptr, const Eigen::Vector3d* boxMax = nullptr);

  /// The signed field, or null after an error line: an invalid explicit
  /// box, sigma not below the offset, a precomputed file that cannot be
  /// loaded, or a failed distance computation. `offset` is the band width
  /// of the unsigned field; with `shiftBack` the zero level lies at the
  /// soup, without it at distance sigma from the soup. A precomputed
  /// unsigned field file (its grid wins) replaces the unsigned computation.
  std::unique_ptr<DistanceFieldNarrowBand> compute(int resolutionX, int resolutionY, int resolutionZ, double offset,
                                                   double sigma, bool shiftBack, int maxTrianglesPerCell = 15,
                                                   int maxDepth = 10,
                                                   const std::string& precomputedPath = std::string()) const;

private:
  /// The isosurface at sigma without the components that another one encloses.
  std::unique_ptr<ObjMesh> offsetSurfaceWithoutInteriorComponents(const DistanceFieldNarrowBand& field,
                                                                  double sigma) const;
  /// Takes one group per connected component; null when the pseudo-normals fail.
  static std::unique_ptr<ObjMesh> removeInteriorComponents(std::unique_ptr<ObjMesh> components);
  /// One list of pseudo-normal records per group; false after an error line.
  static bool buildPseudoNormalTriangles(ObjMesh& mesh, std::vector<std::vector<PseudoNormalTriangle>>& lists);

  const ObjMesh& mesh;
  double expansionRatio;
  int cubicBox;
  Eigen::Vector3d boxMin;
  Eigen::Vector3d boxMax;
  bool automaticBox;
};
