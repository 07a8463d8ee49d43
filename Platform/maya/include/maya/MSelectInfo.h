/*
 * Adds to MDrawInfo the rules of a pick and the call that records a hit. A select routine tests
 * its geometry and passes what was hit to addSelection.
 */
#pragma once
// What a legacy selection knows, and where hits are added.

#include <maya/MDagPath.h>
#include <maya/MDrawInfo.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MSelectionMask.h>
#include <maya/MTypes.h>

class MSelectInfo : public MDrawInfo {
public:
  MSelectInfo();
  MSelectInfo(const MSelectInfo& other);
  virtual ~MSelectInfo();
  MSelectInfo& operator=(const MSelectInfo& other);
  MDagPath selectPath() const;
  bool singleSelection() const;
  bool selectClosest() const;
  bool selectForHilite(const MSelectionList& mask) const;
  bool selectable(MSelectionMask& mask) const;
  M3dView view();
  // list and points are the ones handed to the select routine; isComponent tells component hits
  // from whole objects.
  void addSelection(const MSelectionList& item, const MPoint& point, MSelectionList& list, MPointArray& points, const MSelectionMask& mask, bool isComponent);
};
