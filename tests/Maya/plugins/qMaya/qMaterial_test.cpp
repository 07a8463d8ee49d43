// The material node: the eleven values of its settings, laid over the maps of
// the node before it by painted weight times envelope (the first node covers
// the whole body), rebuilt only when something they depend on changed, and
// reaching the solver's world.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <maya/MFnEnumAttribute.h>
#include <maya/MFnMesh.h>
#include <maya/MPoint.h>

#include "Halden/sparseMatrix.h"
#include "Maya/plugins/qMaya/qMaterial.h"
#include "SolverRig.h"
#include "Tavrin/SoftBody.h"

namespace solver_test {
namespace {

using Property = Orvane::MaterialProperty;

// Checks the per-vertex material maps that a qMaterial node writes into the geometry record, and
// how often it rebuilds them. makeRig wires a box through qGeo1 into one or two material nodes,
// and materialAt goes to a frame and pulls a node's record. Maps are rebuilt only at the start
// frame, 1, so a test that changes a setting steps to frame 0 and back to 1 to see the effect.
// Every materialAt call reuses the same kept object, so the record is fetched again after each
// change.
class Material : public SolverSession {
protected:
  /// box -> qGeo1 -> qMaterial1 (a deformer on box) [-> qMaterial2]; with
  /// `solve` the tissue and mesher come between and the last node feeds qSolver1.
  void makeRig(bool second = false, bool solve = false) {
    // Must come first, because the mel below connects to qSolverTransform1.
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; createNode qGeo -n qGeo1;"
                    "connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "deformer -type qMaterial -n qMaterial1 box;"));
    // The chain becomes qGeo1, qTissue1, qTet1, qMaterial1; without solve, qGeo1 feeds the
    // material directly.
    if (solve) {
      ASSERT_TRUE(mel("createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                      "deformer -type qTet -n qTet1 box; setAttr qTet1.tetSize 0.5;"
                      "connectAttr qTissue1.oGeo qTet1.iGeo; connectAttr qTet1.oGeo qMaterial1.iGeo"));
    } else {
      ASSERT_TRUE(mel("connectAttr qGeo1.oGeo qMaterial1.iGeo"));
    }
    // Follows the end of the chain, so that the solver is connected to the second node when there
    // is one.
    last = "qMaterial1";
    if (second) {
      ASSERT_TRUE(mel("deformer -type qMaterial -n qMaterial2 box; connectAttr qMaterial1.oGeo qMaterial2.iGeo"));
      last = "qMaterial2";
    }
    if (solve) {
      ASSERT_TRUE(mel("connectAttr " + last + ".oGeo qSolver1.iGeo[0]"));
    }
  }
  // Gives a null pointer when the node produced no record; the refusal tests rely on that.
  qGeoData* materialAt(const std::string& name, double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qGeoData>(name + ".oGeo", kept);
  }
  // The record reaches its maps through lock(), so it does not own them. The reference returned
  // here points into those maps; a caller that needs the values for longer takes a copy.
  static const std::vector<float>& map(const qGeoData* geo, Property p) {
    return geo->materialMaps.lock()->maps[static_cast<std::size_t>(p)];
  }
  qMaterial* material(const std::string& name) { return userNode<qMaterial>(name); }
  std::string last;
};

TEST_F(Material, TheExponentFieldsAreNamedAfterTheirValues) {
  ASSERT_TRUE(mel("createNode qMaterial -n qMaterial1"));
  // The enum values are the exponents themselves, negative ones included, and not positions in a
  // list: -5 is the field "10^-5".
  const struct {
    const char* attribute;
    short value;
    const char* field;
  } cases[] = {{"youngsModulusExp", 0, "10^0"},   {"youngsModulusExp", 12, "10^12"},
               {"bendStiffnessExp", -10, "10^-10"}, {"bendStiffnessExp", -5, "10^-5"},
               {"bendStiffnessExp", 10, "10^10"}, {"volumeConservationExp", 6, "10^6"}};
  for (const auto& c : cases) {
    MFnEnumAttribute e(plug(std::string("qMaterial1.") + c.attribute).attribute());
    EXPECT_EQ(std::string(e.fieldName(c.value).asChar()), c.field) << c.attribute;
  }
  short lo = 0, hi = 0;
  MFnEnumAttribute(plug("qMaterial1.bendStiffnessExp").attribute()).getMin(lo);
  MFnEnumAttribute(plug("qMaterial1.bendStiffnessExp").attribute()).getMax(hi);
  EXPECT_EQ(lo, -10);
  EXPECT_EQ(hi, 10);
}

TEST_F(Material, TheFirstNodeIgnoresPaintAndSetsEveryVertexToItsValues) {
  makeRig();
  // The weights 0 and 0.25 and the envelope 0 would each hold back the settings if the first node
  // obeyed them.
  ASSERT_TRUE(mel("setAttr qMaterial1.weightList[0].weights[0] 0; setAttr qMaterial1.weightList[0].weights[3] 0.25;"
                  "setAttr qMaterial1.envelope 0; setAttr qMaterial1.volumeConservation 2;"
                  "setAttr qMaterial1.pressure -3; setAttr qMaterial1.surfaceTension 0.5"));
  const qGeoData* out = materialAt("qMaterial1", 1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  // Listed in the order of the MaterialProperty values, since k is cast to one below. The
  // volumeConservation of 2 appears as 2e6 because its exponent multiplies it.
  const float expected[] = {12000.0f, 0.4f, 1060.0f, 5000.0f, 500.0f, 1e-5f, 0.1f, 2e6f, 1.0f, -3.0f, 0.5f};
  for (int k = 0; k < Orvane::kNumMaterialProperties; ++k) {
    const auto& values = map(out, static_cast<Property>(k));
    // One value for each of the cube's eight vertices.
    ASSERT_EQ(values.size(), 8u) << k;
    for (float v : values) EXPECT_EQ(v, expected[k]) << "map " << k;
  }
  EXPECT_EQ(material("qMaterial1")->rebuilds(), 1);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Material, SettingsAreClampedAndScaledByTheirExponents) {
  makeRig();
  // The out-of-range values come through connections, so the node has to clamp them itself: 0.6
  // becomes 0.499, 80 becomes 50 and then 50 * 10^2 = 5000, and -4 becomes 0.
  ASSERT_TRUE(mel("createNode transform -n src; setAttr src.translateX 0.6; setAttr src.translateY 80;"
                  "setAttr src.translateZ -4;"
                  "connectAttr src.translateX qMaterial1.poissonsRatio;"
                  "connectAttr src.translateY qMaterial1.volumeConservation;"
                  "connectAttr src.translateZ qMaterial1.massDensity;"
                  "setAttr qMaterial1.volumeConservationExp 2; setAttr qMaterial1.bendStiffness 3"));
  const qGeoData* out = materialAt("qMaterial1", 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(map(out, Property::poissonsRatio)[0], 0.499f);
  EXPECT_EQ(map(out, Property::volumeConservation)[0], 5000.0f);
  EXPECT_EQ(map(out, Property::massDensity)[0], 0.0f);
  // The product is formed in double and rounded to float once; the comparison is exact, so the
  // expected value has to be computed the same way.
  EXPECT_EQ(map(out, Property::bendStiffness)[0], static_cast<float>(3 * std::pow(10.0, -5)));
  EXPECT_EQ(map(out, Property::youngsModulus)[0], 12000.0f);

  // The biharmonic model takes Young's modulus in thousands.
  out->softBodyBuilder->getMaterialParameters().materialType = Orvane::kMaterialBiharmonic;
  ASSERT_TRUE(mel("setAttr qMaterial1.youngsModulus 12"));  // dirties oGeo
  // Leaving the frame and coming back makes the start frame evaluate again.
  MayaStandin::setCurrentFrame(0);
  out = materialAt("qMaterial1", 1);
  ASSERT_NE(out, nullptr);
  // The factor is the float 0.001 widened to double. The product is slightly above 12 and rounds
  // to the next float, so a plain 12.0f would not match.
  EXPECT_EQ(map(out, Property::youngsModulus)[0], static_cast<float>(12000 * 0.0010000000474974513));
}

TEST_F(Material, ASecondNodeBlendsByWeightTimesEnvelope) {
  makeRig(true);
  // Only vertex 3 of the second node is painted; the other vertices keep the default weight of 1,
  // and the envelope is still 1.
  ASSERT_TRUE(mel("setAttr qMaterial1.massDensity 1000; setAttr qMaterial2.massDensity 2001;"
                  "setAttr qMaterial2.weightList[0].weights[3] 0.5;"
                  // A weight far beyond the surface's points changes nothing.
                  "setAttr qMaterial2.weightList[0].weights[100000] 0.3"));
  const qGeoData* out = materialAt("qMaterial2", 1);
  ASSERT_NE(out, nullptr);
  // A copy, so that these values do not depend on what later evaluations do to the maps.
  const std::vector<float> density = map(out, Property::massDensity);
  ASSERT_EQ(density.size(), 8u);
  // Half of each node: 0.5 * 1000 + 0.5 * 2001 = 1500.5. The other vertices take the second node's
  // 2001 in full.
  EXPECT_EQ(density[3], (1.0f - 0.5f) * 1000.0f + 0.5f * 2001.0f);
  for (int v : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(density[static_cast<size_t>(v)], 2001.0f) << v;
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(material("qMaterial2")->rebuilds(), 1);

  // The same inputs again: neither maps nor flags change.
  ASSERT_TRUE(mel("setAttr qMaterial2.massDensity 2001"));
  // The value was set again but not altered, so this evaluation compares inputs and finds nothing
  // to rebuild.
  MayaStandin::setCurrentFrame(0);
  out = materialAt("qMaterial2", 1);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->changed);
  EXPECT_EQ(material("qMaterial2")->rebuilds(), 1);

  // One painted weight of the second node rebuilds all its maps.
  ASSERT_TRUE(mel("setAttr qMaterial2.weightList[0].weights[3] 0.25"));
  MayaStandin::setCurrentFrame(0);
  out = materialAt("qMaterial2", 1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(material("qMaterial2")->rebuilds(), 2);
  // 0.75 * 1000 + 0.25 * 2001 = 1250.25. The blend starts from the first node's 1000 again and not
  // from the earlier result of 1500.5.
  EXPECT_EQ(map(out, Property::massDensity)[3], 0.75f * 1000.0f + 0.25f * 2001.0f);

  // Envelope 0 leaves the first node's maps.
  ASSERT_TRUE(mel("setAttr qMaterial2.envelope 0"));
  MayaStandin::setCurrentFrame(0);
  out = materialAt("qMaterial2", 1);
  ASSERT_NE(out, nullptr);
  // Weight times envelope is 0 everywhere, so the contents equal the first node's maps. The next
  // check shows that they are still a separate object: the second node fills its own maps and does
  // not hand on its neighbour's.
  EXPECT_TRUE(out->materialMaps.lock()->equals(*material("qMaterial1")->materialMaps()));
  EXPECT_NE(out->materialMaps.lock(), material("qMaterial1")->materialMaps());
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Material, OffTheStartFrameTheMapsAreKeptAndPointsPassThrough) {
  makeRig();
  MPoint rest;
  // Read before the first evaluation, to have the undeformed position for the comparison at the
  // end.
  MFnMesh(node("boxShape")).getPoint(6, rest);
  ASSERT_NE(materialAt("qMaterial1", 1), nullptr);
  ASSERT_TRUE(mel("setAttr qMaterial1.massDensity 5"));
  const qGeoData* out = materialAt("qMaterial1", 2);
  ASSERT_NE(out, nullptr);
  // Still the default 1060: the new density of 5 is not taken up at frame 2, and no rebuild is
  // counted.
  EXPECT_EQ(map(out, Property::massDensity)[0], 1060.0f);
  EXPECT_EQ(material("qMaterial1")->rebuilds(), 1);
  MPoint p;
  MFnMesh(node("boxShape")).getPoint(6, p);
  // The node is a deformer on the box, but it must leave the points where they are.
  EXPECT_EQ(p, rest);
}

TEST_F(Material, ReconnectingIGeoRebuildsTheMapsWithUnchangedInputs) {
  makeRig();
  ASSERT_NE(materialAt("qMaterial1", 1), nullptr);
  // The same source is plugged back in, so no input value differs. The connection change alone has
  // to force the rebuild.
  ASSERT_TRUE(mel("disconnectAttr qGeo1.oGeo qMaterial1.iGeo; connectAttr qGeo1.oGeo qMaterial1.iGeo"));
  MayaStandin::setCurrentFrame(0);
  const qGeoData* out = materialAt("qMaterial1", 1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->changed);
  EXPECT_EQ(material("qMaterial1")->rebuilds(), 2);
}

TEST_F(Material, AnotherPointCountWarnsAndWritesNothing) {
  makeRig();
  // The sphere's point count differs from the cube's eight, so the incoming maps cannot be matched
  // to its vertices.
  ASSERT_TRUE(mel("polySphere -n ball; deformer -type qMaterial -n qMaterial2 ball;"
                  "connectAttr qMaterial1.oGeo qMaterial2.iGeo"));
  EXPECT_EQ(materialAt("qMaterial2", 1), nullptr);
  // This case counts as a warning: the error log stays empty, although no record comes out.
  EXPECT_EQ(count("Warning: material node qMaterial2 sees different mesh in iGeo and iGeom"), 1);
  EXPECT_EQ(material("qMaterial2")->rebuilds(), 0);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());

  // Two geometries are one too many.
  ASSERT_TRUE(mel("polyCube -n box2; deformer -type qMaterial -n qMaterial3 box box2;"
                  "connectAttr qMaterial1.oGeo qMaterial3.iGeo"));
  MayaStandin::setCurrentFrame(0);
  // The deformer covers both box and box2, while the node accepts exactly one input geometry.
  EXPECT_EQ(materialAt("qMaterial3", 1), nullptr);
  EXPECT_TRUE(logged("Error: input geometry array length != 1 - qMaterial"));
}

TEST_F(Material, ABoneRecordAtTheStartFrameFails) {
  makeRig();
  // In this mode the record carries neither tissue nor cloth, and the node fails instead of
  // passing it on.
  ASSERT_TRUE(mel("setAttr qGeo1.mode 1"));
  EXPECT_EQ(materialAt("qMaterial1", 1), nullptr);
  EXPECT_TRUE(logged("qMaterial qMaterial1 - input from iGeo has no tissue or cloth on it, but it must."));
}

TEST_F(Material, TheGroupsOfSettingsHide) {
  using Hide = MStatus (*)(const MObject&);
  // The functions are looked up in the plug-in by mangled name, which encodes class, method and
  // parameter type. Renaming a method or changing its parameter means changing the string here
  // too.
  const auto hideCloth = pluginFunction<Hide>("_ZN9qMaterial19hideClothAttributesERK7MObject");
  const auto hideTissue = pluginFunction<Hide>("_ZN9qMaterial20hideTissueAttributesERK7MObject");
  ASSERT_TRUE(hideCloth && hideTissue);
  ASSERT_TRUE(mel("createNode qMaterial -n tissueMaterial; createNode qMaterial -n clothMaterial"));
  ASSERT_TRUE(hideCloth(node("tissueMaterial")));
  ASSERT_TRUE(hideTissue(node("clothMaterial")));
  const std::vector<std::string> cloth = {"tensileStiffness", "tensileStiffnessExp", "shearStiffness",
                                          "shearStiffnessExp", "bendStiffness", "bendStiffnessExp",
                                          "clothMassDensity"};
  const std::vector<std::string> tissue = {"youngsModulus", "youngsModulusExp", "poissonsRatio", "massDensity",
                                           "volumeConservation", "volumeConservationExp"};
  // Visibility is judged by the channel box flag.
  const auto shown = [](const std::string& p) { return plug(p).isChannelBox(); };
  // The calls are crossed: the tissue material had its cloth settings hidden and the cloth
  // material its tissue settings. Each list is therefore checked on both nodes, hidden on one and
  // still shown on the other.
  for (const auto& a : cloth) {
    EXPECT_FALSE(shown("tissueMaterial." + a)) << a;
    EXPECT_TRUE(shown("clothMaterial." + a)) << a;
  }
  for (const auto& a : tissue) {
    EXPECT_TRUE(shown("tissueMaterial." + a)) << a;
    EXPECT_FALSE(shown("clothMaterial." + a)) << a;
  }
  // Settings outside both groups stay visible on both nodes.
  for (const char* a : {"restScale", "pressure", "surfaceTension"})
    EXPECT_TRUE(shown(std::string("tissueMaterial.") + a) && shown(std::string("clothMaterial.") + a)) << a;
}

TEST_F(Material, TheMapsReachTheBuiltWorld) {
  makeRig(false, true);
  ASSERT_NE(solvedAt(1), nullptr);
  const auto& creature = solver()->getCreature();
  ASSERT_NE(creature, nullptr);
  ASSERT_EQ(creature->softBodies.size(), 1u);
  // The sum of the mass matrix grows in proportion to density, so it serves as a baseline and no
  // absolute mass is needed.
  const double mass = creature->softBodies[0]->getMassMatrix()->SumEntries();

  // 2120 is twice the default 1060, so the summed mass must double. The Poisson's ratio has no
  // part in the mass and is checked separately below.
  ASSERT_TRUE(mel("setAttr qMaterial1.massDensity 2120; setAttr qMaterial1.poissonsRatio 0.3"));
  MayaStandin::setCurrentFrame(0);
  ASSERT_NE(solvedAt(1), nullptr);
  // Fetched again, because the solver has built its world anew for the changed maps.
  const auto& rebuilt = solver()->getCreature();
  ASSERT_NE(rebuilt, nullptr);
  ASSERT_EQ(rebuilt->softBodies.size(), 1u);
  // The tolerance is scaled by the mass, so it holds whatever the size of the body.
  EXPECT_NEAR(rebuilt->softBodies[0]->getMassMatrix()->SumEntries(), 2 * mass, 1e-9 * mass);
  MObject keep;
  const qGeoData* out = pull<qGeoData>("qMaterial1.oGeo", keep);
  ASSERT_NE(out, nullptr);
  // The builder must hold the new ratio for all eight vertices, which shows that a map without
  // effect on the mass arrives as well.
  EXPECT_EQ(out->softBodyBuilder->getMaterialMap(Property::poissonsRatio),
            std::vector<float>(8, static_cast<float>(0.3)));
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

}  // namespace
}  // namespace solver_test
