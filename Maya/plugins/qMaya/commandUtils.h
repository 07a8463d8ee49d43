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
