#pragma once
// The base of the cage-warp deformers. A subclass only says where each input
// point goes in world space; the base decides per input geometry whether
// anything must be recomputed, reads the points in world space, blends the
// subclass's result with them by painted weight and envelope, writes the
// result back in object space, keeps it for replay, and publishes the cages
// on oDraw for the warp display.

#include <map>
#include <memory>
#include <set>
#include <vector>

#include <Eigen/Core>
#include <maya/MDataBlock.h>
#include <maya/MEvaluationNode.h>
#include <maya/MItGeometry.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPointArray.h>

#include "Maya/plugins/qMaya/qWarpData.h"
#include "Maya/qMayaUtils/MPxNodeBase.h"

class qWarp : public MPxDeformerNodeBase {
public:
  using Points = std::vector<Eigen::Vector3d>;

  ~qWarp() override;

  virtual MStatus setDrawData(MDataBlock& block);
  virtual MObject& envelopeAttribute() const;
  virtual MObject& sourceMeshAttribute() const = 0;
  virtual MObject& targetMeshAttribute() const = 0;
  virtual MObject& recomputeAttribute() const = 0;
  virtual MObject& drawDataAttribute() const = 0;
  virtual bool isIndexClean(unsigned int multiIndex) const;
  /// The inputs that change the warp itself, and the display settings.
  virtual bool isWarpFunctionInput(const MObject& attribute) const = 0;
  virtual bool isDisplaySetting(const MObject& attribute) const = 0;
  /// "Harmonic warp", "RBF warp": the start of the dirty lines at verbosity 4.
  virtual const char* warpDescription() const = 0;

  MStatus setDependentsDirty(const MPlug& plug, MPlugArray& plugArray) override;
  MStatus preEvaluation(const MDGContext& context, const MEvaluationNode& evaluationNode) override;
  /// A changed warp input marks every index and a new warp, the envelope
  /// every index, a display setting only the draw record.
  MStatus notifyPlugDirtied(const MPlug& plug);

  /// Decides whether the index must be recomputed. With success and `handled`
  /// false the index's inputPoints hold its world-space points and its
  /// warpedPoints a vector of the same size for the subclass to fill; with
  /// `handled` the geometry has been written already.
  MStatus deformPrologue(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix, unsigned int multiIndex,
                         float& envelope, bool& handled);
  /// Writes the blended result (or, with useCachedPoints, the last output of
  /// the index) into the geometry and republishes the draw data.
  MStatus deformEpilogue(MDataBlock& block, MItGeometry& iter, const MMatrix& worldMatrix, unsigned int multiIndex,
                         bool useCachedPoints, const Points& unwarped, const Points& warped);
  static MStatus readInputPoints(MItGeometry& iter, const MMatrix& worldMatrix, Points& out);
  /// Both cages in world space; kFailure with both filled when their point
  /// counts differ.
  MStatus readCagePoints(MDataBlock& block, Points& source, Points& target);
  static MStatus collectExistingIndices(const MObject& node, const MObject& arrayAttribute,
                                        std::set<unsigned int>& indices);
  static bool hasWarpedPoints(const std::map<unsigned int, Points>& warped, unsigned int multiIndex, int count);
  MStatus writeDrawDataToPlug(MDataBlock& block, const qWarpData& data);

  // Read by tests.
  const std::map<unsigned int, Points>& warpedPointsMap() const { return warpedPoints; }
  bool initializationNeeded() const { return needsInitialization; }

protected:
  Points sourcePoints;
  Points targetPoints;
  std::map<unsigned int, Points> inputPoints;
  std::map<unsigned int, Points> warpedPoints;
  std::map<unsigned int, MPointArray> outputPositions;
  std::unique_ptr<qWarpData> drawData;
  bool refreshDrawData = false;
  bool needsInitialization = true;
  std::set<unsigned int> dirtyIndices;
  float lastEnvelope = 1.0f;
  std::map<unsigned int, MMatrix> lastWorldMatrix;
};
