#pragma once
// Touching triangles in floating point: a fast overlap test of two triangles
// built on orientation signs with a small dead band, and the walk of one
// BVTree against itself that lists the pairs of a mesh's triangles that share
// no vertex and touch.
//
// Dead bands are absolute: an orientation determinant within 1e-10 (in the
// cube of the coordinates' unit) counts as zero, a projected 2-D one within
// 1e-20. Geometry far from unit scale should use the exact tests of
// Tavrin/ExactIntersections.h instead.

#include <functional>
#include <utility>
#include <vector>

#include "Halden/aabb.h"
#include "Halden/bvTree.h"

/// 1 when the closed triangles (p1, q1, r1) and (p2, q2, r2) overlap, else 0;
/// coplanar pairs (all six corner signs zero) are decided in 2-D. Points are 3
/// doubles. Pairs closer than the dead band may go either way; a triangle with
/// a coordinate that is not finite overlaps nothing.
/// @note Two triangles of zero area are decided by the exact simplex tests:
/// initExactPredicates() must have run (the core start-up runs it).
int triangleTriangleOverlap(const double* p1, const double* q1, const double* r1,
                            const double* p2, const double* q2, const double* r2);

/// triangleTriangleOverlap of the two triangles in both orders at once, bit
/// for bit: `first` for (p1, q1, r1) against (p2, q2, r2), `second` for the
/// swapped call. The two calls share their plane determinants; they differ
/// only in coplanar pairs and in the last two orientation tests.
struct TriangleOverlapBothOrders {
  int first;
  int second;
};
TriangleOverlapBothOrders triangleTriangleOverlapBothOrders(const double* p1, const double* q1, const double* r1,
                                                            const double* p2, const double* q2, const double* r2);

/// The coplanar case of triangleTriangleOverlap: both triangles projected on
/// the coordinate plane that the first one's normal (the second's when the
/// first has zero area) is most aligned with.
int coplanarTriangleOverlap(const double* p1, const double* q1, const double* r1,
                            const double* p2, const double* q2, const double* r2);

/// Nonzero when the triangle of the first three corners touches the triangle
/// of the last three.
using TrianglePairPredicate =
    std::function<int(const double*, const double*, const double*, const double*, const double*,
                      const double*)>;

/// Work done by one pair query; the callers are free to ignore it.
struct TrianglePairCounters {
  int nodePairsVisited = 0;
  int trianglePairsTested = 0;  ///< pairs handed to the predicate
};

/// Every ordered pair (t, u) of triangles of one mesh that lie in overlapping
/// leaves, share no vertex index and pass `predicate` (triangleTriangleOverlap
/// when it is empty). A pair from one leaf comes out as (t, u) and (u, t); a
/// pair from two leaves once. No recursion: the walk keeps its own stack.
///
/// @param positions  3 doubles per vertex; triangles 3 vertex indices each
/// @param tree, boxes  the mesh's BVTree and its boxes, fitted to `positions`.
///        numVertices is not consulted; numTriangles must be the tree's
///        primitive count and the boxes the tree's, else a check failure.
/// `pairs` and `counters` are cleared first. A predicate that throws ends the
/// query with its exception.
void selfTrianglePairQuery(int numVertices, const double* positions, int numTriangles,
                           const int* triangles, const BVTree& tree,
                           const BoundingVolumes<AABB>& boxes,
                           std::vector<std::pair<int, int>>& pairs, TrianglePairCounters& counters,
                           const TrianglePairPredicate& predicate = {});
