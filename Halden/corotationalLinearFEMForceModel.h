#pragma once
// The corotational linear tet model (serial or multithreaded) behind the
// force-model interface of the integration.

#include "Halden/forceModel.h"

class CorotationalLinearFEM;

/// numDOFs = 3 x the mesh's vertex count. The model is not owned and must
/// outlive the adapter; deleting the adapter leaves it usable.
class CorotationalLinearFEMForceModel : public virtual ForceModel {
public:
  explicit CorotationalLinearFEMForceModel(CorotationalLinearFEM* model);
  ~CorotationalLinearFEMForceModel() override;

  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  /// A new matrix with the model's stiffness pattern (values zero).
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  /// Forces and stiffness in one pass over the elements.
  void computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) override;

  CorotationalLinearFEM* getModel() const { return model; }

private:
  CorotationalLinearFEM* model;
};
