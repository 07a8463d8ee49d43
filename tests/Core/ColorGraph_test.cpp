/*
 * Checks element colouring, which splits triangles or tets into groups whose members share no
 * vertex. Input runs from a vertex-sharing graph through greedy colours, balancing and grouping to
 * a flat form: one index array plus offsets, where group g spans offsets[g] to offsets[g + 1].
 * Small cases pin exact groups, while larger ones go to a shared check that accepts a grouping
 * only if it is proper and complete. Single stages are also called directly, with hand-made graphs
 * and with bad input.
 */
#include "Core/ColorGraph.h"

#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/TetCubeGrid.h"

namespace {

using Orvane::IndexGroups;

// Offsets {0, 1, 4, 4} give three groups of sizes 1, 3 and 0. Writing the bound as g + 1 < size
// keeps an empty offsets array from wrapping the unsigned count.
std::vector<std::vector<int>> groupsOf(const IndexGroups& flat) {
  std::vector<std::vector<int>> groups;
  for (std::size_t g = 0; g + 1 < flat.offsets.size(); ++g) {
    groups.emplace_back(flat.indices.begin() + flat.offsets[g], flat.indices.begin() + flat.offsets[g + 1]);
  }
  return groups;
}

// Oracle for any colouring: every element in exactly one group, ascending
// within it, and no two elements of one group sharing a vertex.
template <typename Element>
void expectProperGrouping(const IndexGroups& flat, const std::vector<Element>& elements) {
  // Must come first, because front() and back() on an empty vector are undefined. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  ASSERT_FALSE(flat.offsets.empty());
  EXPECT_EQ(flat.offsets.front(), 0);
  EXPECT_EQ(static_cast<std::size_t>(flat.offsets.back()), flat.indices.size());
  // Counts rather than flags: a skipped element ends at 0 and one listed twice at 2, so the final
  // loop catches both.
  std::vector<int> seen(elements.size(), 0);
  for (const auto& group : groupsOf(flat)) {
    std::set<int> vertices;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(group[i - 1], group[i]);
      }
      ++seen[static_cast<std::size_t>(group[i])];
      // The Eigen type supplies the vertex count, 3 for triangles and 4 for tets. An element that
      // repeats a vertex would also fail here, against itself.
      for (int k = 0; k < Element::RowsAtCompileTime; ++k) {
        EXPECT_TRUE(vertices.insert(elements[static_cast<std::size_t>(group[i])][k]).second)
            << "element " << group[i] << " shares vertex " << elements[static_cast<std::size_t>(group[i])][k];
      }
    }
  }
  for (std::size_t e = 0; e < seen.size(); ++e) EXPECT_EQ(seen[e], 1) << "element " << e;
}

TEST(ColorGraph, TriangleCases) {
  struct Case {
    const char* name;
    std::vector<Eigen::Vector3i> triangles;
    int numVertices;
    std::vector<std::vector<int>> groups;
  };
  std::vector<Eigen::Vector3i> fan;
  // Vertex 0 is the hub and 1 to 8 form the rim. The modulo closes the ring: i = 7 gives (0, 8,
  // 1). All eight share the hub, so each needs its own colour.
  for (int i = 0; i < 8; ++i) fan.emplace_back(0, 1 + i, 1 + (i + 1) % 8);
  const std::vector<Case> cases{
      {"no elements", {}, 0, {}},
      {"one triangle", {{0, 1, 2}}, 3, {{0}}},
      // Full ties go to the higher index, which takes the lowest free colour.
      {"two sharing an edge", {{0, 1, 2}, {2, 1, 3}}, 4, {{1}, {0}}},
      {"disjoint", {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}, 9, {{0, 1, 2}}},
      {"fan of eight", fan, 9, {{7}, {6}, {5}, {4}, {3}, {2}, {1}, {0}}},
  };
  for (const Case& c : cases) {
    const IndexGroups flat = Orvane::colorTriangleElements(c.triangles.data(), c.triangles.size(), c.numVertices);
    EXPECT_EQ(flat.offsets.front(), 0) << c.name;
    EXPECT_EQ(groupsOf(flat), c.groups) << c.name;
    expectProperGrouping(flat, c.triangles);
  }
}

TEST(ColorGraph, StarOfFourTetsNeedsFourColors) {
  // Every tet contains vertex 0, so no two may share a colour. Four groups need five offsets.
  const std::vector<Eigen::Vector4i> star{{0, 1, 2, 3}, {0, 2, 3, 4}, {0, 3, 4, 5}, {0, 4, 5, 6}};
  const IndexGroups flat = Orvane::colorTetElements(star.data(), star.size(), 7);
  EXPECT_EQ(flat.offsets.size(), 5u);
  expectProperGrouping(flat, star);
}

TEST(ColorGraph, ElementGraphListsSharedVertexNeighborsAndRepeatedVertices) {
  // Elements 0 and 1 share two vertices yet list each other once. Elements 1 and 3 meet at vertex
  // 3.
  const std::vector<Eigen::Vector3i> triangles{{0, 1, 2}, {2, 1, 3}, {4, 4, 5}, {3, 6, 7}};
  const Orvane::ElementGraph graph = Orvane::buildTriangleElementGraph(triangles.data(), triangles.size(), 8);
  // The third triangle repeats vertex 4 and so lists itself.
  EXPECT_EQ(graph, (Orvane::ElementGraph{{1}, {0, 3}, {2}, {1}}));
  // Starts at a value no colouring can return, so an output that is never written fails the check.
  int numColors = -1;
  const std::vector<int> greedy = Orvane::colorGraphGreedy(graph, &numColors);
  EXPECT_EQ(numColors, 2);
  EXPECT_NE(greedy[0], greedy[1]);
  EXPECT_NE(greedy[1], greedy[3]);
}

TEST(ColorGraph, BalancingFollowsTheClassSizes) {
  // Elements 0 and 1 are neighbours; 2 and 3 stand alone. Sizes (3, 1): the
  // lone elements move up while the target class is not larger than theirs.
  const Orvane::ElementGraph graph{{1}, {0}, {}, {}};
  // Element 0 is held by its neighbour in colour 1. Moving 2 makes the sizes (2, 2), and a tie
  // still allows 3 to move, which ends at (1, 3).
  EXPECT_EQ(Orvane::balanceColors({0, 1, 0, 0}, 2, graph), (std::vector<int>{0, 1, 1, 1}));
  // A proper colouring stays proper and keeps its colour count.
  EXPECT_EQ(Orvane::balanceColors({1, 0, 0, 1}, 2, graph), (std::vector<int>{1, 0, 1, 1}));
  // Colour 2 is unused but keeps an empty group, which flattening shows as the repeated offset 4.
  EXPECT_EQ(Orvane::groupByColor({1, 0, 1, 1}, 3), (std::vector<std::vector<int>>{{1}, {0, 2, 3}, {}}));
  EXPECT_EQ(Orvane::flattenGroups({{1}, {0, 2, 3}, {}}).offsets, (std::vector<int>{0, 1, 4, 4}));
}

TEST(ColorGraph, TetGridColoringIsProperAndCoversEveryElement) {
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(5);
  std::vector<Eigen::Vector4i> tets(static_cast<std::size_t>(grid.numTets()));
  for (std::size_t e = 0; e < tets.size(); ++e) {
    tets[e] = Eigen::Vector4i(grid.tets[4 * e], grid.tets[4 * e + 1], grid.tets[4 * e + 2], grid.tets[4 * e + 3]);
  }
  const Orvane::ElementGraph graph = Orvane::buildTetElementGraph(tets.data(), tets.size(), grid.numVertices);
  int greedyColors = 0;
  Orvane::colorGraphGreedy(graph, &greedyColors);
  const IndexGroups flat = Orvane::colorTetElements(tets.data(), tets.size(), grid.numVertices);
  // Balancing may move elements between colours but must not add or drop one, so the full run has
  // as many groups as the greedy step alone.
  EXPECT_EQ(flat.offsets.size(), static_cast<std::size_t>(greedyColors) + 1);
  expectProperGrouping(flat, tets);
}

TEST(ColorGraph, BadInputIsRejectedWithAClearMessage) {
  const std::vector<Eigen::Vector3i> triangles{{0, 1, 2}, {2, 1, 5}};
  try {
    Orvane::colorTriangleElements(triangles.data(), triangles.size(), 4);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Element 1 has vertex index 5, but there are 4 vertices");
  }
  // One bad input per stage: neighbour 3 in a graph of two nodes, colour 2 where only 0 and 1
  // exist, and one colour for two nodes.
  EXPECT_THROW(Orvane::colorGraph({{3}, {}}, nullptr), std::runtime_error);
  EXPECT_THROW(Orvane::groupByColor({0, 2}, 2), std::runtime_error);
  EXPECT_THROW(Orvane::balanceColors({0}, 1, {{}, {}}), std::runtime_error);
}

}  // namespace
