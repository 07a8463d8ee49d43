#pragma once
// The command "qIsoMesh": a qIsoMesh node for every selected mesh, feeding a
// copy of the mesh named after it + "_isoMesh"; its own modifier and
// created-node list as the Delaunay command's.

#include <memory>

#include <maya/MArgList.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPathArray.h>
#include <maya/MObjectArray.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

class qIsoMeshCmd : public MPxCommand {
public:
  static const MString kCommandName;
  static void* creator() { return new qIsoMeshCmd; }
  static MSyntax newSyntax();
  /// The text "-h" returns, with the node's defaults filled in.
  static MString helpText();

  MStatus doIt(const MArgList& args) override;
  MStatus redoIt() override;
  MStatus undoIt() override;
  bool isUndoable() const override { return undoable; }

private:
  bool undoable = true;
  MDagPathArray selectedMeshes;
  MArgList arguments;
  std::unique_ptr<MDagModifier> modifier;
  MObjectArray created;
};
