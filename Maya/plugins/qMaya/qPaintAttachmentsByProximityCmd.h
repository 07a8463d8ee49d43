#pragma once
// "qPaintAttachmentsByProximity": paints an attachment's first weight list
// from geometry. Each vertex of the source mesh gets 1 within the minimum
// distance of the target mesh, 0 at the maximum distance or farther, and a
// linear fall in between; the weights are undoable plug edits.

#include <vector>

#include <maya/MArgList.h>
#include <maya/MMatrix.h>
#include <maya/MMeshIntersector.h>
#include <maya/MPointArray.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Maya/qMayaUtils/DGCommand.h"

class qPaintAttachmentsByProximityCmd : public qMaya::DGCommand {
public:
  static const MString kCommandName;
  static const char* const kHelpText;
  static void* creator() { return new qPaintAttachmentsByProximityCmd; }
  static MSyntax newSyntax();

  MStatus doItImpl(const MArgList& args) override;

  /// One weight per source point (world space) from its distance to the
  /// target (an intersector with the target's inclusive matrix), computed in
  /// parallel: 1 - (d - minimum) / (maximum - minimum) clamped to [0, 1],
  /// 0 when not a number or farther than the maximum.
  static std::vector<float> weightVertices(const MPointArray& source, const MMeshIntersector& target,
                                           const MMatrix& targetMatrix, double minimum, double maximum);
};
