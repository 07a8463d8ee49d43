#pragma once
// Exact intersection tests of two closed simplices whose dimensions add up to
// the space dimension: in 3-D a point and a tetrahedron or a segment and a
// triangle, in 2-D a point and a triangle or two segments, and on a line a
// point and a segment. Every decision rests on the signs of orientation3d and
// orientation2d; degenerate configurations (flat tetrahedra, coplanar segment
// and triangle, collinear segments) are decided by lower-dimensional tests.
//
// k says how many of the points belong to the first simplex: x0 .. x(k-1) form
// the first, the rest the second. Each point has a weight output alpha_i. The
// result is 1 when the simplices intersect, 0 when they do not and -1 for an
// invalid k (nothing written then). On 1 the weights of each simplex sum to 1
// and both weighted sums give the common point; on 0 they hold partial values.
//
// @note initExactPredicates() must have run. Coordinates should be finite:
// NaN gives 0.

/// Points of 3 doubles. k = 1: point x0 vs tetrahedron x1..x4; k = 2: segment
/// x0x1 vs triangle x2x3x4; k = 3: triangle x0x1x2 vs segment x3x4; k = 4:
/// tetrahedron x0..x3 vs point x4.
int simplexIntersection3d(int k, const double* x0, const double* x1, const double* x2,
                          const double* x3, const double* x4, double* alpha0, double* alpha1,
                          double* alpha2, double* alpha3, double* alpha4);

/// Points of 2 doubles. k = 1: point x0 vs triangle x1x2x3; k = 2: segments
/// x0x1 and x2x3; k = 3: triangle x0x1x2 vs point x3.
int simplexIntersection2d(int k, const double* x0, const double* x1, const double* x2,
                          const double* x3, double* alpha0, double* alpha1, double* alpha2,
                          double* alpha3);

/// The 2-D test (k = 1 or 2) on the projections of four 3-D points on the
/// coordinate planes: 1 only when all three projections intersect, with the
/// weights of the projection that best reproduces the 3-D points.
int projectedSimplexIntersection2d(int k, const double* x0, const double* x1, const double* x2,
                                   const double* x3, double* alpha0, double* alpha1,
                                   double* alpha2, double* alpha3);

/// Point x0 vs segment x1x2, 2-D points that the caller knows to be collinear.
/// k is not consulted. A zero-length segment gets the weights 0.5 and 0.5.
int simplexIntersection1d(int k, const double* x0, const double* x1, const double* x2,
                          double* alpha0, double* alpha1, double* alpha2);
