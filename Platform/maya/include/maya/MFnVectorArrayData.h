#pragma once
// Data objects holding an array of vectors; array() views the object's storage.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MVectorArray.h>

class MFnVectorArrayData : public MFnData {
public:
  MFnVectorArrayData();
  MFnVectorArrayData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnVectorArrayData();
  MFn::Type type() const override;
  MObject create(const MVectorArray& array, MStatus* ReturnStatus = NULL);
  MObject create(MStatus* ReturnStatus = NULL);
  unsigned int length(MStatus* ReturnStatus = NULL) const;
  MVectorArray array(MStatus* ReturnStatus = NULL);
  MStatus copyTo(MVectorArray& destination) const;
  MStatus set(const MVectorArray& array);
};
