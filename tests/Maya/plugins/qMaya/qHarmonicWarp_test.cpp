// The harmonic warp node: its tet mesh behind the stored hash (read back
// after a re-solve and after reopening), clamped settings, the resolution
// failure, transforms carried through the warp, and bad stored meshes and
// cages refused with an error.
#include <cmath>
#include <cstdio>
#include <string>

#include <maya/MFnMatrixData.h>
#include <maya/MFnMeshData.h>
#include <maya/MMatrix.h>

#include "Maya/plugins/qMaya/qHarmonicWarp.h"
#include "Maya/qMayaUtils/MayaCacheUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "WarpRig.h"

namespace solver_test {
namespace {

// Runs the harmonic warp node on a sphere between a cube cage and its double, so a correct warp is
// a scale by 2 about the origin and the undeformed sphere ref gives the expected points. Reading
// the ball's world points or an output transform makes the node evaluate, and only then do its
// ready state, meshing count and stored hash mean anything. Tests then change an attribute, a cage
// or the stored tet mesh and read again. Meshing runs and read-back messages tell a new meshing
// from a reuse of the stored mesh, and counted error messages show which stage refused bad input.
const char kReadBack[] = "[generateTetMesh] Harmonic tet mesh read from plug: ";

class HarmonicWarpNode : public WarpSession {
protected:
  /// Cube cage src, tgt the cube scaled by 2 about its centre, a sphere ball
  /// warped by hw.
  void makeScene() {
    // ref has the same shape as ball but is not handed to the warp, so it shows where the ball's
    // vertices lie undeformed.
    ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; setAttr tgt.scale 2 2 2;"
                    "polySphere -r 0.3 -n ref; polySphere -r 0.3 -n ball"));
    makeWarp("qHarmonicWarp", "hw", "ball");
  }
  qHarmonicWarp* warp() { return userNode<qHarmonicWarp>("hw"); }
  int readBacks() const {
    int n = 0;
    // rfind with position 0 matches only at the start of a message, so the text after the prefix
    // may vary. The count covers everything since the log was last cleared, hence the clear before
    // each pull that is counted.
    for (const auto& m : log->messages()) n += m.message.rfind(kReadBack, 0) == 0;
    return n;
  }
  std::uint64_t storedHash() {
    EXPECT_TRUE(mel("getAttr hw.cacheHash"));
    int high = 0, low = 0;
    // The attribute prints as two signed integers, high half first; both must be read before they
    // are joined into the 64-bit hash.
    EXPECT_EQ(std::sscanf(MayaStandin::lastResult().c_str(), "%d %d", &high, &low), 2) << MayaStandin::lastResult();
    return static_cast<std::uint64_t>(qMaya::joinHiLo(high, low));
  }
  static MMatrix outputTransform(int index) {
    MObject data;
    EXPECT_TRUE(plug("hw.outputTransforms[" + std::to_string(index) + "]").getValue(data));
    return MFnMatrixData(data).matrix();
  }
  /// A mesh data object with the given points and triangles.
  static MObject meshData(const std::vector<MPoint>& points, const std::vector<int>& triangles) {
    MFnMeshData fn;
    MObject data = fn.create();
    MPointArray p;
    for (const MPoint& x : points) p.append(x);
    MIntArray counts, connects;
    for (std::size_t t = 0; t < triangles.size() / 3; ++t) counts.append(3);
    for (int v : triangles) connects.append(v);
    // With data as the parent the mesh lives in the data object, ready to be set on a plug, and no
    // node is added to the scene.
    MFnMesh().create(static_cast<int>(p.length()), static_cast<int>(counts.length()), p, counts, connects, data);
    return data;
  }
};

TEST_F(HarmonicWarpNode, ASurfacePenaltyChangeResolvesWithTheStoredTetMeshAsDoesAReopenedScene) {
  makeScene();
  worldPoints("ballShape");
  ASSERT_TRUE(warp()->harmonicReady());
  EXPECT_EQ(warp()->meshingRuns(), 1);
  // The stored hash is that of the cage, tet size and resolution.
  MObject cage;
  ASSERT_TRUE(plug("srcShape.worldMesh[0]").getValue(cage));
  MFnMesh cageMesh(cage);
  // The surface penalty is not among the hashed values, which is why changing it below can reuse
  // the stored tet mesh.
  EXPECT_EQ(storedHash(), qInternalWarp::meshingHash(qMaya::hashMesh(cageMesh), 0.25, 150));

  log->clear();
  ASSERT_TRUE(mel("setAttr hw.surfacePenalty 3"));
  worldPoints("ballShape");
  // Still the one run from the first pull: the new penalty was solved on the mesh read back from
  // the plug.
  EXPECT_EQ(warp()->meshingRuns(), 1);
  EXPECT_EQ(readBacks(), 1);
  EXPECT_TRUE(warp()->harmonicReady());

  const int tets = warp()->currentTetMesh()->getNumElements();
  const std::string path = ::testing::TempDir() + "harmonic_warp.oma";
  ASSERT_TRUE(MayaStandin::saveScene(path));
  ASSERT_TRUE(MayaStandin::openScene(path));
  log->clear();
  const Points reopened = worldPoints("ballShape");
  // Opening the scene makes a new node with its own count, so zero runs and one read-back show
  // that the tet mesh came from the saved file.
  EXPECT_EQ(warp()->meshingRuns(), 0);
  EXPECT_EQ(readBacks(), 1);
  ASSERT_NE(warp()->currentTetMesh(), nullptr);
  EXPECT_EQ(warp()->currentTetMesh()->getNumElements(), tets);
  Points reference = worldPoints("refShape");
  for (auto& p : reference) p *= 2;
  EXPECT_LT(maxDistance(reopened, reference), 1e-9);
  std::remove(path.c_str());
}

TEST_F(HarmonicWarpNode, SettingsBelowTheirMinimumAreReadAtTheMinimum) {
  makeScene();
  // maxResolution 0 meshes and hashes as 1.
  ASSERT_TRUE(mel("setAttr hw.tetSize 4; setAttr hw.maxResolution 0"));
  worldPoints("ballShape");
  ASSERT_TRUE(warp()->harmonicReady());
  MObject cage;
  ASSERT_TRUE(plug("srcShape.worldMesh[0]").getValue(cage));
  MFnMesh cageMesh(cage);
  EXPECT_EQ(storedHash(), qInternalWarp::meshingHash(qMaya::hashMesh(cageMesh), 4, 1));
  // tetSize 0 is read as 2.220446049250313e-16: the same failure as that size.
  std::vector<std::string> failures;
  for (const char* size : {"0", "2.220446049250313e-16"}) {
    // Cleared for each size, or the first size's failure would be collected a second time.
    log->clear();
    ASSERT_TRUE(mel(std::string("setAttr hw.tetSize ") + size));
    worldPoints("ballShape");
    for (const auto& m : log->messages())
      if (m.message.rfind("Tet meshing failed in the qInternalWarp node.", 0) == 0) failures.push_back(m.message);
  }
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], failures[1]);
}

TEST_F(HarmonicWarpNode, ATetSizeTooFineForTheResolutionFailsWithTheSuggestions) {
  makeScene();
  ASSERT_TRUE(mel("setAttr hw.tetSize 0.001; setAttr hw.maxResolution 4"));
  // Pulled with the failing settings already in place, so despite its name this is the output of
  // the failed evaluation.
  const Points before = worldPoints("ballShape");
  // The two suggestions belong to nearly the same extent: 4 cells of 0.2525 span 1.01, and 1011
  // cells of 0.001 span 1.011.
  EXPECT_EQ(count("Tet meshing failed in the qInternalWarp node.\nMax Resolution is too small for the requested "
                  "Tet Size.\nIncrease Tet Size to 0.2525, or Max Resolution to 1011.\n"),
            1);
  EXPECT_EQ(count("Tet meshing failed due to insufficient resolution - qInternalWarp."), 1);
  EXPECT_EQ(count("Failure to compute tetMesh - qInternalWarp"), 1);
  EXPECT_FALSE(warp()->harmonicReady());
  // A failed meshing must not leave a hash behind that would pass for a stored mesh.
  EXPECT_EQ(storedHash(), 0u);
  EXPECT_EQ(before, worldPoints("refShape"));
}

TEST_F(HarmonicWarpNode, TransformsFollowTheWarpPassThroughAtEnvelopeZeroAndKeepTheirValueWithRecomputeOff) {
  makeScene();
  ASSERT_TRUE(mel("setAttr hw.inputTransforms[0] -type \"matrix\" 1 0 0 0 0 1 0 0 0 0 1 0 0.1 0.2 0 1"));
  // Maya matrices keep the translation in the last row, so entries (3, 0) and (3, 1) carry the
  // shift: 0.1 and 0.2 become 0.2 and 0.4.
  MMatrix out = outputTransform(0);
  // Scaled by 2 about the origin: the origin doubles, the axes stretch by 2.
  EXPECT_NEAR(out(3, 0), 0.2, 1e-7);
  EXPECT_NEAR(out(3, 1), 0.4, 1e-7);
  EXPECT_NEAR(out(0, 0), 2, 1e-6);
  EXPECT_NEAR(out(1, 1), 2, 1e-6);

  ASSERT_TRUE(mel("setAttr hw.envelope 0"));
  out = outputTransform(0);
  // A default MMatrix is the identity, so setting the two translation entries rebuilds the input.
  MMatrix in;
  in(3, 0) = 0.1;
  in(3, 1) = 0.2;
  EXPECT_EQ(out, in);
  EXPECT_EQ(worldPoints("ballShape"), worldPoints("refShape"));

  ASSERT_TRUE(mel("setAttr hw.envelope 1"));
  const MMatrix warped = outputTransform(0);
  // The new input is set together with recompute 0, before anything reads the output. Warped, its
  // x of -0.2 would give about -0.4, so equality with the earlier matrix shows that the old value
  // was kept.
  ASSERT_TRUE(mel("setAttr hw.recompute 0; setAttr hw.inputTransforms[0] -type \"matrix\" "
                  "1 0 0 0 0 1 0 0 0 0 1 0 -0.2 0 0 1"));
  EXPECT_EQ(outputTransform(0), warped);
}

TEST_F(HarmonicWarpNode, AFailingElementFailsTheWholeArrayCompute) {
  makeScene();
  // The sphere replaces the cube as target, and its vertices and faces cannot match those of the
  // source cage.
  ASSERT_TRUE(mel("setAttr hw.inputTransforms[0] -type \"matrix\" 1 0 0 0 0 1 0 0 0 0 1 0 0.1 0.2 0 1;"
                  "polySphere -n other; connectAttr -f otherShape.worldMesh[0] hw.targetMesh"));
  MayaStandin::setComputeLogging(true);
  MayaStandin::clearComputeLog();
  MObject whole;
  // Pulls the parent array plug rather than an element. The failure is looked for in the compute
  // log, as an entry of hw with a non-zero status.
  plug("hw.outputTransforms").getValue(whole);
  MayaStandin::setComputeLogging(false);
  bool failed = false;
  for (const auto& e : MayaStandin::computeLog()) failed = failed || (e.node == "hw" && e.status != 0);
  EXPECT_TRUE(failed);
  EXPECT_EQ(count("Source and target meshes do not have the same topology - qInternalWarp"), 1);
}

TEST_F(HarmonicWarpNode, AFlatSourceCageFailsAndLeavesTheNodeNotReady) {
  ASSERT_TRUE(mel("polyCube -n box; polySphere -r 0.3 -n ball"));
  // Both cages are flattened to z = 0 alike, so their topology still matches and flatness is the
  // only thing left to refuse.
  copyMesh("box", "src", [](const Eigen::Vector3d& p) { return Eigen::Vector3d(p.x(), p.y(), 0); });
  copyMesh("box", "tgt", [](const Eigen::Vector3d& p) { return Eigen::Vector3d(p.x(), p.y(), 0); });
  makeWarp("qHarmonicWarp", "hw", "ball");
  const Points out = worldPoints("ballShape");
  EXPECT_FALSE(warp()->harmonicReady());
  EXPECT_EQ(count("Failure initializing the harmonic warp - qInternalWarp: Source cage is flat: its vertices lie in "
                  "one plane."),
            1);
  // A failed setup must not write broken points into the deformed mesh.
  for (const auto& p : out) ASSERT_TRUE(p.allFinite());
}

TEST_F(HarmonicWarpNode, BadStoredTetMeshesAreRefused) {
  const std::vector<MPoint> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A tetrahedron has four faces, so three triangles cannot describe one. In the second case the
  // second triangle (1, 2, 0) has the same corners as the first, (2, 1, 0), and so never brings in
  // corner 3.
  const struct {
    const char* what;
    std::vector<int> triangles;
  } cases[] = {
      {"three triangles", {2, 1, 0, 3, 2, 0, 1, 3, 0}},
      {"a repeated fourth corner", {2, 1, 0, 1, 2, 0, 1, 3, 0, 2, 3, 1}},
  };
  for (const auto& c : cases) {
    MayaStandin::newScene();
    makeScene();
    worldPoints("ballShape");
    ASSERT_TRUE(warp()->harmonicReady()) << c.what;
    // Overwrites the good mesh only after a successful solve. Cage, tet size and resolution stay
    // as they were, so the penalty change below makes the node read this bad mesh back instead of
    // meshing again.
    ASSERT_TRUE(plug("hw.tetMesh").setValue(meshData(corners, c.triangles))) << c.what;
    log->clear();
    ASSERT_TRUE(mel("setAttr hw.surfacePenalty 2.5"));
    worldPoints("ballShape");
    EXPECT_EQ(count("Failure converting Maya trimesh stored in amh*_tetMesh attribute to tet mesh - qInternalWarp."), 1)
        << c.what;
    EXPECT_FALSE(warp()->harmonicReady()) << c.what;
  }
}

TEST_F(HarmonicWarpNode, CagesWithoutTrianglesOrWithNonFinitePointsFailTheDeform) {
  ASSERT_TRUE(mel("polyCube -n box; polySphere -r 0.3 -n ball"));
  copyMesh("box", "tgt", [](const Eigen::Vector3d& p) { return p; });
  // Just one corner of the cube has all three coordinates positive, so a single vertex becomes NaN
  // while the faces stay those of the target.
  copyMesh("box", "src", [](const Eigen::Vector3d& p) {
    return p.x() > 0 && p.y() > 0 && p.z() > 0 ? Eigen::Vector3d(std::nan(""), 0, 0) : p;
  });
  makeWarp("qHarmonicWarp", "hw", "ball");
  worldPoints("ballShape");
  EXPECT_FALSE(warp()->harmonicReady());
  EXPECT_EQ(count("Red-green tet mesher: the surface has positions that are not finite"), 1);
  EXPECT_EQ(count("Failure to compute tetMesh - qInternalWarp"), 1);

  // Eight points and no faces.
  ASSERT_TRUE(mel("createNode transform -n bare"));
  MObject data;
  ASSERT_TRUE(plug("boxShape.outMesh").getValue(data));
  MPointArray points;
  MFnMesh(data).getPoints(points);
  // With the transform bare as the parent, create makes a shape node in the scene, which is then
  // named so that its worldMesh plug can be connected.
  const MObject bare =
      MFnMesh().create(static_cast<int>(points.length()), 0, points, MIntArray(), MIntArray(), node("bare"));
  MFnDagNode(bare).setName("bareShape");
  ASSERT_TRUE(mel("connectAttr -f bareShape.worldMesh[0] hw.sourceMesh"));
  log->clear();
  worldPoints("ballShape");
  EXPECT_FALSE(warp()->harmonicReady());
  // Here the harmonic setup refuses a tet mesh without elements, whereas the non-finite cage above
  // was already stopped in the mesher.
  EXPECT_EQ(count("Failure initializing the harmonic warp - qInternalWarp: The tet mesh of the harmonic warp has no "
                  "tetrahedra."),
            1);
}

}  // namespace
}  // namespace solver_test
