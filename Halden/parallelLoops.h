#pragma once
// The parallel loop over int indices that the sparse operations share, and
// the lowest failing index of such a loop.

#include <atomic>
#include <climits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace Halden {

/// body(i) for every i in 0..count-1 on TBB's threads (grain 1, automatic
/// partitioner); returns when all are done. Nothing happens for count < 1.
template <typename Body>
void forEachIndex(int count, const Body& body) {
  if (count <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), [&](const tbb::blocked_range<int>& range) {
    for (int i = range.begin(); i != range.end(); ++i) body(i);
  });
}

/// The lowest index reported by the tasks of a parallel loop, so that an
/// error names the same element whatever the schedule.
class LowestIndex {
public:
  void Report(int index) {
    int current = lowest_.load();
    while (index < current && !lowest_.compare_exchange_weak(current, index)) {
    }
  }
  bool Any() const { return lowest_.load() != INT_MAX; }
  int Get() const { return lowest_.load(); }

private:
  std::atomic<int> lowest_{INT_MAX};
};

}  // namespace Halden
