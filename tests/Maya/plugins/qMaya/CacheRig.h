#pragma once
// A solver with one small tissue and its cache pair, wired by MEL as the
// cache-node creation wires them: qSolverTransform1Cache under the solver's
// transform, qSolverTransform1CacheShape under it.

#include <string>
#include <utility>
#include <vector>

#include <maya_standin/DrawLog.h>

#include "SolverRig.h"

namespace solver_test {

class CacheSession : public SolverSession {
protected:
  static constexpr const char* kCacheTransform = "qSolverTransform1Cache";
  static constexpr const char* kCacheShape = "qSolverTransform1CacheShape";

  void addCacheNodes() {
    ASSERT_TRUE(mel("createNode qCacheTransform -n qSolverTransform1Cache -p qSolverTransform1;"
                    "createNode qCache -n qSolverTransform1CacheShape -p qSolverTransform1Cache;"
                    "connectAttr qSolverTransform1Cache.oCacheParams qSolver1.iCacheParams;"
                    "connectAttr qSolver1.oCache qSolverTransform1CacheShape.iCache;"));
  }
  /// The solver, a tissue of `cells`³ cells and, when asked, the cache pair.
  void makeCachedRig(bool withCache = true, int cells = 2) {
    makeSolver();
    addBody("body", false, 0, cells);
    if (withCache) addCacheNodes();
  }
  /// Frames first..last, each pulled as playback would.
  void play(int first, int last) {
    for (int f = first; f <= last; ++f) ASSERT_NE(solvedAt(f), nullptr) << "frame " << f;
  }
  Orvane::Creature& world() {
    qSolverOutputData* out = pull<qSolverOutputData>("qSolver1.oSolved", kept);
    EXPECT_TRUE(out && out->creature);
    return *out->creature;
  }
  /// startFrame and endFrame of the cache transform.
  static std::pair<double, double> shownRange() {
    return {plug("qSolverTransform1Cache.startFrame").asDouble(), plug("qSolverTransform1Cache.endFrame").asDouble()};
  }
  /// The text the locator drew in a refresh.
  static std::string label() {
    MayaStandin::refresh();
    for (const std::string& line : MayaStandin::drawLog(kCacheShape))
      if (line.rfind("text ", 0) == 0) return line;
    return "";
  }
  /// The solver's computes of oSolved in the compute log, by time.
  static std::vector<double> solverComputeTimes() {
    std::vector<double> out;
    for (const auto& e : MayaStandin::computeLog())
      if (e.node == "qSolver1" && (e.plug == "oSolved" || e.plug == "oSd")) out.push_back(e.time);
    return out;
  }
};

}  // namespace solver_test
