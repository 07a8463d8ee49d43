#pragma once
// Sliding attachments: points of a source body held at a kept distance from
// the painted (active) triangles of a target surface while they slide along
// it. After every integration each point walks from its previous triangle to
// the closest active one; every step it adds one plane constraint that holds
// it at its distance along a constraint normal that turns with the triangle.
//
// Per point the tracking state is the DynamicState (cached with every frame)
// and the signed offset (set when the attachment projects its points, at
// construction and at rest; its sign is the side of the surface, negative
// opposite the triangle normals).

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include <Eigen/Core>

#include "Core/TriMeshAdjacency.h"
#include "Core/TriMeshView.h"
#include "Tavrin/Attachment.h"
#include "Tavrin/Embedder.h"

namespace Orvane {

class EmbeddedTriMesh;

/// Columns e1 = x1 - x0, e2 = x2 - x0 and s·N, N = e1 × e2 scaled by
/// s = sqrt((|e1|² + |e2|²) / |N|²) to the size of the edges: the frame of
/// triangle t at the mesh's positions, in single precision. Not finite for a
/// triangle without area.
Eigen::Matrix3f slidingTriangleFrame(const TriMeshView& mesh, int triangle);
/// The normal in triangle t's frame: the frame's partial-pivot LU solve.
Eigen::Vector3f localFromNormal(const TriMeshView& mesh, int triangle, const Eigen::Vector3f& normal);
/// The frame times the local coordinates, normalised: the normal turned and
/// tilted with the triangle.
Eigen::Vector3f normalFromLocal(const TriMeshView& mesh, int triangle, const Eigen::Vector3f& local);

class GenericSlidingAttachment : public Attachment, public AttachmentWithPerSpringStiffness {
public:
  /// The tracking state of every point, six arrays of one entry per point.
  struct DynamicState {
    /// Source points, world space.
    std::vector<Eigen::Vector3d> sourceProxiesWorld_;
    /// The points on the target surface that they are held against.
    std::vector<Eigen::Vector3d> targetProxiesWorld_;
    /// Unit directions along which the distances are held.
    std::vector<Eigen::Vector3f> constraintNormals_;
    std::vector<std::int32_t> targetTriangles_;
    /// The constraint normals in their triangles' frames.
    std::vector<Eigen::Vector3f> localNormals_;
    /// Barycentric weights of the target points, in their triangles' vertex order.
    std::vector<Eigen::Vector3f> targetWeights_;

    /// Every array resized to n.
    void resize(std::size_t n);
    bool operator==(const DynamicState& other) const;

    /// The six arrays in order, each a signed 64-bit count and its entries
    /// (3 doubles, 3 doubles, 3 floats, 1 int32, 3 floats, 3 floats), in the
    /// host's (little-endian) byte order, no padding.
    void write(std::ostream& out) const;
    /// Reads that layout, replacing the whole state. A stream that ends early
    /// or a negative count throws std::runtime_error and leaves the state as
    /// it was; memory grows with the bytes actually read, never with a count.
    /// Lengths are checked only when the state is restored.
    void read(std::istream& in);
  };

  /// Who walks to the closest triangle: after an integration (the normal
  /// triangle is the one whose signed normal faces the point most) or when
  /// projecting the points (the one with the largest projection of either
  /// sign, which may flip the point's side).
  enum class TrackingPolicy { Update, SetUp };

  /// updateSourceProxies; target points from their weights; constraint
  /// normals from their local coordinates; updateKinematicVelocities;
  /// addConstraints.
  void apply(AttachmentConstraints& constraints) override;
  /// updateSourceProxies, then every point walks (update policy).
  void postIntegrationUpdate() override;
  /// updateSourceProxies, then the points are projected afresh.
  void resetToRest() override;
  /// Target points from their weights, then updateSourceProxies.
  void updateVisualization() override;
  std::int64_t numProxies() const override { return static_cast<std::int64_t>(ds.targetProxiesWorld_.size()); }
  float getStiffness() const override { return stiffness_; }
  void setStiffness(float stiffness) override { stiffness_ = stiffness; }
  AttachmentPoints sourceProxies() const override { return pointsView(ds.sourceProxiesWorld_); }
  AttachmentPoints targetProxies() const override { return pointsView(ds.targetProxiesWorld_); }
  Span<const float> proxyWeights() const override { return proxyWeights_; }
  bool isHard() const override { return isHard_; }
  void setIsHard(bool hard) override { isHard_ = hard; }
  std::uint64_t getUniqueId() const override { return uniqueId_; }
  void setUniqueId(std::uint64_t id) override { uniqueId_ = id; }

  /// The source points from the source body's current positions.
  virtual void updateSourceProxies() = 0;
  /// One tangent constraint per point: n · (source point − target point) = |offset|.
  virtual void addConstraints(AttachmentConstraints& constraints) = 0;
  /// The velocities of the bone side of every point; nothing without a bone.
  virtual void updateKinematicVelocities() {}

  const DynamicState& dynamicState() const { return ds; }
  /// Replaces the tracking state by a cached one. Refused with
  /// std::runtime_error, the attachment unchanged, unless all six arrays
  /// have one entry per point and every target triangle lies in the target
  /// mesh.
  void restoreDynamicState(DynamicState state);
  const std::vector<float>& signedOffsets() const { return signedOffsets_; }
  const std::vector<Eigen::Vector3d>& kinematicVelocities() const { return kinematicVelocities_; }
  std::uint64_t sourceId() const { return sourceId_; }
  std::uint64_t targetId() const { return targetId_; }
  const TriMeshView& targetMesh() const { return targetTriMesh; }
  bool isTargetTriangleActive(int triangle) const { return allowedTargetTriangles[static_cast<std::size_t>(triangle)]; }

protected:
  /// `name` (static text) names the class in messages. Checks, in order:
  /// every allowed triangle index lies in the target mesh ("Mismatch mesh
  /// dimensions in sliding attachment"), the adjacency was built for the
  /// target mesh ("Sliding attachment's adjacency data is inconsistent with
  /// triangle mesh."), one local stiffness and one weight per source point
  /// ("Sliding attachment has mismatched stiffness and location array
  /// lengths."); then projects the points. The mesh view and the adjacency
  /// are kept, not copied.
  GenericSlidingAttachment(const char* name, std::vector<Eigen::Vector3d> sourcePoints, const TriMeshView& targetMesh,
                           const TriMeshAdjacency& targetAdjacency, const std::vector<int>& allowedTargetTriangles,
                           float stiffness, std::vector<float> localStiffness, std::vector<float> weights,
                           std::uint64_t sourceId, std::uint64_t targetId);

  /// Each point from scratch: its nearest active triangle (a tree search), its
  /// signed distance, then the walk with the set-up policy. With source
  /// points but no active triangle throws "Target of sliding attachment must
  /// have some active (painted non-zero) triangles."; a point or target that
  /// is not finite throws a message naming the attachment. Nothing changes
  /// on failure.
  void projectSourceProxies();
  /// surfacePoints_ := the target points on the surface's rest positions;
  /// `embedding` := their embedding in the tissue's rest tets.
  void embedTargetPoints(const Tissue& tissue, const EmbeddedTriMesh& surface, TetMeshEmbedding& embedding);
  /// The vertices of point i's target triangle and its weights, widened.
  Eigen::Vector3i targetVertices(std::size_t i) const;
  Eigen::Vector3d targetWeights(std::size_t i) const { return ds.targetWeights_[i].cast<double>(); }
  /// h = |signed offset| and n, widened.
  double heldDistance(std::size_t i) const { return std::abs(static_cast<double>(signedOffsets_[i])); }
  Eigen::Vector3d constraintNormal(std::size_t i) const { return ds.constraintNormals_[i].cast<double>(); }

  DynamicState ds;
  std::vector<Eigen::Vector3d> kinematicVelocities_;
  TriMeshView targetTriMesh;
  const TriMeshAdjacency* targetMeshAdjacency;
  std::vector<bool> allowedTargetTriangles;
  std::vector<float> signedOffsets_;
  /// Tissue targets: the target points on the surface at rest.
  std::vector<Eigen::Vector3d> surfacePoints_;
  std::uint64_t sourceId_;
  std::uint64_t targetId_;
  std::uint64_t uniqueId_ = 0;
  const char* name_;

private:
  /// Walks point i of the state from its triangle to the closest active one
  /// and refreshes its normals, weights and target point. Only entry i of
  /// the state and the offsets changes, so points may be tracked in parallel.
  void trackClosestPoint(DynamicState& state, std::vector<float>& offsets, std::size_t i, TrackingPolicy policy) const;
};

// The eight sliding classes, named source kind On target kind. Every
// constructor ends with (allowed target triangles, stiffness, local
// stiffness, painted weights); the source points are in world space, one per
// entry of the source embedding (std::runtime_error otherwise, or when the
// embedding was made for a mesh of another vertex count). The classes with a
// bone read its current positions and velocities.

class AttachmentSlidingBoneOnCloth : public GenericSlidingAttachment {
public:
  AttachmentSlidingBoneOnCloth(const Bone& bone, std::vector<Eigen::Vector3d> sourcePoints, TriMeshEmbedding embedding,
                               const Cloth& target, const std::vector<int>& allowedTargetTriangles, float stiffness,
                               std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<3> on the cloth's target point, plane through the
  /// bone point h below it, with the bone point's velocity.
  void addConstraints(AttachmentConstraints& constraints) override;
  void updateKinematicVelocities() override;

private:
  const Bone* bone_;
  TriMeshEmbedding embedding_;
  const Cloth* target_;
};

class AttachmentSlidingBoneOnTissue : public GenericSlidingAttachment {
public:
  AttachmentSlidingBoneOnTissue(const Bone& bone, std::vector<Eigen::Vector3d> sourcePoints, TriMeshEmbedding embedding,
                                const Tissue& target, const EmbeddedTriMesh& surface,
                                const std::vector<int>& allowedTargetTriangles, float stiffness,
                                std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<4> on the target point embedded in the tissue.
  void addConstraints(AttachmentConstraints& constraints) override;
  void updateKinematicVelocities() override;
  const TetMeshEmbedding& targetEmbedding() const { return targetEmbedding_; }

private:
  const Bone* bone_;
  TriMeshEmbedding embedding_;
  const Tissue* target_;
  const EmbeddedTriMesh* surface_;
  TetMeshEmbedding targetEmbedding_;
};

class AttachmentSlidingClothOnBone : public GenericSlidingAttachment {
public:
  AttachmentSlidingClothOnBone(const Cloth& source, std::vector<Eigen::Vector3d> sourcePoints,
                               TriMeshEmbedding embedding, const Bone& bone,
                               const std::vector<int>& allowedTargetTriangles, float stiffness,
                               std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<3> on the cloth point, plane through the bone
  /// point h above it, with the bone point's velocity.
  void addConstraints(AttachmentConstraints& constraints) override;
  void updateKinematicVelocities() override;

private:
  const Cloth* source_;
  const Bone* bone_;
  TriMeshEmbedding embedding_;
};

class AttachmentSlidingClothOnCloth : public GenericSlidingAttachment {
public:
  AttachmentSlidingClothOnCloth(const Cloth& source, std::vector<Eigen::Vector3d> sourcePoints,
                                TriMeshEmbedding embedding, const Cloth& target,
                                const std::vector<int>& allowedTargetTriangles, float stiffness,
                                std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<6>: source cloth point, target cloth point, c = −h.
  void addConstraints(AttachmentConstraints& constraints) override;

private:
  const Cloth* source_;
  TriMeshEmbedding embedding_;
  const Cloth* target_;
};

class AttachmentSlidingClothOnTissue : public GenericSlidingAttachment {
public:
  AttachmentSlidingClothOnTissue(const Cloth& source, std::vector<Eigen::Vector3d> sourcePoints,
                                 TriMeshEmbedding embedding, const Tissue& target, const EmbeddedTriMesh& surface,
                                 const std::vector<int>& allowedTargetTriangles, float stiffness,
                                 std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<7>: source cloth point, target tissue point, c = −h.
  void addConstraints(AttachmentConstraints& constraints) override;
  const TetMeshEmbedding& targetEmbedding() const { return targetEmbedding_; }

private:
  const Cloth* source_;
  TriMeshEmbedding embedding_;
  const Tissue* target_;
  const EmbeddedTriMesh* surface_;
  TetMeshEmbedding targetEmbedding_;
};

class AttachmentSlidingTissueOnBone : public GenericSlidingAttachment {
public:
  AttachmentSlidingTissueOnBone(const Tissue& source, std::vector<Eigen::Vector3d> sourcePoints,
                                TetMeshEmbedding embedding, const Bone& bone,
                                const std::vector<int>& allowedTargetTriangles, float stiffness,
                                std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<4> on the tissue point, plane through the bone
  /// point h above it, with the bone point's velocity.
  void addConstraints(AttachmentConstraints& constraints) override;
  void updateKinematicVelocities() override;

private:
  const Tissue* source_;
  const Bone* bone_;
  TetMeshEmbedding embedding_;
};

class AttachmentSlidingTissueOnCloth : public GenericSlidingAttachment {
public:
  AttachmentSlidingTissueOnCloth(const Tissue& source, std::vector<Eigen::Vector3d> sourcePoints,
                                 TetMeshEmbedding embedding, const Cloth& target,
                                 const std::vector<int>& allowedTargetTriangles, float stiffness,
                                 std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<7>: target cloth point first, source tissue point, c = +h.
  void addConstraints(AttachmentConstraints& constraints) override;

private:
  const Tissue* source_;
  TetMeshEmbedding embedding_;
  const Cloth* target_;
};

class AttachmentSlidingTissueOnTissue : public GenericSlidingAttachment {
public:
  AttachmentSlidingTissueOnTissue(const Tissue& source, std::vector<Eigen::Vector3d> sourcePoints,
                                  TetMeshEmbedding embedding, const Tissue& target, const EmbeddedTriMesh& surface,
                                  const std::vector<int>& allowedTargetTriangles, float stiffness,
                                  std::vector<float> localStiffness, std::vector<float> weights);
  void updateSourceProxies() override;
  /// addTangentConstraint<8>: target tissue point first, source tissue point, c = +h.
  void addConstraints(AttachmentConstraints& constraints) override;
  const TetMeshEmbedding& targetEmbedding() const { return targetEmbedding_; }

private:
  const Tissue* source_;
  TetMeshEmbedding embedding_;
  const Tissue* target_;
  const EmbeddedTriMesh* surface_;
  TetMeshEmbedding targetEmbedding_;
};

}  // namespace Orvane
