#pragma once
// A handle onto one value of a node's data block: an attribute's value in the
// evaluation's store. Writes clean nothing until setClean().

#include <maya/MAngle.h>
#include <maya/MDistance.h>
#include <maya/MFloatVector.h>
#include <maya/MFnData.h>
#include <maya/MFnNumericData.h>
#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MString.h>
#include <maya/MTime.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MPxData;
class MPlug;

class MDataHandle {
public:
  MDataHandle()
      : fSlot(nullptr), fAttr(nullptr), fNode(nullptr), fGeneration(0), fRoot(nullptr), fWay(), fFlags(0) {}
  MDataHandle(const MDataHandle& other) = default;
  MDataHandle& operator=(const MDataHandle& other) = default;

  bool isNumeric() const;
  bool isGeneric(bool& isNumeric, bool& isNull) const;
  MFnNumericData::Type numericType() const;
  MFnData::Type type() const;
  MTypeId typeId() const;
  MObject attribute();
  MObject data();

  bool& asBool() const;
  char& asChar() const;
  unsigned char& asUChar() const;
  short& asShort() const;
  int& asInt() const;
  void*& asAddr() const;
  float& asFloat() const;
  double& asDouble() const {
    if (__builtin_expect((fFlags & mstandin::kHandleDouble) && fresh(), 1)) return head()->u.d;
    return slowDouble(liveInline());
  }
  MDistance asDistance() const;
  MAngle asAngle() const;
  MTime asTime() const;
  int2& asInt2() const;
  float3& asFloat3() const;
  double3& asDouble3() const;
  MVector& asVector() const;
  MFloatVector& asFloatVector() const;
  MMatrix& asMatrix() const;
  MString& asString() const;
  MObject asMesh() const;
  MObject asMeshTransformed() const;
  MObject asNurbsCurve() const;
  MObject asNurbsCurveTransformed() const;
  MPxData* asPluginData() const;
  const MMatrix& geometryTransformMatrix() const;

  void set(bool value);
  void set(char value);
  void set(short value);
  void set(int value);
  void set(float value);
  void set(double value) {
    if ((fFlags & mstandin::kHandleDouble) && fresh())
      head()->u.d = (fFlags & mstandin::kHandleFloat) ? static_cast<double>(static_cast<float>(value)) : value;
    else
      setNumberSlow(liveInline(), fAttr, fNode, value);
  }
  void set(const MMatrix& value);
  void set(int value1, int value2);
  void set(double value1, double value2, double value3);
  void set(float value1, float value2, float value3);
  void set(const MVector& value);
  void set(const MFloatVector& value);
  void set(const MDistance& value);
  void set(const MAngle& value);
  void set(const MTime& value);
  void set(const MString& value);
  MStatus set(const MObject& data);
  MStatus set(MPxData* data);
  void setBool(bool value);
  void setShort(short value);
  void setInt(int value);
  void setFloat(float value);
  void setDouble(double value);
  void setMMatrix(const MMatrix& value);
  void setMTime(const MTime& value);
  void setMDistance(const MDistance& value);
  void setMAngle(const MAngle& value);
  void setString(const MString& value);
  MStatus setMObject(const MObject& data);
  MStatus setMPxData(MPxData* data);
  MStatus copy(const MDataHandle& src);
  void setClean() {
    if ((fFlags & mstandin::kHandleLeaf) && fresh())
      head()->flags &= static_cast<std::uint8_t>(~mstandin::SlotHead::kDirty);
    else
      setCleanSlow(liveInline(), fAttr);
  }
  MDataHandle child(const MPlug& plug);
  MDataHandle child(const MObject& attribute);

private:
  friend struct mstandin::Access;
  friend class MDataBlock;
  friend class MArrayDataHandle;
  // A handle onto a slot that never moves.
  MDataHandle(mstandin::SlotHead* slot, mstandin::AttrDef* attr, mstandin::NodeRec* node, std::uint8_t flags)
      : fSlot(reinterpret_cast<mstandin::Slot*>(slot)), fAttr(attr), fNode(node), fGeneration(0),
        fRoot(reinterpret_cast<mstandin::Slot*>(slot)), fWay(), fFlags(flags) {}
  mstandin::SlotHead* head() const { return reinterpret_cast<mstandin::SlotHead*>(fSlot); }
  // True while fSlot is where the slot is.
  bool fresh() const { return fGeneration == 0 || fGeneration == mstandin::gStorageGeneration; }
  // The slot where it is now (null when it is gone), for the paths off the inline ones.
  mstandin::Slot* live() const { return fGeneration == 0 ? fSlot : found(); }
  // The same for the inline paths: a copy finds the slot, so that the handle
  // itself never has its address taken and can stay in registers.
  mstandin::Slot* liveInline() const { return fresh() ? fSlot : MDataHandle(*this).found(); }
  mstandin::Slot* found() const;
  // The steps of the way (more than four: it cannot be followed) and one of them, innermost first.
  int depth() const { return fFlags >> mstandin::kHandleDepthShift; }
  std::int32_t step(int i) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(fWay[i >> 1] >> ((i & 1) * 32)));
  }
  // Makes this handle's way the way of `outer` with `innermost` after it.
  void wayBelow(const MDataHandle& outer, std::int32_t innermost) {
    fWay[0] = static_cast<std::uint32_t>(innermost) | outer.fWay[0] << 32;
    fWay[1] = outer.fWay[0] >> 32 | outer.fWay[1] << 32;
    const int d = outer.depth() < 5 ? outer.depth() + 1 : 5;
    fFlags = static_cast<std::uint8_t>((fFlags & mstandin::kHandleFlagBits) | d << mstandin::kHandleDepthShift);
  }
  // The slot, as the handle last found it.
  mutable mstandin::Slot* fSlot;
  mstandin::AttrDef* fAttr;
  mstandin::NodeRec* fNode;
  // A slot at or below an array element moves when the elements change.
  // For one, gStorageGeneration when fSlot was found, and the way to it from
  // a slot that does not move: fRoot, then the steps in fWay from the last
  // one in, each an element's logical index (>= 0) or a child (-1 - its
  // index). 0 for a slot that does not move (fRoot is fSlot then).
  mutable std::uint64_t fGeneration;
  mstandin::Slot* fRoot;
  std::uint64_t fWay[2];  // four steps of 32 bits, the innermost in the low half of the first
  mutable std::uint8_t fFlags;  // HandleFlag bits, and the way's depth above them
  // The paths off the inline ones, given fields rather than the handle so
  // that an inline handle need not live in memory.
  static double& slowDouble(mstandin::Slot* slot);
  static void setNumberSlow(mstandin::Slot* slot, mstandin::AttrDef* attr, mstandin::NodeRec* node, double value);
  static void setCleanSlow(mstandin::Slot* slot, mstandin::AttrDef* attr);
};
