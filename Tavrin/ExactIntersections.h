#pragma once
// Exact intersection tests between closed tetrahedra, triangles, segments and
// points, decided by the signs of orient3d with no tolerance. Points are three
// doubles; boxes are AABB. Pure and re-entrant.
//
// @note initExactPredicates() must have run.

#include "Halden/aabb.h"

/// x lies in the closed tetrahedron abcd (flat ones included).
bool pointInTet(const double* x, const double* a, const double* b, const double* c, const double* d);
/// The closed segment s0s1 meets the closed triangle abc.
bool segmentIntersectsTriangle(const double* a, const double* b, const double* c, const double* s0,
                               const double* s1);
/// The closed triangles abc and def share a point (a common vertex is enough).
bool trianglesIntersect(const double* a, const double* b, const double* c, const double* d,
                        const double* e, const double* f);

/// The box of the four corners.
void tetBox(AABB& out, const double* a, const double* b, const double* c, const double* d);
/// The tetrahedron's box overlaps the given box (closed intervals).
bool tetBoxOverlapsBox(const double* a, const double* b, const double* c, const double* d,
                       const AABB& box);

/// tetIntersectsTriangle after a box pre-test.
bool tetIntersectsTriangleBoxed(const double* a, const double* b, const double* c, const double* d,
                                const double* p, const double* q, const double* r);
/// The closed tetrahedron abcd and the closed triangle pqr share a point. Most
/// pairs are settled by a few orientation signs; flat tetrahedra and coplanar
/// configurations go to the exhaustive test.
bool tetIntersectsTriangle(const double* a, const double* b, const double* c, const double* d,
                           const double* p, const double* q, const double* r);
/// The same by 21 simplex tests: every triangle corner in the tetrahedron,
/// every tetrahedron edge against the triangle, every triangle edge against
/// every face.
bool tetIntersectsTriangleExhaustive(const double* a, const double* b, const double* c,
                                     const double* d, const double* p, const double* q,
                                     const double* r);
