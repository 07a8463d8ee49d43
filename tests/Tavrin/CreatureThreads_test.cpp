// The world's steps with contacts and attachments give the same bits on any
// thread count and on a machine that other threads keep busy.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/AttachmentSliding.h"
#include "Tavrin/Creature.h"
#include "fixtures/CollisionScenes.h"
#include "fixtures/Threads.h"
#include "fixtures/Worlds.h"

namespace Orvane {
namespace {

constexpr double kDt = 1.0 / 48.0;
constexpr int kSteps = 200;
constexpr double kSide = 0.1;  // of each cube, in metres

/// A tissue on the cube grid of 2 x 2 x 2 cells of side kSide, moved by
/// `offset` at rest, with one excited fibre when asked.
std::shared_ptr<Tissue> cubeAt(const Eigen::Vector3d& offset, std::uint64_t uniqueId, const std::string& name,
                               bool withFiber) {
  test::TetCubeGrid grid = test::makeTetCubeGrid(2, kSide / 2);
  for (std::size_t v = 0; v < grid.positions.size(); v += 3) {
    for (int c = 0; c < 3; ++c) grid.positions[v + static_cast<std::size_t>(c)] += offset[c];
  }
  auto mesh = test::makeENuTetMesh(grid, 1000.0, 3e5, 0.4);
  test::TissueOptions options;
  if (withFiber) {
    std::shared_ptr<Fiber> fiber = test::randomFiber(*mesh, 5e4f, 0.5f, 23);
    fiber->setLineOfAction(std::make_unique<LineOfActionState>(LineOfActionOptions{}, 1.0f));
    options.fibers.push_back(std::move(fiber));
  }
  std::shared_ptr<Tissue> tissue = test::makeTissueBody(std::move(mesh), std::move(options));
  tissue->setUniqueId(uniqueId);
  tissue->setName(name);
  tissue->setInertialDamping(0.0);
  return tissue;
}

/// Two cubes stacked on a floor bone, the box [-0.5, 1.5] x [-2, 0.05] x
/// [-0.5, 1.5] (in cube sides): the lower cube [0, 1]³ sinks 0.05 into the
/// floor and the upper one 0.05 into the lower one, whose contacts are hard.
/// The lower cube carries an excited fibre and slides on the floor; the
/// upper one's top face is held by springs.
std::shared_ptr<Creature> makeStack() {
  auto lower = cubeAt(Eigen::Vector3d::Zero(), 1, "lower", true);
  auto upper = cubeAt(kSide * Eigen::Vector3d(0.25, 0.95, 0.25), 2, "upper", false);
  CollisionParameters hard = upper->getCollisionParameters();
  hard.hardContact = true;
  upper->setCollisionParameters(hard);
  test::TriMesh box = test::cubeSurface(1);
  for (Eigen::Vector3d& p : box.positions) {
    p = kSide * Eigen::Vector3d(-0.5 + 2.0 * p.x(), -2.0 + 2.05 * p.y(), -0.5 + 2.0 * p.z());
  }
  auto floor = test::makeBone(std::move(box), Eigen::Vector3d::Zero(), "floor");
  floor->setUniqueId(100);

  std::vector<int> top;
  for (int v = 0; v < upper->numSimVerts(); ++v) {
    if (upper->getRestPositions()[static_cast<std::size_t>(v)].y() > 1.9 * kSide) top.push_back(v);
  }
  auto fixed = test::attachNodesToBone(*upper, top, *floor, 1e4f);

  // Points a quarter up the lower cube keep their height over the floor.
  std::vector<Eigen::Vector3d> points;
  for (const double x : {0.1, 0.4, 0.7, 0.9}) {
    for (const double z : {0.15, 0.6, 0.85}) points.push_back(kSide * Eigen::Vector3d(x, 0.25, z));
  }
  TetMeshEmbedding embedding(lower->getTetMesh(), lower->getEmbeddingTetTree(), pointsView(points));
  std::vector<int> triangles(static_cast<std::size_t>(floor->currentMeshView().numTriangles()));
  for (std::size_t t = 0; t < triangles.size(); ++t) triangles[t] = static_cast<int>(t);
  auto sliding = std::make_shared<AttachmentSlidingTissueOnBone>(
      *lower, points, std::move(embedding), *floor, triangles, 500.0f, std::vector<float>(points.size(), 1.0f),
      std::vector<float>(points.size(), 1.0f));

  auto world = std::make_shared<Creature>();
  world->setBones({floor});
  world->addSoftBody(lower);
  world->addSoftBody(upper);
  world->addAttachment(fixed);
  world->addAttachment(sliding);
  world->setGravityMagnitude(9.81f);
  world->finalizeSetup();
  return world;
}

/// Every step's positions and contact counts from a fresh world: 50 steps
/// of each integrator type in turn.
struct StackRun {
  std::vector<double> positions;
  std::vector<std::int64_t> boneContacts, tissueContacts, hardRows;
};

StackRun runStack() {
  const std::shared_ptr<Creature> world = makeStack();
  StackRun run;
  const int types[4] = {kBackwardEuler, kBDF2, kTRBDF2, kNewmark};
  for (int step = 0; step < kSteps; ++step) {
    world->step(kDt, kDt, true, types[step * 4 / kSteps]);
    for (const Eigen::Vector3d& p : world->positions) run.positions.insert(run.positions.end(), p.data(), p.data() + 3);
    std::int64_t bone = 0, tissue = 0;
    for (const auto* set : world->contacts.getTissueBoneContacts()) bone += static_cast<std::int64_t>(set->size());
    for (const auto* set : world->contacts.getTissueTissueContacts()) tissue += static_cast<std::int64_t>(set->size());
    run.boneContacts.push_back(bone);
    run.tissueContacts.push_back(tissue);
    run.hardRows.push_back(world->model->getNumConstraintRows(0));
  }
  return run;
}

/// The first step whose positions differ in any bit, or -1.
int firstDifference(const StackRun& a, const StackRun& b) {
  if (a.positions.size() != b.positions.size()) return 0;
  const std::size_t perStep = a.positions.size() / kSteps;
  for (int step = 0; step < kSteps; ++step) {
    const std::size_t begin = perStep * static_cast<std::size_t>(step);
    if (std::memcmp(a.positions.data() + begin, b.positions.data() + begin, perStep * sizeof(double)) != 0) return step;
  }
  return -1;
}

// Oracle: the one-thread run, bit for bit.
TEST(CreatureThreads, ContactsAndAttachmentsGiveTheSameBitsOnEveryThreadCount) {
  const StackRun reference = test::withThreads(1, runStack);
  // The scene does what it is meant to: it rests on the floor, with contacts
  // of both kinds, soft and hard, in most steps.
  int withBoth = 0, withHard = 0;
  for (std::size_t step = 0; step < kSteps; ++step) {
    withBoth += reference.boneContacts[step] > 0 && reference.tissueContacts[step] > 0;
    withHard += reference.hardRows[step] > 0;
  }
  EXPECT_GT(withBoth, kSteps * 3 / 4);
  EXPECT_GT(withHard, kSteps * 3 / 4);
  const std::size_t last = reference.positions.size() - 3 * 54;
  for (std::size_t v = 0; v < 54; ++v) EXPECT_GT(reference.positions[last + 3 * v + 1], -0.1 * kSide) << v;

  for (const int threads : {2, 4, 8, test::kManyThreads}) {
    const StackRun run = test::withThreads(threads, runStack);
    EXPECT_EQ(firstDifference(run, reference), -1) << threads << " threads";
    EXPECT_EQ(run.boneContacts, reference.boneContacts) << threads << " threads";
    EXPECT_EQ(run.tissueContacts, reference.tissueContacts) << threads << " threads";
  }
  const test::BusyMachine busy;
  for (int round = 0; round < 3; ++round) {
    const StackRun run = test::withThreads(test::kManyThreads, runStack);
    EXPECT_EQ(firstDifference(run, reference), -1) << "busy round " << round;
  }
}

}  // namespace
}  // namespace Orvane
