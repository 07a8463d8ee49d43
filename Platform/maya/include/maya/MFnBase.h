#pragma once
// The base of every function set: the object it is attached to.

#include <maya/MFn.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MTypes.h>

class MFnBase {
public:
  MFnBase();
  virtual ~MFnBase();
  virtual MFn::Type type() const;
  bool hasObj(MFn::Type type) const;
  bool hasObj(const MObject& object) const;
  MObject object(MStatus* ReturnStatus = NULL) const;
  virtual MStatus setObject(const MObject& object);

protected:
  friend struct mstandin::Access;
  MObject fObject;
};
