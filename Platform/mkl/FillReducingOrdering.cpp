#include "FillReducingOrdering.h"

#include <metis.h>

#include <algorithm>
#include <numeric>

namespace Orvane::mkl {

AdjacencyGraph symmetricGraph(int n, const int* ia, const int* ja) {
  AdjacencyGraph g;
  g.n = n;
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
  std::vector<int> fill(g.offsets.begin(), g.offsets.end() - 1);
  for (int i = 0; i < n; ++i)
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      const int j = ja[k] - 1;
      if (j == i) continue;
      g.neighbours[fill[i]++] = j;
      g.neighbours[fill[j]++] = i;
    }
  // An unsymmetric pattern with both (i, j) and (j, i) lists each edge twice.
  int out = 0;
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

Ordering nestedDissection(AdjacencyGraph& graph) {
  Ordering result;
  result.perm.resize(graph.n);
  result.inverse.resize(graph.n);
  if (graph.neighbours.empty()) {
    // No couplings: every order is free of fill.
    std::iota(result.perm.begin(), result.perm.end(), 0);
    result.inverse = result.perm;
    return result;
  }
  static_assert(sizeof(idx_t) == sizeof(int), "the graph is handed over without copies");
  idx_t n = graph.n;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  const int status = METIS_NodeND(&n, graph.offsets.data(),
                                  graph.neighbours.data(), nullptr, options,
                                  result.perm.data(), result.inverse.data());
  if (status != METIS_OK) result.error = status == METIS_ERROR_MEMORY ? -2 : -3;
  return result;
}

}  // namespace Orvane::mkl
