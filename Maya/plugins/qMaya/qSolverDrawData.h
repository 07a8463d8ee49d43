#pragma once
// The solver's viewport drawing. This holds the four process-wide selection
// lists that say which bodies, attachments and cars the user has selected:
// the drawing shows those parts of the rig only.

#include <maya/MObject.h>
#include <maya/MSelectionList.h>

class qSolverDrawData {
public:
  /// Geometry nodes of tissues and cloths related to the selection.
  static MSelectionList selectedSoftBodyGeoNodes;
  /// Geometry nodes of bones related to the selection.
  static MSelectionList selectedBoneGeoNodes;
  /// Selected attachment nodes.
  static MSelectionList selectedAttachmentNodes;
  /// Selected train cars that are not geometry nodes.
  static MSelectionList selectedTrainCars;

  /// Rebuilds the four lists from Maya's active selection. A geometry node of
  /// an unknown mode throws std::invalid_argument("Invalid GeoData mode.")
  /// and leaves the nodes listed before it.
  static void updateSelectionLists();
  /// Lists a geometry node by its mode; one whose train cannot be built is
  /// left out.
  static void addGeoNodeToSelectionLists(const MObject& geo);
};
