/*
 * Draws in two stages: getDrawRequests queues requests, and draw later carries out one of them in
 * a view. select is the hit test and reports through its list and point array.
 */
#pragma once
// The legacy-viewport drawing of a plug-in shape.

#include <maya/M3dView.h>
#include <maya/MDrawData.h>
#include <maya/MDrawInfo.h>
#include <maya/MDrawRequest.h>
#include <maya/MDrawRequestQueue.h>
#include <maya/MPointArray.h>
#include <maya/MSelectInfo.h>
#include <maya/MSelectionList.h>
#include <maya/MTypes.h>

class MPxSurfaceShape;

class MPxSurfaceShapeUI {
public:
  MPxSurfaceShapeUI();
  virtual ~MPxSurfaceShapeUI();
  virtual void getDrawRequests(const MDrawInfo& info, bool objectAndActiveOnly, MDrawRequestQueue& requests);
  // Const, so per-draw state should travel in the request, not in members.
  virtual void draw(const MDrawRequest& request, M3dView& view) const;
  virtual bool select(MSelectInfo& selectInfo, MSelectionList& selectionList, MPointArray& worldSpaceSelectPts) const;
  MPxSurfaceShape* surfaceShape() const;
  void getDrawData(const void* geometry, MDrawData& data);

  static void* creator();

private:
  friend struct mstandin::Access;
  MPxSurfaceShape* fShape;
};
