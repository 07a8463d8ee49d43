// Turning the registry into a world: reuse when nothing changed, else a new
// world in which only dirty or unbuilt bodies and attachments are built
// again, each as one task of a parallel loop.

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "Core/Logging.h"
#include "Tavrin/AttachmentBuilder.h"
#include "Tavrin/Bone.h"
#include "Tavrin/Creature.h"
#include "Tavrin/CreatureBuilder.h"
#include "Tavrin/SoftBodyBuilder.h"

namespace Orvane {

namespace {

/// Runs `task(i)` for every index in parallel, one index per task; the
/// message of every std::exception is gathered instead of stopping the others.
template <class Task>
void buildInParallel(std::size_t count, const Task& task) {
  // The tasks push their messages at the same time, so the list must be a concurrent one. The
  // messages arrive in the order the tasks fail, not in index order.
  tbb::concurrent_vector<std::string> errors;
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          // Catching inside the loop matters: an exception that left the body would cancel the
          // tasks not yet started, and their errors would go unreported.
          try {
            task(i);
          } catch (const std::exception& e) {
            errors.push_back(e.what());
          }
        }
      },
      tbb::auto_partitioner());
  CreatureBuilder::rethrowBuildErrors(errors);
}

// Nothing is caught here, so the first exception cancels the remaining tasks and leaves the loop
// as it was thrown. It serves the resets of reused objects.
template <class Task>
void forEachInParallel(std::size_t count, const Task& task) {
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) task(i);
      },
      tbb::auto_partitioner());
}

}  // namespace

void CreatureBuilder::rethrowBuildErrors(const tbb::concurrent_vector<std::string>& errors) {
  if (errors.empty()) return;
  // A single error keeps its text unchanged. Two errors "a" and "b" give three lines: the heading,
  // then a, then b.
  if (errors.size() == 1) throw std::runtime_error(errors[0]);
  std::string message = "Multiple exceptions";
  for (const std::string& error : errors) {
    message += '\n';
    message += error;
  }
  throw std::runtime_error(message);
}

std::shared_ptr<Creature> CreatureBuilder::build() {
  ProfileScope scope(2, "Orvane::CreatureBuilder::build");
  // Changes made on the builders themselves (their own flag, a sub-tissue's,
  // a muscle's) reach the records first.
  for (auto& entry : dynamicBodies_) {
    SoftBodyRecord& record = entry.second;
    // Records already dirty are skipped because dirtyTissue marks a whole tree at once, so later
    // members of the same tree need no second pass.
    if (record.builder->isDirty() && !record.dirty) dirtyTissue(*record.builder);
  }
  // The test for a world comes first because the comparisons read its lists.
  if (creature_ && !dirty_ && !softBodiesDiffer(creature_->softBodies) &&
      !attachmentsDiffer(creature_->attachments) && !bonesDiffer(creature_->bones)) {
    // The same object is handed out again, so earlier holders of this world also see it return to
    // rest.
    creature_->resetToRest();
    return creature_;
  }

  auto creature = std::make_shared<Creature>();
  std::vector<std::shared_ptr<Bone>> bones = getEnabledBones();
  for (const auto& bone : bones) bone->resetToRest();
  creature->setBones(std::move(bones));
  buildTissues(*creature);
  buildAttachments(*creature);
  creature->setGravityMagnitude(simulationParameters_.gravityMagnitude);
  {
    ProfileScope finalize(2, "build:finalize");
    // This must follow the three additions above, since numbering, collider and constraint set are
    // derived from what the world holds by then.
    creature->finalizeSetup();
  }
  // The new world is stored only once it is complete. If a build throws before this, the previous
  // world stays in place and the failed records keep their dirty mark for the next attempt.
  creature_ = creature;
  dirty_ = false;
  return creature;
}

void CreatureBuilder::buildTissues(Creature& creature) {
  ProfileScope scope(2, "build:tissues");
  // Only the enabled root of a tissue tree gets a body; a builder whose enabled root is another
  // one is left out.
  const auto selected = [](const SoftBodyRecord& record) {
    SoftBodyBuilder& builder = *record.builder;
    return builder.isEnabled() && builder.findEnabledRoot() == &builder;
  };
  std::vector<SoftBodyRecord*> toBuild, toReuse;
  for (auto& entry : dynamicBodies_) {
    SoftBodyRecord& record = entry.second;
    if (!selected(record)) continue;
    (record.dirty || !record.built ? toBuild : toReuse).push_back(&record);
  }
  if (!toBuild.empty()) {
    ProfileScope create(2, "build::tissues::create");
    buildInParallel(toBuild.size(), [&](std::size_t i) { toBuild[i]->built = toBuild[i]->builder->build(0); });
  }
  forEachInParallel(toReuse.size(), [&](std::size_t i) { toReuse[i]->built->resetToRest(); });
  // This pass is serial and in registry order, so the order of the bodies does not depend on which
  // task finished first.
  for (auto& entry : dynamicBodies_) {
    SoftBodyRecord& record = entry.second;
    // Sub-tissues are cleared as well: softBodiesDiffer reports a change for an enabled dirty
    // record even if it has no body of its own, which would prevent reuse.
    record.dirty = false;
    if (!selected(record)) continue;
    // The count before the addition is the index, so the first body gets 0 and the second 1.
    record.built->setHaldenObjectIndex(creature.getNumSoftBodies());
    creature.addSoftBody(record.built);
  }
}

void CreatureBuilder::buildAttachments(Creature& creature) {
  ProfileScope scope(2, "build:attachments");
  std::vector<AttRecord*> toBuild, toReuse;
  for (auto& entry : attachments_) {
    AttRecord& record = entry.second;
    if (!record.builder->isActive()) continue;
    (record.dirty || !record.built ? toBuild : toReuse).push_back(&record);
  }
  if (!toBuild.empty()) {
    ProfileScope create(2, "build::attachments::create");
    buildInParallel(toBuild.size(), [&](std::size_t i) { toBuild[i]->built = toBuild[i]->builder->create(); });
  }
  forEachInParallel(toReuse.size(), [&](std::size_t i) { toReuse[i]->built->resetToRest(); });
  for (auto& entry : attachments_) {
    AttRecord& record = entry.second;
    // Inactive attachments are cleared too, since attachmentsDiffer counts a dirty one as a change
    // when it is merely valid.
    record.dirty = false;
    if (record.builder->isActive()) creature.addAttachment(record.built);
  }
}

}  // namespace Orvane
