// The Delaunay tet-mesh node and command: the copy holds outward tets that
// fill the input's volume, the cache and the recompute switch decide what is
// built, bad input fails every evaluation with the node's own line, and the
// command's results, selection and help.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <maya/MBoundingBox.h>

#include "MesherRig.h"

namespace solver_test {
namespace {

// Makes tet meshes with the command or with a bare node, pulls the node's output and checks both
// the geometry and how much work was done. The work is read from two records: the mesher's log
// line, written when a mesh is really built, and the compute log, which also shows evaluations
// answered without building. Comparing the two tells a cache hit from a rebuild. Compute logging
// has to be switched on before the evaluations a test wants to count.
class DelaunayNode : public MesherSession {
protected:
  // Counts messages that begin with the mesher's closing line; rfind with position 0 is a prefix
  // test, and its true or false adds 1 or 0.
  int builds() const {
    int n = 0;
    for (const auto& m : log->messages()) n += m.message.rfind("Delaunay Tet mesher done.", 0) == 0;
    return n;
  }
  int failures() const { return count("Failure creating the tet mesh in qDelaunayTetMesh1"); }
  // Smallest x of the node's output, used to see whether it followed the input: the unit ball
  // gives -1 at the origin and 2 after a move by 3. Pulling the mesh evaluates the node if it is
  // dirty. An output without points would give infinity and fail the comparison.
  double copyMinX() {
    MFnMesh mesh(pullMesh("qDelaunayTetMesh1"));
    MPointArray p;
    mesh.getPoints(p);
    double x = std::numeric_limits<double>::infinity();
    for (unsigned int i = 0; i < p.length(); ++i) x = std::min(x, p[i].x);
    return x;
  }
};

// Oracle: the tets are all positive and their volumes add up to the cube's.
TEST_F(DelaunayNode, TheCommandFillsTheCubeWithOutwardTetsAndSelectsTheCopy) {
  ASSERT_TRUE(mel("polyCube -n pCube1 -w 2 -h 1 -d 1"));
  ASSERT_TRUE(mel("qDelaunayTetMesh pCube1"));
  EXPECT_EQ(MayaStandin::lastResult(), "qDelaunayTetMesh1 pCube1_tetMesh");
  EXPECT_EQ(selection(), std::vector<MObject>{shapeOf("pCube1_tetMesh")});
  // Starts as true so that the check fails if the value cannot be read.
  bool recompute = true;
  plug("qDelaunayTetMesh1.recompute").getValue(recompute);
  EXPECT_FALSE(recompute);

  MPointArray points;
  MFnMesh copy(shapeOf("pCube1_tetMesh"));
  MStatus s;
  const MObject data = copy.findPlug("worldMesh", false).elementByLogicalIndex(0).asMObject();
  const auto tets = tetsOfMesh(data, points);
  int vertices = 0, tetCount = 0;
  const std::string line = lineStarting("Delaunay Tet mesher done.  Input: 8 vertices.  Output: ");
  ASSERT_EQ(std::sscanf(line.c_str(), "Delaunay Tet mesher done.  Input: 8 vertices.  Output: %d vertices, %d tets.",
                        &vertices, &tetCount),
            2)
      << line;
  EXPECT_EQ(copy.numVertices(), vertices);
  // The copy stores four triangles for a tet and shares none between neighbours, so a face inside
  // the volume is there twice.
  EXPECT_EQ(copy.numPolygons(), 4 * tetCount);
  ASSERT_EQ(static_cast<int>(tets.size()), tetCount);
  double volume = 0;
  for (const auto& t : tets) {
    // Positive means that the tet's corners are in outward order. The value is six times the
    // volume, hence the division below.
    const double v = sixVolume(points, t);
    EXPECT_GT(v, 0.0) << t.transpose();
    volume += v / 6;
  }
  // The box is 2 * 1 * 1. Positive tets that overlapped or left a gap would miss this sum.
  EXPECT_NEAR(volume, 2.0, 1e-12);
}

TEST_F(DelaunayNode, TwoMeshesGiveANodeAndACopyEachAndTheLastCopyIsSelected) {
  // The selection is cleared so that the command can only work from the names it is given.
  ASSERT_TRUE(mel("polyCube -n pCube1; polyCube -n pCube2; select -cl"));
  // -dtt and -dtT differ only in case: the first switches the time limit, the second sets the
  // seconds.
  ASSERT_TRUE(mel("qDelaunayTetMesh -dtq 0.5 -dtt 0 -dtT 7 pCube1 pCube2"));
  EXPECT_EQ(MayaStandin::lastResult(), "qDelaunayTetMesh1 pCube1_tetMesh qDelaunayTetMesh2 pCube2_tetMesh");
  EXPECT_EQ(selection(), std::vector<MObject>{shapeOf("pCube2_tetMesh")});
  for (const char* node : {"qDelaunayTetMesh1", "qDelaunayTetMesh2"}) {
    // The starting values differ from the expected ones, so a failed read shows.
    double quality = 0, time = 0;
    bool limit = true;
    plug(std::string(node) + ".refinementQuality").getValue(quality);
    plug(std::string(node) + ".limitMaxTime").getValue(limit);
    plug(std::string(node) + ".maxTimeSeconds").getValue(time);
    EXPECT_EQ(quality, 0.5) << node;
    EXPECT_FALSE(limit) << node;
    EXPECT_EQ(time, 7.0) << node;
  }
  // Nothing selected and nothing named: no mesh.
  ASSERT_TRUE(mel("select -cl"));
  EXPECT_FALSE(mel("qDelaunayTetMesh"));
  EXPECT_EQ(count("a minimum of one mesh must be selected."), 1);
}

TEST_F(DelaunayNode, TheCacheAndTheRecomputeSwitchDecideWhatIsBuilt) {
  MayaStandin::setComputeLogging(true);
  ASSERT_TRUE(mel("polySphere -n ball; qDelaunayTetMesh ball"));
  ASSERT_FALSE(pullMesh("qDelaunayTetMesh1").isNull());
  EXPECT_EQ(builds(), 1);
  // A pair: the evaluations of the output first, then those among them that failed.
  const auto computes = oMeshComputes("qDelaunayTetMesh1");

  // The time limit affects nothing: no compute at all.
  ASSERT_TRUE(mel("setAttr qDelaunayTetMesh1.limitMaxTime 0; setAttr qDelaunayTetMesh1.maxTimeSeconds 5"));
  pullMesh("qDelaunayTetMesh1");
  EXPECT_EQ(oMeshComputes("qDelaunayTetMesh1"), computes);

  // Recompute off: a moved input keeps the output.
  ASSERT_TRUE(mel("setAttr ball.translateX 3"));
  // The ball now starts at x = 2, but with recompute off the old mesh with its -1 is handed on.
  EXPECT_NEAR(copyMinX(), -1.0, 1e-9);
  EXPECT_EQ(builds(), 1);
  // On: the copy follows; the same inputs again are found in the cache.
  ASSERT_TRUE(mel("setAttr qDelaunayTetMesh1.recompute 1"));
  EXPECT_NEAR(copyMinX(), 2.0, 1e-9);
  EXPECT_EQ(builds(), 2);
  // Marks the input dirty without changing it. The node must compute again, as the count below
  // shows, but find the mesh in its cache and not run the mesher.
  ASSERT_TRUE(mel("dgdirty qDelaunayTetMesh1.iMesh"));
  const int before = oMeshComputes("qDelaunayTetMesh1").first;
  EXPECT_NEAR(copyMinX(), 2.0, 1e-9);
  EXPECT_EQ(oMeshComputes("qDelaunayTetMesh1").first, before + 1);
  EXPECT_EQ(builds(), 2);
  EXPECT_EQ(oMeshComputes("qDelaunayTetMesh1").second, 0);

  // Quality 0 asks for no refinement: the sphere's own vertices only.
  ASSERT_TRUE(mel("setAttr qDelaunayTetMesh1.refinementQuality 0"));
  pullMesh("qDelaunayTetMesh1");
  EXPECT_EQ(builds(), 3);
  // The default sphere has 20 * 19 ring vertices and 2 poles, 382 in all, so no vertex was added.
  EXPECT_EQ(MFnMesh(pullMesh("qDelaunayTetMesh1")).numVertices(), 382);
}

// A stop at the time limit is no failure: the mesh so far, and a line.
TEST_F(DelaunayNode, ATimeLimitStopKeepsTheMeshMadeSoFar) {
  MayaStandin::setComputeLogging(true);
  // With a limit of 0 seconds the mesher is stopped on its first build.
  ASSERT_TRUE(mel("polySphere -n ball; qDelaunayTetMesh -dtT 0 ball"));
  EXPECT_FALSE(pullMesh("qDelaunayTetMesh1").isNull());
  EXPECT_EQ(count("exceeded the maximum computation time and stopped the tet mesher."), 1);
  // One evaluation and no failed one: running out of time counts as success.
  EXPECT_EQ(oMeshComputes("qDelaunayTetMesh1"), std::make_pair(1, 0));
}

// Each bad input fails every evaluation with the node's line (nothing kept
// for it), never ends the session, and a good mesh afterwards meshes.
TEST_F(DelaunayNode, BadInputFailsEveryEvaluationWithTheNodesLine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> cube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  // Two triangles for a face of the cube, twelve in all.
  const std::vector<int> cubeTriangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                          1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  std::vector<double> nanCube = cube;
  // Index 13 is the y of vertex 4, as 4 * 3 + 1 = 13.
  nanCube[13] = nan;
  // Three points cannot span a tet, four points without triangles describe no surface, and the NaN
  // cube is sound in its connectivity but not in its coordinates.
  const struct {
    const char* what;
    std::vector<double> points;
    std::vector<int> triangles;
  } cases[] = {
      {"three points", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}},
      {"points without triangles", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {}},
      {"a NaN point", nanCube, cubeTriangles},
  };
  MayaStandin::setComputeLogging(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The name matters: `failures` looks for it in the log line, which is why the node is deleted
    // at the end of the round.
    ASSERT_TRUE(mel("createNode qDelaunayTetMesh -n qDelaunayTetMesh1"));
    ASSERT_TRUE(plug("qDelaunayTetMesh1.iMesh").setValue(meshData(c.points, c.triangles)));
    // The log runs on through the cases, so failures are counted from here, while the compute log
    // is cleared and starts from zero.
    const int lines = failures();
    MayaStandin::clearComputeLog();
    // The second round shows that a failure is not cached: the same bad mesh must be tried, fail
    // and be reported again.
    for (int i = 1; i <= 2; ++i) {
      EXPECT_TRUE(pullMesh("qDelaunayTetMesh1").isNull());
      ASSERT_TRUE(mel("dgdirty qDelaunayTetMesh1.iMesh"));
      EXPECT_EQ(failures(), lines + i);
      EXPECT_EQ(oMeshComputes("qDelaunayTetMesh1"), std::make_pair(i, i));
    }
    // The same node gets a good cube, so the failures before must leave nothing behind that blocks
    // it.
    ASSERT_TRUE(plug("qDelaunayTetMesh1.iMesh").setValue(meshData(cube, cubeTriangles)));
    EXPECT_FALSE(pullMesh("qDelaunayTetMesh1").isNull());
    ASSERT_TRUE(mel("delete qDelaunayTetMesh1"));
  }
}

TEST_F(DelaunayNode, HelpReturnsItsTextAndIsNotUndoable) {
  const std::size_t queued = MayaStandin::undoQueueLength();
  ASSERT_TRUE(mel("qDelaunayTetMesh -h"));
  // Read right after the command, so help must not have put an entry on the undo queue.
  EXPECT_EQ(MayaStandin::undoQueueLength(), queued);
  MString text;
  ASSERT_TRUE(MGlobal::executeCommand("qDelaunayTetMesh -help", text));
  EXPECT_EQ(std::string(text.asChar()),
            "\n"
            "This command creates a Delaunay tet mesh from the selected Maya mesh(es), by adding a qDelaunayTet node to "
            "the selected Maya mesh(es).\n"
            "\n"
            "qDelaunayTetMesh [flags] [<mesh>...]\n"
            "\n"
            "  -h     -help                         <n/a>       this message\n"
            "  -dtq   -delaunayTetQuality           <float>     set the quality (default: 0.8) (must be between 0 and "
            "1)\n"
            "  -dtt   -delaunayTetLimitMaxTime      <bool>      whether to limit the maximum running time (default: "
            "true)\n"
            "  -dtT   -delaunayTetMaxTime           <float>     maximum running time (in seconds) (default: 60)\n"
            "\n"
            "Usage example:\n"
            "Select a Maya mesh and then execute:\n"
            "qDelaunayTetMesh;\n"
            "\n"
            "This command is best run on a surface generated using the qIsoTetMesher.\n"
            "\n"
            "The command will return the name of the created node(s).");
}

}  // namespace
}  // namespace solver_test
