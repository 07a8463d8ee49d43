// The three warp commands in a stand-in session: bad selections and flags
// fail before anything is created, the result lists the created nodes in
// order, flags reach the deformer, joints and locators follow the harmonic
// warp through matrix nodes, the bone warp paints both ends of every shell,
// and undo and redo give back the scene as it was before and after.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MPointArray.h>
#include <maya/MVector.h>
#include <maya/MSelectionList.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/TestHooks.h>

#include "Maya/plugins/qMaya/commandUtils.h"
#include "Maya/plugins/qMaya/qHarmonicWarp.h"
#include "Maya/plugins/qMaya/qWarpCmd.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Tavrin/FiberDirectionField.h"
#include "WarpRig.h"

namespace solver_test {
namespace {

// Runs the warp commands as MEL and judges them by their result string, the log, the plugs of the
// new nodes and a dump of the whole graph. makeScene supplies two cages and a shape to warp, and
// the tests add joints, locators or bones as they need them. The result is that of the last
// command run, and get and worldTranslation run commands of their own, so a warp's result has to
// be checked before either is called. Tests that run several commands rely on predictable node
// numbers, and so delete or undo what they made, or count upwards.
class WarpCommand : public WarpSession {
 protected:
  /// Unit cube cages src and tgt (tgt moved by (1, 2, 3)) and a sphere ball.
  void makeScene() {
    // Both cages are cubes of 8 vertices, since their counts must match. The ball of radius 0.3
    // fits inside src, whose faces lie 0.5 from its centre.
    ASSERT_TRUE(
        mel("polyCube -n src; polyCube -n tgt; setAttr tgt.translate 1 2 3; polySphere -r 0.3 -n ball;"
            "select -cl"));
  }
  std::vector<std::string> errors() const { return logAt(corelog::Verbosity_ERROR); }
  std::vector<std::string> warnings() const { return logAt(corelog::Verbosity_WARNING); }
  static std::string result() { return MayaStandin::lastResult(); }
  static std::string get(const std::string& plugName) {
    EXPECT_TRUE(mel("getAttr " + plugName));
    return MayaStandin::lastResult();
  }
  // Parses the three numbers that xform returns as text. EXPECT is used because a gtest ASSERT
  // cannot stand in a function that returns a value.
  static Eigen::Vector3d worldTranslation(const std::string& node) {
    EXPECT_TRUE(mel("xform -q -ws -t " + node));
    Eigen::Vector3d p;
    EXPECT_EQ(std::sscanf(MayaStandin::lastResult().c_str(), "%lf %lf %lf", &p.x(), &p.y(), &p.z()), 3)
        << MayaStandin::lastResult();
    return p;
  }
};

TEST_F(WarpCommand, ABadSelectionOrFlagFailsBeforeAnyNodeIsCreated) {
  makeScene();
  ASSERT_TRUE(mel("polySphere -sx 3 -sy 4 -n odd; spaceLocator -n loc; select -cl"));
  // Taken after odd and loc are made, so a difference from it can only come from what a failed
  // command left behind.
  const std::string before = MayaStandin::graphDump();
  struct Case {
    std::string command, error;
  } cases[] = {
      {"qHarmonicWarp src odd ball", "Source and target mesh do not have the same number of vertices."},
      {"qRBFWarp src odd ball", "Source and target mesh do not have the same number of vertices."},
      {"qBoneWarp src odd ball", "Source and target mesh do not have the same number of vertices."},
      {"qHarmonicWarp loc src ball", "The first selected object (source cage) must be a mesh."},
      {"qHarmonicWarp src loc ball", "The second selected object (target cage) must be a mesh."},
      {"qHarmonicWarp -t 0 src tgt ball", "tetSize must be > 0 ."},
      {"qBoneWarp -t -1 src tgt ball", "tetSize must be > 0 ."},
      {"qHarmonicWarp -m 0 src tgt ball", "maxResolution must be >= 1 ."},
      {"qRBFWarp -k 2 src tgt ball", "maxKernelCenters must be >= 3 ."},
      {"qBoneWarp -b 0 src tgt ball", "boneTetMeshResolution must be >= 1 ."},
      {"qBoneWarp -i 0 src tgt ball", "maxIterations must be >= 1 ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    log->clear();
    EXPECT_FALSE(mel(c.command));
    EXPECT_EQ(errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(MayaStandin::graphDump(), before);
  }
  // The polySphere of 3 x 4 has 11 vertices, the cube 8.
  MSelectionList list;
  list.add("oddShape");
  MDagPath path;
  list.getDagPath(0, path);
  // A sphere has sx * (sy - 1) ring vertices and two poles: 3 * 3 + 2 = 11. This confirms that the
  // first three cases really have unequal cages.
  EXPECT_EQ(MFnMesh(path).numVertices(), 11);
}

TEST_F(WarpCommand, OnlyTheCagesMakeTheDeformerAndItsDisplayWithAWarning) {
  makeScene();
  for (const char* type : {"qHarmonicWarp", "qRBFWarp", "qBoneWarp"}) {
    SCOPED_TRACE(type);
    log->clear();
    ASSERT_TRUE(mel(std::string(type) + " src tgt"));
    EXPECT_EQ(result(), std::string(type) + "1 qWarpDisplay1");
    EXPECT_EQ(warnings(),
              std::vector<std::string>{std::string(type) + " deformer created, but not applied to any shapes."});
    EXPECT_TRUE(errors().empty());
    ASSERT_TRUE(mel("listConnections -s 1 -d 0 qWarpDisplay1Shape.iDraw"));
    EXPECT_EQ(result(), std::string(type) + "1");
    ASSERT_TRUE(mel("listConnections -s 1 -d 0 " + std::string(type) + "1.targetMesh"));
    EXPECT_EQ(result(), "tgtShape");
    // Removing both nodes frees the number, so the next type gets qWarpDisplay1 again.
    ASSERT_TRUE(mel(std::string("delete ") + type + "1 qWarpDisplay1"));
  }
}

TEST_F(WarpCommand, FlagsAndDefaultsReachTheDeformer) {
  makeScene();
  // The size comes from wide, the source cage: 7 / 3.5 = 2. The other cage only has to match its
  // vertex count.
  ASSERT_TRUE(mel("polyCube -w 7 -h 2 -d 1 -n wide; polyCube -n other; select -cl"));
  // The default tet size is the source cage's largest world extent / 3.5.
  ASSERT_TRUE(mel("qHarmonicWarp wide other ball"));
  EXPECT_EQ(get("qHarmonicWarp1.tetSize"), "2");
  EXPECT_EQ(get("qHarmonicWarp1.maxResolution"), "150");
  EXPECT_EQ(get("qHarmonicWarp1.surfacePenalty"), "2");
  ASSERT_TRUE(mel("qHarmonicWarp -t 0.5 -m 40 -s -1 src tgt ball"));
  EXPECT_EQ(get("qHarmonicWarp2.tetSize"), "0.5");
  EXPECT_EQ(get("qHarmonicWarp2.maxResolution"), "40");
  EXPECT_EQ(get("qHarmonicWarp2.surfacePenalty"), "-1");
  ASSERT_TRUE(mel("qRBFWarp src tgt ball"));
  EXPECT_EQ(get("qRBFWarp1.maxKernelCenters"), "50");
  ASSERT_TRUE(mel("qRBFWarp -k 3 src tgt ball"));
  EXPECT_EQ(get("qRBFWarp2.maxKernelCenters"), "3");
  ASSERT_TRUE(mel("qBoneWarp -b 7 -i 3 -t 0.75 src tgt ball"));
  EXPECT_EQ(get("qBoneWarp1.boneTetMeshResolution"), "7");
  EXPECT_EQ(get("qBoneWarp1.maxIterations"), "3");
  EXPECT_EQ(get("qBoneWarp1.tetSize"), "0.75");

  // A mesh of no extent gives the smallest size.
  ASSERT_TRUE(mel("polyCube -n flat; setAttr flat.scale 0 0 0"));
  MSelectionList list;
  list.add("flatShape");
  MDagPath path;
  list.getDagPath(0, path);
  MStatus s;
  EXPECT_EQ(defaultTetSize(MFnMesh(path), &s), 1e-4);
  EXPECT_TRUE(s);
}

TEST_F(WarpCommand, JointsAndLocatorsFollowTheHarmonicWarpThroughMatrixNodes) {
  makeScene();
  // A locked channel cannot take a connection, so the command has to unlock root.tx and tip.rz
  // before it drives them. The -p flag gives a world position, so tip stands at (0.3, 0.1, 0) and
  // not at that offset from root.
  ASSERT_TRUE(
      mel("joint -p 0.1 0 0 -n root; joint -p 0.3 0.1 0 -n tip; select -cl; spaceLocator -n loc;"
          "setAttr loc.translate 0.2 0.2 0.2; setAttr -lock true root.tx; setAttr -lock true tip.rz;"
          "select -cl"));
  ASSERT_TRUE(mel("qHarmonicWarp src tgt ball root tip loc"));
  // In selection order, root takes one decomposeMatrix, tip a multMatrix and a decomposeMatrix
  // because its parent moves too, and the locator one decomposeMatrix.
  EXPECT_EQ(result(), "qHarmonicWarp1 qWarpDisplay1 decomposeMatrix1 multMatrix1 decomposeMatrix2 decomposeMatrix3");
  for (const char* channel : {"root.tx", "tip.rz"}) {
    ASSERT_TRUE(mel(std::string("getAttr -lock ") + channel));
    EXPECT_EQ(result(), "0") << channel;
  }
  // The cage moved by (1, 2, 3): so do the joints and the locator.
  const Eigen::Vector3d move(1, 2, 3);
  EXPECT_LT((worldTranslation("root") - (Eigen::Vector3d(0.1, 0, 0) + move)).norm(), 1e-9);
  // If root's matrix were not taken out, tip would move twice and land at (1.3, 2.1, 3) + (1.1, 2,
  // 3) = (2.4, 4.1, 6).
  EXPECT_LT((worldTranslation("tip") - (Eigen::Vector3d(0.3, 0.1, 0) + move)).norm(), 1e-9);
  EXPECT_LT((worldTranslation("loc") - (Eigen::Vector3d(0.2, 0.2, 0.2) + move)).norm(), 1e-9);
  // The child joint reads its warped world matrix under its parent's.
  ASSERT_TRUE(mel("listConnections -s 1 -d 0 multMatrix1.matrixIn[1]"));
  EXPECT_EQ(result(), "root");
  ASSERT_TRUE(mel("listConnections -s 1 -d 0 tip.jointOrient"));
  EXPECT_EQ(result(), "decomposeMatrix2");
  ASSERT_TRUE(mel("listConnections -s 1 -d 0 loc.scale"));
  EXPECT_EQ(result(), "decomposeMatrix3");
  // An empty answer means no connection: the joint's scale is left alone, while the locator's is
  // driven.
  ASSERT_TRUE(mel("listConnections -s 1 -d 0 root.scale"));
  EXPECT_EQ(result(), "");

  // The other two skip transforms with a warning.
  log->clear();
  ASSERT_TRUE(mel("qRBFWarp src tgt ball root loc"));
  EXPECT_EQ(result(), "qRBFWarp1 qWarpDisplay2");
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "Joints detected in selection, and were skipped. Deformer qRBFWarp cannot warp joints.",
                "Locators detected in selection, and were skipped. Deformer qRBFWarp cannot warp locators."}));
}

TEST_F(WarpCommand, AShapeSelectedTwiceIsWarpedOnce) {
  makeScene();
  ASSERT_TRUE(mel("qHarmonicWarp src tgt ball ballShape ball"));
  MIntArray indices;
  // The input array has one element per deformed shape, and all three names in the command lead to
  // the same one.
  plug("qHarmonicWarp1.input").getExistingArrayAttributeIndices(indices);
  EXPECT_EQ(indices.length(), 1u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WarpCommand, TheBoneWarpPaintsBothEndsOfEveryShell) {
  makeScene();
  ASSERT_TRUE(mel("polySphere -r 0.4 -sx 8 -sy 6 -n boneA; polyCube -w 0.3 -h 0.9 -d 0.2 -n boneB; select -cl"));
  // twin: two shells, boneB's mesh and a copy of it moved along x.
  {
    MObject data;
    ASSERT_TRUE(plug("boneBShape.outMesh").getValue(data));
    MFnMesh source(data);
    MPointArray points;
    source.getPoints(points, MSpace::kObject);
    MIntArray counts, connects;
    source.getVertices(counts, connects);
    // The sizes are read before the loops because the arrays grow while they are walked. The
    // copy's corners are shifted by n: with the box's 8 vertices, a corner on vertex 0 becomes one
    // on vertex 8.
    const unsigned int n = points.length(), faces = counts.length(), corners = connects.length();
    for (unsigned int i = 0; i < n; ++i) points.append(points[i] + MVector(0.5, 0, 0));
    for (unsigned int f = 0; f < faces; ++f) counts.append(counts[f]);
    for (unsigned int c = 0; c < corners; ++c) connects.append(connects[c] + static_cast<int>(n));
    ASSERT_TRUE(mel("createNode transform -n twin"));
    MStatus s;
    MObject shape = MFnMesh().create(static_cast<int>(points.length()), static_cast<int>(counts.length()), points,
                                     counts, connects, node("twin"), &s);
    ASSERT_TRUE(s);
    // The loop below finds the shape by this name, while the command is given the transform.
    MFnDagNode(shape).setName("twinShape");
  }
  // The shells' end pairs of the object-space meshes, before any warp.
  std::vector<std::vector<int>> ends;
  std::vector<int> counts;
  for (const char* bone : {"boneAShape", "boneBShape", "twinShape"}) {
    MSelectionList list;
    list.add(bone);
    MDagPath path;
    list.getDagPath(0, path);
    Orvane::TriMeshData mesh;
    ASSERT_TRUE(qMaya::extractTriMeshObjectSpace(MFnMesh(path), mesh));
    ends.emplace_back();
    // The pairs are flattened into one list, so a bone of one shell has 2 entries and twin, with
    // two shells, has 4.
    for (const auto& [a, b] : Orvane::findComponentEndpointPairs(mesh.view()))
      ends.back().insert(ends.back().end(), {a, b});
    ASSERT_EQ(ends.back().size(), std::string(bone) == "twinShape" ? 4u : 2u) << bone;
    counts.push_back(static_cast<int>(mesh.positions.size()));
  }
  ASSERT_TRUE(mel("qBoneWarp src tgt boneA boneB twin"));
  // Element i follows the selection order after the two cages: boneA 0, boneB 1, twin 2. Reading
  // every vertex catches a landmark in the wrong place as well as a missing one.
  for (std::size_t i = 0; i < ends.size(); ++i) {
    SCOPED_TRACE(i);
    for (int v = 0; v < counts[i]; ++v) {
      const bool painted = std::find(ends[i].begin(), ends[i].end(), v) != ends[i].end();
      EXPECT_EQ(get("qBoneWarp1.landmarkList[" + std::to_string(i) + "].landmarks[" + std::to_string(v) + "]"),
                painted ? "1" : "0")
          << v;
    }
  }
}

TEST_F(WarpCommand, UndoGivesBackTheSceneAndRedoTheResultWithTheHighlightsRefreshed) {
  makeScene();
  for (const char* command : {"qHarmonicWarp src tgt ball", "qRBFWarp src tgt ball", "qBoneWarp src tgt ball"}) {
    SCOPED_TRACE(command);
    // Each round ends with an undo, so the next command finds the name qWarpDisplay1 free again.
    const std::string before = MayaStandin::graphDump();
    ASSERT_TRUE(mel(command));
    ASSERT_TRUE(mel("undo"));
    EXPECT_EQ(MayaStandin::graphDump(), before);
    // Redo brings the nodes back; the stand-in's deformer binding takes the
    // next input index on redo, so the full dump is not compared.
    ASSERT_TRUE(mel("redo"));
    ASSERT_TRUE(mel("ls -type qWarpDisplay"));
    EXPECT_EQ(result(), "qWarpDisplay1Shape");
    ASSERT_TRUE(mel("undo"));
  }
  // Driven joints keep the values last pulled through their connections, as
  // any disconnected plug does; the matrix nodes and connections go.
  ASSERT_TRUE(mel("joint -p 0.1 0 0 -n root; joint -p 0.3 0.1 0 -n tip; select -cl"));
  ASSERT_TRUE(mel("qHarmonicWarp src tgt ball root tip; undo"));
  ASSERT_TRUE(mel("ls -type multMatrix -type decomposeMatrix -type qHarmonicWarp"));
  EXPECT_EQ(result(), "");
  ASSERT_TRUE(mel("listConnections tip.jointOrient"));
  EXPECT_EQ(result(), "");

  // With the cages selected, the new display draws at once: the command
  // refreshed the highlights itself.
  ASSERT_TRUE(mel("select -r src tgt ball; qHarmonicWarp -t 0.5"));
  // The result is the deformer's name, a blank and the display's name, so the text after the first
  // blank is the display. This works only with no joint or locator selected, as their matrix nodes
  // would add names.
  const std::string display = result().substr(result().find(' ') + 1) + "Shape";
  MayaStandin::refresh();
  int meshes = 0;
  // rfind at position 0 tests for a prefix, so this counts meshes drawn as lines: one for each
  // cage's side of the warp.
  for (const std::string& line : MayaStandin::drawLog(display)) meshes += line.rfind("mesh lines", 0) == 0;
  EXPECT_EQ(meshes, 2);
  ASSERT_TRUE(mel("qRBFWarp -h"));
  EXPECT_NE(result().find("qRBFWarp [flags] [<source_cage> <target_cage> <shape(es)_to_warp>]\n"), std::string::npos);
}

TEST_F(WarpCommand, TransformLocksAreQueuedAsMelOnTheFullPath) {
  ASSERT_TRUE(mel("joint -p 0 0 0 -n root; joint -p 1 0 0 -n tip; select -cl"));
  MDagModifier modifier;
  // The modifier is not executed; the test reads the commands waiting in it. The full path keeps
  // the name unique even if another node is called tip.
  ASSERT_TRUE(qWarpCmd<qHarmonicWarp>::setTransformLock(modifier, node("tip"), false));
  std::vector<std::string> expected;
  for (const char* channel : {"tx", "ty", "tz", "rx", "ry", "rz", "sx", "sy", "sz"})
    expected.push_back(std::string("setAttr -lock false |root|tip.") + channel + ";");
  EXPECT_EQ(MayaStandin::queuedMel(modifier), expected);
}

}  // namespace
}  // namespace solver_test
