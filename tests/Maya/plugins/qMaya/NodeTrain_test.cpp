// Node trains: the walks from a shape, a geo node or any car to the chain of
// one body, the getters over its cars, and the node-type predicates.
#include <functional>
#include <string>
#include <vector>

#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>

#include "Maya/plugins/qMaya/NodeTrain.h"
#include "Maya/plugins/qMaya/commandUtils.h"
#include "SolverRig.h"

namespace solver_test {
namespace {

/// A car of a type whose class is not part of this build: a geo record in,
/// the same record out.
class PassCar : public MPxNode {
public:
  // Shared by both node types registered with this class. The tests reach the plugs by name
  // through MEL, so nothing outside the class reads these handles.
  static MObject iGeo, oGeo;
  static void* creator() { return new PassCar; }
  static MStatus initialize() {
    MFnTypedAttribute t;
    iGeo = t.create("iGeo", "ig", qGeoData::kTypeId);
    oGeo = t.create("oGeo", "og", qGeoData::kTypeId);
    // Applies to oGeo alone, because the function set works on the attribute it created last. iGeo
    // keeps the default.
    t.setStorable(false);
    // Both attributes have to be on the node before attributeAffects can relate them.
    addAttribute(iGeo);
    addAttribute(oGeo);
    attributeAffects(iGeo, oGeo);
    return MStatus::kSuccess;
  }
};
inline MObject PassCar::iGeo, PassCar::oGeo;

/// The plug-in's material and rest-shape types, or fixtures of the same ids
/// where the plug-in does not register them (a taken id is refused).
void registerMissingCars() {
  // The initializer of a function-local static runs once per process, so SetUp can call this
  // before each test without registering the types again.
  static const bool done = [] {
    MObject none;
    MFnPlugin plugin(none);
    // The returned statuses are dropped on purpose: a refused id is an expected outcome here and
    // leaves the type that already holds it in place.
    plugin.registerNode("qMaterial", materialNodeTypeId(), PassCar::creator, PassCar::initialize);
    plugin.registerNode("qRestShape", restShapeNodeTypeId(), PassCar::creator, PassCar::initialize);
    return true;
  }();
  (void)done;
}

/// Messages this test binary's copy of the train logs.
struct TrainLog {
  // The callback keeps a pointer to this object, so the object must stay at its address while
  // registered. Earlier callbacks are removed first, so only this one receives messages.
  TrainLog() {
    corelog::remove_all_callbacks();
    corelog::add_callback("train", &TrainLog::receive, this, corelog::Verbosity_ERROR);
  }
  // Removes the callback before the vector it writes to goes away. It clears all callbacks, not
  // just "train".
  ~TrainLog() { corelog::remove_all_callbacks(); }
  // Static because the log takes a plain function pointer. `self` is the `this` handed over at
  // registration.
  static void receive(void* self, const corelog::Message& m) {
    static_cast<TrainLog*>(self)->messages.push_back(m.message);
  }
  // Compares whole messages, not parts of them, so a test must give the complete text.
  bool has(const std::string& text) const {
    for (const auto& m : messages)
      if (m == text) return true;
    return false;
  }
  std::vector<std::string> messages;
};

// A null object gives "", which lets the tests state that a car is absent by comparing with an
// empty name.
std::string nameOf(const MObject& o) { return o.isNull() ? "" : MFnDependencyNode(o).name().asChar(); }

std::vector<std::string> names(const std::vector<MObject>& nodes) {
  std::vector<std::string> out;
  for (const MObject& n : nodes) out.push_back(nameOf(n));
  return out;
}
std::vector<std::string> names(const MObjectArray& nodes) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < nodes.length(); ++i) out.push_back(nameOf(nodes[i]));
  return out;
}

// Accepts a transform or a shape name and returns the path of just that node. The statuses are not
// read, so an unknown name shows up only as an invalid path in the caller.
MDagPath pathOf(const std::string& name) {
  MSelectionList l;
  l.add(name.c_str());
  MDagPath p;
  l.getDagPath(0, p);
  return p;
}

// Each test gets an empty scene session plus its own trainLog, which listens from the fixture's
// construction to its destruction. A test that checks the exact list of messages clears it first.
class Trains : public SolverSession {
protected:
  // The base session goes first, so that types the plug-in registers already hold their ids when
  // the fixture types are offered.
  void SetUp() override {
    SolverSession::SetUp();
    registerMissingCars();
  }
  /// box -> qGeo1 -> qTissue1 -> qTet1 -> qMaterial1 -> qMaterial2 ->
  /// qFiber1 -> qRestShape1 -> qSolver1.iGeo[0]; ball -> qGeo2 -> qBone1 ->
  /// qSolver1.iGeo[1]; qAttachment1 hangs off both geo nodes.
  void makeRig() {
    // The solver has to exist first, since the MEL below connects to qSolver1 by name.
    makeSolver();
    // The two geo nodes get different modes, 0 for the tissue and 1 for the bone, so that reading
    // the mode can be told from a constant answer. The matrix connections matter as much as the
    // mesh ones: the walk between a geo node and its shape depends on them.
    ASSERT_TRUE(mel(
        "polyCube -n box; polySphere -n ball;"
        "createNode qGeo -n qGeo1; setAttr qGeo1.mode 0; connectAttr boxShape.worldMesh[0] qGeo1.iNeutralMesh;"
        "connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
        "createNode qTissue -n qTissue1; createNode qTet -n qTet1; createNode qMaterial -n qMaterial1;"
        "createNode qMaterial -n qMaterial2; createNode qFiber -n qFiber1; createNode qRestShape -n qRestShape1;"
        "connectAttr qGeo1.oGeo qTissue1.iGeo; connectAttr qTissue1.oGeo qTet1.iGeo;"
        "connectAttr qTet1.oGeo qMaterial1.iGeo; connectAttr qMaterial1.oGeo qMaterial2.iGeo;"
        "connectAttr qMaterial2.oGeo qFiber1.iGeo; connectAttr qFiber1.oGeo qRestShape1.iGeo;"
        "connectAttr qRestShape1.oGeo qSolver1.iGeo[0];"
        "createNode qGeo -n qGeo2; setAttr qGeo2.mode 1; connectAttr ballShape.worldMesh[0] qGeo2.iNeutralMesh;"
        "connectAttr ball.worldMatrix[0] qGeo2.iNeutralMatrix;"
        "createNode qBone -n qBone1; connectAttr qGeo2.oGeo qBone1.iGeo; connectAttr qBone1.oGeo qSolver1.iGeo[1];"
        "createNode qAttachment -n qAttachment1; connectAttr qGeo1.oGeo qAttachment1.iGeo1;"
        "connectAttr qGeo2.oGeo qAttachment1.iGeo2;"));
  }
  TrainLog trainLog;
};

// Connection order, from the geo node to the last node before the solver. The shape, the solver
// and the attachment are no cars and must not appear. Two materials are included so that "last"
// and "first" give different answers.
const std::vector<std::string> kTissueCars{"qGeo1",      "qTissue1", "qTet1",       "qMaterial1",
                                           "qMaterial2", "qFiber1",  "qRestShape1"};

// Starts at the transform, at each of the seven cars and at the geo node, and expects one and the
// same chain, so a caller may begin with whichever of these nodes it holds.
TEST_F(Trains, TheTrainFromTheShapeFromEachCarAndFromTheGeoNodeIsTheSame) {
  makeRig();
  MStatus s;
  const NodeTrain fromShape = NodeTrain::fromShape(pathOf("box"), &s);
  ASSERT_TRUE(s);
  // qAttachment1 is also fed by qGeo1.oGeo, yet it is not listed: a branch to a node that is no
  // train car does not enter the chain.
  EXPECT_EQ(names(fromShape.cars()), kTissueCars);
  EXPECT_EQ(nameOf(fromShape.shape()), "boxShape");
  EXPECT_EQ(nameOf(fromShape.geoNode()), "qGeo1");
  EXPECT_EQ(nameOf(fromShape.solver()), "qSolver1");
  EXPECT_EQ(nameOf(fromShape.solverTransform()), "qSolverTransform1");

  for (const std::string& car : kTissueCars) {
    MFnDependencyNode fn(node(car));
    const NodeTrain fromCar = NodeTrain::fromCar(fn, &s);
    EXPECT_TRUE(s) << car;
    EXPECT_EQ(names(fromCar.cars()), kTissueCars) << car;
    // Compares the objects themselves, not their names, so both walks must have ended at the same
    // node.
    EXPECT_TRUE(fromCar.shape() == fromShape.shape()) << car;
    EXPECT_TRUE(fromCar.solver() == fromShape.solver()) << car;
  }
  MFnDependencyNode geo(node("qGeo1"));
  const NodeTrain fromGeo = NodeTrain::fromGeoNode(geo, &s);
  EXPECT_TRUE(s);
  EXPECT_EQ(names(fromGeo.cars()), kTissueCars);
  EXPECT_EQ(nameOf(fromGeo.shape()), "boxShape");

  EXPECT_EQ(names(fromShape.fibers()), std::vector<std::string>({"qFiber1"}));
  EXPECT_EQ(names(fromShape.materials()), std::vector<std::string>({"qMaterial1", "qMaterial2"}));
  EXPECT_EQ(nameOf(fromShape.lastMaterial()), "qMaterial2");
  EXPECT_EQ(nameOf(fromShape.lastFiber()), "qFiber1");
  EXPECT_EQ(nameOf(fromShape.tissue()), "qTissue1");
  EXPECT_EQ(nameOf(fromShape.tet()), "qTet1");
  EXPECT_EQ(nameOf(fromShape.restShape()), "qRestShape1");
  // The body is the tissue in this train and the bone in the one below; the getter answers for
  // either kind.
  EXPECT_EQ(nameOf(fromShape.body()), "qTissue1");
  EXPECT_EQ(nameOf(fromShape.tail()), "qRestShape1");
  // Equals the tail here because the chain ends in a rest shape, which counts as a deformer car.
  // The bone train below has no such car and gives null.
  EXPECT_EQ(nameOf(fromShape.lastDeformerCar()), "qRestShape1");
  EXPECT_EQ(nameOf(fromShape.bone()), "");
  EXPECT_TRUE(fromShape.hasTissue() && fromShape.hasTet() && fromShape.hasMaterial() && fromShape.hasFiber() &&
              fromShape.hasRestShape() && fromShape.hasSolver());
  EXPECT_FALSE(fromShape.hasBone() || fromShape.hasCloth());
  EXPECT_EQ(geoNodeMode(fromShape, &s), 0);
  EXPECT_TRUE(s);

  // The short chain: a geo node, a body and no deformer cars, ending at the same solver through
  // another element of iGeo.
  const NodeTrain bone = NodeTrain::fromShape(pathOf("ball"), &s);
  EXPECT_TRUE(s);
  EXPECT_EQ(names(bone.cars()), std::vector<std::string>({"qGeo2", "qBone1"}));
  EXPECT_EQ(nameOf(bone.body()), "qBone1");
  EXPECT_EQ(nameOf(bone.solver()), "qSolver1");
  EXPECT_EQ(nameOf(bone.lastDeformerCar()), "");
  EXPECT_EQ(geoNodeMode(bone), 1);
  // Getters that found nothing, such as bone() on the tissue train, must not log an error either.
  EXPECT_TRUE(trainLog.messages.empty());
}

TEST_F(Trains, AChainThatFeedsNoSolverOrTwoCarsIsWalkedBreadthFirst) {
  // Only the matrix is connected, not the mesh, and that is enough to find the geo node from the
  // shape. qTissue1.oGeo then feeds two cars, which makes the chain fork.
  ASSERT_TRUE(mel("polyCube -n box; createNode qGeo -n qGeo1; connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                  "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                  "createNode qTet -n qTetA; createNode qFiber -n qFiberB; createNode qMaterial -n qMaterialC;"
                  "connectAttr qTissue1.oGeo qTetA.iGeo; connectAttr qTissue1.oGeo qFiberB.iGeo;"
                  "connectAttr qTetA.oGeo qMaterialC.iGeo;"));
  // Traced plug by plug: qTissue1.iGeo adds the tissue and its oGeo repeats the last entry, so it
  // is dropped. Then qTetA.iGeo and qFiberB.iGeo add one entry each. qTetA.oGeo follows qFiberB,
  // and qFiberB.oGeo follows qTetA, so neither repeats the last entry and both are added again. In
  // an unbranched chain a car's two plugs are neighbours, which is why each car is listed once
  // there.
  const NodeTrain train = NodeTrain::fromShape(pathOf("boxShape"));
  // The walk meets both branches' inputs, then both outputs; only a repeat
  // of the last entry is dropped.
  EXPECT_EQ(names(train.cars()),
            std::vector<std::string>({"qGeo1", "qTissue1", "qTetA", "qFiberB", "qTetA", "qFiberB", "qMaterialC"}));
  EXPECT_FALSE(train.hasSolver());
  EXPECT_TRUE(train.solverTransform().isNull());
}

TEST_F(Trains, TypeTestsAnswerForEveryNodeTypeOfThePlugIn) {
  makeSolver();
  ASSERT_TRUE(mel("polyCube -n box; createNode qGeo -n g; createNode qTissue -n t; createNode qBone -n b;"
                  "createNode qCloth -n c; createNode qTet -n te; createNode qMaterial -n m; createNode qFiber -n f;"
                  "createNode qRestShape -n r; createNode qAttachment -n a; createNode qEmbedder -n e;"
                  "createNode qLineOfAction -n l; createNode transform -n x;"));
  using Test = std::function<bool(const MFnDependencyNode&)>;
  // The name travels with each predicate so that a mismatch prints readable names. The order here
  // fixes the order in which the expected lists below must be written.
  const std::vector<std::pair<std::string, Test>> tests{
      {"isTrainCar", isTrainCar},         {"isDeformerCar", isDeformerCar},
      {"isGeoNode", isGeoNode},           {"isTissueNode", isTissueNode},
      {"isBoneNode", isBoneNode},         {"isClothNode", isClothNode},
      {"isTetNode", isTetNode},           {"isFiberNode", isFiberNode},
      {"isAttachmentNode", isAttachmentNode}, {"isEmbedderNode", isEmbedderNode},
      {"isSolverNode", isSolverNode},     {"isSolverTransformNode", isSolverTransformNode},
      {"isCacheNode", isCacheNode},       {"isCacheTransformNode", isCacheTransformNode}};
  // Per node, the tests (in the order above) that are true.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"g", {"isTrainCar", "isGeoNode"}},
      {"t", {"isTrainCar", "isTissueNode"}},
      {"b", {"isTrainCar", "isBoneNode"}},
      {"c", {"isTrainCar", "isClothNode"}},
      {"te", {"isTrainCar", "isDeformerCar", "isTetNode"}},
      {"m", {"isTrainCar", "isDeformerCar"}},
      {"f", {"isTrainCar", "isDeformerCar", "isFiberNode"}},
      {"r", {"isTrainCar", "isDeformerCar"}},
      {"a", {"isAttachmentNode"}},
      {"e", {"isEmbedderNode"}},
      {"l", {}},
      {"qSolver1", {"isSolverNode"}},
      {"qSolverTransform1", {"isSolverTransformNode"}},
      {"x", {}},
      {"boxShape", {}},
      {"time1", {}}};
  // Comparing the whole list catches a predicate that is wrongly true as well as one that is
  // wrongly false. The two cache predicates are in no expected list, so they are checked only for
  // answering false.
  for (const auto& [name, expected] : cases) {
    MFnDependencyNode fn(node(name));
    std::vector<std::string> got;
    for (const auto& [testName, test] : tests)
      if (test(fn)) got.push_back(testName);
    EXPECT_EQ(got, expected) << name;
  }
  // A function set with no node attached must give false from every predicate in the table.
  MFnDependencyNode empty;
  for (const auto& [testName, test] : tests) EXPECT_FALSE(test(empty)) << testName;
}

TEST_F(Trains, OnlyGeoDataPlugsAreFollowedAndFoundByName) {
  makeRig();
  MStatus s;
  MFnDependencyNode geo(node("qGeo1")), solverNode(node("qSolver1")), attachment(node("qAttachment1"));
  const MPlug out = findOGeoPlug(geo, &s);
  EXPECT_TRUE(s);
  // The first flag adds the node name and the last one asks for long attribute names; without the
  // latter the text would hold the short name.
  EXPECT_EQ(std::string(out.partialName(true, false, false, false, false, true).asChar()), "qGeo1.oGeo");
  EXPECT_TRUE(carriesGeoData(out));
  // For the solver the array plug itself is returned, not an element, and the array also counts as
  // carrying geo data.
  const MPlug in = findIGeoPlug(solverNode, &s);
  EXPECT_TRUE(s);
  EXPECT_TRUE(in.isArray());
  EXPECT_TRUE(carriesGeoData(in));
  // The data type decides here, not the name: iGeo1 qualifies although findIGeoPlug, which goes by
  // name, finds nothing on the same node further down.
  EXPECT_TRUE(carriesGeoData(plug("qAttachment1.iGeo1")));
  EXPECT_FALSE(carriesGeoData(plug("qGeo1.iNeutralMatrix")));
  EXPECT_FALSE(carriesGeoData(plug("qAttachment1.oAttachment")));
  // A null plug is a valid argument and gives false.
  EXPECT_FALSE(carriesGeoData(MPlug()));
  // An attachment has no plug of either name.
  EXPECT_TRUE(findIGeoPlug(attachment, &s).isNull());
  EXPECT_FALSE(s);
  EXPECT_TRUE(findOGeoPlug(attachment, &s).isNull());
  EXPECT_FALSE(s);
}

TEST_F(Trains, WalksFailWithTheirMessagesAndLeaveWhatTheyFound) {
  makeRig();
  MStatus s;
  MFnDependencyNode attachment(node("qAttachment1"));
  // A node that is no car gives kFailure. A proper car with no geo node upstream gives kNotFound,
  // as `loose` shows below, so a caller can tell the two apart.
  EXPECT_TRUE(geoNodeUpstreamOfCar(attachment, &s).isNull());
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_TRUE(trainLog.has("Bad inputs. Node must be a train car."));

  // A mesh that is not simulated: the shape alone.
  ASSERT_TRUE(mel("polyCube -n plain; createNode qTissue -n loose; createNode qGeo -n qGeo3;"
                  "connectAttr plain.worldMatrix[0] qGeo3.iNeutralMatrix; createNode transform -n lonely;"));
  // Kept for the geo node checks further down, which start from this complete train.
  NodeTrain train = NodeTrain::fromShape(pathOf("box"), &s);
  EXPECT_TRUE(s);
  NodeTrain plain = NodeTrain::fromShape(pathOf("lonely"), &s);
  EXPECT_FALSE(s);  // a transform without a shape below it
  EXPECT_TRUE(trainLog.has("Failure extending MDagPath to shape."));
  MFnDependencyNode loose(node("loose"));
  // Cleared so that the next check can only match a message from the call that follows.
  trainLog.messages.clear();
  plain = NodeTrain::fromCar(loose, &s);
  EXPECT_EQ(s, MStatus::kNotFound);
  EXPECT_TRUE(trainLog.has("Error finding geo node upstream from box car node."));
  EXPECT_FALSE(plain.hasGeoNode());
  // Without a geo node the returned mode is 1, the same value a bone's geo node gave above. Only
  // the status tells the two cases apart, so callers that need the difference must read it.
  EXPECT_EQ(geoNodeMode(plain, &s), 1);
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_TRUE(plain.tail().isNull());

  // Another shape's geo node.
  MFnDependencyNode other(node("qGeo3"));
  trainLog.messages.clear();
  // qGeo3 hangs on `plain` while the train's shape is boxShape. The call fails but does not roll
  // back: as the next checks show, the old cars are gone, qGeo3 is the only car and the shape is
  // still boxShape.
  EXPECT_EQ(train.setGeoNode(other), MStatus::kFailure);
  EXPECT_EQ(trainLog.messages, std::vector<std::string>({"NodeTrain's shape is inconsistent with new qGeo node."}));
  EXPECT_EQ(names(train.cars()), std::vector<std::string>({"qGeo3"}));
  EXPECT_EQ(nameOf(train.shape()), "boxShape");
  // Refused because the failed call above left qGeo3 in the train.
  EXPECT_EQ(train.addGeoNode(other), MStatus::kFailure);
  EXPECT_TRUE(trainLog.has("Cannot add qGeoNode to train that already has a GeoNode."));

  MFnDependencyNode tissue(node("qTissue1"));
  // qTissue1 is a valid car, but this entry point takes a geo node only.
  EXPECT_EQ(train.initFromGeoNode(tissue), MStatus::kFailure);
  EXPECT_TRUE(trainLog.has("Invalid qGeoNode given."));

  MFnDependencyNode geo(node("qGeo1"));
  // The source is the transform, not the shape below it; the step down to the shape is made by
  // shapeOfGeoNode and shapeOfCar.
  EXPECT_EQ(nameOf(neutralMatrixSourceOfGeoNode(geo, &s)), "box");
  EXPECT_TRUE(s);
  EXPECT_EQ(nameOf(shapeOfCar(tissue, &s)), "boxShape");
  // The mesh connection from boxShape stays in place. That the shape can no longer be found shows
  // that the walk relies on the matrix connection alone.
  ASSERT_TRUE(mel("disconnectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix"));
  trainLog.messages.clear();
  EXPECT_TRUE(neutralMatrixSourceOfGeoNode(geo, &s).isNull());
  EXPECT_EQ(s, MStatus::kFailure);
  EXPECT_EQ(trainLog.messages, std::vector<std::string>({"Failure finding iNeutralMatrix plug's source."}));
  EXPECT_TRUE(shapeOfGeoNode(geo, &s).isNull());
  EXPECT_EQ(s, MStatus::kNotFound);
  MFnDagNode box(node("boxShape"));
  // A shape with no geo node is an ordinary case: null with a success status. Only the empty
  // function set below is an error, so callers have to test the object and not just the status.
  EXPECT_TRUE(geoNodeOfShape(box, &s).isNull());
  EXPECT_TRUE(s);
  MFnDagNode none;
  EXPECT_TRUE(geoNodeOfShape(none, &s).isNull());
  EXPECT_EQ(s, MStatus::kInvalidParameter);
}

}  // namespace
}  // namespace solver_test

// Editing a train: inserting cars, connecting it to a solver and removing it.
namespace solver_test {
namespace {

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result.
// lastResult belongs to the command just run, so nothing may run in between.
std::string melResult(const std::string& text) {
  EXPECT_TRUE(mel(text)) << text;
  return MayaStandin::lastResult();
}

TEST_F(Trains, InsertedCarsAreSplicedInWhereverTheParentSits) {
  makeSolver();
  // The train starts as qGeo1 and qTissue1. The two fibres and `stray` are created unconnected, so
  // any link found on them later was made by the train.
  ASSERT_TRUE(mel("polyCube -n box; createNode qGeo -n qGeo1; connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                  "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                  "createNode qFiber -n fibreA; createNode qFiber -n fibreB; createNode qTet -n stray;"));
  MStatus s;
  NodeTrain train = NodeTrain::fromShape(pathOf("box"), &s);
  ASSERT_TRUE(s);
  // One modifier serves the whole test: each edit queues its connections here, and they reach the
  // graph at the next doIt.
  MDGModifier modifier;
  // Behind the tail of a train without solver: one connection, a new tail.
  ASSERT_TRUE(train.insertNode(node("fibreA"), node("qTissue1"), modifier));
  // Checked before doIt: insertNode updates the list of cars at once, while the scene changes only
  // when the modifier runs. Until then the train and the graph differ.
  EXPECT_EQ(names(train.cars()), std::vector<std::string>({"qGeo1", "qTissue1", "fibreA"}));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_EQ(melResult("listConnections -p 1 fibreA.iGeo"), "qTissue1.oGeo");
  EXPECT_EQ(melResult("listConnections -p 1 fibreA.oGeo"), "");
  // Between two cars: the middle link moves to the new node.
  ASSERT_TRUE(train.insertNode(node("fibreB"), node("qTissue1"), modifier));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_EQ(names(train.cars()), std::vector<std::string>({"qGeo1", "qTissue1", "fibreB", "fibreA"}));
  // A single destination proves that the old link from qTissue1 to fibreA is gone, not just joined
  // by a new one.
  EXPECT_EQ(melResult("listConnections -p 1 qTissue1.oGeo"), "fibreB.iGeo");
  EXPECT_EQ(melResult("listConnections -p 1 fibreB.oGeo"), "fibreA.iGeo");
  // A fresh walk through the scene must give the list the train kept up to date by itself.
  EXPECT_EQ(names(NodeTrain::fromShape(pathOf("box")).cars()), names(train.cars()));

  // A solver: once, the same one again queues nothing, another is refused.
  EXPECT_FALSE(train.connectToSolver(node("stray"), 0, modifier));
  EXPECT_TRUE(trainLog.has("input node is not a qSolver node"));
  ASSERT_TRUE(train.connectToSolver(node("qSolver1"), 4, modifier));
  // Succeeds without effect, and its index 5 is ignored: the link checked below is at element 4.
  // The first connection is still only queued at this point, so the train itself must remember its
  // solver.
  ASSERT_TRUE(train.connectToSolver(node("qSolver1"), 5, modifier));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_EQ(melResult("listConnections -p 1 fibreA.oGeo"), "qSolver1.iGeo[4]");
  ASSERT_TRUE(mel("createNode qSolverTransform -n otherT; createNode qSolver -n other -p otherT"));
  EXPECT_FALSE(train.connectToSolver(node("other"), 0, modifier));
  EXPECT_TRUE(trainLog.has("cannot reconnect train to a new solver"));
  // Behind the tail of a connected train the solver element is rewired.
  ASSERT_TRUE(mel("createNode qFiber -n fibreC"));
  // fibreA is the tail and feeds iGeo[4]. The new car takes over that same element, so the body
  // keeps its index in the solver.
  ASSERT_TRUE(train.insertNode(node("fibreC"), node("fibreA"), modifier));
  ASSERT_TRUE(modifier.doIt());
  EXPECT_EQ(melResult("listConnections -p 1 fibreA.oGeo"), "fibreC.iGeo");
  EXPECT_EQ(melResult("listConnections -p 1 fibreC.oGeo"), "qSolver1.iGeo[4]");

  // Refusals leave the cars as they were.
  const auto before = names(train.cars());
  EXPECT_FALSE(train.insertNode(node("stray"), node("other"), modifier));
  EXPECT_TRUE(trainLog.has("attempt to insert new node with parent that is not in the node train"));
  MFnDependencyNode geo(node("qGeo1"));
  EXPECT_FALSE(train.addGeoNode(geo));
  EXPECT_TRUE(trainLog.has("Cannot add qGeoNode to train that already has a GeoNode."));
  EXPECT_EQ(names(train.cars()), before);
  // A train with no geo node has nothing to connect, even when the solver given is valid.
  NodeTrain empty;
  EXPECT_FALSE(empty.connectToSolver(node("qSolver1"), 0, modifier));
  EXPECT_TRUE(trainLog.has("cannot connect solver if there is no qGeo node"));
}

// Removal breaks the solver and embedder links, deletes the cars and keeps
// the shape; a train feeding no solver is removed as well.
TEST_F(Trains, RemovalDeletesTheCarsWithOrWithoutASolver) {
  makeSolver();
  // Two trains: the one on `box` feeds the solver and, from its geo node, the embedder; the one on
  // `loose` feeds neither. The embedder is made on boxShape, which also makes that shape a member
  // of its set.
  ASSERT_TRUE(mel("polyCube -n box; polyCube -n loose; deformer -type qEmbedder -n emb boxShape;"
                  "connectAttr qSolver1.oSolved emb.iSolved;"
                  "createNode qGeo -n qGeo1; connectAttr box.worldMatrix[0] qGeo1.iNeutralMatrix;"
                  "createNode qTissue -n qTissue1; connectAttr qGeo1.oGeo qTissue1.iGeo;"
                  "connectAttr qTissue1.oGeo qSolver1.iGeo[2]; connectAttr qGeo1.oGeo emb.iGeo[0];"
                  "createNode qGeo -n qGeo2; connectAttr loose.worldMatrix[0] qGeo2.iNeutralMatrix;"
                  "createNode qBone -n qBone2; connectAttr qGeo2.oGeo qBone2.iGeo;"));
  for (const char* shape : {"box", "loose"}) {
    SCOPED_TRACE(shape);
    MStatus s;
    NodeTrain train = NodeTrain::fromShape(pathOf(shape), &s);
    ASSERT_TRUE(s && train.hasGeoNode());
    MDGModifier modifier;
    // Queues the removal; the nodes leave the scene when doIt runs. The train object is emptied of
    // its cars but still knows its shape.
    ASSERT_TRUE(train.removeFromDG(modifier));
    ASSERT_TRUE(modifier.doIt());
    EXPECT_FALSE(train.hasGeoNode());
    EXPECT_TRUE(train.cars().empty());
    EXPECT_EQ(nameOf(train.shape()), std::string(shape) + "Shape");
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(trainLog.messages.empty()) << trainLog.messages.front();
  }
  // One query after both passes: neither train may leave a geo node, a tissue or a bone behind.
  EXPECT_EQ(melResult("ls -type qGeo -type qTissue -type qBone"), "");
  EXPECT_EQ(melResult("objExists box"), "1");
  EXPECT_EQ(melResult("listConnections emb.iGeo"), "");
  MObject set;
  MFnDependencyNode embedder(node("emb"));
  // Cutting the connections is not enough: the shape must also have left the embedder's set, where
  // the deformer command had put it.
  EXPECT_FALSE(isShapeInEmbedderSet(MFnDagNode(pathOf("boxShape")), embedder, set));
}

}  // namespace
}  // namespace solver_test
