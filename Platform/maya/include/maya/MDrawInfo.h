/*
 * Gives a shape UI the state it consults while drawing or selecting, and makes requests that start
 * from that state.
 */
#pragma once
// What a legacy draw or selection knows: style, status, path, view.

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MDrawRequest.h>
#include <maya/MTypes.h>

class MPxSurfaceShapeUI;

class MDrawInfo {
public:
  MDrawInfo();
  MDrawInfo(const MDrawInfo& other);
  virtual ~MDrawInfo();
  MDrawInfo& operator=(const MDrawInfo& other);
  // The result is a starting point, which the caller completes with the setters of MDrawRequest
  // before queuing it.
  MDrawRequest getPrototype(const MPxSurfaceShapeUI& drawHandler) const;
  M3dView view() const;
  const MDagPath multiPath() const;
  M3dView::DisplayStyle displayStyle() const;
  M3dView::DisplayStatus displayStatus() const;
  bool objectDisplayStatus(int displayObj) const;
  bool completelyInside() const;

protected:
  friend struct mstandin::Access;
  void* fImpl;
};
