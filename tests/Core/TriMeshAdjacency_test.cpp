/*
 * Checks the tables that link a triangle to those across its edges and a vertex to the triangles
 * around it, together with the areas and pseudo-normals that a mesh view computes from them. Small
 * hand-made meshes fix the exact results for borders, repeated corners and rejected input, and
 * closed meshes are compared with a direct search. Slot k of triangleNeighbors(t) stands for the
 * edge from corner k to corner (k + 1) % 3, and -1 means that nothing lies across. The adjacency
 * refers to the caller's triangle array, which therefore has to outlive its use.
 */
#include "Core/TriMeshAdjacency.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;
using Orvane::TriMeshAdjacency;
using Orvane::test::TriMesh;

// Keeps the order and the repeats of the stored range, so comparisons with the result test those
// as well.
std::vector<int> group(const TriMeshAdjacency& adjacency, int v) {
  const auto range = adjacency.vertexTriangles(v);
  return std::vector<int>(range.begin(), range.end());
}

// Returns the text of the failed check, or an empty string when the tables could be built.
std::string buildError(const TriMesh& mesh) {
  return Orvane::test::checkFailureText([&] { TriMeshAdjacency adjacency(mesh.view()); });
}

TEST(TriMeshAdjacency, SingleTriangleHasNoNeighboursAndOwnsEveryEdge) {
  const TriMesh mesh = Orvane::test::openTriangle();
  const TriMeshAdjacency adjacency(mesh.view());
  EXPECT_EQ(adjacency.triangleNeighbors(0), Vector3i(-1, -1, -1));
  EXPECT_EQ(adjacency.numVertices(), 3);
  for (int v = 0; v < 3; ++v) EXPECT_EQ(group(adjacency, v), std::vector<int>{0});
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(adjacency.ownsEdge(0, k));
}

TEST(TriMeshAdjacency, SharedEdgesLinkWhateverTheOrientation) {
  // Linking goes by vertex index alone, so all four positions can be the same point.
  const std::vector<Vector3d> p(4, Vector3d::Zero());
  const std::vector<Vector3i> consistent = {{0, 1, 2}, {2, 1, 3}};
  const TriMeshAdjacency a(Orvane::TriMeshView(p, consistent));
  // The shared edge is (1, 2), slot 1 of triangle 0, and (2, 1), slot 0 of triangle 1; those are
  // the two slots that are not -1.
  EXPECT_EQ(a.triangleNeighbors(0), Vector3i(-1, 1, -1));
  EXPECT_EQ(a.triangleNeighbors(1), Vector3i(0, -1, -1));
  EXPECT_EQ(a.trianglesOfEdge(1, 2), std::make_pair(0, 1));
  EXPECT_EQ(a.trianglesOfEdge(2, 1), std::make_pair(0, 1));
  EXPECT_EQ(a.trianglesOfEdge(0, 3), std::make_pair(-1, -1));
  EXPECT_EQ(a.trianglesOfEdge(2, 2), std::make_pair(0, 1));  // the triangles around 2
  EXPECT_TRUE(a.ownsEdge(1, 0));
  EXPECT_FALSE(a.ownsEdge(0, 1));  // the shared edge is visited once, from triangle 1

  const std::vector<Vector3i> sameDirection = {{0, 1, 2}, {0, 1, 3}};
  const TriMeshAdjacency b(Orvane::TriMeshView(p, sameDirection));
  // Both triangles now run along (0, 1) in the same direction, so the link sits in slot 0 of each.
  EXPECT_EQ(b.triangleNeighbors(0), Vector3i(1, -1, -1));
  EXPECT_EQ(b.triangleNeighbors(1), Vector3i(0, -1, -1));
}

TEST(TriMeshAdjacency, DegenerateTriangleIsListedTwiceAndIsItsOwnNeighbour) {
  const std::vector<Vector3d> p(2, Vector3d::Zero());
  const std::vector<Vector3i> t = {{0, 0, 1}};
  const TriMeshAdjacency adjacency(Orvane::TriMeshView(p, t));
  EXPECT_EQ(group(adjacency, 0), (std::vector<int>{0, 0}));
  // Edges (0, 1) and (1, 0) join the same two vertices and both belong to triangle 0, so slots 1
  // and 2 name the triangle itself, while the slot of the edge (0, 0) stays -1.
  EXPECT_EQ(adjacency.triangleNeighbors(0), Vector3i(-1, 0, 0));
}

TEST(TriMeshAdjacency, RejectsNonManifoldEdgesAndBadIndicesButAcceptsBowTies) {
  EXPECT_EQ(buildError(Orvane::test::fin()), "TriMeshAdjacency only supports manifold geometry");
  TriMesh four = Orvane::test::fin();
  four.positions.emplace_back(0.5, 0, -1);
  four.triangles.emplace_back(1, 0, 5);
  // One more triangle must not make the mesh acceptable again, as it could if triangles were
  // merely paired off along an edge.
  EXPECT_EQ(buildError(four), "TriMeshAdjacency only supports manifold geometry");
  // Parts that meet only at a vertex break no rule about edges.
  EXPECT_EQ(buildError(Orvane::test::bowTie()), "");

  TriMesh bad = Orvane::test::tetrahedron();
  bad.triangles[2][1] = 4;
  EXPECT_EQ(buildError(bad), "Triangle 2 has vertex index 4 outside 0..3");
  bad.triangles[2][1] = -1;
  EXPECT_EQ(buildError(bad), "Triangle 2 has vertex index -1 outside 0..3");
}

// Oracle: every pair of triangles compared directly.
TEST(TriMeshAdjacency, ClosedMeshesMatchABruteForceSearch) {
  for (const TriMesh& mesh : {Orvane::test::tetrahedron(), Orvane::test::sphereGrid(9, 6),
                              Orvane::test::torusGrid(8, 5)}) {
    const TriMeshAdjacency adjacency(mesh.view());
    const int m = static_cast<int>(mesh.triangles.size());
    std::set<std::pair<int, int>> edges;
    int owned = 0;
    for (int t = 0; t < m; ++t) {
      for (int k = 0; k < 3; ++k) {
        const int a = mesh.triangles[t][k], b = mesh.triangles[t][(k + 1) % 3];
        // Ordering the two ends makes both directions of an edge one entry, so the set counts
        // undirected edges.
        edges.insert(std::minmax(a, b));
        int across = -1;
        for (int u = 0; u < m; ++u) {
          const Vector3i& o = mesh.triangles[u];
          // In a closed manifold mesh just one other triangle holds both ends, so it does not
          // matter that the last match wins.
          if (u != t && (o.array() == a).any() && (o.array() == b).any()) across = u;
        }
        EXPECT_EQ(adjacency.triangleNeighbors(t)[k], across) << t << " " << k;
        owned += adjacency.ownsEdge(t, k);
      }
    }
    // An edge owned from both sides would push this count above the number of edges, and one owned
    // from neither would leave it short.
    EXPECT_EQ(owned, static_cast<int>(edges.size()));
    for (int v = 0; v < adjacency.numVertices(); ++v) {
      std::vector<int> expected;
      for (int t = 0; t < m; ++t)
        if ((mesh.triangles[t].array() == v).any()) expected.push_back(t);
      // The expected list is built in rising triangle order, so the stored groups must be in that
      // order too.
      EXPECT_EQ(group(adjacency, v), expected) << v;
    }
  }
}

TEST(TriMeshAdjacency, ResetMoveAndMatches) {
  const TriMesh tet = Orvane::test::tetrahedron();
  TriMeshAdjacency adjacency(Orvane::test::openTriangle().view());
  // Replaces everything taken from the temporary one-triangle mesh, whose arrays no longer exist
  // at this point; the 4 is the vertex count.
  adjacency.reset(tet.view().triangles, 4);
  EXPECT_TRUE(adjacency.matches(tet.view()));
  EXPECT_FALSE(adjacency.matches(Orvane::test::tetrahedronWithIsolatedVertex().view()));
  TriMesh other = tet;
  // The counts stay the same and only the corner order of one triangle changes, which must be
  // enough for a mismatch.
  other.triangles[3] = Vector3i(1, 3, 2);
  EXPECT_FALSE(adjacency.matches(other.view()));
  EXPECT_FALSE(adjacency.matches(Orvane::test::openTriangle().view()));

  // Taking over the tables for a copy of the same triangles.
  const TriMesh copy = tet;
  const TriMeshAdjacency moved(std::move(adjacency), copy.view().triangles);
  // The tables come from the old object but the triangle pointer is the one passed in, so the
  // result depends on copy and not on tet.
  EXPECT_EQ(moved.triangles.data(), copy.triangles[0].data());
  EXPECT_EQ(moved.trianglesOfEdge(1, 2), std::make_pair(0, 3));
  EXPECT_TRUE(moved.matches(tet.view()));

  TriMeshAdjacency assigned(Orvane::test::openTriangle().view());
  assigned = moved;
  // Assignment duplicates the reference and not the triangles, so both objects now rely on copy.
  EXPECT_EQ(assigned.triangles.data(), copy.triangles[0].data());
  EXPECT_EQ(assigned.neighbors, moved.neighbors);
}

TEST(TriMeshAdjacency, NormalSumAreaAndPseudoNormalsOfAnUnusedVertexAreZero) {
  const TriMesh mesh = Orvane::test::tetrahedronWithIsolatedVertex();
  const TriMeshAdjacency adjacency(mesh.view());
  EXPECT_TRUE(group(adjacency, 4).empty());
  EXPECT_EQ(mesh.view().vertexNormalSum(4, adjacency), Vector3d::Zero());
  EXPECT_EQ(mesh.view().vertexArea(4, adjacency), 0.0f);
  // With no triangle around the vertex there is nothing to normalise; the result must be zero and
  // not NaN.
  EXPECT_EQ(mesh.view().vertexPseudoNormal(4, adjacency), Vector3d::Zero());
  // Vertex 0 touches the three axis-aligned faces, each of twice-area 1.
  EXPECT_EQ(mesh.view().vertexNormalSum(0, adjacency), Vector3d(-1, -1, -1));
  // Three faces of area 0.5 each give the vertex a third: 3 * 0.5 / 3 = 0.5.
  EXPECT_FLOAT_EQ(mesh.view().vertexArea(0, adjacency), 0.5f);
}

TEST(TriMeshAdjacency, EdgePseudoNormals) {
  const TriMesh open = Orvane::test::openTriangle();
  const TriMeshAdjacency openAdjacency(open.view());
  // A border edge takes the normal of its single triangle; a filter that refuses that triangle
  // leaves the zero vector.
  EXPECT_EQ(open.view().edgePseudoNormal(1, 2, openAdjacency), Vector3d(0, 0, 1));
  EXPECT_EQ(open.view().edgePseudoNormal(1, 2, openAdjacency, [](int) { return false; }),
            Vector3d::Zero());

  // Edge (0, 1) of the tetrahedron lies between the faces -z and -y.
  const TriMesh tet = Orvane::test::tetrahedron();
  const TriMeshAdjacency adjacency(tet.view());
  const Vector3d both = tet.view().edgePseudoNormal(0, 1, adjacency);
  EXPECT_TRUE(both.isApprox(Vector3d(0, -1, -1).normalized(), 1e-15));
  const Vector3d onlyFirst =
      tet.view().edgePseudoNormal(0, 1, adjacency, [](int t) { return t == 0; });
  EXPECT_EQ(onlyFirst, Vector3d(0, 0, -1));
}

TEST(TriMeshAdjacency, VertexPseudoNormalIsAngleWeighted) {
  // A regular square pyramid, apex 0, side triangles facing outwards.
  TriMesh pyramid{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}},
                  {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}}};
  const TriMeshAdjacency adjacency(pyramid.view());
  // The four sides have equal apex angles, so their horizontal parts cancel and only the upward
  // direction remains.
  EXPECT_TRUE(pyramid.view().vertexPseudoNormal(0, adjacency).isApprox(Vector3d(0, 0, 1), 1e-15));

  // Splitting one side at a new base vertex adds a triangle but no angle.
  TriMesh split = pyramid;
  // The new vertex lies on the base edge, since 0.25 + 0.75 = 1. Both halves keep the old side's
  // normal and their apex angles add up to the old angle, so the weighted sum is unchanged; a
  // plain average over five triangles would lean towards the split side.
  split.positions.emplace_back(0.25, 0.75, 0);
  split.triangles[0] = Vector3i(0, 1, 5);
  split.triangles.emplace_back(0, 5, 2);
  const TriMeshAdjacency splitAdjacency(split.view());
  const Vector3d n = split.view().vertexPseudoNormal(0, splitAdjacency);
  EXPECT_TRUE(n.isApprox(Vector3d(0, 0, 1), 1e-15)) << n.transpose();

  // With a filter: only the side facing +x+y is left.
  const Vector3d one = pyramid.view().vertexPseudoNormal(0, adjacency, [](int t) { return t == 0; });
  // The filtered sum is still scaled to unit length.
  EXPECT_TRUE(one.isApprox(Vector3d(1, 1, 1).normalized(), 1e-15));
}

}  // namespace
