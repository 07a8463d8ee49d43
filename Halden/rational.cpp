/*
 * Does exact signed-integer and fraction arithmetic in a fixed number of 64-bit words, so that
 * values taken from doubles stay exact through sums, products and comparisons. Integer keeps two's
 * complement words, lowest first, up to the last one that differs from its sign fill; operations
 * write the words they need, then let settle derive sign and size or set these themselves.
 * Arithmetic that does not fit raises IntegerException, while shifts drop bits silently. Rational
 * cross-multiplies Integers and then removes common powers of two. Its way back to double is an
 * aligned, bit-by-bit division that truncates.
 */
#include "Halden/rational.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int kWords = Integer::kWords;
using u128 = unsigned __int128;

// A subtraction that leaves the range is reported under "+", since it is treated as a + (-b); "-"
// stands for a negation that does not fit.
[[noreturn]] void throwIntegerOverflow(const char* op) {
  throw IntegerException(std::string("Integer overflow in Integer<N>::operator") + op);
}

/// Unsigned comparison of the first n words.
int compareUnsigned(const std::uint64_t* a, const std::uint64_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

/// a -= b over n words (a >= b).
void subtractUnsigned(std::uint64_t* a, const std::uint64_t* b, int n) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t bi = b[i] + borrow;
    // b[i] + borrow wraps to 0 when b[i] is all ones and a borrow came in; a[i] then stays as it
    // is and the borrow must still travel on, which the first test catches.
    const std::uint64_t next = (bi < borrow || a[i] < bi) ? 1 : 0;
    a[i] -= bi;
    borrow = next;
  }
}

/// a <<= 1 over n words.
void shiftLeftOne(std::uint64_t* a, int n) {
  // Runs from the top down so that a[i - 1] still has its old value when its high bit moves up.
  for (int i = n - 1; i > 0; --i) a[i] = (a[i] << 1) | (a[i - 1] >> 63);
  a[0] <<= 1;
}

/// Logical shift left of n words by `bits` into `out` (same length), bits past the top lost.
void shiftWordsLeft(const std::uint64_t* in, std::uint64_t* out, int n, int bits) {
  const int wordShift = bits / 64, bitShift = bits % 64;
  for (int i = n - 1; i >= 0; --i) {
    const int src = i - wordShift;
    std::uint64_t value = 0;
    if (src >= 0) {
      value = in[src] << bitShift;
      // Without the bitShift test a whole-word shift would shift a 64-bit word by 64, which is
      // undefined in C++.
      if (bitShift != 0 && src >= 1) value |= in[src - 1] >> (64 - bitShift);
    }
    out[i] = value;
  }
}

}  // namespace

IntegerException::~IntegerException() = default;
RationalException::~RationalException() = default;

// ---------------------------------------------------------------- Integer
//
// Every operation computes the words up to just past the significant ones of
// its operands; above them the result's words are constant (its sign fill).

void Integer::settle(int length) {
  // Takes the sign from bit 63 of the last computed word, so callers must include a word that
  // carries the sign. Words equal to the fill are then trimmed: {5, 0} becomes size 1, and {all
  // ones, all ones} becomes -1 with size 0.
  if (length < kWords) {
    negative_ = (words_[length - 1] >> 63) != 0;
  } else {
    negative_ = (words_[kWords - 1] >> 63) != 0;
  }
  const std::uint64_t f = fill();
  int n = std::min(length, kWords);
  while (n > 0 && words_[n - 1] == f) --n;
  size_ = n;
}

Integer::Integer(int value) : negative_(value < 0) {
  words_[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  // Both 0 and -1 get size 0, as their single word equals the fill; negative_ alone tells them
  // apart.
  size_ = words_[0] == fill() ? 0 : 1;
}

std::array<std::uint64_t, Integer::kWords> Integer::words() const {
  std::array<std::uint64_t, kWords> out;
  for (int i = 0; i < kWords; ++i) out[i] = word(i);
  return out;
}

Integer Integer::fromWords(const std::array<std::uint64_t, kWords>& words) {
  Integer r;
  for (int i = 0; i < kWords; ++i) r.words_[i] = words[i];
  r.settle(kWords);
  return r;
}

// Sets the size by hand because settle(1) would read a value with bit 63 set as negative.
Integer Integer::fromUnsigned(std::uint64_t value) {
  Integer r;
  r.words_[0] = value;
  r.size_ = value != 0 ? 1 : 0;
  return r;
}

// The exponent must lie in 0..64 kWords - 1. The zero word above the set bit keeps the sign clear:
// exponent 63 gives {2^63, 0}, which settles to a positive value of size 1.
Integer Integer::powerOfTwo(int exponent) {
  Integer r;
  const int w = exponent / 64;
  for (int i = 0; i < w; ++i) r.words_[i] = 0;
  r.words_[w] = std::uint64_t{1} << (exponent % 64);
  if (w + 1 < kWords) r.words_[w + 1] = 0;
  r.settle(std::min(w + 2, kWords));
  return r;
}

Integer Integer::operator-() const {
  Integer r;
  const int length = std::min(kWords, size_ + 2);
  std::uint64_t carry = 1;
  for (int i = 0; i < length; ++i) {
    r.words_[i] = ~word(i) + carry;
    // The carry survives just while the inverted word was all ones, that is, while the operand's
    // words so far were all 0.
    carry = (carry != 0 && r.words_[i] == 0) ? 1 : 0;
  }
  r.settle(length);
  // Negation must flip the sign of a non-zero value; the most negative one maps to itself and is
  // refused here.
  if (r.negative_ == negative_ && !r.isZero()) throwIntegerOverflow("-");
  return r;
}

Integer Integer::operator+(const Integer& other) const {
  Integer r;
  // Two words past the longer operand leave room for the carry and for a sign word that settle can
  // read.
  const int length = std::min(kWords, std::max(size_, other.size_) + 2);
  std::uint64_t carry = 0;
  for (int i = 0; i < length; ++i) {
    const u128 sum = static_cast<u128>(word(i)) + other.word(i) + carry;
    r.words_[i] = static_cast<std::uint64_t>(sum);
    carry = static_cast<std::uint64_t>(sum >> 64);
  }
  r.settle(length);
  if (negative_ == other.negative_ && r.negative_ != negative_) throwIntegerOverflow("+");
  return r;
}

Integer Integer::operator-(const Integer& other) const {
  // a - b is a + (-b); -b fails only for the most negative b.
  if (other.negative_ && other.size_ == kWords && other.words_[kWords - 1] == (std::uint64_t{1} << 63)) {
    bool mostNegative = true;
    for (int i = 0; mostNegative && i < kWords - 1; ++i) mostNegative = other.words_[i] == 0;
    if (mostNegative) throwIntegerOverflow("-");
  }
  Integer r;
  const int length = std::min(kWords, std::max(size_, other.size_) + 2);
  std::uint64_t borrow = 0;
  for (int i = 0; i < length; ++i) {
    const u128 diff = static_cast<u128>(word(i)) - other.word(i) - borrow;
    r.words_[i] = static_cast<std::uint64_t>(diff);
    // A negative difference wraps in 128 bits and fills the high half with ones, so a non-zero
    // high half means a borrow.
    borrow = static_cast<std::uint64_t>(diff >> 64) != 0 ? 1 : 0;
  }
  r.settle(length);
  // -b has the opposite sign of b (b != 0); the sum overflows when a and -b
  // agree in sign and the result does not.
  if (negative_ != other.negative_ && r.negative_ != negative_) throwIntegerOverflow("+");
  return r;
}

Integer Integer::operator*(const Integer& other) const {
  const bool negativeA = negative_, negativeB = other.negative_;
  if (isZero() || other.isZero()) return Integer();
  // Multiplies magnitudes and restores the sign at the end. A most negative operand therefore
  // raises the exception from its negation, even when multiplied by 1.
  const Integer ma = negativeA ? -*this : Integer();
  const Integer mb = negativeB ? -other : Integer();
  const Integer& a = negativeA ? ma : *this;
  const Integer& b = negativeB ? mb : other;
  const int na = a.size_, nb = b.size_;
  if (na + nb > kWords + 1) throwIntegerOverflow("*");  // the product has at least 64 (na + nb - 2) + 1 bits
  std::uint64_t product[2 * kWords + 1];
  std::fill(product, product + na + nb, 0);
  for (int i = 0; i < na; ++i) {
    if (a.words_[i] == 0) continue;
    std::uint64_t carry = 0;
    for (int j = 0; j < nb; ++j) {
      // Cannot overflow: (2^64 - 1)^2 + 2 (2^64 - 1) is exactly 2^128 - 1.
      const u128 t = static_cast<u128>(a.words_[i]) * b.words_[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    // Plain assignment is enough, since earlier rows reached no further than product[i + nb - 1].
    product[i + nb] = carry;
  }
  for (int i = kWords; i < na + nb; ++i) {
    if (product[i] != 0) throwIntegerOverflow("*");
  }
  const int length = std::min(na + nb, kWords);
  // Bit 63 of the top word is the sign, so a magnitude that reaches it is refused for either sign
  // of the result.
  if (length == kWords && (product[kWords - 1] >> 63) != 0) throwIntegerOverflow("*");
  Integer r;
  // Trimmed here instead of by settle, because a magnitude may have its top bit set: (2^64 - 1)^2
  // has the high word 2^64 - 2, which settle(2) would take for negative.
  int n = length;
  while (n > 0 && product[n - 1] == 0) --n;
  for (int i = 0; i < n; ++i) r.words_[i] = product[i];
  r.size_ = n;
  return negativeA != negativeB ? -r : r;
}

int Integer::compare(const Integer& other) const {
  if (negative_ != other.negative_) return negative_ ? -1 : 1;
  // With equal signs, two's complement words order the same way as unsigned ones, for negative
  // values too: -1 is all ones and -2 is one less.
  for (int i = std::max(size_, other.size_) - 1; i >= 0; --i) {
    const std::uint64_t x = word(i), y = other.word(i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Bits moved past the top word are lost without an exception and may change the sign, so callers
// must know that the result fits. A count of zero or less returns the value unchanged.
Integer Integer::shiftLeft(int bits) const {
  if (bits <= 0) return *this;
  Integer r;
  if (bits >= kBits) return r;
  const int wordShift = bits / 64, bitShift = bits % 64;
  const int length = std::min(kWords, size_ + wordShift + 2);
  for (int i = 0; i < length; ++i) {
    const int src = i - wordShift;
    std::uint64_t value = 0;
    if (src >= 0) {
      value = word(src) << bitShift;
      if (bitShift != 0 && src >= 1) value |= word(src - 1) >> (64 - bitShift);
    }
    r.words_[i] = value;
  }
  r.settle(length);
  return r;
}

// Arithmetic shift that rounds towards minus infinity: -3 shifted by 1 gives -2. Shifting by kBits
// or more leaves 0 or -1.
Integer Integer::shiftRight(int bits) const {
  if (bits <= 0) return *this;
  Integer r;
  if (bits >= kBits) {
    r.negative_ = negative_;
    return r;
  }
  const int wordShift = bits / 64, bitShift = bits % 64;
  const int length = std::min(kWords, std::max(0, size_ - wordShift) + 1);
  for (int i = 0; i < length; ++i) {
    const int src = i + wordShift;
    const std::uint64_t low = src < kWords ? word(src) : fill();
    const std::uint64_t high = src + 1 < kWords ? word(src + 1) : fill();
    r.words_[i] = bitShift == 0 ? low : (low >> bitShift) | (high << (64 - bitShift));
  }
  r.settle(length);
  return r;
}

// A negative value reports its sign bit and zero reports -1. Otherwise the top stored word is
// non-zero after trimming, as __builtin_clzll requires; 5 gives 63 - 61 = 2.
int Integer::highestSetBit() const {
  if (negative_) return kBits - 1;
  return size_ == 0 ? -1 : 64 * (size_ - 1) + 63 - __builtin_clzll(words_[size_ - 1]);
}

int Integer::trailingZeros() const {
  for (int i = 0; i < size_; ++i) {
    if (words_[i] != 0) return 64 * i + __builtin_ctzll(words_[i]);
  }
  // Zero stored words under a fill of ones mean that the lowest set bit is the first fill bit:
  // -2^64 is stored as one zero word and gives 64.
  return negative_ ? 64 * size_ : kBits;
}

// ---------------------------------------------------------------- Rational

Rational::Rational(double x) : numerator(0), denominator(1) {
  // Splits the IEEE 754 bits so that a finite value is converted without rounding. The fraction is
  // left unreduced: 1.0 becomes 2^52 / 2^52.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) {
    // Infinite or NaN: the largest finite value, (2^53 - 1) 2^971.
    numerator = Integer::fromUnsigned((std::uint64_t{1} << 53) - 1).shiftLeft(971);
  } else if (biased == 0) {
    if (fraction == 0) return;  // either zero
    numerator = Integer::fromUnsigned(fraction);
    denominator = Integer::powerOfTwo(1074);
  } else {
    numerator = Integer::fromUnsigned((std::uint64_t{1} << 52) | fraction);
    // The significand is taken as a 53-bit integer, so the exponent bias 1023 grows by 52: 0.5 has
    // the field 1022, giving k = -53 and 2^52 / 2^53.
    const int k = biased - 1075;
    if (k > 0) numerator = numerator.shiftLeft(k);
    if (k < 0) denominator = Integer::powerOfTwo(-k);
  }
  if (negative) numerator = -numerator;
}

// Divides out the common power of two, not the full common divisor: 12/8 becomes 3/2, but 3/9
// stays. Where denominators are powers of two, as for values from doubles, this already gives
// lowest terms and slows the growth that would overflow an Integer.
void Rational::EliminatePowersOfTwo() {
  if (numerator.isOdd() || denominator.isOdd()) return;
  if (numerator.isZero()) {
    denominator = Integer(1);
    return;
  }
  if (denominator.isZero()) {
    throw RationalException("Denominator should never be zero in Rational<N>::EliminatePowersOfTwo");
  }
  const int t = std::min(numerator.trailingZeros(), denominator.trailingZeros());
  numerator = numerator.shiftRight(t);
  denominator = denominator.shiftRight(t);
}

Rational Rational::operator+(const Rational& o) const {
  // Uses the product of the denominators, not their least common multiple: 1/2 + 1/2 is built as
  // 4/4 and then reduced to 1/1.
  Rational r(numerator * o.denominator + denominator * o.numerator, denominator * o.denominator);
  r.EliminatePowersOfTwo();
  return r;
}

Rational Rational::operator-(const Rational& o) const {
  Rational r(numerator * o.denominator - denominator * o.numerator, denominator * o.denominator);
  r.EliminatePowersOfTwo();
  return r;
}

Rational Rational::operator*(const Rational& o) const {
  Rational r(numerator * o.numerator, denominator * o.denominator);
  r.EliminatePowersOfTwo();
  return r;
}

Rational Rational::operator/(const Rational& o) const {
  Rational r(numerator * o.denominator, denominator * o.numerator);
  r.EliminatePowersOfTwo();
  return r;
}

Rational Rational::operator-() const { return Rational(-numerator, denominator); }

int Rational::compare(const Rational& o) const {
  const int c = (numerator * o.denominator).compare(o.numerator * denominator);
  // Cross-multiplying by denominators of opposite sign reverses the order: for 1/-2 against 1/3
  // the products are 3 and -2, so the result 1 is turned into -1.
  return denominator.isNegative() != o.denominator.isNegative() ? -c : c;
}

namespace {

/// Magnitude N / D (both non-zero, non-negative) as N/D = m 2^k with m in [1, 2):
/// returns k and leaves N and D aligned (N >= D > N / 2), in buffers one word
/// wider than an Integer so that the long division has room.
constexpr int kWide = kWords + 1;
using Wide = std::array<std::uint64_t, kWide>;

int alignForDivision(const Integer& n, const Integer& d, Wide& N, Wide& D) {
  N.fill(0);
  D.fill(0);
  for (int i = 0; i < kWords; ++i) {
    N[i] = n.word(i);
    D[i] = d.word(i);
  }
  // Lines up the highest set bits, then doubles N if it is still the smaller. For 5/3, k = 1 and D
  // = 6; since 5 < 6, N becomes 10 and k = 0, and 10/6 lies in [1, 2).
  int k = n.highestSetBit() - d.highestSetBit();
  Wide shifted{};
  if (k > 0) {
    shiftWordsLeft(D.data(), shifted.data(), kWide, k);
    D = shifted;
  } else if (k < 0) {
    shiftWordsLeft(N.data(), shifted.data(), kWide, -k);
    N = shifted;
  }
  if (compareUnsigned(N.data(), D.data(), kWide) < 0) {
    shiftLeftOne(N.data(), kWide);
    --k;
  }
  return k;
}

/// |x| for either sign; the magnitude of the most negative value does not
/// fit and is refused by the negation.
Integer magnitude(const Integer& x) { return x.isNegative() ? -x : x; }

}  // namespace

// Rounds towards zero. Magnitudes of 2^1024 or more, and a zero denominator under a non-zero
// numerator, give the largest finite value instead of infinity; magnitudes below 2^-1074 give a
// zero that keeps the sign.
double Rational::toDouble() const {
  const bool negative = numerator.isNegative() != denominator.isNegative();
  const double signedZero = negative ? -0.0 : 0.0;
  const double largest = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  if (numerator.isZero()) return signedZero;
  if (denominator.isZero()) return largest;
  Wide N, D;
  const int k = alignForDivision(magnitude(numerator), magnitude(denominator), N, D);
  if (k > 1023) return largest;
  if (k < -1074) return signedZero;
  // Long division, most significant bit first; the remainder is dropped.
  const int count = k >= -1022 ? 53 : k + 1075;
  std::uint64_t q = 0;
  // N < 2D holds before each step, so one subtraction settles a quotient bit. The first bit is 1
  // because alignment left N >= D.
  for (int i = 0; i < count; ++i) {
    q <<= 1;
    if (compareUnsigned(N.data(), D.data(), kWide) >= 0) {
      q |= 1;
      subtractUnsigned(N.data(), D.data(), kWide);
    }
    shiftLeftOne(N.data(), kWide);
  }
  std::uint64_t bits = 0;
  if (k >= -1022) {
    // Bit 52 of q is the implicit leading one, which the format does not store, so it is masked
    // off.
    bits = (static_cast<std::uint64_t>(k + 1023) << 52) | (q & ((std::uint64_t{1} << 52) - 1));
  } else {
    bits = q;  // subnormal: exponent field 0
  }
  if (negative) bits |= std::uint64_t{1} << 63;
  double out = 0.0;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

int Rational::doubleSign() const {
  if (numerator.isZero()) return 0;
  const int s = numerator.isNegative() != denominator.isNegative() ? -1 : 1;
  if (denominator.isZero()) return s;
  const Integer N = magnitude(numerator), D = magnitude(denominator);
  const int difference = N.highestSetBit() - D.highestSetBit();
  // k is difference or difference - 1; only k < -1074 gives zero.
  if (difference >= -1073) return s;
  if (difference < -1074) return 0;
  Wide wn, wd;
  // At a difference of exactly -1074 the aligned comparison decides whether k drops to -1075 and
  // the value vanishes.
  return alignForDivision(N, D, wn, wd) < -1074 ? 0 : s;
}

Rational determinant4x4(const std::array<std::array<Rational, 4>, 4>& m) {
  // Minors of rows 0-1 (s) and rows 2-3 (c), columns (0,1) (0,2) (0,3) (1,2) (1,3) (2,3).
  const Rational s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
  const Rational s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
  const Rational s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
  const Rational s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
  const Rational s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
  const Rational s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
  const Rational c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
  const Rational c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
  const Rational c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
  const Rational c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
  const Rational c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
  const Rational c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
  // Laplace expansion by row pairs: each minor of rows 0-1 meets the minor of rows 2-3 on the
  // other two columns. The sign is the parity of the column order: 0,2,1,3 is one swap, hence -s1
  // * c4, while 0,3,1,2 is two, hence +s2 * c3.
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}
