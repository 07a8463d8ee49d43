// Oracle: each wrapped model called directly. Through the force-model
// interface the adapters must give the same energy, forces and stiffness,
// overwrite their outputs, and leave the model usable once deleted.
#include <cfloat>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "Halden/clothBWForceModel.h"
#include "Halden/clothBWMT.h"
#include "Halden/corotationalLinearFEMForceModel.h"
#include "Halden/invariantBasedFEM.h"
#include "Halden/invariantBasedNeoHookeanMaterial.h"
#include "Halden/isotropicHyperelasticFEMForceModel.h"
#include "Halden/stretchBasedFEM.h"
#include "Halden/stretchBasedStVKMaterial.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/ClothSheets.h"
#include "fixtures/ElasticModels.h"

namespace {

using Orvane::test::ElasticEvaluation;
using Orvane::test::ElasticSnapshot;

// A model, its adapter and the model's own evaluation.
struct Adapted {
  // Declared before the adapter, so it is destroyed after it. The void pointers still run the
  // right destructors, because each shared_ptr keeps the deleter of the type it was made with.
  std::vector<std::shared_ptr<void>> keepAlive;  // mesh, material, model
  std::unique_ptr<ForceModel> adapter;
  // Evaluates the model without going through the adapter. It is usable only while keepAlive holds
  // the model.
  ElasticEvaluation direct;
  int numDOFs = 0;
};

// Builds a T on the heap, gives its ownership to the fixture and returns a plain pointer. The
// pointer stays valid when the Adapted is returned or moved, since only the owning vector moves
// and not the object.
template <typename T, typename... Args>
T* keep(Adapted& a, Args&&... args) {
  auto owned = std::make_shared<T>(std::forward<Args>(args)...);
  a.keepAlive.push_back(owned);
  return owned.get();
}

const TetMesh& sharedMesh() {
  // Static, so the mesh is built on first use and outlives the models that are given its address.
  static const TetMesh mesh = Orvane::test::jitteredGridMesh(2, 0.5, 0.15, 401, true);
  return mesh;
}

Adapted invariantBased() {
  Adapted a;
  const auto* material = keep<InvariantBasedNeoHookeanMaterial>(a, &sharedMesh(), 1, 0.3);
  auto* model = keep<InvariantBasedFEMMT>(a, &sharedMesh(), material, 0.1, true, 9.81);
  // Set on the model itself, which the adapter and the direct evaluation both use. The two
  // therefore compute with the same setting.
  model->clampNegativeEigenvalues = true;
  a.adapter = std::make_unique<IsotropicHyperelasticFEMForceModel>(model);
  a.direct = Orvane::test::evaluationOf(*model);
  a.numDOFs = 3 * sharedMesh().getNumVertices();
  return a;
}

Adapted stretchBased() {
  Adapted a;
  const auto* material = keep<StretchBasedStVKMaterial>(a, &sharedMesh(), 1, 0.3);
  auto* model = keep<StretchBasedFEMMT>(a, &sharedMesh(), material, -DBL_MAX, false, 9.81);
  // The same adapter class as in invariantBased, here around a different kind of model.
  a.adapter = std::make_unique<IsotropicHyperelasticFEMForceModel>(model);
  a.direct = Orvane::test::evaluationOf(*model);
  a.numDOFs = 3 * sharedMesh().getNumVertices();
  return a;
}

Adapted corotational() {
  Adapted a;
  auto* model = keep<CorotationalLinearFEMMT>(a, &sharedMesh());
  a.adapter = std::make_unique<CorotationalLinearFEMForceModel>(model);
  a.direct = Orvane::test::evaluationOf(*model);
  a.numDOFs = 3 * sharedMesh().getNumVertices();
  return a;
}

Adapted cloth() {
  Adapted a;
  // Static, so the arrays passed by pointer below stay valid after this function returns.
  static const Orvane::test::ClothSheet sheet = Orvane::test::makeClothSheet(3, 3, 0.5, 0.3);
  auto* model = keep<ClothBWMT>(a, sheet.numParticles, sheet.positions.data(), sheet.masses.data(),
                                sheet.numTriangles(), sheet.triangles.data(), sheet.groups.data(),
                                static_cast<int>(sheet.materials.size()), sheet.materials.data());
  model->projectToSPD = true;
  a.adapter = std::make_unique<ClothBWForceModel>(model);
  // The lambdas copy the model pointer. Capturing the local Adapted by reference would leave them
  // dangling once it has been returned.
  a.direct.energy = [model](const Eigen::VectorXd& u) { return model->computeEnergy(u.data()); };
  a.direct.forces = [model](const Eigen::VectorXd& u) {
    Eigen::VectorXd f(u.size());
    model->computeForces(u.data(), f.data());
    return f;
  };
  a.direct.stiffness = [model](const Eigen::VectorXd& u) {
    // Each call makes its own matrix, so no values carry over from an earlier evaluation.
    auto K = model->createStiffnessMatrixTopology();
    model->computeStiffnessMatrix(u.data(), K.get());
    return Eigen::MatrixXd(Orvane::test::toDense(*K));
  };
  a.numDOFs = 3 * sheet.numParticles;
  return a;
}

// Holds a function pointer instead of a finished fixture, so the model is built when the test runs
// and not when the cases are registered.
struct AdapterCase {
  const char* name;
  Adapted (*make)();
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const AdapterCase& c, std::ostream* out) { *out << c.name; }

class ForceModelAdapters : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(ForceModelAdapters, AgreeWithTheModelAndOverwriteTheirOutputs) {
  Adapted a = GetParam().make();
  ForceModel& model = *a.adapter;
  ASSERT_EQ(model.numDOFs, a.numDOFs);
  const Eigen::VectorXd u = Orvane::test::toVector(Orvane::test::randomDisplacements(model.numDOFs / 3, 0.1, 409));
  // The reference values come from the model directly, before any evaluation through the adapter.
  const ElasticSnapshot expected = Orvane::test::snapshotOf(a.direct, u);

  // The parallel models sum the energy per thread: equal up to summation order.
  const double energyTolerance = 1e-12 * std::abs(expected.energy);
  EXPECT_NEAR(model.computeEnergy(u.data()), expected.energy, energyTolerance);
  // NaN makes both mistakes visible: an entry that is never written stays NaN, and one that is
  // added to becomes NaN. NaN compares unequal to everything, so the exact comparisons below then
  // fail.
  const double garbage = std::numeric_limits<double>::quiet_NaN();
  Eigen::VectorXd f = Eigen::VectorXd::Constant(model.numDOFs, garbage);
  model.computeInternalForces(u.data(), f.data());
  EXPECT_EQ(f, expected.forces);

  std::unique_ptr<Halden::SparseMatrix> K = model.createStiffnessMatrixTopology();
  ASSERT_EQ(K->GetNumRows(), model.numDOFs);
  // A new topology must start with zero values, which is why the garbage is filled in only after
  // this check.
  EXPECT_EQ(Orvane::test::toDense(*K), Eigen::MatrixXd::Zero(model.numDOFs, model.numDOFs));
  std::fill(K->GetValues().begin(), K->GetValues().end(), garbage);
  model.computeStiffnessMatrix(u.data(), K.get());
  EXPECT_EQ(Orvane::test::toDense(*K), expected.stiffness);

  // Both outputs are spoiled again. Otherwise the combined call could pass on the results left
  // over from the two separate calls.
  f.setConstant(garbage);
  std::fill(K->GetValues().begin(), K->GetValues().end(), garbage);
  model.computeForcesAndStiffnessMatrix(u.data(), f.data(), K.get());
  EXPECT_EQ(f, expected.forces);
  EXPECT_EQ(Orvane::test::toDense(*K), expected.stiffness);

  // The model outlives its adapter.
  a.adapter.reset();
  // The closure still points at the model that keepAlive owns. Had the adapter deleted it, this
  // would read freed memory.
  EXPECT_NEAR(a.direct.energy(u), expected.energy, energyTolerance);
}

// The name generator makes a failing case show up as, say,
// Cases/ForceModelAdapters.AgreeWithTheModelAndOverwriteTheirOutputs/cloth instead of under a
// number.
INSTANTIATE_TEST_SUITE_P(Cases, ForceModelAdapters,
                         ::testing::Values(AdapterCase{"invariantBased", invariantBased},
                                           AdapterCase{"stretchBased", stretchBased},
                                           AdapterCase{"corotational", corotational}, AdapterCase{"cloth", cloth}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null model must be refused in the constructor, before any method could use it, and each
// adapter has its own message.
TEST(ForceModelAdapters, NeedAModel) {
  Orvane::test::expectCheckFailure([] { IsotropicHyperelasticFEMForceModel model(nullptr); },
                                   "A hyperelastic force model needs a model");
  Orvane::test::expectCheckFailure([] { CorotationalLinearFEMForceModel model(nullptr); },
                                   "A corotational force model needs a model");
  Orvane::test::expectCheckFailure([] { ClothBWForceModel model(nullptr); }, "A cloth force model needs a cloth model");
}

}  // namespace
