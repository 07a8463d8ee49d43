// The triangle-mesh and tet-mesh trees and their point queries.
#include <cfloat>
#include <climits>
#include <cmath>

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
  tetBoxes.resize(static_cast<std::size_t>(count));
  refitBoxes();
}

TetMeshBVTree::TetMeshBVTree(const TetMeshBVTree& other, int)
    : positions(other.positions),
      mesh(other.mesh),
      tree(std::make_unique<BVTree>(*other.tree)),
      volumes(std::make_unique<BoundingVolumes<AABB>>(*other.volumes)),
      tetBoxes(other.tetBoxes) {}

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
  if (count == 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1024), [&](const tbb::blocked_range<int>& range) {
    for (int t = range.begin(); t != range.end(); ++t) {
      AABB::fromIndexedPoints(tetBoxes[static_cast<std::size_t>(t)], n, positions, 4, tetVertices(t));
    }
  });
}

Eigen::Vector4d TetMeshBVTree::tetBarycentricWeights(const Eigen::Vector3d& point, int tet) const {
  const int* v = tetVertices(tet);
  return pointTetBarycentricWeights(point, vertexAt(positions, v[0]), vertexAt(positions, v[1]),
                                    vertexAt(positions, v[2]), vertexAt(positions, v[3]));
}

TetQueryResult TetMeshBVTree::findEnclosingTet(const Eigen::Vector3d& point) const {
  // Candidates: every tet with finite weights whose own box is at the
  // smallest squared distance. A flat tet's weights are not finite: it holds
  // no point and is passed over as if absent, so its sound neighbour is found.
  struct Candidate {
    int tet;
    Eigen::Vector4d weights;
  };
  boost::container::small_vector<Candidate, 16> candidates;
  const AABB* nodeBoxes = volumes->boxes.data();
  double bound = DBL_MAX;
  NearestNeighborCounters counters;
  nearestNeighborQuery(
      *tree,
      [&](int node) {
        return NearestNeighborNodeCost{AABB::squaredDistance(nodeBoxes[node], point.data()), INFINITY};
      },
      [&](int tet, int, double& b) {
        const double cost = AABB::squaredDistance(tetBoxes[static_cast<std::size_t>(tet)], point.data());
        if (!(cost <= b)) return;
        const Eigen::Vector4d w = tetBarycentricWeights(point, tet);
        if (!w.allFinite()) return;
        if (cost < b) candidates.clear();
        candidates.push_back(Candidate{tet, w});
        b = cost;
      },
      0, bound, counters);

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
  // Two-valued costs: 0 contains, 10 does not; with a bound of 1 nothing that
  // does not contain the point is entered or recorded.
  struct Recorded {
    int tet;
    Eigen::Vector4d weights;
  };
  boost::container::small_vector<Recorded, 8> recorded;
  const AABB* nodeBoxes = volumes->boxes.data();
  double bound = 1.0;
  NearestNeighborCounters counters;
  nearestNeighborQuery(
      *tree,
      [&](int node) {
        return NearestNeighborNodeCost{AABB::contains(nodeBoxes[node], point.data()) ? 0.0 : 10.0, 10.0};
      },
      [&](int tet, int, double& b) {
        if (!AABB::contains(tetBoxes[static_cast<std::size_t>(tet)], point.data())) return;
        const Eigen::Vector4d w = tetBarycentricWeights(point, tet);
        if (!(w.minCoeff() > 0.0 && !w.hasNaN())) return;
        if (0.0 < b) recorded.clear();
        recorded.push_back(Recorded{tet, w});
        b = 0.0;
      },
      0, bound, counters);
  if (bound != 0.0) return;
  for (const Recorded& r : recorded) {
    TetQueryResult result;
    result.tetIndex = r.tet;
    result.vertexIndices = Eigen::Map<const Eigen::Vector4i>(tetVertices(r.tet));
    result.weights = r.weights;
    found.push_back(result);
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
