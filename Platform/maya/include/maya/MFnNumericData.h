/*
 * Names the numeric types and stores a pair or triple of numbers in a data object.
 */
#pragma once
// Numeric value kinds, and data objects holding a small numeric tuple.

#include <maya/MFnData.h>
#include <maya/MTypes.h>

class MFnNumericData : public MFnData {
public:
  // The int names are aliases of the long ones, for example kInt and kLong are both 7, so a switch
  // cannot have a case for both. Inside this class the name hides MFnData::Type.
  enum Type {
    kInvalid = 0,
    kBoolean = 1,
    kByte = 2,
    kChar = 3,
    kShort = 4,
    k2Short = 5,
    k3Short = 6,
    kLong = 7,
    kInt = kLong,
    k2Long = 8,
    k2Int = k2Long,
    k3Long = 9,
    k3Int = k3Long,
    kInt64 = 10,
    kFloat = 11,
    k2Float = 12,
    k3Float = 13,
    kDouble = 14,
    k2Double = 15,
    k3Double = 16,
    k4Double = 17,
    kAddr = 18,
    kLast = 19
  };

  MFnNumericData();
  MFnNumericData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnNumericData();
  MFn::Type type() const override;
  MObject create(MFnNumericData::Type dataType, MStatus* ReturnStatus = NULL);
  MFnNumericData::Type numericType(MStatus* ReturnStatus = NULL);
  // The number and types of the variables choose the overload: two ints or three doubles, with no
  // conversion.
  MStatus getData(int& value1, int& value2);
  MStatus getData(double& value1, double& value2, double& value3);
  MStatus setData(int value1, int value2);
  MStatus setData(double value1, double value2, double value3);
};
