#pragma once
// The command "qRivetToBone": binds the selected CVs of a NURBS curve to the
// triangles of a bone's mesh, creates the rivet deformer that keeps them
// there and a locator, qRivet1, that draws the rivet segments. The CVs come
// first, then the bone: a mesh with a qBone in its node train, or the qBone.

#include <vector>

#include <Eigen/Core>
#include <maya/MArgList.h>
#include <maya/MDagPath.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MSelectionList.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include "Maya/qMayaUtils/DGCommand.h"

class qRivetToBoneCmd : public qMaya::DagCommand {
 public:
  static const MString kCommandName;
  static void* creator() { return new qRivetToBoneCmd; }
  static MSyntax newSyntax();

  MStatus doItImpl(const MArgList& args) override;

  /// The bone node and its mesh shape, from item 1.
  static MStatus findBoneMesh(const MSelectionList& list, MObject& bone, MDagPath& mesh);
  /// The curve shape and its selected CVs in the component's order, from item 0.
  static MStatus getSelectedCVs(const MSelectionList& list, MDagPath& curve, MIntArray& cvs);
  /// World positions of the CVs, one per index.
  static MStatus readCVPositions(const MDagPath& curve, const MIntArray& cvs, std::vector<Eigen::Vector3d>& out);
};
