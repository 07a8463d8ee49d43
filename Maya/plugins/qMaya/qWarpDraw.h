#pragma once
// The drawing of a warp display: the record on its warp's oDraw, drawn in
// display space for the warps the current selection concerns (the cages'
// kernel centres of an RBF warp, the rest and warped tet meshes of a harmonic
// or bone warp). The selection lists are rebuilt by the display on every
// selection change.

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MSelectionList.h>

#include "Maya/qMayaUtils/qDrawData.h"

class qWarpData;

/// Warps whose drawing the selection asks for (shared by the displays).
struct qWarpHighlights {
  MSelectionList warpSource, warpTarget, rbfSource, rbfTarget, boneWarpOutput;
  /// The bone warps' outputGeom element plugs that feed a selected mesh.
  MSelectionList boneWarpOutputPlugs;
  void clear();
};
qWarpHighlights& warpHighlights();

/// The record of the warp feeding a display's iDraw. `data` is null (with
/// success) when the warp has no oDraw plug or no record on it; `keep` holds
/// the record alive.
struct qWarpDataLookup {
  MStatus status;
  MObject warp;
  MObject keep;
  const qWarpData* data = nullptr;
};
qWarpDataLookup findWarpData(const MDagPath& display);

/// The record's box (the RBF box for an RBF warp, the tet-mesh box
/// otherwise), in the display's own space like the drawing.
MBoundingBox warpDataBox(const qWarpData& data, const MDagPath& display);

class qWarpDrawData : public qDrawData {
public:
  void prepare(const MDagPath& path, unsigned int displayStyle, int displayStatus) override;
  void draw(OrvaneDrawManager& manager, const MDagPath& path, unsigned int displayStyle,
            int displayStatus) const override;
  static MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath);
};
