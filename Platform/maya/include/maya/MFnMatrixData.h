/*
 * Creates, reads and replaces the matrix in a data object.
 */
#pragma once
// Data objects holding one matrix.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MMatrix.h>

class MFnMatrixData : public MFnData {
public:
  MFnMatrixData();
  MFnMatrixData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnMatrixData();
  MFn::Type type() const override;
  MObject create(const MMatrix& matrix, MStatus* ReturnStatus = NULL);
  MObject create(MStatus* ReturnStatus = NULL);
  // Returns a reference, so copy the matrix if the old value is still needed after set().
  const MMatrix& matrix(MStatus* ReturnStatus = NULL) const;
  MStatus set(const MMatrix& matrix);
};
