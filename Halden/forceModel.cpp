/*
 * Fallbacks built on the derived model's own force, stiffness and pattern methods.
 */
#include "Halden/forceModel.h"

#include "Halden/sparseMatrix.h"

ForceModel::~ForceModel() = default;

double ForceModel::computeEnergy(const double* /*u*/) { return 0.0; }

void ForceModel::computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) {
  computeInternalForces(u, f);
  computeStiffnessMatrix(u, K);
}

void ForceModel::prepareStep() {}

void ForceModel::finishStep() {}

std::unique_ptr<Halden::SparseMatrix> ForceModel::createStiffnessMatrixTopology() {
  // Null at first, so a model that stores nothing yields an empty pointer, not an indeterminate
  // one.
  Halden::SparseMatrix* matrix = nullptr;
  buildStiffnessMatrixTopology(&matrix);
  return std::unique_ptr<Halden::SparseMatrix>(matrix);
}
