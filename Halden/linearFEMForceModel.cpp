/*
 * Answers force-model queries from one constant matrix: energy and forces are products with u,
 * while stiffness requests copy the stored matrix or its values.
 */
#include "Halden/linearFEMForceModel.h"

#include "Core/ErrorHandling.h"

// The member takes ownership before the checks run, so a failing check that throws still frees the
// matrix as the member is destroyed.
LinearFEMForceModel::LinearFEMForceModel(Halden::SparseMatrix* matrix) : stiffnessMatrix(matrix) {
  ORVANE_CHECK(stiffnessMatrix != nullptr, "A linear force model needs a stiffness matrix");
  ORVANE_CHECK(stiffnessMatrix->GetNumRows() == stiffnessMatrix->GetNumColumns(),
               "The stiffness matrix of a linear force model must be square, not {} x {}",
               stiffnessMatrix->GetNumRows(), stiffnessMatrix->GetNumColumns());
  numDOFs = stiffnessMatrix->GetNumRows();
}

LinearFEMForceModel::~LinearFEMForceModel() = default;

double LinearFEMForceModel::computeEnergy(const double* u) {
  // With no degrees of freedom the vectors are not touched, so they may be null.
  if (numDOFs == 0) return 0.0;
  return 0.5 * stiffnessMatrix->QuadraticForm(u);
}

void LinearFEMForceModel::computeInternalForces(const double* u, double* f) {
  if (numDOFs == 0) return;
  stiffnessMatrix->MultiplyVector(u, f);
}

void LinearFEMForceModel::buildStiffnessMatrixTopology(Halden::SparseMatrix** out) {
  *out = new Halden::SparseMatrix(*stiffnessMatrix, Halden::SparseMatrix::CopyDataTag{});
}

void LinearFEMForceModel::computeStiffnessMatrix(const double* /*u*/, Halden::SparseMatrix* K) {
  // Equal counts keep the copy inside both arrays; the pattern itself is the caller's promise.
  ORVANE_CHECK(K != nullptr && K->GetNumRows() == numDOFs && K->GetNumColumns() == numDOFs &&
                   K->GetNumEntries() == stiffnessMatrix->GetNumEntries(),
               "The matrix for the stiffness values does not have the stiffness pattern");
  // Only values are copied, so K can be reused across calls; the result is the same for every u.
  K->AssignValues(*stiffnessMatrix);
}
