// Oracles: hand-worked values on the unit right triangle, central finite
// differences (forces against the energy, stiffness against the forces), and
// 1 against 15 threads for the parallel index maps.
#include "Tavrin/SurfaceForceModel.h"

#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Tavrin/EmbeddedTriMesh.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/ClothSheets.h"
#include "fixtures/ElasticModels.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::ClothSurfaceForceModel;
using Orvane::PressureSurfaceModel;
using Orvane::SurfaceTensionSurfaceModel;
using Orvane::TissueSurfaceForceModel;
using Orvane::test::toDense;
using Vector3 = Eigen::Vector3d;

// Tests force models that act on a triangle surface, with surface tension or pressure as the law.
// The cloth model has the surface vertices as its unknowns; the tissue model has the nodes of a
// tet mesh and reaches the surface through embedding weights. A test builds a surface, gives one
// factor per vertex, sets the envelope, which starts at zero, and only then evaluates energy,
// forces and stiffness. The cloth model is checked first, by hand values and finite differences,
// and then serves as the reference for the tissue model.
struct Surface {
  std::vector<Vector3> positions;
  std::vector<Eigen::Vector3i> triangles;
  Orvane::TriMeshView view() const { return Orvane::TriMeshView(positions, triangles); }
};

// Area 1/2 and unnormalised normal (0, 0, 1), which keeps the expected values below simple.
Surface rightTriangle() { return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}; }

// The sheet's particles moved by `offset`, and its triangles.
Surface surfaceOf(const Orvane::test::ClothSheet& sheet, const Vector3& offset = Vector3::Zero()) {
  Surface s;
  for (int v = 0; v < sheet.numParticles; ++v) {
    // The sheet stores its positions flat, three doubles per particle, and its triangles likewise
    // as three indices each.
    s.positions.push_back(Eigen::Map<const Vector3>(&sheet.positions[3 * v]) + offset);
  }
  for (int t = 0; t < sheet.numTriangles(); ++t) {
    s.triangles.emplace_back(Eigen::Map<const Eigen::Vector3i>(&sheet.triangles[3 * t]));
  }
  return s;
}

Surface wavySheet() { return surfaceOf(Orvane::test::makeClothSheet(3, 3, 0.5, 0.4)); }

TEST(SurfaceForceModel, UnitRightTriangle) {
  const Surface s = rightTriangle();
  const std::vector<double> ones{1, 1, 1};
  const std::vector<double> zero(9, 0.0);
  ClothSurfaceForceModel<SurfaceTensionSurfaceModel> tension(s.view(), ones);
  EXPECT_EQ(tension.getNumDOFs(), 9);
  // A new model has envelope 0, so a caller that forgets setEnvelope gets no force.
  EXPECT_EQ(tension.getEnvelope(), 0.0);
  tension.setEnvelope(2.0);
  // Envelope 2 times mean factor 1 times area 0.5 gives 1.
  EXPECT_DOUBLE_EQ(tension.computeEnergy(zero.data()), 1.0);
  std::vector<double> f(9);
  tension.computeInternalForces(zero.data(), f.data());
  // These are the energy's gradient, not its negative: moving corner 1 along +x grows the area by
  // 0.5 per unit, times envelope 2 gives +1. The three corners' forces sum to zero.
  const std::vector<double> expectedTension{-1, -1, 0, 1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(f[i], expectedTension[i]) << i;

  ClothSurfaceForceModel<PressureSurfaceModel> pressure(s.view(), ones);
  pressure.setEnvelope(6.0);
  EXPECT_EQ(pressure.computeEnergy(zero.data()), 0.0);
  // f still holds the tension forces, so this also shows that the call overwrites the output
  // instead of adding to it.
  pressure.computeInternalForces(zero.data(), f.data());
  // Each corner gets envelope · mean / 6 times the normal, here 6 · 1 / 6 · (0, 0, 1).
  const std::vector<double> expectedPressure{0, 0, 1, 0, 0, 1, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(f[i], expectedPressure[i]) << i;
}

// A triangle whose mean factor is exactly 0 contributes nothing but keeps
// its entries in the pattern; a degenerate triangle contributes zero.
TEST(SurfaceForceModel, SkippedAndDegenerateTriangles) {
  Surface s = rightTriangle();
  const std::vector<double> u{0.1, 0.2, 0.3, -0.1, 0.0, 0.2, 0.3, 0.1, -0.2};
  // Both sets have mean exactly 0: 1 - 1 + 0 cancels without rounding, so a triangle can be
  // skipped even though single factors are not zero.
  for (const std::vector<double>& factors : {std::vector<double>{1, -1, 0}, std::vector<double>{0, 0, 0}}) {
    ClothSurfaceForceModel<SurfaceTensionSurfaceModel> model(s.view(), factors);
    model.setEnvelope(3.0);
    auto K = model.createStiffnessMatrixTopology();
    // Three vertices with three coordinates each give a full 9 x 9 block, which must exist even
    // when the triangle is skipped.
    EXPECT_EQ(K->GetNumEntries(), 81);
    // Matrix and forces start at 4, so entries that the model fails to reset show up as leftovers.
    for (double& v : K->GetValues()) v = 4.0;
    std::vector<double> f(9, 4.0);
    model.computeForcesAndStiffnessMatrix(u.data(), f.data(), K.get());
    EXPECT_EQ(model.computeEnergy(u.data()), 0.0);
    EXPECT_EQ(f, std::vector<double>(9, 0.0));
    EXPECT_EQ(K->MaxAbsEntry(), 0.0);
  }
  // Three collinear corners.
  s.positions[2] = {2, 0, 0};
  ClothSurfaceForceModel<SurfaceTensionSurfaceModel> flat(s.view(), std::vector<double>{1, 1, 1});
  flat.setEnvelope(1.0);
  const std::vector<double> rest(9, 0.0);
  auto K = flat.createStiffnessMatrixTopology();
  std::vector<double> f(9, 4.0);
  flat.computeForcesAndStiffnessMatrix(rest.data(), f.data(), K.get());
  EXPECT_EQ(f, std::vector<double>(9, 0.0));
  EXPECT_EQ(K->MaxAbsEntry(), 0.0);
  // A NaN factor reaches the forces (the world's check catches it).
  ClothSurfaceForceModel<PressureSurfaceModel> poisoned(rightTriangle().view(),
                                                        std::vector<double>{1, std::numeric_limits<double>::quiet_NaN(), 1});
  poisoned.setEnvelope(1.0);
  poisoned.computeInternalForces(rest.data(), f.data());
  // f[2] is the z force at corner 0, the direction of the normal. The mean of the factors is NaN,
  // which does not equal 0, so the triangle must not be skipped.
  EXPECT_TRUE(std::isnan(f[2]));
}

TEST(SurfaceForceModel, DerivativesMatchFiniteDifferences) {
  const Surface s = wavySheet();
  const int n = static_cast<int>(s.positions.size());
  std::vector<double> factors(static_cast<std::size_t>(n));
  auto rng = Orvane::test::seededEngine(141);
  // The range reaches below zero, so the derivatives are also checked where tension changes sign;
  // some factors are then set to exactly zero.
  std::uniform_real_distribution<double> uniform(-0.5, 2.0);
  for (double& x : factors) x = uniform(rng);
  factors[0] = factors[1] = factors[5] = 0.0;
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(n, 0.15, 142));

  ClothSurfaceForceModel<SurfaceTensionSurfaceModel> tension(s.view(), factors);
  tension.setEnvelope(1.7);
  auto model = Orvane::test::evaluationOf(tension);
  // The forces are passed with their own sign, because the model returns the gradient of the
  // energy itself.
  EXPECT_LT(Orvane::test::bestGradientError(model.energy, u, model.forces(u), 0.5), 1e-6);
  const Eigen::MatrixXd K = model.stiffness(u);
  EXPECT_LT(Orvane::test::bestFiniteDifferenceError(model.forces, u, K, 0.5), 1e-6);
  // The tolerance scales with the largest entry, so the check does not depend on the size of the
  // stiffness.
  EXPECT_LT((K - K.transpose()).cwiseAbs().maxCoeff(), 1e-12 * K.cwiseAbs().maxCoeff());

  // Pressure: the forces are (s / 6) n per corner, the stiffness values zero.
  ClothSurfaceForceModel<PressureSurfaceModel> pressure(s.view(), factors);
  pressure.setEnvelope(1.7);
  auto pressed = Orvane::test::evaluationOf(pressure);
  Eigen::VectorXd expected = Eigen::VectorXd::Zero(3 * n);
  for (const Eigen::Vector3i& t : s.triangles) {
    // The corners' factors are averaged to one value per triangle. The 1/6 further down is 1/2,
    // from normal length to area, times 1/3 for each corner's share.
    const double mean = (factors[t[0]] + factors[t[1]] + factors[t[2]]) / 3.0;
    Vector3 p[3];
    // The normal is taken from the displaced corners, so the pressure follows the deformed
    // surface.
    for (int c = 0; c < 3; ++c) p[c] = s.positions[t[c]] + u.segment<3>(3 * t[c]);
    const Vector3 normal = (p[1] - p[0]).cross(p[2] - p[0]);
    for (int c = 0; c < 3; ++c) expected.segment<3>(3 * t[c]) += mean * 1.7 / 6.0 * normal;
  }
  EXPECT_LT((pressed.forces(u) - expected).cwiseAbs().maxCoeff(), 1e-14);
  // Energy and stiffness are zero although the forces change with u. That is why pressure is
  // compared with a formula here and not with finite differences.
  EXPECT_EQ(pressed.stiffness(u).cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(pressed.energy(u), 0.0);
}

TEST(SurfaceForceModel, IndexMapsDoNotDependOnThreadCount) {
  const Orvane::test::ClothSheet sheet = Orvane::test::makeClothSheet(30, 30, 0.1, 0.3);
  const Surface s = surfaceOf(sheet);
  const std::vector<double> factors(s.positions.size(), 0.8);
  const auto u = Orvane::test::randomDisplacements(sheet.numParticles, 0.02, 143);
  // The model is built inside the lambda, so its index maps are made under the thread count being
  // tested and not shared between the two runs.
  const auto stiffness = [&] {
    ClothSurfaceForceModel<SurfaceTensionSurfaceModel> model(s.view(), factors);
    model.setEnvelope(1.0);
    auto K = model.createStiffnessMatrixTopology();
    model.computeStiffnessMatrix(u.data(), K.get());
    return Orvane::test::csrOf(*K);
  };
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, stiffness),
            Orvane::test::withThreads(Orvane::test::kManyThreads, stiffness));
}

TEST(SurfaceForceModel, BadInput) {
  const Surface s = rightTriangle();
  Orvane::test::expectCheckFailure(
      [&] { ClothSurfaceForceModel<PressureSurfaceModel> model(s.view(), std::vector<double>{1, 1}); },
      "data array length 2 doesn't match embedded surface vertex count 3");
  Surface broken = s;
  // The first triangle now names vertex 7 of 3. The constructor must refuse it, before an
  // evaluation could index past the positions.
  broken.triangles[0][2] = 7;
  Orvane::test::expectCheckFailure(
      [&] { ClothSurfaceForceModel<PressureSurfaceModel> model(broken.view(), std::vector<double>{1, 1, 1}); },
      "Surface triangle 0 has vertex index 7, but there are 3 vertices");
  ClothSurfaceForceModel<SurfaceTensionSurfaceModel> model(s.view(), std::vector<double>{1, 1, 1});
  // A diagonal matrix: 9 rows as required but 9 entries instead of 81, so checking the row count
  // alone would let it through.
  Halden::SparseMatrix wrong(1.0, 9);
  const std::vector<double> u(9, 0.0);
  Orvane::test::expectCheckFailure(
      [&] { model.computeStiffnessMatrix(u.data(), &wrong); },
      "Stiffness matrix of 9 rows and 9 entries does not have the surface pattern of 9 rows and 81 entries");
}


// ---- Tissue surfaces ----

// A wavy sheet inside a jittered tet grid, its vertices embedded in the tets.
struct EmbeddedSheet {
  TetMesh mesh = Orvane::test::jitteredGridMesh(2, 1.0, 0.1, 144);
  Surface sheet;
  std::unique_ptr<Orvane::EmbeddedTriMesh> surface;
  EmbeddedSheet() {
    sheet = surfaceOf(Orvane::test::makeClothSheet(3, 2, 0.55, 0.3), Vector3(0.1, 0.3, 1.0));
    // The embedding is computed from the sheet's rest positions in the finished mesh, then moved
    // into the surface. The mesh is initialised before this body runs because it has a default
    // member initializer.
    Orvane::TetMeshEmbedding embedding(mesh, Orvane::pointsView(sheet.positions));
    surface = std::make_unique<Orvane::EmbeddedTriMesh>(sheet.positions, sheet.triangles, std::move(embedding));
  }
  // W, 3V x 3T: the surface displacements of the node displacements.
  Eigen::MatrixXd embeddingMatrix() const {
    const auto& e = surface->embedding();
    Eigen::MatrixXd W = Eigen::MatrixXd::Zero(3 * static_cast<Eigen::Index>(e.size()), 3 * mesh.getNumVertices());
    for (std::size_t v = 0; v < e.size(); ++v) {
      for (int l = 0; l < 4; ++l) {
        // One weight serves x, y and z alike, so each vertex fills three rows with the same four
        // numbers. Adding instead of assigning keeps the sum right should a node occur twice.
        for (int a = 0; a < 3; ++a) W(3 * v + a, 3 * e.indices()[v][l] + a) += static_cast<double>(e.weights()[v][l]);
      }
    }
    return W;
  }
};

// The tissue's forces and stiffness are the cloth's on the embedded surface,
// spread by the embedding weights: f = Wᵀ g and K = Wᵀ H W; the forces are
// also the gradient of the energy and the stiffness their Jacobian.
TEST(TissueSurfaceForceModel, SpreadsThroughTheEmbedding) {
  const EmbeddedSheet e;
  const int numNodes = e.mesh.getNumVertices();
  std::vector<double> factors(e.sheet.positions.size());
  auto rng = Orvane::test::seededEngine(145);
  std::uniform_real_distribution<double> uniform(0.2, 1.5);
  for (double& x : factors) x = uniform(rng);
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(numNodes, 0.1, 146));
  const Eigen::MatrixXd W = e.embeddingMatrix();
  // The embedding is linear, so the node displacements reach the surface as a plain matrix
  // product, and the cloth model can be evaluated at the same deformed shape.
  const Eigen::VectorXd surfaceU = W * u;

  TissueSurfaceForceModel<SurfaceTensionSurfaceModel> tissue(*e.surface, factors);
  ClothSurfaceForceModel<SurfaceTensionSurfaceModel> cloth(e.sheet.view(), factors);
  // Both models need the same envelope and factors, otherwise the energies compared below would
  // differ by a constant factor.
  tissue.setEnvelope(1.3);
  cloth.setEnvelope(1.3);
  EXPECT_EQ(tissue.getNumDOFs(), 3 * numNodes);
  auto t = Orvane::test::evaluationOf(tissue);
  auto c = Orvane::test::evaluationOf(cloth);
  const double scale = W.cwiseAbs().maxCoeff();
  EXPECT_NEAR(t.energy(u), c.energy(surfaceU), 1e-14 * c.energy(surfaceU));
  const Eigen::VectorXd expectedForces = W.transpose() * c.forces(surfaceU);
  EXPECT_LT((t.forces(u) - expectedForces).cwiseAbs().maxCoeff(), 1e-13 * scale * expectedForces.cwiseAbs().maxCoeff());
  // W does not depend on u, so the chain rule leaves Wᵀ H W with no further term.
  const Eigen::MatrixXd expectedStiffness = W.transpose() * c.stiffness(surfaceU) * W;
  const Eigen::MatrixXd K = t.stiffness(u);
  EXPECT_LT((K - expectedStiffness).cwiseAbs().maxCoeff(), 1e-12 * expectedStiffness.cwiseAbs().maxCoeff());
  EXPECT_LT(Orvane::test::bestGradientError(t.energy, u, t.forces(u), 0.5), 1e-6);
  EXPECT_LT(Orvane::test::bestFiniteDifferenceError(t.forces, u, K, 0.5), 1e-6);

  // Pressure: forces spread alike, stiffness values zero on the same pattern.
  TissueSurfaceForceModel<PressureSurfaceModel> pressure(*e.surface, factors);
  ClothSurfaceForceModel<PressureSurfaceModel> clothPressure(e.sheet.view(), factors);
  pressure.setEnvelope(2.0);
  clothPressure.setEnvelope(2.0);
  auto p = Orvane::test::evaluationOf(pressure);
  const Eigen::VectorXd expectedPressure = W.transpose() * Orvane::test::evaluationOf(clothPressure).forces(surfaceU);
  EXPECT_LT((p.forces(u) - expectedPressure).cwiseAbs().maxCoeff(), 1e-13 * expectedPressure.cwiseAbs().maxCoeff());
  auto patternOfPressure = pressure.createStiffnessMatrixTopology();
  // Pressure has zero stiffness values but must offer the same number of entries as tension on the
  // same surface.
  EXPECT_EQ(patternOfPressure->GetNumEntries(), tissue.createStiffnessMatrixTopology()->GetNumEntries());
  EXPECT_EQ(p.stiffness(u).cwiseAbs().maxCoeff(), 0.0);
  EXPECT_EQ(p.energy(u), 0.0);
}

TEST(TissueSurfaceForceModel, IndexMapsDoNotDependOnThreadCount) {
  const EmbeddedSheet e;
  const std::vector<double> factors(e.sheet.positions.size(), 0.7);
  const auto u = Orvane::test::randomDisplacements(e.mesh.getNumVertices(), 0.05, 147);
  // As for the cloth, the whole model is rebuilt per run. The matrices are compared in compressed
  // form, so pattern and values must both match exactly.
  const auto stiffness = [&] {
    TissueSurfaceForceModel<SurfaceTensionSurfaceModel> model(*e.surface, factors);
    model.setEnvelope(1.0);
    auto K = model.createStiffnessMatrixTopology();
    model.computeStiffnessMatrix(u.data(), K.get());
    return Orvane::test::csrOf(*K);
  };
  EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kFewThreads, stiffness),
            Orvane::test::withThreads(Orvane::test::kManyThreads, stiffness));
  // The factors belong to the sheet's vertices, not to the tet mesh's nodes, so the expected count
  // comes from the sheet.
  Orvane::test::expectCheckFailure(
      [&] { TissueSurfaceForceModel<PressureSurfaceModel> model(*e.surface, std::vector<double>{1, 2}); },
      fmt::format("data array length 2 doesn't match embedded surface vertex count {}", e.sheet.positions.size()));
}

}  // namespace
