/*
 * Records scene edits on a caller's MDGModifier and reads selections, command flags and deformer
 * plugs. Edits that the modifier supports directly go straight to it; path renames, deformer
 * membership, locks and selection are queued as MEL text, after the names in that text have passed
 * checkName. Recorded edits take effect when the caller runs the modifier, except in deleteNodes
 * and renameTransformAndShape, which call doIt themselves because a later step depends on an
 * earlier one. A failure part way through leaves the edits recorded so far on the modifier, so the
 * caller must discard or undo it.
 */
#include "Maya/qMayaUtils/MayaCommandUtils.h"

#include <array>
#include <string>

#include <maya/MDagPath.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MGlobal.h>
#include <maya/MItMeshVertex.h>

#include "Core/Logging.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace qMaya {

namespace {

// Hands the status back unchanged, so an error exit can log and return in one statement.
MStatus fail(const MStatus& s, const std::string& message) {
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", message);
  return s;
}

/// Refuses a name that could change what a queued MEL line does.
MStatus checkName(const MString& name, bool plugOrComponent) {
  if (isMelSafeName(name, plugOrComponent)) return MStatus::kSuccess;
  return fail(MStatus::kInvalidParameter,
              std::string("Refusing to queue MEL for the name '") + name.asChar() +
                  "': it holds characters that are not part of a Maya name.");
}

// This records the line without running it; an error in the MEL itself shows up when the modifier
// is executed.
MStatus queue(const std::string& line, MDGModifier& modifier) { return modifier.commandToExecute(line.c_str()); }

MStatus connect(const MPlug& src, const MPlug& dst, MDGModifier& modifier) { return modifier.connect(src, dst); }

}  // namespace

// The names are placed unquoted in MEL lines, so characters such as spaces, quotes, semicolons and
// wildcards must not get through. "|grp|ns:body" passes in both modes, while "body.vtx[3]" needs
// plugOrComponent for its dot and brackets. An empty name is refused, since it would silently drop
// an argument from the line.
bool isMelSafeName(const MString& name, bool plugOrComponent) {
  const char* c = name.asChar();
  if (!*c) return false;
  for (; *c; ++c) {
    const char x = *c;
    const bool plain = (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9') || x == '_' ||
                       x == ':' || x == '|';
    if (!plain && !(plugOrComponent && (x == '.' || x == '[' || x == ']'))) return false;
  }
  return true;
}

// The returned object can be used at once in further edits on the same modifier, but the node
// joins the scene when the modifier is executed.
MObject createNodeByTypeName(const MString& type, MDGModifier& modifier, MStatus* status) {
  return modifier.createNode(type, status);
}

MObject createNodeByTypeId(const MTypeId& id, MDGModifier& modifier, MStatus* status) {
  return modifier.createNode(id, status);
}

MStatus deleteNodes(const MObjectArray& nodes, MDGModifier& modifier) {
  for (unsigned int i = 0; i < nodes.length(); ++i) {
    MStatus s;
    const MString name = MFnDependencyNode(nodes[i]).name(&s);
    if (!s) return s;
    // Deleting an earlier node may have taken this one with it.
    if (getNodeByName(name).isNull()) continue;
    const std::string text = std::string("Failed to: dgMod.deleteNode(") + name.asChar() + ")";
    if (!modifier.deleteNode(nodes[i])) return fail(MStatus::kFailure, text);
    // Each deletion is committed at once so that the name lookup in the next round sees what it
    // removed. With a parent listed before its child, the child is already gone by its turn and is
    // skipped.
    if (!modifier.doIt()) return fail(MStatus::kFailure, text + "; doIt()");
  }
  return MStatus::kSuccess;
}

// Uses the full DAG path because short names may repeat under different parents. The path is fixed
// as text now, so an earlier pending edit that renames or reparents an ancestor would make it
// stale by the time the line runs.
MStatus renameNode(const MFnDagNode& node, const MString& name, MDGModifier& modifier) {
  if (!hasObject(node) || name.length() == 0) return MStatus::kInvalidParameter;
  MStatus s;
  const MString path = node.fullPathName(&s);
  if (!s) return s;
  if (!(s = checkName(path, false)) || !(s = checkName(name, false))) return s;
  return queue(std::string("rename ") + path.asChar() + " " + name.asChar(), modifier);
}

// Renames the transform first and derives the shape's name from the result, which keeps the pair
// matched when Maya has to alter the requested name.
MStatus renameTransformAndShape(MDGModifier& modifier, const MObject& transform, const MObject& shape,
                                const MString& name) {
  MStatus s;
  MFnDependencyNode shapeFn(shape, &s);
  if (!s) return fail(s, "Failure getting shape dag node");
  MString use = name;
  // An empty name means that the shape's present name is used as the request.
  if (use.length() == 0) {
    use = shapeFn.name(&s);
    if (!s) return fail(s, "Failure getting shape node name");
  }
  if (!(s = modifier.renameNode(transform, use))) return fail(s, "Failure renaming transform node");
  // The rename has to be committed before the name is read back, because Maya may add a number to
  // make it unique. If "arm" is taken and the transform ends up as "arm1", the shape is asked to
  // become "arm1Shape".
  if (!(s = modifier.doIt())) return fail(s, "Failure committing renaming transform node");
  MFnDependencyNode transformFn(transform, &s);
  if (!s) return fail(s, "Failed to get transform as dependency node.");
  const MString settled = transformFn.name(&s);
  if (!s) return fail(s, "Failed to get name of transform node.");
  // This second rename stays pending until the caller executes the modifier.
  if (!(s = modifier.renameNode(shape, settled + "Shape"))) return fail(s, "Failure renaming shape node");
  return MStatus::kSuccess;
}

// The connect functions differ in how an end is given: as an attribute object, as a name on a node
// or as a ready plug. They resolve the ends first and record the connection after the lookups
// succeed, so a failed lookup adds nothing to the modifier.
MStatus connectAttributeToNamedPlug(const MObject& srcNode, const MObject& srcAttr, const MObject& dstNode,
                                   const MString& dstPlug, MDGModifier& modifier) {
  MStatus s;
  const MPlug src = findPlug(MFnDependencyNode(srcNode), srcAttr, &s);
  if (!s) return s;
  const MPlug dst = findPlugByName(MFnDependencyNode(dstNode), dstPlug, &s);
  return s ? connect(src, dst, modifier) : s;
}

MStatus connectAttributeToPlug(const MObject& srcNode, const MObject& srcAttr, const MPlug& dst, MDGModifier& modifier) {
  MStatus s;
  const MPlug src = findPlug(MFnDependencyNode(srcNode), srcAttr, &s);
  return s ? connect(src, dst, modifier) : s;
}

MStatus connectNamedPlugs(const MObject& srcNode, const MString& srcPlug, const MObject& dstNode, const MString& dstPlug,
                          MDGModifier& modifier) {
  MStatus s;
  const MPlug src = findPlugByName(MFnDependencyNode(srcNode), srcPlug, &s);
  if (!s) return s;
  const MPlug dst = findPlugByName(MFnDependencyNode(dstNode), dstPlug, &s);
  return s ? connect(src, dst, modifier) : s;
}

MStatus connectNamedPlugToAttribute(const MObject& srcNode, const MString& srcPlug, const MObject& dstNode,
                                    const MObject& dstAttr, MDGModifier& modifier) {
  MStatus s;
  const MPlug src = findPlugByName(MFnDependencyNode(srcNode), srcPlug, &s);
  if (!s) return s;
  const MPlug dst = findPlug(MFnDependencyNode(dstNode), dstAttr, &s);
  return s ? connect(src, dst, modifier) : s;
}

MStatus connectPlugToAttribute(const MPlug& src, const MObject& dstNode, const MObject& dstAttr, MDGModifier& modifier) {
  MStatus s;
  const MPlug dst = findPlug(MFnDependencyNode(dstNode), dstAttr, &s);
  return s ? connect(src, dst, modifier) : s;
}

MStatus connectPlugToNamedPlug(const MPlug& src, const MObject& dstNode, const MString& dstPlug, MDGModifier& modifier) {
  MStatus s;
  const MPlug dst = findPlugByName(MFnDependencyNode(dstNode), dstPlug, &s);
  return s ? connect(src, dst, modifier) : s;
}

// These setters record the new value; the plug keeps its old one until the modifier is executed,
// and regains it on undo.
MStatus newPlugValueShort(const MPlug& plug, short value, MDGModifier& modifier) {
  return modifier.newPlugValueShort(plug, value);
}
MStatus newPlugValueInt(const MPlug& plug, int value, MDGModifier& modifier) {
  return modifier.newPlugValueInt(plug, value);
}
MStatus newPlugValueFloat(const MPlug& plug, float value, MDGModifier& modifier) {
  return modifier.newPlugValueFloat(plug, value);
}
MStatus newPlugValueDouble(const MPlug& plug, double value, MDGModifier& modifier) {
  return modifier.newPlugValueDouble(plug, value);
}
MStatus newPlugValueBool(const MPlug& plug, bool value, MDGModifier& modifier) {
  return modifier.newPlugValueBool(plug, value);
}
MStatus newPlugValueDoubleArray(const MPlug& plug, const MDoubleArray& values, MDGModifier& modifier) {
  MStatus s;
  MFnDoubleArrayData fn;
  // The modifier takes array values as data objects, so the array has to be wrapped in one first.
  const MObject data = fn.create(values, &s);
  return s ? modifier.newPlugValue(plug, data) : s;
}
MStatus removeMultiInstance(const MPlug& plug, MDGModifier& modifier, bool breakConnections) {
  return modifier.removeMultiInstance(plug, breakConnections);
}

namespace {
// Shared by adding and removing. The edit text must end in a space because the shape path is
// appended directly: "deformer -e -g " with a shape and a deformer gives "deformer -e -g
// |body|bodyShape cluster1". Both names are checked before anything is queued.
MStatus editDeformerMembership(const char* edit, const MFnDagNode& shape, const MFnDependencyNode& deformer,
                               const char* nameMessage, MDGModifier& modifier) {
  if (!hasObject(shape) || !hasObject(deformer)) return MStatus::kInvalidParameter;
  MStatus s;
  const MString path = shape.fullPathName(&s);
  if (!s) return fail(s, "Error: Could not get full pathname of shape node.");
  const MString name = deformer.name(&s);
  if (!s) return fail(s, nameMessage);
  if (!(s = checkName(path, false)) || !(s = checkName(name, false))) return s;
  return queue(std::string(edit) + path.asChar() + " " + name.asChar(), modifier);
}
}  // namespace

MStatus addShapeToDeformer(const MFnDagNode& shape, const MFnDependencyNode& deformer, MDGModifier& modifier) {
  return editDeformerMembership("deformer -e -g ", shape, deformer,
                                "Error: Could not get name of deformer node. Has it been added to the DG?", modifier);
}

MStatus removeShapeFromDeformer(const MFnDagNode& shape, const MFnDependencyNode& deformer, MDGModifier& modifier) {
  return editDeformerMembership("deformer -e -rm -g ", shape, deformer, "Error: Could not get name of deformer node.",
                                modifier);
}

// Walks from the deformer to weightList, to the element for the geometry and to its weights array.
// The geometry index is a logical index, not a position among the existing elements. On failure
// the result is a null plug and the status carries the reason.
MPlug getDeformerWeightsPlug(const MFnDependencyNode& deformer, unsigned int geometryIndex, MStatus* status) {
  if (!hasObject(deformer)) {
    setStatus(status, MStatus::kInvalidParameter);
    return MPlug();
  }
  MStatus s;
  const MPlug list = findPlugByName(deformer, "weightList", &s);
  if (!s) {
    setStatus(status, fail(s, "Failure getting weightList plug on defomer node."));
    return MPlug();
  }
  const MPlug element = list.elementByLogicalIndex(geometryIndex, &s);
  if (!s) {
    setStatus(status, fail(s, "Failure getting weightList element plug on defomer node."));
    return MPlug();
  }
  // Elements of weightList are compounds whose first child is the weights array, so geometry 0
  // resolves to weightList[0].weights.
  MPlug weights = element.child(0, &s);
  if (!s) {
    setStatus(status, fail(s, "Failure getting weights plug on defomer node."));
    return MPlug();
  }
  setStatus(status, s);
  return weights;
}

namespace {
MStatus setWeight(const MPlug& weights, int vertex, double weight, MDGModifier& modifier) {
  MStatus s;
  // The vertex number serves as the logical index, so weights may be set for scattered vertices
  // without filling the gaps between them.
  const MPlug element = weights.elementByLogicalIndex(static_cast<unsigned int>(vertex), &s);
  if (!s) return fail(s, "Error getting element of deformer's weights array.");
  if (!(s = modifier.newPlugValueDouble(element, weight)))
    return fail(s, "Error setting weight value on deformer's weights array.");
  return s;
}
}  // namespace

MStatus setDeformerWeightsForMesh(const MFnDependencyNode& deformer, unsigned int geometryIndex, const MFnMesh& mesh,
                                  double weight, MDGModifier& modifier) {
  MStatus s;
  const MPlug weights = getDeformerWeightsPlug(deformer, geometryIndex, &s);
  if (!s) return fail(s, "Error finding weights plug on deformer node.");
  const int n = mesh.numVertices(&s);
  if (!s) return fail(s, "Error finding number of vertices in mesh.");
  // Records one change per vertex, so a mesh of 10,000 vertices puts 10,000 entries on the
  // modifier.
  for (int v = 0; v < n; ++v)
    if (!(s = setWeight(weights, v, weight, modifier))) return s;
  return MStatus::kSuccess;
}

MStatus setDeformerWeightsForVertices(const MFnDependencyNode& deformer, unsigned int geometryIndex,
                                      const MIntArray& vertices, double weight, MDGModifier& modifier) {
  MStatus s;
  const MPlug weights = getDeformerWeightsPlug(deformer, geometryIndex, &s);
  if (!s) return fail(s, "Error finding weights plug on deformer node.");
  for (unsigned int i = 0; i < vertices.length(); ++i) {
    // Must come before the cast in setWeight, which would turn -1 into index 4294967295.
    // parseSelection uses -1 to mark a mesh without chosen vertices, so such a list is refused
    // here; use setDeformerWeightsForMesh for the whole mesh.
    if (vertices[i] < 0) return fail(MStatus::kInvalidParameter, "Error getting element of deformer's weights array.");
    if (!(s = setWeight(weights, vertices[i], weight, modifier))) return s;
  }
  return MStatus::kSuccess;
}

MStatus setPlugLock(const MPlug& plug, bool lock, MDGModifier& modifier) {
  MStatus s;
  const MString name = plug.name(&s);
  if (!s) return s;
  // The name includes the node and may include array indices, so dots and brackets have to be
  // allowed: the line reads like "setAttr -lock on arm.translateX".
  if (!(s = checkName(name, true))) return s;
  return queue(std::string("setAttr -lock ") + (lock ? "on" : "off") + " " + name.asChar(), modifier);
}

MStatus lockPlug(const MPlug& plug, MDGModifier& modifier) { return setPlugLock(plug, true, modifier); }

// Stops at the first channel that fails. If rotateX cannot be found, the three translate locks are
// already queued.
MStatus setTransformChannelsLock(const MFnDependencyNode& transform, bool lock, MDGModifier& modifier) {
  static const std::array<const char*, 9> channels = {"translateX", "translateY", "translateZ", "rotateX", "rotateY",
                                                      "rotateZ",    "scaleX",     "scaleY",     "scaleZ"};
  for (const char* channel : channels) {
    MStatus s;
    const MPlug plug = findPlugByName(transform, channel, &s);
    if (!s) return fail(s, std::string("Failure getting plug ") + transform.name().asChar() + "." + channel);
    if (!(s = setPlugLock(plug, lock, modifier)))
      return fail(s, std::string("Failure setting locking on plug ") + plug.name().asChar());
  }
  return MStatus::kSuccess;
}

MStatus lockTransformChannels(const MFnDependencyNode& transform, MDGModifier& modifier) {
  return setTransformChannelsLock(transform, true, modifier);
}
MStatus unlockTransformChannels(const MFnDependencyNode& transform, MDGModifier& modifier) {
  return setTransformChannelsLock(transform, false, modifier);
}

// Builds one line that replaces the selection, for example "select -r body arm.vtx[3]". Queuing
// comes after the loop, so a single refused name means that nothing is queued. An empty list is an
// error here and does not clear the selection.
MStatus selectStrings(const MStringArray& strings, MDGModifier& modifier) {
  if (strings.length() == 0) return MStatus::kInvalidParameter;
  std::string line = "select -r";
  for (unsigned int i = 0; i < strings.length(); ++i) {
    if (MStatus s = checkName(strings[i], true); !s) return s;
    line += std::string(" ") + strings[i].asChar();
  }
  return queue(line, modifier);
}

MStatus selectList(const MSelectionList& list, MDGModifier& modifier) {
  MStringArray strings;
  const MStatus s = list.getSelectionStrings(strings);
  return s ? selectStrings(strings, modifier) : s;
}

// Goes through a selection list to obtain Maya's own text for the object, which selectStrings then
// checks and queues.
MStatus selectObject(const MObject& object, MDGModifier& modifier) {
  MSelectionList list;
  const MStatus s = list.add(object);
  return s ? selectList(list, modifier) : s;
}

// False also covers the cases where the answer is unknown: no path, a refused name or a failed
// query. Callers that must tell these apart need their own check.
bool isNodeReferenced(const MFnDagNode& node) {
  MStatus s;
  const MString path = node.fullPathName(&s);
  if (!s || !checkName(path, false)) return false;
  int result = 0;
  // Runs at once instead of being queued, since the answer is needed now; the two false arguments
  // turn off echoing and undo recording.
  s = MGlobal::executeCommand(MString("referenceQuery -isNodeReferenced ") + path + ";", result, false, false);
  return s && result == 1;
}

namespace {
// Reads the first argument of the flag. The fallback is returned when the flag is absent and also
// when its argument cannot be read as T, so a bad argument is not reported to the caller.
template <typename T>
T flagArgument(const char* flag, const MArgDatabase& args, T fallback) {
  T value = fallback;
  if (!args.isFlagSet(flag) || !args.getFlagArgument(flag, 0, value)) return fallback;
  return value;
}
}  // namespace

bool getFlagBool(const char* flag, const MArgDatabase& args, bool fallback) { return flagArgument(flag, args, fallback); }
int getFlagInt(const char* flag, const MArgDatabase& args, int fallback) { return flagArgument(flag, args, fallback); }
double getFlagDouble(const char* flag, const MArgDatabase& args, double fallback) {
  return flagArgument(flag, args, fallback);
}
MString getFlagString(const char* flag, const MArgDatabase& args, const MString& fallback) {
  return flagArgument(flag, args, fallback);
}

// Entries without a DAG path are skipped while the status stays success. Three entries with a
// shading node among them give two paths, so positions in the result need not match positions in
// the list.
MDagPathArray getSelectionDagPaths(const MSelectionList& list, MStatus* status) {
  MDagPathArray paths;
  for (unsigned int i = 0; i < list.length(); ++i) {
    MDagPath path;
    if (list.getDagPath(i, path)) paths.append(path);
  }
  setStatus(status, MStatus::kSuccess);
  return paths;
}

// DAG nodes are dependency nodes as well, so they appear here along with the others.
MObjectArray getSelectionNodes(const MSelectionList& list, MStatus* status) {
  MObjectArray nodes;
  for (unsigned int i = 0; i < list.length(); ++i) {
    MObject node;
    if (list.getDependNode(i, node)) nodes.append(node);
  }
  setStatus(status, MStatus::kSuccess);
  return nodes;
}

MDagPathArray getSelectedShapes(const MSelectionList& list, MStatus* status) {
  const MDagPathArray paths = getSelectionDagPaths(list, status);
  MDagPathArray shapes;
  for (unsigned int i = 0; i < paths.length(); ++i) {
    MDagPath path = paths[i];
    // Extending changes the path in place, hence the copy. It fails for a transform with no shape
    // or with several shapes below it, and such entries are dropped.
    if (path.extendToShape()) shapes.append(path);
  }
  return shapes;
}

MDagPathArray getSelectedMeshes(const MSelectionList& list, MStatus* status) {
  return filterPathsByType(getSelectedShapes(list, status), MFn::kMesh);
}

MDagPathArray filterPathsByType(const MDagPathArray& paths, MFn::Type type) {
  MDagPathArray kept;
  for (unsigned int i = 0; i < paths.length(); ++i)
    if (paths[i].hasFn(type)) kept.append(paths[i]);
  return kept;
}

// Replaces a locator shape by its transform and keeps other valid paths as they are; invalid ones
// are dropped. Two locators under one transform yield that transform twice, which uniquePaths can
// reduce.
MDagPathArray transformPathsOfLocators(const MDagPathArray& paths) {
  MDagPathArray out;
  for (unsigned int i = 0; i < paths.length(); ++i) {
    const MDagPath& path = paths[i];
    if (!path.isValid()) continue;
    const MObject node = path.node();
    if (node.apiType() == MFn::kLocator) {
      MStatus s;
      const MObject transform = path.transform(&s);
      // The path is rebuilt from the node alone, which does not record which instance the original
      // path went through.
      if (s) out.append(getDagPath(MFnDagNode(transform)));
    } else {
      out.append(path);
    }
  }
  return out;
}

// Keeps the first occurrence and the original order. Full path names are compared, so two
// instances of one node remain separate entries. The scan grows with the square of the count:
// 1,000 distinct paths take 499,500 comparisons.
MDagPathArray uniquePaths(const MDagPathArray& paths) {
  MDagPathArray out;
  MStringArray seen;
  for (unsigned int i = 0; i < paths.length(); ++i) {
    const MString name = paths[i].fullPathName();
    bool repeated = false;
    for (unsigned int k = 0; k < seen.length() && !repeated; ++k) repeated = seen[k] == name;
    if (repeated) continue;
    seen.append(name);
    out.append(paths[i]);
  }
  return out;
}

// Sorts a selection into the outputs the caller asked for; pointers may be null except that paths
// is required. When both are requested, meshes and vertices run in parallel: vertices[i] belongs
// to meshes[i]. Outputs are cleared first, and after a failure they hold the entries handled
// before it.
MStatus parseSelection(const MSelectionList& list, MDagPathArray& paths, MDagPathArray* shapes, MDagPathArray* meshes,
                       std::vector<MIntArray>* vertices, MObjectArray* nodes, bool* otherComponents) {
  paths.clear();
  if (shapes) shapes->clear();
  if (meshes) meshes->clear();
  if (vertices) vertices->clear();
  if (nodes) nodes->clear();
  if (otherComponents) *otherComponents = false;
  for (unsigned int i = 0; i < list.length(); ++i) {
    MDagPath path;
    MObject component;
    // Tried before the plain node lookup because DAG nodes would pass that one too; nodes
    // therefore receives just the entries that have no DAG path.
    if (list.getDagPath(i, path, component)) {
      paths.append(path);
      MDagPath shape = path;
      if (shape.extendToShape() && shape.isValid() && shapes) shapes->append(shape);
      if (!shape.hasFn(MFn::kMesh)) continue;
      if (meshes) meshes->append(shape);
      // Components are examined after this point, so otherComponents can become true only if
      // vertices is requested as well.
      if (!vertices) continue;
      MIntArray chosen;
      if (!component.isNull() && component.apiType() == MFn::kMeshVertComponent) {
        MStatus s;
        MItMeshVertex it(shape, component, &s);
        // Visits just the vertices in the component: picking vertices 3 and 7 gives {3, 7}. If the
        // iterator cannot be set up, the list stays empty but is still added, which keeps it in
        // step with meshes.
        for (; s && !it.isDone(); it.next()) chosen.append(it.index());
      } else {
        // -1 stands for a mesh without a vertex choice, whether the whole object or its edges or
        // faces were selected; otherComponents separates the two cases.
        chosen.append(-1);
        if (!component.isNull() && otherComponents) *otherComponents = true;
      }
      vertices->push_back(chosen);
      continue;
    }
    MObject node;
    const MStatus s = list.getDependNode(i, node);
    if (!s) return fail(s, "Selected object isn't a DAG Path or dependency node!");
    if (nodes) nodes->append(node);
  }
  return MStatus::kSuccess;
}

}  // namespace qMaya
