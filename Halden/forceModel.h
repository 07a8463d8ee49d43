#pragma once
// The contract between a force model and the implicit integration: for the
// displacements u of one object's degrees of freedom, the internal force f
// (the gradient of the elastic energy with respect to u, not its negative;
// the integration balances M a + D v + f = f_ext) and the tangent stiffness
// K = df/du on a pattern the model fixes once.

#include <memory>

namespace Halden {
class SparseMatrix;
}

/// A force model over numDOFs degrees of freedom. u and f point into global
/// vectors at the object's offset: an implementation reads exactly numDOFs
/// entries of u and writes every one of the numDOFs entries of f. Models of
/// different objects are called concurrently, one model never from two tasks
/// at once, so scratch data lives in the model or on the stack.
class ForceModel {
public:
  virtual ~ForceModel();

  /// Elastic energy at u; 0.0 unless the model knows better.
  virtual double computeEnergy(const double* u);
  /// f = internal force at u (numDOFs values, all written).
  virtual void computeInternalForces(const double* u, double* f) = 0;
  /// Stores through `out` a new numDOFs x numDOFs matrix with the stiffness
  /// pattern; the caller owns it.
  virtual void buildStiffnessMatrixTopology(Halden::SparseMatrix** out) = 0;
  /// Writes the value of every stored entry of K (a matrix with the pattern
  /// from buildStiffnessMatrixTopology); never changes the pattern.
  virtual void computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) = 0;
  /// computeInternalForces, then computeStiffnessMatrix, unless a model does both at once.
  virtual void computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K);
  /// Two hooks that no caller uses; they do nothing.
  virtual void prepareStep();
  virtual void finishStep();

  /// buildStiffnessMatrixTopology under unique ownership.
  std::unique_ptr<Halden::SparseMatrix> createStiffnessMatrixTopology();

  int getNumDOFs() const { return numDOFs; }

  /// Degrees of freedom: the length of u and f and the size of K. Set by the
  /// derived constructor, never changed afterwards.
  int numDOFs = 0;

protected:
  ForceModel() = default;
  ForceModel(const ForceModel&) = default;
  ForceModel& operator=(const ForceModel&) = default;
};
