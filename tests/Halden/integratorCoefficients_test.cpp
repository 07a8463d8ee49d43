/*
 * Checks how three time-stepping methods turn the last one or two levels into a linear prediction
 * of the next. For term j (0 displacements, 1 velocities, 2 accelerations), computeTerms gives the
 * part known before the solve and termCoefficient the factor on the velocity change Δ, so that the
 * new value is term + coefficient · Δ. stepFactor gives γ, from which the coefficients follow as
 * dt/γ, 1 and γ/dt. The methods are tested against hand-computed numbers and a closed formula,
 * then with bad arguments. The last test covers the sizing, zeroing and finiteness helpers of the
 * level itself.
 */
#include "Halden/integratorCoefficients.h"

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "fixtures/CheckFailure.h"
#include "fixtures/Random.h"

namespace {

using Orvane::IntegratorLevel;

// Fills the three state vectors only; the multiplier blocks keep their defaults, since the terms
// are compared on the state alone.
IntegratorLevel level(std::vector<double> q, std::vector<double> v, std::vector<double> a) {
  IntegratorLevel l;
  l.displacements = std::move(q);
  l.velocities = std::move(v);
  l.accelerations = std::move(a);
  return l;
}

std::vector<double> term(const Orvane::IntegratorCoefficients& c, int j, const IntegratorLevel& current,
                         const IntegratorLevel& previous, double dt, double dtPrev) {
  // The output is sized from the current level and prefilled with -7, so an entry that
  // computeTerms skips shows up as a mismatch.
  std::vector<double> out(current.displacements.size(), -7.0);
  c.computeTerms(j, current, previous, dt, dtPrev, out.data());
  return out;
}

TEST(IntegratorCoefficients, BackwardEulerAndNewmarkTermsAndFactors) {
  const IntegratorLevel current = level({1.0, -2.0}, {0.5, 4.0}, {3.0, -8.0});
  // The nines are a marker: a one-step method that read the previous level would miss the expected
  // values.
  const IntegratorLevel previous = level({9.0, 9.0}, {9.0, 9.0}, {9.0, 9.0});
  // A quarter is a power of two, so the expected numbers are exact in binary and can be compared
  // with EXPECT_EQ.
  const double dt = 0.25;
  const Orvane::ImplicitBackwardEulerCoefficients euler;
  const Orvane::ImplicitNewmarkCoefficients newmark;
  for (double dtPrev : {0.25, 0.5, 123.0}) {
    EXPECT_EQ(euler.stepFactor(dt, dtPrev), 1.0);
    EXPECT_EQ(newmark.stepFactor(dt, dtPrev), 2.0);
    // With γ = 1, dt/γ = 0.25 and γ/dt = 4; Newmark's γ = 2 gives 0.125 and 8. None of them may
    // change with dtPrev.
    EXPECT_EQ(euler.termCoefficient(0, dt, dtPrev), 0.25);
    EXPECT_EQ(euler.termCoefficient(1, dt, dtPrev), 1.0);
    EXPECT_EQ(euler.termCoefficient(2, dt, dtPrev), 4.0);
    EXPECT_EQ(newmark.termCoefficient(0, dt, dtPrev), 0.125);
    EXPECT_EQ(newmark.termCoefficient(1, dt, dtPrev), 1.0);
    EXPECT_EQ(newmark.termCoefficient(2, dt, dtPrev), 8.0);
    for (const Orvane::IntegratorCoefficients* c :
         std::initializer_list<const Orvane::IntegratorCoefficients*>{&euler, &newmark}) {
      // Both methods predict qₙ + dt vₙ: 1 + 0.25 · 0.5 = 1.125 and -2 + 0.25 · 4 = -1.
      EXPECT_EQ(term(*c, 0, current, previous, dt, dtPrev), (std::vector<double>{1.125, -1.0}));
      EXPECT_EQ(term(*c, 1, current, previous, dt, dtPrev), (std::vector<double>{0.5, 4.0}));
    }
    // The acceleration terms set the two methods apart: backward Euler starts from zero, Newmark
    // from -aₙ.
    EXPECT_EQ(term(euler, 2, current, previous, dt, dtPrev), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(term(newmark, 2, current, previous, dt, dtPrev), (std::vector<double>{-3.0, 8.0}));
  }
}

TEST(IntegratorCoefficients, Bdf2ForEqualAndUnequalSteps) {
  const Orvane::BDF2Coefficients bdf2;
  const IntegratorLevel current = level({3.0}, {6.0}, {1.0});
  const IntegratorLevel previous = level({1.5}, {-3.0}, {1.0});

  // Equal steps: γ = 3/2, P = 4/3 qₙ − 1/3 qₙ₋₁ + 2/3 dt vₙ, A = (vₙ₋₁ − vₙ)/(2 dt).
  const double dt = 0.5;
  // By hand, P = 4 - 0.5 + 2 = 5.5 and A = (-3 - 6) / 1 = -9 for these levels.
  EXPECT_EQ(bdf2.stepFactor(dt, dt), 1.5);
  EXPECT_DOUBLE_EQ(term(bdf2, 0, current, previous, dt, dt)[0], 4.0 / 3 * 3.0 - 1.0 / 3 * 1.5 + 2.0 / 3 * dt * 6.0);
  EXPECT_EQ(term(bdf2, 1, current, previous, dt, dt)[0], 6.0);
  EXPECT_DOUBLE_EQ(term(bdf2, 2, current, previous, dt, dt)[0], (-3.0 - 6.0) / (2 * dt));
  EXPECT_DOUBLE_EQ(bdf2.termCoefficient(0, dt, dt), dt / 1.5);
  EXPECT_DOUBLE_EQ(bdf2.termCoefficient(2, dt, dt), 1.5 / dt);

  // dt = 0.01 after dtPrev = 0.02: γ = 4/3, h = 150, e = 50/3, m = 3/400.
  const double small = 0.01, prev = 0.02;
  // Here ω = 0.5, so γ = (1 + 2ω)/(1 + ω) = 4/3. Then h = 1/dt + 1/dtPrev = 100 + 50, e =
  // dt/(dtPrev (dt + dtPrev)) and m = dt/γ, which gives P = 0.0075 · (450 - 25 + 6) = 3.2325 and A
  // = -150.
  EXPECT_DOUBLE_EQ(bdf2.stepFactor(small, prev), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(term(bdf2, 0, current, previous, small, prev)[0], 3.0 / 400 * (150 * 3.0 - 50.0 / 3 * 1.5 + 6.0));
  EXPECT_DOUBLE_EQ(term(bdf2, 2, current, previous, small, prev)[0], 50.0 / 3 * (-3.0 - 6.0));
  EXPECT_DOUBLE_EQ(bdf2.termCoefficient(0, small, prev), small * 3.0 / 4.0);
}

// Oracle: the closed form of variable-step BDF2 on displacements,
// q₁ = ((1+ω)²/(1+2ω)) qₙ − (ω²/(1+2ω)) qₙ₋₁ + (dt/γ) v₁ with ω = dt/dtPrev,
// and the same on velocities for a₁.
TEST(IntegratorCoefficients, Bdf2TermsReproduceTheTwoStepFormula) {
  auto rng = Orvane::test::seededEngine(102);
  std::uniform_real_distribution<double> value(-1.0, 1.0), step(1e-3, 1e-1);
  const Orvane::BDF2Coefficients bdf2;
  for (int trial = 0; trial < 50; ++trial) {
    const double dt = step(rng), dtPrev = step(rng), w = dt / dtPrev;
    // The accelerations are random too although the formula has no place for them, so a term that
    // used them would fail.
    const IntegratorLevel current = level({value(rng)}, {value(rng)}, {value(rng)});
    const IntegratorLevel previous = level({value(rng)}, {value(rng)}, {value(rng)});
    const double v1 = value(rng);
    const double gamma = bdf2.stepFactor(dt, dtPrev);
    // Runs the solver's job backwards: v₁ is chosen freely and Δ is whatever leads to it, after
    // which the displacement and acceleration must follow from the same Δ.
    const double delta = v1 - term(bdf2, 1, current, previous, dt, dtPrev)[0];
    const double q1 = term(bdf2, 0, current, previous, dt, dtPrev)[0] + bdf2.termCoefficient(0, dt, dtPrev) * delta;
    const double a1 = term(bdf2, 2, current, previous, dt, dtPrev)[0] + bdf2.termCoefficient(2, dt, dtPrev) * delta;
    const double qn = current.displacements[0], qp = previous.displacements[0];
    const double vn = current.velocities[0], vp = previous.velocities[0];
    const double expectedQ = (1 + w) * (1 + w) / (1 + 2 * w) * qn - w * w / (1 + 2 * w) * qp + dt / gamma * v1;
    const double expectedA = ((1 + w) * (1 + w) / (1 + 2 * w) * vn - w * w / (1 + 2 * w) * vp - v1) * -gamma / dt;
    EXPECT_NEAR(q1, expectedQ, 1e-12 * (1 + std::abs(expectedQ)));
    // The tolerance is looser than for q₁ because the velocity differences are multiplied by γ/dt,
    // which can exceed 1000 for the smallest steps, and rounding errors grow with them.
    EXPECT_NEAR(a1, expectedA, 1e-9 * (1 + std::abs(expectedA)));
  }
}

TEST(IntegratorCoefficients, EmptyLevelsAndBadArguments) {
  const Orvane::BDF2Coefficients bdf2;
  const IntegratorLevel empty;
  // An empty level has no entries to compute, so the single double behind the output pointer must
  // stay as it was.
  double sentinel = 5.0;
  for (int j = 0; j < 3; ++j) bdf2.computeTerms(j, empty, empty, 0.1, 0.1, &sentinel);
  EXPECT_EQ(sentinel, 5.0);

  const IntegratorLevel current = level({1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0});
  const IntegratorLevel shortPrevious = level({1.0}, {1.0}, {1.0});
  std::vector<double> out(2, 5.0);
  Orvane::test::expectCheckFailure([&] { bdf2.computeTerms(3, current, current, 0.1, 0.1, out.data()); },
                                   "Integrator term 3 does not exist");
  Orvane::test::expectCheckFailure([&] { bdf2.computeTerms(0, current, shortPrevious, 0.1, 0.1, out.data()); },
                                   "Integrator level holds 1 values where 2 are needed");
  Orvane::test::expectCheckFailure([&] { bdf2.termCoefficient(-1, 0.1, 0.1); }, "Integrator term -1 does not exist");
  // Both rejected computeTerms calls must raise before they write to the output.
  EXPECT_EQ(out, (std::vector<double>{5.0, 5.0}));
  // The previous level is not read by the one-step methods.
  Orvane::ImplicitNewmarkCoefficients().computeTerms(2, current, shortPrevious, 0.1, 0.1, out.data());
  // Newmark's acceleration term is -aₙ, so {1, 2} becomes {-1, -2} even with a previous level that
  // is too short.
  EXPECT_EQ(out, (std::vector<double>{-1.0, -2.0}));
}

TEST(IntegratorLevel, SizingZeroingAndFiniteness) {
  IntegratorLevel l;
  // A level with no values counts as finite.
  EXPECT_TRUE(Orvane::allFinite(l));
  Orvane::resizeStateVectors(l, 3);
  // Sizes one multiplier block and must leave the others alone; block 0 is checked to be still
  // empty.
  Orvane::resizeLevelVector(l, 1, 2);
  EXPECT_EQ(l.accelerations, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(l.multipliers[1].size(), 2u);
  EXPECT_TRUE(l.multipliers[0].empty());
  l.displacements = {1, 2, 3};
  l.multipliers[1] = {4, 5};
  // Growing from 3 to 4 keeps the values already there and appends a zero.
  Orvane::resizeStateVectors(l, 4);
  EXPECT_EQ(l.displacements, (std::vector<double>{1, 2, 3, 0}));
  EXPECT_EQ(Orvane::checkedSize(l.displacements), 4);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf, -inf}) {
    IntegratorLevel copy = l;
    // The bad value sits in the last entry of the accelerations, so a scan that stops early would
    // miss it.
    copy.accelerations[3] = bad;
    EXPECT_FALSE(Orvane::allFinite(copy)) << bad;
  }
  IntegratorLevel copy = l;
  copy.multipliers[1][0] = nan;  // multipliers are not part of the test
  EXPECT_TRUE(Orvane::allFinite(copy));

  // Zeroing keeps the sizes and, unlike the finiteness test, includes the multipliers.
  Orvane::zeroStateVectors(l);
  EXPECT_EQ(l.displacements, (std::vector<double>(4, 0.0)));
  EXPECT_EQ(l.multipliers[1], (std::vector<double>(2, 0.0)));
  Orvane::test::expectCheckFailure([&] { Orvane::resizeLevelVector(l, 3, 1); },
                                   "Cannot size multiplier block 3 to 1 rows");
}

}  // namespace
