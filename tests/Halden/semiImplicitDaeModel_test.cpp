/*
 * Checks a model that joins the masses, damping, stiffnesses and forces of several objects into
 * one system, against dense matrices written out from the definitions. System builds random
 * objects and the model over them; assemble() asks the model for its matrix patterns and then has
 * it fill them, and the tests compare the results with the dense oracle. The system matrix is A =
 * cM M + cD D + cK K, where D combines mass and stiffness through alpha and beta. Further tests
 * cover when patterns are kept or rebuilt, independence from the thread count, constraint blocks,
 * and input that must be refused without disturbing the current state.
 */
#include "Halden/semiImplicitDaeModel.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "Halden/linearFEMForceModel.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Random.h"
#include "fixtures/SmallSystems.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Halden::SparseMatrix;
using Orvane::SemiImplicitDAEModel;
using Orvane::test::csrOf;
using Orvane::test::sparseOf;
using Orvane::test::toDense;



// Places the blocks along the diagonal in order, leaving zeros elsewhere. Blocks must be square,
// since the row count alone sets both the size and the next position: sizes 3, 4, 2, 3 give 12 x
// 12 with blocks starting at 0, 3, 7 and 9.
MatrixXd blockDiagonal(const std::vector<MatrixXd>& blocks) {
  Eigen::Index n = 0;
  for (const auto& b : blocks) n += b.rows();
  MatrixXd out = MatrixXd::Zero(n, n);
  Eigen::Index at = 0;
  for (const auto& b : blocks) {
    out.block(at, at, b.rows(), b.cols()) = b;
    at += b.rows();
  }
  return out;
}

// Objects with linear force models, diagonal masses, and a dense copy of
// everything for the oracle.
struct System {
  std::vector<int> dofs;
  std::vector<MatrixXd> stiffness, mass;
  // Held by pointer, so the addresses handed to the model stay valid when these vectors grow.
  std::vector<std::unique_ptr<SparseMatrix>> massMatrices;
  std::vector<std::unique_ptr<LinearFEMForceModel>> models;
  // Declared after the matrices and force models it was given, so it is destroyed before them.
  std::unique_ptr<SemiImplicitDAEModel> model;
  // These defaults are set before the constructor body runs, which passes them to the model. alpha
  // weights the mass and beta the stiffness in the damping.
  double alpha = 0.3, beta = 0.02;

  // One engine serves all objects in turn, so the same sizes and salt reproduce the same system,
  // while changing one size also changes the objects after it.
  explicit System(std::vector<int> sizes, std::uint64_t salt = 1) : dofs(std::move(sizes)) {
    auto rng = Orvane::test::seededEngine(salt);
    std::uniform_real_distribution<double> positive(0.5, 2.0);
    // These pointer arrays last only for the constructor; what they point to is owned by the
    // members.
    std::vector<const SparseMatrix*> massPointers;
    std::vector<ForceModel*> modelPointers;
    for (int n : dofs) {
      stiffness.push_back(Orvane::test::randomSymmetric(n, rng, 4.0, 0.35));
      MatrixXd m = MatrixXd::Zero(n, n);
      // Masses lie between 0.5 and 2, so no diagonal entry is zero.
      for (int i = 0; i < n; ++i) m(i, i) = positive(rng);
      mass.push_back(m);
      massMatrices.push_back(std::make_unique<SparseMatrix>(sparseOf(m)));
      models.push_back(std::make_unique<LinearFEMForceModel>(new SparseMatrix(sparseOf(stiffness.back()))));
      massPointers.push_back(massMatrices.back().get());
      modelPointers.push_back(models.back().get());
    }
    model = std::make_unique<SemiImplicitDAEModel>(static_cast<int>(dofs.size()), dofs.data(), massPointers.data(),
                                                   alpha, beta, modelPointers.data());
  }
  int n() const { return model->getNumDOFs(); }
};

// Owns the results of one assembly, apart from the model, so two assemblies can be held and
// compared.
struct Assembly {
  std::unique_ptr<SparseMatrix> M, D, K, A;
  std::vector<double> f, fext;
};

// Creates fresh matrices from the model's patterns and fills them in one call. u needs one entry
// per degree of freedom, since the force vectors take their size from it.
Assembly assemble(SemiImplicitDAEModel& model, const std::vector<double>& u, double cM, double cD, double cK) {
  Assembly out;
  SparseMatrix* raw = nullptr;
  model.createMassMatrix(&raw);
  // Takes ownership of the new matrix before raw is reused for the next one.
  out.M.reset(raw);
  model.createDampingTopology(&raw);
  out.D.reset(raw);
  model.createStiffnessTopology(&raw);
  out.K.reset(raw);
  // A is copied from K to get its pattern; the values are filled in by the call below.
  out.A = std::make_unique<SparseMatrix>(*out.K);
  out.f.assign(u.size(), 0.0);
  out.fext.assign(u.size(), 0.0);
  model.computeForcesAndMatrices(u.data(), cM, cD, cK, out.f.data(), out.fext.data(), out.M.get(), out.D.get(),
                                 out.K.get(), out.A.get());
  return out;
}

std::vector<double> randomVector(int n, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = value(rng);
  return v;
}

// The map only views v, but returning a VectorXd copies the numbers, so the result may outlive v.
VectorXd asVector(const std::vector<double>& v) { return Eigen::Map<const VectorXd>(v.data(), static_cast<Eigen::Index>(v.size())); }

// Rounding allowance relative to the largest entry, with 1 added so that a zero matrix still gets
// one. A largest entry of 4 gives 64 * 2.2e-16 * 5, about 7e-14.
double tolerance(const MatrixXd& m) { return 64 * std::numeric_limits<double>::epsilon() * (1.0 + m.cwiseAbs().maxCoeff()); }

TEST(SemiImplicitDAEModel, OneObjectGivesItsOwnMatrices) {
  System s({5});
  const std::vector<double> u = randomVector(5, 2);
  const double cM = 1.5, cD = 0.1, cK = 0.01 / 1.5;
  const Assembly a = assemble(*s.model, u, cM, cD, cK);
  const MatrixXd& K = s.stiffness[0];
  const MatrixXd& M = s.mass[0];
  const MatrixXd D = s.alpha * M + s.beta * K;
  // K and M are passed through without arithmetic and must match to the bit; D and A are sums,
  // whose rounding depends on the order of the operations.
  EXPECT_EQ(toDense(*a.K), K);
  EXPECT_EQ(toDense(*a.M), M);
  EXPECT_LE((toDense(*a.D) - D).cwiseAbs().maxCoeff(), tolerance(D));
  const MatrixXd A = cM * M + cD * D + cK * K;
  EXPECT_LE((toDense(*a.A) - A).cwiseAbs().maxCoeff(), tolerance(A));
  EXPECT_LE((asVector(a.f) - K * asVector(u)).cwiseAbs().maxCoeff(), tolerance(K));
  // No external forces were set, so they come back as zeros.
  EXPECT_EQ(a.fext, std::vector<double>(5, 0.0));

  // Only forces wanted: exactly the internal forces.
  std::vector<double> onlyF(5), direct(5);
  // A null output is skipped, and leaving the others out must not change the forces by a single
  // bit.
  s.model->computeForcesAndMatrices(u.data(), cM, cD, cK, onlyF.data(), nullptr, nullptr, nullptr, nullptr, nullptr);
  s.model->computeInternalForces(u.data(), direct.data());
  EXPECT_EQ(onlyF, direct);
  EXPECT_EQ(onlyF, a.f);
}

// Oracle: the system matrices and forces written out densely from their
// definitions, with every kind of additional term present.
TEST(SemiImplicitDAEModel, ObjectsAndAdditionalTermsMatchTheDenseSystem) {
  // Twelve degrees of freedom, with the objects starting at 0, 3, 7 and 9. Object 1 therefore
  // covers 3 to 6, which the index pairs and segments below rely on.
  System s({3, 4, 2, 3}, 7);
  const int n = s.n();
  auto rng = Orvane::test::seededEngine(8);
  const MatrixXd objectAdd = Orvane::test::randomSymmetric(4, rng, 4.0, 0.35);
  const std::vector<double> objectReference = randomVector(4, 9);
  // The matrix passed here is destroyed at the end of the statement, yet the later assembly needs
  // it, so the model has to keep its own copy.
  s.model->setObjectAdditionalForcesAndStiffness(1, objectReference.data(), std::make_unique<SparseMatrix>(sparseOf(objectAdd)).get());
  MatrixXd add = MatrixXd::Zero(n, n);
  add(0, 11) = add(11, 0) = 2.0;  // couples the first and the last object
  add(5, 5) = 3.0;
  add(6, 6) = 1.0;
  MatrixXd damping = MatrixXd::Zero(n, n);  // within add's pattern, but not all of it
  damping(0, 11) = damping(11, 0) = 0.5;
  damping(6, 6) = 4.0;
  const std::vector<double> reference = randomVector(n, 10);
  const double factor = 0.25;
  SparseMatrix addSparse = sparseOf(add);
  SparseMatrix dampingSparse = sparseOf(damping);
  // The factor scales only the damping: the entry 0.5 at (0, 11) adds 0.125 to D.
  s.model->setAdditionalForcesAndStiffness(reference.data(), &addSparse, factor, &dampingSparse);
  const std::vector<double> fext = randomVector(n, 11);
  s.model->setExternalForces(fext.data());

  const std::vector<double> u = randomVector(n, 12);
  const double cM = 4.0 / 3.0, cD = 0.02, cK = 0.0003;
  const Assembly a = assemble(*s.model, u, cM, cD, cK);

  // An object's additional stiffness enters K but not its damping, which is why objectDamping is
  // built from s.stiffness and not from combined.
  std::vector<MatrixXd> combined = s.stiffness, objectDamping;
  combined[1] += objectAdd;
  for (std::size_t d = 0; d < s.dofs.size(); ++d) objectDamping.push_back(s.alpha * s.mass[d] + s.beta * s.stiffness[d]);
  // The diagonal that sparseOf stores for every row adds nothing but zeros.
  const MatrixXd M = blockDiagonal(s.mass);
  const MatrixXd K = blockDiagonal(combined) + add;
  const MatrixXd D = blockDiagonal(objectDamping) + factor * damping;
  const MatrixXd A = cM * M + cD * D + cK * K;
  // Additional stiffness acts on the displacement from its reference, while the objects' own
  // stiffness acts on u itself. The external forces are not part of f; they are returned
  // separately in fext.
  VectorXd f = blockDiagonal(s.stiffness) * asVector(u) + add * (asVector(u) - asVector(reference));
  // Adds object 1's own term, whose reference is numbered within the object, from 0 to 3.
  f.segment(3, 4) += objectAdd * (asVector(u).segment(3, 4) - asVector(objectReference));

  EXPECT_EQ(toDense(*a.M), M);
  EXPECT_LE((toDense(*a.K) - K).cwiseAbs().maxCoeff(), tolerance(K));
  EXPECT_LE((toDense(*a.D) - D).cwiseAbs().maxCoeff(), tolerance(D));
  EXPECT_LE((toDense(*a.A) - A).cwiseAbs().maxCoeff(), tolerance(A));
  EXPECT_LE((asVector(a.f) - f).cwiseAbs().maxCoeff(), tolerance(K));
  EXPECT_EQ(a.fext, fext);

  // The stiffness alone, and the forces alone, agree with the assembly.
  SparseMatrix stiffnessOnly(*a.K);
  // The copy already holds K's values, so a computation that added to them without clearing would
  // give twice the stiffness.
  s.model->computeStiffnessMatrix(u.data(), &stiffnessOnly);
  EXPECT_EQ(csrOf(stiffnessOnly), csrOf(*a.K));
  std::vector<double> forces(static_cast<std::size_t>(n));
  s.model->computeInternalForces(u.data(), forces.data());
  EXPECT_EQ(forces, a.f);
}

// An object of several row blocks (the last one ragged), with additional
// stiffness of its own: each entry of D, K and A takes the operations of its
// definition in this order, exactly, on any thread count.
TEST(SemiImplicitDAEModel, ObjectBlocksAreExactRowByRowOnAnyThreadCount) {
  System s({200, 7}, 31);
  auto rng = Orvane::test::seededEngine(32);
  const MatrixXd objectAdd = Orvane::test::randomSymmetric(200, rng, 4.0, 0.2);
  // Without a reference, only the stiffness is given; the forces are not compared here.
  s.model->setObjectAdditionalForcesAndStiffness(0, nullptr, std::make_unique<SparseMatrix>(sparseOf(objectAdd)).get());
  const std::vector<double> u = randomVector(s.n(), 33);
  const double cM = 4.0 / 3.0, cD = 0.02, cK = 0.0003;
  std::vector<MatrixXd> D, K, A;
  for (std::size_t d = 0; d < 2; ++d) {
    const MatrixXd& k = s.stiffness[d];
    const MatrixXd& m = s.mass[d];
    // Floating-point sums depend on their grouping, so these expressions must keep the order of
    // the model's own operations. Rewriting them in an equivalent form could change the last bits
    // and break the exact comparison.
    D.push_back(k * s.beta + s.alpha * m);
    const MatrixXd a = (k * cK + cM * m) + cD * D.back();
    // The casts give both branches the same type, as k + objectAdd alone is an Eigen expression
    // and not a matrix.
    K.push_back(d == 0 ? MatrixXd(k + objectAdd) : k);
    // The object's additional stiffness is added last, after mass, damping and its own stiffness.
    A.push_back(d == 0 ? MatrixXd(a + cK * objectAdd) : a);
  }
  for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
    const Assembly a = Orvane::test::withThreads(threads, [&] { return assemble(*s.model, u, cM, cD, cK); });
    EXPECT_EQ(toDense(*a.D), blockDiagonal(D)) << threads;
    EXPECT_EQ(toDense(*a.K), blockDiagonal(K)) << threads;
    EXPECT_EQ(toDense(*a.A), blockDiagonal(A)) << threads;
  }
}

TEST(SemiImplicitDAEModel, AssemblyDoesNotDependOnTheThreadCount) {
  const auto run = [](int threads) {
    return Orvane::test::withThreads(threads, [] {
      // The system is built inside the callback, so the construction and the pattern setup run
      // under the given thread count as well. The uneven sizes, down to a single degree of
      // freedom, give the threads unequal work.
      System s({30, 1, 17, 25, 8, 40}, 21);
      auto rng = Orvane::test::seededEngine(22);
      const MatrixXd objectAdd = Orvane::test::randomSymmetric(17, rng, 4.0, 0.35);
      s.model->setObjectAdditionalForcesAndStiffness(2, nullptr, std::make_unique<SparseMatrix>(sparseOf(objectAdd)).get());
      const std::vector<double> u = randomVector(s.n(), 23);
      const Assembly a = assemble(*s.model, u, 2.0, 0.01, 5e-5);
      // Comparing the sparse form and not dense copies checks the patterns as well as the values.
      return std::make_tuple(csrOf(*a.D), csrOf(*a.K), csrOf(*a.A), a.f);
    });
  };
  EXPECT_EQ(run(Orvane::test::kFewThreads), run(Orvane::test::kManyThreads));
}

TEST(SemiImplicitDAEModel, TopologiesAreKeptForEqualPatternsAndRebuiltForNewOnes) {
  System s({3, 3});
  // Needs an existing topology: after a pattern change the model has none until the next assembly.
  const auto kMap = [&] { return s.model->getStiffnessTopology()->GetSubMatrixIndices(0); };
  const auto dMap = [&] { return s.model->getDampingTopology()->GetSubMatrixIndices(0); };
  // Only the effect on the model matters here, since assembling makes it create its topologies;
  // the matrices are dropped.
  const auto assembleOnce = [&] { assemble(*s.model, std::vector<double>(6, 0.1), 1, 1, 1); };

  MatrixXd add = MatrixXd::Zero(6, 6);
  add(0, 5) = add(5, 0) = 1.0;
  SparseMatrix first = sparseOf(add);
  s.model->setAdditionalForcesAndStiffness(nullptr, &first, 1.0, nullptr);
  assembleOnce();
  const auto keptK = kMap(), keptD = dMap();  // held, so a rebuilt map cannot reuse their addresses
  // Kept as the baseline for the entry count after the pattern grows.
  const int withCoupling = s.model->getStiffnessTopology()->GetNumEntries();
  const std::uint64_t revision = s.model->getTopologyRevision();

  add(0, 5) = add(5, 0) = -7.0;  // same pattern, new values
  SparseMatrix second = sparseOf(add);
  s.model->setAdditionalForcesAndStiffness(nullptr, &second, 1.0, nullptr);
  assembleOnce();
  EXPECT_EQ(kMap(), keptK);
  EXPECT_EQ(dMap(), keptD);
  EXPECT_EQ(s.model->getTopologyRevision(), revision);

  // Additional damping gets index maps of its own in both topologies.
  MatrixXd damping = MatrixXd::Zero(6, 6);
  damping(0, 5) = 1.0;
  SparseMatrix coupling = sparseOf(damping);
  // The damping lies within the stiffness pattern, yet its new index maps must show in the
  // revision at once, before any assembly.
  s.model->setAdditionalForcesAndStiffness(nullptr, &second, 1.0, &coupling);
  const std::uint64_t withDamping = s.model->getTopologyRevision();
  EXPECT_NE(withDamping, revision);
  // Asking again must not advance the revision by itself.
  EXPECT_EQ(s.model->getTopologyRevision(), withDamping);
  s.model->setAdditionalForcesAndStiffness(nullptr, &second, 1.0, nullptr);
  assembleOnce();

  add(1, 4) = add(4, 1) = 1.0;  // a new pattern
  SparseMatrix third = sparseOf(add);
  s.model->setAdditionalForcesAndStiffness(nullptr, &third, 1.0, nullptr);
  // A changed pattern drops the old topology at once, and assembleOnce() below builds the new one.
  EXPECT_EQ(s.model->getStiffnessTopology(), nullptr);
  assembleOnce();
  EXPECT_NE(kMap(), keptK);
  EXPECT_NE(dMap(), keptD);
  EXPECT_NE(s.model->getTopologyRevision(), withDamping);
  // With objects at 0 to 2 and 3 to 5, (1, 4) and (4, 1) lie outside both diagonal blocks, so K
  // gains exactly two entries.
  EXPECT_EQ(s.model->getStiffnessTopology()->GetNumEntries(), withCoupling + 2);

  // The same for an object's own additional stiffness.
  const auto keptAgain = kMap();
  // sparseOf stores the diagonal of each row, so the identity adds no new position to K. The map
  // must still be replaced, because the object had no additional term before.
  MatrixXd objectAdd = MatrixXd::Identity(3, 3);
  SparseMatrix diagonal = sparseOf(objectAdd);
  s.model->setObjectAdditionalForcesAndStiffness(1, nullptr, &diagonal);
  assembleOnce();
  EXPECT_NE(kMap(), keptAgain);
  const auto keptObject = kMap();
  objectAdd *= 2.0;
  SparseMatrix doubled = sparseOf(objectAdd);
  s.model->setObjectAdditionalForcesAndStiffness(1, nullptr, &doubled);
  assembleOnce();
  EXPECT_EQ(kMap(), keptObject);

  // Taking the terms away is a pattern change too, so the topology is dropped again.
  s.model->clearAdditionalForcesAndStiffness();
  EXPECT_EQ(s.model->getStiffnessTopology(), nullptr);
}

TEST(SemiImplicitDAEModel, MismatchedMassAndStiffnessSizesAreReported) {
  Orvane::test::LogCapture log;
  // The mass matrix has 9 rows and the force model 12, so two size complaints are logged before
  // the constructor fails.
  SparseMatrix mass(1.0, 9);
  LinearFEMForceModel forces(new SparseMatrix(1.0, 12));
  const SparseMatrix* masses[] = {&mass};
  ForceModel* models[] = {&forces};
  const int dofs[] = {12};
  Orvane::test::expectCheckFailure([&] { SemiImplicitDAEModel model(1, dofs, masses, 0.0, 0.0, models); },
                                   "Error in SemiImplicitDAEModel constructor.");
  // The texts are compared whole and in order, so a change to the model's wording has to be
  // repeated here.
  std::vector<std::string> expected{
      "Error: the provided mass matrix of object 0 does not have correct size. Mass matrix: 9 x 9. Stiffness "
      "matrix: 12 x 12.",
      "Error: mass matrix and stiffness matrix of object 0 don't have the same dimensions."};
  EXPECT_EQ(log.texts(), expected);
  for (const auto& m : log.messages()) EXPECT_EQ(m.verbosity, corelog::Verbosity_ERROR);

  // A DOF count that disagrees with the force model would let it read past its object.
  log.clear();
  // Mass and stiffness now agree at 12 and only the given count of 10 is wrong, so a single
  // message is expected.
  SparseMatrix mass12(1.0, 12);
  const SparseMatrix* masses12[] = {&mass12};
  const int tooFew[] = {10};
  Orvane::test::expectCheckFailure([&] { SemiImplicitDAEModel model(1, tooFew, masses12, 0.0, 0.0, models); },
                                   "Error in SemiImplicitDAEModel constructor.");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "Error: object 0 has 10 degrees of freedom, but its force model has 12 and its "
                             "stiffness matrix 12 rows."}));
}

TEST(SemiImplicitDAEModel, ConstraintBlocks) {
  System s({2, 2});
  // Constraint blocks are numbered 0 to 2; the secondary hard constraints are block 2.
  const auto rows = [&](int k) { return s.model->getNumConstraintRows(k); };
  const SparseMatrix none(0.0, 0);
  const SparseMatrix noRows = Orvane::test::makeMatrix(0, 4, {});
  // Without rows, neither a compliance nor a right-hand side is needed; the refusal further down
  // shows that two rows do need one.
  s.model->setHardConstraints(&noRows, nullptr, nullptr);
  EXPECT_EQ(rows(0), 0);
  SparseMatrix* created = nullptr;
  s.model->createConstraintMatrix(0, &created);
  // The temporary pointer frees the created matrix as soon as it has been compared.
  EXPECT_EQ(csrOf(*std::unique_ptr<SparseMatrix>(created)), csrOf(none));

  // Each inner list is one row of column and value pairs: row 0 ties degree of freedom 0 of the
  // first object to 3 of the second, and row 1 touches only 2.
  const SparseMatrix C = Orvane::test::makeMatrix(2, 4, {{{0, 1.0}, {3, -1.0}}, {{2, 2.0}}});
  const double b[] = {0.5, -0.25};
  s.model->setSecondaryHardConstraints(&C, nullptr, b);
  EXPECT_EQ(rows(0), 0);
  EXPECT_EQ(rows(1), 0);
  EXPECT_EQ(rows(2), 2);
  s.model->createConstraintCompliance(2, &created);
  std::unique_ptr<SparseMatrix> E(created);
  EXPECT_EQ(csrOf(*E), csrOf(SparseMatrix(0.0, 2)));  // zeros stored on the diagonal
  s.model->createConstraintMatrix(2, &created);
  std::unique_ptr<SparseMatrix> copy(created);
  // Clearing the copy first makes sure the values compared below were written by
  // getConstraintMatrix and are not left over from creation.
  copy->ResetToZero();
  s.model->getConstraintMatrix(2, copy.get());
  EXPECT_EQ(csrOf(*copy), csrOf(C));
  double rhs[2] = {};
  s.model->getConstraintRhs(2, rhs);
  EXPECT_EQ(rhs[1], -0.25);

  // Bad blocks are refused and the block keeps what it had.
  const SparseMatrix wide = Orvane::test::makeMatrix(1, 5, {{{4, 1.0}}});
  Orvane::test::expectCheckFailure([&] { s.model->setSecondaryHardConstraints(&wide, nullptr, b); },
                                   "Constraint matrix has 5 columns, the system has 4 degrees of freedom");
  const SparseMatrix badCompliance(0.0, 3);
  Orvane::test::expectCheckFailure([&] { s.model->setSecondaryHardConstraints(&C, &badCompliance, b); },
                                   "Compliance matrix is 3 x 3, the constraints have 2 rows");
  Orvane::test::expectCheckFailure([&] { s.model->setHardConstraints(&C, nullptr, nullptr); },
                                   "Constraints of 2 rows need a right-hand side");
  Orvane::test::expectCheckFailure([&] { s.model->getNumConstraintRows(3); }, "Constraint block 3 does not exist");
  // The refusals above must leave the block with its two rows.
  EXPECT_EQ(rows(2), 2);
  s.model->clearSecondaryHardConstraints();
  EXPECT_EQ(rows(2), 0);
}

// The additional damping goes to its own entries, never to positions mapped
// for another pattern, and is never dropped silently.
TEST(SemiImplicitDAEModel, AdditionalDampingIsPlacedByItsOwnPattern) {
  // Degrees of freedom 0 and 1 belong to the first object, 2 and 3 to the second, so (0, 3)
  // couples the two.
  System s({2, 2});
  MatrixXd add = MatrixXd::Zero(4, 4);
  add(0, 3) = add(3, 0) = 1.0;
  add(1, 1) = 2.0;
  SparseMatrix stiffness = sparseOf(add);  // 6 entries: the diagonal, (0,3) and (3,0)
  // As many entries as the stiffness, but elsewhere: (1,2) and (2,1) are not
  // in it. Refused rather than written at the stiffness's positions.
  MatrixXd outside = MatrixXd::Zero(4, 4);
  outside(1, 2) = outside(2, 1) = 1.0;
  SparseMatrix outsideSparse = sparseOf(outside);
  // Guards the setup: both matrices hold six entries, so a model that compared only the counts
  // would accept the wrong pattern.
  ASSERT_EQ(outsideSparse.GetNumEntries(), stiffness.GetNumEntries());
  const std::string refused = "Additional damping matrix (4 x 4) needs an additional stiffness matrix whose pattern holds it";
  Orvane::test::expectCheckFailure(
      [&] { s.model->setAdditionalForcesAndStiffness(nullptr, &stiffness, 1.0, &outsideSparse); }, refused);
  // Damping with no additional stiffness at all is refused in the same way, as there is no pattern
  // to hold it.
  Orvane::test::expectCheckFailure([&] { s.model->setAdditionalForcesAndStiffness(nullptr, nullptr, 1.0, &stiffness); },
                                   refused);

  // A damping on part of the stiffness pattern.
  const SparseMatrix partial = Orvane::test::makeMatrix(4, 4, {{{3, 0.5}}, {}, {}, {{0, 0.5}}});
  // The factor 2 turns the stored 0.5 into 1.0 in D at (0, 3). With cD = 10 that is 10 in A, and
  // the additional stiffness brings it to 11.
  s.model->setAdditionalForcesAndStiffness(nullptr, &stiffness, 2.0, &partial);
  // A zero displacement is enough here, because the matrices of linear force models do not depend
  // on u.
  const Assembly a = assemble(*s.model, std::vector<double>(4, 0.0), 1.0, 10.0, 1.0);
  MatrixXd damping = blockDiagonal({s.alpha * s.mass[0] + s.beta * s.stiffness[0], s.alpha * s.mass[1] + s.beta * s.stiffness[1]});
  damping(0, 3) += 1.0;
  damping(3, 0) += 1.0;
  EXPECT_LE((toDense(*a.D) - damping).cwiseAbs().maxCoeff(), tolerance(damping));
  const MatrixXd A = blockDiagonal(s.mass) + 10.0 * damping + blockDiagonal(s.stiffness) + add;
  EXPECT_LE((toDense(*a.A) - A).cwiseAbs().maxCoeff(), tolerance(A));

  // A refused update leaves the previous terms in force.
  Orvane::test::expectCheckFailure(
      [&] { s.model->setAdditionalForcesAndStiffness(nullptr, &stiffness, 1.0, &outsideSparse); }, refused);
  const Assembly again = assemble(*s.model, std::vector<double>(4, 0.0), 1.0, 10.0, 1.0);
  // Compared exactly, so neither the stiffness, the damping nor the factor of 2 may have been
  // replaced by the refused call.
  EXPECT_EQ(csrOf(*again.A), csrOf(*a.A));
}

TEST(SemiImplicitDAEModel, AdditionalStiffnessOfTheWrongSizeIsRefused) {
  System s({2, 3});
  // Fits object 1, which has three degrees of freedom, but neither the whole system of five nor
  // object 0 with two.
  const SparseMatrix three(1.0, 3);
  Orvane::test::expectCheckFailure([&] { s.model->setAdditionalForcesAndStiffness(nullptr, &three, 1.0, nullptr); },
                                   "Additional stiffness matrix is 3 x 3, the system has 5 degrees of freedom");
  Orvane::test::expectCheckFailure([&] { s.model->setObjectAdditionalForcesAndStiffness(0, nullptr, &three); },
                                   "Additional stiffness matrix of object 0 is 3 x 3, the object has 2 degrees of freedom");
  // Index 2 is one past the last object; the message must name the missing object and not the
  // matrix size.
  Orvane::test::expectCheckFailure([&] { s.model->setObjectAdditionalForcesAndStiffness(2, nullptr, &three); },
                                   "Object 2 does not exist in a system of 2 objects");
}

}  // namespace
