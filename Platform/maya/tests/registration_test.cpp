// Registration refusals: names and ids across kinds, creators, initialize
// functions, draw-override pairs, unknown deregistrations and forced failures.
#include <stdexcept>

#include <maya/MDrawRegistry.h>
#include <maya/MEventMessage.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxCommand.h>
#include <maya/MPxNode.h>

#include "MayaTest.h"

using mayatest::SceneTest;

namespace {

// The tests pass these small callbacks to the registration calls: creators that return a new
// object, and initialize functions that succeed, return an error code or throw. Each call goes
// through the fixture's plugin object or the static draw registry, and its returned status is
// compared with the expected one. Teardown then unregisters the shared names and id, so the next
// test finds them free.
void* makeNode() { return new MPxNode; }
void* makeCommand() { return new MPxCommand; }
MStatus emptyInit() { return MS::kSuccess; }
MStatus failingInit() { return MS::kInvalidParameter; }
MStatus throwingInit() { throw std::runtime_error("no attributes today"); }
// An int has no what() text, so this covers a throw that gives the host no message to pass on.
MStatus throwingIntInit() { throw 7; }
MHWRender::MPxDrawOverride* makeOverride(const MObject&) { return nullptr; }

// An initialize function takes no arguments and returns one status, so checkingInit leaves its
// separate results here for the test to read after registerNode returns.
MStatus duplicateNameStatus, foreignAffectsStatus, ownAffectsStatus;
MObject foreignAttr;
// Returns success whatever the single calls gave, so that registration goes through and each
// stored status can be judged separately.
MStatus checkingInit() {
  MFnNumericAttribute n;
  MObject a = n.create("size", "sz", MFnNumericData::kDouble);
  // The short name differs from a's, which leaves the long name "size" as the clash.
  MObject b = n.create("size", "sz2", MFnNumericData::kDouble);
  MObject out = n.create("result", "res", MFnNumericData::kDouble);
  // Created but not added to the type, so attributeAffects gets a source attribute that the type
  // does not own.
  foreignAttr = n.create("elsewhere", "ew", MFnNumericData::kDouble);
  MPxNode::addAttribute(a);
  MPxNode::addAttribute(out);
  duplicateNameStatus = MPxNode::addAttribute(b);
  foreignAffectsStatus = MPxNode::attributeAffects(foreignAttr, out);
  ownAffectsStatus = MPxNode::attributeAffects(a, out);
  return MS::kSuccess;
}

// Hands back the first failing status and skips the second attribute after a failure, so
// registerNode's result shows which code the initialize saw.
MStatus twoAttributeInit() {
  MFnNumericAttribute n;
  const MObject size = n.create("size", "sz", MFnNumericData::kDouble);
  const MObject result = n.create("result", "res", MFnNumericData::kDouble);
  const MStatus s = MPxNode::addAttribute(size);
  return s ? MPxNode::addAttribute(result) : s;
}

class Registration : public SceneTest {
protected:
  // Declared before plugin because members are initialized in declaration order and plugin is
  // constructed from it.
  MObject pluginObject;
  MFnPlugin plugin{pluginObject};
  // The scene is emptied first because tests create regTest nodes, which should be gone before
  // their type is deregistered. The returned statuses are ignored, since a given test may have
  // registered none or just some of these.
  void TearDown() override {
    MayaStandin::newScene();
    plugin.deregisterNode(MTypeId(0x7E001));
    plugin.deregisterCommand("regTestCmd");
    MHWRender::MDrawRegistry::deregisterDrawOverrideCreator("drawdb/geometry/regTest", "regTest");
    SceneTest::TearDown();
  }
};

// Each row clashes in one respect: the first three pair a taken name with a free id, the last two
// a free name with a taken id. A refusal therefore points at that one clash.
TEST_F(Registration, NamesAndIdsAreUniqueAcrossKinds) {
  struct Case {
    const char* name;
    unsigned int id;
  } refused[] = {
      {"fixtureNode", 0x7E001},  // a node type's name
      {"fixtureData", 0x7E001},  // a data type's name
      {"transform", 0x7E001},    // a built-in type's name
      {"regTest", 0x7F002},      // a node type's id
      {"regTest", 0x7F001},      // a data type's id
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin.registerNode(c.name, MTypeId(c.id), makeNode, emptyInit), MS::kFailure);
  }
  // Node types and data types share one set of names, so a node type's name is refused here
  // although the id is unused.
  EXPECT_EQ(plugin.registerData("fixtureNode", MTypeId(0x7E002), makeNode), MS::kFailure);
  EXPECT_EQ(plugin.registerCommand("fixtureCmd", makeCommand), MS::kFailure);
  EXPECT_EQ(plugin.registerCommand("setAttr", makeCommand), MS::kFailure);
  // A command may share a node type's name.
  EXPECT_TRUE(plugin.registerCommand("regTestCmd", makeCommand));
  EXPECT_EQ(plugin.registerCommand("regTestCmd", makeCommand), MS::kFailure);
}

// The refused attempts reuse one name and id on purpose. If one of them left the type half
// registered, the next would fail as a clash instead of with its own status.
TEST_F(Registration, CreatorsAndInitializeFunctions) {
  EXPECT_EQ(plugin.registerNode("regTest", MTypeId(0x7E001), nullptr, emptyInit), MS::kFailure);
  EXPECT_EQ(plugin.registerCommand("regTestCmd", nullptr), MS::kFailure);
  EXPECT_EQ(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, failingInit), MS::kInvalidParameter);
  EXPECT_FALSE(mel("createNode regTest"));
  // An exception from the initialize function must end inside registerNode and come back as
  // kFailure, not reach the caller.
  EXPECT_EQ(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, throwingInit), MS::kFailure);
  EXPECT_EQ(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, throwingIntInit), MS::kFailure);
  const auto e = errors();
  // Guards the index below: size() is unsigned, so size() - 2 would wrap around on a shorter list.
  // The two throwing registrations log last, which puts the runtime_error's text second from the
  // end.
  ASSERT_GE(e.size(), 2u);
  EXPECT_NE(e[e.size() - 2].find("no attributes today"), std::string::npos) << e[e.size() - 2];
  // After all the refusals the name and id are still free.
  EXPECT_TRUE(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, emptyInit));
  EXPECT_TRUE(mel("createNode regTest"));
}

TEST_F(Registration, AttributesAreCheckedWhileTheTypeInitializes) {
  // The statuses checked below are set by checkingInit, so the test stops here if registration
  // failed.
  ASSERT_TRUE(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, checkingInit));
  EXPECT_EQ(duplicateNameStatus, MS::kInvalidParameter);
  EXPECT_EQ(foreignAffectsStatus, MS::kInvalidParameter);
  EXPECT_TRUE(ownAffectsStatus);
  // Outside an initialize function there is no type to add to.
  EXPECT_EQ(MPxNode::addAttribute(foreignAttr), MS::kInvalidParameter);
}

TEST_F(Registration, DrawOverridesAndDeregistration) {
  using MHWRender::MDrawRegistry;
  EXPECT_TRUE(MDrawRegistry::registerDrawOverrideCreator("drawdb/geometry/regTest", "regTest", makeOverride));
  EXPECT_EQ(MDrawRegistry::registerDrawOverrideCreator("drawdb/geometry/regTest", "regTest", makeOverride), MS::kFailure);
  // The pair is unused, which leaves the null creator as the reason for the refusal.
  EXPECT_EQ(MDrawRegistry::registerDrawOverrideCreator("drawdb/geometry/other", "x", nullptr), MS::kFailure);
  EXPECT_EQ(MDrawRegistry::deregisterDrawOverrideCreator("drawdb/geometry/none", "x"), MS::kFailure);
  EXPECT_EQ(plugin.deregisterNode(MTypeId(0x7E0FF)), MS::kFailure);
  EXPECT_EQ(plugin.deregisterData(MTypeId(0x7E0FF)), MS::kFailure);
  EXPECT_EQ(plugin.deregisterCommand("noSuchCommand"), MS::kFailure);
  EXPECT_EQ(MMessage::removeCallback(987654), MS::kFailure);
  MStatus s;
  // The failure is reported through the status argument, so the returned id is not looked at.
  MEventMessage::addEventCallback("NoSuchEvent", [](void*) {}, nullptr, &s);
  EXPECT_EQ(s, MS::kFailure);
}

TEST_F(Registration, HooksForceEachKind) {
  // The forced status differs from the kFailure of an ordinary clash, which shows that the hook's
  // own code is passed through.
  MayaStandin::failRegistration("registerNode", "regTest", MS::kInsufficientMemory);
  EXPECT_EQ(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, emptyInit), MS::kInsufficientMemory);
  // "#1" selects a call by its count instead of by name, so the second registerCommand succeeds.
  MayaStandin::failRegistration("registerCommand", "#1", MS::kLicenseFailure);
  EXPECT_EQ(plugin.registerCommand("regTestCmd", makeCommand), MS::kLicenseFailure);
  EXPECT_TRUE(plugin.registerCommand("regTestCmd", makeCommand));  // only the first call
  MayaStandin::failRegistration("deregisterCommand", "regTestCmd", MS::kFailure);
  EXPECT_EQ(plugin.deregisterCommand("regTestCmd"), MS::kFailure);
  // Drops the deregisterCommand hook so that TearDown can remove the command, which the refusal
  // left registered.
  MayaStandin::clearFailures();
  MayaStandin::failRegistration("registerDrawOverride", "drawdb/geometry/regTest", MS::kFailure);
  EXPECT_EQ(MHWRender::MDrawRegistry::registerDrawOverrideCreator("drawdb/geometry/regTest", "regTest", makeOverride),
            MS::kFailure);
  const MCallbackId id = MEventMessage::addEventCallback("SelectionChanged", [](void*) {});
  // This hook matches the callback id as text. The same id can be removed once the hooks are
  // cleared, so the refused removal kept the callback alive.
  MayaStandin::failRegistration("removeCallback", std::to_string(id), MS::kFailure);
  EXPECT_EQ(MMessage::removeCallback(id), MS::kFailure);
  MayaStandin::clearFailures();
  EXPECT_TRUE(MMessage::removeCallback(id));
}

// An attribute that its type's initialize cannot add, by name or by count:
// the initialize sees the code and the type stays unregistered.
TEST_F(Registration, HooksRefuseAnAttributeOfAnInitializingType) {
  // "result" is the second attribute, so "size" has already been added when the refusal comes, and
  // the type must still be dropped as a whole.
  MayaStandin::failRegistration("addAttribute", "regTest.result", MS::kInsufficientMemory);
  EXPECT_EQ(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, twoAttributeInit), MS::kInsufficientMemory);
  EXPECT_FALSE(mel("createNode regTest"));
  MayaStandin::clearFailures();
  MayaStandin::failRegistration("addAttribute", "#1", MS::kFailure);
  EXPECT_EQ(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, twoAttributeInit), MS::kFailure);
  EXPECT_TRUE(plugin.registerNode("regTest", MTypeId(0x7E001), makeNode, twoAttributeInit));  // only the first call
  EXPECT_TRUE(mel("createNode regTest"));
  // The first node of the type is named regTest1, and reading its second attribute shows that the
  // initialize ran to its end.
  EXPECT_TRUE(mel("getAttr regTest1.result"));
}

// A deregistration the hooks refuse leaves the type to the host, which
// removes it itself (not refused again) with a warning.
TEST_F(Registration, TheHostRemovesWhatARefusedDeregistrationLeft) {
  MayaStandin::failRegistration("deregisterNode", "fixtureNode", MS::kFailure);
  MayaStandin::unloadPlugin("fixturePlugin");
  std::vector<std::string> left;
  for (const auto& m : MayaStandin::messages())
    if (m.severity == MayaStandin::Message::kWarning) left.push_back(m.text);
  EXPECT_EQ(left, std::vector<std::string>{"Plug-in 'fixturePlugin' left node type 'fixtureNode' registered; removed"});
  // The host's own removal worked even though the deregisterNode hook was still set.
  EXPECT_FALSE(mel("createNode fixtureNode"));
  MayaStandin::clearFailures();
  // Puts back the fixture plug-in that this test unloaded, after the hooks are cleared, because
  // other tests use its types.
  ASSERT_TRUE(MayaStandin::loadPlugin(MAYA_FIXTURE_PLUGIN, true));
}

// A MEL refusal matches a statement as written or with every value quoted,
// the form in which a plug-in builds its command texts.
TEST_F(Registration, MelRefusalsMatchBareOrQuotedValues) {
  ASSERT_TRUE(mel("createNode transform -n holder"));
  // Each spelling is set as the pattern in turn and must refuse both spellings of the statement,
  // while another value, 4, still passes. Clearing inside the loop keeps the first pattern from
  // answering for the second.
  for (const char* pattern : {"setAttr holder.tx 3", "setAttr \"holder.tx\" 3"}) {
    SCOPED_TRACE(pattern);
    MayaStandin::failMel(pattern, MS::kFailure);
    EXPECT_FALSE(mel("setAttr holder.tx 3"));
    EXPECT_FALSE(mel("setAttr \"holder.tx\" 3"));
    EXPECT_TRUE(mel("setAttr holder.tx 4"));
    MayaStandin::clearFailures();
  }
  EXPECT_TRUE(mel("setAttr holder.tx 3"));
}

}  // namespace
