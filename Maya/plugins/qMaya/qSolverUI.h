#pragma once
// The solver's legacy-viewport companion: it draws and selects through a
// temporary solver drawing.

#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MPxSurfaceShapeUI.h>

class qSolverUI : public MPxSurfaceShapeUI {
public:
  static void* creator() { return new qSolverUI; }
  ~qSolverUI() override = default;
  void getDrawRequests(const MDrawInfo& info, bool objectAndActiveOnly, MDrawRequestQueue& queue) override;
  void draw(const MDrawRequest& request, M3dView& view) const override;
  bool select(MSelectInfo& selectInfo, MSelectionList& selectionList, MPointArray& worldSpaceSelectPts) const override;
};
