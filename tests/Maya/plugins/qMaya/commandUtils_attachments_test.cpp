// The main command's attachment flags on hand-wired bodies: the selection
// checks, the new attachment's wiring, weights, id and solver element, the
// goal variant with its shared envelope, and the swap of source and target.
#include <string>
#include <vector>

#include <maya/MFnNumericAttribute.h>

#include "RigEdits.h"

namespace solver_test {
namespace {

class Attachments : public RigEditSession {};

TEST_F(Attachments, TheSelectionMustBeTwoBodiesOfTheSolverAndNotTwoBones) {
  ASSERT_TRUE(mel("polyCube -n A; polyCube -n B; polyCube -n C; polyCube -n P; polyCube -n Q; select -cl"));
  tissue("A");
  bone("B");
  bone("C");
  // Q is a body on no solver: its geo node takes no solver parameters.
  ASSERT_TRUE(mel("createNode qGeo -n qGeoQ; connectAttr Q.worldMatrix[0] qGeoQ.iNeutralMatrix;"
                  "createNode qTissue -n qTissueQ; connectAttr qGeoQ.oGeo qTissueQ.iGeo"));
  const std::string before = dump();
  const struct {
    const char* select;
    const char* message;
  } cases[] = {
      {"A", "Attachments require two orvane objects, but there is only 1 object selected"},
      {"A B C", "Attachments require two orvane objects, but there are 3 objects selected"},
      {"B C", "Cannot create an attachment between two bones"},
      {"A P",
       "Cannot create attachment. Both selected objects must be orvane objects. You may need to convert Maya "
       "meshes to tissues, cloth or bones"},
      {"A Q", "Selected object is attached to different solver than the selected solver"},
      {"A.f[0] B", "Non-vertex components were selected. This command only permits selecting vertices"},
      {"A.vtx[0] B.e[1]", "Non-vertex components were selected. This command only permits selecting vertices"},
  };
  for (const auto& c : cases) {
    refused(std::string("select -r ") + c.select + "; orvane -a", c.message);
    EXPECT_EQ(dump(), before) << c.select;
  }
  EXPECT_EQ(result("ls -type qAttachment"), "");
}

// A tissue with its first three vertices selected, attached to a bone: the
// source's weights are 1 there and 0 elsewhere, the target's stay unpainted;
// the attachment takes the solver's next id and the iAttachment element
// after the largest one, and sits before the embedder on the tissue.
TEST_F(Attachments, AnAttachmentIsWiredBetweenTheTwoGeoNodes) {
  ASSERT_TRUE(mel("polyCube -n A; polyCube -n B; setAttr B.translateY 1; select -cl"));
  tissue("A");
  bone("B");
  ASSERT_TRUE(mel("createNode qAttachment -n spare; connectAttr spare.oAttachment qSolver1Shape.iAttachment[0];"
                  "connectAttr spare.oAttachment qSolver1Shape.iAttachment[5];"
                  "setAttr qSolver1Shape.uniqueIntegerHi 2; setAttr qSolver1Shape.uniqueIntegerLo -1"));
  EXPECT_EQ(undoable("select -r A.vtx[0:2] B; orvane -attachment"), "qAttachment1");
  // 0x2FFFFFFFF + 1 carries into the high half; the low half comes first.
  EXPECT_EQ(result("getAttr qSolver1Shape.uniqueIntegerHi") + " " + result("getAttr qSolver1Shape.uniqueIntegerLo"),
            "3 0");
  EXPECT_EQ(result("getAttr qAttachment1.uniqueID"), "0 3");
  EXPECT_EQ(sources("qAttachment1.iGeo1"), "qGeoA.oGeo");
  EXPECT_EQ(sources("qAttachment1.iGeo2"), "qGeoB.oGeo");
  EXPECT_EQ(sources("qSolver1Shape.iAttachment[6]"), "qAttachment1.oAttachment");
  EXPECT_EQ(weights("qAttachment1", 0), std::vector<double>({1, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(weights("qAttachment1", 1).empty());
  // Geometry 0 is the source and 1 the target. The embedder stays last on
  // the tissue; the bone has no embedder and ends with the attachment.
  EXPECT_EQ(sources("AShape.inMesh"), "qEmbedder1.outputGeom[0]");
  EXPECT_EQ(sources("BShape.inMesh"), "qAttachment1.outputGeom[1]");
  // The undo did not give the id back: a second attachment draws the next.
  ASSERT_TRUE(mel("select -r B A; orvane -a"));
  EXPECT_EQ(result("getAttr qAttachment2.uniqueID"), "1 3");
  EXPECT_EQ(sources("qSolver1Shape.iAttachment[7]"), "qAttachment2.oAttachment");
  EXPECT_EQ(sources("qAttachment2.iGeo1"), "qGeoB.oGeo");
  EXPECT_TRUE(weights("qAttachment2", 0).empty());
}

TEST_F(Attachments, TissueClothAndBonePairsAreAcceptedInEitherOrder) {
  ASSERT_TRUE(mel("polyCube -n T; polyCube -n U; polySphere -n K -sx 4 -sy 3; polyCube -n B; select -cl"));
  tissue("T");
  tissue("U");
  cloth("K");
  bone("B");
  int made = 0;
  for (const char* pair : {"T B", "B T", "K B", "T U", "K T"}) {
    log->clear();
    EXPECT_TRUE(mel(std::string("select -r ") + pair + "; orvane -a")) << pair;
    EXPECT_EQ(MayaStandin::lastResult(), "qAttachment" + std::to_string(++made)) << pair;
  }
}

// The goal variant: fixed, by vertex number, without offset, renamed, and
// driven by one envelope on the solver transform; its bone stops colliding
// unless the collision volume is locked.
TEST_F(Attachments, GoalAttachmentsShareTheSolverTransformsEnvelope) {
  ASSERT_TRUE(mel("polyCube -n T; polyCube -n G; polyCube -n Tb; polyCube -n Gb; polySphere -n S; select -cl"));
  tissue("T");
  bone("G");
  tissue("Tb");
  bone("Gb");
  bone("S");
  const std::string before = dump();
  const struct {
    const char* select;
    const char* message;
  } cases[] = {
      {"T", "Goal attachment requires 2 objects, but there is 1 selected"},
      {"T G Gb", "Goal attachment requires 2 objects, but there are 3 selected"},
      {"G T", "First object must be a tissue"},
      {"T Tb", "Second object must be a bone"},
      {"T S", "Goal source and target meshes must have same topology"},
      {"T.f[2] G", "Non-vertex components were selected. This command only permits selecting vertices"},
  };
  for (const auto& c : cases) {
    refused(std::string("select -r ") + c.select + "; orvane -ga", c.message);
    EXPECT_EQ(dump(), before) << c.select;
  }

  EXPECT_EQ(undoable("select -r T G; orvane -goalingAttachment"), "qGoalAttachment1");
  EXPECT_EQ(result("getAttr qGoalAttachment1.attachmentMode"), "1");
  EXPECT_EQ(result("getAttr qGoalAttachment1.correspondence"), "1");
  EXPECT_EQ(result("getAttr qGoalAttachment1.maintainOffset"), "0");
  EXPECT_EQ(sources("qGoalAttachment1.envelope"), "qSolver1.goalEnvelope");
  EXPECT_EQ(result("getAttr qSolver1.goalEnvelope"), "1");
  EXPECT_EQ(result("getAttr qBoneG.collisions") + result("getAttr qBoneG.collisionVolume"), "00");
  MFnNumericAttribute envelope(MFnDependencyNode(node("qSolver1")).attribute("goalEnvelope"));
  EXPECT_TRUE(envelope.isKeyable());
  double low = -1;
  EXPECT_TRUE(envelope.getMin(low));
  EXPECT_EQ(low, 0.0);

  // A locked collision volume stays as it is; the envelope is shared.
  ASSERT_TRUE(mel("setAttr -lock on qBoneGb.collisionVolume"));
  EXPECT_EQ(undoable("select -r Tb Gb; orvane -ga"), "qGoalAttachment2");
  EXPECT_EQ(sources("qGoalAttachment2.envelope"), "qSolver1.goalEnvelope");
  EXPECT_EQ(result("getAttr qBoneGb.collisions") + result("getAttr qBoneGb.collisionVolume"), "01");
  ASSERT_TRUE(mel("setAttr qSolver1.goalEnvelope 0.25"));
  EXPECT_EQ(result("getAttr qGoalAttachment1.envelope") + " " + result("getAttr qGoalAttachment2.envelope"),
            "0.25 0.25");
}

// Swapping exchanges the geo inputs, the two geometries with their outputs
// and the painted weights over both meshes' vertex counts; swapping again
// restores every connection.
TEST_F(Attachments, SwappingExchangesSourceAndTargetAndTwiceRestores) {
  ASSERT_TRUE(mel("polyCube -n A; polySphere -n B -sx 4 -sy 3; select -cl"));  // 8 and 10 vertices
  tissue("A");
  bone("B");
  ASSERT_TRUE(mel("select -r A.vtx[1] A.vtx[6] B; orvane -a"));
  ASSERT_TRUE(mel("setAttr qAttachment1.weightList[1].weights[2] 0.5"));
  const std::string input0 = sources("qAttachment1.input[0].inputGeom");
  const std::string input1 = sources("qAttachment1.input[1].inputGeom");
  const std::string output0 = result("listConnections -s 0 -p 1 qAttachment1.outputGeom[0]");
  const std::string output1 = result("listConnections -s 0 -p 1 qAttachment1.outputGeom[1]");
  ASSERT_FALSE(input0.empty() || input1.empty() || output0.empty() || output1.empty());
  const std::vector<std::string> wired = connections();

  refused("select -r qSolver1Shape; orvane -sai", "No attachments selected.");
  EXPECT_EQ(undoable("select -r qAttachment1 qGeoA; orvane -swapAttachmentInputs"), "");
  EXPECT_EQ(sources("qAttachment1.iGeo1"), "qGeoB.oGeo");
  EXPECT_EQ(sources("qAttachment1.iGeo2"), "qGeoA.oGeo");
  EXPECT_EQ(sources("qAttachment1.input[0].inputGeom"), input1);
  EXPECT_EQ(sources("qAttachment1.input[1].inputGeom"), input0);
  EXPECT_EQ(result("listConnections -s 0 -p 1 qAttachment1.outputGeom[0]"), output1);
  EXPECT_EQ(result("listConnections -s 0 -p 1 qAttachment1.outputGeom[1]"), output0);
  // The sphere's ten weights (unpainted ones read 1) go to geometry 0, the
  // cube's eight to geometry 1.
  EXPECT_EQ(weights("qAttachment1", 0), std::vector<double>({1, 1, 0.5, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(weights("qAttachment1", 1), std::vector<double>({0, 1, 0, 0, 0, 0, 1, 0}));

  // Back again: the cube's weights return, and the two beyond its count stay.
  ASSERT_TRUE(mel("select -r qAttachment1; orvane -sai"));
  EXPECT_EQ(connections(), wired);
  EXPECT_EQ(weights("qAttachment1", 0), std::vector<double>({0, 1, 0, 0, 0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(weights("qAttachment1", 1), std::vector<double>({1, 1, 0.5, 1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace solver_test
