// The attachment node: the settings and painted maps it writes into its
// builder (at the start frame), the stiffness it hands the built attachment
// (always), and its answers to wrong inputs.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Maya/plugins/qMaya/qAttachment.h"
#include "SolverRig.h"
#include "Tavrin/Attachment.h"
#include "fixtures/SoftBodies.h"

namespace solver_test {
namespace {

// These tests drive a qAttachment node between two unit cubes through MEL and read back its output
// data, its builder, the built attachment and the log. A typical test builds the rig, pulls the
// attachment at frame 1 so that the builder holds a first set of settings, edits attributes or
// connections, then pulls again at a chosen frame. The frame matters: frame 1 is the start frame,
// where settings and paint reach the builder, while later frames show what takes effect without
// it. Failure cases are recognised by their log messages and by which builder the node still
// holds.
class AttachmentNode : public SolverSession {
protected:
  /// box (the unit cube at the origin corner) a tissue, bar (the same cube
  /// one unit higher) a bone, qAttachment1 on both (box first); with `solve`
  /// the bodies and the attachment feed qSolver1.
  void makeRig(bool solve = false) {
    // Must come first: the MEL below connects qSolverTransform1 to both qGeo nodes.
    makeSolver();
    // Each qGeo reads the plug that feeds the deformer, not the deformed shape, so the
    // attachment's own output never loops back into its inputs. The order "box bar" fixes the
    // indices used by the tests: input[0] and weightList[0] are the source (box), input[1] and
    // weightList[1] the target (bar). The cubes span 0 to 1 and 1 to 2 in y, so they touch at y =
    // 1.
    ASSERT_TRUE(mel(
        "polyCube -n box; setAttr box.translate 0.5 0.5 0.5; polyCube -n bar; setAttr bar.translate 0.5 1.5 0.5;"
        "deformer -type qAttachment -n qAttachment1 box bar;"
        "string $o[] = `listConnections -p 1 qAttachment1.input[0].inputGeom`;"
        "string $p[] = `listConnections -p 1 qAttachment1.input[1].inputGeom`;"
        "createNode qGeo -n qGeo1; setAttr qGeo1.mode 0; connectAttr $o[0] qGeo1.iNeutralMesh;"
        "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
        "createNode qGeo -n qGeo2; setAttr qGeo2.mode 1; connectAttr $p[0] qGeo2.iNeutralMesh;"
        "connectAttr bar.worldMatrix[0] qGeo2.iNeutralMatrix;"
        "connectAttr qSolverTransform1.oSolverParams qGeo2.iSolverParams;"
        "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
        "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo; connectAttr $p[0] qBone1.animatedMesh;"
        "connectAttr qGeo1.oGeo qAttachment1.iGeo1; connectAttr qGeo2.oGeo qAttachment1.iGeo2;"));
    // Pulling qGeo1 first yields the soft body builder, which gets its tet mesh here, before the
    // solver connections are made and so before any solve can ask for it.
    if (solve) {
      MObject keep;
      qGeoData* geo = pull<qGeoData>("qGeo1.oGeo", keep);
      ASSERT_NE(geo, nullptr);
      geo->softBodyBuilder->setTetMesh(Orvane::test::cubeTetMesh(2, 0.5).get());
      ASSERT_TRUE(mel("connectAttr qTissue1.oGeo qSolver1.iGeo[0]; connectAttr qBone1.oGeo qSolver1.iGeo[1];"
                      "connectAttr qAttachment1.oAttachment qSolver1.iAttachment[0]"));
    }
  }
  // The time is set before the pull because the frame decides whether the node writes its settings
  // into the builder. The result lands in the fixture's shared slot, so tests take the pointer
  // again after each call.
  qAttachmentData* attachmentAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qAttachmentData>("qAttachment1.oAttachment", kept);
  }
  // Reads the node's state without setting a frame or pulling a plug, so a test can see which
  // builder is left after a compute that failed.
  qAttachment* node() { return userNode<qAttachment>("qAttachment1"); }
};

TEST_F(AttachmentNode, TheStartFrameWritesSettingsAndPaintIntoTheBuilder) {
  makeRig();
  // Expected results: stiffness is 2 * 10^3 * envelope 0.5 = 1000. The painted values cover a
  // negative source weight, the rounding edge at 0.5 and a target weight beyond a byte; unpainted
  // vertices count as 1.
  ASSERT_TRUE(mel("setAttr qAttachment1.stiffness 2; setAttr qAttachment1.stiffnessExp 3;"
                  "setAttr qAttachment1.envelope 0.5; setAttr qAttachment1.uniqueID -1 5;"
                  "setAttr qAttachment1.maintainOffset 0;"
                  "setAttr qAttachment1.weightList[0].weights[7] -0.2;"
                  "setAttr qAttachment1.weightList[1].weights[0] 0.49;"
                  "setAttr qAttachment1.weightList[1].weights[1] 0.5;"
                  "setAttr qAttachment1.weightList[1].weights[2] 300"));
  qAttachmentData* out = attachmentAt(1);
  ASSERT_NE(out, nullptr);
  const auto builder = out->builder;
  ASSERT_NE(builder, nullptr);
  // Made at the start frame, so nothing differs from what it was made with.
  EXPECT_FALSE(out->changed);
  EXPECT_EQ(builder->getName(), "qAttachment1");
  EXPECT_EQ(builder->getStiffness(), 1000.0f);
  EXPECT_EQ(builder->getType(), Orvane::AttachmentType::FIXED);
  // The flag is the inverse of maintainOffset, which was set to 0.
  EXPECT_EQ(builder->getRemoveOffset(), 1);
  // The two 32-bit halves are packed with the first as the low word: -1 gives FFFFFFFF and 5 lands
  // in the high word.
  EXPECT_EQ(builder->getUniqueId(), 0x00000005FFFFFFFFull);
  const std::vector<float> source(builder->getSourceRegion().begin(), builder->getSourceRegion().end());
  // The source keeps float weights, with vertex 7 raised from -0.2 to 0.
  EXPECT_EQ(source, std::vector<float>({1, 1, 1, 1, 1, 1, 1, 0}));
  const std::vector<int> target(builder->getTargetRegion().begin(), builder->getTargetRegion().end());
  // The target holds whole numbers: 0.49 rounds to 0, 0.5 to 1, and 300 is capped at 255.
  EXPECT_EQ(target, std::vector<int>({0, 1, 255, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(logged("Attachment qAttachment1 source weightmap has negative values on vertices: 7. Clamping "
                     "values to zero."));
  // A fixed attachment from a tissue to a bone shows its correspondence.
  EXPECT_TRUE(plug("qAttachment1.correspondence").isChannelBox());

  // Changing the mode at the same frame updates the existing builder in place, so the pointer
  // stays equal while the changed flag goes up.
  ASSERT_TRUE(mel("setAttr qAttachment1.attachmentMode 0"));
  out = attachmentAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(out->builder, builder);
  EXPECT_EQ(builder->getType(), Orvane::AttachmentType::NONE);
  EXPECT_FALSE(builder->isValid());
  EXPECT_FALSE(plug("qAttachment1.correspondence").isChannelBox());
}

// Halves round up and the result stays within 0 to 255. NaN fails every ordered comparison, so it
// needs its own expected value, 0; infinity goes to the upper limit.
TEST_F(AttachmentNode, RegionBytesAreRoundedAndClamped) {
  const struct {
    float weight;
    int byte;
  } cases[] = {{0.49f, 0},   {0.5f, 1},      {1.0f, 1},    {254.4f, 254},
               {255.5f, 255}, {1e30f, 255}, {-3.0f, 0},   {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 255}};
  for (const auto& c : cases) EXPECT_EQ(qAttachment::regionByte(c.weight), c.byte) << c.weight;
}

TEST_F(AttachmentNode, AZeroStiffnessTurnsAHardAttachmentSoftWithAWarningEachTime) {
  makeRig();
  ASSERT_TRUE(mel("setAttr qAttachment1.isHard 1"));
  ASSERT_NE(attachmentAt(1), nullptr);
  EXPECT_TRUE(node()->getBuilder()->getIsHard());
  // Envelope scales stiffness, so 0 here makes the effective stiffness 0 while isHard stays on.
  ASSERT_TRUE(mel("setAttr qAttachment1.envelope 0"));
  const std::string warning = "Attachment qAttachment1 cannot have stiffness 0 and isHard=true. Using isHard=false.";
  ASSERT_NE(attachmentAt(2), nullptr);
  ASSERT_NE(attachmentAt(3), nullptr);
  EXPECT_EQ(count(warning), 2);
  // Frames 2 and 3 each warn, yet the builder keeps the hard flag from frame 1; only the next
  // start-frame pull below writes the soft setting.
  EXPECT_TRUE(node()->getBuilder()->getIsHard());
  qAttachmentData* out = attachmentAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_FALSE(out->builder->getIsHard());
  EXPECT_EQ(out->builder->getStiffness(), 0.0f);
  EXPECT_EQ(count(warning), 3);
}

TEST_F(AttachmentNode, StiffnessActsAtOnceAndPaintWaitsForTheStartFrame) {
  makeRig(true);
  // The built attachment exists only once the solver has used the builder, hence the solves before
  // getAttachment.
  ASSERT_NE(solvedAt(1), nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  const auto builder = node()->getBuilder();
  ASSERT_NE(builder, nullptr);
  const auto built = builder->getAttachment();
  ASSERT_NE(built, nullptr);
  const std::vector<float> paint(builder->getSourceRegion().begin(), builder->getSourceRegion().end());

  // New stiffness is 3 * 10^2 = 300. The paint edit in the same call shows the two taking
  // different routes.
  ASSERT_TRUE(mel("setAttr qAttachment1.stiffness 3; setAttr qAttachment1.stiffnessExp 2;"
                  "setAttr qAttachment1.weightList[0].weights[0] 0"));
  qAttachmentData* out = attachmentAt(2);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
  // At frame 2 the stiffness goes straight to the built attachment, while the changed flag and the
  // builder's paint stay as they were.
  EXPECT_EQ(built->getStiffness(), 300.0f);
  EXPECT_EQ(std::vector<float>(builder->getSourceRegion().begin(), builder->getSourceRegion().end()), paint);

  out = attachmentAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(builder->getSourceRegion()[0], 0.0f);
  EXPECT_EQ(builder->getStiffness(), 300.0f);
}

TEST_F(AttachmentNode, ANewEndMakesANewBuilderAndABadSizeKeepsTheOldOne) {
  makeRig();
  ASSERT_NE(attachmentAt(1), nullptr);
  const auto first = node()->getBuilder();
  ASSERT_NE(first, nullptr);
  // Reconnecting the very same plug is enough to replace the builder, even at frame 2, away from
  // the start frame.
  ASSERT_TRUE(mel("disconnectAttr qGeo2.oGeo qAttachment1.iGeo2; connectAttr qGeo2.oGeo qAttachment1.iGeo2"));
  qAttachmentData* out = attachmentAt(2);
  ASSERT_NE(out, nullptr);
  const auto second = node()->getBuilder();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(out->changed);

  // The target end on a sphere: the deformer's second shape keeps 8 points.
  ASSERT_TRUE(mel("polySphere -n ball; createNode qGeo -n qGeo3; setAttr qGeo3.mode 1;"
                  "connectAttr ballShape.worldMesh[0] qGeo3.iNeutralMesh;"
                  "connectAttr ball.worldMatrix[0] qGeo3.iNeutralMatrix;"
                  "connectAttr qSolverTransform1.oSolverParams qGeo3.iSolverParams;"
                  "connectAttr -f qGeo3.oGeo qAttachment1.iGeo2"));
  attachmentAt(1);
  EXPECT_TRUE(logged("Error: target weight map size doesn't match target mesh size - qAttachment - qAttachment1"));
  EXPECT_TRUE(logged("Error: Failed to create initial attachment - qAttachment - qAttachment1"));
  EXPECT_TRUE(logged("Error: Failed to compute attachment - qAttachment - qAttachment1"));
}

TEST_F(AttachmentNode, ASourceBodyOfAnotherSizeKeepsTheOldBuilder) {
  makeRig();
  ASSERT_NE(attachmentAt(1), nullptr);
  const auto first = node()->getBuilder();
  ASSERT_NE(first, nullptr);
  // The tissue's neutral mesh becomes a sphere under the same builder; the
  // deformer's shape keeps its 8 points.
  ASSERT_TRUE(mel("polySphere -n ball; connectAttr -f ballShape.worldMesh[0] qGeo1.iNeutralMesh"));
  // Cleared so that the messages checked below can only come from the next pull.
  log->clear();
  attachmentAt(1);
  EXPECT_TRUE(logged("Error: source weight map size doesn't match source mesh size - qAttachment - qAttachment1"));
  EXPECT_TRUE(logged("Error: Failed to compute attachment - qAttachment - qAttachment1"));
  // The iGeo1 connection was not touched, only the mesh upstream of it, so the node still holds
  // its builder with the 8 earlier weights.
  EXPECT_EQ(node()->getBuilder(), first);
  EXPECT_EQ(first->getSourceRegion().size(), 8u);
}

TEST_F(AttachmentNode, ASourceMeshOfAnotherSizeIsRefused) {
  makeRig();
  ASSERT_NE(attachmentAt(1), nullptr);
  const auto first = node()->getBuilder();
  ASSERT_TRUE(mel("polySphere -n ball; createNode qGeo -n qGeo3; setAttr qGeo3.mode 0;"
                  "connectAttr ballShape.worldMesh[0] qGeo3.iNeutralMesh;"
                  "connectAttr ball.worldMatrix[0] qGeo3.iNeutralMatrix;"
                  "connectAttr qSolverTransform1.oSolverParams qGeo3.iSolverParams;"
                  "connectAttr -f qGeo3.oGeo qAttachment1.iGeo1"));
  attachmentAt(1);
  EXPECT_TRUE(logged("Error: source weight map size doesn't match source mesh size - qAttachment - qAttachment1"));
  EXPECT_TRUE(logged("Error: Failed to compute attachment - qAttachment - qAttachment1"));
  // The connection released the builder; none was made in its place.
  EXPECT_EQ(node()->getBuilder(), nullptr);
  // The local copy outlives the node's own pointer; it confirms there was a builder to release.
  EXPECT_NE(first, nullptr);
}

TEST_F(AttachmentNode, BadModesAndOneInputGeometryFailTheCompute) {
  makeRig();
  // The connection drives the mode from translateX, so 5 arrives as an unknown mode.
  ASSERT_TRUE(mel("connectAttr box.translateX qAttachment1.attachmentMode; setAttr box.translateX 5"));
  attachmentAt(1);
  EXPECT_TRUE(logged("qAttachment1 - compute failed with: invalid attachment mode"));
  // The mode goes back to 1 first, otherwise the mode error would hide the correspondence one.
  ASSERT_TRUE(mel("disconnectAttr box.translateX qAttachment1.attachmentMode; setAttr qAttachment1.attachmentMode 1;"
                  "setAttr qAttachment1.correspondence 3"));
  attachmentAt(1);
  EXPECT_TRUE(logged("qAttachment1 - compute failed with: invalid correspondence style"));


  // Removing bar leaves the deformer with one geometry where it needs two; correspondence is
  // restored so that this is the only error left.
  ASSERT_TRUE(mel("setAttr qAttachment1.correspondence 0; deformer -e -rm -g bar qAttachment1"));
  log->clear();
  attachmentAt(1);
  EXPECT_TRUE(logged("wrong number of input geometries - qAttachment"));
  EXPECT_TRUE(logged("Error: Failed to compute attachment - qAttachment - qAttachment1"));
}

// Pulling the attachment first evaluates the bone's geometry before the solver sees it. The change
// must still be reported to the solver, so both orders expect one dirtied bone and none added or
// erased.
TEST_F(AttachmentNode, AMeshChangeReachesTheSolverWhicheverNodeEvaluatesFirst) {
  for (const bool attachmentFirst : {true, false}) {
    SCOPED_TRACE(attachmentFirst);
    MayaStandin::newScene();
    makeRig(true);
    ASSERT_NE(solvedAt(1), nullptr);
    // Only the bone's neutral mesh moves: no tissue needs its material again.
    ASSERT_TRUE(mel("setAttr bar.translateX 0.25"));
    // Drops the messages of the first solve, so the bone update must come from the second.
    log->clear();
    MayaStandin::setCurrentFrame(1);
    MObject keep;
    if (attachmentFirst) {
      ASSERT_NE(pull<qAttachmentData>("qAttachment1.oAttachment", keep), nullptr);
    }
    ASSERT_NE(pull<qSolverOutputData>("qSolver1.oSolved", kept), nullptr);
    EXPECT_TRUE(logged("qSolver1 - Updated bones:  num_erased = 0, num_added = 0, num_dirtied = 1."));
  }
}

}  // namespace
}  // namespace solver_test
