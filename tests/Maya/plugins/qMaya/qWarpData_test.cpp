// The warp draw record: defaults, and a copy that shares meshes but owns its
// lists and maps.
#include "Maya/plugins/qMaya/qWarpData.h"

#include <gtest/gtest.h>

#include "Halden/tetMesh.h"

namespace {

// Checks the draw record's defaults, then fills one record, copies it into another and edits the
// first to see what the two still share. Meshes are compared by address, lists and maps by size or
// content.
TEST(WarpData, ADefaultRecordIsAHarmonicWarpWithUnitBoxesAndEverythingShown) {
  const qWarpData d;
  EXPECT_EQ(d.kind, 0);
  // Entries 0 to 2 are the low corner and 3 to 5 the high one, so the default box runs from 0 to 1
  // on each axis.
  for (const double* box : {d.tetMeshBox, d.rbfBox})
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], k < 3 ? 0.0 : 1.0);
  EXPECT_TRUE(d.showTetMesh && d.showKernels && d.showBoneTetMesh && d.showLandmarks);
  EXPECT_EQ(d.name(), "qWarpData");
  EXPECT_EQ(d.typeId(), MTypeId(0x123B, 0xC4));
}

TEST(WarpData, ACopySharesItsMeshesAndDuplicatesItsListsAndMaps) {
  qWarpData a;
  a.sourceMesh = std::make_shared<Orvane::TriMeshData>();
  a.targetMesh = std::make_shared<Orvane::TriMeshData>();
  const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int tet[4] = {0, 1, 2, 3};
  a.tetMesh = std::make_shared<TetMesh>(4, corners, 1, tet, 1e6, 0.45, 1000.0);
  // One mesh object serves as the plain, warped and bone mesh, so all three pointers in the copy
  // are checked against one address.
  a.warpedTetMesh = a.tetMesh;
  a.kind = 1;
  a.surfaceTriangles = {{0, 1, 2}};
  a.kernelIndices = {4, 5};
  a.rbfBox[0] = -2;
  a.tetMeshBox[5] = 7;
  a.showKernels = false;
  a.boneTetMeshes[2] = a.tetMesh;
  a.boneTetMeshPositions[2] = {{1, 2, 3}};
  a.boneTetMeshTriangles[2] = {{0, 1, 2}};
  a.boundingBoxDiagonal[2] = 3.5;
  a.landmarkFrames[2] = {Eigen::Matrix4d::Identity()};
  a.showLandmarks = false;

  qWarpData b;
  b.copy(a);
  EXPECT_EQ(b.sourceMesh.get(), a.sourceMesh.get());
  EXPECT_EQ(b.targetMesh.get(), a.targetMesh.get());
  EXPECT_EQ(b.tetMesh.get(), a.tetMesh.get());
  EXPECT_EQ(b.warpedTetMesh.get(), a.tetMesh.get());
  EXPECT_EQ(b.boneTetMeshes.at(2).get(), a.tetMesh.get());
  EXPECT_EQ(b.kind, 1);
  EXPECT_EQ(b.rbfBox[0], -2);
  EXPECT_EQ(b.tetMeshBox[5], 7);
  EXPECT_FALSE(b.showKernels);
  EXPECT_FALSE(b.showLandmarks);
  EXPECT_EQ(b.kernelIndices, a.kernelIndices);
  EXPECT_EQ(b.boundingBoxDiagonal, a.boundingBoxDiagonal);
  EXPECT_EQ(b.landmarkFrames.at(2).size(), 1u);
  // The lists are the copy's own.
  a.kernelIndices.push_back(9);
  a.surfaceTriangles.clear();
  a.boneTetMeshPositions[2].clear();
  a.boundingBoxDiagonal[3] = 1;
  EXPECT_EQ(b.kernelIndices.size(), 2u);
  EXPECT_EQ(b.surfaceTriangles.size(), 1u);
  EXPECT_EQ(b.boneTetMeshPositions.at(2).size(), 1u);
  EXPECT_EQ(b.boundingBoxDiagonal.size(), 1u);

  // Onto itself nothing changes.
  b.copy(b);
  // A copy that cleared its own lists before reading the source would lose them here.
  EXPECT_EQ(b.kernelIndices.size(), 2u);
  EXPECT_EQ(b.tetMesh.get(), a.tetMesh.get());
}

}  // namespace
