/*
 * Checks linear constraints J u = b on the displacements u of several objects whose degrees of
 * freedom are numbered one object after another. Rows are added as points held at a target, points
 * held in a plane, or two weighted points tied together; Finalize then builds J, and b already
 * contains the part due to the reference positions. The tests compare J and b with hand-computed
 * entries and, for each arity, compare J u - b with the geometric residual of the displaced
 * points. Others cover repeated Finalize calls, the storage kept by Clear and the refusal of bad
 * input, and the last test checks perpendicularUnitVector.
 */
#include "Halden/hardConstraints.h"

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"

namespace {

using Orvane::test::csrOf;
using Orvane::test::toDense;

/// Three objects of 3, 4 and 3 vertices with random reference positions.
struct Objects {
  // Degrees of freedom, three per vertex, so the objects start at 0, 9 and 21 and the total is 30.
  std::vector<int> counts{9, 12, 9};
  std::vector<double> X;
  explicit Objects(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
    X.resize(30);
    for (double& x : X) x = coordinate(rng);
  }
  // The displaced position, reference plus displacement. Vertex 2 of object 1 starts at 9 + 3 · 2
  // = 15.
  Eigen::Vector3d point(int object, int vertex, const std::vector<double>& u) const {
    const int offsets[3] = {0, 9, 21};
    const int dof = offsets[object] + 3 * vertex;
    return Eigen::Vector3d(X[dof] + u[dof], X[dof + 1] + u[dof + 1], X[dof + 2] + u[dof + 2]);
  }
};

TEST(HardConstraints, PositionRowsOfOneObject) {
  std::vector<double> X(27);
  for (std::size_t i = 0; i < X.size(); ++i) X[i] = 0.5 * static_cast<double>(i);
  // The temporary vector of counts is gone at the end of this statement, so the constructor must
  // have taken what it needs from it by then.
  HardConstraints set(3, std::vector<int>{9, 12, 6}.data(), X);
  EXPECT_EQ(set.GetNumDofs(), 27);
  EXPECT_EQ(set.GetNumRows(), 0);

  const int vertices[3] = {0, 1, 2};
  const double weights[3] = {0.2, 0.3, 0.5};
  // Adds three rows, one per axis. The column is the object's start plus 3 · vertex plus the axis,
  // so object 1 uses columns from 9 on. The matrix is built only by the Finalize call that
  // follows.
  set.addPosition<3>(1, vertices, weights, Eigen::Vector3d(1, 2, 3));
  set.Finalize();
  ASSERT_NE(set.GetConstraintMatrix(), nullptr);
  const auto J = csrOf(*set.GetConstraintMatrix());
  EXPECT_EQ(J.rows, 3);
  EXPECT_EQ(J.columns, 27);
  EXPECT_EQ(J.offsets, (std::vector<int>{0, 3, 6, 9}));
  // Row 0 holds the x columns 9, 12 and 15, row 1 the y columns and row 2 the z columns. The three
  // rows repeat the same weights.
  EXPECT_EQ(J.indices, (std::vector<int>{9, 12, 15, 10, 13, 16, 11, 14, 17}));
  EXPECT_EQ(J.values, (std::vector<double>{0.2, 0.3, 0.5, 0.2, 0.3, 0.5, 0.2, 0.3, 0.5}));
  const auto& b = set.GetRightHandSide();
  ASSERT_EQ(b.size(), 3u);
  for (int c = 0; c < 3; ++c) {
    // J acts on displacements, so b is the target minus the weighted reference point. For x that
    // is 1 - (0.2 · 4.5 + 0.3 · 6 + 0.5 · 7.5) = -5.45.
    EXPECT_DOUBLE_EQ(b[static_cast<std::size_t>(c)], (c + 1) - (0.2 * X[9 + c] + 0.3 * X[12 + c] + 0.5 * X[15 + c]));
  }

  // A repeated vertex gets one entry per column with the weights summed.
  const int repeated[4] = {0, 2, 0, 3};
  const double four[4] = {0.25, 0.25, 0.25, 0.25};
  // Added without a Clear, so the new rows follow the old ones as rows 3 to 5, and the next
  // Finalize covers both constraints.
  set.addPosition<4>(1, repeated, four, Eigen::Vector3d::Zero());
  set.Finalize();
  const Eigen::MatrixXd dense = toDense(*set.GetConstraintMatrix());
  EXPECT_EQ(set.GetConstraintMatrix()->GetNumEntries(), 9 + 9);
  // Vertex 0 appears twice with weight 0.25, which gives 0.5 in column 9. Each new row thus has 3
  // entries and not 4. Column 16 is y of vertex 2 and column 20 is z of vertex 3.
  EXPECT_EQ(dense(3, 9), 0.5);
  EXPECT_EQ(dense(4, 16), 0.25);
  EXPECT_EQ(dense(5, 20), 0.25);
}

TEST(HardConstraints, TangentRowKeepsExplicitZeros) {
  std::vector<double> X(9);
  for (std::size_t i = 0; i < X.size(); ++i) X[i] = 1.0 + static_cast<double>(i);
  HardConstraints set(1, std::vector<int>{9}.data(), X);
  const int vertices[3] = {0, 1, 2};
  const double weights[3] = {0.5, 0.25, 0.25};
  // One row that keeps the weighted point in the plane through (0, 0, 2) with normal z. Each entry
  // is a weight times a component of the normal.
  set.addTangent<3>(0, vertices, weights, Eigen::Vector3d(0, 0, 2), Eigen::Vector3d(0, 0, 1));
  set.Finalize();
  const auto J = csrOf(*set.GetConstraintMatrix());
  // All nine columns are stored although six values are zero, so the pattern depends on the
  // vertices and not on the direction of the normal.
  EXPECT_EQ(J.indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(J.values, (std::vector<double>{0, 0, 0.5, 0, 0, 0.25, 0, 0, 0.25}));
  ASSERT_EQ(set.GetRightHandSide().size(), 1u);
  // In numbers, 2 - (0.5 · 3 + 0.25 · 6 + 0.25 · 9) = -3.25.
  EXPECT_DOUBLE_EQ(set.GetRightHandSide()[0], 2.0 - (0.5 * X[2] + 0.25 * X[5] + 0.25 * X[8]));
}

// Oracle: J u − b measured against the geometric meaning of each constraint,
// computed from the displaced points themselves, for every arity.
TEST(HardConstraints, EveryArityMeansWhatItSays) {
  auto rng = Orvane::test::seededEngine(31);
  const Objects objects(rng);
  std::uniform_real_distribution<double> real(-1.0, 1.0);
  auto random3 = [&] { return Eigen::Vector3d(real(rng), real(rng), real(rng)); };
  // Vertex 2 comes twice, so the cases that use four entries of vA also test the merging of
  // repeated columns. Vertex 3 in vB exists only in object 1; cases on the smaller objects skip it
  // by passing vB + 1.
  const int vA[4] = {2, 0, 1, 2};
  const int vB[4] = {3, 1, 0, 2};
  // The first three weights add up to 0.6. The rows must hold for arbitrary weights and not only
  // for averages.
  const double wA[4] = {0.1, 0.2, 0.3, 0.4};
  const double wB[4] = {0.7, 0.1, 0.15, 0.05};
  const Eigen::Vector3d target = random3();
  const Eigen::Vector3d point = random3();
  const Eigen::Vector3d normal = random3().normalized();
  // An offset along the normal for the two-point plane rows. Their residual is n · (pA - pB) + s,
  // so s enters b with a minus sign.
  const double s = -0.3;

  // Weighted displaced point of object `o` over `count` vertices.
  auto weighted = [&](int o, const int* v, const double* w, int count, const std::vector<double>& u) {
    Eigen::Vector3d p = Eigen::Vector3d::Zero();
    for (int j = 0; j < count; ++j) p += w[j] * objects.point(o, v[j], u);
    return p;
  };
  struct Case {
    std::string name;
    int rows;
    std::function<void(HardConstraints&)> add;
    // The residual each row must show at displacements u.
    std::function<Eigen::VectorXd(const std::vector<double>&)> residual;
  };
  // The position lambdas state their return type because a difference of Eigen vectors is a lazy
  // expression. Returned as such, it would refer to a temporary that is already gone; VectorXd
  // forces the evaluation first. In the cases with 8 vertices both points lie on object 1, so
  // their weights meet in the same columns: vertex 2 ends up with 0.1 + 0.4 - 0.05 = 0.45.
  const std::vector<Case> cases = {
      {"position 3", 3, [&](HardConstraints& h) { h.addPosition<3>(1, vA, wA, target); },
       [&](const std::vector<double>& u) -> Eigen::VectorXd { return weighted(1, vA, wA, 3, u) - target; }},
      {"position 4", 3, [&](HardConstraints& h) { h.addPosition<4>(1, vA, wA, target); },
       [&](const std::vector<double>& u) -> Eigen::VectorXd { return weighted(1, vA, wA, 4, u) - target; }},
      {"tangent 3", 1, [&](HardConstraints& h) { h.addTangent<3>(0, vA, wA, point, normal); },
       [&](const std::vector<double>& u) {
         return Eigen::VectorXd::Constant(1, normal.dot(weighted(0, vA, wA, 3, u) - point));
       }},
      {"tangent 4", 1, [&](HardConstraints& h) { h.addTangent<4>(1, vA, wA, point, normal); },
       [&](const std::vector<double>& u) {
         return Eigen::VectorXd::Constant(1, normal.dot(weighted(1, vA, wA, 4, u) - point));
       }},
      {"position 6", 3, [&](HardConstraints& h) { h.addPosition<6>(0, vA, wA, 1, vB, wB, target); },
       [&](const std::vector<double>& u) -> Eigen::VectorXd {
         return weighted(0, vA, wA, 3, u) - weighted(1, vB, wB, 3, u) - target;
       }},
      {"position 7", 3, [&](HardConstraints& h) { h.addPosition<7>(2, vA + 1, wA, 1, vB, wB); },
       [&](const std::vector<double>& u) -> Eigen::VectorXd {
         return weighted(2, vA + 1, wA, 3, u) - weighted(1, vB, wB, 4, u);
       }},
      {"position 8", 3, [&](HardConstraints& h) { h.addPosition<8>(1, vA, wA, 1, vB, wB); },
       [&](const std::vector<double>& u) -> Eigen::VectorXd {
         return weighted(1, vA, wA, 4, u) - weighted(1, vB, wB, 4, u);
       }},
      {"tangent 6", 1, [&](HardConstraints& h) { h.addTangent<6>(0, vA, wA, 2, vB + 1, wB, normal, s); },
       [&](const std::vector<double>& u) {
         return Eigen::VectorXd::Constant(
             1, normal.dot(weighted(0, vA, wA, 3, u) - weighted(2, vB + 1, wB, 3, u)) + s);
       }},
      {"tangent 7", 1, [&](HardConstraints& h) { h.addTangent<7>(0, vA, wA, 1, vB, wB, normal, s); },
       [&](const std::vector<double>& u) {
         return Eigen::VectorXd::Constant(1, normal.dot(weighted(0, vA, wA, 3, u) - weighted(1, vB, wB, 4, u)) + s);
       }},
      {"tangent 8", 1, [&](HardConstraints& h) { h.addTangent<8>(1, vA, wA, 1, vB, wB, normal, s); },
       [&](const std::vector<double>& u) {
         return Eigen::VectorXd::Constant(1, normal.dot(weighted(1, vA, wA, 4, u) - weighted(1, vB, wB, 4, u)) + s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, so row 0 is the first row of the constraint under test.
    HardConstraints set(3, objects.counts.data(), objects.X);
    c.add(set);
    set.Finalize();
    ASSERT_EQ(set.GetNumRows(), c.rows);
    ASSERT_EQ(set.GetRightHandSide().size(), static_cast<std::size_t>(c.rows));
    const Eigen::MatrixXd J = toDense(*set.GetConstraintMatrix());
    const Eigen::Map<const Eigen::VectorXd> b(set.GetRightHandSide().data(), c.rows);
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<double> u(30);
      // The first trial has no displacement, so J u is zero and b alone must give the residual.
      // The random trials then test the entries of J.
      for (double& x : u) x = trial == 0 ? 0.0 : real(rng);
      const Eigen::VectorXd Ju = J * Eigen::Map<const Eigen::VectorXd>(u.data(), 30);
      const Eigen::VectorXd expected = c.residual(u);
      for (int r = 0; r < c.rows; ++r) EXPECT_NEAR(Ju[r] - b[r], expected[r], 1e-14) << "row " << r;
    }
  }
}

// Tying two points together means that their difference is zero, so the second point enters with a
// minus sign. The weights are sums of powers of two, which lets the comparisons be exact.
TEST(HardConstraints, TwoObjectWeightsOfTheSecondObjectAreNegated) {
  std::vector<double> X(21, 1.0);
  HardConstraints set(2, std::vector<int>{9, 12}.data(), X);
  const int vA[3] = {0, 1, 2};
  const int vB[4] = {0, 1, 2, 3};
  const double wA[3] = {0.25, 0.25, 0.5};
  const double wB[4] = {0.25, 0.25, 0.25, 0.25};
  set.addPosition<7>(0, vA, wA, 1, vB, wB);
  set.Finalize();
  const Eigen::MatrixXd J = toDense(*set.GetConstraintMatrix());
  EXPECT_EQ(J(0, 0), 0.25);
  EXPECT_EQ(J(0, 6), 0.5);
  EXPECT_EQ(J(0, 9), -0.25);
  // Object 1 starts at column 9, so z of its vertex 3 is column 9 + 9 + 2 = 20.
  EXPECT_EQ(J(2, 9 + 3 * 3 + 2), -0.25);
  // Both weighted reference points are (1, 1, 1): nothing to correct.
  EXPECT_EQ(set.GetRightHandSide(), (std::vector<double>{0, 0, 0}));
}

TEST(HardConstraints, FinalizeAndClear) {
  std::vector<double> X(9, 0.0);
  HardConstraints set(1, std::vector<int>{9}.data(), X);
  // Without rows there is no matrix at all: the getter returns null, and callers must check for
  // that before they use it.
  set.Finalize();
  EXPECT_EQ(set.GetConstraintMatrix(), nullptr);
  EXPECT_EQ(set.GetNumRows(), 0);

  const int vertices[3] = {0, 1, 2};
  const double weights[3] = {1, 2, 3};
  // 1700 positions of three rows each give 5100 rows.
  for (int i = 0; i < 1700; ++i) set.addPosition<3>(0, vertices, weights, Eigen::Vector3d(i, 0, 0));
  set.Finalize();
  const auto first = csrOf(*set.GetConstraintMatrix());
  // A second Finalize with nothing added must give the same matrix and not append the rows again.
  set.Finalize();
  EXPECT_EQ(csrOf(*set.GetConstraintMatrix()), first);
  EXPECT_EQ(first.rows, 5100);

  // 5100 values fill their storage: kept. 100 values in it: cut to 100.
  set.Clear();
  EXPECT_EQ(set.GetNumRows(), 0);
  EXPECT_EQ(set.GetConstraintMatrix(), nullptr);
  EXPECT_TRUE(set.GetRightHandSide().empty());
  // Clear empties the vector but keeps its allocation, so refilling it needs no new memory. The
  // exact capacity depends on how the vector grew, hence only a lower bound is checked.
  const std::size_t kept = set.GetRightHandSide().capacity();
  EXPECT_GE(kept, 5100u);
  // 33 · 3 rows here and one tangent row make exactly 100 values.
  for (int i = 0; i < 33; ++i) set.addPosition<3>(0, vertices, weights, Eigen::Vector3d::Zero());
  set.addTangent<3>(0, vertices, weights, Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitX());
  EXPECT_EQ(set.GetRightHandSide().size(), 100u);
  // The values fit in the storage that was kept, so nothing is reallocated. The next Clear looks
  // at how full that storage is and cuts it.
  EXPECT_EQ(set.GetRightHandSide().capacity(), kept);
  set.Clear();
  EXPECT_EQ(set.GetRightHandSide().capacity(), 100u);
  // Below the limit of 2000 the storage stays.
  set.addPosition<3>(0, vertices, weights, Eigen::Vector3d::Zero());
  // Only 3 of the 100 places are in use, but storage this small is not worth cutting.
  set.Clear();
  EXPECT_EQ(set.GetRightHandSide().capacity(), 100u);
}

TEST(HardConstraints, BadInputAddsNothing) {
  std::vector<double> X(21, 0.0);
  HardConstraints set(2, std::vector<int>{9, 12}.data(), X);
  const int vertices[4] = {0, 1, 2, 3};
  // The bad vertex comes after a valid one, so an add that wrote entries while still checking
  // would leave part of a row behind.
  const int outside[3] = {1, 4, 2};
  const double weights[4] = {1, 1, 1, 1};
  Orvane::test::expectCheckFailure([&] { set.addPosition<3>(0, outside, weights, Eigen::Vector3d::Zero()); },
                                   "Constraint vertex 4 is outside object 0 with 3 vertices");
  Orvane::test::expectCheckFailure(
      [&] { set.addTangent<7>(0, vertices, weights, 2, vertices, weights, Eigen::Vector3d::UnitX(), 0.0); },
      "Constraint object 2 is outside 0..1");
  // The null pointers do no harm, as the negative count is reported first.
  Orvane::test::expectCheckFailure([&] { set.addPositionRows(-1, nullptr, nullptr, nullptr, Eigen::Vector3d::Zero()); },
                                   "Constraint vertex count -1 is negative");
  // None of the three failed calls may leave rows or right-hand side values behind, so the set can
  // still be used after an error.
  EXPECT_EQ(set.GetNumRows(), 0);
  EXPECT_TRUE(set.GetRightHandSide().empty());

  // 9 + 10 does not match the 21 positions either. The message shows that the counts are checked
  // one by one before the total.
  const std::vector<int> uneven{9, 10};
  Orvane::test::expectCheckFailure([&] { HardConstraints(2, uneven.data(), X); },
                                   "Object 1 has 10 degrees of freedom; a count must be a non-negative multiple of 3");
  const std::vector<int> counts{9, 9};
  Orvane::test::expectCheckFailure([&] { HardConstraints(2, counts.data(), X); },
                                   "Reference positions hold 21 values for 18 degrees of freedom");
  // 2147483646 is a multiple of 3 and passes the check of the single count, but adding 3 exceeds
  // the largest int. This has to be reported before the total is compared with the number of
  // positions.
  const std::vector<int> huge{2147483646, 3};
  Orvane::test::expectCheckFailure([&] { HardConstraints(2, huge.data(), X); },
                                   "The objects have more than 2147483647 degrees of freedom");
}

TEST(PerpendicularUnitVector, SmallestComponentAxis) {
  const double r3 = 1.0 / std::sqrt(3.0);
  const double r2 = 1.0 / std::sqrt(2.0);
  // The expected vectors equal the normalised cross product of v with the axis of its smallest
  // component in magnitude, the first one on a tie. For (1, 0, 0) that axis is y, and x × y = z.
  // The zero vector has no such product and must still give a unit vector, (0, 0, 1).
  const struct {
    Eigen::Vector3d v, expected;
  } cases[] = {
      {{1, 0, 0}, {0, 0, 1}},
      {{0, 0, 1}, {0, 1, 0}},
      {{r3, r3, r3}, {0, r2, -r2}},
      {{0, 0, 0}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    const Eigen::Vector3d p = Orvane::perpendicularUnitVector(c.v);
    EXPECT_TRUE(p.isApprox(c.expected, 1e-15)) << p.transpose() << " for " << c.v.transpose();
  }
  auto rng = Orvane::test::seededEngine(5);
  std::normal_distribution<double> normal;
  // The random vectors are not normalised. The result must have length 1 all the same, while the
  // rounding error of the dot product grows with the length of v, so its tolerance is scaled.
  for (int i = 0; i < 100; ++i) {
    const Eigen::Vector3d v(normal(rng), normal(rng), normal(rng));
    const Eigen::Vector3d p = Orvane::perpendicularUnitVector(v);
    EXPECT_NEAR(p.norm(), 1.0, 1e-15);
    EXPECT_NEAR(p.dot(v), 0.0, 1e-15 * v.norm());
  }
}

}  // namespace
