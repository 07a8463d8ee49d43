// The dependency graph on the fixture node: attributes, flags, limits,
// locks, sparse arrays, connections, dirt and pull evaluation.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <maya/MArrayDataHandle.h>
#include <maya/MArrayDataBuilder.h>
#include <maya/MDGModifier.h>
#include <maya/MDataBlock.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnCompoundAttribute.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnPluginData.h>
#include <maya/MIntArray.h>
#include <maya/MItDependencyGraph.h>
#include <maya/MPlugArray.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>
#include <maya/MFrameContext.h>
#include <maya/MTime.h>

#include "MayaTest.h"

using mayatest::SceneTest;

namespace {

// out = in + 1; keeps a copy of the plug each compute is handed.
class KeepingNode : public MPxNode {
public:
  static MObject in, out;
  static MPlug kept;
  static void* creator() { return new KeepingNode; }
  static MStatus initialize() {
    MFnNumericAttribute n;
    in = n.create("keepIn", "ki", MFnNumericData::kDouble, 0.0);
    out = n.create("keepOut", "ko", MFnNumericData::kDouble, 0.0);
    addAttribute(in);
    addAttribute(out);
    return attributeAffects(in, out);
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    if (plug != out) return MS::kUnknownParameter;
    kept = plug;
    block.outputValue(out).set(block.inputValue(in).asDouble() + 1.0);
    block.setClean(plug);
    return MS::kSuccess;
  }
};
MObject KeepingNode::in, KeepingNode::out;
MPlug KeepingNode::kept;

// items[]{weight, counts[]}: elements that hold a number and an array of
// their own, for handles below elements. Computes nothing.
class HolderNode : public MPxNode {
public:
  static MObject items, weight, counts;
  static void* creator() { return new HolderNode; }
  static MStatus initialize() {
    MFnNumericAttribute n;
    MFnCompoundAttribute c;
    weight = n.create("weight", "wt", MFnNumericData::kDouble, 0.0);
    counts = n.create("counts", "cn", MFnNumericData::kDouble, 0.0);
    n.setArray(true);
    items = c.create("items", "it");
    c.addChild(weight);
    c.addChild(counts);
    c.setArray(true);
    return addAttribute(items);
  }
};
MObject HolderNode::items, HolderNode::weight, HolderNode::counts;

class Graph : public SceneTest {
protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b"));
  }
  static MDataBlock blockOf(const std::string& name, const MDGContext& context = MDGContext::fsNormal) {
    return MFnDependencyNode(node(name)).userNode()->forceCache(context);
  }
  static MObject attributeOf(const std::string& name, const std::string& attribute) {
    return MFnDependencyNode(node(name)).attribute(attribute.c_str());
  }
};

TEST_F(Graph, BaseAttributesComeFirstAndAreShared) {
  MFnDependencyNode fn(node("a"));
  EXPECT_EQ(std::string(MFnAttribute(fn.attribute(0u)).name().asChar()), "message");
  EXPECT_TRUE(fn.hasAttribute("nodeState"));
  EXPECT_TRUE(fn.hasAttribute("nds"));
  // The statics of the proxy base name the same attribute on every type.
  EXPECT_EQ(fn.findPlug(MPxNode::state).name(), MString("a.nds"));
  EXPECT_TRUE(fn.attribute("message") == MPxNode::message);
}

TEST_F(Graph, FlagsRefuseWhatTheyForbid) {
  EXPECT_FALSE(mel("setAttr a.notWritable 1"));
  ASSERT_FALSE(errors().empty());
  EXPECT_NE(errors().back().find("not settable"), std::string::npos) << errors().back();
  EXPECT_FALSE(mel("connectAttr a.notReadable b.inDouble"));
  EXPECT_FALSE(mel("connectAttr a.outSum b.notWritable"));
  EXPECT_FALSE(plug("b.inDouble").isDestination());
}

TEST_F(Graph, HardLimitsClampSetsButNotConnections) {
  ASSERT_TRUE(mel("setAttr a.inDouble 50"));
  EXPECT_EQ(get("a.inDouble"), "10");
  EXPECT_TRUE(plug("a.inDouble").setValue(-50.0));
  EXPECT_EQ(plug("a.inDouble").asDouble(), -10.0);
  MDGModifier mod;
  ASSERT_TRUE(mod.newPlugValueDouble(plug("a.inDouble"), 20.0));
  ASSERT_TRUE(mod.doIt());
  EXPECT_EQ(plug("a.inDouble").asDouble(), 10.0);
  // a.outSum = 10 + 2 + 7 = 19 flows into b.inDouble unclamped.
  ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble"));
  EXPECT_EQ(get("b.inDouble"), "19");
}

TEST_F(Graph, LockedAncestorRefusesValueSets) {
  ASSERT_TRUE(plug("a.inCompound").setLocked(true));
  MPlug child = plug("a.inCompound").child(0);
  EXPECT_TRUE(child.isLocked());
  const MStatus s = child.setValue(3.0);
  EXPECT_FALSE(s);
  EXPECT_EQ(std::string(s.errorString().asChar()), "Plug is locked");
  EXPECT_FALSE(mel("setAttr a.inCompound.childA 3"));
  EXPECT_FALSE(mel("connectAttr b.outSum a.inCompound.childA"));
}

TEST_F(Graph, SparseArraysKeepLogicalIndices) {
  ASSERT_TRUE(mel("setAttr a.inArray[5] 3; setAttr a.inArray[0] 1"));
  MPlug arr = plug("a.inArray");
  EXPECT_EQ(arr.numElements(), 2u);
  EXPECT_EQ(arr.elementByPhysicalIndex(1).logicalIndex(), 5u);
  // A plug of a missing element exists as a name, not as an element.
  EXPECT_EQ(arr.elementByLogicalIndex(3).asDouble(), 0.0);
  EXPECT_EQ(arr.numElements(), 2u);
  MIntArray indices;
  arr.getExistingArrayAttributeIndices(indices);
  ASSERT_EQ(indices.length(), 2u);
  EXPECT_EQ(indices[1], 5);

  MPxNode* user = MFnDependencyNode(node("a")).userNode();
  MDataBlock block = user->forceCache();
  MArrayDataHandle h = block.inputArrayValue(arr.attribute());
  EXPECT_EQ(h.elementCount(), 2u);
  EXPECT_TRUE(h.jumpToElement(5));
  EXPECT_EQ(h.inputValue().asDouble(), 3.0);
  EXPECT_EQ(h.jumpToElement(3), MS::kInvalidParameter);
  EXPECT_EQ(h.jumpToArrayElement(2), MS::kInvalidParameter);
  EXPECT_EQ(get("a.outSum"), "14");  // 1 + 2 + 7 + 1 + 3
}

TEST_F(Graph, ConnectionRules) {
  ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble"));
  fixtureLog();
  // The same pair again changes nothing.
  ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble"));
  EXPECT_TRUE(fixtureLog().empty());
  // A second source is refused unless forced.
  EXPECT_FALSE(mel("connectAttr a.inInt b.inDouble"));
  EXPECT_EQ(plug("b.inDouble").source(), plug("a.outSum"));
  ASSERT_TRUE(mel("connectAttr -f a.inInt b.inDouble"));
  EXPECT_EQ(plug("b.inDouble").source(), plug("a.inInt"));
  // An array as destination takes the largest logical index + 1.
  ASSERT_TRUE(mel("setAttr b.inArray[4] 1; connectAttr a.outSum b.inArray"));
  EXPECT_EQ(plug("b.inArray[5]").source(), plug("a.outSum"));
  // connectedTo on a parent reports only its own connections.
  MPlugArray found;
  EXPECT_FALSE(plug("b.inArray").connectedTo(found, true, false));
}

TEST_F(Graph, ConnectionMadeTellsSourceThenDestination) {
  fixtureLog();
  ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble"));
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"made os src b.ind", "made ind dst a.os"}));
  ASSERT_TRUE(mel("disconnectAttr a.outSum b.inDouble"));
  const auto log = fixtureLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "broken os src b.ind");
  EXPECT_EQ(log.back(), "broken ind dst a.os");
}

TEST_F(Graph, DisconnectBehavioursTable) {
  ASSERT_TRUE(mel("setAttr a.inDouble 4"));
  ASSERT_TRUE(mel("connectAttr a.outSum b.resetIn; connectAttr a.outSum b.deleteIn[3]; connectAttr a.inInt b.inInt"));
  EXPECT_EQ(get("b.resetIn"), "13");
  EXPECT_EQ(get("b.deleteIn[3]"), "13");
  ASSERT_TRUE(mel("setAttr a.inInt 5"));
  ASSERT_TRUE(mel("disconnectAttr a.outSum b.resetIn; disconnectAttr a.outSum b.deleteIn[3]; "
                  "disconnectAttr a.inInt b.inInt"));
  EXPECT_EQ(get("b.resetIn"), "7");                  // kReset: the default
  EXPECT_EQ(plug("b.deleteIn").numElements(), 0u);   // kDelete: the element is gone
  EXPECT_EQ(get("b.inInt"), "5");                    // kNothing: the last pulled value
}

TEST_F(Graph, SetDependentsDirtyMayAddPlugs) {
  MPxNode* user = MFnDependencyNode(node("a")).userNode();
  MDataBlock block = user->forceCache();
  MFnDependencyNode fn(node("a"));
  get("a.outSum");
  ASSERT_TRUE(block.isClean(fn.attribute("outSum")));
  ASSERT_TRUE(mel("fixtureLog -clear -dirty on"));
  ASSERT_TRUE(mel("setAttr a.inBool 1"));
  // inBool affects nothing by declaration; the node adds outExtra.
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"dirty inb 0"}));
  EXPECT_FALSE(block.isClean(fn.attribute("outExtra")));
  EXPECT_TRUE(block.isClean(fn.attribute("outSum")));
  // Propagation runs through connections, upstream node first.
  ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble"));
  get("b.outSum");
  fixtureLog();
  ASSERT_TRUE(mel("setAttr a.inInt 3"));
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"dirty ini 1", "dirty ind 3"}));
  EXPECT_FALSE(block.isClean(fn.attribute("outSum")));
}

TEST_F(Graph, ComputeThatDoesNotCleanLeavesTheOldValueDownstream) {
  ASSERT_TRUE(mel("connectAttr a.outNoClean b.inDouble; setAttr a.inDouble 3"));
  fixtureLog();
  EXPECT_EQ(get("b.inDouble"), "0");
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"compute onc"}));
  // Each new request tries again.
  EXPECT_EQ(get("b.inDouble"), "0");
}

TEST_F(Graph, PlugsKeptFromAComputeHoldTheirNodeAndChainsEvaluateInOrder) {
  MObject none;
  MFnPlugin plugin(none);
  ASSERT_TRUE(plugin.registerNode("keepingNode", MTypeId(0x7E0A1), KeepingNode::creator, KeepingNode::initialize));
  // A chain long enough that each link's compute nests inside the next one's.
  std::string script;
  for (int k = 0; k < 200; ++k) script += "createNode keepingNode -n k" + std::to_string(k) + ";";
  for (int k = 1; k < 200; ++k)
    script += "connectAttr k" + std::to_string(k - 1) + ".keepOut k" + std::to_string(k) + ".keepIn;";
  ASSERT_TRUE(mel(script + "setAttr k0.keepIn 0.5"));
  // The last compute to start is the innermost, k0's: each link's compute
  // reads its input, which computes the link before it.
  EXPECT_EQ(get("k199.keepOut"), "200.5");
  EXPECT_EQ(KeepingNode::kept.name(), MString("k0.ko"));
  ASSERT_TRUE(mel("setAttr k0.keepIn 2"));
  EXPECT_EQ(get("k199.keepOut"), "202");
  EXPECT_EQ(get("k100.keepOut"), "103");
  // The kept copy outlives the node's deletion and the undo queue's release of it.
  ASSERT_TRUE(mel("delete k0; flushUndo"));
  EXPECT_EQ(KeepingNode::kept.partialName(), MString("ko"));
  KeepingNode::kept = MPlug();
  MayaStandin::newScene();
  EXPECT_TRUE(plugin.deregisterNode(MTypeId(0x7E0A1)));
}

TEST_F(Graph, UnknownParameterKeepsTheStoredValue) {
  fixtureLog();
  EXPECT_EQ(get("a.outUnknown"), "0");
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"compute ou"}));
}

TEST_F(Graph, ACycleWarnsOnce) {
  ASSERT_TRUE(mel("connectAttr a.outSum b.inDouble; connectAttr b.outSum a.inDouble"));
  get("a.outSum");
  ASSERT_TRUE(mel("setAttr a.inInt 4"));
  get("a.outSum");
  const auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("Cycle"), std::string::npos) << w[0];
}

TEST_F(Graph, DataObjectsAreSharedThroughConnections) {
  MFnPluginData fn;
  MObject data = fn.create(MTypeId(0x7F001));
  ASSERT_FALSE(data.isNull());
  ASSERT_TRUE(plug("a.inData").setValue(data));
  ASSERT_TRUE(mel("connectAttr a.outPassed b.inData"));
  EXPECT_EQ(get("b.outDataFlag"), "1");
  // The consumer clears a flag on its input record; the producer's is the same.
  MObject downstream = plug("b.inData").asMObject();
  ASSERT_NE(MFnPluginData(downstream).data(), nullptr);
  EXPECT_EQ(MFnPluginData(downstream).data(), MFnPluginData(plug("a.inData").asMObject()).data());
}

TEST_F(Graph, WrongValueTypesAreRefusedWithAnErrorRecord) {
  EXPECT_FALSE(mel("setAttr a.inDouble abc"));
  ASSERT_FALSE(errors().empty());
  MayaStandin::clearMessages();
  MFnPluginData fn;
  MObject other = fn.create(MTypeId(0x7F003));
  EXPECT_EQ(plug("a.inData").setValue(other), MS::kInvalidParameter);
  EXPECT_EQ(errors().size(), 1u);
  MStatus s;
  EXPECT_TRUE(fn.create(MTypeId(0x7F0FF), &s).isNull());
  EXPECT_EQ(s, MS::kInvalidParameter);
  EXPECT_EQ(errors().size(), 2u);
  EXPECT_FALSE(mel("connectAttr a.outPassed b.inString"));
}

// A string into a numeric plug or a number into a string plug, through a plug
// or a data handle: refused with an error record, the value kept.
TEST_F(Graph, AStringIntoANumberOrANumberIntoAStringIsRefusedAloud) {
  ASSERT_TRUE(plug("a.inString").setValue(MString("kept")));
  struct Case {
    const char* what;
    std::function<MStatus()> write;
    const char* message;
  } cases[] = {
      {"string into double", [] { return plug("a.inDouble").setValue(MString("7")); }, "'a.ind' does not take a string"},
      {"char* into int", [] { return plug("a.inInt").setValue("7"); }, "'a.ini' does not take a string"},
      {"double into string", [] { return plug("a.inString").setValue(7.0); }, "'a.ins' does not take a number"},
      {"int into string", [] { return plug("a.inString").setValue(7); }, "'a.ins' does not take a number"},
      {"bool into string", [] { return plug("a.inString").setBool(true); }, "'a.ins' does not take a number"},
      {"time into string", [] { return plug("a.inString").setValue(MTime(2.0, MTime::kFilm)); }, "'a.ins' does not take a time"},
      {"string into message", [] { return plug("a.inMsg").setString("x"); }, "'a.inms' does not take a string"},
  };
  for (const Case& c : cases) {
    MayaStandin::clearMessages();
    EXPECT_EQ(c.write(), MS::kInvalidParameter) << c.what;
    EXPECT_EQ(errors(), std::vector<std::string>{c.message}) << c.what;
  }
  EXPECT_EQ(plug("a.inDouble").asDouble(), 1.0);
  EXPECT_EQ(plug("a.inInt").asInt(), 2);
  EXPECT_EQ(std::string(plug("a.inString").asString().asChar()), "kept");
  // Data-handle writers refuse alike.
  MDataBlock block = blockOf("a");
  MayaStandin::clearMessages();
  block.outputValue(attributeOf("a", "inDouble")).set(MString("7"));
  block.outputValue(attributeOf("a", "inString")).set(7.0);
  block.outputValue(attributeOf("a", "inString")).set(7);
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "Cannot set this data into 'a.inDouble': the attribute does not accept it",
                          "Cannot set a number into 'a.inString': the attribute does not accept it",
                          "Cannot set a number into 'a.inString': the attribute does not accept it"}));
  EXPECT_EQ(block.inputValue(attributeOf("a", "inDouble")).asDouble(), 1.0);
  EXPECT_EQ(std::string(block.inputValue(attributeOf("a", "inString")).asString().asChar()), "kept");
}

TEST_F(Graph, InternalValuesGoThroughTheNode) {
  ASSERT_TRUE(plug("a.internalValue").setValue(2.0));
  EXPECT_EQ(plug("a.internalValue").asDouble(), 20.0);  // the node reports ten times what it kept
}

TEST_F(Graph, UnbuiltMembersSayNotImplementedOnce) {
  const MHWRender::MFrameContext frame;
  MStatus s;
  frame.getMatrix(0, &s);
  EXPECT_EQ(s.statusCode(), MS::kNotImplemented);
  frame.getMatrix(0, &s);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"not implemented: MFrameContext::getMatrix"}));
}

// Walks from a plug: breadth first over connections and attributeAffects,
// each plug once; a node outside the filter ends its branch when pruning.
TEST_F(Graph, IterationWalksPlugsBreadthFirstAndPrunes) {
  ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b; createNode fixtureNode -n c;"
                  "createNode transform -n t; connectAttr a.outSum t.tx; connectAttr a.outSum b.inDouble;"
                  "connectAttr b.outSum c.inInt; connectAttr t.worldMatrix[0] c.inMatrix"));
  const auto walk = [](MPlug root, MItDependencyGraph::Direction direction, bool pruneOnFilter,
                       const std::string& pruneAt = "") {
    MStatus s;
    MItDependencyGraph it(root, MFn::kPluginDependNode, direction, MItDependencyGraph::kBreadthFirst,
                          MItDependencyGraph::kPlugLevel, &s);
    EXPECT_TRUE(s);
    if (pruneOnFilter) it.enablePruningOnFilter();
    std::vector<std::string> seen;
    for (; !it.isDone(); it.next()) {
      const std::string name = it.thisPlug().name().asChar();
      seen.push_back(name);
      if (name == pruneAt) it.prune();
    }
    return seen;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(walk(plug("a.outSum"), MItDependencyGraph::kDownstream, true),
            (Names{"a.os", "b.ind", "b.os", "b.onc", "b.ou", "c.ini", "c.os"}));
  // prune() ends the branch at the current plug.
  EXPECT_EQ(walk(plug("a.outSum"), MItDependencyGraph::kDownstream, true, "b.os"),
            (Names{"a.os", "b.ind", "b.os", "b.onc", "b.ou"}));
  // Without pruning the walk passes through the transform without showing it.
  EXPECT_EQ(walk(plug("a.outSum"), MItDependencyGraph::kDownstream, false).back(), "c.os");
  const Names through = walk(plug("a.outSum"), MItDependencyGraph::kDownstream, false);
  EXPECT_NE(std::find(through.begin(), through.end(), "c.inm"), through.end());
  // Upstream from c.outSum: its inputs, then what feeds them.
  const Names up = walk(plug("c.outSum"), MItDependencyGraph::kUpstream, true);
  EXPECT_EQ(up.front(), "c.os");
  EXPECT_NE(std::find(up.begin(), up.end(), "b.os"), up.end());
  EXPECT_NE(std::find(up.begin(), up.end(), "a.os"), up.end());
  EXPECT_EQ(std::find(up.begin(), up.end(), "t.wm[0]"), up.end());
  // From a node, node by node; depth first follows one branch to its end.
  MObject a = node("a");
  MItDependencyGraph nodes(a, MFn::kInvalid, MItDependencyGraph::kDownstream, MItDependencyGraph::kDepthFirst,
                           MItDependencyGraph::kNodeLevel);
  Names order;
  for (; !nodes.isDone(); nodes.next()) order.push_back(MFnDependencyNode(nodes.thisNode()).name().asChar());
  EXPECT_EQ(order, (Names{"a", "t", "c", "b"}));
  // A dead root is refused.
  MStatus s;
  MPlug none;
  MItDependencyGraph bad(none, MFn::kInvalid, MItDependencyGraph::kDownstream, MItDependencyGraph::kBreadthFirst,
                         MItDependencyGraph::kPlugLevel, &s);
  EXPECT_EQ(s.statusCode(), MS::kInvalidParameter);
  EXPECT_TRUE(bad.isDone());
}

// Depth first from a plug; each item knows the plug it was reached from.
// Walks keep their own state: one run inside another's loop, and a reset,
// give the same items.
TEST_F(Graph, IterationDepthFirstNestsAndRestarts) {
  ASSERT_TRUE(mel("createNode fixtureNode -n c; createNode transform -n t; connectAttr a.outSum t.tx;"
                  "connectAttr a.outSum b.inDouble; connectAttr b.outSum c.inInt"));
  using Names = std::vector<std::string>;
  const auto walk = [](MItDependencyGraph& it, const std::function<void()>& each = {}) {
    Names seen;
    for (; !it.isDone(); it.next()) {
      const MPlug from = it.previousPlug();
      seen.push_back(std::string(it.thisPlug().name().asChar()) + "<" + (from.isNull() ? "" : from.name().asChar()));
      if (each) each();
    }
    return seen;
  };
  const auto make = [](const char* root) {
    MPlug p = plug(root);
    auto it = std::make_unique<MItDependencyGraph>(p, MFn::kPluginDependNode, MItDependencyGraph::kDownstream,
                                                   MItDependencyGraph::kDepthFirst, MItDependencyGraph::kPlugLevel);
    it->enablePruningOnFilter();
    return it;
  };
  const Names expected{"a.os<",        "b.ind<a.os",   "b.os<b.ind", "c.ini<b.os",
                       "c.os<c.ini",  "b.onc<b.ind", "b.ou<b.ind"};
  auto outer = make("a.outSum");
  std::vector<Names> inner;
  EXPECT_EQ(walk(*outer, [&] { inner.push_back(walk(*make("b.outSum"))); }), expected);
  ASSERT_EQ(inner.size(), expected.size());
  for (const Names& n : inner) EXPECT_EQ(n, (Names{"b.os<", "c.ini<b.os", "c.os<c.ini"}));
  outer->reset();
  EXPECT_EQ(walk(*outer), expected);
}

// Oracle: a data-block read by attribute object (which may be served in
// place) gives what a read by plug (the general path) gives, with the same
// computes, whatever the attribute's kind, origin or state.
TEST_F(Graph, DataBlockReadsByAttributeAgreeWithReadsByPlug) {
  struct Case {
    const char* setup;
    const char* node;
    const char* attribute;
    bool otherTime;
  };
  const Case cases[] = {
      {"setAttr a.inDouble 3", "a", "inDouble", false},
      {"setAttr a.inFloat 0.1", "a", "inFloat", false},
      {"setAttr a.inInt 7", "a", "inInt", false},
      {"setAttr a.inEnum 2", "a", "inEnum", false},
      {"setAttr a.inAngle 90", "a", "inAngle", false},
      {"setAttr a.nodeState 1", "a", "nodeState", false},                    // inherited from the base type
      {"addAttr -ln dyn -at double a; setAttr a.dyn 4.5", "a", "dyn", false},  // dynamic
      {"setAttr a.inDouble 2", "a", "outSum", false},                         // dirty: computes
      {"connectAttr a.outSum b.inDouble", "b", "inDouble", false},            // connected: computes upstream
      {"connectAttr a.outNoClean b.inDouble; setAttr a.inDouble 3", "b", "inDouble", false},  // stays dirty
      {"setAttr a.inDouble 3", "a", "outSum", true},                          // at another time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setup) + " -> " + c.node + "." + c.attribute);
    double values[2];
    std::vector<std::string> logs[2];
    for (int byPlug = 0; byPlug < 2; ++byPlug) {
      MayaStandin::newScene();
      ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b"));
      ASSERT_TRUE(mel(c.setup));
      fixtureLog();
      const MDGContext context = c.otherTime ? MDGContext(MTime(5.0, MTime::uiUnit())) : MDGContext::fsNormal;
      MDataBlock block = blockOf(c.node, context);
      MStatus s;
      const MObject attribute = attributeOf(c.node, c.attribute);
      values[byPlug] = byPlug ? block.inputValue(plug(std::string(c.node) + "." + c.attribute), &s).asDouble()
                              : block.inputValue(attribute, &s).asDouble();
      EXPECT_TRUE(s);
      logs[byPlug] = fixtureLog();
      if (!c.otherTime) {  // a second read changes nothing (at another time each request starts afresh)
        EXPECT_EQ(block.inputValue(attribute).asDouble(), values[byPlug]);
        EXPECT_EQ(fixtureLog(), std::vector<std::string>{});
      }
    }
    EXPECT_EQ(values[0], values[1]);
    EXPECT_EQ(logs[0], logs[1]);
  }
}

// A held block or array handle keeps pointers into the node's slots and the
// array's elements; after anything that moves or frees them it reads the
// live values (the sanitizer build checks that nothing freed is read).
TEST_F(Graph, HeldHandlesReadLiveValuesAfterTheirStorageMoves) {
  struct Case {
    const char* what;
    std::function<void()> move;
    bool arrayHandle;  // a held array handle survives this move
  };
  const Case cases[] = {
      {"dynamic attributes", [] {
         for (int k = 0; k < 40; ++k)
           ASSERT_TRUE(mel("addAttr -ln extra" + std::to_string(k) + " -at double a"));
       }, false},
      {"evaluation at another time", [] { plug("a.outSum").asDouble(MDGContext(MTime(7.0, MTime::uiUnit()))); }, true},
      {"elements added", [] {
         for (int k = 100; k < 200; ++k) ASSERT_TRUE(mel("setAttr a.inArray[" + std::to_string(k) + "] " + std::to_string(k)));
       }, true},
      {"an element added first", [] { ASSERT_TRUE(mel("setAttr a.inArray[0] 0.5")); }, true},
      {"an element removed", [] {
         ASSERT_TRUE(mel("setAttr a.inArray[3] 33"));
         ASSERT_TRUE(mel("undo"));
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MayaStandin::newScene();
    ASSERT_TRUE(mel("createNode fixtureNode -n a; setAttr a.inArray[2] 2; setAttr a.inArray[4] 4; "
                    "setAttr a.inArray[6] 6"));
    MDataBlock block = blockOf("a");
    const MObject inDouble = attributeOf("a", "inDouble");
    EXPECT_EQ(block.inputValue(inDouble).asDouble(), 1.0);
    MArrayDataHandle array = block.inputArrayValue(attributeOf("a", "inArray"));
    EXPECT_EQ(array.inputValue().asDouble(), 2.0);
    ASSERT_TRUE(array.next());
    c.move();
    ASSERT_TRUE(mel("setAttr a.inDouble 5"));
    EXPECT_EQ(block.inputValue(inDouble).asDouble(), 5.0);
    if (!c.arrayHandle) continue;
    // Walking on by position: each element read is the live one at that position.
    unsigned int read = 0;
    do {
      MStatus s;
      const double v = array.inputValue(&s).asDouble();
      if (!s) break;
      EXPECT_EQ(v, plug("a.inArray").elementByLogicalIndex(array.elementIndex()).asDouble());
      ++read;
    } while (array.next());
    EXPECT_GE(read, 2u);
  }
}

// Oracle: a data handle held while something moves or frees the storage its
// slot lived in reads afterwards what a fresh read of its plug gives, and
// what it writes is what a fresh read gives next (the sanitizer build checks
// that nothing freed is read or written). An array handle held over an
// element's array walks the live elements.
TEST_F(Graph, HeldDataHandlesFollowTheirSlotsWhenTheirStorageMoves) {
  MObject none;
  MFnPlugin plugin(none);
  ASSERT_TRUE(plugin.registerNode("holderNode", MTypeId(0x7E0A2), HolderNode::creator, HolderNode::initialize));
  using Make = std::function<MDataHandle(MDataBlock&)>;
  // A builder's element is followed while the builder lives.
  std::optional<MArrayDataBuilder> builder;
  struct Held {
    const char* what;
    const char* plug;  // node.attribute
    Make make;
  };
  const Held held[] = {
      {"a plain attribute by object", "a.inDouble", [](MDataBlock& b) { return b.inputValue(attributeOf("a", "inDouble")); }},
      {"a plain attribute by plug", "a.inDouble", [](MDataBlock& b) { return b.outputValue(plug("a.inDouble")); }},
      {"a float attribute", "a.inFloat", [](MDataBlock& b) { return b.outputValue(attributeOf("a", "inFloat")); }},
      {"a compound's child", "a.inCompound.childB",
       [](MDataBlock& b) { return b.outputValue(attributeOf("a", "inCompound")).child(attributeOf("a", "childB")); }},
      {"an element of an array handle", "a.inArray[4]",
       [](MDataBlock& b) {
         MArrayDataHandle array = b.inputArrayValue(attributeOf("a", "inArray"));
         EXPECT_TRUE(array.jumpToElement(4));
         return array.inputValue();
       }},
      {"an element by plug", "a.inArray[4]", [](MDataBlock& b) { return b.outputValue(plug("a.inArray[4]")); }},
      {"an element's child", "h.items[4].weight",
       [](MDataBlock& b) {
         MArrayDataHandle items = b.outputArrayValue(HolderNode::items);
         EXPECT_TRUE(items.jumpToElement(4));
         return items.outputValue().child(HolderNode::weight);
       }},
      {"an element of an element's array", "h.items[4].counts[1]",
       [](MDataBlock& b) { return b.outputValue(plug("h.items[4].counts[1]")); }},
      {"an element a builder added", "a.inArray[5]",
       [&builder](MDataBlock& b) {
         MArrayDataHandle array = b.outputArrayValue(attributeOf("a", "inArray"));
         builder.emplace(array.builder());
         MDataHandle added = builder->addElement(5);
         added.set(5.0);
         EXPECT_TRUE(array.set(*builder));
         return added;
       }},
  };
  struct Move {
    const char* what;
    const char* mel;
    bool otherTime;
  };
  std::string dynamic;
  for (int k = 0; k < 40; ++k)
    dynamic += "addAttr -ln extra" + std::to_string(k) + " -at double a; addAttr -ln extra" + std::to_string(k) +
               " -at double h;";
  const Move moves[] = {
      {"dynamic attributes added", dynamic.c_str(), false},
      {"elements added before", "setAttr a.inArray[0] 0; setAttr a.inArray[1] 1; setAttr a.inArray[3] 3; "
                                "setAttr h.items[0].weight 0; setAttr h.items[1].weight 1; setAttr h.items[3].weight 3; "
                                "setAttr h.items[4].counts[0] 10", false},
      {"an element added and removed before", "setAttr a.inArray[3] 3; undo; setAttr h.items[3].weight 3; undo", false},
      {"evaluation at another time", "", true},
  };
  for (const Move& m : moves)
    for (const Held& h : held) {
      SCOPED_TRACE(std::string(h.what) + ", " + m.what);
      MayaStandin::newScene();
      ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode holderNode -n h; setAttr a.inArray[2] 2; "
                      "setAttr a.inArray[4] 4; setAttr a.inArray[6] 6; setAttr a.inCompound.childB 0.25; "
                      "setAttr h.items[2].weight 2; setAttr h.items[4].weight 4; setAttr h.items[4].counts[0] 10; "
                      "setAttr h.items[4].counts[1] 11"));
      const std::string name = std::string(h.plug).substr(0, 1);
      MDataBlock block = blockOf(name);
      MDataHandle handle = h.make(block);
      MArrayDataHandle counts(
          [&] {
            MArrayDataHandle items = blockOf("h").outputArrayValue(HolderNode::items);
            EXPECT_TRUE(items.jumpToElement(4));
            return items.outputValue().child(HolderNode::counts);
          }());
      EXPECT_EQ(handle.asDouble(), plug(h.plug).asDouble());
      if (m.otherTime)
        plug("a.outSum").asDouble(MDGContext(MTime(7.0, MTime::uiUnit())));
      else
        ASSERT_TRUE(mel(m.mel));
      EXPECT_EQ(handle.asDouble(), plug(h.plug).asDouble());
      EXPECT_EQ(handle.asInt(), static_cast<int>(plug(h.plug).asDouble()));
      handle.set(42.5);
      handle.setClean();
      EXPECT_EQ(plug(h.plug).asDouble(), 42.5);
      EXPECT_EQ(counts.elementCount(), plug("h.items[4].counts").numElements());
      ASSERT_TRUE(counts.jumpToElement(1));
      EXPECT_EQ(counts.inputValue().asDouble(), plug("h.items[4].counts[1]").asDouble());
      if (builder) {  // once the builder goes, its element's handle is a null one
        builder.reset();
        EXPECT_EQ(handle.asDouble(), 0.0);
        handle.set(1.0);
        EXPECT_EQ(plug(h.plug).asDouble(), 42.5);
      }
    }
  MayaStandin::newScene();
  EXPECT_TRUE(plugin.deregisterNode(MTypeId(0x7E0A2)));
}

// A builder's element given to an array below another array's element is
// followed while the builder lives; once that outer element is removed, its
// handle is a null one (the sanitizer build checks that nothing freed is read).
TEST_F(Graph, ABuildersElementBelowARemovedElementReadsAsNull) {
  MObject none;
  MFnPlugin plugin(none);
  ASSERT_TRUE(plugin.registerNode("holderNode", MTypeId(0x7E0A2), HolderNode::creator, HolderNode::initialize));
  {
    ASSERT_TRUE(mel("createNode holderNode -n h; setAttr h.items[4].counts[0] 10"));
    MDataBlock block = blockOf("h");
    MArrayDataHandle items = block.outputArrayValue(HolderNode::items);
    ASSERT_TRUE(items.jumpToElement(4));
    MArrayDataHandle counts(items.outputValue().child(HolderNode::counts));
    MArrayDataBuilder builder = counts.builder();
    MDataHandle added = builder.addElement(3);
    added.set(3.0);
    ASSERT_TRUE(counts.set(builder));
    ASSERT_TRUE(mel("setAttr h.items[1].weight 1"));  // the outer elements move
    EXPECT_EQ(added.asDouble(), 3.0);
    EXPECT_EQ(plug("h.items[4].counts[3]").asDouble(), 3.0);
    MDGModifier mod;
    ASSERT_TRUE(mod.removeMultiInstance(plug("h.items[4]"), true));
    ASSERT_TRUE(mod.doIt());
    EXPECT_EQ(added.asDouble(), 0.0);
    added.set(5.0);
    EXPECT_EQ(plug("h.items").numElements(), 1u);
  }
  MayaStandin::newScene();
  EXPECT_TRUE(plugin.deregisterNode(MTypeId(0x7E0A2)));
}

// A chain of plain links with a node in the middle that overrides
// setDependentsDirty: dirt reaches every link and asks that node once, and
// a pull computes each link once, the first link finishing first.
// Oracle: each keeping link adds 1; the fixture node adds inInt (2) and
// resetIn (7) to its inDouble.
TEST_F(Graph, AChainThroughAHookNodeDirtiesAndComputesEachLinkOnce) {
  MObject none;
  MFnPlugin plugin(none);
  ASSERT_TRUE(plugin.registerNode("keepingNode", MTypeId(0x7E0A1), KeepingNode::creator, KeepingNode::initialize));
  std::string script = "createNode fixtureNode -n f;";
  for (int k = 0; k < 10; ++k) script += "createNode keepingNode -n k" + std::to_string(k) + ";";
  for (int k = 1; k < 10; ++k)
    script += k == 5 ? std::string("connectAttr k4.keepOut f.inDouble; connectAttr f.outSum k5.keepIn;")
                     : "connectAttr k" + std::to_string(k - 1) + ".keepOut k" + std::to_string(k) + ".keepIn;";
  ASSERT_TRUE(mel(script));
  EXPECT_EQ(get("k9.keepOut"), "19");
  ASSERT_TRUE(mel("fixtureLog -clear -dirty on"));
  MayaStandin::setComputeLogging(true);
  MayaStandin::clearComputeLog();
  ASSERT_TRUE(mel("setAttr k0.keepIn 0.5"));
  EXPECT_EQ(fixtureLog(), (std::vector<std::string>{"dirty ind 3"}));  // outSum, outNoClean, outUnknown
  EXPECT_EQ(get("k9.keepOut"), "19.5");
  std::vector<std::string> order;
  for (const MayaStandin::ComputeEntry& e : MayaStandin::computeLog()) order.push_back(e.node + "." + e.plug);
  std::vector<std::string> expected;
  for (int k = 0; k < 10; ++k) {
    expected.push_back("k" + std::to_string(k) + ".ko");
    if (k == 4) expected.push_back("f.os");
  }
  EXPECT_EQ(order, expected);
  EXPECT_EQ(get("k4.keepOut"), "5.5");
  EXPECT_EQ(get("f.outSum"), "14.5");
  MayaStandin::setComputeLogging(false);
  ASSERT_TRUE(mel("fixtureLog -dirty off"));
  KeepingNode::kept = MPlug();
  MayaStandin::newScene();
  EXPECT_TRUE(plugin.deregisterNode(MTypeId(0x7E0A1)));
}

// An array read while all its elements were clean is not looked at again
// until something could have dirtied one; each of these does, and the next
// read computes what it left dirty.
TEST_F(Graph, AnArrayReadAgainPullsTheElementsDirtiedSinceTheLastRead) {
  struct Case {
    const char* change;
    std::vector<std::string> computes;  // of the read after the change
  };
  const Case cases[] = {
      {"dgdirty a.outArray[1]", {"compute oar[1]"}},
      {"setAttr a.inArray[1] 5", {"compute oar"}},
      {"connectAttr b.outSum a.outArray[1]", {"compute os"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    MayaStandin::newScene();
    ASSERT_TRUE(mel("createNode fixtureNode -n a; createNode fixtureNode -n b; setAttr a.inArray[0] 1; "
                    "setAttr a.inArray[1] 2"));
    const MObject outArray = attributeOf("a", "outArray");
    const auto read = [&] {
      MDataBlock block = blockOf("a");
      MArrayDataHandle h = block.inputArrayValue(outArray);
      return h.elementCount();
    };
    EXPECT_EQ(read(), 2u);
    fixtureLog();
    EXPECT_EQ(read(), 2u);  // all clean: nothing runs
    EXPECT_EQ(fixtureLog(), std::vector<std::string>{});
    ASSERT_TRUE(mel(c.change));
    fixtureLog();
    read();
    EXPECT_EQ(fixtureLog(), c.computes);
  }
}

}  // namespace
