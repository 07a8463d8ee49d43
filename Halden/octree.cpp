#include "Halden/octree.h"

#include <cmath>
#include <numeric>

#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"

using Eigen::Vector3d;

namespace {
/// Nodes with at least this many triangles build their children in parallel.
constexpr int parallelBuildThreshold = 2048;
/// Nodes with at least this many triangles sort them into the children in parallel.
constexpr int parallelDistributeThreshold = 1 << 16;
}  // namespace

bool Sphere::intersectsBox(const BoundingBox& box) const {
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    if (box.bmin[axis] > center[axis]) {
      const double d = box.bmin[axis] - center[axis];
      sum += d * d;
    }
    if (center[axis] > box.bmax[axis]) {
      const double d = center[axis] - box.bmax[axis];
      sum += d * d;
    }
  }
  return radius * radius >= sum;
}

template <class Triangle>
std::atomic<int> Octree<Triangle>::reportLevel{0};
template <class Triangle>
std::atomic<int> Octree<Triangle>::overfullCellCount{0};
template <class Triangle>
std::atomic<int> Octree<Triangle>::maxTrianglesInOverfullCell{0};

template <class Triangle>
Octree<Triangle>::Octree(int maxDepth, int depth) : maxDepth_(maxDepth), depth_(depth) {
  ORVANE_CHECK(maxDepth <= octreeDepthLimit, "Octree: the maximum depth {} is above the limit of {}",
               maxDepth, octreeDepthLimit);
}

template <class Triangle>
Octree<Triangle>::~Octree() = default;

template <class Triangle>
BoundingBox Octree<Triangle>::rootBox(const std::vector<Triangle>& triangles) {
  BoundingBox box(triangles);
  box.expand(1.05);
  // A flat mesh gives an axis of zero extent; halving it separates nothing and
  // would store every triangle in both halves at every level.
  const double widest = box.halfSides.maxCoeff();
  if (!triangles.empty() && std::isfinite(widest)) {
    for (int axis = 0; axis < 3; ++axis) {
      if (box.halfSides[axis] == 0.0) {
        const double half = widest > 0.0 ? widest : 1.0;
        box.bmin[axis] = box.center[axis] - half;
        box.bmax[axis] = box.center[axis] + half;
      }
    }
    box.updateCenterAndHalfSides();
  }
  return box;
}

template <class Triangle>
bool Octree<Triangle>::build(std::vector<Triangle> triangles, int maxTrianglesPerCell) {
  const BoundingBox box = rootBox(triangles);
  return build(std::move(triangles), box, maxTrianglesPerCell);
}

template <class Triangle>
bool Octree<Triangle>::build(std::vector<Triangle> triangles, const BoundingBox& box,
                             int maxTrianglesPerCell) {
  checkBox(triangles, box);
  // The subtree is sorted by index lists; records are copied into leaves only.
  std::vector<int> indices(triangles.size());
  std::iota(indices.begin(), indices.end(), 0);
  return buildNode(triangles, indices, box, maxTrianglesPerCell, 0, boundedBuild(triangles, box));
}

template <class Triangle>
void Octree<Triangle>::checkBox(const std::vector<Triangle>& triangles, const BoundingBox& box) {
  // Cells of a box that is not finite are not boxes at all: every test against
  // them fails or passes at random.
  ORVANE_CHECK(triangles.empty() || (box.bmin.allFinite() && box.bmax.allFinite() &&
                                     box.center.allFinite() && box.halfSides.allFinite()),
               "Octree: the box ({}) to ({}) is not finite; the triangles span more than doubles can hold",
               box.bmin.transpose(), box.bmax.transpose());
}

template <class Triangle>
bool Octree<Triangle>::boundedBuild(const std::vector<Triangle>& all, const BoundingBox& root) {
  // Child boxes lie within the root box, so their centres and half sides stay
  // within its corners' magnitude too.
  const auto bounded = [](const Vector3d& v, double limit) {
    return std::abs(v[0]) <= limit && std::abs(v[1]) <= limit && std::abs(v[2]) <= limit;  // false for NaN
  };
  if (!bounded(root.bmin, 0x1p299) || !bounded(root.bmax, 0x1p299)) return false;
  for (const Triangle& t : all) {
    if (!bounded(t.p0, 0x1p298) || !bounded(t.p1, 0x1p298) || !bounded(t.p2, 0x1p298)) return false;
  }
  return true;
}

template <class Triangle>
void Octree<Triangle>::distribute(const std::vector<Triangle>& all, const int* first, const int* last,
                                  const std::array<BoundingBox, 8>& childBoxes, bool bounded,
                                  std::array<std::vector<int>, 8>& lists) {
  // In a bounded build, a child box with a centre or half side coordinate of
  // 2^-300 or more gives every test against it a largest magnitude in the
  // range where the test scales nothing.
  bool unscaled[8];
  for (int c = 0; c < 8; ++c) {
    const BoundingBox& box = childBoxes[c];
    unscaled[c] = bounded && std::max(box.center.cwiseAbs().maxCoeff(), box.halfSides.cwiseAbs().maxCoeff()) >= 0x1p-300;
  }
  for (const int* t = first; t != last; ++t) {
    const Triangle& triangle = all[*t];
    const Vector3d lo = triangle.p0.cwiseMin(triangle.p1).cwiseMin(triangle.p2);
    const Vector3d hi = triangle.p0.cwiseMax(triangle.p1).cwiseMax(triangle.p2);
    // The overlap test's own first step (the box axes) on the triangle's
    // extent: rounding is monotone, so min(p - c) = min(p) - c, and the
    // children skipped here are exactly those the test rejects first. On each
    // axis a child takes the lower or the upper half, with the centre and half
    // side there of child 0 or child 2^axis, so six comparisons serve all
    // eight children.
    bool apartOnAxis[3][2];
    for (int axis = 0; axis < 3; ++axis) {
      for (int half = 0; half < 2; ++half) {
        const BoundingBox& box = childBoxes[half << axis];
        apartOnAxis[axis][half] = lo[axis] - box.center[axis] > box.halfSides[axis] ||
                                  hi[axis] - box.center[axis] < -box.halfSides[axis];
      }
    }
    for (int c = 0; c < 8; ++c) {
      const BoundingBox& box = childBoxes[c];
      const bool apart = apartOnAxis[0][c & 1] || apartOnAxis[1][(c >> 1) & 1] || apartOnAxis[2][(c >> 2) & 1];
      if (apart || !(unscaled[c] ? triangleBoxOverlapUnscaled(triangle, box) : triangleBoxOverlap(triangle, box))) {
        continue;
      }
      // One allocation a list: a child holds at most the whole range.
      if (lists[c].empty()) lists[c].reserve(static_cast<std::size_t>(last - first));
      lists[c].push_back(*t);
    }
  }
}

template <class Triangle>
bool Octree<Triangle>::split(const std::vector<Triangle>& all, const std::vector<int>& indices, const BoundingBox& box,
                             int depth, int maxDepth, int maxTrianglesPerCell, int wholeCopySplits, bool bounded,
                             std::array<BoundingBox, 8>& childBoxes, std::array<std::vector<int>, 8>& lists,
                             std::array<int, 8>& childSplits) {
  const int count = static_cast<int>(indices.size());
  if (count <= maxTrianglesPerCell || depth >= maxDepth) return false;
  childBoxes = childBoxesOf(box);
  if (count < parallelDistributeThreshold) {
    distribute(all, indices.data(), indices.data() + count, childBoxes, bounded, lists);
  } else {
    // Blocks sorted side by side, then joined in block order: the lists are
    // those of one pass in triangle order.
    const int blocks = (count + parallelDistributeThreshold / 4 - 1) / (parallelDistributeThreshold / 4);
    std::vector<std::array<std::vector<int>, 8>> blockLists(static_cast<std::size_t>(blocks));
    tbb::parallel_for(0, blocks, [&](int b) {
      const int first = static_cast<int>(static_cast<long long>(count) * b / blocks);
      const int last = static_cast<int>(static_cast<long long>(count) * (b + 1) / blocks);
      distribute(all, indices.data() + first, indices.data() + last, childBoxes, bounded, blockLists[b]);
    });
    for (int c = 0; c < 8; ++c) {
      std::size_t size = 0;
      for (const auto& block : blockLists) size += block[c].size();
      lists[c].reserve(size);
      for (const auto& block : blockLists) lists[c].insert(lists[c].end(), block[c].begin(), block[c].end());
    }
  }
  // A split that copies every record into two or more children separates
  // nothing there (copies of one face, faces through one line). It is allowed
  // once for a set of records, since finer cells may still part them; the
  // second time the cell stays a leaf, or such records would fill every cell
  // they touch down to the maximum depth.
  int wholeCopies = 0;
  for (const auto& list : lists) wholeCopies += static_cast<int>(list.size()) == count;
  if (wholeCopySplits > 0 && wholeCopies >= 2) {
    for (auto& list : lists) std::vector<int>().swap(list);
    return false;
  }
  // The count of such splits carries on while a child keeps every record.
  for (int c = 0; c < 8; ++c) {
    childSplits[c] = static_cast<int>(lists[c].size()) == count ? wholeCopySplits + (wholeCopies >= 2) : 0;
  }
  return true;
}

template <class Triangle>
bool Octree<Triangle>::buildNode(const std::vector<Triangle>& all, std::vector<int>& indices,
                                 const BoundingBox& box, int maxTrianglesPerCell, int wholeCopySplits, bool bounded) {
  box_ = box;
  const int count = static_cast<int>(indices.size());
  std::array<std::vector<int>, 8> lists;
  std::array<BoundingBox, 8> childBoxes;
  std::array<int, 8> childSplits{};
  const bool split =
      Octree::split(all, indices, box, depth_, maxDepth_, maxTrianglesPerCell, wholeCopySplits, bounded, childBoxes,
                    lists, childSplits);
  if (split) {
    std::vector<int>().swap(indices);
    for (int c = 0; c < 8; ++c) {
      if (!lists[c].empty()) children_[c] = std::make_unique<Octree>(maxDepth_, depth_ + 1);
    }
    const auto buildChild = [&](int c) {
      const bool built =
          children_[c]->buildNode(all, lists[c], childBoxes[c], maxTrianglesPerCell, childSplits[c], bounded);
      std::vector<int>().swap(lists[c]);
      return built;
    };
    // Subtrees are independent, so large ones are built side by side; the tree
    // is the same whatever the thread count. Reporting builds stay serial so
    // that their messages keep the child order.
    if (count >= parallelBuildThreshold && reportLevel.load() == 0) {
      std::atomic<bool> built{true};
      tbb::parallel_for(0, 8, [&](int c) {
        if (children_[c] && !buildChild(c)) built = false;
      });
      return built.load();
    }
    for (int c = 0; c < 8; ++c) {
      if (children_[c] && !buildChild(c)) return false;
    }
    return true;
  }

  triangles_.reserve(indices.size());
  for (int t : indices) triangles_.push_back(all[t]);
  if (depth_ >= maxDepth_ && count > maxTrianglesPerCell) reportOverfullLeaf(count, maxTrianglesPerCell);
  return true;
}

template <class Triangle>
void Octree<Triangle>::reportOverfullLeaf(int count, int maxTrianglesPerCell) const {
  const int level = reportLevel.load();
  if (level != 1 && level != 2) return;
  const auto warn = [&] {
    ORVANE_LOG(corelog::Verbosity_WARNING,
               "Warning: cube max depth ({}) reached with more triangles per cell ({}) than requested ({})",
               maxDepth_, count, maxTrianglesPerCell);
  };
  if (level == 2) {
    warn();
    return;
  }
  const int overfull = ++overfullCellCount;
  if (overfull <= 5) warn();
  if (overfull == 5) {
    ORVANE_LOG(corelog::Verbosity_WARNING, "(suppressing further max depth warning messages)");
  }
  int largest = maxTrianglesInOverfullCell.load();
  while (count > largest && !maxTrianglesInOverfullCell.compare_exchange_weak(largest, count)) {
  }
}

template <class Triangle>
std::array<BoundingBox, 8> Octree<Triangle>::childBoxesOf(const BoundingBox& box) {
  std::array<BoundingBox, 8> boxes;
  const Vector3d& lo = box.bmin;
  const Vector3d& mid = box.center;
  const Vector3d& hi = box.bmax;
  for (int i = 0; i < 8; ++i) {
    BoundingBox& child = boxes[i];
    // Bit 1 selects the lower y half.
    const bool upper[3] = {(i & 1) != 0, (i & 2) == 0, (i & 4) != 0};
    for (int axis = 0; axis < 3; ++axis) {
      child.bmin[axis] = upper[axis] ? mid[axis] : lo[axis];
      child.bmax[axis] = upper[axis] ? hi[axis] : mid[axis];
    }
    child.updateCenterAndHalfSides();
    child.verify();
  }
  return boxes;
}

template <class Triangle>
void Octree<Triangle>::collectTrianglesAlongSegment(const Vector3d& s0, const Vector3d& s1,
                                                    std::vector<const Triangle*>& triangles,
                                                    std::vector<Vector3d>* points) const {
  Vector3d entry;
  if (!box_.intersectsSegment(s0, s1, entry)) return;
  if (!triangles_.empty()) {
    for (const Triangle& triangle : triangles_) {
      Vector3d point;
      if (triangle.intersectSegment(s0, s1, point) != 1) continue;
      triangles.push_back(&triangle);
      if (points != nullptr) points->push_back(point);
    }
    return;
  }
  for (const auto& child : children_) {
    if (child) child->collectTrianglesAlongSegment(s0, s1, triangles, points);
  }
}

template <class Triangle>
void Octree<Triangle>::collectTrianglesInSphere(const Sphere& sphere,
                                                std::vector<const Triangle*>& triangles) const {
  if (!sphere.intersectsBox(box_)) return;
  if (!triangles_.empty()) {
    for (const Triangle& triangle : triangles_) triangles.push_back(&triangle);
    return;
  }
  for (const auto& child : children_) {
    if (child) child->collectTrianglesInSphere(sphere, triangles);
  }
}

template class Octree<IndexedTriangle>;
template class Octree<FramedTriangle>;
template class Octree<PseudoNormalTriangle>;
