// Oracle: which attachments belong in the world, worked out by hand from the
// ends' enable flags, kinds and sub-tissue roots.
#include "Tavrin/AttachmentBuilder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/Bone.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

using test::expectCheckFailure;

AttachmentBuilder between(AttachmentBuilder::BodyRef source, AttachmentBuilder::BodyRef target,
                          AttachmentType type = AttachmentType::SLIDING) {
  return AttachmentBuilder("a", source, target, {}, {}, 1.0f, type);
}

TEST(AttachmentBuilder, RefusesNullEndsSourceFirst) {
  const auto b = std::make_shared<Bone>("b", test::tetrahedron().shared());
  expectCheckFailure([] { between(static_cast<Bone*>(nullptr), static_cast<SoftBodyBuilder*>(nullptr)); },
                     "Attachment source cannot be null");
  expectCheckFailure([&] { between(b.get(), static_cast<SoftBodyBuilder*>(nullptr)); },
                     "Attachment target cannot be null");
}

TEST(AttachmentBuilder, ValidAndActive) {
  const auto parent = makeSoftBodyBuilder("parent", test::tetrahedron().shared());
  const auto sub1 = makeSoftBodyBuilder("sub1", test::tetrahedron().shared());
  const auto sub2 = makeSoftBodyBuilder("sub2", test::tetrahedron().shared());
  const auto cloth = makeSoftBodyBuilder("cloth", test::tetrahedron().shared());
  cloth->getMaterialParameters().materialType = kMaterialCloth;
  const auto b = std::make_shared<Bone>("b", test::tetrahedron().shared());
  ASSERT_TRUE(sub1->setParent(parent.get()));
  ASSERT_TRUE(sub2->setParent(parent.get()));

  const AttachmentBuilder subs = between(sub1.get(), sub2.get());
  EXPECT_EQ(subs.sourceType(), BodyType::TISSUE);
  EXPECT_TRUE(subs.isValid());
  EXPECT_FALSE(subs.isActive());  // one body
  EXPECT_FALSE(between(sub1.get(), parent.get()).isActive());
  // A cloth or a bone end is a body of its own, whatever the roots.
  const AttachmentBuilder toCloth = between(sub1.get(), cloth.get());
  EXPECT_EQ(toCloth.targetType(), BodyType::CLOTH);
  EXPECT_TRUE(toCloth.isActive());
  const AttachmentBuilder toBone = between(sub1.get(), b.get(), AttachmentType::FIXED);
  EXPECT_EQ(toBone.targetType(), BodyType::BONE);
  EXPECT_TRUE(toBone.isActive());
  EXPECT_FALSE(between(sub1.get(), b.get(), AttachmentType::NONE).isValid());

  parent->setEnabled(false);
  EXPECT_TRUE(subs.isActive());
  sub2->setEnabled(false);
  EXPECT_FALSE(subs.isValid());
  b->setEnabled(false);
  EXPECT_FALSE(toBone.isValid());

  EXPECT_TRUE(toBone.referencesBone(b.get()));
  EXPECT_TRUE(toBone.referencesSoftBody(sub1.get()));
  EXPECT_FALSE(toBone.referencesSoftBody(sub2.get()));
  // Null names no end, not even one of the other kind.
  EXPECT_FALSE(toBone.referencesSoftBody(nullptr));
  EXPECT_FALSE(subs.referencesBone(nullptr));
}

}  // namespace
}  // namespace Orvane
