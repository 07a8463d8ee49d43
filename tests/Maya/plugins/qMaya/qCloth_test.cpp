// The cloth node: the cloth's material, collision record and dummy tet mesh
// written at the start frame, the settings pushed into the built cloth on
// every frame, and a sphere cloth that falls with its render mesh wrapped on
// it by the embedder.
#include <memory>
#include <string>

#include <maya/MFnMesh.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>

#include "Maya/plugins/qMaya/qCloth.h"
#include "Maya/plugins/qMaya/qEmbedder.h"
#include "SolverRig.h"
#include "fixtures/SoftBodies.h"
#include "Tavrin/InertialDamping.h"
#include "Tavrin/SoftBody.h"

namespace solver_test {
namespace {

class ClothNode : public SolverSession {
protected:
  /// clothSphere with the embedder on it, qGeo1 (cloth) on its undeformed
  /// mesh -> qCloth1 -> qSolver1.iGeo[0].
  void makeCloth() {
    makeSolver();
    ASSERT_TRUE(mel("polySphere -r 1 -sx 12 -sy 8 -n clothSphere; deformer -type qEmbedder -n qEmbedder1 clothSphere;"
                    "string $o[] = `listConnections -p 1 qEmbedder1.input[0].inputGeom`;"
                    "createNode qGeo -n qGeo1; setAttr qGeo1.mode 2; connectAttr $o[0] qGeo1.iNeutralMesh;"
                    "connectAttr clothSphere.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qCloth -n qCloth1; connectAttr qGeo1.oGeo qCloth1.iGeo;"
                    "connectAttr qCloth1.oGeo qSolver1.iGeo[0];"
                    "connectAttr qGeo1.oGeo qEmbedder1.iGeo[0]; connectAttr qSolver1.oSolved qEmbedder1.iSolved"));
  }
  qGeoData* clothAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qGeoData>("qCloth1.oGeo", kept);
  }
  /// The start-frame build; the material node that would hand the solver
  /// its maps is stood in for by empty ones.
  void build() {
    qGeoData* out = clothAt(1);
    ASSERT_NE(out, nullptr);
    out->materialMaps = maps;
    const auto builder = out->softBodyBuilder;
    ASSERT_NE(solvedAt(1), nullptr);  // releases `out`
    ASSERT_NE(builder->getSoftBody(), nullptr);
  }
  double renderCentroidY() {
    MSelectionList list;
    list.add("clothSphereShape");
    MDagPath path;
    list.getDagPath(0, path);
    MPointArray points;
    MFnMesh(path).getPoints(points, MSpace::kWorld);
    double y = 0;
    for (unsigned i = 0; i < points.length(); ++i) y += points[i].y;
    return y / points.length();
  }
  std::shared_ptr<qMaterialMaps> maps = std::make_shared<qMaterialMaps>();
};

TEST_F(ClothNode, TheStartFrameWritesTheClothMaterialCollisionsAndTetMesh) {
  makeCloth();
  ASSERT_TRUE(mel("setAttr qCloth1.contactStiffness 2.5; setAttr qCloth1.contactStiffnessExp 3"));
  qGeoData* out = clothAt(1);
  ASSERT_NE(out, nullptr);
  const auto builder = out->softBodyBuilder;
  EXPECT_TRUE(out->changed);
  EXPECT_TRUE(builder->isCloth());
  EXPECT_TRUE(builder->getMaterialParameters().bendRestAngleFromMesh);
  const Orvane::CollisionParameters& c = builder->getCollisionParameters();
  EXPECT_EQ(c.contactStiffness, 2500.0f);
  EXPECT_FALSE(c.collisionVolume);
  EXPECT_EQ(c.collisionPointSpacing, 1e99);
  // One dummy tet per triangle: 86 points, 24 triangles and 72 quads split in two.
  ASSERT_NE(builder->getTetMesh(), nullptr);
  EXPECT_EQ(builder->getTetMesh()->getNumVertices(), 86 + 168);
  EXPECT_EQ(builder->getTetMesh()->getNumElements(), 168);

  // Settings wait for the start frame.
  ASSERT_TRUE(mel("setAttr qCloth1.bendRestAngle 1; setAttr qCloth1.contactStiffness -1"));
  out = clothAt(2);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
  EXPECT_TRUE(builder->getMaterialParameters().bendRestAngleFromMesh);
  EXPECT_EQ(builder->getCollisionParameters().contactStiffness, 2500.0f);
  out = clothAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_FALSE(builder->getMaterialParameters().bendRestAngleFromMesh);
  EXPECT_EQ(builder->getCollisionParameters().contactStiffness, 0.0f);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(ClothNode, ASphereClothFallsWithItsRenderMeshWrappedOnIt) {
  makeCloth();
  const double rest = renderCentroidY();
  log->clear();  // the embedder saw no world yet
  build();
  for (int f = 2; f <= 12; ++f) ASSERT_NE(solvedAt(f), nullptr) << f;
  const auto body = solver()->getCreature()->softBodies.at(0);
  ASSERT_TRUE(body->isCloth());
  double y = 0;
  const auto positions = body->getTriMeshPositions();
  for (Eigen::Index i = 0; i < positions.cols(); ++i) y += positions(1, i);
  y /= static_cast<double>(positions.cols());
  EXPECT_LT(y, rest - 0.1);
  EXPECT_NEAR(renderCentroidY(), y, 1e-9);
  EXPECT_EQ(userNode<qEmbedder>("qEmbedder1")->embeddingsBuilt(), 1);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(ClothNode, TheEmbedderEmbedsAgainWhenTheBodyTurnsFromClothToTissue) {
  makeCloth();
  log->clear();
  build();
  ASSERT_NE(solvedAt(2), nullptr);
  renderCentroidY();
  auto* embedder = userNode<qEmbedder>("qEmbedder1");
  EXPECT_EQ(embedder->embeddingsBuilt(), 1);

  // The same builder behind a tissue node: a tet mesh of its own, then the
  // start frame builds a tissue.
  ASSERT_TRUE(mel("disconnectAttr qCloth1.oGeo qSolver1.iGeo[0]; createNode qTissue -n qTissue1;"
                  "connectAttr qGeo1.oGeo qTissue1.iGeo; connectAttr qTissue1.oGeo qSolver1.iGeo[0]"));
  MayaStandin::setCurrentFrame(1);
  qGeoData* out = pull<qGeoData>("qTissue1.oGeo", kept);
  ASSERT_NE(out, nullptr);
  out->materialMaps = maps;
  const auto builder = out->softBodyBuilder;
  // A cube of edge 2 around the unit sphere.
  const auto tets = Orvane::test::cubeTetMesh(2, 1.0);
  for (int i = 0; i < 3 * tets->getNumVertices(); ++i) tets->getVertices()[i] -= 1.0;
  builder->setTetMesh(tets.get());
  ASSERT_NE(solvedAt(1), nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  renderCentroidY();
  ASSERT_NE(builder->getSoftBody(), nullptr);
  EXPECT_FALSE(builder->getSoftBody()->isCloth());
  EXPECT_EQ(embedder->embeddingsBuilt(), 2);
}

TEST_F(ClothNode, FrameSettingsReachTheBuiltClothOnAnyFrame) {
  makeCloth();
  build();
  const auto body = clothAt(1)->softBodyBuilder->getSoftBody();
  ASSERT_TRUE(mel("createNode transform -n driver; connectAttr driver.translateX qCloth1.inertialDamping;"
                  "setAttr driver.translateX 1.5; setAttr qCloth1.contactStiffness 3; setAttr qCloth1.collisions 0"));
  ASSERT_NE(clothAt(2), nullptr);
  ASSERT_NE(body->getInertialDamping(), nullptr);
  EXPECT_EQ(body->getInertialDamping()->getCoefficient(), 1.0);
  const Orvane::CollisionParameters c = body->getCollisionParameters();
  EXPECT_EQ(c.contactStiffness, 3e5f);
  EXPECT_FALSE(c.collisions);
  EXPECT_FALSE(c.collisionVolume);
}

TEST_F(ClothNode, AnUnchangedStartFrameLeavesTheBuilderCleanAndALostCollisionMeshIsCleared) {
  makeCloth();
  ASSERT_TRUE(mel("polyCube -n shield; connectAttr shieldShape.worldMesh[0] qCloth1.collisionMesh"));
  build();
  const auto builder = clothAt(1)->softBodyBuilder;
  ASSERT_NE(builder->getCollisionMesh(), nullptr);
  EXPECT_EQ(builder->getCollisionMesh()->name, "simWorldMesh_collision");
  ASSERT_FALSE(builder->isDirty());
  ASSERT_TRUE(mel("dgdirty qCloth1"));
  qGeoData* out = clothAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
  EXPECT_FALSE(builder->isDirty());

  ASSERT_TRUE(mel("disconnectAttr shieldShape.worldMesh[0] qCloth1.collisionMesh"));
  ASSERT_NE(clothAt(2), nullptr);
  EXPECT_NE(builder->getCollisionMesh(), nullptr);
  ASSERT_NE(clothAt(1), nullptr);
  EXPECT_EQ(builder->getCollisionMesh(), nullptr);
}

TEST_F(ClothNode, MissingInputsAreRefusedAndGeometryPassesThrough) {
  ASSERT_TRUE(mel("createNode qCloth -n qCloth1"));
  EXPECT_EQ(clothAt(1), nullptr);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
  auto* cloth = userNode<qCloth>("qCloth1");
  EXPECT_EQ(cloth->passThroughToOne(plug("qCloth1.iGeo")).name(), plug("qCloth1.oGeo").name());
  EXPECT_EQ(cloth->passThroughToOne(plug("qCloth1.oGeo")).name(), plug("qCloth1.iGeo").name());
  EXPECT_TRUE(cloth->passThroughToOne(plug("qCloth1.enable")).isNull());
}

}  // namespace
}  // namespace solver_test
