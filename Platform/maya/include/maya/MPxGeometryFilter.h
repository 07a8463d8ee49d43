/*
 * Adds geometry inputs and outputs and the deform hook to MPxNode. A deformer normally overrides
 * deform alone; one that overrides compute takes over that dispatch itself.
 */
#pragma once
// The base of deformers: input[]{inputGeom, groupId}, outputGeom[], envelope.
// The default evaluation of outputGeom[i] calls deform.

#include <maya/MMatrix.h>
#include <maya/MPxNode.h>
#include <maya/MTypes.h>

class MItGeometry;
class MDagModifier;
class MSelectionList;

class MPxGeometryFilter : public MPxNode {
public:
  MPxGeometryFilter();
  virtual ~MPxGeometryFilter();
  MPxNode::Type type() const override;
  // multiIndex is the i of the outputGeom[i] being evaluated.
  virtual MStatus deform(MDataBlock& block, MItGeometry& iter, const MMatrix& matrix, unsigned int multiIndex);
  virtual MObject& accessoryAttribute() const;
  virtual MStatus accessoryNodeSetup(MDagModifier& modifier);
  virtual void setModifiedCallback(MSelectionList& list, bool listAdded);
  MStatus compute(const MPlug& plug, MDataBlock& dataBlock) override;

  static MObject input;
  static MObject inputGeom;
  static MObject groupId;
  static MObject outputGeom;
  static MObject envelope;
};
