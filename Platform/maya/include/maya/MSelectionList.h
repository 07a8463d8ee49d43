/*
 * Stores mixed kinds of items in one list addressed by index. The getters fill reference
 * arguments, and their status tells whether the entry could be read as the kind asked for, so
 * check it before using the output.
 */
#pragma once
// An ordered list of nodes, DAG paths with optional components, and plugs.

#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MTypes.h>

class MStringArray;

class MSelectionList {
public:
  // Merging b, c into a, b gives a, b, c with kMergeNormal, a, c with kXORWithList and a with
  // kRemoveFromList.
  enum MergeStrategy { kMergeNormal = 0, kXORWithList = 1, kRemoveFromList = 2 };

  MSelectionList();
  MSelectionList(const MSelectionList& other);
  ~MSelectionList();
  MSelectionList& operator=(const MSelectionList& other);
  MStatus clear();
  bool isEmpty(MStatus* ReturnStatus = NULL) const;
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  MStatus getDependNode(unsigned int index, MObject& depNode) const;
  MStatus getDagPath(unsigned int index, MDagPath& dagPath, MObject& component) const;
  MStatus getDagPath(unsigned int index, MDagPath& dagPath) const;
  MStatus getPlug(unsigned int index, MPlug& plug) const;
  MStatus add(const MString& matchString, bool searchChildNamespacesToo = false);
  MStatus add(const MObject& object, bool mergeWithExisting = false);
  MStatus add(const MDagPath& object, const MObject& component = MObject::kNullObj, bool mergeWithExisting = false);
  // Merging defaults to true for plugs but false for objects and paths.
  MStatus add(const MPlug& plug, bool mergeWithExisting = true);
  MStatus merge(const MSelectionList& other, MSelectionList::MergeStrategy strategy = MSelectionList::kMergeNormal);
  // Later entries move down by one, so a loop that removes should run from the end.
  MStatus remove(unsigned int index);
  bool hasItem(const MObject& item, MStatus* ReturnStatus = NULL) const;
  bool hasItem(const MDagPath& item, const MObject& component = MObject::kNullObj, MStatus* ReturnStatus = NULL) const;
  MStatus getSelectionStrings(MStringArray& array) const;
  MStatus getSelectionStrings(unsigned int index, MStringArray& array) const;

private:
  friend struct mstandin::Access;
  void* fImpl;
};
