/*
 * Creates, reads and replaces an array of doubles held in a data object.
 */
#pragma once
// Data objects holding an array of doubles; array() views the object's storage.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MDoubleArray.h>

class MFnDoubleArrayData : public MFnData {
public:
  MFnDoubleArrayData();
  MFnDoubleArrayData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnDoubleArrayData();
  MFn::Type type() const override;
  MObject create(const MDoubleArray& array, MStatus* ReturnStatus = NULL);
  MObject create(MStatus* ReturnStatus = NULL);
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  // Returned by value yet still tied to the data object, so use copyTo() for an array that must
  // outlive it or be changed independently.
  MDoubleArray array(MStatus* ReturnStatus = NULL);
  MStatus copyTo(MDoubleArray& destination) const;
  MStatus set(const MDoubleArray& array);
};
