#pragma once
// Stands between a Maya force field and the body nodes: the field's message
// plug into `field`, and `outField` names that field with the adaptor's
// isNormal switch for a tissue's or cloth's `fields`.

#include <maya/MDataBlock.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"

class qFieldAdaptor : public MPxNodeBase {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new qFieldAdaptor; }
  static MStatus initialize();

  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override;

  static MObject amsg_field;
  static MObject ab_isNormal;
  static MObject ax_outField;
};
