/*
 * Gives drawing code a handle on a viewport, which active3dView() returns by value. Picking is
 * bracketed by beginSelect and endSelect, as drawing is by its own pair.
 */
#pragma once
// A legacy viewport: GL drawing between beginGL and endGL, text, selection.

#include <maya/MPoint.h>
#include <maya/MString.h>
#include <maya/MTypes.h>

class M3dView {
public:
  // Consecutive numbers, not bits: wireframe is 3 here but 2 in the host's --display-style, so the
  // two must not be mixed.
  enum DisplayStyle { kBoundingBox = 0, kFlatShaded = 1, kGouraudShaded = 2, kWireFrame = 3, kPoints = 4 };
  enum DisplayStatus { kActive = 0, kLive = 1, kDormant = 2, kInvisible = 3, kHilite = 4, kTemplate = 5, kActiveTemplate = 6, kActiveComponent = 7, kLead = 8, kIntermediateObject = 9, kActiveAffected = 10, kNoStatus = 11 };
  enum TextPosition { kLeft = 0, kCenter = 1, kRight = 2 };

  M3dView();
  M3dView(const M3dView& other);
  virtual ~M3dView();
  M3dView& operator=(const M3dView& other);
  MStatus beginGL();
  MStatus endGL();
  MStatus drawText(const MString& text, const MPoint& position, M3dView::TextPosition textPosition = M3dView::kLeft);
  void beginSelect(unsigned int* buffer = NULL, int size = 0);
  int endSelect();
  MStatus refresh(bool all = false, bool force = false);
  M3dView::DisplayStyle displayStyle(MStatus* ReturnStatus = NULL) const;

  static M3dView active3dView(MStatus* ReturnStatus = NULL);

private:
  friend struct mstandin::Access;
  // Private to the class and mstandin::Access, so other code cannot choose a view by number.
  int fId;
};
