// Oracles: every operator annihilates constants, so constant surface data
// must come back constant in every mode; in hard-vertex mode with the
// harmonic operator the free vertices solve K x = 0 and the constrained ones
// hold the weighted means of the surface points around them; the penalty
// transfer of three components equals three scalar transfers.
#include "Tavrin/HarmonicInterpolation.h"

#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Halden/tetLaplacian.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/TriMeshFixtures.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::HarmonicInterpolation;
using Orvane::LaplaceMethod;
using Orvane::Span;
using Mode = HarmonicInterpolation::ConstraintMode;

// Each test builds its own scene, so nothing carries over between tests. Input data has one value
// per surface position and output has one value per tet vertex; the two counts are unrelated and
// must not be swapped.
struct Scene {
  TetMesh tets = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(5, 0.2));
  // Building the shifted sphere inside the initialiser lets a test declare a const Scene with no
  // further setup. The shift puts the sphere among the tets, which the two modes that couple
  // triangles to tets depend on.
  Orvane::test::TriMesh surface = [] {
    Orvane::test::TriMesh sphere = Orvane::test::sphereGrid(10, 7, 0.3);
    for (Eigen::Vector3d& p : sphere.positions) p += Eigen::Vector3d(0.51, 0.49, 0.5);
    return sphere;
  }();
  int numSurface() const { return static_cast<int>(surface.positions.size()); }
};

// Fields not set here, such as the compliance, keep their defaults. A direct value of 0 leaves the
// penalty mode on its iterative solver, so tests that pass nothing must allow for the looser
// tolerance.
HarmonicInterpolation::Options options(LaplaceMethod method, Mode mode, std::int16_t direct = 0) {
  HarmonicInterpolation::Options o;
  o.laplaceMethod = method;
  o.constraintMode = mode;
  o.useDirectSolver = direct;
  return o;
}

// The callers use different salts (1111, 1120 to 1122, 1130, 1131), which keeps the data of one
// test or component apart from another's.
std::vector<double> randomValues(int n, std::uint64_t salt) {
  return Orvane::test::randomValues(static_cast<std::size_t>(n), 1.0, salt);
}

TEST(HarmonicInterpolation, ConstantsComeBackWithEveryOperatorInEveryMode) {
  const Scene scene;
  struct Case {
    LaplaceMethod method;
    Mode mode;
    std::int16_t direct;
    double tolerance;
  };
  std::vector<Case> cases;
  // Three operators times four settings make 12 cases. The solver flag varies only in penalty
  // mode, where it decides the tolerance: 1e-9 for the direct solver, 1e-4 for the iterative one.
  for (const LaplaceMethod method : {LaplaceMethod::Harmonic, LaplaceMethod::SquaredLaplacian, LaplaceMethod::Biharmonic}) {
    cases.push_back({method, Mode::HardVertex, 0, 1e-9});
    cases.push_back({method, Mode::SoftSurface, 0, 1e-9});
    cases.push_back({method, Mode::SurfacePenalty, 1, 1e-9});
    cases.push_back({method, Mode::SurfacePenalty, 0, 1e-4});  // conjugate gradients to 1e-6
  }
  for (const Case& c : cases) {
    // The assertion below prints only the two numbers, so the trace is what tells which of the 12
    // cases failed.
    SCOPED_TRACE(testing::Message() << "operator " << static_cast<int>(c.method) << ", mode "
                                    << static_cast<int>(c.mode) << ", direct " << c.direct);
    HarmonicInterpolation transfer(scene.surface.view(), scene.tets, options(c.method, c.mode, c.direct));
    const std::vector<double> constant(static_cast<std::size_t>(scene.numSurface()), 2.5);
    std::vector<double> out(static_cast<std::size_t>(scene.tets.getNumVertices()));
    transfer.interpolate(Span<double>(out), Span<const double>(constant));
    // ASSERT leaves the whole test at the first bad vertex, so later cases do not run after a
    // failure. This avoids one message per tet vertex.
    for (const double x : out) ASSERT_NEAR(x, 2.5, c.tolerance);
  }
}

TEST(HarmonicInterpolation, HardVerticesTakeWeightedMeansAndTheRestIsHarmonic) {
  const Scene scene;
  const Orvane::TetMeshEmbedding embedding(scene.tets, scene.surface.view().positions);
  // No options are passed, so this test also relies on the defaults being hard vertices with the
  // harmonic operator. Changing either default breaks the checks below.
  HarmonicInterpolation transfer(scene.surface.view(), embedding, scene.tets);
  const std::vector<double> data = randomValues(scene.numSurface(), 1111);
  std::vector<double> x(static_cast<std::size_t>(scene.tets.getNumVertices()));
  transfer.interpolate(Span<double>(x), Span<const double>(data));

  // The weighted means, from the embedding, at the vertices of the tets that
  // hold a surface point.
  std::vector<double> sum(x.size(), 0.0), weight(x.size(), 0.0);
  // Rebuilds the expected means independently of the transfer. For example, a vertex touched by
  // two points with weights 0.2 and 0.6 and data 1 and 2 gets sum 1.4 and weight 0.8, so its mean
  // is 1.75.
  for (std::size_t p = 0; p < embedding.size(); ++p) {
    const Eigen::Vector4f& w = embedding.weights()[p];
    // A point with a negative weight lies outside its tet and adds to neither array. A vertex
    // reached only by such points keeps weight 0 and is treated as free.
    if ((w.array() < 0.0f).any()) continue;
    for (int k = 0; k < 4; ++k) {
      const auto v = static_cast<std::size_t>(embedding.indices()[p][k]);
      // The floor must be the same in the sum and in the weight, or the mean would be biased. With
      // it, a vertex whose only point has weight 0 gets weight 1e-8, still counts as constrained,
      // and its mean is that point's value.
      sum[v] += std::max(1e-8, static_cast<double>(w[k])) * data[p];
      weight[v] += std::max(1e-8, static_cast<double>(w[k]));
    }
  }
  const Halden::SparseMatrix K = Orvane::tetLaplacian(scene.tets, false);
  std::vector<double> Kx(x.size());
  K.MultiplyVector(x.data(), Kx.data());
  int constrained = 0;
  for (std::size_t v = 0; v < x.size(); ++v) {
    // The floor makes every touched vertex strictly positive, so comparing with zero separates
    // constrained from free exactly. The residual is checked only at free vertices, because a
    // constrained one is held at its mean and need not satisfy K x = 0.
    if (weight[v] > 0.0) {
      ++constrained;
      EXPECT_NEAR(x[v], sum[v] / weight[v], 1e-10) << v;
    } else {
      EXPECT_NEAR(Kx[v], 0.0, 1e-10) << v;
    }
  }
  // Without a lower bound the test could pass with no constrained vertex at all, since then only
  // the residual check would run.
  EXPECT_GT(constrained, 20);
  EXPECT_LT(constrained, 200);
}

TEST(HarmonicInterpolation, PenaltyTransferOfThreeComponentsIsThreeScalarTransfers) {
  const Scene scene;
  const int n = scene.numSurface(), N = scene.tets.getNumVertices();
  Eigen::Matrix3Xd data(3, n);
  // Each component has its own salt, so a transfer that mixed up the rows would not match. The
  // temporary vector lives until the end of the statement, long enough for the map to be copied
  // into the row.
  for (int k = 0; k < 3; ++k) data.row(k) = Eigen::Map<const Eigen::RowVectorXd>(randomValues(n, 1120 + k).data(), n);
  for (const std::int16_t direct : {1, 0}) {
    // One object serves all four transfers of a pass, so a solve must not leave state behind that
    // changes the next one.
    HarmonicInterpolation transfer(scene.surface.view(), scene.tets,
                                   options(LaplaceMethod::Biharmonic, Mode::SurfacePenalty, direct));
    Eigen::Matrix3Xd together(3, N), apart(3, N);
    transfer.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(together), data);
    for (int k = 0; k < 3; ++k) {
      // The matrix is stored by columns, so a row is not contiguous in memory. It is copied into a
      // vector because a Span needs consecutive values.
      const Eigen::VectorXd row = data.row(k).transpose();
      Eigen::VectorXd out(N);
      transfer.interpolate(Span<double>(out.data(), static_cast<std::size_t>(N)),
                           Span<const double>(row.data(), static_cast<std::size_t>(n)));
      apart.row(k) = out.transpose();
    }
    // The iterative solver stops at a tolerance, so the joint and the separate solves may end at
    // slightly different values; the direct one should agree almost to rounding.
    EXPECT_LT((together - apart).cwiseAbs().maxCoeff(), direct ? 1e-12 : 1e-4) << "direct " << direct;
  }
}

TEST(HarmonicInterpolation, SetupRefusals) {
  const Scene scene;
  // The casts produce enum values that match no known operator or mode. The lambdas only construct
  // the object, so the refusal has to come from the constructor, not from a later transfer.
  Orvane::test::expectCheckFailure(
      [&] { HarmonicInterpolation(scene.surface.view(), scene.tets, options(static_cast<LaplaceMethod>(3), Mode::HardVertex)); },
      "Unknown LaplaceMethod argument: 3");
  Orvane::test::expectCheckFailure(
      [&] { HarmonicInterpolation(scene.surface.view(), scene.tets, options(LaplaceMethod::Harmonic, static_cast<Mode>(5))); },
      "Unknown ConstraintMode argument: 5");
  // A surface away from the tets: modes 1 and 2 need the coupling, mode 0
  // does not (and constrains nothing).
  Orvane::test::TriMesh far = scene.surface;
  for (Eigen::Vector3d& p : far.positions) p += Eigen::Vector3d(3, 0, 0);
  for (const Mode mode : {Mode::SoftSurface, Mode::SurfacePenalty}) {
    Orvane::test::expectCheckFailure(
        [&] { HarmonicInterpolation(far.view(), scene.tets, options(LaplaceMethod::Harmonic, mode)); },
        "Cannot interpolate from tri-mesh to tet-mesh, because the triangles don't touch the tets");
  }
  // Only construction is checked here, with the default mode; no data is transferred.
  EXPECT_NO_THROW(HarmonicInterpolation(far.view(), scene.tets));
  // A negative compliance makes the penalty operator indefinite: the direct
  // solver cannot factor it.
  HarmonicInterpolation::Options indefinite = options(LaplaceMethod::Harmonic, Mode::SurfacePenalty, 1);
  // The direct flag matters: the matrix is factored during construction, so the failure appears
  // without any call to interpolate.
  indefinite.compliance = -1e-3;
  const std::string factorText =
      Orvane::test::checkFailureText([&] { HarmonicInterpolation(scene.surface.view(), scene.tets, indefinite); });
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // digits after the minus sign are left open.
  EXPECT_EQ(factorText.rfind("Matrix factorization failed with code -", 0), 0u) << factorText;
}

TEST(HarmonicInterpolation, DataNotFiniteGiveNaNAndFailedSolvesAreReported) {
  // Data with a NaN or an infinity reach every vertex through the solve,
  // which would refuse them: every value of their row is NaN, the other rows
  // are transferred as they are, in every mode.
  const Scene scene;
  const double inf = std::numeric_limits<double>::infinity();
  for (const Mode mode : {Mode::SurfacePenalty, Mode::HardVertex, Mode::SoftSurface}) {
    for (const double spoiled : {std::nan(""), inf}) {
      HarmonicInterpolation transfer(scene.surface.view(), scene.tets, options(LaplaceMethod::Harmonic, mode));
      std::vector<double> out(static_cast<std::size_t>(scene.tets.getNumVertices()));
      std::vector<double> data = randomValues(scene.numSurface(), 1130);
      // One bad entry among the scalar data is enough to make the whole output NaN, not just the
      // vertices near that point.
      data[3] = spoiled;
      transfer.interpolate(Span<double>(out), Span<const double>(data));
      // The expected result is NaN for an infinite input too; an infinity in the output would
      // fail.
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return std::isnan(v); }));
      Eigen::Matrix3Xd out3(3, scene.tets.getNumVertices());
      Eigen::Matrix3Xd data3 = Eigen::Matrix3Xd::Ones(3, scene.numSurface());
      // Only component 1 is spoiled, at surface vertex 4. Rows 0 and 2 hold ones and must come
      // back as ones, within the tolerance the iterative solver needs.
      data3(1, 4) = spoiled;
      transfer.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(out3), data3);
      EXPECT_TRUE(out3.row(1).array().isNaN().all());
      EXPECT_LT((out3.row(0).array() - 1.0).abs().maxCoeff(), 1e-4);
      EXPECT_LT((out3.row(2).array() - 1.0).abs().maxCoeff(), 1e-4);
    }
  }

  // A compliance that is not a number spoils the bordered system's factors.
  std::vector<double> out(static_cast<std::size_t>(scene.tets.getNumVertices()));
  HarmonicInterpolation::Options spoiled = options(LaplaceMethod::Harmonic, Mode::SoftSurface);
  spoiled.compliance = std::nan("");
  // Construction is outside the checked lambda, so it has to succeed even with this compliance.
  // The error is expected only from the solve, unlike the negative compliance in the direct
  // penalty mode, which fails in the constructor.
  HarmonicInterpolation soft(scene.surface.view(), scene.tets, spoiled);
  const std::string softText = Orvane::test::checkFailureText(
      [&] { soft.interpolate(Span<double>(out), Span<const double>(randomValues(scene.numSurface(), 1131))); });
  EXPECT_EQ(softText.rfind("Solver error code ", 0), 0u) << softText;
}

TEST(HarmonicInterpolation, WrongDataSizesAreRefused) {
  const Scene scene;
  const int n = scene.numSurface(), N = scene.tets.getNumVertices();
  // A cage with a vertex too many or too few, or an output of another size,
  // in the penalty transfer of three components: refused, nothing written.
  HarmonicInterpolation penalty(scene.surface.view(), scene.tets,
                                options(LaplaceMethod::Biharmonic, Mode::SurfacePenalty, 1));
  // The value 7.0 marks untouched output: the transfers below would write ones, so any write
  // before the size check would show.
  Eigen::Matrix3Xd out = Eigen::Matrix3Xd::Constant(3, N, 7.0), shortOut = Eigen::Matrix3Xd::Constant(3, N - 1, 7.0);
  for (const int columns : {n + 1, n - 1}) {
    const Eigen::Matrix3Xd cage = Eigen::Matrix3Xd::Ones(3, columns);
    // The message gives the size that was passed, not the size that was expected.
    Orvane::test::expectCheckFailure([&] { penalty.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(out), cage); },
                                     "Incompatible surfaceVertData size: " + std::to_string(columns));
  }
  Orvane::test::expectCheckFailure(
      [&] { penalty.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(shortOut), Eigen::Matrix3Xd::Ones(3, n)); },
      "Incompatible tetData size: " + std::to_string(N - 1));
  EXPECT_TRUE((out.array() == 7.0).all());
  EXPECT_TRUE((shortOut.array() == 7.0).all());
  // The transfer is still usable.
  penalty.interpolate(Eigen::Ref<Eigen::Matrix3Xd>(out), Eigen::Matrix3Xd::Ones(3, n));
  EXPECT_LT((out.array() - 1.0).abs().maxCoeff(), 1e-9);

  // Hard vertices from an embedding of fewer points than the surface has.
  const Orvane::TetMeshEmbedding all(scene.tets, scene.surface.view().positions);
  // The indices 0 to n - 4 leave out the last three surface points.
  std::vector<int> first(static_cast<std::size_t>(n - 3));
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<int>(i);
  HarmonicInterpolation partial(scene.surface.view(), all.subset(first), scene.tets);
  std::vector<double> values(static_cast<std::size_t>(n), 1.0), result(static_cast<std::size_t>(N));
  // Data sized for the full surface is refused here, because the hard-vertex transfer takes one
  // value per embedded point and this embedding has n - 3. The mismatch is found at the transfer,
  // not in the constructor.
  Orvane::test::expectCheckFailure(
      [&] { partial.interpolate(Span<double>(result), Span<const double>(values)); },
      "Incompatible surfaceVertData size: " + std::to_string(n));
}

// The scalar overload treats a wrong size as a fatal check, whereas the three-component one
// reports a failure the caller can catch. GoogleTest runs suites whose names end in DeathTest
// before the others.
TEST(HarmonicInterpolationDeathTest, ScalarSizeMismatchesAreFatal) {
  const Scene scene;
  HarmonicInterpolation transfer(scene.surface.view(), scene.tets);
  std::vector<double> out(static_cast<std::size_t>(scene.tets.getNumVertices())), shortOut(out.size() - 1);
  std::vector<double> in(static_cast<std::size_t>(scene.numSurface())), shortIn(in.size() - 1);
  // Each call has just one wrong size, so it is clear which check fired. The condition text is
  // compared as well, so renaming the members in it means updating these strings.
  ORVANE_EXPECT_FATAL_CHECK(transfer.interpolate(Span<double>(shortOut), Span<const double>(in)),
                            "tetData size doesn't match the number of tet verts",
                            "vertData.size() == this->numTetMeshVerts_");
  ORVANE_EXPECT_FATAL_CHECK(transfer.interpolate(Span<double>(out), Span<const double>(shortIn)),
                            "surface data size doesn't match the number of surface vertices",
                            "surfaceData.size() == numTriMeshVerts_");
}

}  // namespace
