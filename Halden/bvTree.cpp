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

#include <Eigen/Dense>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/tbb_allocator.h>

#include "Core/ErrorHandling.h"
#include "Halden/matrix3x3.h"

namespace {

constexpr int kMaxBranchingFactor = 64;

// Index lists and build scratch go through TBB's allocator, which hands them to
// the scalable allocator.
using IndexAllocator = tbb::tbb_allocator<int>;
template <typename T>
using ScratchVector = std::vector<T, tbb::tbb_allocator<T>>;

int* allocateIndices(int count) {
  if (count <= 0) return nullptr;
  return IndexAllocator().allocate(static_cast<std::size_t>(count));
}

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
  const std::int64_t total = static_cast<std::int64_t>(numPrimitives) * corners;
  for (std::int64_t i = 0; i < total; ++i) {
    const int v = indices[i];
    ORVANE_CHECK(v >= 0 && v < numVertices,
                 "{}: vertex index {} of primitive {} is outside the {} vertices", what, v,
                 i / corners, numVertices);
  }
}

// The top-down build. Each task touches only its own spans of the two index
// buffers and of the projections; the node array is grown and written under
// the mutex because growing may move it.
class Builder {
public:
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
    spawnThreshold_ = b * b * b * b * static_cast<std::int64_t>(leafSize);
  }

  void run() {
    const int n = static_cast<int>(first_.size());
    nodes_.reserve(static_cast<std::size_t>(n / std::max(leafSize_, 1)) + 1);
    nodes_.emplace_back();
    tbb::task_group group;
    try {
      group.run_and_wait([&] { buildSubtree(group, Job{first_.data(), second_.data(), projections_.data(), n, 0, -1, 0}); });
    } catch (...) {
      group.wait();
      throw;
    }
  }

private:
  struct Job {
    int* current;   // the node's primitives
    int* scratch;   // where its children's primitives go
    double* projections;
    int size;
    int node, parent, depth;
  };

  // Builds a subtree depth-first with an explicit stack (no recursion, so
  // degenerate inputs cannot exhaust the thread's stack); large children go
  // to the task group.
  void buildSubtree(tbb::task_group& group, const Job& root) {
    std::vector<Job> pending{root};
    while (!pending.empty()) {
      const Job job = pending.back();
      pending.pop_back();
      buildNode(group, job, pending);
    }
  }

  void buildNode(tbb::task_group& group, const Job& job, std::vector<Job>& pending) {
    BVTree::Node record;
    record.index = job.node;
    record.parent = job.parent;
    record.depth = job.depth;

    int counts[kMaxBranchingFactor];
    int nonEmpty = 0;
    if (job.size > leafSize_ && job.depth < maxDepth_) {
      double axis[3], center[3];
      principalAxis(job, axis, center);
      binPrimitives(job, axis, center, counts);
      for (int k = 0; k < branching_; ++k) nonEmpty += counts[k] > 0;
    }

    if (nonEmpty < 2) {
      record.count = job.size == 0 ? 0 : -job.size;
      record.indices = allocateIndices(job.size);
      std::copy(job.current, job.current + job.size, record.indices);
      store(record);
      return;
    }

    int firstChild;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      firstChild = static_cast<int>(nodes_.size());
      nodes_.resize(nodes_.size() + static_cast<std::size_t>(nonEmpty));
    }
    record.count = nonEmpty;
    record.indices = allocateIndices(nonEmpty);
    for (int c = 0; c < nonEmpty; ++c) record.indices[c] = firstChild + c;
    // Stored before the children are built so that an exception leaves no
    // list unowned.
    store(record);

    int offset = 0, child = firstChild;
    for (int k = 0; k < branching_; ++k) {
      if (counts[k] == 0) continue;
      // The buffers swap roles from one level to the next.
      const Job sub{job.scratch + offset, job.current + offset, job.projections + offset,
                    counts[k], child, job.node, job.depth + 1};
      if (counts[k] < spawnThreshold_) {
        pending.push_back(sub);
      } else {
        group.run([this, &group, sub] { buildSubtree(group, sub); });
      }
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
    double total = 0.0;
    Eigen::Vector3d weighted = Eigen::Vector3d::Zero(), plain = Eigen::Vector3d::Zero();
    for (int i = 0; i < job.size; ++i) {
      const BVPrimitive& p = primitives_[job.current[i]];
      const Eigen::Vector3d g(p.centroid[0], p.centroid[1], p.centroid[2]);
      total += p.weight;
      weighted += p.weight * g;
      plain += g;
    }
    const bool useWeights = total > 0.0;
    const Eigen::Vector3d g = useWeights ? Eigen::Vector3d(weighted / total)
                                         : Eigen::Vector3d(plain / static_cast<double>(job.size));
    Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
    for (int i = 0; i < job.size; ++i) {
      const BVPrimitive& p = primitives_[job.current[i]];
      const Eigen::Vector3d d = g - Eigen::Vector3d(p.centroid[0], p.centroid[1], p.centroid[2]);
      // Parallel-axis theorem: the primitive's own tensor moved to g.
      const Eigen::Matrix3d shift = d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose();
      if (useWeights) {
        Eigen::Matrix3d own;
        own << p.Ixx, p.Ixy, p.Ixz, p.Ixy, p.Iyy, p.Iyz, p.Ixz, p.Iyz, p.Izz;
        inertia += own + p.weight * shift;
      } else {
        inertia += shift;
      }
    }
    double rowMajor[9], eigenvalues[3], eigenvectors[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) rowMajor[3 * r + c] = inertia(r, c);
    symmetricEigenDecomposition3x3(rowMajor, eigenvalues, eigenvectors);
    for (int k = 0; k < 3; ++k) {
      axis[k] = eigenvectors[6 + k];
      center[k] = g[k];
    }
  }

  // Projects the primitives on the axis and scatters them into the node's span
  // of the scratch buffer, bin by bin, keeping the input order within a bin.
  void binPrimitives(const Job& job, const double* axis, const double* center, int* counts) const {
    double smin = DBL_MAX, smax = -DBL_MAX;
    for (int i = 0; i < job.size; ++i) {
      const double* g = primitives_[job.current[i]].centroid;
      const double s = (g[0] - center[0]) * axis[0] + (g[1] - center[1]) * axis[1] +
                       (g[2] - center[2]) * axis[2];
      job.projections[i] = s;
      if (s < smin) smin = s;
      if (s > smax) smax = s;
    }
    double upper[kMaxBranchingFactor];
    for (int k = 0; k + 1 < branching_; ++k) {
      const double t = static_cast<double>(k + 1) / branching_;
      upper[k] = (1.0 - t) * smin + t * smax;
    }
    // The first bin whose upper bound holds the value; the last bin takes the
    // rest, NaN included.
    const auto binOf = [&](double s) {
      for (int k = 0; k + 1 < branching_; ++k) {
        if (s <= upper[k]) return k;
      }
      return branching_ - 1;
    };
    std::fill(counts, counts + branching_, 0);
    for (int i = 0; i < job.size; ++i) ++counts[binOf(job.projections[i])];
    int starts[kMaxBranchingFactor];
    int running = 0;
    for (int k = 0; k < branching_; ++k) {
      starts[k] = running;
      running += counts[k];
    }
    for (int i = 0; i < job.size; ++i) job.scratch[starts[binOf(job.projections[i])]++] = job.current[i];
  }

  std::vector<BVTree::Node>& nodes_;
  const BVPrimitive* primitives_;
  int branching_, leafSize_, maxDepth_;
  std::int64_t spawnThreshold_ = 0;
  ScratchVector<int> first_, second_;
  ScratchVector<double> projections_;
  std::mutex mutex_;
};

}  // namespace

void computeTrianglePrimitive(BVPrimitive& out, const double* a, const double* b, const double* c) {
  const Eigen::Vector3d pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]);
  const double weight = 0.5 * (pb - pa).cross(pc - pa).norm();
  const Eigen::Vector3d g = (pa + pb + pc) / 3.0;
  const Eigen::Vector3d p[3] = {pa - g, pb - g, pc - g};
  // Area means of u*v over the triangle.
  double S[3][3];
  for (int u = 0; u < 3; ++u) {
    for (int v = 0; v < 3; ++v) {
      double same = 0.0, cross = 0.0;
      for (int i = 0; i < 3; ++i) {
        same += p[i][u] * p[i][v];
        for (int j = 0; j < 3; ++j) {
          if (j != i) cross += p[i][u] * p[j][v];
        }
      }
      S[u][v] = (2.0 * same + cross) / 12.0;
    }
  }
  out.weight = weight;
  for (int k = 0; k < 3; ++k) out.centroid[k] = g[k];
  out.Ixx = weight * (S[1][1] + S[2][2]);
  out.Iyy = weight * (S[0][0] + S[2][2]);
  out.Izz = weight * (S[0][0] + S[1][1]);
  out.Ixy = -weight * S[0][1];
  out.Ixz = -weight * S[0][2];
  out.Iyz = -weight * S[1][2];
}

void computeTetPrimitive(BVPrimitive& out, const double* a, const double* b, const double* c,
                         const double* d) {
  const Eigen::Vector3d pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]),
      pd(d[0], d[1], d[2]);
  Eigen::Matrix3d edges;
  edges << pb - pa, pc - pa, pd - pa;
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
  build(numTriangles, primitives.data(), branchingFactor, leafSize, maxDepth);
}

BVTree::BVTree(int numPrimitives, const BVPrimitive* primitives, int branchingFactor, int leafSize,
               int maxDepth) {
  checkBuildParameters(numPrimitives, primitives, branchingFactor);
  build(numPrimitives, primitives, branchingFactor, leafSize, maxDepth);
}

BVTree::BVTree(const BVTree& other)
    : nodes(other.nodes), primitiveOrder(other.primitiveOrder), nodeRanges(other.nodeRanges) {
  for (Node& node : nodes) node.indices = nullptr;
  try {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const Node& source = other.nodes[i];
      const int length = std::abs(source.count);
      nodes[i].indices = allocateIndices(length);
      if (length > 0) std::memcpy(nodes[i].indices, source.indices, sizeof(int) * static_cast<std::size_t>(length));
    }
  } catch (...) {
    release();
    throw;
  }
}

BVTree::BVTree(BVTree&& other) noexcept
    : nodes(std::move(other.nodes)),
      primitiveOrder(std::move(other.primitiveOrder)),
      nodeRanges(std::move(other.nodeRanges)) {
  other.nodes.clear();
}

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

std::pair<int, const int*> BVTree::primitivesUnder(int node) const {
  ORVANE_CHECK(node >= 0 && node < numNodes(), "BVTree: node {} is outside the {} nodes", node, numNodes());
  const auto& range = nodeRanges[static_cast<std::size_t>(node)];
  return {range.second - range.first, primitiveOrder.data() + range.first};
}

void BVTree::build(int numPrimitives, const BVPrimitive* primitives, int branchingFactor,
                   int leafSize, int maxDepth) {
  try {
    Builder(nodes, primitives, numPrimitives, branchingFactor, leafSize, maxDepth).run();
    renumberBreadthFirst();
    assignChildSlots();
    buildPrimitiveOrder();
  } catch (...) {
    release();
    throw;
  }
}

void BVTree::renumberBreadthFirst() {
  const int count = numNodes();
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(count));
  order.push_back(0);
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
      for (int c = 0; c < node.count; ++c) node.indices[c] = newIndex[static_cast<std::size_t>(node.indices[c])];
      renumbered[static_cast<std::size_t>(i)] = node;
    }
  });
  // The lists moved over with their nodes; the old array no longer owns any.
  nodes.swap(renumbered);
}

void BVTree::assignChildSlots() {
  nodes[0].slot = -1;
  for (const Node& node : nodes) {
    for (int c = 0; c < node.count; ++c) nodes[static_cast<std::size_t>(node.indices[c])].slot = c;
  }
}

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
      primitiveOrder.insert(primitiveOrder.end(), node.indices, node.indices - node.count);
    } else if (next < node.count) {
      const int child = node.indices[next++];
      nodeRanges[static_cast<std::size_t>(child)].first = static_cast<int>(primitiveOrder.size());
      stack.emplace_back(child, 0);
      continue;
    }
    nodeRanges[static_cast<std::size_t>(index)].second = static_cast<int>(primitiveOrder.size());
    stack.pop_back();
  }
}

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

void BoundingVolumes<AABB>::fitPrimitives(int corners, int numVertices, const double* positions,
                                          int numPrimitives, const int* primitives,
                                          const BVTree& tree, bool leavesAlreadyFitted) {
  checkFitInput(boxes, tree, numPrimitives, primitives);
  if (!leavesAlreadyFitted) {
    checkVertexIndices("BVTree fit", numVertices, positions, numPrimitives, corners, primitives);
  }
  std::vector<int> gathered;
  gathered.reserve(100);
  std::vector<const AABB*> children;
  children.reserve(16);
  // Breadth-first numbering: one backward sweep visits children before parents.
  for (int i = tree.numNodes() - 1; i >= 0; --i) {
    const BVTree::Node& node = tree.nodes[static_cast<std::size_t>(i)];
    if (node.count < 0) {
      if (leavesAlreadyFitted) continue;
      gathered.clear();
      for (int k = 0; k < -node.count; ++k) {
        const int* corner = primitives + static_cast<std::ptrdiff_t>(corners) * node.indices[k];
        gathered.insert(gathered.end(), corner, corner + corners);
      }
      AABB::fromIndexedPoints(boxes[static_cast<std::size_t>(i)], numVertices, positions,
                              static_cast<int>(gathered.size()), gathered.data());
    } else if (node.count > 0) {
      children.clear();
      for (int c = 0; c < node.count; ++c) children.push_back(&boxes[static_cast<std::size_t>(node.indices[c])]);
      AABB::unionOf(boxes[static_cast<std::size_t>(i)], children);
    }
  }
}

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
      vertices.insert(corner[c]);
    }
  }
  AABB::fromIndexSet(boxes[static_cast<std::size_t>(node)], numVertices, positions, vertices);
}
