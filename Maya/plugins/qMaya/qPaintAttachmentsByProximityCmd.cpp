/*
 * Computes a weight for every vertex of an attachment's source mesh from its distance to the
 * target mesh and writes the weights to the attachment's weightList[0]. doItImpl traces iGeo1 and
 * iGeo2 back to the two meshes with attachedMesh, builds an intersector on the target, hands the
 * world-space source points to weightVertices and then edits one plug per vertex through modifier.
 * The intersector and weightVertices must be given the same target matrix, because closest points
 * come back in the target's object space.
 */
#include "Maya/plugins/qMaya/qPaintAttachmentsByProximityCmd.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MItGeometry.h>
#include <maya/MObjectArray.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/Logging.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

const MString qPaintAttachmentsByProximityCmd::kCommandName("qPaintAttachmentsByProximity");
const char* const qPaintAttachmentsByProximityCmd::kHelpText =
    "\n"
    "qPaintAttachmentsByProximity [flags] [<qAttachment>]\n"
    "  -h     -help                         <n/a>          this message\n"
    "  -min   -minThreshold                 <float>        Is used to set the minimum distance for proximity "
    "detection.\n"
    "  -max   -maxThreshold                 <float>        Is used to set the maximum distance for proximity "
    "detection.\n"
    "\n"
    "Example usage:\n"
    "Select the atachment whose weights you would like to compute and execute:\n"
    "  qPaintAttachmentsByProximity -min 0.5 -max 2.0;\n"
    "\n"
    "If the \"-min\" flag isn't used; a value of 0.5 is used as the default.\n"
    "If the \"-max\" flag isn't used; a value of 2.0 is used as the default.";

namespace {
constexpr double kDefaultMinimum = 0.5;
constexpr double kDefaultMaximum = 2.0;

MStatus failWith(const MStatus& s, const MString& message) {
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", message.asChar());
  return s;
}

/// The node connected into `geoPlug` (a body's geometry node), then the node
/// connected into that one's iNeutralMatrix (the body's mesh); null when a
/// link is missing.
MObject attachedMesh(const MFnDependencyNode& attachment, const char* geoPlug) {
  MObject geo, mesh;
  MStatus s;
  const MPlug input = qMaya::findPlugByName(attachment, geoPlug, &s);
  if (!s || !qMaya::getSourceNode(input, geo)) return MObject();
  const MPlug matrix = qMaya::findPlugByName(MFnDependencyNode(geo), "iNeutralMatrix", &s);
  if (!s || !qMaya::getSourceNode(matrix, mesh)) return MObject();
  return mesh;
}
}  // namespace

MSyntax qPaintAttachmentsByProximityCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  syntax.addFlag("-min", "-minThreshold", MSyntax::kDouble);
  syntax.addFlag("-max", "-maxThreshold", MSyntax::kDouble);
  // No object is refused by the command itself, so that -help works with
  // nothing selected.
  syntax.setObjectType(MSyntax::kSelectionList, 0, 1);
  // With no node on the command line, Maya fills the object list from the current selection.
  syntax.useSelectionAsDefault(true);
  return syntax;
}

// With a minimum of 0.5 and a maximum of 2.0, a point 1.25 away gets 1 - 0.75 / 1.5 = 0.5. A point
// 0.2 away gives 1.2, which is clamped to 1.
std::vector<float> qPaintAttachmentsByProximityCmd::weightVertices(const MPointArray& source,
                                                                   const MMeshIntersector& target,
                                                                   const MMatrix& targetMatrix, double minimum,
                                                                   double maximum) {
  // Equal limits make this infinite. A distance below the limit then still gives 1, and one
  // exactly at it gives 0 times infinity, a NaN that the clamp below turns into 0.
  const double inverseRange = 1.0 / (maximum - minimum);
  std::vector<float> weights(source.length(), 0.0f);
  if (weights.empty()) return weights;
  // Each index writes only its own weight; everything else is only read.
  tbb::parallel_for(
      tbb::blocked_range<unsigned int>(0, source.length(), 1),
      [&](const tbb::blocked_range<unsigned int>& range) {
        for (unsigned int i = range.begin(); i != range.end(); ++i) {
          MPoint p = source[i];
          MPointOnMesh found;
          // The maximum also bounds the search; a vertex with no target point inside it keeps the
          // 0 its weight was initialised with.
          if (!target.getClosestPoint(p, found, maximum)) continue;
          // The found point is in the target's object space and must be carried to world space
          // before it is measured against the world-space source point.
          const MPoint onTarget = MPoint(found.getPoint()) * targetMatrix;
          const double d = onTarget.distanceTo(p);
          const float w = static_cast<float>(1.0 - (d - minimum) * inverseRange);
          // The first test is negated on purpose: NaN fails every comparison, so it lands in the 0
          // branch instead of being passed through as a weight.
          weights[i] = !(w >= 0.0f) ? 0.0f : w > 1.0f ? 1.0f : w;
        }
      },
      tbb::auto_partitioner());
  return weights;
}

// Both meshes are resolved and all weights computed before the first plug is edited, so a failure
// on the way there leaves modifier without any weight edit.
MStatus qPaintAttachmentsByProximityCmd::doItImpl(const MArgList& args) {
  MStatus s;
  const MArgDatabase db(syntax(), args, &s);
  if (!s) return s;
  if (db.isFlagSet("-help")) {
    setResult(kHelpText);
    undoable = false;
    return MStatus::kSuccess;
  }
  MSelectionList objects;
  if (!(s = db.getObjects(objects))) return s;
  const MObjectArray nodes = qMaya::getSelectionNodes(objects, &s);
  if (!s) return failWith(s, "Error while accessing selected nodes");
  if (nodes.length() == 0) return failWith(MStatus::kFailure, "An attachment node needs to be selected.");
  const MFnDependencyNode attachment(nodes[0]);
  if (attachment.typeName() != "qAttachment")
    return failWith(MStatus::kFailure, "The specified node must be an attachment.");

  double minimum = kDefaultMinimum;
  double maximum = kDefaultMaximum;
  // A flag that is left out keeps its default, so "-min 1" alone gives the range 1 to 2.
  if (db.isFlagSet("-minThreshold")) QSTATUS = db.getFlagArgument("-minThreshold", 0, minimum);
  if (db.isFlagSet("-maxThreshold")) QSTATUS = db.getFlagArgument("-maxThreshold", 0, maximum);

  // The iGeo1 side is the one that gets weights; the iGeo2 side is only measured against. Swapping
  // them would give a weight count that follows the wrong mesh.
  const MObject sourceMesh = attachedMesh(attachment, "iGeo1");
  const MObject targetMesh = attachedMesh(attachment, "iGeo2");

  // Both ends are found as transforms (the geometry nodes take their world
  // matrices); each is extended to its mesh shape.
  MDagPath targetPath = qMaya::getDagPath(MFnDagNode(targetMesh), &s);
  if (!s) return failWith(s, "Failed to get dagPath to attachment target.");
  MMeshIntersector target;
  MMatrix targetMatrix;
  // Each following step runs only while s still holds success, so the single check after the chain
  // catches a failure in any of them.
  s = targetPath.extendToShape();
  if (s) targetMatrix = targetPath.inclusiveMatrix(&s);
  MObject targetShape;
  if (s) targetShape = targetPath.node(&s);
  if (s) s = target.create(targetShape, targetMatrix);
  if (!s) return failWith(s, "Failed to create intersector.");

  MDagPath sourcePath = qMaya::getDagPath(MFnDagNode(sourceMesh), &s);
  if (!s) return failWith(s, "Failed to get dagPath to attachment source.");
  s = sourcePath.extendToShape();
  if (!s) return failWith(s, "Failed to create MItGeometry on source mesh.");
  // The iterator is built on the DAG path and not on the mesh object, because world-space
  // positions need the path's transforms.
  MItGeometry geometry(sourcePath, &s);
  if (!s) return failWith(s, "Failed to create MItGeometry on source mesh.");

  MPointArray positions;
  // Position i belongs to vertex i, and that index is carried unchanged through weightVertices to
  // the weight plug written below.
  QSTATUS = geometry.allPositions(positions, MSpace::kWorld);
  const std::vector<float> weights = weightVertices(positions, target, targetMatrix, minimum, maximum);

  // Child 0 of weightList[0] is itself an array plug, and its logical index is the vertex index.
  const MPlug weightList = qMaya::findPlugByName(attachment, "weightList", &QSTATUS.status);
  const MPlug first = weightList.elementByLogicalIndex(0, &QSTATUS.status);
  const MPlug weightsPlug = first.child(0, &QSTATUS.status);
  for (unsigned int i = 0; i < weights.size(); ++i) {
    const MPlug element = weightsPlug.elementByLogicalIndex(i, &s);
    if (!s) return failWith(s, MString("Error getting weightList plug at index ") + i);
    // Going through modifier instead of setting the plug directly is what lets the edits be
    // undone.
    if (!(s = qMaya::newPlugValueFloat(element, weights[i], modifier)))
      return failWith(s, MString("Error setting data on weightList element plug at index ") + i);
  }
  return MStatus::kSuccess;
}
