// Oracles: central finite differences of the energy (forces) and of the
// forces (stiffness) over a range of steps; the eigenvalues of each element
// block with the projection on; hand-built meshes for the bending elements.
#include "Halden/clothBW.h"

#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Core/LinAlg.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/ClothSheets.h"
#include "fixtures/FiniteDifferences.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"

namespace {

using Orvane::test::ClothSheet;
using Orvane::test::makeClothSheet;

// The vector starts uninitialised, which is fine because computeForces overwrites its output
// unless asked to accumulate.
Eigen::VectorXd forcesAt(ClothBW& cloth, const Eigen::VectorXd& u) {
  Eigen::VectorXd f(u.size());
  cloth.computeForces(u.data(), f.data());
  return f;
}

// Each call gets its own matrix, so no values carry over from an earlier evaluation.
Eigen::MatrixXd stiffnessAt(ClothBW& cloth, const Eigen::VectorXd& u) {
  auto K = cloth.createStiffnessMatrixTopology();
  cloth.computeStiffnessMatrix(u.data(), K.get());
  return Orvane::test::toDense(*K);
}

Eigen::VectorXd toVector(const std::vector<double>& v) { return Eigen::Map<const Eigen::VectorXd>(v.data(), static_cast<Eigen::Index>(v.size())); }

// Two triangles sharing the edge 1-2, the second folded about it by `angle`.
ClothSheet hingedPair(double angle) {
  ClothSheet pair;
  pair.numParticles = 4;
  // The fourth particle swings about the edge from the far side (angle 0,
  // flat) towards the first triangle (angle pi, folded onto it).
  const Eigen::Vector3d p1(1, 0.1, 0), p2(0.2, 1, 0), middle = 0.5 * (p1 + p2);
  const Eigen::Vector3d along = (p2 - p1).normalized();
  Eigen::Vector3d away = middle;  // from particle 0 at the origin
  // Removing the part along the edge leaves the in-plane direction perpendicular to it, pointing
  // away from particle 0.
  away = (away - away.dot(along) * along).normalized();
  // The particle stays 0.8 from the edge's middle at any angle, so folding changes the dihedral
  // but not the shape of the second triangle.
  const Eigen::Vector3d p3 = middle + 0.8 * (std::cos(angle) * away + std::sin(angle) * Eigen::Vector3d::UnitZ());
  pair.positions = {0, 0, 0, p1.x(), p1.y(), 0, p2.x(), p2.y(), 0, p3.x(), p3.y(), p3.z()};
  // The second triangle runs through the shared edge from 2 to 1, against the first. This gives
  // both the same normal direction when the pair is flat.
  pair.triangles = {0, 1, 2, 2, 1, 3};
  pair.masses = {1, 1, 1, 1};
  pair.groups = {0, 0};
  pair.materials.push_back({1000.0, 300.0, 2.0, 3.0, 1.0, 1.0, 0.0});
  return pair;
}

// Isolates the bending part by running the whole element range with no force or stiffness output.
// The terms are added to the target, so the energy must start at zero.
double bendingEnergy(const ClothBW& cloth, const std::vector<double>& u) {
  double energy = 0.0;
  cloth.addBendingTerms(u.data(), 0, cloth.getNumBendingElements(), &energy, nullptr, nullptr);
  return energy;
}

TEST(ClothBW, BendingElementsFromInteriorEdges) {
  const ClothSheet single = [] {
    ClothSheet s = hingedPair(0.0);
    s.triangles.resize(3);
    s.groups.resize(1);
    return s;
  }();
  EXPECT_EQ(single.build<ClothBW>().getNumBendingElements(), 0);

  // The pair's element: first triangle the lower index, vertices ordered as
  // (oppositeA, edgeMin, edgeMax, oppositeB).
  const ClothBW pair = hingedPair(0.3).build<ClothBW>();
  ASSERT_EQ(pair.getNumBendingElements(), 1);
  const ClothBW::BendingElement e = pair.getBendingElements()[0];
  EXPECT_EQ(e.oppositeA, 0);
  EXPECT_EQ(e.edgeMin, 1);
  EXPECT_EQ(e.edgeMax, 2);
  EXPECT_EQ(e.oppositeB, 3);
  EXPECT_EQ(e.triangleA, 0);
  EXPECT_EQ(e.triangleB, 1);
  const auto& K = pair.getBendingRestData()[0].K;
  // Weights that sum to zero cancel any translation common to the four vertices, so moving the
  // pair as a whole causes no bending.
  EXPECT_NEAR(K[0] + K[1] + K[2] + K[3], 0.0, 1e-14);

  // A 4 x 3 grid: every interior edge once.
  const ClothSheet grid = makeClothSheet(4, 3);
  // The count is 8 + 9 + 12 = 29. Edges on the border belong to one triangle and give no element.
  const int interiorEdges = 4 * 2 + 3 * 3 + 4 * 3;  // horizontal, vertical, diagonal
  EXPECT_EQ(grid.build<ClothBW>().getNumBendingElements(), interiorEdges);
}

TEST(ClothBW, ConstructorRejectsBadInput) {
  ClothSheet fin = hingedPair(0.0);
  // A fifth particle and a third triangle on edge 1-2 make an edge that a pairwise bending element
  // cannot describe.
  fin.numParticles = 5;
  fin.positions.insert(fin.positions.end(), {0.5, 0.5, 1.0});
  fin.masses.push_back(1.0);
  fin.triangles.insert(fin.triangles.end(), {1, 2, 4});
  fin.groups.push_back(0);
  // The constructor reports this case by throwing the plain int 1, so the handler catches int;
  // anything else escapes and fails the test.
  try {
    fin.build<ClothBW>();
    ADD_FAILURE() << "an edge with three triangles was accepted";
  } catch (int value) {
    EXPECT_EQ(value, 1);
  }

  ClothSheet badIndex = hingedPair(0.0);
  // Entry 4 is the second corner of triangle 4 / 3 = 1, and valid particle indices end at 3.
  badIndex.triangles[4] = 7;
  Orvane::test::expectCheckFailure([&] { badIndex.build<ClothBW>(); },
                                   "Cloth triangle 1 has particle index 7, but there are 4 particles");
  ClothSheet badGroup = hingedPair(0.0);
  // The pair has a single material, so group 0 is the only valid one.
  badGroup.groups[0] = 1;
  Orvane::test::expectCheckFailure([&] { badGroup.build<ClothBW>(); },
                                   "Cloth triangle 0 has material group 1, but there are 1 groups");
}

TEST(ClothBW, RestStateHasNoStretchShearOrFlatBendingEnergy) {
  const ClothSheet flat = makeClothSheet(3, 3, 0.5);
  ClothBW cloth = flat.build<ClothBW>();
  // The model takes displacements from the rest positions, so a zero vector is the rest state.
  const std::vector<double> zero(3 * static_cast<std::size_t>(flat.numParticles), 0.0);
  // A flat sheet has no rest curvature to subtract, so the flag must make no difference here.
  for (const bool restCurvature : {true, false}) {
    cloth.useRestCurvature = restCurvature;
    EXPECT_NEAR(cloth.computeEnergy(zero.data()), 0.0, 1e-12);
    const Eigen::VectorXd f = forcesAt(cloth, toVector(zero));
    EXPECT_LE(f.cwiseAbs().maxCoeff(), 1e-10);
  }

  // A rest dihedral keeps zero rest energy only with the rest curvature; a
  // pair folded back onto itself (summed normals below the floor) cannot.
  ClothBW bent = hingedPair(0.8).build<ClothBW>();
  const std::vector<double> u(12, 0.0);
  EXPECT_NEAR(bendingEnergy(bent, u), 0.0, 1e-12);
  // Without the rest curvature the 0.8 radian fold itself counts as bending, even though nothing
  // has moved.
  bent.useRestCurvature = false;
  EXPECT_GT(bendingEnergy(bent, u), 1e-3);
  // At 0.01 radians short of pi the normals are nearly opposite: two unit normals would sum to a
  // length of about 2 * sin(0.005) = 0.01.
  ClothBW folded = hingedPair(std::acos(-1.0) - 0.01).build<ClothBW>();
  EXPECT_GT(bendingEnergy(folded, u), 1e-3);
}

TEST(ClothBW, StretchTargetsScaleTheRestSize) {
  ClothSheet sheet = makeClothSheet(2, 2);
  // The target shrinks the rest size along u to half, so the undeformed sheet is already
  // stretched.
  sheet.materials[0].stretchTargetU = 0.5;
  ClothBW cloth = sheet.build<ClothBW>();
  const std::vector<double> zero(3 * static_cast<std::size_t>(sheet.numParticles), 0.0);
  EXPECT_GT(cloth.computeEnergy(zero.data()), 1.0);  // under tension along u
  cloth.restScaleExponentU = 0.0;                     // target 0.5^0 = 1
  EXPECT_NEAR(cloth.computeEnergy(zero.data()), 0.0, 1e-12);
}

// The bending rest scale is the inverse geometric mean of the targets; a
// target of zero or below must leave it finite, as if that target were 1,
// instead of 1e16 (zero) or NaN (negative).
TEST(ClothBW, NonPositiveStretchTargetsKeepBendingFinite) {
  const std::vector<double> u = Orvane::test::randomDisplacements(4, 0.1, 3);
  ClothSheet reference = hingedPair(0.5);
  const double expected = bendingEnergy(reference.build<ClothBW>(), u);
  ASSERT_GT(expected, 0.0);
  // Both targets are set together to zero and then to a negative value; each time the energy must
  // equal that of the untouched reference pair.
  for (const double target : {0.0, -0.5}) {
    ClothSheet pair = hingedPair(0.5);
    pair.materials[0].stretchTargetU = target;
    pair.materials[0].stretchTargetV = target;
    ClothBW cloth = pair.build<ClothBW>();
    EXPECT_NEAR(bendingEnergy(cloth, u), expected, 1e-12 * expected) << "target " << target;
    std::vector<double> f(12, 0.0);
    cloth.computeForces(u.data(), f.data());
    for (double x : f) ASSERT_TRUE(std::isfinite(x)) << "target " << target;
    // The total energy also includes the stretch and shear terms, which have to stay finite for
    // these targets as well.
    EXPECT_TRUE(std::isfinite(cloth.computeEnergy(u.data())));
  }
}

// One configuration for the derivative tests: rest shape, displacement, curvature mode and rest
// scale exponents. The first column doubles as the test name.
struct DerivativeCase {
  const char* name;
  double wave;          // rest out-of-plane amplitude
  double amplitude;     // displacement amplitude
  bool restCurvature;
  double exponentU, exponentV;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing parameter
// would be printed as raw bytes.
void PrintTo(const DerivativeCase& c, std::ostream* out) { *out << c.name; }

class ClothDerivatives : public ::testing::TestWithParam<DerivativeCase> {};

// Checks the chain energy, forces, stiffness: the forces are tested against differences of the
// energy, and the stiffness then against differences of those forces. An error in the forces
// should therefore be settled before one in the stiffness.
TEST_P(ClothDerivatives, ForcesAndStiffnessMatchFiniteDifferences) {
  const DerivativeCase c = GetParam();
  ClothSheet sheet = makeClothSheet(3, 2, 0.7, c.wave);
  Orvane::test::randomizeClothMaterials(sheet, 3, 11);
  ClothBW cloth = sheet.build<ClothBW>();
  cloth.useRestCurvature = c.restCurvature;
  cloth.restScaleExponentU = c.exponentU;
  cloth.restScaleExponentV = c.exponentV;
  const Eigen::VectorXd u = toVector(Orvane::test::randomDisplacements(sheet.numParticles, c.amplitude, 5));

  const Eigen::VectorXd f = forcesAt(cloth, u);
  const auto energy = [&](const Eigen::VectorXd& x) { return cloth.computeEnergy(x.data()); };
  EXPECT_LE(Orvane::test::bestGradientError(energy, u, f, 0.7), 1e-6);

  const Eigen::MatrixXd K = stiffnessAt(cloth, u);
  // The stiffness comes from second derivatives of an energy, so it must be symmetric up to
  // rounding.
  EXPECT_LE((K - K.transpose()).cwiseAbs().maxCoeff(), 1e-10 * K.cwiseAbs().maxCoeff());
  const auto forces = [&](const Eigen::VectorXd& x) { return forcesAt(cloth, x); };
  EXPECT_LE(Orvane::test::bestFiniteDifferenceError(forces, u, K, 0.7), 1e-6);

  // The combined evaluation writes the same values.
  auto K2 = cloth.createStiffnessMatrixTopology();
  Eigen::VectorXd f2(u.size());
  cloth.computeForcesAndStiffness(u.data(), f2.data(), K2.get());
  // Exact equality: computing forces and stiffness together must not change either of them.
  EXPECT_EQ(f2, f);
  EXPECT_EQ(Orvane::test::toDense(*K2), K);
}

// The cases go from the undisplaced flat sheet, where amplitude is 0, to a strongly crumpled one,
// with and without rest curvature and with unequal exponents. The names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ClothDerivatives,
                         ::testing::Values(DerivativeCase{"restFlat", 0.0, 0.0, true, 1.0, 1.0},
                                           DerivativeCase{"flatDeformed", 0.0, 0.2, true, 1.0, 1.0},
                                           DerivativeCase{"wavyDeformed", 0.3, 0.2, true, 0.7, 1.3},
                                           DerivativeCase{"wavyNoRestCurvature", 0.3, 0.25, false, 1.0, 0.0},
                                           DerivativeCase{"crumpled", 0.5, 0.6, true, 1.0, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClothBW, ProjectedElementBlocksArePositiveSemidefinite) {
  ClothSheet sheet = makeClothSheet(3, 3, 1.0, 0.4);
  Orvane::test::randomizeClothMaterials(sheet, 2, 17);
  ClothBW cloth = sheet.build<ClothBW>();
  const std::vector<double> u = Orvane::test::randomDisplacements(sheet.numParticles, 0.6, 19);
  // Adds a single element, the range from element to element + 1, to a fresh matrix. Particles
  // outside the element leave zero rows, which contribute zero eigenvalues without hiding a
  // negative one. The result is relative to the largest magnitude, and the floor 1e-300 avoids
  // dividing by zero for a zero block.
  const auto smallestEigenvalue = [&](bool bending, int element) {
    auto K = cloth.createStiffnessMatrixTopology();
    if (bending) {
      cloth.addBendingTerms(u.data(), element, element + 1, nullptr, nullptr, K.get());
    } else {
      cloth.addStretchShearTerms(u.data(), element, element + 1, nullptr, nullptr, K.get());
    }
    const Eigen::MatrixXd dense = Orvane::test::toDense(*K);
    const Eigen::VectorXd eigenvalues = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(dense).eigenvalues();
    return eigenvalues.minCoeff() / std::max(eigenvalues.cwiseAbs().maxCoeff(), 1e-300);
  };
  double worstUnprojected = 0.0;
  for (const bool project : {false, true}) {
    cloth.projectToSPD = project;
    for (int t = 0; t < cloth.getNumTriangles(); ++t) {
      const double lowest = smallestEigenvalue(false, t);
      // The small negative bound allows for rounding in the eigenvalue solver; an exact zero bound
      // could fail for a correct projection.
      if (project) EXPECT_GE(lowest, -1e-12) << "triangle " << t;
      else worstUnprojected = std::min(worstUnprojected, lowest);
    }
    for (int b = 0; b < cloth.getNumBendingElements(); ++b) {
      const double lowest = smallestEigenvalue(true, b);
      if (project) EXPECT_GE(lowest, -1e-12) << "bending element " << b;
      else worstUnprojected = std::min(worstUnprojected, lowest);
    }
  }
  // Without an indefinite block before projection, the checks above would pass even if projection
  // did nothing.
  EXPECT_LT(worstUnprojected, -1e-3) << "the deformation should make some block indefinite";
}

// Oracle: the eigenvalue clamp of the full 12 x 12 bending block, which the
// model's projection must reproduce on its smaller subspace.
TEST(ClothBW, ProjectedBendingBlockEqualsTheFullEigenClamp) {
  ClothSheet sheet = makeClothSheet(3, 3, 1.0, 0.4);
  Orvane::test::randomizeClothMaterials(sheet, 2, 23);
  ClothBW cloth = sheet.build<ClothBW>();
  for (const bool restCurvature : {true, false}) {
    cloth.useRestCurvature = restCurvature;
    for (const double amplitude : {0.0, 0.6}) {
      const std::vector<double> u = Orvane::test::randomDisplacements(sheet.numParticles, amplitude, 29);
      // Extracts the 12 x 12 block of one bending element, projected or not, by gathering the 3 x
      // 3 blocks of its four particles from the full matrix.
      const auto block = [&](bool project, int element) {
        cloth.projectToSPD = project;
        auto K = cloth.createStiffnessMatrixTopology();
        cloth.addBendingTerms(u.data(), element, element + 1, nullptr, nullptr, K.get());
        const Eigen::MatrixXd dense = Orvane::test::toDense(*K);
        const ClothBW::BendingElement& e = cloth.getBendingElements()[static_cast<std::size_t>(element)];
        // Any fixed order would do. Reordering the particles permutes rows and columns alike,
        // which does not affect the eigenvalue clamp, and both sides of the comparison use the
        // same order.
        const int particles[4] = {e.edgeMin, e.edgeMax, e.oppositeA, e.oppositeB};
        Eigen::Matrix<double, 12, 12> H;
        for (int j = 0; j < 4; ++j)
          for (int k = 0; k < 4; ++k) H.block<3, 3>(3 * j, 3 * k) = dense.block<3, 3>(3 * particles[j], 3 * particles[k]);
        return H;
      };
      int clamped = 0;
      for (int b = 0; b < cloth.getNumBendingElements(); ++b) {
        Eigen::Matrix<double, 12, 12> expected = block(false, b);
        // makeSPD changes its argument in place, so the original is kept to detect a change and to
        // scale the tolerance.
        const Eigen::Matrix<double, 12, 12> unprojected = expected;
        Orvane::makeSPD<12>(expected);
        // Counts the elements whose block the clamp altered.
        clamped += expected != unprojected;
        const Eigen::Matrix<double, 12, 12> got = block(true, b);
        EXPECT_LE((got - expected).cwiseAbs().maxCoeff(), 1e-10 * unprojected.cwiseAbs().maxCoeff())
            << "element " << b << " rest curvature " << restCurvature << " amplitude " << amplitude;
      }
      // Only the deformed case with rest curvature has to contain blocks that need clamping; the
      // other combinations are compared without that demand.
      if (amplitude > 0.0 && restCurvature) {
        EXPECT_GT(clamped, 0);
      }
    }
  }
}

TEST(ClothBW, AccumulateAddsToOutputs) {
  const ClothSheet sheet = makeClothSheet(2, 2, 1.0, 0.2);
  ClothBW cloth = sheet.build<ClothBW>();
  const std::vector<double> u = Orvane::test::randomDisplacements(sheet.numParticles, 0.2, 23);
  std::vector<double> f(u.size(), 0.0), accumulated(u.size(), 1.5);
  cloth.computeForces(u.data(), f.data());
  cloth.computeForces(u.data(), accumulated.data(), true);
  // The starting value 7.0 must vanish completely, which shows that the default call overwrites
  // instead of adding.
  std::vector<double> overwritten(u.size(), 7.0);
  cloth.computeForces(u.data(), overwritten.data());
  for (std::size_t i = 0; i < f.size(); ++i) {
    // Starting the sum at 1.5 rounds differently from adding 1.5 at the end, so a few units in the
    // last place are allowed; the overwritten result must match exactly.
    EXPECT_DOUBLE_EQ(accumulated[i], f[i] + 1.5);
    EXPECT_EQ(overwritten[i], f[i]);
  }
  auto K = cloth.createStiffnessMatrixTopology();
  cloth.computeStiffnessMatrix(u.data(), K.get());
  const Eigen::MatrixXd once = Orvane::test::toDense(*K);
  // Adding the same stiffness to a matrix that already holds it must give twice the values.
  cloth.computeStiffnessMatrix(u.data(), K.get(), true);
  EXPECT_LE((Orvane::test::toDense(*K) - 2.0 * once).cwiseAbs().maxCoeff(), 1e-9 * once.cwiseAbs().maxCoeff());
}

TEST(ClothBW, MassMatrixAndStiffnessPattern) {
  ClothSheet pair = hingedPair(0.2);
  // Distinct masses reveal a value written to the wrong particle; each one has to appear three
  // times in a row on the diagonal.
  pair.masses = {1.0, 2.0, 3.0, 4.0};
  const ClothBW cloth = pair.build<ClothBW>();
  const Eigen::MatrixXd M = Orvane::test::toDense(*cloth.createMassMatrix(3));
  Eigen::VectorXd diagonal(12);
  diagonal << 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4;
  EXPECT_EQ(M, Eigen::MatrixXd(diagonal.asDiagonal()));
  Orvane::test::expectCheckFailure([&] { cloth.createMassMatrix(0); },
                                   "Cloth mass matrix needs at least one copy per particle, got 0");

  // The bending element joins the two opposite particles 0 and 3: a full pattern.
  const auto K = cloth.createStiffnessMatrixTopology();
  EXPECT_EQ(K->GetNumRows(), 12);
  // Four particles with three coordinates give 12 rows and 12 * 12 = 144 entries. The triangles
  // alone do not join particles 0 and 3, which would leave out two 3 x 3 blocks and give 126.
  EXPECT_EQ(K->GetNumEntries(), 144);
  // The topology comes with all values at zero, so terms can be added to it directly.
  EXPECT_EQ(K->MaxAbsEntry(), 0.0);
}

TEST(ClothBW, RejectsStiffnessMatrixOfAnotherPattern) {
  ClothBW cloth = makeClothSheet(2, 1).build<ClothBW>();
  // A 2 x 1 grid has 3 * 2 = 6 particles with three coordinates each.
  const std::vector<double> u(3 * 6, 0.0);
  // The row count is right on purpose, so only the number of entries can give the mismatch away.
  // The cloth has 6 diagonal blocks and 12 coupled pairs, 9 from edges and 3 from bending, hence
  // (6 + 2 * 12) * 9 = 270 entries.
  Halden::SparseMatrix wrong(1.0, 18);
  Orvane::test::expectCheckFailure(
      [&] { cloth.computeStiffnessMatrix(u.data(), &wrong); },
      "Stiffness matrix of 18 rows and 18 entries does not have the cloth's pattern of 18 rows and 270 entries");
}

}  // namespace
