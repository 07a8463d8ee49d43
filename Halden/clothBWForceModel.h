#pragma once
// The cloth model (serial or multithreaded) behind the force-model interface
// of the integration.

#include "Halden/forceModel.h"

class ClothBW;

/// numDOFs = 3 x the particle count. The calls are virtual, so an adapted
/// ClothBWMT evaluates in parallel. The model is not owned and must outlive
/// the adapter; deleting the adapter leaves it usable. Forces and stiffness
/// always overwrite their outputs.
class ClothBWForceModel : public virtual ForceModel {
public:
  explicit ClothBWForceModel(ClothBW* model);
  ~ClothBWForceModel() override;

  double computeEnergy(const double* u) override;
  void computeInternalForces(const double* u, double* f) override;
  /// A new matrix with the cloth's stiffness pattern (values zero).
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;
  void computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) override;

  ClothBW* getModel() const { return model; }

private:
  ClothBW* model;
};
