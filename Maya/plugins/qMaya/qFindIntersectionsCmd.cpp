/*
 * Lists the mesh faces that cross other faces, as selection strings. The given or selected meshes
 * are merged into one world-space triangle soup, a bounding volume tree finds the crossing
 * triangle pairs, and each pair is traced back to its mesh and polygon. The per-triangle arrays of
 * the combined mesh must stay in step, since a triangle's index is the key to all of them. The two
 * exclude flags filter the pairs after the search, and exceptions are turned into a command error
 * at the outer entry point.
 */
#include "Maya/plugins/qMaya/qFindIntersectionsCmd.h"

#include <cstdio>
#include <exception>
#include <string>

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MIntArray.h>
#include <maya/MStringArray.h>

#include "Core/ErrorHandling.h"
#include "Core/ExactPredicates.h"
#include "Core/Logging.h"
#include "Core/TriMeshView.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "Tavrin/SpatialStructures.h"

const MString qFindIntersectionsCmd::kCommandName("qFindIntersections");

namespace {
std::string flagRow(const char* shortFlag, const char* longFlag, const char* argument, const char* description) {
  char row[256];
  // The widths put the columns at characters 2, 7, 23 and 33. snprintf cuts a row at 255
  // characters, which would also lose the newline, so descriptions have to stay short.
  std::snprintf(row, sizeof row, "  %-5s%-16s%-10s%s\n", shortFlag, longFlag, argument, description);
  return row;
}

bool allFinite(const std::vector<Eigen::Vector3d>& points) {
  for (const Eigen::Vector3d& p : points)
    if (!p.allFinite()) return false;
  return true;
}
}  // namespace

const MString& qFindIntersectionsCmd::helpText() {
  // Built by the lambda on the first call and then kept, which is what allows returning a
  // reference.
  static const MString text = [] {
    std::string t = "\nqFindIntersections [<mesh1> ... <meshN>]\n";
    t += flagRow("-h", "-help", "<n/a>", "Print this help message.");
    t += flagRow("-xs", "-excludeSelf", "<n/a>", "Do not return self intersections.");
    t += flagRow("-xo", "-excludeOthers", "<n/a>", "Do not return intersections between different meshes.");
    t += "\nUsage:\n"
         "Find all the faces of the specified/selected meshes that\n"
         "intersect other faces in any of the meshes.\n"
         "The intersecting faces are returned as selection strings.\n"
         "By default, qFindIntersections will find all intersections,\n"
         "but -xs and -xo can be used to exclude some of them.\n"
         "With both -xs and -xo, this command does nothing.\n";
    return MString(t.c_str());
  }();
  return text;
}

MSyntax qFindIntersectionsCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  syntax.addFlag("-xs", "-excludeSelf");
  syntax.addFlag("-xo", "-excludeOthers");
  // A minimum of 0 objects lets the command run without arguments; the next line then supplies the
  // current selection in their place.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

// Appends each readable mesh to the combined arrays and skips the rest with a warning. Skipping
// happens before anything is appended, so mesh indices, paths and triangles stay matched.
void qFindIntersectionsCmd::readMeshes(const MSelectionList& list, CombinedMesh& mesh) {
  int meshCount = 0;
  for (unsigned int i = 0; i < list.length(); ++i) {
    MDagPath path;
    // Extending to the shape gives a transform and its shape the same path, which the comparison
    // further down relies on. Two instances of one shape have different paths and are both read.
    if (!list.getDagPath(i, path) || !path.extendToShape()) {
      ORVANE_LOG(corelog::Verbosity_WARNING, "Could not get DAG path for selected object {} -- skipping it", i);
      continue;
    }
    const MFnDagNode node(path);
    const std::string name = path.fullPathName().asChar();
    if (!qMaya::isMesh(node)) {
      ORVANE_LOG(corelog::Verbosity_WARNING, "Object {} is not a mesh -- skipping it", name);
      continue;
    }
    // A mesh named twice (its transform and its shape) is read once: every
    // face would otherwise cross its own copy.
    bool repeated = false;
    for (unsigned int k = 0; k < mesh.paths.length() && !repeated; ++k) repeated = mesh.paths[k] == path;
    if (repeated) continue;
    Orvane::TriMeshData read;
    std::vector<int> faces;
    // The exact predicates need finite coordinates.
    if (!qMaya::extractTriMeshInSpace(MFnMesh(path), MSpace::kWorld, read, &faces) || !allFinite(read.positions)) {
      ORVANE_LOG(corelog::Verbosity_WARNING, "Could not read mesh from {} -- skipping it", name);
      continue;
    }
    const int offset = Orvane::narrow<int>(mesh.positions.size());
    // Called for its range check alone, the result being dropped: the combined vertex count must
    // still fit an int before the indices are shifted.
    static_cast<void>(Orvane::narrow<int>(mesh.positions.size() + read.positions.size()));
    // Moves the indices past the vertices already present. If the earlier meshes hold 8 positions,
    // triangle (0,1,2) becomes (8,9,10).
    for (Eigen::Vector3i& t : read.triangles) t.array() += offset;
    mesh.triangles.insert(mesh.triangles.end(), read.triangles.begin(), read.triangles.end());
    mesh.meshOfTriangle.insert(mesh.meshOfTriangle.end(), read.triangles.size(), meshCount);
    mesh.paths.append(path);
    mesh.positions.insert(mesh.positions.end(), read.positions.begin(), read.positions.end());
    // Maps each triangle to the polygon it was cut from, so that a quad's two triangles lead back
    // to one face.
    mesh.faceOfTriangle.insert(mesh.faceOfTriangle.end(), faces.begin(), faces.end());
    ++meshCount;
  }
}

qFindIntersectionsCmd::TrianglePairs qFindIntersectionsCmd::findIntersectingPairs(const CombinedMesh& mesh) {
  TrianglePairs pairs;
  // The exact predicates have to be set up before the tree runs its intersection tests.
  initExactPredicates();
  const Orvane::TriMeshBVTree tree(Orvane::TriMeshView(mesh.positions, mesh.triangles));
  // To the tree the merged meshes are a single one, so this finds crossings within a mesh and
  // between meshes in the same pass; the caller tells them apart.
  tree.findSelfIntersectingTrianglePairs(pairs);
  return pairs;
}

MStatus qFindIntersectionsCmd::selectIntersectingFaces(const CombinedMesh& mesh, const TrianglePairs& pairs,
                                                       bool excludeSelf, bool excludeOthers, MSelectionList& list) {
  MStatus s = list.clear();
  if (!s) return s;
  // One list of polygon indices per mesh, in the order of mesh.paths.
  std::vector<MIntArray> faces(mesh.paths.length());
  for (const auto& [a, b] : pairs) {
    const int meshA = mesh.meshOfTriangle[static_cast<std::size_t>(a)];
    const int meshB = mesh.meshOfTriangle[static_cast<std::size_t>(b)];
    // A pair within one mesh is dropped by excludeSelf, a pair across two meshes by excludeOthers.
    // With excludeSelf set, a pair in meshes 0 and 0 is skipped while one in 0 and 1 is kept.
    if (meshA == meshB ? excludeSelf : excludeOthers) continue;
    faces[static_cast<std::size_t>(meshA)].append(mesh.faceOfTriangle[static_cast<std::size_t>(a)]);
    faces[static_cast<std::size_t>(meshB)].append(mesh.faceOfTriangle[static_cast<std::size_t>(b)]);
  }
  for (unsigned int m = 0; m < mesh.paths.length(); ++m) {
    MIntArray& indices = faces[m];
    // A face is appended once for every pair it takes part in, through any of its triangles, so
    // repeats are common: 7, 3, 7 becomes 3, 7.
    qMaya::sortUnique(indices);
    MFnSingleIndexedComponent fn;
    const MObject component = fn.create(MFn::kMeshPolygonComponent, &s);
    if (!s) return s;
    if (!(s = fn.addElements(indices))) return s;
    if (!(s = list.add(mesh.paths[m], component))) return s;
  }
  return MStatus::kSuccess;
}

MStatus qFindIntersectionsCmd::doIt(const MArgList& args) {
  // No exception may reach Maya.
  try {
    return run(args);
  } catch (const std::exception& e) {
    displayError(MString("qFindIntersections failed: ") + e.what());
  } catch (...) {
    displayError("qFindIntersections failed: unexpected exception");
  }
  return MStatus::kFailure;
}

MStatus qFindIntersectionsCmd::run(const MArgList& args) {
  MStatus s;
  const MArgDatabase db(syntax(), args, &s);
  if (!s) return s;
  if (db.isFlagSet("-help")) {
    setResult(helpText());
    return MStatus::kSuccess;
  }
  const bool excludeSelf = db.isFlagSet("-excludeSelf");
  const bool excludeOthers = db.isFlagSet("-excludeOthers");
  // Every pair would be filtered out, so the command ends here, before the costly read and search,
  // and succeeds with no result set.
  if (excludeSelf && excludeOthers) {
    ORVANE_LOG(corelog::Verbosity_WARNING, "qFindIntersections -excludeSelf -excludeOthers does nothing");
    return MStatus::kSuccess;
  }
  MSelectionList objects;
  if (!(s = db.getObjects(objects))) return s;
  CombinedMesh mesh;
  readMeshes(objects, mesh);
  // Covers both an empty selection and a list whose entries were all skipped by readMeshes.
  if (mesh.triangles.empty()) {
    displayError("No meshes specified");
    return MStatus::kFailure;
  }
  MSelectionList faces;
  if (!(s = selectIntersectingFaces(mesh, findIntersectingPairs(mesh), excludeSelf, excludeOthers, faces))) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Failure managing selection lists");
    return s;
  }
  // Maya writes the face components as strings here, which is the form a script can pass straight
  // to a selection command.
  MStringArray strings;
  if (!(s = faces.getSelectionStrings(strings))) {
    ORVANE_LOG(corelog::Verbosity_ERROR, "Failure turning selection into selection strings");
    return s;
  }
  setResult(strings);
  return MStatus::kSuccess;
}
