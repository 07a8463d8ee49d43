#pragma once
// Graph edits recorded on a modifier, so that a command executes, undoes and
// redoes them as one unit; edits the modifier cannot express are queued as MEL.
// Names pasted into queued MEL must hold only Maya's name characters: anything
// else is refused with kInvalidParameter before it can change what the line
// does. Every function logs its own errors; none throws.

#include <maya/MArgDatabase.h>
#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPathArray.h>
#include <maya/MDoubleArray.h>
#include <maya/MFn.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MTypeId.h>

#include <vector>

namespace qMaya {

/// Letters, digits, '_', ':' and '|'; with `plugOrComponent` also '.', '[' and
/// ']'. Not empty.
bool isMelSafeName(const MString& name, bool plugOrComponent = false);

MObject createNodeByTypeName(const MString& type, MDGModifier& modifier, MStatus* status = nullptr);
MObject createNodeByTypeId(const MTypeId& id, MDGModifier& modifier, MStatus* status = nullptr);
/// Deletes each node at once, skipping names that no longer resolve to one node.
MStatus deleteNodes(const MObjectArray& nodes, MDGModifier& modifier);
MStatus renameNode(const MFnDagNode& node, const MString& name, MDGModifier& modifier);
/// Renames the transform (executed at once, so Maya settles the unique name),
/// then queues the shape's rename to that name + "Shape".
MStatus renameTransformAndShape(MDGModifier& modifier, const MObject& transform, const MObject& shape,
                                const MString& name = MString());

MStatus connectAttributeToNamedPlug(const MObject& srcNode, const MObject& srcAttr, const MObject& dstNode,
                                   const MString& dstPlug, MDGModifier& modifier);
MStatus connectAttributeToPlug(const MObject& srcNode, const MObject& srcAttr, const MPlug& dst, MDGModifier& modifier);
MStatus connectNamedPlugs(const MObject& srcNode, const MString& srcPlug, const MObject& dstNode, const MString& dstPlug,
                          MDGModifier& modifier);
MStatus connectNamedPlugToAttribute(const MObject& srcNode, const MString& srcPlug, const MObject& dstNode,
                                    const MObject& dstAttr, MDGModifier& modifier);
MStatus connectPlugToAttribute(const MPlug& src, const MObject& dstNode, const MObject& dstAttr, MDGModifier& modifier);
MStatus connectPlugToNamedPlug(const MPlug& src, const MObject& dstNode, const MString& dstPlug, MDGModifier& modifier);

MStatus newPlugValueShort(const MPlug& plug, short value, MDGModifier& modifier);
MStatus newPlugValueInt(const MPlug& plug, int value, MDGModifier& modifier);
MStatus newPlugValueFloat(const MPlug& plug, float value, MDGModifier& modifier);
MStatus newPlugValueDouble(const MPlug& plug, double value, MDGModifier& modifier);
MStatus newPlugValueBool(const MPlug& plug, bool value, MDGModifier& modifier);
MStatus newPlugValueDoubleArray(const MPlug& plug, const MDoubleArray& values, MDGModifier& modifier);
MStatus removeMultiInstance(const MPlug& plug, MDGModifier& modifier, bool breakConnections);

MStatus addShapeToDeformer(const MFnDagNode& shape, const MFnDependencyNode& deformer, MDGModifier& modifier);
MStatus removeShapeFromDeformer(const MFnDagNode& shape, const MFnDependencyNode& deformer, MDGModifier& modifier);

/// weightList[geometryIndex].weights of a deformer.
MPlug getDeformerWeightsPlug(const MFnDependencyNode& deformer, unsigned int geometryIndex, MStatus* status = nullptr);
MStatus setDeformerWeightsForMesh(const MFnDependencyNode& deformer, unsigned int geometryIndex, const MFnMesh& mesh,
                                  double weight, MDGModifier& modifier);
MStatus setDeformerWeightsForVertices(const MFnDependencyNode& deformer, unsigned int geometryIndex,
                                      const MIntArray& vertices, double weight, MDGModifier& modifier);

MStatus setPlugLock(const MPlug& plug, bool lock, MDGModifier& modifier);
MStatus lockPlug(const MPlug& plug, MDGModifier& modifier);
/// Translate, rotate and scale, X Y Z each.
MStatus setTransformChannelsLock(const MFnDependencyNode& transform, bool lock, MDGModifier& modifier);
MStatus lockTransformChannels(const MFnDependencyNode& transform, MDGModifier& modifier);
MStatus unlockTransformChannels(const MFnDependencyNode& transform, MDGModifier& modifier);

/// Queues "select -r" of the strings (at least one).
MStatus selectStrings(const MStringArray& strings, MDGModifier& modifier);
MStatus selectObject(const MObject& object, MDGModifier& modifier);
MStatus selectList(const MSelectionList& list, MDGModifier& modifier);

bool isNodeReferenced(const MFnDagNode& node);

/// Argument 0 of a flag; `fallback` when the flag is absent or unreadable.
bool getFlagBool(const char* flag, const MArgDatabase& args, bool fallback);
int getFlagInt(const char* flag, const MArgDatabase& args, int fallback);
double getFlagDouble(const char* flag, const MArgDatabase& args, double fallback);
MString getFlagString(const char* flag, const MArgDatabase& args, const MString& fallback);

/// Items without a DAG path are skipped.
MDagPathArray getSelectionDagPaths(const MSelectionList& list, MStatus* status = nullptr);
MObjectArray getSelectionNodes(const MSelectionList& list, MStatus* status = nullptr);
/// The DAG paths extended to their shapes; paths without one are dropped.
MDagPathArray getSelectedShapes(const MSelectionList& list, MStatus* status = nullptr);
MDagPathArray getSelectedMeshes(const MSelectionList& list, MStatus* status = nullptr);
MDagPathArray filterPathsByType(const MDagPathArray& paths, MFn::Type type);
/// Locator shapes replaced by their transforms; invalid paths dropped.
MDagPathArray transformPathsOfLocators(const MDagPathArray& paths);
/// The first path of each full path name, in input order.
MDagPathArray uniquePaths(const MDagPathArray& paths);

/// Splits a selection into DAG paths (and their shapes and meshes, with one
/// vertex list per mesh: the selected vertices, or {-1} for the whole mesh)
/// and dependency nodes. `otherComponents` is set when a mesh came with a
/// component that is not vertices.
MStatus parseSelection(const MSelectionList& list, MDagPathArray& paths, MDagPathArray* shapes = nullptr,
                       MDagPathArray* meshes = nullptr, std::vector<MIntArray>* vertices = nullptr,
                       MObjectArray* nodes = nullptr, bool* otherComponents = nullptr);

}  // namespace qMaya
