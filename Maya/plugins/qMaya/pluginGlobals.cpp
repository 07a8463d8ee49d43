#include "Maya/plugins/qMaya/pluginGlobals.h"

#include <maya/MFnDependencyNode.h>

MObjectHandle defaultSolverHandle;

const MTypeId& solverTypeId() {
  static const MTypeId id(0x123B, 0x90);
  return id;
}

MStatus setDefaultSolver(const MObject& solver) {
  if (!solver.isNull()) {
    MStatus s;
    MFnDependencyNode fn(solver, &s);
    if (!s || fn.typeId() != solverTypeId()) return MStatus::kInvalidParameter;
  }
  defaultSolverHandle = solver;
  return MStatus::kSuccess;
}

MObject getDefaultSolver() { return defaultSolverHandle.object(); }
