/*
 * Checks the extraction of the boundary surface of tetrahedral and voxel meshes: which faces
 * remain, their order and winding, the normals and the enclosed volume. Surfaces are flattened by
 * facesOf into lists of position indices, which are compared with hand-written faces or with
 * toggledFaces, a slow serial version of the same rule. The rule is parity: a face met an even
 * number of times vanishes, and one met an odd number of times stays with the winding of its last
 * element. Signed volumes and expectOutward check the orientation independently of the corner
 * lists.
 */
#include "Halden/generateSurfaceMesh.h"

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;
using Faces = std::vector<std::vector<int>>;

// Keeps the order of the faces, the order of their corners and the corner each face starts from.
// Comparing two results therefore checks winding and sequence as well as the set of faces.
Faces facesOf(const ObjMesh& mesh) {
  Faces out;
  for (const ObjMesh::Group& group : mesh.groups) {
    for (const ObjMesh::Face& face : group.faces) {
      std::vector<int> corners;
      for (const ObjMesh::Vertex& v : face.vertices) corners.push_back(v.positionIndex);
      out.push_back(corners);
    }
  }
  return out;
}

// Flattens the points to x, y, z triples and reads the corner list as four indices per
// tetrahedron. Points that no tetrahedron uses are kept.
TetMesh meshOf(const std::vector<Vector3d>& points, const std::vector<int>& tets) {
  std::vector<double> xyz;
  for (const Vector3d& p : points) xyz.insert(xyz.end(), {p.x(), p.y(), p.z()});
  return TetMesh(static_cast<int>(points.size()), xyz.data(), static_cast<int>(tets.size() / 4), tets.data(), 1e6,
                 0.45, 1000);
}

/// Oracle: the faces as a walk over the elements that toggles each face in a
/// set ordered by its sorted corners, then lists the set in order.
Faces toggledFaces(const VolumetricMesh& mesh) {
  // Face k leaves out corner k and is wound to point outward for a positive determinant. The
  // inverted table lists the same faces with reversed winding: (1, 2, 3) becomes (3, 2, 1).
  static const std::vector<std::vector<int>> tetFaces{{1, 2, 3}, {2, 0, 3}, {3, 0, 1}, {1, 0, 2}};
  static const std::vector<std::vector<int>> invertedFaces{{3, 2, 1}, {3, 0, 2}, {1, 0, 3}, {2, 0, 1}};
  static const std::vector<std::vector<int>> voxelFaces{{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                        {3, 7, 6, 2}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  // Sorts copies, so (1, 2, 3) and (3, 2, 1) count as the same key while the set keeps the corners
  // as they were inserted. The iteration order of the set, by sorted corners, is also the expected
  // order of the faces.
  struct Less {
    bool operator()(const std::vector<int>& a, const std::vector<int>& b) const {
      std::vector<int> sa = a, sb = b;
      std::sort(sa.begin(), sa.end());
      std::sort(sb.begin(), sb.end());
      return sa < sb;
    }
  };
  std::set<std::vector<int>, Less> open;
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    const int* c = mesh.getVertexIndices(e);
    // Eight corners mean a voxel. Otherwise the sign of the determinant picks the table, with a
    // flat tetrahedron of determinant zero treated as positive.
    const auto& local = mesh.getNumElementVertices() == 8
                            ? voxelFaces
                            : (TetMesh::orientationDeterminant(mesh.getVertex(c[0]), mesh.getVertex(c[1]),
                                                               mesh.getVertex(c[2]), mesh.getVertex(c[3])) >= 0
                                   ? tetFaces
                                   : invertedFaces);
    for (const auto& face : local) {
      std::vector<int> corners;
      for (const int k : face) corners.push_back(c[k]);
      // A third occurrence is inserted anew after the second has erased the first, so it brings
      // its own corner order.
      const auto found = open.find(corners);
      if (found != open.end()) {
        open.erase(found);
      } else {
        open.insert(corners);
      }
    }
  }
  return Faces(open.begin(), open.end());
}

/// Each face's normal points away from the centre of its element's side.
void expectOutward(const ObjMesh& surface, const Vector3d& inside) {
  // The test against one inside point is enough for the convex shapes it is used on. It looks at
  // the first group only.
  for (const auto& face : surface.groups[0].faces) {
    Vector3d centroid = Vector3d::Zero();
    for (const auto& v : face.vertices) centroid += surface.vertexPositions[static_cast<std::size_t>(v.positionIndex)];
    centroid /= static_cast<double>(face.vertices.size());
    EXPECT_GT(surface.computeFaceNormal(face).dot(centroid - inside), 0.0);
  }
}

TEST(GenerateSurfaceMesh, SingleTetEitherWayRound) {
  const std::vector<Vector3d> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const auto positive = generateSurfaceMesh(meshOf(points, {0, 1, 2, 3}), true);
  // Swapping corners 1 and 2 flips the sign of the determinant but leaves the same solid, so the
  // surface must still face outward.
  const auto inverted = generateSurfaceMesh(meshOf(points, {0, 2, 1, 3}), true);
  for (const ObjMesh* mesh : {positive.get(), inverted.get()}) {
    EXPECT_EQ(facesOf(*mesh).size(), 4u);
    expectOutward(*mesh, Vector3d::Constant(0.25));
    // The volume is signed by the winding, so a surface turned inside out would give -1/6.
    EXPECT_NEAR(mesh->computeVolume(), 1.0 / 6.0, 1e-15);
  }
  // Ordered by sorted corners: 012, 013, 023, 123.
  EXPECT_EQ(facesOf(*positive), (Faces{{1, 0, 2}, {3, 0, 1}, {2, 0, 3}, {1, 2, 3}}));
  // The same triangles, in the inverted tet's corner order.
  EXPECT_EQ(facesOf(*inverted), (Faces{{1, 0, 2}, {3, 0, 1}, {2, 0, 3}, {3, 1, 2}}));

  // One group "Default", one white material, a pseudo-normal per position.
  ASSERT_EQ(positive->getNumGroups(), 1);
  EXPECT_EQ(positive->groups[0].name, "Default");
  EXPECT_EQ(positive->groups[0].materialIndex, 0);
  ASSERT_EQ(positive->getNumMaterials(), 1);
  const ObjMesh::Material& material = positive->materials[0];
  EXPECT_EQ(material.name, "default");
  EXPECT_EQ(material.ambient, Vector3d::Ones());
  EXPECT_EQ(material.diffuse, Vector3d::Ones());
  EXPECT_EQ(material.specular, Vector3d::Ones());
  EXPECT_EQ(material.shininess, 0.0);
  EXPECT_EQ(material.alpha, 1.0);
  EXPECT_TRUE(material.textureFileName.empty());
  ASSERT_EQ(positive->normals.size(), 4u);
  for (const auto& face : positive->groups[0].faces) {
    for (const auto& corner : face.vertices) {
      EXPECT_EQ(corner.normalIndex, corner.positionIndex);
      EXPECT_FALSE(corner.textureCoordinateIndex.has_value());
    }
  }
  // Vertex 0 is the corner at the origin, and the tetrahedron lies on its positive side, so
  // outward is towards negative coordinates.
  EXPECT_GT(positive->normals[0].dot(Vector3d(-1, -1, -1)), 0.0);
}

TEST(GenerateSurfaceMesh, SharedFacesDisappearAndOddOnesStay) {
  const std::vector<Vector3d> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0.2, 0.2, -3}, {9, 9, 9}};
  // Two tets sharing (1, 2, 3): six triangles, the shared one absent; an
  // unused vertex still among the positions.
  const auto two = generateSurfaceMesh(meshOf(points, {0, 1, 2, 3, 1, 2, 3, 4}), true);
  // Vertices 5 and 6 belong to neither tetrahedron and are still counted, so position indices
  // equal the mesh's vertex indices.
  EXPECT_EQ(two->getNumVertices(), 7);
  const Faces twoFaces = facesOf(*two);
  EXPECT_EQ(twoFaces.size(), 6u);
  for (const auto& f : twoFaces) {
    std::vector<int> sorted = f;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NE(sorted, (std::vector<int>{1, 2, 3}));
  }
  // The corner tetrahedron has volume 1/6. The second one has edge vectors with determinant 2,
  // hence 2/6.
  EXPECT_NEAR(two->computeVolume(), 1.0 / 6.0 + 1.0 / 3.0, 1e-14);

  // A third tet on that face brings it back, in the third tet's order.
  const TetMesh three = meshOf(points, {0, 1, 2, 3, 1, 2, 3, 4, 5, 1, 2, 3});
  // The second tetrahedron winds the shared face as (2, 1, 3), while the first and third give (1,
  // 2, 3). The search below needs that exact corner order.
  const Faces threeFaces = facesOf(*generateSurfaceMesh(three, true));
  EXPECT_EQ(threeFaces, toggledFaces(three));
  EXPECT_NE(std::find(threeFaces.begin(), threeFaces.end(), std::vector<int>{1, 2, 3}), threeFaces.end());

  // With 7 vertices the largest valid index is 6.
  Orvane::test::expectCheckFailure([&] { generateSurfaceMesh(meshOf(points, {0, 1, 2, 7}), true); },
                                   "Tetrahedron 0 has vertex index 7, but there are 7 vertices");
}

TEST(GenerateSurfaceMesh, Voxels) {
  const CubicMesh voxel = Orvane::test::voxelBlock(1, 1, 1, 2.0, Vector3d::Zero());
  const auto triangles = generateSurfaceMesh(voxel, true);
  // Six square sides, each split into two triangles.
  EXPECT_EQ(facesOf(*triangles).size(), 12u);
  EXPECT_TRUE(triangles->isTriangularMesh());
  EXPECT_NEAR(triangles->computeVolume(), 8.0, 1e-14);
  expectOutward(*triangles, Vector3d::Ones());

  const auto quads = generateSurfaceMesh(voxel, false);
  // The voxel's first local face (0, 3, 2, 1) maps to the vertices (0, 2, 3, 1), which is the
  // first entry expected below.
  const Faces quadFaces = facesOf(*quads);
  // Corners 0..7 are vertices 0 1 3 2 4 5 7 6; faces by sorted corners.
  EXPECT_EQ(quadFaces, (Faces{{0, 2, 3, 1}, {0, 1, 5, 4}, {0, 4, 6, 2}, {1, 3, 7, 5}, {2, 6, 7, 3}, {4, 5, 7, 6}}));
  EXPECT_NEAR(quads->computeVolume(), 8.0, 1e-14);
  expectOutward(*quads, Vector3d::Ones());
  // Flat normals: one per face, shared by its corners.
  ASSERT_EQ(quads->normals.size(), 6u);
  for (std::size_t f = 0; f < 6; ++f) {
    for (const auto& corner : quads->groups[0].faces[f].vertices) EXPECT_EQ(corner.normalIndex, static_cast<int>(f));
  }
  // Split squares: (c0, c1, c2) and (c2, c3, c0).
  EXPECT_EQ(facesOf(*triangles)[0], (std::vector<int>{0, 2, 3}));
  // The first square is (0, 2, 3, 1), so its second half (c2, c3, c0) is (3, 1, 0). Both halves
  // keep the winding of the square.
  EXPECT_EQ(facesOf(*triangles)[1], (std::vector<int>{3, 1, 0}));

  const CubicMesh block = Orvane::test::voxelBlock(3, 2, 2, 0.5, Vector3d(-1, 0, 2));
  const auto blockQuads = generateSurfaceMesh(block, false);
  EXPECT_EQ(facesOf(*blockQuads), toggledFaces(block));
  // A block of 3 by 2 by 2 voxels has sides of 3 · 2, 2 · 2 and 3 · 2 squares, each twice: 32 in
  // all. Faces between voxels occur twice and vanish.
  EXPECT_EQ(facesOf(*blockQuads).size(), 2u * (6 + 4 + 6));
  EXPECT_NEAR(blockQuads->computeVolume(), 12 * 0.125, 1e-13);
}

TEST(GenerateSurfaceMesh, MatchesTheToggledFaceSetOnMessyMeshes) {
  // A jittered grid with holes, some tets inside out, a few tets repeated
  // (faces of three tets) and a tet that repeats a vertex.
  auto rng = Orvane::test::seededEngine(61);
  Orvane::test::TetCubeGrid grid = Orvane::test::disorderedTetGrid(6, 1.0, {0.2, 0.15, 0.4, 0.02}, rng);
  // Two faces of this tetrahedron, (1, 0, 7) and (7, 0, 1), have the same corners and toggle each
  // other. The other two, (1, 1, 7) and (1, 0, 1), name a vertex twice, so sorting and matching
  // must cope with repeated indices.
  grid.tets.insert(grid.tets.end(), {0, 1, 1, 7});
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  const auto run = [&] { return facesOf(*generateSurfaceMesh(mesh, true)); };
  const Faces few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const Faces many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  // Faces, order and winding must not depend on the number of threads, even where a face occurs
  // three times and the last element decides.
  EXPECT_EQ(few, many);
  EXPECT_EQ(few, toggledFaces(mesh));
}

TEST(GenerateSurfaceMesh, ClosedSurfaceOfAGridEnclosesItsVolume) {
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(5, 0.2);
  std::vector<int>& tets = grid.tets;
  // Turns every second tetrahedron inside out by swapping two corners. The shared faces still have
  // the same corner sets and cancel, and the outer ones must come out with the right winding.
  for (std::size_t e = 0; e < tets.size() / 4; e += 2) std::swap(tets[4 * e], tets[4 * e + 1]);
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  const auto surface = generateSurfaceMesh(mesh, true);
  // Six sides of 25 squares, two triangles each: 300. Five cells of 0.2 make a cube of side 1,
  // hence the volume of 1.
  EXPECT_EQ(surface->getNumFaces(), 6 * 2 * 25);
  EXPECT_NEAR(surface->computeVolume(), 1.0, 1e-13);
  // Pseudo-normals of the cube's corners point out along the diagonal.
  const Vector3d corner = surface->getVertexPseudoNormal(grid.vertex(0, 0, 0));
  // The expected direction is -(1, 1, 1) / √3, about -0.577 in each component.
  EXPECT_TRUE(corner.isApprox(-Vector3d::Ones().normalized(), 1e-12)) << corner.transpose();
}

}  // namespace
