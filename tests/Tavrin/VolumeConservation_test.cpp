// Oracles: G against central differences of the lumped vertex volumes
// (computeTetVertexVolumes); the right-hand side against its definition with
// a dense G; stiffness cases worked by hand on meshes of known volumes.
#include "Tavrin/VolumeConservation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <random>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "Core/ErrorHandling.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Matrix3Xd;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using Orvane::VolumeConservation;

VectorXd vertexVolumes(const TetMesh& mesh, const Matrix3Xd& x) {
  VectorXd volumes(mesh.getNumVertices());
  Orvane::computeTetVertexVolumes(mesh, x, Orvane::Span<double>(volumes.data(), static_cast<std::size_t>(volumes.size())));
  return volumes;
}

Orvane::Span<const double> span(const VectorXd& v) { return {v.data(), static_cast<std::size_t>(v.size())}; }

// A 2-cell grid, jittered, with one tet turned inside out and one vertex of
// no tet at the end.
TetMesh jitteredGrid(std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2);
  std::uniform_real_distribution<double> jitter(-0.1, 0.1);
  for (double& x : grid.positions) x += jitter(rng);
  std::swap(grid.tets[4 * 7], grid.tets[4 * 7 + 1]);
  grid.positions.insert(grid.positions.end(), {5, 5, 5});
  ++grid.numVertices;
  return Orvane::test::tetMeshOf(grid);
}

TEST(VolumeConservation, JacobianAndRightHandSide) {
  const TetMesh mesh = jitteredGrid(7113);
  const int n = mesh.getNumVertices();
  // Strength large enough that every row is unscaled, except the free vertex.
  VolumeConservation volume(mesh, 1e6);
  ASSERT_FALSE(volume.isInactive());
  const Matrix3Xd rest = Orvane::tetMeshPositionsView(mesh);
  const VectorXd u = Eigen::Map<const VectorXd>(Orvane::test::randomDisplacements(n, 0.05, 7114).data(), 3 * n);
  const Matrix3Xd x = rest + Eigen::Map<const Matrix3Xd>(u.data(), 3, n);
  const Orvane::VolumeConstraintBlock block = volume.computeConstraints(x, span(u));
  ASSERT_EQ(block.numRows, n);
  ASSERT_EQ(block.G->GetNumColumns(), 3 * n);
  const MatrixXd G = Orvane::test::toDense(*block.G);

  // Central differences of the vertex volumes (cubic in x: exact up to h²).
  const double h = 1e-5;
  MatrixXd differences(n, 3 * n);
  for (int j = 0; j < 3 * n; ++j) {
    Matrix3Xd plus = x, minus = x;
    plus.data()[j] += h;
    minus.data()[j] -= h;
    differences.col(j) = (vertexVolumes(mesh, plus) - vertexVolumes(mesh, minus)) / (2 * h);
  }
  EXPECT_LT((G - differences).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_GT(G.cwiseAbs().maxCoeff(), 0.01);

  const VectorXd expected =
      Eigen::Map<const VectorXd>(volume.restVertexVolumes().data(), n) - vertexVolumes(mesh, x) + G * u;
  const VectorXd rhs = Eigen::Map<const VectorXd>(block.rightHandSide, n);
  EXPECT_TRUE(rhs.isApprox(expected, 1e-12));
  // The vertex of no tet: no row, nothing asked, never NaN.
  EXPECT_EQ(G.row(n - 1).cwiseAbs().sum(), 0.0);
  EXPECT_EQ(rhs[n - 1], 0.0);
  EXPECT_EQ(volume.rowScales()[static_cast<std::size_t>(n) - 1], 0.0);
  EXPECT_EQ(Orvane::test::toDense(*block.C)(n - 1, n - 1), -1.0);
  EXPECT_EQ(block.G->GetRowOffsets()[n] - block.G->GetRowOffsets()[n - 1], 0);

  // At rest with no displacement the right-hand side is exactly zero.
  const VectorXd zero = VectorXd::Zero(3 * n);
  const Orvane::VolumeConstraintBlock atRest = volume.computeConstraints(rest, span(zero));
  EXPECT_EQ(Eigen::Map<const VectorXd>(atRest.rightHandSide, n), VectorXd::Zero(n));
}

// A vertex shared by 7300 tets has a row of over 65535 entries, beyond what
// short offsets address: G still matches a central difference of the vertex
// volumes along a random direction, and the right-hand side its definition.
TEST(VolumeConservation, VeryLongRows) {
  constexpr int kTets = 7300;
  auto rng = Orvane::test::seededEngine(7117);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::vector<double> positions(3 * (1 + 3 * static_cast<std::size_t>(kTets)));
  for (std::size_t k = 3; k < positions.size(); ++k) positions[k] = coordinate(rng);
  std::vector<int> tets;
  for (int t = 0; t < kTets; ++t) {
    // Turned so that every vertex volume, and so every stiffness, is positive.
    const Eigen::Map<const Eigen::Vector3d> a(&positions[3 * (1 + 3 * static_cast<std::size_t>(t))]),
        b(&positions[3 * (2 + 3 * static_cast<std::size_t>(t))]), c(&positions[3 * (3 + 3 * static_cast<std::size_t>(t))]);
    const bool positive = a.dot(b.cross(c)) > 0.0;
    tets.insert(tets.end(), {0, positive ? 1 + 3 * t : 2 + 3 * t, positive ? 2 + 3 * t : 1 + 3 * t, 3 + 3 * t});
  }
  const int n = static_cast<int>(positions.size() / 3);
  const TetMesh mesh(n, positions.data(), kTets, tets.data(), 1e5, 0.45, 1000.0);
  VolumeConservation volume(mesh, 1e6);
  const VectorXd u = Eigen::Map<const VectorXd>(Orvane::test::randomDisplacements(n, 0.05, 7118).data(), 3 * n);
  const Matrix3Xd x = Orvane::tetMeshPositionsView(mesh) + Eigen::Map<const Matrix3Xd>(u.data(), 3, n);
  const Orvane::VolumeConstraintBlock block = volume.computeConstraints(x, span(u));
  ASSERT_GT(block.G->GetRowOffsets()[1], 65535);
  ASSERT_EQ(volume.rowScales()[0], 1.0);
  std::vector<double> product(static_cast<std::size_t>(n));
  const VectorXd direction = Eigen::Map<const VectorXd>(Orvane::test::randomDisplacements(n, 1.0, 7119).data(), 3 * n);
  block.G->MultiplyVector(direction.data(), product.data());
  const double h = 1e-5;
  const Eigen::Map<const Matrix3Xd> step(direction.data(), 3, n);
  const VectorXd differences = (vertexVolumes(mesh, x + h * step) - vertexVolumes(mesh, x - h * step)) / (2 * h);
  EXPECT_LT((Eigen::Map<const VectorXd>(product.data(), n) - differences).cwiseAbs().maxCoeff(), 1e-8);
  EXPECT_GT(differences.cwiseAbs().maxCoeff(), 0.01);
  std::vector<double> Gu(static_cast<std::size_t>(n));
  block.G->MultiplyVector(u.data(), Gu.data());
  const VectorXd expected = Eigen::Map<const VectorXd>(volume.restVertexVolumes().data(), n) - vertexVolumes(mesh, x) +
                            Eigen::Map<const VectorXd>(Gu.data(), n);
  // Vertex 0 sums thousands of volumes: a tolerance relative to them.
  EXPECT_LT((Eigen::Map<const VectorXd>(block.rightHandSide, n) - expected).cwiseAbs().maxCoeff(),
            1e-13 * volume.restVertexVolumes()[0]);
  EXPECT_GT(expected.cwiseAbs().maxCoeff(), 1e-3);
}

// A jittered 9-cell grid in random vertex and tet order over many blocks of
// vertices, with faces in three tets, a tet that repeats a vertex and a
// vertex of no tet.
TetMesh disorderedGridInAnyOrder() {
  auto rng = Orvane::test::seededEngine(7120);
  Orvane::test::TetCubeGrid grid =
      Orvane::test::disorderedTetGrid(9, 1.0, {/*jitter=*/0.2, /*drop=*/0.05, /*flip=*/0.05, /*repeat=*/0.05}, rng);
  std::vector<int> order(static_cast<std::size_t>(grid.numVertices));
  for (std::size_t v = 0; v < order.size(); ++v) order[v] = static_cast<int>(v);
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<double> positions(grid.positions.size());
  for (std::size_t v = 0; v < order.size(); ++v) {
    for (int c = 0; c < 3; ++c) positions[3 * static_cast<std::size_t>(order[v]) + c] = grid.positions[3 * v + c];
  }
  std::vector<int> tets;
  std::vector<int> tetOrder(static_cast<std::size_t>(grid.numTets()));
  for (std::size_t t = 0; t < tetOrder.size(); ++t) tetOrder[t] = static_cast<int>(t);
  std::shuffle(tetOrder.begin(), tetOrder.end(), rng);
  for (const int t : tetOrder) {
    for (int a = 0; a < 4; ++a) tets.push_back(order[static_cast<std::size_t>(grid.tets[4 * static_cast<std::size_t>(t) + a])]);
  }
  tets.insert(tets.end(), {tets[0], tets[0], tets[5], tets[10]});
  positions.insert(positions.end(), {20, 20, 20});
  const int n = grid.numVertices + 1;
  return TetMesh(n, positions.data(), static_cast<int>(tets.size() / 4), tets.data(), 1e5, 0.45, 1000.0);
}

// Many blocks of vertices on a jittered grid in random vertex and tet order,
// with faces in three tets, a tet that repeats a vertex and a vertex of no
// tet: G along random directions matches central differences of the vertex
// volumes, the right-hand side its definition, and neither depends on the
// thread count or on the width of the registers that sum them.
TEST(VolumeConservation, ManyBlocksInAnyVertexOrder) {
  const TetMesh mesh = disorderedGridInAnyOrder();
  const int n = mesh.getNumVertices();

  const VectorXd u = Eigen::Map<const VectorXd>(Orvane::test::randomDisplacements(n, 0.1, 7121).data(), 3 * n);
  const Matrix3Xd x = Orvane::tetMeshPositionsView(mesh) + Eigen::Map<const Matrix3Xd>(u.data(), 3, n);
  const auto run = [&](int threads, bool wide = true) {
    return Orvane::test::withThreads(threads, [&] {
      VolumeConservation volume(mesh, 1e6);
      volume.setWideRegisters(wide);
      const Orvane::VolumeConstraintBlock block = volume.computeConstraints(x, span(u));
      std::vector<double> values(block.G->GetValues().data(), block.G->GetValues().data() + block.G->GetNumEntries());
      values.insert(values.end(), block.rightHandSide, block.rightHandSide + n);
      return std::make_pair(values, Orvane::test::toDense(*block.G));
    });
  };
  const auto [values, G] = run(Orvane::test::kManyThreads);
  EXPECT_EQ(run(Orvane::test::kFewThreads).first, values);
  EXPECT_EQ(run(Orvane::test::kManyThreads, false).first, values);

  const double h = 1e-5;
  for (std::uint64_t salt = 7122; salt < 7125; ++salt) {
    const VectorXd direction = Eigen::Map<const VectorXd>(Orvane::test::randomDisplacements(n, 1.0, salt).data(), 3 * n);
    const Eigen::Map<const Matrix3Xd> step(direction.data(), 3, n);
    const VectorXd differences = (vertexVolumes(mesh, x + h * step) - vertexVolumes(mesh, x - h * step)) / (2 * h);
    EXPECT_LT((G * direction - differences).cwiseAbs().maxCoeff(), 1e-8);
    EXPECT_GT(differences.cwiseAbs().maxCoeff(), 0.1);
  }
  VolumeConservation volume(mesh, 1e6);
  const VectorXd expected =
      Eigen::Map<const VectorXd>(volume.restVertexVolumes().data(), n) - vertexVolumes(mesh, x) + G * u;
  const Eigen::Map<const VectorXd> rhs(values.data() + (values.size() - static_cast<std::size_t>(n)), n);
  EXPECT_LT((rhs - expected).cwiseAbs().maxCoeff(), 1e-12 * expected.cwiseAbs().maxCoeff());
  EXPECT_GT(expected.cwiseAbs().maxCoeff(), 1e-3);
  EXPECT_EQ(G.row(n - 1).cwiseAbs().sum(), 0.0);
}

// G and the right-hand side against a plain serial pass over the tets (by
// tet, then by the row's corner, then by the column's), each entry summed
// from zero in long double: within a few rounding errors per term of the sum
// of the terms' magnitudes, on the disordered grid and on both register
// widths. A row's own column is minus the sum of its others (every tet's
// corner derivatives sum to zero), so its bound is that of the others; the
// right-hand side is V0 - V + G u.
TEST(VolumeConservation, SerialPassOverTheTets) {
  const TetMesh mesh = disorderedGridInAnyOrder();
  const int n = mesh.getNumVertices();
  const int m = mesh.getNumElements();
  const std::vector<double> u = Orvane::test::randomDisplacements(n, 0.1, 7127);
  const Matrix3Xd x = Orvane::tetMeshPositionsView(mesh) + Eigen::Map<const Matrix3Xd>(u.data(), 3, n);

  // A sum, the sum of its terms' magnitudes and their count.
  struct Sum {
    long double value = 0, magnitude = 0;
    int terms = 0;
    void add(long double term) {
      value += term;
      magnitude += std::abs(term);
      ++terms;
    }
  };
  // Per row and column vertex the three sums; per row 24 times its volume.
  std::vector<std::map<int, std::array<Sum, 3>>> sums(static_cast<std::size_t>(n));
  std::vector<Sum> volumes(static_cast<std::size_t>(n));
  for (int t = 0; t < m; ++t) {
    const int* v = mesh.getVertexIndices(t);
    const auto p = [&](int a) { return Eigen::Vector3d(x.col(v[a])); };
    const Eigen::Vector3d e1 = p(1) - p(0), e2 = p(2) - p(0), e3 = p(3) - p(0);
    std::array<Eigen::Vector3d, 4> g{Eigen::Vector3d::Zero(), e2.cross(e3), e3.cross(e1), e1.cross(e2)};
    g[0] = -(g[1] + g[2] + g[3]);
    const double volume = e1.dot(g[1]);
    for (int a = 0; a < 4; ++a) {
      const auto i = static_cast<std::size_t>(v[a]);
      for (int b = 0; b < 4; ++b) {
        std::array<Sum, 3>& entry = sums[i][v[b]];
        for (int c = 0; c < 3; ++c) entry[static_cast<std::size_t>(c)].add(g[static_cast<std::size_t>(b)][c]);
      }
      volumes[i].add(volume);
    }
  }
  constexpr long double kRoundings = 4 * std::numeric_limits<double>::epsilon();
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    VolumeConservation volume(mesh, 0.3);
    volume.setWideRegisters(wide);
    const Orvane::VolumeConstraintBlock block = volume.computeConstraints(x, u);
    const int* rowOffsets = block.G->GetRowOffsets().data();
    const int* columns = block.G->GetColumnIndices().data();
    const double* values = block.G->GetValues().data();
    int mismatches = 0, inexact = 0;
    for (int i = 0; i < n; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      const long double s = volume.rowScales()[slot];
      ASSERT_EQ(rowOffsets[i + 1] - rowOffsets[i], 3 * static_cast<int>(sums[slot].size()));
      // The bound of the own column: the other columns' terms and sums.
      std::array<Sum, 3> others;
      Sum product;
      for (const auto& [j, entry] : sums[slot]) {
        for (std::size_t c = 0; c < 3; ++c) {
          if (j != i) {
            others[c].value += entry[c].value;
            others[c].magnitude += entry[c].magnitude;
            others[c].terms += entry[c].terms + 1;
          }
          const long double at = u[3 * static_cast<std::size_t>(j) + c];
          product.value += entry[c].value / 24 * at;
          product.magnitude += entry[c].magnitude / 24 * std::abs(at);
          product.terms += entry[c].terms + 2;
        }
      }
      for (int q = rowOffsets[i]; q < rowOffsets[i + 1]; ++q) {
        const auto found = sums[slot].find(columns[q] / 3);
        ASSERT_NE(found, sums[slot].end());
        const auto c = static_cast<std::size_t>(columns[q] % 3);
        const Sum& sum = found->second[c];
        const Sum& bound = found->first == i ? others[c] : sum;
        const long double error = std::abs(values[q] - sum.value * s / 24);
        mismatches += error > kRoundings * (bound.terms + 1) * bound.magnitude * s / 24;
        inexact += error > 0;
      }
      const Sum& sumOfVolumes = volumes[slot];
      const long double restVolume = volume.restVertexVolumes()[slot];
      const long double expected = (restVolume - sumOfVolumes.value / 24 + product.value) * s;
      const long double error = std::abs(block.rightHandSide[i] - expected);
      mismatches += error > kRoundings * (3 * sumOfVolumes.terms + product.terms + 2) *
                                (restVolume + sumOfVolumes.magnitude / 24 + product.magnitude) * s;
    }
    EXPECT_EQ(mismatches, 0);
    // The tolerance is not idle: some entries are not the exact sums.
    EXPECT_GT(inexact, 0);
  }
}

TEST(VolumeConservation, StiffnessScalesAndCompliances) {
  // One unit-volume tet per vertex group: rest tet volume 4 gives each
  // vertex the rest volume 1, so that r = w · strength.
  const TetMesh tet = Orvane::test::unitTetMesh();
  VolumeConservation volume(tet, 0.0);
  EXPECT_TRUE(volume.isInactive());
  volume.setRestTetVolumes(std::vector<double>{4.0});
  EXPECT_EQ(volume.restVertexVolumes(), std::vector<double>(4, 1.0));
  struct Case {
    float weight;
    double strength, scale, compliance;
    bool inactive;
  };
  const Case cases[] = {
      {1.0f, 1.0, 1.0, -1.0, false},     // r = 1: the first form
      {1.0f, 4.0, 1.0, -0.25, false},    // r = 4
      {0.25f, 1.0, 0.5, -1.0, false},    // r = 0.25: scaled row
      {1e-16f, 1.0, 1e-8, -1.0, true},   // negligible
      {1e-14f, 1.0, 1e-7, -1.0, false},  // not negligible
      {1.0f, 0.0, 0.0, -1.0, true},      // strength 0
      {-1.0f, 1.0, 0.0, -1.0, true},     // a negative stiffness counts as none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight * c.strength);
    volume.setVertexWeights(c.strength, std::vector<float>(4, c.weight));
    EXPECT_EQ(volume.isInactive(), c.inactive);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(volume.rowScales()[static_cast<std::size_t>(i)], c.scale, 1e-6 * c.scale);
      EXPECT_EQ(Orvane::test::toDense(volume.compliance())(i, i), c.compliance);
    }
  }

  // Rest volumes doubled by scaling: r keeps the old rest volumes until the
  // strength or the weights change; the same values again change nothing.
  volume.setVertexWeights(2.0, std::vector<float>(4, 1.0f));
  volume.setRestVolumeScaling(std::vector<double>{2.0 * 24.0});
  EXPECT_EQ(volume.restVertexVolumes(), std::vector<double>(4, 2.0));
  volume.setVertexWeights(2.0, std::vector<float>(4, 1.0f));
  EXPECT_EQ(Orvane::test::toDense(volume.compliance())(0, 0), -0.5);
  volume.setVertexWeights(2.0, std::vector<float>{1.0f, 1.0f, 1.0f, 0.5f});
  EXPECT_EQ(Orvane::test::toDense(volume.compliance())(0, 0), -1.0);
  EXPECT_NEAR(volume.rowScales()[3], std::sqrt(0.5), 1e-15);
}

TEST(VolumeConservation, TetWeightsAverageOverTheVertexsTets) {
  // Three tets sharing vertex 0, and vertex 10 of no tet.
  const double vertices[] = {0, 0, 0,  1, 0, 0,  0, 1, 0,  0, 0, 1,  -1, 0, 0, 0, -1, 0,
                             0, 0, 1,  1, 1, 0,  0, 1, 1,  0, 0, 2,  9, 9, 9};
  const int tets[] = {0, 1, 2, 3, 0, 5, 4, 6, 0, 7, 8, 9};
  const TetMesh mesh(11, vertices, 3, tets, 1e6, 0.45, 1000);
  VolumeConservation volume(mesh, 0.0);
  volume.setTetWeights(3.0, std::vector<float>{0.25f, 0.5f, 0.75f});
  const std::vector<double>& w = volume.vertexWeights();
  EXPECT_EQ(w[0], 0.5);
  EXPECT_EQ(w[1], 0.25);
  EXPECT_EQ(w[4], 0.5);
  EXPECT_EQ(w[9], 0.75);
  EXPECT_EQ(w[10], 0.0);
  EXPECT_EQ(volume.strength(), 3.0);
  EXPECT_FALSE(volume.isInactive());
  EXPECT_EQ(volume.rowScales()[10], 0.0);
}

TEST(VolumeConservation, BadInput) {
  const TetMesh mesh = jitteredGrid(7115);
  VolumeConservation volume(mesh, 1.0);
  Orvane::test::expectCheckFailure([&] { volume.setVertexWeights(2.0, std::vector<float>(3, 1.0f)); },
                                   "bad vertex weights array length");
  Orvane::test::expectCheckFailure([&] { volume.setTetWeights(2.0, std::vector<float>(5, 1.0f)); },
                                   "bad tet weights array length");
  EXPECT_EQ(volume.strength(), 1.0) << "a failed check changes nothing";
  EXPECT_THROW(volume.setTetWeights(1.0, Orvane::Span<const float>(nullptr, std::size_t{1} << 31)),
               Orvane::narrowing_error);
  const VectorXd u = VectorXd::Zero(3);
  Orvane::test::expectCheckFailure(
      [&] { volume.computeConstraints(Orvane::tetMeshPositionsView(mesh), span(u)); },
      "VolumeConservation: 28 positions and 3 displacements for a mesh of 28 vertices");
}

TEST(VolumeConservationDeathTest, RestVolumeCountsAreFatal) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  VolumeConservation volume(mesh, 1.0);
  ORVANE_EXPECT_FATAL_CHECK(volume.setRestVolumeScaling(std::vector<double>(2, 1.0)),
                            "per_tet_volume_scaling vector size doesn't match number of tets",
                            "Orvane::areEqual(per_tet_volume_scaling.size(), restMesh_.getNumElements())");
  ORVANE_EXPECT_FATAL_CHECK(volume.setRestTetVolumes(std::vector<double>()),
                            "per_tet_volume vector size doesn't match number of tets",
                            "Orvane::areEqual(per_tet_volume.size(), restMesh_.getNumElements())");
}

// Over several blocks of vertices, with tets across blocks.
TEST(VolumeConservation, ResultDoesNotDependOnTheThreadCount) {
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(12));
  const int n = mesh.getNumVertices();
  const VectorXd u = Eigen::Map<const VectorXd>(Orvane::test::randomDisplacements(n, 0.1, 7116).data(), 3 * n);
  const Matrix3Xd x = Orvane::tetMeshPositionsView(mesh) + Eigen::Map<const Matrix3Xd>(u.data(), 3, n);
  const auto run = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      VolumeConservation volume(mesh, 0.5);
      volume.setRestVolumeScaling(std::vector<double>(static_cast<std::size_t>(mesh.getNumElements()), 1.1));
      const Orvane::VolumeConstraintBlock block = volume.computeConstraints(x, span(u));
      std::vector<double> values(block.G->GetValues().data(), block.G->GetValues().data() + block.G->GetNumEntries());
      values.insert(values.end(), block.rightHandSide, block.rightHandSide + n);
      return values;
    });
  };
  EXPECT_EQ(run(Orvane::test::kFewThreads), run(Orvane::test::kManyThreads));
}

}  // namespace
