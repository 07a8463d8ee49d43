#pragma once
// The prepared drawing of a drawable node, for both viewports: Viewport 2.0
// through a draw override (prepareForDraw, then addUIDrawables), the legacy
// viewport through a node's draw (drawLegacy) and a shape UI's selection
// (selectLegacy). Subclasses prepare from the node and draw through an
// `OrvaneDrawManager`.
//
// Display style: the bits of MHWRender::MFrameContext (Gouraud shaded 1,
// wireframe 2, bounding box 4, flat shaded 256). Display status: the values
// of MHWRender::DisplayStatus (active 0, dormant 2, lead 8, ...).

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MFrameContext.h>
#include <maya/MPointArray.h>
#include <maya/MPxSurfaceShapeUI.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUserData.h>

#include "Maya/qMayaUtils/OrvaneDrawManager.h"

class qDrawData : public MUserData {
public:
  /// Kept by Maya between draws (not deleted after use).
  qDrawData() : MUserData(false) {}
  ~qDrawData() override = default;

  /// Updates the drawing for this path.
  virtual void prepare(const MDagPath& path, unsigned int displayStyle, int displayStatus) = 0;
  /// Emits the drawing, begin and end included.
  virtual void draw(OrvaneDrawManager& manager, const MDagPath& path, unsigned int displayStyle,
                    int displayStatus) const = 0;
  /// Legacy click selection: the drawing itself is the selection geometry;
  /// a hit adds the select path (at its shape's box centre for a single
  /// selection, else at the origin). True when something was added.
  virtual bool select(OrvaneDrawManager& manager, const MPxSurfaceShapeUI& ui, MSelectInfo& selectInfo,
                      MSelectionList& selectionList, MPointArray& worldSpaceSelectPoints);
  /// Meshes (selection type 12).
  virtual MSelectionMask selectionMask() const;

  /// Viewport 2.0: prepares with the frame's display style and the path's status.
  void prepareForDraw(const MDagPath& objPath, const MDagPath& cameraPath, const MHWRender::MFrameContext& frame);
  /// Viewport 2.0: draws into Maya's draw manager.
  void addUIDrawables(const MDagPath& path, MHWRender::MUIDrawManager& manager,
                      const MHWRender::MFrameContext& frame) const;
  /// The legacy viewport: prepares for the path's shape and draws with OpenGL into the view.
  void drawLegacy(const M3dView& view, const MDagPath& path, M3dView::DisplayStyle style,
                  M3dView::DisplayStatus status);
  /// The legacy viewport's selection through a shape UI.
  bool selectLegacy(const MPxSurfaceShapeUI& ui, MSelectInfo& selectInfo, MSelectionList& selectionList,
                    MPointArray& worldSpaceSelectPoints);
};

namespace qMaya {
/// Display style bits of a legacy display style: bounding box 0 → 4, flat
/// shaded 1 → 256, Gouraud shaded 2 → 1, wireframe 3 → 2, anything else → 0.
unsigned int displayStyleBits(M3dView::DisplayStyle style);
/// True for a selected object: status active (0) or lead (8).
bool isActiveOrLead(int displayStatus);
}  // namespace qMaya
