/*
 * Translates each force-model call into one evaluation of the wrapped model, with a mask naming
 * the wanted results and null for outputs the mask leaves out. No results are cached here, so
 * every call evaluates again.
 */
#include "Halden/isotropicHyperelasticFEMForceModel.h"

#include "Core/ErrorHandling.h"
#include "Halden/isotropicHyperelasticFEM.h"

IsotropicHyperelasticFEMForceModel::IsotropicHyperelasticFEMForceModel(IsotropicHyperelasticFEM* model)
    : model(model) {
  // The initializer only stores the pointer, so this check still precedes its first use.
  ORVANE_CHECK(model != nullptr, "A hyperelastic force model needs a model");
  // Multiplied in 64 bits before narrowing, since 800,000,000 vertices would already give
  // 2,400,000,000, beyond a 32-bit int.
  numDOFs = Orvane::narrow<int>(3LL * model->getNumVertices());
}

IsotropicHyperelasticFEMForceModel::~IsotropicHyperelasticFEMForceModel() = default;

double IsotropicHyperelasticFEMForceModel::computeEnergy(const double* u) {
  double energy = 0.0;
  model->computeEnergyForceStiffness(u, &energy, nullptr, nullptr, IsotropicHyperelasticFEM::ENERGY);
  return energy;
}

void IsotropicHyperelasticFEMForceModel::computeInternalForces(const double* u, double* f) {
  model->computeEnergyForceStiffness(u, nullptr, f, nullptr, IsotropicHyperelasticFEM::FORCES);
}

// The release hands ownership to the caller, who must delete the matrix.
void IsotropicHyperelasticFEMForceModel::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) {
  *out = model->createStiffnessMatrixTopology().release();
}

void IsotropicHyperelasticFEMForceModel::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  model->computeEnergyForceStiffness(u, nullptr, nullptr, K, IsotropicHyperelasticFEM::STIFFNESS);
}

void IsotropicHyperelasticFEMForceModel::computeForcesAndStiffnessMatrix(const double* u, double* f,
                                                                         Halden::SparseMatrix* K) {
  model->computeEnergyForceStiffness(u, nullptr, f, K,
                                     IsotropicHyperelasticFEM::FORCES | IsotropicHyperelasticFEM::STIFFNESS);
}
