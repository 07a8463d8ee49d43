// Oracle: the determinants computed exactly in rational arithmetic from the
// exact values of the double inputs.
#include "Core/ExactPredicates.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>

#include <boost/multiprecision/cpp_int.hpp>
#include <gtest/gtest.h>

#include "fixtures/Random.h"

namespace {

using Rational = boost::multiprecision::cpp_rational;
using Integer = boost::multiprecision::cpp_int;
using Point3 = std::array<double, 3>;
using Point2 = std::array<double, 2>;

// Converts a finite double without rounding. frexp splits off a mantissa of magnitude 0.5 to 1,
// and scaling it by 2^53 makes it an integer. For 0.75 that is 0.75 * 2^53 with exponent -53,
// which divides back to 3/4.
Rational exact(double x) {
  if (x == 0.0) return Rational(0);
  int exponent = 0;
  const double mantissa = std::frexp(x, &exponent);
  // A double has 53 significant bits, so the scaled mantissa is whole and the cast to int64 drops
  // nothing.
  const auto scaled = static_cast<std::int64_t>(std::ldexp(mantissa, 53));
  Rational r = Rational(Integer(scaled));
  exponent -= 53;
  // The power is applied by multiplying or dividing, because a shift count must not be negative.
  if (exponent > 0) r *= Rational(Integer(1) << exponent);
  if (exponent < 0) r /= Rational(Integer(1) << -exponent);
  return r;
}

int sign(const Rational& r) { return r > 0 ? 1 : (r < 0 ? -1 : 0); }
int sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// Sign of the determinant with rows a - d, b - d and c - d, expanded along the first row. It must
// use the same argument order as orient3d, or every comparison would flip.
int exactOrient3dSign(const Point3& a, const Point3& b, const Point3& c, const Point3& d) {
  Rational m[3][3];
  const Point3* rows[3] = {&a, &b, &c};
  // Each coordinate is converted before the subtraction; subtracting the doubles first would bring
  // in the rounding that the oracle has to avoid.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m[i][k] = exact((*rows[i])[k]) - exact(d[k]);
  const Rational det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  return sign(det);
}

// Cross product of b - a and c - a, positive for a left turn: (0,0), (1,0), (0,1) gives 1 * 1 - 0
// * 0 = 1.
int exactOrient2dSign(const Point2& a, const Point2& b, const Point2& c) {
  const Rational det = (exact(b[0]) - exact(a[0])) * (exact(c[1]) - exact(a[1])) -
                       (exact(b[1]) - exact(a[1])) * (exact(c[0]) - exact(a[0]));
  return sign(det);
}

class ExactPredicates : public ::testing::Test {
protected:
  // Runs before each test body, so the constants are set before a predicate is called.
  void SetUp() override { initExactPredicates(); }

  // A double with a 26-bit mantissa at a random scale, up to about 4.5e15 in
  // magnitude, so that sums of two are often exact but differences are not.
  double randomCoordinate() {
    const double mantissa = static_cast<double>(rng() % (1u << 26)) * ((rng() & 1) ? 1 : -1);
    // The exponent lies between -46 and 26, so coordinates of one point can differ hugely in
    // scale.
    return std::ldexp(mantissa, static_cast<int>(rng() % 73) - 46);
  }

  // A point on the plane z = x + y, exactly.
  Point3 coplanarPoint() {
    // Draws again until x + y needs no rounding. The test is made in rationals because z is
    // already rounded and a check in doubles could not reveal it.
    for (;;) {
      const double x = randomCoordinate(), y = randomCoordinate();
      const double z = x + y;
      if (exact(z) == exact(x) + exact(y)) return {x, y, z};
    }
  }

  // Test fixtures are built anew for each test, so every test starts its own sequence and does not
  // depend on which tests ran before.
  std::mt19937_64 rng = Orvane::test::seededEngine(11);
};

TEST_F(ExactPredicates, ConstantsOfDoubleArithmetic) {
  // Epsilon here is 2^-53, half of std::numeric_limits<double>::epsilon().
  EXPECT_EQ(predicates::epsilon, std::ldexp(1.0, -53));
  // The splitter is 2^27 + 1. The error bounds below are small multiples of epsilon, slightly
  // above 3, 7 and 3, and the last is about 26 times its square.
  EXPECT_EQ(predicates::splitter, 134217729.0);
  EXPECT_EQ(predicates::resultErrBound, 3.3306690738754706e-16);
  EXPECT_EQ(predicates::o3dErrBoundA, 7.771561172376103e-16);
  EXPECT_EQ(predicates::o3dErrBoundB, 3.330669073875473e-16);
  EXPECT_EQ(predicates::o3dErrBoundC, 3.2047474274603644e-31);
  // SetUp has already made one call, so this second one shows that repeating it does not change
  // the splitter.
  initExactPredicates();
  EXPECT_EQ(predicates::splitter, 134217729.0);
}

TEST_F(ExactPredicates, Orient3dSignConvention) {
  // With a, b and c counterclockwise seen from above, a point below the plane is positive. For
  // below, the rows are (0,0,1), (1,0,1) and (0,1,1), with determinant 1.
  const Point3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, below{0, 0, -1}, above{0.3, 0.3, 2};
  EXPECT_GT(orient3d(a.data(), b.data(), c.data(), below.data()), 0);
  EXPECT_LT(orient3d(a.data(), b.data(), c.data(), above.data()), 0);
  // Swapping two of the three plane points reverses their turn and with it the sign.
  EXPECT_LT(orient3d(b.data(), a.data(), c.data(), below.data()), 0);
  EXPECT_LT(orient3d(a.data(), c.data(), b.data(), below.data()), 0);
  EXPECT_LT(orient3d(c.data(), b.data(), a.data(), below.data()), 0);
  // Compares the values themselves, not only their signs.
  EXPECT_EQ(orientation3d(a.data(), b.data(), c.data(), below.data()),
            orient3d(a.data(), b.data(), c.data(), below.data()));
}

TEST_F(ExactPredicates, Orient3dIsExactlyZeroOnCoplanarPointsAndExactNearThem) {
  int naiveWrong = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const Point3 a = coplanarPoint(), b = coplanarPoint(), c = coplanarPoint();
    Point3 d = coplanarPoint();
    // Needs exactly zero with no tolerance, since all four points lie on z = x + y without
    // rounding.
    ASSERT_EQ(orient3d(a.data(), b.data(), c.data(), d.data()), 0.0)
        << "trial " << trial << ": coplanar points";
    // Nudge d off the plane by one unit in the last place.
    const int axis = static_cast<int>(rng() % 3);
    d[axis] = std::nextafter(d[axis], (rng() & 1) ? INFINITY : -INFINITY);
    const int expected = exactOrient3dSign(a, b, c, d);
    ASSERT_EQ(sign(orient3d(a.data(), b.data(), c.data(), d.data())), expected) << "trial " << trial;
    // Swapping a and b must negate the sign even this close to the plane.
    ASSERT_EQ(sign(orient3d(b.data(), a.data(), c.data(), d.data())), -expected) << "trial " << trial;
    const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
    const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
    const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];
    // The same determinant in plain doubles. A zero or flipped sign counts as wrong, and the total
    // shows whether the inputs are hard enough to test the exact stages.
    const double naive = adz * (bdx * cdy - cdx * bdy) + bdz * (cdx * ady - adx * cdy) +
                         cdz * (adx * bdy - bdx * ady);
    naiveWrong += sign(naive) != expected;
  }
  EXPECT_GT(naiveWrong, 100) << "the cases should defeat plain floating point";
}

TEST_F(ExactPredicates, Orient3dOnHugeOffsetPlane) {
  // Integer points on x + y + z = 3e15, and one of them moved by one unit.
  const double o = 1e15;
  // The offsets from 1e15 add up to zero in each point, for example 1 - 3 + 2. Doubles hold every
  // integer of this size, so the coordinates are exact.
  const Point3 a{o + 1, o - 3, o + 2}, b{o - 7, o + 5, o + 2}, c{o + 11, o + 13, o - 24};
  const Point3 d{o + 4, o - 1, o - 3};
  EXPECT_EQ(orient3d(a.data(), b.data(), c.data(), d.data()), 0.0);
  // Only z changes, by one, so the coordinates now sum to 3e15 + 1.
  const Point3 moved{o + 4, o - 1, o - 2};
  EXPECT_EQ(sign(orient3d(a.data(), b.data(), c.data(), moved.data())),
            exactOrient3dSign(a, b, c, moved));
}

TEST_F(ExactPredicates, AdaptiveStagesAgreeWithTheOracle) {
  // A huge permanent makes every filter fail, so the last, exact stage answers.
  for (int trial = 0; trial < 2000; ++trial) {
    Point3 p[4];
    for (auto& point : p)
      for (double& x : point) x = randomCoordinate();
    // Even trials use nearly coplanar points, where the sign depends on the last bits. Odd trials
    // keep the fully random ones.
    if (trial % 2 == 0) {
      for (auto& point : p) point = coplanarPoint();
      p[3][trial % 3] = std::nextafter(p[3][trial % 3], 0.0);
    }
    const int expected = exactOrient3dSign(p[0], p[1], p[2], p[3]);
    ASSERT_EQ(sign(orient3dAdaptive(p[0].data(), p[1].data(), p[2].data(), p[3].data(), 1e300)),
              expected)
        << "trial " << trial;
    // orient3d works out its own bounds and may stop at an early filter, so it is checked apart
    // from the forced call above.
    ASSERT_EQ(sign(orient3d(p[0].data(), p[1].data(), p[2].data(), p[3].data())), expected)
        << "trial " << trial;
  }
}

TEST_F(ExactPredicates, ExpansionArithmeticIsExact) {
  for (int trial = 0; trial < 500; ++trial) {
    const double x = randomCoordinate(), y = randomCoordinate(), z = randomCoordinate();
    // Room for the worst case: adding two expansions of two terms gives up to four, and scaling
    // those by a double up to eight.
    double e[2], f[2], sum[4], scaled[8];
    // e = x*y exactly, f = z*x exactly.
    Expansion xy, zx;
    twoProductExpansion(x, y, xy);
    twoProductExpansion(z, x, zx);
    // The two terms hold the rounded product and its rounding error, so only their sum is exact.
    EXPECT_EQ(exact(xy.values[0]) + exact(xy.values[1]), exact(x) * exact(y));
    std::copy(xy.values.begin(), xy.values.end(), e);
    std::copy(zx.values.begin(), zx.values.end(), f);
    // Zero terms are left out, so only the returned number of entries is valid and the loop must
    // stop there.
    const int sumLength = fastExpansionSumZeroElim(2, e, 2, f, sum);
    Rational total = 0;
    for (int i = 0; i < sumLength; ++i) total += exact(sum[i]);
    EXPECT_EQ(total, exact(x) * exact(y) + exact(z) * exact(x));
    const int scaledLength = scaleExpansionZeroElim(sumLength, sum, y, scaled);
    Rational product = 0;
    for (int i = 0; i < scaledLength; ++i) product += exact(scaled[i]);
    // Checked against the summed total, so this step also covers an expansion that is itself the
    // result of an addition.
    EXPECT_EQ(product, total * exact(y));

    Expansion alias = xy;
    // The output is also the first input, so add has to read a term before it overwrites it.
    Expansion::add(alias, zx, alias);
    Rational added = 0;
    for (double v : alias.values) added += exact(v);
    EXPECT_EQ(added, exact(x) * exact(y) + exact(z) * exact(x));
    // The estimate is a rounded double, so its value may differ from the exact sum but its sign
    // may not.
    EXPECT_EQ(sign(Expansion::estimate(alias)), sign(added));
  }
}

TEST_F(ExactPredicates, Orientation2dSignConventionAndCollinearity) {
  const Point2 a{0, 0}, b{1, 0}, c{0, 1};
  EXPECT_GT(orientation2d(a.data(), b.data(), c.data()), 0);
  EXPECT_LT(orientation2d(a.data(), c.data(), b.data()), 0);
  // Doubling a double changes only its exponent, so 0.2, 0.6 and 1.4 are exactly twice 0.1, 0.3
  // and 0.7 even though none of them is an exact decimal.
  const Point2 p{0.1, 0.2}, q{0.3, 0.6}, r{0.7, 1.4};  // y = 2x, exactly
  EXPECT_EQ(orientation2d(p.data(), q.data(), r.data()), 0.0);
}

TEST_F(ExactPredicates, Orientation2dIsExactNearCollinearity) {
  int naiveWrong = 0, collinear = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    // Points o + t * v with small integer t, exactly representable.
    Point2 pts[3];
    const double ox = randomCoordinate(), oy = randomCoordinate();
    const double vx = randomCoordinate(), vy = randomCoordinate();
    bool representable = true;
    for (int i = 0; i < 3; ++i) {
      // t runs from -8 to 8. Two points may get the same t and coincide, which must still give
      // zero.
      const double t = static_cast<double>(static_cast<int>(rng() % 17) - 8);
      pts[i] = {ox + t * vx, oy + t * vy};
      representable = representable && exact(pts[i][0]) == exact(ox) + exact(t) * exact(vx) &&
                      exact(pts[i][1]) == exact(oy) + exact(t) * exact(vy);
    }
    // Rounding would move a point off the line, and zero would no longer be the right answer, so
    // such trials are skipped.
    if (!representable) continue;
    ++collinear;
    ASSERT_EQ(orientation2d(pts[0].data(), pts[1].data(), pts[2].data()), 0.0) << "trial " << trial;
    const int axis = static_cast<int>(rng() % 2), which = static_cast<int>(rng() % 3);
    // One step in the last place of a single coordinate. The oracle decides the new sign, as the
    // points can still be collinear after it.
    pts[which][axis] = std::nextafter(pts[which][axis], (rng() & 1) ? INFINITY : -INFINITY);
    const int expected = exactOrient2dSign(pts[0], pts[1], pts[2]);
    ASSERT_EQ(sign(orientation2d(pts[0].data(), pts[1].data(), pts[2].data())), expected)
        << "trial " << trial;
    const double naive = (pts[1][0] - pts[0][0]) * (pts[2][1] - pts[0][1]) -
                         (pts[1][1] - pts[0][1]) * (pts[2][0] - pts[0][0]);
    naiveWrong += sign(naive) != expected;
  }
  // Makes sure that enough trials survived the skip above for the loop to prove something.
  EXPECT_GT(collinear, 500);
  EXPECT_GT(naiveWrong, 50) << "the cases should defeat plain floating point";
}

TEST_F(ExactPredicates, Orientation2dLeavesRoundToNearest) {
  const Point2 filtered[3] = {{0, 0}, {1, 0}, {0, 1}};
  // The last y is one step above 2x, a case too close to the line for a rounded result to settle.
  const Point2 exactPath[3] = {{0.1, 0.2}, {0.3, 0.6}, {0.7, std::nextafter(1.4, 2.0)}};
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
    for (const Point2* p : {filtered, exactPath}) {
      // Set again before each call, because the call before it ended in round-to-nearest. A
      // nonzero return would mean the mode was not set and the case tested nothing.
      ASSERT_EQ(std::fesetround(mode), 0);
      const double value = orientation2d(p[0].data(), p[1].data(), p[2].data());
      // The mode must be round-to-nearest afterwards whatever it was before; the caller's mode is
      // not restored.
      EXPECT_EQ(std::fegetround(), FE_TONEAREST);
      EXPECT_EQ(sign(value), exactOrient2dSign(p[0], p[1], p[2]));
    }
  }
}

}  // namespace
