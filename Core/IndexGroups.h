#pragma once
// Groups of int indices stored flat.

#include <vector>

namespace Orvane {

/// Group g is indices[offsets[g]] .. indices[offsets[g + 1] - 1]. `offsets`
/// has one element more than there are groups, and offsets[0] = 0.
struct IndexGroups {
  std::vector<int> indices;
  std::vector<int> offsets;
};

}  // namespace Orvane
