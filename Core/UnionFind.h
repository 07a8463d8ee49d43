#pragma once
// A disjoint-set forest over the elements 0 .. n-1: union by rank with path
// compression. Element indices passed in must lie below the element count.

#include <cstddef>
#include <vector>

namespace Orvane {

class UnionFind {
public:
  explicit UnionFind(std::size_t n = 0);

  std::size_t size() const { return parent_.size(); }
  /// The root of x's set; every element on the way is pointed at the root.
  std::size_t find(std::size_t x);
  /// Joins the sets of x and y. The root of lower rank goes under the other;
  /// on equal ranks x's root goes under y's, whose rank grows by one.
  void unite(std::size_t x, std::size_t y);

  std::size_t parent(std::size_t x) const { return parent_[x]; }
  unsigned char rank(std::size_t x) const { return rank_[x]; }

private:
  std::vector<std::size_t> parent_;
  std::vector<unsigned char> rank_;
};

}  // namespace Orvane
