// Painting an attachment's weights by proximity: the weights of source
// vertices at known distances from the target, the equal-threshold case,
// undo, the same weights under one thread and many, and the refusals.
#include <limits>
#include <string>
#include <vector>

#include "MeshToolsSession.h"
#include "fixtures/Threads.h"

namespace solver_test {
namespace {

// Paints the weights of a qAttachment from the distance between source vertices and a target mesh,
// and checks them against values worked out by hand. makeRig builds a scene whose distances are
// known, the command is run on it, and weights() reads the result back from the node's plugs. The
// default thresholds are 0.5 and 2.0, with weight 1 up to the minimum, 0 from the maximum on and a
// straight fall between. The tests for undo and refusals also compare dumps of the whole graph, so
// that a stray change outside the weights is noticed.
class PaintAttachmentsByProximity : public MeshToolsSession {
protected:
  /// tgt: a 10 x 2 x 10 box whose top face is the plane y = 0. src: four
  /// points (world space) above it at 0.5, 1.25, 2.5 and 1 (one moved
  /// transform). qAttachment1 on both, src first, wired through qGeo1 and
  /// qGeo2 as the attachment commands wire it.
  void makeRig() {
    // The box is 2 high and centred at y = -1, which puts its top at y = 0. It spans x from -4 to
    // 6 and z from -5 to 5, so the source points lie well inside its outline and their distance to
    // it is simply their height.
    ASSERT_TRUE(mel("polyCube -n tgt -w 10 -h 2 -d 10; setAttr tgt.translate 1 -1 0"));
    // These are object-space points. The translate below adds 0.25 to y, so the heights 0.25, 1,
    // 2.25 and 0.75 become 0.5, 1.25, 2.5 and 1.
    makeMesh("src", {{0, 0.25, 0}, {1, 1.0, 0}, {1, 2.25, 1}, {0, 0.75, 1}}, {3, 3}, {0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(mel("setAttr src.translate 0.5 0.25 0.5; deformer -type qAttachment -n qAttachment1 src tgt;"
                    "createNode qGeo -n qGeo1; connectAttr src.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "createNode qGeo -n qGeo2; connectAttr tgt.worldMatrix[0] qGeo2.iNeutralMatrix;"
                    "connectAttr qGeo1.oGeo qAttachment1.iGeo1; connectAttr qGeo2.oGeo qAttachment1.iGeo2"));
  }
  static std::vector<float> weights(int count) {
    std::vector<float> out;
    // weightList[0] belongs to src because it was named first when the deformer was made; the
    // inner index is the vertex.
    for (int i = 0; i < count; ++i)
      out.push_back(plug("qAttachment1.weightList[0].weights[" + std::to_string(i) + "]").asFloat());
    return out;
  }
};

TEST_F(PaintAttachmentsByProximity, WeightsFallFromTheMinimumToTheMaximumDistance) {
  makeRig();
  ASSERT_TRUE(mel("setAttr qAttachment1.weightList[1].weights[0] 0.25"));
  // With the defaults, a distance of 1.25 gives (2 - 1.25) / 1.5 = 0.5 and a distance of 1 gives 1
  // - 0.5 / 1.5, about 0.667. The 0.5 sits on the minimum and 2.5 lies past the maximum.
  ASSERT_TRUE(mel("qPaintAttachmentsByProximity qAttachment1"));
  EXPECT_EQ(MayaStandin::lastResult(), "");
  const std::vector<float> painted = weights(4);
  EXPECT_EQ(painted[0], 1.0f);
  EXPECT_FLOAT_EQ(painted[1], 0.5f);
  EXPECT_EQ(painted[2], 0.0f);
  EXPECT_FLOAT_EQ(painted[3], static_cast<float>(1.0 - 0.5 / 1.5));
  // Only the first geometry's weights are written.
  EXPECT_EQ(plug("qAttachment1.weightList[1].weights[0]").asFloat(), 0.25f);

  // Equal thresholds: nearer gets 1, exactly at the threshold 0 (the fall
  // is 0 / 0 there), farther 0.
  ASSERT_TRUE(mel("select -r qAttachment1; qPaintAttachmentsByProximity -min 1 -max 1"));
  EXPECT_EQ(weights(4), (std::vector<float>{1, 0, 0, 0}));
  // From 0 to 5 the weight is 1 - d / 5: 0.5 gives 0.9, 1.25 gives 0.75, 2.5 gives 0.5 and 1 gives
  // 0.8.
  ASSERT_TRUE(mel("qPaintAttachmentsByProximity -minThreshold 0 -maxThreshold 5 qAttachment1"));
  EXPECT_EQ(weights(4), (std::vector<float>{0.9f, 0.75f, 0.5f, 0.8f}));
  // A target beyond the maximum from every vertex: all 0.
  ASSERT_TRUE(mel("setAttr tgt.translate 1 -10 0; qPaintAttachmentsByProximity qAttachment1"));
  EXPECT_EQ(weights(4), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(PaintAttachmentsByProximity, UndoRestoresTheWeightsAndRedoPaintsThemAgain) {
  makeRig();
  // Starting from uneven weights shows that undo brings back the old values and does not just
  // reset them.
  ASSERT_TRUE(mel("setAttr qAttachment1.weightList[0].weights[0] 0.3; setAttr qAttachment1.weightList[0].weights[2] 0.7"));
  const std::vector<float> before = weights(4);
  const std::string dump = MayaStandin::graphDump();
  ASSERT_TRUE(mel("qPaintAttachmentsByProximity qAttachment1"));
  const std::vector<float> painted = weights(4);
  EXPECT_NE(painted, before);
  ASSERT_TRUE(mel("undo"));
  EXPECT_EQ(weights(4), before);
  EXPECT_EQ(MayaStandin::graphDump(), dump);
  ASSERT_TRUE(mel("redo"));
  EXPECT_EQ(weights(4), painted);
}

// Oracle: the one-thread weights.
TEST_F(PaintAttachmentsByProximity, TheWeightsDoNotDependOnTheThreadCount) {
  ASSERT_TRUE(mel("polySphere -sx 60 -sy 60 -n src; polyCube -n tgt; setAttr tgt.translate 0.6 0.2 0;"
                  "deformer -type qAttachment -n qAttachment1 src tgt;"
                  "createNode qGeo -n qGeo1; connectAttr src.worldMatrix[0] qGeo1.iNeutralMatrix;"
                  "createNode qGeo -n qGeo2; connectAttr tgt.worldMatrix[0] qGeo2.iNeutralMatrix;"
                  "connectAttr qGeo1.oGeo qAttachment1.iGeo1; connectAttr qGeo2.oGeo qAttachment1.iGeo2"));
  const int count = MFnMesh(node("srcShape")).numVertices();
  const auto paint = [&] {
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a lambda that returns a
    // value.
    EXPECT_TRUE(mel("qPaintAttachmentsByProximity -min 0.1 -max 0.6 qAttachment1"));
    return weights(count);
  };
  const std::vector<float> want = Orvane::test::withThreads(Orvane::test::kFewThreads, paint);
  // Guards the comparison against being empty: if nearly all weights were 0 or 1, differences in
  // the distances would not show. Each true condition adds 1.
  int between = 0;
  for (float w : want) between += w > 0.0f && w < 1.0f;
  EXPECT_GT(between, 100);
  Orvane::test::BusyMachine busy;
  // The floats are compared exactly, without tolerance, and in several rounds because an error
  // that depends on timing need not show in the first.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kManyThreads, paint), want) << k;
}

TEST_F(PaintAttachmentsByProximity, RefusalsChangeNoWeight) {
  makeRig();
  // The cleared selection makes the command without a name fail, and the cut qGeo2 link breaks the
  // path to the target for the last case.
  ASSERT_TRUE(mel("disconnectAttr qGeo2.oGeo qAttachment1.iGeo2; select -cl"));
  const std::string dump = MayaStandin::graphDump();
  const struct {
    const char* command;
    const char* error;
  } cases[] = {{"qPaintAttachmentsByProximity", "An attachment node needs to be selected."},
               {"qPaintAttachmentsByProximity tgt", "The specified node must be an attachment."},
               {"qPaintAttachmentsByProximity qAttachment1", "Failed to get dagPath to attachment target."}};
  for (const auto& c : cases) {
    // The log is emptied per case, so the one expected line has to come from this command.
    log->clear();
    bool ok = true;
    run(c.command, &ok);
    EXPECT_FALSE(ok) << c.command;
    EXPECT_EQ(logAt(corelog::Verbosity_ERROR), std::vector<std::string>{c.error}) << c.command;
    EXPECT_EQ(MayaStandin::graphDump(), dump) << c.command;
  }
  // The source's chain broken: the source's message.
  ASSERT_TRUE(mel("connectAttr qGeo2.oGeo qAttachment1.iGeo2; disconnectAttr src.worldMatrix[0] qGeo1.iNeutralMatrix"));
  log->clear();
  bool ok = true;
  run("qPaintAttachmentsByProximity qAttachment1", &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(logAt(corelog::Verbosity_ERROR), std::vector<std::string>{"Failed to get dagPath to attachment source."});
}

// A point that is not a number, on either mesh, makes no weight but 0 or
// the weights of the points that are numbers.
TEST_F(PaintAttachmentsByProximity, PointsThatAreNotNumbersGetNoWeight) {
  makeRig();
  const auto spoil = [](const std::string& shape, unsigned int vertex) {
    MFnMesh fn(node(shape));
    MPointArray points;
    ASSERT_TRUE(fn.getPoints(points));
    points[vertex].y = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(fn.setPoints(points));
  };
  // Vertex 1 would have been painted 0.5; the other three must keep the weights they have without
  // the bad point.
  spoil("srcShape", 1);
  ASSERT_TRUE(mel("qPaintAttachmentsByProximity qAttachment1"));
  const std::vector<float> painted = weights(4);
  EXPECT_EQ(painted[0], 1.0f);
  EXPECT_EQ(painted[1], 0.0f);
  EXPECT_EQ(painted[2], 0.0f);
  EXPECT_FLOAT_EQ(painted[3], static_cast<float>(1.0 - 0.5 / 1.5));
  spoil("tgtShape", 2);
  ASSERT_TRUE(mel("qPaintAttachmentsByProximity qAttachment1"));
  // The bad target corner may alter distances, so only the range is checked. A weight that is not
  // a number fails too, since both comparisons are false for it.
  for (float w : weights(4)) EXPECT_TRUE(w >= 0.0f && w <= 1.0f) << w;
}

TEST_F(PaintAttachmentsByProximity, HelpText) {
  bool ok = false;
  EXPECT_EQ(runString("qPaintAttachmentsByProximity -h", &ok),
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
            "If the \"-max\" flag isn't used; a value of 2.0 is used as the default.");
  EXPECT_TRUE(ok);
  EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
}

}  // namespace
}  // namespace solver_test
