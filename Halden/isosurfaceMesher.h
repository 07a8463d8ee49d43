#pragma once
// A good-quality triangle mesh of an isosurface of a grid distance field:
// the marching-cubes surface split into connected components, each remeshed
// by Delaunay refinement. A component is seeded with farthest-point samples
// of its vertices; the restricted surface is the set of Delaunay triangles
// whose dual Voronoi edge crosses the component, and the crossing point of
// the largest restricted triangle is inserted until every restricted
// triangle is small enough and well shaped, or a budget runs out.

#include <array>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "Halden/delaunayMesher.h"
#include "Halden/distanceFieldBase.h"
#include "Halden/objMesh.h"
#include "Halden/objMeshOctree.h"

class IsosurfaceMesher {
public:
  /// A restricted triangle.
  struct FaceRecord {
    Eigen::Vector3d surfacePoint;  ///< where the dual Voronoi edge meets the component
    double radius;                 ///< mean distance from surfacePoint to the three vertices
    double cosine;                 ///< largest cosine of the three interior angles
    std::array<int, 3> vertices;   ///< sorted mesher vertex indices
  };

  /// Keeps a pointer to the field (not owned; it must outlive the mesher).
  explicit IsosurfaceMesher(const DistanceFieldBase* field);
  virtual ~IsosurfaceMesher();
  IsosurfaceMesher(const IsosurfaceMesher&) = delete;
  IsosurfaceMesher& operator=(const IsosurfaceMesher&) = delete;

  /// Remeshes the isosurface at `isovalue`. Angles in degrees; an angle bound
  /// above 30 acts as 30. Components with fewer than 1 % of the
  /// marching-cubes vertices are dropped. A negative `maxIterations` means
  /// no limit (2147483647), a negative `maxTimeSeconds` no time limit; when
  /// a budget stops the refinement its flag is set to 1 (both start at 0),
  /// and the output keeps what was refined so far.
  void run(double isovalue, double minTriangleAngle, double maxRadius, int numInitialSamples, double epsilon,
           int precisionMode, int maxIterations = -1, double maxTimeSeconds = -1.0,
           int* iterationLimitReached = nullptr, int* timeLimitReached = nullptr);

  /// A copy of the output, oriented by the field's gradient (outward for a
  /// distance field) or, with `orientByComponents`, made manifold (faces at
  /// non-manifold edges removed, such edges collapsed) and oriented per
  /// component to enclose a positive volume. Changes the output in place
  /// before copying it.
  std::unique_ptr<ObjMesh> getOutput(bool orientByComponents);

protected:
  /// Inserts a surface point into the Delaunay mesher; false when refused.
  virtual bool insertSurfacePoint(const Eigen::Vector3d& point);

private:
  void extractComponents(double isovalue, double minTriangleAngle, double maxRadius, int numInitialSamples,
                         double epsilon, int precisionMode);
  /// The refined component, or null when its initial build fails.
  std::unique_ptr<ObjMesh> refineComponent(const ObjMesh& component, int& remainingIterations,
                                           double& remainingSeconds, bool& timedOut);
  bool initializeComponent(const ObjMesh& component);
  std::vector<Eigen::Vector3d> sampleFarthestPoints(const ObjMesh& component, int count) const;
  /// One refinement step; false when nothing is left to refine.
  bool refineStep(double& headRadius);
  std::unique_ptr<ObjMesh> buildSurfaceMesh() const;
  void orientComponents();
  void eraseRecord(const DelaunayMesher::FaceKey& key);

  const DistanceFieldBase* field;
  double isovalue = 0.0;
  double minTriangleAngle = 30.0;
  double maxCosine = 0.5;
  double maxRadius = 1.0;
  int numInitialSamples = 200;
  DelaunayMesher mesher;
  int precisionMode = 1;
  double epsilon = 1e-6;
  std::unique_ptr<ObjMesh> componentGroups;
  std::vector<std::unique_ptr<ObjMesh>> components;
  int isoMeshVertexCount = 0;
  double boxDiagonal = 0.0;
  std::unique_ptr<ObjMeshOctree<IndexedTriangle>> octree;
  int iteration = 0;
  /// Ordered by radius (cosine) descending, then vertex triple ascending.
  std::set<std::pair<double, DelaunayMesher::FaceKey>> sizeQueue;
  std::set<std::pair<double, DelaunayMesher::FaceKey>> angleQueue;
  std::map<DelaunayMesher::FaceKey, FaceRecord> faceMap;
  /// The mesher's removed and new face lists are still to be read.
  bool facesChanged = false;
  std::unique_ptr<ObjMesh> output;
  double minComponentFraction = 0.01;
};
