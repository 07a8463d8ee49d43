// Oracles: a capped cylinder muscle inside a cube tet grid, carried by the
// harmonic interpolation; the fibre's per-tet data are checked against that
// interpolation's own per-tet transfers of the builder's fields, the weights
// against their definition (falloff x occupancy; the falloff, 0 where the
// muscle occupies nothing).
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/FiberBuilder.h"
#include "Tavrin/HarmonicInterpolation.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/MuscleSurfaces.h"
#include "fixtures/Random.h"
#include "fixtures/VolumetricMeshes.h"

namespace Orvane {
namespace {

using test::expectCheckFailure;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/// A cylinder of radius 0.25 from z = 0.2 to z = 0.8 in the unit cube of
/// 5^3 cells; head the bottom ring and its cap centre, tail the top ones.
struct Muscle {
  TetMesh tets = test::tetMeshOf(test::makeTetCubeGrid(5, 0.2));
  test::MuscleSurface surface = [] {
    test::MuscleSurface s = test::cappedCylinder(8, 4, 0.25, 0.6);
    for (Eigen::Vector3d& p : s.mesh.positions) p += Eigen::Vector3d(0.5, 0.5, 0.2);
    const int bottom = static_cast<int>(s.mesh.positions.size()) - 2;
    s.head.push_back(bottom);
    s.tail.push_back(bottom + 1);
    return s;
  }();
  std::shared_ptr<TriMeshData> mesh = [this] {
    auto positions = surface.mesh.positions;
    auto triangles = surface.mesh.triangles;
    return std::make_shared<TriMeshData>(std::move(positions), std::move(triangles));
  }();
  HarmonicInterpolation interpolation{mesh->view(), tets};
  /// Random in [0, 1], every third tet 0.
  std::vector<float> occupancy = [this] {
    std::vector<float> w(static_cast<std::size_t>(tets.getNumElements()));
    auto rng = test::seededEngine(24);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    for (std::size_t t = 0; t < w.size(); ++t) w[t] = t % 3 == 0 ? 0.0f : uniform(rng);
    return w;
  }();
  int numTets() const { return tets.getNumElements(); }

  std::shared_ptr<FiberBuilder> builder(const char* name = "biceps") const {
    return std::make_shared<FiberBuilder>(name, mesh, surface.head, surface.tail);
  }
};

/// Tet vertex i takes the value of surface vertex i mod 2 (two neighbouring
/// head vertices): every value reaches the tets as it is, spoiled ones
/// included, where the harmonic solve would refuse them.
class AlternatingInterpolation : public TriToTetInterpolation {
public:
  using TriToTetInterpolation::TriToTetInterpolation;
  using TriToTetInterpolation::interpolate;
  void interpolate(Span<double> tetData, Span<const double> surfaceData) override {
    for (std::size_t i = 0; i < tetData.size(); ++i) tetData[i] = surfaceData[i % 2];
  }
};

TEST(FiberBuild, FibreCarriesTheFieldAndTheWeightedFalloff) {
  Muscle m;
  auto builder = m.builder();
  builder->setStrength(12.0f);
  builder->setContractionLimit(0.75f);
  const auto fiber = builder->buildFiber(m.tets, m.interpolation, m.occupancy);
  ASSERT_NE(fiber, nullptr);
  EXPECT_EQ(builder->getFiber(), fiber);
  EXPECT_FALSE(builder->isDirty());
  EXPECT_EQ(fiber->strength, 12.0f);
  EXPECT_EQ(fiber->contractionLimit, 0.75);
  EXPECT_EQ(fiber->getLineOfAction(), nullptr);
  EXPECT_EQ(&fiber->getTetMesh(), &m.tets);

  // The direction field was recomputed: unit everywhere, along +z on the side.
  const auto directions = builder->getDirections();
  for (int v = 8; v < 16; ++v) EXPECT_GT(directions(2, v), 0.99f) << v;
  Eigen::Matrix3Xf perTet(3, m.numTets());
  m.interpolation.interpolateDirectionsPerTet(perTet, directions);
  for (int t = 0; t < m.numTets(); ++t) {
    ASSERT_EQ(fiber->getDirections()[static_cast<std::size_t>(t)], perTet.col(t)) << t;
  }
  // An all-ones falloff is not carried: the strength weights are the
  // occupancy itself.
  EXPECT_EQ(fiber->getFiberStrengthPerTet(), m.occupancy);

  // A painted falloff is carried per tet and scaled by the occupancy; a
  // second muscle shares the first one's mesh data.
  auto second = m.builder("triceps");
  std::vector<float> falloff(m.mesh->positions.size());
  for (std::size_t v = 0; v < falloff.size(); ++v) falloff[v] = 0.1f * static_cast<float>(v % 7);
  second->setFalloff(falloff);
  const auto other = second->buildFiber(m.tets, m.interpolation, m.occupancy, fiber.get());
  EXPECT_EQ(other->getMeshData(), fiber->getMeshData());
  std::vector<float> tetFalloff(static_cast<std::size_t>(m.numTets()));
  m.interpolation.interpolatePerTet(tetFalloff, falloff);
  for (std::size_t t = 0; t < tetFalloff.size(); ++t) {
    ASSERT_EQ(other->getFiberStrengthPerTet()[t], tetFalloff[t] * m.occupancy[t]) << t;
  }
}

// Growth reaches only tets the muscle occupies: their weight is exactly 0
// there, even when the carried falloff is infinite or NaN, and the carried
// falloff itself elsewhere.
TEST(FiberBuild, GrowthIsZeroWhereTheMuscleIsAbsent) {
  Muscle m;
  AlternatingInterpolation interpolation(m.mesh->view(), m.tets);
  for (const float spoiled : {1.0f, 0.5f, kInf, kNaN}) {
    SCOPED_TRACE(spoiled);
    auto builder = m.builder();
    std::vector<float> falloff(m.mesh->positions.size(), 1.0f);
    falloff[1] = spoiled;
    builder->setFalloff(falloff);
    const auto fiber = builder->buildFiber(m.tets, interpolation, m.occupancy);
    std::vector<float> tetFalloff(static_cast<std::size_t>(m.numTets()), 1.0f);
    if (spoiled != 1.0f) interpolation.interpolatePerTet(tetFalloff, falloff);
    fiber->setMuscleGrowthScale(2.0);
    RestDeformations deformations;
    fiber->computeGrowthDeformations(deformations);
    for (std::size_t t = 0; t < tetFalloff.size(); ++t) {
      const float expected = m.occupancy[t] == 0.0f ? 0.0f : tetFalloff[t];
      // The growth matrix is b (I - d dᵀ) + d dᵀ with b = 2^weight: identity
      // for weight 0; across the fibre it shows the weight.
      const Eigen::Vector3d d = fiber->getDirections()[t].cast<double>();
      const Eigen::Vector3d across = d.unitOrthogonal();
      const double b = across.dot(deformations[t].cast<double>() * across);
      if (m.occupancy[t] == 0.0f) {
        ASSERT_TRUE(deformations[t].isIdentity(1e-12)) << t;
      } else if (std::isfinite(expected)) {
        ASSERT_NEAR(b, std::pow(2.0, static_cast<double>(expected)), 1e-12) << t;
      }
      ASSERT_TRUE(sameBits(fiber->getFiberStrengthPerTet()[t], tetFalloff[t] * m.occupancy[t])) << t;
    }
  }
}

TEST(FiberBuild, FailuresInTheirOrder) {
  Muscle m;
  const std::vector<float> fewer(m.occupancy.begin(), m.occupancy.end() - 1);
  {
    FiberBuilder builder("calf", nullptr, {}, {});
    expectCheckFailure([&] { builder.buildFiber(m.tets, m.interpolation, m.occupancy); },
                       "Muscle (calf) has no mesh specified");
  }
  {
    auto builder = m.builder("calf");
    builder->setHeadVertices({});
    expectCheckFailure([&] { builder->buildFiber(m.tets, m.interpolation, fewer); },
                       "Muscle (calf) had problem with endpoints: \nhead vertices are empty");
  }
  // Without the bottom cap centre among the head vertices the field is flat
  // there: its direction is zero. The weight count is tested first.
  auto builder = std::make_shared<FiberBuilder>("calf", m.mesh, m.surface.head, m.surface.tail);
  std::vector<int> ring(m.surface.head.begin(), m.surface.head.end() - 1);
  builder->setHeadVertices(ring);
  expectCheckFailure([&] { builder->buildFiber(m.tets, m.interpolation, fewer); },
                     "Muscle fiber (calf) has tet weight map that doesn't match the number of tets.");
  expectCheckFailure([&] { builder->buildFiber(m.tets, m.interpolation, m.occupancy); },
                     "Muscle fiber (calf) has vertex (32) with non-normalized direction [0 0 0].");
  EXPECT_EQ(builder->getFiber(), nullptr);
  EXPECT_TRUE(builder->isDirty());
}

// The muscle's surface and the tissue's come from the scene separately: a
// mismatch is an error of the build, not the end of the process.
TEST(FiberBuild, InterpolationOfAnotherSurfaceIsRefused) {
  Muscle m;
  const test::MuscleSurface small = test::cappedCylinder(6, 3, 0.2, 0.4);
  std::vector<Eigen::Vector3d> positions = small.mesh.positions;
  for (Eigen::Vector3d& p : positions) p += Eigen::Vector3d(0.5, 0.5, 0.3);
  const TriMeshView view(positions, small.mesh.triangles);
  HarmonicInterpolation interpolation(view, m.tets);
  auto builder = m.builder();
  expectCheckFailure([&] { builder->buildFiber(m.tets, interpolation, m.occupancy); },
                     "Muscle fiber (biceps) has 34 surface vertices and 750 tets, but its tissue interpolates from "
                     "20 surface vertices into 750 tets.");
  EXPECT_EQ(builder->getFiber(), nullptr);
}

TEST(FiberBuild, FailedRebuildKeepsThePreviousFibre) {
  Muscle m;
  auto builder = m.builder();
  const auto first = builder->buildFiber(m.tets, m.interpolation, m.occupancy);
  const Eigen::Matrix3Xf built = builder->getDirections();
  builder->setHeadVertices({0, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(builder->isDirty());
  const std::vector<float> fewer(m.occupancy.begin(), m.occupancy.end() - 1);
  EXPECT_THROW(builder->buildFiber(m.tets, m.interpolation, fewer), std::runtime_error);
  EXPECT_EQ(builder->getFiber(), first);
  EXPECT_TRUE(builder->isDirty());
  // The new field is in place: vertex 7 left the head.
  EXPECT_GT((builder->getDirections().col(7) - built.col(7)).norm(), 0.1f);
  // Strength set afterwards reaches the kept fibre.
  builder->setStrength(5.0f);
  EXPECT_EQ(first->strength, 5.0f);
}

TEST(FiberBuild, LineOfActionStartsFromTheSpec) {
  Muscle m;
  auto builder = m.builder();
  LineOfActionSpec spec;
  spec.options = {0.5f, 0.25f, 2.0f, 3.0f, 4.0f};
  spec.length = 7.5f;
  builder->setLineOfActionSpec(spec);
  const auto fiber = builder->buildFiber(m.tets, m.interpolation, m.occupancy);
  const LineOfActionState* state = fiber->getLineOfAction();
  ASSERT_NE(state, nullptr);
  const float expected[17] = {1, 1, 1, 1, 0, 1, 0.5f, 0.25f, 2, 3, 4, -1, 0, 0, 0, 7.5f, 1};
  const float actual[17] = {state->gains.positionGain,
                            state->gains.velocityGain,
                            state->gains.accelerationGain,
                            state->gains.activeStrength,
                            state->gains.activeContractionLimit,
                            state->gains.meanStrengthPerTet,
                            state->options.maxExcitation,
                            state->options.stretchBias,
                            state->options.posSensitivity,
                            state->options.velSensitivity,
                            state->options.accSensitivity,
                            state->currentLength,
                            state->lengthRate,
                            state->lengthAcceleration,
                            state->outputExcitation,
                            state->restLength,
                            state->inputLength};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(actual[i], expected[i]) << i;

  builder->setLineOfActionSpec(boost::none);
  const auto rebuilt = builder->buildFiber(m.tets, m.interpolation, m.occupancy);
  EXPECT_EQ(rebuilt->getLineOfAction(), nullptr);
  EXPECT_NE(fiber->getLineOfAction(), nullptr);
}

}  // namespace
}  // namespace Orvane

namespace Orvane {
namespace {

// Through the harmonic transfer itself: a falloff or a direction field with a
// value that is not finite builds, growth stays exactly 0 where the muscle is
// absent, and the spoiled directions become the zero vector.
TEST(FiberBuild, SpoiledSurfaceDataThroughTheHarmonicTransfer) {
  Muscle m;
  for (const float spoiled : {kInf, kNaN}) {
    SCOPED_TRACE(spoiled);
    auto builder = m.builder();
    std::vector<float> falloff(m.mesh->positions.size(), 0.5f);
    falloff[3] = spoiled;
    builder->setFalloff(falloff);
    const auto fiber = builder->buildFiber(m.tets, m.interpolation, m.occupancy);
    fiber->setMuscleGrowthScale(2.0);
    RestDeformations deformations;
    fiber->computeGrowthDeformations(deformations);
    for (std::size_t t = 0; t < m.occupancy.size(); ++t) {
      if (m.occupancy[t] == 0.0f) {
        ASSERT_TRUE(deformations[t].isIdentity(1e-12)) << t;
      }
    }

    Eigen::Matrix3Xf directions = Eigen::Matrix3Xf::Ones(3, static_cast<Eigen::Index>(m.mesh->positions.size()));
    directions(1, 5) = spoiled;
    Eigen::Matrix3Xf tetDirections(3, m.numTets());
    m.interpolation.interpolateDirectionsPerTet(Eigen::Ref<Eigen::Matrix3Xf>(tetDirections), directions);
    EXPECT_TRUE((tetDirections.array() == 0.0f).all());
  }
}

}  // namespace
}  // namespace Orvane
