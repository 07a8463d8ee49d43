/*
 * Creates matrix attributes and handles their default value.
 */
#pragma once
// Matrix attributes.

#include <maya/MFnAttribute.h>
#include <maya/MMatrix.h>
#include <maya/MTypes.h>

class MFnMatrixAttribute : public MFnAttribute {
public:
  enum Type { kFloat = 0, kDouble = 1 };

  MFnMatrixAttribute();
  MFnMatrixAttribute(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnMatrixAttribute();
  MFn::Type type() const override;
  // matrixType comes before the status, so a caller who wants the status must name the type too.
  // Defaults are passed as MMatrix for both types.
  MObject create(const MString& fullName, const MString& briefName, MFnMatrixAttribute::Type matrixType = MFnMatrixAttribute::kDouble, MStatus* ReturnStatus = NULL);
  MStatus setDefault(const MMatrix& matrix);
  MStatus getDefault(MMatrix& matrix);
};
