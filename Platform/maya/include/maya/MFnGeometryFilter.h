/*
 * Finds the geometry going into and coming out of a deformer, and maps between shapes, paths and
 * geometry indices.
 */
#pragma once
// Function set of deformers: their input and output geometry.

#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MObjectArray.h>
#include <maya/MTypes.h>

class MFnGeometryFilter : public MFnDependencyNode {
public:
  MFnGeometryFilter();
  MFnGeometryFilter(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnGeometryFilter();
  MFn::Type type() const override;
  MStatus getInputGeometry(MObjectArray& objects) const;
  MStatus getOutputGeometry(MObjectArray& objects) const;
  MObject inputShapeAtIndex(unsigned int index, MStatus* ReturnStatus = NULL) const;
  MObject outputShapeAtIndex(unsigned int index, MStatus* ReturnStatus = NULL) const;
  unsigned int indexForOutputShape(const MObject& shape, MStatus* ReturnStatus = NULL) const;
  MStatus getPathAtIndex(unsigned int index, MDagPath& path) const;
  unsigned int numOutputConnections(MStatus* ReturnStatus = NULL) const;
  // Turns a position among the connected outputs into a geometry index, which may have gaps. With
  // outputs connected at 0 and 2, connectionIndex 1 gives 2, the index that getPathAtIndex() and
  // outputShapeAtIndex() expect.
  unsigned int indexForOutputConnection(unsigned int connectionIndex, MStatus* ReturnStatus = NULL) const;
  MObject deformerSet(MStatus* ReturnStatus = NULL) const;
  float envelope(MStatus* ReturnStatus = NULL) const;
  MStatus setEnvelope(float envelope);
};
