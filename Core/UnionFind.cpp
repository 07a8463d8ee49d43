/*
 * Keeps disjoint sets as trees of parent links in which a root is its own parent; unite links the
 * roots that find returns.
 */
#include "Core/UnionFind.h"

namespace Orvane {

UnionFind::UnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
  for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
}

std::size_t UnionFind::find(std::size_t x) {
  std::size_t root = x;
  while (parent_[root] != root) root = parent_[root];
  while (parent_[x] != root) {
    // Read before the link is overwritten, or the rest of the path would be lost.
    const std::size_t next = parent_[x];
    parent_[x] = root;
    x = next;
  }
  return root;
}

void UnionFind::unite(std::size_t x, std::size_t y) {
  std::size_t rx = find(x), ry = find(y);
  if (rx == ry) return;
  if (rank_[rx] > rank_[ry]) {
    parent_[ry] = rx;
  } else {
    parent_[rx] = ry;
    if (rank_[rx] == rank_[ry]) ++rank_[ry];
  }
}

}  // namespace Orvane
