// Oracle: a test field whose raw forces are known point by point.
#include "Tavrin/ExternalForceField.h"

#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"

namespace {

using Orvane::ExternalForceField;
using Orvane::makeWeightedExternalForceField;
using Orvane::sameExternalForceField;
using Vector3 = Eigen::Vector3d;

// Force at a point: its position times a gain plus its velocity and mass in z.
class TestField : public ExternalForceField {
public:
  explicit TestField(double gain) : gain(gain) {}
  // A field of another type makes the cast null and compares unequal. The base class comparison
  // must stay in the chain, since this override looks at nothing but the gain.
  bool equals(const ExternalForceField& other) const override {
    const auto* field = dynamic_cast<const TestField*>(&other);
    return field != nullptr && field->gain == gain && ExternalForceField::equals(other);
  }
  void computeFieldForces(Orvane::Span<const Vector3> positions, Orvane::Span<const Vector3> velocities,
                          Orvane::Span<const double> masses, std::vector<Vector3>& forces) override {
    // Sizes the output by the positions and overwrites each entry, so a reused vector keeps no old
    // forces. Velocities and masses must be at least as long as the positions.
    forces.resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      // With gain 2 the first of the Points below gives (2, 4, 6) + (0.5, 0, 0) + (0, 0, 1) =
      // (2.5, 4, 7).
      forces[i] = gain * positions[i] + velocities[i] + Vector3(0, 0, masses[i]);
    }
  }
  double gain;
};

// Three points whose arrays run in parallel. The normals have unit length, so n (n · f) is the
// projection of f on n without a division.
struct Points {
  std::vector<Vector3> positions{{1, 2, 3}, {-1, 0.5, 2}, {0, 0, 1}};
  std::vector<Vector3> velocities{{0.5, 0, 0}, {0, -1, 0}, {0, 0, 0}};
  std::vector<Vector3> normals{{0, 0, 1}, {1, 0, 0}, {0, 0.6, 0.8}};
  std::vector<double> masses{1, 2, 3};
  std::vector<Vector3> raw(const ExternalForceField& field) const {
    std::vector<Vector3> forces;
    // Works on a copy because computeFieldForces is not const. The static cast is unchecked: the
    // argument has to be a TestField.
    TestField copy = static_cast<const TestField&>(field);
    copy.computeFieldForces(positions, velocities, masses, forces);
    return forces;
  }
};

TEST(WeightedExternalForceField, ScalesTheWrappedForces) {
  const Points p;
  auto field = std::make_shared<TestField>(2.0);
  const std::vector<Vector3> raw = p.raw(*field);

  auto ones = makeWeightedExternalForceField({1, 1, 1}, field);
  std::vector<Vector3> forces;
  ones->computeFieldForces(p.positions, p.velocities, p.masses, forces);
  EXPECT_EQ(forces, raw);

  // The weights 0.5, 0 and 2 convert from float to double and multiply without rounding, so exact
  // comparison is justified. The zero weight may leave -0 components, which still compare equal to
  // zero.
  auto weighted = makeWeightedExternalForceField({0.5f, 0.0f, 2.0f}, field);
  weighted->computeFieldForces(p.positions, p.velocities, p.masses, forces);
  EXPECT_EQ(forces[0], 0.5 * raw[0]);
  EXPECT_EQ(forces[1], Vector3::Zero());
  EXPECT_EQ(forces[2], 2.0 * raw[2]);

  // The wrapped field's normal flag projects the weighted forces on the normals.
  weighted->setIsNormal(true);
  EXPECT_TRUE(field->isNormal());
  weighted->computeForces(p.positions, p.velocities, p.normals, p.masses, forces);
  for (std::size_t i = 0; i < 3; ++i) {
    // Repeats the weights given to the field above. For the last point f = 2 (0, 0, 5) = (0, 0,
    // 10) and n · f = 8, which leaves (0, 4.8, 6.4).
    const Vector3 f = (i == 0 ? 0.5 : i == 1 ? 0.0 : 2.0) * raw[i];
    EXPECT_EQ(forces[i], p.normals[i] * p.normals[i].dot(f)) << i;
  }
  // Clearing the flag through the weighted field clears it on the wrapped one.
  weighted->setIsNormal(false);
  EXPECT_FALSE(field->isNormal());
  weighted->computeForces(p.positions, p.velocities, p.normals, p.masses, forces);
  EXPECT_EQ(forces[2], 2.0 * raw[2]);

  // One weight short of the forces.
  auto shortWeights = makeWeightedExternalForceField({1, 1}, field);
  Orvane::test::expectCheckFailure(
      [&] { shortWeights->computeFieldForces(p.positions, p.velocities, p.masses, forces); },
      "Expected forces size to match vertex weights size");
  // Normals that do not match the forces.
  field->setIsNormal(true);
  Orvane::test::expectCheckFailure(
      [&] { field->computeForces(p.positions, p.velocities, Orvane::Span<const Vector3>(p.normals.data(), 2), p.masses, forces); },
      "Expected one normal per force, got 2 normals for 3 forces");
  // The lambda does nothing but build the field, so the null must be refused at construction and
  // not at the first force computation.
  Orvane::test::expectCheckFailure([&] { makeWeightedExternalForceField({1}, nullptr); },
                                   "A weighted force field needs a field to weight");
}

TEST(WeightedExternalForceField, Equality) {
  auto field = std::make_shared<TestField>(2.0);
  // A separate object with the same gain, so equality has to come from the contents and not from a
  // shared pointer.
  auto same = std::make_shared<TestField>(2.0);
  auto other = std::make_shared<TestField>(3.0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::shared_ptr<ExternalForceField> a, b;
    bool equal;
  };
  // The NaN row has the same wrapped field and the same bits on both sides, so it is unequal
  // purely because NaN differs from itself; a bytewise comparison of the weights would break it.
  // Mixed types and a single null appear in both argument orders, so the result may not depend on
  // which side is asked.
  const Case cases[] = {
      {"equal fields and weights", makeWeightedExternalForceField({1, 2}, field),
       makeWeightedExternalForceField({1, 2}, same), true},
      {"other weights", makeWeightedExternalForceField({1, 2}, field), makeWeightedExternalForceField({1, 3}, field),
       false},
      {"one weight more", makeWeightedExternalForceField({1, 2}, field),
       makeWeightedExternalForceField({1, 2, 3}, field), false},
      {"a NaN weight", makeWeightedExternalForceField({1, nan}, field), makeWeightedExternalForceField({1, nan}, field),
       false},
      {"other wrapped field", makeWeightedExternalForceField({1, 2}, field),
       makeWeightedExternalForceField({1, 2}, other), false},
      {"weighted against plain", makeWeightedExternalForceField({1, 2}, field), field, false},
      {"plain against weighted", field, makeWeightedExternalForceField({1, 2}, field), false},
      {"both empty", nullptr, nullptr, true},
      {"one empty", field, nullptr, false},
      {"empty first", nullptr, field, false},
  };
  // Has to run before the flag changes below: the first row wraps same, and the table shares that
  // object, so setting its flag earlier would make the row unequal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameExternalForceField(c.a, c.b), c.equal);
  }
  // The normal flag takes part.
  same->setIsNormal(true);
  // Gain and weights agree here, leaving the flag on the wrapped field as the sole difference.
  EXPECT_FALSE(sameExternalForceField(makeWeightedExternalForceField({1}, field), makeWeightedExternalForceField({1}, same)));
}

}  // namespace
