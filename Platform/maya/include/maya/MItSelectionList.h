/*
 * Walks a selection with an isDone() and next() loop. Since items can be nodes, DAG paths or
 * plugs, check itemType() or the returned status before relying on a getter's output.
 */
#pragma once
// Iterates the items of a selection list, optionally of one type.

#include <maya/MDagPath.h>
#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya/MTypes.h>

class MItSelectionList {
public:
  enum selItemType { kUnknownItem = 0, kDagSelectionItem = 1, kAnimSelectionItem = 2, kDNselectionItem = 3, kPlugSelectionItem = 4 };

  MItSelectionList(const MSelectionList& list, MFn::Type filter = MFn::kInvalid, MStatus* ReturnStatus = NULL);
  ~MItSelectionList();
  bool isDone(MStatus* ReturnStatus = NULL);
  MStatus next();
  MStatus reset();
  MStatus getDependNode(MObject& depNode);
  // The component comes back null when the whole object is selected and not some of its parts.
  MStatus getDagPath(MDagPath& dagPath, MObject& component);
  MStatus getDagPath(MDagPath& dagPath);
  MStatus getPlug(MPlug& plug);
  MItSelectionList::selItemType itemType(MStatus* ReturnStatus = NULL);
  bool hasComponents(MStatus* ReturnStatus = NULL) const;
  MStatus setFilter(MFn::Type filter);

private:
  MItSelectionList(const MItSelectionList& other);
  MItSelectionList& operator=(const MItSelectionList& other);
  // The list is held as a member and not by reference, so the caller's list object need not
  // outlive the iterator.
  MSelectionList fList;
  MFn::Type fFilter;
  unsigned int fIndex;
};
