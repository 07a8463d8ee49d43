#pragma once
// The tets at each vertex, for the functions here that assemble by vertex.

#include <vector>

#include <Eigen/Core>

namespace igl::detail {

/// For every vertex v of n, the entries 4 t + a of the tets t (rows of T,
/// m x 4, corners already checked) whose corner a is v, in ascending order.
class TetIncidence {
public:
  TetIncidence(const Eigen::Ref<const Eigen::MatrixXi>& T, Eigen::Index n);
  const Eigen::Index* begin(Eigen::Index v) const { return entries_.data() + offsets_[static_cast<std::size_t>(v)]; }
  const Eigen::Index* end(Eigen::Index v) const { return entries_.data() + offsets_[static_cast<std::size_t>(v) + 1]; }

private:
  std::vector<Eigen::Index> offsets_;
  std::vector<Eigen::Index> entries_;
};

}  // namespace igl::detail
