// Oracles: node volumes summed straight from tet volumes; a mass-proportional
// field whose forces must come to g times the lumped mass; rest-volume scales
// from the determinant of a known rest scale; the embedding reproducing the
// points it was built from.
#include "Tavrin/Tissue.h"

#include <boost/archive/archive_exception.hpp>

#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/MuscleFibers.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::Matrix3d;
using Eigen::Matrix3Xd;
using Eigen::Vector3d;
using Orvane::pointsView;
using Orvane::test::cubeTetMesh;
using Orvane::test::makeTissueBody;

using Orvane::test::MassField;

// Six tets of 8/6 each take the sample occupancies in order. A node's rest volume is the sum, over
// the tets it belongs to, of a quarter of the tet volume times the clamped occupancy, not the
// value passed in.
TEST(Tissue, OccupancyIsClampedAndWeighsTheNodeVolumes) {
  auto mesh = cubeTetMesh(1, 2.0);  // 6 tets of volume 8/6
  Orvane::test::TissueOptions options;
  options.occupancies = {0.0f, 0.01f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.7f, 1.0f};
  const auto tissue = makeTissueBody(mesh, std::move(options));
  // The lower bound is 0.02: 0, 0.01 and NaN all end there, while 1.7 drops to 1. NaN compares
  // false with both bounds, so a plain std::clamp would let it through and spoil the volumes of
  // the nodes around that tet.
  EXPECT_EQ(tissue->getTetOccupancy(), (std::vector<float>{0.02f, 0.02f, 0.02f, 0.5f, 1.0f, 1.0f}));
  std::vector<double> expected(8, 0.0);
  for (int t = 0; t < 6; ++t) {
    for (int k = 0; k < 4; ++k) {
      // The tet with occupancy 0.5 gives each of its corners 0.5 * 1.3333 / 4 = 0.1667, and one
      // clamped to 0.02 still gives 0.0067. A node touched only by tets of occupancy 0 therefore
      // keeps a volume above zero.
      expected[static_cast<std::size_t>(mesh->getVertexIndices(t)[k])] +=
          tissue->getTetOccupancy()[static_cast<std::size_t>(t)] * (8.0 / 6.0) / 4.0;
    }
  }
  for (std::size_t v = 0; v < 8; ++v) EXPECT_NEAR(tissue->getTetNodeVolumesRest()[v], expected[v], 1e-6) << v;

  // Fresh options are needed here, since the first set was moved into the body above. The mesh is
  // shared and can be used again.
  Orvane::test::TissueOptions wrongCount;
  wrongCount.occupancies = {1.0f, 1.0f};
  Orvane::test::expectCheckFailure([&] { makeTissueBody(mesh, std::move(wrongCount)); },
                                   "a tissue of 6 tets was given 2 occupancies");
  // A surface without vertices: no body.
  Orvane::test::expectCheckFailure(
      [&] {
        // Only the surface is at fault in this call: the embedding names the right node count and
        // there are six occupancies for six tets, so no other size check can be the one that
        // fires.
        Orvane::EmbeddedTriMesh empty({}, {}, Orvane::TetMeshEmbedding({}, {}, {}, mesh->getNumVertices()));
        Orvane::Tissue(0, mesh, Orvane::makeTetMeshBVTree(*mesh), std::move(empty), {}, nullptr,
                       Orvane::SoftBodyMaterialParameters{}, {}, std::vector<float>(6, 1.0f));
      },
      "Soft body's surface triangle mesh has zero vertices");
  Orvane::test::TissueOptions negative;
  negative.objectIndex = -1;
  Orvane::test::expectCheckFailure([&] { makeTissueBody(mesh, std::move(negative)); },
                                   "object index must be non-negative");
}

// Two cells of 0.5 along each edge give a unit cube with 3 * 3 * 3 = 27 nodes. The surface has one
// vertex fewer, because the centre node lies on no face.
TEST(Tissue, StartsAtRest) {
  const auto tissue = makeTissueBody(cubeTetMesh(2, 0.5));
  EXPECT_FALSE(tissue->isCloth());
  EXPECT_EQ(&tissue->asTissue(), tissue.get());
  Orvane::test::expectCheckFailure([&] { tissue->asCloth(); }, "invalid attempt to cast body to cloth");
  EXPECT_EQ(tissue->numSimVerts(), 27);
  EXPECT_EQ(tissue->numTriVerts(), 26);
  EXPECT_EQ(tissue->getBoundingBox().min, Vector3d(0, 0, 0));
  EXPECT_EQ(tissue->getBoundingBox().max, Vector3d(1, 1, 1));
  // Six cube faces of 2 * 2 squares, two triangles per square, make 48. This counts boundary faces
  // only, although the mesh happens to have 6 * 8 = 48 tets as well.
  EXPECT_EQ(tissue->getTetMeshSurfaceTriangles().size(), 6u * 8u);
  for (const Matrix3d& F : tissue->getDeformationGradients()) EXPECT_TRUE(F.isIdentity(1e-14));
  EXPECT_TRUE(tissue->getVolumeConservation().isInactive());
  EXPECT_EQ(tissue->getInertialDamping()->numModes(), 12);
  for (double u : tissue->getDisplacements()) EXPECT_EQ(u, 0.0);
  // Volume conservation is still inactive at this point. The loop runs over the block's own row
  // count, so a block without rows passes too; rows that do exist must ask for no correction at
  // rest.
  const Orvane::VolumeConstraintBlock block = tissue->computeVolumeConservation();
  for (int i = 0; i < block.numRows; ++i) EXPECT_EQ(block.rightHandSide[i], 0.0) << i;
}

// The mesh has 8 nodes, and each call gets exactly one argument of the wrong size, so the message
// shows which check fired.
TEST(Tissue, StateSizesAreChecked) {
  const auto tissue = makeTissueBody(cubeTetMesh(1));
  Orvane::test::expectCheckFailure([&] { tissue->setState(Matrix3Xd::Zero(3, 7), Matrix3Xd::Zero(3, 8)); },
                                   "wrong number of state vertex positions");
  Orvane::test::expectCheckFailure([&] { tissue->setState(Matrix3Xd::Zero(3, 8), Matrix3Xd::Zero(3, 9)); },
                                   "wrong number of state vertex velocities");
  // The second refused call carried positions of the right size, all zero. Had they been stored
  // before the velocities were checked, the nodes would now sit at the origin, so both sizes have
  // to be checked before anything is written.
  EXPECT_EQ(Matrix3Xd(tissue->getTetNodePositions()), Matrix3Xd(tissue->getTetNodeRestPositions()));
  Orvane::test::expectCheckFailure([&] { tissue->setVolumeConservation(1.0, std::vector<float>(5, 1.0f)); },
                                   "bad tet weights array length");
}

// Fibers and volume conservation both depend on the rest transforms, and prepareForStep is the
// call that passes them on. Each block below builds its own tissue and compares the state before
// and after that call.
TEST(Tissue, PrepareForStepHandsOnTheCombinedRestTransforms) {
  // Without anything that transforms: no rest matrices, and volume scales of 1.
  {
    auto mesh = cubeTetMesh(1);
    Orvane::test::TissueOptions options;
    options.fibers.push_back(Orvane::test::randomFiber(*mesh, 1.0f, 0.5f, 7107));
    const auto tissue = makeTissueBody(mesh, std::move(options));
    tissue->setVolumeConservation(1.0, std::vector<float>(6, 1.0f));
    ASSERT_FALSE(tissue->getVolumeConservation().isInactive());
    // This has to be a copy taken before prepareForStep, as the call may rescale the volumes in
    // place and a reference would then compare them with themselves.
    const std::vector<double> restVolumes = tissue->getVolumeConservation().restVertexVolumes();
    tissue->prepareForStep(1.0f / 24, false);
    // An empty list stands for identity in all tets, so the fiber model is spared six identity
    // matrices.
    EXPECT_TRUE(tissue->getFibers()[0]->getRestDeformations().empty());
    for (std::size_t v = 0; v < restVolumes.size(); ++v) {
      EXPECT_NEAR(tissue->getVolumeConservation().restVertexVolumes()[v], restVolumes[v], 1e-16) << v;
    }
  }
  // A rest scale of 1.1: every tet's rest transform 1.1 I, rest volumes × 1.331.
  {
    auto mesh = cubeTetMesh(1, 1.0, 1.1);
    Orvane::test::TissueOptions options;
    options.fibers.push_back(Orvane::test::randomFiber(*mesh, 1.0f, 0.5f, 7108));
    const auto tissue = makeTissueBody(mesh, std::move(options));
    tissue->setVolumeConservation(1.0, std::vector<float>(6, 1.0f));
    // The baseline is read after setVolumeConservation and before prepareForStep, so it does not
    // contain the rest scale yet. The factor expected below comes from prepareForStep alone.
    const std::vector<double> restVolumes = tissue->getVolumeConservation().restVertexVolumes();
    tissue->prepareForStep(1.0f / 24, false);
    const auto& matrices = tissue->getFibers()[0]->getRestDeformations();
    ASSERT_EQ(matrices.size(), 6u);
    for (const auto& M : matrices) EXPECT_TRUE(M.isApprox(1.1 * Matrix3d::Identity(), 1e-14));
    for (std::size_t v = 0; v < restVolumes.size(); ++v) {
      // The volume scale of a tet is the determinant of its rest transform, 1.1 * 1.1 * 1.1 =
      // 1.331. All six tets share it, so each node volume grows by the same factor however the
      // tets are weighted at the node.
      EXPECT_NEAR(tissue->getVolumeConservation().restVertexVolumes()[v], 1.331 * restVolumes[v], 1e-14) << v;
    }
  }
}

// The cache bytes are the stored targets of the rest shape blender and nothing else. Without a
// blender there are no bytes, and restoring an empty array succeeds without creating one.
TEST(Tissue, CacheBytesGoThroughTheBlender) {
  const auto tissue = makeTissueBody(cubeTetMesh(1));
  EXPECT_TRUE(tissue->getCacheBytes().empty());
  EXPECT_TRUE(tissue->restoreCacheBytes({}));
  EXPECT_EQ(tissue->getRestShapeBlender(), nullptr);
  // Bytes that are no stored targets: the blender is made first, then the
  // archive refuses them.
  EXPECT_THROW(tissue->restoreCacheBytes({1, 2, 3}), boost::archive::archive_exception);
  // The blender made for the refused bytes stays in place after the exception, and
  // getOrCreateRestShapeBlender returns that same object. It holds no targets, so the cache bytes
  // are still empty.
  ASSERT_NE(tissue->getRestShapeBlender(), nullptr);
  EXPECT_EQ(tissue->getOrCreateRestShapeBlender(), tissue->getRestShapeBlender());
  EXPECT_TRUE(tissue->getCacheBytes().empty());
  // The targets travel in the cache bytes and come back in another tissue.
  tissue->getRestShapeBlender()->setTargetWeight(7, 0.5);
  // Setting a weight for id 7 was enough to create a target, so there is now something to store.
  // The char data of saveTargets reappears here byte for byte as std::uint8_t.
  const std::vector<std::uint8_t> bytes = tissue->getCacheBytes();
  const std::vector<char> stored = tissue->getRestShapeBlender()->saveTargets();
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(stored.begin(), stored.end()));
  const auto other = makeTissueBody(cubeTetMesh(1));
  EXPECT_TRUE(other->restoreCacheBytes(bytes));
  ASSERT_NE(other->getRestShapeBlender(), nullptr);
  EXPECT_TRUE(other->getRestShapeBlender()->hasTarget(7));
  // The blender's rest deformation (identity here) now reaches the models.
  tissue->prepareForStep(0.1f, true);
  // Clearing comes after a step that used the blender's deformation, and getRestShapeBlender is
  // back to null as it was for the new tissue.
  tissue->clearRestShapeBlender();
  EXPECT_EQ(tissue->getRestShapeBlender(), nullptr);
}

// Both halves rest on the row sums of the mass matrix, which are the lumped masses. The matrix has
// three rows per node, and entry 3 * i is the x row of node i.
TEST(Tissue, DensitiesAndVolumeFieldForcesGoByNodeVolume) {
  const auto tissue = makeTissueBody(cubeTetMesh(2, 0.5));
  const int n = tissue->numSimVerts();
  std::vector<double> rowSums(3 * static_cast<std::size_t>(n));
  tissue->getMassMatrix()->RowSums(rowSums.data());
  const std::vector<double> densities = tissue->getVertexDensities();
  // Exact equality holds because the density is this very quotient, lumped mass over rest volume
  // of the node. The volume already includes the occupancy.
  for (int i = 0; i < n; ++i) EXPECT_EQ(densities[i], rowSums[3 * i] / tissue->getTetNodeVolumesRest()[i]) << i;

  const Vector3d g(0, -9.8, 0);
  tissue->setExternalForceFields({std::make_shared<MassField>(g)});
  const std::vector<Vector3d> forces = tissue->computeExternalFieldForces();
  // The bound is relative: 1e-12 of the size of the expected force, 9.8 times the node's mass. A
  // fixed bound would be too loose for the light nodes at the cube's corners.
  for (int i = 0; i < n; ++i) EXPECT_LT((forces[i] - g * rowSums[3 * i]).norm(), 1e-12 * 9.8 * rowSums[3 * i]) << i;
}

TEST(Tissue, NormalFieldForcesReachTheNodesThroughTheEmbedding) {
  const auto tissue = makeTissueBody(cubeTetMesh(1));
  const Vector3d g(0.3, -2, 1);
  tissue->setExternalForceFields({std::make_shared<MassField>(g, true)});
  const std::vector<Vector3d> forces = tissue->computeExternalFieldForces();

  // Every surface vertex has the same mass, M's total over 3 n; its force is
  // the part of g m along its normal, times its area and 0.001, shared among
  // its tet's nodes by weight, at least 1e-8 each.
  const Orvane::TriMeshView view = tissue->getTriMeshView();
  const int n = view.numVertices();
  // The matrix carries each mass once per axis, so its sum is three times the total mass. Dividing
  // by n then gives all 8 surface vertices an equal share, whatever their areas.
  const double mass = tissue->getMassMatrix()->SumEntries() / 3.0 / n;
  const std::vector<float> areas = view.vertexAreas();
  const Orvane::TetMeshEmbedding& embedding = tissue->getTriMesh().embedding();
  std::vector<Vector3d> expected(8, Vector3d::Zero());
  for (int j = 0; j < n; ++j) {
    // The sum over adjacent triangles is not of unit length, so it is normalized before the
    // projection. Its sign does not matter, since the normal enters the force twice.
    const Vector3d normal = view.vertexNormalSum(j, tissue->getTriMesh().adjacency()).normalized();
    const Vector3d s = normal * normal.dot(g * mass) * (areas[static_cast<std::size_t>(j)] * 0.001);
    for (int k = 0; k < 4; ++k) {
      // The floor is applied without normalizing again. A vertex with weights (1, 0, 0, 0) hands
      // out 1.00000003 times its force, and the three nodes of weight 0 still get a tiny part.
      const double w = std::max<double>(embedding.weights()[static_cast<std::size_t>(j)][k], 1e-8);
      expected[static_cast<std::size_t>(embedding.indices()[static_cast<std::size_t>(j)][k])] += w * s;
    }
  }
  for (std::size_t i = 0; i < 8; ++i) EXPECT_LT((forces[i] - expected[i]).norm(), 1e-15) << i;
}

TEST(Tissue, EmbedsPointsInItsRestTets) {
  const auto tissue = makeTissueBody(cubeTetMesh(2, 0.5));
  Matrix3Xd points(3, 3);
  // Eigen fills the matrix row by row, so the points are (0.1, 0.2, 0.3), (0.9, 0.45, 0.7) and
  // (0.5, 1.2, 0.5). The last one lies above the unit cube and must be reproduced by extrapolating
  // from a tet.
  points << 0.1, 0.9, 0.5, 0.2, 0.45, 1.2, 0.3, 0.7, 0.5;
  const Orvane::BodyEmbedding embedding = tissue->embedPoints(points);
  // The index is asserted first because std::get throws when the variant holds another
  // alternative.
  ASSERT_EQ(embedding.index(), 0u);
  const auto placed = std::get<0>(embedding).embeddedPositions(tissue->getTetNodeRestPositions());
  for (int i = 0; i < 3; ++i) EXPECT_LT((placed[static_cast<std::size_t>(i)] - points.col(i)).norm(), 1e-6) << i;

  // A surface point: found from the triangle's rest corners alone.
  const Vector3d w(0.2, 0.3, 0.5);
  // Neither -7 nor 99 is a vertex of this surface of 26 vertices, so reading corners through them
  // would go out of bounds. Triangle index 4 and the barycentric weights have to be enough.
  const Orvane::EnclosingTet e = tissue->embedSurfacePoint(4, Eigen::Vector3i(-7, 99, 3), w);
  const Vector3d p = tissue->getTriMeshSecondView().pointFromBarycentric(4, w);
  ASSERT_GE(e.tetIndex, 0);
  EXPECT_LT((Orvane::embeddedPoint(tissue->getTetNodeRestPositions(), e.vertexIndices, e.weights) - p).norm(), 1e-12);
}

// The collision surface is a single triangle that sticks out of the cube to x = -0.5. The bounding
// box and the triangle queries must use it, while getTriMeshView keeps showing the 12 triangles of
// the cube.
TEST(Tissue, CollisionSurfaceTakesOverQueriesAndWidensTheBox) {
  auto mesh = cubeTetMesh(1);
  const auto tree = Orvane::makeTetMeshBVTree(*mesh);
  Orvane::test::TissueOptions options;
  options.collisionMesh = std::make_unique<Orvane::EmbeddedTriMesh>(
      std::vector<Vector3d>{{-0.5, 0.2, 0.5}, {0.5, 0.2, 0.5}, {0.5, 0.8, 0.5}}, std::vector<Eigen::Vector3i>{{0, 1, 2}},
      *mesh, *tree);
  const auto tissue = makeTissueBody(mesh, std::move(options));
  EXPECT_EQ(tissue->getBoundingBox().min, Vector3d(-0.5, 0, 0));
  EXPECT_EQ(tissue->getCollisionTriMeshView().numTriangles(), 1);
  EXPECT_EQ(tissue->getTriMeshView().numTriangles(), 12);
  Orvane::EnclosingTet q;
  // The weights (0, 1, 0) pick the second corner of triangle 0, which is (0.5, 0.2, 0.5) on the
  // collision surface. Triangle 0 of the cube's surface has no such corner, so the result shows
  // which mesh was asked.
  tissue->surfaceTriangleQuery(q, 0, Vector3d(0, 1, 0));
  ASSERT_GE(q.tetIndex, 0);
  EXPECT_LT((Orvane::embeddedPoint(tissue->getTetNodeRestPositions(), q.vertexIndices, q.weights) -
             Vector3d(0.5, 0.2, 0.5)).norm(), 1e-12);

  // The collision surface follows the nodes.
  Matrix3Xd P = tissue->getTetNodePositions();
  P.row(0) *= 2.0;
  tissue->setState(P, Matrix3Xd::Zero(3, 8));
  // Doubling x is a linear map, and an embedded point follows it even outside the cube, so -0.5
  // becomes -1 while y and z stay. The box has to be rebuilt from the moved collision vertices
  // too.
  EXPECT_LT((tissue->getCollisionTriMeshView().positions.col(0) - Vector3d(-1, 0.2, 0.5)).norm(), 1e-7);
  EXPECT_LT((tissue->getBoundingBox().min - Vector3d(-1, 0, 0)).norm(), 1e-7);
}

TEST(Tissue, SurfaceForceSlots) {
  const auto tissue = makeTissueBody(cubeTetMesh(1));
  const int n = tissue->numTriVerts();
  Orvane::test::expectCheckFailure([&] { tissue->setPressureFactors(std::vector<double>(3, 1.0)); },
                                   "data array length 3 doesn't match embedded surface vertex count 8");
  {
    const Orvane::SurfaceForces none = tissue->computeSurfaceForces();
    EXPECT_TRUE(none.forces.empty());
    EXPECT_EQ(none.stiffness, nullptr);
  }
  // Magnitudes up to 1e-12 count as zero, with either sign. A single factor of 2e-12 is enough to
  // fill the slot and create its model.
  std::vector<double> factors(static_cast<std::size_t>(n), 1e-12);
  factors[3] = -1e-12;
  tissue->setPressureFactors(factors);
  EXPECT_TRUE(tissue->pressure().isZero);
  factors[3] = 2e-12;
  tissue->setPressureFactors(factors);
  EXPECT_FALSE(tissue->pressure().isZero);
  ASSERT_NE(tissue->pressure().model, nullptr);
  EXPECT_FALSE(tissue->pressure().isActive());  // envelope still 0
  // NaN is not equal to 0, so the slot counts as active with it. The finite envelope set further
  // down replaces it before any force is computed.
  tissue->setPressureEnvelope(std::nan(""));
  EXPECT_TRUE(tissue->pressure().isActive());

  // On the closed cube the pressure forces sum to zero; the slot hands on
  // minus the model's internal forces.
  tissue->setPressureFactors(std::vector<double>(static_cast<std::size_t>(n), 3.0));
  tissue->setPressureEnvelope(2.0);
  const Orvane::SurfaceForces pressure = tissue->computeSurfaceForces();
  ASSERT_EQ(pressure.forces.size(), 24u);
  EXPECT_EQ(pressure.stiffness, nullptr);
  std::vector<double> internal(24, 0.0);
  std::vector<double> u = tissue->getDisplacements();
  tissue->pressure().model->computeInternalForces(u.data(), internal.data());
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(pressure.forces[i], -internal[i]) << i;
  Vector3d sum = Vector3d::Zero();
  for (int v = 0; v < 8; ++v) sum += Eigen::Map<const Vector3d>(&pressure.forces[3 * static_cast<std::size_t>(v)]);
  EXPECT_LT(sum.norm(), 1e-12);
  // Without this line an array of zeros would pass the sum test above.
  EXPECT_NE(pressure.forces[0], 0.0);

  // An envelope of 0 switches the force off; the model stays and comes back.
  const Orvane::BodySurfaceForceModel* model = tissue->pressure().model.get();
  tissue->setPressureEnvelope(0.0);
  EXPECT_TRUE(tissue->computeSurfaceForces().forces.empty());
  EXPECT_EQ(tissue->pressure().model.get(), model);
  tissue->setPressureEnvelope(2.0);
  // Switching back on must give bitwise the same forces, as neither the factors nor the
  // displacements have changed.
  EXPECT_EQ(tissue->computeSurfaceForces().forces, pressure.forces);
  // All zeros delete it; a wrong length leaves the slot alone.
  Orvane::test::expectCheckFailure([&] { tissue->setPressureFactors({}); },
                                   "data array length 0 doesn't match embedded surface vertex count 8");
  // An empty array is refused like any other wrong length and is not a way to clear the slot. The
  // unchanged pointer shows that the length is checked before the model is touched.
  EXPECT_EQ(tissue->pressure().model.get(), model);
  tissue->setPressureFactors(std::vector<double>(static_cast<std::size_t>(n), 0.0));
  EXPECT_TRUE(tissue->pressure().isZero);
  EXPECT_EQ(tissue->pressure().model, nullptr);
  // The envelope is kept apart from the factors, so deleting the model leaves it at 2.
  EXPECT_EQ(tissue->pressure().envelope, 2.0);

  // Surface tension brings its stiffness, and field forces join the sum.
  tissue->setSurfaceTensionFactors(std::vector<double>(static_cast<std::size_t>(n), 1.0));
  tissue->setSurfaceTensionEnvelope(1.0);
  ASSERT_NE(tissue->surfaceTension().stiffness, nullptr);
  const Orvane::SurfaceForces tension = tissue->computeSurfaceForces();
  // The result points at the matrix owned by the slot and holds no copy, so it may be used only as
  // long as the slot keeps that matrix.
  EXPECT_EQ(tension.stiffness, tissue->surfaceTension().stiffness.get());
  EXPECT_EQ(tension.forces.size(), 24u);
  tissue->setExternalForceFields({std::make_shared<MassField>(Vector3d(0, 0, -1))});
  const Orvane::SurfaceForces withField = tissue->computeSurfaceForces();
  const std::vector<Vector3d> field = tissue->computeExternalFieldForces();
  // Forces are a flat array of three numbers per node, while the field gives one vector per node:
  // entry 7 is node 2, axis y. Pressure has no part in the sum, as its factors were set to zero
  // above.
  for (std::size_t i = 0; i < 24; ++i) EXPECT_NEAR(withField.forces[i], tension.forces[i] + field[i / 3][i % 3], 1e-12);
}

// 216 and 24389 nodes: a state of fewer than 65536 coordinates is compared and
// copied on the calling thread, a larger one in parallel. Either way a change
// in only the last coordinate, of a position or of a velocity, is taken, and
// the same state again is not.
TEST(Tissue, StateChangesInTheLastCoordinateAreSeenOnBothSidesOfTheParallelSize) {
  // 6 * 6 * 6 = 216 nodes have 648 coordinates and 29 * 29 * 29 = 24389 nodes have 73167, one size
  // on each side of 65536.
  for (const int cells : {5, 28}) {
    const auto tissue = makeTissueBody(cubeTetMesh(cells, 1.0 / cells));
    for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
      SCOPED_TRACE(testing::Message() << cells << " cells, " << threads << " threads");
      Orvane::test::withThreads(threads, [&] {
        const Matrix3Xd rest = tissue->getTetNodeRestPositions();
        const Eigen::Index last = rest.cols() - 1;
        const Matrix3Xd still = Matrix3Xd::Zero(3, rest.cols());
        // Updating the tree clears the dirty flag, so the flag tells below whether setState took a
        // change. Setting the rest state again must leave it clear.
        tissue->updateTetPositionTree();
        tissue->setState(rest, still);
        EXPECT_FALSE(tissue->isTetTreeDirty());

        Matrix3Xd moved = rest;
        moved(2, last) += 0.25;
        tissue->setState(moved, still);
        EXPECT_TRUE(tissue->isTetTreeDirty());
        EXPECT_EQ(Matrix3Xd(tissue->getTetNodePositions()), moved);

        // The tree is made clean again so that a dirty flag after the next setState can come only
        // from the velocity, the positions being the same.
        tissue->updateTetPositionTree();
        Matrix3Xd moving = still;
        moving(2, last) = 1.0;
        tissue->setState(moved, moving);
        EXPECT_TRUE(tissue->isTetTreeDirty());
        EXPECT_EQ(Matrix3Xd(tissue->getTetNodeVelocities()), moving);

        // The tissue is shared by both thread counts, so it has to be back at rest before the next
        // round starts.
        tissue->resetToRest();
        EXPECT_EQ(Matrix3Xd(tissue->getTetNodePositions()), rest);
        EXPECT_EQ(Matrix3Xd(tissue->getTetNodeVelocities()), still);
        return 0;
      });
    }
  }
}

// With 648 coordinates the state itself is copied on the calling thread, so what is compared here
// is the work after it: deformation gradients, surface positions and the box. Each run builds its
// own tissue and moves the nodes by a fixed formula, and the results must match exactly.
TEST(Tissue, StateUpdateDoesNotDependOnTheThreadCount) {
  const auto run = [] {
    const auto tissue = makeTissueBody(cubeTetMesh(5, 0.2));
    Matrix3Xd P = tissue->getTetNodePositions();
    for (Eigen::Index i = 0; i < P.cols(); ++i) P.col(i) += 0.05 * Vector3d(std::sin(i), std::cos(2.0 * i), std::sin(3.0 * i));
    tissue->setState(P, 0.5 * P);
    return std::make_tuple(tissue->getDeformationGradients(), tissue->getTriMesh().positions(),
                           tissue->getBoundingBox().min, tissue->getBoundingBox().max);
  };
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, run),
            Orvane::test::withThreads(Orvane::test::kManyThreads, run));
}

}  // namespace
