// Orderings of sparsity patterns. Oracle: the defining properties, checked
// entry by entry (a permutation; graph edges mirror the matrix entries).
#include "Platform/mkl/FillReducingOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "fixtures/TetGridElasticity.h"

namespace {

using Orvane::mkl::AdjacencyGraph;

// Checks the graph building and the orderings against properties that must hold for any input, so
// no expected permutation of a larger matrix is written down. The tests build an AdjacencyGraph
// from 1-based compressed rows, order it, and pass the result through a shared permutation check,
// which sorts the permutation and compares it with 0 to n - 1 before it uses the entries as
// indices into the inverse. Graphs are compared as sets of directed edges. Because the ordering
// functions take a graph they may change, a graph that is needed again is copied first.
void expectPermutation(const Orvane::mkl::Ordering& o, int n) {
  ASSERT_EQ(o.error, 0);
  ASSERT_EQ(static_cast<int>(o.perm.size()), n);
  std::vector<int> sorted = o.perm;
  std::sort(sorted.begin(), sorted.end());
  for (int k = 0; k < n; ++k) ASSERT_EQ(sorted[k], k);
  for (int k = 0; k < n; ++k) EXPECT_EQ(o.inverse[o.perm[k]], k);
}

// Collects directed edges (i, neighbour), so an undirected edge shows up twice, once from each
// end. The insertion must succeed every time: a neighbour listed twice in one row fails here,
// where the set alone would hide it.
std::set<std::pair<int, int>> edges(const AdjacencyGraph& g) {
  std::set<std::pair<int, int>> e;
  for (int i = 0; i < g.n; ++i)
    for (int k = g.offsets[i]; k < g.offsets[i + 1]; ++k) EXPECT_TRUE(e.insert({i, g.neighbours[k]}).second);
  return e;
}

TEST(FillReducingOrdering, GraphMirrorsTheEntriesOnce) {
  // Unsymmetric 3 x 3 with (0,1) and (1,0) both stored, (2,0) alone, diagonals.
  const std::vector<int> ia = {1, 3, 5, 7}, ja = {1, 2, 1, 2, 1, 3};
  // Row 2 stores columns 1 and 3, that is (2,0) and the diagonal. The graph drops the diagonal and
  // adds the missing mirror (0,2), while the pair (0,1), (1,0) stored on both sides stays a single
  // edge per direction.
  const auto unsymmetric = edges(Orvane::mkl::symmetricGraph(3, ia.data(), ja.data(), false));
  EXPECT_EQ(unsymmetric, (std::set<std::pair<int, int>>{{0, 1}, {1, 0}, {0, 2}, {2, 0}}));
  // Upper triangle of the same symmetric pattern, with weights.
  const std::vector<int> uia = {1, 4, 5, 6}, uja = {1, 2, 3, 2, 3};
  const std::vector<double> a = {4, -1.5, 2, 4, 4};
  const AdjacencyGraph g = Orvane::mkl::symmetricGraph(3, uia.data(), uja.data(), true, a.data());
  EXPECT_EQ(edges(g), unsymmetric);
  // Row 1 has one neighbour, row 0, through the entry -1.5, so the weight is the magnitude 1.5 and
  // not the signed value.
  for (int k = g.offsets[1]; k < g.offsets[2]; ++k) EXPECT_EQ(g.weights[k], 1.5);
}

TEST(FillReducingOrdering, SaddlePointRowsFollowTheirPartners) {
  using namespace Orvane::test;
  const UpperCsr m = saddlePointSystem(cubeGridElasticity(4), 4, 0.05, 3);
  std::vector<char> zero(m.n);
  // An upper row starts with its diagonal entry, so the 1-based ia[i] less one is the position of
  // the diagonal value. A zero there marks a constraint row.
  for (int i = 0; i < m.n; ++i) zero[i] = m.a[m.ia[i] - 1] == 0;
  AdjacencyGraph graph = Orvane::mkl::symmetricGraph(m.n, m.ia.data(), m.ja.data(), true, m.a.data());
  const AdjacencyGraph reference = graph;
  const Orvane::mkl::Ordering o = Orvane::mkl::pairedNestedDissection(graph, zero);
  expectPermutation(o, m.n);
  const auto e = edges(reference);
  int paired = 0;
  for (int k = 1; k < m.n; ++k) {
    const int row = o.perm[k], before = o.perm[k - 1];
    // Counts a constraint row only if the row just before it is a stiffness row; the next line
    // also needs an edge between the two.
    if (!zero[row] || zero[before]) continue;
    paired += e.count({row, before}) != 0;
  }
  const int constraints = static_cast<int>(std::count(zero.begin(), zero.end(), 1));
  ASSERT_GT(constraints, 0);
  EXPECT_EQ(paired, constraints) << "every constraint row right after a coupled row of the stiffness block";
}

TEST(FillReducingOrdering, UncoupledRowsKeepTheirOrder) {
  const std::vector<int> ia = {1, 2, 3, 4}, ja = {1, 2, 3};
  AdjacencyGraph g = Orvane::mkl::symmetricGraph(3, ia.data(), ja.data(), true);
  const Orvane::mkl::Ordering o = Orvane::mkl::nestedDissection(g);
  expectPermutation(o, 3);
  EXPECT_EQ(o.perm, (std::vector<int>{0, 1, 2}));
}

TEST(FillReducingOrdering, OrderingsAtOnceEqualOrderingsInTurn) {
  using namespace Orvane::test;
  const UpperCsr m = cubeGridElasticity(7);
  const AdjacencyGraph graph = Orvane::mkl::symmetricGraph(m.n, m.ia.data(), m.ja.data(), true, m.a.data());
  AdjacencyGraph copy = graph;
  const std::vector<int> alone = Orvane::mkl::nestedDissection(copy).perm;
  constexpr int kThreads = 8;
  std::vector<std::vector<int>> together(kThreads);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index t is captured by value because the loop moves on while the thread runs. Each
      // thread orders its own graph copy and writes its own element of together, so no lock is
      // needed.
      threads.emplace_back([&, t] {
        AdjacencyGraph own = graph;
        together[t] = Orvane::mkl::nestedDissection(own).perm;
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone) << "round " << round << ", thread " << t;
  }
}

}  // namespace
