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

#include <maya/MDGModifier.h>
#include <maya/MObjectArray.h>
#include <maya/MTypeId.h>

/// A new deformer of `type` on the shape, spliced into the node train after
/// `tail`: the tail's oGeo feeds the new node's iGeo and the new node's oGeo
/// takes over the tail's destinations; deformer cars are reordered so that
/// the new node evaluates right after the tail. The modifier runs after the
/// creation and after the binding; the rest is only queued. The new node is
/// appended to `created` and returned also after later failures (null when
/// its creation failed); failures are logged and reported through `status`.
MObject insertDeformerAfterTail(const MObject& tail, const MFnDagNode& shape, const MTypeId& type,
                                MDGModifier& modifier, MObjectArray& created, MStatus* status = nullptr);
