#pragma once
// The parallel loops over int indices and over blocks of matrix values that
// the sparse operations share, the lowest failing index of such a loop, and room for a large array made ready
// on TBB's threads.

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

/// body(begin, end) over fixed blocks of 0..count-1 on TBB's threads, for
/// passes over the values of a large matrix where each value is computed on
/// its own; counts of one block or fewer stay on the calling thread.
template <typename Body>
void forEachValueBlock(std::size_t count, const Body& body) {
  constexpr std::size_t kBlock = 16384;
  if (count <= kBlock) {
    if (count > 0) body(std::size_t{0}, count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, kBlock),
                    [&](const tbb::blocked_range<std::size_t>& range) { body(range.begin(), range.end()); },
                    tbb::simple_partitioner());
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

/// Room for n elements in v, its new pages touched on TBB's threads, so that
/// the calling thread does not take their first-touch faults one by one
/// when it then fills or resizes v. Only the room past v's elements is written.
template <typename T>
void reserveTouched(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  unsigned char* room = reinterpret_cast<unsigned char*>(v.data() + v.size());
  const std::size_t bytes = (v.capacity() - v.size()) * sizeof(T);
  constexpr std::size_t page = 4096;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Large rooms ask for huge pages: one fault per 2 MB instead of 512.
  if (bytes >= (std::size_t{8} << 20)) {
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(room) + page - 1) & ~std::uintptr_t{page - 1};
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(room) + bytes) & ~std::uintptr_t{page - 1};
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, (bytes + page - 1) / page, 64), [&](const tbb::blocked_range<std::size_t>& pages) {
    for (std::size_t p = pages.begin(); p != pages.end(); ++p) room[p * page] = 0;
  });
}

}  // namespace Halden
