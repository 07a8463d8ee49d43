#pragma once
// The main command, "orvane": one flag per call builds, edits or inspects a
// rig, refreshes a solver, or reads or sets the log verbosity. Scene changes
// go through the command's modifier, so undo and redo replay them; the
// default solver chosen by -defaultSolver is restored by undo as well.

#include <maya/MArgList.h>
#include <maya/MDagPathArray.h>
#include <maya/MObject.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Maya/qMayaUtils/DGCommand.h"

struct SolverNodes;

class qSolverCmd : public qMaya::DagCommand {
public:
  static const MString kCommandName;
  static void* creator() { return new qSolverCmd; }
  static MSyntax newSyntax();
  /// The text of -help, also logged when no flag or several are given.
  static const MString& helpText();

  MStatus doItImpl(const MArgList& args) override;
  MStatus undoIt() override;
  MStatus redoIt() override;

private:
  MStatus setVerbosity();
  MStatus printInfo(const SolverNodes& nodes, const MDagPathArray& meshes);
  MStatus refresh(const SolverNodes& nodes);

  MObject previousDefaultSolver;
  MObject newDefaultSolver;
};
