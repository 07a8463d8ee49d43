// Oracles: the constraint rows a contact asks for, read back from the hard
// constraint matrix (a position contact gives rows with weight w_j at the
// DOFs of vertex v_j, the second point's negated; a sliding one a single
// row with w_j n); stream bytes laid out by hand; write-read round trips.
#include "Tavrin/Contacts.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Halden/sparseMatrix.h"
#include "Tavrin/AttachmentConstraints.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/CollisionScenes.h"
#include "fixtures/Random.h"
#include "fixtures/SparseMatrixHelpers.h"

namespace {

using Eigen::Vector3d;
using Eigen::Vector3i;
using Eigen::Vector4d;
using Eigen::Vector4i;
using Orvane::ContactsTissueBones;
using Orvane::ContactsTissueTissue;
using Orvane::CreatureContacts;
using Orvane::test::expectCheckFailure;

// NaN is unequal to itself, so the tests that carry it through a stream or an append compare
// bytes, not values.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A tissue (body 0: a unit cube of 8 nodes), a cloth (body 1: a 4 x 3 sheet,
// 20 vertices, 24 triangles) and a tetrahedron bone.
struct Bodies {
  std::shared_ptr<Orvane::Tissue> tissue = Orvane::test::cubeTissue(1, 1.0, Vector3d::Zero(), 0, "t");
  std::shared_ptr<Orvane::Cloth> cloth = Orvane::test::makeClothBody(Orvane::test::makeClothSheet(4, 3), 1);
  std::shared_ptr<Orvane::Bone> bone = Orvane::test::makeBone(Orvane::test::tetrahedron());
  // Members are initialized in declaration order, so the two bodies must stay above this line, and
  // positions, which reads the counts, below it. The counts are 3 * 8 = 24 and 3 * 20 = 60, which
  // gives 84 position entries.
  int dofCounts[2] = {3 * tissue->numSimVerts(), 3 * cloth->numSimVerts()};
  std::vector<double> positions = std::vector<double>(static_cast<std::size_t>(dofCounts[0] + dofCounts[1]), 0.0);

  // Each call makes a new set over both bodies, so rows from one case cannot show up in the matrix
  // of the next.
  Orvane::AttachmentConstraints constraints() const {
    return Orvane::AttachmentConstraints(2, dofCounts, positions.data());
  }
  // Gives the x DOF of a vertex; add 1 or 2 for y or z. The cloth's DOFs follow the tissue's 24,
  // so dof(1, 2) is 24 + 6 = 30.
  int dof(int body, int vertex) const { return (body == 0 ? 0 : dofCounts[0]) + 3 * vertex; }
};

// The points, bone triangle and normal are fixed, and only what the tests vary is a parameter. The
// normal is the z axis, so a sliding row has entries at z DOFs alone. With the default area 1 and
// stiffness 4 the compliance is 1 / 4.
void addTissueBoneContact(ContactsTissueBones& set, const Vector4i& vertices, const Vector4d& weights,
                          bool sliding = false, bool hard = true, float area = 1.0f, float stiffness = 4.0f) {
  set.addContact(vertices, weights, Vector3d(1, 2, 3), Vector3i(0, 1, 2), Vector3d(0.2, 0.3, 0.5),
                 Vector3d(0.5, 0.5, 0.5), Vector3d(0, 0, 1), 3, Vector3d(0, 0, 1), area, stiffness, sliding, hard);
}

// The finalized hard rows, dense.
Eigen::MatrixXd hardRows(Orvane::AttachmentConstraints& constraints) {
  // The set has to be finalized before its matrix is read. If it holds no hard constraint, the
  // result is a 0 x 0 matrix, and the row count checks in the callers fail cleanly.
  constraints.FinalizeConstraints();
  if (!constraints.hasHardConstraints()) return Eigen::MatrixXd();
  return Orvane::test::toDense(*constraints.getHardConstraintMatrix());
}

TEST(Contacts, ClothEmbeddingsAreReducedToThreeVertices) {
  Bodies b;
  // The four weights all differ, so a weight that lands in the wrong slot changes the row.
  const double a = 0.1, bb = 0.2, c = 0.3, d = 0.4;
  struct Case {
    Vector4i vertices;
    Vector3i passed;
    Vector3d weights;
  };
  // The slot of the largest index moves to slot 3; its weight joins slot 2.
  const Case cases[] = {
      {Vector4i(7, 9, 3, 12), Vector3i(7, 9, 3), Vector3d(a, bb, c + d)},
      {Vector4i(7, 12, 3, 12), Vector3i(7, 12, 3), Vector3d(a, d, c + bb)},
      {Vector4i(20, 1, 2, 5), Vector3i(5, 1, 2), Vector3d(d, bb, c + a)},
  };
  // Third case: index 20 in slot 0 is the largest, so slots 0 and 3 trade places, giving vertices
  // (5, 1, 2, 20) and weights (0.4, 0.2, 0.3, 0.1). The last weight then joins slot 2, which
  // becomes 0.3 + 0.1. In the second case 12 occurs twice and the first occurrence, slot 1, is the
  // one that moves, so its 0.2 is added to slot 2 and 0.4 takes its place.
  for (const Case& k : cases) {
    ContactsTissueBones set(b.cloth.get(), b.bone.get(), true);
    addTissueBoneContact(set, k.vertices, Vector4d(a, bb, c, d));
    auto constraints = b.constraints();
    set.addToConstraints(constraints);
    const Eigen::MatrixXd J = hardRows(constraints);
    // A position contact gives one row per axis. Row 0 is the x row, which is why the expected
    // entries below sit at dof() with no axis offset.
    ASSERT_EQ(J.rows(), 3);
    Eigen::RowVectorXd expected = Eigen::RowVectorXd::Zero(J.cols());
    for (int j = 0; j < 3; ++j) expected(b.dof(1, k.passed[j])) += k.weights[j];
    EXPECT_TRUE(J.row(0).isApprox(expected, 1e-15)) << k.vertices.transpose();
  }
}

TEST(Contacts, TissueBoneConstraintKindsAndStiffness) {
  Bodies b;
  const Vector4i vertices(0, 3, 5, 7);
  const Vector4d weights(0.1, 0.2, 0.3, 0.4);
  // Position: three rows, one per axis; sliding: one row of w_j n.
  ContactsTissueBones set(b.tissue.get(), b.bone.get(), false);
  // These three contacts are expected to give 3 + 1 + 1 rows, in the order they were added: the
  // position contact takes rows 0 to 2, the sliding ones rows 3 and 4.
  addTissueBoneContact(set, vertices, weights, false, true, 1.0f, 4.0f);
  addTissueBoneContact(set, vertices, weights, true, true, 2.0f, 5.0f);
  addTissueBoneContact(set, vertices, weights, true, true, 0.1f, 3.0f);
  auto constraints = b.constraints();
  set.addToConstraints(constraints);
  const Eigen::MatrixXd J = hardRows(constraints);
  ASSERT_EQ(J.rows(), 5);
  for (int axis = 0; axis < 3; ++axis) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(J(axis, b.dof(0, vertices[k]) + axis), weights[k]);
  }
  // The normal is (0, 0, 1), so w_j n leaves an entry only at the z DOF, offset 2, of each vertex.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(J(3, b.dof(0, vertices[k]) + 2), weights[k]);
  // The weights are all positive, so an absolute sum equal to theirs shows that the row has no
  // further nonzero entries.
  EXPECT_EQ(J.row(3).cwiseAbs().sum(), weights.sum());
  // Compliance 1 / stiffness, the stiffness multiplied in single precision.
  const double k0 = static_cast<double>(0.1f * 3.0f);
  // Guards the test itself: if the float and the double product were equal here, the last expected
  // compliance could not tell which of them was used.
  ASSERT_NE(k0, static_cast<double>(0.1f) * 3.0);
  // One entry per row. The position contact has 1 * 4, so 0.25 three times; the first sliding
  // contact has 2 * 5 = 10; the second has the float product k0.
  const std::vector<double> expected = {0.25, 0.25, 0.25, 1 / 10.0, 1 / k0};
  EXPECT_EQ(constraints.complianceWeights(), expected);

  // Soft contacts go to the soft set; a zero area or stiffness adds nothing.
  ContactsTissueBones soft(b.tissue.get(), b.bone.get(), false);
  addTissueBoneContact(soft, vertices, weights, false, false);
  // This contact and the next are hard, so if either were added, hasHardConstraints() below would
  // be true. Their product of area and stiffness is 0, for which the compliance 1 / 0 would not be
  // finite.
  addTissueBoneContact(soft, vertices, weights, false, true, 0.0f, 5.0f);
  addTissueBoneContact(soft, vertices, weights, true, true, 2.0f, 0.0f);
  auto softConstraints = b.constraints();
  soft.addToConstraints(softConstraints);
  softConstraints.FinalizeConstraints();
  EXPECT_FALSE(softConstraints.hasHardConstraints());
  EXPECT_TRUE(softConstraints.hasSoftConstraints());
}

TEST(Contacts, TissueClothPairsPassTheClothSideFirst) {
  Bodies b;
  // Cloth index 23 lies past the sheet's last vertex, 19, and has weight 0. As the largest index
  // it is the one dropped, so the other three vertices keep their slots and weights.
  const Vector4i tissueVertices(1, 2, 4, 6), clothVertices(2, 5, 6, 23);
  const Vector4d tissueWeights(0.25, 0.25, 0.25, 0.25), clothWeights(0.5, 0.3, 0.2, 0.0);
  for (const bool clothFirst : {false, true}) {
    // tissue1 a tissue and tissue2 a cloth, or the other way round: the cloth
    // side is first (positive weights) either way.
    ContactsTissueTissue set(clothFirst ? static_cast<const Orvane::SoftBody*>(b.cloth.get()) : b.tissue.get(),
                             clothFirst ? static_cast<const Orvane::SoftBody*>(b.tissue.get()) : b.cloth.get());
    // std::tie makes tuples of references to the named vectors above, so binding them here copies
    // no vector, and the names stay valid for the whole loop pass.
    const auto& [v1, w1] = clothFirst ? std::tie(clothVertices, clothWeights) : std::tie(tissueVertices, tissueWeights);
    const auto& [v2, w2] = clothFirst ? std::tie(tissueVertices, tissueWeights) : std::tie(clothVertices, clothWeights);
    set.addContact(v1, w1, Vector3d::Zero(), 0, v2, w2, Vector3d::Zero(), Vector3d(1, 0, 0), 1.0f, 2.0f, false, true);
    auto constraints = b.constraints();
    set.addToConstraints(constraints);
    const Eigen::MatrixXd J = hardRows(constraints);
    ASSERT_EQ(J.rows(), 3);
    Eigen::RowVectorXd expected = Eigen::RowVectorXd::Zero(J.cols());
    // Three cloth vertices enter with plus and four tissue vertices with minus. The expected row
    // does not depend on clothFirst, so both argument orders must give the same constraint.
    for (int k = 0; k < 3; ++k) expected(b.dof(1, clothVertices[k])) += clothWeights[k];
    for (int k = 0; k < 4; ++k) expected(b.dof(0, tissueVertices[k])) -= tissueWeights[k];
    EXPECT_TRUE(J.row(0).isApprox(expected, 1e-15)) << clothFirst;
  }
}

TEST(Contacts, RemoveSeparatedKeepsPenetratingZeroAndNaN) {
  Bodies b;
  ContactsTissueBones set(b.tissue.get(), b.bone.get(), true);
  // n · (bone point - tissue point) for the normal (0, 0, 1) and the bone
  // point's z 0.5: a tissue point below it is separated.
  const double tissueZ[] = {0.4, 0.6, 0.5, kNaN, 0.0, 1.0};
  // The gap is 0.5 minus the tissue z. 0.4 and 0.0 give 0.1 and 0.5 and are removed; 0.6 and 1.0
  // give negative gaps and stay, as does the exact zero. The NaN gap stays too: a contact goes
  // only if its gap is greater than zero, which is false for NaN.
  const bool kept[] = {false, true, true, true, false, true};
  for (int i = 0; i < 6; ++i) {
    // The index i fills all four vertex slots and so marks the contact. The flags repeat with
    // periods 2 and 3, so flags that were not moved along with their contact would no longer match
    // it.
    set.addContact(Vector4i::Constant(i), Vector4d::Constant(0.25), Vector3d(0, 0, tissueZ[i]), Vector3i(0, 1, 2),
                   Vector3d(1, 0, 0), Vector3d(0, 0, 0.5), Vector3d::Zero(), 0, Vector3d(0, 0, 1), 1.0f, 1.0f,
                   i % 2 == 0, i % 3 == 0);
  }
  set.removeSeparated();
  const auto& a = set.arrays();
  ASSERT_EQ(set.size(), 4u);
  int next = 0;
  for (int i = 0; i < 6; ++i) {
    if (!kept[i]) continue;
    // The survivors keep their order: contacts 1, 2, 3 and 5 must now be at 0 to 3, each with its
    // own sliding and hard flag.
    EXPECT_EQ(a.tissueVertices_[static_cast<std::size_t>(next)][0], i);
    EXPECT_EQ(a.sliding_[static_cast<std::size_t>(next)], i % 2 == 0);
    EXPECT_EQ(a.hard_[static_cast<std::size_t>(next)], i % 3 == 0);
    ++next;
  }
  // The arrays run in parallel, so each has to shrink to the same length; an entry left at the end
  // would pair with the next contact added.
  for (const auto* array : {&a.sliding_, &a.hard_}) EXPECT_EQ(array->size(), 4u);
  EXPECT_EQ(a.tissuePoints_.size(), 4u);
}

TEST(Contacts, CreatureListsDropEmptySetsButKeepSetsThatEmptied) {
  Bodies b;
  CreatureContacts contacts;
  contacts.addTissueBoneContacts(nullptr);
  // This set is valid but holds no contact, and like the null pointer above it is not listed.
  contacts.addTissueTissueContacts(std::make_unique<ContactsTissueTissue>(b.tissue.get(), b.cloth.get()));
  EXPECT_TRUE(contacts.empty());

  auto set = std::make_unique<ContactsTissueBones>(b.tissue.get(), b.bone.get(), true);
  // Separated: n · (bone point - tissue point) = 1.
  set->addContact(Vector4i(0, 1, 2, 3), Vector4d::Constant(0.25), Vector3d(0, 0, -1), Vector3i(0, 1, 2),
                  Vector3d(1, 0, 0), Vector3d::Zero(), Vector3d::Zero(), 0, Vector3d(0, 0, 1), 1.0f, 1.0f, true,
                  false);
  // The raw pointer has to be taken before the move, which leaves set null. The list then owns the
  // object, and the pointer serves to check its identity.
  ContactsTissueBones* listed = set.get();
  contacts.addTissueBoneContacts(std::move(set));
  EXPECT_EQ(contacts.size(), 1);
  EXPECT_EQ(contacts.getTissueBoneContacts(), std::vector<ContactsTissueBones*>{listed});
  contacts.removeSeparated();
  // size() counts contacts and is 0 now, while empty() asks whether sets are listed. The emptied
  // set is still there, so empty() stays false until clear().
  EXPECT_EQ(contacts.size(), 0);
  EXPECT_FALSE(contacts.empty());
  contacts.clear();
  EXPECT_TRUE(contacts.empty());
}

TEST(Contacts, MergesRequireTheSameBodies) {
  Bodies b;
  // This bone has the same shape as b.bone but is another object, so the refusal below must rest
  // on identity, not on geometry.
  const auto other = Orvane::test::makeBone(Orvane::test::tetrahedron());
  ContactsTissueBones set(b.tissue.get(), b.bone.get(), true);
  addTissueBoneContact(set, Vector4i(0, 1, 2, 3), Vector4d::Constant(0.25));
  const std::string boneMessage = "ContactsTissueBones.push_back requires compatible 'other'";
  // Each refused set differs in one thing: the soft body, the bone or the flag. All of them are
  // empty, so the check must come before any shortcut for having nothing to append.
  expectCheckFailure([&] { set.push_back(ContactsTissueBones(b.cloth.get(), b.bone.get(), true)); }, boneMessage);
  expectCheckFailure([&] { set.push_back(ContactsTissueBones(b.tissue.get(), other.get(), true)); }, boneMessage);
  expectCheckFailure([&] { set.push_back(ContactsTissueBones(b.tissue.get(), b.bone.get(), false)); }, boneMessage);
  set.push_back(ContactsTissueBones(b.tissue.get(), b.bone.get(), true));
  // Appending a set to itself has to double it once. The compatible empty set before it added
  // nothing, so the size goes from 1 to 2; a loop that followed the growing arrays would not stop
  // there.
  set.push_back(set);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(set.arrays().sliding_.size(), 2u);

  ContactsTissueTissue pair(b.tissue.get(), b.cloth.get());
  const std::string tissueMessage = "ContactsTissueTissue.push_back requires compatible 'other'";
  // The first refused pair differs in its first body, the next one in its second, so both sides
  // have to be compared.
  expectCheckFailure([&] { pair.push_back(ContactsTissueTissue(b.cloth.get(), b.cloth.get())); }, tissueMessage);
  expectCheckFailure([&] { pair.push_back(ContactsTissueTissue(b.tissue.get(), b.tissue.get())); }, tissueMessage);
  EXPECT_EQ(pair.size(), 0u);
}

TEST(Contacts, RefreshesFollowTheBodies) {
  Bodies b;
  // The last argument decides whose normal a contact follows. With true, updateBonePoints()
  // recomputes it from the bone triangle, negated; with false, the normal given to addContact
  // stays.
  ContactsTissueBones fromTissue(b.tissue.get(), b.bone.get(), true);
  ContactsTissueBones fromBone(b.tissue.get(), b.bone.get(), false);
  const Vector3d weights(0.2, 0.3, 0.5);
  for (ContactsTissueBones* set : {&fromTissue, &fromBone}) {
    set->addContact(Vector4i(0, 1, 2, 7), Vector4d(0.1, 0.2, 0.3, 0.4), Vector3d::Zero(), Vector3i(1, 2, 3), weights,
                    Vector3d::Zero(), Vector3d(1, 1, 1), 3, Vector3d(0, 1, 0), 1.0f, 1.0f, true, false);
  }
  // Bone vertices 1, 2, 3 (the face x + y + z = 1) moved by (1, 0, 0);
  // vertex 3 then onto vertex 1 makes triangle 3 degenerate.
  Eigen::Matrix3Xd x = Orvane::pointsView(b.bone->vertexPositions());
  // x is a copy of the bone's points, so this shift reaches the bone only through setPositions().
  x.row(0).array() += 1.0;
  b.bone->setPositions(x);
  Orvane::test::translateBody(*b.tissue, Vector3d(0, 0, 2));
  for (ContactsTissueBones* set : {&fromTissue, &fromBone}) {
    set->updateBonePoints();
    set->updateContactPoints();
    // The moved vertices are (2, 0, 0), (1, 1, 0) and (1, 0, 1). Weighted by 0.2, 0.3 and 0.5 they
    // give x = 0.4 + 0.3 + 0.5 = 1.2, y = 0.3 and z = 0.5.
    EXPECT_TRUE(set->arrays().bonePoints_[0].isApprox(Vector3d(1.2, 0.3, 0.5), 1e-15));
    Vector3d tissuePoint = Vector3d::Zero();
    const Vector4i v(0, 1, 2, 7);
    const Vector4d w(0.1, 0.2, 0.3, 0.4);
    for (int k = 0; k < 4; ++k) tissuePoint += w[k] * b.tissue->getTetNodePositions().col(v[k]);
    EXPECT_TRUE(set->arrays().tissuePoints_[0].isApprox(tissuePoint, 1e-15));
    // The refresh moves points and normals but leaves the bone velocity as it was added.
    EXPECT_EQ(set->arrays().boneVelocities_[0], Vector3d(1, 1, 1));
  }
  EXPECT_EQ(fromBone.arrays().normals_[0], Vector3d(0, 1, 0));
  EXPECT_TRUE(fromTissue.arrays().normals_[0].isApprox(-Vector3d(1, 1, 1).normalized(), 1e-15));
  x.col(3) = x.col(1);
  b.bone->setPositions(x);
  fromTissue.updateBonePoints();
  // Two corners coincide, so the triangle has no area and no direction to normalize. The normal
  // must become exactly zero, not NaN.
  EXPECT_EQ(fromTissue.arrays().normals_[0], Vector3d::Zero());
}

// A set of n contacts of random values, NaN and -0 among them.
ContactsTissueBones randomTissueBoneSet(const Bodies& b, int n, std::uint64_t salt) {
  auto rng = Orvane::test::seededEngine(salt);
  std::uniform_real_distribution<double> real(-2.0, 2.0);
  // The indices stay inside the bodies (8 nodes, 4 bone vertices, 4 triangles), because read()
  // refuses a stream that names anything beyond them.
  std::uniform_int_distribution<int> node(0, b.tissue->numTetVertices() - 1), vertex(0, 3), triangle(0, 3);
  // The order in which function arguments are evaluated is unspecified in C++, so the numbers
  // drawn may land in different places under another compiler. The tests therefore compare such
  // sets with each other and never with fixed random values.
  const auto vec = [&] { return Vector3d(real(rng), real(rng), real(rng)); };
  ContactsTissueBones set(b.tissue.get(), b.bone.get(), true);
  for (int i = 0; i < n; ++i) {
    // Contact 1 has a NaN weight, contact 2 an infinite stiffness, and every contact a -0.0, which
    // == cannot tell from 0. The flags follow i alone, so tests can predict them.
    set.addContact(Vector4i(node(rng), node(rng), node(rng), node(rng)),
                   Vector4d(real(rng), i == 1 ? kNaN : real(rng), -0.0, real(rng)), vec(),
                   Vector3i(vertex(rng), vertex(rng), vertex(rng)), vec(), vec(), vec(), triangle(rng), vec(),
                   static_cast<float>(real(rng)), i == 2 ? std::numeric_limits<float>::infinity() : 1e6f, i % 3 == 0,
                   i % 5 == 1);
  }
  return set;
}

// The written bytes serve as the equality test for sets, since they also distinguish NaN and -0.0.
std::string bytesOf(const ContactsTissueBones& set) {
  std::ostringstream out;
  set.write(out);
  return out.str();
}

TEST(Contacts, StreamLayoutAndRoundTrip) {
  Bodies b;
  const ContactsTissueBones set = randomTissueBoneSet(b, 33, 9101);
  // There are 13 arrays, each with an 8-byte count, and 194 bytes per contact, so 33 contacts take
  // 104 + 6402 = 6506 bytes.
  const std::string bytes = bytesOf(set);
  // Per contact: 16 + 32 + 12 + 24 (embeddings), 3 × 24 (bone point,
  // velocity, normal), 4 + 4 + 4 (triangle, area, stiffness), 1 + 1 (bits),
  // 24 (tissue point).
  ASSERT_EQ(bytes.size(), 13 * 8 + 33 * (16 + 32 + 12 + 24 + 3 * 24 + 12 + 2 + 24));
  // The sliding bits: a uint64 count of 33, then one byte per bit.
  const std::size_t slidingAt = 10 * 8 + 33 * (16 + 32 + 12 + 24 + 3 * 24 + 12);
  std::uint64_t count = 0;
  // memcpy reads the count from any offset, aligned or not, and takes it in the machine's own byte
  // order.
  std::memcpy(&count, bytes.data() + slidingAt, 8);
  EXPECT_EQ(count, 33u);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(bytes[slidingAt + 8 + static_cast<std::size_t>(i)], i % 3 == 0 ? 1 : 0);
  // The first array: a count, then the tissue vertices as they lie.
  std::memcpy(&count, bytes.data(), 8);
  EXPECT_EQ(count, 33u);
  EXPECT_EQ(std::memcmp(bytes.data() + 8, set.arrays().tissueVertices_.data(), 33 * 16), 0);

  // The stream holds the contact arrays but not the bodies, so the receiving set has to be made
  // with them.
  ContactsTissueBones copy(b.tissue.get(), b.bone.get(), true);
  std::istringstream in(bytes);
  copy.read(in);
  EXPECT_EQ(bytesOf(copy), bytes);
  EXPECT_EQ(copy.arrays().sliding_, set.arrays().sliding_);

  ContactsTissueTissue pair(b.tissue.get(), b.tissue.get());
  pair.addContact(Vector4i(0, 1, 2, 3), Vector4d(kNaN, -0.0, 0.5, 0.5), Vector3d(1, 2, 3), 7, Vector4i(4, 5, 6, 7),
                  Vector4d::Constant(0.25), Vector3d(4, 5, 6), Vector3d(0, 0, 1), 0.5f, 2.0f, true, false);
  std::ostringstream pairOut;
  pair.write(pairOut);
  // Twelve arrays here: 96 bytes of counts and 186 bytes for the one contact, 282 in all.
  ASSERT_EQ(pairOut.str().size(), 12 * 8 + 16 + 32 + 16 + 32 + 24 + 8 + 4 + 4 + 1 + 1 + 24 + 24);
  ContactsTissueTissue pairCopy(b.tissue.get(), b.tissue.get());
  std::istringstream pairIn(pairOut.str());
  pairCopy.read(pairIn);
  std::ostringstream again;
  pairCopy.write(again);
  EXPECT_EQ(again.str(), pairOut.str());
}

// Ranges of several sets, appended at once, give the bytes of appending them
// one by one: few contacts (copied in turn) and many (array by array side by
// side), onto an empty and onto a filled set, with empty and odd-sized ranges
// so that the bit arrays do not break on word boundaries.
TEST(Contacts, AppendRangesEqualsAppendingEachRange) {
  Bodies b;
  const ContactsTissueBones sources[3] = {randomTissueBoneSet(b, 1500, 1), randomTissueBoneSet(b, 70, 2),
                                          randomTissueBoneSet(b, 900, 3)};
  using Range = Orvane::ContactRange<ContactsTissueBones>;
  // Ranges are half open, so {5, 5} is empty. The first case adds 37 + 0 + 17 = 54 contacts, the
  // second 1199 + 70 + 887 + 300 = 2456. The last range of the second case takes up source 0 where
  // its first range stopped.
  const std::vector<std::vector<Range>> cases = {
      {{&sources[1], 3, 40}, {&sources[0], 5, 5}, {&sources[2], 0, 17}},
      {{&sources[0], 1, 1200}, {&sources[1], 0, 70}, {&sources[2], 13, 900}, {&sources[0], 1200, 1500}},
  };
  // Starting from 37 contacts makes the appended bits begin in the middle of a byte or word.
  for (const std::size_t filled : {0, 37}) {
    for (const auto& ranges : cases) {
      ContactsTissueBones expected = randomTissueBoneSet(b, static_cast<int>(filled), 4);
      // The copy is taken before anything is appended, so both sets start from the same contacts.
      ContactsTissueBones appended = expected;
      for (const Range& range : ranges) expected.appendRange(*range.set, range.begin, range.end);
      appended.appendRanges(ranges);
      EXPECT_EQ(bytesOf(appended), bytesOf(expected)) << filled << " " << ranges.size();
    }
  }
}

TEST(Contacts, ReadRefusesCutStreamsAndChangesNothing) {
  Bodies b;
  const std::string bytes = bytesOf(randomTissueBoneSet(b, 3, 7));
  const ContactsTissueBones before = randomTissueBoneSet(b, 2, 8);
  const std::string beforeBytes = bytesOf(before);
  // Three contacts take 104 + 3 * 194 = 686 bytes, and each shorter prefix is tried, the empty one
  // included. This covers cuts inside a count, inside an entry and exactly between two arrays.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    // The target already holds two contacts, so a read that filled some arrays before it failed
    // would show in the bytes.
    ContactsTissueBones set = before;
    std::istringstream in(bytes.substr(0, cut));
    EXPECT_THROW(set.read(in), std::runtime_error) << cut;
    ASSERT_EQ(bytesOf(set), beforeBytes) << cut;
  }
  ContactsTissueTissue pair(b.tissue.get(), b.tissue.get());
  pair.addContact(Vector4i(0, 1, 2, 3), Vector4d::Constant(0.25), Vector3d::Zero(), 1, Vector4i(4, 5, 6, 7),
                  Vector4d::Constant(0.25), Vector3d::Zero(), Vector3d(0, 0, 1), 0.5f, 2.0f, true, false);
  std::ostringstream out;
  pair.write(out);
  const std::string pairBytes = out.str();
  for (std::size_t cut = 0; cut < pairBytes.size(); ++cut) {
    ContactsTissueTissue set(b.tissue.get(), b.tissue.get());
    std::istringstream in(pairBytes.substr(0, cut));
    EXPECT_THROW(set.read(in), std::runtime_error) << cut;
    ASSERT_EQ(set.size(), 0u);
  }
}

TEST(Contacts, ReadRefusesDamagedStreams) {
  Bodies b;
  // Two contacts take 104 + 2 * 194 = 492 bytes. After the first count 484 are left, room for 30
  // whole entries of 16 bytes, which is the number in the first message below.
  const std::string good = bytesOf(randomTissueBoneSet(b, 2, 5));
  const auto readBack = [&](const std::string& bytes) {
    ContactsTissueBones set(b.tissue.get(), b.bone.get(), true);
    std::istringstream in(bytes);
    set.read(in);
  };
  // Overwrites a copy of the good stream. The type of value sets how many bytes change, so callers
  // spell out the width of the field they hit.
  const auto patched = [&](std::size_t at, const auto& value) {
    std::string bytes = good;
    std::memcpy(&bytes[at], &value, sizeof value);
    return bytes;
  };
  // The offsets of the arrays' counts for two contacts.
  const std::size_t boneVerticesAt = 2 * 8 + 2 * (16 + 32);
  // Seven counts and seven arrays of 156 bytes per contact come first: 56 + 312 = 368.
  const std::size_t normalTrianglesAt = 7 * 8 + 2 * (16 + 32 + 12 + 24 + 3 * 24);
  // A huge count reads what the stream holds and stops there.
  expectCheckFailure([&] { readBack(patched(0, std::uint64_t{1} << 60)); },
                     "ContactsTissueBones.read: the stream ends inside tissueVertices_ after " +
                         std::to_string((good.size() - 8) / 16) + " of 1152921504606846976 entries");
  expectCheckFailure([&] { readBack(patched(boneVerticesAt, std::uint64_t{3})); },
                     "ContactsTissueBones.read: boneVertices_ has 3 entries where tissueVertices_ has 2");
  // Skips the count (8) and contact 0 (16) and lands on the second vertex of contact 1. Node 8 is
  // the first one past the valid 0 to 7.
  expectCheckFailure([&] { readBack(patched(8 + 16 + 4, std::int32_t{8})); },
                     "ContactsTissueBones.read: contact 1 names tet node 8 of the soft body, which has 8");
  expectCheckFailure([&] { readBack(patched(boneVerticesAt + 8, std::int32_t{-1})); },
                     "ContactsTissueBones.read: contact 0 names vertex -1 of the bone, which has 4");
  // Skips the count and the triangle of contact 0; 4 is the first index past the last triangle, 3.
  expectCheckFailure([&] { readBack(patched(normalTrianglesAt + 8 + 4, std::int32_t{4})); },
                     "ContactsTissueBones.read: contact 1 names triangle 4 of the bone, which has 4");
  expectCheckFailure([&] { readBack(""); }, "ContactsTissueBones.read: the stream ends before the length of "
                                            "tissueVertices_");
  // Any nonzero byte is a set bit.
  const std::size_t slidingAt = 10 * 8 + 2 * (16 + 32 + 12 + 24 + 3 * 24 + 12);
  ContactsTissueBones set(b.tissue.get(), b.bone.get(), true);
  // The two bytes are 0xff and 0x07, both nonzero, so their order in memory does not matter. The
  // set was written with flags true and false, so the second bit has to change.
  std::istringstream in(patched(slidingAt + 8, std::uint16_t{0x07ff}));
  set.read(in);
  EXPECT_EQ(set.arrays().sliding_, (Orvane::ContactBits{true, true}));
}

}  // namespace
