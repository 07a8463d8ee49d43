#pragma once
// Internal to the core library: every edge slot of a triangle list (slot
// 3 t + k joins corner k and corner (k + 1) mod 3 of triangle t), sorted by
// undirected edge. Shared by the adjacency and the mesh checks.

#include <cstdint>
#include <vector>

#include "Core/TriMeshView.h"

namespace Orvane::detail {

/// Slots bucketed by the edge's smaller vertex; within a bucket ordered by the
/// larger vertex, then by slot. So the whole list is ordered by (smaller,
/// larger, slot) and the slots of one edge are adjacent.
struct SortedEdgeSlots {
  std::vector<int> bucketStart;  ///< n + 1 offsets into `records`, one bucket per vertex
  std::vector<std::uint64_t> records;  ///< (larger vertex << 32) | slot

  static int largerVertex(std::uint64_t record) { return static_cast<int>(record >> 32); }
  static int slot(std::uint64_t record) { return static_cast<int>(record & 0xffffffffu); }
};

/// @note Every index must lie in 0..numVertices-1; the caller checks.
SortedEdgeSlots sortEdgeSlots(const TriMeshView::TriangleMap& triangles, int numVertices);

}  // namespace Orvane::detail
