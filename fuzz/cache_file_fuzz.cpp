// The simulation cache file reader on any bytes: a refused file changes
// nothing; a file read whole writes back to bytes that read to themselves.
// The same bytes read from a file through the block reader give the same
// answer and the same frames.
// The frames read are then validated against a small world and restored into
// it: a restore either succeeds or throws with the world as it was.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <istream>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "FuzzInput.h"
#include "Tavrin/BlockFile.h"
#include "Tavrin/Creature.h"
#include "fixtures/Worlds.h"

namespace {

constexpr double kAll = 1e300;

std::string bytesOf(const Orvane::SimulationCache& cache) {
  std::ostringstream out;
  cache.write(out, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), 0.0);
  return out.str();
}

// Reads `bytes` as a file through the block reader, with blocks small enough
// that reads take both its buffered and its direct path.
int readThroughFile(const std::string& bytes, Orvane::SimulationCache& cache, std::set<double>& times) {
  const int fd = memfd_create("cache", MFD_CLOEXEC);
  ORVANE_FUZZ_CHECK(fd >= 0);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ORVANE_FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  ORVANE_FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  int code = 0;
  {
    Orvane::BlockFileReader buffer(fd, 64);
    std::istream file(&buffer);
    code = cache.read(file, times, -kAll, kAll, 0.0);
  }
  close(fd);
  return code;
}

// One cube with a fibre (id 1) and a bone (id 100) over its top face.
Orvane::Creature& world() {
  static Orvane::test::HangingCube scene = [] {
    Orvane::test::HangingCube made;
    made.tissue = Orvane::test::makeCubeTissue(1, 1.0, {}, 1, "cube", 1);
    made.bone = Orvane::test::makeTopFaceBone(*made.tissue, 1);
    made.world = std::make_shared<Orvane::Creature>();
    made.world->setBones({made.bone});
    made.world->addSoftBody(made.tissue);
    made.world->finalizeSetup();
    return made;
  }();
  return *scene.world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Orvane::SimulationCache cache;
  cache.frames[-2 * kAll] = Orvane::CachedFrame();
  const std::string before = bytesOf(cache);
  std::set<double> times;
  std::istringstream in(bytes);
  const int code = cache.read(in, times, -kAll, kAll, 0.0);
  {
    Orvane::SimulationCache fromFile;
    fromFile.frames[-2 * kAll] = Orvane::CachedFrame();
    std::set<double> fileTimes;
    ORVANE_FUZZ_CHECK(readThroughFile(bytes, fromFile, fileTimes) == code);
    ORVANE_FUZZ_CHECK(fileTimes == times && bytesOf(fromFile) == bytesOf(cache));
  }
  if (code != 0) {
    ORVANE_FUZZ_CHECK(code == 1 || code == 2);
    ORVANE_FUZZ_CHECK(bytesOf(cache) == before && times.empty());
    return 0;
  }
  cache.frames.erase(-2 * kAll);
  ORVANE_FUZZ_CHECK(times.size() == cache.frames.size());
  const std::string once = bytesOf(cache);
  Orvane::SimulationCache again;
  std::istringstream in2(once);
  ORVANE_FUZZ_CHECK(again.read(in2, times, -kAll, kAll, 0.0) == 0);
  ORVANE_FUZZ_CHECK(bytesOf(again) == once);

  Orvane::Creature& w = world();
  if (w.validateCache(cache) != 0) return 0;
  for (const auto& [t, frame] : cache.frames) {
    w.cache.frames.clear();
    w.cache.frames[t] = frame;
    const auto positions = w.positions;
    const int steps = w.stepCount;
    try {
      ORVANE_FUZZ_CHECK(w.restoreFrame(t));
    } catch (const std::runtime_error&) {
      ORVANE_FUZZ_CHECK(w.positions == positions && w.stepCount == steps);
    } catch (const std::out_of_range&) {
      ORVANE_FUZZ_CHECK(w.positions == positions && w.stepCount == steps);
    }
  }
  return 0;
}
