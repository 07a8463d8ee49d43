/*
 * Gives each test a known starting state and short ways to drive the scene through MEL and read
 * back what happened. Scene, messages and MEL state belong to the session rather than to the
 * fixture object, so SetUp resets them before a test body runs. The helpers are static and read
 * that shared state, so each sees the effect of the latest command.
 */
#pragma once
// Shared set-up of the stand-in's tests: the fixture plug-in loaded once, a
// fresh scene and display log per test, and MEL helpers.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MGlobal.h>
#include <maya/MStringArray.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

namespace mayatest {

class SceneTest : public ::testing::Test {
protected:
  void SetUp() override {
    MayaStandin::setEcho(false);
    ASSERT_TRUE(MayaStandin::loadPlugin(MAYA_FIXTURE_PLUGIN, true));
    MayaStandin::newScene();
    // Clearing comes after the new scene, so that nothing reported while replacing the old one
    // counts against the test.
    MayaStandin::clearFailures();
    MayaStandin::resetMel();
    MayaStandin::clearMessages();
    MayaStandin::executeMel("fixtureLog -clear -dirty off");
  }
  void TearDown() override {
    MayaStandin::newScene();
    MayaStandin::clearFailures();
  }

  static MStatus mel(const std::string& text) { return MayaStandin::executeMel(text); }
  static std::string result() { return MayaStandin::lastResult(); }
  static std::string get(const std::string& plug) {
    EXPECT_TRUE(mel("getAttr " + plug)) << plug;
    // Relies on getAttr having just run: the last result is session-wide, and another command in
    // between could replace it.
    return result();
  }
  static MObject node(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MObject o;
    l.getDependNode(0, o);
    return o;
  }
  static MPlug plug(const std::string& name) {
    MSelectionList l;
    l.add(name.c_str());
    MPlug p;
    l.getPlug(0, p);
    return p;
  }
  static std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& m : MayaStandin::messages())
      if (m.severity == MayaStandin::Message::kError) out.push_back(m.text);
    return out;
  }
  static std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& m : MayaStandin::messages())
      if (m.severity == MayaStandin::Message::kWarning) out.push_back(m.text);
    return out;
  }
  // By default reading also asks for the log to be cleared, so a second call returns what was
  // logged since the first; pass false to look without clearing.
  static std::vector<std::string> fixtureLog(bool clear = true) {
    MStringArray entries;
    EXPECT_TRUE(MGlobal::executeCommand(clear ? "fixtureLog -clear" : "fixtureLog", entries));
    std::vector<std::string> out;
    for (unsigned int i = 0; i < entries.length(); ++i) out.push_back(entries[i].asChar());
    return out;
  }
};

}  // namespace mayatest
