#pragma once
// The geometric preparation of attachments: the points of one end chosen from
// a painted weight map, the triangles of a target that may receive them, and
// the counterparts of the points on or in the target (proxy points) with the
// embedding or wrap through which the target carries them. Every function
// here only reads its arguments, so several attachments may be prepared at
// once.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Core/TriMeshView.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/TriMeshWrap.h"

namespace Orvane {

class Bone;
class EmbeddedTriMesh;
class SoftBody;
class SoftBodyBuilder;

/// How the target point of a source point is found.
enum class CorrespondenceStyle : std::int32_t {
  /// The closest point on the target's active triangles.
  WORLD_SPACE = 0,
  /// The target vertex with the source vertex's index (equal vertex counts).
  VERTEX_ID = 1,
};

/// A point that cannot be placed because a position is not finite; the
/// attachment builder names its attachment in the message.
class NonFinitePointError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// The attachment points of one end, one entry per point in every array, in
/// ascending vertex order.
struct EmbeddingPoints {
  /// A soft-body end: the body of its enabled root and its surface in that
  /// body (the world keeps both alive); null for a bone.
  SoftBody* body = nullptr;
  const EmbeddedTriMesh* surfaceMesh = nullptr;
  /// Positions of the points' vertices in the mesh they were taken from.
  std::vector<Eigen::Vector3d> positions;
  /// A tissue end only: the points in the body's tet mesh.
  TetMeshEmbedding tetEmbedding;
  /// The points in the mesh they were taken from: a triangle of the vertex,
  /// with weight 1 at the vertex's corner.
  TriMeshEmbedding triEmbedding;
  /// Painted weight times vertex area (a third of the adjacent triangles' area).
  std::vector<float> stiffnesses;
  std::vector<float> weights;

  EmbeddingPoints() = default;
  /// The points of a bone's rest mesh.
  EmbeddingPoints(const Bone& bone, Span<const float> weights);
  /// The points of a soft-body builder's surface. A tissue's tet embedding
  /// is its built surface's embedding at the chosen vertices. Before the
  /// builder's first build `body` stays null and there is no tet embedding.
  EmbeddingPoints(SoftBodyBuilder& builder, Span<const float> weights);
};

/// One point per vertex whose weight is not 0 (a NaN weight counts), with
/// `body` and `surfaceMesh` null and no tet embedding; `vertices` receives
/// the chosen vertices. A vertex of no triangle has nowhere to sit: it is
/// skipped, with one warning giving the count. A region of another length
/// than the vertex count throws "incompatible region data passed to
/// getEmbeddingPoints"; a non-manifold mesh the adjacency's failure.
EmbeddingPoints getEmbeddingPoints(const TriMeshView& mesh, Span<const float> region, std::vector<int>& vertices);
/// The same with the mesh's adjacency at hand (a check failure when it is
/// not this mesh's).
EmbeddingPoints getEmbeddingPoints(const TriMeshView& mesh, const TriMeshAdjacency& adjacency,
                                   Span<const float> region, std::vector<int>& vertices);

/// The triangles, ascending, whose three vertices are flagged (nonzero).
/// Flags must cover the triangles' vertices (std::runtime_error otherwise).
std::vector<int> activeTriangleIDs(Span<const std::uint8_t> flags, Span<const Eigen::Vector3i> triangles);

/// A copy of the weights; in VERTEX_ID style the weights of vertices whose
/// target flag is 0 become 0 ("Mismatched number of vertices when using
/// Vertex-ID correspondence." when the counts differ).
std::vector<float> maskSourceWeights(Span<const float> sourceWeights, const std::vector<std::uint8_t>& targetFlags,
                                     std::int32_t correspondenceStyle);

/// The points on the target mesh: the closest point on the active triangles
/// (WORLD_SPACE), or vertexIdTargetEmbedding (VERTEX_ID).
TriMeshEmbedding findTargetEmbedding(const EmbeddingPoints& points, const TriMeshView& targetMesh,
                                     const std::vector<int>& activeTriangles, std::int32_t correspondenceStyle);

/// Each point on the target vertex of its dominant corner's index, in the
/// first triangle around that vertex sharing most of the point's other two
/// corners. Target meshes of another vertex count than the points' mesh
/// throw "Cannot use correspondence style between unlike meshes"; a dominant
/// vertex in no target triangle throws too (dropVerticesWithoutTargetTriangles drops
/// such points first).
TriMeshEmbedding vertexIdTargetEmbedding(const TriMeshView& targetMesh, const TriMeshEmbedding& points);

/// The weights with 0 at every vertex that belongs to no triangle of the
/// target, with one warning giving their count: in VERTEX_ID style such
/// points would have no target triangle. Unchanged when the vertex counts
/// differ (vertexIdTargetEmbedding refuses those meshes).
std::vector<float> dropVerticesWithoutTargetTriangles(std::vector<float> weights, const TriMeshView& targetMesh);

/// The points wrapped onto their target triangles (findTargetEmbedding), the
/// anchors being the target embedding; with removeOffset 1 every wrapped
/// point is moved onto its anchor.
TriMeshWrap createProxyWrap(const EmbeddingPoints& points, const TriMeshView& targetMesh,
                            const std::vector<int>& activeTriangles, std::int32_t correspondenceStyle,
                            std::int32_t removeOffset);

/// Per point its proxy in a tissue: the point itself when it lies inside the
/// active part of the surface and keepInside is set, else its closest
/// surface point; with the proxies' embedding in the body's tet mesh. In
/// parallel. No active triangle throws "Cannot create target proxy points.
/// Attachment target has no active triangles.".
void createTargetProxyPoints(const std::vector<Eigen::Vector3d>& points, const SoftBody& body,
                             const TriMeshView& surface, const std::vector<bool>& activeTriangles, bool keepInside,
                             std::vector<Eigen::Vector3d>& proxies, TetMeshEmbedding& proxyEmbedding);

}  // namespace Orvane
