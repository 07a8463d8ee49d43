/*
 * Checks the sparsity patterns that couple vertices sharing an element, for triangles, tetrahedra,
 * extra vertex pairs and triangles embedded in tetrahedra. A matrix is turned into rows of column
 * indices by rowsOf, which also checks that the stored values are 1, and the result is compared
 * with rows written by hand or built by bruteForceRows. Other tests compare the raw CSR arrays, so
 * that empty shapes and the results of different thread counts must match exactly. The last test
 * feeds in indices out of range and expects a message naming the offending element.
 */
#include "Halden/elementTopology.h"

#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ErrorHandling.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/TetCubeGrid.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::expectCheckFailure;
using Orvane::test::Csr;
using Orvane::test::csrOf;

// The rows as sets of columns, and every value 1.
std::vector<std::vector<int>> rowsOf(const SparseMatrix& m) {
  // Row r is the slice of indices from offsets[r] up to offsets[r + 1]. The stored order is kept,
  // so comparing with sorted rows also checks that the columns ascend.
  const Csr c = csrOf(m);
  for (const double v : c.values) EXPECT_EQ(v, 1.0);
  std::vector<std::vector<int>> rows;
  for (int r = 0; r < c.rows; ++r) {
    rows.emplace_back(c.indices.begin() + c.offsets[static_cast<std::size_t>(r)],
                      c.indices.begin() + c.offsets[static_cast<std::size_t>(r) + 1]);
  }
  return rows;
}

// Oracle: every pair of corners of every element, collected in ordered sets.
template <int K>
std::vector<std::vector<int>> bruteForceRows(int numVertices, const std::vector<int>& elements) {
  // A set drops repeated columns and keeps them ascending, which is the form the topology must
  // have. A corner is also paired with itself, so a used vertex gets its diagonal entry.
  std::vector<std::set<int>> sets(static_cast<std::size_t>(numVertices));
  for (std::size_t e = 0; e + K <= elements.size(); e += K) {
    for (int i = 0; i < K; ++i) {
      for (int j = 0; j < K; ++j) sets[static_cast<std::size_t>(elements[e + static_cast<std::size_t>(i)])].insert(elements[e + static_cast<std::size_t>(j)]);
    }
  }
  std::vector<std::vector<int>> rows;
  for (const auto& s : sets) rows.emplace_back(s.begin(), s.end());
  return rows;
}

TEST(ElementTopology, TrianglesAndPairs) {
  const std::vector<int> triangles{0, 1, 2, 2, 1, 3};
  using Rows = std::vector<std::vector<int>>;
  // Vertex 0 lies only in the first triangle and couples to 0, 1 and 2. Vertices 1 and 2 lie in
  // both and couple to all four.
  EXPECT_EQ(rowsOf(createElementTopology(4, 2, triangles.data())), (Rows{{0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3}, {1, 2, 3}}));
  // The pair (0, 3) lies in records of 6 ints: first vertex, then 3 ints later the second.
  const int pairRecords[6] = {0, 9, 9, 3, 9, 9};
  // The pair adds column 3 to row 0 and column 0 to row 3, which fills the pattern. The 9s between
  // the pair's indices are out of range for 4 vertices, so reading at a wrong stride cannot pass
  // unnoticed.
  EXPECT_EQ(rowsOf(createTriangleAndPairTopology(4, 2, triangles.data(), 1, pairRecords, pairRecords + 3, 6)),
            (Rows{{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}));

  // Vertex 4 belongs to no element: an empty row, except that the pair
  // topology gives every vertex its diagonal.
  EXPECT_TRUE(rowsOf(createElementTopology(5, 2, triangles.data()))[4].empty());
  EXPECT_EQ(rowsOf(createTriangleAndPairTopology(5, 2, triangles.data(), 0, nullptr, nullptr, 0))[4], (std::vector<int>{4}));
  // Without elements the index pointer may be null, and the vertices still get their empty rows: 3
  // rows need 4 offsets.
  EXPECT_EQ(csrOf(createElementTopology(3, 0, nullptr)), (Csr{3, 3, {0, 0, 0, 0}, {}, {}}));
  // With no vertices the result is an empty matrix, even though two triangles with nonzero indices
  // are passed; they are not reported as out of range.
  EXPECT_EQ(csrOf(createElementTopology(0, 2, triangles.data())), (Csr{0, 0, {0}, {}, {}}));
  EXPECT_EQ(csrOf(createTriangleAndPairTopology(0, 0, nullptr, 0, nullptr, nullptr, 0)), (Csr{0, 0, {0}, {}, {}}));

  // Repeated elements and repeated corners leave no duplicate columns.
  const std::vector<int> repeated{0, 1, 1, 0, 1, 1, 2, 2, 2};
  EXPECT_EQ(rowsOf(createElementTopology(3, 3, repeated.data())), (Rows{{0, 1}, {0, 1}, {2}}));
}

TEST(ElementTopology, LongBucketsSortLikeShortOnes) {
  // A fan of 5000 triangles around vertex 0: its bucket holds 15000 entries.
  std::vector<int> fan;
  // The modulo closes the fan: i = 4999 gives the triangle (0, 4999, 5000) and i = 5000 gives (0,
  // 5000, 1). After duplicates are removed, row 0 holds all 5001 vertices.
  for (int i = 1; i <= 5000; ++i) fan.insert(fan.end(), {0, i, i % 5000 + 1});
  const SparseMatrix m = createElementTopology(5001, 5000, fan.data());
  EXPECT_EQ(rowsOf(m), bruteForceRows<3>(5001, fan));
}

TEST(ElementTopology, TetGridMatchesTheBruteForcePatternOnAnyThreadCount) {
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(9);
  const auto expected = bruteForceRows<4>(grid.numVertices, grid.tets);
  const std::size_t numTets = static_cast<std::size_t>(grid.numTets());
  // The comparison of few and many is on the raw arrays, so the order of the entries may not
  // depend on how threads divide the work.
  const Csr few = Orvane::test::withThreads(Orvane::test::kFewThreads, [&] {
    return csrOf(createTetElementTopology(grid.numVertices, numTets, grid.tets.data()));
  });
  const Csr many = Orvane::test::withThreads(Orvane::test::kManyThreads, [&] {
    return csrOf(createTetElementTopology(grid.numVertices, numTets, grid.tets.data()));
  });
  EXPECT_EQ(few, many);
  EXPECT_EQ(rowsOf(createTetElementTopology(grid.numVertices, numTets, grid.tets.data())), expected);
  // An interior vertex shares a tetrahedron with 14 others.
  EXPECT_EQ(expected[static_cast<std::size_t>(grid.vertex(4, 4, 4))].size(), 15u);
}

TEST(ElementTopology, EmbeddedTriangles) {
  // Three embedded points in two tetrahedra of 6 nodes; one triangle couples all
  // 12 node occurrences of its corners.
  const std::vector<int> embeddings{0, 1, 2, 3, 2, 3, 4, 5, 0, 1, 2, 3};
  const std::vector<int> triangles{0, 1, 2};
  // Unrolls the triangle into one element of 12 nodes: corner c contributes embeddings[4c] to
  // embeddings[4c + 3]. Nodes 0 to 3 occur more than once, and the sets of the oracle merge them,
  // so rows 0 to 5 each hold columns 0 to 5.
  std::vector<int> asElement;
  for (const int corner : triangles) {
    for (int j = 0; j < 4; ++j) asElement.push_back(embeddings[static_cast<std::size_t>(4 * corner + j)]);
  }
  const auto expected = bruteForceRows<12>(7, asElement);
  const SparseMatrix m = createEmbeddedTriangleTopology(7, 1, triangles.data(), 3, embeddings.data());
  EXPECT_EQ(rowsOf(m), expected);
  EXPECT_TRUE(rowsOf(m)[6].empty());
  // No triangles give a 0 by 0 matrix here, whereas createElementTopology keeps a row per vertex
  // when it has no elements.
  EXPECT_EQ(csrOf(createEmbeddedTriangleTopology(7, 0, nullptr, 3, embeddings.data())), (Csr{0, 0, {0}, {}, {}}));
}

TEST(ElementTopology, BadIndicesAreReported) {
  const std::vector<int> triangles{0, 1, 2, 2, 7, 3};
  expectCheckFailure([&] { createElementTopology(4, 2, triangles.data()); }, "Triangle 1 has vertex index 7, but there are 4 vertices");
  const std::vector<int> tets{0, 1, 2, -1};
  expectCheckFailure([&] { createTetElementTopology(4, 1, tets.data()); }, "Tetrahedron 0 has vertex index -1, but there are 4 vertices");
  // Point 1 holds the bad vertex 9, but the first triangle uses only points 0 and 2, so its corner
  // 2 is what gets reported. The second triangle does use point 1 and brings up the 9.
  const std::vector<int> embeddings{0, 1, 2, 3, 0, 1, 2, 9};
  const std::vector<int> corners{0, 0, 2};
  expectCheckFailure([&] { createEmbeddedTriangleTopology(4, 1, corners.data(), 2, embeddings.data()); },
                "Triangle 0 has corner 2, but there are 2 embedded points");
  const std::vector<int> corners2{0, 1, 1};
  expectCheckFailure([&] { createEmbeddedTriangleTopology(4, 1, corners2.data(), 2, embeddings.data()); },
                "Embedded point 1 has vertex index 9, but there are 4 vertices");
  // Two separate arrays with a stride of 1, so pair 1 is (1, 4).
  const int first[2] = {0, 1}, second[2] = {3, 4};
  expectCheckFailure([&] { createTriangleAndPairTopology(4, 0, nullptr, 2, first, second, 1); },
                "Pair 1 has vertex index 4, but there are 4 vertices");
  // The element count is narrowed before any element is read.
  EXPECT_THROW(createTetElementTopology(4, std::size_t{1} << 31, tets.data()), Orvane::narrowing_error);
}

}  // namespace
