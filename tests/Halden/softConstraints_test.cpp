/*
 * Exercises a set of soft constraints that pull weighted vertex combinations towards points,
 * planes or one another, together with the records the set holds. The usual path is to build the
 * set from DOF counts and reference positions, add records, call Finalize, copy a stiffness matrix
 * that carries the sparsity pattern, and then evaluate forces and stiffness for a displacement
 * vector. Results are held against finite differences of independently written energies, values
 * worked out by hand, and a dense assembly of the records' own blocks. Two tests repeat the
 * assembly under different thread counts and expect identical results. The last ones cover calls
 * that must be refused and a helper that trims vector storage.
 */
#include "Halden/softConstraints.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include "Core/IndexGroups.h"
#include "Halden/sparseMatrix.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"
#include "fixtures/Threads.h"

namespace {

using Halden::SparseMatrix;
using Orvane::test::toDense;
using Vector = std::vector<double>;

/// Objects of 3, 4 and 5 vertices (DOF offsets 0, 9, 21), 12 vertices in all.
struct World {
  // Counts are in degrees of freedom, three per vertex, so 9 stands for an object of 3 vertices.
  std::vector<int> counts{9, 12, 15};
  Vector X;
  explicit World(Vector positions) : X(std::move(positions)) {}
  int dofs() const { return 36; }
  // Adds the number of vertices in the preceding objects, without a range check: vertex 3 of
  // object 2 is 7 + 3 = 10, whose DOFs are 30 to 32.
  int globalVertex(int object, int vertex) const { return (object == 0 ? 0 : object == 1 ? 3 : 7) + vertex; }
  Eigen::Vector3d displaced(int object, int vertex, const Vector& u) const {
    const int g = 3 * globalVertex(object, vertex);
    return Eigen::Vector3d(X[g] + u[g], X[g + 1] + u[g + 1], X[g + 2] + u[g + 2]);
  }
};

World randomWorld(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> real(-1.0, 1.0);
  Vector X(36);
  for (double& x : X) x = real(rng);
  return World(X);
}

// The buffer starts at -7 rather than zero, so an entry that GetForces leaves alone, or adds to
// instead of overwriting, shows up in the comparison. The set must be finalized first.
Vector forcesOf(const SoftConstraints& set, const Vector& u) {
  Vector F(u.size(), -7.0);
  set.GetForces(u.data(), F.data());
  return F;
}

// Takes a fresh matrix from the set on each call because GetTangentStiffnessMatrix accepts only a
// matrix with the set's own pattern. The result is the derivative of the forces, so a pulling
// spring gives negative diagonal entries.
Eigen::MatrixXd stiffnessOf(const SoftConstraints& set, const Vector& u) {
  auto K = set.CopyStiffnessMatrix();
  set.GetTangentStiffnessMatrix(u.data(), *K);
  return toDense(*K);
}

// Oracle: each kind's energy written from the geometry it describes (the
// weighted displaced points, the target, the plane); the forces must be its
// negative finite-difference gradient and the stiffness the finite-difference
// Jacobian of the forces, for every kind and k.
TEST(SoftConstraints, ForcesAndStiffnessMatchFiniteDifferences) {
  auto rng = Orvane::test::seededEngine(41);
  const World world = randomWorld(rng);
  std::uniform_real_distribution<double> real(-1.0, 1.0);
  auto random3 = [&] { return Eigen::Vector3d(real(rng), real(rng), real(rng)); };
  // vA names vertex 1 twice, so the four-slot groups that use it also test two weights landing on
  // one vertex. vB contains vertex 3 and may therefore be used only with objects 1 and 2; object 0
  // ends at vertex 2.
  const int vA[4] = {2, 0, 1, 1};
  const int vB[4] = {3, 1, 0, 2};
  // Each array sums to 1 over four slots, but the first three give only 0.9 and 0.875. The
  // three-slot groups thus check that no formula relies on weights summing to one.
  const double wA[4] = {0.3, 0.2, 0.4, 0.1};
  const double wB[4] = {0.25, 0.5, 0.125, 0.125};
  const Eigen::Vector3d target = random3(), point = random3(), velocity = random3();
  const Eigen::Vector3d normal = random3();  // not unit: the records take it as given
  const double s = 0.35, ks = 7.5;

  auto weighted = [&](int o, const int* v, const double* w, int k, const Vector& u) {
    Eigen::Vector3d p = Eigen::Vector3d::Zero();
    for (int j = 0; j < k; ++j) p += w[j] * world.displaced(o, v[j], u);
    return p;
  };
  // Position kinds penalise the whole gap vector, tangent kinds only its signed length along the
  // normal, so sliding within the plane costs nothing.
  auto position = [&](const Eigen::Vector3d& gap) { return 0.5 * ks * gap.squaredNorm(); };
  auto tangent = [&](double gap) { return 0.5 * ks * gap * gap; };
  // Pairs the call that adds one record with an energy computed without the set, so an error in
  // the set cannot cancel itself out in the check.
  struct Case {
    std::string name;
    std::function<void(SoftConstraints&)> add;
    std::function<double(const Vector&)> energy;
  };
  // Two-group kinds measure the first weighted point minus the second, and the tangent ones add s
  // to that gap. The last case puts both groups on object 1, where they share vertices 0, 1 and 2,
  // so a record also has to couple an object with itself. The energies leave out the velocity,
  // which means the forces must not contain it either.
  const std::vector<Case> cases = {
      {"position 3", [&](SoftConstraints& c) { c.addFixedWeightedPositionsAndVelocity<3>(0, vA, wA, target, velocity, ks); },
       [&](const Vector& u) { return position(weighted(0, vA, wA, 3, u) - target); }},
      {"position 4", [&](SoftConstraints& c) { c.addFixedWeightedPositionsAndVelocity<4>(2, vB, wB, target, velocity, ks); },
       [&](const Vector& u) { return position(weighted(2, vB, wB, 4, u) - target); }},
      {"tangent 3", [&](SoftConstraints& c) { c.addFixedWeightedTangentAndVelocity<3>(1, vB, wA, point, velocity, normal, ks); },
       [&](const Vector& u) { return tangent(normal.dot(weighted(1, vB, wA, 3, u) - point)); }},
      {"tangent 4", [&](SoftConstraints& c) { c.addFixedWeightedTangentAndVelocity<4>(1, vA, wB, point, velocity, normal, ks); },
       [&](const Vector& u) { return tangent(normal.dot(weighted(1, vA, wB, 4, u) - point)); }},
      {"position 6", [&](SoftConstraints& c) { c.addFixedWeightedPosition<6>(0, vA, wA, 2, vB, wB, target, ks); },
       [&](const Vector& u) { return position(weighted(0, vA, wA, 3, u) - weighted(2, vB, wB, 3, u) - target); }},
      {"position 7", [&](SoftConstraints& c) { c.addFixedWeightedPosition<7>(0, vA, wA, 1, vB, wB, ks); },
       [&](const Vector& u) { return position(weighted(0, vA, wA, 3, u) - weighted(1, vB, wB, 4, u)); }},
      {"position 8", [&](SoftConstraints& c) { c.addFixedWeightedPosition<8>(1, vA, wA, 2, vB, wB, ks); },
       [&](const Vector& u) { return position(weighted(1, vA, wA, 4, u) - weighted(2, vB, wB, 4, u)); }},
      {"tangent 6", [&](SoftConstraints& c) { c.addFixedWeightedTangent<6>(2, vB, wA, 0, vA, wB, normal, s, ks); },
       [&](const Vector& u) { return tangent(normal.dot(weighted(2, vB, wA, 3, u) - weighted(0, vA, wB, 3, u)) + s); }},
      {"tangent 7", [&](SoftConstraints& c) { c.addFixedWeightedTangent<7>(0, vA, wA, 1, vB, wB, normal, s, ks); },
       [&](const Vector& u) { return tangent(normal.dot(weighted(0, vA, wA, 3, u) - weighted(1, vB, wB, 4, u)) + s); }},
      {"tangent 8", [&](SoftConstraints& c) { c.addFixedWeightedTangent<8>(1, vA, wA, 1, vB, wB, normal, s, ks); },
       [&](const Vector& u) { return tangent(normal.dot(weighted(1, vA, wA, 4, u) - weighted(1, vB, wB, 4, u)) + s); }},
  };
  // The energies are quadratic and the forces linear in u, so central differences have no
  // truncation error here. Only rounding remains, which the tolerance of 1e-8 has to cover.
  const double h = 1e-4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftConstraints set(3, world.counts.data(), world.X);
    c.add(set);
    set.Finalize();
    ASSERT_TRUE(set.HasConstraints());
    Vector u(36);
    for (double& x : u) x = 0.3 * real(rng);
    const Vector F = forcesOf(set, u);
    const Eigen::MatrixXd K = stiffnessOf(set, u);
    for (int i = 0; i < world.dofs(); ++i) {
      Vector up = u, down = u;
      up[static_cast<std::size_t>(i)] += h;
      down[static_cast<std::size_t>(i)] -= h;
      // Checks one DOF of the force, then below it one whole column of K: moving DOF i changes the
      // forces on all rows r. DOFs the record does not touch are included and must give zero.
      const double gradient = (c.energy(up) - c.energy(down)) / (2 * h);
      EXPECT_NEAR(F[static_cast<std::size_t>(i)], -gradient, 1e-8) << "DOF " << i;
      const Vector Fup = forcesOf(set, up), Fdown = forcesOf(set, down);
      for (int r = 0; r < world.dofs(); ++r) {
        const double jacobian = (Fup[static_cast<std::size_t>(r)] - Fdown[static_cast<std::size_t>(r)]) / (2 * h);
        EXPECT_NEAR(K(r, i), jacobian, 1e-8) << "entry " << r << ", " << i;
      }
    }
  }
}

// Uses the records directly, without a set or Finalize. Displacements, forces and blocks are then
// local, with three values per slot in the order the vertices are given.
TEST(SoftConstraints, RecordExamples) {
  const Vector X(9, 0.0);
  const int offsets[1] = {0};
  const int objects[3] = {0, 0, 0};
  const int vertices[3] = {0, 1, 2};
  // The zero weight on the last slot means its forces and its rows and columns of the stiffness
  // must vanish.
  const double weights[3] = {0.5, 0.5, 0.0};
  SoftConstraints::FixedWeightedPositionsAndVelocity<3> position(offsets, X.data(), objects, vertices, weights, 10.0,
                                                                 Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 2, 0));
  double u[9] = {}, f[9], K[81], g[9];
  position.ComputeForces(u, f);
  // The weighted point sits at the origin and the target at x = 1, so each of the first two slots
  // gets 10 * 0.5 * 1 = 5 along x.
  EXPECT_EQ(Vector(f, f + 9), (Vector{5, 0, 0, 5, 0, 0, 0, 0, 0}));
  position.ComputeStiffness(u, K, u);
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int c = 0; c < 3; ++c) {
        for (int m = 0; m < 3; ++m) {
          // Slots couple through the product of their weights, -10 * 0.5 * 0.5 = -2.5, and only
          // between equal axes.
          const double expected = (a < 2 && b < 2 && c == m) ? -2.5 : 0.0;
          // Local matrices are stored by columns: the row is the slot and axis of the force, the
          // column those of the displacement.
          EXPECT_EQ(K[(3 * a + c) + 9 * (3 * b + m)], expected);
        }
      }
    }
  }
  position.ComputeVelocityTerm(g);
  // The velocity term scales like a force: 10 * 0.5 * 2 = 10 along y for the two weighted slots.
  EXPECT_EQ(Vector(g, g + 9), (Vector{0, 10, 0, 0, 10, 0, 0, 0, 0}));
  // Moving vertices 0 and 1 by one along x brings the weighted point to 0.5 + 0.5 = 1, exactly on
  // the target, so the force must drop to zero.
  const double reached[9] = {1, 0, 0, 1, 0, 0, 0, 0, 0};
  position.ComputeForces(reached, f);
  EXPECT_EQ(Vector(f, f + 9), Vector(9, 0.0));

  // Tangent: plane z = 2, weighted reference point at z = 1.
  const Vector lifted{0, 0, 1, 0, 0, 1, 0, 0, 1};
  const double thirds[3] = {0.25, 0.25, 0.5};
  SoftConstraints::FixedWeightedTangentAndVelocity<3> tangentRecord(offsets, lifted.data(), objects, vertices, thirds,
                                                                    4.0, Eigen::Vector3d(0, 0, 2),
                                                                    Eigen::Vector3d(1, 1, 3), Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(tangentRecord.GetOffset(), 1.0);
  tangentRecord.ComputeForces(u, f);
  // The gap of 1 along the normal gives 4 * 0.25 * 1 = 1 on the first two slots and 4 * 0.5 * 1 =
  // 2 on the third, all along z.
  EXPECT_EQ(Vector(f, f + 9), (Vector{0, 0, 1, 0, 0, 1, 0, 0, 2}));
  tangentRecord.ComputeStiffness(u, K, u);
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 9; ++c) {
      // With the normal along z only z-z entries survive; slots 0 and 2, for example, couple by -4
      // * 0.25 * 0.5 = -0.5.
      const double expected = (r % 3 == 2 && c % 3 == 2) ? -4.0 * thirds[r / 3] * thirds[c / 3] : 0.0;
      EXPECT_EQ(K[r + 9 * c], expected);
    }
  }
  tangentRecord.ComputeVelocityTerm(g);
  // Only the velocity's part along the normal counts: 4 * 0.25 * 3 = 3 and 4 * 0.5 * 3 = 6, while
  // its x and y parts disappear.
  EXPECT_EQ(Vector(g, g + 9), (Vector{0, 0, 3, 0, 0, 3, 0, 0, 6}));

  // No stiffness, no force.
  SoftConstraints::FixedWeightedPosition<3> slack(offsets, X.data(), objects, vertices, weights, 0.0,
                                                   Eigen::Vector3d(1, 2, 3));
  // The buffers still hold the tangent record's results, so the zeros below also show that a
  // record with no stiffness writes its output instead of returning early.
  slack.ComputeForces(u, f);
  slack.ComputeStiffness(u, K, u);
  EXPECT_EQ(Vector(f, f + 9), Vector(9, 0.0));
  EXPECT_EQ(Vector(K, K + 81), Vector(81, 0.0));
  slack.ComputeVelocityTerm(g);
  EXPECT_EQ(Vector(g, g + 9), Vector(9, 0.0));

  // Two objects whose weighted reference points coincide: no offset.
  const Vector two{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int twoOffsets[2] = {0, 9};
  const int twoObjects[7] = {0, 0, 0, 1, 1, 1, 1};
  const int twoVertices[7] = {0, 1, 2, 0, 1, 2, 3};
  // A record takes its weights with their signs, so the second group is negative here. The first
  // three vertices add up to (1, 1, 1), and subtracting vertex 0 of the second object leaves zero.
  const double twoWeights[7] = {1, 1, 1, -1, 0, 0, 0};
  const SoftConstraints::FixedWeightedPosition<7> joined(twoOffsets, two.data(), twoObjects, twoVertices, twoWeights,
                                                         3.0, Eigen::Vector3d::Zero());
  EXPECT_EQ(joined.GetOffset(), Eigen::Vector3d::Zero());
  // A global index is the object's DOF offset divided by three plus the local vertex: object 1
  // starts at DOF 9, so its vertices become 3 to 6.
  EXPECT_EQ(Vector(joined.GetVertexIndices(), joined.GetVertexIndices() + 7), (Vector{0, 1, 2, 3, 4, 5, 6}));
}

TEST(SoftConstraints, CopiesOwnTheirArrays) {
  const Vector X(12, 1.0);
  const int offsets[1] = {0};
  const int objects[4] = {0, 0, 0, 0};
  const int vertices[4] = {3, 1, 2, 0};
  const double weights[4] = {0.25, 0.25, 0.25, 0.25};
  SoftConstraints::FixedWeightedTangent<4> original(offsets, X.data(), objects, vertices, weights, 2.0, 0.5,
                                                    Eigen::Vector3d::UnitY());
  const auto copy = original;
  // The arrays handed out by the copy must lie within its own bytes. If the copy kept pointers
  // into the original, they would dangle once that record was moved or destroyed, as happens when
  // a vector of records grows.
  const char* begin = reinterpret_cast<const char*>(&copy);
  const char* end = begin + sizeof(copy);
  for (const void* p : {static_cast<const void*>(copy.GetVertexIndices()), static_cast<const void*>(copy.GetBlockOffsets())}) {
    EXPECT_TRUE(p >= begin && p < end);
  }
  EXPECT_EQ(Vector(copy.GetVertexIndices(), copy.GetVertexIndices() + 4), (Vector{3, 1, 2, 0}));
  EXPECT_EQ(copy.GetOffset(), original.GetOffset());
  EXPECT_EQ(copy.GetStiffness(), 2.0);
}

TEST(SoftConstraints, BlockOffsetsOfTheExamples) {
  const Vector X(9, 0.0);
  const std::vector<int> counts{9};
  const double weights[3] = {0.5, 0.25, 0.25};
  {
    SoftConstraints set(1, counts.data(), X);
    const int vertices[3] = {2, 0, 1};
    set.addFixedWeightedPositionsAndVelocity<3>(0, vertices, weights, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 1.0);
    set.Finalize();
    ASSERT_EQ(set.GetConstraints().size(), 1u);
    const int* offsets = set.GetConstraints()[0]->GetBlockOffsets();
    // Entries run over pairs of slots, the second slot fastest. Each is three times the rank of
    // the second slot's vertex among those coupled in the row: vertices 2, 0, 1 give 6, 0, 3. All
    // vertices couple here, so the triple is the same for each first slot.
    EXPECT_EQ(std::vector<int>(offsets, offsets + 9), (std::vector<int>{6, 0, 3, 6, 0, 3, 6, 0, 3}));
    const auto pattern = Orvane::test::csrOf(*set.CopyStiffnessMatrix());
    EXPECT_EQ(pattern.rows, 9);
    for (int r = 0; r < 9; ++r) {
      const auto first = pattern.indices.begin() + pattern.offsets[static_cast<std::size_t>(r)];
      EXPECT_EQ(std::vector<int>(first, first + 9), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << "row " << r;
    }
  }
  {
    // A vertex twice: both local slots add into the same block.
    SoftConstraints set(1, counts.data(), X);
    const int vertices[3] = {0, 0, 1};
    set.addFixedWeightedPositionsAndVelocity<3>(0, vertices, weights, Eigen::Vector3d(1, 0, 0), Eigen::Vector3d::Zero(), 8.0);
    set.Finalize();
    const int* offsets = set.GetConstraints()[0]->GetBlockOffsets();
    EXPECT_EQ(std::vector<int>(offsets, offsets + 9), (std::vector<int>{0, 0, 3, 0, 0, 3, 0, 0, 3}));
    const Vector u(9, 0.0);
    const Eigen::MatrixXd K = stiffnessOf(set, u);
    // Vertex 0 carries 0.5 + 0.25 = 0.75 through its two slots. Its diagonal must collect all four
    // slot pairs, giving -8 * 0.75 * 0.75 = -4.5; assigning instead of adding would keep just one
    // of them.
    EXPECT_EQ(K(0, 0), -8.0 * 0.75 * 0.75);
    EXPECT_EQ(K(0, 3), -8.0 * 0.75 * 0.25);
    EXPECT_EQ(K(4, 4), -8.0 * 0.25 * 0.25);
    // Vertex 2 is not part of the record, so its columns stay zero.
    EXPECT_EQ(K.rightCols(3), Eigen::MatrixXd::Zero(9, 3));
    // Forces merge in the same way: 8 * 0.75 = 6 on vertex 0 and 8 * 0.25 = 2 on vertex 1, for a
    // gap of 1 along x.
    EXPECT_EQ(forcesOf(set, u), (Vector{6, 0, 0, 2, 0, 0, 0, 0, 0}));
  }
}

// A finalized set without records remains usable: its matrix has full size but no entries,
// evaluating the stiffness is allowed, and the forces are overwritten with zeros.
TEST(SoftConstraints, EmptySet) {
  const Vector X(12, 0.5);
  // The count array is a temporary that dies at the end of this statement, so the set must have
  // taken what it needs from it during construction.
  SoftConstraints set(2, std::vector<int>{6, 6}.data(), X);
  set.Finalize();
  EXPECT_FALSE(set.HasConstraints());
  auto K = set.CopyStiffnessMatrix();
  EXPECT_EQ(K->GetNumRows(), 12);
  EXPECT_EQ(K->GetNumColumns(), 12);
  EXPECT_EQ(K->GetNumEntries(), 0);
  const Vector u(12, 1.0);
  set.GetTangentStiffnessMatrix(u.data(), *K);
  EXPECT_EQ(forcesOf(set, u), Vector(12, 0.0));
}

/// Many records of every kind with dyadic weights, integer stiffnesses and a
/// dyadic normal, so that every sum is exact in any order.
void fillRandomly(SoftConstraints& set, std::mt19937_64& rng, int count) {
  // With weights in eighths and normals in quarters, each contribution to the stiffness is a
  // multiple of 1/1024, and sums of a few thousand of them fit a double exactly. Finer or
  // non-dyadic values would make the exact comparison depend on the order of summation.
  std::uniform_int_distribution<int> kind(0, 9), object(0, 2), eighths(-8, 8), stiffness(1, 16);
  const int vertexCounts[3] = {3, 4, 5};
  // Draws vertices with repetition but within the object's own count. Four slots on the three
  // vertices of object 0 must therefore repeat one, and weights may be zero or negative.
  auto pick = [&](int o, int k, int* v, double* w) {
    for (int j = 0; j < k; ++j) {
      v[j] = std::uniform_int_distribution<int>(0, vertexCounts[o] - 1)(rng);
      w[j] = eighths(rng) / 8.0;
    }
  };
  auto random3 = [&] { return Eigen::Vector3d(eighths(rng) / 4.0, eighths(rng) / 4.0, eighths(rng) / 4.0); };
  for (int i = 0; i < count; ++i) {
    int vA[4], vB[4];
    double wA[4], wB[4];
    // The two objects may coincide, which yields records that couple an object with itself.
    const int oA = object(rng), oB = object(rng);
    pick(oA, 4, vA, wA);
    pick(oB, 4, vB, wB);
    const double ks = stiffness(rng);
    switch (kind(rng)) {
      case 0: set.addFixedWeightedPositionsAndVelocity<4>(oA, vA, wA, random3(), random3(), ks); break;
      case 1: set.addFixedWeightedPositionsAndVelocity<3>(oA, vA, wA, random3(), random3(), ks); break;
      case 2: set.addFixedWeightedTangentAndVelocity<4>(oA, vA, wA, random3(), random3(), random3(), ks); break;
      case 3: set.addFixedWeightedTangentAndVelocity<3>(oA, vA, wA, random3(), random3(), random3(), ks); break;
      case 4: set.addFixedWeightedPosition<8>(oA, vA, wA, oB, vB, wB, ks); break;
      case 5: set.addFixedWeightedPosition<7>(oA, vA, wA, oB, vB, wB, ks); break;
      case 6: set.addFixedWeightedPosition<6>(oA, vA, wA, oB, vB, wB, random3(), ks); break;
      case 7: set.addFixedWeightedTangent<8>(oA, vA, wA, oB, vB, wB, random3(), 0.5, ks); break;
      case 8: set.addFixedWeightedTangent<7>(oA, vA, wA, oB, vB, wB, random3(), -0.25, ks); break;
      default: set.addFixedWeightedTangent<6>(oA, vA, wA, oB, vB, wB, random3(), 1.0, ks); break;
    }
  }
}

// Oracle: a serial dense assembly of the records' own blocks and forces; the
// parallel set must match it exactly and not depend on the thread count.
TEST(SoftConstraints, ParallelAssemblyEqualsDenseReference) {
  auto rng = Orvane::test::seededEngine(43);
  const World world = randomWorld(rng);
  std::uniform_int_distribution<int> quarters(-4, 4);
  Vector u(36);
  for (double& x : u) x = quarters(rng) / 4.0;

  struct Result {
    Orvane::test::Csr pattern;
    std::vector<std::vector<int>> blockOffsets;
    Orvane::test::Csr stiffness;
    Vector forces;
  };
  // Builds the whole set anew so that Finalize as well as the evaluation runs under the thread
  // count being tested. The engine is seeded inside, which makes the records the same on each
  // call.
  auto assemble = [&] {
    auto local = Orvane::test::seededEngine(44);
    SoftConstraints set(3, world.counts.data(), world.X);
    fillRandomly(set, local, 3000);
    set.Finalize();
    Result result;
    auto K = set.CopyStiffnessMatrix();
    set.GetTangentStiffnessMatrix(u.data(), *K);
    result.stiffness = Orvane::test::csrOf(*K);
    result.pattern = result.stiffness;
    // Without its values the matrix leaves just the sparsity structure, so a difference there can
    // be told apart from one in the numbers.
    result.pattern.values.clear();
    for (const auto* record : set.GetConstraints()) {
      const int k = record->GetNumVertices();
      result.blockOffsets.emplace_back(record->GetBlockOffsets(), record->GetBlockOffsets() + k * k);
    }
    result.forces = forcesOf(set, u);

    // The reference, from the same records.
    Eigen::MatrixXd denseK = Eigen::MatrixXd::Zero(36, 36);
    Eigen::VectorXd denseF = Eigen::VectorXd::Zero(36);
    std::set<std::pair<int, int>> coupled;
    for (const auto* record : set.GetConstraints()) {
      const int k = record->GetNumVertices();
      const int* g = record->GetVertexIndices();
      Vector localU(3 * static_cast<std::size_t>(k)), localF(localU.size()), localK(localU.size() * localU.size());
      for (int j = 0; j < k; ++j) {
        // Gathers the displacements per slot; a vertex that occurs twice is copied twice.
        for (int c = 0; c < 3; ++c) localU[static_cast<std::size_t>(3 * j + c)] = u[static_cast<std::size_t>(3 * g[j] + c)];
      }
      record->ComputeForces(localU.data(), localF.data());
      record->ComputeStiffness(localU.data(), localK.data(), u.data());
      for (int a = 0; a < k; ++a) {
        // Adding rather than assigning matters because slots of one record can share a vertex, as
        // can different records.
        for (int c = 0; c < 3; ++c) denseF[3 * g[a] + c] += localF[static_cast<std::size_t>(3 * a + c)];
        for (int b = 0; b < k; ++b) {
          coupled.insert({g[a], g[b]});
          for (int c = 0; c < 3; ++c) {
            // The local block has 3k rows and is stored by columns. For k = 4, a = 1, c = 2, b = 0
            // and m = 1, the index is 5 + 12 * 1 = 17.
            for (int m = 0; m < 3; ++m) denseK(3 * g[a] + c, 3 * g[b] + m) += localK[static_cast<std::size_t>((3 * a + c) + 3 * k * (3 * b + m))];
          }
        }
      }
    }
    EXPECT_EQ(toDense(*K), denseK);
    EXPECT_EQ(Eigen::Map<const Eigen::VectorXd>(result.forces.data(), 36), denseF);
    // The pattern holds the full 3 x 3 block of exactly the coupled vertex pairs.
    std::set<std::pair<int, int>> stored;
    for (int r = 0; r < 36; ++r) {
      for (int p = result.pattern.offsets[static_cast<std::size_t>(r)]; p < result.pattern.offsets[static_cast<std::size_t>(r) + 1]; ++p) {
        stored.insert({r / 3, result.pattern.indices[static_cast<std::size_t>(p)] / 3});
      }
    }
    EXPECT_EQ(stored, coupled);
    // The set of pairs above would also match if a block were only partly stored; the entry count
    // rules that out, since each coupled pair has to bring nine entries.
    EXPECT_EQ(result.pattern.indices.size(), 9 * coupled.size());
    return result;
  };
  const Result few = Orvane::test::withThreads(Orvane::test::kFewThreads, assemble);
  const Result many = Orvane::test::withThreads(Orvane::test::kManyThreads, assemble);
  EXPECT_EQ(few.pattern, many.pattern);
  EXPECT_EQ(few.blockOffsets, many.blockOffsets);
  EXPECT_EQ(few.stiffness, many.stiffness);
  EXPECT_EQ(few.forces, many.forces);
}

// Records of real weights and stiffnesses crowded on few vertices, so that
// every stiffness value sums many inexact terms: the values are the same bits
// on 1 and 15 threads and on a busy machine, and the colours that order the
// sums are a proper colouring of the records.
TEST(SoftConstraints, InexactStiffnessSumsDoNotDependOnTheThreadCount) {
  const std::vector<int> counts{3 * 750, 3 * 750};
  const Vector X = Orvane::test::randomValues(4500, 1.0, 45);
  const Vector u = Orvane::test::randomValues(4500, 0.1, 46);
  struct Assembled {
    Orvane::test::Csr stiffness;
    Orvane::IndexGroups colors;
    std::vector<std::vector<int>> vertices;  ///< global vertices per record
  };
  const auto assemble = [&] {
    // Seeding within the lambda gives each run the same records in the same order, so only the
    // threads can change the sums.
    auto rng = Orvane::test::seededEngine(47);
    std::uniform_int_distribution<int> kind(0, 3), vertex(0, 749);
    std::uniform_real_distribution<double> real(0.1, 1.0);
    SoftConstraints set(2, counts.data(), X);
    for (int i = 0; i < 10000; ++i) {
      int vA[4], vB[4];
      double wA[4], wB[4];
      for (int j = 0; j < 4; ++j) {
        // The first 200 share a vertex: more colours than one round hands out.
        vA[j] = i < 200 && j == 0 ? 0 : vertex(rng);
        vB[j] = vertex(rng);
        wA[j] = real(rng);
        wB[j] = real(rng);
      }
      const Eigen::Vector3d v(real(rng), real(rng), real(rng));
      const double ks = 1e3 * real(rng);
      switch (kind(rng)) {
        case 0: set.addFixedWeightedPositionsAndVelocity<4>(0, vA, wA, v, v, ks); break;
        case 1: set.addFixedWeightedTangentAndVelocity<3>(0, vA, wA, v, v, v.normalized(), ks); break;
        case 2: set.addFixedWeightedPosition<7>(0, vA, wA, 1, vB, wB, ks); break;
        default: set.addFixedWeightedTangent<8>(1, vA, wA, 0, vB, wB, v.normalized(), 0.01, ks); break;
      }
    }
    set.Finalize();
    auto K = set.CopyStiffnessMatrix();
    set.GetTangentStiffnessMatrix(u.data(), *K);
    Assembled result{Orvane::test::csrOf(*K), set.GetRecordColors(), {}};
    for (const auto* record : set.GetConstraints()) {
      result.vertices.emplace_back(record->GetVertexIndices(), record->GetVertexIndices() + record->GetNumVertices());
    }
    return result;
  };
  const auto few = Orvane::test::withThreads(Orvane::test::kFewThreads, assemble);
  const auto many = Orvane::test::withThreads(Orvane::test::kManyThreads, assemble);
  EXPECT_EQ(few.stiffness, many.stiffness);
  {
    // The competing load lasts until the end of this block and disturbs the timing of the threads.
    // Three repeats give a summation order that depended on scheduling a chance to show.
    const Orvane::test::BusyMachine busy;
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(Orvane::test::withThreads(Orvane::test::kManyThreads, assemble).stiffness, few.stiffness) << round;
    }
  }

  // Every record once, ascending within its colour; no vertex in two
  // records of one colour.
  const Orvane::IndexGroups& colors = few.colors;
  std::vector<int> seen;
  for (int c = 0; c < colors.numGroups(); ++c) {
    EXPECT_TRUE(std::is_sorted(colors.group(c).begin(), colors.group(c).end())) << c;
    std::set<int> used;
    for (const int r : colors.group(c)) {
      // A record may name a vertex twice, so its vertices are made unique first; otherwise its own
      // repeat would look like a conflict with another record of the colour.
      const std::set<int> own(few.vertices[static_cast<std::size_t>(r)].begin(), few.vertices[static_cast<std::size_t>(r)].end());
      for (const int g : own) EXPECT_TRUE(used.insert(g).second) << "colour " << c << " record " << r << " vertex " << g;
    }
    seen.insert(seen.end(), colors.group(c).begin(), colors.group(c).end());
  }
  std::sort(seen.begin(), seen.end());
  std::vector<int> all(few.vertices.size());
  std::iota(all.begin(), all.end(), 0);
  // Equality with 0, 1, 2 and so on after sorting shows both that no record is missing and that
  // none is in two colours.
  EXPECT_EQ(seen, all);
  // The last kind places its first group on object 1, so the 200 crowded records split between
  // global vertices 0 and 750. Records on the same vertex all need different colours, and the
  // larger share, expected to be about three quarters, forces the count past 128.
  EXPECT_GT(colors.numGroups(), 128);  // three rounds of colours
}

TEST(SoftConstraints, EvaluationNeedsACurrentFinalize) {
  const Vector X(9, 0.0);
  const std::vector<int> counts{9};
  SoftConstraints set(1, counts.data(), X);
  const int vertices[3] = {0, 1, 2};
  const double weights[3] = {1, 1, 1};
  Vector u(9, 0.0), F(9);
  const std::string notFinalized = "Soft constraints must be finalized after their last change before they are evaluated";
  // Even a set with no records refuses evaluation until Finalize has been called once.
  Orvane::test::expectCheckFailure([&] { set.GetForces(u.data(), F.data()); }, notFinalized);
  Orvane::test::expectCheckFailure([&] { set.CopyStiffnessMatrix(); },
                                   "Soft constraints have no stiffness pattern before Finalize");
  set.addFixedWeightedPositionsAndVelocity<3>(0, vertices, weights, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 1);
  set.Finalize();
  auto K = set.CopyStiffnessMatrix();
  // An add after Finalize may move the records the constraint list points at.
  for (int i = 0; i < 2000; ++i) {
    // The new records use the same three vertices as the first one, which is what lets the matrix
    // copied before them fit again after the second Finalize.
    set.addFixedWeightedPositionsAndVelocity<3>(0, vertices, weights, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 1);
  }
  Orvane::test::expectCheckFailure([&] { set.GetForces(u.data(), F.data()); }, notFinalized);
  // K still has the right pattern, but the set has changed since Finalize, so the call is refused
  // all the same.
  Orvane::test::expectCheckFailure([&] { set.GetTangentStiffnessMatrix(u.data(), *K); }, notFinalized);
  set.Finalize();
  EXPECT_EQ(set.GetConstraints().size(), 2001u);
  set.GetTangentStiffnessMatrix(u.data(), *K);  // the same pattern
  // This matrix also measures 9 by 9, so the refusal shows that the pattern itself is compared and
  // not just the size.
  SparseMatrix other(1.0, 9);
  Orvane::test::expectCheckFailure([&] { set.GetTangentStiffnessMatrix(u.data(), other); },
                                   "The 9x9 stiffness matrix does not have the pattern of the soft constraints (9x9)");
  // Clear removes the records and the finalized state together, so both evaluation and copying the
  // pattern are refused until the next Finalize.
  set.Clear();
  EXPECT_FALSE(set.HasConstraints());
  Orvane::test::expectCheckFailure([&] { set.GetForces(u.data(), F.data()); }, notFinalized);
  Orvane::test::expectCheckFailure([&] { set.CopyStiffnessMatrix(); },
                                   "Soft constraints have no stiffness pattern before Finalize");
}

TEST(SoftConstraints, BadInputAddsNothing) {
  const Vector X(21, 0.0);
  SoftConstraints set(2, std::vector<int>{9, 12}.data(), X);
  const int vertices[4] = {0, 1, 2, 3};
  const double weights[4] = {1, 1, 1, 1};
  // Index 3 is valid for the second object with its 4 vertices but not for the first with 3, so
  // one bad group must reject the whole record.
  Orvane::test::expectCheckFailure(
      [&] { set.addFixedWeightedPosition<8>(0, vertices, weights, 1, vertices, weights, 1.0); },
      "Constraint vertex 3 is outside object 0 with 3 vertices");
  Orvane::test::expectCheckFailure(
      [&] { set.addFixedWeightedTangentAndVelocity<3>(-1, vertices, weights, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                                   Eigen::Vector3d::UnitX(), 1.0); },
      "Constraint object -1 is outside 0..1");
  // Finalize comes before the check so that anything left behind by the refused adds would have
  // entered the constraint list.
  set.Finalize();
  EXPECT_FALSE(set.HasConstraints());
  // The counts ask for 9 + 12 = 21 reference values and the span offers 20, which the constructor
  // itself must refuse.
  Orvane::test::expectCheckFailure([&] { SoftConstraints(2, std::vector<int>{9, 12}.data(), Orvane::Span<const double>(X.data(), 20)); },
                                   "Reference positions hold 20 values for 21 degrees of freedom");
}

// Storage is cut to the exact size when its capacity is above the limit and less than a third of
// it is used. With no limit, 2 of 9 is cut because 3 * 2 < 9, while 2 of 6 is exactly a third and
// stays.
TEST(TrimStorage, CutsOnlyLargeMostlyEmptyStorage) {
  const struct {
    std::size_t capacity, size, limit, after;
  } cases[] = {
      {6000, 1000, 2000, 1000},  // large and less than a third used
      {1500, 100, 2000, 1500},   // below the limit
      {6000, 2500, 2000, 6000},  // more than a third used
      {5000, 0, 2000, 0},        // released when empty
      {9, 2, 0, 2},              // no lower limit
      {6, 2, 0, 6},
  };
  for (const auto& c : cases) {
    std::vector<int> v;
    // Reserving before resizing produces the spare capacity. The capacity check below counts on
    // reserve allocating just the amount asked for, and the last check on trimming keeping the
    // elements.
    v.reserve(c.capacity);
    v.resize(c.size, 7);
    Orvane::trimStorage(v, c.limit);
    EXPECT_EQ(v.capacity(), c.after) << c.capacity << " " << c.size << " " << c.limit;
    EXPECT_EQ(v, std::vector<int>(c.size, 7));
  }
}

}  // namespace
