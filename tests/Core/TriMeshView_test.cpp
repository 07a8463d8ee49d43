/*
 * Checks a view that reads a mesh from arrays owned elsewhere, and TriMeshData, the record that
 * owns such arrays and hands out views of them. The tests cover equality and hashing, geometry of
 * single triangles and whole meshes, the stable normal, and the gathering of selected vertices and
 * triangles. Expected values are worked out by hand or, for the hash and the connected components,
 * also computed a second way. A view only points at its arrays, so they must stay alive and in
 * place while it is used.
 */
#include "Core/TriMeshView.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <queue>
#include <random>
#include <stdexcept>

#include <boost/container_hash/hash.hpp>
#include <gtest/gtest.h>

#include "Core/TriMeshAdjacency.h"
#include "fixtures/Random.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;
using Orvane::TriMeshData;
using Orvane::TriMeshView;
using Orvane::test::TriMesh;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TriMeshView, EveryConstructionOverTheSameArraysIsEqualAndHashesAlike) {
  const TriMesh mesh = Orvane::test::sphereGrid(7, 5);
  const int n = static_cast<int>(mesh.positions.size());
  const int m = static_cast<int>(mesh.triangles.size());
  const TriMeshView fromVectors(mesh.positions, mesh.triangles);
  // A vector of Vector3d is one run of packed doubles, so the address of the first coordinate and
  // the count describe the whole array.
  const TriMeshView fromPointers(n, mesh.positions[0].data(), m, mesh.triangles[0].data());
  const TriMeshView fromMaps(TriMeshView::PositionMap(mesh.positions[0].data(), 3, n),
                             TriMeshView::TriangleMap(mesh.triangles[0].data(), 3, m));
  const TriMeshView fromSpans(Orvane::Span<const Vector3d>(mesh.positions),
                              Orvane::Span<const Vector3i>(mesh.triangles));
  // The record receives copies of the vectors, so its arrays lie at other addresses; equality and
  // hash must go by content.
  const TriMeshData data(std::vector<Vector3d>(mesh.positions),
                         std::vector<Vector3i>(mesh.triangles));
  for (const TriMeshView& view : {fromPointers, fromMaps, fromSpans, data.view()}) {
    EXPECT_EQ(view.numVertices(), n);
    EXPECT_EQ(view.numTriangles(), m);
    EXPECT_TRUE(view == fromVectors);
    EXPECT_EQ(view.hash(), fromVectors.hash());
  }
  EXPECT_EQ(fromPointers.positions.data(), mesh.positions[0].data());  // nothing copied

  try {
    TriMeshView(n, mesh.positions[0].data(), -1, mesh.triangles[0].data());
    // ADD_FAILURE records the failure without throwing, so the handler below runs only for an
    // exception from the constructor.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "A triangle mesh view needs a non-negative triangle count, got -1");
  }
}

TEST(TriMeshView, CopyAssignmentRebindsWithoutTouchingTheViewedArrays) {
  const TriMesh a = Orvane::test::tetrahedron(), b = Orvane::test::openTriangle();
  TriMeshView view = a.view();
  view = b.view();
  EXPECT_EQ(view.positions.data(), b.positions[0].data());
  EXPECT_EQ(view.numTriangles(), 1);
  // Had the assignment copied coordinates into the old target, this comparison with a fresh
  // tetrahedron would fail.
  EXPECT_TRUE(a.view() == Orvane::test::tetrahedron().view());
}

// The stored scene caches are keyed by these values; they were computed by an
// independent implementation of the hash and must never change.
TEST(TriMeshView, HashReproducesStoredValues) {
  const TriMesh tet = Orvane::test::tetrahedron();
  EXPECT_EQ(tet.view().hash(), 0xa8234f38c8d93890ull);

  // Covers a huge value, a negative zero and the smallest positive double; the triangle with a
  // repeated corner is hashed like any other.
  const std::vector<Vector3d> odd = {{0.1, -2.5, 1e300}, {-0.0, 5e-324, -7.25}};
  const std::vector<Vector3i> degenerate = {{0, 1, 1}};
  EXPECT_EQ(TriMeshView(odd, degenerate).hash(), 0x2cbb3af7748f299bull);

  const std::vector<Vector3d> nan = {{kNaN, 0.0, 1.0}};
  EXPECT_EQ(TriMeshView(nan, {}).hash(), 0x2cd28929ad2e90ecull);
  // With no numbers to mix in, the hash stays at its starting value of 0.
  EXPECT_EQ(TriMeshView(std::vector<Vector3d>{}, {}).hash(), 0u);
}

// Oracle: a running hash_range over positions, then indices, gives the same value.
TEST(TriMeshView, HashEqualsARunningHashRangeOverPositionsThenIndices) {
  auto rng = Orvane::test::seededEngine(107);
  std::uniform_real_distribution<double> coordinate(-1e3, 1e3);
  for (int trial = 0; trial < 20; ++trial) {
    // At least one position is needed: positions[0] is written below, and the indices are taken
    // modulo the size.
    std::vector<Vector3d> positions(1 + rng() % 50);
    for (auto& p : positions) p = Vector3d(coordinate(rng), coordinate(rng), coordinate(rng));
    positions[0][1] = 0.0;  // zeros hash as 0
    std::vector<Vector3i> triangles(rng() % 40);
    for (auto& t : triangles)
      for (int k = 0; k < 3; ++k) t[k] = static_cast<int>(rng() % positions.size());
    std::size_t expected = 0;
    // hash_range updates the seed it is given, so the call for the triangles carries on from the
    // positions; starting again from 0 would give another value.
    boost::hash_range(expected, positions[0].data(), positions[0].data() + 3 * positions.size());
    // The triangle list may be empty, and triangles[0] must not be formed then.
    if (!triangles.empty())
      boost::hash_range(expected, triangles[0].data(), triangles[0].data() + 3 * triangles.size());
    EXPECT_EQ(TriMeshView(positions, triangles).hash(), expected) << "trial " << trial;
  }
}

TEST(TriMeshView, SignedZerosAreAlikeAndNaNIsUnequalToItself) {
  const std::vector<Vector3i> none;
  const std::vector<Vector3d> plus = {{0.0, 1.0, 2.0}}, minus = {{-0.0, 1.0, 2.0}};
  EXPECT_TRUE(TriMeshView(plus, none) == TriMeshView(minus, none));
  // Views that compare equal must have equal hashes, or a hash table could miss the entry; so the
  // sign of a zero may not reach the hash.
  EXPECT_EQ(TriMeshView(plus, none).hash(), TriMeshView(minus, none).hash());

  const std::vector<Vector3d> nan = {{kNaN, 1.0, 2.0}};
  const TriMeshView nanView(nan, none);
  // Both sides are the same view over the same memory, so a shortcut that treats equal pointers as
  // equal meshes would break this.
  EXPECT_FALSE(nanView == nanView);
  // Another NaN payload is another key.
  std::vector<Vector3d> otherNaN = nan;
  // Also a quiet NaN, but with the lowest mantissa bit set; memcpy stores the bits unchanged.
  std::uint64_t bits = 0x7ff8000000000001ull;
  std::memcpy(&otherNaN[0][0], &bits, sizeof bits);
  EXPECT_NE(TriMeshView(otherNaN, none).hash(), nanView.hash());
}

TEST(TriMeshView, DifferentTriangleOrderOrCountsMakeDifferentMeshes) {
  const TriMesh tet = Orvane::test::tetrahedron();
  TriMesh swapped = tet;
  // The set of triangles is the same and only their order differs, which already makes another
  // mesh for both equality and hash.
  std::swap(swapped.triangles[0], swapped.triangles[3]);
  EXPECT_FALSE(tet.view() == swapped.view());
  EXPECT_NE(tet.view().hash(), swapped.view().hash());
  TriMesh fewer = tet;
  fewer.triangles.pop_back();
  EXPECT_FALSE(tet.view() == fewer.view());
  EXPECT_TRUE(tet.view() != fewer.view());
  EXPECT_FALSE(tet.view() == Orvane::test::tetrahedronWithIsolatedVertex().view());
}

TEST(TriMeshView, PerTriangleGeometry) {
  // Triangle 1 has the edges (2, 0, 0) and (0, 3, 0) from its first corner, so the cross product
  // is (0, 0, 6) and twice the area is 6. Triangle 0 repeats vertex 3 and serves the index lookup
  // at the end.
  const std::vector<Vector3d> p = {{1, 1, 1}, {3, 1, 1}, {1, 4, 1}, {9, 9, 9}};
  const std::vector<Vector3i> t = {{3, 3, 3}, {0, 1, 2}};
  const TriMeshView view(p, t);
  Eigen::Matrix3d corners;
  // Eigen fills the matrix row by row, so the x values come first and each column is one corner.
  corners << 1, 3, 1, 1, 1, 4, 1, 1, 1;
  EXPECT_EQ(view.trianglePositions(1), corners);
  EXPECT_EQ(view.triangleCrossProduct(1), Vector3d(0, 0, 6));
  EXPECT_EQ(view.twiceTriangleArea(1), 6.0);
  EXPECT_TRUE(view.triangleCentroid(1).isApprox(Vector3d(5.0 / 3, 2, 1)));
  // 0.5 * (3, 1, 1) + 0.5 * (1, 4, 1) = (2, 2.5, 1).
  EXPECT_EQ(view.pointFromBarycentric(1, Vector3d(0, 0.5, 0.5)), Vector3d(2, 2.5, 1));
  EXPECT_EQ(view.pointFromBarycentric(1, Vector3d(1, 1, 0)), Vector3d(4, 2, 2));  // not normalised
  EXPECT_EQ(view.localVertexIndex(2, 1), 2);
  // The vertex comes first and the triangle second; -1 means the vertex is not a corner of that
  // triangle.
  EXPECT_EQ(view.localVertexIndex(3, 1), -1);
  EXPECT_EQ(view.localVertexIndex(3, 0), 0);  // first of a repeated corner
}

TEST(TriMeshView, BoundingBoxCoversEveryVertexAndIsEmptyWithoutVertices) {
  const TriMesh mesh = Orvane::test::tetrahedronWithIsolatedVertex();
  const Eigen::AlignedBox3d box = mesh.view().boundingBox();
  EXPECT_EQ(box.min(), Vector3d(0, 0, 0));
  EXPECT_EQ(box.max(), Vector3d(2, 2, 2));  // the unused vertex counts
  EXPECT_TRUE(TriMeshView(std::vector<Vector3d>{}, {}).boundingBox().isEmpty());
}

TEST(TriMeshView, MeanSquaredEdgeLength) {
  // The squared edges are 1, 1 and 2, so the mean is 4 / 3.
  EXPECT_DOUBLE_EQ(Orvane::test::openTriangle().view().meanSquaredEdgeLength(), 4.0 / 3.0);
  const TriMesh tet = Orvane::test::tetrahedron();  // 3 legs of 1, 3 edges of sqrt 2, each twice
  // The mean runs over the sides of the triangles, so a shared edge counts once for each of its
  // triangles: (6 + 12) / 12 = 1.5.
  EXPECT_DOUBLE_EQ(tet.view().meanSquaredEdgeLength(), (2 * 3 * 1.0 + 2 * 3 * 2.0) / 12.0);
  const std::vector<Vector3d> p = {{0, 0, 0}};
  // Without triangles the mean is zero divided by zero, and callers get NaN instead of a made-up
  // length.
  EXPECT_TRUE(std::isnan(TriMeshView(p, {}).meanSquaredEdgeLength()));
}

// Oracle: breadth-first search, numbering components by their smallest vertex.
std::vector<int> componentsBySearch(const TriMesh& mesh) {
  const int n = static_cast<int>(mesh.positions.size());
  std::vector<std::vector<int>> next(n);
  for (const auto& t : mesh.triangles)
    for (int k = 0; k < 3; ++k) {
      // Each side is stored in both directions, so the search can cross it from either end.
      next[t[k]].push_back(t[(k + 1) % 3]);
      next[t[(k + 1) % 3]].push_back(t[k]);
    }
  std::vector<int> label(n, -1);
  int count = 0;
  // Starts are tried in rising order, so a component gets its number when its smallest vertex is
  // reached.
  for (int s = 0; s < n; ++s) {
    if (label[s] >= 0) continue;
    std::queue<int> queue;
    queue.push(s);
    label[s] = count;
    while (!queue.empty()) {
      const int v = queue.front();
      queue.pop();
      for (const int w : next[v])
        if (label[w] < 0) {
          // The label is set when the vertex is queued and not when it is taken out, so no vertex
          // enters the queue twice.
          label[w] = count;
          queue.push(w);
        }
    }
    ++count;
  }
  return label;
}

TEST(TriMeshView, ConnectedComponentsAreNumberedBySmallestVertex) {
  TriMesh mesh;
  mesh.positions.assign(8, Vector3d::Zero());
  mesh.triangles = {{5, 6, 7}, {0, 1, 2}};
  const Orvane::MeshComponents components = mesh.view().connectedComponents();
  EXPECT_EQ(components.numComponents, 4);
  // Triangle (5, 6, 7) is listed first but gets number 3, because vertices 0, 3 and 4 each start a
  // component before it; 3 and 4 are in no triangle and stand alone.
  EXPECT_EQ(components.vertexComponent, (std::vector<int>{0, 0, 0, 1, 2, 3, 3, 3}));

  auto rng = Orvane::test::seededEngine(1071);
  for (int trial = 0; trial < 30; ++trial) {
    TriMesh random;
    random.positions.assign(1 + rng() % 60, Vector3d::Zero());
    random.triangles.resize(rng() % 30);
    for (auto& t : random.triangles)
      for (int k = 0; k < 3; ++k) t[k] = static_cast<int>(rng() % random.positions.size());
    const auto expected = componentsBySearch(random);
    const auto found = random.view().connectedComponents();
    EXPECT_EQ(found.vertexComponent, expected) << "trial " << trial;
    // Labels run from 0 without gaps, so the largest plus one is the count; there is at least one
    // vertex, so the maximum exists.
    EXPECT_EQ(found.numComponents, *std::max_element(expected.begin(), expected.end()) + 1);
  }
}

TEST(TriMeshView, VertexAreasGiveEachCornerAThirdOfItsTriangles) {
  const std::vector<float> single = Orvane::test::openTriangle().view().vertexAreas();
  ASSERT_EQ(single.size(), 3u);
  // The triangle has area 0.5, and a third of that is 1 / 6.
  for (const float a : single) EXPECT_FLOAT_EQ(a, 1.0f / 6.0f);

  // The total is the surface area; a vertex in no triangle gets nothing.
  const TriMesh mesh = Orvane::test::tetrahedronWithIsolatedVertex();
  const std::vector<float> areas = mesh.view().vertexAreas();
  // Three right-angled faces of 0.5 each, plus an equilateral face of side sqrt 2 with area
  // sqrt(3) / 4 * 2.
  const double surface = 1.5 + std::sqrt(3.0) / 2.0;
  // The start value 0.0 makes the sum run in double, but the terms are floats, hence the tolerance
  // of 1e-6.
  EXPECT_NEAR(std::accumulate(areas.begin(), areas.end(), 0.0), surface, 1e-6);
  EXPECT_EQ(areas[4], 0.0f);
  // Per vertex through the adjacency: the same figures up to float rounding.
  const Orvane::TriMeshAdjacency adjacency(mesh.view());
  for (int v = 0; v < 5; ++v) EXPECT_FLOAT_EQ(mesh.view().vertexArea(v, adjacency), areas[v]);
}

TEST(TriMeshView, StableTriangleNormal) {
  const double sliverAngle = 1e-6;
  // An invalid result still carries the fixed normal (1, 0, 0), so every case can compare the
  // normal as well as the flag.
  struct Case {
    const char* name;
    Vector3d p0, p1, p2;
    bool valid;
    Vector3d normal;
  };
  // Shortness is judged against the size of the coordinates: legs of 1 at 1e8 and legs of 1e-8 at
  // the origin are valid, while an edge of 1e-6 at 1e10, a ratio of 1e-16, is not.
  const Case cases[] = {
      {"right triangle", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true, {0, 0, 1}},
      {"clockwise", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, true, {0, 0, -1}},
      {"sliver of 1e-6 radians",
       {0, 0, 0}, {1, 0, 0}, {std::cos(sliverAngle), std::sin(sliverAngle), 0}, true, {0, 0, 1}},
      {"tiny triangle far out", {1e8, 0, 0}, {1e8 + 1, 0, 0}, {1e8, 1, 0}, true, {0, 0, 1}},
      {"tiny coordinates", {0, 0, 0}, {1e-8, 0, 0}, {0, 1e-8, 0}, true, {0, 0, 1}},
      {"middle corner straight", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, false, {1, 0, 0}},
      {"coincident corners", {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, false, {1, 0, 0}},
      {"edge too short for its magnitude", {1e10, 0, 0}, {1e10, 1e-6, 0}, {1e10, 0, 1}, false,
       {1, 0, 0}},
      {"NaN corner", {0, 0, 0}, {kNaN, 0, 0}, {0, 1, 0}, false, {1, 0, 0}},
      {"infinite corner", {0, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0},
       false, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    const Orvane::StableNormal result = Orvane::stableTriangleNormal(c.p0, c.p1, c.p2);
    EXPECT_EQ(result.valid, c.valid) << c.name;
    EXPECT_TRUE(result.normal.isApprox(c.normal, 1e-12)) << c.name << ": " << result.normal.transpose();
  }
  // Any one non-finite coordinate, in any corner, makes the normal invalid
  // (a NaN in the last corner alone once slipped through as valid).
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {kNaN, inf, -inf}) {
    for (int corner = 0; corner < 3; ++corner) {
      for (int axis = 0; axis < 3; ++axis) {
        Vector3d p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        // Starting from a valid triangle, one coordinate at a time is spoiled: 3 values in 9
        // places make 27 cases.
        p[corner][axis] = bad;
        const Orvane::StableNormal result = Orvane::stableTriangleNormal(p[0], p[1], p[2]);
        EXPECT_FALSE(result.valid) << bad << " at corner " << corner << " axis " << axis;
        EXPECT_EQ(result.normal, Vector3d(1, 0, 0));
      }
    }
  }
}

TEST(TriMeshData, EqualityIgnoresTheNameAndSetMeshEmptiesItsArguments) {
  const TriMesh tet = Orvane::test::tetrahedron();
  std::vector<Vector3d> p = tet.positions;
  std::vector<Vector3i> t = tet.triangles;
  TriMeshData a(std::move(p), std::move(t));
  // The constructor must really take the vectors over; both arguments are left empty.
  EXPECT_TRUE(p.empty() && t.empty());
  EXPECT_TRUE(a.name.empty());
  a.name = "bone";
  TriMeshData b(std::vector<Vector3d>(tet.positions), std::vector<Vector3i>(tet.triangles));
  EXPECT_TRUE(a == b);
  // Equality has no tolerance, so a change of 1e-300 in one coordinate is enough.
  b.positions[2][0] = 1e-300;
  EXPECT_TRUE(a != b);

  std::vector<Vector3d> newPositions = Orvane::test::openTriangle().positions;
  std::vector<Vector3i> newTriangles = Orvane::test::openTriangle().triangles;
  a.setMesh(std::move(newPositions), std::move(newTriangles));
  EXPECT_EQ(a.name, "bone");
  EXPECT_EQ(a.view().numTriangles(), 1);
  EXPECT_TRUE(newPositions.empty() && newTriangles.empty());
  // Zero capacity shows that the arguments keep no buffer; merely clearing them would leave their
  // memory allocated.
  EXPECT_EQ(newPositions.capacity(), 0u);
  EXPECT_EQ(newTriangles.capacity(), 0u);
}

TEST(TriMeshData, ColumnConversionsAndGathers) {
  // Columns 1..3 of a wider matrix: an outer stride the record must honour.
  Eigen::Matrix<double, 4, 5> wide = Eigen::Matrix<double, 4, 5>::Zero();
  // The fourth row holds -1, so reading the block as packed columns of three would bring a -1 into
  // the second position.
  for (int c = 0; c < 5; ++c) wide.col(c) << c, 10 + c, 20 + c, -1;
  Eigen::Matrix<int, 3, 2> corners;
  // Filled row by row, so the columns, which are the triangles, are (0, 1, 2) and (2, 1, 0).
  corners << 0, 2, 1, 1, 2, 0;
  const TriMeshData data(wide.block<3, 3>(0, 1), corners);
  ASSERT_EQ(data.positions.size(), 3u);
  EXPECT_EQ(data.positions[0], Vector3d(1, 11, 21));
  EXPECT_EQ(data.positions[2], Vector3d(3, 13, 23));
  EXPECT_EQ(data.triangles[1], Vector3i(2, 1, 0));

  // The indices may repeat and come in any order; column i of the result is the position named by
  // index i.
  const Eigen::Matrix3Xd gathered = Orvane::gatherPositions(data.positions, {2, 0, 2});
  ASSERT_EQ(gathered.cols(), 3);
  EXPECT_EQ(gathered.col(0), data.positions[2]);
  EXPECT_EQ(gathered.col(1), data.positions[0]);
  EXPECT_EQ(Orvane::gatherTriangles(data.triangles, {1}), std::vector<Vector3i>{data.triangles[1]});

  // These are the nearest invalid indices on either side of 0..2. They follow a valid index, so
  // later entries must be checked too.
  for (const int bad : {-1, 3}) {
    try {
      Orvane::gatherPositions(data.positions, {0, bad});
      ADD_FAILURE() << "no exception for " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Vertex index " + std::to_string(bad) + " is out of range for 3 vertices");
    }
  }
  // There are two triangles, so 2 is the first index past the end.
  EXPECT_THROW(Orvane::gatherTriangles(data.triangles, {2}), std::runtime_error);
}

}  // namespace
