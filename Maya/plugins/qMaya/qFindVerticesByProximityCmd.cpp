/*
 * Finds which vertices of one mesh lie near another. doIt is an exception barrier around run,
 * which parses the flags, takes two meshes, builds an intersector on the second and reads the
 * points of the first. verticesWithin marks the hits in an array parallel to those points, and run
 * compacts the marks into a vertex component whose selection strings become the result.
 */
#include "Maya/plugins/qMaya/qFindVerticesByProximityCmd.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MDagPathArray.h>
#include <maya/MFnSingleIndexedComponent.h>
#include <maya/MItGeometry.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "Core/Logging.h"
#include "Maya/qMayaUtils/MayaCommandUtils.h"

const MString qFindVerticesByProximityCmd::kCommandName("qFindVerticesByProximity");

namespace {
constexpr double kDefaultRadius = 0.25;

std::string flagRow(const char* shortFlag, const char* longFlag, const char* argument, const char* description) {
  // The widths are minimums, so a long flag pushes the later columns right instead of being cut.
  // snprintf stops at 255 characters, and a row longer than that would also lose its newline.
  char row[256];
  std::snprintf(row, sizeof row, "  %-5s%-10s%-11s%s\n", shortFlag, longFlag, argument, description);
  return row;
}

// Returns the status it was given, so a caller can log and leave in one statement without losing
// the original error code.
MStatus failWith(const MStatus& s, const char* message) {
  ORVANE_LOG(corelog::Verbosity_ERROR, "{}", message);
  return s;
}

bool isFinite(const MPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
}  // namespace

const MString& qFindVerticesByProximityCmd::helpText() {
  // Built once, on the first call; being static, it outlives the call and can be returned by
  // reference.
  static const MString text = [] {
    std::string t = "\nqFindVerticesByProximity [flags] [<mesh1> <mesh2>]\n";
    t += flagRow("-h", "-help", "<n/a>", "this message");
    t += flagRow("-r", "-radius", "<float>", "Is used to set the radius used for proximity detection.");
    t += "\nUsage:\n"
         "Select/specify a pair of meshes. The result contains the vertices of the first\n"
         "mesh that are within the given radius of the second mesh. eg:\n"
         "  qFindVerticesByProximity -r 0.5;\n"
         "If the \"-r\" flag isn't used; a value of 0.25 is used as the default.";
    return MString(t.c_str());
  }();
  return text;
}

MSyntax qFindVerticesByProximityCmd::newSyntax() {
  MSyntax syntax;
  syntax.addFlag("-h", "-help");
  syntax.addFlag("-r", "-radius", MSyntax::kDouble);
  // Fewer than two objects are refused by the command itself, so that -help
  // works with nothing selected.
  syntax.setObjectType(MSyntax::kSelectionList, 0);
  syntax.useSelectionAsDefault(true);
  return syntax;
}

MIntArray qFindVerticesByProximityCmd::verticesWithin(const MMeshIntersector& target, const MPointArray& points,
                                                      double radius) {
  // The mark is -1 because 0 is a valid vertex index. The array has its full size before the tasks
  // start, so none of them has to grow it.
  MIntArray within(points.length(), -1);
  if (points.length() == 0) return within;
  // Each task writes only its own entries; the intersector is only read.
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<unsigned int>(0, points.length(), 1),
      [&](const tbb::blocked_range<unsigned int>& range) {
        for (unsigned int i = range.begin(); i != range.end(); ++i) {
          MPoint p = points[i];
          if (!isFinite(p)) continue;
          MPointOnMesh found;
          // The radius is the search limit: the query fails when nothing lies that close, and the
          // entry keeps its -1. With 0.25, a point 0.3 away stays unmarked.
          if (target.getClosestPoint(p, found, radius)) within[i] = static_cast<int>(i);
        }
      },
      tbb::auto_partitioner(), context);
  return within;
}

MStatus qFindVerticesByProximityCmd::doIt(const MArgList& args) {
  // No exception may reach Maya.
  try {
    return run(args);
  } catch (const std::exception& e) {
    displayError(MString("qFindVerticesByProximity failed: ") + e.what());
  } catch (...) {
    displayError("qFindVerticesByProximity failed: unexpected exception");
  }
  return MStatus::kFailure;
}

MStatus qFindVerticesByProximityCmd::run(const MArgList& args) {
  MStatus s;
  const MArgDatabase db(syntax(), args, &s);
  if (!s) return s;
  if (db.isFlagSet("-help")) {
    setResult(helpText());
    return MStatus::kSuccess;
  }
  MSelectionList objects;
  if (!(s = db.getObjects(objects))) return s;
  const MDagPathArray meshes = qMaya::getSelectedMeshes(objects, &s);
  if (!s) return failWith(s, "Error while finding selected meshes.");
  // Order matters from here on: meshes[0] supplies the vertices and meshes[1] is the surface they
  // are measured against.
  if (meshes.length() != 2) return failWith(MStatus::kFailure, "Exactly two mesh objects must be selected.");
  double radius = kDefaultRadius;
  if (db.isFlagSet("-radius") && !(s = db.getFlagArgument("-radius", 0, radius)))
    return failWith(s, "Unable to get radius value from command.");

  MMeshIntersector target;
  MObject targetNode = meshes[1].node(&s);
  // The inclusive matrix puts the target in world space, to match the kWorld points read below.
  // Without it the radius would compare positions from two different spaces.
  if (s) s = target.create(targetNode, meshes[1].inclusiveMatrix());
  if (!s) return failWith(s, "Failed to create intersector.");

  MItGeometry geometry(meshes[0], &s);
  if (!s) return failWith(s, "Failed to created geometry iterator on mesh.");
  MPointArray points;
  // The iterator covers the whole mesh, so a position's place in the array is also its vertex
  // index; verticesWithin and the component rely on that.
  if (!(s = geometry.allPositions(points, MSpace::kWorld)))
    return failWith(s, "Failed to read vertex positions from mesh iterator.");

  const MIntArray within = verticesWithin(target, points, radius);
  MIntArray found;
  // Drops the -1 marks and keeps the order: {-1, 1, -1, 3} becomes {1, 3}.
  for (unsigned int i = 0; i < within.length(); ++i)
    if (within[i] >= 0) found.append(within[i]);

  MFnSingleIndexedComponent fn;
  const MObject component = fn.create(MFn::kMeshVertComponent, &s);
  MSelectionList list;
  MStringArray strings;
  // Each step runs only if the one before succeeded, so the single check after the chain reports
  // the first failure.
  if (s) s = fn.addElements(found);
  if (s) s = list.add(meshes[0], component);
  if (s) s = list.getSelectionStrings(strings);
  if (!s) return failWith(s, "Failed to convert selected vertices to strings.");
  setResult(strings);
  return MStatus::kSuccess;
}
