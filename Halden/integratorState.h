#pragma once
// The part of the integrator's state that is saved and restored around
// redone steps and in every frame of the simulation cache, and its byte
// layout: host byte order, no header, no padding:
//   previousTimestep (double), then for each of displacements, velocities,
//   accelerations, previousDisplacements, previousVelocities in turn an
//   unsigned 64-bit entry count followed by that many doubles.
// A record takes 48 + 8 · (sum of the counts) bytes.

#include <istream>
#include <ostream>
#include <vector>

class IntegratorState {
public:
  /// previousTimestep −1.0 (still to be set) and five empty vectors.
  IntegratorState() = default;
  /// Five vectors of n zeros and previousTimestep 1/24.
  explicit IntegratorState(int n);

  /// Writes the record in the layout above; the stream's state is the caller's to check.
  void write(std::ostream& out) const;
  /// Reads the layout above, replacing all six members. When the stream ends
  /// early or fails, the stream is left failed and the record unchanged;
  /// memory follows the bytes actually read (plus at most 64 KiB), never a
  /// stored count.
  void read(std::istream& in);

  double previousTimestep = -1.0;  ///< size of the step that led here; −1.0 when unset
  std::vector<double> displacements;
  std::vector<double> velocities;
  std::vector<double> accelerations;
  std::vector<double> previousDisplacements;  ///< at the start of the last step
  std::vector<double> previousVelocities;     ///< at the start of the last step
};

/// The count (unsigned 64-bit) and the entries of one vector.
void writeDoubleVector(std::ostream& out, const std::vector<double>& values);
/// Empties `values`, reads a count and appends that many entries. Stops at
/// the first failed read, leaving the stream failed and `values` holding the
/// entries read so far; memory grows with the bytes actually read (in slices
/// of 8192 entries), never with the stored count.
void readDoubleVector(std::istream& in, std::vector<double>& values);
