/*
 * Copies one draw record into another. Mesh pointers end up shared, while boxes, lists and maps
 * are duplicated, so a field added to the record needs its own assignment here or copies keep
 * their old value for it.
 */
#include "Maya/plugins/qMaya/qWarpData.h"

#include <algorithm>

const MString qWarpData::kTypeName("qWarpData");
const MTypeId qWarpData::kTypeId(0x123B, 0xC4);

void qWarpData::copy(const MPxData& other) {
  // A record of another type is refused before the cast, and the target then keeps its contents.
  if (&other == this || other.typeId() != kTypeId) return;
  const auto& o = static_cast<const qWarpData&>(other);
  sourceMesh = o.sourceMesh;
  targetMesh = o.targetMesh;
  kind = o.kind;
  tetMesh = o.tetMesh;
  warpedTetMesh = o.warpedTetMesh;
  surfaceTriangles = o.surfaceTriangles;
  std::copy(o.tetMeshBox, o.tetMeshBox + 6, tetMeshBox);
  showTetMesh = o.showTetMesh;
  kernelIndices = o.kernelIndices;
  std::copy(o.rbfBox, o.rbfBox + 6, rbfBox);
  showKernels = o.showKernels;
  boneTetMeshes = o.boneTetMeshes;
  boneTetMeshPositions = o.boneTetMeshPositions;
  boneTetMeshTriangles = o.boneTetMeshTriangles;
  boundingBoxDiagonal = o.boundingBoxDiagonal;
  showBoneTetMesh = o.showBoneTetMesh;
  landmarkFrames = o.landmarkFrames;
  showLandmarks = o.showLandmarks;
}
