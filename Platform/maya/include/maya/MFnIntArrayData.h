/*
 * Creates, reads and replaces an array of ints held in a data object.
 */
#pragma once
// Data objects holding an array of ints; array() views the object's storage.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MIntArray.h>

class MFnIntArrayData : public MFnData {
public:
  MFnIntArrayData();
  MFnIntArrayData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnIntArrayData();
  MFn::Type type() const override;
  MObject create(const MIntArray& array, MStatus* ReturnStatus = NULL);
  MObject create(MStatus* ReturnStatus = NULL);
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  // Remains tied to the data object although returned by value; copyTo() fills an array the caller
  // owns instead.
  MIntArray array(MStatus* ReturnStatus = NULL);
  MStatus copyTo(MIntArray& destination) const;
  MStatus set(const MIntArray& array);
};
