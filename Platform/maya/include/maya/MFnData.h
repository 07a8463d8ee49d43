/*
 * Gives the data function sets a shared base and a list of the kinds of typed data.
 */
#pragma once
// The base of the data function sets, with the kinds of typed data.

#include <maya/MFnBase.h>
#include <maya/MTypes.h>

class MFnData : public MFnBase {
public:
  // Distinct from MFn::Type, which type() returns. The kinds run from 0 to 21, so kLast at 22 is
  // one past the end.
  enum Type {
    kInvalid = 0,
    kNumeric = 1,
    kPlugin = 2,
    kPluginGeometry = 3,
    kString = 4,
    kMatrix = 5,
    kStringArray = 6,
    kDoubleArray = 7,
    kFloatArray = 8,
    kIntArray = 9,
    kPointArray = 10,
    kVectorArray = 11,
    kMatrixArray = 12,
    kComponentList = 13,
    kMesh = 14,
    kLattice = 15,
    kNurbsCurve = 16,
    kNurbsSurface = 17,
    kSphere = 18,
    kDynArrayAttrs = 19,
    kSubdSurface = 20,
    kAny = 21,
    kLast = 22
  };

  MFnData();
  MFnData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnData();
  MFn::Type type() const override;
};
