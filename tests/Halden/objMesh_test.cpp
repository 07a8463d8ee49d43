/*
 * Exercises ObjMesh from its corner storage up through construction, normals, extraction, merging,
 * clean-up, component splitting and winding numbers. Most tests build a small polygonMesh or a
 * closed fixture solid, run an operation, and compare allCorners, the position indices listed face
 * by face, with a literal. Where a literal is impractical, an oracle is worked out beside the
 * mesh: a std::vector, one serial pass, or a fan of tetrahedra. Wording and verbosity count as
 * behaviour here, so exception texts and the log lines gathered by LogCapture are matched too.
 * Tests of threaded work repeat under two thread counts and expect the same outcome. Tests share
 * no meshes, and those that use std::rand seed it themselves.
 */
#include "Halden/objMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Threads.h"
#include "fixtures/TriMeshFixtures.h"

namespace {

using Eigen::Vector3d;
using Orvane::test::allCorners;
using Orvane::test::closedCube;
using Orvane::test::closedSphere;
using Orvane::test::closedTetrahedron;
using Orvane::test::LogCapture;
using Orvane::test::polygonMesh;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

/// The position indices of a face's corners.
std::vector<int> corners(const ObjMesh& mesh, int g, int f) {
  // Indexes groups and faces directly, without the range checks of getGroup and getFace, so the
  // caller must name a group and face that exist.
  std::vector<int> out;
  for (const auto& corner : mesh.groups[g].faces[f].vertices) out.push_back(corner.positionIndex);
  return out;
}

// Sets position indices only; tests that need normal or texture references write them into the
// result afterwards. Nothing is compared with a mesh here, which lets a test build short faces
// such as {0, 1} or faces with an index past the end.
ObjMesh::Face face(std::initializer_list<int> positions) {
  ObjMesh::Face f;
  for (int p : positions) f.addVertex(ObjMesh::Vertex(p));
  return f;
}

// The x coordinate equals the index, so no two points coincide and a position reveals which vertex
// it came from. Point 7, for instance, is (7, 49 % 7, 7 % 3) = (7, 0, 1), the triple that the
// export test looks for.
std::vector<Vector3d> points(int count) {
  std::vector<Vector3d> out;
  for (int i = 0; i < count; ++i) out.emplace_back(i, i * i % 7, i % 3);
  return out;
}

// Measures the length of the difference vector, not each axis by itself; a tolerance of 0.0 asks
// for zero distance. Equal infinities fail, because infinity minus infinity is NaN and NaN is not
// <= anything, so infinite vectors have to be compared with EXPECT_EQ.
void expectNear(const Vector3d& actual, const Vector3d& expected, double tolerance = 1e-12) {
  EXPECT_LE((actual - expected).norm(), tolerance) << "actual [" << actual.transpose() << "] expected ["
                                                   << expected.transpose() << "]";
}

// --- Corner lists -------------------------------------------------------------

/// The corners as (position, texture coordinate or -1, normal or -1).
template <class List>
std::vector<std::array<int, 3>> cornerTriples(const List& list) {
  // Needs nothing but iteration from List, so the same code reads an ObjMesh::CornerList and a
  // std::vector of corners, and the two results can be compared directly.
  std::vector<std::array<int, 3>> out;
  for (const ObjMesh::Vertex& v : list) {
    out.push_back({v.positionIndex, v.textureCoordinateIndex.value_or(-1), v.normalIndex.value_or(-1)});
  }
  return out;
}

TEST(ObjMesh, ANewFaceHasNoCornersAndRoomForThree) {
  const ObjMesh::Face f;
  EXPECT_EQ(f.getNumVertices(), 0);
  // Capacity, not size: a triangle's three corners can be added without the list having to grow.
  EXPECT_GE(f.vertices.capacity(), 3u);
  EXPECT_FALSE(f.hasFaceNormal);
}

TEST(ObjMesh, CornerListsBehaveAsVectorsOfCorners) {
  // Random edits, the list's own corners among the arguments, against a
  // vector of the same corners; lists cross the three corners kept in place.
  std::srand(7);
  ObjMesh::CornerList list;
  std::vector<ObjMesh::Vertex> oracle;
  int next = 0;
  // Makes corners that differ from one another, with every mix of optional references: 1 has
  // neither, 2 has normal -2, 3 has texture 3, 6 has both 6 and -6. A normal is set only for even
  // numbers, so it is -2 or lower and cannot be confused with the -1 that cornerTriples writes for
  // a missing one.
  const auto fresh = [&next] {
    ++next;
    return ObjMesh::Vertex(next, next % 3 == 0 ? std::optional<int>(next) : std::nullopt,
                           next % 2 == 0 ? std::optional<int>(-next) : std::nullopt);
  };
  // Each step makes the same edit to both containers. Assign and resize pick sizes of at most 6,
  // which keeps pulling the length back to the neighbourhood of three, where the storage changes
  // over.
  for (int step = 0; step < 4000; ++step) {
    const int op = std::rand() % 12;
    const std::size_t n = oracle.size();
    // A random valid index, or 0 for an empty list, where the modulo would divide by zero. The
    // cases that use it test n > 0 first.
    const std::size_t at = n == 0 ? 0 : static_cast<std::size_t>(std::rand()) % n;
    switch (op) {
      case 0:
      case 1: {
        const ObjMesh::Vertex v = fresh();
        list.push_back(v);
        oracle.push_back(v);
        break;
      }
      case 2:
        if (n > 0) {
          // The argument refers into the list itself. If the push has to grow the storage, the
          // corner must be read before the old storage goes away.
          list.push_back(list[at]);
          oracle.push_back(oracle[at]);
        }
        break;
      case 3:
        if (n > 0) {
          list.pop_back();
          oracle.pop_back();
        }
        break;
      case 4:
        if (n > 0) {
          // Inserts the list's own last corner in front of position at. Making room shifts that
          // very corner one place up, so an insert that read its argument too late would store a
          // different one; the oracle is handed a separate copy.
          list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), list[n - 1]);
          oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(at), ObjMesh::Vertex(oracle[n - 1]));
        }
        break;
      case 5:
        if (n > 0) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
          oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 6:
        if (n > 0) {
          // A tail of the list's own corners.
          list.assign(list.begin() + static_cast<std::ptrdiff_t>(at), list.end());
          oracle.assign(oracle.begin() + static_cast<std::ptrdiff_t>(at), oracle.end());
        }
        break;
      case 7: {
        const std::size_t size = static_cast<std::size_t>(std::rand()) % 6;
        // Copied before either container changes, so the oracle receives the value that list[at]
        // had at the start while the list is given a reference into itself. An empty list has no
        // such corner, and both then take the fresh one.
        const ObjMesh::Vertex v = n > 0 ? list[at] : fresh();
        list.assign(size, n > 0 ? list[at] : v);
        oracle.assign(size, v);
        break;
      }
      case 8: {
        // The size is 0 to 6, so this can shrink, keep or grow the list. The branch with a fill
        // value needs an existing corner to copy, hence n > 0; the other branch fills with default
        // corners on both sides.
        const std::size_t size = static_cast<std::size_t>(std::rand()) % 7;
        if (n > 0 && std::rand() % 2 == 0) {
          // Grown with one of its own corners.
          const ObjMesh::Vertex v = oracle[at];
          list.resize(size, list[at]);
          oracle.resize(size, v);
        } else {
          list.resize(size);
          oracle.resize(size);
        }
        break;
      }
      case 9: {
        // Sends the corners through copy construction, move construction, copy assignment and move
        // assignment, then back into list. The contents must come out unchanged, which is why the
        // oracle is not touched in this case.
        ObjMesh::CornerList copy(list);
        ObjMesh::CornerList moved(std::move(copy));
        // A list that has been moved from must be empty, not merely valid: leftover corners would
        // mean that two lists believe they hold the same contents.
        EXPECT_TRUE(copy.empty());
        ObjMesh::CornerList assigned;
        assigned = moved;
        list = std::move(assigned);
        // The reference turns the next line into a self-assignment. An assignment that released
        // its own storage before copying would lose the corners here.
        const ObjMesh::CornerList& self = list;
        list = self;
        break;
      }
      case 10: {
        // Reverses by way of Face::reverseVertices, so the face's method is compared with
        // std::reverse at whatever length the list has just now, including empty.
        ObjMesh::Face f;
        f.vertices = list;
        f.reverseVertices();
        list = f.vertices;
        std::reverse(oracle.begin(), oracle.end());
        break;
      }
      default: {
        // A braced list is evaluated from left to right, so the four corners get consecutive
        // numbers. Taking the first 0 to 4 of them covers lengths on both sides of three, this
        // time from storage outside the list.
        const std::vector<ObjMesh::Vertex> source = {fresh(), fresh(), fresh(), fresh()};
        const std::size_t size = static_cast<std::size_t>(std::rand()) % 5;
        list.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(size));
        oracle.assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(size));
        break;
      }
    }
    // ASSERT stops the test at the first difference. Going on would only pile up follow-up errors,
    // since every later step starts from the present contents.
    ASSERT_EQ(cornerTriples(list), cornerTriples(oracle)) << "after step " << step << ", operation " << op;
    ASSERT_GE(list.capacity(), list.size());
  }
}

// --- Construction, accessors, materials, groups ------------------------------

TEST(ObjMesh, TriangleArrayConstructorBuildsOneGroupOfTriangles) {
  // Four points: the origin and one point on each axis, at 2, 4 and 6. The three axes get
  // different extents, so a mix-up of axes would show in the box values below.
  const double xyz[] = {0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 6};
  const int triangles[] = {0, 1, 2, 0, 3, 1};
  const ObjMesh mesh(4, xyz, 2, triangles);
  EXPECT_EQ(mesh.getNumVertices(), 4);
  expectNear(mesh.getPosition(3), Vector3d(0, 0, 6));
  ASSERT_EQ(mesh.getNumMaterials(), 1);
  // This constructor's "default" material has ambient and specular of one and shininess 0.
  // ensureDefaultMaterial adds one of the same name with other values (ambient 0.2, specular 0,
  // shininess 65), so the name alone does not tell which colours a mesh has.
  EXPECT_EQ(mesh.materials[0].name, "default");
  expectNear(mesh.materials[0].ambient, Vector3d::Ones());
  expectNear(mesh.materials[0].specular, Vector3d::Ones());
  EXPECT_EQ(mesh.materials[0].shininess, 0.0);
  EXPECT_EQ(mesh.materials[0].alpha, 1.0);
  ASSERT_EQ(mesh.getNumGroups(), 1);
  EXPECT_EQ(mesh.getGroup(0).name, "defaultGroup");
  EXPECT_EQ(mesh.getGroup(0).materialIndex, 0);
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{{0, 1, 2}, {0, 3, 1}}));
  const ObjMesh::Vertex& corner = mesh.getGroup(0).getFace(1).getVertex(2);
  EXPECT_FALSE(corner.normalIndex.has_value());
  EXPECT_FALSE(corner.textureCoordinateIndex.has_value());
  EXPECT_FALSE(mesh.getGroup(0).getFace(1).hasFaceNormal);
  expectNear(mesh.minCorner, Vector3d::Zero());
  expectNear(mesh.maxCorner, Vector3d(2, 4, 6));
  expectNear(mesh.center, Vector3d(1, 2, 3));
  expectNear(mesh.halfExtents, Vector3d(1, 2, 3));
  // The diameter is the diagonal of the bounding box: the extents 2, 4 and 6 give sqrt(4 + 16 +
  // 36) = sqrt(56).
  EXPECT_DOUBLE_EQ(mesh.diameter, std::sqrt(56.0));

  // A null index array is accepted as long as the triangle count is 0, and the default group
  // exists even without faces.
  const ObjMesh noTriangles(4, xyz, 0, nullptr);
  EXPECT_EQ(noTriangles.getNumGroups(), 1);
  EXPECT_EQ(noTriangles.getNumFaces(), 0);
}

TEST(ObjMesh, FromTriMeshViewIsTheTriangleArrayConstructor) {
  const auto tet = Orvane::test::tetrahedron();
  const auto mesh = ObjMesh::fromTriMeshView(tet.view());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->getNumVertices(), 4);
  expectNear(mesh->getPosition(3), tet.positions[3]);
  // This local hides the corners() helper for the rest of the test.
  std::vector<std::vector<int>> corners;
  for (const auto& t : tet.triangles) corners.push_back({t[0], t[1], t[2]});
  EXPECT_EQ(allCorners(*mesh), corners);
}

TEST(ObjMesh, TriangleArrayConstructorRefusesBadInput) {
  const double xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int outside[] = {0, 1, 3};
  const int negative[] = {0, -1, 2};
  // Each row breaks one rule, so the message shows which check fired. Valid indices run from 0 to
  // vertices - 1: with 3 vertices, 3 is already outside. The null index array in the first and
  // third rows is no error, because those rows ask for 0 triangles.
  const struct {
    int vertices;
    const double* xyz;
    int triangles;
    const int* indices;
    const char* message;
  } cases[] = {
      {-1, xyz, 0, nullptr, "ObjMesh: the vertex count -1 is negative"},
      {3, xyz, -2, outside, "ObjMesh: the triangle count -2 is negative"},
      {3, nullptr, 0, nullptr, "ObjMesh: 3 vertices but no vertex array"},
      {3, xyz, 1, nullptr, "ObjMesh: 1 triangles but no index array"},
      {3, xyz, 1, outside, "ObjMesh: triangle 0 refers to vertex 3, but the mesh has 3 vertices"},
      {3, xyz, 1, negative, "ObjMesh: triangle 0 refers to vertex -1, but the mesh has 3 vertices"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { ObjMesh(c.vertices, c.xyz, c.triangles, c.indices); },
                ThrowsMessage<std::runtime_error>(StrEq(c.message)));
  }
}

TEST(ObjMesh, EmptyMeshHasNoFacesNoVolumeAndUndefinedEdgeLength) {
  ObjMesh mesh;
  EXPECT_EQ(mesh.getNumFaces(), 0);
  EXPECT_TRUE(mesh.isTriangularMesh());
  EXPECT_EQ(mesh.computeVolume(), 0.0);
  // With no edges there is nothing to divide by, and the average is reported as NaN, not 0.
  // Callers have to test with isnan, since a comparison with NaN is false.
  EXPECT_TRUE(std::isnan(mesh.computeAverageEdgeLength()));
  mesh.computeBoundingBox();
  // The box starts inside out, minimum at the largest double and maximum at its negative, so that
  // the first real coordinate replaces both. Without vertices those start values remain, and their
  // sum gives a centre of 0.
  const double largest = std::numeric_limits<double>::max();
  expectNear(mesh.minCorner, Vector3d::Constant(largest), 0.0);
  expectNear(mesh.maxCorner, Vector3d::Constant(-largest), 0.0);
  expectNear(mesh.center, Vector3d::Zero(), 0.0);
  // The extent -largest - largest overflows to minus infinity, and halving leaves it there; the
  // diameter, being a length, comes out as plus infinity. Code that reads the box of an empty mesh
  // must expect these values.
  EXPECT_EQ(mesh.halfExtents, Vector3d::Constant(-std::numeric_limits<double>::infinity()));
  EXPECT_EQ(mesh.diameter, std::numeric_limits<double>::infinity());
}

TEST(ObjMesh, BoundingBoxIgnoresNaNCoordinates) {
  // Each axis is treated separately: the second vertex has no usable x but still supplies the
  // lowest y, -1, and the highest z, 5. Dropping the whole vertex would give a minimum y of 2.
  ObjMesh mesh = polygonMesh({{1, 2, 3}, {std::nan(""), -1, 5}, {-2, std::nan(""), 4}}, {});
  mesh.computeBoundingBox();
  expectNear(mesh.minCorner, Vector3d(-2, -1, 3), 0.0);
  expectNear(mesh.maxCorner, Vector3d(1, 2, 5), 0.0);
}

TEST(ObjMesh, BoundingBoxOfALargeMeshIsThatOfOnePassOnAnyThreadCount) {
  // Several chunks: x spans random values with NaNs; y is 0 or -0 only, so
  // the corners keep the sign first seen; z is NaN throughout.
  ObjMesh mesh;
  std::srand(7);
  for (int v = 0; v < 100003; ++v) {
    const double x = v % 97 == 5 ? std::nan("") : std::rand() / static_cast<double>(RAND_MAX) - 0.5;
    const double y = (std::rand() & 1) != 0 ? 0.0 : -0.0;
    mesh.vertexPositions.emplace_back(x, y, std::nan(""));
  }
  const double largest = std::numeric_limits<double>::max();
  Vector3d low = Vector3d::Constant(largest);
  Vector3d high = Vector3d::Constant(-largest);
  for (const Vector3d& p : mesh.vertexPositions) {
    for (int axis = 0; axis < 3; ++axis) {
      // The strict comparisons matter. 0.0 and -0.0 compare equal, so the zero met first stays,
      // whereas <= would keep the last one. A NaN compares false both ways and is passed over
      // without a test of its own.
      if (p[axis] < low[axis]) low[axis] = p[axis];
      if (p[axis] > high[axis]) high[axis] = p[axis];
    }
  }
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    // computeBoundingBox is called for its effect on the mesh; the comma expression gives the
    // lambda a value to return, as the other callers of withThreads do.
    Orvane::test::withThreads(threads, [&] { return (mesh.computeBoundingBox(), 0); });
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(mesh.minCorner[axis], low[axis]);
      EXPECT_EQ(mesh.maxCorner[axis], high[axis]);
      // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign has to be compared separately. A merge
      // of partial boxes that did not respect vertex order could pick the wrong zero and still
      // pass the two lines above.
      EXPECT_EQ(std::signbit(mesh.minCorner[axis]), std::signbit(low[axis]));
      EXPECT_EQ(std::signbit(mesh.maxCorner[axis]), std::signbit(high[axis]));
    }
  }
  EXPECT_EQ(mesh.minCorner[2], largest);
  EXPECT_EQ(mesh.maxCorner[2], -largest);
}

TEST(ObjMesh, CopyDropsStoredFaceNormalsAndPseudoNormalsAndKeepsCornerReferences) {
  ObjMesh mesh = closedTetrahedron();
  mesh.normals = {Vector3d(0, 0, 1)};
  mesh.textureCoordinates = {Vector3d(0.5, 0.5, 0)};
  // A reference into the mesh. The three kinds of data set through it fare differently in a copy:
  // the stored face normal is dropped, while the normal and texture references stay.
  ObjMesh::Face& first = mesh.groups[0].faces[0];
  first.hasFaceNormal = true;
  first.faceNormal = Vector3d(0, 0, -1);
  first.vertices[1].normalIndex = 0;
  first.vertices[2].textureCoordinateIndex = 0;
  // Both sets of pseudo-normals are filled first, so that finding them empty in the copy proves
  // they were dropped and not just absent from the start.
  mesh.computeVertexPseudoNormals();
  ASSERT_EQ(mesh.computeEdgePseudoNormals(), 0);
  mesh.vertexPositions[3] = Vector3d(0, 0, 5);  // the copy recomputes the box

  // Copying is not member by member: stored face normals and pseudo-normals have to be set or
  // computed again on the copy. Operations differ in this respect, since extractFaces and
  // appendMesh keep a face's stored normal.
  const ObjMesh copy(mesh);
  EXPECT_EQ(allCorners(copy), allCorners(mesh));
  for (const auto& group : copy.groups) {
    for (const auto& f : group.faces) EXPECT_FALSE(f.hasFaceNormal);
  }
  EXPECT_EQ(copy.groups[0].faces[0].vertices[1].normalIndex, 0);
  EXPECT_EQ(copy.groups[0].faces[0].vertices[2].textureCoordinateIndex, 0);
  EXPECT_THAT(copy.vertexPseudoNormals, IsEmpty());
  EXPECT_THAT(copy.edgePseudoNormals, IsEmpty());
  EXPECT_EQ(copy.normals.size(), 1u);
  EXPECT_EQ(copy.textureCoordinates.size(), 1u);
  EXPECT_EQ(copy.materials.size(), 1u);
  expectNear(copy.maxCorner, Vector3d(1, 1, 5));
}

TEST(ObjMesh, AccessorsRefuseIndicesOutsideTheirArrays) {
  // The tetrahedron has 4 vertices, 1 group and 4 faces of 3 corners, so most of the indices tried
  // here are the first one past the end. An index equal to the count is refused just like a
  // negative one.
  ObjMesh mesh = closedTetrahedron();
  EXPECT_THAT([&] { mesh.getPosition(4); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::getPosition: vertex 4 of 4")));
  EXPECT_THAT([&] { mesh.getGroup(-1); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::getGroup: group -1 of 1")));
  // The pseudo-normal array is empty until computeVertexPseudoNormals has run, so even a vertex
  // that exists is refused.
  EXPECT_THAT([&] { mesh.getVertexPseudoNormal(0); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("ObjMesh::getVertexPseudoNormal: vertex 0 of 0 pseudo-normals")));
  EXPECT_THAT([&] { mesh.getGroup(0).getFace(4); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::Group: face 4 of a group with 4 faces")));
  EXPECT_THAT([&] { mesh.getGroup(0).getFace(0).getVertex(3); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::Face: corner 3 of a face with 3 corners")));
  EXPECT_THAT([&] { mesh.getGroup(0).removeFace(7); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("ObjMesh::Group::removeFace: face 7 of a group with 4 faces")));
  EXPECT_THAT([&] { mesh.addFaceToGroup(face({0, 1, 2}), 1); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::addFaceToGroup: group 1 of 1")));
  // The refused removeFace and addFaceToGroup must have left the face count as it was.
  EXPECT_EQ(mesh.getNumFaces(), 4);
}

TEST(ObjMesh, OperationsRefuseCornersOutsideTheArraysBeforeChangingAnything) {
  ObjMesh mesh = polygonMesh(points(4), {{0, 1, 2}, {2, 1, 3}, {0, 3}});
  // Spoils one corner behind the mesh's back: the faces are public, so nothing is checked at this
  // point and the bad index is met by the next operation.
  mesh.groups[0].faces[1].vertices[2].positionIndex = 9;
  const auto before = allCorners(mesh);
  const char* message = "ObjMesh: corner 2 of face 1 in group 0 refers to position 9, but the mesh has 4 positions";
  // The arguments are valid in themselves, for example a true permutation of 4 vertices, and
  // extractFaces asks just for the intact face 0. The same message each time shows that the whole
  // mesh is checked, not merely the faces an operation would touch. For appendMesh it is the
  // appended mesh that carries the bad corner.
  const std::function<void()> operations[] = {
      [&] { mesh.computeVolume(); },
      [&] { mesh.computeAverageEdgeLength(); },
      [&] { mesh.assignFlatNormals(); },
      [&] { mesh.computeVertexPseudoNormals(); },
      [&] { mesh.computeEdgePseudoNormals(); },
      [&] { mesh.extractGroup(0, 1, 1); },
      [&] { mesh.extractFaces({{0, 0}}, true); },
      [&] { mesh.removeIsolatedVertices(); },
      [&] { mesh.renumberVertices({3, 2, 1, 0}); },
      [&] { mesh.collapseEdge(0, 1, 1); },
      [&] { mesh.collapseNonManifoldEdges(); },
      [&] { mesh.removeDegenerateFaces(0); },
      [&] { mesh.splitIntoConnectedComponents(0, 0); },
      [&] { int n = 0; int* t = nullptr; mesh.exportGeometry(&n, nullptr, &n, &t, nullptr, nullptr); },
      [&] { ObjMesh other; other.appendMesh(mesh); },
  };
  for (const auto& operation : operations) {
    EXPECT_THAT(operation, ThrowsMessage<std::runtime_error>(StrEq(message)));
  }
  // The snapshot was taken with the bad index 9 already in place, so this also proves that no
  // operation repaired or dropped it. Since one mesh serves all the operations, a partial change
  // by any of them would show here.
  EXPECT_EQ(allCorners(mesh), before);
  EXPECT_EQ(mesh.getNumVertices(), 4);

  ObjMesh normalsOut = closedTetrahedron();
  normalsOut.groups[0].faces[3].vertices[0].normalIndex = 0;
  EXPECT_THAT([&] { normalsOut.validateIndices(); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("ObjMesh: corner 0 of face 3 in group 0 refers to normal 0, but the mesh has 0 normals")));
  ObjMesh texturesOut = closedTetrahedron();
  // A texture index that is set to -1 is an error, unlike one that has no value. Absence is
  // expressed by the empty optional alone.
  texturesOut.groups[0].faces[2].vertices[1].textureCoordinateIndex = -1;
  EXPECT_THAT([&] { texturesOut.validateIndices(); },
              ThrowsMessage<std::runtime_error>(StrEq(
                  "ObjMesh: corner 1 of face 2 in group 0 refers to texture coordinate -1, but the mesh has 0 "
                  "texture coordinates")));
}

TEST(ObjMesh, LargeGroupsAreCheckedAndCopiedInParallelBlocksWithTheSerialOutcome) {
  // 3 x 7000 triangles per group: several blocks of faces; bad corners late
  // in the second group and later still, so that blocks finish out of order.
  const auto large = [] {
    std::vector<std::vector<int>> faces;
    // Corner indices wrap within the 50 points: face 48 is (48, 49, 0). The three indices stay
    // different and in range, so the mesh is valid until a case spoils it.
    for (int f = 0; f < 21000; ++f) faces.push_back({f % 50, (f + 1) % 50, (f + 2) % 50});
    ObjMesh mesh = polygonMesh(points(50), faces);
    mesh.groups.push_back(mesh.groups[0]);
    mesh.groups[1].name = "second";
    return mesh;
  };
  struct Case {
    std::function<void(ObjMesh&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {[](ObjMesh& m) {
         // Two bad corners, the later face written first. The report must name face 17001, the one
         // a serial pass reaches first, even if the block holding face 20500 finishes earlier.
         m.groups[1].faces[20500].vertices[0].positionIndex = -3;
         m.groups[1].faces[17001].vertices[2].positionIndex = 50;
       },
       "ObjMesh: corner 2 of face 17001 in group 1 refers to position 50, but the mesh has 50 positions"},
      {[](ObjMesh& m) {
         // Here the earlier fault is a normal and the later one a position. The order of the faces
         // decides which is reported, not the kind of reference, so a pass over all positions
         // followed by one over all normals would give the wrong message.
         m.groups[1].faces[9000].vertices[1].normalIndex = 0;
         m.groups[1].faces[15000].vertices[0].positionIndex = 99;
       },
       "ObjMesh: corner 1 of face 9000 in group 1 refers to normal 0, but the mesh has 0 normals"},
      {[](ObjMesh& m) { m.groups[0].faces[4097].vertices[2].textureCoordinateIndex = 2; },
       "ObjMesh: corner 2 of face 4097 in group 0 refers to texture coordinate 2, but the mesh has 0 texture "
       "coordinates"},
  };
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    Orvane::test::withThreads(threads, [&] {
      ObjMesh mesh = large();
      EXPECT_NO_THROW(mesh.validateIndices());
      EXPECT_TRUE(mesh.isTriangularMesh());
      const ObjMesh copy(mesh);
      EXPECT_EQ(allCorners(copy), allCorners(mesh));
      EXPECT_EQ(copy.groups[1].name, "second");
      for (const Case& c : cases) {
        // Built afresh for each case, because spoil edits the mesh it is given and an earlier
        // fault would hide a later one.
        ObjMesh spoilt = large();
        c.spoil(spoilt);
        EXPECT_THAT([&] { spoilt.validateIndices(); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)));
      }
      // One fourth corner on the very last face must be enough to turn the answer for the whole
      // mesh to false, and the copy below must carry over all four corners.
      mesh.groups[1].faces[20999].addVertex(ObjMesh::Vertex(7));
      EXPECT_FALSE(mesh.isTriangularMesh());
      const ObjMesh withQuad(mesh);
      EXPECT_EQ(allCorners(withQuad), allCorners(mesh));
      return 0;
    });
  }
}

TEST(ObjMesh, MaterialsDefaultAndSingle) {
  ObjMesh mesh;
  mesh.addMaterial("Default", Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero(), 3.0, "skin.png");
  // The second call finds the material that the first one added and does nothing; otherwise the
  // count below would be 3.
  mesh.ensureDefaultMaterial();
  mesh.ensureDefaultMaterial();
  ASSERT_EQ(mesh.getNumMaterials(), 2);  // letter case counts: "Default" is not "default"
  const ObjMesh::Material& added = mesh.materials[1];
  EXPECT_EQ(added.name, "default");
  expectNear(added.ambient, Vector3d::Constant(0.2));
  expectNear(added.diffuse, Vector3d::Constant(0.6));
  expectNear(added.specular, Vector3d::Zero());
  EXPECT_EQ(added.shininess, 65.0);
  EXPECT_EQ(added.alpha, 1.0);
  EXPECT_EQ(added.textureFileName, "");
  EXPECT_EQ(mesh.materials[0].textureFileName, "skin.png");

  mesh.addGroup("a");
  mesh.addGroup("b");
  mesh.groups[1].materialIndex = 1;
  // The argument is an element of the very list that is being replaced, and its name has to
  // survive that.
  mesh.setSingleMaterial(mesh.materials[0]);
  ASSERT_EQ(mesh.getNumMaterials(), 1);
  EXPECT_EQ(mesh.materials[0].name, "Default");
  // Group b pointed at material 1, which no longer exists. Resetting the index to 0 keeps the
  // group from referring past the end of the one-entry list.
  EXPECT_EQ(mesh.groups[1].materialIndex, 0);
}

TEST(ObjMesh, RemoveGroupMovesTheLastGroupIntoTheSlot) {
  const auto threeGroups = [] {
    ObjMesh mesh = polygonMesh(points(3), {});
    for (const char* name : {"g0", "g1", "g2"}) {
      mesh.addGroup(name);
      mesh.addFaceToGroup(face({0, 1, 2}), mesh.getNumGroups() - 1);
    }
    mesh.groups.erase(mesh.groups.begin());  // drop the fixture's empty default group
    return mesh;
  };
  const auto names = [](const ObjMesh& mesh) {
    std::vector<std::string> out;
    for (const auto& g : mesh.groups) out.push_back(g.name);
    return out;
  };
  ObjMesh mesh = threeGroups();
  // The last group, g2, takes slot 0, giving g2, g1. The order of the groups is not kept, and an
  // index that the caller holds for the last group no longer fits after a removal.
  mesh.removeGroup(0);
  EXPECT_THAT(names(mesh), ElementsAre("g2", "g1"));
  mesh.removeGroup(1);
  mesh.removeGroup(0);
  EXPECT_EQ(mesh.getNumGroups(), 0);

  LogCapture capture;
  ObjMesh untouched = threeGroups();
  // An index outside the groups is logged at verbosity -2 and ignored, where getGroup,
  // extractGroup and mergeGroups throw. A caller learns of the mistake from the log alone.
  untouched.removeGroup(-1);
  untouched.removeGroup(3);
  EXPECT_THAT(names(untouched), ElementsAre("g0", "g1", "g2"));
  EXPECT_THAT(capture.texts(), ElementsAre("Warning: cannot remove group -1. Invalid group number.",
                                           "Warning: cannot remove group 3. Invalid group number."));
  EXPECT_EQ(capture.messages()[0].verbosity, -2);

  untouched.clearGroups();
  EXPECT_EQ(untouched.getNumGroups(), 0);
  EXPECT_EQ(untouched.getNumVertices(), 3);
}

// --- Triangulation, export, measures -----------------------------------------

TEST(ObjMesh, TriangulateMakesFansAndAppendsTheExtraTriangles) {
  // A face of n corners becomes n - 2 triangles around its first corner. The first triangle stays
  // in the face's own place and the others go to the end of the group, so {0, 1, 2, 3} leaves {0,
  // 1, 2} at index 0 and puts {0, 2, 3} at index 3. Face indices taken beforehand stay in range
  // but may name a smaller face. The total is 1 + 1 + 1 kept in place plus 1 + 0 + 3 appended, 7
  // in all.
  ObjMesh mesh = polygonMesh(points(10), {{0, 1, 2, 3}, {4, 5, 6}, {4, 5, 6, 7, 8, 9}});
  mesh.textureCoordinates = {Vector3d::Zero()};
  // Marks the quad's last corner, which ends up in the appended triangle. That the reference is
  // found there shows that whole corners are copied, not just their positions.
  mesh.groups[0].faces[0].vertices[3].textureCoordinateIndex = 0;
  mesh.groups[0].faces[0].hasFaceNormal = true;
  EXPECT_FALSE(mesh.isTriangularMesh());
  mesh.triangulate();
  EXPECT_TRUE(mesh.isTriangularMesh());
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{
                                  {0, 1, 2}, {4, 5, 6}, {4, 5, 6}, {0, 2, 3}, {4, 6, 7}, {4, 7, 8}, {4, 8, 9}}));
  EXPECT_FALSE(mesh.groups[0].faces[0].hasFaceNormal);
  EXPECT_EQ(mesh.groups[0].faces[3].vertices[2].textureCoordinateIndex, 0);

  LogCapture capture;
  // A face with too few corners is kept and reported; triangulate does not remove it.
  // removeDegenerateFaces is the operation that does.
  ObjMesh small = polygonMesh(points(3), {{0, 1}, {0, 1, 2}});
  small.triangulate();
  EXPECT_EQ(allCorners(small), (std::vector<std::vector<int>>{{0, 1}, {0, 1, 2}}));
  EXPECT_THAT(capture.texts(), ElementsAre("Warning: encountered a face with fewer than 3 vertices."));
}

TEST(ObjMesh, ExportGeometryWritesFanTrianglesAndTheirGroups) {
  ObjMesh mesh = polygonMesh(points(8), {{0, 1, 2, 3}, {4, 5, 6}});
  mesh.addGroup("second");
  mesh.addFaceToGroup(face({5, 6, 7}), 1);

  int numVertices = 0, numTriangles = 0, numGroups = 0;
  double* vertices = nullptr;
  int* triangles = nullptr;
  int* groups = nullptr;
  // Here a face's fan triangles follow each other directly, so the quad gives {0, 1, 2}, {0, 2, 3}
  // before the next face starts. triangulate orders them differently, and triangle numbers from
  // the two must not be mixed.
  mesh.exportGeometry(&numVertices, &vertices, &numTriangles, &triangles, &numGroups, &groups);
  EXPECT_EQ(numVertices, 8);
  EXPECT_EQ(numGroups, 2);
  ASSERT_EQ(numTriangles, 4);
  EXPECT_EQ(std::vector<int>(triangles, triangles + 12),
            (std::vector<int>{0, 1, 2, 0, 2, 3, 4, 5, 6, 5, 6, 7}));
  EXPECT_EQ(std::vector<int>(groups, groups + 4), (std::vector<int>{0, 0, 0, 1}));
  // Three doubles per vertex, so vertex 7 starts at offset 21 and reads (7, 0, 1).
  EXPECT_EQ(std::vector<double>(vertices + 21, vertices + 24), (std::vector<double>{7, 0, 1}));
  // The caller owns the exported arrays and gives them back with std::free; delete[] would not
  // match.
  std::free(vertices);
  std::free(triangles);
  std::free(groups);

  // Only the count: the two-corner face is not reported.
  mesh.addFaceToGroup(face({1, 2}), 1);
  LogCapture capture;
  // Starts at a value the export cannot produce, so that the 4 below must have been written by the
  // call. The two-corner face adds no triangle.
  numTriangles = -1;
  mesh.exportGeometry(nullptr, nullptr, &numTriangles, nullptr, nullptr, nullptr);
  EXPECT_EQ(numTriangles, 4);
  EXPECT_THAT(capture.texts(), IsEmpty());
  // Null outputs are skipped one by one. Writing the group array goes through the faces
  // themselves, and this time the short face is reported.
  mesh.exportGeometry(nullptr, nullptr, nullptr, nullptr, nullptr, &groups);
  EXPECT_THAT(capture.texts(), ElementsAre("Warning: encountered a face with fewer than 3 vertices."));
  std::free(groups);
}

TEST(ObjMesh, VolumeIsSignedByOrientation) {
  // The cube lies away from the origin, yet the result is the plain 2 * 2 * 2 = 8: for a closed
  // surface the contributions that depend on the position cancel out.
  ObjMesh cube = closedCube(2.0, Vector3d(-3, 5, 1));
  EXPECT_NEAR(cube.computeVolume(), 8.0, 1e-12);
  for (auto& f : cube.groups[0].faces) f.reverseVertices();
  EXPECT_NEAR(cube.computeVolume(), -8.0, 1e-12);
  EXPECT_NEAR(closedTetrahedron().computeVolume(), 1.0 / 6.0, 1e-15);
  // Oracle: the lat-long sphere is a union of tetrahedra fanned from its centre.
  const ObjMesh sphere = closedSphere(8, 12, 2.0, Vector3d(1, -2, 3));
  double fan = 0.0;
  for (const auto& f : sphere.groups[0].faces) {
    const Vector3d a = sphere.vertexPositions[f.vertices[0].positionIndex] - Vector3d(1, -2, 3);
    const Vector3d b = sphere.vertexPositions[f.vertices[1].positionIndex] - Vector3d(1, -2, 3);
    const Vector3d c = sphere.vertexPositions[f.vertices[2].positionIndex] - Vector3d(1, -2, 3);
    // Six times the signed volume of the tetrahedron from the centre to one triangle. Only the
    // first three corners are read, so the sum is right because the sphere's faces are triangles.
    fan += a.dot(b.cross(c)) / 6.0;
  }
  // A positive sum confirms that the fixture's faces are oriented outwards, so the comparison
  // below tests the sign of the volume as well as its size.
  EXPECT_GT(fan, 0.0);
  EXPECT_NEAR(sphere.computeVolume(), fan, 1e-12 * std::abs(fan));
}

TEST(ObjMesh, AverageEdgeLengthCountsEveryEdgeOfEveryFace) {
  EXPECT_NEAR(closedCube(2.0).computeAverageEdgeLength(), 2.0, 1e-15);
  LogCapture capture;
  // A one-corner face adds one edge of length 0; the two-corner face its edge twice.
  const ObjMesh mesh = polygonMesh({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, {{0, 1, 2}, {1}, {0, 1}});
  // An edge counts once for each face that has it, so shared edges are not merged. Here the sum is
  // 18 over 6 edges, an average of 3. Short faces are reported but still take part.
  EXPECT_NEAR(mesh.computeAverageEdgeLength(), (3.0 + 5.0 + 4.0 + 0.0 + 3.0 + 3.0) / 6.0, 1e-15);
  EXPECT_THAT(capture.texts(),
              ElementsAre("Warning: encountered a face (group=0,face=1) with fewer than 3 vertices.",
                          "Warning: encountered a face (group=0,face=2) with fewer than 3 vertices."));
}

TEST(ObjMesh, BoundingBoxesScaleAboutTheCentre) {
  ObjMesh mesh = polygonMesh({{-1, -3, -2}, {1, 3, 2}}, {});
  mesh.vertexPositions[0] += Vector3d(10, 10, 10);
  mesh.vertexPositions[1] += Vector3d(10, 10, 10);
  // Writing into vertexPositions does not update the stored box, so it is recomputed before the
  // queries. It now reaches from (9, 7, 8) to (11, 13, 12), with centre (10, 10, 10) and half
  // extents (1, 3, 2).
  mesh.computeBoundingBox();
  Vector3d bmin, bmax;
  // The cubic box uses the largest half extent, 3, on every axis, hence 7 to 13. The ordinary box
  // below scales each half extent by itself: a factor of 2 gives (2, 6, 4) about the same centre.
  mesh.getCubicBoundingBox(1.0, bmin, bmax);
  expectNear(bmin, Vector3d(7, 7, 7));
  expectNear(bmax, Vector3d(13, 13, 13));
  mesh.getBoundingBox(2.0, bmin, bmax);
  expectNear(bmin, Vector3d(8, 4, 6));
  expectNear(bmax, Vector3d(12, 16, 14));
}

// --- Normals and pseudo-normals ---------------------------------------------

TEST(ObjMesh, PseudoNormalsOfOneTriangleAreItsNormal) {
  ObjMesh mesh = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
  mesh.computeVertexPseudoNormals();
  ASSERT_EQ(mesh.computeEdgePseudoNormals(), 0);
  for (int v = 0; v < 3; ++v) expectNear(mesh.getVertexPseudoNormal(v), Vector3d(0, 0, 1));
  expectNear(mesh.getVertexPseudoNormal(3), Vector3d::Zero(), 0.0);  // no face uses it
  EXPECT_EQ(mesh.edgePseudoNormals.size(), 3u);
  // The pairs come in rising and falling order on purpose: an edge is looked up by its two
  // vertices whichever is named first.
  for (const auto& [a, b] : {std::pair(0, 1), std::pair(2, 1), std::pair(0, 2)}) {
    Vector3d normal;
    ASSERT_EQ(mesh.getEdgePseudoNormal(a, b, normal), 0);
    expectNear(normal, Vector3d(0, 0, 1));
  }
  // An edge the mesh does not have yields 1 and leaves the output vector alone. A caller that
  // ignores the return value goes on with whatever the vector held before.
  Vector3d untouched(7, 7, 7);
  EXPECT_EQ(mesh.getEdgePseudoNormal(0, 3, untouched), 1);
  expectNear(untouched, Vector3d(7, 7, 7), 0.0);
}

TEST(ObjMesh, PseudoNormalsOfAFoldAverageTheFaceNormals) {
  // Two triangles folded at 90 degrees along the edge 0-1 (the x axis).
  ObjMesh mesh = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}});
  mesh.computeVertexPseudoNormals();
  ASSERT_EQ(mesh.computeEdgePseudoNormals(), 0);
  const Vector3d up(0, 0, 1), side(0, 1, 0);
  Vector3d shared, outerA, outerB;
  ASSERT_EQ(mesh.getEdgePseudoNormal(1, 0, shared), 0);
  expectNear(shared, (up + side).normalized());
  ASSERT_EQ(mesh.getEdgePseudoNormal(1, 2, outerA), 0);
  expectNear(outerA, up);
  ASSERT_EQ(mesh.getEdgePseudoNormal(3, 1, outerB), 0);
  expectNear(outerB, side);
  // Both faces have the same right angle at vertex 0.
  expectNear(mesh.getVertexPseudoNormal(0), (up + side).normalized());
  // Vertex 2 belongs to the first face alone, so the fold has no influence on it.
  expectNear(mesh.getVertexPseudoNormal(2), up);
}

TEST(ObjMesh, VertexPseudoNormalsOfAClosedSphereFaceOutwards) {
  ObjMesh sphere = closedSphere(10, 16);
  sphere.computeVertexPseudoNormals();
  for (int v = 0; v < sphere.getNumVertices(); ++v) {
    // The facets are flat, so the averaged normal need not be exactly radial. On a unit sphere a
    // dot product of 0.98 allows about 11 degrees of deviation, and a normal pointing inwards
    // would give a negative value.
    EXPECT_GT(sphere.getVertexPseudoNormal(v).dot(sphere.getPosition(v)), 0.98) << "vertex " << v;
    EXPECT_NEAR(sphere.getVertexPseudoNormal(v).norm(), 1.0, 1e-14);
  }
  // The poles are symmetric: exactly along the axis.
  expectNear(sphere.getVertexPseudoNormal(0), Vector3d(0, 0, 1), 1e-14);
}

TEST(ObjMesh, VertexPseudoNormalsAreTheAngleWeightedSumsInFaceOrderOnAnyThreadCount) {
  // A bumpy sphere of triangles, large enough to be split between threads.
  ObjMesh mesh = closedSphere(60, 90);
  // Moves each vertex along its own radius by at most 5 percent. The uneven shape means that the
  // terms summed at a vertex differ, so a change in the order of addition can show up in the last
  // bits.
  for (Vector3d& p : mesh.vertexPositions) p *= 1.0 + 0.05 * std::sin(7 * p[0]) * std::cos(5 * p[1]);
  // The sums written out: every corner's angle times the unit normal of its
  // two edges, added into its vertex in the order of the faces and corners.
  std::vector<Vector3d> sums(mesh.vertexPositions.size(), Vector3d::Zero());
  for (const auto& face : mesh.groups[0].faces) {
    const std::size_t n = face.vertices.size();
    for (std::size_t k = 0; k < n; ++k) {
      const Vector3d& c = mesh.vertexPositions[face.vertices[k].positionIndex];
      const Vector3d e1 = mesh.vertexPositions[face.vertices[(k + 1) % n].positionIndex] - c;
      // Adding n before subtracting 1 keeps the unsigned index from wrapping: for k = 0 and n = 3
      // it gives 2, the corner before the first.
      const Vector3d e2 = mesh.vertexPositions[face.vertices[(k + n - 1) % n].positionIndex] - c;
      // Multiplies by the reciprocal instead of dividing, and the angle below divides by the two
      // lengths one after the other. The comparison at the end is exact, so a rearrangement that
      // is equal on paper could fail through rounding.
      const Vector3d m = e1.cross(e2) * (1.0 / e1.cross(e2).norm());
      sums[face.vertices[k].positionIndex] += std::acos(e2.dot(e1) / e1.norm() / e2.norm()) * m;
    }
  }
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    // A fresh copy has no pseudo-normals, so results from the previous thread count cannot stand
    // in for missing ones.
    ObjMesh copy(mesh);
    Orvane::test::withThreads(threads, [&] { return (copy.computeVertexPseudoNormals(), 0); });
    ASSERT_EQ(copy.vertexPseudoNormals.size(), sums.size());
    for (std::size_t v = 0; v < sums.size(); ++v) {
      // Exact equality, with no tolerance. Floating-point addition depends on its order, so the
      // threaded version must add the contributions at each vertex in the order of faces and
      // corners, however the work is divided.
      ASSERT_EQ(copy.vertexPseudoNormals[v], sums[v] * (1.0 / sums[v].norm())) << "vertex " << v << ", " << threads << " threads";
    }
  }
}

TEST(ObjMesh, PseudoNormalsReportZeroAreaFacesAndCancellingNormals) {
  LogCapture capture;
  // Face 1 is collinear; faces 2 and 3 are the same triangle in both orientations.
  ObjMesh mesh = polygonMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                             {{0, 1, 3}, {0, 1, 2}, {4, 5, 6}, {4, 6, 5}});
  mesh.computeVertexPseudoNormals();
  const auto texts = capture.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Error (when computing vertex pseudonormals): NaN encountered (face with zero surface area).");
  EXPECT_EQ(texts[1], "Group: 0 Face: 1 ");
  EXPECT_EQ(capture.messages()[0].verbosity, -3);
  // Vertex 4: two equal angles with opposite normals cancel.
  const std::vector<std::string> cancelled(texts.end() - 5, texts.end());
  EXPECT_THAT(cancelled, ElementsAre("Error (when computing vertex pseudonormals): NaN encountered.",
                                     HasSubstr("Vertex: 6 pseudoNormal="), "  Pseudonormal before normalization=",
                                     "0 0 0", "  Vertex degree=2"));
  expectNear(mesh.getVertexPseudoNormal(4), Vector3d::Zero(), 0.0);
  // Vertex 0 is also a corner of the collinear face 1, yet keeps the clean normal of face 0: the
  // undefined contribution is left out of the sum and does not turn it into NaN.
  expectNear(mesh.getVertexPseudoNormal(0), Vector3d(0, 0, 1));

  capture.clear();
  // The edge version is stricter than the vertex version: a zero-area face makes it return 1 and
  // leaves no edge normals at all, so the return value has to be tested before any lookup.
  EXPECT_EQ(mesh.computeEdgePseudoNormals(), 1);
  EXPECT_THAT(capture.texts(), ElementsAre("Error: nan encountered (face with zero surface area).",
                                           "Group: 0 Face: 1 "));
  EXPECT_THAT(mesh.edgePseudoNormals, IsEmpty());

  capture.clear();
  mesh.groups[0].removeFace(1);
  ASSERT_EQ(mesh.computeEdgePseudoNormals(), 0);
  Vector3d opposite;
  ASSERT_EQ(mesh.getEdgePseudoNormal(4, 5, opposite), 0);
  // Where opposite normals cancel, an edge still receives a unit vector, while a vertex in the
  // same situation is left with zero.
  expectNear(opposite, Vector3d(1, 0, 0), 0.0);
  EXPECT_EQ(capture.texts().size(), 3u);  // one warning per cancelled edge
  EXPECT_EQ(capture.texts()[0],
            "Warning (while computing edge pseudonormals): NaN encountered (face with zero surface area).");
}

TEST(ObjMesh, FaceNormalFallsBackToTheXAxis) {
  const ObjMesh mesh = polygonMesh({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 2, 0}}, {});
  // The three points lie on one line, so their cross product is zero and has no direction; the x
  // axis is returned in place of NaN. A face with two corners gets the same answer, so (1, 0, 0)
  // may be either a real normal or the fallback.
  expectNear(mesh.computeFaceNormal(face({0, 1, 2})), Vector3d(1, 0, 0), 0.0);
  expectNear(mesh.computeFaceNormal(face({0, 1})), Vector3d(1, 0, 0), 0.0);
  // The edges (0, 2, 0) and (1, 1, 1) have the cross product (2, 0, -2), which normalises to (1,
  // 0, -1) / sqrt(2).
  expectNear(mesh.computeFaceNormal(face({0, 3, 1})), Vector3d(1, 0, -1).normalized());
  EXPECT_THROW(mesh.computeFaceNormal(face({0, 4, 1})), std::runtime_error);
}

TEST(ObjMesh, FlatNormalsGiveEachFaceOneNormal) {
  ObjMesh mesh = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 3, 1}, {1, 2}});
  // A stored face normal takes precedence over the geometry. Its length of 2 is deliberately not
  // 1, so that it can be told apart from a computed normal.
  mesh.groups[0].faces[1].hasFaceNormal = true;
  mesh.groups[0].faces[1].faceNormal = Vector3d(0, 2, 0);
  LogCapture capture;
  mesh.assignFlatNormals();
  ASSERT_EQ(mesh.normals.size(), 3u);
  expectNear(mesh.normals[0], Vector3d(0, 0, 1));
  expectNear(mesh.normals[1], Vector3d(0, 2, 0), 0.0);  // stored, not normalised
  expectNear(mesh.normals[2], Vector3d(1, 0, 0), 0.0);
  for (int f = 0; f < 3; ++f) {
    // Normals are numbered in the order of the faces, and the short face gets one as well, the
    // x-axis fallback. Skipping it would shift the numbers of the faces that follow.
    for (const auto& corner : mesh.groups[0].faces[f].vertices) EXPECT_EQ(corner.normalIndex, f);
  }
  EXPECT_THAT(capture.texts(),
              ElementsAre("Warning: encountered a face (group=0,face=2) with fewer than 3 vertices."));

  // The order of calls matters: assignPseudoNormals does not compute anything it lacks but refuses
  // until computeVertexPseudoNormals has run.
  EXPECT_THAT([&] { mesh.assignPseudoNormals(); },
              ThrowsMessage<std::runtime_error>(HasSubstr("compute the vertex pseudo-normals first")));
  mesh.computeVertexPseudoNormals();
  mesh.assignPseudoNormals();
  // The three flat normals are replaced, not added to. There is now one normal per vertex, so a
  // corner's normal index equals its position index.
  ASSERT_EQ(mesh.normals.size(), 4u);
  for (const auto& f : mesh.groups[0].faces) {
    for (const auto& corner : f.vertices) EXPECT_EQ(corner.normalIndex, corner.positionIndex);
  }
  expectNear(mesh.normals[2], mesh.vertexPseudoNormals[2], 0.0);
}

// --- Extraction, merging, renumbering -----------------------------------------

TEST(ObjMesh, ExtractGroupRenumbersInOrderOfFirstUse) {
  ObjMesh mesh = polygonMesh(points(10), {{0, 1, 2}});
  mesh.normals = {Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)};
  mesh.addGroup("target");
  mesh.groups[1].materialIndex = 0;
  // Positions are numbered as they are first met: 7 becomes 0, 3 becomes 1 and 9 becomes 2. The
  // repeated 7 shows that a vertex seen before keeps its number, so the faces turn into {0, 1, 0}
  // and {2, 0, 1}.
  ObjMesh::Face f1 = face({7, 3, 7});
  f1.vertices[0].normalIndex = 2;
  f1.hasFaceNormal = true;
  ObjMesh::Face f2 = face({9, 7, 3});
  f2.vertices[1].normalIndex = 0;
  mesh.addFaceToGroup(f1, 1);
  mesh.addFaceToGroup(f2, 1);

  for (int keepNormals : {0, 1}) {
    const auto extracted = mesh.extractGroup(1, keepNormals, 0);
    ASSERT_EQ(extracted->getNumVertices(), 3);
    expectNear(extracted->getPosition(0), mesh.getPosition(7), 0.0);
    expectNear(extracted->getPosition(1), mesh.getPosition(3), 0.0);
    expectNear(extracted->getPosition(2), mesh.getPosition(9), 0.0);
    EXPECT_EQ(allCorners(*extracted), (std::vector<std::vector<int>>{{0, 1, 0}, {2, 0, 1}}));
    EXPECT_EQ(extracted->getGroup(0).name, "target");
    EXPECT_FALSE(extracted->getGroup(0).getFace(0).hasFaceNormal);
    expectNear(extracted->maxCorner, mesh.getPosition(9).cwiseMax(mesh.getPosition(7)).cwiseMax(mesh.getPosition(3)));
    const auto& c0 = extracted->getGroup(0).getFace(0).getVertex(0);
    const auto& c1 = extracted->getGroup(0).getFace(1).getVertex(1);
    // With a nonzero argument just the normals in use come along, renumbered by first use: 2
    // becomes 0 and 0 becomes 1. With 0 the whole array is copied and the corners keep their
    // indices.
    if (keepNormals) {
      ASSERT_EQ(extracted->normals.size(), 2u);
      expectNear(extracted->normals[0], Vector3d(0, 0, 1), 0.0);
      EXPECT_EQ(c0.normalIndex, 0);
      EXPECT_EQ(c1.normalIndex, 1);
    } else {
      EXPECT_EQ(extracted->normals.size(), 3u);
      EXPECT_EQ(c0.normalIndex, 2);
      EXPECT_EQ(c1.normalIndex, 0);
    }
  }
  EXPECT_THAT([&] { mesh.extractGroup(2, 0, 0); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::extractGroup: group 2 of 2")));
}

TEST(ObjMesh, ExtractFacesKeepsVertexDataGroupsAndFaceNormals) {
  ObjMesh mesh = polygonMesh(points(6), {{0, 1, 2}, {3, 4, 5}});
  mesh.addGroup("other");
  mesh.groups[0].faces[1].hasFaceNormal = true;
  mesh.groups[0].faces[1].faceNormal = Vector3d(0, 0, 3);
  mesh.addFaceToGroup(face({1, 2, 3}), 1);

  // Each pair is (group, face). A picked face stays in the group it came from, so the result is
  // ordered by group and not by the order of the request: (0, 1) comes out before (1, 0).
  const auto picked = mesh.extractFaces({{1, 0}, {0, 1}}, false);
  EXPECT_EQ(picked->getNumVertices(), 6);
  ASSERT_EQ(picked->getNumGroups(), 2);
  EXPECT_EQ(allCorners(*picked), (std::vector<std::vector<int>>{{3, 4, 5}, {1, 2, 3}}));
  EXPECT_TRUE(picked->groups[0].faces[0].hasFaceNormal);
  expectNear(picked->groups[0].faces[0].faceNormal, Vector3d(0, 0, 3), 0.0);

  // The flag true also drops the vertices that no picked face uses, so {3, 4, 5} becomes {0, 1, 2}
  // over three positions.
  const auto compact = mesh.extractFaces({{0, 1}}, true);
  EXPECT_EQ(compact->getNumVertices(), 3);
  EXPECT_EQ(allCorners(*compact), (std::vector<std::vector<int>>{{0, 1, 2}}));

  // An empty selection is valid. Groups remain even when they hold no faces, so group indices mean
  // the same in the result as in the source.
  const auto none = mesh.extractFaces({}, false);
  EXPECT_EQ(none->getNumVertices(), 6);
  EXPECT_EQ(none->getNumGroups(), 2);
  EXPECT_EQ(none->getNumFaces(), 0);
  EXPECT_EQ(mesh.extractFaces({}, true)->getNumVertices(), 0);

  EXPECT_THAT([&] { mesh.extractFaces({{0, 0}, {1, 1}}, false); },
              ThrowsMessage<std::runtime_error>(StrEq(
                  "ObjMesh::extractFaces: entry 1 names face 1 of group 1, which the mesh does not have")));
}

TEST(ObjMesh, MergeGroupsCollectsFacesInTheLowestGroup) {
  const auto sixGroups = [] {
    ObjMesh mesh = polygonMesh(points(6), {});
    // Removes the fixture's own group so that group g is the one named "g" plus its number, and
    // starts with corner g.
    mesh.groups.clear();
    for (int g = 0; g < 6; ++g) {
      mesh.addGroup("g" + std::to_string(g));
      mesh.addFaceToGroup(face({g, (g + 1) % 6, (g + 2) % 6}), g);
    }
    return mesh;
  };
  ObjMesh mesh = sixGroups();
  // The faces go into group 1, the lowest listed, first its own and then those of 4 and 3 in the
  // order of the list. The groups that remain keep their order, so g5 moves from index 5 to 3.
  mesh.mergeGroups({4, 1, 3});
  ASSERT_EQ(mesh.getNumGroups(), 4);
  EXPECT_EQ(mesh.groups[0].name, "g0");
  EXPECT_EQ(mesh.groups[1].name, "g1");
  EXPECT_EQ(mesh.groups[2].name, "g2");
  EXPECT_EQ(mesh.groups[3].name, "g5");
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{
                                  {0, 1, 2}, {1, 2, 3}, {4, 5, 0}, {3, 4, 5}, {2, 3, 4}, {5, 0, 1}}));

  // No group, or one group alone, leaves nothing to merge, and the mesh must stay exactly as it
  // was.
  for (const std::vector<int>& nothing : {std::vector<int>{}, std::vector<int>{2}}) {
    ObjMesh same = sixGroups();
    same.mergeGroups(nothing);
    EXPECT_EQ(allCorners(same), allCorners(sixGroups()));
    EXPECT_EQ(same.getNumGroups(), 6);
  }
  ObjMesh refused = sixGroups();
  EXPECT_THAT([&] { refused.mergeGroups({1, 6}); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::mergeGroups: group 6 of 6")));
  // A group listed twice would have its faces collected twice, so it is refused. Both refusals
  // come before any change, as the count below confirms.
  EXPECT_THAT([&] { refused.mergeGroups({3, 1, 3}); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::mergeGroups: group 3 is listed twice")));
  EXPECT_EQ(refused.getNumGroups(), 6);
}

TEST(ObjMesh, AppendMeshShiftsEveryReference) {
  ObjMesh base = polygonMesh(points(10), {{0, 1, 2}});
  base.normals.assign(3, Vector3d::UnitZ());
  base.addMaterial("second", Vector3d::Zero(), Vector3d::Zero(), Vector3d::Zero(), 1.0);

  ObjMesh other = polygonMesh(points(4), {{0, 1, 2}, {3, 2, 1}});
  other.normals.assign(2, Vector3d::UnitX());
  other.textureCoordinates.assign(1, Vector3d::Zero());
  other.groups[0].faces[0].vertices[0].normalIndex = 1;
  other.groups[0].faces[1].vertices[2].normalIndex = 0;
  other.groups[0].faces[1].vertices[1].textureCoordinateIndex = 0;
  other.groups[0].faces[1].hasFaceNormal = true;

  // Each kind of index moves by the number of entries that base already has: positions by 10,
  // normals by 3, texture coordinates by 0, materials by 2. So normal 1 becomes 4, and the new
  // group's material 0 becomes 2.
  base.appendMesh(other);
  EXPECT_EQ(base.getNumVertices(), 14);
  EXPECT_EQ(base.normals.size(), 5u);
  EXPECT_EQ(base.textureCoordinates.size(), 1u);
  EXPECT_EQ(base.getNumMaterials(), 3);
  ASSERT_EQ(base.getNumGroups(), 2);
  EXPECT_EQ(base.groups[1].materialIndex, 2);
  EXPECT_EQ(allCorners(base), (std::vector<std::vector<int>>{{0, 1, 2}, {10, 11, 12}, {13, 12, 11}}));
  EXPECT_EQ(base.groups[1].faces[0].vertices[0].normalIndex, 4);
  EXPECT_EQ(base.groups[1].faces[1].vertices[2].normalIndex, 3);
  EXPECT_EQ(base.groups[1].faces[1].vertices[1].textureCoordinateIndex, 0);
  EXPECT_TRUE(base.groups[1].faces[1].hasFaceNormal);
  // The appended mesh is consumed: its own corners were shifted.
  EXPECT_EQ(corners(other, 0, 0), (std::vector<int>{10, 11, 12}));

  ObjMesh twice = closedTetrahedron();
  // Source and target are the same object, so the arrays being read are also the ones that grow.
  // The second group must be the first shifted by 4, taking face {1, 2, 3} to {5, 6, 7}, and the
  // volume must double.
  twice.appendMesh(twice);
  EXPECT_EQ(twice.getNumVertices(), 8);
  EXPECT_EQ(twice.getNumGroups(), 2);
  EXPECT_EQ(corners(twice, 1, 3), (std::vector<int>{5, 6, 7}));
  EXPECT_NEAR(twice.computeVolume(), 2.0 / 6.0, 1e-15);
}

TEST(ObjMesh, RemoveIsolatedVerticesCompactsThePositions) {
  ObjMesh full = closedTetrahedron();
  EXPECT_EQ(full.removeIsolatedVertices(), 0);
  EXPECT_EQ(allCorners(full), allCorners(closedTetrahedron()));

  ObjMesh sparse = polygonMesh(points(7), {{5, 1, 3}, {3, 5, 6}});
  sparse.normals.assign(2, Vector3d::UnitY());
  // Vertices 1, 3, 5 and 6 are in use and move down to 0, 1, 2 and 3 in their old order, so {5, 1,
  // 3} becomes {2, 0, 1}. extractGroup, by contrast, numbers by first use. The return value is the
  // number removed, 7 - 4 = 3.
  EXPECT_EQ(sparse.removeIsolatedVertices(), 3);
  EXPECT_EQ(allCorners(sparse), (std::vector<std::vector<int>>{{2, 0, 1}, {1, 2, 3}}));
  expectNear(sparse.getPosition(2), points(7)[5], 0.0);
  EXPECT_EQ(sparse.normals.size(), 2u);  // other vertex data is left alone

  ObjMesh bare = polygonMesh(points(5), {});
  EXPECT_EQ(bare.removeIsolatedVertices(), 5);
  EXPECT_EQ(bare.getNumVertices(), 0);
}

TEST(ObjMesh, RenumberVerticesMovesEachVertexToItsNewIndex) {
  ObjMesh same = closedTetrahedron();
  same.renumberVertices({0, 1, 2, 3});
  EXPECT_EQ(allCorners(same), allCorners(closedTetrahedron()));

  LogCapture capture;
  ObjMesh mesh = polygonMesh(points(3), {{0, 1, 2}, {2, 0}});
  // Vertices 0 and 2 change places, and both the positions and the corners must follow; changing
  // one without the other would alter the shape.
  mesh.renumberVertices({2, 1, 0});
  expectNear(mesh.getPosition(2), points(3)[0], 0.0);
  expectNear(mesh.getPosition(0), points(3)[2], 0.0);
  EXPECT_EQ(corners(mesh, 0, 0), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(corners(mesh, 0, 1), (std::vector<int>{2, 0}));  // short faces keep their indices
  EXPECT_THAT(capture.texts(), ElementsAre("Warning: encountered a face with fewer than 3 vertices."));

  // The rows cover a list that is too short or too long, an index past the end, a negative index
  // and a repeated one. These are logged at verbosity -3 and not thrown, so a caller sees no
  // failure but finds the mesh unchanged.
  const struct {
    std::vector<int> permutation;
    const char* message;
  } refused[] = {
      {{0, 1}, "Error: permutation size mismatch."},
      {{0, 1, 2, 3}, "Error: permutation size mismatch."},
      {{0, 3, 1}, "Error: the vertex renumbering is not a permutation of the 3 vertices."},
      {{0, -1, 1}, "Error: the vertex renumbering is not a permutation of the 3 vertices."},
      {{1, 1, 0}, "Error: the vertex renumbering is not a permutation of the 3 vertices."},
  };
  for (const auto& c : refused) {
    capture.clear();
    ObjMesh kept = closedTetrahedron();
    // Cuts the tetrahedron down to 3 vertices and its first face, {0, 2, 1}. Every remaining
    // corner is then valid, so the refusal can come from the permutation alone.
    kept.vertexPositions.pop_back();
    kept.groups[0].faces.resize(1);
    kept.renumberVertices(c.permutation);
    EXPECT_THAT(capture.texts(), ElementsAre(c.message));
    EXPECT_EQ(capture.messages()[0].verbosity, -3);
    EXPECT_EQ(corners(kept, 0, 0), (std::vector<int>{0, 2, 1}));
    expectNear(kept.getPosition(1), Vector3d(1, 0, 0), 0.0);
  }
}

// --- Clean-up and components -------------------------------------------------

TEST(ObjMesh, CleanUpLeavesClosedManifoldsAlone) {
  for (ObjMesh mesh : {closedCube(), closedSphere(6, 8), closedTetrahedron()}) {
    const auto before = allCorners(mesh);
    // In a closed manifold each edge has exactly two faces, so there is nothing for the first two
    // operations to remove, and these solids have no zero-area faces for the third.
    EXPECT_EQ(mesh.removeDanglingFaces(), 0);
    EXPECT_EQ(mesh.collapseNonManifoldEdges(), 0);
    EXPECT_EQ(mesh.removeDegenerateFaces(0), 0);
    EXPECT_EQ(allCorners(mesh), before);
  }
}

TEST(ObjMesh, RemoveDanglingFaces) {
  // In these rows a face goes when none of its edges is shared by exactly two faces. One shared
  // edge is enough to keep a pair of triangles, while the edge 0-1 of the fin has three faces and
  // so holds none of them. The face without corners goes as well.
  const struct {
    const char* name;
    ObjMesh mesh;
    int removed;
    std::vector<std::vector<int>> left;
  } cases[] = {
      {"lone triangle", polygonMesh(points(3), {{0, 1, 2}}), 1, {}},
      {"two sharing an edge", polygonMesh(points(4), {{0, 1, 2}, {2, 1, 3}}), 0, {{0, 1, 2}, {2, 1, 3}}},
      {"fin of three", polygonMesh(points(5), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}), 3, {}},
      // The tetrahedron's edge 0-1 carries a third sheet with two boundary edges.
      {"fin on a closed surface",
       polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, -1, -1}},
                   {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 1, 4}}),
       1,
       {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}},
      {"face without corners", polygonMesh(points(4), {{0, 1, 2}, {2, 1, 3}, {}}), 1, {{0, 1, 2}, {2, 1, 3}}},
  };
  // Copied from the const table, because the operation edits the mesh it runs on.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.removeDanglingFaces(), c.removed);
    EXPECT_EQ(allCorners(c.mesh), c.left);
  }
}

TEST(ObjMesh, CollapseEdgeMergesTheLargerVertexIntoTheSmaller) {
  ObjMesh mesh = polygonMesh(points(10), {{2, 5, 7}, {2, 5, 7, 9}, {5, 8, 9}, {5, 2, 3, 2, 4}});
  // Vertex 5 becomes 2, and neighbouring repeats are then merged. {2, 5, 7} shrinks to two corners
  // and is removed, and {2, 5, 7, 9} becomes the triangle {2, 7, 9}. {5, 2, 3, 2, 4} becomes {2,
  // 3, 2, 4}: the second 2 stays because it is not next to the first. The final 0 leaves unused
  // positions in place.
  mesh.collapseEdge(5, 2, 0);
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{{2, 7, 9}, {2, 8, 9}, {2, 3, 2, 4}}));
  EXPECT_EQ(mesh.getNumVertices(), 10);

  mesh.collapseEdge(9, 8, 1);  // the triangle (2, 8, 8) goes, then the unused vertices
  // Vertices 2, 3, 4, 7 and 8 are still in use and are renumbered 0 to 4, so {2, 7, 8} reads {0,
  // 3, 4}.
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{{0, 3, 4}, {0, 1, 0, 2}}));
  EXPECT_EQ(mesh.getNumVertices(), 5);

  EXPECT_THAT([&] { mesh.collapseEdge(0, 5, 0); },
              ThrowsMessage<std::runtime_error>(StrEq("ObjMesh::collapseEdge: edge (0, 5) in a mesh of 5 vertices")));
}

TEST(ObjMesh, CollapseNonManifoldEdgesCollapsesEveryFinEdge) {
  // A fin of three triangles on edge 0-1, each joined to a closing triangle,
  // and a separate closed tetrahedron that stays.
  ObjMesh mesh = polygonMesh(points(5), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
  const ObjMesh tet = closedTetrahedron();
  // appendMesh shifts the indices of the mesh it is given, so a copy is used up and tet stays
  // intact for the comparison below.
  ObjMesh copy(tet);
  mesh.appendMesh(copy);
  // Counts collapsed edges, not removed faces: one edge goes here, and three triangles with it.
  EXPECT_EQ(mesh.collapseNonManifoldEdges(), 1);
  // The fin's triangles all became (0, 0, x) and were removed; so were the
  // vertices no face uses any more.
  EXPECT_EQ(mesh.getNumVertices(), 4);
  EXPECT_EQ(allCorners(mesh), allCorners(tet));
}

TEST(ObjMesh, RemoveDegenerateFaces) {
  LogCapture capture;
  ObjMesh mesh = polygonMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {7, 7, 7}},
                             {{0, 0, 3},        // two equal positions
                              {0, 1, 2},        // collinear
                              {0, 1, 4, 3},     // a good quad
                              {0, 1, 3, 1},     // repeats a corner, not next to it
                              {0, 1, 3, 5},     // non-planar but its first three corners span an area
                              {0, 3},           // too few corners
                              {3, 4, 1}});
  // This vertex gets index 6. Its NaN coordinate makes the area of the face (6, 0, 1) NaN, which
  // does not compare equal to zero, so the face must be caught by more than an equality test.
  mesh.vertexPositions.push_back(Vector3d(std::nan(""), 0, 0));
  mesh.addFaceToGroup(face({6, 0, 1}), 0);
  // Copied before the clean-up, so that the silent run starts from the same faces as the one with
  // progress lines.
  ObjMesh quiet(mesh);
  // Of the 8 faces, those at 0, 1, 3, 5 and 7 go. The other three keep their order, unlike
  // removeGroup, which fills the gap with the last group.
  EXPECT_EQ(mesh.removeDegenerateFaces(1), 5);
  EXPECT_EQ(allCorners(mesh), (std::vector<std::vector<int>>{{0, 1, 4, 3}, {0, 1, 3, 5}, {3, 4, 1}}));
  // Face index 0 was examined three times (after two removals).
  EXPECT_THAT(capture.texts(), ElementsAre("Processing face 0 in group 0...", "Processing face 0 in group 0...",
                                           "Processing face 0 in group 0..."));
  EXPECT_EQ(capture.messages()[0].verbosity, -3);
  // Without progress lines: the same faces go, silently.
  capture.clear();
  EXPECT_EQ(quiet.removeDegenerateFaces(0), 5);
  EXPECT_EQ(allCorners(quiet), allCorners(mesh));
  EXPECT_THAT(capture.texts(), IsEmpty());
}

TEST(ObjMesh, SplitIntoConnectedComponentsByMode) {
  // Two cubes in one group, and a vertex no face uses.
  ObjMesh twoCubes = closedCube(1.0);
  ObjMesh second = closedCube(1.0, Vector3d(3, 0, 0));
  twoCubes.appendMesh(second);
  twoCubes.mergeGroups({0, 1});
  twoCubes.groups[0].materialIndex = 1;
  twoCubes.vertexPositions.emplace_back(9, 9, 9);
  // Mode 0 looks for connected pieces. The result keeps all 8 + 8 + 1 vertices, so position
  // indices still match the source, and the unused point at (9, 9, 9) still counts in the bounding
  // box.
  const auto split = twoCubes.splitIntoConnectedComponents(0, 0);
  ASSERT_EQ(split->getNumGroups(), 2);
  EXPECT_EQ(split->groups[0].name, "group00000");
  EXPECT_EQ(split->groups[1].name, "group00001");
  for (const auto& g : split->groups) {
    EXPECT_EQ(g.getNumFaces(), 6);
    // The pieces inherit the material of the group they came from, which was set to 1 above.
    EXPECT_EQ(g.materialIndex, 1);
  }
  EXPECT_EQ(split->getNumVertices(), 17);
  EXPECT_EQ(split->getNumMaterials(), 2);
  expectNear(split->maxCorner, Vector3d(9, 9, 9), 0.0);
  EXPECT_EQ(twoCubes.getNumGroups(), 1);  // the source is unchanged

  // One cube whose top and bottom are group 0 and its four sides group 1.
  ObjMesh cube = closedCube();
  cube.addGroup("sides");
  // Runs from the highest index down: removing face 5 first leaves the indices 4, 3 and 2 valid.
  // Each face is added to the new group before it is taken out of the old one.
  for (int f : {5, 4, 3, 2}) {
    cube.addFaceToGroup(cube.groups[0].faces[f], 1);
    cube.groups[0].removeFace(f);
  }
  const struct {
    int mode;
    std::vector<int> facesPerGroup;
  } cases[] = {{0, {6}}, {1, {2, 4}}, {2, {1, 1, 4}}};
  // Mode 0 ignores the groups, and the cube is one piece of 6 faces. Mode 1 gives one component
  // per group, keeping top and bottom together although they do not touch. Mode 2 splits within
  // each group, so top and bottom part while the four sides stay joined.
  for (const auto& c : cases) {
    const auto components = cube.splitIntoConnectedComponents(c.mode, 0);
    std::vector<int> sizes;
    for (const auto& g : components->groups) sizes.push_back(g.getNumFaces());
    EXPECT_EQ(sizes, c.facesPerGroup) << "mode " << c.mode;
  }

  LogCapture capture;
  ObjMesh withEmpty = polygonMesh(points(4), {{0, 1, 2}, {}, {1, 2, 3}});
  const auto verbose = withEmpty.splitIntoConnectedComponents(0, 1);
  // The face without corners belongs to no component and does not appear in the result.
  EXPECT_EQ(allCorners(*verbose), (std::vector<std::vector<int>>{{0, 1, 2}, {1, 2, 3}}));
  EXPECT_THAT(capture.texts(), ElementsAre("Processing group 0 / 1, face 1 / 3.", "Processing group 0 / 1, face 1 / 3."));
  EXPECT_EQ(capture.messages()[0].verbosity, 4);
}

}  // namespace

namespace {

// Oracle: a closed outward surface winds once around every point inside and
// not at all around points outside; the solid angles of an open piece add up
// to at most half a sphere.
TEST(ObjMeshWindingNumber, ClosedSurfacesCountInsideOnceAndOutsideNever) {
  // Takes the mesh by value, because triangulate works in place and the caller's mesh has to stay
  // made of quads.
  auto triangulated = [](ObjMesh mesh) {
    mesh.triangulate();
    return mesh;
  };
  struct Case {
    const char* name;
    ObjMesh mesh;
    Vector3d inside;
  };
  Case cases[] = {{"tetrahedron", closedTetrahedron(), Vector3d(0.2, 0.2, 0.2)},
                  {"cube of quads", closedCube(2.0), Vector3d(1, 1, 1)},
                  {"triangulated cube", triangulated(closedCube(2.0)), Vector3d(1.9, 0.1, 1.0)},
                  {"sphere", closedSphere(12, 16), Vector3d(0.1, -0.3, 0.5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.mesh.computeWindingNumber(c.inside), 1.0, 1e-12);
    EXPECT_NEAR(c.mesh.computeWindingNumber(Vector3d(5, -4, 3)), 0.0, 1e-12);
    EXPECT_NEAR(c.mesh.computeWindingNumber(Vector3d(1e6, 1e6, 1e6)), 0.0, 1e-12);
    ObjMesh flipped(c.mesh);
    // Reversing every face turns the surface inside out, so the same inside point is now wound
    // once in the other direction.
    for (auto& group : flipped.groups)
      for (auto& f : group.faces) f.reverseVertices();
    EXPECT_NEAR(flipped.computeWindingNumber(c.inside), -1.0, 1e-12);
  }
  // Points inside and outside a sphere, away from its faces.
  const ObjMesh sphere = closedSphere(16, 24);
  for (int i = 0; i < 50; ++i) {
    const Vector3d direction = Vector3d(std::sin(i), std::cos(3.0 * i), std::sin(7.0 * i)).normalized();
    // The inner points lie at radii from 0 to 0.9 * 9 / 10 = 0.81 and the outer ones from 1.05 to
    // 50.05. The flat faces cut slightly inside the unit sphere, and this gap keeps every point
    // clearly on one side of them.
    EXPECT_NEAR(sphere.computeWindingNumber(0.9 * (i % 10) / 10.0 * direction), 1.0, 1e-12);
    EXPECT_NEAR(sphere.computeWindingNumber((1.05 + i) * direction), 0.0, 1e-12);
  }
}

TEST(ObjMeshWindingNumber, OpenEmptyAndDegenerateMeshes) {
  const ObjMesh triangle = polygonMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // Seen from the side its normal points to, a face winds negatively.
  const double above = triangle.computeWindingNumber(Vector3d(0.2, 0.2, 0.1));
  const double below = triangle.computeWindingNumber(Vector3d(0.2, 0.2, -0.1));
  EXPECT_GT(below, 0.0);
  // A single triangle covers less than half of all directions, however near the point comes, so
  // its share of the full sphere stays below 0.5.
  EXPECT_LT(below, 0.5);
  // The two points mirror each other across the triangle's plane and see it under the same solid
  // angle with opposite orientation.
  EXPECT_DOUBLE_EQ(above, -below);
  // A corner at the point adds nothing; so does a face of fewer corners.
  EXPECT_EQ(triangle.computeWindingNumber(Vector3d(0, 0, 0)), 0.0);
  ObjMesh withShortFace = closedTetrahedron();
  withShortFace.addFaceToGroup(face({0, 1}), 0);
  EXPECT_NEAR(withShortFace.computeWindingNumber(Vector3d(0.2, 0.2, 0.2)), 1.0, 1e-12);

  EXPECT_EQ(ObjMesh().computeWindingNumber(Vector3d::Zero()), 0.0);
  // Even this read-only query checks every corner index first, since an index of 9 would read past
  // the 4 positions.
  ObjMesh broken = closedTetrahedron();
  broken.groups[0].faces[2].vertices[1].positionIndex = 9;
  EXPECT_THAT([&] { broken.computeWindingNumber(Vector3d::Zero()); },
              ThrowsMessage<std::runtime_error>(
                  StrEq("ObjMesh: corner 1 of face 2 in group 0 refers to position 9, but the mesh has 4 positions")));
}

}  // namespace
