// Oracle: object identity of bodies and attachments across builds (which
// must be new, which reused), the registry's order of addition against
// address order, the error text of failing tasks, and the materials of two
// builds of one scene run on 1 and 15 threads, compared bit for bit.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ExactPredicates.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"
#include "Tavrin/Tissue.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Threads.h"
#include "fixtures/TissueBuilders.h"
#include "fixtures/TriMeshFixtures.h"

namespace Orvane {
namespace {

// All tissues made here have the same shape and differ in name only, so the tests tell them apart
// as objects.
std::shared_ptr<SoftBodyBuilder> boxTissue(const std::string& name) {
  return test::gridTissue(name, test::boxMesh({0.25, 0.25, 0.25}, {1.75, 1.75, 1.75}), 2);
}

std::shared_ptr<AttachmentBuilder> attach(const std::string& name, AttachmentBuilder::BodyRef source,
                                          AttachmentBuilder::BodyRef target) {
  // The source gets one weight of 1 per data mesh vertex and the target one flag of 1. Both
  // lengths come from the body's own mesh, so any pair of tissue and bone fits.
  return std::make_shared<AttachmentBuilder>(name, source, target,
                                             std::vector<float>(getDataMesh(source).positions.size(), 1.0f),
                                             std::vector<std::uint8_t>(getDataMesh(target).positions.size(), 1),
                                             1.0f, AttachmentType::FIXED);
}

/// Three tissues handed in against address order, a bone, and an attachment
/// from each of the first two tissues to the bone.
struct Scene {
  CreatureBuilder creature{"Creature"};
  std::vector<std::shared_ptr<SoftBodyBuilder>> tissues;
  std::shared_ptr<Bone> bone = std::make_shared<Bone>("bone", test::boxMesh({0, 1.8, 0}, {2, 2.2, 2}).shared());
  std::vector<std::shared_ptr<AttachmentBuilder>> attachments;

  Scene() {
    for (int i = 0; i < 3; ++i) tissues.push_back(boxTissue("t" + std::to_string(i)));
    // Falling addresses make the order of addition the reverse of address order, so a registry
    // that went by pointer would be caught. std::greater is used because > on unrelated pointers
    // has no guaranteed order. After the sort tissues[0] need not be "t0", so tests ask for its
    // name.
    std::sort(tissues.begin(), tissues.end(), [](const auto& a, const auto& b) {
      return std::greater<const SoftBodyBuilder*>()(a.get(), b.get());
    });
    // Attachment i starts at tissues[i] as sorted, so the index ties the two together in every
    // test; tissues[2] has no attachment.
    for (int i = 0; i < 2; ++i) attachments.push_back(attach("a" + std::to_string(i), tissues[i].get(), bone.get()));
    creature.setTissues(tissues);
    creature.setBones({bone});
    creature.setAttachments(attachments);
  }
  std::shared_ptr<Attachment> built(int i) const { return creature.getAttachment(attachments[i].get()); }
};

class CreatureBuildTest : public ::testing::Test {
protected:
  // Runs before each test, so any of them can also be run alone.
  void SetUp() override { initExactPredicates(); }
};

TEST_F(CreatureBuildTest, EmptyRegistryBuildsThenReuses) {
  CreatureBuilder creature("Creature");
  const std::shared_ptr<Creature> first = creature.build();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->softBodies.empty() && first->attachments.empty() && first->bones.empty());
  // This is 9.81 rounded to single precision and written out as a double. The comparison is exact,
  // so plain 9.81 would not match.
  EXPECT_EQ(first->gravity, Eigen::Vector3d(0.0, -9.8100004196167, 0.0));
  EXPECT_EQ(creature.getCreature(), first);
  EXPECT_FALSE(creature.needsBuild());
  // Having nothing registered is a valid state: the first build makes a world, and the next hands
  // back the same one.
  EXPECT_EQ(creature.build(), first);
}

TEST_F(CreatureBuildTest, BodiesAndAttachmentsEnterInOrderOfAddition) {
  Scene scene;
  // The capture has to exist before build() runs, or the scope messages checked below would be
  // missed.
  test::LogCapture log;
  const std::shared_ptr<Creature> world = scene.creature.build();
  ASSERT_EQ(world->softBodies.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(world->softBodies[static_cast<std::size_t>(i)], scene.tissues[static_cast<std::size_t>(i)]->getSoftBody());
    // The object index of a body is its position in the world's list.
    EXPECT_EQ(world->softBodies[static_cast<std::size_t>(i)]->haldenObjectIndex(), i);
    EXPECT_EQ(scene.creature.getSoftBody(scene.tissues[static_cast<std::size_t>(i)].get()),
              world->softBodies[static_cast<std::size_t>(i)]);
  }
  ASSERT_EQ(world->attachments.size(), 2u);
  EXPECT_EQ(world->attachments[0], scene.built(0));
  EXPECT_EQ(world->attachments[1], scene.built(1));
  EXPECT_EQ(world->bones, std::vector<std::shared_ptr<Bone>>{scene.bone});
  EXPECT_FALSE(scene.creature.needsBuild());

  const auto texts = log.texts();
  for (const char* name : {"Orvane::CreatureBuilder::build", "build:tissues", "build::tissues::create",
                           "build:attachments", "build::attachments::create", "build:finalize"}) {
    // Only the end of each message is compared, so text before the scope name is allowed. The size
    // test comes first because the subtraction would otherwise wrap around for a message shorter
    // than the name.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.size() >= std::strlen(name) &&
                                                               t.compare(t.size() - std::strlen(name), std::string::npos, name) == 0; }))
        << name;
  }

  // Unchanged: the same world; no create scope.
  log.clear();
  EXPECT_EQ(scene.creature.build(), world);
  for (const auto& t : log.texts()) EXPECT_EQ(t.find("::create"), std::string::npos) << t;
}

TEST_F(CreatureBuildTest, SetDirtyMakesANewWorldOfTheSameObjects) {
  Scene scene;
  const std::shared_ptr<Creature> first = scene.creature.build();
  // A false index, planted to show that a new world numbers even the bodies it reuses: at the end
  // it must be 1 again.
  first->softBodies[1]->setHaldenObjectIndex(7);
  scene.creature.setDirty();
  EXPECT_TRUE(scene.creature.needsBuild());
  const std::shared_ptr<Creature> second = scene.creature.build();
  // first is still held here, so its address cannot have been given to the new world, and
  // comparing pointers is sound.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->softBodies, first->softBodies);
  EXPECT_EQ(second->attachments, first->attachments);
  EXPECT_EQ(second->softBodies[1]->haldenObjectIndex(), 1);
}

TEST_F(CreatureBuildTest, DirtyTissueRebuildsItAndItsAttachmentsOnly) {
  Scene scene;
  const std::shared_ptr<Creature> first = scene.creature.build();
  // A change made on the builder itself reaches the registry at build time.
  scene.tissues[0]->setEnabled(false);
  // Off and on again ends in the starting state, but it still counts as a change, so the tissue
  // gets a new body.
  scene.tissues[0]->setEnabled(true);
  const std::shared_ptr<Creature> second = scene.creature.build();
  ASSERT_EQ(second->softBodies.size(), 3u);
  EXPECT_NE(second->softBodies[0], first->softBodies[0]);
  EXPECT_EQ(second->softBodies[1], first->softBodies[1]);
  EXPECT_EQ(second->softBodies[2], first->softBodies[2]);
  // Attachment 0 starts at the rebuilt tissue and must be new, or it would still belong to the old
  // body. Attachment 1 joins tissue 1 and the bone, which did not change, so it is reused.
  EXPECT_NE(second->attachments[0], first->attachments[0]);
  EXPECT_EQ(second->attachments[1], first->attachments[1]);
}

TEST_F(CreatureBuildTest, UnselectedDescriptionsAreLeftOut) {
  Scene scene;
  // A sub-tissue of an enabled parent, an attachment inside one tissue tree,
  // a disabled tissue and a disabled bone.
  auto sub = test::gridTissue("sub", test::boxMesh({0.5, 0.5, 0.5}, {1.0, 1.0, 1.0}), 2);
  // setParent() reports whether the parent was accepted; without it, sub would count as a tissue
  // of its own and the cases below would test something else.
  ASSERT_TRUE(sub->setParent(scene.tissues[2].get()));
  auto disabled = boxTissue("off");
  disabled->setEnabled(false);
  auto offBone = std::make_shared<Bone>("offBone", test::tetrahedron().shared());
  offBone->setEnabled(false);
  // The setters take the whole list, so the new entries are added to a copy of the scene's own.
  std::vector<std::shared_ptr<SoftBodyBuilder>> tissues = scene.tissues;
  tissues.push_back(sub);
  tissues.push_back(disabled);
  scene.creature.setTissues(tissues);
  scene.creature.setBones({scene.bone, offBone});
  auto inside = attach("inside", sub.get(), scene.tissues[2].get());
  std::vector<std::shared_ptr<AttachmentBuilder>> attachments = scene.attachments;
  attachments.push_back(inside);
  scene.creature.setAttachments(attachments);

  const std::shared_ptr<Creature> world = scene.creature.build();
  EXPECT_EQ(world->softBodies.size(), 3u);
  // A description that was left out has no built object, and the lookup gives null.
  EXPECT_FALSE(scene.creature.getSoftBody(sub.get()));
  EXPECT_FALSE(scene.creature.getSoftBody(disabled.get()));
  EXPECT_EQ(world->attachments.size(), 2u);
  EXPECT_FALSE(scene.creature.getAttachment(inside.get()));
  EXPECT_EQ(world->bones, std::vector<std::shared_ptr<Bone>>{scene.bone});
  // The sub-tissue is not lost: it shows up as an embedded mesh of its parent, which is body 2.
  EXPECT_EQ(world->softBodies[2]->getEmbeddedMeshes().size(), 1u);
}

TEST_F(CreatureBuildTest, FailuresAreGatheredAndTheWorldKept) {
  Scene scene;
  const std::shared_ptr<Creature> first = scene.creature.build();
  // Two tissues lose their mesh so that two tasks fail in one build, and both messages have to be
  // collected.
  scene.tissues[0]->clearTetMesh();
  scene.tissues[1]->clearTetMesh();
  const std::string text = test::checkFailureText([&] { scene.creature.build(); });
  const std::string a = "Tissue '" + scene.tissues[0]->getName() + "' has no tet mesh.";
  const std::string b = "Tissue '" + scene.tissues[1]->getName() + "' has no tet mesh.";
  // The tasks may fail in either order, so both orders of the two lines are accepted.
  EXPECT_TRUE(text == "Multiple exceptions\n" + a + "\n" + b || text == "Multiple exceptions\n" + b + "\n" + a) << text;
  EXPECT_EQ(scene.creature.getCreature(), first);
  // A failed tissue stays dirty, which is what makes the next build try it again.
  EXPECT_TRUE(scene.creature.findTissueRecord(scene.tissues[0].get())->dirty);
  EXPECT_TRUE(scene.creature.needsBuild());

  // One failure: its message alone; the tissue that built keeps its new body.
  scene.tissues[1]->setTetMesh(test::cubeTetMesh(2).get());
  test::expectCheckFailure([&] { scene.creature.build(); }, a);
  EXPECT_EQ(scene.creature.getCreature(), first);
  // The registry already has the new body of tissue 1 although the world is still the old one.
  // Until a build succeeds, getSoftBody() and getCreature() can therefore disagree.
  EXPECT_NE(scene.creature.getSoftBody(scene.tissues[1].get()), first->softBodies[1]);

  scene.tissues[0]->setTetMesh(test::cubeTetMesh(2).get());
  const std::shared_ptr<Creature> retried = scene.creature.build();
  EXPECT_NE(retried, first);
  EXPECT_EQ(retried->softBodies.size(), 3u);
  EXPECT_FALSE(scene.creature.needsBuild());
}

TEST_F(CreatureBuildTest, RethrowJoinsMessagesWithoutFinalLineFeed) {
  tbb::concurrent_vector<std::string> errors;
  // An empty list means success, so the call can follow every build step without a check.
  EXPECT_NO_THROW(CreatureBuilder::rethrowBuildErrors(errors));
  errors.push_back("one");
  test::expectCheckFailure([&] { CreatureBuilder::rethrowBuildErrors(errors); }, "one");
  errors.push_back("two");
  // The heading appears only from two messages on, and no line feed follows the last one.
  test::expectCheckFailure([&] { CreatureBuilder::rethrowBuildErrors(errors); }, "Multiple exceptions\none\ntwo");
}

TEST_F(CreatureBuildTest, WorldDoesNotDependOnTheThreadCount) {
  const auto materials = [](int threads) {
    return test::withThreads(threads, [] {
      CreatureBuilder creature("Creature");
      std::vector<std::shared_ptr<SoftBodyBuilder>> tissues;
      for (int i = 0; i < 4; ++i) {
        // The boxes differ but overlap: i = 0 spans y from 0.2 and z up to 2.4, i = 3 spans y from
        // 0.5 and z up to 2.1.
        tissues.push_back(test::gridTissue("t" + std::to_string(i),
                                           test::boxMesh({0.3, 0.2 + 0.1 * i, 0.25}, {2.6, 2.7, 2.4 - 0.1 * i}), 3));
      }
      creature.setTissues(tissues);
      std::vector<double> values;
      for (const auto& body : creature.build()->softBodies) {
        const TetMesh& mesh = body->getTetMesh();
        for (int t = 0; t < mesh.getNumElements(); ++t) {
          values.push_back(test::tetMaterial(mesh, t).getE());
          values.push_back(test::tetMaterial(mesh, t).getDensity());
        }
        // Widening a float to double is exact, so no difference between the two runs is lost here.
        for (const float f : body->asTissue().getTetOccupancy()) values.push_back(f);
      }
      return values;
    });
  };
  const std::vector<double> few = materials(test::kFewThreads);
  // Without this check, two empty lists would compare equal and the test would pass having
  // compared nothing.
  EXPECT_FALSE(few.empty());
  EXPECT_EQ(few, materials(test::kManyThreads));
}

}  // namespace
}  // namespace Orvane
