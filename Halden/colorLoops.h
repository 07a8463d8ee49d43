#pragma once
// The parallel loop of the coloured force models: the elements of one colour
// share no vertex, so they may add into shared forces and stiffness without
// locks; colours run one after another.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include "Core/IndexGroups.h"

namespace Halden {

/// body(element) for every element of colour 0, then of colour 1, ...; the
/// elements of one colour in parallel (grain 1, automatic partitioner, a
/// fresh task-group context per colour). Returns when the last colour is done.
template <typename Body>
void forEachElementByColor(const Orvane::IndexGroups& colors, const Body& body) {
  for (int c = 0; c < colors.numGroups(); ++c) {
    const int* elements = colors.groupBegin(c);
    tbb::task_group_context context;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, colors.groupSize(c), 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int k = range.begin(); k != range.end(); ++k) body(elements[k]);
        },
        tbb::auto_partitioner(), context);
  }
}

}  // namespace Halden
