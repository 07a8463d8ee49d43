/*
 * Keeps the registry of tissue builders, attachment builders and bones, keyed by address, and
 * decides whether the last world still matches it. Adding or changing a tissue marks its whole
 * tree and the attachments that refer to it as dirty; adding a bone marks only its attachments.
 * Removed or disabled objects need no mark, because the objects expected from the registry are
 * compared with the world's lists as sets. The build reads the dirty marks to choose what to
 * create again and what to reset, then clears them.
 */
#include "Tavrin/CreatureBuilder.h"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <unordered_set>

#include "Core/ErrorHandling.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"

namespace Orvane {

namespace {

/// The list update of one kind: erase the registered objects that `list`
/// lacks, in registry order, then add the listed objects not registered, in
/// list order and each once, an empty pointer first so that its add fails
/// before anything is added.
template <class T, class Erase, class Add>
std::pair<std::int32_t, std::int32_t> updateList(const std::vector<std::shared_ptr<T>>& registered,
                                                 std::vector<std::shared_ptr<T>> list, Erase erase, Add add) {
  std::unordered_set<const T*> listed;
  for (const auto& object : list) listed.insert(object.get());
  // Starts with the registered objects that stay and then grows with each addition, so one set
  // filters out both known objects and repeats.
  std::unordered_set<const T*> kept;
  std::size_t erased = 0;
  for (const auto& object : registered) {
    if (listed.count(object.get())) {
      kept.insert(object.get());
    } else {
      // The callers pass a copy of the registry's list, so erasing from the registry does not
      // disturb this loop.
      erase(object.get());
      ++erased;
    }
  }
  std::vector<std::shared_ptr<T>> additions;
  for (auto& object : list) {
    // The insertion fails for an object that stays or was already taken. With A and B registered
    // and the list B, C, C, A is erased, C is added once and the result is (1, 1).
    if (kept.insert(object.get()).second) additions.push_back(std::move(object));
  }
  // The partition is stable so that the real objects keep their list order behind the empty
  // pointers. The erasures are already done when an empty pointer makes its add fail.
  std::stable_partition(additions.begin(), additions.end(), [](const std::shared_ptr<T>& p) { return !p; });
  for (const auto& object : additions) add(object);
  // The number added comes first, the number erased second.
  return {narrow<std::int32_t>(additions.size()), narrow<std::int32_t>(erased)};
}

/// Whether the two lists differ as sets of objects (each object listed once).
template <class T>
bool differAsSets(std::vector<std::shared_ptr<T>> expected, std::vector<std::shared_ptr<T>> world) {
  // Besides being a shortcut, this protects the comparison below, which reads as many elements
  // from the second list as the first one has.
  if (expected.size() != world.size()) return true;
  const auto byAddress = [](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    // std::less orders pointers to unrelated objects consistently, which the plain operator does
    // not promise.
    return std::less<const T*>()(a.get(), b.get());
  };
  std::sort(expected.begin(), expected.end(), byAddress);
  std::sort(world.begin(), world.end(), byAddress);
  return !std::equal(expected.begin(), expected.end(), world.begin(),
                     [](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) { return a.get() == b.get(); });
}

/// One member of every record, in registry order.
template <class Records, class Member>
auto collect(const Records& records, Member member) {
  // The records are reached through a const reference; decay removes that const and the reference,
  // so the vector holds plain copies.
  std::vector<std::decay_t<decltype(records.begin()->second.*member)>> values;
  values.reserve(records.size());
  for (const auto& entry : records) values.push_back(entry.second.*member);
  return values;
}

}  // namespace

// ---- Registry. ----

void CreatureBuilder::addTissue(const std::shared_ptr<SoftBodyBuilder>& builder) {
  ORVANE_CHECK(builder, "Cannot add null tissue to creature");
  SoftBodyRecord& record = dynamicBodies_[builder.get()];
  // Adding a registered builder again starts from an empty record: the body built earlier is
  // dropped and the next build creates a new one.
  record = SoftBodyRecord();
  record.builder = builder;
  // The builder must be registered by now, because dirtyTissue rejects one that is not.
  dirtyTissue(*builder);
}

void CreatureBuilder::addAttachment(const std::shared_ptr<AttachmentBuilder>& builder) {
  ORVANE_CHECK(builder, "Can not add null attachment to creature");
  AttRecord& record = attachments_[builder.get()];
  record.builder = builder;
  // Without a built object the attachment has to be created again, even if the same builder was
  // registered before.
  record.built.reset();
  record.dirty = false;
  dirtyAttachment(builder.get());
}

void CreatureBuilder::addBone(const std::shared_ptr<Bone>& bone) {
  ORVANE_CHECK(bone, "Cannot add null bone to creature");
  // Bones carry no dirty mark; an added one is noticed because bonesDiffer finds it absent from
  // the world. Adding it again leaves one entry.
  bones_[bone.get()].bone = bone;
  dirtyBoneAttachments(bone.get());
}

void CreatureBuilder::eraseTissue(const SoftBodyBuilder* builder) {
  const SoftBodyRecord* record = dynamicBodies_.find(builder);
  ORVANE_CHECK(record, "Attempt to erase nonexistent tissue");
  const std::vector<std::shared_ptr<AttachmentBuilder>> attachments = record->attachments;
  for (const auto& attachment : attachments) eraseAttachment(attachment.get());
  dynamicBodies_.erase(builder);
}

void CreatureBuilder::eraseAttachment(const AttachmentBuilder* builder) {
  const bool erased = attachments_.erase(builder);
  ORVANE_CHECK(erased, "Attempt to erase nonexistent attachment '{}'", builder ? builder->getName() : std::string());
}

void CreatureBuilder::eraseBone(const Bone* bone) {
  const bool erased = bones_.erase(bone);
  ORVANE_CHECK(erased, "Attempt to erase nonexistent bone");
}

std::pair<std::int32_t, std::int32_t> CreatureBuilder::setTissues(std::vector<std::shared_ptr<SoftBodyBuilder>> list) {
  return updateList(
      getSoftBodyBuilders(), std::move(list), [this](const SoftBodyBuilder* b) { eraseTissue(b); },
      [this](const std::shared_ptr<SoftBodyBuilder>& b) { addTissue(b); });
}

std::pair<std::int32_t, std::int32_t> CreatureBuilder::setBones(std::vector<std::shared_ptr<Bone>> list) {
  return updateList(
      getBones(), std::move(list), [this](const Bone* b) { eraseBone(b); },
      [this](const std::shared_ptr<Bone>& b) { addBone(b); });
}

std::pair<std::int32_t, std::int32_t> CreatureBuilder::setAttachments(
    std::vector<std::shared_ptr<AttachmentBuilder>> list) {
  return updateList(
      getAttachmentBuilders(), std::move(list), [this](const AttachmentBuilder* a) { eraseAttachment(a); },
      [this](const std::shared_ptr<AttachmentBuilder>& a) { addAttachment(a); });
}

// Starts from the root whichever member changed, because the tree is represented by the body of
// its enabled root. Every registered member is marked, its fibre list is collected afresh and its
// attachments are marked too.
void CreatureBuilder::dirtyTissue(SoftBodyBuilder& builder) {
  ORVANE_CHECK(dynamicBodies_.find(&builder), "Attempt to dirty nonexistent tissue");
  for (SoftBodyBuilder* member : builder.findRoot()->getSubtreeBuilders()) {
    SoftBodyRecord* record = dynamicBodies_.find(member);
    // A tree may contain builders that were never registered; they have no record to mark.
    if (!record) continue;
    record->dirty = true;
    record->fibers.clear();
    std::unordered_set<const FiberBuilder*> seen;
    for (auto& fiber : member->getFibers()) {
      // A fibre listed twice by its builder is recorded once. The address is taken before the
      // pointer is moved away.
      if (seen.insert(fiber.get()).second) record->fibers.push_back({{std::move(fiber), nullptr, false}});
    }
    for (const auto& attachment : getAttachmentsOfSoftBody(member)) dirtyAttachment(attachment.get());
  }
}

void CreatureBuilder::dirtyAttachment(const AttachmentBuilder* builder) {
  AttRecord* record = attachments_.find(builder);
  ORVANE_CHECK(record, "Attempt to dirty nonexistent attachment");
  record->dirty = true;
}

void CreatureBuilder::dirtyBoneAttachments(const Bone* bone) {
  for (const auto& attachment : getAttachmentsOfBone(bone)) dirtyAttachment(attachment.get());
}

bool CreatureBuilder::needsBuild() const {
  // The test for a missing world must precede the comparisons, which read its lists. The cheap
  // tests also come before those that gather and sort.
  return dirty_ || !creature_ || softBodiesDiffer(creature_->softBodies) || attachmentsDiffer(creature_->attachments) ||
         bonesDiffer(creature_->bones);
}

bool CreatureBuilder::softBodiesDiffer(const std::vector<std::shared_ptr<SoftBody>>& worldBodies) const {
  std::vector<std::shared_ptr<SoftBody>> expected;
  for (const auto& entry : dynamicBodies_) {
    const SoftBodyRecord& record = entry.second;
    SoftBodyBuilder& builder = *record.builder;
    // A disabled tissue is skipped even when dirty. If its body is still in the world, the sets
    // differ anyway: with two bodies there and one just disabled, one is expected against two.
    if (!builder.isEnabled()) continue;
    // This comes before the root test, so a dirty sub-tissue also forces a build although its
    // shape belongs to the root's body.
    if (record.dirty) return true;
    if (builder.findEnabledRoot() == &builder) expected.push_back(record.built);
  }
  return differAsSets(std::move(expected), worldBodies);
}

bool CreatureBuilder::attachmentsDiffer(const std::vector<std::shared_ptr<Attachment>>& worldAttachments) const {
  std::vector<std::shared_ptr<Attachment>> expected;
  for (const auto& entry : attachments_) {
    const AttRecord& record = entry.second;
    // Validity is enough here, while only active attachments are expected in the world, so a dirty
    // valid one triggers a build even when inactive.
    if (record.dirty && record.builder->isValid()) return true;
    if (record.builder->isActive()) expected.push_back(record.built);
  }
  return differAsSets(std::move(expected), worldAttachments);
}

bool CreatureBuilder::bonesDiffer(const std::vector<std::shared_ptr<Bone>>& worldBones) const {
  // Bones are compared by identity alone; a different order in the world does not count as a
  // change.
  return differAsSets(getEnabledBones(), worldBones);
}

// ---- Lookups. ----

std::shared_ptr<SoftBody> CreatureBuilder::getSoftBody(const SoftBodyBuilder* builder) const {
  const SoftBodyRecord* record = dynamicBodies_.find(builder);
  // Null means either an unknown builder or one without a body so far. After a change, the body of
  // the previous build is returned until the next build replaces it.
  return record ? record->built : nullptr;
}

std::shared_ptr<Attachment> CreatureBuilder::getAttachment(const AttachmentBuilder* builder) const {
  const AttRecord* record = attachments_.find(builder);
  return record ? record->built : nullptr;
}

std::vector<std::shared_ptr<SoftBodyBuilder>> CreatureBuilder::getSoftBodyBuilders() const {
  return collect(dynamicBodies_, &SoftBodyRecord::builder);
}

std::vector<std::shared_ptr<AttachmentBuilder>> CreatureBuilder::getAttachmentBuilders() const {
  return collect(attachments_, &AttRecord::builder);
}

std::vector<std::shared_ptr<Bone>> CreatureBuilder::getBones() const { return collect(bones_, &BoneRecord::bone); }

// Keeps registry order. The new world and the comparison with the old one both use this list, so
// they agree on which bones belong.
std::vector<std::shared_ptr<Bone>> CreatureBuilder::getEnabledBones() const {
  std::vector<std::shared_ptr<Bone>> bones;
  for (const auto& entry : bones_) {
    if (entry.second.bone->enabled()) bones.push_back(entry.second.bone);
  }
  return bones;
}

// Scans every registered attachment on each call, active or not. dirtyTissue does this once per
// registered member, so its cost grows with members times attachments.
template <class Predicate>
std::vector<std::shared_ptr<AttachmentBuilder>> CreatureBuilder::attachmentsWhere(const Predicate& holds) const {
  std::vector<std::shared_ptr<AttachmentBuilder>> builders;
  for (const auto& entry : attachments_) {
    if (holds(*entry.second.builder)) builders.push_back(entry.second.builder);
  }
  return builders;
}

std::vector<std::shared_ptr<AttachmentBuilder>> CreatureBuilder::getAttachmentsOfBone(const Bone* bone) const {
  return attachmentsWhere([bone](const AttachmentBuilder& a) { return a.referencesBone(bone); });
}

std::vector<std::shared_ptr<AttachmentBuilder>> CreatureBuilder::getAttachmentsOfSoftBody(
    const SoftBodyBuilder* builder) const {
  // The returned list shares ownership of the builders, so it remains usable if the registry
  // changes while a caller walks it.
  return attachmentsWhere([builder](const AttachmentBuilder& a) { return a.referencesSoftBody(builder); });
}

// The fibre comes from its builder directly; the registry's records are not consulted, so this
// works for unregistered builders as well.
std::shared_ptr<Fiber> CreatureBuilder::getFiber(const FiberBuilder& builder) const { return builder.getFiber(); }

}  // namespace Orvane
