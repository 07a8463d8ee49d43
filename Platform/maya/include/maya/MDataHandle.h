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
      : fSlot(nullptr), fAttr(nullptr), fNode(nullptr), fDouble(nullptr), fWritable(false), fFloat(false), fLeaf(false) {}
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
  double& asDouble() const { return __builtin_expect(fDouble != nullptr, 1) ? *fDouble : slowDouble(fSlot); }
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
    if (fDouble)
      *fDouble = fFloat ? static_cast<double>(static_cast<float>(value)) : value;
    else
      setNumberSlow(fSlot, fAttr, fNode, value);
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
    if (fLeaf)
      reinterpret_cast<mstandin::SlotHead*>(fSlot)->flags &= static_cast<std::uint8_t>(~mstandin::SlotHead::kDirty);
    else
      setCleanSlow(fSlot, fAttr);
  }
  MDataHandle child(const MPlug& plug);
  MDataHandle child(const MObject& attribute);

private:
  friend struct mstandin::Access;
  friend class MDataBlock;
  friend class MArrayDataHandle;
  MDataHandle(mstandin::Slot* slot, mstandin::AttrDef* attr, mstandin::NodeRec* node, double* value, bool writable,
              bool isFloat, bool leaf)
      : fSlot(slot), fAttr(attr), fNode(node), fDouble(value), fWritable(writable), fFloat(isFloat), fLeaf(leaf) {}
  mstandin::Slot* fSlot;
  mstandin::AttrDef* fAttr;
  mstandin::NodeRec* fNode;
  double* fDouble;  // the slot's number when the attribute only ever holds doubles
  bool fWritable;
  bool fFloat;  // with fDouble: the attribute stores floats, so a set rounds
  bool fLeaf;   // the slot can have no elements or children: cleaning it is one flag
  // The paths off the inline ones, given fields rather than the handle so
  // that an inline handle need not live in memory.
  static double& slowDouble(mstandin::Slot* slot);
  static void setNumberSlow(mstandin::Slot* slot, mstandin::AttrDef* attr, mstandin::NodeRec* node, double value);
  static void setCleanSlow(mstandin::Slot* slot, mstandin::AttrDef* attr);
};
