/*
 * Turns a painted weight map into attachment points and finds where those points sit on the
 * target. getEmbeddingPoints picks the vertices of nonzero weight and fills arrays that share one
 * index per point; the two constructors wrap it for bones and soft bodies. findTargetEmbedding
 * then places the points by closest triangle or by equal vertex index, and createProxyWrap builds
 * on its result. createTargetProxyPoints runs its own search and gives tet coordinates instead.
 * The parallel loops write to slot i alone and mark failures, which are thrown once the loop has
 * ended.
 */
#include "Tavrin/AttachmentPoints.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Core/ErrorHandling.h"
#include "Core/Logging.h"
#include "Core/TriMeshAdjacency.h"
#include "Tavrin/Bone.h"
#include "Tavrin/EmbeddedTriMesh.h"
#include "Tavrin/SoftBody.h"
#include "Tavrin/ActiveTriangleTree.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/SpatialStructures.h"

namespace Orvane {

namespace {

using Eigen::Vector3d;
using Eigen::Vector3f;
using Eigen::Vector3i;

constexpr std::size_t kReservedPoints = 100;

/// The lowest point whose query failed: the queries throw the integer -1 for
/// a point or a mesh that is not finite.
void throwFirstFailure(const std::vector<char>& failed, const std::vector<Vector3d>& points) {
  // Scanned after the parallel loop has finished, so the point named is the lowest one whatever
  // order the threads ran in.
  const auto bad = std::find(failed.begin(), failed.end(), 1);
  if (bad == failed.end()) return;
  const auto i = static_cast<std::size_t>(bad - failed.begin());
  const Vector3d& p = points[i];
  throw NonFinitePointError(fmt::format(
      "point {} at ({}, {}, {}) cannot be placed on the target: a position is not finite", i, p[0], p[1], p[2]));
}

/// body(i) for every point in parallel, one point at a time (grain 1).
template <typename Body>
void forEachPoint(std::size_t n, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

}  // namespace

EmbeddingPoints getEmbeddingPoints(const TriMeshView& mesh, Span<const float> region, std::vector<int>& vertices) {
  // Tested before the adjacency is built, so a wrong length is reported first even when the mesh
  // is also non-manifold.
  ORVANE_CHECK(region.size() == static_cast<std::size_t>(mesh.numVertices()),
               "incompatible region data passed to getEmbeddingPoints");
  return getEmbeddingPoints(mesh, TriMeshAdjacency(mesh), region, vertices);
}

EmbeddingPoints getEmbeddingPoints(const TriMeshView& mesh, const TriMeshAdjacency& adjacency,
                                   Span<const float> region, std::vector<int>& vertices) {
  ORVANE_CHECK(region.size() == static_cast<std::size_t>(mesh.numVertices()),
               "incompatible region data passed to getEmbeddingPoints");
  ORVANE_CHECK(adjacency.matches(mesh), "getEmbeddingPoints: the adjacency is not the mesh's");
  EmbeddingPoints points;
  // The caller may hand in a used vector, so old entries go first; the builder's constructor uses
  // the result to pick the matching tet entries.
  vertices.clear();
  vertices.reserve(kReservedPoints);
  points.positions.reserve(kReservedPoints);
  points.stiffnesses.reserve(kReservedPoints);
  points.weights.reserve(kReservedPoints);
  std::vector<Vector3f> weights;
  std::vector<Vector3i> corners;
  std::vector<std::int32_t> triangles;
  weights.reserve(kReservedPoints);
  corners.reserve(kReservedPoints);
  triangles.reserve(kReservedPoints);
  int withoutTriangle = 0;
  for (int i = 0; i < mesh.numVertices(); ++i) {
    const float w = region[static_cast<std::size_t>(i)];
    // An exact comparison: negative and NaN weights pass it and make points, while 0 and -0 are
    // skipped.
    if (w == 0.0f) continue;
    const IndexRange around = adjacency.vertexTriangles(i);
    if (around.empty()) {
      ++withoutTriangle;
      continue;
    }
    // Any triangle around the vertex would do, since the weight of 1 at its corner puts the point
    // on the vertex itself; the first is taken.
    const int t = *around.begin();
    const Vector3i c = mesh.triangles.col(t);
    // With a weight of 0.5 and adjacent triangles of total area 6, the vertex area is 2 and the
    // stiffness 1. From here on the loop appends one entry to each array, which keeps them
    // aligned.
    points.stiffnesses.push_back(w * mesh.vertexArea(i, adjacency));
    points.weights.push_back(w);
    points.positions.push_back(mesh.positions.col(i));
    vertices.push_back(i);
    // For vertex 4 in triangle (7, 4, 9) this gives (0, 1, 0).
    weights.emplace_back(c[0] == i ? 1.0f : 0.0f, c[1] == i ? 1.0f : 0.0f, c[2] == i ? 1.0f : 0.0f);
    corners.push_back(c);
    triangles.push_back(t);
  }
  if (withoutTriangle > 0) {
    ORVANE_LOG(corelog::Verbosity_WARNING,
               "{} painted attachment vertices belong to no triangle and are left out of the attachment.",
               withoutTriangle);
  }
  // The vertex count travels with the embedding: vertexIdTargetEmbedding later compares it with
  // the target's.
  points.triEmbedding =
      TriMeshEmbedding(std::move(weights), std::move(corners), std::move(triangles), mesh.numVertices());
  return points;
}

EmbeddingPoints::EmbeddingPoints(const Bone& bone, Span<const float> weights) {
  std::vector<int> vertices;
  // The bone keeps the adjacency of its rest mesh: no need to build it again.
  *this = getEmbeddingPoints(bone.restMesh().view(), bone.adjacency(), weights, vertices);
}

// Order matters here: the assignment from getEmbeddingPoints replaces the whole object and would
// reset `body` and `surfaceMesh` to null, so they are filled in afterwards.
EmbeddingPoints::EmbeddingPoints(SoftBodyBuilder& builder, Span<const float> weights) {
  std::vector<int> vertices;
  ORVANE_CHECK(builder.getSurfaceMesh() != nullptr, "Soft body {} has no surface mesh.", builder.getName());
  *this = getEmbeddingPoints(builder.getSurfaceMesh()->view(), weights, vertices);
  const std::shared_ptr<SoftBody> root = builder.getEnabledRootSoftBody();
  const std::shared_ptr<const EmbeddedTriMesh> surface = builder.getBuiltSurfaceMesh();
  if (!root || !surface) return;
  // Plain pointers taken out of the shared ones; this struct does not extend the lifetime of
  // either object.
  body = root.get();
  surfaceMesh = surface.get();
  // The tet entries are picked with the same vertex list as the points above, so they line up with
  // `positions`.
  if (!builder.isCloth()) tetEmbedding = surface->embedding().subset(vertices);
}

// Flags {1, 1, 0, 1} with triangles (0, 1, 3) and (1, 2, 3) give {0}: the second triangle has the
// unflagged vertex 2.
std::vector<int> activeTriangleIDs(Span<const std::uint8_t> flags, Span<const Vector3i> triangles) {
  const int m = narrow<int>(triangles.size());
  std::vector<int> active;
  active.reserve(static_cast<std::size_t>(m));
  for (int t = 0; t < m; ++t) {
    const Vector3i& c = triangles[static_cast<std::size_t>(t)];
    bool flagged = true;
    for (int k = 0; k < 3; ++k) {
      // Tested for every corner, even after one was found unflagged, so a bad index is reported
      // also in a triangle that would be left out.
      ORVANE_CHECK(c[k] >= 0 && static_cast<std::size_t>(c[k]) < flags.size(),
                   "Triangle {} has vertex {} outside the {} flagged vertices.", t, c[k], flags.size());
      flagged = flagged && flags[static_cast<std::size_t>(c[k])] != 0;
    }
    if (flagged) active.push_back(t);
  }
  return active;
}

std::vector<float> maskSourceWeights(Span<const float> sourceWeights, const std::vector<std::uint8_t>& targetFlags,
                                     std::int32_t correspondenceStyle) {
  std::vector<float> masked(sourceWeights.begin(), sourceWeights.end());
  // World-space placement has no link between source and target vertex numbers, so the flags say
  // nothing about the source and the counts may differ.
  if (correspondenceStyle != static_cast<std::int32_t>(CorrespondenceStyle::VERTEX_ID)) return masked;
  ORVANE_CHECK(targetFlags.size() == masked.size(),
               "Mismatched number of vertices when using Vertex-ID correspondence.");
  for (std::size_t i = 0; i < masked.size(); ++i) {
    if (targetFlags[i] == 0) masked[i] = 0.0f;
  }
  return masked;
}

TriMeshEmbedding vertexIdTargetEmbedding(const TriMeshView& targetMesh, const TriMeshEmbedding& points) {
  // Source vertex numbers are read as target ones below, which makes sense only when both meshes
  // have the same number of vertices.
  ORVANE_CHECK(targetMesh.numVertices() == points.numTriVerts(),
               "Cannot use correspondence style between unlike meshes");
  const TriMeshAdjacency adjacency(targetMesh);
  const std::size_t n = points.size();
  std::vector<Vector3f> weights(n);
  std::vector<Vector3i> corners(n);
  std::vector<std::int32_t> triangles(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vector3f& w = points.weights()[i];
    const Vector3i& s = points.indices()[i];
    // Ties go to the lower corner: (0.2, 0.4, 0.4) gives 1 and (0.4, 0.4, 0.2) gives 0.
    const int k = w[2] > std::max(w[0], w[1]) ? 2 : (w[0] < w[1] ? 1 : 0);
    const int u = s[k], a = s[(k + 1) % 3], b = s[(k + 2) % 3];
    // Starting at -1 lets the first triangle in even when it shares no other corner; the strict
    // comparison below keeps the earlier one on ties. For source corners 5, 8, 9 with 5 dominant,
    // target triangle (8, 9, 5) shares 2 and beats (5, 9, 2), which shares 1.
    int best = -1, bestShared = -1;
    for (const int t : adjacency.vertexTriangles(u)) {
      int shared = 0;
      for (int j = 0; j < 3; ++j) {
        const int v = targetMesh.triangles(j, t);
        if (v == a || v == b) ++shared;
      }
      if (shared > bestShared) {
        best = t;
        bestShared = shared;
      }
    }
    ORVANE_CHECK(best >= 0, "Cannot use correspondence style: target vertex {} belongs to no triangle", u);
    const Vector3i c = targetMesh.triangles.col(best);
    // The full weight moves to the dominant vertex, so a source point inside a triangle lands on a
    // vertex and not at its old barycentric place.
    weights[i] = Vector3f(c[0] == u ? 1.0f : 0.0f, c[1] == u ? 1.0f : 0.0f, c[2] == u ? 1.0f : 0.0f);
    corners[i] = c;
    triangles[i] = best;
  }
  return TriMeshEmbedding(std::move(weights), std::move(corners), std::move(triangles), targetMesh.numVertices());
}

std::vector<float> dropVerticesWithoutTargetTriangles(std::vector<float> weights, const TriMeshView& targetMesh) {
  // This also keeps the indices below in range: `inTriangle` is sized by the weights but indexed
  // by target vertices.
  if (weights.size() != static_cast<std::size_t>(targetMesh.numVertices())) return weights;
  std::vector<char> inTriangle(weights.size(), 0);
  for (int t = 0; t < targetMesh.numTriangles(); ++t) {
    for (int k = 0; k < 3; ++k) inTriangle[static_cast<std::size_t>(targetMesh.triangles(k, t))] = 1;
  }
  int dropped = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    // Vertices already at 0 are not counted, so the warning gives the number of painted ones.
    if (weights[i] != 0.0f && !inTriangle[i]) {
      weights[i] = 0.0f;
      ++dropped;
    }
  }
  if (dropped > 0) {
    ORVANE_LOG(corelog::Verbosity_WARNING,
               "{} painted attachment vertices match target vertices of no triangle and are left out of the "
               "attachment.",
               dropped);
  }
  return weights;
}

TriMeshEmbedding findTargetEmbedding(const EmbeddingPoints& points, const TriMeshView& targetMesh,
                                     const std::vector<int>& activeTriangles, std::int32_t correspondenceStyle) {
  // The active triangles are not consulted on this path; maskSourceWeights is the step that brings
  // in the target's flags.
  if (correspondenceStyle == static_cast<std::int32_t>(CorrespondenceStyle::VERTEX_ID)) {
    return vertexIdTargetEmbedding(targetMesh, points.triEmbedding);
  }
  ORVANE_CHECK(correspondenceStyle == static_cast<std::int32_t>(CorrespondenceStyle::WORLD_SPACE),
               "Illegal enum value for attachment correspondence style");
  ORVANE_CHECK(!activeTriangles.empty(),
               "Cannot create target proxy points. Attachment target has no active triangles.");
  // Built once, then read by all threads of the loop below.
  const ActiveTriangleTree tree(targetMesh, activeTriangles);

  const std::size_t n = points.positions.size();
  std::vector<Vector3f> weights(n);
  std::vector<Vector3i> corners(n);
  std::vector<std::int32_t> triangles(n);
  std::vector<char> failed(n, 0);
  // Every point by itself from read-only data: the same result on any number of threads.
  forEachPoint(n, [&](std::size_t i) {
    int t = -1;
    Vector3d w;
    double distance = 0.0;
    if (!tree.nearest(points.positions[i], t, w, distance)) {
      failed[i] = 1;
      return;
    }
    weights[i] = w.cast<float>();
    corners[i] = targetMesh.triangles.col(t);
    triangles[i] = t;
  });
  throwFirstFailure(failed, points.positions);
  return TriMeshEmbedding(std::move(weights), std::move(corners), std::move(triangles), targetMesh.numVertices());
}

TriMeshWrap createProxyWrap(const EmbeddingPoints& points, const TriMeshView& targetMesh,
                            const std::vector<int>& activeTriangles, std::int32_t correspondenceStyle,
                            std::int32_t removeOffset) {
  const TriMeshEmbedding target = findTargetEmbedding(points, targetMesh, activeTriangles, correspondenceStyle);
  const auto n = static_cast<std::size_t>(narrow<int>(target.size()));
  std::vector<TriWrappedPoint> wrapped(n);
  std::vector<char> failed(n, 0);
  forEachPoint(n, [&](std::size_t i) {
    const Vector3d& q = points.positions[i];
    // Placement by vertex index does not look at positions, so a non-finite one can get this far.
    if (!q.allFinite()) {
      failed[i] = 1;
      return;
    }
    TriWrappedPoint record = wrapPointOnTriangle(targetMesh, target.triangleIndices()[i], q);
    // The anchor has to be the target embedding's point, and flattenToAnchor takes the record as
    // it stands, so the weights are replaced first. Values of removeOffset other than 1 keep the
    // offset.
    record.anchorWeights = target.weights()[i];
    wrapped[i] = removeOffset == 1 ? flattenToAnchor(record) : record;
  });
  throwFirstFailure(failed, points.positions);
  return TriMeshWrap(std::move(wrapped), targetMesh.numVertices());
}

void createTargetProxyPoints(const std::vector<Vector3d>& points, const SoftBody& body, const TriMeshView& surface,
                             const std::vector<bool>& activeTriangles, bool keepInside,
                             std::vector<Vector3d>& proxies, TetMeshEmbedding& proxyEmbedding) {
  std::vector<Vector3i> active;
  // Triangles past the end of the flags count as inactive.
  for (int t = 0; t < surface.numTriangles() && static_cast<std::size_t>(t) < activeTriangles.size(); ++t) {
    if (activeTriangles[static_cast<std::size_t>(t)]) active.push_back(surface.triangles.col(t));
  }
  ORVANE_CHECK(!active.empty(), "Cannot create target proxy points. Attachment target has no active triangles.");
  // The sub-mesh keeps the full vertex array, so the corner numbers in `active` stay valid. Its
  // spans borrow `active` and the surface positions, and the cast needs the three doubles of a
  // column to lie side by side.
  const TriMeshView subMesh(Span<const Vector3d>(reinterpret_cast<const Vector3d*>(surface.positions.data()),
                                                 static_cast<std::size_t>(surface.numVertices())),
                            Span<const Vector3i>(active));
  const TriMeshAdjacency adjacency(subMesh);
  const TriMeshBVTree tree(subMesh);

  std::vector<Vector3d> found(points.size());
  std::vector<char> failed(points.size(), 0);
  forEachPoint(points.size(), [&](std::size_t i) {
    try {
      const ClosestPointResult c = tree.closestPoint(adjacency, points[i], 0, DBL_MAX);
      // Inside is judged against the active triangles alone. Without keepInside an inside point
      // moves to the surface like an outside one.
      found[i] = c.inside && keepInside ? points[i] : c.point;
    } catch (int) {
      // Handled per point so that the loop finishes and the error can name the lowest failing
      // index.
      failed[i] = 1;
    }
  });
  throwFirstFailure(failed, points);
  // Built in a local and before `found` is moved away: if it throws, both outputs still hold what
  // the caller passed in.
  TetMeshEmbedding embedding(body.getTetMesh(), body.getEmbeddingTetTree(), pointsView(found));
  proxies = std::move(found);
  proxyEmbedding = std::move(embedding);
}

}  // namespace Orvane
