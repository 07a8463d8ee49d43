#pragma once
// "qFindVerticesByProximity": the vertices of a first mesh that lie within a
// radius of a second mesh, both in world space, as selection strings. The
// closest-point queries run in parallel. Changes nothing in the scene.

#include <maya/MArgList.h>
#include <maya/MIntArray.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPointArray.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

class qFindVerticesByProximityCmd : public MPxCommand {
public:
  static const MString kCommandName;
  static const MString& helpText();
  static void* creator() { return new qFindVerticesByProximityCmd; }
  static MSyntax newSyntax();

  MStatus doIt(const MArgList& args) override;
  bool isUndoable() const override { return false; }

  /// Entry i is i when point i (world space) is within `radius` of the
  /// intersector's mesh, else -1. A point that is not finite is never within.
  static MIntArray verticesWithin(const MMeshIntersector& target, const MPointArray& points, double radius);

private:
  MStatus run(const MArgList& args);
};
