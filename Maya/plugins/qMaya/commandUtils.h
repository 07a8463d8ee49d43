#pragma once
// Graph operations shared by the solver and the rig commands.

#include <string>

#include <maya/MFnDagNode.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

/// The cache transform feeding a solver's iCacheParams: null with
/// kInvalidParameter when the node is not a solver, kNotFound when nothing is
/// connected, kFailure for several sources or a source of another type.
MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status = nullptr);

/// Shows the cached range on the solver's cache transform: its startFrame and
/// endFrame are unlocked, written and locked again.
MStatus setCachedFrameRange(const MObject& solver, double first, double last);

// ---------------------------------------------------------------------------
// Solver lookup: which solver a command means, and the nodes around it.

#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPathArray.h>
#include <maya/MObjectArray.h>
#include <maya/MSelectionList.h>
#include <maya/MTypeId.h>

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

// ---------------------------------------------------------------------------
// Rig-editing building blocks.

/// Creates a deformer of `type` on the shape and splices it into the train
/// after `tail` (tail.oGeo -> new.iGeo, new.oGeo -> the tail's former
/// destinations); appends it to `created`. The new node is returned also
/// after later failures, which only the status reports.
MObject insertDeformerAfterTail(const MObject& tail, const MFnDagNode& shape, const MTypeId& type,
                                MDGModifier& modifier, MObjectArray& created, MStatus* status = nullptr);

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
