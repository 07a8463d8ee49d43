#pragma once
// Nested-dissection orderings of symmetric sparsity patterns.

#include <vector>

namespace Orvane::mkl {

/// The graph of a sparse matrix: 0-based compressed adjacency lists of n
/// vertices, symmetric, without self loops; with values, the magnitude of the
/// entry behind each adjacency.
struct AdjacencyGraph {
  int n = 0;
  std::vector<int> offsets;  // n + 1
  std::vector<int> neighbours;
  std::vector<double> weights;  // empty, or one per neighbour
};

/// Graph of the pattern of A + A^T from 1-based compressed rows (ia, ja): an
/// edge for every off-diagonal entry, each kept once per direction. With
/// upperTriangle the rows hold only columns >= row, so no edge can repeat,
/// and the values a (optional) give the weights.
AdjacencyGraph symmetricGraph(int n, const int* ia, const int* ja, bool upperTriangle, const double* a = nullptr);

/// Outcome of an ordering: 0 or a solver error code (-2 memory, -3 failure).
struct Ordering {
  int error = 0;
  std::vector<int> perm;     // perm[k] = vertex eliminated k-th
  std::vector<int> inverse;  // inverse[perm[k]] = k
};

/// Nested-dissection (METIS) ordering of the graph; the library may scribble
/// on the graph's arrays.
Ordering nestedDissection(AdjacencyGraph& graph);

/// Nested dissection that keeps each zero-diagonal row (a constraint row of a
/// saddle point) next to one neighbour: the row is paired with its unpaired
/// neighbour of largest weight whose diagonal is not zero, each pair is one
/// vertex of a compressed graph, and the pair comes out as two consecutive
/// rows, the zero-diagonal one second. A pivoting factorization can then take
/// the pair as one 2 x 2 pivot instead of delaying the zero pivot. The graph
/// needs weights; zeroDiagonal marks the rows (n entries).
Ordering pairedNestedDissection(AdjacencyGraph& graph, const std::vector<char>& zeroDiagonal);

}  // namespace Orvane::mkl
