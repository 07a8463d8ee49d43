// The narrow-band distance field's file reader on any bytes, through an
// in-memory file: a refused file leaves the fresh field as it was; a loaded
// one answers its grid queries, and saving and loading it again gives the
// same grid and values.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "Halden/distanceFieldNarrowBand.h"

namespace {

/// An anonymous in-memory file, named by its /proc path.
struct MemoryFile {
  int fd = memfd_create("distance_field", 0);
  ~MemoryFile() {
    if (fd >= 0) close(fd);
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

bool sameGrid(const DistanceFieldNarrowBand& a, const DistanceFieldNarrowBand& b) {
  return a.getResolutionX() == b.getResolutionX() && a.getResolutionY() == b.getResolutionY() &&
         a.getResolutionZ() == b.getResolutionZ() && a.getBoxMin() == b.getBoxMin() && a.getBoxMax() == b.getBoxMax();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Grids up to 2^31 points are legitimate and take their time and memory to
  // classify; the fuzzer keeps to small ones so that a hang means a fault.
  if (size >= 12) {
    std::int32_t res[3];
    std::memcpy(res, data, sizeof(res));
    // Each factor is at most 2^31 + 1 and the product before it at most
    // 2^20, so the product stays within 64 bits.
    std::int64_t points = 1;
    for (const std::int32_t r : res) {
      points *= std::llabs(std::int64_t{r}) + 1;
      if (points > (std::int64_t{1} << 20)) return 0;
    }
  }
  MemoryFile file;
  ORVANE_FUZZ_CHECK(file.fd >= 0);
  ORVANE_FUZZ_CHECK(write(file.fd, data, size) == static_cast<ssize_t>(size));

  const DistanceFieldNarrowBand fresh;
  DistanceFieldNarrowBand field;
  if (field.loadFromFile(file.path()) != 0) {
    ORVANE_FUZZ_CHECK(sameGrid(field, fresh));
    return 0;
  }
  const int nx = field.getResolutionX(), ny = field.getResolutionY(), nz = field.getResolutionZ();
  ORVANE_FUZZ_CHECK(nx > 0 && ny > 0 && nz > 0);
  const int corners[2][3] = {{0, 0, 0}, {nx, ny, nz}};

  MemoryFile copy;
  ORVANE_FUZZ_CHECK(copy.fd >= 0 && field.saveToFile(copy.path()) == 0);
  DistanceFieldNarrowBand reloaded;
  ORVANE_FUZZ_CHECK(reloaded.loadFromFile(copy.path()) == 0 && sameGrid(reloaded, field));
  for (const auto& c : corners) {
    const float a = field.gridValue(c[0], c[1], c[2]), b = reloaded.gridValue(c[0], c[1], c[2]);
    ORVANE_FUZZ_CHECK(a == b || (a != a && b != b));
  }
  return 0;
}
