#pragma once
// Nested-dissection ordering of a symmetric sparsity pattern.

#include <vector>

namespace Orvane::mkl {

/// The graph of a sparse matrix: 0-based compressed adjacency lists of n
/// vertices, symmetric, without self loops.
struct AdjacencyGraph {
  int n = 0;
  std::vector<int> offsets;    // n + 1
  std::vector<int> neighbours;
};

/// Graph of the pattern of A + A^T from 1-based compressed rows (ia, ja): an
/// edge for every off-diagonal entry, each kept once per direction.
AdjacencyGraph symmetricGraph(int n, const int* ia, const int* ja);

/// Outcome of an ordering: 0 or a solver error code (-2 memory, -3 failure).
struct Ordering {
  int error = 0;
  std::vector<int> perm;     // perm[k] = vertex eliminated k-th
  std::vector<int> inverse;  // inverse[perm[k]] = k
};

/// Nested-dissection (METIS) ordering of the graph; the library may scribble
/// on the graph's arrays.
Ordering nestedDissection(AdjacencyGraph& graph);

}  // namespace Orvane::mkl
