#pragma once
// The simplest force model: a constant, precomputed stiffness matrix K, with
// f = K u and energy ½ uᵀKu.

#include <memory>

#include "Halden/forceModel.h"
#include "Halden/sparseMatrix.h"

class LinearFEMForceModel : public ForceModel {
public:
  /// Takes ownership of the square matrix K (symmetric: the energy reads its
  /// upper triangle only); numDOFs = its row count. A null or non-square
  /// matrix raises a check failure (and is still freed).
  explicit LinearFEMForceModel(Halden::SparseMatrix* stiffnessMatrix);
  ~LinearFEMForceModel() override;

  /// ½ uᵀKu from the entries on and above the diagonal.
  double computeEnergy(const double* u) override;
  /// f = K u.
  void computeInternalForces(const double* u, double* f) override;
  /// A new copy of K, pattern and values, independent of this model.
  void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) override;
  /// Copies K's values into K, which must have K's pattern (other sizes or
  /// entry counts raise a check failure); u is not read.
  void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) override;

  const Halden::SparseMatrix& getStiffnessMatrix() const { return *stiffnessMatrix; }

protected:
  std::unique_ptr<Halden::SparseMatrix> stiffnessMatrix;
};
