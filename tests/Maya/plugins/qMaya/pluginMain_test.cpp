// Loading and unloading the plug-in module on the stand-in.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MGlobal.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

namespace {

std::vector<std::string> lines(MayaStandin::Message::Severity severity) {
  std::vector<std::string> out;
  for (const auto& m : MayaStandin::messages())
    if (m.severity == severity) out.push_back(m.text);
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& text) {
  for (const std::string& s : v)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

class PluginMain : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    MayaStandin::setEcho(false);
    MayaStandin::addScriptPath(ORVANE_SCRIPTS);
  }
  void SetUp() override {
    MayaStandin::clearFailures();
    MayaStandin::clearMessages();
    MayaStandin::setMayaState(MGlobal::kBatch);
  }
  void TearDown() override {
    if (MayaStandin::isPluginLoaded("orvane")) MayaStandin::unloadPlugin("orvane", true);
    MayaStandin::clearFailures();
  }
};

TEST_F(PluginMain, BatchLoadAndUnload) {
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_TRUE(MayaStandin::isPluginLoaded("matrixNodes"));
  EXPECT_TRUE(MayaStandin::menus().empty());
  EXPECT_FALSE(MayaStandin::executeMel("createNode qSerializedBinaryData"));  // a data type, not a node
  EXPECT_EQ(MayaStandin::paintables(),
            (std::vector<std::string>{"qEmbedder.weights multiFloat deformer", "qAttachment.weights multiFloat deformer",
                                      "qMaterial.weights multiFloat deformer", "qFiber.weights multiFloat deformer",
                                      "qTet.weights multiFloat deformer", "qFiber.endPoints doubleArray plain",
                                      "qHarmonicWarp.weights multiFloat deformer",
                                      "qRBFWarp.weights multiFloat deformer",
                                      "qBoneWarp.weights multiFloat deformer",
                                      "qBoneWarp.landmarks multiFloat deformer"}));
  EXPECT_TRUE(lines(MayaStandin::Message::kWarning).empty());
  MayaStandin::clearMessages();
  ASSERT_TRUE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_TRUE(lines(MayaStandin::Message::kWarning).empty());  // nothing left behind
  EXPECT_TRUE(MayaStandin::paintables().empty());
  EXPECT_TRUE(lines(MayaStandin::Message::kError).empty());
}

TEST_F(PluginMain, InteractiveLoadBuildsMenusAndUnloadRemovesThem) {
  MayaStandin::setMayaState(MGlobal::kInteractive);
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_EQ(MayaStandin::menus(), (std::vector<std::string>{"orvaneMainMenu", "orvaneToolMenu", "orvaneTransferMenu"}));
  ASSERT_TRUE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_TRUE(MayaStandin::menus().empty());
}

// The scripts define their procedures (a call with the wrong arguments is
// refused by the procedure, not as unknown) and the demo is defined, not run.
TEST_F(PluginMain, TheScriptsDefineProceduresMenusAndTheDemo) {
  MayaStandin::setMayaState(MGlobal::kInteractive);
  MayaStandin::newScene();
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_TRUE(lines(MayaStandin::Message::kError).empty());
  EXPECT_EQ(MayaStandin::menuItems("orvaneToolMenu"), (std::vector<std::string>{"Run Mesh Analysis", "Demo: Muscle"}));
  EXPECT_EQ(MayaStandin::menuItems("orvaneTransferMenu"), (std::vector<std::string>{"Copy Mesh"}));
  for (const char* proc : {"orvaneDemoMuscle", "orvaneMakeTissue", "orvaneAttach", "orvaneMeshAnalysis"}) {
    MayaStandin::clearMessages();
    EXPECT_FALSE(MayaStandin::executeMel(std::string(proc) + "(1, 2, 3);"));
    EXPECT_EQ(lines(MayaStandin::Message::kError),
              (std::vector<std::string>{"line 1: Wrong number of arguments on call to " + std::string(proc) + "."}));
  }
  ASSERT_TRUE(MayaStandin::executeMel("ls -type mesh"));
  EXPECT_EQ(MayaStandin::lastResult(), "");
  // Each menu goes with deleteUI, its items with it.
  for (const char* menu : {"orvaneMainMenu", "orvaneToolMenu", "orvaneTransferMenu"})
    ASSERT_TRUE(MayaStandin::executeMel(std::string("deleteUI -menu ") + menu));
  EXPECT_TRUE(MayaStandin::menus().empty());
  EXPECT_TRUE(MayaStandin::menuItems("orvaneToolMenu").empty());
  MayaStandin::unloadPlugin("orvane", true);
}

TEST_F(PluginMain, AMissingMenuStopsMenuRemoval) {
  MayaStandin::setMayaState(MGlobal::kInteractive);
  ASSERT_TRUE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  ASSERT_TRUE(MayaStandin::executeMel("deleteUI -menu orvaneMainMenu"));
  MayaStandin::clearMessages();
  EXPECT_FALSE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_EQ(MayaStandin::menus(), (std::vector<std::string>{"orvaneToolMenu", "orvaneTransferMenu"}));
  EXPECT_TRUE(contains(lines(MayaStandin::Message::kError), "failure removing menu"));
  EXPECT_TRUE(contains(lines(MayaStandin::Message::kWarning), "Not all Orvane plugin element deregistered"));
  MayaStandin::executeMel("deleteUI -menu orvaneToolMenu orvaneTransferMenu");
}

TEST_F(PluginMain, ARefusedRowReturnsMayasStatusWithItsLine) {
  MayaStandin::failRegistration("registerData", "qSerializedBinaryData", MStatus::kLicenseFailure);
  EXPECT_EQ(MayaStandin::loadPlugin(ORVANE_PLUGIN, true), MStatus::kLicenseFailure);
  const auto errors = lines(MayaStandin::Message::kError);
  EXPECT_TRUE(contains(errors, "Error: register qSerializedBinaryData"));
  MayaStandin::clearMessages();
  MayaStandin::clearFailures();
  // Nothing was appended, so unloading runs no action and reports nothing.
  EXPECT_TRUE(MayaStandin::unloadPlugin("orvane"));
  EXPECT_TRUE(lines(MayaStandin::Message::kWarning).empty());
}

TEST_F(PluginMain, AMissingCommandScriptFailsTheLoad) {
  MayaStandin::hideScript("orvaneCommands");
  EXPECT_FALSE(MayaStandin::loadPlugin(ORVANE_PLUGIN, true));
  EXPECT_TRUE(contains(lines(MayaStandin::Message::kError), "Error: fail to load orvaneCommands.mel."));
}

}  // namespace
