#pragma once
// The cage-warp commands qHarmonicWarp, qRBFWarp and qBoneWarp: from the
// selection (source cage, target cage, then what to warp) each creates its
// warp deformer, wires the cages, sets the deformer's parameters from the
// flags, applies it to the shapes and adds a qWarpDisplay that draws it.
// The harmonic warp also drives selected joints and locators through matrix
// nodes; the bone warp paints initial landmarks at both ends of every shell
// of each bone. Everything is queued on the command's modifier, so undo
// removes it all.

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>
#include <maya/MTypeId.h>

#include "Maya/qMayaUtils/DGCommand.h"

class qHarmonicWarp;
class qRBFWarp;
class qBoneWarpNode;

/// The values of the warp flags, defaults filled in.
struct qWarpFlags {
  bool tetSizeSet = false;
  double tetSize = 1.0;
  int maxResolution = 150;
  double surfacePenalty = 2.0;
  int boneTetMeshResolution = 10;
  int maxIterations = 10;
  int maxKernelCenters = 50;
};

template <class T>
class qWarpCmd : public qMaya::DagCommand {
 public:
  static const MString kCommandName;
  static void* creator() { return new qWarpCmd<T>; }
  static MSyntax newSyntax();

  MStatus doItImpl(const MArgList& args) override;
  MStatus undoIt() override;
  MStatus redoIt() override;

  static MString formatMessage(const char* format);
  static MDagPathArray appendPaths(const MDagPathArray& first, const MDagPathArray& second);
  /// Queues "setAttr -lock" of the nine transform channels of the node.
  static MStatus setTransformLock(MDagModifier& modifier, const MObject& node, bool lock);

 private:
  MStatus parseSelection(const MArgDatabase& args, MDagPath& sourceCage, MDagPath& targetCage, MDagPathArray& shapes,
                         MDagPathArray& joints, MDagPathArray& locators);
  static MStatus parseWarpFlags(const MArgDatabase& args, qWarpFlags& flags);
  MStatus createWarpDisplay(MDagModifier& modifier, MObject& transform, MObject& shape);
  MStatus connectDecomposeMatrix(const MPlug& source, const MObject& target, bool isJoint, bool connectScale);
  MStatus setDoublePlug(MFnDependencyNode& deformer, const MObject& attribute, double value);
  MStatus setIntPlug(MFnDependencyNode& deformer, const MObject& attribute, int value);
  /// Steps shared by the three: the deformer with its cages, then (after
  /// the instance's parameters) the shapes and the display.
  MStatus createDeformer(const MDagPath& sourceCage, const MDagPath& targetCage, MObject& deformer);
  MStatus setTetMeshParameters(MFnDependencyNode& deformer, const MDagPath& sourceCage, const qWarpFlags& flags);
  MStatus applyAndDisplay(const MObject& deformer, const MDagPathArray& shapes);
  MStatus warpTransforms(const MObject& deformer, const MDagPathArray& transforms, unsigned int jointCount);
  MStatus paintLandmarks(const MObject& deformer, const MDagPathArray& shapes);
  void warnSkipped(const MDagPathArray& joints, const MDagPathArray& locators);
};

extern template class qWarpCmd<qHarmonicWarp>;
extern template class qWarpCmd<qRBFWarp>;
extern template class qWarpCmd<qBoneWarpNode>;
