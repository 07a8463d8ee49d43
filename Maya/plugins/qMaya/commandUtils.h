#pragma once
// Graph operations shared by the solver and the rig commands.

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
