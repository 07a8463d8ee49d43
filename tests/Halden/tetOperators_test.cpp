#include "Halden/tetOperators.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <Eigen/LU>
#include <gtest/gtest.h>

#include "Halden/cubicMesh.h"
#include "Halden/sparseMatrixRowBuilder.h"
#include "Halden/tetMesh.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/TetCubeGrid.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::Csr;
using Orvane::test::csrOf;
using Orvane::test::toDense;

const std::vector<double> kUnitTet{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
// Material of the meshes; the operators do not read it.
constexpr double kE = 1e6, kNu = 0.45, kDensity = 1000.0;

struct Operators {
  std::unique_ptr<SparseMatrix> gradient;
  std::unique_ptr<SparseMatrix> laplacian;
};

Operators assemble(const VolumetricMesh& mesh, const double* weights = nullptr) {
  Operators out;
  assembleTetOperators(&mesh, &out.gradient, &out.laplacian, weights);
  return out;
}

TEST(TetOperators, UnitTetrahedron) {
  double g[12];
  tetShapeGradients(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0),
                    Eigen::Vector3d(0, 0, 1), g);
  EXPECT_EQ(std::vector<double>(g, g + 12), (std::vector<double>{-1, -1, -1, 1, 0, 0, 0, 1, 0, 0, 0, 1}));

  const int corners[4] = {0, 1, 2, 3};
  const TetMesh mesh(4, kUnitTet.data(), 1, corners, kE, kNu, kDensity);
  const Operators ops = assemble(mesh);
  Eigen::Matrix4d expected;
  expected << 3, -1, -1, -1, -1, 1, 0, 0, -1, 0, 1, 0, -1, 0, 0, 1;
  EXPECT_EQ(toDense(*ops.laplacian), expected);
  EXPECT_EQ(ops.laplacian->GetNumEntries(), 16);  // zero products are stored too
  EXPECT_EQ(toDense(*ops.gradient), (Eigen::MatrixXd(3, 4) << -1, 1, 0, 0, -1, 0, 1, 0, -1, 0, 0, 1).finished());

  const double volume = 1.0 / 6.0;
  const Operators weighted = assemble(mesh, &volume);
  const Eigen::MatrixXd scaled = toDense(*weighted.laplacian);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(scaled.row(i).sum(), 0.0, 1e-16);
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(scaled(i, j), expected(i, j) / 6.0);
  }
}

TEST(TetOperators, OutputsOnRequest) {
  const int corners[8] = {0, 1, 2, 3, 1, 2, 3, 4};
  std::vector<double> positions = kUnitTet;
  positions.insert(positions.end(), {1, 1, 1});
  const TetMesh mesh(5, positions.data(), 2, corners, kE, kNu, kDensity);

  std::unique_ptr<SparseMatrix> gradient;
  assembleTetOperators(&mesh, &gradient, nullptr, nullptr);
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->GetNumRows(), 6);
  EXPECT_EQ(gradient->GetNumColumns(), 5);
  EXPECT_EQ(csrOf(*gradient).offsets, (std::vector<int>{0, 4, 8, 12, 16, 20, 24}));

  std::unique_ptr<SparseMatrix> laplacian;
  assembleTetOperators(&mesh, nullptr, &laplacian, nullptr);
  ASSERT_NE(laplacian, nullptr);
  // Two tetrahedra sharing a face: the sum of their own matrices.
  const int first[4] = {0, 1, 2, 3}, second[4] = {1, 2, 3, 4};
  const Eigen::MatrixXd a = toDense(*assemble(TetMesh(5, positions.data(), 1, first, kE, kNu, kDensity)).laplacian);
  const Eigen::MatrixXd b = toDense(*assemble(TetMesh(5, positions.data(), 1, second, kE, kNu, kDensity)).laplacian);
  EXPECT_TRUE(toDense(*laplacian).isApprox(a + b, 1e-15));

  const TetMesh empty(3, positions.data(), 0, nullptr, kE, kNu, kDensity);
  const Operators none = assemble(empty);
  EXPECT_EQ(csrOf(*none.laplacian), (Csr{3, 3, {0, 0, 0, 0}, {}, {}}));
  EXPECT_EQ(csrOf(*none.gradient), (Csr{0, 3, {0}, {}, {}}));
}

TEST(TetOperators, GridOperatorsReproduceLinearFields) {
  // Oracles: G maps a linear field to its constant gradient, and the
  // Laplacian annihilates it at every interior vertex (and its rows sum to 0).
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(6);
  auto rng = Orvane::test::seededEngine(19);
  std::uniform_real_distribution<double> jitter(-0.15, 0.15);
  for (double& x : grid.positions) x += jitter(rng);
  const TetMesh mesh(grid.numVertices, grid.positions.data(), grid.numTets(), grid.tets.data(), kE, kNu, kDensity);
  std::vector<double> volumes(static_cast<std::size_t>(grid.numTets()));
  for (int e = 0; e < grid.numTets(); ++e) {
    Eigen::Matrix3d edges;
    const double* p0 = mesh.getVertices() + 3 * mesh.elementVertexIndex(e, 0);
    for (int k = 1; k < 4; ++k) {
      const double* p = mesh.getVertices() + 3 * mesh.elementVertexIndex(e, k);
      edges.col(k - 1) << p[0] - p0[0], p[1] - p0[1], p[2] - p0[2];
    }
    volumes[static_cast<std::size_t>(e)] = edges.determinant() / 6.0;
    ASSERT_GT(volumes[static_cast<std::size_t>(e)], 0.0);
  }
  const Operators ops = assemble(mesh, volumes.data());

  const Eigen::Vector3d slope(0.3, -1.2, 2.0);
  Eigen::VectorXd field(grid.numVertices);
  for (int v = 0; v < grid.numVertices; ++v) {
    field[v] = slope.dot(Eigen::Map<const Eigen::Vector3d>(mesh.getVertices() + 3 * v)) + 4.0;
  }
  Eigen::VectorXd gradients(3 * grid.numTets());
  ops.gradient->MultiplyVector(field.data(), gradients.data());
  for (int e = 0; e < grid.numTets(); ++e) {
    EXPECT_LT((gradients.segment<3>(3 * e) - slope).norm(), 1e-12) << "tet " << e;
  }
  Eigen::VectorXd laplacianOfField(grid.numVertices), rowSums(grid.numVertices);
  ops.laplacian->MultiplyVector(field.data(), laplacianOfField.data());
  ops.laplacian->RowSums(rowSums.data());
  for (int k = 1; k < 6; ++k) {
    for (int j = 1; j < 6; ++j) {
      for (int i = 1; i < 6; ++i) EXPECT_NEAR(laplacianOfField[grid.vertex(i, j, k)], 0.0, 1e-12);
    }
  }
  EXPECT_LT(rowSums.cwiseAbs().maxCoeff(), 1e-13);
  // Symmetric to the bit: each pair's products are the same numbers summed in the same order.
  EXPECT_EQ(csrOf(*ops.laplacian), csrOf(SparseMatrix(*ops.laplacian, SparseMatrix::TransposeTag{})));
}

TEST(TetOperators, ResultDoesNotDependOnTheThreadCount) {
  // Vertex (0,0,0) of a fan of 40 tetrahedra lies in more elements than a row
  // reserves by default; its row must still come out the same.
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(10);
  auto rng = Orvane::test::seededEngine(20);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  for (double& x : grid.positions) x += jitter(rng);
  // The fan's tetrahedra are spread over the element list, so that different
  // threads add them to the hub's row.
  const int hub = grid.numVertices;
  grid.positions.insert(grid.positions.end(), {-3.0, -3.0, -3.0});
  std::vector<int> tets;
  const int stride = grid.numTets() / 40;
  for (int e = 0; e < grid.numTets(); ++e) {
    if (e % stride == 0 && e / stride < 40) tets.insert(tets.end(), {hub, e / stride, e / stride + 1, e / stride + 12});
    tets.insert(tets.end(), grid.tets.begin() + 4 * e, grid.tets.begin() + 4 * e + 4);
  }
  const TetMesh mesh(hub + 1, grid.positions.data(), static_cast<int>(tets.size() / 4), tets.data(), kE, kNu, kDensity);
  auto run = [&] {
    const Operators ops = assemble(mesh);
    return std::make_pair(csrOf(*ops.gradient), csrOf(*ops.laplacian));
  };
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  EXPECT_EQ(few.first, many.first);
  EXPECT_EQ(few.second, many.second);
}

TEST(TetOperators, LaplacianBitsEqualTheRowBuildersSums) {
  // Oracle: every element's 16 weighted products added to a row builder one
  // element at a time, in reverse order; the builder sums each entry in
  // ascending order of value. Element 0 repeats a corner, so its vertex row
  // takes two corners' entries and its values are not finite.
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(6);
  auto rng = Orvane::test::seededEngine(27);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2), weight(0.5, 2.0);
  for (double& x : grid.positions) x += jitter(rng);
  std::vector<int> tets = {3, 3, 10, 50};
  tets.insert(tets.end(), grid.tets.begin(), grid.tets.end());
  const int numTets = static_cast<int>(tets.size() / 4);
  std::vector<double> weights(static_cast<std::size_t>(numTets));
  for (double& w : weights) w = weight(rng);
  const TetMesh mesh(grid.numVertices, grid.positions.data(), numTets, tets.data(), kE, kNu, kDensity);

  // Room for every entry of a row, so that each row is merged once, at the end.
  SparseMatrixRowBuilder oracle(grid.numVertices, grid.numVertices, 512);
  for (int e = numTets - 1; e >= 0; --e) {
    double g[12];
    elementShapeGradients(mesh, e, g);
    const int* corners = mesh.getVertexIndices(e);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        oracle.AddEntry(corners[i], corners[j],
                        (g[3 * i] * g[3 * j] + g[3 * i + 1] * g[3 * j + 1] + g[3 * i + 2] * g[3 * j + 2]) *
                            weights[static_cast<std::size_t>(e)]);
  }
  const Csr expected = csrOf(oracle.BuildMatrix());
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    const Csr got = Orvane::test::withThreads(threads, [&] { return csrOf(*assemble(mesh, weights.data()).laplacian); });
    ASSERT_EQ(got.offsets, expected.offsets);
    ASSERT_EQ(got.indices, expected.indices);
    ASSERT_EQ(got.values.size(), expected.values.size());
    // Bits equal; a NaN's sign and payload follow the arrival order, in the
    // builder too.
    for (std::size_t k = 0; k < got.values.size(); ++k) {
      if (std::isnan(expected.values[k])) {
        EXPECT_TRUE(std::isnan(got.values[k])) << k;
      } else {
        EXPECT_EQ(std::memcmp(&got.values[k], &expected.values[k], sizeof(double)), 0) << k;
      }
    }
  }
  // The repeated corner's row holds entries that are not finite.
  const std::size_t row = 3;
  bool finite = true;
  for (int k = expected.offsets[row]; k < expected.offsets[row + 1]; ++k)
    finite = finite && std::isfinite(expected.values[static_cast<std::size_t>(k)]);
  EXPECT_FALSE(finite);
}

TEST(TetOperators, BadMeshesAreRejectedAndFlatTetsCarryThrough) {
  const int outside[4] = {0, 1, 2, 4};
  const TetMesh bad(4, kUnitTet.data(), 1, outside, kE, kNu, kDensity);
  std::unique_ptr<SparseMatrix> laplacian;
  try {
    assembleTetOperators(&bad, nullptr, &laplacian, nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Tetrahedron 0 has vertex index 4, but there are 4 vertices");
  }
  EXPECT_EQ(laplacian, nullptr);
  const double cube[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  const int voxel[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const CubicMesh voxels(8, cube, 1, voxel, kE, kNu, kDensity);
  EXPECT_THROW(assembleTetOperators(&voxels, nullptr, &laplacian, nullptr), std::runtime_error);
  EXPECT_THROW(assembleTetOperators(nullptr, nullptr, &laplacian, nullptr), std::runtime_error);

  const double flat[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const int corners[4] = {0, 1, 2, 3};
  const Operators ops = assemble(TetMesh(4, flat, 1, corners, kE, kNu, kDensity));
  for (const double v : csrOf(*ops.laplacian).values) EXPECT_FALSE(std::isfinite(v));
}

}  // namespace
