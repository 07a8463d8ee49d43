// The fibre node: the painted ends and falloff it writes into its fibre
// builder at the start frame, the contraction settings it publishes on every
// evaluation, and its answers to maps that do not fit.
#include <string>
#include <vector>

#include <maya/MDoubleArray.h>
#include <maya/MFnDoubleArrayData.h>

#include "Maya/plugins/qMaya/qFiber.h"
#include "SolverRig.h"
#include "fixtures/SoftBodies.h"

namespace solver_test {
namespace {

// Fixture that builds the rig in MEL, paints the fibre node with setAttr and then pulls
// qFiber1.oMuscle at a chosen frame. Frame 1 is the start frame here, where the paint is read into
// the fibre builder. A test that changes endPoints must therefore evaluate frame 1 again before it
// checks head or tail vertices.
class FiberNode : public SolverSession {
protected:
  /// box (the unit cube at the origin corner) -> qGeo1 -> qTissue1 ->
  /// qFiber1 (a deformer on box) -> qSolver1, oMuscle into iMuscle[0].
  void makeFiber(const std::string& shape = "box") {
    makeSolver();
    // Only the deformer goes on the given shape; qGeo1 reads boxShape in either case. Passing
    // another shape makes the deformed mesh and the tissue's mesh disagree on their vertex count.
    ASSERT_TRUE(mel("polyCube -n box; setAttr box.translate 0.5 0.5 0.5; polySphere -n ball;"
                    "deformer -type qFiber -n qFiber1 " + shape + ";"
                    "createNode qGeo -n qGeo1; setAttr qGeo1.mode 0; connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                    "connectAttr qTissue1.oGeo qFiber1.iGeo; connectAttr qFiber1.oGeo qSolver1.iGeo[0];"
                    "connectAttr qFiber1.oMuscle qSolver1.iMuscle[0]"));
  }
  // The frame is set before the pull, so the record is computed for that time and the start frame
  // build runs when the frame is 1.
  qMuscleData* muscleAt(double frame) {
    MayaStandin::setCurrentFrame(frame);
    return pull<qMuscleData>("qFiber1.oMuscle", kept);
  }
  // Reads the painted map back from the node's own input plug, which shows what the node wrote
  // there and not only what it used.
  std::vector<double> endPoints() {
    MObject data;
    plug("qFiber1.endPoints").getValue(data);
    MDoubleArray a = MFnDoubleArrayData(data).array();
    std::vector<double> out;
    for (unsigned i = 0; i < a.length(); ++i) out.push_back(a[i]);
    return out;
  }
  qFiber* node() { return userNode<qFiber>("qFiber1"); }
};

// Low paint marks heads and high paint marks tails. Of the eight values, 0, 0.1 and 0.05 make
// vertices 0, 1 and 7 heads, while 0.9, 1 and 0.95 make 3, 4 and 6 tails; 0.5 and 0.2 belong to
// neither end. Falloff comes from the deformer weights, where a vertex without a painted weight
// counts as 1.
TEST_F(FiberNode, TheStartFrameTakesHeadTailAndFalloffFromThePaint) {
  makeFiber();
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 8 0 0.1 0.5 0.9 1 0.2 0.95 0.05;"
                  "setAttr qFiber1.weightList[0].weights[2] 0.25"));
  qMuscleData* out = muscleAt(1);
  ASSERT_NE(out, nullptr);
  const auto fibre = out->fiberBuilder;
  ASSERT_NE(fibre, nullptr);
  EXPECT_EQ(fibre, node()->getFiberBuilder());
  EXPECT_EQ(fibre->getName(), "qFiber1");
  EXPECT_EQ(fibre->getHeadVertices(), std::vector<int>({0, 1, 7}));
  EXPECT_EQ(fibre->getTailVertices(), std::vector<int>({3, 4, 6}));
  EXPECT_EQ(fibre->getFalloff(), std::vector<float>({1, 1, 0.25f, 1, 1, 1, 1, 1}));
  EXPECT_EQ(fibre->getStrength(), 12000.0f);
  EXPECT_EQ(out->strength, 12000.0f);
  EXPECT_NE(out->softBodyBuilder, nullptr);
  EXPECT_EQ(out->softBodyBuilder->getSurfaceMesh(), fibre->getDataMesh());
  EXPECT_FALSE(out->hasLineOfAction);
  EXPECT_FALSE(fibre->getLineOfActionSpec());
}

// The cube has eight vertices. Three values are filled up with 0.5, which is neither head nor
// tail, and ten values are cut to the first eight.
TEST_F(FiberNode, AnEndPointsMapOfAnotherLengthIsWrittenBackAtTheVertexCount) {
  makeFiber();
  const struct {
    std::string values;
    std::vector<double> written;
  } cases[] = {{"3 0 1 0.7", {0, 1, 0.7, 0.5, 0.5, 0.5, 0.5, 0.5}},
               {"10 1 0 0 0 0 0 0 0 1 1", {1, 0, 0, 0, 0, 0, 0, 0}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray " + c.values));
    ASSERT_NE(muscleAt(1), nullptr) << c.values;
    EXPECT_EQ(endPoints(), c.written) << c.values;
  }
  // The map left by the last case had its ones at 0, 8 and 9. The last two were cut off, so vertex
  // 0 is the only tail.
  EXPECT_EQ(node()->getTailVertices(), std::vector<int>({0}));
}

// Strength is the mantissa times a power of ten: 1.5 with exponent 4 gives 15000. Excitation and
// growth scale are driven through connections from a plain transform, so 1.7 and -2 reach the
// node, which limits them to 1 and 0.
TEST_F(FiberNode, ContractionSettingsAreClampedAndReachTheRecordOnEveryFrame) {
  makeFiber();
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 8 0 0 0 0 1 1 1 1;"
                  "setAttr qFiber1.strength 1.5; setAttr qFiber1.strengthExp 4;"
                  "createNode transform -n driver; connectAttr driver.translateX qFiber1.excitation;"
                  "connectAttr driver.translateY qFiber1.muscleGrowthScale;"
                  "setAttr driver.translateX 1.7; setAttr driver.translateY -2"));
  qMuscleData* out = muscleAt(1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->strength, 15000.0f);
  EXPECT_EQ(out->excitation, 1.0f);
  EXPECT_EQ(out->muscleGrowthScale, 0.0);
  const auto fibre = node()->getFiberBuilder();
  EXPECT_EQ(fibre->getStrength(), 15000.0f);

  // Between start frames the record follows at once; the paint waits.
  ASSERT_TRUE(mel("setAttr driver.translateX 0.25; setAttr qFiber1.endPoints -type doubleArray 8 1 1 1 1 0 0 0 0;"
                  "setAttr qFiber1.envelope 0.5"));
  out = muscleAt(2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->excitation, 0.25f);
  EXPECT_EQ(out->envelope, 0.5f);
  // The new paint has its zeros on vertices 4 to 7, yet frame 2 still shows the old heads. Going
  // back to frame 1 takes it over, in the same builder object that was fetched earlier.
  EXPECT_EQ(fibre->getHeadVertices(), std::vector<int>({0, 1, 2, 3}));
  ASSERT_NE(muscleAt(1), nullptr);
  EXPECT_EQ(fibre->getHeadVertices(), std::vector<int>({4, 5, 6, 7}));
}

// A map of 0.5 everywhere gives neither heads nor tails. The node accepts it, and the failure
// appears when the solver builds the creature, with the message naming the heads.
TEST_F(FiberNode, AMuscleWithoutHeadFailsTheStartFrameBuild) {
  makeFiber();
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 8 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5"));
  MObject keep;
  qGeoData* geo = pull<qGeoData>("qGeo1.oGeo", keep);
  ASSERT_NE(geo, nullptr);
  // The rig has no node that makes tetrahedra, so the soft body gets its tet mesh by hand. This
  // lets the build get as far as the muscle's end points.
  geo->softBodyBuilder->setTetMesh(Orvane::test::cubeTetMesh(2, 0.5).get());
  solvedAt(1);
  EXPECT_TRUE(logged("failed to create creature due to exception: Muscle (qFiber1) had problem with endpoints: \n"
                     "head vertices are empty"));
}

// The deformer sits on the sphere while the tissue is the eight-vertex box, so the falloff does
// not fit the fibre's mesh. The single end point value is not what fails.
TEST_F(FiberNode, AShapeOfAnotherVertexCountFailsTheStartFrame) {
  makeFiber("ball");
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 1 0.5"));
  muscleAt(1);
  EXPECT_TRUE(logged("qFiber1 - compute failed with: Size of falloff map doesn't match number of vertices in mesh."));
}

TEST_F(FiberNode, TheMuscleApproximatedAsALineRunsFromHeadToTailInWorldSpace) {
  makeFiber();
  std::vector<Eigen::Vector3d> line;
  // The cube's vertices 0, 1 lie at z 1, y 0 and 6, 7 at z 0, y 0 (the two
  // lower edges); the solver transform moves simulation space by 2 in x.
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 8 0 0 0.5 0.5 0.5 0.5 1 1;"
                  "setAttr qSolverTransform1.translateX 2"));
  ASSERT_NE(muscleAt(1), nullptr);
  EXPECT_EQ(node()->getHeadVertices(), std::vector<int>({0, 1}));
  // Each end of the line is the mean of its painted vertices: (0, 0, 1) and (1, 0, 1) give (0.5,
  // 0, 1). The solver's shift by 2 must cancel out, because the result is in world space.
  ASSERT_TRUE(node()->approximateAsCurve(line));
  ASSERT_EQ(line.size(), 2u);
  EXPECT_TRUE(line[0].isApprox(Eigen::Vector3d(0.5, 0, 1))) << line[0].transpose();
  EXPECT_TRUE(line[1].isApprox(Eigen::Vector3d(0.5, 0, 0))) << line[1].transpose();

  // Tails without heads give no line. The vector still holds two points from the call before, so
  // finding it empty shows that a failed call clears it.
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 8 0.5 0.5 0.5 0.5 0.5 0.5 1 1"));
  ASSERT_NE(muscleAt(1), nullptr);
  EXPECT_FALSE(node()->approximateAsCurve(line));
  EXPECT_TRUE(line.empty());
}

TEST_F(FiberNode, AnUnconnectedOutputDropsTheBuilders) {
  makeFiber();
  ASSERT_TRUE(mel("setAttr qFiber1.endPoints -type doubleArray 8 0 0 0 0 1 1 1 1"));
  ASSERT_NE(muscleAt(1), nullptr);
  ASSERT_NE(node()->getFiberBuilder(), nullptr);
  // Only the geometry output is cut; oMuscle stays connected and is still pulled. Losing oGeo
  // alone must be enough to drop the builder, and without an error.
  ASSERT_TRUE(mel("disconnectAttr qFiber1.oGeo qSolver1.iGeo[0]"));
  log->clear();
  muscleAt(1);
  EXPECT_EQ(node()->getFiberBuilder(), nullptr);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());

  // Maya asks for this pairing when it removes a node and joins its neighbours, so iGeo and oGeo
  // must name each other in both directions.
  EXPECT_EQ(node()->passThroughToOne(plug("qFiber1.iGeo")).name(), plug("qFiber1.oGeo").name());
  EXPECT_EQ(node()->passThroughToOne(plug("qFiber1.oGeo")).name(), plug("qFiber1.iGeo").name());
}

}  // namespace
}  // namespace solver_test
