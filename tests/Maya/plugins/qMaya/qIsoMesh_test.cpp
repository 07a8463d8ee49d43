// The isosurface-mesh node and command: the automatic isosurface value and a
// surface at that distance from the input, the flags, the cache, the refused
// triangle size 0, bad input failing every evaluation, and the help text.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "MesherRig.h"

namespace solver_test {
namespace {

class IsoNode : public MesherSession {
protected:
  // Counts finished mesher runs since the log was last cleared, so tests compare running totals.
  int builds() const {
    int n = 0;
    // rfind with position 0 can match only at the start of the message, which makes it a prefix
    // test; the comparison adds 0 or 1.
    for (const auto& m : log->messages()) n += m.message.rfind("Isosurface mesher done.  Vertices: ", 0) == 0;
    return n;
  }
  // Reads whole-number and on/off attributes as doubles too, so one table of expected values can
  // cover them all.
  static double value(const std::string& name) {
    double v = 0;
    plug(name).getValue(v);
    return v;
  }
};

// Oracle: every output vertex lies at the isosurface value from the box,
// to within a fraction of the distance grid's spacing.
TEST_F(IsoNode, WithoutAValueTheCommandMeshesAtALargestExtentOverTwentyFromTheBox) {
  // The largest extent is 7, so the automatic value is 7 / 20 = 0.35.
  ASSERT_TRUE(mel("polyCube -n box -w 7 -h 2 -d 1"));
  ASSERT_TRUE(mel("qIsoMesh box"));
  EXPECT_EQ(MayaStandin::lastResult(), "qIsoMesh1 box_isoMesh");
  EXPECT_EQ(selection(), std::vector<MObject>{shapeOf("box_isoMesh")});
  // Infinity stands for "automatic" until the node is first evaluated; the pull below replaces it
  // with the computed value.
  EXPECT_EQ(value("qIsoMesh1.isosurfaceValue"), std::numeric_limits<double>::infinity());

  const MObject data = pullMesh("qIsoMesh1");
  ASSERT_FALSE(data.isNull());
  EXPECT_DOUBLE_EQ(value("qIsoMesh1.isosurfaceValue"), 0.35);
  int vertices = 0;
  unsigned triangles = 0;
  // The logged counts are parsed so that they can be compared with the mesh itself. sscanf returns
  // the number of conversions, 2 here, and says nothing about text after the last one, hence the
  // separate check for the newline.
  const std::string line = lineStarting("Isosurface mesher done.  Vertices: ");
  ASSERT_EQ(std::sscanf(line.c_str(), "Isosurface mesher done.  Vertices: %d.  Triangles: %u.\n", &vertices,
                        &triangles),
            2)
      << line;
  EXPECT_EQ(line.back(), '\n');
  MFnMesh copy(shapeOf("box_isoMesh"));
  EXPECT_EQ(copy.numVertices(), vertices);
  EXPECT_EQ(copy.numPolygons(), static_cast<int>(triangles));
  MPointArray p;
  copy.getPoints(p);
  // An empty mesh would pass the loop below without a single check.
  ASSERT_GT(p.length(), 0u);
  // Half extents of the 7 x 2 x 1 box, which is centred on the origin.
  const double half[3] = {3.5, 1.0, 0.5};
  // About 0.164, which makes the tolerance below about 0.041 around the expected 0.35.
  const double spacing = 10.5 / 64;
  for (unsigned int i = 0; i < p.length(); ++i) {
    double outside = 0;
    // Each axis adds only the part that lies beyond the box's face, so the root of the sum is the
    // distance to the box. The point (3.85, 0.5, 0) is 0.35 away through x alone; near an edge or
    // corner several axes add up. A point inside gives 0 and fails.
    for (int k = 0; k < 3; ++k) outside += std::pow(std::max(std::abs(p[i][k]) - half[k], 0.0), 2);
    EXPECT_NEAR(std::sqrt(outside), 0.35, 0.25 * spacing) << i;
  }
}

TEST_F(IsoNode, TheFlagsSetTheNodesOfEveryMesh) {
  ASSERT_TRUE(mel("polyCube -n a; polyCube -n b"));
  // The flags -imi and -imI, like -imt and -imT, differ only in case: the small letter switches a
  // limit, the capital sets its size. Every value given differs from the default in the help text,
  // so an ignored flag shows up.
  ASSERT_TRUE(mel("qIsoMesh -imv 0.2 -ims 1.5 -imr 32 -imp 1 -img 1 -imm 0 -imi 0 -imI 5 -imt 0 -imT 9 a b"));
  EXPECT_EQ(MayaStandin::lastResult(), "qIsoMesh1 a_isoMesh qIsoMesh2 b_isoMesh");
  // With several meshes only the last output shape stays selected.
  EXPECT_EQ(selection(), std::vector<MObject>{shapeOf("b_isoMesh")});
  // The recompute row has no flag in the command above; it checks the value the new node starts
  // with.
  const std::pair<const char*, double> expected[] = {
      {"recompute", 0},     {"isosurfaceValue", 0.2},     {"triangleSize", 1.5},      {"resolution", 32},
      {"precision", 1},     {"inputGeometry", 1},         {"produceManifoldMesh", 0}, {"limitMaxIterations", 0},
      {"maxIterations", 5}, {"limitMaxTime", 0},          {"maxTimeSeconds", 9}};
  for (const char* node : {"qIsoMesh1", "qIsoMesh2"})
    for (const auto& [attribute, v] : expected)
      EXPECT_EQ(value(std::string(node) + "." + attribute), v) << node << "." << attribute;
}

TEST_F(IsoNode, TheCacheRebuildsOnlyForNewSettingsAndTheLimitsDirtyNothing) {
  MayaStandin::setComputeLogging(true);
  ASSERT_TRUE(mel("polyCube -n box -w 7 -h 2 -d 1; qIsoMesh box"));
  ASSERT_FALSE(pullMesh("qIsoMesh1").isNull());
  EXPECT_EQ(builds(), 1);
  // Kept as a baseline: the first number is evaluations, the second those that failed.
  const auto computes = oMeshComputes("qIsoMesh1");
  ASSERT_TRUE(mel("setAttr qIsoMesh1.limitMaxIterations 0; setAttr qIsoMesh1.maxIterations 3;"
                  "setAttr qIsoMesh1.limitMaxTime 0; setAttr qIsoMesh1.maxTimeSeconds 3"));
  pullMesh("qIsoMesh1");
  // No new evaluation at all: changing a limit leaves the stored output valid.
  EXPECT_EQ(oMeshComputes("qIsoMesh1"), computes);
  // Recompute on, the settings as they were: the cache answers.
  ASSERT_TRUE(mel("setAttr qIsoMesh1.recompute 1; setAttr qIsoMesh1.limitMaxIterations 1;"
                  "setAttr qIsoMesh1.maxIterations 10000; setAttr qIsoMesh1.limitMaxTime 1;"
                  "setAttr qIsoMesh1.maxTimeSeconds 60"));
  pullMesh("qIsoMesh1");
  // The node ran once more, yet builds() stays at 1, so the mesh came from the cache.
  EXPECT_EQ(oMeshComputes("qIsoMesh1").first, computes.first + 1);
  EXPECT_EQ(builds(), 1);
  // Replaces the 0.35 that the first evaluation wrote, so the cached mesh no longer fits.
  ASSERT_TRUE(mel("setAttr qIsoMesh1.isosurfaceValue 0.2"));
  pullMesh("qIsoMesh1");
  EXPECT_EQ(builds(), 2);
  EXPECT_EQ(oMeshComputes("qIsoMesh1").second, 0);
}

// A size of 0 is refused, also with both limits off, where it would mesh
// without end.
TEST_F(IsoNode, ATriangleSizeOfZeroIsRefusedWithTheNodesLine) {
  MayaStandin::setComputeLogging(true);
  ASSERT_TRUE(mel("polyCube -n box -w 7 -h 2 -d 1; qIsoMesh -ims 0 -imi 0 -imt 0 box"));
  // Pulled twice because a failure must not be stored as a valid output: each pull evaluates
  // again, fails again and logs its line again.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_TRUE(pullMesh("qIsoMesh1").isNull());
    EXPECT_EQ(count("triangleSize on qIsoMesh1 must be > 0"), i);
    EXPECT_EQ(oMeshComputes("qIsoMesh1"), std::make_pair(i, i));
  }
  EXPECT_EQ(builds(), 0);
  // A positive size is enough for the same node to recover. One limit goes back on, so this run is
  // bounded.
  ASSERT_TRUE(mel("setAttr qIsoMesh1.triangleSize 2; setAttr qIsoMesh1.limitMaxIterations 1"));
  EXPECT_FALSE(pullMesh("qIsoMesh1").isNull());
}

// Points without a face have no surface; a NaN point stops the distance
// field. Neither is kept: every evaluation fails with a line naming the node.
TEST_F(IsoNode, BadInputFailsEveryEvaluationWithTheNodesLine) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the second case the NaN is the z of vertex 3. Triangle 0 (0, 2, 1) does not use that vertex
  // and triangle 1 (0, 1, 3) does, which is why the message names triangle 1.
  const struct {
    const char* what;
    std::vector<double> points;
    std::vector<int> triangles;
    const char* line;
  } cases[] = {
      {"points without triangles", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {},
       "Failure creating the isosurface mesh in qIsoMesh1"},
      {"a NaN point", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, nan}, {0, 2, 1, 0, 1, 3, 1, 2, 3, 2, 0, 3},
       "qIsoMesh1 - compute failed with: ObjMeshOctree: triangle 1 (face 1 of group 0) has a vertex that is not "
       "finite"},
  };
  MayaStandin::setComputeLogging(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mel("createNode qIsoMesh -n qIsoMesh1; setAttr qIsoMesh1.resolution 16"));
    ASSERT_TRUE(plug("qIsoMesh1.iMesh").setValue(meshData(c.points, c.triangles)));
    // The compute log is separate from the message log and has to start empty for each case, since
    // the counts are compared with i.
    MayaStandin::clearComputeLog();
    for (int i = 1; i <= 2; ++i) {
      EXPECT_TRUE(pullMesh("qIsoMesh1").isNull());
      EXPECT_EQ(count(c.line), i);
      EXPECT_EQ(oMeshComputes("qIsoMesh1"), std::make_pair(i, i));
    }
    // The next case creates its node under the same name and counts messages from 1 again.
    ASSERT_TRUE(mel("delete qIsoMesh1"));
    log->clear();
  }
}

// A NaN value reads as -infinity, where no surface lies: an empty mesh.
TEST_F(IsoNode, ANaNIsosurfaceValueGivesAnEmptyMesh) {
  MayaStandin::setComputeLogging(true);
  ASSERT_TRUE(mel("polyCube -n box -w 7 -h 2 -d 1; qIsoMesh box"));
  ASSERT_TRUE(plug("qIsoMesh1.isosurfaceValue").setValue(std::numeric_limits<double>::quiet_NaN()));
  const MObject data = pullMesh("qIsoMesh1");
  // An empty mesh is a success, unlike the refusals above: the data is not null, and one
  // evaluation with no failure is recorded.
  ASSERT_FALSE(data.isNull());
  EXPECT_EQ(MFnMesh(data).numVertices(), 0);
  EXPECT_EQ(oMeshComputes("qIsoMesh1"), std::make_pair(1, 0));
  EXPECT_EQ(count("Isosurface mesher done.  Vertices: 0.  Triangles: 0.\n"), 1);
}

TEST_F(IsoNode, HelpReturnsItsTextAndIsNotUndoable) {
  // Taken before the call, because a help request must leave nothing to undo.
  const std::size_t queued = MayaStandin::undoQueueLength();
  ASSERT_TRUE(mel("qIsoMesh -h"));
  EXPECT_EQ(MayaStandin::undoQueueLength(), queued);
  MString text;
  ASSERT_TRUE(MGlobal::executeCommand("qIsoMesh -help", text));
  // Compared whole, padding and line breaks included, so a changed flag or default in the usage
  // text has to be changed here as well.
  EXPECT_EQ(std::string(text.asChar()),
            "\n"
            "This command creates an isosurface Maya mesh for the selected Maya mesh(es), by adding a qIsoMesh node "
            "to the selected Maya mesh(es).\n"
            "\n"
            "qIsoMesh [flags] [<mesh>...]\n"
            "  -h     -help                         <n/a>       this message\n"
            "  -imv   -isoMeshIsosurfaceValue       <float>     set the isosurface value (default: good automatic "
            "value) (can be positive, zero, or negative)\n"
            "  -ims   -isoMeshTriangleSize          <float>     set the triangle size (default: 2) (must be > 0)\n"
            "  -imr   -isoMeshResolution            <int>       set the resolution (default: 64)\n"
            "  -imp   -isoMeshPrecision             <int>       set the precision (0: double, 1: exact) (default: 0)\n"
            "  -img   -isoMeshInputGeometry         <int>       set the input geometry type (0: polygon soup, 1: "
            "manifold self-intersection free) (default: 0)\n"
            "  -imm   -isoMeshProduceManifoldMesh   <bool>      whether to post-process the output towards a manifold "
            "mesh (default: true)\n"
            "  -imi   -isoMeshLimitMaxIterations    <bool>      whether to limit the maximum number of iterations "
            "(default: true)\n"
            "  -imI   -isoMeshMaxIterations         <int>       maximum number of iterations (default: 10000)\n"
            "  -imt   -isoMeshLimitMaxTime          <bool>      whether to limit the maximum running time (default: "
            "true)\n"
            "  -imT   -isoMeshMaxTime               <float>     maximum running time (in seconds) (default: 60)\n"
            "\n"
            "Usage example:\n"
            "Select a Maya mesh and then execute:\n"
            "qIsoMesh;\n"
            "\n"
            "The command will return the name of the created node(s).");
}

}  // namespace
}  // namespace solver_test
