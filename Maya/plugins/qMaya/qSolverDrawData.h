#pragma once
// The solver's viewport drawing, for both viewports: the axis tripod, the
// collision contacts and, for the part of the rig the user has selected, the
// items of bones, materials, tet meshes, fibres and attachments. Four
// process-wide selection lists say which bodies, attachments and cars are
// selected.

#include <maya/MBoundingBox.h>
#include <maya/MColorArray.h>
#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MPoint.h>
#include <maya/MRampAttribute.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MUintArray.h>

#include <map>
#include <utility>
#include <vector>

#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/qMayaUtils/qDrawData.h"

/// One drawn element's buffers.
struct qDrawMesh {
  /// Two per independent segment, drawn without an index.
  MPointArray segmentPoints;
  MPointArray positions;
  MUintArray lineIndices;
  MUintArray triangleIndices;
  /// Per point, for the segment points or the positions as the element uses them.
  MColorArray colors;
};

struct qSolverDrawItem {
  qDrawMesh mesh;
  /// The node the element stands for; null selects the solver.
  MObject node;
  /// The selection point.
  MPoint center{0, 0, 0, 1};
};

struct qSolverAttachmentDrawItem : qSolverDrawItem {
  bool hard = false;
};

namespace Orvane {
class Creature;
class CreatureBuilder;
}  // namespace Orvane

/// False for a node that is not a geometry node; otherwise the visibility of
/// what feeds its neutral matrix, true when that cannot be read.
bool isBodyMeshVisible(const MObject& node);

class qSolverDrawData : public qDrawData {
public:
  qSolverDrawData() = default;

  void prepare(const MDagPath& path, unsigned int displayStyle, int displayStatus) override;
  void draw(OrvaneDrawManager& manager, const MDagPath& path, unsigned int displayStyle,
            int displayStatus) const override;
  bool select(OrvaneDrawManager& manager, const MPxSurfaceShapeUI& ui, MSelectInfo& selectInfo,
              MSelectionList& selectionList, MPointArray& worldSpaceSelectPoints) override;
  /// The solver's box grown to hold the origin and (1, 1, 1).
  static MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath);

  /// Geometry nodes of tissues and cloths related to the selection.
  static MSelectionList selectedSoftBodyGeoNodes;
  /// Geometry nodes of bones related to the selection.
  static MSelectionList selectedBoneGeoNodes;
  /// Selected attachment nodes.
  static MSelectionList selectedAttachments;
  /// Selected train cars that are not geometry nodes.
  static MSelectionList selectedTrainCars;

  /// Rebuilds the four lists from Maya's active selection. A geometry node of
  /// an unknown mode throws std::invalid_argument("Invalid GeoData mode.")
  /// and leaves the nodes listed before it.
  static void updateSelectionLists();
  /// Lists a geometry node by its mode; one whose train cannot be built is
  /// left out.
  static void addGeoNodeToSelectionLists(const MObject& geo);

  /// Engine object to the node that stands for it.
  using NodeMap = std::map<const void*, MObject>;
  static void gatherTetMeshes(qSolverDrawData& data, const Orvane::Creature& world, const NodeMap& tetMap);
  static void gatherBones(qSolverDrawData& data, const Orvane::CreatureBuilder& builder, const NodeMap& boneMap);
  /// Mode 1 colours each body by its material type through the ramp; other
  /// modes draw white. An engine type outside the tissue table throws.
  /// The contacts of the selected soft bodies and bones: hard ones at ramp
  /// position 1.0, soft ones at 0.0.
  static void gatherCollisions(qSolverDrawData& data, const Orvane::CreatureBuilder& builder,
                               const Orvane::Creature& world, MRampAttribute& ramp);
  static void gatherMaterials(qSolverDrawData& data, const Orvane::CreatureBuilder& builder, int mode,
                              MRampAttribute& ramp, const NodeMap& tissueMap);
  /// One item per shown fibre: a segment of half-length 0.2 x scale x the
  /// surface's root-mean-square edge length along the deformed direction at
  /// every surface vertex, in one colour from its excitation and envelope.
  static void gatherFibers(qSolverDrawData& data, float lengthScale, const Orvane::CreatureBuilder& builder,
                           const NodeMap& fiberMap);
  /// One item per shown attachment, coloured by kind (mode 1) or by where
  /// its stiffness lies among all stiffnesses on a log scale (mode 2).
  static void gatherAttachments(qSolverDrawData& data, const Orvane::CreatureBuilder& builder,
                                const Orvane::Creature& world, int mode, MRampAttribute& ramp,
                                const NodeMap& attachmentMap);

  qSolverOutputData output;
  std::vector<qSolverDrawItem> bones, materials, tetMeshes, fibers;
  std::vector<qSolverAttachmentDrawItem> attachments;
  qDrawMesh softContacts, hardContacts;

  bool showAxes = true;
  bool showBones = true;
  bool showTetMeshes = false;
  bool showMuscleFibers = false;
  int showAttachments = 0;
  int showCollisions = 1;
  int showMaterials = 0;

private:
  void clearBuffers();
  void drawAxes(OrvaneDrawManager& manager, bool selected) const;
  void drawContacts(OrvaneDrawManager& manager) const;
  static void drawBone(OrvaneDrawManager& manager, const qSolverDrawItem& item);
  static void drawMaterial(OrvaneDrawManager& manager, const qSolverDrawItem& item);
  static void drawFiber(OrvaneDrawManager& manager, const qSolverDrawItem& item);
  static void drawAttachment(OrvaneDrawManager& manager, const qSolverAttachmentDrawItem& item);
  static void drawTetMesh(OrvaneDrawManager& manager, const qSolverDrawItem& item, float alpha);
};
