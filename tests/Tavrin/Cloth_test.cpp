// Oracles: dummy nodes and gradients worked out directly from the surface;
// a mass-proportional field whose forces must sum to g times the lumped mass.
#include "Tavrin/Cloth.h"

#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3Xd;
using Eigen::Vector3d;
using Orvane::pointsView;

using Orvane::test::MassField;

// Returns an owned copy, so a matrix taken before setState still holds the old surface afterwards.
// The tests below rely on this when they compare before and after.
Matrix3Xd surfacePositions(const Orvane::SoftBody& body) { return body.getTriMeshPositions(); }

TEST(Cloth, StartsFromItsSurface) {
  // 3 by 2 cells of edge 0.5 give 4 * 3 = 12 vertices, 2 * 6 = 12 triangles and an extent of 1.5
  // by 1.0. The counts and the box below follow from these numbers.
  const auto sheet = Orvane::test::makeClothSheet(3, 2, 0.5);
  const auto cloth = Orvane::test::makeClothBody(sheet, 2);
  EXPECT_TRUE(cloth->isCloth());
  EXPECT_EQ(&cloth->asCloth(), cloth.get());
  Orvane::test::expectCheckFailure([&] { cloth->asTissue(); }, "invalid attempt to cast body to tissue");
  EXPECT_EQ(cloth->haldenObjectIndex(), 2);
  EXPECT_EQ(cloth->numSimVerts(), 12);
  // The surface vertices come first, then one dummy node per triangle.
  EXPECT_EQ(cloth->numTetVertices(), 12 + 12);
  // Three rows per surface vertex, 3 * 12. The dummy nodes carry no degrees of freedom of their
  // own.
  EXPECT_EQ(cloth->getMassMatrix()->GetNumRows(), 36);
  // The box holds the flat sheet only, never its dummy nodes above it.
  EXPECT_EQ(cloth->getBoundingBox().min, Vector3d(0, 0, 0));
  EXPECT_EQ(cloth->getBoundingBox().max, Vector3d(1.5, 1.0, 0));
  // Tets of neighbouring triangles share an edge at most, never a face, so all four faces of each
  // of the 12 tets count as surface.
  EXPECT_EQ(cloth->getTetMeshSurfaceTriangles().size(), 4u * 12u);
  for (const Matrix3d& F : cloth->getDeformationGradients()) EXPECT_TRUE(F.isIdentity(1e-14));
  ASSERT_NE(cloth->getInertialDamping(), nullptr);
  EXPECT_EQ(cloth->getInertialDamping()->getCoefficient(), 1.0);
  const Halden::SparseMatrix *C = nullptr, *D = nullptr;
  cloth->getInertialDampingBasis(C, D);
  EXPECT_EQ(C, cloth->getInertialDamping()->getConstraintBlock());
  EXPECT_EQ(D, cloth->getInertialDamping()->getSystemBlock());
  cloth->setInertialDamping(0.0);
  // C and D still hold the blocks from the call above, so they become null only if this call
  // writes them even without damping.
  cloth->getInertialDampingBasis(C, D);
  EXPECT_EQ(C, nullptr);
  EXPECT_EQ(D, nullptr);
  const std::vector<float> areas = cloth->getTriMeshView().vertexAreas();
  EXPECT_EQ(cloth->getVertexAreas(), areas);
  EXPECT_TRUE(cloth->getCacheBytes().empty());
  // A cloth has nothing to cache, so arbitrary bytes are accepted rather than reported as a
  // mismatch.
  EXPECT_TRUE(cloth->restoreCacheBytes({1, 2, 3}));
  Orvane::test::expectCheckFailure([&] { Orvane::test::makeClothBody(sheet, -1); },
                                   "object index must be non-negative");
}

TEST(Cloth, SurfacePointsLieInTheirOwnDummyTet) {
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(2, 2));
  // The weights sum to 3.25 on purpose: they must come back as given, neither normalized nor
  // checked.
  const Orvane::EnclosingTet e = cloth->embedSurfacePoint(5, {7, 3, 1}, Vector3d(0.5, 0.75, 2));
  EXPECT_EQ(e.tetIndex, 5);
  // A 2 by 2 sheet has 9 vertices, so the dummy node of triangle t is node 9 + t, here 14. Its
  // weight is 0 because a surface point lies in the plane of the other three.
  EXPECT_EQ(e.vertexIndices, Eigen::Vector4i(7, 3, 1, 9 + 5));
  EXPECT_EQ(e.weights, Eigen::Vector4d(0.5, 0.75, 2, 0));
  // Without a collision surface the query reads the surface's own triangle.
  Orvane::EnclosingTet q;
  cloth->surfaceTriangleQuery(q, 3, Vector3d(0.2, 0.3, 0.5));
  EXPECT_EQ(q.tetIndex, 3);
  EXPECT_EQ(q.vertexIndices.head<3>(), cloth->getTriMesh().triangles()[3]);
  EXPECT_EQ(q.weights, Eigen::Vector4d(0.2, 0.3, 0.5, 0));
}

// setState places the dummy nodes from the surface stored before the call, but takes their
// velocities from the new ones. Node positions therefore lag the surface by one call, and the
// expected values below depend on that order.
TEST(Cloth, SetStatePlacesTheDummyNodes) {
  const auto sheet = Orvane::test::makeClothSheet(2, 1);
  const auto cloth = Orvane::test::makeClothBody(sheet);
  const int n = cloth->numSimVerts();
  const Matrix3Xd before = surfacePositions(*cloth);
  Matrix3Xd P = before, V = Matrix3Xd::Zero(3, n);
  // Tilting the new surface out of the old plane makes nodes computed from P differ from nodes
  // computed from the old surface, so the two cannot be confused.
  P.row(2).setLinSpaced(n, 0.0, 0.5);
  for (int i = 0; i < n; ++i) V.col(i) = Vector3d(i, 2.0 * i, -1.0);
  cloth->setState(P, V);
  EXPECT_EQ(surfacePositions(*cloth), P);
  const auto nodes = cloth->getTetNodePositions();
  const auto velocities = cloth->getTetNodeVelocities();
  const auto& triangles = cloth->getTriMesh().triangles();
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const Vector3d p0 = before.col(triangles[t][0]), p1 = before.col(triangles[t][1]), p2 = before.col(triangles[t][2]);
    const double longest = std::sqrt(std::max({(p1 - p2).squaredNorm(), (p0 - p2).squaredNorm(), (p0 - p1).squaredNorm()}));
    // Centroid plus half the longest edge along the unit normal. For a right triangle with unit
    // legs the node stands sqrt(2) / 2, about 0.707, above the centroid.
    const Vector3d expected = (p0 + p1 + p2) / 3.0 + 0.5 * longest * (p1 - p0).cross(p2 - p0).normalized();
    EXPECT_LT((nodes.col(n + static_cast<int>(t)) - expected).norm(), 1e-15) << t;
    const Vector3d meanVelocity =
        (V.col(triangles[t][0]) + V.col(triangles[t][1]) + V.col(triangles[t][2])) / 3.0;
    EXPECT_EQ(velocities.col(n + static_cast<int>(t)), meanVelocity) << t;
  }

  // A triangle collapsed to a point in the stored surface: its node stands off
  // along (1, 0, 0) by half the rest triangle's longest edge.
  Matrix3Xd collapsed = P;
  for (int k = 0; k < 3; ++k) collapsed.col(triangles[0][k]) = Vector3d(4, 5, 6);
  // Two calls are needed: the first only stores the collapsed surface, the second places the nodes
  // from it. The zero cross product gives no normal there, hence the fixed direction and the rest
  // length.
  cloth->setState(collapsed, V);
  cloth->setState(P, V);
  const Vector3d rest0 = pointsView(cloth->getRestPositions()).col(triangles[0][0]);
  const Vector3d rest1 = pointsView(cloth->getRestPositions()).col(triangles[0][1]);
  const Vector3d rest2 = pointsView(cloth->getRestPositions()).col(triangles[0][2]);
  const double restLongest =
      std::sqrt(std::max({(rest1 - rest2).squaredNorm(), (rest0 - rest2).squaredNorm(), (rest0 - rest1).squaredNorm()}));
  EXPECT_EQ(cloth->getTetNodePositions().col(n), Vector3d(4 + 0.5 * restLongest, 5, 6));

  // Displacements are surface minus rest, x, y, z per vertex.
  const std::vector<double> u = cloth->getDisplacements();
  ASSERT_EQ(u.size(), 3u * n);
  // Eigen maps column by column, so a 3 x n map reads the flat list as one x, y, z triple per
  // vertex. The last call stored P, not the collapsed surface.
  EXPECT_EQ(Eigen::Map<const Matrix3Xd>(u.data(), 3, n), P - pointsView(cloth->getRestPositions()));
}

TEST(Cloth, WrongStateSizesChangeNothing) {
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(1, 1));
  const Matrix3Xd before = cloth->getTetNodePositions();
  Orvane::test::expectCheckFailure([&] { cloth->setState(Matrix3Xd::Zero(3, 3), Matrix3Xd::Zero(3, 4)); },
                                   "wrong number of state vertex positions");
  // The sheet has 4 vertices, so the positions pass and only the velocities are wrong. Both sizes
  // must be checked before anything is written, or the zero positions would already be in place.
  Orvane::test::expectCheckFailure([&] { cloth->setState(Matrix3Xd::Zero(3, 4), Matrix3Xd::Zero(3, 8)); },
                                   "wrong number of state vertex velocities");
  EXPECT_EQ(Matrix3Xd(cloth->getTetNodePositions()), before);
  EXPECT_FALSE(cloth->isColliderDirty());
}

TEST(Cloth, DensitiesAndFieldForcesGoByVertexArea) {
  const auto sheet = Orvane::test::makeClothSheet(3, 3, 0.5, 0.3);
  const auto cloth = Orvane::test::makeClothBody(sheet);
  const int n = cloth->numSimVerts();
  std::vector<double> rowSums(3 * static_cast<std::size_t>(n));
  // The row sums lump the mass matrix. Row 3 * i is the x row of vertex i, and its sum is that
  // vertex's mass.
  cloth->getMassMatrix()->RowSums(rowSums.data());
  const std::vector<double> densities = cloth->getVertexDensities();
  ASSERT_EQ(densities.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(densities[i], rowSums[3 * i] / cloth->getVertexAreas()[i]) << i;

  // No field, no force.
  for (const Vector3d& f : cloth->computeExternalFieldForces()) EXPECT_EQ(f, Vector3d::Zero());
  // Mass per area times area: each vertex feels g times its lumped mass.
  const Vector3d g(0, 0, -9.8);
  cloth->setExternalForceFields({std::make_shared<MassField>(g)});
  const std::vector<Vector3d> forces = cloth->computeExternalFieldForces();
  // The tolerance scales with the expected force, so light and heavy vertices are held to the same
  // relative error.
  for (int i = 0; i < n; ++i) EXPECT_LT((forces[i] - g * rowSums[3 * i]).norm(), 1e-12 * std::abs(g.z()) * rowSums[3 * i]) << i;

  // A normal field keeps only the part of the force along the vertex normal.
  auto normalField = std::make_shared<MassField>(g);
  normalField->setIsNormal(true);
  cloth->setExternalForceFields({normalField});
  const std::vector<Vector3d> normalForces = cloth->computeExternalFieldForces();
  const Orvane::TriMeshView view = cloth->getTriMeshView();
  for (int i = 0; i < n; ++i) {
    const Vector3d normal = view.vertexNormalSum(i, cloth->getTriMesh().adjacency()).normalized();
    // The normal enters twice, so its sign does not matter. `forces` comes from the plain field
    // with the same g.
    EXPECT_LT((normalForces[i] - normal * normal.dot(forces[i])).norm(), 1e-12) << i;
  }
}

TEST(Cloth, EmbedsPointsWithAWrapOfItsRestSurface) {
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(2, 2));
  Matrix3Xd points(3, 2);
  // The comma initializer fills row by row: the points are (0.3, 0.4, 0.25) and (1.5, 0.2, -0.5),
  // one on each side of the sheet.
  points << 0.3, 1.5, 0.4, 0.2, 0.25, -0.5;
  const Orvane::BodyEmbedding embedding = cloth->embedPoints(points);
  // Alternative 1 of the variant is the surface wrap. Evaluated on the undeformed rest surface, it
  // must give back the points it was built from.
  ASSERT_EQ(embedding.index(), 1u);
  Orvane::StabilizedTriMeshWrap wrap = std::get<1>(embedding);
  EXPECT_EQ(wrap.size(), 2u);
  const std::vector<Vector3d> placed = wrap.computePositions(pointsView(cloth->getRestPositions()));
  for (int i = 0; i < 2; ++i) EXPECT_LT((placed[static_cast<std::size_t>(i)] - points.col(i)).norm(), 1e-6) << i;
}

TEST(Cloth, CollisionSurfaceTakesOverQueriesAndWidensTheBox) {
  const auto sheet = Orvane::test::makeClothSheet(2, 2);
  // Built from the same sheet as the cloth, so the tet and node numbers stored in the embedding
  // also fit the cloth's own tets.
  auto mesh = std::make_shared<TetMesh>(Orvane::test::clothDummyTetMesh(sheet, 800.0, 200.0, 0.5, 2.0, 1.0));
  const auto tree = Orvane::makeTetMeshBVTree(*mesh);
  // One triangle hovering over the sheet and reaching beyond it.
  auto collision = std::make_unique<Orvane::EmbeddedTriMesh>(
      std::vector<Vector3d>{{0.25, 0.25, 0.1}, {2.5, 0.25, 0.1}, {0.25, 1.75, 0.1}},
      std::vector<Eigen::Vector3i>{{0, 1, 2}}, *mesh, *tree);
  const auto cloth = Orvane::test::makeClothBody(sheet, 0, std::move(collision));
  // The componentwise maximum of the sheet's (2, 2, 0) and the triangle's (2.5, 1.75, 0.1): x and
  // z come from the triangle, y from the sheet.
  EXPECT_EQ(cloth->getBoundingBox().max, Vector3d(2.5, 2, 0.1));
  EXPECT_EQ(cloth->getCollisionTriMeshView().numTriangles(), 1);
  EXPECT_EQ(cloth->getCollisionTriMeshSecondView().positions.col(1), Vector3d(2.5, 0.25, 0.1));
  EXPECT_EQ(cloth->getCollider().tree().view.numTriangles(), 1);

  Orvane::EnclosingTet q;
  const Vector3d w(0.6, 0.2, 0.2);
  cloth->surfaceTriangleQuery(q, 0, w);
  ASSERT_GE(q.tetIndex, 0);
  // With these weights the point is (0.7, 0.55, 0.1). It lies above the sheet, so unlike a point
  // on the cloth's own surface it needs a share of the dummy node.
  const Vector3d p = cloth->getCollisionTriMeshSecondView().pointFromBarycentric(0, w);
  const Vector3d reproduced = Orvane::embeddedPoint(cloth->getTetNodeRestPositions(), q.vertexIndices, q.weights);
  EXPECT_LT((reproduced - p).norm(), 1e-12);
  // No weight below zero, up to rounding, means the point lies inside the chosen tet and is not
  // extrapolated from it.
  EXPECT_GE(q.weights.minCoeff(), -1e-12);
}

TEST(Cloth, SurfaceTensionActsOnTheSurfaceVertices) {
  const auto cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(2, 2));
  const int n = cloth->numSimVerts();
  cloth->setSurfaceTensionFactors(std::vector<double>(static_cast<std::size_t>(n), 2.0));
  cloth->setSurfaceTensionEnvelope(0.5);
  Matrix3Xd P = surfacePositions(*cloth);
  // An uneven lift gives the model nonzero displacements to work on.
  P.row(2).setLinSpaced(n, 0.0, 0.3);
  cloth->setState(P, Matrix3Xd::Zero(3, n));
  const Orvane::SurfaceForces result = cloth->computeSurfaceForces();
  ASSERT_EQ(result.forces.size(), 3u * n);
  ASSERT_NE(result.stiffness, nullptr);
  EXPECT_EQ(result.stiffness->GetNumRows(), 3 * n);
  std::vector<double> internal(3 * static_cast<std::size_t>(n));
  const std::vector<double> u = cloth->getDisplacements();
  cloth->surfaceTension().model->computeInternalForces(u.data(), internal.data());
  // The model returns internal forces, while computeSurfaceForces returns what acts on the
  // vertices, hence the opposite sign. Exact equality holds because both start from the same
  // displacements.
  for (std::size_t i = 0; i < internal.size(); ++i) EXPECT_EQ(result.forces[i], -internal[i]) << i;
}

TEST(Cloth, StateUpdateDoesNotDependOnTheThreadCount) {
  const auto sheet = Orvane::test::makeClothSheet(12, 9, 0.3, 0.2);
  const auto run = [&] {
    const auto cloth = Orvane::test::makeClothBody(sheet);
    Matrix3Xd P = surfacePositions(*cloth);
    for (Eigen::Index i = 0; i < P.cols(); ++i) P.col(i) += Vector3d(std::sin(i), 0.1 * std::cos(3.0 * i), 0.2 * i);
    cloth->setState(P, 0.5 * P);
    // The second call places the dummy nodes from the deformed surface the first one stored. With
    // a single call they would come from the flat starting surface, and the uneven shifts would
    // not reach them.
    cloth->setState(1.1 * P, P);
    // The positions are copied into a matrix because the cloth is destroyed when the lambda
    // returns.
    return std::make_pair(Matrix3Xd(cloth->getTetNodePositions()), cloth->getDeformationGradients());
  };
  // Compared without a tolerance: the results must be equal to the last digit, whatever the number
  // of threads.
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, run),
            Orvane::test::withThreads(Orvane::test::kManyThreads, run));
}

}  // namespace
