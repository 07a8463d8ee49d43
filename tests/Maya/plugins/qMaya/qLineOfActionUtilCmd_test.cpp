// The line-of-action utility: one straight curve per fibre from the head to
// the tail centroid, the result's curve-fibre order, the user's length unit,
// and its refusals (curves already made by a failing call are undone).
#include <sstream>
#include <string>
#include <vector>

#include <maya/MDagPath.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MPointArray.h>

#include "Maya/plugins/qMaya/qLineOfActionUtilCmd.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

class LineOfActionUtil : public SolverSession {
protected:
  /// box (a unit cube moved to (100, 0.5, -0.5)) -> qGeo1 -> qTissue1 ->
  /// qFiber1 -> qFiber2 -> qSolver1. qFiber1's head is the cube's vertices
  /// 0, 1 (centroid (100, 0, 0)) and tail 6, 7 (centroid (100, 0, -1));
  /// qFiber2 runs from 2, 3 to 4, 5.
  void makeFibers() {
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; setAttr box.translate 100 0.5 -0.5; polySphere -n ball;"
                    "deformer -type qFiber -n qFiber1 box; deformer -type qFiber -n qFiber2 box;"
                    "createNode qGeo -n qGeo1; setAttr qGeo1.mode 0; connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                    "connectAttr qTissue1.oGeo qFiber1.iGeo; connectAttr qFiber1.oGeo qFiber2.iGeo;"
                    "connectAttr qFiber2.oGeo qSolver1.iGeo[0];"
                    "connectAttr qFiber1.oMuscle qSolver1.iMuscle[0]; connectAttr qFiber2.oMuscle qSolver1.iMuscle[1];"
                    "setAttr qFiber1.endPoints -type doubleArray 8 0 0 0.5 0.5 0.5 0.5 1 1;"
                    "setAttr qFiber2.endPoints -type doubleArray 8 0.5 0.5 0 0 1 1 0.5 0.5"));
    MayaStandin::setCurrentFrame(1);
    for (const char* muscle : {"qFiber1.oMuscle", "qFiber2.oMuscle"}) ASSERT_NE(pull<qMuscleData>(muscle, kept), nullptr);
  }
  static bool exists(const std::string& name) {
    return mel("objExists " + name) && MayaStandin::lastResult() == "1";
  }
  static std::vector<std::string> result() {
    std::vector<std::string> words;
    std::istringstream in(MayaStandin::lastResult());
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  /// The two control points of a curve in world space, internal unit.
  static std::vector<Eigen::Vector3d> controlPoints(const std::string& curve) {
    MSelectionList l;
    l.add(curve.c_str());
    MDagPath path;
    l.getDagPath(0, path);
    path.extendToShape();
    MPointArray cvs;
    MFnNurbsCurve(path).getCVs(cvs, MSpace::kWorld);
    std::vector<Eigen::Vector3d> out;
    for (unsigned i = 0; i < cvs.length(); ++i) out.emplace_back(cvs[i].x, cvs[i].y, cvs[i].z);
    return out;
  }
  static void expectLine(const std::string& curve, const Eigen::Vector3d& head, const Eigen::Vector3d& tail) {
    const auto cvs = controlPoints(curve);
    ASSERT_EQ(cvs.size(), 2u) << curve;
    EXPECT_LT((cvs[0] - head).norm(), 1e-9) << curve << ": " << cvs[0].transpose();
    EXPECT_LT((cvs[1] - tail).norm(), 1e-9) << curve << ": " << cvs[1].transpose();
  }
};

TEST_F(LineOfActionUtil, ATissueWithTwoFibresGivesTwoCurvesPairedInCollectionOrder) {
  makeFibers();
  const std::size_t queue = MayaStandin::undoQueueLength();
  ASSERT_TRUE(mel("qLineOfActionUtil box"));
  // The train's fibres are collected last first; the curves are made from
  // the back of that list, so qFiber1's is made first. Each curve is named
  // by its shape.
  EXPECT_EQ(result(), (std::vector<std::string>{"curveShape2", "qFiber2", "curveShape1", "qFiber1"}));
  expectLine("curve1", {100, 0, 0}, {100, 0, -1});
  expectLine("curve2", {100, 1, 0}, {100, 1, -1});
  EXPECT_EQ(MayaStandin::undoQueueLength(), queue + 1);
  ASSERT_TRUE(mel("undo"));
  EXPECT_FALSE(exists("curve1"));

  ASSERT_TRUE(mel("qLineOfActionUtil qFiber2"));
  EXPECT_EQ(result(), (std::vector<std::string>{"curveShape1", "qFiber2"}));
  expectLine("curve1", {100, 1, 0}, {100, 1, -1});
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(LineOfActionUtil, TheCurveIsWrittenInTheUsersLengthUnit) {
  makeFibers();
  ASSERT_TRUE(mel("currentUnit -l m; qLineOfActionUtil qFiber1"));
  // Written as "curve -d 1 -p 1 0 0 -p 1 0 -0.01 -k 0 -k 1": read back in
  // metres, the points land where the muscle is.
  expectLine("curve1", {100, 0, 0}, {100, 0, -1});
  ASSERT_TRUE(mel("currentUnit -l cm"));
}

TEST_F(LineOfActionUtil, OtherNodesAreSkippedAndMeshesWithoutFibresRefused) {
  makeFibers();
  ASSERT_TRUE(mel("createNode qMaterial -n qMaterial1; qLineOfActionUtil qMaterial1 qFiber1"));
  EXPECT_EQ(result(), (std::vector<std::string>{"curveShape1", "qFiber1"}));
  EXPECT_EQ(logAt(corelog::Verbosity_ERROR),
            (std::vector<std::string>{"Unknown object type provided. Only use qFiber nodes or meshes with qFiber nodes"}));

  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"ball", "Selected DAG object |ball|ballShape has no qFiber nodes"},
      {"qFiber1 ball", "Selected DAG object |ball|ballShape has no qFiber nodes"},
      {"curve1", "Selected DAG object |curve1|curveShape1 is not a mesh"},
  };
  for (const auto& c : cases) {
    log->clear();
    EXPECT_FALSE(mel(std::string("qLineOfActionUtil ") + c.args)) << c.args;
    EXPECT_EQ(logAt(corelog::Verbosity_ERROR), (std::vector<std::string>{c.message})) << c.args;
    EXPECT_FALSE(exists("curve2")) << c.args;
  }
}

TEST_F(LineOfActionUtil, AFibreWithoutEndPointsUndoesTheCurvesAlreadyMade) {
  makeFibers();
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 8 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5"));
  ASSERT_NE(pull<qMuscleData>("qFiber1.oMuscle", kept), nullptr);
  const std::string before = MayaStandin::graphDump();
  // qFiber1 is made first when named last.
  EXPECT_FALSE(mel("qLineOfActionUtil qFiber2 qFiber1"));
  EXPECT_TRUE(logged("Failure approximating qFiber as curve"));
  EXPECT_FALSE(mel("qLineOfActionUtil qFiber1 qFiber2"));
  EXPECT_EQ(MayaStandin::graphDump(), before);
}

TEST_F(LineOfActionUtil, HelpIsTheUsageTextAndNotUndoable) {
  makeFibers();
  const std::size_t queue = MayaStandin::undoQueueLength();
  ASSERT_TRUE(mel("qLineOfActionUtil -help box"));
  EXPECT_EQ(MayaStandin::lastResult(), qLineOfActionUtilCmd::usage());
  EXPECT_EQ(MayaStandin::undoQueueLength(), queue);
  EXPECT_EQ(std::string(qLineOfActionUtilCmd::usage()),
            "\nqLineOfActionUtil [flags] [<qFiber_node>...]\n  -h  -help  <n/a>  this message\n\n"
            "Choose one or more fiber nodes by selecting/specifying a mesh with qFiber\n"
            "nodes on it, or the qFiber nodes themselves.\n\n"
            "This command will create a NURBS curve that approximately follows the muscle\n"
            "fiber field. The result is an array of curveName-fiberName pairs,\n"
            "with each created curve listed before the fiber that it goes with.\n");
}

}  // namespace
}  // namespace solver_test
