// The embedder on the demo rig: the sphere falls freely with its tissue,
// blended by envelope and weights.
#include <cmath>
#include <string>
#include <vector>

#include <maya/MFnMesh.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>
#include <maya/MVector.h>
#include <tbb/global_control.h>

#include "Maya/plugins/qMaya/qEmbedder.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

class Embedder : public SolverSession {
protected:
  void SetUp() override {
    SolverSession::SetUp();
    ASSERT_TRUE(mel("orvaneDemoFallingTissue"));
    MayaStandin::setCurrentFrame(1);
    rest = point(0);
  }
  /// Sphere vertex v in world space at the current frame.
  MPoint point(int v) {
    MSelectionList list;
    list.add("demoSphereShape");
    MDagPath path;
    list.getDagPath(0, path);
    MPoint p;
    MFnMesh(path).getPoint(v, p, MSpace::kWorld);
    return p;
  }
  MPoint at(int frame) {
    for (int f = 2; f <= frame; ++f) {
      MayaStandin::setCurrentFrame(f);
      point(0);
    }
    return point(0);
  }
  static double fall(int f) { return 9.8 * (f - 1) * f / 2 / (24.0 * 24.0); }
  MPoint rest;
};

TEST_F(Embedder, TheSphereFallsFreely) {
  const MPoint p = at(3);
  EXPECT_NEAR(rest.y - p.y, 0.0510417, 1e-7);
  EXPECT_NEAR(rest.y - p.y, fall(3), 1e-6 * fall(3));
  EXPECT_NEAR(p.x, rest.x, 1e-9);
  EXPECT_NEAR(p.z, rest.z, 1e-9);
  EXPECT_EQ(userNode<qEmbedder>("qEmbedder1")->embeddingsBuilt(), 1);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Embedder, HalfWeightMovesHalfAsFarAndEnvelopeZeroLeavesTheInput) {
  ASSERT_TRUE(mel("setAttr qEmbedder1.weightList[0].weights[0] 0.5"));
  MayaStandin::setCurrentFrame(1);
  point(0);
  EXPECT_NEAR(rest.y - at(3).y, fall(3) / 2, 1e-6 * fall(3));
  ASSERT_TRUE(mel("setAttr qEmbedder1.envelope 0"));
  MayaStandin::setCurrentFrame(4);
  EXPECT_FLOAT_EQ(point(0).y, rest.y);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

// Weights beyond the mesh's points weigh nothing; points without one weigh 1.
TEST_F(Embedder, AWeightListLongerThanTheMeshMovesEveryPointFully) {
  ASSERT_TRUE(mel("setAttr qEmbedder1.weightList[0].weights[5000] 0.3"));
  MayaStandin::setCurrentFrame(1);
  point(0);
  EXPECT_NEAR(rest.y - at(3).y, fall(3), 1e-6 * fall(3));
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Embedder, TheFallFollowsTheSolverTransformIntoTheWorld) {
  // Gravity pulls along -y in simulation space; S carries the fall into the world.
  const struct {
    const char* transform;
    MVector fall;
  } cases[] = {{"setAttr qSolverTransform1.scale 2 2 2", {0, -2, 0}},
               {"setAttr qSolverTransform1.rotateZ 90", {1, 0, 0}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mel("setAttr qSolverTransform1.scale 1 1 1; setAttr qSolverTransform1.rotate 0 0 0;"));
    ASSERT_TRUE(mel(c.transform));
    MayaStandin::setCurrentFrame(0);
    point(0);
    MayaStandin::setCurrentFrame(1);
    const MPoint start = point(0);
    EXPECT_NEAR(start.distanceTo(rest), 0, 1e-9) << c.transform;
    const MVector moved = at(3) - start;
    EXPECT_NEAR((moved - fall(3) * c.fall).length(), 0, 1e-6 * fall(3)) << c.transform;
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Embedder, OnlyANewRestMeshIsEmbeddedAgain) {
  const qEmbedder* embedder = userNode<qEmbedder>("qEmbedder1");
  at(3);
  // A world rebuilt on the same tet mesh keeps the embedding.
  MayaStandin::setCurrentFrame(0);
  point(0);
  MayaStandin::setCurrentFrame(1);
  point(0);
  EXPECT_EQ(embedder->embeddingsBuilt(), 1);
  // A re-mesh embeds again, once, and the sphere still follows its tissue.
  ASSERT_TRUE(mel("setAttr qTet1.tetSize 0.4"));
  MayaStandin::setCurrentFrame(0);
  point(0);
  MayaStandin::setCurrentFrame(1);
  const MPoint start = point(0);
  EXPECT_NEAR(start.y - at(3).y, fall(3), 1e-6 * fall(3));
  EXPECT_EQ(embedder->embeddingsBuilt(), 2);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Embedder, ThePointsDoNotDependOnTheThreadCount) {
  ASSERT_TRUE(mel("setAttr qEmbedder1.weightList[0].weights[5] 0.25"));
  const auto frame3 = [&] {
    MayaStandin::setCurrentFrame(0);
    point(0);
    MayaStandin::setCurrentFrame(1);
    point(0);
    at(3);
    MSelectionList list;
    list.add("demoSphereShape");
    MDagPath path;
    list.getDagPath(0, path);
    MPointArray points;
    MFnMesh(path).getPoints(points, MSpace::kObject);
    return std::vector<MPoint>(&points[0], &points[0] + points.length());
  };
  const std::vector<MPoint> many = frame3();
  std::vector<MPoint> one;
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = frame3();
  }
  ASSERT_EQ(one.size(), many.size());
  ASSERT_GT(one.size(), 0u);
  for (std::size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], many[i]) << i;
}

TEST_F(Embedder, AnIndexWithoutBodyDataFails) {
  ASSERT_TRUE(mel("disconnectAttr qGeo1.oGeo qEmbedder1.iGeo[0]"));
  at(2);
  EXPECT_TRUE(logged("qEmbedder qEmbedder1 - No tet mesh geo data at index 0"));
}

// A second render mesh on the embedder without a body record at its index
// fails its own deform; the first mesh still follows the tissue.
TEST_F(Embedder, ASecondMeshWithoutBodyDataFailsAtItsIndex) {
  ASSERT_TRUE(mel("polyCube -n extra; deformer -e -g extraShape qEmbedder1"));
  const MPoint p = at(3);
  EXPECT_NEAR(rest.y - p.y, fall(3), 1e-6 * fall(3));
  MSelectionList list;
  list.add("extraShape");
  MDagPath path;
  list.getDagPath(0, path);
  MPoint corner;
  MFnMesh(path).getPoint(0, corner);
  EXPECT_EQ(corner, MPoint(-0.5, -0.5, 0.5));
  EXPECT_EQ(logAt(corelog::Verbosity_ERROR),
            std::vector<std::string>{"qEmbedder qEmbedder1 - No tet mesh geo data at index 1"});
}

// Oracle: moving the input between start frames keeps the embedding; a new
// point count builds another, once.
TEST_F(Embedder, ReEmbedsOnANewPointCountButNotOnMovedPoints) {
  qEmbedder* embedder = userNode<qEmbedder>("qEmbedder1");
  at(2);
  ASSERT_EQ(embedder->embeddingsBuilt(), 1);
  ASSERT_TRUE(mel("setAttr polySphere1.radius 1.1"));
  MayaStandin::setCurrentFrame(3);
  point(0);
  EXPECT_EQ(embedder->embeddingsBuilt(), 1);
  ASSERT_TRUE(mel("setAttr polySphere1.subdivisionsAxis 14"));
  for (int f = 4; f <= 5; ++f) {
    MayaStandin::setCurrentFrame(f);
    point(0);
    EXPECT_EQ(embedder->embeddingsBuilt(), 2) << f;
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

// Oracle: a mesh embedded through a sub-tissue's record lands where the same
// mesh embedded through its root tissue's record does. A field pushing only
// the root along +x keeps the two bodies apart, were they two.
TEST_F(Embedder, AMeshInASubTissueFollowsTheRootBody) {
  ASSERT_TRUE(mel(
      "polySphere -r 0.5 -sx 8 -sy 6 -n inner; deformer -type qTet -n qTet2 inner; setAttr qTet2.tetSize 0.5;"
      "createNode qGeo -n qGeo2; connectAttr innerShapeOrig.worldMesh[0] qGeo2.iNeutralMesh;"
      "connectAttr inner.worldMatrix[0] qGeo2.iNeutralMatrix;"
      "connectAttr qSolverTransform1.oSolverParams qGeo2.iSolverParams;"
      "createNode qTissue -n qTissue2; connectAttr qGeo2.oGeo qTissue2.iGeo;"
      "connectAttr qTissue1.oChildTissue qTissue2.iParentTissue; connectAttr qTissue2.oGeo qTet2.iGeo;"
      "connectAttr qTet2.oGeo qSolver1.iGeo[1];"
      "deformer -e -g innerShape qEmbedder1; connectAttr qGeo2.oGeo qEmbedder1.iGeo[1];"
      "polySphere -r 0.5 -sx 8 -sy 6 -n twin; deformer -e -g twinShape qEmbedder1;"
      "connectAttr qGeo1.oGeo qEmbedder1.iGeo[2];"
      "gravityField -n pull1 -m 9.8 -dx 1 -dy 0 -dz 0; createNode qFieldAdaptor -n a1;"
      "connectAttr pull1.message a1.field; connectAttr a1.outField qTissue1.fields[0]"));
  const auto points = [](const char* shape) {
    MSelectionList list;
    list.add(shape);
    MDagPath path;
    list.getDagPath(0, path);
    MPointArray p;
    MFnMesh(path).getPoints(p, MSpace::kWorld);
    return p;
  };
  MayaStandin::setCurrentFrame(1);
  const MPointArray start = points("innerShape");
  for (int f = 1; f <= 3; ++f) {
    MayaStandin::setCurrentFrame(f);
    points("demoSphereShape");
    points("innerShape");
    points("twinShape");
  }
  const MPointArray inner = points("innerShape"), twin = points("twinShape");
  ASSERT_EQ(inner.length(), twin.length());
  ASSERT_GT(inner.length(), 0u);
  for (unsigned v = 0; v < inner.length(); ++v) {
    EXPECT_LT(inner[v].distanceTo(twin[v]), 1e-12) << v;
    EXPECT_GT(inner[v].x - start[v].x, 0.01) << v;
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

// The early returns of the deform: each leaves the sphere as it comes in,
// with its line or silently, and the deform answers success.
TEST_F(Embedder, EarlyReturnsLeaveTheInputWithTheirLineOrSilently) {
  const struct {
    const char* what;
    const char* mel;
    const char* line;
  } cases[] = {
      {"envelope 0", "setAttr qEmbedder1.envelope 0", nullptr},
      {"no solver output", "disconnectAttr qSolver1.oSolved qEmbedder1.iSolved",
       "qEmbedder qEmbedder1 - solved data is null"},
      {"solver disabled", "setAttr qSolverTransform1.enable 0", nullptr},
      {"body disabled", "setAttr qTissue1.enable 0", nullptr},
      {"a bone's record", "createNode qGeo -n boneGeo; setAttr boneGeo.mode 1;"
                          "connectAttr demoSphereShapeOrig.worldMesh[0] boneGeo.iNeutralMesh;"
                          "connectAttr demoSphere.worldMatrix[0] boneGeo.iNeutralMatrix;"
                          "connectAttr qSolverTransform1.oSolverParams boneGeo.iSolverParams;"
                          "connectAttr -f boneGeo.oGeo qEmbedder1.iGeo[0]",
       "qEmbedder qEmbedder1 - tissue description is null"},
      {"a tissue never built", "disconnectAttr qMaterial1.oGeo qSolver1.iGeo[0]",
       "qEmbedder qEmbedder1 - dynamic tissue is null"},
  };
  for (const auto& c : cases) {
    MayaStandin::newScene();
    log->clear();
    ASSERT_TRUE(mel("orvaneDemoFallingTissue")) << c.what;
    ASSERT_TRUE(mel(c.mel)) << c.what;
    MayaStandin::setComputeLogging(true);
    MayaStandin::clearComputeLog();
    MayaStandin::setCurrentFrame(1);
    const MPoint start = point(0);
    const MPoint p = at(3);
    EXPECT_EQ(p.y, start.y) << c.what;
    const std::vector<std::string> errors = logAt(corelog::Verbosity_ERROR);
    if (c.line) {
      EXPECT_FALSE(errors.empty()) << c.what;
      for (const std::string& e : errors) EXPECT_EQ(e, c.line) << c.what;
    } else {
      EXPECT_TRUE(errors.empty()) << c.what << ": " << errors.front();
    }
    for (const auto& e : MayaStandin::computeLog())
      if (e.node == "qEmbedder1") {
        EXPECT_EQ(e.status, 0) << c.what << " at " << e.time;
      }
    MayaStandin::setComputeLogging(false);
  }
}

// The tissue leaves a world that still holds its old body behind: a world
// built without it does not move the sphere.
TEST_F(Embedder, ABodyOutsideTheWorldLeavesTheInput) {
  at(2);
  ASSERT_TRUE(mel("disconnectAttr qMaterial1.oGeo qSolver1.iGeo[0]"));
  MayaStandin::setCurrentFrame(1);
  const MPoint start = point(0);
  EXPECT_EQ(at(3).y, start.y);
  EXPECT_TRUE(logged("qEmbedder qEmbedder1 - simulation does not contain requested body"));
}

}  // namespace
}  // namespace solver_test
