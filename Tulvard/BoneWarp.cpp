/*
 * Turns paint on a bone's triangle mesh into landmark points, and moves the bone's vertices by one
 * transform per landmark. The landmarks go into initialize together with a tet mesh;
 * computeWeights must follow, after which deform can run repeatedly. Each deform carries the
 * landmark transforms over to the handle vertices, skins the tet vertices and interpolates the
 * bone from its embedding. One flag guards this order: both preparing steps drop it first, and
 * only a finished weight solve raises it.
 */
#include "Tulvard/BoneWarp.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/UnionFind.h"
#include "Core/corelog.h"
#include "Tavrin/SpatialStructures.h"
#include "Tavrin/TetMesh.h"
#include "Tulvard/BBW.h"

namespace Orvane {

std::vector<Eigen::Vector3d> landmarksFromPaint(const TriMeshView& mesh, const std::vector<float>& inputPaint) {
  const int n = mesh.numVertices(), m = mesh.numTriangles();
  ORVANE_CHECK(inputPaint.size() == static_cast<std::size_t>(mesh.numVertices()),
               "Paint dimension ({}) doesn't match number of vertices ({})", inputPaint.size(), n);
  std::vector<float> w(inputPaint.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    // Paint 0.55 maps to about 0.5 and paint 1 to 1; 0.05 comes out negative and is clamped to 0,
    // which the loops below read as unpainted.
    const float r = (inputPaint[i] - 0.1f) / 0.9f;
    w[i] = r < 0.0f ? 0.0f : r;
  }
  UnionFind sets(static_cast<std::size_t>(n));
  std::vector<float> area(static_cast<std::size_t>(n), 0.0f);
  for (int t = 0; t < m; ++t) {
    const int c[3] = {mesh.triangles(0, t), mesh.triangles(1, t), mesh.triangles(2, t)};
    if (w[c[0]] == 0.0f && w[c[1]] == 0.0f && w[c[2]] == 0.0f) continue;
    const float A = static_cast<float>(mesh.twiceTriangleArea(t));
    for (int k = 0; k < 3; ++k) {
      const int v = c[k], u = c[(k + 1) % 3];
      if (w[v] == 0.0f) continue;
      // Each painted corner takes the whole doubled area, not a third of it; a common factor
      // cancels in the centroid. Paint 0.5 with triangles of doubled area 2 and 4 gives 0.5 * 2 +
      // 0.5 * 4 = 3.
      area[v] += w[v] * A;
      // Regions join only along an edge painted at both ends, so painted patches separated by
      // unpainted vertices stay apart.
      if (w[u] != 0.0f) sets.unite(v, u);
    }
  }
  std::vector<int> regionOfRoot(static_cast<std::size_t>(n), -1);
  std::vector<double> sums;
  std::vector<Eigen::Vector3d> points;
  for (int v = 0; v < n; ++v) {
    if (w[v] == 0.0f) continue;
    const std::size_t r = sets.find(v);
    // A set's root can be any of its vertices, so a region gets its number when the ascending scan
    // first meets one of its members, not from the root's index.
    if (regionOfRoot[r] < 0) {
      regionOfRoot[r] = static_cast<int>(points.size());
      sums.push_back(0.0);
      points.push_back(Eigen::Vector3d::Zero());
    }
    const double a = area[v];
    sums[regionOfRoot[r]] += a;
    points[regionOfRoot[r]] += a * mesh.positions.col(v);
  }
  // A region of zero area (painted vertices on flat or no triangles) has no
  // centroid; it is left out rather than handed on as a non-finite point.
  std::vector<Eigen::Vector3d> landmarks;
  landmarks.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Weights 3 at x = 0 and 1 at x = 4 give 4 / 4 = 1. A zero sum makes this division non-finite,
    // but the test below then rejects the point.
    const Eigen::Vector3d p = points[i] / sums[i];
    if (sums[i] > 0.0 && p.allFinite()) {
      landmarks.push_back(p);
    } else {
      ORVANE_LOG(corelog::Verbosity_WARNING, "Painted region {} has no area; it gives no landmark", i);
    }
  }
  return landmarks;
}

}  // namespace Orvane

namespace qBoneWarp {

void BoneShapeDeformer::reset() { *this = BoneShapeDeformer(); }

void BoneShapeDeformer::initialize(const Orvane::TriMeshView& bone, const std::vector<Eigen::Vector3d>& landmarks,
                                   std::shared_ptr<TetMesh> mesh) {
  // Cleared before anything can throw. The old weight matrix stays in place, so this flag alone
  // keeps deform from using it with the new handles.
  weightsReady = false;
  tetMesh = std::move(mesh);
  bvTree.reset();
  embedding.clear();
  tetPositions.clear();
  if (!tetMesh) throw std::runtime_error("Bone shape deformer initialised without a tet mesh");
  bvTree = std::shared_ptr<Orvane::TetMeshBVTree>(Orvane::makeTetMeshBVTree(*tetMesh));
  embedding.build(*tetMesh, *bvTree, bone.positions);
  handles.buildAroundPoints(*tetMesh, *bvTree, Orvane::Span<const Eigen::Vector3d>(landmarks));
  // Sized by handle vertices, the columns of the weight matrix, whereas deform receives one
  // transform per handle tet.
  handleTransforms.assign(handles.vertices.size(), Eigen::Matrix4d::Identity());
  tetPositions.assign(static_cast<std::size_t>(tetMesh->getNumVertices()), Eigen::Vector3d::Zero());
}

void BoneShapeDeformer::computeWeights(int iterations, double tolerance) {
  // A failed solve leaves the object not ready, even if earlier weights were usable.
  weightsReady = false;
  if (!tetMesh) throw std::runtime_error("Bone shape deformer has no tet mesh");
  maxIterations = iterations;
  Orvane::computeBoundedBiharmonicWeights(weights, *tetMesh, Orvane::Span<const int>(handles.vertices), iterations,
                                          tolerance);
  weightsReady = true;
}

void BoneShapeDeformer::deform(Orvane::Span<const Eigen::Matrix4d> landmarkTransforms,
                               Orvane::Span<Eigen::Vector3d> out) {
  // Skinning with fewer frames than handles would read past the transforms.
  if (!weightsReady) throw std::runtime_error("Bone shape deformer has no weights");
  if (landmarkTransforms.size() != handles.tets.size())
    throw std::runtime_error(fmt::format("Bone shape deformer has {} landmarks but was given {} transforms",
                                         handles.tets.size(), landmarkTransforms.size()));
  if (out.size() != embedding.size())
    throw std::runtime_error(fmt::format("Bone shape deformer embeds {} bone vertices but was given room for {}",
                                         embedding.size(), out.size()));
  // Brings the transforms from one per landmark to one per handle vertex, as the skinning needs
  // one for each weight column.
  handles.averageTetMatrices(landmarkTransforms, Orvane::Span<Eigen::Matrix4d>(handleTransforms));
  // Skins from the mesh's own positions into a separate buffer, so repeated calls do not
  // accumulate deformation.
  Orvane::linearBlendSkinning(weights, Orvane::tetMeshPositionsView(*tetMesh),
                              Orvane::Span<const Eigen::Matrix4d>(handleTransforms), Orvane::pointsView(tetPositions));
  // The stored weights are single precision and their sum misses 1 by a
  // rounding; dividing by it keeps the embedding affine, so a rigid motion of
  // the landmarks moves the bone rigidly to double precision.
  const auto& w = embedding.weights();
  const auto& idx = embedding.indices();
  // Each iteration writes only its own output element and otherwise just reads, so the ranges need
  // no locking.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size()), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      Eigen::Vector3d sum = Eigen::Vector3d::Zero();
      double total = 0.0;
      for (int k = 0; k < 4; ++k) {
        const double wk = w[i][k];
        sum += wk * tetPositions[static_cast<std::size_t>(idx[i][k])];
        total += wk;
      }
      out.data()[i] = sum / total;
    }
  });
}

}  // namespace qBoneWarp
