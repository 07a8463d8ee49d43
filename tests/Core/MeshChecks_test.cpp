/*
 * Runs the mesh checks on small hand-made, generated and random triangle meshes, both through the
 * command table and by calling the finder functions directly. A table entry takes a mesh view and
 * reports in two ways: it appends vertex indices to a list, or, for the volume check, sets a flag.
 * The helper run looks an entry up by its long flag and returns both results as a pair. The
 * non-manifold vertex finder is also compared with a plain reimplementation of the link walk.
 */
#include "Core/MeshChecks.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/Random.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;
using Orvane::MeshEdge;
using Orvane::TriMeshView;
using Orvane::test::TriMesh;
using Vertices = std::vector<int>;
using Edges = std::vector<MeshEdge>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Finds the entry by comparing flag text. An unknown flag throws, so a misspelled name fails the
// calling test instead of passing with an empty result.
const Orvane::MeshCheckEntry& entry(const char* longFlag) {
  for (const auto& e : Orvane::meshCheckTable())
    if (std::strcmp(e.longFlag, longFlag) == 0) return e;
  throw std::runtime_error(std::string("no entry ") + longFlag);
}

// Runs one table entry; the flag starts false.
std::pair<Vertices, bool> run(const char* longFlag, const TriMesh& mesh) {
  Vertices vertices;
  bool failed = false;
  entry(longFlag).check(mesh.view(), vertices, failed);
  return {vertices, failed};
}

TEST(MeshChecks, TableHasTheCommandsFlagsAndDescriptions) {
  const char* expected[12][3] = {
      {"-iso", "-isolatedVertices", "find vertices that aren't part of any face"},
      {"-v", "-nonFiniteVertices", "find vertices with NaN or Inf coordinates"},
      {"-vb", "-badVertexCoordinates",
       "find vertices with NaN, Inf, or suspiciously large coordinates"},
      {"-b", "-boundaryEdges", "find vertices on the mesh boundary"},
      {"-me", "-nonmanifoldEdges",
       "find non-manifold edges - those with more than two adjacent faces"},
      {"-mv", "-nonmanifoldVertices",
       "find non-manifold vertices - those with more than one adjacent component"},
      {"-st", "-smallTriangles", "find very small triangles"},
      {"-sa", "-smallTriangleAngles", "find triangles with very small angles (near zero degrees)"},
      {"-la", "-largeTriangleAngles", "find triangles with very large angles (near 180 degrees)"},
      {"-oe", "-unorientedEdges", "find edges between inconsistently oriented triangles"},
      {"-dd", "-degenerateDihedrals",
       "find edges between triangles that are folded over so that they are intersecting each "
       "other"},
      {"-vol", "-negativeVolume",
       "find meshes with non-positive volume, assuming the mesh is closed and manifold"},
  };
  const auto& table = Orvane::meshCheckTable();
  // Row i of the table is compared with row i above, so the order of the entries is fixed along
  // with their texts.
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(table[i].shortFlag, expected[i][0]) << i;
    EXPECT_STREQ(table[i].longFlag, expected[i][1]) << i;
    EXPECT_STREQ(table[i].description, expected[i][2]) << i;
    EXPECT_NE(table[i].check, nullptr) << i;
  }
}

TEST(MeshChecks, ClosedMeshesPassEveryCheck) {
  const double pi = std::acos(-1.0);
  struct Case {
    const char* name;
    TriMesh mesh;
    double volume, tolerance;
  };
  // The tolerance is relative to the volume. The torus value is 2 * pi^2 * R * r^2 with R = 2 and
  // r^2 = 0.25, about 9.87, and the mesh may miss it by 3 percent.
  const Case cases[] = {
      {"tetrahedron", Orvane::test::tetrahedron(), 1.0 / 6.0, 1e-15},
      // Inscribed polyhedra fall a little short of the smooth volumes.
      {"sphere", Orvane::test::sphereGrid(48, 24), 4.0 / 3.0 * pi, 0.02},
      {"torus", Orvane::test::torusGrid(64, 24), 2 * pi * pi * 2.0 * 0.25, 0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : Orvane::meshCheckTable()) {
      Vertices vertices;
      bool failed = false;
      e.check(c.mesh.view(), vertices, failed);
      EXPECT_TRUE(vertices.empty()) << e.longFlag;
      EXPECT_FALSE(failed) << e.longFlag;
    }
    EXPECT_TRUE(Orvane::isClosedManifold(c.mesh.view()));
    EXPECT_FALSE(Orvane::hasBoundary(c.mesh.view()));
    EXPECT_NEAR(Orvane::meshVolume(c.mesh.view()), c.volume, c.tolerance * c.volume);

    // Reversing all triangles turns the sign of the volume, which sets the flag. Neighbours still
    // agree with each other, so no edge counts as unoriented.
    const TriMesh inside_out = Orvane::test::reversed(c.mesh);
    EXPECT_NEAR(Orvane::meshVolume(inside_out.view()), -Orvane::meshVolume(c.mesh.view()), 1e-12);
    EXPECT_EQ(run("-negativeVolume", inside_out), std::make_pair(Vertices{}, true));
    EXPECT_TRUE(Orvane::findUnorientedEdges(inside_out.view()).empty());
  }
}

TEST(MeshChecks, OpenTriangleHasABoundary) {
  const TriMesh mesh = Orvane::test::openTriangle();
  // Edges are given with the smaller index first. Each vertex here ends two boundary edges but is
  // listed once in the vertex result. An open fan around a vertex is still manifold; the boundary
  // alone keeps the mesh from being closed.
  EXPECT_EQ(Orvane::findBoundaryEdges(mesh.view()), (Edges{{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(Orvane::findBoundaryVertices(mesh.view()), (Vertices{0, 1, 2}));
  EXPECT_EQ(run("-boundaryEdges", mesh).first, (Vertices{0, 1, 2}));
  EXPECT_TRUE(Orvane::hasBoundary(mesh.view()));
  EXPECT_TRUE(Orvane::findNonmanifoldVertices(mesh.view()).empty());
  EXPECT_FALSE(Orvane::isClosedManifold(mesh.view()));
}

TEST(MeshChecks, TopologicalDefects) {
  const TriMesh isolated = Orvane::test::tetrahedronWithIsolatedVertex();
  EXPECT_EQ(run("-isolatedVertices", isolated).first, Vertices{4});
  // A vertex without triangles also counts as non-manifold, so a stray point is enough to make
  // isClosedManifold return false.
  EXPECT_EQ(run("-nonmanifoldVertices", isolated).first, Vertices{4});
  EXPECT_FALSE(Orvane::isClosedManifold(isolated.view()));

  const TriMesh bowTie = Orvane::test::bowTie();
  // The triangles meet only at vertex 0, so its surroundings fall into two pieces although no edge
  // has more than two triangles.
  EXPECT_EQ(Orvane::findNonmanifoldVertices(bowTie.view()), Vertices{0});
  EXPECT_TRUE(Orvane::findNonmanifoldEdges(bowTie.view()).empty());

  const TriMesh fin = Orvane::test::fin();
  EXPECT_EQ(Orvane::findNonmanifoldEdges(fin.view()), (Edges{{0, 1}}));
  // The entry turns the edge into its two end vertices and leaves the flag false, since the
  // finding is reported through the list.
  EXPECT_EQ(run("-nonmanifoldEdges", fin), std::make_pair(Vertices{0, 1}, false));
  EXPECT_FALSE(Orvane::isClosedManifold(fin.view()));
}

TEST(MeshChecks, Orientation) {
  // All positions coincide: orientation is decided by the indices alone.
  const std::vector<Vector3d> p(4, Vector3d::Zero());
  const std::vector<Vector3i> consistent = {{0, 1, 2}, {1, 0, 3}};
  EXPECT_TRUE(Orvane::findUnorientedEdges(TriMeshView(p, consistent)).empty());
  const std::vector<Vector3i> flipped = {{0, 1, 2}, {0, 1, 3}};
  EXPECT_EQ(Orvane::findUnorientedEdges(TriMeshView(p, flipped)), (Edges{{0, 1}}));
  // Each further use in a direction already seen reports the edge again, in
  // the order found; the larger-to-smaller direction counts the same way.
  const std::vector<Vector3i> many = {{1, 0, 2}, {0, 1, 3}, {1, 0, 3}, {2, 1, 0}, {1, 0, 2}};
  // The first triangle uses 1-0, 0-2 and 2-1, and the second uses 0-1 the other way, so neither
  // reports. The third repeats 1-0 and gives the first {0, 1}. The fourth repeats 2-1, 1-0 and
  // 0-2, and the last repeats all three again in its own order, which makes seven reports.
  EXPECT_EQ(Orvane::findUnorientedEdges(TriMeshView(p, many)),
            (Edges{{0, 1}, {1, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(run("-unorientedEdges", {p, flipped}).first, (Vertices{0, 1}));
}

TEST(MeshChecks, DegenerateDihedrals) {
  const TriMesh folded = Orvane::test::foldedPair();
  EXPECT_EQ(Orvane::findDegenerateDihedrals(folded.view()), (Edges{{0, 1}}));
  EXPECT_EQ(run("-degenerateDihedrals", folded).first, (Vertices{0, 1}));

  // Unfolded (vertex 3 mirrored across the edge) it is a flat, sound pair.
  TriMesh flat = folded;
  flat.positions[3] = Vector3d(0.3, -1, 0);
  EXPECT_TRUE(Orvane::findDegenerateDihedrals(flat.view()).empty());

  // Three pages folded onto one: each folded pair reports the edge.
  TriMesh book = folded;
  book.positions.emplace_back(0.7, 1, 0);
  book.triangles.emplace_back(1, 0, 4);
  // The edge appears twice, so for a few triangles the list is not reduced to distinct edges,
  // unlike for the huge fan below.
  EXPECT_EQ(Orvane::findDegenerateDihedrals(book.view()), (Edges{{0, 1}, {0, 1}}));

  // A fold of zero area is not a fold.
  TriMesh zero = folded;
  // Vertex 3 now lies on the line of the shared edge, so its triangle has no normal to compare.
  zero.positions[3] = Vector3d(0.5, 0, 0);
  EXPECT_TRUE(Orvane::findDegenerateDihedrals(zero.view()).empty());
}

// An edge of very many triangles is reported once instead of once per pair:
// the number of pairs would grow with the square of the fan.
TEST(MeshChecks, HugeFanOnOneEdgeIsReportedOnce) {
  TriMesh fan;
  fan.positions = {{0, 0, 0}, {1, 0, 0}};
  const int pages = 1000;
  for (int i = 0; i < pages; ++i) {
    // The pages stand 0.36 degrees apart around the x axis, which is the shared edge. A thousand
    // pages form 499500 pairs, many of them nearly folded together.
    const double a = 2 * std::acos(-1.0) * i / pages;
    fan.positions.emplace_back(0.5, std::cos(a), std::sin(a));
    fan.triangles.emplace_back(0, 1, 2 + i);
  }
  EXPECT_EQ(Orvane::findDegenerateDihedrals(fan.view()), (Edges{{0, 1}}));
  EXPECT_EQ(Orvane::findNonmanifoldEdges(fan.view()), (Edges{{0, 1}}));
}

TEST(MeshChecks, VertexCoordinates) {
  TriMesh mesh = Orvane::test::tetrahedron();
  mesh.positions[1] = Vector3d(1e17, 0, 0);
  mesh.positions[2] = Vector3d(0, kNaN, 0);
  mesh.positions[3] = Vector3d(0, 0, -std::numeric_limits<double>::infinity());
  // The limit applies to each coordinate's absolute value, not to the length of the vector: this
  // one is about 1.41e16 long and still passes, while 1e17 above is finite but too large.
  mesh.positions.emplace_back(-1e16, 1e16, 0);  // at the limit: fine
  EXPECT_EQ(run("-nonFiniteVertices", mesh).first, (Vertices{2, 3}));
  EXPECT_EQ(run("-badVertexCoordinates", mesh).first, (Vertices{1, 2, 3}));
  EXPECT_FALSE(Orvane::isFinite(Vector3d(0, 0, kNaN)));
  // The square of 1e308 overflows, so a test based on the squared length would wrongly call this
  // vector infinite.
  EXPECT_TRUE(Orvane::isFinite(Vector3d(1e308, 0, 0)));
}

TEST(MeshChecks, TriangleShapes) {
  struct Case {
    const char* name;
    TriMesh mesh;
    bool small, smallAngle, largeAngle;
  };
  const TriMesh coincident{{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  // The angle limits lie between 0.5 and 1.5 degrees and between 178.5 and 179.5. A very flat
  // triangle has small angles too: at 178.5 degrees the other two share 1.5, so one is at most
  // 0.75 and the small-angle check reports it, although the large-angle check does not.
  const Case cases[] = {
      {"right", Orvane::test::openTriangle(), false, false, false},
      {"0.5 degrees", Orvane::test::triangleWithAngle(0.5), false, true, false},
      {"1.5 degrees", Orvane::test::triangleWithAngle(1.5), false, false, false},
      {"179.5 degrees", Orvane::test::triangleWithAngle(179.5), false, true, true},
      {"178.5 degrees", Orvane::test::triangleWithAngle(178.5), false, true, false},
      {"coincident corners", coincident, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vertices all = {0, 1, 2};
    EXPECT_EQ(run("-smallTriangles", c.mesh).first, c.small ? all : Vertices{});
    EXPECT_EQ(run("-smallTriangleAngles", c.mesh).first, c.smallAngle ? all : Vertices{});
    EXPECT_EQ(run("-largeTriangleAngles", c.mesh).first, c.largeAngle ? all : Vertices{});
  }
  // One cosine per corner, in corner order. A zero-length side gives cosine 0 at the two
  // coincident corners, which is why they do not count as large angles. At the third corner both
  // sides point the same way, giving 1, an angle of zero.
  EXPECT_EQ(Orvane::triangleAngleCosines({0, 0, 0}, {0, 0, 0}, {0, 1, 0}), Vector3d(0, 0, 1));
  const Vector3d equilateral =
      Orvane::triangleAngleCosines({0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(0.75), 0});
  EXPECT_TRUE(equilateral.isApprox(Vector3d::Constant(0.5), 1e-15));

  // The size threshold follows the mesh: a triangle of a millionth of its
  // neighbours' size is reported, the neighbours are not.
  TriMesh mixed = Orvane::test::tetrahedron();
  mixed.positions.emplace_back(1e-6, 0, 0);
  mixed.positions.emplace_back(0, 1e-6, 0);
  mixed.triangles.emplace_back(0, 4, 5);
  // The finder returns triangle indices, so 4 is the added triangle; the table entry below returns
  // vertex indices instead.
  EXPECT_EQ(Orvane::findSmallTriangles(mixed.view()), Vertices{4});
  // The triangle entry appends the corners in corner order.
  EXPECT_EQ(run("-smallTriangles", mixed).first, (Vertices{0, 4, 5}));
}

TEST(MeshChecks, MeshWithoutTriangles) {
  const TriMesh points{{{0, 0, 0}, {1, 2, 3}}, {}};
  EXPECT_EQ(run("-isolatedVertices", points).first, (Vertices{0, 1}));
  EXPECT_EQ(run("-nonmanifoldVertices", points).first, (Vertices{0, 1}));
  EXPECT_TRUE(Orvane::findBoundaryEdges(points.view()).empty());
  EXPECT_TRUE(Orvane::findUnorientedEdges(points.view()).empty());
  EXPECT_EQ(Orvane::meshVolume(points.view()), 0.0);
  // Zero volume counts as failed, because the check asks for a strictly positive one.
  EXPECT_EQ(run("-negativeVolume", points), std::make_pair(Vertices{}, true));

  const TriMesh nothing;
  for (const auto& e : Orvane::meshCheckTable()) {
    Vertices vertices;
    bool failed = false;
    e.check(nothing.view(), vertices, failed);
    EXPECT_TRUE(vertices.empty()) << e.longFlag;
  }
}

// Oracle: the link walk written out plainly on lists, scanning from the start.
Vertices nonmanifoldVerticesLiterally(const TriMesh& mesh) {
  const int n = static_cast<int>(mesh.positions.size());
  std::vector<std::vector<std::pair<int, int>>> links(n);
  // Each triangle gives each of its corners the opposite side as a link edge. A vertex passes if
  // one walk can use up all its link edges: with (1, 2) and (3, 4) the walk starts at (1, 2),
  // finds nothing touching 1 or 2, and the leftover edge gets the vertex reported.
  for (const auto& t : mesh.triangles) {
    links[t[0]].emplace_back(t[1], t[2]);
    links[t[1]].emplace_back(t[2], t[0]);
    links[t[2]].emplace_back(t[0], t[1]);
  }
  Vertices result;
  for (int i = 0; i < n; ++i) {
    auto& list = links[i];
    if (list.empty()) {
      result.push_back(i);
      continue;
    }
    auto takeOut = [&list](std::size_t at) {
      const auto e = list[at];
      // Moving the last edge into the gap changes the scan order. Where several link edges meet at
      // one end, that order picks the path and can decide whether any edge is left over, so the
      // result may depend on it.
      list[at] = list.back();
      list.pop_back();
      return e;
    };
    const auto first = takeOut(0);
    // Walks outward from both ends of the first edge. On a closed ring the first walk already uses
    // up everything and the second finds nothing.
    for (int end : {first.first, first.second}) {
      for (bool found = true; found;) {
        found = false;
        for (std::size_t j = 0; j < list.size(); ++j) {
          if (list[j].first == end || list[j].second == end) {
            const auto e = takeOut(j);
            // Steps to the far end of the edge just removed; the search then starts again from the
            // front of the list.
            end = e.first == end ? e.second : e.first;
            found = true;
            break;
          }
        }
      }
    }
    if (!list.empty()) result.push_back(i);
  }
  return result;
}

TEST(MeshChecks, NonmanifoldVerticesFollowTheLinkWalkOnRandomMeshes) {
  auto rng = Orvane::test::seededEngine(109);
  int reported = 0;
  for (int trial = 0; trial < 300; ++trial) {
    TriMesh mesh;
    const int n = 3 + static_cast<int>(rng() % 8);
    mesh.positions.assign(n, Vector3d::Zero());
    mesh.triangles.resize(rng() % 16);
    for (auto& t : mesh.triangles)
      for (int k = 0; k < 3; ++k) t[k] = static_cast<int>(rng() % n);
    const Vertices expected = nonmanifoldVerticesLiterally(mesh);
    EXPECT_EQ(Orvane::findNonmanifoldVertices(mesh.view()), expected) << "trial " << trial;
    reported += static_cast<int>(expected.size());
  }
  // Guards against a comparison that would only ever have matched empty lists.
  EXPECT_GT(reported, 0);
  for (const TriMesh& closed : {Orvane::test::sphereGrid(7, 5), Orvane::test::torusGrid(6, 4)})
    EXPECT_EQ(Orvane::findNonmanifoldVertices(closed.view()), nonmanifoldVerticesLiterally(closed));
}

}  // namespace
