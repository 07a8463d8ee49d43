/*
 * Describes points by the mesh corners around them and a weight for each, then recomputes the
 * points as weighted sums when the mesh vertices move. A tet embedding is either handed in or
 * found by querying a tree; a triangle embedding is handed in. Both remember the vertex count of
 * their mesh, so that a position array of another size is refused before the loops read it through
 * raw pointers. The free functions run the same sums over arrays the caller holds, and the last
 * one interpolates a single number per vertex.
 */
#include "Tavrin/Embedder.h"

#include <stdexcept>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Halden/parallelLoops.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

namespace {

// Evaluation loops split the points into blocks of at least this many.
constexpr int kGrain = 10;

// Σ_k w[k] P[index[k]] over K corners, terms added in corner order; P is
// column-major with the given outer stride.
template <int K, typename Indices, typename Weights>
inline Eigen::Vector3d weightedSum(const double* P, Eigen::Index stride, const Indices& index, const Weights& w) {
  // Starting from the first term avoids adding to a zero vector. For weights (0.5, 0.25, 0.25, 0)
  // and corner x values 0, 4, 8 and 100 the sum is 0 + 1 + 2 + 0 = 3. Nothing is divided by the
  // weight total, so weights that do not sum to one scale the result.
  Eigen::Vector3d sum = static_cast<double>(w[0]) * Eigen::Map<const Eigen::Vector3d>(P + stride * index[0]);
  for (int k = 1; k < K; ++k) {
    sum += static_cast<double>(w[k]) * Eigen::Map<const Eigen::Vector3d>(P + stride * index[k]);
  }
  return sum;
}

// out.col(i) = pointAt(i) for every i, in parallel over blocked ranges.
template <typename PointAt>
void evaluatePoints(PositionsOut& out, const PointAt& pointAt) {
  const Eigen::Index n = out.cols();
  if (n == 0) return;
  double* target = out.data();
  const Eigen::Index stride = out.outerStride();
  // Each index writes its own column, so the blocks need no locking. The output must not overlap
  // the positions being read, or one block could read a vertex that another has already
  // overwritten.
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, n, kGrain), [&](const tbb::blocked_range<Eigen::Index>& r) {
    for (Eigen::Index i = r.begin(); i != r.end(); ++i) Eigen::Map<Eigen::Vector3d>(target + stride * i) = pointAt(i);
  });
}

// Point i = Σ_k weights[i][k] positions[indices[i][k]] over K corners, into out.
template <int K, typename Indices, typename Weights>
void evaluateWeightedPoints(PositionsOut& out, const PositionsRef& positions, const Indices& indices,
                            const Weights& weights) {
  // The base pointer and stride are read once and captured, so each point costs only address
  // arithmetic. Columns need not be packed: vertex v starts at P + stride * v.
  const double* P = positions.data();
  const Eigen::Index stride = positions.outerStride();
  evaluatePoints(out, [&](Eigen::Index i) {
    const auto slot = static_cast<std::size_t>(i);
    return weightedSum<K>(P, stride, indices[slot], weights[slot]);
  });
}

// The vertex indices of stored or handed-in embeddings address the mesh's
// positions at every evaluation: each must be one of its vertices.
template <typename IndexVector>
void checkVertexIndices(const std::vector<IndexVector>& indices, std::int32_t numVertices, const char* meshKind) {
  // Passing here lets the evaluation loops index without testing again. In a mesh of 8 vertices,
  // index 7 passes while 8 and -1 fail; an empty list passes for any vertex count.
  for (std::size_t i = 0; i < indices.size(); ++i) {
    for (int k = 0; k < IndexVector::RowsAtCompileTime; ++k) {
      const int v = indices[i][k];
      ORVANE_CHECK(v >= 0 && v < numVertices, "Embedded point {} refers to vertex {} of a {} mesh of {} vertices", i,
                   v, meshKind, numVertices);
    }
  }
}

// Compares counts only. The indices themselves must already address the positions or triangles
// they are used with.
template <typename Out, typename Indices, typename Weights>
void checkPointArrays(const Out& out, const Indices& indices, const Weights& weights) {
  ORVANE_CHECK(areEqual(indices.size(), out.cols()) && areEqual(weights.size(), out.cols()),
               "computeEmbeddedPoints: {} index sets and {} weight sets for {} points", indices.size(),
               weights.size(), out.cols());
}

}  // namespace

TetMeshEmbedding::TetMeshEmbedding(std::vector<Eigen::Vector4f> weights, std::vector<Eigen::Vector4i> indices,
                                   std::vector<std::int32_t> tetIndices, std::int32_t numTetVerts)
    : numTetVerts_(numTetVerts),
      weights_(std::move(weights)),
      indices_(std::move(indices)),
      tetIndices_(std::move(tetIndices)) {
  // The arguments have been moved from by now, so the checks read the members.
  if (!(weights_.size() == indices_.size() && weights_.size() == tetIndices_.size())) {
    abortCheckFailure("weights_.size() == indices_.size() && weights_.size() == tetIndices_.size()",
                      "TetMeshEmbedding weights, indices, and tetIndices must have same size.");
  }
  checkVertexIndices(indices_, numTetVerts_, "tet");
}

TetMeshEmbedding::TetMeshEmbedding(const VolumetricMesh& mesh, const TetMeshBVTree& tree, const PositionsRef& points) {
  build(mesh, tree, points);
}

// The temporary tree lives until build returns, which is long enough because the embedding copies
// the indices and weights out of the query results and keeps no reference to the tree.
TetMeshEmbedding::TetMeshEmbedding(const VolumetricMesh& mesh, const PositionsRef& points) {
  build(mesh, *makeTetMeshBVTree(mesh), points);
}

// Queries the tree for each point in parallel and collects the answers in local arrays. The
// members are replaced only after every point has found a tet, so a failure leaves the earlier
// embedding as it was. With no points, the result is an empty embedding that still expects this
// mesh's vertex count.
void TetMeshEmbedding::build(const VolumetricMesh& mesh, const TetMeshBVTree& tree, const PositionsRef& points) {
  // The tree's corners become the embedding's indices, read against this
  // mesh's vertex count from now on.
  ORVANE_CHECK(tree.mesh->getNumVertices() == mesh.getNumVertices(),
               "Cannot embed points: the tet tree is over a mesh of {} vertices, not {}", tree.mesh->getNumVertices(),
               mesh.getNumVertices());
  const int n = narrow<int>(points.cols());
  std::vector<Eigen::Vector4f> weights(static_cast<std::size_t>(n));
  std::vector<Eigen::Vector4i> indices(static_cast<std::size_t>(n));
  std::vector<std::int32_t> tetIndices(static_cast<std::size_t>(n));
  // A point without a tet is recorded here and the loop carries on; the error is raised once,
  // after the workers have finished.
  Halden::LowestIndex unplaced;
  tbb::parallel_for(0, n, [&](int i) {
    const TetQueryResult found = tree.findEnclosingTet(points.col(i));
    // The arrays are sized beforehand and each iteration writes only its own slot, so no
    // synchronisation is needed.
    const auto slot = static_cast<std::size_t>(i);
    if (found.tetIndex < 0) {
      unplaced.Report(i);
      return;
    }
    indices[slot] = found.vertexIndices;
    // Weights are stored in single precision and widened again at evaluation, so a point evaluated
    // at the original tet positions matches its input only to about float accuracy.
    weights[slot] = found.weights.cast<float>();
    tetIndices[slot] = found.tetIndex;
  });
  if (unplaced.Any()) {
    const Eigen::Vector3d p = points.col(unplaced.Get());
    throwCheckFailure("found.tetIndex >= 0",
                      formatCheckMessage("Cannot embed point {} at ({}, {}, {}): no tet of the mesh's {} holds or "
                                         "nears it",
                                         unplaced.Get(), p.x(), p.y(), p.z(), mesh.getNumElements()));
  }
  // From here on evaluation accepts only position arrays with this many vertices.
  numTetVerts_ = mesh.getNumVertices();
  weights_ = std::move(weights);
  indices_ = std::move(indices);
  tetIndices_ = std::move(tetIndices);
}

// Neither count may differ: 100 points embedded in a mesh of 40 vertices need 100 output columns
// and 40 input columns. The second test is what keeps the stored indices in range, since they were
// accepted against numTetVerts_.
void TetMeshEmbedding::computeEmbeddedPositions(PositionsOut out, const PositionsRef& tetPositions) const {
  const auto numInputTriPositions = static_cast<std::int32_t>(out.cols());
  const auto numInputTetPositions = static_cast<std::int32_t>(tetPositions.cols());
  if (numInputTriPositions != static_cast<std::int32_t>(weights_.size())) {
    abortCheckFailure("numInputTriPositions == (int32_t)this->weights_.size()",
                      "Cannot compute embedded positions. Mis-matched tri positions array.");
  }
  if (numInputTetPositions != numTetVerts_) {
    abortCheckFailure("numInputTetPositions == this->numTetVerts_",
                      "Cannot compute embedded positions. Mis-matched tet positions array.");
  }
  evaluateWeightedPoints<4>(out, tetPositions, indices_, weights_);
}

std::vector<Eigen::Vector3d> TetMeshEmbedding::embeddedPositions(const PositionsRef& tetPositions) const {
  // The vector is sized first because the evaluation writes through a view and cannot grow it.
  std::vector<Eigen::Vector3d> positions(size());
  computeEmbeddedPositions(pointsView(positions), tetPositions);
  return positions;
}

// Point k of the result is point selectors[k] of this embedding, so selectors may reorder and
// repeat: {2, 0, 2} picks the third, first and third points. The vertex count is carried over, so
// the subset is evaluated with the same full tet position array.
TetMeshEmbedding TetMeshEmbedding::subset(Span<const int> selectors) const {
  TetMeshEmbedding selected;
  selected.numTetVerts_ = numTetVerts_;
  selected.weights_.reserve(selectors.size());
  selected.indices_.reserve(selectors.size());
  selected.tetIndices_.reserve(selectors.size());
  for (const int s : selectors) {
    // Throwing here discards only the local result.
    if (s < 0 || static_cast<std::size_t>(s) >= size()) throw std::out_of_range("invalid vector<T> subscript");
    const auto slot = static_cast<std::size_t>(s);
    selected.indices_.push_back(indices_[slot]);
    selected.tetIndices_.push_back(tetIndices_[slot]);
    selected.weights_.push_back(weights_[slot]);
  }
  return selected;
}

void TetMeshEmbedding::clear() {
  // With the count at zero, a cleared embedding accepts just an empty position array and an empty
  // output until it is built again.
  numTetVerts_ = 0;
  weights_.clear();
  indices_.clear();
  tetIndices_.clear();
}

// The checks run on the arguments, before anything is moved into the members. Triangle indices are
// checked for their number alone, as no triangle count is given; evaluation works from the vertex
// indices and does not read them.
TriMeshEmbedding::TriMeshEmbedding(std::vector<Eigen::Vector3f> weights, std::vector<Eigen::Vector3i> baryVertexIndices,
                                   std::vector<std::int32_t> triangleIndices, std::int32_t numTriVerts) {
  const std::size_t numPoints = weights.size();
  if (baryVertexIndices.size() != numPoints) {
    throwCheckFailure("baryVertexIndices.size() == numPoints",
                      "Mis-matched vector lengths for embedding in triangle mesh");
  }
  if (triangleIndices.size() != numPoints) {
    throwCheckFailure("triangleIndices.size() == numPoints",
                      "Mis-matched vector lengths for embedding in triangle mesh");
  }
  checkVertexIndices(baryVertexIndices, numTriVerts, "triangle");
  numTriVerts_ = numTriVerts;
  weights_ = std::move(weights);
  indices_ = std::move(baryVertexIndices);
  triangleIndices_ = std::move(triangleIndices);
}

void TriMeshEmbedding::computeEmbeddedPositions(PositionsOut pointPositions,
                                                const PositionsRef& triangleMeshVertexPositions) const {
  // The stored corner indices were checked against numTriVerts_, so equality here keeps each of
  // them inside the given positions.
  if (numTriVerts_ != triangleMeshVertexPositions.cols()) {
    throwCheckFailure("numTriVerts_ == triangleMeshVertexPositions.cols()",
                      "Embedding is inconsistent given mesh positions. Wrong number of vertices.");
  }
  if (!areEqual(size(), pointPositions.cols())) {
    throwCheckFailure("size() == pointPositions.cols()",
                      "Embedding is inconsistent given output buffer. Wrong number of vertices.");
  }
  evaluateWeightedPoints<3>(pointPositions, triangleMeshVertexPositions, indices_, weights_);
}

std::vector<Eigen::Vector3d> TriMeshEmbedding::embeddedPositions(const PositionsRef& triangleMeshVertexPositions) const {
  std::vector<Eigen::Vector3d> positions(size());
  computeEmbeddedPositions(pointsView(positions), triangleMeshVertexPositions);
  return positions;
}

void computeEmbeddedPoints(PositionsOut out, const PositionsRef& positions, Span<const Eigen::Vector4i> indices,
                           Span<const Eigen::Vector4d> weights) {
  // The corner indices must lie within the positions; the check covers only the number of index
  // and weight sets.
  checkPointArrays(out, indices, weights);
  evaluateWeightedPoints<4>(out, positions, indices, weights);
}

void computeEmbeddedPoints(PositionsOut out, const PositionsRef& positions, Span<const Eigen::Vector3i> indices,
                           Span<const Eigen::Vector3d> weights) {
  checkPointArrays(out, indices, weights);
  evaluateWeightedPoints<3>(out, positions, indices, weights);
}

// Looks the corners up in two steps, point to triangle and triangle to vertices. If
// triangleIndices[5] is 2 and triangles[2] is (7, 1, 4), point 5 blends vertices 7, 1 and 4 with
// weights[5]. The caller must pass triangle indices within triangles and corners within positions.
void computeTriangleEmbeddedPoints(PositionsOut out, const PositionsRef& positions,
                                   Span<const Eigen::Vector3i> triangles, Span<const std::int32_t> triangleIndices,
                                   Span<const Eigen::Vector3f> weights) {
  checkPointArrays(out, triangleIndices, weights);
  const double* P = positions.data();
  const Eigen::Index stride = positions.outerStride();
  double* target = out.data();
  const Eigen::Index outStride = out.outerStride();
  tbb::parallel_for(Eigen::Index{0}, out.cols(), Eigen::Index{1}, [&](Eigen::Index i) {
    const auto slot = static_cast<std::size_t>(i);
    const Eigen::Vector3i& corners = triangles[static_cast<std::size_t>(triangleIndices[slot])];
    Eigen::Map<Eigen::Vector3d>(target + outStride * i) = weightedSum<3>(P, stride, corners, weights[slot]);
  });
}

// Evaluates one point on the calling thread, with the same sum as the array version. The indices
// must be valid columns of positions.
Eigen::Vector3d embeddedPoint(const PositionsRef& positions, const Eigen::Vector4i& indices,
                              const Eigen::Vector4d& weights) {
  return weightedSum<4>(positions.data(), positions.outerStride(), indices, weights);
}

Eigen::Vector3d embeddedPoint(const PositionsRef& positions, const Eigen::Vector3i& indices,
                              const Eigen::Vector3d& weights) {
  return weightedSum<3>(positions.data(), positions.outerStride(), indices, weights);
}

namespace {

// Accumulate is a template parameter so that the choice between adding and overwriting is settled
// outside the loop.
template <bool Accumulate>
void interpolateValues(double* target, const double* source, const Eigen::Vector3f* weights,
                       const Eigen::Vector3i* corners, std::size_t n) {
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, kGrain), [=](const tbb::blocked_range<std::uint64_t>& r) {
    for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
      const Eigen::Vector3f& w = weights[i];
      const Eigen::Vector3i& c = corners[i];
      // Terms are added in corner order, as in weightedSum. Weights (0.5, 0.25, 0.25) on source
      // values 2, 4 and 8 give 1 + 1 + 2 = 4; accumulating onto 10 leaves 14.
      double s = static_cast<double>(w[0]) * source[c[0]] + static_cast<double>(w[1]) * source[c[1]];
      s = s + static_cast<double>(w[2]) * source[c[2]];
      if constexpr (Accumulate) {
        // One iteration owns each target value, so a plain addition is enough, provided target and
        // source do not overlap.
        target[i] += s;
      } else {
        target[i] = s;
      }
    }
  });
}

}  // namespace

// The number of weights decides how many points are processed. The other per-point arrays may be
// longer, and target values past that number stay unchanged. Corner indices must address source.
void interpolateEmbeddedValues(Span<double> target, Span<const double> source, Span<const Eigen::Vector3f> weights,
                               Span<const Eigen::Vector3i> cornerIndices, bool accumulate) {
  const std::size_t n = weights.size();
  // Returns before the size checks, so a call without points leaves the target alone even when
  // accumulate is false.
  if (n == 0) return;
  ORVANE_CHECK(cornerIndices.size() >= n, "{} points to interpolate but {} corner index triples", n,
               cornerIndices.size());
  ORVANE_CHECK(target.size() >= n, "{} points to interpolate but room for {} values", n, target.size());
  if (accumulate) {
    interpolateValues<true>(target.data(), source.data(), weights.data(), cornerIndices.data(), n);
  } else {
    interpolateValues<false>(target.data(), source.data(), weights.data(), cornerIndices.data(), n);
  }
}

}  // namespace Orvane
