#pragma once
// The solver's legacy-viewport companion; its drawing keeps the base
// behaviour until the solver draws itself.

#include <maya/MPxSurfaceShapeUI.h>

class qSolverUI : public MPxSurfaceShapeUI {
public:
  static void* creator() { return new qSolverUI; }
};
