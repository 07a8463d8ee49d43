/*
 * Keeps one default solver behind a type-id check on writing; a null object skips that check and
 * so clears the default.
 */
#include "Maya/plugins/qMaya/pluginGlobals.h"

#include <maya/MFnDependencyNode.h>

#include "Maya/plugins/qMaya/qSolver.h"

MObjectHandle defaultSolverHandle;

MStatus setDefaultSolver(const MObject& solver) {
  if (!solver.isNull()) {
    MStatus s;
    MFnDependencyNode fn(solver, &s);
    if (!s || fn.typeId() != qSolver::kTypeId) return MStatus::kInvalidParameter;
  }
  defaultSolverHandle = solver;
  return MStatus::kSuccess;
}

MObject getDefaultSolver() { return defaultSolverHandle.object(); }
