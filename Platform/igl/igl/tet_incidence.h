#pragma once
// The tets at each vertex, for the functions here that assemble by vertex.

#include <vector>

#include <Eigen/Core>

namespace igl::detail {

/// For every vertex v of n, the entries 4 t + a of the tets t (rows of T,
/// m x 4, corners already checked) whose corner a is v, in ascending order.
/// Throws std::length_error when 4 m does not fit an int.
class TetIncidence {
public:
  TetIncidence(const Eigen::Ref<const Eigen::MatrixXi>& T, Eigen::Index n);
  const int* begin(Eigen::Index v) const { return entries_.data() + offsets_[static_cast<std::size_t>(v)]; }
  const int* end(Eigen::Index v) const { return entries_.data() + offsets_[static_cast<std::size_t>(v) + 1]; }

private:
  std::vector<Eigen::Index> offsets_;
  std::vector<int> entries_;
};

}  // namespace igl::detail
