// The cloth node: the cloth's material, collision record and dummy tet mesh
// written at the start frame, the settings pushed into the built cloth on
// every frame, and a sphere cloth that falls with its render mesh wrapped on
// it by the embedder.
#include <memory>
#include <string>

#include <maya/MFnMesh.h>
#include <maya/MPoint.h>
#include <maya/MPointArray.h>

#include "Maya/plugins/qMaya/MayaExternalForceField.h"
#include "Maya/plugins/qMaya/qCloth.h"
#include "Maya/plugins/qMaya/qEmbedder.h"
#include "SolverRig.h"
#include "fixtures/SoftBodies.h"
#include "Tavrin/ExternalForceField.h"
#include "Tavrin/InertialDamping.h"
#include "Tavrin/SoftBody.h"

namespace solver_test {
namespace {

// Builds one Maya scene, a sphere simulated as cloth and drawn through a deformer that follows the
// result, and reads it at two places. Pulling qCloth1 with `clothAt` shows what the node wrote
// into the shared soft body builder, while `solvedAt` runs the solver, which turns that builder
// into a body and moves it. `makeCloth` has to come before `build`, and `build` before a test
// reads the solver's bodies or the builder's soft body. A pulled qGeoData is good only until the
// solver is pulled, so tests keep the builder or the body instead.
class ClothNode : public SolverSession {
protected:
  /// clothSphere with the embedder on it, qGeo1 (cloth) on its undeformed
  /// mesh -> qCloth1 -> qSolver1.iGeo[0].
  void makeCloth() {
    // Has to come first: the script below connects to qSolver1 and qSolverTransform1 but creates
    // neither.
    makeSolver();
    // The plug that feeds the deformer is looked up and used as the neutral mesh. Taking the
    // shape's own output instead would close a loop, since the embedder that deforms it reads
    // qGeo1 and the solver.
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
    // The frame is set before the pull because the node tells the start frame from later ones by
    // the current time.
    MayaStandin::setCurrentFrame(frame);
    return pull<qGeoData>("qCloth1.oGeo", kept);
  }
  /// The start-frame build; the material node that would hand the solver
  /// its maps is stood in for by empty ones.
  void build() {
    qGeoData* out = clothAt(1);
    ASSERT_NE(out, nullptr);
    // The maps must be in place before the solver is pulled, as that pull is what builds the body.
    out->materialMaps = maps;
    // Copied out now because the solve below releases `out`, and the builder is still needed to
    // check that a body was made.
    const auto builder = out->softBodyBuilder;
    ASSERT_NE(solvedAt(1), nullptr);  // releases `out`
    ASSERT_NE(builder->getSoftBody(), nullptr);
  }
  // Mean world height of the render vertices. Asking for the points makes Maya evaluate the
  // embedder, so some tests call this only for that effect and drop the result.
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
  // Held by the fixture so that a build, or a second one in the same test, can be given the same
  // maps.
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
  // Stiffness is value times ten to the exponent: 2.5 * 10^3 = 2500.
  EXPECT_EQ(c.contactStiffness, 2500.0f);
  EXPECT_FALSE(c.collisionVolume);
  EXPECT_EQ(c.collisionPointSpacing, 1e99);
  // One dummy tet per triangle: 86 points, 24 triangles and 72 quads split in two.
  ASSERT_NE(builder->getTetMesh(), nullptr);
  // A dummy tet keeps the three corners of its triangle and adds one vertex of its own, so 168
  // triangles (24 + 2 * 72) add 168 vertices to the 86 of the mesh.
  EXPECT_EQ(builder->getTetMesh()->getNumVertices(), 86 + 168);
  EXPECT_EQ(builder->getTetMesh()->getNumElements(), 168);

  // Settings wait for the start frame.
  ASSERT_TRUE(mel("setAttr qCloth1.bendRestAngle 1; setAttr qCloth1.contactStiffness -1"));
  // On frame 2 the node still gives output, but the builder keeps the values of the last start
  // frame and nothing is marked as changed.
  out = clothAt(2);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
  EXPECT_TRUE(builder->getMaterialParameters().bendRestAngleFromMesh);
  EXPECT_EQ(builder->getCollisionParameters().contactStiffness, 2500.0f);
  // Going back to frame 1 is what lets the two pending settings through.
  out = clothAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_FALSE(builder->getMaterialParameters().bendRestAngleFromMesh);
  // A negative stiffness ends at 0 and not at -1 * 10^3.
  EXPECT_EQ(builder->getCollisionParameters().contactStiffness, 0.0f);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(ClothNode, ASphereClothFallsWithItsRenderMeshWrappedOnIt) {
  makeCloth();
  // Measured before the first solve, so it is the height of the sphere at rest. It also evaluates
  // the embedder early, and the clear that follows keeps those log lines out of the error check at
  // the end.
  const double rest = renderCentroidY();
  log->clear();  // the embedder saw no world yet
  build();
  // The frames are solved one by one, since the state at a frame grows out of the one before. By
  // the gravity formula further down, free fall to frame 12 is 9.8 * 11 * 12 / 2 / 576, about
  // 1.12, so the 0.1 asked for below leaves a wide margin.
  for (int f = 2; f <= 12; ++f) ASSERT_NE(solvedAt(f), nullptr) << f;
  const auto body = solver()->getCreature()->softBodies.at(0);
  ASSERT_TRUE(body->isCloth());
  double y = 0;
  const auto positions = body->getTriMeshPositions();
  // Positions are stored one point per column, with the height in row 1.
  for (Eigen::Index i = 0; i < positions.cols(); ++i) y += positions(1, i);
  y /= static_cast<double>(positions.cols());
  EXPECT_LT(y, rest - 0.1);
  // The cloth was made from the same mesh that is rendered, so the two means agree to rounding and
  // not just roughly.
  EXPECT_NEAR(renderCentroidY(), y, 1e-9);
  // The wrap is computed once and reused; a count above 1 would mean the embedder starts over
  // while the body is still the same.
  EXPECT_EQ(userNode<qEmbedder>("qEmbedder1")->embeddingsBuilt(), 1);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(ClothNode, TheEmbedderEmbedsAgainWhenTheBodyTurnsFromClothToTissue) {
  makeCloth();
  log->clear();
  build();
  ASSERT_NE(solvedAt(2), nullptr);
  // Called to evaluate the embedder on the cloth, which makes the first embedding.
  renderCentroidY();
  auto* embedder = userNode<qEmbedder>("qEmbedder1");
  EXPECT_EQ(embedder->embeddingsBuilt(), 1);

  // The same builder behind a tissue node: a tet mesh of its own, then the
  // start frame builds a tissue.
  ASSERT_TRUE(mel("disconnectAttr qCloth1.oGeo qSolver1.iGeo[0]; createNode qTissue -n qTissue1;"
                  "connectAttr qGeo1.oGeo qTissue1.iGeo; connectAttr qTissue1.oGeo qSolver1.iGeo[0]"));
  MayaStandin::setCurrentFrame(1);
  // `clothAt` would pull qCloth1, which no longer feeds the solver, so the steps of `build` are
  // repeated here on the tissue node.
  qGeoData* out = pull<qGeoData>("qTissue1.oGeo", kept);
  ASSERT_NE(out, nullptr);
  out->materialMaps = maps;
  const auto builder = out->softBodyBuilder;
  // A cube of edge 2 around the unit sphere.
  const auto tets = Orvane::test::cubeTetMesh(2, 1.0);
  // Three coordinates per vertex lie in one flat array; taking 1 off each moves the cube from 0..2
  // to -1..1, centred on the sphere.
  for (int i = 0; i < 3 * tets->getNumVertices(); ++i) tets->getVertices()[i] -= 1.0;
  builder->setTetMesh(tets.get());
  ASSERT_NE(solvedAt(1), nullptr);
  ASSERT_NE(solvedAt(2), nullptr);
  renderCentroidY();
  ASSERT_NE(builder->getSoftBody(), nullptr);
  EXPECT_FALSE(builder->getSoftBody()->isCloth());
  // One more than for the cloth: the change of body forces a new embedding.
  EXPECT_EQ(embedder->embeddingsBuilt(), 2);
}

TEST_F(ClothNode, FrameSettingsReachTheBuiltClothOnAnyFrame) {
  makeCloth();
  build();
  // Fetched after the build, so the settings below can only reach this body by being written into
  // it.
  const auto body = clothAt(1)->softBodyBuilder->getSoftBody();
  ASSERT_TRUE(mel("createNode transform -n driver; connectAttr driver.translateX qCloth1.inertialDamping;"
                  "setAttr driver.translateX 1.5; setAttr qCloth1.contactStiffness 3; setAttr qCloth1.collisions 0"));
  // Only the cloth node is pulled, not the solver: computing the node is enough to update the
  // body, even away from the start frame.
  ASSERT_NE(clothAt(2), nullptr);
  ASSERT_NE(body->getInertialDamping(), nullptr);
  // The driver sends 1.5 and the coefficient is held to 1.
  EXPECT_EQ(body->getInertialDamping()->getCoefficient(), 1.0);
  const Orvane::CollisionParameters c = body->getCollisionParameters();
  // The exponent keeps its default here, and 3 * 10^5 gives the expected value.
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
  // Forces a new compute with the same inputs. The node has to notice that the values are equal,
  // or the builder would turn dirty and the cloth would be built again for nothing.
  ASSERT_TRUE(mel("dgdirty qCloth1"));
  qGeoData* out = clothAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
  EXPECT_FALSE(builder->isDirty());

  ASSERT_TRUE(mel("disconnectAttr shieldShape.worldMesh[0] qCloth1.collisionMesh"));
  // The connection is gone, but off the start frame the builder keeps its mesh; only the pull at
  // frame 1 drops it.
  ASSERT_NE(clothAt(2), nullptr);
  EXPECT_NE(builder->getCollisionMesh(), nullptr);
  ASSERT_NE(clothAt(1), nullptr);
  EXPECT_EQ(builder->getCollisionMesh(), nullptr);
}

TEST_F(ClothNode, MissingInputsAreRefusedAndGeometryPassesThrough) {
  ASSERT_TRUE(mel("createNode qCloth -n qCloth1"));
  // Without input geometry the node gives no data, and does so without logging an error.
  EXPECT_EQ(clothAt(1), nullptr);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
  auto* cloth = userNode<qCloth>("qCloth1");
  // The mapping works in both directions between the input and output geometry; another plug such
  // as `enable` maps to nothing.
  EXPECT_EQ(cloth->passThroughToOne(plug("qCloth1.iGeo")).name(), plug("qCloth1.oGeo").name());
  EXPECT_EQ(cloth->passThroughToOne(plug("qCloth1.oGeo")).name(), plug("qCloth1.iGeo").name());
  EXPECT_TRUE(cloth->passThroughToOne(plug("qCloth1.enable")).isNull());
}

// Force fields reach a cloth as they reach a tissue: the same records, the
// forces brought into simulation space by the linear part of S^-1, and a
// gravity field along +x accelerating every point as the solver's gravity
// does along -y: 9.8 (f - 1) f / 2 / 24^2 at frame f.
TEST_F(ClothNode, ForceFieldsPushTheClothThroughTheInverseSolverTransform) {
  makeCloth();
  // The same adaptor goes into slots 0 and 3, which tests both a gap in the array and a duplicate.
  ASSERT_TRUE(mel("uniformField -n wind1 -m 3 -dx 1 -dy 0 -dz 0; setAttr qSolverTransform1.scale 2 2 2;"
                  "createNode qFieldAdaptor -n a1; connectAttr wind1.message a1.field;"
                  "connectAttr a1.outField qCloth1.fields[0]; connectAttr a1.outField qCloth1.fields[3]"));
  qGeoData* out = clothAt(1);
  ASSERT_NE(out, nullptr);
  const auto fields = out->softBodyBuilder->getExternalForceFields();
  ASSERT_EQ(fields.size(), 1u);
  const std::vector<Eigen::Vector3d> p = {{0, 0, 0}, {5, -2, 1}}, v(2, Eigen::Vector3d::Zero());
  const std::vector<double> m = {1.0, 2.0};
  std::vector<Eigen::Vector3d> f;
  fields[0]->computeFieldForces(p, v, m, f);
  ASSERT_EQ(f.size(), 2u);
  // The field pushes with 3 along x and the solver scale of 2 halves it to 1.5. Both points get
  // the same force although their positions and masses differ.
  for (const Eigen::Vector3d& force : f) EXPECT_LT((force - Eigen::Vector3d(1.5, 0, 0)).norm(), 1e-12);
  // The whole list is compared, so the duplicate has to warn exactly once up to here.
  EXPECT_EQ(logAt(corelog::Verbosity_WARNING),
            std::vector<std::string>{"The same field is connected to a qCloth multiple times. Ignoring duplicate "
                                     "connections. Cloth name: qCloth1"});

  // The built cloth's field follows the solver transform on any frame.
  build();
  const auto body = clothAt(1)->softBodyBuilder->getSoftBody();
  ASSERT_EQ(body->getExternalForceFields().size(), 1u);
  ASSERT_TRUE(mel("setAttr qSolverTransform1.scale 1 1 1"));
  ASSERT_NE(clothAt(2), nullptr);
  // The same body as before, so the new scale came in through an update and not through a rebuild.
  EXPECT_EQ(clothAt(2)->softBodyBuilder->getSoftBody(), body);
  auto* maya = dynamic_cast<MayaExternalForceField*>(body->getExternalForceFields()[0].get());
  ASSERT_NE(maya, nullptr);
  EXPECT_TRUE(maya->worldTransform().matrix().isApprox(Eigen::Matrix4d::Identity()));
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(ClothNode, AGravityFieldAcceleratesTheClothAsGravityDoes) {
  makeCloth();
  ASSERT_TRUE(mel("gravityField -n pull1 -m 9.8 -dx 1 -dy 0 -dz 0; createNode qFieldAdaptor -n a1;"
                  "connectAttr pull1.message a1.field; connectAttr a1.outField qCloth1.fields[0]"));
  log->clear();
  build();
  const auto body = solver()->getCreature()->softBodies.at(0);
  // Typed as a matrix to take a copy; the positions have to stay those of the start frame while
  // the body moves on.
  const Eigen::Matrix3Xd rest = body->getTriMeshPositions();
  for (int f = 2; f <= 3; ++f) ASSERT_NE(solvedAt(f), nullptr) << f;
  const auto positions = body->getTriMeshPositions();
  ASSERT_EQ(positions.cols(), rest.cols());
  // Two steps of 1/24 s: the speed is g/24 in the first and 2g/24 in the second, so the path is 3
  // * 9.8 / 576, about 0.051.
  const double fallen = 9.8 * 2 * 3 / 2 / (24.0 * 24.0);
  // Both accelerations are uniform, so the cloth moves without stretching and the formula must
  // hold for single points, not just for the mean.
  for (Eigen::Index i = 0; i < positions.cols(); ++i) {
    EXPECT_NEAR(positions(0, i) - rest(0, i), fallen, 1e-6 * fallen) << i;
    EXPECT_NEAR(positions(1, i) - rest(1, i), -fallen, 1e-6 * fallen) << i;
    EXPECT_NEAR(positions(2, i) - rest(2, i), 0, 1e-9) << i;
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

}  // namespace
}  // namespace solver_test
