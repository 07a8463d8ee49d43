/*
 * Wraps a string in a data object, so that it can serve, for example, as the default of a typed
 * attribute; string() reads the text and set() replaces it.
 */
#pragma once
// Data objects holding one string.

#include <maya/MFnData.h>
#include <maya/MTypes.h>
#include <maya/MString.h>

class MFnStringData : public MFnData {
public:
  MFnStringData();
  MFnStringData(const MObject& object, MStatus* ReturnStatus = NULL);
  virtual ~MFnStringData();
  MFn::Type type() const override;
  MObject create(const MString& text, MStatus* ReturnStatus = NULL);
  MObject create(MStatus* ReturnStatus = NULL);
  MString string(MStatus* ReturnStatus = NULL) const;
  MStatus set(const MString& text);
};
