#pragma once
// Voxel mesh: the volumetric mesh whose elements are equal axis-aligned
// cubes with trilinear interpolation, and its split into tetrahedra.

#include <memory>

#include <Eigen/Core>

#include "Halden/tetMesh.h"
#include "Halden/volumetricMesh.h"

/// Every element lists its 8 vertices in the corner order, as local
/// coordinates (alpha, beta, gamma) along x, y, z from the voxel's minimum
/// corner: 0 (0,0,0), 1 (1,0,0), 2 (1,1,0), 3 (0,1,0), 4 (0,0,1), 5 (1,0,1),
/// 6 (1,1,1), 7 (0,1,1).
///
/// @note The voxels are trusted to be axis-aligned cubes of edge
///       getCubeSize(); other shapes give wrong volumes, weights and splits.
class CubicMesh : public VolumetricMesh {
public:
  /// One ENuMaterial "defaultMaterial" for every voxel; the cube size is the
  /// distance between corners 0 and 1 of voxel 0 (0 without voxels).
  CubicMesh(int numVertices, const double* vertices, int numElements, const int* elements, double E, double nu,
            double density);
  CubicMesh(const CubicMesh& other) = default;
  CubicMesh(CubicMesh&& other) noexcept = default;
  CubicMesh& operator=(CubicMesh&& other) noexcept = default;

  double getCubeSize() const { return cubeSize; }
  /// (point - corner 0 of voxel e) / cube size per axis; 0 when the cube size
  /// is not positive.
  Eigen::Vector3d localCoordinates(int e, const Eigen::Vector3d& point) const;
  /// The same vertices, each voxel split into 5 tets (voxel e gives tets 5e
  /// to 5e + 4): a central tet and four corner tets, mirrored by the parity
  /// of the voxel's position along each axis so that neighbouring voxels cut
  /// their shared face along the same diagonal.
  std::unique_ptr<TetMesh> toTetMesh(double E, double nu, double density) const;

  std::unique_ptr<VolumetricMesh> clone() const override;
  ElementType getElementType() const override { return ElementType::CUBIC; }
  /// 8 x 8: rho size^3 times 8/216, 4/216, 2/216 or 1/216 for corners that
  /// differ on 0, 1, 2 or 3 axes.
  void elementMassMatrix(int e, double* massMatrix) const override;
  double elementVolume(int e) const override;
  /// Diagonal, size^5 / 6.
  void elementInertiaTensor(int e, Eigen::Matrix3d& inertia) const override;
  /// All local coordinates in [0, 1].
  bool elementContainsPoint(int e, const Eigen::Vector3d& point) const override;
  int numElementEdges() const override { return 12; }
  void elementEdges(int e, int* edgeBuffer) const override;
  /// Trilinear weights; not clamped outside the voxel.
  void barycentricWeights(int e, const Eigen::Vector3d& point, double* weights) const override;
  /// Gradient of the trilinear interpolant at the point.
  void elementGradient(int e, const double* fields, int numFields, const Eigen::Vector3d& point,
                       double* gradients) const override;

private:
  double cubeSize;
  double invCubeSize;
};
