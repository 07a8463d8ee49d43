#pragma once
// The description of one attachment between two bodies (its ends, a soft-body
// builder or a bone each; its painted source weights and target flags; its
// stiffness, type, correspondence style and hard flag), whether it belongs in
// the world, and the factory that turns it into a fixed or sliding
// attachment between the bodies that the builders last built.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <boost/variant.hpp>

#include "Core/Span.h"
#include "Tavrin/AttachmentPoints.h"

namespace Orvane {

class Attachment;
class Bone;
class SoftBodyBuilder;
class TriMeshData;

enum class BodyType : std::int32_t { TISSUE = 0, BONE = 1, CLOTH = 2 };
enum class AttachmentType : std::int32_t { SLIDING = 0, FIXED = 1, NONE = 2 };

/// One attachment's description. Held by shared pointer; its ends are not
/// owned and must outlive it. Not locked: one builder must not create from
/// two threads at once, while different builders may.
class AttachmentBuilder {
  // The stored record layouts read and write the private members.
  friend struct BuilderArchiveAccess;

public:
  /// One end: a soft-body builder (alternative 0) or a bone (alternative 1).
  using BodyRef = boost::variant<SoftBodyBuilder*, Bone*>;

  struct DisplaySettings {
    /// The solver draws the attachment only while this is set.
    bool show = true;
  };

  /// A null source throws "Attachment source cannot be null", then a null
  /// target "Attachment target cannot be null"; a source region of another
  /// length than the source mesh's vertex count throws "Error: source region
  /// map size doesn't match source mesh size", the target region likewise
  /// ("Error: target region map size doesn't match target mesh size").
  AttachmentBuilder(std::string name, BodyRef source, BodyRef target, std::vector<float> sourceRegion,
                    std::vector<std::uint8_t> targetRegion, float stiffness, AttachmentType type);
  AttachmentBuilder(const AttachmentBuilder&) = delete;
  AttachmentBuilder& operator=(const AttachmentBuilder&) = delete;

  const std::string& getName() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const BodyRef& getSource() const { return source_; }
  const BodyRef& getTarget() const { return target_; }
  BodyType sourceType() const;
  BodyType targetType() const;
  AttachmentType getType() const { return type_; }
  void setType(AttachmentType type) { type_ = type; }
  float getStiffness() const { return stiffness_; }
  void setStiffness(float stiffness) { stiffness_ = stiffness; }
  bool getIsHard() const { return isHard_; }
  void setIsHard(bool hard) { isHard_ = hard; }
  std::uint64_t getUniqueId() const { return uniqueId_; }
  void setUniqueId(std::uint64_t id) { uniqueId_ = id; }
  /// A CorrespondenceStyle value.
  std::int32_t getCorrespondenceStyle() const { return correspondenceStyle_; }
  void setCorrespondenceStyle(std::int32_t style) { correspondenceStyle_ = style; }
  /// 1: wrapped target points are pinned onto the target surface; 0: they
  /// keep their offset.
  std::int32_t getRemoveOffset() const { return removeOffset_; }
  void setRemoveOffset(std::int32_t removeOffset) { removeOffset_ = removeOffset; }
  DisplaySettings& displaySettings() { return displaySettings_; }
  const DisplaySettings& displaySettings() const { return displaySettings_; }
  Span<const float> getSourceRegion() const { return sourceRegion_; }
  Span<const std::uint8_t> getTargetRegion() const { return targetRegion_; }
  /// The region must have one weight per source mesh vertex: "Error: new
  /// source attachment region map has wrong size" otherwise, changing nothing.
  void setSourceRegion(Span<const float> region);
  /// "Error: new target attachment region map has wrong size" likewise.
  void setTargetRegion(Span<const std::uint8_t> region);
  /// The attachment most recently created; empty before.
  const std::shared_ptr<Attachment>& getAttachment() const { return attachment_; }

  /// The type is not NONE and both ends are enabled.
  bool isValid() const;
  /// Valid, and not between two tissues of one enabled root: such an
  /// attachment would tie a body to itself.
  bool isActive() const;
  bool referencesBone(const Bone* bone) const;
  bool referencesSoftBody(const SoftBodyBuilder* builder) const;

  /// Throws the first failed check ("Attachment (<name>) - ...").
  void validate() const;
  /// A new attachment from the current description and the bodies the
  /// builders last built (their roots' bodies for sub-tissues), hard when so
  /// flagged or at infinite stiffness, carrying the unique id; kept as
  /// getAttachment(). On any failure throws and keeps the previous one; a
  /// position that is not finite throws a message naming the attachment.
  std::shared_ptr<Attachment> create();

  /// The target triangles whose three vertices are flagged.
  std::vector<int> activeTargetTriangleIDs() const;
  /// Per point its proxy on the target cloth's rest surface, and their embedding there.
  void createClothProxyPoints(const EmbeddingPoints& points, std::vector<Eigen::Vector3d>& proxies,
                              TriMeshEmbedding& embedding) const;
  /// Per point its proxy in the target tissue, and their embedding in its tets.
  void createTissueProxyPoints(const EmbeddingPoints& points, std::vector<Eigen::Vector3d>& proxies,
                               TetMeshEmbedding& embedding) const;

  // The factories, one per kind and pair of body kinds. Each first checks
  // the type, then the source kind, then the target kind.
  std::shared_ptr<Attachment> createFixedTetTet() const;
  std::shared_ptr<Attachment> createFixedTetTri() const;
  std::shared_ptr<Attachment> createFixedTetBone() const;
  std::shared_ptr<Attachment> createFixedTriTet() const;
  std::shared_ptr<Attachment> createFixedTriTri() const;
  std::shared_ptr<Attachment> createFixedTriBone() const;
  std::shared_ptr<Attachment> createFixedBoneTet() const;
  std::shared_ptr<Attachment> createFixedBoneTri() const;
  std::shared_ptr<Attachment> createSlidingTetTet() const;
  std::shared_ptr<Attachment> createSlidingTetTri() const;
  std::shared_ptr<Attachment> createSlidingTetBone() const;
  std::shared_ptr<Attachment> createSlidingTriTet() const;
  std::shared_ptr<Attachment> createSlidingTriTri() const;
  std::shared_ptr<Attachment> createSlidingTriBone() const;
  std::shared_ptr<Attachment> createSlidingBoneTet() const;
  std::shared_ptr<Attachment> createSlidingBoneTri() const;

private:
  void checkFactory(const char* factory, AttachmentType type, BodyType from, BodyType to) const;
  /// The source's points with the given weights.
  EmbeddingPoints sourcePoints(Span<const float> weights) const;
  /// The source region, masked by the target flags in VERTEX_ID style, for
  /// the fixed factories with a bone target.
  std::vector<float> maskedSourceRegion() const;
  /// The source region without vertices that VERTEX_ID cannot place.
  std::vector<float> placeableSourceRegion(std::vector<float> weights) const;

  std::string name_;
  BodyRef source_;
  BodyRef target_;
  std::vector<float> sourceRegion_;
  std::vector<std::uint8_t> targetRegion_;
  float stiffness_;
  bool isHard_ = false;
  std::uint64_t uniqueId_ = 0;
  AttachmentType type_;
  std::int32_t correspondenceStyle_ = static_cast<std::int32_t>(CorrespondenceStyle::WORLD_SPACE);
  std::int32_t removeOffset_ = 0;
  DisplaySettings displaySettings_;
  std::shared_ptr<Attachment> attachment_;
};

/// The mesh an end's regions are painted on: a builder's surface or a
/// bone's rest mesh. A null end or a builder without a surface throws.
const TriMeshData& getDataMesh(const AttachmentBuilder::BodyRef& end);

}  // namespace Orvane
