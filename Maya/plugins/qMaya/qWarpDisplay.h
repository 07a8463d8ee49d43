#pragma once
// The locator that draws a cage warp's record (connected oDraw -> iDraw) in
// both viewports, for the warps that the current selection concerns.

#include <maya/M3dView.h>
#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

class qWarpDisplay : public MPxLocatorNode {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static const MString kDrawClassification;
  static const MString kDrawRegistrantId;
  static void* creator() { return new qWarpDisplay; }
  static MStatus initialize();

  void postConstructor() override;
  void draw(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style, M3dView::DisplayStatus status) override;
  bool isBounded() const override { return true; }
  MBoundingBox boundingBox() const override;
  bool isTransparent() const { return true; }

  /// Rebuilds the warp highlight lists from the active selection.
  static void refreshSelectionHighlights();

  static MObject ax_iDraw;
};
