// Oracles: the weights must reproduce the point from the corners and sum to
// 1; vertex volumes sum to the mesh's volume and follow its tets; the hashes
// are worked out by hand from their definition; surface vertices and face
// neighbours against a brute-force face comparison.
#include "Tavrin/TetMesh.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "Halden/tetMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/PolygonMeshes.h"
#include "fixtures/Random.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector4d;

// The view must alias the mesh's vertex array, not copy it. The check therefore runs both ways: a
// write through the view has to show up in getVertices(), and the const view has to start at the
// same address.
TEST(TetMesh, PositionsViewIsTheMeshsOwnArray) {
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int tet[] = {0, 1, 2, 3};
  TetMesh mesh(4, vertices, 1, tet, 1e6, 0.45, 1000);
  auto view = Orvane::tetMeshPositionsView(mesh);
  ASSERT_EQ(view.cols(), 4);
  EXPECT_EQ(view.col(3), Vector3d(0, 0, 1));
  view.col(1) = Vector3d(5, 6, 7);
  // Column k of the view starts at flat index 3k, so the x of vertex 1 lands at index 3.
  EXPECT_EQ(mesh.getVertices()[3], 5.0);
  const TetMesh& constMesh = mesh;
  EXPECT_EQ(Orvane::tetMeshPositionsView(constMesh).data(), mesh.getVertices());
}

TEST(TetMesh, BarycentricWeightsReproduceThePoint) {
  const Vector3d c[4] = {{0.1, 0.2, -0.3}, {2, 0.1, 0}, {0.3, 1.7, 0.2}, {0.2, 0.4, 1.9}};
  // The corner order of the arguments fixes the order of the weights: weight k belongs to c[k],
  // which the unit vectors below rely on.
  const auto weights = [&](const Vector3d& p) { return Orvane::pointTetBarycentricWeights(p, c[0], c[1], c[2], c[3]); };
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(weights(c[k]).isApprox(Vector4d::Unit(k), 1e-14)) << "corner " << k;
  EXPECT_TRUE(weights((c[0] + c[1] + c[2] + c[3]) / 4).isApprox(Vector4d::Constant(0.25), 1e-14));
  auto rng = Orvane::test::seededEngine(11101);
  std::uniform_real_distribution<double> coordinate(-5, 5);
  // The points come from a box much larger than the tet, so many lie outside it. The weights there
  // turn negative, but they must still sum to 1 and rebuild the point, because the map is affine
  // and is not clamped.
  for (int i = 0; i < 200; ++i) {
    const Vector3d p(coordinate(rng), coordinate(rng), coordinate(rng));
    const Vector4d w = weights(p);
    EXPECT_NEAR(w.sum(), 1.0, 1e-13);
    EXPECT_TRUE((w[0] * c[0] + w[1] * c[1] + w[2] * c[2] + w[3] * c[3]).isApprox(p, 1e-12));
  }
  // Beyond the face opposite corner 0.
  EXPECT_LT(weights(c[1] + c[2] + c[3] - 2 * c[0]).x(), 0.0);
  // A flat tet: not finite, and no error.
  EXPECT_FALSE(Orvane::pointTetBarycentricWeights(Vector3d(1, 1, 1), Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(1, 1, 0)).allFinite());
}

TEST(TetMesh, PositionsCopiedInAndOutAndTetCorners) {
  TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(1));
  // This has to be a copy, since the mesh is overwritten below while the old values are still
  // compared.
  const std::vector<Vector3d> positions = Orvane::getTetMeshPositions(mesh);
  ASSERT_EQ(positions.size(), 8u);
  EXPECT_EQ(positions[7], Vector3d(1, 1, 1));
  // Assigning to a Matrix3Xd evaluates the product at once, so moved owns its numbers and does not
  // refer back to the positions vector.
  Eigen::Matrix3Xd moved = Orvane::pointsView(positions) * 2.0;
  Orvane::setTetMeshPositions(mesh, moved);
  EXPECT_EQ(Orvane::tetMeshPositionsView(mesh), moved);
  EXPECT_EQ(positions[7], Vector3d(1, 1, 1)) << "the copy is independent of the mesh";
  // A grid of one cell has six tets, so index 5 is the last one and a wrong stride into the corner
  // array would show here.
  EXPECT_EQ(Orvane::getTetVertices(mesh, 5), Eigen::Vector4i(mesh.getVertexIndices(5)));
}

TEST(TetMesh, VertexVolumes) {
  // A regular tet of volume V gives V/4 to each corner; two corners swapped, -V/4.
  const double s = 1.0 / std::sqrt(2.0);
  // The six edges of this tet all have length 2: corners 0 and 1 differ by 2 in x, and corners 0
  // and 2 are sqrt(1 + 1 + 4 s s) = 2 apart. The volume of a regular tet of edge a is a^3 / (6
  // sqrt 2), here about 0.943, so each corner gets about 0.236.
  const double regular[] = {1, 0, -s, -1, 0, -s, 0, 1, s, 0, -1, s};
  const double volume = std::pow(2.0, 3) / (6 * std::sqrt(2.0));
  for (const bool swapped : {false, true}) {
    // The order 0, 1, 3, 2 is the positively oriented one for these points. Swapping the last two
    // corners mirrors the tet, and the volume is signed, so the shares change sign instead of
    // being made absolute.
    const int corners[] = {0, 1, swapped ? 2 : 3, swapped ? 3 : 2};
    const TetMesh mesh(4, regular, 1, corners, 1e6, 0.45, 1000);
    // The 99s show that old contents are overwritten. A function that only added to the vector
    // would fail here.
    std::vector<double> volumes(4, 99.0);
    Orvane::computeTetVertexVolumes(mesh, Orvane::tetMeshPositionsView(mesh), volumes);
    for (const double v : volumes) EXPECT_NEAR(v, (swapped ? -0.25 : 0.25) * volume, 1e-15);
  }
  // A cube grid at other positions: each vertex gets a quarter of its tets',
  // the sum is the volume, a vertex of no tet keeps 0.
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2);
  // The extra vertex is appended last and the count raised with it, so volumes.back() below
  // belongs to the vertex that no tet uses.
  grid.positions.insert(grid.positions.end(), {9, 9, 9});
  ++grid.numVertices;
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  // The mesh keeps its own positions and only the argument is scaled. Using the mesh's positions
  // by mistake would give a total of 8 instead of 8 * 27 = 216.
  const Eigen::Matrix3Xd scaled = Orvane::tetMeshPositionsView(mesh) * 3.0;
  std::vector<double> volumes(static_cast<std::size_t>(mesh.getNumVertices()));
  Orvane::computeTetVertexVolumes(mesh, scaled, volumes);
  double total = 0.0;
  for (const double v : volumes) total += v;
  EXPECT_NEAR(total, 216.0, 1e-12);
  EXPECT_EQ(volumes.back(), 0.0);
  // The middle vertex of the 2 x 2 x 2 grid is shared by 24 tets. Each has volume 27 / 6 = 4.5
  // after scaling and gives a quarter of it, so the vertex gets 24 * 4.5 / 4 = 27.
  EXPECT_NEAR(volumes[static_cast<std::size_t>(grid.vertex(1, 1, 1))], 24 * 27.0 / 6 / 4, 1e-12);
  // No tets: all zero.
  const TetMesh empty(4, regular, 0, nullptr, 1e6, 0.45, 1000);
  // Starting from ones proves that the vector is cleared even when there is no tet to loop over.
  std::vector<double> none(4, 1.0);
  Orvane::computeTetVertexVolumes(empty, Orvane::tetMeshPositionsView(empty), none);
  EXPECT_EQ(none, std::vector<double>(4, 0.0));
}

// Googletest runs suites whose name ends in DeathTest before the others, so the suffix should stay
// if this suite is renamed.
TEST(TetMeshDeathTest, SizeMismatchesAreFatal) {
  TetMesh mesh = Orvane::test::unitTetMesh();
  const Eigen::Matrix3Xd three = Eigen::Matrix3Xd::Zero(3, 3);
  // One vector has the right size and one does not, so each call below breaks a single condition
  // and the expected message cannot come from another check.
  std::vector<double> volumes(4), wrong(5);
  ORVANE_EXPECT_FATAL_CHECK(Orvane::setTetMeshPositions(mesh, three),
                            "range mismatch between mesh vertices and positions array",
                            "tetMesh.getNumVertices() == positions.cols()");
  ORVANE_EXPECT_FATAL_CHECK(Orvane::computeTetVertexVolumes(mesh, Orvane::tetMeshPositionsView(mesh), wrong),
                            "vertex-volume vector size doesn't match number of tet vertices",
                            "volumes.size() == tetMesh.getNumVertices()");
  ORVANE_EXPECT_FATAL_CHECK(Orvane::computeTetVertexVolumes(mesh, three, volumes),
                            "vertex-position vector size doesn't match number of tet vertices",
                            "tetPositions.cols() == tetMesh.getNumVertices()");
}

// Each of the six edges takes its turn as the longest, so an edge left out of the maximum makes
// exactly its own pass fail.
TEST(TetMesh, LongestEdgeWhicheverEdgeHoldsIt) {
  const int edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& e : edges) {
    // The edge's ends 4 apart, the other two corners near the middle.
    Vector3d q[4];
    // Counts the corners that are not on the long edge. The first is placed at (0, 1, 0) and the
    // second at (0, 0, 1).
    int other = 0;
    for (int k = 0; k < 4; ++k) {
      if (k == e[0] || k == e[1]) {
        q[k] = Vector3d(k == e[0] ? -2 : 2, 0, 0);
      } else {
        q[k] = Vector3d(0, 1 - other, other);
        ++other;
      }
    }
    // The long edge has squared length 16, the edges from its ends to the other corners 4 + 1 = 5,
    // and the remaining edge 2. These are small integers that doubles hold exactly, so exact
    // comparison is fine. The two digits printed on failure name the edge.
    EXPECT_EQ(Orvane::tetMaxSquaredEdgeLength(q[0], q[1], q[2], q[3]), 16.0) << e[0] << e[1];
  }
  const Vector3d p(1, 2, 3);
  EXPECT_EQ(Orvane::tetMaxSquaredEdgeLength(p, p, p, p), 0.0);
}

TEST(TetMesh, PrincipalAxesFrame) {
  // Points close to a line along d: the last axis points along it, the
  // centroid maps to the origin, and the linear block is a rotation.
  const Vector3d c(1, -2, 3), d = Vector3d(1, 2, 2) / 3.0;
  Eigen::Matrix3Xd points(3, 5);
  // The sideways direction (2, -1, 0) is perpendicular to d. Its signs -, +, -, +, - cancel
  // against the steps -2 to 2 along the line (2 - 1 + 0 + 1 - 2 = 0), so the offsets do not tilt
  // the main axis, and d can be compared tightly.
  for (int i = 0; i < 5; ++i) points.col(i) = c + (i - 2) * 0.7 * d + (i % 2 ? 1e-3 : -1e-3) * Vector3d(2, -1, 0) / std::sqrt(5.0);
  const Eigen::Matrix4d frame = Orvane::principalAxesFrame(points);
  const Eigen::Matrix3d r = frame.topLeftCorner<3, 3>();
  EXPECT_TRUE((r * r.transpose()).isIdentity(1e-14));
  // An orthogonal matrix may also be a reflection. The determinant of +1 rules that out.
  EXPECT_NEAR(r.determinant(), 1.0, 1e-14);
  // The rows of the block are the axes. An axis is only defined up to its sign, hence the absolute
  // value.
  EXPECT_NEAR(std::abs(r.row(2).dot(d)), 1.0, 1e-12);
  // The centroid is taken from the points and not from c, because three offsets of one sign
  // against two of the other shift the mean slightly away from c.
  const Vector3d centroid = points.rowwise().mean();
  EXPECT_TRUE((r * centroid + frame.topRightCorner<3, 1>()).isZero(1e-13));
  EXPECT_EQ(frame.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

// Two tets; the hashes below were worked out by hand from the definition.
TEST(TetMesh, HashesAndEquality) {
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, 1.25, -2};
  const int tets[] = {0, 1, 2, 3, 1, 2, 4, 3};
  const TetMesh mesh(5, vertices, 2, tets, 1e6, 0.45, 1000);
  // These constants pin the hash definition. Any change to the order, width or mixing of the
  // hashed values changes them, even when all the comparisons between meshes still pass.
  EXPECT_EQ(Orvane::hashTetMesh(mesh), 0x1ab3134a86ede355ull);
  EXPECT_EQ(Orvane::hashTetMeshOrdered(mesh), 0x2cbc137117e656e9ull);

  // Corners of a tet permuted: equal, same unordered hash, other ordered hash.
  const int permuted[] = {0, 1, 2, 3, 4, 1, 2, 3};
  // The second tet goes from 1, 2, 4, 3 to 4, 1, 2, 3. That rotates its first three corners, so
  // the tet keeps its orientation.
  const TetMesh other(5, vertices, 2, permuted, 1e6, 0.45, 1000);
  EXPECT_TRUE(Orvane::tetMeshesEqual(mesh, other));
  EXPECT_EQ(Orvane::hashTetMesh(other), Orvane::hashTetMesh(mesh));
  EXPECT_EQ(Orvane::hashTetMeshOrdered(other), 0x2133439f1f2dcae1ull);

  // -0 for +0: equal, same hashes.
  double negativeZero[15];
  std::copy(vertices, vertices + 15, negativeZero);
  // The test x == 0.0 holds for both zeros, so each zero becomes -0.0. The two compare equal but
  // differ in their bits, so a hash over the raw bytes would tell apart meshes that count as
  // equal.
  for (double& x : negativeZero) x = x == 0.0 ? -0.0 : x;
  const TetMesh signedZero(5, negativeZero, 2, tets, 1e6, 0.45, 1000);
  EXPECT_TRUE(Orvane::tetMeshesEqual(mesh, signedZero));
  EXPECT_EQ(Orvane::hashTetMesh(signedZero), Orvane::hashTetMesh(mesh));
  EXPECT_EQ(Orvane::hashTetMeshOrdered(signedZero), Orvane::hashTetMeshOrdered(mesh));

  // Unequal: a moved vertex, another corner, another count, a NaN.
  double moved[15];
  std::copy(vertices, vertices + 15, moved);
  // Moves the last coordinate by the smallest step a double allows, so equality has to be exact
  // and without tolerance.
  moved[14] = std::nextafter(-2.0, 0.0);
  const int otherCorner[] = {0, 1, 2, 3, 1, 2, 4, 0};
  double nan[15];
  std::copy(vertices, vertices + 15, nan);
  // Index 4 is the y coordinate of vertex 1.
  nan[4] = std::nan("");
  const TetMesh unequal[] = {TetMesh(5, moved, 2, tets, 1e6, 0.45, 1000),
                             TetMesh(5, vertices, 2, otherCorner, 1e6, 0.45, 1000),
                             TetMesh(5, vertices, 1, tets, 1e6, 0.45, 1000),
                             TetMesh(4, vertices, 1, tets, 1e6, 0.45, 1000), TetMesh(5, nan, 2, tets, 1e6, 0.45, 1000)};
  for (const TetMesh& u : unequal) EXPECT_FALSE(Orvane::tetMeshesEqual(mesh, u));
  // The same object is passed twice on purpose: a shortcut that returns true for equal addresses
  // would break the rule that a NaN equals nothing.
  EXPECT_FALSE(Orvane::tetMeshesEqual(unequal[4], unequal[4])) << "NaN equals nothing";
  EXPECT_NE(Orvane::hashTetMesh(unequal[0]), Orvane::hashTetMesh(mesh));
  // Without tets the hashes are those of the coordinates alone.
  const TetMesh noTets(5, vertices, 0, tets, 1e6, 0.45, 1000);
  // Both functions give one value here because they differ only in how they treat the tets, and
  // this mesh has none.
  EXPECT_EQ(Orvane::hashTetMesh(noTets), 0x2f0899a92beac4b4ull);
  EXPECT_EQ(Orvane::hashTetMeshOrdered(noTets), 0x2f0899a92beac4b4ull);
}

// ---------------------------------------------------------------------------
// Construction and topology

TEST(TetMesh, PerElementMaterials) {
  // Two tets; the second has the material "steel" through a region.
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const int tets[] = {0, 1, 2, 3, 1, 2, 3, 4};
  const VolumetricMesh::ENuMaterial unnamed("", 1000, 1e6, 0.45), steel("steel", 7800, 2e11, 0.3);
  const VolumetricMesh::Material* materials[] = {&unnamed, &steel};
  // The second number is the end of the range and is not included: "all" holds elements 0 and 1,
  // "second" holds element 1 alone.
  const VolumetricMesh::Set all("all", 0, 2), second("second", 1, 2);
  const VolumetricMesh::Set* sets[] = {&all, &second};
  const VolumetricMesh::Region base(0, 0), steelRegion(1, 1);
  // Both regions cover element 1. The copy must find steel there, so the later region has to win
  // and the order of this array matters.
  const VolumetricMesh::Region* regions[] = {&base, &steelRegion};
  const TetMesh mesh(5, vertices, 2, tets, 2, materials, 2, sets, 2, regions);

  // The copy gives each element its own material, set and region. Set 0 stays the set of all
  // elements, so element e owns set e + 1, and two tets make three sets.
  const auto copy = Orvane::makePerElementMaterialTetMesh(mesh);
  ASSERT_EQ(copy->getNumMaterials(), 2);
  EXPECT_EQ(copy->getMaterial(0)->getName(), "material0");
  EXPECT_EQ(copy->getMaterial(1)->getName(), "steel1");
  EXPECT_EQ(copy->getMaterial(1)->getDensity(), 7800);
  EXPECT_EQ(VolumetricMesh::asENuMaterial(copy->getMaterial(1))->getE(), 2e11);
  ASSERT_EQ(copy->getNumSets(), 3);
  EXPECT_EQ(copy->getSet(0).getName(), "allElements");
  EXPECT_EQ(copy->getSet(0).getNumElements(), 2);
  EXPECT_EQ(copy->getSet(2).getName(), "set1");
  EXPECT_EQ(std::vector<int>(copy->getSet(2).getElements().begin(), copy->getSet(2).getElements().end()),
            std::vector<int>{1});
  ASSERT_EQ(copy->getNumRegions(), 2);
  // Region 1 joins material 1 to set 2, the one-element set of element 1. Mixing up the element
  // index with the set index would give 1 here.
  EXPECT_EQ(copy->getRegion(1).getSetIndex(), 2);
  EXPECT_EQ(copy->getRegion(1).getMaterialIndex(), 1);
  EXPECT_EQ(copy->getElementMaterial(0), 0);
  EXPECT_EQ(copy->getElementMaterial(1), 1);
  EXPECT_EQ(std::vector<double>(copy->getVertices(), copy->getVertices() + 15),
            std::vector<double>(vertices, vertices + 15));
  EXPECT_EQ(copy->elementVertexIndex(1, 3), 4);

  // Element 3 of a larger mesh: "steel3", "set3", "material3".
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(1);
  TetMesh cube = Orvane::test::tetMeshOf(grid);
  // Replaces the material of the whole cube, so element 3 shows that the name suffix is the
  // element's index and not that of the source material.
  cube.setMaterial(0, steel);
  const auto perElement = Orvane::makePerElementMaterialTetMesh(cube);
  EXPECT_EQ(perElement->getMaterial(3)->getName(), "steel3");
  EXPECT_EQ(perElement->getSet(4).getName(), "set3");
  cube.setMaterial(0, unnamed);
  EXPECT_EQ(Orvane::makePerElementMaterialTetMesh(cube)->getMaterial(3)->getName(), "material3");
}

TEST(TetMesh, FlatRecordRoundTrip) {
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2, 0.5);
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  const Orvane::FlatTetMesh flat(mesh);
  ASSERT_EQ(flat.positions.size(), 27u);
  ASSERT_EQ(flat.tets.size(), 48u);
  EXPECT_EQ(flat.positions[26], Vector3d(1, 1, 1));
  const auto rebuilt = flat.makeTetMesh();
  EXPECT_EQ(std::vector<double>(rebuilt->getVertices(), rebuilt->getVertices() + 81), grid.positions);
  // Reading 4 * 48 indices from the pointer of element 0 relies on the corners of all tets lying
  // in one contiguous array.
  EXPECT_EQ(std::vector<int>(rebuilt->getVertexIndices(0), rebuilt->getVertexIndices(0) + 4 * 48), grid.tets);
  ASSERT_EQ(rebuilt->getNumMaterials(), 1);
  const auto* material = VolumetricMesh::asENuMaterial(rebuilt->getMaterial(0));
  EXPECT_EQ(material->getE(), 1e6);
  EXPECT_EQ(material->getNu(), 0.45);
  EXPECT_EQ(material->getDensity(), 1000);

  // A stored record whose tet names a vertex that is not there.
  Orvane::FlatTetMesh broken;
  // Four positions allow the indices 0 to 3, so 9 is out of range. Filling the record raises
  // nothing; the check comes when the mesh is made, and it must name both the tet and the bad
  // index.
  broken.positions.assign(4, Vector3d::Zero());
  broken.tets.emplace_back(0, 1, 2, 9);
  Orvane::test::expectCheckFailure([&] { broken.makeTetMesh(); }, "Tetrahedron 0 has vertex index 9, but there are 4 vertices");
}

/// Brute force: faces counted in an ordered map, neighbours by comparing
/// every pair of tets (each common face once).
struct FaceOracle {
  // Gathers the owners of each face first and then derives both results from that one map. A mesh
  // that lists a tet twice needs no special case.
  explicit FaceOracle(const VolumetricMesh& mesh) {
    const int n = mesh.getNumElements();
    // A set of vertex indices as key makes a face the same whatever corner it starts from and
    // whichever way round its tet lists it.
    std::map<std::set<int>, std::vector<int>> faces;
    for (int t = 0; t < n; ++t) {
      const int* c = mesh.getVertexIndices(t);
      // Leaving out one corner at a time gives the four faces, each opposite the skipped corner.
      for (int skip = 0; skip < 4; ++skip) {
        std::set<int> face;
        for (int k = 0; k < 4; ++k) {
          if (k != skip) face.insert(c[k]);
        }
        faces[face].push_back(t);
      }
    }
    std::set<int> surface;
    neighbors.resize(static_cast<std::size_t>(n));
    for (const auto& [face, owners] : faces) {
      // A face with one owner is on the boundary. Faces with two or more owners add no surface
      // vertices.
      if (owners.size() == 1) surface.insert(face.begin(), face.end());
      for (std::size_t j = 0; j < owners.size(); ++j) {
        // Starting k after j visits each pair of owners once and records it in both directions.
        // Owners 2, 5 and 9 give the pairs 2-5, 2-9 and 5-9. Two tets that share several faces
        // appear in each other's lists once per shared face.
        for (std::size_t k = j + 1; k < owners.size(); ++k) {
          neighbors[static_cast<std::size_t>(owners[j])].push_back(owners[k]);
          neighbors[static_cast<std::size_t>(owners[k])].push_back(owners[j]);
        }
      }
    }
    // The set hands out its members in ascending order without repeats, and the function under
    // test is compared with that order directly.
    surfaceVertices.assign(surface.begin(), surface.end());
    for (auto& list : neighbors) std::sort(list.begin(), list.end());
  }
  std::vector<int> surfaceVertices;
  std::vector<std::vector<int>> neighbors;
};

void expectTopologyMatchesOracle(const TetMesh& mesh) {
  const FaceOracle oracle(mesh);
  EXPECT_EQ(Orvane::getTetMeshSurfaceVertices(mesh), oracle.surfaceVertices);
  const Orvane::TetNeighbors found = Orvane::getTetNeighbors(mesh);
  // Tet t owns the entries from offsets[t] up to offsets[t + 1], so n tets need n + 1 offsets. The
  // assertion stops this helper before a shorter vector is indexed.
  ASSERT_EQ(found.offsets.size(), static_cast<std::size_t>(mesh.getNumElements()) + 1);
  EXPECT_EQ(found.offsets.front(), 0);
  EXPECT_EQ(found.offsets.back(), static_cast<int>(found.neighbors.size()));
  for (int t = 0; t < mesh.getNumElements(); ++t) {
    std::vector<int> list(found.neighbors.begin() + found.offsets[static_cast<std::size_t>(t)],
                          found.neighbors.begin() + found.offsets[static_cast<std::size_t>(t) + 1]);
    // Only the contents of a list are compared, with repeats counted, so the order of neighbours
    // within one tet is left open.
    std::sort(list.begin(), list.end());
    ASSERT_EQ(list, oracle.neighbors[static_cast<std::size_t>(t)]) << "tet " << t;
  }
}

TEST(TetMesh, SurfaceVerticesAndNeighbors) {
  const TetMesh single = Orvane::test::unitTetMesh();
  EXPECT_EQ(Orvane::getTetMeshSurfaceVertices(single), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(Orvane::getTetNeighbors(single).offsets, (std::vector<int>{0, 0}));
  EXPECT_TRUE(Orvane::getTetNeighbors(single).neighbors.empty());

  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  // The second tet shares the face 1, 2, 3 with the first but lists it as 3, 2, 1, so the match
  // must ignore the direction.
  const int tets[] = {0, 1, 2, 3, 3, 2, 1, 4};
  const TetMesh pair(5, vertices, 2, tets, 1e6, 0.45, 1000);
  EXPECT_EQ(Orvane::getTetMeshSurfaceVertices(pair), (std::vector<int>{0, 1, 2, 3, 4}));
  const Orvane::TetNeighbors pairNeighbors = Orvane::getTetNeighbors(pair);
  EXPECT_EQ(pairNeighbors.neighbors, (std::vector<int>{1, 0}));
  EXPECT_EQ(pairNeighbors.offsets, (std::vector<int>{0, 1, 2}));

  // A grid with enclosed vertices, and a disordered one whose repeated tets
  // put three or four tets on one face.
  const TetMesh grid = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(3));
  expectTopologyMatchesOracle(grid);
  const std::vector<int> surface = Orvane::getTetMeshSurfaceVertices(grid);
  // Three cells per axis make 4^3 = 64 vertices, of which the inner 2^3 = 8 are enclosed.
  EXPECT_EQ(surface.size(), 64u - 8u);
  EXPECT_FALSE(std::binary_search(surface.begin(), surface.end(), Orvane::test::makeTetCubeGrid(3).vertex(1, 1, 1)));
  auto rng = Orvane::test::seededEngine(11104);
  const TetMesh disordered = Orvane::test::tetMeshOf(
      Orvane::test::disorderedTetGrid(3, 1.0, {0.0, 0.2, 0.1, 0.2}, rng));
  expectTopologyMatchesOracle(disordered);
}

TEST(TetMesh, FaceKeyHashValues) {
  // 64-bit FNV-1a worked out independently for these keys.
  EXPECT_EQ(Orvane::FaceKeyHash()({7, 5, 2}), 16599921784186219279ull);
  EXPECT_EQ(Orvane::FaceKeyHash()({0, 0, -1}), 2909293250752698830ull);
}

TEST(TetMesh, VoxelTetMeshOfTheUnitCube) {
  // Voxel size 0.25: 9 cells per axis over [-0.625, 1.625], so the cube's
  // faces lie inside cells 2 and 6 and the voxels span [-0.125, 1.125]
  // (8 cells would put the faces on cell borders and span [-0.25, 1.25]).
  const ObjMesh cube = Orvane::test::closedCube();
  // Starts at a value that is not expected, so the 0 below must have been written by the call.
  int status = 7;
  const auto filled = Orvane::makeVoxelTetMesh(cube, 0.25f, status, true, 100000000);
  ASSERT_NE(filled, nullptr);
  EXPECT_EQ(status, 0);
  // Cells 2 to 6 are five per axis, which makes 125 voxels, and each voxel is split into five
  // tets.
  EXPECT_EQ(filled->getNumElements(), 5 * 125);
  const auto positions = Orvane::tetMeshPositionsView(*filled);
  EXPECT_EQ(positions.rowwise().minCoeff(), Vector3d::Constant(-0.125));
  EXPECT_EQ(positions.rowwise().maxCoeff(), Vector3d::Constant(1.125));
  double volume = 0.0;
  for (int e = 0; e < filled->getNumElements(); ++e) volume += filled->elementVolume(e);
  EXPECT_NEAR(volume, 125 * 0.25 * 0.25 * 0.25, 1e-12);
  ASSERT_EQ(filled->getNumMaterials(), 1);
  const auto* material = VolumetricMesh::asENuMaterial(filled->getMaterial(0));
  EXPECT_EQ(material->getE(), 1e6);
  // This is the float 0.4f widened to double, so comparing with the double 0.4 would fail.
  EXPECT_EQ(material->getNu(), 0.4000000059604645);
  EXPECT_EQ(material->getDensity(), 1.0);
  // The shell alone.
  const auto shell = Orvane::makeVoxelTetMesh(cube, 0.25f, status, false, 100000000);
  ASSERT_NE(shell, nullptr);
  // Without filling, the inner 3 x 3 x 3 voxels drop out, which leaves 125 - 27 = 98.
  EXPECT_EQ(shell->getNumElements(), 5 * 98);
}

TEST(TetMesh, VoxelTetMeshRefusals) {
  Orvane::test::LogCapture log(-3);
  const ObjMesh cube = Orvane::test::closedCube();
  int status = 0;
  // The full 9 x 9 x 9 grid would make 3645 tets: refused below that limit,
  // though the filled cube makes only 625.
  EXPECT_NE(Orvane::makeVoxelTetMesh(cube, 0.25f, status, true, 3645), nullptr);
  EXPECT_EQ(status, 0);
  // One below 9 * 9 * 9 * 5 = 3645. With the call above, this shows that the limit itself is still
  // allowed.
  EXPECT_EQ(Orvane::makeVoxelTetMesh(cube, 0.25f, status, true, 3644), nullptr);
  EXPECT_EQ(status, 1);
  for (const float size : {0.0f, -0.25f, NAN, INFINITY, 1e-30f}) {
    // Reset on each pass, or the 1 left by an earlier refusal would hide a call that does not set
    // the status.
    status = 0;
    EXPECT_EQ(Orvane::makeVoxelTetMesh(cube, size, status, true, 100000000), nullptr) << size;
    EXPECT_EQ(status, 1) << size;
  }
  ObjMesh broken = cube;
  broken.vertexPositions[3].x() = NAN;
  status = 0;
  EXPECT_EQ(Orvane::makeVoxelTetMesh(broken, 0.25f, status, true, 100000000), nullptr);
  EXPECT_EQ(status, 1);
  // One message per refusal: the tet limit, the five bad sizes and the broken vertex. The
  // successful call must log nothing.
  EXPECT_EQ(log.texts().size(), 7u);
}

}  // namespace
