/*
 * Builds a cage-warp deformer from the current selection or the named objects, as one undoable
 * command for each of three node types. doItImpl drives it: it parses and checks the selection and
 * flags, creates the deformer wired to the two cages, sets its parameters, attaches the shapes and
 * a display node, then handles joints, locators or landmarks where the type calls for them. Scene
 * edits are queued in the shared modifier and run in batches by doIt, because later steps need the
 * results of earlier ones; undoIt and redoIt replay that same modifier. The nodes to report are
 * gathered in the shared selection list as they are made.
 */
#include "Maya/plugins/qMaya/qWarpCmd.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <maya/MFnDagNode.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MMatrix.h>
#include <maya/MSelectionList.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/qBoneWarp.h"
#include "Maya/plugins/qMaya/qHarmonicWarp.h"
#include "Maya/plugins/qMaya/qRBFWarp.h"
#include "Maya/plugins/qMaya/qWarpDisplay.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Tavrin/FiberDirectionField.h"

// Macros, so that __FILE__ and __LINE__ expand at the point of use. Errors sent through fail
// therefore all carry the line inside fail, and the message text has to tell which step went
// wrong.
#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)
#define QWARN corelog::StreamLogger(corelog::Verbosity_WARNING, __FILE__, __LINE__)

// These specializations must stand before the explicit instantiations at the end, which need them
// declared. A further node type needs its own name here.
template <>
const MString qWarpCmd<qHarmonicWarp>::kCommandName("qHarmonicWarp");
template <>
const MString qWarpCmd<qRBFWarp>::kCommandName("qRBFWarp");
template <>
const MString qWarpCmd<qBoneWarpNode>::kCommandName("qBoneWarp");

namespace {

// Logs the message and hands the status back unchanged, so a caller can report and return in one
// expression. A success status would come back as success: where a check fails without a failing
// status, callers pass kFailure themselves.
MStatus fail(const MStatus& status, const MString& message) {
  QERR << message.asChar();
  return status;
}

// Lower bound for -k, used both in the test and in the text of its error, so the two cannot drift
// apart.
constexpr int kMinKernelCenters = 3;

// Per-type switches and help text. The primary template is left undefined, so instantiating the
// command for a node type without a specialization stops at compile time.
template <class T>
struct WarpTraits;

template <>
struct WarpTraits<qHarmonicWarp> {
  // Turns on -t, -m and -s in newSyntax and the code in setTetMeshParameters that writes their
  // values to the node.
  static constexpr bool tetMesh = true;
  static const char* help() {
    return "\n"
           "Warps meshes, NURBS surfaces and curves, joints and locators by the harmonic deformation\n"
           "field that two cages define.\n"
           "qHarmonicWarp [flags] [<source_cage> <target_cage> <shape(s)_to_warp>]\n"
           "  -h   -help            <n/a>     This message.\n"
           "  -t   -tetSize         <float>   Set the tet mesh size for the harmonic warp, in scene units. No tets "
           "will be larger than this value.\n"
           "  -m   -maxResolution   <int>     Interrupts the computation if the smallest tet would divide the "
           "object into more than\n"
           "                                  this many tets per side (100: tets under 1% of the object's width "
           "stop it). It does not\n"
           "                                  change the result; it guards the mesher against a tiny tetSize, as "
           "on the qTet node.\n"
           "  -s   -surfacePenalty  <float>   Controls the tradeoff between the smoothness of the output, and how "
           "precisely the warp obeys the\n"
           "                                  target cage, on a log scale. Any sign; smaller values are smoother.\n"
           "\n"
           "The cages must have the same number of vertices, be closed, correspond vertex by vertex in the\n"
           "same order and enclose the shapes. The output lies inside the target cage.\n"
           "\n"
           "The warp maps the source cage onto the target cage and is as smooth as possible inside the\n"
           "source cage; a larger surfacePenalty makes the cage constraint harder, at a higher risk of\n"
           "instability. It is computed on an internal tet mesh whose resolution tetSize sets in scene\n"
           "units: smaller is more precise and slower.\n"
           "\n"
           "Usage: select the source cage, the target cage, then the shapes, and run the command. It\n"
           "creates a qHarmonicWarp deformer node that deforms them.\n";
  }
};

template <>
struct WarpTraits<qRBFWarp> {
  // With false, newSyntax leaves out -t, -m and -s, and doItImpl reads -k in place of calling
  // parseWarpFlags.
  static constexpr bool tetMesh = false;
  static const char* help() {
    return "\n"
           "Warps meshes, NURBS surfaces and curves by a radial-basis-function field that two cages define.\n"
           "qRBFWarp [flags] [<source_cage> <target_cage> <shape(es)_to_warp>]\n"
           "  -h  -help               <n/a>  This message.\n"
           "  -k  -maxKernelCenters   <int>  Set the maximum number of kernel centers.\n"
           "\n"
           "The cages must have the same number of vertices and correspond one to one. They need not be\n"
           "closed, and the shapes need not lie inside the source cage. A cage typically has a lower\n"
           "resolution and another topology than the warped shapes.\n"
           "\n"
           "Kernel centers are chosen on the source cage automatically; the field carries each kernel\n"
           "center onto the corresponding target location.\n"
           "\n"
           "Usage: select the source cage, the target cage, then the shapes, and run the command. It\n"
           "creates a qRBFWarp deformer node that deforms them.\n";
  }
};

template <>
struct WarpTraits<qBoneWarpNode> {
  // The bone warp shares the tet flags with the harmonic warp; its own -b and -i are added by type
  // tests, not through this switch.
  static constexpr bool tetMesh = true;
  static const char* help() {
    return "\n"
           "Warps bone meshes by the harmonic deformation field of two cages and a painted landmark field\n"
           "that keeps each bone as straight as possible.\n"
           "qBoneWarp [flags] [<source_cage> <target_cage> <bone mesh(es)_to_warp>]\n"
           "  -h   -help                   <n/a>     This message.\n"
           "  -t   -tetSize                <float>   Set the tet mesh size for the internally used harmonic warp, "
           "in scene units.\n"
           "                                         Same usage as in the qHarmonicWarp node.\n"
           "  -m   -maxResolution          <int>     Interrupts the computation if the smallest tet would divide "
           "the object into more than\n"
           "                                         this many tets per side. Same usage as in the qHarmonicWarp "
           "node.\n"
           "  -s   -surfacePenalty         <float>   Controls the tradeoff between the smoothness of the output, "
           "and how precisely the warp obeys the\n"
           "                                         target cage. Same usage as in the qHarmonicWarp node.\n"
           "  -b   -boneTetMeshResolution  <int>     A tet mesh is computed for each bone, to aid with the bone "
           "warping. This parameter controls the\n"
           "                                         size of its tets: the bone's width divided by this value.\n"
           "  -i   -maxIterations          <int>     Maximum number of iterations for computing the per-bone "
           "deformer (see below).\n"
           "\n"
           "The cages must have the same number of vertices, be closed, correspond vertex by vertex in the\n"
           "same order and enclose the bones. Only meshes are warped.\n"
           "\n"
           "A landmark is placed at the centre of each blob (connected region of non-zero values) of the\n"
           "painted landmarks map, at the average of the blob's vertex positions weighted by the painted\n"
           "values; select the qBoneWarp node to see them. Each bone is warped by carrying its landmarks\n"
           "through the harmonic warp, then deforming the bone by a per-bone mesh deformation that the\n"
           "landmarks define.\n"
           "\n"
           "Usage: select the source cage, the target cage, then the bone shapes, and run the command. It\n"
           "creates a qBoneWarp deformer node that deforms them.\n";
  }
};

/// The path with its first entry removed, or the removal's status.
MStatus removeFirst(MDagPathArray& paths, const char* message) {
  // Removal moves the remaining entries down, so a second call drops what was the second entry.
  // parseSelection uses this twice per array to strip both cages.
  const MStatus s = paths.remove(0);
  return s ? s : fail(s, message);
}

}  // namespace

// Puts the node type name in place of the first "%s" only; a text without one passes unchanged.
// This is plain text replacement, not printf, so any other specifier would appear literally.
template <class T>
MString qWarpCmd<T>::formatMessage(const char* format) {
  std::string text(format);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, T::kTypeName.asChar());
  return MString(text.c_str());
}

// Keeps the order, first before second, and does not remove duplicates. warpTransforms depends on
// that order: it recognizes a joint by its index being below the joint count.
template <class T>
MDagPathArray qWarpCmd<T>::appendPaths(const MDagPathArray& first, const MDagPathArray& second) {
  MDagPathArray out = first;
  for (unsigned int i = 0; i < second.length(); ++i) out.append(second[i]);
  return out;
}

// Registers only the flags that the node type understands, so a flag of another type, such as -k
// on qHarmonicWarp, is refused when the arguments are parsed in doItImpl.
template <class T>
MSyntax qWarpCmd<T>::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  if constexpr (WarpTraits<T>::tetMesh) {
    syntax.addFlag("-t", "-tetSize", MSyntax::kDouble);
    syntax.addFlag("-m", "-maxResolution", MSyntax::kLong);
    syntax.addFlag("-s", "-surfacePenalty", MSyntax::kDouble);
  }
  if constexpr (std::is_same_v<T, qBoneWarpNode>) {
    syntax.addFlag("-b", "-boneTetMeshResolution", MSyntax::kLong);
    syntax.addFlag("-i", "-maxIterations", MSyntax::kLong);
  }
  if constexpr (std::is_same_v<T, qRBFWarp>) syntax.addFlag("-k", "-maxKernelCenters", MSyntax::kLong);
  // The minimum of two covers the cages. Shapes may be absent, in which case the deformer is still
  // created and doItImpl ends with a warning.
  syntax.setObjectType(MSyntax::kSelectionList, 2);
  // With no objects on the command line the active selection is used, in its selection order,
  // which decides what is source cage, target cage and shape.
  syntax.useSelectionAsDefault(true);
  return syntax;
}

// Runs the recorded operations again without parsing anything, so the selection at redo time has
// no influence. The status is saved first, so the highlights are refreshed after a failure too.
template <class T>
MStatus qWarpCmd<T>::redoIt() {
  const MStatus s = modifier.doIt();
  qWarpDisplay::refreshSelectionHighlights();
  return s;
}

// Takes back the batches that doItImpl ran through the modifier. An edit made outside the modifier
// would survive an undo, so new steps must go through it as well.
template <class T>
MStatus qWarpCmd<T>::undoIt() {
  const MStatus s = modifier.undoIt();
  qWarpDisplay::refreshSelectionHighlights();
  return s;
}

// Sorts the selection into cages, shapes, joints and locators by reading the same list twice: once
// resolved to shapes, once as plain DAG paths. The cages are the first two entries of each reading
// and are stripped by position. Nothing in the scene is changed here, so a refusal needs no
// cleanup.
template <class T>
MStatus qWarpCmd<T>::parseSelection(const MArgDatabase& args, MDagPath& sourceCage, MDagPath& targetCage,
                                    MDagPathArray& shapes, MDagPathArray& joints, MDagPathArray& locators) {
  MSelectionList list;
  MStatus s = args.getObjects(list);
  if (!s) return s;
  MDagPathArray paths = qMaya::getSelectedShapes(list, &s);
  if (!s) return fail(s, "Error finding selected meshes in scene.");
  // The syntax already asks for two objects, but an object need not yield a shape. This counts
  // what was actually found, which the two index accesses below depend on.
  if (paths.length() < 2)
    return fail(MStatus::kFailure, "Must select at least a source cage mesh and a target cage mesh.");
  sourceCage = paths[0];
  targetCage = paths[1];
  // Two cases share this branch: the query worked and the object is no mesh, or the query itself
  // failed. In the first s is a success, so kFailure is returned explicitly and s only picks the
  // message.
  if (!sourceCage.hasFn(MFn::kMesh, &s) || !s)
    return fail(MStatus::kFailure, s ? "The first selected object (source cage) must be a mesh."
                                     : "Error checking whether sourceCage is a mesh.");
  if (!targetCage.hasFn(MFn::kMesh, &s) || !s)
    return fail(MStatus::kFailure, s ? "The second selected object (target cage) must be a mesh."
                                     : "Error checking whether targetCage is a mesh.");
  MFnMesh source(sourceCage, &s);
  if (!s) return fail(s, "Error construct MFnMesh for source cage.");
  MFnMesh target(targetCage, &s);
  if (!s) return fail(s, "Error construct MFnMesh for target cage.");
  const int sourceCount = source.numVertices(&s);
  if (!s) return fail(s, "Error getting vertex count of source mesh.");
  const int targetCount = target.numVertices(&s);
  if (!s) return fail(s, "Error getting vertex count of target mesh.");
  // The warp pairs cage vertices by index, so cages of 200 and 201 vertices are refused before any
  // node exists. Only the counts are compared; matching vertex order remains the user's
  // responsibility.
  if (sourceCount != targetCount)
    return fail(MStatus::kFailure, "Source and target mesh do not have the same number of vertices.");
  // Both calls remove index 0: the first drops the source cage, the second the target cage that
  // has moved into its place.
  if (!(s = removeFirst(paths, "Error removing first entry from MDagPathArray."))) return s;
  if (!(s = removeFirst(paths, "Error removing second entry from MDagPathArray."))) return s;
  const MDagPathArray unique = qMaya::uniquePaths(paths);
  shapes.clear();
  for (unsigned int i = 0; i < unique.length(); ++i) {
    const MDagPath& path = unique[i];
    // Other kinds of shape are left out without a message. If nothing remains, doItImpl warns at
    // its end.
    if (path.hasFn(MFn::kMesh) || path.hasFn(MFn::kNurbsSurface) || path.hasFn(MFn::kNurbsCurve)) shapes.append(path);
  }
  // Joints and locators are looked for in this second reading of the list, whose first two entries
  // again stand for the cages and are removed.
  MDagPathArray plain = qMaya::getSelectionDagPaths(list, &s);
  if (!s) return fail(s, "Error getting selected dag paths.");
  if (!(s = removeFirst(plain, "Error removing first entry from MDagPathArray."))) return s;
  if (!(s = removeFirst(plain, "Error removing second entry from MDagPathArray."))) return s;
  joints = qMaya::uniquePaths(qMaya::filterPathsByType(plain, MFn::kJoint));
  // A selected locator is usually its transform, whose shape is the locator.
  MDagPathArray locatorPaths;
  for (unsigned int i = 0; i < plain.length(); ++i) {
    // A copy, because extendToShape changes the path it is called on, while the path appended
    // below must be the selected one.
    MDagPath shape = plain[i];
    // When the path cannot be extended to a shape, the failed status makes the condition false, so
    // such an object is passed over and not reported as an error.
    if (plain[i].hasFn(MFn::kLocator) || (shape.extendToShape() && shape.hasFn(MFn::kLocator)))
      locatorPaths.append(plain[i]);
  }
  // Locators are reduced to their transforms because warpTransforms drives translate, rotate and
  // scale, which belong to the transform and not to the locator shape.
  locators = qMaya::uniquePaths(qMaya::transformPathsOfLocators(locatorPaths));
  return MStatus::kSuccess;
}

// Starts from the defaults of qWarpFlags and overwrites what the user gave, refusing values
// outside the range. It runs before createDeformer, so a bad flag leaves the scene as it was.
template <class T>
MStatus qWarpCmd<T>::parseWarpFlags(const MArgDatabase& args, qWarpFlags& flags) {
  flags = qWarpFlags();
  // Whether -t was given is remembered separately, since its default is no constant:
  // setTetMeshParameters derives it from the source cage when the flag is missing.
  flags.tetSizeSet = args.isFlagSet("-t");
  if (flags.tetSizeSet) {
    const MStatus s = args.getFlagArgument("-t", 0, flags.tetSize);
    if (!s) return fail(s, "Error reading tetSize argument.");
    // NaN is refused with the others.
    if (!(flags.tetSize > 0.0)) return fail(MStatus::kFailure, "tetSize must be > 0 .");
  }
  flags.maxResolution = qMaya::getFlagInt("-m", args, flags.maxResolution);
  if (flags.maxResolution < 1) return fail(MStatus::kFailure, "maxResolution must be >= 1 .");
  // No range check, unlike its neighbours: the penalty is on a log scale, so zero and negative
  // values are meaningful.
  flags.surfacePenalty = qMaya::getFlagDouble("-s", args, flags.surfacePenalty);
  if constexpr (std::is_same_v<T, qBoneWarpNode>) {
    flags.boneTetMeshResolution = qMaya::getFlagInt("-b", args, flags.boneTetMeshResolution);
    if (flags.boneTetMeshResolution < 1) return fail(MStatus::kFailure, "boneTetMeshResolution must be >= 1 .");
    flags.maxIterations = qMaya::getFlagInt("-i", args, flags.maxIterations);
    if (flags.maxIterations < 1) return fail(MStatus::kFailure, "maxIterations must be >= 1 .");
  }
  return MStatus::kSuccess;
}

// Creates the display node and returns both its transform and its shape. For a shape type
// MDagModifier::createNode hands back the new parent transform, so the shape has to be found
// through a path.
template <class T>
MStatus qWarpCmd<T>::createWarpDisplay(MDagModifier& dag, MObject& transform, MObject& shape) {
  MStatus s;
  transform = dag.createNode(qWarpDisplay::kTypeId, MObject::kNullObj, &s);
  if (!s) return fail(s, "Error adding qWarpDisplay node to the DG.");
  // The node must really be in the DAG before a path to it can be asked for. This also runs
  // whatever the caller had queued in the same modifier, such as parameter values.
  if (!(s = dag.doIt())) return fail(s, "Error executing DAG Modifier to create qWarpDisplay node.");
  MDagPath path;
  if (!(s = MDagPath::getAPathTo(transform, path)))
    return fail(s, "Error getting a DAG path to qWarpDisplay transform.");
  if (!(s = path.extendToShape())) return fail(s, "Error getting a DAG path to qWarpDisplay shape.");
  shape = path.node();
  if (!(s = qMaya::renameTransformAndShape(dag, transform, shape))) return fail(s, "Error renaming qWarpDisplay node");
  // A second run, so that the new names are in effect before the caller connects the shape.
  if (!(s = dag.doIt())) return fail(s, "Error executing DAG Modifier to rename qWarpDisplay node.");
  return MStatus::kSuccess;
}

// Splits a matrix plug into channels through a new decomposeMatrix node and connects these to the
// target. The work is only queued; the caller must run the modifier. The helper node joins the
// command result.
template <class T>
MStatus qWarpCmd<T>::connectDecomposeMatrix(const MPlug& source, const MObject& target, bool isJoint,
                                            bool connectScale) {
  MStatus s;
  const MObject decompose = qMaya::createNodeByTypeName("decomposeMatrix", modifier, &s);
  if (!s) return fail(s, "Error adding decomposeMatrix node to the DG.");
  if (!(s = selection.add(decompose))) return fail(s, "Error adding decomposeMatrix to command result.");
  if (!(s = qMaya::connectPlugToNamedPlug(source, decompose, "inputMatrix", modifier)))
    return fail(s, "Error connecting sourceMatrix4x4 to decomposeMatrix.inputMatrix .");
  if (!(s = qMaya::connectNamedPlugs(decompose, "outputTranslate", target, "translate", modifier)))
    return fail(s, "Error connecting decompNode.outputTranslate to targetTransform.translate .");
  // A joint takes the rotation in jointOrient, which leaves its rotate channels unconnected. Other
  // transforms take it in rotate.
  if (isJoint) {
    if (!(s = qMaya::connectNamedPlugs(decompose, "outputRotate", target, "jointOrient", modifier)))
      return fail(s, "Error connecting decompNode.outputRotate to targetTransform.jointOrient .");
  } else if (!(s = qMaya::connectNamedPlugs(decompose, "outputRotate", target, "rotate", modifier))) {
    return fail(s, "Error connecting decompNode.outputRotate to targetTransform.rotate .");
  }
  // warpTransforms asks for scale on locators only, so a joint keeps its own scale channels
  // unconnected.
  if (connectScale && !(s = qMaya::connectNamedPlugs(decompose, "outputScale", target, "scale", modifier)))
    return fail(s, "Error connecting decompNode.outputScale to targetTransform.scale .");
  return MStatus::kSuccess;
}

// Sets the value through the modifier, so that undo restores the old one. It is pending until a
// later doIt; for the parameters set in doItImpl that comes at the latest while applyAndDisplay
// creates the display node.
template <class T>
MStatus qWarpCmd<T>::setDoublePlug(MFnDependencyNode& deformer, const MObject& attribute, double value) {
  MStatus s;
  const MPlug plug = deformer.findPlug(attribute, false, &s);
  if (!s) return fail(s, "Could not access plug of qWarp node.");
  if (!qMaya::newPlugValueDouble(plug, value, modifier))
    return fail(MStatus::kFailure, "Could not set plug on qWarp node.");
  return MStatus::kSuccess;
}

// Integer counterpart of setDoublePlug, with the same delayed effect and the same undo behaviour.
template <class T>
MStatus qWarpCmd<T>::setIntPlug(MFnDependencyNode& deformer, const MObject& attribute, int value) {
  MStatus s;
  const MPlug plug = deformer.findPlug(attribute, false, &s);
  if (!s) return fail(s, "Could not access plug of qWarp node.");
  if (!qMaya::newPlugValueInt(plug, value, modifier))
    return fail(MStatus::kFailure, "Could not set plug on qWarp node.");
  return MStatus::kSuccess;
}

// Locks or unlocks the nine translate, rotate and scale channels by queued MEL commands, which
// take effect at the caller's next doIt.
template <class T>
MStatus qWarpCmd<T>::setTransformLock(MDagModifier& dag, const MObject& node, bool lock) {
  MStatus s;
  MDagPath path;
  if (!(s = MDagPath::getAPathTo(node, path))) return fail(s, "Could not find path to the dag node.");
  // The full path is used because a short name may occur more than once in the scene. For
  // |root|hip and lock false the first command reads: setAttr -lock false |root|hip.tx;
  const MString name = path.fullPathName(&s);
  if (!s) return fail(s, "Could not find full path name of dag node.");
  for (const char* channel : {".tx", ".ty", ".tz", ".rx", ".ry", ".rz", ".sx", ".sy", ".sz"}) {
    const MString command = MString("setAttr -lock ") + (lock ? "true " : "false ") + name + channel + ";";
    // A name pasted into MEL must stay one name.
    if (!qMaya::isMelSafeName(name) || !(s = dag.commandToExecute(command)))
      return fail(MStatus::kFailure, "Error on executing command: " + command);
  }
  return MStatus::kSuccess;
}

// Creates the deformer and connects the world-space meshes of both cages, so moving a cage's
// transform changes the warp as much as editing its points does. The order of the arguments
// decides the direction of the warp.
template <class T>
MStatus qWarpCmd<T>::createDeformer(const MDagPath& sourceCage, const MDagPath& targetCage, MObject& deformer) {
  MStatus s;
  deformer = qMaya::createNodeByTypeId(T::kTypeId, modifier, &s);
  if (!s) return fail(s, formatMessage("Error adding %s node to the DG."));
  const MPlug sourceWorld = qMaya::findWorldMeshPlug(MFnDependencyNode(sourceCage.node()), &s);
  // The connection is tried only if the plug was found, and s then holds whichever step failed, so
  // one message covers both.
  if (s) s = qMaya::connectPlugToAttribute(sourceWorld, deformer, T::am_sourceMesh, modifier);
  if (!s) return fail(s, formatMessage("Error connecting source mesh plug of %s deformer."));
  const MPlug targetWorld = qMaya::findWorldMeshPlug(MFnDependencyNode(targetCage.node()), &s);
  if (s) s = qMaya::connectPlugToAttribute(targetWorld, deformer, T::am_targetMesh, modifier);
  if (!s) return fail(s, formatMessage("Error connecting target mesh plug of %s deformer."));
  // Runs creation and connections now, so the parameter, shape and transform steps that follow
  // work on a node that exists in the graph.
  if (!(s = modifier.doIt())) return fail(s, "Error executing DAG Modifier to create deformer node.");
  return MStatus::kSuccess;
}

// Writes tet size, resolution limit and surface penalty to the node. The explicit instantiations
// compile every member for every type, so for qRBFWarp the body is reduced to a failure return;
// doItImpl does not call it there.
template <class T>
MStatus qWarpCmd<T>::setTetMeshParameters(MFnDependencyNode& deformer, const MDagPath& sourceCage,
                                          const qWarpFlags& flags) {
  if constexpr (!WarpTraits<T>::tetMesh) {
    (void)deformer, (void)sourceCage, (void)flags;
    return MStatus::kFailure;
  } else {
    MStatus s;
    double tetSize = flags.tetSize;
    // tetSize is in scene units, so a default must follow the size of the cage. It is computed
    // only without -t; a given value has already been checked to be above zero.
    if (!flags.tetSizeSet) {
      MFnMesh mesh(sourceCage, &s);
      if (!s) return fail(MStatus::kFailure, "Could not form MFnMesh on source mesh.");
      tetSize = defaultTetSize(mesh, &s);
      if (!s) return fail(MStatus::kFailure, "computing the default tet mesh size");
    }
    if (!(s = setDoublePlug(deformer, T::ad_tetSize, tetSize))) return s;
    if (!(s = setIntPlug(deformer, T::ai_maxResolution, flags.maxResolution))) return s;
    return setDoublePlug(deformer, T::ad_surfacePenalty, flags.surfacePenalty);
  }
}

// Attaches the shapes, creates the display node and feeds it from the deformer's draw output. The
// display is made even when there are no shapes, so the cages can still be shown.
template <class T>
MStatus qWarpCmd<T>::applyAndDisplay(const MObject& deformer, const MDagPathArray& shapes) {
  MStatus s;
  const MFnDependencyNode fn(deformer);
  // Shapes are added in array order. paintLandmarks later addresses its per-mesh data by the same
  // position, so reordering or skipping entries here would put landmarks on the wrong mesh.
  for (unsigned int i = 0; i < shapes.length(); ++i)
    if (!(s = qMaya::addShapeToDeformer(MFnDagNode(shapes[i]), fn, modifier)))
      return fail(s, formatMessage("Error applying %s deformer to mesh."));
  MObject transform, shape;
  if (!(s = createWarpDisplay(modifier, transform, shape))) return fail(s, "Error creating qWarpDisplay node.");
  if (!(s = qMaya::connectAttributeToPlug(deformer, T::ax_oDraw, MPlug(shape, qWarpDisplay::ax_iDraw), modifier)))
    return fail(s, "Error connecting oDraw to iDraw plug.");
  if (!(s = selection.add(deformer))) return fail(s, "Error adding deformer to command result.");
  // The transform, not the shape, goes into the result; the display node is moved and selected
  // through it.
  if (!(s = selection.add(transform))) return fail(s, "Error adding qWarpDisplay node to command result.");
  if (!(s = modifier.doIt())) return fail(s, "Error executing DAG Modifier to manage the qWarpDisplay node.");
  return MStatus::kSuccess;
}

// Lets the deformer drive joints and locators, in three batches: unlock the joints, store the
// present world matrices as inputs, connect the outputs. The first jointCount entries must be
// joints. It names the attributes of qHarmonicWarp directly, so it compiles for each type but is
// called for that one only.
template <class T>
MStatus qWarpCmd<T>::warpTransforms(const MObject& deformer, const MDagPathArray& transforms, unsigned int jointCount) {
  MStatus s;
  for (unsigned int i = 0; i < jointCount; ++i)
    if (!(s = setTransformLock(modifier, transforms[i].node(), false)))
      return fail(s, "Error on unlocking input joint transform attribute.");
  // The unlocking must have run before the connections below are made, since Maya refuses to
  // connect into a locked channel.
  if (!(s = modifier.doIt())) return fail(s, "Error executing DAG Modifier to unlock the joints.");

  const MFnDependencyNode fn(deformer);
  for (unsigned int i = 0; i < transforms.length(); ++i) {
    const MPlug world = qMaya::findWorldMatrixPlug(MFnDependencyNode(transforms[i].node()), &s);
    MObject data;
    // The matrix is copied as a value and not connected. The outputs will drive these same
    // transforms, so a live connection from their worldMatrix would close a dependency cycle.
    if (s) s = world.getValue(data);
    // A successful read can still deliver a null object, so both are tested before the function
    // set is attached.
    if (!s || data.isNull()) return fail(MStatus::kFailure, "Could not get matrix data from worldMatrix.");
    MFnMatrixData matrixData(data, &s);
    if (!s) return fail(s, "Could not create MFnMatrixData from matrix object.");
    const MMatrix matrix = matrixData.matrix(&s);
    if (!s) return fail(s, "Could not get matrix from MFnMatrixData.");
    const MPlug inputs = fn.findPlug(qHarmonicWarp::axa_inputTransforms, false, &s);
    if (!s) return fail(s, "Could not get access to inputTransforms plug.");
    // The logical index pairs input i with output i, read in the second loop. Both loops must walk
    // the same array in the same order.
    const MPlug element = inputs.elementByLogicalIndex(i, &s);
    if (!s) return fail(s, "Could not get access to input transform plug.");
    MFnMatrixData store;
    const MObject value = store.create(matrix, &s);
    if (!s) return fail(s, "Failed to store transform into MFnMatrixData.");
    if (!(s = modifier.newPlugValue(element, value)))
      return fail(s, "Error instructing DAG Modifier to set the inputTransformPlug.");
  }
  // The rest matrices are stored before any output is connected; afterwards the transforms would
  // already report warped positions.
  if (!(s = modifier.doIt())) return fail(s, "Error executing DAG Modifier to set the inputTransformPlug.");

  for (unsigned int i = 0; i < transforms.length(); ++i) {
    const MPlug outputs = fn.findPlug(qHarmonicWarp::axa_outputTransforms, false, &s);
    if (!s) return fail(s, "Could not get access to outputTransforms plug.");
    const MPlug output = outputs.elementByLogicalIndex(i, &s);
    if (!s) return fail(s, "Could not get access to output transform plug.");
    const MObject node = transforms[i].node();
    MFnDagNode transformFn(node, &s);
    if (!s) return fail(s, "Could not create function set on joint/locator dag node.");
    MDagPath path;
    if (!(s = MDagPath::getAPathTo(node, path))) return fail(s, "Could not find path to joint/locator dag node.");
    const MObject parent = transformFn.parent(0, &s);
    if (!s) return fail(s, "Error finding parent node to the joint/locator node.");
    // The world is the root of every hierarchy: a null parent, or one whose
    // path has no name.
    bool underWorld = parent.isNull();
    if (!underWorld) {
      MFnDagNode parentFn(parent, &s);
      if (!s) return fail(s, "Could not create function set on dag parent node.");
      MDagPath parentPath;
      if (!(s = MDagPath::getAPathTo(parent, parentPath))) return fail(s, "Could not find path to parent dag node.");
      underWorld = parentPath.fullPathName().length() == 0;
    }
    // Follows from the joints-first order: with 2 joints and 1 locator, indices 0 and 1 are joints
    // and index 2 is the locator.
    const bool isJoint = i < jointCount;
    // Without a parent the world matrix is also the local one, so the output can be decomposed
    // directly and no multMatrix node is needed.
    if (underWorld) {
      if (!(s = connectDecomposeMatrix(output, node, isJoint, !isJoint)))
        return fail(s, formatMessage("Error applying %s deformer to joint/locator."));
      continue;
    }
    // Translate and rotate are relative to the parent, while the output is in world space. This
    // node forms output times the parent's inverse: with a parent moved by (10, 0, 0) and a warped
    // position of (12, 1, 0), the local translate becomes (2, 1, 0).
    const MObject mult = qMaya::createNodeByTypeName("multMatrix", modifier, &s);
    if (!s) return fail(s, "Error adding multMatrix node to the DG.");
    if (!(s = selection.add(mult))) return fail(s, "Error adding multMatrix to command result.");
    MFnDependencyNode multFn(mult, &s);
    if (!s) return fail(s, "Error creating function set on the multMatrix node.");
    const MPlug matrixIn = multFn.findPlug("matrixIn", false, &s);
    if (!s) return fail(s, "Could not get access to matrixIn plug.");
    const MPlug in0 = matrixIn.elementByLogicalIndex(0, &s);
    if (!s) return fail(s, "Could not get access to matrixInPlug[0] plug.");
    // The order matters, because Maya multiplies row vectors: the world matrix goes in slot 0 and
    // the parent's inverse in slot 1. Swapped, the result is wrong as soon as the parent rotates.
    if (!(s = modifier.connect(output, in0)))
      return fail(s, "Error connecting outputTransformPlug to multMatrixNode.matrixIn[0].");
    const MPlug inverse = MFnDependencyNode(parent).findPlug("worldInverseMatrix", false, &s);
    if (!s) return fail(s, "Could not get access to worldInverseMatrix plug.");
    const MPlug inverse0 = inverse.elementByLogicalIndex(0, &s);
    if (!s) return fail(s, "Could not get access to worldInverseMatrix[0] plug.");
    const MPlug in1 = matrixIn.elementByLogicalIndex(1, &s);
    if (!s) return fail(s, "Could not get access to matrixInPlug[1] plug.");
    // This one is a live connection, so the child keeps its warped world position when the parent
    // moves, also when the parent is itself a joint driven here.
    if (!(s = modifier.connect(inverse0, in1)))
      return fail(s, "Error connecting parentNode.worldInverseMatrix[0] to multMatrixNode.matrixIn[1].");
    const MPlug sum = multFn.findPlug("matrixSum", false, &s);
    if (!s) return fail(s, "Error finding plug multMatrixNode.matrixSum.");
    if (!(s = connectDecomposeMatrix(sum, node, isJoint, !isJoint)))
      return fail(s, formatMessage("Error applying %s deformer to joint/locator."));
  }
  if (!(s = modifier.doIt())) return fail(s, "Error executing DAG Modifier to warp joints/locators.");
  return MStatus::kSuccess;
}

// Gives each connected piece of each mesh a starting pair of landmarks by painting weight 1 on its
// two endpoint vertices, which the user can repaint later. It must follow applyAndDisplay and get
// the same shapes array, since position i selects the landmark list.
template <class T>
MStatus qWarpCmd<T>::paintLandmarks(const MObject& deformer, const MDagPathArray& shapes) {
  MStatus s;
  const MFnDependencyNode fn(deformer);
  for (unsigned int i = 0; i < shapes.length(); ++i) {
    Orvane::TriMeshData mesh;
    MFnMesh meshFn(shapes[i], &s);
    if (s) s = qMaya::extractTriMeshObjectSpace(meshFn, mesh);
    if (!s) return fail(MStatus::kFailure, "reading mesh " + shapes[i].fullPathName());
    const MPlug list = fn.findPlug(qBoneWarpNode::aca_landmarkList, false, &s);
    if (!s) return fail(s, "Could not get access to list of landmarks plug.");
    const MPlug element = list.elementByLogicalIndex(i, &s);
    if (!s) return fail(s, MString("Could not get access to element ") + i + " in the list of landmarks.");
    const MPlug landmarks = element.child(qBoneWarpNode::afa_landmarks, &s);
    if (!s) return fail(s, "Could not get access to landmarks child attribute.");
    // The vertex number serves directly as the logical index, so the extracted mesh must keep
    // Maya's numbering. For endpoints 4 and 91 of mesh 0, elements 4 and 91 of list 0 are set to 1
    // and the others are not touched.
    for (const auto& [a, b] : Orvane::findComponentEndpointPairs(mesh.view())) {
      for (const int vertex : {a, b}) {
        const MPlug paint = landmarks.elementByLogicalIndex(static_cast<unsigned int>(vertex), &s);
        if (!s) return fail(s, MString("Could not get access to landmark element ") + vertex + " .");
        if (!(s = qMaya::newPlugValueFloat(paint, 1.0f, modifier)))
          return fail(s, "Error instructing DAG Modifier to set the landmarksPlug value.");
      }
    }
  }
  // Run once after the loops, so an error on a later mesh returns before this batch of paint
  // values is applied.
  if (!(s = modifier.doIt())) return fail(s, "Error executing DAG Modifier to set initial landmark paints.");
  return MStatus::kSuccess;
}

// For the types that cannot drive transforms. Skipping is a warning and not an error, so shapes
// selected along with joints are still warped.
template <class T>
void qWarpCmd<T>::warnSkipped(const MDagPathArray& joints, const MDagPathArray& locators) {
  if (joints.length() > 0)
    QWARN << "Joints detected in selection, and were skipped. Deformer " << T::kTypeName.asChar()
          << " cannot warp joints.";
  if (locators.length() > 0)
    QWARN << "Locators detected in selection, and were skipped. Deformer " << T::kTypeName.asChar()
          << " cannot warp locators.";
}

// The whole command in order. Selection and flags are checked in full before createDeformer makes
// the first change to the scene. The type tests are resolved at compile time, so each
// instantiation holds only its own steps.
template <class T>
MStatus qWarpCmd<T>::doItImpl(const MArgList& argList) {
  MStatus s;
  const MArgDatabase args(syntax(), argList, &s);
  if (!s) return s;
  if (args.isFlagSet("-h")) {
    setResult(WarpTraits<T>::help());
    // Printing help changes nothing in the scene, so it must not take a place on the undo queue.
    // The return comes before the selection is examined.
    undoable = false;
    return MStatus::kSuccess;
  }
  MDagPath sourceCage, targetCage;
  MDagPathArray shapes, joints, locators;
  if (!(s = parseSelection(args, sourceCage, targetCage, shapes, joints, locators))) return s;
  qWarpFlags flags;
  if constexpr (std::is_same_v<T, qRBFWarp>) {
    flags.maxKernelCenters = qMaya::getFlagInt("-k", args, flags.maxKernelCenters);
    if (flags.maxKernelCenters < kMinKernelCenters)
      return fail(MStatus::kFailure,
                  MString("maxKernelCenters must be >= ") + static_cast<double>(kMinKernelCenters) + " .");
  } else {
    if (!(s = parseWarpFlags(args, flags))) return s;
  }
  MObject deformer;
  if (!(s = createDeformer(sourceCage, targetCage, deformer))) return s;
  // Attached only after createDeformer has run the modifier; the parameter setters below share
  // this function set.
  MFnDependencyNode fn(deformer, &s);
  if (!s) return fail(s, "Could not form MFnDependencyNode on deformer.");
  if constexpr (std::is_same_v<T, qRBFWarp>) {
    if (!(s = setIntPlug(fn, qRBFWarp::ai_maxKernelCenters, flags.maxKernelCenters))) return s;
  } else {
    if (!(s = setTetMeshParameters(fn, sourceCage, flags))) return s;
  }
  if constexpr (std::is_same_v<T, qBoneWarpNode>) {
    if (!(s = setIntPlug(fn, qBoneWarpNode::ai_boneTetMeshResolution, flags.boneTetMeshResolution))) return s;
    if (!(s = setIntPlug(fn, qBoneWarpNode::ai_maxIterations, flags.maxIterations))) return s;
  }
  if (!(s = applyAndDisplay(deformer, shapes))) return s;
  // Joints go first, because warpTransforms receives only their number to tell them from locators.
  const MDagPathArray transforms = appendPaths(joints, locators);
  if constexpr (std::is_same_v<T, qHarmonicWarp>) {
    if (!(s = warpTransforms(deformer, transforms, joints.length()))) return s;
  } else {
    warnSkipped(joints, locators);
  }
  if constexpr (std::is_same_v<T, qBoneWarpNode>) {
    if (!(s = paintLandmarks(deformer, shapes))) return s;
  }
  // Driving joints or locators alone counts as use of the deformer, so the warning below appears
  // only when nothing at all is warped. The command succeeds in either case, and the deformer
  // stays in the scene.
  const bool warpsTransforms = std::is_same_v<T, qHarmonicWarp> && transforms.length() > 0;
  if (shapes.length() == 0 && !warpsTransforms)
    QWARN << formatMessage("%s deformer created, but not applied to any shapes.").asChar();
  return MStatus::kSuccess;
}

// The member definitions live in this source file, so other sources can link only against the
// types instantiated here. A new deformer needs a line here, a WarpTraits specialization and a
// kCommandName.
template class qWarpCmd<qHarmonicWarp>;
template class qWarpCmd<qRBFWarp>;
template class qWarpCmd<qBoneWarpNode>;
