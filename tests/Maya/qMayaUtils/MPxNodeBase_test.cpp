// The node guard: hook results pass through; exceptions become one error
// line "<subject> - <label> failed with: ..." and a failed result.
#include "Maya/qMayaUtils/MPxNodeBase.h"

#include <gtest/gtest.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MSelectionList.h>

#include "Maya/qMayaUtils/TestNode.h"
#include "fixtures/LogCapture.h"

namespace mayautils_test {
// The shared test node's static members get their one definition here, and the test steers the
// node through one of them: mode picks how compute ends. The test calls the node's methods
// directly, then compares the returned status with the lines caught by a log capture. Since mode
// belongs to the type and not to a node, it has to be set before each call and put back
// afterwards.
UtilNode::Mode UtilNode::mode = UtilNode::Mode::Compute;
MObject UtilNode::value, UtilNode::weights, UtilNode::hash, UtilNode::hashes, UtilNode::out, UtilNode::kept;
}  // namespace mayautils_test

namespace {

using mayautils_test::UtilNode;

TEST(MPxNodeBase, GuardTurnsEachExceptionKindIntoAFailedStatus) {
  mayautils_test::registerUtilNode();
  MayaStandin::newScene();
  ASSERT_TRUE(MayaStandin::executeMel("createNode utilNode -n node1"));
  MSelectionList l;
  l.add("node1");
  MObject node;
  l.getDependNode(0, node);
  MFnDependencyNode fn(node);
  // Calling compute on the user node, with a block from forceCache, hands its status straight to
  // the test instead of going through a plug evaluation.
  MPxNode* user = fn.userNode();
  const MPlug out = fn.findPlug("out");
  MDataBlock block = user->forceCache();
  struct Case {
    UtilNode::Mode mode;
    MStatus::MStatusCode status;
    std::string line;
  } cases[] = {
      {UtilNode::Mode::Compute, MStatus::kSuccess, ""},
      {UtilNode::Mode::FailCheck, MStatus::kInvalidParameter, "node1 - compute failed with: Error 'boom' in "},
      {UtilNode::Mode::Throw, MStatus::kFailure, "node1 - compute failed with: engine said no"},
      {UtilNode::Mode::ThrowInt, MStatus::kFailure, "node1 - compute failed with unexpected exception"},
      {UtilNode::Mode::ThrowLogic, MStatus::kFailure, "node1 - compute failed with unexpected exception"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the lines of earlier cases out of the count below.
    Orvane::test::LogCapture log;
    UtilNode::mode = c.mode;
    EXPECT_EQ(user->compute(out, block).statusCode(), c.status);
    const auto texts = log.texts();
    if (c.line.empty()) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      // A prefix is enough because the FailCheck text goes on after "in ". ThrowInt and ThrowLogic
      // share one expected line, which carries no message from the exception.
      EXPECT_EQ(texts[0].compare(0, c.line.size(), c.line), 0) << texts[0];
    }
  }
  // Later users of the node type in this process would otherwise inherit ThrowLogic.
  UtilNode::mode = UtilNode::Mode::Compute;
  // The internal-value guard names the plug and returns false.
  Orvane::test::LogCapture log;
  MDataHandle h;
  MDGContext ctx;
  EXPECT_FALSE(user->setInternalValueInContext(fn.findPlug("kept"), h, ctx));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"node1.k - set internal value failed with: cannot keep it"}));
  MayaStandin::newScene();
}

}  // namespace
