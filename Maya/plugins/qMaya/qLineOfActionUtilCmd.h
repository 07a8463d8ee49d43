#pragma once
// The command that gives fibres a starting line of action: one straight
// degree-1 curve per chosen fibre, from the head to the tail of the muscle,
// returned as curve-fibre pairs. It creates curves only and connects nothing.

#include <maya/MArgList.h>
#include <maya/MObject.h>
#include <maya/MObjectArray.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Maya/qMayaUtils/DGCommand.h"

class qLineOfActionUtilCmd : public qMaya::DGCommand {
public:
  static const MString kCommandName;
  static void* creator() { return new qLineOfActionUtilCmd; }
  static MSyntax newSyntax();
  static const char* usage();

  MStatus doItImpl(const MArgList& args) override;
  /// The fibre nodes named by the selection: those of each selected mesh's
  /// train (last first) and the fibre nodes selected directly.
  static MStatus collectFibers(const MSelectionList& selection, MObjectArray& fibers);
  /// Queues and runs the MEL that makes the fibre's curve.
  MStatus makeCurveForFiber(const MObject& fiber);
  /// Node-added callback: appends curve shapes to the array in `clientData`.
  static void collectCreatedCurve(MObject& node, void* clientData);
};
