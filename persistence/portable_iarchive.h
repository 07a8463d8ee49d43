#pragma once
// The input half of the portable binary archive (the coding is described in
// portable_oarchive.h). It reads streams of any library version up to 17 and
// takes the widths of the framing tags from the stored version.
//
// Stored data are outside input: every read is checked against the end of
// the stream, and a collection count or string length above the number of
// bytes left in the stream is refused before anything is allocated for it
// (when the stream buffer can tell its length: buffers that can seek, such
// as array and string buffers, can).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <limits>
#include <set>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <unordered_set>
#include <vector>

#include <boost/archive/basic_binary_iarchive.hpp>
#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>

#include "persistence/portable_archive_exception.h"
#include "persistence/portable_coding.h"
#include "persistence/portable_oarchive.h"

namespace boost {
namespace archive {

class portable_iarchive : public basic_binary_iprimitive<portable_iarchive, char, std::char_traits<char>>,
                          public basic_binary_iarchive<portable_iarchive> {
  friend class detail::interface_iarchive<portable_iarchive>;
  friend class basic_binary_iarchive<portable_iarchive>;
  friend class load_access;

public:
  /// Reads the header: "input stream error" when the stream is empty or ends
  /// inside it, "invalid signature" when the first byte is not 7F,
  /// "unsupported version" for a library version above 17. The stored
  /// version becomes the archive's library version.
  explicit portable_iarchive(std::streambuf& buffer, unsigned int flags = 0);

  /// An integer into a type of any width and signedness: a size byte wider
  /// than the type raises "requested integer size exceeds type size: <size>",
  /// a negative one for an unsigned type "cannot read a negative number into
  /// an unsigned type" (tested first).
  template <class T>
  std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>> load(T& value) {
    value = static_cast<T>(getInteger(sizeof(T), portable_coding::codedAsSigned<T>));
  }
  /// 00 is false; 01 and a byte, true unless that byte is 00; any other first
  /// byte is a size error.
  void load(bool& value);
  void load(float& value);
  void load(double& value);
  void load(std::string& text);

  // Framing tags whose width does not depend on the library version.
  void load(tracking_type& tracking);
  void load(object_id_type& id);

  /// Bytes of the stream not read yet, or the largest size_t when the stream
  /// buffer cannot tell.
  std::size_t bytesLeft() const { return streamLength_ - std::min(streamLength_, consumed_); }

  /// The items of a vector of numbers, stored as the archive library stores
  /// them item by item, decoded in one pass. Reads no byte past the last item.
  template <class T>
  void loadNumbers(T* items, std::size_t count) {
    using portable_coding::BufferAreas;
    std::size_t done = 0;
    while (done < count) {
      // Items are decoded straight from the buffer's get area while they
      // lie in it with eight bytes to spare (each read takes eight bytes);
      // an item at its end goes through the buffer's own path, which
      // refills the area and reports the end of the stream.
      const char* const next = BufferAreas::getNext(m_sb);
      const auto held = static_cast<std::size_t>(BufferAreas::getEnd(m_sb) - next);
      std::size_t decoded = 0;
      if (held > 8) {
        const auto decode = [&](auto refuse) {
          const auto store = [first = items + done](std::size_t i, std::uint64_t bits) {
            if constexpr (std::is_floating_point_v<T>) {
              first[i] = floatOf<T>(bits, decltype(refuse)::value);
            } else {
              first[i] = static_cast<T>(bits);
            }
          };
          return portable_coding::decodeMany<sizeof(T), portable_coding::codedAsSigned<T>>(next, held - 8,
                                                                                          count - done, store, decoded);
        };
        const std::size_t used = refuseNonFinite_ ? decode(std::true_type()) : decode(std::false_type());
        BufferAreas::getAdvance(m_sb, used);
        consumed_ += used;
        done += decoded;
      }
      if (decoded == 0) load(items[done++]);
    }
  }

  // The archive library's class table, mirrored: it enters a class the
  // first time an object of it, or a pointer to it, is loaded (and when a
  // type is registered), keyed by the class's serializer.
  void load_object(void* t, const detail::basic_iserializer& serializer) {
    noteClass(&serializer);
    // Only tracked objects can be named again by a later pointer.
    if (serializer.tracking(get_flags())) objects_.emplace(t, &serializer);
    basic_binary_iarchive<portable_iarchive>::load_object(t, serializer);
  }
  const detail::basic_pointer_iserializer* load_pointer(
      void*& t, const detail::basic_pointer_iserializer* serializer,
      const detail::basic_pointer_iserializer* (*finder)(const serialization::extended_type_info&)) {
    if (serializer != nullptr) noteClass(&serializer->get_basic_serializer());
    // The pointer's own class is in the table now, so its stored id must name
    // an entry; only a class reached through an abstract or polymorphic
    // pointer can be new, and then it takes the next id.
    newClassAllowed_ = serializer == nullptr || serializer->get_basic_serializer().is_polymorphic();
    const detail::basic_pointer_iserializer* loaded =
        basic_binary_iarchive<portable_iarchive>::load_pointer(t, serializer, finder);
    if (loaded != nullptr) noteClass(&loaded->get_basic_serializer());
    // A pointer may name an object loaded before by its object id: that
    // object must be of the pointer's class, or the stream would make one
    // type pass for another.
    if (t != nullptr && loaded != nullptr && objects_.count({t, &loaded->get_basic_serializer()}) == 0) failInput();
    return loaded;
  }
  void register_basic_serializer(const detail::basic_iserializer& serializer) {
    noteClass(&serializer);
    basic_binary_iarchive<portable_iarchive>::register_basic_serializer(serializer);
  }

protected:
  template <class T>
  void load_override(T& value) {
    this->basic_binary_iarchive<portable_iarchive>::load_override(value);
  }
  // Framing tags whose width depends on the library version.
  void load_override(version_type& version);
  void load_override(class_id_type& id);
  void load_override(class_id_reference_type& id) { load_override(static_cast<class_id_type&>(id)); }
  void load_override(serialization::collection_size_type& count);
  void load_override(serialization::item_version_type& version);
  /// "class name too long" for a name of more than 127 characters.
  void load_override(class_name_type& name);

private:
  char get() {
    const auto c = m_sb.sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) failInput();
    ++consumed_;
    return std::char_traits<char>::to_char_type(c);
  }
  [[noreturn]] static void failInput();
  template <class Float>
  Float floatOf(std::uint64_t bits) const {
    return floatOf<Float>(bits, refuseNonFinite_);
  }
  template <class Float>
  static Float floatOf(std::uint64_t bits, bool refuseNonFinite) {
    using Bits = typename portable_coding::FloatBits<Float>::type;
    constexpr Bits exponent = portable_coding::FloatBits<Float>::exponent;
    const auto pattern = static_cast<Bits>(bits);
    Float value;
    std::memcpy(&value, &pattern, sizeof value);
    if (refuseNonFinite && (pattern & exponent) == exponent) throw portable_archive_exception(value);
    return value;
  }
  /// The value of an integer of `width` bytes, sign-extended when `isSigned`.
  std::uint64_t getInteger(std::size_t width, bool isSigned) {
    const portable_coding::SizeByte size(static_cast<signed char>(get()), width, isSigned);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i + 1 < size.coded; ++i) value |= std::uint64_t{static_cast<unsigned char>(get())} << (8 * i);
    return value | size.extension;
  }
  /// Refuses a count or length that the rest of the stream cannot hold.
  void checkAvailable(std::uint64_t bytes) const;
  std::uint16_t libraryVersion() const;

  bool refuseNonFinite_;
  std::unordered_set<const void*> classes_;
  bool newClassAllowed_ = true;
  // Every object loaded so far: its address and its class's serializer.
  std::set<std::pair<const void*, const void*>> objects_;
  void noteClass(const void* serializer) { classes_.insert(serializer); }
  std::size_t streamLength_;  // from the position at construction
  std::size_t consumed_ = 0;
};

/// Vectors of numbers take the one-pass decoding; a stored count above the
/// bytes left is refused before the vector grows.
template <class T, class Allocator>
std::enable_if_t<portable_coding::isNumber<T>> load(portable_iarchive& archive, std::vector<T, Allocator>& items,
                                                    const unsigned int, mpl::false_) {
  serialization::collection_size_type count;
  archive >> count;
  if (archive.get_library_version() > serialization::library_version_type(3)) {
    serialization::item_version_type itemVersion(0);
    archive >> itemVersion;
  }
  items.resize(count);
  archive.loadNumbers(items.data(), count);
}

}  // namespace archive
}  // namespace boost

BOOST_SERIALIZATION_REGISTER_ARCHIVE(boost::archive::portable_iarchive)
