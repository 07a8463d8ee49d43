/*
 * Wraps an MMatrix in a polymorphic object that MPxTransform refers to by base pointer. Derived
 * classes can replace asMatrix and translation and can reach fMatrix directly.
 */
#pragma once
// The transformation matrix of a plug-in transform.

#include <maya/MMatrix.h>
#include <maya/MTypeId.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

class MPxTransformationMatrix {
public:
  MPxTransformationMatrix();
  MPxTransformationMatrix(const MMatrix& matrix);
  virtual ~MPxTransformationMatrix();
  virtual MMatrix asMatrix() const;
  virtual MVector translation(MSpace::Space space = MSpace::kTransform, MStatus* ReturnStatus = NULL) const;
  virtual MTypeId typeId() const;

  static MPxTransformationMatrix* creator();
  static const MTypeId baseTransformationMatrixId;

protected:
  MMatrix fMatrix;
};
