/*
 * Checks the fixed-width integer, rational and vector types against Boost's unbounded numbers. The
 * tests compute a value in the type under test, carry it over through the big() overloads, and
 * compare it with the same formula worked out by the oracle, so comparisons are exact and need no
 * tolerance. Hand-picked cases pin the borders: overflow, signed zero, infinities, subnormals and
 * zero denominators. The random loops draw from engines with fixed seeds and limit their operands
 * so that results still fit the integer's width.
 */
#include "Halden/rational.h"

// GCC 12 reports uninitialized reads inside the oracle's rational normalisation
// that do not exist.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/RationalGeometry.h"
#include "fixtures/Random.h"

// Oracle: Boost.Multiprecision's unbounded integers and rationals.

namespace {

using Orvane::test::exactValue;
using BigInt = Orvane::test::Integer;
using BigRational = Orvane::test::Rational;

// Reads the words as one unsigned number from the most significant down, then subtracts 2^kBits
// for a negative value, which undoes two's complement. For -1 the words are all ones and give
// 2^kBits - 1, and the subtraction leaves -1.
BigInt big(const Integer& x) {
  BigInt r = 0;
  for (int i = Integer::kWords - 1; i >= 0; --i) r = (r << 64) | BigInt(x.words()[i]);
  if (x.isNegative()) r -= BigInt(1) << Integer::kBits;
  return r;
}

// Divides in the oracle, so the denominator must not be zero.
BigRational big(const Rational& x) { return BigRational(big(x.numerator)) / BigRational(big(x.denominator)); }

// Shorthand for 2^exponent; the exponent is the bit index, so power(0) is 1.
Integer power(int exponent) { return Integer::powerOfTwo(exponent); }

/// The double nearest to x in the direction of zero.
double truncated(const BigRational& x) {
  // The cast may round away from zero. Since exactValue(d) loses nothing, the comparisons detect
  // that exactly, and one step back towards zero undoes it.
  double d = static_cast<double>(x);
  if (x > 0 && exactValue(d) > x) d = std::nextafter(d, 0.0);
  if (x < 0 && exactValue(d) < x) d = std::nextafter(d, 0.0);
  return d;
}

// Turns a missing exception into an ordinary string, so a call that fails to throw shows up as a
// message mismatch.
template <typename F>
std::string thrownMessage(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing thrown";
}

TEST(Integer, IntConstructionShiftsAndBits) {
  EXPECT_EQ(big(Integer(-5)), -5);
  EXPECT_EQ(big(Integer(0x7FFFFFFF)), 0x7FFFFFFF);
  // Limbs are 16 bits wide, counted from the least significant: 0x12345 splits into 0x2345 and
  // 0x1, and -1 has all bits set up to the top limb, 127.
  EXPECT_EQ(Integer(-1).limb(127), 0xFFFF);
  EXPECT_EQ(Integer(0x12345).limb(0), 0x2345);
  EXPECT_EQ(Integer(0x12345).limb(1), 0x1);
  EXPECT_EQ(big(Integer(3).shiftLeft(100)), BigInt(3) << 100);
  EXPECT_EQ(big(Integer(-12).shiftRight(2)), -3);
  // The right shift carries the sign, so even a count beyond the width leaves -1 rather than 0.
  EXPECT_EQ(big(Integer(-1).shiftRight(5000)), -1);
  // Zero has no set bit and reports -1, which cannot be mistaken for bit 0.
  EXPECT_EQ(Integer(0).highestSetBit(), -1);
  EXPECT_EQ(power(1000).highestSetBit(), 1000);
  EXPECT_EQ(power(1000).trailingZeros(), 1000);
  EXPECT_LT(Integer(-3), Integer(2));
  EXPECT_GT(power(70), power(69));
}

TEST(Integer, OverflowsThrowTheirOperatorsMessage) {
  // The range is -2^2047 to 2^2047 - 1, so the lowest value has no positive counterpart to negate.
  // It is reached by subtracting 2^2046 from -2^2046.
  const Integer mostNegative = -power(2046) - power(2046);
  EXPECT_EQ(big(mostNegative), -(BigInt(1) << 2047));
  EXPECT_EQ(big(power(1023) * power(1023)), BigInt(1) << 2046);
  EXPECT_EQ(big(-power(1023) * power(1023)), -(BigInt(1) << 2046));

  // The message names the operator in which the overflow surfaces, not always the one written:
  // mostNegative * 1 reports operator-, and 2^2046 - -2^2046 reports operator+. The first product,
  // 2^2047, is just one past the largest value; the second, 2^3000, is far outside.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"Integer overflow in Integer<N>::operator*", [] { (void)(power(1023) * power(1024)); }},
      {"Integer overflow in Integer<N>::operator*", [] { (void)(power(1500) * power(1500)); }},
      {"Integer overflow in Integer<N>::operator-", [&] { (void)(-mostNegative); }},
      {"Integer overflow in Integer<N>::operator-", [&] { (void)(Integer(1) - mostNegative); }},
      {"Integer overflow in Integer<N>::operator-", [&] { (void)(mostNegative * Integer(1)); }},
      {"Integer overflow in Integer<N>::operator+", [] { (void)(power(2046) + power(2046)); }},
      {"Integer overflow in Integer<N>::operator+", [&] { (void)(mostNegative + Integer(-1)); }},
      {"Integer overflow in Integer<N>::operator+", [] { (void)(power(2046) - -power(2046)); }},
  };
  for (const auto& [message, operation] : cases) {
    SCOPED_TRACE(message);
    // Each operation runs twice, once for the exception type and once for the text, so it must not
    // change what it captures.
    EXPECT_THROW(operation(), IntegerException);
    EXPECT_EQ(thrownMessage(operation), message);
  }
}

TEST(Integer, RandomArithmeticMatchesTheOracle) {
  auto rng = Orvane::test::seededEngine(1101);
  // At most 1001 bits including the sign keeps magnitudes within 2^1000, so a product stays within
  // 2^2000 and cannot overflow.
  std::uniform_int_distribution<int> bits(0, 1000);
  const auto randomInteger = [&] {
    std::array<std::uint64_t, Integer::kWords> words{};
    const int n = bits(rng);
    // For n = 1000 this fills words 0 to 15; random bits above bit n are pushed out by the left
    // shift below.
    for (int i = 0; i <= n / 64; ++i) words[i] = rng();
    // n + 1 random bits, sign-extended
    return Integer::fromWords(words).shiftLeft(2047 - n).shiftRight(2047 - n);
  };
  for (int i = 0; i < 300; ++i) {
    const Integer a = randomInteger(), b = randomInteger();
    const BigInt ba = big(a), bb = big(b);
    ASSERT_EQ(big(a + b), ba + bb);
    ASSERT_EQ(big(a - b), ba - bb);
    ASSERT_EQ(big(a * b), ba * bb);
    ASSERT_EQ(a.compare(b), ba < bb ? -1 : (ba > bb ? 1 : 0));
  }
}

TEST(Rational, ConvertsDoublesExactlyWithoutNormalising) {
  const Rational r(0.75);
  // The numerator keeps the full 53-bit scale: 0.75 is 3 * 2^51 over 2^53, and removing the common
  // 2^51 leaves 3/4.
  EXPECT_EQ(big(r.numerator), BigInt(3) << 51);
  EXPECT_EQ(big(r.denominator), BigInt(1) << 53);
  Rational normalised = r;
  normalised.EliminatePowersOfTwo();
  EXPECT_EQ(big(normalised.numerator), 3);
  EXPECT_EQ(big(normalised.denominator), 4);

  // The smallest subnormal is 2^-1074, so this value is exactly 12345 / 2^1074.
  const double subnormal = std::numeric_limits<double>::denorm_min() * 12345;
  const Rational s(-subnormal);
  EXPECT_EQ(big(s.numerator), -12345);
  EXPECT_EQ(big(s.denominator), BigInt(1) << 1074);

  // Infinities clamp to the largest finite double of their sign, and NaN becomes the positive one.
  const BigRational largest = exactValue(std::numeric_limits<double>::max());
  EXPECT_EQ(big(Rational(std::numeric_limits<double>::infinity())), largest);
  EXPECT_EQ(big(Rational(-std::numeric_limits<double>::infinity())), -largest);
  EXPECT_EQ(big(Rational(std::nan(""))), largest);
  EXPECT_EQ(big(Rational(-0.0)), 0);
  EXPECT_EQ(big(Rational(-0.0).denominator), 1);

  auto rng = Orvane::test::seededEngine(1102);
  // The range reaches down into the subnormals and stays below overflow. Any rounding happens in
  // ldexp, before x is taken, so the round trip must be exact.
  std::uniform_int_distribution<int> exponent(-1070, 1020);
  for (int i = 0; i < 200; ++i) {
    const double x = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), exponent(rng));
    ASSERT_EQ(big(Rational(x)), exactValue(x)) << x;
    ASSERT_EQ(Rational(x).toDouble(), x);
  }
}

TEST(Rational, EliminatePowersOfTwo) {
  struct Case {
    int numerator, denominator, expectedNumerator, expectedDenominator;
  };
  // Only shared factors of two go: 8/32 loses 2^3, while 0/3 stays as it is. Signs stay where they
  // were, as 6/-4 becomes 3/-2, and an odd numerator over zero passes unchanged.
  for (const Case& c : {Case{8, 32, 1, 4}, Case{0, 16, 0, 1}, Case{3, 0, 3, 0}, Case{-12, 8, -3, 2},
                        Case{6, -4, 3, -2}, Case{0, 3, 0, 3}}) {
    Rational r{Integer(c.numerator), Integer(c.denominator)};
    r.EliminatePowersOfTwo();
    EXPECT_EQ(big(r.numerator), c.expectedNumerator) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(big(r.denominator), c.expectedDenominator) << c.numerator << "/" << c.denominator;
  }
  // With an even numerator, a zero denominator throws, unlike 3/0 above.
  Rational r{Integer(2), Integer(0)};
  EXPECT_THROW(r.EliminatePowersOfTwo(), RationalException);
  EXPECT_EQ(thrownMessage([&] { r.EliminatePowersOfTwo(); }),
            "Denominator should never be zero in Rational<N>::EliminatePowersOfTwo");
  EXPECT_EQ(big(r.numerator), 2);  // unchanged
}

TEST(Rational, ComparesAcrossDenominatorSigns) {
  // Plain cross-multiplication would compare 1 * 3 with 1 * -2 and put -1/2 above 1/3; a negative
  // denominator has to reverse the order.
  const Rational minusHalf{Integer(1), Integer(-2)}, third{Integer(1), Integer(3)};
  EXPECT_TRUE(minusHalf < third);
  EXPECT_FALSE(third < minusHalf);
  EXPECT_TRUE(third > minusHalf);
  EXPECT_EQ(Rational(Integer(-2), Integer(-4)).compare(Rational(0.5)), 0);
  EXPECT_EQ(minusHalf.sign(), -1);
}

TEST(Rational, ToDoubleTruncatesUnderflowsAndSaturates) {
  const double largest = std::numeric_limits<double>::max();
  struct Case {
    Rational value;
    double expected;
  };
  // Results are cut towards zero: 1/2^1075 is half the smallest subnormal and gives 0, while
  // 3/2^1075 is one and a half of it and gives one. Values too large, and 5/0, stop at the largest
  // double.
  const Case cases[] = {
      {Rational(Integer(1), power(1075)), 0.0},
      {Rational(Integer(-1), power(1075)), -0.0},
      {Rational(Integer(1), -power(1080)), -0.0},
      {Rational(Integer(1), power(1074)), std::numeric_limits<double>::denorm_min()},
      {Rational(Integer(3), power(1075)), std::numeric_limits<double>::denorm_min()},
      {Rational(power(1100), Integer(1)), largest},
      {Rational(-power(1100), Integer(3)), -largest},
      {Rational(Integer(0), Integer(-7)), -0.0},  // the sign rule holds for zero too
      {Rational(Integer(5), Integer(0)), largest},
  };
  for (const Case& c : cases) {
    const double d = c.value.toDouble();
    // The streamed big(c.value) is evaluated only when the check fails, so the 5/0 case does not
    // divide by zero in the oracle.
    EXPECT_EQ(d, c.expected) << big(c.value);
    // 0.0 == -0.0 holds, so the sign of zero needs its own check.
    EXPECT_EQ(std::signbit(d), std::signbit(c.expected)) << big(c.value);
    // doubleSign follows the converted double, not the fraction: 1/2^1075 is positive but gives 0.
    EXPECT_EQ(c.value.doubleSign(), d > 0 ? 1 : (d < 0 ? -1 : 0)) << big(c.value);
  }
}

TEST(Rational, RandomOperationsMatchTheOracle) {
  auto rng = Orvane::test::seededEngine(1103);
  std::uniform_int_distribution<int> exponent(-60, 60);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  const auto randomDouble = [&] { return std::ldexp(mantissa(rng), exponent(rng)); };
  for (int i = 0; i < 200; ++i) {
    const Rational a(randomDouble()), b(randomDouble()), c(randomDouble());
    const BigRational ba = big(a), bb = big(b), bc = big(c);
    // Chains all four operators, so the unnormalised operands and the intermediate results are
    // covered too.
    const Rational value = (a + b) * c - a / b;
    const BigRational expected = (ba + bb) * bc - ba / bb;
    ASSERT_EQ(big(value), expected);
    ASSERT_EQ(value.toDouble(), truncated(expected));
    ASSERT_EQ(value.doubleSign(), expected > 0 ? 1 : (expected < 0 ? -1 : 0));
    ASSERT_EQ(a.compare(b), ba < bb ? -1 : (ba > bb ? 1 : 0));
    ASSERT_EQ(big(-a), -ba);
    // Results carry no common power of two.
    ASSERT_TRUE(value.numerator.isOdd() || value.denominator.isOdd());
  }
}

TEST(RationalVector3, VectorAlgebraAndDeterminantMatchTheOracle) {
  auto rng = Orvane::test::seededEngine(1104);
  std::uniform_real_distribution<double> uniform(-10, 10);
  std::array<std::array<Rational, 4>, 4> m;
  BigRational b[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const double x = uniform(rng);
      m[r][c] = Rational(x);
      b[r][c] = exactValue(x);
    }
  }
  // Leibniz expansion over the 24 permutations.
  BigRational expected = 0;
  // next_permutation stops after the last ordering, so p must start sorted for all 24 to be
  // visited.
  std::array<int, 4> p{0, 1, 2, 3};
  do {
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) inversions += p[i] > p[j];
    // An odd number of inversions makes the term negative: {1, 0, 2, 3} has one, so its product is
    // subtracted.
    BigRational term = b[0][p[0]] * b[1][p[1]] * b[2][p[2]] * b[3][p[3]];
    expected += inversions % 2 ? -term : term;
  } while (std::next_permutation(p.begin(), p.end()));
  EXPECT_EQ(big(determinant4x4(m)), expected);

  // u and v reuse the first two matrix rows, so b[0] and b[1] serve as their oracle.
  const RationalVector3 u(m[0][0], m[0][1], m[0][2]), v(m[1][0], m[1][1], m[1][2]);
  const RationalVector3 w = u.cross(v);
  EXPECT_EQ(big(w.x), b[0][1] * b[1][2] - b[0][2] * b[1][1]);
  EXPECT_EQ(big(w.y), b[0][2] * b[1][0] - b[0][0] * b[1][2]);
  EXPECT_EQ(big(w.z), b[0][0] * b[1][1] - b[0][1] * b[1][0]);
  EXPECT_EQ(big(u.dot(v)), b[0][0] * b[1][0] + b[0][1] * b[1][1] + b[0][2] * b[1][2]);
  EXPECT_EQ(big((m[2][0] * (u - v)).y), b[2][0] * (b[0][1] - b[1][1]));
  EXPECT_EQ(big((u + v).z), b[0][2] + b[1][2]);
}

}  // namespace
