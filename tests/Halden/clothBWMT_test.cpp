// Oracle: the serial cloth model; the parallel one must agree with it up to
// summation order on 1 and on 15 threads.
#include "Halden/clothBWMT.h"

#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "fixtures/ClothSheets.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Orvane::test::ClothSheet;

// Results of one evaluation, with the stiffness expanded to a dense matrix so that two models can
// be compared entry by entry.
struct Evaluation {
  double energy = 0.0;
  Eigen::VectorXd forces;
  Eigen::MatrixXd stiffness;
};

// Takes the base type so that the serial and the parallel model go through the same sequence of
// calls.
Evaluation evaluate(ClothBW& cloth, const std::vector<double>& u) {
  Evaluation out;
  out.energy = cloth.computeEnergy(u.data());
  out.forces.resize(static_cast<Eigen::Index>(u.size()));
  auto K = cloth.createStiffnessMatrixTopology();
  cloth.computeForcesAndStiffness(u.data(), out.forces.data(), K.get());
  out.stiffness = Orvane::test::toDense(*K);
  // The separate operations give the same values.
  Eigen::VectorXd f(out.forces.size());
  cloth.computeForces(u.data(), f.data());
  // Exact equality is required here on many threads too: a repeated evaluation must give the same
  // bits. A tolerance is used only between the two models.
  EXPECT_EQ(f, out.forces);
  cloth.computeStiffnessMatrix(u.data(), K.get());
  EXPECT_EQ(Orvane::test::toDense(*K), out.stiffness);
  return out;
}

TEST(ClothBWMT, EqualsSerialModelOnAnyThreadCount) {
  ClothSheet sheet = Orvane::test::makeClothSheet(24, 20, 0.1, 0.3);
  Orvane::test::randomizeClothMaterials(sheet, 4, 31);
  const std::vector<double> u = Orvane::test::randomDisplacements(sheet.numParticles, 0.03, 37);
  ClothBW serial = sheet.build<ClothBW>();
  ClothBWMT parallel = sheet.build<ClothBWMT>();
  // The settings belong to each object, so both models need the same values before their results
  // can be compared.
  for (ClothBW* cloth : {&serial, static_cast<ClothBW*>(&parallel)}) {
    cloth->projectToSPD = true;
    cloth->restScaleExponentU = 0.8;
  }
  const Evaluation expected = evaluate(serial, u);
  ASSERT_GT(expected.energy, 0.0);
  // Tolerances are relative to the largest expected entry, since entries near zero would make a
  // per-entry relative bound meaningless.
  const double forceScale = expected.forces.cwiseAbs().maxCoeff();
  const double stiffnessScale = expected.stiffness.cwiseAbs().maxCoeff();
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    const Evaluation got = Orvane::test::withThreads(threads, [&] { return evaluate(parallel, u); });
    EXPECT_NEAR(got.energy, expected.energy, 1e-12 * expected.energy) << threads << " threads";
    EXPECT_LE((got.forces - expected.forces).cwiseAbs().maxCoeff(), 1e-12 * forceScale) << threads << " threads";
    EXPECT_LE((got.stiffness - expected.stiffness).cwiseAbs().maxCoeff(), 1e-12 * stiffnessScale)
        << threads << " threads";
  }
}

TEST(ClothBWMT, ColoursOfSmallMeshes) {
  ClothSheet pair = Orvane::test::makeClothSheet(1, 1);
  const ClothBWMT two = pair.build<ClothBWMT>();
  // The two triangles share the diagonal and so add to the same particles. They must not run at
  // the same time, which takes two colours; the single bending element needs one.
  EXPECT_EQ(two.getTriangleColors().numGroups(), 2);
  ASSERT_EQ(two.getBendingColors().numGroups(), 1);
  EXPECT_EQ(two.getBendingColors().groupSize(0), 1);

  // Keeps only the first triangle. The groups hold one entry per triangle and must shrink with it.
  pair.triangles.resize(3);
  pair.groups.resize(1);
  const ClothBWMT one = pair.build<ClothBWMT>();
  ASSERT_EQ(one.getTriangleColors().numGroups(), 1);
  EXPECT_EQ(one.getTriangleColors().groupSize(0), 1);
  EXPECT_EQ(one.getBendingColors().numGroups(), 0);
}

TEST(ClothBWMT, AccumulateAndEmptyMesh) {
  const ClothSheet sheet = Orvane::test::makeClothSheet(4, 4, 1.0, 0.3);
  ClothBWMT cloth = sheet.build<ClothBWMT>();
  const std::vector<double> u = Orvane::test::randomDisplacements(sheet.numParticles, 0.2, 41);
  const double elastic = cloth.computeEnergy(u.data());
  double energy = 2.5;
  // The last argument asks for accumulation, so the elastic energy is added to the 2.5 already
  // there; the null pointers leave out forces and stiffness.
  cloth.evaluate(u.data(), &energy, nullptr, nullptr, true);
  EXPECT_NEAR(energy, 2.5 + elastic, 1e-12 * (2.5 + elastic));

  // No triangles: energy 0, forces left as they were.
  ClothSheet bare = sheet;
  bare.triangles.clear();
  bare.groups.clear();
  ClothBWMT empty = bare.build<ClothBWMT>();
  EXPECT_EQ(empty.getTriangleColors().numGroups(), 0);
  EXPECT_EQ(empty.computeEnergy(u.data()), 0.0);
  std::vector<double> f(u.size(), 4.0);
  // Accumulation is on, so the entries must keep their 4.0 when there is nothing to add.
  empty.computeForces(u.data(), f.data(), true);
  for (double x : f) EXPECT_EQ(x, 4.0);
}

TEST(ClothBWMT, EdgeOfThreeTrianglesThrowsOne) {
  // A third triangle on the diagonal of the single cell.
  ClothSheet fin = Orvane::test::makeClothSheet(1, 1);
  // The count is raised first, so that numParticles - 1 below names the new particle.
  fin.numParticles += 1;
  fin.positions.insert(fin.positions.end(), {0.5, 0.5, 1.0});
  fin.masses.push_back(1.0);
  fin.triangles.insert(fin.triangles.end(), {fin.triangles[0], fin.triangles[2], fin.numParticles - 1});
  fin.groups.push_back(0);
  EXPECT_THROW(fin.build<ClothBWMT>(), int);
}

}  // namespace
