// The plug-in's entry points: registration in the fixed order of the table,
// the scripts, the selection callback and Maya's matrix nodes; unloading runs
// the inverse actions from the back.
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>

#include "Core/Logging.h"
#include "Maya/plugins/qMaya/qAttachment.h"
#include "Maya/plugins/qMaya/qAttachmentData.h"
#include "Maya/plugins/qMaya/qBone.h"
#include "Maya/plugins/qMaya/qBoneWarp.h"
#include "Maya/plugins/qMaya/qCache.h"
#include "Maya/plugins/qMaya/qCacheCmd.h"
#include "Maya/plugins/qMaya/qCacheDrawData.h"
#include "Maya/plugins/qMaya/qCacheParamsData.h"
#include "Maya/plugins/qMaya/qCacheTransformNode.h"
#include "Maya/plugins/qMaya/qCloth.h"
#include "Maya/plugins/qMaya/qCopyMeshCmd.h"
#include "Maya/plugins/qMaya/qDelaunayTetMesh.h"
#include "Maya/plugins/qMaya/qDelaunayTetMeshCmd.h"
#include "Maya/plugins/qMaya/qDrawOverride.h"
#include "Maya/plugins/qMaya/qEmbedder.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/plugins/qMaya/qFieldAdaptor.h"
#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/plugins/qMaya/qFindIntersectionsCmd.h"
#include "Maya/plugins/qMaya/qFindSelfIntersectCmd.h"
#include "Maya/plugins/qMaya/qFindVerticesByProximityCmd.h"
#include "Maya/plugins/qMaya/qGeoData.h"
#include "Maya/plugins/qMaya/qGeoNode.h"
#include "Maya/plugins/qMaya/qHarmonicWarp.h"
#include "Maya/plugins/qMaya/qIsoMesh.h"
#include "Maya/plugins/qMaya/qIsoMeshCmd.h"
#include "Maya/plugins/qMaya/qLineOfAction.h"
#include "Maya/plugins/qMaya/qLineOfActionData.h"
#include "Maya/plugins/qMaya/qLineOfActionUtilCmd.h"
#include "Maya/plugins/qMaya/qMaterial.h"
#include "Maya/plugins/qMaya/qMeshCheckCmd.h"
#include "Maya/plugins/qMaya/qMuscleData.h"
#include "Maya/plugins/qMaya/qPaintAttachmentsByProximityCmd.h"
#include "Maya/plugins/qMaya/qPolyCombine.h"
#include "Maya/plugins/qMaya/qPolyCombineCmd.h"
#include "Maya/plugins/qMaya/qQueryCmd.h"
#include "Maya/plugins/qMaya/qRBFWarp.h"
#include "Maya/plugins/qMaya/qRestShape.h"
#include "Maya/plugins/qMaya/qRestShapeCmd.h"
#include "Maya/plugins/qMaya/qRivetToBone.h"
#include "Maya/plugins/qMaya/qRivetToBoneCmd.h"
#include "Maya/plugins/qMaya/qRivetToBoneLocator.h"
#include "Maya/plugins/qMaya/qSerializedBinaryData.h"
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
#include "Maya/plugins/qMaya/qWarpCmd.h"
#include "Maya/plugins/qMaya/qWarpData.h"
#include "Maya/plugins/qMaya/qWarpDisplay.h"
#include "Maya/plugins/qMaya/qWarpDraw.h"
#include "Maya/plugins/qMaya/uiComponents.h"
#include "Maya/qMayaUtils/MayaLog.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/qPluginMainUtils.h"

namespace {
const char kVendor[] = "Orvane";

// The text goes in as a "%s" argument, so a percent sign in it is printed as it is. The file and
// line logged are those of this helper, so every message sent through it shows the same place and
// only the text tells them apart.
void logError(const char* text) { corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s", text); }

using Step = MStatus (*)(MFnPlugin&);

/// One row of the registration: its step and whether a failure adds the
/// load's own empty error line after the template's (the shape and locator
/// templates' lines stand alone).
struct Row {
  // A plain function pointer: template instances fit it directly, and a lambda fits only while it
  // captures nothing.
  Step step;
  // Read only when the step fails; it changes what is logged, while the load stops with the step's
  // status either way.
  bool addsErrorLine;
};

// Brings registerPluginNode, which also wants a node type, down to the one-argument form that a
// Step has.
template <typename T>
MStatus dependNode(MFnPlugin& p) {
  return registerPluginNode<T>(p, MPxNode::kDependNode);
}
// Same adapter for deformers. The kind must match the Maya base class of T, so a class belongs in
// the rows of one adapter or the other, not both.
template <typename T>
MStatus deformer(MFnPlugin& p) {
  return registerPluginNode<T>(p, MPxNode::kDeformerNode);
}
// The plug-in argument is unused and stays unnamed; it is there only to match Step. Of the
// deformers in the table, qRivetToBoneNode and qRestShape have no row of this kind.
template <typename T>
MStatus weights(MFnPlugin&) {
  return makePluginAttributePaintable<T>("multiFloat", "weights");
}

// The fixed order: data types, dependency nodes, deformers, transforms,
// commands, the shape and locators with their draw overrides, paintables.
const Row kRows[] = {
    {&registerPluginData<qSolverParamsData>, true},
    {&registerPluginData<qCacheParamsData>, true},
    {&registerPluginData<qGeoData>, true},
    {&registerPluginData<qSubTissueData>, true},
    {&registerPluginData<qAttachmentData>, true},
    {&registerPluginData<qSolverOutputData>, true},
    {&registerPluginData<qMuscleData>, true},
    {&registerPluginData<qSerializedBinaryData>, true},
    {&registerPluginData<qLineOfActionData>, true},
    {&registerPluginData<qFieldData>, true},
    {&registerPluginData<qWarpData>, true},

    {&dependNode<qIsoMesh>, true},
    {&dependNode<qDelaunayTetMesh>, true},
    {&dependNode<qGeoNode>, true},
    {&dependNode<qTissue>, true},
    {&dependNode<qBone>, true},
    {&dependNode<qCloth>, true},
    {&dependNode<qLineOfAction>, true},
    {&dependNode<qPolyCombine>, true},
    {&dependNode<qFieldAdaptor>, true},

    {&deformer<qTetNode>, true},
    {&deformer<qEmbedder>, true},
    {&deformer<qAttachment>, true},
    {&deformer<qMaterial>, true},
    {&deformer<qFiber>, true},
    {&deformer<qHarmonicWarp>, true},
    {&deformer<qRBFWarp>, true},
    {&deformer<qBoneWarpNode>, true},
    {&deformer<qRivetToBoneNode>, true},
    {&deformer<qRestShape>, true},

    {&registerPluginTransform<qSolverTransformNode>, true},
    {&registerPluginTransform<qCacheTransformNode>, true},

    {&registerPluginCommand<qSolverCmd>, true},
    {&registerPluginCommand<qCacheCmd>, true},
    {&registerPluginCommand<qQueryCmd>, true},
    {&registerPluginCommand<qIsoMeshCmd>, true},
    {&registerPluginCommand<qDelaunayTetMeshCmd>, true},
    {&registerPluginCommand<qCopyMeshCmd>, true},
    {&registerPluginCommand<qFindVerticesByProximityCmd>, true},
    {&registerPluginCommand<qPaintAttachmentsByProximityCmd>, true},
    {&registerPluginCommand<qLineOfActionUtilCmd>, true},
    {&registerPluginCommand<qPolyCombineCmd>, true},
    {&registerPluginCommand<qMeshCheckCmd>, true},
    {&registerPluginCommand<qFindIntersectionsCmd>, true},
    {&registerPluginCommand<qFindSelfIntersectCmd>, true},
    {&registerPluginCommand<qWarpCmd<qHarmonicWarp>>, true},
    {&registerPluginCommand<qWarpCmd<qRBFWarp>>, true},
    {&registerPluginCommand<qWarpCmd<qBoneWarpNode>>, true},
    {&registerPluginCommand<qRivetToBoneCmd>, true},
    {&registerPluginCommand<qRestShapeCmd>, true},

    {&registerPluginShapeWithOverride<qSolver, qSolverUI, qDrawOverride<qSolverDrawData>>, false},
    {&registerPluginLocatorWithOverride<qCache, qDrawOverride<qCacheDrawData>>, false},
    {&registerPluginLocatorWithOverride<qWarpDisplay, qDrawOverride<qWarpDrawData>>, false},
    {&registerPluginLocatorWithOverride<qRivetToBoneLocator, qDrawOverride<qRivetToBoneDrawData>>, false},

    {&weights<qEmbedder>, true},
    {&weights<qAttachment>, true},
    {&weights<qMaterial>, true},
    {&weights<qFiber>, true},
    {&weights<qTetNode>, true},
    {&weights<qHarmonicWarp>, true},
    {&weights<qRBFWarp>, true},
    {&weights<qBoneWarpNode>, true},
    {[](MFnPlugin&) { return makePluginExtraAttributePaintable<qFiber>("doubleArray", qFiber::at_endPoints); }, true},
    {[](MFnPlugin&) {
       // A lambda is needed because the attribute name has to be passed along. This comes on top
       // of the node's weights row, so qBoneWarpNode gets two paintable attributes.
       return makePluginDeformerAttributePaintable<qBoneWarpNode>("multiFloat", qBoneWarpNode::afa_landmarks);
     },
     true},
};
}  // namespace

// Runs its stages strictly in order and returns the status of the first one that fails, leaving
// the later ones undone. Core and logging are set up first because every stage after them may log.
PLUGIN_EXPORT MStatus initializePlugin(MObject obj) {
  MFnPlugin plugin(obj, kVendor, "1.7", "Any");
  Orvane::initializeCore();
  qMaya::initializeMayaLogging();

  // Order matters in both directions: data types come before the nodes, and unloading walks the
  // other way. A new row belongs in its own group, with a paintable row after the registration of
  // its node. If the qTissue row fails, for example, the eleven data types and three nodes before
  // it have already run, and nothing after it does.
  for (const Row& row : kRows) {
    const MStatus s = row.step(plugin);
    if (!s) {
      // A failing qGeoNode row adds an empty error line here; a failing qCache row returns without
      // one.
      if (row.addsErrorLine) logError("");
      return s;
    }
  }

  MStatus s = sourceCommandsScript();
  if (!s) {
    logError("Error: fail to load orvaneCommands.mel.");
    return s;
  }
  // Menus exist only in a session with a user interface, so a batch session skips both the script
  // and the queued menu removal.
  if (qMaya::isInteractive()) {
    s = sourceMenuScript();
    // Queued before the status is checked, so the removal is on the list even when the script
    // stopped halfway. Being added after the table has run, it is also called before the entries
    // that were queued earlier.
    addDeregistration(removeMenus);
    if (!s) {
      logError("Error: fail to load orvaneMenu.mel.");
      return s;
    }
  }
  // No status is taken from this call, so the demo script has no say in whether the load succeeds.
  sourceDemoScript();
  // Hooked up after the table, so that the node types and commands are in place by the time a
  // selection change calls the handler.
  s = registerPluginEventCallback("SelectionChanged", onSelectionChanged);
  if (!s) {
    logError("");
    return s;
  }
  // The quiet flag suppresses the warning Maya gives when matrixNodes is already loaded. The two
  // false arguments keep the command out of the script editor's echo and off the undo queue.
  s = MGlobal::executeCommand("loadPlugin -qt matrixNodes;", false, false);
  if (!s) {
    logError("Error: failed to initialize the matrixNodes plugin.");
    return s;
  }
  return MStatus::kSuccess;
}

PLUGIN_EXPORT MStatus uninitializePlugin(MObject obj) {
  // Serves only as the handle that the deregistration calls work through; the strings are the
  // function set's own defaults, and the vendor and version given at load are not needed again.
  MFnPlugin plugin(obj, "Unknown", "Unknown", "Any");
  bool failed = false;
  // Last in, first out, so that what was set up late goes before what it may depend on.
  while (!deregistrationList.empty()) {
    const MStatus s = deregistrationList.back()(plugin);
    // Each entry is dropped whether it succeeded or not, which ends the loop and keeps a later
    // unload from running it twice. With three entries and the middle one failing, the first is
    // still called, the list ends up empty and the result is kFailure.
    deregistrationList.pop_back();
    if (!s) failed = true;
  }
  // Individual statuses are not kept; any number of failures gives one warning and a single
  // kFailure.
  if (failed) {
    corelog::log(corelog::Verbosity_WARNING, __FILE__, __LINE__, "Not all Orvane plugin element deregistered");
    return MStatus::kFailure;
  }
  return MStatus::kSuccess;
}
