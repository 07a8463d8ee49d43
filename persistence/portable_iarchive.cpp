/*
 * Decodes the header, bools, floats, strings and framing tags of a portable binary archive from a
 * stream buffer. The constructor measures the stream, checks the header and sets the library
 * version, which later decides how wide several tags may be. Numbers come in through getInteger,
 * and consumed_ grows with the bytes taken, so checkAvailable can refuse a count or length before
 * memory is set aside for it. Class ids are also held against classes_, which load_object and
 * load_pointer fill.
 */
#include "persistence/portable_iarchive.h"

#include <ios>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/serialization/extended_type_info.hpp>

namespace boost {
namespace archive {

namespace {

/// Bytes from the current position to the end, or the largest size_t when
/// the buffer cannot seek.
std::size_t lengthOf(std::streambuf& buffer) {
  // With this value bytesLeft stays so large that checkAvailable refuses practically nothing; the
  // end of the stream then shows only when a read fails.
  constexpr auto unknown = std::numeric_limits<std::size_t>::max();
  const std::streampos failed(std::streamoff(-1));
  const std::streampos here = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == failed) return unknown;
  const std::streampos end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // Finding the end moved the read position, so the seek back comes first in this test and runs
  // even when the end was not found.
  if (buffer.pubseekpos(here, std::ios_base::in) != here || end == failed || end < here) return unknown;
  return static_cast<std::size_t>(end - here);
}

}  // namespace

portable_iarchive::portable_iarchive(std::streambuf& buffer, unsigned int flags)
    : basic_binary_iprimitive<portable_iarchive, char, std::char_traits<char>>(buffer, (flags & no_codecvt) != 0),
      basic_binary_iarchive<portable_iarchive>(flags),
      refuseNonFinite_((flags & portable_refuse_non_finite) != 0),
      streamLength_(lengthOf(buffer)) {
  // The length was taken before this first get(), so the header bytes count in consumed_ as well.
  // For 7F 01 11, get() takes the 7F and load() decodes 01 11 to 17.
  if (static_cast<unsigned char>(get()) != 0x7F) throw archive_exception(archive_exception::invalid_signature);
  std::uint16_t version = 0;
  load(version);
  if (version > portable_archive_version) throw archive_exception(archive_exception::unsupported_version);
  // Must precede the first tag, since the load_override functions choose widths by this version.
  set_library_version(serialization::library_version_type(version));
}

void portable_iarchive::failInput() { throw archive_exception(archive_exception::input_stream_error); }

void portable_iarchive::checkAvailable(std::uint64_t bytes) const {
  if (bytes > bytesLeft()) failInput();
}

std::uint16_t portable_iarchive::libraryVersion() const {
  return static_cast<std::uint16_t>(get_library_version());
}

void portable_iarchive::load(bool& value) {
  const auto first = static_cast<signed char>(get());
  if (first == 0) {
    value = false;
  } else if (first == 1) {
    value = get() != 0;
  } else {
    throw portable_archive_exception(first);
  }
}

void portable_iarchive::load(float& value) { value = floatOf<float>(getInteger(4, false)); }

void portable_iarchive::load(double& value) { value = floatOf<double>(getInteger(8, false)); }

void portable_iarchive::load(std::string& text) {
  const std::uint64_t length = getInteger(8, false);
  checkAvailable(length);
  text.resize(static_cast<std::size_t>(length));
  const auto size = static_cast<std::streamsize>(length);
  if (size > 0 && m_sb.sgetn(&text[0], size) != size) failInput();
  // sgetn goes around get(), which otherwise does the counting; without this bytesLeft would
  // report too much.
  consumed_ += static_cast<std::size_t>(length);
}

void portable_iarchive::load(tracking_type& tracking) {
  // Read as an 8-bit integer, not as a bool: a set flag is stored as 01 01, not 01 54.
  std::uint8_t flag = 0;
  load(flag);
  tracking = flag != 0;
}

void portable_iarchive::load(object_id_type& id) {
  std::uint32_t value = 0;
  load(value);
  static_cast<uint_least32_t&>(id) = value;
}

void portable_iarchive::load_override(version_type& version) {
  const std::uint16_t library = libraryVersion();
  std::uint32_t value = 0;
  // The width is the largest size byte accepted, not a fixed number of bytes: version 5 stored as
  // 01 05 reads alike under each branch, while 300, stored as 02 2C 01, is a size error where the
  // width is 1.
  if (library >= 3 && library <= 5) {
    value = static_cast<std::uint32_t>(getInteger(1, false));
  } else if (library == 6) {
    value = static_cast<std::uint32_t>(getInteger(2, false));
  } else if (library == 7) {
    value = static_cast<std::uint32_t>(getInteger(1, false));
  } else {
    value = static_cast<std::uint32_t>(getInteger(4, false));
  }
  static_cast<uint_least32_t&>(version) = value;
}

void portable_iarchive::load_override(class_id_type& id) {
  // Up to version 7 the id is signed; either way it keeps 16 bits.
  const std::uint64_t value = getInteger(2, libraryVersion() <= 7);
  // Both stored forms of the null id end as -1: 02 FF FF read unsigned gives 0xFFFF, and FF FF
  // read signed gives all ones, cut here to 16 bits.
  const auto stored = static_cast<int_least16_t>(static_cast<std::uint16_t>(value));
  // -1 marks a null pointer; ids count up from 0 in the library's class
  // table, a new class taking the next one. Any other id would make the
  // library index outside its table.
  const auto known = static_cast<int>(classes_.size());
  // With three known classes, -1 to 2 pass, and 3 passes only while load_pointer allows a new
  // class.
  if (stored < -1 || stored > known || (stored == known && !newClassAllowed_)) failInput();
  static_cast<int_least16_t&>(id) = stored;
}

void portable_iarchive::load_override(serialization::collection_size_type& count) {
  const std::uint64_t value = getInteger(libraryVersion() <= 5 ? 4 : 8, false);
  // Every stored item takes at least one byte.
  checkAvailable(value);
  count = serialization::collection_size_type(static_cast<std::size_t>(value));
}

void portable_iarchive::load_override(serialization::item_version_type& version) {
  std::uint32_t value = 0;
  load(value);
  version = serialization::item_version_type(value);
}

void portable_iarchive::load_override(class_name_type& name) {
  std::string text;
  load(text);
  // One place of the key size is kept for the terminating zero, which memcpy does not supply.
  if (text.size() > BOOST_SERIALIZATION_MAX_KEY_SIZE - 1) {
    throw archive_exception(archive_exception::invalid_class_name);
  }
  std::memcpy(name.t, text.data(), text.size());
  name.t[text.size()] = '\0';
}

// The archive library's parts that are compiled for each archive type.
template class detail::archive_serializer_map<portable_iarchive>;
template basic_binary_iprimitive<portable_iarchive, char, std::char_traits<char>>::basic_binary_iprimitive(
    std::streambuf&, bool);
template basic_binary_iprimitive<portable_iarchive, char, std::char_traits<char>>::~basic_binary_iprimitive();

}  // namespace archive
}  // namespace boost
