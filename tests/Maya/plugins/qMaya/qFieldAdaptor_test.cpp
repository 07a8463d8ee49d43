// Force fields: the adaptor's record naming a Maya field, the tissue turning
// its `fields` into engine force fields, and those fields sampling the Maya
// field through the solver transform. Oracle: the stand-in's uniform field
// pushes every point with magnitude * direction in world space, so a point in
// simulation space feels (linear part of S^-1) times that.
#include <memory>
#include <string>
#include <vector>

#include "Maya/plugins/qMaya/qFieldData.h"
#include "Maya/plugins/qMaya/qTissue.h"
#include "SolverRig.h"
#include "Tavrin/ExternalForceField.h"
#include "Tavrin/SoftBody.h"
#include "fixtures/SoftBodies.h"

namespace solver_test {
namespace {

// The warning ends with the tissue's node name, so this text matches only while makeRig calls the
// node qTissue1.
constexpr char kDuplicate[] =
    "The same field is connected to a qTissue multiple times. Ignoring duplicate connections. Tissue name: qTissue1";

// Fixture for following a field from its Maya node through an adaptor's record to the force field
// on the tissue's soft body builder. makeRig comes first, since adapt connects to the qTissue1 and
// the field that it creates; builderFields then evaluates the tissue and returns what it made of
// its connections. forcesOf samples such a field directly, without running the solver.
class Fields : public SolverSession {
protected:
  /// box -> qGeo1 -> qTissue1 under qSolverTransform1, and a uniform field
  /// wind1 of magnitude 3 along +x.
  void makeRig(bool solve = false) {
    makeSolver();
    ASSERT_TRUE(mel("polyCube -n box; setAttr box.translate 0.5 0.5 0.5; createNode qGeo -n qGeo1;"
                    "connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
                    "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                    "connectAttr qSolverTransform1.oSolverParams qGeo1.iSolverParams;"
                    "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                    "uniformField -n wind1 -m 3 -dx 1 -dy 0 -dz 0"));
    // The solver is connected only for tests that need a built soft body; the others read the
    // tissue's builder alone.
    if (solve) {
      ASSERT_TRUE(mel("connectAttr qTissue1.oGeo qSolver1.iGeo[0]"));
    }
  }
  /// An adaptor `name` on `field`, feeding qTissue1.fields[index].
  void adapt(const std::string& name, const std::string& field, int index, bool isNormal = false) {
    // The connection starts at the field's message attribute, which carries the identity of a node
    // and no value. That is how the adaptor's record can name the field.
    ASSERT_TRUE(mel("createNode qFieldAdaptor -n " + name + "; connectAttr " + field + ".message " + name +
                    ".field; setAttr " + name + ".isNormal " + (isNormal ? "1" : "0") + "; connectAttr " + name +
                    ".outField qTissue1.fields[" + std::to_string(index) + "]"));
  }
  const std::vector<std::shared_ptr<Orvane::ExternalForceField>>& builderFields(double frame = 1) {
    MayaStandin::setCurrentFrame(frame);
    // Pulling the output makes the tissue compute and so bring its force fields up to date before
    // they are read. EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_NE(pull<qGeoData>("qTissue1.oGeo", kept), nullptr);
    // Static, so that the returned reference stays valid after the call when the tissue has no
    // builder.
    static const std::vector<std::shared_ptr<Orvane::ExternalForceField>> none;
    qTissue* tissue = userNode<qTissue>("qTissue1");
    return tissue->builder() ? tissue->builder()->getExternalForceFields() : none;
  }
  /// The field's forces at two points, at rest.
  static std::vector<Eigen::Vector3d> forcesOf(Orvane::ExternalForceField& field) {
    // The two points differ in position and mass. A uniform field must push both alike, so a force
    // that depended on either would fail in expectForces.
    const std::vector<Eigen::Vector3d> p = {{0, 0, 0}, {5, -2, 1}}, v(2, Eigen::Vector3d::Zero());
    const std::vector<double> m = {1.0, 2.0};
    std::vector<Eigen::Vector3d> f;
    field.computeFieldForces(p, v, m, f);
    return f;
  }
  static void expectForces(const std::vector<Eigen::Vector3d>& forces, const Eigen::Vector3d& want) {
    ASSERT_EQ(forces.size(), 2u);
    for (const Eigen::Vector3d& f : forces)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k], want[k], 1e-12) << f.transpose();
  }
};

// Two records are equal when they name the same field and carry the same normal flag, whichever
// adaptor made them. The test changes one of the two at a time.
TEST_F(Fields, AdaptorRecordsNameTheFieldAndCompareByFieldAndNormalFlag) {
  ASSERT_TRUE(mel("uniformField -n wind1; uniformField -n wind2; createNode qFieldAdaptor -n a1;"
                  "createNode qFieldAdaptor -n a2; connectAttr wind1.message a1.field;"
                  "connectAttr wind1.message a2.field"));
  MObject k1, k2;
  qFieldData* r1 = pull<qFieldData>("a1.outField", k1);
  qFieldData* r2 = pull<qFieldData>("a2.outField", k2);
  ASSERT_TRUE(r1 && r2);
  EXPECT_TRUE(r1->field == node("wind1"));
  EXPECT_FALSE(r1->isNormal);
  EXPECT_TRUE(*r1 == *r2);
  MFnPluginData fn;
  // The record is created through MFnPluginData, the way Maya creates plug-in data, and then
  // filled by copy.
  MObject copied = fn.create(qFieldData::kTypeId);
  auto* copy = static_cast<qFieldData*>(fn.data());
  copy->copy(*r1);
  EXPECT_TRUE(*copy == *r1);

  ASSERT_TRUE(mel("setAttr a2.isNormal 1"));
  r2 = pull<qFieldData>("a2.outField", k2);
  ASSERT_NE(r2, nullptr);
  EXPECT_TRUE(r2->isNormal);
  EXPECT_FALSE(*r1 == *r2);
  // The flag goes back to 0 so that only the field differs from r1. The -f is needed because
  // a2.field already has a connection.
  ASSERT_TRUE(mel("connectAttr -f wind2.message a2.field; setAttr a2.isNormal 0"));
  r2 = pull<qFieldData>("a2.outField", k2);
  ASSERT_NE(r2, nullptr);
  EXPECT_FALSE(*r1 == *r2);
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
  EXPECT_TRUE(logAt(corelog::Verbosity_WARNING).empty());
}

// In both cases there is no record, but only a connected node of the wrong kind deserves a
// warning. The log is still empty after the first half, so the comparison below also proves that
// the warning comes once.
TEST_F(Fields, AnAdaptorOnAMeshWarnsAndOneOnNothingStaysSilent) {
  ASSERT_TRUE(mel("createNode qFieldAdaptor -n a1"));
  MObject keep;
  EXPECT_EQ(pull<qFieldData>("a1.outField", keep), nullptr);
  EXPECT_TRUE(log->messages().empty());

  ASSERT_TRUE(mel("polyCube -n box; connectAttr boxShape.message a1.field"));
  EXPECT_EQ(pull<qFieldData>("a1.outField", keep), nullptr);
  EXPECT_EQ(logAt(corelog::Verbosity_WARNING),
            std::vector<std::string>{"Connected an invalid node to the Fields attribute of qTissue. Must be a Maya Field"});
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

TEST_F(Fields, AUniformFieldPushesThroughTheInverseSolverTransform) {
  // S = scale 2 then rotateZ 90: the world force (3, 0, 0) is (0, -1.5, 0) in
  // simulation space; the identity passes it unchanged.
  const struct {
    const char* transform;
    Eigen::Vector3d force;
  } cases[] = {{"", {3, 0, 0}},
               {"setAttr qSolverTransform1.scale 2 2 2", {1.5, 0, 0}},
               {"setAttr qSolverTransform1.scale 2 2 2; setAttr qSolverTransform1.rotateZ 90", {0, -1.5, 0}}};
  for (const auto& c : cases) {
    // A new scene for each case frees the node names, so makeRig and adapt can use wind1 and a1
    // again.
    MayaStandin::newScene();
    makeRig();
    adapt("a1", "wind1", 0);
    ASSERT_TRUE(mel(c.transform)) << c.transform;
    const auto& fields = builderFields();
    ASSERT_EQ(fields.size(), 1u) << c.transform;
    EXPECT_FALSE(fields[0]->isNormal());
    expectForces(forcesOf(*fields[0]), c.force);
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

// Moving the solver transform after the start frame must change the force inside the existing
// body. Body and field stay the same objects, and a scale of 2 turns the push of 3 into 1.5.
TEST_F(Fields, TheBuiltBodyFollowsTheSolverTransformWithoutARebuild) {
  makeRig(true);
  adapt("a1", "wind1", 0);
  ASSERT_FALSE(builderFields().empty());
  MObject keep;
  qGeoData* geo = pull<qGeoData>("qGeo1.oGeo", keep);
  ASSERT_NE(geo, nullptr);
  geo->softBodyBuilder->setTetMesh(Orvane::test::cubeTetMesh(2, 0.5).get());
  // The tet mesh was written straight into the builder, which the dependency graph cannot notice.
  // Marking qGeo1 dirty makes the nodes after it evaluate again.
  ASSERT_TRUE(mel("dgdirty qGeo1"));
  ASSERT_NE(solvedAt(1), nullptr);
  const auto body = userNode<qTissue>("qTissue1")->builder()->getSoftBody();
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->getExternalForceFields().size(), 1u);
  const std::shared_ptr<Orvane::ExternalForceField> field = body->getExternalForceFields()[0];
  expectForces(forcesOf(*field), {3, 0, 0});

  ASSERT_TRUE(mel("setAttr qSolverTransform1.scale 2 2 2"));
  MayaStandin::setCurrentFrame(2);
  // Pulling the tissue at frame 2 carries the new transform to the field; the frame is past the
  // start, so no new body is built.
  ASSERT_NE(pull<qGeoData>("qTissue1.oGeo", kept), nullptr);
  EXPECT_EQ(userNode<qTissue>("qTissue1")->builder()->getSoftBody(), body);
  ASSERT_EQ(body->getExternalForceFields().size(), 1u);
  EXPECT_EQ(body->getExternalForceFields()[0], field);
  expectForces(forcesOf(*field), {1.5, 0, 0});
}

// The force is projected on each unit normal n as (F . n) n. For (0.6, 0.8, 0) the dot product is
// 3 * 0.6 = 1.8, which gives (1.08, 1.44, 0). A normal at right angles to the wind gets nothing.
TEST_F(Fields, TheNormalSwitchKeepsOnlyTheForceAlongEachNormal) {
  makeRig();
  adapt("a1", "wind1", 0, true);
  const auto& fields = builderFields();
  ASSERT_EQ(fields.size(), 1u);
  ASSERT_TRUE(fields[0]->isNormal());
  const std::vector<Eigen::Vector3d> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, v(3, Eigen::Vector3d::Zero());
  const std::vector<Eigen::Vector3d> normals = {{1, 0, 0}, {0, 1, 0}, {0.6, 0.8, 0}};
  const std::vector<double> m(3, 1.0);
  std::vector<Eigen::Vector3d> f;
  fields[0]->computeForces(p, v, normals, m, f);
  ASSERT_EQ(f.size(), 3u);
  const Eigen::Vector3d want[] = {{3, 0, 0}, {0, 0, 0}, {3 * 0.6 * 0.6, 3 * 0.6 * 0.8, 0}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[i][k], want[i][k], 1e-12) << i;
}

// Connections count as duplicates when their records are equal, so two adaptors on one field
// collapse into a single force field just as one adaptor connected twice does. A different normal
// flag makes the records differ, and both fields stay without a warning.
TEST_F(Fields, DuplicateFieldsWarnOnceAndDifferentNormalFlagsMakeTwoFields) {
  const struct {
    const char* what;
    bool secondNormal;
    bool sameAdaptor;
    std::size_t fields;
    int warnings;
  } cases[] = {{"two adaptors, same flag", false, false, 1, 1},
               {"one adaptor twice", false, true, 1, 1},
               {"two adaptors, different flags", true, false, 2, 0}};
  for (const auto& c : cases) {
    MayaStandin::newScene();
    // The log is emptied for each case because the warnings are counted over all that it holds.
    log->clear();
    makeRig();
    adapt("a1", "wind1", 0);
    if (c.sameAdaptor) {
      ASSERT_TRUE(mel("connectAttr a1.outField qTissue1.fields[1]"));
    } else {
      adapt("a2", "wind1", 1, c.secondNormal);
    }
    EXPECT_EQ(builderFields().size(), c.fields) << c.what;
    EXPECT_EQ(count(kDuplicate), c.warnings) << c.what;
    EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty()) << c.what;
  }
}

TEST_F(Fields, AnUnchangedSetOfFieldsKeepsItsObjectsAndADeletedFieldPushesNothing) {
  makeRig();
  adapt("a1", "wind1", 0);
  // A copy of the shared pointer, so the field can still be sampled after its Maya node is deleted
  // below.
  const std::shared_ptr<Orvane::ExternalForceField> first = builderFields().at(0);
  ASSERT_TRUE(mel("dgdirty qTissue1"));
  // Evaluating again with the same connections must return the same object and not an equal new
  // one.
  EXPECT_EQ(builderFields().at(0), first);

  ASSERT_TRUE(mel("delete wind1"));
  // Cleared after the delete, so the check below covers only what sampling the orphaned field
  // logs. The field still answers with one zero force per point.
  log->clear();
  const std::vector<Eigen::Vector3d> f = forcesOf(*first);
  expectForces(f, {0, 0, 0});
  EXPECT_TRUE(log->messages().empty());
  // The adaptor's last record still names the deleted node: the start frame
  // keeps the field, which stays silent.
  ASSERT_EQ(builderFields().size(), 1u);
  expectForces(forcesOf(*builderFields()[0]), {0, 0, 0});
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
  // A disconnected element keeps its last record but no longer counts.
  ASSERT_TRUE(mel("disconnectAttr a1.outField qTissue1.fields[0]"));
  EXPECT_TRUE(builderFields().empty());
}

}  // namespace
}  // namespace solver_test

namespace solver_test {
namespace {

// A gravity field pushes each point with its mass times the field's
// acceleration, so the tissue falls along +x as it falls along -y under the
// solver's own gravity: 9.8 (f - 1) f / 2 / 24^2 at frame f.
TEST_F(Fields, AGravityFieldAcceleratesTheTissueAsGravityDoes) {
  makeRig(true);
  ASSERT_TRUE(mel("gravityField -n pull1 -m 9.8 -dx 1 -dy 0 -dz 0"));
  adapt("a1", "pull1", 0);
  // Evaluates the start frame once, which creates the tissue's builder with the field on it before
  // the tet mesh is put in.
  ASSERT_FALSE(builderFields().empty());
  MObject keep;
  qGeoData* geo = pull<qGeoData>("qGeo1.oGeo", keep);
  ASSERT_NE(geo, nullptr);
  geo->softBodyBuilder->setTetMesh(Orvane::test::cubeTetMesh(2, 0.5).get());
  ASSERT_TRUE(mel("dgdirty qGeo1"));
  // The frames are solved in order, since each step continues from the state of the one before.
  for (int f = 1; f <= 3; ++f) ASSERT_NE(solvedAt(f), nullptr);
  const auto body = userNode<qTissue>("qTissue1")->builder()->getSoftBody();
  ASSERT_NE(body, nullptr);
  const std::vector<double> u = body->getDisplacements();
  ASSERT_FALSE(u.empty());
  // Frame 3 lies two steps of 1/24 s after the start. The speed grows by 9.8/24 per step and moves
  // the body in that same step, so the distances add up as 1 + 2 = 3 times 9.8/576, about 0.0510.
  const double fallen = 9.8 * 2 * 3 / 2 / (24.0 * 24.0);
  // Displacements are stored flat as x, y, z per vertex. The solver's own gravity still acts, so x
  // and y move by the same amount, whatever the vertex's mass. The z check needs an absolute
  // tolerance because its expected value is zero.
  for (size_t i = 0; i < u.size(); i += 3) {
    EXPECT_NEAR(u[i], fallen, 1e-6 * fallen) << i / 3;
    EXPECT_NEAR(u[i + 1], -fallen, 1e-6 * fallen) << i / 3;
    EXPECT_NEAR(u[i + 2], 0, 1e-9) << i / 3;
  }
  EXPECT_TRUE(logAt(corelog::Verbosity_ERROR).empty());
}

}  // namespace
}  // namespace solver_test
