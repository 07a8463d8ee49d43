// Stored creature descriptions on any bytes: a load either fails with an
// archive or construction error, or gives a builder that saves to bytes which
// load and save back to the same bytes.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "FuzzInput.h"
#include "Tavrin/BuilderArchive.h"
#include "Tavrin/CreatureBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<Orvane::CreatureBuilder> builder;
  try {
    builder = Orvane::loadCreatureBuilder(std::vector<char>(data, data + size));
  } catch (const boost::archive::archive_exception&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  ORVANE_FUZZ_CHECK(builder != nullptr);
  const std::vector<char> saved = Orvane::saveCreatureBuilder(*builder);
  const std::vector<char> savedAgain = Orvane::saveCreatureBuilder(*Orvane::loadCreatureBuilder(saved));
  ORVANE_FUZZ_CHECK(savedAgain == saved);
  return 0;
}
