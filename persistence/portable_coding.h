#pragma once
// The integer coding of the portable archives on plain byte buffers: a size
// byte n (negative for a negative value), then the n low-order bytes of the
// value, least significant first; the value 0 is the single byte 00.
// Values are handled as 64-bit patterns: the value zero- or sign-extended.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <streambuf>
#include <type_traits>

#include <boost/endian/conversion.hpp>

#include "persistence/portable_archive_exception.h"

namespace boost {
namespace archive {
namespace portable_coding {

/// The most bytes one value takes: the size byte and eight value bytes.
constexpr std::size_t maxCodedSize = 9;

/// Whether values of T are coded as signed integers; a char is a signed
/// 8-bit value on every machine, a float's bit pattern is unsigned.
template <class T>
constexpr bool codedAsSigned = std::is_integral_v<T> && (std::is_signed_v<T> || std::is_same_v<T, char>);

/// The types whose vectors are coded in one pass: integers, floats, doubles.
template <class T>
constexpr bool isNumber =
    (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, float> || std::is_same_v<T, double>;

/// The bit pattern type of a float or double and its exponent bits.
template <class Float>
struct FloatBits;
template <>
struct FloatBits<float> {
  using type = std::uint32_t;
  static constexpr type exponent = 0x7F800000u;
};
template <>
struct FloatBits<double> {
  using type = std::uint64_t;
  static constexpr type exponent = 0x7FF0000000000000ull;
};

/// The size byte of a value of `Width` bytes: the count of its significant
/// bytes, negative for a negative value (whose complement's significant
/// bytes are the ones stored); 0 for the value 0. The tests run from the
/// widest size down, so that values of one size take one predicted path.
template <std::size_t Width, bool Signed>
inline signed char sizeByteOf(std::uint64_t bits) {
  const bool negative = Signed && static_cast<std::int64_t>(bits) < 0;
  const std::uint64_t magnitude = negative ? ~bits : bits;
  int size = 0;
  for (int n = static_cast<int>(Width); n > 0; --n) {
    if ((magnitude >> (8 * (n - 1))) != 0) {
      size = n;
      break;
    }
  }
  if (negative) return static_cast<signed char>(size == 0 ? -1 : -size);
  return static_cast<signed char>(size);
}

/// Writes a value with its size byte at `out`, which has room for
/// maxCodedSize bytes; the bytes past the value are scratch. Returns the
/// number of bytes the value takes.
template <std::size_t Width, bool Signed>
inline std::size_t encode(std::uint64_t bits, char* out) {
  const signed char size = sizeByteOf<Width, Signed>(bits);
  if constexpr (Width < 8) {
    const std::uint64_t word = boost::endian::native_to_little((bits << 8) | static_cast<unsigned char>(size));
    std::memcpy(out, &word, 8);
  } else {
    out[0] = static_cast<char>(size);
    const std::uint64_t word = boost::endian::native_to_little(bits);
    std::memcpy(out + 1, &word, 8);
  }
  return 1 + static_cast<std::size_t>(size < 0 ? -size : size);
}

/// Codes the values bitsAt(0) .. bitsAt(count - 1) into `out`, which has
/// room for count * maxCodedSize bytes. Returns the number of bytes written.
template <std::size_t Width, bool Signed, class BitsAt>
inline std::size_t encodeMany(const BitsAt& bitsAt, std::size_t count, char* out) {
  char* next = out;
  for (std::size_t i = 0; i < count; ++i) next += encode<Width, Signed>(bitsAt(i), next);
  return static_cast<std::size_t>(next - out);
}

/// How a size byte decodes for a type of `width` bytes: the bytes the value
/// takes, the mask of its stored bytes and the bits that sign extension sets.
/// Throws the size errors of portable_archive_exception.
struct SizeByte {
  SizeByte(signed char size, std::size_t width, bool isSigned) {
    if (size == 0) return;
    if (!isSigned && size < 0) throw portable_archive_exception();
    const auto count = static_cast<std::size_t>(size < 0 ? -size : size);
    if (count > width) throw portable_archive_exception(size);
    coded = 1 + count;
    mask = count == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    extension = size < 0 ? ~mask : 0;
  }
  std::size_t coded = 1;
  std::uint64_t mask = 0;
  std::uint64_t extension = 0;
};

inline std::uint64_t valueAt(const char* in, const SizeByte& size) {
  std::uint64_t word;
  std::memcpy(&word, in + 1, 8);
  return (boost::endian::little_to_native(word) & size.mask) | size.extension;
}

/// Decodes up to `maxCount` values for a type of `Width` bytes from the
/// `available` bytes at `in`, of which maxCodedSize - 1 more may be read,
/// handing value i to store(i, bits); `count` receives how many. Returns the
/// bytes they took; stops early at a value that is cut off.
template <std::size_t Width, bool Signed, class Store>
inline std::size_t decodeMany(const char* in, std::size_t available, std::size_t maxCount, const Store& store,
                              std::size_t& count) {
  const char* next = in;
  const char* const end = in + available;
  std::size_t done = 0;
  // The layout of the last size byte seen: a run of values of one size goes
  // without data-dependent steps, so the loads of a run overlap.
  signed char last = 0;
  SizeByte size(0, Width, Signed);
  while (done < maxCount && end - next >= static_cast<std::ptrdiff_t>(maxCodedSize)) {
    const auto byte = static_cast<signed char>(next[0]);
    if (byte != last) {
      size = SizeByte(byte, Width, Signed);
      last = byte;
    }
    store(done++, valueAt(next, size));
    next += size.coded;
  }
  while (done < maxCount && next < end) {
    const SizeByte tail(static_cast<signed char>(next[0]), Width, Signed);
    if (static_cast<std::size_t>(end - next) < tail.coded) break;
    store(done++, valueAt(next, tail));
    next += tail.coded;
  }
  count = done;
  return static_cast<std::size_t>(next - in);
}

/// The get and put areas of any stream buffer, reached through this class
/// derived from its base: values are coded straight into and out of a
/// buffer's own memory where it has room, which saves a copy of every byte.
class BufferAreas : public std::streambuf {
public:
  BufferAreas() = delete;

  static const char* getNext(std::streambuf& buffer) { return (buffer.*&BufferAreas::gptr)(); }
  static const char* getEnd(std::streambuf& buffer) { return (buffer.*&BufferAreas::egptr)(); }
  static void getAdvance(std::streambuf& buffer, std::size_t bytes) {
    for (; bytes > INT_MAX; bytes -= INT_MAX) (buffer.*&BufferAreas::gbump)(INT_MAX);
    (buffer.*&BufferAreas::gbump)(static_cast<int>(bytes));
  }
  static char* putNext(std::streambuf& buffer) { return (buffer.*&BufferAreas::pptr)(); }
  static char* putEnd(std::streambuf& buffer) { return (buffer.*&BufferAreas::epptr)(); }
  static void putAdvance(std::streambuf& buffer, std::size_t bytes) {
    for (; bytes > INT_MAX; bytes -= INT_MAX) (buffer.*&BufferAreas::pbump)(INT_MAX);
    (buffer.*&BufferAreas::pbump)(static_cast<int>(bytes));
  }
};

}  // namespace portable_coding
}  // namespace archive
}  // namespace boost
