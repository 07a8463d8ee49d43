/*
 * Turns a 1-based compressed-row pattern into an undirected 0-based graph and has METIS order its
 * vertices so that elimination creates little fill. The graph is built first, then handed to one
 * of two ordering functions, which both end in the same METIS call behind one process-wide lock.
 * The plain one passes the graph through as it is. The paired one merges rows into a smaller
 * graph, orders that, and expands the result back to rows.
 */
#include "FillReducingOrdering.h"

#include <metis.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

namespace Orvane::mkl {

AdjacencyGraph symmetricGraph(int n, const int* ia, const int* ja, bool upperTriangle, const double* a) {
  AdjacencyGraph g;
  g.n = n;
  // Two passes: count both ends of each entry, then place them. Upper rows {1,2}, {2,3}, {3} give
  // degrees 1, 2, 1 and offsets 0, 1, 3, 4.
  std::vector<int> degree(n + 1, 0);
  for (int i = 0; i < n; ++i)
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      const int j = ja[k] - 1;
      if (j == i) continue;
      ++degree[i];
      ++degree[j];
    }
  g.offsets.assign(n + 1, 0);
  for (int i = 0; i < n; ++i) g.offsets[i + 1] = g.offsets[i] + degree[i];
  g.neighbours.resize(g.offsets[n]);
  // Only upper-triangle graphs carry weights: the sort and merge below move neighbours alone,
  // which would break the match between the two arrays.
  const bool weighted = upperTriangle && a;
  if (weighted) g.weights.resize(g.offsets[n]);
  std::vector<int> fill(g.offsets.begin(), g.offsets.end() - 1);
  for (int i = 0; i < n; ++i)
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      const int j = ja[k] - 1;
      if (j == i) continue;
      // Must come before the two increments below, while fill[i] and fill[j] still point at the
      // slots of this edge.
      if (weighted) g.weights[fill[i]] = g.weights[fill[j]] = std::abs(a[k]);
      g.neighbours[fill[i]++] = j;
      g.neighbours[fill[j]++] = i;
    }
  if (upperTriangle) return g;
  // An unsymmetric pattern with both (i, j) and (j, i) lists each edge twice.
  int out = 0;
  // Compacts in place. Merging only shrinks lists, so out never passes begin, and offsets[i + 1]
  // still holds its old value when row i reads it.
  for (int i = 0; i < n; ++i) {
    const int begin = g.offsets[i];
    std::sort(g.neighbours.begin() + begin, g.neighbours.begin() + g.offsets[i + 1]);
    const auto end = std::unique(g.neighbours.begin() + begin, g.neighbours.begin() + g.offsets[i + 1]);
    g.offsets[i] = out;
    for (auto it = g.neighbours.begin() + begin; it != end; ++it) g.neighbours[out++] = *it;
  }
  g.offsets[n] = out;
  g.neighbours.resize(out);
  return g;
}

namespace {

Ordering metisOrdering(int n, std::vector<int>& offsets, std::vector<int>& neighbours, std::vector<int>* vertexWeights) {
  Ordering result;
  result.perm.resize(n);
  result.inverse.resize(n);
  if (neighbours.empty()) {
    // No couplings: every order is free of fill.
    std::iota(result.perm.begin(), result.perm.end(), 0);
    result.inverse = result.perm;
    return result;
  }
  static_assert(sizeof(idx_t) == sizeof(int), "the graph is handed over without copies");
  idx_t vertices = n;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  // The graph library draws from the C library's one random sequence, so two
  // orderings at once would interleave their draws and give each other's
  // results a dependence on thread timing.
  static std::mutex oneAtATime;
  int status;
  {
    const std::lock_guard<std::mutex> lock(oneAtATime);
    status = METIS_NodeND(&vertices, offsets.data(), neighbours.data(), vertexWeights ? vertexWeights->data() : nullptr,
                          options, result.perm.data(), result.inverse.data());
  }
  // After an error the permutations keep their size but hold no usable order, so callers must test
  // error first.
  if (status != METIS_OK) result.error = status == METIS_ERROR_MEMORY ? -2 : -3;
  return result;
}

}  // namespace

Ordering nestedDissection(AdjacencyGraph& graph) {
  return metisOrdering(graph.n, graph.offsets, graph.neighbours, nullptr);
}

Ordering pairedNestedDissection(AdjacencyGraph& graph, const std::vector<char>& zeroDiagonal) {
  const int n = graph.n;
  std::vector<int> mate(n, -1);
  // Greedy in row order, so an earlier row can take a neighbour a later one wanted. The strict
  // comparison with 0 leaves a row single if its only couplings are stored zeros.
  for (int i = 0; i < n; ++i) {
    if (!zeroDiagonal[i]) continue;
    int best = -1;
    double bestWeight = 0;
    for (int k = graph.offsets[i]; k < graph.offsets[i + 1]; ++k) {
      const int j = graph.neighbours[k];
      if (!zeroDiagonal[j] && mate[j] < 0 && graph.weights[k] > bestWeight) {
        best = j;
        bestWeight = graph.weights[k];
      }
    }
    if (best >= 0) {
      mate[i] = best;
      mate[best] = i;
    }
  }
  // Compressed vertices: a pair, or a row on its own. first[s] is the row
  // eliminated first within s, second[s] the zero-diagonal mate or -1.
  std::vector<int> super(n, -1), first, second;
  for (int i = 0; i < n; ++i) {
    if (super[i] >= 0) continue;
    const int s = static_cast<int>(first.size());
    super[i] = s;
    const bool paired = mate[i] >= 0;
    if (paired) super[mate[i]] = s;
    // If row 0 has the zero diagonal and its mate is row 3, first is 3 and second is 0.
    first.push_back(paired && zeroDiagonal[i] ? mate[i] : i);
    second.push_back(paired ? (zeroDiagonal[i] ? i : mate[i]) : -1);
  }
  const int count = static_cast<int>(first.size());
  std::vector<int> offsets(count + 1, 0), neighbours, vertexWeights(count), seen(count, -1);
  neighbours.reserve(graph.neighbours.size());
  for (int s = 0; s < count; ++s) {
    vertexWeights[s] = second[s] >= 0 ? 2 : 1;
    // Marking s itself drops the edge between mates. Stamping with s also skips repeated
    // neighbours without clearing the array for each vertex.
    seen[s] = s;
    for (int row : {first[s], second[s]}) {
      if (row < 0) continue;
      for (int k = graph.offsets[row]; k < graph.offsets[row + 1]; ++k) {
        const int t = super[graph.neighbours[k]];
        if (seen[t] == s) continue;
        seen[t] = s;
        neighbours.push_back(t);
      }
    }
    offsets[s + 1] = static_cast<int>(neighbours.size());
  }
  Ordering compressed = metisOrdering(count, offsets, neighbours, &vertexWeights);
  if (compressed.error != 0) return compressed;
  Ordering result;
  result.perm.reserve(n);
  for (int s : compressed.perm) {
    result.perm.push_back(first[s]);
    if (second[s] >= 0) result.perm.push_back(second[s]);
  }
  result.inverse.resize(n);
  // Rebuilt from the expanded order, since the compressed inverse numbers merged vertices, not
  // rows.
  for (int k = 0; k < n; ++k) result.inverse[result.perm[k]] = k;
  return result;
}

}  // namespace Orvane::mkl
