#pragma once
// The output half of the portable binary archive: every stored blob of the
// system is written through it. Its bytes do not depend on the machine's
// integer widths or byte order:
//   - an integer is a size byte n followed by its n significant bytes, least
//     significant first; n is negative (two's complement) for a negative
//     value, and 0 alone stands for the value 0 (int32 -257 is FE FF FE);
//   - a bool is 00, or 01 54 for true;
//   - a float or double is its bit pattern coded as an unsigned integer, a
//     NaN always as 0x7FFFFFFF or 0x7FFFFFFFFFFFFFFF;
//   - a string is its length (unsigned 64-bit) and its raw bytes;
//   - the stream opens with 7F and the archive library version 17 (01 11).
// The framing of objects (preambles, object ids, pointers) is the archive
// library's; its tags use the integer coding at the widths of version 17.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/archive/basic_binary_oarchive.hpp>
#include <boost/archive/basic_binary_oprimitive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/mpl/bool.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>

#include "persistence/portable_archive_exception.h"
#include "persistence/portable_coding.h"

namespace boost {
namespace archive {

/// The flag under which a non-finite float or double is refused, on writing
/// and on reading, with portable_archive_exception. Archives of the system
/// are opened with flags 0.
constexpr unsigned int portable_refuse_non_finite = 0x40;

/// The archive library version that every blob carries, whatever version the
/// archive library in use reports for itself.
constexpr unsigned int portable_archive_version = 17;

class portable_oarchive : public basic_binary_oprimitive<portable_oarchive, char, std::char_traits<char>>,
                          public basic_binary_oarchive<portable_oarchive> {
  friend class detail::interface_oarchive<portable_oarchive>;
  friend class basic_binary_oarchive<portable_oarchive>;
  friend class save_access;
  using primitive_base = basic_binary_oprimitive<portable_oarchive, char, std::char_traits<char>>;

public:
  /// Writes the header 7F 01 11 into `buffer` before returning. Each archive
  /// saves one root object; the caller flushes the stream buffer afterwards.
  explicit portable_oarchive(std::streambuf& buffer, unsigned int flags = 0);

  /// An integer of any width and signedness in the integer coding.
  template <class T>
  std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>> save(const T& value) {
    putCoded<sizeof(T), portable_coding::codedAsSigned<T>>(bitsOf(value));
  }
  void save(bool value);
  void save(float value) { putCoded<4, false>(floatPattern(value)); }
  void save(double value) { putCoded<8, false>(floatPattern(value)); }
  void save(const std::string& text);

  // Framing tags.
  void save(const tracking_type& tracking) { save(static_cast<std::uint8_t>(tracking.t ? 1 : 0)); }
  void save(const version_type& version) { save(static_cast<std::uint32_t>(version)); }
  /// Unsigned 16-bit: the null-pointer id -1 is 02 FF FF.
  void save(const class_id_type& id) {
    save(static_cast<std::uint16_t>(static_cast<int_least16_t>(id)));
  }
  void save(const object_id_type& id) { save(static_cast<std::uint32_t>(id)); }
  void save(const serialization::collection_size_type& count) {
    save(static_cast<std::uint64_t>(static_cast<std::size_t>(count)));
  }
  void save(const serialization::item_version_type& version) {
    save(static_cast<std::uint32_t>(static_cast<unsigned int>(version)));
  }
  void save(const serialization::library_version_type& version) {
    save(static_cast<std::uint16_t>(static_cast<uint_least16_t>(version)));
  }

  /// A vector of numbers as the archive library stores any vector of a
  /// primitive type (count, item version 0, the items), coded in one pass.
  template <class T>
  void saveNumbers(const T* items, std::size_t count) {
    save(serialization::collection_size_type(count));
    save(serialization::item_version_type(0));
    using portable_coding::BufferAreas;
    std::size_t done = 0;
    while (done < count) {
      // As many items as surely fit go straight into the buffer's put area;
      // when it is full, one item through the buffer's own path makes room.
      char* const next = BufferAreas::putNext(m_sb);
      const auto room = static_cast<std::size_t>(BufferAreas::putEnd(m_sb) - next);
      const std::size_t fit = std::min(count - done, room / portable_coding::maxCodedSize);
      if (fit == 0) {
        save(items[done++]);
        continue;
      }
      const T* first = items + done;
      if constexpr (std::is_same_v<T, float>) {
        const std::size_t packed = packFloats(first, fit, next);
        if (packed == fit) {
          BufferAreas::putAdvance(m_sb, 5 * fit);
          done += fit;
          continue;
        }
        // A float that is not plainly coded: the rest of this run item by item.
        BufferAreas::putAdvance(m_sb, 5 * packed);
        done += packed;
        if (packed != 0) continue;
      }
      const auto bitsAt = [&](std::size_t i) -> std::uint64_t {
        if constexpr (std::is_floating_point_v<T>) {
          return floatPattern(first[i]);
        } else {
          return bitsOf(first[i]);
        }
      };
      BufferAreas::putAdvance(
          m_sb, portable_coding::encodeMany<sizeof(T), portable_coding::codedAsSigned<T>>(bitsAt, fit, next));
      done += fit;
    }
  }

protected:
  template <class T>
  void save_override(T& value) {
    this->basic_binary_oarchive<portable_oarchive>::save_override(value);
  }

private:
  template <class T>
  static std::uint64_t bitsOf(T value) {
    if constexpr (portable_coding::codedAsSigned<T>) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::make_signed_t<T>>(value)));
    } else {
      return static_cast<std::uint64_t>(value);
    }
  }
  void put(char byte) {
    if (std::char_traits<char>::eq_int_type(m_sb.sputc(byte), std::char_traits<char>::eof())) failOutput();
  }
  template <std::size_t Width, bool Signed>
  void putCoded(std::uint64_t bits) {
    char coded[portable_coding::maxCodedSize];
    const std::size_t size = portable_coding::encode<Width, Signed>(bits, coded);
    for (std::size_t i = 0; i < size; ++i) put(coded[i]);
  }
  void putBytes(const char* bytes, std::size_t size);
  [[noreturn]] static void failOutput();

  /// Codes floats in blocks of eight while every float of a block is finite
  /// with its top byte set, so that each takes the size byte 4 and its four
  /// bytes: a block is five 64-bit words. Returns how many floats it coded
  /// (5 bytes each at `out`, which has room for count * maxCodedSize bytes).
  static void storeWord(char* out, std::uint64_t word) {
    word = boost::endian::native_to_little(word);
    std::memcpy(out, &word, 8);
  }
  static std::size_t packFloats(const float* items, std::size_t count, char* out) {
    std::size_t done = 0;
    for (; done + 8 <= count; done += 8) {
      std::uint64_t e[8];
      std::uint32_t plain = 0xFF000000u;
      std::uint32_t finite = 0;
      for (int k = 0; k < 8; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, items + done + k, 4);
        plain &= (bits & 0xFF000000u) != 0 ? 0xFF000000u : 0u;
        finite |= static_cast<std::uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
        e[k] = 4u | (std::uint64_t{bits} << 8);
      }
      if (plain == 0 || finite != 0) break;
      char* const block = out + 5 * done;
      storeWord(block, e[0] | e[1] << 40);
      storeWord(block + 8, e[1] >> 24 | e[2] << 16 | e[3] << 56);
      storeWord(block + 16, e[3] >> 8 | e[4] << 32);
      storeWord(block + 24, e[4] >> 32 | e[5] << 8 | e[6] << 48);
      storeWord(block + 32, e[6] >> 16 | e[7] << 24);
    }
    return done;
  }

  /// The bit pattern to store: a NaN loses its sign and payload, an infinity
  /// keeps both; under the refusal flag either throws.
  template <class Float>
  typename portable_coding::FloatBits<Float>::type floatPattern(Float value) const {
    using Bits = typename portable_coding::FloatBits<Float>::type;
    constexpr Bits exponent = portable_coding::FloatBits<Float>::exponent;
    constexpr Bits sign = Bits{1} << (8 * sizeof(Bits) - 1);
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & exponent) != exponent) return bits;
    if (refuseNonFinite_) throw portable_archive_exception(value);
    return (bits & ~exponent & ~sign) != 0 ? Bits(~sign) : bits;
  }

  bool refuseNonFinite_;
};

/// Vectors of numbers take the one-pass coding; the bytes are those of the
/// archive library's item-by-item path.
template <class T, class Allocator>
std::enable_if_t<portable_coding::isNumber<T>> save(portable_oarchive& archive, const std::vector<T, Allocator>& items,
                                                    const unsigned int, mpl::false_) {
  archive.saveNumbers(items.data(), items.size());
}

}  // namespace archive
}  // namespace boost

BOOST_SERIALIZATION_REGISTER_ARCHIVE(boost::archive::portable_oarchive)
