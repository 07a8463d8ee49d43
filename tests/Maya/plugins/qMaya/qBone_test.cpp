// The bone node: the contact settings, the enable flag and the animated points
// it writes into the shared bone, and its answers to a wrong mesh.
#include <cmath>
#include <string>
#include <vector>

#include "Maya/plugins/qMaya/qBone.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

// Feeds one unit cube to the bone node twice, as the neutral mesh behind its geometry input and as
// the mesh that animates it. The tests change an attribute, pull qBone1.oGeo at a chosen frame and
// inspect the bone inside the output. That bone is shared between pulls, so a pointer taken from
// the first one shows what later ones wrote. The output's changed flag belongs to a single pull
// and is read anew each time.
class BoneNode : public SolverSession {
protected:
  /// box (a unit cube at (0, 3, 0)) -> qGeo1 (bone) -> qBone1, the box's
  /// world mesh animating it.
  void makeBone() {
    // Has to run first, because the commands below connect to qSolverTransform1.
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; setAttr box.translateY 3; createNode qGeo -n qGeo1; setAttr qGeo1.mode 1;"
                    "connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qBone -n qBone1; connectAttr qGeo1.oGeo qBone1.iGeo;"
                    "connectAttr boxShape.worldMesh[0] qBone1.animatedMesh"));
  }
  // Each call reuses kept, so read the returned data before pulling again. The result is null when
  // the node refuses its inputs.
  qGeoData* boneAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qGeoData>("qBone1.oGeo", kept);
  }
};

TEST_F(BoneNode, ContactSettingsAndEnableReachTheBoneAndFlagAChange) {
  makeBone();
  qGeoData* out = boneAt(1);
  ASSERT_NE(out, nullptr);
  const auto bone = out->bone;
  ASSERT_NE(bone, nullptr);
  Orvane::CollisionParameters c = bone->getCollisionParameters();
  EXPECT_EQ(c.contactStiffness, 1e6f);
  EXPECT_FALSE(c.selfCollisions);
  EXPECT_EQ(c.collisionPointSpacing, 1e99);

  // The stiffness is contactStiffness times ten to the power contactStiffnessExp: 2.5 and 3 give
  // 2500. The second case still has exponent 3, so -4 would come to -4000, and the bone gets 0
  // instead.
  struct Case {
    std::string set;
    float stiffness;
  } cases[] = {{"setAttr qBone1.contactStiffness 2.5; setAttr qBone1.contactStiffnessExp 3", 2500.0f},
               {"setAttr qBone1.contactStiffness -4", 0.0f}};
  for (const Case& k : cases) {
    ASSERT_TRUE(mel(k.set));
    out = boneAt(2);
    ASSERT_NE(out, nullptr);
    // Read through the pointer from the first pull, which proves that the node updates the shared
    // bone and does not replace it.
    EXPECT_EQ(bone->getCollisionParameters().contactStiffness, k.stiffness) << k.set;
    EXPECT_TRUE(out->changed) << k.set;
  }

  // Nothing changed: the flag is what came from upstream.
  ASSERT_TRUE(mel("setAttr qBone1.hardContact 1; setAttr qBone1.collisions 0"));
  out = boneAt(2);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  c = bone->getCollisionParameters();
  EXPECT_TRUE(c.hardContact);
  EXPECT_FALSE(c.collisions);
  out = boneAt(3);
  ASSERT_NE(out, nullptr);
  // A new frame with the same settings does not raise the flag.
  EXPECT_FALSE(out->changed);

  ASSERT_TRUE(mel("setAttr qBone1.enable 0"));
  out = boneAt(3);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_FALSE(bone->enabled());
  // The log is not cleared in this test, so the negative stiffness is covered too: it is raised to
  // 0 without an error.
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(BoneNode, AnimatedPointsMoveTheBoneOnlyWhenTheyChange) {
  makeBone();
  // Moves simulation space away from world space, so points written without the conversion would
  // be off by 1 in x.
  ASSERT_TRUE(mel("setAttr qSolverTransform1.translateX 1"));
  qGeoData* out = boneAt(1);
  ASSERT_NE(out, nullptr);
  const auto bone = out->bone;
  const auto version = bone->poseVersion();
  out = boneAt(2);
  ASSERT_NE(out, nullptr);
  // The frame moved on but the points did not, so the pose must not be written again.
  EXPECT_EQ(bone->poseVersion(), version);

  ASSERT_TRUE(mel("setAttr box.translateZ 2"));
  // A cube corner at world (0.5, 3.5, 0.5) is (-0.5, 3.5, 0.5) in simulation space and ends at z
  // 2.5.
  out = boneAt(2);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(bone->poseVersion(), version);
  // Simulation space: world seen from the transform at x 1.
  for (std::size_t i = 0; i < bone->vertexPositions().size(); ++i)
    EXPECT_EQ(bone->vertexPositions()[i], bone->restPositions()[i] + Eigen::Vector3d(0, 0, 2)) << i;
}

TEST_F(BoneNode, APointThatIsNotFiniteFailsTheCheckAndLeavesTheBoneWhereItWas) {
  makeBone();
  qGeoData* out = boneAt(1);
  ASSERT_NE(out, nullptr);
  const auto bone = out->bone;
  const std::vector<Eigen::Vector3d> before = bone->vertexPositions();
  // 1e308 puts the corners beyond the range of a float. With 1e20 they lie at 5e19, which is still
  // finite, yet they are refused too, so the check also limits the size of a coordinate.
  for (const char* scale : {"1e308", "1e20"}) {
    ASSERT_TRUE(mel(std::string("setAttr box.scaleX ") + scale));
    // Cleared for each scale, so that the second one has to log its own message.
    log->clear();
    boneAt(2);
    EXPECT_TRUE(logged("qBone qBone1 - mesh failed basic quality checks:  -badVertexCoordinates")) << scale;
    EXPECT_EQ(bone->vertexPositions(), before) << scale;
  }
}

TEST_F(BoneNode, AnotherVertexCountFailsThroughTheGuard) {
  makeBone();
  ASSERT_NE(boneAt(1), nullptr);
  // The cube has 8 vertices and the default sphere 382, so the new positions cannot fit the bone.
  ASSERT_TRUE(mel("polySphere -n ball; connectAttr -f ballShape.worldMesh[0] qBone1.animatedMesh"));
  boneAt(2);
  EXPECT_TRUE(logged("qBone1 - compute failed with: new positions must have same size as old positions"));
}

TEST_F(BoneNode, MissingInputsAreRefusedWithoutWritingTheOutput) {
  ASSERT_TRUE(mel("createNode qBone -n qBone1"));
  EXPECT_EQ(boneAt(1), nullptr);
  // Without geometry at iGeo the node gives no output and stays quiet; a missing animated mesh,
  // below, is reported.
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());

  makeBone();
  ASSERT_TRUE(mel("disconnectAttr boxShape.worldMesh[0] qBone1.animatedMesh"));
  EXPECT_EQ(boneAt(1), nullptr);
  EXPECT_TRUE(logged("animated mesh is null on qBone1"));

}

TEST_F(BoneNode, GeometryPassesThroughBetweenIGeoAndOGeoOnly) {
  ASSERT_TRUE(mel("createNode qBone -n qBone1"));
  auto* bone = userNode<qBone>("qBone1");
  // The two geometry plugs lead to each other, and any other plug, such as enable, leads nowhere.
  EXPECT_EQ(bone->passThroughToOne(plug("qBone1.iGeo")).name(), plug("qBone1.oGeo").name());
  EXPECT_EQ(bone->passThroughToOne(plug("qBone1.oGeo")).name(), plug("qBone1.iGeo").name());
  EXPECT_TRUE(bone->passThroughToOne(plug("qBone1.enable")).isNull());
}

}  // namespace
}  // namespace solver_test
