#pragma once
// Groups of int indices stored flat: group g is indices[offsets[g]] up to
// indices[offsets[g + 1]]. A filled record has one more offset than groups and
// offsets[0] == 0; a default-constructed one (no offsets at all) has no groups.

#include <vector>

namespace Orvane {

/// A contiguous run of indices inside an IndexGroups, usable in range-for.
struct IndexRange {
  const int* first;
  const int* last;
  const int* begin() const { return first; }
  const int* end() const { return last; }
  int size() const { return static_cast<int>(last - first); }
  bool empty() const { return first == last; }
};

struct IndexGroups {
  std::vector<int> indices;
  std::vector<int> offsets;

  int numGroups() const { return offsets.empty() ? 0 : static_cast<int>(offsets.size()) - 1; }
  /// The first index of group g; `g` must lie in 0..numGroups() - 1.
  const int* groupBegin(int g) const { return indices.data() + offsets[g]; }
  /// One past the last index of group g.
  const int* groupEnd(int g) const { return indices.data() + offsets[g + 1]; }
  int groupSize(int g) const { return offsets[g + 1] - offsets[g]; }
  IndexRange group(int g) const { return {groupBegin(g), groupEnd(g)}; }
};

}  // namespace Orvane
