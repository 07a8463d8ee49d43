// Blobs of the portable input archive on any bytes: a load either fails with
// an archive error or gives a record that holds no more entries than the
// bytes could store, and that saves to a blob which loads and saves back to
// the same bytes.

#include <cstdint>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "BlobRecord.h"
#include "FuzzInput.h"
#include "persistence/Blob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Orvane::fuzz::BlobRecord;
  BlobRecord record;
  try {
    Orvane::loadBlob(reinterpret_cast<const char*>(data), size, record);
  } catch (const boost::archive::archive_exception&) {
    return 0;
  }
  ORVANE_FUZZ_CHECK(record.numEntries() <= size);

  std::vector<char> saved;
  Orvane::saveBlob(record, saved);
  BlobRecord again;
  Orvane::loadBlob(saved, again);
  std::vector<char> savedAgain;
  Orvane::saveBlob(again, savedAgain);
  ORVANE_FUZZ_CHECK(savedAgain == saved);
  return 0;
}
