// The poly combine node and command: world points of moved and scaled inputs,
// renumbered polygons, null inputs, the kept output data object, and the
// command's result, refusals, help and undo.
#include <string>
#include <vector>

#include <maya/MFnMesh.h>

#include "MeshToolsSession.h"

namespace solver_test {
namespace {

class PolyCombine : public MeshToolsSession {
protected:
  /// `tet`: four points and four triangles, moved by (-1, 0, 0).
  void makeTet() {
    makeMesh("tet", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {3, 3, 3, 3}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    ASSERT_TRUE(mel("setAttr tet.translate -1 0 0"));
  }
  struct Arrays {
    std::vector<int> counts, connects;
    std::vector<MPoint> points;
  };
  /// The polygons and object-space points of a mesh shape or mesh data.
  static Arrays arrays(const MObject& mesh) {
    Arrays out;
    MFnMesh fn(mesh);
    MIntArray counts, connects;
    MPointArray points;
    EXPECT_TRUE(fn.getVertices(counts, connects));
    EXPECT_TRUE(fn.getPoints(points));
    for (unsigned int i = 0; i < counts.length(); ++i) out.counts.push_back(counts[i]);
    for (unsigned int i = 0; i < connects.length(); ++i) out.connects.push_back(connects[i]);
    for (unsigned int i = 0; i < points.length(); ++i) out.points.push_back(points[i]);
    return out;
  }
  static std::vector<MPoint> worldPoints(const std::string& mesh, int count) {
    std::vector<MPoint> out;
    for (int i = 0; i < count; ++i) out.push_back(worldPoint(mesh + ".vtx[" + std::to_string(i) + "]"));
    return out;
  }
  /// What combining the cube `a` and `tet` must give: both meshes' polygons,
  /// tet's raised by 8, at their world points.
  Arrays expected() {
    Arrays want = arrays(node("aShape"));
    const Arrays tet = arrays(node("tetShape"));
    want.counts.insert(want.counts.end(), tet.counts.begin(), tet.counts.end());
    for (int v : tet.connects) want.connects.push_back(v + 8);
    want.points = worldPoints("a", 8);
    for (const MPoint& p : worldPoints("tet", 4)) want.points.push_back(p);
    return want;
  }
  static void expectEqual(const Arrays& got, const Arrays& want) {
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_EQ(got.connects, want.connects);
    ASSERT_EQ(got.points.size(), want.points.size());
    for (std::size_t i = 0; i < want.points.size(); ++i)
      EXPECT_LT(got.points[i].distanceTo(want.points[i]), 1e-12) << i;
  }
  MObject output(const std::string& node) {
    MObject data;
    EXPECT_TRUE(plug(node + ".output").getValue(data));
    return data;
  }
};

TEST_F(PolyCombine, TheCommandCombinesMovedAndScaledMeshesAtTheirWorldPoints) {
  ASSERT_TRUE(mel("polyCube -n a; setAttr a.translate 1 2 3; setAttr a.scale 2 0.5 3; setAttr a.rotate 30 0 10"));
  makeTet();
  bool ok = false;
  EXPECT_EQ(run("qPolyCombine a tet", &ok), (std::vector<std::string>{"qPolyCombine1", "qPolyCombineMesh1"}));
  ASSERT_TRUE(ok);
  const Arrays want = expected();
  EXPECT_EQ(want.points.size(), 12u);
  expectEqual(arrays(node("qPolyCombineMesh1Shape")), want);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
  // The new mesh is shaded and follows its inputs.
  EXPECT_TRUE(mel("sets -e -forceElement initialShadingGroup qPolyCombineMesh1Shape"));
  ASSERT_TRUE(mel("setAttr tet.translate 0 -4 0"));
  expectEqual(arrays(node("qPolyCombineMesh1Shape")), expected());
}

TEST_F(PolyCombine, ANullInputWarnsAndTheOthersAreCombined) {
  ASSERT_TRUE(mel("polyCube -n a; setAttr a.scale 3 3 3"));
  makeTet();
  ASSERT_TRUE(mel("createNode qPolyCombine; createNode transform -n holder; addAttr -ln nothing -dt mesh holder;"
                  "connectAttr aShape.worldMesh[0] qPolyCombine1.inputPoly[0];"
                  "connectAttr holder.nothing qPolyCombine1.inputPoly[1];"
                  "connectAttr tetShape.worldMesh[0] qPolyCombine1.inputPoly[2]"));
  expectEqual(arrays(output("qPolyCombine1")), expected());
  EXPECT_EQ(logAt(corelog::Verbosity_WARNING),
            std::vector<std::string>{"qPolyCombine node qPolyCombine1 - input mesh number 1 is null"});
  // Without inputs the output is a mesh without points or polygons.
  ASSERT_TRUE(mel("createNode qPolyCombine -n none"));
  const Arrays empty = arrays(output("none"));
  EXPECT_TRUE(empty.points.empty() && empty.counts.empty() && empty.connects.empty());
}

// Moving an input rewrites the points of the same output data object; a new
// polygon count makes a new one.
TEST_F(PolyCombine, TheOutputDataObjectIsKeptWhileTheTopologyStays) {
  ASSERT_TRUE(mel("polyCube -n a"));
  makeTet();
  ASSERT_TRUE(mel("createNode qPolyCombine; connectAttr aShape.worldMesh[0] qPolyCombine1.inputPoly[0]"));
  const MObject first = output("qPolyCombine1");
  const Arrays before = arrays(first);
  ASSERT_TRUE(mel("setAttr a.translate 0 5 0"));
  const MObject moved = output("qPolyCombine1");
  EXPECT_TRUE(moved == first);
  EXPECT_EQ(arrays(moved).points[0].y, before.points[0].y + 5);
  ASSERT_TRUE(mel("connectAttr tetShape.worldMesh[0] qPolyCombine1.inputPoly[1]"));
  const MObject grown = output("qPolyCombine1");
  EXPECT_FALSE(grown == first);
  expectEqual(arrays(grown), expected());
  // A broken connection removes its element.
  ASSERT_TRUE(mel("disconnectAttr tetShape.worldMesh[0] qPolyCombine1.inputPoly[1]"));
  EXPECT_EQ(arrays(output("qPolyCombine1")).points.size(), 8u);
}

TEST_F(PolyCombine, UndoRemovesWhatTheCommandMadeAndRedoMakesItAgain) {
  ASSERT_TRUE(mel("polyCube -n a"));
  makeTet();
  const std::string before = MayaStandin::graphDump();
  ASSERT_TRUE(mel("qPolyCombine a tet"));
  const std::string after = MayaStandin::graphDump();
  EXPECT_NE(after, before);
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(mel("redo"));
  EXPECT_EQ(MayaStandin::graphDump(), after);
  // A second combine takes the next free names.
  EXPECT_EQ(run("qPolyCombine a"), (std::vector<std::string>{"qPolyCombine2", "qPolyCombineMesh2"}));
}

TEST_F(PolyCombine, RefusalsAndHelp) {
  const std::string help =
      "\nqPolyCombine [<mesh>...]\n\nCreate a qPolyCombine node with the specified (by name or selection) "
      "meshes.\nA new mesh is added to the DAG.\n";
  bool ok = false;
  EXPECT_EQ(runString("qPolyCombine -h", &ok), help);
  EXPECT_TRUE(ok);
  EXPECT_EQ(runString("qPolyCombine -help", &ok), help);
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
  const std::string empty = MayaStandin::graphDump();

  // Nothing named or selected.
  ASSERT_TRUE(mel("select -cl"));
  run("qPolyCombine", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(logAt(corelog::Verbosity_ERROR), std::vector<std::string>{"No objects specified or selected"});
  EXPECT_EQ(MayaStandin::graphDump(), empty);

  // A failing step undoes what the command had made.
  ASSERT_TRUE(mel("polyCube -n a"));
  const std::string dump = MayaStandin::graphDump();
  MayaStandin::failMel("sets -e -forceElement initialShadingGroup", MStatus::kFailure);
  run("qPolyCombine a", &ok);
  EXPECT_FALSE(ok);
  MayaStandin::clearFailures();
  EXPECT_EQ(MayaStandin::graphDump(), dump);
}

}  // namespace
}  // namespace solver_test
