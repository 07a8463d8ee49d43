/*
 * Writes the header, bools and strings of a portable binary archive to a stream buffer. The
 * constructor puts out the header, so it precedes every saved value. A string's length takes the
 * integer coding, its characters go out raw through putBytes, and a buffer that accepts too little
 * raises an output stream error.
 */
#include "persistence/portable_oarchive.h"

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_oprimitive.ipp>

namespace boost {
namespace archive {

portable_oarchive::portable_oarchive(std::streambuf& buffer, unsigned int flags)
    : primitive_base(buffer, (flags & no_codecvt) != 0),
      basic_binary_oarchive<portable_oarchive>(flags),
      refuseNonFinite_((flags & portable_refuse_non_finite) != 0) {
  put(0x7F);
  save(static_cast<std::uint16_t>(portable_archive_version));
}

void portable_oarchive::save(bool value) {
  if (value) {
    put(1);
    put('T');
  } else {
    put(0);
  }
}

void portable_oarchive::save(const std::string& text) {
  // The text "abc" becomes 01 03 61 62 63, and an empty one the single byte 00.
  save(static_cast<std::uint64_t>(text.size()));
  putBytes(text.data(), text.size());
}

void portable_oarchive::putBytes(const char* bytes, std::size_t size) {
  const auto count = static_cast<std::streamsize>(size);
  if (count > 0 && m_sb.sputn(bytes, count) != count) failOutput();
}

void portable_oarchive::failOutput() {
  throw archive_exception(archive_exception::output_stream_error);
}

// The archive library's parts that are compiled for each archive type.
template class detail::archive_serializer_map<portable_oarchive>;
template basic_binary_oprimitive<portable_oarchive, char, std::char_traits<char>>::basic_binary_oprimitive(
    std::streambuf&, bool);
template basic_binary_oprimitive<portable_oarchive, char, std::char_traits<char>>::~basic_binary_oprimitive();

}  // namespace archive
}  // namespace boost
