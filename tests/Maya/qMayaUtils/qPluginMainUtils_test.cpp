// Registration templates and their inverse actions, with test classes.
#include "Maya/qMayaUtils/qPluginMainUtils.h"

#include <gtest/gtest.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MPxCommand.h>
#include <maya/MPxData.h>
#include <maya/MPxDeformerNode.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "fixtures/LogCapture.h"

namespace {

// The type id and the name returned by an instance are the same constants that the registration
// uses.
struct RegData : MPxData {
  static const MString kTypeName;
  static const MTypeId kTypeId;
  static void* creator() { return new RegData; }
  void copy(const MPxData&) override {}
  MTypeId typeId() const override { return kTypeId; }
  MString name() const override { return kTypeName; }
};
const MString RegData::kTypeName("regData");
const MTypeId RegData::kTypeId(0x7C001);

struct RegDeformer : MPxDeformerNode {
  static const MString kTypeName;
  static const MTypeId kTypeId;
  // Filled in by initialize, so it is a null object until the node has been registered.
  static MObject extra;
  static bool throwRuntime, throwOther;
  static void* creator() { return new RegDeformer; }
  static MStatus initialize() {
    // Two kinds of throw reach two different messages: a standard exception supplies its text,
    // while an int has none to give.
    if (throwRuntime) throw std::runtime_error("bad attribute");
    if (throwOther) throw 5;
    MFnNumericAttribute n;
    extra = n.create("extraMap", "exm", MFnNumericData::kDouble);
    return addAttribute(extra);
  }
};
const MString RegDeformer::kTypeName("regDeformer");
const MTypeId RegDeformer::kTypeId(0x7C002);
MObject RegDeformer::extra;
bool RegDeformer::throwRuntime = false, RegDeformer::throwOther = false;

struct RegCommand : MPxCommand {
  static const MString kCommandName;
  static void* creator() { return new RegCommand; }
  static MSyntax newSyntax() { return MSyntax(); }
};
const MString RegCommand::kCommandName("regCommand");

class Templates : public ::testing::Test {
protected:
  void SetUp() override {
    MayaStandin::setEcho(false);
    MayaStandin::clearFailures();
    MayaStandin::clearMessages();
  }
  void TearDown() override {
    MayaStandin::clearFailures();
    // The list is global and outlives a test, so whatever is left in it is undone here, newest
    // first. Injected failures are cleared beforehand; otherwise a removal could be refused again
    // and its registration would stay behind for the next test.
    while (!deregistrationList.empty()) {
      deregistrationList.back()(plugin);
      deregistrationList.pop_back();
    }
    RegDeformer::throwRuntime = RegDeformer::throwOther = false;
  }
  // Declared before the plugin because members are initialised in order and the plugin is built
  // from it.
  MObject none;
  MFnPlugin plugin{none};
};

TEST_F(Templates, ARefusedRegistrationLogsAndAppendsNothing) {
  Orvane::test::LogCapture log;
  // The refusal is tied to one call and one name. Its status must come back unchanged, not as a
  // general failure.
  MayaStandin::failRegistration("registerData", "regData", MStatus::kLicenseFailure);
  EXPECT_EQ(registerPluginData<RegData>(plugin), MStatus::kLicenseFailure);
  EXPECT_TRUE(deregistrationList.empty());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Error: register regData"}));
}

TEST_F(Templates, InitializeExceptionsOfEveryKindFailTheNode) {
  // One round throws the runtime error and the other the int; exactly one flag is set each time.
  for (bool runtime : {true, false}) {
    Orvane::test::LogCapture log;
    RegDeformer::throwRuntime = runtime;
    RegDeformer::throwOther = !runtime;
    EXPECT_EQ(registerPluginNode<RegDeformer>(plugin, MPxNode::kDeformerNode), MStatus::kFailure);
    const auto texts = log.texts();
    // The first line gives the cause and the second the failed registration. The exception ends as
    // a status and doesn't reach the caller.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], runtime ? "Failure initializing regDeformer node: bad attribute"
                                : "Failure initializing regDeformer node: unexpected exception");
    EXPECT_EQ(texts[1], "Failure registering regDeformer");
  }
  // A node that failed to register must leave no inverse action, or unloading would try to remove
  // something that isn't there.
  EXPECT_TRUE(deregistrationList.empty());
}

TEST_F(Templates, StepsAppendInverseActionsThatUndoThemInReverse) {
  ASSERT_TRUE(registerPluginData<RegData>(plugin));
  ASSERT_TRUE(registerPluginNode<RegDeformer>(plugin, MPxNode::kDeformerNode));
  ASSERT_TRUE(registerPluginCommand<RegCommand>(plugin));
  ASSERT_TRUE(makePluginAttributePaintable<RegDeformer>("multiFloat", "weights"));
  // This needs the attribute object that initialize created, so the node's registration has to
  // come first.
  ASSERT_TRUE(makePluginExtraAttributePaintable<RegDeformer>("doubleArray", RegDeformer::extra));
  ASSERT_TRUE(registerPluginEventCallback("SelectionChanged", [](void*) {}));
  // Six steps, one inverse action each.
  EXPECT_EQ(deregistrationList.size(), 6u);
  EXPECT_EQ(MayaStandin::paintables(), (std::vector<std::string>{"regDeformer.weights multiFloat deformer",
                                                                 "regDeformer.extraMap doubleArray plain"}));
  // The first argument adds the -rm flag, which turns making paintable into its removal; the third
  // adds the deformer flag. The two calls use opposite values for both.
  EXPECT_EQ(qMaya::paintableCommand(false, "multiFloat", true, "qTet", "weights"),
            MString("makePaintable -at \"multiFloat\" -sm \"deformer\" \"qTet\" \"weights\""));
  EXPECT_EQ(qMaya::paintableCommand(true, "doubleArray", false, "qFiber", "endPoints"),
            MString("makePaintable -rm -at \"doubleArray\" \"qFiber\" \"endPoints\""));
  // One refused removal: its line, and the other actions still run.
  Orvane::test::LogCapture log;
  MayaStandin::failRegistration("deregisterCommand", "regCommand", MStatus::kFailure);
  int failed = 0;
  // Actions run from the back, so later steps are undone before those they build on. The entry is
  // popped whether or not it succeeded; a refused one would otherwise keep the loop running
  // forever.
  while (!deregistrationList.empty()) {
    if (!deregistrationList.back()(plugin)) ++failed;
    deregistrationList.pop_back();
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Error: deregister command regCommand"}));
  EXPECT_TRUE(MayaStandin::paintables().empty());
  MayaStandin::clearFailures();
  // The refused removal left the command registered, so with the failure cleared it can now be
  // removed. This also cleans up for later tests.
  EXPECT_TRUE(plugin.deregisterCommand("regCommand"));
  EXPECT_FALSE(registerPluginEventCallback("NoSuchEvent", [](void*) {}));
}

}  // namespace
