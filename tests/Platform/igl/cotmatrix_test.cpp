// Oracle: for a piecewise-linear function u on the mesh, -uᵀ L u is its
// Dirichlet energy, the sum over triangles of area x |grad u|², with the
// gradient worked out per triangle from its corner values.
#include <igl/cotmatrix.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

struct Arrays {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

Arrays arraysOf(const Orvane::test::TriMesh& mesh) {
  Arrays a{Eigen::MatrixXd(mesh.positions.size(), 3), Eigen::MatrixXi(mesh.triangles.size(), 3)};
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) a.V.row(static_cast<Eigen::Index>(i)) = mesh.positions[i];
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) a.F.row(static_cast<Eigen::Index>(t)) = mesh.triangles[t];
  return a;
}

double dirichletEnergy(const Arrays& a, const Eigen::VectorXd& u) {
  double energy = 0.0;
  for (Eigen::Index t = 0; t < a.F.rows(); ++t) {
    const Eigen::Vector3d p0 = a.V.row(a.F(t, 0)), p1 = a.V.row(a.F(t, 1)), p2 = a.V.row(a.F(t, 2));
    const Eigen::Vector3d e1 = p1 - p0, e2 = p2 - p0, n = e1.cross(e2);
    const double du1 = u[a.F(t, 1)] - u[a.F(t, 0)], du2 = u[a.F(t, 2)] - u[a.F(t, 0)];
    // grad u lies in the plane with grad u . e1 = du1 and grad u . e2 = du2.
    const Eigen::Vector3d gradient = (du1 * e2.cross(n) - du2 * e1.cross(n)) / n.squaredNorm();
    energy += 0.5 * n.norm() * gradient.squaredNorm();
  }
  return energy;
}

TEST(Cotmatrix, QuadraticFormIsTheDirichletEnergy) {
  auto rng = Orvane::test::seededEngine(301);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const auto& mesh : {Orvane::test::sphereGrid(9, 7), Orvane::test::torusGrid(12, 7), Orvane::test::openTriangle()}) {
    Arrays a = arraysOf(mesh);
    for (Eigen::Index i = 0; i < a.V.size(); ++i) a.V.data()[i] += 0.05 * unit(rng);
    Eigen::SparseMatrix<double> L;
    igl::cotmatrix(a.V, a.F, L);
    ASSERT_EQ(L.rows(), a.V.rows());
    ASSERT_EQ(L.cols(), a.V.rows());
    const Eigen::VectorXd u = Eigen::VectorXd::NullaryExpr(a.V.rows(), [&] { return unit(rng); });
    const double energy = dirichletEnergy(a, u);
    EXPECT_NEAR(-u.dot(L * u), energy, 1e-12 * a.F.rows() * (1.0 + energy));
    // Symmetric, with rows summing to zero.
    EXPECT_EQ(Eigen::MatrixXd(L), Eigen::MatrixXd(L.transpose()));
    EXPECT_LT((L * Eigen::VectorXd::Ones(a.V.rows())).cwiseAbs().maxCoeff(), 1e-13 * a.F.rows());
  }
}

TEST(Cotmatrix, EveryEdgeIsStoredAndRightAnglesGiveZero) {
  // The unit square cut along its diagonal (0, 2): the diagonal is opposite
  // two right angles, so its entry sums to zero yet is stored; each side is
  // opposite a 45-degree angle: cot / 2 = 1/2.
  Arrays a{Eigen::MatrixXd(5, 3), Eigen::MatrixXi(2, 3)};
  a.V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 7, 7, 7;
  a.F << 0, 1, 2, 0, 2, 3;
  Eigen::SparseMatrix<double> L;
  igl::cotmatrix(a.V, a.F, L);
  EXPECT_EQ(L.nonZeros(), 4 + 2 * 5) << "four diagonal entries, five edges both ways; vertex 4 has none";
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(5, 5);
  for (const auto& [i, j] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 0}}) expected(i, j) = expected(j, i) = 0.5;
  for (int i = 0; i < 4; ++i) expected(i, i) = -1.0;
  EXPECT_LT((Eigen::MatrixXd(L) - expected).cwiseAbs().maxCoeff(), 1e-15);
  bool diagonalStored = false;
  for (Eigen::SparseMatrix<double>::InnerIterator it(L, 2); it; ++it) diagonalStored |= it.row() == 0;
  EXPECT_TRUE(diagonalStored) << "the entry (0, 2) is stored";
}

TEST(Cotmatrix, IndependentOfTheThreadCount) {
  const Arrays a = arraysOf(Orvane::test::torusGrid(80, 40));  // 6400 triangles
  Eigen::SparseMatrix<double> one, many;
  Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { igl::cotmatrix(a.V, a.F, one); });
  Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { igl::cotmatrix(a.V, a.F, many); });
  ASSERT_EQ(one.nonZeros(), many.nonZeros());
  for (Eigen::Index k = 0; k < one.nonZeros(); ++k) {
    ASSERT_EQ(one.innerIndexPtr()[k], many.innerIndexPtr()[k]);
    ASSERT_EQ(one.valuePtr()[k], many.valuePtr()[k]);
  }
}

TEST(Cotmatrix, CornersOutsideTheVerticesAreRefused) {
  Arrays a = arraysOf(Orvane::test::tetrahedron());
  Eigen::SparseMatrix<double> L;
  for (const int corner : {-1, 4}) {
    a.F(2, 1) = corner;
    EXPECT_THROW(igl::cotmatrix(a.V, a.F, L), std::invalid_argument) << corner;
  }
}

}  // namespace
