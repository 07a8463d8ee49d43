#pragma once
// Union-find over the integers 0 to n-1, with union by size and path
// compression.

#include <vector>

class DisjointSet {
public:
  /// A structure over `n` elements, each its own set. n < 0 raises a check
  /// failure.
  explicit DisjointSet(int n = 0);

  /// Makes room for `n` elements, each its own set; n < 0 raises a check
  /// failure.
  void Resize(int n);
  /// Every element becomes a singleton.
  void ResetSets();
  /// The root of x's set; points every element on the path at the root.
  int FindSet(int x);
  /// Merges the sets of x and y; the larger set absorbs the smaller, and on
  /// equal sizes x's root goes under y's root.
  void UnionSet(int x, int y);

  /// Per element its parent, or minus its set's size for a root.
  const std::vector<int>& parents() const { return parent_; }

private:
  int count_ = 0;
  /// parent_[x] >= 0 is x's parent; a negative entry marks a root and is minus
  /// the size of its set.
  std::vector<int> parent_;
};
