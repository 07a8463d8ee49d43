#include "Halden/verticesQuery.h"

#include <algorithm>
#include <cmath>
#include <utility>

using Eigen::Vector3d;

namespace {

int signOf(double x) { return x > 0.0 ? 1 : (x < 0.0 ? -1 : 0); }

/// Sorts the indices ascending by adjacent exchanges; true when their number was odd.
template <std::size_t N>
bool sortWithParity(std::array<int, N>& v) {
  bool odd = false;
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j + 1 < N - i; ++j) {
      if (v[j] > v[j + 1]) {
        std::swap(v[j], v[j + 1]);
        odd = !odd;
      }
    }
  }
  return odd;
}

/// The 4 x 4 in-sphere matrix rows (pk - p, (pk + p) . (pk - p)), in doubles.
double inSphereDeterminant(const Vector3d& p, const Vector3d* const q[4]) {
  double m[4][4];
  for (int k = 0; k < 4; ++k) {
    const Vector3d d = *q[k] - p;
    m[k][0] = d[0];
    m[k][1] = d[1];
    m[k][2] = d[2];
    m[k][3] = (*q[k] + p).dot(d);
  }
  const double s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
  const double s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
  const double s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
  const double s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
  const double s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
  const double s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
  const double c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
  const double c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
  const double c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
  const double c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
  const double c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
  const double c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

/// |p - M|^2 and R^2 for the circumcircle (M, R) of triangle (a, b, c), in doubles.
std::pair<double, double> triangleSphereTerms(const Vector3d& p, const Vector3d& a, const Vector3d& b,
                                              const Vector3d& c) {
  const Vector3d n = (c - b).cross(b - a);
  const double nn = n.squaredNorm();
  const double ab = (b - a).squaredNorm(), bc = (c - b).squaredNorm(), ca = (a - c).squaredNorm();
  const double alpha = (b - a).dot(a - c) * bc;
  const double beta = (c - b).dot(b - a) * ca;
  const double gamma = (a - c).dot(c - b) * ab;
  const Vector3d center = -(alpha * a + beta * b + gamma * c) / (2.0 * nn);
  return {(p - center).squaredNorm(), bc * ab * ca / (4.0 * nn)};
}

int compareTerms(const std::pair<double, double>& t) {
  return t.first > t.second ? 1 : (t.first < t.second ? -1 : 0);
}

}  // namespace

// ---------------------------------------------------------------- floating point

VerticesQuery::VerticesQuery(int numVertices, const Vector3d* positions)
    : vertices(positions, positions + std::max(numVertices, 0)) {}

VerticesQuery::~VerticesQuery() = default;

void VerticesQuery::addVertex(const Vector3d& position) { vertices.push_back(position); }

int VerticesQuery::orientation(const Vector3d& p, int a, int b, int c) {
  std::array<int, 3> v{a, b, c};
  const bool odd = sortWithParity(v);
  const Vector3d& pa = position(v[0]);
  const double det = (position(v[1]) - pa).cross(position(v[2]) - pa).dot(p - pa);
  const int s = signOf(det);
  return odd ? -s : s;
}

int VerticesQuery::orientation(int p, int a, int b, int c) { return orientation(position(p), a, b, c); }

int VerticesQuery::inTetrahedron(const Vector3d& p, int a, int b, int c, int d) {
  const int e = orientation(p, b, c, d);
  if (e >= 1) return 1;
  const int f = orientation(p, a, c, d);
  if (f < 0) return 1;
  const int g = orientation(p, a, b, d);
  if (g >= 1) return 1;
  const int h = orientation(p, a, b, c);
  if (h < 0) return 1;
  return (e != 0 && f != 0 && g != 0 && h != 0) ? -1 : 0;
}

int VerticesQuery::inTetrahedron(int p, int a, int b, int c, int d) {
  return inTetrahedron(position(p), a, b, c, d);
}

int VerticesQuery::inTriangleSphere(const Vector3d& p, int a, int b, int c) {
  return compareTerms(triangleSphereTerms(p, position(a), position(b), position(c)));
}

int VerticesQuery::inTriangleSphere(int p, int a, int b, int c) {
  return inTriangleSphere(position(p), a, b, c);
}

int VerticesQuery::inSphere(const Vector3d& p, int a, int b, int c, int d) {
  std::array<int, 4> v{a, b, c, d};
  const bool odd = sortWithParity(v);
  const Vector3d* q[4] = {&position(v[0]), &position(v[1]), &position(v[2]), &position(v[3])};
  const int s = signOf(inSphereDeterminant(p, q));
  return odd ? -s : s;
}

int VerticesQuery::inSphere(int p, int a, int b, int c, int d) { return inSphere(position(p), a, b, c, d); }

void VerticesQuery::computeInformation(double epsilon, PointSetInformation& info) const {
  const int n = numVertices();
  info = PointSetInformation();
  if (n == 0) return;
  info.min = info.max = vertices[0];
  std::array<int, 3> minIndex{0, 0, 0}, maxIndex{0, 0, 0};
  for (int i = 1; i < n; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      const double x = vertices[i][axis];
      if (x < info.min[axis]) {
        info.min[axis] = x;
        minIndex[axis] = i;
      } else if (x > info.max[axis]) {
        info.max[axis] = x;
        maxIndex[axis] = i;
      }
    }
  }
  info.maxRange = info.max[0] - info.min[0];
  info.extreme[0] = minIndex[0];
  info.extreme[1] = maxIndex[0];
  for (int axis = 1; axis < 3; ++axis) {
    const double range = info.max[axis] - info.min[axis];
    if (range > info.maxRange) {
      info.maxRange = range;
      info.extreme[0] = minIndex[axis];
      info.extreme[1] = maxIndex[axis];
    }
  }
  info.origin = vertices[info.extreme[0]];
  if (epsilon > info.maxRange) {
    info.dimension = 0;
    info.extreme[1] = info.extreme[2] = info.extreme[3] = info.extreme[0];
    return;
  }

  info.direction[0] = (vertices[info.extreme[1]] - info.origin).normalized();
  double largest = 0.0;
  info.extreme[2] = info.extreme[0];
  for (int i = 0; i < n; ++i) {
    const Vector3d d = vertices[i] - info.origin;
    const double distance = (d - d.dot(info.direction[0]) * info.direction[0]).norm();
    if (distance > largest) {
      largest = distance;
      info.extreme[2] = i;
    }
  }
  if (largest < epsilon * info.maxRange) {
    info.dimension = 1;
    info.extreme[2] = info.extreme[3] = info.extreme[1];
    return;
  }

  const Vector3d d2 = vertices[info.extreme[2]] - info.origin;
  info.direction[1] = (d2 - d2.dot(info.direction[0]) * info.direction[0]).normalized();
  info.direction[2] = info.direction[0].cross(info.direction[1]);
  largest = 0.0;
  int sign = 0;
  info.extreme[3] = info.extreme[0];
  for (int i = 0; i < n; ++i) {
    const double distance = (vertices[i] - info.origin).dot(info.direction[2]);
    if (std::abs(distance) > largest) {
      largest = std::abs(distance);
      info.extreme[3] = i;
      sign = distance >= 0.0 ? 1 : -1;
    }
  }
  if (largest < epsilon * info.maxRange) {
    info.dimension = 2;
    info.extreme[3] = info.extreme[2];
    return;
  }
  info.dimension = 3;
  info.positiveOrientation = sign == 1;
}

int VerticesQuery::classifySegmentThroughTriangle(const std::array<int, 3>& t, int d, int f) {
  int lastZero = -1;
  for (int k = 0; k < 3; ++k) {
    const int s = orientation(f, t[(k + 1) % 3], t[(k + 2) % 3], d);
    if (s == 1) return k;
    if (s == 0) lastZero = k;
  }
  return lastZero < 0 ? 8 : 4 + lastZero;
}

// ---------------------------------------------------------------- exact

VerticesQueryRational::VerticesQueryRational(int numVertices, const Vector3d* positions)
    : VerticesQuery(numVertices, positions),
      rationalVertices(vertices.size()),
      converted(vertices.size(), false) {}

VerticesQueryRational::~VerticesQueryRational() = default;

void VerticesQueryRational::addVertex(const Vector3d& position) {
  VerticesQuery::addVertex(position);
  rationalVertices.emplace_back();
  converted.push_back(false);
}

const RationalVector3& VerticesQueryRational::rationalVertex(int i) {
  const auto slot = static_cast<std::size_t>(i);
  if (!converted[slot]) {
    const Vector3d& p = vertices[slot];
    rationalVertices[slot] = std::make_unique<RationalVector3>(p[0], p[1], p[2]);
    converted[slot] = true;
  }
  return *rationalVertices[slot];
}

int VerticesQueryRational::orientationExact(const RationalVector3& p, int a, int b, int c) {
  // The smallest index first, orientation kept: both balls of a face share one plane.
  std::array<int, 3> key{a, b, c};
  if (b < a && b < c) key = {b, c, a};
  if (c < a && c < b) key = {c, a, b};
  auto it = planeCache.find(key);
  if (it == planeCache.end()) {
    if (planeCache.size() >= kMaxCachedPlanes) planeCache.clear();
    const RationalVector3& pa = rationalVertex(key[0]);
    const RationalVector3 n = (rationalVertex(key[1]) - pa).cross(rationalVertex(key[2]) - pa);
    const Rational offset = -n.dot(pa);
    it = planeCache.emplace(key, Plane{n, offset}).first;
  }
  return (it->second.normal.dot(p) + it->second.offset).doubleSign();
}

int VerticesQueryRational::orientation(const Vector3d& p, int a, int b, int c) {
  return orientationExact(RationalVector3(p[0], p[1], p[2]), a, b, c);
}

int VerticesQueryRational::orientation(int p, int a, int b, int c) {
  return orientationExact(rationalVertex(p), a, b, c);
}

int VerticesQueryRational::inTetrahedronExact(const RationalVector3& p, int a, int b, int c, int d) {
  const int e = orientationExact(p, b, c, d);
  if (e >= 1) return 1;
  const int f = orientationExact(p, a, c, d);
  if (f < 0) return 1;
  const int g = orientationExact(p, a, b, d);
  if (g >= 1) return 1;
  const int h = orientationExact(p, a, b, c);
  if (h < 0) return 1;
  return (e != 0 && f != 0 && g != 0 && h != 0) ? -1 : 0;
}

int VerticesQueryRational::inTetrahedron(const Vector3d& p, int a, int b, int c, int d) {
  return inTetrahedronExact(RationalVector3(p[0], p[1], p[2]), a, b, c, d);
}

int VerticesQueryRational::inTetrahedron(int p, int a, int b, int c, int d) {
  return inTetrahedronExact(rationalVertex(p), a, b, c, d);
}

int VerticesQueryRational::inTriangleSphere(const Vector3d& position, int a, int b, int c) {
  std::array<int, 3> v{a, b, c};
  std::sort(v.begin(), v.end());
  const RationalVector3 p(position[0], position[1], position[2]);
  const RationalVector3 &pa = rationalVertex(v[0]), &pb = rationalVertex(v[1]), &pc = rationalVertex(v[2]);
  const RationalVector3 n = (pc - pb).cross(pb - pa);
  const Rational nn = n.dot(n);
  const Rational ab = (pb - pa).dot(pb - pa), bc = (pc - pb).dot(pc - pb), ca = (pa - pc).dot(pa - pc);
  const Rational alpha = (pb - pa).dot(pa - pc) * bc;
  const Rational beta = (pc - pb).dot(pb - pa) * ca;
  const Rational gamma = (pa - pc).dot(pc - pb) * ab;
  // M = -(alpha pa + beta pb + gamma pc) / (2 nn) and R^2 = ab bc ca / (4 nn);
  // both sides times (2 nn)^2 > 0 keep the comparison and need no division.
  const Rational twice = nn + nn;
  const RationalVector3 scaled = twice * p + (alpha * pa + beta * pb + gamma * pc);
  return scaled.dot(scaled).compare(ab * bc * ca * nn);
}

int VerticesQueryRational::inSphereExact(const RationalVector3& p, int a, int b, int c, int d) {
  std::array<std::array<Rational, 4>, 4> m;
  const int index[4] = {a, b, c, d};
  for (int k = 0; k < 4; ++k) {
    const RationalVector3& q = rationalVertex(index[k]);
    const RationalVector3 difference = q - p;
    m[k][0] = difference.x;
    m[k][1] = difference.y;
    m[k][2] = difference.z;
    m[k][3] = (q + p).dot(difference);
  }
  return determinant4x4(m).sign();
}

int VerticesQueryRational::inSphere(const Vector3d& p, int a, int b, int c, int d) {
  return inSphereExact(RationalVector3(p[0], p[1], p[2]), a, b, c, d);
}

int VerticesQueryRational::inSphere(int p, int a, int b, int c, int d) {
  return inSphereExact(rationalVertex(p), a, b, c, d);
}

// ---------------------------------------------------------------- filtered

VerticesQueryFiltered::VerticesQueryFiltered(int numVertices, const Vector3d* positions, double eps)
    : VerticesQuery(numVertices, positions),
      epsilon(eps),
      exact(std::make_unique<VerticesQueryRational>(numVertices, positions)) {}

VerticesQueryFiltered::~VerticesQueryFiltered() = default;

void VerticesQueryFiltered::addVertex(const Vector3d& position) {
  VerticesQuery::addVertex(position);
  exact->addVertex(position);
}

int VerticesQueryFiltered::orientation(const Vector3d& p, int a, int b, int c) {
  const Vector3d& pa = position(a);
  const Vector3d w = p - pa, u = position(b) - pa, v = position(c) - pa;
  const double det = u.cross(v).dot(w);
  const double bound = epsilon * w.norm() * u.norm() * v.norm();
  if (bound <= std::abs(det)) return signOf(det);  // false for NaN
  return exact->orientation(p, a, b, c);
}

int VerticesQueryFiltered::inTriangleSphere(const Vector3d& p, int a, int b, int c) {
  const Vector3d &pa = position(a), &pb = position(b), &pc = position(c);
  const auto terms = triangleSphereTerms(p, pa, pb, pc);
  const double bound =
      epsilon * (pb - pa).squaredNorm() * (pc - pb).squaredNorm() * (pa - pc).squaredNorm();
  if (std::abs(terms.first - terms.second) > bound) return compareTerms(terms);
  std::array<int, 3> v{a, b, c};
  std::sort(v.begin(), v.end());
  return exact->inTriangleSphere(p, v[0], v[1], v[2]);
}

int VerticesQueryFiltered::inSphere(const Vector3d& p, int a, int b, int c, int d) {
  const Vector3d* q[4] = {&position(a), &position(b), &position(c), &position(d)};
  const double det = inSphereDeterminant(p, q);
  double bound = epsilon;
  for (const Vector3d* qk : q) {
    const Vector3d difference = *qk - p;
    const double lifted = (*qk + p).dot(difference);
    bound *= std::sqrt(difference.squaredNorm() + lifted * lifted);
  }
  if (bound <= std::abs(det)) return signOf(det);
  return exact->inSphere(p, a, b, c, d);
}
