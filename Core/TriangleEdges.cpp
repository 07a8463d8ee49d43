/*
 * Puts the 3 m edge slots of a triangle list into edge order in two stages: a counting sort drops
 * them into buckets by smaller vertex, then each bucket is sorted on its own.
 */
#include "Core/TriangleEdges.h"

#include <algorithm>

#include "Core/ErrorHandling.h"

namespace Orvane::detail {

SortedEdgeSlots sortEdgeSlots(const TriMeshView::TriangleMap& triangles, int n) {
  const int m = narrow<int>(triangles.cols());
  const int slots = narrow<int>(std::int64_t{3} * m);
  SortedEdgeSlots result;
  std::vector<int>& start = result.bucketStart;
  start.assign(static_cast<std::size_t>(n) + 1, 0);
  const int* corner = triangles.data();
  for (int t = 0; t < m; ++t) {
    const int c0 = corner[3 * t], c1 = corner[3 * t + 1], c2 = corner[3 * t + 2];
    // Counts go one place late so that the running sum turns them into start offsets: bucket sizes
    // 2, 0, 1 become 0, 2, 2, 3.
    ++start[std::min(c0, c1) + 1];
    ++start[std::min(c1, c2) + 1];
    ++start[std::min(c2, c0) + 1];
  }
  for (int v = 0; v < n; ++v) start[v + 1] += start[v];

  std::vector<std::uint64_t>& records = result.records;
  records.resize(slots);
  // The writes advance a copy, since the bucket bounds are needed again below.
  std::vector<int> cursor(start.begin(), start.end() - 1);
  auto put = [&](int a, int b, int slot) {
    // With the larger vertex in the high half, plain integer comparison orders records by vertex
    // first and slot second.
    records[cursor[std::min(a, b)]++] =
        (static_cast<std::uint64_t>(std::max(a, b)) << 32) | static_cast<std::uint32_t>(slot);
  };
  for (int t = 0; t < m; ++t) {
    const int c0 = corner[3 * t], c1 = corner[3 * t + 1], c2 = corner[3 * t + 2];
    put(c0, c1, 3 * t);
    put(c1, c2, 3 * t + 1);
    put(c2, c0, 3 * t + 2);
  }

  // Buckets hold a handful of records on ordinary meshes.
  for (int v = 0; v < n; ++v) {
    std::uint64_t* begin = records.data() + start[v];
    std::uint64_t* end = records.data() + start[v + 1];
    if (end - begin > 32) {
      std::sort(begin, end);
      continue;
    }
    for (std::uint64_t* i = begin + (begin == end ? 0 : 1); i < end; ++i) {
      const std::uint64_t key = *i;
      std::uint64_t* j = i;
      for (; j > begin && j[-1] > key; --j) *j = j[-1];
      *j = key;
    }
  }
  return result;
}

}  // namespace Orvane::detail
