/*
 * Addresses one attribute on one node, then reads, writes, navigates or queries it. The path is
 * stored inline as up to four steps, and fDepth tells how many are in use. Navigation calls such
 * as child(), parent() and array() return new plugs, whereas selectAncestorLogicalIndex() changes
 * this one. Values can be read with getValue() or the as...() calls and written with setValue() or
 * the typed setters.
 */
#pragma once
// A plug: a node plus a path of (attribute, logical index) steps, such as
// weightList[2].weights[7]. A thin handle; it keeps its node alive.

#include <maya/MAngle.h>
#include <maya/MDGContext.h>
#include <maya/MDistance.h>
#include <maya/MObject.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <maya/MTypes.h>

// Forward declarations suffice here, and MPlugArray.h itself includes this header. Code that calls
// asMDataHandle() needs the full MDataHandle type, since it is returned by value.
class MPlugArray;
class MIntArray;
class MDataHandle;

class MPlug {
public:
  enum MValueSelector { kAll = 0, kNonDefault = 1, kChanged = 2, kLastAttrSelector = 3 };

  // Step() zeroes a slot, giving a null attribute and index 0, not -1. It is fDepth == 0 that
  // marks the plug as empty.
  MPlug() : fNode(nullptr), fDepth(0) { fSteps[0] = fSteps[1] = fSteps[2] = fSteps[3] = Step(); }
  MPlug(const MPlug& other);
  MPlug(const MObject& node, const MObject& attribute);
  ~MPlug() {
    // The inline test spares an empty plug the call; otherwise the plug's hold on its node is
    // given up here.
    if (fNode) releaseNode();
  }
  MPlug& operator=(const MPlug& other);
  bool operator==(const MPlug& other) const;
  // Compares the attribute of the last step and ignores node and indices: weights[2] and
  // weights[7] both equal the weights attribute.
  bool operator==(const MObject& attribute) const {
    // An attribute's definition begins with its object's head: the same address.
    const mstandin::ObjectHead* o = attribute.fObject;
    // A null or non-attribute object becomes nullptr here, so its address is not mistaken for an
    // attribute's.
    const void* a = o && o->kind == mstandin::ObjectHead::Kind::Attribute ? o : nullptr;
    // Testing fDepth first keeps an empty plug from indexing fSteps[-1]; such a plug compares
    // unequal even to a null object.
    return fDepth && static_cast<const void*>(fSteps[fDepth - 1].attr) == a;
  }
  bool operator!=(const MPlug& other) const;
  bool operator!=(const MObject& attribute) const { return !(*this == attribute); }

  bool isNull(MStatus* ReturnStatus = NULL) const;
  MObject attribute(MStatus* ReturnStatus = NULL) const;
  MObject node(MStatus* ReturnStatus = NULL) const;
  MString name(MStatus* ReturnStatus = NULL) const;
  MString partialName(bool includeNodeName = false, bool includeNonMandatoryIndices = false, bool includeInstancedIndices = false, bool useAlias = false, bool useFullAttributePath = false, bool useLongNames = false, MStatus* ReturnStatus = NULL) const;
  MString info(MStatus* ReturnStatus = NULL) const;

  bool isArray(MStatus* ReturnStatus = NULL) const;
  bool isElement(MStatus* ReturnStatus = NULL) const;
  bool isCompound(MStatus* ReturnStatus = NULL) const;
  bool isChild(MStatus* ReturnStatus = NULL) const;
  bool isDynamic(MStatus* ReturnStatus = NULL) const;
  bool isNetworked(MStatus* ReturnStatus = NULL) const;
  bool isConnected(MStatus* ReturnStatus = NULL) const;
  bool isDestination(MStatus* ReturnStatus = NULL) const;
  bool isSource(MStatus* ReturnStatus = NULL) const;
  bool isLocked(MStatus* ReturnStatus = NULL) const;
  MStatus setLocked(bool locked);
  bool isKeyable(MStatus* ReturnStatus = NULL) const;
  MStatus setKeyable(bool keyable);
  bool isChannelBox(MStatus* ReturnStatus = NULL) const;
  MStatus setChannelBox(bool channelBox);
  bool isDefaultValue(MStatus* ReturnStatus = NULL) const;

  // Logical indices are the sparse numbers users see, physical ones count existing elements. With
  // elements 2 and 7 present, numElements() is 2 and physical index 1 is logical index 7.
  unsigned int logicalIndex(MStatus* ReturnStatus = NULL) const;
  // May name an element that does not exist yet, so getting a plug back does not prove that the
  // element is there.
  MPlug elementByLogicalIndex(unsigned int logicalIndex, MStatus* ReturnStatus = NULL) const;
  MPlug elementByPhysicalIndex(unsigned int physicalIndex, MStatus* ReturnStatus = NULL) const;
  unsigned int numElements(MStatus* ReturnStatus = NULL) const;
  // Evaluates the array before counting, where numElements() may report a count that is out of
  // date.
  unsigned int evaluateNumElements(MStatus* ReturnStatus = NULL) const;
  // Fills indices with the logical indices in use and returns how many there are; use it to visit
  // sparse arrays without touching the gaps.
  int getExistingArrayAttributeIndices(MIntArray& indices, MStatus* ReturnStatus = NULL);
  unsigned int numChildren(MStatus* ReturnStatus = NULL) const;
  MPlug child(const MObject& attribute, MStatus* ReturnStatus = NULL) const;
  MPlug child(unsigned int index, MStatus* ReturnStatus = NULL) const;
  // Goes from a compound's child to the compound, while array() goes from an element to its array.
  // From weightList[2].weights[7], array() gives weightList[2].weights, whose parent() is
  // weightList[2].
  MPlug parent(MStatus* ReturnStatus = NULL) const;
  MPlug array(MStatus* ReturnStatus = NULL) const;
  // Fills in the index of an enclosing array. A plug built from a node and the weights attribute
  // does not yet say which weightList element is meant; selecting 2 for weightList settles it.
  MStatus selectAncestorLogicalIndex(unsigned int index, const MObject& attribute = MObject::kNullObj);
  unsigned int numConnectedElements(MStatus* ReturnStatus = NULL) const;
  unsigned int numConnectedChildren(MStatus* ReturnStatus = NULL) const;

  // asDst asks for connections in which this plug is the destination, and so returns its source;
  // asSrc returns the plugs it feeds.
  bool connectedTo(MPlugArray& array, bool asDst, bool asSrc, MStatus* ReturnStatus = NULL) const;
  MPlug source(MStatus* ReturnStatus = NULL) const;
  bool destinations(MPlugArray& theDestinations, MStatus* ReturnStatus = NULL) const;

  // Reading can trigger evaluation of the plug. The default context means the current time.
  MStatus getValue(MObject& value, const MDGContext& context = MDGContext::fsNormal) const;
  MStatus getValue(double& value, const MDGContext& context = MDGContext::fsNormal) const;
  MStatus getValue(float& value, const MDGContext& context = MDGContext::fsNormal) const;
  MStatus getValue(int& value, const MDGContext& context = MDGContext::fsNormal) const;
  MStatus getValue(short& value, const MDGContext& context = MDGContext::fsNormal) const;
  MStatus getValue(bool& value, const MDGContext& context = MDGContext::fsNormal) const;
  MStatus getValue(MString& value, const MDGContext& context = MDGContext::fsNormal) const;
  MStatus getValue(MTime& value, const MDGContext& context = MDGContext::fsNormal) const;

  bool asBool(MStatus* ReturnStatus = NULL) const;
  bool asBool(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  char asChar(MStatus* ReturnStatus = NULL) const;
  short asShort(MStatus* ReturnStatus = NULL) const;
  short asShort(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  int asInt(MStatus* ReturnStatus = NULL) const;
  int asInt(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  float asFloat(MStatus* ReturnStatus = NULL) const;
  float asFloat(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  double asDouble(MStatus* ReturnStatus = NULL) const;
  double asDouble(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  MTime asMTime(MStatus* ReturnStatus = NULL) const;
  MTime asMTime(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  MDistance asMDistance(MStatus* ReturnStatus = NULL) const;
  MAngle asMAngle(MStatus* ReturnStatus = NULL) const;
  MString asString(MStatus* ReturnStatus = NULL) const;
  MString asString(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  MObject asMObject(MStatus* ReturnStatus = NULL) const;
  MObject asMObject(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  // The caller must hand the returned handle back to destructHandle() on this plug when done.
  MDataHandle asMDataHandle(MStatus* ReturnStatus = NULL) const;
  MDataHandle asMDataHandle(const MDGContext& context, MStatus* ReturnStatus = NULL) const;
  void destructHandle(MDataHandle& handle) const;

  MStatus setValue(bool value);
  MStatus setValue(char value);
  MStatus setValue(short value);
  MStatus setValue(int value);
  MStatus setValue(float value);
  MStatus setValue(double value);
  MStatus setValue(const MString& value);
  // Without this overload a string literal would pick setValue(bool), because pointer to bool is a
  // built-in conversion and is preferred over constructing an MString.
  MStatus setValue(const char* value);
  MStatus setValue(const MObject& value);
  MStatus setValue(const MTime& value);
  MStatus setValue(const MDistance& value);
  MStatus setValue(const MAngle& value);
  MStatus setValue(MDataHandle& handle);
  MStatus setBool(bool value);
  MStatus setShort(short value);
  MStatus setInt(int value);
  MStatus setFloat(float value);
  MStatus setDouble(double value);
  MStatus setString(const MString& value);
  MStatus setMObject(const MObject& value);
  MStatus setMTime(const MTime& value);
  MStatus setMDistance(const MDistance& value);
  MStatus setMAngle(const MAngle& value);
  MStatus setMDataHandle(MDataHandle& handle);

private:
  friend struct mstandin::Access;
  // Twelve bytes a step: a plug fills one cache line.
  struct __attribute__((packed, aligned(4))) Step {
    // Packing puts some of these pointers at addresses that are not multiples of 8 (the second
    // step starts at offset 20), so copy attr by value and don't bind a pointer or reference to
    // it.
    mstandin::AttrDef* attr;
    int index;  // logical index, -1 for the whole array or a plain attribute
  };
  void releaseNode();
  mstandin::NodeRec* fNode;
  // With 8-byte pointers the sizes are 8 for fNode, 48 for the steps and 1 for fDepth: 57, padded
  // to 64. Unpacked steps of 16 bytes would bring the plug to 80.
  Step fSteps[4];
  // The last step is fSteps[fDepth - 1]. For weightList[2].weights[7] the depth is 2, with index 2
  // in the first step and 7 in the second.
  unsigned char fDepth;
};
