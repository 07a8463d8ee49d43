#pragma once
// Graph operations shared by the solver and the rig commands, and the graph
// finders around a node train.

#include <vector>

#include <maya/MDGModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

#include "Maya/plugins/qMaya/NodeTrain.h"

/// The cache transform feeding a solver's iCacheParams: null with
/// kInvalidParameter when the node is not a solver, kNotFound when nothing is
/// connected, kFailure for several sources or a source of another type.
MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status = nullptr);

/// Shows the cached range on the solver's cache transform: its startFrame and
/// endFrame are unlocked, written and locked again.
MStatus setCachedFrameRange(const MObject& solver, double first, double last);

// Graph finders. Each starts from the node its function set is attached to,
// follows connections and changes nothing; a failure logs one error naming
// what was missing and gives null or what was gathered so far.

/// The attachments feeding the solver's iAttachment elements, in physical
/// order; an unconnected element or a source of another type ends the walk.
MObjectArray attachmentsOfSolver(MFnDependencyNode& solver, MStatus* status = nullptr);
/// The attachments the geo node's oGeo feeds, in connection order.
MObjectArray attachmentsOfGeoNode(MFnDependencyNode& geo, MStatus* status = nullptr);
/// The cache shape below the solver's cache transform; a child of another
/// type is returned with kFailure.
MObject cacheOfSolver(const MFnDagNode& solver, MStatus* status = nullptr);
/// The geo node that the transform's worldMatrix feeds: the first of several
/// with kFailure, null with kNotFound when there is none.
MObject geoNodesOfTransform(MFnDependencyNode& transform, MStatus* status = nullptr);
/// The geo node of every train of the solver, in iGeo order.
MObjectArray geoNodesOfSolver(MFnDependencyNode& solver, MStatus* status = nullptr);
/// The geo nodes feeding iGeo1 and iGeo2; what was found stays in the
/// out-parameters when a later step fails.
MStatus geoNodesOfAttachment(MFnDependencyNode& attachment, MObject& geo1, MObject& geo2);
/// One train per iGeo element, built from the element's source; a train that
/// failed to build is the last entry.
std::vector<NodeTrain> nodeTrainsOfSolver(MFnDependencyNode& solver, MStatus* status = nullptr);
/// The tissue car of the shape's train.
MObject tissueOfShape(const MDagPath& shape, MStatus* status = nullptr);
/// The shape whose message feeds the tissue's collisionShape; kNotFound
/// without one.
MObject collisionMeshOfTissue(MFnDependencyNode& tissue, MStatus* status = nullptr);
/// The line of action feeding the fibre; kNotFound without one.
MObject lineOfActionOfFiber(MFnDependencyNode& fiber, MStatus* status = nullptr);
/// The tissues the tissue's oChildTissue feeds; empty with kNotFound when any
/// of them is not a tissue with a connected iParentTissue.
MObjectArray subtissuesOfTissue(MFnDependencyNode& tissue, MStatus* status = nullptr);
/// The first tissue whose collisionShape the shape's message feeds; null
/// when there is none or a lookup fails.
MObject collisionTissueOfShape(MFnDependencyNode& shape);
/// True when the shape is some tissue's collision mesh; the tissue goes to
/// `tissue` then.
bool isCollisionMesh(MFnDependencyNode& shape, MObject* tissue = nullptr);
/// The other meshes the embedder deforms with this body (not its own shape).
MDagPathArray shapePathsOfGeoNode(MFnDependencyNode& geo, MStatus* status = nullptr);
/// True when the shape is in the embedder's deformer set, or when a lookup
/// fails; the set goes to `set` (null when the embedder has none).
bool isShapeInEmbedderSet(const MFnDagNode& shape, MFnDependencyNode& embedder, MObject& set);

/// A new deformer of `type` on the shape, spliced into the node train after
/// `tail`: the tail's oGeo feeds the new node's iGeo and the new node's oGeo
/// takes over the tail's destinations; deformer cars are reordered so that
/// the new node evaluates right after the tail. The modifier runs after the
/// creation and after the binding; the rest is only queued. The new node is
/// appended to `created` and returned also after later failures (null when
/// its creation failed); failures are logged and reported through `status`.
MObject insertDeformerAfterTail(const MObject& tail, const MFnDagNode& shape, const MTypeId& type,
                                MDGModifier& modifier, MObjectArray& created, MStatus* status = nullptr);
