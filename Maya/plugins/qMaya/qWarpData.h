#pragma once
// What a cage warp shows in the viewport, published on its oDraw output and
// read by the warp display: the two cages, the tet meshes of an internal
// warp, the kernel centres of an RBF warp and the per-geometry extras of a
// bone warp. Meshes are shared between the deformer and every published
// record; lists and maps are copied. Never stored.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <maya/MPxData.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Core/TriMeshView.h"

class TetMesh;

class qWarpData : public MPxData {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qWarpData; }

  /// Every field; meshes stay shared.
  void copy(const MPxData& other) override;
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }

  std::shared_ptr<Orvane::TriMeshData> sourceMesh;
  std::shared_ptr<Orvane::TriMeshData> targetMesh;
  /// 0 harmonic warp, 1 RBF warp, 2 bone warp.
  std::int16_t kind = 0;
  std::shared_ptr<::TetMesh> tetMesh;
  std::shared_ptr<::TetMesh> warpedTetMesh;
  std::vector<Eigen::Vector3i> surfaceTriangles;
  double tetMeshBox[6] = {0, 0, 0, 1, 1, 1};
  bool showTetMesh = true;
  std::vector<std::int64_t> kernelIndices;
  double rbfBox[6] = {0, 0, 0, 1, 1, 1};
  bool showKernels = true;
  std::map<int, std::shared_ptr<::TetMesh>> boneTetMeshes;
  std::map<int, std::vector<Eigen::Vector3d>> boneTetMeshPositions;
  std::map<int, std::vector<Eigen::Vector3i>> boneTetMeshTriangles;
  std::map<int, double> boundingBoxDiagonal;
  bool showBoneTetMesh = true;
  std::map<int, std::vector<Eigen::Matrix4d>> landmarkFrames;
  bool showLandmarks = true;
};
