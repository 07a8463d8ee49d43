/*
 * Reads the settings of a force field and evaluates its force on a set of points.
 */
#pragma once
// Function set of force fields.

#include <maya/MDoubleArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MPointArray.h>
#include <maya/MTypes.h>
#include <maya/MVectorArray.h>

class MFnField : public MFnDagNode {
public:
  MFnField();
  MFnField(const MObject& object, MStatus* ReturnStatus = NULL);
  MFnField(const MDagPath& path, MStatus* ReturnStatus = NULL);
  virtual ~MFnField();
  MFn::Type type() const override;
  // The point, velocity and mass arrays run in parallel, with one entry per point, and force
  // receives the results. The default step is one frame at 24 frames per second, about 0.0417
  // seconds.
  MStatus getForceAtPoint(const MPointArray& point, const MVectorArray& velocity, const MDoubleArray& mass, MVectorArray& force, double deltaTime = 1.0 / 24.0);
  double magnitude(MStatus* ReturnStatus = NULL) const;
  MStatus setMagnitude(double magnitude);
  double attenuation(MStatus* ReturnStatus = NULL) const;
  double maxDistance(MStatus* ReturnStatus = NULL) const;
  bool perVertex(MStatus* ReturnStatus = NULL) const;
};
