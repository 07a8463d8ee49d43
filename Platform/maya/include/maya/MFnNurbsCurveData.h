/*
 * Creates an empty curve data object, which can then be passed as parentOrOwner to
 * MFnNurbsCurve::create() to receive the curve.
 */
#pragma once
// Curve data objects.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MMatrix.h>

class MFnNurbsCurveData : public MFnData {
public:
  MFnNurbsCurveData();
  MFnNurbsCurveData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnNurbsCurveData();
  MFn::Type type() const override;
  MObject create(MStatus* ReturnStatus = NULL);
};
