// Oracle: builder defaults and painted constants against the materials
// written into the tets; occupancy scaling checked on grid cells that lie
// wholly inside, wholly outside or across a box surface; the cover check's
// message byte for byte for a vertex placed at a known barycentric weight.
#include "Tavrin/TissueBuild.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/HarmonicInterpolation.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/Tissue.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

using test::expectCheckFailure;
using test::gridTissue;
using test::tetMaterial;

class TissueBuildTest : public ::testing::Test {
protected:
  void SetUp() override { initExactPredicates(); }
};

TEST_F(TissueBuildTest, WithoutTetMeshOrSurfaceFailsNamingTheTissue) {
  // The missing tet mesh is reported in the same words for both material types, so cloth gets no
  // exemption.
  for (const bool cloth : {false, true}) {
    auto builder = makeSoftBodyBuilder("arm", test::openTriangle().shared());
    if (cloth) builder->getMaterialParameters().materialType = kMaterialCloth;
    expectCheckFailure([&] { builder->build(0); }, "Tissue 'arm' has no tet mesh.");
    // A failed build must leave the builder as it was: no body to hand out, and still dirty, so
    // that a later build tries again.
    EXPECT_FALSE(builder->getSoftBody());
    EXPECT_TRUE(builder->isDirty());
  }
  // A member of a sub-tissue tree without a surface is refused as well.
  auto root = gridTissue("arm", test::openBox({0.25, 0.25, 0.25}, {1.75, 1.75, 1.75}), 2);
  auto bare = makeSoftBodyBuilder("hand", nullptr);
  // Links the bare builder below the root. The failure then comes from building the root, but the
  // message must name the member at fault, not the root.
  ASSERT_TRUE(bare->setParent(root.get()));
  expectCheckFailure([&] { root->build(0); }, "Tissue 'hand' has no surface mesh.");
}

TEST_F(TissueBuildTest, EmptyMapsGiveTheDefaultsInEveryTetAndOpenSurfacesAreNotScaled) {
  // The box is open, so it has no inside to measure and the tets must keep the unscaled defaults,
  // although the box covers only part of the grid.
  auto builder = gridTissue("arm", test::openBox({0.25, 0.25, 0.25}, {1.75, 1.75, 1.75}), 2);
  const std::shared_ptr<SoftBody> body = builder->build(0);
  ASSERT_TRUE(body);
  EXPECT_EQ(builder->getSoftBody(), body);
  EXPECT_FALSE(builder->isDirty());
  EXPECT_EQ(body->name(), "arm");
  // Compares addresses: the builder and the body must share one surface and one tet mesh, not hold
  // equal copies.
  EXPECT_EQ(builder->getEmbeddedTriMesh().get(), &body->getTriMesh());
  const TetMesh& mesh = body->getTetMesh();
  EXPECT_EQ(&mesh, builder->getTetMesh().get());
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const auto& m = tetMaterial(mesh, t);
    // Each tet has a material of its own, named after its index, which is what lets values differ
    // from tet to tet.
    EXPECT_EQ(m.getName(), "material" + std::to_string(t));
    EXPECT_FLOAT_EQ(m.getE(), 12000.0);
    // The default is a float, so the expected value is 0.4f widened to double. The double 0.4
    // differs from it by about 6e-9, too much for this comparison.
    EXPECT_DOUBLE_EQ(m.getNu(), static_cast<double>(0.4f));
    EXPECT_DOUBLE_EQ(m.getDensity(), 1060.0);
    // The material has no named slot for the rest scale, so it travels as the single additional
    // parameter, with 1 as default.
    ASSERT_EQ(m.getAdditionalParameters().size(), 1u);
    EXPECT_DOUBLE_EQ(m.getAdditionalParameters()[0], 1.0);
  }
  EXPECT_EQ(body->asTissue().getTetOccupancy().size(), static_cast<std::size_t>(mesh.getNumElements()));
  EXPECT_EQ(body->getCollisionMesh(), nullptr);
}

TEST_F(TissueBuildTest, ConstantMapsComeBackConstant) {
  struct Case {
    MaterialProperty property;
    float value;
  };
  const Case cases[] = {{MaterialProperty::youngsModulus, 5000.0f},
                        {MaterialProperty::youngsModulus, 0.0f},
                        {MaterialProperty::poissonsRatio, 0.3f},
                        {MaterialProperty::massDensity, 900.0f},
                        {MaterialProperty::restScale, 1.25f}};
  for (const Case& c : cases) {
    const test::TriMesh surface = test::openBox({0.25, 0.25, 0.25}, {1.75, 1.75, 1.75});
    auto builder = gridTissue("arm", surface, 2);
    const std::vector<float> map(surface.positions.size(), c.value);
    // The braces set all entries to null, and a null map means that the property uses its default.
    // Only the entry of the tested property is filled.
    std::array<const std::vector<float>*, kNumMaterialProperties> maps{};
    maps[static_cast<std::size_t>(c.property)] = &map;
    builder->setMaterialMaps(maps);
    // The returned pointer is a temporary. The mesh reference stays valid because the builder
    // keeps the body as its current one.
    const TetMesh& mesh = builder->build(0)->getTetMesh();
    for (int t = 0; t < mesh.getNumElements(); ++t) {
      const auto& m = tetMaterial(mesh, t);
      // Picks the place where the tet's material stores the property. Whatever is not one of the
      // first three is the rest scale.
      const double got = c.property == MaterialProperty::youngsModulus   ? m.getE()
                         : c.property == MaterialProperty::poissonsRatio ? m.getNu()
                         : c.property == MaterialProperty::massDensity   ? m.getDensity()
                                                                         : m.getAdditionalParameters()[0];
      // The tolerance is relative, so for the painted modulus of 0 it is 0 as well and the value
      // must come back as exactly zero.
      EXPECT_NEAR(got, c.value, 1e-5 * c.value) << "property " << static_cast<int>(c.property) << " tet " << t;
    }
  }
}

TEST_F(TissueBuildTest, ClosedSurfaceScalesTetsByTheirClampedOccupancy) {
  // Grid [0, 4]^3 of unit cells, surface box [0, 2.5]^3: cell (1, 1, 1) lies
  // wholly inside, cells with an index of 3 wholly outside, index 2 across.
  const int cells = 4;
  auto builder = gridTissue("arm", test::boxMesh({0, 0, 0}, {2.5, 2.5, 2.5}), cells);
  const std::shared_ptr<SoftBody> body = builder->build(0);
  const TetMesh& mesh = body->getTetMesh();
  // These are the raw fractions, before the clamp to the range 0.02 to 1 that the scaling of the
  // materials uses.
  const std::vector<float>& fractions = builder->getIntermediatesCache().volumeFractions()->volumeFractions;
  int inside = 0, outside = 0, across = 0;
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    const Eigen::Vector3i cell = test::gridCellOfTet(t, cells);
    const auto& m = tetMaterial(mesh, t);
    float scale;
    // Cells with an index of 0 touch the box faces on the grid's boundary, so (1, 1, 1) is the one
    // cell away from all faces of the surface.
    if (cell == Eigen::Vector3i(1, 1, 1)) {
      scale = 1.0f;
      ++inside;
    } else if (cell.maxCoeff() == 3) {
      // Tets outside the surface are not emptied but held at the floor of 0.02: a modulus of 12000
      // becomes 240 and a density of 1060 becomes 21.2.
      scale = 0.02f;
      ++outside;
    } else if (cell.maxCoeff() == 2 && fractions[static_cast<std::size_t>(t)] > 0.02f &&
               fractions[static_cast<std::size_t>(t)] < 1.0f) {
      // Strictly between the two bounds the clamp changes nothing, so the raw fraction is the
      // scale itself.
      scale = fractions[static_cast<std::size_t>(t)];
      ++across;
    } else {
      // Skips the tets whose expected scale this test does not state: cells touching the surface
      // at 0, and cells of index 2 whose fraction is at or beyond a bound.
      continue;
    }
    EXPECT_FLOAT_EQ(static_cast<float>(m.getE()), 12000.0f * scale) << "tet " << t;
    EXPECT_FLOAT_EQ(static_cast<float>(m.getDensity()), 1060.0f * scale) << "tet " << t;
    // Poisson's ratio and rest scale are not scaled.
    EXPECT_DOUBLE_EQ(m.getNu(), static_cast<double>(0.4f));
    EXPECT_DOUBLE_EQ(m.getAdditionalParameters()[0], 1.0);
  }
  // One cell holds six tets. This and the next two counts guard against a loop that passes because
  // it checked nothing.
  EXPECT_EQ(inside, 6);
  EXPECT_GT(outside, 0);
  EXPECT_GT(across, 0);
  // The body gets the unclamped fractions (it clamps them itself).
  EXPECT_EQ(body->asTissue().getTetOccupancy().size(), fractions.size());
}

// A surface that is the tet mesh's own boundary (a bar and a cube) keeps
// every tet's full stiffness and density: the body's mass is exactly rho V.
TEST_F(TissueBuildTest, SurfaceOnTheTetBoundaryKeepsEveryTetWhole) {
  // With h = 0.1 the coordinates are not exact in binary, so rounding on the shared boundary could
  // push a fraction just below 1. With h = 1 they are exact.
  for (const double h : {0.1, 1.0}) {
    const int cells = 3;
    auto builder = gridTissue("bar", test::boxMesh({0, 0, 0}, {cells * h, cells * h, cells * h}), cells, h);
    const std::shared_ptr<SoftBody> body = builder->build(0);
    const TetMesh& mesh = body->getTetMesh();
    double mass = 0.0, volume = 0.0;
    for (int t = 0; t < mesh.getNumElements(); ++t) {
      const auto& m = tetMaterial(mesh, t);
      // Exact equality is intended: a fraction a little below 1 would already lower the stiffness
      // and the density.
      EXPECT_EQ(m.getE(), 12000.0) << "tet " << t;
      EXPECT_EQ(m.getDensity(), 1060.0) << "tet " << t;
      mass += m.getDensity() * mesh.elementVolume(t);
      volume += mesh.elementVolume(t);
    }
    // Summing over many tets rounds, so the mass gets a tolerance relative to itself, which suits
    // both sizes of the bar.
    EXPECT_NEAR(mass, 1060.0 * volume, 1e-12 * mass);
  }
}

TEST_F(TissueBuildTest, CoverCheckReportsTheWorstVertex) {
  // The unit tet; surface vertex 1 at barycentric weight x below zero.
  const auto build = [](double x) {
    // In the unit tet the weight of corner 1 is the x coordinate, so x sets the error directly.
    // For x = -0.05 the other weights are 0.3, 0.3 and 1 + 0.05 - 0.6 = 0.45, which leaves one
    // negative weight.
    const test::TriMesh surface{{{0.2, 0.2, 0.2}, {x, 0.3, 0.3}, {0.1, 0.1, 0.3}}, {{0, 1, 2}}};
    auto builder = makeSoftBodyBuilder("arm", surface.shared());
    builder->setTetMesh(test::tissueTetMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3}).get());
    return builder;
  };
  auto outside = build(-0.05);
  expectCheckFailure([&] { outside->build(0); },
                     "The tet mesh does not cover the surface triangle mesh. There are 1 vertices outside. The biggest "
                     "error is: -0.05000, the vertex index is: [1]. Problem with tissue: arm.");
  EXPECT_FALSE(outside->getSoftBody());
  // A vertex outside by only 0.00005 is accepted, so the check has a tolerance somewhere between
  // that and 0.05.
  EXPECT_TRUE(build(-0.00005)->build(0));
}

TEST_F(TissueBuildTest, SurfaceFactorsTakeOneValuePerSurfaceVertex) {
  const test::TriMesh surface = test::openBox({0.25, 0.25, 0.25}, {1.75, 1.75, 1.75});
  auto builder = gridTissue("arm", surface, 2);
  std::vector<float> map(surface.positions.size());
  // Multiples of 0.5 differ from vertex to vertex, so a value given to the wrong vertex shows up.
  // Floats and doubles both hold them exactly.
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = 0.5f * static_cast<float>(i);
  const std::vector<double> factors = builder->toSurfaceFactors(map);
  ASSERT_EQ(factors.size(), map.size());
  for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(factors[i], static_cast<double>(map[i]));
  // An empty map stands for zero at each surface vertex, and the result still has full length.
  EXPECT_EQ(builder->toSurfaceFactors({}), std::vector<double>(map.size(), 0.0));

  // Pressure and surface tension act on the surface and are not spread over the tets. Their sizes
  // are checked elsewhere in the build, with a message that does not name the tissue.
  for (const MaterialProperty property : {MaterialProperty::pressure, MaterialProperty::surfaceTension}) {
    auto bad = gridTissue("arm", surface, 2);
    const std::vector<float> shortMap(surface.positions.size() - 1, 1.0f);
    std::array<const std::vector<float>*, kNumMaterialProperties> maps{};
    maps[static_cast<std::size_t>(property)] = &shortMap;
    bad->setMaterialMaps(maps);
    expectCheckFailure([&] { bad->build(0); }, "Surface mechanical model vector size mismatch");
    EXPECT_FALSE(bad->getSoftBody());
  }
}

TEST_F(TissueBuildTest, MapsOrMusclesOfAnotherSizeFailNamingTheTissue) {
  const test::TriMesh surface = test::openBox({0.25, 0.25, 0.25}, {1.75, 1.75, 1.75});
  const std::vector<float> shortMap(surface.positions.size() - 1, 1.0f);
  // For these properties the message must name the tissue and both sizes. The property's own
  // wording differs from one to the next, so only the text around it is compared.
  for (const MaterialProperty property : {MaterialProperty::youngsModulus, MaterialProperty::poissonsRatio,
                                          MaterialProperty::massDensity, MaterialProperty::volumeConservation,
                                          MaterialProperty::restScale}) {
    auto builder = gridTissue("arm", surface, 2);
    std::array<const std::vector<float>*, kNumMaterialProperties> maps{};
    maps[static_cast<std::size_t>(property)] = &shortMap;
    builder->setMaterialMaps(maps);
    const std::string text = test::checkFailureText([&] { builder->build(0); });
    EXPECT_NE(text.find("Tissue 'arm' has a "), std::string::npos) << text;
    EXPECT_NE(text.find(" map of 7 values for a surface of 8 vertices."), std::string::npos) << text;
    EXPECT_FALSE(builder->getSoftBody());
  }

  auto builder = gridTissue("arm", surface, 2);
  // The muscle is a tetrahedron with four vertices and the tissue's surface has eight. The build
  // must refuse the pair, as it does a map of the wrong length.
  builder->setFibers({std::make_shared<FiberBuilder>("biceps", test::tetrahedron().shared(), std::vector<int>{0},
                                                     std::vector<int>{1})});
  expectCheckFailure([&] { builder->build(0); },
                     "Tissue 'arm' has a muscle 'biceps' of 4 surface vertices, but its surface has 8.");
  EXPECT_TRUE(builder->isDirty());
}

TEST_F(TissueBuildTest, SecondBuildReusesTheCachedOccupancy) {
  auto builder = gridTissue("arm", test::boxMesh({0, 0, 0}, {1.5, 1.5, 1.5}), 2);
  // The log line is the only outward sign that the fractions were computed anew, so rewording that
  // message makes the first expectation below fail.
  const auto occupancyLogged = [](const test::LogCapture& log) {
    const auto texts = log.texts();
    return std::any_of(texts.begin(), texts.end(),
                       [](const std::string& t) { return t.find("computing occupancy") != std::string::npos; });
  };
  test::LogCapture log;
  const auto first = builder->build(0);
  EXPECT_TRUE(occupancyLogged(log));
  // Drops the lines of the first build. Without this the second check would find the old message.
  log.clear();
  const auto second = builder->build(0);
  EXPECT_FALSE(occupancyLogged(log));
  // The body is rebuilt even though the fractions are reused. The first pointer is still held, so
  // the second body cannot have been given the same address.
  EXPECT_NE(first, second);
  EXPECT_EQ(first->asTissue().getTetOccupancy(), second->asTissue().getTetOccupancy());
}

TEST(PerTetMaterialsTest, ModesAndDefaults) {
  // This suite does not use the fixture, so it has to set up the predicates itself.
  initExactPredicates();
  // One tet holding the whole surface: every vertex of the tet is
  // constrained, so per-tet values are the mean of the corner values.
  const test::TriMesh surface{{{0.1, 0.1, 0.1}, {0.6, 0.1, 0.1}, {0.1, 0.6, 0.1}, {0.1, 0.1, 0.6}},
                              {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
  auto mesh = test::tissueTetMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2, 3});
  HarmonicInterpolation interpolation(surface.view(), *mesh);
  // The output has one entry per tet, not per vertex, and this mesh has one tet.
  std::vector<float> out(1);
  const std::vector<float> constant(4, 100.0f);
  interpolateMaterialProperty(interpolation, kInterpolateLogarithmic, &constant, out, 7.0f);
  // In logarithmic mode the value passes through a logarithm and back, so 100 may return with a
  // small rounding error.
  EXPECT_NEAR(out[0], 100.0f, 1e-3f);
  interpolateMaterialProperty(interpolation, kInterpolateLinear, nullptr, out, 7.0f);
  // A null map skips the interpolation and writes the default, so the 7 is exact.
  EXPECT_EQ(out[0], 7.0f);
  // An unknown mode must throw, even with a valid map and output, and not fall back to one of the
  // two known modes.
  EXPECT_THROW(interpolateMaterialProperty(interpolation, 2, &constant, out, 7.0f), std::logic_error);
}

}  // namespace
}  // namespace Orvane

namespace Orvane {
namespace {

// Values no material can have are refused before anything is built, naming
// the tissue and the value: painted or default, in a tissue or a sub-tissue.
TEST_F(TissueBuildTest, CarelessMaterialValuesAreRefusedNamingTheTissue) {
  const test::TriMesh surface = test::openBox({0.25, 0.25, 0.25}, {1.75, 1.75, 1.75});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    MaterialProperty property;
    float value;
    bool painted;  // at surface vertex 3, else the default
    std::string message;
  };
  // For Poisson's ratio both ends of the range are tried, 0.5 and -1, because the interval is open
  // and a comparison that lets an end through would only show there. NaN is tried for each
  // property, since it makes ordinary comparisons false and can slip past a plain test for
  // negative values.
  const std::vector<Case> cases{
      {MaterialProperty::youngsModulus, -5.0f, false,
       "Tissue 'arm' has a Young's modulus of -5; it must be finite and not negative."},
      {MaterialProperty::youngsModulus, nan, true,
       "Tissue 'arm' has a Young's modulus of nan at surface vertex 3; it must be finite and not negative."},
      {MaterialProperty::massDensity, -1000.0f, true,
       "Tissue 'arm' has a density of -1000 at surface vertex 3; it must be finite and not negative."},
      {MaterialProperty::massDensity, nan, false,
       "Tissue 'arm' has a density of nan; it must be finite and not negative."},
      {MaterialProperty::poissonsRatio, 0.5f, false,
       "Tissue 'arm' has a Poisson's ratio of 0.5; it must be between -1 and 0.5, both excluded."},
      {MaterialProperty::poissonsRatio, -1.0f, true,
       "Tissue 'arm' has a Poisson's ratio of -1 at surface vertex 3; it must be between -1 and 0.5, both excluded."},
      {MaterialProperty::poissonsRatio, nan, false,
       "Tissue 'arm' has a Poisson's ratio of nan; it must be between -1 and 0.5, both excluded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto builder = gridTissue("arm", surface, 2);
    const auto k = static_cast<std::size_t>(c.property);
    // The map is filled with the valid default, so vertex 3 is the only bad entry and the index in
    // the message can be checked.
    std::vector<float> map(surface.positions.size(), builder->getMaterialDefaults()[k]);
    if (c.painted) {
      map[3] = c.value;
      std::array<const std::vector<float>*, kNumMaterialProperties> maps{};
      maps[k] = &map;
      builder->setMaterialMaps(maps);
    } else {
      // The full set of defaults is copied and put back with one entry changed, so the other
      // properties stay valid and cannot cause the failure.
      MaterialValues defaults = builder->getMaterialDefaults();
      defaults[k] = c.value;
      builder->setMaterialDefaults(defaults);
    }
    // The message is compared with its vertex part for painted values and without it for defaults,
    // which shows where the bad value came from.
    expectCheckFailure([&] { builder->build(0); }, c.message);
    EXPECT_FALSE(builder->getSoftBody());
    EXPECT_TRUE(builder->isDirty());
  }

  // A sub-tissue's own values count too; a painted map makes the default unused.
  auto root = gridTissue("arm", surface, 2);
  // The sub-tissue has a surface but no tet mesh of its own. It is built through the root, and its
  // values must be checked on that path too.
  auto hand = makeSoftBodyBuilder("hand", surface.shared());
  MaterialValues defaults = hand->getMaterialDefaults();
  defaults[static_cast<std::size_t>(MaterialProperty::massDensity)] = -1.0f;
  hand->setMaterialDefaults(defaults);
  ASSERT_TRUE(hand->setParent(root.get()));
  expectCheckFailure([&] { root->build(0); }, "Tissue 'hand' has a density of -1; it must be finite and not negative.");
  const std::vector<float> painted(surface.positions.size(), 900.0f);
  std::array<const std::vector<float>*, kNumMaterialProperties> maps{};
  maps[static_cast<std::size_t>(MaterialProperty::massDensity)] = &painted;
  hand->setMaterialMaps(maps);
  // The bad default of -1 is still set, but the painted map replaces it. Only the absence of a
  // complaint about density is asserted, not that the build succeeds.
  EXPECT_TRUE(test::checkFailureText([&] { root->build(0); }).find("density") == std::string::npos);
}

// A flat tet has no stiffness to factor: the build names it.
TEST_F(TissueBuildTest, TetOfZeroVolumeIsRefusedNamingIt) {
  // The same shape is tried at three sizes. A fixed volume threshold would take the sound tets of
  // the smallest grid for flat or miss the flat tet in the largest.
  for (const double h : {1e-4, 1.0, 1e4}) {
    auto builder = gridTissue("arm", test::openBox({0.25 * h, 0.25 * h, 0.25 * h}, {1.75 * h, 1.75 * h, 1.75 * h}), 2, h);
    // Works on a copy, so the builder's own mesh stays whole until the altered one is handed over.
    TetMesh flat = *builder->getTetMesh();
    // Tet 5's last corner onto the plane of its other three.
    const int* v = flat.getVertexIndices(5);
    // The map points into the mesh's vertex array, so assigning to it moves the vertex for each
    // tet that uses it.
    Eigen::Map<Eigen::Vector3d> last(flat.getVertices() + 3 * v[3]);
    const Eigen::Map<const Eigen::Vector3d> a(flat.getVertices() + 3 * v[0]), b(flat.getVertices() + 3 * v[1]),
        c(flat.getVertices() + 3 * v[2]);
    // This is b + c - a, the fourth corner of the parallelogram over a, b and c. It lies in their
    // plane, so tet 5 loses its volume while its corners stay apart.
    last = a + (b - a) + (c - a);
    builder->setTetMesh(&flat);
    const std::string text = test::checkFailureText([&] { builder->build(0); });
    EXPECT_FALSE(builder->getSoftBody());
    // The tet named is one the move made flat, and its corners are listed.
    int t = -1;
    // The build may name any tet that the move made flat, not just tet 5, so the index is read
    // from the message instead of being assumed.
    ASSERT_EQ(std::sscanf(text.c_str(), "Tissue 'arm' has a tet of zero volume: tet %d (", &t), 1) << text;
    // The index comes from parsed text, so its range is checked before it is used to look up
    // corners.
    ASSERT_GE(t, 0);
    ASSERT_LT(t, flat.getNumElements());
    const int* named = flat.getVertexIndices(t);
    // Rebuilding the whole message from the parsed index checks that the listed corners belong to
    // the tet that is named.
    EXPECT_EQ(text, fmt::format("Tissue 'arm' has a tet of zero volume: tet {} (vertices {}, {}, {}, {}).", t,
                                named[0], named[1], named[2], named[3]));
    // The bound scales with h cubed, as a volume does: 1e-27 for h = 1e-4 and 1e-3 for h = 1e4.
    EXPECT_LE(std::abs(flat.elementVolume(t)), 1e-15 * h * h * h) << text;
    // Only tets that use the moved vertex can have changed, so the tet named must have it among
    // its corners.
    EXPECT_TRUE(std::find(named, named + 4, v[3]) != named + 4) << text;
  }
}

}  // namespace
}  // namespace Orvane
