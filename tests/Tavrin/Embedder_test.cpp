// Oracles: at rest an embedded point comes back where it was; under any
// deformation it moves by the affine map of its own tet (F = Ds Dm^-1, also
// for points outside, the linear extension); the shared evaluators agree bit
// for bit with the embeddings' own evaluation given the same weights.
#include "Tavrin/Embedder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/SpatialStructures.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Matrix3Xd;
using Eigen::Vector3d;
using Eigen::Vector3f;
using Eigen::Vector3i;
using Eigen::Vector4f;
using Eigen::Vector4i;
using Orvane::TetMeshEmbedding;
using Orvane::TriMeshEmbedding;

// Float weights of points at coordinates up to 3: a few float roundings.
constexpr double kFloatTolerance = 1e-6;

// A 3-cell cube grid of edge 1, sheared so that no tet is axis-aligned.
TetMesh shearedGrid() {
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(3);
  // Positions are a flat array with three numbers for each vertex, so v is the index of an x.
  // First x gains 0.3 y - 0.2 z, then z gains a tenth of the new x. Over the grid x runs from 0 -
  // 0.6 to 3 + 0.9 = 3.9.
  for (std::size_t v = 0; v < grid.positions.size(); v += 3) {
    grid.positions[v] += 0.3 * grid.positions[v + 1] - 0.2 * grid.positions[v + 2];
    grid.positions[v + 2] += 0.1 * grid.positions[v];
  }
  return Orvane::test::tetMeshOf(grid);
}

// Draws each coordinate independently between low and high. The salt goes into the seeded engine,
// so a test can choose its own points and still get the same ones on a repeated run.
Matrix3Xd randomPoints(int n, double low, double high, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::uniform_real_distribution<double> coordinate(low, high);
  Matrix3Xd points(3, n);
  for (int i = 0; i < n; ++i) points.col(i) = Vector3d(coordinate(rng), coordinate(rng), coordinate(rng));
  return points;
}

// The affine map of tet t from rest to deformed corners, applied to p.
Vector3d tetAffineMap(const TetMesh& mesh, const Matrix3Xd& deformed, int t, const Vector3d& p) {
  // Works from edges and never looks at the embedding's weights, which makes it an independent
  // check. Dm holds the rest edges from corner 3 and Ds the deformed ones, so p at corner 3 lands
  // on the deformed corner 3. The tet must not be flat, or Dm has no inverse.
  const int* v = mesh.getVertexIndices(t);
  Eigen::Matrix3d Dm, Ds;
  for (int k = 0; k < 3; ++k) {
    Dm.col(k) = mesh.getVertex(v[k]) - mesh.getVertex(v[3]);
    Ds.col(k) = deformed.col(v[k]) - deformed.col(v[3]);
  }
  return Ds * Dm.inverse() * (p - mesh.getVertex(v[3])) + deformed.col(v[3]);
}

TEST(TetMeshEmbedding, PointsFollowTheirTets) {
  const TetMesh mesh = shearedGrid();
  // Inside and around the grid (x spans about -0.6 .. 3.9 after the shear).
  Matrix3Xd points = randomPoints(300, -0.5, 3.5, 11102);
  // Two points are set by hand: point 0 sits exactly on a mesh vertex, and point 1, at x = -2, is
  // well outside the grid, which begins at about -0.6.
  points.col(0) = mesh.getVertex(21);
  points.col(1) = Vector3d(-2, 1, 1);
  const TetMeshEmbedding embedding(mesh, points);
  ASSERT_EQ(embedding.size(), 300u);
  EXPECT_EQ(embedding.numTetVerts(), mesh.getNumVertices());

  int outside = 0;
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    const int t = embedding.tetIndices()[i];
    EXPECT_EQ(embedding.indices()[i], Orvane::getTetVertices(mesh, t));
    EXPECT_NEAR(embedding.weights()[i].cast<double>().sum(), 1.0, 1e-6);
    // A negative weight means that the point is outside its tet. The margin of 1e-6 keeps points
    // on a face, whose weight may round just below zero, out of the count.
    outside += embedding.weights()[i].minCoeff() < -1e-6;
  }
  // Makes sure that the sample really has outside points, so that the comparison under deformation
  // below also covers the linear extension.
  EXPECT_GT(outside, 50);
  EXPECT_LT(embedding.weights()[1].minCoeff(), 0.0);
  // A vertex: weight 1 on it.
  const Vector4f w0 = embedding.weights()[0];
  int at = 0;
  // The corner order within the tet is not known beforehand, so the corner that carries the weight
  // is looked up first.
  w0.maxCoeff(&at);
  EXPECT_EQ(embedding.indices()[0][at], 21);
  EXPECT_NEAR(w0[at], 1.0f, 1e-6f);

  // At rest every point comes back; deformed, it moves with its tet.
  const auto rest = Orvane::tetMeshPositionsView(mesh);
  Matrix3Xd out(3, 300);
  embedding.computeEmbeddedPositions(out, rest);
  EXPECT_TRUE(out.isApprox(points, kFloatTolerance));
  EXPECT_EQ(out.col(0), rest.col(21));
  Matrix3Xd deformed = rest;
  auto rng = Orvane::test::seededEngine(11103);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  // Each coordinate is moved on its own, so every tet gets its own affine map and a point tied to
  // the wrong tet would land elsewhere.
  for (Eigen::Index i = 0; i < deformed.size(); ++i) deformed.data()[i] += jitter(rng);
  const std::vector<Vector3d> moved = embedding.embeddedPositions(deformed);
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(moved[i].isApprox(tetAffineMap(mesh, deformed, embedding.tetIndices()[i], points.col(i)), kFloatTolerance))
        << "point " << i;
  }
}

TEST(TetMeshEmbedding, FlatTetBesideASoundOneNeverTakesAPoint) {
  // Tet 0 is flat across the unit tet (tet 1): its box holds every point.
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, 0.5, 0};
  // Vertex 4 is the midpoint of vertices 1 and 2, so tet 0 has no volume, although its box is the
  // whole unit cube. The points have coordinates below 0.3, which sum to less than 1, so all of
  // them lie inside tet 1.
  const int tets[] = {1, 2, 3, 4, 0, 1, 2, 3};
  const TetMesh mesh(5, vertices, 2, tets, 1e6, 0.45, 1000);
  const Matrix3Xd points = randomPoints(50, 0.0, 0.3, 11104);
  const TetMeshEmbedding embedding(mesh, points);
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    EXPECT_EQ(embedding.tetIndices()[i], 1);
    EXPECT_TRUE(embedding.weights()[i].allFinite());
  }
  EXPECT_TRUE(Orvane::pointsView(embedding.embeddedPositions(Orvane::tetMeshPositionsView(mesh))).isApprox(points, 1e-6));
}

TEST(TetMeshEmbedding, PointsNoTetCanTakeAreRefusedAtBuild) {
  const TetMesh mesh = Orvane::test::unitTetMesh();
  const auto tree = Orvane::makeTetMeshBVTree(mesh);
  TetMeshEmbedding embedding(mesh, *tree, Vector3d(0.1, 0.2, 0.3));
  const TetMeshEmbedding before = embedding;
  Matrix3Xd points = Matrix3Xd::Constant(3, 4, 0.1);
  // Points 2 and 3 are both bad, and the message has to name the lower one, whichever a parallel
  // search meets first.
  points(1, 2) = std::numeric_limits<double>::quiet_NaN();
  points(0, 3) = std::numeric_limits<double>::quiet_NaN();
  Orvane::test::expectCheckFailure([&] { embedding.build(mesh, *tree, points); },
                                   "Cannot embed point 2 at (0.1, nan, 0.1): no tet of the mesh's 1 holds or nears it");
  // The two good points ahead of the bad ones must not reach the embedding either: it keeps the
  // single point it was built with.
  EXPECT_EQ(embedding.weights(), before.weights()) << "unchanged on failure";
  EXPECT_EQ(embedding.size(), 1u);

  const TetMesh noTets(4, Orvane::test::unitTetPositions().data(), 0, nullptr, 1e6, 0.45, 1000);
  Orvane::test::expectCheckFailure([&] { (void)TetMeshEmbedding(noTets, Vector3d(0, 0, 0)); },
                                   "Cannot embed point 0 at (0, 0, 0): no tet of the mesh's 0 holds or nears it");
  const TetMesh grid = shearedGrid();
  // The tree belongs to the unit tet with 4 vertices, while the grid has 4³ = 64. Without this
  // check its tet numbers would be looked up in the wrong mesh. The one column passed is a good
  // point, so nothing else can cause the failure.
  Orvane::test::expectCheckFailure([&] { (void)TetMeshEmbedding(grid, *tree, points.leftCols(1)); },
                                   "Cannot embed points: the tet tree is over a mesh of 4 vertices, not 64");
  // Zero points: nothing to find, the vertex count is set.
  const TetMeshEmbedding none(grid, Matrix3Xd(3, 0));
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.numTetVerts(), 64);
  Matrix3Xd out(3, 0);
  // Evaluating no points into an output without columns has to pass the size checks and do
  // nothing.
  none.computeEmbeddedPositions(out, Orvane::tetMeshPositionsView(grid));
}

TEST(TetMeshEmbedding, SubsetClearAndCopies) {
  const TetMesh mesh = shearedGrid();
  const TetMeshEmbedding embedding(mesh, randomPoints(10, 0.2, 2.8, 11105));
  // The picks are out of order and repeat 7, so the subset must follow the selectors as given and
  // keep duplicates.
  const std::vector<int> picks{7, 2, 7};
  const TetMeshEmbedding picked = embedding.subset(picks);
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked.numTetVerts(), embedding.numTetVerts());
  for (std::size_t k = 0; k < picks.size(); ++k) {
    const auto s = static_cast<std::size_t>(picks[k]);
    EXPECT_EQ(picked.weights()[k], embedding.weights()[s]);
    EXPECT_EQ(picked.indices()[k], embedding.indices()[s]);
    EXPECT_EQ(picked.tetIndices()[k], embedding.tetIndices()[s]);
  }
  // The values just outside 0 to 9 on both sides. A good selector comes first, so the failure is
  // met partway through the list.
  for (const int bad : {-1, 10}) {
    const std::vector<int> selectors{1, bad};
    try {
      (void)embedding.subset(selectors);
      ADD_FAILURE() << "no exception for selector " << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
    }
    EXPECT_EQ(embedding.size(), 10u);
  }
  // Clearing also sets the vertex count to 0, so a cleared embedding no longer belongs to a mesh
  // of any size.
  TetMeshEmbedding copy = embedding;
  copy.clear();
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(copy.numTetVerts(), 0);
  EXPECT_EQ(embedding.size(), 10u) << "a copy is independent of its source";
}

TEST(TetMeshEmbedding, StoredArraysAreChecked) {
  // The arrays come from the caller here and not from a search, so each corner must be checked
  // against the vertex count: with 4 vertices the range is 0 to 3, and the cases lie just beyond
  // either end.
  Orvane::test::expectCheckFailure(
      [] { (void)TetMeshEmbedding({Vector4f(1, 0, 0, 0)}, {Vector4i(0, 1, 2, 4)}, {0}, 4); },
      "Embedded point 0 refers to vertex 4 of a tet mesh of 4 vertices");
  Orvane::test::expectCheckFailure(
      [] { (void)TetMeshEmbedding({Vector4f(1, 0, 0, 0)}, {Vector4i(0, -1, 2, 3)}, {0}, 4); },
      "Embedded point 0 refers to vertex -1 of a tet mesh of 4 vertices");
  // The point is 0.5 (0, 0, 0) + 0.25 (1, 0, 0) + 0.25 (0, 1, 0). These weights are exact in
  // binary, so the result can be compared with ==.
  const TetMeshEmbedding fine({Vector4f(0.5f, 0.25f, 0.25f, 0)}, {Vector4i(0, 1, 2, 3)}, {0}, 4);
  EXPECT_EQ(fine.embeddedPositions(Orvane::tetMeshPositionsView(Orvane::test::unitTetMesh()))[0],
            Vector3d(0.25, 0.25, 0));
}

TEST(TetMeshEmbeddingDeathTest, MismatchedArraysAreFatal) {
  // Length mismatches stop the process, where a bad vertex index throws. They therefore need a
  // death test, and both the message and the text of the failed condition are matched.
  ORVANE_EXPECT_FATAL_CHECK(TetMeshEmbedding({Vector4f::Zero()}, {Vector4i::Zero()}, {}, 4),
                            "TetMeshEmbedding weights, indices, and tetIndices must have same size.",
                            "weights_.size() == indices_.size() && weights_.size() == tetIndices_.size()");
  const TetMesh mesh = Orvane::test::unitTetMesh();
  const TetMeshEmbedding embedding(mesh, Matrix3Xd::Constant(3, 2, 0.1));
  // The embedding has 2 points. out has room for 3 and fails the first check; fits has the right
  // size, so the second call gets as far as the check on the tet positions, 5 given where 4 are
  // needed.
  Matrix3Xd out(3, 3), fits(3, 2);
  ORVANE_EXPECT_FATAL_CHECK(embedding.computeEmbeddedPositions(out, Orvane::tetMeshPositionsView(mesh)),
                            "Cannot compute embedded positions. Mis-matched tri positions array.",
                            "numInputTriPositions == (int32_t)this->weights_.size()");
  ORVANE_EXPECT_FATAL_CHECK(embedding.computeEmbeddedPositions(fits, Matrix3Xd::Zero(3, 5)),
                            "Cannot compute embedded positions. Mis-matched tet positions array.",
                            "numInputTetPositions == this->numTetVerts_");
}

TEST(TetMeshEmbedding, BuildAndEvaluationDoNotDependOnTheThreadCount) {
  const TetMesh mesh = shearedGrid();
  // The range reaches beyond the grid, so the comparison covers both points inside a tet and
  // points that must be given to a near one, where a tie settled by thread timing would show.
  const Matrix3Xd points = randomPoints(2000, -0.5, 3.5, 11106);
  const Matrix3Xd deformed = Orvane::tetMeshPositionsView(mesh) * 1.5;
  const auto run = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      const TetMeshEmbedding embedding(mesh, points);
      return std::make_pair(embedding, embedding.embeddedPositions(deformed));
    });
  };
  const auto [one, onePositions] = run(Orvane::test::kFewThreads);
  const auto [many, manyPositions] = run(Orvane::test::kManyThreads);
  EXPECT_EQ(one.weights(), many.weights());
  EXPECT_EQ(one.indices(), many.indices());
  EXPECT_EQ(one.tetIndices(), many.tetIndices());
  EXPECT_EQ(onePositions, manyPositions);
}

TEST(TriMeshEmbedding, WeightedSumsOfTriangleCorners) {
  // The values are filled in by rows, so the vertices are the columns: (0, 0, 0), (3, 0, 0), (0,
  // 6, 0) and (1, 1, 9).
  const Matrix3Xd vertices = (Matrix3Xd(3, 4) << 0, 3, 0, 1, 0, 0, 6, 1, 0, 0, 0, 9).finished();
  // Weights enter unchecked: not summing to 1, negative.
  const TriMeshEmbedding embedding({Vector3f(1, 0, 0), Vector3f::Constant(1.0f / 3), Vector3f(2, -1, 0.5f)},
                                   {Vector3i(1, 2, 3), Vector3i(0, 1, 2), Vector3i(3, 1, 0)}, {4, 0, 7}, 4);
  const std::vector<Vector3d> out = embedding.embeddedPositions(vertices);
  EXPECT_EQ(out[0], vertices.col(1));
  // A third of (3, 0, 0) + (0, 6, 0) is (1, 2, 0), but 1/3 is rounded as a float, so this one
  // comparison needs a tolerance.
  EXPECT_TRUE(out[1].isApprox(Vector3d(1, 2, 0), 1e-7));
  // Twice vertex 3 minus vertex 1, plus half of vertex 0, which is the origin: (-1, 2, 18). The
  // weights sum to 1.5 and are used as they are.
  EXPECT_EQ(out[2], Vector3d(2 * 1 - 3, 2 * 1, 2 * 9));
  EXPECT_EQ(embedding.triangleIndices(), (std::vector<int>{4, 0, 7}));
}

TEST(TriMeshEmbedding, MismatchesThrowAndWriteNothing) {
  using Orvane::test::expectCheckFailure;
  // The corner array is the short one here, and the triangle index array in the next case, so each
  // length has to be compared with the number of weights.
  expectCheckFailure([] { (void)TriMeshEmbedding(std::vector<Vector3f>(5), std::vector<Vector3i>(4), std::vector<int>(5), 3); },
                     "Mis-matched vector lengths for embedding in triangle mesh");
  expectCheckFailure([] { (void)TriMeshEmbedding(std::vector<Vector3f>(5), std::vector<Vector3i>(5), std::vector<int>(4), 3); },
                     "Mis-matched vector lengths for embedding in triangle mesh");
  expectCheckFailure([] { (void)TriMeshEmbedding({Vector3f(1, 0, 0)}, {Vector3i(0, 1, 3)}, {0}, 3); },
                     "Embedded point 0 refers to vertex 3 of a triangle mesh of 3 vertices");
  const TriMeshEmbedding embedding({Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {Vector3i(0, 1, 2), Vector3i(0, 1, 2)},
                                   {0, 0}, 3);
  // The fill of 7 marks cells that were never written. out fits the 2 points and fails only on the
  // mesh size; wide has the right mesh size and fails only on its 3 columns.
  Matrix3Xd out = Matrix3Xd::Constant(3, 2, 7.0), wide = Matrix3Xd::Constant(3, 3, 7.0);
  expectCheckFailure([&] { embedding.computeEmbeddedPositions(out, Matrix3Xd::Zero(3, 4)); },
                     "Embedding is inconsistent given mesh positions. Wrong number of vertices.");
  expectCheckFailure([&] { embedding.computeEmbeddedPositions(wide, Matrix3Xd::Zero(3, 3)); },
                     "Embedding is inconsistent given output buffer. Wrong number of vertices.");
  EXPECT_TRUE((out.array() == 7.0).all() && (wide.array() == 7.0).all());
}

TEST(EmbeddedPoints, SharedEvaluatorsMatchTheEmbeddings) {
  const TetMesh mesh = shearedGrid();
  const TetMeshEmbedding embedding(mesh, randomPoints(500, -0.5, 3.5, 11107));
  const Matrix3Xd positions = Orvane::tetMeshPositionsView(mesh) * 0.7;
  Matrix3Xd expected(3, 500), out(3, 500);
  embedding.computeEmbeddedPositions(expected, positions);

  std::vector<Eigen::Vector4d> weights4;
  // Widening a float to double is exact, so the shared evaluator gets the same weights and its
  // results can be compared bit for bit.
  for (const Vector4f& w : embedding.weights()) weights4.push_back(w.cast<double>());
  Orvane::computeEmbeddedPoints(out, positions, embedding.indices(), weights4);
  EXPECT_EQ(out, expected);
  for (int i = 0; i < 500; i += 50) {
    EXPECT_EQ(Orvane::embeddedPoint(positions, embedding.indices()[i], weights4[i]), expected.col(i));
  }

  // Three corners: the first three of each tet, weights renormalised.
  std::vector<Vector3i> indices3, triangles;
  std::vector<Vector3f> weights3f;
  std::vector<Vector3d> weights3;
  std::vector<int> triangleIndices;
  for (std::size_t i = 0; i < embedding.size(); ++i) {
    indices3.push_back(embedding.indices()[i].head<3>());
    // The exact values do not matter to the comparison, since both evaluators are given the same
    // weights.
    weights3f.push_back(embedding.weights()[i].head<3>() / 0.75f);
    weights3.push_back(weights3f.back().cast<double>());
    triangles.push_back(indices3.back());
    // Point i gets triangle number 499 - i, and the triangle list is reversed to match, so looking
    // up the number gives back the corners of point i. An evaluator that used i itself would read
    // the wrong triangle.
    triangleIndices.push_back(static_cast<int>(embedding.size() - 1 - i));
  }
  std::reverse(triangles.begin(), triangles.end());
  const TriMeshEmbedding onTriangles(weights3f, indices3, triangleIndices, mesh.getNumVertices());
  Matrix3Xd expected3(3, 500);
  onTriangles.computeEmbeddedPositions(expected3, positions);
  Orvane::computeEmbeddedPoints(out, positions, indices3, weights3);
  EXPECT_EQ(out, expected3);
  EXPECT_EQ(Orvane::embeddedPoint(positions, indices3[3], weights3[3]), expected3.col(3));
  // Removes the equal results left by the call above, which would otherwise let an evaluator that
  // writes nothing pass.
  out.setZero();
  Orvane::computeTriangleEmbeddedPoints(out, positions, triangles, triangleIndices, weights3f);
  EXPECT_EQ(out, expected3);

  Orvane::test::expectCheckFailure(
      [&] { Orvane::computeEmbeddedPoints(out.leftCols(499), positions, indices3, weights3); },
      "computeEmbeddedPoints: 500 index sets and 500 weight sets for 499 points");
}

// Oracle: the exact float64 sums of the widened float32 weights, worked by hand.
TEST(InterpolateEmbeddedValues, ExactSums) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float third = 1.0f / 3.0f;
  const std::vector<double> source = {1.0, 10.0, 20.0, 30.0, nan, inf, 7.0};
  const std::vector<Vector3f> weights = {
      {third, third, third}, {0.2f, 0.3f, 0.5f}, {1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.0f}};
  const std::vector<Vector3i> corners = {{0, 0, 0}, {1, 2, 3}, {6, 1, 2}, {6, 4, 1}, {1, 2, 5}};
  // The sum is 0.2f × 10 + 0.3f × 20 + 0.5 × 30. The floats lie above 0.2 and 0.3 by 0.1 and 0.4
  // times 2^-25, which adds (1 + 8) × 2^-25 to 23.
  const double sum023 = 23.0 + 9.0 * std::ldexp(1.0, -25);

  // There are five points and six slots, so the last slot shows whether anything is written past
  // the points.
  std::vector<double> target(6, -5.0);
  Orvane::interpolateEmbeddedValues(target, source, weights, corners, false);
  // The float nearest to 1/3 is too large by a third of 2^-25, and three of them exceed 1 by
  // 2^-25.
  EXPECT_EQ(target[0], 1.0 + std::ldexp(1.0, -25));  // not renormalised
  EXPECT_EQ(target[1], sum023);
  EXPECT_EQ(target[2], 7.0);
  EXPECT_TRUE(std::isnan(target[3]));  // 0 · NaN is not skipped
  EXPECT_TRUE(std::isnan(target[4]));  // nor 0 · ∞
  EXPECT_EQ(target[5], -5.0);          // beyond the points

  target.assign(6, 2.0);
  // The last argument adds to what the target holds instead of replacing it, so point 2 gives 2 +
  // 7 = 9.
  Orvane::interpolateEmbeddedValues(target, source, weights, corners, true);
  EXPECT_EQ(target[1], 2.0 + sum023);
  EXPECT_EQ(target[2], 9.0);
  EXPECT_EQ(target[5], 2.0);

  // No points: nothing is read or written, not even the index array.
  Orvane::interpolateEmbeddedValues(target, source, {}, {}, false);
  EXPECT_EQ(target[2], 9.0);
  Orvane::test::expectCheckFailure([&] { Orvane::interpolateEmbeddedValues(Orvane::Span<double>(target.data(), 4), source,
                                                             weights, corners, false); },
                     "5 points to interpolate but room for 4 values");
  Orvane::test::expectCheckFailure([&] { Orvane::interpolateEmbeddedValues(target, source, weights,
                                                             Orvane::Span<const Vector3i>(corners.data(), 2), true); },
                     "5 points to interpolate but 2 corner index triples");
  // Point 2 would have become 7 in the first refused call and 16 in the second, so 9 shows that
  // the sizes are checked before anything is written.
  EXPECT_EQ(target[2], 9.0);
}

TEST(InterpolateEmbeddedValues, ThreadCountIndependent) {
  auto rng = Orvane::test::seededEngine(118);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  // Both ends are included, so 999 is the last vertex of the source.
  std::uniform_int_distribution<int> vertex(0, 999);
  std::vector<double> source(1000);
  for (double& v : source) v = value(rng);
  std::vector<Vector3f> weights(20011);
  std::vector<Vector3i> corners(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) {
    weights[i] = Vector3f(weight(rng), weight(rng), weight(rng));
    corners[i] = Vector3i(vertex(rng), vertex(rng), vertex(rng));
  }
  const auto run = [&](int threads) {
    // Starting from 1.5 instead of 0 makes the result depend on the target being added to exactly
    // once for each point.
    std::vector<double> target(weights.size(), 1.5);
    Orvane::test::withThreads(threads, [&] {
      Orvane::interpolateEmbeddedValues(target, source, weights, corners, true);
    });
    return target;
  };
  const std::vector<double> few = run(Orvane::test::kFewThreads);
  EXPECT_EQ(few, run(Orvane::test::kManyThreads));
  // Brute force for a few points.
  for (std::size_t i : {std::size_t{0}, std::size_t{9}, std::size_t{10}, weights.size() - 1}) {
    // Floating-point addition is not associative, so the oracle groups the terms as the exact
    // comparison needs: the first two products, then the third, and the starting value last.
    const double s = static_cast<double>(weights[i][0]) * source[corners[i][0]] +
                     static_cast<double>(weights[i][1]) * source[corners[i][1]];
    EXPECT_EQ(few[i], 1.5 + (s + static_cast<double>(weights[i][2]) * source[corners[i][2]]));
  }
}

}  // namespace
