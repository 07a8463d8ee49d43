/*
 * Checks a half-edge structure built over polygon meshes, which also makes the faces agree in
 * orientation by reversing some of them in the caller's mesh. With false as second argument the
 * constructor does not build, so a test can call buildHalfEdges and read its result: the number of
 * reversed faces, or -1 for a surface it refuses. The building constructor reports that number
 * through a pointer and throws an int on refusal. Missing meshes, bad corner indices and use of an
 * unbuilt or outdated structure raise std::runtime_error instead.
 */
#include "Halden/objMeshOrientable.h"

#include <map>
#include <random>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Random.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::allCorners;
using Orvane::test::closedSphere;
using Orvane::test::closedTetrahedron;
using Orvane::test::LogCapture;
using Orvane::test::polygonMesh;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// The points all lie on one line, so every face has zero area. That is fine here because the
// structure depends on corner indices alone; the coordinates only show up in error logs, where
// vertex 1 prints as [1 2 3].
std::vector<Vector3d> anyPositions(int count) {
  std::vector<Vector3d> out;
  for (int i = 0; i < count; ++i) out.emplace_back(i, 2 * i, 3 * i);
  return out;
}

/// Every interior edge is walked once in each direction.
::testing::AssertionResult consistentlyOriented(const ObjMesh& mesh) {
  std::map<std::pair<int, int>, int> directed;
  for (const auto& corners : allCorners(mesh)) {
    // The modulo closes the loop from the last corner to the first. Edges are counted with their
    // direction, so 1-2 and 2-1 are separate entries.
    for (std::size_t k = 0; k < corners.size(); ++k) ++directed[{corners[k], corners[(k + 1) % corners.size()]}];
  }
  for (const auto& [edge, count] : directed) {
    // A second walk in the same direction means that two neighbours disagree. A boundary edge is
    // walked once and passes.
    if (count > 1) return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " twice";
  }
  return ::testing::AssertionSuccess();
}

TEST(ObjMeshOrientable, TwoTrianglesRunningThroughTheirEdgeInOppositeDirections) {
  ObjMesh mesh = polygonMesh(anyPositions(4), {{0, 1, 2}, {2, 1, 3}});
  ObjMeshOrientable orientable(&mesh, false);
  EXPECT_EQ(orientable.buildHalfEdges(false), 0);
  EXPECT_EQ(orientable.numConnectedComponents(), 1);
  EXPECT_TRUE(orientable.hasBoundary());
  // Half-edges are numbered face by face: 0 to 2 run 0-1, 1-2, 2-0 and 3 to 5 run 2-1, 1-3, 3-2.
  // Only 1 and 3 share an edge, so the other four are boundary.
  EXPECT_THAT(orientable.boundaryHalfEdges(), ElementsAre(0, 2, 4, 5));
  const auto& h = orientable.halfEdges();
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[1].opposite, 3);
  EXPECT_EQ(h[3].opposite, 1);
  EXPECT_EQ(h[4].startVertex, 1);
  EXPECT_EQ(h[4].endVertex, 3);
  EXPECT_EQ(h[4].startCorner, 1);
  EXPECT_EQ(h[4].group, 0);
  EXPECT_EQ(h[4].face, 1);
  // 5 is the last half-edge of face 1, so its successor wraps to that face's first one, 3.
  EXPECT_EQ(h[5].next, 3);
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{{0, 1, 2}, {2, 1, 3}}));
  // Each vertex holds a half-edge ending at it; on the boundary one without an opposite.
  for (int v = 0; v < 4; ++v) {
    // Vertex 2 shows the preference: half-edges 1 and 5 both end there, but 1 has an opposite, so
    // 5 has to be the cached one.
    const int e = orientable.vertexHalfEdge()[v];
    ASSERT_GE(e, 0);
    EXPECT_EQ(h[e].endVertex, v);
    EXPECT_EQ(h[e].opposite, -1) << "vertex " << v;
  }
  // The cache holds the last half-edge of each face, 2 and 5.
  EXPECT_THAT(orientable.faceHalfEdge(), ElementsAre(ElementsAre(2, 5)));
}

TEST(ObjMeshOrientable, ReversesTheFaceThatDisagreesWithItsNeighbour) {
  // Both faces walk the shared edge from 1 to 2. Face 0 is the seed and stays, so face 1 has to
  // become 3, 2, 1.
  ObjMesh mesh = polygonMesh(anyPositions(4), {{0, 1, 2}, {1, 2, 3}});
  mesh.textureCoordinates.assign(1, Vector3d::Zero());
  // Marks one corner. Reversal moves it from place 0 to place 2, and the mark must travel with it.
  mesh.groups[0].faces[1].vertices[0].textureCoordinateIndex = 0;
  // A value no build returns, so an unwritten result would be noticed.
  int flips = -7;
  ObjMeshOrientable orientable(&mesh, true, &flips);
  EXPECT_EQ(flips, 1);
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{{0, 1, 2}, {3, 2, 1}}));
  EXPECT_EQ(mesh.groups[0].faces[1].vertices[2].textureCoordinateIndex, 0);  // corners move whole
  // The reversed face's half-edges run the other way round.
  const auto& h = orientable.halfEdges();
  // Half-edge 3 keeps its number but now runs 2-1 instead of 1-2. The links turn round as well:
  // its successor was 4 and becomes 5, which runs from 1 to 3.
  EXPECT_EQ(h[3].startVertex, 2);
  EXPECT_EQ(h[3].endVertex, 1);
  EXPECT_EQ(h[3].next, 5);
  EXPECT_EQ(h[h[3].next].startVertex, 1);
  EXPECT_TRUE(consistentlyOriented(mesh));

  const auto oriented = orientable.generateOrientedMesh();
  EXPECT_EQ(allCorners(*oriented), allCorners(mesh));
}

TEST(ObjMeshOrientable, ClosedSurfacesAndComponents) {
  ObjMesh tet = closedTetrahedron();
  ObjMeshOrientable closed(&tet);
  EXPECT_EQ(closed.numConnectedComponents(), 1);
  EXPECT_FALSE(closed.hasBoundary());
  EXPECT_TRUE(closed.boundaryHalfEdges().empty());
  for (int v = 0; v < 4; ++v) EXPECT_EQ(closed.halfEdges()[closed.vertexHalfEdge()[v]].endVertex, v);

  // Two tetrahedra in one group; the second's first face is reversed, so the
  // rest of that component follows it.
  ObjMesh two = closedTetrahedron();
  ObjMesh second = closedTetrahedron();
  // Puts this tetrahedron's seed face at odds with its other three faces.
  second.groups[0].faces[0].reverseVertices();
  two.appendMesh(second);
  two.mergeGroups({0, 1});
  int flips = 0;
  ObjMeshOrientable both(&two, true, &flips);
  // The second component's seed is its reversed face 4, and seeds are never turned, so the three
  // faces around it are reversed instead.
  EXPECT_EQ(flips, 3);
  EXPECT_EQ(both.numConnectedComponents(), 2);
  EXPECT_EQ(allCorners(two)[0], (std::vector<int>{0, 2, 1}));
  // The original corners 0, 2, 1 are shifted by the first mesh's four vertices to 4, 6, 5, and the
  // earlier reversal leaves them as 5, 6, 4.
  EXPECT_EQ(allCorners(two)[4], (std::vector<int>{5, 6, 4}));
  EXPECT_TRUE(consistentlyOriented(two));
  EXPECT_NEAR(two.computeVolume(), 0.0, 1e-15);  // +1/6 and -1/6
}

// Oracle: faces flipped at random are flipped back relative to face 0, which
// seeds the only component and keeps its orientation.
TEST(ObjMeshOrientable, RestoresARandomlyScrambledSphere) {
  auto rng = Orvane::test::seededEngine(7);
  const ObjMesh original = closedSphere(9, 14);
  for (int trial = 0; trial < 5; ++trial) {
    ObjMesh scrambled(original);
    std::vector<char> flipped;
    for (auto& face : scrambled.groups[0].faces) {
      flipped.push_back(rng() % 2 == 0);
      if (flipped.back()) face.reverseVertices();
    }
    const int numFlipped = static_cast<int>(std::count(flipped.begin(), flipped.end(), 1));
    const int numFaces = scrambled.getNumFaces();
    ObjMeshOrientable orientable(&scrambled, false);
    // If face 0 was flipped, the others are brought into line with it, so exactly the untouched
    // faces get reversed: with 40 of 100 flipped, that makes 60.
    EXPECT_EQ(orientable.buildHalfEdges(false), flipped[0] ? numFaces - numFlipped : numFlipped);
    EXPECT_TRUE(consistentlyOriented(scrambled));
    const double volume = original.computeVolume();
    // When face 0 was flipped the whole sphere ends up inside out, which negates its signed
    // volume.
    EXPECT_NEAR(scrambled.computeVolume(), flipped[0] ? -volume : volume, 1e-12);
    // A second build finds nothing left to reverse.
    EXPECT_EQ(orientable.buildHalfEdges(false), 0);
    // The second build must replace the list; appending to it would give six half-edges per
    // triangle.
    EXPECT_EQ(orientable.halfEdges().size(), 3u * numFaces);
  }
}

TEST(ObjMeshOrientable, RefusesDegenerateNonManifoldAndNonOrientableSurfaces) {
  // A strip of six quads (as triangle pairs) closed with a half twist.
  const int n = 6;
  std::vector<std::vector<int>> mobius;
  for (int i = 0; i < n; ++i) {
    const int t0 = i, b0 = n + i;
    // The last quad joins the first with top and bottom swapped: for i = 5, t1 is 6, the first
    // bottom vertex, and b1 is 0, the first top one. This swap is the half twist.
    const int t1 = i + 1 < n ? i + 1 : n, b1 = i + 1 < n ? n + i + 1 : 0;
    mobius.push_back({t0, b0, b1});
    mobius.push_back({t0, b1, t1});
  }
  // Edge 0-1 of the fin lies in three faces, the strip has no consistent orientation, and the last
  // two contain an edge that starts and ends at the same vertex.
  const struct {
    const char* name;
    ObjMesh mesh;
  } cases[] = {
      {"fin", polygonMesh(anyPositions(5), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}})},
      {"moebius strip", polygonMesh(anyPositions(2 * n), mobius)},
      {"repeated corner", polygonMesh(anyPositions(3), {{0, 1, 1, 2}})},
      {"one-corner face", polygonMesh(anyPositions(3), {{0, 1, 2}, {2}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refused build and the throwing constructor get separate copies, because building works
    // on the caller's mesh in place.
    ObjMesh mesh(c.mesh);
    ObjMeshOrientable orientable(&mesh, false);
    EXPECT_EQ(orientable.buildHalfEdges(false), -1);
    ObjMesh again(c.mesh);
    int flips = 0;
    EXPECT_THROW(ObjMeshOrientable(&again, true, &flips), int);
    // EXPECT_THROW checks only the type, so the constructor runs once more to read the thrown
    // value.
    try {
      ObjMeshOrientable thrower(&again);
    } catch (int thrown) {
      EXPECT_EQ(thrown, 1);
    }
    // The result is written before the throw, so a caller who catches the int still finds -1 here.
    EXPECT_EQ(flips, -1);
  }
}

TEST(ObjMeshOrientable, RefusesMissingMeshesAndBadCorners) {
  EXPECT_THAT([] { ObjMeshOrientable(nullptr); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMeshOrientable: no mesh was given")));
  ObjMesh mesh = polygonMesh(anyPositions(3), {{0, 1, 5}});
  EXPECT_THAT([&] { ObjMeshOrientable orientable(&mesh); },
              ThrowsMessage<std::runtime_error>(HasSubstr("refers to position 5, but the mesh has 3 positions")));

  ObjMesh tet = closedTetrahedron();
  ObjMeshOrientable unbuilt(&tet, false);
  EXPECT_THAT([&] { unbuilt.generateOrientedMesh(); },
              ThrowsMessage<std::runtime_error>(HasSubstr("the half-edge structure was not built over this mesh")));
  ObjMeshOrientable built(&tet);
  // The half-edges refer to faces by index, so a face added later is unknown to them and
  // generateOrientedMesh has to refuse.
  tet.addFaceToGroup(tet.groups[0].faces[0], 0);  // the mesh changed after the build
  EXPECT_THROW(built.generateOrientedMesh(), std::runtime_error);
}

TEST(ObjMeshOrientable, CachesReportIsolatedVerticesAndEmptyFaces) {
  // Vertices 3 and 4 belong to no face, and face 1 has no corners. Unlike a one-corner face, an
  // empty one is accepted with a warning.
  ObjMesh mesh = polygonMesh(anyPositions(5), {{0, 1, 2}, {}});
  mesh.groups[0].name = "lid";
  LogCapture capture;
  ObjMeshOrientable orientable(&mesh, true, nullptr, true);
  // -1 stands for a vertex at which no half-edge ends; the face cache uses the same value for the
  // empty face.
  EXPECT_THAT(orientable.vertexHalfEdge(), ElementsAre(2, 0, 1, -1, -1));
  EXPECT_THAT(orientable.faceHalfEdge(), ElementsAre(ElementsAre(2, -1)));
  const auto texts = capture.texts();
  EXPECT_THAT(texts, ::testing::Contains("Encountered an isolated face.\n"));
  EXPECT_THAT(texts, ::testing::Contains("Warning: mesh has 2 isolated vertices."));
  EXPECT_THAT(texts, ::testing::Contains("Warning: face on group 0(lid), position 1 has no edges.\n"));
}

TEST(ObjMeshOrientable, VerboseBuildLogsEveryStep) {
  ObjMesh mesh = polygonMesh(anyPositions(4), {{0, 1, 2}, {2, 1, 3}});
  LogCapture capture;
  ObjMeshOrientable orientable(&mesh, true, nullptr, true);
  // The list is compared in full, so order and line splits count. Boundary edges are printed with
  // the smaller vertex first: half-edge 5 runs from 3 to 2 but appears as B(2,3).
  EXPECT_THAT(capture.texts(),
              ElementsAre("Building the half edge data structure...", "Step 1: Generating the list of half edges...",
                          "  Processing obj group 'defaultGroup", "  Iterating through group faces...", "3", "3", "",
                          "Step 2: Building correspondence among half-edges...", "Boundary edges: ", "B(0,1) ",
                          "B(0,2) ", "B(1,3) ", "B(2,3) ", " total: 4",
                          "Step 3: Attempting to orient the faces coherently...",
                          "Found a new connected component. Seed half-edge is: 0\n",
                          "Consistent orientation generated. Performed 0 orientation flips.",
                          "Step 4: For every vertex, caching a half-edge emanating out of it...",
                          "        For every face, caching a half-edge on it...",
                          "Half-edge datastructure constructed successfully.", "Statistics: ", "  Half-edges: 6",
                          "  Boundary half-edges: 4", "  Connected components: 1"));

  capture.clear();
  ObjMesh flip = polygonMesh(anyPositions(4), {{0, 1, 2}, {1, 2, 3}});
  ObjMeshOrientable flipped(&flip, true, nullptr, true);
  std::vector<std::string> cornerLines;
  // Only the corner listings of a reversed face are logged at verbosity 0: face 1 before the turn,
  // then after it.
  for (const auto& m : capture.messages()) {
    if (m.verbosity == 0) cornerLines.push_back(m.message);
  }
  EXPECT_THAT(cornerLines, ElementsAre("1 ", "2 ", "3 ", "3 ", "2 ", "1 "));

  capture.clear();
  ObjMesh fin = polygonMesh(anyPositions(5), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  ObjMeshOrientable finOrientable(&fin, false);
  EXPECT_EQ(finOrientable.buildHalfEdges(true), -1);
  const auto texts = capture.texts();
  // Stops here if fewer lines arrived, since stepping back four from the end would otherwise leave
  // the vector.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(texts.end() - 4, texts.end()),
              ElementsAre("Error: encountered an edge that appears in more than two triangles. Geometry is "
                          "non-manifold. Exiting.",
                          "  Group:0\n  Face #: 0", "  Edge: 0 1", "  Vertices: [0 0 0] [1 2 3]"));

  capture.clear();
  ObjMesh repeated = polygonMesh(anyPositions(3), {{0, 1, 1, 2}});
  ObjMeshOrientable repeatedOrientable(&repeated, false);
  // The edge from corner 1 to corner 2 of this face runs from vertex 1 to itself, and the log must
  // name that vertex.
  EXPECT_EQ(repeatedOrientable.buildHalfEdges(true), -1);
  const auto last = capture.messages();
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2].message,
            "Error: encountered a degenerated edge with equal starting and ending vertex.");
  EXPECT_EQ(last.back().message, "  Group:0  Face #: 0Vertex ID: 1");
  EXPECT_EQ(last.back().verbosity, -3);

  // Quiet builds log nothing, failures included.
  capture.clear();
  ObjMesh quiet = polygonMesh(anyPositions(5), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  ObjMeshOrientable quietOrientable(&quiet, false);
  EXPECT_EQ(quietOrientable.buildHalfEdges(false), -1);
  // With logging off, the return value of -1 is the only sign of the refusal.
  EXPECT_TRUE(capture.texts().empty());
}

}  // namespace
