#pragma once
// The force model of one soft body: the elastic model its material type
// selects, summed with its muscle fibres into the one force model the
// integrator advances, and its mass matrix; per step it passes rest
// deformations (fibre growth, rest scale) to the models that take them.

#include <memory>
#include <string>
#include <vector>

#include "Halden/forceModel.h"
#include "Halden/sparseMatrix.h"
#include "Halden/tetMesh.h"
#include "Tavrin/Fiber.h"
#include "Tavrin/RestTransformAccumulator.h"
#include "Tavrin/SoftBodyBuilder.h"

class ClothBWMT;
class CorotationalLinearFEMMT;
class InvariantBasedFEMMT;
class InvariantBasedMaterial;

namespace Orvane {

/// The sum of force models over the same degrees of freedom and the same
/// stiffness pattern (the first model's). Forces and stiffness values are
/// added entry by entry; the reported energy is always 0.0. A sum of one model
/// passes every call through. The models are not owned; one sum must not be
/// evaluated from two threads at once (it owns one scratch vector and matrix).
class ForceModelSum : public ForceModel {
public:
  /// Throws a check failure for an empty list, a null model, or a model whose
  /// degree-of-freedom count or stiffness pattern differs from the first's.
  explicit ForceModelSum(std::vector<ForceModel*> models);
  ~ForceModelSum() override;

  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  /// A copy of the first model's pattern.
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  void computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) override;

  const std::vector<ForceModel*>& getModels() const { return models; }

private:
  /// Rows and entry count of K against the first model's pattern.
  void checkPattern(const Halden::SparseMatrix& K) const;

  std::vector<ForceModel*> models;
  std::unique_ptr<Halden::SparseMatrix> scratchStiffness;
  std::vector<double> scratchForces;
};

/// The force models and mass matrix of a tissue or cloth. Material types:
/// 0 StVK and 2 neo-Hookean (invariant-based, inversion threshold 0.1,
/// stiffness clamped to positive semidefinite), 1 corotational linear,
/// 3 corotational on a copy of the mesh whose E/nu materials become
/// orthotropic along the fibres, 4 biharmonic, 5 cloth (the mesh is then a
/// cloth's dummy tet mesh: the cloth vertices first, one tet per triangle).
class SoftBodyForceModel {
public:
  /// Throws "Unknown tissue material type." for another type, refuses fibres
  /// on a biharmonic or cloth body (naming `bodyName`), and lets the models'
  /// own errors through. The fibres live on `mesh`.
  SoftBodyForceModel(std::shared_ptr<TetMesh> mesh, const SoftBodyMaterialParameters& material,
                     const std::vector<std::shared_ptr<Fiber>>& fibers, const std::string& bodyName = "");
  ~SoftBodyForceModel();
  SoftBodyForceModel(const SoftBodyForceModel&) = delete;
  SoftBodyForceModel& operator=(const SoftBodyForceModel&) = delete;

  /// What the integrator advances for the body.
  ForceModel* getForceModel() const;
  /// 3N x 3N: the cloth's lumped masses, else the consistent mass matrix of
  /// the mesh given to the constructor, each entry on the diagonal of its 3 x 3 block.
  Halden::SparseMatrix* getMassMatrix() const { return massMatrix_.get(); }
  const std::vector<std::shared_ptr<Fiber>>& getFibers() const { return fibers_; }

  /// Adds to the accumulator, fibre by fibre in list order, the growth
  /// matrices of every fibre whose growth is switched on.
  void applyFiberGrowth(RestTransformAccumulator& accumulator) const;
  /// Adds the rest-scale matrices s^restScaleEnvelope × I per element (factor
  /// 1 for a scale <= 0), unless the envelope is 0 or every factor is 1.
  void applyRestScale(RestTransformAccumulator& accumulator) const;
  /// The rest-scale matrices into `out`; false, and `out` untouched, when
  /// there is nothing to add.
  bool computeRestScale(RestDeformations& out) const;
  /// One rest transform per element (or none) for the corotational,
  /// hyperelastic and fibre models; the cloth and biharmonic models take none.
  void setElementRestMatrices(const RestDeformations& matrices);
  /// The rest-scale exponent, also the cloth's two rest-stretch exponents.
  void setRestScaleEnvelope(double envelope);

  const SoftBodyMaterialParameters& getMaterialParameters() const { return material_; }
  /// The mesh the elastic model runs on: for the anisotropic type the copy.
  const TetMesh& getMesh() const { return *mesh_; }
  const std::vector<double>& getElementRestScales() const { return elementRestScales_; }
  ForceModel* getElasticModel() const { return elasticModel_.get(); }
  CorotationalLinearFEMMT* getCorotationalModel() const { return corotationalModel_.get(); }
  InvariantBasedFEMMT* getHyperelasticModel() const { return hyperelasticModel_.get(); }
  const InvariantBasedMaterial* getIsotropicMaterial() const { return isotropicMaterial_.get(); }
  ClothBWMT* getClothModel() const { return clothModel_.get(); }
  MultiFiberForceModel* getMultiFiberModel() const { return multiFiberModel_.get(); }

private:
  SoftBodyMaterialParameters material_;
  std::vector<std::shared_ptr<Fiber>> fibers_;
  std::unique_ptr<MultiFiberForceModel> multiFiberModel_;
  std::shared_ptr<CorotationalLinearFEMMT> corotationalModel_;
  std::shared_ptr<InvariantBasedMaterial> isotropicMaterial_;
  std::shared_ptr<InvariantBasedFEMMT> hyperelasticModel_;
  std::unique_ptr<ClothBWMT> clothModel_;
  std::unique_ptr<ForceModel> elasticModel_;
  std::shared_ptr<TetMesh> mesh_;
  std::unique_ptr<ForceModelSum> forceModelSum_;
  std::unique_ptr<Halden::SparseMatrix> massMatrix_;
  std::vector<double> elementRestScales_;
};

/// The anisotropic copy of a mesh: every E/nu material m becomes orthotropic
/// with E along the mean fibre direction d of its regions' elements and
/// Et = E × transverseAnisotropy across it (Et = E and the identity frame
/// without fibres); a material without elements or fibre direction keeps
/// d = (1, 0, 0). Other materials stay.
std::shared_ptr<TetMesh> makeAnisotropicMesh(const TetMesh& mesh, double transverseAnisotropy,
                                             const std::vector<std::shared_ptr<Fiber>>& fibers);

}  // namespace Orvane
