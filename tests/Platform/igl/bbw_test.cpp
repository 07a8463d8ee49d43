// Oracles: bounds, handle rows and positive row sums checked directly; the
// unbounded weights of the same handles sum to 1 (constants are Q's kernel);
// the cube grid's central reflection swaps the weights of two opposite
// corners.
#include <igl/bbw.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <igl/cotmatrix.h>
#include <igl/massmatrix.h>
#include <igl/min_quad_with_fixed.h>

#include "fixtures/Random.h"
#include "fixtures/TetArrays.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXi;

/// The settings of the bone warp, with its default of 10 iterations.
igl::BBWData boneWarpSettings(int iterations = 10) {
  igl::BBWData data;
  // A true value here is refused as bad input, as one of the cases at the end checks.
  data.partition_unity = false;
  // Without rows and columns there is no start, and each weight is solved from scratch.
  data.W0.resize(0, 0);
  data.active_set_params.Auu_pd = true;
  data.active_set_params.max_iter = iterations;
  data.active_set_params.inactive_threshold = 1e-14;
  data.active_set_params.constraint_threshold = 1e-14;
  data.active_set_params.solution_diff_threshold = 1e-14;
  data.verbosity = 0;
  return data;
}

Orvane::test::TetArrays jitteredGrid(int cells, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  // The lengths scale with the cell size: for 8 cells they are 0.125 and 0.025.
  return Orvane::test::tetArraysOf(Orvane::test::disorderedTetGrid(cells, 1.0 / cells, {0.2 / cells, 0.0, 0.0}, rng));
}

VectorXi spreadHandles(Eigen::Index n, int h, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::vector<int> all(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  // Taking the front of a shuffled list of all vertices gives distinct handles, which matters
  // because a repeated one is an error. h must not exceed n.
  std::shuffle(all.begin(), all.end(), rng);
  VectorXi b(h);
  for (int k = 0; k < h; ++k) b[k] = all[static_cast<std::size_t>(k)];
  return b;
}

MatrixXd weightsOf(const Orvane::test::TetArrays& a, const VectorXi& b, const igl::BBWData& data) {
  MatrixXd W;
  // The identity gives handle k the weight 1 in column k and 0 in the others. ASSERT can't be used
  // in a function that returns a value, so after a failure the caller receives an empty matrix.
  EXPECT_TRUE(igl::bbw(a.V, a.T, b, MatrixXd::Identity(b.size(), b.size()), data, W));
  return W;
}

TEST(Bbw, BoundedWeightsThatInterpolateTheHandles) {
  const auto a = jitteredGrid(8, 341);
  const VectorXi b = spreadHandles(a.V.rows(), 6, 342);
  const Eigen::Index n = a.V.rows(), h = b.size();
  testing::internal::CaptureStdout();
  // Sixty iterations instead of the default ten, as the checks below need converged weights.
  const MatrixXd W = weightsOf(a, b, boneWarpSettings(60));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "verbosity 0 prints nothing";
  ASSERT_EQ(W.rows(), n);
  ASSERT_EQ(W.cols(), h);
  // The slack is the same 1e-14 as the solver's thresholds.
  EXPECT_GE(W.minCoeff(), -1e-14);
  EXPECT_LE(W.maxCoeff(), 1.0 + 1e-14);
  for (Eigen::Index k = 0; k < h; ++k) {
    // Compared exactly: the handle rows are prescribed values and not the outcome of a solve.
    for (Eigen::Index j = 0; j < h; ++j) EXPECT_EQ(W(b[k], j), k == j ? 1.0 : 0.0) << "handle row " << k;
  }
  EXPECT_GT(W.rowwise().sum().minCoeff(), 0.0) << "every row can be normalised";
  // A weight is positive somewhere besides its handle: the bounds did not
  // squash it to its handle alone.
  for (Eigen::Index j = 0; j < h; ++j) EXPECT_GT((W.col(j).array() > 0.0).count(), 1) << j;

  // The unbounded weights of the same handles sum to 1 everywhere.
  Eigen::SparseMatrix<double> L, M;
  igl::cotmatrix(a.V, a.T, L);
  igl::massmatrix(a.V, a.T, igl::MASSMATRIX_TYPE_BARYCENTRIC, M);
  const Eigen::VectorXd inverseMass = M.diagonal().cwiseInverse();
  // Q = L·M⁻¹·L, the bilaplacian energy. L maps a constant to zero, so Q does too, and the
  // constant 1 costs nothing.
  const Eigen::SparseMatrix<double> LM = L * inverseMass.asDiagonal();
  const Eigen::SparseMatrix<double> Q = LM * L;
  igl::min_quad_with_fixed_data<double> data;
  ASSERT_TRUE(igl::min_quad_with_fixed_precompute(Q, b, Eigen::SparseMatrix<double>(), true, data));
  MatrixXd unbounded;
  // No linear term, the identity as handle values and no equality constraints. Adding up the
  // columns gives the solution for handle values of 1 everywhere, which is the constant 1.
  ASSERT_TRUE(igl::min_quad_with_fixed_solve(data, MatrixXd::Zero(n, h), MatrixXd::Identity(h, h), MatrixXd(), unbounded));
  EXPECT_LT((unbounded.rowwise().sum().array() - 1.0).abs().maxCoeff(), 1e-10);
  // If the unbounded weights were already non-negative, the bounds checked above would hold
  // without any work by the active set.
  EXPECT_LT(unbounded.minCoeff(), -1e-6) << "the bounds matter on this mesh";

  // Started from its own result, a second run ends where it started.
  igl::BBWData started = boneWarpSettings(60);
  // Weights that sit on a bound in the start are active from the beginning, so a single solve
  // confirms the result and the message below can ask for exactly one.
  started.W0 = W;
  testing::internal::CaptureStdout();
  started.verbosity = 1;
  const MatrixXd again = weightsOf(a, b, started);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_LT((again - W).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_NE(printed.find("bbw: weight 0: converged after 1 solves\n"), std::string::npos) << printed;
}

TEST(Bbw, OppositeCornersHaveMirroredWeights) {
  constexpr int kCells = 8;
  constexpr double kSide = 2.5;
  const auto grid = Orvane::test::makeTetCubeGrid(kCells, kSide / kCells);
  const auto a = Orvane::test::tetArraysOf(grid);
  VectorXi b(2);
  // The handles are the two ends of a diagonal, and the reflection swaps them.
  b << grid.vertex(0, 0, 0), grid.vertex(kCells, kCells, kCells);
  const MatrixXd W = weightsOf(a, b, boneWarpSettings(60));
  double worst = 0.0;
  for (int k = 0; k <= kCells; ++k) {
    for (int j = 0; j <= kCells; ++j) {
      for (int i = 0; i <= kCells; ++i) {
        // For 8 cells, (1, 2, 3) goes to (7, 6, 5). The centre (4, 4, 4) goes to itself, so there
        // the two weights of one vertex must agree.
        const int v = grid.vertex(i, j, k), mirrored = grid.vertex(kCells - i, kCells - j, kCells - k);
        worst = std::max(worst, std::abs(W(v, 0) - W(mirrored, 1)));
      }
    }
  }
  EXPECT_LT(worst, 1e-10);
}

TEST(Bbw, IndependentOfTheThreadCountAlsoOnABusyMachine) {
  const auto a = jitteredGrid(8, 343);
  const VectorXi b = spreadHandles(a.V.rows(), 16, 344);
  // Ten iterations may stop a weight before it converges; even then the result has to be the same
  // whatever the thread count.
  const igl::BBWData data = boneWarpSettings(10);
  const MatrixXd one = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] { return weightsOf(a, b, data); });
  const MatrixXd many = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return weightsOf(a, b, data); });
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  // These threads compete for the processors and so change the order in which the work is done.
  // The volatile variable keeps the compiler from dropping the spinning work.
  for (int t = 0; t < 8; ++t) {
    load.emplace_back([&] {
      volatile double x = 0.0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1.0;
    });
  }
  const MatrixXd busy = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] { return weightsOf(a, b, data); });
  // The flag has to be set before the joins, as the loops end on nothing else.
  stop = true;
  for (std::thread& t : load) t.join();
  // The sizes must agree before the bytes are compared, or memcmp could read past the end of the
  // smaller matrix.
  ASSERT_EQ(one.size(), many.size());
  // Comparing bytes is stricter than comparing values: it tells 0.0 from -0.0 and allows no
  // rounding difference.
  EXPECT_EQ(std::memcmp(one.data(), many.data(), sizeof(double) * static_cast<std::size_t>(one.size())), 0);
  EXPECT_EQ(std::memcmp(one.data(), busy.data(), sizeof(double) * static_cast<std::size_t>(one.size())), 0);
}

TEST(Bbw, BadInputFailsAndLeavesTheWeights) {
  const auto grid = Orvane::test::makeTetCubeGrid(3, 0.5);
  const auto good = Orvane::test::tetArraysOf(grid);
  const Eigen::Index n = good.V.rows();
  VectorXi handles(2);
  handles << 0, static_cast<int>(n - 1);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string what;
    Orvane::test::TetArrays mesh;
    VectorXi b;
    MatrixXd bc;
    igl::BBWData data;
  };
  // Each case starts from a full copy of the valid problem, so one change can't affect another
  // case.
  const auto with = [&](std::string what, auto change) {
    Case c{std::move(what), good, handles, MatrixXd::Identity(2, 2), boneWarpSettings()};
    change(c);
    return c;
  };
  // Two copies of the grid side by side, the handles all in the first.
  Orvane::test::TetArrays twice{MatrixXd(2 * n, 3), Eigen::MatrixXi(2 * good.T.rows(), 4)};
  twice.V << good.V, good.V.rowwise() + Eigen::RowVector3d(5.0, 0.0, 0.0);
  // Adding n to the corners makes the second copy refer to its own vertices. The handles 0 and n -
  // 1 both lie in the first, so nothing determines the weights of the second.
  twice.T << good.T, good.T.array() + static_cast<int>(n);
  Orvane::test::TetArrays lone{MatrixXd(n + 1, 3), good.T};
  // The extra vertex has index n, which no tet uses.
  lone.V << good.V, Eigen::RowVector3d(9.0, 9.0, 9.0);
  // The flat tet has its fourth corner moved onto its third, which makes its volume zero. The
  // calls to eval copy the kept columns first, because the matrix is assigned from a part of
  // itself.
  std::vector<Case> cases{
      with("handle out of range", [&](Case& c) { c.b[1] = static_cast<int>(n); }),
      with("handle negative", [](Case& c) { c.b[0] = -1; }),
      with("handle repeated", [](Case& c) { c.b[1] = c.b[0]; }),
      with("bc with a row too many", [](Case& c) { c.bc = MatrixXd::Identity(3, 3).leftCols(2); }),
      with("bc without columns", [](Case& c) { c.bc = MatrixXd(2, 0); }),
      with("bc not finite", [&](Case& c) { c.bc(0, 1) = nan; }),
      with("no handle", [](Case& c) { c.b = VectorXi(); c.bc = MatrixXd(0, 0); }),
      with("NaN position", [&](Case& c) { c.mesh.V(5, 1) = nan; }),
      with("infinite position", [&](Case& c) { c.mesh.V(7, 2) = inf; }),
      with("tet corner out of range", [&](Case& c) { c.mesh.T(4, 3) = static_cast<int>(n); }),
      with("tet corner negative", [](Case& c) { c.mesh.T(9, 0) = -1; }),
      with("three columns of tets", [](Case& c) { c.mesh.T = c.mesh.T.leftCols(3).eval(); }),
      with("two columns of positions", [](Case& c) { c.mesh.V = c.mesh.V.leftCols(2).eval(); }),
      with("a part without a handle", [&](Case& c) { c.mesh = twice; }),
      with("a vertex in no tet", [&](Case& c) { c.mesh = lone; }),
      with("a flat tet", [&](Case& c) { c.mesh.V.row(c.mesh.T(0, 3)) = c.mesh.V.row(c.mesh.T(0, 2)); }),
      with("partition of unity", [](Case& c) { c.data.partition_unity = true; }),
      with("start of the wrong shape", [&](Case& c) { c.data.W0 = MatrixXd::Zero(n, 3); }),
      with("start not finite", [&](Case& c) { c.data.W0 = MatrixXd::Constant(n, 2, nan); }),
      with("no iterations", [](Case& c) { c.data.active_set_params.max_iter = 0; }),
  };
  // Neither the shape nor the value 4 could come from a successful run, so any write to the output
  // shows.
  const MatrixXd kept = MatrixXd::Constant(3, 2, 4.0);
  for (const Case& c : cases) {
    MatrixXd W = kept;
    EXPECT_FALSE(igl::bbw(c.mesh.V, c.mesh.T, c.b, c.bc, c.data, W)) << c.what;
    EXPECT_EQ(W, kept) << c.what;
  }
  MatrixXd W;
  // The valid input succeeds, which ties each failure above to its change.
  EXPECT_TRUE(igl::bbw(good.V, good.T, handles, MatrixXd::Identity(2, 2), boneWarpSettings(), W));
  // The lone vertex as a handle is a part with a handle.
  VectorXi withLone(3);
  // With its value prescribed, the lone vertex no longer has to be determined through a tet. The
  // mesh is the one refused above; only the handles differ.
  withLone << handles, static_cast<int>(n);
  EXPECT_TRUE(igl::bbw(lone.V, lone.T, withLone, MatrixXd::Identity(3, 3), boneWarpSettings(), W));
}

}  // namespace
