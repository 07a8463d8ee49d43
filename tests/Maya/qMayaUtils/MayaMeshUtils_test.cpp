// Mesh extraction and conversion: fan triangles mapped to polygons, points
// through world matrices and transforms, tetrahedra to triangles, topology,
// copies, matrices both ways, and the mesh content hash.
#include "Maya/qMayaUtils/MayaMeshUtils.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <maya/MDagPath.h>
#include <maya/MFnMeshData.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "Maya/qMayaUtils/MayaCacheUtils.h"
#include "Maya/qMayaUtils/MayaNodeUtils.h"
#include "Maya/qMayaUtils/MayaUtils.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"

namespace {

// Checks the mesh helpers against values worked out by hand or reached by a second route, such as
// a direct Maya query or a separately written hash. Small meshes are built into mesh data objects
// where no scene node is needed, while the tests on world matrices and mesh copies use a polyCube
// in the scene. The fixture opens a new scene around each test, so names like box1 come out the
// same each time.
class MeshUtils : public ::testing::Test {
protected:
  void SetUp() override {
    MayaStandin::setEcho(false);
    MayaStandin::newScene();
  }
  void TearDown() override { MayaStandin::newScene(); }
  static MStatus mel(const std::string& text) { return MayaStandin::executeMel(text); }
  static MDagPath path(const char* name) {
    MSelectionList l;
    l.add(name);
    MDagPath p;
    l.getDagPath(0, p);
    return p;
  }
  // A quad (0 1 2 3) and a triangle (1 4 2) into `parent`.
  static MObject quadAndTriangle(const MObject& parent = MObject::kNullObj) {
    MPointArray pts;
    for (const MPoint& p : {MPoint(0, 0, 0), MPoint(1, 0, 0), MPoint(1, 1, 0), MPoint(0, 1, 0), MPoint(2, 0, 0)})
      pts.append(p);
    MIntArray counts, connects;
    for (int c : {4, 3}) counts.append(c);
    // A flat list cut up by the counts: the first four entries are polygon 0 and the next three
    // are polygon 1.
    for (int v : {0, 1, 2, 3, 1, 4, 2}) connects.append(v);
    return MFnMesh().create(5, 2, pts, counts, connects, parent);
  }
};

TEST_F(MeshUtils, QuadBecomesTwoTrianglesOfOnePolygon) {
  MFnMeshData data;
  // The mesh is created inside a data object, so this test needs no transform or shape in the
  // scene.
  MObject owner = data.create();
  quadAndTriangle(owner);
  qMaya::Points points;
  qMaya::Triangles triangles;
  std::vector<int> polygons;
  ASSERT_TRUE(qMaya::extractMeshVectors(MFnMesh(owner), MSpace::kObject, points, triangles, &polygons));
  EXPECT_EQ(points.size(), 5u);
  // A polygon with n corners gives n - 2 triangles, so the quad gives two and the triangle one.
  // The fan starts at the first corner: (0, 1, 2), then (0, 2, 3). The polygons list holds one
  // entry per triangle, here 0, 0, 1.
  ASSERT_EQ(triangles.size(), 3u);
  EXPECT_EQ(triangles[0], Eigen::Vector3i(0, 1, 2));
  EXPECT_EQ(triangles[1], Eigen::Vector3i(0, 2, 3));
  EXPECT_EQ(polygons, (std::vector<int>{0, 0, 1}));
  // A function set without a mesh is refused.
  EXPECT_EQ(qMaya::extractMeshVectors(MFnMesh(), MSpace::kObject, points, triangles).statusCode(),
            MStatus::kInvalidParameter);
}

TEST_F(MeshUtils, WorldPointsGoThroughTheWorldMatrixThenTheTransform) {
  ASSERT_TRUE(mel("polyCube -n box; setAttr box.tx 2; setAttr box.sy 3"));
  // Attached to a DAG path and not to the bare node, because world space depends on which path
  // leads to the shape.
  const MFnMesh mesh(path("boxShape"));
  Eigen::Affine3d t = Eigen::Affine3d::Identity();
  // Calls on an Eigen transform multiply on the right, so a point is rotated first and then moved
  // by 10 along z.
  t.translate(Eigen::Vector3d(0, 0, 10)).rotate(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY()));
  qMaya::Points world;
  ASSERT_TRUE(qMaya::getWorldPoints(mesh, t, world));
  MPointArray object;
  ASSERT_TRUE(mesh.getPoints(object));
  ASSERT_EQ(world.size(), object.length());
  for (unsigned int i = 0; i < object.length(); ++i) {
    // The box's own matrix, written out: scale y by 3, then move x by 2. A corner at (0.5, 0.5,
    // 0.5) becomes (2.5, 1.5, 0.5) before t is applied, and swapping the two steps with t would
    // give other points.
    const Eigen::Vector3d expected = t * Eigen::Vector3d(object[i].x + 2, object[i].y * 3, object[i].z);
    EXPECT_LT((world[i] - expected).norm(), 1e-12) << i;
  }
  // The extraction in world space then T gives the same points.
  Orvane::TriMeshData tri;
  ASSERT_TRUE(qMaya::extractTransformedTriMesh(mesh, t, tri));
  for (std::size_t i = 0; i < world.size(); ++i) EXPECT_LT((tri.positions[i] - world[i]).norm(), 1e-12);
  // Six quads with two triangles each.
  EXPECT_EQ(tri.triangles.size(), 12u);
  // The geometry readers see the same world points through a data handle.
  const MPlug worldMesh = MFnDependencyNode(path("boxShape").node()).findPlug("worldMesh").elementByLogicalIndex(0);
  MDataHandle handle = qMaya::plugAsDataHandle(worldMesh);
  MStatus s;
  const MPointArray read = qMaya::geometryPoints(handle, MSpace::kWorld, &s);
  // The handle taken from the plug has to be given back. The points were copied into their own
  // array before this, so they stay valid.
  worldMesh.destructHandle(handle);
  ASSERT_TRUE(s);
  MPointArray direct;
  ASSERT_TRUE(MFnMesh(path("boxShape")).getPoints(direct, MSpace::kWorld));
  ASSERT_EQ(read.length(), direct.length());
  for (unsigned int i = 0; i < read.length(); ++i) EXPECT_TRUE(read[i].isEquivalent(direct[i], 1e-12)) << i;
}

TEST_F(MeshUtils, ConversionsRoundTrip) {
  MMatrix m;
  // Sixteen different entries, so a transposed or misplaced one would show. The last column is not
  // 0, 0, 0, 1 either, so the equality holds only if the conversion carries the whole matrix and
  // not just its affine part.
  double v = 0.1;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = (v *= 1.7);
  EXPECT_TRUE(qMaya::toMMatrix(qMaya::toAffine3d(m)) == m);
  // A row vector times M is the transform applied to the column vector.
  MMatrix affine;
  // For the row vector (1, 2, 3), x gains 5 from the bottom row and y gains 1 * 2 from this entry,
  // which gives (6, 4, 3). A conversion that forgot to transpose would give another point.
  affine[0][1] = 2.0;
  affine[3][0] = 5.0;
  const MPoint p(1, 2, 3);
  EXPECT_LT((qMaya::toAffine3d(affine) * Eigen::Vector3d(1, 2, 3) - qMaya::fromMPoint(p * affine)).norm(), 1e-15);
  // The point is divided by its w: (2, 4, 6) over 2 is (1, 2, 3).
  EXPECT_EQ(qMaya::fromMPoint(MPoint(2, 4, 6, 2)), Eigen::Vector3d(1, 2, 3));
  const MPointArray back = qMaya::toMPointArray({Eigen::Vector3d(1, 2, 3)});
  EXPECT_EQ(back[0], MPoint(1, 2, 3, 1));
  int sum = 0;
  MIntArray ints;
  for (int i : {4, 5, 6}) ints.append(i);
  for (int i : ints) sum += i;
  EXPECT_EQ(sum, 15);
}

// Tetrahedron (a, b, c, d) gives (c, b, a), (d, c, a), (b, d, a), (c, d, b);
// the parallel fill does not depend on the thread count.
TEST_F(MeshUtils, MeshFromTetrahedra) {
  qMaya::PointRows corners(4, 3);
  // Filled row by row: the origin, then the unit points on x, y and z.
  corners << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  qMaya::TetRows one(1, 4);
  one << 0, 1, 2, 3;
  MStatus s;
  MObject data = qMaya::createMeshFromTets(corners, one, &s);
  ASSERT_TRUE(s);
  MFnMesh mesh(data);
  EXPECT_EQ(mesh.numVertices(), 4);
  ASSERT_EQ(mesh.numPolygons(), 4);
  // The face rule above with a, b, c, d as 0, 1, 2, 3. Both the order of the faces and the first
  // corner of each are fixed.
  const int expected[4][3] = {{2, 1, 0}, {3, 2, 0}, {1, 3, 0}, {2, 3, 1}};
  for (int f = 0; f < 4; ++f) {
    MIntArray v;
    ASSERT_TRUE(mesh.getPolygonVertices(f, v));
    EXPECT_EQ(qMaya::toIntVector(v), (std::vector<int>{expected[f][0], expected[f][1], expected[f][2]})) << f;
  }
  // Every face of the unit tetrahedron faces away from the opposite corner.
  qMaya::Points points;
  qMaya::Triangles triangles;
  ASSERT_TRUE(qMaya::extractMeshVectors(mesh, MSpace::kObject, points, triangles));
  const Eigen::Vector3d centre(0.25, 0.25, 0.25);
  for (const Eigen::Vector3i& t : triangles) {
    // The cross product follows the winding. For face (2, 1, 0) it is (0, 0, -1), and its dot
    // product with corner 2 minus the centre is 0.25, so the face points outwards.
    const Eigen::Vector3d n = (points[t[1]] - points[t[0]]).cross(points[t[2]] - points[t[0]]);
    EXPECT_GT(n.dot(points[t[0]] - centre), 0.0);
  }
  std::mt19937_64 random = Orvane::test::seededEngine(31);
  qMaya::TetRows many(2000, 4);
  // The remainder keeps each index within the four corners. Corners may repeat inside a
  // tetrahedron, which does no harm because only the index lists are compared.
  for (int i = 0; i < many.size(); ++i) many.data()[i] = static_cast<int>(random() % 4);
  const auto faces = [&](int threads) {
    return Orvane::test::withThreads(threads, [&] {
      MFnMesh m(qMaya::createMeshFromTets(corners, many));
      MIntArray counts, connects;
      m.getVertices(counts, connects);
      // The list is compared in order, so a result that depended on which thread finished first
      // would fail.
      return qMaya::toIntVector(connects);
    });
  };
  EXPECT_EQ(faces(Orvane::test::kFewThreads), faces(Orvane::test::kManyThreads));
}

TEST_F(MeshUtils, TopologyAndCopies) {
  MFnMeshData d1, d2;
  MObject a = d1.create(), b = d2.create();
  quadAndTriangle(a);
  quadAndTriangle(b);
  EXPECT_TRUE(qMaya::sameMeshTopology(a, b));
  // Equal counts, first polygon rotated: not the same.
  MFnMeshData d3;
  MObject c = d3.create();
  MPointArray pts;
  // The positions are taken from a, which leaves the order of the corners as the sole difference
  // between the two meshes.
  MFnMesh(a).getPoints(pts);
  MIntArray counts, connects;
  for (int n : {4, 3}) counts.append(n);
  for (int v : {1, 2, 3, 0, 1, 4, 2}) connects.append(v);
  MFnMesh().create(5, 2, pts, counts, connects, c);
  EXPECT_FALSE(qMaya::sameMeshTopology(a, c));
  // A copy under a new transform named after the source's, in the default
  // shading group once the modifier runs again.
  ASSERT_TRUE(mel("polyCube -n box"));
  MDagModifier m;
  MStatus s;
  // The empty name asks for the source transform's name. As box is taken, the copy ends up under
  // box1.
  const MObject copy = qMaya::copyMeshToNewTransform(MFnMesh(path("boxShape")), "", m, &s);
  ASSERT_TRUE(s);
  ASSERT_TRUE(m.doIt());
  MDagPath copied;
  ASSERT_TRUE(MDagPath::getAPathTo(copy, copied));
  // Compares the transform's part of the path and leaves the name of the shape open.
  EXPECT_EQ(std::string(copied.fullPathName().asChar()).substr(0, 6), "|box1|");
  EXPECT_TRUE(qMaya::sameMeshTopology(copy, path("boxShape").node()));
  MPlugArray groups;
  // The flags ask for plugs that this one feeds, not for its source. A shape's membership of a
  // shading group is a connection from instObjGroups to the set.
  MFnDependencyNode(copy).findPlug("instObjGroups").elementByLogicalIndex(0).connectedTo(groups, false, true);
  ASSERT_EQ(groups.length(), 1u);
  EXPECT_EQ(MFnDependencyNode(groups[0].node()).name(), "initialShadingGroup");
}

// The formula written out independently of the library's fold.
std::uint64_t referenceHash(const std::vector<float>& coordinates, const std::vector<std::vector<int>>& polygons) {
  // One step of the fold, with unsigned arithmetic that wraps at 64 bits. The old value is mixed
  // in before the final multiplication, so the order of the inputs matters.
  const auto combine = [](std::uint64_t h, std::uint64_t k) {
    const std::uint64_t m = 0xc6a4a7935bd1e995ull;
    const std::uint64_t k1 = k * m;
    const std::uint64_t k3 = (k1 ^ (k1 >> 47)) * m;
    return (h ^ k3) * m + 0xe6546b64ull;
  };
  std::uint64_t h = 0;
  for (float f : coordinates) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    // Both zeros compare equal to 0.0f but have different bits, so they are mapped to 0 before the
    // bits are used.
    h = combine(h, f == 0.0f ? 0 : bits);
  }
  for (const auto& polygon : polygons) {
    // Each polygon is folded from a fresh 0 and then added as one value, so the cut between
    // polygons counts and not just the run of indices.
    std::uint64_t g = 0;
    for (int v : polygon) g = combine(g, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
    h = combine(h, g);
  }
  return h;
}

TEST_F(MeshUtils, HashMeshFollowsItsFormula) {
  const auto meshOf = [](const std::vector<float>& xyz) {
    MFnMeshData data;
    MObject owner = data.create();
    MPointArray pts;
    // Three floats make a point, so the length of the list has to be a multiple of three.
    for (std::size_t i = 0; i < xyz.size(); i += 3) pts.append(MPoint(xyz[i], xyz[i + 1], xyz[i + 2]));
    MIntArray counts, connects;
    for (int n : {4, 3}) counts.append(n);
    for (int v : {0, 1, 2, 3, 1, 4, 2}) connects.append(v);
    MFnMesh().create(5, 2, pts, counts, connects, owner);
    return owner;
  };
  std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, -0.5f};
  MObject mesh = meshOf(xyz);
  MFnMesh fn(mesh);
  MStatus s;
  const std::uint64_t h = qMaya::hashMesh(fn, &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(h, referenceHash(xyz, {{0, 1, 2, 3}, {1, 4, 2}}));
  // -0.0 hashes as +0.0; a one-ulp move does not.
  std::vector<float> negativeZero = xyz;
  negativeZero[2] = -0.0f;
  MFnMesh nz(meshOf(negativeZero));
  EXPECT_EQ(qMaya::hashMesh(nz), h);
  std::vector<float> moved = xyz;
  // The smallest possible change to the x of the second vertex: the next float above 1. The hash
  // works on bits, so no tolerance hides it.
  moved[3] = std::nextafter(1.0f, 2.0f);
  MFnMesh mv(meshOf(moved));
  EXPECT_NE(qMaya::hashMesh(mv), h);
  // No mesh: 0 and a failed status.
  MFnMesh none;
  // The status still holds the success of the first hash, so the failure checked next must come
  // from this call.
  EXPECT_EQ(qMaya::hashMesh(none, &s), 0u);
  EXPECT_FALSE(s);
}

}  // namespace
