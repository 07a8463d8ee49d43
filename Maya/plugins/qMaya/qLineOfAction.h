#pragma once
// The node that measures a muscle's line of action: the total length of the
// connected curves and five tuning values, published as a record for the
// fibre node and the length on oLength. Keeps nothing between evaluations.

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"
#include "Tavrin/Fiber.h"

class qLineOfAction : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qLineOfAction; }
  static MStatus initialize();

  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;
  /// The sum of the curve lengths; -1 without curves, and -1 too when an
  /// element holds no curve, so that no partial length reaches the fibre.
  float totalCurveLength(MDataBlock& block);
  void writeOutputs(MDataBlock& block, const Orvane::LineOfActionOptions& options, float length);

  static MObject af_maxExcitation;
  static MObject af_stretchBias;
  static MObject af_posSensitivity;
  static MObject af_velSensitivity;
  static MObject af_accSensitivity;
  static MObject ac_curves;
  static MObject af_oLength;
  static MObject ax_oLineOfActionData;
};
