/*
 * Builds a tree over primitives by splitting them top-down along the direction in which they
 * spread most, and fits axis-aligned boxes to its nodes. Triangles and tetrahedra are first
 * reduced to a weight, a centroid and an inertia tensor, and the build sees only these records.
 * Its TBB tasks share one node array, which is afterwards renumbered breadth-first and flattened
 * into a primitive order. Fitting relies on that numbering, since a backward sweep then meets
 * children before parents. Throughout, a positive count marks an internal node with child numbers
 * and a negative one a leaf with primitive numbers.
 */
#include "Halden/bvTree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <type_traits>

#include <Eigen/Dense>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>
#include <tbb/tbb_allocator.h>

#include "Core/ErrorHandling.h"
#include "Halden/matrix3x3.h"

namespace {

// Sizes the per-bin arrays that the build keeps on the stack, so checkBuildParameters must refuse
// larger factors before Builder runs.
constexpr int kMaxBranchingFactor = 64;

// Index lists and build scratch go through TBB's allocator, which hands them to
// the scalable allocator.
using IndexAllocator = tbb::tbb_allocator<int>;
template <typename T>
using ScratchVector = std::vector<T, tbb::tbb_allocator<T>>;

// A count of zero or less gives null, which freeIndices skips. The allocator wants the same length
// back on release, and that length is taken from the node's count.
int* allocateIndices(int count) {
  if (count <= 0) return nullptr;
  return IndexAllocator().allocate(static_cast<std::size_t>(count));
}

// The absolute value turns a leaf's negative count into its list length, so count must not change
// while the node owns a list. Clearing the pointer makes a second call on the same node harmless.
void freeIndices(BVTree::Node& node) noexcept {
  if (node.indices) IndexAllocator().deallocate(node.indices, static_cast<std::size_t>(std::abs(node.count)));
  node.indices = nullptr;
}

void checkBuildParameters(int numPrimitives, const void* data, int branchingFactor) {
  ORVANE_CHECK(numPrimitives >= 0, "BVTree: negative primitive count {}", numPrimitives);
  ORVANE_CHECK(numPrimitives == 0 || data != nullptr, "BVTree: no primitive data for {} primitives",
               numPrimitives);
  ORVANE_CHECK(branchingFactor >= 2 && branchingFactor <= kMaxBranchingFactor,
               "BVTree: branching factor {} is outside [2, {}]", branchingFactor,
               kMaxBranchingFactor);
}

// Every vertex index of the primitives, or the first one outside [0, numVertices).
void checkVertexIndices(const char* what, int numVertices, const double* positions,
                        int numPrimitives, int corners, const int* indices) {
  ORVANE_CHECK(numPrimitives == 0 || positions != nullptr, "{}: no vertex positions", what);
  // Held in 64 bits because the entries can outnumber an int: 600 million tetrahedra have 2.4
  // billion corners.
  const std::int64_t total = static_cast<std::int64_t>(numPrimitives) * corners;
  // The first offending entry, found in parallel; every refit pays for this scan.
  const std::int64_t bad = tbb::parallel_reduce(
      tbb::blocked_range<std::int64_t>(0, total, 1 << 16), total,
      [&](const tbb::blocked_range<std::int64_t>& range, std::int64_t first) {
        // Here first is the smallest bad position known to this part of the reduction. Nothing
        // beyond it can matter, so the scan stops there; the value total stands for none found.
        for (std::int64_t i = range.begin(); i != range.end() && i < first; ++i) {
          if (indices[i] < 0 || indices[i] >= numVertices) return i;
        }
        return first;
      },
      [](std::int64_t a, std::int64_t b) { return std::min(a, b); });
  // Dividing by corners turns a list position into a primitive: with 3 corners, position 7 belongs
  // to primitive 2. The conditional keeps the message argument from reading past the list when
  // nothing is wrong.
  ORVANE_CHECK(bad == total, "{}: vertex index {} of primitive {} is outside the {} vertices", what,
               bad < total ? indices[bad] : 0, bad / corners, numVertices);
}

// The top-down build. Each task touches only its own spans of the two index
// buffers and of the projections; the node array is grown and written under
// the mutex because growing may move it.
class Builder {
public:
  // Holds on to the caller's node array and primitive records, so both must outlive run(). The
  // index buffers and projections are allocated once at full size, and every level of the tree
  // works in spans of them.
  Builder(std::vector<BVTree::Node>& nodes, const BVPrimitive* primitives, int numPrimitives,
          int branchingFactor, int leafSize, int maxDepth)
      : nodes_(nodes),
        primitives_(primitives),
        branching_(branchingFactor),
        leafSize_(leafSize),
        maxDepth_(maxDepth),
        first_(static_cast<std::size_t>(numPrimitives)),
        second_(static_cast<std::size_t>(numPrimitives)),
        projections_(static_cast<std::size_t>(numPrimitives)) {
    for (int i = 0; i < numPrimitives; ++i) first_[static_cast<std::size_t>(i)] = i;
    // Subtrees below this size are built in the task that found them.
    const std::int64_t b = branchingFactor;
    // Computed in 64 bits: a factor of 64 already gives 16,777,216, and a leaf size of 128 would
    // bring the product to 2^31. With factor 2 and leaf size 4 the threshold is 64 primitives.
    spawnThreshold_ = b * b * b * b * static_cast<std::int64_t>(leafSize);
  }

  void run() {
    const int n = static_cast<int>(first_.size());
    nodes_.reserve(static_cast<std::size_t>(n / std::max(leafSize_, 1)) + 1);
    // The root takes slot 0 before a task starts. Slots for other nodes are appended when their
    // parent is split.
    nodes_.emplace_back();
    tbb::task_group group;
    try {
      group.run_and_wait([&] { buildSubtree(group, Job{first_.data(), second_.data(), projections_.data(), n, 0, -1, 0}); });
    } catch (...) {
      // Tasks hold pointers into this object's buffers and write to the caller's node array, so
      // the group must be finished before the exception unwinds past them.
      group.wait();
      throw;
    }
  }

private:
  // A node waiting to be built. The three pointers are already advanced to the node's own span of
  // size entries, and spans of siblings do not overlap, which is why the buffers need no lock. The
  // field node is a slot reserved beforehand, in the shared array or, inside buildLocally, in the
  // local list.
  struct Job {
    int* current;   // the node's primitives
    int* scratch;   // where its children's primitives go
    double* projections;
    int size;
    int node, parent, depth;
  };

  // A node with many primitives: its large children become tasks of the group,
  // its small ones are built here.
  void buildSubtree(tbb::task_group& group, const Job& job) {
    if (job.size < spawnThreshold_) {
      buildLocally(job);
      return;
    }
    int counts[kMaxBranchingFactor];
    BVTree::Node record = split(job, counts);
    // A leaf is complete as split returns it, its primitive list included.
    if (record.count <= 0) {
      store(record);
      return;
    }
    int firstChild;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The children get consecutive slots in one locked step, so child c is firstChild + c. Only
      // the number is kept, since another task may move the array as soon as the lock is released.
      firstChild = static_cast<int>(nodes_.size());
      nodes_.resize(nodes_.size() + static_cast<std::size_t>(record.count));
    }
    for (int c = 0; c < record.count; ++c) record.indices[c] = firstChild + c;
    // Stored before the children are built so that an exception leaves no
    // list unowned.
    store(record);
    std::vector<Job> small;
    forEachChild(job, counts, firstChild, [&](const Job& child) {
      if (child.size < spawnThreshold_) {
        small.push_back(child);
      } else {
        // The child job is captured by value because the visited object is gone by the time the
        // task runs.
        group.run([this, &group, child] { buildSubtree(group, child); });
      }
    });
    // Left until the large children have been handed to the group, so that other threads can start
    // on those meanwhile.
    for (const Job& child : small) buildLocally(child);
  }

  // Builds a small subtree in this task, depth-first with an explicit stack (so
  // that degenerate input cannot exhaust the thread's stack), into a local node
  // list that joins the shared array in one locked step.
  void buildLocally(const Job& root) {
    std::vector<BVTree::Node> local(1);
    try {
      std::vector<Job> pending{root};
      // Within the local list the subtree's root is number 0 without a parent; its real slot and
      // parent are put back when the list is published.
      pending.back().node = 0;
      pending.back().parent = -1;
      while (!pending.empty()) {
        const Job job = pending.back();
        pending.pop_back();
        int counts[kMaxBranchingFactor];
        BVTree::Node record = split(job, counts);
        if (record.count > 0) {
          const int firstChild = static_cast<int>(local.size());
          local.resize(local.size() + static_cast<std::size_t>(record.count));
          for (int c = 0; c < record.count; ++c) record.indices[c] = firstChild + c;
          forEachChild(job, counts, firstChild, [&](const Job& child) { pending.push_back(child); });
        }
        // The depth comes from the job and is already that of the whole tree, while the parent and
        // child numbers are still local.
        local[static_cast<std::size_t>(job.node)] = record;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      const int base = static_cast<int>(nodes_.size());
      // One entry fewer than the local list, because the subtree's root already has its slot. With
      // base 100 and root slot 7, local nodes 0, 1 and 2 become 7, 100 and 101.
      nodes_.resize(nodes_.size() + local.size() - 1);
      const auto global = [&](int j) { return j == 0 ? root.node : base + j - 1; };
      for (std::size_t j = 0; j < local.size(); ++j) {
        BVTree::Node node = local[j];
        node.index = global(static_cast<int>(j));
        node.parent = j == 0 ? root.parent : global(node.parent);
        // Runs for internal nodes only: a leaf's count is negative, so its primitive numbers are
        // not mistaken for node numbers.
        for (int c = 0; c < node.count; ++c) node.indices[c] = global(node.indices[c]);
        nodes_[static_cast<std::size_t>(node.index)] = node;
      }
    } catch (...) {
      // Growing the shared array is the last step that can fail, so on this path it does not own
      // any of these lists yet and they are freed here.
      for (BVTree::Node& node : local) freeIndices(node);
      throw;
    }
  }

  // The node's record: a leaf with its primitives, or an internal node with
  // room for its children's indices (filled by the caller) and the children's
  // primitives scattered into the scratch span, bin by bin.
  BVTree::Node split(const Job& job, int* counts) const {
    BVTree::Node record;
    record.index = job.node;
    record.parent = job.parent;
    record.depth = job.depth;
    int nonEmpty = 0;
    // With leaf size 4, four primitives stay together and five are tried for a split. When binning
    // is skipped, counts stays unset, and callers read it only if the record's count is positive.
    if (job.size > leafSize_ && job.depth < maxDepth_) {
      double axis[3], center[3];
      principalAxis(job, axis, center);
      binPrimitives(job, axis, center, counts);
      for (int k = 0; k < branching_; ++k) nonEmpty += counts[k] > 0;
    }
    // Fewer than two filled bins means that no split was tried or that it separated nothing, for
    // example when all centroids coincide. The node then becomes a leaf even if it exceeds the
    // leaf size. So an internal node has at least two children, each smaller than itself, and the
    // build ends.
    if (nonEmpty < 2) {
      record.count = job.size == 0 ? 0 : -job.size;
      record.indices = allocateIndices(job.size);
      // The list is copied from job.current, which binning leaves intact because it scatters into
      // the scratch span.
      if (job.size > 0) std::memcpy(record.indices, job.current, sizeof(int) * static_cast<std::size_t>(job.size));
    } else {
      record.count = nonEmpty;
      record.indices = allocateIndices(nonEmpty);
    }
    return record;
  }

  // One job per non-empty bin, in bin order; the two index buffers swap roles
  // from one level to the next.
  template <typename Visit>
  void forEachChild(const Job& job, const int* counts, int firstChild, Visit visit) const {
    // The offsets repeat the bin layout that binPrimitives produced. With counts 3, 0 and 5,
    // firstChild gets the 3 entries at offset 0 and firstChild + 1 the 5 entries at offset 3.
    int offset = 0, child = firstChild;
    for (int k = 0; k < branching_; ++k) {
      if (counts[k] == 0) continue;
      visit(Job{job.scratch + offset, job.current + offset, job.projections + offset, counts[k], child,
                job.node, job.depth + 1});
      offset += counts[k];
      ++child;
    }
  }

  void store(const BVTree::Node& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_[static_cast<std::size_t>(record.index)] = record;
  }

  // The eigenvector of the smallest principal moment of the node's primitives:
  // the direction along which they spread most.
  void principalAxis(const Job& job, double* axis, double* center) const {
    const Moments moments = blockSum<Moments>(job.size, [&](int begin, int end) {
      Moments m;
      // Written out axis by axis: the compiler leaves the short loop rolled.
      for (int i = begin; i < end; ++i) {
        const BVPrimitive& p = primitives_[job.current[i]];
        const double w = p.weight;
        m.total += w;
        m.weighted[0] += w * p.centroid[0];
        m.weighted[1] += w * p.centroid[1];
        m.weighted[2] += w * p.centroid[2];
        m.plain[0] += p.centroid[0];
        m.plain[1] += p.centroid[1];
        m.plain[2] += p.centroid[2];
      }
      return m;
    });
    // If all weights are zero, as for triangles collapsed to lines or points, the plain mean of
    // the centroids takes over and each primitive counts as 1 in the tensor.
    const bool useWeights = moments.total > 0.0;
    double g[3];
    for (int k = 0; k < 3; ++k) g[k] = useWeights ? moments.weighted[k] / moments.total : moments.plain[k] / job.size;
    // The node's tensor about g: each primitive's own tensor moved there by the
    // parallel-axis theorem, w (|d|^2 E - d d^T) with d = g - g_i.
    // One loop per case, so that the weight test stays out of it.
    const auto tensorSum = [&](auto weighted, int begin, int end) {
      constexpr bool kWeighted = decltype(weighted)::value;
      Tensor t;
      for (int i = begin; i < end; ++i) {
        const BVPrimitive& p = primitives_[job.current[i]];
        const double dx = g[0] - p.centroid[0], dy = g[1] - p.centroid[1], dz = g[2] - p.centroid[2];
        const double w = kWeighted ? p.weight : 1.0;
        // Unit weights at x = -1 and x = 1 sum to xx = 0 and yy = zz = 2, so the smallest moment
        // belongs to the x axis, along which they spread.
        t.xx += w * (dy * dy + dz * dz);
        t.yy += w * (dx * dx + dz * dz);
        t.zz += w * (dx * dx + dy * dy);
        t.xy -= w * dx * dy;
        t.xz -= w * dx * dz;
        t.yz -= w * dy * dz;
        // A primitive's own tensor is already scaled by its weight, so it is added as it stands,
        // and only in the weighted case.
        if (kWeighted) {
          t.xx += p.Ixx;
          t.yy += p.Iyy;
          t.zz += p.Izz;
          t.xy += p.Ixy;
          t.xz += p.Ixz;
          t.yz += p.Iyz;
        }
      }
      return t;
    };
    const Tensor I = blockSum<Tensor>(job.size, [&](int begin, int end) {
      return useWeights ? tensorSum(std::true_type{}, begin, end) : tensorSum(std::false_type{}, begin, end);
    });
    // The six sums are spread into a full symmetric matrix, each off-diagonal value appearing
    // twice.
    const double tensor[9] = {I.xx, I.xy, I.xz, I.xy, I.yy, I.yz, I.xz, I.yz, I.zz};
    double eigenvalues[3], eigenvectors[9];
    symmetricEigenDecomposition3x3(tensor, eigenvalues, eigenvectors);
    for (int k = 0; k < 3; ++k) {
      axis[k] = eigenvectors[6 + k];
      center[k] = g[k];
    }
  }

  // Projects the primitives on the axis and scatters them into the node's span
  // of the scratch buffer, bin by bin, keeping the input order within a bin.
  void binPrimitives(const Job& job, const double* axis, const double* center, int* counts) const {
    const Range range = blockSum<Range>(job.size, [&](int begin, int end) {
      Range r;
      for (int i = begin; i < end; ++i) {
        const double* g = primitives_[job.current[i]].centroid;
        const double s = (g[0] - center[0]) * axis[0] + (g[1] - center[1]) * axis[1] +
                         (g[2] - center[2]) * axis[2];
        // Stored by position in the node's span, not by primitive number. The counting and
        // scattering passes both read these values and so choose the same bin for a primitive.
        job.projections[i] = s;
        r.include(s);
      }
      return r;
    });
    double upper[kMaxBranchingFactor];
    for (int k = 0; k + 1 < branching_; ++k) {
      const double t = static_cast<double>(k + 1) / branching_;
      // Equal slices of the projected range. For -2 to 6 and four bins the bounds are 0, 2 and 4;
      // a value equal to a bound goes to the lower bin.
      upper[k] = (1.0 - t) * range.min + t * range.max;
    }
    // The first bin whose upper bound holds the value; the last bin takes the
    // rest, NaN included. Two bins, the usual case, take one comparison.
    const bool twoBins = branching_ == 2;
    const auto binOf = [&](double s) {
      if (twoBins) return s <= upper[0] ? 0 : 1;
      for (int k = 0; k + 1 < branching_; ++k) {
        if (s <= upper[k]) return k;
      }
      return branching_ - 1;
    };
    // Per block and bin counts; each block then scatters from its own offsets,
    // so the result equals one pass in input order.
    const int blocks = blockCount(job.size);
    std::vector<int> blockCounts(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(branching_), 0);
    forEachBlock(job.size, [&](int block, int begin, int end) {
      int* c = &blockCounts[static_cast<std::size_t>(block) * static_cast<std::size_t>(branching_)];
      for (int i = begin; i < end; ++i) ++c[binOf(job.projections[i])];
    });
    std::fill(counts, counts + branching_, 0);
    for (int b = 0; b < blocks; ++b) {
      for (int k = 0; k < branching_; ++k) counts[k] += blockCounts[static_cast<std::size_t>(b * branching_ + k)];
    }
    int running = 0;
    std::vector<int> starts(blockCounts.size());
    for (int k = 0; k < branching_; ++k) {
      for (int b = 0; b < blocks; ++b) {
        // Walks bin by bin and, within a bin, block by block. If block 0 counts 3 and 1 and block
        // 1 counts 2 and 4, bin 0 starts at 0 and 3 for the two blocks and bin 1 at 5 and 6.
        starts[static_cast<std::size_t>(b * branching_ + k)] = running;
        running += blockCounts[static_cast<std::size_t>(b * branching_ + k)];
      }
    }
    forEachBlock(job.size, [&](int block, int begin, int end) {
      int* next = &starts[static_cast<std::size_t>(block) * static_cast<std::size_t>(branching_)];
      // Each block advances only its own offsets and the target ranges are disjoint, so the blocks
      // can write at the same time without a lock.
      for (int i = begin; i < end; ++i) job.scratch[next[binOf(job.projections[i])]++] = job.current[i];
    });
  }

  // Weighted and plain sums are gathered in one pass, because only the finished total tells which
  // of them is needed.
  struct Moments {
    double total = 0, weighted[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
    Moments& operator+=(const Moments& o) {
      total += o.total;
      for (int k = 0; k < 3; ++k) {
        weighted[k] += o.weighted[k];
        plain[k] += o.plain[k];
      }
      return *this;
    }
  };
  struct Tensor {
    double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    Tensor& operator+=(const Tensor& o) {
      xx += o.xx;
      xy += o.xy;
      xz += o.xz;
      yy += o.yy;
      yz += o.yz;
      zz += o.zz;
      return *this;
    }
  };
  // NaN is left out of the range.
  struct Range {
    double min = DBL_MAX, max = -DBL_MAX;
    void include(double s) {
      if (s < min) min = s;
      if (s > max) max = s;
    }
    Range& operator+=(const Range& o) {
      include(o.min);
      include(o.max);
      return *this;
    }
  };

  // Large nodes are worked on in fixed blocks of primitives, in parallel; the
  // blocks' partial results are combined in block order, so that the sums do
  // not depend on the number of threads.
  static constexpr int kBlock = 16384;
  // Rounds up and gives at least one block: 16384 primitives make one, 16385 make two, and an
  // empty node still makes one. Changing kBlock regroups the floating-point sums and can therefore
  // shift splits.
  static int blockCount(int size) { return std::max(1, (size + kBlock - 1) / kBlock); }

  template <typename Body>
  static void forEachBlock(int size, Body body) {
    const int blocks = blockCount(size);
    // The common small node runs directly in the calling task, without the cost of a parallel
    // loop.
    if (blocks == 1) {
      body(0, 0, size);
      return;
    }
    tbb::parallel_for(tbb::blocked_range<int>(0, blocks, 1), [&](const tbb::blocked_range<int>& r) {
      for (int b = r.begin(); b != r.end(); ++b) body(b, b * kBlock, std::min(size, (b + 1) * kBlock));
    });
  }

  template <typename T, typename Body>
  static T blockSum(int size, Body body) {
    const int blocks = blockCount(size);
    if (blocks == 1) return body(0, size);
    std::vector<T> partial(static_cast<std::size_t>(blocks));
    // Each block writes its own entry, so the partial results need no lock; they are added up
    // serially afterwards.
    forEachBlock(size, [&](int b, int begin, int end) { partial[static_cast<std::size_t>(b)] = body(begin, end); });
    T total = partial[0];
    for (int b = 1; b < blocks; ++b) total += partial[static_cast<std::size_t>(b)];
    return total;
  }

  std::vector<BVTree::Node>& nodes_;
  const BVPrimitive* primitives_;
  int branching_, leafSize_, maxDepth_;
  std::int64_t spawnThreshold_ = 0;
  ScratchVector<int> first_, second_;
  ScratchVector<double> projections_;
  // Guards the size and the entries of nodes_. The index buffers and projections are kept apart by
  // their spans instead.
  std::mutex mutex_;
};

}  // namespace

// Treats the triangle as a thin plate whose mass is its area and takes the inertia tensor about
// its centroid. The length of the cross product ignores the winding, and a degenerate triangle
// gets weight 0 and a zero tensor.
void computeTrianglePrimitive(BVPrimitive& out, const double* a, const double* b, const double* c) {
  const Eigen::Vector3d pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]);
  const double weight = 0.5 * (pb - pa).cross(pc - pa).norm();
  const Eigen::Vector3d g = (pa + pb + pc) / 3.0;
  const Eigen::Vector3d p[3] = {pa - g, pb - g, pc - g};
  // Area means of u*v over the triangle: (2 sum_i p_iu p_iv + sum_{i!=j} p_iu p_jv) / 12,
  // which is sum_i p_iu p_iv / 12 because the p_i sum to zero.
  double S[3][3];
  for (int u = 0; u < 3; ++u) {
    for (int v = u; v < 3; ++v) {
      S[u][v] = S[v][u] = (p[0][u] * p[0][v] + p[1][u] * p[1][v] + p[2][u] * p[2][v]) / 12.0;
    }
  }
  out.weight = weight;
  for (int k = 0; k < 3; ++k) out.centroid[k] = g[k];
  // An inertia tensor is trace(S) E - S, so xx takes the means of yy and zz, and the off-diagonal
  // entries are negated. principalAxis uses the same signs when it adds these to its own terms.
  out.Ixx = weight * (S[1][1] + S[2][2]);
  out.Iyy = weight * (S[0][0] + S[2][2]);
  out.Izz = weight * (S[0][0] + S[1][1]);
  out.Ixy = -weight * S[0][1];
  out.Ixz = -weight * S[0][2];
  out.Iyz = -weight * S[1][2];
}

// The counterpart for a solid tetrahedron whose mass is its volume. Since the corners relative to
// the centroid sum to zero, the integral of u*v over the solid reduces to weight / 20 times the
// sum of the corner products.
void computeTetPrimitive(BVPrimitive& out, const double* a, const double* b, const double* c,
                         const double* d) {
  const Eigen::Vector3d pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]),
      pd(d[0], d[1], d[2]);
  Eigen::Matrix3d edges;
  edges << pb - pa, pc - pa, pd - pa;
  // The edges are the matrix columns and the absolute value makes the corner order irrelevant. The
  // corner of the unit cube, with three unit edges, has determinant 1 and weight 1/6.
  const double weight = std::abs(edges.determinant()) / 6.0;
  const Eigen::Vector3d g = (pa + pb + pc + pd) / 4.0;
  const Eigen::Vector3d p[4] = {pa - g, pb - g, pc - g, pd - g};
  double T[3][3];
  for (int u = 0; u < 3; ++u) {
    for (int v = 0; v < 3; ++v) {
      double sum = 0.0;
      for (int i = 0; i < 4; ++i) sum += p[i][u] * p[i][v];
      T[u][v] = weight / 20.0 * sum;
    }
  }
  out.weight = weight;
  for (int k = 0; k < 3; ++k) out.centroid[k] = g[k];
  out.Ixx = T[1][1] + T[2][2];
  out.Iyy = T[0][0] + T[2][2];
  out.Izz = T[0][0] + T[1][1];
  out.Ixy = -T[0][1];
  out.Ixz = -T[0][2];
  out.Iyz = -T[1][2];
}

// Needs room for numTets records in out and four valid vertex indices per tetrahedron, which are
// not checked here. Each iteration writes only its own record, so the result does not depend on
// the scheduling.
void computeTetPrimitives(BVPrimitive* out, const double* positions, int numTets, const int* tets) {
  if (numTets <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, numTets, 1), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      const int* tet = tets + 4 * static_cast<std::ptrdiff_t>(t);
      const auto corner = [&](int k) { return positions + 3 * static_cast<std::ptrdiff_t>(tet[k]); };
      computeTetPrimitive(out[t], corner(0), corner(1), corner(2), corner(3));
    }
  });
}

BVTree::BVTree(int numVertices, const double* positions, int numTriangles, const int* triangles,
               int branchingFactor, int leafSize, int maxDepth) {
  // The count, pointer and branching factor are checked first, because the index scan below
  // already reads the triangle list by that count.
  checkBuildParameters(numTriangles, triangles, branchingFactor);
  checkVertexIndices("BVTree", numVertices, positions, numTriangles, 3, triangles);
  std::vector<BVPrimitive> primitives(static_cast<std::size_t>(numTriangles));
  if (numTriangles > 0) {
    tbb::parallel_for(tbb::blocked_range<int>(0, numTriangles, 1), [&](const tbb::blocked_range<int>& range) {
      for (int t = range.begin(); t != range.end(); ++t) {
        const int* tri = triangles + 3 * static_cast<std::ptrdiff_t>(t);
        const auto corner = [&](int k) { return positions + 3 * static_cast<std::ptrdiff_t>(tri[k]); };
        computeTrianglePrimitive(primitives[static_cast<std::size_t>(t)], corner(0), corner(1), corner(2));
      }
    });
  }
  // The records are needed only during the build. The finished tree refers to triangles by number,
  // so this local vector can go afterwards.
  build(numTriangles, primitives.data(), branchingFactor, leafSize, maxDepth);
}

// For primitives of other kinds or with records computed beforehand; the leaves will hold
// positions in this array.
BVTree::BVTree(int numPrimitives, const BVPrimitive* primitives, int branchingFactor, int leafSize,
               int maxDepth) {
  checkBuildParameters(numPrimitives, primitives, branchingFactor);
  build(numPrimitives, primitives, branchingFactor, leafSize, maxDepth);
}

BVTree::BVTree(const BVTree& other)
    : nodes(other.nodes), primitiveOrder(other.primitiveOrder), nodeRanges(other.nodeRanges) {
  // The member copy has duplicated the pointers of the other tree. They are cleared before
  // anything is allocated, so that a failure midway frees only lists made here.
  for (Node& node : nodes) node.indices = nullptr;
  try {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Node& source = other.nodes[i];
      const int length = std::abs(source.count);
      nodes[i].indices = allocateIndices(length);
      if (length > 0) std::memcpy(nodes[i].indices, source.indices, sizeof(int) * static_cast<std::size_t>(length));
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the lists copied so
    // far are released by hand.
    release();
    throw;
  }
}

BVTree::BVTree(BVTree&& other) noexcept
    : nodes(std::move(other.nodes)),
      primitiveOrder(std::move(other.primitiveOrder)),
      nodeRanges(std::move(other.nodeRanges)) {
  // Leaves the source without nodes, so that its destructor cannot free the lists that now belong
  // here.
  other.nodes.clear();
}

// The argument is taken by value, so a copy that fails does so before this tree is touched. The
// swap hands the old lists to the parameter, whose destructor frees them.
BVTree& BVTree::operator=(BVTree other) noexcept {
  std::swap(nodes, other.nodes);
  std::swap(primitiveOrder, other.primitiveOrder);
  std::swap(nodeRanges, other.nodeRanges);
  return *this;
}

BVTree::~BVTree() { release(); }

void BVTree::release() noexcept {
  for (Node& node : nodes) freeIndices(node);
}

// The result points into primitiveOrder and is valid only while that array is unchanged. A stored
// range of 3 to 8 gives 5 primitives starting at entry 3.
std::pair<int, const int*> BVTree::primitivesUnder(int node) const {
  ORVANE_CHECK(node >= 0 && node < numNodes(), "BVTree: node {} is outside the {} nodes", node, numNodes());
  const auto& range = nodeRanges[static_cast<std::size_t>(node)];
  return {range.second - range.first, primitiveOrder.data() + range.first};
}

void BVTree::build(int numPrimitives, const BVPrimitive* primitives, int branchingFactor,
                   int leafSize, int maxDepth) {
  try {
    Builder(nodes, primitives, numPrimitives, branchingFactor, leafSize, maxDepth).run();
    // Comes before the next steps because the primitive ranges are indexed by the final node
    // numbers.
    renumberBreadthFirst();
    assignChildSlots();
    buildPrimitiveOrder();
  } catch (...) {
    release();
    throw;
  }
}

// The slots handed out by the tasks depend on their timing. Numbering by tree structure removes
// that dependence and gives each parent a smaller number than its children, which fitPrimitives
// relies on.
void BVTree::renumberBreadthFirst() {
  const int count = numNodes();
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(count));
  order.push_back(0);
  // The list serves as its own queue and grows while it is read, hence the index instead of an
  // iterator. Leaves add nothing, as their counts are not positive.
  for (std::size_t head = 0; head < order.size(); ++head) {
    const Node& node = nodes[static_cast<std::size_t>(order[head])];
    for (int c = 0; c < node.count; ++c) order.push_back(node.indices[c]);
  }
  std::vector<int> newIndex(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) newIndex[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = i;

  std::vector<Node> renumbered(static_cast<std::size_t>(count));
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), [&](const tbb::blocked_range<int>& range) {
    for (int i = range.begin(); i != range.end(); ++i) {
      Node node = nodes[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
      node.index = i;
      if (node.parent >= 0) node.parent = newIndex[static_cast<std::size_t>(node.parent)];
      // Rewrites the list in place; this is free of races because a list belongs to exactly one
      // node and a node to one iteration.
      for (int c = 0; c < node.count; ++c) node.indices[c] = newIndex[static_cast<std::size_t>(node.indices[c])];
      renumbered[static_cast<std::size_t>(i)] = node;
    }
  });
  // The lists moved over with their nodes; the old array no longer owns any.
  nodes.swap(renumbered);
}

void BVTree::assignChildSlots() {
  // A slot is a node's position in its parent's child list, and the root, which has no parent,
  // gets -1.
  nodes[0].slot = -1;
  for (const Node& node : nodes) {
    for (int c = 0; c < node.count; ++c) nodes[static_cast<std::size_t>(node.indices[c])].slot = c;
  }
}

// Lists the primitives leaf by leaf in depth-first order, so that those below any node form one
// contiguous range. primitivesUnder can then answer without walking the tree.
void BVTree::buildPrimitiveOrder() {
  primitiveOrder.clear();
  if (primitiveOrder.capacity() < 1000) primitiveOrder.reserve(1000);
  nodeRanges.assign(nodes.size(), {0, 0});
  // Depth-first with an explicit stack of (node, next child).
  std::vector<std::pair<int, int>> stack{{0, 0}};
  nodeRanges[0].first = 0;
  while (!stack.empty()) {
    auto& [index, next] = stack.back();
    const Node& node = nodes[static_cast<std::size_t>(index)];
    if (node.count <= 0) {
      // Subtracting the negative count gives the end of the leaf's list; a count of 0 inserts
      // nothing.
      primitiveOrder.insert(primitiveOrder.end(), node.indices, node.indices - node.count);
    } else if (next < node.count) {
      // The child counter is advanced before the push, because emplace_back may move the stack and
      // leave index and next dangling. The loop continues at once and fetches them anew.
      const int child = node.indices[next++];
      nodeRanges[static_cast<std::size_t>(child)].first = static_cast<int>(primitiveOrder.size());
      stack.emplace_back(child, 0);
      continue;
    }
    // Reached when a leaf has been copied or the last child is done, so the range closes after
    // everything below the node.
    nodeRanges[static_cast<std::size_t>(index)].second = static_cast<int>(primitiveOrder.size());
    stack.pop_back();
  }
}

// One box per node, indexed by node number. Until the first fit they hold the default unit box.
BoundingVolumes<AABB>::BoundingVolumes(const BVTree& tree)
    : boxes(static_cast<std::size_t>(tree.numNodes())) {}

BoundingVolumes<AABB>::~BoundingVolumes() = default;

void BoundingVolumes<AABB>::fit(int numVertices, const double* positions, int numTriangles,
                                const int* triangles, const BVTree& tree, bool leavesAlreadyFitted) {
  fitPrimitives(3, numVertices, positions, numTriangles, triangles, tree, leavesAlreadyFitted);
}

void BoundingVolumes<AABB>::fitTets(int numVertices, const double* positions, int numTets,
                                    const int* tets, const BVTree& tree, bool leavesAlreadyFitted) {
  fitPrimitives(4, numVertices, positions, numTets, tets, tree, leavesAlreadyFitted);
}

void BoundingVolumes<AABB>::fitNode(int node, int numVertices, const double* positions,
                                    int numTriangles, const int* triangles, const BVTree& tree) {
  fitOneNode(3, node, numVertices, positions, numTriangles, triangles, tree);
}

void BoundingVolumes<AABB>::fitTetNode(int node, int numVertices, const double* positions,
                                       int numTets, const int* tets, const BVTree& tree) {
  fitOneNode(4, node, numVertices, positions, numTets, tets, tree);
}

namespace {

// Catches boxes made for another tree and primitive lists of another length, either of which would
// lead to reads or writes out of bounds.
void checkFitInput(const std::vector<AABB>& boxes, const BVTree& tree, int numPrimitives,
                   const int* primitives) {
  ORVANE_CHECK(boxes.size() == static_cast<std::size_t>(tree.numNodes()),
               "BVTree fit: {} boxes for a tree of {} nodes", boxes.size(), tree.numNodes());
  ORVANE_CHECK(numPrimitives == tree.numPrimitives(),
               "BVTree fit: {} primitives given for a tree over {}", numPrimitives,
               tree.numPrimitives());
  ORVANE_CHECK(numPrimitives == 0 || primitives != nullptr, "BVTree fit: no primitive indices");
}

}  // namespace

// Fits the leaves from the vertex positions and then each internal node from its children. With
// leavesAlreadyFitted the index check and the leaf pass are skipped, so the caller must have
// brought every leaf box up to date.
void BoundingVolumes<AABB>::fitPrimitives(int corners, int numVertices, const double* positions,
                                          int numPrimitives, const int* primitives,
                                          const BVTree& tree, bool leavesAlreadyFitted) {
  checkFitInput(boxes, tree, numPrimitives, primitives);
  if (!leavesAlreadyFitted) {
    checkVertexIndices("BVTree fit", numVertices, positions, numPrimitives, corners, primitives);
  }
  const int count = tree.numNodes();
  // Leaves are independent of each other: fit them in parallel. Every box is
  // the exact component-wise minimum and maximum, so the order of the work
  // does not change the result.
  if (!leavesAlreadyFitted) {
    tbb::parallel_for(tbb::blocked_range<int>(0, count, 512), [&](const tbb::blocked_range<int>& range) {
      for (int i = range.begin(); i != range.end(); ++i) {
        const BVTree::Node& node = tree.nodes[static_cast<std::size_t>(i)];
        if (node.count >= 0) continue;
        // As AABB::fromIndexedPoints over the gathered corners, inlined.
        double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        for (int k = 0; k < -node.count; ++k) {
          // A leaf stores primitive numbers, so the vertex numbers are looked up corners entries
          // at a time: tetrahedron 5 starts at entry 20.
          const int* corner = primitives + static_cast<std::ptrdiff_t>(corners) * node.indices[k];
          for (int c = 0; c < corners; ++c) {
            const double* p = positions + 3 * static_cast<std::ptrdiff_t>(corner[c]);
            for (int axis = 0; axis < 3; ++axis) {
              lo[axis] = std::min(lo[axis], p[axis]);
              hi[axis] = std::max(hi[axis], p[axis]);
            }
          }
        }
        boxes[static_cast<std::size_t>(i)] = AABB(Eigen::Vector3d(lo[0], lo[1], lo[2]), Eigen::Vector3d(hi[0], hi[1], hi[2]));
      }
    });
  }
  // Breadth-first numbering: one backward sweep meets children before parents.
  for (int i = count - 1; i >= 0; --i) {
    const BVTree::Node& node = tree.nodes[static_cast<std::size_t>(i)];
    if (node.count <= 0) continue;
    AABB& box = boxes[static_cast<std::size_t>(i)];
    box = AABB::empty();
    for (int c = 0; c < node.count; ++c) {
      const AABB& child = boxes[static_cast<std::size_t>(node.indices[c])];
      for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min(box.min[k], child.min[k]);
        box.max[k] = std::max(box.max[k], child.max[k]);
      }
    }
  }
}

// Fits one node directly from the vertices of all primitives below it, not from its children's
// boxes. It therefore needs no earlier fit, and it leaves the boxes of ancestors and descendants
// as they were.
void BoundingVolumes<AABB>::fitOneNode(int corners, int node, int numVertices,
                                       const double* positions, int numPrimitives,
                                       const int* primitives, const BVTree& tree) {
  checkFitInput(boxes, tree, numPrimitives, primitives);
  const auto [count, under] = tree.primitivesUnder(node);
  std::set<int> vertices;
  for (int k = 0; k < count; ++k) {
    const int* corner = primitives + static_cast<std::ptrdiff_t>(corners) * under[k];
    for (int c = 0; c < corners; ++c) {
      ORVANE_CHECK(corner[c] >= 0 && corner[c] < numVertices,
                   "BVTree fit: vertex index {} of primitive {} is outside the {} vertices",
                   corner[c], under[k], numVertices);
      // The set keeps a vertex shared by several primitives once. All indices are checked before
      // the box is written, so a refused list leaves it unchanged.
      vertices.insert(corner[c]);
    }
  }
  AABB::fromIndexSet(boxes[static_cast<std::size_t>(node)], numVertices, positions, vertices);
}
