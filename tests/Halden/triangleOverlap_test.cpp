// Oracles: exact rational arithmetic (do the two closed triangles share a
// point?) for the overlap test, and brute force over all triangle pairs with
// the tree's leaf boxes for the self pair query.
#include "Halden/triangleOverlap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/MeshGrids.h"
#include "fixtures/Random.h"
#include "fixtures/RationalGeometry.h"

namespace {

using Orvane::test::Configuration;

// Pairs of zero-area triangles go to the exact tests.
const bool predicatesReady = [] {
  initExactPredicates();
  return true;
}();
using Orvane::test::GridMesh;
using Triangle = std::array<std::array<double, 3>, 3>;

bool exactOverlap(const Triangle& s, const Triangle& t) {
  return Orvane::test::hullsIntersect({s[0].data(), s[1].data(), s[2].data()}, {t[0].data(), t[1].data(), t[2].data()},
                                      3);
}

int floatingOverlap(const Triangle& s, const Triangle& t) {
  return triangleTriangleOverlap(s[0].data(), s[1].data(), s[2].data(), t[0].data(), t[1].data(), t[2].data());
}

Triangle randomTriangle(std::mt19937_64& rng, Configuration kind) {
  return {Orvane::test::randomPoint(rng, kind), Orvane::test::randomPoint(rng, kind),
          Orvane::test::randomPoint(rng, kind)};
}

// Random triangles in general position: every orientation the test takes lies
// far outside its dead band, so it must decide exactly. Both argument orders
// and every corner rotation must agree.
TEST(TriangleTriangleOverlap, AgreesWithExactArithmeticInGeneralPosition) {
  auto rng = Orvane::test::seededEngine(105);
  int overlapping = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const Triangle s = randomTriangle(rng, Configuration::Uniform);
    const Triangle t = randomTriangle(rng, Configuration::Uniform);
    const bool expected = exactOverlap(s, t);
    overlapping += expected;
    for (int r = 0; r < 3; ++r) {
      const Triangle s2 = {s[r], s[(r + 1) % 3], s[(r + 2) % 3]};
      const Triangle t2 = {t[(r + 2) % 3], t[r], t[(r + 1) % 3]};
      const Triangle t3 = {t[1], t[0], t[2]};
      ASSERT_EQ(floatingOverlap(s2, t2), expected) << "trial " << trial << " rotation " << r;
      ASSERT_EQ(floatingOverlap(t2, s2), expected) << "trial " << trial << " rotation " << r;
      ASSERT_EQ(floatingOverlap(s2, t3), expected) << "trial " << trial << " reflected";
    }
  }
  // Both answers occur often enough to mean something.
  EXPECT_GT(overlapping, 400);
  EXPECT_LT(overlapping, 3600);
}

// Coplanar triangles on a small integer grid: every 2-D sign is exact, and the
// grid makes corners fall on edges, on the lines of edges beyond their ends,
// on corners, and triangles nest.
TEST(TriangleTriangleOverlap, CoplanarGridTrianglesAgreeWithExactArithmetic) {
  auto rng = Orvane::test::seededEngine(1051);
  for (const int plane : {0, 1, 2}) {
    for (int trial = 0; trial < 3000; ++trial) {
      Triangle s = randomTriangle(rng, Configuration::Grid), t = randomTriangle(rng, Configuration::Grid);
      for (auto* tri : {&s, &t})
        for (auto& p : *tri) p[plane] = 0.5;
      ASSERT_EQ(floatingOverlap(s, t), exactOverlap(s, t)) << "plane " << plane << " trial " << trial;
    }
  }
}

TEST(TriangleTriangleOverlap, NamedConfigurations) {
  struct Case {
    const char* name;
    Triangle s, t;
    int expected;
  };
  const Triangle base = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  const Case cases[] = {
      {"crossing through the interior", base, {{{0.2, 0.2, -1}, {0.3, 0.2, 1}, {0.2, 0.4, 1}}}, 1},
      {"parallel beyond the dead band", base, {{{0, 0, 1e-6}, {1, 0, 1e-6}, {0, 1, 1e-6}}}, 0},
      {"parallel inside the dead band: coplanar path", base, {{{0.1, 0.1, 1e-12}, {2, 0.1, 1e-12}, {0.1, 2, 1e-12}}}, 1},
      {"separated by 1e-12 but apart in the plane", base, {{{2, 2, 1e-12}, {3, 2, 1e-12}, {2, 3, 1e-12}}}, 0},
      {"coplanar, one inside the other", base, {{{0.1, 0.1, 0}, {0.3, 0.1, 0}, {0.1, 0.3, 0}}}, 1},
      {"coplanar, edges crossing", base, {{{0.5, -0.5, 0}, {0.5, 2, 0}, {-1, 0.5, 0}}}, 1},
      {"coplanar, corner on the line of an edge beyond its end", base, {{{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}}, 0},
      {"coplanar, every corner on the line of an edge beyond its ends", base, {{{2, 0, 0}, {0, 2, 0}, {3, 0, 0}}}, 0},
      // The edge tests are skipped only when the boxes are apart: meeting in
      // one coordinate is not apart, one step beyond it is.
      {"coplanar, boxes meeting at a shared corner", base, {{{1, 0, 0}, {2, 0, 0}, {2, 1, 0}}}, 1},
      {"coplanar, boxes one step apart", base, {{{std::nextafter(1.0, 2.0), 0, 0}, {2, 0, 0}, {2, 1, 0}}}, 0},
      {"coplanar, boxes meeting along an edge's line", base, {{{0.5, 0.5, 0}, {1, 1, 0}, {0.5, 1, 0}}}, 1},
      {"coplanar, the first of zero area", {{{0.2, 0.2, 0}, {0.4, 0.4, 0}, {0.3, 0.3, 0}}}, base, 1},
      {"coplanar, the first of zero area and apart", {{{2, 2, 0}, {4, 4, 0}, {3, 3, 0}}}, base, 0},
      {"two of zero area, skew", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, {{{0.5, -1, 1}, {0.5, 1, 1}, {0.5, 0, 1}}}, 0},
      {"two of zero area, crossing", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, {{{0.5, -1, 0}, {0.5, 1, 0}, {0.5, 0, 0}}}, 1},
      {"touching at a corner", base, {{{1, 0, 0}, {2, 0, 1}, {2, 1, -1}}}, 1},
      {"corner touching the interior", base, {{{0.3, 0.3, 0}, {0.3, 0.3, 1}, {1, 1, 1}}}, 1},
      {"apart across the plane", base, {{{0.2, 0.2, 0.1}, {0.3, 0.2, 1}, {0.2, 0.4, 1}}}, 0},
      {"piercing the plane outside the triangle", base, {{{1, 1, -1}, {1.2, 1, 1}, {1, 1.3, 1}}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatingOverlap(c.s, c.t), c.expected) << c.name;
    EXPECT_EQ(floatingOverlap(c.t, c.s), c.expected) << c.name << " (swapped)";
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Triangle crossing = {{{0.2, 0.2, -1}, {0.3, 0.2, 1}, {0.2, 0.4, 1}}};
  for (int k = 0; k < 9; ++k) {
    Triangle broken = crossing;
    broken[k / 3][k % 3] = nan;
    EXPECT_EQ(floatingOverlap(base, broken), 0) << "NaN overlaps nothing, coordinate " << k;
    EXPECT_EQ(floatingOverlap(broken, base), 0) << "NaN overlaps nothing, coordinate " << k;
  }
}

// The joint test against two calls of the single one, on pairs chosen to
// reach every branch: general position, coplanar grids (exact and nudged into
// the dead band), shared corners and edges, zero-area triangles, planes
// within the dead band, overflowing and non-finite coordinates.
TEST(TriangleTriangleOverlap, BothOrdersAtOnceEqualTwoCalls) {
  auto rng = Orvane::test::seededEngine(1053);
  std::uniform_int_distribution<int> pick(0, 2);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const Configuration kinds[] = {Configuration::Grid, Configuration::FarGrid, Configuration::Nudged,
                                 Configuration::Uniform};
  int overlapping[2] = {0, 0}, differing = 0;
  for (int trial = 0; trial < 90000; ++trial) {
    const Configuration kind = kinds[trial % 4];
    Triangle s = randomTriangle(rng, kind), t = randomTriangle(rng, kind);
    switch (trial / 4 % 9) {
      case 0:  // as drawn
        break;
      case 1:  // coplanar, in a coordinate plane
        for (auto* tri : {&s, &t})
          for (auto& p : *tri) p[trial % 3] = 0.5;
        break;
      case 2:  // coplanar up to the dead band
        for (auto* tri : {&s, &t})
          for (auto& p : *tri) p[trial % 3] = 0.5 + 1e-11 * unit(rng);
        break;
      case 3:  // a shared corner, or two
        t[0] = s[pick(rng)];
        if (trial % 2) t[1] = s[(pick(rng) + 1) % 3];
        break;
      case 4:  // zero area: a segment or a point, on one side or both
        s[2] = s[pick(rng) % 2];
        if (trial % 2) t[1] = t[2] = t[0];
        break;
      case 5:  // t in the plane of s, a little off it
        for (auto& p : t) {
          const double a = unit(rng), b = unit(rng), off = 1e-11 * unit(rng);
          for (int k = 0; k < 3; ++k) p[k] = s[0][k] + a * (s[1][k] - s[0][k]) + b * (s[2][k] - s[0][k]) + off;
        }
        break;
      case 6: {  // huge coordinates, whose determinants (or only their sums) overflow
        const double scales[] = {1e300, 1e110, 3e102, 6e102, 1e103};
        const double scale = scales[trial % 5];
        for (auto* tri : {&s, &t})
          for (auto& p : *tri)
            for (double& x : p) x *= scale;
        break;
      }
      case 7: {  // an edge of t passing within the dead band of an edge of s
        const double u = 0.5 + 0.5 * unit(rng), gap = std::ldexp(unit(rng), -30 - pick(rng) * 4);
        std::array<double, 3> x, w;
        for (int k = 0; k < 3; ++k) {
          x[k] = s[0][k] + u * (s[1][k] - s[0][k]) + gap * unit(rng);
          w[k] = unit(rng);
        }
        for (int k = 0; k < 3; ++k) {
          t[0][k] = x[k] + w[k];
          t[1][k] = x[k] - w[k];
        }
        break;
      }
      default:  // a coordinate that is not finite
        (trial % 2 ? s : t)[pick(rng)][pick(rng)] = trial % 3 == 0 ? nan : (trial % 3 == 1 ? inf : -inf);
        break;
    }
    const TriangleOverlapBothOrders both = triangleTriangleOverlapBothOrders(
        s[0].data(), s[1].data(), s[2].data(), t[0].data(), t[1].data(), t[2].data());
    ASSERT_EQ(both.first, floatingOverlap(s, t)) << "trial " << trial;
    ASSERT_EQ(both.second, floatingOverlap(t, s)) << "trial " << trial;
    overlapping[0] += both.first;
    overlapping[1] += both.second;
    differing += both.first != both.second;
  }
  EXPECT_GT(overlapping[0], 6000);
  EXPECT_GT(overlapping[1], 6000);
  // The two orders do differ on some pairs near the dead band.
  EXPECT_GT(differing, 0);
}

struct Indexed {
  GridMesh mesh;
  BVTree tree;
  BoundingVolumes<AABB> boxes;

  Indexed(GridMesh m, int branchingFactor)
      : mesh(std::move(m)),
        tree(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), branchingFactor, 5),
        boxes(tree) {
    boxes.fit(mesh.numVertices(), mesh.positions.data(), mesh.numElements(), mesh.elements.data(), tree);
  }
  const double* corner(int t, int k) const { return &mesh.positions[3 * mesh.elements[3 * t + k]]; }
  bool shareVertex(int t, int u) const {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (mesh.elements[3 * t + i] == mesh.elements[3 * u + j]) return true;
    return false;
  }
};

std::vector<std::pair<int, int>> selfPairs(const Indexed& m, const TrianglePairPredicate& predicate = {}) {
  std::vector<std::pair<int, int>> pairs{{-1, -1}};  // cleared by the query
  TrianglePairCounters counters;
  selfTrianglePairQuery(m.mesh.numVertices(), m.mesh.positions.data(), m.mesh.numElements(), m.mesh.elements.data(),
                        m.tree, m.boxes, pairs, counters, predicate);
  return pairs;
}

std::vector<int> leafOfEachPrimitive(const BVTree& tree, int n) {
  std::vector<int> leaf(static_cast<std::size_t>(n), -1);
  for (const BVTree::Node& node : tree.nodes)
    for (int k = 0; k < -node.count; ++k) leaf[node.indices[k]] = node.index;
  return leaf;
}

// The self pair query against brute force: for a predicate `accept`, the
// ordered pairs must be exactly those of distinct triangles sharing no vertex,
// whose leaf boxes overlap and that `accept` takes, a pair within one leaf in
// both orders and a pair across leaves in one.
void expectBruteForceSelfPairs(const Indexed& m, const std::vector<std::pair<int, int>>& pairs,
                               const std::function<bool(int, int)>& accept) {
  const std::vector<int> leaf = leafOfEachPrimitive(m.tree, m.mesh.numElements());
  std::map<std::pair<int, int>, int> seen;
  for (const auto& p : pairs) ++seen[p];
  for (const auto& [p, times] : seen) ASSERT_EQ(times, 1) << p.first << "," << p.second << " reported twice";
  for (int t = 0; t < m.mesh.numElements(); ++t) {
    for (int u = t + 1; u < m.mesh.numElements(); ++u) {
      const bool expected = !m.shareVertex(t, u) &&
                            AABB::overlaps(m.boxes.boxes[leaf[t]], m.boxes.boxes[leaf[u]]) && accept(t, u);
      const int count = static_cast<int>(seen.count({t, u}) + seen.count({u, t}));
      if (!expected) {
        ASSERT_EQ(count, 0) << t << "," << u;
      } else {
        ASSERT_EQ(count, leaf[t] == leaf[u] ? 2 : 1) << t << "," << u;
      }
    }
  }
}

// A torus whose tube is wider than its hole: it passes through itself around
// the axis, so it has real self-intersections between non-adjacent triangles.
GridMesh spindleTorus(int around, int across) { return Orvane::test::torusGridArrays(around, across, 1.0, 1.3); }

// Separate small triangles (no shared vertices) scattered in a box.
GridMesh triangleSoup(std::mt19937_64& rng, int n) {
  GridMesh soup;
  std::uniform_real_distribution<double> centre(0.0, 3.0), offset(-0.3, 0.3);
  for (int t = 0; t < n; ++t) {
    const double c[3] = {centre(rng), centre(rng), centre(rng)};
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 3; ++d) soup.positions.push_back(c[d] + offset(rng));
      soup.elements.push_back(3 * t + k);
    }
  }
  return soup;
}

TEST(SelfTrianglePairQuery, EqualsBruteForceForEveryPredicate) {
  auto rng = Orvane::test::seededEngine(1052);
  for (const int branching : {2, 4}) {
    for (Indexed m : {Indexed(spindleTorus(30, 14), branching), Indexed(triangleSoup(rng, 300), branching)}) {
      SCOPED_TRACE(branching);
      // Everything in overlapping leaves: shows that the walk reaches every
      // pair of leaves it must.
      expectBruteForceSelfPairs(m, selfPairs(m, [](auto...) { return 1; }), [](int, int) { return true; });
      // The default predicate: the floating overlap test.
      const auto overlapping = selfPairs(m);
      EXPECT_FALSE(overlapping.empty());
      expectBruteForceSelfPairs(m, overlapping, [&](int t, int u) {
        return triangleTriangleOverlap(m.corner(t, 0), m.corner(t, 1), m.corner(t, 2), m.corner(u, 0), m.corner(u, 1),
                                       m.corner(u, 2)) != 0;
      });
    }
  }
}

TEST(SelfTrianglePairQuery, AdjacentTrianglesAreNeverTestedAndOneLeafGivesBothOrders) {
  // A fan of three triangles around vertex 0 and one triangle through them,
  // all in one leaf.
  const GridMesh mesh{{0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0.2, 0.2, -1, 0.3, 0.2, 1, 0.2, 0.4, 1},
                      {0, 1, 2, 0, 2, 3, 4, 5, 6, 1, 2, 3},
                      3};
  const Indexed m(mesh, 4);
  ASSERT_EQ(m.tree.numNodes(), 1);
  int tested = 0;
  const auto all = selfPairs(m, [&](auto...) { return ++tested; });
  EXPECT_EQ(all, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 0}, {2, 1}, {2, 3}, {3, 2}}));
  EXPECT_EQ(tested, 6) << "pairs sharing a vertex never reach the predicate";
  EXPECT_EQ(selfPairs(m), (std::vector<std::pair<int, int>>{{0, 2}, {2, 0}, {2, 3}, {3, 2}}));
}

TEST(SelfTrianglePairQuery, EmptyTreeAndMismatchedInput) {
  const Indexed empty(GridMesh{{}, {}, 3}, 4);
  EXPECT_TRUE(selfPairs(empty).empty());
  const Indexed m(spindleTorus(8, 6), 4);
  std::vector<std::pair<int, int>> pairs;
  TrianglePairCounters counters;
  EXPECT_EQ(Orvane::test::checkFailureText([&] {
              selfTrianglePairQuery(0, m.mesh.positions.data(), 7, m.mesh.elements.data(), m.tree, m.boxes, pairs,
                                    counters);
            }),
            "Self pair query: 7 triangles given for a tree over 96");
  EXPECT_EQ(Orvane::test::checkFailureText([&] {
              selfTrianglePairQuery(0, m.mesh.positions.data(), 96, m.mesh.elements.data(), m.tree, empty.boxes, pairs,
                                    counters);
            }),
            fmt::format("Self pair query: 1 boxes for a tree of {} nodes", m.tree.numNodes()));
}

}  // namespace
