// The world's cached frames: capture and restore by unique id (also into a
// world built in another order, through a file), validation codes, loading
// and saving, and restores that fail without changing anything.

#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tavrin/Creature.h"
#include "fixtures/CheckFailure.h"
#include "fixtures/LogCapture.h"
#include "fixtures/Worlds.h"

namespace Orvane {
/// The paths that fsync was called for, in order.
std::vector<std::string>& syncedPaths() {
  // The list is built on the first call, so the fsync at the end of the file can use it whatever
  // the order of static initialisation. Callers get a reference, which lets a test clear it before
  // the save it watches.
  static std::vector<std::string> paths;
  return paths;
}

namespace {

namespace fs = std::filesystem;

constexpr double kDt = 1.0 / 24.0;
// As a window from -kAll to kAll this takes in every frame time used here.
constexpr double kAll = 1e300;
// NaN equals nothing, itself included, so results that may be NaN are checked with std::isnan and
// not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A cube (id 1) hanging from a bone and a free smaller cube (id 2), in either order.
struct TwoBodies {
  // The bodies are held beside the world so that a test can reach each one without knowing its
  // index in softBodies.
  std::shared_ptr<Creature> world;
  std::shared_ptr<Tissue> hanging, free;
};

// Only the order of addition depends on `reversed`; shapes and ids stay the same. Another `freeId`
// gives a world that a frame of the default scene does not fit, and 1 makes the two bodies share
// an id.
TwoBodies makeTwoBodies(bool reversed, std::uint64_t freeId = 2) {
  TwoBodies scene;
  scene.hanging = test::makeCubeTissue(2, 0.5, {}, 1, "hanging");
  scene.free = test::makeCubeTissue(1, 0.5, {}, freeId, "free");
  auto bone = test::makeTopFaceBone(*scene.hanging, 2);
  scene.world = std::make_shared<Creature>();
  scene.world->setBones({bone});
  // Added here, the free cube becomes softBodies[0] and its vertices come first in the state
  // arrays; added below, it follows the hanging cube.
  if (reversed) scene.world->addSoftBody(scene.free);
  scene.world->addSoftBody(scene.hanging);
  if (!reversed) scene.world->addSoftBody(scene.free);
  scene.world->addAttachment(test::attachNodesToBone(*scene.hanging, test::topFaceNodes(2), *bone, 1e4f));
  // Setup is finalized once the bone, both bodies and the attachment are registered.
  scene.world->finalizeSetup();
  return scene;
}

// A folder of this process's own, removed when the program ends.
struct TempFolder {
  // The process id keeps test programs that run at the same time out of each other's files.
  fs::path path = fs::temp_directory_path() / ("orvane-cache-test-" + std::to_string(::getpid()));
  ~TempFolder() {
    // With an error code remove_all reports a failure instead of throwing, which must not happen
    // in a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A file name in that folder.
std::string tempPath(const std::string& name) {
  // One folder serves the whole program and goes when statics are destroyed. Tests share it, so
  // each needs file names of its own. Only the folder itself is created, not subfolders that a
  // name may mention.
  static TempFolder folder;
  fs::create_directories(folder.path);
  return (folder.path / name).string();
}

// Keys are unique ids, so worlds that list their bodies in different orders can be compared
// directly. The matrices are copies and stay as they were when the world steps on. Bodies with a
// common id would leave one entry, the last.
std::map<std::uint64_t, Eigen::Matrix3Xd> positionsById(const Creature& world) {
  std::map<std::uint64_t, Eigen::Matrix3Xd> out;
  for (const auto& body : world.softBodies) out[body->getUniqueId()] = body->getTetNodePositions();
  return out;
}

// Compares the largest difference in any coordinate. A failed ASSERT_EQ leaves this function only
// and the calling test goes on; an id that `b` lacks makes at() throw.
void expectSamePositions(const Creature& a, const Creature& b, double tolerance) {
  const auto pa = positionsById(a), pb = positionsById(b);
  ASSERT_EQ(pa.size(), pb.size());
  for (const auto& [id, x] : pa) EXPECT_LE((x - pb.at(id)).cwiseAbs().maxCoeff(), tolerance) << "body " << id;
}

// The frames of three BDF2 steps (stored at host times k/24) go through a
// file into a world that lists its bodies the other way round; it restores
// the second frame and steps on exactly as the first world did.
TEST(CreatureCache, FramesRestoreByUniqueIdIntoAWorldBuiltInAnotherOrder) {
  TwoBodies first = makeTwoBodies(false);
  std::map<std::uint64_t, Eigen::Matrix3Xd> atSecond;
  for (int s = 1; s <= 3; ++s) {
    first.world->step(kDt, kDt, false, kBDF2);
    first.world->storeFrame(s * kDt);
    // Taken from the live world after the second step, so the restored frame is compared with the
    // state itself and not with another cached copy.
    if (s == 2) atSecond = positionsById(*first.world);
  }
  const std::string path = tempPath("frames.cache");
  std::pair<double, double> written;
  // saveCache returns true on failure, hence EXPECT_FALSE for success. `written` receives the
  // times of the first and last frames saved.
  EXPECT_FALSE(first.world->saveCache(path, written, -kAll, kAll, kNaN));
  EXPECT_EQ(written, std::make_pair(kDt, 3 * kDt));

  TwoBodies second = makeTwoBodies(true);
  second.world->step(kDt, kDt, false, kBDF2);  // the integrator exists and is overwritten
  std::set<double> times;
  EXPECT_EQ(second.world->loadCache(path, times, -kAll, kAll, kNaN), 0);
  EXPECT_EQ(times, (std::set<double>{kDt, 2 * kDt, 3 * kDt}));
  // Half a microsecond past the stored time: the lookup has to accept the gap, and hostTime must
  // then hold the time asked for, not the frame's key.
  const double t = 2 * kDt + 0.5e-6;
  ASSERT_TRUE(second.world->restoreFrame(t));
  EXPECT_EQ(second.world->hostTime, t);
  EXPECT_EQ(second.world->stepCount, 2);
  EXPECT_EQ(positionsById(*second.world), atSecond);
  // The second world's savedState holds the first's, body blocks swapped.
  first.world->restoreFrame(2 * kDt);
  for (int body = 0; body < 2; ++body) {
    // Finds where the first world keeps the same body. For body 0 of the second world, the free
    // cube with id 2, the first world's softBodies[0] has id 1, so w1 is 1. Its block is 3 * 8 =
    // 24 values long and starts at 3 * 27 = 81 in the first world, at 0 in the second.
    const int w1 = first.world->softBodies[0]->getUniqueId() == second.world->softBodies[static_cast<std::size_t>(body)]->getUniqueId() ? 0 : 1;
    const auto n = static_cast<std::size_t>(3 * second.world->softBodies[static_cast<std::size_t>(body)]->numSimVerts());
    const auto o1 = static_cast<std::size_t>(3 * first.world->vertexOffsets[static_cast<std::size_t>(w1)]);
    const auto o2 = static_cast<std::size_t>(3 * second.world->vertexOffsets[static_cast<std::size_t>(body)]);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(second.world->savedState.previousVelocities[o2 + k], first.world->savedState.previousVelocities[o1 + k]);
      EXPECT_EQ(second.world->savedState.accelerations[o2 + k], first.world->savedState.accelerations[o1 + k]);
    }
  }
  // Both step on from the same frame (BDF2 reads the previous level).
  first.world->step(kDt, kDt, false, kBDF2);
  second.world->step(kDt, kDt, false, kBDF2);
  // Restored values were compared exactly; after a step a small tolerance is needed, because the
  // two worlds number their vertices differently and rounding depends on the order of the
  // arithmetic.
  expectSamePositions(*first.world, *second.world, 1e-9);
}

TEST(CreatureCache, StoreRestoreAndQueries) {
  TwoBodies scene = makeTwoBodies(false);
  Creature& world = *scene.world;
  EXPECT_TRUE(world.isCacheEmpty());
  // An empty cache has no range: its bounds are NaN, and a restore returns false instead of
  // throwing.
  EXPECT_TRUE(std::isnan(world.getCacheTimeRange().first));
  EXPECT_FALSE(world.restoreFrame(0.0));

  // A frame of a world that has not stepped: zero state, previous step 1/24.
  world.storeFrame(0.0);
  EXPECT_EQ(world.cache.frames.at(0.0).integratorState.previousTimestep, 1.0 / 24.0);
  world.step(0.01, 0.01, false, kBackwardEuler);
  // The key is the time the caller passes, unrelated to the 0.01 the world has simulated.
  world.storeFrame(1.0);
  world.step(0.01, 0.01, false, kBackwardEuler);
  const auto positions = world.positions;
  world.storeFrame(1.0);  // the same time: one frame, the later state
  world.storeFrame(2.0);
  EXPECT_EQ(world.cache.frames.size(), 3u);
  EXPECT_EQ(world.cache.frames.at(1.0).stepCount, 2);
  EXPECT_EQ(world.getCacheTimeRange(), std::make_pair(0.0, 2.0));
  // The first value is the nearest time strictly before the one asked for, the second the nearest
  // at or after it. With frames at 0, 1 and 2, asking for 1 gives (0, 1). A side with no frame is
  // NaN.
  const auto around = world.getCachedTimesAround(1.0);
  EXPECT_EQ(around, std::make_pair(0.0, 1.0));
  EXPECT_TRUE(std::isnan(world.getCachedTimesAround(0.0).first));
  EXPECT_TRUE(std::isnan(world.getCachedTimesAround(3.0).second));

  // Two steps of 0.01 have moved the world since this frame was stored, so the rest positions,
  // zero velocities and previous step of 1/24 can only come from the frame.
  ASSERT_TRUE(world.restoreFrame(0.0));
  EXPECT_EQ(world.savedState.previousTimestep, 1.0 / 24.0);
  EXPECT_EQ(world.positions, world.restPositions);
  EXPECT_EQ(world.savedState.velocities, std::vector<double>(world.savedState.velocities.size(), 0.0));
  EXPECT_EQ(world.time, 0.0);
  ASSERT_TRUE(world.restoreFrame(1.0));
  EXPECT_EQ(world.positions, positions);

  // Only the frame at 1.0 lies inside the window; those at 0.0 and 2.0 stay, so the range is
  // unchanged while the count drops from 3 to 2.
  world.clearCache(0.5, 1.5, kNaN);
  EXPECT_EQ(world.getCacheTimeRange(), std::make_pair(0.0, 2.0));
  EXPECT_EQ(world.cache.frames.size(), 2u);
}

// A frame that does not fit the world throws before anything changes.
TEST(CreatureCache, RestoreRefusesAMisfitFrameWhole) {
  TwoBodies scene = makeTwoBodies(false);
  Creature& world = *scene.world;
  world.step(kDt, kDt, false, kBackwardEuler);
  world.storeFrame(1.0);
  // This second step sets the world apart from its frame, which was stored at step 1. Without it a
  // partial restore could go unnoticed.
  world.step(kDt, kDt, false, kBackwardEuler);
  const CachedFrame good = world.cache.frames.at(1.0);
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing; each edits the frame
    // it is given in place.
    void (*damage)(CachedFrame&);
    std::string message;
  };
  // Each entry breaks one thing in an otherwise good frame. In the short state, 3 values stand
  // where 35 vertices (27 in the hanging cube, 8 in the free one) need 105.
  const std::vector<Case> cases{
      {"muscle of a missing tissue", [](CachedFrame& f) { f.muscles.push_back({999, 0, FiberState{}}); },
       "Cache is invalid. Could not find tissue for cached muscle."},
      {"another body id", [](CachedFrame& f) { f.softBodyIds[1] = 5; },
       "Cache is invalid. The frame's soft bodies do not match the world's."},
      {"a repeated body id", [](CachedFrame& f) { f.softBodyIds[1] = f.softBodyIds[0]; },
       "Cache is invalid. The frame's soft bodies do not match the world's."},
      {"a short state", [](CachedFrame& f) { f.integratorState.velocities.resize(3); },
       "Cache is invalid. The frame's state holds 3 values for 35 vertices."},
      {"a state that is not finite",
       [](CachedFrame& f) { f.integratorState.displacements[7] = std::numeric_limits<double>::quiet_NaN(); },
       "Cache is invalid. The frame's state is not finite."},
  };
  for (const Case& c : cases) {
    // Damage is done to a fresh copy, so one case does not carry over into the next.
    CachedFrame bad = good;
    c.damage(bad);
    // Writing into the map directly goes past validateCache, so restoreFrame has to find the
    // misfit by itself.
    world.cache.frames[1.0] = bad;
    const auto positions = world.positions;
    const std::vector<double> velocities = world.savedState.velocities;
    test::expectCheckFailure([&] { world.restoreFrame(1.0); }, c.message);
    EXPECT_EQ(world.positions, positions) << c.name;
    EXPECT_EQ(world.savedState.velocities, velocities) << c.name;
    EXPECT_EQ(world.stepCount, 2) << c.name;
    // The frame was stored at host time 1.0 and the step after it added kDt. A restore that got as
    // far as the clock would have set it back to 1.0.
    EXPECT_EQ(world.hostTime, 1.0 + kDt) << c.name;
  }
  // Body bytes that the tissue cannot take (no stored targets at all, or
  // targets of another mesh) are refused before anything changes too.
  scene.free->getOrCreateRestShapeBlender()->setTargetWeight(7, 0.5);
  for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{1, 2, 3}, scene.free->getCacheBytes()}) {
    CachedFrame bad = good;
    // Slot 0 belongs to softBodyIds[0], the hanging cube. The free cube's bytes are well formed,
    // so they can be refused only by comparing them with the mesh they are meant for.
    bad.bodyBytes[0] = bytes;
    world.cache.frames[1.0] = bad;
    const auto positions = world.positions;
    test::expectCheckFailure([&] { world.restoreFrame(1.0); },
                             "Cache is invalid. The stored bytes of soft body 'hanging' do not fit it.");
    EXPECT_EQ(world.positions, positions);
    EXPECT_EQ(world.stepCount, 2);
  }
  CachedFrame bad = good;
  // Tissue 1 exists but has no fibre 0, so the lookup of the tissue succeeds and that of the fibre
  // fails, with std::out_of_range and not a check failure.
  bad.muscles.push_back({1, 0, FiberState{}});
  world.cache.frames[1.0] = bad;
  EXPECT_THROW(world.restoreFrame(1.0), std::out_of_range);
  EXPECT_EQ(world.stepCount, 2);
}

TEST(CreatureCache, MusclesAndValidationCodes) {
  // The last argument gives the cube two fibres, hence two muscle records in the frame below.
  auto muscle = test::makeCubeTissue(1, 1.0, {}, 5, "muscle", 2);
  Creature world;
  world.addSoftBody(muscle);
  world.finalizeSetup();
  const auto& fibers = muscle->getFibers();
  // The two fibres get different values, so records restored to the wrong fibre would show. All of
  // them are exact in binary, which allows comparison without a tolerance.
  fibers[0]->setLineOfActionState(FiberState{1.5f, 0.25f, 0.0f, 0.5f});
  fibers[1]->setLineOfActionState(FiberState{2.5f, 0.0f, 0.125f, 0.75f});
  world.storeFrame(1.0);
  // The reference stays valid because std::map does not move its elements. It also serves as the
  // undamaged frame for the cases below.
  const CachedFrame& frame = world.cache.frames.at(1.0);
  ASSERT_EQ(frame.muscles.size(), 2u);
  EXPECT_EQ(frame.muscles[1].tissueId, 5u);
  EXPECT_EQ(frame.muscles[1].fiberIndex, 1);
  // Back to rest first, so that the values read after the restore can come only from the frame.
  fibers[0]->resetToRest();
  fibers[1]->resetToRest();
  ASSERT_TRUE(world.restoreFrame(1.0));
  EXPECT_EQ(fibers[0]->getLineOfActionState().currentLength, 1.5f);
  EXPECT_EQ(fibers[1]->getLineOfActionState().outputExcitation, 0.75f);

  struct Case {
    void (*damage)(CachedFrame&);
    int code;
    std::vector<std::string> lines;  // the error lines that say why
  };
  // A missing body id is logged as soon as it is found, but its code 2 gives way to any other
  // failure. The last case has both a missing id and empty velocities: it returns 4 and still logs
  // the missing body.
  const std::vector<Case> cases{
      {[](CachedFrame&) {}, 0, {}},
      {[](CachedFrame& f) { f.softBodyIds.push_back(6); }, 1, {}},
      {[](CachedFrame& f) { f.softBodyIds[0] = 6; }, 2,
       {"Error: the cached frame at 1 holds no state for soft body 'muscle' (unique id 5)."}},
      {[](CachedFrame& f) { f.integratorState.displacements.clear(); }, 3, {}},
      {[](CachedFrame& f) { f.integratorState.previousVelocities.push_back(0.0); }, 7, {}},
      {[](CachedFrame& f) { f.slidingAttachments.push_back({1, 5, 9, {}}); }, 8,
       {"Error: the cached frame at 1 holds sliding attachments between other bodies than the world's."}},
      // 2 only when nothing else fails.
      {[](CachedFrame& f) { f.softBodyIds[0] = 6; f.integratorState.velocities.clear(); }, 4,
       {"Error: the cached frame at 1 holds no state for soft body 'muscle' (unique id 5)."}},
  };
  test::LogCapture log;
  for (const Case& c : cases) {
    SimulationCache cache;
    cache.frames[0.0] = frame;
    cache.frames[1.0] = frame;
    // Only the second frame is damaged, so a check that stopped after the first would return 0 for
    // every case.
    c.damage(cache.frames[1.0]);
    log.clear();
    EXPECT_EQ(world.validateCache(cache), c.code);
    EXPECT_EQ(log.texts(), c.lines) << "code " << c.code;
  }
  // With no frames there is nothing that could fail to fit, so an empty cache is accepted.
  EXPECT_EQ(world.validateCache(SimulationCache()), 0);
}

TEST(CreatureCache, ContactsAreRestoredWhereTheirBodiesExist) {
  TwoBodies scene = makeTwoBodies(false);
  Creature& world = *scene.world;
  // The sets are filled first and then moved into the world, which owns them from there on.
  auto set = std::make_unique<ContactsTissueBones>(scene.hanging.get(), world.bones[0].get(), true);
  set->addContact(Eigen::Vector4i(0, 1, 2, 3), Eigen::Vector4d::Constant(0.25), Eigen::Vector3d::Zero(),
                  Eigen::Vector3i(0, 1, 2), Eigen::Vector3d(1, 0, 0), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                  0, Eigen::Vector3d(0, 1, 0), 1.0f, 0.0f, false, false);
  world.contacts.addTissueBoneContacts(std::move(set));
  // Both sides are the same tissue, a self contact, so both ids in the cached record must be 2.
  auto self = std::make_unique<ContactsTissueTissue>(scene.free.get(), scene.free.get());
  self->addContact(Eigen::Vector4i(0, 1, 2, 3), Eigen::Vector4d::Constant(0.25), Eigen::Vector3d::Zero(), 0,
                   Eigen::Vector4i(4, 5, 6, 7), Eigen::Vector4d::Constant(0.25), Eigen::Vector3d::Zero(),
                   Eigen::Vector3d(0, 1, 0), 1.0f, 0.0f, false, false);
  world.contacts.addTissueTissueContacts(std::move(self));
  world.storeFrame(1.0);
  CachedFrame& frame = world.cache.frames.at(1.0);
  ASSERT_EQ(frame.tissueTissueContacts.size(), 1u);
  EXPECT_EQ(frame.tissueTissueContacts[0].tissue1Id, 2u);
  EXPECT_EQ(frame.tissueTissueContacts[0].tissue2Id, 2u);
  // A copy of the good record that names a bone the world does not have. The restore has to skip
  // it and still return true.
  CachedTissueBoneContacts gone = frame.tissueBoneContacts.at(0);
  gone.boneId = 999;
  frame.tissueBoneContacts.push_back(gone);
  // Emptied so that whatever is found after the restore was rebuilt from the frame.
  world.contacts.clear();
  ASSERT_TRUE(world.restoreFrame(1.0));
  ASSERT_EQ(world.contacts.getTissueBoneContacts().size(), 1u);
  EXPECT_EQ(world.contacts.getTissueBoneContacts()[0]->bone(), world.bones[0].get());
  ASSERT_EQ(world.contacts.getTissueTissueContacts().size(), 1u);
  EXPECT_EQ(world.contacts.getTissueTissueContacts()[0]->tissue1(), scene.free.get());
  EXPECT_EQ(world.contacts.size(), 2);

  // A contact index outside its body refuses the frame before anything changes.
  frame.tissueBoneContacts[0].contacts.tissueVertices_[0][0] = 1000;
  world.contacts.clear();
  // The tissue-tissue record is still good, yet it must not be restored either: the contacts stay
  // empty.
  EXPECT_THROW(world.restoreFrame(1.0), std::runtime_error);
  EXPECT_TRUE(world.contacts.empty());
}

TEST(CreatureCache, LoadCodes) {
  TwoBodies source = makeTwoBodies(false);
  source.world->step(kDt, kDt, false, kBackwardEuler);
  source.world->storeFrame(1.0);
  const std::string path = tempPath("codes.cache");
  std::pair<double, double> written;
  ASSERT_FALSE(source.world->saveCache(path, written, -kAll, kAll, kNaN));
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  const auto writeFile = [](const std::string& name, const std::string& content) {
    const std::string p = tempPath(name);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  };
  std::string oldVersion = bytes;
  const float v15 = 1.5f;
  // The file begins with its version as a 4-byte float; overwriting just that makes an older file
  // with everything else intact.
  std::memcpy(oldVersion.data(), &v15, 4);

  test::LogCapture log;
  struct Case {
    std::string name;
    std::string path;
    // A function and not a world, because a successful load changes the world it is called on and
    // each case needs a new one.
    std::function<TwoBodies()> world;
    int code;
    std::string line;  // first error line, "" for none
  };
  // Built in the opposite order to the world that was saved: the order of bodies must not matter
  // for a fit.
  const auto same = [] { return makeTwoBodies(true); };
  const std::vector<Case> cases{
      {"fits", path, same, 0, ""},
      {"backslashes", fs::path(path).parent_path().string() + "\\codes.cache", same, 0, ""},
      {"missing", path + ".missing", same, 100, "Error: unable to open/access the cache filename: " + path + ".missing"},
      {"version 1.5", writeFile("old.cache", oldVersion), same, 101,
       "Simulation cache version mismatch. File: 1.5 . Current: 1.7000000476837158 ."},
      {"cut", writeFile("cut.cache", bytes.substr(0, bytes.size() - 1)), same, 101,
       "Error: the simulation cache file is damaged ("},
      {"one more body", path,
       [] {
         TwoBodies scene = makeTwoBodies(false);
         scene.world->addSoftBody(test::makeCubeTissue(1, 1.0, {}, 3));
         // The added body makes three against the two in the frame, which gives code 1 with no
         // error line.
         scene.world->finalizeSetup();
         return scene;
       },
       1, ""},
      {"another id", path, [] { return makeTwoBodies(false, 4); }, 2,
       "Error: the cached frame at 1 holds no state for soft body 'free' (unique id 4)."},
      {"a shared id", path, [] { return makeTwoBodies(false, 1); }, 2,
       "Error: soft bodies of the world share the unique id 1."},
  };
  for (const Case& c : cases) {
    TwoBodies scene = c.world();
    // A frame already in the cache shows what loading does to it. A successful load adds the
    // file's frame at 1.0 beside it, making 2; a refused one leaves just this frame.
    scene.world->storeFrame(5.0);
    std::set<double> times;
    log.clear();
    EXPECT_EQ(scene.world->loadCache(c.path, times, -kAll, kAll, kNaN), c.code) << c.name;
    EXPECT_EQ(scene.world->cache.frames.size(), c.code == 0 ? 2u : 1u) << c.name;
    if (c.line.empty()) {
      EXPECT_TRUE(log.texts().empty()) << c.name;
    } else {
      ASSERT_FALSE(log.texts().empty()) << c.name;
      // Only the start is compared, so the details that follow in a longer message are left open.
      EXPECT_EQ(log.texts()[0].substr(0, c.line.size()), c.line) << c.name;
    }
  }

  // setCache: a cache that does not fit changes neither cache.
  TwoBodies other = makeTwoBodies(false, 4);
  other.world->storeFrame(7.0);
  EXPECT_EQ(other.world->setCache(source.world->cache), 2);
  EXPECT_EQ(source.world->cache.frames.size(), 1u);
  EXPECT_EQ(other.world->cache.frames.size(), 1u);
  TwoBodies fits = makeTwoBodies(true);
  fits.world->storeFrame(7.0);
  // Unlike loadCache, setCache replaces what the world held: the frame at 7.0 is gone. The frames
  // are taken out of the source, which ends up empty.
  EXPECT_EQ(fits.world->setCache(source.world->cache), 0);
  EXPECT_TRUE(source.world->cache.frames.empty());
  EXPECT_EQ(fits.world->getCacheTimeRange(), std::make_pair(1.0, 1.0));
}

TEST(CreatureCache, SaveReplacesAFileOnlyWhenComplete) {
  TwoBodies scene = makeTwoBodies(false);
  scene.world->storeFrame(1.0);
  test::LogCapture log;
  std::pair<double, double> written(0.0, 0.0);

  // Nothing in the window: 12 bytes, (+inf, −inf).
  const std::string empty = tempPath("empty.cache");
  // The only frame is at 1.0, outside the window from 2 to 3. Writing no frames still counts as
  // success.
  EXPECT_FALSE(scene.world->saveCache(empty, written, 2.0, 3.0, 0.0));
  EXPECT_EQ(fs::file_size(empty), 12u);
  // With no frame written the first time lies above the last, which tells a caller the range is
  // empty.
  EXPECT_EQ(written.first, std::numeric_limits<double>::infinity());
  EXPECT_EQ(written.second, -std::numeric_limits<double>::infinity());

  // tempPath creates only the shared folder, so this directory does not exist and the file cannot
  // be opened.
  const std::string missing = tempPath("no-such-dir") + "/x.cache";
  EXPECT_TRUE(scene.world->saveCache(missing, written, -kAll, kAll, kNaN));
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0], "Error: failed to write the cache to " + missing);

  // The target cannot be replaced (a folder with a file in it): it stays, and
  // no partial file is left beside it.
  const std::string folder = tempPath("occupied");
  fs::create_directories(folder);
  // The file inside matters: an empty folder would leave nothing to show that the contents
  // survived.
  std::ofstream(folder + "/keep") << "keep";
  log.clear();
  EXPECT_TRUE(scene.world->saveCache(folder, written, -kAll, kAll, kNaN));
  EXPECT_EQ(log.texts().size(), 1u);
  EXPECT_TRUE(fs::exists(folder + "/keep"));
  for (const auto& entry : fs::directory_iterator(fs::path(folder).parent_path())) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
}

// Four frames of patterned state, 3.4 MB in all, one of them with a body
// record of 1.5 MB: records straddle the writer's blocks at odd offsets and
// one array spans whole blocks.
SimulationCache patternedCache() {
  SimulationCache cache;
  // The state must not start at zero, since shifts and XORs of zero give zero for ever. The
  // arithmetic is unsigned, so the sequence is the same on every run.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int f = 0; f < 4; ++f) {
    CachedFrame frame;
    frame.stepCount = f + 1;
    frame.time = 0.5 * f;
    frame.useBdf2Next = f % 2 == 1;
    frame.softBodyIds = {7, 3};
    frame.boneIds = {100};
    // Each of the five arrays holds 21003 doubles, 168024 bytes, so a frame carries 840120 bytes
    // of state and the four together about 3.4 MB.
    frame.integratorState = IntegratorState(3 * 7001);
    frame.integratorState.previousTimestep = 1.0 / 24.0;
    for (std::vector<double>* v : {&frame.integratorState.displacements, &frame.integratorState.velocities,
                                   &frame.integratorState.accelerations, &frame.integratorState.previousDisplacements,
                                   &frame.integratorState.previousVelocities}) {
      // The remainder runs from 0 to 100002, so values lie between -50 and about 50.002 and are
      // all finite. The order of these draws, arrays first and body bytes after, decides the
      // file's hash; changing it changes the expected value.
      for (double& value : *v) value = static_cast<double>(next() % 100003) * 1e-3 - 50.0;
    }
    frame.muscles.push_back({3, f, FiberState{0.5f * static_cast<float>(f), 0.25f, 0.0f, 1.0f}});
    frame.bodyBytes.assign(2, {});
    // The sizes are 1001, 1018, 1500000 and 1052 bytes.
    frame.bodyBytes[0].resize(f == 2 ? 1500000 : 1001 + 17 * f);
    for (std::uint8_t& byte : frame.bodyBytes[0]) byte = static_cast<std::uint8_t>(next());
    frame.bodyBytes[1] = {1, 2, 3};
    cache.frames[frame.time] = frame;
  }
  return cache;
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte above 127 would be sign-extended and change
    // the upper bits of the hash as well. XOR comes before the multiplication, as FNV-1a requires;
    // the product wraps at 64 bits.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a difference
// in size or content.
std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Writes to memory through the cache's own write, without the file handling of saveCache, and so
// gives an independent image to compare a saved file with.
std::string imageOf(const SimulationCache& cache) {
  std::ostringstream out;
  cache.write(out, -kAll, kAll, 0.0);
  return out.str();
}

// The file a save writes is the cache's image byte for byte, and files
// saved before the save wrote in blocks hash the same: the format stays.
TEST(CreatureCache, SavedFilesKeepTheirBytes) {
  Creature world;
  // The world has no bodies, while the frames name bodies 7 and 3: a save does not check the
  // frames against the world.
  world.cache = patternedCache();
  const std::string path = tempPath("patterned.cache");
  std::pair<double, double> written;
  ASSERT_FALSE(world.saveCache(path, written, -kAll, kAll, kNaN));
  EXPECT_EQ(written, std::make_pair(0.0, 1.5));
  const std::string bytes = fileBytes(path);
  EXPECT_EQ(bytes.size(), 4864347u);
  EXPECT_EQ(fnv1a(bytes), 0x1470bdededc90a8eull);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(bytes == imageOf(world.cache));
}

// Frames that fill several read blocks come back whole through a file.
TEST(CreatureCache, ManyFramesGoThroughAFile) {
  TwoBodies source = makeTwoBodies(false);
  for (int f = 0; f < 400; ++f) {
    // Steps happen at f = 0, 50 and so on up to 350, eight in all; the frames between them repeat
    // the state under new times.
    if (f % 50 == 0) source.world->step(kDt, kDt, false, kBackwardEuler);
    source.world->storeFrame(f);
  }
  const std::string path = tempPath("many.cache");
  std::pair<double, double> written;
  ASSERT_FALSE(source.world->saveCache(path, written, -kAll, kAll, kNaN));
  // Makes sure the file is over 1 MiB, without which the test would say little about reading
  // across blocks.
  ASSERT_GT(fs::file_size(path), 1u << 20);
  TwoBodies loaded = makeTwoBodies(true);
  std::set<double> times;
  EXPECT_EQ(loaded.world->loadCache(path, times, -kAll, kAll, kNaN), 0);
  EXPECT_EQ(times.size(), 400u);
  // The loading world lists its bodies the other way round, yet the images match: loaded frames
  // keep the order they were saved in.
  EXPECT_TRUE(imageOf(loaded.world->cache) == imageOf(source.world->cache));
}

// A save puts the whole file on disk under its partial name before the
// rename, and clears what earlier saves that were killed left beside it.
TEST(CreatureCache, SaveSyncsBeforeTheRenameAndClearsStalePartials) {
  TwoBodies scene = makeTwoBodies(false);
  scene.world->storeFrame(1.0);
  const std::string path = tempPath("synced.cache");
  const std::string stale = path + ".0123456789abcdef.partial";
  // Names close to the stale one that must survive: a tag that is not sixteen hex digits, one
  // whose last character is not a hex digit, and a partial of another target.
  const std::vector<std::string> kept{path + ".keep.partial", path + ".0123456789abcdeg.partial",
                                      tempPath("other.cache.0123456789abcdef.partial")};
  for (const std::string& file : kept) std::ofstream(file) << "not ours";
  std::ofstream(stale) << "left by a killed save";
  std::ofstream(path) << "old";

  // The list gathers the syncs of the whole program, so those of earlier tests have to go first.
  syncedPaths().clear();
  std::pair<double, double> written;
  ASSERT_FALSE(scene.world->saveCache(path, written, -kAll, kAll, kNaN));
  const std::vector<std::string> synced = syncedPaths();
  ASSERT_EQ(synced.size(), 2u);
  // The file itself while it still had its partial name, then its folder.
  EXPECT_EQ(synced[0].substr(0, path.size() + 1), path + ".");
  EXPECT_EQ(synced[0].substr(synced[0].size() - 8), ".partial");
  // The save picks a name of its own and does not write into the leftover file.
  EXPECT_NE(synced[0], stale);
  // Syncing the folder puts the new directory entry on disk; syncing the file alone would not make
  // the rename last through a crash.
  EXPECT_EQ(synced[1], fs::path(path).parent_path().string());
  EXPECT_FALSE(fs::exists(synced[0]));
  EXPECT_FALSE(fs::exists(stale));
  for (const std::string& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  std::set<double> times;
  TwoBodies loaded = makeTwoBodies(true);
  EXPECT_EQ(loaded.world->loadCache(path, times, -kAll, kAll, kNaN), 0);
  EXPECT_EQ(times, std::set<double>{1.0});
}

}  // namespace
}  // namespace Orvane

// Every fsync of this test program, recorded by the path of its descriptor
// and then done for real.
extern "C" int fsync(int fd) {
  char link[PATH_MAX] = {};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  // readlink adds no terminator and returns the length, which is why the path is built from `n`.
  // The link gives the file's name at this moment, so a file synced before its rename is recorded
  // under the partial name.
  const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
  if (n > 0) Orvane::syncedPaths().emplace_back(link, static_cast<std::size_t>(n));
  // Calling fsync here would call this function again, so the system call is made directly. It
  // runs even when the path could not be read, and its result and errno reach the caller.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
