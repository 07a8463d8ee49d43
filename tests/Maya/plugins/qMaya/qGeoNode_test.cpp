// The geometry node: its body, ids, simulation-space mesh, start-frame
// refresh and its answers to missing or bad inputs.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPointArray.h>
#include <maya/MPoint.h>

#include "Maya/plugins/qMaya/qGeoNode.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

// Drives a geometry node on a translated cube and checks the data it gives on oGeo: a soft body
// builder in mode 0, a bone in mode 1, null when an input is missing or bad. Tests build the scene
// with makeGeo, then call geoAt, which sets the frame and pulls the plug. Several change one
// attribute and pull again, comparing the result with a body held from the first pull, so that an
// update in place can be told from a new body. The failure tests also check the error log and that
// the node keeps no cached record.
class GeoNode : public SolverSession {
protected:
  /// box (a unit cube at (0, 3, 0)), qGeo1 on it in `mode`, under
  /// qSolverTransform1; connections left out by name.
  void makeGeo(int mode = 0, const std::string& skip = "") {
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; setAttr box.translateY 3; createNode qGeo -n qGeo1; setAttr qGeo1.mode " +
                    std::to_string(mode)));
    // Naming an input in skip leaves just that plug unconnected. The failure tests get their
    // missing input this way, and AMeshWithoutFacesGetsNoBody keeps the mesh plug free for a value
    // of its own.
    if (skip != "iNeutralMesh") {
      ASSERT_TRUE(mel("connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh"));
    }
    if (skip != "iNeutralMatrix") {
      ASSERT_TRUE(mel("connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix"));
    }
    if (skip != "iSolverParams") {
      ASSERT_TRUE(mel("connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams"));
    }
  }
  // The frame has to be set before the pull, because the node is evaluated at the current frame.
  // The result is null when the node gives no data, so callers check the pointer before reading
  // through it.
  qGeoData* geoAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qGeoData>("qGeo1.oGeo", kept);
  }
};

TEST_F(GeoNode, ATissueGetsABuilderWithItsIdAndBothMeshes) {
  makeGeo();
  ASSERT_TRUE(mel("setAttr qGeo1.IDHi -1; setAttr qGeo1.IDLo 5; setAttr qSolverTransform1.translateX 1;"
                  "setAttr qSolverTransform1.scale 2 2 2"));
  qGeoData* geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  ASSERT_NE(geo->softBodyBuilder, nullptr);
  EXPECT_EQ(geo->bone, nullptr);
  EXPECT_EQ(geo->mode, kGeoTissue);
  // IDHi -1 supplies its 32 bits, 0xFFFFFFFF, as the high half and IDLo 5 the low half,
  // 0x00000005.
  EXPECT_EQ(geo->softBodyBuilder->getUniqueId(), 0xFFFFFFFF00000005ull);
  EXPECT_EQ(geo->softBodyBuilder->getName(), "qGeo1");
  EXPECT_TRUE(geo->atStartFrame);
  EXPECT_TRUE(geo->enable);
  // World space is the cube moved up by 3; simulation space is that seen
  // from a transform at x 1 scaled by 2.
  const auto& world = geo->inputMesh->positions;
  const auto& sim = geo->softBodyBuilder->getSurfaceMesh()->positions;
  EXPECT_EQ(geo->inputMesh->name, "inputMesh");
  EXPECT_EQ(geo->softBodyBuilder->getSurfaceMesh()->name, "simWorldMesh");
  ASSERT_EQ(world.size(), 8u);
  ASSERT_EQ(sim.size(), 8u);
  EXPECT_EQ(geo->inputMesh->triangles.size(), 12u);
  for (size_t i = 0; i < world.size(); ++i) {
    EXPECT_NEAR(std::abs(world[i].x()), 0.5, 1e-12);
    // Picking the expected height by side, 3.5 above 3 and 2.5 below, keeps the check free of the
    // vertex order.
    EXPECT_NEAR(world[i].y(), 3 + (world[i].y() > 3 ? 0.5 : -0.5), 1e-12);
    // The inverse of the solver transform takes off the shift first and the scale second: a vertex
    // at world x 0.5 lands at (0.5 - 1) / 2 = -0.25.
    EXPECT_TRUE(sim[i].isApprox((world[i] - Eigen::Vector3d(1, 0, 0)) / 2, 1e-12)) << i;
  }
  EXPECT_TRUE(geo->matrix.isApprox(geo->inverseMatrix.inverse(), 1e-12));
}

TEST_F(GeoNode, TheStartFrameFlagsChangesOfTheMeshAndOfTheSolverTransform) {
  makeGeo();
  qGeoData* geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  // Held so that the later pulls can show the node refreshing this same builder instead of making
  // another.
  const auto builder = geo->softBodyBuilder;
  // Making the body for the first time does not count as a change, and neither does returning to
  // frame 1 with the same inputs.
  EXPECT_FALSE(geo->changed);
  // Half a frame past the start is no longer the start frame, so the time must not be rounded to
  // 1.
  geo = geoAt(1.5);
  ASSERT_NE(geo, nullptr);
  EXPECT_FALSE(geo->changed);
  EXPECT_FALSE(geo->atStartFrame);
  geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  EXPECT_FALSE(geo->changed);

  ASSERT_TRUE(mel("setAttr qSolverTransform1.translateY 1"));
  geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  EXPECT_TRUE(geo->changed);
  EXPECT_EQ(geo->softBodyBuilder, builder);
  // Exact comparison works because these coordinates are all halves: a vertex at y 3.5 becomes
  // exactly 2.5.
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(builder->getSurfaceMesh()->positions[i], geo->inputMesh->positions[i] - Eigen::Vector3d(0, 1, 0));

  // The mesh moved in world space: a new neutral mesh reaches the builder in place.
  ASSERT_TRUE(mel("setAttr box.translateY 5"));
  geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  EXPECT_TRUE(geo->changed);
  EXPECT_EQ(geo->softBodyBuilder, builder);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(geo->inputMesh->positions[i].y(), 5 + (geo->inputMesh->positions[i].y() > 5 ? 0.5 : -0.5), 1e-12);
    // The solver transform is still at y 1, so world heights 5.5 and 4.5 become 4.5 and 3.5 in the
    // builder.
    EXPECT_EQ(builder->getSurfaceMesh()->positions[i], geo->inputMesh->positions[i] - Eigen::Vector3d(0, 1, 0));
  }

  // Changing the mode afterwards keeps the builder.
  ASSERT_TRUE(mel("setAttr qGeo1.mode 1"));
  geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->softBodyBuilder, builder);
  EXPECT_EQ(geo->bone, nullptr);
}

TEST_F(GeoNode, ABoneIsPutBackToRestAtEveryStartFrame) {
  makeGeo(1);
  qGeoData* geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  ASSERT_NE(geo->bone, nullptr);
  EXPECT_EQ(geo->softBodyBuilder, nullptr);
  EXPECT_EQ(geo->mode, kGeoBone);
  const auto bone = geo->bone;
  std::vector<Eigen::Vector3d> moved = bone->restPositions();
  for (auto& p : moved) p.x() += 1;
  // The map views the vector's packed doubles as a 3 by N matrix without copying, so moved must be
  // non-empty and stay alive during the call.
  bone->setPositions(Eigen::Map<const Eigen::Matrix3Xd>(moved[0].data(), 3, moved.size()));
  // Without this check the comparison after the next pull would also hold for a bone that had
  // never left its rest pose.
  ASSERT_NE(bone->vertexPositions(), bone->restPositions());
  ASSERT_TRUE(mel("setAttr qSolverTransform1.translateZ 2"));
  geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  EXPECT_TRUE(geo->changed);
  // Read through the pointer from the first pull, so it is the existing bone that was reset. Its
  // rest pose has moved too, by -2 in z.
  EXPECT_EQ(bone->vertexPositions(), bone->restPositions());
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(bone->restPositions()[i], geo->inputMesh->positions[i] - Eigen::Vector3d(0, 0, 2));
}

TEST_F(GeoNode, MissingInputsAndABadModeFailWithTheirMessages) {
  struct Case {
    int mode;
    std::string skip;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, "iSolverParams", {"qGeo1.iSolverParams is null. It's probably not connected, but it must be."}},
      {0, "iNeutralMatrix", {"qGeo1.iNeutralMatrix has null value. It's probably not connected, but it must be."}},
      {0,
       "iNeutralMesh",
       {"qGeo1.iNeutralMesh is null. It must have a mesh on it.", "Failed to prepare GeoData cache in qGeo1"}},
      {3,
       "",
       {"qGeoNode qGeo1 failed due to exception: Unrecognized GeoDataMode in qGeo1",
        "Failed to prepare GeoData cache in qGeo1"}},
  };
  for (const Case& c : cases) {
    // A fresh scene frees the node names that makeGeo uses again, and the cleared log keeps one
    // case's errors out of the next.
    MayaStandin::newScene();
    log->clear();
    makeGeo(c.mode, c.skip);
    EXPECT_EQ(geoAt(1), nullptr) << c.skip;
    EXPECT_EQ(userNode<qGeoNode>("qGeo1")->cachedRecord(), nullptr);
    const std::vector<std::string> errors = logAt(corelog::Verbosity_ERROR);
    // The size check must come first, as the next line takes that many entries from the front.
    // Only the leading errors are compared, in order, so further ones may follow.
    ASSERT_GE(errors.size(), c.lines.size()) << c.skip;
    EXPECT_EQ(std::vector<std::string>(errors.begin(), errors.begin() + c.lines.size()), c.lines) << c.skip;
  }
}

TEST_F(GeoNode, AMeshThatFailsTheBasicChecksGetsNoBodyUntilMended) {
  makeGeo();
  MSelectionList list;
  list.add("boxShape");
  MDagPath path;
  list.getDagPath(0, path);
  MFnMesh mesh(path);
  MPoint first;
  mesh.getPoint(0, first);
  ASSERT_TRUE(mesh.setPoint(0, MPoint(std::numeric_limits<double>::quiet_NaN(), 0, 0)));
  EXPECT_EQ(geoAt(1), nullptr);
  EXPECT_TRUE(logged("qGeoNode qGeo1 - mesh failed basic quality checks:  -badVertexCoordinates"));
  EXPECT_TRUE(logged("Failed to prepare GeoData cache in qGeo1"));
  EXPECT_EQ(userNode<qGeoNode>("qGeo1")->cachedRecord(), nullptr);

  // The failed evaluation must leave nothing behind that stops the next one from making a body.
  ASSERT_TRUE(mesh.setPoint(0, first));
  qGeoData* geo = geoAt(1);
  ASSERT_NE(geo, nullptr);
  EXPECT_NE(geo->softBodyBuilder, nullptr);
}

// Points without a single face make no body; mode 1 (a bone) the same.
TEST_F(GeoNode, AMeshWithoutFacesGetsNoBody) {
  for (int mode : {0, 1}) {
    MayaStandin::newScene();
    log->clear();
    makeGeo(mode, "iNeutralMesh");
    MFnMeshData data;
    MObject meshData = data.create();
    MPointArray points;
    for (const MPoint& p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(0, 1, 0), MPoint(0, 0, 1)}) points.append(p);
    MStatus s;
    // Four points, no polygons and empty count and index arrays; giving meshData as the parent
    // puts the mesh into the data object instead of the scene.
    MFnMesh().create(4, 0, points, MIntArray(), MIntArray(), meshData, &s);
    ASSERT_TRUE(s) << mode;
    ASSERT_TRUE(plug("qGeo1.iNeutralMesh").setValue(meshData)) << mode;
    EXPECT_EQ(geoAt(1), nullptr) << mode;
    EXPECT_EQ(userNode<qGeoNode>("qGeo1")->cachedRecord(), nullptr) << mode;
    // The whole list is compared here, so an additional error would fail the test.
    EXPECT_EQ(logAt(corelog::Verbosity_ERROR),
              (std::vector<std::string>{"qGeo1.iNeutralMesh has no faces.", "Failed to prepare GeoData cache in qGeo1"}))
        << mode;
  }
}

}  // namespace
}  // namespace solver_test
