#pragma once
// The deformer that makes a tissue a muscle: at the start frame its painted
// endPoints (head at most 0.1, tail at least 0.9) and falloff weights go into
// a shared fibre builder; on every evaluation the contraction settings go out
// on oMuscle for the solver to hand the built fibre. Moves no points.

#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

namespace Orvane {
class FiberBuilder;
class SoftBodyBuilder;
}  // namespace Orvane
class qGeoData;
class qLineOfActionData;

class qFiber : public MPxDeformerNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qFiber; }
  static MStatus initialize();

  /// Makes the deformer's weight plugs not keyable.
  void postConstructor() override;
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  MPlug passThroughToOne(const MPlug& plug) const override;

  /// The muscle as a two-point line in world space: S applied to the centroid
  /// of the head vertices, then to that of the tail vertices, as the last
  /// start-frame compute left them.
  MStatus approximateAsCurve(std::vector<Eigen::Vector3d>& points);
  /// Drops both builders unless iGeo, oGeo and oMuscle are all connected.
  bool releaseIfDisconnected();
  void readEndPoints(MDataBlock& block, std::vector<int>& head, std::vector<int>& tail);
  void readFalloff(MDataBlock& block, std::vector<float>& falloff);
  float readStrength(MDataBlock& block);
  void updateFiberBuilder(MDataBlock& block, const std::shared_ptr<Orvane::SoftBodyBuilder>& softBody);
  void writeMuscleData(MDataBlock& block, float envelopeValue, float excitation, float strength,
                       float contractionLimit, bool growth, double growthScale, bool useLineOfAction,
                       const qLineOfActionData* lineOfAction);
  void writeOutputGeo(MDataBlock& block, qGeoData& input);

  const std::shared_ptr<Orvane::FiberBuilder>& getFiberBuilder() const { return fiberBuilder; }
  const std::vector<int>& getHeadVertices() const { return headVertices; }
  const std::vector<int>& getTailVertices() const { return tailVertices; }

  static MObject ad_strength;
  static MObject ae_strengthExp;
  static MObject ad_contractionLimit;
  static MObject ad_excitation;
  static MObject at_endPoints;
  static MObject ab_enableMuscleGrowth;
  static MObject ad_muscleGrowthScale;
  static MObject ab_useLoaForMuscleGrowth;
  static MObject ax_iGeo;
  static MObject ax_oMuscle;
  static MObject ax_oGeo;
  static MObject ax_iLineOfActionData;

private:
  /// The deformer's one input geometry's vertex count; another number of
  /// input geometries throws.
  int inputVertexCount(MDataBlock& block);
  const qLineOfActionData* readLineOfAction(MDataBlock& block);

  std::vector<int> headVertices;
  std::vector<int> tailVertices;
  Eigen::Affine3d S = Eigen::Affine3d::Identity();
  std::shared_ptr<Orvane::FiberBuilder> fiberBuilder;
  std::shared_ptr<Orvane::SoftBodyBuilder> softBodyBuilder;
};
