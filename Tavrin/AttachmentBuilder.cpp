#include "Tavrin/AttachmentBuilder.h"

#include <utility>

#include "Core/ErrorHandling.h"
#include "Tavrin/Bone.h"
#include "Tavrin/SoftBodyBuilder.h"

namespace Orvane {

namespace {

struct IsNull : boost::static_visitor<bool> {
  template <class T>
  bool operator()(const T* end) const {
    return end == nullptr;
  }
};

struct TypeOf : boost::static_visitor<BodyType> {
  BodyType operator()(const SoftBodyBuilder* builder) const {
    return builder->isCloth() ? BodyType::CLOTH : BodyType::TISSUE;
  }
  BodyType operator()(const Bone*) const { return BodyType::BONE; }
};

struct IsEnabled : boost::static_visitor<bool> {
  bool operator()(const SoftBodyBuilder* builder) const { return builder->isEnabled(); }
  bool operator()(const Bone* bone) const { return bone->enabled(); }
};

/// The end as a pointer of type T, or null when it holds the other kind.
template <class T>
T* endAs(const AttachmentBuilder::BodyRef& end) {
  T* const* p = boost::get<T*>(&end);
  return p ? *p : nullptr;
}

}  // namespace

AttachmentBuilder::AttachmentBuilder(std::string name, BodyRef source, BodyRef target,
                                     std::vector<float> sourceRegion, std::vector<std::uint8_t> targetRegion,
                                     float stiffness, AttachmentType type)
    : name_(std::move(name)),
      source_(source),
      target_(target),
      sourceRegion_(std::move(sourceRegion)),
      targetRegion_(std::move(targetRegion)),
      stiffness_(stiffness),
      type_(type) {
  ORVANE_CHECK(!boost::apply_visitor(IsNull(), source_), "Attachment source cannot be null");
  ORVANE_CHECK(!boost::apply_visitor(IsNull(), target_), "Attachment target cannot be null");
}

BodyType AttachmentBuilder::sourceType() const { return boost::apply_visitor(TypeOf(), source_); }

BodyType AttachmentBuilder::targetType() const { return boost::apply_visitor(TypeOf(), target_); }

bool AttachmentBuilder::isValid() const {
  return type_ != AttachmentType::NONE && boost::apply_visitor(IsEnabled(), source_) &&
         boost::apply_visitor(IsEnabled(), target_);
}

bool AttachmentBuilder::isActive() const {
  if (!isValid()) return false;
  if (sourceType() != BodyType::TISSUE || targetType() != BodyType::TISSUE) return true;
  return endAs<SoftBodyBuilder>(source_)->findEnabledRoot() != endAs<SoftBodyBuilder>(target_)->findEnabledRoot();
}

bool AttachmentBuilder::referencesBone(const Bone* bone) const {
  return bone && (endAs<Bone>(source_) == bone || endAs<Bone>(target_) == bone);
}

bool AttachmentBuilder::referencesSoftBody(const SoftBodyBuilder* builder) const {
  return builder && (endAs<SoftBodyBuilder>(source_) == builder || endAs<SoftBodyBuilder>(target_) == builder);
}

}  // namespace Orvane
