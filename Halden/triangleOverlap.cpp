#include "Halden/triangleOverlap.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "Core/ErrorHandling.h"
#include "Core/SimplexIntersection.h"

namespace {

// ((b - a) x (c - a)) . (d - a), the terms grouped by the components of d - a
// (y, x, then z).
double orientationTol(const double* a, const double* b, const double* c, const double* d) {
  const double bx = b[0] - a[0], by = b[1] - a[1], bz = b[2] - a[2];
  const double cx = c[0] - a[0], cy = c[1] - a[1], cz = c[2] - a[2];
  return (cx * bz - cz * bx) * (d[1] - a[1]) + (cz * by - cy * bz) * (d[0] - a[0]) +
         (cy * bx - cx * by) * (d[2] - a[2]);
}

// Its sign, zero within the dead band.
int signTol(double D) { return D > 1e-10 ? 1 : (D < -1e-10 ? -1 : 0); }

int orientationSignTol(const double* a, const double* b, const double* c, const double* d) {
  return signTol(orientationTol(a, b, c, d));
}

// The two coordinates a coplanar pair is projected on.
struct Projection {
  int i0, i1;
};

// Sign of (b - a) x (x - a) in the projection: positive when x lies to the
// left of a->b. Zero within the dead band.
int orientationSign2d(const Projection& pr, const double* a, const double* b, const double* x) {
  const double E =
      (x[pr.i1] - a[pr.i1]) * (b[pr.i0] - a[pr.i0]) - (x[pr.i0] - a[pr.i0]) * (b[pr.i1] - a[pr.i1]);
  return E > 1e-20 ? 1 : (E < -1e-20 ? -1 : 0);
}

// x lies in the closed box of segment ab (NaN lies nowhere).
bool insideSegmentBox2d(const Projection& pr, const double* x, const double* a, const double* b) {
  for (const int i : {pr.i0, pr.i1}) {
    if (!(std::min(a[i], b[i]) <= x[i] && x[i] <= std::max(a[i], b[i]))) return false;
  }
  return true;
}

bool segmentsIntersect2d(const Projection& pr, const double* A, const double* B, const double* C,
                         const double* D) {
  for (const int i : {pr.i0, pr.i1}) {
    if (std::max(A[i], B[i]) < std::min(C[i], D[i]) || std::max(C[i], D[i]) < std::min(A[i], B[i])) {
      return false;
    }
  }
  const int d = orientationSign2d(pr, A, B, C);
  if (d == 0 && insideSegmentBox2d(pr, C, A, B)) return true;
  const int e = orientationSign2d(pr, A, B, D);
  if (e == 0 && insideSegmentBox2d(pr, D, A, B)) return true;
  if (d * e >= 1) return false;
  const int f = orientationSign2d(pr, C, D, A);
  if (f == 0 && insideSegmentBox2d(pr, A, C, D)) return true;
  const int g = orientationSign2d(pr, C, D, B);
  if (g == 0 && insideSegmentBox2d(pr, B, C, D)) return true;
  return d * e < 0 && f * g < 0;
}

// Whether the boxes of triangles t and s in the projection lie apart along
// one of its axes, so that max(A, B) < min(C, D) (or the reverse) holds for
// every edge AB of one and CD of the other. A NaN coordinate, or infinities
// of both signs, give false: then the edges are tested one by one.
bool boxesApart2d(const Projection& pr, const double* const* t, const double* const* s) {
  for (const int i : {pr.i0, pr.i1}) {
    const double t0 = t[0][i], t1 = t[1][i], t2 = t[2][i];
    const double s0 = s[0][i], s1 = s[1][i], s2 = s[2][i];
    if (std::isnan(t0 + t1 + t2 + s0 + s1 + s2)) return false;
    const double tLow = std::min(std::min(t0, t1), t2), tHigh = std::max(std::max(t0, t1), t2);
    const double sLow = std::min(std::min(s0, s1), s2), sHigh = std::max(std::max(s0, s1), s2);
    if (tHigh < sLow || sHigh < tLow) return true;
  }
  return false;
}

// x lies in the closed triangle ABC. A zero sign puts x on the line of that
// edge; it is inside only when it also lies within the edge's extent, since a
// point on the line beyond the edge's ends is outside the triangle.
bool pointInTriangle2d(const Projection& pr, const double* A, const double* B, const double* C,
                       const double* x) {
  const int c = orientationSign2d(pr, A, B, x);
  if (c == 0 && insideSegmentBox2d(pr, x, A, B)) return true;
  const int d = orientationSign2d(pr, B, C, x);
  if (d == 0 && insideSegmentBox2d(pr, x, B, C)) return true;
  // Strictly inside needs the third sign equal to the first two; otherwise
  // only a point on the segment CA is in, and the cheaper box test goes first.
  if (c != 0 && c == d) {
    const int e = orientationSign2d(pr, C, A, x);
    return e == c || (e == 0 && insideSegmentBox2d(pr, x, C, A));
  }
  return insideSegmentBox2d(pr, x, C, A) && orientationSign2d(pr, C, A, x) == 0;
}

// The corner that lies alone on its side of the other triangle's plane (0, 1,
// 2 for P, Q, R), with fixed choices when signs are zero.
int apexOf(int sP, int sQ, int sR) {
  if (sP > 0 && sQ > 0) return 2;
  if (sP > 0 && sR > 0) return 1;
  if (sQ > 0 && sR > 0) return 0;
  if (sP < 0 && sQ < 0) return 2;
  if (sP < 0 && sR < 0) return 1;
  if (sQ < 0 && sR < 0) return 0;
  if (sR * sQ != 0) return 2;
  if (sR * sP != 0) return 2;
  if (sQ * sP != 0) return 1;
  if (sQ == 0 && sR == 0) return 0;
  if (sP == 0 && sR == 0) return 1;
  return 2;
}

// A triangle taken in cyclic order from its apex, with its corners' signs.
struct Rotated {
  const double* a;
  const double* b;
  const double* c;
  int sb, sc;
};

Rotated rotateToApex(const double* P, const double* Q, const double* R, int sP, int sQ, int sR) {
  switch (apexOf(sP, sQ, sR)) {
    case 0: return {P, Q, R, sQ, sR};
    case 1: return {Q, R, P, sR, sP};
    default: return {R, P, Q, sP, sQ};
  }
}

void triangleNormal(const double* p, const double* q, const double* r, double* n) {
  const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const double v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
}

// Two triangles of zero area: does an edge of one meet the other (exactly)?
int degenerateTrianglesIntersect(const double* p1, const double* q1, const double* r1,
                                 const double* p2, const double* q2, const double* r2) {
  const auto meets = [](const double* a, const double* b, const double* c, const double* s0,
                        const double* s1) {
    double w[5];
    return simplexIntersection3d(3, a, b, c, s0, s1, &w[0], &w[1], &w[2], &w[3], &w[4]) == 1;
  };
  return meets(p2, q2, r2, p1, q1) || meets(p2, q2, r2, q1, r1) || meets(p2, q2, r2, r1, p1) ||
                 meets(p1, q1, r1, p2, q2) || meets(p1, q1, r1, q2, r2) || meets(p1, q1, r1, r2, p2)
             ? 1
             : 0;
}

}  // namespace

int coplanarTriangleOverlap(const double* p1, const double* q1, const double* r1,
                            const double* p2, const double* q2, const double* r2) {
  // The plane is the first triangle's. A triangle of zero area has none: then
  // the second's is taken, and two of them (segments or points, whose
  // orientation signs are zero wherever they lie) are decided exactly.
  double n[3];
  triangleNormal(p1, q1, r1, n);
  if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) {
    triangleNormal(p2, q2, r2, n);
    if (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0) return degenerateTrianglesIntersect(p1, q1, r1, p2, q2, r2);
  }
  const double nx = std::abs(n[0]), ny = std::abs(n[1]), nz = std::abs(n[2]);
  Projection pr{0, 1};
  if (nx >= ny && nx >= nz) {
    pr = {1, 2};
  } else if (nx <= ny && ny >= nz) {
    pr = {2, 0};
  }
  const double* first[3] = {p1, q1, r1};
  const double* second[3] = {p2, q2, r2};
  // Edge pairs are tested only where the two boxes meet: apart, every edge
  // pair fails the edge test's own box comparison. The corner tests stay,
  // since their dead band can hold a corner just outside the other's box.
  if (!boxesApart2d(pr, first, second)) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        if (segmentsIntersect2d(pr, first[i], first[(i + 1) % 3], second[j], second[(j + 1) % 3])) {
          return 1;
        }
      }
    }
  }
  const auto allInside = [&](const double* const* t, const double* const* s) {
    return pointInTriangle2d(pr, s[0], s[1], s[2], t[0]) &&
           pointInTriangle2d(pr, s[0], s[1], s[2], t[1]) &&
           pointInTriangle2d(pr, s[0], s[1], s[2], t[2]);
  };
  return allInside(first, second) || allInside(second, first) ? 1 : 0;
}

namespace {

// The determinants of corners p, q, r over the plane of (a, b, c), and their
// signs.
struct Sides {
  double dp, dq, dr;
  int sp, sq, sr;
  bool allOnOneSide() const { return std::abs(sp + sq + sr) == 3; }
  bool allZero() const { return sp == 0 && sq == 0 && sr == 0; }
};

Sides sidesOf(const double* a, const double* b, const double* c, const double* p, const double* q, const double* r) {
  // orientationTol's terms of the plane, formed once for the three corners.
  const double bx = b[0] - a[0], by = b[1] - a[1], bz = b[2] - a[2];
  const double cx = c[0] - a[0], cy = c[1] - a[1], cz = c[2] - a[2];
  const double ny = cx * bz - cz * bx, nx = cz * by - cy * bz, nz = cy * bx - cx * by;
  const auto side = [&](const double* d) { return ny * (d[1] - a[1]) + nx * (d[0] - a[0]) + nz * (d[2] - a[2]); };
  Sides s;
  s.dp = side(p);
  s.dq = side(q);
  s.dr = side(r);
  s.sp = signTol(s.dp);
  s.sq = signTol(s.dq);
  s.sr = signTol(s.dr);
  return s;
}

// Both triangles rotated to their apexes and oriented so that both apexes
// lie on the same (non-positive) side convention, for the two interval tests
// along the planes' common line.
std::pair<Rotated, Rotated> apexesOf(const double* p1, const double* q1, const double* r1, const Sides& one,
                                     const double* p2, const double* q2, const double* r2, const Sides& two) {
  Rotated t1 = rotateToApex(p1, q1, r1, one.sp, one.sq, one.sr);
  Rotated t2 = rotateToApex(p2, q2, r2, two.sp, two.sq, two.sr);
  if (t1.sb > 0 || t1.sc > 0) std::swap(t2.b, t2.c);
  if (t2.sb > 0 || t2.sc > 0) std::swap(t1.b, t1.c);
  return {t1, t2};
}

// The interval tests of t1 against t2 (both from apexesOf, in that order).
int intervalsMeet(const Rotated& t1, const Rotated& t2) {
  return orientationSignTol(t1.a, t1.c, t2.c, t2.a) <= 0 && orientationSignTol(t1.a, t1.b, t2.a, t2.b) <= 0 ? 1 : 0;
}

}  // namespace

int triangleTriangleOverlap(const double* p1, const double* q1, const double* r1,
                            const double* p2, const double* q2, const double* r2) {
  const Sides one = sidesOf(p2, q2, r2, p1, q1, r1);
  if (one.allOnOneSide()) return 0;
  const Sides two = sidesOf(p1, q1, r1, p2, q2, r2);
  // A coordinate that is not finite makes some determinant NaN: such a
  // triangle is nowhere and overlaps nothing.
  if (std::isnan(one.dp + one.dq + one.dr + two.dp + two.dq + two.dr)) return 0;
  if (two.allOnOneSide()) return 0;
  if (one.allZero() && two.allZero()) return coplanarTriangleOverlap(p1, q1, r1, p2, q2, r2);
  const auto [t1, t2] = apexesOf(p1, q1, r1, one, p2, q2, r2, two);
  return intervalsMeet(t1, t2);
}

TriangleOverlapBothOrders triangleTriangleOverlapBothOrders(const double* p1, const double* q1, const double* r1,
                                                            const double* p2, const double* q2, const double* r2) {
  // The swapped call's determinants are these, the two planes' sets traded.
  const Sides one = sidesOf(p2, q2, r2, p1, q1, r1);
  if (one.allOnOneSide()) return {0, 0};
  const Sides two = sidesOf(p1, q1, r1, p2, q2, r2);
  if (two.allOnOneSide()) return {0, 0};
  // Each call sums its own planes first: with overflow the order can matter.
  const bool firstNaN = std::isnan(one.dp + one.dq + one.dr + two.dp + two.dq + two.dr);
  const bool secondNaN = std::isnan(two.dp + two.dq + two.dr + one.dp + one.dq + one.dr);
  if (firstNaN && secondNaN) return {0, 0};
  if (one.allZero() && two.allZero()) {
    return {firstNaN ? 0 : coplanarTriangleOverlap(p1, q1, r1, p2, q2, r2),
            secondNaN ? 0 : coplanarTriangleOverlap(p2, q2, r2, p1, q1, r1)};
  }
  // Both calls rotate and swap the same way; the swapped one takes the
  // triangles' roles in its interval tests.
  const auto [t1, t2] = apexesOf(p1, q1, r1, one, p2, q2, r2, two);
  return {firstNaN ? 0 : intervalsMeet(t1, t2), secondNaN ? 0 : intervalsMeet(t2, t1)};
}

namespace {

// A node with no children: a leaf, or the root of a tree over nothing.
inline bool hasNoChildren(const BVTree::Node& node) { return node.count <= 0; }

inline void countUp(int& counter) {
  if (counter < INT_MAX) ++counter;
}

bool shareVertex(const int* t, const int* u) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (t[i] == u[j]) return true;
    }
  }
  return false;
}

}  // namespace

void selfTrianglePairQuery(int /*numVertices*/, const double* positions, int numTriangles,
                           const int* triangles, const BVTree& tree,
                           const BoundingVolumes<AABB>& boxes,
                           std::vector<std::pair<int, int>>& pairs, TrianglePairCounters& counters,
                           const TrianglePairPredicate& predicate) {
  ORVANE_CHECK(boxes.boxes.size() == static_cast<std::size_t>(tree.numNodes()),
               "Self pair query: {} boxes for a tree of {} nodes", boxes.boxes.size(),
               tree.numNodes());
  ORVANE_CHECK(numTriangles == tree.numPrimitives(),
               "Self pair query: {} triangles given for a tree over {}", numTriangles,
               tree.numPrimitives());
  pairs.clear();
  counters = TrianglePairCounters{};

  const auto corner = [&](const int* triangle, int k) {
    return positions + 3 * static_cast<std::ptrdiff_t>(triangle[k]);
  };
  const auto test = [&](const int* t, const int* u) -> bool {
    if (predicate) {
      return predicate(corner(t, 0), corner(t, 1), corner(t, 2), corner(u, 0), corner(u, 1),
                       corner(u, 2)) != 0;
    }
    return triangleTriangleOverlap(corner(t, 0), corner(t, 1), corner(t, 2), corner(u, 0),
                                   corner(u, 1), corner(u, 2)) != 0;
  };
  const auto node = [&](int i) -> const BVTree::Node& {
    return tree.nodes[static_cast<std::size_t>(i)];
  };
  // Which node of a pair of distinct nodes is opened: the first unless it is a
  // leaf or deeper than the second (the second being internal).
  const auto opensFirst = [&](int a, int b) {
    const BVTree::Node &A = node(a), &B = node(b);
    return hasNoChildren(B) || (B.depth >= A.depth && !hasNoChildren(A));
  };

  // Entry: a node pair and which child combination of the parent pair it is;
  // for a node paired with itself the cursor packs child positions i, j as
  // i * 65536 + j (at most 64 children each).
  struct Entry {
    int a, b, cursor;
  };
  std::vector<Entry> stack;
  stack.push_back(Entry{0, 0, 0});

  while (!stack.empty()) {
    const Entry top = stack.back();
    countUp(counters.nodePairsVisited);
    const BVTree::Node &A = node(top.a), &B = node(top.b);
    const bool overlap =
        top.a == top.b || AABB::overlaps(boxes.boxes[static_cast<std::size_t>(top.a)],
                                         boxes.boxes[static_cast<std::size_t>(top.b)]);
    if (hasNoChildren(A) && hasNoChildren(B)) {
      if (overlap) {
        for (int i = 0; i < -A.count; ++i) {
          const int t = A.indices[i];
          const int* tv = triangles + 3 * static_cast<std::ptrdiff_t>(t);
          for (int j = 0; j < -B.count; ++j) {
            const int u = B.indices[j];
            if (t == u) continue;
            const int* uv = triangles + 3 * static_cast<std::ptrdiff_t>(u);
            if (shareVertex(tv, uv)) continue;
            countUp(counters.trianglePairsTested);
            if (test(tv, uv)) pairs.emplace_back(t, u);
          }
        }
      }
    } else if (overlap) {
      if (top.a == top.b) {
        stack.push_back(Entry{A.indices[0], A.indices[0], 0});
      } else if (opensFirst(top.a, top.b)) {
        stack.push_back(Entry{A.indices[0], top.b, 0});
      } else {
        stack.push_back(Entry{top.a, B.indices[0], 0});
      }
      continue;
    }

    // Advance to the next child combination of the nearest pair that has one.
    for (;;) {
      const int k = stack.back().cursor;
      stack.pop_back();
      if (stack.empty()) break;
      const Entry parent = stack.back();
      const BVTree::Node& P = node(parent.a);
      if (parent.a == parent.b) {
        int i = k / 65536, j = k % 65536;
        if (j + 1 < P.count) {
          ++j;
        } else if (i + 1 < P.count) {
          ++i;
          j = i;
        } else {
          continue;
        }
        stack.push_back(Entry{P.indices[i], P.indices[j], i * 65536 + j});
        break;
      }
      const bool first = opensFirst(parent.a, parent.b);
      const BVTree::Node& opened = first ? P : node(parent.b);
      if (k + 1 < opened.count) {
        const int child = opened.indices[k + 1];
        stack.push_back(first ? Entry{child, parent.b, k + 1} : Entry{parent.a, child, k + 1});
        break;
      }
    }
  }
}
