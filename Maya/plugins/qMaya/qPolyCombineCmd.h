#pragma once
// "qPolyCombine": a qPolyCombine node fed by the world meshes of the given
// meshes and a new mesh, qPolyCombineMesh1, showing its output. Returns the
// node's name and the new transform's.

#include <maya/MArgList.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Maya/qMayaUtils/DGCommand.h"

class qPolyCombineCmd : public qMaya::DagCommand {
public:
  static const MString kCommandName;
  static const char* const kHelpText;
  static void* creator() { return new qPolyCombineCmd; }
  static MSyntax newSyntax();

  MStatus doItImpl(const MArgList& args) override;
};
