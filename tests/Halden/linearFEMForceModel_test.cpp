/*
 * Checks a force model with a constant stiffness matrix K: energy ½ uᵀKu, forces Ku, and a
 * stiffness that does not depend on u. Small integer matrices keep the results exact, so they are
 * compared with == rather than a tolerance. The remaining tests cover the empty model, the
 * lifetime of the topology matrix, and the messages for matrices the model refuses.
 */
#include "Halden/linearFEMForceModel.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/SparseMatrixHelpers.h"

namespace {

using Orvane::test::csrOf;
using Orvane::test::makeMatrix;

// Hands the model a heap copy, so K may be a temporary. Nothing here deletes that copy; it is left
// to the model.
std::unique_ptr<LinearFEMForceModel> modelOf(const Halden::SparseMatrix& K) {
  return std::make_unique<LinearFEMForceModel>(new Halden::SparseMatrix(K, Halden::SparseMatrix::CopyDataTag{}));
}

TEST(LinearFEMForceModel, EnergyForcesAndStiffness) {
  const Halden::SparseMatrix symmetric = makeMatrix(2, 2, {{{0, 2.0}, {1, 1.0}}, {{0, 1.0}, {1, 2.0}}});
  auto model = modelOf(symmetric);
  EXPECT_EQ(model->numDOFs, 2);
  const double u[2] = {1.0, 1.0};
  // ½ (2 + 1 + 1 + 2) = 3, one term for each entry of K.
  EXPECT_EQ(model->computeEnergy(u), 3.0);
  // Starting from -1 shows that the forces overwrite the array; adding to it would give 2 instead
  // of 3.
  std::vector<double> f(2, -1.0);
  model->computeInternalForces(u, f.data());
  EXPECT_EQ(f, (std::vector<double>{3.0, 3.0}));

  // Below the diagonal is ignored by the energy: ½ (2 + 2 + 2·5).
  EXPECT_EQ(modelOf(makeMatrix(2, 2, {{{0, 2.0}, {1, 5.0}}, {{0, 1.0}, {1, 2.0}}}))->computeEnergy(u), 7.0);

  // The stiffness is the same whatever u, and the default combined call gives both.
  Halden::SparseMatrix* topology = nullptr;
  model->buildStiffnessMatrixTopology(&topology);
  std::unique_ptr<Halden::SparseMatrix> owned(topology);
  // Clearing the values first means that the match with K below must come from the stiffness call,
  // not from building the topology.
  topology->ResetToZero();
  const double far[2] = {1e6, -3.0};
  model->computeForcesAndStiffnessMatrix(far, f.data(), topology);
  EXPECT_EQ(csrOf(*topology), csrOf(symmetric));
  EXPECT_EQ(f, (std::vector<double>{2e6 - 3.0, 1e6 - 6.0}));
}

TEST(LinearFEMForceModel, EmptyModelAndIndependentTopology) {
  auto empty = modelOf(Halden::SparseMatrix());
  EXPECT_EQ(empty->numDOFs, 0);
  EXPECT_EQ(empty->computeEnergy(nullptr), 0.0);
  // With no degrees of freedom there is nothing to read or write, so null arrays are accepted.
  empty->computeInternalForces(nullptr, nullptr);

  const Halden::SparseMatrix K = makeMatrix(3, 3, {{{0, 4.0}}, {{1, 5.0}, {2, -1.0}}, {{1, -1.0}, {2, 6.0}}});
  auto model = modelOf(K);
  std::unique_ptr<Halden::SparseMatrix> topology = model->createStiffnessMatrixTopology();
  // The model is destroyed before the comparison, so a topology that borrowed its storage would be
  // caught.
  model.reset();
  EXPECT_EQ(csrOf(*topology), csrOf(K));
}

TEST(LinearFEMForceModel, RefusesMissingNonSquareOrMismatchedMatrices) {
  Orvane::test::expectCheckFailure([] { LinearFEMForceModel model(nullptr); },
                                   "A linear force model needs a stiffness matrix");
  Orvane::test::expectCheckFailure(
      [] { LinearFEMForceModel model(new Halden::SparseMatrix(makeMatrix(2, 3, {{{2, 1.0}}, {}}))); },
      "The stiffness matrix of a linear force model must be square, not 2 x 3");
  auto model = modelOf(makeMatrix(2, 2, {{{0, 1.0}}, {{1, 1.0}}}));
  // Same size as the model's matrix but with an extra entry at (0, 1), so the pattern alone can
  // cause the refusal.
  Halden::SparseMatrix other = makeMatrix(2, 2, {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}}});
  Orvane::test::expectCheckFailure([&] { model->computeStiffnessMatrix(nullptr, &other); },
                                   "The matrix for the stiffness values does not have the stiffness pattern");
}

}  // namespace
