/*
 * Adapts the corotational model to the force-model interface: each method forwards to the model's
 * single evaluation function and passes null for the outputs it does not want. The adapter keeps
 * no state besides the model pointer and the DOF count.
 */
#include "Halden/corotationalLinearFEMForceModel.h"

#include "Core/ErrorHandling.h"
#include "Halden/corotationalLinearFEM.h"

CorotationalLinearFEMForceModel::CorotationalLinearFEMForceModel(CorotationalLinearFEM* model) : model(model) {
  ORVANE_CHECK(model != nullptr, "A corotational force model needs a model");
  // The product is formed in 64 bits, so a vertex count too large for an int DOF count reaches the
  // narrowing conversion intact.
  numDOFs = Orvane::narrow<int>(3LL * model->getNumVertices());
}

CorotationalLinearFEMForceModel::~CorotationalLinearFEMForceModel() = default;

double CorotationalLinearFEMForceModel::computeEnergy(const double* u) {
  double energy = 0.0;
  model->computeEnergyForceStiffness(u, &energy, nullptr, nullptr);
  return energy;
}

void CorotationalLinearFEMForceModel::computeInternalForces(const double* u, double* f) {
  model->computeEnergyForceStiffness(u, nullptr, f, nullptr);
}

// Ownership passes to the caller through the raw pointer; the adapter keeps no reference to the
// matrix.
void CorotationalLinearFEMForceModel::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) {
  *out = model->createStiffnessMatrixTopology().release();
}

void CorotationalLinearFEMForceModel::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  model->computeEnergyForceStiffness(u, nullptr, nullptr, K);
}

void CorotationalLinearFEMForceModel::computeForcesAndStiffnessMatrix(const double* u, double* f,
                                                                      Halden::SparseMatrix* K) {
  model->computeEnergyForceStiffness(u, nullptr, f, K);
}
