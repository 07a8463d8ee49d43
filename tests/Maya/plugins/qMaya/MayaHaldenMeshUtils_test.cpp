// Meshes between Maya and the mesh library: triangle input for the meshers,
// tet meshes as four triangles per tet, polygon meshes group by group.
#include "Maya/plugins/qMaya/MayaHaldenMeshUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MFnMesh.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>

#include "Halden/objMesh.h"
#include "Halden/tetMesh.h"
#include "Maya/qMayaUtils/MayaMeshUtils.h"

namespace {

MPointArray points(const std::vector<MPoint>& list) {
  MPointArray out;
  for (const MPoint& p : list) out.append(p);
  return out;
}

MIntArray ints(const std::vector<int>& list) {
  MIntArray out;
  for (int i : list) out.append(i);
  return out;
}

std::vector<std::vector<int>> polygons(const MObject& data) {
  MFnMesh mesh(data);
  std::vector<std::vector<int>> out;
  for (int p = 0; p < mesh.numPolygons(); ++p) {
    MIntArray v;
    mesh.getPolygonVertices(p, v);
    out.push_back(qMaya::toIntVector(v));
  }
  return out;
}

class MeshConversion : public ::testing::Test {
protected:
  void SetUp() override {
    MayaStandin::setEcho(false);
    MayaStandin::newScene();
  }
  void TearDown() override { MayaStandin::newScene(); }
};

TEST_F(MeshConversion, ObjMeshFromPointsAndWholeTriangles) {
  const MPointArray tet = points({{0, 0, 0}, {2, 0, 0, 2}, {0, 1, 0}, {0, 0, 1}});
  // Either array empty: no mesh.
  EXPECT_EQ(createObjMesh(MPointArray(), ints({0, 1, 2})), nullptr);
  EXPECT_EQ(createObjMesh(tet, MIntArray()), nullptr);
  // Seven indices make two triangles; the seventh is not used.
  const auto mesh = createObjMesh(tet, ints({0, 1, 2, 0, 3, 1, 2}));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->getNumVertices(), 4);
  EXPECT_EQ(mesh->getNumGroups(), 1);
  EXPECT_EQ(mesh->getNumFaces(), 2);
  // Homogeneous points are cartesianized.
  EXPECT_EQ(mesh->getPosition(1), Eigen::Vector3d(1, 0, 0));
  const ObjMesh::Face& second = mesh->getGroup(0).getFace(1);
  EXPECT_EQ(second.getVertex(0).positionIndex, 0);
  EXPECT_EQ(second.getVertex(1).positionIndex, 3);
  EXPECT_EQ(second.getVertex(2).positionIndex, 1);
}

// Tet (a, b, c, d) gives (c, b, a), (d, c, a), (b, d, a), (c, d, b), facing
// out; two tets sharing a face show that face twice.
TEST_F(MeshConversion, TetMeshAsFourTrianglesPerTet) {
  const double corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const int oneTet[] = {0, 1, 2, 3};
  const TetMesh one(4, corners, 1, oneTet, 1e6, 0.45, 1000);
  MStatus s;
  const MObject data = tetMeshToMayaMesh(one, &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(MFnMesh(data).numVertices(), 4);
  EXPECT_EQ(polygons(data), (std::vector<std::vector<int>>{{2, 1, 0}, {3, 2, 0}, {1, 3, 0}, {2, 3, 1}}));

  // The second tet lies across face (1, 2, 3), corner 4 beyond it.
  const int twoTets[] = {0, 1, 2, 3, 4, 3, 2, 1};
  const TetMesh two(5, corners, 2, twoTets, 1e6, 0.45, 1000);
  const MObject both = tetMeshToMayaMesh(two, &s);
  ASSERT_TRUE(s);
  MFnMesh mesh(both);
  EXPECT_EQ(mesh.numVertices(), 5);
  const auto faces = polygons(both);
  ASSERT_EQ(faces.size(), 8u);
  MPointArray p;
  mesh.getPoints(p);
  int shared = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    std::vector<int> sorted = faces[f];
    std::sort(sorted.begin(), sorted.end());
    shared += sorted == std::vector<int>{1, 2, 3};
    // Outward: the tet's remaining corner lies behind the face.
    const int* tet = twoTets + 4 * (f / 4);
    int opposite = -1;
    for (int k = 0; k < 4; ++k)
      if (std::find(faces[f].begin(), faces[f].end(), tet[k]) == faces[f].end()) opposite = tet[k];
    const MVector n = (p[faces[f][1]] - p[faces[f][0]]) ^ (p[faces[f][2]] - p[faces[f][0]]);
    EXPECT_LT(n * (p[opposite] - p[faces[f][0]]), 0.0) << f;
  }
  EXPECT_EQ(shared, 2);
}

TEST_F(MeshConversion, ObjMeshPolygonsInGroupOrder) {
  ObjMesh mesh;
  for (const Eigen::Vector3d& v : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(1, 1, 0),
                                   Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0, 0, 1)})
    mesh.vertexPositions.push_back(v);
  mesh.addGroup("quads");
  mesh.addGroup("triangles");
  ObjMesh::Face quad, triangle;
  for (int i : {0, 1, 2, 3}) quad.addVertex(ObjMesh::Vertex(i));
  for (int i : {4, 1, 0}) triangle.addVertex(ObjMesh::Vertex(i));
  mesh.addFaceToGroup(quad, 0);
  mesh.addFaceToGroup(triangle, 1);
  MStatus s;
  const MObject data = objMeshToMayaMesh(mesh, &s);
  ASSERT_TRUE(s);
  EXPECT_EQ(polygons(data), (std::vector<std::vector<int>>{{0, 1, 2, 3}, {4, 1, 0}}));
  MPointArray p;
  MFnMesh(data).getPoints(p);
  ASSERT_EQ(p.length(), 5u);
  EXPECT_EQ(p[4], MPoint(0, 0, 1));
}

}  // namespace
