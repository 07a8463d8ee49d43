#pragma once
// The locator that draws a rivet deformer's bind: one dashed line per bound
// CV, from its anchor on the bone surface to the riveted CV. The segments
// arrive in world space and are drawn in the locator's space, so the lines
// stay put when the locator's transform moves.

#include <maya/M3dView.h>
#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MPointArray.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MString.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/qDrawData.h"

class qRivetToBoneDrawData : public qDrawData {
public:
  /// The node's `segments` input; a failed Maya call throws.
  static void readSegments(const MFnDependencyNode& fn, MPointArray& out);
  void prepare(const MDagPath& path, unsigned int displayStyle, int displayStatus) override;
  void draw(OrvaneDrawManager& manager, const MDagPath& path, unsigned int displayStyle,
            int displayStatus) const override;
  static MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath);

  /// Segment end points in the locator's space, two per segment.
  MPointArray points;
};

class qRivetToBoneLocator : public MPxLocatorNode {
public:
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static const MString kDrawClassification;
  static const MString kDrawRegistrantId;
  static void* creator() { return new qRivetToBoneLocator; }
  static MStatus initialize();

  ~qRivetToBoneLocator() override;
  void draw(M3dView& view, const MDagPath& path, M3dView::DisplayStyle style, M3dView::DisplayStatus status) override;
  bool isBounded() const override { return true; }
  MBoundingBox boundingBox() const override;

  static MObject ax_segments;

private:
  qRivetToBoneDrawData drawData;
};
