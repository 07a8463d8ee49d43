// Oracles: landmarks are checked against centroids summed by hand from the
// triangle areas; a rigid motion of every landmark moves the skinned bone by
// the same motion because each weight row sums to 1 and the embedding is
// linear; identity frames give the rest positions back.
#include "Tulvard/BoneWarp.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "Tavrin/TetMesh.h"
#include "Tulvard/BBW.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Orvane::landmarksFromPaint;
using Orvane::test::TriMesh;
using Points = std::vector<Eigen::Vector3d>;

/// Two triangles sharing only vertex 3; the one listed second holds vertex 0.
TriMesh twoFans() {
  return {{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {2, 0, 0}, {0, 2, 0}}, {{1, 2, 3}, {0, 3, 4}}};
}

TEST(LandmarksFromPaint, PaintAtOrBelowTheThresholdGivesNoLandmark) {
  const TriMesh mesh = twoFans();
  for (float p : {0.0f, 0.05f, 0.1f})
    EXPECT_TRUE(landmarksFromPaint(mesh.view(), std::vector<float>(5, p)).empty()) << p;
}

TEST(LandmarksFromPaint, OnePatchGivesItsAreaWeightedCentroid) {
  // A unit square in two triangles of areas 1/2 each, plus a far triangle
  // left unpainted: vertex weights are (paint remapped) x (incident area).
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {9, 9, 9}, {10, 9, 9}, {9, 10, 9}},
                     {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}};
  const std::vector<float> paint{1.0f, 1.0f, 1.0f, 0.55f, 0.0f, 0.0f, 0.0f};
  const Points landmarks = landmarksFromPaint(mesh.view(), paint);
  ASSERT_EQ(landmarks.size(), 1u);
  const double half = 0.5f * 1.0f;  // w(0.55) = 0.5
  const double a[4] = {2.0, 1.0, 2.0, half * 1.0};  // doubled areas are 1 per triangle
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  double total = 0;
  for (int v = 0; v < 4; ++v) {
    sum += a[v] * mesh.positions[v];
    total += a[v];
  }
  EXPECT_LT((landmarks[0] - sum / total).norm(), 1e-6);
}

TEST(LandmarksFromPaint, PatchesTouchingAtAnUnpaintedVertexStayTwoOrderedBySmallestVertex) {
  const TriMesh mesh = twoFans();
  const Points two = landmarksFromPaint(mesh.view(), {1.0f, 1.0f, 1.0f, 0.0f, 1.0f});
  ASSERT_EQ(two.size(), 2u);
  // The patch holding vertex 0 comes first although its triangle is second.
  EXPECT_LT((two[0] - Eigen::Vector3d(0, 1, 0)).norm(), 1e-6);
  EXPECT_LT((two[1] - Eigen::Vector3d(4, 0.5, 0)).norm(), 1e-6);

  // Painting the shared vertex joins them through painted edges.
  const Points one = landmarksFromPaint(mesh.view(), std::vector<float>(5, 1.0f));
  ASSERT_EQ(one.size(), 1u);
  const double A1 = 2.0, A2 = 4.0;  // doubled areas of the two triangles
  const Eigen::Vector3d expected =
      (A2 * mesh.positions[0] + A1 * mesh.positions[1] + A1 * mesh.positions[2] + (A1 + A2) * mesh.positions[3] +
       A2 * mesh.positions[4]) /
      (3 * A1 + 3 * A2);
  EXPECT_LT((one[0] - expected).norm(), 1e-6);
}

TEST(LandmarksFromPaint, ShortPaintVectorThrowsTheDimensionMessage) {
  const TriMesh mesh = twoFans();
  Orvane::test::expectCheckFailure([&] { landmarksFromPaint(mesh.view(), std::vector<float>(4, 1.0f)); },
                                   "Paint dimension (4) doesn't match number of vertices (5)");
}

TEST(LandmarksFromPaint, RegionsOfZeroAreaAreLeftOutWithAWarning) {
  // A flat triangle (collinear corners) and a painted vertex in no triangle.
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}, {0, 3, 0}, {1, 3, 0}, {0, 4, 0}},
                     {{0, 1, 2}, {4, 5, 6}}};
  Orvane::test::LogCapture log;
  const Points landmarks = landmarksFromPaint(mesh.view(), std::vector<float>(7, 1.0f));
  ASSERT_EQ(landmarks.size(), 1u);
  EXPECT_TRUE(landmarks[0].allFinite());
  EXPECT_LT((landmarks[0] - Eigen::Vector3d(1.0 / 3, 10.0 / 3, 0)).norm(), 1e-6);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Painted region 0 has no area; it gives no landmark",
                                                    "Painted region 1 has no area; it gives no landmark"}));
}

TEST(BoundedBiharmonicWeights, RowsWithZeroOrNonFiniteSumsFailInsteadOfGivingNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Eigen::Vector2d badRow;
    std::string message;
  };
  const Case cases[] = {
      {{0.0, 0.0}, "Bounded biharmonic weights of tet vertex 1 sum to 0; they cannot be normalised"},
      {{nan, 1.0}, "Bounded biharmonic weights of tet vertex 1 sum to nan; they cannot be normalised"},
      {{0.5, -0.5}, "Bounded biharmonic weights of tet vertex 1 sum to 0; they cannot be normalised"},
  };
  for (const Case& c : cases) {
    Eigen::MatrixXd W(3, 2);
    W << 1, 3, c.badRow.transpose(), 2, 2;
    Orvane::test::expectCheckFailure([&] { Orvane::normalizeWeightRows(W); }, c.message);
    EXPECT_EQ(W.size(), 0);
  }
  Eigen::MatrixXd W(2, 2);
  W << 1, 3, 2, 2;
  Orvane::normalizeWeightRows(W);
  EXPECT_EQ(W, (Eigen::MatrixXd(2, 2) << 0.25, 0.75, 0.5, 0.5).finished());
}

/// A bone (a sphere squashed to an ellipsoid) inside its own red-green tet
/// mesh, with landmarks at its two ends and its middle.
struct BoneScene {
  TriMesh bone = [] {
    TriMesh m = Orvane::test::sphereGrid(12, 8, 1.0);
    for (auto& p : m.positions) p = p.cwiseProduct(Eigen::Vector3d(1.5, 0.4, 0.4));
    return m;
  }();
  std::shared_ptr<TetMesh> tets = Orvane::makeRedGreenTetMesh(bone.view(), 0.25, 0.0, 0.0);
  Points landmarks{{-1.2, 0, 0}, {0, 0, 0}, {1.2, 0, 0}};
};

TEST(BoundedBiharmonicWeights, RowsSumToOneAndHandlesWeighOnlyThemselves) {
  const BoneScene scene;
  ASSERT_TRUE(scene.tets);
  const std::vector<int> handles{0, 5, scene.tets->getNumVertices() - 1};
  Eigen::MatrixXd W;
  Orvane::computeBoundedBiharmonicWeights(W, *scene.tets, handles, 10, 1e-14);
  ASSERT_EQ(W.rows(), scene.tets->getNumVertices());
  ASSERT_EQ(W.cols(), 3);
  EXPECT_TRUE(W.allFinite());
  EXPECT_LT((W.rowwise().sum() - Eigen::VectorXd::Ones(W.rows())).cwiseAbs().maxCoeff(), 1e-12);
  for (int j = 0; j < 3; ++j) EXPECT_LT((W.row(handles[j]) - Eigen::RowVector3d::Unit(j)).norm(), 1e-12);

  const std::vector<int> outside{0, scene.tets->getNumVertices()};
  Orvane::test::expectCheckFailure(
      [&] { Orvane::computeBoundedBiharmonicWeights(W, *scene.tets, outside, 10, 1e-14); }, "igl::bbw fails");
  EXPECT_EQ(W.size(), 0);
}

TEST(BoneShapeDeformer, IdentityFramesGiveTheRestAndARigidMotionMovesTheBoneRigidly) {
  const BoneScene scene;
  qBoneWarp::BoneShapeDeformer deformer;
  EXPECT_FALSE(deformer.isReady());
  EXPECT_EQ(deformer.maxIterations, 10);
  deformer.initialize(scene.bone.view(), scene.landmarks, scene.tets);
  EXPECT_FALSE(deformer.isReady());
  deformer.computeWeights(20, 1e-14);
  ASSERT_TRUE(deformer.isReady());
  EXPECT_EQ(deformer.maxIterations, 20);

  const std::size_t n = scene.bone.positions.size();
  const std::vector<Eigen::Matrix4d> identity(3, Eigen::Matrix4d::Identity());
  Points rest(n);
  deformer.deform(identity, rest);
  const auto tetRest = Orvane::tetMeshPositionsView(*scene.tets);
  EXPECT_LT((Orvane::pointsView(deformer.tetPositions) - tetRest).cwiseAbs().maxCoeff(), 1e-12);
  for (std::size_t i = 0; i < n; ++i) EXPECT_LT((rest[i] - scene.bone.positions[i]).norm(), 1e-5) << i;

  Eigen::Affine3d motion = Eigen::Translation3d(1, 2, 3) * Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ());
  const std::vector<Eigen::Matrix4d> rigid(3, motion.matrix());
  Points moved(n);
  deformer.deform(rigid, moved);
  for (std::size_t i = 0; i < n; ++i) EXPECT_LT((moved[i] - motion * rest[i]).norm(), 1e-8) << i;
  // Each bone vertex is summed on its own: the thread count changes nothing.
  const Points few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] {
    Points p(n);
    deformer.deform(rigid, p);
    return p;
  });
  EXPECT_EQ(few, moved);

  // Skinning needs one frame per landmark and room for every bone vertex.
  Points wrong(n - 1);
  EXPECT_THROW(deformer.deform(rigid, wrong), std::runtime_error);
  EXPECT_THROW(deformer.deform(std::vector<Eigen::Matrix4d>(2, Eigen::Matrix4d::Identity()), moved),
               std::runtime_error);
  deformer.reset();
  EXPECT_FALSE(deformer.isReady());
  EXPECT_FALSE(deformer.tetMesh);
  EXPECT_THROW(deformer.deform(rigid, moved), std::runtime_error);
}

TEST(LinearBlendSkinning, BlendsTheTransformedRestPositionsByTheWeights) {
  const Eigen::Matrix3Xd rest = (Eigen::Matrix3Xd(3, 2) << 1, 0, 2, 1, 3, 0).finished();
  Eigen::MatrixXd W(2, 2);
  W << 0.25, 0.75, 1.0, 0.0;
  Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
  shift.col(3).head<3>() = Eigen::Vector3d(4, 0, 0);
  Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
  scale.topLeftCorner<3, 3>() *= 2;
  const std::vector<Eigen::Matrix4d> transforms{shift, scale};
  Eigen::Matrix3Xd out(3, 2);
  Orvane::linearBlendSkinning(W, rest, transforms, out);
  EXPECT_EQ(out.col(0), (0.25 * Eigen::Vector3d(5, 2, 3) + 0.75 * Eigen::Vector3d(2, 4, 6)).eval());
  EXPECT_EQ(out.col(1), Eigen::Vector3d(4, 1, 0));
  const std::vector<Eigen::Matrix4d> identity(2, Eigen::Matrix4d::Identity());
  Orvane::linearBlendSkinning(W, rest, identity, out);
  EXPECT_EQ(out, rest);
}

}  // namespace
