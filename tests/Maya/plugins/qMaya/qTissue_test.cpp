// The tissue node: its channel box, the material and collision records it
// writes into the builder, the sub-tissue link, the stored intermediates and
// a first rig (mesh, geometry node, tissue, solver) that falls freely.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Maya/plugins/qMaya/qSerializedBinaryData.h"
#include "Maya/plugins/qMaya/qSubTissueData.h"
#include "Maya/plugins/qMaya/qTissue.h"
#include "SolverRig.h"
#include "Tavrin/SoftBody.h"
#include "fixtures/ArchiveBytes.h"
#include "fixtures/SoftBodies.h"

namespace solver_test {
namespace {

class Tissue : public SolverSession {
protected:
  /// box (the unit cube with its corner at the origin) -> qGeo1 -> qTissue1,
  /// under qSolverTransform1; the tissue feeds qSolver1.iGeo[0] when `solve`.
  void makeTissue(bool solve = false) {
    // The solver comes first because the commands below connect qSolverTransform1. The default
    // cube is centred on the origin, so moving it by 0.5 makes it span 0 to 1 on each axis.
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; setAttr box.translate 0.5 0.5 0.5; createNode qGeo -n qGeo1;"
                    "connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo"));
    if (solve) {
      ASSERT_TRUE(mel("connectAttr qTissue1.oGeo qSolver1.iGeo[0]"));
    }
  }
  // The time is set before the pull because the node writes its records only on a start frame. The
  // data is held in kept, which the next call replaces, so take a fresh pointer after each call.
  qGeoData* tissueAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qGeoData>("qTissue1.oGeo", kept);
  }
  /// The geometry node's builder given the tet mesh a mesher would give it.
  void meshBuilder(double h = 1.0) {
    // A local handle leaves kept, and so the last pointer from tissueAt, alone. Setting the mesh
    // bypasses the dependency graph, so callers run dgdirty qGeo1 afterwards to make the nodes
    // downstream compute again.
    MObject keep;
    qGeoData* geo = pull<qGeoData>("qGeo1.oGeo", keep);
    ASSERT_NE(geo, nullptr);
    ASSERT_NE(geo->softBodyBuilder, nullptr);
    geo->softBodyBuilder->setTetMesh(Orvane::test::cubeTetMesh(2, h / 2).get());
  }
};

TEST_F(Tissue, TheChannelBoxFollowsTheMaterialConnectedOrNot) {
  ASSERT_TRUE(mel("createNode qTissue -n qTissue1"));
  const MPlug cr = plug("qTissue1.compressionResistance"), ta = plug("qTissue1.transverseAnisotropy");
  const struct {
    int material;
    bool cr, ta;
  } cases[] = {{3, false, true}, {0, true, false}, {1, false, false}, {2, true, false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mel("setAttr qTissue1.material " + std::to_string(c.material)));
    MObject keep;
    // The value and the status are ignored: the read is there to make the node compute, which sets
    // the channel box flags. No geometry is connected, so the flags must not depend on valid
    // input.
    plug("qTissue1.oGeo").getValue(keep);
    EXPECT_EQ(cr.isChannelBox(), c.cr) << c.material;
    EXPECT_EQ(ta.isChannelBox(), c.ta) << c.material;
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Tissue, AnUnknownMaterialFailsTheComputeAndNothingElseRuns) {
  makeTissue();
  ASSERT_TRUE(mel("setAttr qTissue1.material 7"));
  EXPECT_EQ(tissueAt(1), nullptr);
  EXPECT_TRUE(logged("bad material type 7"));
  EXPECT_EQ(userNode<qTissue>("qTissue1")->builder(), nullptr);
}

TEST_F(Tissue, TheStartFrameWritesTheMaterialAndCollisionRecords) {
  makeTissue();
  ASSERT_TRUE(mel("setAttr qTissue1.contactStiffness 2.5; setAttr qTissue1.contactStiffnessExp 3;"
                  "setAttr qTissue1.material 2; setAttr qTissue1.compressionResistance 7;"
                  "setAttr qTissue1.selfCollisions 1; setAttr qTissue1.restScaleEnvelope 0.5"));
  qGeoData* out = tissueAt(1);
  ASSERT_NE(out, nullptr);
  const auto builder = out->softBodyBuilder;
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(userNode<qTissue>("qTissue1")->builder(), builder);
  EXPECT_EQ(builder->getName(), "qTissue1");
  EXPECT_TRUE(out->changed);
  const Orvane::SoftBodyMaterialParameters& m = builder->getMaterialParameters();
  EXPECT_EQ(m.materialType, 2);
  EXPECT_EQ(m.compressionResistance, 7.0);
  EXPECT_EQ(m.restScaleEnvelope, 0.5);
  const Orvane::CollisionParameters& c = builder->getCollisionParameters();
  // The exponent is a power of ten: 2.5 with exponent 3 gives 2.5 * 1000 = 2500.
  EXPECT_EQ(c.contactStiffness, 2500.0f);
  EXPECT_TRUE(c.selfCollisions);
  EXPECT_TRUE(c.collisions);
  EXPECT_EQ(c.collisionPointSpacing, 1e99);

  // Between start frames nothing reaches the builder; the next start frame
  // flags the change.
  ASSERT_TRUE(mel("setAttr qTissue1.compressionResistance -3; setAttr qTissue1.contactStiffness -1"));
  out = tissueAt(1.5);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
  EXPECT_EQ(builder->getMaterialParameters().compressionResistance, 7.0);
  out = tissueAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(builder->getMaterialParameters().compressionResistance, 0.0);
  EXPECT_EQ(builder->getCollisionParameters().contactStiffness, 0.0f);
  // A repeated start frame with the same attributes clears the flag again, so it marks a
  // difference in the records and not just a visit to the start frame.
  out = tissueAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
}

TEST_F(Tissue, AChildTissueNamesItsParentAndALostParentFailsTheStartFrame) {
  makeTissue();
  ASSERT_TRUE(mel("createNode qTissue -n qTissue2; connectAttr qTissue1.oChildTissue qTissue2.iParentTissue;"
                  "connectAttr qGeo1.oGeo qTissue2.iGeo"));
  MayaStandin::setCurrentFrame(1);
  MObject keep;
  qSubTissueData* child = pull<qSubTissueData>("qTissue1.oChildTissue", keep);
  ASSERT_NE(child, nullptr);
  qGeoData* out = pull<qGeoData>("qTissue2.oGeo", kept);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->parentTissue.lock(), child->tissue.lock());
  // Needed beside the comparison above, because two expired links both lock to null and would
  // compare equal.
  EXPECT_NE(out->parentTissue.lock(), nullptr);

  // A parent reference whose builder is gone fails the child's start frame.
  ASSERT_TRUE(mel("disconnectAttr qTissue1.oChildTissue qTissue2.iParentTissue"));
  MFnPluginData fn;
  MObject stale = fn.create(qSubTissueData::kTypeId);
  // The field is a weak link, and its only owner is the temporary from make_shared, which dies at
  // the end of this statement. The data object is therefore present, but its tissue locks to null.
  static_cast<qSubTissueData*>(fn.data())->tissue = std::make_shared<Orvane::SoftBodyBuilder>("gone", nullptr);
  ASSERT_TRUE(plug("qTissue2.iParentTissue").setValue(stale));
  // The failed compute leaves the last record on oGeo.
  pull<qGeoData>("qTissue2.oGeo", kept);
  EXPECT_TRUE(logged("qTissue.iParentTissue is connected, but has null tissue - qTissue2"));
}

TEST_F(Tissue, ARigOfMeshGeometryTissueAndSolverFallsFreely) {
  makeTissue(true);
  ASSERT_NE(tissueAt(1), nullptr);
  meshBuilder();
  ASSERT_TRUE(mel("dgdirty qGeo1"));
  ASSERT_NE(solvedAt(1), nullptr);
  const auto& creature = solver()->getCreature();
  ASSERT_NE(creature, nullptr);
  ASSERT_EQ(creature->softBodies.size(), 1u);
  for (int f = 2; f <= 3; ++f) ASSERT_NE(solvedAt(f), nullptr);
  const std::vector<double> u = creature->softBodies[0]->getDisplacements();
  ASSERT_FALSE(u.empty());
  // Each step updates the velocity and then moves with it, so step k adds k * g * h * h. With h =
  // 1/24, the two steps to frames 2 and 3 add 1 + 2 = 2 * 3 / 2 = 3 such terms: -9.8 * 3 / 576 =
  // -0.0510417. The continuous fall g * t * t / 2 would give only about -0.0340.
  const double expected = -9.8 * 2 * 3 / 2 / (24.0 * 24.0);
  for (size_t i = 0; i < u.size(); i += 3) {
    EXPECT_NEAR(u[i + 1], expected, 1e-6 * std::abs(expected)) << i / 3;
    EXPECT_NEAR(u[i], 0, 1e-9);
    EXPECT_NEAR(u[i + 2], 0, 1e-9);
  }
  EXPECT_NEAR(expected, -0.0510417, 1e-7);
}

TEST_F(Tissue, StoredIntermediatesReopenAndBadOnesCostOnlyARecomputation) {
  makeTissue(true);
  ASSERT_NE(tissueAt(1), nullptr);
  meshBuilder();
  ASSERT_TRUE(mel("dgdirty qGeo1"));
  ASSERT_NE(solvedAt(1), nullptr);
  const auto stored = userNode<qTissue>("qTissue1")->builder()->serializeIntermediatesCache();
  ASSERT_TRUE(userNode<qTissue>("qTissue1")->builder()->getIntermediatesCache().volumeFractions());
  const std::string path = ::testing::TempDir() + "tissue_cache.oma";
  ASSERT_TRUE(MayaStandin::saveScene(path));

  ASSERT_TRUE(MayaStandin::openScene(path));
  qTissue* reopened = userNode<qTissue>("qTissue1");
  // Opening the scene only parks the bytes on the node, where they wait for a start frame.
  EXPECT_EQ(reopened->pending(), stored);
  // Saved again before any start frame: the loaded bytes once more.
  MObject keep;
  qSerializedBinaryData* again = pull<qSerializedBinaryData>("qTissue1.serializedCache", keep);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::vector<char>(again->bytes.begin(), again->bytes.end()), stored);
  // The start frame hands the waiting bytes to the builder and empties the store. Serialising
  // again gives the same bytes, so repeated saving does not alter the cache.
  ASSERT_NE(tissueAt(1), nullptr);
  EXPECT_TRUE(reopened->pending().empty());
  EXPECT_EQ(reopened->builder()->serializeIntermediatesCache(), stored);

  // Bytes the builder refuses: a warning naming the geometry node's builder.
  struct Case {
    const char* what;
    std::vector<char> bytes;
  };
  const Case cases[] = {{"truncated", std::vector<char>(stored.begin(), stored.begin() + stored.size() / 2)},
                        {"random", std::vector<char>(64, '\x5a')}};
  for (const Case& c : cases) {
    MayaStandin::newScene();
    log->clear();
    makeTissue(true);
    MFnPluginData fn;
    MObject data = fn.create(qSerializedBinaryData::kTypeId);
    static_cast<qSerializedBinaryData*>(fn.data())->bytes.assign(c.bytes.begin(), c.bytes.end());
    ASSERT_TRUE(plug("qTissue1.serializedCache").setValue(data)) << c.what;
    ASSERT_NE(tissueAt(1), nullptr) << c.what;
    EXPECT_TRUE(logged("Failed to use cached data about tissue qGeo1. It will be recomputed.")) << c.what;
    // Nothing has been solved yet, so refused bytes must leave the fractions unset although the
    // pull itself succeeds.
    EXPECT_FALSE(userNode<qTissue>("qTissue1")->builder()->getIntermediatesCache().volumeFractions()) << c.what;
  }

  // An empty stored value says the tissue will be reconstructed.
  MFnPluginData fn;
  MObject empty = fn.create(qSerializedBinaryData::kTypeId);
  MayaStandin::newScene();
  log->clear();
  makeTissue();
  ASSERT_TRUE(plug("qTissue1.serializedCache").setValue(empty));
  EXPECT_TRUE(logged("No stored data present for tissue. It will be reconstructed. qTissue - qTissue1"));
  std::remove(path.c_str());
}

// A built body without fibres cannot be anisotropic: said once, where the
// material changed.
TEST_F(Tissue, AnisotropyWithoutFibresWarnsOnceWhereTheMaterialChanges) {
  makeTissue(true);
  ASSERT_NE(tissueAt(1), nullptr);
  meshBuilder();
  ASSERT_TRUE(mel("dgdirty qGeo1"));
  ASSERT_NE(solvedAt(1), nullptr);
  // A body must exist before its fibres can be missed; without one, the zero count below would
  // prove nothing.
  ASSERT_NE(userNode<qTissue>("qTissue1")->builder()->getSoftBody(), nullptr);
  const std::string warning =
      "Tissue has no muscle fibers. Material will be co-rotational isotropic. Anisotropy parameter ignored. Generate "
      "a muscle fiber to define the anisotropy direction.";
  EXPECT_EQ(count(warning), 0);
  ASSERT_TRUE(mel("setAttr qTissue1.material 3"));
  // The start frame comes up three times, but the material changes only before the first. The
  // dirty mark forces a compute even where the time repeats.
  for (double t : {1.0, 1.0, 2.0, 1.0}) {
    ASSERT_TRUE(mel("dgdirty qTissue1"));
    ASSERT_NE(tissueAt(t), nullptr) << t;
  }
  EXPECT_EQ(count(warning), 1);
}

// Oracle: the world a scene builds from its stored intermediates, or after
// refusing bad ones, is the world built without any.
TEST_F(Tissue, ReopenedIntermediatesSkipTheOccupancyAndBadOnesBuildTheSameWorld) {
  const auto occupancyRuns = [&] {
    int n = 0;
    // Compares the last 19 characters, the length of the phrase, so a message may carry any
    // prefix. The size test comes first because the unsigned subtraction would wrap on a shorter
    // message.
    for (const auto& m : log->messages())
      n += m.message.size() >= 19 && m.message.compare(m.message.size() - 19, 19, "computing occupancy") == 0;
    return n;
  };
  // The start frame, the tet mesh, the build and one step; the step's displacements.
  const auto solve = [&] {
    // The checks are EXPECT because a gtest ASSERT returns no value, and this lambda returns the
    // displacements. A missing body gives an empty vector.
    EXPECT_NE(tissueAt(1), nullptr);
    meshBuilder();
    EXPECT_TRUE(mel("dgdirty qGeo1"));
    EXPECT_NE(solvedAt(1), nullptr);
    EXPECT_NE(solvedAt(2), nullptr);
    const auto& creature = solver()->getCreature();
    return creature && creature->softBodies.size() == 1 ? creature->softBodies[0]->getDisplacements()
                                                        : std::vector<double>();
  };
  makeTissue(true);
  const std::vector<double> fresh = solve();
  // Without this, an empty result here would equal the empty results of later broken rigs.
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(occupancyRuns(), 1);
  const std::string path = ::testing::TempDir() + "tissue_reuse.omb";
  ASSERT_TRUE(MayaStandin::saveScene(path));

  log->clear();
  ASSERT_TRUE(MayaStandin::openScene(path));
  // Compared without a tolerance: reused fractions must give exactly the displacements that
  // computed ones give.
  EXPECT_EQ(solve(), fresh);
  EXPECT_EQ(occupancyRuns(), 0);
  EXPECT_TRUE(logAt(corelog::Verbosity_WARNING).empty());
  std::remove(path.c_str());

  // A count of 2^60 fractions in a few bytes, and bytes that end early.
  const struct {
    const char* what;
    std::vector<char> bytes;
  } cases[] = {
      {"huge count", Orvane::test::parseHexVector("7F 01 11 01 01 00 00 00 01 01 01 54 00 00 02 02 01 01 FF 08 00 00 "
                                                   "00 00 00 00 00 10 00 04 00 00 80 3F 04 00 00 00 3F 00")},
      {"cut", Orvane::test::parseHexVector("7F 01 11 01 01 00 00")},
  };
  for (const auto& c : cases) {
    MayaStandin::newScene();
    log->clear();
    makeTissue(true);
    MFnPluginData fn;
    MObject data = fn.create(qSerializedBinaryData::kTypeId);
    static_cast<qSerializedBinaryData*>(fn.data())->bytes.assign(c.bytes.begin(), c.bytes.end());
    ASSERT_TRUE(plug("qTissue1.serializedCache").setValue(data)) << c.what;
    EXPECT_EQ(solve(), fresh) << c.what;
    EXPECT_EQ(occupancyRuns(), 1) << c.what;
    // The whole list is compared, so the order of the two warnings counts and a third one fails
    // the test.
    EXPECT_EQ(logAt(corelog::Verbosity_WARNING),
              (std::vector<std::string>{
                  "Tissue cache deserialization failed with exception input stream error. Cache will be recomputed.",
                  "Failed to use cached data about tissue qGeo1. It will be recomputed."}))
        << c.what;
  }
}

}  // namespace
}  // namespace solver_test
