// Oracle: every constraint is an affine residual g of the positions (p -
// target, n · (p - plane point), p - q - offset, ...). Its hard rows must be
// J u = -g(X) with J the dense columns g(X + e_j) - g(X), and its soft form
// the spring ½ k |J u + g(X)|²: forces -k Jᵀ(J u + g(X)), stiffness -k JᵀJ.
#include "Tavrin/AttachmentConstraints.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ErrorHandling.h"
#include "Halden/sparseMatrix.h"
#include "fixtures/Random.h"
#include "fixtures/Attachments.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Eigen::MatrixXd;
using Eigen::Vector3d;
using Eigen::VectorXd;
using Orvane::AttachmentConstraints;
using Soft = SoftConstraints;

// Two bodies: body 0 of 4 vertices, body 1 of 5; positions random.
struct TwoBodies {
  // Degrees of freedom per body, three per vertex: 12 / 3 = 4 vertices and 15 / 3 = 5, so
  // positions holds 9 vertices and 27 numbers.
  int dofCounts[2] = {12, 15};
  std::vector<double> positions = Orvane::test::randomDisplacements(9, 2.0, 8105);
  int total() const { return 27; }
  // Weighted sum of the first k listed vertices. The indices are local to the body; body 1 starts
  // after the 4 vertices of body 0, so its vertex 3 is global vertex 7 and reads x at 21..23.
  Vector3d point(const VectorXd& x, int body, const int* v, const double* w, int k) const {
    Vector3d p = Vector3d::Zero();
    for (int j = 0; j < k; ++j) p += w[j] * x.segment<3>(3 * (4 * body + v[j]));
    return p;
  }
};

const int kIndices0[4] = {3, 0, 2, 1};
const int kIndices1[4] = {4, 1, 3, 0};
const double kWeights0[4] = {0.1, 0.2, 0.3, 0.4};
const double kWeights1[4] = {0.5, -0.25, 0.5, 0.25};
// The normal has unit length: 1 + 4 + 4 = 9, and the vector is divided by 3.
const Vector3d kTarget(0.3, -1.2, 2.0), kVelocity(0.5, 0.25, -1.0), kNormal = Vector3d(1, -2, 2) / 3.0;
const double kC = 0.7;

// Pairs one adder with independent expectations. add takes the set, the stiffness and the hard
// flag; residual evaluates g at arbitrary positions, and the test derives J, the forces and the
// stiffness from it.
struct AdderCase {
  std::string name;
  int hardRows;
  std::function<void(AttachmentConstraints&, double, bool)> add;
  std::function<VectorXd(const TwoBodies&, const VectorXd&)> residual;
  std::function<bool(const Soft::Constraint*)> isKind;
  std::vector<int> globalVertices;
  /// The soft record's velocity term per unit stiffness (empty: none).
  std::function<VectorXd()> velocityTerm;
};

// Wraps the dynamic_cast in a predicate, so that record types differing in their template argument
// fit the one isKind field.
template <typename Kind>
std::function<bool(const Soft::Constraint*)> kind() {
  return [](const Soft::Constraint* c) { return dynamic_cast<const Kind*>(c) != nullptr; };
}

// Global vertex numbers in the order the adder receives them: globals(1, 3) gives {8, 5, 7}.
std::vector<int> globals(int body, int k) {
  std::vector<int> g;
  for (int j = 0; j < k; ++j) g.push_back(4 * body + (body == 0 ? kIndices0 : kIndices1)[j]);
  return g;
}

// Body 0's vertices come first, then body 1's. The test compares the lists element by element, so
// order counts: (3, 4) gives {3, 0, 2, 8, 5, 7, 4}.
std::vector<int> twoBodyGlobals(int k1, int k2) {
  std::vector<int> g = globals(0, k1), second = globals(1, k2);
  g.insert(g.end(), second.begin(), second.end());
  return g;
}

// One block of three per vertex, each the target velocity times that vertex's weight; the first is
// 0.1 · (0.5, 0.25, -1) = (0.05, 0.025, -0.1).
VectorXd positionVelocityTerm(int k) {
  VectorXd term(3 * k);
  for (int j = 0; j < k; ++j) term.segment<3>(3 * j) = kWeights0[j] * kVelocity;
  return term;
}

// Just the normal part of the velocity enters. Here v · n = (0.5 - 0.5 - 2) / 3 = -2/3, so block j
// is -2/3 · w_j · n.
VectorXd tangentVelocityTerm(int k) {
  VectorXd term(3 * k);
  for (int j = 0; j < k; ++j) term.segment<3>(3 * j) = kWeights0[j] * kVelocity.dot(kNormal) * kNormal;
  return term;
}

std::vector<AdderCase> adderCases() {
  std::vector<AdderCase> cases;
  for (const int k : {3, 4}) {
    // k is captured by value because the stored lambdas run after this loop has ended.
    const auto p = [k](const TwoBodies& f, const VectorXd& x) { return f.point(x, 0, kIndices0, kWeights0, k); };
    cases.push_back(
        {"position<" + std::to_string(k) + ">", 3,
         [k](AttachmentConstraints& set, double s, bool hard) {
           // The vertex count is a template argument and must be a compile-time constant, so the
           // run-time k picks between explicit instantiations.
           if (k == 3) set.addPositionConstraint<3>(0, kIndices0, kWeights0, kTarget, kVelocity, s, hard);
           if (k == 4) set.addPositionConstraint<4>(0, kIndices0, kWeights0, kTarget, kVelocity, s, hard);
         },
         [p](const TwoBodies& f, const VectorXd& x) -> VectorXd { return p(f, x) - kTarget; },
         k == 3 ? kind<Soft::FixedWeightedPositionsAndVelocity<3>>() : kind<Soft::FixedWeightedPositionsAndVelocity<4>>(),
         globals(0, k), [k] { return positionVelocityTerm(k); }});
    cases.push_back(
        {"tangent<" + std::to_string(k) + ">", 1,
         [k](AttachmentConstraints& set, double s, bool hard) {
           if (k == 3) set.addTangentConstraint<3>(0, kIndices0, kWeights0, kTarget, kVelocity, kNormal, s, hard);
           if (k == 4) set.addTangentConstraint<4>(0, kIndices0, kWeights0, kTarget, kVelocity, kNormal, s, hard);
         },
         [p](const TwoBodies& f, const VectorXd& x) -> VectorXd {
           // Same point as in the position case, but projected on the normal, which leaves a
           // single residual and a single hard row.
           return VectorXd::Constant(1, kNormal.dot(p(f, x) - kTarget));
         },
         k == 3 ? kind<Soft::FixedWeightedTangentAndVelocity<3>>() : kind<Soft::FixedWeightedTangentAndVelocity<4>>(),
         globals(0, k), [k] { return tangentVelocityTerm(k); }});
  }
  // How m vertices split between the two bodies: 6 = 3 + 3, 7 = 3 + 4, 8 = 4 + 4.
  const int counts[3][2] = {{3, 3}, {3, 4}, {4, 4}};
  for (int m = 6; m <= 8; ++m) {
    const int k1 = counts[m - 6][0], k2 = counts[m - 6][1];
    const auto difference = [k1, k2](const TwoBodies& f, const VectorXd& x) {
      // The explicit Vector3d evaluates the difference at once. Returning the bare Eigen
      // expression would leave it referring to the two temporaries from point(), which die with
      // the return.
      return Vector3d(f.point(x, 0, kIndices0, kWeights0, k1) - f.point(x, 1, kIndices1, kWeights1, k2));
    };
    const std::function<bool(const Soft::Constraint*)> positionKind =
        m == 6 ? kind<Soft::FixedWeightedPosition<6>>()
               : m == 7 ? kind<Soft::FixedWeightedPosition<7>>() : kind<Soft::FixedWeightedPosition<8>>();
    const std::function<bool(const Soft::Constraint*)> tangentKind =
        m == 6 ? kind<Soft::FixedWeightedTangent<6>>()
               : m == 7 ? kind<Soft::FixedWeightedTangent<7>>() : kind<Soft::FixedWeightedTangent<8>>();
    cases.push_back(
        {"position<" + std::to_string(m) + ">", 3,
         [m](AttachmentConstraints& set, double s, bool hard) {
           // The 6-vertex adder takes a target offset between the two points; the 7- and 8-vertex
           // ones take none and pull the points together, hence the zero offset in their residual.
           if (m == 6) set.addPositionConstraint<6>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, kTarget, s, hard);
           if (m == 7) set.addPositionConstraint<7>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, s, hard);
           if (m == 8) set.addPositionConstraint<8>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, s, hard);
         },
         [difference, m](const TwoBodies& f, const VectorXd& x) -> VectorXd {
           return difference(f, x) - (m == 6 ? kTarget : Vector3d::Zero());
         },
         positionKind, twoBodyGlobals(k1, k2), nullptr});
    cases.push_back(
        {"tangent<" + std::to_string(m) + ">", 1,
         [m](AttachmentConstraints& set, double s, bool hard) {
           if (m == 6) set.addTangentConstraint<6>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, kNormal, kC, s, hard);
           if (m == 7) set.addTangentConstraint<7>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, kNormal, kC, s, hard);
           if (m == 8) set.addTangentConstraint<8>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, kNormal, kC, s, hard);
         },
         [difference](const TwoBodies& f, const VectorXd& x) -> VectorXd {
           // The plane constant is added, not subtracted: g = n · (p - q) + c.
           return VectorXd::Constant(1, kNormal.dot(difference(f, x)) + kC);
         },
         tangentKind, twoBodyGlobals(k1, k2), nullptr});
  }
  return cases;
}

// Takes each case through three rounds on one set: zero stiffness, hard, soft. The set is cleared
// between rounds, so state left over from one round would show up in the next.
TEST(AttachmentConstraints, EachAdderReachesTheHardOrSoftSet) {
  const TwoBodies bodies;
  const VectorXd X = Eigen::Map<const VectorXd>(bodies.positions.data(), bodies.total());
  // The VectorXd copies the numbers within this statement, before the temporary vector behind
  // data() is destroyed.
  const VectorXd u = Eigen::Map<const VectorXd>(Orvane::test::randomDisplacements(9, 0.5, 8106).data(), 27);
  for (const AdderCase& c : adderCases()) {
    SCOPED_TRACE(c.name);
    const VectorXd g0 = c.residual(bodies, X);
    MatrixXd J(g0.size(), bodies.total());
    // Because g is affine, a difference over a full unit step gives the exact column of J up to
    // rounding; no small step or truncation error is involved.
    for (int j = 0; j < bodies.total(); ++j) J.col(j) = c.residual(bodies, X + VectorXd::Unit(27, j)) - g0;

    AttachmentConstraints set(2, bodies.dofCounts, bodies.positions.data());
    // Stiffness 0, hard or soft: nothing.
    c.add(set, 0.0, true);
    c.add(set, 0.0, false);
    set.FinalizeConstraints();
    EXPECT_FALSE(set.hasHardConstraints());
    EXPECT_FALSE(set.hasSoftConstraints());

    // Hard, stiffness 4 (compliance 0.25, rows unscaled).
    set.clear();
    c.add(set, 4.0, true);
    set.FinalizeConstraints();
    ASSERT_TRUE(set.hasHardConstraints());
    EXPECT_FALSE(set.hasSoftConstraints());
    // Fatal on mismatch, since the Map below reads hardRows entries from a raw pointer.
    ASSERT_EQ(set.getHardConstraintMatrix()->GetNumRows(), c.hardRows);
    EXPECT_TRUE(Orvane::test::toDense(*set.getHardConstraintMatrix()).isApprox(J, 1e-14));
    const VectorXd rhs = Eigen::Map<const VectorXd>(set.getHardConstraintRhs(), c.hardRows);
    EXPECT_TRUE(rhs.isApprox(-g0, 1e-14)) << rhs.transpose() << " / " << -g0.transpose();
    // Compared exactly: 1 / 4 has an exact binary value. A position constraint yields three equal
    // weights, a tangent one a single weight.
    EXPECT_EQ(set.complianceWeights(), std::vector<double>(static_cast<std::size_t>(c.hardRows), 0.25));
    EXPECT_EQ(Orvane::test::toDense(*set.getComplianceMatrix()), MatrixXd::Identity(c.hardRows, c.hardRows) * -0.25);

    // Soft, stiffness 2.5: one record of the kind, on the bodies' vertices.
    const double k = 2.5;
    set.clear();
    c.add(set, k, false);
    set.FinalizeConstraints();
    EXPECT_FALSE(set.hasHardConstraints());
    ASSERT_TRUE(set.hasSoftConstraints());
    ASSERT_EQ(set.softConstraints().GetConstraints().size(), 1u);
    const Soft::Constraint* record = set.softConstraints().GetConstraints()[0];
    EXPECT_TRUE(c.isKind(record));
    // The record must name global vertices, not the body-local indices passed to the adder.
    EXPECT_EQ(std::vector<int>(record->GetVertexIndices(), record->GetVertexIndices() + record->GetNumVertices()),
              c.globalVertices);
    VectorXd forces(27);
    // forces starts uninitialised and u spans both bodies, so the comparison also requires zeros
    // to be written for vertices the constraint does not touch.
    set.getSoftForces(u.data(), forces.data());
    EXPECT_TRUE(forces.isApprox(-k * J.transpose() * (J * u + g0), 1e-12));
    // The matrix is obtained first and then filled for u. With an affine residual the expected
    // values do not depend on u.
    const auto K = set.getSoftStiffnessMatrix();
    set.getSoftStiffness(u.data(), *K);
    EXPECT_TRUE(Orvane::test::toDense(*K).isApprox(-k * J.transpose() * J, 1e-12));
    // The two-body cases pass nullptr, which leaves the function empty and skips this check.
    if (c.velocityTerm) {
      VectorXd term(3 * record->GetNumVertices());
      record->ComputeVelocityTerm(term.data());
      EXPECT_TRUE(term.isApprox(k * c.velocityTerm(), 1e-14));
    }
  }
}

// Rows whose compliance exceeds 1 are expected scaled so that their compliance entry becomes 1;
// the others stay as they are. Scaling a row and its right-hand side by s and its compliance by s²
// keeps the solution of J u - C λ = b, with λ rescaled.
TEST(AttachmentConstraints, ComplianceScalesStiffRowsDown) {
  const TwoBodies bodies;
  AttachmentConstraints reference(2, bodies.dofCounts, bodies.positions.data());
  // Stiffness 1 gives compliance 1, the largest that needs no scaling, so J and b here are the
  // unscaled rows.
  reference.addPositionConstraint<4>(1, kIndices1, kWeights1, kTarget, kVelocity, 1.0, true);
  reference.FinalizeConstraints();
  const MatrixXd J = Orvane::test::toDense(*reference.getHardConstraintMatrix());
  const VectorXd b = Eigen::Map<const VectorXd>(reference.getHardConstraintRhs(), 3);

  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double stiffness, rowScale, compliance;
  };
  // Stiffness 0.25 has compliance 4: the row is halved and the entry is -(4 · 0.5²) = -1.
  // Stiffness 4 keeps its row and gets -0.25. Infinite stiffness has compliance 0, and -0.0
  // compares equal to 0. The factors are powers of two, which permits exact comparison below.
  for (const Case& c : {Case{0.25, 0.5, -1.0}, Case{4.0, 1.0, -0.25}, Case{inf, 1.0, -0.0}}) {
    SCOPED_TRACE(c.stiffness);
    AttachmentConstraints set(2, bodies.dofCounts, bodies.positions.data());
    set.addPositionConstraint<4>(1, kIndices1, kWeights1, kTarget, kVelocity, c.stiffness, true);
    set.FinalizeConstraints();
    EXPECT_EQ(Orvane::test::toDense(*set.getHardConstraintMatrix()), c.rowScale * J);
    EXPECT_EQ(Eigen::Map<const VectorXd>(set.getHardConstraintRhs(), 3), c.rowScale * b);
    const MatrixXd C = Orvane::test::toDense(*set.getComplianceMatrix());
    EXPECT_EQ(C, MatrixXd::Identity(3, 3) * c.compliance);
    EXPECT_EQ(set.complianceWeights(), std::vector<double>(3, 1.0 / c.stiffness)) << "the weights stay unscaled";
  }

  // Mixed adders: one weight per hard row, in row order.
  AttachmentConstraints set(2, bodies.dofCounts, bodies.positions.data());
  // Hard rows come from the first, second and last adders: 3 + 1 + 1 = 5. The soft tangent
  // constraint and the zero-stiffness position constraint must leave no weight behind, or later
  // weights would shift against their rows.
  set.addPositionConstraint<3>(0, kIndices0, kWeights0, kTarget, kVelocity, 2.0, true);
  set.addTangentConstraint<4>(1, kIndices1, kWeights1, kTarget, kVelocity, kNormal, 8.0, true);
  set.addTangentConstraint<8>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, kNormal, kC, 3.0, false);
  set.addPositionConstraint<7>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, 0.0, true);
  set.addTangentConstraint<6>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, kNormal, kC, 0.5, true);
  set.FinalizeConstraints();
  EXPECT_EQ(set.hardConstraints().GetNumRows(), 5);
  EXPECT_EQ(set.complianceWeights(), (std::vector<double>{0.5, 0.5, 0.5, 0.125, 2.0}));
  // The last row has weight 2 but entry -1, the scaled value. Since the comparison is exact, a
  // product that merely rounds near 1 would fail.
  EXPECT_EQ(Orvane::test::toDense(*set.getComplianceMatrix()).diagonal(),
            (VectorXd(5) << -0.5, -0.5, -0.5, -0.125, -1.0).finished());
  EXPECT_TRUE(set.hasSoftConstraints());

  // A NaN stiffness is not zero: the constraint is added.
  set.clear();
  // NaN == 0 is false, so a test for zero lets it through, whereas one written as "not greater
  // than zero" would drop it.
  set.addPositionConstraint<3>(0, kIndices0, kWeights0, kTarget, kVelocity, std::nan(""), false);
  set.FinalizeConstraints();
  EXPECT_TRUE(set.hasSoftConstraints());
}

TEST(AttachmentConstraints, ClearLeavesNothing) {
  const TwoBodies bodies;
  AttachmentConstraints set(2, bodies.dofCounts, bodies.positions.data());
  // Before FinalizeConstraints has run there is no compliance matrix, and clear() must bring back
  // that same null state.
  EXPECT_EQ(set.getComplianceMatrix(), nullptr);
  set.addPositionConstraint<8>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, 5.0, true);
  set.addPositionConstraint<8>(0, kIndices0, kWeights0, 1, kIndices1, kWeights1, 5.0, false);
  set.FinalizeConstraints();
  ASSERT_TRUE(set.hasHardConstraints() && set.hasSoftConstraints());
  set.clear();
  EXPECT_EQ(set.getComplianceMatrix(), nullptr);
  EXPECT_TRUE(set.complianceWeights().empty());
  set.FinalizeConstraints();
  EXPECT_FALSE(set.hasHardConstraints());
  EXPECT_FALSE(set.hasSoftConstraints());
  // Finalizing an empty set is legal but asymmetric: the hard matrix stays null while the
  // compliance matrix exists with size 0 × 0.
  EXPECT_EQ(set.getHardConstraintMatrix(), nullptr);
  ASSERT_NE(set.getComplianceMatrix(), nullptr);
  EXPECT_EQ(set.getComplianceMatrix()->GetNumRows(), 0);
  EXPECT_EQ(set.getComplianceMatrix()->GetNumColumns(), 0);

  // A moved set keeps its state.
  set.addTangentConstraint<3>(1, kIndices1, kWeights1, kTarget, kVelocity, kNormal, 1.0, true);
  // The move happens between adding and finalizing, so the pending row has to travel along for the
  // moved set to end with one row.
  AttachmentConstraints moved = std::move(set);
  moved.FinalizeConstraints();
  EXPECT_EQ(moved.hardConstraints().GetNumRows(), 1);
}

// Row counts are int, so a weight count of INT_MAX + 1 cannot be narrowed. The span has a null
// pointer, and reading even one weight would dereference it. The cast comes before the + 1 to
// avoid signed overflow.
TEST(AttachmentConstraints, MoreHardRowsThanAnIntHoldsAreRefused) {
  const TwoBodies bodies;
  HardConstraints hard(2, bodies.dofCounts, bodies.positions);
  // Only the length is read before the refusal.
  const Orvane::Span<const double> tooMany(nullptr, static_cast<std::size_t>(INT_MAX) + 1);
  EXPECT_THROW(Orvane::finalizeCompliance(tooMany, hard), Orvane::narrowing_error);
}

// Many random one-body rows on body 1 of a world of 40 + 60 vertices; every
// seventh row has stiffness 0.
template <int k>
struct ManyRows {
  static constexpr std::size_t kCount = 2000;
  int dofCounts[2] = {120, 180};
  std::vector<double> positions = Orvane::test::randomDisplacements(100, 2.0, 8107);
  std::vector<AttachmentConstraints::PositionArguments<k>> rows;
  std::vector<double> stiffness;

  // A fixed seed makes each instance hold the same rows, so every fault and hardness combination
  // starts from equal data.
  ManyRows() {
    auto rng = Orvane::test::seededEngine(8108);
    // Both bounds are inclusive and local to body 1, which has 60 vertices. One row may draw the
    // same vertex twice.
    std::uniform_int_distribution<int> vertex(0, 59);
    std::uniform_real_distribution<double> real(-1.0, 1.0);
    for (std::size_t i = 0; i < kCount; ++i) {
      AttachmentConstraints::PositionArguments<k> a;
      for (int j = 0; j < k; ++j) {
        a.indices[j] = vertex(rng);
        a.weights[j] = real(rng);
      }
      a.target = Vector3d(real(rng), real(rng), real(rng));
      a.targetVelocity = Vector3d(real(rng), real(rng), real(rng));
      rows.push_back(a);
      // Nonzero stiffnesses lie between 5 and 15, so the rows that vanish are exactly those with i
      // divisible by 7: 0, 7, ..., 1995, or 286 of the 2000.
      stiffness.push_back(i % 7 == 0 ? 0.0 : 10.0 + 5.0 * real(rng));
    }
  }
  AttachmentConstraints makeSet() const { return AttachmentConstraints(2, dofCounts, positions.data()); }
};

// The bulk adder against one addPositionConstraint<k> per row, on 1 and 15
// threads: a clean run, a bad vertex (its check failure, the rows before it
// kept) and a row that throws (nothing added).
template <int k>
void expectBulkAddEqualsSingleAdds() {
  // 1300 = 7 · 185 + 5, so the faulty row has a nonzero stiffness and is not one of those skipped.
  // It also has many rows on either side, which leaves work for several threads.
  constexpr std::size_t kBad = 1300;
  enum Fault { kNone, kBadVertex, kThrows };
  for (const bool hard : {false, true}) {
    for (const Fault fault : {kNone, kBadVertex, kThrows}) {
      SCOPED_TRACE(std::to_string(k) + (hard ? " hard " : " soft ") + std::to_string(fault));
      ManyRows<k> many;
      // Body 1's valid vertices are 0..59, so 60 is the first one out of range; it sits in the
      // last slot, after k - 1 valid ones.
      if (fault == kBadVertex) many.rows[kBad].indices[k - 1] = 60;
      AttachmentConstraints single = many.makeSet();
      // A throwing row has no counterpart among the single adds, so its expected text is set by
      // hand and single stays empty, matching "nothing added".
      std::string singleError = fault == kThrows ? "row 1300" : "";
      if (fault != kThrows) {
        // With a bad vertex the loop ends at row 1300, when the earlier rows are already in
        // single. That partial set is what the bulk adder must reproduce, whichever thread meets
        // the bad row.
        singleError = Orvane::test::checkFailureText([&] {
          for (std::size_t i = 0; i < many.rows.size(); ++i) {
            const auto& a = many.rows[i];
            single.addPositionConstraint<k>(1, a.indices, a.weights, a.target, a.targetVelocity, many.stiffness[i],
                                            hard);
          }
        });
      }
      single.FinalizeConstraints();
      for (const int threads : {Orvane::test::kFewThreads, Orvane::test::kManyThreads}) {
        SCOPED_TRACE(threads);
        // Each thread count gets a fresh bulk set, while single serves as the reference for both.
        AttachmentConstraints bulk = many.makeSet();
        const std::string error = Orvane::test::checkFailureText([&] {
          Orvane::test::withThreads(threads, [&] {
            // The adder pulls its input through two callbacks, one for the stiffness and one
            // filling in row i. Both only read many, so they may run concurrently and in any
            // order.
            bulk.addPositionConstraints<k>(
                1, many.rows.size(), [&](std::size_t i) { return many.stiffness[i]; }, hard,
                [&](std::size_t i, AttachmentConstraints::PositionArguments<k>& a) {
                  if (fault == kThrows && i == kBad) throw std::runtime_error("row 1300");
                  a = many.rows[i];
                });
          });
        });
        EXPECT_EQ(error, singleError);
        bulk.FinalizeConstraints();
        Orvane::test::expectSameConstraints(bulk, single);
        // Keeps the comparison above from passing on two empty sets: the clean and bad-vertex runs
        // must hold constraints, and the throwing run must hold none.
        EXPECT_EQ(bulk.hasHardConstraints() || bulk.hasSoftConstraints(), fault != kThrows);
      }
    }
  }
}

TEST(AttachmentConstraints, BulkAddEqualsSingleAddsOnAnyThreadCount) {
  expectBulkAddEqualsSingleAdds<3>();
  expectBulkAddEqualsSingleAdds<4>();
}

}  // namespace
