// Oracles: the weights must reproduce the point from the corners and sum to
// 1; vertex volumes sum to the mesh's volume and follow its tets; the hashes
// are worked out by hand from their definition.
#include "Tavrin/TetMesh.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "Halden/tetMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector4d;

TEST(TetMesh, PositionsViewIsTheMeshsOwnArray) {
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int tet[] = {0, 1, 2, 3};
  TetMesh mesh(4, vertices, 1, tet, 1e6, 0.45, 1000);
  auto view = Orvane::tetMeshPositionsView(mesh);
  ASSERT_EQ(view.cols(), 4);
  EXPECT_EQ(view.col(3), Vector3d(0, 0, 1));
  view.col(1) = Vector3d(5, 6, 7);
  EXPECT_EQ(mesh.getVertices()[3], 5.0);
  const TetMesh& constMesh = mesh;
  EXPECT_EQ(Orvane::tetMeshPositionsView(constMesh).data(), mesh.getVertices());
}

TEST(TetMesh, BarycentricWeightsReproduceThePoint) {
  const Vector3d c[4] = {{0.1, 0.2, -0.3}, {2, 0.1, 0}, {0.3, 1.7, 0.2}, {0.2, 0.4, 1.9}};
  const auto weights = [&](const Vector3d& p) { return Orvane::pointTetBarycentricWeights(p, c[0], c[1], c[2], c[3]); };
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(weights(c[k]).isApprox(Vector4d::Unit(k), 1e-14)) << "corner " << k;
  EXPECT_TRUE(weights((c[0] + c[1] + c[2] + c[3]) / 4).isApprox(Vector4d::Constant(0.25), 1e-14));
  auto rng = Orvane::test::seededEngine(11101);
  std::uniform_real_distribution<double> coordinate(-5, 5);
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
  const std::vector<Vector3d> positions = Orvane::getTetMeshPositions(mesh);
  ASSERT_EQ(positions.size(), 8u);
  EXPECT_EQ(positions[7], Vector3d(1, 1, 1));
  Eigen::Matrix3Xd moved = Orvane::pointsView(positions) * 2.0;
  Orvane::setTetMeshPositions(mesh, moved);
  EXPECT_EQ(Orvane::tetMeshPositionsView(mesh), moved);
  EXPECT_EQ(positions[7], Vector3d(1, 1, 1)) << "the copy is independent of the mesh";
  EXPECT_EQ(Orvane::getTetVertices(mesh, 5), Eigen::Vector4i(mesh.getVertexIndices(5)));
}

TEST(TetMesh, VertexVolumes) {
  // A regular tet of volume V gives V/4 to each corner; two corners swapped, -V/4.
  const double s = 1.0 / std::sqrt(2.0);
  const double regular[] = {1, 0, -s, -1, 0, -s, 0, 1, s, 0, -1, s};
  const double volume = std::pow(2.0, 3) / (6 * std::sqrt(2.0));
  for (const bool swapped : {false, true}) {
    const int corners[] = {0, 1, swapped ? 2 : 3, swapped ? 3 : 2};
    const TetMesh mesh(4, regular, 1, corners, 1e6, 0.45, 1000);
    std::vector<double> volumes(4, 99.0);
    Orvane::computeTetVertexVolumes(mesh, Orvane::tetMeshPositionsView(mesh), volumes);
    for (const double v : volumes) EXPECT_NEAR(v, (swapped ? -0.25 : 0.25) * volume, 1e-15);
  }
  // A cube grid at other positions: each vertex gets a quarter of its tets',
  // the sum is the volume, a vertex of no tet keeps 0.
  Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2);
  grid.positions.insert(grid.positions.end(), {9, 9, 9});
  ++grid.numVertices;
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  const Eigen::Matrix3Xd scaled = Orvane::tetMeshPositionsView(mesh) * 3.0;
  std::vector<double> volumes(static_cast<std::size_t>(mesh.getNumVertices()));
  Orvane::computeTetVertexVolumes(mesh, scaled, volumes);
  double total = 0.0;
  for (const double v : volumes) total += v;
  EXPECT_NEAR(total, 216.0, 1e-12);
  EXPECT_EQ(volumes.back(), 0.0);
  EXPECT_NEAR(volumes[static_cast<std::size_t>(grid.vertex(1, 1, 1))], 24 * 27.0 / 6 / 4, 1e-12);
  // No tets: all zero.
  const TetMesh empty(4, regular, 0, nullptr, 1e6, 0.45, 1000);
  std::vector<double> none(4, 1.0);
  Orvane::computeTetVertexVolumes(empty, Orvane::tetMeshPositionsView(empty), none);
  EXPECT_EQ(none, std::vector<double>(4, 0.0));
}

TEST(TetMeshDeathTest, SizeMismatchesAreFatal) {
  TetMesh mesh = Orvane::test::unitTetMesh();
  const Eigen::Matrix3Xd three = Eigen::Matrix3Xd::Zero(3, 3);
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

TEST(TetMesh, LongestEdgeWhicheverEdgeHoldsIt) {
  const int edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  for (const auto& e : edges) {
    // The edge's ends 4 apart, the other two corners near the middle.
    Vector3d q[4];
    int other = 0;
    for (int k = 0; k < 4; ++k) {
      if (k == e[0] || k == e[1]) {
        q[k] = Vector3d(k == e[0] ? -2 : 2, 0, 0);
      } else {
        q[k] = Vector3d(0, 1 - other, other);
        ++other;
      }
    }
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
  for (int i = 0; i < 5; ++i) points.col(i) = c + (i - 2) * 0.7 * d + (i % 2 ? 1e-3 : -1e-3) * Vector3d(2, -1, 0) / std::sqrt(5.0);
  const Eigen::Matrix4d frame = Orvane::principalAxesFrame(points);
  const Eigen::Matrix3d r = frame.topLeftCorner<3, 3>();
  EXPECT_TRUE((r * r.transpose()).isIdentity(1e-14));
  EXPECT_NEAR(r.determinant(), 1.0, 1e-14);
  EXPECT_NEAR(std::abs(r.row(2).dot(d)), 1.0, 1e-12);
  const Vector3d centroid = points.rowwise().mean();
  EXPECT_TRUE((r * centroid + frame.topRightCorner<3, 1>()).isZero(1e-13));
  EXPECT_EQ(frame.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

// Two tets; the hashes below were worked out by hand from the definition.
TEST(TetMesh, HashesAndEquality) {
  const double vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5, 1.25, -2};
  const int tets[] = {0, 1, 2, 3, 1, 2, 4, 3};
  const TetMesh mesh(5, vertices, 2, tets, 1e6, 0.45, 1000);
  EXPECT_EQ(Orvane::hashTetMesh(mesh), 0x1ab3134a86ede355ull);
  EXPECT_EQ(Orvane::hashTetMeshOrdered(mesh), 0x2cbc137117e656e9ull);

  // Corners of a tet permuted: equal, same unordered hash, other ordered hash.
  const int permuted[] = {0, 1, 2, 3, 4, 1, 2, 3};
  const TetMesh other(5, vertices, 2, permuted, 1e6, 0.45, 1000);
  EXPECT_TRUE(Orvane::tetMeshesEqual(mesh, other));
  EXPECT_EQ(Orvane::hashTetMesh(other), Orvane::hashTetMesh(mesh));
  EXPECT_EQ(Orvane::hashTetMeshOrdered(other), 0x2133439f1f2dcae1ull);

  // -0 for +0: equal, same hashes.
  double negativeZero[15];
  std::copy(vertices, vertices + 15, negativeZero);
  for (double& x : negativeZero) x = x == 0.0 ? -0.0 : x;
  const TetMesh signedZero(5, negativeZero, 2, tets, 1e6, 0.45, 1000);
  EXPECT_TRUE(Orvane::tetMeshesEqual(mesh, signedZero));
  EXPECT_EQ(Orvane::hashTetMesh(signedZero), Orvane::hashTetMesh(mesh));
  EXPECT_EQ(Orvane::hashTetMeshOrdered(signedZero), Orvane::hashTetMeshOrdered(mesh));

  // Unequal: a moved vertex, another corner, another count, a NaN.
  double moved[15];
  std::copy(vertices, vertices + 15, moved);
  moved[14] = std::nextafter(-2.0, 0.0);
  const int otherCorner[] = {0, 1, 2, 3, 1, 2, 4, 0};
  double nan[15];
  std::copy(vertices, vertices + 15, nan);
  nan[4] = std::nan("");
  const TetMesh unequal[] = {TetMesh(5, moved, 2, tets, 1e6, 0.45, 1000),
                             TetMesh(5, vertices, 2, otherCorner, 1e6, 0.45, 1000),
                             TetMesh(5, vertices, 1, tets, 1e6, 0.45, 1000),
                             TetMesh(4, vertices, 1, tets, 1e6, 0.45, 1000), TetMesh(5, nan, 2, tets, 1e6, 0.45, 1000)};
  for (const TetMesh& u : unequal) EXPECT_FALSE(Orvane::tetMeshesEqual(mesh, u));
  EXPECT_FALSE(Orvane::tetMeshesEqual(unequal[4], unequal[4])) << "NaN equals nothing";
  EXPECT_NE(Orvane::hashTetMesh(unequal[0]), Orvane::hashTetMesh(mesh));
  // Without tets the hashes are those of the coordinates alone.
  const TetMesh noTets(5, vertices, 0, tets, 1e6, 0.45, 1000);
  EXPECT_EQ(Orvane::hashTetMesh(noTets), 0x2f0899a92beac4b4ull);
  EXPECT_EQ(Orvane::hashTetMeshOrdered(noTets), 0x2f0899a92beac4b4ull);
}

}  // namespace
