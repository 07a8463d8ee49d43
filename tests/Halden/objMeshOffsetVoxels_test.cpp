// Oracle: every cell tested against every triangle (brute force), and
// voxel counts of the unit cube worked out by hand.
#include "Halden/objMeshOffsetVoxels.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "Halden/boundingBox.h"
#include "Halden/triangle.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"

namespace {

using Cell = ObjMeshOffsetVoxels::Cell;
using Eigen::Vector3d;

/// The unit cube on the grid a voxel size of 0.25 gives it: 9 cells per
/// axis over [-0.625, 1.625]; its faces lie inside cells 2 and 6.
ObjMeshOffsetVoxels unitCubeVoxels() {
  return ObjMeshOffsetVoxels(Orvane::test::closedCube(), {9, 9, 9}, 0, Vector3d::Constant(-0.625),
                             Vector3d::Constant(1.625));
}

TEST(ObjMeshOffsetVoxels, MarksExactlyTheCellsTheTrianglesTouch) {
  const ObjMesh sphere = Orvane::test::closedSphere(9, 14, 1.0, Vector3d(0.1, -0.2, 0.05));
  const Cell resolution{11, 13, 12};
  const Vector3d low(-1.3, -1.4, -1.2), high(1.4, 1.2, 1.3);
  const ObjMeshOffsetVoxels voxels(sphere, resolution, 0, low, high);
  const Vector3d cellSize = voxels.getCellSize();
  std::size_t expected = 0;
  Cell cell;
  for (cell[0] = 0; cell[0] < resolution[0]; ++cell[0]) {
    for (cell[1] = 0; cell[1] < resolution[1]; ++cell[1]) {
      for (cell[2] = 0; cell[2] < resolution[2]; ++cell[2]) {
        const Vector3d lo = low + Vector3d(cell[0], cell[1], cell[2]).cwiseProduct(cellSize);
        const BoundingBox box(lo, lo + cellSize);
        bool touched = false;
        for (const auto& face : sphere.groups[0].faces) {
          const IndexedTriangle triangle(sphere.getPosition(face.vertices[0].positionIndex),
                                         sphere.getPosition(face.vertices[1].positionIndex),
                                         sphere.getPosition(face.vertices[2].positionIndex));
          touched = touched || triangleBoxOverlap(triangle, box);
        }
        EXPECT_EQ(voxels.getVoxels().contains(cell), touched) << cell[0] << " " << cell[1] << " " << cell[2];
        expected += touched ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(voxels.getVoxels().size(), expected);
}

TEST(ObjMeshOffsetVoxels, EmptyRegionsOfTheCubeShell) {
  ObjMeshOffsetVoxels voxels = unitCubeVoxels();
  // Cells 2..6 on each axis, without the 3 x 3 x 3 inside.
  EXPECT_EQ(voxels.getVoxels().size(), 125u - 27u);
  std::vector<Vector3d> seeds;
  std::vector<int> counts;
  voxels.findEmptyRegions(seeds, counts, false);
  ASSERT_EQ(counts, (std::vector<int>{729 - 125, 27}));
  EXPECT_EQ(seeds[0], Vector3d::Constant(-0.5));  // centre of cell (0, 0, 0)
  EXPECT_EQ(seeds[1], Vector3d::Constant(0.25));  // centre of cell (3, 3, 3)
  EXPECT_EQ(voxels.getVoxels().size(), 98u);      // unchanged
  voxels.findEmptyRegions(seeds, counts, true);
  ASSERT_EQ(counts, std::vector<int>{27});
  voxels.fillFromSeeds(seeds);
  EXPECT_EQ(voxels.getVoxels().size(), 125u);
  voxels.findEmptyRegions(seeds, counts, true);
  EXPECT_TRUE(seeds.empty() && counts.empty());
}

TEST(ObjMeshOffsetVoxels, FloodFillSeeds) {
  Orvane::test::LogCapture log(-2);
  const ObjMeshOffsetVoxels voxels = unitCubeVoxels();
  const auto fill = [&voxels](const Vector3d& seed, std::size_t& added) {
    ObjMeshOffsetVoxels::CellSet cells = voxels.getVoxels();
    const bool border = voxels.floodFill(seed, cells);
    added = cells.size() - voxels.getVoxels().size();
    return border;
  };
  std::size_t added = 0;
  // On the box minimum, and less than one cell below it: cell 0, the outside.
  EXPECT_TRUE(fill(Vector3d::Constant(-0.625), added));
  EXPECT_EQ(added, 604u);
  EXPECT_TRUE(fill(Vector3d(-0.8, -0.625, -0.7), added));
  EXPECT_EQ(added, 604u);
  // Inside the shell.
  EXPECT_FALSE(fill(Vector3d::Constant(0.5), added));
  EXPECT_EQ(added, 27u);
  // A seed in a voxel still starts there: the fill spreads to both sides.
  EXPECT_TRUE(fill(Vector3d(0.0, 0.5, 0.5), added));
  EXPECT_EQ(added, 631u);
  EXPECT_TRUE(log.texts().empty());
  // A whole cell below the box: nothing, and a warning.
  EXPECT_FALSE(fill(Vector3d(-0.875, 0.5, 0.5), added));
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{"Warning: flood-filling seed is outside the bounding box. Performing no flood-fill."});
}

TEST(ObjMeshOffsetVoxels, OneVoxelAsACubicMesh) {
  // A small triangle inside cell (1, 2, 0) of a 3 x 3 x 3 grid of unit cells.
  const ObjMesh triangle =
      Orvane::test::polygonMesh({{1.4, 2.4, 0.5}, {1.6, 2.4, 0.5}, {1.5, 2.6, 0.5}}, {{0, 1, 2}});
  const ObjMeshOffsetVoxels voxels(triangle, {3, 3, 3}, 0, Vector3d::Zero(), Vector3d::Constant(3.0));
  int numVertices = 0, numElements = 0;
  double* vertices = nullptr;
  int* elements = nullptr;
  voxels.generateCubicMesh(&numVertices, &vertices, &numElements, &elements);
  ASSERT_EQ(numVertices, 8);
  ASSERT_EQ(numElements, 1);
  EXPECT_EQ(std::vector<int>(elements, elements + 8), (std::vector<int>{0, 4, 6, 2, 1, 5, 7, 3}));
  // Vertices in (i, j, k) order: k fastest.
  EXPECT_EQ(std::vector<double>(vertices, vertices + 9), (std::vector<double>{1, 2, 0, 1, 2, 1, 1, 3, 0}));
  EXPECT_EQ(std::vector<double>(vertices + 21, vertices + 24), (std::vector<double>{2, 3, 1}));
  std::free(vertices);
  std::free(elements);

  // One offset layer grows it by the cells around it, inside the grid.
  const ObjMeshOffsetVoxels grown(triangle, {3, 3, 3}, 1, Vector3d::Zero(), Vector3d::Constant(3.0));
  EXPECT_EQ(grown.getVoxels().size(), 3u * 2u * 2u);
}

TEST(ObjMeshOffsetVoxels, RefusesGridsItCannotHold) {
  const ObjMesh cube = Orvane::test::closedCube();
  Orvane::test::expectCheckFailure(
      [&] { ObjMeshOffsetVoxels(cube, {4, 0, 4}, 0, Vector3d::Zero(), Vector3d::Ones()); },
      "ObjMeshOffsetVoxels: resolution 4 x 0 x 4 has an axis without cells");
  Orvane::test::expectCheckFailure(
      [&] { ObjMeshOffsetVoxels(cube, {2000, 2000, 2000}, 0, Vector3d::Zero(), Vector3d::Ones()); },
      "ObjMeshOffsetVoxels: resolution 2000 x 2000 x 2000 has too many cells");
  EXPECT_THROW(ObjMeshOffsetVoxels(cube, {4, 4, 4}, 0, Vector3d::Ones(), Vector3d::Zero()), std::runtime_error);
  EXPECT_THROW(ObjMeshOffsetVoxels(cube, {4, 4, 4}, 0, Vector3d::Zero(), Vector3d(1, NAN, 1)), std::runtime_error);
}

}  // namespace
