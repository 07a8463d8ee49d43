// Oracle: Cᵀ D⁻¹ C formed densely against M - (I - xΠ) M (I - xΠ), with Π the
// orthogonal projector onto the span of the modes computed apart (Eigen's SVD).
#include "Tavrin/InertialDamping.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Core/corelog.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/InertiaModes.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::test::toDense;

std::unique_ptr<Halden::SparseMatrix> massMatrix(const TetMesh& mesh) {
  Halden::SparseMatrix* mass = nullptr;
  VolumetricMesh::assembleMassMatrix(&mesh, &mass, true);
  return std::unique_ptr<Halden::SparseMatrix>(mass);
}

Eigen::MatrixXd projectorOnto(const Eigen::MatrixXd& modes) {
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(modes, Eigen::ComputeThinU);
  const Eigen::Index rank = (svd.singularValues().array() > 1e-9 * svd.singularValues()[0]).count();
  const Eigen::MatrixXd U = svd.matrixU().leftCols(rank);
  return U * U.transpose();
}

// The replaced mass: what the saddle-point system subtracts from A.
Eigen::MatrixXd eliminated(const Orvane::InertialDamping& damping) {
  const Eigen::MatrixXd C = toDense(*damping.getConstraintBlock());
  const Eigen::MatrixXd D = toDense(*damping.getSystemBlock());
  return C.transpose() * D.inverse() * C;
}

struct Body {
  const char* name;
  TetMesh mesh;
  int expectedModes;
};

TEST(InertialDamping, ReplacesTheMassWithinTheModes) {
  TetMesh grid = Orvane::test::jitteredGridMesh(2, 1.0, 0.1, 131, true);
  // A flat body: every rest z equal (the mass matrix comes from the grid's tets).
  TetMesh flatBody = grid;
  for (int v = 0; v < flatBody.getNumVertices(); ++v) flatBody.getVertices()[3 * v + 2] = 0.5;
  Body bodies[] = {{"grid", grid, 12}, {"flat", flatBody, 9}};
  for (Body& body : bodies) {
    SCOPED_TRACE(body.name);
    const auto M = massMatrix(grid);  // positive definite, from the unflattened tets
    const Eigen::MatrixXd modes = Orvane::test::affineInertiaModes(body.mesh.getVertices(), body.mesh.getNumVertices());
    Orvane::InertialDamping damping(modes, *M);
    EXPECT_EQ(damping.numModes(), body.expectedModes);
    EXPECT_TRUE(damping.isActive());
    const Eigen::MatrixXd Md = toDense(*M);
    const Eigen::MatrixXd Pi = projectorOnto(modes);
    const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(Md.rows(), Md.cols());
    for (const double x : {1.0, 0.5, 0.0}) {
      SCOPED_TRACE(x);
      damping.setCoefficient(x);
      const Eigen::MatrixXd expected = Md - (I - x * Pi) * Md * (I - x * Pi);
      EXPECT_LT((eliminated(damping) - expected).cwiseAbs().maxCoeff(), 1e-10 * Md.cwiseAbs().maxCoeff());
    }
    EXPECT_FALSE(damping.isActive());
  }
}

// The QR and SVD of the modes, Pᵀ M P and the pruning work on fixed blocks of
// rows or columns in parallel (several of each here): the result does not
// depend on the thread count.
TEST(InertialDamping, ResultDoesNotDependOnTheThreadCount) {
  const TetMesh grid = Orvane::test::jitteredGridMesh(16, 1.0, 0.1, 132, true);
  const auto M = massMatrix(grid);
  ASSERT_GT(M->GetNumRows(), 8192);
  const Eigen::MatrixXd modes = Orvane::test::affineInertiaModes(grid.getVertices(), grid.getNumVertices());
  const auto run = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      const Orvane::InertialDamping damping(modes, *M);
      std::vector<double> values;
      for (const Halden::SparseMatrix* block : {damping.getSystemBlock(), damping.getConstraintBlock()}) {
        values.insert(values.end(), block->GetValues().data(), block->GetValues().data() + block->GetNumEntries());
      }
      return values;
    });
  };
  EXPECT_EQ(run(Orvane::test::kFewThreads), run(Orvane::test::kManyThreads));
}

// A coefficient change rewrites the lower half of C only, to x Pᵀ.
TEST(InertialDamping, CoefficientChanges) {
  const TetMesh mesh = Orvane::test::jitteredGridMesh(1, 1.0, 0.1, 132);
  const auto M = massMatrix(mesh);
  Orvane::InertialDamping damping(Orvane::test::affineInertiaModes(mesh.getVertices(), mesh.getNumVertices()), *M);
  const int n = damping.numModes();
  const Orvane::test::Csr C1 = Orvane::test::csrOf(*damping.getConstraintBlock());
  const Orvane::test::Csr D1 = Orvane::test::csrOf(*damping.getSystemBlock());
  const std::size_t half = static_cast<std::size_t>(C1.offsets[static_cast<std::size_t>(n)]);
  damping.setCoefficient(0.5);
  const Orvane::test::Csr C2 = Orvane::test::csrOf(*damping.getConstraintBlock());
  EXPECT_EQ(Orvane::test::csrOf(*damping.getSystemBlock()), D1);
  EXPECT_EQ(C2.offsets, C1.offsets);
  EXPECT_EQ(C2.indices, C1.indices);
  for (std::size_t k = 0; k < C1.values.size(); ++k) {
    ASSERT_EQ(C2.values[k], k < half ? C1.values[k] : 0.5 * C1.values[k]) << k;
  }
  // Equal values change nothing; 0 deactivates, NaN counts as active.
  damping.setCoefficient(0.5);
  EXPECT_EQ(Orvane::test::csrOf(*damping.getConstraintBlock()), C2);
  damping.setCoefficient(0.0);
  EXPECT_FALSE(damping.isActive());
  damping.setCoefficient(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(damping.isActive());
  damping.setCoefficient(1.0);
  EXPECT_EQ(Orvane::test::csrOf(*damping.getConstraintBlock()), C1);
}

TEST(InertialDamping, DegenerateBodies) {
  // One vertex: 3 rows, twelve modes, at most three kept.
  const double at[3] = {0.3, -0.2, 1.5};
  const Halden::SparseMatrix unitMass(2.0, 3);
  Orvane::InertialDamping single(Orvane::test::affineInertiaModes(at, 1), unitMass);
  EXPECT_LE(single.numModes(), 3);
  EXPECT_GE(single.numModes(), 1);
  EXPECT_TRUE(single.isActive());
  EXPECT_EQ(single.getConstraintBlock()->GetNumColumns(), 3);

  // A zero mass keeps no mode: no rows, never active.
  const TetMesh mesh = Orvane::test::unitTetMesh(0.0);
  const auto M = massMatrix(mesh);
  Orvane::InertialDamping none(Orvane::test::affineInertiaModes(mesh.getVertices(), 4), *M);
  EXPECT_EQ(none.numModes(), 0);
  EXPECT_EQ(none.getConstraintBlock()->GetNumRows(), 0);
  EXPECT_EQ(none.getSystemBlock()->GetNumRows(), 0);
  EXPECT_FALSE(none.isActive());
  none.setCoefficient(0.5);
  EXPECT_FALSE(none.isActive());
}

void stderrSink(void*, const corelog::Message& m) { std::fprintf(stderr, "%s\n", m.message); }

TEST(InertialDamping, Failures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TetMesh mesh = Orvane::test::unitTetMesh();
  auto M = massMatrix(mesh);
  M->GetValues()[0] = nan;
  Orvane::test::expectCheckFailure(
      [&] { Orvane::InertialDamping damping(Orvane::test::affineInertiaModes(mesh.getVertices(), 4), *M); },
      "LAPACK gesdd signaled illegal value in parameter 5");
  const Halden::SparseMatrix nonSquare(Orvane::test::makeMatrix(12, 11, {}));
  // Mode and mass dimensions are the body's own invariants: the process ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        corelog::add_callback("stderr", stderrSink, nullptr, corelog::Verbosity_MAX);
        Orvane::InertialDamping(Eigen::MatrixXd::Zero(12, 12), nonSquare);
      },
      "Mass matrix must be square, but it is 12 x 11");
  EXPECT_DEATH(
      {
        corelog::add_callback("stderr", stderrSink, nullptr, corelog::Verbosity_MAX);
        Orvane::InertialDamping(Eigen::MatrixXd::Zero(9, 12), *massMatrix(mesh));
      },
      "Inertia modes must have same number or rows \\(9\\) as mass matrix \\(12\\)");
}

}  // namespace
