/*
 * Builds octrees of indexed, framed and pseudo-normal triangle records over small polygon meshes
 * and checks their numbering, boxes, log output and refusals. Records are reached by walking down
 * from getOctree(), and the walk yields pointers into the tree, so an octree has to outlive what
 * was collected from it. Pseudo-normals are compared with a reference mesh that goes through the
 * same preparation separately. Nearest triangles and inside/outside signs are compared with a scan
 * of the records and with the face planes of a convex sphere.
 */
#include "Halden/objMeshOctree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::closedCube;
using Orvane::test::closedSphere;
using Orvane::test::LogCapture;
using Orvane::test::polygonMesh;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Visits a node's own triangles first and then its children in slot order, so equal trees give
// equal sequences. A triangle stored in several leaves is listed once for each copy.
template <class Triangle>
void collectRecords(const Octree<Triangle>& node, std::vector<const Triangle*>& out) {
  for (const auto& t : node.getTriangles()) out.push_back(&t);
  for (int c = 0; c < 8; ++c) {
    if (node.getChild(c) != nullptr) collectRecords(*node.getChild(c), out);
  }
}

/// One record per triangle index (the first copy met).
template <class Triangle>
std::map<int, const Triangle*> recordsByIndex(const ObjMeshOctree<Triangle>& octree) {
  std::vector<const Triangle*> all;
  collectRecords(*octree.getOctree(), all);
  std::map<int, const Triangle*> out;
  for (const auto* t : all) out.emplace(t->triangleIndex, t);
  return out;
}

TEST(ObjMeshOctree, NumbersTheTrianglesOfTheTriangulatedCopy) {
  ObjMesh mesh = closedCube(2.0);
  mesh.addGroup("extra");
  mesh.vertexPositions.emplace_back(5, 5, 5);
  // The helper mesh has no positions and serves only to make a face with corners 0, 1, 8, where 8
  // is the vertex just appended after the cube's eight.
  mesh.addFaceToGroup(Orvane::test::polygonMesh({}, {{0, 1, 8}}).groups[0].faces[0], 1);
  const auto faces = mesh.groups[0].faces;

  const ObjMeshOctree<IndexedTriangle> octree(mesh, 5, 10);
  const auto records = recordsByIndex(octree);
  ASSERT_EQ(records.size(), 13u);  // six quads give twelve triangles, then the extra one
  // Quads split in place, their second triangles appended at the end of the group.
  EXPECT_THAT(records.at(0)->vertexIndices, ElementsAre(0, 2, 3));
  // Index 6 is the second half of quad 0: the first halves keep 0 to 5, the second halves take 6
  // to 11, and group 1 follows with 12.
  EXPECT_THAT(records.at(6)->vertexIndices, ElementsAre(0, 3, 1));
  EXPECT_THAT(records.at(12)->vertexIndices, ElementsAre(0, 1, 8));
  EXPECT_EQ(records.at(12)->p2, Vector3d(5, 5, 5));
  EXPECT_EQ(mesh.groups[0].faces.size(), 6u);  // the caller's mesh is untouched
  EXPECT_EQ(octree.getMaxDepth(), 10);
  EXPECT_EQ(octree.getMaxNumTrianglesPerCell(), 5);
  // The root box is the box of the triangles expanded by 1.05.
  const BoundingBox& box = octree.getOctree()->getBoundingBox();
  // The triangles span 0 to 5 on each axis because of the extra vertex, so the centre is 2.5 and
  // the half side is 2.5 * 1.05 = 2.625.
  EXPECT_LE((box.center - Vector3d(2.5, 2.5, 2.5)).norm(), 1e-14);
  EXPECT_LE((box.halfSides - Vector3d::Constant(2.625)).norm(), 1e-14);

  const ObjMeshOctree<FramedTriangle> framed(mesh, 2, 3);
  const auto frames = recordsByIndex(framed);
  ASSERT_EQ(frames.size(), 13u);
  EXPECT_NEAR(frames.at(5)->area, 2.0, 1e-14);
  EXPECT_THAT(frames.at(5)->vertexIndices, ElementsAre(1, 3, 7));
  int feature = -1;
  // The point lies 1 in front of the cube side x = 2 and projects to (2, 1.5, 0.5). Feature 6
  // stands for the triangle's interior, the same slot in which pseudo-normal records keep the face
  // normal.
  EXPECT_NEAR(frames.at(5)->squaredDistanceToPoint(Vector3d(3, 1.5, 0.5), feature), 1.0, 1e-14);
  EXPECT_EQ(feature, 6);
}

TEST(ObjMeshOctree, ReportLevelOneLogsProgressAndASummary) {
  ObjMesh quads = closedCube();
  LogCapture capture;
  // One triangle per cell cannot be reached at depth 1, so all eight children stay above the limit
  // and have something to warn about. The last argument is the report level.
  const ObjMeshOctree<IndexedTriangle> octree(quads, 1, 1, 1);
  std::vector<std::string> progress, warnings, summary;
  // Messages are sorted by verbosity: 8 is progress, -2 is a warning, and the rest is taken as the
  // summary.
  for (const auto& m : capture.messages()) {
    (m.verbosity == 8 ? progress : m.verbosity == -2 ? warnings : summary).push_back(m.message);
  }
  EXPECT_THAT(progress, ElementsAre("Checking if mesh is triangular... ", "mesh was not triangular: triangulating... ",
                                    "done", "Total number of triangles is: 12",
                                    "Building the octree data structure... "));
  // Each corner octant of the cube's box holds the three faces meeting there,
  // split into at least three triangles.
  EXPECT_EQ(warnings.size(), 6u);
  // Eight cells are over the limit but only six warning messages arrive: five, then this notice.
  EXPECT_EQ(warnings.back(), "(suppressing further max depth warning messages)");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_THAT(summary[0], ::testing::MatchesRegex(
                              "Total number of cells with more than 1 triangles: 8\\. Max triangles in such cells: [0-9]+\\."));
  // The level is a static of the record kind's octree, so it can still be read after the
  // construction that set it.
  EXPECT_EQ(Octree<IndexedTriangle>::reportLevel, 1);

  capture.clear();
  // The same crowded cells log nothing when no level is passed, even though the previous
  // construction left the shared level at 1.
  const ObjMeshOctree<IndexedTriangle> quiet(quads, 1, 1);
  EXPECT_THAT(capture.texts(), IsEmpty());
}

TEST(ObjMeshOctree, RefusesFacesWithoutThreeCornersNonFiniteVerticesAndDeepTrees) {
  LogCapture capture;  // triangulating warns about the short face
  const ObjMesh shortFace = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1}});
  EXPECT_THAT([&] { ObjMeshOctree<IndexedTriangle>(shortFace, 5, 10); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("ObjMeshOctree: face 1 of group 0 has 2 corners; every face needs at least 3")));
  const ObjMesh infinite = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0}},
                                       {{0, 1, 2}});
  EXPECT_THAT([&] { ObjMeshOctree<FramedTriangle>(infinite, 5, 10); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("ObjMeshOctree: triangle 0 (face 0 of group 0) has a vertex that is not finite")));
  // No face uses the infinite vertex, so a check of the triangles alone would not meet it. This
  // record kind looks at the box of the whole mesh, and that is what fails.
  ObjMesh farVertex = closedCube();
  farVertex.vertexPositions.emplace_back(-std::numeric_limits<double>::infinity(), 0, 0);
  EXPECT_THAT([&] { ObjMeshOctree<PseudoNormalTriangle>(farVertex, 5, 10); },
              ThrowsMessage<std::runtime_error>(HasSubstr("the mesh's bounding box is not finite")));
  // 21 is the first depth above the limit; the depth is refused although the mesh itself is valid.
  EXPECT_THAT([&] { ObjMeshOctree<IndexedTriangle>(closedCube(), 5, 21); },
              ThrowsMessage<std::runtime_error>(StrEq("Octree: the maximum depth 21 is above the limit of 20")));
  ObjMesh badCorner = closedCube();
  // The cube's positions are numbered 0 to 7, so 8 is one past the end.
  badCorner.groups[0].faces[2].vertices[0].positionIndex = 8;
  EXPECT_THROW(ObjMeshOctree<PseudoNormalTriangle>(badCorner, 5, 10), std::runtime_error);
}

TEST(ObjMeshOctree, PseudoNormalRecordsCarryTheMeshPseudoNormals) {
  // A cube of quads with one extra zero-area triangle.
  ObjMesh mesh = closedCube(2.0);
  // Corners 0, 1, 1 span no area. The face must be dropped before numbering, which leaves exactly
  // the twelve triangles of the six quads.
  mesh.addFaceToGroup(polygonMesh({}, {{0, 1, 1}}).groups[0].faces[0], 0);
  LogCapture capture;
  const ObjMeshOctree<PseudoNormalTriangle> octree(mesh, 4, 6);
  EXPECT_THAT(capture.texts(),
              ElementsAre("Checking if mesh is triangular... ", "mesh was not triangular: triangulating... ", "done",
                          "Encountered and removed 1 faces with zero surface area.", "Total number of triangles is: 12",
                          "The model tight-fitting cube-shaped bounding box is: ", "xmin: 0 xmax: 2", "ymin: 0 ymax: 2",
                          "zmin: 0 zmax: 2", "Starting the octree creation algorithm...",
                          "Octree creation completed successfully."));
  for (const auto& m : capture.messages()) EXPECT_EQ(m.verbosity, 8);

  // The reference follows the same order as the octree: triangulate, drop degenerate faces, then
  // compute normals. Removing faces shifts indices, so a reference that skipped it could not be
  // looked up by a record's triangle index.
  ObjMesh reference(mesh);
  reference.triangulate();
  reference.removeDegenerateFaces(0);
  reference.computeVertexPseudoNormals();
  ASSERT_EQ(reference.computeEdgePseudoNormals(), 0);
  const auto records = recordsByIndex(octree);
  ASSERT_EQ(records.size(), 12u);
  for (const auto& [index, record] : records) {
    const auto& corners = reference.groups[0].faces[index].vertices;
    const int v[3] = {corners[0].positionIndex, corners[1].positionIndex, corners[2].positionIndex};
    EXPECT_THAT(record->vertexIndices, ElementsAre(v[0], v[1], v[2]));
    // Slots 0 to 2 hold the corner normals, slots 3 to 5 the normals of the edges from corner k to
    // corner k + 1 (the last one wraps to corner 0), and slot 6 the face normal.
    for (int k = 0; k < 3; ++k) {
      // Corner and edge normals are compared exactly, so the octree has to arrive at the same bits
      // as the mesh; only the face normal below is given a tolerance.
      EXPECT_EQ(record->pseudoNormals[k], reference.getVertexPseudoNormal(v[k]));
      Vector3d edge;
      ASSERT_EQ(reference.getEdgePseudoNormal(v[k], v[(k + 1) % 3], edge), 0);
      EXPECT_EQ(record->pseudoNormals[3 + k], edge);
    }
    EXPECT_LE((record->pseudoNormals[6] - reference.computeFaceNormal(reference.groups[0].faces[index])).norm(), 1e-15);
  }
  // The root box is the mesh's cube expanded by 1.05.
  const BoundingBox& box = octree.getOctree()->getBoundingBox();
  EXPECT_LE((box.halfSides - Vector3d::Constant(1.05)).norm(), 1e-15);
}

TEST(ObjMeshOctree, PseudoNormalRecordsOfALargeMeshCarryTheMeshPseudoNormalsOnAnyThreadCount) {
  // Enough triangles to be split between threads, with edges shared by faces far apart in face order.
  ObjMesh mesh = closedSphere(80, 120);
  // Scales each vertex by a factor between 0.95 and 1.05, which breaks the sphere's regularity so
  // that a normal taken from the wrong edge or vertex is less likely to match by accident.
  for (Vector3d& p : mesh.vertexPositions) p *= 1.0 + 0.05 * std::sin(7 * p[0]) * std::cos(5 * p[1]);
  ObjMesh reference(mesh);
  reference.triangulate();
  reference.computeVertexPseudoNormals();
  ASSERT_EQ(reference.computeEdgePseudoNormals(), 0);
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    // Only the record building runs under the given thread count. The result comes in chunks, and
    // how many there are is not checked, just their contents in sequence.
    const auto chunks = Orvane::test::withThreads(
        threads, [&] { return ObjMeshOctree<PseudoNormalTriangle>::buildTriangleRecords(mesh); });
    int index = 0;
    for (const auto& chunk : chunks) {
      for (const PseudoNormalTriangle& record : chunk) {
        // Read one after another, the chunks must number the triangles 0, 1, 2 and so on without
        // gaps or repeats, whatever the split between threads.
        ASSERT_EQ(record.triangleIndex, index);
        const auto& corners = reference.groups[0].faces[index].vertices;
        for (int k = 0; k < 3; ++k) {
          const int a = corners[k].positionIndex;
          const int b = corners[(k + 1) % 3].positionIndex;
          Vector3d edge;
          ASSERT_EQ(reference.getEdgePseudoNormal(a, b, edge), 0);
          // Exact equality for both thread counts means that the order in which face normals are
          // summed on an edge may not depend on the threads; a different order could change the
          // last bits.
          ASSERT_EQ(record.pseudoNormals[3 + k], edge) << "triangle " << index << ", " << threads << " threads";
          ASSERT_EQ(record.pseudoNormals[k], reference.getVertexPseudoNormal(a));
        }
        ++index;
      }
    }
    // Catches records missing at the end, which the running index alone would not notice.
    EXPECT_EQ(index, reference.getNumFaces());
  }
}

TEST(ObjMeshOctree, PseudoNormalRecordsOfCancellingFacesTakeTheFallbackEdgeNormalWithItsWarning) {
  // One triangle in both orientations: the face normals on every edge cancel.
  const ObjMesh mesh = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
  LogCapture capture;
  const auto chunks = ObjMeshOctree<PseudoNormalTriangle>::buildTriangleRecords(mesh);
  int warnings = 0;
  for (const std::string& text : capture.texts()) {
    // Each exact match adds one; other log lines are ignored.
    warnings += text == "Warning (while computing edge pseudonormals): NaN encountered (face with zero surface area).";
  }
  EXPECT_EQ(warnings, 3);  // one per edge
  int records = 0;
  for (const auto& chunk : chunks) {
    for (const PseudoNormalTriangle& record : chunk) {
      // Both records must get the fixed vector (1, 0, 0) in all three edge slots. The warning
      // count of 3 rather than 6 shows that an edge shared by the two faces is reported once.
      for (int k = 3; k < 6; ++k) EXPECT_EQ(record.pseudoNormals[k], Vector3d(1.0, 0.0, 0.0));
      ++records;
    }
  }
  EXPECT_EQ(records, 2);
}

// Keeps repeated triangles and the visiting order, so comparing two results compares how the
// triangles are spread over the leaves and not merely which ones exist. It returns plain indices,
// so the octree may be a temporary.
template <class Triangle>
std::vector<int> leafContents(const ObjMeshOctree<Triangle>& octree) {
  std::vector<const Triangle*> all;
  collectRecords(*octree.getOctree(), all);
  std::vector<int> out;
  for (const auto* t : all) out.push_back(t->triangleIndex);
  return out;
}

// The report settings are shared by every tree of a record kind; trees of one
// kind built on several threads at once still come out whole.
TEST(ObjMeshOctree, ConcurrentConstructionsOfOneKindGiveTheSameTrees) {
  const ObjMesh sphere = closedSphere(30, 40);
  const std::vector<int> expected = leafContents(ObjMeshOctree<FramedTriangle>(sphere, 5, 8));
  // Sized before the threads start, so each one writes its own element and the outer vector never
  // reallocates under them.
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing i while the thread runs.
    threads.emplace_back([&, i] { results[i] = leafContents(ObjMeshOctree<FramedTriangle>(sphere, 5, 8)); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

/// Inside the convex lat-long sphere: behind every face plane.
bool insideConvex(const ObjMesh& mesh, const Vector3d& p) {
  for (const auto& face : mesh.groups[0].faces) {
    const Vector3d& a = mesh.vertexPositions[face.vertices[0].positionIndex];
    const Vector3d n = mesh.computeFaceNormal(face);
    // A point exactly on a face plane gives zero and still counts as inside; one plane with the
    // point in front is enough to reject it.
    if (n.dot(p - a) > 0) return false;
  }
  return true;
}

// Oracle: the nearest triangle by scanning every record, and the side of the
// convex surface by its face planes.
TEST(ObjMeshOctree, PseudoNormalSignsAndNearestTrianglesAgreeWithBruteForce) {
  const ObjMesh sphere = closedSphere(12, 20, 1.0, Vector3d(0.2, -0.1, 0.3));
  const ObjMeshOctree<PseudoNormalTriangle> octree(sphere, 6, 8);
  std::vector<const PseudoNormalTriangle*> all;
  collectRecords(*octree.getOctree(), all);

  auto rng = Orvane::test::seededEngine(51);
  // Points reach 1.6 from the centre on each axis around a sphere of radius 1, so both sides of
  // the surface are sampled.
  std::uniform_real_distribution<double> u(-1.6, 1.6);
  int inside = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const Vector3d p = Vector3d(0.2, -0.1, 0.3) + Vector3d(u(rng), u(rng), u(rng));
    // Brute force over every stored record.
    double best = std::numeric_limits<double>::infinity();
    for (const auto* t : all) {
      int f = 0;
      best = std::min(best, t->squaredDistanceToPoint(p, f));
    }
    // The octree query with a growing radius, as the distance fields use it.
    double radius = 0.05;
    std::vector<const PseudoNormalTriangle*> found;
    // Doubles the radius until some leaf with triangles is met. The first hits need not contain
    // the nearest triangle, since the sphere may touch a leaf whose triangles lie farther away, so
    // they are thrown away and the query is repeated with the known distance.
    while (found.empty()) {
      octree.getOctree()->collectTrianglesInSphere(Sphere(p, radius), found);
      radius *= 2;
    }
    // Triangles in the leaves met by a sphere of radius sqrt(best) include the nearest.
    found.clear();
    // The tiny enlargement keeps rounding in the square root from leaving the nearest triangle's
    // leaf just outside the sphere.
    octree.getOctree()->collectTrianglesInSphere(Sphere(p, std::sqrt(best) * (1 + 1e-12)), found);
    const PseudoNormalTriangle* nearest = nullptr;
    int feature = -1;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (const auto* t : found) {
      int f = 0;
      const double d = t->squaredDistanceToPoint(p, f);
      // On a tie the first triangle met stays. The sign does not suffer: triangles that tie on a
      // shared edge or vertex carry the same pseudo-normal for it.
      if (d < nearestDistance) {
        nearestDistance = d;
        nearest = t;
        feature = f;
      }
    }
    ASSERT_NE(nearest, nullptr);
    // Exact comparison works because both numbers come from the same distance function applied to
    // the same stored records.
    ASSERT_EQ(nearestDistance, best) << "trial " << trial;
    if (std::sqrt(best) < 1e-6) continue;  // on the surface the side is undefined
    // The vector from the nearest feature's point to p is projected on that feature's
    // pseudo-normal; a negative result means p is behind the surface. Plain face normals could
    // give the wrong sign near edges and corners.
    const double side = (p - nearest->featurePoints[feature]).dot(nearest->pseudoNormals[feature]);
    const bool in = insideConvex(sphere, p);
    inside += in;
    ASSERT_EQ(side < 0, in) << "trial " << trial << " feature " << feature;
  }
  // Guards against a run that hardly tests the inside. The sphere fills roughly an eighth of the
  // sampled cube, so somewhat under 200 of the 1500 points are expected there.
  EXPECT_GT(inside, 100);
}

}  // namespace
