// A plug-in written as against a devkit: one node whose output is twice its
// input, built through find_package(Orvane) and Maya::Maya alone.
#include <maya/MDataBlock.h>
#include <maya/MDataHandle.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxNode.h>
#include <maya/MTypeId.h>

namespace {
class Doubler : public MPxNode {
public:
  static void* creator() { return new Doubler; }
  static MStatus initialize() {
    MFnNumericAttribute n;
    input = n.create("input", "in", MFnNumericData::kDouble, 0.0);
    output = n.create("output", "out", MFnNumericData::kDouble, 0.0);
    // The function set is attached to the attribute created last, so these two settings apply to
    // output and leave input writable and storable.
    n.setWritable(false);
    n.setStorable(false);
    MStatus s = addAttribute(input);
    if (s) s = addAttribute(output);
    // Both attributes must already be added; this link makes a change of input mark output dirty,
    // which leads Maya to call compute.
    if (s) s = attributeAffects(input, output);
    return s;
  }
  MStatus compute(const MPlug& plug, MDataBlock& block) override {
    // Tells Maya that this node does not compute the requested plug.
    if (plug != output) return MS::kUnknownParameter;
    MDataHandle out = block.outputValue(output);
    // Reading the input brings it up to date first; 1.5 gives 3.0.
    out.set(2.0 * block.inputValue(input).asDouble());
    out.setClean();
    return MS::kSuccess;
  }
  static MObject input, output;
  static const MTypeId id;
};
MObject Doubler::input, Doubler::output;
// Scene files identify the node type by this number, so changing it breaks saved scenes.
const MTypeId Doubler::id(0x7F0A0);
}  // namespace

PLUGIN_EXPORT MStatus initializePlugin(MObject obj) {
  MFnPlugin plugin(obj, "Consumer", "1.0", "Any");
  return plugin.registerNode("doubler", Doubler::id, Doubler::creator, Doubler::initialize);
}

PLUGIN_EXPORT MStatus uninitializePlugin(MObject obj) {
  MFnPlugin plugin(obj);
  return plugin.deregisterNode(Doubler::id);
}
