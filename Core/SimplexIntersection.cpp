/*
 * Tests whether two simplices share a point and, on a hit, gives the weights of that point in each
 * of them, each set summing to 1 up to rounding. The first k points form one simplex and the rest
 * the other; the entry functions pick a helper by k. The helpers compare the signs of orientation
 * determinants and divide by their sums. Where a sum vanishes, the 3-D tests fall back on
 * projections to 2-D and the 2-D tests on 1-D, face by face. The result is 1 for a hit, 0 for a
 * miss and -1 for an unsupported k; after a miss the outputs may hold raw determinants, so read
 * them only after a 1.
 */
#include "Core/SimplexIntersection.h"

#include <cmath>

#include "Core/ExactPredicates.h"

namespace {

// Zero agrees with both signs; NaN agrees with nothing.
inline bool sameSign(double a, double b) { return (a <= 0.0 && b <= 0.0) || (a >= 0.0 && b >= 0.0); }

// A lower-dimensional test that found the common point on one face; the
// weight of the point left out is 0.
inline bool held(int result, double* leftOut) {
  // Anything but 1 leaves the weight alone, so the caller can go on to the next face.
  if (result != 1) return false;
  *leftOut = 0.0;
  return true;
}

inline double O3(const double* a, const double* b, const double* c, const double* d) {
  return orientation3d(a, b, c, d);
}

inline double O2(const double* a, const double* b, const double* c) { return orientation2d(a, b, c); }

// Point x0 against the tetrahedron x1..x4.
int pointTetrahedron(const double* x0, const double* x1, const double* x2, const double* x3,
                     const double* x4, double* a0, double* a1, double* a2, double* a3, double* a4) {
  *a1 = -O3(x0, x2, x3, x4);
  *a2 = O3(x0, x1, x3, x4);
  // Each value is the determinant with x0 in place of one vertex. Because x0 is passed first
  // instead of in that vertex's position, the signs alternate.
  if (!sameSign(*a1, *a2)) return 0;
  *a3 = -O3(x0, x1, x2, x4);
  // Comparing neighbours alone would not do, since zero agrees with both signs: 1, 0, -1 would
  // pass as a chain although 1 and -1 disagree.
  if (!sameSign(*a1, *a3) || !sameSign(*a2, *a3)) return 0;
  *a4 = O3(x0, x1, x2, x3);
  if (!sameSign(*a4, *a1) || !sameSign(*a4, *a2) || !sameSign(*a4, *a3)) return 0;
  *a0 = 1.0;
  const double sum = *a1 + *a2 + *a3 + *a4;
  // The terms agree in sign here, so they cannot cancel. Dividing by the sum also removes the
  // tetrahedron's orientation: all-negative values give positive weights.
  if (sum != 0.0) {
    *a1 /= sum;
    *a2 /= sum;
    *a3 /= sum;
    *a4 /= sum;
    return 1;
  }
  // A flat tetrahedron with x0 in its plane: the point lies in one of its faces.
  if (held(projectedSimplexIntersection2d(1, x0, x2, x3, x4, a0, a2, a3, a4), a1)) return 1;
  if (held(projectedSimplexIntersection2d(1, x0, x1, x3, x4, a0, a1, a3, a4), a2)) return 1;
  if (held(projectedSimplexIntersection2d(1, x0, x1, x2, x4, a0, a1, a2, a4), a3)) return 1;
  if (held(projectedSimplexIntersection2d(1, x0, x1, x2, x3, a0, a1, a2, a3), a4)) return 1;
  return 0;
}

// Segment x0x1 against the triangle x2x3x4.
int segmentTriangle(const double* x0, const double* x1, const double* x2, const double* x3,
                    const double* x4, double* a0, double* a1, double* a2, double* a3, double* a4) {
  *a0 = O3(x1, x2, x3, x4);
  *a1 = -O3(x0, x2, x3, x4);
  // Agreement means that the endpoints are not strictly on the same side of the triangle's plane.
  // Each endpoint's weight comes from the other's distance: x0 at height 1 and x1 at height -3
  // give 0.75 and 0.25, which puts the point at height 0.
  if (!sameSign(*a0, *a1)) return 0;
  *a2 = O3(x0, x1, x3, x4);
  *a3 = -O3(x0, x1, x2, x4);
  if (!sameSign(*a2, *a3)) return 0;
  *a4 = O3(x0, x1, x2, x3);
  if (!sameSign(*a2, *a4) || !sameSign(*a3, *a4)) return 0;
  const double segmentSum = *a0 + *a1;
  const double triangleSum = *a2 + *a3 + *a4;
  // Segment and triangle are normalised separately, so both divisors must be nonzero.
  if (segmentSum != 0.0 && triangleSum != 0.0) {
    *a0 /= segmentSum;
    *a1 /= segmentSum;
    *a2 /= triangleSum;
    *a3 /= triangleSum;
    *a4 /= triangleSum;
    return 1;
  }
  // Coplanar: an endpoint in the triangle, or the segment across one of its edges.
  if (held(projectedSimplexIntersection2d(1, x1, x2, x3, x4, a1, a2, a3, a4), a0)) return 1;
  if (held(projectedSimplexIntersection2d(1, x0, x2, x3, x4, a0, a2, a3, a4), a1)) return 1;
  // These edge tests find a segment that crosses the triangle with both ends outside it.
  if (held(projectedSimplexIntersection2d(2, x0, x1, x3, x4, a0, a1, a3, a4), a2)) return 1;
  if (held(projectedSimplexIntersection2d(2, x0, x1, x2, x4, a0, a1, a2, a4), a3)) return 1;
  if (held(projectedSimplexIntersection2d(2, x0, x1, x2, x3, a0, a1, a2, a3), a4)) return 1;
  return 0;
}

// Point x0 against the triangle x1x2x3 in the plane.
int pointTriangle2d(const double* x0, const double* x1, const double* x2, const double* x3,
                    double* a0, double* a1, double* a2, double* a3) {
  *a1 = -O2(x0, x2, x3);
  *a2 = O2(x0, x1, x3);
  if (!sameSign(*a1, *a2)) return 0;
  *a3 = -O2(x0, x1, x2);
  if (!sameSign(*a1, *a3) || !sameSign(*a2, *a3)) return 0;
  const double sum = *a1 + *a2 + *a3;
  // For the point (0.25, 0.25) in the triangle (0, 0), (1, 0), (0, 1) the three values share a
  // sign and stand as 2:1:1, giving weights 0.5, 0.25, 0.25.
  if (sum != 0.0) {
    *a0 = 1.0;
    *a1 /= sum;
    *a2 /= sum;
    *a3 /= sum;
    return 1;
  }
  // A collinear triangle: the point lies on one of its edges.
  if (held(simplexIntersection1d(1, x0, x1, x2, a0, a1, a2), a3)) return 1;
  if (held(simplexIntersection1d(1, x0, x1, x3, a0, a1, a3), a2)) return 1;
  if (held(simplexIntersection1d(1, x0, x2, x3, a0, a2, a3), a1)) return 1;
  return 0;
}

// Segments x0x1 and x2x3 in the plane.
int segmentSegment2d(const double* x0, const double* x1, const double* x2, const double* x3,
                     double* a0, double* a1, double* a2, double* a3) {
  *a0 = O2(x1, x2, x3);
  *a1 = -O2(x0, x2, x3);
  if (!sameSign(*a0, *a1)) return 0;
  *a2 = O2(x0, x1, x3);
  *a3 = -O2(x0, x1, x2);
  if (!sameSign(*a2, *a3)) return 0;
  const double firstSum = *a0 + *a1;
  const double secondSum = *a2 + *a3;
  if (firstSum != 0.0 && secondSum != 0.0) {
    *a0 /= firstSum;
    *a1 /= firstSum;
    *a2 /= secondSum;
    *a3 /= secondSum;
    return 1;
  }
  // Collinear: an endpoint of one segment lies on the other.
  if (held(simplexIntersection1d(1, x0, x2, x3, a0, a2, a3), a1)) return 1;
  // When collinear segments overlap, some endpoint lies on the other segment, so testing the four
  // endpoints is enough.
  if (held(simplexIntersection1d(1, x1, x2, x3, a1, a2, a3), a0)) return 1;
  if (held(simplexIntersection1d(1, x2, x0, x1, a2, a0, a1), a3)) return 1;
  if (held(simplexIntersection1d(1, x3, x0, x1, a3, a0, a1), a2)) return 1;
  return 0;
}

}  // namespace

int simplexIntersection3d(int k, const double* x0, const double* x1, const double* x2,
                          const double* x3, const double* x4, double* alpha0, double* alpha1,
                          double* alpha2, double* alpha3, double* alpha4) {
  switch (k) {
    case 1:
      return pointTetrahedron(x0, x1, x2, x3, x4, alpha0, alpha1, alpha2, alpha3, alpha4);
    case 2:
      return segmentTriangle(x0, x1, x2, x3, x4, alpha0, alpha1, alpha2, alpha3, alpha4);
    case 3:
    case 4:
      // Reversing the points turns triangle-segment into segment-triangle and tetrahedron-point
      // into point-tetrahedron. The weight pointers must be reversed alike so that each weight
      // stays with its point.
      return simplexIntersection3d(5 - k, x4, x3, x2, x1, x0, alpha4, alpha3, alpha2, alpha1, alpha0);
    default:
      return -1;
  }
}

int simplexIntersection2d(int k, const double* x0, const double* x1, const double* x2,
                          const double* x3, double* alpha0, double* alpha1, double* alpha2,
                          double* alpha3) {
  switch (k) {
    case 1:
      return pointTriangle2d(x0, x1, x2, x3, alpha0, alpha1, alpha2, alpha3);
    case 2:
      return segmentSegment2d(x0, x1, x2, x3, alpha0, alpha1, alpha2, alpha3);
    case 3:
      return pointTriangle2d(x3, x2, x1, x0, alpha3, alpha2, alpha1, alpha0);
    default:
      return -1;
  }
}

// Intersects coplanar simplices in 3-D by solving the 2-D problem in the three coordinate planes
// and keeping the weights that fit best in space. The outputs are written only on a hit.
int projectedSimplexIntersection2d(int k, const double* x0, const double* x1, const double* x2,
                                   const double* x3, double* alpha0, double* alpha1,
                                   double* alpha2, double* alpha3) {
  if (k != 1 && k != 2) return -1;
  // Coordinate pairs of the (y, z), (x, z) and (x, y) planes.
  static constexpr int kPlanes[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  const double* points[4] = {x0, x1, x2, x3};
  double weights[3][4];
  double residual[3];
  for (int plane = 0; plane < 3; ++plane) {
    double projected[4][2];
    for (int i = 0; i < 4; ++i) {
      projected[i][0] = points[i][kPlanes[plane][0]];
      projected[i][1] = points[i][kPlanes[plane][1]];
    }
    double* w = weights[plane];
    // A point common to both simplices stays common in each projection, so one miss rules out an
    // intersection.
    if (simplexIntersection2d(k, projected[0], projected[1], projected[2], projected[3], &w[0],
                              &w[1], &w[2], &w[3]) != 1) {
      return 0;
    }
    // How far the weights are from giving one common point in 3-D.
    residual[plane] = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      const double difference =
          k == 1 ? w[1] * x1[axis] + w[2] * x2[axis] + w[3] * x3[axis] - w[0] * x0[axis]
                 : w[2] * x2[axis] + w[3] * x3[axis] - (w[0] * x0[axis] + w[1] * x1[axis]);
      residual[plane] += std::abs(difference);
    }
  }
  // A plane that sees the triangle edge-on can give weights that are wrong in space. For the point
  // (0.25, 0.25, 0) in the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), the first two planes each
  // leave a residual of 0.25 and (x, y) leaves 0, so its weights are taken.
  int best = 2;
  if (residual[0] <= residual[1] && residual[0] <= residual[2]) {
    best = 0;
  } else if (residual[1] <= residual[2]) {
    best = 1;
  }
  *alpha0 = weights[best][0];
  *alpha1 = weights[best][1];
  *alpha2 = weights[best][2];
  *alpha3 = weights[best][3];
  return 1;
}

// Point x0 against the segment x1x2, all with two coordinates. Only the coordinate ranges are
// checked, so the three points must already be collinear: (1, 0) would pass against the segment
// (0, 0) to (1, 1).
int simplexIntersection1d(int /*k*/, const double* x0, const double* x1, const double* x2,
                          double* alpha0, double* alpha1, double* alpha2) {
  // Each coordinate on its own, the second first; both must hold the point.
  double pair[2][2];
  for (const int c : {1, 0}) {
    const double a = x1[c], b = x0[c], e = x2[c];
    if (a < e) {
      if (!(a <= b && b <= e)) return 0;
    } else if (a > e) {
      if (!(e <= b && b <= a)) return 0;
    } else if (!(b == a)) {
      return 0;  // also NaN
    }
    // The ends agree in this coordinate, so any split fits it; halves avoid a division by zero.
    if (a == e) {
      pair[c][0] = 0.5;
      pair[c][1] = 0.5;
    } else {
      // For ends 2 and 6 and a point at 3 the weights are 0.75 and 0.25. With descending ends both
      // differences change sign and the quotients stay positive.
      pair[c][0] = (e - b) / (e - a);
      pair[c][1] = (b - a) / (e - a);
    }
  }
  const auto residual = [&](const double* w) {
    return std::abs(w[0] * x1[0] - x0[0] + w[1] * x2[0]) + std::abs(w[0] * x1[1] - x0[1] + w[1] * x2[1]);
  };
  // Each pair is judged on both coordinates, because the halves from a constant coordinate say
  // nothing about the position. For (3, 0) on the segment (2, 0) to (6, 0), the second
  // coordinate's halves miss by 1 and the first coordinate's pair fits exactly.
  const double* chosen = residual(pair[0]) < residual(pair[1]) ? pair[0] : pair[1];
  *alpha0 = 1.0;
  *alpha1 = chosen[0];
  *alpha2 = chosen[1];
  return 1;
}
