/*
 * Builds curves from control vertices and knots, or from points to pass through, and then
 * evaluates them. Parameters passed to the evaluation calls lie in the range that getKnotDomain()
 * reports. Distances along the curve are a separate measure, converted to parameters by
 * findParamFromLength().
 */
#pragma once
// Function set of NURBS curves (degree 1 and 3, open).

#include <maya/MDoubleArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MPointArray.h>
#include <maya/MTypes.h>

class MFnNurbsCurve : public MFnDagNode {
public:
  enum Form { kInvalid = 0, kOpen = 1, kClosed = 2, kPeriodic = 3, kLast = 4 };

  MFnNurbsCurve();
  MFnNurbsCurve(const MObject& object, MStatus* ReturnStatus = NULL);
  MFnNurbsCurve(const MDagPath& path, MStatus* ReturnStatus = NULL);
  virtual ~MFnNurbsCurve();
  MFn::Type type() const override;
  // Knots number control vertices + degree - 1, one fewer at each end than in the common textbook
  // form. A cubic with 4 control vertices takes 6 knots, such as 0, 0, 0, 1, 1, 1, and has 4 - 3 =
  // 1 span.
  MObject create(const MPointArray& controlVertices, const MDoubleArray& knotSequences, unsigned int degree, MFnNurbsCurve::Form form, bool create2D, bool createRational, const MObject& parentOrOwner = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  // Takes points on the curve and no knots, since both control vertices and knots are worked out
  // from them.
  MObject createWithEditPoints(const MPointArray& editPoints, unsigned int degree, MFnNurbsCurve::Form form, bool create2D, bool createRational, bool uniformParam, const MObject& parentOrOwner = MObject::kNullObj, MStatus* ReturnStatus = NULL);
  int numCVs(MStatus* ReturnStatus = NULL) const;
  int numSpans(MStatus* ReturnStatus = NULL) const;
  int numKnots(MStatus* ReturnStatus = NULL) const;
  int degree(MStatus* ReturnStatus = NULL) const;
  MFnNurbsCurve::Form form(MStatus* ReturnStatus = NULL) const;
  MStatus getCVs(MPointArray& array, MSpace::Space space = MSpace::kObject) const;
  MStatus setCVs(const MPointArray& array, MSpace::Space space = MSpace::kObject);
  MStatus getCV(unsigned int index, MPoint& point, MSpace::Space space = MSpace::kObject) const;
  MStatus setCV(unsigned int index, const MPoint& point, MSpace::Space space = MSpace::kObject);
  MStatus getKnots(MDoubleArray& array) const;
  MStatus getKnotDomain(double& start, double& end) const;
  MStatus getPointAtParam(double param, MPoint& point, MSpace::Space space = MSpace::kObject) const;
  MVector tangent(double param, MSpace::Space space = MSpace::kObject, MStatus* ReturnStatus = NULL) const;
  MPoint closestPoint(const MPoint& toThisPoint, double* param = NULL, double tolerance = 1.0e-3, MSpace::Space space = MSpace::kObject, MStatus* ReturnStatus = NULL) const;
  double length(double tolerance = 1.0e-3, MStatus* ReturnStatus = NULL) const;
  // Parameter is generally not proportional to length, so the halfway point comes from
  // findParamFromLength(length() / 2) followed by getPointAtParam(), not from the middle of the
  // knot domain.
  double findParamFromLength(double partLength, MStatus* ReturnStatus = NULL) const;
  MStatus updateCurve();
};
