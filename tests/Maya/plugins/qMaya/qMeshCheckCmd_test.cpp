// The mesh-check command on small meshes with known defects: what it reports,
// returns and selects, its undo, its help, and meshes with coordinates that
// are not finite or far out.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>

#include "SolverRig.h"

namespace solver_test {
namespace {

using Names = std::vector<std::string>;

// Runs qMeshCheck on small meshes, built point by point or with polyCube, and compares its status,
// result and error lines with exact expectations. makeMesh and makeGrid build input; check() runs
// the command with undo recording off and splits what comes back. The undo test therefore goes
// through MayaStandin::executeMel instead and reads the selection with selected(). The string
// below is the whole help text, compared character for character, so a change to the command's
// help has to be made here too.
const char kMeshCheckHelp[] = R"(qMeshCheck [flags] [meshes]
-h    -help                  return this message
-sel  -select                selects problem areas, in addition to returning them
-iso  -isolatedVertices      find vertices that aren't part of any face
-v    -nonFiniteVertices     find vertices with NaN or Inf coordinates
-vb   -badVertexCoordinates  find vertices with NaN, Inf, or suspiciously large coordinates
-b    -boundaryEdges         find vertices on the mesh boundary
-me   -nonmanifoldEdges      find non-manifold edges - those with more than two adjacent faces
-mv   -nonmanifoldVertices   find non-manifold vertices - those with more than one adjacent component
-st   -smallTriangles        find very small triangles
-sa   -smallTriangleAngles   find triangles with very small angles (near zero degrees)
-la   -largeTriangleAngles   find triangles with very large angles (near 180 degrees)
-oe   -unorientedEdges       find edges between inconsistently oriented triangles
-dd   -degenerateDihedrals   find edges between triangles that are folded over so that they are intersecting each other
-vol  -negativeVolume        find meshes with non-positive volume, assuming the mesh is closed and manifold

Checks meshes for potential problems.

Specify one or more meshes by name or selection.
Specify one or more flags to control which checks are run.
If no flags are specified, all checks are run.

This command will print a message describing problems found with those meshes,
and return a list of all of the problem components found.
The command signals failure if any mesh fails any check.
)";

class MeshCheck : public SolverSession {
protected:
  /// A mesh `name` (shape `name`Shape) with the given points and polygons.
  void makeMesh(const std::string& name, const std::vector<MPoint>& points,
                const std::vector<std::vector<int>>& faces) {
    // A failed ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test
    // carries on with an incomplete mesh.
    ASSERT_TRUE(mel("createNode transform -n " + name));
    MPointArray p;
    for (const MPoint& x : points) p.append(x);
    MIntArray counts, connects;
    // MFnMesh::create wants the polygons flattened: one size per polygon in counts, and the vertex
    // indices back to back in connects. The four quads of makeGrid give counts {4, 4, 4, 4} and 16
    // connects.
    for (const auto& f : faces) {
      counts.append(static_cast<int>(f.size()));
      for (int v : f) connects.append(v);
    }
    MFnMesh fn;
    MStatus s;
    const MObject shape = fn.create(static_cast<int>(points.size()), static_cast<int>(faces.size()), p, counts,
                                    connects, node(name), &s);
    ASSERT_TRUE(s);
    // The shape is renamed by hand so that it follows the `name`Shape pattern whatever name
    // create() gave it.
    MFnDagNode(shape).setName((name + "Shape").c_str());
  }
  /// A 3 x 3 grid of vertices in the xz plane, four quads: open.
  void makeGrid(const std::string& name) {
    // The vertex at (x, 0, z) gets index 3 * z + x. Vertex 4, at (1, 0, 1), is the one inside the
    // grid, which is why the boundary expectations below skip plane.vtx[4].
    std::vector<MPoint> points;
    for (int z = 0; z < 3; ++z)
      for (int x = 0; x < 3; ++x) points.emplace_back(x, 0, z);
    // Each quad lists v, v + 3, v + 4, v + 1, so all four wind the same way and their normals
    // agree.
    makeMesh(name, points, {{0, 3, 4, 1}, {1, 4, 5, 2}, {3, 6, 7, 4}, {4, 7, 8, 5}});
  }

  struct Run {
    MStatus status;
    Names result, errors;
  };
  Run check(const std::string& args) {
    // Old messages are dropped first, so that run.errors holds just what this command printed.
    MayaStandin::clearMessages();
    Run run;
    const std::string text =
        MGlobal::executeCommandStringResult(("qMeshCheck " + args).c_str(), false, false, &run.status).asChar();
    // The last name has no space after it: find() then gives npos, which min() cuts to the text's
    // length. For "a b" the pieces end at 1 and 3, and start finishes at 4, past the end, so the
    // loop tests with < and not !=. An empty result gives no names.
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find(' ', start), text.size());
      run.result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // MEL puts the statement's line before each error.
    for (const auto& m : MayaStandin::messages())
      if (m.severity == MayaStandin::Message::kError)
        run.errors.push_back(m.text.rfind("line 1: ", 0) == 0 ? m.text.substr(8) : m.text);
    return run;
  }
  static Names selected() {
    MStringArray names;
    MGlobal::executeCommand("ls -sl", names);
    Names out;
    for (unsigned i = 0; i < names.length(); ++i) out.push_back(names[i].asChar());
    return out;
  }
};

TEST_F(MeshCheck, ReportsReturnsAndOrdersWhatTheChecksFind) {
  ASSERT_TRUE(mel("polyCube -n box; setAttr box.sx -1; polyCube -n cube"));
  makeGrid("plane");
  // 0-1 is shared by three triangles; 5 is in none.
  makeMesh("fan", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {5, 5, 5}},
           {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  makeMesh("dots", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {});
  struct Case {
    std::string args;
    Names result, errors;
  } cases[] = {
      // Mirrored by its transform, the closed cube fails as a whole.
      {"box", {"box"}, {"|box failed checks: -negativeVolume"}},
      {"cube", {}, {}},
      {"-b -iso plane",
       {"plane.vtx[0]", "plane.vtx[1]", "plane.vtx[2]", "plane.vtx[3]", "plane.vtx[5]", "plane.vtx[6]",
        "plane.vtx[7]", "plane.vtx[8]"},
       {"|plane failed checks: -boundaryEdges"}},
      {"-me -iso fan",
       {"fan.vtx[0]", "fan.vtx[1]", "fan.vtx[5]"},
       {"|fan failed checks: -isolatedVertices -nonmanifoldEdges"}},
      {"dots", {"dots"}, {"|dots failed checks: -isolatedVertices -nonmanifoldVertices -negativeVolume"}},
      // Several meshes: one line each, in order.
      {"-vol cube box dots", {"box", "dots"},
       {"|box failed checks: -negativeVolume", "|dots failed checks: -negativeVolume"}},
  };
  // Runs that find problems are expected to succeed as well; the findings show in the result and
  // the error lines. Names and lines are compared in order.
  for (const Case& c : cases) {
    const Run run = check(c.args);
    EXPECT_TRUE(run.status) << c.args;
    EXPECT_EQ(run.result, c.result) << c.args;
    EXPECT_EQ(run.errors, c.errors) << c.args;
  }
  // The selection stands in for named meshes.
  ASSERT_TRUE(mel("select -r box"));
  EXPECT_EQ(check("").result, Names({"box"}));
}

TEST_F(MeshCheck, AnObjectThatIsNoMeshFailsTheCommandAfterTheMeshesBeforeIt) {
  ASSERT_TRUE(mel("polyCube -n first; setAttr first.sx -1; createNode transform -n surf;"
                  "createNode nurbsSurface -n surfShape -p surf; polyCube -n third; setAttr third.sx -1;"
                  "createNode transform -n group1"));
  // Both outer cubes are mirrored and would fail the volume check. The missing line for third
  // shows that the run stops at surf, and the empty result that a failed run returns no
  // components, not even those of first.
  Run run = check("first surf third");
  EXPECT_FALSE(run.status);
  EXPECT_EQ(run.result, Names());
  EXPECT_EQ(run.errors, Names({"|first failed checks: -negativeVolume", "Object is not a mesh |surf|surfShape"}));
  // Without a shape below it, the transform itself is named in the message; for surf above it was
  // the shape.
  run = check("group1");
  EXPECT_FALSE(run.status);
  EXPECT_EQ(run.errors, Names({"Object is not a mesh |group1"}));
}

TEST_F(MeshCheck, SelectingIsTheOnlyUndoableRun) {
  ASSERT_TRUE(mel("polyCube -n box; setAttr box.sx -1; polyCube -n cube"));
  makeGrid("plane");
  // Emptying the queue here lets the length of 1 below be put down to the one qMeshCheck call.
  ASSERT_TRUE(mel("select -r cube; flushUndo"));
  ASSERT_TRUE(MayaStandin::executeMel("qMeshCheck -sel -b plane box"));
  // The closed box has no boundary, so it adds nothing to the selection, and the vertices found
  // replace the selected cube.
  EXPECT_EQ(selected(), Names({"plane.vtx[0]", "plane.vtx[1]", "plane.vtx[2]", "plane.vtx[3]", "plane.vtx[5]",
                               "plane.vtx[6]", "plane.vtx[7]", "plane.vtx[8]"}));
  EXPECT_EQ(MayaStandin::undoQueueLength(), 1u);
  ASSERT_TRUE(MayaStandin::executeMel("undo"));
  EXPECT_EQ(selected(), Names({"cube"}));
  ASSERT_TRUE(MayaStandin::executeMel("redo"));
  EXPECT_EQ(selected().size(), 8u);

  ASSERT_TRUE(mel("select -r cube box; flushUndo"));
  // These leave the selection and the queue alone for different reasons: no -sel flag, -sel with
  // nothing found, and help, which wins over -sel.
  for (const char* command : {"qMeshCheck box", "qMeshCheck -sel cube", "qMeshCheck -help", "qMeshCheck -h -sel"}) {
    ASSERT_TRUE(MayaStandin::executeMel(command)) << command;
    EXPECT_EQ(MayaStandin::undoQueueLength(), 0u) << command;
    EXPECT_EQ(selected(), Names({"cube", "box"})) << command;
  }
  // Help runs no check, though a failing mesh is selected.
  const Run run = check("-help");
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.errors, Names());
  MString help;
  ASSERT_TRUE(MGlobal::executeCommand("qMeshCheck -h", help));
  EXPECT_EQ(std::string(help.asChar()), kMeshCheckHelp);
}

TEST_F(MeshCheck, CoordinatesThatAreNotFiniteOrFarOutAreNamed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Vertex 1 is not a number, while vertex 2 is finite but huge, so it fails -badVertexCoordinates
  // alone. Vertex 1 fails both checks and is still returned once.
  makeMesh("bad", {{0, 0, 0}, {nan, 0, 0}, {1e20, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}},
           {{0, 1, 2}, {0, 2, 3}, {0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}});
  Run run = check("-v -vb bad");
  EXPECT_TRUE(run.status);
  EXPECT_EQ(run.result, Names({"bad.vtx[1]", "bad.vtx[2]"}));
  EXPECT_EQ(run.errors, Names({"|bad failed checks: -nonFiniteVertices -badVertexCoordinates"}));
  run = check("-v bad");
  EXPECT_EQ(run.result, Names({"bad.vtx[1]"}));
  // Every check copes with them.
  run = check("bad");
  EXPECT_TRUE(run.status);
  // This has to be an ASSERT, since errors[0] is read next.
  ASSERT_EQ(run.errors.size(), 1u);
  // rfind with position 0 tests for a prefix. Which further checks fail on such coordinates is
  // left open; just the first two are pinned.
  EXPECT_EQ(run.errors[0].rfind("|bad failed checks: -nonFiniteVertices -badVertexCoordinates", 0), 0u)
      << run.errors[0];
}

}  // namespace
}  // namespace solver_test
