/*
 * Gives tests a node whose compute and internal-value callbacks can succeed or fail on demand. A
 * test registers the node, sets the static mode and then evaluates the output, which doubles the
 * input or fails in the chosen way. The mode is shared by all instances, so it stays in force
 * until it is set again.
 */
#pragma once
// A small node type for the utilities' tests, registered once per process:
// utilNode with a double input, a float array, a hash pair and an array of
// hash pairs, and an output whose computeImpl behaves as `mode` says.

#include <stdexcept>
#include <string>

#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya_standin/Messages.h>
#include <maya_standin/Session.h>
#include <maya_standin/TestHooks.h>

#include "Maya/qMayaUtils/MPxNodeBase.h"
#include "Maya/qMayaUtils/StatusChecker.h"

namespace mayautils_test {

class UtilNode : public MPxNodeBase {
public:
  enum class Mode { Compute, FailCheck, Throw, ThrowInt, ThrowLogic };
  static Mode mode;
  static MObject value, weights, hash, hashes, out, kept;
  static void* creator() { return new UtilNode; }
  static MStatus initialize() {
    MFnNumericAttribute n;
    value = n.create("value", "v", MFnNumericData::kDouble, 1.0);
    // setArray and the other setters act on the attribute created last, so each must directly
    // follow its own create call.
    weights = n.create("weights", "w", MFnNumericData::kFloat, 1.0);
    n.setArray(true);
    hash = n.create("hash", "h", MFnNumericData::k2Int, 0);
    hashes = n.create("hashes", "hs", MFnNumericData::k2Int, 0);
    n.setArray(true);
    n.setUsesArrayDataBuilder(true);
    out = n.create("out", "o", MFnNumericData::kDouble, 0.0);
    kept = n.create("kept", "k", MFnNumericData::kDouble, 0.0);
    n.setInternal(true);
    for (MObject* a : {&value, &weights, &hash, &hashes, &out, &kept}) addAttribute(*a);
    // Both attributes have to be added before this link between them can be made.
    return attributeAffects(value, out);
  }
  MStatus computeImpl(const MPlug& plug, MDataBlock& block) override {
    // Any other plug is declined before the mode is looked at, so the failures arise for the
    // output alone.
    if (plug != out) return MStatus::kUnknownParameter;
    switch (mode) {
      case Mode::FailCheck: QSTATUS = MayaStandin::statusWithDetail(MStatus::kInvalidParameter, "boom"); break;
      case Mode::Throw: throw std::runtime_error("engine said no");
      case Mode::ThrowInt: throw 3;
      case Mode::ThrowLogic: throw std::logic_error("lost text");
      case Mode::Compute: break;
    }
    // With the default input of 1.0 the output is 2.0.
    block.outputValue(out).set(2.0 * block.inputValue(value).asDouble());
    block.setClean(plug);
    return MStatus::kSuccess;
  }
  bool setInternalValueImpl(const MPlug& plug, const MDataHandle&) override {
    // This throws whatever the mode is, but only for the attribute marked internal.
    if (plug == kept) throw std::runtime_error("cannot keep it");
    return false;
  }
};

inline void registerUtilNode() {
  // The static initialiser runs once, so later calls don't try to register the same name and id
  // again.
  static const bool done = [] {
    MObject none;
    MFnPlugin plugin(none);
    return static_cast<bool>(plugin.registerNode("utilNode", MTypeId(0x7D001), UtilNode::creator, UtilNode::initialize));
  }();
  (void)done;
}

}  // namespace mayautils_test
