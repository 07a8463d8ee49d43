/*
 * Tests the tet mesh class and the free functions built on it, mostly by comparing their results
 * with an oracle computed another way. Single random or hand-made tets serve the per-element
 * quantities: volume, mass, barycentric weights, inertia and gradients. Cube grids, plain or
 * jittered, serve what depends on how tets meet: orientation, boundary faces, stiffness pattern
 * and colouring. Many cases run with both corner orientations, because the results must not change
 * when a tet is inside out.
 */
#include "Halden/tetMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using Orvane::TetFace;
using Orvane::test::expectCheckFailure;
using Orvane::test::kMeshDensity;
using Orvane::test::kMeshE;
using Orvane::test::kMeshNu;

const char* const kNonManifold = "Face in tet mesh has more than two adjacent tets.";

TetMesh meshOf(const std::vector<Vector3d>& points, const std::vector<int>& tets, double density = kMeshDensity) {
  std::vector<double> xyz;
  for (const Vector3d& p : points) xyz.insert(xyz.end(), {p.x(), p.y(), p.z()});
  return TetMesh(static_cast<int>(points.size()), xyz.data(), static_cast<int>(tets.size() / 4), tets.data(), kMeshE,
                 kMeshNu, density);
}

Matrix3d randomRotation(std::mt19937_64& rng) {
  std::normal_distribution<double> gauss;
  return Eigen::Quaterniond(gauss(rng), gauss(rng), gauss(rng), gauss(rng)).normalized().toRotationMatrix();
}

/// A well-shaped random tet: the unit tet's corners jittered, rotated and moved.
std::vector<Vector3d> randomTet(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> jitter(-0.2, 0.2), offset(-5, 5);
  const Matrix3d R = randomRotation(rng);
  std::vector<Vector3d> p{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const Vector3d t(offset(rng), offset(rng), offset(rng));
  // Each corner gets its own jitter before the rotation, while t is the same for all four, so only
  // the jitter changes the shape.
  for (Vector3d& q : p) q = R * (q + Vector3d(jitter(rng), jitter(rng), jitter(rng))) + t;
  return p;
}

TEST(TetMesh, UnitTetrahedron) {
  const TetMesh mesh = Orvane::test::unitTetMesh(1200.0);
  EXPECT_EQ(mesh.getElementType(), VolumetricMesh::ElementType::TET);
  EXPECT_EQ(mesh.getNumElementVertices(), 4);
  EXPECT_DOUBLE_EQ(mesh.elementVolume(0), 1.0 / 6.0);
  const Vector3d p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0), p3(0, 0, 1);
  EXPECT_DOUBLE_EQ(TetMesh::getSignedTetVolume(p0, p1, p2, p3), 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(TetMesh::getSignedTetVolume(p0, p2, p1, p3), -1.0 / 6.0);
  EXPECT_DOUBLE_EQ(TetMesh::getTetVolume(p0, p2, p1, p3), 1.0 / 6.0);
  EXPECT_FALSE(mesh.isElementInverted(0));

  double mass[16];
  mesh.elementMassMatrix(0, mass);
  for (int i = 0; i < 4; ++i) {
    // An entry is density times volume over 20, doubled on the diagonal: 1200 / 120 = 10 off it
    // and 20 on it. The 16 entries add up to 200, the tet's mass.
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(mass[4 * i + j], (i == j ? 2.0 : 1.0) * 1200.0 / 120.0);
  }

  double w[4];
  mesh.barycentricWeights(0, Vector3d::Constant(0.25), w);
  for (const double x : w) EXPECT_DOUBLE_EQ(x, 0.25);

  // Closed tet: points on faces, edges and corners are inside.
  const std::vector<std::pair<Vector3d, bool>> points{
      {{0.25, 0.25, 0.5}, true}, {{0.5, 0.5, 0}, true},   {{0, 0, 0}, true},     {{0, 0, 1}, true},
      {{0.1, 0.1, 0.1}, true},   {{0.5, 0.5, 0.5}, false}, {{-1e-12, 0.2, 0.2}, false}};
  // Containment has no slack: -1e-12 in x already counts as outside, while (0.25, 0.25, 0.5) lies
  // exactly on the slanted face, since its coordinates sum to 1 without rounding.
  for (const auto& [point, inside] : points) EXPECT_EQ(mesh.elementContainsPoint(0, point), inside) << point.transpose();

  EXPECT_EQ(mesh.numElementEdges(), 6);
  // The tet uses vertices 4 to 7 so that the result shows mesh vertex numbers and not local
  // corners 0 to 3. The expected order is the loop around the first three corners, then an edge
  // from each of them to the fourth.
  const TetMesh shifted = meshOf({p0, p1, p2, p3, p0, p1, p2, p3}, {4, 5, 6, 7});
  int edges[12];
  shifted.elementEdges(0, edges);
  EXPECT_EQ(std::vector<int>(edges, edges + 12), (std::vector<int>{4, 5, 5, 6, 6, 4, 4, 7, 5, 7, 6, 7}));
}

TEST(TetMesh, FlatTetrahedronHasNoVolumeAndContainsNothing) {
  const TetMesh flat = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 3});
  EXPECT_EQ(flat.elementVolume(0), 0.0);
  double mass[16];
  flat.elementMassMatrix(0, mass);
  for (const double m : mass) EXPECT_EQ(m, 0.0);
  // The point lies within the flat outline, yet a tet without volume has no barycentric weights to
  // place it, so the answer is no.
  EXPECT_FALSE(flat.elementContainsPoint(0, Vector3d(0.2, 0.2, 0)));
  // Zero volume does not count as inverted; that takes a negative signed volume.
  EXPECT_FALSE(flat.isElementInverted(0));
}

TEST(TetMesh, BarycentricWeightsReproduceThePoint) {
  auto rng = Orvane::test::seededEngine(41);
  // Factors from -0.5 to 1.5 put points both inside and outside the tet, so weights of either sign
  // turn up.
  std::uniform_real_distribution<double> unit(-0.5, 1.5);
  for (int trial = 0; trial < 50; ++trial) {
    const std::vector<Vector3d> p = randomTet(rng);
    const TetMesh mesh = meshOf(p, trial % 2 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 2, 1, 3});
    const int* c = mesh.getVertexIndices(0);
    const Vector3d point = p[0] + unit(rng) * (p[1] - p[0]) + unit(rng) * (p[2] - p[0]) + unit(rng) * (p[3] - p[0]);
    double w[4];
    mesh.barycentricWeights(0, point, w);
    Vector3d rebuilt = Vector3d::Zero();
    // Weights follow the element's corner order, so they are paired with points through c; on even
    // trials w[1] belongs to p[2].
    for (int i = 0; i < 4; ++i) rebuilt += w[i] * p[static_cast<std::size_t>(c[i])];
    EXPECT_LT((rebuilt - point).norm(), 1e-12 * (1 + point.norm()));
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-13);
    // Containment must agree with the sign of the smallest weight, without tolerance; a smallest
    // weight of zero means on the boundary and counts as inside.
    EXPECT_EQ(mesh.elementContainsPoint(0, point), *std::min_element(w, w + 4) >= 0.0);
  }
}

TEST(TetMesh, InertiaTensor) {
  // Oracle 1: the six tets of a unit cube, moved to the cube's centre by the
  // parallel-axis theorem, add up to the cube's tensor, identity / 6.
  const TetMesh cube = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(1));
  Matrix3d sum = Matrix3d::Zero();
  for (int e = 0; e < cube.getNumElements(); ++e) {
    Matrix3d I;
    cube.elementInertiaTensor(e, I);
    const Vector3d d = cube.elementCenter(e) - Vector3d::Constant(0.5);
    // Tensors come out about the tet's own centre and for unit density, so the volume stands in
    // for the mass when shifting by d. For the whole cube each diagonal entry is (1 + 1) / 12 =
    // 1/6.
    sum += I + cube.elementVolume(e) * (d.squaredNorm() * Matrix3d::Identity() - d * d.transpose());
  }
  EXPECT_LT((sum - Matrix3d::Identity() / 6.0).norm(), 1e-15);

  // Oracle 2: rotating and moving a tet turns its tensor into R I Rᵀ; turning
  // it inside out changes nothing.
  auto rng = Orvane::test::seededEngine(42);
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<Vector3d> p = randomTet(rng);
    const Matrix3d R = randomRotation(rng);
    std::vector<Vector3d> q;
    for (const Vector3d& x : p) q.push_back(R * x + Vector3d(3, -2, 7));
    Matrix3d I, J, K;
    meshOf(p, {0, 1, 2, 3}).elementInertiaTensor(0, I);
    meshOf(q, {0, 1, 2, 3}).elementInertiaTensor(0, J);
    meshOf(q, {0, 1, 3, 2}).elementInertiaTensor(0, K);
    EXPECT_LT((J - R * I * R.transpose()).norm(), 1e-12 * I.norm());
    EXPECT_LT((K - J).norm(), 1e-12 * I.norm());
    EXPECT_LT((I - I.transpose()).norm(), 1e-15 * I.norm());
  }
}

TEST(TetMesh, GradientOfLinearFieldsIsTheirMatrix) {
  auto rng = Orvane::test::seededEngine(43);
  std::normal_distribution<double> gauss;
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<Vector3d> p = randomTet(rng);
    const TetMesh mesh = meshOf(p, trial % 2 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{3, 1, 2, 0});
    Matrix3d A[2];
    std::vector<double> fields;
    for (auto& a : A) {
      a = Matrix3d::NullaryExpr([&](Eigen::Index, Eigen::Index) { return gauss(rng); });
      const Vector3d b(gauss(rng), gauss(rng), gauss(rng));
      for (const Vector3d& x : p) {
        const Vector3d u = a * x + b;
        // Fields lie one after another, with x, y, z per vertex: twelve values for the first
        // matrix, then twelve for the second. The offset b must drop out of the gradient.
        fields.insert(fields.end(), {u.x(), u.y(), u.z()});
      }
    }
    double G[18];
    mesh.elementGradient(0, fields.data(), 2, Vector3d::Zero(), G);
    for (int k = 0; k < 2; ++k) {
      // Nine values per field, stored by rows: entry (i, j) is the change of component i along
      // axis j.
      const Eigen::Map<const Orvane::RowMajorMatrix3d> gradient(G + 9 * k);
      EXPECT_LT((gradient - A[k]).norm(), 1e-10 * A[k].norm()) << "field " << k;
    }
  }
}

TEST(TetMesh, OrientElementsSwapsTheLastTwoCornersOfInvertedTets) {
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2);
  std::vector<int> inverted = grid.tets;
  // The step alternates between 1 and 2, so tets 0, 1, 3, 4, 6, 7 and so on are swapped and every
  // third one keeps its orientation; orientElements() must tell them apart.
  for (std::size_t e = 0; e < inverted.size() / 4; e += (e % 3 == 0 ? 1 : 2)) std::swap(inverted[4 * e + 2], inverted[4 * e + 3]);
  TetMesh mesh(grid.numVertices, grid.positions.data(), grid.numTets(), inverted.data(), kMeshE, kMeshNu, kMeshDensity);
  int numInverted = 0;
  for (int e = 0; e < mesh.getNumElements(); ++e) numInverted += mesh.isElementInverted(e);
  EXPECT_GT(numInverted, 0);
  mesh.orientElements();
  const std::vector<int> once(mesh.getVertexIndices(0), mesh.getVertexIndices(0) + grid.tets.size());
  // Equality with the grid needs the swap of exactly the last two corners; another swap would also
  // restore the sign but leave a different order.
  EXPECT_EQ(once, grid.tets);
  for (int e = 0; e < mesh.getNumElements(); ++e) EXPECT_FALSE(mesh.isElementInverted(e));
  mesh.orientElements();
  EXPECT_EQ(std::vector<int>(mesh.getVertexIndices(0), mesh.getVertexIndices(0) + grid.tets.size()), once);
}

/// Oracle: every face keyed by its sorted corners, counted over all tets.
std::set<std::pair<int, int>> boundaryByCounting(const TetMesh& mesh) {
  std::map<std::array<int, 3>, std::vector<TetFace>> faces;
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    for (int f = 0; f < 4; ++f) {
      std::array<int, 3> key;
      // Corners come from kTetFaceCorners, so the face numbers collected here can be compared
      // directly with those of getBoundaryFaces.
      for (int k = 0; k < 3; ++k) key[static_cast<std::size_t>(k)] = mesh.elementVertexIndex(e, Orvane::kTetFaceCorners[f][k]);
      std::sort(key.begin(), key.end());
      faces[key].push_back({e, f});
    }
  }
  std::set<std::pair<int, int>> out;
  for (const auto& [key, around] : faces) {
    // A face seen once has no tet on its other side and so lies on the boundary; one seen twice is
    // interior.
    if (around.size() == 1) out.insert({around[0].tet, around[0].face});
  }
  return out;
}

TEST(TetMesh, BoundaryFaces) {
  const std::vector<TetFace> single = Orvane::getBoundaryFaces(Orvane::test::unitTetMesh());
  // Results are ordered by tet ascending and, within a tet, by face descending.
  EXPECT_EQ(single, (std::vector<TetFace>{{0, 3}, {0, 2}, {0, 1}, {0, 0}}));

  const std::vector<Vector3d> points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {-1, -1, -1}, {2, 0, 2}};
  const std::vector<TetFace> pair = Orvane::getBoundaryFaces(meshOf(points, {0, 1, 2, 3, 1, 2, 3, 4}));
  // The shared face (1, 2, 3) is face 0 of tet 0 and face 3 of tet 1.
  EXPECT_EQ(pair, (std::vector<TetFace>{{0, 3}, {0, 2}, {0, 1}, {1, 2}, {1, 1}, {1, 0}}));

  // The third tet lists the shared face as (2, 3, 1), so the match must not depend on the order of
  // the corners.
  expectCheckFailure([&] { Orvane::getBoundaryFaces(meshOf(points, {0, 1, 2, 3, 1, 2, 3, 4, 6, 2, 3, 1})); },
                     kNonManifold);
  // Valid numbers run from 0 to 6, so 7 is the first one out of range. The mesh is built outside
  // the lambda, so the failure has to come from getBoundaryFaces and not from the constructor.
  const TetMesh outside = meshOf(points, {0, 1, 2, 3, 1, 2, 3, 7});
  expectCheckFailure([&] { Orvane::getBoundaryFaces(outside); },
                     "Tetrahedron 1 has vertex index 7, but there are 7 vertices");

  // A jittered grid with some tets turned inside out and some removed.
  auto rng = Orvane::test::seededEngine(44);
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::disorderedTetGrid(6, 1.0, {0.2, 0.2, 0.3, 0.0}, rng));
  const auto run = [&] { return Orvane::getBoundaryFaces(mesh); };
  const std::vector<TetFace> few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const std::vector<TetFace> many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  EXPECT_EQ(few, many);
  std::set<std::pair<int, int>> found;
  for (std::size_t i = 0; i < few.size(); ++i) {
    found.insert({few[i].tet, few[i].face});
    if (i > 0) {
      const bool ordered = few[i - 1].tet < few[i].tet || (few[i - 1].tet == few[i].tet && few[i - 1].face > few[i].face);
      EXPECT_TRUE(ordered) << "position " << i;
    }
  }
  EXPECT_EQ(found.size(), few.size());
  EXPECT_EQ(found, boundaryByCounting(mesh));
}

TEST(TetMesh, MakeTetMeshFromTriangleRecords) {
  // Tet i is stored as triangles 4i (a, b, c), 4i + 1 (d, ...), two more.
  const std::vector<double> positions{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const auto record = [](const std::vector<std::array<int, 4>>& tets, int extraTriangles) {
    std::vector<int> triangles;
    for (const auto& [a, b, c, d] : tets) triangles.insert(triangles.end(), {a, b, c, d, b, a, d, c, b, d, a, c});
    for (int t = 0; t < extraTriangles; ++t) triangles.insert(triangles.end(), {0, 1, 2});
    return triangles;
  };
  const auto make = [&](const std::vector<int>& triangles) {
    return Orvane::makeTetMesh(Orvane::TriMeshView(5, positions.data(), static_cast<int>(triangles.size() / 3),
                                                   triangles.data()));
  };

  // Two tets give eight triangles and the extra one makes nine; a remainder that does not fill a
  // group of four is ignored. The base is read backwards: {2, 1, 0, 3} becomes tet (0, 1, 2, 3).
  const std::vector<int> nine = record({{2, 1, 0, 3}, {3, 2, 1, 4}}, 1);
  const std::shared_ptr<TetMesh> mesh = make(nine);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->getNumVertices(), 5);
  EXPECT_EQ(std::vector<double>(mesh->getVertices(), mesh->getVertices() + 15), positions);
  EXPECT_EQ(std::vector<int>(mesh->getVertexIndices(0), mesh->getVertexIndices(0) + 8),
            (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 4}));
  const auto* material = VolumetricMesh::asENuMaterial(mesh->getMaterial(0));
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->getE(), 1000000.0);
  EXPECT_EQ(material->getNu(), 0.45);
  EXPECT_EQ(material->getDensity(), 1000.0);
  // An empty record is valid and gives a mesh without elements; null is kept for refused input.
  EXPECT_EQ(make({})->getNumElements(), 0);

  // One bad tet spoils the record, wherever it is.
  struct Case {
    const char* name;
    std::array<int, 4> tet;
  };
  // There are five positions, so valid numbers are 0 to 4 and 5 is the first past the end.
  const std::vector<Case> refused{{"apex repeats a", {2, 1, 0, 2}}, {"apex repeats b", {2, 1, 0, 1}},
                                  {"apex repeats c", {2, 1, 0, 0}}, {"apex past the positions", {2, 1, 0, 5}},
                                  {"base past the positions", {9, 1, 0, 3}}, {"negative apex", {2, 1, 0, -1}},
                                  {"negative base", {2, -4, 0, 3}}};
  for (const Case& c : refused) {
    EXPECT_EQ(make(record({{2, 1, 0, 3}, c.tet, {3, 2, 1, 4}}, 0)), nullptr) << c.name;
  }
}

TEST(TetMesh, DeformationGradients) {
  auto rng = Orvane::test::seededEngine(45);
  const Orvane::test::TetCubeGrid grid = Orvane::test::disorderedTetGrid(3, 1.0, {0.2}, rng);
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  for (const auto& F : Orvane::computeDeformationGradients(mesh, mesh.getVertices())) {
    EXPECT_LT((F - Matrix3d::Identity()).norm(), 1e-13);
  }
  // An affine motion x -> A x + t has gradient A in every tet.
  Matrix3d A;
  // Eigen's comma initializer fills the matrix by rows. The matrix is not symmetric, so a
  // transposed gradient would not pass.
  A << 1.2, 0.3, -0.1, 0.0, 0.9, 0.4, -0.2, 0.1, 1.1;
  std::vector<double> moved(grid.positions.size());
  for (int v = 0; v < mesh.getNumVertices(); ++v) {
    Eigen::Map<Vector3d>(moved.data() + 3 * v) = A * mesh.getVertex(v) + Vector3d(4, 5, 6);
  }
  const auto gradients = Orvane::computeDeformationGradients(mesh, moved.data());
  ASSERT_EQ(gradients.size(), static_cast<std::size_t>(mesh.getNumElements()));
  for (const auto& F : gradients) EXPECT_LT((F - A).norm(), 1e-12);
}

TEST(TetMesh, StiffnessTopologyHasAFullBlockPerCoupledPair) {
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2);
  const TetMesh mesh = Orvane::test::tetMeshOf(grid);
  std::set<std::pair<int, int>> coupled;
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    for (int i = 0; i < 4; ++i) {
      // Pairs include a vertex with itself and both orders of two vertices, so the expected
      // pattern has its diagonal and is symmetric.
      for (int j = 0; j < 4; ++j) coupled.insert({mesh.elementVertexIndex(e, i), mesh.elementVertexIndex(e, j)});
    }
  }
  const Halden::SparseMatrix K = Orvane::buildStiffnessTopology(mesh);
  EXPECT_EQ(K.GetNumRows(), 3 * grid.numVertices);
  EXPECT_EQ(K.GetNumColumns(), 3 * grid.numVertices);
  std::set<std::pair<int, int>> stored;
  for (int r = 0; r < K.GetNumRows(); ++r) {
    for (int k = K.GetRowOffsets()[r]; k < K.GetRowOffsets()[r + 1]; ++k) {
      stored.insert({r, K.GetColumnIndices()[k]});
      EXPECT_EQ(K.GetValues()[k], 0.0);
    }
  }
  std::set<std::pair<int, int>> expected;
  for (const auto& [a, b] : coupled) {
    for (int i = 0; i < 3; ++i) {
      // A pair of vertices becomes a 3 by 3 block: (2, 5) covers rows 6 to 8 and columns 15 to 17.
      for (int j = 0; j < 3; ++j) expected.insert({3 * a + i, 3 * b + j});
    }
  }
  EXPECT_EQ(stored, expected);
  // The set hides repeats, so comparing the entry count with its size shows that no position is
  // stored twice.
  EXPECT_EQ(K.GetNumEntries(), static_cast<int>(expected.size()));
}

TEST(TetMesh, IndexViewsAndColouring) {
  const TetMesh mesh = Orvane::test::tetMeshOf(Orvane::test::makeTetCubeGrid(3));
  const Orvane::TetIndexMap view = Orvane::tetIndicesMap(mesh);
  EXPECT_EQ(view.data(), mesh.getVertexIndices(0));
  EXPECT_EQ(view.rows(), mesh.getNumElements());
  const Eigen::MatrixXi copy = Orvane::getTetIndexMatrix(mesh);
  ASSERT_EQ(copy.rows(), mesh.getNumElements());
  ASSERT_EQ(copy.cols(), 4);
  for (int e = 0; e < mesh.getNumElements(); ++e) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(copy(e, j), mesh.elementVertexIndex(e, j));
  }

  const Orvane::IndexGroups colours = Orvane::colorMeshElements(mesh);
  std::vector<int> seen(static_cast<std::size_t>(mesh.getNumElements()), 0);
  for (int c = 0; c < colours.numGroups(); ++c) {
    // Owners are reset for each colour, since the rule against sharing a vertex holds only within
    // one colour; -1 marks a vertex that no tet of this colour has claimed yet.
    std::vector<int> owner(static_cast<std::size_t>(mesh.getNumVertices()), -1);
    for (const int e : colours.group(c)) {
      ++seen[static_cast<std::size_t>(e)];
      for (int j = 0; j < 4; ++j) {
        int& o = owner[static_cast<std::size_t>(mesh.elementVertexIndex(e, j))];
        EXPECT_EQ(o, -1) << "colour " << c << " tets " << o << " and " << e;
        o = e;
      }
    }
  }
  EXPECT_EQ(seen, std::vector<int>(seen.size(), 1));
}

}  // namespace
