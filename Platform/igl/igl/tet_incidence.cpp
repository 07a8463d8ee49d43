/*
 * Builds, in parallel, one flat array of tet corners grouped by vertex, plus the offsets where
 * each vertex's group starts. A first pass over the tets counts corners per vertex, a running sum
 * turns the counts into offsets, and a second pass places the corners. The same atomic counters
 * serve as tallies, then as fill cursors, so the passes depend on this order.
 */
#include "igl/tet_incidence.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace igl::detail {

TetIncidence::TetIncidence(const Eigen::Ref<const Eigen::MatrixXi>& T, Eigen::Index n)
    : offsets_(static_cast<std::size_t>(n) + 1, 0) {
  const Eigen::Index m = T.rows();
  // Keeps 4 t + a within int: at the largest m allowed, 536870911, the last entry is 2147483643.
  if (m > std::numeric_limits<int>::max() / 4) throw std::length_error("too many tets");
  entries_.resize(static_cast<std::size_t>(T.size()));
  constexpr Eigen::Index kGrain = 8192;
  std::unique_ptr<std::atomic<int>[]> counts(new std::atomic<int>[static_cast<std::size_t>(n)]);
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, n, kGrain), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index v = r.begin(); v != r.end(); ++v) counts[static_cast<std::size_t>(v)].store(0, std::memory_order_relaxed);
  });
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, m, kGrain), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index a = 0; a < 4; ++a) {
      // Relaxed order suffices: only the totals matter, and they are read after parallel_for has
      // returned.
      for (Eigen::Index t = r.begin(); t != r.end(); ++t) counts[static_cast<std::size_t>(T(t, a))].fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (std::size_t v = 0; v < static_cast<std::size_t>(n); ++v) {
    // Counts 2, 0, 3 give offsets 0, 2, 2, 5; a vertex in no tet gets an empty range.
    offsets_[v + 1] = offsets_[v] + counts[v].load(std::memory_order_relaxed);
    counts[v].store(0, std::memory_order_relaxed);
  }
  // Filled in any order, then each vertex's tets sorted: the lists, and
  // everything summed along them, do not depend on the threads.
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, m, kGrain), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index t = r.begin(); t != r.end(); ++t) {
      for (Eigen::Index a = 0; a < 4; ++a) {
        const auto v = static_cast<std::size_t>(T(t, a));
        // Each fetch_add yields a different slot, so no two threads write the same entry.
        const int slot = counts[v].fetch_add(1, std::memory_order_relaxed);
        entries_[static_cast<std::size_t>(offsets_[v]) + static_cast<std::size_t>(slot)] = static_cast<int>(4 * t + a);
      }
    }
  });
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, n, kGrain / 8), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index v = r.begin(); v != r.end(); ++v) {
      std::sort(entries_.begin() + offsets_[static_cast<std::size_t>(v)], entries_.begin() + offsets_[static_cast<std::size_t>(v) + 1]);
    }
  });
}

}  // namespace igl::detail
