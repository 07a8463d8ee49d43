/*
 * Forwards each integration call to one cloth model and keeps no state beyond its pointer and the
 * degree-of-freedom count.
 */
#include "Halden/clothBWForceModel.h"

#include "Core/ErrorHandling.h"
#include "Halden/clothBW.h"

ClothBWForceModel::ClothBWForceModel(ClothBW* model) : model(model) {
  ORVANE_CHECK(model != nullptr, "A cloth force model needs a cloth model");
  // The 3LL makes the product 64-bit, so a large particle count cannot overflow int before narrow
  // converts it.
  numDOFs = Orvane::narrow<int>(3LL * model->getNumParticles());
}

ClothBWForceModel::~ClothBWForceModel() = default;

double ClothBWForceModel::computeEnergy(const double* u) { return model->computeEnergy(u); }

void ClothBWForceModel::computeInternalForces(const double* u, double* f) { model->computeForces(u, f, false); }

// release() hands the new matrix to the caller, who must delete it.
void ClothBWForceModel::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) {
  *out = model->createStiffnessMatrixTopology().release();
}

void ClothBWForceModel::computeStiffnessMatrix(const double* u, Halden::SparseMatrix* K) {
  model->computeStiffnessMatrix(u, K, false);
}

void ClothBWForceModel::computeForcesAndStiffnessMatrix(const double* u, double* f, Halden::SparseMatrix* K) {
  model->computeForcesAndStiffness(u, f, K, false);
}
