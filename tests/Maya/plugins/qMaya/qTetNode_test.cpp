// The tet mesher: meshing behind its stored hash, clamped settings, sticky
// failures, user tet meshes, and a whole rig of mesh, geometry node, tissue,
// mesher and solver falling freely.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>

#include "Maya/plugins/qMaya/qTetNode.h"
#include "SolverRig.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/TetMesh.h"

namespace solver_test {
namespace {

// Tests pull the mesher directly through tetAt or as part of a whole solve through solvedAt, and
// compare meshingRuns before and after to tell a fresh meshing from a reused mesh.
class TetNode : public SolverSession {
protected:
  /// box (a unit cube at the origin) -> qGeo1 -> qTissue1 -> qTet1 ->
  /// qSolver1.iGeo[0].
  void makeRig() {
    // The solver has to exist first, because the commands below connect to qSolverTransform1 and
    // qSolver1 by name.
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; createNode qGeo -n qGeo1;"
                    "connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                    "deformer -type qTet -n qTet1 box; setAttr qTet1.tetSize 0.5;"
                    "connectAttr qTissue1.oGeo qTet1.iGeo; connectAttr qTet1.oGeo qSolver1.iGeo[0]"));
  }
  // Looks the node up by name on every call, so it also finds the new node after a scene has been
  // reopened.
  qTetNode* tet() { return userNode<qTetNode>("qTet1"); }
  // Sets the time before pulling, so the geometry record is evaluated at that frame without going
  // through the solver.
  qGeoData* tetAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qGeoData>("qTet1.oGeo", kept);
  }
};

TEST_F(TetNode, ARigOfMeshGeometryTissueMesherAndSolverFallsFreely) {
  makeRig();
  ASSERT_NE(solvedAt(1), nullptr);
  const auto& creature = solver()->getCreature();
  ASSERT_NE(creature, nullptr);
  ASSERT_EQ(creature->softBodies.size(), 1u);
  EXPECT_EQ(tet()->meshingRuns(), 1);
  // Frames are asked for one at a time, since the solver refuses to advance by more than one frame
  // per request.
  for (int f = 2; f <= 3; ++f) ASSERT_NE(solvedAt(f), nullptr);
  const std::vector<double> u = creature->softBodies[0]->getDisplacements();
  ASSERT_FALSE(u.empty());
  // Each step updates the velocity first and then moves by it, so from rest the steps add g*h*h
  // and 2*g*h*h. With h = 1/24 two steps give 3 * -9.8 / 576, about -0.05104, where the continuous
  // formula would give only 2*g*h*h.
  const double expected = -9.8 * 2 * 3 / 2 / (24.0 * 24.0);
  // Displacements are packed x, y, z per point. Every point must fall by the same amount with no
  // sideways drift, so the body moves without deforming.
  for (size_t i = 0; i < u.size(); i += 3) {
    EXPECT_NEAR(u[i + 1], expected, 1e-6 * std::abs(expected)) << i / 3;
    EXPECT_NEAR(u[i], 0, 1e-9);
    EXPECT_NEAR(u[i + 2], 0, 1e-9);
  }
  // Back at the start frame nothing is meshed again.
  ASSERT_NE(solvedAt(1), nullptr);
  EXPECT_EQ(tet()->meshingRuns(), 1);
}

TEST_F(TetNode, TheStoredMeshHoldsFourFacesPerTetAndAReopenedSceneDoesNotMesh) {
  makeRig();
  qGeoData* geo = tetAt(1);
  ASSERT_NE(geo, nullptr);
  const auto& held = geo->softBodyBuilder->getTetMesh();
  ASSERT_NE(held, nullptr);
  MObject keep;
  ASSERT_TRUE(plug("qTet1.oMesh").getValue(keep));
  MFnMesh mesh(keep);
  MIntArray counts, connects;
  mesh.getTriangles(counts, connects);
  // Four triangles of three corners each make 12 indices per tet, with no faces shared between
  // neighbouring tets.
  ASSERT_EQ(connects.length(), 12u * static_cast<unsigned>(held->getNumElements()));
  for (int k = 0; k < held->getNumElements(); ++k) {
    const int* t = held->getVertexIndices(k);
    // Each face leaves out one corner, in the order 3, 1, 2, 0, and every shared edge runs in
    // opposite directions in its two faces. A tet with corners 10, 11, 12, 13 is stored as 12 11
    // 10, 13 12 10, 11 13 10, 12 13 11.
    const int expected[12] = {t[2], t[1], t[0], t[3], t[2], t[0], t[1], t[3], t[0], t[2], t[3], t[1]};
    for (int j = 0; j < 12; ++j) ASSERT_EQ(connects[12 * k + j], expected[j]) << k;
  }

  // Reopening frees the old scene's builder and the mesh it holds.
  const int heldTets = held->getNumElements();
  const std::string path = ::testing::TempDir() + "tet_cache.oma";
  ASSERT_TRUE(MayaStandin::saveScene(path));
  ASSERT_TRUE(MayaStandin::openScene(path));
  geo = tetAt(1);
  ASSERT_NE(geo, nullptr);
  // The reopened node is a new object whose counter starts again, so 0 means its mesh came from
  // the saved scene.
  EXPECT_EQ(tet()->meshingRuns(), 0);
  ASSERT_NE(geo->softBodyBuilder->getTetMesh(), nullptr);
  EXPECT_EQ(geo->softBodyBuilder->getTetMesh()->getNumElements(), heldTets);
  std::remove(path.c_str());
}

TEST_F(TetNode, SettingsOutOfRangeAreClampedAndWrittenBack) {
  makeRig();
  const struct {
    const char* attribute;
    double set, read;
  } cases[] = {{"tetSize", -1, 0}, {"tetSize", 2e10, 1e10}, {"surfaceRefinement", 20, 15}, {"maxResolution", 0, 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mel(std::string("setAttr qTet1.") + c.attribute + " " + std::to_string(c.set)));
    // The result is ignored, as a clamped tetSize of 0 cannot be meshed; the pull is needed
    // because computing is what writes the clamped value back.
    tetAt(1.5);
    double value = 0;
    plug(std::string("qTet1.") + c.attribute).getValue(value);
    EXPECT_FLOAT_EQ(value, c.read) << c.attribute;
    // Restores usable settings so that one case does not affect the next.
    ASSERT_TRUE(mel("setAttr qTet1.tetSize 0.5; setAttr qTet1.surfaceRefinement 1; setAttr qTet1.maxResolution 150"));
  }
}

TEST_F(TetNode, AFailureSticksUntilASettingChanges) {
  makeRig();
  // The two remedies in the message below reach the same product of size and resolution: 0.505 * 4
  // = 0.001 * 2020 = 2.02. The settings here give only 0.004.
  ASSERT_TRUE(mel("setAttr qTet1.tetSize 0.001; setAttr qTet1.maxResolution 4"));
  ASSERT_NE(solvedAt(1), nullptr);
  EXPECT_EQ(solver()->getCreature(), nullptr);
  const int runs = tet()->meshingRuns();
  const std::string text =
      "Tet meshing failed in the qTet node qTet1.\nMax Resolution is too small for the requested Tet Size and/or "
      "Surface Refinement.\nIncrease Tet Size to 0.505, or Max Resolution to 2020.\n";
  EXPECT_EQ(count(text), 1);
  std::vector<std::string> failures = {text};
  ASSERT_TRUE(mel("dgdirty qTet1"));
  tetAt(1);
  // The recompute reports the stored failure a second time but does not run the mesher again.
  EXPECT_EQ(tet()->meshingRuns(), runs);
  EXPECT_EQ(count(failures[0]), 2);
  ASSERT_TRUE(mel("setAttr qTet1.tetSize 0.5; setAttr qTet1.maxResolution 150"));
  ASSERT_NE(tetAt(1), nullptr);
  EXPECT_NE(userNode<qTetNode>("qTet1")->meshingRuns(), runs);
}

TEST_F(TetNode, AUserTetMeshIsUsedAndDetachingItMeshesAgain) {
  makeRig();
  ASSERT_NE(tetAt(1), nullptr);
  EXPECT_EQ(tet()->meshingRuns(), 1);
  // A copy of the node's own stored mesh as the user's.
  ASSERT_TRUE(mel("createNode mesh -n userTetShape; connectAttr qTet1.oMesh userTetShape.inMesh;"
                  "dgdirty userTetShape; createNode qTet -n holder"));
  ASSERT_TRUE(mel("connectAttr -f userTetShape.worldMesh[0] qTet1.iTet"));
  qGeoData* geo = tetAt(1);
  ASSERT_NE(geo, nullptr);
  // A connected user mesh replaces meshing, so the run count stays where the first pull left it.
  EXPECT_EQ(tet()->meshingRuns(), 1);
  ASSERT_TRUE(mel("disconnectAttr userTetShape.worldMesh[0] qTet1.iTet"));
  // Starting at -1 keeps a failed read from passing as a cleared hash. Disconnecting iTet zeroes
  // both halves, which forces the next pull to mesh.
  int hi = -1, lo = -1;
  plug("qTet1.cacheHash").child(0).getValue(hi);
  plug("qTet1.cacheHash").child(1).getValue(lo);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(lo, 0);
  // Cleared so that the check below sees only what the pull after the disconnection writes.
  log->clear();
  ASSERT_NE(tetAt(1), nullptr);
  EXPECT_FALSE(logged("Reading TriMesh from Maya"));
  EXPECT_EQ(tet()->meshingRuns(), 2);
}

TEST_F(TetNode, ATetSizeOfZeroSuggestsOnlyATetSize) {
  makeRig();
  // No resolution can make up for a size of 0, since the product of the two stays 0, so the
  // message must end after the size.
  ASSERT_TRUE(mel("setAttr qTet1.tetSize 0"));
  tetAt(1);
  std::vector<std::string> failures;
  for (const std::string& line : logAt(corelog::Verbosity_ERROR))
    if (line.rfind("Tet meshing failed in the qTet node qTet1.\n", 0) == 0) failures.push_back(line);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("Tet meshing failed in the qTet node qTet1.\nMax Resolution is too small for the "
                              "requested Tet Size and/or Surface Refinement.\nIncrease Tet Size to ",
                              0),
            0u)
      << failures[0];
  EXPECT_EQ(failures[0].find(", or Max Resolution to "), std::string::npos) << failures[0];
  EXPECT_EQ(failures[0].back(), '\n');
}

TEST_F(TetNode, AUserMeshNotInTheStoredFormIsRefusedWithAMessage) {
  makeRig();
  // A cube's 12 triangles divide evenly into groups of four, so a count alone would let it
  // through; the corners of each group have to be checked.
  ASSERT_TRUE(mel("polyCube -n notTets; connectAttr notTetsShape.worldMesh[0] qTet1.iTet"));
  EXPECT_EQ(solvedAt(1) ? solver()->getCreature() : nullptr, nullptr);
  bool named = false;
  for (const std::string& line : logAt(corelog::Verbosity_ERROR))
    named = named || line == "qTet qTet1 - the mesh in " + std::string(plug("qTet1.iTet").name().asChar()) +
                                 " is not a tet mesh: its triangles must come four to a tet.";
  EXPECT_TRUE(named);
}

// A lattice beyond the mesher's index range fails before anything is built,
// with the general text.
TEST_F(TetNode, AMeshingErrorOtherThanTheResolutionGivesTheGeneralText) {
  makeRig();
  // The resolution limit is out of the way here, as 0.00001 * 2000000000 is 20000. A unit box at
  // this size needs about 100000 cells along each axis, or 1e15 in all.
  ASSERT_TRUE(mel("setAttr qTet1.tetSize 0.00001; setAttr qTet1.maxResolution 2000000000"));
  tetAt(1);
  EXPECT_EQ(count("Tet meshing failed in the qTet node qTet1.\nTry increasing Tet Size or Max Resolution, or "
                  "decreasing Surface Refinement, or checking for incorrect inputs to the node."),
            1);
}

// The painted refinement is read per surface point: a list longer than the
// surface meshes as the unpainted one, a shorter one counts the rest as 1,
// and weight 0 on every point meshes without refinement.
TEST_F(TetNode, WeightListsLongerOrShorterThanTheSurfaceMesh) {
  // Builds a fresh rig per call so no stored mesh carries over, and returns the mesh hash for
  // comparison, or 0 without a mesh. It uses EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  const auto meshWith = [&](const std::string& paint) {
    MayaStandin::newScene();
    log->clear();
    makeRig();
    // Refinement must be above 0, or the weights would have nothing to scale and the last
    // comparison could not differ.
    EXPECT_TRUE(mel("setAttr qTet1.surfaceRefinement 2;" + paint));
    qGeoData* geo = tetAt(1);
    EXPECT_NE(geo, nullptr) << paint;
    EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty()) << paint;
    const std::shared_ptr<::TetMesh> mesh = geo && geo->softBodyBuilder ? geo->softBodyBuilder->getTetMesh() : nullptr;
    EXPECT_NE(mesh, nullptr) << paint;
    return mesh ? Orvane::hashTetMesh(*mesh) : 0;
  };
  const std::uint64_t plain = meshWith("");
  // Index 5000 lies far beyond the cube's 8 points, so its weight of 0 must have no effect.
  EXPECT_EQ(meshWith("setAttr qTet1.weightList[0].weights[5000] 0"), plain);
  EXPECT_EQ(meshWith("setAttr qTet1.weightList[0].weights[3] 1"), plain);
  std::string unpainted;
  for (int v = 0; v < 8; ++v) unpainted += "setAttr qTet1.weightList[0].weights[" + std::to_string(v) + "] 0;";
  // Shows that the weights are really read; without this, the equal hashes above would also pass
  // if painting were ignored.
  EXPECT_NE(meshWith(unpainted), plain);
}

}  // namespace
}  // namespace solver_test
