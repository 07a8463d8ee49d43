#pragma once
// Attachments tie points of one body to another body. The world drives them
// through the Attachment interface: every step each one writes its
// constraints into the attachment constraint set (apply), follows its bodies
// after every integration, goes back to rest with the world and refreshes
// its display points for the viewport.
//
// Fixed attachments keep each point at one place in both bodies: a tissue
// carries its points in its tets, a cloth in its surface triangles, a bone or
// a second cloth through a stabilised wrap of its surface.
//
// Bodies and bones are referenced, not owned: the world keeps them alive
// while the attachment is part of it. Embeddings and wraps are owned.

#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "Core/Span.h"
#include "Tavrin/Embedder.h"
#include "Tavrin/TriMeshWrap.h"

namespace Orvane {

class AttachmentConstraints;
class Bone;
class Cloth;
class Tissue;

/// 3 x n world points over an attachment's own array; valid until the array
/// is resized.
using AttachmentPoints = Eigen::Map<const Eigen::Matrix3Xd>;

/// Throws std::runtime_error unless the embedding was made for a tet mesh of
/// `numTetVerts` vertices (evaluating it on other positions is fatal).
void checkEmbeddingFits(const TetMeshEmbedding& embedding, int numTetVerts);

class Attachment {
public:
  virtual ~Attachment();

  /// Adds this step's constraints to the set.
  virtual void apply(AttachmentConstraints& constraints) = 0;
  /// After every integration (twice in a step redone for contacts).
  virtual void postIntegrationUpdate() = 0;
  /// When the world goes back to rest.
  virtual void resetToRest() = 0;
  /// When the viewport refreshes. Attachments may be refreshed in parallel,
  /// one attachment per thread.
  virtual void updateVisualization() = 0;
  virtual std::int64_t numProxies() const = 0;
  virtual float getStiffness() const = 0;
  /// Takes effect at the next apply.
  virtual void setStiffness(float stiffness) = 0;
  /// The points as seen in the first body and in the second.
  virtual AttachmentPoints sourceProxies() const = 0;
  virtual AttachmentPoints targetProxies() const = 0;
  /// Drawing only; empty unless the attachment keeps them.
  virtual AttachmentPoints targetDisplayPoints() const;
  virtual AttachmentPoints sourceDisplayPoints() const;
  /// The painted weight of each point, for drawing.
  virtual Span<const float> proxyWeights() const = 0;
  virtual bool isHard() const = 0;
  virtual void setIsHard(bool hard) = 0;
  virtual std::uint64_t getUniqueId() const = 0;
  virtual void setUniqueId(std::uint64_t id) = 0;

protected:
  static AttachmentPoints noPoints() { return AttachmentPoints(nullptr, 3, 0); }
};

/// The stiffness data every attachment carries.
class AttachmentWithPerSpringStiffness {
public:
  /// Takes both arrays over; hard when the stiffness is infinite (either sign).
  AttachmentWithPerSpringStiffness(float stiffness, std::vector<float> localStiffness, std::vector<float> weights);

  /// The stiffness of point i: localStiffness[i] × stiffness multiplied in
  /// single precision, then widened.
  double pointStiffness(std::size_t i) const { return static_cast<double>(localStiffness_[i] * stiffness_); }
  const std::vector<float>& localStiffness() const { return localStiffness_; }

protected:
  bool isHard_;
  float stiffness_;
  std::vector<float> localStiffness_;
  /// Drawing only.
  std::vector<float> proxyWeights_;
};

/// The slots that fixed attachments share: the two point arrays and the id.
class GenericAttachment : public Attachment, public AttachmentWithPerSpringStiffness {
public:
  std::int64_t numProxies() const override { return static_cast<std::int64_t>(sourceProxiesWorld_.size()); }
  float getStiffness() const override { return stiffness_; }
  void setStiffness(float stiffness) override { stiffness_ = stiffness; }
  AttachmentPoints sourceProxies() const override { return pointsView(sourceProxiesWorld_); }
  AttachmentPoints targetProxies() const override { return pointsView(targetProxiesWorld_); }
  Span<const float> proxyWeights() const override { return proxyWeights_; }
  bool isHard() const override { return isHard_; }
  void setIsHard(bool hard) override { isHard_ = hard; }
  std::uint64_t getUniqueId() const override { return uniqueId_; }
  void setUniqueId(std::uint64_t id) override { uniqueId_ = id; }

protected:
  /// Both point arrays, one local stiffness and one weight per point;
  /// other lengths throw "Attachment has mismatched stiffness and location
  /// array lengths.".
  GenericAttachment(std::vector<Eigen::Vector3d> sourcePoints, std::vector<Eigen::Vector3d> targetPoints,
                    float stiffness, std::vector<float> localStiffness, std::vector<float> weights);

  std::vector<Eigen::Vector3d> sourceProxiesWorld_;
  std::vector<Eigen::Vector3d> targetProxiesWorld_;
  std::uint64_t uniqueId_ = 0;
};

/// Points at one place in both bodies: every update recomputes both arrays.
class GenericFixedAttachment : public GenericAttachment {
public:
  /// updateProxies, then updateDisplayPoints.
  void postIntegrationUpdate() override;
  void resetToRest() override;
  void updateVisualization() override;
  AttachmentPoints targetDisplayPoints() const override { return pointsView(targetDisplayPoints_); }

  /// Both point arrays from the bodies' current positions.
  virtual void updateProxies() = 0;
  virtual void updateDisplayPoints() = 0;

  /// The target points' velocities; meaningful only where a bone carries them.
  const std::vector<Eigen::Vector3d>& targetVelocities() const { return targetVelocities_; }

protected:
  GenericFixedAttachment(std::vector<Eigen::Vector3d> sourcePoints, std::vector<Eigen::Vector3d> targetPoints,
                         std::vector<Eigen::Vector3d> targetDisplayPoints, float stiffness,
                         std::vector<float> localStiffness, std::vector<float> weights);

  std::vector<Eigen::Vector3d> targetDisplayPoints_;
  std::vector<Eigen::Vector3d> targetVelocities_;
};

// The five fixed classes. Every constructor ends with (stiffness, local
// stiffness per point, painted weight per point) and throws
// std::runtime_error when the arrays of the two sides hold different point
// counts or an embedding or wrap was made for a mesh of another vertex count.

/// A cloth's surface points held at points of a bone's surface. The wrap
/// follows the bone with a safe normal per point; apply recomputes the bone
/// targets and their velocities from the bone's pose at that moment.
class AttachmentFixedClothBone : public GenericFixedAttachment {
public:
  /// Source points from the embedding on the cloth's rest surface, target
  /// points (and, as display points, the anchors) from the wrap on the bone's
  /// rest mesh.
  AttachmentFixedClothBone(const Cloth& cloth, TriMeshEmbedding embedding, const Bone& bone, StabilizedTriMeshWrap wrap,
                           float stiffness, std::vector<float> localStiffness, std::vector<float> weights);
  /// One addPositionConstraint<3> per point: the cloth point meets the bone target.
  void apply(AttachmentConstraints& constraints) override;
  void updateProxies() override;
  void updateDisplayPoints() override;

private:
  StabilizedTriMeshWrap wrap_;
  TriMeshEmbedding embedding_;
  const Cloth* cloth_;
  const Bone* bone_;
  /// The bone pose the targets were last computed at, if any.
  std::optional<std::uint64_t> targetsPose_;
};

/// A tissue's points (in its tets) held at points of a bone's surface.
class AttachmentFixedTetBone : public GenericFixedAttachment {
public:
  /// Source points from the embedding at the tissue's current nodes, target
  /// and display points from the wrap on the bone's rest mesh.
  AttachmentFixedTetBone(const Tissue& tissue, TetMeshEmbedding embedding, const Bone& bone, StabilizedTriMeshWrap wrap,
                         float stiffness, std::vector<float> localStiffness, std::vector<float> weights);
  /// One addPositionConstraint<4> per point.
  void apply(AttachmentConstraints& constraints) override;
  void updateProxies() override;
  void updateDisplayPoints() override;

private:
  StabilizedTriMeshWrap wrap_;
  TetMeshEmbedding embedding_;
  const Tissue* tissue_;
  const Bone* bone_;
  /// The bone pose the targets were last computed at, if any.
  std::optional<std::uint64_t> targetsPose_;
};

/// Points embedded in the tets of two tissues at once.
class AttachmentFixedTetTet : public GenericFixedAttachment {
public:
  /// The display embeddings are optional; without one that side has no
  /// display points.
  AttachmentFixedTetTet(const Tissue& source, TetMeshEmbedding sourceEmbedding,
                        std::optional<TetMeshEmbedding> sourceDisplayEmbedding, const Tissue& target,
                        TetMeshEmbedding targetEmbedding, std::optional<TetMeshEmbedding> targetDisplayEmbedding,
                        float stiffness, std::vector<float> localStiffness, std::vector<float> weights);
  /// One addPositionConstraint<8> per point: the two embedded points coincide.
  void apply(AttachmentConstraints& constraints) override;
  void updateProxies() override;
  void updateDisplayPoints() override;
  AttachmentPoints sourceDisplayPoints() const override { return pointsView(sourceDisplayPoints_); }

private:
  std::vector<Eigen::Vector3d> sourceDisplayPoints_;
  const Tissue* source_;
  TetMeshEmbedding sourceEmbedding_;
  std::optional<TetMeshEmbedding> sourceDisplayEmbedding_;
  const Tissue* target_;
  TetMeshEmbedding targetEmbedding_;
  std::optional<TetMeshEmbedding> targetDisplayEmbedding_;
};

/// A cloth's surface points (the source side) embedded in a tissue's tets;
/// the display embedding places the tissue-side points for drawing.
class AttachmentFixedTetTri : public GenericFixedAttachment {
public:
  AttachmentFixedTetTri(const Cloth& cloth, TriMeshEmbedding clothEmbedding, const Tissue& tissue,
                        TetMeshEmbedding tissueEmbedding, TetMeshEmbedding displayEmbedding, float stiffness,
                        std::vector<float> localStiffness, std::vector<float> weights);
  /// One addPositionConstraint<7> per point: cloth point and tissue point coincide.
  void apply(AttachmentConstraints& constraints) override;
  void updateProxies() override;
  void updateDisplayPoints() override;

private:
  const Cloth* cloth_;
  const Tissue* tissue_;
  TriMeshEmbedding clothEmbedding_;
  TetMeshEmbedding tissueEmbedding_;
  TetMeshEmbedding displayEmbedding_;
};

/// A first cloth's surface points held at wrapped points of a second cloth.
class AttachmentFixedTriTri : public GenericFixedAttachment {
public:
  AttachmentFixedTriTri(const Cloth& first, TriMeshEmbedding embedding, const Cloth& second, StabilizedTriMeshWrap wrap,
                        float stiffness, std::vector<float> localStiffness, std::vector<float> weights);
  /// One addPositionConstraint<6> per point on the wrap's anchor triangle of
  /// the second cloth, with the offset from anchor to wrapped point taken
  /// from the second cloth's current surface.
  void apply(AttachmentConstraints& constraints) override;
  void updateProxies() override;
  void updateDisplayPoints() override;

private:
  const Cloth* first_;
  const Cloth* second_;
  TriMeshEmbedding embedding_;
  StabilizedTriMeshWrap wrap_;
};

}  // namespace Orvane
