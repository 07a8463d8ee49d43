/*
 * Creates a data object from a point array, or attaches to an existing one, then reads or replaces
 * its points. Use copyTo() when the points must outlive or differ from the object's own, since
 * array() shares its storage.
 */
#pragma once
// Data objects holding an array of points; array() views the object's storage.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MPointArray.h>

class MFnPointArrayData : public MFnData {
public:
  MFnPointArrayData();
  MFnPointArrayData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnPointArrayData();
  MFn::Type type() const override;
  MObject create(const MPointArray& array, MStatus* ReturnStatus = NULL);
  MObject create(MStatus* ReturnStatus = NULL);
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  MPointArray array(MStatus* ReturnStatus = NULL);
  MStatus copyTo(MPointArray& destination) const;
  MStatus set(const MPointArray& array);
};
