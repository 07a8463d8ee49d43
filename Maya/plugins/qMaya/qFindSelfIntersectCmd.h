#pragma once
// "qFindSelfIntersections": replaced by "qFindIntersections -xo"; every call
// fails and says so.

#include <maya/MArgList.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

class qFindSelfIntersectCmd : public MPxCommand {
public:
  static const MString kCommandName;
  static const char* const kDeprecationText;
  static void* creator() { return new qFindSelfIntersectCmd; }
  static MSyntax newSyntax();

  MStatus doIt(const MArgList& args) override;
  bool isUndoable() const override { return false; }
};
