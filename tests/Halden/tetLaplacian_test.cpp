/*
 * Checks the tetrahedral Laplacian L, its boundary term B and the biharmonic matrix against values
 * worked out by hand or rebuilt with dense Eigen algebra. Small meshes go through the Orvane
 * functions, and the resulting sparse matrices are turned into dense ones or applied to vectors.
 * Several tests rest on one identity: L + B sends linear fields to zero at each vertex, while L
 * alone does not. Further cases cover inverted tets, a face shared by three tets, and equal
 * results across thread counts.
 */
#include "Halden/tetLaplacian.h"

#include <array>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;
using Halden::SparseMatrix;
using Orvane::test::csrOf;
using Orvane::test::toDense;

/// A jittered cube grid; with `inverted` every tet is inside out.
TetMesh jitteredGrid(int cells, bool inverted, std::uint64_t salt) {
  // Both orientations must draw the same jitter for a given salt, because
  // InsideOutMeshesGiveTheSameOperators subtracts their matrices entry by entry.
  auto rng = Orvane::test::seededEngine(salt);
  // The jitter scales with the grid spacing, so tets keep their proportions at any resolution:
  // with 4 cells the spacing is 0.25 and the jitter 0.0375.
  return Orvane::test::tetMeshOf(
      Orvane::test::disorderedTetGrid(cells, 1.0 / cells, {0.15 / cells, 0.0, inverted ? 1.0 : 0.0}, rng));
}

VectorXd linearField(const TetMesh& mesh, const Vector3d& slope, double offset) {
  VectorXd u(mesh.getNumVertices());
  for (int v = 0; v < mesh.getNumVertices(); ++v) u[v] = slope.dot(mesh.getVertex(v)) + offset;
  return u;
}

VectorXd apply(const SparseMatrix& A, const VectorXd& x) {
  VectorXd y(A.GetNumRows());
  A.MultiplyVector(x.data(), y.data());
  return y;
}

TEST(TetLaplacian, UnitTetrahedron) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  MatrixXd expected(4, 4);
  // Entry (i, j) is the volume times the dot product of the gradients of two corner functions.
  // Here grad phi_0 = (-1, -1, -1) and the other three are the unit axes, so with volume 1/6 entry
  // (0, 0) is 3/6, (0, 1) is -1/6 and (1, 2) is 0.
  expected << 3, -1, -1, -1, -1, 1, 0, 0, -1, 0, 1, 0, -1, 0, 0, 1;
  expected /= 6.0;
  const MatrixXd L = toDense(Orvane::tetLaplacian(mesh, false));
  EXPECT_TRUE(L.isApprox(expected, 1e-15)) << L;

  std::unique_ptr<SparseMatrix> laplacian, boundary;
  const SparseMatrix sum = Orvane::tetLaplacianWithBoundary(mesh, &laplacian, &boundary);
  ASSERT_NE(laplacian, nullptr);
  ASSERT_NE(boundary, nullptr);
  EXPECT_TRUE(toDense(*laplacian).isApprox(expected, 1e-15));
  // All four faces are boundary faces; each vertex lies on three, which
  // together touch every corner.
  const auto B = csrOf(*boundary);
  // Offsets four apart mean each row stores four columns, even where the terms cancel: in entry
  // (1, 2) the face y = 0 adds 1/6 and the slanted face takes 1/6 away.
  EXPECT_EQ(B.offsets, (std::vector<int>{0, 4, 8, 12, 16}));
  EXPECT_TRUE(toDense(sum).isApprox(toDense(*laplacian) + toDense(*boundary), 1e-15));
  // Of the faces at vertex 1 only the slanted one (area sqrt(3) / 2, inward
  // normal -(1, 1, 1) / sqrt(3)) sees phi_1 change: a third of its area
  // times the inward derivative -1 / sqrt(3).
  EXPECT_NEAR(toDense(*boundary)(1, 1), -1.0 / 6.0, 1e-16);
}

TEST(TetLaplacian, RowsSumToZeroAndLinearFieldsAreAnnihilated) {
  // Oracle: for a linear u, L u is the outward flux of grad u through each
  // vertex's share of the boundary and B u the same flux inwards, so
  // (L + B) u vanishes at every vertex, boundary included.
  for (const bool inverted : {false, true}) {
    const TetMesh mesh = jitteredGrid(4, inverted, 71);
    const SparseMatrix L = Orvane::tetLaplacian(mesh, false);
    VectorXd rowSums(mesh.getNumVertices());
    L.RowSums(rowSums.data());
    EXPECT_LT(rowSums.cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_LT(apply(L, VectorXd::Ones(mesh.getNumVertices())).cwiseAbs().maxCoeff(), 1e-14);
    const MatrixXd dense = toDense(L);
    EXPECT_LT((dense - dense.transpose()).cwiseAbs().maxCoeff(), 1e-15);

    const SparseMatrix A = Orvane::tetLaplacianWithBoundary(mesh);
    const VectorXd u = linearField(mesh, Vector3d(0.7, -1.3, 2.1), 0.4);
    EXPECT_LT(apply(A, u).cwiseAbs().maxCoeff(), 1e-13) << (inverted ? "inverted" : "positive");
    // Without B the same field leaves a residue, which shows that the zero above comes from the
    // boundary term and not from a vanishing matrix.
    EXPECT_GT(apply(L, u).cwiseAbs().maxCoeff(), 1e-2);
  }
}

TEST(TetLaplacian, InsideOutMeshesGiveTheSameOperators) {
  const TetMesh positive = jitteredGrid(3, false, 72);
  const TetMesh inverted = jitteredGrid(3, true, 72);
  std::unique_ptr<SparseMatrix> L1, B1, L2, B2;
  Orvane::tetLaplacianWithBoundary(positive, &L1, &B1);
  Orvane::tetLaplacianWithBoundary(inverted, &L2, &B2);
  EXPECT_LT((toDense(*L1) - toDense(*L2)).cwiseAbs().maxCoeff(), 1e-14);
  EXPECT_LT((toDense(*B1) - toDense(*B2)).cwiseAbs().maxCoeff(), 1e-14);
  const MatrixXd H1 = toDense(Orvane::biharmonicMatrix(positive));
  const MatrixXd H2 = toDense(Orvane::biharmonicMatrix(inverted));
  EXPECT_LT((H1 - H2).cwiseAbs().maxCoeff(), 1e-10 * H1.cwiseAbs().maxCoeff());
}

TEST(TetLaplacian, SquaredAndBiharmonicProducts) {
  const TetMesh mesh = jitteredGrid(3, false, 73);
  const MatrixXd L = toDense(Orvane::tetLaplacian(mesh, false));
  const MatrixXd squared = toDense(Orvane::tetLaplacian(mesh, true));
  const double tolerance = 64 * std::numeric_limits<double>::epsilon() * squared.cwiseAbs().maxCoeff();
  EXPECT_LT((squared - L.transpose() * L).cwiseAbs().maxCoeff(), tolerance);
  EXPECT_LT((squared - squared.transpose()).cwiseAbs().maxCoeff(), tolerance);

  const MatrixXd A = toDense(Orvane::tetLaplacianWithBoundary(mesh));
  VectorXd m(mesh.getNumVertices());
  mesh.vertexVolumes(m.data());
  auto rng = Orvane::test::seededEngine(74);
  std::uniform_real_distribution<double> positive(0.5, 2.0);
  VectorXd w(mesh.getNumVertices());
  for (double& x : w) x = positive(rng);

  const MatrixXd plain = toDense(Orvane::biharmonicMatrix(mesh));
  const MatrixXd weighted = toDense(Orvane::biharmonicMatrix(mesh, w.data()));
  const VectorXd ones = VectorXd::Ones(mesh.getNumVertices());
  const MatrixXd unitWeights = toDense(Orvane::biharmonicMatrix(mesh, ones.data()));
  const MatrixXd expectedPlain = A.transpose() * m.cwiseInverse().asDiagonal() * A;
  // The weight multiplies the reciprocal vertex volume: the middle diagonal is w / m, which falls
  // back to 1 / m when no weights are given.
  const MatrixXd expectedWeighted = A.transpose() * w.cwiseQuotient(m).asDiagonal() * A;
  const double scale = expectedPlain.cwiseAbs().maxCoeff();
  EXPECT_LT((plain - expectedPlain).cwiseAbs().maxCoeff(), 1e-13 * scale);
  EXPECT_LT((weighted - expectedWeighted).cwiseAbs().maxCoeff(), 1e-13 * scale);
  EXPECT_LT((unitWeights - plain).cwiseAbs().maxCoeff(), 1e-13 * scale);
  // Positive semi-definite: no eigenvalue below rounding.
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eigen(0.5 * (plain + plain.transpose()));
  // Linear fields lie in the kernel of A, so several eigenvalues are zero in exact arithmetic and
  // may come out slightly negative.
  EXPECT_GT(eigen.eigenvalues().minCoeff(), -1e-10 * scale);
}

TEST(TetLaplacian, NonManifoldMeshesAreRefused) {
  const double positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0.2, 0.2, -3};
  // Face (1, 2, 3) belongs to all three tets, with vertex 0, 4 or 5 opposite to it.
  const int tets[] = {0, 1, 2, 3, 1, 2, 3, 4, 5, 1, 2, 3};
  const TetMesh mesh(6, positions, 3, tets, 1e6, 0.45, 1000);
  const std::string message = "Face in tet mesh has more than two adjacent tets.";
  std::unique_ptr<SparseMatrix> L, B;
  Orvane::test::expectCheckFailure([&] { Orvane::tetLaplacianWithBoundary(mesh, &L, &B); }, message);
  // A failed call must leave the output pointers null, so no half-built matrix reaches the caller.
  EXPECT_EQ(L, nullptr);
  EXPECT_EQ(B, nullptr);
  Orvane::test::expectCheckFailure([&] { Orvane::biharmonicMatrix(mesh); }, message);
  // The plain Laplacian needs no boundary.
  EXPECT_EQ(Orvane::tetLaplacian(mesh, false).GetNumRows(), 6);
}

TEST(TetLaplacian, ResultDoesNotDependOnTheThreadCount) {
  const TetMesh mesh = jitteredGrid(6, false, 75);
  const auto run = [&] {
    std::unique_ptr<SparseMatrix> L, B;
    const SparseMatrix A = Orvane::tetLaplacianWithBoundary(mesh, &L, &B);
    return std::array{csrOf(A), csrOf(*L), csrOf(*B), csrOf(Orvane::biharmonicMatrix(mesh))};
  };
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  // Equality is exact, with no tolerance, so contributions have to be summed in an order that does
  // not depend on how the work is split.
  for (std::size_t i = 0; i < few.size(); ++i) EXPECT_EQ(few[i], many[i]) << "matrix " << i;
}

}  // namespace
