// Oracle: the cube grid's volume and the cells' own share, h³ for every
// interior vertex (24 tets of h³ / 6, a quarter each); on jittered grids the
// sum of the tet volumes of the tet library.
#include <igl/massmatrix.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/Random.h"
#include "fixtures/TetArrays.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

TEST(Massmatrix, DiagonalSummingToTheVolume) {
  constexpr int kCells = 4;
  for (const double h : {1.0, 0.25}) {
    const auto grid = Orvane::test::makeTetCubeGrid(kCells, h);
    const auto a = Orvane::test::tetArraysOf(grid);
    Eigen::SparseMatrix<double> M;
    igl::massmatrix(a.V, a.T, igl::MASSMATRIX_TYPE_BARYCENTRIC, M);
    ASSERT_EQ(M.rows(), grid.numVertices);
    ASSERT_EQ(M.nonZeros(), grid.numVertices);
    for (int i = 0; i < grid.numVertices; ++i) {
      ASSERT_EQ(M.innerIndexPtr()[i], i);
      ASSERT_EQ(M.outerIndexPtr()[i], i);
    }
    const double volume = std::pow(kCells * h, 3);
    EXPECT_NEAR(M.sum(), volume, 1e-15 * grid.numTets() * volume);
    for (int k = 1; k < kCells; ++k) {
      for (int j = 1; j < kCells; ++j) {
        for (int i = 1; i < kCells; ++i) EXPECT_NEAR(M.coeff(grid.vertex(i, j, k), grid.vertex(i, j, k)), h * h * h, 1e-15 * h * h * h);
      }
    }
    // The corner on the cells' cut diagonal is in all six tets of its cell,
    // the next corner along x in two.
    EXPECT_NEAR(M.coeff(0, 0), h * h * h / 4.0, 1e-15 * h * h * h);
    const int corner = grid.vertex(kCells, 0, 0);
    EXPECT_NEAR(M.coeff(corner, corner), h * h * h / 12.0, 1e-15 * h * h * h);
  }

  auto rng = Orvane::test::seededEngine(311);
  const auto grid = Orvane::test::disorderedTetGrid(5, 0.2, {0.03, 0.1, 0.3}, rng);
  const auto a = Orvane::test::tetArraysOf(grid);
  Eigen::SparseMatrix<double> M;
  igl::massmatrix(a.V, a.T, igl::MASSMATRIX_TYPE_BARYCENTRIC, M);
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  double volume = 0.0;
  for (int e = 0; e < mesh.getNumElements(); ++e) volume += std::abs(mesh.elementVolume(e));
  EXPECT_NEAR(M.sum(), volume, 1e-14 * volume);
}

TEST(Massmatrix, BadArraysAreRefused) {
  auto a = Orvane::test::tetArraysOf(Orvane::test::makeTetCubeGrid(1));
  Eigen::SparseMatrix<double> M;
  const auto message = [&](const Orvane::test::TetArrays& arrays, igl::MassMatrixType type) {
    try {
      igl::massmatrix(arrays.V, arrays.T, type, M);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message(a, static_cast<igl::MassMatrixType>(7)), "massmatrix: only barycentric lumping is available");
  a.T(1, 3) = 8;
  EXPECT_EQ(message(a, igl::MASSMATRIX_TYPE_BARYCENTRIC), "massmatrix: a tet corner is not a vertex");
  a.T = Eigen::MatrixXi::Zero(1, 3);
  EXPECT_EQ(message(a, igl::MASSMATRIX_TYPE_BARYCENTRIC), "massmatrix: positions need three columns and tets four");
}

}  // namespace
