#pragma once
// The command behind a tissue's rest shapes: adds target meshes to the
// tissue's qRestShape node (creating and inserting the node when the tissue
// has none), removes named or disconnected targets, and pulls a sculpt made
// on a simulated shape back onto the neutral shape as a new corrective mesh.
// Every edit goes through the command's modifier, so one undo reverts it.

#include <maya/MArgList.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Core/TriMeshView.h"
#include "Maya/qMayaUtils/DGCommand.h"

class qRestShapeCmd : public qMaya::DagCommand {
public:
  static const MString kCommandName;
  static void* creator() { return new qRestShapeCmd; }
  static MSyntax newSyntax();
  static const char* usage();

  MStatus doItImpl(const MArgList& args) override;

  /// The first mesh is the tissue (it must have a qTet car); the others are targets.
  static MStatus parseTissueAndTargets(const MSelectionList& selection, MDagPath& tissue, MDagPathArray& targets);
  static MStatus addTargets(const MDagPath& tissue, const MDagPathArray& targets, MDagModifier& modifier,
                            MObjectArray& created);
  static MStatus removeTargets(const MDagPath& tissue, const MDagPathArray& targets, MDagModifier& modifier);
  static MStatus removeDisconnected(const MDagPath& tissue, MDagModifier& modifier);
  /// Removes element k of target and of targetWeight, with the weight's alias.
  static MStatus removeTarget(MFnDependencyNode& restShape, int k, MDagModifier& modifier);
  static MStatus restShapeOfTissue(const MDagPath& tissue, MObject& restShape);
  /// Neutral, simulated and sculpted meshes in that order: a copy of the
  /// sculpt named <sculpt>_rest_shape_corrective, moved onto the neutral
  /// shape with the sculpted offsets mapped into the neutral frame.
  static MStatus pullBackGeo(const MSelectionList& selection, int smoothingPasses, MDagModifier& modifier,
                             MDagPath& transform);
  static MDagPath meshPathOfSelection(const MSelectionList& selection, unsigned int index, MStatus* status);
  static Orvane::TriMeshData readWorldMesh(const MSelectionList& selection, unsigned int index, MStatus* status);
  static MStatus checkSameTopology(const Orvane::TriMeshData& a, const Orvane::TriMeshData& b,
                                   const Orvane::TriMeshData& c);
};
