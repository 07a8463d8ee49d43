#pragma once
// A record as a blob: a byte vector holding exactly one portable archive
// stream, the header 7F 01 11 and the record saved as its root value.

#include <cstddef>
#include <vector>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/stream.hpp>

#include "persistence/portable_iarchive.h"
#include "persistence/portable_oarchive.h"

namespace Orvane {

/// blob := the stream of `record`; earlier contents are replaced (capacity
/// kept). An archive error propagates and leaves the blob empty.
template <class Record>
void saveBlob(const Record& record, std::vector<char>& blob) {
  blob.clear();
  try {
    boost::iostreams::stream<boost::iostreams::back_insert_device<std::vector<char>>> stream(blob);
    boost::archive::portable_oarchive archive(*stream.rdbuf(), 0);
    archive << record;
    stream.flush();
    if (!stream.good()) {
      throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
    }
  } catch (...) {
    blob.clear();
    throw;
  }
}

/// Reads the record from the `size` bytes at `data` (the whole blob); bytes
/// after the root are ignored.
/// An archive error (for instance "input stream error" for a blob that ends
/// early) propagates and leaves `record` partly loaded: discard it.
template <class Record>
void loadBlob(const char* data, std::size_t size, Record& record) {
  // The device takes a null start for a missing buffer, so an empty blob
  // reads from an empty literal instead.
  boost::iostreams::stream<boost::iostreams::array_source> stream(size == 0 ? "" : data, size);
  boost::archive::portable_iarchive archive(*stream.rdbuf(), 0);
  archive >> record;
}

template <class Record>
void loadBlob(const std::vector<char>& blob, Record& record) {
  loadBlob(blob.data(), blob.size(), record);
}

}  // namespace Orvane
