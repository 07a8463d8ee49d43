/*
 * Adds bounds, selection masks and change notices to MPxNode. Drawing is kept apart in
 * MPxSurfaceShapeUI, which finds its shape through surfaceShape().
 */
#pragma once
// The base of plug-in shapes.

#include <maya/MBoundingBox.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionMask.h>
#include <maya/MTypes.h>

class MPxSurfaceShape : public MPxNode {
public:
  enum MChildChanged { kObjectChanged = 0, kBoundingBoxChanged = 1 };

  MPxSurfaceShape();
  virtual ~MPxSurfaceShape();
  MPxNode::Type type() const override;
  MStatus compute(const MPlug& plug, MDataBlock& dataBlock) override;
  virtual bool isBounded() const;
  virtual MBoundingBox boundingBox() const;
  virtual MSelectionMask getShapeSelectionMask() const;
  virtual MSelectionMask getComponentSelectionMask() const;
  // Not virtual: the shape calls it to announce a change, and passes kBoundingBoxChanged when its
  // bounds changed.
  MStatus childChanged(MPxSurfaceShape::MChildChanged state = MPxSurfaceShape::kObjectChanged);

  static MObject visibility;
  static MObject intermediateObject;
  static MObject instObjGroups;
  static MObject objectGroups;
  static MObject worldMatrix;
};
