#pragma once
// Graph operations shared by the solver and the rig commands.

#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

/// The cache transform feeding a solver's iCacheParams: null with
/// kInvalidParameter when the node is not a solver, kNotFound when nothing is
/// connected, kFailure for several sources or a source of another type.
MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status = nullptr);

/// Shows the cached range on the solver's cache transform: its startFrame and
/// endFrame are unlocked, written and locked again.
MStatus setCachedFrameRange(const MObject& solver, double first, double last);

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
