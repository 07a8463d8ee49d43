#pragma once
// Pressure and surface tension on the surface triangles of a soft body, as
// force models over the body's degrees of freedom: for a cloth its surface
// vertices are its simulation vertices; for a tissue each surface vertex is
// embedded in the tet mesh and every surface quantity is spread to the
// embedding nodes.

#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Core/TriMeshView.h"
#include "Halden/forceModel.h"
#include "Halden/sparseMatrix.h"

namespace Orvane {

class EmbeddedTriMesh;

/// The 9 x 9 derivative of a triangle's three corner vectors by its nine
/// corner coordinates: row 3i + a, column 3m + b.
using TriangleMatrix = Eigen::Matrix<double, 9, 9, Eigen::RowMajor>;

/// Pressure s per triangle: (s / 6) n at each corner, n = (p1 - p0) x (p2 - p0)
/// (s A n̂ / 3). Treated explicitly: no energy, stiffness values zero.
struct PressureSurfaceModel {
  static constexpr bool kHasStiffness = false;
  static double energy(const Eigen::Vector3d p[3], double s);
  static void forces(const Eigen::Vector3d p[3], double s, Eigen::Vector3d g[3]);
  static void hessian(const Eigen::Vector3d p[3], double s, TriangleMatrix& H);
};

/// Surface tension s per triangle: energy s A, forces its gradient
/// (s / 2) (p_j - p_k) x n̂ at corner i ((j, k) = (1, 2), (2, 0), (0, 1)),
/// stiffness its exact Hessian, not projected. A triangle of zero area
/// contributes zero.
struct SurfaceTensionSurfaceModel {
  static constexpr bool kHasStiffness = true;
  static double energy(const Eigen::Vector3d p[3], double s);
  static void forces(const Eigen::Vector3d p[3], double s, Eigen::Vector3d g[3]);
  static void hessian(const Eigen::Vector3d p[3], double s, TriangleMatrix& H);
};

/// What the cloth and tissue forms share: one factor per surface vertex, the
/// envelope, the surface at rest with each vertex bound to one node (cloth)
/// or four weighted tet nodes (tissue), and the positions of every
/// triangle's stiffness entries. A triangle acts with s = mean of its corner
/// factors × envelope, and not at all when that mean is exactly 0 (its
/// entries stay in the pattern). u holds the displacements of the nodes.
class BodySurfaceForceModel : public ForceModel {
public:
  ~BodySurfaceForceModel() override;

  /// Set by the body before every evaluation (0.0 after construction).
  void setEnvelope(double envelope) { envelope_ = envelope; }
  double getEnvelope() const { return envelope_; }
  const Eigen::VectorXd& getFactors() const { return factors_; }

  /// The expanded pattern of buildStiffnessTopology.
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  /// The node-by-node pattern (every pair of nodes of a triangle), with every
  /// entry a full 3 x 3 block when `expand`; values zero.
  virtual void buildStiffnessTopology(Halden::SparseMatrix& out, bool expand) const = 0;

protected:
  /// `cornerNodes` and `cornerWeights` hold nodesPerCorner entries per
  /// surface vertex. Checks the factor count and the node indices.
  BodySurfaceForceModel(int numNodes, std::vector<Eigen::Vector3d> restPositions,
                        std::vector<Eigen::Vector3i> triangles, int nodesPerCorner, std::vector<int> cornerNodes,
                        std::vector<double> cornerWeights, Span<const double> factors);

  /// Fills the stiffness index from the node pattern, in parallel over the triangles.
  void buildStiffnessIndex();

  template <class SurfaceModel>
  double evaluateEnergy(const double* u) const;
  template <class SurfaceModel>
  void evaluateForces(const double* u, double* f) const;
  template <class SurfaceModel>
  void evaluateStiffness(const double* u, Halden::SparseMatrix* K) const;

  double envelope_ = 0.0;
  Eigen::VectorXd factors_;
  /// Per triangle (nodesPerCorner)² × 9 positions: entry
  /// ((t × 3 + i) × 3 + j) × k² + l × k + m is where column node (j, m) lies
  /// among the entries of row node (i, l) of the node pattern.
  std::vector<int> stiffnessIndex_;

  std::vector<Eigen::Vector3d> restPositions_;
  std::vector<Eigen::Vector3i> triangles_;
  int nodesPerCorner_;
  std::vector<int> cornerNodes_;
  std::vector<double> cornerWeights_;

private:
  bool triangleScale(int t, double& s) const;
  void cornerPositions(int t, const double* u, Eigen::Vector3d p[3]) const;

  int numPatternEntries_ = 0;
};

/// Surface forces of a cloth: the nodes are the surface vertices, at the
/// positions given (its rest positions) plus u.
template <class SurfaceModel>
class ClothSurfaceForceModel : public BodySurfaceForceModel {
public:
  /// Copies the surface and the factors (one per vertex; another count
  /// throws "data array length {} doesn't match embedded surface vertex count {}").
  ClothSurfaceForceModel(const TriMeshView& restSurface, Span<const double> factors);

  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  void buildStiffnessTopology(Halden::SparseMatrix& out, bool expand) const override;
};

/// Surface forces of a tissue: the nodes are the tet nodes, and surface
/// vertex v sits at X_v + Σ_l w_vl u(n_vl) through its embedding (float
/// weights widened); forces and stiffness are spread to the embedding nodes
/// by the same weights.
template <class SurfaceModel>
class TissueSurfaceForceModel : public BodySurfaceForceModel {
public:
  /// Copies what it needs of the surface (its rest positions, triangles and
  /// embedding) and the factors, one per surface vertex (another count
  /// throws "data array length {} doesn't match embedded surface vertex count {}").
  TissueSurfaceForceModel(const EmbeddedTriMesh& surface, Span<const double> factors);

  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  void buildStiffnessTopology(Halden::SparseMatrix& out, bool expand) const override;
};

extern template class ClothSurfaceForceModel<PressureSurfaceModel>;
extern template class ClothSurfaceForceModel<SurfaceTensionSurfaceModel>;
extern template class TissueSurfaceForceModel<PressureSurfaceModel>;
extern template class TissueSurfaceForceModel<SurfaceTensionSurfaceModel>;

}  // namespace Orvane
