#pragma once
// Tetrahedral mesh: the volumetric mesh whose elements are linear
// tetrahedra with 4 vertices each, and the functions the engine runs on
// whole tet meshes (boundary faces, deformation gradients, colouring, the
// stiffness pattern, the mesh from a triangle-encoded record).

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Core/IndexGroups.h"
#include "Core/TriMeshView.h"
#include "Halden/sparseMatrix.h"
#include "Halden/volumetricMesh.h"

/// Tet e has corners c0..c3 = elementVertexIndex(e, 0..3). It is positively
/// oriented when orientationDeterminant(p0, p1, p2, p3) > 0.
class TetMesh : public VolumetricMesh {
public:
  /// One ENuMaterial "defaultMaterial" for every tet. Copies 3 x numVertices
  /// positions and 4 x numElements vertex indices.
  TetMesh(int numVertices, const double* vertices, int numElements, const int* elements, double E, double nu,
          double density);
  /// Materials, sets and regions as given (see VolumetricMesh).
  TetMesh(int numVertices, const double* vertices, int numElements, const int* elements, int numMaterials,
          const Material* const* materials, int numSets, const Set* const* sets, int numRegions,
          const Region* const* regions);
  TetMesh(const TetMesh& other) = default;
  TetMesh(TetMesh&& other) noexcept = default;
  TetMesh& operator=(TetMesh&& other) noexcept = default;

  /// (b - a) . ((c - a) x (d - a)), six times the signed volume.
  static double orientationDeterminant(const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                                       const Eigen::Vector3d& c, const Eigen::Vector3d& d);
  static double getSignedTetVolume(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c,
                                   const Eigen::Vector3d& d);
  static double getTetVolume(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c,
                             const Eigen::Vector3d& d);

  /// orientationDeterminant of tet e's corners.
  double elementDeterminant(int e) const;
  /// The tet's determinant is negative.
  bool isElementInverted(int e) const { return elementDeterminant(e) < 0.0; }
  /// Swaps the third and fourth corner of every inverted tet.
  void orientElements();

  std::unique_ptr<VolumetricMesh> clone() const override;
  ElementType getElementType() const override { return ElementType::TET; }
  /// (V rho / 20) times 2 on the diagonal and 1 elsewhere, 4 x 4.
  void elementMassMatrix(int e, double* massMatrix) const override;
  double elementVolume(int e) const override;
  void elementInertiaTensor(int e, Eigen::Matrix3d& inertia) const override;
  /// All four barycentric weights >= 0; never true for a flat tet.
  bool elementContainsPoint(int e, const Eigen::Vector3d& point) const override;
  int numElementEdges() const override { return 6; }
  /// (c0, c1), (c1, c2), (c2, c0), (c0, c3), (c1, c3), (c2, c3).
  void elementEdges(int e, int* edgeBuffer) const override;
  /// Weight i: the determinant with corner i replaced by the point, over the
  /// tet's determinant.
  void barycentricWeights(int e, const Eigen::Vector3d& point, double* weights) const override;
  /// Constant over the tet; the point is not used.
  void elementGradient(int e, const double* fields, int numFields, const Eigen::Vector3d& point,
                       double* gradients) const override;
};

namespace Orvane {

/// A face of exactly one tet: the tet and the local index (0..3) of the
/// corner that does not lie on the face. Face f's corners, in the order
/// whose normal points into a positively oriented tet: face 0 (1, 3, 2),
/// face 1 (0, 2, 3), face 2 (0, 3, 1), face 3 (0, 1, 2).
struct TetFace {
  int tet;
  int face;
  bool operator==(const TetFace& other) const { return tet == other.tet && face == other.face; }
};

/// Local corners of tet face f in the order given at TetFace.
extern const int kTetFaceCorners[4][3];

using TetIndexMap = Eigen::Map<const Eigen::Matrix<int, Eigen::Dynamic, 4, Eigen::RowMajor>>;
using RowMajorMatrix3d = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

/// The tet mesh of a record that stores every tet as 4 consecutive
/// triangles: tet i is (c, b, a, d) for triangle 4i = (a, b, c) and d the
/// first vertex of triangle 4i + 1; a trailing partial group is ignored.
/// Default material E 1000000, nu 0.45, density 1000. Empty when any tet's d
/// repeats a, b or c, or when any of a, b, c, d lies outside the positions.
std::shared_ptr<TetMesh> makeTetMesh(const TriMeshView& record);

/// Copy of the tets: one row per tet, 4 columns.
Eigen::MatrixXi getTetIndexMatrix(const TetMesh& mesh);
/// The tets in place (no copy): numElements rows, 4 columns.
TetIndexMap tetIndicesMap(const TetMesh& mesh);
/// Tets grouped by colour, no two tets of one colour sharing a vertex.
IndexGroups colorMeshElements(const TetMesh& mesh);
/// (3 numVertices)^2 pattern with a full 3 x 3 block for every pair of
/// vertices that share a tet (diagonal blocks included); values zero.
Halden::SparseMatrix buildStiffnessTopology(const TetMesh& mesh);
/// Every face that belongs to exactly one tet, by ascending tet, within a
/// tet in the face order 3, 2, 1, 0. A face of three or more tets raises the
/// check failure "Face in tet mesh has more than two adjacent tets."; vertex
/// indices outside the mesh raise one too. Parallel; the result does not
/// depend on the thread count.
std::vector<TetFace> getBoundaryFaces(const TetMesh& mesh);
/// Per tet F = Ds Dm^-1 with the columns of Dm p0 - p3, p1 - p3, p2 - p3 of
/// the mesh's own positions and Ds the same of `positions` (3 doubles per
/// vertex). No test for flat tets.
std::vector<RowMajorMatrix3d> computeDeformationGradients(const TetMesh& mesh, const double* positions);

}  // namespace Orvane
