/*
 * Checks the assembled mass matrix of tet and voxel meshes against the element matrices it is
 * summed from and against density times volume. The tests get their matrices through massOf, whose
 * flag chooses between one row per vertex and the inflated form with three. The last test also
 * passes a tet with a corner outside the mesh and expects a check failure with no matrix handed
 * back.
 */
#include <memory>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "Halden/tetMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::MatrixXd;
using Orvane::test::toDense;

// The assembly hands back a matrix the caller must delete, so it goes straight into a unique_ptr.
std::unique_ptr<Halden::SparseMatrix> massOf(const VolumetricMesh& mesh, bool inflate) {
  Halden::SparseMatrix* raw = nullptr;
  VolumetricMesh::assembleMassMatrix(&mesh, &raw, inflate);
  return std::unique_ptr<Halden::SparseMatrix>(raw);
}

TEST(VolumetricMeshMassMatrix, SingleTetAndItsInflation) {
  const TetMesh tet = Orvane::test::unitTetMesh(120.0);
  MatrixXd element(4, 4);
  tet.elementMassMatrix(0, element.data());  // symmetric: the storage order does not matter
  const auto mass = massOf(tet, false);
  EXPECT_EQ(toDense(*mass), element);
  EXPECT_EQ(mass->GetNumEntries(), 16);

  const auto inflated = massOf(tet, true);
  ASSERT_EQ(inflated->GetNumRows(), 12);
  // Only the diagonal of each 3 x 3 block is stored: 16 entries times 3, not 144.
  EXPECT_EQ(inflated->GetNumEntries(), 48);
  const MatrixXd dense = toDense(*inflated);
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(dense(3 * a + i, 3 * b + j), i == j ? element(a, b) : 0.0);
      }
    }
  }
}

// Oracle: the sum of the element matrices placed densely, and the total mass
// (the sum of all entries) equal to density times volume.
TEST(VolumetricMeshMassMatrix, GridSumsElementsAndUnusedVerticesGetEmptyRows) {
  const auto grid = Orvane::test::makeTetCubeGrid(2, 0.5);
  std::vector<double> positions = grid.positions;
  // The extra vertex comes last, so the grid's own indices keep their meaning.
  positions.insert(positions.end(), {5.0, 5.0, 5.0});  // a vertex of no element
  const TetMesh mesh(grid.numVertices + 1, positions.data(), grid.numTets(), grid.tets.data(), 1e6, 0.45, 800.0);
  const auto mass = massOf(mesh, false);
  MatrixXd expected = MatrixXd::Zero(grid.numVertices + 1, grid.numVertices + 1);
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    double element[16];
    mesh.elementMassMatrix(e, element);
    for (int j = 0; j < 4; ++j)
      for (int l = 0; l < 4; ++l) expected(mesh.elementVertexIndex(e, j), mesh.elementVertexIndex(e, l)) += element[4 * j + l];
  }
  EXPECT_LE((toDense(*mass) - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff());
  // Two cells of edge 0.5 per side make a unit cube, so the mass equals the density.
  EXPECT_NEAR(mass->SumEntries(), 800.0, 1e-9);
  const int last = grid.numVertices;
  // Equal neighbouring offsets mean a row without entries; the row itself still exists.
  EXPECT_EQ(mass->GetRowOffsets()[static_cast<std::size_t>(last)], mass->GetRowOffsets()[static_cast<std::size_t>(last) + 1]);
  // Inflation repeats each entry once per coordinate, which triples the sum.
  EXPECT_NEAR(massOf(mesh, true)->SumEntries(), 3 * 800.0, 1e-9);
}

TEST(VolumetricMeshMassMatrix, VoxelsAndBadIndices) {
  const CubicMesh voxels = Orvane::test::voxelBlock(2, 1, 1, 0.5, Eigen::Vector3d::Zero());
  double elementTotal = 0.0;
  for (int e = 0; e < voxels.getNumElements(); ++e) {
    double element[64];
    voxels.elementMassMatrix(e, element);
    for (double v : element) elementTotal += v;
  }
  const auto voxelMass = massOf(voxels, false);
  // The 12 rows count the four corners shared by the two voxels once.
  EXPECT_EQ(voxelMass->GetNumRows(), 12);
  EXPECT_NEAR(voxelMass->SumEntries(), elementTotal, 1e-12 * elementTotal);

  const double positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Corner 7 is outside 0..3. The constructor accepts it, and the assembly is where it is refused.
  const int corners[] = {0, 1, 2, 7};
  const TetMesh broken(4, positions, 1, corners, 1e6, 0.45, 1000.0);
  Halden::SparseMatrix* raw = nullptr;
  EXPECT_NE(Orvane::test::checkFailureText([&] { VolumetricMesh::assembleMassMatrix(&broken, &raw, true); }), "");
  EXPECT_EQ(raw, nullptr);
}

}  // namespace
