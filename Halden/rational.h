#pragma once
// Exact arithmetic for the vertex queries of the Delaunay mesher: a 2048-bit
// two's complement integer, fractions of two of them, and 3-vectors of
// fractions. Nothing rounds: a result that does not fit throws, and every
// double converts exactly. Values live inline (no heap storage).

#include <array>
#include <cstdint>
#include <exception>
#include <string>

/// Thrown when an Integer result does not fit in 2048 bits.
class IntegerException : public std::exception {
public:
  explicit IntegerException(std::string message) : message_(std::move(message)) {}
  ~IntegerException() override;
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

/// Thrown when a fraction with a zero denominator is normalised.
class RationalException : public std::exception {
public:
  explicit RationalException(std::string message) : message_(std::move(message)) {}
  ~RationalException() override;
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

/// A 2048-bit two's complement integer: 128 limbs of 16 bits, limb 0 least
/// significant, the sign in the top bit. The limbs are held four to a 64-bit
/// word, so the bits are those of the limb layout on a little-endian machine.
class Integer {
public:
  static constexpr int kBits = 2048;
  static constexpr int kWords = kBits / 64;

  /// Zero.
  Integer() : words_{} {}
  /// The value of an int, sign-extended.
  Integer(int value);  // NOLINT: implicit, as integers mix freely with int literals

  /// Raises IntegerException "Integer overflow in Integer<N>::operator-" for
  /// the most negative value.
  Integer operator-() const;
  /// Raises IntegerException "Integer overflow in Integer<N>::operator+" when
  /// the sum leaves the range.
  Integer operator+(const Integer& other) const;
  /// this + (-other): the negation and the sum raise as above.
  Integer operator-(const Integer& other) const;
  /// Raises IntegerException "Integer overflow in Integer<N>::operator*" when
  /// the product leaves the range (and the negation error for the most
  /// negative operand).
  Integer operator*(const Integer& other) const;

  bool operator<(const Integer& other) const { return compare(other) < 0; }
  bool operator>(const Integer& other) const { return compare(other) > 0; }
  bool operator<=(const Integer& other) const { return compare(other) <= 0; }
  bool operator>=(const Integer& other) const { return compare(other) >= 0; }
  bool operator==(const Integer& other) const { return words_ == other.words_; }
  bool operator!=(const Integer& other) const { return words_ != other.words_; }
  /// -1, 0 or +1.
  int compare(const Integer& other) const;

  /// Shifts left; vacated bits are 0 and bits shifted past the top are lost.
  Integer shiftLeft(int bits) const;
  /// Arithmetic shift right: vacated bits copy the sign.
  Integer shiftRight(int bits) const;

  bool isNegative() const { return (words_[kWords - 1] >> 63) != 0; }
  bool isZero() const;
  bool isOdd() const { return (words_[0] & 1u) != 0; }
  /// -1, 0 or +1.
  int sign() const { return isNegative() ? -1 : (isZero() ? 0 : 1); }
  /// Index of the highest set bit of the two's complement bits; -1 for zero.
  int highestSetBit() const;
  /// Number of trailing zero bits; kBits for zero.
  int trailingZeros() const;

  /// 16-bit limb i (0 to 127).
  std::uint16_t limb(int i) const {
    return static_cast<std::uint16_t>(words_[i / 4] >> (16 * (i % 4)));
  }
  /// 2^exponent for 0 <= exponent <= 2046 (2047 gives the most negative value).
  static Integer powerOfTwo(int exponent);

  const std::array<std::uint64_t, kWords>& words() const { return words_; }
  std::array<std::uint64_t, kWords>& words() { return words_; }

private:
  std::array<std::uint64_t, kWords> words_;
};

/// numerator / denominator, both Integer. The denominator is not kept positive
/// and the fraction is reduced only by common powers of two. Default 0/1.
class Rational {
public:
  Rational() : numerator(0), denominator(1) {}
  Rational(const Integer& n, const Integer& d) : numerator(n), denominator(d) {}
  /// Exact value of x, not normalised: a normal x is (2^52 + fraction) over a
  /// power of two (or times one), a subnormal one fraction / 2^1074. An
  /// infinite or NaN x converts to the largest finite double's value with
  /// its sign.
  explicit Rational(double x);

  /// Sums, differences, products and quotients go through EliminatePowersOfTwo.
  Rational operator+(const Rational& other) const;
  Rational operator-(const Rational& other) const;
  Rational operator*(const Rational& other) const;
  Rational operator/(const Rational& other) const;
  /// (-numerator) / denominator, not normalised.
  Rational operator-() const;
  bool operator<(const Rational& other) const { return compare(other) < 0; }
  bool operator>(const Rational& other) const { return compare(other) > 0; }
  /// Sign of this - other, from the cross products of numerators and
  /// denominators.
  int compare(const Rational& other) const;
  /// -1, 0 or +1.
  int sign() const { return numerator.sign() * denominator.sign(); }

  /// The nearest double toward zero; below 2^-1074 in magnitude a zero with the
  /// value's sign, above the largest double that double with the sign. A zero
  /// denominator with a non-zero numerator counts as above the largest double.
  double toDouble() const;
  /// The sign of toDouble() without forming it: 0 also for values too small
  /// for a double.
  int doubleSign() const;

  /// Divides numerator and denominator by their common power of two. Raises
  /// RationalException "Denominator should never be zero in
  /// Rational<N>::EliminatePowersOfTwo" for an even non-zero numerator over 0.
  void EliminatePowersOfTwo();

  Integer numerator;
  Integer denominator;
};

/// Three rationals.
struct RationalVector3 {
  RationalVector3() = default;
  RationalVector3(const Rational& x0, const Rational& y0, const Rational& z0) : x(x0), y(y0), z(z0) {}
  /// The exact values of three doubles.
  RationalVector3(double x0, double y0, double z0) : x(x0), y(y0), z(z0) {}

  RationalVector3 operator+(const RationalVector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  RationalVector3 operator-(const RationalVector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  friend RationalVector3 operator*(const Rational& s, const RationalVector3& v) {
    return {s * v.x, s * v.y, s * v.z};
  }
  Rational dot(const RationalVector3& o) const { return x * o.x + y * o.y + z * o.z; }
  RationalVector3 cross(const RationalVector3& o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }

  Rational x, y, z;
};

/// The determinant of a 4 x 4 matrix of rationals (row-major), expanded by the
/// 2 x 2 minors of the first two and the last two rows.
Rational determinant4x4(const std::array<std::array<Rational, 4>, 4>& m);
