#include "Halden/verticesQuery.h"

#include "Core/ExactPredicates.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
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
  return determinantByMinors<double>(m);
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
//
// The exact signs are first sought in doubles under a rigorous error bound;
// only the undecided cases go to the rationals. The answers are those of the
// rational evaluation either way.

namespace {

std::once_flag predicatesReady;

/// Every coordinate is 0 or at least 2^-300 in magnitude: then all of them are
/// multiples of 2^-352, a non-zero orientation value is a multiple of 2^-1056,
/// and its exact sign is also the sign of its conversion to a double.
bool orientationCannotUnderflow(const Vector3d* const p[4]) {
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) {
      const double x = std::abs((*p[k])[i]);
      if (x != 0.0 && x < 0x1p-300) return false;
    }
  }
  return true;
}

/// The sign of the in-sphere determinant when doubles settle it, else 2. The
/// determinant is expanded by 2 x 2 minors of the translated coordinates with
/// the lifted column |pk - p|^2 (the same determinant as with
/// (pk + p) . (pk - p)); the bound is 48 units of rounding of the permanent,
/// above the ten rounding steps of the deepest term.
int inSphereFilter(const Vector3d& p, const Vector3d* const q[4]) {
  double x[4], y[4], z[4], w[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = (*q[k])[0] - p[0];
    y[k] = (*q[k])[1] - p[1];
    z[k] = (*q[k])[2] - p[2];
    w[k] = x[k] * x[k] + y[k] * y[k] + z[k] * z[k];
  }
  double det = 0.0, permanent = 0.0;
  // Laplace expansion along the lifted column: w_k times the 3 x 3 minor of the other rows.
  for (int k = 0; k < 4; ++k) {
    const int i = (k + 1) % 4, j = (k + 2) % 4, l = (k + 3) % 4;
    const double minor = x[i] * (y[j] * z[l] - y[l] * z[j]) - x[j] * (y[i] * z[l] - y[l] * z[i]) +
                         x[l] * (y[i] * z[j] - y[j] * z[i]);
    const double bound = std::abs(x[i]) * (std::abs(y[j] * z[l]) + std::abs(y[l] * z[j])) +
                         std::abs(x[j]) * (std::abs(y[i] * z[l]) + std::abs(y[l] * z[i])) +
                         std::abs(x[l]) * (std::abs(y[i] * z[j]) + std::abs(y[j] * z[i]));
    // The cofactor of (row k, lifted column) has the sign (-1)^(k + 3); rows
    // i, j, l are a cyclic, so even, rearrangement of the remaining rows.
    const double sign = (k % 2 == 0) ? -1.0 : 1.0;
    det += sign * w[k] * minor;
    permanent += w[k] * bound;
  }
  const double errorBound = 48.0 * 0x1p-53 * permanent;
  // Overflow, NaN or values so small that products may have underflowed: the rationals decide.
  if (!(errorBound < 1e300) || permanent < 0x1p-900) return 2;
  if (det > errorBound) return 1;
  if (-det > errorBound) return -1;
  return 2;
}

}  // namespace

VerticesQueryRational::VerticesQueryRational(int numVertices, const Vector3d* positions)
    : VerticesQuery(numVertices, positions),
      rationalVertices(vertices.size()),
      converted(vertices.size(), false) {
  std::call_once(predicatesReady, initExactPredicates);
}

int VerticesQueryRational::orientationFast(const Vector3d& p, int a, int b, int c) const {
  const Vector3d* points[4] = {&position(a), &position(b), &position(c), &p};
  // orient3d is positive when p lies opposite the right-hand normal of (a, b, c).
  const double o = orient3d(points[0]->data(), points[1]->data(), points[2]->data(), p.data());
  // A value far above the subnormal range is settled whatever the coordinates.
  if (std::abs(o) < 0x1p-1000 && !orientationCannotUnderflow(points)) return 2;
  return o > 0.0 ? -1 : (o < 0.0 ? 1 : 0);
}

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
  const int fast = orientationFast(p, a, b, c);
  if (fast != 2) return fast;
  return orientationExact(RationalVector3(p[0], p[1], p[2]), a, b, c);
}

int VerticesQueryRational::orientation(int p, int a, int b, int c) {
  const int fast = orientationFast(position(p), a, b, c);
  if (fast != 2) return fast;
  return orientationExact(rationalVertex(p), a, b, c);
}

int VerticesQueryRational::inTetrahedron(const Vector3d& p, int a, int b, int c, int d) {
  return VerticesQuery::inTetrahedron(p, a, b, c, d);
}

int VerticesQueryRational::inTetrahedron(int p, int a, int b, int c, int d) {
  return VerticesQuery::inTetrahedron(position(p), a, b, c, d);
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

namespace {

/// Unsigned integers of three and five 64-bit words, least significant first:
/// the magnitudes of the in-sphere determinant's minors and terms for integer
/// coordinates below 2^61.
struct Words3 {
  std::uint64_t w[3];
};
struct Words5 {
  std::uint64_t w[5];
};

using U128 = unsigned __int128;

/// a * b for a below 2^64 and b below 2^128.
inline Words3 multiply(std::uint64_t a, U128 b) {
  const U128 low = static_cast<U128>(a) * static_cast<std::uint64_t>(b);
  const U128 high = static_cast<U128>(a) * static_cast<std::uint64_t>(b >> 64) + (low >> 64);
  return {{static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high), static_cast<std::uint64_t>(high >> 64)}};
}

inline int compare(const Words3& a, const Words3& b) {
  for (int i = 2; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

/// a - b for a >= b.
inline Words3 subtract(const Words3& a, const Words3& b) {
  Words3 r;
  U128 d = static_cast<U128>(a.w[0]) - b.w[0];
  r.w[0] = static_cast<std::uint64_t>(d);
  d = static_cast<U128>(a.w[1]) - b.w[1] - (static_cast<std::uint64_t>(d >> 64) & 1);
  r.w[1] = static_cast<std::uint64_t>(d);
  r.w[2] = a.w[2] - b.w[2] - (static_cast<std::uint64_t>(d >> 64) & 1);
  return r;
}

/// sa |a| + sb |b| in sign (-1, 0, 1) and magnitude.
inline int signedSum(int sa, const Words3& a, int sb, const Words3& b, Words3& out) {
  if (sa == 0 || sb == 0) {
    out = sa == 0 ? b : a;
    return sa == 0 ? sb : sa;
  }
  if (sa == sb) {
    U128 t = static_cast<U128>(a.w[0]) + b.w[0];
    out.w[0] = static_cast<std::uint64_t>(t);
    t = static_cast<U128>(a.w[1]) + b.w[1] + static_cast<std::uint64_t>(t >> 64);
    out.w[1] = static_cast<std::uint64_t>(t);
    out.w[2] = a.w[2] + b.w[2] + static_cast<std::uint64_t>(t >> 64);  // both are below 2^189
    return sa;
  }
  const int c = compare(a, b);
  if (c == 0) {
    out = Words3{{0, 0, 0}};
    return 0;
  }
  out = c > 0 ? subtract(a, b) : subtract(b, a);
  return c > 0 ? sa : sb;
}

/// sum += a * b for a below 2^128 and b below 2^192, the sum staying below 2^320.
inline void multiplyAdd(U128 a, const Words3& b, Words5& sum) {
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  U128 t = static_cast<U128>(a0) * b.w[0];
  std::uint64_t p0 = static_cast<std::uint64_t>(t);
  t = static_cast<U128>(a0) * b.w[1] + static_cast<std::uint64_t>(t >> 64);
  std::uint64_t p1 = static_cast<std::uint64_t>(t);
  t = static_cast<U128>(a0) * b.w[2] + static_cast<std::uint64_t>(t >> 64);
  std::uint64_t p2 = static_cast<std::uint64_t>(t), p3 = static_cast<std::uint64_t>(t >> 64), p4 = 0;
  if (a1 != 0) {
    t = static_cast<U128>(a1) * b.w[0] + p1;
    p1 = static_cast<std::uint64_t>(t);
    t = static_cast<U128>(a1) * b.w[1] + p2 + static_cast<std::uint64_t>(t >> 64);
    p2 = static_cast<std::uint64_t>(t);
    t = static_cast<U128>(a1) * b.w[2] + p3 + static_cast<std::uint64_t>(t >> 64);
    p3 = static_cast<std::uint64_t>(t);
    p4 = static_cast<std::uint64_t>(t >> 64);
  }
  t = static_cast<U128>(sum.w[0]) + p0;
  sum.w[0] = static_cast<std::uint64_t>(t);
  t = static_cast<U128>(sum.w[1]) + p1 + static_cast<std::uint64_t>(t >> 64);
  sum.w[1] = static_cast<std::uint64_t>(t);
  t = static_cast<U128>(sum.w[2]) + p2 + static_cast<std::uint64_t>(t >> 64);
  sum.w[2] = static_cast<std::uint64_t>(t);
  t = static_cast<U128>(sum.w[3]) + p3 + static_cast<std::uint64_t>(t >> 64);
  sum.w[3] = static_cast<std::uint64_t>(t);
  sum.w[4] += p4 + static_cast<std::uint64_t>(t >> 64);
}

/// The exact sign of the in-sphere determinant of the rows (d_k, |d_k|^2)
/// for integer differences |d| < 2^62, by the 2 x 2 minors of the rows 0, 1
/// and 2, 3. A minor of two difference columns stays below 2^125, one with the
/// lifted column below 2^189, and each term below 2^314: the positive and the
/// negative terms are summed apart in 320 bits and compared.
int inSphereSign62(const std::int64_t d[4][3]) {
  U128 lifted[4];
  for (int k = 0; k < 4; ++k) {
    lifted[k] = 0;
    for (int i = 0; i < 3; ++i) {
      const __int128 x = d[k][i];
      lifted[k] += static_cast<U128>(x * x);
    }
  }
  // Difference minors (columns i < j of 0..2) and lifted minors (column i with
  // the lifted column) of the row pairs (0, 1) and (2, 3).
  const auto differenceMinor = [&](int r, int i, int j) {
    return static_cast<__int128>(d[r][i]) * d[r + 1][j] - static_cast<__int128>(d[r + 1][i]) * d[r][j];
  };
  const auto liftedMinor = [&](int r, int i, Words3& magnitude) {
    // d[r][i] L[r + 1] - d[r + 1][i] L[r]
    const std::int64_t x = d[r][i], y = d[r + 1][i];
    const Words3 first = multiply(static_cast<std::uint64_t>(x < 0 ? -x : x), lifted[r + 1]);
    const Words3 second = multiply(static_cast<std::uint64_t>(y < 0 ? -y : y), lifted[r]);
    return signedSum(x > 0 ? 1 : (x < 0 ? -1 : 0), first, y > 0 ? -1 : (y < 0 ? 1 : 0), second, magnitude);
  };
  Words5 positive{{0, 0, 0, 0, 0}}, negative{{0, 0, 0, 0, 0}};
  // det = m(0;0,1) m(2;2,3) - m(0;0,2) m(2;1,3) + m(0;0,3) m(2;1,2)
  //     + m(0;1,2) m(2;0,3) - m(0;1,3) m(2;0,2) + m(0;2,3) m(2;0,1),
  // m(r; i, j) the minor of rows r, r + 1 and columns i, j (column 3 lifted).
  const auto addTerm = [&](int sign, __int128 a, int liftedSign, const Words3& lifted) {
    if (a == 0 || liftedSign == 0) return;
    if (a < 0) sign = -sign;
    sign *= liftedSign;
    multiplyAdd(static_cast<U128>(a < 0 ? -a : a), lifted, sign > 0 ? positive : negative);
  };
  static constexpr int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  // The lifted column pairs with the difference pair that leaves out its column.
  for (int c = 0; c < 3; ++c) {
    const int i = kPair[2 - c][0], j = kPair[2 - c][1];  // the pair without column c
    // Sign of the term of m(0; i, j) m(2; c, 3) and of m(0; c, 3) m(2; i, j).
    const int sign = c == 1 ? -1 : 1;
    Words3 magnitude;
    const int s23 = liftedMinor(2, c, magnitude);
    addTerm(sign, differenceMinor(0, i, j), s23, magnitude);
    const int s01 = liftedMinor(0, c, magnitude);
    addTerm(sign, differenceMinor(2, i, j), s01, magnitude);
  }
  for (int i = 4; i >= 0; --i) {
    if (positive.w[i] != negative.w[i]) return positive.w[i] > negative.w[i] ? 1 : -1;
  }
  return 0;
}

/// The exact in-sphere sign with all coordinates as integers over their
/// common power of two, so that no denominator grows: fractions with
/// independent powers of two in their denominators outgrow 2048 bits as soon
/// as coordinates of very different magnitude (1 and 6e-17, say) meet. Gives
/// 2 when the exponents span too far for that (the fractions decide then).
int scaledInSphere(const Vector3d& p, const Vector3d* const q[4]) {
  const Vector3d* points[5] = {q[0], q[1], q[2], q[3], &p};
  // Every coordinate as an integer mantissa times a power of two, read from
  // its bits; the exponents of the lowest and above the highest set bit.
  struct Bits {
    std::uint64_t mantissa = 0;
    int exponent = 0;
    bool negative = false;
  } bits[5][3];
  int lowest = INT_MAX, highest = INT_MIN;
  for (int k = 0; k < 5; ++k) {
    for (int i = 0; i < 3; ++i) {
      const double x = (*points[k])[i];
      if (x == 0.0) continue;
      if (!std::isfinite(x)) return 2;  // the fractions take it as the largest double
      std::uint64_t word = 0;
      std::memcpy(&word, &x, sizeof word);
      const int biased = static_cast<int>((word >> 52) & 0x7FF);
      Bits& b = bits[k][i];
      b.mantissa = word & ((std::uint64_t{1} << 52) - 1);
      if (biased != 0) b.mantissa |= std::uint64_t{1} << 52;
      b.exponent = biased != 0 ? biased - 1075 : -1074;  // x = +-mantissa 2^exponent
      b.negative = (word >> 63) != 0;
      lowest = std::min(lowest, b.exponent + __builtin_ctzll(b.mantissa));
      highest = std::max(highest, b.exponent + 64 - __builtin_clzll(b.mantissa));
    }
  }
  if (lowest == INT_MAX) return 0;  // five times the origin
  // x / 2^lowest, exact for spans of at most 62 bits: a right shift drops
  // only trailing zeros.
  const auto small = [&](int k, int i) {
    const Bits& b = bits[k][i];
    const int shift = b.exponent - lowest;
    const auto magnitude = static_cast<std::int64_t>(shift >= 0 ? b.mantissa << shift : b.mantissa >> -shift);
    return b.negative ? -magnitude : magnitude;
  };
  if (highest - lowest <= 20) {
    // Integers below 2^20 (differences below 2^21): every term of the
    // determinant stays below 2^112, exact in 128-bit integers.
    using Wide = __int128;
    Wide m[4][4];
    for (int k = 0; k < 4; ++k) {
      Wide lifted = 0;
      for (int i = 0; i < 3; ++i) {
        m[k][i] = small(k, i) - small(4, i);
        lifted += m[k][i] * m[k][i];
      }
      m[k][3] = lifted;
    }
    const Wide det = determinantByMinors<Wide>(m);
    return det > 0 ? 1 : (det < 0 ? -1 : 0);
  }
  if (highest - lowest <= 61) {
    // Integers below 2^61, differences below 2^62.
    std::int64_t d[4][3];
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < 3; ++i) d[k][i] = small(k, i) - small(4, i);
    }
    return inSphereSign62(d);
  }
  // Coordinates of at most 53 + 300 bits keep the degree-5 determinant far below 2048 bits.
  if (highest - lowest > 53 + 300) return 2;
  const auto scaled = [&](double x) {
    if (x == 0.0) return Integer();
    int exponent = 0;
    const double mantissa = std::frexp(x, &exponent);
    const auto m = static_cast<std::int64_t>(std::ldexp(std::abs(mantissa), 53));
    // The shift is negative only past trailing zero bits: exact either way.
    const int shift = exponent - 53 - lowest;
    const Integer mantissaBits = Integer::fromUnsigned(static_cast<std::uint64_t>(m));
    const Integer value = shift >= 0 ? mantissaBits.shiftLeft(shift) : mantissaBits.shiftRight(-shift);
    return x < 0.0 ? -value : value;
  };
  const Integer origin[3] = {scaled(p[0]), scaled(p[1]), scaled(p[2])};
  Integer m[4][4];
  for (int k = 0; k < 4; ++k) {
    Integer lifted;
    for (int i = 0; i < 3; ++i) {
      m[k][i] = scaled((*q[k])[i]) - origin[i];
      lifted = lifted + m[k][i] * m[k][i];
    }
    m[k][3] = lifted;  // |pk - p|^2: the same determinant as with (pk + p) . (pk - p)
  }
  return determinantByMinors<Integer>(m).sign();
}

}  // namespace

int VerticesQueryRational::inSphere(const Vector3d& p, int a, int b, int c, int d) {
  const Vector3d* q[4] = {&position(a), &position(b), &position(c), &position(d)};
  int sign = inSphereFilter(p, q);
  if (sign == 2) sign = scaledInSphere(p, q);
  if (sign != 2) return sign;
  return inSphereExact(RationalVector3(p[0], p[1], p[2]), a, b, c, d);
}

int VerticesQueryRational::inSphere(int p, int a, int b, int c, int d) {
  const Vector3d* q[4] = {&position(a), &position(b), &position(c), &position(d)};
  int sign = inSphereFilter(position(p), q);
  if (sign == 2) sign = scaledInSphere(position(p), q);
  if (sign != 2) return sign;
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
  const double bound = epsilon * std::sqrt(w.squaredNorm() * u.squaredNorm() * v.squaredNorm());
  if (bound <= std::abs(det)) return signOf(det);  // false for NaN
  ++exactAnswers;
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
  ++exactAnswers;
  return exact->inTriangleSphere(p, v[0], v[1], v[2]);
}

int VerticesQueryFiltered::inSphere(const Vector3d& p, int a, int b, int c, int d) {
  const Vector3d* q[4] = {&position(a), &position(b), &position(c), &position(d)};
  double m[4][4];
  double squared[4];
  for (int k = 0; k < 4; ++k) {
    const Vector3d difference = *q[k] - p;
    m[k][0] = difference[0];
    m[k][1] = difference[1];
    m[k][2] = difference[2];
    m[k][3] = (*q[k] + p).dot(difference);
    squared[k] = difference.squaredNorm() + m[k][3] * m[k][3];
  }
  const double det = determinantByMinors<double>(m);
  // The product of the four row lengths, with two roots in place of four.
  const double bound = epsilon * std::sqrt(squared[0] * squared[1]) * std::sqrt(squared[2] * squared[3]);
  if (bound <= std::abs(det)) return signOf(det);
  ++exactAnswers;
  return exact->inSphere(p, a, b, c, d);
}
