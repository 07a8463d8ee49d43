// A tissue through the whole elastic pipeline: a tetrahedral cube grid with
// the invariant-based neo-Hookean model behind its force-model adapter, hung
// from one face by a hard constraint and advanced under gravity by the
// implicit integrator. Oracles: finiteness at every step, a total energy
// (elastic + kinetic + gravitational) that never grows and settles, and the
// settled shape in static equilibrium (internal forces balance gravity on
// every free degree of freedom).
#include <cmath>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "Halden/integratorSparse.h"
#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Halden/isotropicHyperelasticFEMForceModel.h"
#include "Halden/sparseMatrixMapBuilder.h"
#include "Halden/tetMesh.h"
#include "fixtures/TetCubeGrid.h"

namespace {

TEST(TissueSimulation, HangingCubeSettlesUnderGravity) {
  constexpr int kCells = 3;
  constexpr double kEdge = 0.1, kGravity = 9.81, kDt = 0.01;
  constexpr int kSteps = 400;
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(kCells, kEdge);
  const TetMesh mesh(grid.numVertices, grid.positions.data(), grid.numTets(), grid.tets.data(), 3e4, 0.4, 1000.0);
  const InvariantBasedNeoHookeanMaterial material(&mesh, 1, 0.5);
  InvariantBasedFEMMT fem(&mesh, &material, 0.1, false, kGravity);
  fem.clampNegativeEigenvalues = true;
  IsotropicHyperelasticFEMForceModel forceModel(&fem);
  const int n = forceModel.numDOFs;

  Halden::SparseMatrix* massPointer = nullptr;
  VolumetricMesh::assembleMassMatrix(&mesh, &massPointer, true);
  const std::unique_ptr<Halden::SparseMatrix> mass(massPointer);

  ForceModel* models[1] = {&forceModel};
  const Halden::SparseMatrix* masses[1] = {mass.get()};
  IntegratorAndModel created =
      createIntegrator(1, &n, kDt, masses, models, 5.0, 0.01, 0, IntegratorOptions{0.0, 1e-8, 4});
  IntegratorSparse& integrator = *created.integrator;

  // Gravity along -y as external forces M g.
  Eigen::VectorXd gravity = Eigen::VectorXd::Zero(n), external(n);
  for (int v = 0; v < grid.numVertices; ++v) gravity[3 * v + 1] = -kGravity;
  mass->MultiplyVector(gravity.data(), external.data());
  created.model->setExternalForces(external.data());

  // The face x = 0 is held in place: one constraint row per degree of freedom.
  std::vector<int> fixedDofs;
  for (int k = 0; k <= kCells; ++k) {
    for (int j = 0; j <= kCells; ++j) {
      for (int c = 0; c < 3; ++c) fixedDofs.push_back(3 * grid.vertex(0, j, k) + c);
    }
  }
  SparseMatrixMapBuilder rows(static_cast<int>(fixedDofs.size()), n);
  for (std::size_t r = 0; r < fixedDofs.size(); ++r) rows.AddEntry(static_cast<int>(r), fixedDofs[r], 1.0);
  const Halden::SparseMatrix C(rows);
  const std::vector<double> zeros(fixedDofs.size(), 0.0);
  created.model->setHardConstraints(&C, nullptr, zeros.data());

  const auto totalEnergy = [&] {
    const Orvane::IntegratorLevel& level = integrator.getCurrent();
    const Eigen::Map<const Eigen::VectorXd> q(level.displacements.data(), n), v(level.velocities.data(), n);
    Eigen::VectorXd Mv(n);
    mass->MultiplyVector(v.data(), Mv.data());
    return forceModel.computeEnergy(q.data()) + 0.5 * v.dot(Mv) - external.dot(q);
  };

  std::vector<double> energies;
  for (int step = 0; step < kSteps; ++step) {
    ASSERT_EQ(integrator.doTimestep(), 0) << "step " << step;
    const Orvane::IntegratorLevel& level = integrator.getCurrent();
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(std::isfinite(level.displacements[static_cast<std::size_t>(i)])) << "step " << step;
      ASSERT_TRUE(std::isfinite(level.velocities[static_cast<std::size_t>(i)])) << "step " << step;
    }
    energies.push_back(totalEnergy());
  }

  // Damped motion loses energy; it never gains more than rounding.
  const double scale = std::abs(energies.back());
  for (std::size_t s = 1; s < energies.size(); ++s) {
    EXPECT_LE(energies[s], energies[s - 1] + 1e-9 * scale) << "step " << s;
  }
  EXPECT_LT(energies.back(), -1e-3) << "gravity should have done work";
  EXPECT_NEAR(energies[energies.size() - 50], energies.back(), 1e-9 * scale);

  const Orvane::IntegratorLevel& level = integrator.getCurrent();
  const Eigen::Map<const Eigen::VectorXd> q(level.displacements.data(), n);
  for (const int dof : fixedDofs) EXPECT_NEAR(q[dof], 0.0, 1e-10);
  // Sagging: the free face x = kCells moves down, by a visible fraction of the edge.
  const double tipSag = q[3 * grid.vertex(kCells, 0, 0) + 1];
  EXPECT_LT(tipSag, -0.01 * kCells * kEdge);
  EXPECT_GT(tipSag, -kCells * kEdge);

  Eigen::VectorXd residual(n);
  forceModel.computeInternalForces(q.data(), residual.data());
  residual -= external;
  for (const int dof : fixedDofs) residual[dof] = 0.0;
  EXPECT_LE(residual.norm(), 1e-6 * external.norm());
}

}  // namespace
