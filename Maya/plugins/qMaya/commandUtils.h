#pragma once
// Graph operations shared by the solver and the rig commands, and the graph
// finders around a node train.

#include <string>
#include <vector>

#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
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

// ---------------------------------------------------------------------------
// Solver lookup: which solver a command means, and the nodes around it.

class qSolver;
class qMaterial;
class MFnDependencyNode;

/// The three nodes of a solver in the scene; any may be null.
struct SolverNodes {
  MObject solverTransform;
  MObject solver;
  MObject embedder;
};

enum class FindSolverResult {
  Found = 0,
  MultipleSelected = 1,
  MultipleConnected = 2,
  NoneSelected = 3,
  MultipleInScene = 4,
  NoSolverInScene = 5,
  InternalFailure = 6,
};

/// The solver the selected shapes mean: a selected solver or cache, else the
/// solver the shapes' bodies belong to, else (allowDefault) the default or
/// the scene's only solver. Null unless the result is Found.
MObject findSolver(const MDagPathArray& paths, bool allowDefault, FindSolverResult* result = nullptr);
/// findSolver over the selection's DAG paths extended to their shapes.
MObject findSolverInSelection(const MSelectionList& selection, bool allowDefault,
                              FindSolverResult* result = nullptr);
/// Logs the result's message; kSuccess only for Found. Throws
/// std::runtime_error for a value outside the enumeration.
MStatus reportFindSolverResult(FindSolverResult result);
/// The solvers the shapes' geo nodes take their solver parameters from, each once.
MObjectArray solversConnectedToShapes(const MDagPathArray& paths);
MObjectArray allSolverNodes(MStatus* status = nullptr);
MObject solverTransformOfGeoNode(const MFnDependencyNode& geo, MStatus* status = nullptr);
MObject solverOfSolverTransform(const MFnDagNode& transform, MStatus* status = nullptr);
/// From a cache transform or its cache shape.
MObject solverOfCacheTransform(const MFnDagNode& node, MStatus* status = nullptr);
MObject solverOfEmbedder(const MFnDependencyNode& embedder, MStatus* status = nullptr);
MObject solverOfAttachment(const MFnDependencyNode& attachment, MStatus* status = nullptr);
MObject solverOfCar(MFnDependencyNode& car, MStatus* status = nullptr);
/// {parent transform, solver, embedder}; all null with kFailure when the
/// transform or the embedder is missing.
SolverNodes solverNodesOfSolver(const MFnDagNode& solver, MStatus* status = nullptr);
/// The first qEmbedder fed by the solver's oSolved; null with kSuccess when none.
MObject embedderOfSolver(const MFnDependencyNode& solver, MStatus* status = nullptr);
qSolver* asSolverNode(const MObject& node, MStatus* status = nullptr);
qMaterial* asMaterialNode(const MObject& node, MStatus* status = nullptr);

// ---------------------------------------------------------------------------
// Solver, embedder and cache-node creation. Every edit goes through the
// caller's modifier; the creations execute it part-way so that later steps
// find the new nodes.

/// A qSolverTransform with its qSolver shape, wired to time1, starting at the
/// current time and scaled to one metre; the out-parameters are set as soon
/// as each node exists.
MStatus createSolver(MDagModifier& modifier, MObject& solver, MObject& solverTransform);
MObject createEmbedder(const MObject& solver, const MObject& solverTransform, MDGModifier& modifier,
                       MStatus* status = nullptr);
/// Appends solver, transform and embedder to `created`, in this order.
SolverNodes createSolverWithEmbedder(MDagModifier& modifier, MObjectArray& created, MStatus* status = nullptr);
MStatus createCacheNodes(const MObject& solver, const MObject& solverTransform, MDagModifier& modifier,
                         MObject& cacheTransform, MObject& cache);
/// Refuses a solver that already has a cache; appends cache, then cache transform.
MStatus addCacheNode(const SolverNodes& nodes, MObjectArray& created, MDagModifier& modifier);
/// findSolver and its report, then the solver's nodes; three nulls on failure.
SolverNodes findSolverNodesForCommand(const MDagPathArray& selection, bool allowDefault, MStatus* status = nullptr);
/// Stores the one solver the selection names (no default) as the default.
MStatus setDefaultSolverFromSelection(const MDagPathArray& selection, MObject* solver = nullptr);
/// Queues the selection of the solver's transform.
MStatus selectSolver(const MDagPathArray& selection, MDGModifier& modifier);
/// True from the solver transform's start frame on, comparing both in the UI
/// time unit; false when either cannot be read.
bool canModifyCreature(const MObject& solverTransform, MStatus* status = nullptr);

/// The cache actions of a solver over [timeStart, timeEnd] (widened by the
/// tolerance). Each logs its outcome and returns kFailure with the cache
/// untouched when the node is not a solver, has no cache transform or no
/// world, or the file cannot be written or read. Clearing and loading show
/// the new range on the cache transform and re-evaluate the solver on idle.
MStatus clearCache(const MObject& solver, double timeStart, double timeEnd, double tolerance);
MStatus saveCache(const MObject& solver, const std::string& fileName, double timeStart, double timeEnd,
                  double tolerance);
MStatus loadCache(const MObject& solver, const std::string& fileName, double timeStart, double timeEnd,
                  double tolerance);

// ---------------------------------------------------------------------------
// Free array indices, body creation and removal, and the rig-editing
// building blocks they share.

/// One past the largest used logical index of a solver's or embedder's iGeo;
/// -1 on failure. Gaps are never reused.
int nextGeoIndex(const MObject& node, MStatus* status = nullptr);
/// The same for a solver's iMuscle.
int nextMuscleIndex(const MObject& solver, MStatus* status = nullptr);

/// Queues the locks of a new material's weightList and envelope.
MStatus lockMaterialWeights(const MObject& material, MDGModifier& modifier);
/// A tissue or bone on an open mesh gets collisionVolume off and locked; on
/// a closed one the plug is only unlocked. Cloth is left alone.
MStatus setCollisionVolume(bool hasBoundary, const MObject& body, MDGModifier& modifier);
/// setCollisionVolume by whether the mesh (object space) has boundary edges.
MStatus updateCollisionVolume(const MFnMesh& mesh, const MObject& body, MDGModifier& modifier);
/// The default tet size of a mesh: the largest extent of its world bounding
/// box / 3.5, at least 1e-4. 1.0 with the failed status when its points
/// cannot be read.
double defaultTetSize(const MFnMesh& mesh, MStatus* status = nullptr);

/// For each mesh: a qDelaunayTetMesh node fed by its worldMesh[0] and feeding
/// a copy of it under a new transform named after its own + "_tetMesh". The
/// node and the copy's transform are appended to `created`; the last copy is
/// selected once the modifier runs. The modifier runs part-way.
MStatus createDelaunayTetMesh(const MDagPathArray& meshes, MDagModifier& modifier, MObjectArray& created,
                              double refinementQuality, bool limitMaxTime, double maxTimeSeconds);
MStatus setDelaunayTetMeshParameters(const MObject& node, MDGModifier& modifier, bool recompute,
                                     double refinementQuality, bool limitMaxTime, double maxTimeSeconds);

/// As createDelaunayTetMesh with a qIsoMesh node and the suffix "_isoMesh".
MStatus createIsoMesh(const MDagPathArray& meshes, MDagModifier& modifier, MObjectArray& created,
                      double isosurfaceValue, double triangleSize, int resolution, int precision, int inputGeometry,
                      bool produceManifoldMesh, bool limitMaxIterations, int maxIterations, bool limitMaxTime,
                      double maxTimeSeconds);
MStatus setIsoMeshParameters(const MObject& node, MDGModifier& modifier, bool recompute, double isosurfaceValue,
                             double triangleSize, int resolution, int precision, int inputGeometry,
                             bool produceManifoldMesh, bool limitMaxIterations, int maxIterations, bool limitMaxTime,
                             double maxTimeSeconds);

/// Takes back what a mesher command made: undoes the modifier, then deletes
/// the created nodes that are still in the scene and empties the list.
MStatus undoCreatedNodes(MDGModifier& modifier, MObjectArray& created);

/// A command's help text, printf style.
MString formatHelpText(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Adds the shape to the embedder's deformer set (the embedder switched off
/// meanwhile) and feeds the train's geo node into the matching iGeo element.
/// kInvalidParameter for a null shape or one already embedded.
MStatus addShapeToEmbedder(const NodeTrain& train, const MFnDagNode& shape, const MObject& embedder,
                           MDGModifier& modifier);

/// Makes each mesh a body of `kind` (tissue 0, bone 1, cloth 2) with its
/// node train, fed into the solver (made when the scene has none) and, for
/// tissue and cloth, embedded. Unsuitable shapes are skipped with a warning;
/// kInvalidParameter when every one was.
MStatus addBodies(int kind, const MDagPathArray& shapes, MDGModifier& modifier, MObjectArray& created);

/// Deletes the body's attachments and train and frees its transform's
/// channels; kInvalidParameter, silently, when the shape is no body.
MStatus removeBody(const MDagPath& shape, MDGModifier& modifier);
/// removeBody for each mesh; kInvalidParameter when none was a body.
MStatus removeBodies(const MDagPathArray& meshes, MDGModifier& modifier);

// ---------------------------------------------------------------------------
// Embedding, sub-tissues and collision meshes. Each refusal is logged; edits
// are queued on the caller's modifier (adding to the embedder executes it
// part-way so that the embedder reports the new shape's index).

class MFnGeometryFilter;

/// A tissue or cloth, then a free mesh to embed in it.
MStatus embedMeshes(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier);
/// kInvalidParameter when the embedder is missing or does not deform the shape.
MStatus removeShapeFromEmbedder(const MDagPath& shape, const MFnGeometryFilter& embedder, MDGModifier& modifier);
/// kInvalidParameter when none of the meshes was embedded.
MStatus removeEmbeddedMeshes(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier);
/// Makes the child shape's tissue a sub-tissue of `parentTissue`, leaving any
/// former parent.
MStatus connectSubtissue(MDGModifier& modifier, const MObject& parentTissue, const MDagPath& child);
MStatus disconnectSubtissue(MDGModifier& modifier, const MDagPath& shape);
MStatus addSubtissues(const MDagPathArray& meshes, MDGModifier& modifier);
MStatus removeSubtissues(const MDagPathArray& meshes, MDGModifier& modifier);
/// A tissue, then the mesh it collides with instead of its own.
MStatus addCollisionMesh(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier);
/// The tissues named by themselves or by their collision meshes, each once.
MStatus removeCollisionMeshes(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier);

// ---------------------------------------------------------------------------
// Mesh replacement and user tet meshes. Both the MEL of the replacement and
// the copy of a user tet mesh run before these return.

/// A body alone resets its neutral mesh from its own output; a body and a new
/// mesh take the new mesh's geometry.
MStatus changeTissueMesh(const MDagPathArray& meshes, const SolverNodes& nodes, MDGModifier& modifier);
/// A tissue and a tet mesh: a copy of the tet mesh feeds the tissue's iTet.
/// A tissue whose iTet is already fed is refused before anything is copied.
MStatus connectUserTetMesh(const MDagPathArray& meshes, MDagModifier& modifier);
MStatus detachUserTetMesh(const MDagPathArray& meshes, MDGModifier& modifier);
// Attachments, fibres, lines of action, materials and force fields: the main
// command's edit flags. Each takes the selection as the main command split it
// (meshes in selection order, one vertex list per mesh: the selected vertices
// or {-1}), queues its edits on the command's modifier, appends what it
// creates to `created`, logs every failure and returns kFailure for an error.

/// One qAttachment from the first selected body (source, geometry 0) to the
/// second (target, geometry 1), both on the solver of `solverNodes`; two
/// bones are refused. The modifier runs after the node's creation and after
/// the two bindings.
MStatus createAttachment(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices, bool otherComponents,
                         const SolverNodes& solverNodes, MDGModifier& modifier, MObjectArray& created);
/// A fixed vertex-to-vertex attachment from a tissue to a bone of the same
/// topology, named qGoalAttachment1 and driven by the solver transform's
/// shared goalEnvelope.
MStatus createGoalAttachment(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices,
                             bool otherComponents, const SolverNodes& solverNodes, MDGModifier& modifier,
                             MObjectArray& created);
/// Exchanges source and target of every selected qAttachment: inputs,
/// geometries, outputs and painted weights. kNotFound when none is selected.
MStatus swapAttachmentInputs(const MObjectArray& nodes, MDGModifier& modifier);

/// A qFiber behind the last fibre (else the last deformer car) of each
/// selected tissue, with weights, the default end-point map and its muscle
/// output on the next iMuscle elements. kInvalidParameter when none was made.
MStatus addFibers(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices, const SolverNodes& solverNodes,
                  MDGModifier& modifier, MObjectArray& created);
/// One qLineOfAction fed by the selected curves, in selection order, driving
/// the one fibre named by a selected tissue or qFiber node.
MStatus addLineOfAction(const MDagPathArray& paths, const MObjectArray& nodes, MDGModifier& modifier,
                        MObjectArray& created);
/// A qMaterial behind the last material (else the last deformer car) of each
/// selected tissue or cloth. kInvalidParameter when none was made.
MStatus addMaterials(const MDagPathArray& meshes, const std::vector<MIntArray>& vertices, MDGModifier& modifier,
                     MObjectArray& created);

/// True when the plug, as a source, feeds the node; false with the failing
/// status when its destinations cannot be read.
bool isConnectedToNode(const MPlug& plug, const MObject& node, MStatus* status = nullptr);
/// Feeds every selected field, through its one qFieldAdaptor (made when it
/// has none), into the fields of every selected tissue or cloth, once each.
/// kInvalidParameter when no field is selected.
MStatus connectFields(const MDagPathArray& paths, const MDagPathArray& meshes, MDGModifier& modifier);
