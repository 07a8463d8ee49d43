#pragma once
// qCopyMesh: a new mesh with the source's connectivity and world-space points
// expressed in the target's local space, under a new transform. Kept for the
// main command's copy-mesh operation, which runs it through MEL.

#include <maya/MArgList.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Maya/qMayaUtils/DGCommand.h"

class qCopyMeshCmd : public qMaya::DagCommand {
public:
  static const MString kCommandName;
  static void* creator() { return new qCopyMeshCmd; }
  static MSyntax newSyntax();
  static const char* helpText();
  MStatus doItImpl(const MArgList& args) override;
};
