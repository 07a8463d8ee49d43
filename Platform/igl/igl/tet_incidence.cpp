#include "igl/tet_incidence.h"

#include <limits>
#include <stdexcept>

namespace igl::detail {

TetIncidence::TetIncidence(const Eigen::Ref<const Eigen::MatrixXi>& T, Eigen::Index n)
    : offsets_(static_cast<std::size_t>(n) + 1, 0) {
  const Eigen::Index m = T.rows();
  if (m > std::numeric_limits<int>::max() / 4) throw std::length_error("too many tets");
  entries_.resize(static_cast<std::size_t>(T.size()));
  for (Eigen::Index a = 0; a < 4; ++a) {
    for (Eigen::Index t = 0; t < m; ++t) ++offsets_[static_cast<std::size_t>(T(t, a)) + 1];
  }
  for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v) offsets_[v + 1] += offsets_[v];
  std::vector<Eigen::Index> next(offsets_.begin(), offsets_.end() - 1);
  // Tet by tet, so that every vertex lists its tets in ascending order.
  for (Eigen::Index t = 0; t < m; ++t) {
    for (Eigen::Index a = 0; a < 4; ++a) entries_[static_cast<std::size_t>(next[static_cast<std::size_t>(T(t, a))]++)] = static_cast<int>(4 * t + a);
  }
}

}  // namespace igl::detail
