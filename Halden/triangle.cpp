#include "Halden/triangle.h"

#include <algorithm>
#include <cmath>

#include "Halden/boundingBox.h"

using Eigen::Vector3d;

ClosestPointOnTriangleResult closestPointOnTriangle(const Vector3d& p, const Vector3d& a,
                                                    const Vector3d& b, const Vector3d& c) {
  // Voronoi regions of the vertices first, then of the edges, then the face;
  // every comparison includes equality, so a border goes to the earlier region.
  const Vector3d ab = b - a;
  const Vector3d ac = c - a;
  const Vector3d ap = p - a;
  const double abp = ap.dot(ab);  // (p-a).(b-a)
  const double acp = ap.dot(ac);  // (p-a).(c-a)
  if (abp <= 0.0 && acp <= 0.0) return {a, Vector3d(1.0, 0.0, 0.0), 0};

  const Vector3d bp = p - b;
  const double bap = bp.dot(a - b);  // (p-b).(a-b)
  const double bcp = bp.dot(c - b);  // (p-b).(c-b)
  if (bap <= 0.0 && bcp <= 0.0) return {b, Vector3d(0.0, 1.0, 0.0), 1};

  const Vector3d cp = p - c;
  const double cap = cp.dot(a - c);  // (p-c).(a-c)
  const double cbp = cp.dot(b - c);  // (p-c).(b-c)
  if (cap <= 0.0 && cbp <= 0.0) return {c, Vector3d(0.0, 0.0, 1.0), 2};

  const Vector3d normal = ab.cross(ac);
  const double vc = normal.dot(ap.cross(bp));
  const double va = normal.dot(bp.cross(cp));
  const double vb = normal.dot(cp.cross(ap));

  // An edge region needs an edge of some length: with two corners in one
  // point its parameter would be 0 / 0, and the other edge (the same segment)
  // takes the point instead.
  if (vc <= 0.0 && abp >= 0.0 && bap >= 0.0 && abp + bap > 0.0) {
    const double s = abp / (abp + bap);
    return {a + s * ab, Vector3d(1.0 - s, s, 0.0), 3};
  }
  if (va <= 0.0 && bcp >= 0.0 && cbp >= 0.0 && bcp + cbp > 0.0) {
    const double s = bcp / (bcp + cbp);
    return {b + s * (c - b), Vector3d(0.0, 1.0 - s, s), 4};
  }
  if (vb <= 0.0 && acp >= 0.0 && cap >= 0.0 && acp + cap > 0.0) {
    const double s = acp / (acp + cap);
    return {a + s * ac, Vector3d(1.0 - s, 0.0, s), 5};
  }
  const double sum = va + vb + vc;
  const double wa = va / sum;
  const double wb = vb / sum;
  const double wc = 1.0 - wa - wb;
  return {wa * a + wb * b + wc * c, Vector3d(wa, wb, wc), 6};
}

IndexedTriangle::IndexedTriangle(const Vector3d& q0, const Vector3d& q1, const Vector3d& q2)
    : p0(q0), p1(q1), p2(q2) {}

int IndexedTriangle::intersectSegment(const Vector3d& s0, const Vector3d& s1,
                                      Vector3d& point) const {
  const Vector3d u = p1 - p0;
  const Vector3d v = p2 - p0;
  const Vector3d normal = u.cross(v);
  if (normal[0] == 0.0 && normal[1] == 0.0 && normal[2] == 0.0) return -1;

  const Vector3d d = s1 - s0;
  const double den = normal.dot(d);
  const double num = -normal.dot(s0 - p0);
  if (den == 0.0) return num == 0.0 ? 2 : 0;
  const double r = num / den;
  if (r < 0.0 || r > 1.0) return 0;

  point = s0 + r * d;
  const Vector3d w = point - p0;
  const double uv = u.dot(v);
  const double uu = u.dot(u);
  const double vv = v.dot(v);
  const double wu = w.dot(u);
  const double wv = w.dot(v);
  const double D = uv * uv - uu * vv;
  const double s = (uv * wv - vv * wu) / D;
  if (s < 0.0 || s > 1.0) return 0;
  const double t = (uv * wu - uu * wv) / D;
  return (t >= 0.0 && s + t <= 1.0) ? 1 : 0;
}

FramedTriangle::FramedTriangle(const Vector3d& q0, const Vector3d& q1, const Vector3d& q2)
    : IndexedTriangle(q0, q1, q2) {
  computeFrame();
}

namespace {
constexpr double frameTolerance = 1e-6;

FramedTriangle::Line lineThrough(double cx, double cy, double px, double py) {
  return {cx, cy, -(cx * px + cy * py)};
}
}  // namespace

void FramedTriangle::computeFrame() {
  const Vector3d* corners[3] = {&p0, &p1, &p2};
  const double squaredLengths[3] = {(p1 - p0).squaredNorm(), (p2 - p1).squaredNorm(),
                                    (p0 - p2).squaredNorm()};
  // The longest edge; a later edge wins a tie, and a NaN length never wins.
  int k = -1;
  double longest = -1.0;
  for (int i = 0; i < 3; ++i) {
    if (squaredLengths[i] >= longest) {
      longest = squaredLengths[i];
      k = i;
    }
  }
  if (k < 0) {
    corelog::StreamLogger(corelog::Verbosity_WARNING, __FILE__, __LINE__)
        << "Warning: an internal index is negative.";
    k = 0;
  }
  for (int i = 0; i < 3; ++i) {
    featurePermutation[i] = (k + i) % 3;
    featurePermutation[3 + i] = 3 + (k + i) % 3;
  }
  const Vector3d& q0 = *corners[k];
  const Vector3d& q1 = *corners[(k + 1) % 3];
  const Vector3d& q2 = *corners[(k + 2) % 3];

  sidea = (q1 - q0).norm();
  sideb = (q2 - q1).norm();
  sidec = (q0 - q2).norm();
  e1 = (q1 - q0) / sidea;
  const Vector3d cross = (q1 - q0).cross(q2 - q0);
  n = cross / cross.norm();  // NaN for collinear corners, never silently zero
  e2 = n.cross(e1);
  t = Vector3d(-e1.dot(q0), -e2.dot(q0), -n.dot(q0));

  const auto local = [this](const Vector3d& p) {
    return Vector3d(e1.dot(p) + t[0], e2.dot(p) + t[1], n.dot(p) + t[2]);
  };
  const int warning = corelog::Verbosity_WARNING;
  if (local(q0).squaredNorm() > frameTolerance) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: transformation does not map p0 vector to the origin.";
  }
  if (sidea < -frameTolerance) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: distance parameter a=" << sidea << " is negative.";
  }
  if (sidea == 0.0) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: distance parameter a=" << sidea << " is zero. Degenerate triangle?";
  }
  if ((local(q1) - Vector3d(sidea, 0.0, 0.0)).squaredNorm() > frameTolerance) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: transformation does not map p1 vector to (a,0,0).";
  }
  const Vector3d l2 = local(q2);
  const double x2 = l2[0];
  const double y2 = l2[1];
  const double z2 = l2[2];
  if (std::abs(z2) > frameTolerance) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: transformation does not map p2 vector into the xy plane (z=" << z2 << ").";
  }
  if (y2 < -frameTolerance) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: transformation does not map p2 vector into the upper half of the xy plane. (y="
        << y2 << ").";
  }
  if (x2 < -frameTolerance) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: transformation does not map p2 vector into the positive right half of the xy "
           "plane. (x="
        << x2 << ").";
  }
  if (x2 > sidea + frameTolerance) {
    corelog::StreamLogger(warning, __FILE__, __LINE__)
        << "Warning: transformation does not map p2 vector into a vector with smaller x-coordinate "
           "than sidea="
        << sidea << " (x=" << x2 << ").";
  }

  area = sidea * 0.5 * y2;

  const double dx12 = x2 - sidea;
  const double l12 = std::sqrt(dx12 * dx12 + y2 * y2);
  const double l20 = std::sqrt(x2 * x2 + y2 * y2);
  lines[0] = lineThrough(y2 / l12, -dx12 / l12, sidea, 0.0);
  lines[1] = lineThrough(-y2 / l20, x2 / l20, x2, y2);
  lines[2] = lineThrough(dx12 / l12, y2 / l12, sidea, 0.0);
  lines[3] = lineThrough(dx12 / l12, y2 / l12, x2, y2);
  lines[4] = lineThrough(-x2 / l20, -y2 / l20, x2, y2);
  lines[5] = lineThrough(-x2 / l20, -y2 / l20, 0.0, 0.0);
}

double FramedTriangle::squaredDistanceToPoint(const Vector3d& p, int& feature) const {
  const double x = e1.dot(p) + t[0];
  const double y = e2.dot(p) + t[1];
  const double z = n.dot(p) + t[2];
  const double zz = z * z;

  if (y <= 0.0) {  // on or below the longest edge
    if (x < 0.0) {
      feature = featurePermutation[0];
      return zz + (x * x + y * y);
    }
    if (x > sidea) {
      feature = featurePermutation[1];
      const double dx = x - sidea;
      return zz + (dx * dx + y * y);
    }
    feature = featurePermutation[3];
    return zz + y * y;
  }

  bool beyondQ2 = false;
  const double e = lines[0](x, y);  // outside distance of q1-q2
  if (e >= 0.0) {
    const double f = lines[2](x, y);
    if (f <= 0.0) {
      feature = featurePermutation[1];
      return zz + (f * f + e * e);
    }
    if (lines[3](x, y) < 0.0) {
      feature = featurePermutation[4];
      return zz + e * e;
    }
    beyondQ2 = true;
  }

  const double g = lines[1](x, y);  // outside distance of q2-q0
  if (g < 0.0 && !beyondQ2) {
    feature = 6;
    return zz;
  }
  const double h = lines[4](x, y);
  if (h <= 0.0) {
    feature = featurePermutation[2];
    return zz + (h * h + g * g);
  }
  const double m = lines[5](x, y);
  if (m >= 0.0) {
    feature = featurePermutation[0];
    return zz + (m * m + g * g);
  }
  feature = featurePermutation[5];
  return zz + g * g;
}

PseudoNormalTriangle::PseudoNormalTriangle(const Vector3d& q0, const Vector3d& q1,
                                           const Vector3d& q2,
                                           const std::array<Vector3d, 7>& normals)
    : FramedTriangle(q0, q1, q2), pseudoNormals(normals) {
  // The frame is set up a second time on the same points; its warnings repeat.
  computeFrame();
  featurePoints[0] = p0;
  featurePoints[1] = p1;
  featurePoints[2] = p2;
  featurePoints[3] = 0.5 * (p0 + p1);
  featurePoints[4] = 0.5 * (p1 + p2);
  featurePoints[5] = 0.5 * (p2 + p0);
  featurePoints[6] = (p0 + p1 + p2) * 0.3333333333333333;
}

namespace {
inline double min3(double a, double b, double c) { return std::min(std::min(a, b), c); }
inline double max3(double a, double b, double c) { return std::max(std::max(a, b), c); }

/// True when the projections q of the three vertices on an axis miss the box's
/// projection [-r, r].
inline bool separates(double q0, double q1, double q2, double r) {
  return min3(q0, q1, q2) > r || max3(q0, q1, q2) < -r;
}

/// The test on coordinates whose products neither overflow nor underflow.
/// `finite`: every input is finite, which the shortcuts below need.
bool overlapInRange(const Vector3d& center, const Vector3d& h, const Vector3d& p0, const Vector3d& p1,
                    const Vector3d& p2, bool finite) {
  const Vector3d v0 = p0 - center;
  const Vector3d v1 = p1 - center;
  const Vector3d v2 = p2 - center;

  // The box's own axes.
  for (int axis = 0; axis < 3; ++axis) {
    if (separates(v0[axis], v1[axis], v2[axis], h[axis])) return false;
  }

  // A corner inside the box (as computed) projects within [-r, r] on every
  // edge axis, since rounding to nearest is monotone and symmetric, so no
  // edge axis separates; with corner 0 inside, the plane test passes too,
  // being the same sums taken at that corner and at the two box corners.
  const auto inside = [&h](const Vector3d& v) {
    return std::abs(v[0]) <= h[0] && std::abs(v[1]) <= h[1] && std::abs(v[2]) <= h[2];
  };
  if (finite && inside(v0)) return true;
  const Vector3d edges[3] = {v1 - v0, v2 - v1, v0 - v2};
  if (!finite || (!inside(v1) && !inside(v2))) {
    // Each edge direction crossed with the box's axes x, y and z: the axes
    // (0, ez, -ey), (-ez, 0, ex) and (ey, -ex, 0), written out.
    for (const Vector3d& e : edges) {
      const double ex = e[0], ey = e[1], ez = e[2];
      if (separates(ez * v0[1] - ey * v0[2], ez * v1[1] - ey * v1[2], ez * v2[1] - ey * v2[2],
                    std::abs(ez) * h[1] + std::abs(ey) * h[2])) {
        return false;
      }
      if (separates(-ez * v0[0] + ex * v0[2], -ez * v1[0] + ex * v1[2], -ez * v2[0] + ex * v2[2],
                    std::abs(ez) * h[0] + std::abs(ex) * h[2])) {
        return false;
      }
      if (separates(ey * v0[0] - ex * v0[1], ey * v1[0] - ex * v1[1], ey * v2[0] - ex * v2[1],
                    std::abs(ey) * h[0] + std::abs(ex) * h[1])) {
        return false;
      }
    }
  }

  // The triangle's plane against the box corners nearest and farthest along
  // its normal. A degenerate triangle (zero normal) passes here.
  const Vector3d normal = edges[0].cross(edges[1]);
  const double d = -normal.dot(v0);
  Vector3d vmin;
  Vector3d vmax;
  for (int axis = 0; axis < 3; ++axis) {
    if (normal[axis] < 0.0) {
      vmin[axis] = h[axis];
      vmax[axis] = -h[axis];
    } else {
      vmin[axis] = -h[axis];
      vmax[axis] = h[axis];
    }
  }
  if (normal.dot(vmin) + d > 0.0) return false;
  return normal.dot(vmax) + d >= 0.0;
}

/// Whether the test needs no scaling: every coordinate finite and the largest
/// magnitude zero or within [2^-300, 2^300].
bool inRange(const Vector3d& center, const Vector3d& h, const Vector3d& p0, const Vector3d& p1,
             const Vector3d& p2) {
  // A sum with an infinity or a NaN is not finite; one that overflows only
  // sends the test to the scaling path, which decides the same.
  const Vector3d sum = center + h + p0 + p1 + p2;
  const double largest = std::max(std::max(std::max(center.cwiseAbs().maxCoeff(), h.cwiseAbs().maxCoeff()),
                                           std::max(p0.cwiseAbs().maxCoeff(), p1.cwiseAbs().maxCoeff())),
                                  p2.cwiseAbs().maxCoeff());
  return std::isfinite(sum[0] + sum[1] + sum[2]) && largest <= 0x1p300 && (largest >= 0x1p-300 || largest == 0.0);
}
}  // namespace

bool triangleBoxSeparatingAxisTest(const Vector3d& boxCenter, const Vector3d& halfSides, const Vector3d& q0,
                                   const Vector3d& q1, const Vector3d& q2) {
  // The plane test multiplies three coordinates. Far outside [2^-300, 2^300]
  // such products overflow (a finite triangle would then meet every box) or
  // underflow, so the whole problem is scaled by a power of two, which changes
  // no comparison. Inside that range nothing is scaled.
  if (inRange(boxCenter, halfSides, q0, q1, q2)) return overlapInRange(boxCenter, halfSides, q0, q1, q2, true);
  Vector3d center = boxCenter, h = halfSides, p0 = q0, p1 = q1, p2 = q2;
  const double largest = std::max({center.cwiseAbs().maxCoeff(), h.cwiseAbs().maxCoeff(),
                                   p0.cwiseAbs().maxCoeff(), p1.cwiseAbs().maxCoeff(),
                                   p2.cwiseAbs().maxCoeff()});
  if (std::isfinite(largest) && (largest > 0x1p300 || (largest < 0x1p-300 && largest > 0.0))) {
    int exponent = 0;
    std::frexp(largest, &exponent);
    const auto scale = [exponent](double x) { return std::ldexp(x, -exponent); };
    for (Vector3d* v : {&center, &h, &p0, &p1, &p2}) *v = v->unaryExpr(scale);
  }
  return overlapInRange(center, h, p0, p1, p2, false);
}

bool triangleBoxOverlap(const IndexedTriangle& triangle, const BoundingBox& box) {
  return triangleBoxSeparatingAxisTest(box.center, box.halfSides, triangle.p0, triangle.p1,
                                       triangle.p2);
}

bool triangleBoxOverlapUnscaled(const IndexedTriangle& triangle, const BoundingBox& box) {
  return overlapInRange(box.center, box.halfSides, triangle.p0, triangle.p1, triangle.p2, true);
}

corelog::StreamLogger& writeIndexQuadruple(corelog::StreamLogger& message, int a, int b, int c,
                                           int d) {
  return message << "(" << a << "," << b << "," << c << "," << d << ")";
}
