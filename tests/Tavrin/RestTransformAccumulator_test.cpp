// Oracle: stretches of commuting sources multiply (diagonal and isotropic
// cases worked by hand); a rotated source M = R S alone passes through, with
// others it contributes its stretch S.
#include "Tavrin/RestTransformAccumulator.h"

#include <cmath>
#include <random>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::RestTransformAccumulator;
using Matrix = RestTransformAccumulator::Matrix;
using Matrices = RestTransformAccumulator::Matrices;

Matrix diagonal(double x, double y, double z) { return Eigen::Vector3d(x, y, z).asDiagonal().toDenseMatrix(); }

// The axis is oblique, so the rotation mixes all three coordinates and a result that wrongly kept
// it would not look diagonal.
Matrix rotation() { return Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix(); }

// Adds the sources in the given order to a fresh accumulator; the outer vector runs over sources,
// the inner one over tets. Without sources the result is empty.
Matrices combine(const std::vector<Matrices>& sources) {
  RestTransformAccumulator accumulator;
  for (const Matrices& s : sources) accumulator.add(s);
  return accumulator.result();
}

TEST(RestTransformAccumulator, SourcesCombineByTheirStretches) {
  const Matrix rotated = rotation() * diagonal(2, 1, 0.5);
  EXPECT_TRUE(combine({}).empty());
  EXPECT_EQ(combine({{rotated}}), Matrices{rotated}) << "one source passes through, rotation included";

  struct Case {
    const char* name;
    std::vector<Matrices> sources;
    Matrix expected;
  };
  // The sign follows the product of the determinants. Stretches of -2 and 3 along x give -6, so
  // the whole matrix is negated: -diagonal(6, 1, 1) has determinant -6 too. Two inverted sources
  // cancel and the result is positive again. The isotropic case is 2 * 1.5 * 0.25 = 0.75.
  const Case cases[] = {
      {"stretches multiply", {{diagonal(2, 1, 1)}, {diagonal(3, 1, 1)}}, diagonal(6, 1, 1)},
      {"a first inverted source", {{diagonal(-2, 1, 1)}, {diagonal(3, 1, 1)}}, -diagonal(6, 1, 1)},
      {"a second inverted source", {{diagonal(2, 1, 1)}, {diagonal(1, -3, 1)}}, -diagonal(2, 3, 1)},
      {"three isotropic sources", {{diagonal(2, 2, 2)}, {diagonal(1.5, 1.5, 1.5)}, {diagonal(0.25, 0.25, 0.25)}},
       diagonal(0.75, 0.75, 0.75)},
      {"a third inverted source", {{diagonal(2, 2, 2)}, {diagonal(1, 1, 1)}, {diagonal(1, 1, -3)}}, -diagonal(2, 2, 6)},
      {"two of three inverted", {{diagonal(-2, 1, 1)}, {diagonal(1, 1, 1)}, {diagonal(1, -3, 1)}}, diagonal(2, 3, 1)},
      {"the identity drops a rotation", {{rotated}, {Matrix::Identity()}}, diagonal(2, 1, 0.5)},
  };
  for (const Case& c : cases) {
    const Matrices result = combine(c.sources);
    ASSERT_EQ(result.size(), 1u) << c.name;
    EXPECT_TRUE(result[0].isApprox(c.expected, 1e-13)) << c.name << "\n" << result[0];
  }
}

TEST(RestTransformAccumulator, TetsAreIndependentOfOrderAndThreads) {
  auto rng = Orvane::test::seededEngine(7116);
  std::uniform_real_distribution<double> entry(-1, 1);
  std::vector<Matrices> sources(3, Matrices(500));
  for (Matrices& s : sources) {
    // Each entry moves by up to 0.4, so these matrices are in general neither symmetric nor
    // commuting, unlike the cases worked by hand.
    for (Matrix& m : s) m = Matrix::Identity() + 0.4 * Matrix::NullaryExpr([&] { return entry(rng); });
  }
  const auto run = [&](int threads) { return Orvane::test::withThreads(threads, [&] { return combine(sources); }); };
  const Matrices one = run(Orvane::test::kFewThreads);
  EXPECT_EQ(one, run(Orvane::test::kManyThreads));
  // Another order changes the rounding, hence a tolerance here, while a change of thread count
  // must give equal bits.
  const Matrices reordered = combine({sources[2], sources[0], sources[1]});
  for (std::size_t t = 0; t < one.size(); ++t) {
    ASSERT_TRUE(one[t].isApprox(reordered[t], 1e-12)) << t;
    // Combined sources give a symmetric matrix, as the rotations are dropped.
    ASSERT_TRUE(one[t].isApprox(one[t].transpose(), 1e-13)) << t;
  }

  // An array of another length is refused and changes nothing.
  RestTransformAccumulator accumulator;
  accumulator.add(sources[0]);
  Orvane::test::expectCheckFailure([&] { accumulator.add(Matrices(499)); },
                                   "Rest transforms of 499 tets added to an accumulator of 500 tets");
  // Had the refused array been counted as a second source, the first would no longer pass through
  // with its rotation.
  EXPECT_EQ(accumulator.result(), sources[0]);
}

}  // namespace
