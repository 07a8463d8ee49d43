#pragma once
// Combines the per-tet rest transforms of several sources (a user rest shape
// or the rest-shape blender, each fibre's growth, the rest scale) into one
// transform per tet, whatever the order in which the sources arrive.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace Orvane {

/// One source passes through unchanged, rotation included. Two or more give
/// the symmetric σ exp(½ Σ_k log(M_kᵀ M_k)): only the stretches combine, and
/// the sign σ is negative when an odd number of the sources' matrices are
/// inverted. A local value for one rest-shape update, filled on one thread.
class RestTransformAccumulator {
public:
  /// Row-major, as the elastic models take their per-element rest matrices.
  using Matrix = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
  using Matrices = std::vector<Matrix>;

  /// Adds one matrix per tet. Every array after the first must have the
  /// first's length, else std::runtime_error and nothing changes. Parallel
  /// over the tets.
  void add(const Matrices& transforms);
  /// Empty when nothing was added, the single source as added, else the
  /// combination. Leaves the accumulator as it is.
  Matrices result() const;

private:
  int state_ = 0;  // 0 nothing added, 1 one array, 2 two or more
  Matrices transforms_;  // the array (state 1) or the summed logarithms (state 2)
  std::vector<std::uint8_t> signs_;  // per tet: the combination keeps a positive sign
};

}  // namespace Orvane
