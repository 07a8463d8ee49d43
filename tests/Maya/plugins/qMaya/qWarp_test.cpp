// The warp base on both concrete warps: the first evaluation writes every
// geometry, weights and envelope blend the warped points with the input,
// and only what changed is recomputed; the rest replays the last output.
#include <cmath>
#include <limits>
#include <string>

#include "Maya/plugins/qMaya/qWarp.h"
#include "WarpRig.h"

namespace solver_test {
namespace {

const Eigen::Vector3d kShift(0.1, 0.2, -0.05);

class WarpBase : public WarpSession, public ::testing::WithParamInterface<const char*> {
protected:
  /// A unit cube cage src, its copy tgt moved by kShift, two spheres a and b
  /// (b off centre) warped by w.
  void makeScene(bool recompute = true) {
    ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; setAttr tgt.translate 0.1 0.2 -0.05;"
                    "polySphere -r 0.3 -n ref; polySphere -r 0.3 -n a; polySphere -r 0.3 -n b;"
                    "setAttr b.translateX 0.1;"));
    reference = worldPoints("refShape");
    makeWarp(GetParam(), "w", "a b");
    if (!recompute) {
      ASSERT_TRUE(mel("setAttr w.recompute 0"));
    }
  }
  qWarp* warp() { return userNode<qWarp>("w"); }
  /// The deform calls of the warp since the log was cleared.
  int timedDeforms() const {
    int n = 0;
    const std::string tail = std::string(" ") + GetParam() + "::deform";
    for (const auto& m : log->messages())
      n += m.message.size() >= tail.size() && m.message.compare(m.message.size() - tail.size(), tail.size(), tail) == 0;
    return n;
  }
  /// Deform calls that ran the subclass (those not replayed).
  int recomputes() const { return timedDeforms() - skips(0) - skips(1); }
  void pokeInput() { ASSERT_TRUE(mel("setAttr polySphere2.radius 0.3; setAttr polySphere3.radius 0.3")); }
  Points reference;
};

Points shifted(Points p, const Eigen::Vector3d& t) {
  for (auto& x : p) x += t;
  return p;
}

TEST_P(WarpBase, TheFirstEvaluationWritesEveryGeometryAndWithRecomputeOffTheUnchangedInput) {
  makeScene(false);
  EXPECT_EQ(worldPoints("aShape"), reference);
  EXPECT_EQ(worldPoints("bShape"), shifted(reference, {0.1, 0, 0}));
  // Turned on, both are warped; turned off again, a moved cage leaves them.
  ASSERT_TRUE(mel("setAttr w.recompute 1"));
  EXPECT_LT(maxDistance(worldPoints("aShape"), shifted(reference, kShift)), 1e-6);
  EXPECT_LT(maxDistance(worldPoints("bShape"), shifted(reference, kShift + Eigen::Vector3d(0.1, 0, 0))), 1e-6);
  const Points warped = worldPoints("aShape");
  ASSERT_TRUE(mel("setAttr w.recompute 0; setAttr tgt.translate 0.3 0 0"));
  EXPECT_EQ(worldPoints("aShape"), warped);
}

TEST_P(WarpBase, WeightAndEnvelopeBlendTheWarpedPointsWithTheInput) {
  makeScene();
  ASSERT_TRUE(mel("setAttr w.weightList[0].weights[3] 0"));
  Points out = worldPoints("aShape");
  ASSERT_EQ(warp()->warpedPointsMap().count(0), 1u);
  Points warped = warp()->warpedPointsMap().at(0);
  ASSERT_EQ(out.size(), reference.size());
  EXPECT_EQ(out[3], reference[3]);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i != 3) {
      ASSERT_EQ(out[i], warped[i]) << i;
    }
  EXPECT_LT(maxDistance(warped, shifted(reference, kShift)), 1e-6);

  ASSERT_TRUE(mel("setAttr w.envelope 0.5"));
  out = worldPoints("aShape");
  warped = warp()->warpedPointsMap().at(0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Eigen::Vector3d mid = i == 3 ? reference[i] : 0.5 * reference[i] + 0.5 * warped[i];
    ASSERT_EQ(out[i], mid) << i;
  }
}

TEST_P(WarpBase, OnlyWhatChangedIsRecomputedAndTheRestReplays) {
  makeScene();
  worldPoints("aShape");
  worldPoints("bShape");
  // Nothing dirty: both replay without the subclass.
  log->clear();
  pokeInput();
  const Points a = worldPoints("aShape");
  worldPoints("bShape");
  EXPECT_EQ(skips(0), 1);
  EXPECT_EQ(skips(1), 1);
  EXPECT_EQ(recomputes(), 0);
  EXPECT_LT(maxDistance(a, shifted(reference, kShift)), 1e-6);

  // Moving b's transform recomputes b only.
  log->clear();
  ASSERT_TRUE(mel("setAttr b.translateX 0.15"));
  worldPoints("aShape");
  EXPECT_LT(maxDistance(worldPoints("bShape"), shifted(reference, kShift + Eigen::Vector3d(0.15, 0, 0))), 1e-6);
  EXPECT_EQ(recomputes(), 1);

  // An envelope change recomputes every index once.
  log->clear();
  ASSERT_TRUE(mel("setAttr w.envelope 0.5"));
  worldPoints("aShape");
  worldPoints("bShape");
  EXPECT_EQ(recomputes(), 2);
  log->clear();
  pokeInput();
  worldPoints("aShape");
  worldPoints("bShape");
  EXPECT_EQ(recomputes(), 0);

  // A NaN envelope never equals itself: every evaluation recomputes.
  ASSERT_TRUE(plug("w.envelope").setValue(std::numeric_limits<float>::quiet_NaN()));
  worldPoints("aShape");
  log->clear();
  for (int k = 0; k < 2; ++k) {
    pokeInput();
    worldPoints("aShape");
  }
  EXPECT_EQ(skips(0), 0);
  EXPECT_EQ(recomputes(), 2);
}

TEST_P(WarpBase, CagesOfDifferentVertexCountsFail) {
  makeScene();
  worldPoints("aShape");
  ASSERT_TRUE(mel("polySphere -n other; connectAttr -f otherShape.worldMesh[0] w.targetMesh"));
  log->clear();
  worldPoints("aShape");
  if (std::string(GetParam()) == "qRBFWarp") {
    EXPECT_EQ(count("Source and target cage meshes must have same topology."), 1);
    EXPECT_EQ(count("Source and target meshes do not have the same topology - qRBFWarp"), 1);
  } else {
    EXPECT_EQ(count("Source and target meshes do not have the same topology - qInternalWarp"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Warps, WarpBase, ::testing::Values("qHarmonicWarp", "qRBFWarp"));

}  // namespace
}  // namespace solver_test
