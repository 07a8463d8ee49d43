// The line-of-action node: the summed curve length and the clamped tuning
// values on both outputs, its failures keeping the last length, and the
// record reaching a fibre node.
#include <string>

#include "Maya/plugins/qMaya/qFiber.h"
#include "Maya/plugins/qMaya/qLineOfAction.h"
#include "Maya/plugins/qMaya/qLineOfActionData.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

// Checks the line-of-action node alone and then connected to a fibre. makeLine wires in two curves
// whose lengths sum to 7; the tests pull either the plain length or the data record, change inputs
// with mel and read the outcome from the plugs and the log. Each test keeps the MObject handed to
// pull in scope for as long as it uses the record.
class LineOfAction : public SolverSession {
protected:
  /// qLineOfAction1 with degree-1 curves of lengths 3 (along x) and 4 (along y).
  void makeLine() {
    // The curve command returns a transform, but worldSpace belongs to the shape, so listRelatives
    // looks the shape up. In a new scene the shapes are curveShape1 and curveShape2, names that
    // later tests rely on.
    ASSERT_TRUE(mel("string $a = `curve -d 1 -p 0 0 0 -p 3 0 0`; string $b = `curve -d 1 -p 0 0 0 -p 0 4 0`;"
                    "string $sa[] = `listRelatives -s $a`; string $sb[] = `listRelatives -s $b`;"
                    "createNode qLineOfAction -n qLineOfAction1;"
                    "connectAttr ($sa[0] + \".worldSpace[0]\") qLineOfAction1.curves[0];"
                    "connectAttr ($sb[0] + \".worldSpace[0]\") qLineOfAction1.curves[1]"));
  }
  float length() {
    // No curve length is negative, so a read that writes nothing cannot pass for a result.
    float v = -2;
    plug("qLineOfAction1.oLength").getValue(v);
    return v;
  }
};

TEST_F(LineOfAction, BothOutputsCarryTheSummedLengthWhicheverIsPulled) {
  for (const bool recordFirst : {true, false}) {
    SCOPED_TRACE(recordFirst);
    // A new scene for each order, so that the output pulled first really is computed first and the
    // node and curve names are free again.
    MayaStandin::newScene();
    makeLine();
    // Declared outside both branches because the record is still read after them.
    MObject keep;
    qLineOfActionData* record = nullptr;
    if (recordFirst) {
      record = pull<qLineOfActionData>("qLineOfAction1.oLineOfActionData", keep);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->length, 7.0f);
    }
    EXPECT_EQ(length(), 7.0f);
    if (!recordFirst) {
      record = pull<qLineOfActionData>("qLineOfAction1.oLineOfActionData", keep);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->length, 7.0f);
    }
    // The tuning values nobody has set; the fibre test below changes one of them.
    EXPECT_EQ(record->maxExcitation, 1.0f);
    EXPECT_EQ(record->stretchBias, 0.0f);
    EXPECT_EQ(record->posSensitivity, 1.0f);
    EXPECT_EQ(record->velSensitivity, 0.0f);
    EXPECT_EQ(record->accSensitivity, 0.0f);
  }
}

TEST_F(LineOfAction, TuningValuesAreClampedInTheRecord) {
  makeLine();
  // The values 4 and -1 arrive through connections, which bypass setAttr's own range check, so the
  // node itself has to clamp them.
  ASSERT_TRUE(mel("setAttr qLineOfAction1.stretchBias -3; setAttr qLineOfAction1.velSensitivity 2.5;"
                  "createNode transform -n driver; connectAttr driver.translateX qLineOfAction1.maxExcitation;"
                  "connectAttr driver.translateY qLineOfAction1.accSensitivity;"
                  "setAttr driver.translateX 4; setAttr driver.translateY -1"));
  MObject keep;
  qLineOfActionData* record = pull<qLineOfActionData>("qLineOfAction1.oLineOfActionData", keep);
  ASSERT_NE(record, nullptr);
  // Traced: -3 is raised to -1, 4 is lowered to 1 and -1 is raised to 0, while 2.5 passes
  // unchanged because velSensitivity is not capped at 1.
  EXPECT_EQ(record->stretchBias, -1.0f);
  EXPECT_EQ(record->velSensitivity, 2.5f);
  EXPECT_EQ(record->maxExcitation, 1.0f);
  EXPECT_EQ(record->accSensitivity, 0.0f);
}

TEST_F(LineOfAction, NoCurveOrAnEmptyElementFailsAndKeepsTheLastLength) {
  makeLine();
  ASSERT_EQ(length(), 7.0f);
  // A curve shape without geometry: the element is connected, but its data is null. That one
  // element fails the whole evaluation although curves 0 and 1 are still good.
  ASSERT_TRUE(mel("createNode nurbsCurve -n emptyShape; connectAttr emptyShape.worldSpace[0] qLineOfAction1.curves[2]"));
  EXPECT_EQ(length(), 7.0f);
  EXPECT_TRUE(logged("failed reading nurbs curve. object is null. qLineOfAction1"));
  EXPECT_TRUE(logged("LineOfAction has no input curves - qLineOfAction1"));

  // Disconnected curves leave the array.
  ASSERT_TRUE(mel("disconnectAttr emptyShape.worldSpace[0] qLineOfAction1.curves[2];"
                  "disconnectAttr curveShape2.worldSpace[0] qLineOfAction1.curves[1]"));
  // The node recovers with the one curve that is left, of length 3.
  EXPECT_EQ(length(), 3.0f);
  // The same message was logged earlier in this test, so without clearing, the last check would
  // pass on the old line.
  log->clear();
  ASSERT_TRUE(mel("disconnectAttr curveShape1.worldSpace[0] qLineOfAction1.curves[0]"));
  // The last good length is 3, neither 0 nor the earlier 7.
  EXPECT_EQ(length(), 3.0f);
  EXPECT_TRUE(logged("LineOfAction has no input curves - qLineOfAction1"));
}

TEST_F(LineOfAction, AFibreCarriesTheLineInItsRecordAndBuilder) {
  makeSolver();
  makeLine();
  // In endPoints the leading 8 is the array length; then comes one value for each cube vertex, 0
  // for four of them and 1 for the other four.
  ASSERT_TRUE(mel("polyCube -n box; deformer -type qFiber -n qFiber1 box;"
                  "setAttr qFiber1.endPoints -type doubleArray 8 0 0 0 0 1 1 1 1;"
                  "createNode qGeo -n qGeo1; setAttr qGeo1.mode 0; connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                  "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                  "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                  "connectAttr qGeo1.oGeo qFiber1.iGeo; connectAttr qFiber1.oGeo qSolver1.iGeo[0];"
                  "connectAttr qFiber1.oMuscle qSolver1.iMuscle[0];"
                  "connectAttr qLineOfAction1.oLineOfActionData qFiber1.iLineOfActionData;"
                  "setAttr qLineOfAction1.posSensitivity 3"));
  MayaStandin::setCurrentFrame(1);
  qMuscleData* muscle = pull<qMuscleData>("qFiber1.oMuscle", kept);
  ASSERT_NE(muscle, nullptr);
  EXPECT_TRUE(muscle->hasLineOfAction);
  EXPECT_EQ(muscle->lineOfActionLength, 7.0f);
  // Only the third value differs from the defaults 1, 0, 1, 0, 0: it is the posSensitivity set
  // above.
  EXPECT_EQ(muscle->lineOfActionValues, (std::array<float, 5>{1, 0, 3, 0, 0}));
  // The settings must also reach the fibre's builder, not just its output record. They may be
  // absent, so they are checked before use.
  const auto& lineSettings = userNode<qFiber>("qFiber1")->getFiberBuilder()->getLineOfActionSpec();
  ASSERT_TRUE(lineSettings);
  EXPECT_EQ(lineSettings->length, 7.0f);
  EXPECT_EQ(lineSettings->options.posSensitivity, 3.0f);
}

}  // namespace
}  // namespace solver_test
