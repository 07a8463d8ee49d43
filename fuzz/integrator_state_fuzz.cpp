// The integrator-state reader on any bytes: a record read whole writes back
// to the bytes it came from; a failed read leaves the record as it was.

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "FuzzInput.h"
#include "Halden/integratorState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  IntegratorState state;
  state.read(in);
  if (in) {
    std::ostringstream out;
    state.write(out);
    ORVANE_FUZZ_CHECK(out.str() == bytes.substr(0, out.str().size()));
  } else {
    ORVANE_FUZZ_CHECK(state.previousTimestep == -1.0 && state.displacements.empty() &&
                      state.velocities.empty() && state.accelerations.empty() &&
                      state.previousDisplacements.empty() && state.previousVelocities.empty());
  }

  // One vector alone: what it holds is a prefix of the entries in the bytes.
  std::istringstream again(bytes);
  std::vector<double> values{1.0};
  readDoubleVector(again, values);
  ORVANE_FUZZ_CHECK(values.size() * sizeof(double) <= size);
  if (!values.empty()) {
    ORVANE_FUZZ_CHECK(std::memcmp(values.data(), data + 8, values.size() * sizeof(double)) == 0);
  }
  return 0;
}
