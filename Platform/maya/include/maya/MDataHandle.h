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
      : fSlot(nullptr), fAttr(nullptr), fNode(nullptr), fGeneration(0), fRoot(nullptr), fPath(), fDepth(0),
        fFlags(0) {}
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
        fRoot(reinterpret_cast<mstandin::Slot*>(slot)), fPath(), fDepth(0), fFlags(flags) {}
  mstandin::SlotHead* head() const { return reinterpret_cast<mstandin::SlotHead*>(fSlot); }
  // True while fSlot is where the slot is.
  bool fresh() const { return fGeneration == 0 || fGeneration == mstandin::gStorageGeneration; }
  // The slot where it is now (null when it is gone), for the paths off the inline ones.
  mstandin::Slot* live() const { return fGeneration == 0 ? fSlot : found(); }
  // The same for the inline paths: a copy finds the slot, so that the handle
  // itself never has its address taken and can stay in registers.
  mstandin::Slot* liveInline() const { return fresh() ? fSlot : MDataHandle(*this).found(); }
  mstandin::Slot* found() const;
  // The slot, as the handle last found it.
  mutable mstandin::Slot* fSlot;
  mstandin::AttrDef* fAttr;
  mstandin::NodeRec* fNode;
  // A slot at or below an array element moves when the elements change.
  // For one, gStorageGeneration when fSlot was found, and the way to it from
  // a slot that does not move: fRoot, then the steps in fPath from the last
  // one in, each an element's logical index (>= 0) or a child (-1 - its
  // index). 0 for a slot that does not move (fRoot is fSlot then).
  mutable std::uint64_t fGeneration;
  mstandin::Slot* fRoot;
  std::int32_t fPath[4];  // innermost first
  std::uint8_t fDepth;    // steps in fPath; more than 4: the slot cannot be found again
  mutable std::uint8_t fFlags;
  // The paths off the inline ones, given fields rather than the handle so
  // that an inline handle need not live in memory.
  static double& slowDouble(mstandin::Slot* slot);
  static void setNumberSlow(mstandin::Slot* slot, mstandin::AttrDef* attr, mstandin::NodeRec* node, double value);
  static void setCleanSlow(mstandin::Slot* slot, mstandin::AttrDef* attr);
};
