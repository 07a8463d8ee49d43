/*
 * Answers whether tetrahedra, triangles, segments and points touch. The tetrahedron-triangle test
 * is the core: it labels the seven points, asks Orientations for the signs of point quadruples and
 * returns as soon as a sign pattern proves a hit or a separation. Flat tetrahedra and triangles
 * without area that are still open after that go to the exhaustive test, which is built from the
 * point and segment tests. The sign cache lives on the stack of one call, so calls share no state.
 */
#include "Tavrin/ExactIntersections.h"

#include <algorithm>
#include <initializer_list>

#include "Core/ExactPredicates.h"
#include "Core/SimplexIntersection.h"

namespace {

int signOf(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

// All nonzero members share one sign and at least one is nonzero.
bool consistent(std::initializer_list<int> signs) {
  int seen = 0;
  for (const int s : signs) {
    if (s == 0) continue;
    if (seen != 0 && s != seen) return false;
    seen = s;
  }
  return seen != 0;
}

// Orientation signs of quadruples of seven labelled points, each evaluated once
// when first needed. The sign is alternating in the order of the points, so a
// quadruple is stored once, in ascending label order.
class Orientations {
public:
  explicit Orientations(const double* const* points) : points_(points) {
    std::fill(std::begin(cache_), std::end(cache_), kUnknown);
  }

  // Sign of O(i, j, k, l) = det[i - l; j - l; k - l].
  int operator()(int i, int j, int k, int l) {
    // Insertion sort into ascending labels; each swap flips the sign of the determinant. O(B, A,
    // C, D) sorts with one swap, reads the entry for A, B, C, D and returns it negated.
    int label[4] = {i, j, k, l};
    bool odd = false;
    for (int m = 1; m < 4; ++m) {
      for (int n = m; n > 0 && label[n - 1] > label[n]; --n) {
        std::swap(label[n - 1], label[n]);
        odd = !odd;
      }
    }
    for (int m = 1; m < 4; ++m) {
      // A repeated point makes the determinant zero. Returning here also keeps the key below at
      // four distinct bits.
      if (label[m] == label[m - 1]) return 0;
    }
    // One bit per label: A, B, C, D give 1 + 2 + 4 + 8 = 15, and the largest key, D, P, Q, R, is 8
    // + 16 + 32 + 64 = 120, within the 128 entries.
    const int key = (1 << label[0]) | (1 << label[1]) | (1 << label[2]) | (1 << label[3]);
    if (cache_[key] == kUnknown) {
      cache_[key] = static_cast<signed char>(
          signOf(orient3d(points_[label[0]], points_[label[1]], points_[label[2]], points_[label[3]])));
    }
    return odd ? -cache_[key] : cache_[key];
  }

private:
  static constexpr signed char kUnknown = 2;
  const double* const* points_;
  signed char cache_[128];
};

enum Label { A, B, C, D, P, Q, R };

}  // namespace

bool pointInTet(const double* x, const double* a, const double* b, const double* c, const double* d) {
  double w[5];
  return simplexIntersection3d(1, x, a, b, c, d, &w[0], &w[1], &w[2], &w[3], &w[4]) != 0;
}

bool segmentIntersectsTriangle(const double* a, const double* b, const double* c, const double* s0,
                               const double* s1) {
  double w[5];
  return simplexIntersection3d(3, a, b, c, s0, s1, &w[0], &w[1], &w[2], &w[3], &w[4]) != 0;
}

bool trianglesIntersect(const double* a, const double* b, const double* c, const double* d,
                        const double* e, const double* f) {
  // When two triangles share a point, an edge of one meets the other, also when they are coplanar
  // or nested, so testing the six edges is enough.
  return segmentIntersectsTriangle(a, b, c, d, e) || segmentIntersectsTriangle(a, b, c, e, f) ||
         segmentIntersectsTriangle(a, b, c, f, d) || segmentIntersectsTriangle(d, e, f, a, b) ||
         segmentIntersectsTriangle(d, e, f, b, c) || segmentIntersectsTriangle(d, e, f, c, a);
}

void tetBox(AABB& out, const double* a, const double* b, const double* c, const double* d) {
  out = AABB::empty();
  for (const double* x : {a, b, c, d}) AABB::extend(out, 1, x);
}

bool tetBoxOverlapsBox(const double* a, const double* b, const double* c, const double* d,
                       const AABB& box) {
  AABB own;
  tetBox(own, a, b, c, d);
  return AABB::overlaps(own, box);
}

bool tetIntersectsTriangleBoxed(const double* a, const double* b, const double* c, const double* d,
                                const double* p, const double* q, const double* r) {
  AABB triangle = AABB::empty();
  for (const double* x : {p, q, r}) AABB::extend(triangle, 1, x);
  if (!tetBoxOverlapsBox(a, b, c, d, triangle)) return false;
  return tetIntersectsTriangle(a, b, c, d, p, q, r);
}

bool tetIntersectsTriangle(const double* a, const double* b, const double* c, const double* d,
                           const double* p, const double* q, const double* r) {
  const double* points[7] = {a, b, c, d, p, q, r};
  Orientations O(points);
  const int s = O(A, B, C, D);

  // Inside the closed tetrahedron (for s != 0): on the inner side of every face.
  const auto inside = [&](int x) {
    // The two minus signs undo odd permutations, so for a point strictly inside all four signs
    // equal s. The four signed volumes add up to that of the tetrahedron, hence a flat one cannot
    // pass.
    return consistent({O(A, B, C, x), O(A, C, D, x), -O(A, B, D, x), -O(B, C, D, x)});
  };
  // The closed segment xy meets the closed triangle uvw: its ends on different
  // sides of the plane (one may lie on it) and the segment passes inside all
  // three edges.
  const auto cross = [&](int x, int y, int u, int v, int w) {
    // Signs 0 and 1 count as different, so one end on the plane passes; 0 and 0 do not, which
    // turns away a segment lying in the plane.
    return O(u, v, w, x) != O(u, v, w, y) && consistent({O(u, v, x, y), O(v, w, x, y), O(w, u, x, y)});
  };
  // All three triangle corners strictly on the given side of a face plane.
  const auto beyond = [&](int u, int v, int w, int side) {
    return side != 0 && O(u, v, w, P) == side && O(u, v, w, Q) == side && O(u, v, w, R) == side;
  };

  if (inside(R) || inside(Q)) return true;
  // The side given is the outer one: interior points have sign -s for BCD and ABD, and s for ACD
  // and ABC. With s = 0 beyond is false and nothing is rejected here.
  if (beyond(B, C, D, s) || beyond(A, C, D, -s) || beyond(A, B, D, s) || beyond(A, B, C, -s)) return false;
  if (inside(P)) return true;
  for (const int from : {Q, P}) {
    if (cross(from, R, B, C, D) || cross(from, R, A, C, D) || cross(from, R, A, B, D) ||
        cross(from, R, A, B, C)) {
      return true;
    }
  }
  if (cross(C, D, P, Q, R) || cross(B, D, P, Q, R) || cross(B, C, P, Q, R)) return true;
  if (cross(P, Q, B, C, D)) return true;
  const int side[4] = {O(A, P, Q, R), O(B, P, Q, R), O(C, P, Q, R), O(D, P, Q, R)};
  const bool allNonzero = side[0] != 0 && side[1] != 0 && side[2] != 0 && side[3] != 0;
  // The triangle's plane misses the tetrahedron when all four corners lie strictly on one side. A
  // single zero blocks this exit, as that corner may touch the triangle.
  if (allNonzero && side[0] == side[1] && side[1] == side[2] && side[2] == side[3]) return false;
  if (cross(A, D, P, Q, R) || cross(A, C, P, Q, R)) return true;
  if (cross(P, Q, A, C, D)) return true;
  if (cross(A, B, P, Q, R)) return true;
  if (cross(P, Q, A, B, D) || cross(P, Q, A, B, C)) return true;
  const bool coplanar = side[0] == 0 && side[1] == 0 && side[2] == 0 && side[3] == 0;
  // The corners of a solid tetrahedron cannot all lie in one plane, so with s nonzero, four zero
  // sides mean that p, q and r are collinear.
  if (s == 0 || coplanar) return tetIntersectsTriangleExhaustive(a, b, c, d, p, q, r);
  return false;
}

bool tetIntersectsTriangleExhaustive(const double* a, const double* b, const double* c,
                                     const double* d, const double* p, const double* q,
                                     const double* r) {
  // Needed for a triangle wholly inside, which meets no edge or face.
  if (pointInTet(p, a, b, c, d) || pointInTet(q, a, b, c, d) || pointInTet(r, a, b, c, d)) return true;
  const double* edges[6][2] = {{a, b}, {a, c}, {a, d}, {b, c}, {b, d}, {c, d}};
  for (const auto& edge : edges) {
    if (segmentIntersectsTriangle(p, q, r, edge[0], edge[1])) return true;
  }
  const double* faces[4][3] = {{a, b, c}, {a, b, d}, {a, c, d}, {b, c, d}};
  const double* sides[3][2] = {{p, q}, {p, r}, {q, r}};
  for (const auto& side : sides) {
    for (const auto& face : faces) {
      if (segmentIntersectsTriangle(face[0], face[1], face[2], side[0], side[1])) return true;
    }
  }
  return false;
}
