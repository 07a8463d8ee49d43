// The plug-in's entry points: registration in the fixed order of the table,
// the scripts, the selection callback and Maya's matrix nodes; unloading runs
// the inverse actions from the back. Rows whose classes are not built yet
// join here with them.
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>

#include "Core/Logging.h"
#include "Maya/plugins/qMaya/qAttachment.h"
#include "Maya/plugins/qMaya/qAttachmentData.h"
#include "Maya/plugins/qMaya/qBone.h"
#include "Maya/plugins/qMaya/qCache.h"
#include "Maya/plugins/qMaya/qCacheCmd.h"
#include "Maya/plugins/qMaya/qCacheDrawData.h"
#include "Maya/plugins/qMaya/qBoneWarp.h"
#include "Maya/plugins/qMaya/qCacheParamsData.h"
#include "Maya/plugins/qMaya/qCacheTransformNode.h"
#include "Maya/plugins/qMaya/qCloth.h"
#include "Maya/plugins/qMaya/qCopyMeshCmd.h"
#include "Maya/plugins/qMaya/qDelaunayTetMesh.h"
#include "Maya/plugins/qMaya/qDelaunayTetMeshCmd.h"
#include "Maya/plugins/qMaya/qEmbedder.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/plugins/qMaya/qFieldAdaptor.h"
#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/plugins/qMaya/qFindIntersectionsCmd.h"
#include "Maya/plugins/qMaya/qFindSelfIntersectCmd.h"
#include "Maya/plugins/qMaya/qFindVerticesByProximityCmd.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/plugins/qMaya/qIsoMesh.h"
#include "Maya/plugins/qMaya/qIsoMeshCmd.h"
#include "Maya/plugins/qMaya/qLineOfAction.h"
#include "Maya/plugins/qMaya/qLineOfActionData.h"
#include "Maya/plugins/qMaya/qLineOfActionUtilCmd.h"
#include "Maya/plugins/qMaya/qMaterial.h"
#include "Maya/plugins/qMaya/qMeshCheckCmd.h"
#include "Maya/plugins/qMaya/qMuscleData.h"
#include "Maya/plugins/qMaya/qQueryCmd.h"
#include "Maya/plugins/qMaya/qPaintAttachmentsByProximityCmd.h"
#include "Maya/plugins/qMaya/qPolyCombine.h"
#include "Maya/plugins/qMaya/qPolyCombineCmd.h"
#include "Maya/plugins/qMaya/qSerializedBinaryData.h"
#include "Maya/plugins/qMaya/qDrawOverride.h"
#include "Maya/plugins/qMaya/qSolver.h"
#include "Maya/plugins/qMaya/qSolverCmd.h"
#include "Maya/plugins/qMaya/qSolverDrawData.h"
#include "Maya/plugins/qMaya/qSolverOutputData.h"
#include "Maya/plugins/qMaya/qSolverParamsData.h"
#include "Maya/plugins/qMaya/qSolverTransformNode.h"
#include "Maya/plugins/qMaya/qSolverUI.h"
#include "Maya/plugins/qMaya/qSubTissueData.h"
#include "Maya/plugins/qMaya/qTetNode.h"
#include "Maya/plugins/qMaya/qTissue.h"
#include "Maya/plugins/qMaya/qHarmonicWarp.h"
#include "Maya/plugins/qMaya/qRBFWarp.h"
#include "Maya/plugins/qMaya/qRestShape.h"
#include "Maya/plugins/qMaya/qRestShapeCmd.h"
#include "Maya/plugins/qMaya/qRivetToBone.h"
#include "Maya/plugins/qMaya/qRivetToBoneCmd.h"
#include "Maya/plugins/qMaya/qRivetToBoneLocator.h"
#include "Maya/plugins/qMaya/qWarpCmd.h"
#include "Maya/plugins/qMaya/qWarpData.h"
#include "Maya/plugins/qMaya/qWarpDisplay.h"
#include "Maya/plugins/qMaya/qWarpDraw.h"
#include "Maya/plugins/qMaya/qDrawOverride.h"
#include "Maya/plugins/qMaya/uiComponents.h"
#include "Maya/qMayaUtils/MayaLog.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/qPluginMainUtils.h"

namespace {
const char kVendor[] = "Orvane";

void logError(const char* text) { corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", text); }
}  // namespace

PLUGIN_EXPORT MStatus initializePlugin(MObject obj) {
  MFnPlugin plugin(obj, kVendor, "1.7", "Any");
  Orvane::initializeCore();
  qMaya::initializeMayaLogging();

  // Data types.
  using Step = MStatus (*)(MFnPlugin&);
  const Step steps[] = {
      &registerPluginData<qSolverParamsData>,
      &registerPluginData<qCacheParamsData>,
      &registerPluginData<qGeoData>,
      &registerPluginData<qSubTissueData>,
      &registerPluginData<qAttachmentData>,
      &registerPluginData<qSolverOutputData>,
      &registerPluginData<qMuscleData>,
      &registerPluginData<qLineOfActionData>,
      &registerPluginData<qFieldData>,
      &registerPluginData<qSerializedBinaryData>,
      [](MFnPlugin& p) { return registerPluginNode<qIsoMesh>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qDelaunayTetMesh>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qGeoNode>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qTissue>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qBone>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qCloth>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qLineOfAction>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qPolyCombine>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qFieldAdaptor>(p, MPxNode::kDependNode); },
      [](MFnPlugin& p) { return registerPluginNode<qTetNode>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) { return registerPluginNode<qEmbedder>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) { return registerPluginNode<qAttachment>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) { return registerPluginNode<qMaterial>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) { return registerPluginNode<qFiber>(p, MPxNode::kDeformerNode); },
      &registerPluginTransform<qSolverTransformNode>,
      &registerPluginCommand<qQueryCmd>,
      &registerPluginCommand<qIsoMeshCmd>,
      &registerPluginCommand<qDelaunayTetMeshCmd>,
      &registerPluginCommand<qMeshCheckCmd>,
      &registerPluginCommand<qFindVerticesByProximityCmd>,
      &registerPluginCommand<qPaintAttachmentsByProximityCmd>,
      &registerPluginCommand<qPolyCombineCmd>,
      &registerPluginCommand<qFindIntersectionsCmd>,
      &registerPluginCommand<qFindSelfIntersectCmd>,
      &registerPluginTransform<qCacheTransformNode>,
      &registerPluginCommand<qSolverCmd>,
      &registerPluginCommand<qCacheCmd>,
      [](MFnPlugin& p) {
        return registerPluginShapeWithOverride<qSolver, qSolverUI, qDrawOverride<qSolverDrawData>>(p);
      },
      [](MFnPlugin& p) { return registerPluginLocatorWithOverride<qCache, qDrawOverride<qCacheDrawData>>(p); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qEmbedder>("multiFloat", "weights"); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qAttachment>("multiFloat", "weights"); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qMaterial>("multiFloat", "weights"); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qFiber>("multiFloat", "weights"); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qTetNode>("multiFloat", "weights"); },
      [](MFnPlugin&) { return makePluginExtraAttributePaintable<qFiber>("doubleArray", qFiber::at_endPoints); },
      &registerPluginData<qWarpData>,
      [](MFnPlugin& p) { return registerPluginNode<qHarmonicWarp>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) { return registerPluginNode<qRBFWarp>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) { return registerPluginNode<qBoneWarpNode>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) { return registerPluginLocatorWithOverride<qWarpDisplay, qDrawOverride<qWarpDrawData>>(p); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qHarmonicWarp>("multiFloat", "weights"); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qRBFWarp>("multiFloat", "weights"); },
      [](MFnPlugin&) { return makePluginAttributePaintable<qBoneWarpNode>("multiFloat", "weights"); },
      [](MFnPlugin&) {
        return makePluginDeformerAttributePaintable<qBoneWarpNode>("multiFloat", qBoneWarpNode::afa_landmarks);
      },
      [](MFnPlugin& p) { return registerPluginNode<qRivetToBoneNode>(p, MPxNode::kDeformerNode); },
      [](MFnPlugin& p) {
        return registerPluginLocatorWithOverride<qRivetToBoneLocator, qDrawOverride<qRivetToBoneDrawData>>(p);
      },
      &registerPluginCommand<qCopyMeshCmd>,
      [](MFnPlugin& p) { return registerPluginNode<qRestShape>(p, MPxNode::kDeformerNode); },
      &registerPluginCommand<qLineOfActionUtilCmd>,
      &registerPluginCommand<qRestShapeCmd>,
      &registerPluginCommand<qWarpCmd<qHarmonicWarp>>,
      &registerPluginCommand<qWarpCmd<qRBFWarp>>,
      &registerPluginCommand<qWarpCmd<qBoneWarpNode>>,
      &registerPluginCommand<qRivetToBoneCmd>,
  };
  for (Step step : steps) {
    const MStatus s = step(plugin);
    if (!s) {
      logError("");
      return s;
    }
  }

  MStatus s = sourceCommandsScript();
  if (!s) {
    logError("Error: fail to load orvaneCommands.mel.");
    return s;
  }
  if (qMaya::isInteractive()) {
    s = sourceMenuScript();
    addDeregistration(removeMenus);
    if (!s) {
      logError("Error: fail to load orvaneMenu.mel.");
      return s;
    }
  }
  sourceDemoScript();
  s = registerPluginEventCallback("SelectionChanged", onSelectionChanged);
  if (!s) {
    logError("");
    return s;
  }
  s = MGlobal::executeCommand("loadPlugin -qt matrixNodes;", false, false);
  if (!s) {
    logError("Error: failed to initialize the matrixNodes plugin.");
    return s;
  }
  return MStatus::kSuccess;
}

PLUGIN_EXPORT MStatus uninitializePlugin(MObject obj) {
  MFnPlugin plugin(obj, "Unknown", "Unknown", "Any");
  bool failed = false;
  while (!deregistrationList.empty()) {
    const MStatus s = deregistrationList.back()(plugin);
    deregistrationList.pop_back();
    if (!s) failed = true;
  }
  if (failed) {
    corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__, "Not all Orvane plugin element deregistered");
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}
