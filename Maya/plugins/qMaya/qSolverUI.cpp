/*
 * Draws and picks the solver shape in the legacy viewport: getDrawRequests queues a transparent
 * request, which Maya later hands to draw, while select is called apart from that path. Both build
 * a fresh qSolverDrawData, so nothing is carried between calls.
 */
#include "Maya/plugins/qMaya/qSolverUI.h"

#include <maya/MDrawData.h>

#include "Maya/plugins/qMaya/qSolverDrawData.h"

void qSolverUI::getDrawRequests(const MDrawInfo& info, bool, MDrawRequestQueue& queue) {
  MDrawData data;
  getDrawData(surfaceShape(), data);
  MDrawRequest request = info.getPrototype(*this);
  request.setDrawData(data);
  request.setIsTransparent(true);
  queue.add(request);
}

void qSolverUI::draw(const MDrawRequest& request, M3dView& view) const {
  qSolverDrawData data;
  data.drawLegacy(view, request.multiPath(), request.displayStyle(), request.displayStatus());
}

bool qSolverUI::select(MSelectInfo& selectInfo, MSelectionList& selectionList, MPointArray& worldSpaceSelectPts) const {
  qSolverDrawData data;
  return data.selectLegacy(*this, selectInfo, selectionList, worldSpaceSelectPts);
}
