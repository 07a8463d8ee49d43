// The triangle-mesh and tet-mesh trees and their point queries.
#include <cfloat>
#include <climits>
#include <cmath>

#include <emmintrin.h>

#include <boost/container/small_vector.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/nearestNeighborQuery.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"

namespace Orvane {

namespace {

// Trees of the engine: 4 bins per split, at most 5 primitives per leaf.
constexpr int kBranchingFactor = 4;
constexpr int kLeafSize = 5;

struct NearestTriangle {
  int triangle = 0;
  int feature = 0;
  Eigen::Vector3d weights = Eigen::Vector3d::Constant(1.0 / 3.0);
  double distance = 0.0;
  int hint = 0;
};

NearestTriangle nearestTriangle(const TriMeshBVTree& tree, const Eigen::Vector3d& point, int hint,
                                double maxDistance) {
  NearestTriangle found;
  found.hint = hint;
  NearestNeighborCounters counters;
  nearestTriangleQuery(point.data(), tree.view.positions.data(), tree.view.numTriangles(),
                       tree.view.triangles.data(), tree.layout, found.triangle, found.feature,
                       found.weights[0], found.weights[1], found.weights[2], found.distance,
                       found.hint, counters, maxDistance);
  return found;
}

Eigen::Vector3d unitFaceNormal(const TriMeshView& view, int t) {
  const Eigen::Vector3d cross = view.triangleCrossProduct(t);
  const double squared = cross.squaredNorm();
  return squared > 0.0 ? Eigen::Vector3d(cross / std::sqrt(squared)) : cross;
}

}  // namespace

TriMeshBVTree::TriMeshBVTree(const TriMeshView& meshView) : view(meshView) {
  tree = std::make_unique<BVTree>(view.numVertices(), view.positions.data(), view.numTriangles(),
                                  view.triangles.data(), kBranchingFactor, kLeafSize, INT_MAX);
  volumes = std::make_unique<BoundingVolumes<AABB>>(*tree);
  layout = NearestNeighborLayout(*tree);
  refit();
}

void TriMeshBVTree::refit() {
  volumes->fit(view.numVertices(), view.positions.data(), view.numTriangles(), view.triangles.data(),
               *tree, false);
  layout.setBoxes(*volumes);
}

ClosestPointResult TriMeshBVTree::closestPoint(const TriMeshAdjacency& adjacency,
                                               const Eigen::Vector3d& point, int hint,
                                               double maxDistance) const {
  // The pseudo-normals index the adjacency by this mesh's vertices and
  // triangles.
  ORVANE_CHECK(adjacency.numVertices() == view.numVertices() &&
                   adjacency.neighbors.size() == static_cast<std::size_t>(view.numTriangles()),
               "TriMeshBVTree: the adjacency of a mesh of {} vertices and {} triangles was given for "
               "one of {} vertices and {} triangles",
               adjacency.numVertices(), adjacency.neighbors.size(), view.numVertices(),
               view.numTriangles());
  NearestTriangle found = nearestTriangle(*this, point, hint, maxDistance);
  if (found.triangle < 0 || found.triangle >= view.numTriangles()) found.triangle = 0;
  if (found.feature > 6) found.feature = 0;

  const int t = found.triangle;
  const Eigen::Vector3i corners = view.triangles.col(t);
  ClosestPointResult result;
  result.point = view.pointFromBarycentric(t, found.weights);
  switch (found.feature) {
    case 0:
    case 1:
    case 2:
      result.normal = view.vertexPseudoNormal(corners[found.feature], adjacency);
      break;
    case 3:
    case 4:
    case 5: {
      const int k = found.feature - 3;
      result.normal = view.edgePseudoNormal(corners[k], corners[(k + 1) % 3], adjacency);
      break;
    }
    default:
      result.normal = unitFaceNormal(view, t);
      break;
  }
  result.inside = (point - result.point).dot(result.normal) < 0.0;
  result.weights = found.weights;
  result.triangleVertices = corners;
  result.triangleIndex = t;
  result.distance = found.distance;
  result.hint = found.hint;
  return result;
}

ClosestPointResult TriMeshBVTree::closestPointFromHint(const Eigen::Vector3d& point, int hint) const {
  const NearestTriangle found = nearestTriangle(*this, point, hint, DBL_MAX);
  ClosestPointResult result;
  result.point = view.pointFromBarycentric(found.triangle, found.weights);
  result.normal = unitFaceNormal(view, found.triangle);
  result.inside = true;
  result.weights = found.weights;
  result.triangleVertices = view.triangles.col(found.triangle);
  result.triangleIndex = found.triangle;
  result.distance = found.distance;
  result.hint = found.hint;
  return result;
}

namespace {

void checkPositions(const VolumetricMesh& tetMesh, const TetMeshBVTree::PositionsView& tetVertexPositions) {
  if (tetVertexPositions.cols() != tetMesh.getNumVertices()) {
    throwCheckFailure("tetVertexPositions.cols() == tetMesh.getNumVertices()",
                      "Mismatched positions buffer dimensions");
  }
  ORVANE_CHECK(tetVertexPositions.cols() == 0 || tetVertexPositions.data() != nullptr,
               "TetMeshBVTree: no positions for {} vertices", tetVertexPositions.cols());
}

// The tree reads every tet's corners from the positions: each must be a vertex.
void checkTets(const VolumetricMesh& mesh) {
  ORVANE_CHECK(mesh.getNumElements() == 0 || mesh.getNumElementVertices() == 4,
               "TetMeshBVTree: the mesh's elements have {} vertices, not 4", mesh.getNumElementVertices());
  mesh.validateVertexIndices();
}

inline Eigen::Vector3d vertexAt(const double* positions, int v) {
  return Eigen::Map<const Eigen::Vector3d>(positions + 3 * static_cast<std::ptrdiff_t>(v));
}

const int* tetIndices(const VolumetricMesh& mesh) {
  return mesh.getNumElements() > 0 ? mesh.getVertexIndices(0) : nullptr;
}

}  // namespace

TetMeshBVTree::TetMeshBVTree(const VolumetricMesh& tetMesh, const PositionsView& tetVertexPositions)
    : positions(tetVertexPositions.data()), mesh(&tetMesh) {
  checkPositions(tetMesh, tetVertexPositions);
  checkTets(tetMesh);
  const int count = narrow<int>(static_cast<std::size_t>(tetMesh.getNumElements()));
  std::vector<BVPrimitive> primitives(static_cast<std::size_t>(count));
  computeTetPrimitives(primitives.data(), positions, count, tetIndices(tetMesh));
  tree = std::make_unique<BVTree>(count, primitives.data(), kBranchingFactor, kLeafSize, INT_MAX);
  volumes = std::make_unique<BoundingVolumes<AABB>>(*tree);
  layout = NearestNeighborLayout(*tree);
  tetBoxes.resize(static_cast<std::size_t>(count));
  leafTetBoxes_.resize(static_cast<std::size_t>(count));
  refitBoxes();
}

TetMeshBVTree::TetMeshBVTree(const TetMeshBVTree& other, int)
    : positions(other.positions),
      mesh(other.mesh),
      tree(std::make_unique<BVTree>(*other.tree)),
      volumes(std::make_unique<BoundingVolumes<AABB>>(*other.volumes)),
      tetBoxes(other.tetBoxes),
      layout(other.layout),
      leafTetBoxes_(other.leafTetBoxes_) {}

TetMeshBVTree::~TetMeshBVTree() = default;

std::unique_ptr<TetMeshBVTree> TetMeshBVTree::clone() const {
  return std::unique_ptr<TetMeshBVTree>(new TetMeshBVTree(*this, 0));
}

void TetMeshBVTree::refit(const PositionsView& newPositions) {
  // The new buffer is read at every corner of every tet: it must hold the
  // mesh's vertices, as at construction.
  checkPositions(*mesh, newPositions);
  positions = newPositions.data();
  refitBoxes();
}

void TetMeshBVTree::refitBoxes() {
  const int n = mesh->getNumVertices();
  const int count = numTets();
  volumes->fitTets(n, positions, count, tetIndices(*mesh), *tree, false);
  layout.setBoxes(*volumes);
  if (count == 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1024), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      AABB::fromIndexedPoints(tetBoxes[static_cast<std::size_t>(t)], n, positions, 4, tetVertices(t));
    }
  });
  const int* order = layout.primitiveOrder.data();
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 4096), [&](const tbb::blocked_range<int>& range) {
    for (int j = range.begin(); j != range.end(); ++j) {
      leafTetBoxes_[static_cast<std::size_t>(j)] = tetBoxes[static_cast<std::size_t>(order[j])];
    }
  });
}

Eigen::Vector4d TetMeshBVTree::tetBarycentricWeights(const Eigen::Vector3d& point, int tet) const {
  const int* v = tetVertices(tet);
  return pointTetBarycentricWeights(point, vertexAt(positions, v[0]), vertexAt(positions, v[1]),
                                    vertexAt(positions, v[2]), vertexAt(positions, v[3]));
}

namespace {

// The four child boxes of a layout group against a point, two per register.
// Bit c: the point lies in child c's closed box, as AABB::contains decides
// (a NaN coordinate is in no box).
inline int groupHolds(const NearestNeighborLayout::Group& group, const double* point) {
  int holds = 0;
  for (int h = 0; h < NearestNeighborLayout::kMaxChildren; h += 2) {
    __m128d in = _mm_cmpeq_pd(_mm_setzero_pd(), _mm_setzero_pd());
    for (int k = 0; k < 3; ++k) {
      const __m128d p = _mm_set1_pd(point[k]);
      in = _mm_and_pd(in, _mm_and_pd(_mm_cmple_pd(_mm_load_pd(&group.min[k][h]), p),
                                     _mm_cmple_pd(p, _mm_load_pd(&group.max[k][h]))));
    }
    holds |= _mm_movemask_pd(in) << h;
  }
  return holds;
}

// AABB::squaredDistance of the point to each child box of a group, rounded
// as it rounds (the larger gap as `above > below ? above : below`, negatives
// to zero with NaN kept, summed x, y, z from 0).
inline void groupSquaredDistances(const NearestNeighborLayout::Group& group, const double* point, double* out) {
  const __m128d zero = _mm_setzero_pd();
  for (int h = 0; h < NearestNeighborLayout::kMaxChildren; h += 2) {
    __m128d sum = zero;
    for (int k = 0; k < 3; ++k) {
      const __m128d p = _mm_set1_pd(point[k]);
      const __m128d above = _mm_sub_pd(p, _mm_load_pd(&group.max[k][h]));
      const __m128d below = _mm_sub_pd(_mm_load_pd(&group.min[k][h]), p);
      const __m128d d = _mm_max_pd(zero, _mm_max_pd(above, below));
      sum = _mm_add_pd(sum, _mm_mul_pd(d, d));
    }
    _mm_storeu_pd(out + h, sum);
  }
}

}  // namespace

TetQueryResult TetMeshBVTree::findEnclosingTet(const Eigen::Vector3d& point) const {
  const double* p = point.data();
  // Most points lie in a tet whose box is at distance 0, and the search below
  // ends at the first such tet in its order: boxes at distance 0 are entered
  // depth first, equally near children last first, a leaf's tets in stored
  // order, and nearer or farther boxes change only how much else it visits.
  // That tet is looked for first, along the distance-0 boxes alone.
  {
    struct Span {
      int first;
      int count;
    };
    boost::container::small_vector<Span, 64> pending;
    if (layout.rootCount != 0 && AABB::squaredDistance(volumes->boxes[0], p) == 0.0) {
      pending.push_back(Span{layout.rootFirst, layout.rootCount});
    }
    const int* order = layout.primitiveOrder.data();
    while (!pending.empty()) {
      const Span span = pending.back();
      pending.pop_back();
      if (span.count < 0) {
        for (int j = span.first; j < span.first - span.count; ++j) {
          if (AABB::squaredDistance(leafTetBoxes_[static_cast<std::size_t>(j)], p) != 0.0) continue;
          const int tet = order[j];
          const Eigen::Vector4d w = tetBarycentricWeights(point, tet);
          if (!w.allFinite() || !(w.minCoeff() >= 0.0)) continue;
          TetQueryResult result;
          result.tetIndex = tet;
          result.vertexIndices = Eigen::Map<const Eigen::Vector4i>(tetVertices(tet));
          result.weights = w;
          return result;
        }
        continue;
      }
      if (span.count == 0) continue;
      const NearestNeighborLayout::Group& group = layout.groups[static_cast<std::size_t>(span.first)];
      double lower[NearestNeighborLayout::kMaxChildren];
      groupSquaredDistances(group, p, lower);
      for (int c = 0; c < span.count; ++c) {
        if (lower[c] == 0.0) pending.push_back(Span{group.first[c], group.count[c]});
      }
    }
  }

  // Candidates: every tet with finite weights whose own box is at the
  // smallest squared distance. A flat tet's weights are not finite: it holds
  // no point and is passed over as if absent, so its sound neighbour is found.
  struct Candidate {
    int tet;
    Eigen::Vector4d weights;
  };
  boost::container::small_vector<Candidate, 16> candidates;
  double bound = DBL_MAX;
  // A candidate at distance 0 with no negative weight is the answer: later
  // tets can neither be nearer nor come before it.
  bool settled = false;
  const auto visit = [&](int tet, const AABB& box) {
    const double cost = AABB::squaredDistance(box, p);
    if (!(cost <= bound)) return;
    const Eigen::Vector4d w = tetBarycentricWeights(point, tet);
    if (!w.allFinite()) return;
    if (cost < bound) candidates.clear();
    candidates.push_back(Candidate{tet, w});
    bound = cost;
    settled = cost == 0.0 && w.minCoeff() >= 0.0;
  };

  // Best first: the nodes within the bound, nearest box on top of the stack,
  // equally near ones in reverse child order; a leaf's tets in stored order.
  struct Entry {
    double lower;
    int first;
    int count;
  };
  boost::container::small_vector<Entry, 64> stack;
  const double rootCost = AABB::squaredDistance(volumes->boxes[0], p);
  if (rootCost <= bound) stack.push_back(Entry{rootCost, layout.rootFirst, layout.rootCount});
  const int* order = layout.primitiveOrder.data();
  while (!stack.empty() && !settled) {
    const Entry entry = stack.back();
    stack.pop_back();
    if (entry.lower > bound) continue;
    if (entry.count < 0) {
      for (int j = entry.first; j < entry.first - entry.count && !settled; ++j) {
        visit(order[j], leafTetBoxes_[static_cast<std::size_t>(j)]);
      }
      continue;
    }
    if (entry.count == 0) continue;
    const NearestNeighborLayout::Group& group = layout.groups[static_cast<std::size_t>(entry.first)];
    double lower[NearestNeighborLayout::kMaxChildren];
    groupSquaredDistances(group, p, lower);
    const std::size_t firstPushed = stack.size();
    for (int c = 0; c < entry.count; ++c) {
      if (!(lower[c] <= bound)) continue;
      const Entry child{lower[c], group.first[c], group.count[c]};
      std::size_t j = stack.size();
      stack.push_back(child);
      for (; j > firstPushed && stack[j - 1].lower < child.lower; --j) stack[j] = stack[j - 1];
      stack[j] = child;
    }
  }

  TetQueryResult result;
  double best = -DBL_MAX;
  for (const Candidate& candidate : candidates) {
    const Eigen::Vector4d& w = candidate.weights;
    double score = 0.0;
    for (int k = 0; k < 4; ++k) score -= w[k] < 0.0 ? w[k] * w[k] : 0.0;
    if (score >= best) {
      result.tetIndex = candidate.tet;
      result.vertexIndices = Eigen::Map<const Eigen::Vector4i>(tetVertices(candidate.tet));
      result.weights = w;
      best = score;
      if (score >= 0.0) break;
    }
  }
  return result;
}

void TetMeshBVTree::findTetsContainingPoint(const Eigen::Vector3d& point,
                                            std::vector<TetQueryResult>& found) const {
  found.clear();
  const double* p = point.data();
  if (!AABB::contains(volumes->boxes[0], p)) return;
  // Depth first over the boxes that hold the point, the last child first; a
  // leaf's tets in stored order.
  struct Entry {
    int first;
    int count;
  };
  boost::container::small_vector<Entry, 64> stack;
  stack.push_back(Entry{layout.rootFirst, layout.rootCount});
  const int* order = layout.primitiveOrder.data();
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    if (entry.count < 0) {
      for (int j = entry.first; j < entry.first - entry.count; ++j) {
        if (!AABB::contains(leafTetBoxes_[static_cast<std::size_t>(j)], p)) continue;
        const int tet = order[j];
        const Eigen::Vector4d w = tetBarycentricWeights(point, tet);
        if (!(w.minCoeff() > 0.0 && !w.hasNaN())) continue;
        TetQueryResult& result = found.emplace_back();
        result.tetIndex = tet;
        result.vertexIndices = Eigen::Map<const Eigen::Vector4i>(tetVertices(tet));
        result.weights = w;
      }
      continue;
    }
    if (entry.count == 0) continue;
    const NearestNeighborLayout::Group& group = layout.groups[static_cast<std::size_t>(entry.first)];
    int holds = groupHolds(group, p) & ((1 << entry.count) - 1);
    for (; holds != 0; holds &= holds - 1) {
      const int c = __builtin_ctz(static_cast<unsigned>(holds));
      stack.push_back(Entry{group.first[c], group.count[c]});
    }
  }
}

std::unique_ptr<TetMeshBVTree> makeTetMeshBVTree(const VolumetricMesh& mesh) {
  return std::make_unique<TetMeshBVTree>(mesh, tetMeshPositionsView(mesh));
}

std::unique_ptr<TetMeshBVTree> makeTetMeshBVTreeFromPositions(const VolumetricMesh& mesh,
                                                              const TetMeshBVTree::PositionsView& positions) {
  return std::make_unique<TetMeshBVTree>(mesh, positions);
}

}  // namespace Orvane
