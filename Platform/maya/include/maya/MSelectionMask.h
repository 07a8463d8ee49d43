/*
 * Represents a set of selection types as bits in one integer. setMask replaces the set, addMask
 * extends it, and intersects tests for overlap.
 */
#pragma once
// What a selection may pick.

#include <maya/MTypes.h>

class MSelectionMask {
public:
  // These are ordinals, not flags, so they must not be joined with |: kSelectJoints |
  // kSelectLights is 4 | 5, which is 5, plain kSelectLights. Use addMask instead.
  enum SelectionType {
    kSelectHandles = 0,
    kSelectLocalAxis = 1,
    kSelectIkHandles = 2,
    kSelectIkEndEffectors = 3,
    kSelectJoints = 4,
    kSelectLights = 5,
    kSelectCameras = 6,
    kSelectLattices = 7,
    kSelectClusters = 8,
    kSelectSculpts = 9,
    kSelectNurbsCurves = 10,
    kSelectNurbsSurfaces = 11,
    kSelectMeshes = 12,
    kSelectLocators = 13,
    kSelectPointsForGravity = 14,
    kSelectEmitters = 15,
    kSelectFields = 16,
    kSelectCurves = 17,
    kSelectSurfaces = 18,
    kSelectMeshVerts = 19,
    kSelectMeshEdges = 20,
    kSelectMeshFaces = 21,
    kSelectCVs = 22,
    kSelectObjectMode = 23,
    kSelectComponentMode = 24,
    kLastSelectionType = 25
  };

  MSelectionMask();
  MSelectionMask(MSelectionMask::SelectionType selType);
  MSelectionMask(const MSelectionMask& other);
  ~MSelectionMask();
  MSelectionMask& operator=(const MSelectionMask& other);
  MStatus setMask(MSelectionMask::SelectionType selType);
  MStatus addMask(MSelectionMask::SelectionType selType);
  bool intersects(MSelectionMask::SelectionType selType, MStatus* ReturnStatus = NULL) const;
  bool intersects(const MSelectionMask& mask, MStatus* ReturnStatus = NULL) const;

private:
  // At least 64 bits wide, enough for one bit for each of the 25 types.
  unsigned long long fBits;
};
