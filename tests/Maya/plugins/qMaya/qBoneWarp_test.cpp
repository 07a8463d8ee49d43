// The bone warp node: a rigid motion of the cage moves a painted bone by the
// same motion (checked against the motion applied to an undeformed copy),
// envelope 0 gives the input and the rest frames, each setting rebuilds only
// what it changes, a reopened scene reads the bone tet meshes back, and
// degenerate, unpainted, cleared and non-finite bones fail or keep their
// input with a message, and a selected bone draws its landmark frames.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <maya/MFnMesh.h>
#include <maya_standin/DrawLog.h>
#include <maya_standin/TestHooks.h>

#include "Maya/plugins/qMaya/qBoneWarp.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "Tavrin/TetMesh.h"
#include "Tulvard/HarmonicWarper.h"
#include "WarpRig.h"

namespace solver_test {
namespace {

// Drives the bone warp node through scene commands: two cube cages, src and tgt, deform one or
// more spheres, and the tests pull the spheres' world points and compare them with points worked
// out separately. The node evaluates when its output is pulled, so a test clears the log, changes
// an attribute, pulls, and then counts the messages. Those counts, taken by the start or the end
// of a message, show which intermediate results were rebuilt.
class BoneWarpNode : public WarpSession {
 protected:
  /// 4-unit cube cages src and tgt.
  void makeCages() { ASSERT_TRUE(mel("polyCube -w 4 -h 4 -d 4 -n src; polyCube -w 4 -h 4 -d 4 -n tgt")); }
  /// The bone warp the command makes on the cages and `bones`, renamed bw.
  void warpBones(const std::string& bones, const std::string& flags = "") {
    // The rename relies on the new node being called qBoneWarp1, so call this once per scene. The
    // selection is emptied at the end because a selected bone draws its landmarks, and the drawing
    // test starts from nothing drawn.
    ASSERT_TRUE(mel("select -r src tgt " + bones + "; qBoneWarp " + flags + "; rename qBoneWarp1 bw; select -cl"));
  }
  qBoneWarpNode* warp() { return userNode<qBoneWarpNode>("bw"); }
  // Each comparison adds 0 or 1. The length test has to come first: for a message shorter than the
  // suffix the unsigned subtraction would wrap and compare would throw.
  int endingWith(const std::string& suffix) const {
    int n = 0;
    for (const auto& m : log->messages())
      n += m.message.size() >= suffix.size() &&
           m.message.compare(m.message.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
  }
  // Searching backwards from position 0 can match at the very start only, so the rest of the
  // message is not scanned.
  int startingWith(const std::string& prefix) const {
    int n = 0;
    for (const auto& m : log->messages()) n += m.message.rfind(prefix, 0) == 0;
    return n;
  }
};

// Must stay equal to the rotateZ 30 and translate 1 2 3 set on tgt below. The point (1, 0, 0) goes
// to about (1.866, 2.5, 3): turned first, then moved.
const Eigen::Matrix3d kRotation = Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ()).toRotationMatrix();
const Eigen::Vector3d kMove(1, 2, 3);

TEST_F(BoneWarpNode, ARigidCageMotionMovesTheBoneRigidlyAndEnvelopeZeroGivesTheInputAndRestFrames) {
  makeCages();
  // ref has the same shape and scale as bone but is not handed to the warp, so its world points
  // remain the rest shape.
  ASSERT_TRUE(
      mel("polySphere -n bone; setAttr bone.scale 1.5 0.4 0.4; polySphere -n ref; setAttr ref.scale 1.5 0.4 0.4"));
  warpBones("bone");
  ASSERT_TRUE(mel("setAttr tgt.rotateZ 30; setAttr tgt.translate 1 2 3"));
  // src stays at the origin unrotated, so the motion from src to tgt is exactly the transform of
  // tgt, and applying it to these points gives the expected bone.
  const Points rest = worldPoints("refShape");
  Points expected;
  for (const Eigen::Vector3d& p : rest) expected.push_back(kRotation * p + kMove);
  EXPECT_LT(maxDistance(worldPoints("boneShape"), expected), 1e-8);
  // One landmark at each end painted by the command, each frame the moved
  // landmark turned by the cage's rotation.
  const std::vector<Eigen::Vector3d> landmarks = warp()->landmarks().at(0);
  ASSERT_EQ(landmarks.size(), 2u);
  const std::vector<Eigen::Matrix4d>& frames = warp()->landmarkFrames().at(0);
  ASSERT_EQ(frames.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_LT((frames[k].block<3, 3>(0, 0) - kRotation).norm(), 1e-8);
    // Column 3 of a frame holds its position and the upper left 3x3 block its rotation.
    EXPECT_LT((frames[k].block<3, 1>(0, 3) - (kRotation * landmarks[k] + kMove)).norm(), 1e-8);
  }

  ASSERT_TRUE(mel("setAttr bw.envelope 0"));
  // This pull evaluates the node at envelope 0, so it has to come before the frames and tet
  // positions are read below.
  EXPECT_LT(maxDistance(worldPoints("boneShape"), rest), 1e-12);
  for (std::size_t k = 0; k < 2; ++k) {
    Eigen::Matrix4d restFrame = Eigen::Matrix4d::Identity();
    restFrame.block<3, 1>(0, 3) = landmarks[k];
    // Compared exactly: at envelope 0 the frame has to be the identity with the landmark itself as
    // position, with no rounding left from a solve.
    EXPECT_EQ(warp()->landmarkFrames().at(0)[k], restFrame);
  }
  EXPECT_EQ(warp()->boneTetPositions().at(0), Orvane::getTetMeshPositions(*warp()->boneTetMeshes().at(0)));
}

TEST_F(BoneWarpNode, AZeroExtentBoneFailsItsTetMeshWithTheDegenerateMessage) {
  makeCages();
  ASSERT_TRUE(mel("polySphere -n bone; setAttr bone.scale 0 0 0"));
  warpBones("bone");
  // The points are not used; the call is there to make the node evaluate and log its failure.
  // Scale 0 has put all vertices on one point.
  worldPoints("boneShape");
  EXPECT_GE(count("qBoneWarp: Failure tetrahedralizing mesh - exception: Degenerate bone encountered - qBoneWarp."), 1);
}

TEST_F(BoneWarpNode, EachSettingRebuildsOnlyWhatItChanges) {
  makeCages();
  ASSERT_TRUE(
      mel("polySphere -r 0.4 -sx 8 -sy 6 -n boneA; setAttr boneA.translateX -1;"
          "polySphere -r 0.4 -sx 8 -sy 6 -n boneB;"
          "polySphere -r 0.4 -sx 8 -sy 6 -n boneC; setAttr boneC.translateX 1; setAttr boneC.scaleX 2"));
  warpBones("boneA boneB boneC");
  // Each bone's output is pulled, so that a count of zero afterwards means the work was not
  // needed, not that nobody asked for it.
  const auto pullAll = [] {
    for (const char* shape : {"boneAShape", "boneBShape", "boneCShape"}) worldPoints(shape);
  };
  const auto weightBuilds = [this](int index) {
    // The message ends in the bone's index, which lets the count tell one bone's weights from
    // another's.
    return endingWith("qBoneWarp::buildBoneShapeDeformer: " + std::to_string(index));
  };
  pullAll();
  EXPECT_EQ(startingWith("  Tet mesh created: "), 3);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(warp()->landmarks().at(i).size(), 2u) << i;

  log->clear();
  ASSERT_TRUE(mel("setAttr bw.boneTetMeshResolution 20"));
  pullAll();
  // A new resolution replaces all three tet meshes, and the weights are built on those, so each
  // bone also gets one new weight build.
  EXPECT_EQ(startingWith("  Tet mesh created: "), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(weightBuilds(i), 1) << i;
  // Bone 2's tet mesh is the mesher's at the diagonal / 20.
  Orvane::TriMeshData bone;
  MObject data;
  // The cages still coincide here, so the warped output lies where the input does and can stand
  // for the mesh the node was given.
  ASSERT_TRUE(plug("boneCShape.worldMesh[0]").getValue(data));
  ASSERT_TRUE(qMaya::extractTriMesh(MFnMesh(data), MSpace::kWorld, bone));
  const Eigen::AlignedBox3d box = bone.view().boundingBox();
  // boneC is 1.6 by 0.8 by 0.8, so its diagonal is about 1.96 and the spacing about 0.098.
  const auto expected = Orvane::makeRedGreenTetMesh(bone.view(), (box.max() - box.min()).norm() / 20, 0, 0);
  EXPECT_EQ(warp()->boneTetMeshes().at(2)->getNumVertices(), expected->getNumVertices());
  EXPECT_EQ(warp()->boneTetMeshes().at(2)->getNumElements(), expected->getNumElements());

  log->clear();
  ASSERT_TRUE(mel("setAttr bw.maxIterations 5"));
  pullAll();
  // The iteration limit concerns the weights alone: the tet meshes are neither created again nor
  // read back from their plug.
  EXPECT_EQ(startingWith("  Tet mesh created: "), 0);
  EXPECT_EQ(startingWith("  Bone tet mesh for mesh "), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(weightBuilds(i), 1) << i;

  // A vertex away from both painted poles opens a third landmark.
  log->clear();
  // The list index is the bone and the landmark index a vertex of it, so bones 0 and 1 have to
  // keep their weights.
  ASSERT_TRUE(mel("setAttr bw.landmarkList[2].landmarks[20] 1"));
  pullAll();
  EXPECT_EQ(weightBuilds(0), 0);
  EXPECT_EQ(weightBuilds(1), 0);
  EXPECT_EQ(weightBuilds(2), 1);
  EXPECT_EQ(startingWith("  Tet mesh created: "), 0);
  EXPECT_EQ(warp()->landmarks().at(2).size(), 3u);
}

TEST_F(BoneWarpNode, AReopenedSceneReadsTheBoneTetMeshesBack) {
  makeCages();
  ASSERT_TRUE(mel("polySphere -r 0.5 -sx 8 -sy 6 -n bone; setAttr bone.scaleX 2"));
  warpBones("bone");
  ASSERT_TRUE(mel("setAttr tgt.translate 0.5 0 0"));
  const Points before = worldPoints("boneShape");
  EXPECT_EQ(startingWith("  Tet mesh created: "), 1);
  // The second round saves the scene that the first one reopened, so the points have passed
  // through both files by the end and must still equal the first result.
  for (const char* name : {"bone_warp.oma", "bone_warp.omb"}) {
    SCOPED_TRACE(name);
    const std::string path = ::testing::TempDir() + name;
    ASSERT_TRUE(MayaStandin::saveScene(path));
    ASSERT_TRUE(MayaStandin::openScene(path));
    log->clear();
    EXPECT_LT(maxDistance(worldPoints("boneShape"), before), 1e-12);
    EXPECT_EQ(startingWith("  Tet mesh created: "), 0);
    // One read and no creation show that the mesh came from the file, not from a mesher run that
    // happened to give the same points.
    EXPECT_EQ(startingWith("  Bone tet mesh for mesh 0 read from plug: "), 1);
    std::remove(path.c_str());
  }
}

TEST_F(BoneWarpNode, ABoneWithoutLandmarksKeepsItsInputAndSaysSo) {
  makeCages();
  ASSERT_TRUE(
      mel("polySphere -r 0.5 -sx 8 -sy 6 -n bone; setAttr bone.scaleX 2; polySphere -r 0.5 -sx 8 -sy 6 -n ref;"
          "setAttr ref.scaleX 2; setAttr tgt.translate 0.5 0 0"));
  // Made without the qBoneWarp command, which is what paints the landmarks, so the node starts
  // with none. The cage is already shifted by 0.5, so any warping would show.
  makeWarp("qBoneWarp", "bw", "bone");
  EXPECT_LT(maxDistance(worldPoints("boneShape"), worldPoints("refShape")), 1e-12);

  // Painted, it follows the cage; cleared again, it is back to its input.
  ASSERT_TRUE(mel("setAttr bw.landmarkList[0].landmarks[0] 1; setAttr bw.landmarkList[0].landmarks[40] 1"));
  Points moved = worldPoints("refShape");
  // A cage that is only translated carries every bone point by the same 0.5 in x.
  for (Eigen::Vector3d& p : moved) p.x() += 0.5;
  EXPECT_LT(maxDistance(worldPoints("boneShape"), moved), 1e-8);
  log->clear();
  ASSERT_TRUE(mel("setAttr bw.landmarkList[0].landmarks[0] 0; setAttr bw.landmarkList[0].landmarks[40] 0"));
  EXPECT_LT(maxDistance(worldPoints("boneShape"), worldPoints("refShape")), 1e-12);
  // The log was cleared after the bone had been painted, so the message belongs to the cleared
  // landmarks and not to the first, unpainted pull.
  EXPECT_TRUE(logged("Error: Empty landmarks encountered - qBoneWarp."));
}

TEST_F(BoneWarpNode, NonFiniteBonePointsFailTheEvaluationWithAnErrorLine) {
  makeCages();
  ASSERT_TRUE(mel("polySphere -r 0.5 -sx 8 -sy 6 -n bone; setAttr bone.scaleX 2"));
  warpBones("bone");
  ASSERT_TRUE(mel("setAttr tgt.translate 0.5 0 0"));
  const Points moved = worldPoints("boneShape");
  log->clear();
  // NaN in the translation makes the world y of every bone point NaN.
  ASSERT_TRUE(plug("bone.translateY").setDouble(std::numeric_limits<double>::quiet_NaN()));
  worldPoints("boneShape");
  bool errorLine = false;
  for (const auto& m : log->messages()) errorLine |= m.verbosity == corelog::Verbosity_ERROR;
  EXPECT_TRUE(errorLine);
  // Finite again, it warps as before.
  ASSERT_TRUE(plug("bone.translateY").setDouble(0.0));
  // Matching the earlier result shows that the failed evaluation left nothing behind that spoils
  // later ones.
  EXPECT_LT(maxDistance(worldPoints("boneShape"), moved), 1e-8);
}

TEST_F(BoneWarpNode, ASelectedBoneDrawsItsLandmarkFramesAndOnRequestItsTetMesh) {
  makeCages();
  ASSERT_TRUE(mel("polySphere -r 0.5 -sx 8 -sy 6 -n bone; setAttr bone.scaleX 2"));
  warpBones("bone");
  const auto drawn = [] {
    MayaStandin::refresh();
    std::vector<std::string> out;
    for (const std::string& line : MayaStandin::drawLog("qWarpDisplay1Shape")) {
      if (line.rfind("bounds", 0) == 0) continue;
      // The search starts after "mesh ", so the cut falls behind the second word: "mesh points
      // positions[1]: ..." becomes "mesh points". Coordinates then play no part in the comparison.
      out.push_back(line.rfind("mesh", 0) == 0 ? line.substr(0, line.find(' ', 5)) : line);
    }
    return out;
  };
  const std::vector<std::string> frames = {
      "beginDrawable",  "setPointSize 6", "setColor 1 1 0 1", "mesh points", "endDrawable", "beginDrawable",
      "setLineStyle 0", "setLineWidth 3", "setColor 1 0 0 1", "mesh lines",  "endDrawable", "beginDrawable",
      "setLineStyle 0", "setLineWidth 3", "setColor 0 1 0 1", "mesh lines",  "endDrawable", "beginDrawable",
      "setLineStyle 0", "setLineWidth 3", "setColor 0 0 1 1", "mesh lines",  "endDrawable"};
  EXPECT_EQ(drawn(), std::vector<std::string>{});
  ASSERT_TRUE(mel("select -r bone"));
  EXPECT_EQ(drawn(), frames);
  ASSERT_TRUE(mel("setAttr bw.showBoneTetMesh 1; setAttr bw.showTetMesh 0"));
  std::vector<std::string> both = {"beginDrawable", "setLineStyle 0", "setColor 0 0 0 1", "mesh lines", "endDrawable"};
  // The order counts, as the lists are compared element by element: the bone tet mesh is drawn
  // before the landmarks.
  both.insert(both.end(), frames.begin(), frames.end());
  EXPECT_EQ(drawn(), both);
  ASSERT_TRUE(mel("setAttr bw.showLandmarks 0; setAttr bw.showBoneTetMesh 0"));
  // The bone is still selected, so the empty list comes from the two switches.
  EXPECT_EQ(drawn(), std::vector<std::string>{});
}

}  // namespace
}  // namespace solver_test
