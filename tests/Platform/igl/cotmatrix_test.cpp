// Oracle: for a piecewise-linear function u on the mesh, -uᵀ L u is its
// Dirichlet energy, the sum over triangles of area x |grad u|², with the
// gradient worked out per triangle from its corner values.
#include <igl/cotmatrix.h>

#include <cmath>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "Halden/tetLaplacian.h"
#include "fixtures/Random.h"
#include "fixtures/TetArrays.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

// Checks igl::cotmatrix on triangle and tet meshes against answers worked out by other means. For
// triangles, arraysOf turns a fixture mesh into matrices and dirichletEnergy supplies the
// reference value; for tets, tetCotmatrix builds the matrix that is held against a
// finite-difference stencil and a second Laplacian. The sign convention runs through all of it:
// diagonals are negative, so -u.dot(L * u) is the non-negative energy. Stored zeros count as part
// of the result, and the thread-count tests compare values exactly rather than within a tolerance.
struct Arrays {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
};

// Vertex i stays row i, so the triangle indices can be copied unchanged. The matrices start
// uninitialized and the two loops fill every row.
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
    // The length of n is twice the triangle's area, hence the 0.5 * n.norm() below. With corners
    // (0,0,0), (1,0,0), (0,1,0) and u = 0, 1, 0, n is (0,0,1), the gradient (1,0,0) and the energy
    // 0.5. A triangle without area would divide by zero here.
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
    // Shifts each coordinate by at most 0.05, so the comparison does not rest on the regular
    // angles of the fixtures.
    for (Eigen::Index i = 0; i < a.V.size(); ++i) a.V.data()[i] += 0.05 * unit(rng);
    Eigen::SparseMatrix<double> L;
    igl::cotmatrix(a.V, a.F, L);
    ASSERT_EQ(L.rows(), a.V.rows());
    ASSERT_EQ(L.cols(), a.V.rows());
    // Storing into a VectorXd draws the random values once. Kept as an unevaluated expression, u
    // would be drawn anew at each use and the two energies would belong to different functions.
    const Eigen::VectorXd u = Eigen::VectorXd::NullaryExpr(a.V.rows(), [&] { return unit(rng); });
    const double energy = dirichletEnergy(a, u);
    // The bound grows with the number of summed triangles and with the energy; the 1.0 keeps it
    // from vanishing when the energy is small.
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
  // Vertex 4 at (7, 7, 7) belongs to no triangle, which shows that the matrix size comes from V
  // and not from the largest index in F.
  a.V << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 7, 7, 7;
  a.F << 0, 1, 2, 0, 2, 3;
  Eigen::SparseMatrix<double> L;
  igl::cotmatrix(a.V, a.F, L);
  // nonZeros() counts stored entries, zero-valued ones included, so the diagonal's two entries
  // belong to the 14.
  EXPECT_EQ(L.nonZeros(), 4 + 2 * 5) << "four diagonal entries, five edges both ways; vertex 4 has none";
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(5, 5);
  for (const auto& [i, j] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 0}}) expected(i, j) = expected(j, i) = 0.5;
  // A diagonal entry is minus the sum of its row's other entries: two sides at 0.5 each and, at
  // vertices 0 and 2, the cut at 0.
  for (int i = 0; i < 4; ++i) expected(i, i) = -1.0;
  EXPECT_LT((Eigen::MatrixXd(L) - expected).cwiseAbs().maxCoeff(), 1e-15);
  bool diagonalStored = false;
  // Walks the stored entries of column 2, because coeff(0, 2) would return 0 whether the entry is
  // stored or absent.
  for (Eigen::SparseMatrix<double>::InnerIterator it(L, 2); it; ++it) diagonalStored |= it.row() == 0;
  EXPECT_TRUE(diagonalStored) << "the entry (0, 2) is stored";
}

TEST(Cotmatrix, IndependentOfTheThreadCount) {
  const Arrays a = arraysOf(Orvane::test::torusGrid(80, 40));  // 6400 triangles
  Eigen::SparseMatrix<double> one, many;
  Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { igl::cotmatrix(a.V, a.F, one); });
  Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { igl::cotmatrix(a.V, a.F, many); });
  // Must stop the test on a mismatch, since the loop below reads both raw arrays up to the count
  // of the first.
  ASSERT_EQ(one.nonZeros(), many.nonZeros());
  for (Eigen::Index k = 0; k < one.nonZeros(); ++k) {
    ASSERT_EQ(one.innerIndexPtr()[k], many.innerIndexPtr()[k]);
    ASSERT_EQ(one.valuePtr()[k], many.valuePtr()[k]);
  }
}

TEST(Cotmatrix, CornersOutsideTheVerticesAreRefused) {
  Arrays a = arraysOf(Orvane::test::tetrahedron());
  Orvane::test::TetArrays tets = Orvane::test::tetArraysOf(Orvane::test::makeTetCubeGrid(1));
  Eigen::SparseMatrix<double> L;
  // Returns the text of the exception so that the wording is tested too. Another exception type is
  // not caught and fails the test.
  const auto message = [&](const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
    try {
      igl::cotmatrix(V, F, L);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  // The mesh has vertices 0 to 3, so -1 and 4 are the nearest invalid indices on either side; for
  // the eight grid vertices below they are -1 and 8.
  for (const int corner : {-1, 4}) {
    a.F(2, 1) = corner;
    EXPECT_EQ(message(a.V, a.F), "cotmatrix: a triangle corner is not a vertex") << corner;
  }
  for (const int corner : {-1, 8}) {
    tets.T(3, 2) = corner;
    EXPECT_EQ(message(tets.V, tets.T), "cotmatrix: a tet corner is not a vertex") << corner;
  }
  // The column count of the index matrix decides which message applies: four columns are judged as
  // tets, five get the triangle message. Zero indices are valid corners, so only the shape can be
  // at fault.
  EXPECT_EQ(message(tets.V, Eigen::MatrixXi::Zero(2, 5)), "cotmatrix: positions and triangles need three columns");
  EXPECT_EQ(message(Eigen::MatrixXd::Zero(8, 2), Eigen::MatrixXi::Zero(2, 4)),
            "cotmatrix: positions need three columns and tets four");
}

// Tets. Oracles: on the cube grid, linear elements give the seven-point
// finite-difference stencil; on jittered grids, the gradient-product
// Laplacian of the tet library, of opposite sign.

Eigen::SparseMatrix<double> tetCotmatrix(const Orvane::test::TetArrays& a) {
  Eigen::SparseMatrix<double> L;
  igl::cotmatrix(a.V, a.T, L);
  return L;
}

TEST(CotmatrixTets, SevenPointStencilOnTheCubeGrid) {
  constexpr int kCells = 4;
  for (const double h : {1.0, 0.25}) {
    const auto grid = Orvane::test::makeTetCubeGrid(kCells, h);
    const auto a = Orvane::test::tetArraysOf(grid);
    const Eigen::SparseMatrix<double> L = tetCotmatrix(a);
    ASSERT_EQ(L.rows(), grid.numVertices);
    // Every edge both ways and every diagonal, also the zero entries.
    std::set<std::pair<int, int>> pattern;
    // Collects all 16 ordered corner pairs of each tet. The set merges the pairs that neighbouring
    // tets share.
    for (int t = 0; t < grid.numTets(); ++t) {
      for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) pattern.emplace(a.T(t, y), a.T(t, x));
      }
    }
    std::set<std::pair<int, int>> stored;
    for (int j = 0; j < L.outerSize(); ++j) {
      for (Eigen::SparseMatrix<double>::InnerIterator it(L, j); it; ++it) stored.emplace(static_cast<int>(it.row()), j);
    }
    EXPECT_EQ(stored, pattern) << h;
    EXPECT_EQ(Eigen::MatrixXd(L), Eigen::MatrixXd(L.transpose())) << "symmetric bit for bit";

    const Eigen::VectorXd rowSums = L * Eigen::VectorXd::Ones(L.cols());
    EXPECT_LT(rowSums.cwiseAbs().maxCoeff(), 1e-13 * h);
    // Each column of V is a linear function, which the Laplacian sends to zero at interior
    // vertices only. The loops therefore run from 1 to kCells - 1 and leave out the boundary.
    const Eigen::MatrixXd LV = L * a.V;
    for (int k = 1; k < kCells; ++k) {
      for (int j = 1; j < kCells; ++j) {
        for (int i = 1; i < kCells; ++i) {
          const int v = grid.vertex(i, j, k);
          EXPECT_LT(LV.row(v).cwiseAbs().maxCoeff(), 1e-13 * h) << "x, y and z lie in the kernel";
          for (Eigen::SparseMatrix<double>::InnerIterator it(L, v); it; ++it) {
            const Eigen::Vector3d d = (a.V.row(it.row()) - a.V.row(v)).transpose() / h;
            // The offset in grid steps, summed over the axes: 0 for the vertex itself, 1 for an
            // axis neighbour, 2 or 3 for a face or body diagonal.
            const double rounded = d.cwiseAbs().sum();
            // Entries scale with length, so h = 0.25 gives 0.25 for each of the six axis
            // neighbours and -1.5 at the centre. Diagonal edges are stored but must be zero.
            const double expected = it.row() == v ? -6.0 * h : std::abs(rounded - 1.0) < 1e-9 ? h : 0.0;
            EXPECT_NEAR(it.value(), expected, 1e-13 * h) << "row " << v << " column " << it.row() << " h " << h;
          }
        }
      }
    }
  }
}

TEST(CotmatrixTets, OppositeOfTheGradientLaplacianOnJitteredGrids) {
  auto rng = Orvane::test::seededEngine(302);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const double jitter : {0.05, 0.2}) {
    const auto grid = Orvane::test::disorderedTetGrid(6, 1.0 / 6, {jitter / 6, 0.0, 0.2}, rng);
    const auto a = Orvane::test::tetArraysOf(grid);
    const Eigen::SparseMatrix<double> L = tetCotmatrix(a);
    const Halden::SparseMatrix K = Orvane::tetLaplacian(Orvane::test::tetMeshOf(grid), false);
    const Eigen::VectorXd x = Eigen::VectorXd::NullaryExpr(L.cols(), [&] { return unit(rng); });
    // MultiplyVector writes through a raw pointer, so Kx needs its full size beforehand.
    Eigen::VectorXd Kx(x.size());
    K.MultiplyVector(x.data(), Kx.data());
    const Eigen::VectorXd Lx = L * x;
    // The two operators have opposite signs, so their results cancel in the sum. The bound is
    // relative to the largest entry of Kx.
    EXPECT_LT((Lx + Kx).cwiseAbs().maxCoeff(), 1e-13 * Kx.cwiseAbs().maxCoeff()) << jitter;
  }
}

TEST(CotmatrixTets, RigidMotionsKeepItAndScalesScaleIt) {
  auto rng = Orvane::test::seededEngine(303);
  const auto grid = Orvane::test::disorderedTetGrid(4, 0.25, {0.04, 0.0, 0.0}, rng);
  const auto a = Orvane::test::tetArraysOf(grid);
  const Eigen::SparseMatrix<double> L = tetCotmatrix(a);
  const double size = Eigen::MatrixXd(L).cwiseAbs().maxCoeff();
  // Largest entry difference after dividing out the scale s, relative to the largest entry of L.
  // The stored count must match as well, so no entry may be dropped at an extreme scale.
  const auto distance = [&](const Eigen::SparseMatrix<double>& other, double s) {
    EXPECT_EQ(other.nonZeros(), L.nonZeros());
    return (Eigen::MatrixXd(other) / s - Eigen::MatrixXd(L)).cwiseAbs().maxCoeff() / size;
  };
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 3).normalized()).toRotationMatrix();
  Orvane::test::TetArrays moved = a;
  // Points are rows, so rotating by R means multiplying by its transpose from the right.
  moved.V = (a.V * R.transpose()).rowwise() + Eigen::RowVector3d(5.0, -3.0, 2.0);
  EXPECT_LT(distance(tetCotmatrix(moved), 1.0), 1e-13);
  // Volumes change by 1e-24 or 1e24 while the entries change only by 1e-8 or 1e8, so an absolute
  // cutoff on volume would show up here.
  for (const double s : {1e-8, 1e8}) {
    Orvane::test::TetArrays scaled = a;
    scaled.V *= s;
    EXPECT_LT(distance(tetCotmatrix(scaled), s), 1e-13) << s;
  }
}

TEST(CotmatrixTets, IndependentOfTheThreadCount) {
  auto rng = Orvane::test::seededEngine(304);
  const auto a = Orvane::test::tetArraysOf(Orvane::test::disorderedTetGrid(16, 1.0 / 16, {0.01, 0.0, 0.0}, rng));
  Eigen::SparseMatrix<double> one, many;
  Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { igl::cotmatrix(a.V, a.T, one); });
  Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { igl::cotmatrix(a.V, a.T, many); });
  ASSERT_EQ(one.nonZeros(), many.nonZeros());
  // The outer index array has one more element than there are columns, hence the <=. Equal column
  // starts make the entry-by-entry comparison below one of like with like.
  for (Eigen::Index j = 0; j <= one.outerSize(); ++j) ASSERT_EQ(one.outerIndexPtr()[j], many.outerIndexPtr()[j]);
  for (Eigen::Index k = 0; k < one.nonZeros(); ++k) {
    ASSERT_EQ(one.innerIndexPtr()[k], many.innerIndexPtr()[k]);
    ASSERT_EQ(one.valuePtr()[k], many.valuePtr()[k]);
  }
}

}  // namespace
