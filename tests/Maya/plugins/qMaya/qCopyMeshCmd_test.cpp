// qCopyMesh: the copy's points are the source's world points in the target's
// local space; help, bad objects and undo.
#include <string>
#include <vector>

#include <maya/MDagPath.h>
#include <maya/MFnMesh.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include "SolverRig.h"

namespace solver_test {
namespace {

// Runs the command through MEL, takes the new mesh's name from the command result and compares its
// vertices with the source's by way of the transform matrices. The expected points are worked out
// apart from the command, from world positions and the target's matrix. Undo and failure are
// judged on text dumps of the whole graph, where equal dumps mean that the scene is as it was. The
// result of a command has to be read before the next one runs, because only the last result is
// held.
class CopyMesh : public SolverSession {
protected:
  static MDagPath pathOf(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MDagPath p;
    l.getDagPath(0, p);
    return p;
  }
  static MPointArray pointsOf(const std::string& name, MSpace::Space space) {
    MDagPath p = pathOf(name);
    // Lets callers name either a transform or its shape.
    p.extendToShape();
    MPointArray points;
    MFnMesh(p).getPoints(points, space);
    return points;
  }
  int undoQueue() {
    EXPECT_TRUE(mel("orvaneTest -undoQueueLength"));
    return std::stoi(MayaStandin::lastResult());
  }
  // Compares the full text of a message; a part of it does not count.
  bool logged(const std::string& text) const {
    for (const auto& m : log->messages())
      if (m.message == text) return true;
    return false;
  }
};

TEST_F(CopyMesh, TheCopyHoldsTheSourceWorldPointsInTheTargetSpace) {
  ASSERT_TRUE(mel("polySphere -sx 6 -sy 5 -n src; setAttr src.translate 1 2 3; setAttr src.rotateZ 30;"
                  "setAttr src.scale 2 1 1; polyCube -n tgt;"));
  // Taken once before the loop, which is fine because only the target moves in it.
  const MPointArray world = pointsOf("src", MSpace::kWorld);
  // The translated target can be checked by plain subtraction; the second one adds rotation and
  // uneven scale, where only the full matrix gives the right answer.
  const struct {
    const char* placeTarget;
    bool translationOnly;
  } targets[] = {{"setAttr tgt.translate 5 -1 2", true},
                 {"setAttr tgt.translate 5 -1 2; setAttr tgt.rotateY 45; setAttr tgt.scale 1 3 0.5", false}};
  for (const auto& t : targets) {
    ASSERT_TRUE(mel(t.placeTarget));
    ASSERT_TRUE(mel("qCopyMesh src tgt")) << t.placeTarget;
    const std::string copy = MayaStandin::lastResult();
    // The result is a full DAG path, so it names one object even when short names repeat.
    EXPECT_EQ(copy.front(), '|') << copy;
    const MPointArray local = pointsOf(copy, MSpace::kObject);
    ASSERT_EQ(local.length(), world.length());
    const MMatrix target = pathOf("tgt").inclusiveMatrix();
    for (unsigned i = 0; i < world.length(); ++i) {
      // Maya multiplies points as row vectors, so local * matrix leads back to world space, where
      // the copy must lie on the source.
      const MPoint back = local[i] * target;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], world[i][c], 1e-9) << t.placeTarget << " vertex " << i;
      if (t.translationOnly) {
        // The target stands at (5, -1, 2) and local is world minus that, hence the plus 1 in y.
        EXPECT_NEAR(local[i].x, world[i].x - 5, 1e-12);
        EXPECT_NEAR(local[i].y, world[i].y + 1, 1e-12);
        EXPECT_NEAR(local[i].z, world[i].z - 2, 1e-12);
      }
    }
    // Same connectivity as the source.
    MDagPath a = pathOf("src"), b = pathOf(copy);
    a.extendToShape();
    b.extendToShape();
    // The vertex counts were compared above; the polygon count shows that faces came along too.
    EXPECT_EQ(MFnMesh(a).numPolygons(), MFnMesh(b).numPolygons());
  }
  // The source onto itself (named by transform and shape, since a selection
  // holds an object once) gives its own object-space points.
  ASSERT_TRUE(mel("qCopyMesh src srcShape"));
  const MPointArray own = pointsOf("src", MSpace::kObject), copied = pointsOf(MayaStandin::lastResult(), MSpace::kObject);
  ASSERT_EQ(own.length(), copied.length());
  for (unsigned i = 0; i < own.length(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(copied[i][c], own[i][c], 1e-9) << i;
  // Without objects the selection is taken, source first.
  ASSERT_TRUE(mel("select -r tgt; select -add src; qCopyMesh"));
  const MPointArray fromSelection = pointsOf(MayaStandin::lastResult(), MSpace::kObject);
  const MPointArray cube = pointsOf("tgt", MSpace::kWorld);
  ASSERT_EQ(fromSelection.length(), cube.length());
  // tgt was selected first and is therefore the source, so the expected points are the cube's
  // world points in the space of src.
  const MMatrix toSource = pathOf("src").inclusiveMatrix().inverse();
  for (unsigned i = 0; i < cube.length(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(fromSelection[i][c], (cube[i] * toSource)[c], 1e-9) << i;
}

TEST_F(CopyMesh, UndoRemovesTheCopyAndRedoBringsItBack) {
  ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; setAttr tgt.translateX 2"));
  ASSERT_TRUE(mel("orvaneTest -graphDump"));
  const std::string before = MayaStandin::lastResult();
  ASSERT_TRUE(mel("qCopyMesh src tgt"));
  const std::string copy = MayaStandin::lastResult();
  ASSERT_TRUE(mel("orvaneTest -graphDump"));
  const std::string after = MayaStandin::lastResult();
  // Undo and dump run in one script, and the dump comes last so that it is what the result holds.
  ASSERT_TRUE(mel("undo; orvaneTest -graphDump"));
  EXPECT_EQ(MayaStandin::lastResult(), before);
  ASSERT_TRUE(mel("redo; orvaneTest -graphDump"));
  EXPECT_EQ(MayaStandin::lastResult(), after);
  // Redo must bring back the mesh under its old name and with its points: the unit cube starts at
  // x = -0.5 and the target stands at 2, which gives -2.5.
  EXPECT_NEAR(pointsOf(copy, MSpace::kObject)[0].x, -0.5 - 2, 1e-12);
}

TEST_F(CopyMesh, HelpIsTheTextAndJoinsNoUndo) {
  ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt"));
  const int queued = undoQueue();
  // Two valid meshes are named along with the flag, yet help wins.
  ASSERT_TRUE(mel("qCopyMesh -h src tgt"));
  EXPECT_EQ(MayaStandin::lastResult(),
            "\n"
            "NOTE: This command is DEPRECATED and will be removed in a future release!\n"
            "qCopyMesh [<source_mesh> <target_mesh>]\n"
            "  -h   -help        <n/a>     Print this help message.\n"
            "Usage:\n"
            "Given two meshes, 'source' and 'target', copy the source mesh's vertex\n"
            "positions and connectivity into a new mesh object.\n"
            "The vertices are then transformed into the local space of the target mesh.\n"
            "The result of the command is the name of the newly-created mesh object.\n");
  EXPECT_EQ(undoQueue(), queued);
}

// The cases cover a curve in either place, a transform without a shape, and one or three objects.
// The last two are refused for their count, with no message from the command to look for.
TEST_F(CopyMesh, ObjectsThatAreNotTwoMeshesFailLeavingTheSceneAsItWas) {
  ASSERT_TRUE(mel("polyCube -n box; curve -d 1 -n crv -p 0 0 0 -p 1 0 0; createNode transform -n empty"));
  ASSERT_TRUE(mel("orvaneTest -graphDump"));
  const std::string before = MayaStandin::lastResult();
  const struct {
    const char* command;
    const char* message;  // logged by the command, or none for a refused syntax
  } cases[] = {{"qCopyMesh crv box", "Failure extending first shape to mesh"},
               {"qCopyMesh box crv", "Failure extending second shape to mesh"},
               {"qCopyMesh empty box", "Failure extending first shape to mesh"},
               {"qCopyMesh box", nullptr},
               {"qCopyMesh box box crv", nullptr}};
  for (const auto& c : cases) {
    // Two cases expect the same message, so a line left from an earlier one would let a later one
    // pass wrongly.
    log->clear();
    EXPECT_FALSE(mel(c.command)) << c.command;
    if (c.message) {
      EXPECT_TRUE(logged(c.message)) << c.command;
    }
    ASSERT_TRUE(mel("orvaneTest -graphDump"));
    // Nothing half-made, such as an empty transform, may stay behind after a failure.
    EXPECT_EQ(MayaStandin::lastResult(), before) << c.command;
  }
}

}  // namespace
}  // namespace solver_test
