#pragma once
// Colouring of blocks of consecutive elements for the parallel force models.
// Colouring single elements makes every colour a sweep over the whole mesh,
// so each element meets cold stiffness rows (measured: 2.6 times the cost per
// element of the serial order). Blocks of consecutive elements keep the
// serial order's locality inside a block; the blocks of one colour share no
// vertex, so they still add into shared forces and stiffness without locks.

#include <vector>

#include "Core/IndexGroups.h"

class VolumetricMesh;

namespace Halden {

struct ElementBlockColoring {
  int numElements = 0;
  int blockSize = 1;
  /// Block indices grouped by colour; block b holds the elements
  /// [b blockSize, min((b + 1) blockSize, numElements)).
  Orvane::IndexGroups colors;
  int numColors() const { return colors.numGroups(); }
  /// Every element of colour c, block after block, ascending.
  std::vector<int> elementsOfColor(int c) const;
};

/// Blocks of about numElements / 1024 elements (at least 8, at most 512),
/// coloured so that no two blocks of one colour share a vertex. Vertex
/// indices must lie in the mesh (validated by the caller).
ElementBlockColoring colorElementBlocks(const VolumetricMesh& mesh);

/// body(first, end) for every block [first, end), colour after colour; the
/// blocks of one colour in parallel, each on one thread.
template <typename Body>
void forEachBlockByColor(const ElementBlockColoring& coloring, const Body& body);

/// body(element) for every element, colour after colour; the blocks of one
/// colour in parallel, the elements of a block in order on one thread.
template <typename Body>
void forEachElementByBlockColor(const ElementBlockColoring& coloring, const Body& body);

}  // namespace Halden

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

template <typename Body>
void Halden::forEachBlockByColor(const ElementBlockColoring& coloring, const Body& body) {
  for (int c = 0; c < coloring.colors.numGroups(); ++c) {
    const int* blocks = coloring.colors.groupBegin(c);
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, coloring.colors.groupSize(c), 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int k = range.begin(); k != range.end(); ++k) {
            const int first = blocks[k] * coloring.blockSize;
            const int end = std::min(first + coloring.blockSize, coloring.numElements);
            body(first, end);
          }
        },
        tbb::auto_partitioner(), context);
  }
}

template <typename Body>
void Halden::forEachElementByBlockColor(const ElementBlockColoring& coloring, const Body& body) {
  forEachBlockByColor(coloring, [&body](int first, int end) {
    for (int e = first; e < end; ++e) body(e);
  });
}
