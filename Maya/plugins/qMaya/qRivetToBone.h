#pragma once
// The deformer that pins chosen CVs of one NURBS curve to a bone's triangle
// mesh. The bind is made once by the rivet command and kept in the scene in
// the hidden `storage` attribute; every evaluation moves each bound CV to
// its wrapped position on the bone's current points, blended by the
// envelope, and publishes the anchor-to-CV segments that its locator draws.

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <maya/MDGContext.h>
#include <maya/MEvaluationNode.h>
#include <maya/MPlugArray.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Core/TriMeshView.h"
#include "Maya/qMayaUtils/MPxNodeBase.h"
#include "Tulvard/Riveter.h"

class qRivetToBoneNode : public MPxDeformerNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qRivetToBoneNode; }
  static MStatus initialize();

  ~qRivetToBoneNode() override;
  bool getInternalValueInContext(const MPlug& plug, MDataHandle& handle, MDGContext& context) override;
  bool setInternalValueInContext(const MPlug& plug, const MDataHandle& handle, MDGContext& context) override;
  MStatus setDependentsDirty(const MPlug& plug, MPlugArray& plugArray) override;
  MStatus preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) override;
  MStatus deformImpl(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix,
                     unsigned int multiIndex) override;
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  /// Binds `points` (world positions, one per CV index) to the bone mesh;
  /// a failure logs and keeps any earlier bind.
  MStatus createBind(const Orvane::TriMeshView& mesh, const std::vector<Eigen::Vector3d>& points,
                     std::vector<int> ax_cvIndices);
  const qRivetToBone::Riveter* riveter() const { return riveter_.get(); }

  static MObject ax_storage;
  static MObject ax_cvIndices;
  static MObject am_rivetMesh;
  static MObject ax_segments;

private:
  MString name() const;
  MStatus evaluateSegments(MDataBlock& block);
  void invalidateSegments(const MPlug& plug);
  MStatus computeCvIndices(const MPlug& plug, MDataBlock& block);
  MStatus computeSegments(const MPlug& plug, MDataBlock& block);
  bool readBind(const MDataHandle& handle);
  bool writeBind(const MPlug& plug, MDataHandle& handle);
  /// The highest CV index the bind moves; the bind is not empty.
  int highestCv() const;

  std::unique_ptr<qRivetToBone::Riveter> riveter_;
  bool segmentsValid = false;
  MPointArray segmentPoints;
};
