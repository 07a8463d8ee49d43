#include "SupernodalSolve.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace Orvane::mkl {

namespace {

// Columns of a diagonal block solved before the rows below take their
// updates (one parallel loop each). Panel boundaries are fixed by the
// supernode alone: they decide the order of the backward sums.
constexpr int kPanel = 256;
// Work items of the parallel loops inside a supernode (any split gives the
// same sums: each row or column is summed whole by one thread).
constexpr int kRowBlock = 128;
constexpr int kColumnBlock = 16;
// Factor entries below which a subtree runs on one thread.
constexpr double kSerialSubtreeEntries = 32768.0;
// Nesting of parallel subtrees; deeper ones (long chains of large
// supernodes) run on one thread, so that the stack stays small.
constexpr int kMaxParallelDepth = 48;

// Eight chains of additions side by side (lane k takes the entries k, k + 8,
// ... of the whole blocks, lane 0 the rest), joined in a fixed order. Blocks
// of a fixed width let the compiler use vector instructions without changing
// any sum.
constexpr int kLanes = 8;

template <typename T>
inline double dot(const T* __restrict a, const double* __restrict b, int count) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
    s4 += a[i + 4] * b[i + 4];
    s5 += a[i + 5] * b[i + 5];
    s6 += a[i + 6] * b[i + 6];
    s7 += a[i + 7] * b[i + 7];
  }
  for (; i < count; ++i) s0 += a[i] * b[i];
  return ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
}

// out[k] = ak · b for four columns at once (four streams from memory, b read
// once), each summed in four chains joined in a fixed order.
template <typename T>
inline void dotFour(const T* __restrict a0, const T* __restrict a1, const T* __restrict a2, const T* __restrict a3,
                    const double* __restrict b, int count, double* __restrict out) {
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0, q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;
  double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0, t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const double b0 = b[i], b1 = b[i + 1], b2 = b[i + 2], b3 = b[i + 3];
    p0 += a0[i] * b0;
    p1 += a0[i + 1] * b1;
    p2 += a0[i + 2] * b2;
    p3 += a0[i + 3] * b3;
    q0 += a1[i] * b0;
    q1 += a1[i + 1] * b1;
    q2 += a1[i + 2] * b2;
    q3 += a1[i + 3] * b3;
    r0 += a2[i] * b0;
    r1 += a2[i + 1] * b1;
    r2 += a2[i + 2] * b2;
    r3 += a2[i + 3] * b3;
    t0 += a3[i] * b0;
    t1 += a3[i + 1] * b1;
    t2 += a3[i + 2] * b2;
    t3 += a3[i + 3] * b3;
  }
  for (; i < count; ++i) {
    p0 += a0[i] * b[i];
    q0 += a1[i] * b[i];
    r0 += a2[i] * b[i];
    t0 += a3[i] * b[i];
  }
  out[0] = (p0 + p1) + (p2 + p3);
  out[1] = (q0 + q1) + (q2 + q3);
  out[2] = (r0 + r1) + (r2 + r3);
  out[3] = (t0 + t1) + (t2 + t3);
}

// out[k] = ck · b for the eight columns ck = c + k ld at once (eight streams
// from memory, b read once), each summed in two chains.
template <typename T>
inline void dotEight(const T* __restrict c, std::size_t ld, const double* __restrict b, int count,
                     double* __restrict out) {
  double even[8] = {}, odd[8] = {};
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const double b0 = b[i], b1 = b[i + 1];
    for (int k = 0; k < 8; ++k) {
      even[k] += c[k * ld + i] * b0;
      odd[k] += c[k * ld + i + 1] * b1;
    }
  }
  if (i < count)
    for (int k = 0; k < 8; ++k) even[k] += c[k * ld + i] * b[i];
  for (int k = 0; k < 8; ++k) out[k] = even[k] + odd[k];
}

// f[i] -= ck[i] yk for the eight columns ck = c + k ld in turn (k ascending),
// rows a .. e - 1: eight streams from memory, f read and written once.
template <typename T>
inline void subtractEight(double* __restrict f, const T* __restrict c, std::size_t ld, const double* y, int a, int e) {
  const double y0 = y[0], y1 = y[1], y2 = y[2], y3 = y[3], y4 = y[4], y5 = y[5], y6 = y[6], y7 = y[7];
  const T *c0 = c, *c1 = c + ld, *c2 = c + 2 * ld, *c3 = c + 3 * ld;
  const T *c4 = c + 4 * ld, *c5 = c + 5 * ld, *c6 = c + 6 * ld, *c7 = c + 7 * ld;
  for (int i = a; i < e; ++i) {
    double v = f[i];
    v -= c0[i] * y0;
    v -= c1[i] * y1;
    v -= c2[i] * y2;
    v -= c3[i] * y3;
    v -= c4[i] * y4;
    v -= c5[i] * y5;
    v -= c6[i] * y6;
    v -= c7[i] * y7;
    f[i] = v;
  }
}

// f[i] = (((f[i] - c0[i] y0) - c1[i] y1) - c2[i] y2) - c3[i] y3 for i in a .. e - 1.
template <typename T>
inline void subtractFour(double* __restrict f, const T* __restrict c0, const T* __restrict c1, const T* __restrict c2,
                         const T* __restrict c3, double y0, double y1, double y2, double y3, int a, int e) {
  int i = a;
  for (; i + kLanes <= e; i += kLanes)
    for (int k = 0; k < kLanes; ++k)
      f[i + k] = (((f[i + k] - c0[i + k] * y0) - c1[i + k] * y1) - c2[i + k] * y2) - c3[i + k] * y3;
  for (; i < e; ++i) f[i] = (((f[i] - c0[i] * y0) - c1[i] * y1) - c2[i] * y2) - c3[i] * y3;
}

template <typename T>
inline void subtractOne(double* __restrict f, const T* __restrict c, double y, int a, int e) {
  int i = a;
  for (; i + kLanes <= e; i += kLanes)
    for (int k = 0; k < kLanes; ++k) f[i + k] -= c[i + k] * y;
  for (; i < e; ++i) f[i] -= c[i] * y;
}

// f[i] -= col_j[i] · y_j for the columns j0 .. j1 - 1 in turn, rows a .. e - 1,
// each row taking the columns in ascending order. y_j = f[j] (j < a).
template <typename T>
inline void subtractColumns(double* f, const T* L, std::size_t nr, int j0, int j1, int a, int e) {
  int j = j0;
  for (; j + 8 <= j1; j += 8) subtractEight(f, L + static_cast<std::size_t>(j) * nr, nr, f + j, a, e);
  for (; j + 4 <= j1; j += 4) {
    const T* c0 = L + static_cast<std::size_t>(j) * nr;
    subtractFour(f, c0, c0 + nr, c0 + 2 * nr, c0 + 3 * nr, f[j], f[j + 1], f[j + 2], f[j + 3], a, e);
  }
  for (; j < j1; ++j) subtractOne(f, L + static_cast<std::size_t>(j) * nr, f[j], a, e);
}

template <typename Body>
void forRange(bool parallel, int begin, int end, int grain, const Body& body) {
  if (begin >= end) return;
  if (!parallel || end - begin <= grain) {
    body(begin, end);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int>(begin, end, static_cast<std::size_t>(grain)),
                    [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); });
}

}  // namespace

bool SupernodalSolve::prepare(const SupernodalLayout& layout) {
  ready_ = false;
  const int n = layout.n;
  const int ns = layout.numSupernodes;
  if (n < 0 || ns < 0 || (ns == 0) != (n == 0)) return false;
  if (ns == 0) {
    *this = SupernodalSolve();
    ready_ = true;
    return true;
  }
  if (!layout.firstColumns || !layout.rowPointers || !layout.valuePointers || !layout.rows) return false;
  if (layout.firstColumns[0] != 0 || layout.firstColumns[ns] != n) return false;

  std::vector<int> owner(static_cast<std::size_t>(n));
  for (int s = 0; s < ns; ++s) {
    const int k1 = layout.firstColumns[s], k2 = layout.firstColumns[s + 1];
    const std::int64_t nr = std::int64_t{layout.rowPointers[s + 1]} - layout.rowPointers[s];
    if (k2 <= k1 || nr < k2 - k1 || layout.rowPointers[s] < 0) return false;
    if (std::int64_t{layout.valuePointers[s + 1]} - layout.valuePointers[s] < nr * (k2 - k1) ||
        layout.valuePointers[s] < 0)
      return false;
    const int* rows = layout.rows + layout.rowPointers[s];
    for (int j = 0; j < k2 - k1; ++j)
      if (rows[j] != k1 + j) return false;
    for (std::int64_t i = k2 - k1; i < nr; ++i)
      if (rows[i] <= rows[i - 1] || rows[i] >= n) return false;
    std::fill(owner.begin() + k1, owner.begin() + k2, s);
  }

  std::vector<int> parent(static_cast<std::size_t>(ns), -1);
  std::vector<int> childCount(static_cast<std::size_t>(ns) + 1, 0);
  for (int s = 0; s < ns; ++s) {
    const int nc = layout.firstColumns[s + 1] - layout.firstColumns[s];
    const int r0 = layout.rowPointers[s], nr = layout.rowPointers[s + 1] - r0;
    if (nr > nc) {
      parent[s] = owner[static_cast<std::size_t>(layout.rows[r0 + nc])];
      ++childCount[static_cast<std::size_t>(parent[s]) + 1];
    }
  }
  std::vector<int> childPointer(static_cast<std::size_t>(ns) + 1, 0);
  for (int s = 0; s < ns; ++s) childPointer[s + 1] = childPointer[s] + childCount[s + 1];
  std::vector<int> children(static_cast<std::size_t>(childPointer[ns]));
  std::vector<int> roots;
  {
    std::vector<int> next(childPointer.begin(), childPointer.end() - 1);
    for (int s = 0; s < ns; ++s) {
      if (parent[s] < 0) roots.push_back(s);
      else children[static_cast<std::size_t>(next[parent[s]]++)] = s;
    }
  }

  // Subtrees must be runs of consecutive supernodes (a postorder), so that a
  // small one is solved by a plain loop.
  std::vector<int> firstDescendant(static_cast<std::size_t>(ns)), count(static_cast<std::size_t>(ns), 1);
  std::vector<double> work(static_cast<std::size_t>(ns));
  for (int s = 0; s < ns; ++s) {
    const double nc = layout.firstColumns[s + 1] - layout.firstColumns[s];
    const double nr = layout.rowPointers[s + 1] - layout.rowPointers[s];
    int first = s;
    double w = nr * nc;
    for (int k = childPointer[s]; k < childPointer[s + 1]; ++k) {
      const int c = children[static_cast<std::size_t>(k)];
      first = std::min(first, firstDescendant[c]);
      count[s] += count[c];
      w += work[c];
    }
    if (count[s] != s - first + 1) return false;
    firstDescendant[s] = first;
    work[s] = w;
  }

  // The gathers: a child's rows below its columns among its parent's rows.
  std::vector<int> gatherPointer(static_cast<std::size_t>(ns) + 1, 0);
  for (int s = 0; s < ns; ++s) {
    const int nc = layout.firstColumns[s + 1] - layout.firstColumns[s];
    const int nr = layout.rowPointers[s + 1] - layout.rowPointers[s];
    gatherPointer[s + 1] = gatherPointer[s] + (nr - nc);
  }
  std::vector<int> gather(static_cast<std::size_t>(gatherPointer[ns]));
  for (int s = 0; s < ns; ++s) {
    if (parent[s] < 0) continue;
    const int nc = layout.firstColumns[s + 1] - layout.firstColumns[s];
    const int* rows = layout.rows + layout.rowPointers[s];
    const int nr = layout.rowPointers[s + 1] - layout.rowPointers[s];
    const int p = parent[s];
    const int* parentRows = layout.rows + layout.rowPointers[p];
    const int parentNr = layout.rowPointers[p + 1] - layout.rowPointers[p];
    int at = 0;
    for (int i = nc; i < nr; ++i) {
      while (at < parentNr && parentRows[at] < rows[i]) ++at;
      if (at == parentNr || parentRows[at] != rows[i]) return false;
      gather[static_cast<std::size_t>(gatherPointer[s] + i - nc)] = at;
    }
  }

  std::vector<int> perm;
  if (layout.perm) {
    perm.assign(layout.perm, layout.perm + n);
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    for (const int r : perm) {
      if (r < 0 || r >= n || seen[static_cast<std::size_t>(r)]) return false;
      seen[static_cast<std::size_t>(r)] = 1;
    }
  }

  n_ = n;
  numSupernodes_ = ns;
  firstColumn_.assign(layout.firstColumns, layout.firstColumns + ns + 1);
  rowPointer_.assign(layout.rowPointers, layout.rowPointers + ns + 1);
  valuePointer_.assign(layout.valuePointers, layout.valuePointers + ns + 1);
  rows_.assign(layout.rows, layout.rows + layout.rowPointers[ns]);
  perm_ = std::move(perm);
  parent_ = std::move(parent);
  childPointer_ = std::move(childPointer);
  children_ = std::move(children);
  roots_ = std::move(roots);
  firstDescendant_ = std::move(firstDescendant);
  subtreeWork_ = std::move(work);
  gatherPointer_ = std::move(gatherPointer);
  gather_ = std::move(gather);
  front_.assign(rows_.size(), 0.0);
  z_.assign(static_cast<std::size_t>(n), 0.0);
  ready_ = true;
  return true;
}

bool SupernodalSolve::roundToSingle(const double* values, std::vector<float>& single) const {
  if (!ready_) return false;
  const auto count = static_cast<std::size_t>(numSupernodes_ > 0 ? valuePointer_[numSupernodes_] : 0);
  single.resize(count);
  // Whole supernodes per task: each entry is rounded on its own, so the copy
  // does not depend on the split.
  std::atomic<bool> representable{true};
  forRange(true, 0, numSupernodes_, 64, [&](int a, int e) {
    bool ok = true;
    for (int s = a; s < e; ++s) {
      const int nc = firstColumn_[s + 1] - firstColumn_[s];
      const auto ld = static_cast<std::size_t>(rowPointer_[s + 1] - rowPointer_[s]);
      const double* from = values + valuePointer_[s];
      float* to = single.data() + valuePointer_[s];
      const std::size_t size = ld * static_cast<std::size_t>(nc);
      constexpr double kLargest = std::numeric_limits<float>::max();
      // Checked before the conversion, which is undefined out of range.
      for (std::size_t k = 0; k < size && ok; ++k) {
        ok = std::abs(from[k]) <= kLargest;
        to[k] = ok ? static_cast<float>(from[k]) : 0.0f;
      }
      for (int j = 0; j < nc && ok; ++j) ok = to[static_cast<std::size_t>(j) * ld + static_cast<std::size_t>(j)] != 0.0f;
      if (!ok) break;
    }
    if (!ok) representable.store(false, std::memory_order_relaxed);
  });
  return representable.load();
}

template <typename T>
void SupernodalSolve::forwardNode(int s) {
  const int k1 = firstColumn_[s], nc = firstColumn_[s + 1] - k1;
  const int r0 = rowPointer_[s], nr = rowPointer_[s + 1] - r0;
  double* f = front_.data() + r0;
  const T* L = static_cast<const T*>(values_) + valuePointer_[s];
  const auto ld = static_cast<std::size_t>(nr);
  if (perm_.empty()) {
    std::copy(b_ + k1, b_ + k1 + nc, f);
  } else {
    for (int j = 0; j < nc; ++j) f[j] = b_[perm_[static_cast<std::size_t>(k1 + j)]];
  }
  std::fill(f + nc, f + nr, 0.0);
  // The children's updates, in child order.
  for (int k = childPointer_[s]; k < childPointer_[s + 1]; ++k) {
    const int c = children_[static_cast<std::size_t>(k)];
    const int cnc = firstColumn_[c + 1] - firstColumn_[c];
    const double* update = front_.data() + rowPointer_[c] + cnc;
    const int* at = gather_.data() + gatherPointer_[c];
    const int count = gatherPointer_[c + 1] - gatherPointer_[c];
    for (int i = 0; i < count; ++i) f[at[i]] += update[i];
  }
  const bool parallel = std::int64_t{nr} * nc >= kParallelNodeEntries;
  // The diagonal block panel by panel, then the rows below it all at once:
  // either way every row takes the columns in ascending order.
  for (int j0 = 0; j0 < nc; j0 += kPanel) {
    const int j1 = std::min(nc, j0 + kPanel);
    for (int j = j0; j < j1; ++j) {
      const T* c = L + static_cast<std::size_t>(j) * ld;
      const double y = f[j] / c[j];
      f[j] = y;
      subtractOne(f, c, y, j + 1, j1);
    }
    forRange(parallel, j1, nc, kRowBlock, [&](int a, int e) { subtractColumns(f, L, ld, j0, j1, a, e); });
  }
  forRange(parallel, nc, nr, kRowBlock, [&](int a, int e) { subtractColumns(f, L, ld, 0, nc, a, e); });
}

template <typename T>
void SupernodalSolve::backwardNode(int s) {
  const int k1 = firstColumn_[s], nc = firstColumn_[s + 1] - k1;
  const int r0 = rowPointer_[s], nr = rowPointer_[s + 1] - r0;
  double* f = front_.data() + r0;  // f[0 .. nc) holds the forward solution
  const T* L = static_cast<const T*>(values_) + valuePointer_[s];
  const auto ld = static_cast<std::size_t>(nr);
  const int* rows = rows_.data() + r0;
  for (int i = nc; i < nr; ++i) f[i] = z_[static_cast<std::size_t>(rows[i])];
  // Column j's sum over the rows already solved (below its panel), then its
  // panel's rows below it; the panel boundaries are fixed by nc alone.
  double* t = z_.data() + k1;
  const bool parallel = std::int64_t{nr} * nc >= kParallelNodeEntries;
  for (int j0 = (nc - 1) / kPanel * kPanel; j0 >= 0; j0 -= kPanel) {
    const int j1 = std::min(nc, j0 + kPanel);
    // Columns in eights from the panel's start, the last group in fours and
    // ones: a split of the loop never changes which kernel sums a column.
    const int groups = (j1 - j0 + 7) / 8;
    forRange(parallel, 0, groups, kColumnBlock / 8, [&](int a, int e) {
      for (int g = a; g < e; ++g) {
        int j = j0 + 8 * g;
        const int end = std::min(j1, j + 8);
        const auto column = [&](int k) { return L + static_cast<std::size_t>(k) * ld + j1; };
        if (j + 8 <= end) {
          dotEight(column(j), ld, f + j1, nr - j1, t + j);
          continue;
        }
        for (; j + 4 <= end; j += 4) dotFour(column(j), column(j + 1), column(j + 2), column(j + 3), f + j1, nr - j1, t + j);
        for (; j < end; ++j) t[j] = dot(column(j), f + j1, nr - j1);
      }
    });
    for (int j = j1 - 1; j >= j0; --j) {
      const T* c = L + static_cast<std::size_t>(j) * ld;
      f[j] = (f[j] - (t[j] + dot(c + j + 1, f + j + 1, j1 - j - 1))) / c[j];
    }
  }
  std::copy(f, f + nc, t);
}

template <typename T>
void SupernodalSolve::forwardSubtree(int s, int depth) {
  if (subtreeWork_[static_cast<std::size_t>(s)] <= kSerialSubtreeEntries || depth > kMaxParallelDepth) {
    for (int t = firstDescendant_[static_cast<std::size_t>(s)]; t <= s; ++t) forwardNode<T>(t);
    return;
  }
  forRange(true, childPointer_[s], childPointer_[s + 1], 1, [&](int a, int e) {
    for (int k = a; k < e; ++k) forwardSubtree<T>(children_[static_cast<std::size_t>(k)], depth + 1);
  });
  forwardNode<T>(s);
}

template <typename T>
void SupernodalSolve::backwardSubtree(int s, int depth) {
  if (subtreeWork_[static_cast<std::size_t>(s)] <= kSerialSubtreeEntries || depth > kMaxParallelDepth) {
    for (int t = s; t >= firstDescendant_[static_cast<std::size_t>(s)]; --t) backwardNode<T>(t);
    return;
  }
  backwardNode<T>(s);
  forRange(true, childPointer_[s], childPointer_[s + 1], 1, [&](int a, int e) {
    for (int k = a; k < e; ++k) backwardSubtree<T>(children_[static_cast<std::size_t>(k)], depth + 1);
  });
}

template <typename T>
void SupernodalSolve::run(const T* values, const double* b, double* x) {
  if (!ready_ || n_ == 0) return;
  values_ = values;
  b_ = b;
  const int numRoots = static_cast<int>(roots_.size());
  forRange(true, 0, numRoots, 1, [&](int a, int e) {
    for (int k = a; k < e; ++k) forwardSubtree<T>(roots_[static_cast<std::size_t>(k)], 0);
  });
  // b is read in full: x may now overwrite it.
  forRange(true, 0, numRoots, 1, [&](int a, int e) {
    for (int k = a; k < e; ++k) backwardSubtree<T>(roots_[static_cast<std::size_t>(k)], 0);
  });
  if (perm_.empty()) {
    std::copy(z_.begin(), z_.end(), x);
  } else {
    for (std::size_t k = 0; k < z_.size(); ++k) x[perm_[k]] = z_[k];
  }
  values_ = nullptr;
  b_ = nullptr;
}

void SupernodalSolve::solve(const double* values, const double* b, double* x) { run(values, b, x); }

void SupernodalSolve::solve(const float* values, const double* b, double* x) { run(values, b, x); }

}  // namespace Orvane::mkl
