// The command base: work recorded on the modifier runs once, a failure or an
// exception undoes what already ran, selections become the result.
#include "Maya/qMayaUtils/DGCommand.h"

#include <gtest/gtest.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MGlobal.h>
#include <maya/MStringArray.h>

#include "Maya/qMayaUtils/TestNode.h"

namespace {

// One command is steered by a global: it records value 9 for node1 on the modifier, then succeeds,
// fails, throws or selects as that global says. The first test calls doIt, undoIt and redoIt on
// the object itself and compares status, attribute value and error text. The second runs the same
// command by name and compares graph dumps and the length of the undo queue. The command ignores
// its arguments, so the global has to be set before each run, and node1 must exist by then.
enum class Outcome { Succeed, FailAfterPartialWork, ThrowCheck, ThrowOther, SelectTwo };
Outcome gOutcome;

class TestCommand : public qMaya::DGCommand {
public:
  static void* creator() { return new TestCommand; }
  MStatus doItImpl(const MArgList&) override {
    MSelectionList l;
    l.add("node1");
    MObject node;
    l.getDependNode(0, node);
    // This only records the edit. The succeeding cases never run the modifier here, so the 9 they
    // expect must come from the base running it after this method returns.
    modifier.newPlugValueDouble(MFnDependencyNode(node).findPlug("value"), 9.0);
    switch (gOutcome) {
      case Outcome::FailAfterPartialWork:
        modifier.doIt();  // part of the work already ran
        return MStatus::kFailure;
      case Outcome::ThrowCheck:
        // Running the edit first puts 9 into the scene before the throw, so a value of 1
        // afterwards proves an undo and not merely an edit that never ran.
        modifier.doIt();
        QSTATUS = MayaStandin::statusWithDetail(MStatus::kNotFound, "missing");
        break;
      // Here the edit is recorded but has not run when the exception leaves.
      case Outcome::ThrowOther: throw std::runtime_error("plain failure");
      case Outcome::SelectTwo:
        selection.add("node1");
        selection.add("node2");
        break;
      case Outcome::Succeed: break;
    }
    return MStatus::kSuccess;
  }
};

std::string value() {
  MStatus s;
  // Undo is switched off for the query, so reading the value adds no entry to the queue.
  const MString r = MGlobal::executeCommandStringResult("getAttr node1.value", false, false, &s);
  return r.asChar();
}

bool registerTestCommand() {
  mayautils_test::registerUtilNode();
  // The static initialiser runs once per process, so the second test reuses the first registration
  // and its result.
  static const bool registered = [] {
    MObject none;
    MFnPlugin plugin(none);
    return static_cast<bool>(plugin.registerCommand("dgTestCmd", TestCommand::creator));
  }();
  return registered;
}

TEST(DGCommand, FailuresAndExceptionsLeaveTheSceneAsItWas) {
  ASSERT_TRUE(registerTestCommand());
  MayaStandin::newScene();
  ASSERT_TRUE(MayaStandin::executeMel("createNode utilNode -n node1; createNode utilNode -n node2"));
  struct Case {
    Outcome outcome;
    MStatus::MStatusCode status;
    std::string value, error, result;
  } cases[] = {
      {Outcome::FailAfterPartialWork, MStatus::kFailure, "1", "", ""},
      {Outcome::ThrowCheck, MStatus::kNotFound, "1", "Error 'missing' in", ""},
      {Outcome::ThrowOther, MStatus::kFailure, "1", "plain failure", ""},
      {Outcome::Succeed, MStatus::kSuccess, "9", "", ""},
      {Outcome::SelectTwo, MStatus::kSuccess, "9", "", "node1 node2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    // A successful case ends on redo with 9 in place. Without this reset the next one would start
    // from 9, and its undo could not bring back 1.
    ASSERT_TRUE(MayaStandin::executeMel("setAttr node1.value 1"));
    MayaStandin::clearMessages();
    gOutcome = c.outcome;
    auto* cmd = static_cast<TestCommand*>(TestCommand::creator());
    MPxCommand::clearResult();
    EXPECT_EQ(cmd->doIt(MArgList()).statusCode(), c.status);
    EXPECT_EQ(value(), c.value);
    std::string errors;
    for (const auto& m : MayaStandin::messages())
      if (m.severity == MayaStandin::Message::kError) errors += m.text;
    // Only the expected prefix is compared, as the text after "Error 'missing' in" is left open.
    // An empty expectation matches any text, which is why successes check for no errors
    // separately.
    EXPECT_EQ(errors.compare(0, c.error.size(), c.error), 0) << errors;
    if (c.status == MStatus::kSuccess) {
      EXPECT_EQ(errors, "");
      MStringArray result;
      if (!c.result.empty()) {
        EXPECT_TRUE(MPxCommand::isCurrentResultArray());
        // For an array result this gives the first entry, node1 of the two selected.
        EXPECT_EQ(std::string(MPxCommand::currentStringResult().asChar()), "node1");
      }
      ASSERT_TRUE(cmd->undoIt());
      EXPECT_EQ(value(), "1");
      ASSERT_TRUE(cmd->redoIt());
      EXPECT_EQ(value(), "9");
    }
    // No command engine owns an object made by calling the creator directly, so the test frees it,
    // after undo and redo have used its modifier.
    delete cmd;
  }
  MayaStandin::newScene();
}

// Through MEL: a success is one undo entry that undoes and redoes to the same
// graph; a failure or an exception leaves no entry and the graph as it was.
TEST(DGCommand, UndoesAndRedoesThroughMel) {
  ASSERT_TRUE(registerTestCommand());
  MayaStandin::newScene();
  // Flushing drops the entries of the two createNode calls, so the lengths 0 and 1 below count
  // dgTestCmd alone.
  ASSERT_TRUE(MayaStandin::executeMel("createNode utilNode -n node1; createNode utilNode -n node2; flushUndo"));
  const std::string before = MayaStandin::graphDump();
  for (Outcome failing : {Outcome::FailAfterPartialWork, Outcome::ThrowCheck, Outcome::ThrowOther}) {
    gOutcome = failing;
    EXPECT_FALSE(MayaStandin::executeMel("dgTestCmd"));
    EXPECT_EQ(MayaStandin::undoQueueLength(), 0u);
    EXPECT_EQ(MayaStandin::graphDump(), before);
  }
  gOutcome = Outcome::Succeed;
  ASSERT_TRUE(MayaStandin::executeMel("dgTestCmd"));
  EXPECT_EQ(MayaStandin::undoQueueLength(), 1u);
  const std::string after = MayaStandin::graphDump();
  ASSERT_TRUE(MayaStandin::executeMel("undo"));
  EXPECT_EQ(MayaStandin::graphDump(), before);
  ASSERT_TRUE(MayaStandin::executeMel("redo"));
  EXPECT_EQ(MayaStandin::graphDump(), after);
  EXPECT_EQ(value(), "9");
  MayaStandin::newScene();
}

}  // namespace
