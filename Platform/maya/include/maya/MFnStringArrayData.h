#pragma once
// Data objects holding an array of strings; array() views the object's storage.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MStringArray.h>

class MFnStringArrayData : public MFnData {
public:
  MFnStringArrayData();
  MFnStringArrayData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnStringArrayData();
  MFn::Type type() const override;
  MObject create(const MStringArray& array, MStatus* ReturnStatus = NULL);
  MObject create(MStatus* ReturnStatus = NULL);
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  MStringArray array(MStatus* ReturnStatus = NULL);
  MStatus set(const MStringArray& array);
};
