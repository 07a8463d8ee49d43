// The simulation cache: the nearest-frame rule, windows, merging, the file's
// bytes, and a reader that refuses cut and damaged files whole.

#include "Tavrin/SimulationCache.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/ArchiveBytes.h"
#include "fixtures/LogCapture.h"

namespace Orvane {
namespace {

// Used both as an input, for a tolerance or time that is not a number, and in the case table as
// the mark for "no frame found".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The time is stored twice, as the key and inside the frame, and the two are kept equal here. A
// repeated time replaces the earlier frame.
SimulationCache cacheAt(const std::vector<double>& times) {
  SimulationCache cache;
  for (const double t : times) {
    CachedFrame frame;
    frame.time = t;
    cache.frames[t] = frame;
  }
  return cache;
}

std::vector<double> timesOf(const SimulationCache& cache) {
  std::vector<double> times;
  for (const auto& entry : cache.frames) times.push_back(entry.first);
  return times;
}

// Writes with a window far wider than the times used here. Comparing these bytes stands in for
// comparing whole caches.
std::string bytesOf(const SimulationCache& cache) {
  std::ostringstream out;
  cache.write(out, -1e300, 1e300, 0.0);
  return out.str();
}

// A frame with one of every record.
CachedFrame fullFrame(double t) {
  // The records agree with each other, and the damage tests rely on it: the muscle belongs to body
  // 7, which is in the id list, and there is one byte array for each of the two soft bodies, the
  // second one empty.
  CachedFrame frame;
  frame.stepCount = 4;
  frame.time = t;
  frame.useBdf2Next = true;
  frame.softBodyIds = {7, 3};
  frame.boneIds = {100};
  frame.integratorState = IntegratorState(6);
  frame.integratorState.displacements[2] = 0.5;
  CachedSlidingAttachment sliding;
  sliding.uniqueId = 9;
  sliding.sourceId = 7;
  sliding.targetId = 100;
  // Sized to match the two target triangles set on the next line.
  sliding.ds.resize(2);
  sliding.ds.targetTriangles_ = {0, 1};
  frame.slidingAttachments.push_back(sliding);
  CachedTissueBoneContacts tissueBone;
  tissueBone.tissueId = 3;
  tissueBone.boneId = 100;
  tissueBone.isTissueTheSource = true;
  // One contact, so every array of this record holds one entry; a longer one makes the frame
  // invalid.
  tissueBone.contacts.tissueVertices_ = {Eigen::Vector4i(0, 1, 2, 3)};
  tissueBone.contacts.tissueWeights_ = {Eigen::Vector4d::Constant(0.25)};
  tissueBone.contacts.boneVertices_ = {Eigen::Vector3i(0, 1, 2)};
  tissueBone.contacts.boneWeights_ = {Eigen::Vector3d(1, 0, 0)};
  tissueBone.contacts.bonePoints_ = {Eigen::Vector3d(1, 2, 3)};
  tissueBone.contacts.boneVelocities_ = {Eigen::Vector3d::Zero()};
  tissueBone.contacts.normals_ = {Eigen::Vector3d(0, 1, 0)};
  tissueBone.contacts.normalTriangles_ = {0};
  tissueBone.contacts.areas_ = {1.0f};
  tissueBone.contacts.stiffnesses_ = {2.0f};
  tissueBone.contacts.sliding_ = {true};
  tissueBone.contacts.hard_ = {false};
  tissueBone.contacts.tissuePoints_ = {Eigen::Vector3d(1, 1, 1)};
  frame.tissueBoneContacts.push_back(tissueBone);
  CachedTissueTissueContacts tissueTissue;
  tissueTissue.tissue2Id = 7;
  tissueTissue.tissue1Id = 7;
  frame.tissueTissueContacts.push_back(tissueTissue);
  frame.muscles.push_back({7, 1, FiberState{2.0f, 0.5f, 0.0f, 0.25f}});
  frame.bodyBytes = {{1, 2, 3}, {}};
  return frame;
}

TEST(SimulationCache, NearestFrameTiesGoToTheLaterOne) {
  const SimulationCache cache = cacheAt({1.0, 1.5});
  struct Case {
    double t, tol;
    double expected;  // NaN: none
  };
  // 1.25 lies 0.25 from both frames, and the tie goes to 1.5. 1.625 is exactly the tolerance of
  // 0.125 away and still counts. A NaN tolerance finds the frame at 1.5 but not from 2e-6 beside
  // it, and a NaN time finds nothing.
  const std::vector<Case> cases{
      {1.25, 0.25, 1.5}, {1.25, 0.125, kNaN}, {1.2, 0.25, 1.0}, {0.9, 0.1, 1.0},
      {1.625, 0.125, 1.5}, {1.5, kNaN, 1.5},    {1.5 + 2e-6, kNaN, kNaN}, {kNaN, 1.0, kNaN},
  };
  for (const Case& c : cases) {
    const auto found = cache.findNearest(c.t, c.tol);
    if (std::isnan(c.expected)) {
      EXPECT_FALSE(found) << c.t << " " << c.tol;
    } else {
      ASSERT_TRUE(found) << c.t << " " << c.tol;
      EXPECT_EQ((*found)->first, c.expected);
    }
  }
  EXPECT_FALSE(SimulationCache().findNearest(0.0, 1e9));
}

TEST(SimulationCache, EraseAndMergeWorkOnClosedWindows) {
  SimulationCache cache = cacheAt({1.5, 1.75, 2.5, 3.25, 3.5});
  // The tolerance widens the window to [1.75, 3.25]. Both ends are included, so the frames lying
  // exactly on them go as well.
  cache.eraseFrames(2.0, 3.0, 0.25);
  EXPECT_EQ(timesOf(cache), (std::vector<double>{1.5, 3.5}));
  // Both frames lie 1e-6 outside the window and are still erased, so a NaN tolerance falls back to
  // a small one instead of matching nothing.
  cache.eraseFrames(1.5 + 1e-6, 3.5 - 1e-6, kNaN);
  EXPECT_TRUE(cache.frames.empty());

  SimulationCache into = cacheAt({5, 15, 25});
  SimulationCache from = cacheAt({0, 10, 15, 20});
  from.frames[15].stepCount = 99;
  // Copied before the merge, so that both forms of merging start from the same frames.
  SimulationCache moved = into;
  into.merge(from, 10, 20, 0.5);
  EXPECT_EQ(timesOf(into), (std::vector<double>{5, 10, 15, 20, 25}));
  // Both caches have a frame at 15; the one merged in wins.
  EXPECT_EQ(into.frames[15].stepCount, 99);
  // Moving the frames in gives the same cache and empties the source.
  moved.merge(std::move(from), 10, 20, 0.5);
  EXPECT_EQ(bytesOf(moved), bytesOf(into));
  // Also the frame at 0 is gone, although it lay outside the window and was not taken over.
  EXPECT_TRUE(from.frames.empty());
}

TEST(SimulationCache, FileBytes) {
  // Nothing in the window: the version and a count of 0.
  std::ostringstream empty;
  // Returns the first and last time written. With no frame the range stays inverted, from plus to
  // minus infinity, so it contains no time.
  const auto range = cacheAt({1.0}).write(empty, 2.0, 3.0, 0.0);
  EXPECT_EQ(test::hexBytes(empty.str()), "9A 99 D9 3F 00 00 00 00 00 00 00 00");
  EXPECT_EQ(range.first, std::numeric_limits<double>::infinity());
  EXPECT_EQ(range.second, -std::numeric_limits<double>::infinity());

  SimulationCache cache;
  CachedFrame frame;
  frame.stepCount = 3;
  frame.time = 0.5;
  frame.useBdf2Next = true;
  frame.softBodyIds = {7};
  frame.integratorState.previousTimestep = 0.25;
  frame.muscles.push_back({7, 2, FiberState{-1.0f, 0.0f, 0.0f, 0.5f}});
  frame.bodyBytes = {{0xAB, 0xCD}};
  cache.frames[0.5] = frame;
  // Eight zero bytes with a trailing space, used for empty counts and zero numbers. The space
  // added to the actual text below makes both sides end alike.
  const std::string zeros = "00 00 00 00 00 00 00 00 ";
  EXPECT_EQ(test::hexBytes(bytesOf(cache)) + " ",
            "9A 99 D9 3F " + std::string("01 00 00 00 00 00 00 00 ") + "00 00 00 00 00 00 E0 3F " +  // count, time
                "03 00 00 00 " + "00 00 00 00 00 00 E0 3F " + "01 " +                          // step, time, bdf2
                "01 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 " + zeros +                  // body ids, bone ids
                "00 00 00 00 00 00 D0 3F " + zeros + zeros + zeros + zeros + zeros +          // integrator state
                zeros + zeros + zeros +                                                        // sliding, contacts
                "01 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 02 00 00 00 " +              // muscle
                "00 00 80 BF 00 00 00 00 00 00 00 00 00 00 00 3F " +                           // its state
                "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 AB CD ");                    // body bytes

  // Read back whole.
  SimulationCache copy;
  std::set<double> times;
  std::istringstream in(bytesOf(cache));
  EXPECT_EQ(copy.read(in, times, 0.0, 1.0, 0.0), 0);
  EXPECT_EQ(times, std::set<double>{0.5});
  EXPECT_EQ(bytesOf(copy), bytesOf(cache));
}

TEST(SimulationCache, ReadKeepsTheWindowAndTheFirstFrameOfATime) {
  SimulationCache source = cacheAt({0, 10, 15, 20});
  source.frames[15] = fullFrame(15);
  std::string bytes = bytesOf(source);
  SimulationCache target = cacheAt({5, 15});
  // The 42 must disappear: reading replaces the set instead of adding to it. Time 15 is listed
  // although its frame in the file is not taken.
  std::set<double> times{42.0};
  std::istringstream in(bytes);
  EXPECT_EQ(target.read(in, times, 10, 20, 0.0), 0);
  EXPECT_EQ(times, (std::set<double>{10, 15, 20}));
  EXPECT_EQ(timesOf(target), (std::vector<double>{5, 10, 15, 20}));
  EXPECT_EQ(target.frames[15].stepCount, 0);  // already present: kept

  // Two frames of one time: the first read is kept.
  SimulationCache twice = cacheAt({1.0});
  twice.frames[1.0].stepCount = 1;
  std::string one = bytesOf(twice);
  twice.frames[1.0].stepCount = 2;
  std::string two = bytesOf(twice);
  // Splices two files into one: the version (4 bytes), a new count of 2 (8 bytes), then the frames
  // of both from offset 12. The length is passed explicitly because the literal contains zero
  // bytes, which would otherwise end it.
  std::string both = one.substr(0, 4) + std::string("\x02\0\0\0\0\0\0\0", 8) + one.substr(12) + two.substr(12);
  SimulationCache read;
  std::istringstream inBoth(both);
  EXPECT_EQ(read.read(inBoth, times, 0, 2, 0), 0);
  EXPECT_EQ(read.frames.at(1.0).stepCount, 1);

  SimulationCache full;
  std::istringstream inFull(bytes);
  EXPECT_EQ(full.read(inFull, times, 0, 20, 0), 0);
  // Reading the file over its whole range and writing it again gives the same bytes, which covers
  // the records of the full frame.
  EXPECT_EQ(bytesOf(full), bytes);
}

TEST(SimulationCache, AnotherVersionIsRefused) {
  test::LogCapture log;
  std::string bytes = bytesOf(cacheAt({1.0}));
  const float old = 1.5f;
  // The version is the first four bytes of the file, stored as a float; the rest stays valid, so
  // only the version can be the reason for the refusal.
  std::memcpy(bytes.data(), &old, 4);
  SimulationCache cache = cacheAt({2.0});
  std::set<double> times;
  std::istringstream in(bytes);
  EXPECT_EQ(cache.read(in, times, 0, 10, 0), 1);
  EXPECT_EQ(timesOf(cache), std::vector<double>{2.0});
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0], "Simulation cache version mismatch. File: 1.5 . Current: 1.7000000476837158 .");
}

// Every cut of a valid file, and counts and records that contradict
// themselves, fail whole: an error line, code 2, the cache as it was.
TEST(SimulationCache, DamagedFilesChangeNothing) {
  SimulationCache source;
  source.frames[1.0] = fullFrame(1.0);
  source.frames[2.0] = fullFrame(2.0);
  const std::string bytes = bytesOf(source);
  const std::string before = bytesOf(cacheAt({3.0}));
  test::LogCapture log;
  // Each call starts from a fresh cache, an empty set of times and a cleared log, so one damaged
  // file cannot affect the check of the next.
  const auto expectRefused = [&](const std::string& damaged, const std::string& what) {
    SimulationCache cache = cacheAt({3.0});
    std::set<double> times;
    std::istringstream in(damaged);
    log.clear();
    EXPECT_EQ(cache.read(in, times, 0, 10, 0), 2) << what;
    EXPECT_EQ(bytesOf(cache), before) << what;
    EXPECT_TRUE(times.empty()) << what;
    ASSERT_EQ(log.texts().size(), 1u) << what;
    // A search from the back limited to position 0 tests for a prefix; the detail after the
    // bracket is left open.
    EXPECT_EQ(log.texts()[0].rfind("Error: the simulation cache file is damaged (", 0), 0u) << log.texts()[0];
  };
  // Cut 0 is the empty file, which is damaged too, unlike an empty blob of stored targets.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) expectRefused(bytes.substr(0, cut), std::to_string(cut));

  // Offsets inside the first frame (after version, count and time: 20).
  const auto patched = [&](std::size_t offset, const std::string& value) {
    // Overwrites as many bytes as the value has, so the file length and all later offsets stay the
    // same.
    std::string out = bytes;
    out.replace(offset, value.size(), value);
    return out;
  };
  // The step count (4 bytes), the time (8) and the flag (1) come before the body ids, hence 13.
  // The flag itself is at 12.
  const std::size_t frame = 20, bodyIds = frame + 13;
  // Only the highest byte is set, to 0x10, which in little-endian order is 2^60. The reader has to
  // refuse such a count before it reserves memory for it.
  const std::string huge("\0\0\0\0\0\0\0\x10", 8);
  expectRefused(patched(bodyIds, huge), "a body id count of 2^60");
  expectRefused(patched(frame + 12, "\x02"), "a flag byte of 2");
  // These frames are written without complaint and refused on reading. The frame is rebuilt before
  // each case so that it holds one contradiction at a time.
  SimulationCache odd;
  odd.frames[1.0] = fullFrame(1.0);
  odd.frames[1.0].integratorState.velocities.pop_back();
  expectRefused(bytesOf(odd), "state arrays of unequal length");
  odd.frames[1.0] = fullFrame(1.0);
  odd.frames[1.0].bodyBytes.pop_back();
  expectRefused(bytesOf(odd), "body bytes for one of two bodies");
  odd.frames[1.0] = fullFrame(1.0);
  // The frame lists bodies 7 and 3, so no body 8 exists for this muscle.
  odd.frames[1.0].muscles[0].tissueId = 8;
  expectRefused(bytesOf(odd), "a muscle of another body");
  odd.frames[1.0] = fullFrame(1.0);
  odd.frames[1.0].muscles[0].fiberIndex = -1;
  expectRefused(bytesOf(odd), "a negative fibre");
  odd.frames[1.0] = fullFrame(1.0);
  odd.frames[1.0].tissueBoneContacts[0].contacts.areas_.push_back(1.0f);
  expectRefused(bytesOf(odd), "contact arrays of unequal length");
}

}  // namespace
}  // namespace Orvane
