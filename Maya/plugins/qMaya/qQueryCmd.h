#pragma once
// The scene query command "qQuery": from selected or named meshes, body nodes,
// solvers and their parts, caches and attachments it collects the bodies,
// solvers and attachments they belong to, and returns the names the query flag
// asks for. It edits nothing and is not undoable.

#include <string>
#include <vector>

#include <maya/MArgList.h>
#include <maya/MObject.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Maya/plugins/qMaya/NodeTrain.h"

class qQueryCmd : public MPxCommand {
public:
  static const MString kCommandName;
  static void* creator();
  static MSyntax newSyntax();
  static const std::string& helpText();

  MStatus doIt(const MArgList& args) override;

  /// The full path for a DAG node with `longNames`, else the short name.
  MStatus appendNodeName(const MObject& node, bool longNames);
  /// "qTissue", "qBone" or "qCloth", the first car type the train has.
  MStatus appendBodyType(const NodeTrain& train);
  MStatus collectFromGeoNode(const MObject& geo);
  MStatus collectFromAttachment(const MObject& attachment);
  MStatus collectFromSolver(const MObject& solver);

private:
  // The collections keep the order of first addition, without repeats.
  std::vector<MObject> geoNodes_;
  std::vector<MObject> solvers_;
  std::vector<MObject> attachments_;
};
