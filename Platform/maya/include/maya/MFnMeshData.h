#pragma once
// Mesh data objects: object-space points, counts, connects and an optional world matrix.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MMatrix.h>

class MFnMeshData : public MFnData {
public:
  MFnMeshData();
  MFnMeshData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnMeshData();
  MFn::Type type() const override;
  MObject create(MStatus* ReturnStatus = NULL);
  MMatrix matrix(MStatus* ReturnStatus = NULL) const;
  MStatus setMatrix(const MMatrix& matrix);
};
