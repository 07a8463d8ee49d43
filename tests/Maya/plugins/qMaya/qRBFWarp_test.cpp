// The RBF warp node: affine motions reproduced, kernel centres chosen among
// the farthest-point candidates, refits only when something changed, and
// the draw record republished when only the display setting changes.
#include <algorithm>
#include <cmath>

#include "Maya/plugins/qMaya/qRBFWarp.h"
#include "Maya/plugins/qMaya/qWarpData.h"
#include "Tulvard/RBFWarp.h"
#include "WarpRig.h"

namespace solver_test {
namespace {

// Tests must name their deformer w, because warp() looks the node up by that name and reads its
// counters and kernel list directly.
class RBFWarpNode : public WarpSession {
protected:
  qRBFWarp* warp() { return userNode<qRBFWarp>("w"); }
};

// The list is taken by value, so the caller's reference points stay unmoved and can be compared
// against again.
Points shifted(Points p, const Eigen::Vector3d& t) {
  for (auto& x : p) x += t;
  return p;
}

// ref is an undeformed twin of ball, so its points plus the translation are the exact expected
// result. A translation is affine, which leaves no residual for kernels to absorb; the 1e-8
// tolerance only covers rounding in the solve.
TEST_F(RBFWarpNode, ATranslatedTargetCarriesEveryPointByTheTranslationInsideAndOutsideTheCage) {
  ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; setAttr tgt.translate 0.4 -0.3 0.2;"
                  "polySphere -r 2 -n ref; polySphere -r 2 -n ball"));
  const Points reference = worldPoints("refShape");
  makeWarp("qRBFWarp", "w", "ball");
  EXPECT_LT(maxDistance(worldPoints("ballShape"), shifted(reference, {0.4, -0.3, 0.2})), 1e-8);
}

// A cube has 8 vertices, more than the cap of 3, so the node cannot simply make every vertex a
// centre and has to select. With source equal to target there is no residual to select for, and
// the list must come back empty.
TEST_F(RBFWarpNode, IdenticalCagesWithMoreVerticesThanCentresGiveTheIdentityWithoutACentre) {
  ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; polySphere -r 0.3 -n ref; polySphere -r 0.3 -n ball"));
  const Points reference = worldPoints("refShape");
  makeWarp("qRBFWarp", "w", "ball");
  ASSERT_TRUE(mel("setAttr w.maxKernelCenters 3"));
  EXPECT_LT(maxDistance(worldPoints("ballShape"), reference), 1e-12);
  EXPECT_TRUE(warp()->kernelIndexList().empty());
}

// The 40 by 26 sphere has 40 * 25 + 2 = 1002 vertices, far above the limit of 50 centres, so the
// fit has to go through the candidate selection.
TEST_F(RBFWarpNode, AThousandVerticesGiveAtMostFiftyCentresAmongTheFarthestPointCandidates) {
  ASSERT_TRUE(mel("polySphere -r 1 -sx 40 -sy 26 -n src; polySphere -r 0.3 -n ball"));
  // The sine of y and the product of x and z are not affine, so a fit without kernels would leave
  // an error. That is why the chosen list must not be empty.
  copyMesh("src", "tgt", [](const Eigen::Vector3d& p) {
    return Eigen::Vector3d(p.x() + 0.1 * std::sin(3 * p.y()), p.y(), p.z() * (1 + 0.2 * p.x()));
  });
  makeWarp("qRBFWarp", "w", "ball");
  // The result is dropped on purpose: the pull makes the node fit, and kernelIndexList is read
  // only after that.
  worldPoints("ballShape");
  const Points source = worldPoints("srcShape");
  ASSERT_GE(source.size(), 1000u);
  const std::vector<std::uint64_t>& chosen = warp()->kernelIndexList();
  ASSERT_FALSE(chosen.empty());
  EXPECT_LE(chosen.size(), 50u);
  // The candidates are recomputed here from the same world-space points, so the chosen vertex
  // indices can be looked up in them directly.
  const std::vector<std::uint64_t> candidates = FastOrvane::farthestPointSampling(source, 250);
  ASSERT_LE(candidates.size(), 250u);
  // A fixed start at vertex 0 makes the sampling repeatable, which the membership check below
  // relies on.
  EXPECT_EQ(candidates[0], 0u);
  for (std::uint64_t c : chosen)
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), c), candidates.end()) << c;
}

// Raising the count from below the vertex count to above it refits with
// every vertex a centre, so the cage's own vertices land on the target.
TEST_F(RBFWarpNode, RaisingTheCentreCountBeyondTheVertexCountRefitsWithEveryVertex) {
  ASSERT_TRUE(mel("polyCube -n src"));
  // Only the corner at (0.5, 0.5, 0.5) moves, to (0.8, 0.7, 0.6). No affine map moves one cube
  // corner and keeps the other seven, so an exact match needs kernels.
  copyMesh("src", "tgt", [](const Eigen::Vector3d& p) {
    return p.x() > 0 && p.y() > 0 && p.z() > 0 ? Eigen::Vector3d(0.8, 0.7, 0.6) : p;
  });
  // geo is a copy of the source cage, so its deformed vertices can be compared one by one with
  // those of the target.
  copyMesh("src", "geo", [](const Eigen::Vector3d& p) { return p; });
  makeWarp("qRBFWarp", "w", "geo");
  ASSERT_TRUE(mel("setAttr w.maxKernelCenters 3"));
  worldPoints("geoShape");
  EXPECT_LE(warp()->kernelIndexList().size(), 3u);
  ASSERT_TRUE(mel("setAttr w.maxKernelCenters 50"));
  EXPECT_LT(maxDistance(worldPoints("geoShape"), worldPoints("tgtShape")), 1e-8);
  EXPECT_EQ(warp()->kernelIndexList().size(), 8u);
  // Raised further with the same cages, the fit is kept.
  const int fits = warp()->fits();
  // Both 50 and 60 exceed the 8 vertices, so the set of centres cannot change and a refit would be
  // wasted work.
  ASSERT_TRUE(mel("setAttr w.maxKernelCenters 60"));
  worldPoints("geoShape");
  EXPECT_EQ(warp()->fits(), fits);
}

TEST_F(RBFWarpNode, ChangingShowKernelsRepublishesTheRecordWithoutARefit) {
  ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; setAttr tgt.translate 0.1 0 0; polySphere -r 0.3 -n ball"));
  makeWarp("qRBFWarp", "w", "ball");
  worldPoints("ballShape");
  const int fits = warp()->fits();
  qWarpData* record = pull<qWarpData>("w.oDraw", kept);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, 1);
  EXPECT_TRUE(record->showKernels);
  // The box covers both cages: the source cube spans -0.5 to 0.5 in x and the target, moved by
  // 0.1, reaches 0.6. Entry 0 holds the smallest x and entry 3 the largest.
  EXPECT_EQ(record->rbfBox[0], -0.5);
  EXPECT_EQ(record->rbfBox[3], 0.6);
  ASSERT_TRUE(mel("setAttr w.showKernels 0"));
  worldPoints("ballShape");
  record = pull<qWarpData>("w.oDraw", kept);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->showKernels);
  EXPECT_EQ(warp()->fits(), fits);
  // The deform must really run again to publish the new record, so no skip may be counted although
  // the fit is kept.
  EXPECT_EQ(skips(0), 0);
}

// Under the evaluation manager the dirty plugs arrive through preEvaluation:
// a moved cage still refits, and an untouched input still replays.
TEST_F(RBFWarpNode, UnderTheEvaluationManagerAMovedCageRefitsAndAnUntouchedOneReplays) {
  // The switch is static rather than part of the session, so the test turns it off again at its
  // end.
  MayaStandin::setEvaluationManager(true);
  ASSERT_TRUE(mel("polyCube -n src; polyCube -n tgt; polySphere -r 0.3 -n ref; polySphere -r 0.3 -n ball"));
  const Points reference = worldPoints("refShape");
  makeWarp("qRBFWarp", "w", "ball");
  EXPECT_LT(maxDistance(worldPoints("ballShape"), reference), 1e-12);
  ASSERT_TRUE(mel("setAttr tgt.translate 0 0.25 0"));
  EXPECT_LT(maxDistance(worldPoints("ballShape"), shifted(reference, {0, 0.25, 0})), 1e-8);
  log->clear();
  // polySphere2 is the history node of ball, the second sphere created. Setting its radius to the
  // value it already has dirties the input without changing a point, which is the case that should
  // replay.
  ASSERT_TRUE(mel("setAttr polySphere2.radius 0.3"));
  worldPoints("ballShape");
  EXPECT_EQ(skips(0), 1);
  MayaStandin::setEvaluationManager(false);
}

// Only the target cage is connected. The failed read must leave ball equal to its twin ref, and
// the node must still ask for initialization rather than count the attempt as a fit.
TEST_F(RBFWarpNode, AnUnconnectedCageFailsTheDeformWithTheReadStatus) {
  ASSERT_TRUE(mel("polyCube -n tgt; polySphere -r 0.3 -n ref; polySphere -r 0.3 -n ball;"
                  "deformer -type qRBFWarp -n w ball; connectAttr tgtShape.worldMesh[0] w.targetMesh"));
  EXPECT_EQ(worldPoints("ballShape"), worldPoints("refShape"));
  EXPECT_EQ(count("Invalid sourceMesh attribute - qWarp"), 1);
  EXPECT_TRUE(warp()->initializationNeeded());
}

TEST_F(RBFWarpNode, NonFiniteCagePointsFailTheDeformWithAnErrorLine) {
  ASSERT_TRUE(mel("polyCube -n src; polySphere -r 0.3 -n ball"));
  copyMesh("src", "tgt", [](const Eigen::Vector3d& p) {
    // One corner with a NaN coordinate is enough to spoil the whole fit; the other seven stay
    // finite.
    return p.x() > 0 && p.y() > 0 && p.z() > 0 ? Eigen::Vector3d(std::nan(""), 0, 0) : p;
  });
  makeWarp("qRBFWarp", "w", "ball");
  worldPoints("ballShape");
  bool reported = false;
  // Only a fragment of the text is matched, but the message must have error verbosity.
  for (const auto& m : log->messages())
    reported = reported || (m.verbosity == corelog::Verbosity_ERROR && m.message.find("deform failed") != std::string::npos);
  EXPECT_TRUE(reported);
  EXPECT_TRUE(warp()->initializationNeeded());
}

}  // namespace
}  // namespace solver_test
