/*
 * Extends MPxNode with a legacy-viewport draw hook and the bounds of what it draws. boundingBox()
 * matters when isBounded() returns true, so override the two together.
 */
#pragma once
// The base of plug-in locators.

#include <maya/M3dView.h>
#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MPxNode.h>
#include <maya/MTypes.h>

class MPxLocatorNode : public MPxNode {
public:
  MPxLocatorNode();
  virtual ~MPxLocatorNode();
  MPxNode::Type type() const override;
  virtual void draw(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style, M3dView::DisplayStatus status);
  virtual bool isBounded() const;
  virtual MBoundingBox boundingBox() const;

  static MObject localPosition;
  static MObject localScale;
  static MObject worldPosition;
  static MObject visibility;
};
