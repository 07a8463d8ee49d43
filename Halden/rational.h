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
/// significant, the sign in the top bit. Held as the significant 64-bit words
/// (four limbs each) and the sign; the words above them are the sign fill, so
/// small values cost little whatever the width.
class Integer {
public:
  static constexpr int kBits = 2048;
  static constexpr int kWords = kBits / 64;

  /// Zero.
  Integer() : size_(0), negative_(false) {}
  /// The value of an int, sign-extended.
  Integer(int value);  // implicit: integers mix freely with int literals
  Integer(const Integer& other) : size_(other.size_), negative_(other.negative_) {
    for (int i = 0; i < size_; ++i) words_[i] = other.words_[i];
  }
  Integer& operator=(const Integer& other) {
    size_ = other.size_;
    negative_ = other.negative_;
    for (int i = 0; i < size_; ++i) words_[i] = other.words_[i];
    return *this;
  }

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
  bool operator==(const Integer& other) const { return compare(other) == 0; }
  bool operator!=(const Integer& other) const { return compare(other) != 0; }
  /// -1, 0 or +1.
  int compare(const Integer& other) const;

  /// Shifts left; vacated bits are 0 and bits shifted past the top are lost.
  Integer shiftLeft(int bits) const;
  /// Arithmetic shift right: vacated bits copy the sign.
  Integer shiftRight(int bits) const;

  bool isNegative() const { return negative_; }
  bool isZero() const { return size_ == 0 && !negative_; }
  bool isOdd() const { return (word(0) & 1u) != 0; }
  /// -1, 0 or +1.
  int sign() const { return negative_ ? -1 : (size_ == 0 ? 0 : 1); }
  /// Index of the highest set bit of the two's complement bits; -1 for zero.
  int highestSetBit() const;
  /// Number of trailing zero bits; kBits for zero.
  int trailingZeros() const;

  /// 64-bit word i (0 to 31) of the two's complement bits.
  std::uint64_t word(int i) const { return i < size_ ? words_[i] : fill(); }
  /// 16-bit limb i (0 to 127).
  std::uint16_t limb(int i) const { return static_cast<std::uint16_t>(word(i / 4) >> (16 * (i % 4))); }
  /// All 32 words.
  std::array<std::uint64_t, kWords> words() const;
  /// 2^exponent for 0 <= exponent <= 2046 (2047 gives the most negative value).
  static Integer powerOfTwo(int exponent);
  /// The value whose two's complement bits are these words (word 0 least significant).
  static Integer fromWords(const std::array<std::uint64_t, kWords>& words);
  /// A non-negative value below 2^64.
  static Integer fromUnsigned(std::uint64_t value);

private:
  std::uint64_t fill() const { return negative_ ? ~std::uint64_t{0} : 0; }
  /// Takes the sign from word length - 1 of the words just computed (the first
  /// word of the constant run above them) and drops the fill words at the top.
  void settle(int length);

  std::uint64_t words_[kWords];  ///< only [0, size_) is meaningful
  int size_;
  bool negative_;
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
