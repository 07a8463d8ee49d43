// The rivet command in a stand-in session: CVs named before a bone (its mesh
// or its qBone) are bound to the bone's mesh and follow it, the result names
// the deformer and the locator qRivet1, bad selections fail with their
// messages and undo gives back the scene.
#include <algorithm>
#include <string>
#include <vector>

#include <maya/MFnNurbsCurve.h>
#include <maya_standin/TestHooks.h>

#include "Maya/qMayaUtils/MayaMeshUtils.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

class RivetCommand : public SolverSession {
 protected:
  /// A cube `bone` with a qGeo and a qBone in its train, a plain cube
  /// `plain` and a five-CV curve `crv`.
  void makeScene() {
    ASSERT_TRUE(
        mel("polyCube -n bone; createNode qGeo -n qGeo1; setAttr qGeo1.mode 1;"
            "connectAttr boneShape.worldMesh[0] qGeo1.iNeutralMesh;"
            "connectAttr bone.worldMatrix[0] qGeo1.iNeutralMatrix;"
            "createNode qBone -n qBone1; connectAttr qGeo1.oGeo qBone1.iGeo;"
            "polyCube -n plain; curve -d 1 -n crv -p 0 1 0 -p 0.2 0.9 0.1 -p 1.5 0 0 -p 0 0 -2 -p 0.3 -1 0.2;"
            "select -cl"));
  }
  static std::vector<Eigen::Vector3d> curvePoints() {
    MObject data;
    EXPECT_TRUE(plug("crvShape.worldSpace[0]").getValue(data));
    MPointArray cvs;
    MFnNurbsCurve(data).getCVs(cvs, MSpace::kObject);
    return qMaya::toPositionVector(cvs);
  }
  std::vector<std::string> errors() const { return logAt(corelog::Verbosity_ERROR); }
  static std::string withoutLine(const std::string& text, const std::string& prefix) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      if (text.compare(at, prefix.size(), prefix) != 0) out += text.substr(at, end - at + 1);
      at = end + 1;
    }
    return out;
  }
};

const Eigen::Vector3d kCV1(0.2, 0.9, 0.1);

TEST_F(RivetCommand, TheSelectedCVsFollowTheBoneBlendedByTheEnvelope) {
  for (const char* bone : {"bone", "qBone1"}) {
    SCOPED_TRACE(bone);
    MayaStandin::newScene();
    makeScene();
    ASSERT_TRUE(mel(std::string("qRivetToBone crv.cv[1] ") + bone));
    EXPECT_EQ(MayaStandin::lastResult(), "qRivetToBone1 qRivet1");
    ASSERT_TRUE(mel("listConnections -s 1 -d 0 qRivet1Shape.segments"));
    EXPECT_EQ(MayaStandin::lastResult(), "qRivetToBone1");
    const std::vector<Eigen::Vector3d> rest = curvePoints();
    ASSERT_EQ(rest.size(), 5u);
    EXPECT_LT((rest[1] - kCV1).norm(), 1e-6);
    ASSERT_TRUE(mel("setAttr bone.translate 1 2 3"));
    std::vector<Eigen::Vector3d> moved = curvePoints();
    EXPECT_LT((moved[1] - (kCV1 + Eigen::Vector3d(1, 2, 3))).norm(), 1e-6);
    for (std::size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(moved[i], rest[i]) << i;
    ASSERT_TRUE(mel("setAttr qRivetToBone1.envelope 0.5"));
    moved = curvePoints();
    EXPECT_LT((moved[1] - (kCV1 + Eigen::Vector3d(0.5, 1, 1.5))).norm(), 1e-6);
  }
}

TEST_F(RivetCommand, BadSelectionsFailWithTheirMessagesAndChangeNothing) {
  makeScene();
  const std::string before = MayaStandin::graphDump();
  struct Case {
    std::string command, error;
  } cases[] = {
      {"qRivetToBone crv.cv[1] bone plain", "Wrong number of selected objects. Found 3. Expected 2"},
      {"qRivetToBone crv.cv[1] crv", "Selected DAG object |crv|crvShape is not a mesh"},
      {"qRivetToBone crv.cv[1] plain", "Selected DAG object |plain|plainShape has no qBone node"},
      {"qRivetToBone crv bone", "No CVs selected on |crv|crvShape"},
      {"qRivetToBone crv.cv[1] qGeo1", "Selected object qGeo1 is not a qBone node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    log->clear();
    EXPECT_FALSE(mel(c.command));
    EXPECT_EQ(errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(MayaStandin::graphDump(), before);
  }
}

TEST_F(RivetCommand, UndoRemovesTheDeformerAndTheLocator) {
  makeScene();
  const std::string before = MayaStandin::graphDump();
  ASSERT_TRUE(mel("qRivetToBone crv.cv[1] crv.cv[3] bone"));
  ASSERT_TRUE(mel("setAttr bone.translate 0 1 0"));
  const std::vector<Eigen::Vector3d> moved = curvePoints();
  EXPECT_LT((moved[1] - (kCV1 + Eigen::Vector3d(0, 1, 0))).norm(), 1e-6);
  EXPECT_LT((moved[3] - Eigen::Vector3d(0, 1, -2)).norm(), 1e-6);
  ASSERT_TRUE(mel("undo"));
  EXPECT_LT((curvePoints()[1] - kCV1).norm(), 1e-6);
  ASSERT_TRUE(mel("undo"));
  // The curve keeps the points it was last given in its own geometry (a
  // disconnected input keeps its value), here the rest points to the wrap's
  // float rounding.
  EXPECT_EQ(withoutLine(MayaStandin::graphDump(), "setAttr \"crvShape.l\""),
            withoutLine(before, "setAttr \"crvShape.l\""));
  // The help needs an object, as the command's syntax asks for one.
  ASSERT_TRUE(mel("select -r bone; qRivetToBone -h"));
  EXPECT_EQ(MayaStandin::lastResult().rfind("\nqRivetToBone [flags] [<NURBS Curve CVs> <qBone>]\n  -h  -help", 0), 0u);
}

}  // namespace
}  // namespace solver_test
