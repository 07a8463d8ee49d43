#pragma once
// Module-wide objects of the plug-in (the deregistration list lives with the
// registration templates).

#include <maya/MObject.h>
#include <maya/MObjectHandle.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

/// The default solver: null at load; a deleted solver reads back as null.
extern MObjectHandle defaultSolverHandle;

/// Stores a solver node or a null object; anything else is refused with
/// kInvalidParameter and leaves the handle unchanged.
MStatus setDefaultSolver(const MObject& solver);
MObject getDefaultSolver();
