// Oracle: the stored defaults as the Part gives them, digit for digit; the
// registry's lists against the order in which objects were handed in (with
// objects allocated so that address order is the reverse); dirty flags
// against the sub-tissue tree and the attachments worked out by hand.
#include "Tavrin/CreatureBuilder.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/FiberBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace test {

struct CreatureBuilderAccess {
  /// What a successful build leaves: the builder and every record clean.
  static void clearFlags(CreatureBuilder& creature) {
    for (auto& entry : creature.dynamicBodies_) entry.second.dirty = false;
    for (auto& entry : creature.attachments_) entry.second.dirty = false;
    creature.dirty_ = false;
  }
};

}  // namespace test

namespace {

using test::CreatureBuilderAccess;
using test::expectCheckFailure;
using Counts = std::pair<std::int32_t, std::int32_t>;

std::shared_ptr<SoftBodyBuilder> tissue(const std::string& name) {
  return makeSoftBodyBuilder(name, test::tetrahedron().shared());
}

std::shared_ptr<Bone> bone(const std::string& name) {
  return std::make_shared<Bone>(name, test::tetrahedron().shared());
}

std::shared_ptr<AttachmentBuilder> attachment(const std::string& name, AttachmentBuilder::BodyRef source,
                                              AttachmentBuilder::BodyRef target,
                                              AttachmentType type = AttachmentType::FIXED) {
  return std::make_shared<AttachmentBuilder>(name, source, target,
                                             std::vector<float>(getDataMesh(source).positions.size(), 1.0f),
                                             std::vector<std::uint8_t>(getDataMesh(target).positions.size(), 1),
                                             1.0f, type);
}

/// `n` objects made by `make`, in descending address order: handed in in
/// this order, address order would give them back reversed.
template <class T>
std::vector<std::shared_ptr<T>> againstAddressOrder(int n, const std::function<std::shared_ptr<T>(int)>& make) {
  std::vector<std::shared_ptr<T>> objects;
  for (int i = 0; i < n; ++i) objects.push_back(make(i));
  std::sort(objects.begin(), objects.end(), [](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    return std::greater<const T*>()(a.get(), b.get());
  });
  return objects;
}

bool tissueDirty(const CreatureBuilder& creature, const std::shared_ptr<SoftBodyBuilder>& builder) {
  return creature.findTissueRecord(builder.get())->dirty;
}

bool attachmentDirty(const CreatureBuilder& creature, const std::shared_ptr<AttachmentBuilder>& builder) {
  return creature.findAttachmentRecord(builder.get())->dirty;
}

TEST(SimulationParameters, Defaults) {
  const SimulationParameters p;
  EXPECT_EQ(p.reservedFloat1, 1500.0f);
  EXPECT_EQ(p.reservedFloat2, 0.4f);
  EXPECT_EQ(p.reservedFloat3, 1.0f);
  EXPECT_EQ(p.reservedFloat4, 1.0f);
  EXPECT_EQ(static_cast<double>(p.gravityMagnitude), 9.8100004196167);
  EXPECT_EQ(p.reservedDouble1, 0.03333333507180214);
  EXPECT_EQ(p.reservedDouble2, 0.041666666666666664);
}

TEST(CreatureBuilder, StartsEmptyAndNeedingABuild) {
  CreatureBuilder creature("Creature");
  EXPECT_EQ(creature.getName(), "Creature");
  EXPECT_EQ(CreatureBuilder().getName(), "");
  EXPECT_FALSE(creature.isDirty());
  EXPECT_TRUE(creature.needsBuild());
  EXPECT_FALSE(creature.getCreature());
  EXPECT_TRUE(creature.getSoftBodyBuilders().empty());
  EXPECT_TRUE(creature.getAttachmentBuilders().empty());
  EXPECT_TRUE(creature.getBones().empty());
  creature.setDirty();
  EXPECT_TRUE(creature.isDirty());
}

/// One kind of the registry, for the list-update checks they share.
template <class T>
struct Kind {
  std::function<std::shared_ptr<T>(int)> make;
  std::function<Counts(CreatureBuilder&, std::vector<std::shared_ptr<T>>)> set;
  std::function<std::vector<std::shared_ptr<T>>(const CreatureBuilder&)> get;
  /// Whether any record of the kind is dirty (bones have no flag).
  std::function<bool(const CreatureBuilder&)> anyDirty;
  std::string nullMessage;
};

template <class T>
void checkListUpdates(const Kind<T>& kind) {
  using List = std::vector<std::shared_ptr<T>>;
  CreatureBuilder creature("Creature");
  const List o = againstAddressOrder<T>(4, kind.make);

  EXPECT_EQ(kind.set(creature, {o[0], o[1], o[2]}), Counts(3, 0));
  EXPECT_EQ(kind.get(creature), (List{o[0], o[1], o[2]}));

  // The same objects in another order: nothing touched, flags included.
  CreatureBuilderAccess::clearFlags(creature);
  EXPECT_EQ(kind.set(creature, {o[2], o[1], o[0]}), Counts(0, 0));
  EXPECT_EQ(kind.get(creature), (List{o[0], o[1], o[2]}));
  EXPECT_FALSE(kind.anyDirty(creature));

  // One gone, one new listed twice: added once, after those kept.
  EXPECT_EQ(kind.set(creature, {o[3], o[2], o[0], o[3]}), Counts(1, 1));
  EXPECT_EQ(kind.get(creature), (List{o[0], o[2], o[3]}));

  // An empty pointer behind a new object: the erasures stay, nothing is added.
  expectCheckFailure([&] { kind.set(creature, {o[1], nullptr, o[0]}); }, kind.nullMessage);
  EXPECT_EQ(kind.get(creature), (List{o[0]}));

  EXPECT_EQ(kind.set(creature, {}), Counts(0, 1));
  EXPECT_TRUE(kind.get(creature).empty());
}

TEST(CreatureBuilder, ListUpdatesEraseFirstAndKeepTheOrderOfAddition) {
  checkListUpdates(Kind<SoftBodyBuilder>{
      [](int i) { return tissue("t" + std::to_string(i)); },
      [](CreatureBuilder& c, std::vector<std::shared_ptr<SoftBodyBuilder>> l) { return c.setTissues(std::move(l)); },
      [](const CreatureBuilder& c) { return c.getSoftBodyBuilders(); },
      [](const CreatureBuilder& c) {
        const auto all = c.getSoftBodyBuilders();
        return std::any_of(all.begin(), all.end(), [&](const auto& b) { return tissueDirty(c, b); });
      },
      "Cannot add null tissue to creature"});

  checkListUpdates(Kind<Bone>{
      [](int i) { return bone("b" + std::to_string(i)); },
      [](CreatureBuilder& c, std::vector<std::shared_ptr<Bone>> l) { return c.setBones(std::move(l)); },
      [](const CreatureBuilder& c) { return c.getBones(); }, [](const CreatureBuilder&) { return false; },
      "Cannot add null bone to creature"});

  const auto source = tissue("source");
  const auto target = bone("target");
  checkListUpdates(Kind<AttachmentBuilder>{
      [&](int i) { return attachment("a" + std::to_string(i), source.get(), target.get()); },
      [](CreatureBuilder& c, std::vector<std::shared_ptr<AttachmentBuilder>> l) {
        return c.setAttachments(std::move(l));
      },
      [](const CreatureBuilder& c) { return c.getAttachmentBuilders(); },
      [](const CreatureBuilder& c) {
        const auto all = c.getAttachmentBuilders();
        return std::any_of(all.begin(), all.end(), [&](const auto& a) { return attachmentDirty(c, a); });
      },
      "Can not add null attachment to creature"});
}

TEST(CreatureBuilder, RefusesNullEntriesAndMissingRecords) {
  CreatureBuilder creature;
  const auto t = tissue("t");
  const auto b = bone("b");
  const auto a = attachment("elbow", t.get(), b.get());
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { creature.addTissue(nullptr); }, "Cannot add null tissue to creature"},
      {[&] { creature.addAttachment(nullptr); }, "Can not add null attachment to creature"},
      {[&] { creature.addBone(nullptr); }, "Cannot add null bone to creature"},
      {[&] { creature.eraseTissue(t.get()); }, "Attempt to erase nonexistent tissue"},
      {[&] { creature.eraseAttachment(a.get()); }, "Attempt to erase nonexistent attachment 'elbow'"},
      {[&] { creature.eraseBone(b.get()); }, "Attempt to erase nonexistent bone"},
      {[&] { creature.dirtyTissue(*t); }, "Attempt to dirty nonexistent tissue"},
      {[&] { creature.dirtyAttachment(a.get()); }, "Attempt to dirty nonexistent attachment"},
  };
  for (const auto& [call, message] : cases) expectCheckFailure(call, message);
  EXPECT_TRUE(creature.getSoftBodyBuilders().empty());
  EXPECT_TRUE(creature.getAttachmentBuilders().empty());
  EXPECT_TRUE(creature.getBones().empty());

  // Erased once, a record is missing again.
  creature.addAttachment(a);
  creature.eraseAttachment(a.get());
  expectCheckFailure([&] { creature.eraseAttachment(a.get()); }, "Attempt to erase nonexistent attachment 'elbow'");
}

TEST(CreatureBuilder, DirtyingASubTissueDirtiesItsTreeAndItsAttachments) {
  // root <- {a, b}, a <- c; b is not registered. t stands alone.
  const auto root = tissue("root"), a = tissue("a"), b = tissue("b"), c = tissue("c"), t = tissue("t");
  ASSERT_TRUE(a->setParent(root.get()));
  ASSERT_TRUE(b->setParent(root.get()));
  ASSERT_TRUE(c->setParent(a.get()));
  const auto bone1 = bone("bone1"), bone2 = bone("bone2");
  const auto onA = attachment("onA", a.get(), bone1.get());
  const auto onC = attachment("onC", bone1.get(), c.get());
  const auto tToRoot = attachment("tToRoot", t.get(), root.get());
  const auto onT = attachment("onT", t.get(), bone1.get());
  const auto rootToBone2 = attachment("rootToBone2", root.get(), bone2.get());

  CreatureBuilder creature("Creature");
  creature.setTissues({root, a, c, t});
  creature.setBones({bone1});
  creature.setAttachments({onA, onC, tToRoot, onT, rootToBone2});
  const auto fibre = std::make_shared<FiberBuilder>("m", test::tetrahedron().shared(), std::vector<int>{0},
                                                    std::vector<int>{1});
  c->setFibers({fibre});
  t->setFibers({fibre});
  CreatureBuilderAccess::clearFlags(creature);

  creature.dirtyTissue(*c);
  for (const auto& member : {root, a, c}) EXPECT_TRUE(tissueDirty(creature, member)) << member->getName();
  EXPECT_FALSE(tissueDirty(creature, t));
  for (const auto& touching : {onA, onC, tToRoot, rootToBone2}) {
    EXPECT_TRUE(attachmentDirty(creature, touching)) << touching->getName();
  }
  EXPECT_FALSE(attachmentDirty(creature, onT));
  // The fibre records are refilled from the tree's members only.
  ASSERT_EQ(creature.findTissueRecord(c.get())->fibers.size(), 1u);
  EXPECT_EQ(creature.findTissueRecord(c.get())->fibers[0].builder, fibre);
  EXPECT_TRUE(creature.findTissueRecord(t.get())->fibers.empty());

  // A bone dirties its attachments when changed or added, not when erased.
  CreatureBuilderAccess::clearFlags(creature);
  creature.dirtyBoneAttachments(bone1.get());
  const std::pair<std::shared_ptr<AttachmentBuilder>, bool> expected[] = {
      {onA, true}, {onC, true}, {tToRoot, false}, {onT, true}};
  for (const auto& [att, dirty] : expected) EXPECT_EQ(attachmentDirty(creature, att), dirty) << att->getName();
  CreatureBuilderAccess::clearFlags(creature);
  EXPECT_EQ(creature.setBones({bone1, bone2}), Counts(1, 0));
  EXPECT_TRUE(attachmentDirty(creature, rootToBone2));
  EXPECT_FALSE(attachmentDirty(creature, onA));
  CreatureBuilderAccess::clearFlags(creature);
  creature.eraseBone(bone2.get());
  EXPECT_FALSE(attachmentDirty(creature, rootToBone2));

  // Adding a registered tissue again dirties its tree in place; adding a
  // registered attachment again leaves it dirty.
  creature.addTissue(a);
  EXPECT_TRUE(tissueDirty(creature, root));
  EXPECT_TRUE(attachmentDirty(creature, onC));
  EXPECT_EQ(creature.getSoftBodyBuilders(), (std::vector<std::shared_ptr<SoftBodyBuilder>>{root, a, c, t}));
  CreatureBuilderAccess::clearFlags(creature);
  creature.addAttachment(onT);
  EXPECT_TRUE(attachmentDirty(creature, onT));

  // Erasing a tissue leaves the attachments that name it to setAttachments.
  EXPECT_EQ(creature.setTissues({root, a, c}), Counts(0, 1));
  EXPECT_EQ(creature.getAttachmentsOfSoftBody(t.get()),
            (std::vector<std::shared_ptr<AttachmentBuilder>>{tToRoot, onT}));
  EXPECT_EQ(creature.getAttachmentsOfBone(bone1.get()),
            (std::vector<std::shared_ptr<AttachmentBuilder>>{onA, onC, onT}));
}

TEST(CreatureBuilder, FibreRecordsFollowNameThenOrderOfAddition) {
  const auto fibres = againstAddressOrder<FiberBuilder>(4, [](int) {
    return std::make_shared<FiberBuilder>("", test::tetrahedron().shared(), std::vector<int>{0},
                                          std::vector<int>{1});
  });
  for (const int i : {0, 2}) fibres[static_cast<std::size_t>(i)]->setName("b");
  for (const int i : {1, 3}) fibres[static_cast<std::size_t>(i)]->setName("a");
  const auto t = tissue("t");
  // Listed twice: one record.
  t->setFibers({fibres[0], fibres[1], fibres[2], fibres[3], fibres[1]});

  CreatureBuilder creature;
  creature.addTissue(t);
  std::vector<std::shared_ptr<FiberBuilder>> recorded;
  for (const auto& record : creature.findTissueRecord(t.get())->fibers) recorded.push_back(record.builder);
  EXPECT_EQ(recorded, (std::vector<std::shared_ptr<FiberBuilder>>{fibres[1], fibres[3], fibres[0], fibres[2]}));
}

TEST(CreatureBuilder, NeedsBuildAndTheComparisonsWithAWorld) {
  // root <- child; lone is disabled; orphan is an enabled child of a
  // disabled parent, so its own enabled root.
  const auto root = tissue("root"), child = tissue("child"), lone = tissue("lone");
  const auto parent = tissue("parent"), orphan = tissue("orphan");
  ASSERT_TRUE(child->setParent(root.get()));
  ASSERT_TRUE(orphan->setParent(parent.get()));
  parent->setEnabled(false);
  lone->setEnabled(false);
  const auto b1 = bone("b1"), b2 = bone("b2");
  const auto active = attachment("active", root.get(), b1.get());
  const auto sameBody = attachment("sameBody", child.get(), root.get());
  const auto none = attachment("none", root.get(), b1.get(), AttachmentType::NONE);

  CreatureBuilder creature;
  creature.setTissues({root, child, lone, parent, orphan});
  creature.setBones({b1, b2});
  creature.setAttachments({active, sameBody, none});
  EXPECT_TRUE(creature.needsBuild());
  CreatureBuilderAccess::clearFlags(creature);

  // Nothing is built yet: the selected records (root, orphan) and the one
  // active attachment each stand for an empty body.
  EXPECT_FALSE(creature.softBodiesDiffer({nullptr, nullptr}));
  EXPECT_TRUE(creature.softBodiesDiffer({nullptr}));
  EXPECT_FALSE(creature.attachmentsDiffer({nullptr}));
  EXPECT_TRUE(creature.attachmentsDiffer({}));
  EXPECT_FALSE(creature.bonesDiffer({b2, b1}));
  EXPECT_TRUE(creature.bonesDiffer({b1, b1}));

  // A dirty disabled record and a dirty invalid attachment do not count.
  creature.dirtyTissue(*lone);
  creature.dirtyAttachment(none.get());
  EXPECT_FALSE(creature.softBodiesDiffer({nullptr, nullptr}));
  EXPECT_FALSE(creature.attachmentsDiffer({nullptr}));
  // Dirty enabled or valid ones do, active or not, whatever the world holds.
  creature.dirtyAttachment(sameBody.get());
  EXPECT_TRUE(creature.attachmentsDiffer({nullptr}));
  creature.dirtyTissue(*child);
  EXPECT_TRUE(creature.softBodiesDiffer({nullptr, nullptr}));

  b2->setEnabled(false);
  EXPECT_EQ(creature.getEnabledBones(), (std::vector<std::shared_ptr<Bone>>{b1}));
  EXPECT_TRUE(creature.bonesDiffer({b1, b2}));
  EXPECT_FALSE(creature.bonesDiffer({b1}));
}

}  // namespace
}  // namespace Orvane
