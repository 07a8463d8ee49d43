#pragma once
// The description of one attachment between two bodies: its ends (a
// soft-body builder or a bone each), its painted source weights and target
// flags, its stiffness and type; and whether it belongs in the world.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/variant.hpp>

namespace Orvane {

class Attachment;
class Bone;
class SoftBodyBuilder;

enum class BodyType : std::int32_t { TISSUE = 0, BONE = 1, CLOTH = 2 };
enum class AttachmentType : std::int32_t { SLIDING = 0, FIXED = 1, NONE = 2 };

/// One attachment's description. Held by shared pointer; its ends are not
/// owned and must outlive it.
class AttachmentBuilder {
public:
  /// One end: a soft-body builder (alternative 0) or a bone (alternative 1).
  using BodyRef = boost::variant<SoftBodyBuilder*, Bone*>;

  /// A null source throws "Attachment source cannot be null", then a null
  /// target "Attachment target cannot be null".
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
  const std::vector<float>& getSourceRegion() const { return sourceRegion_; }
  const std::vector<std::uint8_t>& getTargetRegion() const { return targetRegion_; }

  /// The type is not NONE and both ends are enabled.
  bool isValid() const;
  /// Valid, and not between two tissues of one enabled root: such an
  /// attachment would tie a body to itself.
  bool isActive() const;
  bool referencesBone(const Bone* bone) const;
  bool referencesSoftBody(const SoftBodyBuilder* builder) const;

private:
  std::string name_;
  BodyRef source_;
  BodyRef target_;
  std::vector<float> sourceRegion_;
  std::vector<std::uint8_t> targetRegion_;
  float stiffness_;
  AttachmentType type_;
};

}  // namespace Orvane
