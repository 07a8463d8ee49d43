#pragma once
// The isotropic hyperelastic tet models (invariant- and stretch-based, serial
// or multithreaded) behind the force-model interface of the integration.

#include "Halden/forceModel.h"

class IsotropicHyperelasticFEM;

/// numDOFs = 3 x the mesh's vertex count. The model is not owned and must
/// outlive the adapter; deleting the adapter leaves it usable. The model's
/// settings (gravity, clamping, rest shapes) apply as they stand at each call.
class IsotropicHyperelasticFEMForceModel : public virtual ForceModel {
public:
  explicit IsotropicHyperelasticFEMForceModel(IsotropicHyperelasticFEM* model);
  ~IsotropicHyperelasticFEMForceModel() override;

  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  /// A new matrix with the model's stiffness pattern (values zero).
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  /// Forces and stiffness in one pass over the elements.
  void computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) override;

  IsotropicHyperelasticFEM* getModel() const { return model; }

private:
  IsotropicHyperelasticFEM* model;
};
