#pragma once
// The locator under a cache transform: its message input iCache comes from
// the solver's oCache, and it draws the solver's cached range as a label.

#include <maya/M3dView.h>
#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class qCache : public MPxLocatorNode {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static const MString kDrawClassification;
  static const MString kDrawRegistrantId;
  static void* creator() { return new qCache; }
  static MStatus initialize();

  void postConstructor() override;
  void draw(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style, M3dView::DisplayStatus status) override;
  bool isBounded() const override { return true; }
  MBoundingBox boundingBox() const override;
  bool isTransparent() const { return true; }

  static MObject am_iCache;
};
