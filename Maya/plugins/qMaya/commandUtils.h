#pragma once
// Graph operations shared by the solver and the rig commands.

#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

/// The cache transform feeding a solver's iCacheParams: null with
/// kInvalidParameter when the node is not a solver, kNotFound when nothing is
/// connected, kFailure for several sources or a source of another type.
MObject cacheTransformOfSolver(const MFnDagNode& solver, MStatus* status = nullptr);

/// Shows the cached range on the solver's cache transform: its startFrame and
/// endFrame are unlocked, written and locked again.
MStatus setCachedFrameRange(const MObject& solver, double first, double last);

/// The default tet size of a mesh: the largest extent of its world bounding
/// box / 3.5, at least 1e-4. 1.0 with the failed status when its points
/// cannot be read.
double defaultTetSize(const MFnMesh& mesh, MStatus* status = nullptr);
