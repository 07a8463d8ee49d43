/*
 * Makes a straight two-point curve for each chosen fibre node and pairs the two in the result.
 * collectFibers turns the selection into a list of fibre nodes, then makeCurveForFiber runs a MEL
 * command for each of them. That command returns no node to this code, so a node-added callback
 * collects the new curve shapes while the loop runs. Curves and fibres are matched by position
 * alone, which makes the loop order and the count check essential.
 */
#include "Maya/plugins/qMaya/qLineOfActionUtilCmd.h"

#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <maya/MArgDatabase.h>
#include <maya/MDGMessage.h>
#include <maya/MDagPath.h>
#include <maya/MDistance.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MMessage.h>

#include "Core/corelog.h"
#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/qMayaUtils/MayaUtils.h"

const MString qLineOfActionUtilCmd::kCommandName("qLineOfActionUtil");

#define QERR corelog::StreamLogger(corelog::Verbosity_ERROR, __FILE__, __LINE__)

namespace {
const char* const kHelp = "-h";

/// Owns a callback id: removes the callback when the scope is left by an
/// exception, unless it was removed already.
class CallbackGuard {
public:
  // Takes an id that was registered successfully. Copying is disabled because two guards with one
  // id would both remove it.
  explicit CallbackGuard(MCallbackId id) : id_(id) {}
  ~CallbackGuard() { remove(); }
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;
  void remove() {
    if (!active_) return;
    // Cleared before the removal, so the destructor does nothing after an explicit remove().
    active_ = false;
    MMessage::removeCallback(id_);
  }

private:
  MCallbackId id_;
  bool active_ = true;
};
}  // namespace

const char* qLineOfActionUtilCmd::usage() {
  return "\n"
         "qLineOfActionUtil [flags] [<qFiber_node>...]\n"
         "  -h  -help  <n/a>  this message\n"
         "\n"
         "Choose one or more fiber nodes by selecting/specifying a mesh with qFiber\n"
         "nodes on it, or the qFiber nodes themselves.\n"
         "\n"
         "This command will create a NURBS curve that approximately follows the muscle\n"
         "fiber field. The result is an array of curveName-fiberName pairs,\n"
         "with each created curve listed before the fiber that it goes with.\n";
}

MSyntax qLineOfActionUtilCmd::newSyntax() {
  MSyntax syntax;
  syntax.setObjectType(MSyntax::kSelectionList, 1);
  syntax.useSelectionAsDefault(true);
  syntax.addFlag(kHelp, "-help");
  return syntax;
}

void qLineOfActionUtilCmd::collectCreatedCurve(MObject& node, void* clientData) {
  // A curve command adds a transform as well as a shape. Only the shape passes this test, so each
  // command adds one entry and the count can be compared with the fibres.
  if (node.hasFn(MFn::kNurbsCurve)) static_cast<MObjectArray*>(clientData)->append(node);
}

MStatus qLineOfActionUtilCmd::doItImpl(const MArgList& argList) {
  MStatus s;
  const MArgDatabase args(syntax(), argList, &s);
  if (!s) return s;
  if (args.isFlagSet(kHelp)) {
    setResult(usage());
    undoable = false;
    return MStatus::kSuccess;
  }
  MSelectionList objects;
  if (!(s = args.getObjects(objects))) return s;
  MObjectArray fibers;
  if (!(s = collectFibers(objects, fibers))) return s;

  // Declared before the guard because the callback writes here through a raw pointer: locals are
  // destroyed in reverse order, so the callback is gone before the array is.
  MObjectArray curves;
  const MCallbackId id = MDGMessage::addNodeAddedCallback(collectCreatedCurve, "dependNode", &curves, &s);
  // Without a registered callback there is no id to guard, so this test comes first.
  if (!s) return s;
  CallbackGuard guard(id);
  // Runs from the last fibre to the first; the pairing loop below relies on this order.
  for (unsigned int i = fibers.length(); i-- > 0;) {
    if (!(s = makeCurveForFiber(fibers[i]))) {
      guard.remove();
      return s;
    }
  }
  // Collection ends before the results are put together, so later nodes cannot enter the list.
  guard.remove();

  const unsigned int n = fibers.length();
  // One curve too many or too few would shift the pairs, so a mismatch ends the command instead of
  // returning wrong partners.
  if (curves.length() != n) {
    QERR << "Unexpectedly, number of created curves doesn't match number of fiber nodes.";
    return MStatus::kFailure;
  }
  // With three fibres the curves arrive for fibres 2, 1, 0, so fibre 0 takes curves[2] and fibre 2
  // takes curves[0]. The curve is added before its fibre, the order that usage() promises.
  for (unsigned int i = 0; i < n; ++i) {
    // The curves were made from the last fibre to the first.
    const MFnDagNode curve(curves[n - 1 - i]);
    const MDagPath path = qMaya::getDagPath(curve, &s);
    if (!s) {
      QERR << "Error getting DagPath to created curve.";
      return s;
    }
    if (!(s = selection.add(path))) {
      QERR << "Error adding curve DagPath to command result.";
      return s;
    }
    if (!(s = selection.add(fibers[i]))) {
      QERR << "Error adding fiber node to command reuslt.";
      return s;
    }
  }
  return MStatus::kSuccess;
}

// The parameter hides the member of the same name, so the result list is not touched here.
// Duplicates are kept: a fibre chosen both directly and through its mesh is listed twice and gets
// two curves.
MStatus qLineOfActionUtilCmd::collectFibers(const MSelectionList& selection, MObjectArray& fibers) {
  MStatus s;
  const unsigned int count = selection.length(&s);
  if (!s) {
    QERR << "Could not count selected objects.";
    return s;
  }
  if (count == 0) {
    QERR << "No objects selected";
    return MStatus::kFailure;
  }
  for (unsigned int i = 0; i < count; ++i) {
    MObject node;
    if (!(s = selection.getDependNode(i, node))) {
      QERR << "Could not get dependency node of selected object.";
      return s;
    }
    MDagPath path;
    // Success here means a DAG object, which has to be a mesh with fibres; a plain dependency node
    // fails the call and is tested as a fibre node below.
    if (selection.getDagPath(i, path)) {
      // Lets the user pick the transform: the path moves down to the shape, which the mesh test
      // needs.
      if (!(s = path.extendToShape())) {
        QERR << "Could not get shape on object " << path.fullPathName();
        return s;
      }
      const MString name = path.fullPathName();
      if (!qMaya::isMesh(MFnDagNode(path))) {
        QERR << "Selected DAG object " << name << " is not a mesh";
        return MStatus::kFailure;
      }
      const NodeTrain train = NodeTrain::fromShape(path, &s);
      if (!s) {
        QERR << "Could not get Orvane nodes attached to " << name;
        return s;
      }
      if (!train.hasFiber()) {
        QERR << "Selected DAG object " << name << " has no qFiber nodes";
        return MStatus::kFailure;
      }
      const MObjectArray trainFibers = train.fibers();
      // Appended backwards, so a mesh with fibres A, B, C enters as C, B, A, and the reversed loop
      // in doItImpl then makes their curves as A, B, C.
      for (unsigned int f = trainFibers.length(); f-- > 0;) fibers.append(trainFibers[f]);
    } else if (isFiberNode(MFnDependencyNode(node))) {
      fibers.append(node);
    } else {
      // Logged and passed over, so the other selected objects are still handled.
      corelog::log(corelog::Verbosity_ERROR, __FILE__, __LINE__, "%s",
                   "Unknown object type provided. Only use qFiber nodes or meshes with qFiber nodes");
    }
  }
  return MStatus::kSuccess;
}

MStatus qLineOfActionUtilCmd::makeCurveForFiber(const MObject& fiber) {
  if (fiber.isNull()) {
    QERR << "qFiber node object is null";
    return MStatus::kFailure;
  }
  const MFnDependencyNode fn(fiber);
  MPxNode* user = qMaya::getUserNode(fn);
  // Gives null both for a missing user node and for one of another class, so a single test covers
  // the two.
  auto* node = dynamic_cast<qFiber*>(user);
  if (!node) {
    QERR << "qFiber node is null";
    return MStatus::kFailure;
  }
  std::vector<Eigen::Vector3d> points;
  MStatus s = node->approximateAsCurve(points);
  if (!s) {
    QERR << "Failure approximating qFiber as curve";
    return s;
  }
  if (points.size() != 2) {
    QERR << "Failure approximating qFiber as 2-point curve";
    return MStatus::kFailure;
  }
  // MEL reads lengths in the user's unit.
  const double scale = MDistance::internalToUI(1.0);
  std::ostringstream text;
  text << "curve -d 1";
  for (const Eigen::Vector3d& p : points) text << " -p " << p[0] * scale << " " << p[1] * scale << " " << p[2] * scale;
  // A curve of degree 1 through 2 points needs 2 + 1 - 1 = 2 knots, here 0 and 1. Another number
  // of points would need another knot list, hence the size check above.
  text << " -k 0 -k 1";
  if (!(s = modifier.commandToExecute(text.str().c_str()))) {
    QERR << "Failure queueing command to make curve";
    return s;
  }
  // Run for each fibre at once, so the callback sees the curves in loop order. The modifier is
  // shared, and a repeated doIt() executes only what was queued since the last one, so earlier
  // curves are not made again.
  if (!(s = modifier.doIt())) {
    QERR << "Failure running command to make curve";
    return s;
  }
  return MStatus::kSuccess;
}
