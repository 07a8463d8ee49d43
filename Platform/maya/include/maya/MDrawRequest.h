/*
 * Carries what one deferred draw needs, such as geometry, style and path. A shape UI fills it in
 * when it queues the request and reads it back when it draws.
 */
#pragma once
// One legacy draw request of a shape UI.

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MDrawData.h>
#include <maya/MTypes.h>

class MDrawRequest {
public:
  MDrawRequest();
  MDrawRequest(const MDrawRequest& other);
  ~MDrawRequest();
  MDrawRequest& operator=(const MDrawRequest& other);
  MDrawData drawData() const;
  void setDrawData(const MDrawData& data);
  M3dView::DisplayStyle displayStyle() const;
  void setDisplayStyle(M3dView::DisplayStyle style);
  M3dView::DisplayStatus displayStatus() const;
  void setDisplayStatus(M3dView::DisplayStatus status);
  MDagPath multiPath() const;
  void setMultiPath(const MDagPath& path);
  // A number for the shape UI's own use, for instance to tell a wireframe request from a shaded
  // one.
  int token() const;
  void setToken(int token);
  bool isTransparent() const;
  void setIsTransparent(bool transparent);
  M3dView view() const;

private:
  friend struct mstandin::Access;
  void* fImpl;
};
