/*
 * Saves and loads the integrator's state as raw binary, each vector preceded by its entry count.
 * write and read go through the same five vectors in the same order and must stay in step. Loading
 * fills a temporary record first and replaces the object only when every part has arrived.
 */
#include "Halden/integratorState.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Entries are read in slices of this many, so that a corrupt count costs at
// most one slice beyond the bytes the stream really holds.
constexpr std::size_t kReadSlice = 8192;

}  // namespace

// A negative n counts as 0. The other vectors take their size from displacements, which is
// declared, and so initialised, before them.
IntegratorState::IntegratorState(int n)
    : previousTimestep(1.0 / 24.0),
      displacements(static_cast<std::size_t>(std::max(n, 0)), 0.0),
      velocities(displacements.size(), 0.0),
      accelerations(displacements.size(), 0.0),
      previousDisplacements(displacements.size(), 0.0),
      previousVelocities(displacements.size(), 0.0) {}

void writeDoubleVector(std::ostream& out, const std::vector<double>& values) {
  const std::uint64_t count = values.size();
  out.write(reinterpret_cast<const char*>(&count), sizeof count);
  if (!values.empty()) {
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
  }
}

void readDoubleVector(std::istream& in, std::vector<double>& values) {
  values.clear();
  std::uint64_t count = 0;
  // A failed read of the count leaves values empty and the stream failed.
  if (!in.read(reinterpret_cast<char*>(&count), sizeof count)) return;
  std::uint64_t remaining = count;
  while (remaining > 0) {
    // A count of 10000 is read as 8192 and then 1808 entries.
    const std::size_t slice = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadSlice));
    const std::size_t start = values.size();
    values.resize(start + slice);
    in.read(reinterpret_cast<char*>(values.data() + start), static_cast<std::streamsize>(slice * sizeof(double)));
    // Whole doubles only: a stream that ends after 20 bytes of a slice leaves two entries.
    const std::size_t got = static_cast<std::size_t>(in.gcount()) / sizeof(double);
    if (!in || got != slice) {
      values.resize(start + std::min(got, slice));
      in.setstate(std::ios::failbit);
      return;
    }
    remaining -= slice;
  }
}

void IntegratorState::write(std::ostream& out) const {
  out.write(reinterpret_cast<const char*>(&previousTimestep), sizeof previousTimestep);
  for (const std::vector<double>* v :
       {&displacements, &velocities, &accelerations, &previousDisplacements, &previousVelocities}) {
    writeDoubleVector(out, *v);
  }
}

void IntegratorState::read(std::istream& in) {
  IntegratorState incoming;
  if (!in.read(reinterpret_cast<char*>(&incoming.previousTimestep), sizeof incoming.previousTimestep)) return;
  for (std::vector<double>* v : {&incoming.displacements, &incoming.velocities, &incoming.accelerations,
                                 &incoming.previousDisplacements, &incoming.previousVelocities}) {
    readDoubleVector(in, *v);
    if (!in) return;
  }
  *this = std::move(incoming);
}
