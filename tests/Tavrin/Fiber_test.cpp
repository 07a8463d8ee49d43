// Oracles: central finite differences of the fibre energy (summed from its
// definition) for forces and of the forces for stiffness; the plain term for
// the ratio term at G = I; one fibre of summed strength for two equal fibres;
// 1 against 15 threads; hand-worked values of the single-precision
// excitation law; byte-exact round trips of the fibre state.
#include "Tavrin/Fiber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/MuscleFibers.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::FiberForceBuffer;
using Orvane::FiberStiffnessBuffer;
using Orvane::test::bestFiniteDifferenceError;
using Orvane::test::bestGradientError;
using Orvane::test::expectCheckFailure;

// ---- Per-tet terms. ----

// A tet's rest corners, fibre direction, rest transform and current corners.
struct TermSetup {
  Eigen::Matrix<double, 3, 4> rest;
  Eigen::Vector3d d;
  Eigen::Matrix3d G;
  Eigen::Matrix3d B() const {
    Eigen::Matrix3d Dm;
    for (int j = 0; j < 3; ++j) Dm.col(j) = rest.col(j) - rest.col(3);
    return Dm.inverse();
  }
  Eigen::Matrix3d F(const Eigen::VectorXd& x) const {
    Eigen::Matrix3d Ds;
    for (int j = 0; j < 3; ++j) Ds.col(j) = x.segment<3>(3 * j) - x.segment<3>(9);
    return Ds * B();
  }
};

struct TermResult {
  double energy;
  Eigen::VectorXd gradient;
  Eigen::MatrixXd hessian;
};

TermResult evaluateTerm(const TermSetup& s, bool ratio, double target, double strength, const Eigen::VectorXd& x) {
  FiberForceBuffer forces = FiberForceBuffer::Zero();
  FiberStiffnessBuffer stiffness = FiberStiffnessBuffer::Zero();
  const double energy = ratio ? Orvane::fiberStretchRatioTerm(target, strength, s.d, s.B(), s.F(x), s.G, forces, stiffness)
                              : Orvane::fiberStretchTerm(target, strength, s.d, s.B(), s.F(x), forces, stiffness);
  return {energy, Eigen::Map<const Eigen::VectorXd>(forces.data(), 12), Eigen::MatrixXd(stiffness)};
}

TermSetup randomSetup(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  TermSetup s;
  s.rest << 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1;
  for (int i = 0; i < 12; ++i) s.rest.data()[i] += 0.2 * uniform(rng);
  s.d = Eigen::Vector3d(uniform(rng), uniform(rng), uniform(rng)).normalized();
  s.G = Eigen::Matrix3d::Identity();
  for (int i = 0; i < 9; ++i) s.G.data()[i] += 0.3 * uniform(rng);
  return s;
}

// Forces are the gradient of the energy and stiffness the Jacobian of the
// forces, for both terms, on stretched, compressed and inverted tets.
TEST(FiberTerms, DerivativesMatchFiniteDifferences) {
  auto rng = Orvane::test::seededEngine(71);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  int inverted = 0;
  for (int trial = 0; trial < 24; ++trial) {
    const TermSetup s = randomSetup(rng);
    // Current corners: a random linear map of the rest corners (every third
    // one a reflection, so the tet is inverted) plus noise.
    Eigen::Matrix3d A = Eigen::Matrix3d::Identity();
    for (int i = 0; i < 9; ++i) A.data()[i] += 0.5 * uniform(rng);
    if (trial % 3 == 0) A.row(0) *= -1.0;
    Eigen::VectorXd x(12);
    for (int c = 0; c < 4; ++c) x.segment<3>(3 * c) = A * s.rest.col(c) + 0.05 * Eigen::Vector3d::Random();
    inverted += s.F(x).determinant() < 0.0;
    const double target = 0.4 + 0.8 * (trial % 4) / 3.0;
    for (const bool ratio : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << (ratio ? " ratio" : " plain"));
      const TermResult r = evaluateTerm(s, ratio, target, 3.0, x);
      ASSERT_GT(r.energy, 0.0);
      const auto energy = [&](const Eigen::VectorXd& y) { return evaluateTerm(s, ratio, target, 3.0, y).energy; };
      const auto gradient = [&](const Eigen::VectorXd& y) { return evaluateTerm(s, ratio, target, 3.0, y).gradient; };
      EXPECT_LT(bestGradientError(energy, x, r.gradient, 1.0), 1e-6);
      EXPECT_LT(bestFiniteDifferenceError(gradient, x, r.hessian, 1.0), 1e-6);
      // The corner weights sum to zero: so do the gradients and every block row.
      EXPECT_LT(r.gradient.reshaped(3, 4).rowwise().sum().norm(), 1e-12 * r.gradient.norm());
      for (int a = 0; a < 4; ++a) {
        Eigen::Matrix3d rowSum = Eigen::Matrix3d::Zero();
        for (int b = 0; b < 4; ++b) rowSum += r.hessian.block<3, 3>(3 * a, 3 * b);
        EXPECT_LT(rowSum.norm(), 1e-12 * r.hessian.norm());
      }
      EXPECT_LT((r.hessian - r.hessian.transpose()).norm(), 1e-12 * r.hessian.norm());
    }
  }
  EXPECT_GE(inverted, 4);
}

// Every early-out returns 0 and leaves the buffers as they were; G = I gives
// the plain term; the plain term scales with the rest volume.
TEST(FiberTerms, EdgeCases) {
  TermSetup s;
  s.rest << 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1;
  s.d = Eigen::Vector3d(1, 0, 0);
  s.G = Eigen::Matrix3d::Identity();
  const Eigen::Matrix3d B = s.B();
  struct Case {
    const char* name;
    bool ratio;
    double strength;
    Eigen::Matrix3d F;
    Eigen::Matrix3d G;
  };
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  // |F d|² = 7.9e-206, just below the floor.
  const Eigen::Matrix3d collapsed = Eigen::Vector3d(2.8e-103, 1, 1).asDiagonal();
  // G d tiny: the ratio passes 1e15.
  const Eigen::Matrix3d tinyG = Eigen::Vector3d(5e-16, 1, 1).asDiagonal();
  // |F d| = 1e-102 over |G d| = 1: the ratio is tiny, g = k (r - t) / (Z S) about -8e100.
  const Eigen::Matrix3d shortFibre = Eigen::Vector3d(1e-102, 1, 1).asDiagonal();
  // |F d| = 1e-40: g about -8e38, but h = k t / (Z S³) about 8e118.
  const Eigen::Matrix3d shortish = Eigen::Vector3d(1e-40, 1, 1).asDiagonal();
  const Case cases[] = {
      {"plain, strength 0", false, 0.0, 2.0 * I, I},
      {"ratio, strength 0", true, 0.0, 2.0 * I, I},
      {"plain, collapsed fibre", false, 1.0, collapsed, I},
      {"ratio, G d = 0", true, 1.0, 2.0 * I, Eigen::Vector3d(0, 1, 1).asDiagonal()},
      {"ratio of 2e15", true, 1.0, I, tinyG},
      {"ratio, NaN ratio", true, 1.0, 0.0 * I, Eigen::Vector3d(0, 1, 1).asDiagonal()},
      {"ratio, gradient coefficient beyond 1e100", true, 1.0, shortFibre, I},
      {"ratio, curvature coefficient beyond 1e100", true, 1.0, shortish, I},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FiberForceBuffer forces = FiberForceBuffer::Constant(7.0);
    FiberStiffnessBuffer stiffness = FiberStiffnessBuffer::Constant(7.0);
    const double energy = c.ratio ? Orvane::fiberStretchRatioTerm(0.5, c.strength, s.d, B, c.F, c.G, forces, stiffness)
                                  : Orvane::fiberStretchTerm(0.5, c.strength, s.d, B, c.F, forces, stiffness);
    EXPECT_EQ(energy, 0.0);
    EXPECT_TRUE((forces.array() == 7.0).all());
    EXPECT_TRUE((stiffness.array() == 7.0).all());
  }

  // Just above the floor, the plain term acts.
  {
    FiberForceBuffer forces = FiberForceBuffer::Zero();
    FiberStiffnessBuffer stiffness = FiberStiffnessBuffer::Zero();
    const Eigen::Matrix3d justAbove = Eigen::Vector3d(2.82e-103, 1, 1).asDiagonal();
    EXPECT_GT(Orvane::fiberStretchTerm(0.5, 1.0, s.d, B, justAbove, forces, stiffness), 0.0);
  }

  // G = I: the ratio term is the plain term, bit for bit or nearly.
  auto rng = Orvane::test::seededEngine(72);
  const TermSetup r = randomSetup(rng);
  TermSetup identity = r;
  identity.G = I;
  Eigen::VectorXd x(12);
  for (int c = 0; c < 4; ++c) x.segment<3>(3 * c) = 1.3 * r.rest.col(c);
  const TermResult plain = evaluateTerm(identity, false, 0.7, 2.0, x);
  const TermResult ratio = evaluateTerm(identity, true, 0.7, 2.0, x);
  EXPECT_NEAR(ratio.energy, plain.energy, 1e-14 * plain.energy);
  EXPECT_LT((ratio.gradient - plain.gradient).norm(), 1e-13 * plain.gradient.norm());
  EXPECT_LT((ratio.hessian - plain.hessian).norm(), 1e-13 * plain.hessian.norm());

  // At the target: energy 0, no gradient, Hessian blocks w_a w_b h y yᵀ.
  Eigen::VectorXd atRest(12);
  for (int c = 0; c < 4; ++c) atRest.segment<3>(3 * c) = s.rest.col(c);
  const TermResult atTarget = evaluateTerm(s, false, 1.0, 6.0, atRest);  // V = 1/6, k = 1
  EXPECT_EQ(atTarget.energy, 0.0);
  EXPECT_EQ(atTarget.gradient.norm(), 0.0);
  const Eigen::Vector3d w3 = B * s.d;
  const double w[4] = {w3[0], w3[1], w3[2], -w3.sum()};
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      const Eigen::Matrix3d expected = w[a] * w[b] * s.d * s.d.transpose();  // h = k t / s³ = 1
      EXPECT_LT((atTarget.hessian.block<3, 3>(3 * a, 3 * b) - expected).norm(), 1e-15);
    }
  }

  // Twice the rest size (8 times the volume) at the same stretch: 8 times the energy.
  TermSetup large = s;
  large.rest *= 2.0;
  const TermResult small1 = evaluateTerm(s, false, 0.5, 1.0, 1.5 * atRest);
  const TermResult large1 = evaluateTerm(large, false, 0.5, 1.0, 3.0 * atRest);
  EXPECT_NEAR(large1.energy, 8.0 * small1.energy, 1e-14 * large1.energy);
}

// ---- The fibre force model. ----

struct FiberMesh {
  TetMesh mesh = Orvane::test::jitteredGridMesh(2, 1.0, 0.15, 73);
  int numTets() const { return mesh.getNumElements(); }
  std::vector<Eigen::Vector3f> directions() const { return Orvane::test::randomFiberDirections(numTets(), 74); }
  std::vector<float> ones() const { return std::vector<float>(static_cast<std::size_t>(numTets()), 1.0f); }
};

TEST(Fiber, ConstructionFailures) {
  FiberMesh m;
  const int n = m.numTets();
  const auto build = [&](std::vector<Eigen::Vector3f> directions, std::vector<float> strengths) {
    Orvane::Fiber fiber(m.mesh, std::move(directions), std::move(strengths), m.ones(), 1.0f, 0.5f);
  };
  auto withDirection = [&](const Eigen::Vector3f& d) {
    auto directions = m.directions();
    directions[5] = d;
    return directions;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const auto length = [](double squared) { return Eigen::Vector3f(static_cast<float>(std::sqrt(squared)), 0, 0); };
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string message;  // "" when it must succeed
  };
  const std::string unit = "muscle fiber directions must have unit length";
  const Case cases[] = {
      {"one direction short", [&] { auto d = m.directions(); d.pop_back(); build(d, m.ones()); },
       fmt::format("directions.size() ({}) != numTets ({})", n - 1, n)},
      {"one strength more", [&] { auto s = m.ones(); s.push_back(1); build(m.directions(), s); },
       fmt::format("muscle strength per tet has size {} but there are {} tets", n + 1, n)},
      {"growth weights short",
       [&] { Orvane::Fiber f(m.mesh, m.directions(), m.ones(), {}, 1.0f, 0.5f); },
       fmt::format("muscle growth weight per tet has size 0 but there are {} tets", n)},
      // NaN is named even when an infinity comes first.
      {"NaN after infinity",
       [&] { auto d = withDirection({inf, 0, 0}); d[7] = Eigen::Vector3f(0, nan, 0); build(d, m.ones()); },
       "tet direction field has NaNs"},
      {"infinity", [&] { build(withDirection({0, 0, -inf}), m.ones()); }, "tet direction field is not finite"},
      {"squared length 0.9991", [&] { build(withDirection(length(0.9991)), m.ones()); }, ""},
      {"squared length 1.0009", [&] { build(withDirection(length(1.0009)), m.ones()); }, ""},
      {"squared length 0.998", [&] { build(withDirection(length(0.998)), m.ones()); }, unit},
      {"squared length 1.002", [&] { build(withDirection(length(1.002)), m.ones()); }, unit},
      {"zero direction", [&] { build(withDirection({0, 0, 0}), m.ones()); }, unit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Orvane::test::checkFailureText(c.action), c.message);
  }

  // A helper muscle must live on the very same mesh object.
  const TetMesh copy = m.mesh;
  const Orvane::Fiber helper(copy, m.directions(), m.ones(), m.ones(), 1.0f, 0.5f);
  expectCheckFailure([&] { Orvane::Fiber f(m.mesh, m.directions(), m.ones(), m.ones(), 1.0f, 0.5f, &helper); },
                     "Passing a 'helper' muscle to a new muscle requires that it use the same tet mesh.");
  const Orvane::Fiber shared(copy, m.directions(), m.ones(), m.ones(), 1.0f, 0.5f, &helper);
  EXPECT_EQ(shared.getMeshData(), helper.getMeshData());

  // A flat tet.
  std::vector<double> flat = Orvane::test::unitTetPositions();
  flat[11] = 0.0;
  const int corners[4] = {0, 1, 2, 3};
  const TetMesh flatMesh(4, flat.data(), 1, corners, 1e4, 0.4, 1000);
  expectCheckFailure([&] { Orvane::Fiber f(flatMesh, {{1, 0, 0}}, {1.0f}, {1.0f}, 1.0f, 0.5f); },
                     "Shape matrices in muscle are not finite");

  // A mesh without tets builds and evaluates to zero.
  const TetMesh empty(4, flat.data(), 0, corners, 1e4, 0.4, 1000);
  Orvane::Fiber none(empty, {}, {}, {}, 1.0f, 0.5f);
  none.excitation = 1.0f;
  std::vector<double> u(12, 0.1), f(12, 3.0);
  auto K = none.createStiffnessMatrixTopology();
  none.computeForcesAndStiffnessMatrix(u.data(), f.data(), K.get());
  EXPECT_EQ(f, std::vector<double>(12, 0.0));
  EXPECT_EQ(K->GetNumEntries(), 0);
}

// The fibre's forces are the gradient of its energy and its stiffness their
// Jacobian, on a deformed grid with inverted tets, with and without rest
// deformations; its own energy report is 0.
TEST(Fiber, DerivativesMatchFiniteDifferences) {
  FiberMesh m;
  auto fiber = Orvane::test::randomFiber(m.mesh, 5.0f, 0.6f, 75);
  fiber->excitation = 0.8f;
  fiber->envelope = 0.5f;
  const double A = static_cast<double>(0.8f * 0.5f * 5.0f);
  auto u = Orvane::test::toVector(Orvane::test::randomDisplacements(m.mesh.getNumVertices(), 0.8, 76));
  ASSERT_GT(Orvane::test::invertedElements(m.mesh, u), 0);
  for (const bool rest : {false, true}) {
    SCOPED_TRACE(rest ? "rest deformations" : "plain");
    const Orvane::RestDeformations G = rest ? Orvane::test::randomRestShapes(m.numTets(), 0.3, 77) : Orvane::RestDeformations{};
    fiber->setRestDeformations(G);
    auto model = Orvane::test::evaluationOf(*fiber);
    const auto energy = [&](const Eigen::VectorXd& v) {
      return Orvane::test::fiberEnergy(m.mesh, fiber->getDirections(), fiber->getFiberStrengthPerTet(), A,
                                       fiber->contractionLimit, G, v);
    };
    EXPECT_EQ(model.energy(u), 0.0);
    EXPECT_LT(bestGradientError(energy, u, model.forces(u), 1.0), 1e-6);
    EXPECT_LT(bestFiniteDifferenceError(model.forces, u, model.stiffness(u), 1.0), 1e-6);
    // Forces and stiffness together equal the two alone.
    Eigen::VectorXd f(u.size());
    auto K = fiber->createStiffnessMatrixTopology();
    fiber->computeForcesAndStiffnessMatrix(u.data(), f.data(), K.get());
    EXPECT_EQ(f, model.forces(u));
    EXPECT_EQ(Eigen::MatrixXd(Orvane::test::toDense(*K)), model.stiffness(u));
  }
}

// The activation: excitation plus line-of-action excitation, clamped to
// [0, 1]; a zero activation clears K of values from earlier calls.
TEST(Fiber, Activation) {
  FiberMesh m;
  auto fiber = Orvane::test::randomFiber(m.mesh, 2.0f, 0.5f, 78);
  auto reference = Orvane::test::randomFiber(m.mesh, 2.0f, 0.5f, 78);
  fiber->setLineOfAction(std::make_unique<Orvane::LineOfActionState>(Orvane::LineOfActionOptions{}, 1.0f));
  const auto u = Orvane::test::toVector(Orvane::test::randomDisplacements(m.mesh.getNumVertices(), 0.2, 79));
  const auto snapshot = [&](Orvane::Fiber& f) {
    return Orvane::test::snapshotOf(Orvane::test::evaluationOf(f), u);
  };

  // 0.7 plus 0.6 from the line of action acts as 1.0.
  fiber->excitation = 0.7f;
  Orvane::FiberState state = fiber->getLineOfActionState();
  state.outputExcitation = 0.6f;
  fiber->setLineOfActionState(state);
  reference->excitation = 1.0f;
  const auto full = snapshot(*reference);
  EXPECT_GT(full.forces.norm(), 0.0);
  const auto summed = snapshot(*fiber);
  EXPECT_EQ(summed.forces, full.forces);
  EXPECT_EQ(summed.stiffness, full.stiffness);

  // A negative sum, or excitation 0 without line of action: zero forces, and K cleared.
  for (const float excitation : {-0.7f, 0.0f}) {
    reference->excitation = excitation;
    reference->setLineOfAction(nullptr);
    auto K = reference->createStiffnessMatrixTopology();
    for (double& v : K->GetValues()) v = 5.0;
    Eigen::VectorXd f = Eigen::VectorXd::Constant(u.size(), 5.0);
    reference->computeForcesAndStiffnessMatrix(u.data(), f.data(), K.get());
    EXPECT_EQ(f.cwiseAbs().maxCoeff(), 0.0);
    EXPECT_EQ(K->MaxAbsEntry(), 0.0);
  }

  // A matrix of another pattern is refused before anything is written.
  Halden::SparseMatrix wrong(1.0, 3 * m.mesh.getNumVertices());
  EXPECT_NE(Orvane::test::checkFailureText([&] { fiber->computeStiffnessMatrix(u.data(), &wrong); }), "");
  EXPECT_EQ(wrong.SumEntries(), 3.0 * m.mesh.getNumVertices());
}

// A tet at rest with contraction limit 0.5: corner a is pulled with
// 0.5 k V w_a d.
TEST(Fiber, RestTetForces) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  Orvane::Fiber fiber(mesh, {{0, 0, 1}}, {3.0f}, {1.0f}, 2.0f, 0.5f);
  fiber.excitation = 1.0f;
  std::vector<double> u(12, 0.0), f(12);
  fiber.computeInternalForces(u.data(), f.data());
  // Dm = [X0 - X3, X1 - X3, X2 - X3]; w = Dm⁻¹ d.
  Eigen::Matrix3d Dm;
  Dm << 0, 1, 0, 0, 0, 1, -1, -1, -1;
  const Eigen::Vector3d w3 = Dm.inverse() * Eigen::Vector3d(0, 0, 1);
  const double w[4] = {w3[0], w3[1], w3[2], -w3.sum()};
  const double kV = 6.0 / 6.0;
  for (int a = 0; a < 4; ++a) {
    EXPECT_NEAR(f[3 * a + 0], 0.0, 1e-15);
    EXPECT_NEAR(f[3 * a + 1], 0.0, 1e-15);
    EXPECT_NEAR(f[3 * a + 2], 0.5 * kV * w[a], 1e-15) << a;
  }
}

TEST(Fiber, ResultDoesNotDependOnThreadCount) {
  const TetMesh mesh = Orvane::test::jitteredGridMesh(5, 1.0, 0.1, 80);
  auto first = Orvane::test::randomFiber(mesh, 3.0f, 0.4f, 81);
  auto second = Orvane::test::randomFiber(mesh, 2.0f, 0.8f, 82);
  Orvane::MultiFiberForceModel both({first.get(), second.get()});
  both.setRestDeformations(Orvane::test::randomRestShapes(mesh.getNumElements(), 0.2, 83));
  const auto u = Orvane::test::toVector(Orvane::test::randomDisplacements(mesh.getNumVertices(), 0.3, 84));
  for (ForceModel* model : std::initializer_list<ForceModel*>{first.get(), &both}) {
    const auto evaluate = [&] {
      Eigen::VectorXd f(u.size());
      auto K = model->createStiffnessMatrixTopology();
      model->computeForcesAndStiffnessMatrix(u.data(), f.data(), K.get());
      return std::make_pair(f, Orvane::test::csrOf(*K));
    };
    const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, evaluate);
    const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, evaluate);
    EXPECT_EQ(few.first, many.first);
    EXPECT_EQ(few.second, many.second);
  }
}

TEST(Fiber, GrowthDeformations) {
  FiberMesh m;
  const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
  struct Case {
    const char* name;
    double scale;
    float weight;
    float envelope;
    float lineExcitation;  // < 0: no line of action
    bool useLine;
    double across;         // expected factor across the fibre
  };
  const Case cases[] = {
      {"scale 2, weight 1", 2.0, 1.0f, 1.0f, -1.0f, false, 2.0},
      {"scale 4, weight 0.5", 4.0, 0.5f, 1.0f, -1.0f, false, 2.0},
      {"envelope 0.5", 4.0, 1.0f, 0.5f, -1.0f, false, 2.0},
      {"weight 0", 2.0, 0.0f, 1.0f, -1.0f, false, 1.0},
      {"scale 0", 0.0, 1.0f, 1.0f, -1.0f, false, 1.0},
      {"scale -2", -2.0, 1.0f, 1.0f, -1.0f, false, 1.0},
      {"line of action 0.5", 4.0, 1.0f, 1.0f, 0.5f, true, 2.0},
      {"line of action above 1", 4.0, 1.0f, 1.0f, 3.0f, true, 4.0},
      {"line of action negative", 4.0, 1.0f, 1.0f, -3.0f, true, 1.0},
      {"line of action unused", 4.0, 1.0f, 1.0f, 0.5f, false, 4.0},
  };
  const auto directions = m.directions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orvane::Fiber fiber(m.mesh, directions, m.ones(),
                        std::vector<float>(static_cast<std::size_t>(m.numTets()), c.weight), 1.0f, 0.5f);
    fiber.setMuscleGrowthScale(c.scale);
    fiber.setUseLineOfActionForGrowth(c.useLine);
    fiber.envelope = c.envelope;
    if (c.lineExcitation != -1.0f) {
      fiber.setLineOfAction(std::make_unique<Orvane::LineOfActionState>());
      fiber.setLineOfActionState({1.0f, 0.0f, 0.0f, c.lineExcitation});
    }
    Orvane::RestDeformations growth;
    fiber.computeGrowthDeformations(growth);
    ASSERT_EQ(growth.size(), directions.size());
    for (std::size_t t = 0; t < growth.size(); ++t) {
      const Eigen::Vector3d d = directions[t].cast<double>().normalized();
      const Eigen::Matrix3d expected = c.across * (I - d * d.transpose()) + d * d.transpose();
      ASSERT_LT((Eigen::Matrix3d(growth[t]) - expected).norm(), 1e-6) << t;
    }
  }
}

// ---- Several fibres at once. ----

TEST(MultiFiberForceModel, EqualsTheSumOfItsFibres) {
  FiberMesh m;
  const auto u = Orvane::test::toVector(Orvane::test::randomDisplacements(m.mesh.getNumVertices(), 0.3, 85));
  const auto directions = m.directions();
  const auto weights = Orvane::test::randomWeights(m.numTets(), 0.1f, 1.0f, 86);
  auto make = [&](float strength) {
    auto fiber = std::make_unique<Orvane::Fiber>(m.mesh, directions, weights, m.ones(), strength, 0.6f);
    fiber->excitation = 1.0f;
    return fiber;
  };
  // Two equal fibres act as one with the summed strength (each k rounded to float).
  auto a = make(1.5f), b = make(2.5f), sum = make(4.0f);
  Orvane::MultiFiberForceModel two({a.get(), b.get()});
  EXPECT_EQ(two.getNumDOFs(), a->getNumDOFs());
  const auto expected = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*sum), u);
  const auto got = Orvane::test::snapshotOf(Orvane::test::evaluationOf(two), u);
  EXPECT_EQ(got.energy, 0.0);
  EXPECT_LT((got.forces - expected.forces).cwiseAbs().maxCoeff(), 1e-6 * expected.forces.cwiseAbs().maxCoeff());
  EXPECT_LT((got.stiffness - expected.stiffness).cwiseAbs().maxCoeff(),
            1e-6 * expected.stiffness.cwiseAbs().maxCoeff());

  // With rest deformations the model's own are used, not the fibres'.
  const auto G = Orvane::test::randomRestShapes(m.numTets(), 0.3, 87);
  two.setRestDeformations(G);
  sum->setRestDeformations(G);
  const auto withRest = Orvane::test::snapshotOf(Orvane::test::evaluationOf(two), u);
  const auto sumWithRest = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*sum), u);
  EXPECT_LT((withRest.forces - sumWithRest.forces).cwiseAbs().maxCoeff(),
            1e-6 * sumWithRest.forces.cwiseAbs().maxCoeff());

  // Excitation 0 for both: zero forces and K.
  a->excitation = b->excitation = 0.0f;
  const auto idle = Orvane::test::snapshotOf(Orvane::test::evaluationOf(two), u);
  EXPECT_EQ(idle.forces.cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(idle.stiffness.cwiseAbs().maxCoeff(), 0.0);

  // One fibre: the fibre's own result, with the fibre's own rest deformations.
  auto alone = make(3.0f);
  alone->setRestDeformations(G);
  Orvane::MultiFiberForceModel one({alone.get()});
  one.setRestDeformations({});
  const auto own = Orvane::test::snapshotOf(Orvane::test::evaluationOf(*alone), u);
  const auto viaModel = Orvane::test::snapshotOf(Orvane::test::evaluationOf(one), u);
  EXPECT_EQ(viaModel.forces, own.forces);
  EXPECT_EQ(viaModel.stiffness, own.stiffness);
}

// Fibres of different directions and contraction limits: the model's forces
// are the gradient of the summed fibre energies (each k rounded to float) and
// its stiffness their Jacobian, on a grid with inverted tets.
TEST(MultiFiberForceModel, DerivativesMatchFiniteDifferences) {
  FiberMesh m;
  auto first = Orvane::test::randomFiber(m.mesh, 5.0f, 0.6f, 150);
  auto second = Orvane::test::randomFiber(m.mesh, 3.0f, 1.2f, 151);
  second->excitation = 0.5f;
  Orvane::MultiFiberForceModel model({first.get(), second.get()});
  const auto u = Orvane::test::toVector(Orvane::test::randomDisplacements(m.mesh.getNumVertices(), 0.8, 152));
  ASSERT_GT(Orvane::test::invertedElements(m.mesh, u), 0);
  const auto G = Orvane::test::randomRestShapes(m.numTets(), 0.3, 153);
  for (const bool rest : {false, true}) {
    SCOPED_TRACE(rest ? "rest deformations" : "plain");
    const Orvane::RestDeformations deformations = rest ? G : Orvane::RestDeformations{};
    model.setRestDeformations(deformations);
    const auto energy = [&](const Eigen::VectorXd& v) {
      double sum = 0.0;
      for (const Orvane::Fiber* f : {first.get(), second.get()}) {
        sum += Orvane::test::fiberEnergy(m.mesh, f->getDirections(), f->getFiberStrengthPerTet(), f->activation(),
                                         f->contractionLimit, deformations, v);
      }
      return sum;
    };
    auto evaluation = Orvane::test::evaluationOf(model);
    EXPECT_LT(bestGradientError(energy, u, evaluation.forces(u), 1.0), 1e-6);
    EXPECT_LT(bestFiniteDifferenceError(evaluation.forces, u, evaluation.stiffness(u), 1.0), 1e-6);
  }
}

TEST(MultiFiberForceModel, ConstructionFailures) {
  FiberMesh m;
  const TetMesh copy = m.mesh;
  Orvane::Fiber a(m.mesh, m.directions(), m.ones(), m.ones(), 1.0f, 0.5f);
  Orvane::Fiber b(copy, m.directions(), m.ones(), m.ones(), 1.0f, 0.5f);
  expectCheckFailure([] { Orvane::MultiFiberForceModel model({}); }, "Cannot build fiber force model from zero fibers");
  expectCheckFailure([&] { Orvane::MultiFiberForceModel model({&a, &b}); },
                     "Fibers in a given force model do not all have the same tet mesh.");
  expectCheckFailure([&] { Orvane::MultiFiberForceModel model({&a, nullptr}); },
                     "Cannot build fiber force model from a null fiber");
  Orvane::MultiFiberForceModel model({&a, &a});
  expectCheckFailure([&] { model.setRestDeformations(Orvane::RestDeformations(3)); },
                     fmt::format("rest deformations have size 3 but there are {} tets", m.numTets()));
}

// ---- Line of action. ----

// The excitation law, value by value in single precision.
TEST(LineOfAction, ExcitationLaw) {
  Orvane::LineOfActionState state(Orvane::LineOfActionOptions{1.0f, 0.0f, 1.0f, 0.0f, 0.0f}, 2.0f);
  state.gains.activeStrength = 4.0f;
  state.gains.activeContractionLimit = 0.5f;
  const float gain = -2.0f / ((1.000001f - 0.5f) * 4.0f);  // about -1
  struct Case {
    const char* name;
    Orvane::LineOfActionOptions options;
    float contractionLimit;
    float strength;
    float r, vr, ar;
    float expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"at rest", {1, 0, 1, 0, 0}, 0.5f, 4.0f, 1.0f, 0.0f, 0.0f, 0.0f},
      {"shorter by a tenth", {1, 0, 1, 0, 0}, 0.5f, 4.0f, 0.9f, 0.0f, 0.0f, (0.9f - 0.0f - 1.0f) * gain},
      {"stretch bias", {2, 0.25f, 1, 0, 0}, 0.5f, 4.0f, 1.0f, 0.0f, 0.0f, 2.0f * ((1.0f - 0.25f - 1.0f) * gain)},
      {"saturated length term", {2, 0, 10, 0, 0}, 0.5f, 4.0f, 0.5f, 0.0f, 0.0f, 2.0f},
      {"rate and acceleration", {1, 0, 0, 0.25f, 0.5f}, 0.5f, 4.0f, 1.0f, -1.0f, -0.5f,
       (gain * 0.25f * 1.0f * -1.0f) + (gain * 0.5f * 1.0f * -0.5f)},
      {"negative sum", {1, 0, 1, 0, 0}, 0.5f, 4.0f, 1.2f, 0.0f, 0.0f, 0.0f},
      {"NaN term counts -0.5", {1, 0, 1, 1, 0}, 0.5f, 4.0f, 0.0f, nan, 0.0f, -0.5f + (0.0f - 0.0f - 1.0f) * gain},
      {"strength 0", {1, 0, 1, 0, 0}, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {"contraction limit 1", {0.75f, 0, 1, 0, 0}, 1.0f, 4.0f, 0.999f, 0.0f, 0.0f, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.options = c.options;
    state.gains.activeContractionLimit = c.contractionLimit;
    state.gains.activeStrength = c.strength;
    const float e = state.computeExcitation(c.r, c.vr, c.ar);
    EXPECT_EQ(e, std::min(c.options.maxExcitation, std::max(0.0f, c.expected)));
  }
}

// Updates difference the length, the static flag ignores rate and
// acceleration for the excitation but stores them, and a reset starts again
// from the rest length.
TEST(LineOfAction, UpdateAndReset) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  Orvane::Fiber fiber(mesh, {{1, 0, 0}}, {1.0f}, {1.0f}, 2.0f, 0.5f);
  fiber.setLineOfAction(std::make_unique<Orvane::LineOfActionState>(Orvane::LineOfActionOptions{1, 0, 1, 0.5f, 0.25f}, 2.0f));
  EXPECT_EQ(fiber.getLineOfAction()->outputExcitation, 0.0f);
  fiber.resetToRest();
  fiber.setLineOfActionScalar(1.8f);
  fiber.updateLineOfAction(0.5f, true);
  const Orvane::LineOfActionState& s = *fiber.getLineOfAction();
  EXPECT_EQ(s.gains.activeStrength, 1.0f * 2.0f);
  EXPECT_EQ(s.gains.activeContractionLimit, 0.5f);
  EXPECT_EQ(s.currentLength, 1.8f);
  EXPECT_EQ(s.lengthRate, (1.8f - 2.0f) / 0.5f);
  EXPECT_EQ(s.lengthAcceleration, ((1.8f - 2.0f) / 0.5f) / 0.5f);
  EXPECT_EQ(s.outputExcitation, s.computeExcitation(1.8f / 2.0f, 0.0f, 0.0f));
  EXPECT_GT(s.outputExcitation, 0.0f);
  // Held below rest for a dynamic step: rate and acceleration act.
  fiber.updateLineOfAction(0.5f, false);
  EXPECT_EQ(s.lengthRate, 0.0f);
  EXPECT_EQ(s.lengthAcceleration, (0.0f - (1.8f - 2.0f) / 0.5f) / 0.5f);
  EXPECT_EQ(s.outputExcitation, s.computeExcitation(1.8f / 2.0f, 0.0f, s.lengthAcceleration / 2.0f));
  fiber.resetToRest();
  EXPECT_EQ(fiber.getLineOfActionState().currentLength, 2.0f);
  EXPECT_EQ(fiber.getLineOfActionState().outputExcitation, 0.0f);
  EXPECT_EQ(s.inputLength, 1.8f);
}

TEST(LineOfAction, GainsFromMaterials) {
  // Two tets of different materials and volumes.
  const TetMesh two = Orvane::test::jitteredGridMesh(1, 1.0, 0.1, 88, true);
  const int n = two.getNumElements();
  Orvane::Fiber fiber(two, Orvane::test::randomFiberDirections(n, 89), Orvane::test::randomWeights(n, 0.5f, 1.0f, 90),
                      std::vector<float>(static_cast<std::size_t>(n), 1.0f), 3.0f, 0.25f);
  const auto weights = Orvane::test::randomWeights(n, 0.0f, 1.0f, 91);
  double E = 0, rho = 0, s = 0, W = 0;
  for (int t = 0; t < n; ++t) {
    const auto* material = VolumetricMesh::asENuMaterial(two.getMaterial(two.getElementMaterial(t)));
    const double g = two.elementVolume(t) * weights[static_cast<std::size_t>(t)];
    E += material->getE() * g;
    rho += material->getDensity() * g;
    s += two.elementVolume(t) * fiber.getFiberStrengthPerTet()[static_cast<std::size_t>(t)];
    W += g;
  }
  const Orvane::LineOfActionGains gains = fiber.computeLineOfActionGains(two, weights);
  EXPECT_NEAR(gains.positionGain, E / W, 1e-5 * E / W);
  EXPECT_NEAR(gains.velocityGain, 0.01 * E / W, 1e-7 * E / W);
  EXPECT_NEAR(gains.accelerationGain, rho / W, 1e-5 * rho / W);
  EXPECT_NEAR(gains.activeStrength, 3.0 * s / W, 1e-5 * s / W);
  EXPECT_EQ(gains.activeContractionLimit, 0.25f);
  EXPECT_NEAR(gains.meanStrengthPerTet, s / W, 1e-5 * s / W);

  // Weights all 0: (1, 1, 1, 1, 0, 1).
  const Orvane::LineOfActionGains none = fiber.computeLineOfActionGains(two, std::vector<float>(static_cast<std::size_t>(n), 0.0f));
  const float expected[6] = {1, 1, 1, 1, 0, 1};
  EXPECT_EQ(0, std::memcmp(&none, expected, sizeof expected));

  // The state takes the gains; without a state nothing happens.
  fiber.updateFromMaterials(two, weights);
  fiber.setLineOfAction(std::make_unique<Orvane::LineOfActionState>());
  fiber.updateFromMaterials(two, weights);
  EXPECT_EQ(0, std::memcmp(&fiber.getLineOfAction()->gains, &gains, sizeof gains));

  // Another material kind, and a weight count of another length.
  TetMesh orthotropic = two;
  const double moduli[9] = {1e4, 1e4, 1e4, 0.3, 0.3, 0.3, 4e3, 4e3, 4e3};
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  orthotropic.setMaterial(1, VolumetricMesh::OrthotropicMaterial("ortho", 1000, moduli, frame));
  const Orvane::LineOfActionState before = *fiber.getLineOfAction();
  expectCheckFailure([&] { fiber.updateFromMaterials(orthotropic, weights); }, "Muscles require ENu materials right now");
  EXPECT_EQ(0, std::memcmp(&before, fiber.getLineOfAction(), sizeof before));
  expectCheckFailure([&] { fiber.updateFromMaterials(two, {1.0f}); },
                     fmt::format("line-of-action weights have size 1 but there are {} tets", n));
}

TEST(LineOfAction, FiberStateStream) {
  // A fibre without a state reports (-1, 0, 0, 0) and ignores a set.
  const TetMesh mesh = Orvane::test::unitTetMesh();
  Orvane::Fiber fiber(mesh, {{1, 0, 0}}, {1.0f}, {1.0f}, 1.0f, 0.5f);
  fiber.setLineOfActionState({3, 4, 5, 6});
  const Orvane::FiberState none = fiber.getLineOfActionState();
  EXPECT_EQ(none.currentLength, -1.0f);
  EXPECT_EQ(none.lengthRate, 0.0f);
  EXPECT_EQ(none.lengthAcceleration, 0.0f);
  EXPECT_EQ(none.outputExcitation, 0.0f);

  // 16 little-endian bytes, read back bit for bit (a NaN payload and -0 included).
  float odd = 0;
  const std::uint32_t nanBits = 0x7fc01234u;
  std::memcpy(&odd, &nanBits, sizeof odd);
  const Orvane::FiberState state{1.5f, -0.0f, odd, std::numeric_limits<float>::denorm_min()};
  std::stringstream stream;
  Orvane::writeFiberState(state, stream);
  const std::string bytes = stream.str();
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\xc0\x3f", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x00\x80", 4));
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x34\x12\xc0\x7f", 4));
  EXPECT_EQ(bytes.substr(12, 4), std::string("\x01\x00\x00\x00", 4));
  Orvane::FiberState read;
  ASSERT_TRUE(Orvane::readFiberState(stream, read));
  EXPECT_EQ(0, std::memcmp(&read, &state, sizeof state));

  // A short stream: failure, the state unchanged.
  std::stringstream shortStream(bytes.substr(0, 15));
  Orvane::FiberState kept{7, 8, 9, 10};
  EXPECT_FALSE(Orvane::readFiberState(shortStream, kept));
  EXPECT_EQ(kept.currentLength, 7.0f);
  EXPECT_EQ(kept.outputExcitation, 10.0f);

  // Through a fibre with a state.
  fiber.setLineOfAction(std::make_unique<Orvane::LineOfActionState>());
  fiber.setLineOfActionState(read);
  const Orvane::FiberState back = fiber.getLineOfActionState();
  EXPECT_EQ(0, std::memcmp(&back, &state, sizeof state));
}

}  // namespace
