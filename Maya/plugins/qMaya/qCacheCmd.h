#pragma once
// `qCache`: clears, saves or loads the simulation cache of one solver over an
// optional time range. Not undoable: the cache lives outside the graph.

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

class qCacheCmd : public MPxCommand {
public:
  static const MString kCommandName;
  static void* creator() { return new qCacheCmd; }
  static MSyntax newSyntax();
  /// The usage text set as the result of -help and of a call without exactly one action.
  static const MString& helpText();

  MStatus doIt(const MArgList& args) override;
};
