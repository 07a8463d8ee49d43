/*
 * Feeds both viewports from the same two virtual calls: prepare brings the drawing up to date for
 * a path, and draw emits it through a wrapper that lives for that one call. Viewport 2.0 splits
 * the pair over prepareForDraw and addUIDrawables, while the legacy entry points run both in a
 * row. Legacy styles are first translated to frame-context bits, so subclasses see one encoding.
 * Legacy selection draws the same geometry again and looks at the hits.
 */
#include "Maya/qMayaUtils/qDrawData.h"

#include <maya/MBoundingBox.h>
#include <maya/MHWGeometryUtilities.h>
#include <maya/MPxSurfaceShape.h>

namespace qMaya {
unsigned int displayStyleBits(M3dView::DisplayStyle style) {
  switch (style) {
    case M3dView::kBoundingBox: return MHWRender::MFrameContext::kBoundingBox;
    case M3dView::kFlatShaded: return MHWRender::MFrameContext::kFlatShaded;
    case M3dView::kGouraudShaded: return MHWRender::MFrameContext::kGouraudShaded;
    case M3dView::kWireFrame: return MHWRender::MFrameContext::kWireFrame;
    default: return 0;
  }
}

bool isActiveOrLead(int displayStatus) {
  return displayStatus == MHWRender::kActive || displayStatus == MHWRender::kLead;
}
}  // namespace qMaya

MSelectionMask qDrawData::selectionMask() const { return MSelectionMask(MSelectionMask::kSelectMeshes); }

// The camera path is ignored: the preparation depends on the object path, its status and the
// frame's style.
void qDrawData::prepareForDraw(const MDagPath& objPath, const MDagPath&, const MHWRender::MFrameContext& frame) {
  prepare(objPath, frame.getDisplayStyle(), MHWRender::MGeometryUtilities::displayStatus(objPath));
}

void qDrawData::addUIDrawables(const MDagPath& path, MHWRender::MUIDrawManager& manager,
                               const MHWRender::MFrameContext& frame) const {
  OrvaneDrawManagerWrapper<MHWRender::MUIDrawManager> wrapper(manager);
  draw(wrapper, path, frame.getDisplayStyle(), MHWRender::MGeometryUtilities::displayStatus(path));
}

void qDrawData::drawLegacy(const M3dView& view, const MDagPath& path, M3dView::DisplayStyle style,
                           M3dView::DisplayStatus status) {
  LegacyDrawManager legacy(view);
  OrvaneDrawManagerWrapper<LegacyDrawManager> wrapper(legacy);
  const unsigned int bits = qMaya::displayStyleBits(style);
  MDagPath shape(path);
  shape.extendToShape();  // a path that already ends at a shape stays as it is
  // The legacy status goes through as a plain int, unlike the style, so it relies on both status
  // enums numbering their values alike.
  prepare(shape, bits, status);
  draw(wrapper, shape, bits, status);
}

bool qDrawData::selectLegacy(const MPxSurfaceShapeUI& ui, MSelectInfo& selectInfo, MSelectionList& selectionList,
                             MPointArray& worldSpaceSelectPoints) {
  LegacyDrawManager legacy(selectInfo.view());
  OrvaneDrawManagerWrapper<LegacyDrawManager> wrapper(legacy);
  // Selection can come without a preceding draw, so the data is prepared here before select emits
  // it.
  prepare(selectInfo.multiPath(), qMaya::displayStyleBits(selectInfo.displayStyle()), selectInfo.displayStatus());
  return select(wrapper, ui, selectInfo, selectionList, worldSpaceSelectPoints);
}

bool qDrawData::select(OrvaneDrawManager& manager, const MPxSurfaceShapeUI& ui, MSelectInfo& selectInfo,
                       MSelectionList& selectionList, MPointArray& worldSpaceSelectPoints) {
  M3dView view = selectInfo.view();
  // What is drawn between beginSelect and endSelect is hit-tested instead of shown, so the draw
  // has to stay inside this pair.
  view.beginSelect();
  draw(manager, selectInfo.multiPath(), qMaya::displayStyleBits(selectInfo.displayStyle()),
       selectInfo.displayStatus());
  // endSelect returns the number of hits; zero or a negative result leaves both output lists
  // unchanged.
  if (view.endSelect() < 1) return false;
  MSelectionList item;
  item.add(selectInfo.selectPath());
  MPoint point(0, 0, 0, 1);
  // The box centre is in the shape's own space and the matrix takes it to world space: a centre
  // (0, 1, 0) under a translation of (5, 0, 0) gives (5, 1, 0).
  if (selectInfo.singleSelection() && ui.surfaceShape())
    point = ui.surfaceShape()->boundingBox().center() * selectInfo.selectPath().inclusiveMatrix();
  selectInfo.addSelection(item, point, selectionList, worldSpaceSelectPoints, selectionMask(), false);
  return true;
}
