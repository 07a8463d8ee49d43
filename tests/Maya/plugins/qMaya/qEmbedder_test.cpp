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

}  // namespace
}  // namespace solver_test
