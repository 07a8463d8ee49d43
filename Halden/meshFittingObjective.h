#pragma once
// The function that the rest-shape fit minimises, behind the small interface
// the Newton solver sees: value, gradient and Hessian of
//   E(x) = Psi(x - X) + w/2 sum_i p_i |sum_j b_ij x[v_ij] - t_i|^2
// with Psi the stretch-based StVK energy of the mesh (X its rest positions),
// and points i embedded in tets (four vertex indices v_ij, weights b_ij),
// each with a weight p_i and a target t_i.

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "Halden/isotropicHyperelasticFEMForceModel.h"
#include "Halden/sparseMatrix.h"
#include "Halden/stretchBasedFEM.h"
#include "Halden/stretchBasedStVKMaterial.h"
#include "Halden/tetMesh.h"

namespace Orvane {

/// A twice-differentiable function of n doubles.
class ProximalSolverObjective {
public:
  virtual ~ProximalSolverObjective() = default;
  virtual double value(const double* x) = 0;
  /// gradient: n values written; hessian: values written on its existing
  /// pattern, which is that of hessianPattern().
  virtual void gradientAndHessian(const double* x, double* gradient, Halden::SparseMatrix& hessian) = 0;
  virtual int numVariables() const = 0;
  /// A new n x n matrix with the pattern of every later Hessian.
  virtual Halden::SparseMatrix hessianPattern() = 0;
};

class MeshFittingObjective : public ProximalSolverObjective {
public:
  /// One point per entry of the arrays (numPoints each): four tet-vertex
  /// indices, four weights and one point weight. Throws (the material's
  /// integer 1) when a tet's material is not an E, nu material.
  MeshFittingObjective(TetMesh mesh, int numPoints, std::vector<Eigen::Vector4i> embeddingIndices,
                       std::vector<Eigen::Vector4f> embeddingWeights, std::vector<float> pointWeights);
  ~MeshFittingObjective() override;
  MeshFittingObjective(const MeshFittingObjective&) = delete;
  MeshFittingObjective& operator=(const MeshFittingObjective&) = delete;

  double value(const double* x) override;
  void gradientAndHessian(const double* x, double* gradient, Halden::SparseMatrix& hessian) override;
  /// 3 x the mesh's vertex count.
  int numVariables() const override { return 3 * restMesh_.getNumVertices(); }
  /// Registers the fitting term as submatrix 0 of the pattern; the copy
  /// returned carries the registration.
  Halden::SparseMatrix hessianPattern() override;

  /// Rebuilds the elastic model unless both equal the current options (a NaN
  /// value never counts as equal).
  void setCompressionResistance(int enable, double value);

  /// The fitting weight w.
  double weight_ = 0.0;
  /// At most one target per point; points beyond its size are not fitted.
  std::vector<Eigen::Vector3d> targetPositions_;

  const Halden::SparseMatrix& fittingMatrix() const { return fittingMatrix_; }
  int elasticModelBuilds() const { return elasticModelBuilds_; }

private:
  void rebuildElasticModel();
  void computeDisplacement(const double* x);
  Eigen::Vector3d pointResidual(int point, const double* x) const;

  TetMesh restMesh_;
  int enableCompressionResistance_ = 0;
  double compressionResistance_ = 0.0;
  int numPoints_ = 0;
  std::vector<Eigen::Vector4i> embeddingIndices_;
  std::vector<Eigen::Vector4f> embeddingWeights_;
  std::vector<float> pointWeights_;
  std::unique_ptr<StretchBasedStVKMaterial> material_;
  std::unique_ptr<StretchBasedFEMMT> fem_;
  std::unique_ptr<IsotropicHyperelasticFEMForceModel> forceModel_;
  Halden::SparseMatrix fittingMatrix_;
  std::unique_ptr<Halden::SparseMatrix> stiffnessPattern_;
  std::vector<double> displacement_;
  std::vector<Eigen::Vector3d> pointGradients_;
  int elasticModelBuilds_ = 0;
};

}  // namespace Orvane
