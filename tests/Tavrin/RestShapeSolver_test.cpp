/*
 * Fits a tissue tet mesh to sculpted copies of its boundary surface and checks the stretch matrix
 * per tet that a weighted blend of those fits gives. A rig owns the mesh, a tree over it and the
 * embedded surface, and builds solvers from them. A typical test sets a target's shape and weight,
 * calls the blend, which fits weighted targets that are not yet solved, and then reads the solved
 * flag, tet positions and log-stretches. Further tests cover what drops or keeps a fit, failed
 * fits, the stored bytes and independence from the thread count.
 */
#include "Tavrin/RestShapeSolver.h"

#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include "Tavrin/SpatialStructures.h"
#include "fixtures/ArchiveBytes.h"
#include "fixtures/LogCapture.h"
#include "fixtures/SoftBodies.h"
#include "fixtures/Threads.h"
#include "fixtures/VolumetricMeshes.h"

namespace {

using Orvane::RestShapeSolver;
using Matrix = RestShapeSolver::Matrix;
using Points = std::vector<Eigen::Vector3d>;

/// A cube grid tissue mesh with its boundary surface embedded in it.
struct Rig {
  // The tree is built from the mesh and the surface from both, so this works only while the
  // members are declared in that order: C++ initialises members in declaration order, whatever the
  // order written here.
  explicit Rig(std::shared_ptr<TetMesh> tetMesh)
      : mesh(std::move(tetMesh)),
        tree(Orvane::makeTetMeshBVTree(*mesh)),
        surface(Orvane::test::boundarySurface(*mesh, *tree)) {}
  // Delegates to the constructor above. The default of 2 cells gives the cube of edge 2 whose
  // centre is the default centre of `scaled`; tests that use one cell pass their own centre.
  explicit Rig(int cells = 2) : Rig(Orvane::test::cubeTetMesh(cells)) {}

  // The solver gets a reference to the mesh and a view of the surface arrays, both owned by the
  // rig. Tests therefore keep the rig alive for as long as they use the solver.
  std::unique_ptr<RestShapeSolver> makeSolver() const {
    return std::make_unique<RestShapeSolver>(
        *mesh, Orvane::TriMeshView(surface.restPositions(), surface.triangles()), surface.embedding());
  }
  /// The rest surface scaled about `centre`.
  Points scaled(double factor, const Eigen::Vector3d& centre = Eigen::Vector3d(1, 1, 1)) const {
    // Works on a copy, so the rest surface stays as it was for later calls. With factor 1.1 about
    // (1, 1, 1), a point at the origin moves to (-0.1, -0.1, -0.1).
    Points out = surface.restPositions();
    for (auto& p : out) p = centre + factor * (p - centre);
    return out;
  }

  // Keep this order of members: `tree` and `surface` are initialised from the ones above them.
  std::shared_ptr<TetMesh> mesh;
  std::shared_ptr<Orvane::TetMeshBVTree> tree;
  Orvane::EmbeddedTriMesh surface;
};

/// (F^T F)^(1/2) of tet t for the fitted tet positions.
Matrix stretchOf(const TetMesh& mesh, const Points& y, int t) {
  // The columns of D and Y are the three edges from the fourth vertex, at rest and fitted. Taking
  // differences removes any translation. D is inverted below, so the rest tet must have a volume.
  const int* v = mesh.getVertexIndices(t);
  Eigen::Matrix3d D, Y;
  for (int k = 0; k < 3; ++k) {
    D.col(k) = mesh.getVertex(v[k]) - mesh.getVertex(v[3]);
    Y.col(k) = y[static_cast<std::size_t>(v[k])] - y[static_cast<std::size_t>(v[3])];
  }
  // F maps rest edges to fitted edges, since F * D = Y.
  const Eigen::Matrix3d F = Y * D.inverse();
  // F^T F is symmetric, and a rotation R in front of F cancels in it because R^T R is the
  // identity. Its eigenvalues are the squared stretches, so a uniform scale of 1.1 gives 1.21
  // three times and the root brings back 1.1.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(F.transpose() * F);
  return eigen.eigenvectors() * eigen.eigenvalues().cwiseSqrt().asDiagonal() * eigen.eigenvectors().transpose();
}

/// The warning texts only (the linear solver logs its own errors).
std::vector<std::string> warnings(const Orvane::test::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& m : log.messages()) {
    if (m.verbosity == corelog::Verbosity_WARNING) out.push_back(m.message);
  }
  return out;
}

// The largest absolute difference in one entry over all matrices, not a matrix norm. Comparing the
// result with 0.0 by EXPECT_EQ therefore asks for exact equality of the entries.
double maxDeviation(const std::vector<Matrix>& matrices, const Matrix& reference) {
  double worst = 0.0;
  for (const Matrix& m : matrices) worst = std::max(worst, (m - reference).cwiseAbs().maxCoeff());
  return worst;
}

// The expected surface scale divides the area 24 by 2, the edge of the cube and the cube root of
// its volume 8, not by the volume itself.
TEST(RestShapeSolver, ConstructionDefaultsAndMeans) {
  const Rig rig;
  const auto solver = rig.makeSolver();
  EXPECT_EQ(solver->settings().maxIterations, 20);
  EXPECT_EQ(solver->settings().tolerance, 1e-8);
  EXPECT_EQ(solver->settings().surfacePenalty, 1e8);
  EXPECT_EQ(solver->settings().compressionResistance, 20000.0);
  EXPECT_DOUBLE_EQ(solver->meanYoungsModulus(), 1e4);
  // The cube of edge 2 has surface area 24 and volume 8.
  EXPECT_NEAR(solver->surfaceScale(), 24.0 / 2.0, 1e-5);
  EXPECT_TRUE(solver->targets().empty());

  // Two materials, the second on every third tet: the volume-weighted mean.
  const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2);
  // The two materials differ only in Young's modulus, 1e4 against 4e4, so the mean computed below
  // can only be moved by how the tets are shared out.
  const VolumetricMesh::ENuMaterial soft("soft", 1000.0, 1e4, 0.4), stiff("stiff", 1000.0, 4e4, 0.4);
  const VolumetricMesh::Material* materials[2] = {&soft, &stiff};
  std::set<int> softTets, stiffTets;
  // The conditional picks the set and the insert then applies to it: tets 0, 3, 6 and so on are
  // stiff. The two sets are disjoint and together cover the grid.
  for (int t = 0; t < grid.numTets(); ++t) (t % 3 == 0 ? stiffTets : softTets).insert(t);
  const VolumetricMesh::Set softSet("soft", softTets), stiffSet("stiff", stiffTets);
  const VolumetricMesh::Set* sets[2] = {&softSet, &stiffSet};
  // The regions pair material 0 with set 0 and material 1 with set 1, matching the order of the
  // arrays passed to the mesh.
  const VolumetricMesh::Region softRegion(0, 0), stiffRegion(1, 1);
  const VolumetricMesh::Region* regions[2] = {&softRegion, &stiffRegion};
  const auto mixed = std::make_shared<TetMesh>(grid.numVertices, grid.positions.data(), grid.numTets(),
                                               grid.tets.data(), 2, materials, 2, sets, 2, regions);
  // Computes the mean independently of the solver. For three tets of equal volume, one of them
  // stiff, it would be (4e4 + 1e4 + 1e4) / 3 = 2e4.
  double weighted = 0.0, volume = 0.0;
  for (int t = 0; t < mixed->getNumElements(); ++t) {
    const int* v = mixed->getVertexIndices(t);
    const double V = Orvane::tetVolume(mixed->getVertex(v[0]), mixed->getVertex(v[1]), mixed->getVertex(v[2]),
                                       mixed->getVertex(v[3]));
    weighted += V * (t % 3 == 0 ? 4e4 : 1e4);
    volume += V;
  }
  // The temporary rig lives until the end of the full expression, so the solver can still use its
  // mesh while the mean is read.
  EXPECT_NEAR(Rig(mixed).makeSolver()->meanYoungsModulus(), weighted / volume, 1e-9);
}

TEST(RestShapeSolver, RefusesMeshesWithoutVolume) {
  // Twelve zeros put all four vertices at the origin, so the single tet has volume 0. The surface
  // and embedding have matching sizes, three entries each, which leaves the missing volume as the
  // reason to throw.
  const std::vector<double> flat(12, 0.0);
  const std::vector<int> tet{0, 1, 2, 3};
  const auto mesh = Orvane::test::tissueTetMesh(flat, tet);
  const Points surface(3, Eigen::Vector3d::Zero());
  const std::vector<Eigen::Vector3i> triangles{{0, 1, 2}};
  const Orvane::TetMeshEmbedding embedding({3, Eigen::Vector4f(1, 0, 0, 0)}, {3, Eigen::Vector4i(0, 1, 2, 3)},
                                           {0, 0, 0}, 4);
  EXPECT_THROW(RestShapeSolver(*mesh, Orvane::TriMeshView(surface, triangles), embedding), std::runtime_error);
}

// Without targets, or with weight 0 only: the identity, exactly.
TEST(RestShapeSolver, NoWeightedTargetsBlendToIdentity) {
  const Rig rig;
  const auto solver = rig.makeSolver();
  EXPECT_EQ(maxDeviation(solver->blend(), Matrix::Identity()), 0.0);
  solver->setTargetShape(3, rig.scaled(1.2));
  solver->setTargetWeight(3, 0.0);
  EXPECT_EQ(maxDeviation(solver->blend(), Matrix::Identity()), 0.0);
  // Still unsolved after the blend: a weight of 0 does not trigger a fit.
  EXPECT_FALSE(solver->target(3).solved);
}

// Fitting the rest surface itself stays at rest with zero log-stretches; a
// second fit of the solved target changes nothing.
TEST(RestShapeSolver, RestTargetFitsToRest) {
  const Rig rig;
  const auto solver = rig.makeSolver();
  solver->setTargetShape(0, rig.surface.restPositions());
  solver->setTargetWeight(0, 1.0);
  // A new target starts unsolved even when its shape is the rest surface; the blend has to fit it
  // first.
  EXPECT_FALSE(solver->target(0).solved);
  const auto blended = solver->blend();
  const Orvane::RestShapeTarget& target = solver->target(0);
  EXPECT_TRUE(target.solved);
  EXPECT_LT(maxDeviation(blended, Matrix::Identity()), 1e-9);
  EXPECT_LT(maxDeviation(target.logStretch, Matrix::Zero()), 1e-9);
  // Must be a copy, because `target` refers to the solver's own object and would show the
  // positions after the second fit too.
  const Points before = target.tetPositions;
  for (std::size_t v = 0; v < before.size(); ++v) {
    EXPECT_LT((before[v] - rig.mesh->getVertex(static_cast<int>(v))).norm(), 1e-9) << v;
  }
  solver->fitTarget(solver->target(0));
  // Exact equality, not a tolerance: another solver step would be likely to move the last digits.
  EXPECT_EQ(solver->target(0).tetPositions, before);
}

// A uniformly scaled sculpt: one target of weight 1 gives (F^T F)^(1/2) of its
// fit in every tet, here close to the scale; weight 2 gives F^T F.
TEST(RestShapeSolver, OneTargetBlendsToTheSquareRootOfItsStretch) {
  const Rig rig;
  const auto solver = rig.makeSolver();
  solver->setTargetShape(1, rig.scaled(1.1));
  solver->setTargetWeight(1, 1.0);
  const auto blended = solver->blend();
  // A reference to the solver's target, so the second half of the test reads the positions that
  // are current after the second blend.
  const Orvane::RestShapeTarget& target = solver->target(1);
  ASSERT_TRUE(target.solved);
  for (int t = 0; t < rig.mesh->getNumElements(); ++t) {
    const Matrix expected = stretchOf(*rig.mesh, target.tetPositions, t);
    EXPECT_LT((blended[static_cast<std::size_t>(t)] - expected).cwiseAbs().maxCoeff(), 1e-12) << t;
  }
  // Looser than the check above because it compares with the sculpt's scale instead of the fit
  // itself. The surface is drawn to the sculpt by a finite penalty, so the fit only comes close to
  // 1.1.
  EXPECT_LT(maxDeviation(blended, 1.1 * Matrix::Identity()), 1e-3);

  // Weights multiply the logarithm of the stretch, so weight 2 squares it: a stretch of 1.1
  // becomes 1.21.
  solver->setTargetWeight(1, 2.0);
  const auto doubled = solver->blend();
  for (int t = 0; t < rig.mesh->getNumElements(); ++t) {
    const Matrix s = stretchOf(*rig.mesh, target.tetPositions, t);
    EXPECT_LT((doubled[static_cast<std::size_t>(t)] - s * s).cwiseAbs().maxCoeff(), 1e-12) << t;
  }
}

// Change tests of target shapes: a repeated shape, a shape differing only in
// the sign of zeros, a rigid motion within the threshold, and a return to
// the rest surface.
TEST(RestShapeSolver, ShapeChangesThatKeepOrDropAFit) {
  const Rig rig;
  const auto solver = rig.makeSolver();
  // Scaled about the origin, so that zero coordinates stay.
  Points sculpt = rig.scaled(1.1, Eigen::Vector3d::Zero());
  solver->setTargetShape(0, sculpt);
  solver->setTargetWeight(0, 1.0);
  solver->blend();
  // The reference is held across the later calls, so setting a shape has to update the existing
  // target in place rather than replace it.
  const Orvane::RestShapeTarget& target = solver->target(0);
  ASSERT_TRUE(target.solved);
  const std::uint64_t hash = target.hash;

  solver->setTargetShape(0, sculpt);
  EXPECT_TRUE(target.solved);
  // -0.0 and 0.0 compare equal but differ in their sign bit. A hash over the raw bits would see a
  // new shape here and drop a valid fit.
  Points negatedZeros = sculpt;
  int zeros = 0;
  for (auto& p : negatedZeros) {
    for (int c = 0; c < 3; ++c) {
      if (p[c] == 0.0) {
        p[c] = -0.0;
        ++zeros;
      }
    }
  }
  // Without at least one zero coordinate the comparison below would prove nothing.
  ASSERT_GT(zeros, 0);
  solver->setTargetShape(0, negatedZeros);
  EXPECT_EQ(target.hash, hash);
  EXPECT_TRUE(target.solved);

  // Rotated and moved rigidly: aligns back onto the same surface target.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  // The rotated points differ, so the hash changes, but the fit is kept: only the shape up to a
  // rigid motion counts for it.
  Points moved = sculpt;
  for (auto& p : moved) p = R * p + Eigen::Vector3d(5, -2, 1);
  solver->setTargetShape(0, moved);
  EXPECT_NE(target.hash, hash);
  EXPECT_TRUE(target.solved);

  // A real change is refitted, warm-started from the previous fit.
  solver->setTargetShape(0, rig.scaled(1.15));
  EXPECT_FALSE(target.solved);
  // Dropping the fit clears the flag but keeps the old positions, which serve as the starting
  // point of the next fit instead of the rest positions.
  EXPECT_NE(target.tetPositions, Orvane::getTetMeshPositions(*rig.mesh));
  solver->blend();
  EXPECT_TRUE(target.solved);

  // Back to the rest surface: solved at rest, contributing nothing.
  solver->setTargetShape(0, rig.surface.restPositions());
  // Solved directly by setting the shape, with no blend in between. The positions and
  // log-stretches below are therefore exact and not the outcome of a fit.
  EXPECT_TRUE(target.solved);
  EXPECT_EQ(target.tetPositions, Orvane::getTetMeshPositions(*rig.mesh));
  EXPECT_EQ(maxDeviation(target.logStretch, Matrix::Zero()), 0.0);
  EXPECT_LT(maxDeviation(solver->blend(), Matrix::Identity()), 1e-15);

  // Three points do not match the vertex count of the surface, which is refused with an exception.
  EXPECT_THROW(solver->setTargetShape(0, Points(3)), std::runtime_error);
}

TEST(RestShapeSolver, PenaltyChangesAndPruning) {
  const Rig rig(1);
  const auto solver = rig.makeSolver();
  // The indices have gaps on purpose, as targets are looked up by index and not by position. The
  // scales are 1.05, 1.2 and 1.45.
  for (const int index : {1, 4, 9}) {
    solver->setTargetShape(index, rig.scaled(1.0 + 0.05 * index, Eigen::Vector3d(0.5, 0.5, 0.5)));
    solver->setTargetWeight(index, 0.1);
  }
  solver->blend();
  for (const auto& entry : solver->targets()) EXPECT_TRUE(entry.second->solved) << entry.first;
  // 1e8 is the default penalty, so this sets the value already in use and the fits stay.
  solver->setSurfacePenalty(1e8);
  for (const auto& entry : solver->targets()) EXPECT_TRUE(entry.second->solved) << entry.first;
  // The fits depend on the penalty, so a different value drops those of all three targets.
  solver->setSurfacePenalty(1e6);
  EXPECT_EQ(solver->settings().surfacePenalty, 1e6);
  for (const auto& entry : solver->targets()) EXPECT_FALSE(entry.second->solved) << entry.first;
  solver->blend();
  // NaN never compares equal, so it counts as a change from 1e6 and the targets are unsolved
  // afterwards.
  solver->setSurfacePenalty(std::nan(""));
  for (const auto& entry : solver->targets()) EXPECT_FALSE(entry.second->solved) << entry.first;

  // The argument lists the indices to keep. Targets 1 and 9 go, 4 stays, and 7, which never
  // existed, is not created.
  solver->pruneTargets({4, 7});
  EXPECT_FALSE(solver->hasTarget(1));
  EXPECT_TRUE(solver->hasTarget(4));
  EXPECT_FALSE(solver->hasTarget(7));
  EXPECT_EQ(solver->targets().size(), 1u);
}

// Exponentiated stretches (1, 1, 0.001) end with a ratio of 100, in order.
TEST(RestShapeSolver, AnisotropyIsLimitedToAHundred) {
  struct Case {
    double in[3];
  };
  // The ratios of largest to smallest are 1000, 1000 and 1e7, all above the limit, with the
  // extremes in different places.
  const Case cases[] = {{{1.0, 1.0, 0.001}}, {{500.0, 2.0, 0.5}}, {{0.001, 1.0, 1e-7}}};
  for (const Case& c : cases) {
    double s[3] = {c.in[0], c.in[1], c.in[2]};
    Orvane::limitStretchAnisotropy(s);
    const double largest = std::max({s[0], s[1], s[2]}), smallest = std::min({s[0], s[1], s[2]});
    EXPECT_NEAR(largest / smallest, 100.0, 1e-12) << c.in[0];
    // Compares neighbours before and after, so ties must stay ties too: the two equal stretches of
    // the first case may not drift apart.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s[i] < s[i + 1], c.in[i] < c.in[i + 1]) << c.in[0];
  }
  // The ratio is 2 / 0.05 = 40, below the limit, so the values must come back exactly.
  double mild[3] = {2.0, 1.0, 0.05};
  Orvane::limitStretchAnisotropy(mild);
  EXPECT_EQ(mild[0], 2.0);
  EXPECT_EQ(mild[2], 0.05);
}

// The stored-targets blob: one target of index 5 with four positions at the
// origin is the 47 bytes below; no targets store nothing.
TEST(RestShapeSolver, StoredTargetsBytes) {
  const Rig rig(1);
  std::vector<double> positions(12);
  const std::vector<int> tet{0, 1, 2, 3};
  const auto unit = Orvane::test::tissueTetMesh(Orvane::test::unitTetPositions(), tet);
  const Rig tetRig(unit);
  const auto solver = tetRig.makeSolver();
  EXPECT_TRUE(solver->saveTargets().empty());
  // An empty blob is valid and means no targets, which makes it the counterpart of the empty
  // result of saving.
  EXPECT_TRUE(solver->loadTargets({}));
  EXPECT_TRUE(solver->targets().empty());

  const std::string expected =
      "7F 01 11 00 00 01 01 00 00 00 01 05 00 00 01 04 00 00 00 01 03 01 01 00 00 00"
      " 01 03 01 01 00 00 00 01 03 01 01 00 00 00 01 03 01 01 00 00 00";
  ASSERT_TRUE(solver->loadTargets(Orvane::test::parseHexVector(expected)));
  ASSERT_TRUE(solver->hasTarget(5));
  // The mesh is a unit tet, so four points at the origin can only have come from the blob and not
  // from the rest positions.
  EXPECT_EQ(solver->target(5).tetPositions, Points(4, Eigen::Vector3d::Zero()));
  // Loading restores positions but not a solved state; the next blend with a weight has to fit
  // again.
  EXPECT_FALSE(solver->target(5).solved);
  const std::vector<char> bytes = solver->saveTargets();
  EXPECT_EQ(bytes.size(), 47u);
  EXPECT_EQ(Orvane::test::hexBytes(bytes), expected);

  // The same blob on a mesh of another vertex count: refused, nothing changes.
  const auto other = rig.makeSolver();
  // Setting a weight creates the target if it is missing. The count of 1 below is this target,
  // still there after the refused load.
  other->setTargetWeight(2, 0.5);
  EXPECT_FALSE(other->loadTargets(bytes));
  EXPECT_FALSE(other->hasTarget(5));
  EXPECT_EQ(other->targets().size(), 1u);
}

// Save, load into a fresh solver, blend: the same fit, refitted from the
// stored positions. Every cut of the blob fails with an archive error and
// changes nothing.
TEST(RestShapeSolver, StoredTargetsRoundTripAndCutBlobs) {
  const Rig rig;
  const auto solver = rig.makeSolver();
  solver->setTargetShape(2, rig.scaled(1.1));
  solver->setTargetWeight(2, 1.0);
  // Target 6 gets a weight but no shape. It is stored all the same and comes back with the rest
  // positions.
  solver->setTargetWeight(6, 0.0);
  const auto blended = solver->blend();
  const std::vector<char> bytes = solver->saveTargets();

  const auto restored = rig.makeSolver();
  ASSERT_TRUE(restored->loadTargets(bytes));
  EXPECT_EQ(restored->targets().size(), 2u);
  EXPECT_EQ(restored->target(2).tetPositions, solver->target(2).tetPositions);
  EXPECT_EQ(restored->target(6).tetPositions, Orvane::getTetMeshPositions(*rig.mesh));
  EXPECT_FALSE(restored->target(2).solved);
  // Saved before any new fit, so the loaded state alone must reproduce the bytes.
  EXPECT_EQ(restored->saveTargets(), bytes);

  const auto fresh = rig.makeSolver();
  // Starts at 1 because the empty blob loads successfully. One solver takes all the cuts, so the
  // final check for no targets covers every one of them.
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    const std::vector<char> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(fresh->loadTargets(part), boost::archive::archive_exception) << cut;
  }
  EXPECT_TRUE(fresh->targets().empty());
}

// A fit that cannot succeed (a NaN target; a material without stiffness,
// which leaves the Hessian singular) stays unsolved, contributes the
// identity and is named in a warning; other targets still blend.
TEST(RestShapeSolver, FailedFitsAreLeftOutOfTheBlend) {
  const Rig rig;
  {
    const auto solver = rig.makeSolver();
    Points broken = rig.scaled(1.1);
    broken[3].x() = std::numeric_limits<double>::quiet_NaN();
    solver->setTargetShape(4, broken);
    solver->setTargetWeight(4, 1.0);
    // The capture starts just before the blend, so the messages compared below come from the fit.
    Orvane::test::LogCapture log;
    const auto blended = solver->blend();
    EXPECT_FALSE(solver->target(4).solved);
    EXPECT_EQ(maxDeviation(blended, Matrix::Identity()), 0.0);
    EXPECT_EQ(warnings(log), std::vector<std::string>{
                                 "Rest-shape target 4 could not be fitted; it is left out of the blend"});
    // Not tried again (nor warned about) until something changes.
    log.clear();
    EXPECT_EQ(maxDeviation(solver->blend(), Matrix::Identity()), 0.0);
    EXPECT_TRUE(warnings(log).empty());
    // A changed penalty makes the failed target eligible again, so it is tried once more and gives
    // one new warning.
    solver->setSurfacePenalty(1e7);
    solver->blend();
    EXPECT_EQ(warnings(log).size(), 1u);

    // Target 4 is still broken here. The result near 1.1 shows that target 8 blends as if it were
    // alone.
    solver->setTargetShape(8, rig.scaled(1.1));
    solver->setTargetWeight(8, 1.0);
    const auto mixed = solver->blend();
    EXPECT_TRUE(solver->target(8).solved);
    EXPECT_LT(maxDeviation(mixed, 1.1 * Matrix::Identity()), 1e-3);
  }
  {
    const Orvane::test::TetCubeGrid grid = Orvane::test::makeTetCubeGrid(2);
    // The first number after the tets is the stiffness of 0.
    const auto limp = std::make_shared<TetMesh>(grid.numVertices, grid.positions.data(), grid.numTets(),
                                                grid.tets.data(), 0.0, 0.4, 1000.0);
    const Rig limpRig(limp);
    const auto solver = limpRig.makeSolver();
    solver->setTargetShape(0, limpRig.scaled(1.1));
    solver->setTargetWeight(0, 1.0);
    Orvane::test::LogCapture log;
    EXPECT_EQ(maxDeviation(solver->blend(), Matrix::Identity()), 0.0);
    EXPECT_EQ(warnings(log), std::vector<std::string>{
                                 "Rest-shape target 0 could not be fitted; it is left out of the blend"});
    EXPECT_FALSE(solver->target(0).solved);
    // A failed fit leaves the positions at rest instead of storing a partial result.
    EXPECT_EQ(solver->target(0).tetPositions, Orvane::getTetMeshPositions(*limp));
  }
}

TEST(RestShapeSolver, BlendDoesNotDependOnTheThreadCount) {
  const Rig rig;
  // Builds a fresh solver on each call, so the second run cannot reuse fits of the first. For
  // uniform scales the blend is about 1.1^0.7 * 0.9^0.4 = 1.025.
  const auto run = [&] {
    const auto solver = rig.makeSolver();
    solver->setTargetShape(0, rig.scaled(1.1));
    solver->setTargetShape(1, rig.scaled(0.9, Eigen::Vector3d(0, 0, 0)));
    solver->setTargetWeight(0, 0.7);
    solver->setTargetWeight(1, 0.4);
    return std::make_pair(solver->meanYoungsModulus(), solver->blend());
  };
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, run);
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, run);
  // Compared exactly: sums over tets must be formed in an order that does not depend on how the
  // work is split among threads.
  EXPECT_EQ(few.first, many.first);
  EXPECT_EQ(few.second, many.second);
}

}  // namespace
