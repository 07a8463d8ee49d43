#pragma once
// The radial-basis cage warp: a field of linear kernels on greedily chosen
// source-cage vertices plus an affine part, fitted so that the source cage
// lands on the target cage, carries every point of the deformed geometry.
// The cages need not be closed.

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <maya/MDGContext.h>
#include <maya/MEvaluationNode.h>
#include <maya/MPlugArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/qWarp.h"

class qRBFWarp : public qWarp {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qRBFWarp; }
  static MStatus initialize();

  ~qRBFWarp() override;
  SchedulingType schedulingType() const override { return MPxNode::kParallel; }
  MStatus deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                     unsigned int multiIndex) override;
  MStatus setDrawData(MDataBlock& block) override;
  MObject& sourceMeshAttribute() const override { return am_sourceMesh; }
  MObject& targetMeshAttribute() const override { return am_targetMesh; }
  MObject& recomputeAttribute() const override { return ab_recompute; }
  MObject& drawDataAttribute() const override { return ax_oDraw; }

  bool isWarpFunctionInput(const MObject& a) const override {
    return a == am_sourceMesh || a == am_targetMesh || a == ai_maxKernelCenters;
  }
  bool isDisplaySetting(const MObject& a) const override { return a == ab_showKernels; }
  const char* warpDescription() const override { return "RBF warp"; }
  void initializeRBF(std::uint64_t maxCenters, const Points& source, const Points& target);

  // Read by tests.
  const std::vector<std::uint64_t>& kernelIndexList() const { return kernelIndices; }
  int fits() const { return fits_; }

  static MObject am_sourceMesh;
  static MObject am_targetMesh;
  static MObject ab_recompute;
  static MObject ax_oDraw;
  static MObject ai_maxKernelCenters;
  static MObject ab_showKernels;

private:
  std::vector<std::uint64_t> kernelIndices;
  Points kernelCenters;
  Eigen::MatrixXd weights;
  bool rbfValid = false;
  int fits_ = 0;
};
